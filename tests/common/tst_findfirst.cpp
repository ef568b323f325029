// TFindFirst: which entries a search reports and what it says about them.

#include "common/FindFirst.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Each test searches one folder tree built once in initTestCase; the searches only read it, except
// entryDetails, which changes one file's permission and another's modification time.
class TestFindFirst : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void reported_data();
    void reported();
    void entryDetails();

private:
    // Lives as long as the test object, so the tree is shared by every test function and removed
    // only at the end.
    QTemporaryDir FDir;
};

void TestFindFirst::initTestCase()
{
    QVERIFY(FDir.isValid());
    const QDir D(FDir.path());
    QVERIFY(D.mkpath("top/sub"));
    QVERIFY(D.mkpath("top/.hiddendir"));
    // Every file gets five bytes, which entryDetails later expects as its Size.
    for (const char *Name : {"top/b.txt", "top/.hidden", "top/noext", "top/a b.eml"}) {
        QFile F(D.filePath(Name));
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write("12345");
    }
    // A link to a folder and a link to a path that does not exist; the expected lists report both
    // as files, not as folders.
    QVERIFY(QFile::link(D.filePath("top/sub"), D.filePath("top/dirlink")));
    QVERIFY(QFile::link(D.filePath("nowhere"), D.filePath("top/dangling")));
}

void TestFindFirst::reported_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("files");
    QTest::addColumn<bool>("dirs");
    QTest::addColumn<QStringList>("expected"); // folders marked with a trailing "/"
    // Sorted by name, as the search is expected to report them; "*.*" also matches names without
    // any dot, as "noext" and "dangling" show.
    const QStringList AllFiles{".hidden", "a b.eml", "b.txt", "dangling", "dirlink", "noext"};
    const QStringList AllDirs{".hiddendir/", "sub/"};
    QStringList Both = AllFiles + AllDirs;
    Both.sort();
    QTest::newRow("files") << "top/*.*" << true << false << AllFiles;
    QTest::newRow("folders, no dot entries") << "top/*.*" << false << true << AllDirs;
    QTest::newRow("both") << "top/*" << true << true << Both;
    QTest::newRow("neither") << "top/*" << false << false << QStringList{};
    QTest::newRow("a dot elsewhere must be there") << "top/*.*t" << true << true << QStringList{"b.txt"};
    QTest::newRow("question mark") << "top/?.txt" << true << false << QStringList{"b.txt"};
    QTest::newRow("plain name of a folder") << "top/sub" << false << true << QStringList{"sub/"};
    QTest::newRow("plain name of a dangling link")
        << "top/dangling" << true << false << QStringList{"dangling"};
    QTest::newRow("dot is never reported") << "top/." << true << true << QStringList{};
    QTest::newRow("missing folder") << "nothere/*.*" << true << true << QStringList{};
    // A pattern ending in a separator names no entry, so nothing is reported.
    QTest::newRow("folder without pattern") << "top/" << true << true << QStringList{};
}

void TestFindFirst::reported()
{
    QFETCH(QString, pattern);
    QFETCH(bool, files);
    QFETCH(bool, dirs);
    QFETCH(QStringList, expected);
    // The last two arguments choose whether files and folders are reported.
    TFindFirst Find(FDir.filePath(pattern), files, dirs);
    QStringList Seen;
    while (Find.FileFind())
        Seen << Find.SearchRec().Name + (Find.SearchIsDir() ? "/" : "");
    QCOMPARE(Seen, expected);
    QVERIFY(!Find.FileFind()); // stays at its end
}

void TestFindFirst::entryDetails()
{
    const QString Top = FDir.filePath("top");
    // Owner read only, so noext should come back with faReadOnly set.
    QVERIFY(QFile::setPermissions(Top + "/noext", QFile::ReadOwner));
    const QDateTime Stamp(QDate(2021, 6, 1), QTime(8, 30, 0), Qt::LocalTime);
    {
        // Closed at the end of this block, before the search reads the modification time back.
        QFile F(Top + "/b.txt");
        QVERIFY(F.open(QIODevice::ReadWrite));
        QVERIFY(F.setFileTime(Stamp, QFileDevice::FileModificationTime));
    }

    TFindFirst Find(Top + "/*.*", true, true);
    QHash<QString, TSearchRec> Found;
    QHash<QString, QString> Paths;
    while (Find.FileFind()) {
        Found.insert(Find.SearchRec().Name, Find.SearchRec());
        Paths.insert(Find.SearchRec().Name, Find.SearchPath());
    }
    QCOMPARE(Found.value("b.txt").Size, qint64(5));
    QCOMPARE(Found.value("b.txt").Time, Stamp);
    // A plain file with default permissions carries none of these four flags.
    QCOMPARE(Found.value("b.txt").Attr & (faReadOnly | faHidden | faDirectory | faSymLink), 0);
    QCOMPARE(Paths.value("b.txt"), Top + "/b.txt");
    QVERIFY(Found.value("noext").Attr & faReadOnly);
    QVERIFY(Found.value(".hidden").Attr & faHidden);
    QCOMPARE(Found.value("sub").Attr & (faDirectory | faSymLink), faDirectory);
    // A link is reported with faSymLink and without faDirectory even when it points at a folder.
    QCOMPARE(Found.value("dirlink").Attr & (faDirectory | faSymLink), faSymLink);
    QCOMPARE(Found.value("dangling").Attr & (faDirectory | faSymLink), faSymLink);
    // Gives the owner write permission back; it runs only when every check above passed, since a
    // failing check returns from the function.
    QVERIFY(QFile::setPermissions(Top + "/noext", QFile::ReadOwner | QFile::WriteOwner));
}

QTEST_GUILESS_MAIN(TestFindFirst)
#include "tst_findfirst.moc"
