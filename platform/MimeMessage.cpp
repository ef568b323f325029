/*
 * Reads a mail file's header, gives access to its subject, date and address lists through GMime,
 * and writes the file back with only the changed fields rebuilt. Load keeps the raw header bytes,
 * plus the blank line and body for a whole-file load, in a TPrivate that replaces the old one only
 * on success. Address lists are parsed on first use by TPrivate::List, after PrepareAddressField
 * has quoted odd local parts and decoded encoded words. Each TMimeAddress holds a reference to an
 * item of a cached list and shares that list's change flag, so its setters mark the field for
 * rewriting. SaveToFile walks the original fields in order, rebuilds the Subject and each flagged
 * address field, and copies everything else byte for byte.
 */
#include "platform/MimeMessage.h"

#include "platform/Charset.h"

#include <QFile>
#include <QSaveFile>

#include <gmime/gmime.h>

#include <cstring>
#include <mutex>
#include <utility>

namespace {

// --- GMime set-up and ownership -----------------------------------------------

struct TGObjectUnref
{
    // Skipping null lets TGObjectPtr stay empty, as TPrivate::Lists does before first use.
    void operator()(gpointer Object) const
    {
        if (Object)
            g_object_unref(Object);
    }
};
template <typename T> using TGObjectPtr = std::unique_ptr<T, TGObjectUnref>;

GMimeParserOptions *ParserOptions = nullptr; // made once, read-only afterwards, lives as long as the process

// Initialises GMime once for the whole process, whichever thread comes first.
void EnsureGMime()
{
    // call_once runs the set-up exactly once even when several threads arrive together, and every
    // caller waits until it has finished.
    static std::once_flag Once;
    std::call_once(Once, []() {
        g_mime_init();
        ParserOptions = g_mime_parser_options_new();
        // Carrier mail is not always well formed: read what can be read.
        g_mime_parser_options_set_address_compliance_mode(ParserOptions, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_rfc2047_compliance_mode(ParserOptions, GMIME_RFC_COMPLIANCE_LOOSE);
        g_mime_parser_options_set_parameter_compliance_mode(ParserOptions, GMIME_RFC_COMPLIANCE_LOOSE);
        // Raw 8-bit header text is UTF-8 or else Shift_JIS in Japanese mail.
        static const char *Fallback[] = {"UTF-8", "CP932", nullptr};
        g_mime_parser_options_set_fallback_charsets(ParserOptions, Fallback);
    });
}

QString FromUtf8(const char *Text)
{
    // A null pointer from GMime becomes a null QString.
    return Text ? QString::fromUtf8(Text) : QString();
}

// --- header bytes -------------------------------------------------------------

// One header field in the header bytes: [Begin, End) spans the field with its
// continuation lines and line ends. Name is empty for a line that is no field.
struct TField
{
    qsizetype Begin = 0;
    qsizetype End = 0;
    // Index of the colon within Header, or -1 for a line that is no field.
    qsizetype Colon = -1;
    QByteArray Name;
};

bool IsOneOf(const char *Set, char C)
{
    // The C != 0 test keeps strchr from matching the terminator of Set.
    return C != 0 && std::strchr(Set, C) != nullptr;
}

bool IsFieldNameByte(char C)
{
    const unsigned char B = static_cast<unsigned char>(C);
    // Field names are printable ASCII without blanks or colons.
    return B > 0x20 && B < 0x7F && B != ':';
}

QList<TField> SplitFields(const QByteArray &Header)
{
    QList<TField> Fields;
    qsizetype Pos = 0;
    const qsizetype Len = Header.size();
    while (Pos < Len) {
        qsizetype LineEnd = Header.indexOf('\n', Pos);
        // A last line without an LF ends at Len.
        LineEnd = LineEnd < 0 ? Len : LineEnd + 1;
        const char First = Header.at(Pos);
        if ((First == ' ' || First == '\t') && !Fields.isEmpty()) {
            Fields.last().End = LineEnd;
        } else {
            TField Field;
            Field.Begin = Pos;
            Field.End = LineEnd;
            qsizetype K = Pos;
            while (K < LineEnd && IsFieldNameByte(Header.at(K)))
                ++K;
            // Blanks are allowed between the name and the colon, as in "Subject : x". A line
            // without a colon keeps an empty Name and is copied unchanged on saving.
            qsizetype Colon = K;
            while (Colon < LineEnd && (Header.at(Colon) == ' ' || Header.at(Colon) == '\t'))
                ++Colon;
            if (K > Pos && Colon < LineEnd && Header.at(Colon) == ':') {
                Field.Name = Header.mid(Pos, K - Pos);
                Field.Colon = Colon;
            }
            Fields.append(Field);
        }
        Pos = LineEnd;
    }
    return Fields;
}

bool IsLocalPartByte(char C)
{
    const unsigned char B = static_cast<unsigned char>(C);
    // The atext characters plus the dot: a run of these before '@' is a candidate local part.
    if ((B >= 'a' && B <= 'z') || (B >= 'A' && B <= 'Z') || (B >= '0' && B <= '9') || B == '.')
        return true;
    return IsOneOf("!#$%&'*+-/=?^_`{|}~", C);
}

// Reads one RFC 2047 encoded word "=?charset?B|Q?text?=" at Pos.
bool ReadEncodedWord(const QByteArray &Value, qsizetype Pos, qsizetype &End, QByteArray &Charset,
                     QByteArray &Bytes)
{
    // For example, "=?UTF-8?Q?a_b?=" at Pos 0 gives Charset "UTF-8", Bytes "a b" and End 15.
    const qsizetype Len = Value.size();
    if (Pos + 1 >= Len || Value.at(Pos) != '=' || Value.at(Pos + 1) != '?')
        return false;
    const qsizetype CharsetEnd = Value.indexOf('?', Pos + 2);
    // The charset must be non-empty and must be followed by one encoding letter and a '?'.
    if (CharsetEnd < 0 || CharsetEnd == Pos + 2 || CharsetEnd + 2 >= Len || Value.at(CharsetEnd + 2) != '?')
        return false;
    const char Encoding = Value.at(CharsetEnd + 1);
    // The text ends at the first "?=" after the encoding letter, so the text cannot contain that
    // pair.
    const qsizetype TextEnd = Value.indexOf("?=", CharsetEnd + 3);
    if (TextEnd < 0)
        return false;
    Charset = Value.mid(Pos + 2, CharsetEnd - Pos - 2);
    const QByteArray Text = Value.mid(CharsetEnd + 3, TextEnd - CharsetEnd - 3);
    // Blanks, controls or 8-bit bytes mean this is no encoded word, and the caller then treats the
    // bytes as ordinary text.
    for (const char C : Charset + Text) {
        if (static_cast<unsigned char>(C) <= 0x20 || static_cast<unsigned char>(C) >= 0x7F)
            return false;
    }
    if (Encoding == 'B' || Encoding == 'b') {
        Bytes = QByteArray::fromBase64(Text);
    } else if (Encoding == 'Q' || Encoding == 'q') {
        Bytes.clear();
        for (qsizetype I = 0; I < Text.size(); ++I) {
            const char C = Text.at(I);
            if (C == '_') {
                Bytes.append(' ');
            } else if (C == '=' && I + 2 < Text.size()) {
                bool Ok = false;
                const int Byte = Text.mid(I + 1, 2).toInt(&Ok, 16);
                Bytes.append(Ok ? char(Byte) : C);
                if (Ok)
                    I += 2;
            } else {
                Bytes.append(C);
            }
        }
    } else {
        return false;
    }
    End = TextEnd + 2;
    return true;
}

QByteArray EscapedForQuotes(const QString &Text)
{
    QString Out;
    Out.reserve(Text.size() + 4);
    for (const QChar C : Text) {
        if (C == QLatin1Char('"') || C == QLatin1Char('\\'))
            Out.append(QLatin1Char('\\'));
        Out.append(C.unicode() < 0x20 || C.unicode() == 0x7F ? QChar(QLatin1Char(' ')) : C);
    }
    return Out.toUtf8();
}

// Decodes the encoded words that start at Pos and follow each other with only
// white space between them, with our own charset conversions (GMime's would
// lose carrier emoji and characters split over two words). Adjacent words of
// one charset are joined before decoding. False when there is no word at Pos
// or a charset is unknown or rejects its bytes; the text is then left to GMime.
bool DecodeEncodedWordRun(const QByteArray &Value, qsizetype Pos, qsizetype &End, QString &Text)
{
    QByteArray Charset;
    QByteArray Bytes;
    QByteArray RunCharset;
    QByteArray RunBytes;
    qsizetype WordEnd = 0;
    bool Any = false;
    Text.clear();
    auto Flush = [&]() {
        // With no run collected yet, Flush succeeds and adds nothing.
        if (RunCharset.isEmpty())
            return true;
        bool Ok = false;
        Text += DecodeCharset(RunBytes, QString::fromLatin1(RunCharset), &Ok);
        return Ok;
    };
    qsizetype K = Pos;
    while (ReadEncodedWord(Value, K, WordEnd, Charset, Bytes)) {
        // The decoded bytes of same-charset words are joined first, so a character whose bytes are
        // split over two words comes out whole.
        if (Any && Charset.compare(RunCharset, Qt::CaseInsensitive) == 0) {
            RunBytes.append(Bytes);
        } else {
            if (!Flush())
                return false;
            RunCharset = Charset;
            RunBytes = Bytes;
        }
        Any = true;
        // End moves past each word read; the blanks after the last word are left to the caller.
        End = WordEnd;
        qsizetype Next = WordEnd;
        // Blanks between adjacent encoded words are dropped, as RFC 2047 requires.
        while (Next < Value.size() && IsOneOf(" \t\r\n", Value.at(Next)))
            ++Next;
        K = Next;
    }
    // A failure anywhere discards the whole run, so the caller falls back to the raw bytes of
    // every word in it.
    return Any && Flush();
}

// Makes an address field readable for GMime:
// - The carrier hands out local parts with dots in odd places (abc..d.@,
//   .abc@) that RFC 5322 allows only as quoted strings, and GMime drops such
//   addresses: they are quoted, abc..d.@x -> "abc..d."@x.
// - Encoded words in display names are decoded here (see DecodeEncodedWordRun)
//   and handed on as UTF-8 in a quoted string.
QByteArray PrepareAddressField(const QByteArray &Value)
{
    QByteArray Out;
    Out.reserve(Value.size() + 8);
    const qsizetype Len = Value.size();
    // A single scan that tracks quoted strings and nested comments, so that neither is rewritten.
    bool InQuote = false;
    int CommentDepth = 0;
    qsizetype I = 0;
    while (I < Len) {
        const char C = Value.at(I);
        // Encoded words are looked for outside comments only. Inside a quoted string the decoded
        // text joins the existing quotes; elsewhere it gets quotes of its own.
        if (CommentDepth == 0 && C == '=' && I + 1 < Len && Value.at(I + 1) == '?') {
            qsizetype End = I;
            QString Text;
            if (DecodeEncodedWordRun(Value, I, End, Text)) {
                const QByteArray Escaped = EscapedForQuotes(Text);
                if (InQuote)
                    Out.append(Escaped);
                else
                    Out.append('"').append(Escaped).append('"');
                I = End;
                continue;
            }
        }
        if (InQuote || CommentDepth > 0) {
            Out.append(C);
            // A quoted pair is copied as two bytes, so an escaped quote or parenthesis does not
            // end the string or comment.
            if (C == '\\' && I + 1 < Len) {
                Out.append(Value.at(I + 1));
                I += 2;
                continue;
            }
            if (InQuote && C == '"')
                InQuote = false;
            else if (!InQuote && C == '(')
                ++CommentDepth;
            else if (!InQuote && C == ')')
                --CommentDepth;
            ++I;
            continue;
        }
        if (C == '"') {
            InQuote = true;
            Out.append(C);
            ++I;
            continue;
        }
        if (C == '(') {
            CommentDepth = 1;
            Out.append(C);
            ++I;
            continue;
        }
        // A local part is recognised only at the start of a token, so a run inside a word or after
        // '@' (the domain) is copied unchanged.
        const bool TokenStart = I == 0 || IsOneOf(" \t\r\n,<:;", Value.at(I - 1));
        if (TokenStart && IsLocalPartByte(C)) {
            qsizetype J = I;
            while (J < Len && IsLocalPartByte(Value.at(J)))
                ++J;
            const QByteArray Run = Value.mid(I, J - I);
            // For example, ".abc@x" gives Odd true and becomes "\".abc\"@x", while "a.b@x" stays
            // as it is.
            const bool Odd = Run.startsWith('.') || Run.endsWith('.') || Run.contains("..");
            // Only a run followed directly by '@' is quoted, so a display-name word with odd dots
            // is not.
            if (J < Len && Value.at(J) == '@' && Odd)
                Out.append('"').append(Run).append('"');
            else
                Out.append(Run);
            I = J;
            continue;
        }
        Out.append(C);
        ++I;
    }
    return Out;
}

// The value of the first field named Name (any letter case): the bytes after
// the colon with their folding; null when there is no such field.
QByteArray FieldValue(const QByteArray &Header, const QByteArray &Name)
{
    // Returns at the first match, so later fields of the same name are never seen.
    for (const TField &Field : SplitFields(Header)) {
        if (!Field.Name.isEmpty() && Field.Name.compare(Name, Qt::CaseInsensitive) == 0) {
            QByteArray Value = Header.mid(Field.Colon + 1, Field.End - Field.Colon - 1);
            // An empty value is returned as an empty but non-null array, so that HasHeader can
            // tell "Subject:" apart from a missing Subject.
            return Value.isNull() ? QByteArray("") : Value;
        }
    }
    return QByteArray();
}

// Unfolding: the line breaks go, the blanks after them stay.
QByteArray Unfolded(QByteArray Value)
{
    // Removing each CR and LF keeps the blank that starts a continuation line, so "a\r\n b"
    // becomes "a b"; trimmed() then drops the outer blanks.
    Value.replace('\r', QByteArray()).replace('\n', QByteArray());
    return Value.trimmed();
}

// Finds the blank line that ends the header in Data, looking from From on.
// HeaderLen is the header with the line end of its last line; BodyStart is
// where the body begins after the blank line.
bool FindHeaderEnd(const QByteArray &Data, qsizetype From, qsizetype &HeaderLen, qsizetype &BodyStart)
{
    // A file that starts with a blank line has an empty header.
    if (Data.startsWith('\n')) {
        HeaderLen = 0;
        BodyStart = 1;
        return true;
    }
    if (Data.startsWith("\r\n")) {
        HeaderLen = 0;
        BodyStart = 2;
        return true;
    }
    // From lets a chunked reader resume near its last search instead of scanning everything again.
    qsizetype Pos = qMax<qsizetype>(0, From);
    while ((Pos = Data.indexOf('\n', Pos)) >= 0) {
        // LF LF and LF CR LF both end the header. HeaderLen includes the first LF, so the last
        // header line keeps its line end.
        if (Pos + 1 < Data.size() && Data.at(Pos + 1) == '\n') {
            HeaderLen = Pos + 1;
            BodyStart = Pos + 2;
            return true;
        }
        if (Pos + 2 < Data.size() && Data.at(Pos + 1) == '\r' && Data.at(Pos + 2) == '\n') {
            HeaderLen = Pos + 1;
            BodyStart = Pos + 3;
            return true;
        }
        ++Pos;
    }
    return false;
}

// --- writing ------------------------------------------------------------------

constexpr qsizetype FoldWidth = 78;

// Builds one header field, breaking lines at the blanks between tokens.
class TFieldWriter
{
public:
    TFieldWriter(const QByteArray &Name, const QByteArray &NewLine) : FNewLine(NewLine)
    {
        // FLineLength counts the bytes of the current output line, starting with "Name: ".
        FOut = Name + ": ";
        FLineLength = FOut.size();
    }
    // Separator ends in a blank (", " or " "), which becomes a line break
    // when the token would pass the fold width.
    void Add(const QByteArray &Token, const QByteArray &Separator)
    {
        // A break replaces the separator's final blank with NewLine plus one blank, so unfolding
        // restores the same separator. For example, at 70 bytes, ", " plus a 10-byte token gives
        // 82 > 78, so the line breaks after the comma. The first token never breaks.
        if (!FFirst && FLineLength + Separator.size() + Token.size() > FoldWidth && FLineLength > 1) {
            FOut.append(Separator.left(Separator.size() - 1));
            FOut.append(FNewLine);
            FOut.append(' ');
            FLineLength = 1;
        } else if (!FFirst) {
            FOut.append(Separator);
            FLineLength += Separator.size();
        }
        FOut.append(Token);
        FLineLength += Token.size();
        FFirst = false;
    }
    // Each field ends with the line end style of its file.
    QByteArray Finish() const { return FOut + FNewLine; }

private:
    QByteArray FNewLine;
    QByteArray FOut;
    qsizetype FLineLength = 0;
    bool FFirst = true;
};

// Header text must not carry line breaks of its own into the file.
QString WithoutControls(const QString &Text)
{
    QString Out = Text;
    for (QChar &C : Out) {
        if (C.unicode() < 0x20 || C.unicode() == 0x7F)
            C = QLatin1Char(' ');
    }
    return Out;
}

// A display name as it goes into the file: ASCII as a phrase or quoted
// string, anything else as encoded words.
QList<QByteArray> PhraseTokens(const QString &Name)
{
    const QString Clean = WithoutControls(Name);
    // ASCII names stay a single token and are never folded inside. Other names come back from
    // EncodeHeaderWords as words that the writer may fold between.
    if (IsAscii(Clean))
        return {QuoteDisplayName(Clean).toLatin1()};
    return EncodeHeaderWords(Clean);
}

void AddPhrase(TFieldWriter &Writer, const QString &Name, const QByteArray &FirstSeparator)
{
    const QList<QByteArray> Tokens = PhraseTokens(Name);
    for (qsizetype I = 0; I < Tokens.size(); ++I)
        Writer.Add(Tokens.at(I), I == 0 ? FirstSeparator : QByteArrayLiteral(" "));
}

void AddAddressList(TFieldWriter &Writer, InternetAddressList *List, bool &First)
{
    // Writes each item of List through Writer. First is passed by reference so that a skipped item
    // does not leave a leading comma.
    const int Count = internet_address_list_length(List);
    for (int I = 0; I < Count; ++I) {
        InternetAddress *Item = internet_address_list_get_address(List, I);
        const QString Name = FromUtf8(internet_address_get_name(Item));
        const bool Group = INTERNET_ADDRESS_IS_GROUP(Item);
        const QByteArray Address =
            Group
                ? QByteArray()
                : WithoutControls(FromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(Item))))
                      .trimmed()
                      .toUtf8();
        if (!Group && Address.isEmpty())
            continue; // nothing to write for an item that lost its address
        const QByteArray Separator = First ? QByteArray() : QByteArrayLiteral(", ");
        First = false;
        if (Group) {
            // A group without a name still gets a phrase before its colon.
            AddPhrase(Writer, Name.isEmpty() ? QStringLiteral("undisclosed-recipients") : Name, Separator);
            Writer.Add(":", QByteArray());
            bool MemberFirst = true;
            InternetAddressList *Members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(Item));
            if (Members && internet_address_list_length(Members) > 0) {
                // The empty token puts one blank between the colon and the first member, giving
                // "team: a@x;".
                Writer.Add(QByteArray(), QByteArrayLiteral(" "));
                AddAddressList(Writer, Members, MemberFirst);
            }
            Writer.Add(";", QByteArray());
            continue;
        }
        // A blank name writes the bare address without angle brackets.
        if (Name.trimmed().isEmpty()) {
            Writer.Add(Address, Separator);
        } else {
            AddPhrase(Writer, Name, Separator);
            Writer.Add("<" + Address + ">", QByteArrayLiteral(" "));
        }
    }
}

