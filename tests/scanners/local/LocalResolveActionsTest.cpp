// The engine's resolve actions and undo on real trees through the local
// scanner: after an action and its undo the tree is what it was, to the byte.

#include "LocalScannerTestSupport.h"

#include "Common.Trash.Linux.h"
#include "uAppSettings.h"
#include "uScanEngine.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

using namespace korvane::test;
using namespace local_test;

namespace {

// Items taken in by hand through the engine's intake and grouped by content;
// the content proof compares a file's SHA-256 with the one recorded when its
// item was taken in.
class LocalResolveActionsTest : public ::testing::Test
{
protected:
    // Order matters here: the settings are reset before the engine reads its options from them,
    // and the scanner must be registered and its mode chosen before CurrentScanner can hand it
    // back. The tree holds three pairs of equal files, so each file starts with exactly one twin.
    void SetUp() override
    {
        StartLog();
        AppSettings().ResetToDefaults(false);
        ScanEngine().SetUserOptions(SettingsUserOptions(AppSettings()));
        ScanEngine().Registry().AddScanner(cmSHA256, ScannerClass<TTestScanner>());
        ScanEngine().SetScanMode(cmSHA256);
        FScanner = dynamic_cast<TTestScanner*>(ScanEngine().CurrentScanner());
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs with a
        // null scanner.
        ASSERT_NE(FScanner, nullptr);
        // The lookup uses find, not operator[], so an item without a recorded hash is rejected
        // instead of gaining an empty entry.
        FScanner->SetContentEqualityProof([this](const TFileInfo& AItem, const QString& APath) {
            const auto it = FHashes.find(AItem.FullName());
            return it != FHashes.end() && it->second == Sha256(APath);
        });
        WriteFile(FRoot + "/a/photo.jpg", "picture bytes");
        WriteFile(FRoot + "/b/photo copy.jpg", "picture bytes");
        WriteFile(FRoot + "/c/README", "read me, a longer text");
        WriteFile(FRoot + "/b/deep/x/README", "read me, a longer text");
        WriteFile(FRoot + "/a/notes.txt", "notes, the longest text of all");
        WriteFile(FRoot + "/c/notes.txt", "notes, the longest text of all");
        QStringList files;
        for (const char* relative :
             {"/a/photo.jpg", "/b/photo copy.jpg", "/c/README", "/b/deep/x/README", "/a/notes.txt", "/c/notes.txt"})
            files << FRoot + relative;
        Scan({FRoot}, files);
    }

    static QByteArray Sha256(const QString& APath)
    {
        return QCryptographicHash::hash(ReadFile(APath), QCryptographicHash::Sha256);
    }

    // Takes in the files as a scan of ARoots would, then groups them by content.
    void Scan(const QStringList& ARoots, const QStringList& AFiles)
    {
        TScanConfig config;
        config.IncludeMasks = "*.*";
        config.IncludePaths = ARoots;
        ScanEngine().InitializeScan(config);
        FScanner->Initialize();
        ScanEngine().Progress().SetStatus(ssScanFolders);
        for (const QString& path : AFiles) {
            // The hash is recorded before the item is taken in, and a later Scan of the same path
            // overwrites it. A test that rewrites a file on purpose must therefore scan again if
            // the new bytes are to count as the scanned ones.
            FHashes[path] = Sha256(path);
            // A failing ASSERT leaves only this helper, not the test that called it.
            ASSERT_TRUE(ScanEngine().AddFile(MakeItem(path))) << path.toStdString();
        }
        ScanEngine().Progress().SetStatus(ssFinished);
        // Keyed by digest, so the groups come out in the order of their hashes, not of the paths.
        // The groups borrow raw pointers; the smart pointers in AllFiles go on holding the items.
        std::map<QByteArray, TDuplicateGroup> byContent;
        for (const auto& item : ScanEngine().AllFiles())
            byContent[FHashes[item->FullName()]].Files.push_back(item.get());
        std::vector<TDuplicateGroup> groups;
        for (auto& [hash, group] : byContent)
            groups.push_back(std::move(group));
        ScanEngine().AssignGroups(groups);
        ScanEngine().FinishGroups();
        ScanEngine().Results().ResetSortState(atGroup, soAsc, vmTable);
        ScanEngine().Results().SetFilterCategory(CategoryAll);
        ScanEngine().Results().UpdateFilter(true);
    }

    // Accepts a path below FRoot or a full path, which lets tests name files outside the root. The
    // name compared is the one the item was scanned under: it still finds an item after a move or
    // rename. Gives null when nothing matches, so callers that dereference the result directly
    // must name a scanned file.
    TFileInfo* Item(const QString& ARelative)
    {
        for (const auto& item : ScanEngine().AllFiles())
            if (item->FullName() == FRoot + ARelative || item->FullName() == ARelative)
                return item.get();
        return nullptr;
    }

    // Adds to the selection and clears nothing: items left checked by a refused action stay part
    // of the next one.
    void Check(const QStringList& ARelatives)
    {
        for (const QString& relative : ARelatives) {
            TFileInfo* item = Item(relative);
            ASSERT_NE(item, nullptr) << relative.toStdString();
            item->SetIsChecked(true);
        }
    }

