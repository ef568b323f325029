/*
 * Builds the settings dialog with five tabs: source account, destination account, Gmail contacts,
 * other options and version text. ExecuteSetupForm fixes the order of calls: construct,
 * LoadSettings, exec, then SaveSettings only when accepted. The constructor also looks up a Google
 * access token and, when one is obtained, disables the destination password and the authorization
 * button. Each account tab's test button starts a label loader whose signals update that tab's
 * info box; while FSrcTest or FDstTest is set, the dialog refuses to close. The authorization
 * button runs the OAuth2 dialog and stores the new token at once.
 */
#include "ui/SetupForm.h"

#include "common/CommonLib.h"
#include "google/GoogleConfig.h"
#include "google/GoogleTokens.h"
#include "google/SASLXOAuth2.h"
#include "storage/Cache.h"
#include "storage/Protect.h"
#include "storage/Settings.h"
#include "ui/DialogLib.h"
#include "ui/LabelLoader.h"
#include "ui/OAuth2Form.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QSslSocket>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// A caption above its edit, the caption's access key focusing the edit.
QWidget *Labeled(QWidget *Parent, const QString &Caption, QWidget *Edit)
{
    // The box owns the caption. addWidget moves the edit into the box, so callers place only the
    // returned box.
    auto *box = new QWidget(Parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto *label = new QLabel(Caption, box);
    label->setBuddy(Edit);
    layout->addWidget(label);
    layout->addWidget(Edit);
    return box;
}

QLineEdit *NewEdit(QWidget *Parent, const char *Name)
{
    auto *edit = new QLineEdit(Parent);
    edit->setObjectName(QLatin1String(Name));
    return edit;
}

QLineEdit *NewPortEdit(QWidget *Parent, const char *Name)
{
    QLineEdit *edit = NewEdit(Parent, Name);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Accepts digits only, at most five of them; the empty string also matches.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    edit->setMaxLength(5);
    return edit;
}

QLineEdit *NewPasswordEdit(QWidget *Parent, const char *Name)
{
    QLineEdit *edit = NewEdit(Parent, Name);
    edit->setEchoMode(QLineEdit::Password);
    // Shown as "*", as the user knows it from other mail programs.
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    return edit;
}

// A read-only result box in the button face colour, not a tab stop.
QLineEdit *NewInfoEdit(QWidget *Parent, const char *Name)
{
    QLineEdit *edit = NewEdit(Parent, Name);
    edit->setReadOnly(true);
    edit->setFocusPolicy(Qt::NoFocus);
    QPalette palette = edit->palette();
    // Base takes the Button colour from the same palette, so the box follows the current style.
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    edit->setPalette(palette);
    return edit;
}
} // namespace

