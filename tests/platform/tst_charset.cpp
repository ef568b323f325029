/*
 * Tests the Japanese-aware charset functions: DecodeIso2022JpMs over escape sequences, private-use
 * and extension rows and broken input; DecodeCharset by label; DecodeUnlabelled guessing without a
 * label; EncodeWindows31j and EncodeIso2022Jp; and EncodeHeaderWords, whose output goes back
 * through DecodeWords for a round trip. Each _data slot fills a row table for the slot of the same
 * name. Wherever a function reports success through a bool pointer, the flag starts at the
 * opposite of the expected value, so the check proves that the function wrote it.
 */
#include "platform/Charset.h"
#include "platform/Iso2022JpMs.h"

#include <QRegularExpression>
#include <QTest>

// Decodes the words of EncodeHeaderWords back, for round trips.
static QString DecodeWords(const QList<QByteArray> &Words, QString *Charset)
{
    // Matches one whole base64 encoded word; group 1 is the charset label and group 2 the payload.
    static const QRegularExpression Word(QStringLiteral("^=\\?([^?]+)\\?B\\?([^?]*)\\?=$"));
    // Each word is decoded on its own, so a character or an ISO-2022-JP shift state split across
    // two words makes the round trip fail.
    QString Text;
    for (const QByteArray &W : Words) {
        const QRegularExpressionMatch M = Word.match(QString::fromLatin1(W));
        if (!M.hasMatch())
            return QStringLiteral("<not an encoded word: %1>").arg(QString::fromLatin1(W));
        *Charset = M.captured(1);
        bool Ok = false;
        Text += DecodeCharset(QByteArray::fromBase64(M.captured(2).toLatin1()), M.captured(1), &Ok);
        if (!Ok)
            return QStringLiteral("<undecodable word>");
    }
    return Text;
}

