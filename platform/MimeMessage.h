#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

// The message object: the header of a message file as read from it, with
// GMime doing the parsing (dates, encoded subject text, address lists and
// their items), and for a whole message also the body, so that a rewritten
// message keeps every untouched header line and its body byte for byte. No
// GMimeMessage is kept: a record holds little more than its header bytes.
// This file pair is the only place that includes gmime.h; every GObject is
// held by RAII and GMime is initialised once, on first use, from whichever
// thread comes first.
//
// Strings: every QString and QByteArray returned here is a copy that the caller
// owns; no pointer into GMime's memory leaves this class.
//
// Threads: one TMimeMessage (and the TMimeAddress items taken from it) is used
// by one thread at a time, including its const methods (the address lists are
// parsed on first use); different messages may be used on different threads.

struct _InternetAddress;
struct _InternetAddressList;
class TMimeMessage;

// The four address lists a message object offers.
enum class TAddressField
{
    From,
    To,
    Cc,
    Bcc
};

// One mailbox of an address list: display name and address, both changeable.
// An item taken from a message shares the mailbox with it (a change shows in
// the message and marks its list as changed for writing); an item made with
// the two-string constructor stands alone. Copies share the same mailbox.
class TMimeAddress
{
public:
    TMimeAddress() = default;
    TMimeAddress(const QString &Name, const QString &Address);
    TMimeAddress(const TMimeAddress &Other);
    TMimeAddress(TMimeAddress &&Other) noexcept;
    TMimeAddress &operator=(const TMimeAddress &Other);
    TMimeAddress &operator=(TMimeAddress &&Other) noexcept;
    ~TMimeAddress();

    bool IsNull() const { return FItem == nullptr; }
    // The display name, decoded; empty when there is none.
    QString Name() const;
    void SetName(const QString &Name);
    // The address as written (a quoted local part keeps its quotes).
    QString Address() const;
    void SetAddress(const QString &Address);

private:
    friend class TMimeMessage;
    // Takes a reference of its own to Item.
    TMimeAddress(_InternetAddress *Item, std::shared_ptr<bool> Changed);
    void MarkChanged();

    _InternetAddress *FItem = nullptr; // one reference held
    std::shared_ptr<bool> FChanged;    // the change mark of the owning list; none when alone
};

using TMimeAddressList = QList<TMimeAddress>;

// Name written as an RFC 5322 display name: as it is when it is a phrase of
// atoms, else as a quoted string. No encoding: for texts shown to the user.
QString QuoteDisplayName(const QString &Name);

class TMimeMessage
{
public:
    TMimeMessage();
    ~TMimeMessage();
    TMimeMessage(const TMimeMessage &) = delete;
    TMimeMessage &operator=(const TMimeMessage &) = delete;

    // The most header bytes parsed; a longer header is cut at a line end.
    static constexpr qsizetype MaxHeaderBytes = 1024 * 1024;

    // Loads only the header: reads the file no further than the blank line
    // that ends it (or MaxHeaderBytes). False (with a reason in ErrorText) only
    // when the file cannot be opened or read; a file that is not a message
    // (empty, binary, no header at all) loads as a message without headers.
    bool LoadHeaders(const QString &FileName, QString *ErrorText = nullptr);
    // Loads the whole file: the header as above plus the body, for rewriting.
    bool LoadFromFile(const QString &FileName, QString *ErrorText = nullptr);
    // Writes the complete message. Header lines that were not changed and the
    // body are written as they were read; a changed Subject, From, To, Cc or
    // Bcc is written anew, non-ASCII text as B-encoded ISO-2022-JP words
    // (UTF-8 words for text that ISO-2022-JP cannot hold), an ASCII subject
    // as it is. Only after LoadFromFile; replaces FileName atomically.
    bool SaveToFile(const QString &FileName, QString *ErrorText = nullptr) const;

    bool HasHeader(const QString &Name) const;
    // The first header of that name (any letter case), unfolded and trimmed,
    // undecoded; 8-bit bytes are read as by DecodeUnlabelled. Empty when
    // missing.
    QString RawHeader(const QString &Name) const;
    // GMime's own decoding of the Subject header; empty when missing.
    QString DecodedSubject() const;
    // Sets the subject to be written by SaveToFile; ASCII text (an encoded word
    // included) is written as it is.
    void SetSubject(const QString &Subject);
    // The Date header in local time; invalid when missing or unreadable.
    QDateTime Date() const;
    // The mailboxes of a list in order (group members in place of their group).
    // Encoded words in display names are decoded with our own charset code
    // (carrier emoji survive); a carrier-style local part with dots in odd
    // places comes quoted ("abc..d."@docomo.ne.jp) instead of being dropped.
    // The list is parsed on the first call and kept: the items of later calls
    // are the same mailboxes.
    TMimeAddressList Addresses(TAddressField Field) const;

private:
    struct TPrivate;
    bool Load(const QString &FileName, bool Whole, QString *ErrorText);
    static void CollectMailboxes(_InternetAddressList *List, const std::shared_ptr<bool> &Changed,
                                 TMimeAddressList &Out, int Depth);
    std::unique_ptr<TPrivate> D;
};