TSetupForm::TSetupForm(QWidget *parent) : QDialog(parent)
{
    // The wait cursor covers building the tabs and the token lookup in ObtainGoogleToken, and is
    // restored at the end of the constructor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setObjectName(QStringLiteral("SetupForm"));
    setWindowTitle(QStringLiteral("設定"));
    SetFixedDialogBorder(this);

    TabControl1 = new QTabWidget(this);
    TabControl1->setObjectName(QStringLiteral("TabControl1"));
    // Every tab stays in sight: the dialog grows to the captions' width.
    TabControl1->setUsesScrollButtons(false);
    TabControl1->addTab(CreateAccountTab(true), QStringLiteral("送信元IMAP4"));
    // The destination tab creates Button2, which ObtainGoogleToken uses below, so every tab must
    // be built before that call.
    TabControl1->addTab(CreateAccountTab(false), QStringLiteral("送信先IMAP4"));
    TabControl1->addTab(CreateContactTab(), QStringLiteral("Gmail連絡先"));
    TabControl1->addTab(CreateOtherTab(), QStringLiteral("その他"));
    TabControl1->addTab(CreateVersionTab(), QStringLiteral("バージョン"));

    Button_Ok = NewButton(this, QStringLiteral("OK"), "Button_Ok", 75);
    Button_Ok->setDefault(true);
    Button_Cancel = NewButton(this, QStringLiteral("キャンセル"), "Button_Cancel", 75);
    connect(Button_Ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button_Cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button_Ok);
    buttons->addWidget(Button_Cancel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(TabControl1, 1);
    layout->addLayout(buttons);

    // Fixed dialog border: the designed size, or what the fonts need.
    setSizeGripEnabled(false);
    // expandedTo takes the larger value in each direction: if the fonts need 430x260, the dialog
    // is fixed at 430x273.
    setFixedSize(QSize(402, 273).expandedTo(sizeHint()));

    TabControl1->setCurrentIndex(0);
    // Runs once Button2 and LabeledEdit_DstPass exist. LoadSettings, called later, sets only their
    // texts, so the enabled state chosen here stands.
    ObtainGoogleToken();
    QApplication::restoreOverrideCursor();
}

TSetupForm::~TSetupForm() = default;

QWidget *TSetupForm::CreateAccountTab(bool Source)
{
    // The tab starts without a parent; addTab moves it into TabControl1.
    auto *tab = new QWidget;
    QLineEdit *host = NewEdit(tab, Source ? "LabeledEdit_SrcHost" : "LabeledEdit_DstHost");
    QLineEdit *port = NewPortEdit(tab, Source ? "LabeledEdit_SrcPort" : "LabeledEdit_DstPort");
    QLineEdit *user = NewEdit(tab, Source ? "LabeledEdit_SrcUser" : "LabeledEdit_DstUser");
    QLineEdit *pass = NewPasswordEdit(tab, Source ? "LabeledEdit_SrcPass" : "LabeledEdit_DstPass");
    QPushButton *test =
        NewButton(tab, QStringLiteral("接続テスト"), Source ? "Button_SrcConnect" : "Button_DstConnect", 81);
    QLineEdit *info = NewInfoEdit(tab, Source ? "Edit_SrcInfo" : "Edit_DestInfo");
    port->setFixedWidth(57);

    auto *grid = new QGridLayout(tab);
    grid->setContentsMargins(12, 8, 12, 12);
    grid->setHorizontalSpacing(7);
    grid->setVerticalSpacing(8);
    auto *hostRow = new QHBoxLayout;
    hostRow->setSpacing(7);
    hostRow->addWidget(Labeled(tab, QStringLiteral("ホスト(&H):"), host), 1);
    hostRow->addWidget(Labeled(tab, QStringLiteral("ポート(&P):"), port), 0);
    grid->addLayout(hostRow, 0, 0, 1, 2);
    grid->addWidget(Labeled(tab, QStringLiteral("アカウント(&A):"), user), 1, 0);
    grid->addWidget(Labeled(tab, QStringLiteral("パスワード(&P):"), pass), 1, 1);
    // Extra width is shared between the account and password columns in the ratio 169:161.
    grid->setColumnStretch(0, 169);
    grid->setColumnStretch(1, 161);
    // Only the destination tab gets Button2, in row 2. Row 3 stretches, so on both tabs the test
    // row sits at the bottom.
    if (!Source) {
        Button2 = NewButton(tab, QStringLiteral("Google OAuth2 認証"), "Button2", 162);
        grid->addWidget(Button2, 2, 1, Qt::AlignRight);
        connect(Button2, &QPushButton::clicked, this, &TSetupForm::GoogleAuthorize);
    }
    grid->setRowStretch(3, 1);
    auto *testRow = new QHBoxLayout;
    testRow->addWidget(test);
    testRow->addWidget(info, 1);
    grid->addLayout(testRow, 4, 0, 1, 2);
    // Source is captured by value, so each button tests its own side's fields as they stand when
    // clicked.
    connect(test, &QPushButton::clicked, this, [this, Source] { ConnectTest(Source); });

    // Tab order: host, port, account, password, (authorization,) test.
    setTabOrder(host, port);
    setTabOrder(port, user);
    setTabOrder(user, pass);
    // The cast gives both branches of ?: the same type, QWidget*.
    setTabOrder(pass, Source ? test : static_cast<QWidget *>(Button2));
    if (!Source)
        setTabOrder(Button2, test);

    // The locals are stored into the side's members here, and all later code reaches the widgets
    // through these members.
    if (Source) {
        LabeledEdit_SrcHost = host;
        LabeledEdit_SrcPort = port;
        LabeledEdit_SrcUser = user;
        LabeledEdit_SrcPass = pass;
        Button_SrcConnect = test;
        Edit_SrcInfo = info;
    } else {
        LabeledEdit_DstHost = host;
        LabeledEdit_DstPort = port;
        LabeledEdit_DstUser = user;
        LabeledEdit_DstPass = pass;
        Button_DstConnect = test;
        Edit_DestInfo = info;
    }
    return tab;
}

QWidget *TSetupForm::CreateContactTab()
{
    auto *tab = new QWidget;
    CheckBox_UseAddressBook =
        new QCheckBox(QStringLiteral("&Gmail連絡先の名称を使用(送信先IMAP4 で Google認証必須)"), tab);
    CheckBox_UseAddressBook->setObjectName(QStringLiteral("CheckBox_UseAddressBook"));
    LabeledEdit_MaxAddressCount = new QSpinBox(tab);
    LabeledEdit_MaxAddressCount->setObjectName(QStringLiteral("LabeledEdit_MaxAddressCount"));
    // QSpinBox clamps whatever LoadSettings sets to 100..1000; a stored 50, for example, shows as
    // 100.
    LabeledEdit_MaxAddressCount->setRange(100, 1000);
    LabeledEdit_MaxAddressCount->setValue(1000);
    LabeledEdit_MaxAddressCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LabeledEdit_MaxAddressCount->setMinimumWidth(66);
    auto *label = new QLabel(QStringLiteral("最大取得件数(&M):"), tab);
    label->setBuddy(LabeledEdit_MaxAddressCount);

    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(24, 16, 12, 12);
    layout->setSpacing(16);
    layout->addWidget(CheckBox_UseAddressBook);
    auto *row = new QHBoxLayout;
    row->addSpacing(16);
    row->addWidget(label);
    row->addWidget(LabeledEdit_MaxAddressCount);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    return tab;
}

QWidget *TSetupForm::CreateOtherTab()
{
    auto *tab = new QWidget;
    auto check = [tab](const QString &Caption, const char *Name) {
        auto *box = new QCheckBox(Caption, tab);
        box->setObjectName(QLatin1String(Name));
        return box;
    };
    CheckBox_ShowFailedMsg =
        check(QStringLiteral("送信に失敗したメッセージを再表示(&F)"), "CheckBox_ShowFailedMsg");
    CheckBox_UseHardInfo =
        check(QStringLiteral("パスワード保存にハード情報を利用する(&H)"), "CheckBox_UseHardInfo");
    CheckBox_EraseCache = check(QStringLiteral("終了時にキャッシュを削除する(&C)"), "CheckBox_EraseCache");
    CheckBox_CacheBackup =
        check(QStringLiteral("キャッシュをバックアップとして残す(&B)"), "CheckBox_CacheBackup");
    Button_CacheBackup = NewButton(tab, QStringLiteral("フォルダ(&O)"), "Button_CacheBackup", 81);
    DateTimePicker_TargetDate = new QDateEdit(tab);
    DateTimePicker_TargetDate->setObjectName(QStringLiteral("DateTimePicker_TargetDate"));
    DateTimePicker_TargetDate->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    DateTimePicker_TargetDate->setCalendarPopup(true);
    // Only an initial value: LoadSettings replaces it with the stored date or DefaultTargetDate().
    DateTimePicker_TargetDate->setDate(QDate(2013, 10, 24));
    DateTimePicker_TargetDate->setMinimumWidth(105);
    auto *dateLabel = new QLabel(QStringLiteral("対象メール日付(&D):"), tab);
    dateLabel->setBuddy(DateTimePicker_TargetDate);

    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(24, 12, 12, 8);
    layout->setSpacing(6);
    layout->addWidget(CheckBox_ShowFailedMsg);
    layout->addWidget(CheckBox_UseHardInfo);
    layout->addWidget(CheckBox_EraseCache);
    auto *backupRow = new QHBoxLayout;
    backupRow->addWidget(CheckBox_CacheBackup);
    backupRow->addWidget(Button_CacheBackup);
    backupRow->addStretch(1);
    layout->addLayout(backupRow);
    layout->addSpacing(6);
    layout->addWidget(dateLabel);
    auto *dateRow = new QHBoxLayout;
    dateRow->addWidget(DateTimePicker_TargetDate);
    dateRow->addWidget(new QLabel(QStringLiteral("以降"), tab));
    dateRow->addStretch(1);
    layout->addLayout(dateRow);
    layout->addStretch(1);

    // clicked comes from user clicks only, not from setChecked, so loading must call
    // ApplyCacheRule itself.
    connect(CheckBox_EraseCache, &QCheckBox::clicked, this, &TSetupForm::ApplyCacheRule);
    connect(CheckBox_CacheBackup, &QCheckBox::clicked, this, &TSetupForm::ApplyCacheRule);
    connect(Button_CacheBackup, &QPushButton::clicked, this,
            [] { ShellOpen(CacheRootFolder(), QString(), true, QStringLiteral("open")); });
    return tab;
}

QString TSetupForm::VersionText()
{
    // Joined with newlines, so each empty QString gives a blank line. The Qt and OpenSSL versions
    // are read at run time from the loaded libraries; the GMime version comes from
    // TW_GMIME_VERSION at build time.
    const QStringList lines = {
        QString(),
        QStringLiteral("▼ Tidewell version $VERSION$"),
        QStringLiteral("  作者: Tidewell 開発チーム"),
        QStringLiteral("  Web: 配布元のページ (README.md) を参照してください"),
        QString(),
        QStringLiteral("▼ 免責"),
        QStringLiteral("このアプリケーションを利用して受けたいかなる損害も作者は負いません"),
        QString(),
        QStringLiteral("▼ 使用ライブラリ"),
        QStringLiteral("  Qt %1 (https://www.qt.io/)").arg(QString::fromLatin1(qVersion())),
        QStringLiteral("  %1 (https://www.openssl.org/)").arg(QSslSocket::sslLibraryVersionString()),
        QStringLiteral("  GMime %1 (https://github.com/jstedfast/gmime)")
            .arg(QStringLiteral(TW_GMIME_VERSION)),
        QStringLiteral("   ※いずれもシステムのパッケージからインストールされたものを使用します"),
        QString(),
        QStringLiteral("▼ Google OAuth 2.0"),
        QStringLiteral("  Google OAuth 2.0 を使用して、Google連絡先およびGmail(IMAP)へ接続"),
        QStringLiteral("しています"),
        QStringLiteral("  認証情報は下記のURLから確認、取り消しが可能です"),
        QStringLiteral("  https://myaccount.google.com/connections"),
        QStringLiteral("  これらの認証によるアクセスは、アップロードするメールへの連絡先利用と転"),
        QStringLiteral("送先IMAPのラベル情報、メールのアップロードのみに使用しています"),
    };
    // Only the $VERSION$ token is replaced, by GetFileVersionText().
    return lines.join(QLatin1Char('\n')).replace(QStringLiteral("$VERSION$"), GetFileVersionText());
}

QWidget *TSetupForm::CreateVersionTab()
{
    auto *tab = new QWidget;
    Memo1 = new QPlainTextEdit(tab);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setPlainText(VersionText());
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
    return tab;
}

void TSetupForm::ApplyCacheRule()
{
    // Erasing the cache on exit disables the backup option, and the folder button needs that
    // option both enabled and checked. With erase off and backup on, both are enabled; with erase
    // on, both are disabled, even while backup stays checked.
    CheckBox_CacheBackup->setEnabled(!CheckBox_EraseCache->isChecked());
    Button_CacheBackup->setEnabled(CheckBox_CacheBackup->isEnabled() && CheckBox_CacheBackup->isChecked());
}

void TSetupForm::LoadSettings()
{
    const TIniFile ini = SettingsIni();
    // Protected values must be read under the stored hardware-info choice, because they were
    // written under it.
    const bool h = ReadUseHardwareInfo(ini);
    CheckBox_UseHardInfo->setChecked(h);

    const QString src = QString::fromLatin1(kSecSrcImap4);
    const QString dst = QString::fromLatin1(kSecDstImap4);
    const QString port = QString::fromLatin1(kDefaultImapPortText);
    LabeledEdit_SrcHost->setText(ini.ReadString(src, kKeyHost, QString::fromLatin1(kPrefillSrcHost)));
    LabeledEdit_SrcPort->setText(ini.ReadString(src, kKeyPort, port));
    LabeledEdit_SrcUser->setText(ReadProtected(ini, src, kKeyUser, h));
    LabeledEdit_SrcPass->setText(ReadProtected(ini, src, kKeyPass, h));

    LabeledEdit_DstHost->setText(ini.ReadString(dst, kKeyHost, QString::fromLatin1(kPrefillDstHost)));
    LabeledEdit_DstPort->setText(ini.ReadString(dst, kKeyPort, port));
    // The pre-fill is short enough to come back unchanged from unprotecting.
    LabeledEdit_DstUser->setText(ini.ValueExists(dst, kKeyUser) ? ReadProtected(ini, dst, kKeyUser, h)
                                                                : QString::fromLatin1(kPrefillDstUser));
    LabeledEdit_DstPass->setText(ReadProtected(ini, dst, kKeyPass, h));
    // GoogleToken is never shown. It is kept only so that SaveSettings can write it back under the
    // chosen protection.
    GoogleToken = ReadProtected(ini, dst, kKeyToken, h);

    CheckBox_UseAddressBook->setChecked(ini.ReadBool(kSecContactList, kKeyEnabled, kDefaultContactEnabled));
    LabeledEdit_MaxAddressCount->setValue(ini.ReadInteger(kSecContactList, kKeyMax, kDefaultContactMax));

    CheckBox_ShowFailedMsg->setChecked(ini.ReadBool(kSecMsg, kKeyShowFailedMsg, kDefaultShowFailedMsg));
    CheckBox_EraseCache->setChecked(ini.ReadBool(kSecMsg, kKeyEraseCache, kDefaultEraseCache));
    DateTimePicker_TargetDate->setDate(ini.ReadDate(kSecMsg, kKeyDate, DefaultTargetDate()));
    CheckBox_CacheBackup->setChecked(ini.ReadBool(kSecMsg, kKeyCacheBackup, kDefaultCacheBackup));
    // setChecked does not emit clicked, so the enabled states for the loaded values are applied
    // here.
    ApplyCacheRule();
}

void TSetupForm::SaveSettings()
{
    TIniFile ini = SettingsIni();
    const bool oldH = ReadUseHardwareInfo(ini);
    const bool h = CheckBox_UseHardInfo->isChecked();
    // The stored Google authorization is protected under the old choice; read
    // it before the choice changes so that it can be protected anew.
    const QString gmailToken = oldH != h ? ReadProtected(ini, kSecGmail, kKeyToken, oldH) : QString();

    ini.WriteBool(kSecSecurity, kKeyUseHardwareInfo, h);
    const QString src = QString::fromLatin1(kSecSrcImap4);
    const QString dst = QString::fromLatin1(kSecDstImap4);
    ini.WriteString(src, kKeyHost, LabeledEdit_SrcHost->text());
    ini.WriteString(src, kKeyPort, LabeledEdit_SrcPort->text());
    WriteProtected(ini, src, kKeyUser, LabeledEdit_SrcUser->text(), h);
    WriteProtected(ini, src, kKeyPass, LabeledEdit_SrcPass->text(), h);
    ini.WriteString(dst, kKeyHost, LabeledEdit_DstHost->text());
    ini.WriteString(dst, kKeyPort, LabeledEdit_DstPort->text());
    WriteProtected(ini, dst, kKeyUser, LabeledEdit_DstUser->text(), h);
    WriteProtected(ini, dst, kKeyPass, LabeledEdit_DstPass->text(), h);
    // The destination token read by LoadSettings is written again under h, like the user and
    // password.
    WriteProtected(ini, dst, kKeyToken, GoogleToken, h);
    // An empty result also skips the write, so an empty stored value is left untouched.
    if (!gmailToken.isEmpty())
        WriteProtected(ini, kSecGmail, kKeyToken, gmailToken, h);

    ini.WriteBool(kSecContactList, kKeyEnabled, CheckBox_UseAddressBook->isChecked());
    ini.WriteInteger(kSecContactList, kKeyMax, LabeledEdit_MaxAddressCount->value());
    ini.WriteBool(kSecMsg, kKeyShowFailedMsg, CheckBox_ShowFailedMsg->isChecked());
    ini.WriteBool(kSecMsg, kKeyEraseCache, CheckBox_EraseCache->isChecked());
    ini.WriteDate(kSecMsg, kKeyDate, DateTimePicker_TargetDate->date());
    ini.WriteBool(kSecMsg, kKeyCacheBackup, CheckBox_CacheBackup->isChecked());
}

void TSetupForm::ObtainGoogleToken()
{
    // The status line shows this text only while GetGmailAccessToken runs; the empty text clears
    // it.
    MainStatusInfo(QStringLiteral("Google 認証情報を取得しています..."), 0, 0);
    QString token;
    const bool authorized = GetGmailAccessToken(token);
    // When a token is obtained, the destination password and Button2 are disabled; otherwise both
    // stay enabled.
    LabeledEdit_DstPass->setEnabled(!authorized);
    Button2->setEnabled(!authorized);
    MainStatusInfo(QString(), 0, 0);
}

void TSetupForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the first show sets focus and moves the cursor; later shows keep the user's focus.
    if (FShown)
        return;
    FShown = true;
    // Typing starts in the first field, not on the tabs.
    LabeledEdit_SrcHost->setFocus();
    // Painted before the cursor is moved onto the default button.
    repaint();
    SnapCursorToDefaultButton(this);
}

