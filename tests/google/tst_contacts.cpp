// The contact download: the People API reply turned into pairs, and the
// thread's request and failures against a local HTTPS People API.

#include "GoogleTestEnv.h"

#include "google/GetGoogleContactWithOAuth2Thread.h"

#include <QtTest>

namespace {

// Path of the People API connections route; every route set on the test server and every check of
// a recorded request's path or target is built from it.
const QByteArray ConnectionsPath = "/v1/people/me/connections";

// Pairs written "key=value", separated by " | ".
QString Pairs(const TKeyValueList &List)
{
    // Each item becomes "key=value" and items are joined with " | ", so an empty list gives an
    // empty string, which the data rows use to mean no pairs.
    QStringList out;
    for (const TKeyValueItem &i : List)
        out << i.Key() + QLatin1Char('=') + i.Value();
    return out.join(QLatin1String(" | "));
}

} // namespace

class TestContacts : public QObject
{
    Q_OBJECT

private:
    // Temporary folder handed to the code as TIDEWELL_HOME by init(), so no test touches a real
    // program folder.
    QTemporaryDir FHome;
    // One local HTTPS server for all tests, started once in initTestCase; routes and recorded
    // requests are cleared before each test.
    THttpsTestServer FServer;

    // Runs a download to its end on a worker thread; the list keeps what it got.
    bool RunThread(const QString &Token, int Max, TKeyValueList &List, bool TerminateFirst = false)
    {
        // The thread writes into List through the pointer, so the list has to stay alive until
        // wait() returns.
        TGetGoogleContactWithOAuth2Thread thread(Token, &List, Max);
        if (thread.ThreadDone)
            return true; // must start false; makes the caller's check fail
        // Terminating before Start lets noRequest check that a thread stopped this early sends no
        // request and does not report ThreadDone.
        if (TerminateFirst)
            thread.Terminate();
        thread.Start();
        // Bounds each download to 30 seconds; a thread still running by then counts as a failure.
        if (!thread.wait(30000))
            return false;
        // ThreadDone is the thread's own success flag, read only after the thread has ended.
        return thread.ThreadDone;
    }

private Q_SLOTS:
    // Runs once: without a valid temporary folder and a listening server, no later test can run.
    void initTestCase()
    {
        QVERIFY(FHome.isValid());
        QVERIFY(FServer.Start());
    }

    void init()
    {
        // Called before every test because failures() overwrites TIDEWELL_GOOGLE_PEOPLE_HOST with
        // a closed port or another server; without this reset, later tests would go to that host.
        UseLocalGoogle(FServer.BaseUrl(), FHome.path());
        FServer.ClearRoutes();
        FServer.ClearRequests();
    }

    void replyToPairs_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("pairs");

