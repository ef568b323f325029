#pragma once

#include <QWidget>

class QPlainTextEdit;

// The status log: a hidden-by-default window that keeps one time-stamped
// line per status text while it is visible (or always in debug mode).
// Closing it only hides it; its lines stay for the whole run.
class TLogListForm : public QWidget
{
    Q_OBJECT
public:
    explicit TLogListForm(QWidget *parent = nullptr);

    // Appends "hh:mm:ss S" when recording is on; drops S otherwise.
    void AddLog(const QString &S);
    // Recording is on while the window is visible or in debug mode.
    bool Recording() const;

    void SetDebugMode(bool ADebugMode) { FDebugMode = ADebugMode; }
    bool DebugMode() const { return FDebugMode; }

    // The whole history, one line per entry (for tests and the debug menu).
    QString Text() const;

private:
    QPlainTextEdit *Memo1;
    bool FDebugMode = false;
};
