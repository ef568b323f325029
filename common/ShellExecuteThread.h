#pragma once

#include "common/WorkerThread.h"

#include <QString>

// Opens a file, folder or URL with the desktop's handler on a worker thread, so
// that the window thread never waits for the desktop. Always the verb "open".
class TShellExecuteThread : public TWorkerThread
{
public:
    TShellExecuteThread(const QString &AFileName, const QString &AParameter)
        : FExecFile(AFileName), FParam(AParameter)
    {
    }

    const QString &FileName() const { return FExecFile; }
    const QString &Parameter() const { return FParam; }
    // What the open request returned; valid once the thread has finished.
    bool Opened() const { return FOpened; }

protected:
    void Execute() override;

private:
    QString FExecFile;
    QString FParam;
    bool FOpened = false;
};
