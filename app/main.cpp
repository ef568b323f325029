#include "app/LeakReport.h"
#include "common/CommonLib.h"
#include "platform/InstanceLock.h"
#include "ui/ExecForm.h"
#include "ui/LabelLoader.h"
#include "ui/LogListForm.h"
#include "ui/RowImages.h"

#include <QApplication>
#include <QDesktopServices>
#include <QSocketNotifier>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Folders and files open as local files; anything with a scheme as a URL.
QUrl ShellUrl(const QString &File)
{
    const QUrl url(File, QUrl::StrictMode);
    if (url.isValid() && url.scheme().size() > 1)
        return url;
    return QUrl::fromLocalFile(File);
}

bool OpenWithDesktop(const QString &File)
{
    const QUrl url = ShellUrl(File);
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    if (QThread::currentThread() == app->thread())
        return QDesktopServices::openUrl(url);
    // From a shell-open thread: the desktop services belong to the window
    // thread; nobody waits for the answer there.
    QMetaObject::invokeMethod(
        app, [url] { QDesktopServices::openUrl(url); }, Qt::QueuedConnection);
    return true;
}

// SIGTERM (a session ending, a service manager) and SIGINT close the main
// window as the user would: the engine's work ends, the cache is tidied.
int SignalPipe[2] = {-1, -1};

void OnTerminateSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(SignalPipe[1], &byte, 1);
}

// Installed before anything else, so that no early signal is lost: a byte
// written before the window exists closes it as soon as it does.
void CatchTerminateSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0)
        return;
    struct sigaction action = {};
    action.sa_handler = OnTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void CloseOnSignals(QWidget *MainForm)
{
    if (SignalPipe[0] < 0)
        return;
    auto *notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, MainForm);
    QObject::connect(notifier, &QSocketNotifier::activated, MainForm, [MainForm] {
        char byte;
        [[maybe_unused]] const ssize_t read = ::read(SignalPipe[0], &byte, 1);
        // A dialog open at the time is closed first (a settings dialog with a
        // connection test running refuses; the window then waits for it).
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
        MainForm->close();
    });
}

} // namespace

int main(int argc, char *argv[])
{
    // "/debug" as the first argument: report memory still held at exit.
    if (argc > 1 && strcasecmp(argv[1], "/debug") == 0)
        EnableLeakReport();

    CatchTerminateSignals();

    // One process per executable path: a second start ends silently.
    TMutexCheck guard;
    if (guard.AlreadyExists())
        return 0;

    {
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Tidewell"));
        QGuiApplication::setDesktopFileName(QStringLiteral("tidewell"));
        QApplication::setWindowIcon(ApplicationIcon());
        SetShellOpenHandler(OpenWithDesktop);

        auto execForm = std::make_unique<TExecForm>();
        auto logListForm = std::make_unique<TLogListForm>();
        execForm->SetLogListForm(logListForm.get());
        CloseOnSignals(execForm.get());
        execForm->show();
        app.exec();
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);

        // The main window finishes the engine's work and tidies the cache.
        execForm.reset();
        logListForm.reset();
        // A label or connection check of a dialog closed early still ends on
        // its own; it may not outlive the application object.
        TLabelLoader::WaitForAll(60000);
        SetShellOpenHandler({});
        if (TLabelLoader::Running() > 0) {
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }
    // The program always ends with 0, like a second start does.
    return 0;
}
