/*
 * Builds the results side of the main window and keeps its views in step with the engine. Build
 * creates the summary, bars, menus, progress ring and preview, and connects their signals to the
 * selection and the actions. UpdateResultsView gathers the state of engine and window into one
 * TSummaryState, so that summary and notes bar tell the same story. The actions call back through
 * the IResultActionsHost methods, which put the ring in the results' place while work runs and
 * bring the results back at its end. Menus and preview read the selected row through callbacks, so
 * they get its value of the moment and not the one at build time.
 */
#include "qvlMain.Results.h"

#include "Common.AppLog.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "qvlMain.h"
#include "qvlMain.ContextMenu.h"
#include "qvlMain.Preview.h"
#include "qvlMain.ResultViews.h"
#include "qvlMain.Selection.h"
#include "qvlSearchFilter.h"
#include "qvlSearchFilterDlg.h"
#include "uAppException.h"
#include "qvlMain.ResultsGrid.h"
#include "uAppSettings.h"
#include "uScanEngine.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

// ---- Progress pie ---------------------------------------------------------------

TActionProgress::TActionProgress(QWidget* AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("ltActionProgress"));
    setMinimumSize(240, 260);
}

void TActionProgress::SetPieProgress(int APercent)
{
    // The clamp keeps paintEvent from drawing more than a full ring. update() only schedules the
    // repaint, so the new value shows once the event loop runs.
    FPercent = std::clamp(APercent, 0, 100);
    update();
}

void TActionProgress::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pie and its caption in the middle of the place, no larger than the
    // pie of a scan.
    constexpr int captionHeight = 40;
    constexpr int largest = 260;
    // The smallest of the free width, the free height and the upper limit wins. A widget of 240 by
    // 260 gives min(220, 200, 260) = 200, which puts the pie at left 20 and top 10. The floor of
    // 20 keeps the size positive in a tiny widget.
    const int side = std::max(20, std::min({width() - 20, height() - captionHeight - 20, largest}));
    const QRectF pie((width() - side) / 2.0, (height() - side - captionHeight) / 2.0, side, side);
    // A ring: its middle shows the page under it, whatever the theme.
    QPainterPath hole;
    // An inset of 18 percent on each side leaves a hole 64 percent as wide as the pie: at a side
    // of 200 the inset is 36 and the hole 128.
    hole.addEllipse(pie.adjusted(side * 0.18, side * 0.18, -side * 0.18, -side * 0.18));
    QPainterPath outside;
    outside.addRect(rect());
    painter.setClipPath(outside.subtracted(hole));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xE0, 0xE0, 0xE0));
    painter.drawEllipse(pie);
    painter.setBrush(QColor(0x00, 0xB5, 0xFF));
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. So 90 * 16
    // starts at the top and the negative span runs clockwise: 25 percent gives -1440, a quarter
    // turn.
    painter.drawPie(pie, 90 * 16, -FPercent * 360 * 16 / 100);
    // The percentage stands in the hole, which the clip cuts out, so clipping must end before the
    // text is drawn.
    painter.setClipping(false);
    QFont font = painter.font();
    font.setPixelSize(std::max(12, side / 6));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(QColor(0x00, 0xB5, 0xFF));
    painter.drawText(pie, Qt::AlignCenter, QStringLiteral("%1%").arg(FPercent));
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(palette().windowText().color());
    // The caption starts 8 pixels below the pie and is 30 high, which fits the 40 pixels kept free
    // for it above.
    painter.drawText(QRectF(0, pie.bottom() + 8, width(), 30), Qt::AlignHCenter | Qt::AlignTop,
                     Translate(QStringLiteral("PROCESSING")));
}

// ---- The results side of the window -------------------------------------------------

TMainFormResults::TMainFormResults(TfmMain& AForm, TScanEngine& AEngine)
    : FForm(AForm), FEngine(AEngine), FSelection(std::make_unique<TResultSelection>(AEngine))
{
    // The actions get this object as their host. Build connects to both the selection and the
    // actions, so it has to come after them.
    FActions = std::make_unique<TResultActions>(FEngine, *this);
    Build();
}

