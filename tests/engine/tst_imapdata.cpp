/*
 * Checks how TImapData reads a cached message file: the fields of a fresh record, the cache file
 * name built from a UID, header decoding across many awkward fixtures, the local and IMAP date
 * strings, the file time stamp and the use of a contact list. initTestCase sets the process zone
 * to Asia/Tokyo for the whole run and cleanupTestCase puts back the old TZ, so every expected
 * local time below is Tokyo time. Each record is built from a UID and two labels, then SetFileName
 * points it at a copied fixture or at a file written on the spot, and only after that are the
 * getters read.
 */
#include "engine/ImapData.h"
#include "support/MailFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <ctime>

namespace {

// Writes the given header lines ahead of fixed From, To and Subject lines and a short body, all
// with CRLF ends. Returns the path, or an empty string if the file cannot be opened, and in that
// case SetFileName is given an empty path.
QString WriteMessage(const QTemporaryDir &Dir, const QString &Name, const QByteArray &Header)
{
    const QString Path = Dir.filePath(Name);
    QFile File(Path);
    if (!File.open(QIODevice::WriteOnly))
        return QString();
    File.write(Header + "From: a@example.jp\r\nTo: b@example.jp\r\nSubject: s\r\n\r\nbody\r\n");
    return Path;
}

// Setting TZ alone does not change the C library's local time; tzset makes it reread the variable,
// so later local conversions use the new zone.
void SetZone(const QByteArray &Zone)
{
    qputenv("TZ", Zone);
    tzset();
}

} // namespace

