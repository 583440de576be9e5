/*
 * Shows the two folders side by side and turns clicks, menus and drops into calls on FEngine,
 * which holds the lists, rows and check marks. Comparisons and copies run on one worker thread,
 * which reports back through calls queued to the main thread. When a run ends, its queued call
 * joins the worker, takes the result and refreshes the grids; a copy then starts a new comparison.
 * While a run is on, handlers that would change the engine return early, because the worker is
 * using it without a lock. The On... hooks connect dialogs, folder choice and status text to the
 * host.
 */
#include "frFileSync.h"

#include "Common.MainThread.h"
#include "Common.TranslationSupport.h"
#include "uFilePreview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {


// Gives dropped and typed paths one form, so that "/a" and "/a/" are the same entry in the path
// list. A lone "/" is kept.
QString StripTrailingSlash(QString APath)
{
    while (APath.size() > 1 && APath.endsWith(QLatin1Char('/')))
        APath.chop(1);
    return APath;
}

// "1 234 567": digits in groups of three, "0" for an empty file.
QString GroupedSize(qint64 ASize)
{
    QString digits = QString::number(ASize);
    // Working from the right keeps the positions still to come valid: 1234567 gets a space at 4,
    // then at 1. The loop ends before 0, so "123" gets no leading space.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(' '));
    return digits;
}

} // namespace

// ---- Worker reports ------------------------------------------------------------

// Everything a worker tells the window is queued to the main thread and sent
// there with the frame as sender; the worker never waits for the main thread,
// so the frame can wait for the worker when it is destroyed.
class TfrFileSync::TWorkerReport final : public IFileSyncReport
{
public:
    // The guarded pointer is copied into each queued call. It is tested on the main thread, where
    // the frame is also destroyed, so the frame cannot vanish between test and use.
    explicit TWorkerReport(QPointer<TfrFileSync> AFrame) : FFrame(std::move(AFrame)) {}

    void Progress(const TFileSyncProgressInfo& AInfo) override
    {
        // AInfo is captured by value, because the worker's reference may be gone by the time the
        // call runs.
        Queue([frame = FFrame, AInfo] {
            if (frame)
                TMessageManager::DefaultManager().Send<TUpdateProgressMessage>(frame.data(), AInfo);
        });
    }
    void StatusText(const QString& AText) override
    {
        Queue([frame = FFrame, AText] {
            if (frame)
                TMessageManager::DefaultManager().Send<TUpdateStatusTextMessage>(frame.data(), AText);
        });
    }
    template <typename Fn>
    void Done(Fn AFn)
    {
        // The call is mutable so that AFn can move its captured result out instead of copying long
        // lists.
        Queue([frame = FFrame, fn = std::move(AFn)]() mutable {
            if (frame)
                fn(*frame);
        });
    }

private:
    QPointer<TfrFileSync> FFrame;
};

// ---- Grid model ---------------------------------------------------------------

TFileSyncGridModel::TFileSyncGridModel(TfrFileSync& AFrame, TWhichPanel APanel)
    : QAbstractTableModel(&AFrame), FFrame(AFrame), FPanel(APanel)
{
}

int TFileSyncGridModel::rowCount(const QModelIndex& AParent) const
{
    // A table has no rows below a cell, so a valid parent gives 0, as Qt expects of a flat model.
    return AParent.isValid() ? 0 : static_cast<int>(FFrame.FEngine.Rows()[FPanel].size());
}

int TFileSyncGridModel::columnCount(const QModelIndex& AParent) const
{
    return AParent.isValid() ? 0 : ColumnCount;
}

QVariant TFileSyncGridModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole)
        return {};
    switch (ASection) {
    case colPath: return Translate(QStringLiteral("Name"));
    case colFileSize: return Translate(QStringLiteral("File size"));
    case colModified: return Translate(QStringLiteral("Modified"));
    default: return {};
    }
}

