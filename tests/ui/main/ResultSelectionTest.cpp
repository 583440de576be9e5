/*
 * Checks how marks on duplicate files change through menu rules, row ranges, clicks and keys, and
 * how the grid's copied rows follow them. Most cases share a fixture that scans four files into
 * two groups, clears the checks and then drives a selection object by row number. Effects are read
 * back from the engine's items, from the counter text and header box state, and from counted
 * messages or signals. The last test does without the fixture: it scans thousands of files, takes
 * a snapshot of the rows and tries to refresh it after changes of checks, order and list.
 */
#include "ResultViewsTestSupport.h"
#include "qvlMain.Engine.h"
#include "qvlMain.Selection.h"
#include "uScanTypes.Messages.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

using namespace views_test;

namespace {

// Two groups over two folders: 200-byte y1 (/d/a/) and y2 (/d/b/), 100-byte
// x1 (/d/a/) and x2 (/d/b/).
class ResultSelection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each folder gets one file of each size, so a folder rule touches one item per group:
        // /d/a/ covers x1 and y1.
        FSetup.Scanner->Add("/d/a/", {"x1", 100});
        FSetup.Scanner->Add("/d/a/", {"y1", 200});
        FSetup.Scanner->Add("/d/b/", {"x2", 100});
        FSetup.Scanner->Add("/d/b/", {"y2", 200});
        FSetup.Scan();
        // Tests start with no checks, whatever the scan leaves behind.
        FSetup.Engine.AutoSelect(RuleUnselectAll, EmptyAutoSelectParams, false);
        // A fatal failure here keeps the test body from running, which matters because the tests
        // index rows 0 to 3 directly.
        ASSERT_EQ(FSetup.Engine.Results().Files().size(), 4u);
    }

    // Expected names are looked up by row, so a test does not depend on which file of a group
    // comes first.
    QString Name(int ARow) const { return FSetup.Row(ARow)->FullName(); }
    QStringList Names(std::initializer_list<int> ARows) const
    {
        QStringList names;
        for (int row : ARows)
            names << Name(row);
        return names;
    }

    TUiEngine FSetup;
    // Declared after the setup because members are built in this order and destroyed in reverse:
    // the engine exists before the selection takes it and is still there when the selection goes.
    TResultSelection FSelection{FSetup.Engine};
};