    // Gives bare names, one level deep. The System filter brings in broken symbolic links, which
    // QDir would otherwise leave out, and a folder that does not exist gives an empty list, so a
    // Trash not yet created counts as empty.
    static QStringList Entries(const QString& AFolder)
    {
        return QDir(AFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QString TrashFiles() const { return qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files"; }

    // Borrowed from the engine; the fixture does not delete it.
    TTestScanner* FScanner = nullptr;
    QString FRoot = MakeTree();
    QString FElsewhere = MakeTree("dest");
    // Full path to SHA-256 as of the last Scan that listed the path; the content proof reads it.
    std::map<QString, QByteArray> FHashes;
};

// Compares only the three counters, so tests that care about the refusals check Refused
// themselves. A failed item still counts as processed: three items of which one fails give {3, 3,
// 1}.
bool SameFigures(const TProgressInfo& A, const TProgressInfo& B)
{
    return A.TotalItems == B.TotalItems && A.Current == B.Current && A.Failed == B.Failed;
}

struct timespec ModifiedTime(const QString& APath)
{
    // Zeroed first, so a path that stat cannot read gives time zero rather than leftover memory.
    // stat follows symbolic links.
    struct stat st {};
    ::stat(QFile::encodeName(APath).constData(), &st);
    return st.st_mtim;
}

// Rewrites the file in place (same inode, same size) and puts its
// modification time back: only its change time tells.
void RewriteWithTimePutBack(const QString& APath, const QByteArray& AContent)
{
    // The modification time has to be read before the write changes it. UTIME_OMIT leaves the
    // access time alone.
    const struct timespec times[2] = {{0, UTIME_OMIT}, ModifiedTime(APath)};
    // This comes before the write because file timestamps are coarse: a write within the same tick
    // could leave the change time equal, and then nothing would tell of the rewrite.
    korvane::test::StepPastChangeTime(APath);
    QFile file(APath);
    // ReadWrite does not truncate, which keeps the inode and the old length. The size check below
    // then makes sure the new bytes cover the old ones entirely, as "PICTURE BYTES" does "picture
    // bytes" with 13 each.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.size(), AContent.size());
    ASSERT_EQ(file.write(AContent), AContent.size());
    // Closing flushes QFile's buffer. If the time were put back first, the late flush would set a
    // new modification time.
    file.close();
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(APath).constData(), times, 0), 0);
}

// Compared word for word with the reason the engine reports, so a change to the engine's message
// has to be made here too.
const QString NoKeptCopy = QStringLiteral("No other copy of it is left on disk unchanged since the scan");

struct TEngineAction
{
    // Goes into the trace, so a failure inside a loop says which action it belongs to.
    const char* Name;
    std::function<TProgressInfo()> Act;
};

// The actions that take a selected item's content from its place.
std::vector<TEngineAction> TakeAwayActions(const TLocalFolder& ADest)
{
    // The move entry keeps a reference to ADest, so the folder object has to outlive the returned
    // list.
    return {
        {"trash", [] { return ScanEngine().DeleteSelected(false, {}); }},
        {"delete for good", [] { return ScanEngine().DeleteSelected(true, {}); }},
        {"move", [&ADest] { return ScanEngine().MoveSelected(&ADest, false, {}); }},
        {"symbolic link", [] { return ScanEngine().ReplaceSelected({}, ltSymLink); }},
        {"hard link", [] { return ScanEngine().ReplaceSelected({}, ltHardLink); }},
    };
}

} // namespace

// All seven cases run on one tree, each starting from what the undo before it left. A leftover of
// one case therefore also shows up in the cases after it.
TEST_F(LocalResolveActionsTest, EveryActionAndItsUndoLeaveTheTreeAsItWas)
{
    // README is the only file in b/deep/x, so taking it away empties that folder and its parent.
    // With this setting on, the comparison after the undo covers such folders as well as the
    // files.
    AppSettings().SetRemoveEmptyFolders(true);
    const TLocalFolder dest(FElsewhere);
    const struct
    {
        const char* Name;
        std::function<TProgressInfo()> Act;
        QStringList AfterAction;  // what must stand below the root after the action
    } cases[] = {
        {"trash", [] { return ScanEngine().DeleteSelected(false, {}); }, {}},
        {"delete for good", [] { return ScanEngine().DeleteSelected(true, {}); }, {}},
        {"move", [&] { return ScanEngine().MoveSelected(&dest, false, {}); }, {}},
        {"move keeping the folders", [&] { return ScanEngine().MoveSelected(&dest, true, {}); }, {}},
        {"rename", [] { return ScanEngine().RenameSelected("_dup", false, true, {}); },
         {"/b/photo copy_dup.jpg", "/b/deep/x/README_dup"}},
        {"symbolic link", [] { return ScanEngine().ReplaceSelected({}, ltSymLink); }, {}},
        {"hard link", [] { return ScanEngine().ReplaceSelected({}, ltHardLink); }, {}},
    };
    // Taken once, outside the loop, so small differences cannot add up unnoticed from case to
    // case.
    const auto before = Snapshot(FRoot);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // One file with an extension and one without; each has an unselected twin, a/photo.jpg and
        // c/README.
        Check({"/b/photo copy.jpg", "/b/deep/x/README"});
        EXPECT_TRUE(SameFigures(c.Act(), TProgressInfo{2, 2, 0}));
        // Without this an action that did nothing would pass, since its undo would trivially leave
        // the tree unchanged.
        EXPECT_NE(Snapshot(FRoot), before);
        for (const QString& relative : c.AfterAction)
            EXPECT_TRUE(Lexists(FRoot + relative)) << relative.toStdString();
        // Two items make one entry, because an entry stands for a whole action. The stack also has
        // to be empty again after each case for this count to hold.
        ASSERT_EQ(ScanEngine().UndoStack().Entries().size(), 1u);

        EXPECT_TRUE(SameFigures(ScanEngine().UndoLastAction({}), TProgressInfo{2, 2, 0}));
        EXPECT_EQ(Snapshot(FRoot), before);
        EXPECT_EQ(Entries(FElsewhere), QStringList()) << "the destination is left empty";
        EXPECT_EQ(Entries(TrashFiles()), QStringList());
        EXPECT_TRUE(ScanEngine().UndoStack().Entries().empty());
    }
}

// One item is refused while the other goes through: the refused one must stay in place, selected
// and unresolved, and the undo must cope with an action that was only partly done.
TEST_F(LocalResolveActionsTest, ATrashThatRefusesFailsTheItemAndNeverDeletesIt)
{
    Check({"/b/photo copy.jpg", "/b/deep/x/README"});
    const auto before = Snapshot(FRoot);
    {
        // The hooks are confined to this block, so the undo below runs without them.
        TFaults faults;
        // The hook returns an errno value to make the step fail, or 0 to let it go ahead.
        faults->OnTrash = [&](const QString& APath) { return APath.endsWith("/README") ? EACCES : 0; };
        const TProgressInfo result = ScanEngine().DeleteSelected(false, {});
        EXPECT_EQ(result.Failed, 1);
    }
    EXPECT_EQ(ReadFile(FRoot + "/b/deep/x/README"), "read me, a longer text");
    EXPECT_FALSE(Lexists(FRoot + "/b/photo copy.jpg"));
    EXPECT_TRUE(Item("/b/deep/x/README")->IsChecked());
    EXPECT_FALSE(Item("/b/deep/x/README")->IsResolved());

    // Only photo copy.jpg has anything to restore; README never left its place.
    ScanEngine().UndoLastAction({});
    EXPECT_EQ(Snapshot(FRoot), before);
}

