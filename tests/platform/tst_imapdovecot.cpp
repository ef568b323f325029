/*
 * Runs the IMAP client against a real Dovecot server that is started once for the class, with
 * three password users, seeded messages and mailboxes stored under their modified UTF-7 names.
 * Each test builds its own TImapClient, points it at the shared server through SetUp, connects,
 * and checks both the results and the LastFailure category on refusals. xoauth2Login starts a
 * separate Dovecot that checks bearer tokens at a local HTTPS introspection endpoint. The tests
 * share one mail store, so src's INBOX must hold exactly the two messages added at start;
 * largeLabelSearch seeds its messages into another mailbox.
 */
#include "platform/ImapClient.h"
#include "platform/ModifiedUtf7.h"
#include "platform/SaslMechanism.h"
#include "support/DovecotServer.h"
#include "support/HttpsTestServer.h"
#include "support/TestCa.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray MakeMessage(int I, int BodyBytes = 200)
{
    QByteArray body;
    while (body.size() < BodyBytes)
        body += "Line " + QByteArray::number(I) + " of the message body, padded to length.\r\n";
    return "From: Sender <sender@example.com>\r\n"
           "To: Receiver <receiver@example.com>\r\n"
           "Subject: Message " +
           QByteArray::number(I) +
           "\r\n"
           "Date: Tue, 5 Mar 2024 09:30:00 +0900\r\n"
           "Message-ID: <" +
           QByteArray::number(I) +
           "@example.com>\r\n"
           "\r\n" +
           body;
}

// XOAUTH2 as Gmail expects it: "user=" name ^A "auth=Bearer " token ^A ^A.
class TBearerMechanism : public TSaslMechanism
{
public:
    QByteArray User;
    QByteArray Token;
    // Each server continuation received after the initial response, in order; a rejected token
    // must leave exactly one here.
    QList<QByteArray> ErrorReplies;

    QString ServiceName() const override { return QStringLiteral("XOAUTH2"); }
    bool TryStartAuthenticate(const QString &, const QString &, QByteArray &) override { return false; }
    QByteArray StartAuthenticate(const QByteArray &, const QString &, const QString &) override
    {
        // Fields are separated by 0x01 bytes and the response ends with two of them. The password
        // arguments are ignored because only the token authenticates.
        return "user=" + User +
               "\x01"
               "auth=Bearer " +
               Token + "\x01\x01";
    }
    QByteArray ContinueAuthenticate(const QByteArray &AResponse, const QString &, const QString &) override
    {
        // Records the server's error continuation and answers with empty bytes rather than sending
        // the token again.
        ErrorReplies << AResponse;
        return {};
    }
};

} // namespace

// The client against a real Dovecot: the commands of a transfer, names in
// modified UTF-7, and a label far larger than one response line allows.
class TestImapDovecot : public QObject
{
    Q_OBJECT

private:
    // Started in initTestCase and used by every test except xoauth2Login, which runs its own
    // server.
    TDovecotServer FServer;

    // Fills in only the password login fields, so the client's default auth type is used.
    void SetUp(TImapClient &Client, const QString &User, const QString &Password)
    {
        Client.SetHost(FServer.Host());
        Client.SetPort(FServer.Port());
        Client.SetUsername(User);
        Client.SetPassword(Password);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        // The three accounts cover a plain password, one with a quote and a backslash that need
        // escaping in a quoted string, and one with non-ASCII characters. loginAndList logs in
        // with each of them.
        QVERIFY2(FServer.Start({{QStringLiteral("src"), QStringLiteral("secret")},
                                {QStringLiteral("dst"), QStringLiteral("pa\"ss\\word")},
                                {QStringLiteral("intl"), QStringLiteral("p\u00e4ssw\u00f6rd")}},
                               &error),
                 qPrintable(error));
        // UIDs 1 and 2 follow from this order of adding, and selectSearchFetchAppend relies on
        // them.
        QVERIFY(FServer.AddMessage(QStringLiteral("src"), "INBOX", MakeMessage(1)));
        QVERIFY(FServer.AddMessage(QStringLiteral("src"), "INBOX", MakeMessage(2)));
        // Mailboxes are created on disk under their encoded names, so the listing and append tests
        // check that the client decodes and encodes them.
        QVERIFY(FServer.CreateMailBox(QStringLiteral("src"),
                                      EncodeModifiedUtf7(QStringLiteral("\u53d7\u4fe1 & Co"))));
        QVERIFY(
            FServer.CreateMailBox(QStringLiteral("dst"), EncodeModifiedUtf7(QStringLiteral("\u4fdd\u5b58"))));
    }

