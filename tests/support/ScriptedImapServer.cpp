/*
 * Plays a single scripted IMAP conversation with a single client on a thread of its own. Start
 * listens on a free localhost port and returns once the port is known. The thread then accepts one
 * connection, stops listening and hands the descriptor to Run. Run optionally does the TLS
 * handshake as the server, then walks FSteps in order, recording every received byte and stopping
 * at the first failure, which is added to FErrors under FMutex. FSteps is read on that thread
 * without the mutex.
 */
#include "support/ScriptedImapServer.h"

#include "support/TestCa.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>

namespace {

// StepTimeoutMs bounds the handshake and each send or expect step; ClientGoneTimeoutMs bounds the
// wait for a client to connect and for it to leave.
constexpr int StepTimeoutMs = 10000;
constexpr int ClientGoneTimeoutMs = 30000;

// Keeps the descriptor of the accepted connection for a QSslSocket to take.
class TDescriptorServer : public QTcpServer
{
public:
    // Overriding incomingConnection keeps the raw descriptor instead of a QTcpSocket, so Run can
    // hand it to a QSslSocket; only the first one is kept.
    qintptr Handle = -1;

protected:
    void incomingConnection(qintptr Descriptor) override
    {
        if (Handle < 0)
            Handle = Descriptor;
    }
};

// Shows at most 200 bytes, with CR and LF written as \r and \n, so each error stays on one line.
QString Shown(const QByteArray &Bytes)
{
    QByteArray shown = Bytes.left(200);
    shown.replace("\r", "\\r").replace("\n", "\\n");
    return QString::fromLatin1(shown);
}

} // namespace

TScriptedImapServer::TScriptedImapServer(TMode Mode) : FMode(Mode)
{
}

TScriptedImapServer::~TScriptedImapServer()
{
    if (FThread) {
        // Waits at most the two timeouts together for the script thread to end.
        FThread->wait(ClientGoneTimeoutMs + StepTimeoutMs);
    }
}

void TScriptedImapServer::AddError(const QString &Text)
{
    QMutexLocker lock(&FMutex);
    FErrors << Text;
}

QStringList TScriptedImapServer::Errors() const
{
    QMutexLocker lock(&FMutex);
    return FErrors;
}

QByteArray TScriptedImapServer::Received() const
{
    QMutexLocker lock(&FMutex);
    return FReceived;
}

QSsl::SslProtocol TScriptedImapServer::SessionProtocol() const
{
    QMutexLocker lock(&FMutex);
    return FProtocol;
}

bool TScriptedImapServer::Start()
{
    const TTestCa &ca = TTestCa::Instance();
    // Trusts the test CA for this process, so clients in the test accept the server certificate.
    ca.TrustForThisProcess();
    auto ready = std::make_shared<QSemaphore>();
    FThread.reset(QThread::create([this, ready] {
        TDescriptorServer server;
        if (server.listen(QHostAddress::LocalHost, 0))
            FPort = server.serverPort();
        // Released whether or not listen succeeded, so Start never hangs; FPort staying 0 signals
        // the failure.
        ready->release();
        if (FPort == 0)
            return;
        if (!server.waitForNewConnection(ClientGoneTimeoutMs) || server.Handle < 0) {
            AddError(QStringLiteral("no client connected"));
            return;
        }
        // Stops listening so no second client is accepted; the accepted descriptor stays open for
        // Run.
        server.close();
        FListenReady = server.Handle;
        Run();
    }));
    FThread->start();
    ready->acquire();
    return FPort != 0;
}

bool TScriptedImapServer::WaitForEnd(int TimeoutMs)
{
    // True when no thread was started, or when it ended within TimeoutMs.
    return !FThread || FThread->wait(QDeadlineTimer(TimeoutMs));
}

