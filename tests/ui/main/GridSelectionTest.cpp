// The results grid over a real scan started from the window: the groups it
// shows, the checks its cells, keys and header box set in the engine, and a
// delete to Trash with its undo.

#include "Common.AppLog.h"
#include "Common.Messaging.h"
#include "ModalAnswers.h"
#include "ResultViewsTestSupport.h"
#include "ScanWindowTestSupport.h"
#include "TestEnvironment.h"
#include "qvlDelete.h"
#include "qvlMain.Geometry.h"
#include "qvlMain.ResultsGrid.h"
#include "qvlMain.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanTypes.Items.h"
#include "uScanner.Filesystem.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QHeaderView>
#include <QTimer>
#include <QToolButton>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <QStandardPaths>

#include <algorithm>
#include <functional>
#include <map>

#include <unistd.h>

using korvane::test::AnswerAs;
using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

namespace {

// Every file under ARoot, by its path below it, with its bytes.
std::map<QString, QByteArray> TreeContents(const QString& ARoot)
{
    std::map<QString, QByteArray> files;
    // Hidden and system entries are listed too, so a file left behind under a dotted name changes
    // the map and shows up in a comparison.
    QDirIterator it(ARoot, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Keys are relative to ARoot, so two maps taken at different times compare with == on both
        // paths and bytes.
        files[QDir(ARoot).relativeFilePath(path)] = ReadFile(path);
    }
    return files;
}

// Runs a scan through the main window and reads the outcome twice, from the grid's model and from
// the items behind its rows. Row numbers are positions in the model as it stands now: folding a
// group or deleting a file shifts them, so a test that needs a file later keeps its path instead.
// Settings and extra files that the scan must see are put in place before ScanFromTheWindow.
class GridSelection : public korvane::test::TSampleTreeWindowTest<>
{
protected:

    // Starts the scan of the tree from the window and waits for step 3.
    void ScanFromTheWindow() { ScanToResults(); }


    TResultsGrid& Grid() const { return *Form->ResultsGrid(); }
    int Rows() const { return Grid().Model().rowCount(); }
    // ARow must be below Rows(), and the item may be gone once its file has been deleted and the
    // grid refreshed.
    const TFileInfo* Item(int ARow) const { return Grid().Model().Row(ARow)->Item; }
    QString RelName(int ARow) const { return QDir(Root).relativeFilePath(Item(ARow)->FullName()); }

    // The groups the grid shows, each as its sorted relative paths.
    std::map<int, QStringList> GridGroups() const
    {
        // Names are sorted within a group, so the result doesn't depend on the order in which the
        // scan listed the copies.
        std::map<int, QStringList> groups;
        for (int row = 0; row < Rows(); ++row)
            groups[Grid().Model().Row(row)->GroupNo] << RelName(row);
        for (auto& [group, names] : groups)
            names.sort();
        return groups;
    }

    // The rows whose items the engine has checked; the grid's rows must agree.
    std::vector<int> CheckedRows() const
    {
        // Rows are visited from the top, so the result is ascending and can be compared directly
        // with a literal list such as {0, 2}.
        std::vector<int> rows;
        for (int row = 0; row < Rows(); ++row) {
            // A mismatch is reported without ending the loop. The returned list follows the item,
            // so a test still sees which rows the engine holds as checked.
            EXPECT_EQ(Grid().Model().Row(row)->Checked, Item(row)->IsChecked()) << "row " << row;
            if (Item(row)->IsChecked())
                rows.push_back(row);
        }
        return rows;
    }

    void Click(int ARow, TResultColumn ACol, Qt::KeyboardModifiers AModifiers = Qt::NoModifier)
    {
        // An index outside the model gives an empty rectangle, which the assertion below turns
        // into a failure naming the row. That assertion leaves only this helper; the calling test
        // goes on.
        const QRect cell = Grid().visualRect(Grid().Model().index(ARow, ACol));
        ASSERT_TRUE(cell.isValid()) << "row " << ARow;
        // The position is in viewport coordinates, since an item view takes its mouse events
        // there. Key() sends to the grid widget itself.
        QTest::mouseClick(Grid().viewport(), Qt::LeftButton, AModifiers, cell.center());
        // Lets queued updates run before the caller looks at the rows.
        QApplication::processEvents();
    }
    void Key(Qt::Key AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier)
    {
        QTest::keyClick(&Grid(), AKey, AModifiers);
        QApplication::processEvents();
    }

};

} // namespace