const char *FieldNameOf(TAddressField Field)
{
    switch (Field) {
    case TAddressField::From:
        return "From";
    case TAddressField::To:
        return "To";
    case TAddressField::Cc:
        return "Cc";
    case TAddressField::Bcc:
        return "Bcc";
    }
    // Reached only for a value outside the four enumerators.
    return "To";
}

// Position K must equal the value of the field stored there, since SaveToFile reads Changed[K] for
// the field at position K.
constexpr TAddressField AllAddressFields[] = {TAddressField::From, TAddressField::To, TAddressField::Cc,
                                              TAddressField::Bcc};

} // namespace

// --- TMimeAddress -------------------------------------------------------------

TMimeAddress::TMimeAddress(const QString &Name, const QString &Address)
{
    // A mailbox made here has no change flag, so its setters change only the item itself. An empty
    // name is stored as no name.
    EnsureGMime();
    FItem = internet_address_mailbox_new(Name.isEmpty() ? nullptr : Name.toUtf8().constData(),
                                         Address.toUtf8().constData());
}

// The added reference keeps an item of a cached list alive for as long as this object exists, and
// Changed ties edits to that list.
TMimeAddress::TMimeAddress(_InternetAddress *Item, std::shared_ptr<bool> Changed)
    : FItem(Item), FChanged(std::move(Changed))
{
    if (FItem)
        g_object_ref(FItem);
}

