// The loopback redirect listener as a browser talks to it: the redirect
// URI, the code, the state check, the page it answers and that it is one-shot.

#include "google/LoopbackListener.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

namespace {

// Sends Request to the listener's port and collects the answer until the
// listener closes the connection. The listener runs on this thread, so the
// wait goes through the event loop.
QByteArray Exchange(quint16 Port, const QByteArray &Request)
{
    // The socket lives on this thread, like the listener, so both are driven by the same event
    // loop.
    QTcpSocket socket;
    QByteArray answer;
    bool closed = false;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { closed = true; });
    // A failed connection also ends the wait, so a closed listener gives an empty answer quickly;
    // the tests check for that empty answer.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, [&] { closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, Port);
    socket.write(Request);
    // qWaitFor spins the event loop, which lets the listener accept, read and answer on this same
    // thread.
    if (!QTest::qWaitFor([&] { return closed; }, 10000))
        return "(no end of answer)";
    // Collects any bytes that arrived after the last readyRead but before the disconnect.
    answer += socket.readAll();
    return answer;
}

QByteArray Get(const QByteArray &Target)
{
    // A minimal browser-like GET with the blank line that ends the head.
    return "GET " + Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\nAccept: text/html\r\n\r\n";
}

quint16 PortOf(const QString &RedirectUri)
{
    return quint16(RedirectUri.section(QLatin1Char(':'), 2).toUInt());
}

} // namespace

