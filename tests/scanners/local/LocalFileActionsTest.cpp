#include "LocalScannerTestSupport.h"

#include "uPlatformUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

using namespace korvane::test;
using namespace local_test;

namespace {

// A group of two equal files and a third file, in a tree of their own: dup
// (checked, the one acted on), orig (the original a link points to), other.
class LocalFileActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartLog();
        WriteFile(FRoot + "/b/orig.txt", "same content");
        WriteFile(FRoot + "/a/dup.txt", "same content");
        WriteFile(FRoot + "/c/other.bin", "other");
        FOrig = Add(FRoot + "/b/orig.txt");
        FDup = Add(FRoot + "/a/dup.txt");
        FDup->SetIsVisible(true);
        FOrig->SetIsVisible(true);
        FDup->SetIsChecked(true);
        // The hashing's proof, faked: the file at the path holds what the
        // item held when it was scanned.
        FScanner.SetContentEqualityProof([this](const TFileInfo& AItem, const QString& APath) {
            return FScanned.count(AItem.FullName()) && ReadFile(APath) == FScanned.at(AItem.FullName());
        });
    }

    TLocalFile* Add(const QString& APath)
    {
        FItems.push_back(MakeItem(APath));
        TLocalFile* item = FItems.back().get();
        FScanned[APath] = ReadFile(APath);
        FGroup.Add(item);
        item->SetIndexInList(static_cast<int>(FItems.size()));
        return item;
    }

    QString TrashFiles() const { return qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files"; }

    TGroup FGroup;  // outlives the items, which leave it when freed
    std::vector<std::unique_ptr<TLocalFile>> FItems;
    std::map<QString, QByteArray> FScanned;
    TTestScanner FScanner;
    QString FRoot = MakeTree();
    QString FElsewhere = MakeTree("dest");
    TLocalFile* FOrig = nullptr;
    TLocalFile* FDup = nullptr;
};

struct TActionCase
{
    const char* Name;
    std::function<bool(TScannerLocal&, TLocalFile&, const TLocalFolder&)> Act;
    std::function<bool(TScannerLocal&, TLocalFile&)> Undo;
};

} // namespace

