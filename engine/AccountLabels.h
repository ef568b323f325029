#pragma once

#include <QString>
#include <QStringList>

// The labels (mailboxes) of one stored account, for the headless command's
// "labels": connects as the list update would (the destination with its
// Google login when authorized), lists, and logs out.
struct TAccountLabels
{
    bool Done = false;
    // Why it failed, for a person: the host and the client's reason.
    QString Error;
    QStringList Labels;
};

// Blocks the calling thread for the connection and the listing.
TAccountLabels ListAccountLabels(bool Source);
