/*
 * Unit-tests the IMAP response layer without a server: modified UTF-7 names, the LIST, SEARCH,
 * status and FETCH parsers, and the reader that splits the byte stream into responses. Parser
 * tests build a TImapResponseLine from text and start a TImapTokenizer at the offset just past the
 * response keyword, then check the parse result and the fields it filled. Reader tests feed bytes
 * through TFeedSocket in chunks of 1, 7 and 100000 bytes so that every split point, including
 * those inside CRLF and literal markers, is crossed. They then check the assembled text, the
 * literal data or the TImapParseError returned.
 */
#include "platform/ImapResponseParser.h"
#include "platform/ImapResponseReader.h"
#include "platform/ImapSocket.h"
#include "platform/ModifiedUtf7.h"

#include <QBuffer>
#include <QtTest>

// Lets TImapParseError serve as a QTest data column.
Q_DECLARE_METATYPE(TImapParseError)

namespace {

// Server bytes handed out in pieces of at most Chunk bytes, then the end of
// the connection (or silence).
class TFeedSocket : public TImapSocket
{
public:
    // SilentAtEnd decides whether running out of bytes looks like a timeout or like a closed
    // connection.
    TFeedSocket(const QByteArray &Bytes, int Chunk, bool SilentAtEnd = false)
        : FBytes(Bytes), FChunk(Chunk), FSilentAtEnd(SilentAtEnd)
    {
    }
    bool Open(const QString &, quint16, int, QString &) override { return true; }
    bool IsOpen() const override { return true; }
    TImapIoResult ReadSome(QByteArray &VBuffer, qint64 MaxBytes, int) override
    {
        // Once every byte has been handed out, each further read repeats the end result: Timeout
        // when silent, otherwise Closed.
        if (FPos >= FBytes.size())
            return FSilentAtEnd ? TImapIoResult::Timeout : TImapIoResult::Closed;
        // Takes the smallest of the chunk size, the reader's MaxBytes and what remains. For
        // example, 10 bytes with a chunk of 7 come out as 7, then 3, then the end result.
        const qsizetype n = qMin<qsizetype>(qMin<qsizetype>(FChunk, MaxBytes), FBytes.size() - FPos);
        // Appends instead of replacing, so bytes the reader has not yet used stay in VBuffer.
        VBuffer += FBytes.mid(FPos, n);
        FPos += n;
        return TImapIoResult::Ok;
    }
    // Writes are accepted and dropped, because only the reading side is under test.
    TImapIoResult WriteAll(const QByteArray &, int) override { return TImapIoResult::Ok; }
    void Close() override {}
    QString ErrorText() const override { return {}; }

private:
    QByteArray FBytes;
    int FChunk;
    bool FSilentAtEnd;
    qsizetype FPos = 0;
};

// A line with no literals; the tests add literals where they need them.
TImapResponseLine LineOf(const QByteArray &Text)
{
    TImapResponseLine line;
    line.Text = Text;
    return line;
}

// Reads one response from Bytes as the client would (small line limit).
TImapParseError ReadOne(const QByteArray &Bytes, TImapResponseLine &VLine, int Chunk = 7)
{
    TFeedSocket socket(Bytes, Chunk);
    TImapResponseReader reader(&socket);
    TImapReadLimits limits;
    // reader_data's rows are sized against these limits: 64 bytes for an ordinary line, 1000 for a
    // literal, and a ceiling of 100000 only for lines that start with the SEARCH prefix.
    limits.MaxLineLength = 64;
    limits.MaxLiteral = 1000;
    limits.LongLinePrefix = "* SEARCH";
    limits.LongLineCeiling = 100000;
    limits.MaxResponseBytes = 200000;
    return reader.Read(VLine, limits);
}

} // namespace

