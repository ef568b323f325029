/*
 * Builds the main window in a fixed order: actions first, then the menus and controls that show
 * them, then the coordinator that drives the engine, then the stored window state. The window is
 * the engine's host, so the coordinator calls back into StatusInfo, UpdateItem,
 * UpdateStatusCounter, ActivityChanged and the end handlers. Each activity change runs
 * UpdateActions, which enables the actions from the coordinator's CanReload, CanStart and CanStop
 * and emits ActionsChanged; the buttons follow their actions through ActionButton. A close while
 * work runs sets FClosePending and stops the coordinator, and ActivityChanged closes the window
 * once the coordinator is idle.
 */
#include "ui/ExecForm.h"

#include "common/CommonLib.h"
#include "engine/TransferCoordinator.h"
#include "storage/Cache.h"
#include "storage/Settings.h"
#include "ui/DialogLib.h"
#include "ui/LabelSetupForm.h"
#include "ui/LogListForm.h"
#include "ui/RowImages.h"
#include "ui/SetupForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The subject column shows the row image (envelope, or envelope with arrow).
class TRowImageDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Only the subject column gets the row image; the other columns keep the base class's style.
    // The image index comes from the model's ImageIndexRole and is turned into a 16x16 icon by
    // RowImage.
    void initStyleOption(QStyleOptionViewItem *Option, const QModelIndex &Index) const override
    {
        QStyledItemDelegate::initStyleOption(Option, Index);
        if (Index.column() != TMessageListModel::colSubject)
            return;
        // HasDecoration makes the style paint Option->icon in this cell.
        Option->features |= QStyleOptionViewItem::HasDecoration;
        Option->icon = RowImage(Index.data(TMessageListModel::ImageIndexRole).toInt());
        Option->decorationSize = QSize(16, 16);
    }
};

// A push button that shows an action: its caption, enabled state and trigger.
QPushButton *ActionButton(QWidget *Parent, QAction *Action, const char *Name, int MinWidth)
{
    // The button takes the action's state once here, then again on every QAction::changed, so
    // UpdateActions' enabling reaches the button too.
    auto *button = new QPushButton(Action->text(), Parent);
    button->setObjectName(QLatin1String(Name));
    button->setMinimumWidth(MinWidth);
    button->setEnabled(Action->isEnabled());
    // The button is the connection's context, so the connection ends when the button is destroyed,
    // even if the action lives on.
    QObject::connect(Action, &QAction::changed, button, [button, Action] {
        button->setEnabled(Action->isEnabled());
        button->setText(Action->text());
    });
    // A click runs the same slot as the menu entry and the shortcut.
    QObject::connect(button, &QPushButton::clicked, Action, &QAction::trigger);
    return button;
}

// Settings write failures are shown in a critical box, centred on the main window when one is
// shown.
void ShowWriteError(const EIniWriteError &E)
{
    MessageDlgCentered(E.Message(), QMessageBox::Critical, QMessageBox::Ok);
}

} // namespace

// The actions must exist before CreateMenus and CreateControls, which add them to menus and bind
// buttons to them. The coordinator comes after the controls, and UpdateActions returns at once
// while FCoordinator is still null.
TExecForm::TExecForm(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("ExecForm"));
    // System menu and minimise box; no maximise box; resizable.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setWindowIcon(ApplicationIcon());

    CreateActions();
    CreateMenus();
    CreateControls();

    // Gates the Reload action and the reload at first show; OptionSetupExecute reads it again
    // after the settings dialog is accepted.
    FSettingsComplete = SettingsComplete();
    FCoordinator = std::make_unique<TTransferCoordinator>(*this);
    // The /Debug switch shows the Debug menu and goes to the list model here, and to the log
    // window later in SetLogListForm.
    FDebugMode = HasSwitch(QStringLiteral("/Debug"));
    FList.SetDebugMode(FDebugMode);
    mn_Debug1->menuAction()->setVisible(FDebugMode);
    setWindowTitle(QStringLiteral("Tidewell") + QStringLiteral(" - ") + GetFileVersionText());
    // The engine reads this date through StartDate(); DefaultTargetDate() is used when the
    // settings hold none.
    FStartDate = SettingsIni().ReadDate(kSecMsg, kKeyDate, DefaultTargetDate());
    // Runs after CreateControls: it overrides the designed size set there and resizes the header
    // sections created there.
    LoadWindowState();
    UpdateActions();
    UpdateStatusCounter();
    // From here dialogs centre on this window, and MainStatusInfo reaches StatusInfo.
    SetMainFormForDialogs(this);
    SetMainStatusInfo(
        [this](const QString &S, int ClearTimeSec, int Level) { StatusInfo(S, ClearTimeSec, Level); });
}

