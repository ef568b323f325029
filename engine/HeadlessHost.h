#pragma once

#include "engine/EngineHost.h"
#include "engine/MessageListModel.h"

#include <QObject>
#include <QStringList>

#include <cstdio>
#include <functional>

// The engine's host without a window: the headless command and the tests.
// Every status text that reaches the log (level 0 or more) is printed as one
// line "hh:nn:ss text" and kept in Log(); the rows live in its own list
// model; selection and re-layout do nothing.
class THeadlessHost : public QObject, public TEngineHost
{
    Q_OBJECT
public:
    // Out: where the lines go (stdout for the command); nullptr prints nothing.
    explicit THeadlessHost(std::FILE *Out = nullptr, QObject *AParent = nullptr);
    ~THeadlessHost() override;

    // Status texts in the order they came, each as "hh:nn:ss text".
    const QStringList &Log() const { return FLog; }
    // The texts only, without their times.
    const QStringList &Texts() const { return FTexts; }
    void ClearLog();
    // The current status line (what a status bar would show now).
    const QString &StatusText() const { return FStatusText; }
    const QString &CounterText() const { return FCounterText; }
    // The row selected last by the upload run, -1 before any.
    int SelectedRow() const { return FSelectedRow; }

    void SetStartDate(const QDate &Value) { FStartDate = Value; }

    // Called after the coordinator's bookkeeping, on the window thread.
    std::function<void(int EndState)> OnListExecEnded;
    std::function<void()> OnDownloadPassEnded;
    std::function<void()> OnAppendRunEnded;
    std::function<void()> OnActivityChanged;
    // Every status text, after it has been recorded (tests act on steps).
    std::function<void(const QString &Text)> OnStatusInfo;

    // TEngineHost
    QObject *HostContext() override { return this; }
    void StatusInfo(const QString &S, int ClearTimeSec, int Level) override;
    TMessageListModel &MessageList() override { return FList; }
    void UpdateItem(int Row) override;
    void UpdateStatusCounter() override;
    void SelectRow(int Row) override { FSelectedRow = Row; }
    void RowsAdded() override {}
    TKeyValueList *ContactList() override { return &FContactList; }
    QDate StartDate() const override { return FStartDate; }
    void ListExecEnded(int EndState) override;
    void DownloadPassEnded() override;
    void AppendRunEnded() override;
    void ActivityChanged() override;

private:
    std::FILE *FOut;
    TMessageListModel FList;
    TKeyValueList FContactList;
    QDate FStartDate;
    QStringList FLog;
    QStringList FTexts;
    QString FStatusText;
    QString FCounterText;
    int FSelectedRow = -1;
};
