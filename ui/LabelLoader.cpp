/*
 * Runs each label listing as a chain of two worker threads, and their OnTerminate callbacks drive
 * the loader: Start connects on a TImapConnectThread, ConnectDone either ends or lists on a
 * TImapGetMailBoxThread, and ListDone ends. A process-wide set holds each loader from construction
 * until Finish or destruction; Running and WaitForAll read that set. Finish emits Ended, leaves
 * the set and schedules deletion, so the pointer must not be used after Ended.
 */
#include "ui/LabelLoader.h"

#include "common/WorkerThread.h"
#include "engine/ImapSession.h"
#include "engine/ImapWorkers.h"
#include "google/DestinationSetup.h"
#include "google/SASLXOAuth2.h"
#include "platform/ImapClient.h"
#include "storage/Settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSet>

namespace {

// A function-local static, built on first use, so it exists before any loader registers.
QSet<TLabelLoader *> &Loaders()
{
    static QSet<TLabelLoader *> loaders;
    return loaders;
}

// Connects and logs in a session on a worker thread.
class TImapConnectThread : public TWorkerThread
{
public:
    explicit TImapConnectThread(TImapClient *ASession) : FSession(ASession) {}
    bool ThreadDone = false;

protected:
    // True only when Connect succeeds and the session then reports itself connected; the
    // OnTerminate callback reads it.
    void Execute() override { ThreadDone = FSession->Connect() && FSession->Connected(); }

private:
    TImapClient *FSession;
};

} // namespace

TLabelLoader::TLabelLoader(std::unique_ptr<TImapClient> ASession, std::unique_ptr<TSASLXOAuth2> AMechanism)
    : FSession(std::move(ASession)), FMechanism(std::move(AMechanism))
{
    Loaders().insert(this);
}

// Removal here also covers a loader destroyed without reaching Finish.
TLabelLoader::~TLabelLoader()
{
    // The session goes before the mechanism it points to.
    FSession.reset();
    FMechanism.reset();
    Loaders().remove(this);
}

TLabelLoader *TLabelLoader::FromSettings(bool Source)
{
    auto session = std::make_unique<TImapClient>();
    std::unique_ptr<TSASLXOAuth2> mechanism;
    LoadImapAccount(*session, QString::fromLatin1(Source ? kSecSrcImap4 : kSecDstImap4));
    // Only the destination gets the Google login, which may fill the mechanism; the source uses
    // its stored account as is.
    if (!Source)
        SetupDestinationLogin(*session, mechanism);
    return new TLabelLoader(std::move(session), std::move(mechanism));
}

TLabelLoader *TLabelLoader::FromValues(bool Source, const QString &Host, const QString &PortText,
                                       const QString &User, const QString &Password)
{
    auto session = std::make_unique<TImapClient>();
    std::unique_ptr<TSASLXOAuth2> mechanism;
    bool numeric = false;
    // " 993 " gives 993; empty text, "abc", "0" or "70000" fall back to kDefaultImapPort.
    const uint port = PortText.trimmed().toUInt(&numeric);
    session->SetHost(Host);
    session->SetPort(numeric && port > 0 && port <= 65535 ? quint16(port) : quint16(kDefaultImapPort));
    session->SetUsername(User);
    session->SetPassword(Password);
    session->SetMaxLineLength(SessionMaxLineLength);
    if (!Source)
        SetupDestinationLogin(*session, mechanism);
    return new TLabelLoader(std::move(session), std::move(mechanism));
}

void TLabelLoader::Start()
{
    // A second call is ignored, so one loader never runs two connect threads.
    if (FStarted)
        return;
    FStarted = true;
    Q_EMIT Connecting();
    auto *worker = new TImapConnectThread(FSession.get());
    worker->FreeOnTerminate = true;
    worker->OnTerminate = [this](TWorkerThread *W) {
        ConnectDone(static_cast<TImapConnectThread *>(W)->ThreadDone);
    };
    worker->Start();
}

void TLabelLoader::ConnectDone(bool Connected)
{
    // On failure the session is freed at once and Finish follows ConnectFailed, so ConnectFailed,
    // Listed and Ended keep the order that the header promises.
    if (!Connected) {
        FSession.reset();
        Q_EMIT ConnectFailed();
        Finish();
        return;
    }
    Q_EMIT Listing();
    auto *worker = new TImapGetMailBoxThread(FSession.get());
    worker->FreeOnTerminate = true;
    worker->OnTerminate = [this](TWorkerThread *W) {
        auto *listing = static_cast<TImapGetMailBoxThread *>(W);
        ListDone(listing->ThreadDone, listing->MailBoxList());
    };
    worker->Start();
}

void TLabelLoader::ListDone(bool Ok, const QStringList &Labels)
{
    // The session is closed before the result is reported; Listed and Ended follow.
    FSession.reset();
    Q_EMIT Listed(Ok, Labels);
    Finish();
}

void TLabelLoader::Finish()
{
    // Ended comes before removal and deleteLater, so its handlers can still use the loader;
    // deletion waits for the event loop.
    Q_EMIT Ended();
    Loaders().remove(this);
    deleteLater();
}

int TLabelLoader::Running()
{
    return int(Loaders().size());
}

void TLabelLoader::WaitForAll(int TimeoutMs)
{
    // Each round waits at most 100 ms for events, so the deadline is checked often; a timeout of 0
    // skips the loop but still runs the pending deletions.
    QDeadlineTimer deadline(TimeoutMs);
    while (!Loaders().isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // Freed loaders are deleted later: let that happen too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
