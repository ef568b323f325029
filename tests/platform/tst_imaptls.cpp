/*
 * Tests the IMAP client's TLS layer against a scripted server on the loopback interface. Each test
 * first queues the server's script of lines to send and lines to expect, starts the server, drives
 * a TImapClient configured through SetUp, then waits for the server to end and checks its errors
 * or received lines. initTestCase makes the test certificate authority trusted for the whole
 * process, and unverifiedCertificate withdraws that trust for one row through ExtraCaFileEnv. The
 * data rows cover verification by address and by name, rejected certificates, servers that fall
 * silent under short time limits, a server closing an idle session, and one session used from
 * several threads.
 */
#include "platform/ImapClient.h"
#include "platform/TlsTrust.h"
#include "support/ScriptedImapServer.h"
#include "support/TestCa.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

Q_DECLARE_METATYPE(TScriptedImapServer::TMode)

namespace {

// Queues the greeting and the login exchange. The tag A1 means LOGIN must be the client's first
// tagged command, and its quoted credentials must match the ones SetUp gives the client.
void AddLogin(TScriptedImapServer &Server)
{
    Server.SendLine("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready");
    Server.ExpectLine("A1 LOGIN \"user\" \"secret\"");
    Server.SendLine("A1 OK [CAPABILITY IMAP4rev1 LITERAL+] Logged in");
}

void SetUp(TImapClient &Client, const TScriptedImapServer &Server, const QString &Host = QString())
{
    Client.SetHost(Host.isEmpty() ? Server.Host() : Host);
    Client.SetPort(Server.Port());
    Client.SetUsername(QStringLiteral("user"));
    Client.SetPassword(QStringLiteral("secret"));
}

// Runs Step on a thread of its own and waits for it.
bool RunOnThread(const std::function<void()> &Step)
{
    // The Step lambdas capture the callers' locals by reference, so the caller must wait here
    // before those locals go out of scope. A thread that has not finished within 30 seconds makes
    // this return false, and the callers' QVERIFY then fails.
    std::unique_ptr<QThread> thread(QThread::create(Step));
    thread->start();
    return thread->wait(QDeadlineTimer(30000));
}

} // namespace

