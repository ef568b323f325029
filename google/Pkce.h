#pragma once

#include <QString>

// Proof Key for Code Exchange (RFC 7636) and the random values of an
// authorization.

// A random text of Bytes bytes from the system's secure generator, in
// unpadded Base64url (43 characters for 32 bytes). Used for the code verifier
// and for the "state" value that the loopback listener checks.
QString NewRandomToken(int Bytes = 32);

// The S256 challenge of a verifier: unpadded Base64url of the SHA-256 of the
// verifier's ASCII text.
QString PkceChallenge(const QString &Verifier);

inline constexpr const char *PkceMethod = "S256";
