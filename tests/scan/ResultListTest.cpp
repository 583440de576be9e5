// The result list: categories, search filter, views, sorting, statistics, the
// viewer commands and the removals from the results.

#include "ScanEngineFakes.h"

#include "qvlSearchFilter.h"
#include "uAppSettings.h"

#include <gtest/gtest.h>

#include <functional>

using namespace engine_test;

namespace {

struct TSpec
{
    const char* Name;
    int Size;
};

// Items of /g/ in hand-made groups (numbered by size, largest first), with
// the result list built in group order.
void BuildGroups(TEngineSetup& ASetup, const std::vector<std::vector<TSpec>>& AGroups)
{
    // The order matters: items are added and taken in before groups are formed, because the groups
    // hold pointers found by looking the items up in the engine.
    ASetup.Engine.InitializeScan(TEngineSetup::AllFiles());
    for (const auto& group : AGroups)
        for (const TSpec& spec : group)
            ASetup.Scanner->Add(QStringLiteral("/g/"), {QString::fromLatin1(spec.Name), spec.Size});
    ASetup.Intake();
    std::vector<TDuplicateGroup> groups;
    for (const auto& group : AGroups) {
        TDuplicateGroup duplicates;
        // The lookup goes by full name and all items share one folder, so a name may appear only
        // once across all groups.
        for (const TSpec& spec : group)
            duplicates.Files.push_back(ASetup.Item(QStringLiteral("/g/") + QLatin1String(spec.Name)));
        groups.push_back(duplicates);
    }
    ASetup.Engine.AssignGroups(groups);
    ASetup.Engine.FinishGroups();
    // Takes the view mode from the settings as they are now, so a test that wants the tree view
    // has to set it before calling BuildGroups.
    ASetup.Engine.Results().ResetSortState(atGroup, soAsc, AppSettings().ViewMode());
    ASetup.Engine.Results().SetFilterCategory(CategoryAll);
    // Asked for explicitly, since choosing a category that is already active does not run a filter
    // pass.
    ASetup.Engine.Results().UpdateFilter(true);
}

QStringList Short(const QStringList& AFullNames)
{
    QStringList names;
    // A name without a slash is kept whole: lastIndexOf gives -1, and mid then starts at 0.
    for (const QString& name : AFullNames)
        names << name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    return names;
}

// Each item stores its own position in the filtered list. Sorting and removals must renew these
// numbers, or an item would point at another item's row.
void ExpectPositionsMatchIndexes(const TScanEngine& AEngine)
{
    for (std::size_t i = 0; i < AEngine.Results().FilteredFiles().size(); ++i)
        EXPECT_EQ(AEngine.Results().FilteredFiles()[i]->IndexInList(), static_cast<int>(i));
}

} // namespace

// ---- Categories ----

TEST(ResultList, CategoryOfAnExtension)
{
    // Letter case does not matter, and 7 is the answer for whatever no other category takes. An
    // extension containing ';' or '*' must land there too and not match as if it were a list or a
    // pattern.
    const struct { const char* Name; int Category; } cases[] = {
        {"song.mp2", 4},        // music before video
        {"archive.tar.gz", 2},  // the extension is .gz
        {"README", 7},          // no extension
        {"photo.JPG", 5},
        {"photo.jpeg", 5},
        {"clip.mp4", 6},
        {"report.Pdf", 3},
        {"data.zipx", 2},
        {"odd.zip;", 7},
        {"odd.x;*", 7},
        {"tiny.xl", 3},
        {"note.", 7},
    };
    for (const auto& c : cases) {
        // The extension comes from a real item, so the test also covers how an item cuts it from
        // names such as "note." and "README".
        TTreeItem item(QStringLiteral("/c/"), {QString::fromLatin1(c.Name), 1});
        EXPECT_EQ(ResultCategoryOf(item.Extension()), c.Category) << c.Name;
    }
}

