#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QString>

#include <optional>

// The program's HTTPS requests to Google (token endpoint, People API).
//
// Every request blocks its calling thread: it creates its own network access
// manager on that thread and runs a local event loop until the reply is
// complete, so it works on the window thread, on the upload run's thread and
// on a worker without a running event loop alike. Nothing is shared between
// requests (no connection reuse, cookies or cache). Requests are HTTP/1.1,
// never follow a redirect and never use a proxy. Only "https:" URLs are sent:
// every request carries a secret (client secret, refresh or access token).

// Read time-out: a request gives up when no data arrives for this long. The
// default is 15000 ms; tests set a shorter one. Applies to requests started
// after the change, on any thread.
inline constexpr int DefaultHttpsReadTimeoutMs = 15000;
void SetHttpsReadTimeoutMs(int Ms);
int HttpsReadTimeoutMs();

// The TLS layer of a request to URL: none unless URL begins with "https:"
// (letter case ignored). It negotiates the highest protocol both sides
// support, verifies the server's chain against the system roots plus the
// program's extra CAs (platform/TlsTrust.h) and the certificate's name
// against the URL's host, and presents no client certificate.
std::optional<QSslConfiguration> CreateHttpsHandler(const QString &URL);

struct THttpsRequest
{
    QByteArray Method = "GET"; // "GET" or "POST"
    QString Url;               // sent as given: its query is not encoded again
    QList<QPair<QByteArray, QByteArray>> Headers;
    QByteArray Body;
    // Replies with a longer body are cut off and reported as TooLarge.
    qint64 MaxBodySize = 4 * 1024 * 1024;
};

struct THttpsReply
{
    // True when the server answered with a status line; false for no
    // connection, TLS failure, read time-out or a broken transfer, and for a
    // request that was refused before sending (not "https:", bad header).
    bool Answered = false;
    int Status = 0;  // HTTP status when Answered
    QByteArray Body; // complete body when Answered and not TooLarge
    QByteArray ContentType;
    bool TooLarge = false;

    bool Success() const { return Answered && !TooLarge && Status >= 200 && Status < 300; }
    // The body decoded by the charset that Content-Type declares (UTF-8 when
    // none or an unknown one is declared); invalid bytes become U+FFFD.
    QString Text() const;
};

THttpsReply SendHttps(const THttpsRequest &Request);

// A header value must not break the request: only visible ASCII and blanks,
// no line breaks or other control characters.
bool IsSafeHeaderValue(const QByteArray &Value);
