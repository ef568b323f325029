/*
 * A blocking IMAP session client. Connect gets a socket from the factory, reads the greeting, logs
 * in with LOGIN or SASL AUTHENTICATE and makes sure the capabilities are known. Every command goes
 * through Execute: it tags the command, writes its text and literals (waiting for "+" unless the
 * server has LITERAL+), then reads responses through FReader until the tagged completion, handing
 * untagged ones to HandleUntagged and the command's handler. Failures are recorded in
 * FLastFailure, FLastError and FLastParseError. FailSession also closes the socket, so any read,
 * timeout or protocol error ends the session. Connect, Connected, Disconnect and the destructor
 * attach the socket to the calling thread for the call through TThreadUse.
 */
#include "platform/ImapClient.h"

#include "platform/ImapResponseParser.h"
#include "platform/ImapSocket.h"
#include "platform/ImapTokenizer.h"
#include "platform/ModifiedUtf7.h"
#include "platform/SaslMechanism.h"
#include "platform/SslImapSocket.h"

#include <QBuffer>
#include <QFile>

namespace {

// Service name handed to the SASL mechanism together with FHost.
constexpr const char *SaslServiceName = "imap";
// A server that keeps sending challenges must not keep the login going.
constexpr int MaxSaslRounds = 16;
// Literal bodies are written in pieces of at most 64 KiB, so a large message never has to be in
// memory whole.
constexpr qint64 SendChunk = 64 * 1024;
// Everything of one response other than a SEARCH answer or a message.
constexpr qint64 MaxResponseBytes = 16 * 1024 * 1024;

// Server text for an error message: no control characters, bounded length.
QString Printable(const QByteArray &Text)
{
    // The text is cut to 300 bytes, and control bytes and DEL become '?', so server text cannot
    // break or flood an error message.
    QByteArray clean = Text.left(300);
    for (char &c : clean) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return QString::fromUtf8(clean).trimmed();
}

QString ServerSaid(const TImapStatusResponse &S)
{
    const QString text = Printable(S.Text);
    return text.isEmpty() ? QStringLiteral("(no text)") : text;
}

} // namespace

TImapClient::TThreadUse::TThreadUse(TImapClient &Client) : FClient(Client)
{
    // The socket is null before Connect and after CloseSocket; then there is nothing to attach.
    if (FClient.FSocket)
        FClient.FSocket->AttachToCurrentThread();
}

TImapClient::TThreadUse::~TThreadUse()
{
    if (FClient.FSocket)
        FClient.FSocket->DetachFromThread();
}

TImapClient::TImapClient()
    : TImapClient([] { return std::unique_ptr<TImapSocket>(std::make_unique<TSslImapSocket>()); })
{
}

TImapClient::TImapClient(TSocketFactory Factory) : FFactory(std::move(Factory))
{
}

TImapClient::~TImapClient()
{
    // The socket is attached first so that it is closed on the destroying thread.
    TThreadUse use(*this);
    CloseSocket();
}

void TImapClient::SetTimeouts(int ConnectMs, int ResponseMs)
{
    FConnectTimeoutMs = ConnectMs;
    FResponseTimeoutMs = ResponseMs;
}

bool TImapClient::HasCapability(const QString &Name) const
{
    return FCapabilities.contains(Name, Qt::CaseInsensitive);
}

// --- failures ------------------------------------------------------------------

bool TImapClient::BeginOperation(const char *Name)
{
    // Clears the previous failure so that LastFailure describes this operation alone; without a
    // live session, NotConnected is reported and nothing is sent.
    FLastFailure = TImapFailure::None;
    FLastError.clear();
    FLastParseError = TImapParseError::None;
    if (FConnected && FSocket)
        return true;
    return Fail(TImapFailure::NotConnected, QStringLiteral("%1: not connected").arg(QLatin1String(Name)));
}

void TImapClient::Succeed()
{
    FLastFailure = TImapFailure::None;
    FLastError.clear();
}

