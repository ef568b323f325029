#pragma once

#include <QMainWindow>

// The main window: message list, status line and the actions that drive the
// list update and the transfer runs.
class TExecForm : public QMainWindow
{
    Q_OBJECT
public:
    explicit TExecForm(QWidget *parent = nullptr);
};
