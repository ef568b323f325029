// The headless command as a user runs it: the real tidewell-cli binary, its
// arguments, standard input, output and exit status. The copy itself against
// real servers is in tst_transfer_e2e (the "cli" cases).

#include "storage/Settings.h"
#include "support/DovecotServer.h"
#include "support/TestCa.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Each test runs the built command in a child process with its own settings folder. It then reads
// the stored settings back in this process through the same functions the command uses.
class TCliTest : public QObject
{
    Q_OBJECT

private:
    // Result of one run; Status stays -1 when the command did not start, did not finish in time or
    // did not exit normally, so any comparison with a real status fails.
    struct TRun
    {
        int Status = -1;
        QString Out;
        QString Err;
    };

    QString Binary() const { return QStringLiteral(TW_BINARY_DIR "/app/tidewell-cli"); }

    // Input is written whole and the write channel closed, so a command reading a password from
    // standard input sees its end instead of waiting. TIDEWELL_HOME points at this test's folder
    // unless EnvHome names another. Output is read only after the process has ended.
    TRun Run(const QStringList &Args, const QByteArray &Input = QByteArray(),
             const QString &EnvHome = QString()) const
    {
        QProcess P;
        QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
        Env.insert(QStringLiteral("TIDEWELL_HOME"), EnvHome.isEmpty() ? FHome->path() : EnvHome);
        P.setProcessEnvironment(Env);
        P.start(Binary(), Args);
        // Ten seconds to start; a failed start returns the -1 result.
        if (!P.waitForStarted(10000))
            return TRun();
        P.write(Input);
        P.closeWriteChannel();
        // Sixty seconds to finish; on timeout the process is killed and waited for, so no child
        // outlives the test.
        if (!P.waitForFinished(60000)) {
            P.kill();
            P.waitForFinished();
            return TRun();
        }
        TRun R;
        R.Status = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
        R.Out = QString::fromUtf8(P.readAllStandardOutput());
        R.Err = QString::fromUtf8(P.readAllStandardError());
        return R;
    }

    // Empty when the file does not exist; SettingsFileName() follows TIDEWELL_HOME, which init
    // sets for this process.
    QByteArray IniBytes() const
    {
        QFile F(SettingsFileName());
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
    }

    // Replaced in init before each test, which removes the previous folder, so every test starts
    // without a settings file.
    std::unique_ptr<QTemporaryDir> FHome;

private Q_SLOTS:
    void initTestCase() { TTestCa::Instance().TrustForThisProcess(); }

    void init()
    {
        FHome = std::make_unique<QTemporaryDir>();
        QVERIFY(FHome->isValid());
        // This process reads the same settings file as the command.
        qputenv("TIDEWELL_HOME", QFile::encodeName(FHome->path()));
        // Without the binary every Run would return status -1, so this fails early with a clearer
        // reason.
        QVERIFY(QFile::exists(Binary()));
    }

    void account_storesProtectedValues()
    {
        // The password comes on standard input with a line end, which must not become part of it;
        // non-ASCII characters in it are kept.
        const TRun R =
            Run({QStringLiteral("account"), QStringLiteral("src"), QStringLiteral("--host"),
                 QStringLiteral("imap.example.jp"), QStringLiteral("--port"), QStringLiteral("1993"),
                 QStringLiteral("--user"), QStringLiteral("taro.yamada@example.jp")},
                "s3cret-パスワード\n");
        QCOMPARE(R.Status, 0);
        // Read in this process from the file the command has just written.
        const TImapAccountSettings Account = ReadImapAccount(QString::fromLatin1(kSecSrcImap4));
        QCOMPARE(Account.Host, QStringLiteral("imap.example.jp"));
        QCOMPARE(Account.Port, 1993);
        QCOMPARE(Account.User, QStringLiteral("taro.yamada@example.jp"));
        QCOMPARE(Account.Pass, QStringLiteral("s3cret-パスワード"));
        // Neither the name nor the password is stored or echoed in clear.
        const QByteArray Ini = IniBytes();
        // The user name and the password must not appear in the settings file as plain text.
        QVERIFY(!Ini.contains("taro.yamada"));
        QVERIFY(!Ini.contains("s3cret"));
        QVERIFY(!R.Out.contains(QStringLiteral("s3cret")));
        QVERIFY(!R.Err.contains(QStringLiteral("s3cret")));

        // The destination with the default port; a Windows line end is not
        // part of the password.
        const TRun D = Run({QStringLiteral("account"), QStringLiteral("dst"), QStringLiteral("--host"),
                            QStringLiteral("imap.example.com"), QStringLiteral("--user"),
                            QStringLiteral("hanako@example.com")},
                           "pw\r\n");
        QCOMPARE(D.Status, 0);
        const TImapAccountSettings Dst = ReadImapAccount(QString::fromLatin1(kSecDstImap4));
        // 993 is taken when --port is not given.
        QCOMPARE(Dst.Port, 993);
        QCOMPARE(Dst.Pass, QStringLiteral("pw"));
        // Storing both accounts makes the settings complete, even though no label pair exists yet.
        QVERIFY(SettingsComplete());
    }

