#include "qvlMain.h"

#include "qvlMain.ResultsGrid.h"
#include "uAppSettings.h"

#include <QFontMetrics>

#include <algorithm>
#include <QStackedWidget>
#include <QTimer>

namespace {

constexpr int FixedColumnWidth = 20;
constexpr double TextMargin = 12;
// Of a column's texts, the longest so many are measured in pixels.
constexpr std::size_t MeasuredTexts = 16;
// A column made from numbers or times is sized by this many rows of it at most.
constexpr int SpreadRows = 2048;

} // namespace

void TfmMain::LoadColumns()
{
    TColumnLayoutStore store(AppSettings().RawValues());
    for (const TResultColumnSpec& spec : ResultColumns())
        if (!IsFixedColumn(spec.Column) && !store.HasLock(spec.Column))
            store.SetLocked(spec.Column, false);
    ApplyStoredColumnWidths();

    TResultsHeader& header = FResultsGrid->Header();
    const std::vector<TResultColumn> order = StoredColumnOrder(store);
    for (int position = 0; position < static_cast<int>(order.size()); ++position)
        header.moveSection(header.visualIndex(order[static_cast<std::size_t>(position)]), position);
}

void TfmMain::ApplyStoredColumnWidths()
{
    const TColumnLayoutStore store(AppSettings().RawValues());
    TResultsHeader& header = FResultsGrid->Header();
    for (const TResultColumnSpec& spec : ResultColumns()) {
        if (IsFixedColumn(spec.Column))
            continue;
        const std::optional<double> stored = store.Width(spec.Column);
        const double width = store.Locked(spec.Column) && stored ? *stored : MeasureColumnWidth(spec.Column, true);
        header.resizeSection(spec.Column, static_cast<int>(std::lround(width)));
    }
}

double TfmMain::MeasureColumnWidth(TResultColumn ACol, bool AHeaderOnly) const
{
    if (IsFixedColumn(ACol))
        return FResultsGrid->Header().sectionSize(ACol);
    double width = QFontMetrics(FResultsGrid->Header().font()).horizontalAdvance(WidthText(ACol));
    if (!AHeaderOnly) {
        const QFontMetrics metrics(FResultsGrid->font());
        for (const QString& text : WidestTextCandidates(ACol))
            width = std::max<double>(width, metrics.horizontalAdvance(text));
    }
    return width + TextMargin;
}

std::vector<QString> TfmMain::WidestTextCandidates(TResultColumn ACol) const
{
    // The longest texts by their characters, the first of equal length
    // kept; the widest of them in pixels sizes the column.
    std::vector<QString> longest;
    const auto offer = [&longest](const QString& AText) {
        if (longest.size() == MeasuredTexts && AText.size() <= longest.back().size())
            return;
        const auto at = std::upper_bound(longest.begin(), longest.end(), AText.size(),
                                         [](qsizetype ALength, const QString& AKept) { return ALength > AKept.size(); });
        longest.insert(at, AText);
        if (longest.size() > MeasuredTexts)
            longest.pop_back();
    };
    const TResultsModel& model = FResultsGrid->Model();
    const int rows = model.rowCount();
    if (ACol == colFileName || ACol == colPath) {
        // Every row: the lengths are read without a copy.
        for (int row = 0; row < rows; ++row) {
            const TResultRow& r = *model.Row(row);
            offer(ACol == colFileName ? r.Name : r.DisplayPath);
        }
        return longest;
    }
    // The columns made from numbers and times: an even spread of rows and
    // the one with the largest value, not a million formatted texts.
    const int step = std::max(1, rows / SpreadRows);
    for (int row = 0; row < rows; row += step)
        offer(model.CellText(row, ACol));
    if ((ACol == colSize || ACol == colGroup) && rows > 0) {
        int largest = 0;
        for (int row = 1; row < rows; ++row) {
            const TResultRow& r = *model.Row(row);
            const TResultRow& best = *model.Row(largest);
            if (ACol == colSize ? r.Size > best.Size : r.GroupNo > best.GroupNo)
                largest = row;
        }
        offer(model.CellText(largest, ACol));
    }
    return longest;
}

