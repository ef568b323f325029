// The Google authorization dialog against a local token endpoint: the OK
// button's rule, the copied URL, the paste path (a wrong code keeps the
// dialog open, the right one closes it) and the browser coming back to the
// loopback listener.

#include "google/HttpsRequest.h"
#include "google/LoopbackListener.h"
#include "support/HttpsTestServer.h"
#include "support/TestCa.h"
#include "ui/OAuth2Form.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

namespace {

// ClientId and Scope go into every form built here; copiedUrlPointsAtTheListener expects both
// verbatim in the copied URL, including the space between the two scopes.
const QString ClientId = QStringLiteral("123456789012-test.apps.example");
const QString Scope =
    QStringLiteral("https://mail.google.com/ https://www.googleapis.com/auth/contacts.readonly");

// Returns the percent-decoded value of the first pair whose decoded name equals Name, or a null
// string if none does; for example "code=4%2Fwrong&x=1" with "code" gives "4/wrong". A pair
// without '=' has eq == -1, so both name and value are the whole pair.
QString FormValue(const QByteArray &Body, const QString &Name)
{
    for (const QByteArray &pair : Body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(eq))) == Name)
            return QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1)));
    }
    return QString();
}

} // namespace

class TOAuth2FormTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir FHome;
    // Local HTTPS server acting as both the authorization host and the token host for every form
    // in this test case.
    THttpsTestServer FServer;
    // Each code posted to the token endpoint, in order; init() clears it before every test
    // function.
    QStringList FCodesSent;
    QStringList FMessages;
    // Polls for modal message boxes so that a nested exec() ends without a user.
    QTimer FBoxCloser;

