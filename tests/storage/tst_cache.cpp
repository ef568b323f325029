/*
 * Tests the cache folder layout and its protection. CacheRootFolder is normally Tidewell under
 * TMPDIR. It falls back to Tidewell-<euid>, and then to a fresh name starting with that, when a
 * name is taken by a link, a file or another user's folder. CacheFolder appends MD5-named host,
 * user and label levels and creates them with mode 0700 only when asked. CleanHostCache drops
 * empty folders and EraseHostCache drops a host's whole tree. init points TMPDIR at a new folder
 * before each test and cleanup restores it.
 */
#include "storage/Cache.h"
#include "storage/Protect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat reports the link itself rather than its target; the mask keeps the permission and special
// bits. If lstat fails, St stays zeroed and the result is 0.
mode_t ModeOf(const QString &Path)
{
    struct stat St
    {
    };
    ::lstat(QFile::encodeName(Path).constData(), &St);
    return St.st_mode & 07777;
}

// QVERIFY inside a void helper returns only from the helper, so a failed open marks the test
// failed without stopping the caller.
void Touch(const QString &Path)
{
    QFile F(Path);
    QVERIFY(F.open(QIODevice::WriteOnly));
}

} // namespace

class TestCache : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FDir;
    QString FTemp; // the temporary folder the program sees
    QByteArray FOldTmpDir;

    QString Shared() const { return FTemp + QStringLiteral("/Tidewell"); }
    // Uses the effective user id, so for uid 1000 this is FTemp + "/Tidewell-1000".
    QString PerUser() const { return FTemp + QStringLiteral("/Tidewell-%1").arg(::geteuid()); }

