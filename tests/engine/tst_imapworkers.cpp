/*
 * Runs the four IMAP workers (the mailbox list, UID search, download and upload threads) and
 * LoadImapAccount against a local Dovecot with users src and dst, and against a scripted server
 * that expects exact command lines and answers with set lines. The listing workers and the
 * download worker are started through RunFreeing, which marks them to free themselves and waits
 * both for their termination handler and for their deletion. The upload worker lives on the stack
 * and is started and waited for by the test. Each worker gets a connected TImapClient from Session
 * or ScriptedSession, plus a TImapData record where it needs one. Results are read in the
 * termination handler or after WaitFor. The labels hold non-ASCII text and an ampersand, and the
 * server side receives them through EncodeModifiedUtf7.
 */
#include "engine/ImapData.h"
#include "engine/ImapSession.h"
#include "engine/ImapWorkers.h"
#include "platform/ImapClient.h"
#include "platform/ModifiedUtf7.h"
#include "storage/Settings.h"
#include "support/DovecotServer.h"
#include "support/ScriptedImapServer.h"
#include "support/TestCa.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray MakeMessage(int I, const QByteArray &Date = "Tue, 5 Mar 2024 09:30:00 +0900",
                       const QByteArray &To = "Bob <bob@example.com>")
{
    return "From: Alice <alice@example.com>\r\n"
           "To: " +
           To +
           "\r\n"
           "Subject: Message " +
           QByteArray::number(I) +
           "\r\n"
           "Date: " +
           Date +
           "\r\n"
           "Message-ID: <" +
           QByteArray::number(I) +
           "@example.com>\r\n"
           "\r\n"
           "Body of message " +
           QByteArray::number(I) + "\r\n";
}

// Gives an empty array when the file cannot be opened.
QByteArray ReadFile(const QString &Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opened and every byte was written.
bool WriteFile(const QString &Path, const QByteArray &Data)
{
    QFile f(Path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Data) == Data.size();
}

// Starts a self-freeing worker like the list update does and waits until it
// has ended and freed itself. Check runs in its termination handler.
template <class TWorker>
bool RunFreeing(TWorker *Worker, const std::function<void(TWorker &)> &Check,
                bool *VOnCreatingThread = nullptr)
{
    // Set by the handler. The wait needs both this and the worker's deletion, so the locals that
    // Check captures stay in scope until the worker is gone.
    bool ended = false;
    QThread *const creating = QThread::currentThread();
    // Becomes null once the worker deletes itself, which is how the end of FreeOnTerminate is
    // detected.
    QPointer<TWorkerThread> alive(Worker);
    Worker->FreeOnTerminate = true;
    Worker->OnTerminate = [&](TWorkerThread *W) {
        if (VOnCreatingThread)
            *VOnCreatingThread = QThread::currentThread() == creating;
        // A failing QCOMPARE inside Check only returns from Check: ended is still set, and the
        // test framework has already recorded the failure.
        Check(*static_cast<TWorker *>(W));
        ended = true;
    };
    Worker->Start();
    // Spins the event loop for up to 60 seconds. False means the handler never ran or the worker
    // was never freed.
    return QTest::qWaitFor([&] { return ended && alive.isNull(); }, 60000);
}

} // namespace

