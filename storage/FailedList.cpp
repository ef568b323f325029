/*
 * Keeps one label's failed UIDs in a string list that is sorted without regard to case, has no
 * duplicates and is mirrored in a file whose name comes from ProgressKey. The constructor loads
 * the file line by line through Insert, which places each entry at the position the binary search
 * in Find returns. AddUID and EraseUID change the list and rewrite the file through Save. Each of
 * these takes one process-wide recursive mutex, so Save can lock it again while AddUID or EraseUID
 * already holds it.
 */
#include "storage/FailedList.h"

#include "common/CommonLib.h"
#include "platform/IniFile.h"
#include "storage/Progress.h"

#include <QFile>
#include <QMutexLocker>
#include <QRecursiveMutex>

#include <stdexcept>

namespace {

// A function-local static, created on first use. It is recursive because AddUID and EraseUID lock
// it and then call Save, which locks it again.
QRecursiveMutex &FailedListLock()
{
    static QRecursiveMutex Lock;
    return Lock;
}

} // namespace

TFailedList::TFailedList(const QString &AHostName, const QString &AAccount, const QString &AMailBox)
    : FFileName(ExeFolder(true) + QStringLiteral("Failed_") + ProgressKey(AHostName, AAccount, AMailBox) +
                QStringLiteral(".lst"))
{
    QMutexLocker Locker(&FailedListLock());
    QFile File(FFileName);
    if (!File.exists())
        return;
    if (!File.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("%1 を開けません").arg(FFileName).toStdString());
    // Lines are taken as Latin-1 and trimmed, which drops the CR of each CR LF. Because they go
    // through Insert, a hand-edited file is sorted and its duplicates are dropped.
    const QString Text = QString::fromLatin1(File.readAll());
    for (QString Line : Text.split(QLatin1Char('\n'))) {
        Line = Line.trimmed();
        if (!Line.isEmpty())
            Insert(Line);
    }
}

// Keeps only the low 32 bits: 4294967301 gives "5", and -1 gives "4294967295".
QString TFailedList::UIDText(qint64 AUID)
{
    // The stores keep 32-bit values; as unsigned every IMAP UID keeps its text.
    return QString::number(quint32(AUID & 0xFFFFFFFF));
}

qsizetype TFailedList::Find(const QString &Text, bool &Found) const
{
    // Lower-bound search: Low ends at the first entry not less than Text. For the list {"10", "9"}
    // and Text "2" it returns 1 with Found false.
    qsizetype Low = 0, High = FFailedList.size();
    while (Low < High) {
        const qsizetype Mid = (Low + High) / 2;
        if (FFailedList[Mid].compare(Text, Qt::CaseInsensitive) < 0)
            Low = Mid + 1;
        else
            High = Mid;
    }
    Found = Low < FFailedList.size() && FFailedList[Low].compare(Text, Qt::CaseInsensitive) == 0;
    return Low;
}

void TFailedList::Insert(const QString &Text)
{
    bool Found = false;
    const qsizetype At = Find(Text, Found);
    if (!Found)
        FFailedList.insert(At, Text);
}

bool TFailedList::ExistsUID(qint64 AUID) const
{
    bool Found = false;
    Find(UIDText(AUID), Found);
    return Found;
}

bool TFailedList::AddUID(qint64 AUID)
{
    QMutexLocker Locker(&FailedListLock());
    // ExistsUID takes no lock itself; the lock held here makes the check and the insert one step.
    if (ExistsUID(AUID))
        return false;
    Insert(UIDText(AUID));
    Save();
    return true;
}

bool TFailedList::EraseUID(qint64 AUID)
{
    QMutexLocker Locker(&FailedListLock());
    bool Found = false;
    const qsizetype At = Find(UIDText(AUID), Found);
    if (!Found)
        return false;
    FFailedList.removeAt(At);
    Save();
    return true;
}

void TFailedList::Save()
{
    QMutexLocker Locker(&FailedListLock());
    if (FFailedList.isEmpty()) {
        if (QFile::exists(FFileName) && !QFile::remove(FFileName))
            throw EIniWriteError(FFileName);
        return;
    }
    QByteArray Data;
    for (const QString &Line : FFailedList)
        Data += Line.toLatin1() + "\r\n";
    WriteFileAtomic(FFileName, Data);
}
