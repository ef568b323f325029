// The list update on its own against a real Dovecot: pairing, the UID
// search with the failed list, the end states and their status texts.

#include "engine/HeadlessHost.h"
#include "engine/ImapData.h"
#include "engine/ListExecMain.h"
#include "platform/ModifiedUtf7.h"
#include "storage/FailedList.h"
#include "storage/Progress.h"
#include "storage/Settings.h"
#include "support/AccountSetup.h"
#include "support/ClosedPort.h"
#include "support/DovecotServer.h"
#include "support/TestCa.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs TListExecMain through a headless host against a Dovecot server that serves paired users.
// Each test row gets a fresh home directory and its own source and destination user, seeds
// mailboxes, stores label pairs and then runs one list update through Update. The checks cover the
// end states reported, the status texts the host collected and the host's message-list rows. Each
// row uses up one user pair, so the rows here may not outnumber Users.
const QString Password = QStringLiteral("pw-list");
// The server is started with this many s/d user pairs. The twelve rows below, counting each data
// row, use s1/d1 through s12/d12.
constexpr int Users = 16;

// Builds a minimal message with CRLF line ends. N goes into both the subject and the body, so each
// added mail differs.
QByteArray Mail(int N)
{
    return "From: a@example.jp\r\nTo: b@example.com\r\nSubject: m" + QByteArray::number(N) +
           "\r\nDate: Tue, 5 Mar 2024 09:30:00 +0900\r\n\r\nbody " + QByteArray::number(N) + "\r\n";
}

} // namespace

class TListExecMainTest : public QObject
{
    Q_OBJECT

private:
    TDovecotServer FServer;
    QTemporaryDir FTemp;
    std::unique_ptr<QTemporaryDir> FHome;
    // The last user pair handed out. It only counts up across rows, so no two rows share mailboxes
    // on the one server.
    int FNextUser = 0;
    QString FSrc;
    QString FDst;

    // All accounts share the server host and password. Passing a closed port makes that side
    // unreachable.
    void WriteAccount(const char *Section, const QString &User, int Port)
    {
        WriteImapAccount(Section, FServer.Host(), Port, User, Password);
    }

    // Everything one update produced, gathered for comparison.
    struct TUpdate
    {
        // Every end state the list under test reported, in order. Tests compare this with a
        // one-element list, so a second report fails them.
        QList<int> Ends;
        QStringList Texts;
        QStringList Rows; // "label:uid>dst"
    };

    // Waits up to 30 s for the first end state and destroys the list before reading texts and
    // rows. A row whose contact list is not the host's gets a marker row after it, which breaks
    // any comparison.
    TUpdate Update()
    {
        TUpdate R;
        THeadlessHost Host;
        {
            TListExecMain List(Host);
            // Reports from any other list sharing the host are ignored.
            List.OnEndOfListExec = [&](TListExecMain *Sender, int EndState) {
                if (Sender == &List)
                    R.Ends.append(EndState);
            };
            List.StartListUpdate();
            // The QTRY macro returns on failure, which a function returning TUpdate cannot do. The
            // lambda takes that return, so Update still hands back R with no end state.
            [&] { QTRY_VERIFY_WITH_TIMEOUT(!R.Ends.isEmpty(), 30000); }();
            // Whatever is still queued runs now: nothing more may arrive.
            QCoreApplication::processEvents();
        }
        // Read only after the inner block, once the list's destructor has run.
        R.Texts = Host.Texts();
        for (int Row = 0; Row < Host.MessageList().Count(); ++Row) {
            const TImapData *D = Host.MessageList().Item(Row);
            R.Rows.append(QStringLiteral("%1:%2>%3").arg(D->SrcLabel()).arg(D->UID()).arg(D->DstLabel()));
            if (D->ContactList() != Host.ContactList())
                R.Rows.append(QStringLiteral("no contact list"));
        }
        return R;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Trusts the test CA so that TLS connections to the server verify.
        TTestCa::Instance().TrustForThisProcess();
        QString Error;
        QVERIFY2(FServer.Start(PairedAccounts(Users, Password), &Error), qPrintable(Error));
        // The message cache goes to this process's own temporary folder (set
        // after the server has made its folders, which Dovecot must reach).
        qputenv("TMPDIR", QFile::encodeName(FTemp.path()));
    }

