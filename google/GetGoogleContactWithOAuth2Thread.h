#pragma once

#include "common/KeyValueItem.h"
#include "common/WorkerThread.h"

#include <QString>

// Downloads the user's Google contacts (People API, one page of at most 1000
// people) on a worker thread and appends one pair (mail address, name) per
// address to a contact list.
//
// The list belongs to the creator (the main window's contact list) and must
// stay alive and untouched by others until the thread has ended; the thread
// only appends to it. Pairs appended before a failure stay. ThreadDone is
// written on the worker thread and may be read once the thread has finished
// (in OnTerminate or after WaitFor()). The thread shows nothing.
class TGetGoogleContactWithOAuth2Thread : public TWorkerThread
{
    Q_OBJECT
public:
    // AToken: an access token with the contacts read-only scope. AMaxCount:
    // the number of people to ask for, lowered to 1000; 0 or less sends no
    // page size. The People API host comes from TGoogleConfig::Load().
    TGetGoogleContactWithOAuth2Thread(const QString &AToken, TKeyValueList *AContactList, int AMaxCount);
    ~TGetGoogleContactWithOAuth2Thread() override;

    const QString &Token() const { return FToken; }
    // The request URL this thread sends (for the log of the caller and tests).
    QString RequestUrl() const;

    bool ThreadDone = false;

protected:
    void Execute() override;

private:
    bool Download();

    const QString FToken;
    int FMaxCount;
    TKeyValueList *const FContactList;
    QString FEndpoint;
};

// Adds the pairs of one People API reply (the connections request) to List.
// False when the reply is not a JSON object with a "connections" array or a
// person breaks its shape (see the .cpp); pairs added before that stay.
bool AppendPeopleConnections(const QString &Text, TKeyValueList &List);

// The text of a JSON value as its JSON text passed through UnescapeJsonString:
// a string value comes back exactly as it is.
QString UnescapeJsonString(const QString &Text);
