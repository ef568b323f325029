#include "engine/DownloadPass.h"

#include "common/CommonLib.h"
#include "engine/EngineHost.h"
#include "engine/ImapData.h"
#include "engine/ImapWorkers.h"
#include "engine/ListExecMain.h"
#include "engine/MessageListModel.h"
#include "engine/TransferRecords.h"
#include "storage/Cache.h"

#include <exception>

TDownloadPass::TDownloadPass(TEngineHost &AHost, TListExecMain &AListExecMain)
    : FHost(AHost), FListExecMain(AListExecMain)
{
}

TDownloadPass::~TDownloadPass()
{
    if (FWorker) {
        // Let the message in flight finish, but run nothing afterwards.
        FWorker->OnTerminate = nullptr;
        FWorker->FreeOnTerminate = false;
        FWorker->WaitFor();
        delete FWorker;
        FWorker = nullptr;
    }
}

void TDownloadPass::StatusInfo(const QString &Text, int ClearTimeSec)
{
    FHost.StatusInfo(Text, ClearTimeSec, 0);
}

QString TDownloadPass::Caption(const TImapData &Data)
{
    return QStringLiteral("(UID:") + QString::number(Data.UID()) + QLatin1Char('/') + Data.SrcLabel() +
           QLatin1Char(')');
}

void TDownloadPass::Start()
{
    if (FActive)
        return;
    FActive = true;
    FNextRow = 0;
    FCurrentRow = -1;
    DownloadStep(nullptr);
}

void TDownloadPass::Finish(TImapFetchThread *Sender)
{
    TImapData *Data = Sender->ImapData();
    TMessageListModel &List = FHost.MessageList();
    const int Row = List.RowOf(Data, FCurrentRow);
    if (!Data || Row < 0)
        return;
    const QString Host = FListExecMain.SrcSession().Host();
    const QString User = FListExecMain.SrcSession().Username();

    if (Sender->FetchDone()) {
        StatusInfo(QStringLiteral("メール取得完了 ") + Caption(*Data), 3);
        // The target date is a day: a message of that day itself is copied. A
        // message without a readable date is copied too (without an internal
        // date), since nothing says it is old.
        const QDateTime Stamp = Data->TimeStamp();
        if (!IsZeroOrLess(Stamp) && Stamp.toLocalTime().date() < FHost.StartDate()) {
            Data->State = imSkip;
            try {
                RecordSkipped(Host, User, Data->SrcLabel(), Data->UID());
            } catch (const std::exception &) {
                // It is listed and skipped again next time; nothing is lost.
            }
        } else {
            Data->State = imDownloadDone;
        }
    } else {
        // Also when the worker ended before the fetch (label not selectable,
        // connection trouble): the message must be listed again next time.
        Data->State = imDownloadError;
        StatusInfo(QStringLiteral("メール取得失敗 ") + Caption(*Data), 10);
        try {
            RecordDownloadFailed(Host, User, Data->SrcLabel(), Data->UID());
        } catch (const std::exception &) {
            // The failed list cannot be written; the status text has told.
        }
    }
    FHost.UpdateItem(Row);
}

void TDownloadPass::DownloadStep(TImapFetchThread *Sender)
{
    if (Sender) {
        FWorker = nullptr;
        Finish(Sender);
        if (OnMessageDone)
            OnMessageDone();
    }
    if (!FActive)
        return;

    TMessageListModel &List = FHost.MessageList();
    while (FNextRow < List.Count() && List.Item(FNextRow)->State != imNone)
        ++FNextRow;
    if (FCancelFlag || FNextRow >= List.Count()) {
        FActive = false;
        FCurrentRow = -1;
        if (OnEndOfPass)
            OnEndOfPass();
        return;
    }

    const int Row = FNextRow;
    TImapData *Data = List.Item(Row);
    StatusInfo(QStringLiteral("メール取得中 ") + Caption(*Data) + QStringLiteral("..."), 0);
    TImapClient &Session = FListExecMain.SrcSession();
    const QString Folder = CacheFolder(Session.Host(), Session.Username(), Data->SrcLabel(), true);
    Data->State = imDownloading;
    FHost.UpdateItem(Row);

    FCurrentRow = Row;
    FWorker = new TImapFetchThread(&Session, Data, Folder);
    FWorker->FreeOnTerminate = true;
    FWorker->OnTerminate = [this](TWorkerThread *W) { DownloadStep(static_cast<TImapFetchThread *>(W)); };
    FWorker->Start();
}
