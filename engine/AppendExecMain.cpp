/*
 * Drives the upload run's loop on its own thread. On each turn it hands Pick to the window thread
 * to claim the next downloaded row. It then appends that row through a nested append worker on the
 * run's single destination session and records the outcome. It hands the status text and the row
 * refresh back to the window thread, and finally hands over Count to learn whether to wait.
 * FFirstOpenRow is touched only inside those hand-overs. WakeUp, RequestStop and Detach release
 * either the condition wait or a waiting hand-over from another thread.
 */
#include "engine/AppendExecMain.h"

#include "engine/EngineHost.h"
#include "engine/ImapData.h"
#include "engine/ImapSession.h"
#include "engine/ImapWorkers.h"
#include "engine/MessageListModel.h"
#include "engine/TransferRecords.h"
#include "google/DestinationSetup.h"
#include "google/SASLXOAuth2.h"
#include "platform/ImapClient.h"
#include "storage/Settings.h"

#include <chrono>
#include <exception>
#include <memory>

namespace {

// A row is pending while it waits for its download, is being downloaded, or is downloaded and not
// yet uploaded. imUploading, imSkip and imDownloadError are not pending, so a picked row is never
// picked again.
bool IsPending(TImapState State)
{
    return State == imNone || State == imDownloading || State == imDownloadDone;
}

} // namespace

// Reads the source account on the creating thread: the records are named after the source, even
// though the run's session is the destination.
TAppendExecMain::TAppendExecMain(TEngineHost &AHost) : FHost(AHost), FHandOver(AHost.HostContext())
{
    FreeOnTerminate = true;
    const TImapAccountSettings Src = ReadImapAccount(QString::fromLatin1(kSecSrcImap4));
    FSrcHost = Src.Host;
    FSrcUser = Src.User;
}

TAppendExecMain::~TAppendExecMain()
{
    // The thread must have ended before its members go.
    wait();
}

void TAppendExecMain::RequestStop()
{
    Terminate();
    // Wakes the ready wait so that the termination is seen without sitting out the rest of the 500
    // ms.
    WakeUp();
}

void TAppendExecMain::WakeUp()
{
    std::lock_guard<std::mutex> Lock(FWakeMutex);
    // FWoken is set under the mutex, so a wake that comes before the wait has started is not lost:
    // the wait's predicate is already true.
    FWoken = true;
    FWake.notify_all();
}

void TAppendExecMain::Detach()
{
    FHandOver.Detach();
    WakeUp();
}

QString TAppendExecMain::Caption(const TImapData &Data)
{
    return QStringLiteral("(UID:") + QString::number(Data.UID()) + QLatin1Char('/') + Data.SrcLabel() +
           QStringLiteral(" > ") + Data.DstLabel() + QLatin1Char(')');
}

TAppendExecMain::TPick TAppendExecMain::Pick()
{
    TMessageListModel &List = FHost.MessageList();
    // Finished rows are skipped once for all later calls. Example: rows in states imSkip,
    // imDownloadError, imDownloading, imDownloadDone, starting from 0, leave FFirstOpenRow at 2,
    // and the loop below picks row 3.
    while (FFirstOpenRow < List.Count() && !IsPending(List.Item(FFirstOpenRow)->State))
        ++FFirstOpenRow;
    TPick Result;
    for (int Row = FFirstOpenRow; Row < List.Count(); ++Row) {
        TImapData *Data = List.Item(Row);
        if (Data->State == imDownloadDone) {
            Result.Data = Data;
            Result.Row = Row;
            break;
        }
    }
    if (!Result.Data)
        return Result;
    // The row is marked imUploading before the run leaves the window thread, so neither Count nor
    // a later Pick treats it as ready again.
    Result.Data->State = imUploading;
    FHost.UpdateItem(Result.Row);
    FHost.SelectRow(Result.Row);
    FHost.StatusInfo(QStringLiteral("メール転送中 ") + Caption(*Result.Data) + QStringLiteral("..."), 0, 0);
    return Result;
}