// Always false, so callers can write "return Fail(...)".
bool TImapClient::Fail(TImapFailure Failure, const QString &Text)
{
    FLastFailure = Failure;
    FLastError = Text;
    return false;
}

bool TImapClient::FailSession(TImapFailure Failure, const QString &Text)
{
    // The failure is recorded before closing; CloseSocket leaves FLastFailure and FLastError
    // alone.
    Fail(Failure, Text);
    CloseSocket();
    return false;
}

bool TImapClient::FailRead(TImapParseError Error)
{
    FLastParseError = Error;
    const QString text = QString::fromLatin1(ParseErrorText(Error));
    // Timeout maps to Timeout, Closed and SocketError map to Closed (with the socket's own text
    // when it has any), and every other parse error maps to Protocol.
    switch (Error) {
    case TImapParseError::Timeout:
        return FailSession(TImapFailure::Timeout, text);
    case TImapParseError::Closed:
    case TImapParseError::SocketError:
        return FailSession(TImapFailure::Closed, FSocket && !FSocket->ErrorText().isEmpty()
                                                     ? text + QStringLiteral(": ") + FSocket->ErrorText()
                                                     : text);
    default:
        return FailSession(TImapFailure::Protocol, QStringLiteral("Protocol error: ") + text);
    }
}

bool TImapClient::Refused(const char *Command, const TImapStatusResponse &Tagged)
{
    // Refused only records the failure; the session stays open for the next command.
    return Fail(
        TImapFailure::Refused,
        QStringLiteral("%1 refused by the server: %2").arg(QLatin1String(Command), ServerSaid(Tagged)));
}

void TImapClient::CloseSocket()
{
    // The reader is unhooked as well, so it keeps no pointer to the destroyed socket.
    FConnected = false;
    FSelected.clear();
    if (FSocket) {
        FSocket->Close();
        FSocket.reset();
    }
    FReader.SetSocket(nullptr);
}

// --- the wire ------------------------------------------------------------------

TImapReadLimits TImapClient::Limits() const
{
    // Defaults for ordinary commands; Execute accepts other limits, such as a larger line limit
    // for SEARCH.
    TImapReadLimits limits;
    limits.MaxLineLength = FMaxLineLength;
    limits.MaxLiteral = ImapMaxInMemoryLiteral;
    limits.MaxStreamedLiteral = ImapMaxMessageSize;
    limits.MaxResponseBytes = MaxResponseBytes;
    limits.TimeoutMs = FResponseTimeoutMs;
    return limits;
}

QByteArray TImapClient::NextTag()
{
    // Tags run A1, A2, ...; Connect resets the counter, so the first command of each session is
    // A1.
    return "A" + QByteArray::number(++FTagCounter);
}

bool TImapClient::Write(const QByteArray &Data)
{
    if (!FSocket)
        return FailSession(TImapFailure::Closed, QStringLiteral("Not connected"));
    // The response timeout also bounds how long the server may refuse to take data.
    switch (FSocket->WriteAll(Data, FResponseTimeoutMs)) {
    case TImapIoResult::Ok:
        return true;
    case TImapIoResult::Timeout:
        return FailSession(TImapFailure::Timeout,
                           QStringLiteral("The server does not take data: ") + FSocket->ErrorText());
    default:
        return FailSession(TImapFailure::Closed, QStringLiteral("Cannot send: ") + FSocket->ErrorText());
    }
}

bool TImapClient::SendLiteral(QIODevice &Source, qint64 Size, QByteArray &VTail)
{
    // Example: with Size 150 KiB, two 64 KiB chunks are written and the last 22 KiB is left in
    // VTail; with Size 0 nothing is read and VTail is empty.
    qint64 remaining = Size;
    QByteArray chunk;
    VTail.clear();
    while (remaining > 0) {
        chunk.resize(qsizetype(qMin(SendChunk, remaining)));
        const qint64 n = Source.read(chunk.data(), chunk.size());
        // The size was already announced, so a short read leaves the server waiting for octets
        // that never come; the session must close.
        if (n <= 0) {
            // The literal's size is announced: the connection is out of step.
            return FailSession(TImapFailure::LocalFile, QStringLiteral("Cannot read the message being sent"));
        }
        chunk.resize(qsizetype(n));
        remaining -= n;
        // The last chunk is kept back so that it goes out in one write with the text and CRLF that
        // follow.
        if (remaining == 0) {
            // The last part goes out with the rest of the command.
            VTail = chunk;
            break;
        }
        if (!Write(chunk))
            return false;
    }
    return true;
}

