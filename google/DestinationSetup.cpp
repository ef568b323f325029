/*
 * Chooses how a destination IMAP session logs in. With an access token it builds an XOAUTH2
 * mechanism and hands it to the session; without one it falls back to LOGIN.
 */
#include "google/DestinationSetup.h"

#include "google/GoogleConfig.h"
#include "google/GoogleTokens.h"
#include "google/SASLXOAuth2.h"
#include "platform/ImapClient.h"

bool SetupDestinationLogin(TImapClient &Session, std::unique_ptr<TSASLXOAuth2> &Mechanism)
{
    QString token;
    if (!GetGmailAccessToken(token)) {
        Session.SetAuthType(TImapAuthType::Login);
        Session.SetSaslMechanisms({});
        Mechanism.reset();
        return false;
    }
    const TGoogleConfig config = TGoogleConfig::Load();
    auto mechanism = std::make_unique<TSASLXOAuth2>();
    ConfigureXOAuth2(*mechanism, config.ClientId, config.ClientSecret, Session.Username());
    mechanism->SetAccessToken(token);
    Session.SetAuthType(TImapAuthType::Sasl);
    // The session stops pointing at the old mechanism before it is freed.
    Session.SetSaslMechanisms({mechanism.get()});
    // The mechanism is moved only after the session is set up, and this assignment frees the
    // previous one.
    Mechanism = std::move(mechanism);
    return true;
}
