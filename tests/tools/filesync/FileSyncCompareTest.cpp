/*
 * Builds pairs of small folder trees on disk, compares them and checks the flags, lists and counts
 * that come back. Most tests go through Compare and look entries up by full path with ByPath or by
 * order with RelativeNames. Fault hooks, where used, must be in scope before the comparison, since
 * they act while folders are being read. Some tests carry the result on into the level view, the
 * automatic selection or a one-way copy, to show that what could not be read is neither taken for
 * missing nor written into.
 */
#include "Common.FileOps.Linux.h"
#include "FileSyncTestSupport.h"
#include "TestLog.h"
#include "TestMounts.h"
#include "frFileSync.Compare.h"
#include "frFileSync.Engine.h"
#include "frFileSync.Copy.h"
#include "frFileSync.LevelView.h"

#include <gtest/gtest.h>

#include <map>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvane::test;

namespace {

// Base modification time in seconds. Tests add small offsets to it, so which side is newer never
// depends on the clock.
constexpr qint64 T0 = 1700000000;

struct TTrees
{
    QString Left;
    QString Right;
};

TTrees MakeTrees()
{
    const QString base = MakeTempFolder();
    // Siblings under one fresh folder, so neither root lies inside the other.
    TTrees t{base + "/L", base + "/R"};
    QDir().mkpath(t.Left);
    QDir().mkpath(t.Right);
    return t;
}

// The map's values point to the same entries as the list. Looking up an absent path with []
// inserts a null entry, so absence has to be tested with count or contains, and a looked-up entry
// checked before use.
std::map<QString, TFSObject> ByPath(const TFSObjectList& AList)
{
    std::map<QString, TFSObject> map;
    for (const TFSObject& e : AList)
        map[e->FileName] = e;
    return map;
}

TComparisonResult Compare(const TTrees& T)
{
    std::atomic<bool> cancel{false};
    std::optional<TComparisonResult> result = TFolderComparison(T.Left, T.Right, cancel).CompareFolders();
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // the empty result below then keeps the caller from reading an absent one.
    EXPECT_TRUE(result.has_value());
    return result ? *result : TComparisonResult{};
}

// The panel's entries as paths below ARoot, in list order.
QStringList RelativeNames(const TFSObjectList& AList, const QString& ARoot)
{
    QStringList names;
    // The extra 1 drops the slash: with root "/t/L", the path "/t/L/A/x" is cut at 5 and leaves
    // "A/x".
    for (const TFSObject& e : AList)
        names << e->FileName.mid(ARoot.size() + 1);
    return names;
}

struct TFlags
{
    // The order matters, as the tests fill these by position.
    bool Diff, Newer, Older, Bigger, Smaller, Alone;
};

void ExpectFlags(const TFSObject& E, TFlags F, const char* AWhat)
{
    // Leaves this helper before a null entry is read; the calling test goes on with its next
    // check.
    ASSERT_TRUE(E) << AWhat;
    EXPECT_EQ(E->IsDiff, F.Diff) << AWhat;
    EXPECT_EQ(E->IsNewer, F.Newer) << AWhat;
    EXPECT_EQ(E->IsOlder, F.Older) << AWhat;
    EXPECT_EQ(E->IsBigger, F.Bigger) << AWhat;
    EXPECT_EQ(E->IsSmaller, F.Smaller) << AWhat;
    EXPECT_EQ(E->IsAlone, F.Alone) << AWhat;
}

} // namespace

