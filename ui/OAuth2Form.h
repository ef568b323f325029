#pragma once

#include <QDialog>

#include <memory>

class QLineEdit;
class QPushButton;
class TGoogleOAuth2;
class TLoopbackListener;

// The Google authorization dialog. The authorization URL is opened in the
// browser (or copied); when the user has granted access, the browser comes
// back to a one-shot listener on 127.0.0.1, which fills in the code and
// exchanges it at once. Where the browser cannot reach the listener, the user
// pastes the code from the browser and presses OK.
class TOAuth2Form : public QDialog
{
    Q_OBJECT
public:
    TOAuth2Form(const QString &AClientId, const QString &AClientSecret, const QString &AScope,
                const QString &ATitleSuffix, QWidget *parent = nullptr);
    ~TOAuth2Form() override;

    // The refresh token obtained; empty until an exchange yields one.
    QString FRefToken;

    // The authorization URL the buttons open and copy.
    QString CodeUrl() const;
    // The listener waiting for the browser (nullptr when none listens).
    TLoopbackListener *Listener() const;

    // OK: exchanges the code field's text exactly as it stands; on success
    // shows "Google認証が完了しました" and closes the dialog.
    void ExchangeCode();

    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5;
    QLineEdit *LabeledEdit1, *LabeledEdit2;

private:
    // A fresh listener and OAuth client (with their URL), unless one listens.
    void PrepareAuthorization();
    void OpenUrl();
    void CopyUrl();
    void Paste();
    void CodeChanged(const QString &Text);
    void CodeReceived(const QString &Code);

    const QString FClientId, FClientSecret, FScope;
    std::unique_ptr<TGoogleOAuth2> GoogleOAuth2;
    TLoopbackListener *FListener = nullptr;
    bool FExchanging = false;
};

// Runs the authorization dialog; true exactly when a refresh token was
// obtained (then in RefToken, else RefToken is emptied).
bool ExecuteOAuth2Form(QString &RefToken, const QString &ClientId, const QString &ClientSecret,
                       const QString &TitleSuffix, const QString &Scope, QWidget *Parent = nullptr);