TEST_F(LocalResolveActionsTest, AFileThatCannotBeRemovedCanBeRetriedOrLeft)
{
    // Each file is from a different pair, so all three have a twin on disk and a failure can only
    // come from the hook.
    Check({"/b/photo copy.jpg", "/b/deep/x/README", "/c/notes.txt"});
    const auto before = Snapshot(FRoot);
    // A removal renames the file aside first, then unlinks that name.
    TFaults faults;
    // Filled in by the rename hook and read by the delete hook, so the two must share it by
    // reference. The name the engine picks for the renamed file is not known beforehand.
    QString aside;
    faults->OnRename = [&](const QString& AFrom, const QString& ATo) {
        if (AFrom.endsWith("/README"))
            aside = ATo;
        return 0;
    };
    // Compares with the name set aside, not with README, because that is the path the unlink is
    // given. The other two files get 0 and go.
    faults->OnDelete = [&](const QString& APath) { return APath == aside ? EBUSY : 0; };

    EXPECT_TRUE(SameFigures(ScanEngine().DeleteSelected(true, {}), TProgressInfo{3, 3, 1}));
    // The log gives the user the file's own path, not the temporary name it had while being
    // removed.
    EXPECT_TRUE(LogText().contains("Failed to delete file: " + FRoot + "/b/deep/x/README"));
    // A retry while the file still cannot be removed touches only that file.
    EXPECT_TRUE(SameFigures(ScanEngine().DeleteSelected(true, {}), TProgressInfo{1, 1, 1}));
    EXPECT_EQ(ScanEngine().UndoStack().Entries().size(), 1u) << "a retry that did nothing records nothing";

    // Abort: the partial result stands, the file is still there and selected.
    EXPECT_TRUE(Lexists(FRoot + "/b/deep/x/README"));
    EXPECT_FALSE(Lexists(FRoot + "/c/notes.txt"));
    EXPECT_TRUE(Item("/b/deep/x/README")->IsChecked());

    // Retry once it can be removed.
    faults->OnDelete = {};
    // Only README is still selected, since the two files that went in the first round are no
    // longer part of the selection: hence a total of 1 and not 3.
    EXPECT_TRUE(SameFigures(ScanEngine().DeleteSelected(true, {}), TProgressInfo{1, 1, 0}));
    EXPECT_FALSE(Lexists(FRoot + "/b/deep/x/README"));
    // The first entry holds the two files of the first round, the second holds README.
    ASSERT_EQ(ScanEngine().UndoStack().Entries().size(), 2u);

    // Two undos, last action first: README comes back, then the other two. The files were deleted
    // for good, so their content has to come from the twins that stayed.
    ScanEngine().UndoLastAction({});
    ScanEngine().UndoLastAction({});
    EXPECT_EQ(Snapshot(FRoot), before);
}

// The stop arrives from inside the second file's own step. That file is still finished, the third
// is not begun, and the undo entry must list exactly what was done: 2 in the Trash, 1 still
// selected, 2 in the entry.
TEST_F(LocalResolveActionsTest, AStopHalfWayThenUndoLeavesTheTreeAsItWas)
{
    Check({"/b/photo copy.jpg", "/b/deep/x/README", "/c/notes.txt"});
    const auto before = Snapshot(FRoot);
    int trashed = 0;
    TFaults faults;
    faults->OnTrash = [&](const QString&) {
        if (++trashed == 2)
            ScanEngine().StopAction();  // the user's stop, while the second file goes
        return 0;
    };
    ScanEngine().DeleteSelected(false, {});
    // A count of 3 would mean the engine went on to another file after the stop.
    EXPECT_EQ(trashed, 2);
    EXPECT_EQ(Entries(TrashFiles()).size(), 2);
    // Counted rather than named, so the test does not depend on the order in which the engine
    // takes the items.
    int stillSelected = 0;
    for (const char* relative : {"/b/photo copy.jpg", "/b/deep/x/README", "/c/notes.txt"})
        stillSelected += Item(relative)->IsChecked() ? 1 : 0;
    EXPECT_EQ(stillSelected, 1);
    ASSERT_EQ(ScanEngine().UndoStack().Entries().size(), 1u);
    EXPECT_EQ(ScanEngine().UndoStack().Entries().back().ItemsProcessed.size(), 2u);

    ScanEngine().UndoLastAction({});
    EXPECT_EQ(Snapshot(FRoot), before);
    EXPECT_EQ(Entries(TrashFiles()), QStringList());
}

// A permanent delete can be undone only by copying from another member of the group. Here the
// single twin no longer has the recorded hash, so the undo has to fail instead of restoring the
// wrong bytes.
TEST_F(LocalResolveActionsTest, UndoOfAPermanentDeleteTakesOnlyACopyWithTheSameContent)
{
    Check({"/b/photo copy.jpg"});
    ScanEngine().DeleteSelected(true, {});
    WriteFile(FRoot + "/a/photo.jpg", "the twin was edited since");
    EXPECT_EQ(ScanEngine().UndoLastAction({}).Failed, 1);
    EXPECT_FALSE(Lexists(FRoot + "/b/photo copy.jpg"));
    // A copy made for checking and then rejected would show up here next to "deep".
    EXPECT_EQ(Entries(FRoot + "/b"), (QStringList{"deep"})) << "no rejected copy is left behind";
    // The item stays resolved because its file is still gone.
    EXPECT_TRUE(Item("/b/photo copy.jpg")->IsResolved());
}

// The last flag places the text: false gives "_dupREADME", true gives "README_dup". Without an
// extension there is no dot to insert before, and the text must still not be added twice.
TEST_F(LocalResolveActionsTest, RenameAddsTheTextOnceToANameWithoutExtension)
{
    Check({"/b/deep/x/README"});
    ScanEngine().RenameSelected("_dup", false, false, {});
    // The folder held README alone, so this one name also proves that the old one is gone.
    EXPECT_EQ(Entries(FRoot + "/b/deep/x"), QStringList{"_dupREADME"});
    ScanEngine().UndoLastAction({});
    Check({"/b/deep/x/README"});
    ScanEngine().RenameSelected("_dup", true, true, {});  // named as the original, c/README
    EXPECT_EQ(Entries(FRoot + "/b/deep/x"), QStringList{"README_dup"});
}

