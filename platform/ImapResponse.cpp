/*
 * Converts parse errors to readable text and answers two questions about an assembled response:
 * which literal's marker ends at a given text position, and how much memory the response holds.
 */
#include "platform/ImapResponse.h"

const char *ParseErrorText(TImapParseError E)
{
    switch (E) {
    case TImapParseError::None:
        return "no error";
    case TImapParseError::UnexpectedEnd:
        return "the response ends too early";
    case TImapParseError::BadSyntax:
        return "malformed response";
    case TImapParseError::BadNumber:
        return "malformed or out-of-range number";
    case TImapParseError::BadString:
        return "malformed string or literal";
    case TImapParseError::BadMailboxName:
        return "mailbox name is not valid modified UTF-7";
    case TImapParseError::LineTooLong:
        return "response line longer than allowed";
    case TImapParseError::LiteralTooLarge:
        return "literal larger than allowed";
    case TImapParseError::Closed:
        return "the connection ended inside a response";
    case TImapParseError::Timeout:
        return "the server stopped answering";
    case TImapParseError::SocketError:
        return "connection failure";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown error";
}

const TImapLiteral *TImapResponseLine::LiteralEndingAt(qsizetype Pos) const
{
    // A linear scan in which the first literal with that MarkerEnd wins.
    for (const TImapLiteral &lit : Literals) {
        if (lit.MarkerEnd == Pos)
            return &lit;
    }
    return nullptr;
}

qint64 TImapResponseLine::HeldBytes() const
{
    qint64 n = Text.size();
    // A streamed literal's Data stays empty, so only in-memory octets count.
    for (const TImapLiteral &lit : Literals)
        n += lit.Data.size();
    return n;
}
