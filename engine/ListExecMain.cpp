/*
 * Runs one list update as a chain of steps on the window thread. It connects the source and starts
 * a label-listing worker, then connects the destination and starts a second one. Each worker's end
 * handler reports back, and LabelsListed continues only once both marks have left mkRunning. It
 * then keeps the stored label pairs that still exist, optionally downloads the contacts, and lists
 * UIDs one pair at a time through StartUIDListing and UIDListDone, appending rows to the host's
 * list. FWorkers tracks the workers in flight for the destructor, and RaiseEnd's FActive guard
 * lets only the first end through.
 */
#include "engine/ListExecMain.h"

#include "engine/EngineHost.h"
#include "engine/ImapData.h"
#include "engine/ImapSession.h"
#include "engine/ImapWorkers.h"
#include "engine/MessageListModel.h"
#include "engine/TransferRecords.h"
#include "google/DestinationSetup.h"
#include "google/GetGoogleContactWithOAuth2Thread.h"
#include "google/GoogleTokens.h"
#include "google/SASLXOAuth2.h"
#include "storage/Progress.h"
#include "storage/Settings.h"

#include <QSet>

#include <exception>
#include <vector>

namespace {

// Puts the host name in double quotes for the status texts, so host mail appears as "mail".
QString Quoted(const QString &Host)
{
    return QLatin1Char('"') + Host + QLatin1Char('"');
}

bool ContainsLabel(const QStringList &List, const QString &Label)
{
    // The match ignores case, so a stored label "Inbox" matches a listed "INBOX".
    return List.contains(Label, Qt::CaseInsensitive);
}

} // namespace

TListExecMain::TListExecMain(TEngineHost &AHost)
    : FHost(AHost), FIdImap4Snd(std::make_unique<TImapClient>()), FIdImap4Rcv(std::make_unique<TImapClient>())
{
    // Both sessions get the same limit before either is ever connected.
    FIdImap4Snd->SetMaxLineLength(MaxLineLength);
    FIdImap4Rcv->SetMaxLineLength(MaxLineLength);
}

TListExecMain::~TListExecMain()
{
    // Workers use the sessions, so they are stopped and freed before either session is
    // disconnected, and none of their handlers can run on a half-destroyed controller.
    AbandonWorkers();
    if (FIdImap4Snd->Connected())
        FIdImap4Snd->Disconnect(true);
    if (FIdImap4Rcv->Connected())
        FIdImap4Rcv->Disconnect(true);
    // SASLXOAuth2 is declared after FIdImap4Rcv and is therefore destroyed before it; the
    // session's mechanism list is emptied here while both still exist.
    FIdImap4Rcv->SetSaslMechanisms({});
}

void TListExecMain::DisconnectSource()
{
    if (FIdImap4Snd->Connected())
        FIdImap4Snd->Disconnect(true);
}

void TListExecMain::DisconnectDestination()
{
    if (FIdImap4Rcv->Connected())
        FIdImap4Rcv->Disconnect(true);
}

void TListExecMain::StatusInfo(const QString &Text, int ClearTimeSec)
{
    FHost.StatusInfo(Text, ClearTimeSec, 0);
}

void TListExecMain::StartWorker(TWorkerThread *Worker, std::function<void(TWorkerThread *)> Handler)
{
    // The worker is recorded before Start, so it is in the list even if it ends at once.
    FWorkers.append(Worker);
    Worker->FreeOnTerminate = true;
    Worker->OnTerminate = [this, Handler = std::move(Handler)](TWorkerThread *W) {
        // Removal comes before Handler because the handler may start the next worker, and
        // AbandonWorkers must never see a worker that has already freed itself.
        FWorkers.removeOne(W);
        Handler(W);
    };
    Worker->Start();
}

void TListExecMain::AbandonWorkers()
{
    // Their handlers must not run any more, and the sessions they use are
    // about to go: wait for each and free it here.
    const QList<TWorkerThread *> Workers = FWorkers;
    // The member is cleared before the loop, so it never holds a worker that has been deleted
    // below.
    FWorkers.clear();
    for (TWorkerThread *Worker : Workers) {
        Worker->OnTerminate = nullptr;
        // With its handler removed and self-freeing turned off, the worker cannot delete itself,
        // so WaitFor and delete here each act on a live object exactly once.
        Worker->FreeOnTerminate = false;
        Worker->Terminate();
        Worker->WaitFor();
        delete Worker;
    }
}

void TListExecMain::RaiseEnd(int EndState)
{
    // Several paths can reach an end; only the first one is raised, and later calls do nothing
    // until the next StartListUpdate.
    if (!FActive)
        return;
    FActive = false;
    if (OnEndOfListExec)
        OnEndOfListExec(this, EndState);
}

// --- step 1: connections and label listings ------------------------------------

