#pragma once

#include "common/WorkerThread.h"
#include "engine/HandOver.h"
#include "engine/ImapSession.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

class TEngineHost;

// The upload run: a thread of its own with its own destination session. It
// appends every downloaded message (imDownloadDone) to its destination label,
// one at a time in list order, and records each outcome at once: progress and
// failed list after a success, failed list after a failure. It follows the
// download pass and waits (at most 500 ms at a time, less when the pass
// reports a finished message) for messages not downloaded yet.
//
// It ends when no message is pending any more, when asked to terminate
// (after the message in flight), when the destination cannot be connected,
// or when a progress or failed-list write is refused.
//
// Everything that touches the host (picking the next record, counting,
// UpdateItem, the counter, the selection, status texts) is handed to the
// window thread and waited for; the run itself never touches the rows.
//
// Lifetime: created on the window thread, started with Start(); it frees
// itself after its OnTerminate has run there (FreeOnTerminate is set).
class TAppendExecMain : public TWorkerThread
{
    Q_OBJECT
public:
    // Longest wait for a message that is not downloaded yet.
    static constexpr int ReadyWaitMs = 500;
    // Maximum response line of the run's destination session.
    static constexpr int MaxLineLength = SessionMaxLineLength;

    explicit TAppendExecMain(TEngineHost &AHost);
    ~TAppendExecMain() override;

    // The termination request: the run ends after the message in flight.
    void RequestStop();
    // A message may have become ready: cuts the current wait short.
    void WakeUp();
    // Window thread, when the host goes away: nothing is handed over any
    // more, and a hand-over that is waiting returns at once (the run then
    // ends after recording the message in flight).
    void Detach();

    // Whether the run logged in to the destination (readable after the end).
    bool Connected() const { return FConnected; }
    // How many messages the run appended and how many it failed.
    int Uploaded() const { return FUploaded; }
    int Failed() const { return FFailed; }

protected:
    void Execute() override;

private:
    struct TPick
    {
        class TImapData *Data = nullptr;
        int Row = -1;
    };
    // Window thread: the first imDownloadDone row becomes imUploading.
    TPick Pick();
    // Window thread: whether any record is pending, and whether one is ready.
    void Count(bool &VPending, bool &VReady);
    void WaitForReady();
    static QString Caption(const class TImapData &Data);

    TEngineHost &FHost;
    THandOver FHandOver;
    // The source account, naming the progress records and failed lists.
    QString FSrcHost;
    QString FSrcUser;
    // Rows before this one are finished (window thread only).
    int FFirstOpenRow = 0;

    std::mutex FWakeMutex;
    std::condition_variable FWake;
    bool FWoken = false;

    std::atomic<bool> FConnected{false};
    std::atomic<int> FUploaded{0};
    std::atomic<int> FFailed{0};
};
