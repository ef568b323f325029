/*
 * Runs a single-use HTTP server on the loopback interface to catch an authorization redirect. Each
 * accepted socket gathers its request in a socket property until the header end arrives.
 * OnReadyRead then checks the request line, the path, the state value, an error value and the
 * code, and Answer replies with a small HTML page. The first request to "/" calls Finish, which
 * sets FDone, closes the server and queues one signal; FDone refuses any later result, and
 * FStopped, set only by Stop, drops a signal still queued.
 */
#include "google/LoopbackListener.h"

#include "google/Pkce.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

// A browser's request line and headers fit easily; anything larger is not
// the redirect.
constexpr qsizetype MaxRequestSize = 16 * 1024;
// A connection that sends no complete request within this time is dropped.
constexpr int ConnectionTimeoutMs = 10000;
constexpr qsizetype MaxCodeLength = 4096;

// ORs the XOR of every byte pair, so the time taken does not depend on where the first difference
// lies; unequal lengths return false at once.
bool ConstantTimeEquals(const QByteArray &A, const QByteArray &B)
{
    if (A.size() != B.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < A.size(); ++i)
        diff |= static_cast<unsigned char>(A.at(i) ^ B.at(i));
    return diff == 0;
}

// The provider's error value is shown to the user: keep it plain.
QString CleanErrorValue(const QString &S)
{
    // Keeps at most 64 allowed characters; for example "access denied!" becomes "accessdenied",
    // and a value with none left becomes "unknown_error".
    QString out;
    for (const QChar c : S) {
        if (out.size() >= 64)
            break;
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
            (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
            c == QLatin1Char('-') || c == QLatin1Char('.'))
            out += c;
    }
    return out.isEmpty() ? QStringLiteral("unknown_error") : out;
}

QByteArray Page(bool Success)
{
    const QString title = QStringLiteral("Tidewell - Google認証");
    const QString text = Success ? QStringLiteral("<p>Google認証が完了しました。</p>"
                                                  "<p>このページを閉じて Tidewell に戻ってください。</p>")
                                 : QStringLiteral("<p>Google認証ができませんでした。</p>"
                                                  "<p>Tidewell に戻って、もう一度お試しください。</p>");
    return (QStringLiteral("<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\"><title>") +
            title + QStringLiteral("</title></head>\n<body>") + text + QStringLiteral("</body></html>\n"))
        .toUtf8();
}

} // namespace

TLoopbackListener::TLoopbackListener(QObject *AParent)
    : QObject(AParent), FServer(new QTcpServer(this)), FState(NewRandomToken())
{
    connect(FServer, &QTcpServer::newConnection, this, &TLoopbackListener::OnNewConnection);
}

TLoopbackListener::~TLoopbackListener() = default;

bool TLoopbackListener::Start()
{
    if (FDone || FServer->isListening())
        return false;
    return FServer->listen(QHostAddress::LocalHost, 0);
}

QString TLoopbackListener::RedirectUri() const
{
    if (!FServer->isListening())
        return QString();
    // The literal address the server listens on, not a host name that could resolve elsewhere.
    return QStringLiteral("http://127.0.0.1:") + QString::number(FServer->serverPort());
}

bool TLoopbackListener::IsListening() const
{
    return FServer->isListening();
}

void TLoopbackListener::Stop()
{
    // FStopped drops a result that Finish has already queued; FDone turns away connections still
    // pending.
    FDone = true;
    FStopped = true;
    FServer->close();
    // OnNewConnection makes every accepted socket a child of the listener, so findChildren reaches
    // each open one.
    const QList<QTcpSocket *> sockets = findChildren<QTcpSocket *>();
    for (QTcpSocket *s : sockets) {
        s->abort();
        s->deleteLater();
    }
}

