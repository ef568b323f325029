/*
 * Answers QueryVolumeInfo by asking statfs and statvfs about the nearest existing folder of a
 * path. It then turns the file system's magic number into a name and a drive type through a fixed
 * table. ExistingFolderOf walks up the path until something exists, so a path not yet created
 * still yields its volume. statfs supplies the magic and the file system id, and statvfs supplies
 * the name length limit, the block count and the fragment size.
 */
#include "platform/VolumeInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <sys/statfs.h>
#include <sys/statvfs.h>

namespace {

// One row of the magic table: the f_type value, the name reported for it and the drive type
// returned for it.
struct TFsName
{
    quint64 Magic;
    const char *Name;
    quint32 DriveType;
};

// Magic numbers of the file systems a program folder is likely to live on.
constexpr TFsName FsNames[] = {
    {0xEF53, "ext4", 3},         {0x9123683E, "btrfs", 3},   {0x58465342, "xfs", 3},
    {0x2FC12FC1, "zfs", 3},      {0xF2F52010, "f2fs", 3},    {0x3153464A, "jfs", 3},
    {0x52654973, "reiserfs", 3}, {0x4D44, "vfat", 3},        {0x2011BAB0, "exfat", 3},
    {0x5346544E, "ntfs", 3},     {0x65735546, "fuseblk", 3}, {0x794C7630, "overlay", 3},
    {0x73717368, "squashfs", 3}, {0x9660, "iso9660", 5},     {0x01021994, "tmpfs", 6},
    {0x858458F6, "ramfs", 6},    {0x6969, "nfs", 4},         {0xFF534D42, "cifs", 4},
    {0xFE534D42, "smb2", 4},     {0x517B, "smb", 4},         {0x9FA0, "proc", 3},
    {0x62656572, "sysfs", 3},
};

QString ExistingFolderOf(const QString &Path)
{
    // An empty path stands for the current folder; absoluteFilePath also resolves a relative path
    // against the current folder.
    QFileInfo Info(Path.isEmpty() ? QDir::currentPath() : Path);
    QString Candidate = Info.absoluteFilePath();
    // Climbs one level at a time. At the root, absolutePath returns the root itself, which ends
    // the loop even when nothing exists; for example "/a/b/c" with only "/a" present gives "/a".
    while (!QFileInfo::exists(Candidate)) {
        const QString Parent = QFileInfo(Candidate).absolutePath();
        if (Parent == Candidate)
            break;
        Candidate = Parent;
    }
    return Candidate;
}

} // namespace

TVolumeInfo QueryVolumeInfo(const QString &Path)
{
    TVolumeInfo Result;
    // encodeName gives the local 8-bit form that the system calls expect.
    const QByteArray Native = QFile::encodeName(ExistingFolderOf(Path));
    struct statfs Fs
    {
    };
    struct statvfs Vfs
    {
    };
    // If either call fails, Result comes back with Ok false and every figure still at its default.
    if (::statfs(Native.constData(), &Fs) != 0 || ::statvfs(Native.constData(), &Vfs) != 0)
        return Result;

    // f_type goes through quint32 before widening, so a value that is negative as a signed number
    // is not sign-extended and matches the table's unsigned magic.
    const quint64 Magic = quint64(quint32(Fs.f_type));
    Result.DriveType = 3;
    // Kept when no row matches; for example magic 0x1234 gives "0x00001234" with drive type 3.
    Result.FileSystemName = QStringLiteral("0x%1").arg(Magic, 8, 16, QLatin1Char('0'));
    for (const TFsName &Known : FsNames) {
        if (Known.Magic == Magic) {
            Result.FileSystemName = QString::fromLatin1(Known.Name);
            Result.DriveType = Known.DriveType;
            break;
        }
    }
    Result.MaxComponentLength = quint32(Vfs.f_namemax);
    int FsId[2] = {0, 0};
    // The 8-byte id is read as two ints and XORed to fit the 32-bit SerialNumber; the
    // static_assert stops the build if f_fsid is not the size of two ints.
    static_assert(sizeof(Fs.f_fsid) == sizeof(FsId));
    memcpy(FsId, &Fs.f_fsid, sizeof(FsId));
    Result.SerialNumber = quint32(FsId[0]) ^ quint32(FsId[1]);
    // Block count times fragment size; for example 1000 blocks of 4096 bytes give 4096000.
    Result.SizeBytes = qint64(Vfs.f_blocks) * qint64(Vfs.f_frsize);
    Result.Ok = true;
    return Result;
}