// The session's TLS layer, its time limits and its use from several threads,
// against a scripted server on the loopback interface.
class TestImapTls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before any test, so every client in this process verifies against the test
    // authority unless a row removes it.
    void initTestCase() { TTestCa::Instance().TrustForThisProcess(); }

    void verifiedConnection_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("address") << "127.0.0.1";
        QTest::newRow("name") << "localhost";
    }
    void verifiedConnection()
    {
        QFETCH(QString, host);
        TScriptedImapServer server;
        AddLogin(server);
        // The script expects LOGOUT as the second command and answers with BYE before the tagged
        // OK. Disconnect(true) therefore has to log out, not just drop the socket.
        server.ExpectLine("A2 LOGOUT");
        server.SendLine("* BYE Logging out");
        server.SendLine("A2 OK Logout completed.");
        QVERIFY(server.Start());
        TImapClient client;
        SetUp(client, server, host);
        QVERIFY2(client.Connect(), qPrintable(client.LastError()));
        QVERIFY(client.Connected());
        client.Disconnect(true);
        QVERIFY(server.WaitForEnd());
        QVERIFY2(server.Errors().isEmpty(), qPrintable(server.Errors().join(u'\n')));
        // The highest version both sides support.
        QCOMPARE(server.SessionProtocol(), QSsl::TlsV1_3);
    }

    // A certificate that does not verify fails the connection before the
    // client sends a single byte of its own.
    void unverifiedCertificate_data()
    {
        QTest::addColumn<TScriptedImapServer::TMode>("mode");
        QTest::addColumn<bool>("trustTestCa");
        // The first row keeps the authority trusted but presents a certificate for another name.
        // The second row presents the localhost certificate with the authority untrusted.
        QTest::newRow("certificate for another name") << TScriptedImapServer::smWrongNameCertificate << true;
        QTest::newRow("unknown certificate authority")
            << TScriptedImapServer::smLocalhostCertificate << false;
    }
    void unverifiedCertificate()
    {
        QFETCH(TScriptedImapServer::TMode, mode);
        QFETCH(bool, trustTestCa);
        TScriptedImapServer server(mode);
        AddLogin(server);
        QVERIFY(server.Start());
        // The variable is saved before it may be cleared and is put back right after Connect,
        // before any QVERIFY. A failing check returns early, and putting it back later would leave
        // later tests without the trusted authority.
        const QByteArray trusted = qgetenv(ExtraCaFileEnv);
        if (!trustTestCa)
            qunsetenv(ExtraCaFileEnv);
        TImapClient client;
        SetUp(client, server);
        const bool connected = client.Connect();
        qputenv(ExtraCaFileEnv, trusted);
        QVERIFY(!connected);
        QCOMPARE(client.LastFailure(), TImapFailure::Connect);
        QVERIFY2(client.LastError().contains(QStringLiteral("certificate"), Qt::CaseInsensitive),
                 qPrintable(client.LastError()));
        QVERIFY(!client.Connected());
        QVERIFY(server.WaitForEnd());
        // Empty means the client sent nothing at all, not even LOGIN, before giving up on the
        // certificate.
        QVERIFY(server.Received().isEmpty());
    }

    // A server that stops answering fails the operation within the time limit.
    void silentServer_data()
    {
        QTest::addColumn<TScriptedImapServer::TMode>("mode");
        QTest::addColumn<bool>("greet");
        QTest::addColumn<bool>("connects");
        QTest::addColumn<TImapFailure>("failure");
        // No handshake makes Connect itself fail with a Connect failure. A handshake without a
        // greeting fails with Timeout. A full login followed by silence lets Connect succeed, and
        // then LIST times out.
        QTest::newRow("no TLS handshake")
            << TScriptedImapServer::smNoHandshake << false << false << TImapFailure::Connect;
        QTest::newRow("no greeting") << TScriptedImapServer::smLocalhostCertificate << false << false
                                     << TImapFailure::Timeout;
        QTest::newRow("no answer to a command")
            << TScriptedImapServer::smLocalhostCertificate << true << true << TImapFailure::Timeout;
    }
    void silentServer()
    {
        QFETCH(TScriptedImapServer::TMode, mode);
        QFETCH(bool, greet);
        QFETCH(bool, connects);
        QFETCH(TImapFailure, failure);
        TScriptedImapServer server(mode);
        if (greet) {
            AddLogin(server);
            server.ExpectLine("A2 LIST \"\" *");
        }
        // Called after any scripted lines, so in the greeting row the server stops answering only
        // once it has received LIST.
        server.Silence();
        QVERIFY(server.Start());
        TImapClient client;
        SetUp(client, server);
        // Both limits are 1.5 seconds. The 10-second bound below leaves wide room, so it only
        // catches a client that ignores these limits or hangs.
        client.SetTimeouts(1500, 1500);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(client.Connect(), connects);
        if (connects) {
            QStringList names;
            QVERIFY(!client.ListMailBoxes(names));
        }
        QCOMPARE(client.LastFailure(), failure);
        QVERIFY(!client.Connected());
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(server.WaitForEnd());
    }

    void serverClosingWhileIdleIsNoticed()
    {
        TScriptedImapServer server;
        AddLogin(server);
        // The server sends BYE and closes without the client issuing a command. QTRY polls with
        // event processing for up to 10 seconds until the client notices the close.
        server.SendLine("* BYE Autologout; idle for too long");
        server.Close();
        QVERIFY(server.Start());
        TImapClient client;
        SetUp(client, server);
        QVERIFY(client.Connect());
        QVERIFY(server.WaitForEnd());
        QTRY_VERIFY_WITH_TIMEOUT(!client.Connected(), 10000);
    }

    // The owner connects on its thread, workers use the session on theirs,
    // and the owner logs out again: no Qt warning on the way.
    void sessionFollowsTheThreads()
    {
        // Any Qt warning, such as one about a socket used from the wrong thread, fails this test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        TScriptedImapServer server;
        AddLogin(server);
        server.ExpectLine("A2 LIST \"\" *");
        server.SendLine("* LIST () \"/\" INBOX");
        server.SendLine("A2 OK done");
        server.ExpectLine("A3 SELECT \"INBOX\"");
        server.SendLine("A3 OK [READ-WRITE] done");
        server.ExpectLine("A4 UID SEARCH UID 1:* ALL");
        server.SendLine("* SEARCH 3 4");
        server.SendLine("A4 OK done");
        server.ExpectLine("A5 LOGOUT");
        server.SendLine("* BYE bye");
        server.SendLine("A5 OK done");
        QVERIFY(server.Start());

        TImapClient client;
        SetUp(client, server);
        QVERIFY(client.Connect());
        QStringList names;
        bool listed = false;
        // The tags run A2, A3, A4 across the owner thread and the two workers, so the session
        // keeps one tag counter whichever thread calls it.
        QVERIFY(RunOnThread([&] { listed = client.Connected() && client.ListMailBoxes(names); }));
        QVERIFY(listed);
        QCOMPARE(names, QStringList{QStringLiteral("INBOX")});
        // Runs on the owner thread between the two worker calls, so the session has to come back
        // to this thread after each worker.
        QVERIFY(client.SelectMailBox(QStringLiteral("INBOX")));
        QList<qint64> uids;
        bool searched = false;
        QVERIFY(RunOnThread([&] { searched = client.UidSearch(QStringLiteral("UID 1:* ALL"), uids); }));
        QVERIFY(searched);
        QCOMPARE(uids, (QList<qint64>{3, 4}));
        client.Disconnect(true);
        QVERIFY(server.WaitForEnd());
        QVERIFY2(server.Errors().isEmpty(), qPrintable(server.Errors().join(u'\n')));
    }

    // A session connected on a thread that has ended since is still usable.
    void sessionOutlivesTheConnectingThread()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        TScriptedImapServer server;
        AddLogin(server);
        server.ExpectLine("A2 SELECT \"INBOX\"");
        server.SendLine("A2 OK done");
        QVERIFY(server.Start());
        TImapClient client;
        SetUp(client, server);
        bool connected = false;
        // Connect runs on a thread that has ended by the time SELECT is sent from the test's own
        // thread.
        QVERIFY(RunOnThread([&] { connected = client.Connect(); }));
        QVERIFY(connected);
        QVERIFY(client.SelectMailBox(QStringLiteral("INBOX")));
        // The script has no LOGOUT line, so Disconnect(false) must close without sending one or
        // the server would report an error.
        client.Disconnect(false);
        QVERIFY(server.WaitForEnd());
        QVERIFY(server.Errors().isEmpty());
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestImapTls)
#include "tst_imaptls.moc"