TEST_F(LocalResolveActionsTest, TheLogNamesTheNameTheFileGotWhenTheNameAskedForWasTaken)
{
    // Written after the scan, so the engine has no item for it and can learn of the clash only
    // from the disk.
    WriteFile(FRoot + "/b/photo copy_dup.jpg", "already there");
    Check({"/b/photo copy.jpg"});
    EXPECT_TRUE(SameFigures(ScanEngine().RenameSelected("_dup", false, true, {}), TProgressInfo{1, 1, 0}));
    EXPECT_EQ(ReadFile(FRoot + "/b/photo copy_dup.jpg"), "already there");
    // The number goes before the extension, and the file that held the name is not overwritten.
    EXPECT_TRUE(Lexists(FRoot + "/b/photo copy_dup (1).jpg"));
    const QString log = LogText();
    EXPECT_TRUE(log.contains("File " + FRoot + "/b/photo copy.jpg renamed to photo copy_dup (1).jpg")) << log.toStdString();
    // The closing ".jpg" matters: it keeps this from matching the correct line, where " (1)"
    // stands between "_dup" and the extension.
    EXPECT_FALSE(log.contains("renamed to photo copy_dup.jpg"));
}

// A name the file system refuses: the user reads the file and the system's
// reason, not a list of what it might have been.
TEST_F(LocalResolveActionsTest, ARenameTheSystemRefusesNamesTheFileAndTheReason)
{
    const auto before = Snapshot(FRoot);
    Check({"/b/photo copy.jpg"});
    // The text alone would fit, but "photo copy" adds 10 characters and ".jpg" 4. That makes 264,
    // over the 255 bytes that common Linux file systems allow for one name.
    const TProgressInfo result = ScanEngine().RenameSelected(QString(250, u'x'), false, true, {});
    EXPECT_EQ(result.Failed, 1);
    ASSERT_EQ(result.Refused.size(), 1u);
    EXPECT_EQ(result.Refused[0].Path, FRoot + "/b/photo copy.jpg");
    // This is the C library's own text for ENAMETOOLONG, passed on unchanged.
    EXPECT_EQ(result.Refused[0].Reason, "File name too long");
    EXPECT_EQ(Snapshot(FRoot), before);
}

// Empty text makes the new name equal to the old, which counts as a successful rename. Its undo
// must not fall back on the destination recorded by the earlier move, where an unrelated file now
// stands.
TEST_F(LocalResolveActionsTest, ARenameThatKeepsTheNameIsUndoneWithoutTouchingAnything)
{
    const TLocalFolder dest(FElsewhere);
    Check({"/b/photo copy.jpg"});
    ScanEngine().MoveSelected(&dest, false, {});
    ScanEngine().UndoLastAction({});  // leaves the record of where the file had gone
    const auto before = Snapshot(FRoot);
    // If the undo followed the old record, it would take this file for the moved one and bring it
    // into the tree.
    WriteFile(FElsewhere + "/photo copy.jpg", "a new file where the moved one was");

    Check({"/b/photo copy.jpg"});
    EXPECT_TRUE(SameFigures(ScanEngine().RenameSelected("", false, true, {}), TProgressInfo{1, 1, 0}));
    EXPECT_TRUE(SameFigures(ScanEngine().UndoLastAction({}), TProgressInfo{1, 1, 0}));
    EXPECT_EQ(Snapshot(FRoot), before);
    EXPECT_EQ(ReadFile(FElsewhere + "/photo copy.jpg"), "a new file where the moved one was");
}

// Every file has the same one-byte content, so they form one group in which keep.txt is the copy
// that stays. Deleting all the others empties several kinds of folder at once, and only those
// below a root that are neither mount points nor special folders may go.
TEST_F(LocalResolveActionsTest, TheEmptyFolderPassStopsAtTheScannedRootsAndKeepsMountPointsAndSpecialFolders)
{
    AppSettings().SetRemoveEmptyFolders(true);
    const QString keep = FRoot + "/scan";
    const QString solo = FRoot + "/solo";
    const QString desktop = QDir::homePath() + "/Desktop";
    WriteFile(keep + "/keep.txt", "k");
    WriteFile(keep + "/one/two/dup.txt", "k");
    WriteFile(solo + "/sub/dup.txt", "k");
    WriteFile(desktop + "/dup.txt", "k");
    QStringList files{keep + "/keep.txt", keep + "/one/two/dup.txt", solo + "/sub/dup.txt", desktop + "/dup.txt"};

    const QString mountPoint = keep + "/mnt";
    // The folder has to exist before anything can be mounted on it.
    QDir().mkpath(mountPoint);
    TBindMount mount(MakeTree("mounted"), mountPoint);
    // Without the right to mount, only the mount point checks are left out; the rest of the test
    // still runs. The file is written after mounting, so it lies in the mounted tree.
    if (mount.Active()) {
        WriteFile(mountPoint + "/dup.txt", "k");
        files << mountPoint + "/dup.txt";
    }
    // Three roots: solo is a root itself, while Desktop is only a folder below the home root and
    // so depends on being special to survive.
    Scan({keep, solo, QDir::homePath()}, files);
    // mid(1) leaves out keep.txt, the copy to keep. The paths are full ones, which Item accepts.
    Check(files.mid(1));
    EXPECT_EQ(ScanEngine().DeleteSelected(true, {}).Failed, 0);

    EXPECT_FALSE(QFileInfo::exists(keep + "/one")) << "emptied folders below a root go";
    EXPECT_TRUE(QFileInfo(solo).isDir()) << "an emptied scanned root stays";
    EXPECT_EQ(Entries(solo), QStringList());
    EXPECT_TRUE(QFileInfo(desktop).isDir()) << "a special folder stays";
    if (mount.Active()) {
        EXPECT_TRUE(QFileInfo(mountPoint).isDir()) << "a mount point stays";
    }
    QStringList removals;
    for (const QString& line : LogText().split(QLatin1Char('\n'))) {
        // Gives -1 on the other log lines, which are skipped. The 22 below is the length of
        // "Removed empty folder: ", so mid starts right at the path.
        const qsizetype at = line.indexOf("Removed empty folder: ");
        if (at >= 0)
            removals << line.mid(at + 22).trimmed();
    }
    // "solo" sorts after "scan", so it comes first. Then one/two goes before one, which becomes
    // empty only once two is gone.
    EXPECT_EQ(removals, (QStringList{solo + "/sub/", keep + "/one/two/", keep + "/one/"}))
        << "the last folder in sorted order first, each followed by its emptied parents";
}