void TLoopbackListener::OnNewConnection()
{
    while (QTcpSocket *socket = FServer->nextPendingConnection()) {
        // Parenting ties the socket's life to the listener, so destroying the listener also closes
        // it.
        socket->setParent(this);
        if (FDone) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The socket is the timer's context, so the call is dropped if the socket is deleted
        // first; otherwise a client that stalls 10 s is cut off.
        QTimer::singleShot(ConnectionTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

void TLoopbackListener::OnReadyRead(QTcpSocket *Socket)
{
    // The request so far lives on the socket itself.
    QByteArray buffer = Socket->property("tw_request").toByteArray() + Socket->readAll();
    // Nothing is parsed before the blank line that ends the headers; a GET has no body, so that is
    // the whole request.
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > MaxRequestSize) {
            disconnect(Socket, &QTcpSocket::readyRead, this, nullptr);
            Answer(Socket, 431, "Request Header Fields Too Large", false);
            return;
        }
        Socket->setProperty("tw_request", buffer);
        return;
    }
    // The socket is not read again, so a client that keeps sending cannot cause a second parse or
    // a second answer.
    Socket->setProperty("tw_request", QByteArray());
    disconnect(Socket, &QTcpSocket::readyRead, this, nullptr);

    // Exactly three space-separated parts, e.g. "GET /?code=abc&state=xyz HTTP/1.1"; a double
    // space yields more parts and a 400.
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || !requestLine.at(2).startsWith("HTTP/1.")) {
        Answer(Socket, 400, "Bad Request", false);
        return;
    }
    if (requestLine.at(0) != "GET") {
        Answer(Socket, 405, "Method Not Allowed", false);
        return;
    }
    const QByteArray target = requestLine.at(1);
    const qsizetype q = target.indexOf('?');
    const QByteArray path = q < 0 ? target : target.left(q);
    // Any other path, or any request after the result, gets 404 and leaves the outcome untouched,
    // so a favicon fetch does no harm.
    if (path != "/" || FDone) {
        Answer(Socket, 404, "Not Found", false);
        return;
    }

    // The raw escapes stay as ASCII here; FullyDecoded then decodes each value, so a code holding
    // %2F arrives with '/'.
    const QUrlQuery query(QString::fromLatin1(q < 0 ? QByteArray() : target.mid(q + 1)));
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    // Checked first: without the matching state, neither a code nor an error is believed, and the
    // attempt fails as state_mismatch.
    if (!ConstantTimeEquals(state.toUtf8(), FState.toUtf8())) {
        Answer(Socket, 400, "Bad Request", false);
        Finish(false, StateMismatchError());
    } else if (!error.isEmpty()) {
        Answer(Socket, 200, "OK", false);
        Finish(false, CleanErrorValue(error));
    } else if (code.isEmpty() || code.size() > MaxCodeLength) {
        Answer(Socket, 400, "Bad Request", false);
        Finish(false, NoCodeError());
    } else {
        Answer(Socket, 200, "OK", true);
        Finish(true, code);
    }
}

void TLoopbackListener::Answer(QTcpSocket *Socket, int Status, const QByteArray &Reason, bool Success)
{
    // Connection: close and disconnectFromHost end the exchange once the page is written, and the
    // disconnected signal then deletes the socket.
    const QByteArray body = Page(Success);
    Socket->write(
        "HTTP/1.1 " + QByteArray::number(Status) + ' ' + Reason +
        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    Socket->disconnectFromHost();
}

void TLoopbackListener::Finish(bool Success, const QString &Value)
{
    // Set before the queued emission, so a request arriving meanwhile already gets 404 and a new
    // connection is closed.
    FDone = true;
    FServer->close();
    // Queued, so that a slot may delete the listener.
    QMetaObject::invokeMethod(
        this,
        [this, Success, Value] {
            // Stop called between Finish and this queued call cancels the signal.
            if (FStopped)
                return;
            if (Success)
                Q_EMIT CodeReceived(Value);
            else
                Q_EMIT Failed(Value);
        },
        Qt::QueuedConnection);
}