QVariant TFileSyncGridModel::data(const QModelIndex& AIndex, int ARole) const
{
    const TFSObjectList& rows = FFrame.FEngine.Rows()[FPanel];
    // A view may ask with an invalid index or an old row number; both get an empty answer rather
    // than a read past the end.
    if (!AIndex.isValid() || AIndex.row() >= static_cast<int>(rows.size()))
        return {};
    const TFSObjectInformation& row = *rows[static_cast<std::size_t>(AIndex.row())];
    // Uses the same row number on the other side without a further check. This holds because
    // BuildLevelView adds rows to both sides together.
    const TFSObjectInformation& opposite = *FFrame.FEngine.Rows()[OtherPanel(FPanel)][static_cast<std::size_t>(AIndex.row())];
    const int column = AIndex.column();
    if (ARole == Qt::BackgroundRole) {
        // The order decides the colour. A name missing on one side is shown as such before
        // differences are looked at, since a placeholder's row can carry IsDiff as well.
        if (row.IsPlaceholder)
            return FFrame.FDiffColors[dcMissing];
        if (opposite.IsPlaceholder)
            return FFrame.FDiffColors[dcExisting];
        if (row.IsDiff || opposite.IsDiff)
            return FFrame.FDiffColors[dcDiffs];
        return {};
    }
    if (ARole == Qt::ForegroundRole)
        return row.IsRoot ? QVariant(QColor(0x80, 0x80, 0x80)) : QVariant();
    if (ARole == Qt::CheckStateRole && column == colCheck) {
        // An empty answer makes the view draw no box at all, unlike Unchecked, which would draw an
        // empty one.
        if (row.IsPlaceholder || row.IsRoot)
            return {};
        // Tested before the folder's own mark, so a folder with mixed contents shows the partial
        // state whether or not it is checked itself.
        if (row.IsDirectory && row.HasMixedNestedChecks())
            return Qt::PartiallyChecked;
        return row.IsChecked ? Qt::Checked : Qt::Unchecked;
    }
    if (ARole == Qt::DecorationRole && column == colIcon)
        return row.IsPlaceholder ? QVariant() : QVariant(FFrame.GetItemIcon(row));
    if (ARole == Qt::TextAlignmentRole && (column == colFileSize || column == colModified))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (ARole != Qt::DisplayRole)
        return {};
    switch (column) {
    case colPath:
        // The level-up row carries the full path of the level shown, so it is printed whole and
        // not cut to its last part.
        if (row.IsRoot)
            return row.FileName + QLatin1Char('/');
        if (row.IsUnreadable)
            return row.FileName.mid(row.FileName.lastIndexOf(QLatin1Char('/')) + 1) + QLatin1Char(' ') +
                   Translate(QStringLiteral("(unreadable)"));
        // A placeholder has an empty name: the search gives -1, the cut starts at 0 and the cell
        // stays empty.
        return row.FileName.mid(row.FileName.lastIndexOf(QLatin1Char('/')) + 1);
    case colFileSize:
        return row.IsDirectory || row.IsPlaceholder ? QVariant() : QVariant(GroupedSize(row.FileSize));
    case colModified:
        if (row.IsPlaceholder || row.IsRoot)
            return {};
        return FLocale.toString(QDateTime::fromMSecsSinceEpoch(row.Modified), QLocale::ShortFormat);
    default: return {};
    }
}

// For a changed set of rows. The locale is read again as well, so dates follow a default locale
// that was changed since the last reset.
void TFileSyncGridModel::Reset()
{
    beginResetModel();
    FLocale = QLocale();
    endResetModel();
}

