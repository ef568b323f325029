#pragma once

#include "platform/ImapResponse.h"
#include "platform/ImapResponseReader.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;
class TImapSocket;
class TImapTokenizer;
class TSaslMechanism;

// Time limits of every IMAP session. They are fixed here, not settings: a
// server that stops answering must not hang a session for ever.
// Connecting covers the TCP connection, the TLS handshake and the greeting.
inline constexpr int ImapConnectTimeoutMs = 30000;
// The longest silence while a response (or room to send a command) is awaited.
// Generous: a server may think for a while about a large APPEND or SEARCH.
inline constexpr int ImapResponseTimeoutMs = 120000;

// The default maximum length of a response line; longer lines fail the
// operation (the list update's sessions allow more, engine/ImapSession.h).
inline constexpr int ImapDefaultMaxLineLength = 16384;
// A UID SEARCH answer is one line holding every UID of a label, so it may far
// exceed the line limit; it is bounded only by this ceiling, which protects
// memory.
inline constexpr qsizetype ImapSearchLineCeiling = 64 * 1024 * 1024;
// The largest message a FETCH accepts, and the largest literal kept in memory
// in any other response.
inline constexpr qint64 ImapMaxMessageSize = 512LL * 1024 * 1024;
inline constexpr qint64 ImapMaxInMemoryLiteral = 1024 * 1024;

enum class TImapAuthType
{
    Login, // LOGIN with user name and password
    Sasl   // AUTHENTICATE with the first of SaslMechanisms the server offers
};

// Why the last operation failed.
enum class TImapFailure
{
    None,
    NotConnected,    // no session; nothing was sent
    InvalidArgument, // the request cannot be sent safely; nothing was sent
    Connect,         // no connection, TLS failure, no greeting
    Login,           // the server refused the login
    Unsupported,     // the server does not offer the SASL mechanism
    Refused,         // the server answered NO or BAD (the session goes on)
    NoMessage,       // FETCH ended OK without the message (the session goes on)
    LocalFile,       // a local file could not be read or written (the session goes on,
                     // unless a message being sent could not be read to its end)
    Protocol,        // a malformed, truncated or over-long response
    Timeout,         // the server stopped answering
    Closed           // the connection broke or the server said BYE
};

// An IMAP4rev1 client (RFC 3501) for one session, with blocking calls.
//
// Threads: used by one thread at a time, not always the same one: the owner
// connects on its thread, then workers run operations on theirs. No event
// loop is needed. Each call takes the connection over to the calling thread
// and parks it again before returning, so no hand-over call is needed.
//
// Results: every operation returns true on success. On false, LastFailure()
// and LastError() say why. Failures that leave the connection out of step or
// broken (Protocol, Timeout, Closed, and every failure of Connect) close the
// session: Connected() is then false. Nothing throws.
//
// Secrets: the password is sent only inside LOGIN and never appears in
// LastError().
class TImapClient
{
public:
    using TSocketFactory = std::function<std::unique_ptr<TImapSocket>()>;

    // A client that connects with TLS (TSslImapSocket).
    TImapClient();
    // A client whose connections come from Factory (tests).
    explicit TImapClient(TSocketFactory Factory);
    // Closes the connection without LOGOUT.
    ~TImapClient();

    TImapClient(const TImapClient &) = delete;
    TImapClient &operator=(const TImapClient &) = delete;

    // --- settings (used by the next Connect) --------------------------------
    QString Host() const { return FHost; }
    void SetHost(const QString &Value) { FHost = Value; }
    quint16 Port() const { return FPort; }
    void SetPort(quint16 Value) { FPort = Value; }
    QString Username() const { return FUsername; }
    void SetUsername(const QString &Value) { FUsername = Value; }
    QString Password() const { return FPassword; }
    void SetPassword(const QString &Value) { FPassword = Value; }
    int MaxLineLength() const { return FMaxLineLength; }
    void SetMaxLineLength(int Value) { FMaxLineLength = Value; }
    TImapAuthType AuthType() const { return FAuthType; }
    void SetAuthType(TImapAuthType Value) { FAuthType = Value; }
    // Not owned: the session's owner keeps the mechanisms alive.
    QList<TSaslMechanism *> SaslMechanisms() const { return FSaslMechanisms; }
    void SetSaslMechanisms(const QList<TSaslMechanism *> &Value) { FSaslMechanisms = Value; }
    // Shorter limits for tests; the program always uses the constants above.
    void SetTimeouts(int ConnectMs, int ResponseMs);

    // --- session -------------------------------------------------------------
    // Connects, reads the greeting and logs in. A previous connection is
    // closed first. False (and closed) on any failure.
    bool Connect();
    // True while the session is logged in and its connection is open. Checks
    // the connection without waiting.
    bool Connected();
    // With Logout, sends LOGOUT first (its answer is awaited, a BYE expected);
    // then closes. Never fails.
    void Disconnect(bool Logout = true);
    // The server's capabilities after the login.
    QStringList Capabilities() const { return FCapabilities; }
    bool HasCapability(const QString &Name) const;