void TfmMain::AutoSizeColumns()
{
    if (FDataGuid == FEngine->DataGuid())
        return;
    FDataGuid = FEngine->DataGuid();

    const TColumnLayoutStore store(AppSettings().RawValues());
    TResultsHeader& header = FResultsGrid->Header();
    std::vector<TAutoWidthEntry> entries;
    for (const TResultColumn fixed : {colCheck, colExpand})
        if (!header.isSectionHidden(fixed))
            entries.push_back({fixed, static_cast<double>(header.sectionSize(fixed)), 0, true});
    for (const TResultColumnSpec& spec : ResultColumns()) {
        if (IsFixedColumn(spec.Column) || header.isSectionHidden(spec.Column))
            continue;
        const bool locked = store.Locked(spec.Column);
        const std::optional<double> stored = store.Width(spec.Column);
        const double width = locked && stored ? *stored : MeasureColumnWidth(spec.Column, false);
        entries.push_back({spec.Column, width, MeasureColumnWidth(spec.Column, true), locked});
    }
    const int gridWidth = SizingGridWidth();
    FSizedDataGuid = FDataGuid;
    FSizedGridWidth = gridWidth;
    const std::vector<double> widths = FitColumnWidths(entries, gridWidth);
    for (std::size_t i = 0; i < entries.size(); ++i)
        header.resizeSection(entries[i].Column, static_cast<int>(std::lround(widths[i])));
}

void TfmMain::AutoSizeColumn(TResultColumn ACol)
{
    FResultsGrid->Header().resizeSection(ACol, static_cast<int>(std::lround(MeasureColumnWidth(ACol, false))));
}

int TfmMain::SizingGridWidth() const
{
    // A grid on a page not shown yet has no size of its own: it will fill the pages.
    return FResultsGrid->isVisible() ? FResultsGrid->viewport()->width() : tcMain->width();
}

void TfmMain::ResultsGridResized()
{
    AutoWidthTimer->stop();
    AutoWidthTimer->setInterval(250);
    UpdateHeaderTexts();
    // Back at the width its columns were sized for, with the same results
    // (a panel beside it came and went around an action): the columns keep
    // the widths they have, the user's included.
    if (FSizedGridWidth == SizingGridWidth() && !FSizedDataGuid.isNull() && FSizedDataGuid == FEngine->DataGuid()) {
        FDataGuid = FSizedDataGuid;
        return;
    }
    // The next timer run sizes the columns again for the new width.
    FDataGuid = QUuid();
    AutoWidthTimer->start();
}

void TfmMain::AutoWidthTimerTimer()
{
    AutoWidthTimer->stop();
    AutoWidthTimer->setInterval(5);
    AutoSizeColumns();
}

void TfmMain::OnColumnResized(int ALogicalIndex, int, int ANewSize)
{
    if (ALogicalIndex < 0 || ALogicalIndex >= ResultColumnCount)
        return;
    const auto col = static_cast<TResultColumn>(ALogicalIndex);
    if (IsFixedColumn(col)) {
        if (ANewSize != FixedColumnWidth)
            QTimer::singleShot(0, this, [this, col] { FResultsGrid->Header().resizeSection(col, FixedColumnWidth); });
        return;
    }
    if (FFormCreated)
        TColumnLayoutStore(AppSettings().RawValues()).SetWidth(col, ANewSize);
}

void TfmMain::ResultsGridColumnMoved()
{
    if (!FFormCreated)
        return;
    TColumnLayoutStore store(AppSettings().RawValues());
    const TResultsHeader& header = FResultsGrid->Header();
    for (const TResultColumnSpec& spec : ResultColumns())
        store.SetIndex(spec.Column, header.visualIndex(spec.Column));
}

void TfmMain::HeaderSplitterDoubleClick(int ALogicalIndex)
{
    // Qt names the section left of the border, as the border belongs to it.
    if (ALogicalIndex < 0 || ALogicalIndex >= ResultColumnCount)
        return;
    const auto col = static_cast<TResultColumn>(ALogicalIndex);
    if (!IsFixedColumn(col))
        AutoSizeColumn(col);
}
