/*
 * Runs the scanner's file actions and their undos on real files in temporary trees, then compares
 * the disk, the log and the item with what is expected. The group holds two equal files: FDup is
 * the one acted on, FOrig the copy that links and rebuilds rely on. The hooks of TFaults are
 * called with the paths before a step; an errno makes the step fail, 0 lets it go on, and several
 * tests use that moment to change the disk as another program would. Tests that need a mount,
 * inode flags or a second file system skip themselves when these are refused.
 */
#include "InodeFlags.h"
#include "LocalFileActionsFixture.h"

#include "uPlatformUtils.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <functional>

#include <dirent.h>
#include <fcntl.h>

using namespace korvane::test;
using namespace local_test;

namespace {

class LocalFileActionsTest : public TLocalActionsFixture
{
};

// A file below folders whose path is longer than the system accepts: made,
// read and removed again through the descriptors of its folders.
class TDeepFile
{
public:
    // Goes down one folder at a time relative to an open descriptor, because a call given the full
    // path would fail once it passes PATH_MAX. When a folder cannot be made it returns early with
    // FMade still false, so a caller checks Made before using the rest.
    TDeepFile(const QString& ARoot, const QByteArray& AContent) : FFolder(ARoot)
    {
        // The root is still short enough to be opened by its path; from here on the names are
        // relative to FFd.
        FFd = ::open(QFile::encodeName(ARoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Each level adds 201 bytes, a slash and 200 letters. With PATH_MAX at 4096 the loop ends
        // at 4296 bytes or more: a root of 40 bytes takes 22 levels and ends at 4462.
        while (FileOps::NativePath(FFolder).size() < PATH_MAX + 200) {
            if (::mkdirat(FFd, Part.constData(), 0755) != 0)
                return;
            // The new folder is opened through the old descriptor, which therefore can be closed
            // only afterwards.
            const int next = ::openat(FFd, Part.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(FFd);
            FFd = next;
            FFolder += QLatin1Char('/') + QString::fromLatin1(Part);
            // Counts the levels really made, so that the destructor climbs exactly that far and
            // leaves the root alone.
            ++FDepth;
        }
        const int file = ::openat(FFd, "deep.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // A short write counts as failure too, since the tests compare the whole content.
        FMade = file >= 0 && ::write(file, AContent.constData(), static_cast<size_t>(AContent.size())) == AContent.size();
        struct stat st {};
        FMade = FMade && ::fstat(file, &st) == 0;
        ::close(file);
        // Fills by hand the record a scan would deliver, from the open descriptor, as the path is
        // too long for stat. Its size, times and inode must be those on disk, or the file would be
        // taken for one changed since the scan.
        FRecord.Name = QStringLiteral("deep.txt");
        // Entry and target are the same for a regular file; they could differ only for a link. The
        // device and inode pairs below are set alike for the same reason.
        FRecord.Kind = FRecord.Target = TEntryKind::ekFile;
        FRecord.Size = st.st_size;
        // The seconds are widened to 64 bits before the multiplication, which would overflow 32
        // bits. For example, 2 s and 5 ns become 2,000,000,005.
        FRecord.ModifiedNs = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
        FRecord.ChangedNs = std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
        FRecord.Mode = st.st_mode;
        FRecord.Device = FRecord.EntryDevice = st.st_dev;
        FRecord.Inode = FRecord.EntryInode = st.st_ino;
        FRecord.LinkCount = st.st_nlink;
    }
    ~TDeepFile()
    {
        // Removes whatever lies in the deepest folder, not just deep.txt: something left by a
        // failed action would otherwise keep the folder from being removed.
        for (const QString& name : Entries())
            ::unlinkat(FFd, QFile::encodeName(name).constData(), 0);
        for (; FDepth > 0; --FDepth) {
            // A folder is removed from its parent, so the climb opens ".." first, lets go of the
            // child and then unlinks it by name. At depth 0 FFd is the root again, which stays.
            const int parent = ::openat(FFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(FFd);
            FFd = parent;
            ::unlinkat(FFd, Part.constData(), AT_REMOVEDIR);
        }
        ::close(FFd);
    }
    // The object owns a descriptor and the folders on disk. A copy would close and remove them a
    // second time.
    TDeepFile(const TDeepFile&) = delete;
    TDeepFile& operator=(const TDeepFile&) = delete;

    bool Made() const { return FMade; }
    QString Folder() const { return FFolder + QLatin1Char('/'); }
    QString Path() const { return Folder() + FRecord.Name; }
    const TDirRecord& Record() const { return FRecord; }
    // Reads at most 4096 bytes, enough for the short contents used here. A file that is missing or
    // cannot be read gives an empty array.
    QByteArray Read() const
    {
        const int file = ::openat(FFd, "deep.txt", O_RDONLY | O_CLOEXEC);
        QByteArray content(4096, Qt::Uninitialized);
        const ssize_t n = file < 0 ? -1 : ::read(file, content.data(), static_cast<size_t>(content.size()));
        if (file >= 0)
            ::close(file);
        return content.left(n < 0 ? 0 : n);
    }
    bool Remove() const { return ::unlinkat(FFd, "deep.txt", 0) == 0; }
    // The deepest folder's entries.
    QStringList Entries() const
    {
        QStringList names;
        // closedir also closes the descriptor it was given, so it gets a duplicate and FFd stays
        // open for later calls.
        DIR* dir = ::fdopendir(::dup(FFd));
        if (!dir)
            return names;
        ::rewinddir(dir);  // the copy shares its position with FFd
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names << QFile::decodeName(entry->d_name);
        ::closedir(dir);
        // readdir promises no order; sorting makes the list comparable.
        names.sort();
        return names;
    }

private:
    // 200 bytes stay below the usual limit of 255 for one name, so it is the whole path that is
    // too long and not a part of it.
    inline static const QByteArray Part = QByteArray(200, 'd');
    QString FFolder;
    int FFd = -1;
    int FDepth = 0;
    bool FMade = false;
    TDirRecord FRecord;
};

// Compared word for word with both the log and the reason returned by CheckKeptCopy.
const QString TooLong = QStringLiteral("The path is longer than the 4096 bytes the system accepts for this action");


} // namespace

TEST_F(LocalFileActionsTest, EveryActionAndItsUndoLeaveTheTreeAsItWas)
{
    const std::vector<TActionCase> cases = EveryAction();
    TLocalFolder dest(FElsewhere);
    for (const TActionCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Taken anew for each case, so a trace left by one action is not blamed on the next.
        const auto before = Snapshot(FRoot);
        ASSERT_TRUE(c.Act(FScanner, *FDup, dest));
        // Without this an action that did nothing would pass, since its undo would trivially leave
        // the tree as it was.
        EXPECT_NE(Snapshot(FRoot), before);
        // The item counts as acted on while the undo runs, and is reset afterwards because the
        // next case uses the same item.
        FDup->SetIsResolved(true);
        ASSERT_TRUE(c.Undo(FScanner, *FDup));
        FDup->SetIsResolved(false);
        EXPECT_EQ(Snapshot(FRoot), before);
        // Looks for files only. The folders made by the move that keeps the folders may still
        // stand here; they are the business of the empty-folder pass tested further down.
        EXPECT_EQ(QDir(FElsewhere).entryList(QDir::Files | QDir::Hidden), QStringList());
        EXPECT_EQ(QDir(TrashFiles()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }
}

TEST_F(LocalFileActionsTest, TrashRecordsWhereTheFileWentAndItsUndoRestoresThatFile)
{
    ASSERT_TRUE(FScanner.DeleteFile(*FDup, false));
    EXPECT_TRUE(FDup->DestLocation().startsWith(TrashFiles() + "/")) << FDup->DestLocation().toStdString();
    // The recorded location has to lead to the very file, as the undo depends on it.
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
    // The Trash refuses with a permission error. The snapshot below shows that the file was not
    // deleted for good instead.
    faults->OnTrash = [](const QString&) { return EACCES; };
    const auto before = Snapshot(FRoot);
    EXPECT_FALSE(FScanner.DeleteFile(*FDup, false));
    EXPECT_EQ(Snapshot(FRoot), before);
    EXPECT_TRUE(FDup->DestLocation().isEmpty());
    // The log writes the line break within a message as a backslash and an n, so the expected text
    // has those two characters.
    EXPECT_TRUE(LogText().contains("Failed to move file to trash: " + FRoot + "/a/dup.txt\\n"));
}

TEST_F(LocalFileActionsTest, OnlyNoSuchFileCountsAsAlreadyGone)
{
    TFaults faults;
    // The hook captures this by reference, so changing it later changes the answer without a new
    // hook.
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
    // Remembers the length of the log, so that only text added by the next call is looked at.
    const qsizetype mark = LogText().size();
    EXPECT_TRUE(FScanner.DeleteFile(*FDup, true));
    EXPECT_FALSE(LogText().mid(mark).contains("dup.txt")) << "nothing is logged for a permanent deletion";
    EXPECT_TRUE(FScanner.DeleteFile(*FDup, false));
    EXPECT_TRUE(LogText().contains("File moved to trash: " + FDup->FullName()));
    // Nothing went into the Trash, so there is no place to record for an undo, although the action
    // counts as done.
    EXPECT_TRUE(FDup->DestLocation().isEmpty());
}

TEST_F(LocalFileActionsTest, AFileThatChangedSinceTheScanIsNeitherDeletedNorReplaced)
{
    // This makes the file 25 bytes long instead of 12. Both ways of deleting and the link must
    // notice before they touch it.
    WriteFile(FDup->FullName(), "new and different content");
    for (const bool permanently : {true, false})
        EXPECT_FALSE(FScanner.DeleteFile(*FDup, permanently));
    EXPECT_FALSE(FScanner.LinkToOriginal(*FDup, ltSymLink));
    EXPECT_EQ(ReadFile(FDup->FullName()), "new and different content");
    EXPECT_TRUE(LogText().contains("The file has changed since it was scanned"));

    // The original changed: no link may stand for it.
    WriteFile(FDup->FullName(), "same content");
    // Takes the rewritten file as newly scanned. Otherwise the refusal below could come from FDup
    // and would prove nothing about the original.
    FDup->Refresh();
    WriteFile(FOrig->FullName(), "the original changed");
    EXPECT_FALSE(FScanner.LinkToOriginal(*FDup, ltHardLink));
    EXPECT_EQ(ReadFile(FDup->FullName()), "same content");
}

TEST_F(LocalFileActionsTest, UndoOfAPermanentDeleteNeedsAMemberWithEqualContent)
{
    ASSERT_TRUE(FScanner.DeleteFile(*FDup, true));
    FDup->SetIsResolved(true);

    // The only other member no longer holds the scanned content, so the copy made from it fails
    // the proof. The file must stay missing rather than come back with wrong bytes.
    WriteFile(FOrig->FullName(), "not the same any more");
    EXPECT_FALSE(FScanner.UnDeleteFile(*FDup, true));
    EXPECT_FALSE(Lexists(FDup->FullName()));
    EXPECT_TRUE(LogText().contains("Failed to undelete " + FDup->FullName() + "\\nNo copy with equal content"));
    EXPECT_EQ(QDir(FRoot + "/a").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
        << "the rejected copy is gone again";

    // A third member with the scanned content is found past the changed one.
    WriteFile(FRoot + "/c/third.txt", "same content");
    // Add puts the file into the group and also notes its content for the faked proof. The undo
    // meets the changed original, rejects it and goes on to this one.
    Add(FRoot + "/c/third.txt");
    ASSERT_TRUE(FScanner.UnDeleteFile(*FDup, true));
    EXPECT_EQ(ReadFile(FDup->FullName()), "same content");
}

TEST_F(LocalFileActionsTest, WithoutAProofNothingIsRebuilt)
{
    // An empty function stands for having no proof at all. FOrig still has equal bytes, but
    // without a way to confirm them the undo refuses.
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
    // With the recorded file gone from the Trash, the undo has to fall back on rebuilding from
    // FOrig, as for a permanent deletion.
    ASSERT_TRUE(QFile::remove(FDup->DestLocation()));
    ASSERT_TRUE(FScanner.UnDeleteFile(*FDup, false));
    EXPECT_EQ(ReadFile(FDup->FullName()), "same content");
}

TEST_F(LocalFileActionsTest, MoveKeepingTheFolderStructureKeepsThePathBelowTheVolume)
{
    TLocalFolder dest(FElsewhere);
    ASSERT_TRUE(FScanner.MoveFile(*FDup, &dest, true));
    // The path below the volume root, worked out only for a tree on the volume at "/":
    // /tmp/t/a/dup.txt gives tmp/t/a/dup.txt, which is then expected under FElsewhere. For another
    // volume it stays empty and the next line ends the test.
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
    // A failed move records no destination; a later undo would otherwise reach for the file that
    // was already there.
    EXPECT_TRUE(FDup->DestLocation().isEmpty());
    EXPECT_TRUE(LogText().contains("Target file already exists: " + FElsewhere + "/dup.txt"));
}

TEST_F(LocalFileActionsTest, ATargetThatAppearsDuringTheMoveIsNeverReplaced)
{
    TFaults faults;
    // Runs after the target was found free and before the rename itself. Returning 0 lets the
    // rename go ahead, so it has to refuse an existing target on its own.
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
    // The refused undo leaves the moved file where it is, so both files survive.
    EXPECT_EQ(ReadFile(FDup->DestLocation()), "same content");
    EXPECT_TRUE(LogText().contains("Original file already exists: " + FDup->FullName()));
}

TEST_F(LocalFileActionsTest, MoveAcrossVolumesCopiesSyncsRenamesThenRemovesTheSource)
{
    // Usually a tmpfs and thus a real second file system; the process id keeps parallel runs
    // apart.
    const QString shm = QStringLiteral("/dev/shm/korvane-test-") + QString::number(::getpid());
    QDir().mkpath(shm);
    // Runs on every way out of the test, including a skip or a failed ASSERT.
    const auto cleanup = qScopeGuard([&] { QDir(shm).removeRecursively(); });
    struct stat a {}, b {};
    if (::stat(QFile::encodeName(shm).constData(), &a) != 0 || ::stat(QFile::encodeName(FRoot).constData(), &b) != 0
        || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system";
    // The undo and the failed move below are both measured against this one snapshot.
    const auto before = Snapshot(FRoot);
    TLocalFolder dest(shm);

    ASSERT_TRUE(FScanner.MoveFile(*FDup, &dest, false));
    EXPECT_EQ(ReadFile(shm + "/dup.txt"), "same content");
    EXPECT_FALSE(Lexists(FDup->FullName()));
    EXPECT_EQ(QDir(shm).entryList(QDir::Files | QDir::Hidden), QStringList{"dup.txt"}) << "no temporary left";
    ASSERT_TRUE(FScanner.PutBack(*FDup));
    EXPECT_EQ(Snapshot(FRoot), before);

    // The source cannot be removed: the copy goes again, the source stays.
    // (A removal first renames the file aside, then unlinks that name.)
    TFaults faults;
    // Filled by the rename hook when the source is put aside, then used by the delete hook.
    // Refusing just that one name leaves the removal of the copy at the destination free to work.
    QString aside;
    faults->OnRename = [&](const QString& AFrom, const QString& ATo) {
        if (AFrom == FDup->FullName())
            aside = ATo;
        return 0;
    };
    faults->OnDelete = [&](const QString& APath) { return APath == aside ? EACCES : 0; };
    EXPECT_FALSE(FScanner.MoveFile(*FDup, &dest, false));
    EXPECT_EQ(Snapshot(FRoot), before);
    EXPECT_EQ(QDir(shm).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(LocalFileActionsTest, RenameAddsANumberBeforeTheExtensionAndNeverReplaces)
{
    // The number goes before the last dot, so a.tar.gz becomes "a.tar (1).gz". In .bashrc nothing
    // stands before the dot, hence the leading space, and README without a dot gets the number at
    // its end.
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
    // A file appears under the wanted name just before the rename. The next try, "new (1).txt",
    // does not end in "/new.txt", so the hook leaves it free.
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
    // Takes the plain name and the numbers 1 to 99, a hundred names in all. The rename must then
    // give up instead of replacing one of them.
    WriteFile(FRoot + "/a/x.txt", "0");
    for (int n = 1; n <= 99; ++n)
        WriteFile(FRoot + QStringLiteral("/a/x (%1).txt").arg(n), QByteArray::number(n));
    const auto before = Snapshot(FRoot);
    EXPECT_FALSE(FScanner.Rename(*FDup, "x.txt"));
    EXPECT_EQ(Snapshot(FRoot), before);
}

// A name the file system refuses is said at once as what it is, never as a
// taken name after a hundred numbered tries.
TEST_F(LocalFileActionsTest, ANameTooLongForTheFileSystemFailsAtOnceWithTheSystemsReason)
{
    const QString longest = QString(251, QLatin1Char('n')) + ".txt";  // 255 bytes
    // The limit is 255 bytes and not letters: 252 + 4 is 256, and 128 letters of two bytes each
    // are 256 too. The third name fits with 251 + 4, but it is taken, and " (1)" would make it
    // 259.
    const struct
    {
        const char* Name;
        QString NewName;
        const char* Taken;  // a file already there
    } cases[] = {
        {"256 bytes", QString(252, QLatin1Char('n')) + ".txt", nullptr},
        {"128 two-byte letters", QString(128, QChar(0xE9)), nullptr},
        {"255 bytes taken: the numbered name is too long", longest, "taken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Taken)
            WriteFile(FRoot + "/a/" + c.NewName, c.Taken);
        const auto before = Snapshot(FRoot);
        StartLog();
        // Counts the renames tried. Zero shows that the name was refused before a rename was
        // attempted, not after a row of failures.
        int renames = 0;
        TFaults faults;
        faults->OnRename = [&](const QString&, const QString&) {
            ++renames;
            return 0;
        };
        EXPECT_FALSE(FScanner.Rename(*FDup, c.NewName));
        EXPECT_EQ(renames, 0);
        EXPECT_EQ(Snapshot(FRoot), before);
        const QString log = LogText();
        EXPECT_TRUE(log.contains("Failed to rename file " + FDup->FullName() + " to " + c.NewName + "\\nFile name too long"))
            << log.toStdString();
        // The third case does meet a taken name, yet the reason given must be the length.
        EXPECT_FALSE(log.contains("File exists"));
        if (c.Taken)
            QFile::remove(FRoot + "/a/" + c.NewName);
    }
}

TEST_F(LocalFileActionsTest, RenameToItsOwnNameOrToAPathIsNoRename)
{
    const auto before = Snapshot(FRoot);
    // The own name is a success without any change. The names in the loop would lead to another
    // folder or are no file names, and fail.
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
    // The renamed file stays under its new name, so a refused undo loses neither file.
    EXPECT_EQ(ReadFile(FRoot + "/a/renamed.txt"), "same content");
    // Said, as a move's or the Trash's put-back says it.
    EXPECT_TRUE(LogText().contains("Original file already exists: " + FDup->FullName()));
    // The failure text handed to the caller has no path, unlike the line in the log.
    EXPECT_EQ(FScanner.TakeActionFailure(), QStringLiteral("Original file already exists"));
}

TEST_F(LocalFileActionsTest, UnlinkReplacesOnlyALink)
{
    ASSERT_TRUE(FScanner.LinkToOriginal(*FDup, ltSymLink));
    EXPECT_EQ(QFileInfo(FDup->FullName()).symLinkTarget(), FOrig->FullName());
    // Takes the link away and puts a regular file there. The undo of a link may replace a link,
    // but this file is somebody's data.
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
    // Three folders deep, so that the pass has levels to remove below the root and one to stop at.
    WriteFile(FRoot + "/deep/x/y/only.txt", "single");
    auto item = MakeItem(FRoot + "/deep/x/y/only.txt");
    TLocalFolder dest(FElsewhere);
    ASSERT_TRUE(FScanner.MoveFile(*item, &dest, true));

    // The scanned root is one of the boundaries; with it empty after the move
    // the pass removes the folders below it and keeps it.
    const QString root = FRoot + "/deep/";
    ScanEngineRoots({root});
    const QStringList removed = RunEmptyFolderPass(FScanner, {item->GetRawPath()});
    // The order matters: y has to go before x, since x is empty only after that. The scanned root
    // is missing from the list although it is empty too.
    EXPECT_EQ(removed, (QStringList{FRoot + "/deep/x/y/", FRoot + "/deep/x/"}));
    EXPECT_TRUE(QFileInfo(root).isDir());

    // Undoing the move empties the destination's new folders up to the
    // destination itself, which stays.
    ASSERT_TRUE(FScanner.PutBack(*item));
    // Starts from the folder the moved file had been in and works upwards.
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
    // Makes sure that the refusal below comes from the mount and not from a folder that is missing
    // or has content.
    ASSERT_TRUE(mounted.Exists() && mounted.IsEmpty());
    EXPECT_FALSE(mounted.Delete());
    EXPECT_TRUE(QFileInfo(mountPoint).isDir());

    const QString desktop = QDir::homePath() + "/Desktop";
    QDir().mkpath(desktop);
    TLocalFolder special(desktop);
    // Again shown to be empty first, so that being a special folder is what is left to stop the
    // deletion.
    ASSERT_TRUE(special.IsEmpty());
    EXPECT_FALSE(special.Delete());
    EXPECT_TRUE(QFileInfo(desktop).isDir());

    TLocalFolder plain(source);
    // The counterpart: an ordinary empty folder is deleted, so the refusals above are not Delete
    // failing altogether.
    EXPECT_TRUE(TLocalFolder(MakeTree("plain")).Delete());
}

TEST_F(LocalFileActionsTest, AMoveThatCrossesDevicesCopiesThenRenamesIntoPlaceThenRemovesTheSource)
{
    // The file system answers EXDEV for the direct rename, as between two
    // volumes; every later step is recorded with what stood on disk then. A
    // removal renames the file aside first, then unlinks that name.
    const QString source = FDup->FullName();
    const QString target = FElsewhere + "/dup.txt";
    std::vector<QString> steps;
    // Maps a temporary name to the file that was moved aside under it, so the delete hook can tell
    // whether source or target is going.
    std::map<QString, QString> aside;
    TFaults faults;
    faults->OnRename = [&](const QString& AFrom, const QString& ATo) {
        // Covers both directions, as the undo makes the same move backwards.
        if ((AFrom == source && ATo == target) || (AFrom == target && ATo == source))
            return EXDEV;
        // The copy arrives under its final name. At this moment it must be complete and the place
        // still free; both are noted as 1 or 0.
        if (ATo == source || ATo == target)
            steps.push_back("rename into place, copy whole: " + QString::number(ReadFile(AFrom) == "same content")
                            + ", target free: " + QString::number(!Lexists(ATo)));
        else if (AFrom == source || AFrom == target)
            aside[ATo] = AFrom == source ? "source" : "target";
        return 0;
    };
    faults->OnDelete = [&](const QString& APath) {
        const QString what = aside.count(APath) ? aside[APath] : APath;
        // Looks at the opposite end: when the source goes, the target must already hold the
        // content, and the other way round. This is what guarantees that one whole copy exists at
        // each moment.
        steps.push_back("delete " + what + ", copy in place: "
                        + QString::number(ReadFile(what == "source" ? target : source) == "same content"));
        return 0;
    };
    const auto before = Snapshot(FRoot);
    TLocalFolder dest(FElsewhere);

    ASSERT_TRUE(FScanner.MoveFile(*FDup, &dest, false));
    // Exactly two steps in this order. Were the source removed first, a failure in between would
    // lose the file.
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
        if (AFrom == source && ATo == target)
            return EXDEV;
        WriteFile(ATo, "appeared meanwhile");
        return 0;
    };
    // Removes the recording hook, so deletions run normally.
    faults->OnDelete = {};
    EXPECT_FALSE(FScanner.MoveFile(*FDup, &dest, false));
    EXPECT_EQ(ReadFile(target), "appeared meanwhile");
    EXPECT_EQ(Snapshot(FRoot), before);
    // Just the newcomer is left: the temporary copy was cleared away when the rename failed.
    EXPECT_EQ(QDir(FElsewhere).entryList(QDir::Files | QDir::Hidden), QStringList{"dup.txt"});
}

TEST_F(LocalFileActionsTest, TheKeptCopyMustBeOnDiskUnchangedAtTheMomentOfTheAction)
{
    // Arrange changes the disk or the items after both files were read in afresh. The reason must
    // be empty where the action is allowed, which includes an item that is gone already.
    const struct
    {
        const char* Name;
        std::function<void()> Arrange;
        bool Allowed;
        QString Reason;
    } cases[] = {
        {"the other copy is there", [] {}, true, {}},
        {"the item is gone already", [&] { QFile::remove(FDup->FullName()); }, true, {}},
        {"the other copy was acted on", [&] { FOrig->SetIsResolved(true); }, false,
         "No other copy of it is left on disk unchanged since the scan"},
        {"the other copy is gone", [&] { QFile::remove(FOrig->FullName()); }, false,
         "No other copy of it is left on disk unchanged since the scan"},
        {"the other copy was rewritten, its time put back", [&] {
             // The hardest change to see: the new text also has 12 bytes and the modification time
             // is put back to the same value. What gives it away is the change time, which
             // utimensat cannot set, and StepPastChangeTime makes sure that it differs.
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1'500'000'000, 5}};
             StepPastChangeTime(FOrig->FullName());
             WriteFile(FOrig->FullName(), "SAME CONTENT");
             ::utimensat(AT_FDCWD, QFile::encodeName(FOrig->FullName()).constData(), times, 0);
         }, false, "No other copy of it is left on disk unchanged since the scan"},
        {"the item itself changed", [&] { WriteFile(FDup->FullName(), "other bytes!"); }, false,
         "The file has changed since it was scanned"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both files as the scan found them, with their time fixed beforehand.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1'500'000'000, 5}};
        for (TLocalFile* item : {FOrig, FDup}) {
            WriteFile(item->FullName(), "same content");
            ::utimensat(AT_FDCWD, QFile::encodeName(item->FullName()).constData(), times, 0);
            // Must come after the time is set, because the item takes over what is on disk now.
            item->Refresh();
        }
        // Undoes the mark one of the cases sets, or the cases after it would fail for the wrong
        // reason.
        FOrig->SetIsResolved(false);
        c.Arrange();
        QString reason;
        EXPECT_EQ(FScanner.CheckKeptCopy(*FDup, reason), c.Allowed);
        EXPECT_EQ(reason, c.Reason);
    }
}

TEST_F(LocalFileActionsTest, UndoOfARemovedFilePutsBackItsModificationTimeAndMode)
{
    // The original has another time and mode than the file that goes.
    const struct timespec origTimes[2] = {{0, UTIME_OMIT}, {1'400'000'000, 987'654'321}};
    ::utimensat(AT_FDCWD, QFile::encodeName(FOrig->FullName()).constData(), origTimes, 0);
    ::chmod(QFile::encodeName(FOrig->FullName()).constData(), 0600);
    // The item must know the new time and mode, or the original would count as changed and could
    // not serve for the rebuild.
    FOrig->Refresh();
    // Times before 1970 have negative seconds and nanoseconds of 0 to 999,999,999.
    const struct
    {
        const char* Name;
        struct timespec Modified;
    } times[] = {
        {"in 2020", {1'600'000'000, 35'000'123}},
        {"one nanosecond before 1970", {-1, 999'999'999}},
        {"one second before 1970", {-1, 0}},
        {"in 1901", {-2'147'483'000, 123'456'789}},
    };
    const TActionCase cases[] = {
        {"delete for good", [](auto& s, auto& f, auto&) { return s.DeleteFile(f, true); },
         [](auto& s, auto& f) { return s.UnDeleteFile(f, true); }},
        {"hard link", [](auto& s, auto& f, auto&) { return s.LinkToOriginal(f, ltHardLink); },
         [](auto& s, auto& f) { return s.Unlink(f, ltHardLink); }},
        {"symbolic link", [](auto& s, auto& f, auto&) { return s.LinkToOriginal(f, ltSymLink); },
         [](auto& s, auto& f) { return s.Unlink(f, ltSymLink); }},
    };
    TLocalFolder dest(FElsewhere);
    int n = 0;
    for (const auto& time : times)
        for (const TActionCase& c : cases) {
            SCOPED_TRACE(std::string(time.Name) + ", " + c.Name);
            // A new file for each combination, four times by three actions, so stamped1 to
            // stamped12. No case inherits the time or mode of another.
            const QString path = WriteFile(FRoot + QStringLiteral("/d/stamped%1.txt").arg(++n), "same content");
            const struct timespec set[2] = {{0, UTIME_OMIT}, time.Modified};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), set, 0), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
            // Added after the time and mode are set, so the item remembers them; the undo has no
            // other source for them once the file is gone.
            TLocalFile* item = Add(path);
            item->SetIsVisible(true);

            ASSERT_TRUE(c.Act(FScanner, *item, dest));
            item->SetIsResolved(true);
            ASSERT_TRUE(c.Undo(FScanner, *item));
            item->SetIsResolved(false);
            struct stat st {};
            // lstat does not follow links, so a symbolic link left in place would show here and
            // fail the check for a regular file.
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mtim.tv_sec, time.Modified.tv_sec);
            EXPECT_EQ(st.st_mtim.tv_nsec, time.Modified.tv_nsec);
            // 0640 must come from the item. A rebuild that kept the original's mode, or a hard
            // link still sharing its inode, would show 0600.
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(ReadFile(path), "same content");
        }
}

TEST_F(LocalFileActionsTest, APathBeyondTheSystemsLimitIsRefusedWithAClearMessage)
{
    const TDeepFile deep(FRoot, "same content");
    ASSERT_TRUE(deep.Made());
    // Built from the ready record, since examining the file by its path would fail.
    FItems.push_back(std::make_unique<TLocalFile>(deep.Folder(), deep.Record()));
    TLocalFile& item = *FItems.back();
    // Does by hand what Add does, as Add would read the file by its path.
    FScanned[item.FullName()] = "same content";
    FGroup.Add(&item);
    item.SetIsVisible(true);
    TLocalFolder dest(FElsewhere);

    // Holds the undos as well as the actions. They are called although nothing was done before,
    // since the length has to be refused in either direction.
    const struct
    {
        const char* Name;
        std::function<bool()> Act;
    } cases[] = {
        {"delete for good", [&] { return FScanner.DeleteFile(item, true); }},
        {"trash", [&] { return FScanner.DeleteFile(item, false); }},
        {"move", [&] { return FScanner.MoveFile(item, &dest, false); }},
        {"rename", [&] { return FScanner.Rename(item, "renamed.txt"); }},
        {"symbolic link", [&] { return FScanner.LinkToOriginal(item, ltSymLink); }},
        {"hard link", [&] { return FScanner.LinkToOriginal(item, ltHardLink); }},
        {"undo of a deletion", [&] { return FScanner.UnDeleteFile(item, true); }},
        {"undo of a link", [&] { return FScanner.Unlink(item, ltSymLink); }},
        {"undo of a move", [&] {
             // No move has succeeded, so the destination is set by hand to give the undo a place
             // to start from.
             item.SetDestLocation(FElsewhere + "/deep.txt");
             return FScanner.PutBack(item);
         }},
        {"undo of a rename", [&] {
             item.SetDestLocation(deep.Folder() + "renamed.txt");
             return FScanner.RestoreName(item);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const qsizetype mark = LogText().size();
        EXPECT_FALSE(c.Act());
        EXPECT_TRUE(LogText().mid(mark).contains(TooLong)) << LogText().mid(mark).toStdString();
        // Looked up through the descriptor, this shows that neither a temporary name nor a renamed
        // file appeared in the deep folder.
        EXPECT_EQ(deep.Entries(), QStringList{"deep.txt"});
        EXPECT_EQ(deep.Read(), "same content");
        EXPECT_EQ(QDir(FElsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        EXPECT_EQ(QDir(TrashFiles()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        // Clears what the last two cases set, so that no later call sees a destination left from
        // them.
        item.SetDestLocation(QString());
    }

    QString reason;
    EXPECT_FALSE(FScanner.CheckKeptCopy(item, reason));
    EXPECT_EQ(reason, TooLong);
    // Though it cannot be acted on, the deep copy is examined through its
    // folders: found unchanged, it is a copy to keep; once gone, it is none.
    FOrig->SetIsResolved(true);
    // With FOrig marked as acted on, the deep file is the one copy left to vouch for FDup.
    EXPECT_TRUE(FScanner.CheckKeptCopy(*FDup, reason)) << reason.toStdString();
    ASSERT_TRUE(deep.Remove());
    EXPECT_FALSE(FScanner.CheckKeptCopy(*FDup, reason));
    EXPECT_EQ(reason, "No other copy of it is left on disk unchanged since the scan");
}


// Another program puts a new file at the item's path after the action
// looked at it and before it acts: the new file stays, whatever the action.
TEST_F(LocalFileActionsTest, AFilePutInThePlaceBetweenTheCheckAndTheActIsLeftAlone)
{
    TLocalFolder dest(FElsewhere);
    // The undo is left empty because every action here is expected to fail.
    const TActionCase cases[] = {
        {"delete for good", [](auto& s, auto& f, auto&) { return s.DeleteFile(f, true); }, {}},
        {"trash", [](auto& s, auto& f, auto&) { return s.DeleteFile(f, false); }, {}},
        {"move", [](auto& s, auto& f, auto& d) { return s.MoveFile(f, &d, false); }, {}},
        {"rename", [](auto& s, auto& f, auto&) { return s.Rename(f, "renamed.txt"); }, {}},
        {"symbolic link", [](auto& s, auto& f, auto&) { return s.LinkToOriginal(f, ltSymLink); }, {}},
        {"hard link", [](auto& s, auto& f, auto&) { return s.LinkToOriginal(f, ltHardLink); }, {}},
    };
    for (const TActionCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = WriteFile(FRoot + "/a/dup.txt", "same content");
        // The case before left another file at this path, so the item has to take the rewritten
        // one as scanned.
        FDup->Refresh();
        const QString source = FDup->FullName();
        bool swapped = false;
        // Swaps once, at the first step that touches the source. A second swap would put the same
        // text there again and hide a file lost in between.
        const auto swap = [&](const QString& APath) {
            if (APath == source && !swapped) {
                swapped = true;
                SwapIn(source, "put there meanwhile");
            }
            return 0;
        };
        TFaults faults;
        // The source may be the old name, when it is moved aside or away, or the new one, when
        // something is renamed onto it. Passing on whichever matches covers both.
        faults->OnRename = [&](const QString& AFrom, const QString& ATo) { return swap(AFrom == source ? AFrom : ATo); };
        faults->OnDelete = swap;

        EXPECT_FALSE(c.Act(FScanner, *FDup, dest));
        // Without this a case whose steps bypass the hooks would pass without having been tested.
        EXPECT_TRUE(swapped);
        EXPECT_EQ(ReadFile(path), "put there meanwhile");
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Two names for the inode would mean that a hard link was made to the new file or left
        // behind.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(ReadFile(FOrig->FullName()), "same content");
        EXPECT_EQ(Leftovers(FRoot + "/a"), QStringList());
        EXPECT_EQ(QDir(FElsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        EXPECT_EQ(QDir(TrashFiles()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        EXPECT_TRUE(FDup->DestLocation().isEmpty());
    }
}

TEST_F(LocalFileActionsTest, TheUndoOfALinkNeverRenamesOverAFilePutInItsPlace)
{
    for (const TFSLinkType type : {ltSymLink, ltHardLink}) {
        SCOPED_TRACE(type == ltSymLink ? "symbolic link" : "hard link");
        WriteFile(FDup->FullName(), "same content");
        FDup->Refresh();
        ASSERT_TRUE(FScanner.LinkToOriginal(*FDup, type));
        FDup->SetIsResolved(true);
        const QString path = FDup->FullName();
        bool swapped = false;
        TFaults faults;
        // Fires when the rebuilt file is about to take the place of the link. The undo has already
        // seen a link there, so the rename itself has to notice the newcomer.
        faults->OnRename = [&](const QString&, const QString& ATo) {
            if (ATo == path && !swapped) {
                swapped = true;
                SwapIn(path, "the user's new file");
            }
            return 0;
        };
        EXPECT_FALSE(FScanner.Unlink(*FDup, type));
        EXPECT_TRUE(swapped);
        EXPECT_EQ(ReadFile(path), "the user's new file");
        EXPECT_EQ(ReadFile(FOrig->FullName()), "same content");
        EXPECT_EQ(Leftovers(FRoot + "/a"), QStringList());
        FDup->SetIsResolved(false);
        // Clears the newcomer so that the next kind of link starts without it.
        ASSERT_TRUE(QFile::remove(path));
    }
}

TEST_F(LocalFileActionsTest, AMoveAcrossDevicesLeavesAFilePutAtTheSourceAfterTheCopy)
{
    const QString source = FDup->FullName();
    const QString target = FElsewhere + "/dup.txt";
    bool swapped = false;
    TFaults faults;
    faults->OnRename = [&](const QString& AFrom, const QString& ATo) {
        if (AFrom == source && ATo == target)
            return EXDEV;  // as between two volumes
        // The second rename to the target, after the direct one failed. The content is copied by
        // now, so the source changes between the copy and its removal.
        if (ATo == target && !swapped) {  // the copy goes into place
            swapped = true;
            SwapIn(source, "put there after the copy");
        }
        return 0;
    };
    TLocalFolder dest(FElsewhere);
    EXPECT_FALSE(FScanner.MoveFile(*FDup, &dest, false));
    EXPECT_TRUE(swapped);
    EXPECT_EQ(ReadFile(source), "put there after the copy");
    // The move is taken back as a whole: since the source could not be removed, its copy at the
    // destination goes too.
    EXPECT_EQ(QDir(FElsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(Leftovers(FRoot + "/a"), QStringList());
    EXPECT_TRUE(FDup->DestLocation().isEmpty());
}

// Clearing the immutable and append-only flags moves the file's change
// time: the delete must not take that for a change of the file, and puts
// the flags back when it does nothing.
TEST_F(LocalFileActionsTest, AProtectedFileIsDeletedOnlyWhenUnchangedAndKeepsItsFlagsOtherwise)
{
    const QString path = FDup->FullName();
    // Clears the flags on the way out, whatever happens, since a protected file could not be
    // removed with its tree.
    const TFlagsCleanup cleanup(path);
    constexpr int Protected = FS_IMMUTABLE_FL | FS_APPEND_FL;
    // FS_NODUMP_FL does not protect anything; it is there to show that unrelated flags come back
    // too.
    if (!ChangeInodeFlags(path, Protected | FS_NODUMP_FL))
        GTEST_SKIP() << "this file system or process cannot set the immutable flag";
    FDup->Refresh();  // as the scan found it, protected

    // The delete itself fails, or the Trash refuses: nothing done, the flags are back.
    {
        // The block ends the fault before the next part, so the hooks of the two failures do not
        // mix.
        TFaults faults;
        faults->OnDelete = [](const QString&) { return EBUSY; };
        EXPECT_FALSE(FScanner.DeleteFile(*FDup, true));
    }
    EXPECT_EQ(InodeFlags(path) & (Protected | FS_NODUMP_FL), Protected | FS_NODUMP_FL);
    {
        TFaults faults;
        faults->OnTrash = [](const QString&) { return EACCES; };
        EXPECT_FALSE(FScanner.DeleteFile(*FDup, false));
    }
    EXPECT_EQ(InodeFlags(path) & Protected, Protected);
    EXPECT_EQ(ReadFile(path), "same content");

    // Unchanged since the scan but for our own flag changes: it goes.
    EXPECT_TRUE(FScanner.DeleteFile(*FDup, true));
    EXPECT_FALSE(Lexists(path));

    // A protected file that changed since the scan is refused, its flags untouched.
    WriteFile(path, "same content");
    FDup->Refresh();
    // Both texts have 12 bytes, so the size shows no change. The step makes sure that the edit
    // gets a later change time than the one recorded.
    StepPastChangeTime(path);
    WriteFile(path, "edited since");
    ASSERT_TRUE(ChangeInodeFlags(path, FS_IMMUTABLE_FL));
    for (const bool permanently : {true, false})
        EXPECT_FALSE(FScanner.DeleteFile(*FDup, permanently));
    // Compared with the immutable flag alone: it is still set, and append-only was not added.
    EXPECT_EQ(InodeFlags(path) & Protected, FS_IMMUTABLE_FL);
    EXPECT_EQ(ReadFile(path), "edited since");
}

// A bind mount shows one file under a second name, with the same device and
// inode: never its own kept copy, and never the target of a link in its place.
TEST_F(LocalFileActionsTest, AFileReachedThroughABindMountIsNotItsOwnCopy)
{
    const QString view = FRoot + "/view";
    QDir().mkpath(view);
    TBindMount mount(FRoot + "/a", view);
    if (!mount.Active())
        GTEST_SKIP() << "bind mounts are refused here";
    ASSERT_TRUE(QFile::remove(FOrig->FullName()));  // the real other copy is gone
    // A second member with another path but the same device and inode. Counting it as a copy would
    // allow the last real one to be deleted.
    TLocalFile* second = Add(view + "/dup.txt");
    second->SetIsVisible(true);

    QString reason;
    EXPECT_FALSE(FScanner.CheckKeptCopy(*FDup, reason));
    EXPECT_EQ(reason, "No other copy of it is left on disk unchanged since the scan");

    // A symbolic link that reaches the file through the mount.
    const QString viaMount = FRoot + "/c/via mount.txt";
    ASSERT_TRUE(MakeSymlink(view + "/dup.txt", viaMount));
    TLocalFile* link = Add(viaMount);
    link->SetIsVisible(true);
    // With second selected it is passed over as the original, which leaves the link as the
    // candidate; the next line confirms it.
    second->SetIsChecked(true);
    ASSERT_EQ(FGroup.GetOriginal(FDup), link);
    EXPECT_FALSE(FScanner.CheckKeptCopy(*FDup, reason));
    EXPECT_FALSE(FScanner.PrepareToTakeAway(*FDup, raReplaceWithSymLink, reason));
    EXPECT_EQ(reason, "It already is the same file as the copy it would link to");
    // Replacing the file with a symbolic link to this one would close a circle: the link leads
    // through the mount back to the very path being replaced, and the content would be gone.
    for (const TFSLinkType type : {ltSymLink, ltHardLink})
        EXPECT_FALSE(FScanner.LinkToOriginal(*FDup, type));
    EXPECT_FALSE(QFileInfo(FDup->FullName()).isSymLink());
    EXPECT_EQ(ReadFile(FDup->FullName()), "same content");
    EXPECT_EQ(ReadFile(viaMount), "same content");
}