bool TSetupForm::TestRunning() const
{
    return FSrcTest || FDstTest;
}

void TSetupForm::UpdateCloseButtons()
{
    // A running test refers to this dialog: it cannot be closed meanwhile.
    Button_Ok->setEnabled(!TestRunning());
    Button_Cancel->setEnabled(!TestRunning());
}

void TSetupForm::done(int r)
{
    // Esc, the close box, OK and Cancel all end here.
    if (TestRunning())
        return;
    QDialog::done(r);
}

void TSetupForm::ConnectTest(bool Source)
{
    // Allows one test per side. A second request while that side's test is set is ignored, and the
    // button is disabled as well.
    if (Source ? bool(FSrcTest) : bool(FDstTest))
        return;
    QPushButton *button = Source ? Button_SrcConnect : Button_DstConnect;
    QLineEdit *info = Source ? Edit_SrcInfo : Edit_DestInfo;
    button->setEnabled(false);
    // Uses the fields' current texts rather than the stored settings, so unsaved edits can be
    // tested.
    TLabelLoader *loader =
        Source ? TLabelLoader::FromValues(true, LabeledEdit_SrcHost->text(), LabeledEdit_SrcPort->text(),
                                          LabeledEdit_SrcUser->text(), LabeledEdit_SrcPass->text())
               : TLabelLoader::FromValues(false, LabeledEdit_DstHost->text(), LabeledEdit_DstPort->text(),
                                          LabeledEdit_DstUser->text(), LabeledEdit_DstPass->text());
    (Source ? FSrcTest : FDstTest) = loader;
    UpdateCloseButtons();
    // The progress lambdas use info as their context, so they are disconnected if that box is
    // destroyed.
    connect(loader, &TLabelLoader::Connecting, info,
            [info] { info->setText(QStringLiteral("接続を試みています...")); });
    connect(loader, &TLabelLoader::Listing, info,
            [info] { info->setText(QStringLiteral("ラベル一覧を取得しています...")); });
    // ConnectFailed and Listed both end the test through ConnectTestDone. The label list is
    // ignored; only Ok picks the text.
    connect(loader, &TLabelLoader::ConnectFailed, this,
            [this, Source] { ConnectTestDone(Source, QStringLiteral("接続に失敗しました.")); });
    connect(loader, &TLabelLoader::Listed, this, [this, Source](bool Ok, const QStringList &) {
        ConnectTestDone(Source,
                        Ok ? QStringLiteral("接続OK") : QStringLiteral("ラベルの取得に失敗しました."));
    });
    loader->Start();
}

