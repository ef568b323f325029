// File and folder helpers on real temporary trees: sizes by wildcard, file
// times, read-only files, deleting a tree and removing empty folders.

#include "common/CommonLib.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>

namespace {

// Makes a folder's entries impossible to delete: for an ordinary user by taking
// away the folder's write bit, for root (who ignores that) by the immutable flag
// on the file inside it.
class TLock
{
public:
    // Only stores the paths; nothing changes until Apply, and FApplied keeps the destructor from
    // undoing a lock that was never applied.
    explicit TLock(const QString &Folder, const QString &File) : FFolder(Folder), FFile(File) {}
    bool Apply()
    {
        // Without root the folder keeps only read and search bits, so its entries cannot be
        // unlinked; root bypasses that check, so the immutable flag is set on the file instead.
        if (::geteuid() != 0) {
            FApplied = QFile::setPermissions(FFolder, QFile::ReadOwner | QFile::ExeOwner);
            return FApplied;
        }
        FApplied = SetImmutable(FFile, true);
        return FApplied;
    }
    // Undoes only what Apply did, choosing by effective user the same way; for a non-root user it
    // restores owner read, write and search so the temporary folder can be removed.
    ~TLock()
    {
        if (!FApplied)
            return;
        if (::geteuid() != 0)
            QFile::setPermissions(FFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        else
            SetImmutable(FFile, false);
    }

private:
    // Reads the current flags first and changes only the immutable bit, so other flags stay.
    // Returns false when the file cannot be opened or either ioctl fails, such as without the
    // privilege to change the flag.
    static bool SetImmutable(const QString &Path, bool On)
    {
        // The descriptor is needed only for the two ioctl calls, so the file is opened read-only
        // and without blocking.
        const int Fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_NONBLOCK);
        if (Fd < 0)
            return false;
        int Flags = 0;
        bool Ok = ::ioctl(Fd, FS_IOC_GETFLAGS, &Flags) == 0;
        if (Ok) {
            Flags = On ? (Flags | FS_IMMUTABLE_FL) : (Flags & ~FS_IMMUTABLE_FL);
            Ok = ::ioctl(Fd, FS_IOC_SETFLAGS, &Flags) == 0;
        }
        ::close(Fd);
        return Ok;
    }

    QString FFolder;
    QString FFile;
    bool FApplied = false;
};

// Makes the parent folders first; false when the file cannot be opened or fewer bytes than
// Data.size() are written.
bool WriteFile(const QString &Path, const QByteArray &Data)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile F(Path);
    return F.open(QIODevice::WriteOnly) && F.write(Data) == Data.size();
}

} // namespace

class TestFileOps : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void fileSizeOf_data();
    void fileSizeOf();
    void setFileDateTime_data();
    void setFileDateTime();
    void isReadOnlyFile();

    void deleteFolderTree_data();
    void deleteFolderTree();
    void removeEmptyFolders_data();
    void removeEmptyFolders();
    void treeFunctionsRefuseEmptyName();

private:
    // Builds a tree below the fixture folder. Each entry is a relative path:
    //   "a/b/"             a folder
    //   "a/f.txt"          a file (its folders are made)
    //   "a/f.txt [ro]"     a read-only file
    //   "a/x/ [locked]"    a folder holding "f" that nothing can delete
    //   "a/l -> target"    a symbolic link; a target starting with "@" is below the fixture
    bool Build(const QStringList &Entries);
    // Every entry below the fixture folder, folders with a trailing "/", links
    // never followed.
    QStringList Snapshot() const;
    QString Path(const QString &Relative) const { return FDir->filePath(Relative); }

    std::unique_ptr<QTemporaryDir> FDir;
    std::vector<std::unique_ptr<TLock>> FLocks;
};

