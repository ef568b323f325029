/*
 * Prepares downloaded messages for appending. It decodes encoded header words, detects subjects
 * that hold code units from a fixed set of ranges, re-encodes such subjects as a shift-jis word,
 * matches contact names to addresses, and formats address lists. PrepareMessageForAppend ties
 * these together: it loads the cached file, handles the address fields and the subject, and saves
 * a sibling file only when something changed; otherwise it names the cache file itself.
 */
#include "engine/HeaderProcessing.h"

#include "common/CommonLib.h"
#include "platform/Charset.h"

#include <QRegularExpression>

namespace {

struct TEmojiRange
{
    char16_t First;
    char16_t Last;
};

constexpr TEmojiRange EmojiRanges[] = {
    {0xE001, 0xE05A}, {0xE101, 0xE15A}, {0xE201, 0xE253}, {0xE301, 0xE34D},
    {0xE401, 0xE44C}, {0xE468, 0xE5DF}, {0xE600, 0xE619}, {0xE63E, 0xE6A5},
    {0xE6AC, 0xE6AE}, {0xE6B1, 0xE6BA}, {0xE6CE, 0xE757}, {0xEA80, 0xEB88},
};

// Example: number 1 gives "${\t1\t}", which is 6 characters long; number 12 gives 7.
QString PlaceholderOf(qsizetype Number)
{
    return QStringLiteral("${\t") + QString::number(Number) + QStringLiteral("\t}");
}

struct TSegment
{
    QString Charset;
    QByteArray Bytes;
};

} // namespace

QString DecodeMimeHeader(const QString &Value, const QString &Fallback)
{
    // Matches an encoded word together with the whitespace after it, so blanks between adjacent
    // words disappear along with the word.
    static const QRegularExpression EncodedWord(
        QStringLiteral("=\\?(?<ENCODING>[^\\?]+)\\?(?<QUOT>[^\\?]+)\\?(?<BASE64STR>[^\\?]+)\\?=[\\s]*"));

    QRegularExpressionMatchIterator It = EncodedWord.globalMatch(Value);
    if (!It.hasNext())
        return Value;

    QList<TSegment> Segments;
    QString Result = Value;
    // Where each placeholder stands in Result. The words are replaced where
    // they were found (Shift maps a position in Value to one in Result), so
    // that text in Value that merely looks like a word or a placeholder is
    // never taken for one.
    QList<qsizetype> PlaceholderAt;
    qsizetype Shift = 0;
    qsizetype PreviousEnd = -1;
    QString PreviousCharset;
    while (It.hasNext()) {
        const QRegularExpressionMatch Match = It.next();
        const QString Charset = Match.captured(u"ENCODING");
        // The encoding letter is not looked at: "Q" words are read as Base64 too.
        const QByteArray Bytes = QByteArray::fromBase64(Match.captured(u"BASE64STR").toLatin1());
        const qsizetype Length = Match.capturedLength();
        const qsizetype At = Match.capturedStart() + Shift;
        // Adjacent words with the same charset (compared ignoring case) are joined into one
        // segment before decoding. A word that is empty or whose bytes start with ESC starts a new
        // segment. Example: "=?UTF-8?B?QQ==?= =?utf-8?B?Qg==?=" gives one segment with the bytes
        // "AB". The first 17-character match becomes a 6-character placeholder, so Shift is -11,
        // and the second word, starting at 17, is removed at 6.
        const bool Continues = !Segments.isEmpty() && Match.capturedStart() == PreviousEnd &&
                               !Bytes.isEmpty() && Bytes.at(0) != '\x1b' &&
                               Charset.compare(PreviousCharset, Qt::CaseInsensitive) == 0;
        if (Continues) {
            Segments.last().Bytes.append(Bytes);
            Result.remove(At, Length);
            Shift -= Length;
        } else {
            Segments.append({Charset, Bytes});
            const QString Placeholder = PlaceholderOf(Segments.size());
            Result.replace(At, Length, Placeholder);
            PlaceholderAt.append(At);
            Shift += Placeholder.size() - Length;
        }
        PreviousEnd = Match.capturedEnd();
        PreviousCharset = Charset;
    }

    qsizetype Delta = 0;
    for (qsizetype N = 0; N < Segments.size(); ++N) {
        bool Ok = false;
        const QString Decoded = DecodeCharset(Segments.at(N).Bytes, Segments.at(N).Charset, &Ok);
        // One undecodable segment gives up on the whole header: the result is Fallback, or the raw
        // Value when no fallback is given.
        if (!Ok)
            return Fallback.isEmpty() ? Value : Fallback;
        const qsizetype PlaceholderLength = PlaceholderOf(N + 1).size();
        // Placeholders are replaced in order. Delta adds the growth from earlier replacements to
        // each recorded position.
        Result.replace(PlaceholderAt.at(N) + Delta, PlaceholderLength, Decoded);
        Delta += Decoded.size() - PlaceholderLength;
    }
    return Result;
}

bool IsCarrierEmoji(char16_t CodePoint)
{
    for (const TEmojiRange &Range : EmojiRanges) {
        if (CodePoint >= Range.First && CodePoint <= Range.Last)
            return true;
    }
    return false;
}

bool IsEmojiSubject(const QString &RawSubject)
{
    // Only a header holding an upper-case ISO-2022-JP B word is examined; any other header returns
    // false without being decoded.
    if (!RawSubject.contains(QLatin1String("=?ISO-2022-JP?B?"), Qt::CaseSensitive))
        return false;
    const QString Decoded = DecodeMimeHeader(RawSubject, QString());
    // Each UTF-16 code unit of the decoded subject is tested against the ranges on its own.
    for (const QChar C : Decoded) {
        if (IsCarrierEmoji(C.unicode()))
            return true;
    }
    return false;
}

