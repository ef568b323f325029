#pragma once

#include "common/KeyValueItem.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>

class TMimeMessage;

// The progress of one record through the transfer. The ordinals are fixed.
enum TImapState : int
{
    imNone = 0,          // listed, not yet downloaded
    imDownloading = 1,   // download started
    imDownloadDone = 2,  // cache file written and its header loaded
    imUploading = 3,     // upload started
    imUploadDone = 4,    // appended to the destination
    imDownloadError = 5, // the download failed
    imUploadError = 6,   // the append failed
    imSkip = 7,          // older than the target date, or without a readable date
};

// "uid" + the low 32 bits of the UID as a signed number of at least 8 digits +
// ".eml": 1234 -> "uid00001234.eml".
QString CacheFileNameOf(qint64 UID);

// One message of the source account found by a list update: UID, labels,
// state, and once downloaded its cache file and the header read from it.
// Every caption is computed when read.
//
// Threads: the fetch worker sets FileName while the record is imDownloading;
// afterwards the window thread reads the captions and the append worker reads
// EmojiSubject, DateStrForImap and FileName. State may be read and written from
// any thread. No method throws.
class TImapData
{
public:
    TImapData(qint64 AUID, const QString &ASrcLabel, const QString &ADstLabel);
    ~TImapData();
    TImapData(const TImapData &) = delete;
    TImapData &operator=(const TImapData &) = delete;

    qint64 UID() const { return FUID; }

    const QString &FileName() const { return FFileName; }
    // Stores the cache file's path; when the file exists, takes its size, loads
    // its header (a file that cannot be read leaves the record without
    // message) and sets the file's last-write time to the message's date.
    void SetFileName(const QString &Value);

    const QString &SrcLabel() const { return FSrcLabel; }
    void SetSrcLabel(const QString &Value) { FSrcLabel = Value; }
    const QString &DstLabel() const { return FDstLabel; }
    void SetDstLabel(const QString &Value) { FDstLabel = Value; }

    // The decoded subject; empty without message.
    QString Subject() const;
    // The Date header in local time; invalid (zero) without message or readable date.
    QDateTime TimeStamp() const;
    // The list's date caption relative to Now (the current time when invalid):
    // "h:nn" today, "m/dd hh:nn" this year, else "yyyy/mm/dd hh:nn"; a message
    // without a date shows 1899/12/30 00:00; empty without message.
    QString DateStr(const QDateTime &Now = QDateTime()) const;
    // True when the message has no or an empty In-Reply-To header.
    bool IsSendMail() const;
    // The cache file's size; -1 before a cache file is set or when it is missing.
    qint64 Size() const { return FFileSize; }
    // The recipients (a message of one's own) or the sender, with the contacts'
    // display names applied to the loaded message (the file is not touched).
    QString ToFromCaption() const;
    // The APPEND internal date "05-Mar-2024 09:30:00 +0900" in the zone written
    // in the Date header; empty without message, date or numeric zone.
    QString DateStrForImap() const;
    bool EmojiSubject() const;

    // The main window's contact list; shared, never freed by the record.
    TKeyValueList *ContactList() const { return FContactList; }
    void SetContactList(TKeyValueList *Value) { FContactList = Value; }

    // The loaded header; null without one.
    const TMimeMessage *Message() const { return FIdMessage.get(); }

    std::atomic<TImapState> State{imNone};

private:
    qint64 FUID;
    std::unique_ptr<TMimeMessage> FIdMessage;
    QString FFileName;
    QString FSrcLabel;
    QString FDstLabel;
    TKeyValueList *FContactList = nullptr;
    qint64 FFileSize = -1;
};