    void usageErrors_data()
    {
        // Each row is a misuse that must be rejected before anything is written.
        QTest::addColumn<QStringList>("Args");
        QTest::newRow("no command") << QStringList();
        QTest::newRow("unknown command") << QStringList{QStringLiteral("copy")};
        // A password may only come on standard input; --pass is refused.
        QTest::newRow("password on the command line")
            << QStringList{QStringLiteral("account"), QStringLiteral("src"),    QStringLiteral("--host"),
                           QStringLiteral("h"),       QStringLiteral("--user"), QStringLiteral("u"),
                           QStringLiteral("--pass"),  QStringLiteral("secret")};
        QTest::newRow("account without side") << QStringList{QStringLiteral("account")};
        QTest::newRow("account without host") << QStringList{QStringLiteral("account"), QStringLiteral("dst"),
                                                             QStringLiteral("--user"), QStringLiteral("u")};
        // 70000 is above the largest TCP port, 65535.
        QTest::newRow("port out of range")
            << QStringList{QStringLiteral("account"), QStringLiteral("dst"),    QStringLiteral("--host"),
                           QStringLiteral("h"),       QStringLiteral("--user"), QStringLiteral("u"),
                           QStringLiteral("--port"),  QStringLiteral("70000")};
        QTest::newRow("pair with one label") << QStringList{QStringLiteral("pair"), QStringLiteral("INBOX")};
        QTest::newRow("unpair without label") << QStringList{QStringLiteral("unpair")};
        QTest::newRow("sync with unknown option")
            << QStringList{QStringLiteral("sync"), QStringLiteral("--fast")};
        QTest::newRow("home without folder") << QStringList{QStringLiteral("--home")};
    }

    void usageErrors()
    {
        QFETCH(QStringList, Args);
        // A password is piped in for every row, so the account rows fail on their arguments and
        // not on missing input. Each misuse must exit with 64 and explain itself on standard
        // error.
        const TRun R = Run(Args, "secret\n");
        QCOMPARE(R.Status, 64);
        QVERIFY(!R.Err.isEmpty());
        // Nothing was written.
        QVERIFY(!QFile::exists(SettingsFileName()));
    }

    void pairs_editedInFileOrder()
    {
        // Three pairs are added, one is changed, one removal misses and one succeeds; two pairs
        // are expected in the order they were first added, INBOX then Work.
        QCOMPARE(
            Run({QStringLiteral("pair"), QStringLiteral("INBOX"), QStringLiteral("Carrier/受信")}).Status, 0);
        QCOMPARE(
            Run({QStringLiteral("pair"), QStringLiteral("送信済み"), QStringLiteral("Carrier/送信")}).Status,
            0);
        QCOMPARE(Run({QStringLiteral("pair"), QStringLiteral("Work"), QStringLiteral("Work")}).Status, 0);
        // Pairing a paired label again changes its destination in place.
        QCOMPARE(Run({QStringLiteral("pair"), QStringLiteral("INBOX"), QStringLiteral("INBOX")}).Status, 0);
        // The source label is matched exactly: "inbox" is another label.
        QCOMPARE(Run({QStringLiteral("unpair"), QStringLiteral("inbox")}).Status, 1);
        QCOMPARE(Run({QStringLiteral("unpair"), QStringLiteral("送信済み")}).Status, 0);

        // Read straight from the file: INBOX kept its first place after its destination changed,
        // and the removed pair left no gap.
        const TKeyValueList Pairs = ReadLabelPairs();
        QCOMPARE(Pairs.size(), 2);
        QCOMPARE(Pairs[0].Key(), QStringLiteral("INBOX"));
        QCOMPARE(Pairs[0].Value(), QStringLiteral("INBOX"));
        QCOMPARE(Pairs[1].Key(), QStringLiteral("Work"));

        const TRun Listed = Run({QStringLiteral("pairs")});
        QCOMPARE(Listed.Status, 0);
        // One line per pair, source and destination separated by a tab, in file order.
        QCOMPARE(Listed.Out, QStringLiteral("INBOX\tINBOX\nWork\tWork\n"));
    }

