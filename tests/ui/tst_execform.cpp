// The main window against a real Dovecot: the enabled states of its three
// actions through real list updates, download passes and upload runs, the
// label dialog after an update without usable pairs, the window's place and
// column widths kept across runs, and closing while work is active.

#include "engine/ImapData.h"
#include "engine/MessageListModel.h"
#include "engine/TransferCoordinator.h"
#include "storage/Protect.h"
#include "storage/Settings.h"
#include "support/AccountSetup.h"
#include "support/DovecotServer.h"
#include "ui/ExecForm.h"
#include "ui/LabelLoader.h"
#include "ui/LabelSetupForm.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

const QString SrcUser = QStringLiteral("src@example.jp");
const QString DstUser = QStringLiteral("dst@example.com");
constexpr int MessageCount = 12;

QByteArray Message(int I)
{
    return QStringLiteral("From: Taro <taro@example.jp>\r\n"
                          "To: Hanako <hanako@example.com>\r\n"
                          "Subject: Message %1\r\n"
                          "Date: Mon, 1 Apr 2024 09:%2:00 +0900\r\n"
                          "Message-ID: <m%1@example.jp>\r\n"
                          "\r\n"
                          "Body %1\r\n")
        .arg(I)
        .arg(I % 60, 2, 10, QLatin1Char('0'))
        .toUtf8();
}

} // namespace

// The actions' enabled states, as "Reload Start Stop" bits ("100": only the
// list update is enabled), recorded at every change.
class TActionTrace : public QObject
{
    Q_OBJECT
public:
    explicit TActionTrace(TExecForm &AForm) : FForm(AForm)
    {
        connect(&FForm, &TExecForm::ActionsChanged, this, &TActionTrace::Record);
    }
    QString Now() const
    {
        auto bit = [](QAction *A) { return A->isEnabled() ? QLatin1Char('1') : QLatin1Char('0'); };
        return QString() + bit(FForm.Act_Reload) + bit(FForm.Act_RunStart) + bit(FForm.Act_RunStop);
    }
    // The states in order, each change once.
    QStringList States;
    // Runs once, the first time a state is reached, after the engine's
    // notification has returned.
    void OnFirst(const QString &State, std::function<void()> Action)
    {
        FOnFirst.insert(State, std::move(Action));
    }

private:
    void Record()
    {
        const QString now = Now();
        if (States.isEmpty() || States.last() != now)
            States.append(now);
        if (auto action = FOnFirst.take(now))
            QTimer::singleShot(0, this, action);
    }
    TExecForm &FForm;
    QMap<QString, std::function<void()>> FOnFirst;
};

class TExecFormTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> FHome;
    TDovecotServer FServer;

    void WriteSettings(const QString &DstLabel)
    {
        WriteImapAccount(kSecSrcImap4, FServer.Host(), FServer.Port(), SrcUser, QStringLiteral("src-pass"));
        WriteImapAccount(kSecDstImap4, FServer.Host(), FServer.Port(), DstUser, QStringLiteral("dst-pass"));
        WriteLabelPairs({TKeyValueItem(QStringLiteral("INBOX"), DstLabel)});
    }

    static int RowsInState(TExecForm &Form, TImapState State)
    {
        return Form.MessageList().CountInState(State);
    }

    static QString StateCell(TExecForm &Form, int Row)
    {
        return Form.MessageList().index(Row, TMessageListModel::colState).data().toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(FServer.Start({{SrcUser, QStringLiteral("src-pass")}, {DstUser, QStringLiteral("dst-pass")}},
                               &error),
                 qPrintable(error));
        QVERIFY(FServer.SeedMessages(SrcUser, "INBOX", MessageCount, Message));
        QVERIFY(FServer.CreateMailBox(DstUser, "Copied"));
    }

    void init()
    {
        // A fresh program folder: no progress, so every message is new again.
        FHome = std::make_unique<QTemporaryDir>();
        QVERIFY(FHome->isValid());
        qputenv("TIDEWELL_HOME", QFile::encodeName(FHome->path()));
    }

    void idleWithoutSettings()
    {
        TExecForm form;
        TActionTrace trace(form);
        QCOMPARE(trace.Now(), QStringLiteral("000"));
        QVERIFY(form.Act_OptionSetup->isEnabled());
        QVERIFY(form.Act_LabelSetup->isEnabled());
        QVERIFY(form.Act_LogList->isEnabled());
        QVERIFY(form.windowTitle().startsWith(QStringLiteral("Tidewell - ")));
        QVERIFY(form.windowTitle().size() > QStringLiteral("Tidewell - ").size());
        QVERIFY(!form.mn_Debug1->menuAction()->isVisible());
        QCOMPARE(form.Act_Reload->shortcut(), QKeySequence(Qt::Key_F5));
        QCOMPARE(form.Act_RunStart->shortcut(), QKeySequence(Qt::Key_F9));
        QCOMPARE(form.Act_RunStop->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F9));
        QCOMPARE(form.Act_OptionSetup->shortcut(), QKeySequence(Qt::Key_F11));
        QCOMPARE(form.Act_LabelSetup->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F11));
        QCOMPARE(form.CounterText(), QStringLiteral("0件"));
    }

    void listDownloadThenUpload()
    {
        WriteSettings(QStringLiteral("Copied"));
        TExecForm form;
        TActionTrace trace(form);
        form.show();
        QCOMPARE(trace.Now(), QStringLiteral("100"));

        form.Act_Reload->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(form.Coordinator().Idle(), 30000);
        // List update; download pass without a run; the pass ended.
        QCOMPARE(trace.States, (QStringList{"001", "011", "110"}));
        QCOMPARE(form.MessageList().Count(), MessageCount);
        QCOMPARE(RowsInState(form, imDownloadDone), MessageCount);
        QCOMPARE(form.CounterText(), QStringLiteral("%1件").arg(MessageCount));

        trace.States.clear();
        form.Act_RunStart->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(form.Coordinator().Idle(), 30000);
        // The run; after it, start stays disabled until the next update with rows.
        QCOMPARE(trace.States, (QStringList{"001", "100"}));
        QCOMPARE(RowsInState(form, imUploadDone), MessageCount);
        for (int row = 0; row < MessageCount; ++row)
            QCOMPARE(StateCell(form, row), QStringLiteral("完了"));
        QCOMPARE(form.CounterText(), QStringLiteral("%1/%1件").arg(MessageCount));

        // Nothing new: the update ends without rows and without a pass.
        trace.States.clear();
        form.Act_Reload->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(form.Coordinator().Idle(), 30000);
        QCOMPARE(trace.States, (QStringList{"001", "100"}));
        QCOMPARE(form.MessageList().Count(), 0);
        QCOMPARE(form.CounterText(), QStringLiteral("0件"));
        QCOMPARE(form.Coordinator().LastEndState(), 1);
    }

    void startWhileDownloading()
    {
        WriteSettings(QStringLiteral("Copied"));
        TExecForm form;
        TActionTrace trace(form);
        form.show();
        trace.OnFirst(QStringLiteral("011"), [&form] { form.Act_RunStart->trigger(); });
        form.Act_Reload->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(form.Coordinator().Idle(), 60000);
        // The run starts during the pass and uploads every message as it comes.
        QCOMPARE(trace.States.mid(0, 3), (QStringList{"001", "011", "001"}));
        QCOMPARE(trace.States.last(), QStringLiteral("100"));
        QVERIFY(!trace.States.contains(QStringLiteral("110")));
        QCOMPARE(RowsInState(form, imUploadDone), MessageCount);
    }

    void stopWhileDownloading()
    {
        WriteSettings(QStringLiteral("Copied"));
        TExecForm form;
        TActionTrace trace(form);
        form.show();
        trace.OnFirst(QStringLiteral("011"), [&form] { form.Act_RunStop->trigger(); });
        form.Act_Reload->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(form.Coordinator().Idle(), 30000);
        // The message in flight is finished; start stays enabled.
        QCOMPARE(trace.States, (QStringList{"001", "011", "010", "110"}));
        const int downloaded = RowsInState(form, imDownloadDone);
        QVERIFY(downloaded >= 1);
        QVERIFY(RowsInState(form, imNone) >= 1);

        // The run uploads what was downloaded and waits for the rest until stopped.
        trace.States.clear();
        form.Act_RunStart->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(RowsInState(form, imUploadDone), downloaded, 30000);
        QVERIFY(form.Coordinator().UploadRunActive());
        QCOMPARE(trace.Now(), QStringLiteral("001"));
        form.Act_RunStop->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(form.Coordinator().Idle(), 30000);
        QCOMPARE(trace.Now(), QStringLiteral("100"));
    }

    void noUsablePairOpensLabelDialog()
    {
        WriteSettings(QStringLiteral("NoSuchLabel"));
        TExecForm form;
        TActionTrace trace(form);
        form.show();
        bool dialogSeen = false;
        // The dialog runs modally; close it from inside its own loop.
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&dialogSeen] {
            if (auto *dialog = qobject_cast<TLabelSetupForm *>(QApplication::activeModalWidget())) {
                dialogSeen = true;
                dialog->reject();
            }
        });
        closer.start(50);
        form.Act_Reload->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(dialogSeen, 30000);
        QCOMPARE(form.Coordinator().LastEndState(), 4);
        QCOMPARE(trace.States, (QStringList{"001", "100"}));
        // Closing the dialog starts nothing.
        QVERIFY(form.Coordinator().Idle());
        TLabelLoader::WaitForAll(20000);
    }

    void placeAndColumnsKept()
    {
        QRect geometry;
        QList<int> widths;
        {
            TExecForm form;
            form.show();
            form.resize(800, 400);
            QHeaderView *header = form.ListView1->horizontalHeader();
            for (int column = 1; column < TMessageListModel::ColumnCount; ++column)
                header->resizeSection(column, 50 + column * 7);
            geometry = QRect(form.pos(), form.size());
            for (int column = 1; column < TMessageListModel::ColumnCount; ++column)
                widths.append(header->sectionSize(column));
            QVERIFY(form.close());
        }
        TExecForm form;
        QCOMPARE(QRect(form.pos(), form.size()), geometry);
        QHeaderView *header = form.ListView1->horizontalHeader();
        for (int column = 1; column < TMessageListModel::ColumnCount; ++column)
            QCOMPARE(header->sectionSize(column), widths[column - 1]);
    }

    void closingWhileActive_data()
    {
        QTest::addColumn<bool>("DuringRun");
        QTest::newRow("during the download pass") << false;
        QTest::newRow("during the upload run") << true;
    }

    void closingWhileActive()
    {
        QFETCH(bool, DuringRun);
        WriteSettings(QStringLiteral("Copied"));
        auto form = std::make_unique<TExecForm>();
        TActionTrace trace(*form);
        form->show();
        trace.OnFirst(QStringLiteral("011"), [&form, DuringRun] {
            if (DuringRun)
                form->Act_RunStart->trigger();
            // The first request stops the work and waits for it.
            QVERIFY(!form->close());
        });
        form->Act_Reload->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 30000);
        QVERIFY(form->Coordinator().Idle());
        QCOMPARE(trace.Now(), QStringLiteral("000"));
        // Every row is in a final state or untouched: nothing is in flight.
        const int rows = form->MessageList().Count();
        QCOMPARE(RowsInState(*form, imDownloading) + RowsInState(*form, imUploading), 0);
        QVERIFY(rows == MessageCount);
        form.reset();
    }
};

QTEST_MAIN(TExecFormTest)
#include "tst_execform.moc"
