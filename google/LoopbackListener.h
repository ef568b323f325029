#pragma once

#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// The one-shot receiver of an authorization's loopback redirect (RFC 8252):
// a tiny HTTP server on 127.0.0.1 at a port the system picks.
//
// Use (on a thread with a running event loop, normally the window thread):
//   TLoopbackListener listener;
//   if (listener.Start()) {
//       TGoogleOAuth2 oauth(id, secret, scope, listener.RedirectUri(), listener.State());
//       // open oauth.GetCodeUrl() in the browser, then wait for
//       // CodeReceived(code) -> oauth.GetRefToken(code, refToken), or Failed(error)
//   }
//
// The browser's request "GET /?code=..&state=.." (or "?error=..&state=..") is
// checked against State() in constant time and answered with a short page in
// Japanese (UTF-8). Exactly one of the two signals is emitted, once, for the
// first request to "/"; the listener then stops accepting connections. Other
// paths (a favicon) get 404 and change nothing. Signals are queued: a slot may
// delete the listener. Stop() or destruction ends everything without a signal.
class TLoopbackListener : public QObject
{
    Q_OBJECT
public:
    explicit TLoopbackListener(QObject *AParent = nullptr);
    ~TLoopbackListener() override;

    // Starts listening on 127.0.0.1 with an ephemeral port; false when that
    // fails or the listener has been used already.
    bool Start();
    // "http://127.0.0.1:<port>" after a successful Start(), else empty.
    QString RedirectUri() const;
    // The random "state" (43 characters, Base64url) the request must carry.
    const QString &State() const { return FState; }
    bool IsListening() const;
    // Stops listening and drops open connections; no signal follows.
    void Stop();

    // The error texts of Failed besides the provider's own "error" value.
    static QString StateMismatchError() { return QStringLiteral("state_mismatch"); }
    static QString NoCodeError() { return QStringLiteral("no_code"); }

Q_SIGNALS:
    // The authorization code from the redirect (percent-decoded).
    void CodeReceived(const QString &Code);
    // The provider's "error" value (letters, digits, '_', '-', '.' only), or
    // StateMismatchError() or NoCodeError().
    void Failed(const QString &Error);

private:
    void OnNewConnection();
    void OnReadyRead(QTcpSocket *Socket);
    void Answer(QTcpSocket *Socket, int Status, const QByteArray &Reason, bool Success);
    void Finish(bool Success, const QString &Value);

    QTcpServer *FServer;
    QString FState;
    bool FDone = false;
    bool FStopped = false;
};
