/*
 * Tests the file operations that must not lose a user's data: renaming and copying without
 * replacing, deleting, replacing a duplicate by a symbolic or hard link, and clearing inode flags.
 * A link that takes the place of a file is first made under a temporary .slt name in the same
 * folder and then renamed over the duplicate, so the tests look for the old content and for
 * leftover .slt names after a failure. TFileOpsFaults hooks run just before the real call:
 * returning 0 lets it proceed, an errno value makes it fail. Tests that need mounts or inode flags
 * skip where these are refused.
 */
#include "Common.FileOps.Linux.h"
#include "InodeFlags.h"
#include "TestEnvironment.h"
#include "uPlatformUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvane::test;

namespace {

// Describes the link itself and does not follow it. On failure the test is marked as failed and a
// zeroed struct comes back, so the caller goes on with zeros.
struct stat LStatOf(const QString& Path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(Path).constData(), &st), 0) << Path.toStdString();
    return st;
}

void SymlinkAt(const QString& Target, const QString& Link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(Target).constData(), QFile::encodeName(Link).constData()), 0);
}

// Leftover temporary links in Folder.
QStringList Leftovers(const QString& Folder)
{
    // System is needed to list links whose target is missing, and Hidden to list names that start
    // with a dot.
    return QDir(Folder).entryList({"*.slt"}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

// A source and a duplicate with equal content. Reading the duplicate therefore cannot tell a file
// from a link to the source, which is why the tests also ask IsSymbolicLink or compare inodes.
class Links : public ::testing::Test
{
protected:
    // Resolved to its canonical form, so that link targets can be compared with FSource as plain
    // strings even if the temporary folder is reached through a link. The two paths below are
    // built from it, so it must stay first.
    QString FFolder = QFileInfo(MakeTempFolder("links")).canonicalFilePath();
    QString FSource = WriteFile(FFolder + "/original.bin", "kept content");
    QString FDuplicate = WriteFile(FFolder + "/duplicate.bin", "kept content");
};

} // namespace

// ---- Never replacing -----------------------------------------------------------

// Appending a path gives the bytes NativePath gives, after what was there:
// ASCII copied as it is, everything else through the encoder.
TEST(NativePaths, AnAppendedPathHasTheBytesOfItsNativePath)
{
    // Besides the empty path and plain ASCII these are characters of two, three and four UTF-8
    // bytes, half of a surrogate pair, which has no valid encoding, and the border between ASCII
    // (0x7F) and the rest (0x80).
    const QString cases[] = {
        QString(),
        QStringLiteral("/plain/ascii.txt"),
        QString::fromUtf8("/d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xE6\x9C\xAC.bin"),
        QString::fromUtf8("/emoji/\xF0\x9F\x98\x80x"),
        QStringLiteral("/lone/") + QChar(0xD800) + QStringLiteral("x"),
        QStringLiteral("/del/") + QChar(0x7F) + QChar(0x80),
    };
    for (const QString& path : cases) {
        QByteArray out("prefix");
        FileOps::AppendNativePath(out, path);
        EXPECT_EQ(out, QByteArray("prefix") + FileOps::NativePath(path)) << path.toStdString();
    }
}

TEST(NoReplace, RenameRefusesAnExistingTargetOfAnyKind)
{
    const QString folder = MakeTempFolder();
    const QString source = WriteFile(folder + "/a", "a");
    const QString file = WriteFile(folder + "/b", "b");
    QDir().mkpath(folder + "/empty-dir");
    QDir().mkpath(folder + "/src-dir");

    EXPECT_EQ(RenameNoReplace(source, file), EEXIST);
    EXPECT_EQ(RenameNoReplace(folder + "/src-dir", folder + "/empty-dir"), EEXIST)
        << "a plain rename would silently replace an empty folder";
    EXPECT_EQ(ReadFile(source), "a");
    EXPECT_EQ(ReadFile(file), "b");

    EXPECT_EQ(RenameNoReplace(source, folder + "/c"), 0);
    EXPECT_EQ(ReadFile(folder + "/c"), "a");
    EXPECT_TRUE(IsPathGone(source));
}

TEST(NoReplace, RenameRefusesATargetThatAppearsAtTheLastMoment)
{
    const QString folder = MakeTempFolder();
    const QString source = WriteFile(folder + "/a", "mine");
    TFileOpsFaults faults;
    // Creates the target after any earlier test for it could have run and then lets the rename go
    // on. Only a rename that itself refuses an existing target can still answer EEXIST here.
    faults.OnRename = [](const QString&, const QString& To) {
        WriteFile(To, "theirs");
        return 0;
    };
    TFileOpsFaults::TScope scope(faults);

    EXPECT_EQ(RenameNoReplace(source, folder + "/b"), EEXIST);
    EXPECT_EQ(ReadFile(source), "mine");
    EXPECT_EQ(ReadFile(folder + "/b"), "theirs");
}

TEST(NoReplace, CopyKeepsContentModeAndTimesAndNeverOverwrites)
{
    const QString folder = MakeTempFolder();
    const QString source = WriteFile(folder + "/a", QByteArray(300'000, 'x'));
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0640), 0);
    // Access time first, then modification time. Only the second is checked below, down to the
    // nanosecond.
    const struct timespec times[2] = {{1'000'000'000, 5}, {1'200'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);

    ASSERT_EQ(CopyFileNoReplace(source, folder + "/b"), 0);
    EXPECT_EQ(ReadFile(folder + "/b"), ReadFile(source));
    const struct stat copy = LStatOf(folder + "/b");
    // The mask removes the file type from st_mode and leaves the permission bits with setuid,
    // setgid and sticky.
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(copy.st_mtim.tv_sec, 1'200'000'000);
    EXPECT_EQ(copy.st_mtim.tv_nsec, 123'456'789);

    WriteFile(folder + "/c", "existing");
    EXPECT_EQ(CopyFileNoReplace(source, folder + "/c"), EEXIST);
    EXPECT_EQ(ReadFile(folder + "/c"), "existing");
}

TEST(NoReplace, CopyRefusesWhatIsNotARegularFileWithoutWaiting)
{
    const QString folder = MakeTempFolder();
    // A pipe without a writer would block a plain open for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600), 0);
    EXPECT_EQ(CopyFileNoReplace(folder + "/pipe", folder + "/from-pipe"), EINVAL);
    EXPECT_EQ(CopyFileNoReplace("/dev/zero", folder + "/from-device"), EINVAL);
    // The refusal must not leave an empty target behind either.
    EXPECT_FALSE(QFileInfo::exists(folder + "/from-pipe"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/from-device"));
}

TEST(NoReplace, OnlyNoSuchFileCountsAsGone)
{
    const QString folder = MakeTempFolder();
    const QString file = WriteFile(folder + "/file", "x");
    EXPECT_TRUE(IsPathGone(folder + "/missing"));
    EXPECT_FALSE(IsPathGone(file));
    EXPECT_FALSE(IsPathGone(file + "/below-a-file")) << "ENOTDIR: we cannot tell, so not gone";
    // 5000 characters exceed the limits Linux sets for a single name (255 bytes) and for a path
    // (4096), so the lookup fails without saying whether anything is there.
    EXPECT_FALSE(IsPathGone(QString(5000, 'a'))) << "ENAMETOOLONG";
}

TEST(NoReplace, DeleteFaultLeavesTheFile)
{
    const QString file = WriteFile(MakeTempFolder() + "/a", "x");
    TFileOpsFaults faults;
    faults.OnDelete = [](const QString&) { return EBUSY; };
    TFileOpsFaults::TScope scope(faults);
    EXPECT_EQ(DeleteFileEntry(file), EBUSY);
    EXPECT_EQ(ReadFile(file), "x");
}

// ---- Symbolic links ------------------------------------------------------------

TEST_F(Links, SymlinkAtAFreePath)
{
    const QString link = FFolder + "/new-link";
    ASSERT_TRUE(CreateSymlink(FSource, link));
    EXPECT_TRUE(IsSymbolicLink(link));
    EXPECT_EQ(GetSymLinkTarget(link), FSource);
}

TEST_F(Links, SymlinkReplacesTheDuplicateInOneStep)
{
    ASSERT_TRUE(CreateSymlink(FSource, FDuplicate));
    EXPECT_TRUE(IsSymbolicLink(FDuplicate));
    EXPECT_EQ(GetSymLinkTarget(FDuplicate), FSource);
    EXPECT_EQ(ReadFile(FDuplicate), "kept content");
    EXPECT_EQ(ReadFile(FSource), "kept content");
    EXPECT_TRUE(Leftovers(FFolder).isEmpty());
}

TEST_F(Links, ExistingLinkToTheSourceIsLeftAlone)
{
    const QString link = FFolder + "/link";
    SymlinkAt(FSource, link);
    // A link that was removed and made again would normally have another inode, so an equal number
    // shows that the old one was kept.
    const ino_t before = LStatOf(link).st_ino;
    EXPECT_TRUE(CreateSymlink(FSource, link));
    EXPECT_EQ(LStatOf(link).st_ino, before);
}

TEST_F(Links, MissingSourceChangesNothing)
{
    EXPECT_FALSE(CreateSymlink(FFolder + "/missing", FDuplicate));
    EXPECT_FALSE(IsSymbolicLink(FDuplicate));
    EXPECT_EQ(ReadFile(FDuplicate), "kept content");
}

TEST_F(Links, TheOnlyCopyIsNeverReplacedByALinkToItself)
{
    EXPECT_FALSE(CreateSymlink(FSource, FSource));
    const QString viaLink = FFolder + "/via-link";
    // Here the two paths differ as strings, so comparing them is not enough: the source has to be
    // resolved before it is compared with the file to be replaced.
    SymlinkAt(FSource, viaLink);
    EXPECT_FALSE(CreateSymlink(viaLink, FSource)) << "the source resolves to the file being replaced";
    EXPECT_EQ(ReadFile(FSource), "kept content");
    EXPECT_FALSE(IsSymbolicLink(FSource));
}

TEST_F(Links, AFileIsNeverReplacedByALinkReachingItThroughABindMount)
{
    // The mount shows the file under another path with the same device and
    // inode: only those tell that the link would lead to itself.
    const QString real = WriteFile(FFolder + "/real/original.bin", "kept content");
    const QString view = FFolder + "/view";
    ASSERT_TRUE(QDir().mkpath(view));
    if (::mount(QFile::encodeName(FFolder + "/real").constData(), QFile::encodeName(view).constData(), nullptr, MS_BIND,
                nullptr)
        != 0)
        GTEST_SKIP() << "bind mounts are refused here";
    // Runs on each way out of the test, also after a failed check. MNT_DETACH takes the mount out
    // of the tree even if something still uses it.
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(view).constData(), MNT_DETACH); });

    EXPECT_FALSE(CreateSymlink(view + "/original.bin", real));
    EXPECT_FALSE(IsSymbolicLink(real));
    EXPECT_EQ(ReadFile(real), "kept content");
    EXPECT_TRUE(Leftovers(FFolder + "/real").isEmpty());
}

TEST_F(Links, FolderIsNeverReplacedByALink)
{
    QDir().mkpath(FFolder + "/folder/sub");
    EXPECT_FALSE(CreateSymlink(FSource, FFolder + "/folder"));
    EXPECT_FALSE(CreateHardLink(FSource, FFolder + "/folder"));
    EXPECT_TRUE(QFileInfo(FFolder + "/folder/sub").isDir());
}

TEST_F(Links, TakenTemporaryNameIsNeverReplaced)
{
    // This is the first temporary name that is tried, so it is taken from the start.
    const QString occupant = WriteFile(FDuplicate + ".slt", "a file of the user");
    TFileOpsFaults faults;
    QString secondTemp;
    faults.OnCreateLink = [&](const QString& LinkPath) {
        // Lets the first name pass and occupies only the next different one. The operation has to
        // move on twice: past the file that was there already, and past the one that appears just
        // before the link is made. Only a third name can succeed.
        if (LinkPath != FDuplicate + ".slt" && secondTemp.isEmpty()) {
            secondTemp = LinkPath;
            WriteFile(LinkPath, "appeared meanwhile");  // the next name, taken at the last moment
        }
        return 0;
    };
    TFileOpsFaults::TScope scope(faults);

    ASSERT_TRUE(CreateSymlink(FSource, FDuplicate));
    EXPECT_EQ(GetSymLinkTarget(FDuplicate), FSource);
    EXPECT_EQ(ReadFile(occupant), "a file of the user");
    ASSERT_FALSE(secondTemp.isEmpty());
    EXPECT_EQ(ReadFile(secondTemp), "appeared meanwhile");
    EXPECT_EQ(FileOps::ParentOf(secondTemp), FFolder) << "temporary names stay in the link's folder";
}

TEST_F(Links, FailedRenameLeavesTheFileAndNoTemporaryLink)
{
    TFileOpsFaults faults;
    faults.OnRename = [](const QString&, const QString&) { return EIO; };
    TFileOpsFaults::TScope scope(faults);

    // Both kinds of link fail at the rename, after their temporary link was made, so the check for
    // leftovers below covers the cleanup of both.
    EXPECT_FALSE(CreateSymlink(FSource, FDuplicate));
    EXPECT_FALSE(CreateHardLink(FSource, FDuplicate));
    EXPECT_FALSE(IsSymbolicLink(FDuplicate));
    EXPECT_EQ(ReadFile(FDuplicate), "kept content");
    EXPECT_TRUE(Leftovers(FFolder).isEmpty());
}

TEST_F(Links, FailedRenameAndFailedCleanupStillLeaveTheFile)
{
    TFileOpsFaults faults;
    faults.OnRename = [](const QString&, const QString&) { return EIO; };
    // With deletion failing too, the temporary link may stay behind, so this test does not look
    // for leftovers and only demands that the duplicate is intact.
    faults.OnDelete = [](const QString&) { return EIO; };
    TFileOpsFaults::TScope scope(faults);

    EXPECT_FALSE(CreateSymlink(FSource, FDuplicate));
    EXPECT_EQ(ReadFile(FDuplicate), "kept content");
    EXPECT_FALSE(IsSymbolicLink(FDuplicate));
}

TEST_F(Links, ImmutableDuplicateIsReplacedAfterItsFlagIsCleared)
{
    // Declared before the flag is set, so that it is in place however the test ends; an immutable
    // file could not be deleted with its folder.
    TFlagsCleanup cleanup(FDuplicate);
    if (!ChangeInodeFlags(FDuplicate, FS_IMMUTABLE_FL))
        GTEST_SKIP() << "this file system or process cannot set the immutable flag";
    // The kernel refuses to rename over an immutable file, so the flag has to go before the link
    // can take its place.
    ASSERT_TRUE(CreateSymlink(FSource, FDuplicate));
    EXPECT_EQ(GetSymLinkTarget(FDuplicate), FSource);
    EXPECT_TRUE(Leftovers(FFolder).isEmpty());
}

TEST_F(Links, SymlinkTargets)
{
    QDir().mkpath(FFolder + "/sub");
    const QString relative = FFolder + "/relative";
    SymlinkAt("sub/../original.bin", relative);
    EXPECT_EQ(GetSymLinkTarget(relative), "sub/../original.bin") << "a relative target stays relative";

    const QString dangling = FFolder + "/dangling";
    SymlinkAt(FFolder + "/nothing", dangling);
    EXPECT_TRUE(IsSymbolicLink(dangling));
    // An empty target therefore does not mean that the path is no link: a dangling link, a regular
    // file and a missing path all give the same answer.
    EXPECT_EQ(GetSymLinkTarget(dangling), "");

    EXPECT_EQ(GetSymLinkTarget(FSource), "");
    EXPECT_EQ(GetSymLinkTarget(FFolder + "/missing"), "");

    const QString folderLink = FFolder + "/folder-link";
    SymlinkAt(FFolder + "/sub", folderLink);
    // With a trailing slash lstat would follow the link and describe the folder, so the slash has
    // to be dropped before the path is tested.
    EXPECT_TRUE(IsSymbolicLink(folderLink + "/")) << "folder paths arrive with their trailing /";
    EXPECT_FALSE(IsSymbolicLink(FFolder + "/sub/"));
}

// ---- Hard links ----------------------------------------------------------------

TEST_F(Links, HardLinkTests)
{
    EXPECT_FALSE(IsHardLink(FSource));
    ASSERT_EQ(::link(QFile::encodeName(FSource).constData(), QFile::encodeName(FFolder + "/second").constData()), 0);
    EXPECT_TRUE(IsHardLink(FSource));
    EXPECT_TRUE(IsHardLink(FFolder + "/second"));
    // A folder commonly has a link count above one, from its own "." entry and from the ".." of
    // its subfolders, so the count alone must not decide.
    EXPECT_FALSE(IsHardLink(FFolder + "/")) << "a folder's own links do not count";
    EXPECT_FALSE(IsHardLink(FFolder + "/missing"));
    SymlinkAt(FSource, FFolder + "/symlink");
    EXPECT_FALSE(IsHardLink(FFolder + "/symlink")) << "the link itself has one name";
    // The list is empty even though the file has two names at this point.
    EXPECT_TRUE(GetHardLinks(FSource).isEmpty());
}

TEST_F(Links, HardLinkReplacesTheDuplicate)
{
    ASSERT_TRUE(CreateHardLink(FSource, FDuplicate));
    // Equal inode numbers within one folder mean one file with two names, so its link count is 2.
    EXPECT_EQ(LStatOf(FDuplicate).st_ino, LStatOf(FSource).st_ino);
    EXPECT_EQ(LStatOf(FSource).st_nlink, 2u);
    EXPECT_TRUE(Leftovers(FFolder).isEmpty());

    // Asking again is a success that changes nothing: the count stays at 2, and only the new name
    // further down raises it to 3.
    EXPECT_TRUE(CreateHardLink(FSource, FDuplicate)) << "already the same file";
    EXPECT_EQ(LStatOf(FSource).st_nlink, 2u);

    ASSERT_TRUE(CreateHardLink(FSource, FFolder + "/new"));
    EXPECT_EQ(LStatOf(FSource).st_nlink, 3u);
}

TEST_F(Links, HardLinkToALinkedSourceReachesTheFileItself)
{
    SymlinkAt(FSource, FFolder + "/symlink");
    // On Linux link() does not follow a symbolic link by default, so without resolving the source
    // the duplicate would become a second name of the link instead of the file.
    ASSERT_TRUE(CreateHardLink(FFolder + "/symlink", FDuplicate));
    EXPECT_EQ(LStatOf(FDuplicate).st_ino, LStatOf(FSource).st_ino);
}

TEST_F(Links, HardLinkWithoutSourceChangesNothing)
{
    EXPECT_FALSE(CreateHardLink(FFolder + "/missing", FDuplicate));
    // A count of 1 shows that the duplicate is still there and was not linked to anything.
    EXPECT_EQ(LStatOf(FDuplicate).st_nlink, 1u);
}

// ---- Flags ---------------------------------------------------------------------

TEST(ResetReadOnly, ClearsImmutableAndAppendOnlyKeepingOtherFlags)
{
    const QString file = WriteFile(MakeTempFolder() + "/locked", "x");
    TFlagsCleanup cleanup(file);
    // The nodump flag is set along with the two that block writing, to show that only those two
    // are cleared and not the whole set.
    if (!ChangeInodeFlags(file, FS_NODUMP_FL | FS_APPEND_FL | FS_IMMUTABLE_FL))
        GTEST_SKIP() << "this file system or process cannot set these flags";

    ResetReadOnly(file);
    const int flags = InodeFlags(file);
    EXPECT_EQ(flags & (FS_IMMUTABLE_FL | FS_APPEND_FL), 0);
    EXPECT_NE(flags & FS_NODUMP_FL, 0);
}

TEST(ResetReadOnly, MissingFileOrDeviceIsLeftAlone)
{
    // There is no result to compare, so the test passes if both calls return.
    ResetReadOnly(MakeTempFolder() + "/missing");
    ResetReadOnly("/dev/null");
    SUCCEED();
}
