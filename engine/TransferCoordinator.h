#pragma once

#include "engine/EngineHost.h"

#include <QPointer>

#include <memory>

class TListExecMain;
class TDownloadPass;
class TAppendExecMain;

// Drives the three activities of a copy for a host (the main window or the
// headless command) and keeps the rules of which may run together:
//
//   - a list update never overlaps a download pass or an upload run;
//   - a download pass starts by itself when a list update ends with rows;
//   - an upload run may start once such a list update has ended, while the
//     download pass still runs, and only once per list update;
//   - stop cancels the list update and the download pass at their next step
//     and asks the upload run to end after the message in flight.
//
// The Can...() queries give the enabled state of the window's three actions
// (list update, start, stop); the host hears of every change through
// ActivityChanged() and of every end through its notifications.
//
// Threads: window thread only. Destroying the coordinator while work is
// active is safe: it cancels everything, waits for the message in flight and
// lets no worker touch the host or a record afterwards. The host and its rows
// must outlive the coordinator. It must not be destroyed from inside a host
// call that the engine made (a status text that processes events and closes
// the window, say): destroy it once that call has returned (deleteLater).
class TTransferCoordinator
{
public:
    explicit TTransferCoordinator(TEngineHost &AHost);
    ~TTransferCoordinator();

    TTransferCoordinator(const TTransferCoordinator &) = delete;
    TTransferCoordinator &operator=(const TTransferCoordinator &) = delete;

    // When false, a list update that ends with rows does not start the
    // download pass (a dry run that only lists). Default true.
    bool DownloadAfterList = true;

    // Clears the rows (freeing their records) and starts a list update.
    // False, doing nothing, unless CanReload().
    bool StartListUpdate();
    // Starts the upload run. False, doing nothing, unless CanStart().
    bool StartUploadRun();
    // The stop action.
    void Stop();

    bool ListUpdating() const { return FListUpdating; }
    bool DownloadPassActive() const;
    bool UploadRunActive() const { return FRun != nullptr; }
    bool Idle() const { return !ListUpdating() && !DownloadPassActive() && !UploadRunActive(); }

    // Enabled states of the actions. CanReload does not look at the
    // settings; the window adds its readiness test.
    bool CanReload() const { return Idle(); }
    bool CanStart() const { return FStartAllowed && !FListUpdating && !FRun; }
    bool CanStop() const { return FStopEnabled; }

    // End state of the last list update (0 before the first).
    int LastEndState() const { return FLastEndState; }
    // Whether the last upload run logged in to the destination.
    bool LastRunConnected() const { return FLastRunConnected; }

    TListExecMain &ListExecMain() { return *FListExecMain; }
    TDownloadPass &DownloadPass() { return *FDownloadPass; }

private:
    void EndOfListExec(int EndState);
    void EndOfDownloadPass();
    void AppendExecMainEnd(TAppendExecMain *Run);
    void Changed();

    TEngineHost &FHost;
    std::unique_ptr<TListExecMain> FListExecMain;
    std::unique_ptr<TDownloadPass> FDownloadPass;
    TAppendExecMain *FRun = nullptr;
    bool FListUpdating = false;
    bool FStartAllowed = false;
    bool FStopEnabled = false;
    bool FLastRunConnected = false;
    int FLastEndState = 0;
};
