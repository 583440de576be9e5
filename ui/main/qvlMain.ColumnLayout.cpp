#include "qvlMain.h"

#include "qvlMain.ResultsGrid.h"
#include "uAppSettings.h"

#include <QFontMetrics>
#include <QStackedWidget>
#include <QTimer>

namespace {

constexpr int FixedColumnWidth = 20;
constexpr double TextMargin = 12;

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
    QString candidate = WidthText(ACol);
    if (!AHeaderOnly) {
        // The first longest text wins: measuring every text would cost a
        // font lookup per row.
        const TResultsModel& model = FResultsGrid->Model();
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString text = model.CellText(row, ACol);
            if (text.size() > candidate.size())
                candidate = text;
        }
    }
    const QFont& font = AHeaderOnly ? FResultsGrid->Header().font() : FResultsGrid->font();
    const double width = std::max(QFontMetrics(font).horizontalAdvance(candidate),
                                  QFontMetrics(FResultsGrid->Header().font()).horizontalAdvance(
                                      AHeaderOnly ? candidate : WidthText(ACol)));
    return width + TextMargin;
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