// Defined here because the header only declares some of the classes held by unique_ptr, and
// deleting them needs their full types.
TMainFormResults::~TMainFormResults() = default;

// Runs once, from the constructor. The lambdas capture this object while the connections last as
// long as sender and form do, so it must still exist whenever one of these controls can send a
// signal.
void TMainFormResults::Build()
{
    // The summary fills the finished scan's page above its check box.
    FSummary = new TScanSummary(FForm.ltScanComplete);
    // Stretch 1 at the top gives the summary the spare height and leaves the rest of the page
    // below it.
    if (auto* column = qobject_cast<QVBoxLayout*>(FForm.ltScanComplete->layout()))
        column->insertWidget(0, FSummary, 1);
    QObject::connect(FSummary, &TScanSummary::AssistantClicked, &FForm,
                     [this] { CatchAppExceptions(FSummary, [this] { FForm.lbAssistantClick(); }); });

    // The results page: the grid's frame with the filter bar under it, and the
    // progress of a running action in its place.
    // Under the grid's column when the grid is there.
    auto* results = qobject_cast<QVBoxLayout*>(FForm.ltResults->layout());
    if (!results) {
        results = new QVBoxLayout(FForm.ltResults);
        results->setContentsMargins(0, 0, 0, 0);
        // Without a grid in the column, the stretch takes the free height and holds the bars at
        // the bottom.
        results->addStretch(1);
    }
    // What the end of the scan has to say stays beside its results.
    FNotesBar = new TScanNotesBar(FForm.ltResults);
    // The order of adding is the order on screen: notes above, filter bar below.
    results->addWidget(FNotesBar);
    FFilterBar = new TSearchFilterBar(FForm.ltResults);
    results->addWidget(FFilterBar);
    QObject::connect(FFilterBar, &TSearchFilterBar::CloseClicked, &FForm, [this] {
        GlobalSearchFilter().SetSearchFilterActive(false);
        FFilterBar->hide();
    });
    QObject::connect(FFilterBar, &TSearchFilterBar::EditClicked, &FForm, [this] { btnSearchClick(); });
    QObject::connect(FForm.btnSearch, &QPushButton::clicked, &FForm, [this] { btnSearchClick(); });
    // The progress of an action takes the results' place under the view
    // buttons, which keep theirs.
    FProgress = new TActionProgress(FForm.FStepPages[2]);
    FProgress->hide();
    // The ring goes right behind the splitter with the same stretch, so when one is hidden the
    // other fills the same room.
    if (auto* page = qobject_cast<QBoxLayout*>(FForm.TreePreviewSplitter->parentWidget()->layout())) {
        const int place = page->indexOf(FForm.TreePreviewSplitter);
        page->insertWidget(place + 1, FProgress, page->stretch(place));
    }

    for (std::size_t i = 0; i < FForm.FFileTypeButtons.size(); ++i) {
        QPushButton* button = FForm.FFileTypeButtons[i];
        // Tags are the result categories, which start at 1: button 0 has Tag 1 (all) and button 6
        // has Tag 7 (other).
        const int tag = static_cast<int>(i) + 1;
        QObject::connect(button, &QPushButton::clicked, &FForm, [this, tag] { FileTypeButtonClick(tag); });
    }

    FSelectMenu = new QMenu(&FForm);
    FSelection->BuildSelectMenu(FSelectMenu, [this] { return FSelectedRow; });
    QObject::connect(FForm.btnSelect, &QPushButton::clicked, &FForm, [this] {
        // The entries are brought up to date at each click, since the scan mode may have changed.
        // This must precede PopUpAbove, which measures only the visible entries.
        TResultSelection::UpdateSelectMenu(FSelectMenu, FEngine.Registry().SupportedFeatures(), AppSettings().ScanMode());
        PopUpAbove(FSelectMenu, FForm.btnSelect);
    });
    QObject::connect(FSelection.get(), &TResultSelection::ChecksChanged, &FForm, [this] {
        FForm.RefreshResultsGrid(true);
        UpdateSelectionInfo();
        FForm.UpdatePreview();
    });
    QObject::connect(FSelection.get(), &TResultSelection::PreviewNeeded, &FForm, [this] { FForm.UpdatePreview(); });
    QObject::connect(FSelection.get(), &TResultSelection::SelectAllStateChanged, &FForm,
                     [this](Qt::CheckState AState) { FForm.ShowSelectAllState(AState); });

    FContextMenu = new TResultsContextMenu(FEngine, *FSelection, *FActions, [this] { return FSelectedRow; }, &FForm);
    TResultsGrid* grid = FForm.FResultsGrid;
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(grid, &QWidget::customContextMenuRequested, &FForm, [this, grid](const QPoint& APos) {
        // A scroll area reports this position in the coordinates of its viewport, so it is mapped
        // from there; mapping from the grid itself would be off by the header's height.
        FContextMenu->Menu()->popup(grid->viewport()->mapToGlobal(APos));
    });
    QObject::connect(FContextMenu, &TResultsContextMenu::ResultsChanged, &FForm, [this] {
        UpdateSelectionInfo();
        FForm.UpdatePreview();
    });

    FPreview = std::make_unique<TPreviewPanel>(
        FEngine, *FSelection,
        TPreviewPanel::THost{[this] { return FForm.FCurrentStep; }, [this] { return FSelectedRow; }},
        FForm.imgPreview, FForm.PreviewSplitter, FForm.TreePreviewSplitter);

    FProcessMenu = new QMenu(&FForm);
    FActions->BuildProcessMenu(FProcessMenu, [this](int ATag) { miExportResultsClick(ATag); },
                               [this] { FForm.lbSaveScanClick(); });
    QObject::connect(FForm.btnProcess, &QPushButton::clicked, &FForm, [this] {
        // The flag needs a performed scan that is no longer running, a result list with files in
        // it and at least one duplicate. It is worked out at each click because all of these
        // change between clicks.
        FActions->UpdateProcessMenu(FProcessMenu, !FEngine.IsScanRunning() && !FEngine.Results().Files().empty()
                                                      && FEngine.Progress().DuplicateCount() > 0 && FForm.FWasScanPerformed);
        PopUpAbove(FProcessMenu, FForm.btnProcess);
    });
    QObject::connect(FForm.btnTrash, &QPushButton::clicked, &FForm, [this] { FActions->btnTrashClick(); });
    QObject::connect(FForm.btnUndo, &QPushButton::clicked, &FForm, [this] { FActions->btnUndoClick(); });
    QObject::connect(FForm.btnAutoRemove, &QPushButton::clicked, &FForm,
                     [this] { FActions->lbRemoveAllNowClick(FForm.FEngine->NoDuplicatesFound()); });
}

