#pragma once

// The program's general-purpose free functions: strings, numbers, dates,
// files, folders, the command line, the version text and shell opening.
// None of them keeps state between calls; all are re-entrant.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

// --- strings ---------------------------------------------------------------

// Trimming removes leading and trailing blanks and control characters (code
// units up to 32).
QString TrimBlanks(const QString &S);
bool IsEmptyStr(const QString &S, bool TrimFirst = true);
bool IsNotEmptyStr(const QString &S, bool TrimFirst = true);
QString IfThenStr(bool Condition, const QString &A, const QString &B = QString());
int IfThenInt(bool Condition, int A, int B = 0);
QString ReplaceSubText(const QString &S, const QString &OldText, const QString &NewText, bool CaseSensitive,
                       bool ReplaceAll);
// S (trimmed first when asked); when longer than one character and both
// beginning and ending with a double quote, the text between them.
QString Dequote(const QString &S, bool TrimFirst = true);

// --- command line ----------------------------------------------------------

// True when any argument after the program name, examined from the last to the
// first, equals Name without regard to case (the whole argument must match).
// Arguments default to the running application's (none without an application
// object).
bool HasSwitch(const QString &Name);
bool HasSwitch(const QString &Name, const QStringList &ArgumentsWithProgram);

// --- program location ------------------------------------------------------

// The environment variable that moves the program folder (settings, progress
// and failed lists) elsewhere: tests and the headless command use it.
inline constexpr const char *ProgramFolderEnv = "TIDEWELL_HOME";

// Full path of the program file that the settings (".ini") and progress
// (".lst") files are named after: "<program folder>/tidewell".
QString ExeFileName();
// The program folder: TIDEWELL_HOME when set, else the running executable's
// folder; with a trailing "/" when asked.
QString ExeFolder(bool WithDelimiter);
// Full path of the running executable itself (never moved by TIDEWELL_HOME).
QString RunningExecutablePath();
// The user's temporary folder with a trailing "/" ("/tmp/" when TMPDIR names
// a missing folder).
QString TempFolder();

// --- files and folders -----------------------------------------------------

// Size in bytes of the first file matching Path (wildcards allowed), -1 when none.
qint64 FileSizeOf(const QString &Path);
// Sets the last-write time from a local date and time, in two-second steps
// (seconds rounded down to even); years outside 1980..2107 cannot be set.
bool SetFileDateTime(const QString &Path, const QDateTime &LocalDateTime);
bool IsReadOnlyFile(const QString &Path);
// Deletes a folder with everything in it; stops at the first entry that cannot
// be removed. With KeepTop the folder itself stays.
bool DeleteFolderTree(const QString &Folder, bool KeepTop = false);
// Removes the folders below Folder (and Folder itself unless KeepTop) that
// hold no files.
bool RemoveEmptyFolders(const QString &Folder, bool KeepTop = false);

// --- numbers and dates -----------------------------------------------------

// "0" for 0, else n with "," as thousands separator.
QString FormatCount(qint64 N);
// "1024 B", "2 KB", "1,465 KB"; empty for a negative size.
QString FormatByteSize(qint64 Size);

// The zero date-time of the record and list captions: 1899-12-30 00:00 local.
// An invalid QDateTime counts as this zero.
QDateTime ZeroDateTime();
// True for an invalid date-time or one at or before ZeroDateTime().
bool IsZeroOrLess(const QDateTime &Value);
// Formats with a date-time pattern in the program's own pattern language:
// "yyyy", "yy", "m"/"mm" (month; minutes right after h/hh), "d"/"dd", "h"/"hh",
// "n"/"nn" (minutes), "s"/"ss"; "/" and ":" are the date and time separators
// ("/" and ":"), anything else is copied.
QString FormatDateTimePattern(const QString &Pattern, const QDateTime &Value);
// Same day as the reference: SameDayFormat; same year: SameYearFormat; else
// OtherFormat. A reference of zero or less means now. With EmptyIfZero a value
// of zero or less gives an empty text.
QString FormatDateRelative(bool EmptyIfZero, const QString &SameDayFormat, const QString &SameYearFormat,
                           const QDateTime &Value, const QDateTime &Reference, const QString &OtherFormat);

// --- version and shell -----------------------------------------------------

// The program's version text (compiled in) for the running executable or an
// empty Path; empty for another file, which carries no version here.
QString GetFileVersionText(const QString &Path = QString());
// Opens File (a folder, file or URL) with the desktop's handler and returns
// whether the request was accepted. On a thread: starts a self-freeing
// TShellExecuteThread and returns true at once. Every verb means "open" here,
// and Parameters are not passed on (the desktop handler takes the file only).
// Without a handler (see SetShellOpenHandler) "xdg-open" is started with File as
// its single argument; no shell ever reads File.
bool ShellOpen(const QString &File, const QString &Parameters = QString(), bool OnThread = false,
               const QString &Verb = QStringLiteral("open"));
// The desktop handler that ShellOpen uses (the windows set one that asks the
// desktop services); an empty function restores "xdg-open". The handler may be
// called on a worker thread, so it must be safe to call from any thread.
void SetShellOpenHandler(std::function<bool(const QString &)> Handler);
