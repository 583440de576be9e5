/*
 * Checks the results grid in three layers: the rules for columns and widths as plain functions,
 * the model fed with a snapshot of rows, and the grid with its header inside the main window. The
 * window tests prepare the settings and the engine's rows first, then call MakeForm and, where
 * rows matter, ShowResults. From then on they act through header clicks, signals and status
 * messages. The column layout travels through the raw settings under keys such as
 * ColWidth.colPath, which a new window reads and a move, resize or lock writes. One test replaces
 * the fixture's engine with a real one to prove that the grid paints from its own copy.
 */
#include "GridTestSupport.h"

#include "../../scan/ScanEngineFakes.h"
#include "Common.CodeUtils.h"

#include <QCheckBox>
#include <QTextDocument>
#include <QMenu>
#include <QScrollBar>
#include <QToolButton>

using namespace grid_test;

namespace {

// ---- Columns and layout rules ----

TEST(ResultColumns, AttributesAndColumnsMapBothWays)
{
    // Walks the attributes by number, so a newly added one fails here until it has a column or
    // joins the exceptions below.
    for (int a = 0; a < SupportedAttributeCount; ++a) {
        const auto attr = static_cast<TSupportedAttribute>(a);
        const std::optional<TResultColumn> col = GetColByAttr(attr);
        // These two are not shown in a column of their own, so the lookup must return nothing
        // rather than some default column.
        if (attr == atMaster || attr == atURL) {
            EXPECT_FALSE(col.has_value());
            continue;
        }
        ASSERT_TRUE(col.has_value()) << a;
        EXPECT_EQ(GetAttrByCol(*col), attr);
    }
    // The check and expand columns have no attribute of their own and fall back to the group. The
    // mapping is therefore not one-to-one in this direction: three columns lead to atGroup.
    EXPECT_EQ(GetAttrByCol(colCheck), atGroup);
    EXPECT_EQ(GetAttrByCol(colExpand), atGroup);
    EXPECT_EQ(ColumnName(colPath), "colPath");
    // The header text is the sort arrow, the lock mark and then the caption. A column without a
    // sort direction gets no arrow, as the next check shows.
    EXPECT_EQ(HeaderText(colSize, false, soDesc), QStringLiteral("\u25BC \U0001F513 Size"));
    EXPECT_EQ(HeaderText(colSize, true, std::nullopt), QStringLiteral("\U0001F512 Size"));
}

// The stored positions are deliberately at odds with the rule: check is at 19 and expand at 7,
// while path and file name claim 0 and 1. The fixed pair still comes first, and the other two keep
// their relative order behind it, at 2 and 3.
TEST(ResultColumns, StoredOrderPutsExpandAndCheckFirst)
{
    QVariantMap raw;
    TColumnLayoutStore store(raw);
    store.SetIndex(colCheck, 19);
    store.SetIndex(colExpand, 7);
    store.SetIndex(colPath, 0);
    store.SetIndex(colFileName, 1);
    const std::vector<TResultColumn> order = StoredColumnOrder(store);
    // Only four positions were stored, yet the order must name every column, or those without an
    // entry would get lost.
    ASSERT_EQ(order.size(), static_cast<std::size_t>(ResultColumnCount));
    EXPECT_EQ(order[0], colExpand);
    EXPECT_EQ(order[1], colCheck);
    EXPECT_EQ(order[2], colPath);
    EXPECT_EQ(order[3], colFileName);
}

// Tests the width rule on numbers alone, without a grid. Each entry holds the column, the width it
// wants, the width of its header as the lower limit, and whether it is locked.
TEST(ResultColumns, FittingNarrowsOnlyWideUnlockedColumns)
{
    struct TCase
    {
        const char* Name;
        std::vector<TAutoWidthEntry> Entries;
        double GridWidth;
        std::vector<double> Expected;
    };
    // Every column costs its width plus 2, and the room is the grid width less 24. In the case
    // with a locked name the total is 300 + 200 + 200 + 60 + 8 = 768 against a room of 576, and
    // the path alone gives the 192, ending at 108. In the last case the path would have to shrink
    // by 302 - 76 = 226 to 74, but its header stops it at 80.
    const std::vector<TCase> cases = {
        {"room enough", {{colCheck, 20, 0, true}, {colPath, 300, 50, false}}, 400, {20, 300}},
        // total 20+2 + 300+2 + 100+2 = 426; room 300 - 24 = 276: excess 150.
        // The name keeps its 100 (below its share of 40 % of 276); the path
        // gives all, from its 300 down to 150.
        {"the longer gives first", {{colCheck, 20, 0, true}, {colPath, 300, 50, false}, {colFileName, 100, 50, false}},
         300, {20, 300 - 150, 100}},
        // A name of 200 beside a path of 1,500 in a grid of 1,200: room 1,176,
        // share 470.4; total 22+202+1502+152 = 1,878, excess 702, all from
        // the path. A shrinking in proportion to the widths left the name 117.
        {"a long path beside a name", {{colCheck, 20, 0, true}, {colFileName, 200, 50, false},
                                       {colPath, 1500, 50, false}, {colModified, 150, 100, false}},
         1200, {20, 200, 1500 - 702, 150}},
        // Both beyond their share (300 of room 750): excess 654 from what each
        // holds above it (200 and 600), in proportion.
        {"both beyond their share", {{colFileName, 500, 50, false}, {colPath, 900, 50, false}}, 774,
         {500 - 163.5, 900 - 490.5}},
        // Down to the headers, and no further, when even that is not enough.
        {"no further than the headers", {{colFileName, 100, 40, false}, {colPath, 100, 60, false}}, 100, {40, 60}},
        {"locked, dates and narrow columns stay",
         {{colPath, 300, 50, false}, {colFileName, 200, 50, true}, {colModified, 200, 50, false},
          {colSize, 60, 50, false}},
         600, {300 - (300 + 200 + 200 + 60 + 8 - 576), 200, 200, 60}},
        {"never below the header", {{colPath, 300, 80, false}}, 100, {80}},
    };
    for (const TCase& c : cases) {
        const std::vector<double> widths = FitColumnWidths(c.Entries, c.GridWidth);
        // Has to be an ASSERT, because the loop below indexes both lists by the size of the first.
        ASSERT_EQ(widths.size(), c.Expected.size()) << c.Name;
        for (std::size_t i = 0; i < widths.size(); ++i)
            EXPECT_DOUBLE_EQ(widths[i], c.Expected[i]) << c.Name << " #" << i;
    }
}

// ---- The model ----

TEST(ResultsModel, CellsColoursAndCheckBoxesFollowTheRows)
{
    // The colours expected below are those of the light theme, and sizes depend on the unit
    // setting, so both are put into a known state first.
    AppSettings().ResetToDefaults(false);
    AppSettings().SetAppTheme(TAppThemeMode::Light);
    TEngineState state;
    state.AddRow(QStringLiteral("a.txt"), 1, 2048);
    state.AddRow(QStringLiteral("b.txt"), 2).Unsafe = true;
    state.AddRow(QStringLiteral("c.txt"), 2).Resolved = true;
    // The flags are set through the reference before another row is added, so nothing relies on it
    // staying valid while the rows grow.
    auto& master = state.AddRow(QStringLiteral("d.txt"), 3);
    master.Master = true;
    master.Unsafe = true;
    state.AddRow(QStringLiteral("e.txt"), 4).SymLink = true;
    state.AddRow(QStringLiteral("f.txt"), 4).HardLink = true;

    TResultsModel model;
    EXPECT_EQ(model.rowCount(), 0);
    // Asking an empty model for a cell gives an empty text. The same holds below for row 6, one
    // past the last of the six rows.
    EXPECT_TRUE(model.CellText(0, colFileName).isEmpty());
    model.SetSnapshot({QUuid::createUuid(), state.Rows});
    ASSERT_EQ(model.rowCount(), 6);

    EXPECT_EQ(model.CellText(0, colFileName), "a.txt");
    EXPECT_EQ(model.CellText(0, colPath), "/data/");
    // Compared with the formatter's own output, so the test does not depend on the unit that the
    // defaults choose.
    EXPECT_EQ(model.CellText(0, colSize), FormatFileSize(2048, AppSettings().FileSizeUnits()));
    EXPECT_EQ(model.CellText(0, colGroup), "1");
    EXPECT_FALSE(model.CellText(0, colModified).isEmpty());
    EXPECT_TRUE(model.CellText(6, colFileName).isEmpty());

    struct TCase { int Row; QVariant Background; QVariant Foreground; bool CheckEnabled; };
    // Shows which property wins where several apply. Odd and even groups differ in background, and
    // unsafe rows have a pink for each: row 1 in group 2 and row 3 in group 3. An invalid QVariant
    // means that the view's own colour is left in place. The check box is disabled for the
    // resolved row and for the master, but not for an unsafe row or a link.
    const TCase cases[] = {
        {0, QVariant(), QVariant(), true},                                         // odd group, safe
        {1, QColor(0xFFB6C1), QVariant(), true},                                    // even group, unsafe
        {2, QColor(0xEEEEEE), QColor(0xFF0000), false},                             // resolved
        {3, QColor(0xFFB7E1), QColor(QStringLiteral("#008000")), false},           // odd unsafe master
        {4, QColor(0xEEEEEE), QColor(QStringLiteral("#4682B4")), true},            // symbolic link
        {5, QColor(0xEEEEEE), QColor(QStringLiteral("#008080")), true},            // hard link
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(model.data(model.index(c.Row, colPath), Qt::BackgroundRole), c.Background) << c.Row;
        EXPECT_EQ(model.data(model.index(c.Row, colPath), Qt::ForegroundRole), c.Foreground) << c.Row;
        // The enabled flag is read from the check column, since that is the cell the user would
        // click.
        EXPECT_EQ(model.flags(model.index(c.Row, colCheck)).testFlag(Qt::ItemIsEnabled), c.CheckEnabled) << c.Row;
    }
    // Row 2 is the resolved one; besides the red text it is struck through.
    EXPECT_TRUE(model.data(model.index(2, colFileName), Qt::FontRole).value<QFont>().strikeOut());
    // Only the first row of a group carries the tree glyph.
    EXPECT_TRUE(model.data(model.index(1, colExpand), Qt::DecorationRole).isValid());
    EXPECT_FALSE(model.data(model.index(2, colExpand), Qt::DecorationRole).isValid());
}

// ---- The grid in the window ----

class ResultsGridTest : public GridWindowTest
{
protected:
    // Clicks at an offset from the column's left edge. The position is asked from the header on
    // each call, so it stays right after columns were moved or resized.
    void ClickHeader(TResultColumn ACol, QPoint AOffsetInSection)
    {
        const int left = Header().sectionViewportPosition(ACol);
        QTest::mouseClick(Header().viewport(), Qt::LeftButton, {}, QPoint(left, 0) + AOffsetInSection);
    }
    // Clicks 8 pixels inside the right edge, away from the arrow and the lock mark at the start of
    // the caption, because a click on the lock would toggle it and not sort.
    void ClickCaption(TResultColumn ACol) { ClickHeader(ACol, QPoint(Header().sectionSize(ACol) - 8, 10)); }
    // Clicks the middle of the lock mark. The ASSERT leaves only this helper when the mark has no
    // place; the calling test goes on and fails at its next check.
    void ClickLock(TResultColumn ACol)
    {
        const QRect lock = Header().LockMarkRect(ACol);
        ASSERT_TRUE(lock.isValid());
        QTest::mouseClick(Header().viewport(), Qt::LeftButton, {}, lock.center());
    }
};

// Sorting moves rows, but the current item has to stay the same file. The test therefore remembers
// the item and not its row number.
TEST_F(ResultsGridTest, HeaderClicksSortReverseAndKeepTheCurrentItem)
{
    Engine->AddRow(QStringLiteral("b.txt"), 1, 10);
    Engine->AddRow(QStringLiteral("c.txt"), 1, 30);
    Engine->AddRow(QStringLiteral("a.txt"), 2, 20);
    MakeForm();
    ShowResults();
    Grid().SelectRow(1);   // c.txt
    // Taken before the first sort, while row 1 of the engine is still c.txt.
    const TFileInfo* current = Engine->Rows[1].Item;

    ClickCaption(colFileName);
    ASSERT_EQ(Engine->Sorts.size(), 1u);
    EXPECT_EQ(Engine->Sorts.back(), std::pair(atName, soAsc));   // another column keeps the direction
    EXPECT_TRUE(HeaderOf(colFileName).startsWith(QStringLiteral("\u25B2 ")));
    EXPECT_FALSE(HeaderOf(colGroup).startsWith(QStringLiteral("\u25B2")));
    EXPECT_EQ(Grid().Model().Row(Grid().SelectedRow())->Item, current);
    // By name the order is a, b, c, so c.txt moves from row 1 to row 2 and the selection has to
    // follow it.
    EXPECT_EQ(Grid().SelectedRow(), 2);

    // A second click on the same column reverses the direction, and a third one turns it back.
    ClickCaption(colFileName);
    EXPECT_EQ(Engine->Sorts.back(), std::pair(atName, soDesc));
    EXPECT_TRUE(HeaderOf(colFileName).startsWith(QStringLiteral("\u25BC ")));
    EXPECT_EQ(Grid().Model().Row(Grid().SelectedRow())->Item, current);
    ClickCaption(colFileName);
    EXPECT_EQ(Engine->Sorts.back(), std::pair(atName, soAsc));

    // The check column does not sort.
    ClickHeader(colCheck, QPoint(3, 3));
    // Still the three sorts from the caption clicks; the click on the check column added none.
    EXPECT_EQ(Engine->Sorts.size(), 3u);
}

// The lock mark lies inside a header section that sorts when clicked, so each click must change
// the lock and leave the list of sorts empty.
TEST_F(ResultsGridTest, TheLockMarkTogglesTheLockAndDoesNotSort)
{
    Engine->AddRow(QStringLiteral("a.txt"), 1);
    MakeForm();
    ShowResults();
    ASSERT_TRUE(HeaderOf(colPath).startsWith(QString::fromUtf16(UnlockedMark)));
    ClickLock(colPath);
    EXPECT_TRUE(Engine->Sorts.empty());
    EXPECT_EQ(AppSettings().RawValues().value("ColLock.colPath").toBool(), true);
    EXPECT_TRUE(HeaderOf(colPath).startsWith(QString::fromUtf16(LockedMark)));
    ClickLock(colPath);
    // toBool also gives false for a missing key, so this accepts an unlocked column whether its
    // key is stored as false or removed.
    EXPECT_EQ(AppSettings().RawValues().value("ColLock.colPath").toBool(), false);
    EXPECT_TRUE(Engine->Sorts.empty());
}

// The raw values have to be in place before MakeForm, because the window reads its layout while it
// is built.
TEST_F(ResultsGridTest, TheStoredLayoutIsRestored)
{
    QVariantMap& raw = AppSettings().RawValues();
    raw.insert("ColIndex.colCheck", 19);
    raw.insert("ColIndex.colPath", 2);
    raw.insert("ColIndex.colFileName", 3);
    raw.insert("ColIndex.colSize", 4);
    raw.insert("ColLock.colPath", true);
    raw.insert("ColWidth.colPath", 432.0);
    raw.insert("ColWidth.colFileName", 300.0);   // not locked: measured instead
    MakeForm();
    // No position was stored for the expand column, and the one stored for check is 19, yet both
    // take the front.
    EXPECT_EQ(Header().visualIndex(colExpand), 0);
    EXPECT_EQ(Header().visualIndex(colCheck), 1);
    EXPECT_EQ(Header().visualIndex(colPath), 2);
    EXPECT_EQ(Header().visualIndex(colFileName), 3);
    // Of the two stored widths only the locked one counts. The file name's 300 is dropped and the
    // column is measured, which comes out narrower as there are no rows.
    EXPECT_EQ(Header().sectionSize(colPath), 432);
    EXPECT_LT(Header().sectionSize(colFileName), 300);
    // Every movable column got its lock key.
    EXPECT_TRUE(raw.contains("ColLock.colSize"));
    EXPECT_FALSE(raw.contains("ColLock.colCheck"));
}

TEST_F(ResultsGridTest, MovesAndWidthsAreStoredAndTheCheckColumnSnapsBack)
{
    MakeForm();
    // moveSection works with visual positions, not column numbers, hence the lookup of where the
    // size column stands now.
    Header().moveSection(Header().visualIndex(colSize), 2);
    // Refers to the live settings and is no copy, so the checks after each step see what the
    // header has just written.
    const QVariantMap& raw = AppSettings().RawValues();
    EXPECT_EQ(raw.value("ColIndex.colSize").toInt(), 2);
    // Moving one column shifts others, so their stored positions must be brought in line with the
    // header as well.
    EXPECT_EQ(raw.value("ColIndex.colCheck").toInt(), Header().visualIndex(colCheck));
    Header().resizeSection(colGroup, 140);
    EXPECT_EQ(raw.value("ColWidth.colGroup").toDouble(), 140.0);

    Header().resizeSection(colCheck, 90);
    // The width is put back to 20 once pending events have run, so they are processed before the
    // check.
    QApplication::processEvents();
    EXPECT_EQ(Header().sectionSize(colCheck), 20);
    // The passing width of 90 must not reach the settings either.
    EXPECT_FALSE(raw.contains("ColWidth.colCheck"));
}

TEST_F(ResultsGridTest, AutomaticWidthsRunOncePerResultSetAndKeepLockedColumns)
{
    // A path of 67 characters, so the path column has to grow well beyond its caption.
    const QString longPath = QStringLiteral("/data/") + QString(60, QLatin1Char('p')) + QLatin1Char('/');
    Engine->AddRow(QStringLiteral("a.txt"), 1, 10, longPath);
    Engine->AddRow(QStringLiteral("b.txt"), 1, 10);
    AppSettings().RawValues().insert("ColLock.colGroup", true);
    AppSettings().RawValues().insert("ColWidth.colGroup", 111.0);
    MakeForm();
    // Plays the course of a scan: running with its start status, then no longer running with the
    // finished status, which is when the columns are sized.
    Engine->Running = true;
    Status(ssStarted);
    Engine->Running = false;
    Status(ssFinished);

    const int pathWidth = Header().sectionSize(colPath);
    EXPECT_GE(pathWidth, QFontMetrics(Grid().font()).horizontalAdvance(longPath));
    // The group column is locked at 111 and keeps that width, whatever its values would need.
    EXPECT_EQ(Header().sectionSize(colGroup), 111);

    // The same result set again: nothing changes, not even a width the user set.
    Header().resizeSection(colPath, 200);
    Form->AutoSizeColumns();
    EXPECT_EQ(Header().sectionSize(colPath), 200);
    // A new result set sizes again.
    Engine->Guid = QUuid::createUuid();
    Form->AutoSizeColumns();
    EXPECT_EQ(Header().sectionSize(colPath), pathWidth);
    EXPECT_EQ(Header().sectionSize(colGroup), 111);
}

// A file name keeps the width of its widest value beside a far longer path
// (which gives the room), as after a search filter leaves long paths only.
TEST_F(ResultsGridTest, TheFileNameKeepsItsWidestValueBesideALongPath)
{
    // At 240 characters the path cannot fit the window beside the other columns, so the fitting
    // has to take width from somewhere.
    const QString longPath = QStringLiteral("/data/") + QString(240, QLatin1Char('p')) + QLatin1Char('/');
    const QString widest = QStringLiteral("IMG_20240517_183045_edited version.jpg");
    Engine->AddRow(QStringLiteral("IMG_1.jpg"), 1, 10, longPath);
    Engine->AddRow(widest, 1, 10, longPath);
    MakeForm();
    ShowResults();
    Engine->Running = true;
    Status(ssStarted);
    Engine->Running = false;
    Status(ssFinished);
    ShowResults();
    // The set has been sized under the old identifier by now; without a new one the next call
    // would change nothing.
    Engine->Guid = QUuid::createUuid();
    Form->AutoSizeColumns();

    const QFontMetrics metrics(Grid().font());
    EXPECT_GE(Header().sectionSize(colFileName), metrics.horizontalAdvance(widest)) << "the name is shown whole";
    EXPECT_LT(Header().sectionSize(colPath), metrics.horizontalAdvance(longPath)) << "the path gives the room";
    // Adds 2 for each visible column, the same allowance that the fitting makes, and leaves hidden
    // columns out.
    int total = 0;
    for (int col = 0; col < ResultColumnCount; ++col)
        if (!Header().isSectionHidden(col))
            total += Header().sectionSize(col) + 2;
    EXPECT_LE(total, Grid().viewport()->width()) << "the columns fit the grid";
}

// Columns are sized by every row's name and path, and by a spread of the rows
// for the columns made from numbers and times, with the largest value.
TEST_F(ResultsGridTest, WidthsComeFromTheLongestNameAndPathAndTheLargestSize)
{
    // Ten thousand rows are enough for a sample to miss some of them. i / 2 + 1 puts rows in
    // pairs, so rows 0 and 1 form group 1.
    for (int i = 0; i < 10000; ++i)
        Engine->AddRow(QStringLiteral("f%1.txt").arg(i), i / 2 + 1, 10);
    const QString longName = QString(120, QLatin1Char('n')) + QStringLiteral(".txt");
    // A single long name deep in the list; a width taken from a sample of the rows could miss it.
    Engine->Rows[7777].Name = longName;
    Engine->Rows[9999].Size = 987'654'321'098LL;   // off the spread of rows
    MakeForm();
    ShowResults();
    Engine->Guid = QUuid::createUuid();
    Form->AutoSizeColumns();
    const QFontMetrics metrics(Grid().font());
    // Made too narrow first, so that the check passes only if the double click really widens the
    // column. The size column is treated the same way below.
    Header().resizeSection(colFileName, 30);
    // The header's signal is emitted directly, which spares the test from hitting the narrow
    // border with the mouse.
    emit Header().sectionHandleDoubleClicked(colFileName);
    EXPECT_GE(Header().sectionSize(colFileName), metrics.horizontalAdvance(longName));
    Header().resizeSection(colSize, 30);
    emit Header().sectionHandleDoubleClicked(colSize);
    EXPECT_GE(Header().sectionSize(colSize), metrics.horizontalAdvance(Grid().Model().CellText(9999, colSize)));
}

TEST_F(ResultsGridTest, ABorderDoubleClickSizesTheColumnLeftOfIt)
{
    const QString longName = QString(50, QLatin1Char('n')) + QStringLiteral(".txt");
    Engine->AddRow(longName, 1);
    MakeForm();
    ShowResults();
    Header().resizeSection(colFileName, 40);
    emit Header().sectionHandleDoubleClicked(colFileName);
    EXPECT_GE(Header().sectionSize(colFileName), QFontMetrics(Grid().font()).horizontalAdvance(longName));
    // The check column has a fixed width, so the same double click leaves it at 20.
    emit Header().sectionHandleDoubleClicked(colCheck);
    EXPECT_EQ(Header().sectionSize(colCheck), 20);
}

TEST_F(ResultsGridTest, ASelectionChangeKeepsTheCurrentRowAndScrollPosition)
{
    // Enough rows that row 2500 lies far below the first screen, since a grid that fits without
    // scrolling could not lose its position.
    for (int i = 0; i < 3000; ++i)
        Engine->AddRow(QStringLiteral("f%1.txt").arg(i), i / 2 + 1);
    MakeForm();
    ShowResults();
    Grid().SelectRow(2500);
    Grid().scrollTo(Grid().Model().index(2500, colPath));
    const int scroll = Grid().verticalScrollBar()->value();
    // Guards the test: with a scroll value of 0 the comparison below would hold even after a jump
    // to the top.
    ASSERT_GT(scroll, 0);

    // Changes the engine's row first; the grid learns of it through the message on the next line.
    Engine->Rows[2500].Checked = true;
    Send(TSelectionChanged());
    EXPECT_EQ(Grid().SelectedRow(), 2500);
    EXPECT_EQ(Grid().verticalScrollBar()->value(), scroll);
    // Shows that the grid did take over the new state, so the kept position is not merely the
    // result of ignoring the message.
    EXPECT_EQ(Grid().Model().data(Grid().Model().index(2500, colCheck), Qt::CheckStateRole).toInt(), Qt::Checked);
}

TEST_F(ResultsGridTest, HeaderControlsSitOverTheirColumns)
{
    Engine->AddRow(QStringLiteral("a.txt"), 1);
    MakeForm();
    ShowResults();
    // Reads the header afresh on each call, so the same helper serves before and after the switch
    // to the tree view.
    const auto sectionRect = [&](TResultColumn ACol) {
        return QRect(Header().sectionViewportPosition(ACol), 0, Header().sectionSize(ACol), Header().height());
    };
    // In the table view the expand column is hidden but keeps visual position 0, so the check
    // column stands at 1 in both views.
    EXPECT_EQ(Header().visualIndex(colCheck), 1);
    EXPECT_TRUE(Header().isSectionHidden(colExpand));
    EXPECT_TRUE(sectionRect(colCheck).contains(Header().SelectAll()->geometry().center()));
    EXPECT_FALSE(Header().ExpandAll()->isVisible());

    AppSettings().SetViewMode(vmTree);
    // The view mode alone was changed in the settings; this call brings the grid in line with it.
    Form->RefreshResultsGrid();
    EXPECT_FALSE(Header().isSectionHidden(colExpand));
    EXPECT_EQ(Header().visualIndex(colExpand), 0);
    EXPECT_TRUE(sectionRect(colCheck).contains(Header().SelectAll()->geometry().center()));
    EXPECT_TRUE(sectionRect(colExpand).contains(Header().ExpandAll()->geometry().center()));
}

// First asks for the chooser in a mode without tag columns, where it must stay closed, then in
// music mode with the artist as the one column chosen.
TEST_F(ResultsGridTest, TheColumnChooserOpensOnlyInModesWithTagColumns)
{
    MakeForm();
    auto* menu = Control<QMenu>("pmColumns");
    AppSettings().SetScanMode(cmFAST);
    emit Header().customContextMenuRequested(QPoint(10, 5));
    EXPECT_FALSE(menu->isVisible());

    // ScanSettings are edited as a copy and set back as a whole; changing the copy alone would
    // have no effect.
    TScanSettings options = AppSettings().ScanSettings();
    options.FMusicScanInfo.FColumns.FFlags = TMusicFlags{mfArtist};
    AppSettings().SetScanSettings(options);
    // The open window has to follow the mode change by itself, as nothing else is called before
    // the columns are checked.
    AppSettings().SetScanMode(cmMusic);
    EXPECT_FALSE(Header().isSectionHidden(colArtist));   // shown as the music options say
    EXPECT_TRUE(Header().isSectionHidden(colAlbum));
    emit Header().customContextMenuRequested(QPoint(10, 5));
    ASSERT_TRUE(menu->isVisible());
    QAction* album = menu->findChild<QAction*>("miAlbum");
    ASSERT_NE(album, nullptr);
    EXPECT_FALSE(album->isChecked());
    EXPECT_TRUE(menu->findChild<QAction*>("miArtist")->isChecked());
    menu->close();
    // Triggering the action shows the album column even though the menu has been closed.
    album->trigger();
    EXPECT_FALSE(Header().isSectionHidden(colAlbum));
}

// Follows the user's choice of columns through two changes that rebuild the layout: a switch to
// another mode and back, and a new window.
TEST_F(ResultsGridTest, ChosenMusicColumnsOutliveAModeChangeAndTheWindow)
{
    TScanSettings options = AppSettings().ScanSettings();
    options.FMusicScanInfo.FColumns.FFlags = TMusicFlags{mfArtist};
    AppSettings().SetScanSettings(options);
    AppSettings().SetScanMode(cmMusic);
    MakeForm();
    auto* menu = Control<QMenu>("pmColumns");
    // Each trigger flips one column: album was off and goes on, artist was on and goes off. The
    // menu is opened anew each time, as a user would do it.
    for (const char* item : {"miAlbum", "miArtist"}) {
        emit Header().customContextMenuRequested(QPoint(10, 5));
        ASSERT_TRUE(menu->isVisible());
        menu->close();
        menu->findChild<QAction*>(item)->trigger();
    }
    ASSERT_FALSE(Header().isSectionHidden(colAlbum));
    ASSERT_TRUE(Header().isSectionHidden(colArtist));

    const auto expectChosen = [this](const char* AWhen) {
        EXPECT_FALSE(Header().isSectionHidden(colAlbum)) << AWhen;
        EXPECT_TRUE(Header().isSectionHidden(colArtist)) << AWhen;
        EXPECT_TRUE(Header().isSectionHidden(colTitle)) << AWhen;
    };
    // The other mode has no tag columns, so album disappears for the time being, which must not be
    // taken for the user's choice.
    AppSettings().SetScanMode(cmFAST);
    EXPECT_TRUE(Header().isSectionHidden(colAlbum));
    AppSettings().SetScanMode(cmMusic);
    expectChosen("after a mode change");

    Form.reset();
    // Checked while no window exists, so the choice must be in the settings and not just in the
    // header that is gone.
    EXPECT_EQ(AppSettings().ScanSettings().MusicScanInfo().Columns().FFlags, TMusicFlags{mfAlbum});
    MakeForm();
    expectChosen("in a new window");
}

// The grid copies what it shows: items the engine frees afterwards are never
// read by a paint (the sanitizer would report it).
TEST_F(ResultsGridTest, TheGridPaintsFromItsOwnCopyOfTheResults)
{
    // A real engine takes the place of the fixture's, because the test needs items that are really
    // freed.
    engine_test::TEngineSetup setup;
    setup.Scanner->Add(QStringLiteral("/d/a/"), {QStringLiteral("x.txt"), 10});
    setup.Scanner->Add(QStringLiteral("/d/b/"), {QStringLiteral("y.txt"), 10});
    setup.Scanner->Add(QStringLiteral("/d/b/"), {QStringLiteral("z.txt"), 20});
    setup.Scanner->Add(QStringLiteral("/d/c/"), {QStringLiteral("w.txt"), 20});
    setup.Scan();
    ASSERT_EQ(setup.Engine.Results().Files().size(), 4u);

    Form = std::make_unique<TfmMain>(CreateMainFormEngine(setup.Engine));
    Form->resize(1000, 700);
    // The window must be visible, or the repaint further down would not paint.
    Form->show();
    ShowResults();
    TResultsModel& model = Grid().Model();
    ASSERT_EQ(model.rowCount(), 4);
    QStringList shown;
    for (int row = 0; row < 4; ++row)
        shown << model.CellText(row, colPath) + model.CellText(row, colFileName);
    EXPECT_EQ(shown, setup.VisibleNames());

    // Frees every item while the model still lists four rows. From here on a row that reached for
    // its item would read freed memory.
    setup.Engine.DeleteItemsIf([](const TFileInfo&) { return true; });
    Grid().viewport()->repaint();
    (void)Grid().grab();
    // The texts must also be unchanged, so the rows did not simply become empty.
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(model.CellText(row, colPath) + model.CellText(row, colFileName), shown[row]);
    Form.reset(); // before the engine it was built on
}

} // namespace