TEST_F(GridSelection, AScanFromTheWindowShowsItsGroupsInTheGrid)
{
    ScanFromTheWindow();
    const std::map<int, QStringList> groups = GridGroups();
    // The group numbers are dropped here, so the test doesn't depend on which group the scan
    // numbers first.
    std::vector<QStringList> found;
    for (const auto& [group, names] : groups)
        found.push_back(names);
    // Larger groups come first. The expected sizes, 3 and 2, differ, so there is no tie to make
    // the order uncertain.
    std::sort(found.begin(), found.end(), [](const QStringList& a, const QStringList& b) { return a.size() > b.size(); });
    EXPECT_EQ(found, (std::vector<QStringList>{{"a/one.txt", "b/one-copy.txt", "c/one-again.txt"},
                                               {"a/two.dat", "b/two.dat"}}))
        << LogTail();
    // A group's rows stay together.
    for (int row = 1; row < Rows(); ++row)
        EXPECT_GE(Grid().Model().Row(row)->GroupNo, Grid().Model().Row(row - 1)->GroupNo);
}

TEST_F(GridSelection, CellsKeysAndRangesCheckTheEnginesItems)
{
    ScanFromTheWindow();
    ASSERT_EQ(Rows(), 5);
    Grid().setFocus();

    // Control+N clears whatever the scan left checked, so the steps below start from an empty set.
    Key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(CheckedRows(), std::vector<int>{});

    struct TStep
    {
        const char* What;
        int Row;
        TResultColumn Column;
        Qt::KeyboardModifiers Modifiers;
        // The whole set expected after the step, not just the rows it changed.
        std::vector<int> Checked;
    };
    // Each step builds on the state left by the one before, so they can't be reordered. The
    // control click on row 4 moves the anchor there: control-shift on row 3 then covers rows 3 to
    // 4 and takes out 4. In the last step the anchor is row 1 and the range 1 to 3 replaces {0,
    // 2}, which is why row 0 drops out. A range that merely added rows would give {0, 1, 2, 3}.
    const TStep steps[] = {
        {"check cell", 1, colCheck, Qt::NoModifier, {1}},
        {"check cell again", 1, colCheck, Qt::NoModifier, {}},
        {"plain click anchors", 0, colFileName, Qt::NoModifier, {}},
        {"shift range", 2, colPath, Qt::ShiftModifier, {0, 1, 2}},
        {"control toggles", 4, colFileName, Qt::ControlModifier, {0, 1, 2, 4}},
        {"control-shift unchecks a range", 3, colFileName, Qt::ControlModifier | Qt::ShiftModifier, {0, 1, 2}},
        {"check cell sets a new anchor", 1, colCheck, Qt::NoModifier, {0, 2}},
        {"shift on a check cell keeps its row", 3, colCheck, Qt::ShiftModifier, {1, 2, 3}},
    };
    for (const TStep& step : steps) {
        Click(step.Row, step.Column, step.Modifiers);
        EXPECT_EQ(CheckedRows(), step.Checked) << step.What;
        // The selected row follows the click even where the click unchecks, as the check state and
        // the selected row are separate things.
        EXPECT_EQ(Grid().SelectedRow(), step.Row) << step.What;
    }

    // Space toggles the selected row; Control+R reverses.
    Key(Qt::Key_Space);
    // The last click left row 3 selected and {1, 2, 3} checked, so toggling row 3 leaves {1, 2}.
    EXPECT_EQ(CheckedRows(), (std::vector<int>{1, 2}));
    EXPECT_EQ(Grid().SelectedRow(), 3);
    Key(Qt::Key_R, Qt::ControlModifier);
    // The complement of {1, 2} among rows 0 to 4.
    EXPECT_EQ(CheckedRows(), (std::vector<int>{0, 3, 4}));
    // Arrow keys still move the row.
    Key(Qt::Key_Up);
    EXPECT_EQ(Grid().SelectedRow(), 2);
    EXPECT_EQ(CheckedRows(), (std::vector<int>{0, 3, 4}));
}