bool TImapClient::ReadResponse(TImapResponseLine &VLine, const TImapReadLimits &Limits,
                               const TImapResponseReader::TLiteralSink &Sink)
{
    const TImapParseError e = FReader.Read(VLine, Limits, Sink);
    if (e != TImapParseError::None)
        return FailRead(e);
    return true;
}

bool TImapClient::ReadResponseStart(TImapResponseLine &VLine, const TImapReadLimits &Limits,
                                    const TImapResponseReader::TLiteralSink &Sink, TImapResponseKind &VKind,
                                    QByteArray &VTag, qsizetype &VPos)
{
    if (!ReadResponse(VLine, Limits, Sink))
        return false;
    TImapTokenizer t(VLine);
    // The tokenizer's error says why the start was malformed.
    if (!ParseImapResponseStart(t, VKind, VTag))
        return FailRead(t.Error());
    VPos = t.Pos();
    return true;
}

bool TImapClient::HandleUntagged(const TImapResponseLine &Line, TImapTokenizer &T,
                                 const TUntaggedHandler &Handler)
{
    Q_UNUSED(Line);
    // Status responses (OK, NO, BAD, BYE, PREAUTH) are handled here and never reach Handler.
    if (PeekImapStatus(T)) {
        TImapStatusResponse status;
        if (!ParseImapStatus(T, status))
            return FailRead(T.Error());
        if (status.CodeName == "CAPABILITY") {
            if (!ParseImapCapabilityCode(status.Code, FCapabilities))
                return FailRead(TImapParseError::BadSyntax);
            FCapabilitiesSeen = true;
        }
        // BYE ends the session, except during Disconnect's LOGOUT, where it is expected.
        if (status.Condition == TImapCondition::Bye && !FLoggingOut)
            return FailSession(TImapFailure::Closed,
                               QStringLiteral("The server ended the session: ") + ServerSaid(status));
        return true;
    }
    qint64 number = -1;
    // A leading number as in "* 5 EXISTS"; Number stays -1 without one.
    if (T.Peek() >= '0' && T.Peek() <= '9') {
        if (!T.ReadNumber(number) || !T.ExpectSpace())
            return FailRead(T.Error());
    }
    QByteArray word;
    if (!T.ReadAtom(word))
        return FailRead(T.Error());
    word = word.toUpper();
    // Only an unnumbered "* CAPABILITY" replaces the capability list.
    if (number < 0 && word == "CAPABILITY") {
        if (!ParseImapCapabilities(T, FCapabilities))
            return FailRead(T.Error());
        FCapabilitiesSeen = true;
        return true;
    }
    // Anything else (EXISTS, RECENT, FLAGS, unknown extensions) is not needed.
    if (Handler && !Handler(word, number, T))
        return FailRead(T.Error() == TImapParseError::None ? TImapParseError::BadSyntax : T.Error());
    return true;
}

