#pragma once

#include "platform/ImapResponse.h"

// Reads the elements of one assembled response (RFC 3501 section 9) from a
// position: atoms, numbers, quoted strings, literals and parenthesised lists.
// Every reader returns false on malformed input and leaves the reason in
// Error(); the position is then unspecified and the response is unusable.
class TImapTokenizer
{
public:
    explicit TImapTokenizer(const TImapResponseLine &Line, qsizetype Pos = 0);

    qsizetype Pos() const { return FPos; }
    bool AtEnd() const { return FPos >= FText.size(); }
    // The next character, or 0 at the end.
    char Peek() const { return AtEnd() ? '\0' : FText.at(FPos); }
    TImapParseError Error() const { return FError; }

    // Consumes C, which must come next.
    bool Expect(char C);
    // Consumes one blank, which must come next.
    bool ExpectSpace() { return Expect(' '); }
    // Consumes blanks (servers sometimes send more than one).
    void SkipSpaces();

    // An atom: one or more ATOM-CHARs. With AllowBracket, "]" counts as one
    // (ASTRING-CHAR), as in mailbox names. With StopAtSection, "[" ends the
    // atom, as in the FETCH item name BODY[HEADER].
    bool ReadAtom(QByteArray &VAtom, bool AllowBracket = false, bool StopAtSection = false);
    // A flag or mailbox attribute: an atom, optionally with a leading "\".
    bool ReadFlag(QByteArray &VFlag);
    // A non-negative decimal number not above MaxValue.
    bool ReadNumber(qint64 &VValue, qint64 MaxValue = 4294967295LL);
    // A quoted string with "\\" and "\"" escapes.
    bool ReadQuoted(QByteArray &VText);
    // A literal "{n}" whose octets the reader attached to the response.
    bool ReadLiteral(QByteArray &VData, const TImapLiteral **VLiteral = nullptr);
    // A quoted string or a literal.
    bool ReadString(QByteArray &VText, const TImapLiteral **VLiteral = nullptr);
    // An atom, a quoted string or a literal.
    bool ReadAString(QByteArray &VText);
    // A string or NIL (VIsNil tells which).
    bool ReadNString(QByteArray &VText, bool &VIsNil, const TImapLiteral **VLiteral = nullptr);
    // Skips one value of any kind: atom, number, string, NIL or a
    // parenthesised list of values (nested at most 32 deep). Atoms may carry a
    // bracketed section, as in BODY[HEADER.FIELDS (DATE)]<0>.
    bool SkipValue();
    // The text up to the next C, which is consumed too (e.g. a bracketed
    // response code); fails when no C follows.
    bool ReadUntil(char C, QByteArray &VText);
    // The rest of the response from the current position.
    QByteArray Rest();
    // True when the next characters are Word (upper-case) followed by a blank,
    // the end, or one of "(" "[" ")"; compared without regard to case.
    bool PeekWord(const char *Word) const;

    bool Fail(TImapParseError E);

private:
    bool SkipValueAt(int Depth);

    const TImapResponseLine &FLine;
    const QByteArray &FText;
    qsizetype FPos;
    TImapParseError FError = TImapParseError::None;
};

bool IsImapAtomChar(char C);
