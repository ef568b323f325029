#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

// Where the program's TLS connections (IMAP and HTTPS) get their trust from:
// the system's trusted roots, plus extra CA certificates that a user adds to
// trust a private server (and that the tests use to trust their own CA):
//   - the PEM file named by the environment variable TIDEWELL_CA_FILE, and
//   - the file "tidewell-ca.pem" in the program folder, when it exists.
// Verification itself is never switched off.
inline constexpr const char *ExtraCaFileEnv = "TIDEWELL_CA_FILE";
inline constexpr const char *ExtraCaFileName = "tidewell-ca.pem";

QList<QSslCertificate> ExtraTrustedCertificates();

// A client configuration: highest protocol both sides support (TLS 1.2 or
// later), peer verification on, system roots plus the extra certificates.
QSslConfiguration TidewellSslConfiguration();
