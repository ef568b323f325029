#pragma once

#include "common/WorkerThread.h"

#include <QList>
#include <QString>
#include <QStringList>

class TImapClient;
class TImapData;

// The four short-lived workers that run the slow IMAP steps. Each runs one
// step on its own thread (Start()), reports one Boolean outcome and changes
// record states; none shows anything, none connects, disconnects or frees the
// session it was given (apart from FreeIdImap4), and the session and record
// stay their owners'. The owner starts the next worker on a session only after
// the previous one has ended, so a session is used by one thread at a time.
// A worker is created suspended; Start() runs it. Results are read after the
// end: in OnTerminate (on the creating thread) or after WaitFor().

// Lists the mailboxes ("labels") of an account. Started with FreeOnTerminate
// by the list update and the dialogs.
class TImapGetMailBoxThread : public TWorkerThread
{
public:
    explicit TImapGetMailBoxThread(TImapClient *AIdImap4);

    TImapClient *IdIMAP4() const { return FIdImap4; }
    // The names found, decoded, in the server's order; owned by the worker.
    const QStringList &MailBoxList() const { return FMailBoxList; }
    // Frees the session the worker was given and forgets it: for a dialog
    // that created a session (with new) for this one listing.
    void FreeIdImap4();

    // True when the session was connected and the listing succeeded.
    bool ThreadDone = false;

protected:
    void Execute() override;

private:
    TImapClient *FIdImap4;
    QStringList FMailBoxList;
};

// Lists the UIDs of one source label that are to be copied: those above the
// last UID copied, and those whose upload failed before.
class TImapGetUIDThread : public TWorkerThread
{
public:
    TImapGetUIDThread(TImapClient *AIdImap4, const QString &AMailBoxName, qint64 ALastUID);

    TImapClient *IdIMAP4() const { return FIdImap4; }
    const QString &MailBoxName() const { return FMailBoxName; }
    qint64 LastUID() const { return FLastUID; }
    // Replaces the failed UIDs (decimal texts) to list again; before Start().
    void AddFailedList(const QStringList &AFailedList) { FFailedList = AFailedList; }
    // The UIDs to copy, in the server's order (the last UID copied left out).
    const QList<qint64> &UIDList() const { return FUIDList; }

    // The search criterion after "UID SEARCH UID": the failed UIDs, each
    // followed by ",", then LastUID + 1 and ":* ALL" ("12,15,101:* ALL").
    // Entries that are not UIDs (1..2147483647) are left out.
    static QString UidSetText(const QStringList &AFailedList, qint64 ALastUID);

    bool ThreadDone = false;

protected:
    void Execute() override;

private:
    TImapClient *FIdImap4;
    QString FMailBoxName;
    qint64 FLastUID;
    QStringList FFailedList;
    QList<qint64> FUIDList;
};

// Downloads one message into its cache file. Selects the record's source
// label unless the session has it selected already; reuses an existing cache
// file without fetching. The file appears under its name only when complete.
class TImapFetchThread : public TWorkerThread
{
public:
    TImapFetchThread(TImapClient *AIdImap4, TImapData *AImapData, const QString &ASaveFolder);

    TImapData *ImapData() const { return FImapData; }
    // True when the cache file holds the message (the record's FileName is then set).
    bool FetchDone() const { return FDone; }

protected:
    void Execute() override;

private:
    TImapClient *FIdImap4;
    TImapData *FImapData;
    QString FSaveFilder;
    bool FDone = false;
};

// Appends one downloaded message to its destination label. Not freed on
// termination: the upload run waits for it and frees it.
class TImapAppendThread : public TWorkerThread
{
public:
    TImapAppendThread(TImapClient *AIdImap4, TImapData *AImapData, bool ACacheBackup);

    TImapData *ImapData() const { return FImapData; }
    // True when the server accepted the APPEND.
    bool AppendDone() const { return FDone; }

protected:
    void Execute() override;

private:
    TImapClient *FIdImap4;
    TImapData *FImapData;
    bool FCacheBackup;
    bool FDone = false;
};
