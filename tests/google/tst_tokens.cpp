// The token functions over the settings file and a local token endpoint:
// when they ask, what they keep or delete, and that no token leaks; the
// OAuth values of a mechanism and the destination login choice.

#include "GoogleTestEnv.h"

#include "google/DestinationSetup.h"
#include "google/GoogleConfig.h"
#include "google/GoogleTokens.h"
#include "google/SASLXOAuth2.h"
#include "platform/ImapClient.h"
#include "storage/Settings.h"

#include <QDirIterator>
#include <QMutex>
#include <QtTest>

namespace {

// The token endpoint path that the local server answers; configFileBesideProgram checks that
// TokenEndpoint ends the same way.
const QByteArray TokenPath = "/oauth2/v4/token";
// Distinct token values, so that tokensStayPrivate can search log messages and files for them.
const QString StoredRefreshToken = QStringLiteral("1//stored-refresh-token-0123456789");
const QString AccessToken = QStringLiteral("ya29.access-token-abcdef");

// CaptureMessage runs on whatever thread logs, so every access to Messages is made under this
// lock.
QMutex MessagesLock;
QStringList Messages;

void CaptureMessage(QtMsgType, const QMessageLogContext &, const QString &Text)
{
    QMutexLocker lock(&MessagesLock);
    Messages << Text;
}

// Writes the token in protected form, using the hardware-info choice read from the same settings
// file, as StoredPlainToken does when it reads the token back.
void StoreRefreshToken(const QString &Value)
{
    TIniFile ini = SettingsIni();
    WriteProtected(ini, kSecGmail, kKeyToken, Value, ReadUseHardwareInfo(ini));
}

// Tells only whether the key exists, readable or not; this is how the tests see whether a function
// deleted the stored token.
bool TokenKeyExists()
{
    return SettingsIni().ValueExists(kSecGmail, kKeyToken);
}

QString StoredPlainToken()
{
    const TIniFile ini = SettingsIni();
    return ReadProtected(ini, kSecGmail, kKeyToken, ReadUseHardwareInfo(ini));
}

// GetContactAccessToken asks for a token only when this flag is on, as contactsDisabled shows.
void SetContactsEnabled(bool On)
{
    TIniFile ini = SettingsIni();
    ini.WriteBool(kSecContactList, kKeyEnabled, On);
}

// Any name other than "gmail" calls the contacts function.
bool CallFunction(const QString &Name, QString &Token)
{
    return Name == QLatin1String("gmail") ? GetGmailAccessToken(Token) : GetContactAccessToken(Token);
}

} // namespace

class TestTokens : public QObject
{
    Q_OBJECT

private:
    // A new temporary home for each test, created in init, so that settings and config files never
    // carry over between tests.
    std::unique_ptr<QTemporaryDir> FHome;
    THttpsTestServer FServer;

private Q_SLOTS:
    void initTestCase() { QVERIFY(FServer.Start()); }

    // Points the Google functions at the local server and the fresh home, then clears routes and
    // recorded requests, so RequestCount and Requests see only the current test.
    void init()
    {
        FHome = std::make_unique<QTemporaryDir>();
        QVERIFY(FHome->isValid());
        UseLocalGoogle(FServer.BaseUrl(), FHome->path());
        FServer.ClearRoutes();
        FServer.ClearRequests();
    }

    // Shared rows: several _data slots call it, so those tests run once per token function.
    void functions_data()
    {
        QTest::addColumn<QString>("function");
        QTest::newRow("gmail") << "gmail";
        QTest::newRow("contacts") << "contacts";
    }

    void noStoredToken_data() { functions_data(); }
    // With nothing stored, neither function sends a request, and no token key is created.
    void noStoredToken()
    {
        QFETCH(QString, function);
        SetContactsEnabled(true);
        QString token;
        QVERIFY(!CallFunction(function, token));
        QVERIFY(token.isEmpty());
        QCOMPARE(FServer.RequestCount(), 0);
        QVERIFY(!TokenKeyExists());
    }

