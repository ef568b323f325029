// The OAuth 2.0 client against a local HTTPS token endpoint: the
// authorization URL, the forms it posts, how it reads replies, and how it
// fails (refusals, missing answers, bad input).

#include "GoogleTestEnv.h"

#include "google/GoogleOAuth2.h"
#include "google/Pkce.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

namespace {

// Every token exchange is POSTed to this path. Routes set on it answer both operations, and
// formFields checks each recorded request against it.
const QByteArray TokenPath = "/oauth2/v4/token";

// Which of the two exchanges Run performs. Data columns carry it as int, and the tests cast it
// back with TOperation(operation).
enum TOperation
{
    opRefresh,
    opCode
};

} // namespace

// One HTTPS server and one temporary home serve every test. init wipes the server's routes and its
// request log, so each test sees only what it set up and sent.
class TestOAuth2 : public QObject
{
    Q_OBJECT

private:
    // The temporary directory passed as the home path to UseLocalGoogle. It lives as long as the
    // test object, so it outlasts every test.
    QTemporaryDir FHome;
    // Started once in initTestCase. Its base URL feeds UseLocalGoogle and the expected
    // authorization URLs.
    THttpsTestServer FServer;

    // Runs one exchange; returns the result and leaves the out value in VOut.
    TTokenExchangeResult Run(TOperation Op, const QString &Secret, const QString &Input, QString &VOut,
                             const QString &Redirect = QString::fromLatin1(OobRedirectUri))
    {
        // Every exchange uses the fixed scope "s1 s2" and TestClientId. Only the secret, the input
        // and the redirect vary between callers.
        TGoogleOAuth2 client(QString::fromLatin1(TestClientId), Secret, QStringLiteral("s1 s2"), Redirect);
        // A refresh hands back its three-valued result as it is. The code exchange only answers
        // true or false, mapped to teToken or teRefused. So Run never yields teNoAnswer for
        // opCode, which replies and noAnswer allow for.
        if (Op == opRefresh)
            return client.RefreshAccessToken(Input, VOut);
        return client.GetRefToken(Input, VOut) ? teToken : teRefused;
    }

private Q_SLOTS:
    // If the home directory or the server can't be set up, the whole test case stops here rather
    // than every test failing on its own.
    void initTestCase()
    {
        QVERIFY(FHome.isValid());
        QVERIFY(FServer.Start());
        UseLocalGoogle(FServer.BaseUrl(), FHome.path());
    }

    // Runs before each test function and each data row.
    void init()
    {
        // Without this, a route left by the previous row (a 500 reply, a stalled body) would
        // answer this row's POST.
        FServer.ClearRoutes();
        // RequestCount and Requests() then count only what the current test sent, e.g. exactly 1
        // in formFields and replies.
        FServer.ClearRequests();
        // Applied again before each test, so every test starts from the same local setup whatever
        // an earlier row changed.
        UseLocalGoogle(FServer.BaseUrl(), FHome.path());
    }

    // expectedStart covers everything up to the PKCE and state parameters. Those vary per client
    // and are checked by a pattern in codeUrl. The rows show that the blank between scopes, the
    // ':' and '/' of the redirect, and '<' '>' in the client id all stay unencoded.
    void codeUrl_data()
    {
        QTest::addColumn<QString>("clientId");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<QString>("expectedStart");

        const QString base = FServer.BaseUrl() + QStringLiteral("/o/oauth2/v2/auth?");
        QTest::newRow("two scopes, blank unencoded")
            << "id-1.apps"
            << "https://mail.google.com/ https://www.googleapis.com/auth/contacts.readonly"
            << QString::fromLatin1(OobRedirectUri)
            << base + "client_id=id-1.apps&scope=https://mail.google.com/ "
                      "https://www.googleapis.com/auth/contacts.readonly"
                      "&redirect_uri=urn:ietf:wg:oauth:2.0:oob&response_type=code&";
        QTest::newRow("loopback redirect")
            << "id-2"
            << "s"
            << "http://127.0.0.1:4711"
            << base + "client_id=id-2&scope=s&redirect_uri=http://127.0.0.1:4711&response_type=code&";
        // The client id holding <SCOPE> comes out exactly as given: the scope does not take its
        // place.
        QTest::newRow("placeholders compared with letter case")
            << "a<SCOPE>b"
            << "x" << QString::fromLatin1(OobRedirectUri)
            << base +
                   "client_id=a<SCOPE>b&scope=x&redirect_uri=urn:ietf:wg:oauth:2.0:oob&response_type=code&";
    }

