// The label mapping dialog against a real Dovecot: loading both label lists,
// applying the stored pairs, pairing and unpairing, saving, a destination
// that cannot be reached, and closing while loading.

#include "storage/Protect.h"
#include "storage/Settings.h"
#include "support/AccountSetup.h"
#include "support/DovecotServer.h"
#include "ui/LabelLoader.h"
#include "ui/LabelSetupForm.h"

#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using TPairList = QList<QPair<QString, QString>>;

namespace {

const QString SrcUser = QStringLiteral("src@example.jp");
const QString DstUser = QStringLiteral("dst@example.com");

// Collects one column's text from every top-level row in display order, so a whole list can be
// compared in one step; an empty tree gives an empty list.
QStringList Column(QTreeWidget *List, int Column)
{
    QStringList texts;
    for (int i = 0; i < List->topLevelItemCount(); ++i)
        texts.append(List->topLevelItem(i)->text(Column));
    return texts;
}

} // namespace

// One mail server with two accounts is started once for the whole class; init gives every test a
// fresh program folder and writes both accounts again, so label pairs stored by one test never
// reach the next.
class TLabelSetupFormTest : public QObject
{
    Q_OBJECT

private:
    // Replaced in each init, which deletes the previous folder.
    std::unique_ptr<QTemporaryDir> FHome;
    TDovecotServer FServer;

    // The host always comes from FServer; only the port varies, so a test can point an account at
    // a closed port.
    void WriteAccount(const char *Section, quint16 Port, const QString &User, const QString &Pass)
    {
        WriteImapAccount(Section, FServer.Host(), Port, User, Pass);
    }