class TestImapParsing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void modifiedUtf7RoundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("ascii") << "INBOX" << QByteArray("INBOX");
        // A literal ampersand is written as &- because & opens a shifted run.
        QTest::newRow("ampersand") << "Tom & Jerry" << QByteArray("Tom &- Jerry");
        QTest::newRow("rfc example")
            << QString::fromUtf8("~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e")
            << QByteArray("~peter/mail/&U,BTFw-/&ZeVnLIqe-");
        QTest::newRow("japanese label")
            << QString::fromUtf8("\xe5\x8f\x97\xe4\xbf\xa1\xe7\xae\xb1") << QByteArray("&U9dP4Xux-");
        QTest::newRow("mixed") << QString::fromUtf8("Caf\xc3\xa9 2024") << QByteArray("Caf&AOk- 2024");
        QTest::newRow("emoji (surrogate pair)")
            << QString::fromUtf8("\xf0\x9f\x93\xa7") << QByteArray("&2D3c5w-");
        // Control characters are shifted just like non-ASCII ones.
        QTest::newRow("control character") << QStringLiteral("a\tb") << QByteArray("a&AAk-b");
        // An empty name and an empty encoding must also round-trip.
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void modifiedUtf7RoundTrip()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, encoded);
        QCOMPARE(EncodeModifiedUtf7(name), encoded);
        // Seeded with a marker so the check also catches a decode that never sets its output.
        QString decoded = QStringLiteral("unchanged");
        QVERIFY(DecodeModifiedUtf7(encoded, decoded));
        QCOMPARE(decoded, name);
    }

    // Each row breaks one rule. A shift must end with -, raw bytes must be printable ASCII, and
    // shifted runs use a comma instead of a slash and carry no = padding. No whole extra byte or
    // non-zero leftover bits may remain, and surrogates may appear only in pairs.
    void modifiedUtf7Invalid_data()
    {
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("unterminated shift") << QByteArray("a&U,BTFw");
        QTest::newRow("8-bit byte") << QByteArray("Caf\xc3\xa9");
        QTest::newRow("control byte") << QByteArray("a\tb");
        QTest::newRow("slash inside shift") << QByteArray("&U/BTFw-");
        QTest::newRow("padding") << QByteArray("&AOk=-");
        QTest::newRow("odd bits left") << QByteArray("&AOkA-");
        QTest::newRow("non-zero pad bits") << QByteArray("&AOl-");
        QTest::newRow("lone high surrogate") << QByteArray("&2D0-");
        QTest::newRow("lone low surrogate") << QByteArray("&3Oc-");
    }
    void modifiedUtf7Invalid()
    {
        QFETCH(QByteArray, encoded);
        // A failed decode must leave its output untouched.
        QString decoded = QStringLiteral("unchanged");
        QVERIFY(!DecodeModifiedUtf7(encoded, decoded));
        QCOMPARE(decoded, QStringLiteral("unchanged"));
    }

    void listResponse_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QList<TImapLiteral>>("literals");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("delimiter");
        QTest::addColumn<int>("attributes");
        const QList<TImapLiteral> none;
        TImapLiteral lit;
        lit.MarkerEnd = 0; // at the end of the response
        lit.Size = 9;
        lit.Data = "Sent \"Box";
        // The last column counts attributes: one here, and two in the noselect row, which is kept
        // rather than filtered out.
        QTest::newRow("quoted") << QByteArray("* LIST (\\HasNoChildren) \"/\" \"My Box\"") << none << true
                                << "My Box" << QByteArray("/") << 1;
        QTest::newRow("atom") << QByteArray("* LIST () \".\" INBOX") << none << true << "INBOX"
                              << QByteArray(".") << 0;
        QTest::newRow("atom with bracket") << QByteArray("* LIST () \"/\" [Gmail]/All") << none << true
                                           << "[Gmail]/All" << QByteArray("/") << 0;
        // A NIL delimiter gives an empty one. The name is the literal's 9 bytes, taken as they
        // are, quote included.
        QTest::newRow("literal") << QByteArray("* LIST () NIL {9}") << QList<TImapLiteral>{lit} << true
                                 << "Sent \"Box" << QByteArray() << 0;
        QTest::newRow("noselect kept") << QByteArray("* LIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"")
                                       << none << true << "[Gmail]" << QByteArray("/") << 2;
        QTest::newRow("escaped quote") << QByteArray("* LIST () \"/\" \"a\\\"b\\\\c\"") << none << true
                                       << "a\"b\\c" << QByteArray("/") << 0;
        QTest::newRow("decoded name")
            << QByteArray("* LIST () \"/\" \"&U9dP4Xux-\"") << none << true
            << QString::fromUtf8("\xe5\x8f\x97\xe4\xbf\xa1\xe7\xae\xb1") << QByteArray("/") << 0;
        QTest::newRow("invalid utf-7")
            << QByteArray("* LIST () \"/\" \"&Jjo\"") << none << false << QString() << QByteArray() << 0;
        QTest::newRow("missing paren")
            << QByteArray("* LIST \\Noselect \"/\" INBOX") << none << false << QString() << QByteArray() << 0;
        QTest::newRow("unclosed attributes") << QByteArray("* LIST (\\Noselect \"/\" INBOX") << none << false
                                             << QString() << QByteArray() << 0;
        // A delimiter must be a single character.
        QTest::newRow("long delimiter")
            << QByteArray("* LIST () \"//\" INBOX") << none << false << QString() << QByteArray() << 0;
        QTest::newRow("unterminated quote")
            << QByteArray("* LIST () \"/\" \"INBOX") << none << false << QString() << QByteArray() << 0;
        QTest::newRow("bad escape") << QByteArray("* LIST () \"/\" \"a\\b\"") << none << false << QString()
                                    << QByteArray() << 0;
        // The marker is there, but the line carries no literal for it, so the name cannot be read.
        QTest::newRow("literal not read")
            << QByteArray("* LIST () \"/\" {5}") << none << false << QString() << QByteArray() << 0;
        QTest::newRow("name missing")
            << QByteArray("* LIST () \"/\"") << none << false << QString() << QByteArray() << 0;
    }
    void listResponse()
    {
        QFETCH(QByteArray, response);
        QFETCH(QList<TImapLiteral>, literals);
        QFETCH(bool, ok);
        TImapResponseLine line = LineOf(response);
        line.Literals = literals;
        // Each literal's MarkerEnd is set to the text length, because in the only row with a
        // literal the marker ends the text.
        for (TImapLiteral &l : line.Literals)
            l.MarkerEnd = line.Text.size();
        // Offset 7 skips "* LIST ", so the parser starts at the attribute list.
        TImapTokenizer t(line, 7); // after "* LIST "
        TImapListEntry entry;
        QCOMPARE(ParseImapList(t, entry), ok);
        if (!ok) {
            // A failed parse must also record a reason in the tokenizer.
            QVERIFY(t.Error() != TImapParseError::None);
            return;
        }
        QTEST(entry.Name, "name");
        QTEST(entry.Delimiter, "delimiter");
        QTEST(int(entry.Attributes.size()), "attributes");
    }

    void searchResponse_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QList<qint64>>("uids");
        QTest::newRow("empty") << QByteArray("") << true << QList<qint64>{};
        QTest::newRow("trailing blank") << QByteArray(" ") << true << QList<qint64>{};
        // UIDs keep the server's order and are not sorted. The largest value accepted is the bound
        // passed to ParseImapSearch.
        QTest::newRow("server order kept")
            << QByteArray(" 12 3 2147483647") << true << QList<qint64>{12, 3, 2147483647};
        QTest::newRow("double blank") << QByteArray(" 1  2") << true << QList<qint64>{1, 2};
        QTest::newRow("non-numeric") << QByteArray(" 1 x2") << false << QList<qint64>{};
        QTest::newRow("digits then letters") << QByteArray(" 12ab") << false << QList<qint64>{};
        QTest::newRow("negative") << QByteArray(" -5") << false << QList<qint64>{};
        // Zero and values past the bound fail, just as non-digits do.
        QTest::newRow("zero") << QByteArray(" 0") << false << QList<qint64>{};
        QTest::newRow("above signed 32 bits") << QByteArray(" 2147483648") << false << QList<qint64>{};
        QTest::newRow("absurd") << QByteArray(" 99999999999999999999999") << false << QList<qint64>{};
        // A number must be preceded by a blank, so "* SEARCH5" fails.
        QTest::newRow("no blank") << QByteArray("5") << false << QList<qint64>{};
    }
    void searchResponse()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, ok);
        const TImapResponseLine line = LineOf("* SEARCH" + data);
        // Offset 8 is just past "* SEARCH", so data begins with its blank.
        TImapTokenizer t(line, 8);
        QList<qint64> uids;
        // 2147483647 is the upper bound, which is why 2147483648 in the rows is rejected.
        QCOMPARE(ParseImapSearch(t, uids, 2147483647), ok);
        if (ok)
            QTEST(uids, "uids");
    }

    void statusResponse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("condition");
        QTest::addColumn<QByteArray>("codeName");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("plain") << QByteArray("OK done") << true << int(TImapCondition::Ok) << QByteArray()
                               << QByteArray("done");
        // The condition word is matched regardless of case, and the code inside the brackets is
        // split off from the rest of the text.
        QTest::newRow("code") << QByteArray("no [TRYCREATE] Mailbox doesn't exist") << true
                              << int(TImapCondition::No) << QByteArray("TRYCREATE")
                              << QByteArray("Mailbox doesn't exist");
        // Only the first word of a code becomes CodeName; its arguments reach neither CodeName nor
        // Text.
        QTest::newRow("capability code")
            << QByteArray("OK [CAPABILITY IMAP4rev1 LITERAL+] ready") << true << int(TImapCondition::Ok)
            << QByteArray("CAPABILITY") << QByteArray("ready");
        QTest::newRow("no text") << QByteArray("BAD") << true << int(TImapCondition::Bad) << QByteArray()
                                 << QByteArray();
        QTest::newRow("bye") << QByteArray("BYE Autologout") << true << int(TImapCondition::Bye)
                             << QByteArray() << QByteArray("Autologout");
        QTest::newRow("unknown condition")
            << QByteArray("MAYBE later") << false << 0 << QByteArray() << QByteArray();
        QTest::newRow("unclosed code")
            << QByteArray("OK [ALERT oops") << false << 0 << QByteArray() << QByteArray();
        // An empty code fails, like an unclosed one.
        QTest::newRow("empty code") << QByteArray("OK [] x") << false << 0 << QByteArray() << QByteArray();
    }
    void statusResponse()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        const TImapResponseLine line = LineOf(text);
        // No offset is given, since these texts have no tag or star in front.
        TImapTokenizer t(line);
        TImapStatusResponse status;
        QCOMPARE(ParseImapStatus(t, status), ok);
        if (!ok)
            return;
        QTEST(int(status.Condition), "condition");
        QTEST(status.CodeName, "codeName");
        QTEST(status.Text, "rest");
    }

    void fetchResponse_data()
    {
        QTest::addColumn<QByteArray>("items");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("uid");
        QTest::addColumn<bool>("hasMessage");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("uid and quoted message")
            << QByteArray(" (UID 7 RFC822 \"hi\")") << true << qint64(7) << true << QByteArray("hi");
        // FLAGS lists, BODY sections and NIL values are skipped, and item order does not matter:
        // here UID comes last.
        QTest::newRow("flags and others skipped")
            << QByteArray(" (FLAGS (\\Seen $Label) BODY[HEADER.FIELDS (DATE)] NIL RFC822 \"x\" UID 9)")
            << true << qint64(9) << true << QByteArray("x");
        QTest::newRow("nil message") << QByteArray(" (UID 7 RFC822 NIL)") << true << qint64(7) << false
                                     << QByteArray();
        // Without a UID item, Uid stays -1.
        QTest::newRow("flags only") << QByteArray(" (FLAGS (\\Seen))") << true << qint64(-1) << false
                                    << QByteArray();
        QTest::newRow("non-numeric uid")
            << QByteArray(" (UID x7)") << false << qint64(0) << false << QByteArray();
        QTest::newRow("unclosed") << QByteArray(" (UID 7") << false << qint64(0) << false << QByteArray();
        QTest::newRow("junk after") << QByteArray(" (UID 7) junk") << false << qint64(0) << false
                                    << QByteArray();
        // Forty nested lists inside one item must be refused, so the parser caps nesting below
        // that depth.
        QTest::newRow("deep nesting") << QByteArray(" (X ") + QByteArray(40, '(') + QByteArray(40, ')') + ")"
                                      << false << qint64(0) << false << QByteArray();
    }
    void fetchResponse()
    {
        QFETCH(QByteArray, items);
        QFETCH(bool, ok);
        const TImapResponseLine line = LineOf("* 3 FETCH" + items);
        // Offset 9 skips "* 3 FETCH"; the 3 passed below is that same message number.
        TImapTokenizer t(line, 9);
        TImapFetchResponse fetch;
        QCOMPARE(ParseImapFetch(t, 3, fetch), ok);
        if (!ok)
            return;
        QTEST(fetch.Uid, "uid");
        QTEST(fetch.HasRfc822, "hasMessage");
        QTEST(fetch.Rfc822, "message");
    }

    void reader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<TImapParseError>("error");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<QByteArray>>("literals");
        const QList<QByteArray> none;
        QTest::newRow("line") << QByteArray("* OK hi\r\n") << TImapParseError::None << QByteArray("* OK hi")
                              << none;
        // The 5 bytes after {5} include a CRLF, which counts as literal data, not as the line end.
        // The marker stays in Text, and the line continues after the literal.
        QTest::newRow("literal with line after")
            << QByteArray("* LIST () \"/\" {5}\r\nab\r\nc\r\n") << TImapParseError::None
            << QByteArray("* LIST () \"/\" {5}") << QList<QByteArray>{"ab\r\nc"};
        // After a literal the line continues. "ab" is a 2-byte literal, " {0}" is text that opens
        // an empty literal, and Text joins the text pieces without the literal bytes.
        QTest::newRow("two literals") << QByteArray("* X {2}\r\nab {0}\r\n end\r\n") << TImapParseError::None
                                      << QByteArray("* X {2} {0} end") << QList<QByteArray>{"ab", ""};
        QTest::newRow("bare LF is not a line end")
            << QByteArray("* OK a\nb\r\n") << TImapParseError::None << QByteArray("* OK a\nb") << none;
        // 64 bytes is exactly MaxLineLength in ReadOne and passes; 65 fails.
        QTest::newRow("line at the limit") << QByteArray(64, 'x') + "\r\n"
                                           << TImapParseError::None << QByteArray(64, 'x') << none;
        QTest::newRow("line over the limit") << QByteArray(65, 'x') + "\r\n"
                                             << TImapParseError::LineTooLong << QByteArray() << none;
        // A line with no end at all must still stop at the limit instead of waiting for more
        // bytes.
        QTest::newRow("endless line")
            << QByteArray(5000, 'x') << TImapParseError::LineTooLong << QByteArray() << none;
        // The 8-byte prefix plus 2000 repeats of 7 bytes makes 14008 bytes, above 64 but under the
        // 100000 ceiling. With 20000 repeats it makes 140008 bytes and fails.
        QTest::newRow("long search line")
            << "* SEARCH" + QByteArray(" 123456").repeated(2000) + "\r\n"
            << TImapParseError::None << "* SEARCH" + QByteArray(" 123456").repeated(2000) << none;
        // The prefix is matched regardless of case.
        QTest::newRow("long search line, lower case")
            << "* search" + QByteArray(" 1").repeated(100) + "\r\n"
            << TImapParseError::None << "* search" + QByteArray(" 1").repeated(100) << none;
        QTest::newRow("search line above its ceiling")
            << "* SEARCH" + QByteArray(" 123456").repeated(20000) + "\r\n"
            << TImapParseError::LineTooLong << QByteArray() << none;
        // SEARCHX does not count as the SEARCH prefix, so the 64-byte limit applies.
        QTest::newRow("other long line") << "* SEARCHX" + QByteArray(100, 'y') + "\r\n"
                                         << TImapParseError::LineTooLong << QByteArray() << none;
        // Only digits make a literal marker, so {-5} stays plain text.
        QTest::newRow("negative literal is no literal")
            << QByteArray("* X {-5}\r\n") << TImapParseError::None << QByteArray("* X {-5}") << none;
        QTest::newRow("absurd literal") << QByteArray("* X {99999999999999999999999}\r\n")
                                        << TImapParseError::LiteralTooLarge << QByteArray() << none;
        // 1001 is one past MaxLiteral.
        QTest::newRow("literal above ceiling")
            << QByteArray("* X {1001}\r\n") << TImapParseError::LiteralTooLarge << QByteArray() << none;
        // When the data ends inside a literal or a line, the result is Closed, never a partial
        // line.
        QTest::newRow("closed mid-literal")
            << QByteArray("* X {10}\r\nabc") << TImapParseError::Closed << QByteArray() << none;
        QTest::newRow("closed mid-line")
            << QByteArray("* OK trunc") << TImapParseError::Closed << QByteArray() << none;
        // 5000 empty literals chained into one response must fail as LiteralTooLarge.
        QTest::newRow("too many literals") << QByteArray("* X {0}\r\n").repeated(5000) + "\r\n"
                                           << TImapParseError::LiteralTooLarge << QByteArray() << none;
    }
    void reader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(TImapParseError, error);
        // Each chunk size must give the same outcome: byte by byte, in 7-byte pieces, and all at
        // once.
        for (const int chunk : {1, 7, 100000}) {
            TImapResponseLine line;
            QCOMPARE(ReadOne(bytes, line, chunk), error);
            if (error != TImapParseError::None)
                continue;
            QTEST(line.Text, "text");
            QList<QByteArray> literals;
            for (const TImapLiteral &l : line.Literals)
                literals << l.Data;
            QTEST(literals, "literals");
        }
    }

    void readerStreamsLiteralAndStaysInStep()
    {
        // {12} covers Hello, the CRLF and World exactly, so reading the tagged line next checks
        // that the reader consumed no more and no less.
        const QByteArray bytes = "* 1 FETCH (RFC822 {12}\r\nHello\r\nWorld)\r\nA1 OK done\r\n";
        TFeedSocket socket(bytes, 3);
        TImapResponseReader reader(&socket);
        TImapReadLimits limits;
        // Literals of up to 100 bytes may be streamed to the device that the callback below
        // returns.
        limits.MaxStreamedLiteral = 100;
        QByteArray sunk;
        QBuffer sink(&sunk);
        sink.open(QIODevice::WriteOnly);
        TImapResponseLine line;
        // The callback receives the line so far and the literal size, and returns the device to
        // write to.
        QCOMPARE(reader.Read(line, limits, [&](const TImapResponseLine &, qint64) { return &sink; }),
                 TImapParseError::None);
        QCOMPARE(sunk, QByteArray("Hello\r\nWorld"));
        QCOMPARE(line.Literals.size(), 1);
        QVERIFY(line.Literals.first().Streamed);
        // A streamed literal keeps its entry in the list but holds no data in memory.
        QVERIFY(line.Literals.first().Data.isEmpty());
        QCOMPARE(line.Text, QByteArray("* 1 FETCH (RFC822 {12})"));
        QCOMPARE(reader.Read(line, limits), TImapParseError::None);
        QCOMPARE(line.Text, QByteArray("A1 OK done"));

        // A sink that refuses to write: the octets are still consumed.
        TFeedSocket again(bytes, 5);
        TImapResponseReader reader2(&again);
        QBuffer readOnly;
        readOnly.open(QIODevice::ReadOnly);
        QCOMPARE(reader2.Read(line, limits, [&](const TImapResponseLine &, qint64) { return &readOnly; }),
                 TImapParseError::None);
        // The write failure is reported through SinkFailed, while Read itself still succeeds.
        QVERIFY(reader2.SinkFailed());
        QCOMPARE(reader2.Read(line, limits), TImapParseError::None);
        QCOMPARE(line.Text, QByteArray("A1 OK done"));
    }

    void readerTimesOut()
    {
        // After its 12 bytes the socket reports Timeout, and the reader must pass that on instead
        // of turning it into Closed.
        TFeedSocket socket("* OK partial", 4, true);
        TImapResponseReader reader(&socket);
        TImapResponseLine line;
        QCOMPARE(reader.Read(line, TImapReadLimits()), TImapParseError::Timeout);
    }
};

QTEST_GUILESS_MAIN(TestImapParsing)
#include "tst_imapparsing.moc"
