/*
 * Parses the parts of assembled IMAP responses that the client uses. Each parser reads from a
 * TImapTokenizer and returns false, with the tokenizer's error set, at the first malformed token.
 * ParseImapResponseStart classifies a response as untagged, continuation or tagged and reads the
 * tag. The others each take the tokenizer after the part the caller has read: status conditions
 * with an optional bracketed code, capability lists, LIST entries with modified UTF-7 names,
 * SEARCH numbers, and FETCH item lists of which only UID and RFC822 are kept.
 */
#include "platform/ImapResponseParser.h"

#include "platform/ModifiedUtf7.h"

namespace {

// Trailing blanks are tolerated: the tokenizer counts as at the end once any spaces are skipped.
bool AtEndAfterSpaces(TImapTokenizer &T)
{
    T.SkipSpaces();
    return T.AtEnd();
}

// An item name of a FETCH answer: an atom with an optional "[section]" and
// "<origin>", as in BODY[HEADER]<0>.
bool ReadFetchItemName(TImapTokenizer &T, QByteArray &VName)
{
    if (!T.ReadAtom(VName, false, true))
        return false;
    VName = VName.toUpper();
    QByteArray ignored;
    // Section and origin text are read and dropped, and the name keeps only "[]", so
    // BODY[HEADER]<0> is reported as BODY[].
    if (T.Peek() == '[') {
        T.Expect('[');
        if (!T.ReadUntil(']', ignored))
            return false;
        VName += "[]";
        if (T.Peek() == '<') {
            T.Expect('<');
            if (!T.ReadUntil('>', ignored))
                return false;
        }
    }
    return true;
}

} // namespace

bool ParseImapResponseStart(TImapTokenizer &T, TImapResponseKind &VKind, QByteArray &VTag)
{
    VTag.clear();
    if (T.Peek() == '*') {
        T.Expect('*');
        VKind = TImapResponseKind::Untagged;
        return T.ExpectSpace();
    }
    if (T.Peek() == '+') {
        T.Expect('+');
        VKind = TImapResponseKind::Continuation;
        // "+" alone, "+ " and "+ text" are all seen in the wild.
        if (!T.AtEnd())
            return T.ExpectSpace();
        return true;
    }
    // Anything else is a tag, read as an atom. A tag holding '+' is rejected, so "A1 OK" yields
    // tag A1 and "A+1 OK" fails with BadSyntax.
    VKind = TImapResponseKind::Tagged;
    if (!T.ReadAtom(VTag, true))
        return false;
    if (VTag.contains('+'))
        return T.Fail(TImapParseError::BadSyntax);
    return T.ExpectSpace();
}

bool PeekImapStatus(const TImapTokenizer &T)
{
    return T.PeekWord("OK") || T.PeekWord("NO") || T.PeekWord("BAD") || T.PeekWord("PREAUTH") ||
           T.PeekWord("BYE");
}

bool ParseImapStatus(TImapTokenizer &T, TImapStatusResponse &VStatus)
{
    QByteArray word;
    if (!T.ReadAtom(word))
        return false;
    // Conditions match in any case. An unknown word fails before Code, CodeName or Text is
    // touched.
    word = word.toUpper();
    if (word == "OK")
        VStatus.Condition = TImapCondition::Ok;
    else if (word == "NO")
        VStatus.Condition = TImapCondition::No;
    else if (word == "BAD")
        VStatus.Condition = TImapCondition::Bad;
    else if (word == "PREAUTH")
        VStatus.Condition = TImapCondition::PreAuth;
    else if (word == "BYE")
        VStatus.Condition = TImapCondition::Bye;
    else
        return T.Fail(TImapParseError::BadSyntax);
    VStatus.Code.clear();
    VStatus.CodeName.clear();
    VStatus.Text.clear();
    if (AtEndAfterSpaces(T))
        return true;
    if (T.Peek() == '[') {
        T.Expect('[');
        if (!T.ReadUntil(']', VStatus.Code))
            return false;
        // Example: "[capability IMAP4rev1] done" gives Code "capability IMAP4rev1", CodeName
        // "CAPABILITY" and Text "done". An empty code "[]" fails.
        const qsizetype blank = VStatus.Code.indexOf(' ');
        VStatus.CodeName = (blank < 0 ? VStatus.Code : VStatus.Code.left(blank)).toUpper();
        if (VStatus.CodeName.isEmpty())
            return T.Fail(TImapParseError::BadSyntax);
        T.SkipSpaces();
    }
    VStatus.Text = T.Rest();
    return true;
}

