#pragma once

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class TLabelLoader;

// The settings dialog: both IMAP accounts, the contact and cache options, the
// target date and the version text. Each account's connection can be tested
// on its own; the destination account can be authorized with Google.
//
// Nothing typed is stored before OK (SaveSettings). A new Google
// authorization is stored at once. While a connection test runs, OK, Cancel
// and closing are refused, so no test outlives the dialog.
class TSetupForm : public QDialog
{
    Q_OBJECT
public:
    explicit TSetupForm(QWidget *parent = nullptr);
    ~TSetupForm() override;

    // Settings file to controls.
    void LoadSettings();
    // Controls to the settings file (only on OK). Throws EIniWriteError when
    // the file cannot be written.
    void SaveSettings();

    // The cache options rule: the backup box only without erasing at exit,
    // the folder button only with the backup box enabled and checked.
    void ApplyCacheRule();

    // True while a connection test of either side runs.
    bool TestRunning() const;

    // DstImap4/Token as read by LoadSettings, written back protected on OK.
    QString GoogleToken;

    // Controls (named as in the settings they edit).
    QTabWidget *TabControl1;
    QLineEdit *LabeledEdit_SrcHost, *LabeledEdit_SrcPort, *LabeledEdit_SrcUser, *LabeledEdit_SrcPass;
    QPushButton *Button_SrcConnect;
    QLineEdit *Edit_SrcInfo;
    QLineEdit *LabeledEdit_DstHost, *LabeledEdit_DstPort, *LabeledEdit_DstUser, *LabeledEdit_DstPass;
    QPushButton *Button_DstConnect;
    QLineEdit *Edit_DestInfo;
    QPushButton *Button2;
    QCheckBox *CheckBox_UseAddressBook;
    QSpinBox *LabeledEdit_MaxAddressCount;
    QCheckBox *CheckBox_ShowFailedMsg, *CheckBox_UseHardInfo, *CheckBox_EraseCache, *CheckBox_CacheBackup;
    QPushButton *Button_CacheBackup;
    QDateEdit *DateTimePicker_TargetDate;
    QPlainTextEdit *Memo1;
    QPushButton *Button_Ok, *Button_Cancel;

    // The version tab's text with "$VERSION$" replaced.
    static QString VersionText();

public Q_SLOTS:
    void done(int r) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *CreateAccountTab(bool Source);
    QWidget *CreateContactTab();
    QWidget *CreateOtherTab();
    QWidget *CreateVersionTab();
    void ObtainGoogleToken();
    void ConnectTest(bool Source);
    void ConnectTestDone(bool Source, const QString &Text);
    void GoogleAuthorize();
    void UpdateCloseButtons();

    QPointer<TLabelLoader> FSrcTest;
    QPointer<TLabelLoader> FDstTest;
    bool FShown = false;
};

// Runs the settings dialog modally; true when it was closed with OK (the
// settings are then saved).
bool ExecuteSetupForm(QWidget *Parent = nullptr);
