// The engine's resolve actions and undo over a scanner whose file operations
// are scripted: which item fails, throws or asks the engine to stop.

#include "ScanEngineFakes.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

using namespace engine_test;

// Found by the comparisons of the test macros (the record's own namespace).
bool operator==(const TProgressInfo& A, const TProgressInfo& B)
{
    // Refused takes no part in the comparison, so a result that carries refusals still equals {3,
    // 3, 1}. Tests that care about the refusals check them separately.
    return A.TotalItems == B.TotalItems && A.Current == B.Current && A.Failed == B.Failed;
}

// Google Test finds this by the argument's type and uses it when a comparison fails. It prints the
// same three numbers that the comparison reads.
void PrintTo(const TProgressInfo& AInfo, std::ostream* AOut)
{
    *AOut << "{total " << AInfo.TotalItems << ", current " << AInfo.Current << ", failed " << AInfo.Failed << "}";
}

namespace {

// One folder of the scripted disk: it exists while the disk lists it, is empty
// while no listed file or folder lies below it.
class TScriptedFolder final : public TFolder
{
public:
    // The disk is held by reference: a folder sees deletions made through any other folder object,
    // and the set has to outlive them all.
    TScriptedFolder(const QString& AName, std::set<QString>& ADisk, QString ARoot)
        : TFolder(AName), FDisk(ADisk), FRoot(std::move(ARoot))
    {
    }
    bool Exists() const override { return FDisk.contains(FName); }
    bool IsEmpty() const override
    {
        // The set is sorted, so names that begin with this folder's name come directly after it
        // and one look at the next entry is enough. After "/d/b/deep/" comes "/d/b/deep/er/", so
        // that folder is not empty. The trailing slash matters: without it "/d/a" would also match
        // "/d/ab/".
        const auto it = FDisk.upper_bound(FName);
        return it == FDisk.end() || !it->startsWith(FName);
    }
    // Takes out only the folder's own entry and does not look at what lies below it. A folder that
    // is no longer listed answers false.
    bool Delete() override { return FDisk.erase(FName) == 1; }
    std::unique_ptr<TFolder> Parent() const override
    {
        // The null parent is what ends an upward walk at the root of the scripted disk.
        if (FName == FRoot)
            return nullptr;
        // The search starts at the second last character to step over the trailing slash. For
        // "/d/b/deep/" it finds the slash at index 4, and left(5) gives "/d/b/".
        const QString parent = FName.left(FName.lastIndexOf(QLatin1Char('/'), -2) + 1);
        return std::make_unique<TScriptedFolder>(parent, FDisk, FRoot);
    }

private:
    std::set<QString>& FDisk;
    QString FRoot;
};

// Records every operation as "<operation> <full name>" and answers from the
// script. It touches no file.
class TScriptedScanner final : public TTreeScanner
{
public:
    // The engine is kept here too, because Act has to call StopAction on it in the middle of an
    // operation.
    TScriptedScanner(TScanEngine& AEngine, TScannerFeatures AFeatures) : TTreeScanner(AEngine, AFeatures), FEngine(AEngine)
    {
    }

    std::set<QString> FailOn;   // full names whose operation answers false
    QString StopAt;             // the engine is asked to stop while this item is handled
    QString ThrowAt;            // this item's operation raises
    // In the order of the calls, with failed and throwing ones included. Tests read it through
    // TakeCalls, which also empties it.
    std::vector<QString> Calls;
    std::set<QString> Disk;     // folders ("/d/a/") and files, for the empty-folder pass
    QString DiskRoot = QStringLiteral("/d/");

