#include "engine/ImapSession.h"

#include "platform/ImapClient.h"
#include "storage/Settings.h"

void LoadImapAccount(TImapClient &Session, const QString &Section)
{
    const TImapAccountSettings account = ReadImapAccount(Section);
    Session.SetHost(account.Host);
    // A port that does not fit must not wrap around to some other port.
    Session.SetPort(account.Port >= 1 && account.Port <= 65535 ? quint16(account.Port) : quint16(0));
    Session.SetUsername(account.User);
    Session.SetPassword(account.Pass);
    Session.SetAuthType(TImapAuthType::Login);
    Session.SetSaslMechanisms({});
}