// Three items of one group, with category 5 showing the two jpg files. Once a.jpg is marked
// removed, neither the same category nor the switch to all may bring it back.
TEST(ResultList, ARemovedItemStaysOutWhateverTheCategory)
{
    TEngineSetup setup;
    BuildGroups(setup, {{{"a.jpg", 1}, {"b.jpg", 1}, {"c.txt", 1}}});
    setup.Engine.Results().SetFilterCategory(5);
    EXPECT_EQ(Short(setup.FilteredNames()), (QStringList{"a.jpg", "b.jpg"}));
    TFileInfo* a = setup.Item("/g/a.jpg");
    a->SetIsRemoved(true);
    // The flag is set directly on the item, so the list is filtered again to take it into account.
    setup.Engine.Results().ApplyFilter();
    EXPECT_EQ(Short(setup.FilteredNames()), (QStringList{"b.jpg"}));
    EXPECT_EQ(Short(setup.VisibleNames()), (QStringList{"b.jpg"}));
    setup.Engine.Results().SetFilterCategory(CategoryAll);
    EXPECT_EQ(Short(setup.FilteredNames()), (QStringList{"b.jpg", "c.txt"}));
    EXPECT_FALSE(a->IsVisible());
}

TEST(ResultList, ChoosingTheActiveCategoryDoesNothing)
{
    TEngineSetup setup;
    BuildGroups(setup, {{{"a.jpg", 1}, {"b.jpg", 1}}});
    TMessageCounter<TResultSetChanged> changes;
    const QUuid guid = setup.Engine.Results().DataGuid();
    setup.Engine.Results().SetFilterCategory(CategoryAll);
    EXPECT_EQ(changes.Count(), 0);
    EXPECT_EQ(setup.Engine.Results().DataGuid(), guid);
    // No item belongs to category 3, so the list becomes empty. It is still a filter pass, with a
    // message and a new identifier.
    setup.Engine.Results().SetFilterCategory(3);
    EXPECT_EQ(changes.Count(), 1);
    EXPECT_NE(setup.Engine.Results().DataGuid(), guid) << "every filter pass names a new result set";
    EXPECT_EQ(setup.Engine.Results().FileCount(), 0);
}

TEST(ResultList, AFilterPassMarksTheRuleFactsStale)
{
    TEngineSetup setup;
    BuildGroups(setup, {{{"a.jpg", 1}, {"b.jpg", 1}}});
    // Running rule 8 first fills the facts about the groups, so that their disappearance after the
    // filter pass can be seen.
    setup.Engine.AutoSelect(8, EmptyAutoSelectParams, false);
    EXPECT_NE(setup.Engine.Results().SelectionRules().GroupInfo(1), nullptr);
    // Starts from a known state: rule 1 is marked stale and the others are not. The pass must then
    // mark the listed rules and clear rule 1, so both directions are checked.
    for (int rule = 1; rule <= AutoSelectRuleCount; ++rule)
        setup.Engine.Results().SetNeedUpdateInfo(rule, rule == 1);
    setup.Engine.Results().ApplyFilter();
    const std::set<int> stale{8, 9, 10, 11, 14, 15, 16};
    for (int rule = 1; rule <= AutoSelectRuleCount; ++rule)
        EXPECT_EQ(setup.Engine.Results().NeedUpdateInfo(rule), stale.contains(rule)) << rule;
    EXPECT_EQ(setup.Engine.Results().SelectionRules().GroupInfo(1), nullptr) << "the facts of the last list are gone";
}

// c.txt is hidden by category 5, so the rule checks only the two jpg files. The hidden file still
// counts as a surviving copy when the group's safety is judged.
TEST(ResultList, SelectionRulesWorkOnTheFilteredList)
{
    TEngineSetup setup;
    BuildGroups(setup, {{{"a.jpg", 1}, {"b.jpg", 1}, {"c.txt", 1}}});
    setup.Engine.Results().SetFilterCategory(5);
    TMessageCounter<TSelectionChanged> changes;
    setup.Engine.AutoSelect(2, EmptyAutoSelectParams, true);
    EXPECT_EQ(changes.Count(), 1);
    // The hidden copy stays unchecked, so the group is safe as it is.
    EXPECT_EQ(setup.Engine.Results().Selection().Count, 2);
    EXPECT_FALSE(setup.Item("/g/c.txt")->IsChecked()) << "hidden by the category filter";
    // Both answers start at -1, a value that differs from the 0 and the 1 expected below, so an
    // answer left unwritten would show.
    int first = -1;
    int unsafe = -1;
    EXPECT_TRUE(setup.Engine.CheckSafeGroupSelection(first, unsafe));
    EXPECT_EQ(unsafe, 0);
    setup.Item("/g/a.jpg")->SetIsChecked(true);
    setup.Item("/g/b.jpg")->SetIsChecked(true);
    // With the hidden copy checked as well, nothing of the group would survive. The check fails
    // and names group 1 as the first unsafe one.
    setup.Item("/g/c.txt")->SetIsChecked(true);
    EXPECT_FALSE(setup.Engine.CheckSafeGroupSelection(first, unsafe));
    EXPECT_EQ(first, 1);
    setup.Engine.AutoFixSelection();
    EXPECT_TRUE(setup.Engine.CheckSafeGroupSelection(first, unsafe));
}

