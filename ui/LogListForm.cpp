/*
 * Builds a separate top-level log window around one read-only, unwrapped text box. Lines are
 * appended only while recording is on, that is while the window is shown or debug mode is set.
 * Hiding and reshowing the window keeps every line already appended.
 */
#include "ui/LogListForm.h"

#include <QPlainTextEdit>
#include <QTime>
#include <QVBoxLayout>

TLogListForm::TLogListForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("LogListForm"));
    setWindowTitle(QStringLiteral("ログ"));
    // Close box only: no minimise or maximise box.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    // The log never keeps the program alive: closing the main window ends it.
    setAttribute(Qt::WA_QuitOnClose, false);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Memo1);
    resize(486, 222);
}

bool TLogListForm::Recording() const
{
    return isVisible() || FDebugMode;
}

void TLogListForm::AddLog(const QString &S)
{
    if (!Recording())
        return;
    // The stamp is the local time with a 24-hour hour, so a call at 14:05:09 adds "14:05:09 S".
    // appendPlainText starts a new paragraph, which gives each call its own line.
    Memo1->appendPlainText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + S);
}

QString TLogListForm::Text() const
{
    return Memo1->toPlainText();
}