// Three ways of spoiling the kept copy times five actions gives 15 rounds. In each the chosen file
// is the last one left as scanned, so every action must refuse it and leave no trace on disk or in
// the undo stack.
TEST_F(LocalResolveActionsTest, TheLastCopyOnDiskIsLeftWhereItIs)
{
    const TLocalFolder dest(FElsewhere);
    const std::vector<TEngineAction> actions = TakeAwayActions(dest);
    const QString kept = FRoot + "/a/photo.jpg";
    const QString chosen = FRoot + "/b/photo copy.jpg";
    const struct
    {
        const char* Name;
        std::function<void()> Spoil;  // what happens to the kept copy after the scan
    } spoils[] = {
        {"removed", [&] { ASSERT_TRUE(QFile::remove(kept)); }},
        {"rewritten in place, its time put back", [&] { RewriteWithTimePutBack(kept, "PICTURE BYTES"); }},
        {"replaced by a new file of the same bytes", [&] {
             // Renaming over the old name leaves the same path and the same bytes but a different
             // inode. This copy is refused too: equal bytes are not enough if the file is not the
             // one that was scanned.
             WriteFile(kept + ".new", "picture bytes");
             ASSERT_EQ(::rename(QFile::encodeName(kept + ".new").constData(), QFile::encodeName(kept).constData()), 0);
         }},
    };
    const QStringList files{kept, chosen, FRoot + "/c/README", FRoot + "/b/deep/x/README"};
    for (const auto& spoil : spoils)
        for (const auto& action : actions) {
            SCOPED_TRACE(std::string(spoil.Name) + ", " + action.Name);
            // Repairs what the previous round's spoil did. The scan after it is needed as well, so
            // that the engine's record fits the file now on disk.
            WriteFile(kept, "picture bytes");
            Scan({FRoot}, files);
            Check({"/b/photo copy.jpg"});
            // Has to come between the scan and the action; earlier, the scan would simply record
            // the spoiled state.
            spoil.Spoil();

            const TProgressInfo result = action.Act();
            EXPECT_TRUE(SameFigures(result, TProgressInfo{1, 1, 1}));
            ASSERT_EQ(result.Refused.size(), 1u);
            EXPECT_EQ(result.Refused[0].Path, chosen);
            EXPECT_EQ(result.Refused[0].Reason, NoKeptCopy);
            EXPECT_EQ(ReadFile(chosen), "picture bytes");
            // ReadFile could pass through a link, so the bytes alone would not show that the file
            // itself is still there.
            EXPECT_FALSE(QFileInfo(chosen).isSymLink());
            EXPECT_TRUE(Item("/b/photo copy.jpg")->IsChecked());
            EXPECT_TRUE(ScanEngine().UndoStack().Entries().empty());
            EXPECT_EQ(Entries(FElsewhere), QStringList());
            EXPECT_EQ(Entries(TrashFiles()), QStringList());
        }
}

// Here the selected file is the one that changed, while its twin is intact. Size, inode and
// modification time all match the scan, so the refusal has to rest on the change time, and without
// it the new bytes would be lost.
TEST_F(LocalResolveActionsTest, AFileRewrittenInPlaceWithItsTimePutBackIsLeftAsItIs)
{
    const QString chosen = FRoot + "/b/photo copy.jpg";
    Check({"/b/photo copy.jpg"});
    RewriteWithTimePutBack(chosen, "unique bytes!");
    const TProgressInfo result = ScanEngine().DeleteSelected(true, {});
    EXPECT_TRUE(SameFigures(result, TProgressInfo{1, 1, 1}));
    ASSERT_EQ(result.Refused.size(), 1u);
    EXPECT_EQ(result.Refused[0].Reason, "The file has changed since it was scanned");
    EXPECT_EQ(ReadFile(chosen), "unique bytes!");
}

// The reverse of the refusals: links, deletions and renames made by the engine itself also alter
// change times and link counts, and these must not make a file look edited. Each step relies on
// the one before having left its files usable.
TEST_F(LocalResolveActionsTest, NamesOfOneFileAndTheActionsOwnChangesStillCountAsUnchanged)
{
    // A third name of notes.txt's file, and a third README.
    ASSERT_TRUE(MakeHardLink(FRoot + "/a/notes.txt", FRoot + "/b/notes name.txt"));
    WriteFile(FRoot + "/a/README", "read me, a longer text");
    Scan({FRoot}, {FRoot + "/a/notes.txt", FRoot + "/b/notes name.txt", FRoot + "/c/notes.txt", FRoot + "/c/README",
                   FRoot + "/b/deep/x/README", FRoot + "/a/README"});

    // Deleting a name of the kept file changes that file's change time.
    StepPastChangeTime(FRoot + "/b/notes name.txt");
    // Removing a/notes.txt alters the inode it shares with "notes name.txt". That name is then the
    // only copy that can vouch for c/notes.txt, so it must still count as unchanged for both
    // deletions to succeed.
    Check({"/a/notes.txt", "/c/notes.txt"});
    EXPECT_TRUE(SameFigures(ScanEngine().DeleteSelected(true, {}), TProgressInfo{2, 2, 0}));
    EXPECT_EQ(ReadFile(FRoot + "/b/notes name.txt"), "notes, the longest text of all");

    // Two hard links to one original: each adds a name to it.
    StepPastChangeTime(FRoot + "/c/README");
    // The first link already changes c/README's change time, and the second must still accept it
    // as the original.
    Check({"/b/deep/x/README", "/a/README"});
    EXPECT_TRUE(SameFigures(ScanEngine().ReplaceSelected({}, ltHardLink), TProgressInfo{2, 2, 0}));
    EXPECT_TRUE(SameFigures(ScanEngine().UndoLastAction({}), TProgressInfo{2, 2, 0}));

    // A rename and its undo leave the file as the scan found it.
    StepPastChangeTime(FRoot + "/b/deep/x/README");
    Check({"/b/deep/x/README"});
    ScanEngine().RenameSelected("_dup", false, true, {});
    ScanEngine().UndoLastAction({});

    // b/deep/x/README has by now been hard linked, split again, renamed and renamed back, and it
    // must still pass as the scanned file to be deleted.
    Check({"/b/deep/x/README", "/a/README"});
    EXPECT_TRUE(SameFigures(ScanEngine().DeleteSelected(true, {}), TProgressInfo{2, 2, 0}));
    EXPECT_EQ(ReadFile(FRoot + "/c/README"), "read me, a longer text");
}

