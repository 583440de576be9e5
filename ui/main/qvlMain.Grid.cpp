/*
 * Builds the results grid, keeps it in step with the engine and the settings, and turns clicks and
 * keys on it into sorting, selection and column changes. Grid and header signals arrive at the
 * handlers here, which pass row actions to FResults and sorting to FEngine. The way back is
 * RefreshResultsGrid, which takes a snapshot of the results into the model and then redraws theme,
 * header texts and header controls. Input that could change the results is held off while a scan
 * runs or an action is busy. BuildResultsGrid has to run before the other methods, which use
 * FResultsGrid unchecked.
 */
#include "qvlMain.h"

#include "Common.AppRuntime.h"
#include "Common.TranslationSupport.h"
#include "qvlMain.ContextMenu.h"
#include "qvlMain.Controls.h"
#include "qvlMain.Results.h"
#include "qvlMain.ResultsGrid.h"
#include "qvlMain.Selection.h"
#include "uAppException.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanTypes.Items.h"

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QMenu>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

namespace {

// Decides both whether ApplyModeColumns may show the music columns and whether StoreMusicColumns
// may save them, so the two have to keep using the same test.
bool IsMusicMode(TComparisonMode AMode)
{
    return AMode == cmMusic || AMode == cmITunes || AMode == cmMacMusic;
}

// In these modes ApplyModeColumns shows MailColumns in place of the file name and the modified
// date.
bool IsMailMode(TComparisonMode AMode)
{
    return AMode == cmOutlook || AMode == cmMacMail;
}

// The modes whose header offers the column chooser.
bool OffersColumnChooser(TComparisonMode AMode)
{
    return AMode == cmMusic || AMode == cmFolderComparison || AMode == cmITunes || AMode == cmMacMusic
           || AMode == cmStandard;
}

} // namespace