// ---- Search filter ----

TEST(ResultList, TheSearchFilterSeesTheFolderWithATrailingSlash)
{
    TEngineSetup setup;
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    // The items are added by hand and no scan runs, so the test itself puts the engine into the
    // folder-scanning status.
    setup.Engine.Progress().SetStatus(ssScanFolders);
    // A scanner whose paths lack the trailing delimiter.
    setup.Engine.AddFile(std::make_unique<TTreeItem>(QStringLiteral("/mail/inbox"), TFileSpec{"m1", 5}));
    setup.Engine.AddFile(std::make_unique<TTreeItem>(QStringLiteral("/mail/sent"), TFileSpec{"m2", 5}));
    setup.Engine.Results().SetFilterCategory(CategoryAll);
    // Matches only if the filter sees "/mail/inbox/m1". Joined without the delimiter, the path
    // would read "/mail/inboxm1" and the pattern would miss it.
    GlobalSearchFilter().SetFileNamePattern(QStringLiteral("/mail/inbox/*"));
    // No filter pass is asked for after this line: switching the search on has to bring the list
    // up to date by itself.
    GlobalSearchFilter().SetSearchFilterActive(true);
    ASSERT_EQ(setup.Engine.Results().FileCount(), 1);
    EXPECT_EQ(setup.Engine.Results().FilteredFiles()[0]->Name(), QStringLiteral("m1"));
    EXPECT_TRUE(setup.Engine.AllFiles()[1]->IsVisible()) << "filtered out by the search, still of the category";
}

// ---- Views and sorting ----

TEST(ResultList, TreeViewShowsOneRowOfACollapsedGroup)
{
    // Set before the groups are built, because BuildGroups hands the current view mode to the
    // result list.
    AppSettings().SetViewMode(vmTree);
    TEngineSetup setup;
    BuildGroups(setup, {{{"a", 1}, {"b", 2}, {"c", 3}}, {{"d", 1}, {"e", 1}}});
    EXPECT_EQ(Short(setup.VisibleNames()), (QStringList{"a", "b", "c", "d", "e"})) << "groups start expanded";
    setup.Engine.GroupList()[0]->SetExpanded(false);
    // The collapsed state belongs to the group; this brings the visible rows into line with it.
    setup.Engine.Results().UpdateFilter(false);
    EXPECT_EQ(Short(setup.VisibleNames()), (QStringList{"a", "d", "e"}));
    // Collapsing hides rows only. All five items remain in the filtered list and are counted.
    EXPECT_EQ(setup.Engine.Results().FileCount(), 5);

    // Sorting works inside each group, so c, with size 3, becomes the first item of the collapsed
    // group and takes over its single row.
    setup.Engine.Results().SortResults(atSize, soDesc);
    EXPECT_EQ(Short(setup.FilteredNames()), (QStringList{"c", "b", "a", "d", "e"}));
    EXPECT_EQ(Short(setup.VisibleNames()), (QStringList{"c", "d", "e"})) << "the first row in the new order";
    ExpectPositionsMatchIndexes(setup.Engine);
}

// Descending order must not be made by reversing the ascending one, as that would turn round items
// of equal size.
TEST(ResultList, EqualItemsKeepTheirOrderInBothDirections)
{
    TEngineSetup setup;
    BuildGroups(setup, {{{"d", 5}, {"b", 5}, {"a", 5}, {"c", 5}}});
    const QStringList before = setup.FilteredNames();
    setup.Engine.Results().SortResults(atSize, soDesc);
    EXPECT_EQ(setup.FilteredNames(), before);
    setup.Engine.Results().SortResults(atSize, soAsc);
    EXPECT_EQ(setup.FilteredNames(), before);
    setup.Engine.Results().SortResults(atName, soDesc);
    EXPECT_EQ(Short(setup.FilteredNames()), (QStringList{"d", "c", "b", "a"}));
    // All sizes are equal, so this sort moves nothing and the order left by the name sort, d to a,
    // remains.
    setup.Engine.Results().SortResults(atSize, soAsc);
    EXPECT_EQ(Short(setup.FilteredNames()), (QStringList{"d", "c", "b", "a"})) << "ties keep the last order";
    ExpectPositionsMatchIndexes(setup.Engine);
}