void TMainFormResults::PopUpAbove(QMenu* AMenu, QWidget* AButton)
{
    // Adds up the heights of the visible entries and opens the menu that far above the button's
    // top left corner. Six entries of 24 pixels make 144, and the extra 10 leave room for the
    // frame: 154 in all.
    int height = 10;
    for (const QAction* action : AMenu->actions())
        if (action->isVisible())
            height += AMenu->actionGeometry(const_cast<QAction*>(action)).height();
    AMenu->popup(AButton->mapToGlobal(QPoint(0, -height)));
}

void TMainFormResults::FileTypeButtonClick(int ATag)
{
    if (ATag <= 0 || FActions->Busy())
        return;
    // The picture may belong to a file the new category leaves out, so it is cleared before the
    // filter changes.
    FForm.ClearPreviewImage();
    FEngine.Results().SetFilterCategory(ATag);
    ApplyFileTypeStyles();
}

void TMainFormResults::ApplyFileTypeStyles()
{
    // All buttons are restyled, as a change of category alters two of them: the old one loses the
    // current colour and the new one gains it.
    for (std::size_t i = 0; i < FForm.FFileTypeButtons.size(); ++i)
        FileTypeButtonApplyStyle(FForm.FFileTypeButtons[i], static_cast<int>(i) + 1, FEngine.Results().FilterCategory());
}

