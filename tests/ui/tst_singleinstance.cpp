// Start-up as a user meets it: the real program, started twice. A second
// start of the same executable ends at once with 0; copies in two folders run
// side by side; "/debug" as the first argument reports memory still held at
// exit (the program ends on SIGTERM as if its window were closed).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Program = QStringLiteral(TW_BINARY_DIR "/app/tidewell");

} // namespace

class TSingleInstanceTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir FHome;
    // A copy of the program of its own, so that a program started from the
    // build folder meanwhile does not hold the guard the tests look at.
    QTemporaryDir FCopyFolder;
    QString FProgram;

    std::unique_ptr<QProcess> Start(const QString &Binary, const QStringList &Args = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TIDEWELL_HOME"), FHome.path());
        process->setProcessEnvironment(env);
        process->start(Binary, Args);
        return process;
    }

    // A second start of Binary; true when it ended by itself with 0, which
    // it does only while another process of Binary holds the guard.
    bool SecondStartEndsSilently(const QString &Binary)
    {
        std::unique_ptr<QProcess> second = Start(Binary);
        if (!second->waitForFinished(15000)) {
            second->kill();
            second->waitForFinished();
            return false;
        }
        return second->exitStatus() == QProcess::NormalExit && second->exitCode() == 0 &&
               second->readAllStandardOutput().isEmpty();
    }

    // True once the process holds a flock() lock (its guard), as the kernel
    // lists it in /proc/locks; looking does not touch the lock.
    static bool HoldsGuard(const QProcess &Process)
    {
        QFile locks(QStringLiteral("/proc/locks"));
        if (!locks.open(QIODevice::ReadOnly))
            return false;
        const QByteArray pid = QByteArray::number(Process.processId());
        for (const QByteArray &line : locks.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 4 && fields[1] == "FLOCK" && fields[4] == pid)
                return true;
        }
        return false;
    }

    static void Stop(QProcess &Process)
    {
        Process.terminate();
        if (!Process.waitForFinished(15000)) {
            Process.kill();
            Process.waitForFinished();
        }
    }

    static QString CopyProgram(const QString &Folder)
    {
        const QString target = Folder + QStringLiteral("/tidewell");
        if (!QFile::copy(Program, target))
            return QString();
        QFile::setPermissions(target, QFile::permissions(Program));
        return target;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(FHome.isValid());
        QVERIFY2(QFile::exists(Program), "build the tidewell target first");
        FProgram = CopyProgram(FCopyFolder.path());
        QVERIFY(!FProgram.isEmpty());
    }

    void secondStartOfSameExecutable()
    {
        std::unique_ptr<QProcess> first = Start(FProgram);
        QVERIFY(first->waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(HoldsGuard(*first), 10000);
        QVERIFY(SecondStartEndsSilently(FProgram));
        // The first one is undisturbed.
        QCOMPARE(first->state(), QProcess::Running);
        Stop(*first);
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
    }

    void copiesInTwoFoldersRunSideBySide()
    {
        QTemporaryDir folderA, folderB;
        const QString a = CopyProgram(folderA.path());
        const QString b = CopyProgram(folderB.path());
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        std::unique_ptr<QProcess> runA = Start(a);
        std::unique_ptr<QProcess> runB = Start(b);
        QVERIFY(runA->waitForStarted(10000));
        QVERIFY(runB->waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(HoldsGuard(*runA) && HoldsGuard(*runB), 10000);
        // Each copy holds its own guard, so each refuses only its own second start.
        QVERIFY(SecondStartEndsSilently(a));
        QVERIFY(SecondStartEndsSilently(b));
        QCOMPARE(runA->state(), QProcess::Running);
        QCOMPARE(runB->state(), QProcess::Running);
        Stop(*runA);
        Stop(*runB);
    }

    void leakReportSwitch_data()
    {
        QTest::addColumn<QStringList>("Args");
        QTest::addColumn<bool>("Report");
        QTest::newRow("first argument, capitals") << QStringList{QStringLiteral("/DEBUG")} << true;
        QTest::newRow("second argument")
            << QStringList{QStringLiteral("x"), QStringLiteral("/debug")} << false;
        QTest::newRow("dash") << QStringList{QStringLiteral("-debug")} << false;
        QTest::newRow("more characters") << QStringList{QStringLiteral("/debugx")} << false;
    }

    void leakReportSwitch()
    {
        QFETCH(QStringList, Args);
        QFETCH(bool, Report);
        std::unique_ptr<QProcess> run = Start(FProgram, Args);
        QVERIFY(run->waitForStarted(10000));
        // Once the guard is taken, the program also ends cleanly on SIGTERM.
        QTRY_VERIFY_WITH_TIMEOUT(HoldsGuard(*run), 10000);
        Stop(*run);
        QCOMPARE(run->exitStatus(), QProcess::NormalExit);
        QCOMPARE(run->exitCode(), 0);
        const QString err = QString::fromUtf8(run->readAllStandardError());
        QCOMPARE(err.contains(QStringLiteral("Tidewell: 終了時に解放されていないメモリ")), Report);
        // A start and a close leave none of the program's memory behind.
        if (Report)
            QVERIFY2(err.contains(QStringLiteral("Tidewell: 終了時に解放されていないメモリはありません")),
                     qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(TSingleInstanceTest)
#include "tst_singleinstance.moc"