TMimeAddress::TMimeAddress(const TMimeAddress &Other) : FItem(Other.FItem), FChanged(Other.FChanged)
{
    if (FItem)
        g_object_ref(FItem);
}

TMimeAddress::TMimeAddress(TMimeAddress &&Other) noexcept
    : FItem(std::exchange(Other.FItem, nullptr)), FChanged(std::move(Other.FChanged))
{
}

TMimeAddress &TMimeAddress::operator=(const TMimeAddress &Other)
{
    if (this != &Other) {
        // Copy-and-move, so the copy's added reference is taken before the old reference is
        // dropped.
        TMimeAddress Copy(Other);
        *this = std::move(Copy);
    }
    return *this;
}

TMimeAddress &TMimeAddress::operator=(TMimeAddress &&Other) noexcept
{
    if (this != &Other) {
        // The old reference is dropped before Other's is taken, and Other is left empty.
        if (FItem)
            g_object_unref(FItem);
        FItem = std::exchange(Other.FItem, nullptr);
        FChanged = std::move(Other.FChanged);
    }
    return *this;
}

TMimeAddress::~TMimeAddress()
{
    if (FItem)
        g_object_unref(FItem);
}

QString TMimeAddress::Name() const
{
    return FItem ? FromUtf8(internet_address_get_name(FItem)) : QString();
}

