// Copying end to end against real servers: a Dovecot with a source and a
// destination account per test, the local HTTPS server for the Google token,
// XOAUTH2 introspection and contacts. The engine runs as the headless command
// runs it: THeadlessHost and TTransferCoordinator on this thread.

#include "engine/HeaderProcessing.h"
#include "engine/HeadlessHost.h"
#include "engine/ImapData.h"
#include "engine/TransferCoordinator.h"
#include "platform/ImapClient.h"
#include "platform/ModifiedUtf7.h"
#include "storage/Cache.h"
#include "storage/FailedList.h"
#include "storage/Progress.h"
#include "storage/Settings.h"
#include "support/AccountSetup.h"
#include "support/DovecotServer.h"
#include "support/HttpsTestServer.h"
#include "support/TestCa.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The one password shared by every account the server is started with.
const QString Password = QStringLiteral("pw-e2e");
// The number of source/destination account pairs the server creates. init takes one pair per call,
// and a call past this count fails.
constexpr int Users = 16;
// Upper bound for the wait in Sync, which covers the list update and the upload run together.
constexpr int SyncTimeoutMs = 60000;

// Builds a CRLF message. The Date header is left out when Date is empty, which is how a test makes
// an undated message. The Message-ID is made from hashes of Body and Subject. Extra is inserted as
// is before the MIME headers, so it must end in CRLF.
QByteArray Mail(const QString &Subject, const QString &Date, const QByteArray &Body,
                const QByteArray &From = "Sender <sender@example.jp>", const QByteArray &Extra = QByteArray())
{
    QByteArray M = "From: " + From + "\r\nTo: me@example.com\r\nSubject: " + Subject.toUtf8() + "\r\n";
    if (!Date.isEmpty())
        M += "Date: " + Date.toUtf8() + "\r\n";
    M += "Message-ID: <" + QByteArray::number(qHash(Body)) + "." + QByteArray::number(qHash(Subject)) +
         "@example.jp>\r\n" + Extra +
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + Body + "\r\n";
    return M;
}

// An unfolded header value of a message, empty when absent.
QString HeaderOf(const QByteArray &Message, const QByteArray &Name)
{
    // Keeps only the header block before the first blank line; when there is none, left(-1) keeps
    // the whole message. The block is split on LF, and each line's CR is removed below.
    const QList<QByteArray> Lines = Message.left(Message.indexOf("\r\n\r\n")).split('\n');
    QByteArray Value;
    bool In = false;
    for (QByteArray Line : Lines) {
        if (Line.endsWith('\r'))
            Line.chop(1);
        // A line that starts with space or tab continues the header being read. It is appended
        // with its leading whitespace, and only the line break is dropped.
        if (In && (Line.startsWith(' ') || Line.startsWith('\t'))) {
            Value += Line;
            continue;
        }
        // The first line that is not a continuation ends the value, so only the first occurrence
        // of the header is returned.
        if (In)
            break;
        // The name is matched case-insensitively and must be followed directly by a colon.
        if (Line.toLower().startsWith(Name.toLower() + ':')) {
            In = true;
            Value = Line.mid(Name.size() + 1).trimmed();
        }
    }
    return QString::fromLatin1(Value);
}

} // namespace

class TTransferE2ETest : public QObject
{
    Q_OBJECT

private:
    // The test IMAP server, started once in initTestCase with Users account pairs.
    TDovecotServer FServer;
    // The local HTTPS server that answers the token, introspection and contacts requests.
    THttpsTestServer FHttps;
    // Becomes TMPDIR for the whole process, so the message cache lands here.
    QTemporaryDir FTemp;
    // A fresh home folder made by init for each test.
    std::unique_ptr<QTemporaryDir> FHome;
    // Index of the last account pair handed out; each init call moves it on by one.
    int FNextUser = 0;
    // The source account name of the current test, s<N>.
    QString FSrc;
    // The destination account name of the current test, d<N>.
    QString FDst;

    // --- fixture -----------------------------------------------------------------

    void WriteAccount(const char *Section, const QString &User, const QString &Pass)
    {
        // Writes the account settings for the given section, pointing them at the test server.
        WriteImapAccount(Section, FServer.Host(), FServer.Port(), User, Pass);
    }

    // Mailbox names go to the server in modified UTF-7, so labels such as the Japanese ones must
    // pass through this.
    static QByteArray Wire(const QString &Label) { return EncodeModifiedUtf7(Label); }