TEST(ResultList, TreeViewReversesGroupsOnlyForTheGroupColumn)
{
    AppSettings().SetViewMode(vmTree);
    TEngineSetup setup;
    // Group sizes 6 and 7: the second group is number 1.
    BuildGroups(setup, {{{"p5", 5}, {"p1", 1}}, {{"q4", 4}, {"q3", 3}}});
    // The p files add up to 6 and the q files to 7, and the larger group comes first, so q is
    // group 1 although it was given second.
    EXPECT_EQ(Short(setup.FilteredNames()), (QStringList{"q4", "q3", "p5", "p1"}));
    setup.Engine.Results().SortResults(atSize, soAsc);
    // The smaller file now leads within each group, but group q stays ahead of group p.
    EXPECT_EQ(Short(setup.FilteredNames()), (QStringList{"q3", "q4", "p1", "p5"}));
    setup.Engine.Results().SortResults(atSize, soDesc);
    EXPECT_EQ(Short(setup.FilteredNames()), (QStringList{"q4", "q3", "p5", "p1"}));
    setup.Engine.Results().SortResults(atGroup, soDesc);
    // Only the group column turns the groups round. Inside them the order of the last size sort is
    // kept.
    EXPECT_EQ(Short(setup.FilteredNames()), (QStringList{"p5", "p1", "q4", "q3"}));

    AppSettings().SetViewMode(vmTable);
    setup.Engine.Results().SortResults(atSize, soAsc);
    EXPECT_EQ(Short(setup.FilteredNames()), (QStringList{"p1", "q3", "q4", "p5"})) << "the table ignores groups";
}

TEST(ResultList, SortResultsSortsOnlyWhenSomethingChanged)
{
    TEngineSetup setup;
    BuildGroups(setup, {{{"a", 5}, {"b", 5}}});
    TMessageCounter<TResultSetChanged> changes;
    // The list was built sorted by group, so this first call is a real change. The identical
    // second call sends no message.
    setup.Engine.Results().SortResults(atName, soAsc);
    setup.Engine.Results().SortResults(atName, soAsc);
    EXPECT_EQ(changes.Count(), 1);
    EXPECT_EQ(setup.Engine.Results().SortAttribute(), atName);
    EXPECT_EQ(setup.Engine.Results().SortOrder(), soAsc);
    AppSettings().SetViewMode(vmTree);
    setup.Engine.Results().SortResults(atName, soAsc);
    EXPECT_EQ(changes.Count(), 2) << "the view changed, so the same call sorts again";
    EXPECT_EQ(setup.Engine.Results().SortView(), vmTree);
    EXPECT_EQ(setup.Engine.Status(), ssIdle);
}

TEST(ResultList, AFailedSortLeavesTheEngineIdleAndTheListAsItWas)
{
    StartLog();
    TEngineSetup setup;
    BuildGroups(setup, {{{"b", 5}, {"a", 5}}});
    const QStringList before = setup.FilteredNames();
    // Makes the scanner raise an error when asked for the name key, so the sort fails in the
    // middle of its work.
    setup.Scanner->ThrowingAttribute = atName;
    setup.Engine.Results().SortResults(atName, soAsc);
    EXPECT_EQ(setup.Engine.Status(), ssIdle) << "a status left at sorting refuses every later scan";
    EXPECT_EQ(setup.FilteredNames(), before);
    // The log must hold both the engine's own line and the text of the error raised.
    EXPECT_TRUE(LogText().contains(QStringLiteral("Failed to update sort\nno key")));
    // Shows the effect of the idle status: a new scan may start, and it empties the engine's list.
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    EXPECT_TRUE(setup.Engine.AllFiles().empty()) << "a new scan can still be set up";
}

TEST(ResultList, SortingWithoutAScannerUsesTheBaseOrder)
{
    // No scanner is chosen, so there is no one to ask for a sort key. The list is empty; what
    // counts is that the status returns to idle.
    TScanEngine engine(0ms);
    engine.Results().SetFilterCategory(CategoryAll);
    engine.Results().SortResults(atName, soDesc);
    EXPECT_EQ(engine.Status(), ssIdle);
    EXPECT_EQ(engine.Results().FileCount(), 0);
}

// ---- Statistics, selection, found paths ----

