#include "common/WorkerThread.h"

TWorkerThread::TWorkerThread()
{
    // Queued to this object, which lives on the creating thread: the handler
    // runs there after run() has returned.
    connect(this, &QThread::finished, this, &TWorkerThread::HandleFinished, Qt::QueuedConnection);
}

TWorkerThread::~TWorkerThread()
{
    wait();
}

void TWorkerThread::run()
{
    try {
        Execute();
    } catch (...) {
        // A worker reports through its Boolean result; nothing may escape the thread.
    }
}

void TWorkerThread::HandleFinished()
{
    if (OnTerminate)
        OnTerminate(this);
    if (FreeOnTerminate)
        deleteLater();
}
