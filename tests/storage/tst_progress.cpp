/*
 * Tests the progress store, in which ReadProgressUID and WriteProgressUID keep the highest UID
 * copied for each host, user and label. The values live in one ini file in the program folder,
 * under a section named by ProgressKey. That section holds exactly two keys: Info, with
 * "host/label", and UID. init gives every test a fresh folder through ProgramFolderEnv, so the
 * file never exists when a test starts.
 */
#include "common/CommonLib.h"
#include "platform/IniFile.h"
#include "storage/Progress.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

namespace {
const QString Host = QStringLiteral("imap.example.jp");
const QString User = QStringLiteral("user@example.jp");
const QString Label = QString::fromUtf8("受信トレイ");
} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FHome;

private Q_SLOTS:
    void init()
    {
        FHome = std::make_unique<QTemporaryDir>();
        QVERIFY(FHome->isValid());
        qputenv(ProgramFolderEnv, QFile::encodeName(FHome->path()));
    }

    void firstRunStartsAtZero()
    {
        // Reading with no file yields 0 and does not create the file.
        QCOMPARE(ProgressFileName(), FHome->path() + QStringLiteral("/tidewell.lst"));
        QCOMPARE(ReadProgressUID(Host, User, Label), qint64(0));
        QVERIFY(!QFile::exists(ProgressFileName()));
    }

    void recordKeys()
    {
        // The key is the hexadecimal MD5 of host, user and label joined with "/".
        QCOMPARE(ProgressKey("h", "u", "INBOX"),
                 QString::fromLatin1(QCryptographicHash::hash("h/u/INBOX", QCryptographicHash::Md5).toHex()));
        const QString Key = ProgressKey(Host, User, Label);
        QVERIFY(Key != ProgressKey(Host, QStringLiteral("other@example.jp"), Label));
        QVERIFY(Key != ProgressKey(QStringLiteral("imap.other.jp"), User, Label));
        QVERIFY(ProgressKey(Host, User, QString::fromUtf8("受信abc")) !=
                ProgressKey(Host, User, QString::fromUtf8("送信abc")));
        // Joined unescaped: "a/b" + "c" meets "a" + "b/c".
        QCOMPARE(ProgressKey("a/b", "c", "L"), ProgressKey("a", "b/c", "L"));
    }

    void storedUidNeverGoesBack_data()
    {
        // Each row lists the UIDs written in order, the UID read back and the text stored in the
        // ini file.
        QTest::addColumn<QList<qint64>>("Writes");
        QTest::addColumn<qint64>("Expected");
        QTest::addColumn<QString>("Stored");
        QTest::newRow("one") << QList<qint64>{5} << qint64(5) << "5";
        QTest::newRow("rising") << QList<qint64>{3, 5} << qint64(5) << "5";
        // A lower UID written later does not replace the stored one.
        QTest::newRow("retried older failure") << QList<qint64>{5, 3} << qint64(5) << "5";
        QTest::newRow("same again") << QList<qint64>{7, 7} << qint64(7) << "7";
        QTest::newRow("zero") << QList<qint64>{0} << qint64(0) << "0";
        // The file holds the value wrapped to 32 bits, 3000000000 - 2^32 = -1294967296, while
        // reading still returns 3000000000.
        QTest::newRow("above 2^31") << QList<qint64>{3000000000} << qint64(3000000000) << "-1294967296";
        // After the wrapped value, 5 still counts as lower, so the comparison uses the unwrapped
        // number.
        QTest::newRow("above 2^31, then low")
            << QList<qint64>{3000000000, 5} << qint64(3000000000) << "-1294967296";
    }
    void storedUidNeverGoesBack()
    {
        QFETCH(QList<qint64>, Writes);
        QFETCH(qint64, Expected);
        QFETCH(QString, Stored);
        for (const qint64 Uid : Writes)
            WriteProgressUID(Host, User, Label, Uid);
        QCOMPARE(ReadProgressUID(Host, User, Label), Expected);
        const TIniFile Ini(ProgressFileName());
        const QString Key = ProgressKey(Host, User, Label);
        // Only Info and UID are stored in the section, in that order.
        QCOMPARE(Ini.ReadSection(Key), (QStringList{"Info", "UID"}));
        QCOMPARE(Ini.ReadString(Key, "Info", QString()), Host + QStringLiteral("/") + Label);
        QCOMPARE(Ini.ReadString(Key, "UID", QString()), Stored);
        // Another user has no section yet, so it reads as 0.
        QCOMPARE(ReadProgressUID(Host, QStringLiteral("other"), Label), qint64(0));
    }

    void refusedWriteRaises()
    {
        WriteProgressUID(Host, User, Label, 1);
        // Once the file is read-only, the write throws EIniWriteError and the stored UID stays 1.
        QVERIFY(::chmod(QFile::encodeName(ProgressFileName()).constData(), 0444) == 0);
        QVERIFY_THROWS_EXCEPTION(EIniWriteError, WriteProgressUID(Host, User, Label, 2));
        QCOMPARE(ReadProgressUID(Host, User, Label), qint64(1));
    }
};

QTEST_GUILESS_MAIN(TestProgress)
#include "tst_progress.moc"