void TMimeAddress::SetName(const QString &Name)
{
    if (!FItem)
        return;
    // Changes the GMime item in place; for an address taken from a message, that item is the one
    // in the cached list, and the change marks the field for rewriting.
    internet_address_set_name(FItem, Name.isEmpty() ? nullptr : Name.toUtf8().constData());
    MarkChanged();
}

QString TMimeAddress::Address() const
{
    // A group item has no address of its own, so an empty string is returned.
    if (!FItem || !INTERNET_ADDRESS_IS_MAILBOX(FItem))
        return QString();
    return FromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(FItem)));
}

void TMimeAddress::SetAddress(const QString &Address)
{
    if (!FItem || !INTERNET_ADDRESS_IS_MAILBOX(FItem))
        return;
    internet_address_mailbox_set_addr(INTERNET_ADDRESS_MAILBOX(FItem), Address.toUtf8().constData());
    MarkChanged();
}

void TMimeAddress::MarkChanged()
{
    if (FChanged)
        *FChanged = true;
}

void TMimeMessage::CollectMailboxes(_InternetAddressList *List, const std::shared_ptr<bool> &Changed,
                                    TMimeAddressList &Out, int Depth)
{
    // Groups are flattened into their members. Members of groups nested more than four levels deep
    // are left out.
    if (!List || Depth > 4)
        return;
    const int Count = internet_address_list_length(List);
    for (int I = 0; I < Count; ++I) {
        InternetAddress *Item = internet_address_list_get_address(List, I);
        if (INTERNET_ADDRESS_IS_GROUP(Item))
            CollectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(Item)), Changed, Out,
                             Depth + 1);
        else
            Out.append(TMimeAddress(Item, Changed));
    }
}

