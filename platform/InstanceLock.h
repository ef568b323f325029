#pragma once

#include <QString>

// The single-instance guard: one running process per executable path and user.
//
// The guard is an exclusive flock() on a file in $XDG_RUNTIME_DIR (else the
// temporary folder) named after the running executable's full path with every
// "/" replaced by "_". The lock belongs to the open file, which stays open
// until the process ends, so the name is taken for the whole life of the first
// process, also after the guard object is gone; the system drops the lock when
// that process exits, however it ends. The lock file itself is never deleted.
class TMutexCheck
{
public:
    // An empty MutexStr means the running executable's path.
    explicit TMutexCheck(const QString &MutexStr = QString());
    // Leaves the lock in place: it must outlive the windows' clean-up.
    ~TMutexCheck();
    TMutexCheck(const TMutexCheck &) = delete;
    TMutexCheck &operator=(const TMutexCheck &) = delete;

    // True only when another process holds the lock of the same name. A lock
    // that could not be created at all gives false (the program then runs
    // without a guard).
    bool AlreadyExists() const { return FAlreadyExists; }
    // Whether this process holds the lock (false when it could not be created
    // or another process has it).
    bool Held() const { return FMutexHandle >= 0 || FHeldEarlier; }
    // The lock file that was tried.
    const QString &LockFilePath() const { return FLockFilePath; }

    // The lock file's name for a lock name: every "/" replaced by "_"; a name
    // too long for the file system is replaced by its MD5 in hexadecimal.
    static QString LockFileName(const QString &MutexStr);
    // The folder of the lock files: $XDG_RUNTIME_DIR when it is an existing
    // absolute folder, else the temporary folder.
    static QString LockFolder();

private:
    int FMutexHandle = -1;
    bool FAlreadyExists = false;
    bool FHeldEarlier = false;
    QString FLockFilePath;
};
