#pragma once

#include <QPointer>

#include <functional>
#include <memory>

class QObject;

// Runs functions on the window thread for a thread that has no event loop of
// its own (the upload run) and waits for them.
//
// Unlike a blocking queued call, the wait can be given up: Detach() (called
// on the window thread when the window goes away) wakes every waiter, makes
// Run() return false from then on, and turns calls that are still queued into
// no-ops. So the window thread may wait for the calling thread to end without
// both waiting for each other.
class THandOver
{
public:
    // Context: an object living on the window thread.
    explicit THandOver(QObject *Context);
    ~THandOver();

    THandOver(const THandOver &) = delete;
    THandOver &operator=(const THandOver &) = delete;

    // Runs Function on the context's thread and returns after it has run:
    // true. False, without running it, once detached or when the context is
    // gone. Called on the context's own thread, it runs Function at once.
    bool Run(const std::function<void()> &Function);

    // Window thread only. After this, no function is run any more.
    void Detach();
    bool Detached() const;

private:
    struct TState;
    QPointer<QObject> FContext;
    std::shared_ptr<TState> FState;
};
