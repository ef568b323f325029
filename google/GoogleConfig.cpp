/*
 * Builds the Google client configuration from the ini file beside the program, where an
 * environment variable can replace any single key. Each endpoint URL is made by joining a
 * configured host with a fixed path.
 */
#include "google/GoogleConfig.h"

#include "common/CommonLib.h"
#include "platform/IniFile.h"

namespace {

const char *const Section = "Google";

QString Pick(const TIniFile &File, const char *Key, const char *Env, const char *Default)
{
    // A variable that is set wins even when it is empty; its value is trimmed, while a file value
    // comes as the ini reader returns it.
    if (qEnvironmentVariableIsSet(Env))
        return qEnvironmentVariable(Env).trimmed();
    return File.ReadString(QLatin1String(Section), QLatin1String(Key), QLatin1String(Default));
}

QString Join(const QString &Host, const char *Path)
{
    QString h = Host;
    // Trailing slashes are stripped, so a host ending in // joined with /v1/people/me/connections
    // gives a single slash between them.
    while (h.endsWith(QLatin1Char('/')))
        h.chop(1);
    return h + QLatin1String(Path);
}

} // namespace

QString TGoogleConfig::FilePath()
{
    return ExeFolder(true) + QLatin1String(GoogleConfigFileName);
}

TGoogleConfig TGoogleConfig::Load()
{
    // The file is opened anew on each call, so the next Load sees a changed file without a
    // restart.
    const TIniFile file(FilePath());
    TGoogleConfig c;
    c.ClientId = Pick(file, "ClientId", "TIDEWELL_GOOGLE_CLIENT_ID", "");
    c.ClientSecret = Pick(file, "ClientSecret", "TIDEWELL_GOOGLE_CLIENT_SECRET", "");
    c.GmailScope = Pick(file, "GmailScope", "TIDEWELL_GOOGLE_GMAIL_SCOPE", "https://mail.google.com/");
    c.ContactsScope = Pick(file, "ContactsScope", "TIDEWELL_GOOGLE_CONTACTS_SCOPE",
                           "https://www.googleapis.com/auth/contacts.readonly");
    c.AuthHost = Pick(file, "AuthHost", "TIDEWELL_GOOGLE_AUTH_HOST", "https://accounts.google.com");
    c.TokenHost = Pick(file, "TokenHost", "TIDEWELL_GOOGLE_TOKEN_HOST", "https://www.googleapis.com");
    c.PeopleHost = Pick(file, "PeopleHost", "TIDEWELL_GOOGLE_PEOPLE_HOST", "https://people.googleapis.com");
    return c;
}

QString TGoogleConfig::AuthorizationEndpoint() const
{
    return Join(AuthHost, "/o/oauth2/v2/auth");
}

QString TGoogleConfig::TokenEndpoint() const
{
    return Join(TokenHost, "/oauth2/v4/token");
}

QString TGoogleConfig::LegacyAuthorizationEndpoint() const
{
    return Join(AuthHost, "/o/oauth2/auth");
}

QString TGoogleConfig::LegacyTokenEndpoint() const
{
    return Join(AuthHost, "/o/oauth2/token");
}

QString TGoogleConfig::PeopleConnectionsEndpoint() const
{
    return Join(PeopleHost, "/v1/people/me/connections");
}
