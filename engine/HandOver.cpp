/*
 * Runs a function on the context object's thread and blocks until it has run or the hand-over is
 * detached. The mutex, the condition and the flag live in a shared state that the queued lambda
 * also holds. A call that is still queued after the THandOver has gone therefore works on state
 * that still exists.
 */
#include "engine/HandOver.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <mutex>

struct THandOver::TState
{
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Detached = false;
};

THandOver::THandOver(QObject *Context) : FContext(Context), FState(std::make_shared<TState>())
{
}

THandOver::~THandOver() = default;

bool THandOver::Run(const std::function<void()> &Function)
{
    QObject *Context = FContext.data();
    if (!Context)
        return false;
    // On the window thread itself, a queued call would wait for its own event loop forever, so the
    // function runs directly.
    if (Context->thread() == QThread::currentThread()) {
        if (Detached())
            return false;
        Function();
        return true;
    }

    auto State = FState;
    {
        std::lock_guard<std::mutex> Lock(State->Mutex);
        if (State->Detached)
            return false;
    }
    // Set by the call on the window thread; read here under the mutex.
    auto Ran = std::make_shared<bool>(false);
    // Ran and Done are shared pointers, so the lambda can still set them after this call has
    // already returned because of a detach.
    auto Done = std::make_shared<bool>(false);
    const bool Posted = QMetaObject::invokeMethod(
        Context,
        [State, Function, Ran, Done]() {
            bool Skip;
            {
                std::lock_guard<std::mutex> Lock(State->Mutex);
                Skip = State->Detached;
            }
            // Detached cannot become true while this runs: Detach() runs on
            // this same thread.
            if (!Skip)
                Function();
            std::lock_guard<std::mutex> Lock(State->Mutex);
            *Ran = !Skip;
            *Done = true;
            State->Changed.notify_all();
        },
        Qt::QueuedConnection);
    if (!Posted)
        return false;

    std::unique_lock<std::mutex> Lock(State->Mutex);
    // Woken either by the call finishing or by Detach. If Detach woke it before the call ran, Done
    // is false and Run returns false.
    State->Changed.wait(Lock, [&] { return *Done || State->Detached; });
    return *Done && *Ran;
}

void THandOver::Detach()
{
    std::lock_guard<std::mutex> Lock(FState->Mutex);
    FState->Detached = true;
    FState->Changed.notify_all();
}

bool THandOver::Detached() const
{
    std::lock_guard<std::mutex> Lock(FState->Mutex);
    return FState->Detached;
}