class TestImapData : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Kept so cleanupTestCase can restore the caller's zone; an empty value is taken to mean
        // TZ was unset.
        FOldZone = qgetenv("TZ");
        SetZone("Asia/Tokyo");
    }

    void cleanupTestCase()
    {
        if (FOldZone.isEmpty())
            qunsetenv("TZ");
        else
            qputenv("TZ", FOldZone);
        tzset();
    }

    // A record with no file: the size is -1 rather than 0, every text getter is empty, the time
    // stamp is invalid and the flags are false.
    void newRecord()
    {
        TImapData Record(42, QStringLiteral("INBOX"), QStringLiteral("Carrier"));
        QCOMPARE(Record.UID(), qint64(42));
        QCOMPARE(Record.SrcLabel(), QStringLiteral("INBOX"));
        QCOMPARE(Record.DstLabel(), QStringLiteral("Carrier"));
        QCOMPARE(Record.Size(), qint64(-1));
        QVERIFY(Record.FileName().isEmpty());
        QCOMPARE(Record.State.load(), imNone);
        QVERIFY(!Record.Message());
        QVERIFY(Record.Subject().isEmpty());
        QVERIFY(Record.ToFromCaption().isEmpty());
        QVERIFY(Record.DateStr().isEmpty());
        QVERIFY(Record.DateStrForImap().isEmpty());
        QVERIFY(!Record.TimeStamp().isValid());
        QVERIFY(!Record.IsSendMail());
        QVERIFY(!Record.EmojiSubject());
        QVERIFY(!Record.ContactList());
        // Pins the numeric values of two states, so a reordered enum shows up here.
        QCOMPARE(int(imSkip), 7);
        QCOMPARE(int(imUploadError), 6);
    }

    // The name is "uid", eight digits with leading zeros, and ".eml". Only the low 32 bits count,
    // read as signed: 0xFFFFFFFF becomes -1 and prints as "-00000001", and 0x100000005 keeps just
    // 5. A value with more than eight digits is not cut, as 123456789 shows.
    void cacheFileName_data()
    {
        QTest::addColumn<qint64>("UID");
        QTest::addColumn<QString>("Expected");
        QTest::newRow("7") << qint64(7) << "uid00000007.eml";
        QTest::newRow("1234") << qint64(1234) << "uid00001234.eml";
        QTest::newRow("nine digits") << qint64(123456789) << "uid123456789.eml";
        QTest::newRow("zero") << qint64(0) << "uid00000000.eml";
        QTest::newRow("largest signed 32-bit") << qint64(2147483647) << "uid2147483647.eml";
        QTest::newRow("low 32 bits negative") << qint64(0xFFFFFFFFLL) << "uid-00000001.eml";
        QTest::newRow("high bits dropped") << qint64(0x100000005LL) << "uid00000005.eml";
    }

    void cacheFileName()
    {
        QFETCH(qint64, UID);
        QFETCH(QString, Expected);
        QCOMPARE(CacheFileNameOf(UID), Expected);
    }

    void messyMail_data()
    {
        QTest::addColumn<QString>("File");
        QTest::addColumn<QString>("Subject");
        QTest::addColumn<QString>("Caption");
        QTest::addColumn<QString>("DateStr");
        QTest::addColumn<QString>("ImapDate");
        QTest::addColumn<bool>("SendMail");
        QTest::addColumn<bool>("Emoji");

        // What DateStr gives when a readable message has no usable date; messyMail also uses it to
        // decide whether TimeStamp should be valid.
        const QString Zero = QStringLiteral("1899/12/30 00:00");
        // Columns in order: fixture file, decoded subject, To/From caption, DateStr against noon
        // on 20 March 2024, DateStrForImap, whether the mail counts as sent, and whether the
        // subject holds an emoji.
        QTest::newRow("carrier mail")
            << "carrier-plain.eml" << QStringLiteral("テスト") << "hanako@example.jp"
            << "3/05 09:30"
            << "05-Mar-2024 09:30:00 +0900" << true << false;
        QTest::newRow("emoji subject, a reply")
            << "emoji-subject.eml" << QStringLiteral("テスト") + QChar(0xE63E) << "hanako@example.jp"
            << "3/06 21:15"
            << "06-Mar-2024 21:15:42 +0900" << false << true;
        QTest::newRow("raw shift_jis")
            << "raw-shiftjis-header.eml" << QStringLiteral("お知らせ") << "hanako@example.jp"
            << "3/07 08:00"
            << "07-Mar-2024 08:00:00 +0900" << true << false;
        // DateStr shows local time while the IMAP date keeps the header's own zone: 08:00 at +0000
        // is 17:00 in Tokyo.
        QTest::newRow("raw utf-8") << "raw-utf8-header.eml" << QStringLiteral("ご案内") << "hanako@example.jp"
                                   << "3/07 17:00"
                                   << "07-Mar-2024 08:00:00 +0000" << true << false;
        QTest::newRow("folded and long")
            << "folded-long.eml" << QStringLiteral("長い件名のテストです").repeated(6)
            << QStringLiteral("user00@example.jp, user01@example.jp, user02@example.jp") << "3/08 12:00"
            << "08-Mar-2024 12:00:00 +0900" << true << false;
        QTest::newRow("bad base64 and unknown charset") << "bad-encoded-words.eml"
                                                        << "HelloHello"
                                                        << "b@example.jp"
                                                        << "3/09 10:00"
                                                        << "09-Mar-2024 10:00:00 +0900" << true << false;
        QTest::newRow("unknown charset takes the object's decoding")
            << "unknown-charset.eml"
            << "Hello"
            << "b@example.jp"
            << "3/09 10:00"
            << "09-Mar-2024 10:00:00 +0900" << true << false;
        QTest::newRow("iso-2022-jp without return")
            << "iso2022jp-unterminated.eml" << QStringLiteral("テスト") << "b@example.jp"
            << "3/10 10:00"
            << "10-Mar-2024 10:00:00 +0900" << true << false;
        QTest::newRow("odd carrier addresses")
            << "odd-addresses.eml"
            << "odd addresses"
            << QStringLiteral(
                   "\".start\"@docomo.ne.jp, \"quoted..local.\"@docomo.ne.jp, 次郎 <\"jiro.\"@docomo.ne.jp>, "
                   "plain@example.jp")
            << "3/11 10:00"
            << "11-Mar-2024 10:00:00 +0900" << true << false;
        // These three rows have a readable time, so DateStr is filled, but no numeric zone offset,
        // so the IMAP date is empty.
        QTest::newRow("obsolete date") << "obsolete-date.eml"
                                       << "obsolete date"
                                       << "b@example.jp"
                                       << "3/05 23:30"
                                       << "" << true << false;
        QTest::newRow("date without zone") << "date-without-zone.eml"
                                           << "no zone"
                                           << "b@example.jp"
                                           << "3/05 18:30"
                                           << "" << true << false;
        QTest::newRow("gmt zone") << "date-gmt.eml"
                                  << "GMT zone"
                                  << "b@example.jp"
                                  << "3/05 09:30"
                                  << "" << true << false;
        QTest::newRow("no date, from or subject") << "no-date-from-subject.eml"
                                                  << ""
                                                  << "b@example.jp" << Zero << "" << true << false;
        // An empty or a binary file still yields a message object; its texts are empty and its
        // date is the zero string.
        QTest::newRow("empty file") << "empty.eml"
                                    << ""
                                    << "" << Zero << "" << true << false;
        QTest::newRow("binary file") << "binary.eml"
                                     << ""
                                     << "" << Zero << "" << true << false;
        // A file made only of headers still has its subject and date decoded.
        QTest::newRow("no blank line") << "no-blank-line.eml"
                                       << "header only"
                                       << ""
                                       << "3/05 09:30"
                                       << "05-Mar-2024 09:30:00 +0900" << true << false;
        QTest::newRow("q-encoded subject") << "q-encoded.eml" << QStringLiteral("café") << "b@example.jp"
                                           << "3/05 09:30"
                                           << "05-Mar-2024 09:30:00 +0900" << true << false;
        QTest::newRow("multipart, lf line ends")
            << "multipart-lf.eml" << QStringLiteral("写真") << "hanako@example.jp, jiro@example.jp"
            << "3/12 18:45"
            << "12-Mar-2024 18:45:00 +0900" << true << false;
    }

    void messyMail()
    {
        QFETCH(QString, File);
        QFETCH(QString, Subject);
        QFETCH(QString, Caption);
        QFETCH(QString, DateStr);
        QFETCH(QString, ImapDate);
        QFETCH(bool, SendMail);
        QFETCH(bool, Emoji);

        // Each row works on a copy named as a real cache file would be, so the fixture itself is
        // never touched.
        QTemporaryDir Dir;
        const QString Cache = Dir.filePath(CacheFileNameOf(1));
        QVERIFY(QFile::copy(Fixture(File), Cache));
        const QByteArray Original = ReadAll(Cache);

        TImapData Record(1, QStringLiteral("INBOX"), QStringLiteral("Carrier"));
        Record.SetFileName(Cache);
        QCOMPARE(Record.FileName(), Cache);
        QCOMPARE(Record.Size(), qint64(Original.size()));
        QVERIFY(Record.Message());
        QCOMPARE(Record.Subject(), Subject);
        // This caption is long, so only its start is compared.
        if (File == QLatin1String("folded-long.eml"))
            QVERIFY(Record.ToFromCaption().startsWith(Caption));
        else
            QCOMPARE(Record.ToFromCaption(), Caption);
        // A fixed "now" keeps DateStr's choice between the today, this-year and older forms
        // independent of the day the test runs.
        const QDateTime Now(QDate(2024, 3, 20), QTime(12, 0), Qt::LocalTime);
        QCOMPARE(Record.DateStr(Now), DateStr);
        QCOMPARE(Record.DateStrForImap(), ImapDate);
        QCOMPARE(Record.IsSendMail(), SendMail);
        QCOMPARE(Record.EmojiSubject(), Emoji);
        // TimeStamp is valid exactly when DateStr is not the zero string.
        QCOMPARE(Record.TimeStamp().isValid(), DateStr != QLatin1String("1899/12/30 00:00"));
        // Reading the message must leave the cache file's bytes as they were.
        QCOMPARE(ReadAll(Cache), Original);
    }

    // Against the reference time, the same day gives hour:minute with no leading zero on the hour,
    // the same year gives month/day plus the time, an older year gives the full date, and an
    // unreadable date gives the zero string.
    void dateStr_data()
    {
        QTest::addColumn<QByteArray>("Date");
        QTest::addColumn<QString>("Expected");
        // Reference: 10 March 2024, 12:00 in Tokyo.
        QTest::newRow("today") << QByteArray("Sun, 10 Mar 2024 09:05:00 +0900") << "9:05";
        // 19:05 at -0500 is 00:05 UTC on 10 March, which is 09:05 in Tokyo, so it counts as today.
        QTest::newRow("today, given in another zone")
            << QByteArray("Sat, 9 Mar 2024 19:05:00 -0500") << "9:05";
        QTest::newRow("this year") << QByteArray("Thu, 7 Mar 2024 09:05:00 +0900") << "3/07 09:05";
        QTest::newRow("last year") << QByteArray("Sun, 31 Dec 2023 23:59:00 +0900") << "2023/12/31 23:59";
        QTest::newRow("unreadable date") << QByteArray("yesterday-ish") << "1899/12/30 00:00";
    }

    void dateStr()
    {
        QFETCH(QByteArray, Date);
        QFETCH(QString, Expected);
        QTemporaryDir Dir;
        TImapData Record(1, QString(), QString());
        Record.SetFileName(WriteMessage(Dir, QStringLiteral("uid00000001.eml"), "Date: " + Date + "\r\n"));
        QCOMPARE(Record.DateStr(QDateTime(QDate(2024, 3, 10), QTime(12, 0), Qt::LocalTime)), Expected);
    }

    // DateStr with no argument compares against the current time. The header is built from the
    // current local time, which is Tokyo time because of initTestCase, so +0900 is the matching
    // offset.
    void dateStrOfNow()
    {
        QTemporaryDir Dir;
        const QDateTime Now = QDateTime::currentDateTime();
        const QByteArray Date =
            QLocale::c().toString(Now, QStringLiteral("ddd, d MMM yyyy hh:mm:ss")).toLatin1() + " +0900";
        TImapData Record(1, QString(), QString());
        Record.SetFileName(WriteMessage(Dir, QStringLiteral("uid00000001.eml"), "Date: " + Date + "\r\n"));
        // If the date rolled over between reading the clock and parsing the header, the today form
        // would no longer be the expected one.
        if (Record.TimeStamp().date() != QDate::currentDate())
            QSKIP("midnight passed while the test ran");
        QCOMPARE(
            Record.DateStr(),
            QStringLiteral("%1:%2").arg(Now.time().hour()).arg(Now.time().minute(), 2, 10, QLatin1Char('0')));
    }

    // Each row is repeated in four process zones to show that DateStrForImap writes the offset
    // given in the header, whatever the local zone. A GMT zone name, a two-digit offset or a
    // missing Date header all give an empty string.
    void dateStrForImapInAnyZone_data()
    {
        QTest::addColumn<QByteArray>("Zone");
        QTest::addColumn<QByteArray>("Date");
        QTest::addColumn<QString>("Expected");
        for (const char *Zone : {"Asia/Tokyo", "America/New_York", "UTC", "Australia/Adelaide"}) {
            QTest::addRow("jst in %s", Zone)
                << QByteArray(Zone) << QByteArray("Tue, 5 Mar 2024 09:30:00 +0900 (JST)")
                << "05-Mar-2024 09:30:00 +0900";
            QTest::addRow("utc in %s", Zone)
                << QByteArray(Zone) << QByteArray("Tue, 5 Mar 2024 00:30:00 +0000")
                << "05-Mar-2024 00:30:00 +0000";
            QTest::addRow("gmt in %s", Zone)
                << QByteArray(Zone) << QByteArray("Tue, 5 Mar 2024 00:30:00 GMT") << "";
            QTest::addRow("half hour west in %s", Zone)
                << QByteArray(Zone) << QByteArray("Mon, 4 Mar 2024 23:00:00 -0330")
                << "04-Mar-2024 23:00:00 -0330";
            QTest::addRow("summer time in %s", Zone)
                << QByteArray(Zone) << QByteArray("Sun, 10 Mar 2024 03:30:00 -0400")
                << "10-Mar-2024 03:30:00 -0400";
        }
        QTest::newRow("no sign with four digits")
            << QByteArray("UTC") << QByteArray("Tue, 5 Mar 2024 09:30:00 +09") << "";
        QTest::newRow("missing date") << QByteArray("UTC") << QByteArray() << "";
    }

    void dateStrForImapInAnyZone()
    {
        QFETCH(QByteArray, Zone);
        QFETCH(QByteArray, Date);
        QFETCH(QString, Expected);
        SetZone(Zone);
        QTemporaryDir Dir;
        TImapData Record(1, QString(), QString());
        // An empty Date column writes no Date header at all.
        Record.SetFileName(WriteMessage(Dir, QStringLiteral("uid00000001.eml"),
                                        Date.isEmpty() ? QByteArray() : "Date: " + Date + "\r\n"));
        const QString Result = Record.DateStrForImap();
        const QDateTime Stamp = Record.TimeStamp();
        // The record's time really is in the zone of this row.
        const int Offset = Stamp.isValid() ? Stamp.offsetFromUtc() : 0;
        // Offset and Utc are both taken before the zone is reset, because the offset of a local
        // time depends on the process zone at that moment.
        const QDateTime Utc = Stamp.toUTC();
        // Reset ahead of the comparisons: a failing QCOMPARE returns at once and would otherwise
        // leave this row's zone set for the tests that follow.
        SetZone("Asia/Tokyo");
        QCOMPARE(Result, Expected);
        // TimeStamp is a local time in the row's zone, so its offset must equal that zone's offset
        // at the same UTC instant, 32400 seconds for Tokyo.
        if (Stamp.isValid())
            QCOMPARE(Offset, QTimeZone(Zone).offsetFromUtc(Utc));
    }

    // SetFileName sets the cache file's modification time to the message's Date.
    void cacheFileCarriesTheMessageDate()
    {
        QTemporaryDir Dir;
        const QString Cache = Dir.filePath(CacheFileNameOf(3));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("emoji-subject.eml")), Cache));
        TImapData Record(3, QString(), QString());
        Record.SetFileName(Cache);
        // 21:15:42: the stored time counts seconds in steps of two.
        QCOMPARE(QFileInfo(Cache).lastModified(),
                 QDateTime(QDate(2024, 3, 6), QTime(21, 15, 42), Qt::LocalTime));

        // A message without a date leaves the file time as it was.
        const QString Undated = Dir.filePath(CacheFileNameOf(4));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("no-date-from-subject.eml")), Undated));
        const QDateTime Before = QFileInfo(Undated).lastModified();
        TImapData Other(4, QString(), QString());
        Other.SetFileName(Undated);
        QCOMPARE(QFileInfo(Undated).lastModified(), Before);
    }

    // A path that does not exist is still stored, but the size stays -1, there is no message, and
    // DateStr is empty rather than the zero string.
    void missingCacheFile()
    {
        QTemporaryDir Dir;
        TImapData Record(5, QString(), QString());
        const QString Missing = Dir.filePath(CacheFileNameOf(5));
        Record.SetFileName(Missing);
        QCOMPARE(Record.FileName(), Missing);
        QCOMPARE(Record.Size(), qint64(-1));
        QVERIFY(!Record.Message());
        QVERIFY(Record.DateStr().isEmpty());

        // A folder of that name is no cache file either.
        Record.SetFileName(Dir.path());
        QCOMPARE(Record.Size(), qint64(-1));
        QVERIFY(!Record.Message());
    }

    // A matching contact name goes in front of the address in the caption, and the cache file is
    // not rewritten to do so.
    void captionsUseTheContacts()
    {
        QTemporaryDir Dir;
        TKeyValueList Contacts{
            TKeyValueItem(QStringLiteral("hanako@example.jp"), QStringLiteral("花子")),
            TKeyValueItem(QStringLiteral("taro..y.@docomo.ne.jp"), QStringLiteral("太郎"))};

        const QString Sent = Dir.filePath(CacheFileNameOf(6));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("carrier-plain.eml")), Sent));
        const QByteArray Original = ReadAll(Sent);
        TImapData SentRecord(6, QString(), QString());
        SentRecord.SetContactList(&Contacts);
        SentRecord.SetFileName(Sent);
        QCOMPARE(SentRecord.ContactList(), &Contacts);
        // carrier-plain counts as sent mail, so the caption shows its recipient.
        QCOMPARE(SentRecord.ToFromCaption(), QStringLiteral("花子 <hanako@example.jp>"));
        QCOMPARE(ReadAll(Sent), Original);

        // A reply shows its sender; the sender here has no name of its own.
        const QString Reply = Dir.filePath(CacheFileNameOf(7));
        QVERIFY(QFile::copy(Fixture(QStringLiteral("emoji-subject.eml")), Reply));
        TImapData ReplyRecord(7, QString(), QString());
        ReplyRecord.SetContactList(&Contacts);
        ReplyRecord.SetFileName(Reply);
        QCOMPARE(ReplyRecord.ToFromCaption(), QStringLiteral("花子 <hanako@example.jp>"));
        QCOMPARE(ReplyRecord.DateStrForImap(), QStringLiteral("06-Mar-2024 21:15:42 +0900"));
    }

private:
    // TZ as it was before the run; empty if it was not set.
    QByteArray FOldZone;
};

// Runs the tests with a core application only, no GUI.
QTEST_GUILESS_MAIN(TestImapData)
#include "tst_imapdata.moc"