    bool DeleteFile(TFileInfo& AFile, bool APermanently) override
    {
        // The file leaves the scripted disk only on success. A failed delete keeps it listed, so
        // its folder does not count as empty.
        const bool done = Act(APermanently ? "delete" : "trash", AFile);
        if (done)
            Disk.erase(AFile.FullName());
        return done;
    }
    // The new location is the plain concatenation of folder and name, so the destination's name
    // must end in a slash: "/elsewhere/" and x1.txt give "/elsewhere/x1.txt". A failed move leaves
    // both the disk and the item as they were.
    bool MoveFile(TFileInfo& AFile, const TFolder* ADest, bool AKeep) override
    {
        const bool done = Act(AKeep ? "move-keep" : "move", AFile);
        if (done) {
            Disk.erase(AFile.FullName());
            AFile.SetDestLocation(ADest->Name() + AFile.Name());
        }
        return done;
    }
    bool Rename(TFileInfo& AFile, const QString& ANewName) override
    {
        // The new name becomes part of the recorded operation, as in "rename-to-x1_dup.txt
        // /d/a/x1.txt". The item itself keeps its name, so later lookups by the old full name
        // still find it.
        return Act(QStringLiteral("rename-to-") + ANewName, AFile);
    }
    bool LinkToOriginal(TFileInfo& AFile, TFSLinkType AType) override
    {
        return Act(AType == ltHardLink ? "hardlink" : "symlink", AFile);
    }
    bool UnDeleteFile(TFileInfo& AFile, bool APermanently) override
    {
        return Act(APermanently ? "undelete" : "untrash", AFile);
    }
    bool PutBack(TFileInfo& AFile) override { return Act("putback", AFile); }
    bool Unlink(TFileInfo& AFile, TFSLinkType AType) override
    {
        return Act(AType == ltHardLink ? "unlink-hard" : "unlink-sym", AFile);
    }
    bool RestoreName(TFileInfo& AFile) override { return Act("restorename", AFile); }
    std::unique_ptr<TFolder> GetFolderByName(const QString& AName) override
    {
        // A folder object comes back for any name, listed or not; Exists tells the two apart.
        return std::make_unique<TScriptedFolder>(AName, Disk, DiskRoot);
    }

private:
    // The one path through which both the actions and their undo operations go, so FailOn, StopAt
    // and ThrowAt affect an undo just as they do an action. Tests clear them before an undo that
    // should run through.
    bool Act(const QString& AOperation, TFileInfo& AFile)
    {
        // Recorded before anything can go wrong, so the item that throws still shows up in Calls.
        Calls.push_back(AOperation + QLatin1Char(' ') + AFile.FullName());
        if (AFile.FullName() == ThrowAt)
            throw std::runtime_error("the disk is on fire");
        // Asking for a stop does not fail the item. It still answers by FailOn, so the item at
        // which the engine is stopped normally counts as done.
        if (AFile.FullName() == StopAt)
            FEngine.StopAction();
        return !FailOn.contains(AFile.FullName());
    }

    TScanEngine& FEngine;
};

// Every progress report, and whether it came on the main thread.
struct TReports
{
    // The bool beside each report is the finished flag. The thread check is gathered separately in
    // OnMainThread.
    std::vector<std::pair<TProgressInfo, bool>> All;
    // Once a single report has come from another thread this stays false, whatever the later
    // reports do.
    bool OnMainThread = true;

    TProgressCallback Callback()
    {
        // The callback captures this object, so the TReports must stay alive and in place until
        // the action has returned.
        return [this](const TProgressInfo& AInfo, bool AFinished) {
            OnMainThread = OnMainThread && QThread::currentThread() == qApp->thread();
            All.emplace_back(AInfo, AFinished);
        };
    }
    // Needs at least one report, since back() on an empty vector is undefined.
    const TProgressInfo& Last() const { return All.back().first; }
};

// Three files of one size in /d/a/, two of another in /d/b/, one alone.
class ResolveActionsTest : public ::testing::Test
{
protected:
    // The settings are shared by the whole program. Resetting them here keeps an option set by one
    // test, such as auto-remove or the empty-folder pass, from reaching the next.
    void SetUp() override
    {
        StartLog();
        AppSettings().ResetToDefaults(false);
        Build({sfLocalFS, sfFileMask, sfUndo});
    }

    // AExtra: more files (folder and file), listed on the scripted disk too.
    void Build(TScannerFeatures AFeatures, const std::vector<std::pair<QString, TFileSpec>>& AExtra = {})
    {
        // A test may call Build again to get other features or files. That replaces the whole
        // setup, so item pointers taken before the call must not be used after it.
        FSetup = std::make_unique<TEngineSetup>();
        // A mode of its own, so this scanner is created fresh.
        FSetup->Engine.Registry().AddScanner(cmBBB, [this, AFeatures] {
            // The lambda reads FSetup only when the scanner is created, which is why the setup is
            // assigned before the mode is chosen.
            return std::make_unique<TScriptedScanner>(FSetup->Engine, AFeatures);
        });
        FSetup->Engine.SetScanMode(cmBBB);
        // The cast holds because the factory registered for this mode makes nothing but a
        // TScriptedScanner. The pointer does not own the scanner and is renewed by each Build.
        FScanner = static_cast<TScriptedScanner*>(FSetup->Engine.CurrentScanner());
        FSetup->Scanner = FScanner;
        // Equal sizes make the groups: three x files of 10, two y files of 20 and two w files of
        // 40. z.txt has no partner, so the result list holds seven items.
        FScanner->Add("/d/a/", {"x1.txt", 10});
        FScanner->Add("/d/a/", {"x2.txt", 10});
        FScanner->Add("/d/a/", {"x3.txt", 10});
        FScanner->Add("/d/b/", {"y1.jpg", 20});
        FScanner->Add("/d/b/", {"y2.jpg", 20});
        FScanner->Add("/d/c/", {"z.txt", 30});
        FScanner->Add("/d/b/", {"w1.bin", 40});
        FScanner->Add("/d/b/deep/er/", {"w2.bin", 40});
        // This list is kept in step with the items by hand. A file left out here would make its
        // folder look empty to IsEmpty and so open to removal.
        FScanner->Disk = {"/d/",         "/d/a/",         "/d/a/x1.txt",   "/d/a/x2.txt",
                          "/d/a/x3.txt", "/d/b/",         "/d/b/y1.jpg",   "/d/b/y2.jpg",
                          "/d/b/w1.bin", "/d/b/deep/",    "/d/b/deep/er/", "/d/b/deep/er/w2.bin"};
        for (const auto& [folder, spec] : AExtra) {
            FScanner->Add(folder, spec);
            // Two extra files may share a folder; the set simply ignores the second insert.
            FScanner->Disk.insert(folder);
            FScanner->Disk.insert(folder + spec.Name);
        }
        FSetup->Scan();
    }

