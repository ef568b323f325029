#pragma once

#include <QString>
#include <QStringList>

// Reads the token endpoint's flat JSON replies without a JSON parser: cuts a
// text into its top-level comma-separated elements (quoted strings, braces and
// brackets count as units) and looks values up by key. One level only: a
// member whose value is an object or an array comes back as its raw text.
//
// Deliberately simple, and relied on to be exactly so: braces and brackets
// count inside strings too, a backslash escapes nothing, only one enclosing
// pair is removed, and the last element keeps its surrounding blanks (lookups
// trim them). The elements of an array get the keys made from DefaultKeyName,
// "<default1>", "<default2>", ... The splitter never changes after construction.
class TTansyCsvSplitter
{
public:
    // Throws std::invalid_argument when DataSource is empty.
    explicit TTansyCsvSplitter(const QString &DataSource,
                               const QString &DefaultKeyName = QStringLiteral("<default%d>"));

    int Count() const { return int(FDataList.size()); }
    // The element as stored. An index outside 0 .. Count() - 1 throws
    // std::out_of_range, as do the other index functions.
    QString DataFromIndex(int Index) const;
    // The characters before the element's first colon (none without a colon).
    QString KeyFromIndex(int Index, bool TrimQuote) const;
    // For an element that begins with "[", its text without the first and last
    // character; otherwise everything after its first colon (the whole element
    // without a colon).
    QString ValueFromIndex(int Index, bool TrimQuote) const;
    // Whether the raw value begins with "{" or "[" (a blank in front: no).
    bool ExistsSubData(int Index) const;
    // The quote-trimmed value of the first element whose quote-trimmed key
    // equals AKey (letter case counts); ADefValue when there is none.
    QString GetData(const QString &AKey, const QString &ADefValue = QString()) const;

    // Trims characters up to code 32, then removes one leading double quote
    // and, after it, one trailing double quote. Decodes no escapes.
    static QString TrimQuote(const QString &S);

private:
    const QString &Element(int Index) const;

    QString FDefaultKeyName;
    QStringList FDataList;
};