class TestCharset : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Bytes are run through DecodeIso2022JpMs; Ok is the expected success flag. The failing rows
    // further down still return text, with U+FFFD where bytes could not be decoded.
    void iso2022JpMs_data()
    {
        QTest::addColumn<QByteArray>("Bytes");
        QTest::addColumn<QString>("Expected");
        QTest::addColumn<bool>("Ok");

        QTest::newRow("ascii") << QByteArray("Re: abc") << QStringLiteral("Re: abc") << true;
        QTest::newRow("jis x 0208") << QByteArray("\x1b$B%F%9%H\x1b(B") << QStringLiteral("テスト") << true;
        QTest::newRow("old designation esc $ @")
            << QByteArray("\x1b$@%F\x1b(B") << QStringLiteral("テ") << true;
        QTest::newRow("1990 announcer") << QByteArray("\x1b&@\x1b$B%F\x1b(B") << QStringLiteral("テ") << true;
        // Text that never switches back to ASCII is still accepted.
        QTest::newRow("never returns to ascii")
            << QByteArray("a\x1b$B%F%9%H") << QStringLiteral("aテスト") << true;
        QTest::newRow("nec special row 0x2d")
            << QByteArray("\x1b$B-!-_\x1b(B") << QStringLiteral("①㍻") << true;
        // The private-use rows map in order from U+E000, 94 cells per row: "u!" gives U+E000, and
        // "v!" gives U+E000 + 94.
        QTest::newRow("pua first") << QByteArray("\x1b$Bu!\x1b(B") << QString(QChar(0xE000)) << true;
        QTest::newRow("pua row 0x76") << QByteArray("\x1b$Bv!\x1b(B") << QString(QChar(0xE000 + 94)) << true;
        QTest::newRow("pua last of jis x 0208")
            << QByteArray("\x1b$B~~\x1b(B") << QString(QChar(0xE3AB)) << true;
        QTest::newRow("ibm extension row 0x79")
            << QByteArray("\x1b$By!\x1b(B") << QString(QChar(0x7E8A)) << true;
        QTest::newRow("ibm extension row 0x7c")
            << QByteArray("\x1b$B|q\x1b(B") << QString(QChar(0x2170)) << true;
        // 0xEEED has no character in windows-31j: the cell stays private use.
        QTest::newRow("unassigned cell of row 0x7c")
            << QByteArray("\x1b$B|o\x1b(B") << QString(QChar(0xE000 + 7 * 94 + 0x4E)) << true;
        QTest::newRow("carrier emoji in jis x 0212")
            << QByteArray("\x1b$(D|!\x1b(B") << QString(QChar(0xE63E)) << true;
        QTest::newRow("jis x 0212 pua first") << QByteArray("\x1b$(Du!") << QString(QChar(0xE3AC)) << true;
        QTest::newRow("jis x 0212 pua last") << QByteArray("\x1b$(D~~") << QString(QChar(0xE757)) << true;
        QTest::newRow("jis x 0212 kanji") << QByteArray("\x1b$(D0!\x1b(B") << QString(QChar(0x4E02)) << true;
        QTest::newRow("halfwidth katakana") << QByteArray("\x1b(I1_\x1b(B") << QStringLiteral("ｱﾟ") << true;
        QTest::newRow("shift out katakana") << QByteArray("a\x0e"
                                                          "1\x0f"
                                                          "b")
                                            << QStringLiteral("aｱb") << true;
        // In JIS Roman, backslash and tilde decode as yen and overline; after the switch back to
        // ASCII, the backslash is plain again.
        QTest::newRow("jis roman") << QByteArray("\x1b(J\\~a\x1b(B\\") << QStringLiteral("¥‾a\\") << true;
        QTest::newRow("line break inside kanji mode")
            << QByteArray("\x1b$B%F\r\n%F\x1b(B") << QStringLiteral("テ\r\nテ") << true;
        QTest::newRow("empty") << QByteArray() << QString() << true;

        QTest::newRow("broken pair") << QByteArray("\x1b$B%F%") << QStringLiteral("テ\uFFFD") << false;
        QTest::newRow("8-bit byte") << QByteArray("a\x82\xa0") << QStringLiteral("a\uFFFD\uFFFD") << false;
        // An unknown escape becomes one U+FFFD, and the bytes after it decode as ASCII.
        QTest::newRow("unknown escape") << QByteArray("\x1b$A0!") << QStringLiteral("\uFFFD$A0!") << false;
        QTest::newRow("escape at end") << QByteArray("ab\x1b") << QStringLiteral("ab\uFFFD") << false;
        QTest::newRow("undefined jis x 0208 cell")
            << QByteArray("\x1b$B\"/\x1b(B") << QStringLiteral("\uFFFD") << false;
        QTest::newRow("undefined jis x 0212 cell")
            << QByteArray("\x1b$(D!!\x1b(B") << QStringLiteral("\uFFFD") << false;
        QTest::newRow("katakana out of range") << QByteArray("\x1b(I`") << QStringLiteral("\uFFFD") << false;
    }

    void iso2022JpMs()
    {
        QFETCH(QByteArray, Bytes);
        QFETCH(QString, Expected);
        QFETCH(bool, Ok);
        // Starts opposite to the expected result, so a function that never sets the flag fails the
        // check.
        bool Good = !Ok;
        QCOMPARE(DecodeIso2022JpMs(Bytes, &Good), Expected);
        QCOMPARE(Good, Ok);
    }

    void decodeCharset_data()
    {
        QTest::addColumn<QByteArray>("Bytes");
        QTest::addColumn<QString>("Charset");
        QTest::addColumn<QString>("Expected");
        QTest::addColumn<bool>("Ok");

        QTest::newRow("utf-8") << QByteArray("\xe3\x81\x82") << "UTF-8" << QStringLiteral("あ") << true;
        QTest::newRow("utf-8 cut short") << QByteArray("\xe3\x81") << "utf-8" << QString() << false;
        QTest::newRow("unknown name") << QByteArray("abc") << "x-unknown" << QString() << false;
        QTest::newRow("empty name") << QByteArray("abc") << "" << QString() << false;
        QTest::newRow("shift_jis") << QByteArray("\x82\xa0") << "Shift_JIS" << QStringLiteral("あ") << true;
        QTest::newRow("shift-jis label")
            << QByteArray("\x82\xa0\xf8\x9f") << "shift-jis" << QStringLiteral("あ\uE63E") << true;
        QTest::newRow("windows-31j user area")
            << QByteArray("\xf0\x40") << "windows-31j" << QString(QChar(0xE000)) << true;
        // The iso-2022-jp label goes through the same decoder, so the JIS X 0212 carrier emoji
        // cell still decodes.
        QTest::newRow("iso-2022-jp goes the windows way")
            << QByteArray("\x1b$(D|!\x1b(B") << "iso-2022-jp" << QString(QChar(0xE63E)) << true;
        // The part after "*" in the label is ignored.
        QTest::newRow("language suffix")
            << QByteArray("\x1b$B%F\x1b(B") << "ISO-2022-JP*ja" << QStringLiteral("テ") << true;
        QTest::newRow("us-ascii rejects 8-bit")
            << QByteArray("a\xff") << "US-ASCII" << QStringLiteral("a\uFFFD") << false;
        QTest::newRow("euc-jp") << QByteArray("\xa4\xa2") << "EUC-JP" << QStringLiteral("あ") << true;
        QTest::newRow("latin-1") << QByteArray("caf\xe9") << "ISO-8859-1" << QStringLiteral("café") << true;
    }

    void decodeCharset()
    {
        QFETCH(QByteArray, Bytes);
        QFETCH(QString, Charset);
        QFETCH(QString, Expected);
        QFETCH(bool, Ok);
        bool Good = !Ok;
        const QString Text = DecodeCharset(Bytes, Charset, &Good);
        QCOMPARE(Good, Ok);
        // When decoding fails and no text is expected, the returned text is not checked.
        if (Ok || !Expected.isEmpty())
            QCOMPARE(Text, Expected);
    }

    void decodeUnlabelled_data()
    {
        QTest::addColumn<QByteArray>("Bytes");
        QTest::addColumn<QString>("Expected");
        QTest::newRow("ascii") << QByteArray("Hello") << QStringLiteral("Hello");
        QTest::newRow("raw iso-2022-jp") << QByteArray("\x1b$B%F%9%H\x1b(B") << QStringLiteral("テスト");
        QTest::newRow("raw utf-8") << QByteArray("\xe3\x81\x82") << QStringLiteral("あ");
        QTest::newRow("raw shift_jis")
            << QByteArray("\x82\xa8\x92\x6d\x82\xe7\x82\xb9") << QStringLiteral("お知らせ");
        // Bytes that fit neither guess come back as U+FFFD per bad byte.
        QTest::newRow("neither") << QByteArray("a\xff\xff") << QStringLiteral("a\uFFFD\uFFFD");
    }

    void decodeUnlabelled()
    {
        QFETCH(QByteArray, Bytes);
        QFETCH(QString, Expected);
        QCOMPARE(DecodeUnlabelled(Bytes), Expected);
    }

    void encodeWindows31j_data()
    {
        QTest::addColumn<QString>("Text");
        QTest::addColumn<QByteArray>("Expected");
        QTest::newRow("kana") << QStringLiteral("aあ") << QByteArray("a\x82\xa0");
        QTest::newRow("user area first") << QString(QChar(0xE000)) << QByteArray("\xf0\x40");
        QTest::newRow("carrier emoji") << QString(QChar(0xE63E)) << QByteArray("\xf8\x9f");
        QTest::newRow("user area last") << QString(QChar(0xE757)) << QByteArray("\xf9\xfc");
        QTest::newRow("nec special") << QStringLiteral("①") << QByteArray("\x87\x40");
        // Each character outside the code page becomes one "?", even the emoji that takes two
        // UTF-16 units.
        QTest::newRow("outside the code page") << QStringLiteral("a😀bé") << QByteArray("a?b?");
        QTest::newRow("empty") << QString() << QByteArray();
    }

    void encodeWindows31j()
    {
        QFETCH(QString, Text);
        QFETCH(QByteArray, Expected);
        QCOMPARE(EncodeWindows31j(Text), Expected);
    }

    void encodeIso2022Jp()
    {
        bool Ok = false;
        const QByteArray Bytes = EncodeIso2022Jp(QStringLiteral("テストa"), &Ok);
        QVERIFY(Ok);
        QCOMPARE(Bytes, QByteArray("\x1b$B%F%9%H\x1b(Ba"));
        // The output always ends back in ASCII.
        QVERIFY(EncodeIso2022Jp(QStringLiteral("テスト"), &Ok).endsWith("\x1b(B"));

        // Halfwidth katakana and private-use characters cannot be written in ISO-2022-JP, so Ok
        // turns false.
        EncodeIso2022Jp(QStringLiteral("ｱ"), &Ok);
        QVERIFY(!Ok);
        EncodeIso2022Jp(QString(QChar(0xE63E)), &Ok);
        QVERIFY(!Ok);
    }

    // The Charset column is the label the words must carry: ISO-2022-JP when every character fits,
    // otherwise UTF-8; the long rows force several words.
    void encodeHeaderWords_data()
    {
        QTest::addColumn<QString>("Text");
        QTest::addColumn<QString>("Charset");
        QTest::newRow("short japanese") << QStringLiteral("山田太郎") << "ISO-2022-JP";
        QTest::newRow("long japanese") << QStringLiteral("長い件名のテストです").repeated(8) << "ISO-2022-JP";
        QTest::newRow("mixed with ascii")
            << QStringLiteral("Re: お知らせ (2024/03) about the meeting") << "ISO-2022-JP";
        QTest::newRow("emoji needs utf-8") << QStringLiteral("花子😀").repeated(12) << "UTF-8";
        QTest::newRow("carrier emoji needs utf-8") << QStringLiteral("晴れ") + QChar(0xE63E) << "UTF-8";
        QTest::newRow("halfwidth katakana needs utf-8") << QStringLiteral("ﾀﾛｳ") << "UTF-8";
    }

    void encodeHeaderWords()
    {
        QFETCH(QString, Text);
        QFETCH(QString, Charset);
        const QList<QByteArray> Words = EncodeHeaderWords(Text);
        QVERIFY(!Words.isEmpty());
        // 75 characters is the length limit for each encoded word.
        for (const QByteArray &W : Words)
            QVERIFY2(W.size() <= 75, W.constData());
        QString Used;
        QCOMPARE(DecodeWords(Words, &Used), Text);
        QCOMPARE(Used, Charset);
        // Empty text gives no words at all.
        QVERIFY(EncodeHeaderWords(QString()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCharset)
#include "tst_charset.moc"
