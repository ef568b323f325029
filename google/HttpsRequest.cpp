/*
 * Sends one blocking HTTPS request and reports whether a server answered. SendHttps refuses a URL
 * that is not "https:", is invalid in strict mode or has no host, and any header whose name or
 * value fails IsSafeHeaderValue; each refusal returns a reply with Answered false. Otherwise it
 * builds a private network manager and request, runs a local event loop until the reply finishes,
 * and collects the body under a size cap and two time-outs.
 */
#include "google/HttpsRequest.h"

#include "platform/TlsTrust.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <atomic>

namespace {

// Atomic because any thread may set or read it; SetHttpsReadTimeoutMs keeps it above zero.
std::atomic<int> ReadTimeoutMs{DefaultHttpsReadTimeoutMs};

// A server that keeps sending a byte now and then never trips the read
// time-out; this bounds the whole exchange.
constexpr int WholeRequestTimeoutFactor = 8;

bool IsTransportError(QNetworkReply::NetworkError E)
{
    // 1..99: network layer (refused, closed, host not found, time-out,
    // cancelled, TLS); 101..199: proxy. Content, protocol and server errors
    // (2xx..4xx codes of the enum) are answers with an HTTP status.
    return E >= 1 && E <= 199;
}

// Returns the first "charset=" parameter after the media type, matched without regard to case,
// with one pair of enclosing double quotes removed, or empty when there is none. For example,
// text/plain; Charset="utf-8" splits into two parts, and the second trims to Charset="utf-8",
// which gives utf-8.
QByteArray CharsetOf(const QByteArray &ContentType)
{
    const QList<QByteArray> parts = ContentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray p = parts.at(i).trimmed();
        if (p.toLower().startsWith("charset=")) {
            QByteArray v = p.mid(8).trimmed();
            if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"'))
                v = v.mid(1, v.size() - 2);
            return v;
        }
    }
    return QByteArray();
}

} // namespace

void SetHttpsReadTimeoutMs(int Ms)
{
    ReadTimeoutMs = Ms > 0 ? Ms : DefaultHttpsReadTimeoutMs;
}

int HttpsReadTimeoutMs()
{
    return ReadTimeoutMs;
}

std::optional<QSslConfiguration> CreateHttpsHandler(const QString &URL)
{
    if (!URL.startsWith(QLatin1String("https:"), Qt::CaseInsensitive))
        return std::nullopt;
    return TidewellSslConfiguration();
}

bool IsSafeHeaderValue(const QByteArray &Value)
{
    // Rejects control bytes other than tab, DEL, and every byte from 0x80 up, so UTF-8 text fails;
    // an empty value passes.
    for (const char c : Value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u >= 0x7F)
            return false;
    }
    return true;
}

QString THttpsReply::Text() const
{
    const QByteArray charset = CharsetOf(ContentType);
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(Body);
    }
    return QString::fromUtf8(Body);
}

THttpsReply SendHttps(const THttpsRequest &Request)
{
    THttpsReply result;
    const std::optional<QSslConfiguration> tls = CreateHttpsHandler(Request.Url);
    // StrictMode rejects malformed percent-encoding instead of repairing it, so the URL is sent as
    // given or not at all.
    const QUrl url = QUrl::fromEncoded(Request.Url.toUtf8(), QUrl::StrictMode);
    if (!tls || !url.isValid() || url.host().isEmpty())
        return result;
    for (const auto &h : Request.Headers)
        if (!IsSafeHeaderValue(h.first) || !IsSafeHeaderValue(h.second))
            return result;

    // Lives on the calling thread only for this call, so no connection, cookie or cache is shared
    // with another request.
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    QNetworkRequest req(url);
    req.setSslConfiguration(*tls);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Aborts the reply when no data moves for this long; the timer below bounds the whole exchange
    // at eight times that, 120000 ms with the default.
    req.setTransferTimeout(HttpsReadTimeoutMs());
    for (const auto &h : Request.Headers)
        req.setRawHeader(h.first, h.second);

    QNetworkReply *reply = Request.Method == "POST" ? manager.post(req, Request.Body)
                                                    : manager.sendCustomRequest(req, Request.Method);
    QByteArray body;
    bool tooLarge = false;
    bool overallTimeout = false;
    QEventLoop loop;
    // Reads as data arrives so the cap is checked early; past MaxBodySize, the partial body is
    // dropped, the reply is aborted and later signals are ignored.
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (tooLarge)
            return;
        body += reply->readAll();
        if (body.size() > Request.MaxBodySize) {
            tooLarge = true;
            body.clear();
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer whole;
    whole.setSingleShot(true);
    QObject::connect(&whole, &QTimer::timeout, &loop, [&] {
        overallTimeout = true;
        reply->abort();
    });
    whole.start(HttpsReadTimeoutMs() * WholeRequestTimeoutFactor);
    // A reply that has already finished would not emit finished again, so exec would otherwise
    // wait for the whole-request timer.
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    whole.stop();

    if (!tooLarge && reply->isOpen())
        body += reply->readAll();
    if (!tooLarge && body.size() > Request.MaxBodySize)
        tooLarge = true;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // An HTTP status is required, and the whole-request time-out disqualifies the reply. A
    // transport error, including the read time-out, also does, unless it came from the size abort,
    // which keeps the status already received.
    result.Answered = status.isValid() && !overallTimeout && (tooLarge || !IsTransportError(error));
    if (result.Answered) {
        result.Status = status.toInt();
        result.ContentType = reply->rawHeader("Content-Type");
        result.TooLarge = tooLarge;
        if (!tooLarge)
            result.Body = body;
    }
    delete reply;
    return result;
}