// The proof of content an undo relies on reads the whole file: it is taken
// first, and the kept copy is checked after it, right before the act.
TEST_F(LocalResolveActionsTest, TheKeptCopyIsCheckedAfterTheProofOfContent)
{
    const QString kept = FRoot + "/a/photo.jpg";
    const QString chosen = FRoot + "/b/photo copy.jpg";
    const TEngineAction actions[] = {
        {"delete for good", [] { return ScanEngine().DeleteSelected(true, {}); }},
        {"symbolic link", [] { return ScanEngine().ReplaceSelected({}, ltSymLink); }},
        {"hard link", [] { return ScanEngine().ReplaceSelected({}, ltHardLink); }},
    };
    // Declared outside the loop because the hook refers to it; cleared in each round so that the
    // count belongs to one action.
    std::vector<QString> proofs;
    for (const auto& action : actions) {
        SCOPED_TRACE(action.Name);
        WriteFile(kept, "picture bytes");
        Scan({FRoot}, {kept, chosen});
        proofs.clear();
        // The second callable runs when the engine takes the proof for an item, and removing the
        // kept copy there marks that moment. An engine that checked the kept copy before the proof
        // would still find it, go ahead and destroy the last copy.
        FScanner->SetContentEqualityProof(
            [this](const TFileInfo& AItem, const QString& APath) { return FHashes[AItem.FullName()] == Sha256(APath); },
            [&](const TContentWork&, TFileInfo& AItem) {
                proofs.push_back(AItem.FullName());
                QFile::remove(kept);  // the kept copy goes while the item is read
            });
        Check({"/b/photo copy.jpg"});

        const TProgressInfo result = action.Act();
        // Exactly one proof, and for the selected item: this also shows that the hook ran, without
        // which the refusal below would prove nothing.
        EXPECT_EQ(proofs, std::vector<QString>{chosen});
        EXPECT_TRUE(SameFigures(result, TProgressInfo{1, 1, 1}));
        ASSERT_EQ(result.Refused.size(), 1u);
        EXPECT_EQ(result.Refused[0].Reason, NoKeptCopy);
        EXPECT_EQ(ReadFile(chosen), "picture bytes");
        EXPECT_FALSE(QFileInfo(chosen).isSymLink());
        EXPECT_TRUE(ScanEngine().UndoStack().Entries().empty());
    }
    // The callables refer to locals of this test, so they are taken off the scanner before those
    // go out of scope.
    FScanner->SetContentEqualityProof({});
}

// A file bind-mounted onto a second name shows one device and inode under
// both: grouped with itself, neither name is a copy the other can go for.
TEST_F(LocalResolveActionsTest, AFileBindMountedOntoASecondNameIsNeverItsOwnKeptCopy)
{
    const QString file = FRoot + "/a/photo.jpg";
    // A file can only be bind-mounted onto an existing file. Its own text is hidden while the
    // mount stands and becomes readable again afterwards.
    const QString second = WriteFile(FRoot + "/c/second name.jpg", "a placeholder");
    const TLocalFolder dest(FElsewhere);
    {
        TBindMount mount(file, second);
        if (!mount.Active())
            GTEST_SKIP() << "bind mounts are refused here";
        Scan({FRoot}, {file, second});
        // Both names read the same bytes, so they land in one group. Without this the refusals
        // could merely mean that the file had no group member.
        ASSERT_EQ(Item(second)->Group(), Item(file)->Group());
        for (const TEngineAction& action : TakeAwayActions(dest)) {
            SCOPED_TRACE(action.Name);
            Check({"/a/photo.jpg"});
            const TProgressInfo result = action.Act();
            EXPECT_TRUE(SameFigures(result, TProgressInfo{1, 1, 1}));
            EXPECT_EQ(result.Refused.size(), 1u);
            EXPECT_TRUE(ScanEngine().UndoStack().Entries().empty());
        }
    }
    // The mount is gone: the file is still there, whole.
    EXPECT_EQ(ReadFile(file), "picture bytes");
    EXPECT_FALSE(QFileInfo(file).isSymLink());
    // The placeholder showing again proves that no action removed or replaced the second name
    // underneath the mount.
    EXPECT_EQ(ReadFile(second), "a placeholder");
    EXPECT_EQ(Entries(FElsewhere), QStringList());
    EXPECT_EQ(Entries(TrashFiles()), QStringList());
}

// An overlay shows the files of its layers under its own device number: a
// file in a layer and its view in the overlay are one content, whether the
// layer is named by its own path or by a bind mount of it elsewhere. Neither
// is a copy the other can go for, in the lower layer or in the upper one.
TEST_F(LocalResolveActionsTest, AFileAndItsOverlayViewAreNeverEachOthersKeptCopy)
{
    const QString layers = MakeTree("layers");
    const QString upperFile = WriteFile(layers + "/upper/u.jpg", "upper bytes");
    // The first pass names the lower layer by its own path, the second by a bind mount of the same
    // folder.
    for (const bool byBindMount : {false, true}) {
        SCOPED_TRACE(byBindMount ? "the lower layer named by a bind mount" : "the lower layer named by its path");
        // Declared before the overlay so that it is destroyed after it: the overlay's lower layer
        // must stay mounted for as long as the overlay uses it.
        std::optional<TBindMount> bound;
        QString lower = FRoot + "/a";
        if (byBindMount) {
            lower = layers + "/bound";
            QDir().mkpath(lower);
            bound.emplace(FRoot + "/a", lower);
            if (!bound->Active())
                GTEST_SKIP() << "bind mounts are refused here";
        }
        // overlayfs wants its upper and work folders on one file system, so both lie under the
        // same tree.
        const TTestOverlay overlay({lower}, layers + "/upper", layers + "/work", FRoot + "/merged");
        if (!overlay.Active())
            GTEST_SKIP() << "overlayfs cannot be mounted here: " << overlay.Refusal();
        const QString layerFile = FRoot + "/a/photo.jpg";
        const QString lowerView = FRoot + "/merged/photo.jpg";
        const QString upperView = FRoot + "/merged/u.jpg";
        // Gives two groups of two, each a layer file with its view in the overlay. With no third
        // copy in either, every action on any of the four paths has to be refused.
        Scan({FRoot}, {layerFile, lowerView, upperFile, upperView});
        for (const QString& path : {layerFile, lowerView, upperFile, upperView})
            ASSERT_NE(Item(path), nullptr) << path.toStdString();
        ASSERT_EQ(Item(lowerView)->Group(), Item(layerFile)->Group());
        ASSERT_EQ(Item(upperView)->Group(), Item(upperFile)->Group());
        const TLocalFolder dest(FElsewhere);
        for (const TEngineAction& action : TakeAwayActions(dest))
            for (const QString& chosen : {layerFile, lowerView, upperFile, upperView}) {
                SCOPED_TRACE(std::string(action.Name) + " " + chosen.toStdString());
                Check({chosen});
                const TProgressInfo result = action.Act();
                EXPECT_TRUE(SameFigures(result, TProgressInfo{1, 1, 1}));
                EXPECT_EQ(result.Refused.size(), 1u);
                EXPECT_TRUE(ScanEngine().UndoStack().Entries().empty());
                // A refused item stays selected. If it were left checked, the next round would
                // process two items and {1, 1, 1} would no longer fit.
                Item(chosen)->SetIsChecked(false);
                // Both paths are read each time, since a loss through one of them would show
                // through the other.
                for (const QString& path : {layerFile, lowerView})
                    EXPECT_EQ(ReadFile(path), "picture bytes") << path.toStdString();
                for (const QString& path : {upperFile, upperView})
                    EXPECT_EQ(ReadFile(path), "upper bytes") << path.toStdString();
            }
    }
    EXPECT_EQ(Entries(FElsewhere), QStringList());
    EXPECT_EQ(Entries(TrashFiles()), QStringList());
    EXPECT_FALSE(QFileInfo(FRoot + "/a/photo.jpg").isSymLink());
}

