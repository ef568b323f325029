/*
 * Converts IMAP mailbox names between QString and modified UTF-7. The encoder copies printable
 * ASCII, writes "&" as "&-" and hands each run of other UTF-16 units to AppendShifted. The decoder
 * walks the bytes, expands each "&...-" shift through DecodeShifted, and rejects the whole name on
 * any malformed part, leaving the output untouched.
 */
#include "platform/ModifiedUtf7.h"

namespace {

// The 64 digits in value order; "," takes the place of "/" at index 63.
constexpr char Base64Chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool IsDirect(char16_t C)
{
    return C >= 0x20 && C <= 0x7e;
}

int Base64Value(char C)
{
    if (C >= 'A' && C <= 'Z')
        return C - 'A';
    if (C >= 'a' && C <= 'z')
        return C - 'a' + 26;
    if (C >= '0' && C <= '9')
        return C - '0' + 52;
    if (C == '+')
        return 62;
    if (C == ',')
        return 63;
    return -1;
}

// Packs UTF-16 units 16 bits at a time and emits a 6-bit digit while at least 6 bits wait. Masking
// off the emitted bits keeps bits under 22 bits, so the shift never overflows. The last partial
// group is padded with zero bits: "é" (U+00E9) becomes "&AOk-", where 16 bits give two full digits
// and a third made of the last 4 bits plus 2 zeros.
void AppendShifted(QByteArray &Out, const QString &Name, qsizetype From, qsizetype To)
{
    Out += '&';
    quint32 bits = 0;
    int count = 0;
    for (qsizetype i = From; i < To; ++i) {
        bits = (bits << 16) | Name.at(i).unicode();
        count += 16;
        while (count >= 6) {
            count -= 6;
            Out += Base64Chars[(bits >> count) & 0x3f];
        }
        bits &= (1u << count) - 1;
    }
    if (count > 0)
        Out += Base64Chars[(bits << (6 - count)) & 0x3f];
    Out += '-';
}

// Decodes the Base64 between "&" and "-" into UTF-16 units.
bool DecodeShifted(const char *Begin, const char *End, QString &VOut)
{
    quint32 bits = 0;
    int count = 0;
    for (const char *p = Begin; p != End; ++p) {
        const int v = Base64Value(*p);
        if (v < 0)
            return false;
        bits = (bits << 6) | quint32(v);
        count += 6;
        // A unit is emitted as soon as 16 bits have arrived. Three digits (18 bits) make one unit
        // and leave 2 bits, which the final check requires to be zero.
        if (count >= 16) {
            count -= 16;
            VOut += QChar(char16_t((bits >> count) & 0xffff));
            bits &= (1u << count) - 1;
        }
    }
    // What is left must be padding: fewer than 6 bits, all zero.
    return count < 6 && bits == 0;
}

bool HasOnlyPairedSurrogates(const QString &S)
{
    for (qsizetype i = 0; i < S.size(); ++i) {
        const QChar c = S.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= S.size() || !S.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

QByteArray EncodeModifiedUtf7(const QString &Name)
{
    QByteArray out;
    out.reserve(Name.size() + 8);
    qsizetype i = 0;
    while (i < Name.size()) {
        const char16_t c = Name.at(i).unicode();
        if (c == u'&') {
            out += "&-";
            ++i;
        } else if (IsDirect(c)) {
            out += char(c);
            ++i;
        } else {
            qsizetype j = i;
            while (j < Name.size() && !IsDirect(Name.at(j).unicode()))
                ++j;
            AppendShifted(out, Name, i, j);
            i = j;
        }
    }
    return out;
}

bool DecodeModifiedUtf7(const QByteArray &Encoded, QString &VName)
{
    QString out;
    out.reserve(Encoded.size());
    const char *p = Encoded.constData();
    const char *end = p + Encoded.size();
    while (p != end) {
        const char c = *p;
        // The cast keeps bytes of 0x80 and up from turning negative, so they fail IsDirect just as
        // control bytes do.
        if (!IsDirect(char16_t(static_cast<unsigned char>(c))))
            return false;
        if (c != '&') {
            out += QLatin1Char(c);
            ++p;
            continue;
        }
        const char *close = p + 1;
        while (close != end && *close != '-')
            ++close;
        if (close == end)
            return false;
        // An empty shift "&-" stands for a literal "&".
        if (close == p + 1) {
            out += QLatin1Char('&');
        } else {
            QString units;
            if (!DecodeShifted(p + 1, close, units) || units.isEmpty())
                return false;
            out += units;
        }
        p = close + 1;
    }
    // Surrogates are checked on the whole name after all shifts are joined, so a lone high or low
    // surrogate anywhere rejects it.
    if (!HasOnlyPairedSurrogates(out))
        return false;
    VName = out;
    return true;
}