    void codeUrl()
    {
        QFETCH(QString, clientId);
        QFETCH(QString, scope);
        QFETCH(QString, redirect);
        QFETCH(QString, expectedStart);
        // The fifth argument fixes the state, so the tail can be matched literally as
        // "state=the-state".
        const TGoogleOAuth2 client(clientId, QStringLiteral("secret"), scope, redirect,
                                   QStringLiteral("the-state"));
        const QString url = client.GetCodeUrl();
        QVERIFY2(url.startsWith(expectedStart), qPrintable(url));
        // rest holds only the PKCE part and the state, which follow response_type=code&.
        const QString rest = url.mid(expectedStart.size());
        // An S256 challenge is the base64url form of a 32-byte SHA-256 digest without padding: 32
        // bytes give ceil(32*4/3) = 43 characters from A-Z a-z 0-9 _ -.
        static const QRegularExpression tail(QStringLiteral(
            "^code_challenge=([A-Za-z0-9_-]{43})&code_challenge_method=S256&state=the-state$"));
        QVERIFY2(tail.match(rest).hasMatch(), qPrintable(rest));
        // Building the URL must not reach the token endpoint.
        QVERIFY(FServer.RequestCount() == 0);
    }

    void pkce()
    {
        // RFC 7636, appendix B.
        QCOMPARE(PkceChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
        // Each random token must also be 43 base64url characters, the same length as a challenge.
        // Two calls must differ.
        const QString a = NewRandomToken();
        const QString b = NewRandomToken();
        static const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        QVERIFY(urlSafe.match(a).hasMatch());
        QVERIFY(urlSafe.match(b).hasMatch());
        QVERIFY(a != b);
        // Two clients, two authorizations: their state and challenge differ.
        const TGoogleOAuth2 c1(QStringLiteral("id"), QString(), QStringLiteral("s"));
        const TGoogleOAuth2 c2(QStringLiteral("id"), QString(), QStringLiteral("s"));
        QVERIFY(c1.State() != c2.State());
        // Split at '&', fields 0 to 3 are client_id, scope, redirect_uri and response_type.
        // section(..., 4) therefore compares code_challenge, code_challenge_method and state
        // together.
        QVERIFY(c1.GetCodeUrl().section(QLatin1Char('&'), 4) != c2.GetCodeUrl().section(QLatin1Char('&'), 4));
    }

    // expected lists the fields in the order the body must carry them. code_verifier appears by
    // name only because its value is random.
    void formFields_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<QStringList>("expected"); // name=value, code_verifier's value left out

        const QString oob = QString::fromLatin1(OobRedirectUri);
        QTest::newRow("code") << int(opCode) << "sec"
                              << "4/abc" << oob
                              << QStringList{"client_id=" + QString::fromLatin1(TestClientId),
                                             "client_secret=sec",
                                             "code=4/abc",
                                             "grant_type=authorization_code",
                                             "redirect_uri=" + oob,
                                             "code_verifier"};
        // An empty secret drops the client_secret field entirely. The code is sent with its
        // trailing blank and newline untouched, not trimmed.
        QTest::newRow("code with trailing blank, no secret")
            << int(opCode) << ""
            << "4/abc \n"
            << "http://127.0.0.1:5000"
            << QStringList{"client_id=" + QString::fromLatin1(TestClientId), "code=4/abc \n",
                           "grant_type=authorization_code", "redirect_uri=http://127.0.0.1:5000",
                           "code_verifier"};
        // The '+' and '/' in this refresh token must arrive percent-encoded (see the pattern in
        // formFields) and decode back unchanged. A refresh sends neither redirect_uri nor
        // code_verifier.
        QTest::newRow("refresh") << int(opRefresh) << "sec"
                                 << "1//ref+tok/en" << oob
                                 << QStringList{"client_id=" + QString::fromLatin1(TestClientId),
                                                "client_secret=sec", "grant_type=refresh_token",
                                                "refresh_token=1//ref+tok/en"};
        QTest::newRow("refresh, no secret") << int(opRefresh) << ""
                                            << "r" << oob
                                            << QStringList{"client_id=" + QString::fromLatin1(TestClientId),
                                                           "grant_type=refresh_token", "refresh_token=r"};
    }

