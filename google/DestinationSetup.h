#pragma once

#include <memory>

class TImapClient;
class TSASLXOAuth2;

// The login choice of a destination session, shared by the list update, the
// upload run, the settings dialog's connection test and the label dialog.
//
// The caller has put host, port, account name and password onto Session
// (from DstImap4 or from the dialog's fields). With an access token from
// GetGmailAccessToken (a blocking HTTPS request on the calling thread), the
// session is set to SASL with a new XOAUTH2 mechanism as its only mechanism,
// configured with the installation's client and the session's account name;
// the mechanism goes into Mechanism, which the caller owns and must keep
// alive while the session may log in. Without a token, the session is set to
// LOGIN with the password, its mechanism list is emptied and Mechanism freed.
// A session set up again takes the outcome of each new set-up.
//
// Returns true when the session will log in by XOAUTH2. The caller connects.
bool SetupDestinationLogin(TImapClient &Session, std::unique_ptr<TSASLXOAuth2> &Mechanism);
