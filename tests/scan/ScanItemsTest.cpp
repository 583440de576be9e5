/*
 * Exercises the flags on scan items and the group logic that decides whether a selection is safe
 * and which copy counts as the original. Most tests start from three existing items in one group,
 * change flags on the items and read the outcome from the group. The two sides share state: the
 * group caches its safe-selection verdict, and checking, removing or resolving a member resets it.
 * Tests that watch the cache therefore call CheckSafeSelection first to fill it.
 */
#include "Common.CodeUtils.h"
#include "ScanTestItems.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// The folder ends in a slash because path and name are joined as they stand. The fixed size of 10
// is what makes three items total 30 in the size test.
TFakeItem MakeItem(const QString& AName, bool AExists = true)
{
    return TFakeItem(QStringLiteral("/home/u/"), AName, 10, AExists);
}

// The group hands back the very addresses it was given, so the items are fixture members that last
// through the test. They start out existing, unchecked and not visible.
struct ScanItemGroup : ::testing::Test
{
    TGroup Group;
    TFakeItem A = MakeItem("a");
    TFakeItem B = MakeItem("b");
    TFakeItem C = MakeItem("c");

    void SetUp() override
    {
        Group.Add(&A);
        Group.Add(&B);
        Group.Add(&C);
    }
};
}

TEST(ScanItems, ExtensionAndNameWithoutExtension)
{
    struct TCase { const char* Name; const char* Ext; const char* Stem; };
    // The split is at the last dot, so a.tar.gz gives .gz and a.tar. With no dot, only a leading
    // dot, or a dot that sits before a slash, both calls return the whole name.
    const TCase cases[] = {
        {"readme", "readme", "readme"},
        {"a.tar.gz", ".gz", "a.tar"},
        {"photo.JPG", ".JPG", "photo"},
        {".bashrc", ".bashrc", ".bashrc"},
        {"trailing.", ".", "trailing"},
        {"dir.d/inner", "dir.d/inner", "dir.d/inner"},
    };
    for (const TCase& c : cases) {
        const TFakeItem item = MakeItem(QString::fromUtf8(c.Name));
        EXPECT_EQ(item.Extension(), QString::fromUtf8(c.Ext)) << c.Name;
        EXPECT_EQ(item.NameNoExt(), QString::fromUtf8(c.Stem)) << c.Name;
    }
}

TEST(ScanItems, NamesAndPaths)
{
    TFakeItem item = MakeItem("x.txt");
    EXPECT_EQ(item.FullName(), "/home/u/x.txt");
    EXPECT_EQ(item.DisplayName(), "/home/u/x.txt");
    EXPECT_EQ(item.DisplayPath(), "/home/u/");
    EXPECT_EQ(item.UUID(), "/home/u/x.txt");
    EXPECT_EQ(item.GroupNo(), 0);
    EXPECT_TRUE(item.DestDir().isEmpty());
    item.SetDestLocation("/trash/files/x.txt");
    EXPECT_EQ(item.DestDir(), "/trash/files/");
    EXPECT_EQ(item.FileFlags().Bits(), 0) << "a new item has no flag set";
}

TEST_F(ScanItemGroup, CheckingAResolvedItemLeavesItUnchecked)
{
    // Resolving comes first here: the later check is refused outright, so the stored flag stays
    // clear too, not just the reading.
    A.SetIsResolved(true);
    A.SetIsChecked(true);
    EXPECT_FALSE(A.IsChecked());
    EXPECT_FALSE(A.FileFlags().Contains(ffChecked));
}

TEST_F(ScanItemGroup, UncheckingARemovedItemChangesNothing)
{
    A.SetIsChecked(true);
    A.SetIsRemoved(true);
    // B and C are still unchecked, so the verdict is safe. It has to be cached at this point, or
    // the last expectation would have nothing to preserve.
    ASSERT_TRUE(Group.CheckSafeSelection(false, cmSHA256));
    ASSERT_EQ(Group.SafeSelection(), ssSafe);

    A.SetIsChecked(false);
    EXPECT_TRUE(A.FileFlags().Contains(ffChecked)) << "the flag stays, only the reading is false";
    EXPECT_EQ(Group.SafeSelection(), ssSafe) << "no change, so the cached answer stays";
}

