#pragma once

#include <QString>
#include <QStringList>

// The UIDs of one source label whose upload failed, kept in
// "<program folder>/Failed_<record key>.lst" so that the next list update
// lists them again. One UID in decimal per line, CR LF after every line,
// sorted as text without regard to case ("10" before "9"), no duplicates. A
// list that becomes empty has no file.
//
// Created for one use and dropped. Loading and every change with its save
// hold one process-wide lock, so the upload run's thread and the window
// thread never interleave on a file.
class TFailedList
{
public:
    // Loads the list of (host, account, mailbox) when its file exists.
    // Throws std::runtime_error when the file exists but cannot be read.
    TFailedList(const QString &AHostName, const QString &AAccount, const QString &AMailBox);

    QString FileName() const { return FFileName; }

    bool ExistsUID(qint64 AUID) const;
    // False when the UID is already listed (the file is not rewritten);
    // otherwise adds it and saves. Save errors throw EIniWriteError.
    bool AddUID(qint64 AUID);
    // False when the UID is not listed; otherwise removes it and saves.
    bool EraseUID(qint64 AUID);
    // Writes the list (replacing the file), or deletes the file when the list is empty.
    void Save();

    // The sorted entries. Removing entries keeps the order; the list update
    // prunes it this way and then calls Save(). Add only through AddUID.
    const QStringList &List() const { return FFailedList; }
    QStringList &List() { return FFailedList; }
    int Count() const { return int(FFailedList.size()); }
    void Delete(int Index) { FFailedList.removeAt(Index); }

private:
    // Position of Text in the sorted list, or where it would go (Found false).
    qsizetype Find(const QString &Text, bool &Found) const;
    void Insert(const QString &Text);
    static QString UIDText(qint64 AUID);

    QString FFileName;
    QStringList FFailedList;
};