// An undo puts the file back, but keeps what the scan recorded of it: a file
// edited while it was away (even with its time put back) stays changed, and
// its group's other member is then the last copy of the scanned content.
// Edited while away, the file is no longer the entry the action left: the
// undo of a move or a rename leaves it where it is; the undo of the Trash
// rebuilds the scanned file from its twin and leaves the edited one in the
// Trash. Either way no changed file counts as a copy to keep.
TEST_F(LocalResolveActionsTest, AFileEditedWhileAwayIsNeverTakenBackByTheUndo)
{
    const TLocalFolder dest(FElsewhere);
    const struct
    {
        const char* Name;
        std::function<TProgressInfo()> Act;
        bool RebuiltFromTwin;
    } actions[] = {
        {"move", [&] { return ScanEngine().MoveSelected(&dest, false, {}); }, false},
        {"move keeping the folders", [&] { return ScanEngine().MoveSelected(&dest, true, {}); }, false},
        {"rename", [] { return ScanEngine().RenameSelected("_dup", false, true, {}); }, false},
        {"trash", [] { return ScanEngine().DeleteSelected(false, {}); }, true},
    };
    const QString kept = FRoot + "/a/photo.jpg";
    const QString moved = FRoot + "/b/photo copy.jpg";
    // Eight rounds. The untouched ones are the control: there the undo must succeed, which shows
    // that the failures come from the edit and not from the action.
    for (const bool edited : {true, false})
        for (const auto& action : actions) {
            SCOPED_TRACE(std::string(action.Name) + (edited ? ", edited" : ", untouched"));
            // Both files are written again because earlier rounds delete or leave behind one or
            // the other.
            WriteFile(kept, "picture bytes");
            WriteFile(moved, "picture bytes");
            Scan({FRoot}, {kept, moved});
            Check({"/b/photo copy.jpg"});
            ASSERT_EQ(action.Act().Failed, 0);
            // Read before the undo, while the item still says where its file went.
            const QString away = Item(moved)->DestLocation();
            ASSERT_FALSE(away.isEmpty());
            if (edited)
                RewriteWithTimePutBack(away, "PICTURE BYTES");
            // False only for an edited file after a move or rename. An edited file in the Trash
            // still gives true, since a/photo.jpg can supply the scanned bytes.
            const bool undone = !edited || action.RebuiltFromTwin;
            ASSERT_EQ(ScanEngine().UndoLastAction({}).Failed, undone ? 0 : 1);
            EXPECT_EQ(Lexists(moved), undone);
            if (edited) {
                EXPECT_EQ(ReadFile(away), "PICTURE BYTES") << "the edited file stays where it is";
                if (undone) {
                    EXPECT_EQ(ReadFile(moved), "picture bytes");
                }
            }

            // Now the other member is selected: whether it may go shows whether the engine counts
            // the first file as a copy to keep.
            Check({"/a/photo.jpg"});
            const TProgressInfo result = ScanEngine().DeleteSelected(true, {});
            if (!undone) {
                EXPECT_TRUE(SameFigures(result, TProgressInfo{1, 1, 1}));
                ASSERT_EQ(result.Refused.size(), 1u);
                EXPECT_EQ(result.Refused[0].Reason, NoKeptCopy);
                EXPECT_EQ(ReadFile(kept), "picture bytes");
            } else {
                EXPECT_TRUE(SameFigures(result, TProgressInfo{1, 1, 0}));
                EXPECT_FALSE(Lexists(kept));
            }
            // Otherwise the edited file would still hold its name in the destination or beside the
            // original when the next round needs it.
            if (!undone)
                QFile::remove(away);
        }
}

// A failed undo must cost nothing: the newcomer, the trashed file and its info file all stay, and
// the entry stays on the stack with its item so that the same undo can be tried again.
TEST_F(LocalResolveActionsTest, TheUndoOfATrashMoveWhoseOriginalPlaceIsTakenFailsAndKeepsTheTrashEntry)
{
    const QString chosen = FRoot + "/b/photo copy.jpg";
    Check({"/b/photo copy.jpg"});
    ASSERT_EQ(ScanEngine().DeleteSelected(false, {}).Failed, 0);
    const QString trashed = Item(chosen)->DestLocation();
    ASSERT_FALSE(trashed.isEmpty());
    WriteFile(chosen, "a newcomer");

    EXPECT_TRUE(SameFigures(ScanEngine().UndoLastAction({}), TProgressInfo{1, 1, 1}));
    EXPECT_TRUE(LogText().contains("Original file already exists: " + chosen));
    EXPECT_EQ(ReadFile(chosen), "a newcomer");
    EXPECT_EQ(ReadFile(trashed), "picture bytes");
    // The info file records where a trashed file came from; if it were lost, desktop tools could
    // no longer restore the entry.
    EXPECT_TRUE(QFileInfo::exists(Trash::InfoFileOf(trashed)));
    EXPECT_TRUE(Item(chosen)->IsResolved());
    ASSERT_EQ(ScanEngine().UndoStack().Entries().size(), 1u);
    EXPECT_EQ(ScanEngine().UndoStack().Entries().back().ResolveAction, raMoveToTrash);
    EXPECT_EQ(ScanEngine().UndoStack().Entries().back().ItemsProcessed, std::vector<TFileInfo*>{Item(chosen)});

    // Once the place is free, the undo can be made.
    ASSERT_TRUE(QFile::remove(chosen));
    EXPECT_TRUE(SameFigures(ScanEngine().UndoLastAction({}), TProgressInfo{1, 1, 0}));
    EXPECT_EQ(ReadFile(chosen), "picture bytes");
    EXPECT_FALSE(Item(chosen)->IsResolved());
    EXPECT_TRUE(ScanEngine().UndoStack().Entries().empty());
    EXPECT_EQ(Entries(TrashFiles()), QStringList());
}

