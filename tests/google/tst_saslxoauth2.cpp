// The XOAUTH2 mechanism: its bytes, its reading of the server's error, the
// conversation with a scripted IMAP server, and real logins against Dovecot
// whose oauth2 passdb asks a local introspection endpoint about the token.

#include "GoogleTestEnv.h"

#include "google/DestinationSetup.h"
#include "google/SASLXOAuth2.h"
#include "platform/ImapClient.h"
#include "storage/Settings.h"
#include "support/DovecotServer.h"
#include "support/ScriptedImapServer.h"

#include <QtTest>

namespace {

// An error object with the three members the mechanism reads: status, schemes and scope. Tests use
// it as the reference "valid" error reply.
const QByteArray GoogleError =
    "{\"status\":\"401\",\"schemes\":\"Bearer\",\"scope\":\"https://mail.google.com/\"}";

// The XOAUTH2 client response: "user=" 5 + \x01 1 + "auth=Bearer " 12 + \x01\x01 2 = 20 bytes
// around the user and token. For example, user "u" with a 2048-character token gives 2069 bytes.
QByteArray InitialResponse(const QByteArray &User, const QByteArray &Token)
{
    return "user=" + User + "\x01" + "auth=Bearer " + Token + "\x01\x01";
}

// Every login target gets the same user and the same pair of time-outs, 10000 each.
void PointAt(TImapClient &Client, const QString &Host, quint16 Port, const QString &User)
{
    Client.SetHost(Host);
    Client.SetPort(Port);
    Client.SetUsername(User);
    Client.SetTimeouts(10000, 10000);
}

} // namespace

class TestSaslXOAuth2 : public QObject
{
    Q_OBJECT

private:
    // Passed as the home path to UseLocalGoogle before each test.
    QTemporaryDir FHome;
    // Serves Dovecot's introspection endpoint and, in dovecotDestinationSetup, the token endpoint.
    // Its request log shows which of them were asked.
    THttpsTestServer FHttps;
    // Created on the first DovecotReady call and kept for the rest of the test case, so the
    // Dovecot tests share one server.
    std::unique_ptr<TDovecotServer> FDovecot;
    // Holds why the Dovecot start failed, plus its log, for the QVERIFY2 messages.
    QString FDovecotError;

    // Dovecot's introspection: "valid-token" belongs to "gmailuser".
    static TTestHttpResponse Introspect(const TTestHttpRequest &Request)
    {
        const QList<QPair<QString, QString>> fields = FormFields(Request.Body);
        QString token;
        for (const auto &f : fields)
            if (f.first == QLatin1String("token"))
                token = f.second;
        if (token == QLatin1String("valid-token"))
            return Reply(
                200, "{\"active\":true,\"username\":\"gmailuser\",\"scope\":\"https://mail.google.com/\"}");
        return Reply(200, "{\"active\":false}");
    }

    // Only the first call creates and starts Dovecot. Later calls just report whether it runs, so
    // a failed start keeps failing with the same error text.
    bool DovecotReady()
    {
        if (!FDovecot) {
            FDovecot = std::make_unique<TDovecotServer>();
            // XOAUTH2 is enabled before Start, with introspection pointed at this test's HTTPS
            // server.
            FDovecot->EnableXOAuth2(FHttps.BaseUrl() + QStringLiteral("/introspect"));
            // gmailuser also gets the password app-password, which dovecotDestinationSetup falls
            // back to when the refresh is refused.
            if (!FDovecot->Start({{QStringLiteral("gmailuser"), QStringLiteral("app-password")}},
                                 &FDovecotError))
                FDovecotError += QStringLiteral("\n") + FDovecot->Log();
        }
        return FDovecot->IsRunning();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(FHome.isValid());
        QVERIFY(FHttps.Start());
        // Registered once, and init never clears it, so every Dovecot test finds the introspection
        // handler in place.
        FHttps.SetHandler("POST", "/introspect", &TestSaslXOAuth2::Introspect);
    }

    void init() { UseLocalGoogle(FHttps.BaseUrl(), FHome.path()); }