    void formFields()
    {
        QFETCH(int, operation);
        QFETCH(QString, secret);
        QFETCH(QString, input);
        QFETCH(QString, redirect);
        QFETCH(QStringList, expected);
        // One reply carries both tokens, so the same route serves refresh and code rows.
        FServer.SetRoute(
            "POST", TokenPath,
            Reply(200, "{\"access_token\":\"at-1\",\"refresh_token\":\"rt-1\",\"expires_in\":3599}"));
        QString out;
        QCOMPARE(Run(TOperation(operation), secret, input, out, redirect), teToken);
        // A refresh yields the access token and a code exchange yields the refresh token, both
        // read from the same reply.
        QCOMPARE(out, operation == opRefresh ? QStringLiteral("at-1") : QStringLiteral("rt-1"));

        QCOMPARE(FServer.RequestCount(), 1);
        const TTestHttpRequest r = FServer.Requests().at(0);
        QCOMPARE(r.Method, QByteArray("POST"));
        QCOMPARE(r.Path, TokenPath);
        QCOMPARE(r.Header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // Every name and value is percent-encoded: nothing but unreserved
        // characters and escapes between the separators.
        static const QRegularExpression encoded(QStringLiteral("^[A-Za-z0-9._~%-]+=[A-Za-z0-9._~%-]+$"));
        for (const QByteArray &pair : r.Body.split('&'))
            QVERIFY2(encoded.match(QString::fromLatin1(pair)).hasMatch(), pair.constData());

        // FormFields decodes the pairs in body order. The QCOMPARE below is on an ordered list, so
        // field order matters as well as content.
        const QList<QPair<QString, QString>> fields = FormFields(r.Body);
        QStringList got;
        for (const auto &f : fields)
            got << (f.first == QLatin1String("code_verifier") ? f.first
                                                              : f.first + QLatin1Char('=') + f.second);
        QCOMPARE(got, expected);
    }

    // One client both builds the URL and redeems the code. The verifier it posts must hash to the
    // challenge it published, which ties the two halves of PKCE together.
    void verifierMatchesChallenge()
    {
        FServer.SetRoute("POST", TokenPath, Reply(200, "{\"refresh_token\":\"rt\"}"));
        const TGoogleOAuth2 client(QString::fromLatin1(TestClientId), QString(), QStringLiteral("s"));
        // QUrlQuery pulls out the code_challenge parameter regardless of where it sits in the
        // query.
        const QString challenge =
            QUrlQuery(QUrl(client.GetCodeUrl())).queryItemValue(QStringLiteral("code_challenge"));
        QString refresh;
        QVERIFY(client.GetRefToken(QStringLiteral("code"), refresh));
        QString verifier;
        for (const auto &f : FormFields(FServer.Requests().at(0).Body))
            if (f.first == QLatin1String("code_verifier"))
                verifier = f.second;
        QCOMPARE(verifier.size(), 43);
        // PkceChallenge, checked against the RFC example in pkce, recomputes the challenge from
        // the posted verifier.
        QCOMPARE(PkceChallenge(verifier), challenge);
    }

    // expectedOut "old" means the out argument must be left as it was; "" means it must be
    // emptied. A non-2xx status keeps "old". Most unusable 200 bodies empty it, but an empty body
    // and the huge body keep "old".
    void replies_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("expectedOut"); // "old" = left as it was

        const QByteArray json = "application/json; charset=utf-8";
        // The complete reply carries both tokens. A refresh must pick access_token and a code
        // exchange must pick refresh_token.
        const QByteArray full =
            "{\"access_token\":\"ya29.A-b_c\",\"expires_in\":3599,\"refresh_token\":\"1//r-t\","
            "\"scope\":\"https://mail.google.com/\",\"token_type\":\"Bearer\"}";
        QTest::newRow("refresh ok") << int(opRefresh) << 200 << full << json << int(teToken) << "ya29.A-b_c";
        QTest::newRow("code ok") << int(opCode) << 200 << full << json << int(teToken) << "1//r-t";
        // CRLF line ends, blanks around colons and access_token as the last member must all still
        // parse.
        QTest::newRow("multi-line reply")
            << int(opRefresh) << 200
            << QByteArray("{\r\n  \"token_type\" : \"Bearer\",\r\n  \"expires_in\": 3599,\r\n"
                          "  \"access_token\": \"at-last\"\r\n}\r\n")
            << json << int(teToken) << "at-last";
        // The charset named in Content-Type does not stop an ASCII JSON reply from being read.
        QTest::newRow("reply in another charset")
            << int(opRefresh) << 200 << QByteArray("{\"access_token\":\"at-l1\"}")
            << QByteArray("application/json; charset=ISO-8859-1") << int(teToken) << "at-l1";
        const QByteArray noRefresh = "{\"access_token\":\"at-2\",\"expires_in\":3599}";
        QTest::newRow("no refresh token: refresh ok")
            << int(opRefresh) << 200 << noRefresh << json << int(teToken) << "at-2";
        // A code exchange needs refresh_token. Without it the exchange fails and out is emptied,
        // while a refresh of the same reply succeeds.
        QTest::newRow("no refresh token: code fails, out emptied")
            << int(opCode) << 200 << noRefresh << json << int(teRefused) << "";
        // Member names are matched with exact letter case, so "Access_Token" counts as no token.
        QTest::newRow("member with other letter case")
            << int(opRefresh) << 200 << QByteArray("{\"Access_Token\":\"x\"}") << json << int(teRefused)
            << "";
        QTest::newRow("invalid_grant 400")
            << int(opRefresh) << 400 << QByteArray("{\"error\":\"invalid_grant\"}") << json << int(teRefused)
            << "old";
        // The status decides the outcome: a 401 is refused even though its body holds an
        // access_token.
        QTest::newRow("invalid_client 401 with token member")
            << int(opRefresh) << 401 << QByteArray("{\"access_token\":\"never\"}") << json << int(teRefused)
            << "old";
        QTest::newRow("code refused") << int(opCode) << 400 << QByteArray("{\"error\":\"invalid_grant\"}")
                                      << json << int(teRefused) << "old";
        // The 302 points at /elsewhere, which would answer "followed". The request count of 1 in
        // replies proves the redirect was not followed.
        QTest::newRow("redirect not followed")
            << int(opRefresh) << 302 << QByteArray() << json << int(teRefused) << "old";
        // 5xx statuses count as no answer, not as a refusal. For a code exchange replies expects
        // teRefused instead, because the bool form can't tell the two apart.
        QTest::newRow("server failure 500 keeps")
            << int(opRefresh) << 500 << QByteArray("<html><body>Error</body></html>")
            << QByteArray("text/html") << int(teNoAnswer) << "old";
        QTest::newRow("503") << int(opRefresh) << 503 << QByteArray() << json << int(teNoAnswer) << "old";
        // An empty 200 body is refused and keeps "old". Blanks only, in the next row, is refused
        // and empties out.
        QTest::newRow("empty body") << int(opRefresh) << 200 << QByteArray() << json << int(teRefused)
                                    << "old";
        QTest::newRow("blanks only") << int(opRefresh) << 200 << QByteArray(" \r\n") << json << int(teRefused)
                                     << "";
        QTest::newRow("HTML page") << int(opRefresh) << 200
                                   << QByteArray("<!DOCTYPE html><html><head><title>Sign in</title></head>"
                                                 "<body><p>a, b, c</p></body></html>")
                                   << QByteArray("text/html; charset=utf-8") << int(teRefused) << "";
        // Bad bytes in some other member must not spoil a valid access_token.
        QTest::newRow("invalid UTF-8 elsewhere")
            << int(opRefresh) << 200 << QByteArray("{\"access_token\":\"at-3\",\"x\":\"\xff\xfe\xc3\"}")
            << json << int(teToken) << "at-3";
        // A token containing invalid UTF-8, a blank, or an escaped CR LF (decoded by JSON into
        // real line-break characters) is refused and out is emptied.
        QTest::newRow("invalid UTF-8 in the token")
            << int(opRefresh) << 200 << QByteArray("{\"access_token\":\"a\xff\"}") << json << int(teRefused)
            << "";
        QTest::newRow("token with blank") << int(opRefresh) << 200 << QByteArray("{\"access_token\":\"a b\"}")
                                          << json << int(teRefused) << "";
        QTest::newRow("token with line break")
            << int(opRefresh) << 200 << QByteArray("{\"access_token\":\"a\\r\\nX-Injected: 1\"}") << json
            << int(teRefused) << "";
        // The top level must be an object. A token inside an array does not count.
        QTest::newRow("array instead of object")
            << int(opRefresh) << 200 << QByteArray("[{\"access_token\":\"x\"}]") << json << int(teRefused)
            << "";
        // 200000 nested braces, which are not valid JSON, must end as a plain refusal with out
        // emptied.
        QTest::newRow("deeply nested")
            << int(opRefresh) << 200 << QByteArray(200000, '{') + QByteArray(200000, '}') << json
            << int(teRefused) << "";
        // 3 * 1024 * 1024 = 3145728 bytes of padding follow a valid access_token. The reply is
        // still refused and out keeps "old".
        QTest::newRow("huge body") << int(opRefresh) << 200
                                   << QByteArray("{\"access_token\":\"x\",\"pad\":\"") +
                                          QByteArray(3 * 1024 * 1024, 'a') + QByteArray("\"}")
                                   << json << int(teRefused) << "old";
    }

