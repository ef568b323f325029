// The status line of the main window and the log window's recording rule.

#include "ui/ExecForm.h"
#include "ui/LogListForm.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// Every test shares one program folder, set once in initTestCase; nothing is reset between tests.
class TLogStatusTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir FHome;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(FHome.isValid());
        qputenv("TIDEWELL_HOME", QFile::encodeName(FHome.path()));
    }

    // A line is recorded when the window is visible or debug mode is on; only the hidden case
    // without debug mode drops it.
    void recordingRule_data()
    {
        QTest::addColumn<bool>("Visible");
        QTest::addColumn<bool>("Debug");
        QTest::addColumn<bool>("Recorded");
        QTest::newRow("hidden") << false << false << false;
        QTest::newRow("visible") << true << false << true;
        QTest::newRow("hidden in debug mode") << false << true << true;
    }

    void recordingRule()
    {
        QFETCH(bool, Visible);
        QFETCH(bool, Debug);
        QFETCH(bool, Recorded);
        TLogListForm log;
        log.SetDebugMode(Debug);
        log.setVisible(Visible);
        log.AddLog(QStringLiteral("メール一覧を取得しています..."));
        QCOMPARE(log.Text().contains(QStringLiteral("メール一覧を取得しています...")), Recorded);
    }

    void linesKeepTimeAndSurviveClosing()
    {
        TLogListForm log;
        // Hidden and not in debug mode, so this line is dropped; that is why only two lines are
        // counted later.
        log.AddLog(QStringLiteral("dropped while hidden"));
        log.show();
        const QTime before = QTime::currentTime();
        log.AddLog(QStringLiteral("メール取得完了 (UID:7/INBOX)"));
        // An empty text still adds a line.
        log.AddLog(QString());
        const QStringList lines = log.Text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        // Each line is the time as hh:mm:ss, one blank, then the text.
        static const QRegularExpression pattern(QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d) (.*)$"));
        const QRegularExpressionMatch first = pattern.match(lines[0]);
        QVERIFY2(first.hasMatch(), qPrintable(lines[0]));
        QCOMPARE(first.captured(4), QStringLiteral("メール取得完了 (UID:7/INBOX)"));
        const QTime stamped(first.captured(1).toInt(), first.captured(2).toInt(), first.captured(3).toInt());
        // Allows two seconds between the stamp and the time read before the call; a difference of
        // 86398 seconds or more covers a run that crosses midnight, because secsTo stays within
        // one day.
        QVERIFY(qAbs(stamped.secsTo(before)) <= 2 || qAbs(stamped.secsTo(before)) >= 86398);
        // An empty text gives the time and the blank only.
        QVERIFY(pattern.match(lines[1]).hasMatch());
        // Eight characters of time plus the blank make 9.
        QCOMPARE(lines[1].size(), 9);

        // The close box hides the window; its lines stay.
        QVERIFY(log.close());
        QVERIFY(!log.isVisible());
        log.show();
        QCOMPARE(log.Text().split(QLatin1Char('\n')).size(), 2);
    }

    void statusLineClearing()
    {
        TExecForm form;
        TLogListForm log;
        form.SetLogListForm(&log);
        log.show();
        form.show();
        QCOMPARE(form.CounterText(), QStringLiteral("0件"));

        // A later text cancels the pending clear of an earlier one.
        form.StatusInfo(QStringLiteral("x"), 10, 0);
        QVERIFY(form.Timer1->isActive());
        QCOMPARE(form.Timer1->interval(), 10000);
        // A clearing time of 0 stops the pending timer, so "y" stays.
        form.StatusInfo(QStringLiteral("y"), 0, 0);
        QCOMPARE(form.StatusText(), QStringLiteral("y"));
        QVERIFY(!form.Timer1->isActive());

        // A text with a clearing time goes after it; level -1 keeps it out of the log.
        form.StatusInfo(QStringLiteral("z"), 1, -1);
        QCOMPARE(form.StatusText(), QStringLiteral("z"));
        QTRY_COMPARE_WITH_TIMEOUT(form.StatusText(), QString(), 3000);
        const QString text = log.Text();
        // "x" and "y" were logged as lines, and the log ends with " y" because "z" at level -1 was
        // never added.
        QVERIFY(text.contains(QStringLiteral(" x\n")));
        QVERIFY(text.endsWith(QStringLiteral(" y")));
        QVERIFY(!text.contains(QStringLiteral(" z")));
        form.close();
    }
};

QTEST_MAIN(TLogStatusTest)
#include "tst_logstatus.moc"