TEST_F(ResultSelection, MenuShowsTheEntriesTheScannerAndModeAllow)
{
    struct TCase
    {
        const char* Name;
        TScannerFeatures Features;
        TComparisonMode Mode;
        // Object names in menu order; the list comparison below is sensitive to order.
        QStringList Hidden;
    };
    const TCase cases[] = {
        {"local files", {sfLocalFS, sfFileMask}, cmSHA256, {}},
        {"no local file system", {sfFileMask}, cmSHA256, {"miBulkSelAllOnDrive", "miBulkKeepOriginalNamesInGroup"}},
        {"no masks", {sfLocalFS}, cmSHA256, {"miBulkKeepFileTypeInGroup"}},
        {"empty folders", {sfLocalFS, sfFileMask}, cmEmptyFolders, {"miBulkSelAllDuplicates", "miBulkSelectAllOriginals"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new menu for each case, so entries hidden by one case cannot show up in the next.
        QMenu menu;
        FSelection.BuildSelectMenu(&menu, {});
        TResultSelection::UpdateSelectMenu(&menu, c.Features, c.Mode);
        QStringList hidden;
        for (QAction* action : menu.actions())
            if (!action->isVisible())
                hidden << action->objectName();
        EXPECT_EQ(hidden, c.Hidden);
    }
    QMenu menu;
    FSelection.BuildSelectMenu(&menu, {});
    ASSERT_EQ(menu.actions().size(), 19);
    EXPECT_EQ(menu.actions().at(0)->text(), "All on this drive");
    // The number an entry carries is independent of its position: index 0 holds 4 and index 18
    // holds 1.
    EXPECT_EQ(menu.actions().at(0)->data().toInt(), 4);
    EXPECT_EQ(menu.actions().at(18)->text(), "Unselect all");
    EXPECT_EQ(menu.actions().at(18)->data().toInt(), 1);
}

TEST_F(ResultSelection, MenuRulesActOnTheFocusedRow)
{
    // Created after SetUp, so the clearing of checks there is not counted.
    engine_test::TMessageCounter<TSelectionChanged> changes;
    QMenu menu;
    int selectedRow = 0;
    FSelection.BuildSelectMenu(&menu, [&] { return selectedRow; });
    const QString folderOfRow0 = FSetup.Row(0)->Path();
    // findChild works by object name and needs the actions to be children of the menu. Directly
    // connected slots run before trigger() returns, so the checks can be read right away.
    menu.findChild<QAction*>("miBulkSelAllInFolder")->trigger();
    QStringList expected;
    for (const TFileInfo* item : FSetup.Engine.Results().Files())
        if (item->Path() == folderOfRow0)
            expected << item->FullName();
    EXPECT_EQ(FSetup.CheckedNames(), expected);
    EXPECT_EQ(FSetup.Engine.Results().CurrentItem(), FSetup.Row(0));
    // The row heads its group, so the pair has no second item. The cast gives make_pair the
    // pointer type; a bare nullptr would produce a different pair type.
    EXPECT_EQ(FSetup.Engine.Results().CurrentPair(), std::make_pair(FSetup.Row(0), static_cast<TFileInfo*>(nullptr)));

    // Two of the four items are checked, so the reversal leaves two checked again, but the other
    // ones.
    menu.findChild<QAction*>("miBulkReverseSelection")->trigger();
    EXPECT_EQ(FSetup.CheckedNames().size(), 2);
    EXPECT_FALSE(FSetup.CheckedNames().contains(expected.first()));
    menu.findChild<QAction*>("miBulkUnselectAll")->trigger();
    EXPECT_TRUE(FSetup.CheckedNames().isEmpty());
    // One message per triggered rule, however many items it changed.
    EXPECT_EQ(changes.Count(), 3);
}

TEST_F(ResultSelection, CustomFolderRuleRunsOnlyWhenAnswered)
{
    QStringList offered;
    QString preset;
    bool answer = false;
    // The lambda captures by reference, so flipping the answer later changes the outcome without
    // registering it again. It fills in the folder even when it returns false, which shows that
    // the return value alone decides.
    FSelection.SetCustomFolderAsk([&](const QStringList& AFolders, const QString& APreset, QString& AFolder,
                                      bool& ASubfolders) {
        offered = AFolders;
        preset = APreset;
        AFolder = "/d/a/";
        ASubfolders = false;
        return answer;
    });
    for (TFileInfo* item : FSetup.Engine.Results().Files())
        item->SetIsChecked(true);
    FSelection.RunMenuRule(RuleKeepAllInCustomFolder, 1);
    EXPECT_EQ(offered, QStringList({"/d/a/", "/d/b/"}));
    EXPECT_EQ(preset, FSetup.Row(1)->Path());
    EXPECT_EQ(FSetup.CheckedNames().size(), 4);   // cancelled: nothing changed

    answer = true;
    FSelection.RunMenuRule(RuleKeepAllInCustomFolder, 1);
    // Keeping a folder means unchecking its items: those in /d/a/ lose their check and those in
    // /d/b/ retain it.
    for (const TFileInfo* item : FSetup.Engine.Results().Files())
        EXPECT_EQ(item->IsChecked(), item->Path() != "/d/a/") << item->FullName().toStdString();
}

TEST_F(ResultSelection, ShiftAndControlRanges)
{
    // A Shift range replaces the checks; Shift with Control unchecks a range
    // and keeps the rest.
    FSetup.Row(3)->SetIsChecked(true);
    FSelection.SelChanged(1, Qt::NoModifier);
    FSelection.SelChanged(2, Qt::ShiftModifier);
    // Row 3 was checked before and lies outside the range 1 to 2, so its check is gone.
    EXPECT_EQ(FSetup.CheckedNames(), Names({1, 2}));
    EXPECT_EQ(FSelection.LastSelectedRow(), 1);   // the anchor stays

    for (TFileInfo* item : FSetup.Engine.Results().Files())
        item->SetIsChecked(true);
    FSelection.SelChanged(3, Qt::ShiftModifier | Qt::ControlModifier);   // from the anchor 1 up to 3
    EXPECT_EQ(FSetup.CheckedNames(), Names({0}));

    // Upwards, and a resolved row keeps its mark.
    FSetup.Engine.AutoSelect(RuleUnselectAll, EmptyAutoSelectParams, false);
    // A plain selection moves the anchor from 1 to 3, so the next Shift range runs upwards over 3,
    // 2 and 1.
    FSelection.SelChanged(3, Qt::NoModifier);
    FSetup.Row(2)->SetIsResolved(true);
    FSelection.SelChanged(1, Qt::ShiftModifier);
    EXPECT_EQ(FSetup.CheckedNames(), Names({1, 3}));
}

TEST_F(ResultSelection, ShiftWithoutAnAnchorStartsAtTheFirstRow)
{
    // A new object has seen no selection yet, unlike one that already holds an anchor.
    TResultSelection fresh(FSetup.Engine);
    engine_test::TMessageCounter<TSelectionChanged> changes;
    fresh.SelChanged(2, Qt::ShiftModifier);
    EXPECT_EQ(FSetup.CheckedNames(), Names({0, 1, 2}));
    // Three rows were checked, yet the range is announced once.
    EXPECT_EQ(changes.Count(), 1);
    fresh.SelChanged(7, Qt::ShiftModifier);   // beyond the rows: nothing
    EXPECT_EQ(changes.Count(), 1);
}

TEST_F(ResultSelection, ClicksToggleChecksExceptOnResolvedRows)
{
    struct TCase
    {
        const char* Name;
        TResultSelection::TColumn Column;
        Qt::KeyboardModifiers Modifiers;
        bool Resolved;
        // Also the expected final check, since each case starts from an unchecked item. Control
        // with Shift does not toggle here; that combination belongs to the ranges in SelChanged.
        bool Toggles;
    };
    const TCase cases[] = {
        {"check cell", TResultSelection::TColumn::Check, Qt::NoModifier, false, true},
        {"check cell of a resolved row", TResultSelection::TColumn::Check, Qt::NoModifier, true, false},
        {"control-click on a name", TResultSelection::TColumn::Other, Qt::ControlModifier, false, true},
        {"command-click on a name", TResultSelection::TColumn::Other, Qt::MetaModifier, false, true},
        {"control-shift-click", TResultSelection::TColumn::Other, Qt::ControlModifier | Qt::ShiftModifier, false, false},
        {"plain click on a name", TResultSelection::TColumn::Other, Qt::NoModifier, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFileInfo* item = FSetup.Row(1);
        item->SetIsResolved(c.Resolved);
        item->SetIsChecked(false);
        int changed = 0;
        const auto connection = QObject::connect(&FSelection, &TResultSelection::ChecksChanged, [&] { ++changed; });
        FSelection.CellClick(c.Column, 1, c.Modifiers);
        // The lambda refers to a counter local to this pass, so the connection must end before the
        // pass does.
        QObject::disconnect(connection);
        EXPECT_EQ(item->IsChecked(), c.Toggles);
        EXPECT_EQ(changed, c.Toggles ? 1 : 0);
        item->SetIsResolved(false);
    }
}

TEST_F(ResultSelection, KeysRunRulesAndSpaceToggles)
{
    std::vector<Qt::CheckState> headerStates;
    QObject::connect(&FSelection, &TResultSelection::SelectAllStateChanged,
                     [&](Qt::CheckState AState) { headerStates.push_back(AState); });
    // "Select all" leaves each group's first item as its original.
    EXPECT_TRUE(FSelection.KeyDown(Qt::Key_A, "a", Qt::ControlModifier, 0));
    EXPECT_EQ(FSetup.CheckedNames(), Names({1, 3}));
    EXPECT_TRUE(FSelection.KeyDown(Qt::Key_N, "n", Qt::MetaModifier, 0));
    EXPECT_TRUE(FSetup.CheckedNames().isEmpty());
    // The originals stay unchecked: the header box shows some rows checked.
    EXPECT_EQ(headerStates, std::vector<Qt::CheckState>({Qt::PartiallyChecked, Qt::Unchecked}));
    FSetup.Row(1)->SetIsChecked(true);
    // Reversing does not check a whole group: the second group had nothing checked, and row 3
    // gains a check while row 2 stays without.
    EXPECT_TRUE(FSelection.KeyDown(Qt::Key_R, "r", Qt::ControlModifier, 0));
    EXPECT_FALSE(FSetup.Row(1)->IsChecked());
    EXPECT_TRUE(FSetup.Row(3)->IsChecked());
    EXPECT_FALSE(FSetup.Row(2)->IsChecked());
    EXPECT_TRUE(FSelection.KeyDown(Qt::Key_Space, " ", Qt::NoModifier, 2));
    EXPECT_TRUE(FSetup.Row(2)->IsChecked());
    // False means the key was not handled: there is no row -1 to toggle, and a plain "a" is no
    // shortcut.
    EXPECT_FALSE(FSelection.KeyDown(Qt::Key_Space, " ", Qt::NoModifier, -1));
    EXPECT_FALSE(FSelection.KeyDown(Qt::Key_A, "a", Qt::NoModifier, 0));
}

TEST_F(ResultSelection, FocusedItemAndPair)
{
    FSelection.GetFocusedItem(1);
    EXPECT_EQ(FSetup.Engine.Results().CurrentItem(), FSetup.Row(1));
    // The pair is the group's first item followed by the focused one.
    EXPECT_EQ(FSetup.Engine.Results().CurrentPair(), std::make_pair(FSetup.Row(0), FSetup.Row(1)));
    FSelection.GetFocusedItem(2);   // first row of the second group
    EXPECT_EQ(FSetup.Engine.Results().CurrentItem(), FSetup.Row(2));
    EXPECT_EQ(FSetup.Engine.Results().CurrentPair(), std::make_pair(FSetup.Row(2), static_cast<TFileInfo*>(nullptr)));
    // Row 4 is one past the end; it clears the current item and pair instead of leaving those of
    // row 2.
    FSelection.GetFocusedItem(4);
    EXPECT_EQ(FSetup.Engine.Results().CurrentItem(), nullptr);
    EXPECT_EQ(FSetup.Engine.Results().CurrentPair(), std::make_pair(static_cast<TFileInfo*>(nullptr), static_cast<TFileInfo*>(nullptr)));
}

TEST_F(ResultSelection, CounterTextAndHeaderBox)
{
    FSetup.Row(0)->SetIsChecked(true);
    // Row 0 belongs to the 200-byte group, which the size in the text confirms.
    EXPECT_EQ(FSelection.UpdateSelectionInfo(TFileSizeUnits::Bytes), "1 of 4 items selected (200 B)");
    EXPECT_FALSE(FSelection.SelectAllChecked());
    for (int row = 0; row < 4; ++row)
        FSetup.Row(row)->SetIsChecked(true);
    FSelection.UpdateSelectionInfo(TFileSizeUnits::Bytes);
    EXPECT_TRUE(FSelection.SelectAllChecked());   // checked by hand, no rule ran
}

// Nothing is checked in an empty list: the header box stays unchecked, also
// after a click on it.
TEST(ResultSelectionEmpty, HeaderBoxWithNoResultsShowsZeroOfZeroUnchecked)
{
    TUiEngine setup;
    setup.Scan();
    TResultSelection selection(setup.Engine);
    // Stands for the click on the header box. With zero of zero items checked, a bare comparison
    // of the two counts would call everything selected.
    selection.SelectAllChange(true);
    EXPECT_EQ(selection.UpdateSelectionInfo(TFileSizeUnits::Bytes), "0 of 0 items selected (0 B)");
    EXPECT_FALSE(selection.SelectAllChecked());
    EXPECT_EQ(selection.SelectAllState(), Qt::Unchecked);
}

} // namespace

// The grid's rows are the engine's visible list, copied; after a change of the
// selection they take the new checks in place, and only while they are still
// the list's items in its order: a new order or a new list is a new copy.
TEST(ResultRowsOfTheEngine, ASelectionChangeRefreshesTheChecksAndANewOrderIsCopiedAnew)
{
    TUiEngine setup;
    // Enough items for the copy to be made in several runs.
    for (int i = 0; i < 6000; ++i)
        setup.Scanner->Add(QStringLiteral("/d/%1/").arg(i % 7), {QStringLiteral("f%1").arg(i), 100 + i / 3});
    setup.Scan();
    const auto link = CreateMainFormEngine(setup.Engine);
    TResultSnapshot snapshot = link->ResultSnapshot();
    // Compares the snapshot with the engine's current list, item by item. It captures the snapshot
    // by reference, so it also judges the newer copy assigned further down, and its failure text
    // names the first row that differs.
    const auto sameAsTheList = [&] {
        const auto& files = setup.Engine.Results().Files();
        // Equal sizes come first, because the loop uses one index for both lists.
        if (snapshot.Rows.size() != files.size())
            return testing::AssertionFailure() << snapshot.Rows.size() << " rows for " << files.size() << " items";
        for (std::size_t i = 0; i < files.size(); ++i) {
            // The item is compared by address: a row must point to the engine's own object, not to
            // an equal one.
            const TResultRow& row = snapshot.Rows[i];
            const TFileInfo& item = *files[i];
            if (row.Item != &item || row.Name != item.Name() || row.DisplayPath != item.DisplayPath()
                || row.Size != item.Size() || row.GroupNo != item.GroupNo() || row.Checked != item.IsChecked()
                || row.Modified != item.Modified())
                return testing::AssertionFailure() << "row " << i << " is not " << item.FullName().toStdString();
        }
        return testing::AssertionSuccess();
    };
    // Integer division gives three files per size: i = 0, 1, 2 are 100 bytes and i = 3, 4, 5 are
    // 101. The check stops the test if too few of them reach the list.
    ASSERT_GT(snapshot.Rows.size(), 5000u);
    EXPECT_TRUE(sameAsTheList());

    setup.Engine.AutoSelect(RuleSelectAll, EmptyAutoSelectParams, false);
    setup.Engine.Results().Files()[3]->SetIsChecked(false);
    // True means the rows still matched the list and took over the checks in place, without a new
    // snapshot.
    EXPECT_TRUE(link->RefreshRowStates(snapshot));
    EXPECT_TRUE(sameAsTheList());
    EXPECT_FALSE(snapshot.Rows[3].Checked);

    setup.Engine.Results().SortResults(atName, soDesc);
    // After a refusal the caller has to take a new snapshot, as the next step does.
    EXPECT_FALSE(link->RefreshRowStates(snapshot)) << "another order";
    snapshot = link->ResultSnapshot();
    EXPECT_TRUE(sameAsTheList());
    setup.Engine.Results().UpdateFilter(false);
    EXPECT_FALSE(link->RefreshRowStates(snapshot)) << "a new list, even of the same items";
}
