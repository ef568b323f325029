#pragma once

#include "common/KeyValueItem.h"

#include <QDate>
#include <QString>

class QObject;
class TMessageListModel;

// What the transfer engine needs from the program's window: the status line,
// the message list and the few values the window keeps. The main window
// implements it; so do the headless command (THeadlessHost) and the tests.
//
// Threads. Every member is called on the window thread: the thread that owns
// HostContext() and runs its event loop. The list update and the download
// pass run there already. The upload run, which has a thread of its own,
// never calls a member directly: it posts the call to HostContext() and waits
// until the window thread has run it (THandOver). A host must therefore keep
// its event loop running while an upload run is active, and must not block
// the window thread waiting for the run (TTransferCoordinator's destructor
// knows how to end a run safely).
//
// Ownership. The host owns the message list and, through its rows, every
// TImapData record, and the contact list that every record points to. The
// engine objects hold references to the host and must be destroyed before it
// (TTransferCoordinator first, then the host's list).
class TEngineHost
{
public:
    virtual ~TEngineHost() = default;

    // The object that calls from the upload run are posted to; it lives on
    // the window thread for as long as the host.
    virtual QObject *HostContext() = 0;

    // The single status line. ClearTimeSec > 0 clears the text after that
    // many seconds (a later text cancels the pending clear); Level >= 0 also
    // records the text in the log with its time. The engine passes 0 while a
    // step runs, 3 after one message, 5 after a step and 10 after a failure,
    // always with Level 0. May block briefly to paint the text before the
    // caller blocks the window thread.
    virtual void StatusInfo(const QString &S, int ClearTimeSec, int Level) = 0;

    // The rows. The list update appends a label's rows in one batch; the runs
    // only read them and change their records' states.
    virtual TMessageListModel &MessageList() = 0;

    // Shows the row's record as it is now (captions, size, state, image).
    virtual void UpdateItem(int Row) = 0;
    // Recomputes the message counter ("n/N件").
    virtual void UpdateStatusCounter() = 0;
    // Makes Row the only selected row and scrolls it into view (the upload
    // run does this for the message it is about to upload).
    virtual void SelectRow(int Row) = 0;
    // A label's rows have been appended: re-lay out the list (the subject
    // column sizes itself to the rows).
    virtual void RowsAdded() = 0;

    // The contact pairs (mail address, display name) shared by every record.
    // Only ever appended to; never cleared while the host lives.
    virtual TKeyValueList *ContactList() = 0;
    // The target date: a downloaded message dated before this day is skipped.
    virtual QDate StartDate() const = 0;

    // Notifications from TTransferCoordinator, after its own bookkeeping: a
    // list update ended (EndState 1 listed, 2 cancelled, 3 failed, 4 no
    // usable label pair), the download pass ended, the upload run ended, and
    // any change of what is active (to enable or disable actions).
    virtual void ListExecEnded(int EndState) { (void)EndState; }
    virtual void DownloadPassEnded() {}
    virtual void AppendRunEnded() {}
    virtual void ActivityChanged() {}
};