void TfmMain::BuildResultsGrid()
{
    // A column: the result views put the search filter bar under the grid.
    auto* column = new QVBoxLayout(ltResults);
    column->setContentsMargins(0, 0, 0, 0);
    FResultsGrid = new TResultsGrid(ltResults);
    column->addWidget(FResultsGrid, 1);
    TResultsHeader* header = &FResultsGrid->Header();

    // Runs before the header's signals are connected, so setting the design widths does not reach
    // OnColumnResized as if the user had dragged a column.
    for (const TResultColumnSpec& spec : ResultColumns()) {
        header->resizeSection(spec.Column, spec.DesignWidth);
        header->setSectionHidden(spec.Column, !spec.VisibleAtDesign);
    }
    for (const TResultColumn fixed : {colExpand, colCheck})
        header->setSectionResizeMode(fixed, QHeaderView::Fixed);
    header->setSectionHidden(colExpand, AppSettings().ViewMode() != vmTree);

    pmColumns = NewControl<QMenu>(this, "pmColumns");
    // Runs parallel to MusicColumns: entry i names the menu item of column i, so a change to the
    // order or length of one needs the same change in the other.
    const char* const items[] = {"miAlbum", "miArtist", "miBitrate", "miDuration",
                                 "miGenre", "miTitle",  "miTrack",   "miYear"};
    for (std::size_t i = 0; i < std::size(MusicColumns); ++i) {
        QAction* item = pmColumns->addAction(AttributeCaption(GetAttrByCol(MusicColumns[i])));
        item->setObjectName(QString::fromLatin1(items[i]));
        item->setCheckable(true);
        // The column travels in the item's data; pmColumnsPopup and ChooseColumn read it back from
        // there, so neither depends on the order of the menu.
        item->setData(static_cast<int>(MusicColumns[i]));
    }
    // Each handler connected here runs inside CatchAppExceptions, since Qt does not support
    // exceptions thrown through its signal and event delivery.
    connect(pmColumns, &QMenu::triggered, this,
            [this](QAction* item) { CatchAppExceptions(pmColumns, [&] { ChooseColumn(item); }); });

    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this,
            [this, header](const QPoint& pos) { CatchAppExceptions(header, [&] { pmColumnsPopup(pos); }); });
    connect(header, &QHeaderView::sectionClicked, this,
            [this, header](int section) { CatchAppExceptions(header, [&] { ResultsGridHeaderClick(section); }); });
    connect(header, &QHeaderView::sectionResized, this, [this, header](int section, int oldSize, int newSize) {
        CatchAppExceptions(header, [&] { OnColumnResized(section, oldSize, newSize); });
    });
    connect(header, &QHeaderView::sectionMoved, this,
            [this, header] { CatchAppExceptions(header, [&] { ResultsGridColumnMoved(); }); });
    connect(header, &QHeaderView::sectionHandleDoubleClicked, this,
            [this, header](int section) { CatchAppExceptions(header, [&] { HeaderSplitterDoubleClick(section); }); });
    connect(FResultsGrid, &TResultsGrid::Resized, this,
            [this] { CatchAppExceptions(FResultsGrid, [&] { ResultsGridResized(); }); });
    connect(header, &TResultsHeader::SelectAllToggled, this,
            [this, header](bool checked) { CatchAppExceptions(header, [&] { SelectAllChange(checked); }); });
    connect(header, &TResultsHeader::ExpandAllClicked, this,
            [this, header] { CatchAppExceptions(header, [&] { ExpandAllClick(); }); });
    connect(FResultsGrid, &TResultsGrid::CellClicked, this,
            [this](int row, int column, Qt::KeyboardModifiers modifiers) {
                CatchAppExceptions(FResultsGrid, [&] { ResultsGridCellClick(row, column, modifiers); });
            });
    connect(FResultsGrid, &TResultsGrid::CellDoubleClicked, this, [this](int row, int column) {
        CatchAppExceptions(FResultsGrid, [&] { ResultsGridCellDblClick(row, column); });
    });
    connect(FResultsGrid, &TResultsGrid::SelectedRowChanged, this, [this](int row, Qt::KeyboardModifiers modifiers) {
        CatchAppExceptions(FResultsGrid, [&] { ResultsGridSelChanged(row, modifiers); });
    });
    // Step-3 keys reach the selection before the grid's own navigation.
    FResultsGrid->SetKeyHandler([this](QKeyEvent* event) {
        // False leaves the key to the grid, as in the other steps or before there are results.
        if (FCurrentStep != 3 || !FResults)
            return false;
        bool taken = false;
        CatchAppExceptions(FResultsGrid, [&] {
            // A key event starts out accepted. Cleared first, the flag tells afterwards whether
            // ResultsGridKeyDown took the key; if that throws, taken stays false.
            event->ignore();
            ResultsGridKeyDown(event);
            taken = event->isAccepted();
        });
        return taken;
    });

    LoadColumns();
    UpdateHeaderTexts();
    PlaceHeaderControls();
}

