#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

class TImapClient;
class TSASLXOAuth2;
class TWorkerThread;

// Connects one IMAP session and lists its labels, for the label dialog and
// the settings dialog's connection test: connecting and logging in run on a
// worker thread, the listing on a TImapGetMailBoxThread; every signal is
// emitted on the window thread.
//
// The loader owns its session and, for a destination logged in with Google,
// the XOAUTH2 mechanism; it frees them and itself when the listing (or the
// connection) has ended. A dialog that closes early simply stops listening
// (its connections go with it); the loader still finishes on its own, and
// WaitForAll() lets start-up wait for such loaders before the program ends.
class TLabelLoader : public QObject
{
    Q_OBJECT
public:
    // A session to connect as it is set up (host, port, login).
    TLabelLoader(std::unique_ptr<TImapClient> ASession, std::unique_ptr<TSASLXOAuth2> AMechanism);
    ~TLabelLoader() override;

    // A session set up from the stored account (SrcImap4 or DstImap4, the
    // destination with its Google login when authorized); may exchange the
    // stored authorization for an access token on the calling thread.
    static TLabelLoader *FromSettings(bool Source);
    // A session set up from typed values; the destination logs in with the
    // stored Google authorization when it yields a token, else with Password.
    static TLabelLoader *FromValues(bool Source, const QString &Host, const QString &PortText,
                                    const QString &User, const QString &Password);

    // Starts connecting. Call once.
    void Start();

    // Loaders that have not ended yet, in this process.
    static int Running();
    // Runs the event loop until every loader has ended or TimeoutMs passed.
    static void WaitForAll(int TimeoutMs);

Q_SIGNALS:
    void Connecting();
    void Listing();
    void ConnectFailed();
    // The end of the listing: Ok false when the server refused it.
    void Listed(bool Ok, const QStringList &Labels);
    // Always last, after ConnectFailed or Listed; the loader is freed next.
    void Ended();

private:
    void ConnectDone(bool Connected);
    void ListDone(bool Ok, const QStringList &Labels);
    void Finish();

    std::unique_ptr<TImapClient> FSession;
    std::unique_ptr<TSASLXOAuth2> FMechanism;
    bool FStarted = false;
};