private Q_SLOTS:
    void initTestCase() { FOldTmpDir = qgetenv("TMPDIR"); }
    void init()
    {
        // Each test gets a fresh folder, so roots and fallbacks created by one test cannot affect
        // the next.
        FDir = std::make_unique<QTemporaryDir>();
        QVERIFY(FDir->isValid());
        FTemp = FDir->filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(FTemp));
        qputenv("TMPDIR", QFile::encodeName(FTemp));
    }
    void cleanup()
    {
        qputenv("TMPDIR", FOldTmpDir);
        FDir.reset();
    }

    void labelFolderPath()
    {
        QCOMPARE(CacheRootFolder(), Shared());
        const QString Label = QString::fromUtf8("受信トレイ");
        // false asks for the path only; the check below confirms that nothing was created.
        const QString Folder = CacheFolder("imap.example.jp", "user", Label, false);
        QCOMPARE(Folder, Shared() + QLatin1Char('/') + Md5Id("imap.example.jp", true) + QLatin1Char('/') +
                             Md5Id("user", true) + QLatin1Char('/') + Md5Id(Label, true));
        QVERIFY(!QFileInfo::exists(Shared()));
    }

    // Even under a permissive umask every cache folder is private.
    void foldersArePrivate()
    {
        // With umask 0, any folder not explicitly restricted would be group and world accessible;
        // the old mask is restored right after the call.
        const mode_t OldMask = ::umask(0);
        const QString Folder = CacheFolder("h", "u", "l", true);
        ::umask(OldMask);
        QVERIFY(QFileInfo(Folder).isDir());
        // Walks from the label folder up to the root, requiring 0700 at every level.
        for (QString Path = Folder; Path.startsWith(Shared()); Path = QFileInfo(Path).path())
            QCOMPARE(ModeOf(Path), mode_t(0700));
    }

    void ownRootIsTightened()
    {
        QVERIFY(QDir().mkdir(Shared()));
        QVERIFY(::chmod(QFile::encodeName(Shared()).constData(), 0755) == 0);
        // An existing root owned by this user is reused and its mode narrowed to 0700.
        CacheFolder("h", "u", "l", true);
        QCOMPARE(ModeOf(Shared()), mode_t(0700));
    }

    void foreignRootIsNotUsed_data()
    {
        QTest::addColumn<QString>("Kind");
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("regular file") << "file";
        QTest::newRow("another user's folder") << "owner";
    }
    void foreignRootIsNotUsed()
    {
        QFETCH(QString, Kind);
        const QString Elsewhere = FDir->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(Elsewhere));
        if (Kind == QLatin1String("link")) {
            QVERIFY(QFile::link(Elsewhere, Shared()));
        } else if (Kind == QLatin1String("file")) {
            Touch(Shared());
        } else {
            // Handing a folder to another uid needs chown rights, so this row runs only as root.
            if (::geteuid() != 0)
                QSKIP("only the superuser can give a folder to another user");
            QVERIFY(QDir().mkdir(Shared()));
            QVERIFY(::chown(QFile::encodeName(Shared()).constData(), 54321, 54321) == 0);
        }
        QCOMPARE(CacheRootFolder(), PerUser());
        const QString Folder = CacheFolder("h", "u", "l", true);
        QVERIFY(Folder.startsWith(PerUser() + QLatin1Char('/')));
        QVERIFY(QFileInfo(Folder).isDir());
        QCOMPARE(ModeOf(PerUser()), mode_t(0700));
        // Nothing may be created through the link or inside the foreign folder.
        QVERIFY(QDir(Elsewhere).isEmpty());
        if (Kind == QLatin1String("owner"))
            QVERIFY(QDir(Shared()).isEmpty());
    }

    void bothNamesTakenGivesAFreshFolder()
    {
        const QString Elsewhere = FDir->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(Elsewhere));
        QVERIFY(QFile::link(Elsewhere, Shared()));
        QVERIFY(QFile::link(Elsewhere, PerUser()));
        const QString Root = CacheRootFolder();
        // With both names taken, the root is a new folder whose name starts with the per-user name
        // plus a dash.
        QVERIFY(Root.startsWith(PerUser() + QLatin1Char('-')));
        // A second call must return the same root rather than picking another fresh name.
        QCOMPARE(CacheRootFolder(), Root);
        QVERIFY(!QFileInfo(Root).isSymLink());
        QCOMPARE(ModeOf(Root), mode_t(0700));
        QVERIFY(CacheFolder("h", "u", "l", true).startsWith(Root + QLatin1Char('/')));
        QVERIFY(QDir(Elsewhere).isEmpty());
    }

    void eraseAndClean()
    {
        const QString Kept = CacheFolder("A", "u", "with-file", true);
        const QString Empty = CacheFolder("A", "u", "empty", true);
        const QString OtherHost = CacheFolder("B", "u", "empty", true);
        const QString Blank = CacheFolder("  ", "u", "empty", true);
        Touch(Kept + QStringLiteral("/42"));

        // Cleaning removes only empty folders: the empty label goes, the label with a file stays,
        // and host B is untouched.
        CleanHostCache("A");
        QVERIFY(!QFileInfo::exists(Empty));
        QVERIFY(QFileInfo::exists(Kept + QStringLiteral("/42")));
        QVERIFY(QFileInfo::exists(OtherHost));

        CleanHostCache("B");
        // Two path() steps up from the label folder give the host folder, which is gone once
        // nothing under it holds a file.
        QVERIFY(!QFileInfo::exists(QFileInfo(QFileInfo(OtherHost).path()).path()));

        EraseHostCache("  ");
        CleanHostCache("  ");
        // A host of only blanks is ignored by both calls, so its folder remains.
        QVERIFY(QFileInfo::exists(Blank));

        EraseHostCache("A");
        // Erasing removes the host tree even though it holds a file, while the shared root stays.
        QVERIFY(!QFileInfo::exists(QFileInfo(QFileInfo(Kept).path()).path()));
        QVERIFY(QFileInfo::exists(Shared()));
    }
};

QTEST_GUILESS_MAIN(TestCache)
#include "tst_cache.moc"