// For changed check marks on the same rows. Unlike Reset it keeps the current row and the scroll
// position. Without rows there is no last index to name, so nothing is sent.
void TFileSyncGridModel::RowsChanged()
{
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

// ---- Frame --------------------------------------------------------------------

TfrFileSync::TfrFileSync(QWidget* AParent) : QWidget(AParent), FDiffColors(LightDiffColors)
{
    setObjectName(QStringLiteral("frFileSync"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* ltTop = new QWidget(this);
    ltTop->setObjectName(QStringLiteral("ltTop"));
    ltTop->setFixedHeight(38);
    auto* top = new QHBoxLayout(ltTop);
    top->setContentsMargins(5, 8, 5, 8);
    top->addWidget(CreatePathBox(pnLeft), 1);
    btnCompare = CreateRoundButton(QStringLiteral("btnCompare"), QStringLiteral("\u21C4"),
                                   QStringLiteral("Compare Left to Right"));
    top->addSpacing(8);
    top->addWidget(btnCompare);
    top->addSpacing(8);
    top->addWidget(CreatePathBox(pnRight), 1);
    column->addWidget(ltTop);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(5, 0, 5, 5);
    body->addWidget(CreateGrid(pnLeft), 1);
    auto* ltMiddle = new QWidget(this);
    ltMiddle->setObjectName(QStringLiteral("ltMiddle"));
    ltMiddle->setFixedWidth(49);
    auto* middle = new QVBoxLayout(ltMiddle);
    middle->addStretch(1);
    btnLeftToRight = CreateRoundButton(QStringLiteral("btnLeftToRight"), QStringLiteral("\u2192"),
                                       QStringLiteral("Copy selected from Left to Right"));
    btnRightToLeft = CreateRoundButton(QStringLiteral("btnRightToLeft"), QStringLiteral("\u2190"),
                                       QStringLiteral("Copy selected from Right to Left"));
    btnAutoSync = CreateRoundButton(QStringLiteral("btnAutoSync"), QStringLiteral("\u21CB"),
                                    QStringLiteral("Auto-synchronize..."));
    for (QToolButton* button : {btnRightToLeft, btnLeftToRight, btnAutoSync}) {
        middle->addWidget(button, 0, Qt::AlignHCenter);
        middle->addSpacing(16);
    }
    middle->addStretch(1);
    body->addWidget(ltMiddle);
    body->addWidget(CreateGrid(pnRight), 1);
    column->addLayout(body, 1);

    CreateMenus();
    // resizeEvent and ShowFadeUI use these widgets without a null check, so they must exist before
    // the frame is laid out or a run starts.
    CreateProgressBox();

    connect(btnCompare, &QToolButton::clicked, this, [this] { btnCompareClick(); });
    connect(btnLeftToRight, &QToolButton::clicked, this, [this] { CopySelected(pnLeft); });
    connect(btnRightToLeft, &QToolButton::clicked, this, [this] { CopySelected(pnRight); });
    connect(btnAutoSync, &QToolButton::clicked, this, [this] {
        // The menus are built with untranslated text; the hook gets its chance each time just
        // before the menu opens.
        if (OnTranslateMenu)
            OnTranslateMenu(pmAuto);
        pmAuto->popup(btnAutoSync->mapToGlobal(QPoint(0, btnAutoSync->height())));
    });

    TMessageManager& manager = TMessageManager::DefaultManager();
    // The listener holds a plain pointer to this frame, so each subscription made below must be
    // ended in the destructor.
    const auto listen = [this](const void* sender, const TMessageBase& msg) { MessageListener(sender, msg); };
    for (const std::type_index type : {std::type_index(typeid(TUpdateProgressMessage)),
                                       std::type_index(typeid(TUpdateStatusTextMessage)),
                                       std::type_index(typeid(TUpdateNestedChecksMessage)),
                                       std::type_index(typeid(TCopyDoneMessage)),
                                       std::type_index(typeid(TCompareRootsDoneMessage))})
        FSubscriptions.push_back(manager.SubscribeToMessage(type, listen));
}

TfrFileSync::~TfrFileSync()
{
    // Raised first, so that the join at the end waits for a run that has been told to stop. The
    // join itself is needed because the worker uses FEngine and this flag through a plain pointer,
    // and because destroying a std::thread that is still joinable ends the program. Calls still in
    // the queue find their guarded pointer empty and do nothing.
    FUserCanceled = true;
    for (const int id : FSubscriptions)
        TMessageManager::DefaultManager().Unsubscribe(id);
    // The worker only queues calls to this thread, so it ends without us.
    JoinWorker();
}

QWidget* TfrFileSync::CreatePathBox(TWhichPanel APanel)
{
    const QString side = APanel == pnLeft ? QStringLiteral("Left") : QStringLiteral("Right");
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    auto* combo = new QComboBox(box);
    combo->setObjectName(QStringLiteral("cePath") + side);
    combo->setEditable(true);
    // Pressing Enter must not add the text to the list; AddPathToMRU does that once the path has
    // been found valid.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->lineEdit()->setPlaceholderText(Translate(QStringLiteral("Please select folder to compare")));
    combo->setAcceptDrops(true);
    // The inner line edit would otherwise take a dropped folder itself and insert it as text. With
    // its drops off they go to the combo box, where eventFilter handles them.
    combo->lineEdit()->setAcceptDrops(false);
    combo->installEventFilter(this);
    FPanels[APanel] = combo;
    row->addWidget(combo, 1);

    imgLookup[APanel] = new QToolButton(box);
    imgLookup[APanel]->setObjectName(QStringLiteral("imgLookup") + side);
    imgLookup[APanel]->setText(QStringLiteral("\u2026"));
    imgLookup[APanel]->setToolTip(Translate(QStringLiteral("Browse")));
    imgClear[APanel] = new QToolButton(box);
    imgClear[APanel]->setObjectName(QStringLiteral("imgClear") + side);
    imgClear[APanel]->setText(QStringLiteral("\u2715"));
    imgClear[APanel]->setToolTip(Translate(QStringLiteral("Clear")));
    row->addWidget(imgLookup[APanel]);
    row->addWidget(imgClear[APanel]);
    connect(imgLookup[APanel], &QToolButton::clicked, this, [this, APanel] {
        if (!OnSelectFolder)
            return;
        const QString folder = OnSelectFolder();
        // An empty answer means no folder was chosen, and the path already entered stays.
        if (!folder.isEmpty())
            FPanels[APanel]->setEditText(folder);
    });
    connect(imgClear[APanel], &QToolButton::clicked, this, [this, APanel] { FPanels[APanel]->setEditText(QString()); });
    return box;
}

QTableView* TfrFileSync::CreateGrid(TWhichPanel APanel)
{
    const QString side = APanel == pnLeft ? QStringLiteral("Left") : QStringLiteral("Right");
    auto* grid = new QTableView(this);
    grid->setObjectName(QStringLiteral("Grid") + side);
    FModels[APanel] = new TFileSyncGridModel(*this, APanel);
    grid->setModel(FModels[APanel]);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setDefaultSectionSize(22);
    grid->setShowGrid(false);
    grid->setToolTip(Translate(QStringLiteral("Right click to display selection options")));
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    grid->setAcceptDrops(true);
    grid->viewport()->setAcceptDrops(true);
    // Drops on a table arrive at its viewport, so the filter sits there and not on the grid.
    // PanelOf compares with the viewport for the same reason.
    grid->viewport()->installEventFilter(this);
    QHeaderView* header = grid->horizontalHeader();
    header->setSectionResizeMode(TFileSyncGridModel::colPath, QHeaderView::Stretch);
    grid->setColumnWidth(TFileSyncGridModel::colCheck, 22);
    grid->setColumnWidth(TFileSyncGridModel::colIcon, 21);
    grid->setColumnWidth(TFileSyncGridModel::colFileSize, 90);
    // A sample with two-digit day, month and hour stands for a long date in the user's locale. The
    // column gets its width plus 20, and at least 120.
    const QString sampleTime =
        QLocale().toString(QDateTime(QDate(2000, 12, 28), QTime(23, 59, 59)), QLocale::ShortFormat);
    grid->setColumnWidth(TFileSyncGridModel::colModified,
                         std::max(120, grid->fontMetrics().horizontalAdvance(sampleTime) + 20));
    FGrids[APanel] = grid;

    // The header's box checks or unchecks the whole panel.
    auto* checkAll = new QCheckBox(header);
    checkAll->setObjectName(QStringLiteral("FCheckAll") + side);
    checkAll->setTristate(false);
    checkAll->move(4, 3);
    FCheckAll[APanel] = checkAll;
    // Uses clicked, which comes from the user, so that UpdateCheckAllBox can set the box without
    // starting a bulk selection.
    connect(checkAll, &QCheckBox::clicked, this, [this, APanel](bool checked) { BulkSelectionClick(APanel, checked); });

    connect(grid, &QTableView::clicked, this, [this, APanel](const QModelIndex& index) {
        if (index.column() == TFileSyncGridModel::colCheck)
            SelectItem(APanel, index.row());
    });
    connect(grid, &QTableView::doubleClicked, this, [this, APanel](const QModelIndex& index) {
        // Two quick clicks on a check box are meant as clicks on the box, so they do not open the
        // folder.
        if (index.column() != TFileSyncGridModel::colCheck)
            ChangeLevel(APanel, index.row());
    });
    connect(grid, &QWidget::customContextMenuRequested, this, [this, APanel, grid](const QPoint& pos) {
        // One menu serves both grids. Its actions read FMenuPanel when they are triggered, so it
        // has to be set before the menu opens.
        FMenuPanel = APanel;
        if (OnTranslateMenu)
            OnTranslateMenu(pmSelection);
        pmSelection->popup(grid->viewport()->mapToGlobal(pos));
    });
    // Connected after setModel, because setting a model gives the view a new selection model and a
    // connection to the old one would be lost.
    connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this, APanel](const QModelIndex& current) {
                QTableView* other = FGrids[OtherPanel(APanel)];
                // Selecting the row in the other grid sends the same signal from there. The
                // comparison then finds equal rows and ends the exchange. A row of -1, meaning no
                // current row, is not passed on, and the other grid may not exist yet while the
                // first is being built.
                if (other && other->currentIndex().row() != current.row() && current.row() >= 0) {
                    other->selectRow(current.row());
                    other->scrollTo(other->model()->index(current.row(), 0));
                }
            });
    // The two bars drive each other, but setting a bar to the value it already has sends no
    // signal, so the exchange stops by itself.
    connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, APanel](int value) {
        if (QTableView* other = FGrids[OtherPanel(APanel)])
            other->verticalScrollBar()->setValue(value);
    });
    return grid;
}

