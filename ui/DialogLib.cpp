/*
 * Shared helpers for dialogs: a registered main form that message boxes and dialogs are centred
 * on, an optional move of the mouse cursor onto a dialog's default button, a font-based scale for
 * sizes given in design pixels, a forwarder for status text, and a button factory. State lives in
 * three file-level variables that only the Set... functions change. MainStatusInfo does nothing
 * until a handler is set, and centring on the main form happens only while that form is visible.
 */
#include "ui/DialogLib.h"

#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QPushButton>

namespace {
// Below zero means no override, so the platform answer (off) is used; 1 forces the snap on and any
// other value forces it off.
int SnapOverride = -1;
// QPointer turns null once the main form is destroyed, so the functions below then behave as if
// none were registered.
QPointer<QWidget> MainForm;
std::function<void(const QString &, int, int)> StatusHandler;
} // namespace

bool SnapToDefaultButtonSetting()
{
    if (SnapOverride >= 0)
        return SnapOverride == 1;
    // No X11 or Wayland desktop offers this setting, and Qt's public API does
    // not expose the Windows one; treat it as off.
    return false;
}

void SetSnapToDefaultButtonOverride(int AOverride)
{
    SnapOverride = AOverride;
}

void SnapCursorToDefaultButton(QWidget *Form)
{
    if (!Form || !SnapToDefaultButtonSetting())
        return;
    const QList<QPushButton *> buttons = Form->findChildren<QPushButton *>();
    // Walks the children backwards, so when several buttons are default the last one in
    // findChildren order gets the cursor.
    for (auto it = buttons.crbegin(); it != buttons.crend(); ++it) {
        QPushButton *button = *it;
        if (button->isDefault()) {
            QCursor::setPos(button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2)));
            return;
        }
    }
}

QWidget *MainFormForDialogs()
{
    return MainForm;
}

void SetMainFormForDialogs(QWidget *AMainForm)
{
    MainForm = AMainForm;
}

static void CenterOnFrame(QWidget *ADialog, const QRect &Frame)
{
    ADialog->adjustSize();
    const QSize size = ADialog->frameGeometry().size();
    // Integer halves; for example a frame at left 100 and 800 wide with a 300-wide dialog gives x
    // = 100 + 250 = 350.
    ADialog->move(Frame.left() + (Frame.width() - size.width()) / 2,
                  Frame.top() + (Frame.height() - size.height()) / 2);
}

double DesignScale(const QWidget *AWidget)
{
    // The design font: 13 pixels high, digits 6 pixels wide.
    const QFontMetrics metrics = AWidget->fontMetrics();
    const double byHeight = metrics.height() / 13.0;
    const double byDigits = metrics.horizontalAdvance(QStringLiteral("0123456789")) / 60.0;
    // Example: a font 26 pixels high with digits 120 pixels wide gives max(2.0, 2.0) = 2.0; the
    // clamp keeps sizes from shrinking below design and caps growth at four times.
    return qBound(1.0, qMax(byHeight, byDigits), 4.0);
}

int Scaled(const QWidget *AWidget, int DesignPixels)
{
    return qRound(DesignPixels * DesignScale(AWidget));
}

void SetFixedDialogBorder(QWidget *ADialog)
{
    ADialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

void CenterOnMainForm(QWidget *ADialog)
{
    if (ADialog && MainForm && MainForm->isVisible()) {
        const QSize size = ADialog->frameGeometry().size();
        const QRect frame = MainForm->frameGeometry();
        ADialog->move(frame.left() + (frame.width() - size.width()) / 2,
                      frame.top() + (frame.height() - size.height()) / 2);
    }
}

QMessageBox::StandardButton MessageDlgCentered(const QString &Msg, QMessageBox::Icon DlgType,
                                               QMessageBox::StandardButtons Buttons, QWidget *AControl)
{
    QWidget *frameOwner = AControl ? AControl->window() : nullptr;
    if (!frameOwner && MainForm && MainForm->isVisible())
        frameOwner = MainForm;

    QMessageBox box(DlgType, QApplication::applicationName(), Msg, Buttons, frameOwner);
    // A box without a default button gets its first button as default, so the cursor snap below
    // has a target.
    if (!box.defaultButton() && !box.buttons().isEmpty())
        box.setDefaultButton(qobject_cast<QPushButton *>(box.buttons().constFirst()));
    if (frameOwner) {
        CenterOnFrame(&box, frameOwner->frameGeometry());
        // The cursor moves only while this application has an active window.
        if (QApplication::activeWindow())
            SnapCursorToDefaultButton(&box);
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void MainStatusInfo(const QString &S, int ClearTimeSec, int Level)
{
    if (StatusHandler)
        StatusHandler(S, ClearTimeSec, Level);
}

void SetMainStatusInfo(std::function<void(const QString &, int, int)> Handler)
{
    StatusHandler = std::move(Handler);
}

QPushButton *NewButton(QWidget *Parent, const QString &Caption, const char *Name, int MinWidth)
{
    auto *button = new QPushButton(Caption, Parent);
    button->setObjectName(QLatin1String(Name));
    // Auto-default off, so pressing Enter in a dialog does not press this button unless it is made
    // default explicitly.
    button->setAutoDefault(false);
    button->setMinimumWidth(MinWidth);
    return button;
}
