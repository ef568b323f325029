/*
 * Implements the windowless engine host: each status text at level 0 or above is timestamped, kept
 * in the log lists and optionally printed, while rows and the counter caption go to the host's own
 * list model. The engine's end-of-step notices are each forwarded to their matching optional
 * callback, which may be left empty.
 */
#include "engine/HeadlessHost.h"

#include <QTime>

THeadlessHost::THeadlessHost(std::FILE *Out, QObject *AParent)
    : QObject(AParent), FOut(Out), FStartDate(2013, 10, 24)
{
}

THeadlessHost::~THeadlessHost() = default;

void THeadlessHost::ClearLog()
{
    FLog.clear();
    FTexts.clear();
}

void THeadlessHost::StatusInfo(const QString &S, int ClearTimeSec, int Level)
{
    // Nothing here is painted, so there is no timer: the clearing time only
    // matters to a window.
    (void)ClearTimeSec;
    FStatusText = S;
    // A negative level only replaces the current status line; the text is not logged, printed or
    // passed to OnStatusInfo.
    if (Level < 0)
        return;
    const QString Line = QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(' ') + S;
    FLog.append(Line);
    FTexts.append(S);
    if (FOut) {
        const QByteArray Utf8 = Line.toUtf8() + '\n';
        std::fwrite(Utf8.constData(), 1, size_t(Utf8.size()), FOut);
        // Flushing after each line makes it visible at once even when Out is a buffered stream.
        std::fflush(FOut);
    }
    // The callback runs after the text is in Log() and Texts(), so a handler already finds it
    // there.
    if (OnStatusInfo)
        OnStatusInfo(S);
}

void THeadlessHost::UpdateItem(int Row)
{
    FList.UpdateItem(Row);
}

void THeadlessHost::UpdateStatusCounter()
{
    FCounterText = FList.CounterText();
}

void THeadlessHost::ListExecEnded(int EndState)
{
    if (OnListExecEnded)
        OnListExecEnded(EndState);
}

void THeadlessHost::DownloadPassEnded()
{
    if (OnDownloadPassEnded)
        OnDownloadPassEnded();
}

void THeadlessHost::AppendRunEnded()
{
    if (OnAppendRunEnded)
        OnAppendRunEnded();
}

void THeadlessHost::ActivityChanged()
{
    if (OnActivityChanged)
        OnActivityChanged();
}
