#pragma once

#include <QByteArray>
#include <QString>

// How one blocking socket call of an IMAP session ended.
enum class TImapIoResult
{
    Ok,
    Timeout, // nothing arrived (or nothing could be sent) within the time limit
    Closed,  // the peer closed the connection, or it was never open
    Error    // any other socket or TLS failure; see ErrorText()
};

// The byte stream under an IMAP session. TSslImapSocket is the real one (TLS
// from the first byte); tests put a scripted stream here to feed server bytes
// and read what the client wrote without a network.
//
// Threads: every call blocks the calling thread and needs no event loop. The
// session is used by one thread at a time, but not always the same one (the
// owner connects on its thread, a worker then runs a command on its own).
// The client calls AttachToCurrentThread() before it touches the socket on a
// thread and DetachFromThread() when it is done there, so an implementation
// with thread affinity can follow the session from thread to thread.
class TImapSocket
{
public:
    virtual ~TImapSocket() = default;

    // Connects and completes the TLS handshake, verifying the server's
    // certificate for Host. False with VError set on any failure.
    virtual bool Open(const QString &Host, quint16 Port, int TimeoutMs, QString &VError) = 0;
    virtual bool IsOpen() const = 0;

    // Appends at most MaxBytes received bytes to VBuffer. When nothing is
    // buffered it waits up to TimeoutMs for data (0: only checks). Ok means at
    // least one byte was appended.
    virtual TImapIoResult ReadSome(QByteArray &VBuffer, qint64 MaxBytes, int TimeoutMs) = 0;
    // Sends all of Data, waiting up to TimeoutMs for each part to go out.
    virtual TImapIoResult WriteAll(const QByteArray &Data, int TimeoutMs) = 0;
    // Closes the connection at once; further reads report Closed.
    virtual void Close() = 0;

    // Text of the last failure, for the session's error message.
    virtual QString ErrorText() const = 0;

    virtual void AttachToCurrentThread() {}
    virtual void DetachFromThread() {}
};
