#pragma once

#include "platform/ImapResponse.h"
#include "platform/ImapTokenizer.h"

// Parsers of the responses the client understands. Each takes a tokenizer
// placed where its part of the response begins and reads to the end of the
// response; false with the tokenizer's Error() set when the response is
// malformed.

// Reads "* ", "+" or "<tag> " at the start of a response.
bool ParseImapResponseStart(TImapTokenizer &T, TImapResponseKind &VKind, QByteArray &VTag);

// "OK" / "NO" / "BAD" / "PREAUTH" / "BYE", an optional [code] and the text.
bool ParseImapStatus(TImapTokenizer &T, TImapStatusResponse &VStatus);
// True when the next word is one of the status conditions.
bool PeekImapStatus(const TImapTokenizer &T);

// The capability names after "CAPABILITY" (from a response or a response code).
bool ParseImapCapabilities(TImapTokenizer &T, QStringList &VCapabilities);
bool ParseImapCapabilityCode(const QByteArray &Code, QStringList &VCapabilities);

// The data of "* LIST" after "LIST"; the name is decoded from modified UTF-7.
bool ParseImapList(TImapTokenizer &T, TImapListEntry &VEntry);

// The numbers of "* SEARCH" after "SEARCH". Each must lie in 1..MaxValue.
bool ParseImapSearch(TImapTokenizer &T, QList<qint64> &VNumbers, qint64 MaxValue);

// "* <n> FETCH (...)" after the sequence number's blank and "FETCH".
bool ParseImapFetch(TImapTokenizer &T, qint64 SequenceNumber, TImapFetchResponse &VFetch);
