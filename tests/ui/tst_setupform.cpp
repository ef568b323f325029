// The settings dialog: defaults, every control to the settings file and back,
// re-protection when the hardware choice changes, the cache options rule and
// the connection tests against a real Dovecot.

#include "storage/Protect.h"
#include "storage/Settings.h"
#include "support/DovecotServer.h"
#include "ui/LabelLoader.h"
#include "ui/SetupForm.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

// Every test function gets a fresh home folder from init(), so no settings file carries over
// between tests. Tests build a TSetupForm, call LoadSettings, and read the stored file through
// SettingsFileName and SettingsIni.
class TSetupFormTest : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so init() can replace it; the reset destroys the previous QTemporaryDir and
    // removes its folder.
    std::unique_ptr<QTemporaryDir> FHome;

    // Raw file bytes for searching secrets in clear; empty when the file cannot be opened, for
    // example when it does not exist yet.
    static QByteArray IniBytes()
    {
        QFile f(SettingsFileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private Q_SLOTS:
    void init()
    {
        FHome = std::make_unique<QTemporaryDir>();
        QVERIFY(FHome->isValid());
        // Tests below rely on this new empty folder to start without a settings file.
        qputenv("TIDEWELL_HOME", QFile::encodeName(FHome->path()));
    }

    void defaultsWithoutSettingsFile()
    {
        TSetupForm form;
        form.LoadSettings();
        QCOMPARE(form.TabControl1->currentIndex(), 0);
        QCOMPARE(form.LabeledEdit_SrcHost->text(), QStringLiteral("imap.spmode.ne.jp"));
        QCOMPARE(form.LabeledEdit_SrcPort->text(), QStringLiteral("993"));
        QCOMPARE(form.LabeledEdit_DstHost->text(), QStringLiteral("imap.gmail.com"));
        QCOMPARE(form.LabeledEdit_DstPort->text(), QStringLiteral("993"));
        QCOMPARE(form.LabeledEdit_DstUser->text(), QStringLiteral("@gmail.com"));
        QCOMPARE(form.LabeledEdit_MaxAddressCount->text(), QStringLiteral("1000"));
        // The date default is a fixed day, not today's date.
        QCOMPARE(form.DateTimePicker_TargetDate->date(), QDate(2013, 10, 24));
        QVERIFY(form.CheckBox_ShowFailedMsg->isChecked());
        QVERIFY(form.CheckBox_UseHardInfo->isChecked());
        QVERIFY(!form.CheckBox_EraseCache->isChecked());
        QVERIFY(!form.CheckBox_CacheBackup->isChecked());
        QVERIFY(!form.CheckBox_UseAddressBook->isChecked());
        // Without a stored authorization the password and the button are usable.
        QVERIFY(form.LabeledEdit_DstPass->isEnabled());
        QVERIFY(form.Button2->isEnabled());
        // The version placeholder in the memo text must be replaced.
        QVERIFY(form.Memo1->toPlainText().contains(QStringLiteral("▼ Tidewell version ")));
        QVERIFY(!form.Memo1->toPlainText().contains(QStringLiteral("$VERSION$")));
        // Loading writes nothing.
        QVERIFY(!QFile::exists(SettingsFileName()));
    }

    void roundTrip_data()
    {
        QTest::addColumn<bool>("UseHardInfo");
        QTest::newRow("with hardware key") << true;
        QTest::newRow("without hardware key") << false;
    }

    // Each row saves every control, then reloads in a new form; both hardware-key choices must
    // give back the same values.
    void roundTrip()
    {
        QFETCH(bool, UseHardInfo);
        const QString srcUser = QStringLiteral("taro.yamada@docomo.example.jp");
        // Non-ASCII characters check that secrets survive UTF-8 both ways; the file search below
        // also uses UTF-8 bytes.
        const QString srcPass = QStringLiteral("パスワード-long-enough-1");
        const QString dstUser = QStringLiteral("hanako.suzuki@gmail.com");
        const QString dstPass = QStringLiteral("another-secret-value-2");
        const QString token = QStringLiteral("1//carried-destination-token");
        {
            TSetupForm form;
            form.LoadSettings();
            form.LabeledEdit_SrcHost->setText(QStringLiteral("imap.example.jp"));
            form.LabeledEdit_SrcPort->setText(QStringLiteral("1993"));
            form.LabeledEdit_SrcUser->setText(srcUser);
            form.LabeledEdit_SrcPass->setText(srcPass);
            form.LabeledEdit_DstHost->setText(QStringLiteral("imap.example.com"));
            // An empty destination port, used to check that empty is stored as empty.
            form.LabeledEdit_DstPort->setText(QString());
            form.LabeledEdit_DstUser->setText(dstUser);
            form.LabeledEdit_DstPass->setText(dstPass);
            // GoogleToken is a plain member, not a control, yet it is saved and restored too.
            form.GoogleToken = token;
            form.CheckBox_UseAddressBook->setChecked(true);
            form.LabeledEdit_MaxAddressCount->setValue(250);
            form.CheckBox_ShowFailedMsg->setChecked(false);
            form.CheckBox_UseHardInfo->setChecked(UseHardInfo);
            form.CheckBox_EraseCache->setChecked(true);
            form.CheckBox_CacheBackup->setChecked(true);
            form.DateTimePicker_TargetDate->setDate(QDate(2020, 2, 29));
            form.SaveSettings();
        }
        // Secrets never reach the file in clear.
        const QByteArray ini = IniBytes();
        // QVERIFY2 names which secret leaked.
        for (const QString &secret : {srcUser, srcPass, dstUser, dstPass, token})
            QVERIFY2(!ini.contains(secret.toUtf8()), qPrintable(secret));
        // An empty port is stored empty, so the settings count as incomplete.
        QCOMPARE(SettingsIni().ReadString(kSecDstImap4, kKeyPort, QStringLiteral("x")), QString());
        QVERIFY(!SettingsComplete());

        TSetupForm form;
        form.LoadSettings();
        QCOMPARE(form.LabeledEdit_SrcHost->text(), QStringLiteral("imap.example.jp"));
        QCOMPARE(form.LabeledEdit_SrcPort->text(), QStringLiteral("1993"));
        QCOMPARE(form.LabeledEdit_SrcUser->text(), srcUser);
        QCOMPARE(form.LabeledEdit_SrcPass->text(), srcPass);
        QCOMPARE(form.LabeledEdit_DstHost->text(), QStringLiteral("imap.example.com"));
        QCOMPARE(form.LabeledEdit_DstPort->text(), QString());
        QCOMPARE(form.LabeledEdit_DstUser->text(), dstUser);
        QCOMPARE(form.LabeledEdit_DstPass->text(), dstPass);
        QCOMPARE(form.GoogleToken, token);
        QVERIFY(form.CheckBox_UseAddressBook->isChecked());
        QCOMPARE(form.LabeledEdit_MaxAddressCount->value(), 250);
        QVERIFY(!form.CheckBox_ShowFailedMsg->isChecked());
        QCOMPARE(form.CheckBox_UseHardInfo->isChecked(), UseHardInfo);
        QVERIFY(form.CheckBox_EraseCache->isChecked());
        QVERIFY(form.CheckBox_CacheBackup->isChecked());
        QCOMPARE(form.DateTimePicker_TargetDate->date(), QDate(2020, 2, 29));
        // The cache rule ran after loading.
        QVERIFY(!form.CheckBox_CacheBackup->isEnabled());
    }

    // A token written straight to the Gmail section, never shown in the form, must still be
    // re-protected when the hardware choice changes. Flow: write with true, save through a form,
    // reload, switch the choice off, save again.
    void hardwareChoiceReprotectsSecrets()
    {
        const QString srcPass = QStringLiteral("source-password-over-16");
        const QString refresh = QStringLiteral("1//stored-google-refresh-token");
        {
            TIniFile ini = SettingsIni();
            // The last argument true matches the default checked UseHardInfo, as the later reads
            // with true and false show.
            WriteProtected(ini, kSecGmail, kKeyToken, refresh, true);
        }
        {
            TSetupForm form;
            form.LoadSettings();
            form.LabeledEdit_SrcUser->setText(QStringLiteral("source-account-over-16"));
            form.LabeledEdit_SrcPass->setText(srcPass);
            form.GoogleToken = QStringLiteral("carried-token-over-16-chars");
            form.SaveSettings();
        }
        {
            TSetupForm form;
            form.LoadSettings();
            // Values still decode under the original choice before it is switched.
            QCOMPARE(form.LabeledEdit_SrcPass->text(), srcPass);
            form.CheckBox_UseHardInfo->setChecked(false);
            form.SaveSettings();
        }
        const TIniFile ini = SettingsIni();
        QVERIFY(!ReadUseHardwareInfo(ini));
        // Every protected value now reads back under the new choice only.
        QCOMPARE(ReadProtected(ini, kSecSrcImap4, kKeyPass, false), srcPass);
        // The old choice gives an empty string, so no value is left protected the old way.
        QCOMPARE(ReadProtected(ini, kSecSrcImap4, kKeyPass, true), QString());
        QCOMPARE(ReadProtected(ini, kSecSrcImap4, kKeyUser, false), QStringLiteral("source-account-over-16"));
        QCOMPARE(ReadProtected(ini, kSecDstImap4, kKeyToken, false),
                 QStringLiteral("carried-token-over-16-chars"));
        QCOMPARE(ReadProtected(ini, kSecGmail, kKeyToken, false), refresh);
        QCOMPARE(ReadProtected(ini, kSecGmail, kKeyToken, true), QString());
    }

    // Erase disables the backup box; the folder button is enabled only when backup is checked and
    // erase is not.
    void cacheRule_data()
    {
        QTest::addColumn<bool>("Erase");
        QTest::addColumn<bool>("Backup");
        QTest::addColumn<bool>("BackupEnabled");
        QTest::addColumn<bool>("FolderEnabled");
        QTest::newRow("neither") << false << false << true << false;
        QTest::newRow("backup") << false << true << true << true;
        QTest::newRow("erase") << true << false << false << false;
        QTest::newRow("erase and backup") << true << true << false << false;
    }

    void cacheRule()
    {
        QFETCH(bool, Erase);
        QFETCH(bool, Backup);
        QFETCH(bool, BackupEnabled);
        QFETCH(bool, FolderEnabled);
        TSetupForm form;
        form.LoadSettings();
        form.show();
        // Clicked as the user clicks them: the backup box first, while enabled.
        if (Backup)
            form.CheckBox_CacheBackup->click();
        // Erase goes second because a click on a disabled box does nothing, so backup clicked
        // after erase would stay unchecked.
        if (Erase)
            form.CheckBox_EraseCache->click();
        QCOMPARE(form.CheckBox_CacheBackup->isEnabled(), BackupEnabled);
        QCOMPARE(form.Button_CacheBackup->isEnabled(), FolderEnabled);
        // The backup box keeps its check mark while disabled.
        QCOMPARE(form.CheckBox_CacheBackup->isChecked(), Backup);
        if (Erase) {
            // Unchecking erase re-enables the backup box, and the folder button again follows its
            // check mark.
            form.CheckBox_EraseCache->click();
            QVERIFY(form.CheckBox_CacheBackup->isEnabled());
            QCOMPARE(form.Button_CacheBackup->isEnabled(), Backup);
        }
    }

    void connectionTests()
    {
        // A real IMAP server with two accounts; both sides of the form point at it on the same
        // port.
        TDovecotServer server;
        QString error;
        QVERIFY2(server.Start({{QStringLiteral("src@example.jp"), QStringLiteral("src-pass")},
                               {QStringLiteral("dst@example.com"), QStringLiteral("dst-pass")}},
                              &error),
                 qPrintable(error));
        const QString port = QString::number(server.Port());

        TSetupForm form;
        form.LoadSettings();
        form.show();
        form.LabeledEdit_SrcHost->setText(server.Host());
        form.LabeledEdit_SrcPort->setText(port);
        form.LabeledEdit_SrcUser->setText(QStringLiteral("src@example.jp"));
        form.LabeledEdit_SrcPass->setText(QStringLiteral("wrong"));
        form.LabeledEdit_DstHost->setText(server.Host());
        form.LabeledEdit_DstPort->setText(port);
        form.LabeledEdit_DstUser->setText(QStringLiteral("dst@example.com"));
        form.LabeledEdit_DstPass->setText(QStringLiteral("dst-pass"));

        // Wrong password: the test says so and the button comes back.
        form.Button_SrcConnect->click();
        // Checked right after the click, so the test runs in the background and the click returns
        // with the progress text at once.
        QCOMPARE(form.Edit_SrcInfo->text(), QStringLiteral("接続を試みています..."));
        QVERIFY(!form.Button_SrcConnect->isEnabled());
        // Both sides may run together; the dialog cannot close meanwhile.
        form.Button_DstConnect->click();
        // While any connection test runs, OK and Cancel are disabled and reject() leaves the
        // dialog open.
        QVERIFY(!form.Button_Ok->isEnabled());
        QVERIFY(!form.Button_Cancel->isEnabled());
        form.reject();
        QVERIFY(form.isVisible());
        // Generous timeouts because each side waits for a real login.
        QTRY_COMPARE_WITH_TIMEOUT(form.Edit_SrcInfo->text(), QStringLiteral("接続に失敗しました."), 20000);
        QVERIFY(form.Button_SrcConnect->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(form.Edit_DestInfo->text(), QStringLiteral("接続OK"), 20000);
        QVERIFY(form.Button_DstConnect->isEnabled());
        // OK comes back only once both tests have finished.
        QVERIFY(form.Button_Ok->isEnabled());

        // The right password: the labels are listed.
        form.LabeledEdit_SrcPass->setText(QStringLiteral("src-pass"));
        form.Button_SrcConnect->click();
        QTRY_COMPARE_WITH_TIMEOUT(form.Edit_SrcInfo->text(), QStringLiteral("接続OK"), 20000);
        // The successful source test lists labels; waiting for Running() to reach zero lets that
        // finish before the form goes away.
        QTRY_COMPARE_WITH_TIMEOUT(TLabelLoader::Running(), 0, 5000);
        // A test stores nothing.
        QVERIFY(!QFile::exists(SettingsFileName()));
        // With nothing running, reject() now closes the dialog.
        form.reject();
        QVERIFY(!form.isVisible());
    }
};

// QTEST_MAIN creates a QApplication, needed for the widgets.
QTEST_MAIN(TSetupFormTest)
#include "tst_setupform.moc"