    // --- operations ------------------------------------------------------------
    // LIST "" *: every name, decoded from modified UTF-7, in response order.
    bool ListMailBoxes(QStringList &VNames);
    // SELECT; on success SelectedMailBox() is Name exactly as given.
    bool SelectMailBox(const QString &Name);
    QString SelectedMailBox() const { return FSelected; }
    // UID SEARCH <Criteria>, e.g. "UID 101:* ALL". UIDs in response order.
    bool UidSearch(const QString &Criteria, QList<qint64> &VUids);
    // UID FETCH <Uid> (RFC822): the message's octets, streamed into Sink.
    // On false the sink may hold part of a message.
    bool UidFetchRfc822(qint64 Uid, QIODevice &Sink);
    bool UidFetchRfc822(qint64 Uid, QByteArray &VMessage);
    // APPEND with an empty flag list and the date-time (an RFC 3501 date-time
    // without quotes); without both when DateTime is empty. Sends Size octets
    // of Message as the literal ({n+} when the server has LITERAL+).
    bool Append(const QString &MailBox, QIODevice &Message, qint64 Size, const QString &DateTime);
    bool Append(const QString &MailBox, const QByteArray &Message, const QString &DateTime);
    bool AppendFile(const QString &MailBox, const QString &FileName, const QString &DateTime);

    TImapFailure LastFailure() const { return FLastFailure; }
    QString LastError() const { return FLastError; }
    // The parse error behind the last Protocol/Timeout/Closed failure.
    TImapParseError LastParseError() const { return FLastParseError; }

private:
    // What a command part sends: text, then optionally a literal.
    struct TCommandPart
    {
        QByteArray Text;
        QIODevice *Literal = nullptr;
        qint64 LiteralSize = 0;
    };
    // Handles an untagged response that the command asked for. Word is the
    // response name (upper case), Number the leading number or -1. Returns
    // false when the response is malformed (the tokenizer says why).
    using TUntaggedHandler = std::function<bool(const QByteArray &Word, qint64 Number, TImapTokenizer &T)>;

    // Takes the connection over to the calling thread for one call and parks
    // it again afterwards.
    class TThreadUse
    {
    public:
        explicit TThreadUse(TImapClient &Client);
        ~TThreadUse();
        TThreadUse(const TThreadUse &) = delete;
        TThreadUse &operator=(const TThreadUse &) = delete;

    private:
        TImapClient &FClient;
    };

    bool BeginOperation(const char *Name);
    void Succeed();
    bool Fail(TImapFailure Failure, const QString &Text);
    bool FailSession(TImapFailure Failure, const QString &Text);
    bool FailRead(TImapParseError Error);
    void CloseSocket();

    TImapReadLimits Limits() const;
    QByteArray NextTag();
    bool Write(const QByteArray &Data);
    // Sends all but the last part of the literal; that part is left in VTail
    // to go out with the text that follows.
    bool SendLiteral(QIODevice &Source, qint64 Size, QByteArray &VTail);
    bool ReadResponse(TImapResponseLine &VLine, const TImapReadLimits &Limits,
                      const TImapResponseReader::TLiteralSink &Sink = {});
    // Reads one response and parses its tag and kind; VPos is where the rest
    // of the response starts. False when the session failed.
    bool ReadResponseStart(TImapResponseLine &VLine, const TImapReadLimits &Limits,
                           const TImapResponseReader::TLiteralSink &Sink, TImapResponseKind &VKind,
                           QByteArray &VTag, qsizetype &VPos);
    // Dispatches an untagged response: capabilities and BYE are handled here,
    // the rest goes to Handler. False when the session failed.
    bool HandleUntagged(const TImapResponseLine &Line, TImapTokenizer &T, const TUntaggedHandler &Handler);
    // Runs one command to its tagged completion. False when the session
    // failed; true with VTagged otherwise (a refused literal gives NO/BAD).
    bool Execute(const QList<TCommandPart> &Parts, TImapStatusResponse &VTagged,
                 const TUntaggedHandler &Handler = {}, const TImapReadLimits *Limits = nullptr,
                 const TImapResponseReader::TLiteralSink &Sink = {});
    bool Refused(const char *Command, const TImapStatusResponse &Tagged);

    bool ReadGreeting(bool &VPreAuth);
    bool LoginWithPassword();
    bool AuthenticateSasl();
    bool RequestCapabilities();

    static QByteArray Quoted(const QByteArray &Text);
    static bool IsPrintableAscii(const QString &Text);
    static bool CanBeQuoted(const QByteArray &Text);
    void AddAString(QList<TCommandPart> &Parts, QList<std::shared_ptr<QIODevice>> &Keep,
                    const QByteArray &Text);

    TSocketFactory FFactory;
    std::unique_ptr<TImapSocket> FSocket;
    TImapResponseReader FReader;

    QString FHost;
    quint16 FPort = 993;
    QString FUsername;
    QString FPassword;
    int FMaxLineLength = ImapDefaultMaxLineLength;
    TImapAuthType FAuthType = TImapAuthType::Login;
    QList<TSaslMechanism *> FSaslMechanisms;
    int FConnectTimeoutMs = ImapConnectTimeoutMs;
    int FResponseTimeoutMs = ImapResponseTimeoutMs;

    bool FConnected = false;
    bool FLoggingOut = false;
    bool FCapabilitiesSeen = false;
    QStringList FCapabilities;
    QString FSelected;
    int FTagCounter = 0;
    QByteArray FCurrentTag;

    TImapFailure FLastFailure = TImapFailure::None;
    QString FLastError;
    TImapParseError FLastParseError = TImapParseError::None;
};
