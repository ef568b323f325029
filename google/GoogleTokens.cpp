/*
 * Turns the refresh token kept in the settings into a fresh access token for the Gmail or the
 * contacts scope, and sets up an XOAUTH2 mechanism for IMAP. AccessTokenFor reads both the stored
 * text and the unprotected token, then asks TGoogleOAuth2 for a refresh. It deletes the stored
 * token when it is unreadable or refused, but keeps it when no answer came.
 */
#include "google/GoogleTokens.h"

#include "google/GoogleConfig.h"
#include "google/GoogleOAuth2.h"
#include "google/SASLXOAuth2.h"
#include "platform/IniFile.h"
#include "storage/Settings.h"

#include <QMutexLocker>

namespace {

// Removes Gmail/Token when it still holds StoredText. A refused write is not
// reported: the caller only learns that no token was obtained.
void DeleteStoredToken(const QString &StoredText)
{
    // Under the process-wide ini lock, the key is deleted only if it still holds the text read
    // earlier, so a token stored meanwhile by another authorization survives.
    QMutexLocker lock(&TIniFile::ProcessLock());
    TIniFile ini = SettingsIni();
    if (!ini.ValueExists(kSecGmail, kKeyToken) ||
        ini.ReadString(kSecGmail, kKeyToken, QString()) != StoredText)
        return;
    try {
        ini.DeleteKey(kSecGmail, kKeyToken);
    } catch (const EIniWriteError &) {
    }
}

bool AccessTokenFor(const QString &Scope, QString &Token)
{
    QString stored;
    QString refreshToken;
    {
        const TIniFile ini = SettingsIni();
        const bool useHardwareInfo = ReadUseHardwareInfo(ini);
        stored = ini.ReadString(kSecGmail, kKeyToken, QString());
        refreshToken = ReadProtected(ini, kSecGmail, kKeyToken, useHardwareInfo);
    }
    if (refreshToken.isEmpty()) {
        DeleteStoredToken(stored);
        return false;
    }
    const TGoogleConfig config = TGoogleConfig::Load();
    // Without a client id no request is made, and the stored token stays.
    if (!config.HasClient())
        return false;
    const TGoogleOAuth2 client(config.ClientId, config.ClientSecret, Scope);
    switch (client.RefreshAccessToken(refreshToken, Token)) {
    case teToken:
        return true;
    case teRefused:
        DeleteStoredToken(stored);
        return false;
    case teNoAnswer:
        return false;
    }
    return false;
}

} // namespace

bool GetGmailAccessToken(QString &Token)
{
    return AccessTokenFor(TGoogleConfig::Load().GmailScope, Token);
}

bool GetContactAccessToken(QString &Token)
{
    // With the contact list disabled, no token is requested.
    if (!SettingsIni().ReadBool(kSecContactList, kKeyEnabled, kDefaultContactEnabled))
        return false;
    return AccessTokenFor(TGoogleConfig::Load().ContactsScope, Token);
}

void ConfigureXOAuth2(TSASLXOAuth2 &Mechanism, const QString &ClientId, const QString &ClientSecret,
                      const QString &UserName)
{
    const TGoogleConfig config = TGoogleConfig::Load();
    TOAuthSettings &o = Mechanism.OAuth();
    // The mechanism gets the legacy endpoints, the oob redirect and the Gmail scope, not the
    // endpoints TGoogleOAuth2 uses.
    o.AccessTokenEndpoint = config.LegacyTokenEndpoint();
    o.AuthorizationEndpoint = config.LegacyAuthorizationEndpoint();
    o.RedirectionEndpoint = QString::fromLatin1(OobRedirectUri);
    o.ResponseType = TOAuthSettings::rtAuthorizationCode;
    o.Scope = config.GmailScope;
    o.ClientID = ClientId;
    o.ClientSecret = ClientSecret;
    Mechanism.Username = UserName;
}