// With AStatesOnly the rows already in the model are updated in place where possible; otherwise
// the model gets a whole new snapshot. The selection and scroll position are carried over by hand.
// The header and theme part at the end runs during a scan as well.
void TfmMain::RefreshResultsGrid(bool AStatesOnly)
{
    const bool tree = AppSettings().ViewMode() == vmTree;
    TResultsHeader& header = FResultsGrid->Header();
    header.setSectionHidden(colExpand, !tree);
    // The expand column belongs at the far left of the tree, wherever column moves have left it.
    // When it is there already, moveSection does nothing.
    if (tree)
        header.moveSection(header.visualIndex(colExpand), 0);

    // Never read while a scan's workers build the list: its end refreshes again.
    if (!FEngine->IsScanRunning()) {
        TResultsModel& model = FResultsGrid->Model();
        // Row, scroll position and current index are taken before the model changes, because a new
        // snapshot can lose them.
        const int row = FResultsGrid->SelectedRow();
        const int scroll = FResultsGrid->verticalScrollBar()->value();
        const QModelIndex current = FResultsGrid->currentIndex();
        const int rowsBefore = model.rowCount();
        // UpdateStates is tried only for a states-only refresh, and its false result also leads to
        // the full snapshot below.
        if (!AStatesOnly || !model.UpdateStates([this](TResultSnapshot& ASnapshot) {
                return FEngine->RefreshRowStates(ASnapshot);
            }))
        {
            model.SetSnapshot(FEngine->ResultSnapshot());
            // The rows and lists let go of stay with the allocator otherwise.
            MemoryTimer->start();
        }

        // Set by ResultsGridHeaderClick: the selection follows the item to its new row after a
        // sort, not the row number. An item selected in row 3 that sorts to row 40 gets row 40
        // selected and scrolled into view.
        if (FCurrentRowBeforeSort != nullptr) {
            const int found = model.RowOf(FCurrentRowBeforeSort);
            if (found >= 0 && found != row) {
                FResultsGrid->SelectRow(found);
                FResultsGrid->scrollTo(model.index(found, current.isValid() ? current.column() : colPath));
            }
            // Used up whether or not the item was found, so that a later refresh does not jump to
            // it.
            FCurrentRowBeforeSort = nullptr;
        } else if (model.rowCount() == rowsBefore && current.isValid() && !FResultsGrid->currentIndex().isValid()) {
            // Rebuilt in place (same length): the user keeps the row and the place.
            FResultsGrid->SelectRow(current.row());
            FResultsGrid->verticalScrollBar()->setValue(scroll);
        }
        // The new selection may differ from the one FResults last heard of, so it is told the row
        // in any case.
        if (FResults)
            FResults->SetSelectedRow(FResultsGrid->SelectedRow());
    }
    ApplyGridTheme();
    UpdateHeaderTexts();
    PlaceHeaderControls();
}

// RefreshResultsGrid starts the timer after a new snapshot, but not after an update of states
// alone.
void TfmMain::MemoryTimerTimer()
{
    // A million results leave hundreds of megabytes of freed blocks behind
    // a sort, a filter, a rule's facts or a new scan; the allocator keeps
    // them for the process unless told.
    ReleaseFreedMemory();
}

void TfmMain::ApplyGridTheme()
{
    const bool dark = AppSettings().UseDarkTheme();
    const QString sheet =
        dark ? QStringLiteral("QTableView { background: #2F2F2F; color: #EEEEEE; selection-background-color: #1A5FA8;"
                              " selection-color: #FFFFFF; }")
             : QStringLiteral("QTableView { background: #FFFFFF; color: #000000; selection-background-color: #CDE6FF;"
                              " selection-color: #000000; }");
    // Setting a style sheet makes Qt restyle the widget, and this runs at each refresh, so an
    // unchanged sheet is not set again.
    if (FResultsGrid->styleSheet() != sheet)
        FResultsGrid->setStyleSheet(sheet);
}

void TfmMain::UpdateHeaderTexts()
{
    const TColumnLayoutStore store(AppSettings().RawValues());
    // Empty when the sort attribute has no column; it then equals no column below, and no header
    // text gets a sort order.
    const std::optional<TResultColumn> sorted = GetColByAttr(FEngine->SortAttribute());
    std::array<QString, ResultColumnCount> texts;
    for (const TResultColumnSpec& spec : ResultColumns()) {
        // The texts of the fixed columns stay empty.
        if (IsFixedColumn(spec.Column))
            continue;
        texts[spec.Column] = HeaderText(spec.Column, store.Locked(spec.Column),
                                        sorted == spec.Column ? std::optional(FEngine->SortOrder()) : std::nullopt);
    }
    FResultsGrid->Model().SetHeaderTexts(texts);
    TResultsHeader& header = FResultsGrid->Header();
    const bool music = IsMusicMode(AppSettings().ScanMode());
    header.setToolTip(music ? Translate(QStringLiteral("Right-click to select columns to display")) : QString());
    header.viewport()->update();
}

void TfmMain::PlaceHeaderControls()
{
    TResultsHeader& header = FResultsGrid->Header();
    const bool tree = AppSettings().ViewMode() == vmTree;
    {
        // Blocked so that showing the stored state is not taken for a click by the user, which
        // would run the selection rule.
        const QSignalBlocker blocker(header.SelectAll());
        header.SelectAll()->setCheckState(FSelectAllState);
    }
    // The -1 says that there is no expand column to place a control in, as in the table view.
    header.PlaceHeaderControls(colCheck, tree ? colExpand : -1, FExpanded);
}