QString QuoteDisplayName(const QString &Name)
{
    if (Name.isEmpty())
        return Name;
    // Leading, trailing or doubled blanks would be lost on parsing, and "=?" could be read as an
    // encoded word.
    bool NeedsQuotes = Name.startsWith(QLatin1Char(' ')) || Name.endsWith(QLatin1Char(' ')) ||
                       Name.contains(QLatin1String("  ")) || Name.contains(QLatin1String("=?"));
    for (const QChar C : Name) {
        const char16_t U = C.unicode();
        if (U >= 0x80 || U == ' ')
            continue;
        // Characters from 0x80 up and single blanks never force quoting. Any other non-atext
        // character, such as the comma in Smith, John, does force it.
        const bool Atext = (U >= 'a' && U <= 'z') || (U >= 'A' && U <= 'Z') || (U >= '0' && U <= '9') ||
                           QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(C);
        if (!Atext)
            NeedsQuotes = true;
    }
    if (!NeedsQuotes)
        return Name;
    QString Out = QStringLiteral("\"");
    for (const QChar C : Name) {
        if (C == QLatin1Char('"') || C == QLatin1Char('\\'))
            Out.append(QLatin1Char('\\'));
        Out.append(C);
    }
    Out.append(QLatin1Char('"'));
    return Out;
}