    void unreadableStoredToken_data() { functions_data(); }
    // A plain value that is not in protected form cannot be read: the function fails without a
    // request and deletes the key.
    void unreadableStoredToken()
    {
        QFETCH(QString, function);
        SetContactsEnabled(true);
        TIniFile ini = SettingsIni();
        ini.WriteString(kSecGmail, kKeyToken, QStringLiteral("0123456789abcdefNotAProtectedValueAtAll=="));
        QString token;
        QVERIFY(!CallFunction(function, token));
        QCOMPARE(FServer.RequestCount(), 0);
        QVERIFY(!TokenKeyExists());
    }

    void contactsDisabled_data()
    {
        // The value -1 stands for a settings file with no Enabled key at all.
        QTest::addColumn<int>("enabled"); // -1: key absent
        QTest::newRow("Enabled=0") << 0;
        QTest::newRow("no Enabled key") << -1;
    }

    // A stored token is present and a good reply is ready, so only the Enabled check can stop the
    // request; the token must stay untouched.
    void contactsDisabled()
    {
        QFETCH(int, enabled);
        FServer.SetRoute("POST", TokenPath, Reply(200, "{\"access_token\":\"x\"}"));
        StoreRefreshToken(StoredRefreshToken);
        if (enabled >= 0)
            SetContactsEnabled(enabled != 0);
        QString token;
        QVERIFY(!GetContactAccessToken(token));
        QCOMPARE(FServer.RequestCount(), 0);
        QCOMPARE(StoredPlainToken(), StoredRefreshToken);
    }

    // expected is the function's return value and keyKept is whether the refresh token survives:
    // refusals and replies without a usable token delete it, while server errors and transport
    // failures keep it for a later try.
    void outcomes_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<bool>("keyKept");

