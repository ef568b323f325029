// The single-instance guard across real processes. The test program starts
// copies of itself: with TW_INSTANCE_LOCK_CHILD set, a copy takes the guard of
// its own executable, writes "ALREADY=<0|1>" and either ends at once ("probe")
// or keeps running until its standard input closes ("hold").

#include "platform/InstanceLock.h"

#include "common/CommonLib.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace {

// Read in initTestCase, so a child copy never reaches the tests.
constexpr const char *ChildEnv = "TW_INSTANCE_LOCK_CHILD";

// The leading newline makes the marker start a line, so Answer can find "\nALREADY=" after any
// other output. The flush matters because a holding child may not end for a long time. std::exit
// does not destroy Guard, so the lock is released only when the process ends.
void RunAsChild(const QByteArray &Mode)
{
    const TMutexCheck Guard;
    std::printf("\nALREADY=%d\n", Guard.AlreadyExists() ? 1 : 0);
    std::fflush(stdout);
    if (Mode == "hold") {
        QFile In;
        // Blocks until the parent closes the write channel or the child is killed.
        if (In.open(stdin, QIODevice::ReadOnly))
            In.readAll(); // until the test closes our input
    }
    std::exit(0);
}

// A started copy of the test program in child mode.
class TChild
{
public:
    TChild(const QString &Program, const char *Mode)
    {
        // The child inherits the current environment, including the XDG_RUNTIME_DIR that init set,
        // so parent and child use the same lock folder.
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert(ChildEnv, Mode);
        FProcess.setProcessEnvironment(Env);
        // Keeps standard error out of FOutput, which holds only standard output.
        FProcess.setProcessChannelMode(QProcess::SeparateChannels);
        FProcess.start(Program, {});
    }
    ~TChild()
    {
        // Closing input ends a holding child. One that has not ended within five seconds is
        // killed.
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.closeWriteChannel();
            if (!FProcess.waitForFinished(5000))
                FProcess.kill();
            FProcess.waitForFinished(5000);
        }
    }
    // The child's answer: 0 or 1, -1 when it gave none in time.
    int Answer()
    {
        // The whole loop shares one 10-second budget.
        const QDeadlineTimer Deadline(10000);
        while (!Deadline.hasExpired()) {
            const qsizetype Pos = FOutput.indexOf("\nALREADY=");
            // Worked case: for output "\nALREADY=1\n" Pos is 0, and the digit sits at index 9,
            // just past the nine marker characters. The size check waits until that digit has
            // arrived.
            if (Pos >= 0 && FOutput.size() > Pos + 9)
                return FOutput.at(Pos + 9) == '1' ? 1 : 0;
            // Gives up early only when the child has ended and nothing is left to read. Otherwise
            // it appends what arrived and looks again.
            if (!FProcess.waitForReadyRead(int(Deadline.remainingTime())) &&
                FProcess.state() == QProcess::NotRunning && FProcess.bytesAvailable() == 0)
                break;
            FOutput += FProcess.readAllStandardOutput();
        }
        return -1;
    }
    // Closes the child's input and returns its exit code (-1 if it did not end).
    int Finish()
    {
        FProcess.closeWriteChannel();
        // A child that has not ended within 10 seconds or has crashed gives -1.
        if (!FProcess.waitForFinished(10000) || FProcess.exitStatus() != QProcess::NormalExit)
            return -1;
        return FProcess.exitCode();
    }

private:
    QProcess FProcess;
    QByteArray FOutput;
};

} // namespace

class TestInstanceLock : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void secondStartOfSameExecutable();
    void copiesInDifferentFoldersRunSideBySide();
    void nameStaysTakenAfterDestruction();
    void sameProcessIsNotAnotherProcess();
    void lockFileName_data();
    void lockFileName();
    void plantedLinkIsNotFollowed();
    void uncreatableLockRunsUnguarded();
    void foreignLockFileIsNotUsed();
    void runtimeFolderFallsBackToTemp();