void TestFileOps::init()
{
    // A fresh temporary folder for every test function and row, so no row sees another's files.
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

void TestFileOps::cleanup()
{
    // Locks go first so permissions and the immutable flag are restored before the temporary
    // folder deletes its tree.
    FLocks.clear();
    FDir.reset();
}

bool TestFileOps::Build(const QStringList &Entries)
{
    // Entries are handled in order and the first failure returns false, leaving the tree partly
    // built.
    for (QString E : Entries) {
        if (E.contains(" -> ")) {
            const QString Link = E.section(" -> ", 0, 0);
            // A target starting with "@" becomes a path below the fixture; "@nowhere" thus gives a
            // link to nothing.
            QString Target = E.section(" -> ", 1);
            if (Target.startsWith('@'))
                Target = Path(Target.mid(1));
            QDir().mkpath(QFileInfo(Path(Link)).absolutePath());
            if (!QFile::link(Target, Path(Link)))
                return false;
        } else if (E.endsWith(" [locked]")) {
            // " [locked]" is 9 characters, so chop(9) leaves the folder path, such as "top/m/x/".
            E.chop(9);
            const QString Folder = Path(E);
            if (!WriteFile(Folder + "/f", "locked"))
                return false;
            FLocks.push_back(std::make_unique<TLock>(Folder, Folder + "/f"));
            if (!FLocks.back()->Apply())
                return false;
        } else if (E.endsWith(" [ro]")) {
            // " [ro]" is 5 characters. Owner read is set only after writing, since the file could
            // not be written afterwards.
            E.chop(5);
            if (!WriteFile(Path(E), "read only") || !QFile::setPermissions(Path(E), QFile::ReadOwner))
                return false;
        } else if (E.endsWith('/')) {
            if (!QDir().mkpath(Path(E)))
                return false;
        } else if (!WriteFile(Path(E), E.toUtf8())) {
            return false;
        }
    }
    return true;
}

QStringList TestFileOps::Snapshot() const
{
    QStringList Result;
    // Without FollowSymlinks the walk does not enter linked folders, so a link shows as one entry;
    // Hidden and System make dot files and links to nothing show too.
    QDirIterator It(FDir->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir Base(FDir->path());
    while (It.hasNext()) {
        const QString P = It.next();
        const QFileInfo Info = It.fileInfo();
        // A link to a folder is listed without "/", which tells links from real folders.
        const bool Folder = Info.isDir() && !Info.isSymLink();
        Result << Base.relativeFilePath(P) + (Folder ? "/" : "");
    }
    // Sorted so the comparison does not depend on directory order.
    Result.sort();
    return Result;
}

void TestFileOps::fileSizeOf_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<qint64>("expected");
    // Only d/b.txt matches "*.txt", hence 10. "*.*" matches a name without a dot, "[x]" is taken
    // literally, an empty file gives 0, and -1 means no file matched: a folder with a file-like
    // name, a missing file or folder, or a name differing only in letter case.
    QTest::newRow("exact name") << "d/a.eml" << qint64(3);
    QTest::newRow("star") << "d/*.txt" << qint64(10);
    QTest::newRow("question mark") << "d/no?xt" << qint64(5);
    QTest::newRow("star dot star matches a name without dot") << "only/*.*" << qint64(4);
    QTest::newRow("brackets are no wildcard") << "d/[x].eml" << qint64(7);
    QTest::newRow("empty file") << "d/empty.eml" << qint64(0);
    QTest::newRow("folders are not files") << "d/dir.*" << qint64(-1);
    QTest::newRow("missing file") << "d/missing.eml" << qint64(-1);
    QTest::newRow("missing folder") << "nofolder/*.*" << qint64(-1);
    QTest::newRow("letter case counts") << "d/A.EML" << qint64(-1);
}

void TestFileOps::fileSizeOf()
{
    QFETCH(QString, pattern);
    QFETCH(qint64, expected);
    QVERIFY(WriteFile(Path("d/a.eml"), "abc"));
    QVERIFY(WriteFile(Path("d/b.txt"), "0123456789"));
    QVERIFY(WriteFile(Path("d/noext"), "12345"));
    QVERIFY(WriteFile(Path("d/[x].eml"), "1234567"));
    QVERIFY(WriteFile(Path("d/empty.eml"), ""));
    // A folder with an .eml name, for the "folders are not files" row.
    QVERIFY(QDir().mkpath(Path("d/dir.eml")));
    QVERIFY(WriteFile(Path("only/noext"), "1234"));
    QCOMPARE(FileSizeOf(Path(pattern)), expected);
}

void TestFileOps::setFileDateTime_data()
{
    QTest::addColumn<QDateTime>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QDateTime>("stored");
    const auto L = [](int Y, int M, int D, int H, int N, int S, int Ms = 0) {
        return QDateTime(QDate(Y, M, D), QTime(H, N, S, Ms), Qt::LocalTime);
    };
    // Stored times are expected in two-second steps: 43 s becomes 42 s and 59.999 s becomes 58 s.
    // Times before the first moment or after the last, and invalid values, are refused.
    QTest::newRow("even seconds") << L(2024, 3, 7, 9, 5, 42) << true << L(2024, 3, 7, 9, 5, 42);
    QTest::newRow("odd seconds round down") << L(2024, 3, 7, 9, 5, 43) << true << L(2024, 3, 7, 9, 5, 42);
    QTest::newRow("milliseconds dropped") << L(2024, 3, 7, 9, 5, 59, 999) << true << L(2024, 3, 7, 9, 5, 58);
    QTest::newRow("first moment") << L(1980, 1, 1, 0, 0, 0) << true << L(1980, 1, 1, 0, 0, 0);
    QTest::newRow("last moment") << L(2107, 12, 31, 23, 59, 59) << true << L(2107, 12, 31, 23, 59, 58);
    // A UTC value is expected to land on the same moment, rounded down to two seconds, whatever
    // the local zone.
    QTest::newRow("universal time is converted")
        << QDateTime(QDate(2024, 3, 7), QTime(0, 0, 3), Qt::UTC) << true
        << QDateTime(QDate(2024, 3, 7), QTime(0, 0, 2), Qt::UTC);
    QTest::newRow("before 1980") << L(1979, 12, 31, 23, 59, 59) << false << QDateTime();
    QTest::newRow("after 2107") << L(2108, 1, 1, 0, 0, 0) << false << QDateTime();
    QTest::newRow("invalid") << QDateTime() << false << QDateTime();
}

void TestFileOps::setFileDateTime()
{
    QFETCH(QDateTime, value);
    QFETCH(bool, ok);
    QFETCH(QDateTime, stored);
    const QString File = Path("f.eml");
    QVERIFY(WriteFile(File, "x"));
    // Kept so a refused call can be shown to leave the file's time unchanged.
    const QDateTime Before = QFileInfo(File).lastModified();
    QCOMPARE(SetFileDateTime(File, value), ok);
    const QDateTime After = QFileInfo(File).lastModified();
    // Compared in whole seconds since the epoch, so milliseconds and the time spec of the two
    // values do not matter.
    if (ok)
        QCOMPARE(After.toSecsSinceEpoch(), stored.toSecsSinceEpoch());
    else
        QCOMPARE(After, Before);
}

void TestFileOps::isReadOnlyFile()
{
    QVERIFY(WriteFile(Path("rw"), "x"));
    QVERIFY(Build({"ro [ro]"}));
    QVERIFY(!IsReadOnlyFile(Path("rw")));
    QVERIFY(IsReadOnlyFile(Path("ro")));
    // A missing file is not reported as read-only, and its time cannot be set.
    QVERIFY(!IsReadOnlyFile(Path("missing")));
    QVERIFY(!SetFileDateTime(Path("missing"), QDateTime::currentDateTime()));
}

void TestFileOps::deleteFolderTree_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("keepTop");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("remaining");
    // Files outside the tree that links inside it point to; OutsideLeft is the snapshot when none
    // of them was touched.
    const QStringList Outside{"outside/keep.txt", "outside/inner/deep.txt"};
    const QStringList OutsideLeft{"outside/", "outside/inner/", "outside/inner/deep.txt", "outside/keep.txt"};

    // Read-only, hidden and nested entries all go; the links are removed while their targets
    // outside stay. With keepTop false top goes too, so only outside remains.
    QTest::newRow("whole tree, links not followed")
        << Outside + QStringList{"top/a.txt",
                                 "top/ro.txt [ro]",
                                 "top/.hidden",
                                 "top/empty/",
                                 "top/sub/deeper/c.txt",
                                 "top/dirlink -> @outside",
                                 "top/filelink -> @outside/keep.txt",
                                 "top/sub/dangling -> @nowhere"}
        << false << true << OutsideLeft;
    QTest::newRow("keep top") << Outside +
                                     QStringList{"top/a.txt", "top/sub/b.txt", "top/dirlink -> @outside"}
                              << true << true << OutsideLeft + QStringList{"top/"};
    // The walk is expected to stop at the locked folder top/m/x: a.txt and m/w.txt, visited before
    // it, are gone, while m/y.txt and z.txt remain, and the call returns false.
    QTest::newRow("stops at the first entry that stays")
        << QStringList{"top/a.txt", "top/m/w.txt", "top/m/x/ [locked]", "top/m/y.txt", "top/z.txt"} << false
        << false << QStringList{"top/", "top/m/", "top/m/x/", "top/m/x/f", "top/m/y.txt", "top/z.txt"};
    QTest::newRow("keep top, failing") << QStringList{"top/m/x/ [locked]", "top/z.txt"} << true << false
                                       << QStringList{"top/", "top/m/", "top/m/x/", "top/m/x/f", "top/z.txt"};
    // When top itself is a link, keepTop false removes the link and succeeds, while keepTop true
    // returns false and leaves it; the target is never touched.
    QTest::newRow("the folder is a link")
        << Outside + QStringList{"top -> @outside"} << false << true << OutsideLeft;
    QTest::newRow("the folder is a link, keep top")
        << Outside + QStringList{"top -> @outside"} << true << false << OutsideLeft + QStringList{"top"};
    // With no entries top does not exist, and the call fails.
    QTest::newRow("missing folder") << QStringList{} << false << false << QStringList{};
}

