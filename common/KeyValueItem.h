#pragma once

#include <QList>
#include <QString>

// A pair of strings: a label pair (source label -> destination label) or a
// contact (mail address -> display name).
class TKeyValueItem
{
public:
    TKeyValueItem() = default;
    // Stores both strings as given; an empty key is allowed here.
    TKeyValueItem(const QString &AKey, const QString &AValue) : FKey(AKey), FValue(AValue) {}

    const QString &Key() const { return FKey; }
    // Refuses an empty key: throws std::invalid_argument("Key is empty.") and
    // leaves the key as it was.
    void SetKey(const QString &AKey);

    const QString &Value() const { return FValue; }
    void SetValue(const QString &AValue) { FValue = AValue; }

private:
    QString FKey;
    QString FValue;
};

// A list that owns its pairs (value semantics).
using TKeyValueList = QList<TKeyValueItem>;