namespace {

// An item with a link's hint that looks like markup.
class THintedItem final : public TFileInfo
{
public:
    // Mixes a line break, an ampersand and tags, which would each be lost or altered if the text
    // were taken for HTML.
    QString HintText() const override { return QStringLiteral("Links:\n/data/<b>bold</b> & <i>x</i>.txt"); }
};

} // namespace

TEST(ResultsModel, NamesAndPathsHintTheItemsTextAsPlainText)
{
    // The rows keep plain pointers to these two items, so they are declared first and outlive the
    // state and the model.
    THintedItem hinted;
    TFileInfo plain;
    TEngineState state;
    state.AddRow(QStringLiteral("<b>bold</b>.txt"), 1).Item = &hinted;
    state.AddRow(QStringLiteral("b.txt"), 1).Item = &plain;
    TResultsModel model;
    model.SetSnapshot({QUuid::createUuid(), state.Rows});

    // What the tooltip shows is read as the tooltip reads it.
    for (const TResultColumn col : {colFileName, colPath}) {
        const QVariant hint = model.data(model.index(0, col), Qt::ToolTipRole);
        ASSERT_TRUE(hint.isValid()) << col;
        QTextDocument shown;
        // A Qt tooltip guesses by this very function whether its text is markup. The test takes
        // the same branch, so the model may either escape the hint or leave it plain, as long as
        // the reader ends up with the original text.
        if (Qt::mightBeRichText(hint.toString()))
            shown.setHtml(hint.toString());
        else
            shown.setPlainText(hint.toString());
        EXPECT_EQ(shown.toPlainText(), hinted.HintText()) << col;
    }
    // Tooltips belong to the name and path columns; another column of the same item has none.
    EXPECT_FALSE(model.data(model.index(0, colSize), Qt::ToolTipRole).isValid());
    // For an item without a hint the model returns an invalid value, not an empty text.
    EXPECT_FALSE(model.data(model.index(1, colFileName), Qt::ToolTipRole).isValid());
}
