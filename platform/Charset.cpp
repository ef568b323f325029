/*
 * Converts between QString and byte encodings for mail: decoding labelled and unlabelled bytes,
 * encoding to windows-31j and ISO-2022-JP, and splitting header text into RFC 2047 B-encoded
 * words. Charset names lose any "*language" suffix before lookup. The ISO-2022-JP family goes to
 * DecodeIso2022JpMs, and every other name goes to a stateless Qt decoder. Encoding goes through
 * EncodeStrict, which reports conversion errors so callers can fall back: per code point in
 * EncodeWindows31j, and to UTF-8 in EncodeHeaderWords. No state is shared between calls.
 */
#include "platform/Charset.h"

#include "platform/Iso2022JpMs.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

// RFC 2047 limit, checked against the whole "=?charset?B?...?=" word. For UTF-8 the wrapper takes
// 12 characters, which leaves 63 for Base64, so at most 60 Base64 characters carrying 45 bytes.
constexpr qsizetype MaxEncodedWord = 75;

QString CharsetNameOnly(const QString &IanaName)
{
    // RFC 2231 lets an encoded word name a language: "ISO-2022-JP*ja".
    const qsizetype Star = IanaName.indexOf(QLatin1Char('*'));
    // "ISO-2022-JP*ja" gives "ISO-2022-JP"; a name without '*' is only trimmed.
    return (Star >= 0 ? IanaName.left(Star) : IanaName).trimmed();
}

QByteArray EncodeStrict(const char *Name, const QString &Text, bool *Ok)
{
    // Stateless, so each call encodes Text on its own and no shift state carries over from an
    // earlier call.
    QStringEncoder Encoder(Name, QStringConverter::Flag::Stateless);
    // An unknown charset name gives *Ok false and no bytes.
    if (!Encoder.isValid()) {
        *Ok = false;
        return QByteArray();
    }
    QByteArray Bytes = Encoder.encode(Text);
    *Ok = !Encoder.hasError();
    return Bytes;
}

// Whether ISO-2022-JP bytes end in a set other than ASCII.
bool EndsOutsideAscii(const QByteArray &Bytes)
{
    // Only the last escape matters, because it selects the set in force at the end; bytes with no
    // escape are all ASCII.
    const qsizetype LastEsc = Bytes.lastIndexOf('\x1b');
    if (LastEsc < 0)
        return false;
    // Any other final escape, or one cut short so that fewer than three bytes remain, counts as
    // outside ASCII.
    return Bytes.mid(LastEsc, 3) != QByteArrayLiteral("\x1b(B");
}

QByteArray EncodedWord(const char *Charset, const QByteArray &Bytes)
{
    return QByteArrayLiteral("=?") + Charset + QByteArrayLiteral("?B?") + Bytes.toBase64() +
           QByteArrayLiteral("?=");
}

} // namespace

bool IsAscii(const QByteArray &Bytes)
{
    for (const char C : Bytes) {
        // The cast makes bytes 0x80..0xFF count as non-ASCII instead of as negative chars.
        if (static_cast<unsigned char>(C) >= 0x80)
            return false;
    }
    return true;
}

bool IsAscii(const QString &Text)
{
    for (const QChar C : Text) {
        // Works on UTF-16 units, so a surrogate (0xD800 and up) also makes the text non-ASCII.
        if (C.unicode() >= 0x80)
            return false;
    }
    return true;
}

bool IsIso2022JpName(const QString &IanaName)
{
    const QString Name = CharsetNameOnly(IanaName);
    return Name.compare(QLatin1String("ISO-2022-JP"), Qt::CaseInsensitive) == 0 ||
           Name.compare(QLatin1String("csISO2022JP"), Qt::CaseInsensitive) == 0 ||
           Name.compare(QLatin1String("ISO-2022-JP-MS"), Qt::CaseInsensitive) == 0 ||
           Name.compare(QLatin1String("CP50221"), Qt::CaseInsensitive) == 0;
}

QString DecodeCharset(const QByteArray &Bytes, const QString &IanaName, bool *Ok)
{
    bool Good = false;
    QString Text;
    // All four ISO-2022-JP names go to DecodeIso2022JpMs instead of Qt.
    if (IsIso2022JpName(IanaName)) {
        Text = DecodeIso2022JpMs(Bytes, &Good);
    } else {
        const QString Name = CharsetNameOnly(IanaName);
        // An empty name, or one Qt does not know, leaves Good false and Text empty.
        if (!Name.isEmpty()) {
            QStringDecoder Decoder(Name.toLatin1().constData(), QStringConverter::Flag::Stateless);
            if (Decoder.isValid()) {
                Text = Decoder.decode(Bytes);
                Good = !Decoder.hasError();
            }
        }
    }
    if (Ok)
        *Ok = Good;
    return Text;
}