bool TImapClient::Execute(const QList<TCommandPart> &Parts, TImapStatusResponse &VTagged,
                          const TUntaggedHandler &Handler, const TImapReadLimits *LimitsIn,
                          const TImapResponseReader::TLiteralSink &Sink)
{
    const TImapReadLimits limits = LimitsIn ? *LimitsIn : Limits();
    // Every command gets a fresh tag; a tagged answer carrying any other tag is a protocol error.
    FCurrentTag = NextTag();
    // Text not yet sent: the tag and command text, plus the held-back tail of the previous
    // literal.
    QByteArray pending = FCurrentTag + ' ';

    // Reads one response; true with VDone when it was the tagged completion.
    const auto readOne = [&](bool WaitingForContinuation, bool &VDone, bool &VContinuation) {
        VDone = VContinuation = false;
        TImapResponseLine line;
        TImapResponseKind kind;
        QByteArray tag;
        qsizetype start = 0;
        // While a continuation is awaited the caller's sink is not used, so literals in those
        // responses are not streamed into it.
        if (!ReadResponseStart(line, limits,
                               WaitingForContinuation ? TImapResponseReader::TLiteralSink() : Sink, kind, tag,
                               start))
            return false;
        TImapTokenizer t(line, start);
        switch (kind) {
        case TImapResponseKind::Untagged:
            return HandleUntagged(line, t, Handler);
        case TImapResponseKind::Continuation:
            // A "+" is acceptable only while a synchronizing literal waits for it.
            if (!WaitingForContinuation)
                return FailSession(TImapFailure::Protocol,
                                   QStringLiteral("Protocol error: unexpected continuation"));
            VContinuation = true;
            return true;
        case TImapResponseKind::Tagged:
            break;
        }
        if (tag != FCurrentTag)
            return FailSession(TImapFailure::Protocol,
                               QStringLiteral("Protocol error: answer with an unknown tag"));
        if (!ParseImapStatus(t, VTagged))
            return FailRead(t.Error());
        // NO or BAD completes the command at any point. OK while the literal is still waiting
        // would mean the command ended before its data was sent, which is treated as a protocol
        // error.
        const bool completion = VTagged.Condition == TImapCondition::No ||
                                VTagged.Condition == TImapCondition::Bad ||
                                (VTagged.Condition == TImapCondition::Ok && !WaitingForContinuation);
        if (!completion)
            return FailSession(TImapFailure::Protocol,
                               QStringLiteral("Protocol error: unexpected command completion"));
        // Capabilities carried in the tagged OK's response code are taken too.
        if (VTagged.CodeName == "CAPABILITY" && ParseImapCapabilityCode(VTagged.Code, FCapabilities))
            FCapabilitiesSeen = true;
        VDone = true;
        return true;
    };

    bool done = false;
    bool continuation = false;
    for (const TCommandPart &part : Parts) {
        pending += part.Text;
        if (!part.Literal)
            continue;
        // LITERAL+ is checked for each literal; with it the header is "{n+}" and the server's "+"
        // is not awaited.
        const bool nonSynchronizing = HasCapability(QStringLiteral("LITERAL+"));
        // Example: a 1234-octet literal gives "{1234}\r\n", or "{1234+}\r\n" with LITERAL+.
        pending += '{' + QByteArray::number(part.LiteralSize) + (nonSynchronizing ? "+}\r\n" : "}\r\n");
        // Everything up to the literal header is flushed, since a synchronizing literal needs the
        // server's answer first.
        if (!Write(pending))
            return false;
        pending.clear();
        while (!nonSynchronizing && !continuation) {
            if (!readOne(true, done, continuation))
                return false;
            // A NO or BAD instead of "+" ends the command: true with VTagged holding the refusal,
            // and the remaining parts are never sent.
            if (done)
                return true; // the server refused the literal
        }
        // Reset so that the next literal waits for its own "+".
        continuation = false;
        // The literal's last chunk stays in pending, so the next part's text follows it directly.
        if (!SendLiteral(*part.Literal, part.LiteralSize, pending))
            return false;
    }
    // A command without literals goes out in one write, e.g. "A3 CAPABILITY\r\n".
    pending += "\r\n";
    if (!Write(pending))
        return false;
    while (!done) {
        if (!readOne(false, done, continuation))
            return false;
    }
    return true;
}