TEST_F(GridSelection, TheHeaderBoxSelectsAllButEachGroupsOriginal)
{
    // With safe selection on, "select all" holds back one row of each group; the counts below
    // depend on it.
    AppSettings().SetSafeSelection(true);
    ScanFromTheWindow();
    Grid().setFocus();
    Key(Qt::Key_N, Qt::ControlModifier);
    QCheckBox* box = Grid().Header().SelectAll();
    ASSERT_TRUE(box->isVisible());
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, box->rect().center());
    // Counts the unchecked rows by group number. A group with all its rows checked gets no entry.
    std::map<int, int> unchecked;
    for (int row = 0; row < Rows(); ++row)
        if (!Item(row)->IsChecked())
            ++unchecked[Grid().Model().Row(row)->GroupNo];
    // Both groups must appear here, which proves neither was checked completely. The loop below
    // then limits each to a single unchecked row.
    EXPECT_EQ(unchecked.size(), 2u);
    for (const auto& [group, count] : unchecked)
        EXPECT_EQ(count, 1) << "group " << group;
    // Not every row is checked, so the box shows some checked.
    EXPECT_EQ(box->checkState(), Qt::PartiallyChecked);
    // Five rows less one kept in each of two groups: 5 - 2 = 3.
    EXPECT_EQ(CheckedRows().size(), 3u);
}

TEST_F(GridSelection, TheHeaderBoxShowsAllSomeOrNoneAndEachClickToggles)
{
    AppSettings().SetSafeSelection(true);
    ScanFromTheWindow();
    ASSERT_EQ(Rows(), 5);
    Grid().setFocus();
    Key(Qt::Key_N, Qt::ControlModifier);
    QCheckBox* box = Grid().Header().SelectAll();
    // The steps start from nothing checked, so the first click on the box has to select.
    ASSERT_EQ(box->checkState(), Qt::Unchecked);
    const auto clickBox = [&] {
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, box->rect().center());
        QApplication::processEvents();
    };

    // Safe selection keeps each group's original: "select all" checks some rows.
    struct TStep
    {
        const char* What;
        // Either a click on the box or a way of changing the checks without it, so the box is also
        // tested as a mere display of the grid's state.
        std::function<void()> Act;
        Qt::CheckState Shown;
        std::size_t Checked;
    };
    // The box clears when anything is checked and selects when nothing is. Partially checked is
    // thus the normal result of "select all" here: 3 of 5 rows, and the next click goes to 0
    // rather than on to 5. Only clicks on single rows reach 5, since those may check the row that
    // safe selection holds back.
    const TStep steps[] = {
        {"select all", clickBox, Qt::PartiallyChecked, 3},
        {"then nothing", clickBox, Qt::Unchecked, 0},
        {"then all again", clickBox, Qt::PartiallyChecked, 3},
        {"every row by hand",
         [&] {
             // Rows already checked are passed over, because a click on their check cell would
             // uncheck them. With 3 checked before, this clicks the remaining 2.
             for (int row = 0; row < Rows(); ++row)
                 if (!Item(row)->IsChecked())
                     Click(row, colCheck);
         },
         Qt::Checked, 5},
        {"from all, nothing", clickBox, Qt::Unchecked, 0},
        {"one row by hand", [&] { Click(2, colCheck); }, Qt::PartiallyChecked, 1},
        {"from some, nothing", clickBox, Qt::Unchecked, 0},
        {"keys", [&] { Key(Qt::Key_A, Qt::ControlModifier); }, Qt::PartiallyChecked, 3},
    };
    for (const TStep& step : steps) {
        step.Act();
        // The count comes through CheckedRows, so each step also confirms that the grid's rows and
        // the items agree.
        EXPECT_EQ(CheckedRows().size(), step.Checked) << step.What;
        EXPECT_EQ(box->checkState(), step.Shown) << step.What;
        // The header is rebuilt with the grid: the box it shows now agrees.
        EXPECT_EQ(Grid().Header().SelectAll()->checkState(), step.Shown) << step.What;
    }
}

