/*
 * Runs the label mapping dialog: the left list pairs each source label with a destination label,
 * and the right list offers the destination labels. On first show it starts one TLabelLoader per
 * account. Each result fills its list and calls ApplyStoredPairs, which waits until both lists
 * have rows, then restores the stored pairs and enables OK. The buttons and double-clicks set or
 * clear column 1 of the selected source row, and the selection handlers enable the buttons.
 * ExecuteLabelSetupForm saves every row when the dialog is accepted.
 */
#include "ui/LabelSetupForm.h"

#include "storage/Settings.h"
#include "ui/DialogLib.h"
#include "ui/LabelLoader.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Rows are kept in the order of their label text, letter case aside.
class TLabelItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Case-insensitive order first; ties fall back to a case-sensitive compare, so "apple" comes
    // before "Banana" and "Work" comes before "work".
    bool operator<(const QTreeWidgetItem &Other) const override
    {
        const QString a = text(0), b = Other.text(0);
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    }
};

// Read-only flat lists with single row selection; the header is fixed and its last column fills
// the width.
QTreeWidget *NewLabelList(QWidget *Parent, const char *Name, const QStringList &Captions)
{
    auto *list = new QTreeWidget(Parent);
    list->setObjectName(QLatin1String(Name));
    list->setColumnCount(int(Captions.size()));
    list->setHeaderLabels(Captions);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setAllColumnsShowFocus(true);
    list->header()->setSectionsClickable(false);
    list->header()->setSectionsMovable(false);
    list->header()->setStretchLastSection(true);
    return list;
}
} // namespace

TLabelSetupForm::TLabelSetupForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("LabelSetupForm"));
    setWindowTitle(QStringLiteral("ラベル設定"));
    SetFixedDialogBorder(this);

    ListView1 =
        NewLabelList(this, "ListView1", {QStringLiteral("送信元ラベル"), QStringLiteral("送信先ラベル")});
    // The source column gets 160 scaled design pixels, and the destination column stretches over
    // the rest.
    ListView1->header()->resizeSection(0, Scaled(this, 160));
    ListView2 = NewLabelList(this, "ListView2", {QStringLiteral("送信先ラベル")});
    Label1 = new QLabel(QStringLiteral("対応ラベル(&L):"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setBuddy(ListView1);
    Label2 = new QLabel(QStringLiteral("選択可能ラベル(&S):"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setBuddy(ListView2);
    Label_SndInfo = new QLabel(this);
    Label_SndInfo->setObjectName(QStringLiteral("Label_SndInfo"));
    Label_DstInfo = new QLabel(this);
    Label_DstInfo->setObjectName(QStringLiteral("Label_DstInfo"));
    Button_AddLabel = NewButton(this, QStringLiteral("< 選択(&A)"), "Button_AddLabel", 89);
    Button_DelLabel = NewButton(this, QStringLiteral("解除(&D) >"), "Button_DelLabel", 89);
    // Add and Delete wait for the selection handlers; OK waits for ApplyStoredPairs.
    Button_AddLabel->setEnabled(false);
    Button_DelLabel->setEnabled(false);
    Button_Ok = NewButton(this, QStringLiteral("OK"), "Button_Ok", 75);
    Button_Ok->setDefault(true);
    Button_Ok->setEnabled(false);
    Button_Cancel = NewButton(this, QStringLiteral("キャンセル"), "Button_Cancel", 75);
    // Timer1 clears the source info line and Timer2 clears the destination info line.
    Timer1 = new QTimer(this);
    Timer1->setSingleShot(true);
    Timer2 = new QTimer(this);
    Timer2->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, Label_SndInfo, &QLabel::clear);
    connect(Timer2, &QTimer::timeout, Label_DstInfo, &QLabel::clear);

    // Left: the pairs; middle: the two buttons; right: the destination labels.
    auto *left = new QVBoxLayout;
    left->setSpacing(3);
    left->addWidget(Label1);
    left->addWidget(ListView1, 1);
    left->addWidget(Label_SndInfo);
    auto *middle = new QVBoxLayout;
    middle->addSpacing(56);
    middle->addWidget(Button_AddLabel);
    middle->addSpacing(15);
    middle->addWidget(Button_DelLabel);
    middle->addStretch(1);
    auto *right = new QVBoxLayout;
    right->setSpacing(3);
    right->addWidget(Label2);
    right->addWidget(ListView2, 1);
    right->addWidget(Label_DstInfo);
    auto *lists = new QHBoxLayout;
    lists->setSpacing(7);
    // Stretch factors 313:169 split the width between the pair list and the destination list.
    lists->addLayout(left, 313);
    lists->addLayout(middle, 0);
    lists->addLayout(right, 169);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button_Ok);
    buttons->addWidget(Button_Cancel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 14, 11);
    layout->addLayout(lists, 1);
    layout->addLayout(buttons);

    setTabOrder(ListView1, Button_AddLabel);
    setTabOrder(Button_AddLabel, Button_DelLabel);
    setTabOrder(Button_DelLabel, ListView2);
    setTabOrder(ListView2, Button_Ok);
    setTabOrder(Button_Ok, Button_Cancel);

    // Fixed dialog border at the designed size, or what the fonts need.
    setFixedSize(QSize(617, 324).expandedTo(sizeHint()));

    connect(Button_AddLabel, &QPushButton::clicked, this, &TLabelSetupForm::AddLabel);
    connect(Button_DelLabel, &QPushButton::clicked, this, &TLabelSetupForm::DelLabel);
    // A double-click on a destination label pairs it; a double-click on a pair row clears that
    // pair.
    connect(ListView2, &QTreeWidget::itemDoubleClicked, this, &TLabelSetupForm::AddLabel);
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, &TLabelSetupForm::DelLabel);
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, &TLabelSetupForm::ListView1SelectionChanged);
    connect(ListView2, &QTreeWidget::itemSelectionChanged, this, &TLabelSetupForm::ListView2SelectionChanged);
    connect(Button_Ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button_Cancel, &QPushButton::clicked, this, &QDialog::reject);

    Label_SndInfo->clear();
    Label_DstInfo->clear();
}