// --- TMimeMessage -------------------------------------------------------------

struct TMimeMessage::TPrivate
{
    // The header as read: up to and with the line end of its last line.
    QByteArray Header;
    // The Date header, read once at loading.
    bool HasDate = false;
    // Seconds since the Unix epoch; it has meaning only when HasDate is set.
    qint64 DateSecs = 0;
    // The address lists, parsed by GMime on first use and then kept, so that
    // changes made through their items stay; each with its change mark.
    TGObjectPtr<InternetAddressList> Lists[4];
    // Shared with every TMimeAddress handed out for that list, so an edit made through one is seen
    // by SaveToFile.
    std::shared_ptr<bool> Changed[4];
    // Kept by LoadFromFile only, for SaveToFile.
    bool Whole = false;
    QByteArray Separator; // the blank line; empty when the file had none
    QByteArray Body;
    // Set by SetSubject even for an empty text, which then rewrites the Subject field.
    bool SubjectSet = false;
    QString Subject;

    InternetAddressList *List(TAddressField Field)
    {
        const int K = int(Field);
        if (!Lists[K]) {
            const QByteArray Value = FieldValue(Header, FieldNameOf(Field));
            InternetAddressList *Parsed = nullptr;
            // Only the first field of that name is parsed.
            if (!Value.isEmpty())
                Parsed = internet_address_list_parse(ParserOptions,
                                                     PrepareAddressField(Unfolded(Value)).constData());
            Lists[K].reset(Parsed ? Parsed : internet_address_list_new());
            Changed[K] = std::make_shared<bool>(false);
        }
        return Lists[K].get();
    }
};

