/*
 * Exercises TFailedList, the per-account list of UIDs kept in the program folder as "Failed_" plus
 * the ProgressKey of host, user and label plus ".lst". init points ProgramFolderEnv at a new
 * temporary folder before each test, so lists never carry over from one test to the next. The
 * tests fix the file format: UIDs sorted as text, one per CR LF line. They also check that AddUID
 * and EraseUID report and write only real changes, that an empty list leaves no file, and that
 * Delete changes only memory until Save.
 */
#include "common/CommonLib.h"
#include "storage/FailedList.h"
#include "storage/Progress.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
const QString Host = QStringLiteral("imap.example.jp");
const QString User = QStringLiteral("user@example.jp");
const QString Label = QStringLiteral("INBOX");

// Returns an empty array when the file cannot be opened, so a missing file compares equal to "".
QByteArray ReadBytes(const QString &Path)
{
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}
} // namespace

class TestFailedList : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FHome;

    // The path the list is expected to use; it must match TFailedList::FileName for the current
    // ProgramFolderEnv.
    QString ListFile() const
    {
        return FHome->path() + QStringLiteral("/Failed_") + ProgressKey(Host, User, Label) +
               QStringLiteral(".lst");
    }

    void WriteList(const QByteArray &Bytes)
    {
        QFile F(ListFile());
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write(Bytes);
    }

private Q_SLOTS:
    // Qt Test runs init before every test function, so each one starts with its own empty folder.
    void init()
    {
        FHome = std::make_unique<QTemporaryDir>();
        QVERIFY(FHome->isValid());
        qputenv(ProgramFolderEnv, QFile::encodeName(FHome->path()));
    }

    void textOrderAndLines()
    {
        TFailedList List(Host, User, Label);
        QCOMPARE(List.FileName(), ListFile());
        QVERIFY(List.List().isEmpty());
        for (const qint64 Uid : {qint64(9), qint64(10), qint64(100), qint64(2), qint64(3000000000)})
            QVERIFY(List.AddUID(Uid));
        // Sorted as strings, not numbers: "10" < "100" < "2" because '1' sorts before '2'.
        // "3000000000" is kept although it exceeds 2^31.
        QCOMPARE(List.List(), (QStringList{"10", "100", "2", "3000000000", "9"}));
        QCOMPARE(ReadBytes(ListFile()), QByteArray("10\r\n100\r\n2\r\n3000000000\r\n9\r\n"));
        QVERIFY(List.ExistsUID(100));
        QVERIFY(!List.ExistsUID(1));

        // A second object reads the same file, which shows the list was written and not just held
        // in memory.
        const TFailedList Again(Host, User, Label);
        QCOMPARE(Again.List(), List.List());
    }

    void loadSortsAndDropsDuplicates()
    {
        // The blank line is skipped, the second "9" (with CR) is a duplicate and the last line has
        // no line break, yet the loaded list is sorted and unique.
        WriteList("9\n10\n\n9\r\n2");
        TFailedList List(Host, User, Label);
        QCOMPARE(List.List(), (QStringList{"10", "2", "9"}));
    }

    void addAndEraseResults()
    {
        WriteList("5\n"); // not our CR LF form: shows whether the file was rewritten
        TFailedList List(Host, User, Label);
        // Adding a UID already present returns false and leaves the file as it was.
        QVERIFY(!List.AddUID(5));
        QCOMPARE(ReadBytes(ListFile()), QByteArray("5\n"));
        QVERIFY(!List.EraseUID(6));
        QCOMPARE(ReadBytes(ListFile()), QByteArray("5\n"));
        QVERIFY(List.AddUID(6));
        // Only real changes rewrite the file, and the rewrite uses the CR LF form.
        QVERIFY(List.EraseUID(5));
        QCOMPARE(ReadBytes(ListFile()), QByteArray("6\r\n"));
    }

    // A failed upload followed by a successful one of the same UID leaves no file.
    void emptyListHasNoFile()
    {
        TFailedList List(Host, User, Label);
        QVERIFY(List.AddUID(42));
        QVERIFY(QFile::exists(ListFile()));
        QVERIFY(List.EraseUID(42));
        QVERIFY(!QFile::exists(ListFile()));
        // Save on an empty list must not recreate the file.
        List.Save();
        QVERIFY(!QFile::exists(ListFile()));
    }

    void prunedListIsSaved()
    {
        WriteList("1\r\n2\r\n3\r\n");
        TFailedList List(Host, User, Label);
        // Walks backwards so that deleting an entry does not shift the indices still to visit.
        for (int I = List.Count() - 1; I >= 0; --I) {
            if (List.List()[I] != QLatin1String("2"))
                List.Delete(I);
        }
        List.Save();
        QCOMPARE(ReadBytes(ListFile()), QByteArray("2\r\n"));
    }

    void listsAreSeparate()
    {
        QVERIFY(TFailedList(Host, User, Label).AddUID(1));
        QVERIFY(TFailedList(Host, QStringLiteral("other"), Label).AddUID(2));
        QVERIFY(TFailedList(QStringLiteral("imap.other.jp"), User, Label).AddUID(3));
        QCOMPARE(TFailedList(Host, User, Label).List(), QStringList{"1"});
        // Each of the three accounts has its own file.
        QCOMPARE(QDir(FHome->path()).entryList({"Failed_*.lst"}, QDir::Files).size(), 3);
    }

    void unreadableFileRaises()
    {
        // Opening the list fails when its path is a folder, and the constructor reports this by
        // throwing.
        QVERIFY(QDir().mkpath(ListFile())); // a folder where the file should be
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, TFailedList(Host, User, Label));
    }
};

QTEST_GUILESS_MAIN(TestFailedList)
#include "tst_failedlist.moc"
