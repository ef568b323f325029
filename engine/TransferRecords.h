#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// The outcome of each message in the stores that make the next run
// incremental: the progress file (highest uploaded UID of a label) and the
// label's failed list (UIDs to list again).
//
// The download pass writes from the window thread while the upload run
// writes from its own thread, and a TFailedList is read once and saved whole,
// so two of them open at the same time would lose each other's change. Every
// function here therefore runs its read-change-save under one process-wide
// lock. Write errors (EIniWriteError) reach the caller.

// A message was appended: progress Info and UID (never lowered), and the UID
// leaves the failed list.
void RecordUploaded(const QString &Host, const QString &User, const QString &Label, qint64 UID);
// The append failed: the UID goes into the failed list.
void RecordUploadFailed(const QString &Host, const QString &User, const QString &Label, qint64 UID);
// The download failed: the UID goes into the failed list, so that the next
// list update lists the message again even when a later message of the label
// has been uploaded meanwhile.
void RecordDownloadFailed(const QString &Host, const QString &User, const QString &Label, qint64 UID);
// The message is skipped for good (older than the target date): it leaves
// the failed list when it was there.
void RecordSkipped(const QString &Host, const QString &User, const QString &Label, qint64 UID);

// The failed list of a label as decimal texts (empty when it has none).
QStringList FailedUIDs(const QString &Host, const QString &User, const QString &Label);
// Deletes from the label's failed list every entry that Keep does not accept
// (an entry that is not a number is given as -1), and saves it.
void PruneFailedUIDs(const QString &Host, const QString &User, const QString &Label,
                     const std::function<bool(qint64 UID)> &Keep);
