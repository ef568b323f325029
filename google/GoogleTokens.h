#pragma once

#include <QString>

class TSASLXOAuth2;

// Access tokens from the stored Google authorization, and the OAuth values of
// an XOAUTH2 mechanism.
//
// The stored authorization is the refresh token in Gmail/Token of the
// settings file, protected under Security/UseHardwareInfo. Each call reads
// it, exchanges it for a new access token at the token endpoint (a blocking
// HTTPS request on the calling thread) and keeps nothing. The client id,
// secret and scopes come from TGoogleConfig::Load().
//
// What becomes of the stored token:
//   - empty or unreadable after unprotecting: deleted, no request;
//   - refused by the provider (4xx, or a reply without an access token):
//     deleted, so that the settings dialog offers the password and a new
//     authorization;
//   - no answer (no connection, TLS failure, time-out) or a server failure
//     (5xx): kept, the next use tries again;
//   - no client id configured: kept, no request.
// A token is deleted only while the file still holds the text that was sent,
// so an authorization stored meanwhile by another thread survives.
// Neither function shows or logs anything; tokens never leave the call.

// An access token for the destination's Gmail login.
bool GetGmailAccessToken(QString &Token);

// The same for the contact download; false at once, without reading or
// changing anything else, while ContactList/Enabled is false.
bool GetContactAccessToken(QString &Token);

// Fills the mechanism's OAuth values (endpoints of the accounts host, the
// out-of-band redirect, response type "code", the Gmail scope, the client)
// and its user name. No request is made.
void ConfigureXOAuth2(TSASLXOAuth2 &Mechanism, const QString &ClientId, const QString &ClientSecret,
                      const QString &UserName);
