/*
 * Runs the Google authorization dialog. The constructor lays out the controls and prepares an
 * OAuth client; when a loopback listener starts, the client is bound to that listener's redirect
 * URI and state, otherwise it is built without them. Opening or copying the URL prepares again
 * first, so a listener that has stopped is replaced. A code arrives either through the listener's
 * CodeReceived signal or typed or pasted into LabeledEdit1. Both paths end in ExchangeCode, which
 * trades the code for a refresh token and accepts the dialog on success; ExecuteOAuth2Form reads
 * FRefToken once exec returns.
 */
#include "ui/OAuth2Form.h"

#include "common/CommonLib.h"
#include "google/GoogleOAuth2.h"
#include "google/LoopbackListener.h"
#include "ui/DialogLib.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TOAuth2Form::TOAuth2Form(const QString &AClientId, const QString &AClientSecret, const QString &AScope,
                         const QString &ATitleSuffix, QWidget *parent)
    : QDialog(parent), FClientId(AClientId), FClientSecret(AClientSecret), FScope(AScope)
{
    setObjectName(QStringLiteral("OAuth2Form"));
    setWindowTitle(QStringLiteral("Google認証") + QStringLiteral(" - ") + ATitleSuffix);
    SetFixedDialogBorder(this);

    Button1 = NewButton(this, QStringLiteral("認証&URLを標準ブラウザで開く"), "Button1", 194);
    Button2 = NewButton(this, QStringLiteral("認証U&RLをコピー"), "Button2", 128);
    LabeledEdit1 = new QLineEdit(this);
    LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
    auto *codeLabel = new QLabel(QStringLiteral("ブラウザで表示されたコード(&C):"), this);
    codeLabel->setBuddy(LabeledEdit1);
    Button5 = NewButton(this, QStringLiteral("貼り付け(&P)"), "Button5", 91);
    Button3 = NewButton(this, QStringLiteral("OK"), "Button3", 75);
    // OK starts disabled, and only CodeChanged enables it, once IsNotEmptyStr accepts the code
    // field's text. ExchangeCode refuses to run while it is disabled.
    Button3->setEnabled(false);
    Button4 = NewButton(this, QStringLiteral("キャンセル"), "Button4", 81);
    // Holds the URL for the two buttons; never shown.
    LabeledEdit2 = new QLineEdit(this);
    LabeledEdit2->setObjectName(QStringLiteral("LabeledEdit2"));
    LabeledEdit2->hide();

    auto *urlRow = new QHBoxLayout;
    urlRow->addWidget(Button1, 194);
    urlRow->addWidget(Button2, 128);
    auto *pasteRow = new QHBoxLayout;
    pasteRow->addStretch(1);
    pasteRow->addWidget(Button5);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button3);
    buttons->addWidget(Button4);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 20, 17, 9);
    layout->setSpacing(4);
    layout->addLayout(urlRow);
    layout->addSpacing(14);
    layout->addWidget(codeLabel);
    layout->addWidget(LabeledEdit1);
    layout->addLayout(pasteRow);
    layout->addStretch(1);
    layout->addLayout(buttons);

    setTabOrder(Button1, Button2);
    setTabOrder(Button2, LabeledEdit1);
    setTabOrder(LabeledEdit1, Button5);
    setTabOrder(Button5, Button3);
    setTabOrder(Button3, Button4);
    // Keeps the designed 361x180 size, grown in either direction where the size hint needs more,
    // then fixes it so the user cannot resize the dialog.
    setFixedSize(QSize(361, 180).expandedTo(sizeHint()));

    connect(Button1, &QPushButton::clicked, this, &TOAuth2Form::OpenUrl);
    connect(Button2, &QPushButton::clicked, this, &TOAuth2Form::CopyUrl);
    connect(Button5, &QPushButton::clicked, this, &TOAuth2Form::Paste);
    connect(Button3, &QPushButton::clicked, this, &TOAuth2Form::ExchangeCode);
    connect(Button4, &QPushButton::clicked, this, &QDialog::reject);
    connect(LabeledEdit1, &QLineEdit::textChanged, this, &TOAuth2Form::CodeChanged);

    PrepareAuthorization();
}

