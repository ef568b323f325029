#pragma once

#include "common/KeyValueItem.h"
#include "engine/ImapSession.h"
#include "platform/ImapClient.h"

#include <QStringList>

#include <functional>
#include <memory>

class TEngineHost;
class TSASLXOAuth2;
class TWorkerThread;
class TImapGetMailBoxThread;
class TImapGetUIDThread;
class TGetGoogleContactWithOAuth2Thread;

// The list update: connects both accounts, lists their labels, pairs them as
// the user stored them, optionally downloads the Google contacts, and lists
// per pair the UIDs that are new or failed before, adding one row per UID to
// the host's message list.
//
// Every step after the connections runs in the termination handler of a
// worker, on the window thread; only connecting and the access-token
// exchange block the window thread, each announced by a status text first.
// OnEndOfListExec is raised exactly once per update, after the last worker it
// started has ended, with EndState
//   1 every pair listed (the rows are complete; there may be none),
//   2 cancelled, 3 failed (a connection, a label listing, the contact
//   download or a UID listing), 4 no stored pair names existing labels.
// After EndState 1 the source session stays connected for the download pass;
// the owner disconnects the sessions it no longer needs.
//
// Threads: window thread only. Destroying the controller while an update runs
// is safe: it waits for the worker in flight without running its handler and
// raises nothing.
class TListExecMain
{
public:
    // Maximum response line of both sessions.
    static constexpr int MaxLineLength = ListUpdateMaxLineLength;

    explicit TListExecMain(TEngineHost &AHost);
    ~TListExecMain();

    TListExecMain(const TListExecMain &) = delete;
    TListExecMain &operator=(const TListExecMain &) = delete;

    // Starts a list update. Returns after the connections have been tried;
    // when the source cannot be connected the end (3) has been raised already.
    // Does nothing while an update is running.
    void StartListUpdate();
    // Stops the running update at its next step boundary (EndState 2). A
    // listing in progress is finished first and its rows are kept.
    void Cancel() { FCancelFlag = true; }
    bool CancelFlag() const { return FCancelFlag; }
    // True from StartListUpdate until the end has been raised.
    bool Active() const { return FActive; }

    std::function<void(TListExecMain *Sender, int EndState)> OnEndOfListExec;

    // The sessions. The download pass fetches through the source session.
    TImapClient &SrcSession() { return *FIdImap4Snd; }
    TImapClient &DstSession() { return *FIdImap4Rcv; }
    // LOGOUT and close, when connected.
    void DisconnectSource();
    void DisconnectDestination();

    // Labels of the latest successful listings, and the pairs of the running
    // (or last) update.
    const QStringList &LabelListSnd() const { return FLabelListSnd; }
    const QStringList &LabelListRcv() const { return FLabelListRcv; }
    const TKeyValueList &LabelPareList() const { return FLabelPareList; }

private:
    enum TMark
    {
        mkRunning = 0,
        mkDone = 1,
        mkFailed = -1
    };

    void MailBoxListDone(TImapGetMailBoxThread *Worker);
    void LabelsListed();
    void ContactListDone(TGetGoogleContactWithOAuth2Thread *Worker);
    void StartUIDListing(int Index);
    void UIDListDone(TImapGetUIDThread *Worker);
    void RaiseEnd(int EndState);

    void StatusInfo(const QString &Text, int ClearTimeSec);
    // Starts a self-freeing worker whose end runs Handler, and keeps track of
    // it until then.
    void StartWorker(TWorkerThread *Worker, std::function<void(TWorkerThread *)> Handler);
    void AbandonWorkers();

    TEngineHost &FHost;
    bool FCancelFlag = false;
    std::unique_ptr<TImapClient> FIdImap4Snd;
    std::unique_ptr<TImapClient> FIdImap4Rcv;
    QStringList FLabelListSnd;
    QStringList FLabelListRcv;
    TKeyValueList FLabelPareList;
    std::unique_ptr<TSASLXOAuth2> SASLXOAuth2;

    int FMarkSnd = mkRunning;
    int FMarkRcv = mkRunning;
    bool FActive = false;
    bool FShowFailedMsg = true;
    QList<TWorkerThread *> FWorkers;
};