TEST(ResultList, StatisticsCountTheFilteredItemsAgainstAllFound)
{
    TEngineSetup setup;
    BuildGroups(setup, {{{"1.jpg", 1}, {"2.png", 1}, {"3.txt", 1}, {"4.zip", 1}, {"5.mp3", 1}},
                        {{"6.gif", 2}, {"7.bmp", 2}, {"8.doc", 2}, {"9.avi", 2}, {"10", 2}}});
    setup.Engine.Results().SetFilterCategory(5);
    ASSERT_EQ(setup.Engine.Results().FileCount(), 4);
    // The array starts at 0 and categories at 1, so category 5 is read from index 4.
    const TResultStats stats = setup.Engine.Results().GetResultStats();
    EXPECT_EQ(stats[4].Count, 4);
    // The share is taken of all ten items found, not of the four shown: 4 of 10 is 40 percent.
    EXPECT_DOUBLE_EQ(stats[4].Percent, 40.0);
    EXPECT_EQ(stats[4].Size, 1 + 1 + 2 + 2);
    // Items hidden by the filter count for nothing, although a zip file and two documents were
    // found.
    EXPECT_EQ(stats[0].Count, 0);
    EXPECT_EQ(stats[0].Percent, 0.0);
    EXPECT_EQ(stats[2].Count, 0);

    setup.Engine.Results().SetFilterCategory(CategoryAll);
    const TResultStats all = setup.Engine.Results().GetResultStats();
    // By category from 1 to 7: none, one zip, txt and doc, one mp3, four pictures, one avi, and
    // the file named 10, which has no extension.
    const int counts[] = {0, 1, 2, 1, 4, 1, 1};
    for (std::size_t c = 0; c < all.size(); ++c)
        EXPECT_EQ(all[c].Count, counts[c]) << "category " << c + 1;
}

TEST(ResultList, SelectionAndFoundPaths)
{
    TEngineSetup setup;
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    setup.Engine.Progress().SetStatus(ssScanFolders);
    // Two items share /d/photos/, and another folder differs only in letter case. The paths must
    // come out sorted, each once, with the two spellings kept apart.
    for (const char* folder : {"/d/photos/", "/d/Photos/", "/d/photos/", "/a/"})
        setup.Engine.AddFile(std::make_unique<TTreeItem>(QString::fromLatin1(folder), TFileSpec{"x", 10}));
    EXPECT_TRUE(setup.Engine.Results().FoundPaths().isEmpty()) << "nothing filtered yet";
    setup.Engine.Results().SetFilterCategory(CategoryAll);
    EXPECT_EQ(setup.Engine.Results().FoundPaths(), (QStringList{"/a/", "/d/Photos/", "/d/photos/"}));
    EXPECT_FALSE(setup.Engine.Results().HasSelectedItems());
    setup.Engine.Results().FilteredFiles()[0]->SetIsChecked(true);
    setup.Engine.Results().FilteredFiles()[2]->SetIsChecked(true);
    EXPECT_TRUE(setup.Engine.Results().HasSelectedItems());
    EXPECT_EQ(setup.Engine.Results().Selection().Count, 2);
    // Two checked items of size 10 each.
    EXPECT_EQ(setup.Engine.Results().Selection().Size, 20);
}

// ---- Viewer commands ----

TEST(ResultList, WithoutAScannerThePreviewIsClearedAndNothingIsShown)
{
    TScanEngine engine(0ms);
    QImage image(4, 4, QImage::Format_ARGB32);
    // Filled with opaque white first, so a pixel value of 0 afterwards proves that the preview was
    // really cleared.
    image.fill(Qt::white);
    TTreeItem item(QStringLiteral("/d/"), {QStringLiteral("a"), 1});
    engine.GeneratePreview(&item, &image);
    EXPECT_EQ(image.pixel(1, 1), 0u);
    // These calls have no visible result without a scanner. The test only requires that they
    // return, with an item as well as with null.
    engine.ShowFile(&item);
    engine.ShowProperties(&item);
    engine.ShowTrashFolder(nullptr);
    engine.ClearPreview(&image);
}