TOAuth2Form::~TOAuth2Form()
{
    // FListener is created without a parent, so the dialog deletes it itself. Qt drops its
    // CodeReceived connection along with it.
    delete FListener;
}

QString TOAuth2Form::CodeUrl() const
{
    return LabeledEdit2->text();
}

TLoopbackListener *TOAuth2Form::Listener() const
{
    return FListener && FListener->IsListening() ? FListener : nullptr;
}

void TOAuth2Form::PrepareAuthorization()
{
    // Keeps the current client and URL while its listener still listens. With no listener, or one
    // that has stopped, this falls through and tries a new listener.
    if (GoogleOAuth2 && Listener())
        return;
    delete FListener;
    FListener = new TLoopbackListener;
    if (FListener->Start()) {
        connect(FListener, &TLoopbackListener::CodeReceived, this, &TOAuth2Form::CodeReceived);
        // The client is rebuilt every time a listener starts, because the redirect URI and state
        // come from that listener.
        GoogleOAuth2 = std::make_unique<TGoogleOAuth2>(FClientId, FClientSecret, FScope,
                                                       FListener->RedirectUri(), FListener->State());
    } else {
        // No listener: the browser shows the code for the user to paste.
        delete FListener;
        FListener = nullptr;
        // An existing client is kept as it is; a plain client is created only when none exists
        // yet.
        if (!GoogleOAuth2)
            GoogleOAuth2 = std::make_unique<TGoogleOAuth2>(FClientId, FClientSecret, FScope);
    }
    LabeledEdit2->setText(GoogleOAuth2->GetCodeUrl());
}

void TOAuth2Form::OpenUrl()
{
    // A listener that has already answered once is replaced by a new one.
    PrepareAuthorization();
    ShellOpen(LabeledEdit2->text(), QString(), false, QStringLiteral("open"));
}

void TOAuth2Form::CopyUrl()
{
    PrepareAuthorization();
    QApplication::clipboard()->setText(LabeledEdit2->text());
}

void TOAuth2Form::Paste()
{
    LabeledEdit1->setText(QApplication::clipboard()->text());
}

void TOAuth2Form::CodeChanged(const QString &Text)
{
    Button3->setEnabled(IsNotEmptyStr(Text, true));
}

void TOAuth2Form::CodeReceived(const QString &Code)
{
    // A code arriving while an exchange waits in its local event loop is dropped, so the field
    // being exchanged is not overwritten.
    if (FExchanging)
        return;
    LabeledEdit1->setText(Code);
    // setText fires CodeChanged first, which enables OK for this code, so the Button3 check in
    // ExchangeCode passes.
    ExchangeCode();
}

void TOAuth2Form::ExchangeCode()
{
    if (!Button3->isEnabled() || FExchanging)
        return;
    // The exchange waits for the provider in a local event loop: keep the
    // dialog from taking input (and from replacing its client) meanwhile.
    FExchanging = true;
    setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString refToken;
    const bool ok = GoogleOAuth2->GetRefToken(LabeledEdit1->text(), refToken);
    QApplication::restoreOverrideCursor();
    setEnabled(true);
    FExchanging = false;
    // On failure the dialog stays open, so the user can open the URL again or paste another code.
    if (!ok)
        return;
    FRefToken = refToken;
    MessageDlgCentered(QStringLiteral("Google認証が完了しました"), QMessageBox::Information, QMessageBox::Ok);
    accept();
}

bool ExecuteOAuth2Form(QString &RefToken, const QString &ClientId, const QString &ClientSecret,
                       const QString &TitleSuffix, const QString &Scope, QWidget *Parent)
{
    TOAuth2Form form(ClientId, ClientSecret, Scope, TitleSuffix, Parent);
    CenterOnMainForm(&form);
    form.exec();
    RefToken = form.FRefToken;
    // FRefToken stays empty unless an exchange succeeded, so Cancel or the close box empties
    // RefToken and returns false.
    return !RefToken.isEmpty();
}
