#pragma once

#include <QThread>

#include <atomic>
#include <functional>

// A short-lived worker thread that runs one slow step (a mailbox listing, a
// download, an append, a contact download, a connection test).
//
// The object itself lives on the thread that created it (normally the window
// thread). Start() runs Execute() on a new thread. When Execute() has
// returned, OnTerminate is called on the creating thread's event loop; then,
// with FreeOnTerminate, the object deletes itself there, so its owner must
// not touch it after OnTerminate has run. A creator without an event loop (the
// upload run's thread) does not use OnTerminate: it calls WaitFor() and
// deletes the worker itself.
class TWorkerThread : public QThread
{
    Q_OBJECT
public:
    TWorkerThread();
    ~TWorkerThread() override;

    void Start() { start(); }
    // Asks Execute() to stop at its next check; it never interrupts a step.
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Blocks until Execute() has returned (not for OnTerminate).
    void WaitFor() { wait(); }

    bool FreeOnTerminate = false;
    std::function<void(TWorkerThread *)> OnTerminate;

protected:
    // The step itself; runs on the worker thread. Must not throw.
    virtual void Execute() = 0;

private:
    void run() final;
    void HandleFinished();

    std::atomic<bool> FTerminated{false};
};