QToolButton* TfrFileSync::CreateRoundButton(const QString& AName, const QString& AText, const QString& AHint)
{
    auto* button = new QToolButton(this);
    button->setObjectName(AName);
    button->setText(AText);
    button->setFixedSize(32, 32);
    button->setToolTip(Translate(AHint));
    // Keeps the untranslated hint next to the translated tool tip, as the translation cannot be
    // turned back into its source text.
    button->setProperty("Hint", AHint);
    button->setStyleSheet(QStringLiteral("QToolButton { border-radius: 5px; font-size: 16px; }"));
    return button;
}

void TfrFileSync::CreateMenus()
{
    pmSelection = new QMenu(this);
    pmSelection->setObjectName(QStringLiteral("pmSelection"));
    const auto add = [this](QMenu* AMenu, const char* AName, const char* AText, TAutoSelectOption AOption) {
        QAction* action = AMenu->addAction(QString::fromLatin1(AText));
        action->setObjectName(QLatin1String(AName));
        // The option is fixed when the action is made, the panel is looked up when it is
        // triggered. Capturing FMenuPanel's value here would tie all actions to one panel.
        connect(action, &QAction::triggered, this, [this, AOption] { ApplyAutoSelect(FMenuPanel, AOption); });
    };
    add(pmSelection, "miSelectAll", "Select all", auAll);
    add(pmSelection, "miUnSelectAll", "Unselect all", auNone);
    add(pmSelection, "miReverse", "Reverse selection", auReverse);
    pmSelection->addSeparator();
    QMenu* diffs = pmSelection->addMenu(QStringLiteral("Select diffs"));
    diffs->menuAction()->setObjectName(QStringLiteral("miSelectDiffs"));
    add(diffs, "miSelectNewer", "Newer files", auNewer);
    add(diffs, "miSelectOlder", "Older files", auOlder);
    add(diffs, "miSmallerDiffs", "Smaller files", auSmaller);
    add(diffs, "miSelectLargerDiffs", "Larger files", auLarger);
    add(pmSelection, "miSelectAllDiffs", "Select all diffs", auDiffs);

    pmAuto = new QMenu(this);
    pmAuto->setObjectName(QStringLiteral("pmAuto"));
    const auto addSync = [this](const char* AName, const char* AText, std::function<void()> AFn) {
        QAction* action = pmAuto->addAction(QString::fromLatin1(AText));
        action->setObjectName(QLatin1String(AName));
        connect(action, &QAction::triggered, this, std::move(AFn));
    };
    addSync("miSyncLeftToRight", "Copy newest or missing files from Left to Right", [this] { SyncNewest(pnLeft); });
    addSync("miSyncRightToLeft", "Copy newest or missing files from Right to Left", [this] { SyncNewest(pnRight); });
    addSync("miSyncAll", "Copy newest or missing files (bi-directional)", [this] { SyncBoth(); });
}

