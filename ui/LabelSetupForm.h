#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TLabelLoader;

// The label mapping dialog: the source account's labels on the left, each
// with the destination label it is copied into, and the destination
// account's labels on the right. Both lists are loaded from the servers when
// the dialog is first shown; OK stores the pairs (SrcLabel/DstLabel).
//
// Closing the dialog while a list is still loading is safe: the loaders are
// detached and finish on their own without touching the dialog.
class TLabelSetupForm : public QDialog
{
    Q_OBJECT
public:
    explicit TLabelSetupForm(QWidget *parent = nullptr);
    ~TLabelSetupForm() override;

    // Starts loading both label lists (once both are there, the stored pairs
    // are applied).
    void LoadFromIniFile();
    // Writes every row of ListView1 as pair 0, 1, ... (only when both lists
    // have rows). Throws EIniWriteError.
    void SaveToIniFile();

    // The side's info text; cleared after ClearTimeSec seconds when > 0.
    void ShowSrcInfo(const QString &S, int ClearTimeSec);
    void ShowDstInfo(const QString &S, int ClearTimeSec);

    // Fills a list as a finished loader does (Listed false: the listing
    // failed), then applies the stored pairs once both lists have rows.
    void SrcLabelsLoaded(bool Listed, const QStringList &Labels);
    void DstLabelsLoaded(bool Listed, const QStringList &Labels);
    // Applies the stored pairs to the loaded lists and enables OK; does
    // nothing unless both lists have rows.
    void ApplyStoredPairs();

    // "< 選択(&A)" and "解除(&D) >".
    void AddLabel();
    void DelLabel();

    // Row texts of ListView1 as (source, destination) pairs, in display order.
    QList<QPair<QString, QString>> Pairs() const;

    QLabel *Label1, *Label2, *Label_SndInfo, *Label_DstInfo;
    QTreeWidget *ListView1, *ListView2;
    QPushButton *Button_AddLabel, *Button_DelLabel, *Button_Ok, *Button_Cancel;
    QTimer *Timer1, *Timer2;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void ListView1SelectionChanged();
    void ListView2SelectionChanged();
    static void ShowInfo(QLabel *Label, QTimer *Timer, const QString &S, int ClearTimeSec);
    void FillList(QTreeWidget *List, const QStringList &Labels, bool WithDestination);

    bool FLoaded = false;
};

// Runs the label dialog modally; true when it was closed with OK (the pairs
// are then stored).
bool ExecuteLabelSetupForm(QWidget *Parent = nullptr);
