/*
 * Splits a text into top-level elements by counting quotes, braces and brackets, then answers
 * lookups by scanning those elements. The constructor strips outer blanks and one enclosing pair
 * through OuterText, cuts at each comma outside quotes and nesting, and, when the text began with
 * "[", puts a generated key before each element. The index functions all go through Element, which
 * checks bounds, and GetData scans the keys in order.
 */
#include "google/TansyCsvSplitter.h"

#include "common/CommonLib.h"

#include <stdexcept>
#include <string>

namespace {

bool IsOuterBlank(QChar C)
{
    return C == QLatin1Char(' ') || C == QLatin1Char('\r') || C == QLatin1Char('\n') ||
           C == QLatin1Char('\t');
}

// Removes the enclosing "{...}" or "[...]": the opening character when it is
// the first, then the closing one only when it is the last.
QString OuterText(const QString &DataSource)
{
    qsizetype First = 0;
    qsizetype Last = DataSource.size() - 1;
    while (First <= Last && IsOuterBlank(DataSource.at(First)))
        ++First;
    while (Last >= First && IsOuterBlank(DataSource.at(Last)))
        --Last;
    QString Text = DataSource.mid(First, Last - First + 1);
    for (const auto &[Open, Close] : {std::pair{'{', '}'}, std::pair{'[', ']'}}) {
        // Only the first character decides; a "{" without a closing "}" is still removed.
        if (!Text.isEmpty() && Text.front() == QLatin1Char(Open)) {
            Text.remove(0, 1);
            if (!Text.isEmpty() && Text.back() == QLatin1Char(Close))
                Text.chop(1);
            break;
        }
    }
    return Text;
}

} // namespace

TTansyCsvSplitter::TTansyCsvSplitter(const QString &DataSource, const QString &DefaultKeyName)
    : FDefaultKeyName(DefaultKeyName)
{
    if (DataSource.isEmpty())
        throw std::invalid_argument("TTansyCsvSplitter: the text to split is empty.");

    // Only a text that itself begins with "[" is an array; a blank before it is not.
    const bool ArrayMode = DataSource.front() == QLatin1Char('[');

    const QString Text = OuterText(DataSource);
    int Quote = 0;
    int Braces = 0;
    int Brackets = 0;
    qsizetype Start = 0;
    const qsizetype Len = Text.size();
    for (qsizetype I = 0; I < Len; ++I) {
        const QChar C = Text.at(I);
        // Every double quote toggles Quote, escaped or not, and braces and brackets count even
        // inside strings.
        if (C == QLatin1Char('"'))
            Quote = 1 - Quote;
        else if (C == QLatin1Char('{'))
            ++Braces;
        else if (C == QLatin1Char('}'))
            --Braces;
        else if (C == QLatin1Char('['))
            ++Brackets;
        else if (C == QLatin1Char(']'))
            --Brackets;
        else if (C == QLatin1Char(',') && Quote == 0 && Braces == 0 && Brackets == 0) {
            // Elements cut at a comma are trimmed; the final one, appended below, is not.
            FDataList.append(TrimBlanks(Text.mid(Start, I - Start)));
            Start = I + 1;
        }
        // With an empty text, no element is added (so "{}" gives Count 0), and a trailing comma
        // leaves an empty last element.
        if (I == Len - 1)
            FDataList.append(Text.mid(Start));
    }

    if (ArrayMode) {
        for (qsizetype I = FDataList.size() - 1; I >= 0; --I) {
            QString Key = FDefaultKeyName;
            const qsizetype Placeholder = Key.indexOf(QLatin1String("%d"));
            // Only the first "%d" is replaced by I + 1, so "[1,2]" gives "<default1>":1 and
            // "<default2>":2.
            if (Placeholder >= 0)
                Key.replace(Placeholder, 2, QString::number(I + 1));
            FDataList[I] = QLatin1Char('"') + Key + QLatin1String("\":") + FDataList.at(I);
        }
    }
}

const QString &TTansyCsvSplitter::Element(int Index) const
{
    if (Index < 0 || Index >= FDataList.size())
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    return FDataList.at(Index);
}

QString TTansyCsvSplitter::TrimQuote(const QString &S)
{
    // For example, ' "abc" ' gives abc, and '"abc' also gives abc.
    QString T = TrimBlanks(S);
    if (!T.isEmpty() && T.front() == QLatin1Char('"')) {
        T.remove(0, 1);
        if (!T.isEmpty() && T.back() == QLatin1Char('"'))
            T.chop(1);
    }
    return T;
}

QString TTansyCsvSplitter::DataFromIndex(int Index) const
{
    return Element(Index);
}

QString TTansyCsvSplitter::KeyFromIndex(int Index, bool TrimQuote) const
{
    const QString &E = Element(Index);
    const qsizetype Colon = E.indexOf(QLatin1Char(':'));
    // The colon search ignores quotes, so a key that holds ':' is cut at it.
    const QString Key = Colon < 0 ? QString() : E.left(Colon);
    return TrimQuote ? TTansyCsvSplitter::TrimQuote(Key) : Key;
}

QString TTansyCsvSplitter::ValueFromIndex(int Index, bool TrimQuote) const
{
    const QString &E = Element(Index);
    QString Value;
    if (E.startsWith(QLatin1Char('['))) {
        // An element with no key that is itself an array loses its first and last character:
        // "[1,2]" gives "1,2".
        Value = E.mid(1, qMax<qsizetype>(0, E.size() - 2));
    } else {
        const qsizetype Colon = E.indexOf(QLatin1Char(':'));
        // Everything after the first colon: "a":"x:y" gives "x:y", and x:y once quotes are
        // trimmed.
        Value = Colon < 0 ? E : E.mid(Colon + 1);
    }
    return TrimQuote ? TTansyCsvSplitter::TrimQuote(Value) : Value;
}

bool TTansyCsvSplitter::ExistsSubData(int Index) const
{
    const QString Value = ValueFromIndex(Index, false);
    return !Value.isEmpty() && (Value.front() == QLatin1Char('{') || Value.front() == QLatin1Char('['));
}

QString TTansyCsvSplitter::GetData(const QString &AKey, const QString &ADefValue) const
{
    // The first match wins, so with duplicate keys the earliest value is returned.
    for (int I = 0; I < Count(); ++I) {
        if (KeyFromIndex(I, true) == AKey)
            return ValueFromIndex(I, true);
    }
    return ADefValue;
}