private Q_SLOTS:
    // Order matters: the server runs and the test CA is trusted before anything connects, and the
    // environment is set before any form is built, so forms pick up FServer as their hosts, as
    // copiedUrlPointsAtTheListener checks.
    void initTestCase()
    {
        QVERIFY(FHome.isValid());
        QVERIFY(FServer.Start());
        TTestCa::Instance().TrustForThisProcess();
        qputenv("TIDEWELL_HOME", QFile::encodeName(FHome.path()));
        qputenv("TIDEWELL_GOOGLE_AUTH_HOST", FServer.BaseUrl().toUtf8());
        qputenv("TIDEWELL_GOOGLE_TOKEN_HOST", FServer.BaseUrl().toUtf8());
        SetHttpsReadTimeoutMs(2000);
        // Only two codes succeed: the pasted one with its trailing line break and the one the
        // browser delivers. So "4/right-code\n" passes only if the form sends the pasted text
        // unchanged; a trimmed "4/right-code" would get 400.
        FServer.SetHandler("POST", "/oauth2/v4/token", [this](const TTestHttpRequest &Request) {
            const QString code = FormValue(Request.Body, QStringLiteral("code"));
            FCodesSent.append(code);
            TTestHttpResponse response;
            if (code == QStringLiteral("4/right-code\n") || code == QStringLiteral("4/browser-code")) {
                // The refresh token here is what the tests later expect in form.FRefToken.
                response.Body = R"({"access_token":"ya29.x","expires_in":3599,"refresh_token":"1//refresh"})";
            } else {
                response.Status = 400;
                response.Body = R"({"error":"invalid_grant"})";
            }
            return response;
        });
        // The success message is a modal box: note its text and close it.
        connect(&FBoxCloser, &QTimer::timeout, this, [this] {
            // The cast skips ticks where the modal widget is the form itself or there is none.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                FMessages.append(box->text());
                box->accept();
            }
        });
        // Runs every 20 ms for the whole test case; it is never stopped.
        FBoxCloser.start(20);
    }

    void init()
    {
        FCodesSent.clear();
        FMessages.clear();
    }

    // Blank text of any kind keeps OK disabled; one visible character enables it, and a trailing
    // line break does not matter.
    void okFollowsTheCode_data()
    {
        QTest::addColumn<QString>("Code");
        QTest::addColumn<bool>("Enabled");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("blanks and a line break") << QStringLiteral("  \t\r\n") << false;
        QTest::newRow("one character") << QStringLiteral("x") << true;
        QTest::newRow("code with line break") << QStringLiteral("4/abc\n") << true;
    }

    void okFollowsTheCode()
    {
        QFETCH(QString, Code);
        QFETCH(bool, Enabled);
        TOAuth2Form form(ClientId, QString(), Scope, QStringLiteral("Gmail"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Google認証 - Gmail"));
        QVERIFY(!form.Button3->isEnabled());
        // Enter never presses a button.
        QVERIFY(!form.Button3->isDefault() && !form.Button3->autoDefault());
        QVERIFY(!form.LabeledEdit2->isVisible());
        form.LabeledEdit1->setText(Code);
        // Checked right after setText, so the button state must follow the text without an event
        // loop turn.
        QCOMPARE(form.Button3->isEnabled(), Enabled);
    }

    void copiedUrlPointsAtTheListener()
    {
        TOAuth2Form form(ClientId, QString(), Scope, QStringLiteral("Gmail"));
        form.Button2->click();
        const QString url = QApplication::clipboard()->text();
        // The clipboard holds exactly CodeUrl(), nothing added.
        QCOMPARE(url, form.CodeUrl());
        QVERIFY(
            url.startsWith(FServer.BaseUrl() + QStringLiteral("/o/oauth2/v2/auth?client_id=") + ClientId));
        QVERIFY(url.contains(QStringLiteral("&scope=") + Scope + QLatin1Char('&')));
        QVERIFY(form.Listener());
        // The URL carries the listener's redirect URI and state, so the state the browser sends
        // back can be matched.
        QVERIFY(url.contains(QStringLiteral("redirect_uri=") + form.Listener()->RedirectUri()));
        QVERIFY(url.contains(QStringLiteral("state=") + form.Listener()->State()));
    }

    void pastedCode()
    {
        TOAuth2Form form(ClientId, QString(), Scope, QStringLiteral("Gmail"));
        form.show();
        // A wrong code: no message, the dialog stays.
        form.LabeledEdit1->setText(QStringLiteral("4/wrong"));
        form.Button3->click();
        // Checked right after the click, so the exchange finishes before click() returns; one
        // entry means one request per click.
        QCOMPARE(FCodesSent, QStringList{QStringLiteral("4/wrong")});
        QVERIFY(form.isVisible());
        // A rejected code leaves no refresh token and shows no message.
        QVERIFY(form.FRefToken.isEmpty());
        QVERIFY(FMessages.isEmpty());
        // The paste button takes the clipboard as it is, line break included.
        QApplication::clipboard()->setText(QStringLiteral("4/right-code\n"));
        form.Button5->click();
        QCOMPARE(form.LabeledEdit1->text(), QStringLiteral("4/right-code\n"));
        form.Button3->click();
        QCOMPARE(FCodesSent.last(), QStringLiteral("4/right-code\n"));
        QCOMPARE(form.FRefToken, QStringLiteral("1//refresh"));
        // The success box was seen and closed by FBoxCloser before the dialog hid.
        QCOMPARE(FMessages, QStringList{QStringLiteral("Google認証が完了しました")});
        QVERIFY(!form.isVisible());
        QCOMPARE(form.result(), int(QDialog::Accepted));
    }

    void browserComesBack_data()
    {
        QTest::addColumn<bool>("RightState");
        QTest::newRow("right state") << true;
        QTest::newRow("foreign state") << false;
    }

    void browserComesBack()
    {
        QFETCH(bool, RightState);
        TOAuth2Form form(ClientId, QString(), Scope, QStringLiteral("Gmail"));
        form.show();
        QVERIFY(form.Listener());
        // What the browser does after the user granted access.
        QUrl back(form.Listener()->RedirectUri() + QStringLiteral("/"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("code"), QStringLiteral("4/browser-code"));
        query.addQueryItem(QStringLiteral("state"),
                           RightState ? form.Listener()->State() : QStringLiteral("forged-state-value"));
        back.setQuery(query);
        QNetworkAccessManager browser;
        std::unique_ptr<QNetworkReply> reply(browser.get(QNetworkRequest(back)));
        // QTRY_ spins the event loop, which both the reply and the listener in this process need
        // to make progress.
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
        const QString page = QString::fromUtf8(reply->readAll());
        // The listener answers with a page in both cases, even for a foreign state.
        QVERIFY(!page.isEmpty());
        if (RightState) {
            QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 10000);
            QCOMPARE(form.LabeledEdit1->text(), QStringLiteral("4/browser-code"));
            QCOMPARE(FCodesSent, QStringList{QStringLiteral("4/browser-code")});
            QCOMPARE(form.FRefToken, QStringLiteral("1//refresh"));
            QCOMPARE(FMessages, QStringList{QStringLiteral("Google認証が完了しました")});
        } else {
            // Nothing is filled in or exchanged; the paste path stays open.
            QTest::qWait(0);
            QVERIFY(form.isVisible());
            QVERIFY(form.LabeledEdit1->text().isEmpty());
            QVERIFY(FCodesSent.isEmpty());
        }
    }
};

// QTEST_MAIN creates a QApplication, needed for widgets and the clipboard.
QTEST_MAIN(TOAuth2FormTest)
#include "tst_oauth2form.moc"