TEST_F(ScanItemGroup, AutoRemoveResolvedTiesRemovalToResolution)
{
    A.SetIsResolved(true, true);
    EXPECT_TRUE(A.IsRemoved());
    A.SetIsResolved(false, true);
    EXPECT_FALSE(A.IsResolved());
    EXPECT_FALSE(A.IsRemoved());

    // Switching the option off between resolving and undoing must not leave
    // the restored item hidden for good.
    A.SetIsResolved(true, true);
    // The undo passes false for the option, yet it must also clear the removal set by the previous
    // call.
    A.SetIsResolved(false, false);
    EXPECT_FALSE(A.IsRemoved());

    B.SetIsResolved(true, false);
    EXPECT_FALSE(B.IsRemoved()) << "with the option off resolving does not remove";
}

TEST_F(ScanItemGroup, FlagChangesResetTheCachedSafeSelection)
{
    struct TCase { const char* Name; std::function<void(TFileInfo&)> Change; };
    const TCase cases[] = {
        {"checked", [](TFileInfo& i) { i.SetIsChecked(true); }},
        {"removed", [](TFileInfo& i) { i.SetIsRemoved(true); }},
        {"resolved", [](TFileInfo& i) { i.SetIsResolved(true); }},
    };
    for (const TCase& c : cases) {
        // A fresh group and item for each case keep one change from influencing the next.
        TGroup group;
        TFakeItem item = MakeItem("x");
        group.Add(&item);
        // Called only to fill the cache; if it were still unknown, the final expectation would
        // pass without proving a reset.
        group.CheckSafeSelection(false, cmSHA256);
        ASSERT_NE(group.SafeSelection(), ssUnknown);
        c.Change(item);
        EXPECT_EQ(group.SafeSelection(), ssUnknown) << c.Name;
    }
}

TEST_F(ScanItemGroup, VisibilityNeedsTheFlagAndNoRemoval)
{
    A.SetIsVisible(true);
    EXPECT_TRUE(A.IsVisible());
    // Removal masks visibility without clearing the flag, which is why undoing it shows the item
    // again with no second SetIsVisible.
    A.SetIsRemoved(true);
    EXPECT_FALSE(A.IsVisible());
    A.SetIsRemoved(false);
    EXPECT_TRUE(A.IsVisible());
}

TEST_F(ScanItemGroup, EveryItemCheckedIsUnsafeUntilAllAreSettled)
{
    for (TFakeItem* item : {&A, &B, &C})
        item->SetIsChecked(true);
    EXPECT_FALSE(Group.CheckSafeSelection(false, cmSHA256));
    EXPECT_EQ(Group.CheckedCount(), 0) << "no item is visible yet";

    // These changes also drop the cached unsafe verdict, so no explicit reset is needed. B is
    // removed but not resolved, so it alone still counts as unresolved.
    A.SetIsResolved(true);
    B.SetIsRemoved(true);
    C.SetIsResolved(true);
    EXPECT_TRUE(Group.CheckSafeSelection(false, cmSHA256));
    EXPECT_EQ(Group.UnResolvedCount(), 1);
}

TEST_F(ScanItemGroup, OneUncheckedItemIsSafeOnlyWhileItExists)
{
    A.SetIsChecked(true);
    B.SetIsChecked(true);
    C.SetExists(false);
    // With false as the first argument existence is not considered, so the missing C still counts
    // as the copy that is kept.
    EXPECT_TRUE(Group.CheckSafeSelection(false, cmSHA256));
    // Without this reset the next call would return the cached true and never notice that C is
    // gone.
    Group.NeedRecalcSafeSelection();
    EXPECT_FALSE(Group.CheckSafeSelection(true, cmSHA256));
    EXPECT_FALSE(Group.CheckSafeSelection(false, cmSHA256)) << "the cached answer holds until reset";
}