    TScanEngine& Engine() { return FSetup->Engine; }
    TFileInfo* Item(const QString& AName) { return FSetup->Item(AName); }

    // Adds to the selection and does not clear what was checked before. Each name has to belong to
    // an item, as the lookup result is used without a test.
    void Check(const QStringList& ANames)
    {
        for (const QString& name : ANames)
            Item(name)->SetIsChecked(true);
    }

    // Reads the engine's full list and not the filtered one, so resolved items that a filter or
    // auto-remove hides are found too.
    QStringList Resolved()
    {
        QStringList names;
        for (const auto& item : Engine().AllFiles())
            if (item->IsResolved())
                names << item->FullName();
        return names;
    }

    // Hands over the record and leaves an empty one behind, so the next expectation sees only the
    // calls made since.
    std::vector<QString> TakeCalls() { return std::exchange(FScanner->Calls, {}); }

    std::unique_ptr<TEngineSetup> FSetup;
    TScriptedScanner* FScanner = nullptr;
};

// The whole x group. With all three selected, no unselected copy remains, which is what the
// last-copy tests need.
const QStringList AllX{"/d/a/x1.txt", "/d/a/x2.txt", "/d/a/x3.txt"};

} // namespace

// x1 and x3 go to the trash while x2 fails. Since x2 stays where it is, x3 is not the last copy
// and may still go.
TEST_F(ResolveActionsTest, AFailedItemIsCountedAndTheOthersAreResolvedAndUndoable)
{
    Check(AllX);
    FScanner->FailOn = {"/d/a/x2.txt"};
    TReports reports;
    // Created before the action so that it counts both messages: the window disabled at the start
    // and enabled again at the end.
    TMessageCounter<TDisableUiMessage> disables;

    const TProgressInfo result = Engine().DeleteSelected(false, reports.Callback());

    // A failed item still counts as handled, so Current reaches 3 of 3 with one failure.
    EXPECT_EQ(result, (TProgressInfo{3, 3, 1})) << "the caller reads the failures from the answer";
    ASSERT_GE(reports.All.size(), 3u);
    EXPECT_EQ(reports.All.front().first, (TProgressInfo{3, 0, 0}));
    EXPECT_FALSE(reports.All.front().second);
    EXPECT_EQ(reports.Last(), result);
    EXPECT_TRUE(reports.All.back().second);
    // Written as i + 1 < size because size() is unsigned: size() - 1 would wrap round for an empty
    // vector.
    for (std::size_t i = 0; i + 1 < reports.All.size(); ++i)
        EXPECT_FALSE(reports.All[i].second) << "only the last report is the finished one";
    EXPECT_TRUE(reports.OnMainThread);
    EXPECT_EQ(disables.Count(), 2);
    EXPECT_TRUE(disables.OnMainThread());

    EXPECT_EQ(Resolved(), (QStringList{"/d/a/x1.txt", "/d/a/x3.txt"}));
    EXPECT_FALSE(Item("/d/a/x1.txt")->IsChecked());
    EXPECT_TRUE(Item("/d/a/x2.txt")->IsChecked()) << "a failed item stays selected for a retry";
    ASSERT_EQ(Engine().UndoStack().Entries().size(), 1u);
    EXPECT_EQ(Engine().UndoStack().Entries().back().ResolveAction, raMoveToTrash);
    EXPECT_EQ(FSetup->Names(Engine().UndoStack().Entries().back().ItemsProcessed), (QStringList{"/d/a/x1.txt", "/d/a/x3.txt"}));
    EXPECT_TRUE(LogText().contains("File moved to trash: /d/a/x1.txt"));
    EXPECT_FALSE(LogText().contains("File moved to trash: /d/a/x2.txt"));

    // Throws away the trash calls, so the comparison after the undo holds undo operations only.
    TakeCalls();
    const TProgressInfo undone = Engine().UndoLastAction({});
    EXPECT_EQ(undone, (TProgressInfo{2, 2, 0}));
    // The entry lists only what succeeded, so x2, which never left its place, is not asked for an
    // undo.
    EXPECT_EQ(TakeCalls(), (std::vector<QString>{"untrash /d/a/x1.txt", "untrash /d/a/x3.txt"}));
    EXPECT_TRUE(Resolved().isEmpty());
    EXPECT_FALSE(Item("/d/a/x1.txt")->IsChecked()) << "an undone item stays unchecked";
    EXPECT_TRUE(Engine().UndoStack().Entries().empty());
}

