/*
 * Builds cache file names and derives a record's captions from the header loaded from its cache
 * file. SetFileName is the one place that loads or drops that header, so the captions follow the
 * last file set. Every caption is computed on each read and is empty or invalid while no header is
 * loaded. The contact names are applied to the address items only when the caption is built.
 */
#include "engine/ImapData.h"

#include "common/CommonLib.h"
#include "engine/HeaderProcessing.h"
#include "platform/MimeMessage.h"

#include <QFileInfo>

QString CacheFileNameOf(qint64 UID)
{
    // Only the low 32 bits count, read as signed: 0x1000004D2 gives 1234, and 0xFFFFFFFF gives -1,
    // hence "uid-00000001.eml"; widening before qAbs keeps -2147483648 from overflowing.
    const qint32 Low = static_cast<qint32>(static_cast<quint32>(UID & 0xFFFFFFFF));
    QString Digits = QString::number(qAbs(qint64(Low))).rightJustified(8, QLatin1Char('0'));
    if (Low < 0)
        Digits.prepend(QLatin1Char('-'));
    return QStringLiteral("uid") + Digits + QStringLiteral(".eml");
}

TImapData::TImapData(qint64 AUID, const QString &ASrcLabel, const QString &ADstLabel)
    : FUID(AUID), FSrcLabel(ASrcLabel), FDstLabel(ADstLabel)
{
    SetFileName(QString());
}

TImapData::~TImapData() = default;

void TImapData::SetFileName(const QString &Value)
{
    FFileName = Value;
    // The constructor passes an empty path, so a new record stores no name and keeps size -1.
    if (Value.isEmpty())
        return;
    const QFileInfo Info(Value);
    if (!Info.isFile())
        return;
    // Read directly rather than through a directory search: a path is not a pattern.
    FFileSize = Info.size();
    try {
        auto Message = std::make_unique<TMimeMessage>();
        // A header that fails to load also drops any message loaded earlier.
        if (!Message->LoadHeaders(Value)) {
            FIdMessage.reset();
            return;
        }
        FIdMessage = std::move(Message);
        const QDateTime Date = FIdMessage->Date();
        // The file's time is set only from a positive date; a zero or missing date leaves it
        // alone.
        if (!IsZeroOrLess(Date))
            SetFileDateTime(Value, Date);
    } catch (...) {
        // A message that cannot be read leaves the record without one.
        FIdMessage.reset();
    }
}

QString TImapData::Subject() const
{
    if (!FIdMessage)
        return QString();
    // The library's decoded subject is the fallback when a charset is unknown or rejects its
    // bytes.
    return DecodeMimeHeader(FIdMessage->RawHeader(QStringLiteral("Subject")), FIdMessage->DecodedSubject());
}

QDateTime TImapData::TimeStamp() const
{
    return FIdMessage ? FIdMessage->Date() : QDateTime();
}

QString TImapData::DateStr(const QDateTime &Now) const
{
    if (!FIdMessage)
        return QString();
    const QDateTime Date = TimeStamp();
    return FormatDateRelative(false, QStringLiteral("h:nn"), QStringLiteral("m/dd hh:nn"),
                              Date.isValid() ? Date : ZeroDateTime(), Now,
                              QStringLiteral("yyyy/mm/dd hh:nn"));
}

bool TImapData::IsSendMail() const
{
    if (!FIdMessage)
        return false;
    // A header holding only blanks counts as missing, so the message is treated as one's own.
    return TrimBlanks(FIdMessage->RawHeader(QStringLiteral("In-Reply-To"))).isEmpty();
}

QString TImapData::ToFromCaption() const
{
    if (!FIdMessage)
        return QString();
    TMimeAddressList Items = FIdMessage->Addresses(IsSendMail() ? TAddressField::To : TAddressField::From);
    ApplyContactNames(FContactList, Items);
    return FormatMailboxList(Items);
}

QString TImapData::DateStrForImap() const
{
    if (!FIdMessage)
        return QString();
    const QDateTime Date = TimeStamp();
    if (IsZeroOrLess(Date))
        return QString();
    // The zone is the last sign in the Date header followed by four digits.
    const QString Raw = FIdMessage->RawHeader(QStringLiteral("Date"));
    QString Zone;
    // Scanning back from the last place a sign and four characters fit skips trailing comments:
    // "09:30:00 +0900 (JST)" yields "+0900".
    for (qsizetype I = Raw.size() - 5; I >= 0 && Zone.isEmpty(); --I) {
        const QChar C = Raw.at(I);
        if (C != QLatin1Char('+') && C != QLatin1Char('-'))
            continue;
        bool Digits = true;
        for (qsizetype K = I + 1; K <= I + 4; ++K) {
            const char16_t D = Raw.at(K).unicode();
            Digits = Digits && D >= '0' && D <= '9';
        }
        if (Digits)
            Zone = Raw.mid(I, 5);
    }
    if (Zone.isEmpty())
        return QString();
    const int Hours = Zone.mid(1, 2).toInt();
    const int Minutes = Zone.mid(3, 2).toInt();
    // For example, "-0530" gives -(5 * 60 + 30) * 60 = -19800 seconds.
    const qint64 OffsetSecs = (Zone.at(0) == QLatin1Char('-') ? -1 : 1) * qint64(Hours * 60 + Minutes) * 60;
    // The moment shown in that zone, built from UTC so that any offset works.
    const QDateTime InZone = QDateTime::fromSecsSinceEpoch(Date.toSecsSinceEpoch() + OffsetSecs, Qt::UTC);
    static const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate Day = InZone.date();
    const QTime Time = InZone.time();
    return QStringLiteral("%1-%2-%3 %4:%5:%6 %7")
        .arg(Day.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(Months[Day.month() - 1]))
        .arg(Day.year(), 4, 10, QLatin1Char('0'))
        .arg(Time.hour(), 2, 10, QLatin1Char('0'))
        .arg(Time.minute(), 2, 10, QLatin1Char('0'))
        .arg(Time.second(), 2, 10, QLatin1Char('0'))
        .arg(Zone);
}

bool TImapData::EmojiSubject() const
{
    // Without a loaded header there is no subject to test, so the answer is false.
    return FIdMessage && IsEmojiSubject(*FIdMessage);
}
