/*
 * Free helpers for text, the command line, program and temporary paths, file and folder handling,
 * number and date captions, the version text and opening files with the desktop. The folder
 * functions walk trees through TFindFirst, which lists entries in code-unit name order with hidden
 * ones included, and they use lstat so that a link is handled as an entry and never followed into.
 * Date captions all go through FormatDateTimePattern, with ZeroDateTime standing in for an invalid
 * value. The only shared state is the shell-open handler, which is guarded by a mutex.
 */
#include "common/CommonLib.h"

#include "common/FindFirst.h"
#include "common/ShellExecuteThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>

#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

#ifndef TIDEWELL_VERSION
// Without a build-time definition, GetFileVersionText answers with an empty version text.
#define TIDEWELL_VERSION ""
#endif

// --- strings ---------------------------------------------------------------

QString TrimBlanks(const QString &S)
{
    // For an all-blank input such as "  ", First runs past Last (2 against 1), so the second loop
    // never starts and mid(2, 0) gives an empty string.
    qsizetype First = 0;
    qsizetype Last = S.size() - 1;
    while (First <= Last && S.at(First).unicode() <= 32)
        ++First;
    while (Last >= First && S.at(Last).unicode() <= 32)
        --Last;
    return S.mid(First, Last - First + 1);
}

bool IsEmptyStr(const QString &S, bool TrimFirst)
{
    return (TrimFirst ? TrimBlanks(S) : S).isEmpty();
}

bool IsNotEmptyStr(const QString &S, bool TrimFirst)
{
    return !IsEmptyStr(S, TrimFirst);
}

QString IfThenStr(bool Condition, const QString &A, const QString &B)
{
    return Condition ? A : B;
}

int IfThenInt(bool Condition, int A, int B)
{
    return Condition ? A : B;
}

QString ReplaceSubText(const QString &S, const QString &OldText, const QString &NewText, bool CaseSensitive,
                       bool ReplaceAll)
{
    // An empty OldText returns S unchanged instead of reaching replace or indexOf with an empty
    // needle.
    if (OldText.isEmpty())
        return S;
    const Qt::CaseSensitivity Cs = CaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    QString Result = S;
    if (ReplaceAll)
        return Result.replace(OldText, NewText, Cs);
    // Without ReplaceAll only the first match, in the requested case sensitivity, is replaced.
    const qsizetype Pos = Result.indexOf(OldText, 0, Cs);
    if (Pos >= 0)
        Result.replace(Pos, OldText.size(), NewText);
    return Result;
}

QString Dequote(const QString &S, bool TrimFirst)
{
    const QString T = TrimFirst ? TrimBlanks(S) : S;
    // The size test keeps a lone '"' from counting as both the opening and the closing quote; a
    // pair of quotes alone ("") gives an empty text.
    if (T.size() > 1 && T.startsWith(QLatin1Char('"')) && T.endsWith(QLatin1Char('"')))
        return T.mid(1, T.size() - 2);
    return T;
}

// --- command line ----------------------------------------------------------

bool HasSwitch(const QString &Name)
{
    if (!QCoreApplication::instance())
        return false;
    // QCoreApplication::arguments needs an application object, which is why the check comes first.
    return HasSwitch(Name, QCoreApplication::arguments());
}