void TListExecMain::StartListUpdate()
{
    if (FActive)
        return;
    FActive = true;
    FCancelFlag = false;
    FLabelPareList.clear();
    // Both marks start as running, so LabelsListed waits for two reports.
    FMarkSnd = mkRunning;
    FMarkRcv = mkRunning;

    LoadImapAccount(*FIdImap4Snd, QString::fromLatin1(kSecSrcImap4));
    StatusInfo(Quoted(FIdImap4Snd->Host()) + QStringLiteral("へ接続しています..."), 0);
    // A connect that returns true without leaving the session connected counts as a failure.
    if (!FIdImap4Snd->Connect() || !FIdImap4Snd->Connected()) {
        StatusInfo(Quoted(FIdImap4Snd->Host()) + QStringLiteral("へ接続できませんでした."), 10);
        // No worker has been started yet and the destination is never tried, so ending here is
        // final.
        RaiseEnd(3);
        return;
    }
    StatusInfo(Quoted(FIdImap4Snd->Host()) + QStringLiteral("へ接続しました."), 0);
    // The source listing runs in its worker while the window thread connects the destination.
    StartWorker(new TImapGetMailBoxThread(FIdImap4Snd.get()),
                [this](TWorkerThread *W) { MailBoxListDone(static_cast<TImapGetMailBoxThread *>(W)); });

    LoadImapAccount(*FIdImap4Rcv, QString::fromLatin1(kSecDstImap4));
    // The destination logs in through the OAuth2 mechanism, which is set up before the connect.
    SetupDestinationLogin(*FIdImap4Rcv, SASLXOAuth2);
    StatusInfo(Quoted(FIdImap4Rcv->Host()) + QStringLiteral("へ接続しています..."), 0);
    if (!FIdImap4Rcv->Connect() || !FIdImap4Rcv->Connected()) {
        StatusInfo(Quoted(FIdImap4Rcv->Host()) + QStringLiteral("へ接続できませんでした."), 10);
        // With the destination marked as failed, the source listing's end handler reaches
        // LabelsListed and raises 3.
        FMarkRcv = mkFailed;
        // The source listing may have ended meanwhile (a status text lets the
        // window handle its events); then nobody else would raise the end.
        if (FMarkSnd != mkRunning)
            LabelsListed();
        return;
    }
    StatusInfo(Quoted(FIdImap4Rcv->Host()) + QStringLiteral("へ接続しました"), 0);
    StartWorker(new TImapGetMailBoxThread(FIdImap4Rcv.get()),
                [this](TWorkerThread *W) { MailBoxListDone(static_cast<TImapGetMailBoxThread *>(W)); });
}

// --- step 2: both label lists -----------------------------------------------------

void TListExecMain::MailBoxListDone(TImapGetMailBoxThread *Worker)
{
    // The worker is matched to its step by comparing its session with the source session.
    const bool Source = Worker->IdIMAP4() == FIdImap4Snd.get();
    int &Mark = Source ? FMarkSnd : FMarkRcv;
    if (Worker->ThreadDone) {
        Mark = mkDone;
        (Source ? FLabelListSnd : FLabelListRcv) = Worker->MailBoxList();
        StatusInfo(Source ? QStringLiteral("転送元ラベルを取得しました.")
                          : QStringLiteral("転送先ラベルを取得しました."),
                   5);
    } else {
        Mark = mkFailed;
        StatusInfo(QStringLiteral("ラベルの取得に失敗しました"), 10);
    }
    // This is called after each listing, but only the second call gets past the running check.
    LabelsListed();
}

void TListExecMain::LabelsListed()
{
    if (FMarkSnd == mkRunning || FMarkRcv == mkRunning)
        return;
    // Failure is checked before cancellation, so a failed listing ends with 3 even when the user
    // has cancelled.
    if (FMarkSnd == mkFailed || FMarkRcv == mkFailed) {
        RaiseEnd(3);
        return;
    }
    if (FCancelFlag) {
        RaiseEnd(2);
        return;
    }

    // The stored pairs in file order; a pair survives when both of its labels
    // exist, compared without regard to case.
    FLabelPareList = ReadLabelPairs();
    // The loop walks backwards so that removeAt never shifts an entry it has not checked yet. For
    // example, with A→X, B→Y, C→Z and B missing at the source, it keeps index 2, removes index 1,
    // keeps index 0, and leaves A→X, C→Z.
    for (qsizetype I = FLabelPareList.size() - 1; I >= 0; --I) {
        const TKeyValueItem &Pair = FLabelPareList[I];
        if (!ContainsLabel(FLabelListSnd, Pair.Key()) || !ContainsLabel(FLabelListRcv, Pair.Value()))
            FLabelPareList.removeAt(I);
    }
    if (FLabelPareList.isEmpty()) {
        RaiseEnd(4);
        return;
    }

    QString Token;
    // Without a token the contact download is skipped, and the update goes on directly with a null
    // worker.
    if (GetContactAccessToken(Token)) {
        StatusInfo(QStringLiteral("Google連絡先を取得しています..."), 0);
        // The number of contacts to fetch comes from the settings, falling back to
        // kDefaultContactMax.
        const int Max = SettingsIni().ReadInteger(kSecContactList, kKeyMax, kDefaultContactMax);
        StartWorker(new TGetGoogleContactWithOAuth2Thread(Token, FHost.ContactList(), Max),
                    [this](TWorkerThread *W) {
                        ContactListDone(static_cast<TGetGoogleContactWithOAuth2Thread *>(W));
                    });
        return;
    }
    ContactListDone(nullptr);
}

