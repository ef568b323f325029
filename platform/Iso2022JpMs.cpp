/*
 * Decodes ISO-2022-JP-MS bytes into a QString with a state machine that tracks the designated
 * character set across escape sequences and SO/SI. ASCII, JIS-Roman and halfwidth katakana are
 * mapped directly. JIS X 0208 pairs are turned into Shift_JIS codes for a windows-31j converter,
 * and JIS X 0212 pairs into three-byte EUC-JP codes for an EUC-JP converter. The user rows from
 * 0x75 up are mapped by arithmetic into the private use area. TCharDecoder wraps each converter,
 * decoding one character per call and reporting a rejection instead of producing replacement text.
 */
#include "platform/Iso2022JpMs.h"

#include <QStringDecoder>

#include <optional>

namespace {

// The set that printable bytes 0x21..0x7E are read in, chosen by the last escape sequence or by
// SO.
enum class TJisSet
{
    Ascii,
    Roman,
    Katakana,
    Jis0208,
    Jis0212
};

// Appended for every error, and also treated as a rejection when a converter produces it, so that
// an undefined code is reported rather than passed through.
constexpr char16_t Replacement = 0xFFFD;
constexpr char Esc = 0x1B;

// Decodes single characters with one stateless ICU converter; a converter
// that has seen an error is replaced so that the error does not mark the next
// character.
class TCharDecoder
{
public:
    // Only the pointer is kept, and it is used again each time the converter is recreated, so Name
    // must outlive the decoder.
    explicit TCharDecoder(const char *Name) : FName(Name) {}

    // The decoded character, or nothing when the converter rejects the code.
    std::optional<QString> Decode(const QByteArray &Code)
    {
        // Created on first use, and created again after a reset that followed an error.
        if (!FDecoder)
            FDecoder.emplace(FName, QStringConverter::Flag::Stateless);
        // An unknown codec name makes every code through this decoder a rejection.
        if (!FDecoder->isValid())
            return std::nullopt;
        const QString Text = FDecoder->decode(Code);
        if (FDecoder->hasError()) {
            // The error mark survives resetState(); start afresh next time.
            FDecoder.reset();
            return std::nullopt;
        }
        // An empty result means the bytes did not make a whole character. A U+FFFD means the
        // converter substituted the character instead of flagging an error.
        if (Text.isEmpty() || Text.contains(QChar(Replacement)))
            return std::nullopt;
        return Text;
    }

private:
    const char *FName;
    std::optional<QStringDecoder> FDecoder;
};

bool IsJisByte(unsigned char B)
{
    // The 94 graphic positions that a JIS row or cell byte can take.
    return B >= 0x21 && B <= 0x7E;
}

// A JIS X 0208 pair as the Shift_JIS code of the same cell.
QByteArray ShiftJisOf(unsigned char J1, unsigned char J2)
{
    // Rows up to 0x5E give lead bytes from 0x81, later rows give lead bytes from 0xE0. For
    // example, J1 0x21 gives 0x11 + 0x70 = 0x81, and J1 0x5F gives 0x30 + 0xB0 = 0xE0.
    const unsigned char S1 = static_cast<unsigned char>(((J1 + 1) >> 1) + (J1 <= 0x5E ? 0x70 : 0xB0));
    unsigned char S2;
    // Odd rows use the lower trail range, stepping over 0x7F at J2 0x60, and even rows use the
    // upper one. For example, J1 0x30 with J2 0x21 gives 0x88 0x9F.
    if (J1 & 1)
        S2 = static_cast<unsigned char>(J2 + (J2 < 0x60 ? 0x1F : 0x20));
    else
        S2 = static_cast<unsigned char>(J2 + 0x7E);
    QByteArray Code;
    Code.append(char(S1));
    Code.append(char(S2));
    return Code;
}

char16_t PrivateUseOf(char16_t Base, unsigned char J1, unsigned char J2)
{
    // Cells are numbered row by row from Base, with 94 cells per row: 0x75 0x21 gives Base, and
    // 0x76 0x21 gives Base + 94. Ten rows fill 940 code points, so 0xE000 + 940 = 0xE3AC is where
    // the JIS X 0212 area starts.
    return char16_t(Base + (J1 - 0x75) * 94 + (J2 - 0x21));
}

} // namespace

