// Times the IMAP work of a transfer between two local Dovecot accounts:
//   - UID SEARCH of a label of 20,000 messages (the list update's search),
//   - fetching 500 messages of about 50 KB each into the cache and appending
//     them to the destination, one worker at a time as the transfer runs do.
// Needs Dovecot (dovecot-imapd) and openssl; run as root (Dovecot's mail
// processes run as nobody). Usage: tidewell-bench-imap [messages] [label size]

#include "support/DovecotServer.h"
#include "support/TestCa.h"

#include "engine/ImapData.h"
#include "engine/ImapSession.h"
#include "engine/ImapWorkers.h"
#include "platform/ImapClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

// --- the bench -----------------------------------------------------------------------

namespace {

QByteArray MakeMessage(int I, int BodyBytes)
{
    QByteArray body;
    body.reserve(BodyBytes + 100);
    while (body.size() < BodyBytes)
        body += "Line " + QByteArray::number(body.size()) + " of message " + QByteArray::number(I) +
                ", written to give the body a realistic length of text.\r\n";
    return "From: Alice <alice@example.com>\r\nTo: Bob <bob@example.com>\r\nSubject: Bench message " +
           QByteArray::number(I) + "\r\nDate: Tue, 5 Mar 2024 09:30:00 +0900\r\nMessage-ID: <bench" +
           QByteArray::number(I) +
           "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + body;
}

bool Connect(TImapClient &Session, const TDovecotServer &Server, const QString &User, int MaxLine)
{
    Session.SetHost(Server.Host());
    Session.SetPort(Server.Port());
    Session.SetUsername(User);
    Session.SetPassword(User + QStringLiteral("-secret"));
    Session.SetMaxLineLength(MaxLine);
    if (Session.Connect())
        return true;
    std::fprintf(stderr, "connect %s: %s\n", qPrintable(User), qPrintable(Session.LastError()));
    return false;
}

// Converts elapsed nanoseconds to milliseconds, keeping the fraction.
double Ms(const QElapsedTimer &T)
{
    return double(T.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The optional arguments are the batch size and the size of the large label; text that is not
    // a number gives 0.
    const int messages = argc > 1 ? QByteArray(argv[1]).toInt() : 500;
    const int labelSize = argc > 2 ? QByteArray(argv[2]).toInt() : 20000;
    const int messageBytes = 50 * 1024;

    QTemporaryDir home;
    // The run's settings and cache files go into a temporary folder that is removed when home goes
    // out of scope.
    qputenv("TIDEWELL_HOME", QFile::encodeName(home.path()));
    TDovecotServer server;
    QString error;
    if (!server.Start({{QStringLiteral("src"), QStringLiteral("src-secret")},
                       {QStringLiteral("dst"), QStringLiteral("dst-secret")}},
                      &error)) {
        std::fprintf(stderr, "Dovecot did not start: %s\n", qPrintable(error));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    // Big gets labelSize short messages with 300-byte bodies for the search timing, Batch gets the
    // messages of about 50 KB each that are copied, and Copied is the empty destination label.
    if (!server.SeedMessages(QStringLiteral("src"), "Big", labelSize,
                             [](int I) { return MakeMessage(I, 300); }) ||
        !server.SeedMessages(QStringLiteral("src"), "Batch", messages,
                             [&](int I) { return MakeMessage(I, messageBytes); }) ||
        !server.CreateMailBox(QStringLiteral("dst"), "Copied")) {
        std::fprintf(stderr, "cannot seed the maildirs\n");
        return 1;
    }
    std::printf("seeded %d + %d messages on disk: %.0f ms\n", labelSize, messages, Ms(timer));

    // --- UID SEARCH of the large label ---------------------------------------
    TImapClient src;
    // The source uses the list update's line limit, because a SEARCH response arrives as one line
    // holding every UID.
    if (!Connect(src, server, QStringLiteral("src"), ListUpdateMaxLineLength))
        return 1;
    timer.restart();
    // The first SELECT is timed on its own, since it includes Dovecot building the index.
    if (!src.SelectMailBox(QStringLiteral("Big"))) {
        std::fprintf(stderr, "SELECT: %s\n", qPrintable(src.LastError()));
        return 1;
    }
    std::printf("first SELECT of the %d-message label (Dovecot builds its index): %.0f ms\n", labelSize,
                Ms(timer));
    // Three runs of the same search show any change in time once the first search is done.
    for (int run = 1; run <= 3; ++run) {
        QList<qint64> uids;
        timer.restart();
        if (!src.UidSearch(QStringLiteral("UID 1:* ALL"), uids)) {
            std::fprintf(stderr, "UID SEARCH: %s\n", qPrintable(src.LastError()));
            return 1;
        }
        std::printf("UID SEARCH UID 1:* ALL, run %d: %d UIDs in %.1f ms\n", run, int(uids.size()), Ms(timer));
    }
    {
        // Start followed by WaitFor runs the worker to its end before its time is printed.
        auto *worker = new TImapGetUIDThread(&src, QStringLiteral("Big"), 0);
        timer.restart();
        worker->Start();
        worker->WaitFor();
        std::printf("UID-list worker (SELECT + UID SEARCH + list): %d UIDs in %.1f ms\n",
                    int(worker->UIDList().size()), Ms(timer));
        delete worker;
    }

    // --- fetch then append ------------------------------------------------------
    QTemporaryDir cache;
    TImapClient dst;
    if (!Connect(dst, server, QStringLiteral("dst"), SessionMaxLineLength))
        return 1;
    // UIDs 1 to messages are taken to be those of the freshly seeded Batch label.
    std::vector<std::unique_ptr<TImapData>> records;
    for (int uid = 1; uid <= messages; ++uid)
        records.push_back(
            std::make_unique<TImapData>(uid, QStringLiteral("Batch"), QStringLiteral("Copied")));

    qint64 bytes = 0;
    timer.restart();
    // One fetch worker at a time; each record's Size is added once its fetch has finished and is
    // used for the MB/s figures.
    for (auto &record : records) {
        TImapFetchThread worker(&src, record.get(), cache.path());
        worker.Start();
        worker.WaitFor();
        if (!worker.FetchDone()) {
            std::fprintf(stderr, "fetch %lld: %s\n", record->UID(), qPrintable(src.LastError()));
            return 1;
        }
        bytes += record->Size();
    }
    const double fetchMs = Ms(timer);
    timer.restart();
    for (auto &record : records) {
        TImapAppendThread worker(&dst, record.get(), false);
        worker.Start();
        worker.WaitFor();
        if (!worker.AppendDone()) {
            std::fprintf(stderr, "append %lld: %s\n", record->UID(), qPrintable(dst.LastError()));
            return 1;
        }
    }
    const double appendMs = Ms(timer);
    // MB here means units of 1024 × 1024 bytes.
    const double mb = double(bytes) / (1024.0 * 1024.0);
    std::printf("fetched %d messages (%.1f MB) into the cache: %.0f ms (%.1f ms/message, %.1f MB/s)\n",
                messages, mb, fetchMs, fetchMs / messages, mb / (fetchMs / 1000.0));
    std::printf("appended %d messages: %.0f ms (%.1f ms/message, %.1f MB/s)\n", messages, appendMs,
                appendMs / messages, mb / (appendMs / 1000.0));
    std::printf("fetch + append: %.0f ms\n", fetchMs + appendMs);
    // The count of message files in the destination label is the check: the program exits with 0
    // only when it equals the number of messages fetched.
    const int stored = int(server.MessageFiles(QStringLiteral("dst"), "Copied").size());
    std::printf("destination label holds %d messages\n", stored);
    src.Disconnect(true);
    dst.Disconnect(true);
    return stored == messages ? 0 : 1;
}