        // Only the first displayName is used, and it is paired with every address; the second name
        // and the "type" field change nothing.
        QTest::newRow("two addresses, one name")
            << QByteArray("{\"connections\":[{\"resourceName\":\"people/"
                          "c1\",\"names\":[{\"displayName\":\"山田 太郎\"},"
                          "{\"displayName\":\"Second\"}],\"emailAddresses\":[{\"value\":\"a@example.jp\"},"
                          "{\"value\":\"b@example.jp\",\"type\":\"work\"}]}],\"totalPeople\":1}")
            << true << QString::fromUtf8("a@example.jp=山田 太郎 | b@example.jp=山田 太郎");
        // With no names, the first organization's name takes the place of the display name.
        QTest::newRow("organization when no names")
            << QByteArray("{\"connections\":[{\"organizations\":[{\"name\":\"Acme\"},{\"name\":\"Other\"}],"
                          "\"emailAddresses\":[{\"value\":\"info@acme.example\"}]}]}")
            << true << "info@acme.example=Acme";
        QTest::newRow("organization when names is empty")
            << QByteArray("{\"connections\":[{\"names\":[],\"organizations\":[{\"name\":\"Acme\"}],"
                          "\"emailAddresses\":[{\"value\":\"x@acme.example\"}]}]}")
            << true << "x@acme.example=Acme";
        // An empty display name does not fall back to the organization: the person gives no pair
        // at all.
        QTest::newRow("empty display name: no organization, no pair")
            << QByteArray(
                   "{\"connections\":[{\"names\":[{\"displayName\":\"\"}],\"organizations\":[{\"name\":"
                   "\"Acme\"}],\"emailAddresses\":[{\"value\":\"x@acme.example\"}]}]}")
            << true << "";
        // A person with neither name nor organization is skipped without failing, and the next
        // person is still read.
        QTest::newRow("no name, no organization: no pair")
            << QByteArray(
                   "{\"connections\":[{\"emailAddresses\":[{\"value\":\"nobody@example.jp\"}]},"
                   "{\"names\":[{\"displayName\":\"B\"}],\"emailAddresses\":[{\"value\":\"b@x.jp\"}]}]}")
            << true << "b@x.jp=B";
        // An address whose local part is in quotes yields two pairs, the quoted form first and
        // then the same address without the quotes.
        QTest::newRow("quoted local part gives its unquoted twin")
            << QByteArray("{\"connections\":[{\"names\":[{\"displayName\":\"Q\"}],\"emailAddresses\":"
                          "[{\"value\":\"\\\"a..b\\\"@docomo.example\"}]}]}")
            << true << "\"a..b\"@docomo.example=Q | a..b@docomo.example=Q";
        QTest::newRow("name with quote and backslash unchanged")
            << QByteArray("{\"connections\":[{\"names\":[{\"displayName\":\"A \\\"B\\\" C\\\\D\"}],"
                          "\"emailAddresses\":[{\"value\":\"q@x.jp\"}]}]}")
            << true << "q@x.jp=A \"B\" C\\D";
        QTest::newRow("name that is only quotes")
            << QByteArray("{\"connections\":[{\"names\":[{\"displayName\":\"\\\"\\\"\"}],"
                          "\"emailAddresses\":[{\"value\":\"q@x.jp\"}]}]}")
            << true << "q@x.jp=\"\"";
        QTest::newRow("empty address kept")
            << QByteArray("{\"connections\":[{\"names\":[{\"displayName\":\"E\"}],\"emailAddresses\":"
                          "[{\"value\":\"\"}]}]}")
            << true << "=E";
        // A number in displayName is taken as its digits rather than failing.
        QTest::newRow("numeric name as its digits")
            << QByteArray("{\"connections\":[{\"names\":[{\"displayName\":42}],\"emailAddresses\":"
                          "[{\"value\":\"n@x.jp\"}]}]}")
            << true << "n@x.jp=42";
        QTest::newRow("person without addresses")
            << QByteArray("{\"connections\":[{\"names\":[{\"displayName\":\"N\"}]}]}") << true << "";
        QTest::newRow("empty connections") << QByteArray("{\"connections\":[]}") << true << "";
        QTest::newRow("multi-line reply")
            << QByteArray(
                   "{\n  \"connections\": [\n    {\n      \"names\": [\n        {\n"
                   "          \"displayName\": \"M\"\n        }\n      ],\n      \"emailAddresses\": [\n"
                   "        {\n          \"value\": \"m@x.jp\"\n        }\n      ]\n    }\n  ]\n}\n")
            << true << "m@x.jp=M";
        // The byte 0xff cannot be decoded as UTF-8; QString::fromUtf8 in replyToPairs turns it
        // into U+FFFD, whose UTF-8 bytes are EF BF BD, so the name reads "A" followed by the
        // replacement character.
        QTest::newRow("invalid UTF-8 inside a name")
            << QByteArray("{\"connections\":[{\"names\":[{\"displayName\":\"A\xff\"}],\"emailAddresses\":"
                          "[{\"value\":\"u@x.jp\"}]}]}")
            << true << QString::fromUtf8("u@x.jp=A\xef\xbf\xbd");