    void init()
    {
        // Assigning a new directory frees the previous one, so settings, progress and failed lists
        // never carry over between rows.
        FHome = std::make_unique<QTemporaryDir>();
        qputenv("TIDEWELL_HOME", QFile::encodeName(FHome->path()));
        ++FNextUser;
        QVERIFY(FNextUser <= Users);
        FSrc = QStringLiteral("s%1").arg(FNextUser);
        FDst = QStringLiteral("d%1").arg(FNextUser);
        // Both accounts reach the same server and differ only by user.
        WriteAccount(kSecSrcImap4, FSrc, FServer.Port());
        WriteAccount(kSecDstImap4, FDst, FServer.Port());
        // Source: INBOX 1..2, Work 1, 日本語 1; destination: INBOX, Archive, 保存.
        QVERIFY(FServer.AddMessage(FSrc, "INBOX", Mail(1)));
        QVERIFY(FServer.AddMessage(FSrc, "INBOX", Mail(2)));
        QVERIFY(FServer.AddMessage(FSrc, "Work", Mail(3)));
        QVERIFY(FServer.AddMessage(FSrc, EncodeModifiedUtf7(QStringLiteral("日本語")), Mail(4)));
        QVERIFY(FServer.CreateMailBox(FDst, "Archive"));
        QVERIFY(FServer.CreateMailBox(FDst, EncodeModifiedUtf7(QStringLiteral("保存"))));
    }

    void pairing_data()
    {
        QTest::addColumn<QStringList>("Stored"); // src, dst, src, dst, ...
        QTest::addColumn<int>("EndState");
        QTest::addColumn<QStringList>("Rows");
        // With nothing stored, the update ends in state 4 and lists no rows.
        QTest::newRow("no pairs") << QStringList() << 4 << QStringList();
        // "Gone" is missing on the source and "Deleted" on the destination, so no pair survives.
        QTest::newRow("every pair names a missing label")
            << QStringList{QStringLiteral("Gone"), QStringLiteral("INBOX"), QStringLiteral("Work"),
                           QStringLiteral("Deleted")}
            << 4 << QStringList();
        // The rows follow the stored pair order, with UIDs ascending within a label.
        QTest::newRow("a pair with a deleted destination is dropped")
            << QStringList{QStringLiteral("Work"), QStringLiteral("Deleted"), QStringLiteral("日本語"),
                           QStringLiteral("保存"), QStringLiteral("INBOX"),   QStringLiteral("Archive")}
            << 1
            << QStringList{QStringLiteral("日本語:1>保存"), QStringLiteral("INBOX:1>Archive"),
                           QStringLiteral("INBOX:2>Archive")};
        // Labels are paired without regard to case; the rows keep the stored spelling.
        QTest::newRow("case ignored when pairing")
            << QStringList{QStringLiteral("inbox"), QStringLiteral("archive")} << 1
            << QStringList{QStringLiteral("inbox:1>archive"), QStringLiteral("inbox:2>archive")};
        // An empty destination label pairs with nothing, even though INBOX exists on both sides.
        QTest::newRow("empty destination never pairs")
            << QStringList{QStringLiteral("INBOX"), QString()} << 4 << QStringList();
    }

    void pairing()
    {
        QFETCH(QStringList, Stored);
        QFETCH(int, EndState);
        QFETCH(QStringList, Rows);
        QList<QPair<QString, QString>> Pairs;
        // Stored is read two at a time, and an odd last entry is dropped.
        for (int I = 0; I + 1 < Stored.size(); I += 2)
            Pairs.append({Stored[I], Stored[I + 1]});
        PairLabels(Pairs);
        const TUpdate R = Update();
        QCOMPARE(R.Ends, QList<int>{EndState});
        QCOMPARE(R.Rows, Rows);
        QVERIFY(R.Texts.contains(QStringLiteral("転送元ラベルを取得しました.")));
        QVERIFY(R.Texts.contains(QStringLiteral("転送先ラベルを取得しました.")));
        // The mail-list text appears exactly when the end state is 1.
        QCOMPARE(R.Texts.contains(QStringLiteral("メール一覧を取得しました")), EndState == 1);
    }

    // UID 2 was copied last; 1 and 7 failed before and 7 no longer exists:
    // the search lists 1 again, 7 leaves the failed list.
    void failedList_listedAndPruned_data()
    {
        QTest::addColumn<bool>("ShowFailed");
        QTest::addColumn<QStringList>("Rows");
        QTest::addColumn<QStringList>("FailedAfter");
        QTest::newRow("on") << true << QStringList{QStringLiteral("INBOX:1>INBOX")}
                            << QStringList{QStringLiteral("1")};
        // Neither listed again nor pruned.
        QTest::newRow("off") << false << QStringList()
                             << QStringList{QStringLiteral("1"), QStringLiteral("7")};
    }