void TAppendExecMain::Count(bool &VPending, bool &VReady)
{
    // Only whether there are any: rows before FFirstOpenRow are finished, and
    // the scan stops at the first ready record.
    TMessageListModel &List = FHost.MessageList();
    while (FFirstOpenRow < List.Count() && !IsPending(List.Item(FFirstOpenRow)->State))
        ++FFirstOpenRow;
    VPending = FFirstOpenRow < List.Count();
    VReady = false;
    for (int Row = FFirstOpenRow; Row < List.Count(); ++Row)
        if (List.Item(Row)->State == imDownloadDone) {
            VReady = true;
            break;
        }
}

void TAppendExecMain::WaitForReady()
{
    std::unique_lock<std::mutex> Lock(FWakeMutex);
    // Returns after ReadyWaitMs or as soon as the run is woken. FWoken is cleared so that one wake
    // cuts short only this wait.
    FWake.wait_for(Lock, std::chrono::milliseconds(ReadyWaitMs), [this] { return FWoken; });
    FWoken = false;
}

void TAppendExecMain::Execute()
{
    const bool CacheBackup = SettingsIni().ReadBool(kSecMsg, kKeyCacheBackup, kDefaultCacheBackup);

    // The session lives on this thread, which is the only one using it.
    TImapClient Session;
    Session.SetMaxLineLength(MaxLineLength);
    std::unique_ptr<TSASLXOAuth2> Mechanism;
    LoadImapAccount(Session, QString::fromLatin1(kSecDstImap4));
    SetupDestinationLogin(Session, Mechanism);
    // Without a connection the run ends with FConnected false and no row changed.
    if (!Session.Connect() || !Session.Connected())
        return;
    FConnected = true;

    try {
        bool Pending = true;
        do {
            TPick Picked;
            // Run returns false once the hand-over is detached or the host context is gone, and
            // the run stops.
            if (!FHandOver.Run([&] { Picked = Pick(); }))
                break;
            if (Picked.Data) {
                TImapData &Data = *Picked.Data;
                bool Done = false;
                {
                    // The append worker is started and awaited at once, so only one thread at a
                    // time uses the single session. Its scope ends before the outcome is recorded.
                    TImapAppendThread Worker(&Session, &Data, CacheBackup);
                    Worker.Start();
                    Worker.WaitFor();
                    Done = Worker.AppendDone();
                }
                (Done ? FUploaded : FFailed)++;
                // Record first: the outcome must reach the stores even when
                // the window has gone meanwhile.
                std::exception_ptr WriteError;
                try {
                    if (Done)
                        RecordUploaded(FSrcHost, FSrcUser, Data.SrcLabel(), Data.UID());
                    else
                        RecordUploadFailed(FSrcHost, FSrcUser, Data.SrcLabel(), Data.UID());
                } catch (...) {
                    WriteError = std::current_exception();
                }
                // When the host has been detached, Run returns false here; the loop then ends
                // after the outcome has been written to the stores.
                const bool Shown = FHandOver.Run([&] {
                    if (Done)
                        FHost.StatusInfo(QStringLiteral("メール転送完了 ") + Caption(Data), 3, 0);
                    else
                        FHost.StatusInfo(QStringLiteral("メール転送失敗 ") + Caption(Data), 10, 0);
                    // The picked row is passed as a hint for finding the record again.
                    const int Row = FHost.MessageList().RowOf(&Data, Picked.Row);
                    FHost.UpdateItem(Row);
                    FHost.UpdateStatusCounter();
                });
                // A refused progress or failed-list write ends the run, and so does a host that
                // can no longer be reached.
                if (WriteError || !Shown)
                    break;
            }
            bool Ready = false;
            if (!FHandOver.Run([&] { Count(Pending, Ready); }))
                break;
            // Waits only while something is still pending but nothing is downloaded yet; a ready
            // record is picked on the next turn without waiting.
            if (Pending && !Ready && !Terminated())
                WaitForReady();
        } while (!Terminated() && Pending);
    } catch (...) {
        // A refused write or any other error ends the run without a text.
    }
    // The run's session is closed without LOGOUT.
    Session.Disconnect(false);
    // The mechanism list is emptied before Mechanism, which is declared after Session, is
    // destroyed.
    Session.SetSaslMechanisms({});
}