// A click on the lock mark changes the column's lock and ends there; other clicks sort. The sorted
// column reverses its order, while another column takes over the current one: from size ascending,
// a click on size gives size descending, and a click on the path then gives path descending.
void TfmMain::ResultsGridHeaderClick(int ALogicalIndex)
{
    if (ALogicalIndex < 0 || ALogicalIndex >= ResultColumnCount)
        return;
    const auto col = static_cast<TResultColumn>(ALogicalIndex);
    if (col == colCheck)
        return;
    TResultsHeader& header = FResultsGrid->Header();
    if (col != colExpand && header.ActiveSection() == ALogicalIndex) {
        // A click on the lock mark locks or unlocks the column's width.
        TColumnLayoutStore store(AppSettings().RawValues());
        store.SetLocked(col, !store.Locked(col));
        UpdateHeaderTexts();
        return;
    }
    const TSupportedAttribute attr = GetAttrByCol(col);
    TSortOrder order = FEngine->SortOrder();
    if (attr == FEngine->SortAttribute())
        order = order == soAsc ? soDesc : soAsc;
    // Remembered before SortResults, so that a refresh set off by the sort can already find the
    // item. With no row selected it is null, and the refresh falls back to keeping the row number.
    const TResultRow* current = FResultsGrid->Model().Row(FResultsGrid->SelectedRow());
    FCurrentRowBeforeSort = current != nullptr ? current->Item : nullptr;
    FEngine->SortResults(attr, order);
}

void TfmMain::pmColumnsPopup(const QPoint& APos)
{
    if (!OffersColumnChooser(AppSettings().ScanMode()))
        return;
    // The check marks are read from the header at each opening, so they are right even after
    // ApplyModeColumns has changed the columns.
    for (QAction* item : pmColumns->actions())
        item->setChecked(ColumnVisible(static_cast<TResultColumn>(item->data().toInt())));
    // Translated again at each opening, so a change of language since the menu was built shows.
    for (QAction* item : pmColumns->actions())
        item->setText(Translate(AttributeCaption(GetAttrByCol(static_cast<TResultColumn>(item->data().toInt())))));
    pmColumns->popup(FResultsGrid->Header().mapToGlobal(APos));
}

void TfmMain::ChooseColumn(QAction* AItem)
{
    // A checkable item has already changed its state when it triggers.
    SetColumnVisible(static_cast<TResultColumn>(AItem->data().toInt()), AItem->isChecked());
    RefreshResultsGrid();
}

void TfmMain::SetColumnVisible(TResultColumn ACol, bool AVisible)
{
    // The header's hidden flag is what ColumnVisible reads and StoreMusicColumns saves; there is
    // no second flag to keep in step.
    FResultsGrid->Header().setSectionHidden(ACol, !AVisible);
}

bool TfmMain::ColumnVisible(TResultColumn ACol) const
{
    return !FResultsGrid->Header().isSectionHidden(ACol);
}

void TfmMain::StoreMusicColumns()
{
    // Only a music mode shows these columns; elsewhere they are all hidden
    // and say nothing of the user's choice.
    if (!IsMusicMode(AppSettings().ScanMode()))
        return;
    // Settings, music info and columns are each changed as a local copy, so each has to be set
    // back into the one that holds it, ending with AppSettings; leaving one out loses the change.
    TScanSettings scan = AppSettings().ScanSettings();
    TMusicScanInfo music = scan.MusicScanInfo();
    TMusicScanTags columns = music.Columns();
    // The flag's number is the column's index in MusicColumns, here and in ApplyModeColumns.
    // Reordering either list would attach saved choices to the wrong columns.
    for (std::size_t i = 0; i < std::size(MusicColumns); ++i)
        columns.FFlags.Set(static_cast<TMusicFlag>(i), ColumnVisible(MusicColumns[i]));
    music.SetColumns(columns);
    scan.SetMusicScanInfo(music);
    AppSettings().SetScanSettings(scan);
}

