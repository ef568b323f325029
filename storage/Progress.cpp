/*
 * Reads and writes the highest uploaded UID of each (host, user, label) in an INI file beside the
 * program, in a section named by ProgressKey. Every stored value goes through StoredToUID, so a
 * stored negative int reads back as its unsigned 32-bit UID.
 */
#include "storage/Progress.h"

#include "common/CommonLib.h"
#include "platform/IniFile.h"
#include "storage/Protect.h"

#include <QMutexLocker>

namespace {

// The stored 32-bit value as the UID it stands for.
qint64 StoredToUID(int Stored)
{
    // For example, a stored -2 becomes 4294967294.
    return qint64(quint32(Stored));
}

} // namespace

QString ProgressFileName()
{
    return ExeFileName() + QStringLiteral(".lst");
}

QString ProgressKey(const QString &Host, const QString &User, const QString &Label)
{
    return Md5Id(Host + QLatin1Char('/') + User + QLatin1Char('/') + Label, false);
}

qint64 ReadProgressUID(const QString &Host, const QString &User, const QString &Label)
{
    return StoredToUID(TIniFile(ProgressFileName()).ReadInteger(ProgressKey(Host, User, Label), kKeyUID, 0));
}

void WriteProgressUID(const QString &Host, const QString &User, const QString &Label, qint64 UID)
{
    const QString Key = ProgressKey(Host, User, Label);
    const qint64 Uid32 = UID & 0xFFFFFFFF;
    // The process-wide INI lock keeps the comparison below and the write together as one step
    // against other writers in this process.
    QMutexLocker Locker(&TIniFile::ProcessLock());
    TIniFile Ini(ProgressFileName());
    Ini.WriteString(Key, kKeyInfo, Host + QLatin1Char('/') + Label);
    if (Ini.ValueExists(Key, kKeyUID) && StoredToUID(Ini.ReadInteger(Key, kKeyUID, 0)) >= Uid32)
        return;
    Ini.WriteInteger(Key, kKeyUID, int(quint32(Uid32)));
}