bool HasSwitch(const QString &Name, const QStringList &ArgumentsWithProgram)
{
    // Stops at index 1 so that the program name at index 0 is never matched.
    for (qsizetype I = ArgumentsWithProgram.size() - 1; I >= 1; --I) {
        if (ArgumentsWithProgram.at(I).compare(Name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// --- program location ------------------------------------------------------

QString RunningExecutablePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString ExeFolder(bool WithDelimiter)
{
    QString Folder;
    const QString Home = qEnvironmentVariable(ProgramFolderEnv);
    if (!Home.isEmpty())
        Folder = QDir::cleanPath(QDir(Home).absolutePath());
    else
        Folder = QFileInfo(RunningExecutablePath()).absolutePath();
    const bool HasDelimiter = Folder.endsWith(QLatin1Char('/'));
    // The size test keeps the root folder "/" from being chopped to an empty path.
    if (WithDelimiter && !HasDelimiter)
        Folder += QLatin1Char('/');
    else if (!WithDelimiter && HasDelimiter && Folder.size() > 1)
        Folder.chop(1);
    return Folder;
}

QString ExeFileName()
{
    return ExeFolder(true) + QStringLiteral("tidewell");
}

QString TempFolder()
{
    // Qt answers with an empty path when TMPDIR names a missing folder; the
    // root folder must never stand in for it.
    QString Folder = QDir::tempPath();
    if (Folder.isEmpty())
        Folder = QStringLiteral("/tmp");
    if (!Folder.endsWith(QLatin1Char('/')))
        Folder += QLatin1Char('/');
    return Folder;
}

// --- files and folders -----------------------------------------------------

namespace {

// The entry itself, a dangling link included (QFileInfo::exists follows links).
bool EntryExists(const QString &Path)
{
    struct stat St;
    return ::lstat(QFile::encodeName(Path).constData(), &St) == 0;
}

bool IsSymLinkPath(const QString &Path)
{
    struct stat St;
    return ::lstat(QFile::encodeName(Path).constData(), &St) == 0 && S_ISLNK(St.st_mode);
}

// The folder argument of the tree functions, without a trailing "/", so that a
// link given as the folder is seen as the link and not as its target.
QString TreeRoot(const QString &Folder)
{
    return QDir::cleanPath(Folder);
}

bool DeleteEntry(const QString &Path)
{
    // The plain remove comes first; permissions are only changed when it fails.
    if (QFile::remove(Path))
        return true;
    // A read-only file gets its write bit back and one more try. Never for a
    // link: changing its permissions would change the target's.
    if (EntryExists(Path) && !IsSymLinkPath(Path) && IsReadOnlyFile(Path)) {
        QFile::setPermissions(Path, QFile::permissions(Path) | QFileDevice::WriteOwner);
        QFile::remove(Path);
    }
    // Success is judged by whether the entry is gone, so an entry that disappeared in the meantime
    // also counts as deleted.
    return !EntryExists(Path);
}

} // namespace

qint64 FileSizeOf(const QString &Path)
{
    // Files only (folders are skipped), and with a wildcard the first match in code-unit name
    // order.
    TFindFirst Find(Path, true, false);
    if (Find.FileFind())
        return Find.SearchRec().Size;
    return -1;
}

bool SetFileDateTime(const QString &Path, const QDateTime &LocalDateTime)
{
    if (!LocalDateTime.isValid())
        return false;
    const QDateTime Local = LocalDateTime.toLocalTime();
    const QDate Date = Local.date();
    // Years outside 1980..2107 are refused before anything is stored.
    if (Date.year() < 1980 || Date.year() > 2107)
        return false;
    const QTime Time = Local.time();
    // The stored form counts seconds in steps of two.
    const QDateTime Stored(Date, QTime(Time.hour(), Time.minute(), Time.second() & ~1), Qt::LocalTime);
    // A local date and time that does not form a valid QDateTime is refused rather than stored.
    if (!Stored.isValid())
        return false;
    struct timespec Times[2];
    Times[0].tv_sec = 0;
    Times[0].tv_nsec = UTIME_OMIT; // access time stays
    Times[1].tv_sec = static_cast<time_t>(Stored.toSecsSinceEpoch());
    Times[1].tv_nsec = 0;
    // With flags 0, utimensat follows a link and sets the time on its target.
    return ::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), Times, 0) == 0;
}

bool IsReadOnlyFile(const QString &Path)
{
    const QFileInfo Info(Path);
    // QFileInfo::exists follows links, so a dangling link is not read-only; only the owner's write
    // bit is looked at.
    if (!Info.exists())
        return false;
    return !(Info.permissions() & QFileDevice::WriteOwner);
}

bool DeleteFolderTree(const QString &Folder, bool KeepTop)
{
    bool Result = !Folder.isEmpty();
    if (!Result)
        return false;
    const QString Root = TreeRoot(Folder);
    if (IsSymLinkPath(Root)) {
        // Never walk into a link: only the link itself goes.
        if (KeepTop)
            return false;
        return QFile::remove(Root);
    }
    // TFindFirst turns "*.*" into "*", so names without a dot and hidden entries are found too.
    TFindFirst Find(Root + QStringLiteral("/*.*"), true, true);
    // The loop ends at the first entry that cannot be removed, and Result then stops the folder
    // itself from being removed.
    while (Result && Find.FileFind()) {
        const QString Entry = Find.SearchPath();
        if (Find.SearchIsDir())
            Result = DeleteFolderTree(Entry, false);
        else
            Result = DeleteEntry(Entry);
    }
    if (KeepTop)
        return Result;
    if (Result)
        Result = QDir().rmdir(Root);
    return Result;
}

bool RemoveEmptyFolders(const QString &Folder, bool KeepTop)
{
    bool Result = !Folder.isEmpty();
    if (!Result)
        return false;
    const QString Root = TreeRoot(Folder);
    // A link given as the folder is an entry, not a folder to empty or remove.
    if (IsSymLinkPath(Root))
        return true;
    bool HasFiles = false;
    TFindFirst Find(Root + QStringLiteral("/*.*"), true, true);
    // A subfolder is emptied or removed before its parent is decided on; only files, not
    // subfolders, set HasFiles.
    while (Result && Find.FileFind()) {
        if (Find.SearchIsDir())
            Result = RemoveEmptyFolders(Find.SearchPath(), false);
        else
            HasFiles = true; // links, too, keep their folder
    }
    if (!KeepTop && !HasFiles && Result)
        Result = QDir().rmdir(Root);
    return Result;
}

// --- numbers and dates -----------------------------------------------------

namespace {

QString GroupThousands(qint64 N)
{
    const bool Negative = N < 0;
    // Through unsigned so that the most negative value has a magnitude too.
    const quint64 Magnitude = Negative ? 0 - static_cast<quint64>(N) : static_cast<quint64>(N);
    const QString Digits = QString::number(Magnitude);
    QString Result;
    const qsizetype Len = Digits.size();
    for (qsizetype I = 0; I < Len; ++I) {
        // A comma goes wherever the digits still to come are a multiple of three: for "1234567"
        // (Len 7) that happens at I = 1 and I = 4, giving "1,234,567".
        if (I > 0 && (Len - I) % 3 == 0)
            Result += QLatin1Char(',');
        Result += Digits.at(I);
    }
    return Negative ? QLatin1Char('-') + Result : Result;
}

QString Padded(int Value, int Width)
{
    // Pads with leading zeros up to Width but never truncates: Padded(7, 2) is "07" and
    // Padded(2024, 2) stays "2024".
    return QStringLiteral("%1").arg(Value, Width, 10, QLatin1Char('0'));
}

} // namespace

QString FormatCount(qint64 N)
{
    if (N == 0)
        return QStringLiteral("0");
    return GroupThousands(N);
}

QString FormatByteSize(qint64 Size)
{
    if (Size > 1024) {
        // Rounds up to whole kilobytes: 1,500,000 bytes is 1464 KB plus a remainder, which gives
        // "1,465 KB". Exactly 1024 bytes is still shown as "1024 B".
        const qint64 Kb = Size / 1024 + (Size % 1024 != 0 ? 1 : 0);
        return GroupThousands(Kb) + QStringLiteral(" KB");
    }
    if (Size >= 0)
        return QString::number(Size) + QStringLiteral(" B");
    return QString();
}

QDateTime ZeroDateTime()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime);
}