    void homeOptionWinsOverEnvironment()
    {
        QTemporaryDir Other;
        const QString Home = Other.path() + QStringLiteral("/new folder");
        // --home comes before the command and names a folder that does not exist yet and has a
        // space in its name.
        const TRun R = Run({QStringLiteral("--home"), Home, QStringLiteral("pair"), QStringLiteral("A"),
                            QStringLiteral("B")});
        QCOMPARE(R.Status, 0);
        // The folder is made, and the settings go there, not to TIDEWELL_HOME.
        QVERIFY(QFile::exists(Home + QStringLiteral("/tidewell.ini")));
        QVERIFY(!QFile::exists(SettingsFileName()));
        // The --home=DIR form must read the same folder.
        const TRun Listed = Run({QStringLiteral("--home=") + Home, QStringLiteral("pairs")});
        QCOMPARE(Listed.Out, QStringLiteral("A\tB\n"));
    }

    void sync_incompleteSettings()
    {
        // A pair alone is not enough: without accounts, sync stops with status 2 and says the
        // settings are incomplete, with or without --dry-run.
        QCOMPARE(Run({QStringLiteral("pair"), QStringLiteral("INBOX"), QStringLiteral("INBOX")}).Status, 0);
        const TRun R = Run({QStringLiteral("sync")});
        QCOMPARE(R.Status, 2);
        QVERIFY(R.Err.contains(QStringLiteral("incomplete")));
        const TRun Dry = Run({QStringLiteral("sync"), QStringLiteral("--dry-run")});
        QCOMPARE(Dry.Status, 2);
    }

