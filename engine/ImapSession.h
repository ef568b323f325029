#pragma once

#include <QString>

class TImapClient;

// The longest response line each kind of session accepts (a longer line fails
// the operation; a UID SEARCH answer is exempt, see platform/ImapClient.h).
// The list update's two sessions list labels and UIDs and allow more.
inline constexpr int ListUpdateMaxLineLength = 32768;
// Every other session: the upload run, the settings dialog, the label dialog.
inline constexpr int SessionMaxLineLength = 16384;

// Sets up Session from an account section of the settings file ("SrcImap4" or
// "DstImap4"): host, port, and the unprotected user name and password. The
// session logs in with LOGIN; a destination that uses XOAUTH2 is switched to
// SASL afterwards by its owner. Nothing is validated: an empty host, or a port
// outside 1..65535 (set as 0), fails at connect time.
void LoadImapAccount(TImapClient &Session, const QString &Section);