TMimeMessage::TMimeMessage() : D(std::make_unique<TPrivate>())
{
    EnsureGMime();
}

TMimeMessage::~TMimeMessage() = default;

bool TMimeMessage::LoadHeaders(const QString &FileName, QString *ErrorText)
{
    return Load(FileName, false, ErrorText);
}

bool TMimeMessage::LoadFromFile(const QString &FileName, QString *ErrorText)
{
    return Load(FileName, true, ErrorText);
}

bool TMimeMessage::Load(const QString &FileName, bool Whole, QString *ErrorText)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly)) {
        if (ErrorText)
            *ErrorText = File.errorString();
        return false;
    }
    QByteArray Data;
    qsizetype HeaderLen = -1;
    qsizetype BodyStart = -1;
    bool Found = false;
    if (Whole) {
        Data = File.readAll();
        if (File.error() != QFileDevice::NoError) {
            if (ErrorText)
                *ErrorText = File.errorString();
            return false;
        }
        Found = FindHeaderEnd(Data, 0, HeaderLen, BodyStart);
    } else {
        // Read in small steps and stop at the blank line: a large body costs nothing.
        constexpr qint64 Step = 8192;
        // A header-only load stops once MaxHeaderBytes is reached, even without a blank line.
        while (!Found && Data.size() < MaxHeaderBytes) {
            const QByteArray Chunk = File.read(Step);
            if (Chunk.isEmpty()) {
                if (File.error() != QFileDevice::NoError) {
                    if (ErrorText)
                        *ErrorText = File.errorString();
                    return false;
                }
                break;
            }
            // Starting two bytes back finds a blank line whose first LF (or LF CR) came at the end
            // of the previous chunk.
            const qsizetype From = Data.size() - 2;
            Data.append(Chunk);
            Found = FindHeaderEnd(Data, From, HeaderLen, BodyStart);
        }
    }
    // With no blank line, all the data counts as header and the body is empty.
    if (!Found) {
        HeaderLen = Data.size();
        BodyStart = Data.size();
        // A header-only load that hit the limit is cut back to the last LF within the first
        // MaxHeaderBytes bytes. With no LF there, the header is empty.
        if (!Whole && HeaderLen >= MaxHeaderBytes) {
            // An endless header: keep what ends at a line end within the limit.
            HeaderLen = Data.lastIndexOf('\n', MaxHeaderBytes - 1) + 1;
        }
    }

    auto Fresh = std::make_unique<TPrivate>();
    Fresh->Header = Data.left(HeaderLen);
    Fresh->Header.squeeze();
    // The Date field is looked for within the size limit only, for whole-file loads as well.
    const QByteArray DateValue = Unfolded(FieldValue(Fresh->Header.left(MaxHeaderBytes), "Date"));
    if (!DateValue.isEmpty()) {
        // An unparsable date leaves HasDate false, so Date() gives an invalid QDateTime.
        if (GDateTime *Date = g_mime_utils_header_decode_date(DateValue.constData())) {
            Fresh->HasDate = true;
            Fresh->DateSecs = g_date_time_to_unix(Date);
            g_date_time_unref(Date);
        }
    }
    Fresh->Whole = Whole;
    if (Whole) {
        Fresh->Separator = Data.mid(HeaderLen, BodyStart - HeaderLen);
        Fresh->Body = Data.mid(BodyStart);
    }
    D = std::move(Fresh);
    return true;
}