bool IsEmojiSubject(const TMimeMessage &Message)
{
    return IsEmojiSubject(Message.RawHeader(QStringLiteral("Subject")));
}

QString EncodeSubjectShiftJis(const QString &Subject)
{
    // The whole subject becomes a single Base64 word labelled shift-jis, however long it is.
    return QStringLiteral("=?shift-jis?B?") + QString::fromLatin1(EncodeWindows31j(Subject).toBase64()) +
           QStringLiteral("?=");
}

// Fills in display names from the contacts for addresses that have no name of their own or whose
// name repeats the address, and returns whether any item changed. Contacts are scanned from the
// end, so when two contacts share a key, the later one wins.
bool ApplyContactNames(const TKeyValueList *Contacts, TMimeAddressList &Addresses)
{
    if (!Contacts || Contacts->isEmpty())
        return false;
    const QString CarrierAt = QLatin1Char('@') + QLatin1String(CarrierMailDomain);
    bool Changed = false;
    for (qsizetype I = Addresses.size() - 1; I >= 0; --I) {
        TMimeAddress &Item = Addresses[I];
        const QString Name = Item.Name();
        const QString TrimmedName = TrimBlanks(Name);
        const QString Address = Item.Address();
        // A quoted local part that the parser split off as the display name.
        const bool Split = !TrimmedName.isEmpty() && Address == CarrierAt;
        if (!(TrimmedName.isEmpty() || Name == Address || Split))
            continue;
        QString Full = Address;
        QString Quoted = Address;
        if (Split) {
            Full = TrimmedName + Address;
            Quoted = QLatin1Char('"') + TrimmedName + QLatin1Char('"') + Address;
            Item.SetName(QString());
            Item.SetAddress(Quoted);
            Changed = true;
        } else if (Address.startsWith(QLatin1Char('"')) && Address.endsWith(QLatin1Char('"') + CarrierAt) &&
                   Address.size() > CarrierAt.size() + 2) {
            // The same address read whole, quotes and all: contacts may hold either form.
            Full = Address.mid(1, Address.size() - CarrierAt.size() - 2) + CarrierAt;
        }
        // A contact matches when its key equals either the bare form or the quoted form.
        for (qsizetype K = Contacts->size() - 1; K >= 0; --K) {
            const TKeyValueItem &Contact = Contacts->at(K);
            if (Contact.Key() == Full || Contact.Key() == Quoted) {
                Item.SetName(Contact.Value());
                Changed = true;
                break;
            }
        }
    }
    return Changed;
}

QString FormatMailboxList(const TMimeAddressList &Addresses)
{
    QStringList Items;
    for (const TMimeAddress &Item : Addresses) {
        const QString Name = Item.Name();
        const QString Address = Item.Address();
        // A name that is blank, or equal to the address ignoring case, is dropped, leaving the
        // bare address.
        if (TrimBlanks(Name).isEmpty() || Name.compare(Address, Qt::CaseInsensitive) == 0)
            Items.append(Address);
        else
            Items.append(QuoteDisplayName(Name) + QStringLiteral(" <") + Address + QLatin1Char('>'));
    }
    return Items.join(QStringLiteral(", "));
}

QString AddrFileNameOf(const QString &CacheFile)
{
    static const QString Extension = QStringLiteral(".eml");
    // Example: "x/1.EML" becomes "x/1.addr.eml", and "x/1" becomes "x/1.addr.eml".
    if (CacheFile.endsWith(Extension, Qt::CaseInsensitive))
        return CacheFile.left(CacheFile.size() - Extension.size()) + QStringLiteral(".addr.eml");
    return CacheFile + QStringLiteral(".addr.eml");
}

TPreparedMessage PrepareMessageForAppend(const QString &CacheFile, bool EmojiSubject,
                                         const TKeyValueList *Contacts)
{
    TPreparedMessage Result;
    const bool HaveContacts = Contacts && !Contacts->isEmpty();
    // With nothing to change, the cache file is sent as it is and nothing is parsed.
    if (!EmojiSubject && !HaveContacts) {
        Result.Ok = true;
        Result.FileToSend = CacheFile;
        return Result;
    }
    try {
        TMimeMessage Message;
        // A load failure returns Ok false with the loader's text.
        if (!Message.LoadFromFile(CacheFile, &Result.ErrorText))
            return Result;
        const QString Subject = DecodeMimeHeader(Message.RawHeader(QStringLiteral("Subject")), QString());
        bool Changed = false;
        if (HaveContacts) {
            for (const TAddressField Field :
                 {TAddressField::To, TAddressField::Cc, TAddressField::From, TAddressField::Bcc}) {
                TMimeAddressList Items = Message.Addresses(Field);
                if (ApplyContactNames(Contacts, Items))
                    Changed = true;
            }
        }
        if (EmojiSubject) {
            Message.SetSubject(EncodeSubjectShiftJis(Subject));
            Changed = true;
        } else if (!Subject.isEmpty() || Message.HasHeader(QStringLiteral("Subject"))) {
            Message.SetSubject(Subject);
        }
        // Only a changed message is saved, beside the cache file under the AddrFileNameOf name, so
        // the cached copy stays as it was downloaded.
        if (!Changed) {
            Result.Ok = true;
            Result.FileToSend = CacheFile;
            return Result;
        }
        const QString Target = AddrFileNameOf(CacheFile);
        if (!Message.SaveToFile(Target, &Result.ErrorText))
            return Result;
        Result.Ok = true;
        Result.FileToSend = Target;
        Result.Rewritten = true;
    } catch (const std::exception &E) {
        Result.Ok = false;
        Result.ErrorText = QString::fromLocal8Bit(E.what());
    }
    return Result;
}