TEST(FileSyncCompareTest, EveryKindOfDifferenceIsFlaggedOnBothSides)
{
    const TTrees t = MakeTrees();
    WriteFileAt(t.Left + "/same", "equal", T0);
    WriteFileAt(t.Right + "/same", "equal", T0);
    // Equal bytes with different times: newer on one side and older on the other, yet not a
    // difference.
    WriteFileAt(t.Left + "/touched", "equal", T0 + 60);
    WriteFileAt(t.Right + "/touched", "equal", T0);
    // 11 bytes against 5, with the larger file the older one, so size and time point opposite
    // ways.
    WriteFileAt(t.Left + "/sizes", "longer text", T0);
    WriteFileAt(t.Right + "/sizes", "short", T0 + 60);
    // Size and time agree, so reading the bytes is what tells these two apart.
    WriteFileAt(t.Left + "/content", "aaaa", T0);
    WriteFileAt(t.Right + "/content", "aaab", T0);
    WriteFileAt(t.Left + "/sub/only-left", "x", T0);
    // A file and a folder under one name are not a pair: each is expected as alone on its side.
    WriteFileAt(t.Left + "/clash", "file", T0);
    QDir().mkpath(t.Right + "/clash");
    WriteFileAt(t.Left + "/empty", "", T0);
    WriteFileAt(t.Right + "/empty", "", T0 + 1);
    // A millisecond apart: newer, never equal.
    WriteFileAt(t.Left + "/ms", "m", T0, 2);
    // The last argument is in milliseconds; both files share the same whole second, so a
    // comparison by seconds would miss the difference.
    WriteFileAt(t.Right + "/ms", "m", T0, 1);

    const TComparisonResult r = Compare(t);
    auto left = ByPath(r.Files[pnLeft]);
    auto right = ByPath(r.Files[pnRight]);
    ExpectFlags(left[t.Left + "/same"], {false, false, false, false, false, false}, "same L");
    ExpectFlags(left[t.Left + "/touched"], {false, true, false, false, false, false}, "touched L");
    ExpectFlags(right[t.Right + "/touched"], {false, false, true, false, false, false}, "touched R");
    ExpectFlags(left[t.Left + "/sizes"], {true, false, true, true, false, false}, "sizes L");
    ExpectFlags(right[t.Right + "/sizes"], {true, true, false, false, true, false}, "sizes R");
    ExpectFlags(left[t.Left + "/content"], {true, false, false, false, false, false}, "content L");
    ExpectFlags(right[t.Right + "/content"], {true, false, false, false, false, false}, "content R");
    ExpectFlags(left[t.Left + "/sub/only-left"], {true, false, false, false, false, true}, "only-left");
    ExpectFlags(left[t.Left + "/sub"], {true, false, false, false, false, true}, "sub folder");
    ExpectFlags(left[t.Left + "/clash"], {true, false, false, false, false, true}, "clash file");
    ExpectFlags(right[t.Right + "/clash"], {true, false, false, false, false, true}, "clash folder");
    ExpectFlags(left[t.Left + "/empty"], {false, false, true, false, false, false}, "empty L");
    ExpectFlags(left[t.Left + "/ms"], {false, true, false, false, false, false}, "ms L");
    EXPECT_FALSE(right.count(t.Right + "/sub/only-left"));
    // Diffs holds full paths, and a differing pair is entered under both of its paths.
    EXPECT_TRUE(r.Diffs.contains(t.Left + "/content"));
    EXPECT_TRUE(r.Diffs.contains(t.Right + "/content"));
}

TEST(FileSyncCompareTest, ListsAreSortedFoldersFirst)
{
    const TTrees t = MakeTrees();
    WriteFileAt(t.Left + "/b", "1", T0);
    WriteFileAt(t.Left + "/A/x", "1", T0);
    WriteFileAt(t.Left + "/a", "1", T0);
    // A folder is followed at once by its contents and comes before the files beside it. "A" and
    // "a" are separate names here.
    EXPECT_EQ(RelativeNames(Compare(t).Files[pnLeft], t.Left), QStringList({"A", "A/x", "a", "b"}));
}

TEST(FileSyncCompareTest, LinkedFoldersAreNotEntered)
{
    const TTrees t = MakeTrees();
    WriteFileAt(t.Left + "/real/f", "1", T0);
    ASSERT_TRUE(QFile::link(t.Left + "/real", t.Left + "/link"));
    // Points back to the root that holds it, so a walk that followed links would go round without
    // end.
    ASSERT_TRUE(QFile::link(t.Left, t.Left + "/real/loop"));
    const TComparisonResult r = Compare(t);
    EXPECT_EQ(RelativeNames(r.Files[pnLeft], t.Left), QStringList({"real", "real/f"}));
    // Never dropped without a word: the status line counts them.
    EXPECT_EQ(r.LeftOut.LinkedFolders, 2);
    EXPECT_EQ(r.LeftOut.Total(), 2);
}

