/*
 * Checks the header handling used before a cached message is sent on: decoding MIME encoded words
 * with a fallback, finding carrier emoji in ISO-2022-JP subjects, encoding subjects in Shift_JIS,
 * putting contact names into address lists and formatting those lists. PrepareMessageForAppend
 * ties these together. Given a cache file, a flag and an optional contact list, it either reports
 * the cache file itself as the file to send or writes a rewritten copy under the name
 * AddrFileNameOf gives. The preparation tests copy fixture messages into a temporary folder, then
 * compare headers and bodies of the copy with the original, which must stay as it was.
 */
#include "engine/HeaderProcessing.h"
#include "platform/MimeMessage.h"
#include "support/MailFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// "key=value" pairs in order.
TKeyValueList Contacts(const QStringList &Pairs)
{
    // Splits each pair at its first '=': the key is what comes before it and the value is
    // everything after, so a value may hold further '=' signs and a pair without '=' gives an
    // empty value.
    TKeyValueList List;
    for (const QString &Pair : Pairs)
        List.append(TKeyValueItem(Pair.section(QLatin1Char('='), 0, 0), Pair.section(QLatin1Char('='), 1)));
    return List;
}

} // namespace

class TestHeaderProcessing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodeMimeHeader_data()
    {
        QTest::addColumn<QString>("Value");
        QTest::addColumn<QString>("Fallback");
        QTest::addColumn<QString>("Expected");

        QTest::newRow("iso-2022-jp word") << "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?="
                                          << "" << QStringLiteral("テスト");
        // Adjacent words in the same charset are joined before decoding, so the bytes of one
        // character split over two words still give that character.
        QTest::newRow("utf-8 character split over two words") << "=?UTF-8?B?4w==?= =?UTF-8?B?gYI=?="
                                                              << "" << QStringLiteral("あ");
        // An ISO-2022-JP word that starts with an escape is decoded on its own; in the next row, a
        // word without one is joined to the word before it.
        QTest::newRow("iso-2022-jp words starting with esc are decoded one by one")
            << "=?ISO-2022-JP?B?GyRCJUYbKEI=?= =?ISO-2022-JP?B?GyRCJTkbKEI=?="
            << "" << QStringLiteral("テス");
        QTest::newRow("iso-2022-jp word continuing without esc is joined")
            << "=?ISO-2022-JP?B?GyRCJUY=?= =?ISO-2022-JP?B?JTkbKEI=?="
            << "" << QStringLiteral("テス");
        // Whitespace right after an encoded word is dropped even when plain text follows, while
        // text before a word keeps its blank.
        QTest::newRow("blank after a word is dropped") << "=?UTF-8?B?SGVsbG8=?= world"
                                                       << "" << QStringLiteral("Helloworld");
        QTest::newRow("text before a word stays") << "Re: =?UTF-8?B?44GC?= and more"
                                                  << "" << QStringLiteral("Re: あand more");
        QTest::newRow("folded words") << "=?UTF-8?B?44GC?=\r\n =?utf-8?B?44GE?="
                                      << "" << QStringLiteral("あい");
        QTest::newRow("different charsets are not joined")
            << "=?UTF-8?B?44GC?= =?ISO-2022-JP?B?GyRCJUYbKEI=?="
            << "" << QStringLiteral("あテ");
        // A word that comes after non-blank text is not joined to the earlier word, and the blank
        // before it stays, giving "あx あ".
        QTest::newRow("separated words") << "=?UTF-8?B?44GC?= x =?UTF-8?B?44GC?="
                                         << "" << QStringLiteral("あx あ");
        QTest::newRow("joined words, then text and another word")
            << "Re: =?UTF-8?B?4w==?= =?UTF-8?B?gYI=?= x =?UTF-8?B?44GE?=!"
            << "" << QStringLiteral("Re: あx い!");
        QTest::newRow("lower case names") << "=?utf-8?b?44GC?="
                                          << "" << QStringLiteral("あ");
        QTest::newRow("no encoded word") << "plain subject"
                                         << "fallback" << QStringLiteral("plain subject");
        QTest::newRow("empty") << ""
                               << "" << QString();
        // With an unknown charset, a non-empty fallback is returned whole; with an empty fallback,
        // the raw value comes back unchanged.
        QTest::newRow("unknown charset takes the fallback") << "=?x-unknown?B?SGVsbG8=?="
                                                            << "Hello" << QStringLiteral("Hello");
        QTest::newRow("unknown charset without fallback stays")
            << "=?x-unknown?B?SGVsbG8=?="
            << "" << QStringLiteral("=?x-unknown?B?SGVsbG8=?=");
        QTest::newRow("rejected bytes take the fallback") << "=?UTF-8?B?/w==?= tail"
                                                          << "fb" << QStringLiteral("fb");
        // A failure in any one word makes the whole value fall back, even though the first word
        // decodes alone.
        QTest::newRow("one bad word spoils the whole value") << "=?UTF-8?B?44GC?= =?x-unknown?B?SGVsbG8=?="
                                                             << ""
                                                             << "=?UTF-8?B?44GC?= =?x-unknown?B?SGVsbG8=?=";
        // The encoding letter is not looked at: the Q word's text is decoded as base64, which
        // gives the expected odd characters.
        QTest::newRow("q word is read as base64") << "=?ISO-8859-1?Q?Hello?="
                                                  << "" << QStringLiteral("\u001D\u00E9e");
        // Characters outside the base64 alphabet, here '*', are skipped rather than failing the
        // word.
        QTest::newRow("characters outside base64 are skipped") << "=?UTF-8?B?SGVs*bG8=?="
                                                               << "" << QStringLiteral("Hello");
        // A word that decodes to no bytes disappears along with the blank after it: "a " + "" +
        // "b".
        QTest::newRow("word with no bytes") << "a =?UTF-8?B?====?= b"
                                            << "" << QStringLiteral("a b");
        // A word that never switches back to ASCII at its end still decodes.
        QTest::newRow("iso-2022-jp never returning to ascii") << "=?ISO-2022-JP?B?GyRCJUYlOSVI?="
                                                              << "" << QStringLiteral("テスト");
        // The carrier emoji comes out as the private-use character U+E63E.
        QTest::newRow("carrier emoji survives") << "=?ISO-2022-JP?B?GyRCJUYlOSVIGyQoRHwhGyhC?="
                                                << "" << QStringLiteral("テスト") + QChar(0xE63E);
        QTest::newRow("placeholder-like text is kept")
            << QStringLiteral("${\t1\t} =?UTF-8?B?44GC?=") << "" << QStringLiteral("${\t1\t} あ");
        // Decoded text is not scanned again, so a decoded "=?...?=" stays literal.
        QTest::newRow("decoded text looking like a word is not decoded again")
            << "=?UTF-8?B?PT9VVEYtOD9CPzQ0R0M/PQ==?= =?UTF-8?B?44GE?="
            << "" << QStringLiteral("=?UTF-8?B?44GC?=い");
    }

    void decodeMimeHeader()
    {
        QFETCH(QString, Value);
        QFETCH(QString, Fallback);
        QFETCH(QString, Expected);
        QCOMPARE(DecodeMimeHeader(Value, Fallback), Expected);
    }

    void isEmojiSubject_data()
    {
        QTest::addColumn<QString>("RawSubject");
        QTest::addColumn<bool>("Expected");
        // Only a word labelled exactly "ISO-2022-JP" in upper case can count; the same character
        // in UTF-8, or under a lower-case label, does not.
        QTest::newRow("carrier emoji in iso-2022-jp") << "=?ISO-2022-JP?B?GyRCJUYlOSVIGyQoRHwhGyhC?=" << true;
        QTest::newRow("same emoji in utf-8") << "=?UTF-8?B?7pi+?=" << false;
        QTest::newRow("lower-case label") << "=?iso-2022-jp?B?GyRCJUYlOSVIGyQoRHwhGyhC?=" << false;
        QTest::newRow("no emoji") << "=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=" << false;
        // These rows probe the edges of the emoji ranges; an undecodable word counts as having no
        // emoji.
        QTest::newRow("private use below the ranges") << "=?ISO-2022-JP?B?GyRCdSEbKEI=?=" << false;
        QTest::newRow("first code of the ranges") << "=?ISO-2022-JP?B?GyRCdSIbKEI=?=" << true;
        QTest::newRow("last code of jis x 0212 area") << "=?ISO-2022-JP?B?GyQoRH5+GyhC?=" << true;
        QTest::newRow("undecodable") << "=?ISO-2022-JP?B?gqA=?=" << false;
        QTest::newRow("plain text") << "hello" << false;
    }

    void isEmojiSubject()
    {
        QFETCH(QString, RawSubject);
        QFETCH(bool, Expected);
        QCOMPARE(IsEmojiSubject(RawSubject), Expected);
    }

    void carrierEmojiRanges_data()
    {
        QTest::addColumn<int>("CodePoint");
        QTest::addColumn<bool>("Expected");
        // Twelve inclusive ranges, each giving four rows: one below the start, the start, the end
        // and one above the end. For {0xE001, 0xE05A}, the rows are E001-1 (0xE000, false), E001,
        // E05A and E05A+1 (0xE05B, false).
        const int Edges[][2] = {{0xE001, 0xE05A}, {0xE101, 0xE15A}, {0xE201, 0xE253}, {0xE301, 0xE34D},
                                {0xE401, 0xE44C}, {0xE468, 0xE5DF}, {0xE600, 0xE619}, {0xE63E, 0xE6A5},
                                {0xE6AC, 0xE6AE}, {0xE6B1, 0xE6BA}, {0xE6CE, 0xE757}, {0xEA80, 0xEB88}};
        for (const auto &Edge : Edges) {
            QTest::addRow("%X-1", Edge[0]) << Edge[0] - 1 << false;
            QTest::addRow("%X", Edge[0]) << Edge[0] << true;
            QTest::addRow("%X", Edge[1]) << Edge[1] << true;
            QTest::addRow("%X+1", Edge[1]) << Edge[1] + 1 << false;
        }
    }

    void carrierEmojiRanges()
    {
        QFETCH(int, CodePoint);
        QFETCH(bool, Expected);
        // The int from the row is narrowed to one UTF-16 unit; every value here is below 0x10000.
        QCOMPARE(IsCarrierEmoji(char16_t(CodePoint)), Expected);
    }

    void emojiSubjectOfAMessage()
    {
        // The same check on a loaded message: the fixture with the emoji subject counts, the plain
        // carrier fixture does not.
        TMimeMessage Emoji;
        QVERIFY(Emoji.LoadHeaders(Fixture(QStringLiteral("emoji-subject.eml"))));
        QVERIFY(IsEmojiSubject(Emoji));
        TMimeMessage Plain;
        QVERIFY(Plain.LoadHeaders(Fixture(QStringLiteral("carrier-plain.eml"))));
        QVERIFY(!IsEmojiSubject(Plain));
    }

    void encodeSubjectShiftJis_data()
    {
        QTest::addColumn<QString>("Subject");
        QTest::addColumn<QString>("Expected");
        // The charset label is written in lower case, as "shift-jis".
        QTest::newRow("kana") << QStringLiteral("テスト") << "=?shift-jis?B?g2WDWINn?=";
        QTest::newRow("carrier emoji") << QString(QChar(0xE63E)) << "=?shift-jis?B?+J8=?=";
        // A character outside the code page is replaced by a substitute byte rather than dropped.
        QTest::newRow("outside the code page") << QStringLiteral("😀") << "=?shift-jis?B?Pw==?=";
        QTest::newRow("empty") << QString() << "=?shift-jis?B?\?=";
    }

    void encodeSubjectShiftJis()
    {
        QFETCH(QString, Subject);
        QFETCH(QString, Expected);
        QCOMPARE(EncodeSubjectShiftJis(Subject), Expected);
    }

    void longShiftJisSubjectStaysOneLine()
    {
        // Ten characters repeated six times plus one emoji makes 61; the resulting word of over
        // 160 characters must stay on one line and decode back to the same text.
        const QString Subject = QStringLiteral("日本語の長い件名です").repeated(6) + QChar(0xE63E);
        QCOMPARE(Subject.size(), 61);
        const QString Word = EncodeSubjectShiftJis(Subject);
        QVERIFY(Word.size() > 160);
        QVERIFY(!Word.contains(QLatin1Char('\n')) && !Word.contains(QLatin1Char('\r')));
        QVERIFY(Word.startsWith(QLatin1String("=?shift-jis?B?")) && Word.endsWith(QLatin1String("?=")));
        QCOMPARE(DecodeMimeHeader(Word, QString()), Subject);
    }

    void applyContactNames_data()
    {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QString>("Address");
        QTest::addColumn<QStringList>("ContactPairs");
        QTest::addColumn<bool>("Changed");
        QTest::addColumn<QString>("NewName");
        QTest::addColumn<QString>("NewAddress");

        // A split address: the local part sits in the name, and the address holds only "@" and the
        // domain; Quoted is its rejoined form.
        const QString Split = QStringLiteral("@docomo.ne.jp");
        const QString Quoted = QStringLiteral("\"abc..d.\"@docomo.ne.jp");
        // A name is set only when it is empty, blank or equal to the address, and the address must
        // match a contact key in the same letter case.
        QTest::newRow("no contacts") << ""
                                     << "a@example.jp" << QStringList() << false << ""
                                     << "a@example.jp";
        QTest::newRow("contact name for a bare address")
            << ""
            << "a@example.jp" << QStringList{"a@example.jp=Taro"} << true << "Taro"
            << "a@example.jp";
        QTest::newRow("name equal to the address")
            << "a@example.jp"
            << "a@example.jp" << QStringList{"a@example.jp=Taro"} << true << "Taro"
            << "a@example.jp";
        QTest::newRow("blank name") << "  "
                                    << "a@example.jp" << QStringList{"a@example.jp=Taro"} << true << "Taro"
                                    << "a@example.jp";
        QTest::newRow("own display name kept")
            << "Jiro"
            << "a@example.jp" << QStringList{"a@example.jp=Taro"} << false << "Jiro"
            << "a@example.jp";
        QTest::newRow("letter case must match")
            << ""
            << "A@example.jp" << QStringList{"a@example.jp=Taro"} << false << ""
            << "A@example.jp";
        // With duplicate keys, the last pair wins.
        QTest::newRow("last pair wins")
            << ""
            << "a@example.jp" << QStringList{"a@example.jp=Old", "b@example.jp=B", "a@example.jp=New"} << true
            << "New"
            << "a@example.jp";
        // The split address is rejoined as a quoted local part even when no contact matches; this
        // counts as a change and clears the name.
        QTest::newRow("split carrier address repaired without a contact")
            << "abc..d." << Split << QStringList{"x@example.jp=X"} << true << "" << Quoted;
        // Blanks around the name are trimmed before it is rejoined, and the contact may be stored
        // with or without quotes.
        QTest::newRow("split carrier address, contact in quoted form")
            << " abc..d. " << Split << QStringList{Quoted + "=Taro"} << true << "Taro" << Quoted;
        QTest::newRow("split carrier address, contact in plain form")
            << "abc..d." << Split << QStringList{"abc..d.@docomo.ne.jp=Taro"} << true << "Taro" << Quoted;
        // The domain is compared in exact case, so an upper-case domain is left alone.
        QTest::newRow("domain in other letter case is not split")
            << "abc..d."
            << "@DOCOMO.NE.JP" << QStringList{"abc..d.@DOCOMO.NE.JP=Taro"} << false << "abc..d."
            << "@DOCOMO.NE.JP";
        // An address that is already quoted matches a contact in either form.
        QTest::newRow("quoted carrier address read whole, contact in plain form")
            << "" << Quoted << QStringList{"abc..d.@docomo.ne.jp=Taro"} << true << "Taro" << Quoted;
        QTest::newRow("quoted carrier address read whole, contact in quoted form")
            << "" << Quoted << QStringList{Quoted + "=Taro"} << true << "Taro" << Quoted;
    }

    void applyContactNames()
    {
        QFETCH(QString, Name);
        QFETCH(QString, Address);
        QFETCH(QStringList, ContactPairs);
        QFETCH(bool, Changed);
        QFETCH(QString, NewName);
        QFETCH(QString, NewAddress);

        const TKeyValueList List = Contacts(ContactPairs);
        TMimeAddressList Items{TMimeAddress(Name, Address)};
        // A null list stands for no contacts; every other row passes its list.
        QCOMPARE(ApplyContactNames(ContactPairs.isEmpty() ? nullptr : &List, Items), Changed);
        QCOMPARE(Items.at(0).Name(), NewName);
        QCOMPARE(Items.at(0).Address(), NewAddress);
    }

    void applyContactNamesToEveryItem()
    {
        const TKeyValueList List = Contacts({"a@example.jp=A", "c@example.jp=C"});
        TMimeAddressList Items{TMimeAddress(QString(), QStringLiteral("a@example.jp")),
                               TMimeAddress(QStringLiteral("Bee"), QStringLiteral("b@example.jp")),
                               TMimeAddress(QString(), QStringLiteral("c@example.jp"))};
        // Every item is looked up: A and C get names, and Bee keeps its own.
        QVERIFY(ApplyContactNames(&List, Items));
        QCOMPARE(FormatMailboxList(Items),
                 QStringLiteral("A <a@example.jp>, Bee <b@example.jp>, C <c@example.jp>"));
        const TKeyValueList Empty;
        // Now that all three items have names, an empty list changes nothing and returns false.
        QVERIFY(!ApplyContactNames(&Empty, Items));
    }

    void formatMailboxList_data()
    {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QString>("Address");
        QTest::addColumn<QString>("Expected");
        QTest::newRow("bare") << ""
                              << "a@example.jp"
                              << "a@example.jp";
        QTest::newRow("name") << QStringLiteral("山田 太郎") << "a@example.jp"
                              << QStringLiteral("山田 太郎 <a@example.jp>");
        // A name equal to the address, ignoring case, is left out.
        QTest::newRow("name equal to address in other case") << "A@Example.jp"
                                                             << "a@example.jp"
                                                             << "a@example.jp";
        // A comma in the name forces quotes.
        QTest::newRow("name needing quotes") << "Yamada, Taro"
                                             << "a@example.jp"
                                             << "\"Yamada, Taro\" <a@example.jp>";
        QTest::newRow("quoted local part") << ""
                                           << "\"abc..d.\"@docomo.ne.jp"
                                           << "\"abc..d.\"@docomo.ne.jp";
    }

    void formatMailboxList()
    {
        QFETCH(QString, Name);
        QFETCH(QString, Address);
        QFETCH(QString, Expected);
        QCOMPARE(FormatMailboxList({TMimeAddress(Name, Address)}), Expected);
    }

    void addrFileName_data()
    {
        QTest::addColumn<QString>("CacheFile");
        QTest::addColumn<QString>("Expected");
        // A .eml ending in any letter case is replaced by .addr.eml; any other name gets .addr.eml
        // appended.
        QTest::newRow("eml") << "/c/uid00001234.eml"
                             << "/c/uid00001234.addr.eml";
        QTest::newRow("upper case") << "/c/uid1.EML"
                                    << "/c/uid1.addr.eml";
        QTest::newRow("other") << "/c/message"
                               << "/c/message.addr.eml";
    }

    void addrFileName()
    {
        QFETCH(QString, CacheFile);
        QFETCH(QString, Expected);
        QCOMPARE(AddrFileNameOf(CacheFile), Expected);
    }

    // --- message preparation -----------------------------------------------------------------------

    void unchangedMessagesAreSentAsTheyAre_data()
    {
        QTest::addColumn<QString>("File");
        QTest::addColumn<QStringList>("ContactPairs");
        // None of these needs a change: the flag is false, and no contact both matches exactly and
        // fills a missing name.
        QTest::newRow("no emoji, no contacts") << "carrier-plain.eml" << QStringList();
        QTest::newRow("no matching contact") << "carrier-plain.eml" << QStringList{"nobody@example.jp=N"};
        QTest::newRow("sender has its own name")
            << "carrier-plain.eml" << QStringList{"taro.yamada@docomo.ne.jp=T"};
        QTest::newRow("contact differs in letter case")
            << "carrier-plain.eml" << QStringList{"Hanako@example.jp=H"};
        // Binary and empty files also pass through untouched.
        QTest::newRow("binary file") << "binary.eml" << QStringList{"hanako@example.jp=H"};
        QTest::newRow("empty file") << "empty.eml" << QStringList{"hanako@example.jp=H"};
    }

    void unchangedMessagesAreSentAsTheyAre()
    {
        QFETCH(QString, File);
        QFETCH(QStringList, ContactPairs);
        QTemporaryDir Dir;
        const QString Cache = Dir.filePath(QStringLiteral("uid00000001.eml"));
        QVERIFY(QFile::copy(Fixture(File), Cache));
        const TKeyValueList List = Contacts(ContactPairs);

        // When nothing changes, the cache file itself is sent and no .addr.eml copy is left
        // behind.
        const TPreparedMessage Prepared = PrepareMessageForAppend(Cache, false, &List);
        QVERIFY2(Prepared.Ok, qPrintable(Prepared.ErrorText));
        QCOMPARE(Prepared.FileToSend, Cache);
        QVERIFY(!Prepared.Rewritten);
        QVERIFY(!QFileInfo::exists(AddrFileNameOf(Cache)));
        QCOMPARE(ReadAll(Cache), ReadAll(Fixture(File)));
    }

    void emojiSubjectIsRewrittenInShiftJis()
    {
        QTemporaryDir Dir;
        const QString Cache = Dir.filePath(QStringLiteral("uid00000002.eml"));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("emoji-subject.eml")), Cache));
        const QByteArray Original = ReadAll(Cache);

        // With the flag set and no contacts, the subject is written again in Shift_JIS into the
        // .addr.eml copy beside the cache file.
        const TPreparedMessage Prepared = PrepareMessageForAppend(Cache, true, nullptr);
        QVERIFY2(Prepared.Ok, qPrintable(Prepared.ErrorText));
        QVERIFY(Prepared.Rewritten);
        QCOMPARE(Prepared.FileToSend, Dir.filePath(QStringLiteral("uid00000002.addr.eml")));

        const QByteArray Written = ReadAll(Prepared.FileToSend);
        const QString Subject = QStringLiteral("テスト") + QChar(0xE63E);
        QCOMPARE(HeaderLine(Written, "Subject"), ("Subject: " + EncodeSubjectShiftJis(Subject)).toLatin1());
        QCOMPARE(BodyOf(Written), BodyOf(Original));
        // The other headers and the body are copied byte for byte, and the cache file keeps its
        // original bytes.
        for (const QByteArray Name : {"Date", "From", "To", "In-Reply-To", "Content-Type"})
            QCOMPARE(HeaderLine(Written, Name), HeaderLine(Original, Name));
        QCOMPARE(ReadAll(Cache), Original);
    }

    void contactNamesRewriteTheMessage()
    {
        QTemporaryDir Dir;
        const QString Cache = Dir.filePath(QStringLiteral("uid00000003.eml"));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("carrier-plain.eml")), Cache));
        const QByteArray Original = ReadAll(Cache);
        // A stale copy from an earlier run is replaced.
        QFile Stale(AddrFileNameOf(Cache));
        // Five bytes are written and the file closed, so a leftover copy exists before preparing.
        QVERIFY(Stale.open(QIODevice::WriteOnly) && Stale.write("stale") == 5);
        Stale.close();

        // The contact name is not ASCII, so the To header comes out as an ISO-2022-JP encoded
        // word.
        const TKeyValueList List = Contacts({"hanako@example.jp=鈴木花子"});
        const TPreparedMessage Prepared = PrepareMessageForAppend(Cache, false, &List);
        QVERIFY2(Prepared.Ok, qPrintable(Prepared.ErrorText));
        QVERIFY(Prepared.Rewritten);
        const QByteArray Written = ReadAll(Prepared.FileToSend);
        // The first header line of the original still leads the copy, so header order is kept.
        QVERIFY(Written.startsWith("Return-Path:"));
        QCOMPARE(BodyOf(Written), BodyOf(Original));
        QCOMPARE(HeaderLine(Written, "From"), HeaderLine(Original, "From"));
        QVERIFY(HeaderLine(Written, "To").startsWith("To: =?ISO-2022-JP?B?"));
        // The subject is encoded again as well, in ISO-2022-JP, and still decodes to the same
        // text.
        QVERIFY(HeaderLine(Written, "Subject").startsWith("Subject: =?ISO-2022-JP?B?"));

        TMimeMessage Again;
        QVERIFY(Again.LoadHeaders(Prepared.FileToSend));
        // Loading the copy back gives the contact name attached to the address.
        QCOMPARE(FormatMailboxList(Again.Addresses(TAddressField::To)),
                 QStringLiteral("鈴木花子 <hanako@example.jp>"));
        QCOMPARE(DecodeMimeHeader(Again.RawHeader(QStringLiteral("Subject")), QString()),
                 QStringLiteral("テスト"));
        QCOMPARE(ReadAll(Cache), Original);
    }

    void undecodableSubjectStaysAsItIs()
    {
        QTemporaryDir Dir;
        const QString Cache = Dir.filePath(QStringLiteral("uid00000004.eml"));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("unknown-charset.eml")), Cache));
        const TKeyValueList List = Contacts({"b@example.jp=Bee"});
        const TPreparedMessage Prepared = PrepareMessageForAppend(Cache, false, &List);
        // The contacts force a rewrite, but the subject with an unknown charset is copied raw
        // while To gains the name.
        QVERIFY(Prepared.Ok && Prepared.Rewritten);
        const QByteArray Written = ReadAll(Prepared.FileToSend);
        QCOMPARE(HeaderLine(Written, "Subject"), QByteArray("Subject: =?x-unknown?B?SGVsbG8=?="));
        QCOMPARE(HeaderLine(Written, "To"), QByteArray("To: Bee <b@example.jp>"));
    }

    void splitCarrierAddressInAMessage()
    {
        QTemporaryDir Dir;
        const QString Cache = Dir.filePath(QStringLiteral("uid00000005.eml"));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("odd-addresses.eml")), Cache));
        // Contacts keyed by the plain form match the split addresses in From and in the second To
        // entry.
        const TKeyValueList List = Contacts({"abc..d.@docomo.ne.jp=Sender", "quoted..local.@docomo.ne.jp=Q"});
        const TPreparedMessage Prepared = PrepareMessageForAppend(Cache, false, &List);
        QVERIFY(Prepared.Ok && Prepared.Rewritten);
        TMimeMessage Again;
        QVERIFY(Again.LoadHeaders(Prepared.FileToSend));
        QCOMPARE(FormatMailboxList(Again.Addresses(TAddressField::From)),
                 QStringLiteral("Sender <\"abc..d.\"@docomo.ne.jp>"));
        // section(", ", 1, 1) picks the second mailbox of the formatted list.
        QCOMPARE(FormatMailboxList(Again.Addresses(TAddressField::To)).section(QStringLiteral(", "), 1, 1),
                 QStringLiteral("Q <\"quoted..local.\"@docomo.ne.jp>"));
    }

    void failuresAreReported()
    {
        QTemporaryDir Dir;
        const TPreparedMessage Missing =
            PrepareMessageForAppend(Dir.filePath(QStringLiteral("gone.eml")), true, nullptr);
        // A missing cache file is reported through Ok and ErrorText.
        QVERIFY(!Missing.Ok);
        QVERIFY(!Missing.ErrorText.isEmpty());

        // The copy cannot be written where a folder of that name stands.
        const QString Cache = Dir.filePath(QStringLiteral("uid00000006.eml"));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("emoji-subject.eml")), Cache));
        // A folder at the copy's name makes writing fail, which must be reported as not Ok.
        QVERIFY(QDir(Dir.path()).mkdir(QStringLiteral("uid00000006.addr.eml")));
        const TPreparedMessage Blocked = PrepareMessageForAppend(Cache, true, nullptr);
        QVERIFY(!Blocked.Ok);
    }

    void everyFixtureCanBePrepared_data()
    {
        QTest::addColumn<QString>("File");
        // Every *.eml file in the fixture folder becomes a row; an empty list fails the data
        // function.
        const QStringList Files =
            QDir(QStringLiteral(TW_FIXTURES_DIR "/mail")).entryList({"*.eml"}, QDir::Files);
        QVERIFY(!Files.isEmpty());
        for (const QString &File : Files)
            QTest::newRow(qPrintable(File)) << File;
    }

    void everyFixtureCanBePrepared()
    {
        QFETCH(QString, File);
        QTemporaryDir Dir;
        const QString Cache = Dir.filePath(QStringLiteral("uid00000007.eml"));
        QVERIFY(QFile::copy(Fixture(File), Cache));
        const TKeyValueList List = Contacts({"hanako@example.jp=花子", "b@example.jp=B"});
        // With the flag set, every fixture, even an empty or binary one, is rewritten and gets a
        // Shift_JIS subject.
        const TPreparedMessage Prepared = PrepareMessageForAppend(Cache, true, &List);
        QVERIFY2(Prepared.Ok, qPrintable(Prepared.ErrorText));
        QVERIFY(Prepared.Rewritten);
        // Read after preparing, so the body is compared against the cache file as preparation left
        // it.
        const QByteArray Original = ReadAll(Cache);
        const QByteArray Written = ReadAll(Prepared.FileToSend);
        QCOMPARE(BodyOf(Written), BodyOf(Original));
        QVERIFY(HeaderLine(Written, "Subject").startsWith("Subject: =?shift-jis?B?"));
    }
};

QTEST_GUILESS_MAIN(TestHeaderProcessing)
#include "tst_headerprocessing.moc"