TEST_F(ScanItemGroup, EmptyFoldersModeIsAlwaysSafe)
{
    for (TFakeItem* item : {&A, &B, &C})
        item->SetIsChecked(true);
    EXPECT_TRUE(Group.CheckSafeSelection(true, cmEmptyFolders));
    EXPECT_EQ(Group.SafeSelection(), ssUnknown) << "nothing is cached";
    EXPECT_FALSE(Group.CheckSafeSelection(true, cmSHA256));
}

TEST_F(ScanItemGroup, FixSelectionUnchecksTheFirstLiveCheckedItem)
{
    Group.CheckSafeSelection(false, cmSHA256);
    Group.FixSelection();
    EXPECT_FALSE(A.IsChecked() || B.IsChecked() || C.IsChecked());
    EXPECT_EQ(Group.SafeSelection(), ssUnknown) << "reset even when nothing changed";

    A.SetIsChecked(true);
    // A is checked but missing, so it is passed over and B becomes the first to lose its mark. One
    // unchecked existing copy is enough, so C stays checked.
    A.SetExists(false);
    B.SetIsChecked(true);
    C.SetIsChecked(true);
    Group.FixSelection();
    EXPECT_TRUE(A.IsChecked());
    EXPECT_FALSE(B.IsChecked());
    EXPECT_TRUE(C.IsChecked());
}

TEST_F(ScanItemGroup, GuessOriginalFollowsListPosition)
{
    // Positions 3, 1, 2 order the items B, C, A, which differs from the order they were added in.
    A.SetIndexInList(3);
    B.SetIndexInList(1);
    C.SetIndexInList(2);
    Group.GuessOriginal();
    EXPECT_EQ(Group.OriginalCandidate(), &B) << "all hidden: first existing by position";

    C.SetIsVisible(true);
    Group.GuessOriginal();
    EXPECT_EQ(Group.OriginalCandidate(), &C) << "a visible existing item wins";

    // C was the candidate until now; a new guess that finds nothing must clear it rather than keep
    // the old pointer.
    for (TFakeItem* item : {&A, &B, &C})
        item->SetExists(false);
    Group.GuessOriginal();
    EXPECT_EQ(Group.OriginalCandidate(), nullptr);
}

TEST_F(ScanItemGroup, ResolvedItemsAreNeverTheOriginal)
{
    // After a batch of links the first copy may itself be a link now.
    A.SetIndexInList(1);
    B.SetIndexInList(2);
    C.SetIndexInList(3);
    A.SetIsResolved(true);
    // The argument names an item to leave out, and nullptr leaves out none. A holds the lowest
    // position but is skipped as resolved.
    EXPECT_EQ(Group.GetOriginal(nullptr), &B);
    Group.GuessOriginal();
    EXPECT_EQ(Group.OriginalCandidate(), &B);
    B.SetIsResolved(true);
    C.SetIsResolved(true);
    EXPECT_EQ(Group.GetOriginal(nullptr), nullptr);
}

TEST_F(ScanItemGroup, GetOriginalPrefersUncheckedVisibleItems)
{
    A.SetIndexInList(1);
    B.SetIndexInList(2);
    C.SetIndexInList(3);
    EXPECT_EQ(Group.GetOriginal(nullptr), &A) << "no visible item: first unchecked existing";
    B.SetIsVisible(true);
    EXPECT_EQ(Group.GetOriginal(nullptr), &B);
    // Leaving out B removes the only visible item, so the choice falls back to unchecked existing
    // ones by position: A, then C once A is checked.
    EXPECT_EQ(Group.GetOriginal(&B), &A);
    A.SetIsChecked(true);
    EXPECT_EQ(Group.GetOriginal(&B), &C);
    C.SetExists(false);
    EXPECT_EQ(Group.GetOriginal(&B), nullptr);

    // A new position re-sorts on the next call.
    C.SetExists(true);
    A.SetIsChecked(false);
    // Position 0 puts C ahead of A at 1. A is unchecked again, so a stale order would return A.
    C.SetIndexInList(0);
    EXPECT_EQ(Group.GetOriginal(&B), &C);
}

