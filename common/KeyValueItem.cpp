/*
 * Implements the key setter, which refuses an empty key by throwing.
 */
#include "common/KeyValueItem.h"

#include <stdexcept>

void TKeyValueItem::SetKey(const QString &AKey)
{
    if (AKey.isEmpty())
        throw std::invalid_argument("Key is empty.");
    FKey = AKey;
}