TExecForm::~TExecForm()
{
    // The handler captures this, so it is cleared before anything else is torn down.
    SetMainStatusInfo(nullptr);
    // The engine goes first: it finishes the message in flight and leaves the
    // rows alone from then on. Then the cache of the source host is tidied.
    FCoordinator.reset();
    // The cache is keyed by the source IMAP host from the settings; the EraseCache setting chooses
    // EraseHostCache over CleanHostCache, defaulting to kDefaultEraseCache.
    const TIniFile ini = SettingsIni();
    const QString host = ini.ReadString(kSecSrcImap4, kKeyHost, QString());
    if (ini.ReadBool(kSecMsg, kKeyEraseCache, kDefaultEraseCache))
        EraseHostCache(host);
    else
        CleanHostCache(host);
    // Cleared only after the coordinator is gone, since the engine reaches this list through
    // ContactList().
    FContactList.clear();
}

// FLogListForm is a QPointer, so it turns null if the log window is destroyed, and StatusInfo,
// LogListExecute and closeEvent then skip it.
void TExecForm::SetLogListForm(TLogListForm *ALogListForm)
{
    FLogListForm = ALogListForm;
    if (FLogListForm)
        FLogListForm->SetDebugMode(FDebugMode);
}

void TExecForm::CreateActions()
{
    // Adding each action to the window keeps its shortcut active in the window; an empty key
    // sequence leaves the action without a shortcut.
    auto action = [this](const QString &Caption, const char *Name, const QKeySequence &Shortcut) {
        auto *a = new QAction(Caption, this);
        a->setObjectName(QLatin1String(Name));
        if (!Shortcut.isEmpty())
            a->setShortcut(Shortcut);
        addAction(a);
        return a;
    };
    Act_Reload = action(QStringLiteral("リスト更新(&R)"), "Act_Reload", QKeySequence(Qt::Key_F5));
    Act_RunStart = action(QStringLiteral("開始(&S)"), "Act_RunStart", QKeySequence(Qt::Key_F9));
    Act_RunStop = action(QStringLiteral("停止(&T)"), "Act_RunStop", QKeySequence(Qt::SHIFT | Qt::Key_F9));
    Act_OptionSetup = action(QStringLiteral("設定(&S)..."), "Act_OptionSetup", QKeySequence(Qt::Key_F11));
    Act_LabelSetup =
        action(QStringLiteral("ラベル設定(&L)..."), "Act_LabelSetup", QKeySequence(Qt::CTRL | Qt::Key_F11));
    Act_LogList = action(QStringLiteral("ステータスログ(&L)..."), "Act_LogList", QKeySequence());
    Act_LogList->setCheckable(true);
    // Start and Stop begin disabled; UpdateActions enables them once the coordinator reports that
    // it can.
    Act_RunStart->setEnabled(false);
    Act_RunStop->setEnabled(false);

    connect(Act_Reload, &QAction::triggered, this, &TExecForm::ReloadExecute);
    connect(Act_RunStart, &QAction::triggered, this, [this] { FCoordinator->StartUploadRun(); });
    // Stop disables itself at once, so a second press does nothing while the coordinator winds
    // down; the next UpdateActions sets the state the coordinator reports.
    connect(Act_RunStop, &QAction::triggered, this, [this] {
        Act_RunStop->setEnabled(false);
        FCoordinator->Stop();
    });
    connect(Act_OptionSetup, &QAction::triggered, this, &TExecForm::OptionSetupExecute);
    connect(Act_LabelSetup, &QAction::triggered, this, &TExecForm::LabelSetupExecute);
    connect(Act_LogList, &QAction::triggered, this, &TExecForm::LogListExecute);
}