QString DecodeUnlabelled(const QByteArray &Bytes)
{
    // 7-bit bytes without ESC map one to one through Latin-1; 7-bit bytes with ESC are taken as
    // ISO-2022-JP.
    if (IsAscii(Bytes)) {
        if (!Bytes.contains('\x1b'))
            return QString::fromLatin1(Bytes);
        return DecodeIso2022JpMs(Bytes);
    }
    bool Ok = false;
    // Strict UTF-8 goes first, because invalid sequences make most Shift-JIS bytes fail it.
    QString Text = DecodeCharset(Bytes, QStringLiteral("UTF-8"), &Ok);
    if (Ok)
        return Text;
    const QString Sjis = DecodeCharset(Bytes, QStringLiteral("windows-31j"), &Ok);
    if (Ok)
        return Sjis;
    // When both fail, the UTF-8 attempt is returned, with replacement characters for the bad
    // bytes.
    return Text;
}

QByteArray EncodeWindows31j(const QString &Text)
{
    bool Ok = false;
    const QByteArray Whole = EncodeStrict("windows-31j", Text, &Ok);
    if (Ok)
        return Whole;
    // One code point at a time, so that each one the code page lacks becomes
    // "?". A fresh converter each time: a used one does not report errors reliably.
    QByteArray Out;
    // Two bytes per UTF-16 unit is the widest windows-31j form.
    Out.reserve(Text.size() * 2);
    for (qsizetype I = 0; I < Text.size();) {
        // A surrogate pair is encoded as one unit so an unsupported non-BMP character gives one
        // "?", not two; a lone surrogate has width 1.
        const qsizetype Width =
            (Text.at(I).isHighSurrogate() && I + 1 < Text.size() && Text.at(I + 1).isLowSurrogate()) ? 2 : 1;
        bool CharOk = false;
        const QByteArray Bytes = EncodeStrict("windows-31j", Text.mid(I, Width), &CharOk);
        if (CharOk && !Bytes.isEmpty())
            Out.append(Bytes);
        else
            Out.append('?');
        I += Width;
    }
    return Out;
}

QByteArray EncodeIso2022Jp(const QString &Text, bool *Ok)
{
    bool Good = false;
    QByteArray Bytes = EncodeStrict("ISO-2022-JP", Text, &Good);
    // The converter leaves the last set designated; a header word must end in ASCII.
    if (Good && EndsOutsideAscii(Bytes))
        Bytes.append("\x1b(B");
    if (Ok)
        *Ok = Good;
    return Bytes;
}

QList<QByteArray> EncodeHeaderWords(const QString &Text)
{
    QList<QByteArray> Words;
    if (Text.isEmpty())
        return Words;
    bool Jis = false;
    // A trial encode of the whole text picks one charset for every word: a single character
    // without an ISO-2022-JP form makes all the words UTF-8.
    EncodeIso2022Jp(Text, &Jis);
    const char *Charset = Jis ? "ISO-2022-JP" : "UTF-8";
    // Each part is encoded alone, so every ISO-2022-JP word carries its own escapes and ends in
    // ASCII.
    auto Encode = [&](QStringView Part) {
        if (Jis)
            return EncodeIso2022Jp(Part.toString());
        return Part.toUtf8();
    };

    qsizetype Start = 0;
    while (Start < Text.size()) {
        // Grow the word one code point at a time while it stays within the limit.
        QByteArray Best;
        qsizetype BestEnd = Start;
        qsizetype End = Start;
        while (End < Text.size()) {
            qsizetype Next = End + 1;
            if (Text.at(End).isHighSurrogate() && Next < Text.size() && Text.at(Next).isLowSurrogate())
                ++Next;
            // UTF-8 example: 15 three-byte characters make 45 bytes and a 72-character word; 16
            // make 48 bytes, 64 Base64 characters and 76, so the word stops at 15.
            const QByteArray Word = EncodedWord(Charset, Encode(QStringView(Text).mid(Start, Next - Start)));
            // The loop stops only once at least one code point fits; an oversized first code point
            // falls through to the check below.
            if (Word.size() > MaxEncodedWord && BestEnd > Start)
                break;
            Best = Word;
            BestEnd = Next;
            End = Next;
            if (Word.size() > MaxEncodedWord)
                break; // a single character longer than a word: keep it whole
        }
        Words.append(Best);
        // BestEnd moves at least one code point past Start on every pass, so the outer loop always
        // ends.
        Start = BestEnd;
    }
    return Words;
}
