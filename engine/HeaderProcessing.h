#pragma once

#include "common/KeyValueItem.h"
#include "platform/MimeMessage.h"

#include <QString>

// The header work of the transfer engine: encoded-word decoding for captions
// and uploads, the Shift_JIS subject for carrier emoji, contact names for
// address items, and the preparation of a cached message for its APPEND.
// All functions are re-entrant and never throw.

// The mail domain of the mobile carrier whose addresses the source account receives.
inline constexpr char CarrierMailDomain[] = "docomo.ne.jp";

// The text of a raw header value with RFC 2047 encoded words. Every word is
// read as Base64 whatever its encoding letter; adjacent words of one charset
// are joined before decoding unless a word starts with ESC; white space after
// a word is dropped. When a charset is unknown or rejects its bytes, the
// result is Fallback, or Value itself when Fallback is empty.
QString DecodeMimeHeader(const QString &Value, const QString &Fallback);

// True for a code point in one of the carrier's emoji ranges of the private
// use area.
bool IsCarrierEmoji(char16_t CodePoint);

// True when the raw subject holds "=?ISO-2022-JP?B?" and its decoded text has
// at least one carrier emoji.
bool IsEmojiSubject(const QString &RawSubject);
bool IsEmojiSubject(const TMimeMessage &Message);

// The subject as one encoded word "=?shift-jis?B?...?=" in windows-31j
// (private use characters to F040..F9FC, others it lacks to "?"), its Base64
// on one line whatever the length.
QString EncodeSubjectShiftJis(const QString &Subject);

// Gives address items the display names of the contacts (Key: address,
// Value: display name; the pair nearest the end wins) and repairs carrier
// addresses whose quoted local part was split off as the display name.
// Items are handles: changes show in the message they were taken from.
// Items with a display name of their own are left alone. True when at least
// one item was changed.
bool ApplyContactNames(const TKeyValueList *Contacts, TMimeAddressList &Addresses);

// The list's sender/recipient caption: each item as "name <address>" (the name
// quoted where RFC 5322 requires) or the bare address when it has no name or
// the name equals the address in any letter case; items joined by ", ".
QString FormatMailboxList(const TMimeAddressList &Addresses);

// The rewritten copy of a cache file: "uid00001234.eml" -> "uid00001234.addr.eml".
QString AddrFileNameOf(const QString &CacheFile);

// What the append sends for one cached message.
struct TPreparedMessage
{
    bool Ok = false;        // false: the message could not be read or written; do not append
    QString FileToSend;     // the cache file itself, or its ".addr.eml" copy
    bool Rewritten = false; // FileToSend is the ".addr.eml" copy
    QString ErrorText;      // why Ok is false
};

// Prepares a cached message for the APPEND; called by the append worker on its
// own thread, with the record's FileName, EmojiSubject and ContactList. The
// contact list is only read. Without emoji and without contacts, and when
// nothing changes, the cache file is sent as it is and no copy is written.
// Otherwise the message is loaded whole, the subject becomes the Shift_JIS
// word (emoji) or the decoded subject, contact names are applied to To, Cc,
// From and Bcc, and the result is written to the ".addr.eml" file (replacing
// any old one) with the body byte for byte as it was. A load or write failure
// gives Ok false, to be treated as a failed append.
TPreparedMessage PrepareMessageForAppend(const QString &CacheFile, bool EmojiSubject,
                                         const TKeyValueList *Contacts);