// Two names of one file: a hard link between them changes nothing and is no
// action done, and the second name frees no space when it goes alone.
TEST_F(LocalResolveActionsTest, TwoNamesOfOneFileAreNeitherLinkedNorCountedTwice)
{
    const QString name = FRoot + "/a/photo.jpg";
    const QString second = FRoot + "/a/photo name.jpg";
    const QString copy = FRoot + "/b/photo copy.jpg";
    ASSERT_TRUE(MakeHardLink(name, second));
    Scan({FRoot}, {name, second, copy});

    Check({"/a/photo name.jpg"});
    EXPECT_EQ(ScanEngine().Results().Selection().Count, 1);
    // Deleting one of two hard links frees no space, as the data lives on under the other name.
    EXPECT_EQ(ScanEngine().Results().Selection().Size, 0) << "the file keeps its other name";
    Check({"/a/photo.jpg", "/b/photo copy.jpg"});
    // Three names are selected but only two inodes stand behind them, each of 13 bytes, which
    // makes 26 and not 39.
    EXPECT_EQ(ScanEngine().Results().Selection().Size, 2 * 13) << "both names go: the file once, and the copy";
    // Leaves one member unselected for the other two to link to: the second name is already that
    // very file, the copy is not.
    Item(name)->SetIsChecked(false);

    const TProgressInfo result = ScanEngine().ReplaceSelected({}, ltHardLink);
    EXPECT_TRUE(SameFigures(result, TProgressInfo{2, 2, 1}));
    ASSERT_EQ(result.Refused.size(), 1u);
    EXPECT_EQ(result.Refused[0].Path, second);
    EXPECT_EQ(result.Refused[0].Reason, "It already is the same file as the copy it would link to");
    ASSERT_EQ(ScanEngine().UndoStack().Entries().size(), 1u);
    // The refused name is absent from the entry, so the undo cannot split a link that existed
    // before the action.
    EXPECT_EQ(ScanEngine().UndoStack().Entries().back().ItemsProcessed, std::vector<TFileInfo*>{Item(copy)});
    EXPECT_FALSE(Item(second)->IsResolved());

    // Its undo splits only the link the action made.
    EXPECT_TRUE(SameFigures(ScanEngine().UndoLastAction({}), TProgressInfo{1, 1, 0}));
    // lstat looks at the name itself. A count of 2 means the original pair is still joined; 1
    // means the copy has an inode of its own again.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(second).constData(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    ASSERT_EQ(::lstat(QFile::encodeName(copy).constData(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(ReadFile(copy), "picture bytes");
}

// A file replaced by a link to its group's original, then the original
// selected: a deletion, a move or a rename would leave the link leading
// nowhere, so the original is left as it is and the failure says why. Once
// the link is undone, the original may go.
TEST_F(LocalResolveActionsTest, AFileALinkOfAnEarlierActionLeadsToIsLeftAsItIs)
{
    const QString kept = FRoot + "/a/photo.jpg";
    const QString linked = FRoot + "/b/photo copy.jpg";
    // The third copy matters: without it the target would be the last one on disk, and the refusal
    // could be put down to that instead of to the link.
    const QString third = WriteFile(FRoot + "/c/photo third.jpg", "picture bytes");
    Scan({FRoot}, {kept, linked, third});
    Check({"/b/photo copy.jpg"});
    ASSERT_EQ(ScanEngine().ReplaceSelected({}, ltSymLink).Failed, 0);
    const QString target = QFileInfo(linked).symLinkTarget();
    // Either unselected member may serve as the original, so the test takes the engine's choice
    // instead of presuming one.
    ASSERT_TRUE(target == kept || target == third) << target.toStdString();
    Check({target});
    EXPECT_EQ(ScanEngine().CountSelectedLinkTargets(), 1);

    const TLocalFolder dest(FElsewhere);
    const TEngineAction actions[] = {
        {"trash", [] { return ScanEngine().DeleteSelected(false, {}); }},
        {"delete for good", [] { return ScanEngine().DeleteSelected(true, {}); }},
        {"move", [&] { return ScanEngine().MoveSelected(&dest, false, {}); }},
        {"rename", [] { return ScanEngine().RenameSelected("_dup", false, true, {}); }},
    };
    const QString reason = QStringLiteral("A symbolic link made by an earlier action leads to it");
    // The target is checked once, before the loop; each refusal leaves it selected for the next
    // action.
    for (const auto& action : actions) {
        SCOPED_TRACE(action.Name);
        const TProgressInfo result = action.Act();
        EXPECT_TRUE(SameFigures(result, TProgressInfo{1, 1, 1}));
        ASSERT_EQ(result.Refused.size(), 1u);
        EXPECT_EQ(result.Refused[0].Reason, reason);
        EXPECT_EQ(ReadFile(target), "picture bytes");
        EXPECT_EQ(ReadFile(linked), "picture bytes") << "the link still leads to its file";
    }
    // The doubled backslash is meant: the log holds a backslash and an n where the message has a
    // line break.
    EXPECT_TRUE(LogText().contains("Left as it is: " + target + "\\n" + reason + ": " + linked));

    // The refused actions recorded nothing, so the last entry on the stack is still the link.
    ASSERT_EQ(ScanEngine().UndoLastAction({}).Failed, 0);  // the link
    EXPECT_FALSE(QFileInfo(linked).isSymLink());
    Check({target});
    EXPECT_EQ(ScanEngine().CountSelectedLinkTargets(), 0);
    // Two other whole copies remain by now, so with the link gone nothing holds the original back.
    EXPECT_EQ(ScanEngine().DeleteSelected(true, {}).Failed, 0);
    EXPECT_FALSE(Lexists(target));
}