    // Shows the dialog and waits until both sides have ended loading.
    static void ShowAndLoad(TLabelSetupForm &Form)
    {
        Form.show();
        // Loading counts as done when no loader runs and both info labels hold a text that is
        // neither empty nor ending in "...", which is treated as still loading; the wait gives up
        // after 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(
            TLabelLoader::Running() == 0 && !Form.Label_SndInfo->text().endsWith(QLatin1String("...")) &&
                !Form.Label_DstInfo->text().endsWith(QLatin1String("...")) &&
                !Form.Label_SndInfo->text().isEmpty() && !Form.Label_DstInfo->text().isEmpty(),
            20000);
    }

    static void Select(QTreeWidget *List, const QString &Caption)
    {
        // Exact, case-sensitive match. Requiring exactly one hit turns a missing or ambiguous
        // caption into a failure that names it.
        const QList<QTreeWidgetItem *> found =
            List->findItems(Caption, Qt::MatchFixedString | Qt::MatchCaseSensitive);
        QVERIFY2(found.size() == 1, qPrintable(Caption));
        // The tests check button states right after this, so the selection change must count as
        // the user's selection.
        List->setCurrentItem(found.first());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(FServer.Start({{SrcUser, QStringLiteral("src-pass")}, {DstUser, QStringLiteral("dst-pass")}},
                               &error),
                 qPrintable(error));
        // Together with INBOX, the source then lists three labels and the destination two, which
        // the tests compare against.
        QVERIFY(FServer.CreateMailBox(SrcUser, "Sent"));
        QVERIFY(FServer.CreateMailBox(SrcUser, "Work"));
        QVERIFY(FServer.CreateMailBox(DstUser, "Archive"));
    }

    void init()
    {
        FHome = std::make_unique<QTemporaryDir>();
        QVERIFY(FHome->isValid());
        // Set before the accounts are written, so the writes below and every form read this
        // folder.
        qputenv("TIDEWELL_HOME", QFile::encodeName(FHome->path()));
        WriteAccount(kSecSrcImap4, FServer.Port(), SrcUser, QStringLiteral("src-pass"));
        WriteAccount(kSecDstImap4, FServer.Port(), DstUser, QStringLiteral("dst-pass"));
    }

    // Each row pairs the stored label pairs with the expected pairing column for the source labels
    // INBOX, Sent and Work, in that order. In the first row, Work→Old is dropped because no
    // destination label Old exists, which leaves only INBOX paired.
    void storedPairs_data()
    {
        QTest::addColumn<TPairList>("Stored");
        QTest::addColumn<QStringList>("Shown");
        using P = QPair<QString, QString>;
        QTest::newRow("a pair naming a missing label is dropped")
            << QList<P>{{"INBOX", "INBOX"}, {"Work", "Old"}} << QStringList{"INBOX", "", ""};
        // "inbox" and "archive" match INBOX and Archive regardless of case, yet the value shown is
        // the stored "archive".
        QTest::newRow("letter case aside, shown as stored")
            << QList<P>{{"inbox", "archive"}} << QStringList{"archive", "", ""};
        // Sent is stored twice; Archive, the later pair, replaces INBOX.
        QTest::newRow("the later pair of one label wins")
            << QList<P>{{"Sent", "INBOX"}, {"Sent", "Archive"}} << QStringList{"", "Archive", ""};
    }

    void storedPairs()
    {
        QFETCH(TPairList, Stored);
        QFETCH(QStringList, Shown);
        PairLabels(Stored);
        TLabelSetupForm form;
        // OK stays disabled until both lists have loaded.
        QVERIFY(!form.Button_Ok->isEnabled());
        ShowAndLoad(form);
        QCOMPARE(form.Label_SndInfo->text(), QStringLiteral("ラベル情報を取得しました"));
        QCOMPARE(form.Label_DstInfo->text(), QStringLiteral("ラベル情報を取得しました"));
        QCOMPARE(Column(form.ListView1, 0), (QStringList{"INBOX", "Sent", "Work"}));
        QCOMPARE(Column(form.ListView1, 1), Shown);
        QCOMPARE(Column(form.ListView2, 0), (QStringList{"Archive", "INBOX"}));
        QVERIFY(form.Button_Ok->isEnabled());

        // OK writes every source label, the unpaired ones with an empty value.
        form.SaveToIniFile();
        // One entry per source row, in list order, including the two empty ones.
        const TKeyValueList pairs = ReadLabelPairs();
        QCOMPARE(pairs.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(pairs[i].Key(), Column(form.ListView1, 0)[i]);
            QCOMPARE(pairs[i].Value(), Shown[i]);
        }
    }

    void pairingAndUnpairing()
    {
        PairLabels({{"INBOX", "INBOX"}});
        TLabelSetupForm form;
        ShowAndLoad(form);
        // Nothing is selected yet, so both buttons are off.
        QVERIFY(!form.Button_AddLabel->isEnabled());
        QVERIFY(!form.Button_DelLabel->isEnabled());

        // A paired row offers unpairing only.
        Select(form.ListView1, "INBOX");
        QVERIFY(form.Button_DelLabel->isEnabled());
        QVERIFY(!form.Button_AddLabel->isEnabled());

        // Sent + Archive: paired, and the selection moves on to Work.
        Select(form.ListView1, "Sent");
        QVERIFY(!form.Button_AddLabel->isEnabled());
        // Add needs both an unpaired source row and a selected destination.
        Select(form.ListView2, "Archive");
        QVERIFY(form.Button_AddLabel->isEnabled());
        form.Button_AddLabel->click();
        QCOMPARE(Column(form.ListView1, 1), (QStringList{"INBOX", "Archive", ""}));
        QCOMPARE(form.ListView1->selectedItems().value(0)->text(0), QStringLiteral("Work"));

        // The last row: paired, the selection stays, the button does nothing more.
        Select(form.ListView2, "INBOX");
        // Work is the last row, so there is no next row to move the selection to.
        form.Button_AddLabel->click();
        QCOMPARE(Column(form.ListView1, 1), (QStringList{"INBOX", "Archive", "INBOX"}));
        QCOMPARE(form.ListView1->selectedItems().value(0)->text(0), QStringLiteral("Work"));
        Select(form.ListView2, "Archive");
        // Work already has a pair, so Add leaves the column unchanged.
        form.Button_AddLabel->click();
        QCOMPARE(Column(form.ListView1, 1), (QStringList{"INBOX", "Archive", "INBOX"}));
        QVERIFY(!form.Button_DelLabel->isEnabled());

        // Double-clicking a destination pairs only a row without one.
        QTreeWidgetItem *archive = form.ListView2->findItems("Archive", Qt::MatchFixedString).value(0);
        // Emitting the signal runs the form's handler without mouse events; the selected row,
        // Work, is paired, so nothing changes.
        Q_EMIT form.ListView2->itemDoubleClicked(archive, 0);
        QCOMPARE(Column(form.ListView1, 1), (QStringList{"INBOX", "Archive", "INBOX"}));

        // Double-clicking the selected source row unpairs it at once.
        QTreeWidgetItem *work = form.ListView1->topLevelItem(2);
        Q_EMIT form.ListView1->itemDoubleClicked(work, 0);
        QCOMPARE(Column(form.ListView1, 1), (QStringList{"INBOX", "Archive", ""}));
        // Now the destination double-click pairs it.
        Q_EMIT form.ListView2->itemDoubleClicked(archive, 0);
        QCOMPARE(Column(form.ListView1, 1), (QStringList{"INBOX", "Archive", "Archive"}));

        // Unpairing by the button after selecting the row again.
        Select(form.ListView1, "Sent");
        QVERIFY(form.Button_DelLabel->isEnabled());
        form.Button_DelLabel->click();
        QCOMPARE(Column(form.ListView1, 1), (QStringList{"INBOX", "", "Archive"}));

        // The info texts clear themselves 3 seconds after loading.
        QTRY_COMPARE_WITH_TIMEOUT(form.Label_SndInfo->text(), QString(), 6000);
        QTRY_COMPARE_WITH_TIMEOUT(form.Label_DstInfo->text(), QString(), 6000);
    }

    void unreachableDestination()
    {
        // A port that nobody listens on.
        quint16 closedPort = 0;
        {
            // The probe takes a free port and releases it when it goes out of scope, so a later
            // connection to that port is expected to be refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        WriteAccount(kSecDstImap4, closedPort, DstUser, QStringLiteral("dst-pass"));
        PairLabels({{"INBOX", "INBOX"}});
        TLabelSetupForm form;
        ShowAndLoad(form);
        QCOMPARE(form.Label_DstInfo->text(), QStringLiteral("ホストへ接続できませんでした"));
        // The source side still loads its three labels although the destination failed.
        QCOMPARE(form.ListView1->topLevelItemCount(), 3);
        QCOMPARE(form.ListView2->topLevelItemCount(), 0);
        QVERIFY(!form.Button_Ok->isEnabled());
        // Nothing is applied and nothing would be stored.
        QCOMPARE(Column(form.ListView1, 1), (QStringList{"", "", ""}));
        form.SaveToIniFile();
        // Saving with no destination labels keeps the single stored pair instead of writing three
        // empty ones.
        QCOMPARE(ReadLabelPairs().size(), 1);
    }

    void closingWhileLoading()
    {
        {
            TLabelSetupForm form;
            form.show();
            // Rejected only once both loaders, one per side, are running.
            QTRY_VERIFY_WITH_TIMEOUT(TLabelLoader::Running() == 2, 5000);
            form.reject();
        }
        // The loaders finish on their own and free themselves.
        TLabelLoader::WaitForAll(20000);
        QCOMPARE(TLabelLoader::Running(), 0);
    }
};

QTEST_MAIN(TLabelSetupFormTest)
#include "tst_labelsetupform.moc"
