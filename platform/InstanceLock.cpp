#include "platform/InstanceLock.h"

#include "common/CommonLib.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <mutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock files this process holds. flock() conflicts between two open files
// even inside one process; a second guard of the same name in this process
// must not take this process for another one.
std::mutex HeldLock;
QSet<QString> &HeldNames()
{
    static QSet<QString> Names;
    return Names;
}

constexpr int MaxFileNameBytes = 255;

} // namespace

QString TMutexCheck::LockFileName(const QString &MutexStr)
{
    QString Name = MutexStr;
    Name.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (Name == QLatin1String(".") || Name == QLatin1String("..") ||
        QFile::encodeName(Name).size() > MaxFileNameBytes)
        Name =
            QString::fromLatin1(QCryptographicHash::hash(MutexStr.toUtf8(), QCryptographicHash::Md5).toHex());
    return Name;
}

QString TMutexCheck::LockFolder()
{
    const QString Runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!Runtime.isEmpty() && QDir::isAbsolutePath(Runtime) && QFileInfo(Runtime).isDir())
        return QDir::cleanPath(Runtime) + QLatin1Char('/');
    return TempFolder();
}

TMutexCheck::TMutexCheck(const QString &MutexStr)
{
    const QString Name = MutexStr.isEmpty() ? RunningExecutablePath() : MutexStr;
    if (Name.isEmpty())
        return;
    FLockFilePath = LockFolder() + LockFileName(Name);

    const std::lock_guard<std::mutex> Guard(HeldLock);
    if (HeldNames().contains(FLockFilePath)) {
        FHeldEarlier = true;
        return;
    }

    // Never through a link, and never a file of another user: in a shared
    // temporary folder either could let someone else hold our name.
    const int Fd = ::open(QFile::encodeName(FLockFilePath).constData(),
                          O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (Fd < 0)
        return;
    struct stat St;
    if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || St.st_uid != ::geteuid()) {
        ::close(Fd);
        return;
    }
    int Rc;
    do {
        Rc = ::flock(Fd, LOCK_EX | LOCK_NB);
    } while (Rc != 0 && errno == EINTR);
    if (Rc == 0) {
        FMutexHandle = Fd;
        HeldNames().insert(FLockFilePath);
        return;
    }
    FAlreadyExists = errno == EWOULDBLOCK;
    ::close(Fd);
}

TMutexCheck::~TMutexCheck()
{
    // The descriptor stays open on purpose; the process's end releases the lock.
}