TEST(FileSyncCompareTest, EqualOrNestedRootsAreRefused)
{
    const TTrees t = MakeTrees();
    QDir().mkpath(t.Left + "/inner");
    // Makes "L2" beside "L": a plain test for a common beginning would wrongly take it for a
    // folder inside "L".
    QDir().mkpath(t.Left + "2");
    ASSERT_TRUE(QFile::link(t.Left, t.Right + "/to-left"));
    // The answer is the reason for refusing, and an empty text means the roots may be used. A
    // trailing slash must not hide that both are one folder.
    EXPECT_FALSE(RootsConflict(t.Left, t.Left + "/").isEmpty());
    EXPECT_FALSE(RootsConflict(t.Left, t.Left + "/inner").isEmpty());
    EXPECT_FALSE(RootsConflict(t.Left + "/inner", t.Left).isEmpty());
    EXPECT_FALSE(RootsConflict(t.Right + "/to-left", t.Left).isEmpty());
    // A sibling whose name merely begins with the other's is fine.
    EXPECT_TRUE(RootsConflict(t.Left, t.Left + "2").isEmpty());
    EXPECT_TRUE(RootsConflict(t.Left, t.Right).isEmpty());
}

TEST(FileSyncCompareTest, CancelAnswersNothing)
{
    const TTrees t = MakeTrees();
    WriteFileAt(t.Left + "/f", "1", T0);
    // Set before the start, so the answer has to be no result at all, which a caller can tell from
    // a comparison of two empty folders.
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(TFolderComparison(t.Left, t.Right, cancel).CompareFolders().has_value());
}

TEST(FileSyncLevelViewTest, RowsPairByNameWithPlaceholdersAndDiffMarks)
{
    const TTrees t = MakeTrees();
    // Same size and time but other content. The difference lies in the file, and the top level
    // must show it on the folder "both".
    WriteFileAt(t.Left + "/both/x", "1", T0);
    WriteFileAt(t.Right + "/both/x", "2", T0);
    WriteFileAt(t.Right + "/right-only/y", "1", T0);
    WriteFileAt(t.Left + "/b", "1", T0);
    WriteFileAt(t.Right + "/b", "1", T0);
    WriteFileAt(t.Left + "/b.txt", "1", T0);
    WriteFileAt(t.Right + "/B", "1", T0);
    const TComparisonResult r = Compare(t);

    // Takes the full lists, the two roots, the folder to show on each side and the differing
    // paths. At the top level no row leads upwards.
    const TLevelView top = BuildLevelView(r.Files, {t.Left, t.Right}, {t.Left, t.Right}, r.Diffs);
    QStringList rows;
    for (std::size_t i = 0; i < top.Rows[pnLeft].size(); ++i) {
        const TFSObject& l = top.Rows[pnLeft][i];
        // One index serves both panels because the rows come in pairs: where a side has no such
        // name, a placeholder fills its row.
        const TFSObject& rr = top.Rows[pnRight][i];
        const auto name = [](const TFSObject& e) {
            return e->IsPlaceholder ? QStringLiteral("-") : e->FileName.section('/', -1);
        };
        // Read from the left row, so a placeholder has to carry the mark as well, as in
        // "-|right-only|diff".
        rows << name(l) + "|" + name(rr) + (l->IsDiff ? "|diff" : "");
    }
    // Names differing in case are different files on Linux; "b" is not
    // marked by the differing "b.txt".
    EXPECT_EQ(rows, QStringList({"both|both|diff", "-|right-only|diff", "-|B|diff", "b|b", "b.txt|-|diff"}));

    const TLevelView inner =
        BuildLevelView(r.Files, {t.Left, t.Right}, {t.Left + "/both", t.Right + "/both"}, r.Diffs);
    // Two rows for one file: below the roots the first row is the one marked IsRoot. The check
    // stops the test before rows that may not exist are read.
    ASSERT_EQ(inner.Rows[pnLeft].size(), 2u);
    EXPECT_TRUE(inner.Rows[pnLeft][0]->IsRoot);
    EXPECT_EQ(inner.Rows[pnLeft][1]->FileName, t.Left + "/both/x");
    EXPECT_EQ(ParentLevel(t.Left + "/both"), t.Left);
}

