/*
 * Wires the list controller's end, the download pass's end and each finished download message into
 * handlers that move its flags and call the host. FListUpdating, FStartAllowed, FStopEnabled and
 * FRun decide what the header's queries allow. Each end handler disconnects the sessions no longer
 * needed, tells the host, and then reports the change through Changed.
 */
#include "engine/TransferCoordinator.h"

#include "engine/AppendExecMain.h"
#include "engine/DownloadPass.h"
#include "engine/ListExecMain.h"
#include "engine/MessageListModel.h"

TTransferCoordinator::TTransferCoordinator(TEngineHost &AHost)
    : FHost(AHost), FListExecMain(std::make_unique<TListExecMain>(AHost)),
      FDownloadPass(std::make_unique<TDownloadPass>(AHost, *FListExecMain))
{
    FListExecMain->OnEndOfListExec = [this](TListExecMain *, int EndState) { EndOfListExec(EndState); };
    FDownloadPass->OnEndOfPass = [this] { EndOfDownloadPass(); };
    // Each finished download wakes a waiting upload run, if there is one, so it can take the new
    // message.
    FDownloadPass->OnMessageDone = [this] {
        if (FRun)
            FRun->WakeUp();
    };
}

TTransferCoordinator::~TTransferCoordinator()
{
    // Nothing may reach the host from here on.
    FListExecMain->OnEndOfListExec = nullptr;
    FDownloadPass->OnEndOfPass = nullptr;
    FDownloadPass->OnMessageDone = nullptr;
    if (FRun) {
        // The run finishes and records the message in flight; its hand-overs
        // return at once, so waiting here cannot dead-lock.
        FRun->OnTerminate = nullptr;
        FRun->FreeOnTerminate = false;
        FRun->RequestStop();
        FRun->Detach();
        FRun->WaitFor();
        delete FRun;
        FRun = nullptr;
    }
    // The pass fetches through the controller's source session: it goes first.
    FDownloadPass.reset();
    FListExecMain.reset();
}

bool TTransferCoordinator::DownloadPassActive() const
{
    return FDownloadPass->Active();
}

void TTransferCoordinator::Changed()
{
    FHost.ActivityChanged();
}

bool TTransferCoordinator::StartListUpdate()
{
    if (!CanReload())
        return false;
    // Any cancel left over from an earlier stop is cleared before the new update starts.
    FDownloadPass->ClearCancel();
    FStartAllowed = false;
    FStopEnabled = true;
    FListUpdating = true;
    // The rows are cleared before the update starts, so it appends to an empty list.
    FHost.MessageList().Clear();
    Changed();
    FListExecMain->StartListUpdate();
    FHost.UpdateStatusCounter();
    return true;
}

bool TTransferCoordinator::StartUploadRun()
{
    if (!CanStart())
        return false;
    FStartAllowed = false;
    FStopEnabled = true;
    FRun = new TAppendExecMain(FHost);
    FRun->OnTerminate = [this](TWorkerThread *Run) {
        AppendExecMainEnd(static_cast<TAppendExecMain *>(Run));
    };
    FRun->Start();
    Changed();
    return true;
}

void TTransferCoordinator::Stop()
{
    FStopEnabled = false;
    if (FListUpdating || DownloadPassActive()) {
        FListExecMain->Cancel();
        FDownloadPass->Cancel();
    }
    if (FRun)
        FRun->RequestStop();
    Changed();
}

void TTransferCoordinator::EndOfListExec(int EndState)
{
    FListUpdating = false;
    FLastEndState = EndState;
    // The destination session only served the label listing and is dropped whatever the end state.
    FListExecMain->DisconnectDestination();
    if (EndState == 1 && FHost.MessageList().Count() > 0 && DownloadAfterList) {
        FStartAllowed = true;
        // The source session stays connected for the pass. A pass stopped
        // meanwhile ends at once and has reported so by the time Start returns.
        FDownloadPass->Start();
        FHost.ListExecEnded(EndState);
        Changed();
        return;
    }
    FListExecMain->DisconnectSource();
    FStopEnabled = false;
    FHost.ListExecEnded(EndState);
    Changed();
}

void TTransferCoordinator::EndOfDownloadPass()
{
    FListExecMain->DisconnectSource();
    // While an upload run exists, stop stays enabled and the run is woken to see that the pass has
    // ended.
    if (!FRun)
        FStopEnabled = false;
    else
        FRun->WakeUp();
    FHost.DownloadPassEnded();
    Changed();
}

void TTransferCoordinator::AppendExecMainEnd(TAppendExecMain *Run)
{
    FLastRunConnected = Run->Connected();
    FRun = nullptr;
    FStopEnabled = false;
    FHost.AppendRunEnded();
    Changed();
}