TEST_F(GridSelection, DeleteToTrashAndUndoLeaveTheTreeAsItWas)
{
    ScanFromTheWindow();
    // Taken after the scan and before the delete; the final comparison with it covers names and
    // bytes alike.
    const std::map<QString, QByteArray> before = TreeContents(Root);
    // Five files are in the two groups and two more have no duplicate, so the later counts also
    // show that those two are left alone.
    ASSERT_EQ(before.size(), 7u);

    // In each group every row but the first.
    Grid().setFocus();
    Key(Qt::Key_N, Qt::ControlModifier);
    QStringList chosen;
    // Starts at 1 because each row is compared with the one above. This relies on a group's rows
    // lying together: with groups of 3 and 2 it picks 2 + 1 = 3 rows, whichever group comes first.
    for (int row = 1; row < Rows(); ++row)
        if (Grid().Model().Row(row)->GroupNo == Grid().Model().Row(row - 1)->GroupNo) {
            Click(row, colCheck);
            // The path is noted while the row still exists; the checks after the delete need it.
            chosen << RelName(row);
        }
    ASSERT_EQ(chosen.size(), 3);

    views_test::TDialogScript script;
    // The recycle option has to be set before the button is clicked, as the click accepts the
    // dialog with the options it has then.
    script.OnDialog = AnswerAs<TfmDeleteSelected>([](TfmDeleteSelected& dialog) {
        dialog.rbRecycle->setChecked(true);
        dialog.btnYes->click();
    });
    {
        // In place before the click, because the delete asks its question in a modal dialog that
        // would otherwise wait for a user.
        TScopedModalAnswerer answer(script.Answerer());
        QTest::mouseClick(Control<QPushButton>("btnTrash"), Qt::LeftButton);
        // Waits on one file only, so the loop further down tests the other two as well. The wait
        // keeps events running while the delete works.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(Root + "/" + chosen.back()); }, 30000));
        QApplication::processEvents();
    }
    // One dialog in all: the delete asks once, not once per file or group.
    EXPECT_EQ(script.Dialogs, 1);
    const std::map<QString, QByteArray> deleted = TreeContents(Root);
    // 7 files before less the 3 chosen.
    EXPECT_EQ(deleted.size(), 4u);
    for (const QString& name : chosen)
        EXPECT_FALSE(QFile::exists(Root + "/" + name)) << name.toStdString();
    // The freedesktop.org trash keeps deleted files in "files" under the user's data folder.
    const QString trashFiles = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
    // An exact count, so it requires a trash that held no files when the test began.
    EXPECT_EQ(QDir(trashFiles).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 3);

    {
        views_test::TDialogScript undo;
        TScopedModalAnswerer answer(undo.Answerer());
        QTest::mouseClick(Control<QPushButton>("btnUndo"), Qt::LeftButton);
        // The number of files is enough to tell that the undo has got through; whether they are
        // the right ones is checked after the block.
        ASSERT_TRUE(QTest::qWaitFor([&] { return TreeContents(Root).size() == before.size(); }, 30000));
        QApplication::processEvents();
        // Must stop the test when empty, since the next line takes the first message.
        ASSERT_FALSE(undo.Messages.isEmpty());
        EXPECT_TRUE(undo.Messages.front().contains(QStringLiteral("undo"))) << undo.Messages.front().toStdString();
    }
    EXPECT_EQ(TreeContents(Root), before);
    // The undo has to take the files out of the trash, not leave copies there.
    EXPECT_TRUE(QDir(trashFiles).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(GridSelection, TheExpandAllGlyphFoldsAndOpensEveryGroup)
{
    // Folding needs the tree view, so the mode is set and the grid refreshed before the scan fills
    // it.
    AppSettings().SetViewMode(vmTree);
    Form->RefreshResultsGrid();
    ScanFromTheWindow();
    QToolButton* glyph = Grid().Header().ExpandAll();
    ASSERT_TRUE(glyph->isVisible());
    // Rows expected after the first and second click: folded, each of the 2 groups shows one row;
    // opened, all 5 files are back.
    const int expected[] = {2, 5};
    for (const int rows : expected) {
        QTest::mouseClick(glyph, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(Rows(), rows);
        // The glyph's property has to follow the state: 0 with the groups folded, 1 with them
        // open.
        EXPECT_EQ(glyph->property("Glyph").toInt(), rows == 5 ? 1 : 0);
    }
}

TEST_F(GridSelection, AClickOnAGroupsExpandCellFoldsAndOpensThatGroup)
{
    AppSettings().SetViewMode(vmTree);
    Form->RefreshResultsGrid();
    ScanFromTheWindow();
    ASSERT_EQ(Rows(), 5);
    const int group = Grid().Model().Row(0)->GroupNo;
    // Counts the rows currently shown for the group, so the same lambda serves before and after
    // folding.
    const auto groupRows = [&] {
        int rows = 0;
        for (int row = 0; row < Rows(); ++row)
            rows += Grid().Model().Row(row)->GroupNo == group ? 1 : 0;
        return rows;
    };
    const int opened = groupRows();
    // A group of one row would look the same folded and open.
    ASSERT_GT(opened, 1);
    Click(0, colExpand);
    EXPECT_EQ(groupRows(), 1);
    // The first row stays as the group's own line. If the group has 3 rows, 5 - 3 + 1 = 3 remain.
    EXPECT_EQ(Rows(), 5 - opened + 1);
    EXPECT_FALSE(Grid().Model().Row(0)->GroupExpanded);
    // A row below the first of its group has no glyph and takes no toggle.
    ASSERT_EQ(Grid().Model().Row(2)->GroupNo, Grid().Model().Row(1)->GroupNo);
    // With the first group folded to row 0, the second group starts at row 1, which makes row 2
    // its second row.
    Click(2, colExpand);
    EXPECT_EQ(Rows(), 5 - opened + 1);
    Click(0, colExpand);
    EXPECT_EQ(groupRows(), opened);
    EXPECT_EQ(Rows(), 5);

    // The glyph of a group whose row is not the selected one: the same click
    // selects that row and folds its group.
    const int second = opened;
    // With the first group open again its rows are 0 to opened - 1, so index opened is the first
    // row of the second group. The last click selected row 0; this makes sure the case really
    // begins on another row.
    ASSERT_NE(Grid().SelectedRow(), second);
    const int secondGroup = Grid().Model().Row(second)->GroupNo;
    Click(second, colExpand);
    // Folding removes only rows below this one, so its index still holds.
    EXPECT_FALSE(Grid().Model().Row(second)->GroupExpanded);
    int secondRows = 0;
    for (int row = 0; row < Rows(); ++row)
        secondRows += Grid().Model().Row(row)->GroupNo == secondGroup ? 1 : 0;
    EXPECT_EQ(secondRows, 1);
}

TEST_F(GridSelection, AHardLinkIsDrawnInItsOwnColourNotTheSymbolicLinks)
{
    // Made before the scan so that the scan meets two names for one file. The third file of the
    // same content, a/two.dat, is a separate copy.
    ASSERT_EQ(::link(QFile::encodeName(Root + "/b/two.dat").constData(),
                     QFile::encodeName(Root + "/c/two-link.dat").constData()),
              0);
    // Fixes the theme, as the colour expected below is the one for the light theme.
    AppSettings().SetAppTheme(TAppThemeMode::Light);
    ScanFromTheWindow();
    int found = 0;
    for (int row = 0; row < Rows(); ++row) {
        const QString name = RelName(row);
        const QVariant colour = Grid().Model().data(Grid().Model().index(row, colPath), Qt::ForegroundRole);
        if (name == "b/two.dat" || name == "c/two-link.dat") {
            ++found;
            EXPECT_EQ(colour, QVariant(QColor(QStringLiteral("#008080")))) << name.toStdString();
        } else if (!Grid().Model().Row(row)->Master) {
            // An ordinary row gives no colour of its own, so the view falls back to its default.
            // Master rows are left out of this check.
            EXPECT_EQ(colour, QVariant()) << name.toStdString();
        }
    }
    // Without this the test would pass when neither linked name reached the grid. One is enough,
    // as the scan needn't list both.
    EXPECT_GE(found, 1) << LogTail();
}

TEST_F(GridSelection, ColumnWidthsOutliveAnAction)
{
    ScanFromTheWindow();
    auto* autoWidth = Form->findChild<QTimer*>("AutoWidthTimer");
    ASSERT_NE(autoWidth, nullptr);
    // The timer has to be idle before widths are changed and noted, or a pending run could alter
    // them afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !autoWidth->isActive(); }, 5000));
    QHeaderView& header = Grid().Header();
    // The added 37 pixels make this width differ from the one the scan left, so a return to that
    // width would be noticed.
    header.resizeSection(colFileName, header.sectionSize(colFileName) + 37);   // the user's width
    std::map<int, int> before;
    for (const TResultColumn col : {colFileName, colPath, colSize, colModified})
        before[col] = header.sectionSize(col);

    // Delete the second row of the first group to the Trash.
    Grid().setFocus();
    Key(Qt::Key_N, Qt::ControlModifier);
    // Row 0 must share the group, so that the delete leaves a copy behind.
    ASSERT_EQ(Grid().Model().Row(1)->GroupNo, Grid().Model().Row(0)->GroupNo);
    Click(1, colCheck);
    const QString gone = Root + "/" + RelName(1);
    views_test::TDialogScript script;
    script.OnDialog = AnswerAs<TfmDeleteSelected>([](TfmDeleteSelected& dialog) {
        dialog.rbRecycle->setChecked(true);
        dialog.btnYes->click();
    });
    {
        TScopedModalAnswerer answer(script.Answerer());
        QTest::mouseClick(Control<QPushButton>("btnTrash"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(gone); }, 30000));
        // The file vanishes before the window is done; the results have to be showing again before
        // their columns are measured.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Control<QWidget>("ltResults")->isVisible(); }, 5000));
        QApplication::processEvents();
    }
    // Lets any width adjustment started by the action finish first, so that the comparison sees
    // its effect.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !autoWidth->isActive(); }, 5000));
    for (const auto& [col, width] : before)
        EXPECT_EQ(header.sectionSize(col), width) << "column " << col;
}

TEST_F(GridSelection, AtTheDefaultSizeTheCategoryTabsSitSideBySideInFull)
{
    AppSettings().SetSkipStep2(false);   // through the summary, as by default
    Form->resize(MainFormDesignSize);
    ScanFromTheWindow();
    auto* fitting = Form->findChild<QTimer*>(QStringLiteral("UpdateUI"));
    ASSERT_NE(fitting, nullptr);
    // The tabs are measured only once this timer has stopped, when the layout has settled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fitting->isActive(); }, 5000));
    QApplication::processEvents();
    const QWidget* header = Control("BgHeaderMain");
    const QWidget* step3 = Control("cbStep3");
    // Holds the edge the next tab must clear. It starts one pixel past the step button and then
    // moves on from tab to tab, so the names below must be in their order from left to right.
    int right = step3->mapTo(header, QPoint(step3->width(), 0)).x();   // nor under the step buttons
    for (const char* name : {"btnAllFiles", "btnArchives", "btnDocuments", "btnMusic", "btnPictures", "btnVideo",
                             "btnOther"}) {
        auto* tab = Control<QPushButton>(name);
        ASSERT_TRUE(tab->isVisible()) << name;
        // Mapped to the header's coordinates so that positions can be compared whatever parent a
        // widget has.
        const QRect area(tab->mapTo(header, QPoint(0, 0)), tab->size());
        // QRect::right() is the last pixel inside, so touching tabs pass: one at 100 that is 80
        // wide ends at 179, and the next may begin at 180.
        EXPECT_GT(area.left(), right) << name;   // no tab lies over the one before
        right = area.right();
        EXPECT_TRUE(header->rect().contains(area)) << name;
        EXPECT_GE(tab->width(), tab->fontMetrics().horizontalAdvance(tab->text())) << name;   // its text in full
    }
}