TEST_F(LocalFileActionsTest, EveryActionAndItsUndoLeaveTheTreeAsItWas)
{
    const TActionCase cases[] = {
        {"trash", [](auto& s, auto& f, auto&) { return s.DeleteFile(f, false); },
         [](auto& s, auto& f) { return s.UnDeleteFile(f, false); }},
        {"delete for good", [](auto& s, auto& f, auto&) { return s.DeleteFile(f, true); },
         [](auto& s, auto& f) { return s.UnDeleteFile(f, true); }},
        {"move", [](auto& s, auto& f, auto& d) { return s.MoveFile(f, &d, false); },
         [](auto& s, auto& f) { return s.PutBack(f); }},
        {"move keeping the folders", [](auto& s, auto& f, auto& d) { return s.MoveFile(f, &d, true); },
         [](auto& s, auto& f) { return s.PutBack(f); }},
        {"rename", [](auto& s, auto& f, auto&) { return s.Rename(f, "renamed.txt"); },
         [](auto& s, auto& f) { return s.RestoreName(f); }},
        {"symbolic link", [](auto& s, auto& f, auto&) { return s.LinkToOriginal(f, ltSymLink); },
         [](auto& s, auto& f) { return s.Unlink(f, ltSymLink); }},
        {"hard link", [](auto& s, auto& f, auto&) { return s.LinkToOriginal(f, ltHardLink); },
         [](auto& s, auto& f) { return s.Unlink(f, ltHardLink); }},
    };
    TLocalFolder dest(FElsewhere);
    for (const TActionCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto before = Snapshot(FRoot);
        ASSERT_TRUE(c.Act(FScanner, *FDup, dest));
        EXPECT_NE(Snapshot(FRoot), before);
        FDup->SetIsResolved(true);
        ASSERT_TRUE(c.Undo(FScanner, *FDup));
        FDup->SetIsResolved(false);
        EXPECT_EQ(Snapshot(FRoot), before);
        EXPECT_EQ(QDir(FElsewhere).entryList(QDir::Files | QDir::Hidden), QStringList());
        EXPECT_EQ(QDir(TrashFiles()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

TEST_F(LocalFileActionsTest, TrashRecordsWhereTheFileWentAndItsUndoRestoresThatFile)
{
    ASSERT_TRUE(FScanner.DeleteFile(*FDup, false));
    EXPECT_TRUE(FDup->DestLocation().startsWith(TrashFiles() + "/")) << FDup->DestLocation().toStdString();
    EXPECT_EQ(ReadFile(FDup->DestLocation()), "same content");
    EXPECT_EQ(FDup->FullName(), FRoot + "/a/dup.txt") << "the item keeps where the scan found it";
    EXPECT_TRUE(LogText().contains("File moved to trash: " + FRoot + "/a/dup.txt"));

    // Another copy now, so a restore from a twin would be visible.
    WriteFile(FRoot + "/b/orig.txt", "changed twin");
    ASSERT_TRUE(FScanner.UnDeleteFile(*FDup, false));
    EXPECT_EQ(ReadFile(FRoot + "/a/dup.txt"), "same content");
}

TEST_F(LocalFileActionsTest, TrashThatRefusesIsAFailedActionNeverAPermanentDelete)
{
    TFaults faults;
    faults->OnTrash = [](const QString&) { return EACCES; };
    const auto before = Snapshot(FRoot);
    EXPECT_FALSE(FScanner.DeleteFile(*FDup, false));
    EXPECT_EQ(Snapshot(FRoot), before);
    EXPECT_TRUE(FDup->DestLocation().isEmpty());
    EXPECT_TRUE(LogText().contains("Failed to move file to trash: " + FRoot + "/a/dup.txt\\n"));
}

TEST_F(LocalFileActionsTest, OnlyNoSuchFileCountsAsAlreadyGone)
{
    TFaults faults;
    int answer = EIO;
    faults->OnDelete = [&](const QString&) { return answer; };
    EXPECT_FALSE(FScanner.DeleteFile(*FDup, true)) << "an I/O error is no proof the file is gone";
    EXPECT_TRUE(Lexists(FDup->FullName()));
    EXPECT_TRUE(LogText().contains("Failed to delete file: " + FDup->FullName() + "\\n"));

    answer = ENOENT;
    EXPECT_TRUE(FScanner.DeletePermanently(*FDup)) << "the system says there is nothing";
}

TEST_F(LocalFileActionsTest, AFileAlreadyGoneCountsAsDeleted)
{
    QFile::remove(FDup->FullName());
    const qsizetype mark = LogText().size();
    EXPECT_TRUE(FScanner.DeleteFile(*FDup, true));
    EXPECT_FALSE(LogText().mid(mark).contains("dup.txt")) << "nothing is logged for a permanent deletion";
    EXPECT_TRUE(FScanner.DeleteFile(*FDup, false));
    EXPECT_TRUE(LogText().contains("File moved to trash: " + FDup->FullName()));
    EXPECT_TRUE(FDup->DestLocation().isEmpty());
}

TEST_F(LocalFileActionsTest, AFileThatChangedSinceTheScanIsNeitherDeletedNorReplaced)
{
    WriteFile(FDup->FullName(), "new and different content");
    for (const bool permanently : {true, false})
        EXPECT_FALSE(FScanner.DeleteFile(*FDup, permanently));
    EXPECT_FALSE(FScanner.LinkToOriginal(*FDup, ltSymLink));
    EXPECT_EQ(ReadFile(FDup->FullName()), "new and different content");
    EXPECT_TRUE(LogText().contains("The file has changed since it was scanned"));

    // The original changed: no link may stand for it.
    WriteFile(FDup->FullName(), "same content");
    FDup->Refresh();
    WriteFile(FOrig->FullName(), "the original changed");
    EXPECT_FALSE(FScanner.LinkToOriginal(*FDup, ltHardLink));
    EXPECT_EQ(ReadFile(FDup->FullName()), "same content");
}

TEST_F(LocalFileActionsTest, UndoOfAPermanentDeleteNeedsAMemberWithEqualContent)
{
    ASSERT_TRUE(FScanner.DeleteFile(*FDup, true));
    FDup->SetIsResolved(true);

    WriteFile(FOrig->FullName(), "not the same any more");
    EXPECT_FALSE(FScanner.UnDeleteFile(*FDup, true));
    EXPECT_FALSE(Lexists(FDup->FullName()));
    EXPECT_TRUE(LogText().contains("Failed to undelete " + FDup->FullName() + "\\nNo copy with equal content"));
    EXPECT_EQ(QDir(FRoot + "/a").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
        << "the rejected copy is gone again";

    // A third member with the scanned content is found past the changed one.
    WriteFile(FRoot + "/c/third.txt", "same content");
    Add(FRoot + "/c/third.txt");
    ASSERT_TRUE(FScanner.UnDeleteFile(*FDup, true));
    EXPECT_EQ(ReadFile(FDup->FullName()), "same content");
}

TEST_F(LocalFileActionsTest, WithoutAProofNothingIsRebuilt)
{
    FScanner.SetContentEqualityProof({});
    ASSERT_TRUE(FScanner.DeleteFile(*FDup, true));
    FDup->SetIsResolved(true);
    EXPECT_FALSE(FScanner.UnDeleteFile(*FDup, true));
    EXPECT_FALSE(Lexists(FDup->FullName()));
}

TEST_F(LocalFileActionsTest, UndoOfATrashDeletionWhoseTrashWasEmptiedUsesATwin)
{
    ASSERT_TRUE(FScanner.DeleteFile(*FDup, false));
    FDup->SetIsResolved(true);
    ASSERT_TRUE(QFile::remove(FDup->DestLocation()));
    ASSERT_TRUE(FScanner.UnDeleteFile(*FDup, false));
    EXPECT_EQ(ReadFile(FDup->FullName()), "same content");
}

TEST_F(LocalFileActionsTest, MoveKeepingTheFolderStructureKeepsThePathBelowTheVolume)
{
    TLocalFolder dest(FElsewhere);
    ASSERT_TRUE(FScanner.MoveFile(*FDup, &dest, true));
    const QString below = GetVolumeRoot(FDup->FullName()) == "/" ? FDup->FullName().mid(1) : QString();
    ASSERT_FALSE(below.isEmpty());
    EXPECT_EQ(FDup->DestLocation(), FElsewhere + "/" + below);
    EXPECT_EQ(ReadFile(FDup->DestLocation()), "same content");
}

TEST_F(LocalFileActionsTest, MoveOntoAnExistingTargetChangesNothing)
{
    WriteFile(FElsewhere + "/dup.txt", "already here");
    TLocalFolder dest(FElsewhere);
    EXPECT_FALSE(FScanner.MoveFile(*FDup, &dest, false));
    EXPECT_EQ(ReadFile(FElsewhere + "/dup.txt"), "already here");
    EXPECT_EQ(ReadFile(FDup->FullName()), "same content");
    EXPECT_TRUE(FDup->DestLocation().isEmpty());
    EXPECT_TRUE(LogText().contains("Target file already exists: " + FElsewhere + "/dup.txt"));
}

TEST_F(LocalFileActionsTest, ATargetThatAppearsDuringTheMoveIsNeverReplaced)
{
    TFaults faults;
    faults->OnRename = [&](const QString&, const QString& ATo) {
        if (!Lexists(ATo))
            WriteFile(ATo, "appeared");
        return 0;
    };
    TLocalFolder dest(FElsewhere);
    EXPECT_FALSE(FScanner.MoveFile(*FDup, &dest, false));
    EXPECT_EQ(ReadFile(FElsewhere + "/dup.txt"), "appeared");
    EXPECT_EQ(ReadFile(FDup->FullName()), "same content");
}

TEST_F(LocalFileActionsTest, PutBackNeverReplacesANewFileAtTheOldPlace)
{
    TLocalFolder dest(FElsewhere);
    ASSERT_TRUE(FScanner.MoveFile(*FDup, &dest, false));
    WriteFile(FDup->FullName(), "a new file");
    EXPECT_FALSE(FScanner.PutBack(*FDup));
    EXPECT_EQ(ReadFile(FDup->FullName()), "a new file");
    EXPECT_EQ(ReadFile(FDup->DestLocation()), "same content");
    EXPECT_TRUE(LogText().contains("Original file already exists: " + FDup->FullName()));
}

TEST_F(LocalFileActionsTest, MoveAcrossVolumesCopiesSyncsRenamesThenRemovesTheSource)
{
    const QString shm = QStringLiteral("/dev/shm/korvane-test-") + QString::number(::getpid());
    QDir().mkpath(shm);
    const auto cleanup = qScopeGuard([&] { QDir(shm).removeRecursively(); });
    struct stat a {}, b {};
    if (::stat(QFile::encodeName(shm).constData(), &a) != 0 || ::stat(QFile::encodeName(FRoot).constData(), &b) != 0
        || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    const auto before = Snapshot(FRoot);
    TLocalFolder dest(shm);

    ASSERT_TRUE(FScanner.MoveFile(*FDup, &dest, false));
    EXPECT_EQ(ReadFile(shm + "/dup.txt"), "same content");
    EXPECT_FALSE(Lexists(FDup->FullName()));
    EXPECT_EQ(QDir(shm).entryList(QDir::Files | QDir::Hidden), QStringList{"dup.txt"}) << "no temporary left";
    ASSERT_TRUE(FScanner.PutBack(*FDup));
    EXPECT_EQ(Snapshot(FRoot), before);

    // The source cannot be removed: the copy goes again, the source stays.
    TFaults faults;
    faults->OnDelete = [&](const QString& APath) { return APath == FDup->FullName() ? EACCES : 0; };
    EXPECT_FALSE(FScanner.MoveFile(*FDup, &dest, false));
    EXPECT_EQ(Snapshot(FRoot), before);
    EXPECT_EQ(QDir(shm).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(LocalFileActionsTest, RenameAddsANumberBeforeTheExtensionAndNeverReplaces)
{
    const struct
    {
        const char* Name;
        const char* Taken;
        const char* Expected;
    } cases[] = {
        {"photo.jpg", "photo.jpg", "photo (1).jpg"},
        {".bashrc", ".bashrc", " (1).bashrc"},
        {"README", "README", "README (1)"},
        {"a.tar.gz", "a.tar.gz", "a.tar (1).gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString folder = MakeTree("rename");
        WriteFile(folder + "/" + c.Taken, "taken");
        WriteFile(folder + "/item", "item");
        auto item = MakeItem(folder + "/item");
        ASSERT_TRUE(FScanner.Rename(*item, c.Name));
        EXPECT_EQ(item->DestLocation(), folder + "/" + c.Expected);
        EXPECT_EQ(ReadFile(folder + "/" + c.Taken), "taken");
        EXPECT_EQ(ReadFile(folder + "/" + c.Expected), "item");
    }
}

TEST_F(LocalFileActionsTest, ANameTakenDuringTheRenameMovesOnToTheNextNumber)
{
    TFaults faults;
    faults->OnRename = [&](const QString&, const QString& ATo) {
        if (ATo.endsWith("/new.txt"))
            WriteFile(ATo, "appeared");
        return 0;
    };
    ASSERT_TRUE(FScanner.Rename(*FDup, "new.txt"));
    EXPECT_EQ(FDup->DestLocation(), FRoot + "/a/new (1).txt");
    EXPECT_EQ(ReadFile(FRoot + "/a/new.txt"), "appeared");
}

TEST_F(LocalFileActionsTest, RenameWithEveryNameTakenFailsAndChangesNothing)
{
    WriteFile(FRoot + "/a/x.txt", "0");
    for (int n = 1; n <= 99; ++n)
        WriteFile(FRoot + QStringLiteral("/a/x (%1).txt").arg(n), QByteArray::number(n));
    const auto before = Snapshot(FRoot);
    EXPECT_FALSE(FScanner.Rename(*FDup, "x.txt"));
    EXPECT_EQ(Snapshot(FRoot), before);
}

TEST_F(LocalFileActionsTest, RenameToItsOwnNameOrToAPathIsNoRename)
{
    const auto before = Snapshot(FRoot);
    EXPECT_TRUE(FScanner.Rename(*FDup, "dup.txt"));
    for (const char* name : {"../escaped.txt", "b/orig2.txt", "", ".", ".."})
        EXPECT_FALSE(FScanner.Rename(*FDup, name)) << name;
    EXPECT_EQ(Snapshot(FRoot), before);
    EXPECT_TRUE(FDup->DestLocation().isEmpty());
}

TEST_F(LocalFileActionsTest, RestoreNameLeavesANewFileUnderTheFormerNameAlone)
{
    ASSERT_TRUE(FScanner.Rename(*FDup, "renamed.txt"));
    WriteFile(FDup->FullName(), "newcomer");
    EXPECT_FALSE(FScanner.RestoreName(*FDup));
    EXPECT_EQ(ReadFile(FDup->FullName()), "newcomer");
    EXPECT_EQ(ReadFile(FRoot + "/a/renamed.txt"), "same content");
}

TEST_F(LocalFileActionsTest, UnlinkReplacesOnlyALink)
{
    ASSERT_TRUE(FScanner.LinkToOriginal(*FDup, ltSymLink));
    EXPECT_EQ(QFileInfo(FDup->FullName()).symLinkTarget(), FOrig->FullName());
    QFile::remove(FDup->FullName());
    WriteFile(FDup->FullName(), "the user put a file here");
    EXPECT_FALSE(FScanner.Unlink(*FDup, ltSymLink));
    EXPECT_EQ(ReadFile(FDup->FullName()), "the user put a file here");
    EXPECT_TRUE(LogText().contains("Failed to unlink " + FDup->FullName() + "\\nThe file is no longer a link"));
}

TEST_F(LocalFileActionsTest, ALinkIsMadeOnlyToAnotherMemberOfTheGroup)
{
    FOrig->SetIsChecked(true);  // every other member is selected too: no original
    const auto before = Snapshot(FRoot);
    EXPECT_FALSE(FScanner.LinkToOriginal(*FDup, ltSymLink));
    EXPECT_EQ(Snapshot(FRoot), before);
}

TEST_F(LocalFileActionsTest, TheEmptyFolderPassStopsAtTheScannedRootAndTheMoveDestination)
{
    WriteFile(FRoot + "/deep/x/y/only.txt", "single");
    auto item = MakeItem(FRoot + "/deep/x/y/only.txt");
    TLocalFolder dest(FElsewhere);
    ASSERT_TRUE(FScanner.MoveFile(*item, &dest, true));

    // The scanned root is one of the boundaries; with it empty after the move
    // the pass removes the folders below it and keeps it.
    const QString root = FRoot + "/deep/";
    ScanEngineRoots({root});
    const QStringList removed = RunEmptyFolderPass(FScanner, {item->GetRawPath()});
    EXPECT_EQ(removed, (QStringList{FRoot + "/deep/x/y/", FRoot + "/deep/x/"}));
    EXPECT_TRUE(QFileInfo(root).isDir());

    // Undoing the move empties the destination's new folders up to the
    // destination itself, which stays.
    ASSERT_TRUE(FScanner.PutBack(*item));
    RunEmptyFolderPass(FScanner, {item->DestDir()});
    EXPECT_TRUE(QFileInfo(FElsewhere).isDir());
    EXPECT_EQ(QDir(FElsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(LocalFileActionsTest, AFolderDeleteNeverRemovesAMountPointOrASpecialFolder)
{
    const QString mountPoint = FRoot + "/mnt";
    const QString source = MakeTree("empty");
    QDir().mkpath(mountPoint);
    TBindMount mount(source, mountPoint);
    if (!mount.Active())
        GTEST_SKIP() << "bind mounts are refused here";
    TLocalFolder mounted(mountPoint);
    ASSERT_TRUE(mounted.Exists() && mounted.IsEmpty());
    EXPECT_FALSE(mounted.Delete());
    EXPECT_TRUE(QFileInfo(mountPoint).isDir());

    const QString desktop = QDir::homePath() + "/Desktop";
    QDir().mkpath(desktop);
    TLocalFolder special(desktop);
    ASSERT_TRUE(special.IsEmpty());
    EXPECT_FALSE(special.Delete());
    EXPECT_TRUE(QFileInfo(desktop).isDir());

    TLocalFolder plain(source);
    EXPECT_TRUE(TLocalFolder(MakeTree("plain")).Delete());
}

TEST_F(LocalFileActionsTest, AMoveThatCrossesDevicesCopiesThenRenamesIntoPlaceThenRemovesTheSource)
{
    // The file system answers EXDEV for the direct rename, as between two
    // volumes; every later step is recorded with what stood on disk then.
    const QString source = FDup->FullName();
    const QString target = FElsewhere + "/dup.txt";
    std::vector<QString> steps;
    TFaults faults;
    faults->OnRename = [&](const QString& AFrom, const QString& ATo) {
        if (AFrom == source || AFrom == target)
            return EXDEV;
        steps.push_back("rename into place, copy whole: " + QString::number(ReadFile(AFrom) == "same content")
                        + ", target free: " + QString::number(!Lexists(ATo)));
        return 0;
    };
    faults->OnDelete = [&](const QString& APath) {
        steps.push_back("delete " + QString(APath == source ? "source" : APath == target ? "target" : APath)
                        + ", copy in place: " + QString::number(ReadFile(APath == source ? target : source)
                                                                == "same content"));
        return 0;
    };
    const auto before = Snapshot(FRoot);
    TLocalFolder dest(FElsewhere);

    ASSERT_TRUE(FScanner.MoveFile(*FDup, &dest, false));
    EXPECT_EQ(steps, (std::vector<QString>{"rename into place, copy whole: 1, target free: 1",
                                           "delete source, copy in place: 1"}));
    EXPECT_EQ(QDir(FElsewhere).entryList(QDir::Files | QDir::Hidden), QStringList{"dup.txt"}) << "no temporary left";
    EXPECT_FALSE(Lexists(source));

    steps.clear();
    ASSERT_TRUE(FScanner.PutBack(*FDup));
    EXPECT_EQ(steps, (std::vector<QString>{"rename into place, copy whole: 1, target free: 1",
                                           "delete target, copy in place: 1"}));
    EXPECT_EQ(Snapshot(FRoot), before);
    EXPECT_EQ(QDir(FElsewhere).entryList(QDir::Files | QDir::Hidden), QStringList());

    // A target that appears before the copy is renamed into place stays.
    faults->OnRename = [&](const QString& AFrom, const QString& ATo) {
        if (AFrom == source)
            return EXDEV;
        WriteFile(ATo, "appeared meanwhile");
        return 0;
    };
    faults->OnDelete = {};
    EXPECT_FALSE(FScanner.MoveFile(*FDup, &dest, false));
    EXPECT_EQ(ReadFile(target), "appeared meanwhile");
    EXPECT_EQ(Snapshot(FRoot), before);
    EXPECT_EQ(QDir(FElsewhere).entryList(QDir::Files | QDir::Hidden), QStringList{"dup.txt"});
}