TLabelSetupForm::~TLabelSetupForm() = default;

void TLabelSetupForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the first show centres, paints, snaps the cursor to OK and starts loading.
    if (FLoaded)
        return;
    FLoaded = true;
    CenterOnMainForm(this);
    repaint();
    SnapCursorToDefaultButton(this);
    // Loading starts once the dialog is on the screen.
    QTimer::singleShot(0, this, &TLabelSetupForm::LoadFromIniFile);
}

void TLabelSetupForm::ShowInfo(QLabel *Label, QTimer *Timer, const QString &S, int ClearTimeSec)
{
    // Same timer rule as the main window's StatusInfo: a new text cancels a pending clear, and a
    // clear time of 0 keeps the text.
    Timer->stop();
    Label->setText(S);
    if (ClearTimeSec > 0)
        Timer->start(ClearTimeSec * 1000);
}

void TLabelSetupForm::ShowSrcInfo(const QString &S, int ClearTimeSec)
{
    ShowInfo(Label_SndInfo, Timer1, S, ClearTimeSec);
}

void TLabelSetupForm::ShowDstInfo(const QString &S, int ClearTimeSec)
{
    ShowInfo(Label_DstInfo, Timer2, S, ClearTimeSec);
}

void TLabelSetupForm::LoadFromIniFile()
{
    ListView1->clear();
    ListView2->clear();
    // The dialog is the context of every connection, so an early close just drops the handlers
    // while the loader finishes on its own.
    auto startLoader = [this](bool Source) {
        TLabelLoader *loader = TLabelLoader::FromSettings(Source);
        auto show = [this, Source](const QString &S) {
            if (Source)
                ShowSrcInfo(S, 0);
            else
                ShowDstInfo(S, 0);
        };
        connect(loader, &TLabelLoader::Connecting, this,
                [show] { show(QStringLiteral("ホストへ接続中です...")); });
        connect(loader, &TLabelLoader::Listing, this,
                [show] { show(QStringLiteral("ラベル情報を取得しています...")); });
        connect(loader, &TLabelLoader::ConnectFailed, this,
                [show] { show(QStringLiteral("ホストへ接続できませんでした")); });
        connect(loader, &TLabelLoader::Listed, this, [this, Source](bool Ok, const QStringList &Labels) {
            if (Source)
                SrcLabelsLoaded(Ok, Labels);
            else
                DstLabelsLoaded(Ok, Labels);
        });
        loader->Start();
    };
    // The source loader runs while the destination's token is obtained.
    startLoader(true);
    startLoader(false);
}

// Each row is a TLabelItem, so sortItems uses its ordering; source rows start with an empty
// destination column.
void TLabelSetupForm::FillList(QTreeWidget *List, const QStringList &Labels, bool WithDestination)
{
    for (const QString &label : Labels) {
        auto *item = new TLabelItem(List);
        item->setText(0, label);
        if (WithDestination)
            item->setText(1, QString());
    }
    List->sortItems(0, Qt::AscendingOrder);
}

void TLabelSetupForm::SrcLabelsLoaded(bool Listed, const QStringList &Labels)
{
    // A failed listing keeps its message until replaced; a success clears after 3 seconds.
    if (Listed) {
        ShowSrcInfo(QStringLiteral("ラベル情報を取得しました"), 3);
        FillList(ListView1, Labels, true);
    } else {
        ShowSrcInfo(QStringLiteral("ラベル情報を取得できませんでした"), 0);
    }
    // Called after each listing; only the second call, with both lists filled, gets past the
    // check.
    ApplyStoredPairs();
}