void TExecForm::CreateMenus()
{
    File1 = menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
    File1->setObjectName(QStringLiteral("File1"));
    // Exit goes through close(), so it takes the same closeEvent path as the close box, including
    // the wait for running work.
    Exit1 = File1->addAction(QStringLiteral("終了(&X)"), this, &QWidget::close);
    Exit1->setObjectName(QStringLiteral("Exit1"));

    mn_RunRoot = menuBar()->addMenu(QStringLiteral("処理(&E)"));
    mn_RunRoot->setObjectName(QStringLiteral("mn_RunRoot"));
    mn_RunRoot->addAction(Act_RunStart);
    mn_RunRoot->addAction(Act_RunStop);
    mn_RunRoot->addSeparator();
    // The check mark is not kept on the action: aboutToShow refreshes it from the settings, and a
    // click toggles the stored value in StartupReloadExecute.
    mn_RunStartupReload = mn_RunRoot->addAction(QStringLiteral("起動時にリスト更新(&U)"));
    mn_RunStartupReload->setObjectName(QStringLiteral("mn_RunStartupReload"));
    mn_RunStartupReload->setCheckable(true);
    connect(mn_RunStartupReload, &QAction::triggered, this, &TExecForm::StartupReloadExecute);
    mn_RunRoot->addSeparator();
    mn_RunRoot->addAction(Act_Reload);
    connect(mn_RunRoot, &QMenu::aboutToShow, this, [this] {
        mn_RunStartupReload->setChecked(
            SettingsIni().ReadBool(kSecStartup, kKeyReload, kDefaultStartupReload));
    });

    mn_OptionRoot = menuBar()->addMenu(QStringLiteral("オプション(&O)"));
    mn_OptionRoot->setObjectName(QStringLiteral("mn_OptionRoot"));
    mn_OptionRoot->addAction(Act_OptionSetup);
    mn_OptionRoot->addAction(Act_LabelSetup);
    mn_OptionRoot->addSeparator();
    mn_OptionRoot->addAction(Act_LogList);
    // The user may have closed the log with its own close box.
    connect(mn_OptionRoot, &QMenu::aboutToShow, this,
            [this] { Act_LogList->setChecked(FLogListForm && FLogListForm->isVisible()); });

    mn_Debug1 = menuBar()->addMenu(QStringLiteral("&Debug"));
    mn_Debug1->setObjectName(QStringLiteral("mn_Debug1"));
    // Both debug entries open a folder with the "open" verb; the menu is shown only in debug mode,
    // which the constructor sets.
    mn_DebugTempFolder = mn_Debug1->addAction(QStringLiteral("&Temp Folder"), this, [] {
        ShellOpen(CacheRootFolder(), QString(), true, QStringLiteral("open"));
    });
    mn_DebugTempFolder->setObjectName(QStringLiteral("mn_DebugTempFolder"));
    mn_ExecFolder = mn_Debug1->addAction(QStringLiteral("&Exec Folder"), this, [] {
        ShellOpen(ExeFolder(false), QString(), true, QStringLiteral("open"));
    });
    mn_ExecFolder->setObjectName(QStringLiteral("mn_ExecFolder"));
}

