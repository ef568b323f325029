#pragma once

#include <QMessageBox>

#include <functional>

class QPushButton;
class QWidget;

// Dialog helpers that need the window toolkit (the rest of the common
// functions live in common/CommonLib.h, which links no widgets).

// Whether the desktop asks new dialogs to move the mouse pointer onto their
// default button. Qt reports such a setting only where the desktop has one;
// X11 and Wayland desktops have none, so it is off there unless a caller
// (a test) forces it with SetSnapToDefaultButtonOverride.
bool SnapToDefaultButtonSetting();
// -1: follow the desktop; 0: off; 1: on.
void SetSnapToDefaultButtonOverride(int AOverride);

// When the setting is on and Form has a default push button (searched from the
// last child to the first), moves the mouse pointer to that button's centre.
void SnapCursorToDefaultButton(QWidget *Form);

// Shows a modal message box centred on AControl's window frame, or else on the
// application's main window when it is shown, or else where the system puts
// it; returns the button pressed.
QMessageBox::StandardButton MessageDlgCentered(const QString &Msg, QMessageBox::Icon DlgType,
                                               QMessageBox::StandardButtons Buttons,
                                               QWidget *AControl = nullptr);

// The main window that MessageDlgCentered and the dialogs centre on (the
// main window registers itself; nullptr when none is shown).
QWidget *MainFormForDialogs();
void SetMainFormForDialogs(QWidget *AMainForm);

// The windows' sizes and column widths are designed for a font 13 pixels
// high with digits 6 pixels wide; with a larger font (or a scaled desktop)
// they grow by this factor, never shrink.
double DesignScale(const QWidget *AWidget);
int Scaled(const QWidget *AWidget, int DesignPixels);

// A dialog frame with a title and a close box only (no minimise or maximise
// box); the dialog fixes its own size.
void SetFixedDialogBorder(QWidget *ADialog);

// Centres ADialog on the main window when one is shown.
void CenterOnMainForm(QWidget *ADialog);

// The main window's status line, for the dialogs that report through it
// (the settings dialog while it obtains a Google token). Does nothing while
// no main window has registered.
void MainStatusInfo(const QString &S, int ClearTimeSec, int Level);
void SetMainStatusInfo(std::function<void(const QString &, int, int)> Handler);

// A push button of the dialogs: named for tests and layouts, never the
// default button by mere focus, at least MinWidth design pixels wide.
QPushButton *NewButton(QWidget *Parent, const QString &Caption, const char *Name, int MinWidth);