bool TMimeMessage::SaveToFile(const QString &FileName, QString *ErrorText) const
{
    // The file cannot be rebuilt without its body.
    if (!D->Whole) {
        if (ErrorText)
            *ErrorText = QStringLiteral("only the header of the message was loaded");
        return false;
    }
    // Line ends follow the file: CR LF when the header contains one or the blank line is CR LF,
    // else LF.
    const QByteArray NewLine = D->Header.contains("\r\n") || D->Separator == "\r\n"
                                   ? QByteArrayLiteral("\r\n")
                                   : QByteArrayLiteral("\n");
    auto SubjectField = [&]() {
        TFieldWriter Writer("Subject", NewLine);
        const QString Clean = WithoutControls(D->Subject).trimmed();
        if (IsAscii(Clean)) {
            // Breaking at existing blanks keeps the text as it is once unfolded.
            const QList<QByteArray> Words = Clean.toLatin1().split(' ');
            for (qsizetype I = 0; I < Words.size(); ++I)
                Writer.Add(Words.at(I), I == 0 ? QByteArray() : QByteArrayLiteral(" "));
        } else {
            const QList<QByteArray> Words = EncodeHeaderWords(Clean);
            for (qsizetype I = 0; I < Words.size(); ++I)
                Writer.Add(Words.at(I), I == 0 ? QByteArray() : QByteArrayLiteral(" "));
        }
        return Writer.Finish();
    };
    auto AddressField = [&](TAddressField Field, const QByteArray &Name) {
        TFieldWriter Writer(Name, NewLine);
        bool First = true;
        AddAddressList(Writer, D->List(Field), First);
        return Writer.Finish();
    };

    QByteArray Out;
    Out.reserve(D->Header.size() + D->Body.size() + 512);
    // Without a SetSubject call, the Subject field is copied as it is.
    bool SubjectDone = !D->SubjectSet;
    bool AddressDone[4] = {false, false, false, false};
    // Walking the original fields keeps their order, and keeps unknown and untouched fields byte
    // for byte.
    for (const TField &Field : SplitFields(D->Header)) {
        QByteArray Text = D->Header.mid(Field.Begin, Field.End - Field.Begin);
        // Only the first Subject field is rewritten; any later ones are copied.
        if (!SubjectDone && Field.Name.compare("Subject", Qt::CaseInsensitive) == 0) {
            Text = SubjectField();
            SubjectDone = true;
        } else {
            for (int K = 0; K < 4; ++K) {
                const TAddressField Kind = AllAddressFields[K];
                // An address field is rebuilt only when its list was loaded and changed. Only its
                // first occurrence is rebuilt, and the rebuilt field keeps the spelling of the
                // field name found in the file.
                if (!AddressDone[K] && D->Changed[K] && *D->Changed[K] &&
                    Field.Name.compare(FieldNameOf(Kind), Qt::CaseInsensitive) == 0) {
                    Text = AddressField(Kind, Field.Name);
                    AddressDone[K] = true;
                }
            }
        }
        // A last line without a line end gets one, so the blank line still follows.
        if (!Text.endsWith('\n'))
            Text.append(NewLine);
        Out.append(Text);
    }
    // A file that had no Subject gets a new one after its header, and only when the text is not
    // blank.
    if (!SubjectDone && !WithoutControls(D->Subject).trimmed().isEmpty())
        Out.append(SubjectField());
    // A file without a blank line gets one; its body is empty in that case.
    Out.append(D->Separator.isEmpty() ? NewLine : D->Separator);
    Out.append(D->Body);

    // QSaveFile replaces the target only on commit, so a failed save leaves the old file in place.
    QSaveFile File(FileName);
    if (!File.open(QIODevice::WriteOnly) || File.write(Out) != Out.size() || !File.commit()) {
        if (ErrorText)
            *ErrorText = File.errorString();
        return false;
    }
    return true;
}

bool TMimeMessage::HasHeader(const QString &Name) const
{
    // FieldValue returns null only for a missing field, so an empty field still counts as present.
    return !FieldValue(D->Header, Name.toLatin1()).isNull();
}

QString TMimeMessage::RawHeader(const QString &Name) const
{
    // The unfolded raw bytes are passed to DecodeUnlabelled; no encoded-word decoding is done here
    // itself.
    return DecodeUnlabelled(Unfolded(FieldValue(D->Header, Name.toLatin1())));
}

QString TMimeMessage::DecodedSubject() const
{
    // Read from the loaded header, so a subject given to SetSubject shows here only after saving
    // and loading again.
    const QByteArray Raw = Unfolded(FieldValue(D->Header, "Subject"));
    if (Raw.isEmpty())
        return QString();
    // GMime decodes the encoded words with the loose options set in EnsureGMime. The string it
    // returns is released with g_free.
    char *Text = g_mime_utils_header_decode_text(ParserOptions, Raw.constData());
    const QString Result = FromUtf8(Text);
    g_free(Text);
    return Result;
}

void TMimeMessage::SetSubject(const QString &Subject)
{
    D->SubjectSet = true;
    D->Subject = Subject;
}

QDateTime TMimeMessage::Date() const
{
    if (!D->HasDate)
        return QDateTime();
    // Built from the stored seconds in local time; the zone offset written in the field is not
    // kept.
    return QDateTime::fromSecsSinceEpoch(D->DateSecs, Qt::LocalTime);
}

TMimeAddressList TMimeMessage::Addresses(TAddressField Field) const
{
    TMimeAddressList Out;
    InternetAddressList *List = D->List(Field);
    // Each item shares the cached list and its change flag, so edits reach SaveToFile.
    CollectMailboxes(List, D->Changed[int(Field)], Out, 0);
    return Out;
}