// The first batch deletes x1 and y1 and leaves x2 checked. The second finds only x2 selected, and
// x3, never selected, remains as the surviving copy.
TEST_F(ResolveActionsTest, RetryActsOnTheItemsStillSelected)
{
    Check({"/d/a/x1.txt", "/d/a/x2.txt", "/d/b/y1.jpg"});
    FScanner->FailOn = {"/d/a/x2.txt"};
    EXPECT_EQ(Engine().DeleteSelected(true, {}).Failed, 1);
    FScanner->FailOn.clear();
    TakeCalls();
    EXPECT_EQ(Engine().DeleteSelected(true, {}), (TProgressInfo{1, 1, 0}));
    EXPECT_EQ(TakeCalls(), std::vector<QString>{"delete /d/a/x2.txt"});
    // Each batch makes its own entry, and the undos take the newest first: x2 alone, then the pair
    // from the first batch.
    ASSERT_EQ(Engine().UndoStack().Entries().size(), 2u);

    Engine().UndoLastAction({});
    EXPECT_EQ(TakeCalls(), std::vector<QString>{"undelete /d/a/x2.txt"});
    Engine().UndoLastAction({});
    // y1 is expected before x1, although the names were checked the other way round. The undo
    // order is not the order of selection.
    EXPECT_EQ(TakeCalls(), (std::vector<QString>{"undelete /d/b/y1.jpg", "undelete /d/a/x1.txt"}));
    EXPECT_TRUE(Resolved().isEmpty());
}

