#pragma once

#include "platform/ImapSocket.h"

#include <memory>

class QSslSocket;

// The IMAP session's real connection: TLS from the first byte on any port,
// the highest protocol version both sides support, the server certificate
// verified against the system's roots plus the program's extra trusted CAs
// (platform/TlsTrust.h) and against the host name. Verification is never
// switched off; a failed verification fails Open().
//
// Threads: the QSslSocket is created on the thread that opens it. Between two
// uses it is parked without thread affinity (DetachFromThread), so that the
// next thread that uses the session can take it over (AttachToCurrentThread).
// Only blocking calls are used, so no event loop is needed on any thread.
class TSslImapSocket final : public TImapSocket
{
public:
    TSslImapSocket();
    ~TSslImapSocket() override;

    bool Open(const QString &Host, quint16 Port, int TimeoutMs, QString &VError) override;
    bool IsOpen() const override;
    TImapIoResult ReadSome(QByteArray &VBuffer, qint64 MaxBytes, int TimeoutMs) override;
    TImapIoResult WriteAll(const QByteArray &Data, int TimeoutMs) override;
    void Close() override;
    QString ErrorText() const override { return FError; }

    void AttachToCurrentThread() override;
    void DetachFromThread() override;

private:
    TImapIoResult FailedWait();
    void DeleteSocket();

    std::unique_ptr<QSslSocket> FSocket;
    QString FError;
};