QString DecodeIso2022JpMs(const QByteArray &Bytes, bool *Ok)
{
    // Each converter is created once per call, and only if it is needed.
    TCharDecoder Windows31j("windows-31j");
    TCharDecoder EucJp("EUC-JP");
    QString Out;
    Out.reserve(Bytes.size());
    bool Good = true;
    // Each error appends U+FFFD and clears Good, which becomes *Ok at the end. Decoding always
    // goes on with the next byte.
    auto Fail = [&]() {
        Out.append(QChar(Replacement));
        Good = false;
    };

    TJisSet Set = TJisSet::Ascii;
    // The set in force before SO, restored by SI. A repeated SO while already in katakana keeps
    // the earlier value.
    TJisSet BeforeShiftOut = TJisSet::Ascii;
    const qsizetype Len = Bytes.size();
    qsizetype I = 0;
    auto At = [&](qsizetype K) -> unsigned char {
        // Reading past the end gives 0, which IsJisByte rejects.
        return K < Len ? static_cast<unsigned char>(Bytes[K]) : 0;
    };
    auto Follows = [&](const char *Seq) {
        qsizetype K = I + 1;
        for (; *Seq; ++Seq, ++K) {
            if (K >= Len || Bytes[K] != *Seq)
                return false;
        }
        return true;
    };

    while (I < Len) {
        const unsigned char B = At(I);
        if (B == Esc) {
            // Longest sequences first.
            struct TEscape
            {
                const char *Tail;
                TJisSet Set;
            };
            static const TEscape Escapes[] = {
                {"$(@", TJisSet::Jis0208}, {"$(B", TJisSet::Jis0208}, {"$(D", TJisSet::Jis0212},
                {"$@", TJisSet::Jis0208},  {"$B", TJisSet::Jis0208},  {"(B", TJisSet::Ascii},
                {"(J", TJisSet::Roman},    {"(I", TJisSet::Katakana},
            };
            bool Known = false;
            for (const TEscape &E : Escapes) {
                if (Follows(E.Tail)) {
                    Set = E.Set;
                    I += 1 + qsizetype(qstrlen(E.Tail));
                    Known = true;
                    break;
                }
            }
            // ESC & @ is consumed on its own, and the current set stays in force until the next
            // escape.
            if (!Known && Follows("&@")) {
                // Announces the 1990 revision of JIS X 0208; the designation follows.
                I += 3;
                Known = true;
            }
            // An unknown escape costs only the ESC byte, and the bytes after it are then read in
            // the current set.
            if (!Known) {
                Fail();
                ++I;
            }
            continue;
        }
        if (B == 0x0E) { // SO
            if (Set != TJisSet::Katakana)
                BeforeShiftOut = Set;
            Set = TJisSet::Katakana;
            ++I;
            continue;
        }
        if (B == 0x0F) { // SI
            if (Set == TJisSet::Katakana)
                Set = BeforeShiftOut;
            ++I;
            continue;
        }
        // Bytes with the high bit set have no place in this 7-bit encoding, and each one is an
        // error by itself.
        if (B >= 0x80) {
            Fail();
            ++I;
            continue;
        }
        if (B < 0x21 || B == 0x7F) {
            // Controls and blanks pass through in every set.
            Out.append(QChar(char16_t(B)));
            ++I;
            continue;
        }
        switch (Set) {
        case TJisSet::Ascii:
            Out.append(QChar(char16_t(B)));
            ++I;
            break;
        case TJisSet::Roman:
            // JIS-Roman differs from ASCII only at these two positions.
            if (B == 0x5C)
                Out.append(QChar(char16_t(0x00A5)));
            else if (B == 0x7E)
                Out.append(QChar(char16_t(0x203E)));
            else
                Out.append(QChar(char16_t(B)));
            ++I;
            break;
        case TJisSet::Katakana:
            // Halfwidth katakana take 0x21..0x5F in order from U+FF61, so 0x21 gives U+FF61 and
            // 0x5F gives U+FF9F.
            if (B <= 0x5F)
                Out.append(QChar(char16_t(0xFF61 + (B - 0x21))));
            else
                Fail();
            ++I;
            break;
        case TJisSet::Jis0208:
        case TJisSet::Jis0212: {
            const unsigned char J2 = At(I + 1);
            // This catches a pair cut off at the end, or one broken by a control byte or blank.
            // Only the first byte is consumed, so the second byte is read again as a byte of its
            // own.
            if (I + 1 >= Len || !IsJisByte(J2)) {
                // A lone first byte: the pair is broken.
                Fail();
                ++I;
                break;
            }
            I += 2;
            if (Set == TJisSet::Jis0212) {
                if (B >= 0x75) {
                    Out.append(QChar(PrivateUseOf(0xE3AC, B, J2)));
                    break;
                }
                // JIS X 0212 in EUC-JP is 0x8F followed by both bytes with the high bit set, so
                // 0x30 0x21 becomes 0x8F 0xB0 0xA1.
                QByteArray Euc;
                Euc.append(char(0x8F));
                Euc.append(char(B | 0x80));
                Euc.append(char(J2 | 0x80));
                if (const auto Text = EucJp.Decode(Euc))
                    Out.append(*Text);
                else
                    Fail();
                break;
            }
            if (B >= 0x75) {
                if (B >= 0x79 && B <= 0x7C) {
                    // Windows-31j puts the NEC-selected IBM extensions here.
                    const auto Text = Windows31j.Decode(ShiftJisOf(B, J2));
                    // A result in the private use area means windows-31j has no IBM character for
                    // this cell, so the cell takes the same arithmetic mapping as the other user
                    // rows.
                    if (Text && !(Text->at(0).unicode() >= 0xE000 && Text->at(0).unicode() <= 0xF8FF)) {
                        Out.append(*Text);
                        break;
                    }
                }
                Out.append(QChar(PrivateUseOf(0xE000, B, J2)));
                break;
            }
            // Rows below 0x75, the NEC specials of row 0x2D included, go through windows-31j, and
            // a cell it leaves undefined is an error.
            if (const auto Text = Windows31j.Decode(ShiftJisOf(B, J2)))
                Out.append(*Text);
            else
                Fail();
            break;
        }
        }
    }
    // Ok is optional; with a null pointer the result is simply not reported.
    if (Ok)
        *Ok = Good;
    return Out;
}
