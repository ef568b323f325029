/*
 * Lists one stored account's mailboxes over a session that exists only for this call. It loads the
 * account, adds the Google login setup for the destination, connects, lists, and logs out; a
 * failure is reported as text in the result.
 */
#include "engine/AccountLabels.h"

#include "engine/ImapSession.h"
#include "google/DestinationSetup.h"
#include "google/SASLXOAuth2.h"
#include "platform/ImapClient.h"
#include "storage/Settings.h"

#include <memory>

TAccountLabels ListAccountLabels(bool Source)
{
    TAccountLabels Result;
    TImapClient Session;
    Session.SetMaxLineLength(SessionMaxLineLength);
    std::unique_ptr<TSASLXOAuth2> Mechanism;
    LoadImapAccount(Session, QString::fromLatin1(Source ? kSecSrcImap4 : kSecDstImap4));
    if (!Source)
        SetupDestinationLogin(Session, Mechanism);
    const QString Host = QLatin1Char('"') + Session.Host() + QLatin1Char('"');
    // A failed connect returns at once, before any disconnect; the host is quoted so that the
    // message names it.
    if (!Session.Connect() || !Session.Connected()) {
        Result.Error = Host + QStringLiteral("へ接続できませんでした. ") + Session.LastError();
        return Result;
    }
    Result.Done = Session.ListMailBoxes(Result.Labels);
    if (!Result.Done)
        Result.Error = QStringLiteral("ラベルの取得に失敗しました ") + Session.LastError();
    // Disconnect(true) logs out, unlike the upload run. Mechanism is declared after Session and so
    // is destroyed first; the session's mechanism list is emptied before that happens.
    Session.Disconnect(true);
    Session.SetSaslMechanisms({});
    return Result;
}
