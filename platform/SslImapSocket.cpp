/*
 * Wraps one QSslSocket for the IMAP session, using blocking calls only. Open builds a fresh socket
 * on the current thread, applies the shared TLS configuration and waits for the handshake.
 * ReadSome and WriteAll then move bytes with per-call time limits. Every failed wait goes through
 * FailedWait, which sorts it into closed, timeout or error and leaves a message in FError for
 * ErrorText. Close and the destructor end in DeleteSocket, which first pulls a parked socket onto
 * the calling thread.
 */
#include "platform/SslImapSocket.h"

#include "platform/TlsTrust.h"

#include <QDeadlineTimer>
#include <QSslSocket>
#include <QStringList>
#include <QThread>

TSslImapSocket::TSslImapSocket() = default;

TSslImapSocket::~TSslImapSocket()
{
    DeleteSocket();
}

void TSslImapSocket::DeleteSocket()
{
    if (!FSocket)
        return;
    // A socket is destroyed on the thread it belongs to.
    AttachToCurrentThread();
    FSocket->abort();
    FSocket.reset();
}

bool TSslImapSocket::Open(const QString &Host, quint16 Port, int TimeoutMs, QString &VError)
{
    DeleteSocket();
    FError.clear();
    FSocket = std::make_unique<QSslSocket>();
    // TidewellSslConfiguration turns peer verification on, so a certificate that fails the check
    // also makes waitForEncrypted fail.
    FSocket->setSslConfiguration(TidewellSslConfiguration());
    // Certificates are checked against the name the user configured, never
    // against whatever the connection happens to resolve to.
    FSocket->setPeerVerifyName(Host);
    FSocket->connectToHostEncrypted(Host, Port);
    if (FSocket->waitForEncrypted(TimeoutMs))
        return true;

    // Handshake errors explain a failed verification best. Only when there are none does the
    // socket error serve, with a timeout shown in seconds (15000 ms gives "no answer within 15
    // s").
    QStringList reasons;
    const QList<QSslError> sslErrors = FSocket->sslHandshakeErrors();
    for (const QSslError &e : sslErrors)
        reasons << e.errorString();
    if (reasons.isEmpty()) {
        if (FSocket->error() == QAbstractSocket::SocketTimeoutError)
            reasons << QStringLiteral("no answer within %1 s").arg(TimeoutMs / 1000.0);
        else
            reasons << FSocket->errorString();
    }
    FError = QStringLiteral("Cannot connect to %1:%2: %3")
                 .arg(Host)
                 .arg(Port)
                 .arg(reasons.join(QStringLiteral("; ")));
    VError = FError;
    // A failed socket is dropped at once, so IsOpen stays false and a later Open starts clean.
    DeleteSocket();
    return false;
}

bool TSslImapSocket::IsOpen() const
{
    return FSocket && FSocket->state() == QAbstractSocket::ConnectedState && FSocket->isEncrypted();
}

// Closed covers a missing socket, a dropped connection and a remote close. It is checked first, so
// a close is never reported as a timeout or an error.
TImapIoResult TSslImapSocket::FailedWait()
{
    if (!FSocket || FSocket->state() != QAbstractSocket::ConnectedState ||
        FSocket->error() == QAbstractSocket::RemoteHostClosedError) {
        FError = QStringLiteral("The server closed the connection");
        return TImapIoResult::Closed;
    }
    if (FSocket->error() == QAbstractSocket::SocketTimeoutError) {
        FError = QStringLiteral("The server did not answer in time");
        return TImapIoResult::Timeout;
    }
    FError = FSocket->errorString();
    return TImapIoResult::Error;
}

TImapIoResult TSslImapSocket::ReadSome(QByteArray &VBuffer, qint64 MaxBytes, int TimeoutMs)
{
    if (!FSocket) {
        FError = QStringLiteral("Not connected");
        return TImapIoResult::Closed;
    }
    // Waits only when nothing is buffered; bytes already received are returned at once.
    if (FSocket->bytesAvailable() <= 0) {
        if (FSocket->state() != QAbstractSocket::ConnectedState)
            return FailedWait();
        if (!FSocket->waitForReadyRead(TimeoutMs) && FSocket->bytesAvailable() <= 0)
            return FailedWait();
        // A wait that reports success without readable bytes still counts as a failure, so the
        // caller never gets Ok with nothing appended.
        if (FSocket->bytesAvailable() <= 0)
            return FailedWait();
    }
    // Appends at most MaxBytes to the end of VBuffer. The buffer is grown first and then cut back
    // to what read returned, so earlier contents are kept and a failed read leaves the buffer as
    // it was.
    const qint64 n = qMin(FSocket->bytesAvailable(), MaxBytes);
    const qsizetype old = VBuffer.size();
    VBuffer.resize(old + n);
    const qint64 got = FSocket->read(VBuffer.data() + old, n);
    if (got <= 0) {
        VBuffer.resize(old);
        return FailedWait();
    }
    VBuffer.resize(old + got);
    return TImapIoResult::Ok;
}

TImapIoResult TSslImapSocket::WriteAll(const QByteArray &Data, int TimeoutMs)
{
    if (!IsOpen()) {
        FError = QStringLiteral("Not connected");
        return TImapIoResult::Closed;
    }
    // write only queues the data; the loop below pushes it out.
    if (FSocket->write(Data) != Data.size()) {
        FError = FSocket->errorString();
        return TImapIoResult::Error;
    }
    // Each wait may last TimeoutMs: a slow but moving upload is not cut off.
    while (FSocket->bytesToWrite() > 0) {
        if (!FSocket->waitForBytesWritten(TimeoutMs))
            return FailedWait();
    }
    return TImapIoResult::Ok;
}

void TSslImapSocket::Close()
{
    if (!FSocket)
        return;
    if (FSocket->state() == QAbstractSocket::ConnectedState) {
        FSocket->disconnectFromHost();
        // disconnectFromHost may finish at once when nothing is left to send. Otherwise up to one
        // second is allowed before the abort in DeleteSocket.
        if (FSocket->state() != QAbstractSocket::UnconnectedState)
            FSocket->waitForDisconnected(1000);
    }
    DeleteSocket();
}

void TSslImapSocket::AttachToCurrentThread()
{
    // A parked socket has no thread; only such a socket can be taken over.
    if (FSocket && FSocket->thread() != QThread::currentThread() && FSocket->thread() == nullptr)
        FSocket->moveToThread(QThread::currentThread());
}

void TSslImapSocket::DetachFromThread()
{
    // Only the owning thread may push the socket away; calling this from any other thread does
    // nothing.
    if (FSocket && FSocket->thread() == QThread::currentThread())
        FSocket->moveToThread(nullptr);
}
