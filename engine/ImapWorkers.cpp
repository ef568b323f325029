#include "engine/ImapWorkers.h"

#include "engine/HeaderProcessing.h"
#include "engine/ImapData.h"
#include "platform/ImapClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// True when the session broke during the last operation (connection trouble,
// a malformed answer, no answer), as opposed to the server saying NO or a
// local file failing.
bool SessionBroke(const TImapClient &Session)
{
    switch (Session.LastFailure()) {
    case TImapFailure::NotConnected:
    case TImapFailure::Protocol:
    case TImapFailure::Timeout:
    case TImapFailure::Closed:
        return true;
    default:
        return false;
    }
}

} // namespace

// --- TImapGetMailBoxThread ---------------------------------------------------------

TImapGetMailBoxThread::TImapGetMailBoxThread(TImapClient *AIdImap4) : FIdImap4(AIdImap4)
{
}

void TImapGetMailBoxThread::FreeIdImap4()
{
    delete FIdImap4;
    FIdImap4 = nullptr;
}

void TImapGetMailBoxThread::Execute()
{
    ThreadDone = FIdImap4 && FIdImap4->Connected() && FIdImap4->ListMailBoxes(FMailBoxList);
}

// --- TImapGetUIDThread ---------------------------------------------------------------

TImapGetUIDThread::TImapGetUIDThread(TImapClient *AIdImap4, const QString &AMailBoxName, qint64 ALastUID)
    : FIdImap4(AIdImap4), FMailBoxName(AMailBoxName), FLastUID(ALastUID)
{
}

QString TImapGetUIDThread::UidSetText(const QStringList &AFailedList, qint64 ALastUID)
{
    QString text;
    for (const QString &entry : AFailedList) {
        // The failed list is a file: only numbers may reach the command.
        bool ok = false;
        const qint64 uid = entry.trimmed().toLongLong(&ok);
        if (ok && uid >= 1 && uid <= 2147483647)
            text += QString::number(uid) + QLatin1Char(',');
    }
    return text + QString::number(ALastUID + 1) + QStringLiteral(":* ALL");
}

void TImapGetUIDThread::Execute()
{
    if (!FIdImap4 || !FIdImap4->Connected() || !FIdImap4->SelectMailBox(FMailBoxName))
        return;
    QList<qint64> found;
    if (!FIdImap4->UidSearch(QStringLiteral("UID ") + UidSetText(FFailedList, FLastUID), found))
        return;
    // "n:*" always matches the highest UID, which is the last one copied when
    // nothing is new.
    for (const qint64 uid : std::as_const(found)) {
        if (uid != FLastUID)
            FUIDList.append(uid);
    }
    ThreadDone = true;
}

// --- TImapFetchThread ----------------------------------------------------------------

TImapFetchThread::TImapFetchThread(TImapClient *AIdImap4, TImapData *AImapData, const QString &ASaveFolder)
    : FIdImap4(AIdImap4), FImapData(AImapData), FSaveFilder(ASaveFolder)
{
}

void TImapFetchThread::Execute()
{
    if (!FIdImap4 || !FImapData)
        return;
    FImapData->State = imDownloading;
    if (FIdImap4->SelectedMailBox() != FImapData->SrcLabel() &&
        !FIdImap4->SelectMailBox(FImapData->SrcLabel()))
        return;

    const QString cacheFile = QDir(FSaveFilder).filePath(CacheFileNameOf(FImapData->UID()));
    if (QFileInfo::exists(cacheFile)) {
        // Downloaded before (a backup, or a message whose append failed).
        FDone = true;
    } else {
        // The message goes to a temporary file that takes the cache file's
        // name only when complete: a cache file is reused without fetching,
        // so a cut-off download must never be found under that name.
        QSaveFile file(cacheFile);
        file.setDirectWriteFallback(false);
        if (!file.open(QIODevice::WriteOnly)) {
            FImapData->State = imDownloadError;
            return;
        }
        FDone = FIdImap4->UidFetchRfc822(FImapData->UID(), file);
        if (!FDone) {
            file.cancelWriting();
            // Connection trouble ends the step here; the record stays
            // imDownloading for the download pass to settle.
            if (SessionBroke(*FIdImap4))
                return;
        } else if (!file.commit()) {
            FDone = false;
        }
    }
    if (FDone) {
        FImapData->SetFileName(cacheFile);
    } else {
        QFile::remove(cacheFile);
        FImapData->State = imDownloadError;
    }
}

// --- TImapAppendThread ----------------------------------------------------------------

TImapAppendThread::TImapAppendThread(TImapClient *AIdImap4, TImapData *AImapData, bool ACacheBackup)
    : FIdImap4(AIdImap4), FImapData(AImapData), FCacheBackup(ACacheBackup)
{
}

void TImapAppendThread::Execute()
{
    if (!FIdImap4 || !FImapData)
        return;
    FImapData->State = imUploading;
    const QString cacheFile = FImapData->FileName();
    const TPreparedMessage prepared =
        PrepareMessageForAppend(cacheFile, FImapData->EmojiSubject(), FImapData->ContactList());
    if (prepared.Ok)
        FDone = FIdImap4->AppendFile(FImapData->DstLabel(), prepared.FileToSend, FImapData->DateStrForImap());

    // The rewritten copy is removed whatever happened, also when the
    // preparation or the APPEND failed half-way.
    if (!cacheFile.isEmpty()) {
        const QString copy = AddrFileNameOf(cacheFile);
        if (copy != cacheFile)
            QFile::remove(copy);
    }
    if (prepared.Ok && prepared.FileToSend != cacheFile)
        QFile::remove(prepared.FileToSend);

    if (FDone) {
        FImapData->State = imUploadDone;
        if (!FCacheBackup)
            QFile::remove(cacheFile);
    } else {
        // The cache file stays, so a later run sends it without downloading.
        FImapData->State = imUploadError;
    }
}