TEST(ResultList, ShowCommandsUseTheGivenOrTheCurrentItem)
{
    TEngineSetup setup;
    BuildGroups(setup, {{{"a", 1}, {"b", 1}}});
    setup.Engine.ShowFile();
    EXPECT_TRUE(setup.Scanner->ShowCalls.empty()) << "no item, no current item: nothing";
    // Unlike ShowFile, this command reaches the scanner even without an item, which is why the
    // first recorded call names none.
    setup.Engine.ShowTrashFolder();
    setup.Engine.Results().SetCurrentItem(setup.Item("/g/b"));
    setup.Engine.ShowProperties();
    // An item passed in takes precedence over the current one, here /g/a over /g/b.
    setup.Engine.ShowFileWith(setup.Item("/g/a"));
    setup.Engine.ShowFileLocation();
    setup.Engine.ShowTrashFolder();
    EXPECT_EQ(setup.Scanner->ShowCalls,
              (std::vector<QString>{"ShowTrashFolder none", "ShowProperties /g/b", "ShowFileWith /g/a",
                                    "ShowFileLocation /g/b", "ShowTrashFolder /g/b"}));
}

// ---- Removals ----

TEST(ResultList, RemoveFolderComparesExactFolderPrefixes)
{
    // A folder given without its trailing slash means the same folder. Without subfolders only
    // files directly inside are taken, so "/a/" alone removes nothing.
    const struct { const char* Folder; bool Subfolders; QStringList Removed; } cases[] = {
        {"/a/b", false, {"/a/b/1"}},
        {"/a/b/", true, {"/a/b/1", "/a/b/c/2"}},
        // A folder of the same name elsewhere is not inside it.
        {"/x/a/b/", true, {"/x/a/b/5"}},
        // Letter case makes another folder; a longer name is another folder.
        {"/A/B/", true, {}},
        {"/a/", false, {}},
        {"/a/", true, {"/a/b/1", "/a/b/c/2", "/a/bc/3"}},
    };
    for (const auto& c : cases) {
        // A new setup for each row, since a removal changes both the list and the undo stack.
        TEngineSetup setup;
        setup.Engine.InitializeScan(TEngineSetup::AllFiles());
        setup.Engine.Progress().SetStatus(ssScanFolders);
        // Files are named 1 to 5 in the order of the paths, so "/a/b/c/2" is the file of the
        // second path.
        int n = 0;
        for (const char* path : {"/a/b/", "/a/b/c/", "/a/bc/", "/x/y/", "/x/a/b/"})
            setup.Engine.AddFile(std::make_unique<TTreeItem>(QString::fromLatin1(path), TFileSpec{QString::number(++n), 1}));
        setup.Engine.Results().SetFilterCategory(CategoryAll);
        // Taken before the removal; what is missing afterwards counts as removed.
        QStringList all = setup.FilteredNames();
        const TFolder folder(QString::fromLatin1(c.Folder));
        setup.Engine.RemoveFolderFromResults(&folder, c.Subfolders);
        QStringList removed;
        for (const QString& name : all)
            if (!setup.FilteredNames().contains(name))
                removed << name;
        EXPECT_EQ(removed, c.Removed) << c.Folder << " " << c.Subfolders;
        // A removal that matches nothing must not leave an empty entry on the undo stack.
        EXPECT_EQ(setup.Engine.UndoStack().Entries().size(), c.Removed.isEmpty() ? 0u : 1u);
    }
}

TEST(ResultList, RemoveFolderOfTheCurrentItemOrNothing)
{
    TEngineSetup setup;
    BuildGroups(setup, {{{"a", 1}, {"b", 1}}});
    TMessageCounter<TResultSetChanged> changes;
    setup.Engine.RemoveFolderFromResults(nullptr, false);
    setup.Engine.RemoveFileTypeFromResults();
    EXPECT_EQ(changes.Count(), 0) << "no folder, no item: nothing happens";
    // With a null folder the current item supplies it. Both a and b lie in /g/, so the list
    // empties with a single message.
    setup.Engine.Results().SetCurrentItem(setup.Item("/g/a"));
    setup.Engine.RemoveFolderFromResults(nullptr, false);
    EXPECT_EQ(setup.Engine.Results().FileCount(), 0);
    EXPECT_EQ(changes.Count(), 1);
    ASSERT_EQ(setup.Engine.UndoStack().Entries().size(), 1u);
    EXPECT_EQ(setup.Engine.UndoStack().Entries().back().ResolveAction, raRemoveByFolder);
    EXPECT_EQ(setup.Engine.UndoStack().Entries().back().ItemsProcessed.size(), 2u);
}