    void loginAndList_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("plain password") << "src"
                                        << "secret" << true;
        QTest::newRow("quote and backslash") << "dst"
                                             << "pa\"ss\\word" << true;
        QTest::newRow("non-ASCII password as literal") << "intl"
                                                       << "p\u00e4ssw\u00f6rd" << true;
        QTest::newRow("wrong password") << "src"
                                        << "wrong" << false;
    }
    void loginAndList()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        TImapClient client;
        SetUp(client, user, password);
        // Connect includes the login, so a wrong password must make it fail and leave the client
        // disconnected.
        QCOMPARE(client.Connect(), accepted);
        QCOMPARE(client.Connected(), accepted);
        if (!accepted) {
            QCOMPARE(client.LastFailure(), TImapFailure::Login);
            // The refusal text must not echo the password back.
            QVERIFY(!client.LastError().contains(password));
            return;
        }
        QVERIFY(client.HasCapability(QStringLiteral("IMAP4rev1")));
        QStringList names;
        QVERIFY2(client.ListMailBoxes(names), qPrintable(client.LastError()));
        QVERIFY(names.contains(QStringLiteral("INBOX")));
        // Only src owns this mailbox; the check is that the decoded name, ampersand included,
        // comes back from the listing.
        if (user == QLatin1String("src"))
            QVERIFY2(names.contains(QStringLiteral("\u53d7\u4fe1 & Co")), qPrintable(names.join(u'|')));
        client.Disconnect(true);
        QVERIFY(!client.Connected());
    }

    void selectSearchFetchAppend()
    {
        TImapClient src;
        SetUp(src, QStringLiteral("src"), QStringLiteral("secret"));
        QVERIFY2(src.Connect(), qPrintable(src.LastError()));
        QVERIFY(src.SelectMailBox(QStringLiteral("INBOX")));
        QCOMPARE(src.SelectedMailBox(), QStringLiteral("INBOX"));
        QList<qint64> uids;
        QVERIFY2(src.UidSearch(QStringLiteral("UID 1:* ALL"), uids), qPrintable(src.LastError()));
        // Exactly the two messages from initTestCase, in UID order.
        QCOMPARE(uids, (QList<qint64>{1, 2}));
        QByteArray message;
        QVERIFY2(src.UidFetchRfc822(2, message), qPrintable(src.LastError()));
        QCOMPARE(message, MakeMessage(2));
        // A UID that does not exist yields NoMessage, and the connection stays usable afterwards.
        QVERIFY(!src.UidFetchRfc822(99, message));
        QCOMPARE(src.LastFailure(), TImapFailure::NoMessage);
        QVERIFY(src.Connected());
        // A refused SELECT clears the selected mailbox, even though INBOX was selected before it.
        QVERIFY(!src.SelectMailBox(QStringLiteral("No such label")));
        QCOMPARE(src.LastFailure(), TImapFailure::Refused);
        QCOMPARE(src.SelectedMailBox(), QString());

        TImapClient dst;
        SetUp(dst, QStringLiteral("dst"), QStringLiteral("pa\"ss\\word"));
        QVERIFY2(dst.Connect(), qPrintable(dst.LastError()));
        QVERIFY(dst.HasCapability(QStringLiteral("LITERAL+")));
        const QString label = QStringLiteral("\u4fdd\u5b58");
        // The label is passed in decoded form and the client encodes it. One append carries an
        // internal date and the other has none; both must succeed.
        QVERIFY2(dst.Append(label, message, QStringLiteral("05-Mar-2024 09:30:00 +0900")),
                 qPrintable(dst.LastError()));
        QVERIFY(dst.Append(label, message, QString()));
        QVERIFY(!dst.Append(QStringLiteral("Missing label"), message, QString()));
        QCOMPARE(dst.LastFailure(), TImapFailure::Refused);
        // Both appends land in the same mailbox, so it must hold exactly two files, and neither
        // may carry flags because Append was given none.
        const QStringList files = FServer.MessageFiles(QStringLiteral("dst"), EncodeModifiedUtf7(label));
        QCOMPARE(files.size(), 2);
        for (const QString &f : files) {
            QFile file(f);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // Maildir files hold LF line ends.
            QCOMPARE(file.readAll(), QByteArray(message).replace("\r\n", "\n"));
            QCOMPARE(TDovecotServer::FlagsOfFile(f), QString());
        }
        // The source message was marked seen by the fetch.
        const QStringList srcFiles = FServer.MessageFiles(QStringLiteral("src"), "INBOX");
        QVERIFY(TDovecotServer::FlagsOfFile(srcFiles.at(1)).contains(u'S'));
    }

    // The destination's OAuth login against a Dovecot that checks tokens at
    // a local introspection endpoint.
    void xoauth2Login_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("valid token") << QByteArray("good-token") << true;
        QTest::newRow("rejected token") << QByteArray("stale-token") << false;
    }
    void xoauth2Login()
    {
        QFETCH(QByteArray, token);
        QFETCH(bool, accepted);
        THttpsTestServer introspection;
        // The endpoint reports the token as active only when the good token appears in the request
        // body or the Authorization header, so the stale token is refused by the token check
        // itself.
        introspection.SetHandler("POST", "/introspect", [](const TTestHttpRequest &Request) {
            TTestHttpResponse response;
            const bool good =
                Request.Body.contains("good-token") || Request.Header("Authorization").contains("good-token");
            response.Body = good ? QByteArray(R"({"active":true,"username":"oauth"})")
                                 : QByteArray(R"({"active":false})");
            return response;
        });
        QVERIFY(introspection.Start());
        TDovecotServer server;
        // The token endpoint must be set before Start. The one user's password is never sent,
        // because the login goes through SASL.
        server.EnableXOAuth2(introspection.BaseUrl() + QStringLiteral("/introspect"));
        QString error;
        QVERIFY2(server.Start({{QStringLiteral("oauth"), QStringLiteral("unused-password")}}, &error),
                 qPrintable(error));

        TBearerMechanism mechanism;
        mechanism.User = "oauth";
        mechanism.Token = token;
        TImapClient client;
        client.SetHost(server.Host());
        client.SetPort(server.Port());
        client.SetUsername(QStringLiteral("oauth"));
        // Switches the login to the bearer mechanism. The list holds a pointer to the local
        // mechanism, which must outlive Connect.
        client.SetAuthType(TImapAuthType::Sasl);
        client.SetSaslMechanisms({&mechanism});
        const bool connected = client.Connect();
        if (connected != accepted)
            server.Stop(); // for the whole log
        QVERIFY2(connected == accepted, qPrintable(client.LastError() + u'\n' + server.Log()));
        // At least one request shows that Dovecot actually consulted the endpoint in both the
        // accepted and the refused case.
        QVERIFY(introspection.RequestCount() >= 1);
        if (!accepted) {
            QCOMPARE(client.LastFailure(), TImapFailure::Login);
            // The server explained the refusal in a JSON continuation.
            QCOMPARE(mechanism.ErrorReplies.size(), 1);
            const QJsonObject reply = QJsonDocument::fromJson(mechanism.ErrorReplies.first()).object();
            QVERIFY2(reply.contains(QStringLiteral("status")), mechanism.ErrorReplies.first().constData());
            return;
        }
        QStringList names;
        QVERIFY(client.ListMailBoxes(names));
        QVERIFY(names.contains(QStringLiteral("INBOX")));
        client.Disconnect(true);
    }

    void largeLabelSearch()
    {
        // With UIDs from 1 to 20000 the SEARCH response's numbers and blanks come to 108894 bytes,
        // a single response line of more than 100 KB.
        const int count = 20000;
        const QByteArray box = "Big";
        QVERIFY(FServer.SeedMessages(QStringLiteral("src"), box, count,
                                     [](int I) { return MakeMessage(I, 10); }));
        TImapClient src;
        SetUp(src, QStringLiteral("src"), QStringLiteral("secret"));
        QVERIFY2(src.Connect(), qPrintable(src.LastError()));
        QVERIFY(src.SelectMailBox(QString::fromLatin1(box)));
        QList<qint64> uids;
        QElapsedTimer timer;
        timer.start();
        QVERIFY2(src.UidSearch(QStringLiteral("UID 1:* ALL"), uids), qPrintable(src.LastError()));
        // The time is only logged, never checked.
        qInfo("UID SEARCH of %d messages: %lld ms", count, timer.elapsed());
        QCOMPARE(uids.size(), count);
        // The UIDs must run from 1 to count, which holds only if the mailbox was empty before
        // seeding.
        QCOMPARE(uids.first(), 1);
        QCOMPARE(uids.last(), count);
        // The other responses keep their limit.
        QVERIFY(src.Connected());
    }
};

QTEST_GUILESS_MAIN(TestImapDovecot)
#include "tst_imapdovecot.moc"