    void failedList_listedAndPruned()
    {
        QFETCH(bool, ShowFailed);
        QFETCH(QStringList, Rows);
        QFETCH(QStringList, FailedAfter);
        // The setting is written before the update, which reads it from the settings file.
        SettingsIni().WriteBool(kSecMsg, kKeyShowFailedMsg, ShowFailed);
        PairLabels({{QStringLiteral("INBOX"), QStringLiteral("INBOX")}});
        // INBOX holds UIDs 1 and 2 and progress already stands at 2, so no new UID is found. Any
        // row can only come from the failed list.
        WriteProgressUID(FServer.Host(), FSrc, QStringLiteral("INBOX"), 2);
        {
            TFailedList Failed(FServer.Host(), FSrc, QStringLiteral("INBOX"));
            Failed.AddUID(7);
            Failed.AddUID(1);
        }
        const TUpdate R = Update();
        QCOMPARE(R.Ends, QList<int>{1});
        QCOMPARE(R.Rows, Rows);
        // A fresh TFailedList reads back what the update left: only "1" with the setting on, and
        // both UIDs untouched with it off.
        QCOMPARE(TFailedList(FServer.Host(), FSrc, QStringLiteral("INBOX")).List(), FailedAfter);
    }

    void unreachable_data()
    {
        QTest::addColumn<bool>("Source");
        QTest::newRow("source") << true;
        QTest::newRow("destination") << false;
    }

    void unreachable()
    {
        QFETCH(bool, Source);
        PairLabels({{QStringLiteral("INBOX"), QStringLiteral("INBOX")}});
        // Only one side gets the closed port; the other still reaches the live server.
        WriteAccount(Source ? kSecSrcImap4 : kSecDstImap4, Source ? FSrc : FDst, ClosedPort());
        const TUpdate R = Update();
        QCOMPARE(R.Ends, QList<int>{3});
        // Either way the failure text is shown exactly once.
        QCOMPARE(R.Texts.filter(QStringLiteral("へ接続できませんでした.")).size(), 1);
        // A source failure ends at once: the destination is not contacted.
        QCOMPARE(R.Texts.filter(QStringLiteral("へ接続しています...")).size(), Source ? 1 : 2);
        // A destination failure ends only once the source's labels are listed.
        QCOMPARE(R.Texts.contains(QStringLiteral("転送元ラベルを取得しました.")), !Source);
        QVERIFY(R.Rows.isEmpty());
    }

    void wrongPassword_failsLikeAnUnreachableHost()
    {
        PairLabels({{QStringLiteral("INBOX"), QStringLiteral("INBOX")}});
        TIniFile Ini = SettingsIni();
        // Only the destination password changes. It is stored with the same protection flag the
        // settings already hold.
        WriteProtected(Ini, kSecDstImap4, kKeyPass, QStringLiteral("wrong"), ReadUseHardwareInfo(Ini));
        const TUpdate R = Update();
        QCOMPARE(R.Ends, QList<int>{3});
        // The failure text quotes the server host, just as for an unreachable host.
        QVERIFY(R.Texts.contains(QLatin1Char('"') + FServer.Host() +
                                 QStringLiteral("\"へ接続できませんでした.")));
    }

    void uidListingFails_keepsEarlierRows()
    {
        // "work" pairs with "Work" (case ignored) but cannot be selected.
        PairLabels({{QStringLiteral("INBOX"), QStringLiteral("INBOX")},
                    {QStringLiteral("work"), QStringLiteral("Archive")}});
        // The INBOX pair is listed before the failing pair is reached.
        const TUpdate R = Update();
        QCOMPARE(R.Ends, QList<int>{3});
        QVERIFY(R.Texts.contains(QStringLiteral("メール一覧の取得に失敗しました.")));
        // The INBOX rows listed before the failure stay in the host's list.
        QCOMPARE(R.Rows, (QStringList{QStringLiteral("INBOX:1>INBOX"), QStringLiteral("INBOX:2>INBOX")}));
    }

    void destroyedWhileListing_raisesNothing()
    {
        PairLabels({{QStringLiteral("INBOX"), QStringLiteral("INBOX")}});
        THeadlessHost Host;
        int Ends = 0;
        {
            TListExecMain List(Host);
            List.OnEndOfListExec = [&](TListExecMain *, int) { ++Ends; };
            List.StartListUpdate();
            // Right after the start the workers are still running, so the list goes out of scope
            // mid-update.
            QVERIFY(List.Active());
        }
        // The workers were waited for and freed: no handler is left queued.
        QCoreApplication::processEvents();
        // Destroying the list mid-update must not call the end handler, not even from events still
        // queued.
        QCOMPARE(Ends, 0);
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TListExecMainTest)
#include "tst_listexecmain.moc"