TEST(ScanItems, EqualPositionsFallBackToThePath)
{
    TGroup group;
    // Neither item gets a position, so they tie and /a/y sorts before /b/z. Adding z first ensures
    // insertion order cannot produce the expected result.
    TFakeItem z(QStringLiteral("/b/"), QStringLiteral("z")), y(QStringLiteral("/a/"), QStringLiteral("y"));
    group.Add(&z);
    group.Add(&y);
    group.GuessOriginal();
    EXPECT_EQ(group.OriginalCandidate(), &y);
    // Guessing reorders the group's own list, not a copy.
    EXPECT_EQ(group.Files().front(), &y);
}

TEST_F(ScanItemGroup, FirstExistingSkipsResolvedItems)
{
    A.SetIsResolved(true);
    B.SetExists(false);
    EXPECT_EQ(Group.GetFirstExisting(), &C);
    C.SetIsResolved(true);
    EXPECT_EQ(Group.GetFirstExisting(), nullptr);
}

TEST_F(ScanItemGroup, GroupCountsAndSize)
{
    Group.SetGroupNo(4);
    EXPECT_EQ(A.GroupNo(), 4);
    EXPECT_EQ(A.Group(), &Group);
    // Size is read after this call: three items of 10 make 30.
    Group.CalcSize();
    EXPECT_EQ(Group.Size(), 30u);
    A.SetIsVisible(true);
    B.SetIsVisible(true);
    B.SetIsChecked(true);
    EXPECT_EQ(Group.Count(), 3);
    EXPECT_EQ(Group.VisibleCount(), 2);
    EXPECT_EQ(Group.CheckedCount(), 1);
}

TEST(ScanItems, DuplicateMarkCountsEachItemOnce)
{
    // The duplicate counter is shared by all items, so marks left by earlier tests must be cleared
    // before counting.
    TFileInfo::Reset();
    TFakeItem item = MakeItem("x");
    TFakeItem other = MakeItem("y");
    std::vector<std::thread> workers;
    // Eight threads make 8000 calls on one item, yet only the change from unmarked to marked may
    // count, so the total rises by 1.
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&] {
            for (int k = 0; k < 1000; ++k)
                item.SetHasDuplicate(true);
        });
    // The threads capture the item by reference, so they must finish before the count is read and
    // the locals go away.
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(TFileInfo::DuplicateCount(), 1);
    other.SetHasDuplicate(true);
    EXPECT_EQ(TFileInfo::DuplicateCount(), 2);
    item.SetHasDuplicate(false);
    // Clearing an already clear mark must not count down again, or the total would reach 0 while
    // the other item is still marked.
    item.SetHasDuplicate(false);
    EXPECT_EQ(TFileInfo::DuplicateCount(), 1);
    TFileInfo::Reset();
    EXPECT_EQ(TFileInfo::DuplicateCount(), 0);
}

TEST(ScanItems, ShortHintNamesModifiedTimeAndSize)
{
    TFakeItem item(QStringLiteral("/d/"), QStringLiteral("f"), 2048);
    const QDateTime modified(QDate(2024, 5, 1), QTime(10, 0));
    item.SetModified(modified);
    // 2048 bytes are shown as 2 KB, so a kilobyte is 1024 here. The date text comes from
    // ValueToText on both sides, so the test does not depend on its format.
    EXPECT_EQ(item.ShortHint(TFileSizeUnits::Kilobytes), "Modified: " + ValueToText(modified) + ", Size: 2 KB");
    EXPECT_EQ(item.ShortHint(TFileSizeUnits::Bytes), "Modified: " + ValueToText(modified) + ", Size: 2 048 B");
    EXPECT_EQ(item.LongHint(TFileSizeUnits::Kilobytes), item.ShortHint(TFileSizeUnits::Kilobytes));
}

TEST(ScanItems, FolderBase)
{
    // A folder built from a name alone has no parent and reports itself as neither existing nor
    // empty, and Delete returns false.
    TFolder folder(QStringLiteral("/home/u"));
    EXPECT_EQ(folder.DisplayName(), "/home/u");
    EXPECT_FALSE(folder.Exists());
    EXPECT_FALSE(folder.IsEmpty());
    EXPECT_EQ(folder.Parent(), nullptr);
    EXPECT_FALSE(folder.Delete());
    folder.SetName(QStringLiteral("/x"));
    EXPECT_EQ(folder.Name(), "/x");
}