void TestFileOps::deleteFolderTree()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, keepTop);
    QFETCH(bool, result);
    QFETCH(QStringList, remaining);
    QVERIFY(Build(entries));
    // The name is passed with a trailing delimiter.
    QCOMPARE(DeleteFolderTree(Path("top") + "/", keepTop), result);
    QCOMPARE(Snapshot(), remaining);
}

void TestFileOps::removeEmptyFolders_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("keepTop");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("remaining");

    // Chains of empty folders are removed bottom up; keepTop decides only whether top itself
    // stays.
    QTest::newRow("empty chain") << QStringList{"top/a/b/c/", "top/d/"} << false << true << QStringList{};
    QTest::newRow("empty chain, keep top")
        << QStringList{"top/a/b/c/", "top/d/"} << true << true << QStringList{"top/"};
    // A folder holding a file stays, yet its sibling b is still removed; keepTop false returns
    // false here, while keepTop true on the same tree returns true.
    QTest::newRow("folder with a file stays, the walk goes on")
        << QStringList{"top/a/f.txt", "top/b/"} << false << false
        << QStringList{"top/", "top/a/", "top/a/f.txt"};
    QTest::newRow("same with keep top") << QStringList{"top/a/f.txt", "top/b/"} << true << true
                                        << QStringList{"top/", "top/a/", "top/a/f.txt"};
    // Here top/a/x stays for its file and top/b is expected to remain as well, so a subfolder that
    // stays is expected to end the walk before b.
    QTest::newRow("a folder whose subfolder stays stops its parent")
        << QStringList{"top/a/x/f.txt", "top/b/"} << false << false
        << QStringList{"top/", "top/a/", "top/a/x/", "top/a/x/f.txt", "top/b/"};
    // Files directly in top keep top, yet the call returns true with keepTop false.
    QTest::newRow("files at the top") << QStringList{"top/f.txt", "top/a/", "top/b/c/"} << false << true
                                      << QStringList{"top/", "top/f.txt"};
    // A link counts as an entry, so top/a stays; the link is not followed into outside, and b is
    // still removed.
    QTest::newRow("a link is an entry that keeps its folder")
        << QStringList{"outside/inner/", "top/a/l -> @outside", "top/b/"} << false << false
        << QStringList{"outside/", "outside/inner/", "top/", "top/a/", "top/a/l"};
    // A link given as the folder is left in place, along with its target, and the call returns
    // true.
    QTest::newRow("the folder is a link") << QStringList{"outside/inner/", "top -> @outside"} << false << true
                                          << QStringList{"outside/", "outside/inner/", "top"};
    QTest::newRow("missing folder") << QStringList{} << false << false << QStringList{};
}