private:
    QString Self() const { return QCoreApplication::applicationFilePath(); }

    // Replaced in init, so each test gets a new lock folder.
    std::unique_ptr<QTemporaryDir> FRuntime;
};

void TestInstanceLock::initTestCase()
{
    // A copy started as a child does its job and exits here, before any test slot runs.
    const QByteArray Mode = qgetenv(ChildEnv);
    if (!Mode.isEmpty())
        RunAsChild(Mode);
}

void TestInstanceLock::init()
{
    // A fresh lock folder per test: this process keeps every lock it takes.
    FRuntime = std::make_unique<QTemporaryDir>();
    QVERIFY(FRuntime->isValid());
    // Children inherit this setting through TChild, so they use the same folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRuntime->path()));
}

void TestInstanceLock::cleanup()
{
    qunsetenv("XDG_RUNTIME_DIR");
    FRuntime.reset();
}

void TestInstanceLock::secondStartOfSameExecutable()
{
    // 0 means the first child found the name free and now holds it.
    TChild First(Self(), "hold");
    QCOMPARE(First.Answer(), 0);

    TChild Second(Self(), "probe");
    QCOMPARE(Second.Answer(), 1);
    QCOMPARE(Second.Finish(), 0);

    // This process runs the same executable as well.
    const TMutexCheck Here;
    // The lock held by First is seen here too, and this object does not hold it.
    QVERIFY(Here.AlreadyExists());
    QVERIFY(!Here.Held());
    // Worked case: an executable at "/opt/x/a" gives "_opt_x_a" inside the runtime folder.
    QCOMPARE(Here.LockFilePath(), FRuntime->path() + "/" + QString(Self()).replace('/', '_'));

    // The first one is undisturbed until it ends; then the name is free.
    QCOMPARE(First.Finish(), 0);
    // Here still exists but never held the lock, so after First ends the name is free for Third.
    TChild Third(Self(), "probe");
    QCOMPARE(Third.Answer(), 0);
    QCOMPARE(Third.Finish(), 0);
}

