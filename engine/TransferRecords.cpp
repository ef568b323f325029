/*
 * Keeps the progress file and each label's failed list in step with every message's outcome. Each
 * entry point takes the single mutex from RecordLock before it opens a TFailedList, so no other
 * thread loads a list between its load and its save. RecordDownloadFailed reuses
 * RecordUploadFailed and so takes that lock only once.
 */
#include "engine/TransferRecords.h"

#include "storage/FailedList.h"
#include "storage/Progress.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex &RecordLock()
{
    // A function-local static is built on first use, so no caller depends on the order of static
    // initialization.
    static QMutex Lock;
    return Lock;
}

} // namespace

void RecordUploaded(const QString &Host, const QString &User, const QString &Label, qint64 UID)
{
    QMutexLocker Lock(&RecordLock());
    WriteProgressUID(Host, User, Label, UID);
    TFailedList Failed(Host, User, Label);
    Failed.EraseUID(UID);
}

void RecordUploadFailed(const QString &Host, const QString &User, const QString &Label, qint64 UID)
{
    QMutexLocker Lock(&RecordLock());
    TFailedList Failed(Host, User, Label);
    Failed.AddUID(UID);
}

void RecordDownloadFailed(const QString &Host, const QString &User, const QString &Label, qint64 UID)
{
    RecordUploadFailed(Host, User, Label, UID);
}

void RecordSkipped(const QString &Host, const QString &User, const QString &Label, qint64 UID)
{
    QMutexLocker Lock(&RecordLock());
    TFailedList Failed(Host, User, Label);
    Failed.EraseUID(UID);
}

QStringList FailedUIDs(const QString &Host, const QString &User, const QString &Label)
{
    QMutexLocker Lock(&RecordLock());
    const TFailedList Failed(Host, User, Label);
    return Failed.List();
}

void PruneFailedUIDs(const QString &Host, const QString &User, const QString &Label,
                     const std::function<bool(qint64 UID)> &Keep)
{
    QMutexLocker Lock(&RecordLock());
    TFailedList Failed(Host, User, Label);
    for (int I = Failed.Count() - 1; I >= 0; --I) {
        bool Ok = false;
        qint64 UID = Failed.List()[I].toLongLong(&Ok);
        if (!Ok)
            UID = -1;
        if (!Keep(UID))
            Failed.Delete(I);
    }
    Failed.Save();
}