    void replies()
    {
        QFETCH(int, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, expected);
        QFETCH(QString, expectedOut);
        // contentType defaults are replaced per row, e.g. text/html for the 500 page.
        TTestHttpResponse reply = Reply(status, body, contentType);
        // Only the 302 row needs a Location, and it points at this server's /elsewhere route.
        if (status == 302)
            reply.ExtraHeaders = {{"Location", FServer.BaseUrl().toUtf8() + "/elsewhere"}};
        FServer.SetRoute("POST", TokenPath, reply);
        // Both POST and GET are routed so that a followed redirect would succeed with either
        // method. Only the request count check then rules it out.
        FServer.SetRoute("POST", "/elsewhere",
                         Reply(200, "{\"access_token\":\"followed\",\"refresh_token\":\"f\"}"));
        FServer.SetRoute("GET", "/elsewhere",
                         Reply(200, "{\"access_token\":\"followed\",\"refresh_token\":\"f\"}"));

        // Preset so rows can tell "left as it was" ("old") from "emptied" ("").
        QString out = QStringLiteral("old");
        const TTokenExchangeResult result =
            Run(TOperation(operation), QStringLiteral("s"), QStringLiteral("in"), out);
        // Code exchanges report failure only as teRefused, so rows expecting teNoAnswer are mapped
        // before comparing.
        QCOMPARE(int(result), operation == opCode && expected == teNoAnswer ? int(teRefused) : expected);
        QCOMPARE(out, expectedOut);
        // Exactly one request: no retry after a failure and no second request for a redirect.
        QCOMPARE(FServer.RequestCount(), 1);
        // The public form says only true or false.
        if (operation == opRefresh) {
            TGoogleOAuth2 client(QString::fromLatin1(TestClientId), QString(), QString());
            QString again = QStringLiteral("old");
            QCOMPARE(client.RefToken2Token(QStringLiteral("in"), again), expected == teToken);
            QCOMPARE(again, expectedOut);
        }
    }

