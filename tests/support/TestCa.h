#pragma once

#include <QString>

// A certificate authority made for one test process, with certificates for
// the servers that the tests start (Dovecot, the local HTTPS server, scripted
// servers). Made with the openssl command on first use, in a temporary folder
// that lives as long as the process.
class TTestCa
{
public:
    // Creates the CA and certificates on the first call; fails the process
    // with a message when openssl is missing or refuses.
    static const TTestCa &Instance();

    QString Folder() const { return FFolder; }
    QString CaCertFile() const { return FFolder + QStringLiteral("/ca.pem"); }
    // For "localhost" and 127.0.0.1.
    QString ServerCertFile() const { return FFolder + QStringLiteral("/server.pem"); }
    QString ServerKeyFile() const { return FFolder + QStringLiteral("/server.key"); }
    // Signed by the same CA for another name ("wrong.example" only).
    QString OtherNameCertFile() const { return FFolder + QStringLiteral("/other.pem"); }
    QString OtherNameKeyFile() const { return FFolder + QStringLiteral("/other.key"); }

    // Points the program's extra-trust variable at this CA (for the process).
    void TrustForThisProcess() const;

private:
    TTestCa();
    QString FFolder;
};