    void initialResponse_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("token");
        // Token characters . - _ ~ + / = appear in the response unchanged, with no encoding.
        QTest::newRow("gmail") << "someone@gmail.com"
                               << "ya29.a0AfH6SM-b_c.d~e+f/g=";
        // Empty user and token still give the full 20-byte frame.
        QTest::newRow("empty both") << ""
                                    << "";
        QTest::newRow("long token") << "u" << QString(2048, QLatin1Char('t'));
    }

    void initialResponse()
    {
        QFETCH(QString, user);
        QFETCH(QString, token);
        TSASLXOAuth2 m;
        QCOMPARE(m.ServiceName(), QStringLiteral("XOAUTH2"));
        m.Username = user;
        m.SetAccessToken(token);
        QByteArray untouched = "keep";
        // This path yields nothing: it returns false and leaves the buffer untouched.
        QVERIFY(!m.TryStartAuthenticate(QStringLiteral("imap.example"), QStringLiteral("imap"), untouched));
        QCOMPARE(untouched, QByteArray("keep"));
        // The server challenge and the two string arguments are ignored. The response depends only
        // on Username and the access token.
        const QByteArray r = m.StartAuthenticate("ignored challenge", QString(), QString());
        QCOMPARE(r, InitialResponse(user.toUtf8(), token.toUtf8()));
        // The length check counts UTF-16 units, which equal UTF-8 bytes only because every row is
        // ASCII.
        QCOMPARE(r.size(), user.size() + token.size() + 20);
    }

    // status may be a JSON string or number, and members may come in any order. valid requires all
    // three members. A missing scope still keeps status and schemes. Non-JSON, array, empty or
    // deeply nested replies give three empty strings.
    void errorReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("schemes");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<bool>("valid");
        QTest::newRow("Google's error") << GoogleError << "401"
                                        << "Bearer"
                                        << "https://mail.google.com/" << true;
        QTest::newRow("members in another order, number status")
            << QByteArray("{\"scope\":\"mail\",\"status\":400,\"schemes\":\"bearer\"}") << "400"
            << "bearer"
            << "mail" << true;
        QTest::newRow("no scope: the first two stay")
            << QByteArray("{\"status\":\"401\",\"schemes\":\"Bearer\"}") << "401"
            << "Bearer"
            << "" << false;
        QTest::newRow("not JSON") << QByteArray("Invalid credentials") << ""
                                  << ""
                                  << "" << false;
        QTest::newRow("array") << QByteArray("[\"401\"]") << ""
                               << ""
                               << "" << false;
        QTest::newRow("empty") << QByteArray() << ""
                               << ""
                               << "" << false;
        QTest::newRow("deeply nested") << QByteArray(100000, '[') << ""
                                       << ""
                                       << "" << false;
    }

    void errorReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, status);
        QFETCH(QString, schemes);
        QFETCH(QString, scope);
        QFETCH(bool, valid);
        TSASLXOAuth2 m;
        // Left over from an earlier login: cleared when a login starts.
        QVERIFY(m.ContinueAuthenticate(GoogleError, QString(), QString()).isEmpty());
        QCOMPARE(m.StatusCode(), QStringLiteral("401"));
        // Starting a login clears the members a previous error left behind.
        m.StartAuthenticate(QByteArray(), QString(), QString());
        QVERIFY(m.StatusCode().isEmpty() && m.ErrorSchemes().isEmpty() && m.ErrorScope().isEmpty());

        QVERIFY(m.ContinueAuthenticate(reply, QString(), QString()).isEmpty());
        QCOMPARE(m.StatusCode(), status);
        QCOMPARE(m.ErrorSchemes(), schemes);
        QCOMPARE(m.ErrorScope(), scope);
        QCOMPARE(m.ErrorReplyValid(), valid);
    }

    // Server sends / client must have written, over TLS.
    void scriptedLogin_data()
    {
        QTest::addColumn<QByteArray>("capabilities");
        QTest::addColumn<QByteArray>("errorContinuation"); // empty: the server accepts
        QTest::addColumn<bool>("expected");

        QTest::newRow("accepted") << QByteArray("IMAP4rev1 AUTH=PLAIN AUTH=XOAUTH2") << QByteArray() << true;
        QTest::newRow("token rejected") << QByteArray("IMAP4rev1 AUTH=XOAUTH2") << GoogleError << false;
        QTest::newRow("token rejected, error not JSON")
            << QByteArray("IMAP4rev1 AUTH=XOAUTH2") << QByteArray("nonsense") << false;
        QTest::newRow("not offered") << QByteArray("IMAP4rev1 AUTH=PLAIN AUTH=LOGIN") << QByteArray()
                                     << false;
        // offered uses contains("AUTH=XOAUTH2"), so AUTH=XOAUTH and AUTH=OAUTHBEARER do not count.
        QTest::newRow("only a similar name")
            << QByteArray("IMAP4rev1 AUTH=XOAUTH AUTH=OAUTHBEARER") << QByteArray() << false;
    }

    void scriptedLogin()
    {
        QFETCH(QByteArray, capabilities);
        QFETCH(QByteArray, errorContinuation);
        QFETCH(bool, expected);
        // The scripted server's TLS certificate must be trusted, or Connect would fail before any
        // IMAP line.
        TTestCa::Instance().TrustForThisProcess();
        const QByteArray user = "someone@gmail.example";
        const QByteArray token = "ya29.token-1";
        const bool offered = capabilities.contains("AUTH=XOAUTH2");

        // The script runs in order: greeting, CAPABILITY, then, only when XOAUTH2 is offered,
        // AUTHENTICATE with an empty "+" continuation followed by the base64 initial response.
        TScriptedImapServer server;
        server.SendLine("* OK [CAPABILITY IMAP4rev1] hi");
        server.ExpectLine("A1 CAPABILITY");
        server.SendLine("* CAPABILITY " + capabilities);
        server.SendLine("A1 OK done");
        if (offered) {
            server.ExpectLine("A2 AUTHENTICATE XOAUTH2");
            server.SendLine("+ ");
            // The initial response goes after the continuation, not on the AUTHENTICATE line.
            server.ExpectLine(InitialResponse(user, token).toBase64());
            if (errorContinuation.isEmpty()) {
                server.SendLine("A2 OK [CAPABILITY IMAP4rev1 IDLE] Success");
            } else {
                server.SendLine("+ " + errorContinuation.toBase64());
                // The client must answer the error continuation with an empty line before the
                // server sends NO.
                server.ExpectLine(""); // the empty answer
                server.SendLine("A2 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)");
            }
        }
        server.Silence();
        QVERIFY(server.Start());

        TImapClient client;
        PointAt(client, server.Host(), server.Port(), QString::fromUtf8(user));
        TSASLXOAuth2 mechanism;
        mechanism.Username = QString::fromUtf8(user);
        mechanism.SetAccessToken(QString::fromUtf8(token));
        client.SetAuthType(TImapAuthType::Sasl);
        client.SetSaslMechanisms({&mechanism});
        // Connect succeeds only for the accepted row. The other rows fail at the mechanism choice
        // or at login.
        QCOMPARE(client.Connect(), expected);
        client.Disconnect(false);
        QVERIFY(server.WaitForEnd());
        // Any line that differs from the script shows up in Errors().
        QVERIFY2(server.Errors().isEmpty(), qPrintable(server.Errors().join(QLatin1Char('\n'))));
        // When XOAUTH2 isn't offered the failure is Unsupported, and AUTHENTICATE is never sent.
        if (!offered) {
            QCOMPARE(client.LastFailure(), TImapFailure::Unsupported);
            QVERIFY(!server.Received().contains("AUTHENTICATE"));
        }
        // The error members come from the decoded continuation. A non-JSON error leaves StatusCode
        // empty and the reply not valid.
        if (!errorContinuation.isEmpty()) {
            QCOMPARE(client.LastFailure(), TImapFailure::Login);
            QCOMPARE(mechanism.ErrorReplyValid(), errorContinuation == GoogleError);
            QCOMPARE(mechanism.StatusCode(),
                     errorContinuation == GoogleError ? QStringLiteral("401") : QString());
        }
    }

    void dovecotLogin_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("expected");
        QTest::newRow("valid token") << "valid-token" << true;
        QTest::newRow("refused token") << "revoked-token" << false;
    }

    void dovecotLogin()
    {
        QFETCH(QString, token);
        QFETCH(bool, expected);
        // Fails with the start error and the Dovecot log when Dovecot could not run.
        QVERIFY2(DovecotReady(), qPrintable(FDovecotError));
        // Earlier introspection calls are cleared, so asked only counts this row's token.
        FHttps.ClearRequests();

        TImapClient client;
        PointAt(client, FDovecot->Host(), FDovecot->Port(), QStringLiteral("gmailuser"));
        TSASLXOAuth2 mechanism;
        mechanism.Username = QStringLiteral("gmailuser");
        mechanism.SetAccessToken(token);
        client.SetAuthType(TImapAuthType::Sasl);
        client.SetSaslMechanisms({&mechanism});
        const bool connected = client.Connect();
        // The message carries the client's last error and the Dovecot log, to show why a login
        // went the unexpected way.
        QVERIFY2(connected == expected, qPrintable(client.LastError() + QLatin1Char('\n') + FDovecot->Log()));

        // Dovecot asked the introspection endpoint about exactly this token.
        bool asked = false;
        // Both outcomes must come from an introspection POST that carried exactly this row's
        // token.
        for (const TTestHttpRequest &r : FHttps.Requests())
            if (r.Path == "/introspect" && FormFields(r.Body).contains({QStringLiteral("token"), token}))
                asked = true;
        QVERIFY(asked);

        // A successful login must give a usable session, shown by listing mailboxes and finding
        // INBOX.
        if (expected) {
            QStringList names;
            QVERIFY(client.ListMailBoxes(names));
            QVERIFY(names.contains(QStringLiteral("INBOX")));
            QVERIFY(mechanism.StatusCode().isEmpty());
            client.Disconnect();
        } else {
            QCOMPARE(client.LastFailure(), TImapFailure::Login);
            // After a refused token Dovecot returns an error object with all three members. These
            // values differ from the Google reference in letter case and scope.
            QVERIFY(mechanism.ErrorReplyValid());
            // Dovecot's error object for a token its introspection refused.
            QCOMPARE(mechanism.StatusCode(), QStringLiteral("401"));
            QCOMPARE(mechanism.ErrorSchemes(), QStringLiteral("bearer"));
            QCOMPARE(mechanism.ErrorScope(), QStringLiteral("mail"));
        }
    }

    // The whole road: stored authorization -> refresh -> XOAUTH2 login; a
    // refused refresh falls back to the password.
    void dovecotDestinationSetup_data()
    {
        // tokenReply and tokenStatus answer the token endpoint. xoauth2 says whether
        // SetupDestinationLogin should choose XOAUTH2 or fall back to the password.
        QTest::addColumn<QByteArray>("tokenReply");
        QTest::addColumn<int>("tokenStatus");
        QTest::addColumn<bool>("xoauth2");
        QTest::newRow("refresh gives a valid token")
            << QByteArray("{\"access_token\":\"valid-token\"}") << 200 << true;
        QTest::newRow("refresh refused: password")
            << QByteArray("{\"error\":\"invalid_grant\"}") << 400 << false;
    }

    void dovecotDestinationSetup()
    {
        QFETCH(QByteArray, tokenReply);
        QFETCH(int, tokenStatus);
        QFETCH(bool, xoauth2);
        QVERIFY2(DovecotReady(), qPrintable(FDovecotError));
        // Answers the refresh that SetupDestinationLogin is expected to make with the stored
        // token.
        FHttps.SetRoute("POST", "/oauth2/v4/token", Reply(tokenStatus, tokenReply));
        TIniFile ini = SettingsIni();
        // Stores a protected refresh token in the gmail section of the settings, where the
        // destination setup reads it.
        WriteProtected(ini, kSecGmail, kKeyToken, QStringLiteral("1//stored"), ReadUseHardwareInfo(ini));
        // Cleared after the setup work, so only the token POST and the introspection from this
        // login are counted.
        FHttps.ClearRequests();

        TImapClient session;
        PointAt(session, FDovecot->Host(), FDovecot->Port(), QStringLiteral("gmailuser"));
        // The password matches the Dovecot user and is what the session uses when XOAUTH2 is not
        // chosen.
        session.SetPassword(QStringLiteral("app-password"));
        std::unique_ptr<TSASLXOAuth2> mechanism;
        // The returned bool says whether XOAUTH2 was set up, which happens only when the refresh
        // gave an access token.
        QCOMPARE(SetupDestinationLogin(session, mechanism), xoauth2);
        // Either way the login must succeed: with the token when refreshed, with the password
        // otherwise.
        QVERIFY2(session.Connect(), qPrintable(session.LastError() + QLatin1Char('\n') + FDovecot->Log()));
        bool introspected = false;
        for (const TTestHttpRequest &r : FHttps.Requests())
            introspected = introspected || r.Path == "/introspect";
        // Dovecot calls introspection only for an XOAUTH2 login, so its presence matches the
        // chosen path.
        QCOMPARE(introspected, xoauth2);
        session.Disconnect();
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSaslXOAuth2)
#include "tst_saslxoauth2.moc"
