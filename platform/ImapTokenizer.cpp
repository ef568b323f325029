/*
 * Walks one assembled IMAP response with a single cursor: each reader consumes its element and
 * advances FPos. Quoted strings are decoded from the line text. A literal's octets are not in the
 * text; the response supplies them, looked up by the offset just past the "{n}" marker. Every
 * failure goes through Fail, which keeps only the first error, so a caller that checks Error()
 * after a chain of reads sees the earliest cause. SkipValue recurses through nested lists with a
 * depth counter so that deep input cannot grow the stack without limit.
 */
#include "platform/ImapTokenizer.h"

#include <cstring>

bool IsImapAtomChar(char C)
{
    // The control-character test must come first: for C == 0, std::strchr would find the string's
    // terminating NUL and report a special character instead of rejecting it.
    const auto u = static_cast<unsigned char>(C);
    if (u <= 0x1f || u >= 0x7f)
        return false;
    // "]" is refused here and allowed again only through ReadAtom's AllowBracket.
    return !std::strchr("(){ %*\"\\]", C);
}

TImapTokenizer::TImapTokenizer(const TImapResponseLine &Line, qsizetype Pos)
    : FLine(Line), FText(Line.Text), FPos(Pos)
{
}

bool TImapTokenizer::Fail(TImapParseError E)
{
    // Only the first failure is kept. The function always returns false, so a reader can end with
    // "return Fail(...)".
    if (FError == TImapParseError::None)
        FError = E;
    return false;
}

bool TImapTokenizer::Expect(char C)
{
    if (AtEnd())
        return Fail(TImapParseError::UnexpectedEnd);
    if (FText.at(FPos) != C)
        return Fail(TImapParseError::BadSyntax);
    ++FPos;
    return true;
}

void TImapTokenizer::SkipSpaces()
{
    while (!AtEnd() && FText.at(FPos) == ' ')
        ++FPos;
}

bool TImapTokenizer::ReadAtom(QByteArray &VAtom, bool AllowBracket, bool StopAtSection)
{
    const qsizetype start = FPos;
    while (!AtEnd()) {
        const char c = FText.at(FPos);
        // With AllowBracket, "INBOX]" is read whole. With StopAtSection, "BODY[HEADER]" yields
        // "BODY" and leaves the position on "[".
        if ((!IsImapAtomChar(c) && !(AllowBracket && c == ']')) || (StopAtSection && c == '['))
            break;
        ++FPos;
    }
    // An empty atom is an error: UnexpectedEnd at the end of the text, or BadSyntax when a
    // non-atom character comes first.
    if (FPos == start)
        return Fail(AtEnd() ? TImapParseError::UnexpectedEnd : TImapParseError::BadSyntax);
    VAtom = FText.mid(start, FPos - start);
    return true;
}

bool TImapTokenizer::ReadFlag(QByteArray &VFlag)
{
    QByteArray atom;
    if (Peek() == '\\') {
        ++FPos;
        // "*" is not an atom character, so "\*" must be recognised before ReadAtom is called.
        if (Peek() == '*') {
            ++FPos;
            VFlag = "\\*";
            return true;
        }
        if (!ReadAtom(atom))
            return false;
        // The backslash consumed above is put back, giving for example "\Seen".
        VFlag = '\\' + atom;
        return true;
    }
    if (!ReadAtom(atom))
        return false;
    VFlag = atom;
    return true;
}

bool TImapTokenizer::ReadNumber(qint64 &VValue, qint64 MaxValue)
{
    const qsizetype start = FPos;
    qint64 value = 0;
    while (!AtEnd() && FText.at(FPos) >= '0' && FText.at(FPos) <= '9') {
        value = value * 10 + (FText.at(FPos) - '0');
        // The limit is checked after each digit, so under the default limit "4294967296" fails on
        // its last digit.
        if (value > MaxValue)
            return Fail(TImapParseError::BadNumber);
        ++FPos;
    }
    if (FPos == start)
        return Fail(AtEnd() ? TImapParseError::UnexpectedEnd : TImapParseError::BadNumber);
    // "12ab" is not a number followed by something else.
    if (!AtEnd() && IsImapAtomChar(FText.at(FPos)))
        return Fail(TImapParseError::BadNumber);
    VValue = value;
    return true;
}

bool TImapTokenizer::ReadQuoted(QByteArray &VText)
{
    if (!Expect('"'))
        return Fail(TImapParseError::BadString);
    QByteArray out;
    while (true) {
        if (AtEnd())
            return Fail(TImapParseError::UnexpectedEnd);
        const char c = FText.at(FPos++);
        if (c == '"')
            break;
        if (c == '\\') {
            if (AtEnd())
                return Fail(TImapParseError::UnexpectedEnd);
            const char e = FText.at(FPos++);
            if (e != '\\' && e != '"')
                return Fail(TImapParseError::BadString);
            out += e;
            continue;
        }
        if (c == '\r' || c == '\n' || c == '\0')
            return Fail(TImapParseError::BadString);
        out += c;
    }
    VText = out;
    return true;
}