void TestFileOps::removeEmptyFolders()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, keepTop);
    QFETCH(bool, result);
    QFETCH(QStringList, remaining);
    QVERIFY(Build(entries));
    // Unlike deleteFolderTree, the name has no trailing delimiter here.
    QCOMPARE(RemoveEmptyFolders(Path("top"), keepTop), result);
    QCOMPARE(Snapshot(), remaining);
}

void TestFileOps::treeFunctionsRefuseEmptyName()
{
    // An empty name must never become the current folder.
    QVERIFY(WriteFile(Path("keep.txt"), "x"));
    // The fixture becomes the current folder, so an empty name taken as "." would delete keep.txt.
    const QString Saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(FDir->path()));
    const bool Deleted = DeleteFolderTree(QString());
    const bool Removed = RemoveEmptyFolders(QString(), true);
    // Restored before any check on the results, since a failing QVERIFY returns at once and would
    // leave the current folder inside a tree that cleanup deletes.
    QVERIFY(QDir::setCurrent(Saved));
    QVERIFY(!Deleted);
    QVERIFY(!Removed);
    // keep.txt still being the only entry shows neither call touched the current folder.
    QCOMPARE(Snapshot(), QStringList{"keep.txt"});
}

QTEST_GUILESS_MAIN(TestFileOps)
#include "tst_fileops.moc"
