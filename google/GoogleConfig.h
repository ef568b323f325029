#pragma once

#include <QString>

// The installation's Google client configuration: the OAuth client issued to
// this installation, the two scopes and the hosts of the provider's endpoints.
//
// These values are not user settings and are not kept in the settings file.
// They come from the file "tidewell-google.ini" in the program folder
// (ExeFolder(), which TIDEWELL_HOME moves), and each can be overridden by an
// environment variable (tests point the hosts at a local server this way):
//
//   ; tidewell-google.ini: an INI file read like the settings file
//   ; (platform/IniFile.h: names without regard to letter case, blanks and
//   ; one pair of double quotes around a value dropped, ';' comment lines).
//   [Google]
//   ; OAuth client of type "Desktop app"       (TIDEWELL_GOOGLE_CLIENT_ID)
//   ClientId=
//   ; its client secret, may stay empty         (TIDEWELL_GOOGLE_CLIENT_SECRET)
//   ClientSecret=
//   ; Gmail full access                         (TIDEWELL_GOOGLE_GMAIL_SCOPE)
//   GmailScope=https://mail.google.com/
//   ; contacts, read only                       (TIDEWELL_GOOGLE_CONTACTS_SCOPE)
//   ContactsScope=https://www.googleapis.com/auth/contacts.readonly
//   ; authorization endpoint host               (TIDEWELL_GOOGLE_AUTH_HOST)
//   AuthHost=https://accounts.google.com
//   ; token endpoint host                       (TIDEWELL_GOOGLE_TOKEN_HOST)
//   TokenHost=https://www.googleapis.com
//   ; People API host                           (TIDEWELL_GOOGLE_PEOPLE_HOST)
//   PeopleHost=https://people.googleapis.com
//
// A host value is a scheme and an authority without a path ("https://host" or
// "https://host:port"); the paths of the endpoints are fixed by the program.
// A variable that is set (even to an empty text) wins over the file; a key
// missing from both takes the default shown above. The client id and secret
// have no default. Without a client id no token request is made and every
// token function answers false; an empty secret is allowed and then simply
// not sent (a client that relies on PKCE alone).
//
// Reading never fails; a missing or unreadable file gives the defaults. The
// file is read anew on every Load(), like the settings file.
class TGoogleConfig
{
public:
    QString ClientId;
    QString ClientSecret;
    QString GmailScope;
    QString ContactsScope;
    QString AuthHost;
    QString TokenHost;
    QString PeopleHost;

    // The file beside the program, then the environment.
    static TGoogleConfig Load();
    // The full path of the configuration file.
    static QString FilePath();

    // True when a client id is configured (the secret may be empty).
    bool HasClient() const { return !ClientId.isEmpty(); }

    // Endpoint URLs: the configured host with the fixed path.
    QString AuthorizationEndpoint() const;       // AuthHost + "/o/oauth2/v2/auth"
    QString TokenEndpoint() const;               // TokenHost + "/oauth2/v4/token"
    QString LegacyAuthorizationEndpoint() const; // AuthHost + "/o/oauth2/auth"
    QString LegacyTokenEndpoint() const;         // AuthHost + "/o/oauth2/token"
    QString PeopleConnectionsEndpoint() const;   // PeopleHost + "/v1/people/me/connections"

    // The scope text that an authorization asks for: both scopes, one blank between.
    QString AuthorizationScope() const { return GmailScope + QLatin1Char(' ') + ContactsScope; }
};

inline constexpr const char *GoogleConfigFileName = "tidewell-google.ini";