    // Connects to one of the test's accounts.
    std::unique_ptr<TImapClient> Connect(const QString &User)
    {
        auto Client = std::make_unique<TImapClient>();
        Client->SetHost(FServer.Host());
        Client->SetPort(FServer.Port());
        Client->SetUsername(User);
        Client->SetPassword(Password);
        // On failure, logs the last 3000 characters of the server log and returns null, which
        // callers test for.
        if (!Client->Connect()) {
            qWarning().noquote() << "cannot connect as" << User << ":" << Client->LastError() << "\n"
                                 << FServer.Log().right(3000);
            return nullptr;
        }
        return Client;
    }

    // The messages of a label in UID order, as the server sends them.
    QList<QByteArray> Messages(const QString &User, const QString &Label)
    {
        QList<QByteArray> Result;
        auto Client = Connect(User);
        // Returns an empty list on any connect, select or search failure. A message whose fetch
        // fails is left out, so the size comparisons in the tests catch it.
        if (!Client || !Client->SelectMailBox(Label))
            return Result;
        QList<qint64> Uids;
        if (!Client->UidSearch(QStringLiteral("ALL"), Uids))
            return Result;
        for (const qint64 Uid : Uids) {
            QByteArray M;
            if (Client->UidFetchRfc822(Uid, M))
                Result.append(M);
        }
        Client->Disconnect();
        return Result;
    }

    // What one Sync call observed.
    struct TSync
    {
        // The value passed to OnListExecEnded. The tests expect 1 when the list update finished
        // and 2 when it was stopped during listing.
        int EndState = 0;
        // True only when the end handler started an upload run and StartUploadRun succeeded.
        bool RunStarted = false;
        QStringList Texts;
        // The state of each row, in row order, read after everything has ended.
        QList<int> States;
    };

    // One list update, then the download pass and (unless Upload is false)
    // the upload run, until everything has ended.
    TSync Sync(bool Upload = true,
               const std::function<void(TTransferCoordinator &, const QString &)> &OnText = {})
    {
        TSync Result;
        THeadlessHost Host;
        // The start date is read from the settings, with a default when none is stored, so a test
        // that writes kKeyDate changes what gets skipped.
        Host.SetStartDate(SettingsIni().ReadDate(kSecMsg, kKeyDate, DefaultTargetDate()));
        {
            // The coordinator lives in an inner scope and is destroyed before the host's texts and
            // rows are read. The host outlives it, as the handlers refer to both.
            TTransferCoordinator Coordinator(Host);
            int Ends = 0;
            // Records each end of the list update, then starts the upload run from there, only
            // when there are rows and the coordinator can still be stopped.
            Host.OnListExecEnded = [&](int EndState) {
                ++Ends;
                Result.EndState = EndState;
                // A user who pressed stop does not press start.
                if (Upload && EndState == 1 && Host.MessageList().Count() > 0 && Coordinator.CanStop())
                    Result.RunStarted = Coordinator.StartUploadRun();
            };
            // The callback receives the coordinator, so a test can stop it at a chosen status
            // text.
            if (OnText)
                Host.OnStatusInfo = [&](const QString &Text) { OnText(Coordinator, Text); };
            // When the list update cannot start, the result keeps EndState 0 and no rows.
            if (!Coordinator.StartListUpdate())
                return Result;
            // QTRY_VERIFY_WITH_TIMEOUT and QCOMPARE return from the enclosing function on failure,
            // which needs a void function; the lambda provides one. After a failure, Sync still
            // returns what it collected. Waiting for Idle as well as Ends covers the upload run
            // started from the handler.
            [&] {
                QTRY_VERIFY_WITH_TIMEOUT(Ends > 0 && Coordinator.Idle(), SyncTimeoutMs);
                // Raised once, never again.
                QCOMPARE(Ends, 1);
            }();
        }
        Result.Texts = Host.Texts();
        if (Result.EndState != 1)
            qWarning().noquote() << "list update ended with" << Result.EndState << ":"
                                 << Result.Texts.join(" | ");
        // The rows are read only after the coordinator is gone, so each state is final.
        for (int Row = 0; Row < Host.MessageList().Count(); ++Row)
            Result.States.append(Host.MessageList().Item(Row)->State.load());
        return Result;
    }