// Sets which columns the scan mode shows, then places those that may have been hidden before.
// Visibility has to come first, since the placing skips hidden columns.
void TfmMain::ApplyModeColumns()
{
    const TComparisonMode mode = AppSettings().ScanMode();
    const bool music = IsMusicMode(mode);
    const bool mail = IsMailMode(mode);
    const TMusicFlags shown = AppSettings().ScanSettings().MusicScanInfo().Columns().FFlags;
    // Outside the music modes the stored flags are ignored and these columns are hidden, but the
    // stored choice itself is left alone.
    for (std::size_t i = 0; i < std::size(MusicColumns); ++i)
        SetColumnVisible(MusicColumns[i], music && shown.Contains(static_cast<TMusicFlag>(i)));
    for (const TResultColumn col : MailColumns)
        SetColumnVisible(col, mail);
    SetColumnVisible(colFileName, !mail);
    SetColumnVisible(colModified, !mail);
    SetColumnVisible(colSize, mode != cmEmptyFolders);

    // A column shown again without a stored place goes beside the path.
    TResultsHeader& header = FResultsGrid->Header();
    const TColumnLayoutStore store(AppSettings().RawValues());
    // ABefore: just before the path, else just after it.
    const auto place = [&](TResultColumn ACol, bool ABefore) {
        if (!ColumnVisible(ACol))
            return;
        const int path = header.visualIndex(colPath);
        // With the path at 4 and the column at 1, the place before the path is 3 and the one after
        // it is 4, as the path itself moves to 3. Coming from 6, they are 4 and 5.
        const int from = header.visualIndex(ACol);
        // Moving a column from left of the path shifts the path one place left.
        const int beside = ABefore ? (from < path ? path - 1 : path) : (from < path ? path : path + 1);
        // A stored place wins over the one beside the path; the clamp keeps a stored number
        // outside the header's range from reaching moveSection.
        const int target = store.Index(ACol).value_or(beside);
        header.moveSection(from, std::clamp(target, 0, ResultColumnCount - 1));
    };
    // Saved and put back, not simply set to true, because the form may not be finished yet when
    // this runs.
    const bool created = FFormCreated;
    FFormCreated = false;   // placing columns is not the user moving them
    place(mail ? colSubject : colFileName, true);
    place(colSize, false);
    FFormCreated = created;
}

// ---- Selection input ----

bool TfmMain::ResultsInputBlocked() const
{
    // Nothing may change the results while a scan builds them or an action
    // works on them.
    return !FResults || FEngine->IsScanRunning() || FResults->Actions().Busy();
}

void TfmMain::ResultsGridCellClick(int ARow, int AColumn, Qt::KeyboardModifiers AModifiers)
{
    // A row number the model does not have is dropped here, before the selection can use it.
    if (ResultsInputBlocked() || FResultsGrid->Model().Row(ARow) == nullptr)
        return;
    TResultSelection::TColumn column = AColumn == colCheck    ? TResultSelection::TColumn::Check
                                       : AColumn == colExpand ? TResultSelection::TColumn::Expand
                                                              : TResultSelection::TColumn::Other;
    // A Shift-click has already set its row with the range: toggling the
    // check cell again would leave the clicked row out of its own range.
    // A disabled check box (master or resolved item) takes no click.
    if (column == TResultSelection::TColumn::Check
        && !(FResultsGrid->Model().flags(FResultsGrid->Model().index(ARow, colCheck)) & Qt::ItemIsEnabled))
        return;
    if ((AModifiers & Qt::ShiftModifier) && column == TResultSelection::TColumn::Check)
        column = TResultSelection::TColumn::Other;
    // The modifiers go along even when the column was turned into Other, so the selection still
    // sees the Shift key.
    FResults->Selection().CellClick(column, ARow, AModifiers);
}

