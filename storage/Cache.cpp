#include "storage/Cache.h"

#include "common/CommonLib.h"
#include "storage/Protect.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t PrivateMode = 0700;

enum class TRootState
{
    Absent,
    Ours,
    Foreign
};

// A root we may use is absent (we make it) or a real folder of our own.
TRootState RootState(const QString &Path)
{
    struct stat St
    {
    };
    if (::lstat(QFile::encodeName(Path).constData(), &St) != 0)
        return errno == ENOENT ? TRootState::Absent : TRootState::Foreign;
    if (S_ISDIR(St.st_mode) && St.st_uid == ::geteuid())
        return TRootState::Ours;
    return TRootState::Foreign;
}

// Makes the root (mode 0700) or tightens an own one; false when the path
// turned out not to be ours.
bool EnsurePrivateRoot(const QString &Path)
{
    const QByteArray Native = QFile::encodeName(Path);
    if (::mkdir(Native.constData(), PrivateMode) != 0 && errno != EEXIST)
        return false;
    if (RootState(Path) != TRootState::Ours)
        return false;
    return ::chmod(Native.constData(), PrivateMode) == 0;
}

bool EnsureFolder(const QString &Path)
{
    return ::mkdir(QFile::encodeName(Path).constData(), PrivateMode) == 0 || errno == EEXIST;
}

QString HostFolder(const QString &Host)
{
    return CacheRootFolder() + QLatin1Char('/') + Md5Id(Host, true);
}

} // namespace

QString CacheRootFolder()
{
    const QString Temp = TempFolder();
    const QString Shared = Temp + QStringLiteral("Tidewell");
    const QString PerUser = Temp + QStringLiteral("Tidewell-%1").arg(::geteuid());
    for (const QString &Candidate : {Shared, PerUser}) {
        if (RootState(Candidate) != TRootState::Foreign)
            return Candidate;
    }
    // Both names are taken by someone else: a fresh folder of our own for
    // this process (the cache then lasts for this run only).
    static QMutex Lock;
    static QString Fresh;
    QMutexLocker Locker(&Lock);
    if (!Fresh.startsWith(PerUser + QLatin1Char('-')) || RootState(Fresh) != TRootState::Ours) {
        QByteArray Template = QFile::encodeName(PerUser) + "-XXXXXX";
        if (::mkdtemp(Template.data()))
            Fresh = QFile::decodeName(Template);
        else
            Fresh = PerUser;
    }
    return Fresh;
}

QString CacheFolder(const QString &Host, const QString &User, const QString &Label, bool Create)
{
    const QString Root = CacheRootFolder();
    const QString HostPath = Root + QLatin1Char('/') + Md5Id(Host, true);
    const QString UserPath = HostPath + QLatin1Char('/') + Md5Id(User, true);
    const QString LabelPath = UserPath + QLatin1Char('/') + Md5Id(Label, true);
    if (Create && EnsurePrivateRoot(Root) && EnsureFolder(HostPath) && EnsureFolder(UserPath))
        EnsureFolder(LabelPath);
    return LabelPath;
}

void EraseHostCache(const QString &Host)
{
    if (IsEmptyStr(Host, true))
        return;
    DeleteFolderTree(HostFolder(Host), false);
}

void CleanHostCache(const QString &Host)
{
    if (IsEmptyStr(Host, true))
        return;
    RemoveEmptyFolders(HostFolder(Host), false);
}