TEST_F(ResolveActionsTest, EachActionCallsItsOperationAndRecordsItsEntry)
{
    // The move row captures this by reference, so it is declared before the table and outlives it.
    const TFolder dest(QStringLiteral("/elsewhere/"));
    const struct
    {
        const char* Name;
        // A std::function, because the move row's lambda captures dest and could not become a
        // plain function pointer.
        std::function<TProgressInfo(TScanEngine&)> Act;
        TResolveAction Recorded;
        QString Call;
        QString UndoCall;
        QString SuccessLine;
    } cases[] = {
        {"delete", [](TScanEngine& E) { return E.DeleteSelected(true, {}); }, raDeletePermanently,
         "delete /d/a/x1.txt", "undelete /d/a/x1.txt", "File deleted: /d/a/x1.txt"},
        {"trash", [](TScanEngine& E) { return E.DeleteSelected(false, {}); }, raMoveToTrash, "trash /d/a/x1.txt",
         "untrash /d/a/x1.txt", "File moved to trash: /d/a/x1.txt"},
        {"move", [&dest](TScanEngine& E) { return E.MoveSelected(&dest, true, {}); }, raMoveToFolder,
         "move-keep /d/a/x1.txt", "putback /d/a/x1.txt", "File /d/a/x1.txt moved to /elsewhere/"},
        {"rename", [](TScanEngine& E) { return E.RenameSelected("_dup", false, true, {}); }, raRename,
         "rename-to-x1_dup.txt /d/a/x1.txt", "restorename /d/a/x1.txt", "File /d/a/x1.txt renamed to x1_dup.txt"},
        {"symlink", [](TScanEngine& E) { return E.ReplaceSelected({}, ltSymLink); }, raReplaceWithSymLink,
         "symlink /d/a/x1.txt", "unlink-sym /d/a/x1.txt", "File replaced with link: /d/a/x1.txt"},
        {"hard link", [](TScanEngine& E) { return E.ReplaceSelected({}, ltHardLink); }, raReplaceWithHardLink,
         "hardlink /d/a/x1.txt", "unlink-hard /d/a/x1.txt", "File replaced with link: /d/a/x1.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Checked anew in each row, as an undone item comes back unchecked. The undo at the end of
        // a row restores the state the next row starts from.
        Check({"/d/a/x1.txt"});
        EXPECT_EQ(c.Act(Engine()), (TProgressInfo{1, 1, 0}));
        EXPECT_EQ(TakeCalls(), std::vector<QString>{c.Call});
        // Exactly one entry also shows that the undo of the previous row took its own entry away.
        ASSERT_EQ(Engine().UndoStack().Entries().size(), 1u);
        EXPECT_EQ(Engine().UndoStack().Entries().back().ResolveAction, c.Recorded);
        EXPECT_TRUE(LogText().contains(c.SuccessLine));
        EXPECT_EQ(Engine().UndoLastAction({}), (TProgressInfo{1, 1, 0}));
        EXPECT_EQ(TakeCalls(), std::vector<QString>{c.UndoCall});
        EXPECT_TRUE(Resolved().isEmpty());
        EXPECT_TRUE(Engine().UndoStack().Entries().empty());
    }
}

// The stop is asked for while x2 is being handled. x2 is completed and recorded, x3 is never
// reached, and the stop itself is not a failure.
TEST_F(ResolveActionsTest, AStopHalfWayKeepsWhatWasDoneUndoable)
{
    Check(AllX);
    FScanner->StopAt = "/d/a/x2.txt";
    TReports reports;
    const TProgressInfo result = Engine().DeleteSelected(false, reports.Callback());
    EXPECT_EQ(result.Failed, 0);
    EXPECT_TRUE(reports.All.back().second) << "a stopped batch still ends with the finished report";
    EXPECT_EQ(TakeCalls(), (std::vector<QString>{"trash /d/a/x1.txt", "trash /d/a/x2.txt"}));
    EXPECT_TRUE(Item("/d/a/x3.txt")->IsChecked());
    ASSERT_EQ(Engine().UndoStack().Entries().size(), 1u);
    EXPECT_EQ(Engine().UndoStack().Entries().back().ItemsProcessed.size(), 2u);

    // The undo runs through the same Act, so a name left here would ask the engine to stop again
    // during the undo.
    FScanner->StopAt.clear();
    Engine().UndoLastAction({});
    EXPECT_EQ(TakeCalls(), (std::vector<QString>{"untrash /d/a/x1.txt", "untrash /d/a/x2.txt"}));
    EXPECT_TRUE(Resolved().isEmpty());
}

// An exception ends the batch, unlike an operation that answers false: x1 is done, x2 throws, and
// x3 is not tried. The entry still has to hold x1.
TEST_F(ResolveActionsTest, AFailureThatEndsTheBatchKeepsWhatWasDoneUndoable)
{
    Check(AllX);
    FScanner->ThrowAt = "/d/a/x2.txt";
    TReports reports;
    TMessageCounter<TDisableUiMessage> disables;
    Engine().MoveSelected(nullptr, false, {});  // no destination: refused, nothing touched
    EXPECT_TRUE(TakeCalls().empty());
    EXPECT_TRUE(LogText().contains("Failed to move selected"));

    const TFolder dest(QStringLiteral("/elsewhere/"));
    Engine().MoveSelected(&dest, false, reports.Callback());
    // x2 appears because Act records a call before it throws; the missing x3 shows that the batch
    // ended there.
    EXPECT_EQ(TakeCalls(), (std::vector<QString>{"move /d/a/x1.txt", "move /d/a/x2.txt"}));
    EXPECT_TRUE(LogText().contains("Failed to move selected"));
    EXPECT_TRUE(LogText().contains("the disk is on fire"));
    EXPECT_TRUE(reports.All.back().second);
    // Two messages for each of the two calls, the refused one without a destination included.
    EXPECT_EQ(disables.Count(), 4) << "the window is enabled again after either end";
    EXPECT_EQ(Resolved(), QStringList{"/d/a/x1.txt"});
    ASSERT_EQ(Engine().UndoStack().Entries().size(), 1u);
    EXPECT_EQ(FSetup->Names(Engine().UndoStack().Entries().back().ItemsProcessed), QStringList{"/d/a/x1.txt"});
}

// The undo brings back y1, stops, and must keep an entry with the two remaining items so that a
// second undo can finish the work.
TEST_F(ResolveActionsTest, AnUndoStoppedHalfWayLeavesTheRestOnTheStack)
{
    Check({"/d/a/x1.txt", "/d/a/x2.txt", "/d/b/y1.jpg"});
    Engine().DeleteSelected(true, {});
    TakeCalls();
    FScanner->StopAt = "/d/b/y1.jpg";  // the first one handled
    // Only the total is checked here. It covers the whole entry, although just one item was
    // handled before the stop.
    EXPECT_EQ(Engine().UndoLastAction({}).TotalItems, 3);
    EXPECT_EQ(TakeCalls(), std::vector<QString>{"undelete /d/b/y1.jpg"});
    EXPECT_EQ(Resolved(), (QStringList{"/d/a/x1.txt", "/d/a/x2.txt"}));
    ASSERT_EQ(Engine().UndoStack().Entries().size(), 1u);
    EXPECT_EQ(Engine().UndoStack().Entries().back().ResolveAction, raDeletePermanently);

    FScanner->StopAt.clear();
    // The shortened entry gives the new total: two items, not the original three.
    EXPECT_EQ(Engine().UndoLastAction({}), (TProgressInfo{2, 2, 0}));
    EXPECT_EQ(TakeCalls(), (std::vector<QString>{"undelete /d/a/x1.txt", "undelete /d/a/x2.txt"}));
    EXPECT_TRUE(Engine().UndoStack().Entries().empty());
}

// A failed undo does not lose the item. x2 stays resolved, and the entry shrinks to x2 alone with
// the same action, so the next undo can try it again.
TEST_F(ResolveActionsTest, WhatAnUndoCouldNotPutBackStaysOnTheStack)
{
    Check({"/d/a/x1.txt", "/d/a/x2.txt", "/d/b/y1.jpg"});
    Engine().DeleteSelected(false, {});
    TakeCalls();
    FScanner->FailOn = {"/d/a/x2.txt"};  // its place is taken, say
    EXPECT_EQ(Engine().UndoLastAction({}), (TProgressInfo{3, 3, 1}));
    EXPECT_EQ(Resolved(), QStringList{"/d/a/x2.txt"});
    ASSERT_EQ(Engine().UndoStack().Entries().size(), 1u);
    EXPECT_EQ(Engine().UndoStack().Entries().back().ResolveAction, raMoveToTrash);
    EXPECT_EQ(FSetup->Names(Engine().UndoStack().Entries().back().ItemsProcessed), QStringList{"/d/a/x2.txt"});

    FScanner->FailOn.clear();
    TakeCalls();
    EXPECT_EQ(Engine().UndoLastAction({}), (TProgressInfo{1, 1, 0}));
    EXPECT_EQ(TakeCalls(), std::vector<QString>{"untrash /d/a/x2.txt"});
    EXPECT_TRUE(Resolved().isEmpty());
    EXPECT_TRUE(Engine().UndoStack().Entries().empty());
}

TEST_F(ResolveActionsTest, WithoutUndoSupportNothingIsRecorded)
{
    // Builds the fixture a second time, now without sfUndo.
    Build({sfLocalFS, sfFileMask});
    Check({"/d/a/x1.txt", "/d/a/x2.txt", "/d/b/y1.jpg"});
    EXPECT_EQ(Engine().DeleteSelected(true, {}), (TProgressInfo{3, 3, 0}));
    EXPECT_EQ(Resolved().size(), 3);
    EXPECT_TRUE(Engine().UndoStack().Entries().empty());
    TakeCalls();
    // With nothing on the stack the undo answers a default record and does not call the scanner.
    EXPECT_EQ(Engine().UndoLastAction({}), TProgressInfo{});
    EXPECT_TRUE(TakeCalls().empty());
}

// The engine already exists when the setting changes, so the new value has to reach an engine in
// use and not only one built afterwards.
TEST_F(ResolveActionsTest, TheEngineOwnOptionDecidesWhetherAResolvedItemLeavesTheList)
{
    // Nothing but the options the engine was given says it; an undo always
    // brings the item back.
    for (const bool autoRemove : {false, true}) {
        SCOPED_TRACE(autoRemove ? "auto-remove on" : "auto-remove off");
        AppSettings().SetAutoRemoveResolved(autoRemove);
        Check({"/d/a/x1.txt"});
        ASSERT_EQ(Engine().DeleteSelected(false, {}), (TProgressInfo{1, 1, 0}));
        // Item still finds the file after auto-remove: a removed item leaves the filtered list,
        // not the engine's full list, which is what lets the undo bring it back.
        EXPECT_TRUE(Item("/d/a/x1.txt")->IsResolved());
        EXPECT_EQ(Item("/d/a/x1.txt")->IsRemoved(), autoRemove);
        EXPECT_EQ(FSetup->FilteredNames().contains("/d/a/x1.txt"), !autoRemove);
        ASSERT_EQ(Engine().UndoLastAction({}), (TProgressInfo{1, 1, 0}));
        EXPECT_FALSE(Item("/d/a/x1.txt")->IsRemoved());
    }
}

// x1 is checked but hidden once only jpg files are shown. The batch therefore has a total of one,
// and x1 keeps its check mark for later.
TEST_F(ResolveActionsTest, AnItemHiddenByTheCategoryFilterIsNeitherCountedNorActedOn)
{
    Check({"/d/a/x1.txt", "/d/b/y1.jpg"});
    Engine().Results().SetFilterCategory(ResultCategoryOf(".jpg"));
    ASSERT_EQ(FSetup->FilteredNames(), (QStringList{"/d/b/y1.jpg", "/d/b/y2.jpg"}));
    EXPECT_EQ(Engine().DeleteSelected(true, {}), (TProgressInfo{1, 1, 0}));
    EXPECT_EQ(TakeCalls(), std::vector<QString>{"delete /d/b/y1.jpg"});
    EXPECT_TRUE(Item("/d/a/x1.txt")->IsChecked());
}

// y1 is unselected and serves as the original of y2, giving y1_dup.jpg. The three x files have no
// such copy, hence three failures among four items.
TEST_F(ResolveActionsTest, RenamingAsTheOriginalWithoutOneCountsAsAFailureAndGoesOn)
{
    // Every copy of x is selected: none is left to take the name from.
    Check(AllX + QStringList{"/d/b/y2.jpg"});
    EXPECT_EQ(Engine().RenameSelected("_dup", true, true, {}), (TProgressInfo{4, 4, 3}));
    // A single call shows that the x files fail before the scanner is asked to rename anything.
    EXPECT_EQ(TakeCalls(), std::vector<QString>{"rename-to-y1_dup.jpg /d/b/y2.jpg"});
    EXPECT_TRUE(LogText().contains("Failed to rename file /d/a/x1.txt"));
}

// Deleting w2 empties /d/b/deep/er/, and only its removal empties /d/b/deep/, then /d/b/. The walk
// ends at /d/, which still holds other folders.
TEST_F(ResolveActionsTest, TheEmptyFolderPassWalksUpwardsFromTheDeepestFolder)
{
    // A third copy of y and of w elsewhere, so every file below /d/b/ can go.
    Build({sfLocalFS, sfFileMask, sfUndo}, {{"/d/k/", {"y3.jpg", 20}}, {"/d/k/", {"w3.bin", 40}}});
    AppSettings().SetRemoveEmptyFolders(true);
    Check({"/d/b/y1.jpg", "/d/b/y2.jpg", "/d/b/w1.bin", "/d/b/deep/er/w2.bin"});
    EXPECT_EQ(Engine().DeleteSelected(true, {}).Failed, 0);
    EXPECT_EQ(FScanner->Disk, (std::set<QString>{"/d/", "/d/a/", "/d/a/x1.txt", "/d/a/x2.txt", "/d/a/x3.txt", "/d/k/",
                                                 "/d/k/w3.bin", "/d/k/y3.jpg"}))
        << "/d/b/ and everything left empty below it go; /d/ still holds /d/a/";
    QStringList removals;
    for (const QString& line : LogText().split(QLatin1Char('\n'))) {
        const qsizetype at = line.indexOf("Removed empty folder: ");
        // The searched text is 22 characters long, so mid starts at the folder's name. Anything
        // the log puts before that text on the line is skipped.
        if (at >= 0)
            removals << line.mid(at + 22).trimmed();
    }
    // The order counts: a parent is not empty until its child has gone, so the deepest folder has
    // to be logged first.
    EXPECT_EQ(removals, (QStringList{"/d/b/deep/er/", "/d/b/deep/", "/d/b/"}));
}

// Removing the type of y1 takes both jpg files and leaves five of seven items; ClearResults then
// takes those five. The undos run in reverse, giving five items and then seven.
TEST_F(ResolveActionsTest, UndoOfRemovalsBringsTheItemsBackNewestFirst)
{
    Engine().RemoveFileTypeFromResults(Item("/d/b/y1.jpg"));
    Engine().ClearResults();
    ASSERT_TRUE(FSetup->FilteredNames().isEmpty());
    // Created after the two removals, so it counts only the change that the undo announces.
    TMessageCounter<TResultSetChanged> changes;
    EXPECT_EQ(Engine().UndoLastAction({}).TotalItems, 5);
    EXPECT_EQ(changes.Count(), 1);
    EXPECT_EQ(FSetup->FilteredNames().size(), 5) << "the cleared items are back, the jpg files not yet";
    Engine().UndoLastAction({});
    EXPECT_EQ(FSetup->FilteredNames().size(), 7);
    EXPECT_TRUE(Engine().UndoStack().Entries().empty());
}

TEST_F(ResolveActionsTest, AnActionAskedForWhileAnotherRunsIsRefused)
{
    Check({"/d/a/x1.txt", "/d/a/x2.txt", "/d/b/y1.jpg"});
    TProgressInfo nested{-1, -1, -1};
    bool asked = false;
    Engine().DeleteSelected(true, [&](const TProgressInfo&, bool) {
        // Only the first report starts the nested call. Without the flag each later report would
        // ask again.
        if (!std::exchange(asked, true))
            nested = Engine().DeleteSelected(true, {});
    });
    EXPECT_EQ(TakeCalls().size(), 3u) << "each item once";
    EXPECT_EQ(nested.Failed, nested.TotalItems) << "nothing was handled by the refused call";
    // The log line proves that the nested call really was made and turned away.
    EXPECT_TRUE(LogText().contains("Another action is running"));
    EXPECT_EQ(Engine().UndoStack().Entries().size(), 1u);
}

// x1 and x2 may go because a copy remains each time. When x3 comes up the other two are gone, so
// it is refused, and a refusal counts as a failure: {3, 3, 1}.
TEST_F(ResolveActionsTest, TheLastCopyOfAGroupIsLeftAsItIsByEveryActionThatTakesItAway)
{
    const TFolder dest(QStringLiteral("/elsewhere/"));
    const struct
    {
        const char* Name;
        std::function<TProgressInfo(TScanEngine&)> Act;
        QString LastCall;  // the operation on the last item that may go
    } cases[] = {
        {"delete", [](TScanEngine& E) { return E.DeleteSelected(true, {}); }, "delete /d/a/x2.txt"},
        {"trash", [](TScanEngine& E) { return E.DeleteSelected(false, {}); }, "trash /d/a/x2.txt"},
        {"move", [&dest](TScanEngine& E) { return E.MoveSelected(&dest, false, {}); }, "move /d/a/x2.txt"},
        {"symlink", [](TScanEngine& E) { return E.ReplaceSelected({}, ltSymLink); }, "symlink /d/a/x2.txt"},
        {"hard link", [](TScanEngine& E) { return E.ReplaceSelected({}, ltHardLink); }, "hardlink /d/a/x2.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Check(AllX);  // the user insisted: "Continue anyway"
        const TProgressInfo result = c.Act(Engine());
        EXPECT_EQ(result, (TProgressInfo{3, 3, 1}));
        EXPECT_EQ(TakeCalls().back(), c.LastCall) << "x3 is never handed to the scanner";
        // An assertion that ends the test here, as the lines below index the first refusal.
        ASSERT_EQ(result.Refused.size(), 1u);
        EXPECT_EQ(result.Refused[0].Path, "/d/a/x3.txt");
        EXPECT_EQ(result.Refused[0].Reason, "No other copy of it is left");
        EXPECT_TRUE(Item("/d/a/x3.txt")->IsChecked());
        EXPECT_FALSE(Item("/d/a/x3.txt")->IsResolved());
        EXPECT_TRUE(LogText().contains("Left as it is: /d/a/x3.txt"));
        ASSERT_EQ(Engine().UndoStack().Entries().size(), 1u);
        EXPECT_EQ(Engine().UndoLastAction({}).Failed, 0);
        // Drops the undo calls, so that back() in the next row looks at that row's own action.
        TakeCalls();
    }
}

// The same full selection that makes the other actions refuse x3 passes here, because a renamed
// file is still a copy of the content.
TEST_F(ResolveActionsTest, ARenameKeepsTheContentInPlaceAndIsNeverRefused)
{
    Check(AllX);
    const TProgressInfo result = Engine().RenameSelected("_dup", false, true, {});
    EXPECT_EQ(result, (TProgressInfo{3, 3, 0}));
    EXPECT_TRUE(result.Refused.empty());
    EXPECT_EQ(TakeCalls().size(), 3u);
}

// y1 goes and y2 is refused but stays checked. The retry therefore holds y2 alone, finds y1
// already gone, and refuses again without calling the scanner.
TEST_F(ResolveActionsTest, TheRefusalsReachTheFinishedReportAndARetryRefusesAgain)
{
    Check({"/d/b/y1.jpg", "/d/b/y2.jpg"});
    TReports reports;
    Engine().DeleteSelected(false, reports.Callback());
    ASSERT_TRUE(reports.All.back().second);
    ASSERT_EQ(reports.Last().Refused.size(), 1u);
    EXPECT_EQ(reports.Last().Refused[0].Path, "/d/b/y2.jpg");

    TakeCalls();
    const TProgressInfo retry = Engine().DeleteSelected(false, {});
    EXPECT_EQ(retry, (TProgressInfo{1, 1, 1}));
    EXPECT_EQ(retry.Refused.size(), 1u);
    EXPECT_TRUE(TakeCalls().empty());
}