// Rows of one group lie together, so a change of GroupNo from the row above marks a group's first
// row: with groups 5, 5, 7 these are rows 0 and 2. Row 0 is tested first, as it has no row above
// to read.
void TfmMain::ResultsGridCellDblClick(int ARow, int AColumn)
{
    const TResultsModel& model = FResultsGrid->Model();
    if (ResultsInputBlocked() || model.Row(ARow) == nullptr)
        return;
    // In the tree view a group's first row expands or collapses the group,
    // and does nothing else.
    const bool firstOfGroup = ARow == 0 || model.Row(ARow - 1)->GroupNo != model.Row(ARow)->GroupNo;
    if (AppSettings().ViewMode() == vmTree && firstOfGroup) {
        // Goes through the same selection call as a click on the expand cell, so both ways act
        // alike.
        FResults->Selection().CellClick(TResultSelection::TColumn::Expand, ARow, Qt::NoModifier);
        return;
    }
    FResults->ContextMenu().DoubleClickCell(AColumn == colFileName, AColumn == colPath);
}

void TfmMain::vwTableClick()
{
    // Ignored while a scan or an action is at work; only the setting is changed here.
    if (!ResultsInputBlocked())
        AppSettings().SetViewMode(vmTable);
}

void TfmMain::vwTreeClick()
{
    if (!ResultsInputBlocked())
        AppSettings().SetViewMode(vmTree);
}

void TfmMain::ResultsGridSelChanged(int ARow, Qt::KeyboardModifiers AModifiers)
{
    // Passed on even while input is blocked, so that FResults does not hold an outdated row when
    // the scan or action ends.
    if (FResults)
        FResults->SetSelectedRow(ARow);
    if (ResultsInputBlocked())
        return;
    // A negative row means that nothing is selected: there is no row to hand to the selection, so
    // the preview is updated directly.
    if (ARow < 0) {
        UpdatePreview();
        return;
    }
    FResults->Selection().SelChanged(ARow, AModifiers);
}

void TfmMain::SelectAllChange(bool AChecked)
{
    // When blocked, no rule runs, but the box is still set back below, because the click has
    // already changed it.
    if (!ResultsInputBlocked()) {
        FResults->Selection().SelectAllChange(AChecked);
        UpdateSelectionInfo();
    }
    // The click already moved the box; it shows what the rule left (or, when
    // no rule could run, what was there), also when that did not change.
    ShowSelectAllState(FResults ? FResults->Selection().SelectAllState() : Qt::Unchecked);
}

void TfmMain::ShowSelectAllState(Qt::CheckState AState)
{
    // Kept as well as shown, because PlaceHeaderControls sets the box from this field at each
    // refresh.
    FSelectAllState = AState;
    const QSignalBlocker blocker(FResultsGrid->Header().SelectAll());
    FResultsGrid->Header().SelectAll()->setCheckState(AState);
}

// Flips one state for the whole tree and writes it to each group in the engine's list, including
// groups the user has opened or closed one by one.
void TfmMain::ExpandAllClick()
{
    if (AppSettings().ViewMode() != vmTree)
        return;
    if (FEngine->IsScanRunning() || (FResults && FResults->Actions().Busy()))
        return;
    TScanEngine* engine = FEngine->Engine();
    // Changed and shown before the test for results, so the header control also switches over an
    // empty list.
    FExpanded = !FExpanded;
    PlaceHeaderControls();
    if (engine == nullptr || engine->Results().FileCount() < 1)
        return;
    // Each group once, at each change of group along the list.
    int lastGroup = -1;
    // Lets the first item through whatever its group number is, even if it equals the starting
    // value of lastGroup. For items in groups 3, 3, 5 the first and third set their group, and the
    // second is skipped.
    bool first = true;
    for (TFileInfo* item : engine->Results().Files()) {
        if (!first && item->GroupNo() == lastGroup)
            continue;
        first = false;
        lastGroup = item->GroupNo();
        // An item may have no group; it is passed over.
        if (TGroup* group = item->Group())
            group->SetExpanded(FExpanded);
    }
    // Called once, after the loop, so the filter works on groups that all have their new state.
    engine->Results().UpdateFilter(true);
}