    // As a new user would: store both accounts, pair, look at the labels,
    // dry-run, copy, copy again; then a destination that refuses the login.
    void sync_copiesBetweenTwoAccounts()
    {
        // One local IMAP server holds both users; source and destination differ only by login.
        TDovecotServer Server;
        QString Error;
        QVERIFY2(Server.Start({{QStringLiteral("carrier"), QStringLiteral("pw1")},
                               {QStringLiteral("gmail"), QStringLiteral("pw2")}},
                              &Error),
                 qPrintable(Error));
        // The copies differ by a trailing character, so each is a separate message on the server.
        const QByteArray Inbox = "From: a@example.jp\r\nTo: b@example.com\r\nSubject: hello\r\n"
                                 "Date: Tue, 5 Mar 2024 09:30:00 +0900\r\n\r\nbody\r\n";
        QVERIFY(Server.AddMessage(QStringLiteral("carrier"), "INBOX", Inbox));
        QVERIFY(Server.AddMessage(QStringLiteral("carrier"), "INBOX", Inbox + "2"));
        QVERIFY(Server.AddMessage(QStringLiteral("carrier"), "Work", Inbox + "3"));
        // Work exists on the destination only as an empty mailbox, which is enough for it to
        // appear in the label list.
        QVERIFY(Server.CreateMailBox(QStringLiteral("gmail"), "Work"));
        const QString Port = QString::number(Server.Port());
        QCOMPARE(
            Run({QStringLiteral("account"), QStringLiteral("src"), QStringLiteral("--host"), Server.Host(),
                 QStringLiteral("--port"), Port, QStringLiteral("--user"), QStringLiteral("carrier")},
                "pw1\n")
                .Status,
            0);
        QCOMPARE(
            Run({QStringLiteral("account"), QStringLiteral("dst"), QStringLiteral("--host"), Server.Host(),
                 QStringLiteral("--port"), Port, QStringLiteral("--user"), QStringLiteral("gmail")},
                "pw2\n")
                .Status,
            0);

        // One line per mailbox, the side and the name separated by a tab.
        const TRun Labels = Run({QStringLiteral("labels")});
        QCOMPARE(Labels.Status, 0);
        QVERIFY(Labels.Out.contains(QStringLiteral("src\tINBOX\n")));
        QVERIFY(Labels.Out.contains(QStringLiteral("src\tWork\n")));
        QVERIFY(Labels.Out.contains(QStringLiteral("dst\tWork\n")));

        // No pairs yet: nothing to do, said so.
        QCOMPARE(Run({QStringLiteral("sync")}).Status, 2);
        QCOMPARE(Run({QStringLiteral("pair"), QStringLiteral("INBOX"), QStringLiteral("INBOX")}).Status, 0);
        QCOMPARE(Run({QStringLiteral("pair"), QStringLiteral("Work"), QStringLiteral("Work")}).Status, 0);

        // A dry run counts per pair and in total (2 + 1 = 3) and copies nothing, as the still
        // empty destination INBOX shows.
        const TRun Dry = Run({QStringLiteral("sync"), QStringLiteral("--dry-run")});
        QCOMPARE(Dry.Status, 0);
        QVERIFY(Dry.Out.contains(QStringLiteral("INBOX > INBOX: 2\n")));
        QVERIFY(Dry.Out.contains(QStringLiteral("Work > Work: 1\n")));
        QVERIFY(Dry.Out.contains(QStringLiteral("would copy: 3\n")));
        QVERIFY(Server.MessageFiles(QStringLiteral("gmail"), "INBOX").isEmpty());

        const TRun Sync = Run({QStringLiteral("sync")});
        QCOMPARE(Sync.Status, 0);
        // Every status line carries its time.
        const QRegularExpression Line(
            QStringLiteral("^\\d\\d:\\d\\d:\\d\\d メール転送完了 \\(UID:1/INBOX > INBOX\\)$"),
            QRegularExpression::MultilineOption);
        // Multiline mode lets ^ and $ match a single line of the output; the time has two digits
        // each for hours, minutes and seconds.
        QVERIFY2(Line.match(Sync.Out).hasMatch(), qPrintable(Sync.Out));
        // The summary is the last line of the output.
        QVERIFY(Sync.Out.endsWith(QStringLiteral("copied: 3, failed: 0, skipped: 0\n")));
        QCOMPARE(Server.MessageFiles(QStringLiteral("gmail"), "INBOX").size(), 2);
        QCOMPARE(Server.MessageFiles(QStringLiteral("gmail"), "Work").size(), 1);

        // A second run lists the mail again but copies nothing, and the destination still holds
        // two messages.
        const TRun Again = Run({QStringLiteral("sync")});
        QCOMPARE(Again.Status, 0);
        QVERIFY(Again.Out.contains(QStringLiteral("メール一覧を取得しました")));
        QVERIFY(Again.Out.endsWith(QStringLiteral("copied: 0, failed: 0, skipped: 0\n")));
        QCOMPARE(Server.MessageFiles(QStringLiteral("gmail"), "INBOX").size(), 2);

        // The destination refuses the login: listing fails, status 2.
        QCOMPARE(
            Run({QStringLiteral("account"), QStringLiteral("dst"), QStringLiteral("--host"), Server.Host(),
                 QStringLiteral("--port"), Port, QStringLiteral("--user"), QStringLiteral("gmail")},
                "wrong\n")
                .Status,
            0);
        // Storing the wrong password succeeds, since the account command does not log in; only
        // sync and labels fail, each with status 2.
        const TRun Refused = Run({QStringLiteral("sync")});
        QCOMPARE(Refused.Status, 2);
        QVERIFY(Refused.Out.contains(QStringLiteral("へ接続できませんでした.")));
        QCOMPARE(Run({QStringLiteral("labels")}).Status, 2);
    }

    void help()
    {
        // Help exits with 0 and names the dry-run option and the home option.
        const TRun R = Run({QStringLiteral("help")});
        QCOMPARE(R.Status, 0);
        QVERIFY(R.Out.contains(QStringLiteral("sync [--dry-run]")));
        QVERIFY(R.Out.contains(QStringLiteral("--home DIR")));
    }
};

QTEST_GUILESS_MAIN(TCliTest)
#include "tst_cli.moc"