bool ParseImapCapabilities(TImapTokenizer &T, QStringList &VCapabilities)
{
    QStringList names;
    // Atoms up to the end become names, and none gives an empty list. VCapabilities changes only
    // on success.
    while (!AtEndAfterSpaces(T)) {
        QByteArray name;
        if (!T.ReadAtom(name))
            return false;
        names << QString::fromLatin1(name);
    }
    VCapabilities = names;
    return true;
}

bool ParseImapCapabilityCode(const QByteArray &Code, QStringList &VCapabilities)
{
    // The code is wrapped in a response line of its own so it can be tokenized. If its first atom
    // is not CAPABILITY in any case, the result is false.
    TImapResponseLine line;
    line.Text = Code;
    TImapTokenizer t(line);
    QByteArray word;
    if (!t.ReadAtom(word) || word.toUpper() != "CAPABILITY")
        return false;
    return ParseImapCapabilities(t, VCapabilities);
}

bool ParseImapList(TImapTokenizer &T, TImapListEntry &VEntry)
{
    VEntry = TImapListEntry();
    T.SkipSpaces();
    if (!T.Expect('('))
        return false;
    // Reads attribute flags until ')', so "()" gives none.
    while (true) {
        T.SkipSpaces();
        if (T.Peek() == ')') {
            T.Expect(')');
            break;
        }
        QByteArray flag;
        if (!T.ReadFlag(flag))
            return false;
        VEntry.Attributes << flag;
    }
    if (!T.ExpectSpace())
        return false;
    bool nil = false;
    if (!T.ReadNString(VEntry.Delimiter, nil))
        return false;
    // The delimiter is NIL or exactly one character, so a quoted empty or two-character value is
    // rejected.
    if (!nil && VEntry.Delimiter.size() != 1)
        return T.Fail(TImapParseError::BadString);
    if (!T.ExpectSpace())
        return false;
    if (!T.ReadAString(VEntry.EncodedName))
        return false;
    if (!DecodeModifiedUtf7(VEntry.EncodedName, VEntry.Name))
        return T.Fail(TImapParseError::BadMailboxName);
    // Extended data (RFC 5258) is not asked for; skip whatever follows.
    while (!AtEndAfterSpaces(T)) {
        if (!T.SkipValue())
            return false;
    }
    return true;
}

bool ParseImapSearch(TImapTokenizer &T, QList<qint64> &VNumbers, qint64 MaxValue)
{
    VNumbers.clear();
    // Each number must follow a blank, and trailing blanks end the list. Example: after "SEARCH",
    // " 4 9" gives [4, 9], an empty rest gives an empty list, and " 0" fails with BadNumber.
    while (!T.AtEnd()) {
        if (!T.ExpectSpace())
            return false;
        if (AtEndAfterSpaces(T))
            break;
        qint64 n = 0;
        if (!T.ReadNumber(n, MaxValue))
            return false;
        if (n == 0)
            return T.Fail(TImapParseError::BadNumber);
        VNumbers.append(n);
    }
    return true;
}

bool ParseImapFetch(TImapTokenizer &T, qint64 SequenceNumber, TImapFetchResponse &VFetch)
{
    VFetch = TImapFetchResponse();
    VFetch.SequenceNumber = SequenceNumber;
    if (!T.ExpectSpace() || !T.Expect('('))
        return false;
    bool first = true;
    while (true) {
        // The close is checked before the separator, so "()" is an empty item list and a blank is
        // needed only between items.
        if (T.Peek() == ')') {
            T.Expect(')');
            break;
        }
        if (!first && !T.ExpectSpace())
            return false;
        first = false;
        QByteArray name;
        if (!ReadFetchItemName(T, name) || !T.ExpectSpace())
            return false;
        if (name == "UID") {
            if (!T.ReadNumber(VFetch.Uid))
                return false;
        } else if (name == "RFC822") {
            QByteArray data;
            bool nil = false;
            const TImapLiteral *literal = nullptr;
            if (!T.ReadNString(data, nil, &literal))
                return false;
            // NIL leaves HasRfc822 false. Rfc822Streamed is true only when the string was a
            // literal that the reader sent to a sink.
            if (!nil) {
                VFetch.HasRfc822 = true;
                VFetch.Rfc822Streamed = literal && literal->Streamed;
                VFetch.Rfc822 = data;
            }
        } else if (!T.SkipValue()) {
            return false;
        }
    }
    // After ')' only blanks may remain.
    if (!AtEndAfterSpaces(T))
        return T.Fail(TImapParseError::BadSyntax);
    return true;
}