// Only '"' and '\\' are escaped, e.g. a"b becomes "a\"b"; CanBeQuoted has already ruled out the
// bytes that quoting cannot carry.
QByteArray TImapClient::Quoted(const QByteArray &Text)
{
    QByteArray out = "\"";
    for (const char c : Text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

bool TImapClient::IsPrintableAscii(const QString &Text)
{
    for (const QChar c : Text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

bool TImapClient::CanBeQuoted(const QByteArray &Text)
{
    for (const char c : Text) {
        const auto u = static_cast<unsigned char>(c);
        // NUL, CR, LF and 8-bit bytes cannot appear in a quoted string, so AddAString sends such
        // text as a literal.
        if (u == 0 || u == '\r' || u == '\n' || u > 0x7f)
            return false;
    }
    return true;
}

void TImapClient::AddAString(QList<TCommandPart> &Parts, QList<std::shared_ptr<QIODevice>> &Keep,
                             const QByteArray &Text)
{
    // A part's text goes before its literal, so text after a literal needs a new part.
    if (Parts.isEmpty() || Parts.last().Literal)
        Parts.append(TCommandPart());
    if (CanBeQuoted(Text)) {
        Parts.last().Text += Quoted(Text);
        return;
    }
    // Keep shares ownership of the buffer, so the raw pointer in Parts stays valid until Execute
    // has sent it.
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(Text);
    buffer->open(QIODevice::ReadOnly);
    Keep.append(buffer);
    Parts.last().Literal = buffer.get();
    Parts.last().LiteralSize = Text.size();
}

// --- connecting ----------------------------------------------------------------

bool TImapClient::Connect()
{
    TThreadUse use(*this);
    // The old connection and all session state are dropped, so capabilities and tags from it do
    // not carry over.
    CloseSocket();
    FLastFailure = TImapFailure::None;
    FLastError.clear();
    FLastParseError = TImapParseError::None;
    FCapabilities.clear();
    FCapabilitiesSeen = false;
    FTagCounter = 0;
    // These checks fail before a socket exists, so Fail is enough and nothing needs closing.
    if (FHost.trimmed().isEmpty())
        return Fail(TImapFailure::Connect, QStringLiteral("No server name is set"));
    if (FPort == 0)
        return Fail(TImapFailure::Connect, QStringLiteral("No valid port is set"));

    FSocket = FFactory();
    // The reader is hooked to the new socket before Open, so the greeting can be read as soon as
    // the connection is up.
    FReader.SetSocket(FSocket.get());
    QString error;
    if (!FSocket->Open(FHost, FPort, FConnectTimeoutMs, error))
        return FailSession(TImapFailure::Connect, error);

    bool preAuthenticated = false;
    if (!ReadGreeting(preAuthenticated))
        return false;
    // After PREAUTH the server has already authenticated the session, so no login is sent.
    if (!preAuthenticated) {
        // Capabilities announced before the login may change with it.
        FCapabilitiesSeen = false;
        if (!(FAuthType == TImapAuthType::Sasl ? AuthenticateSasl() : LoginWithPassword()))
            return false;
    }
    if (!FCapabilitiesSeen && !RequestCapabilities())
        return false;
    // FConnected is set only after the login and capabilities have succeeded; BeginOperation
    // requires it.
    FConnected = true;
    Succeed();
    return true;
}

bool TImapClient::ReadGreeting(bool &VPreAuth)
{
    TImapReadLimits limits = Limits();
    // The greeting counts as part of connecting, so it uses the connect timeout.
    limits.TimeoutMs = FConnectTimeoutMs;
    TImapResponseLine line;
    if (!ReadResponse(line, limits)) {
        // The read already closed the session; only its message gets a prefix.
        FLastError = QStringLiteral("No greeting from the server: ") + FLastError;
        return false;
    }
    TImapTokenizer t(line);
    TImapResponseKind kind;
    QByteArray tag;
    TImapStatusResponse greeting;
    if (!ParseImapResponseStart(t, kind, tag) || kind != TImapResponseKind::Untagged || !PeekImapStatus(t) ||
        !ParseImapStatus(t, greeting))
        return FailSession(TImapFailure::Connect, QStringLiteral("The server sent no IMAP greeting"));
    if (greeting.CodeName == "CAPABILITY" && ParseImapCapabilityCode(greeting.Code, FCapabilities))
        FCapabilitiesSeen = true;
    // OK means a login is needed, PREAUTH means none is, and BYE or any other condition is a
    // refusal.
    switch (greeting.Condition) {
    case TImapCondition::Ok:
        VPreAuth = false;
        return true;
    case TImapCondition::PreAuth:
        VPreAuth = true;
        return true;
    case TImapCondition::Bye:
        return FailSession(TImapFailure::Connect,
                           QStringLiteral("The server refused the connection: ") + ServerSaid(greeting));
    default:
        return FailSession(TImapFailure::Connect, QStringLiteral("The server sent no IMAP greeting"));
    }
}

bool TImapClient::LoginWithPassword()
{
    // User name and password are sent as UTF-8 strings: quoted when possible, otherwise as
    // literals held in keep.
    QList<TCommandPart> parts{TCommandPart{"LOGIN ", nullptr, 0}};
    QList<std::shared_ptr<QIODevice>> keep;
    AddAString(parts, keep, FUsername.toUtf8());
    parts.append(TCommandPart{" ", nullptr, 0});
    AddAString(parts, keep, FPassword.toUtf8());
    TImapStatusResponse tagged;
    // False from Execute means the session already failed; only the message gets a prefix.
    if (!Execute(parts, tagged)) {
        FLastError = QStringLiteral("Login failed: ") + FLastError;
        return false;
    }
    // A refused login is a Login failure and closes the connection.
    if (tagged.Condition != TImapCondition::Ok)
        return FailSession(TImapFailure::Login, QStringLiteral("Login refused: ") + ServerSaid(tagged));
    return true;
}

bool TImapClient::RequestCapabilities()
{
    TImapStatusResponse tagged;
    // Any tagged answer, even NO, is accepted here.
    if (!Execute({TCommandPart{"CAPABILITY", nullptr, 0}}, tagged))
        return false;
    // A server that will not tell is used as if it had no extensions.
    return true;
}

bool TImapClient::AuthenticateSasl()
{
    // The AUTH= capabilities must be known before a mechanism can be chosen.
    if (!FCapabilitiesSeen && !RequestCapabilities())
        return false;
    TSaslMechanism *mechanism = nullptr;
    QStringList names;
    // Picks the first non-null mechanism, in list order, that the server offers as AUTH=<name>;
    // the names of all of them go into the error message.
    for (TSaslMechanism *m : std::as_const(FSaslMechanisms)) {
        if (!m)
            continue;
        names << m->ServiceName();
        if (!mechanism && HasCapability(QStringLiteral("AUTH=") + m->ServiceName()))
            mechanism = m;
    }
    if (!mechanism)
        return FailSession(TImapFailure::Unsupported,
                           names.isEmpty()
                               ? QStringLiteral("No SASL mechanism is set up")
                               : QStringLiteral("The server does not support the SASL mechanism %1")
                                     .arg(names.join(QStringLiteral(", "))));
    const QByteArray name = mechanism->ServiceName().toLatin1();
    // The name is written raw into the command line, so it must be non-empty printable ASCII
    // without spaces.
    if (name.isEmpty() || !IsPrintableAscii(mechanism->ServiceName()) || name.contains(' '))
        return FailSession(TImapFailure::InvalidArgument, QStringLiteral("Invalid SASL mechanism name"));

    // Any exception from a mechanism ends the session as a Login failure.
    try {
        QByteArray initial;
        const bool hasInitial =
            mechanism->TryStartAuthenticate(FHost, QLatin1String(SaslServiceName), initial);
        // Capabilities may change once authenticated, so the tagged answer or a later CAPABILITY
        // command must supply them again.
        FCapabilitiesSeen = false;
        FCurrentTag = NextTag();
        QByteArray command = FCurrentTag + " AUTHENTICATE " + name;
        bool initialGiven = false;
        // With SASL-IR the initial response goes on the command line; an empty one is sent as "=".
        if (hasInitial && HasCapability(QStringLiteral("SASL-IR"))) {
            command += ' ' + (initial.isEmpty() ? QByteArray("=") : initial.toBase64());
            initialGiven = true;
        }
        if (!Write(command + "\r\n"))
            return false;

        const TImapReadLimits limits = Limits();
        // Only continuations count as rounds; untagged responses do not.
        for (int rounds = 0;;) {
            TImapResponseLine line;
            TImapResponseKind kind;
            QByteArray tag;
            qsizetype start = 0;
            if (!ReadResponseStart(line, limits, {}, kind, tag, start))
                return false;
            TImapTokenizer t(line, start);
            if (kind == TImapResponseKind::Untagged) {
                if (!HandleUntagged(line, t, {}))
                    return false;
                continue;
            }
            if (kind == TImapResponseKind::Continuation) {
                if (++rounds > MaxSaslRounds)
                    return FailSession(TImapFailure::Protocol,
                                       QStringLiteral("Protocol error: endless SASL exchange"));
                // The challenge is the Base64 text after "+"; any decoding error aborts.
                const auto decoded = QByteArray::fromBase64Encoding(t.Rest().trimmed(),
                                                                    QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    return FailSession(TImapFailure::Protocol,
                                       QStringLiteral("Protocol error: SASL challenge is not Base64"));
                QByteArray answer;
                // An initial response not sent with the command answers the first challenge;
                // without one the first challenge starts the mechanism, and later ones continue
                // it.
                if (!initialGiven && hasInitial)
                    answer = initial;
                else if (!initialGiven)
                    answer = mechanism->StartAuthenticate(*decoded, FHost, QLatin1String(SaslServiceName));
                else
                    answer = mechanism->ContinueAuthenticate(*decoded, FHost, QLatin1String(SaslServiceName));
                initialGiven = true;
                // An empty answer (e.g. to an error challenge) is an empty line.
                if (!Write(answer.toBase64() + "\r\n"))
                    return false;
                continue;
            }
            TImapStatusResponse tagged;
            // Anything other than our tagged status is a protocol error.
            if (tag != FCurrentTag || !ParseImapStatus(t, tagged))
                return FailSession(TImapFailure::Protocol,
                                   QStringLiteral("Protocol error: unexpected answer"));
            // NO or BAD is a Login failure and closes the connection.
            if (tagged.Condition != TImapCondition::Ok)
                return FailSession(TImapFailure::Login,
                                   QStringLiteral("Authentication refused: ") + ServerSaid(tagged));
            if (tagged.CodeName == "CAPABILITY" && ParseImapCapabilityCode(tagged.Code, FCapabilities))
                FCapabilitiesSeen = true;
            return true;
        }
    } catch (...) {
        return FailSession(TImapFailure::Login, QStringLiteral("The SASL mechanism failed"));
    }
}

// --- session -------------------------------------------------------------------

bool TImapClient::Connected()
{
    // Without a session the socket is not touched at all.
    if (!FConnected || !FSocket)
        return false;
    TThreadUse use(*this);
    // The poll does not wait; a connection found closed ends the session here.
    if (!FSocket->IsOpen() || FReader.PollClosed()) {
        CloseSocket();
        return false;
    }
    return true;
}

void TImapClient::Disconnect(bool Logout)
{
    TThreadUse use(*this);
    if (Logout && FConnected && FSocket) {
        // LOGOUT's own outcome must not replace the failure recorded before Disconnect, so it is
        // saved and restored.
        const TImapFailure failure = FLastFailure;
        const QString error = FLastError;
        // Lets HandleUntagged accept the BYE that LOGOUT brings.
        FLoggingOut = true;
        TImapStatusResponse tagged;
        // The result is ignored: the connection is closed whatever the server answers.
        Execute({TCommandPart{"LOGOUT", nullptr, 0}}, tagged);
        FLoggingOut = false;
        FLastFailure = failure;
        FLastError = error;
    }
    CloseSocket();
}