void TSetupForm::ConnectTestDone(bool Source, const QString &Text)
{
    (Source ? Edit_SrcInfo : Edit_DestInfo)->setText(Text);
    (Source ? Button_SrcConnect : Button_DstConnect)->setEnabled(true);
    (Source ? FSrcTest : FDstTest) = nullptr;
    UpdateCloseButtons();
}

void TSetupForm::GoogleAuthorize()
{
    // The client ID, secret and scope are loaded anew on each click.
    const TGoogleConfig config = TGoogleConfig::Load();
    QString refToken;
    // A cancelled or failed authorization leaves the settings file and the password field
    // untouched.
    if (!ExecuteOAuth2Form(refToken, config.ClientId, config.ClientSecret, QStringLiteral("Gmail"),
                           config.AuthorizationScope(), this))
        return;
    // Stored at once, under the choice stored in the file (not the check box).
    try {
        TIniFile ini = SettingsIni();
        // Written to the Gmail section, which SaveSettings protects again if the hardware-info
        // choice changes.
        WriteProtected(ini, kSecGmail, kKeyToken, refToken, ReadUseHardwareInfo(ini));
    } catch (const EIniWriteError &e) {
        MessageDlgCentered(e.Message(), QMessageBox::Critical, QMessageBox::Ok, this);
        return;
    }
    // Only the password is disabled here; Button2 stays enabled, unlike after ObtainGoogleToken.
    LabeledEdit_DstPass->setEnabled(false);
}

bool ExecuteSetupForm(QWidget *Parent)
{
    // With no parent given, the dialog is parented to the main form used for dialogs.
    TSetupForm form(Parent ? Parent : MainFormForDialogs());
    form.LoadSettings();
    CenterOnMainForm(&form);
    const bool ok = form.exec() == QDialog::Accepted;
    if (ok)
        form.SaveSettings();
    return ok;
}