    // slow, stall and close are applied to the reply by SpoilReply. The remaining kinds are set up
    // in noAnswer by pointing the client at another host, port or scheme, or by emptying the CA
    // file variable.
    void noAnswer_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("answer later than the read time-out") << "slow";
        QTest::newRow("body stalls past the read time-out") << "stall";
        QTest::newRow("connection closed without answer") << "close";
        QTest::newRow("nothing listens") << "refused";
        QTest::newRow("certificate for another name") << "wrong-name";
        QTest::newRow("certificate from an unknown CA") << "untrusted";
        QTest::newRow("plain http endpoint") << "http";
    }

    void noAnswer()
    {
        QFETCH(QString, kind);
        const QByteArray ok = "{\"access_token\":\"late\",\"refresh_token\":\"late\"}";
        // A second server whose certificate names another host. It is started only for the
        // wrong-name row, so elsewhere its request count stays 0.
        THttpsTestServer other(THttpsTestServer::ctWrongName);
        TTestHttpResponse reply = Reply(200, ok);
        SpoilReply(reply, kind);
        FServer.SetRoute("POST", TokenPath, reply);
        if (kind == QLatin1String("refused"))
            qputenv("TIDEWELL_GOOGLE_TOKEN_HOST", "https://127.0.0.1:" + QByteArray::number(ClosedPort()));
        if (kind == QLatin1String("wrong-name")) {
            QVERIFY(other.Start());
            other.SetRoute("POST", TokenPath, Reply(200, ok));
            qputenv("TIDEWELL_GOOGLE_TOKEN_HOST", other.BaseUrl().toUtf8());
        }
        // An empty CA file variable leaves the client unable to trust the test server's
        // certificate.
        if (kind == QLatin1String("untrusted"))
            qputenv("TIDEWELL_CA_FILE", "");
        if (kind == QLatin1String("http"))
            qputenv("TIDEWELL_GOOGLE_TOKEN_HOST", "http://127.0.0.1:" + QByteArray::number(FServer.Port()));

        QElapsedTimer clock;
        clock.start();
        // Each kind runs both exchanges. A refresh must report teNoAnswer and a code exchange
        // teRefused, and out stays "old" in both.
        for (TOperation op : {opRefresh, opCode}) {
            QString out = QStringLiteral("old");
            const TTokenExchangeResult result = Run(op, QStringLiteral("s"), QStringLiteral("in"), out);
            QCOMPARE(int(result), op == opRefresh ? int(teNoAnswer) : int(teRefused));
            QCOMPARE(out, QStringLiteral("old"));
        }
        // Given up by the client, not answered late by the server.
        QVERIFY(clock.elapsed() < 2 * TestReadTimeoutMs * 4);
        // For these two kinds no request reaches FServer at all.
        if (kind == QLatin1String("http") || kind == QLatin1String("refused"))
            QCOMPARE(FServer.RequestCount(), 0);
        // A wrong-name server must be dropped before any request is sent to it.
        QCOMPARE(other.RequestCount(), 0);
    }

    // Only an https scheme yields a configuration, matched regardless of letter case. A leading
    // blank is not trimmed, so that row, like http and the empty string, gets none.
    void createHttpsHandler_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("tls");
        QTest::newRow("https") << "https://oauth2.example/token" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://oauth2.example/token" << true;
        QTest::newRow("http") << "http://oauth2.example/token" << false;
        QTest::newRow("blank in front") << " https://oauth2.example/token" << false;
        QTest::newRow("empty") << "" << false;
    }

    void createHttpsHandler()
    {
        QFETCH(QString, url);
        QFETCH(bool, tls);
        const std::optional<QSslConfiguration> conf = CreateHttpsHandler(url);
        QCOMPARE(conf.has_value(), tls);
        if (tls) {
            // Every TLS configuration it returns verifies the peer and offers no client
            // certificate.
            QCOMPARE(conf->peerVerifyMode(), QSslSocket::VerifyPeer);
            QVERIFY(conf->localCertificate().isNull());
        }
    }

    void readTimeoutSetting()
    {
        // 0 does not mean "no time-out": it falls back to the default of 15000.
        SetHttpsReadTimeoutMs(0);
        QCOMPARE(HttpsReadTimeoutMs(), DefaultHttpsReadTimeoutMs);
        QCOMPARE(DefaultHttpsReadTimeoutMs, 15000);
        // Ends at TestReadTimeoutMs rather than the default.
        SetHttpsReadTimeoutMs(TestReadTimeoutMs);
        QCOMPARE(HttpsReadTimeoutMs(), TestReadTimeoutMs);
    }

    void ignoresApplicationProxy()
    {
        FServer.SetRoute("POST", TokenPath, Reply(200, "{\"access_token\":\"direct\"}"));
        // The application proxy points at a port with no listener. The exchange can only succeed
        // if it bypasses this proxy.
        QNetworkProxy::setApplicationProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), ClosedPort()));
        QString out;
        const TTokenExchangeResult result = Run(opRefresh, QString(), QStringLiteral("r"), out);
        // Reset before the checks, because a failing QCOMPARE returns at once and would otherwise
        // leave the proxy set for later tests.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QCOMPARE(result, teToken);
        QCOMPARE(out, QStringLiteral("direct"));
    }

    void blocksOnWorkerWithoutEventLoop()
    {
        FServer.SetRoute("POST", TokenPath, Reply(200, "{\"access_token\":\"from-worker\"}"));
        QString out;
        // Preset to a failing value so the check fails if the thread never assigns a result.
        TTokenExchangeResult result = teNoAnswer;
        // The thread only runs this lambda and never calls exec(), so it has no event loop.
        // RefreshAccessToken must complete by blocking.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            TGoogleOAuth2 client(QString::fromLatin1(TestClientId), QString(), QStringLiteral("s"));
            result = client.RefreshAccessToken(QStringLiteral("r"), out);
        }));
        worker->start();
        // Gives the worker up to 30000 ms to finish before the test fails.
        QVERIFY(worker->wait(30000));
        QCOMPARE(result, teToken);
        QCOMPARE(out, QStringLiteral("from-worker"));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestOAuth2)
#include "tst_oauth2.moc"
