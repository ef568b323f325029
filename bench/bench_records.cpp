// Loads the headers of many cached messages into message records and reports
// how long that took and how much memory the records hold.
//
//   tidewell-bench-records [--count N] [--size KB] [--dir FOLDER]
//
// Messages (default 10,000 of about 50 KB) are generated into FOLDER (default:
// a temporary folder, removed afterwards). The files are freshly written, so
// they are read from the page cache: the time is that of parsing, not of disk.

#include "engine/ImapData.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Resident set size of the process in bytes (Linux).
qint64 ResidentBytes()
{
    QFile Statm(QStringLiteral("/proc/self/statm"));
    if (!Statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> Fields = Statm.readAll().split(' ');
    return Fields.size() > 1 ? Fields.at(1).toLongLong() * 4096 : -1;
}

// Bytes handed out by malloc and not yet freed.
qint64 HeapInUse()
{
    const struct mallinfo2 Info = mallinfo2();
    return qint64(Info.uordblks) + qint64(Info.hblkhd);
}

// A carrier-style message: a realistic header with an ISO-2022-JP subject and
// sender name, then a Base64 attachment filling the body up to Size bytes.
QByteArray MakeMessage(int Index, qsizetype Size)
{
    QByteArray M;
    M.reserve(Size + 2048);
    M += "Return-Path: <taro.yamada@docomo.ne.jp>\r\n";
    for (int Hop = 0; Hop < 4; ++Hop) {
        M += "Received: from mta" + QByteArray::number(Hop) + ".docomo.ne.jp (mta" + QByteArray::number(Hop) +
             ".docomo.ne.jp [203.138.180." + QByteArray::number(Hop + 10) +
             "])\r\n\tby mx.example.jp (Postfix) with ESMTPS id 4Tq" + QByteArray::number(Index * 7 + Hop) +
             "\r\n\tfor <hanako@example.jp>; Tue, 5 Mar 2024 09:30:0" + QByteArray::number(Hop) +
             " +0900 (JST)\r\n";
    }
    M += "Date: Tue, 5 Mar 2024 09:" + QByteArray::number(10 + Index % 50) + ":00 +0900 (JST)\r\n";
    M += "From: =?ISO-2022-JP?B?GyRCOzNFRUJATzobKEI=?= <taro.yamada@docomo.ne.jp>\r\n";
    M += "To: hanako@example.jp, \"abc..d.\"@docomo.ne.jp\r\n";
    M += "Subject: =?ISO-2022-JP?B?GyRCJUYlOSVIGyQoRHwhGyhC?= No." + QByteArray::number(Index) + "\r\n";
    M += "Message-ID: <20240305093000." + QByteArray::number(Index) + "@docomo.ne.jp>\r\n";
    M += "MIME-Version: 1.0\r\n";
    M += "Content-Type: multipart/mixed; boundary=\"--tidewell-bench\"\r\n";
    M += "X-Mailer: Carrier Mail\r\n\r\n";
    M += "----tidewell-bench\r\nContent-Type: text/plain; charset=ISO-2022-JP\r\n\r\n";
    M += "\x1b$B%F%9%H$G$9\x1b(B\r\n\r\n";
    M += "----tidewell-bench\r\nContent-Type: image/jpeg; name=\"photo.jpg\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n";
    const QByteArray Line = QByteArray(57, char('A' + Index % 26)).toBase64() + "\r\n";
    while (M.size() + Line.size() + 32 < Size)
        M += Line;
    M += "----tidewell-bench--\r\n";
    return M;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication App(argc, argv);
    int Count = 10000;
    qsizetype SizeKb = 50;
    QString Folder;
    const QStringList Args = App.arguments();
    for (qsizetype I = 1; I + 1 < Args.size(); I += 2) {
        if (Args.at(I) == QLatin1String("--count"))
            Count = Args.at(I + 1).toInt();
        else if (Args.at(I) == QLatin1String("--size"))
            SizeKb = Args.at(I + 1).toLongLong();
        else if (Args.at(I) == QLatin1String("--dir"))
            Folder = Args.at(I + 1);
    }
    if (Count <= 0 || SizeKb <= 0) {
        std::fprintf(stderr, "usage: tidewell-bench-records [--count N] [--size KB] [--dir FOLDER]\n");
        return 2;
    }

    std::unique_ptr<QTemporaryDir> Temporary;
    if (Folder.isEmpty()) {
        Temporary = std::make_unique<QTemporaryDir>();
        if (!Temporary->isValid())
            return 1;
        Folder = Temporary->path();
    } else if (!QDir().mkpath(Folder)) {
        return 1;
    }

    std::vector<QString> Files;
    Files.reserve(size_t(Count));
    qint64 TotalBytes = 0;
    for (int I = 0; I < Count; ++I) {
        const QString Path = QDir(Folder).filePath(CacheFileNameOf(I + 1));
        const QByteArray Data = MakeMessage(I, SizeKb * 1024);
        QFile File(Path);
        if (!File.open(QIODevice::WriteOnly) || File.write(Data) != Data.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(Path));
            return 1;
        }
        TotalBytes += Data.size();
        Files.push_back(Path);
    }

    // Warm up GMime and the converters so that their one-time set-up is not counted.
    {
        TImapData Warm(0, QString(), QString());
        Warm.SetFileName(Files.front());
        (void)Warm.Subject();
    }
    malloc_trim(0);

    std::vector<std::unique_ptr<TImapData>> Records;
    Records.reserve(size_t(Count));
    const qint64 HeapBefore = HeapInUse();
    const qint64 RssBefore = ResidentBytes();
    QElapsedTimer Timer;
    Timer.start();
    for (int I = 0; I < Count; ++I) {
        auto Record = std::make_unique<TImapData>(I + 1, QStringLiteral("INBOX"), QStringLiteral("Carrier"));
        Record->SetFileName(Files[size_t(I)]);
        Records.push_back(std::move(Record));
    }
    const qint64 Elapsed = Timer.elapsed();
    const qint64 HeapHeld = HeapInUse() - HeapBefore;
    const qint64 RssHeld = ResidentBytes() - RssBefore;

    // What the list then does with every row: read all captions once.
    int Loaded = 0;
    int Emoji = 0;
    qsizetype CaptionChars = 0;
    Timer.restart();
    for (const auto &Record : Records) {
        Loaded += Record->TimeStamp().isValid() ? 1 : 0;
        Emoji += Record->EmojiSubject() ? 1 : 0;
        CaptionChars += Record->Subject().size() + Record->ToFromCaption().size() + Record->DateStr().size();
    }
    const qint64 CaptionTime = Timer.elapsed();
    const qint64 HeapWithCaptions = HeapInUse() - HeapBefore;

    std::printf("messages:      %d files, %.1f MB on disk (%.1f KB each)\n", Count, TotalBytes / 1048576.0,
                TotalBytes / 1024.0 / Count);
    std::printf("loaded:        %d with a date, %d with an emoji subject\n", Loaded, Emoji);
    std::printf("load time:     %lld ms (%.1f us per message)\n", Elapsed, Elapsed * 1000.0 / Count);
    std::printf("heap held:     %.1f MB (%.0f bytes per record, malloc in-use delta)\n", HeapHeld / 1048576.0,
                double(HeapHeld) / Count);
    std::printf("resident held: %.1f MB (RSS delta)\n", RssHeld / 1048576.0);
    std::printf("captions:      %lld ms for all rows (%lld characters); heap held then %.1f MB\n",
                CaptionTime, qint64(CaptionChars), HeapWithCaptions / 1048576.0);
    return Loaded == Count ? 0 : 1;
}