void TExecForm::CreateControls()
{
    // Read-only, single row selection and no sorting: the view's row numbers equal the model's,
    // which SelectRow relies on.
    ListView1 = new QTableView(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setModel(&FList);
    ListView1->setItemDelegate(new TRowImageDelegate(ListView1));
    ListView1->setShowGrid(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setContextMenuPolicy(Qt::NoContextMenu);
    ListView1->setWordWrap(false);
    ListView1->setSortingEnabled(false);
    ListView1->setIconSize(QSize(16, 16));
    ListView1->verticalHeader()->hide();
    ListView1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows are the font height plus 4 pixels, at least 18: a 13-pixel font gives 18, a 16-pixel
    // font gives 20.
    ListView1->verticalHeader()->setDefaultSectionSize(qMax(18, fontMetrics().height() + 4));
    QHeaderView *header = ListView1->horizontalHeader();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(20);
    // Columns from 1 up get their design width, scaled for the font; column 0 keeps the header's
    // default here.
    for (int column = 1; column < TMessageListModel::ColumnCount; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        // Scaled grows the width by DesignScale and never shrinks it: with a font twice the design
        // size, a 60-pixel column becomes about 120.
        header->resizeSection(column, Scaled(this, TMessageListModel::ColumnDesignWidth(column)));
    }
    // The subject takes whatever the other columns leave.
    header->setSectionResizeMode(TMessageListModel::colSubject, QHeaderView::Stretch);

    auto *panel2 = new QWidget(this);
    panel2->setObjectName(QStringLiteral("Panel2"));
    // Reload sits on the left; Start and Stop sit on the right after the stretch, with their
    // minimum widths in scaled design pixels.
    Button2 = ActionButton(panel2, Act_Reload, "Button2", Scaled(this, 113));
    Button3 = ActionButton(panel2, Act_RunStart, "Button3", Scaled(this, 89));
    Button4 = ActionButton(panel2, Act_RunStop, "Button4", Scaled(this, 89));
    auto *buttons = new QHBoxLayout(panel2);
    buttons->setContentsMargins(8, 8, 8, 8);
    buttons->addWidget(Button2);
    buttons->addStretch(1);
    buttons->addWidget(Button3);
    buttons->addSpacing(7);
    buttons->addWidget(Button4);
    // At least 41 pixels high, or what the buttons' size hint needs; fixed, so the table (stretch
    // 1 below) takes all extra height.
    panel2->setFixedHeight(qMax(41, panel2->sizeHint().height()));

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ListView1, 1);
    layout->addWidget(panel2);
    setCentralWidget(central);

    // Status bar: an empty panel, the message counter, the status text.
    auto panel = [this](const char *Name, int Width, Qt::Alignment Alignment) {
        auto *label = new QLabel(this);
        label->setObjectName(QLatin1String(Name));
        label->setAlignment(Alignment | Qt::AlignVCenter);
        label->setMinimumWidth(Width);
        label->setFrameShape(QFrame::StyledPanel);
        label->setFrameShadow(QFrame::Sunken);
        return label;
    };
    StatusPanel0 = panel("StatusPanel0", Scaled(this, 50), Qt::AlignLeft);
    StatusPanel0->setFixedWidth(Scaled(this, 50));
    StatusPanel1 = panel("StatusPanel1", Scaled(this, 100), Qt::AlignHCenter);
    StatusPanel1->setFixedWidth(Scaled(this, 100));
    StatusPanel2 = panel("StatusPanel2", Scaled(this, 50), Qt::AlignLeft);
    StatusPanel2->setTextFormat(Qt::PlainText);
    statusBar()->setObjectName(QStringLiteral("StatusBar1"));
    statusBar()->addWidget(StatusPanel0);
    statusBar()->addWidget(StatusPanel1);
    statusBar()->addWidget(StatusPanel2, 1);

    // Single shot: each StatusInfo with a clear time restarts it, and the timeout clears the
    // status text.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, StatusPanel2, &QLabel::clear);

    // Designed for a 694x253 client area; the menu and status bar heights are added, and
    // LoadWindowState may then apply a stored size.
    resize(Scaled(this, 694),
           Scaled(this, 253) + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
}

void TExecForm::LoadWindowState()
{
    const TIniFile ini = SettingsIni();
    // A 1024x768 area stands in when the window has no screen yet.
    const QRect available = screen() ? screen()->availableGeometry() : QRect(0, 0, 1024, 768);
    // The stored size defaults to the current one, so the first run keeps the size set in
    // CreateControls.
    const QSize size(ini.ReadInteger(kSecPosition, kKeyWidth, width()),
                     ini.ReadInteger(kSecPosition, kKeyHeight, height()));
    resize(size);
    // Centred with the size just applied: in a 1920x1040 area at 0,0, a 700x300 window goes to
    // 610,370.
    const QPoint centred(available.left() + (available.width() - width()) / 2,
                         available.top() + (available.height() - height()) / 2);
    const QPoint stored(ini.ReadInteger(kSecPosition, kKeyLeft, centred.x()),
                        ini.ReadInteger(kSecPosition, kKeyTop, centred.y()));
    // A place on a screen that is gone (a second monitor unplugged) would
    // hide the window: it then opens centred instead.
    const QRect titleArea(stored, QSize(qMin(width(), 100), 20));
    bool onScreen = false;
    for (const QScreen *s : QGuiApplication::screens())
        onScreen = onScreen || s->availableGeometry().intersects(titleArea);
    // With no screens listed at all, the stored place is used as it is.
    move(onScreen || QGuiApplication::screens().isEmpty() ? stored : centred);
    QHeaderView *header = ListView1->horizontalHeader();
    // Widths are read from the Header section keyed by column number, defaulting to the widths set
    // in CreateControls.
    for (int column = 1; column < TMessageListModel::ColumnCount; ++column)
        header->resizeSection(
            column, ini.ReadInteger(kSecHeader, QString::number(column), header->sectionSize(column)));
}

void TExecForm::SaveWindowState()
{
    TIniFile ini = SettingsIni();
    ini.WriteInteger(kSecPosition, kKeyLeft, x());
    ini.WriteInteger(kSecPosition, kKeyTop, y());
    ini.WriteInteger(kSecPosition, kKeyWidth, width());
    ini.WriteInteger(kSecPosition, kKeyHeight, height());
    QHeaderView *header = ListView1->horizontalHeader();
    // Keyed by column number, so LoadWindowState reads them back in any order; closeEvent reports
    // a write failure raised as EIniWriteError.
    for (int column = TMessageListModel::ColumnCount - 1; column >= 1; --column)
        ini.WriteInteger(kSecHeader, QString::number(column), header->sectionSize(column));
}

QString TExecForm::StatusText() const
{
    return StatusPanel2->text();
}

QString TExecForm::CounterText() const
{
    return StatusPanel1->text();
}

// Stopping the timer first keeps an older message's clear time from wiping this newer text. A
// negative Level shows the text without logging it; a ClearTimeSec of 0 or less keeps it until the
// next message, while 3 clears it after 3000 ms.
void TExecForm::StatusInfo(const QString &S, int ClearTimeSec, int Level)
{
    Timer1->stop();
    StatusPanel2->setText(S);
    if (Level >= 0 && FLogListForm)
        FLogListForm->AddLog(S);
    // Paint the text now: the caller may block the window thread next
    // (connecting, a token exchange). Only painting, so no other handler of
    // the engine can run in between.
    if (StatusPanel2->isVisible())
        StatusPanel2->repaint();
    if (ClearTimeSec > 0)
        Timer1->start(ClearTimeSec * 1000);
}

void TExecForm::UpdateItem(int Row)
{
    FList.UpdateItem(Row);
}

void TExecForm::UpdateStatusCounter()
{
    StatusPanel1->setText(FList.CounterText());
}

void TExecForm::SelectRow(int Row)
{
    // Rows outside the model, such as -1 or Count(), are ignored.
    if (Row < 0 || Row >= FList.Count())
        return;
    ListView1->selectRow(Row);
    ListView1->scrollTo(FList.index(Row, 0));
}

void TExecForm::RowsAdded()
{
    // The subject column stretches over what the others leave; nothing to
    // recompute beyond the scroll range, which the view follows by itself.
}

void TExecForm::ListExecEnded(int EndState)
{
    // No usable label pair: let the user map labels at once, after the
    // engine's handler has returned.
    if (EndState == 4 && !FClosePending)
        QTimer::singleShot(0, this, [this] { Act_LabelSetup->trigger(); });
}

void TExecForm::DownloadPassEnded()
{
}

void TExecForm::AppendRunEnded()
{
}

void TExecForm::ActivityChanged()
{
    UpdateActions();
    // When the last work ends during a pending close, close() is queued; closeEvent then finds the
    // coordinator idle and saves the state.
    if (FClosePending && FCoordinator->Idle())
        QTimer::singleShot(0, this, &QWidget::close);
}

void TExecForm::UpdateActions()
{
    // Still null while the constructor builds the controls.
    if (!FCoordinator)
        return;
    // While a close is pending all three stay disabled; Reload also needs complete settings.
    const bool closing = FClosePending;
    Act_Reload->setEnabled(!closing && FCoordinator->CanReload() && FSettingsComplete);
    Act_RunStart->setEnabled(!closing && FCoordinator->CanStart());
    Act_RunStop->setEnabled(!closing && FCoordinator->CanStop());
    Q_EMIT ActionsChanged();
}

void TExecForm::ReloadExecute()
{
    // F5, the button and FirstShown all reach this through the action, so a disabled Reload
    // (incomplete settings, a close pending, or no reload possible) starts nothing.
    if (!Act_Reload->isEnabled())
        return;
    FCoordinator->StartListUpdate();
    UpdateStatusCounter();
}

void TExecForm::OptionSetupExecute()
{
    // A write error is reported and counts as not accepted; only after an accept are completeness
    // and the target date read again and the actions refreshed.
    bool ok = false;
    try {
        ok = ExecuteSetupForm(this);
    } catch (const EIniWriteError &e) {
        ShowWriteError(e);
    }
    if (!ok)
        return;
    FSettingsComplete = SettingsComplete();
    FStartDate = SettingsIni().ReadDate(kSecMsg, kKeyDate, DefaultTargetDate());
    UpdateActions();
}

void TExecForm::LabelSetupExecute()
{
    // The result is not needed here: ExecuteLabelSetupForm saves the pairs itself when OK is
    // pressed.
    try {
        ExecuteLabelSetupForm(this);
    } catch (const EIniWriteError &e) {
        ShowWriteError(e);
    }
}

void TExecForm::LogListExecute()
{
    // Without a log window the check mark keeps whatever the click set, and the menu's aboutToShow
    // resets it.
    if (!FLogListForm)
        return;
    FLogListForm->setVisible(!FLogListForm->isVisible());
    Act_LogList->setChecked(FLogListForm->isVisible());
}

void TExecForm::StartupReloadExecute()
{
    // Toggles the stored value, not the action's check mark, so the setting stays the only source
    // of truth.
    try {
        TIniFile ini = SettingsIni();
        ini.WriteBool(kSecStartup, kKeyReload, !ini.ReadBool(kSecStartup, kKeyReload, kDefaultStartupReload));
    } catch (const EIniWriteError &e) {
        ShowWriteError(e);
    }
}

void TExecForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // showEvent runs on every show, so a restore after hiding must not rerun the start-up work.
    if (FShownOnce)
        return;
    FShownOnce = true;
    // Queued, so the window finishes showing before FirstShown runs.
    QTimer::singleShot(0, this, &TExecForm::FirstShown);
}

void TExecForm::FirstShown()
{
    // Painted now, before a reload that may keep the window thread busy.
    repaint();
    if (FSettingsComplete && SettingsIni().ReadBool(kSecStartup, kKeyReload, kDefaultStartupReload))
        Act_Reload->trigger();
}

void TExecForm::closeEvent(QCloseEvent *event)
{
    // Three paths: when idle, save and close; when busy the first time, stop and ignore the close,
    // leaving it to ActivityChanged; when busy again, drop the coordinator and close.
    if (!FCoordinator->Idle()) {
        if (!FClosePending) {
            // Stop what runs and close once everything has ended.
            FClosePending = true;
            FCoordinator->Stop();
            UpdateActions();
            event->ignore();
            return;
        }
        // Asked again while waiting: end the work now (the message in
        // flight is still finished) and close.
        FCoordinator.reset();
        // A fresh coordinator keeps FCoordinator non-null for Coordinator(), UpdateActions and the
        // destructor.
        FCoordinator = std::make_unique<TTransferCoordinator>(*this);
    }
    try {
        SaveWindowState();
    } catch (const EIniWriteError &e) {
        ShowWriteError(e);
    }
    // The log window is a separate window, so it would stay open after the main window closes.
    if (FLogListForm)
        FLogListForm->hide();
    QMainWindow::closeEvent(event);
}