// --- step 3: contacts ------------------------------------------------------------

void TListExecMain::ContactListDone(TGetGoogleContactWithOAuth2Thread *Worker)
{
    // A null Worker means the download was skipped, so there is nothing to check.
    if (Worker) {
        if (!Worker->ThreadDone) {
            StatusInfo(QStringLiteral("Google連絡先を取得できませんでした"), 10);
            RaiseEnd(3);
            return;
        }
        StatusInfo(QStringLiteral("Google連絡先を取得しました."), 5);
    }
    if (FCancelFlag) {
        RaiseEnd(2);
        return;
    }
    StatusInfo(QStringLiteral("メール一覧を取得しています..."), 0);
    // This is read once per update, and every pair's listing and pruning use the same value.
    FShowFailedMsg = ReadShowFailedMsg();
    // Index 0 exists because LabelsListed has already ended the update with 4 when no pair
    // survived.
    StartUIDListing(0);
}

// --- steps 4 and 5: UIDs per pair --------------------------------------------------

void TListExecMain::StartUIDListing(int Index)
{
    // Index must be valid; the callers pass 0 after the emptiness check, or Index + 1 only while
    // it is below the last index.
    const QString Label = FLabelPareList[Index].Key();
    const QString Host = FIdImap4Snd->Host();
    const QString User = FIdImap4Snd->Username();
    // The worker starts from the stored progress of this host, user and label, so the new messages
    // are the ones past that point.
    auto *Worker = new TImapGetUIDThread(FIdImap4Snd.get(), Label, ReadProgressUID(Host, User, Label));
    if (FShowFailedMsg) {
        try {
            // Previously failed UIDs are handed to the worker so they are listed again alongside
            // the new ones.
            Worker->AddFailedList(FailedUIDs(Host, User, Label));
        } catch (const std::exception &) {
            // An unreadable failed list lists only the new messages.
        }
    }
    StartWorker(Worker, [this](TWorkerThread *W) { UIDListDone(static_cast<TImapGetUIDThread *>(W)); });
}

void TListExecMain::UIDListDone(TImapGetUIDThread *Worker)
{
    if (!Worker->ThreadDone) {
        StatusInfo(QStringLiteral("メール一覧の取得に失敗しました."), 10);
        RaiseEnd(3);
        return;
    }

    // The pair of the listed label: the last one with exactly this name.
    const QString MailBox = Worker->MailBoxName();
    // This lookup compares names exactly, unlike the case-insensitive filter in LabelsListed.
    int Index = -1;
    for (qsizetype I = FLabelPareList.size() - 1; I >= 0; --I)
        if (FLabelPareList[I].Key() == MailBox) {
            Index = int(I);
            break;
        }
    // A listed mailbox that matches no pair ends the update as failed.
    if (Index < 0) {
        StatusInfo(QStringLiteral("メール一覧の取得に失敗しました."), 10);
        RaiseEnd(3);
        return;
    }
    const QString DstLabel = FLabelPareList[Index].Value();
    const QList<qint64> UIDs = Worker->UIDList();

    if (FShowFailedMsg) {
        // Failed UIDs that the source no longer has drop out of the list.
        const QSet<qint64> Listed(UIDs.begin(), UIDs.end());
        try {
            PruneFailedUIDs(FIdImap4Snd->Host(), FIdImap4Snd->Username(), MailBox,
                            [&](qint64 UID) { return Listed.contains(UID); });
        } catch (const std::exception &) {
            // Pruning again at the next update is harmless.
        }
    }

    // Each record carries its UID, the source mailbox and the destination label of its pair, and
    // shares the host's contact list.
    std::vector<std::unique_ptr<TImapData>> Records;
    Records.reserve(size_t(UIDs.size()));
    for (const qint64 UID : UIDs) {
        auto Data = std::make_unique<TImapData>(UID, MailBox, DstLabel);
        Data->SetContactList(FHost.ContactList());
        Records.push_back(std::move(Data));
    }
    // The whole label arrives as one insertion, after which the host is told about the new rows
    // and the counter.
    FHost.MessageList().AppendRecords(std::move(Records));
    FHost.RowsAdded();
    FHost.UpdateStatusCounter();

    // Cancellation is checked only after the rows are appended, so a finished listing's rows are
    // kept.
    if (FCancelFlag) {
        RaiseEnd(2);
        return;
    }
    // With three pairs, Index 0 and 1 start the next listing; at Index 2 the test 2 < 2 fails and
    // the update ends with 1.
    if (Index < FLabelPareList.size() - 1) {
        StartUIDListing(Index + 1);
        return;
    }
    StatusInfo(QStringLiteral("メール一覧を取得しました"), 5);
    RaiseEnd(1);
}
