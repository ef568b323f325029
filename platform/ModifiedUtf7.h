#pragma once

#include <QByteArray>
#include <QString>

// IMAP mailbox names travel in modified UTF-7 (RFC 3501 section 5.1.3):
// printable US-ASCII stands for itself, "&" is written "&-", and every other
// run of characters is UTF-16 in a modified Base64 ("," for "/", no padding)
// between "&" and "-".

QByteArray EncodeModifiedUtf7(const QString &Name);

// Decodes a name sent by a server. False (VName untouched) for anything that
// is not valid modified UTF-7: 8-bit or control bytes, an unterminated or
// empty shift, characters outside the modified Base64 alphabet, a shift whose
// bits do not make whole UTF-16 units or leave non-zero bits, and unpaired
// surrogates.
bool DecodeModifiedUtf7(const QByteArray &Encoded, QString &VName);