    QStringList CacheFiles(const QString &Label) const
    {
        QStringList Files;
        // The cache folder of this host, source account and label. The names are sorted so the
        // comparisons with fixed lists do not depend on directory order.
        const QString Folder = CacheFolder(FServer.Host(), FSrc, Label, false);
        QDirIterator It(Folder, QDir::Files);
        while (It.hasNext())
            Files.append(QFileInfo(It.next()).fileName());
        Files.sort();
        return Files;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Makes this process trust the test certificate authority, so the HTTPS calls to the local
        // server succeed.
        TTestCa::Instance().TrustForThisProcess();
        QVERIFY(FTemp.isValid());

        // The Google side: refresh "refresh-<user>" gives "token-<user>", which
        // Dovecot's introspection accepts for <user>.
        QVERIFY(FHttps.Start());
        // Token endpoint. mid(8) strips the 8-character "refresh-" prefix, so refresh token
        // "refresh-d3" yields access token "token-d3". Any other refresh token gets a 400 with
        // invalid_grant.
        FHttps.SetHandler("POST", "/oauth2/v4/token", [](const TTestHttpRequest &R) {
            TTestHttpResponse A;
            const QUrlQuery Form(QString::fromUtf8(R.Body));
            const QString Refresh = Form.queryItemValue(QStringLiteral("refresh_token"));
            if (!Refresh.startsWith(QLatin1String("refresh-"))) {
                A.Status = 400;
                A.Body = R"({"error":"invalid_grant"})";
                return A;
            }
            A.Body = QJsonDocument(QJsonObject{{QStringLiteral("access_token"),
                                                QStringLiteral("token-") + Refresh.mid(8)},
                                               {QStringLiteral("expires_in"), 3600},
                                               {QStringLiteral("token_type"), QStringLiteral("Bearer")}})
                         .toJson(QJsonDocument::Compact);
            return A;
        });
        // Introspection endpoint. A token is active only when the body contains "token-" followed
        // by lowercase letters or digits, and the captured part becomes the username: "token-d3"
        // answers for d3.
        FHttps.SetHandler("POST", "/introspect", [](const TTestHttpRequest &R) {
            TTestHttpResponse A;
            const QString Body = QString::fromUtf8(R.Body);
            const QRegularExpressionMatch M =
                QRegularExpression(QStringLiteral("token-([a-z0-9]+)")).match(Body);
            QJsonObject O{{QStringLiteral("active"), M.hasMatch()}};
            if (M.hasMatch())
                O.insert(QStringLiteral("username"), M.captured(1));
            A.Body = QJsonDocument(O).toJson(QJsonDocument::Compact);
            return A;
        });
        // The contacts route always returns one fixed contact, whose address is the one the
        // contacts test uses as From.
        FHttps.SetRoute("GET", "/v1/people/me/connections",
                        TTestHttpResponse{200,
                                          R"({"connections":[{"names":[{"displayName":"山田 太郎"}],)"
                                          R"("emailAddresses":[{"value":"taro@docomo.ne.jp"}]}]})",
                                          "application/json; charset=utf-8",
                                          {},
                                          0,
                                          0,
                                          false});
        // Points the engine's client credentials and its token, authorization and contacts hosts
        // at the local HTTPS server.
        qputenv("TIDEWELL_GOOGLE_CLIENT_ID", "e2e-client");
        qputenv("TIDEWELL_GOOGLE_CLIENT_SECRET", "e2e-secret");
        qputenv("TIDEWELL_GOOGLE_TOKEN_HOST", FHttps.BaseUrl().toUtf8());
        qputenv("TIDEWELL_GOOGLE_AUTH_HOST", FHttps.BaseUrl().toUtf8());
        qputenv("TIDEWELL_GOOGLE_PEOPLE_HOST", FHttps.BaseUrl().toUtf8());

        // XOAUTH2 is enabled before Start, with introspection sent to the local server.
        FServer.EnableXOAuth2(FHttps.BaseUrl() + QStringLiteral("/introspect"));
        QString Error;
        QVERIFY2(FServer.Start(PairedAccounts(Users, Password), &Error), qPrintable(Error));
        // The message cache goes to this process's own temporary folder (set
        // after the server has made its folders, which Dovecot must reach).
        qputenv("TMPDIR", QFile::encodeName(FTemp.path()));
    }

    void init()
    {
        // A new home folder for each test, and for each data row, so that settings written under
        // it by one test do not reach the next.
        FHome = std::make_unique<QTemporaryDir>();
        QVERIFY(FHome->isValid());
        qputenv("TIDEWELL_HOME", QFile::encodeName(FHome->path()));
        // Each call takes an unused account pair, so no test sees mailboxes that an earlier test
        // filled.
        ++FNextUser;
        QVERIFY(FNextUser <= Users);
        FSrc = QStringLiteral("s%1").arg(FNextUser);
        FDst = QStringLiteral("d%1").arg(FNextUser);
        WriteAccount(kSecSrcImap4, FSrc, Password);
        WriteAccount(kSecDstImap4, FDst, Password);
    }

