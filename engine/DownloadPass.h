#pragma once

#include <QString>

#include <functional>

class TEngineHost;
class TListExecMain;
class TImapData;
class TImapFetchThread;

// The download pass: fetches the listed messages one by one, in list order,
// into the cache through the list update's source session. It has no thread
// of its own: each step runs on the window thread in the termination handler
// of the previous fetch worker.
//
// Outcome of each message:
//   - downloaded, dated on or after the target date, or without a readable
//     date: imDownloadDone (ready for the upload run);
//   - downloaded and dated before the target date: imSkip (it also leaves
//     the label's failed list, so it is not listed again);
//   - not downloaded (the fetch failed, the label could not be selected, the
//     connection broke): imDownloadError, and the UID goes into the label's
//     failed list so that the next list update lists it again.
//
// Threads: window thread only. Destroying the pass while a fetch is in flight
// waits for that fetch and raises nothing.
class TDownloadPass
{
public:
    TDownloadPass(TEngineHost &AHost, TListExecMain &AListExecMain);
    ~TDownloadPass();

    TDownloadPass(const TDownloadPass &) = delete;
    TDownloadPass &operator=(const TDownloadPass &) = delete;

    // The first step (nothing downloaded yet). Does nothing while active.
    void Start();
    // The stop request: the pass ends at its next step, after the message in
    // flight. Cleared by ClearCancel (the list-update action).
    void Cancel() { FCancelFlag = true; }
    void ClearCancel() { FCancelFlag = false; }
    bool CancelFlag() const { return FCancelFlag; }
    // From Start until the end of the pass has been raised.
    bool Active() const { return FActive; }

    // Raised once when the pass ends (nothing left in imNone, or cancelled).
    std::function<void()> OnEndOfPass;
    // Raised after each message's outcome has been set (the upload run may
    // have something to do now).
    std::function<void()> OnMessageDone;

    // One step: Sender is the fetch worker that has just ended, or nullptr
    // for the first step.
    void DownloadStep(TImapFetchThread *Sender);

private:
    void Finish(TImapFetchThread *Sender);
    void StatusInfo(const QString &Text, int ClearTimeSec);
    static QString Caption(const TImapData &Data);

    TEngineHost &FHost;
    TListExecMain &FListExecMain;
    bool FCancelFlag = false;
    bool FActive = false;
    // Rows before this one are past imNone (rows only move forward).
    int FNextRow = 0;
    // The row of the message in flight (a hint for finding it again).
    int FCurrentRow = -1;
    TImapFetchThread *FWorker = nullptr;
};