        // Failures; pairs made before the failure stay.
        QTest::newRow("no connections (account without contacts)")
            << QByteArray("{\"totalPeople\":0}") << false << "";
        // An empty reply is a failure, not an empty list of pairs.
        QTest::newRow("empty text") << QByteArray() << false << "";
        QTest::newRow("HTML page") << QByteArray("<html><body>Error 404</body></html>") << false << "";
        QTest::newRow("array at the top") << QByteArray("[{\"connections\":[]}]") << false << "";
        QTest::newRow("connections not an array") << QByteArray("{\"connections\":{}}") << false << "";
        QTest::newRow("person not an object") << QByteArray("{\"connections\":[\"x\"]}") << false << "";
        QTest::newRow("names not an array")
            << QByteArray("{\"connections\":[{\"names\":\"x\",\"emailAddresses\":[{\"value\":\"a@b\"}]}]}")
            << false << "";
        // If the first name lacks displayName, the whole reply fails; no fallback to givenName or
        // to an organization is taken.
        QTest::newRow("first name without displayName")
            << QByteArray("{\"connections\":[{\"names\":[{\"givenName\":\"G\"}],\"emailAddresses\":"
                          "[{\"value\":\"g@x.jp\"}]}]}")
            << false << "";
        QTest::newRow("first organization without name")
            << QByteArray("{\"connections\":[{\"organizations\":[{\"title\":\"T\"}],\"emailAddresses\":"
                          "[{\"value\":\"t@x.jp\"}]}]}")
            << false << "";
        // Reading stops at the address with no value: v1 is already in the list and stays there,
        // and v3 is never added.
        QTest::newRow("address without value: earlier pairs stay")
            << QByteArray("{\"connections\":[{\"names\":[{\"displayName\":\"V\"}],\"emailAddresses\":"
                          "[{\"value\":\"v1@x.jp\"},{\"type\":\"home\"},{\"value\":\"v3@x.jp\"}]}]}")
            << false << "v1@x.jp=V";
        QTest::newRow("addresses not an array")
            << QByteArray("{\"connections\":[{\"names\":[{\"displayName\":\"V\"}],\"emailAddresses\":7}]}")
            << false << "";
        QTest::newRow("invalid UTF-8 in the structure")
            << QByteArray("{\"connections\"\xff:[]}") << false << "";
        QTest::newRow("truncated") << QByteArray("{\"connections\":[{\"names\":[{\"displayName\":\"T")
                                   << false << "";
        // 100000 nested brackets must make the parse fail rather than exhaust the stack.
        QTest::newRow("deeply nested") << QByteArray("{\"connections\":") + QByteArray(100000, '[') +
                                              QByteArray(100000, ']') + QByteArray("}")
                                       << false << "";
    }

    void replyToPairs()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, expected);
        QFETCH(QString, pairs);
        TKeyValueList list;
        // The reply is decoded to a QString before the call, so this path never sees invalid
        // UTF-8, only the replacement character.
        QCOMPARE(AppendPeopleConnections(QString::fromUtf8(json), list), expected);
        QCOMPARE(Pairs(list), pairs);
    }

    void unescape_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The outer quotes are removed only when the text is a quoted string.
        QTest::newRow("string") << "\"abc\""
                                << "abc";
        // Inside the quotes, an escaped quote becomes a plain quote.
        QTest::newRow("escaped quotes") << "\"a\\\"b\\\"\""
                                        << "a\"b\"";
        // A backslash that does not come before a quote is kept as it is.
        QTest::newRow("backslash kept") << "\"C:\\dir\""
                                        << "C:\\dir";
        // Text without quotes, such as a number or a bare word, is returned unchanged.
        QTest::newRow("digits") << "123"
                                << "123";
        QTest::newRow("word") << "null"
                              << "null";
        QTest::newRow("blanks trimmed first") << " \"x\" "
                                              << "x";
        // A single quote character does not count as a quoted string and is returned as it is.
        QTest::newRow("lone quote") << "\""
                                    << "\"";
    }

    void unescape()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(UnescapeJsonString(text), expected);
    }

    void request_data()
    {
        QTest::addColumn<int>("max");
        QTest::addColumn<QByteArray>("target");
        const QByteArray base = ConnectionsPath + "?personFields=names,emailAddresses,organizations";
        // The page size is capped at 1000: a maximum of 1500 still asks for 1000.
        QTest::newRow("1500 lowered to 1000") << 1500 << base + "&pageSize=1000";
        QTest::newRow("1000") << 1000 << base + "&pageSize=1000";
        QTest::newRow("100") << 100 << base + "&pageSize=100";
        QTest::newRow("1") << 1 << base + "&pageSize=1";
        // A maximum of zero or below leaves pageSize out of the query entirely.
        QTest::newRow("0: no page size") << 0 << base;
        QTest::newRow("negative: no page size") << -5 << base;
    }

    void request()
    {
        QFETCH(int, max);
        QFETCH(QByteArray, target);
        FServer.SetRoute("GET", ConnectionsPath,
                         Reply(200, "{\"connections\":[{\"names\":[{\"displayName\":\"R\"}],"
                                    "\"emailAddresses\":[{\"value\":\"r@x.jp\"}]}]}"));
        // Long enough that a folding client would break the header.
        const QString token = QStringLiteral("ya29.") + QString(1500, QLatin1Char('T'));
        // The list starts with a pair so the test can show that the download appends after it and
        // does not replace it.
        TKeyValueList list{TKeyValueItem(QStringLiteral("old@x.jp"), QStringLiteral("Old"))};
        QVERIFY(RunThread(token, max, list));
        QCOMPARE(Pairs(list), QStringLiteral("old@x.jp=Old | r@x.jp=R"));

        QCOMPARE(FServer.RequestCount(), 1);
        const TTestHttpRequest r = FServer.Requests().at(0);
        QCOMPARE(r.Method, QByteArray("GET"));
        QCOMPARE(r.Target, target);
        // Exactly one Authorization header is sent, and the raw head holds it whole between CR LF
        // pairs, so the long token was not split across lines.
        QCOMPARE(r.HeaderCount("Authorization"), 1);
        QVERIFY(r.RawHead.contains("\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n"));
    }

    void downloadTwice()
    {
        // Both downloads get the same reply, so any change in the list comes from the second run.
        FServer.SetRoute("GET", ConnectionsPath,
                         Reply(200, "{\"connections\":[{\"names\":[{\"displayName\":\"D\"}],"
                                    "\"emailAddresses\":[{\"value\":\"d@x.jp\"}]}]}"));
        TKeyValueList list;
        QVERIFY(RunThread(QStringLiteral("t"), 10, list));
        // The second run reuses the same list, and nothing is deduplicated: the same pair appears
        // twice.
        QVERIFY(RunThread(QStringLiteral("t"), 10, list));
        QCOMPARE(Pairs(list), QStringLiteral("d@x.jp=D | d@x.jp=D"));
    }

    void noRequest_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("terminate");
        QTest::newRow("empty token") << "" << false;
        QTest::newRow("terminated before the request") << "t" << true;
        // A token with CR LF in it must be refused before any request, so the extra header line is
        // never sent.
        QTest::newRow("token with a line break") << "t\r\nX-Injected: 1" << false;
    }

    void noRequest()
    {
        QFETCH(QString, token);
        QFETCH(bool, terminate);
        FServer.SetRoute("GET", ConnectionsPath, Reply(200, "{\"connections\":[]}"));
        TKeyValueList list;
        // In every row the thread reports failure, and the server records no request at all.
        QVERIFY(!RunThread(token, 10, list, terminate));
        QCOMPARE(FServer.RequestCount(), 0);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("expired token 401")
            << "" << 401 << QByteArray("{\"error\":{\"code\":401,\"status\":\"UNAUTHENTICATED\"}}");
        QTest::newRow("API not enabled 403") << "" << 403 << QByteArray("{\"error\":{\"code\":403}}");
        QTest::newRow("server failure 500") << "" << 500 << QByteArray("<html>oops</html>");
        QTest::newRow("redirect") << "" << 302 << QByteArray();
        QTest::newRow("empty body") << "" << 200 << QByteArray();
        QTest::newRow("HTML page") << "" << 200 << QByteArray("<!DOCTYPE html><html><body>Hi</body></html>");
        QTest::newRow("no connections") << "" << 200 << QByteArray("{}");
        // A valid reply padded with more than 17 MiB of filler must still fail and leave the list
        // empty.
        QTest::newRow("huge body") << "" << 200
                                   << QByteArray("{\"connections\":[],\"pad\":\"") +
                                          QByteArray(17 * 1024 * 1024, 'p') + QByteArray("\"}");
        QTest::newRow("deeply nested") << "" << 200 << QByteArray(50000, '[') + QByteArray(50000, ']');
        QTest::newRow("slow answer") << "slow" << 200 << QByteArray("{\"connections\":[]}");
        QTest::newRow("stalled body") << "stall" << 200 << QByteArray("{\"connections\":[]}");
        QTest::newRow("closed without answer") << "close" << 200 << QByteArray("{\"connections\":[]}");
        // "refused" and "wrong-name" are not handled by SpoilReply; failures() sets them up by
        // pointing the People host somewhere else.
        QTest::newRow("nothing listens") << "refused" << 200 << QByteArray("{\"connections\":[]}");
        QTest::newRow("certificate for another name")
            << "wrong-name" << 200 << QByteArray("{\"connections\":[]}");
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        TTestHttpResponse reply = Reply(status, body);
        // The redirect points at /elsewhere, which has a valid reply; the path check at the end
        // shows that route was never requested.
        if (status == 302)
            reply.ExtraHeaders = {{"Location", FServer.BaseUrl().toUtf8() + "/elsewhere"}};
        SpoilReply(reply, kind);
        FServer.SetRoute("GET", ConnectionsPath, reply);
        FServer.SetRoute("GET", "/elsewhere", Reply(200, "{\"connections\":[]}"));
        // Built in every row but started only for "wrong-name"; a server that is not started
        // records no requests, so the count check below holds in all rows.
        THttpsTestServer other(THttpsTestServer::ctWrongName);
        if (kind == QLatin1String("refused"))
            qputenv("TIDEWELL_GOOGLE_PEOPLE_HOST", "https://127.0.0.1:" + QByteArray::number(ClosedPort()));
        if (kind == QLatin1String("wrong-name")) {
            // This server's certificate does not match its host name; since it records no request,
            // the TLS handshake must fail before the request is sent.
            QVERIFY(other.Start());
            other.SetRoute("GET", ConnectionsPath, Reply(200, body));
            qputenv("TIDEWELL_GOOGLE_PEOPLE_HOST", other.BaseUrl().toUtf8());
        }
        TKeyValueList list;
        QVERIFY(!RunThread(QStringLiteral("token"), 10, list));
        // Every kind of failure leaves the list empty, because no pair is appended before the
        // reply has been read.
        QVERIFY(list.isEmpty());
        QCOMPARE(other.RequestCount(), 0);
        for (const TTestHttpRequest &r : FServer.Requests())
            QCOMPARE(r.Path, ConnectionsPath); // the redirect is not followed
    }

    // The end handler runs on the creating thread and sees the result.
    void endHandler()
    {
        FServer.SetRoute("GET", ConnectionsPath,
                         Reply(200, "{\"connections\":[{\"names\":[{\"displayName\":\"H\"}],"
                                    "\"emailAddresses\":[{\"value\":\"h@x.jp\"}]}]}"));
        TKeyValueList list;
        // Allocated on the heap because FreeOnTerminate lets the thread delete itself after the
        // end handler; the test does not touch the pointer after Start.
        auto *thread = new TGetGoogleContactWithOAuth2Thread(QStringLiteral("t"), &list, 1000);
        QCOMPARE(thread->Token(), QStringLiteral("t"));
        thread->FreeOnTerminate = true;
        bool ended = false;
        bool done = false;
        QThread *handlerThread = nullptr;
        // The handler captures locals by reference; it can run only while QTRY_VERIFY_WITH_TIMEOUT
        // spins the event loop on this thread.
        thread->OnTerminate = [&](TWorkerThread *t) {
            ended = true;
            done = static_cast<TGetGoogleContactWithOAuth2Thread *>(t)->ThreadDone;
            handlerThread = QThread::currentThread();
        };
        thread->Start();
        QTRY_VERIFY_WITH_TIMEOUT(ended, 30000);
        QVERIFY(done);
        // Shows the handler ran on the test thread, not on the worker thread.
        QCOMPARE(handlerThread, QThread::currentThread());
        QCOMPARE(Pairs(list), QStringLiteral("h@x.jp=H"));
    }
};

QTEST_GUILESS_MAIN(TestContacts)
#include "tst_contacts.moc"