TEST(FileSyncCompareTest, OnlyFilesAndFoldersAreListed)
{
    const TTrees t = MakeTrees();
    WriteFileAt(t.Left + "/plain", "1", T0);
    WriteFileAt(t.Right + "/plain", "1", T0);
    WriteFileAt(t.Left + "/target", "linked", T0);
    ASSERT_TRUE(QFile::link(t.Left + "/target", t.Left + "/to-file"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(t.Left + "/pipe").constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(t.Right + "/plain-pipe").constData(), 0600), 0);
    // Reading this through the link would never reach an end, so it must be ruled out by its kind
    // and not by its content.
    ASSERT_TRUE(QFile::link("/dev/zero", t.Left + "/zero"));
    ASSERT_TRUE(QFile::link(t.Left + "/nothing-here", t.Left + "/dangling"));
    // The same name on both sides: a pipe opposite a file is never read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(t.Left + "/both").constData(), 0600), 0);
    WriteFileAt(t.Right + "/both", "x", T0);

    const TComparisonResult r = Compare(t);
    // A link to a regular file is listed like a file, unlike a link to a folder.
    EXPECT_EQ(RelativeNames(r.Files[pnLeft], t.Left), QStringList({"plain", "target", "to-file"}));
    EXPECT_EQ(r.Files[pnRight].size(), 2u);
    // Four on the left (pipe, zero, dangling, both) and one on the right (plain-pipe). The regular
    // file "both" on the right is still listed.
    EXPECT_EQ(r.LeftOut.Special, 5);
    EXPECT_EQ(r.LeftOut.Total(), 5);
}

TEST(FileSyncCompareTest, AFolderThatCannotBeReadIsMarkedAndNothingIsCopiedIntoIt)
{
    const TTrees t = MakeTrees();
    WriteFileAt(t.Left + "/locked/new.txt", "only left", T0);
    WriteFileAt(t.Right + "/locked/old.txt", "hidden", T0);
    WriteFileAt(t.Left + "/open/a.txt", "a", T0);
    TFileOpsFaults faults;
    // The hook returns an error number to make the listing fail, or 0 to let it proceed. A hook is
    // used because file modes would not keep out a test run as root.
    faults.OnListFolder = [&](const QString& APath) { return APath == t.Right + "/locked" ? EACCES : 0; };
    // Declared after faults, so it ends before the hooks it refers to are destroyed.
    TFileOpsFaults::TScope scope(faults);

    const TComparisonResult r = Compare(t);
    EXPECT_EQ(r.Unreadable, QStringList({t.Right + "/locked"}));
    auto left = ByPath(r.Files[pnLeft]);
    auto right = ByPath(r.Files[pnRight]);
    ASSERT_TRUE(right[t.Right + "/locked"]);
    EXPECT_TRUE(right[t.Right + "/locked"]->IsUnreadable);
    EXPECT_TRUE(right[t.Right + "/locked"]->IsDiff);
    // What the unreadable folder holds is unknown: not missing, not selected.
    const TFSObject inside = left[t.Left + "/locked/new.txt"];
    ASSERT_TRUE(inside);
    EXPECT_FALSE(inside->IsAlone);
    EXPECT_TRUE(inside->CounterpartUnknown);
    EXPECT_TRUE(left[t.Left + "/open/a.txt"]->IsAlone);

    // Copies the list but not the entries, so ticks set through it show in "inside" and in the
    // result the copy works from.
    TFSObjectList entries = r.Files[pnLeft];
    ApplyAutoSelect(entries, auNewestOrMissing);
    EXPECT_FALSE(inside->IsChecked);
    // Checked by hand, it is refused and says why.
    ApplyAutoSelect(entries, auAll);
    std::atomic<bool> cancel{false};
    TCopyOutcome outcome;
    TOneWayCopy(r, cancel).Run(pnLeft, outcome);
    EXPECT_FALSE(QFileInfo::exists(t.Right + "/locked/new.txt"));
    EXPECT_TRUE(QFileInfo::exists(t.Right + "/open/a.txt"));
    // The file in "open" was copied without complaint, so the one problem belongs to the refused
    // file.
    ASSERT_EQ(outcome.Problems.size(), 1);
    EXPECT_TRUE(outcome.Problems[0].startsWith(t.Left + "/locked/new.txt: ")) << outcome.Problems[0].toStdString();
}

