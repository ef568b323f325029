/*
 * Exercises TMimeMessage's two load paths: LoadHeaders parses only the header block, and
 * LoadFromFile reads the whole file, which SaveToFile needs before it can write. Header tests
 * cover lookup by name, unfolding, subject and address decoding and date parsing over fixtures
 * with odd encodings and shapes. Save tests are round trips. An untouched message must come back
 * byte for byte. A changed Subject or address list is re-encoded and folded while the body, other
 * headers and the file's line ends stay as they were, and each output is read back through
 * LoadHeaders. TMimeAddress sharing and QuoteDisplayName are tested on their own.
 */
#include "platform/MimeMessage.h"
#include "support/MailFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns true only if the file opened and every byte was written, so a short write fails the
// caller's QVERIFY before any reading is measured.
bool WriteAll(const QString &Path, const QByteArray &Data)
{
    QFile File(Path);
    return File.open(QIODevice::WriteOnly) && File.write(Data) == Data.size();
}

// Bytes this process has read from files so far (Linux).
qint64 BytesReadByProcess()
{
    // -1 means the counter cannot be read, either because the file is missing or because it has no
    // rchar line; callers use it to skip the test.
    QFile Io(QStringLiteral("/proc/self/io"));
    if (!Io.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> Lines = Io.readAll().split('\n');
    for (const QByteArray &Line : Lines) {
        // A line reads like "rchar: 12345"; mid(6) drops the six-character prefix and the rest is
        // trimmed and parsed.
        if (Line.startsWith("rchar:"))
            return Line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// Flattens each entry to "Name|Address" so whole lists compare as QStringList; an entry without a
// display name becomes "|address".
QStringList Render(const TMimeAddressList &List)
{
    QStringList Out;
    for (const TMimeAddress &Item : List)
        Out.append(Item.Name() + QLatin1Char('|') + Item.Address());
    return Out;
}

} // namespace

class TestMime : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A null QString in a subject column means that subject is not checked at all, which differs
    // from an empty string. DateUtc -1 means Date() must be invalid.
    void loadHeaders_data()
    {
        QTest::addColumn<QString>("File");
        QTest::addColumn<QString>("RawSubject");
        QTest::addColumn<QString>("DecodedSubject");
        QTest::addColumn<qint64>("DateUtc"); // seconds since the epoch; -1 without a date
        QTest::addColumn<QStringList>("From");
        QTest::addColumn<QStringList>("To");

        const qint64 NoDate = -1;
        // The raw Subject is the encoded word exactly as stored, while DecodedSubject and the From
        // display name come back as Japanese text.
        QTest::newRow("carrier mail")
            << "carrier-plain.eml"
            << "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=" << QStringLiteral("テスト") << qint64(1709598600)
            << QStringList{QStringLiteral("山田太郎|taro.yamada@docomo.ne.jp")}
            << QStringList{"|hanako@example.jp"};
        // Raw and decoded subjects are expected to be equal, so RawHeader must already return text
        // converted from the header's undeclared bytes.
        QTest::newRow("raw shift_jis header")
            << "raw-shiftjis-header.eml" << QStringLiteral("お知らせ") << QStringLiteral("お知らせ")
            << qint64(1709766000) << QStringList{QStringLiteral("鈴木|suzuki@docomo.ne.jp")}
            << QStringList{"|hanako@example.jp"};
        QTest::newRow("raw utf-8 header")
            << "raw-utf8-header.eml" << QStringLiteral("ご案内") << QStringLiteral("ご案内")
            << qint64(1709798400) << QStringList{QStringLiteral("佐藤|sato@example.com")}
            << QStringList{"|hanako@example.jp"};
        // Local parts with leading, trailing or doubled dots are expected back inside quotes, and
        // a named entry sits among unnamed ones in To.
        QTest::newRow("odd carrier addresses")
            << "odd-addresses.eml"
            << "odd addresses"
            << "odd addresses" << qint64(1710118800) << QStringList{"|\"abc..d.\"@docomo.ne.jp"}
            << QStringList{"|\".start\"@docomo.ne.jp", "|\"quoted..local.\"@docomo.ne.jp",
                           QStringLiteral("次郎|\"jiro.\"@docomo.ne.jp"), "|plain@example.jp"};
        // The empty To list here is not a claim that To is empty: loadHeaders skips the To check
        // for this file, and its 40 entries are counted in rawHeadersAreUnfoldedAndNamedInAnyCase.
        QTest::newRow("name split over two words")
            << "folded-long.eml" << QString() << QString() << qint64(1709866800)
            << QStringList{QStringLiteral("あ|sender@example.jp")} << QStringList();
        QTest::newRow("obsolete date") << "obsolete-date.eml"
                                       << "obsolete date"
                                       << "obsolete date" << qint64(1709649000)
                                       << QStringList{"|a@example.jp"} << QStringList{"|b@example.jp"};
        QTest::newRow("date without zone is utc")
            << "date-without-zone.eml"
            << "no zone"
            << "no zone" << qint64(1709631000) << QStringList{"|a@example.jp"}
            << QStringList{"|b@example.jp"};
        QTest::newRow("no date, from or subject") << "no-date-from-subject.eml" << QString() << QString()
                                                  << NoDate << QStringList() << QStringList{"|b@example.jp"};
        // Empty and binary files must still load successfully, yielding no subject, no date and no
        // addresses.
        QTest::newRow("empty file") << "empty.eml" << QString() << QString() << NoDate << QStringList()
                                    << QStringList();
        QTest::newRow("binary file") << "binary.eml" << QString() << QString() << NoDate << QStringList()
                                     << QStringList();
        // With no blank line, the whole file is treated as the header block.
        QTest::newRow("no blank line")
            << "no-blank-line.eml"
            << "header only"
            << "header only" << qint64(1709598600) << QStringList{"|a@example.jp"} << QStringList();
    }

    void loadHeaders()
    {
        QFETCH(QString, File);
        QFETCH(QString, RawSubject);
        QFETCH(QString, DecodedSubject);
        QFETCH(qint64, DateUtc);
        QFETCH(QStringList, From);
        QFETCH(QStringList, To);

        TMimeMessage Message;
        QString Error;
        // LoadHeaders fills Error on failure, and qPrintable puts that text into the test log.
        QVERIFY2(Message.LoadHeaders(Fixture(File), &Error), qPrintable(Error));
        if (!RawSubject.isNull())
            QCOMPARE(Message.RawHeader(QStringLiteral("Subject")), RawSubject);
        if (!DecodedSubject.isNull())
            QCOMPARE(Message.DecodedSubject(), DecodedSubject);
        // The epoch seconds are compared as a zone-independent instant, yet the returned QDateTime
        // must be expressed in local time.
        if (DateUtc < 0) {
            QVERIFY(!Message.Date().isValid());
        } else {
            QCOMPARE(Message.Date().toSecsSinceEpoch(), DateUtc);
            QCOMPARE(Message.Date().timeSpec(), Qt::LocalTime);
        }
        QCOMPARE(Render(Message.Addresses(TAddressField::From)), From);
        // Skips only the folded-long row, whose expected To list is left empty on purpose.
        if (!To.isEmpty() || File != QLatin1String("folded-long.eml"))
            QCOMPARE(Render(Message.Addresses(TAddressField::To)), To);
    }

    void rawHeadersAreUnfoldedAndNamedInAnyCase()
    {
        TMimeMessage Message;
        QVERIFY(Message.LoadHeaders(Fixture(QStringLiteral("carrier-plain.eml"))));
        // The name is asked for in lower case and the folded value must come back as one line.
        QCOMPARE(
            Message.RawHeader(QStringLiteral("received")),
            QStringLiteral("from mx.docomo.ne.jp (mx.docomo.ne.jp [203.138.0.1])\tby imap.example.jp with "
                           "ESMTP id 12345; Tue, 5 Mar 2024 09:30:01 +0900"));
        // RawHeader returns the unparsed value, so the trailing zone comment stays in the text.
        QCOMPARE(Message.RawHeader(QStringLiteral("DATE")),
                 QStringLiteral("Tue, 5 Mar 2024 09:30:00 +0900 (JST)"));
        QVERIFY(Message.HasHeader(QStringLiteral("Message-ID")));
        QVERIFY(!Message.HasHeader(QStringLiteral("In-Reply-To")));
        // A missing header reads as empty, so only HasHeader tells an absent header from an empty
        // one.
        QVERIFY(Message.RawHeader(QStringLiteral("In-Reply-To")).isEmpty());

        TMimeMessage Folded;
        QVERIFY(Folded.LoadHeaders(Fixture(QStringLiteral("folded-long.eml"))));
        QCOMPARE(Folded.Addresses(TAddressField::To).size(), 40);
        // 1500 x characters with nothing inserted: unfolding must join the pieces without adding
        // spaces.
        QCOMPARE(Folded.RawHeader(QStringLiteral("X-Long")), QString(1500, QLatin1Char('x')));
        QVERIFY(!Folded.RawHeader(QStringLiteral("Subject")).contains(QLatin1Char('\n')));

        TMimeMessage Groups;
        QVERIFY(Groups.LoadHeaders(Fixture(QStringLiteral("odd-addresses.eml"))));
        // For group syntax, Cc yields only the members; the group name is not an address.
        QCOMPARE(Render(Groups.Addresses(TAddressField::Cc)),
                 (QStringList{"|m1@example.jp", "|m2@example.jp"}));
    }

    void missingFileFails()
    {
        TMimeMessage Message;
        QString Error;
        // Both load paths must fail on a missing file, and LoadHeaders must also say why.
        QVERIFY(!Message.LoadHeaders(Fixture(QStringLiteral("no-such-file.eml")), &Error));
        QVERIFY(!Error.isEmpty());
        QVERIFY(!Message.LoadFromFile(Fixture(QStringLiteral("no-such-file.eml")), &Error));
    }

    void headerOnlyLoadStopsAtTheBlankLine()
    {
        QTemporaryDir Dir;
        QVERIFY(Dir.isValid());
        const QString Path = Dir.filePath(QStringLiteral("big.eml"));
        QByteArray Data = ReadAll(Fixture(QStringLiteral("carrier-plain.eml")));
        // Appends 20 MiB to the body, so the amount read shows whether loading stopped after the
        // headers.
        Data.append(QByteArray(20 * 1024 * 1024, 'A'));
        QVERIFY(WriteAll(Path, Data));
        // Checked only after the big file is written, so the skip does not depend on the setup.
        if (BytesReadByProcess() < 0)
            QSKIP("no /proc/self/io here");

        TMimeMessage Message;
        qint64 Before = BytesReadByProcess();
        QVERIFY(Message.LoadHeaders(Path));
        const qint64 HeaderOnly = BytesReadByProcess() - Before;
        QCOMPARE(Message.DecodedSubject(), QStringLiteral("テスト"));
        // 64 KiB leaves room for other reads by the process while still being far below the 20 MiB
        // the body would cost.
        QVERIFY2(HeaderOnly < 64 * 1024, qPrintable(QString::number(HeaderOnly)));

        TMimeMessage Whole;
        Before = BytesReadByProcess();
        QVERIFY(Whole.LoadFromFile(Path));
        // The full load must read at least the whole file, which shows the counter does see these
        // reads.
        QVERIFY(BytesReadByProcess() - Before >= Data.size());
    }

    void unchangedMessageIsWrittenAsItWas_data()
    {
        QTest::addColumn<QString>("File");
        for (const char *Name : {"carrier-plain.eml", "emoji-subject.eml", "raw-shiftjis-header.eml",
                                 "folded-long.eml", "odd-addresses.eml", "multipart-lf.eml"})
            QTest::newRow(Name) << QString::fromLatin1(Name);
    }

    // Without edits, SaveToFile must reproduce the fixture byte for byte, including LF-only line
    // ends and folds.
    void unchangedMessageIsWrittenAsItWas()
    {
        QFETCH(QString, File);
        QTemporaryDir Dir;
        TMimeMessage Message;
        QVERIFY(Message.LoadFromFile(Fixture(File)));
        const QString Out = Dir.filePath(QStringLiteral("out.eml"));
        QVERIFY(Message.SaveToFile(Out));
        QCOMPARE(ReadAll(Out), ReadAll(Fixture(File)));
    }

    void messageWithoutBlankLineGetsOne()
    {
        QTemporaryDir Dir;
        TMimeMessage Message;
        QVERIFY(Message.LoadFromFile(Fixture(QStringLiteral("no-blank-line.eml"))));
        const QString Out = Dir.filePath(QStringLiteral("out.eml"));
        QVERIFY(Message.SaveToFile(Out));
        // Output equals the input plus two CRLF pairs: one ends the last header line and one forms
        // the blank separator line.
        QCOMPARE(ReadAll(Out), ReadAll(Fixture(QStringLiteral("no-blank-line.eml"))) + "\r\n\r\n");
    }

    void headerOnlyMessageIsNotWritten()
    {
        QTemporaryDir Dir;
        TMimeMessage Message;
        QVERIFY(Message.LoadHeaders(Fixture(QStringLiteral("carrier-plain.eml"))));
        QString Error;
        // A message loaded with LoadHeaders has no body, so SaveToFile must refuse and explain
        // instead of writing headers alone.
        QVERIFY(!Message.SaveToFile(Dir.filePath(QStringLiteral("out.eml")), &Error));
        QVERIFY(!Error.isEmpty());
    }

    void newSubjectIsEncodedAndTheRestKept_data()
    {
        QTest::addColumn<QString>("Subject");
        QTest::addColumn<QByteArray>("Expected"); // the start of the Subject line written
        // Japanese text is expected as an ISO-2022-JP encoded word; ASCII that merely looks
        // encoded is written as it is; emoji fall back to UTF-8.
        QTest::newRow("japanese") << QStringLiteral("新しい件名") << QByteArray("Subject: =?ISO-2022-JP?B?");
        QTest::newRow("ascii encoded word as it is")
            << QStringLiteral("=?shift-jis?B?g2WDWINn?=") << QByteArray("Subject: =?shift-jis?B?g2WDWINn?=");
        QTest::newRow("emoji in utf-8") << QStringLiteral("晴れ😀") << QByteArray("Subject: =?UTF-8?B?");
        // Forty words joined by single spaces make 199 characters, too long for one line, so the
        // writer must fold at a blank.
        QTest::newRow("long ascii is folded at blanks")
            << QStringLiteral("word ").repeated(40).trimmed() << QByteArray("Subject: word word");
    }

    void newSubjectIsEncodedAndTheRestKept()
    {
        QFETCH(QString, Subject);
        QFETCH(QByteArray, Expected);
        QTemporaryDir Dir;
        const QByteArray Original = ReadAll(Fixture(QStringLiteral("multipart-lf.eml")));
        TMimeMessage Message;
        QVERIFY(Message.LoadFromFile(Fixture(QStringLiteral("multipart-lf.eml"))));
        Message.SetSubject(Subject);
        const QString Out = Dir.filePath(QStringLiteral("out.eml"));
        QVERIFY(Message.SaveToFile(Out));

        const QByteArray Written = ReadAll(Out);
        QCOMPARE(BodyOf(Written), BodyOf(Original));
        QVERIFY2(HeaderLine(Written, "Subject").startsWith(Expected), Written.constData());
        QCOMPARE(HeaderLine(Written, "From"), HeaderLine(Original, "From"));
        QCOMPARE(HeaderLine(Written, "Content-Type"), HeaderLine(Original, "Content-Type"));
        QVERIFY(!Written.contains("\r\n")); // the file's own line ends
        // Only the header part (everything before the body) is checked: every written line, folded
        // ones included, must stay within 90 bytes.
        for (const QByteArray &Line : Written.left(Written.size() - BodyOf(Written).size()).split('\n'))
            QVERIFY2(Line.size() <= 90, Line.constData());

        TMimeMessage Again;
        QVERIFY(Again.LoadHeaders(Out));
        // ASCII subjects are written unencoded, so RawHeader must return them unchanged; other
        // subjects can only be compared after decoding.
        if (IsAsciiText(Subject))
            QCOMPARE(Again.RawHeader(QStringLiteral("Subject")), Subject);
        else
            QCOMPARE(Again.DecodedSubject(), Subject);
    }

    void subjectCannotAddHeaderLines()
    {
        QTemporaryDir Dir;
        TMimeMessage Message;
        QVERIFY(Message.LoadFromFile(Fixture(QStringLiteral("carrier-plain.eml"))));
        // The expected read-back turns the CR and the LF into one space each, so the two spaces in
        // the result come from those two characters and no Bcc line is started.
        Message.SetSubject(QStringLiteral("hello\r\nBcc: victim@example.com"));
        const QString Out = Dir.filePath(QStringLiteral("out.eml"));
        QVERIFY(Message.SaveToFile(Out));
        TMimeMessage Again;
        QVERIFY(Again.LoadHeaders(Out));
        QVERIFY(!Again.HasHeader(QStringLiteral("Bcc")));
        QCOMPARE(Again.RawHeader(QStringLiteral("Subject")),
                 QStringLiteral("hello  Bcc: victim@example.com"));
    }

    void changedAddressesAreWrittenAnew()
    {
        QTemporaryDir Dir;
        const QByteArray Original = ReadAll(Fixture(QStringLiteral("odd-addresses.eml")));
        TMimeMessage Message;
        QVERIFY(Message.LoadFromFile(Fixture(QStringLiteral("odd-addresses.eml"))));
        // These lists are copies, yet SetName on their items changes what SaveToFile writes,
        // because copied TMimeAddress values refer to the same entry, as standaloneAddress shows.
        TMimeAddressList To = Message.Addresses(TAddressField::To);
        QCOMPARE(To.size(), 4);
        To[0].SetName(QStringLiteral("花子"));
        To[1].SetName(QStringLiteral("Yamada, Taro"));
        To[3].SetName(QStringLiteral("晴れ😀"));
        TMimeAddressList Cc = Message.Addresses(TAddressField::Cc);
        Cc[1].SetName(QStringLiteral("次郎"));
        const QString Out = Dir.filePath(QStringLiteral("out.eml"));
        QVERIFY(Message.SaveToFile(Out));

        const QByteArray Written = ReadAll(Out);
        QCOMPARE(BodyOf(Written), BodyOf(Original));
        QCOMPARE(HeaderLine(Written, "From"), HeaderLine(Original, "From"));
        QCOMPARE(HeaderLine(Written, "Subject"), HeaderLine(Original, "Subject"));
        QVERIFY(Written.contains("=?ISO-2022-JP?B?"));
        // The writer folds with CRLF and a space here, so joining those back gives one logical
        // line to search.
        const QByteArray Unfolded = QByteArray(Written).replace("\r\n ", " ");
        // The comma forces quotes around the name, and the quoted local part survives the rewrite.
        QVERIFY(Unfolded.contains("\"Yamada, Taro\" <\"quoted..local.\"@docomo.ne.jp>"));
        // Group syntax is kept when Cc is rewritten, and the renamed second member is encoded.
        QVERIFY(Unfolded.contains("Cc: team: m1@example.jp, =?ISO-2022-JP?B?"));

        TMimeMessage Again;
        QVERIFY(Again.LoadHeaders(Out));
        // The untouched third entry keeps its original name, and the emoji name survives encoding
        // and decoding.
        QCOMPARE(Render(Again.Addresses(TAddressField::To)),
                 (QStringList{QStringLiteral("花子|\".start\"@docomo.ne.jp"),
                              QStringLiteral("Yamada, Taro|\"quoted..local.\"@docomo.ne.jp"),
                              QStringLiteral("次郎|\"jiro.\"@docomo.ne.jp"),
                              QStringLiteral("晴れ😀|plain@example.jp")}));
        QCOMPARE(Render(Again.Addresses(TAddressField::Cc)),
                 (QStringList{QStringLiteral("|m1@example.jp"), QStringLiteral("次郎|m2@example.jp")}));
    }

    void longAddressListIsFolded()
    {
        QTemporaryDir Dir;
        TMimeMessage Message;
        QVERIFY(Message.LoadFromFile(Fixture(QStringLiteral("folded-long.eml"))));
        TMimeAddressList To = Message.Addresses(TAddressField::To);
        for (TMimeAddress &Item : To)
            Item.SetName(QStringLiteral("長い名前の人"));
        const QString Out = Dir.filePath(QStringLiteral("out.eml"));
        QVERIFY(Message.SaveToFile(Out));
        const QByteArray Written = ReadAll(Out);
        // The header block ends at the first blank line, which this CRLF fixture writes as CRLF
        // CRLF.
        const QByteArray Header = Written.left(Written.indexOf("\r\n\r\n"));
        for (const QByteArray &Line : Header.split('\n')) {
            // X-Long is exempt: its 1500-character value has no blank at which it could be folded.
            if (!Line.startsWith("X-Long:"))
                QVERIFY2(Line.size() <= 80, Line.constData());
        }
        TMimeMessage Again;
        QVERIFY(Again.LoadHeaders(Out));
        const TMimeAddressList Read = Again.Addresses(TAddressField::To);
        QCOMPARE(Read.size(), 40);
        // The last entry keeps both its position and its new name after rewriting and reloading.
        QCOMPARE(Read.last().Name(), QStringLiteral("長い名前の人"));
        QCOMPARE(Read.last().Address(), QStringLiteral("user39@example.jp"));
    }

    void standaloneAddress()
    {
        // The constructor keeps both strings as given; an address without a local part is not
        // rejected.
        TMimeAddress Item(QStringLiteral("abc..d."), QStringLiteral("@docomo.ne.jp"));
        QCOMPARE(Item.Name(), QStringLiteral("abc..d."));
        QCOMPARE(Item.Address(), QStringLiteral("@docomo.ne.jp"));
        TMimeAddress Copy = Item;
        Copy.SetName(QString());
        // Changes made through Copy show up in Item, so a copy shares its entry instead of owning
        // a separate one.
        Copy.SetAddress(QStringLiteral("\"abc..d.\"@docomo.ne.jp"));
        QCOMPARE(Item.Name(), QString());
        QCOMPARE(Item.Address(), QStringLiteral("\"abc..d.\"@docomo.ne.jp"));
        TMimeAddress Moved = std::move(Copy);
        // A moved-from address is null, and the moved-to one still refers to Item's entry.
        QVERIFY(Copy.IsNull());
        QCOMPARE(Moved.Address(), Item.Address());
        QVERIFY(TMimeAddress().Name().isEmpty());
    }

    // Atoms, spaces and non-ASCII text pass through unquoted. Commas, dots, quotes, backslashes
    // and encoded-word lookalikes get quotes, and inner quotes and backslashes are escaped with a
    // backslash.
    void quoteDisplayName_data()
    {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QString>("Expected");
        QTest::newRow("atom") << "Taro"
                              << "Taro";
        QTest::newRow("atoms") << "Taro Yamada"
                               << "Taro Yamada";
        QTest::newRow("japanese") << QStringLiteral("山田 太郎") << QStringLiteral("山田 太郎");
        QTest::newRow("comma") << "Yamada, Taro"
                               << "\"Yamada, Taro\"";
        QTest::newRow("dot") << "John Q. Public"
                             << "\"John Q. Public\"";
        QTest::newRow("quote and backslash") << "a\"b\\c"
                                             << "\"a\\\"b\\\\c\"";
        // Quoting keeps a reader from decoding a literal name as an encoded word.
        QTest::newRow("looks encoded") << "=?UTF-8?B?QQ==?="
                                       << "\"=?UTF-8?B?QQ==?=\"";
        QTest::newRow("empty") << ""
                               << "";
    }

    void quoteDisplayName()
    {
        QFETCH(QString, Name);
        QFETCH(QString, Expected);
        QCOMPARE(QuoteDisplayName(Name), Expected);
    }

private:
    // Any UTF-16 unit at or above 0x80 counts as non-ASCII, and that includes both surrogates of
    // an emoji. Empty text counts as ASCII.
    static bool IsAsciiText(const QString &Text)
    {
        for (const QChar C : Text) {
            if (C.unicode() >= 0x80)
                return false;
        }
        return true;
    }
};

QTEST_GUILESS_MAIN(TestMime)
#include "tst_mime.moc"