void TfrFileSync::CreateProgressBox()
{
    FadeUI = new QWidget(this);
    FadeUI->setObjectName(QStringLiteral("FadeUI"));
    FadeUI->setAttribute(Qt::WA_StyledBackground);
    FadeUI->setStyleSheet(QStringLiteral("#FadeUI { background-color: rgba(45, 45, 45, 204); }"));
    FadeUI->hide();

    Progress = new QWidget(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setAttribute(Qt::WA_StyledBackground);
    Progress->setStyleSheet(QStringLiteral("#Progress { border: 1px solid #747474; border-radius: 4px; }"));
    Progress->setAutoFillBackground(true);
    Progress->resize(289, 54);
    auto* box = new QVBoxLayout(Progress);
    box->setContentsMargins(8, 4, 8, 2);
    box->setSpacing(2);
    auto* bar = new QHBoxLayout;
    rcProgress = new QProgressBar(Progress);
    rcProgress->setObjectName(QStringLiteral("rcProgress"));
    rcProgress->setTextVisible(false);
    rcProgress->setFixedHeight(20);
    imgCancel = new QToolButton(Progress);
    imgCancel->setObjectName(QStringLiteral("imgCancel"));
    imgCancel->setText(QStringLiteral("\u2715"));
    imgCancel->setToolTip(Translate(QStringLiteral("Cancel current operation")));
    bar->addWidget(rcProgress, 1);
    bar->addWidget(imgCancel);
    box->addLayout(bar);
    txtProgress = new QLabel(Translate(QStringLiteral("Processing, please wait ...")), Progress);
    txtProgress->setObjectName(QStringLiteral("txtProgress"));
    // Progress text is shown as it is; with automatic detection, a text containing "<" could be
    // taken for markup.
    txtProgress->setTextFormat(Qt::PlainText);
    box->addWidget(txtProgress);
    Progress->hide();
    connect(imgCancel, &QToolButton::clicked, this, [this] { imgCancelClick(); });
}

void TfrFileSync::resizeEvent(QResizeEvent* AEvent)
{
    QWidget::resizeEvent(AEvent);
    // Done even while the two are hidden. The box is centred with whole numbers: a width of 800
    // and a box of 289 put it at 255.
    FadeUI->setGeometry(rect());
    Progress->move((width() - Progress->width()) / 2, (height() - Progress->height()) / 2);
}

// Whatever is not a right-hand widget counts as left. This is enough because the filter is
// installed just on the two path boxes and the two viewports.
TWhichPanel TfrFileSync::PanelOf(QObject* AObject) const
{
    return AObject == FPanels[pnRight] || AObject == FGrids[pnRight]->viewport() ? pnRight : pnLeft;
}

bool TfrFileSync::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // A folder dropped on a grid or a path box names that panel's folder.
    const auto firstFolder = [](const QMimeData* AData) {
        // Takes the first local folder and passes over files and remote addresses; an empty answer
        // means that there is nothing usable in the drag.
        if (AData && AData->hasUrls())
            for (const QUrl& url : AData->urls())
                if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir())
                    return url.toLocalFile();
        return QString();
    };
    if (AEvent->type() == QEvent::DragEnter || AEvent->type() == QEvent::DragMove) {
        // One cast serves both events, since QDragEnterEvent derives from QDragMoveEvent.
        auto* drag = static_cast<QDragMoveEvent*>(AEvent);
        if (!IsRunning() && !firstFolder(drag->mimeData()).isEmpty()) {
            drag->setDropAction(Qt::LinkAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        // The event ends here even when it was ignored; passed on, the widget's own drag handling
        // could change the answer.
        return true;
    }
    if (AEvent->type() == QEvent::Drop) {
        auto* drop = static_cast<QDropEvent*>(AEvent);
        const QString folder = firstFolder(drop->mimeData());
        // A run may have started while the drag was under way, and clearing the lists then would
        // pull them from under the worker.
        if (!folder.isEmpty() && !IsRunning()) {
            FPanels[PanelOf(AWatched)]->setEditText(StripTrailingSlash(folder));
            // The lists belong to the folders compared before and no longer match the path box.
            // Clear leaves the rows alone, so RefreshViews has to follow.
            FEngine.Clear();
            RefreshViews();
            drop->acceptProposedAction();
        }
        return true;
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

QStringList TfrFileSync::GetMRUList(TWhichPanel APanel) const
{
    QStringList items;
    for (int i = 0; i < FPanels[APanel]->count(); ++i)
        items << FPanels[APanel]->itemText(i);
    return items;
}

void TfrFileSync::SetMRUList(TWhichPanel APanel, const QStringList& AItems)
{
    // Clearing and refilling the box also changes its edit text, so what the user had typed is
    // saved and put back.
    const QString text = FPanels[APanel]->currentText();
    FPanels[APanel]->clear();
    FPanels[APanel]->addItems(AItems);
    FPanels[APanel]->setEditText(text);
}

void TfrFileSync::SetDiffColor(TDiffColor AColor, const QColor& AValue)
{
    FDiffColors[AColor] = AValue;
    // A repaint is enough, because the model reads the colours anew each time it is asked for a
    // background.
    for (QTableView* grid : FGrids)
        grid->viewport()->update();
}

void TfrFileSync::AddPathToMRU(TWhichPanel APanel)
{
    // "/data/ " is stored as "/data". If the path is already listed the edit text stays as typed,
    // which does no harm, since SetRoots trims it again.
    const QString path = StripTrailingSlash(FPanels[APanel]->currentText().trimmed());
    if (path.isEmpty())
        return;
    // Paths are told apart by case, as the file system does.
    for (const QString& item : GetMRUList(APanel))
        if (StripTrailingSlash(item) == path)
            return;
    FPanels[APanel]->addItem(path);
    FPanels[APanel]->setEditText(path);
}

bool TfrFileSync::PathValid(TWhichPanel APanel)
{
    const QString path = FPanels[APanel]->currentText().trimmed();
    // An empty path is refused before the hook is asked. Without a hook the local file system
    // decides.
    return !path.isEmpty() && (OnCheckExistsFolder ? OnCheckExistsFolder(path) : QFileInfo(path).isDir());
}

void TfrFileSync::ShowMessage(const QString& AText)
{
    // Without a dialog hook the message travels as an exception, so a caller sees why no run was
    // started. Messages at the end of a run are skipped instead when the hook is absent.
    if (!OnDialogMessage)
        throw std::runtime_error(AText.toStdString());
    OnDialogMessage(AText, true, false);
}

void TfrFileSync::btnCompareClick()
{
    if (IsRunning())
        return;
    // Each valid path enters its list at once, so one panel's path is remembered even if the other
    // panel's is then refused.
    for (const TWhichPanel panel : BothPanels) {
        if (!PathValid(panel)) {
            ShowMessage(Translate(QStringLiteral("Please specify a valid path in %s"))
                            .replace(QLatin1String("%s"), Translate(panel == pnLeft ? QStringLiteral("Left panel")
                                                                                    : QStringLiteral("Right panel"))));
            return;
        }
        AddPathToMRU(panel);
    }
    // On a conflict the engine keeps its former roots, so returning here leaves the lists and the
    // roots in agreement.
    if (const QString conflict =
            FEngine.SetRoots(FPanels[pnLeft]->currentText(), FPanels[pnRight]->currentText());
        !conflict.isEmpty()) {
        ShowMessage(conflict);
        return;
    }
    RunComparison();
}

void TfrFileSync::ResetProgressBar()
{
    txtProgress->clear();
    // A report without a known end leaves the range at 0 to 0, which Qt draws as a busy bar; a new
    // run starts from a normal range.
    rcProgress->setRange(0, 100);
    rcProgress->setValue(0);
}

void TfrFileSync::ShowFadeUI(bool AShown)
{
    FadeUI->setVisible(AShown);
    Progress->setVisible(AShown);
    if (AShown) {
        // The shade is raised first and the box after it, otherwise the shade would cover the box
        // and its cancel button.
        FadeUI->setGeometry(rect());
        FadeUI->raise();
        Progress->move((width() - Progress->width()) / 2, (height() - Progress->height()) / 2);
        Progress->raise();
    }
}

void TfrFileSync::JoinWorker()
{
    // Not joinable means never started or already joined, so this may be called at any time and
    // more than once.
    if (FWorker.joinable())
        FWorker.join();
}

void TfrFileSync::StartWorker(std::function<void(TWorkerReport&)> ABody)
{
    // Assigning a new thread to one that is still joinable ends the program, so an earlier worker
    // is joined first.
    JoinWorker();
    ResetProgressBar();
    ShowFadeUI(true);
    // The guard is made here, on the thread that owns the frame.
    FWorker = std::thread([frame = QPointer<TfrFileSync>(this), body = std::move(ABody)] {
        TWorkerReport report(frame);
        body(report);
    });
}

void TfrFileSync::RunComparison()
{
    // Lowered before the thread starts. If the worker did it, a cancel pressed in the meantime
    // would be lost.
    FUserCanceled = false;
    StartWorker([this](TWorkerReport& AReport) {
        std::optional<TComparisonResult> result;
        // An exception that left the thread would end the program. It becomes an empty result
        // here, which the engine treats like a cancelled run: the lists stay as they were.
        try {
            result = FEngine.Compare(FUserCanceled, &AReport);
        } catch (...) {
            result.reset();
        }
        AReport.Done([result = std::move(result)](TfrFileSync& AFrame) mutable {
            // The worker has queued this call as its last step, so the wait is short. It comes
            // before the result is taken, so the engine is back in the hands of one thread, and
            // the done message goes out when the new state is in place.
            AFrame.JoinWorker();
            AFrame.CompareRootsDone(std::move(result));
            TMessageManager::DefaultManager().Send<TCompareRootsDoneMessage>(&AFrame);
        });
    });
}

void TfrFileSync::CompareRootsDone(std::optional<TComparisonResult> AResult)
{
    // Noted before the result is moved into the engine; it tells a finished run from a cancelled
    // one.
    const bool completed = AResult.has_value();
    const QString refusal = FEngine.TakeComparison(std::move(AResult));
    // Runs after a cancel too. The level shown is kept, but the rows are built again and the check
    // marks are dropped.
    RefreshViews();
    // A cancelled run clears the status text, because a summary would describe the comparison
    // before it.
    if (OnStatusText)
        OnStatusText(completed ? FEngine.Summary() : QString());
    ShowFadeUI(false);
    // One root shows the other through a mount: nothing can be copied.
    if (!refusal.isEmpty() && OnDialogMessage)
        OnDialogMessage(refusal, true, false);
}

void TfrFileSync::StartCopy(std::vector<TWhichPanel> ASources)
{
    FUserCanceled = false;
    StartWorker([this, ASources](TWorkerReport& AReport) {
        TCopyOutcome outcome;
        try {
            outcome = FEngine.Copy(ASources, FUserCanceled, &AReport);
        } catch (const std::exception& e) {
            // The error's text becomes a problem like any other, so it reaches the user through
            // CopyDone.
            outcome.Problems << QString::fromLocal8Bit(e.what());
        }
        AReport.Done([outcome](TfrFileSync& AFrame) {
            // CopyDone starts a comparison, which needs FWorker free, so the finished thread is
            // joined first.
            AFrame.JoinWorker();
            AFrame.CopyDone(outcome);
            TMessageManager::DefaultManager().Send<TCopyDoneMessage>(&AFrame);
        });
    });
}

void TfrFileSync::CopyDone(const TCopyOutcome& AOutcome)
{
    // Kept in the frame, as AOutcome lives just as long as the queued call that carries it.
    FLastProblems = AOutcome.Problems;
    for (const QString& problem : AOutcome.Problems)
        if (OnFileCopyException)
            OnFileCopyException(problem);
    // The panels show the result of the copy: compare again, same level.
    RunComparison();
    // The comparison is already running when this dialog opens. It also follows a cancelled copy,
    // since some files may have been copied before the cancel.
    if (!AOutcome.Problems.isEmpty() && OnDialogMessage) {
        // At most ten problems are listed. With 12, the heading says 12 and the list shows ten
        // lines and "...".
        QStringList shown = AOutcome.Problems.mid(0, 10);
        if (AOutcome.Problems.size() > shown.size())
            shown << QStringLiteral("...");
        OnDialogMessage(Translate(QStringLiteral("%d item(s) were not copied:"))
                                .replace(QLatin1String("%d"), QString::number(AOutcome.Problems.size())) +
                            QStringLiteral("\n\n") + shown.join(QLatin1Char('\n')),
                        true, false);
    }
}

void TfrFileSync::RunCopyCommand(const TCopyCommand& ACommand)
{
    // The engine answers with no sources when there is nothing to compare from, and that ends the
    // command without a question.
    if (IsRunning() || ACommand.Sources.empty())
        return;
    // "No" leaves the check marks as the user left them.
    if (!ACommand.Question.isEmpty() && OnDialogMessage && !OnDialogMessage(ACommand.Question, false, true))
        return;
    // The marks must be in place before StartCopy, because the worker reads them. The loop then
    // redraws the panels whose marks the command may have changed.
    FEngine.Begin(ACommand);
    for (const auto& selection : ACommand.Select) {
        FModels[selection.first]->RowsChanged();
        UpdateCheckAllBox(selection.first);
    }
    StartCopy(ACommand.Sources);
}

void TfrFileSync::CopySelected(TWhichPanel ASource)
{
    RunCopyCommand(FEngine.CopySelectedCommand(ASource));
}

void TfrFileSync::SyncNewest(TWhichPanel ASource)
{
    RunCopyCommand(FEngine.SyncNewestCommand(ASource));
}

void TfrFileSync::SyncBoth()
{
    RunCopyCommand(FEngine.SyncBothCommand());
}

void TfrFileSync::ApplyAutoSelect(TWhichPanel APanel, TAutoSelectOption AOption)
{
    if (IsRunning())
        return;
    // Reaches entries at all depths of the panel, not just the rows shown, so the box in the
    // header has to be worked out again.
    FEngine.ApplyAutoSelect(APanel, AOption);
    FModels[APanel]->RowsChanged();
    UpdateCheckAllBox(APanel);
}

void TfrFileSync::SelectItem(TWhichPanel APanel, int ARow)
{
    if (IsRunning() || ARow < 0 || ARow >= static_cast<int>(GridContent(APanel).size()))
        return;
    // Holds its own share of the entry, so it stays valid through the message sent below.
    const TFSObject row = GridContent(APanel)[static_cast<std::size_t>(ARow)];
    if (row->IsPlaceholder || row->IsRoot)
        return;
    // Comes before the message, because the entries below take over the mark the folder has by
    // then. MessageListener passes the pair on to the engine.
    FEngine.SetChecked(*row, !row->IsChecked);
    if (row->IsDirectory)
        TMessageManager::DefaultManager().Send<TUpdateNestedChecksMessage>(this, std::make_pair(APanel, row));
    FModels[APanel]->RowsChanged();
    UpdateCheckAllBox(APanel);
}

void TfrFileSync::BulkSelectionClick(TWhichPanel APanel, bool AChecked)
{
    if (IsRunning())
        return;
    // Checks or unchecks the whole tree of that panel, including folders that are not on screen.
    FEngine.ApplyAutoSelect(APanel, AChecked ? auAll : auNone);
    FModels[APanel]->RowsChanged();
    UpdateCheckAllBox(APanel);
}

void TfrFileSync::UpdateCheckAllBox(TWhichPanel APanel)
{
    // Counts the full list, not the visible rows. Of 10 entries, 3 checked give the partial state,
    // 10 the checked one and 0 the unchecked one.
    const TCheckedCount checked = CountChecked(Files(APanel));
    const int total = static_cast<int>(Files(APanel).size());
    // Signals are held back while the box follows the marks, so the change is not taken for a
    // user's choice.
    const QSignalBlocker block(FCheckAll[APanel]);
    // The third state is allowed just while the marks are mixed; otherwise a user's click could
    // land on it.
    FCheckAll[APanel]->setTristate(checked.Entries > 0 && checked.Entries < total);
    // Zero is tested first, so an empty panel, where 0 also equals the total, shows an unchecked
    // box.
    FCheckAll[APanel]->setCheckState(checked.Entries == 0 ? Qt::Unchecked
                                     : checked.Entries == total ? Qt::Checked
                                                                : Qt::PartiallyChecked);
}

void TfrFileSync::ChangeLevel(TWhichPanel APanel, int ARow)
{
    // A negative row has to be stopped before the cast, which would turn it into a huge number.
    // The engine checks the upper end.
    if (IsRunning() || ARow < 0)
        return;
    if (FEngine.ChangeLevel(APanel, static_cast<std::size_t>(ARow)))
        ResetGrids();
}

void TfrFileSync::RefreshViews()
{
    // The engine comes first, because the models read its rows directly and a reset before it
    // would show the old ones.
    FEngine.RefreshView();
    ResetGrids();
}

void TfrFileSync::ResetGrids()
{
    for (const TWhichPanel panel : BothPanels) {
        // The number of rows may have changed, so both models are reset and not merely told of
        // changed data.
        FModels[panel]->Reset();
        FGrids[panel]->clearSelection();
        UpdateCheckAllBox(panel);
    }
}

void TfrFileSync::MessageListener(const void* ASender, const TMessageBase& AMessage)
{
    // Several windows may be open: each frame hears only its own messages.
    if (ASender != this)
        return;
    if (const auto* progress = dynamic_cast<const TUpdateProgressMessage*>(&AMessage)) {
        txtProgress->setText(progress->Value().StatusText);
        if (progress->Value().IsInfinite) {
            // An empty range makes the bar show activity without an amount; the other branch
            // restores 0 to 100 before it sets a value.
            rcProgress->setRange(0, 0);
        } else {
            rcProgress->setRange(0, 100);
            rcProgress->setValue(static_cast<int>(progress->Value().Value));
        }
    } else if (const auto* status = dynamic_cast<const TUpdateStatusTextMessage*>(&AMessage)) {
        if (OnStatusText)
            OnStatusText(status->Value());
    } else if (const auto* nested = dynamic_cast<const TUpdateNestedChecksMessage*>(&AMessage)) {
        // The pair holds the panel and the folder, whose new mark was set by SelectItem before it
        // sent the message.
        FEngine.ApplyNestedChecks(nested->Value().first, *nested->Value().second);
    }
}

// Icons are kept by key, so files with the same ending share one lookup. The keys for folders and
// the level-up row start with "::", while the others start with a dot or are a whole path, so they
// do not collide.
QIcon TfrFileSync::GetItemIcon(const TFSObjectInformation& ARow)
{
    QString key;
    if (ARow.IsRoot)
        key = QStringLiteral("::LevelUp::");
    else if (ARow.IsDirectory)
        key = QStringLiteral("::Folder::");
    else {
        const QString name = ARow.FileName.mid(ARow.FileName.lastIndexOf(QLatin1Char('/')) + 1);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        // "Photo.JPG" gives ".jpg" and "a.tar.gz" gives ".gz". A name like ".profile" has its dot
        // at 0 and counts as having no ending, so it is kept under its whole path.
        key = dot > 0 ? name.mid(dot).toLower() : ARow.FileName.toLower();
    }
    if (const auto it = FBitmaps.constFind(key); it != FBitmaps.constEnd())
        return *it;
    QIcon icon;
    if (ARow.IsRoot) {
        icon = style()->standardIcon(QStyle::SP_FileDialogToParent);
    } else if (ARow.IsDirectory) {
        icon = style()->standardIcon(QStyle::SP_DirIcon);
    } else {
        QImage image;
        // A key with a dot is passed without it, as "jpg"; a file without an ending is asked for
        // by its path. If no icon is found, the style's general file icon is used.
        icon = GetFileIcon(key.startsWith(QLatin1Char('.')) ? key.mid(1) : ARow.FileName, image)
                   ? QIcon(QPixmap::fromImage(image))
                   : style()->standardIcon(QStyle::SP_FileIcon);
    }
    // The general icon is stored as well, so a failed lookup is not repeated each time the row is
    // painted.
    FBitmaps.insert(key, icon);
    return icon;
}
