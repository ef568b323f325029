#pragma once

#include <QByteArray>
#include <QString>

// A SASL mechanism that the IMAP client runs during AUTHENTICATE.
//
// Ownership: the mechanism belongs to whoever set up the session (a dialog,
// the list-update controller, the upload run); the session only points to it,
// so the owner keeps it alive for as long as the session may log in.
// Threads: called only on the thread that runs the session's login. All data is raw (not Base64): the client encodes what it sends and
// decodes the server's continuation requests before handing them over.
class TSaslMechanism
{
public:
    virtual ~TSaslMechanism() = default;

    // The mechanism's name as it appears after "AUTH=" in the capability list
    // and after AUTHENTICATE, e.g. "XOAUTH2".
    virtual QString ServiceName() const = 0;

    // True when the mechanism wants its initial response on the AUTHENTICATE
    // line itself (SASL-IR); it is then in VInitialResponse.
    virtual bool TryStartAuthenticate(const QString &AHost, const QString &AProtocolName,
                                      QByteArray &VInitialResponse) = 0;

    // Answer to the server's first continuation request (its decoded text).
    virtual QByteArray StartAuthenticate(const QByteArray &AChallenge, const QString &AHost,
                                         const QString &AProtocolName) = 0;

    // Answer to every later continuation request (its decoded text). An empty
    // answer is sent as an empty line.
    virtual QByteArray ContinueAuthenticate(const QByteArray &ALastResponse, const QString &AHost,
                                            const QString &AProtocolName) = 0;
};
