#pragma once

#include <QByteArray>
#include <QDate>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <stdexcept>

// A write to a settings-style file that the system refused (read-only file,
// no right to create a file in its folder, disk full). what() is the UTF-8 of
// Message(): "<path> に書き込めません".
class EIniWriteError : public std::runtime_error
{
public:
    explicit EIniWriteError(const QString &FileName);
    QString Message() const { return FMessage; }
    QString FileName() const { return FFileName; }

private:
    QString FFileName;
    QString FMessage;
};

// Writes Data to FileName so that a crash leaves either the old or the new
// content, never a truncated file: a temporary file in the same folder is
// written, flushed to disk and renamed over the target. An existing file keeps
// its permission bits; a new one is private to the user (0600). A file whose
// permission bits allow no writing counts as read-only and is refused, as is a
// folder where no file can be created. Throws EIniWriteError and leaves the
// target as it was on every failure.
void WriteFileAtomic(const QString &FileName, const QByteArray &Data);

// An INI file read and written key by key like the Windows private-profile
// functions: every write goes to disk at once, there is no cache, and each
// read opens the file anew. Section and key names match without regard to
// case. On reading, blanks around a value and one pair of double quotes
// enclosing it are dropped, and at most 2047 characters are returned.
//
// The file is written in windows-31j without a byte-order mark, with CR LF
// lines; a content that windows-31j cannot hold is written in UTF-8 with a
// byte-order mark instead, so nothing is lost. Reading accepts either, and LF
// lines. A missing, empty, truncated or damaged file reads as defaults.
//
// All TIniFile objects of the process share one lock (ProcessLock()), so the
// upload run's thread and the window thread never interleave a read-modify-
// write of the same file. Callers that need several calls to be one step
// (read, compare, write) hold the lock around them; it is recursive.
class TIniFile
{
public:
    static constexpr int MaxValueLength = 2047;

    explicit TIniFile(const QString &FileName);
    QString FileName() const { return FFileName; }

    static QRecursiveMutex &ProcessLock();

    QString ReadString(const QString &Section, const QString &Ident, const QString &Default) const;
    // Throws EIniWriteError when the file cannot be written; the file then stays as it was.
    void WriteString(const QString &Section, const QString &Ident, const QString &Value);

    // Decimal, or hexadecimal after "0x"; anything else gives Default.
    int ReadInteger(const QString &Section, const QString &Ident, int Default) const;
    void WriteInteger(const QString &Section, const QString &Ident, int Value);

    // Read as an integer, any value but 0 is true; written "1" or "0".
    bool ReadBool(const QString &Section, const QString &Ident, bool Default) const;
    void WriteBool(const QString &Section, const QString &Ident, bool Value);

    // The program's short date format "yyyy/MM/dd" (one-digit month and day read too).
    QDate ReadDate(const QString &Section, const QString &Ident, const QDate &Default) const;
    void WriteDate(const QString &Section, const QString &Ident, const QDate &Value);

    // Key names of a section in file order (each name once).
    QStringList ReadSection(const QString &Section) const;
    QStringList ReadSections() const;
    bool SectionExists(const QString &Section) const;
    bool ValueExists(const QString &Section, const QString &Ident) const;

    void EraseSection(const QString &Section);
    void DeleteKey(const QString &Section, const QString &Ident);

private:
    QString FFileName;
};
