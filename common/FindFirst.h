#pragma once

#include <QDateTime>
#include <QFileInfoList>
#include <QString>

// Attribute bits of a found entry (the values of the classic file search).
inline constexpr int faReadOnly = 0x01;
inline constexpr int faHidden = 0x02;
inline constexpr int faSysFile = 0x04;
inline constexpr int faDirectory = 0x10;
inline constexpr int faArchive = 0x20;
inline constexpr int faSymLink = 0x400;
// Everything a search reports: files, folders, hidden, system, read-only and archive entries.
inline constexpr int faAnyFile = 511;

// One found entry.
struct TSearchRec
{
    QString Name; // entry name without its folder
    qint64 Size = 0;
    int Attr = 0;   // fa* bits
    QDateTime Time; // last modification, local time
};

// Walks the entries of one folder that match a wildcard path such as
// "/tmp/Tidewell/*.*" ("*" and "?" are the wildcards; "*.*" matches every name,
// with or without a dot). "." and ".." are never reported.
//
// A symbolic link is reported as an entry of its own with faSymLink and never
// with faDirectory, even when it points at a folder: whoever walks a tree with
// this class never follows a link out of it.
//
// The folder is read when FileFind() is first called; entries come in the
// code-unit order of their names.
class TFindFirst
{
public:
    TFindFirst(const QString &FindPath, bool FindFile, bool FindDir);
    ~TFindFirst() = default;
    TFindFirst(const TFindFirst &) = delete;
    TFindFirst &operator=(const TFindFirst &) = delete;

    // Advances to the next reported entry; false when there is none.
    bool FileFind();

    // Whether the current entry has any of the bits in Attr.
    bool SearchType(int Attr) const { return (FSR.Attr & Attr) != 0; }
    bool SearchIsDir() const { return SearchType(faDirectory); }
    QDateTime SearchDateTime() const { return FSR.Time; }
    const TSearchRec &SearchRec() const { return FSR; }
    // Full path of the current entry (its folder joined with its name).
    QString SearchPath() const;

private:
    void OpenSearch();
    bool Wanted(int Attr) const;

    QString FFindPath;
    QString FFolder;
    TSearchRec FSR;
    bool FFindFile;
    bool FFindDir;
    bool FFindAll;
    bool FFirstFind = false;
    QFileInfoList FEntries;
    qsizetype FNext = 0;
};
