#include "ui/ExecForm.h"

#include "common/CommonLib.h"

#include <QApplication>

TExecForm::TExecForm(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("ExecForm"));
    setWindowTitle(QApplication::applicationName() + QStringLiteral(" - ") + GetFileVersionText());
    resize(800, 500);
}