void TestInstanceLock::copiesInDifferentFoldersRunSideBySide()
{
    QTemporaryDir Other;
    QVERIFY(Other.isValid());
    const QString Copy = Other.filePath("tidewell copy");
    // A hard link is tried first. If it fails, a copy is made and given owner read, write and
    // execute.
    if (::link(QFile::encodeName(Self()).constData(), QFile::encodeName(Copy).constData()) != 0) {
        QVERIFY(QFile::copy(Self(), Copy));
        QVERIFY(QFile::setPermissions(Copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Both hold at once and both answer 0, because the lock names follow the executable's path.
    TChild Original(Self(), "hold");
    TChild Copied(Copy, "hold");
    QCOMPARE(Original.Answer(), 0);
    QCOMPARE(Copied.Answer(), 0);

    TChild SecondCopy(Copy, "probe");
    QCOMPARE(SecondCopy.Answer(), 1);
    QCOMPARE(SecondCopy.Finish(), 0);

    QVERIFY(QFile::exists(FRuntime->filePath(QString(Self()).replace('/', '_'))));
    QVERIFY(QFile::exists(FRuntime->filePath(QString(Copy).replace('/', '_'))));
    QCOMPARE(Original.Finish(), 0);
    QCOMPARE(Copied.Finish(), 0);
}

void TestInstanceLock::nameStaysTakenAfterDestruction()
{
    {
        // The guard ends inside this block, yet the child below still finds the name taken.
        const TMutexCheck Guard;
        QVERIFY(!Guard.AlreadyExists());
        QVERIFY(Guard.Held());
    }
    TChild Later(Self(), "probe");
    QCOMPARE(Later.Answer(), 1);
    QCOMPARE(Later.Finish(), 0);
}

void TestInstanceLock::sameProcessIsNotAnotherProcess()
{
    // Two guards in one process do not see each other as another instance. Only the first of them
    // is checked to hold the lock.
    const TMutexCheck First(QStringLiteral("/opt/x/tidewell"));
    const TMutexCheck Second(QStringLiteral("/opt/x/tidewell"));
    QVERIFY(!First.AlreadyExists());
    QVERIFY(!Second.AlreadyExists());
    QVERIFY(First.Held());
    QCOMPARE(First.LockFilePath(), FRuntime->filePath("_opt_x_tidewell"));
}

void TestInstanceLock::lockFileName_data()
{
    // Slashes become underscores. ".." and a name longer than 300 characters after the slash give
    // the MD5 hex of the name's UTF-8 bytes.
    const auto Md5Hex = [](const QString &S) {
        return QString::fromLatin1(QCryptographicHash::hash(S.toUtf8(), QCryptographicHash::Md5).toHex());
    };
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("path") << "/home/u/My Apps/tide.well/Tidewell"
                          << "_home_u_My Apps_tide.well_Tidewell";
    QTest::newRow("no slash") << "Tidewell"
                              << "Tidewell";
    QTest::newRow("dot dot") << ".." << Md5Hex("..");
    const QString Long = "/" + QString(300, 'a');
    QTest::newRow("too long") << Long << Md5Hex(Long);
}

void TestInstanceLock::lockFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(TMutexCheck::LockFileName(name), expected);
}

void TestInstanceLock::plantedLinkIsNotFollowed()
{
    QTemporaryDir Elsewhere;
    QVERIFY(Elsewhere.isValid());
    const QString Target = Elsewhere.filePath("victim");
    // A symlink to a path that does not exist sits where the lock file goes. The guard must
    // neither create the target nor claim the lock.
    QVERIFY(QFile::link(Target, FRuntime->filePath("_srv_tidewell")));
    const TMutexCheck Guard(QStringLiteral("/srv/tidewell"));
    QVERIFY(!Guard.AlreadyExists());
    QVERIFY(!Guard.Held());
    QVERIFY(!QFile::exists(Target));
}

void TestInstanceLock::uncreatableLockRunsUnguarded()
{
    // A folder where the lock file should be: the lock cannot be created.
    QVERIFY(QDir(FRuntime->path()).mkdir("_srv_unguarded"));
    const TMutexCheck Guard(QStringLiteral("/srv/unguarded"));
    // The path is still reported, while the guard neither holds the lock nor reports another
    // instance.
    QCOMPARE(Guard.LockFilePath(), FRuntime->filePath("_srv_unguarded"));
    QVERIFY(!Guard.AlreadyExists());
    QVERIFY(!Guard.Held());
}

void TestInstanceLock::foreignLockFileIsNotUsed()
{
    // Changing a file's owner needs root. A lock file owned by another user neither blocks this
    // guard nor gets used by it.
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    const QString Planted = FRuntime->filePath("_srv_foreign");
    QFile F(Planted);
    QVERIFY(F.open(QIODevice::WriteOnly));
    F.close();
    QVERIFY(::chown(QFile::encodeName(Planted).constData(), 65534, 65534) == 0);
    const TMutexCheck Guard(QStringLiteral("/srv/foreign"));
    QVERIFY(!Guard.AlreadyExists());
    QVERIFY(!Guard.Held());
}

void TestInstanceLock::runtimeFolderFallsBackToTemp()
{
    // An unset, relative or missing folder each falls back to TempFolder(). An existing absolute
    // folder is used with a trailing slash.
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(TMutexCheck::LockFolder(), TempFolder());
    qputenv("XDG_RUNTIME_DIR", "relative/dir");
    QCOMPARE(TMutexCheck::LockFolder(), TempFolder());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRuntime->filePath("missing")));
    QCOMPARE(TMutexCheck::LockFolder(), TempFolder());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRuntime->path()));
    QCOMPARE(TMutexCheck::LockFolder(), FRuntime->path() + "/");
}

QTEST_GUILESS_MAIN(TestInstanceLock)
#include "tst_instancelock.moc"