void TScriptedImapServer::Run()
{
    const TTestCa &ca = TTestCa::Instance();
    QSslSocket socket;
    if (!socket.setSocketDescriptor(FListenReady)) {
        AddError(QStringLiteral("cannot take the connection"));
        return;
    }
    QByteArray pending;
    // Uses bytes already buffered without waiting. New bytes go both to pending, which the steps
    // consume, and to FReceived, which Received() returns.
    const auto readMore = [&](int TimeoutMs) {
        if (socket.bytesAvailable() <= 0 && !socket.waitForReadyRead(TimeoutMs))
            return false;
        const QByteArray got = socket.readAll();
        pending += got;
        QMutexLocker lock(&FMutex);
        FReceived += got;
        return true;
    };
    // Keeps reading until the client disconnects or 30 s pass, so bytes sent in this phase still
    // appear in Received().
    const auto waitUntilGone = [&] {
        const QDeadlineTimer deadline(ClientGoneTimeoutMs);
        while (!deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState)
            readMore(int(qMax<qint64>(1, deadline.remainingTime())));
    };

    // In this mode no TLS is attempted; the connection is just held open until the client leaves.
    if (FMode == smNoHandshake) {
        waitUntilGone();
        return;
    }
    const bool wrongName = FMode == smWrongNameCertificate;
    socket.setLocalCertificate(wrongName ? ca.OtherNameCertFile() : ca.ServerCertFile());
    socket.setPrivateKey(wrongName ? ca.OtherNameKeyFile() : ca.ServerKeyFile());
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.startServerEncryption();
    if (!socket.waitForEncrypted(StepTimeoutMs)) {
        // Expected when the client rejects the certificate.
        AddError(QStringLiteral("TLS handshake failed: ") + socket.errorString());
        return;
    }
    {
        QMutexLocker lock(&FMutex);
        FProtocol = socket.sessionProtocol();
    }

    for (const TStep &step : std::as_const(FSteps)) {
        switch (step.Kind) {
        case stSend:
            socket.write(step.Bytes);
            while (socket.bytesToWrite() > 0) {
                if (!socket.waitForBytesWritten(StepTimeoutMs)) {
                    AddError(QStringLiteral("cannot send ") + Shown(step.Bytes));
                    return;
                }
            }
            break;
        case stExpect:
            // Reads only while pending is still a shorter prefix of the expected bytes, so a wrong
            // byte ends the wait early: expecting "A1 OK\r\n" with "A2" received fails at once.
            while (pending.size() < step.Bytes.size() && step.Bytes.startsWith(pending)) {
                if (!readMore(StepTimeoutMs)) {
                    AddError(QStringLiteral("client did not write \"%1\" (got \"%2\")")
                                 .arg(Shown(step.Bytes), Shown(pending)));
                    return;
                }
            }
            if (!pending.startsWith(step.Bytes)) {
                AddError(QStringLiteral("client wrote \"%1\", expected \"%2\"")
                             .arg(Shown(pending), Shown(step.Bytes)));
                return;
            }
            // Bytes beyond the expected ones stay in pending for the next step.
            pending.remove(0, step.Bytes.size());
            break;
        case stExpectPattern: {
            // A pattern step consumes exactly one CRLF-terminated line, decoded as Latin-1 without
            // its CRLF. The regular expression is not anchored, so a match anywhere in the line
            // passes.
            while (!pending.contains("\r\n")) {
                if (!readMore(StepTimeoutMs)) {
                    AddError(
                        QStringLiteral("client wrote no line for /%1/").arg(QString::fromUtf8(step.Bytes)));
                    return;
                }
            }
            const qsizetype end = pending.indexOf("\r\n");
            const QString line = QString::fromLatin1(pending.left(end));
            pending.remove(0, end + 2);
            if (!QRegularExpression(QString::fromUtf8(step.Bytes)).match(line).hasMatch()) {
                AddError(QStringLiteral("client wrote \"%1\", expected /%2/")
                             .arg(line, QString::fromUtf8(step.Bytes)));
                return;
            }
            break;
        }
        case stSilence:
            // A silence step ends the script: later steps are never run.
            waitUntilGone();
            return;
        case stClose:
            socket.disconnectFromHost();
            if (socket.state() != QAbstractSocket::UnconnectedState)
                socket.waitForDisconnected(StepTimeoutMs);
            return;
        }
    }
    // After the last step, the connection stays open until the client leaves or the timeout
    // passes.
    waitUntilGone();
}