    // A first copy of several labels, a second run that finds nothing, a
    // third that copies what arrived meanwhile.
    void copy_firstSecondAndThirdRun()
    {
        const QString Japanese = QStringLiteral("受信箱");
        struct TSeed
        {
            QString Label;
            QString Date;
            qint64 Epoch;
        };
        // Epoch is the internal date, in seconds, that each seed's copy is expected to get from
        // its Date header.
        const QList<TSeed> Seeds{
            {QStringLiteral("INBOX"), QStringLiteral("Tue, 5 Mar 2024 09:30:00 +0900"), 1709598600},
            {QStringLiteral("INBOX"), QStringLiteral("Wed, 6 Mar 2024 10:00:00 +0000"), 1709719200},
            {QStringLiteral("Work"), QStringLiteral("Thu, 1 Feb 2024 23:59:58 -0500"), 1706849998},
            {Japanese, QStringLiteral("Fri, 2 Feb 2024 12:00:00 +0900"), 1706842800},
            {Japanese, QStringLiteral("Sat, 3 Feb 2024 12:00:00 +0900"), 1706929200},
        };
        for (int I = 0; I < Seeds.size(); ++I)
            QVERIFY(FServer.AddMessage(FSrc, Wire(Seeds[I].Label),
                                       Mail(QStringLiteral("Message %1").arg(I), Seeds[I].Date,
                                            QByteArray("Body line of message ") + QByteArray::number(I))));
        // Creates the destination labels; INBOX already exists. The source label 受信箱 is paired
        // with 日本語.
        for (const QString &L : {QStringLiteral("Work"), QStringLiteral("日本語")})
            QVERIFY(FServer.CreateMailBox(FDst, Wire(L)));
        PairLabels({{QStringLiteral("INBOX"), QStringLiteral("INBOX")},
                    {QStringLiteral("Work"), QStringLiteral("Work")},
                    {Japanese, QStringLiteral("日本語")}});

        // A login check before Sync, so that an account problem fails here rather than inside the
        // run.
        QVERIFY(Connect(FSrc));
        const TSync First = Sync();
        QCOMPARE(First.EndState, 1);
        QVERIFY(First.RunStarted);
        // All five messages, across the three labels, end as uploaded.
        QCOMPARE(First.States, QList<int>(5, imUploadDone));
        QVERIFY(First.Texts.contains(QStringLiteral("メール一覧を取得しました")));
        // UIDs are counted per label, so the two messages in 受信箱 have UIDs 1 and 2.
        QVERIFY(
            First.Texts.contains(QStringLiteral("メール取得完了 (UID:1/") + Japanese + QStringLiteral(")")));
        QVERIFY(First.Texts.contains(QStringLiteral("メール転送完了 (UID:2/") + Japanese +
                                     QStringLiteral(" > 日本語)")));

        // Byte for byte, no flags at the destination, the source marked seen,
        // the internal date taken from the Date header.
        const QList<QPair<QString, QString>> Pairs{{QStringLiteral("INBOX"), QStringLiteral("INBOX")},
                                                   {QStringLiteral("Work"), QStringLiteral("Work")},
                                                   {Japanese, QStringLiteral("日本語")}};
        QList<qint64> Epochs;
        // For each label pair: the destination files carry no flags, the source files carry 'S',
        // and the fetched messages match byte for byte in UID order.
        for (const auto &P : Pairs) {
            for (const QString &F : FServer.MessageFiles(FDst, Wire(P.second)))
                QCOMPARE(TDovecotServer::FlagsOfFile(F), QString());
            for (const QString &F : FServer.MessageFiles(FDst, Wire(P.second)))
                Epochs.append(QFileInfo(F).lastModified().toSecsSinceEpoch());
            for (const QString &F : FServer.MessageFiles(FSrc, Wire(P.first)))
                QVERIFY(TDovecotServer::FlagsOfFile(F).contains(QLatin1Char('S')));
            const QList<QByteArray> Src = Messages(FSrc, P.first);
            const QList<QByteArray> Dst = Messages(FDst, P.second);
            QCOMPARE(Dst.size(), Src.size());
            for (int I = 0; I < Src.size(); ++I)
                QCOMPARE(Dst[I], Src[I]);
        }
        QList<qint64> Expected;
        for (const TSeed &S : Seeds)
            Expected.append(S.Epoch);
        // Both lists are sorted, because the destination files come label by label in an order
        // other than the seeds'.
        std::sort(Epochs.begin(), Epochs.end());
        std::sort(Expected.begin(), Expected.end());
        QCOMPARE(Epochs, Expected);

        // The stored progress is the highest UID copied in each label. INBOX and 受信箱 each held two
        // messages.
        QCOMPARE(ReadProgressUID(FServer.Host(), FSrc, QStringLiteral("INBOX")), 2);
        QCOMPARE(ReadProgressUID(FServer.Host(), FSrc, Japanese), 2);
        // Without CacheBackup nothing stays in the cache.
        QCOMPARE(CacheFiles(QStringLiteral("INBOX")), QStringList());

        // Nothing new has arrived, so no rows are listed and, with an empty list, the handler does
        // not start an upload run.
        const TSync Second = Sync();
        QCOMPARE(Second.EndState, 1);
        QCOMPARE(Second.States, QList<int>());
        QVERIFY(!Second.RunStarted);
        QCOMPARE(Messages(FDst, QStringLiteral("INBOX")).size(), 2);

        const QByteArray New =
            Mail(QStringLiteral("New"), QStringLiteral("Mon, 1 Apr 2024 08:00:00 +0900"), "new");
        // The new message becomes UID 2 in Work, so the progress is 2 and the message is the last
        // one on both sides.
        QVERIFY(FServer.AddMessage(FSrc, "Work", New));
        const TSync Third = Sync();
        QCOMPARE(Third.States, QList<int>{imUploadDone});
        const QList<QByteArray> Work = Messages(FDst, QStringLiteral("Work"));
        QCOMPARE(Work.size(), 2);
        QCOMPARE(Work.last(), Messages(FSrc, QStringLiteral("Work")).last());
        QCOMPARE(ReadProgressUID(FServer.Host(), FSrc, QStringLiteral("Work")), 2);
    }

