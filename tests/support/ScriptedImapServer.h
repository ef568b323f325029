#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSsl>
#include <QStringList>

#include <memory>

class QThread;

// A one-connection IMAP server on 127.0.0.1 that plays a scripted
// conversation: "server sends", "client must have written". It serves TLS
// with a test CA certificate (support/TestCa.h) for localhost/127.0.0.1, or
// for "wrong.example" on request, and runs on its own thread, so a blocking
// client on the test's thread can talk to it. A deviation from the script
// is recorded in Errors() and ends the connection.
//
// Build the script, Start(), run the client, then WaitForEnd() and check
// Errors(). After the last step the server waits for the client to close.
class TScriptedImapServer
{
public:
    enum TMode
    {
        smLocalhostCertificate,
        smWrongNameCertificate,
        smNoHandshake // accepts the TCP connection and then says nothing
    };

    explicit TScriptedImapServer(TMode Mode = smLocalhostCertificate);
    ~TScriptedImapServer();

    TScriptedImapServer(const TScriptedImapServer &) = delete;
    TScriptedImapServer &operator=(const TScriptedImapServer &) = delete;

    // --- the script ---------------------------------------------------------
    void SendLine(const QByteArray &Line) { Add(stSend, Line + "\r\n"); }
    void Send(const QByteArray &Bytes) { Add(stSend, Bytes); }
    // The client must write this line (CRLF added here).
    void ExpectLine(const QByteArray &Line) { Add(stExpect, Line + "\r\n"); }
    void ExpectBytes(const QByteArray &Bytes) { Add(stExpect, Bytes); }
    // The client must write a line matching this regular expression (the
    // line without CRLF, read as Latin-1).
    void ExpectLineMatching(const QString &Pattern) { Add(stExpectPattern, Pattern.toUtf8()); }
    // Sends nothing more and waits until the client goes away.
    void Silence() { Add(stSilence, {}); }
    // Closes the connection at once.
    void Close() { Add(stClose, {}); }

    // Listens on a free port and starts playing when the client connects.
    bool Start();
    quint16 Port() const { return FPort; }
    QString Host() const { return QStringLiteral("127.0.0.1"); }

    // Waits for the conversation to end; false on time-out.
    bool WaitForEnd(int TimeoutMs = 20000);
    QStringList Errors() const;
    // Everything the client wrote.
    QByteArray Received() const;
    // The TLS version of the connection (after the handshake).
    QSsl::SslProtocol SessionProtocol() const;

private:
    enum TStepKind
    {
        stSend,
        stExpect,
        stExpectPattern,
        stSilence,
        stClose
    };
    struct TStep
    {
        TStepKind Kind;
        QByteArray Bytes;
    };
    void Add(TStepKind Kind, const QByteArray &Bytes) { FSteps.append({Kind, Bytes}); }
    void Run();
    void AddError(const QString &Text);

    TMode FMode;
    QList<TStep> FSteps;
    quint16 FPort = 0;
    std::unique_ptr<QThread> FThread;
    mutable QMutex FMutex;
    QStringList FErrors;
    QByteArray FReceived;
    QSsl::SslProtocol FProtocol = QSsl::UnknownProtocol;
    qintptr FListenReady = 0;
};