bool TImapTokenizer::ReadLiteral(QByteArray &VData, const TImapLiteral **VLiteral)
{
    if (!Expect('{'))
        return Fail(TImapParseError::BadString);
    // The marker ends at the first "}" after "{". The literal's data is found by the offset just
    // past that "}", which must match a literal the reader attached at that point.
    const qsizetype close = FText.indexOf('}', FPos);
    if (close < 0)
        return Fail(TImapParseError::BadString);
    const TImapLiteral *lit = FLine.LiteralEndingAt(close + 1);
    if (!lit)
        return Fail(TImapParseError::BadString);
    FPos = close + 1;
    VData = lit->Data;
    if (VLiteral)
        *VLiteral = lit;
    return true;
}

bool TImapTokenizer::ReadString(QByteArray &VText, const TImapLiteral **VLiteral)
{
    // The pointer is cleared first, so a quoted string or a failure leaves it null.
    if (VLiteral)
        *VLiteral = nullptr;
    switch (Peek()) {
    case '"':
        return ReadQuoted(VText);
    case '{':
        return ReadLiteral(VText, VLiteral);
    // Peek gives 0 at the end of the text.
    case '\0':
        return Fail(TImapParseError::UnexpectedEnd);
    default:
        return Fail(TImapParseError::BadString);
    }
}

bool TImapTokenizer::ReadAString(QByteArray &VText)
{
    const char c = Peek();
    if (c == '"' || c == '{')
        return ReadString(VText);
    // An atom here may contain "]", as an astring can.
    return ReadAtom(VText, true);
}

bool TImapTokenizer::ReadNString(QByteArray &VText, bool &VIsNil, const TImapLiteral **VLiteral)
{
    if (VLiteral)
        *VLiteral = nullptr;
    VIsNil = false;
    if (Peek() == '"' || Peek() == '{')
        return ReadString(VText, VLiteral);
    QByteArray atom;
    if (!ReadAtom(atom))
        return false;
    // NIL is matched without regard to case. Any other atom is not a valid nstring.
    if (atom.toUpper() != "NIL")
        return Fail(TImapParseError::BadString);
    VIsNil = true;
    VText.clear();
    return true;
}

bool TImapTokenizer::SkipValue()
{
    return SkipValueAt(0);
}

bool TImapTokenizer::SkipValueAt(int Depth)
{
    // Once the depth passes 32, the read fails with BadSyntax instead of recursing further.
    if (Depth > 32)
        return Fail(TImapParseError::BadSyntax);
    QByteArray ignored;
    switch (Peek()) {
    case '\0':
        return Fail(TImapParseError::UnexpectedEnd);
    case '"':
        return ReadQuoted(ignored);
    case '{':
        return ReadLiteral(ignored);
    case '(':
        ++FPos;
        // Each element is preceded by skipped blanks. A ")" closes the list; anything else is
        // skipped as one nested value.
        while (true) {
            SkipSpaces();
            if (AtEnd())
                return Fail(TImapParseError::UnexpectedEnd);
            if (FText.at(FPos) == ')') {
                ++FPos;
                return true;
            }
            if (!SkipValueAt(Depth + 1))
                return false;
        }
    default:
        break;
    }
    // An atom, possibly a flag ("\Seen") or a section ("BODY[1.MIME]<0>").
    const qsizetype start = FPos;
    // A leading "\" allows flags. "\*" passes because "*" is accepted in the loop below.
    if (Peek() == '\\')
        ++FPos;
    while (!AtEnd()) {
        const char c = FText.at(FPos);
        if (c == '[') {
            // Everything up to the next "]" is jumped over, blanks and lists included. The atom
            // characters after it continue the same value, so "BODY[HEADER.FIELDS (DATE)]<0>" is
            // skipped as one value.
            const qsizetype close = FText.indexOf(']', FPos);
            if (close < 0)
                return Fail(TImapParseError::UnexpectedEnd);
            FPos = close + 1;
            continue;
        }
        if (!IsImapAtomChar(c) && c != '*')
            break;
        ++FPos;
    }
    // Nothing consumed, or only a bare "\", is not a value.
    if (FPos == start || (FPos == start + 1 && FText.at(start) == '\\'))
        return Fail(TImapParseError::BadSyntax);
    return true;
}

bool TImapTokenizer::ReadUntil(char C, QByteArray &VText)
{
    const qsizetype at = FText.indexOf(C, FPos);
    if (at < 0)
        return Fail(TImapParseError::UnexpectedEnd);
    VText = FText.mid(FPos, at - FPos);
    FPos = at + 1;
    return true;
}

QByteArray TImapTokenizer::Rest()
{
    const QByteArray rest = FText.mid(FPos);
    // The whole remaining text is consumed, so AtEnd() is true afterwards.
    FPos = FText.size();
    return rest;
}

bool TImapTokenizer::PeekWord(const char *Word) const
{
    const qsizetype n = qsizetype(std::strlen(Word));
    if (FPos + n > FText.size())
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        char c = FText.at(FPos + i);
        // Only the text is folded to upper case, so Word must already be upper case.
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
        if (c != Word[i])
            return false;
    }
    if (FPos + n == FText.size())
        return true;
    const char next = FText.at(FPos + n);
    // PeekWord("BODY") matches "body[" and "BODY ", but not "BODYSTRUCTURE".
    return next == ' ' || next == '(' || next == '[' || next == ')';
}