bool IsZeroOrLess(const QDateTime &Value)
{
    return !Value.isValid() || Value <= ZeroDateTime();
}

QString FormatDateTimePattern(const QString &Pattern, const QDateTime &Value)
{
    // An invalid value is formatted as ZeroDateTime, so the caption reads 1899/12/30.
    const QDateTime Local = Value.isValid() ? Value.toLocalTime() : ZeroDateTime();
    const QDate D = Local.date();
    const QTime T = Local.time();
    const QLocale C = QLocale::c();

    QString Out;
    QChar LastToken;
    const qsizetype Len = Pattern.size();
    qsizetype I = 0;
    while (I < Len) {
        const QChar Ch = Pattern.at(I);
        if (Ch == QLatin1Char('"') || Ch == QLatin1Char('\'')) {
            // Quoted text is copied without its quotes.
            qsizetype J = I + 1;
            while (J < Len && Pattern.at(J) != Ch)
                ++J;
            Out += Pattern.mid(I + 1, J - I - 1);
            I = J + 1;
            continue;
        }
        const QChar Lower = Ch.toLower();
        // A run of the same letter, with case ignored, forms one token whose length picks the
        // form, e.g. "MMM" gives a short month name.
        qsizetype Count = 1;
        while (I + Count < Len && Pattern.at(I + Count).toLower() == Lower)
            ++Count;
        QChar Token = Lower;
        // "m" right after an hour (separators in between allowed) means minutes.
        if (Token == QLatin1Char('m') && LastToken == QLatin1Char('h'))
            Token = QLatin1Char('n');
        if (Lower.isLetter() && Lower.unicode() < 128)
            LastToken = Token;

        switch (Token.unicode()) {
        case 'y':
            Out += Count <= 2 ? Padded(D.year() % 100, 2) : Padded(D.year(), 4);
            break;
        case 'm':
            if (Count == 1)
                Out += QString::number(D.month());
            else if (Count == 2)
                Out += Padded(D.month(), 2);
            else
                Out += C.monthName(D.month(), Count == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
            break;
        case 'd':
            if (Count == 1)
                Out += QString::number(D.day());
            else if (Count == 2)
                Out += Padded(D.day(), 2);
            else if (Count <= 4)
                Out += C.dayName(D.dayOfWeek(), Count == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
            else
                Out += FormatDateTimePattern(QStringLiteral("yyyy/mm/dd"), Local);
            break;
        case 'h':
            Out += Count == 1 ? QString::number(T.hour()) : Padded(T.hour(), 2);
            break;
        case 'n':
            Out += Count == 1 ? QString::number(T.minute()) : Padded(T.minute(), 2);
            break;
        case 's':
            Out += Count == 1 ? QString::number(T.second()) : Padded(T.second(), 2);
            break;
        case 'z':
            Out += Count == 1 ? QString::number(T.msec()) : Padded(T.msec(), 3);
            break;
        case '/':
            Out += QString(Count, QLatin1Char('/'));
            break;
        case ':':
            Out += QString(Count, QLatin1Char(':'));
            break;
        default:
            // Any other character run, including letters without a meaning here, is copied exactly
            // as written.
            Out += Pattern.mid(I, Count);
            break;
        }
        I += Count;
    }
    return Out;
}

QString FormatDateRelative(bool EmptyIfZero, const QString &SameDayFormat, const QString &SameYearFormat,
                           const QDateTime &Value, const QDateTime &Reference, const QString &OtherFormat)
{
    if (EmptyIfZero && IsZeroOrLess(Value))
        return QString();
    // Both dates are compared in local time, so a value just after local midnight counts as the
    // next day even when its UTC date is still the previous one.
    const QDateTime Ref = IsZeroOrLess(Reference) ? QDateTime::currentDateTime() : Reference.toLocalTime();
    const QDate ValueDate = (Value.isValid() ? Value.toLocalTime() : ZeroDateTime()).date();
    const QDate RefDate = Ref.date();
    if (ValueDate == RefDate)
        return FormatDateTimePattern(SameDayFormat, Value);
    if (ValueDate.year() == RefDate.year())
        return FormatDateTimePattern(SameYearFormat, Value);
    return FormatDateTimePattern(OtherFormat, Value);
}

// --- version and shell -----------------------------------------------------

QString GetFileVersionText(const QString &Path)
{
    // Only the program itself carries a version here; a missing file means the
    // running executable, as an empty path does.
    if (Path.isEmpty() || !QFileInfo::exists(Path))
        return QStringLiteral(TIDEWELL_VERSION);
    // canonicalFilePath resolves links on both sides, so a link to the running executable also
    // gets the version; it is empty when the file cannot be resolved, which the isEmpty test
    // catches.
    const QString Own = QFileInfo(RunningExecutablePath()).canonicalFilePath();
    if (!Own.isEmpty() && QFileInfo(Path).canonicalFilePath() == Own)
        return QStringLiteral(TIDEWELL_VERSION);
    return QString();
}

namespace {

// Guards ShellOpenHandler, which SetShellOpenHandler writes and ShellOpen reads, possibly from a
// TShellExecuteThread.
std::mutex ShellOpenHandlerLock;
std::function<bool(const QString &)> ShellOpenHandler;

} // namespace

void SetShellOpenHandler(std::function<bool(const QString &)> Handler)
{
    const std::lock_guard<std::mutex> Guard(ShellOpenHandlerLock);
    ShellOpenHandler = std::move(Handler);
}

bool ShellOpen(const QString &File, const QString &Parameters, bool OnThread, const QString &Verb)
{
    Q_UNUSED(Verb);
    if (OnThread) {
        // The thread frees itself when it finishes (FreeOnTerminate), and true is returned before
        // File is checked, so an empty File still gives true here.
        auto *Thread = new TShellExecuteThread(File, Parameters);
        Thread->FreeOnTerminate = true;
        Thread->Start();
        return true;
    }
    if (File.isEmpty())
        return false;

    std::function<bool(const QString &)> Handler;
    {
        const std::lock_guard<std::mutex> Guard(ShellOpenHandlerLock);
        // The handler is copied under the lock and called outside it, so a slow handler does not
        // block SetShellOpenHandler, and a handler that calls it does not deadlock.
        Handler = ShellOpenHandler;
    }
    if (Handler)
        return Handler(File);

    // One argument, no shell. A name that begins with "-" would read as an option.
    const QString Argument = File.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + File : File;
    // startDetached answers whether xdg-open could be started, not whether the file was actually
    // opened.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {Argument});
}
