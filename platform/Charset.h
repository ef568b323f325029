#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Character-set conversions by IANA name. ICU does the work through
// QStringDecoder/QStringEncoder, except for "ISO-2022-JP", which is decoded
// the Windows way (see Iso2022JpMs.h) so that carrier emoji survive.
// All functions are re-entrant and never throw.

// Bytes in the character set named IanaName (any letter case; an RFC 2231
// language suffix "*ja" is ignored). *Ok (when given) becomes false when the
// name is unknown (the result is then empty) or when the converter reports an
// error, including a multi-byte character cut off at the end (the result then
// holds U+FFFD where the bytes were rejected).
QString DecodeCharset(const QByteArray &Bytes, const QString &IanaName, bool *Ok = nullptr);

// True when IanaName is decoded by DecodeIso2022JpMs instead of ICU.
bool IsIso2022JpName(const QString &IanaName);

// Header bytes that carry no charset label (raw 8-bit header values): plain
// ASCII as it is, 7-bit text with escapes as ISO-2022-JP, else UTF-8 when the
// bytes are valid UTF-8, else windows-31j when valid, else UTF-8 with U+FFFD
// for the bad bytes.
QString DecodeUnlabelled(const QByteArray &Bytes);

// The text in windows-31j (code page 932; the private use area U+E000..U+E757
// becomes the user-defined codes F040..F9FC). Every code point the code page
// cannot represent becomes one "?".
QByteArray EncodeWindows31j(const QString &Text);

// The text in ISO-2022-JP, ending in ASCII. *Ok becomes false (and the result
// is not to be used) when a character has no ISO-2022-JP form.
QByteArray EncodeIso2022Jp(const QString &Text, bool *Ok = nullptr);

// The text as RFC 2047 B-encoded words, none longer than 75 characters, each
// decodable on its own (no character is split between words): ISO-2022-JP
// when every character has an ISO-2022-JP form, else UTF-8 so that nothing is
// lost. Words are to be joined with folding white space. Empty text gives an
// empty list.
QList<QByteArray> EncodeHeaderWords(const QString &Text);

// True when every byte is 7-bit.
bool IsAscii(const QByteArray &Bytes);
bool IsAscii(const QString &Text);
