#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

class QThread;
class THttpsTestServerWorker;

// One request as the test server received it.
struct TTestHttpRequest
{
    QByteArray Method;
    QByteArray Target;                            // request target as sent: path and query, not decoded
    QByteArray Path;                              // Target up to '?'
    QByteArray Query;                             // Target after '?', not decoded
    QList<QPair<QByteArray, QByteArray>> Headers; // in order, names as sent
    QByteArray RawHead;                           // request line and header lines as sent
    QByteArray Body;

    // The first header of that name (letter case ignored), empty when absent.
    QByteArray Header(const QByteArray &Name) const;
    int HeaderCount(const QByteArray &Name) const;
};

// What the server answers.
struct TTestHttpResponse
{
    int Status = 200;
    QByteArray Body;
    QByteArray ContentType = "application/json; charset=utf-8";
    QList<QPair<QByteArray, QByteArray>> ExtraHeaders;
    // Wait this long before answering at all.
    int DelayMs = 0;
    // Send the status line, the headers and half of the body at once, the
    // rest after this long (0: everything at once).
    int StallMidBodyMs = 0;
    // Close the connection without any answer.
    bool CloseWithoutAnswer = false;
};

using THttpHandler = std::function<TTestHttpResponse(const TTestHttpRequest &)>;

// A scripted HTTPS server on 127.0.0.1 for the tests: the token endpoint, the
// People API, a token introspection endpoint. It serves with the test CA's
// certificate for localhost/127.0.0.1 (or, on request, the one for
// "wrong.example"), runs on its own thread so that blocking clients on the
// test's thread can talk to it, answers each request on a fresh connection
// and closes it ("Connection: close"). Requests to a method and path without
// a route get 404. Routes and the recorded requests are safe to use from the
// test's thread while the server runs.
class THttpsTestServer
{
public:
    enum TCertificate
    {
        ctLocalhost,
        ctWrongName
    };

    explicit THttpsTestServer(TCertificate ACertificate = ctLocalhost);
    ~THttpsTestServer();

    // Listens on 127.0.0.1 at a free port; false when that fails.
    bool Start();
    quint16 Port() const { return FPort; }
    // "https://127.0.0.1:<port>"
    QString BaseUrl() const;

    void SetRoute(const QByteArray &Method, const QByteArray &Path, const TTestHttpResponse &Response);
    void SetHandler(const QByteArray &Method, const QByteArray &Path, const THttpHandler &Handler);
    void ClearRoutes();

    QList<TTestHttpRequest> Requests() const;
    int RequestCount() const;
    void ClearRequests();

    // Used by the worker on the server thread.
    TTestHttpResponse Dispatch(const TTestHttpRequest &Request);

    THttpsTestServer(const THttpsTestServer &) = delete;
    THttpsTestServer &operator=(const THttpsTestServer &) = delete;

private:
    struct TRoute
    {
        QByteArray Method;
        QByteArray Path;
        THttpHandler Handler;
    };

    TCertificate FCertificate;
    std::unique_ptr<QThread> FThread;
    THttpsTestServerWorker *FWorker = nullptr;
    quint16 FPort = 0;
    mutable QMutex FMutex;
    QList<TRoute> FRoutes;
    QList<TTestHttpRequest> FRequests;
};
