/*
 * Runs the desktop's open request on the worker thread and keeps its result.
 */
#include "common/ShellExecuteThread.h"

#include "common/CommonLib.h"

void TShellExecuteThread::Execute()
{
    FOpened = ShellOpen(FExecFile, FParam, false, QStringLiteral("open"));
}