// A folder whose listing fails after it was opened (fdopendir or readdir
// failing, through the seam at the reading), and one that can be listed but
// not searched (every entry's examination fails with EACCES, as in a folder
// of mode 0444): each is marked unreadable, counted on the status line,
// never shown as empty or complete, never said to hold "not files or
// folders", and nothing is copied into it.
TEST(FileSyncCompareTest, AFolderWhoseListingFailsPartWayIsUnreadable)
{
    const struct
    {
        const char* Name;
        // A pointer to a member lets one loop body set a different hook for each case.
        std::function<int(const QString&)> TFileOpsFaults::*Hook;
        int Error;
    } cases[] = {
        {"reading fails", &TFileOpsFaults::OnReadFolder, EIO},
        {"listed but not searched", &TFileOpsFaults::OnSearchFolder, EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTrees t = MakeTrees();
        WriteFileAt(t.Left + "/docs/new.txt", "only left", T0);
        WriteFileAt(t.Right + "/docs/kept.txt", "right", T0);
        WriteFileAt(t.Right + "/docs/inner/deep.txt", "right", T0);
        WriteFileAt(t.Left + "/open/a.txt", "a", T0);
        TFileOpsFaults faults;
        faults.*(c.Hook) = [&](const QString& APath) { return APath == t.Right + "/docs" ? c.Error : 0; };
        TFileOpsFaults::TScope scope(faults);

        const TComparisonResult r = Compare(t);
        EXPECT_EQ(r.Unreadable, QStringList({t.Right + "/docs"}));
        EXPECT_EQ(r.LeftOut.Total(), 0) << "its entries are unknown, not \"not files or folders\"";
        auto left = ByPath(r.Files[pnLeft]);
        auto right = ByPath(r.Files[pnRight]);
        ASSERT_TRUE(right[t.Right + "/docs"]);
        EXPECT_TRUE(right[t.Right + "/docs"]->IsUnreadable);
        // Entries read before the failure are dropped as well, since part of a listing could pass
        // for the whole.
        EXPECT_FALSE(right.contains(t.Right + "/docs/kept.txt"));
        const TFSObject inside = left[t.Left + "/docs/new.txt"];
        ASSERT_TRUE(inside);
        EXPECT_TRUE(inside->CounterpartUnknown);
        EXPECT_FALSE(inside->IsAlone);

        TFSObjectList entries = r.Files[pnLeft];
        // Ticks everything, the doubtful file included, so it is the copy itself that has to
        // refuse it.
        ApplyAutoSelect(entries, auAll);
        std::atomic<bool> cancel{false};
        TCopyOutcome outcome;
        TOneWayCopy(r, cancel).Run(pnLeft, outcome);
        EXPECT_FALSE(QFileInfo::exists(t.Right + "/docs/new.txt"));
        EXPECT_TRUE(QFileInfo::exists(t.Right + "/open/a.txt"));
    }
}

// A folder replaced by a link after the listing of its parent saw it is not
// listed through the link.
TEST(FileSyncCompareTest, AFolderReplacedByALinkAfterItsListingIsUnreadable)
{
    const TTrees t = MakeTrees();
    WriteFileAt(t.Right + "/docs/kept.txt", "right", T0);
    const QString elsewhere = MakeTempFolder();
    WriteFileAt(elsewhere + "/other.txt", "elsewhere", T0);
    TFileOpsFaults faults;
    faults.OnListFolder = [&](const QString& APath) {
        if (APath == t.Right + "/docs") {
            // The name has to be free before the link can be made. The hook then returns 0, so the
            // real listing runs and meets the link.
            QDir(APath).removeRecursively();
            QFile::link(elsewhere, APath);
        }
        return 0;
    };
    TFileOpsFaults::TScope scope(faults);
    const TComparisonResult r = Compare(t);
    EXPECT_EQ(r.Unreadable, QStringList({t.Right + "/docs"}));
    EXPECT_FALSE(ByPath(r.Files[pnRight]).contains(t.Right + "/docs/other.txt"));
}

TEST(FileSyncCompareTest, AnUnreadableRootLeavesTheOtherSideUnknown)
{
    const TTrees t = MakeTrees();
    WriteFileAt(t.Left + "/f", "1", T0);
    TFileOpsFaults faults;
    faults.OnListFolder = [&](const QString& APath) { return APath == t.Right ? EIO : 0; };
    TFileOpsFaults::TScope scope(faults);
    const TComparisonResult r = Compare(t);
    EXPECT_EQ(r.Unreadable, QStringList({t.Right}));
    ASSERT_EQ(r.Files[pnLeft].size(), 1u);
    // Were this entry marked as alone, the choice of missing files would pick a whole tree merely
    // because the other root could not be read.
    EXPECT_FALSE(r.Files[pnLeft][0]->IsAlone);
    EXPECT_TRUE(r.Files[pnLeft][0]->CounterpartUnknown);
}

TEST(FileSyncCompareTest, APipeSwappedInAfterTheListingIsNeverWaitedOn)
{
    const TTrees t = MakeTrees();
    WriteFileAt(t.Left + "/f", "abcd", T0);
    WriteFileAt(t.Right + "/f", "abcd", T0);
    // An untouched pair beside the swapped one, to show that ordinary files are still compared and
    // found equal.
    WriteFileAt(t.Left + "/g", "same", T0);
    WriteFileAt(t.Right + "/g", "same", T0);
    // The left tree is listed first; the swap happens as the right one is.
    TFileOpsFaults faults;
    // The two files had equal size and time, so their bytes must be read. Opening a pipe for
    // reading normally blocks until someone opens it for writing, and nobody does here: a plain
    // open would hang the test.
    faults.OnListFolder = [&](const QString& APath) {
        if (APath == t.Right) {
            QFile::remove(t.Left + "/f");
            ::mkfifo(QFile::encodeName(t.Left + "/f").constData(), 0600);
        }
        return 0;
    };
    TFileOpsFaults::TScope scope(faults);
    const TComparisonResult r = Compare(t);
    auto left = ByPath(r.Files[pnLeft]);
    auto right = ByPath(r.Files[pnRight]);
    // What could not be read is never taken for equal.
    EXPECT_TRUE(left[t.Left + "/f"]->IsDiff);
    EXPECT_TRUE(right[t.Right + "/f"]->IsDiff);
    EXPECT_FALSE(right[t.Right + "/g"]->IsDiff);
}

// One folder has many paths (bind mounts, links) but one identity: roots are
// refused by identity, whether one is the other, lies below it, or is shown
// inside it by a mount the walk meets.
TEST(FileSyncCompareTest, RootsNestedThroughABindMountAreRefused)
{
    const QString base = MakeTempFolder();
    const QString work = base + "/Work";
    const QString mirror = base + "/Mirror";
    WriteFileAt(work + "/sub/doc.txt", "work", T0);
    WriteFileAt(mirror + "/own.txt", "mirror", T0);
    // From here on mirror/inner shows the folder work itself, with sub/doc.txt in it. The mount
    // may need rights the test lacks, hence the skip below.
    const TTestMount bind(work, mirror + "/inner", nullptr, MS_BIND);
    if (!bind.Active())
        GTEST_SKIP() << "bind mounts are refused here: " << bind.Refusal();

    const struct
    {
        QString Left, Right, Refusal;
    } cases[] = {
        {work, mirror, NestedRootsText()},               // the walk of Mirror meets Work
        {mirror, work, NestedRootsText()},
        {work + "/sub", mirror, NestedRootsText()},      // ... meets Work/sub below the mount
        {mirror + "/inner", work, SameRootsText()},      // one is the other
        {mirror + "/inner/sub", work, NestedRootsText()},  // ".." leads from one to the other
        {work + "/sub", mirror + "/own", QString()},     // apart: compared as usual
    };
    QDir().mkpath(mirror + "/own");
    for (const auto& c : cases) {
        SCOPED_TRACE((c.Left + " | " + c.Right).toStdString());
        TFileSyncEngine engine;
        QString refusal = engine.SetRoots(c.Left, c.Right);
        // A refusal can come at two points: from SetRoots at once, or from the comparison when its
        // walk meets the other root. The case passes whichever of them gives the expected text.
        if (refusal.isEmpty()) {
            std::atomic<bool> cancel{false};
            refusal = engine.TakeComparison(engine.Compare(cancel, nullptr));
        }
        EXPECT_EQ(refusal, c.Refusal);
        // Files are held exactly when nothing was refused. The one accepted case has doc.txt on
        // its left, so its list cannot be empty for another reason.
        EXPECT_EQ(engine.Files(pnLeft).empty(), !c.Refusal.isEmpty());
    }
}

TEST(FileSyncCompareTest, NamesThatAreNotUtf8AreCountedAsNamesThatCannotBeCarried)
{
    StartTestLog();
    const TTrees t = MakeTrees();
    WriteFileAt(t.Left + "/plain.txt", "1", T0);
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. The names are built as raw bytes and
    // passed to system calls, since a QString would not keep them. The hyphen after each escape
    // also ends it, as a hex digit there would be read as part of it.
    const QByteArray folder = QFile::encodeName(t.Left) + "/bad-\xff-folder";
    const QByteArray file = QFile::encodeName(t.Left) + "/bad-\xfe-file";
    ASSERT_EQ(::mkdir(folder.constData(), 0755), 0);
    const int fd = ::open(file.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    const TComparisonResult r = Compare(t);
    EXPECT_EQ(RelativeNames(r.Files[pnLeft], t.Left), QStringList({"plain.txt"}));
    EXPECT_EQ(r.LeftOut.BadNames, 2);
    EXPECT_EQ(r.LeftOut.Special, 0) << "a name is not \"not a file or folder\"";
    // One line for the folder and one for the file, so the log accounts for both.
    EXPECT_EQ(TestLogText().count("Item skipped (invalid chars in name)"), 2);
}

// A copy killed part-way leaves its temporary file beside the target: never
// compared as content, and removed by the next comparison once its writer
// is gone.
TEST(FileSyncCompareTest, OurOwnTemporaryFilesAreLeftOutAndAGoneWritersAreRemoved)
{
    StartTestLog();
    const TTrees t = MakeTrees();
    WriteFileAt(t.Left + "/a.jpg", "photo", T0);
    // The id of a process that has ended.
    const pid_t child = ::fork();
    // _exit ends the child without running the exit handlers and buffer flushes it inherited from
    // the test. The parent then waits for it, because an ended process keeps its id until it is
    // collected.
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    // The number after the prefix is the writer's process id, which decides the file's fate: this
    // one belongs to the ended child, the next to the running test.
    const QString gone = WriteFile(t.Right + "/.korvane-sync-" + QString::number(child) + "-5x9", "half a photo");
    const QString working =
        WriteFile(t.Right + "/sub/.korvane-sync-" + QString::number(::getpid()) + "-7k2", "being written");

    // A user's file of a name like ours is the user's.
    WriteFileAt(t.Left + "/.korvane-sync-notes.txt", "notes", T0);

    const TComparisonResult r = Compare(t);
    // "sub" is listed although the one file in it is left out.
    EXPECT_EQ(RelativeNames(r.Files[pnRight], t.Right), QStringList({"sub"}));
    EXPECT_EQ(RelativeNames(r.Files[pnLeft], t.Left), QStringList({".korvane-sync-notes.txt", "a.jpg"}));
    // Files of our own are not reported as left out, unlike links, pipes and bad names.
    EXPECT_EQ(r.LeftOut.Total(), 0);
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_TRUE(QFileInfo::exists(working)) << "its writer is still at work";
    const QString log = TestLogText();
    EXPECT_TRUE(log.contains("Removed the temporary file of a copy that did not finish: " + gone)) << log.toStdString();
    EXPECT_FALSE(log.contains(working));
    // So a copy the other way has nothing of ours to carry.
    for (const TFSObject& e : r.Files[pnRight])
        EXPECT_FALSE(e->FileName.contains(".korvane-sync-"));
}
