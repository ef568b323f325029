#pragma once

#include "engine/EngineHost.h"
#include "engine/MessageListModel.h"

#include <QDate>
#include <QMainWindow>
#include <QPointer>

#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;
class TLogListForm;
class TTransferCoordinator;

// The main window: one row per listed message, the status bar, and the
// actions that drive the copy (list update, start, stop) and open the
// settings, the label mapping and the log.
//
// It is the engine's host: the engine reports through StatusInfo, UpdateItem
// and UpdateStatusCounter and reads the rows, the contacts and the target
// date. Which action is enabled follows the coordinator's activities.
//
// Closing while work is active stops it first: the window stays until the
// list update, the download pass and the upload run have ended (the message
// in flight is finished), then closes. A second close request while waiting
// ends the work at once through the coordinator's destruction, which also
// finishes the message in flight and keeps every worker off the window.
class TExecForm : public QMainWindow, public TEngineHost
{
    Q_OBJECT
public:
    explicit TExecForm(QWidget *parent = nullptr);
    ~TExecForm() override;

    // The log window that StatusInfo records into (created by start-up).
    void SetLogListForm(TLogListForm *ALogListForm);

    bool DebugMode() const { return FDebugMode; }
    TTransferCoordinator &Coordinator() { return *FCoordinator; }
    QString StatusText() const;
    QString CounterText() const;

    // TEngineHost
    QObject *HostContext() override { return this; }
    void StatusInfo(const QString &S, int ClearTimeSec, int Level) override;
    TMessageListModel &MessageList() override { return FList; }
    void UpdateItem(int Row) override;
    void UpdateStatusCounter() override;
    void SelectRow(int Row) override;
    void RowsAdded() override;
    TKeyValueList *ContactList() override { return &FContactList; }
    QDate StartDate() const override { return FStartDate; }
    void ListExecEnded(int EndState) override;
    void DownloadPassEnded() override;
    void AppendRunEnded() override;
    void ActivityChanged() override;

    QAction *Act_Reload, *Act_RunStart, *Act_RunStop, *Act_OptionSetup, *Act_LabelSetup, *Act_LogList;
    QAction *Exit1, *mn_RunStartupReload, *mn_DebugTempFolder, *mn_ExecFolder;
    QMenu *File1, *mn_RunRoot, *mn_OptionRoot, *mn_Debug1;
    QTableView *ListView1;
    QPushButton *Button2, *Button3, *Button4;
    QLabel *StatusPanel0, *StatusPanel1, *StatusPanel2;
    QTimer *Timer1;

Q_SIGNALS:
    // Every change of the actions' enabled states (tests wait on it).
    void ActionsChanged();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateControls();
    void LoadWindowState();
    void SaveWindowState();
    void UpdateActions();
    void FirstShown();

    void ReloadExecute();
    void OptionSetupExecute();
    void LabelSetupExecute();
    void LogListExecute();
    void StartupReloadExecute();

    TMessageListModel FList;
    TKeyValueList FContactList;
    QDate FStartDate;
    bool FDebugMode = false;
    bool FSettingsComplete = false;
    bool FShownOnce = false;
    bool FClosePending = false;
    QPointer<TLogListForm> FLogListForm;
    std::unique_ptr<TTransferCoordinator> FCoordinator;
};