// The four IMAP workers against a real Dovecot, and against a scripted
// server for what Dovecot will not do on request.
class TestImapWorkers : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase. All Dovecot tests share its mailboxes, so message counts are
    // compared with what was there before.
    TDovecotServer FServer;
    QTemporaryDir FHome;
    const QString FSrcLabel = QString::fromUtf8("\xe5\x8f\x97\xe4\xbf\xa1\xe7\xae\xb1"); // 受信箱
    const QString FDstLabel = QString::fromUtf8("\xe4\xbf\x9d\xe5\xad\x98 & Co");        // 保存 & Co

    // Passwords are the user name plus "-secret", matching the accounts given to FServer.Start. A
    // failed connect only warns; each test checks Connected or the worker's result itself.
    std::unique_ptr<TImapClient> Session(const QString &User, int MaxLine = SessionMaxLineLength)
    {
        auto session = std::make_unique<TImapClient>();
        session->SetHost(FServer.Host());
        session->SetPort(FServer.Port());
        session->SetUsername(User);
        session->SetPassword(User + QStringLiteral("-secret"));
        session->SetMaxLineLength(MaxLine);
        if (!session->Connect())
            qWarning("connect failed: %s", qPrintable(session->LastError()));
        return session;
    }

    // Logs in as user/pass, which is the A1 line that ScriptLogin expects.
    std::unique_ptr<TImapClient> ScriptedSession(const TScriptedImapServer &Server)
    {
        auto session = std::make_unique<TImapClient>();
        session->SetHost(Server.Host());
        session->SetPort(Server.Port());
        session->SetUsername(QStringLiteral("user"));
        session->SetPassword(QStringLiteral("pass"));
        if (!session->Connect())
            qWarning("connect failed: %s", qPrintable(session->LastError()));
        return session;
    }

    // Scripts the greeting, the A1 LOGIN and a tagged OK that carries the capability list. The
    // default offers LITERAL+, which lets the client send a literal without waiting for a
    // continuation; appendWorkerFailures leaves it out.
    static void ScriptLogin(TScriptedImapServer &Server,
                            const QByteArray &Capabilities = "IMAP4rev1 LITERAL+")
    {
        Server.SendLine("* OK ready");
        Server.ExpectLine("A1 LOGIN \"user\" \"pass\"");
        Server.SendLine("A1 OK [CAPABILITY " + Capabilities + "] Logged in");
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(FHome.isValid());
        // Points TIDEWELL_HOME at a temporary folder before any settings are read or written.
        qputenv("TIDEWELL_HOME", QFile::encodeName(FHome.path()));
        QString error;
        QVERIFY2(FServer.Start({{QStringLiteral("src"), QStringLiteral("src-secret")},
                                {QStringLiteral("dst"), QStringLiteral("dst-secret")}},
                               &error),
                 qPrintable(error));
        // Five messages are seeded into the source label, so its UIDs are 1 to 5.
        QVERIFY(FServer.SeedMessages(QStringLiteral("src"), EncodeModifiedUtf7(FSrcLabel), 5,
                                     [](int I) { return MakeMessage(I); }));
        QVERIFY(FServer.CreateMailBox(QStringLiteral("dst"), EncodeModifiedUtf7(FDstLabel)));
    }

    // A port of "dovecot" makes the test write the running server's port as an integer and expect
    // it back. An empty port writes no key and gives 993. 70000 does not fit in a port and gives
    // 0.
    void loadImapAccount_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port"); // as stored; empty: no key
        QTest::addColumn<quint16>("sessionPort");
        QTest::newRow("stored port") << "127.0.0.1"
                                     << "dovecot" << quint16(0);
        QTest::newRow("default port") << "imap.example.com"
                                      << "" << quint16(993);
        QTest::newRow("port out of range") << "imap.example.com"
                                           << "70000" << quint16(0);
    }
    void loadImapAccount()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(quint16, sessionPort);
        QFile::remove(SettingsFileName());
        {
            // The block ends ini's life before the file is read back and loaded.
            TIniFile ini = SettingsIni();
            ini.WriteString(QString::fromLatin1(kSecSrcImap4), QString::fromLatin1(kKeyHost), host);
            const bool dovecot = port == QLatin1String("dovecot");
            if (dovecot) {
                ini.WriteInteger(QString::fromLatin1(kSecSrcImap4), QString::fromLatin1(kKeyPort),
                                 FServer.Port());
                sessionPort = FServer.Port();
            } else if (!port.isEmpty()) {
                ini.WriteString(QString::fromLatin1(kSecSrcImap4), QString::fromLatin1(kKeyPort), port);
            }
            WriteProtected(ini, QString::fromLatin1(kSecSrcImap4), QString::fromLatin1(kKeyUser),
                           QStringLiteral("src"), true);
            WriteProtected(ini, QString::fromLatin1(kSecSrcImap4), QString::fromLatin1(kKeyPass),
                           QStringLiteral("src-secret"), true);
        }
        // User and password were written with WriteProtected, so the plain password must not
        // appear in the file.
        QVERIFY(!ReadFile(SettingsFileName()).contains("src-secret"));
        TImapClient session;
        // Preset to Sasl, so the check below shows that LoadImapAccount sets Login.
        session.SetAuthType(TImapAuthType::Sasl);
        LoadImapAccount(session, QString::fromLatin1(kSecSrcImap4));
        QCOMPARE(session.Host(), host);
        QCOMPARE(session.Port(), sessionPort);
        QCOMPARE(session.Username(), QStringLiteral("src"));
        QCOMPARE(session.Password(), QStringLiteral("src-secret"));
        QCOMPARE(session.AuthType(), TImapAuthType::Login);
        if (port == QLatin1String("dovecot")) {
            QVERIFY2(session.Connect(), qPrintable(session.LastError()));
        } else if (sessionPort == 0) {
            // Refused before any connection is tried.
            QVERIFY(!session.Connect());
            // Only the out-of-range row gets here, because the default-port row names a host that
            // is never contacted.
            QCOMPARE(session.LastFailure(), TImapFailure::Connect);
        }
    }

    void mailBoxWorker()
    {
        auto session = Session(QStringLiteral("src"), ListUpdateMaxLineLength);
        QVERIFY(session->Connected());
        // Set in the handler to whether it ran on the thread that created the worker.
        bool onCreatingThread = false;
        bool done = false;
        QStringList names;
        QVERIFY(RunFreeing<TImapGetMailBoxThread>(
            new TImapGetMailBoxThread(session.get()),
            [&](TImapGetMailBoxThread &W) {
                done = W.ThreadDone;
                names = W.MailBoxList();
                QCOMPARE(W.IdIMAP4(), session.get());
            },
            &onCreatingThread));
        // The termination handler runs on the thread that created the worker.
        QVERIFY(onCreatingThread);
        QVERIFY(done);
        QVERIFY(names.contains(QStringLiteral("INBOX")));
        QVERIFY(names.contains(FSrcLabel));
        // The worker leaves the session as it found it.
        QVERIFY(session->Connected());

        // After a disconnect, the worker ends without success.
        session->Disconnect(true);
        QVERIFY(RunFreeing<TImapGetMailBoxThread>(new TImapGetMailBoxThread(session.get()),
                                                  [&](TImapGetMailBoxThread &W) { done = W.ThreadDone; }));
        QVERIFY(!done);
    }

    // Released from its unique_ptr because FreeIdImap4, called in the handler, disposes of the
    // session and leaves IdIMAP4 null.
    void mailBoxWorkerFreesADialogsSession()
    {
        TImapClient *session = Session(QStringLiteral("dst")).release();
        bool done = false;
        QVERIFY(RunFreeing<TImapGetMailBoxThread>(new TImapGetMailBoxThread(session),
                                                  [&](TImapGetMailBoxThread &W) {
                                                      done = W.ThreadDone;
                                                      W.FreeIdImap4();
                                                      QCOMPARE(W.IdIMAP4(), nullptr);
                                                  }));
        QVERIFY(done);
    }

    // The set lists the failed UIDs first, then everything above lastUid, then ALL; a lastUid of 0
    // gives 1:*.
    void uidSetText_data()
    {
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<qint64>("lastUid");
        QTest::addColumn<QString>("text");
        QTest::newRow("first listing") << QStringList() << qint64(0) << "1:* ALL";
        QTest::newRow("nothing failed") << QStringList() << qint64(100) << "101:* ALL";
        QTest::newRow("failed ones first") << QStringList{"12", "15"} << qint64(100) << "12,15,101:* ALL";
        // Only whole positive numbers that fit in 32 signed bits are kept. " 15 " is trimmed and
        // kept, while "x", "0", "-3", "2147483648" and entries with words or a line break are
        // dropped, so no entry can add search terms or a second command line.
        QTest::newRow("entries that are not UIDs")
            << QStringList{"12", "x", "1 OR ALL", "-3", "0", " 15 ", "2147483648", "7\r\nA9 LOGOUT"}
            << qint64(100) << "12,15,101:* ALL";
    }
    void uidSetText()
    {
        QFETCH(QStringList, failed);
        QFETCH(qint64, lastUid);
        QTEST(TImapGetUIDThread::UidSetText(failed, lastUid), "text");
    }

    void uidWorker_data()
    {
        QTest::addColumn<qint64>("lastUid");
        QTest::addColumn<QStringList>("failed");
        QTest::addColumn<QList<qint64>>("uids");
        QTest::newRow("first listing") << qint64(0) << QStringList() << QList<qint64>{1, 2, 3, 4, 5};
        QTest::newRow("new ones") << qint64(3) << QStringList() << QList<qint64>{4, 5};
        // In IMAP, 6:* still matches the highest UID when no UID is above 5, so the worker itself
        // drops UIDs that are not above lastUid.
        QTest::newRow("nothing new: the last UID is left out")
            << qint64(5) << QStringList() << QList<qint64>{};
        // UID 42 does not exist, so only 2 comes back from the failed list, followed by 5 from
        // 5:*.
        QTest::newRow("failed again, one of them gone")
            << qint64(4) << QStringList{"2", "42"} << QList<qint64>{2, 5};
    }
    void uidWorker()
    {
        QFETCH(qint64, lastUid);
        QFETCH(QStringList, failed);
        QFETCH(QList<qint64>, uids);
        auto session = Session(QStringLiteral("src"), ListUpdateMaxLineLength);
        bool done = false;
        QList<qint64> found;
        auto *worker = new TImapGetUIDThread(session.get(), FSrcLabel, lastUid);
        worker->AddFailedList(failed);
        QVERIFY(RunFreeing<TImapGetUIDThread>(worker, [&](TImapGetUIDThread &W) {
            done = W.ThreadDone;
            found = W.UIDList();
            QCOMPARE(W.MailBoxName(), FSrcLabel);
        }));
        QVERIFY(done);
        QCOMPARE(found, uids);
        QVERIFY(session->Connected());
    }

    void uidWorkerFailures()
    {
        // A label that cannot be selected: no search is sent.
        TScriptedImapServer server;
        ScriptLogin(server);
        server.ExpectLine("A2 SELECT \"Gone\"");
        server.SendLine("A2 NO [NONEXISTENT] Mailbox doesn't exist");
        QVERIFY(server.Start());
        auto session = ScriptedSession(server);
        // Starts as true, so the check proves that the worker cleared it.
        bool done = true;
        QVERIFY(RunFreeing<TImapGetUIDThread>(new TImapGetUIDThread(session.get(), QStringLiteral("Gone"), 0),
                                              [&](TImapGetUIDThread &W) { done = W.ThreadDone; }));
        QVERIFY(!done);
        // Ending the session lets the scripted server finish its script and report any mismatch.
        session->Disconnect(false);
        QVERIFY(server.WaitForEnd());
        QVERIFY2(server.Errors().isEmpty(), qPrintable(server.Errors().join(u'\n')));
        QVERIFY(!server.Received().contains("SEARCH"));

        // A session that is not connected.
        TImapClient idle;
        // A client that never connected also makes the worker end without success.
        done = true;
        QVERIFY(RunFreeing<TImapGetUIDThread>(new TImapGetUIDThread(&idle, FSrcLabel, 0),
                                              [&](TImapGetUIDThread &W) { done = W.ThreadDone; }));
        QVERIFY(!done);
    }

    // A first migration of a large label lists every message at once.
    void uidWorkerOnALargeLabel()
    {
        // Seeded into a label of its own, so its UIDs run from 1 to 20000. The loop checks both
        // the whole label and its last ten messages.
        const int count = 20000;
        QVERIFY(FServer.SeedMessages(QStringLiteral("src"), "Archive", count,
                                     [](int I) { return MakeMessage(I); }));
        auto session = Session(QStringLiteral("src"), ListUpdateMaxLineLength);
        for (const qint64 lastUid : {qint64(0), qint64(count - 10)}) {
            bool done = false;
            QList<qint64> found;
            QVERIFY(RunFreeing<TImapGetUIDThread>(
                new TImapGetUIDThread(session.get(), QStringLiteral("Archive"), lastUid),
                [&](TImapGetUIDThread &W) {
                    done = W.ThreadDone;
                    found = W.UIDList();
                }));
            QVERIFY2(done, qPrintable(session->LastError()));
            // With lastUid at 19990 that is 10 UIDs, 19991 to 20000.
            QCOMPARE(found.size(), int(count - lastUid));
            QCOMPARE(found.first(), lastUid + 1);
            QCOMPARE(found.last(), qint64(count));
        }
    }

    void fetchWorker()
    {
        QTemporaryDir cache;
        auto session = Session(QStringLiteral("src"), ListUpdateMaxLineLength);
        // A record for UID 2 of the source label.
        TImapData data(2, FSrcLabel, FDstLabel);
        bool done = false;
        QVERIFY(RunFreeing<TImapFetchThread>(new TImapFetchThread(session.get(), &data, cache.path()),
                                             [&](TImapFetchThread &W) {
                                                 done = W.FetchDone();
                                                 QCOMPARE(W.ImapData(), &data);
                                             }));
        QVERIFY2(done, qPrintable(session->LastError()));
        // Named by CacheFileNameOf, and it must hold exactly the bytes the server sent.
        const QString file = cache.filePath(QStringLiteral("uid00000002.eml"));
        QCOMPARE(data.FileName(), file);
        QCOMPARE(ReadFile(file), MakeMessage(2));
        QCOMPARE(data.Size(), qint64(MakeMessage(2).size()));
        QCOMPARE(data.Subject(), QStringLiteral("Message 2"));
        // The download pass settles the state, not the worker.
        QCOMPARE(data.State.load(), imDownloading);
        // The session records the label the worker selected.
        QCOMPARE(session->SelectedMailBox(), FSrcLabel);
        QCOMPARE(QDir(cache.path()).entryList(QDir::Files), QStringList{QStringLiteral("uid00000002.eml")});
        // The download marked the source message as seen.
        const QStringList files = FServer.MessageFiles(QStringLiteral("src"), EncodeModifiedUtf7(FSrcLabel));
        QVERIFY(TDovecotServer::FlagsOfFile(files.at(1)).contains(u'S'));
    }

    // One SELECT for many messages of a label, and no FETCH for a message
    // that is cached already.
    void fetchWorkerSavesRoundTrips()
    {
        // UID 3 is cached before the run, so only UID 1 needs a FETCH.
        QTemporaryDir cache;
        QVERIFY(WriteFile(cache.filePath(QStringLiteral("uid00000003.eml")), MakeMessage(3)));
        const QByteArray m1 = MakeMessage(1);
        TScriptedImapServer server;
        ScriptLogin(server);
        server.ExpectLine("A2 SELECT \"INBOX\"");
        server.SendLine("A2 OK [READ-WRITE] done");
        server.ExpectLine("A3 UID FETCH 1 (RFC822)");
        // The answer carries the message as a literal of its exact size.
        server.Send("* 1 FETCH (UID 1 RFC822 {" + QByteArray::number(m1.size()) + "}\r\n" + m1 + ")\r\n");
        server.SendLine("A3 OK done");
        QVERIFY(server.Start());
        auto session = ScriptedSession(server);
        // Both records share one session, so the script allows only one SELECT between them.
        for (const qint64 uid : {1, 3}) {
            TImapData data(uid, QStringLiteral("INBOX"), FDstLabel);
            bool done = false;
            QVERIFY(RunFreeing<TImapFetchThread>(new TImapFetchThread(session.get(), &data, cache.path()),
                                                 [&](TImapFetchThread &W) { done = W.FetchDone(); }));
            QVERIFY2(done, qPrintable(session->LastError()));
            QCOMPARE(ReadFile(data.FileName()), MakeMessage(int(uid)));
        }
        session->Disconnect(false);
        QVERIFY(server.WaitForEnd());
        QVERIFY2(server.Errors().isEmpty(), qPrintable(server.Errors().join(u'\n')));
        QCOMPARE(server.Received().count("SELECT"), 1);
        QVERIFY(!server.Received().contains("FETCH 3"));
    }

    // A NO to the FETCH sets imDownloadError. A connection closed in the middle of a literal, a
    // negative literal size or a failed SELECT leave the record at imDownloading. A missing cache
    // folder sets imDownloadError, and no FETCH is sent.
    void fetchWorkerFailures_data()
    {
        QTest::addColumn<QList<QByteArray>>("answer"); // server lines after the FETCH command; empty: close
        QTest::addColumn<bool>("selectFails");
        QTest::addColumn<bool>("folderMissing");
        QTest::addColumn<int>("state");
        QTest::newRow("message gone")
            << QList<QByteArray>{"A3 NO Message was expunged"} << false << false << int(imDownloadError);
        // Announces 1000 bytes, sends 100, and then the server closes.
        QTest::newRow("connection lost mid-message")
            << QList<QByteArray>{"* 1 FETCH (UID 7 RFC822 {1000}\r\n" + QByteArray(100, 'x')} << false
            << false << int(imDownloading);
        QTest::newRow("malformed answer")
            << QList<QByteArray>{"* 1 FETCH (UID 7 RFC822 {-1}\r\n"} << false << false << int(imDownloading);
        QTest::newRow("label cannot be selected")
            << QList<QByteArray>{} << true << false << int(imDownloading);
        QTest::newRow("cache folder missing") << QList<QByteArray>{} << false << true << int(imDownloadError);
    }
    void fetchWorkerFailures()
    {
        QFETCH(QList<QByteArray>, answer);
        QFETCH(bool, selectFails);
        QFETCH(bool, folderMissing);
        QFETCH(int, state);
        QTemporaryDir cache;
        TScriptedImapServer server;
        ScriptLogin(server);
        server.ExpectLine("A2 SELECT \"INBOX\"");
        if (selectFails) {
            server.SendLine("A2 NO no such label");
        } else {
            server.SendLine("A2 OK done");
            if (!folderMissing) {
                server.ExpectLine("A3 UID FETCH 7 (RFC822)");
                // Lines that already end in a newline are sent as they are; the others get CRLF.
                for (const QByteArray &a : answer)
                    server.Send(a.endsWith('\n') ? a : a + "\r\n");
                server.Close();
            }
        }
        QVERIFY(server.Start());
        auto session = ScriptedSession(server);
        TImapData data(7, QStringLiteral("INBOX"), FDstLabel);
        const QString folder = folderMissing ? cache.filePath(QStringLiteral("missing")) : cache.path();
        // Starts as true, so the check proves that the worker cleared it.
        bool done = true;
        QVERIFY(RunFreeing<TImapFetchThread>(new TImapFetchThread(session.get(), &data, folder),
                                             [&](TImapFetchThread &W) { done = W.FetchDone(); }));
        QVERIFY(!done);
        QCOMPARE(int(data.State.load()), state);
        QCOMPARE(data.FileName(), QString());
        // Nothing is left behind, not even a partial file.
        QCOMPARE(QDir(cache.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        // Hidden files count too, so a leftover temporary partial file would also be caught.
        session->Disconnect(false);
        QVERIFY(server.WaitForEnd());
        QVERIFY2(server.Errors().isEmpty(), qPrintable(server.Errors().join(u'\n')));
        if (folderMissing)
            QVERIFY(!server.Received().contains("FETCH"));
    }

    void appendWorker_data()
    {
        QTest::addColumn<bool>("cacheBackup");
        QTest::addColumn<bool>("withContacts");
        QTest::newRow("cache file deleted") << false << false;
        QTest::newRow("cache file kept as backup") << true << false;
        QTest::newRow("contact names applied to a copy") << false << true;
    }
    void appendWorker()
    {
        QFETCH(bool, cacheBackup);
        QFETCH(bool, withContacts);
        QTemporaryDir cache;
        // The record's file must already be in place, since the upload reads it through FileName.
        const QString cacheFile = cache.filePath(QStringLiteral("uid00000009.eml"));
        // The To header has no display name, so a contact can supply one.
        const QByteArray message = MakeMessage(9, "Tue, 5 Mar 2024 00:30:00 +0000", "bob@example.com");
        QVERIFY(WriteFile(cacheFile, message));
        TImapData data(9, FSrcLabel, FDstLabel);
        data.SetFileName(cacheFile);
        TKeyValueList contacts{
            TKeyValueItem(QStringLiteral("bob@example.com"), QStringLiteral("Bob Contact"))};
        // With a contact list, the upload sends a rewritten copy named uid00000009.addr.eml and
        // removes that copy afterwards.
        if (withContacts)
            data.SetContactList(&contacts);
        // Dovecot keeps mailboxes across tests, so the count after the upload is compared with
        // this one.
        const int before = FServer.MessageFiles(QStringLiteral("dst"), EncodeModifiedUtf7(FDstLabel)).size();

        auto session = Session(QStringLiteral("dst"));
        // Used as the upload run does: waited for and freed by its starter.
        TImapAppendThread worker(session.get(), &data, cacheBackup);
        // Not freeing itself: Start and WaitFor run it, and it is destroyed with the stack frame.
        worker.Start();
        worker.WaitFor();
        QVERIFY2(worker.AppendDone(), qPrintable(session->LastError()));
        QCOMPARE(data.State.load(), imUploadDone);
        // The cache file survives only when cacheBackup is set.
        QCOMPARE(QFileInfo::exists(cacheFile), cacheBackup);
        QVERIFY(!QFileInfo::exists(cache.filePath(QStringLiteral("uid00000009.addr.eml"))));
        QVERIFY(session->Connected());

        const QStringList files = FServer.MessageFiles(QStringLiteral("dst"), EncodeModifiedUtf7(FDstLabel));
        QCOMPARE(files.size(), before + 1);
        QString stored;
        for (const QString &f : files) {
            if (ReadFile(f).contains("Message 9"))
                stored = f;
        }
        QVERIFY(!stored.isEmpty());
        // Unread at the destination, dated by the message's own Date header.
        QCOMPARE(TDovecotServer::FlagsOfFile(stored), QString());
        QCOMPARE(QFileInfo(stored).lastModified().toUTC(),
                 QDateTime(QDate(2024, 3, 5), QTime(0, 30), Qt::UTC));
        const QByteArray content = ReadFile(stored);
        // Dovecot stores lines with LF ends, so without contacts the stored file matches the
        // message byte for byte once CRLF is turned into LF.
        if (withContacts)
            QVERIFY2(content.contains("Bob Contact"), content.constData());
        else
            QCOMPARE(content, QByteArray(message).replace("\r\n", "\n"));
    }

    void appendWorkerFailures_data()
    {
        QTest::addColumn<bool>("closeInstead");
        QTest::newRow("append refused") << false;
        QTest::newRow("connection lost during the append") << true;
    }
    void appendWorkerFailures()
    {
        QFETCH(bool, closeInstead);
        QTemporaryDir cache;
        const QString cacheFile = cache.filePath(QStringLiteral("uid00000004.eml"));
        QVERIFY(WriteFile(cacheFile, MakeMessage(4, "Tue, 5 Mar 2024 09:30:00 +0900", "bob@example.com")));
        TImapData data(4, QStringLiteral("INBOX"), QStringLiteral("Dest"));
        data.SetFileName(cacheFile);
        TKeyValueList contacts{
            TKeyValueItem(QStringLiteral("bob@example.com"), QStringLiteral("Bob Contact"))};
        data.SetContactList(&contacts);

        TScriptedImapServer server;
        // Without LITERAL+, the client must wait for a continuation after {n}. The script never
        // sends one and answers NO or closes instead.
        ScriptLogin(server, "IMAP4rev1");
        // The command carries an empty flag list, so the message lands unread, and the Date header
        // as the internal date.
        server.ExpectLineMatching(
            QStringLiteral("^A2 APPEND \"Dest\" \\(\\) \"05-Mar-2024 09:30:00 \\+0900\" \\{\\d+\\}$"));
        if (closeInstead) {
            server.Close();
        } else {
            server.SendLine("A2 NO [TRYCREATE] Mailbox doesn't exist: Dest");
        }
        QVERIFY(server.Start());
        auto session = ScriptedSession(server);
        TImapAppendThread worker(session.get(), &data, false);
        worker.Start();
        worker.WaitFor();
        QVERIFY(!worker.AppendDone());
        // Both a refusal and a lost connection end in imUploadError.
        QCOMPARE(data.State.load(), imUploadError);
        // The cache file stays for a later run; the rewritten copy does not.
        QVERIFY(QFileInfo::exists(cacheFile));
        QVERIFY(!QFileInfo::exists(cache.filePath(QStringLiteral("uid00000004.addr.eml"))));
        session->Disconnect(false);
        QVERIFY(server.WaitForEnd());
        QVERIFY2(server.Errors().isEmpty(), qPrintable(server.Errors().join(u'\n')));
    }

    void appendWithoutUsableDate()
    {
        QTemporaryDir cache;
        const QString cacheFile = cache.filePath(QStringLiteral("uid00000005.eml"));
        // A GMT zone name gives no IMAP date, so the APPEND carries neither a flag list nor a
        // date.
        const QByteArray message = MakeMessage(5, "Tue, 5 Mar 2024 00:30:00 GMT");
        QVERIFY(WriteFile(cacheFile, message));
        TImapData data(5, QStringLiteral("INBOX"), QStringLiteral("Dest"));
        data.SetFileName(cacheFile);
        TScriptedImapServer server;
        ScriptLogin(server);
        // With LITERAL+, the literal is sent as {n+} and the message follows at once. It is
        // unchanged, because no contact list is set.
        server.ExpectBytes("A2 APPEND \"Dest\" {" + QByteArray::number(message.size()) + "+}\r\n" + message +
                           "\r\n");
        server.SendLine("A2 OK [APPENDUID 1 1] done");
        QVERIFY(server.Start());
        auto session = ScriptedSession(server);
        TImapAppendThread worker(session.get(), &data, false);
        worker.Start();
        worker.WaitFor();
        QVERIFY(worker.AppendDone());
        QCOMPARE(data.State.load(), imUploadDone);
        // Without cacheBackup, a successful upload deletes the cache file.
        QVERIFY(!QFileInfo::exists(cacheFile));
        session->Disconnect(false);
        QVERIFY(server.WaitForEnd());
        QVERIFY2(server.Errors().isEmpty(), qPrintable(server.Errors().join(u'\n')));
    }
};

// Runs the tests with a core application only, no GUI.
QTEST_GUILESS_MAIN(TestImapWorkers)
#include "tst_imapworkers.moc"