class TestLoopback : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void redirectUri()
    {
        TLoopbackListener listener;
        // The redirect URI stays empty until Start binds a port.
        QVERIFY(listener.RedirectUri().isEmpty());
        QVERIFY(listener.Start());
        QVERIFY(listener.IsListening());
        // Only loopback over plain HTTP, with a port that is not zero and has no leading zero.
        static const QRegularExpression form(QStringLiteral("^http://127\\.0\\.0\\.1:[1-9][0-9]*$"));
        QVERIFY2(form.match(listener.RedirectUri()).hasMatch(), qPrintable(listener.RedirectUri()));
        QCOMPARE(listener.State().size(), 43);
        QVERIFY(!listener.Start()); // already listening
        // The second listener is never started, yet it already has a state that differs from the
        // first.
        TLoopbackListener other;
        QVERIFY(other.State() != listener.State());
    }

    void redirect_data()
    {
        QTest::addColumn<QByteArray>("query"); // "<state>" is replaced by the listener's state
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");  // expected CodeReceived, or empty
        QTest::addColumn<QString>("error"); // expected Failed, or empty

        QTest::newRow("code") << QByteArray(
                                     "?state=<state>&code=4%2F0Ab-c_d&scope=https%3A%2F%2Fmail.google.com%2F")
                              << 200 << "4/0Ab-c_d"
                              << "";
        QTest::newRow("state after code") << QByteArray("?code=abc&state=<state>") << 200 << "abc"
                                          << "";
        // The "x" prefix makes the state longer, so a prefix match is not accepted.
        QTest::newRow("wrong state") << QByteArray("?code=abc&state=x<state>") << 400 << ""
                                     << "state_mismatch";
        QTest::newRow("state one character off") << QByteArray("?code=abc&state=<state-1>") << 400 << ""
                                                 << "state_mismatch";
        // Without a state, even a valid code is rejected; the "no query" row fails with the same
        // error, so the state is checked before the code.
        QTest::newRow("no state") << QByteArray("?code=abc") << 400 << ""
                                  << "state_mismatch";
        // Google's error answer is not a protocol fault: the page is answered with 200, but Failed
        // is raised.
        QTest::newRow("access denied") << QByteArray("?error=access_denied&state=<state>") << 200 << ""
                                       << "access_denied";
        // The expected value shows that the angle brackets, CR and LF are dropped from the error
        // text; the page must not echo "<script>" either.
        QTest::newRow("error with odd characters")
            << QByteArray("?error=%3Cscript%3Ebad%0D%0A&state=<state>") << 200 << ""
            << "scriptbad";
        QTest::newRow("no code") << QByteArray("?state=<state>") << 400 << ""
                                 << "no_code";
        QTest::newRow("no query") << QByteArray() << 400 << ""
                                  << "state_mismatch";
    }

    void redirect()
    {
        QFETCH(QByteArray, query);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(QString, error);
        TLoopbackListener listener;
        QVERIFY(listener.Start());
        QSignalSpy codes(&listener, &TLoopbackListener::CodeReceived);
        QSignalSpy failures(&listener, &TLoopbackListener::Failed);
        QByteArray state = listener.State().toLatin1();
        // Keeps the first 42 characters and swaps the last for a different letter, so the value
        // has the right length but differs in one character.
        query.replace("<state-1>", state.left(42) + (state.endsWith('A') ? "B" : "A"));
        query.replace("<state>", state);

        const quint16 port = PortOf(listener.RedirectUri());
        const QByteArray answer = Exchange(port, Get("/" + query));
        // The status line shows which status the listener chose; on failure the whole answer is
        // printed.
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '), answer.constData());
        QVERIFY(answer.contains("\r\nContent-Type: text/html; charset=utf-8\r\n"));
        // The page is everything after the first blank line, and Content-Length has to match its
        // byte count.
        const QByteArray page = answer.mid(answer.indexOf("\r\n\r\n") + 4);
        QVERIFY(answer.contains("\r\nContent-Length: " + QByteArray::number(page.size()) + "\r\n"));
        const QString text = QString::fromUtf8(page);
        // When no code is expected, the page has to show the failure text; otherwise it has to
        // show the success text.
        QVERIFY(text.contains(code.isEmpty() ? QStringLiteral("Google認証ができませんでした")
                                             : QStringLiteral("Google認証が完了しました")));
        QVERIFY(!text.contains(QLatin1String("<script>")));

        // One signal, delivered through the event loop; then the listener is closed.
        QTRY_COMPARE(codes.size() + failures.size(), 1);
        if (!code.isEmpty())
            QCOMPARE(codes.at(0).at(0).toString(), code);
        else
            QCOMPARE(failures.at(0).at(0).toString(), error);
        QVERIFY(!listener.IsListening());
        QVERIFY(listener.RedirectUri().isEmpty());
        // After the one redirect the port is closed, so a second attempt gets no answer and raises
        // no second signal.
        QVERIFY(Exchange(port, Get("/?code=again&state=" + state)).isEmpty());
        QCOMPARE(codes.size() + failures.size(), 1);
    }

    void otherRequestsLeaveItWaiting_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("favicon") << Get("/favicon.ico") << 404;
        QTest::newRow("POST") << QByteArray("POST /?code=x HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << 405;
        QTest::newRow("not HTTP") << QByteArray("HELLO\r\n\r\n") << 400;
        // A head of 20000 bytes with no closing blank line has to be cut off with 431 rather than
        // read forever.
        QTest::newRow("oversized head") << QByteArray("GET /?code=") + QByteArray(20000, 'x') << 431;
    }

    void otherRequestsLeaveItWaiting()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        TLoopbackListener listener;
        QVERIFY(listener.Start());
        const quint16 port = PortOf(listener.RedirectUri());
        QSignalSpy codes(&listener, &TLoopbackListener::CodeReceived);
        QSignalSpy failures(&listener, &TLoopbackListener::Failed);
        const QByteArray answer = Exchange(port, request);
        QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '),
                 answer.left(60).constData());
        // None of these requests closes the listener or raises a signal.
        QVERIFY(listener.IsListening());
        // The browser's real redirect still works afterwards.
        Exchange(port, Get("/?code=after&state=" + listener.State().toLatin1()));
        QTRY_COMPARE(codes.size(), 1);
        QCOMPARE(codes.at(0).at(0).toString(), QStringLiteral("after"));
        QCOMPARE(failures.size(), 0);
    }

    void stopSendsNothing()
    {
        TLoopbackListener listener;
        QVERIFY(listener.Start());
        const quint16 port = PortOf(listener.RedirectUri());
        QSignalSpy codes(&listener, &TLoopbackListener::CodeReceived);
        QSignalSpy failures(&listener, &TLoopbackListener::Failed);
        // Stop closes the port without raising CodeReceived or Failed.
        listener.Stop();
        QVERIFY(!listener.IsListening());
        QVERIFY(Exchange(port, Get("/?code=x&state=" + listener.State().toLatin1())).isEmpty());
        // A stopped listener cannot be started again.
        QVERIFY(!listener.Start());
        // Lets any queued signal be delivered before the count is checked.
        QCoreApplication::processEvents();
        QCOMPARE(codes.size() + failures.size(), 0);
    }

    void slotMayDeleteListener()
    {
        auto *listener = new TLoopbackListener;
        QVERIFY(listener->Start());
        QString received;
        // The slot deletes the listener from inside its own signal; the test passes only if the
        // listener does not touch itself after emitting.
        connect(listener, &TLoopbackListener::CodeReceived, this, [&](const QString &Code) {
            received = Code;
            delete listener;
        });
        Exchange(PortOf(listener->RedirectUri()), Get("/?code=c1&state=" + listener->State().toLatin1()));
        QTRY_COMPARE(received, QStringLiteral("c1"));
    }
};

QTEST_GUILESS_MAIN(TestLoopback)
#include "tst_loopback.moc"
