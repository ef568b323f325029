#pragma once

#include "platform/SaslMechanism.h"

#include <QString>

// The OAuth values a mechanism carries. Only the access token takes part in a
// login; the rest are kept as ConfigureXOAuth2 sets them.
struct TOAuthSettings
{
    enum TResponseType
    {
        rtAuthorizationCode,
        rtToken
    };

    QString AccessToken;
    QString ClientID;
    QString ClientSecret;
    QString AccessTokenEndpoint;
    QString AuthorizationEndpoint;
    QString RedirectionEndpoint;
    TResponseType ResponseType = rtAuthorizationCode;
    QString Scope;
};

// The SASL mechanism XOAUTH2 (Google's OAuth 2.0 bearer login for IMAP).
//
// The initial client response is, byte for byte,
//   "user=" Username 0x01 "auth=Bearer " AccessToken 0x01 0x01
// and is never sent on the AUTHENTICATE line itself. When the server rejects
// the token it sends a continuation holding a JSON error object; the
// mechanism keeps its "status", "schemes" and "scope" members and answers
// with an empty line, after which the server ends the login with NO.
//
// Owned by whoever set up the session (see platform/SaslMechanism.h); used
// only on the thread that runs that session's login.
class TSASLXOAuth2 : public TSaslMechanism
{
public:
    TSASLXOAuth2();
    ~TSASLXOAuth2() override;

    static QString MechanismName() { return QStringLiteral("XOAUTH2"); }
    QString ServiceName() const override { return MechanismName(); }

    // Always false: the response waits for the server's first continuation.
    bool TryStartAuthenticate(const QString &AHost, const QString &AProtocolName,
                              QByteArray &VInitialResponse) override;
    // Clears the error members and returns the initial client response.
    QByteArray StartAuthenticate(const QByteArray &AChallenge, const QString &AHost,
                                 const QString &AProtocolName) override;
    // Reads the server's JSON error object and returns an empty response.
    QByteArray ContinueAuthenticate(const QByteArray &ALastResponse, const QString &AHost,
                                    const QString &AProtocolName) override;

    QString Username;
    QString AccessToken() const { return FOAuth.AccessToken; }
    void SetAccessToken(const QString &Value) { FOAuth.AccessToken = Value; }

    // Members of the server's error object in the last login; cleared when a
    // login starts. ErrorReplyValid tells whether that object held all three.
    const QString &StatusCode() const { return FStatusCode; }
    const QString &ErrorSchemes() const { return FErrorSchemes; }
    const QString &ErrorScope() const { return FErrorScope; }
    bool ErrorReplyValid() const { return FErrorReplyValid; }

    TOAuthSettings &OAuth() { return FOAuth; }
    const TOAuthSettings &OAuth() const { return FOAuth; }

    TSASLXOAuth2(const TSASLXOAuth2 &) = delete;
    TSASLXOAuth2 &operator=(const TSASLXOAuth2 &) = delete;

private:
    TOAuthSettings FOAuth;
    QString FStatusCode;
    QString FErrorSchemes;
    QString FErrorScope;
    bool FErrorReplyValid = false;
};