    // The destination refuses the APPEND (its label is gone): the UID goes to
    // the failed list, the cached file stays, and the next run copies it.
    void appendRefused_retriedNextRun()
    {
        for (int I = 1; I <= 3; ++I)
            QVERIFY(FServer.AddMessage(FSrc, "Work",
                                       Mail(QStringLiteral("W%1").arg(I),
                                            QStringLiteral("Tue, 5 Mar 2024 09:30:00 +0900"),
                                            "work " + QByteArray::number(I))));
        QVERIFY(FServer.AddMessage(
            FSrc, "INBOX",
            Mail(QStringLiteral("I1"), QStringLiteral("Tue, 5 Mar 2024 09:30:00 +0900"), "in")));
        QVERIFY(FServer.CreateMailBox(FDst, "Archive"));
        PairLabels({{QStringLiteral("INBOX"), QStringLiteral("INBOX")},
                    {QStringLiteral("Work"), QStringLiteral("Archive")}});

        // Remove the destination label once the list update has ended.
        const QString ArchiveFolder = FServer.MailBoxFolder(FDst, "Archive");
        // The folder is removed on the status text that ends the list update, so the list succeeds
        // and each APPEND to Archive then fails.
        const TSync First = Sync(true, [&](TTransferCoordinator &, const QString &Text) {
            if (Text == QStringLiteral("メール一覧を取得しました"))
                QDir(ArchiveFolder).removeRecursively();
        });
        QCOMPARE(First.EndState, 1);
        // The INBOX row is uploaded first, then all three Work rows fail.
        QCOMPARE(First.States, (QList<int>{imUploadDone, imUploadError, imUploadError, imUploadError}));
        QVERIFY(First.Texts.contains(QStringLiteral("メール転送失敗 (UID:1/Work > Archive)")));
        TFailedList Failed(FServer.Host(), FSrc, QStringLiteral("Work"));
        // The failed list holds UIDs as text, one per CRLF-terminated line in the file.
        QCOMPARE(Failed.List(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
        QFile FailedFile(Failed.FileName());
        QVERIFY(FailedFile.open(QIODevice::ReadOnly));
        QCOMPARE(FailedFile.readAll(), QByteArray("1\r\n2\r\n3\r\n"));
        FailedFile.close();
        // The cached files are kept for the retry, and Work's progress stays at 0, so the failed
        // UIDs are not counted as copied.
        QCOMPARE(CacheFiles(QStringLiteral("Work")).size(), 3);
        QCOMPARE(ReadProgressUID(FServer.Host(), FSrc, QStringLiteral("Work")), 0);

        // With the label back, the second run copies the three failed UIDs, deletes the
        // failed-list file and moves progress to 3.
        QVERIFY(FServer.CreateMailBox(FDst, "Archive"));
        const TSync Second = Sync();
        QCOMPARE(Second.States, QList<int>(3, imUploadDone));
        QVERIFY(!QFile::exists(Failed.FileName()));
        QCOMPARE(ReadProgressUID(FServer.Host(), FSrc, QStringLiteral("Work")), 3);
        QCOMPARE(Messages(FDst, QStringLiteral("Archive")), Messages(FSrc, QStringLiteral("Work")));
        // A third run finds nothing left to copy.
        QCOMPARE(Sync().States, QList<int>());
    }

    // Downloads that fail are not lost: the server cannot read the first
    // message and drops the connection, so every download of the pass fails;
    // each UID goes into the failed list and the next run copies them all.
    // (That a failed UID below the stored progress is listed again is
    // tst_listexecmain's failedList case.)
    void downloadFailure_retriedNextRun()
    {
        for (int I = 1; I <= 3; ++I)
            QVERIFY(FServer.AddMessage(FSrc, "INBOX",
                                       Mail(QStringLiteral("M%1").arg(I),
                                            QStringLiteral("Tue, 5 Mar 2024 09:30:00 +0900"),
                                            "inbox " + QByteArray::number(I))));
        PairLabels({{QStringLiteral("INBOX"), QStringLiteral("INBOX")}});
        const QString First = FServer.MessageFiles(FSrc, "INBOX").first();
        // Mode 0 makes the message file unreadable to the server.
        QVERIFY(::chmod(QFile::encodeName(First).constData(), 0) == 0);

        const TSync Run1 = Sync();
        // All three rows end with the download error, and every UID goes into the failed list.
        QCOMPARE(Run1.States, QList<int>(3, imDownloadError));
        QVERIFY(Run1.Texts.contains(QStringLiteral("メール取得失敗 (UID:1/INBOX)")));
        QVERIFY(Run1.Texts.contains(QStringLiteral("メール取得失敗 (UID:3/INBOX)")));
        QCOMPARE(TFailedList(FServer.Host(), FSrc, QStringLiteral("INBOX")).List(),
                 (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));

        // Restores read access to every file before the retry.
        for (const QString &F : FServer.MessageFiles(FSrc, "INBOX"))
            QVERIFY(::chmod(QFile::encodeName(F).constData(), 0600) == 0);
        const TSync Run2 = Sync();
        QCOMPARE(Run2.States, QList<int>(3, imUploadDone));
        QCOMPARE(ReadProgressUID(FServer.Host(), FSrc, QStringLiteral("INBOX")), 3);
        QVERIFY(!QFile::exists(TFailedList(FServer.Host(), FSrc, QStringLiteral("INBOX")).FileName()));
        QCOMPARE(Messages(FDst, QStringLiteral("INBOX")), Messages(FSrc, QStringLiteral("INBOX")));
    }

    void cancel_data()
    {
        // Trigger is the end of the status text at which Stop is called; EndState and States are
        // what the run must end with.
        QTest::addColumn<QString>("Trigger");
        QTest::addColumn<int>("EndState");
        QTest::addColumn<QList<int>>("States");
        // Stop while the labels are listed: no rows, cancelled.
        QTest::newRow("label listing") << QStringLiteral("へ接続しました") << 2 << QList<int>();
        // Stop while the first label's UIDs are listed: its rows stay, the
        // second label is not listed.
        QTest::newRow("uid listing") << QStringLiteral("メール一覧を取得しています...") << 2
                                     << QList<int>{imNone, imNone};
        // Stop during the download pass: the message in flight finishes, the
        // rest stays untouched.
        QTest::newRow("download pass") << QStringLiteral("メール取得中 (UID:1/INBOX)...") << 1
                                       << QList<int>{imDownloadDone, imNone, imNone};
    }

    void cancel()
    {
        QFETCH(QString, Trigger);
        QFETCH(int, EndState);
        QFETCH(QList<int>, States);
        for (int I = 1; I <= 2; ++I)
            QVERIFY(FServer.AddMessage(FSrc, "INBOX",
                                       Mail(QStringLiteral("M%1").arg(I),
                                            QStringLiteral("Tue, 5 Mar 2024 09:30:00 +0900"),
                                            "m" + QByteArray::number(I))));
        QVERIFY(FServer.AddMessage(
            FSrc, "Work", Mail(QStringLiteral("W"), QStringLiteral("Tue, 5 Mar 2024 09:30:00 +0900"), "w")));
        QVERIFY(FServer.CreateMailBox(FDst, "Work"));
        PairLabels({{QStringLiteral("INBOX"), QStringLiteral("INBOX")},
                    {QStringLiteral("Work"), QStringLiteral("Work")}});

        // Stopped makes Stop happen once even if the trigger text repeats, and the check after the
        // run proves the trigger was seen.
        bool Stopped = false;
        const TSync R = Sync(true, [&](TTransferCoordinator &C, const QString &Text) {
            if (!Stopped && Text.endsWith(Trigger)) {
                Stopped = true;
                C.Stop();
            }
        });
        QVERIFY(Stopped);
        QCOMPARE(R.EndState, EndState);
        QCOMPARE(R.States, States);
        // The text announcing that the list was fetched may only appear when the list update
        // finished with EndState 1.
        QVERIFY(!R.Texts.contains(QStringLiteral("メール一覧を取得しました")) || EndState == 1);

        // Nothing is lost: the next run copies everything that is left.
        const TSync Next = Sync();
        QCOMPARE(Next.EndState, 1);
        QCOMPARE(Messages(FDst, QStringLiteral("INBOX")).size(), 2);
        QCOMPARE(Messages(FDst, QStringLiteral("Work")).size(), 1);
    }

    // A message dated before the target date is skipped and stays in the
    // cache; one without a readable date is copied without an internal date;
    // with CacheBackup the cached files stay after the upload.
    void targetDate_undated_cacheBackup()
    {
        // The target date and CacheBackup are written before the run; Sync reads the date from
        // these settings.
        TIniFile Ini = SettingsIni();
        Ini.WriteDate(kSecMsg, kKeyDate, QDate(2024, 3, 1));
        Ini.WriteBool(kSecMsg, kKeyCacheBackup, true);
        QVERIFY(FServer.AddMessage(
            FSrc, "INBOX",
            Mail(QStringLiteral("old"), QStringLiteral("Wed, 28 Feb 2024 12:00:00 +0000"), "old")));
        QVERIFY(FServer.AddMessage(
            FSrc, "INBOX",
            Mail(QStringLiteral("same day"), QStringLiteral("Fri, 1 Mar 2024 12:00:00 +0000"), "day")));
        QVERIFY(FServer.AddMessage(FSrc, "INBOX", Mail(QStringLiteral("undated"), QString(), "undated")));
        PairLabels({{QStringLiteral("INBOX"), QStringLiteral("INBOX")}});

        const TSync R = Sync();
        // Rows are in UID order: the message before the target date is skipped, the one on the
        // target date itself is copied, and the undated one is copied.
        QCOMPARE(R.States, (QList<int>{imSkip, imUploadDone, imUploadDone}));
        // With CacheBackup, all three cached files stay, including the skipped one.
        QCOMPARE(CacheFiles(QStringLiteral("INBOX")),
                 (QStringList{QStringLiteral("uid00000001.eml"), QStringLiteral("uid00000002.eml"),
                              QStringLiteral("uid00000003.eml")}));
        const QList<QByteArray> Dst = Messages(FDst, QStringLiteral("INBOX"));
        QCOMPARE(Dst.size(), 2);
        // The destination is read in UID order, so the second copy is the undated message.
        QVERIFY(Dst[1].contains("Subject: undated"));
        // The skipped message is not copied by the next run either.
        QCOMPARE(Sync().States, QList<int>());

        // Without CacheBackup, and with the cache erased, new files go again.
        Ini.WriteBool(kSecMsg, kKeyCacheBackup, false);
        // This message gets UID 4; with CacheBackup now off, its cached file is removed after the
        // upload.
        QVERIFY(FServer.AddMessage(
            FSrc, "INBOX",
            Mail(QStringLiteral("later"), QStringLiteral("Mon, 1 Apr 2024 08:00:00 +0900"), "later")));
        QCOMPARE(Sync().States, QList<int>{imUploadDone});
        QVERIFY(!CacheFiles(QStringLiteral("INBOX")).contains(QStringLiteral("uid00000004.eml")));
    }

    // A subject with a carrier emoji arrives as one Shift_JIS encoded word.
    void emojiSubject_becomesShiftJisWord()
    {
        // The subject is passed already encoded, so it reaches the server as is.
        const QByteArray Raw = Mail(QStringLiteral("=?ISO-2022-JP?B?GyRCQDIkbHUiGyhCIE9L?="),
                                    QStringLiteral("Tue, 5 Mar 2024 09:30:00 +0900"), "emoji");
        QVERIFY(FServer.AddMessage(FSrc, "INBOX", Raw));
        PairLabels({{QStringLiteral("INBOX"), QStringLiteral("INBOX")}});
        QCOMPARE(Sync().States, QList<int>{imUploadDone});
        const QList<QByteArray> Dst = Messages(FDst, QStringLiteral("INBOX"));
        QCOMPARE(Dst.size(), 1);
        // The expected header is made by the engine's own encoder from the text the test expects,
        // which includes the private-use character U+E001; it is compared against the unfolded
        // Subject.
        const QString Expected =
            EncodeSubjectShiftJis(QStringLiteral("晴れ") + QChar(char16_t(0xE001)) + QStringLiteral(" OK"));
        QCOMPARE(HeaderOf(Dst[0], "Subject"), Expected);
        QVERIFY(Expected.startsWith(QLatin1String("=?shift-jis?B?")));
        // The body is untouched.
        QVERIFY(Dst[0].endsWith("\r\n\r\nemoji\r\n"));
        // No rewritten copy is left behind.
        QVERIFY2(CacheFiles(QStringLiteral("INBOX")).isEmpty(),
                 qPrintable(CacheFiles(QStringLiteral("INBOX")).join(' ')));
    }

    // With contacts enabled, the destination logs in by XOAUTH2 and the
    // copied message carries the contact's name.
    void contactNames_appliedWhenEnabled()
    {
        TIniFile Ini = SettingsIni();
        // Stores refresh token "refresh-d<N>", which the local server turns into "token-d<N>" and
        // introspection maps to d<N>, the destination user. The destination password is emptied,
        // so only the XOAUTH2 login can succeed.
        WriteProtected(Ini, kSecGmail, kKeyToken, QStringLiteral("refresh-") + FDst,
                       ReadUseHardwareInfo(Ini));
        WriteProtected(Ini, kSecDstImap4, kKeyPass, QString(), ReadUseHardwareInfo(Ini));
        Ini.WriteBool(kSecContactList, kKeyEnabled, true);
        // The From address matches the contact from the contacts route, and Extra adds an
        // In-Reply-To header.
        QVERIFY(FServer.AddMessage(FSrc, "INBOX",
                                   Mail(QStringLiteral("from a contact"),
                                        QStringLiteral("Tue, 5 Mar 2024 09:30:00 +0900"), "hello",
                                        "taro@docomo.ne.jp", "In-Reply-To: <x@example.com>\r\n")));
        PairLabels({{QStringLiteral("INBOX"), QStringLiteral("INBOX")}});
        // Clears the recorded requests so that only this run's requests are checked.
        FHttps.ClearRequests();

        const TSync R = Sync();
        QCOMPARE(R.EndState, 1);
        QVERIFY(R.Texts.contains(QStringLiteral("Google連絡先を取得しました.")));
        QCOMPARE(R.States, QList<int>{imUploadDone});
        const QList<QByteArray> Dst = Messages(FDst, QStringLiteral("INBOX"));
        QCOMPARE(Dst.size(), 1);
        // The From header is decoded before the contact's name and address are looked for in it.
        const QString From = DecodeMimeHeader(HeaderOf(Dst[0], "From"), QString());
        QVERIFY2(From.contains(QStringLiteral("山田 太郎")), qPrintable(From));
        QVERIFY(From.contains(QStringLiteral("taro@docomo.ne.jp")));
        bool AskedPeople = false;
        // At least one request of this run must have gone to the contacts path.
        for (const TTestHttpRequest &Q : FHttps.Requests())
            AskedPeople |= Q.Path == "/v1/people/me/connections";
        QVERIFY(AskedPeople);

        // Disabled again: the list update asks for no contacts.
        Ini.WriteBool(kSecContactList, kKeyEnabled, false);
        FHttps.ClearRequests();
        // With contacts disabled, no request may reach the contacts path.
        const TSync Off = Sync();
        QVERIFY(!Off.Texts.contains(QStringLiteral("Google連絡先を取得しています...")));
        for (const TTestHttpRequest &Q : FHttps.Requests())
            QVERIFY(Q.Path != "/v1/people/me/connections");
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TTransferE2ETest)
#include "tst_transfer_e2e.moc"
