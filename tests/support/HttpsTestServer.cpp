/*
 * Serves scripted HTTPS answers from a worker object that lives on a thread of its own. Start
 * creates the thread, moves the worker there and blocks until the worker listens, keeping the port
 * it returns. Each connection's bytes are buffered until a full head and its Content-Length body
 * have arrived. The request is then parsed, recorded and routed through the owner's Dispatch, and
 * answered once with "Connection: close". Routes and recorded requests are shared by the test
 * thread and the server thread, so every access to them takes FMutex.
 */
#include "support/HttpsTestServer.h"

#include "support/TestCa.h"

#include <QFile>
#include <QHostAddress>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

namespace {

// A head that grows past 64 KiB without a blank line, or a declared body above 64 MiB, makes Read
// abort the connection.
constexpr qsizetype MaxHeadSize = 64 * 1024;
constexpr qsizetype MaxBodySize = 64 * 1024 * 1024;

// Stops the process when a certificate or key file cannot be read, because Listen needs both to
// serve TLS.
QByteArray ReadAll(const QString &Path)
{
    QFile f(Path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(Path));
    return f.readAll();
}

// Reason phrase for the status line; a status not listed gets the generic "Status", so 418 is sent
// as "HTTP/1.1 418 Status".
QByteArray ReasonOf(int Status)
{
    switch (Status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Parses the head; false while incomplete. Malformed heads give a request
// with an empty method (answered 400).
bool ParseHead(const QByteArray &Head, TTestHttpRequest &R, qsizetype &ContentLength)
{
    // Read passes the head with the CRLF of its last header line but without the blank line, so
    // the lines split here keep a trailing '\r', which is chopped below.
    const QList<QByteArray> lines = Head.split('\n');
    ContentLength = 0;
    R.RawHead = Head;
    // The request line must have exactly three space-separated parts, as in "GET /a?b=1 HTTP/1.1";
    // anything else returns false, and Read answers it with 400.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    if (first.size() != 3)
        return false;
    R.Method = first.at(0);
    R.Target = first.at(1);
    // Splits at the first '?': "/token?x=1" gives Path "/token" and Query "x=1", while a target
    // without '?' leaves Query empty.
    const qsizetype q = R.Target.indexOf('?');
    R.Path = q < 0 ? R.Target : R.Target.left(q);
    R.Query = q < 0 ? QByteArray() : R.Target.mid(q + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines.at(i);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or starting with one, are skipped instead of failing the parse.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        R.Headers.append({name, value});
        // A repeated Content-Length overwrites the earlier one, so the last one counts; a
        // non-numeric value gives 0, and a negative one makes Read abort.
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            ContentLength = value.toLongLong();
    }
    return true;
}

} // namespace

// Lives on the server thread: owns the listening socket and the connections.
class THttpsTestServerWorker : public QObject
{
public:
    // The owner pointer is used only to call Dispatch; ACert chooses which certificate and key
    // pair Listen loads.
    THttpsTestServerWorker(THttpsTestServer *AOwner, THttpsTestServer::TCertificate ACert)
        : FOwner(AOwner), FCert(ACert)
    {
    }

    // Runs on the server thread through Start's blocking call and returns the port, or 0 when
    // listening fails. Port 0 passed to listen lets the system pick a free port, and VerifyNone
    // means clients are not asked for a certificate.
    quint16 Listen()
    {
        const TTestCa &ca = TTestCa::Instance();
        const bool local = FCert == THttpsTestServer::ctLocalhost;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(
            QSslCertificate(ReadAll(local ? ca.ServerCertFile() : ca.OtherNameCertFile()), QSsl::Pem));
        conf.setPrivateKey(
            QSslKey(ReadAll(local ? ca.ServerKeyFile() : ca.OtherNameKeyFile()), QSsl::Rsa, QSsl::Pem));
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        FServer = new QSslServer(this);
        FServer->setSslConfiguration(conf);
        // Accept is tied to both signals; it loops until nextPendingConnection returns null, so a
        // second trigger for the same connection finds nothing left to take.
        connect(FServer, &QTcpServer::pendingConnectionAvailable, this, [this] { Accept(); });
        connect(FServer, &QTcpServer::newConnection, this, [this] { Accept(); });
        if (!FServer->listen(QHostAddress::LocalHost, 0))
            return 0;
        return FServer->serverPort();
    }

private:
    void Accept()
    {
        // Any connection that is not a QSslSocket is dropped. Sockets are parented to the worker,
        // so deleting the worker in the owner's destructor also deletes them.
        while (QTcpSocket *s = FServer->nextPendingConnection()) {
            auto *socket = qobject_cast<QSslSocket *>(s);
            if (!socket) {
                s->deleteLater();
                continue;
            }
            socket->setParent(this);
            connect(socket, &QSslSocket::readyRead, this, [this, socket] { Read(socket); });
            // The socket deletes itself once the peer or Send closes the connection.
            connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void Read(QSslSocket *Socket)
    {
        // Bytes from earlier readyRead calls wait in the socket's "tw_buffer" property until the
        // whole request is in.
        QByteArray buffer = Socket->property("tw_buffer").toByteArray() + Socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (buffer.size() > MaxHeadSize)
                Socket->abort();
            else
                Socket->setProperty("tw_buffer", buffer);
            return;
        }
        TTestHttpRequest request;
        qsizetype length = 0;
        // headEnd + 2 keeps the last header's CRLF, so every header line reaches ParseHead with
        // its line ending.
        const bool parsed = ParseHead(buffer.left(headEnd + 2), request, length);
        if (length < 0 || length > MaxBodySize) {
            Socket->abort();
            return;
        }
        // Waits for the whole body: with the blank line found at 100 and Content-Length 10, it
        // needs 100 + 4 + 10 = 114 bytes.
        if (buffer.size() < headEnd + 4 + length) {
            Socket->setProperty("tw_buffer", buffer);
            return;
        }
        Socket->setProperty("tw_buffer", QByteArray());
        // Only one request is answered per connection, so later bytes on this socket are no longer
        // read.
        disconnect(Socket, &QSslSocket::readyRead, this, nullptr);
        request.Body = buffer.mid(headEnd + 4, length);

        TTestHttpResponse response;
        // A head that fails to parse is answered 400 without reaching Dispatch, so it does not
        // show up in Requests().
        if (parsed) {
            response = FOwner->Dispatch(request);
        } else {
            response.Status = 400;
            response.Body = "bad request";
        }
        // The timer uses Socket as its context, so if the socket is destroyed during the delay,
        // the delayed Send does not run.
        if (response.DelayMs > 0) {
            QTimer::singleShot(response.DelayMs, Socket,
                               [this, Socket, response] { Send(Socket, response); });
        } else {
            Send(Socket, response);
        }
    }

    void Send(QSslSocket *Socket, const TTestHttpResponse &Response)
    {
        // abort drops the connection without writing a byte, so the client sees a reset or an
        // early end rather than an HTTP answer.
        if (Response.CloseWithoutAnswer) {
            Socket->abort();
            Socket->deleteLater();
            return;
        }
        // Content-Length always matches the body's byte size. ExtraHeaders are appended after the
        // fixed headers without checking for duplicates.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(Response.Status) + ' ' +
                          ReasonOf(Response.Status) + "\r\nContent-Type: " + Response.ContentType +
                          "\r\nContent-Length: " + QByteArray::number(Response.Body.size()) +
                          "\r\nConnection: close\r\n";
        for (const auto &h : Response.ExtraHeaders)
            head += h.first + ": " + h.second + "\r\n";
        head += "\r\n";
        if (Response.StallMidBodyMs > 0) {
            // For an 11-byte body, half is 5: those 5 bytes go out with the head, and the other 6
            // follow after StallMidBodyMs.
            const qsizetype half = Response.Body.size() / 2;
            Socket->write(head + Response.Body.left(half));
            const QByteArray rest = Response.Body.mid(half);
            QTimer::singleShot(Response.StallMidBodyMs, Socket, [Socket, rest] {
                Socket->write(rest);
                Socket->disconnectFromHost();
            });
            return;
        }
        Socket->write(head + Response.Body);
        // disconnectFromHost closes only after pending bytes have been written, so the full answer
        // reaches the client before the close.
        Socket->disconnectFromHost();
    }

    THttpsTestServer *FOwner;
    THttpsTestServer::TCertificate FCert;
    QSslServer *FServer = nullptr;
};

QByteArray TTestHttpRequest::Header(const QByteArray &Name) const
{
    // Returns the first match in received order; HeaderCount is there to detect repeats of the
    // same name.
    for (const auto &h : Headers)
        if (h.first.compare(Name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

int TTestHttpRequest::HeaderCount(const QByteArray &Name) const
{
    int n = 0;
    for (const auto &h : Headers)
        if (h.first.compare(Name, Qt::CaseInsensitive) == 0)
            ++n;
    return n;
}

THttpsTestServer::THttpsTestServer(TCertificate ACertificate) : FCertificate(ACertificate)
{
}

THttpsTestServer::~THttpsTestServer()
{
    // BlockingQueuedConnection runs the delete on the server thread and waits for it, so the
    // worker and its child sockets are destroyed on their own thread before the event loop is
    // stopped and joined.
    if (FThread) {
        // The worker and its sockets go with the thread's last events.
        QMetaObject::invokeMethod(
            FWorker, [w = FWorker] { delete w; }, Qt::BlockingQueuedConnection);
        FThread->quit();
        FThread->wait();
    }
}

bool THttpsTestServer::Start()
{
    // A second call starts no new thread and returns the result of the first.
    if (FThread)
        return FPort != 0;
    TTestCa::Instance(); // made on the test's thread, once
    FThread = std::make_unique<QThread>();
    FThread->setObjectName(QStringLiteral("HttpsTestServer"));
    FWorker = new THttpsTestServerWorker(this, FCertificate);
    FWorker->moveToThread(FThread.get());
    FThread->start();
    quint16 port = 0;
    // The call blocks until Listen has returned on the server thread, so writing to the local port
    // through the captured reference is valid.
    QMetaObject::invokeMethod(
        FWorker, [&port, w = FWorker] { port = w->Listen(); }, Qt::BlockingQueuedConnection);
    FPort = port;
    return FPort != 0;
}

QString THttpsTestServer::BaseUrl() const
{
    return QStringLiteral("https://127.0.0.1:") + QString::number(FPort);
}

void THttpsTestServer::SetRoute(const QByteArray &Method, const QByteArray &Path,
                                const TTestHttpResponse &Response)
{
    // Wraps the fixed response in a handler that returns a copy of it for every matching request.
    SetHandler(Method, Path, [Response](const TTestHttpRequest &) { return Response; });
}

void THttpsTestServer::SetHandler(const QByteArray &Method, const QByteArray &Path,
                                  const THttpHandler &Handler)
{
    // A second call with the same method and path replaces the handler in place, so each pair has
    // at most one route.
    QMutexLocker lock(&FMutex);
    for (TRoute &r : FRoutes) {
        if (r.Method == Method && r.Path == Path) {
            r.Handler = Handler;
            return;
        }
    }
    FRoutes.append({Method, Path, Handler});
}

void THttpsTestServer::ClearRoutes()
{
    QMutexLocker lock(&FMutex);
    FRoutes.clear();
}

QList<TTestHttpRequest> THttpsTestServer::Requests() const
{
    QMutexLocker lock(&FMutex);
    // Returns a copy, so the test can inspect it while the server thread keeps appending.
    return FRequests;
}

int THttpsTestServer::RequestCount() const
{
    QMutexLocker lock(&FMutex);
    return static_cast<int>(FRequests.size());
}

void THttpsTestServer::ClearRequests()
{
    QMutexLocker lock(&FMutex);
    FRequests.clear();
}

TTestHttpResponse THttpsTestServer::Dispatch(const TTestHttpRequest &Request)
{
    THttpHandler handler;
    {
        QMutexLocker lock(&FMutex);
        FRequests.append(Request);
        for (const TRoute &r : FRoutes) {
            // Method and Path are compared byte for byte and case-sensitively; the query plays no
            // part in routing.
            if (r.Method == Request.Method && r.Path == Request.Path) {
                handler = r.Handler;
                break;
            }
        }
    }
    if (!handler) {
        TTestHttpResponse notFound;
        notFound.Status = 404;
        notFound.ContentType = "text/plain";
        notFound.Body = "no route";
        return notFound;
    }
    return handler(Request);
}
