#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

// Plain data of IMAP server responses (RFC 3501), as the reader assembles them
// and the parsers fill them. Nothing here knows about sessions or the engine.

// Why a response could not be read or understood. Inside the client this is
// the typed error; outside, the operation simply fails.
enum class TImapParseError
{
    None,
    UnexpectedEnd,   // the response stops where more was required
    BadSyntax,       // a character that the grammar does not allow there
    BadNumber,       // not a number, or a number out of range
    BadString,       // a malformed quoted string or literal reference
    BadMailboxName,  // a mailbox name that is not valid modified UTF-7
    LineTooLong,     // a response line above the session's limit
    LiteralTooLarge, // a literal above what the command allows
    Closed,          // the connection ended inside a response
    Timeout,         // the server stopped sending inside a response
    SocketError      // the socket failed
};

const char *ParseErrorText(TImapParseError E);

// A literal of a response line. Its marker "{n}" stays in the line text and
// ends at MarkerEnd; the octets are in Data, or went to a sink (Streamed).
struct TImapLiteral
{
    qsizetype MarkerEnd = 0;
    qint64 Size = 0;
    QByteArray Data;
    bool Streamed = false;
};

// One complete response: its physical lines joined without their CRLFs and
// with the octets of its literals taken out.
struct TImapResponseLine
{
    QByteArray Text;
    QList<TImapLiteral> Literals;

    // The literal whose marker ends right before position Pos, or none.
    const TImapLiteral *LiteralEndingAt(qsizetype Pos) const;
    // Memory held by the response (text and in-memory literals).
    qint64 HeldBytes() const;
};

enum class TImapResponseKind
{
    Untagged,     // "* ..."
    Continuation, // "+ ..."
    Tagged        // "<tag> ..."
};

enum class TImapCondition
{
    Ok,
    No,
    Bad,
    PreAuth,
    Bye
};

// A status response: "OK", "NO", "BAD", "PREAUTH" or "BYE", an optional
// response code in brackets and the human-readable text.
struct TImapStatusResponse
{
    TImapCondition Condition = TImapCondition::Bad;
    QByteArray Code;     // the bracketed response code without brackets, e.g. "CAPABILITY IMAP4rev1 ..."
    QByteArray CodeName; // its first atom, upper-cased, e.g. "CAPABILITY"
    QByteArray Text;
};

// One "* LIST" answer.
struct TImapListEntry
{
    QList<QByteArray> Attributes; // e.g. "\Noselect"
    QByteArray Delimiter;         // empty for NIL
    QByteArray EncodedName;       // as the server sent it (modified UTF-7)
    QString Name;                 // decoded
};

// One "* <n> FETCH (...)" answer, with the items the client asks for.
struct TImapFetchResponse
{
    qint64 SequenceNumber = 0;
    qint64 Uid = -1;             // -1 without a UID item
    bool HasRfc822 = false;      // an RFC822 item with a string (not NIL)
    bool Rfc822Streamed = false; // its octets went to the sink of the read
    QByteArray Rfc822;           // its octets, when not streamed
};