        for (const char *f : {"gmail", "contacts"}) {
            const QByteArray fn(f);
            QTest::newRow(fn + ": token") << f << "ok" << true << true;
            QTest::newRow(fn + ": invalid_grant") << f << "400" << false << false;
            QTest::newRow(fn + ": invalid_client") << f << "401" << false << false;
            QTest::newRow(fn + ": reply without token") << f << "no-member" << false << false;
            QTest::newRow(fn + ": empty reply") << f << "empty" << false << false;
            QTest::newRow(fn + ": HTML page") << f << "html" << false << false;
            QTest::newRow(fn + ": server failure") << f << "503" << false << true;
            QTest::newRow(fn + ": time-out") << f << "slow" << false << true;
            QTest::newRow(fn + ": closed without answer") << f << "close" << false << true;
            QTest::newRow(fn + ": no connection") << f << "refused" << false << true;
            QTest::newRow(fn + ": TLS failure") << f << "untrusted" << false << true;
        }
    }

    // Every reply kind starts from a good answer and changes only what it names; the ok rows use
    // that answer unchanged.
    void outcomes()
    {
        QFETCH(QString, function);
        QFETCH(QString, reply);
        QFETCH(bool, expected);
        QFETCH(bool, keyKept);
        SetContactsEnabled(true);
        StoreRefreshToken(StoredRefreshToken);

        TTestHttpResponse r =
            Reply(200, "{\"access_token\":\"" + AccessToken.toUtf8() + "\",\"expires_in\":3599}");
        if (reply == QLatin1String("400"))
            r = Reply(
                400,
                "{\"error\":\"invalid_grant\",\"error_description\":\"Token has been expired or revoked.\"}");
        if (reply == QLatin1String("401"))
            r = Reply(401, "{\"error\":\"invalid_client\"}");
        if (reply == QLatin1String("no-member"))
            r = Reply(200, "{\"expires_in\":3599,\"token_type\":\"Bearer\"}");
        if (reply == QLatin1String("empty"))
            r = Reply(200, QByteArray());
        if (reply == QLatin1String("html"))
            r = Reply(200, "<html><body>Sign in</body></html>", "text/html");
        if (reply == QLatin1String("503"))
            r = Reply(503, "<html><body>Try again</body></html>", "text/html");
        // Four times the read timeout, so the call gives up long before the answer comes.
        if (reply == QLatin1String("slow"))
            r.DelayMs = TestReadTimeoutMs * 4;
        if (reply == QLatin1String("close"))
            r.CloseWithoutAnswer = true;
        // The token host points at a port where nothing listens, so the connection is refused.
        if (reply == QLatin1String("refused"))
            qputenv("TIDEWELL_GOOGLE_TOKEN_HOST", "https://127.0.0.1:" + QByteArray::number(ClosedPort()));
        // An empty CA file setting makes the local server's certificate fail, which covers the TLS
        // failure row.
        if (reply == QLatin1String("untrusted"))
            qputenv("TIDEWELL_CA_FILE", "");
        FServer.SetRoute("POST", TokenPath, r);

        QString token;
        QCOMPARE(CallFunction(function, token), expected);
        QCOMPARE(token, expected ? AccessToken : QString());
        QCOMPARE(TokenKeyExists(), keyKept);
        if (keyKept)
            QCOMPARE(StoredPlainToken(), StoredRefreshToken);

        // One request; a connection closed without an answer is tried again
        // by the network layer (at most three more times).
        const QList<TTestHttpRequest> requests = FServer.Requests();
        // At most rather than exactly, because in the refused and TLS rows no request reaches the
        // server.
        QVERIFY(requests.size() <= (reply == QLatin1String("close") ? 4 : 1));
        // Each request must carry exactly these form fields in this order; configFileBesideProgram
        // relies on client_id coming first.
        const QList<QPair<QString, QString>> expectedFields = {
            {QStringLiteral("client_id"), QString::fromLatin1(TestClientId)},
            {QStringLiteral("client_secret"), QString::fromLatin1(TestClientSecret)},
            {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
            {QStringLiteral("refresh_token"), StoredRefreshToken}};
        for (const TTestHttpRequest &request : requests)
            QCOMPARE(FormFields(request.Body), expectedFields);
    }

    void noClientConfigured_data() { functions_data(); }
    // Empty client id and secret count as no client: no request is sent, and the stored token is
    // kept.
    void noClientConfigured()
    {
        QFETCH(QString, function);
        qputenv("TIDEWELL_GOOGLE_CLIENT_ID", "");
        qputenv("TIDEWELL_GOOGLE_CLIENT_SECRET", "");
        SetContactsEnabled(true);
        StoreRefreshToken(StoredRefreshToken);
        FServer.SetRoute("POST", TokenPath, Reply(200, "{\"access_token\":\"x\"}"));
        QString token;
        QVERIFY(!CallFunction(function, token));
        QCOMPARE(FServer.RequestCount(), 0);
        QCOMPARE(StoredPlainToken(), StoredRefreshToken);
    }

    // Unsets the variables first because the environment wins over the file; the file then shows a
    // ";" comment line, CRLF line ends, key names in any letter case, a quoted secret and a host
    // with a trailing slash that TokenEndpoint joins without doubling it.
    void configFileBesideProgram()
    {
        for (const char *v : {"TIDEWELL_GOOGLE_CLIENT_ID", "TIDEWELL_GOOGLE_CLIENT_SECRET",
                              "TIDEWELL_GOOGLE_GMAIL_SCOPE", "TIDEWELL_GOOGLE_TOKEN_HOST"})
            qunsetenv(v);
        QFile f(FHome->filePath(QString::fromLatin1(GoogleConfigFileName)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("; the installation's Google client\r\n[Google]\r\nclientid=file-client\r\n"
                "ClientSecret=\"file-secret\"\r\nTokenHost=" +
                FServer.BaseUrl().toUtf8() + "/\r\n");
        f.close();
        const TGoogleConfig c = TGoogleConfig::Load();
        QCOMPARE(c.ClientId, QStringLiteral("file-client"));
        QCOMPARE(c.ClientSecret, QStringLiteral("file-secret"));
        QCOMPARE(c.GmailScope, QStringLiteral("https://mail.google.com/"));
        QCOMPARE(c.TokenEndpoint(), FServer.BaseUrl() + QStringLiteral("/oauth2/v4/token"));

        FServer.SetRoute("POST", TokenPath, Reply(200, "{\"access_token\":\"from-file-client\"}"));
        StoreRefreshToken(StoredRefreshToken);
        QString token;
        QVERIFY(GetGmailAccessToken(token));
        QCOMPARE(token, QStringLiteral("from-file-client"));
        QCOMPARE(FormFields(FServer.Requests().at(0).Body).at(0).second, QStringLiteral("file-client"));

        // The environment wins over the file.
        qputenv("TIDEWELL_GOOGLE_CLIENT_ID", "env-client");
        QCOMPARE(TGoogleConfig::Load().ClientId, QStringLiteral("env-client"));
    }

    // With the variables unset and no config file in the fresh home, there is no client, and the
    // endpoints and the scope fall back to the public Google values; the scope joins the Gmail and
    // contacts scopes with one space.
    void defaults()
    {
        for (const char *v :
             {"TIDEWELL_GOOGLE_CLIENT_ID", "TIDEWELL_GOOGLE_CLIENT_SECRET", "TIDEWELL_GOOGLE_GMAIL_SCOPE",
              "TIDEWELL_GOOGLE_CONTACTS_SCOPE", "TIDEWELL_GOOGLE_AUTH_HOST", "TIDEWELL_GOOGLE_TOKEN_HOST",
              "TIDEWELL_GOOGLE_PEOPLE_HOST"})
            qunsetenv(v);
        const TGoogleConfig c = TGoogleConfig::Load();
        QVERIFY(c.ClientId.isEmpty());
        QVERIFY(c.ClientSecret.isEmpty());
        QVERIFY(!c.HasClient());
        QCOMPARE(c.AuthorizationEndpoint(), QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
        QCOMPARE(c.TokenEndpoint(), QStringLiteral("https://www.googleapis.com/oauth2/v4/token"));
        QCOMPARE(c.PeopleConnectionsEndpoint(),
                 QStringLiteral("https://people.googleapis.com/v1/people/me/connections"));
        QCOMPARE(c.AuthorizationScope(), QStringLiteral("https://mail.google.com/ "
                                                        "https://www.googleapis.com/auth/contacts.readonly"));
    }

    // A refusal deletes only the token it refused: one stored meanwhile (a new
    // authorization from the settings dialog) stays.
    void newerTokenSurvivesRefusal()
    {
        StoreRefreshToken(StoredRefreshToken);
        // The handler runs while GetGmailAccessToken waits for the answer, so the settings file
        // changes between reading the token and handling the refusal.
        FServer.SetHandler("POST", TokenPath, [](const TTestHttpRequest &) {
            StoreRefreshToken(QStringLiteral("1//newer-token-from-dialog-xyz"));
            return Reply(400, "{\"error\":\"invalid_grant\"}");
        });
        QString token;
        QVERIFY(!GetGmailAccessToken(token));
        QCOMPARE(StoredPlainToken(), QStringLiteral("1//newer-token-from-dialog-xyz"));
    }

    void tokensStayPrivate()
    {
        SetContactsEnabled(true);
        StoreRefreshToken(StoredRefreshToken);
        // The handler covers three calls: successes for both functions and then a refusal.
        const QtMessageHandler previous = qInstallMessageHandler(CaptureMessage);
        FServer.SetRoute("POST", TokenPath,
                         Reply(200, "{\"access_token\":\"" + AccessToken.toUtf8() + "\"}"));
        QString token;
        // The && skips the contacts call if the Gmail call fails.
        const bool first = GetGmailAccessToken(token) && GetContactAccessToken(token);
        FServer.SetRoute("POST", TokenPath, Reply(400, "{\"error\":\"invalid_grant\"}"));
        // Stores the token again so that a token is present for the refusal call.
        StoreRefreshToken(StoredRefreshToken);
        const bool refused = GetGmailAccessToken(token);
        // The previous handler is restored before any QVERIFY, because a failing check returns at
        // once and would leave the capture installed.
        qInstallMessageHandler(previous);
        QVERIFY(first);
        QVERIFY(!refused);
        {
            QMutexLocker lock(&MessagesLock);
            for (const QString &m : std::as_const(Messages)) {
                QVERIFY2(!m.contains(StoredRefreshToken) && !m.contains(AccessToken), qPrintable(m));
            }
        }
        // Checks every file under the home, hidden and nested ones too, for either token in plain
        // form.
        QDirIterator it(FHome->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray content = f.readAll();
            QVERIFY2(!content.contains(StoredRefreshToken.toUtf8()), qPrintable(f.fileName()));
            QVERIFY2(!content.contains(AccessToken.toUtf8()), qPrintable(f.fileName()));
        }
    }

    // Only configures the mechanism: the endpoints use /o/oauth2 paths on the server base, the
    // redirect is out-of-band, and no access token is fetched, so no request is sent.
    void configureXOAuth2()
    {
        TSASLXOAuth2 m;
        ConfigureXOAuth2(m, QStringLiteral("cid"), QStringLiteral("csecret"),
                         QStringLiteral("user@example.com"));
        const TOAuthSettings &o = m.OAuth();
        QCOMPARE(o.AccessTokenEndpoint, FServer.BaseUrl() + QStringLiteral("/o/oauth2/token"));
        QCOMPARE(o.AuthorizationEndpoint, FServer.BaseUrl() + QStringLiteral("/o/oauth2/auth"));
        QCOMPARE(o.RedirectionEndpoint, QStringLiteral("urn:ietf:wg:oauth:2.0:oob"));
        QCOMPARE(o.ResponseType, TOAuthSettings::rtAuthorizationCode);
        QCOMPARE(o.Scope, QStringLiteral("https://mail.google.com/"));
        QCOMPARE(o.ClientID, QStringLiteral("cid"));
        QCOMPARE(o.ClientSecret, QStringLiteral("csecret"));
        QCOMPARE(m.Username, QStringLiteral("user@example.com"));
        QVERIFY(m.AccessToken().isEmpty());
        QCOMPARE(FServer.RequestCount(), 0);
    }

    void destinationSetup()
    {
        // The same session and mechanism pointer go through all four steps, so each step checks
        // that SetupDestinationLogin replaces or clears what the one before left.
        TImapClient session;
        session.SetUsername(QStringLiteral("someone@gmail.example"));
        session.SetPassword(QStringLiteral("pw"));
        std::unique_ptr<TSASLXOAuth2> mechanism;

        // No authorization: password login.
        QVERIFY(!SetupDestinationLogin(session, mechanism));
        QCOMPARE(session.AuthType(), TImapAuthType::Login);
        QVERIFY(session.SaslMechanisms().isEmpty());
        QVERIFY(!mechanism);

        // With a token: XOAUTH2 as the only mechanism, for the session's account.
        StoreRefreshToken(StoredRefreshToken);
        FServer.SetRoute("POST", TokenPath,
                         Reply(200, "{\"access_token\":\"" + AccessToken.toUtf8() + "\"}"));
        QVERIFY(SetupDestinationLogin(session, mechanism));
        QVERIFY(mechanism);
        QCOMPARE(session.AuthType(), TImapAuthType::Sasl);
        // The session keeps only a raw pointer, while mechanism owns the object; the list must
        // hold exactly that one.
        QCOMPARE(session.SaslMechanisms(), QList<TSaslMechanism *>{mechanism.get()});
        QCOMPARE(mechanism->Username, QStringLiteral("someone@gmail.example"));
        QCOMPARE(mechanism->AccessToken(), AccessToken);
        QCOMPARE(mechanism->OAuth().ClientID, QString::fromLatin1(TestClientId));
        QCOMPARE(mechanism->OAuth().ClientSecret, QString::fromLatin1(TestClientSecret));

        // Set up again: a new mechanism replaces the old one in the session.
        FServer.SetRoute("POST", TokenPath, Reply(200, "{\"access_token\":\"second-token\"}"));
        QVERIFY(SetupDestinationLogin(session, mechanism));
        QCOMPARE(session.SaslMechanisms(), QList<TSaslMechanism *>{mechanism.get()});
        QCOMPARE(mechanism->AccessToken(), QStringLiteral("second-token"));

        // A later set-up without a token goes back to the password.
        FServer.SetRoute("POST", TokenPath, Reply(400, "{\"error\":\"invalid_grant\"}"));
        QVERIFY(!SetupDestinationLogin(session, mechanism));
        QCOMPARE(session.AuthType(), TImapAuthType::Login);
        QVERIFY(session.SaslMechanisms().isEmpty());
        QVERIFY(!mechanism);
        // The refusal in this step also deleted the stored token.
        QVERIFY(!TokenKeyExists());
    }
};

QTEST_GUILESS_MAIN(TestTokens)
#include "tst_tokens.moc"
