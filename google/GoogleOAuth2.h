#pragma once

#include <QList>
#include <QPair>
#include <QString>

// The redirect of the paste-the-code flow. Google no longer accepts it, but a
// client may still be built with it (and the dialog's paste path works the
// same with any redirect).
inline constexpr const char *OobRedirectUri = "urn:ietf:wg:oauth:2.0:oob";

// How a token exchange ended.
enum TTokenExchangeResult
{
    teToken,   // a non-empty token was obtained
    teRefused, // the provider answered without a usable token: an error status
               // of 4xx (revoked or unknown token, wrong client), a redirect, or
               // a success reply that lacks the member or cannot be read
    teNoAnswer // no reply at all (no connection, TLS failure, time-out) or a
               // server failure (5xx): says nothing about the token itself
};

// The program's client of Google's OAuth 2.0 service for an installed
// application: authorization URL, code exchange and token refresh.
//
// Each instance holds its client, scope and redirect plus the random values of
// one authorization (PKCE verifier and "state"); it keeps no connection, token
// or reply between calls. Every exchange is one blocking HTTPS POST made on the
// calling thread (google/HttpsRequest.h), so separate instances may work on
// separate threads; one instance is used by one thread at a time.
//
// The endpoint hosts come from TGoogleConfig::Load() at construction.
class TGoogleOAuth2
{
public:
    // ARedirectUri: OobRedirectUri or the loopback listener's
    // "http://127.0.0.1:<port>". AState: the value the listener checks; a new
    // random one when empty.
    TGoogleOAuth2(const QString &AClientId, const QString &AClientSecret, const QString &AScope,
                  const QString &ARedirectUri = QString::fromLatin1(OobRedirectUri),
                  const QString &AState = QString());
    ~TGoogleOAuth2();

    // The authorization URL (no network access):
    //   <auth endpoint>?client_id=<id>&scope=<scope>&redirect_uri=<redirect>
    //   &response_type=code&code_challenge=<S256 challenge>
    //   &code_challenge_method=S256&state=<state>
    // Client id, scope and redirect are inserted as they are, unencoded (a
    // blank between two scopes stays a blank; the browser encodes it).
    QString GetCodeUrl() const;

    // Exchanges an authorization code (sent exactly as given) for a refresh
    // token. True exactly when a non-empty one was obtained; it is then in
    // varRefToken. A success reply without one empties varRefToken; any other
    // failure leaves it unchanged.
    bool GetRefToken(const QString &ACode, QString &varRefToken) const;

    // Exchanges a refresh token for an access token; same contract as above.
    bool RefToken2Token(const QString &RefToken, QString &varToken) const;
    // The same, telling a refusal from a missing answer.
    TTokenExchangeResult RefreshAccessToken(const QString &RefToken, QString &varToken) const;

    const QString &RedirectUri() const { return FRedirectUri; }
    const QString &State() const { return FState; }

    TGoogleOAuth2(const TGoogleOAuth2 &) = delete;
    TGoogleOAuth2 &operator=(const TGoogleOAuth2 &) = delete;

private:
    TTokenExchangeResult Exchange(const QList<QPair<QString, QString>> &Fields, const QString &Member,
                                  QString &varValue) const;

    const QString FClientId;
    const QString FClientSecret;
    const QString FScope;
    const QString FRedirectUri;
    const QString FState;
    const QString FCodeVerifier;
    QString FAuthorizationEndpoint;
    QString FTokenEndpoint;
};