void TMainFormResults::btnSearchClick()
{
    if (FActions->Busy() || FEngine.IsScanRunning())
        return;
    // The dialog searches through the callback, beginning below the selected row. Without a
    // selection FSelectedRow is -1, so the search starts at row 0.
    const TSearchFilterMode mode = ExecuteSearchFilter(
        [this](int& AStartFrom, TSearchFilterCondition ACondition) { return FindNextMatch(AStartFrom, ACondition); },
        FSelectedRow + 1);
    if (mode != sfmFilter)
        return;
    // The bar shows only while a filter is active, so the filter is switched on before the bar is
    // asked to show it.
    GlobalSearchFilter().SetSearchFilterActive(true);
    FFilterBar->ShowCondition(GlobalSearchFilter());
}

bool TMainFormResults::FindNextMatch(int& AStartFrom, const TSearchFilterCondition& ACondition)
{
    TResultsGrid* grid = FForm.FResultsGrid;
    int row = -1;
    // The leading :: picks the free function; without it the name would mean this method. A match
    // in row 7 sets AStartFrom to 8, so the next call goes on behind it.
    if (!::FindNextMatch(FEngine.Results().Files(), grid->Model().rowCount(), AStartFrom, ACondition, row))
        return false;
    if (grid->SelectedRow() != row) {
        grid->SelectRow(row);
        // Selecting the row emits SelectedRowChanged, so the row count is read afresh before an
        // index is made from the row.
        if (row < grid->Model().rowCount())
            grid->scrollTo(grid->Model().index(row, colFileName));
    }
    return true;
}

void TMainFormResults::UpdateResultsView()
{
    const bool dark = UseDarkStyleBook();
    TSummaryState state;
    state.WasScanPerformed = FForm.FWasScanPerformed;
    state.ScanRunning = FEngine.IsScanRunning();
    // Either sign is enough: an empty list counts as no duplicates even if the engine's counter is
    // above zero.
    state.NoDuplicatesFound = FEngine.Results().Files().empty() || FEngine.Progress().DuplicateCount() == 0;
    state.ScanMode = AppSettings().ScanMode();
    state.Dark = dark;
    state.DuplicateCount = FEngine.Progress().DuplicateCount();
    state.ScanStopped = FForm.FScanStopped;
    state.Failure = FEngine.LastScanError();
    state.LeftOut = FEngine.LeftOut();
    // The reason is put in by replacing %s in the translated sentence. A percent sign inside the
    // reason itself is then plain text and not a placeholder.
    if (const QString cache = FEngine.CacheWriteFailure(); !cache.isEmpty())
        state.NotSaved << Translate(QStringLiteral("The file hash cache was not saved: %s"))
                              .replace(QLatin1String("%s"), cache);
    if (!FForm.FAutoSaveFailure.isEmpty())
        state.NotSaved << Translate(QStringLiteral("This scan was not saved as the last scan (the one saved before "
                                                   "is kept): %s"))
                              .replace(QLatin1String("%s"), FForm.FAutoSaveFailure);
    FSummary->UpdateTexts(state);
    FNotesBar->ShowNotes(state);
    FFilterBar->UpdateTexts(GlobalSearchFilter());
    const std::pair<const char*, const char*> legend[] = {{"txtFile", "Regular file"},
                                                          {"txtMaster", "Master file"},
                                                          {"txtSymLink", "Symbolic link"},
                                                          {"txtHardLink", "Hard link"}};
    // The labels are looked up by object name, and one that is not found is passed over.
    for (const auto& [name, text] : legend)
        if (auto* label = FForm.ltLegend->findChild<QLabel*>(QLatin1String(name)))
            label->setText(Translate(QLatin1String(text)));
    UpdateSelectionInfo();
    // The statistics can need a pass over the whole list, so they are asked for only while step 2
    // is showing.
    if (FForm.FCurrentStep == 2)
        FSummary->UpdateScanSummary(state.ScanMode, ResultStats(), AppSettings().FileSizeUnits());
    // The buttons' captions are translated too, so a change of language reaches them here.
    ApplyFileTypeStyles();
    FForm.update();
}

