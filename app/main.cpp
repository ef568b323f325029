#include "ui/ExecForm.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tidewell"));
    TExecForm form;
    form.show();
    return app.exec();
}