void TLabelSetupForm::DstLabelsLoaded(bool Listed, const QStringList &Labels)
{
    if (Listed) {
        ShowDstInfo(QStringLiteral("ラベル情報を取得しました"), 3);
        FillList(ListView2, Labels, false);
    } else {
        ShowDstInfo(QStringLiteral("ラベル情報を取得できませんでした"), 0);
    }
    ApplyStoredPairs();
}

void TLabelSetupForm::ApplyStoredPairs()
{
    // With either list empty nothing is restored and OK stays disabled.
    if (ListView1->topLevelItemCount() == 0 || ListView2->topLevelItemCount() == 0)
        return;
    // Labels match case-insensitively, and the first matching row is used.
    auto findRow = [](QTreeWidget *List, const QString &Caption) -> QTreeWidgetItem * {
        for (int i = 0; i < List->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = List->topLevelItem(i);
            if (item->text(0).compare(Caption, Qt::CaseInsensitive) == 0)
                return item;
        }
        return nullptr;
    };
    TKeyValueList pairs = ReadLabelPairs();
    // The later of two pairs for one source label wins: go from the last.
    for (auto it = pairs.crbegin(); it != pairs.crend(); ++it) {
        QTreeWidgetItem *row = findRow(ListView1, it->Key());
        // A pair is restored only when both of its labels are still listed.
        if (!row || !findRow(ListView2, it->Value()))
            continue;
        // Only empty rows are filled, so with stored A→X then A→Y the reverse walk sets Y and
        // skips X.
        if (row->text(1).isEmpty())
            row->setText(1, it->Value());
    }
    Button_Ok->setEnabled(true);
}

void TLabelSetupForm::AddLabel()
{
    QTreeWidgetItem *src = ListView1->selectedItems().value(0);
    QTreeWidgetItem *dst = ListView2->selectedItems().value(0);
    // A source row holds one label; the same destination label may still go to several source
    // rows.
    if (!src || !dst || !src->text(1).isEmpty())
        return;
    src->setText(1, dst->text(0));
    // Move on to the next source label, so that labels can be paired in a row.
    const int index = ListView1->indexOfTopLevelItem(src);
    // After the last row the selection stays where it is.
    if (index + 1 < ListView1->topLevelItemCount()) {
        QTreeWidgetItem *next = ListView1->topLevelItem(index + 1);
        ListView1->setCurrentItem(next);
        ListView1->scrollToItem(next);
    }
}

void TLabelSetupForm::DelLabel()
{
    QTreeWidgetItem *src = ListView1->selectedItems().value(0);
    if (!src || src->text(1).isEmpty())
        return;
    src->setText(1, QString());
}

// Add needs an unpaired source row plus a selected destination label; Delete needs a paired source
// row.
void TLabelSetupForm::ListView1SelectionChanged()
{
    QTreeWidgetItem *src = ListView1->selectedItems().value(0);
    if (!src) {
        Button_AddLabel->setEnabled(false);
        Button_DelLabel->setEnabled(false);
        return;
    }
    const bool empty = src->text(1).isEmpty();
    Button_AddLabel->setEnabled(empty && !ListView2->selectedItems().isEmpty());
    Button_DelLabel->setEnabled(!empty);
}

void TLabelSetupForm::ListView2SelectionChanged()
{
    if (ListView2->selectedItems().isEmpty()) {
        Button_AddLabel->setEnabled(false);
        return;
    }
    QTreeWidgetItem *src = ListView1->selectedItems().value(0);
    Button_AddLabel->setEnabled(src && src->text(1).isEmpty());
}

// Every source row in list order; unpaired rows carry an empty destination.
QList<QPair<QString, QString>> TLabelSetupForm::Pairs() const
{
    QList<QPair<QString, QString>> pairs;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = ListView1->topLevelItem(i);
        pairs.append({item->text(0), item->text(1)});
    }
    return pairs;
}

void TLabelSetupForm::SaveToIniFile()
{
    // When either listing failed, nothing is written, so the stored pairs survive.
    if (ListView1->topLevelItemCount() == 0 || ListView2->topLevelItemCount() == 0)
        return;
    TKeyValueList pairs;
    for (const auto &pair : Pairs())
        pairs.append(TKeyValueItem(pair.first, pair.second));
    WriteLabelPairs(pairs);
}

bool ExecuteLabelSetupForm(QWidget *Parent)
{
    // Without a parent, the dialog goes to the main window registered for dialogs. An exception
    // from WriteLabelPairs leaves this function; LabelSetupExecute catches EIniWriteError.
    TLabelSetupForm form(Parent ? Parent : MainFormForDialogs());
    const bool ok = form.exec() == QDialog::Accepted;
    if (ok)
        form.SaveToIniFile();
    return ok;
}
