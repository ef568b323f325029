#pragma once

#include <QString>
#include <QtGlobal>

// The progress file beside the program: per source account and label, the
// highest UID known to be uploaded. One section per label, named by its
// record key, with "Info" (host/label, for people) and "UID".
//
// UIDs are stored as 32-bit values in decimal. A stored negative number is
// the low 32 bits of a UID above 2147483647 and reads back as that UID, so
// every IMAP UID (1 to 4294967295) survives the file.

inline constexpr auto kKeyInfo = "Info";
inline constexpr auto kKeyUID = "UID";

// The program file's path with ".lst".
QString ProgressFileName();
// Md5Id(host + "/" + user + "/" + label) in the ANSI code page. Nothing is
// escaped: a "/" inside host or user can make two accounts share a key.
QString ProgressKey(const QString &Host, const QString &User, const QString &Label);
// The stored UID of a label; 0 when none is stored or the file cannot be read.
qint64 ReadProgressUID(const QString &Host, const QString &User, const QString &Label);
// Writes Info, then UID unless a higher UID is already stored: a retried
// upload of an older, failed message never moves the progress back. The read
// and the write are one step under the INI lock. Throws EIniWriteError.
void WriteProgressUID(const QString &Host, const QString &User, const QString &Label, qint64 UID);