const TResultStats& TMainFormResults::ResultStats()
{
    // They describe the filtered list, which every filter pass makes anew
    // (with a new identity); the end of a scan asks twice.
    const TStatsKey key{FEngine.Results().DataGuid(), FEngine.Results().FileCount(), FEngine.AllFiles().size()};
    // FStatsKey is empty before the first call, which forces the first count. Changing the
    // category from all to music makes a list with a new identity, so the figures are worked out
    // again; a second call on the same list returns the stored ones.
    if (!FStatsKey || *FStatsKey != key) {
        FStats = FEngine.Results().GetResultStats();
        FStatsKey = key;
    }
    return FStats;
}

void TMainFormResults::UpdateSelectionInfo()
{
    // The selection text belongs to step 3 alone; on the other steps the status line is emptied.
    if (FForm.FCurrentStep != 3) {
        FForm.SetStatusText(QString());
        return;
    }
    FForm.SetStatusText(FSelection->UpdateSelectionInfo(AppSettings().FileSizeUnits()));
}

bool TMainFormResults::ResultsGridKeyDown(int AKey, const QString& AText, Qt::KeyboardModifiers AModifiers)
{
    if (FActions->Busy())
        return true;   // nothing may change the results while an action runs
    // A result of true means the key was used up here. The status text is refreshed only for such
    // keys.
    const bool taken = FSelection->KeyDown(AKey, AText, AModifiers, FSelectedRow);
    if (taken)
        UpdateSelectionInfo();
    return taken;
}

// ---- IResultActionsHost ---------------------------------------------------------------

void TMainFormResults::SetResultsBusy(bool ABusy)
{
    UpdateSelectionInfo();
    FForm.ltHeaderStep3Controls->setEnabled(!ABusy);
    // The view switch re-filters the lists the action's worker owns.
    FForm.rectResultsTopPanel->setEnabled(!ABusy);
}

void TMainFormResults::ShowPreviewPanel(bool AShow)
{
    FPreview->ShowPreviewPanel(AShow);
}

void TMainFormResults::RefreshResultsGrid()
{
    FForm.RefreshResultsGrid();
}

// Expects one report with Current 0 first, which opens the ring, then rising counts, and at last
// one with AFinished. The finish is tested first, so a last report with Current 0 still brings the
// results back.
void TMainFormResults::ShowOperationProgress(const TProgressInfo& AInfo, bool AFinished)
{
    if (AFinished) {
        FProgress->hide();
        FForm.ltResults->show();
        FForm.TreePreviewSplitter->show();
        for (QPushButton* button : FForm.FStepButtons)
            button->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        // Whether the preview returns depends on the setting, not on whether it was open before
        // the action.
        ShowPreviewPanel(AppSettings().EnablePreview());
        FForm.SetCurrentStep(FForm.FCurrentStep);
        return;
    }
    if (AInfo.Current == 0) {
        for (QPushButton* button : {FForm.btnSearch, FForm.btnSelect, FForm.btnProcess, FForm.btnTrash, FForm.btnUndo})
            button->hide();
        // The step buttons let mouse clicks through instead of being disabled: they keep their
        // look, but a click cannot leave the page while the action runs.
        for (QPushButton* button : FForm.FStepButtons)
            button->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        FForm.ltResults->hide();
        FForm.TreePreviewSplitter->hide();
        FForm.imgPreview->hide();
        FProgress->show();
        FProgress->raise();
        FProgress->SetPieProgress(0);
        return;
    }
    // Multiplied in 64 bits, since a large count times 100 could overflow an int. 450 of 1800
    // items give 25; a total of 0 gives 0 instead of a division by zero.
    FProgress->SetPieProgress(AInfo.TotalItems > 0 ? static_cast<int>(static_cast<long long>(AInfo.Current) * 100
                                                                      / AInfo.TotalItems)
                                                   : 0);
}

int TMainFormResults::CurrentStep() const
{
    return FForm.FCurrentStep;
}

void TMainFormResults::SetCurrentStep(int AStep)
{
    FForm.SetCurrentStep(AStep);
}