TEST(ResultList, RemovalsAreRecordedOnlyWithUndo)
{
    // An empty feature set, so sfUndo is not among the scanner's features.
    TEngineSetup setup(TScannerFeatures{});
    BuildGroups(setup, {{{"a.jpg", 1}, {"b.JPG", 1}, {"c.png", 1}}});
    // File types are compared without regard to letter case, so b.JPG goes with a.jpg. Folders, by
    // contrast, are compared exactly.
    setup.Engine.RemoveFileTypeFromResults(setup.Item("/g/a.jpg"));
    EXPECT_EQ(Short(setup.FilteredNames()), (QStringList{"c.png"}));
    EXPECT_TRUE(setup.Engine.UndoStack().Entries().empty());
}

// Group a keeps a3 and a4, still duplicates of each other. Group b is left with b3 alone, which
// goes too, so the entry holds five items: four resolved ones and b3.
TEST(ResultList, RemoveResolvedTakesGroupsLeftWithoutDuplicates)
{
    TEngineSetup setup;
    BuildGroups(setup, {{{"a1", 2}, {"a2", 2}, {"a3", 2}, {"a4", 2}}, {{"b1", 1}, {"b2", 1}, {"b3", 1}}});
    for (const char* name : {"/g/a1", "/g/a2", "/g/b1", "/g/b2"})
        setup.Item(QString::fromLatin1(name))->SetIsResolved(true);
    setup.Engine.RemoveResolved();
    EXPECT_EQ(Short(setup.FilteredNames()), (QStringList{"a3", "a4"}));
    ASSERT_EQ(setup.Engine.UndoStack().Entries().size(), 1u);
    EXPECT_EQ(setup.Engine.UndoStack().Entries().back().ResolveAction, raRemoveResolved);
    EXPECT_EQ(setup.Engine.UndoStack().Entries().back().ItemsProcessed.size(), 5u);
}

TEST(ResultList, RemovalsKeepTheOrderTheListIsSortedIn)
{
    // The two removals treat a lone copy differently: removing by file type leaves d.txt although
    // its partner b.jpg goes, while removing resolved items takes b.jpg together with d.txt.
    struct TCase
    {
        const char* Name;
        std::function<void(TEngineSetup&)> Remove;
        QStringList Left;
    };
    const TCase cases[] = {
        {"file type", [](TEngineSetup& s) { s.Engine.RemoveFileTypeFromResults(s.Item("/g/c.jpg")); },
         {"e.txt", "d.txt", "a.txt"}},
        {"resolved",
         [](TEngineSetup& s) {
             s.Item("/g/d.txt")->SetIsResolved(true);   // its group keeps one copy: the group goes
             s.Engine.RemoveResolved();
         },
         {"e.txt", "c.jpg", "a.txt"}},
    };
    AppSettings().SetViewMode(vmTable);   // sorted across the groups
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TEngineSetup setup;
        BuildGroups(setup, {{{"b.jpg", 2}, {"d.txt", 2}}, {{"a.txt", 1}, {"c.jpg", 1}, {"e.txt", 1}}});
        // Sorted by name descending before the removal, so a list rebuilt in group order would
        // show at once.
        setup.Engine.Results().SortResults(atName, soDesc);
        ASSERT_EQ(Short(setup.FilteredNames()), (QStringList{"e.txt", "d.txt", "c.jpg", "b.jpg", "a.txt"}));
        c.Remove(setup);
        EXPECT_EQ(Short(setup.FilteredNames()), c.Left);
        EXPECT_EQ(setup.Engine.Results().SortAttribute(), atName);
        EXPECT_EQ(setup.Engine.Results().SortOrder(), soDesc);
        // The remaining items move up, so their stored positions have to be renewed as well.
        ExpectPositionsMatchIndexes(setup.Engine);
    }
}

// Only a.jpg is shown when the results are cleared, so only it is removed. b.txt must reappear
// when the category filter is lifted.
TEST(ResultList, ClearResultsLeavesItemsHiddenByTheFilter)
{
    TEngineSetup setup;
    BuildGroups(setup, {{{"a.jpg", 1}, {"b.txt", 1}}});
    setup.Engine.Results().SetFilterCategory(5);
    setup.Engine.ClearResults();
    setup.Engine.Results().SetFilterCategory(CategoryAll);
    EXPECT_EQ(Short(setup.FilteredNames()), (QStringList{"b.txt"}));
    EXPECT_EQ(setup.Engine.UndoStack().Entries().back().ResolveAction, raClearResults);
}
