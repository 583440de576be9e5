/*
 * Runs the empty-folder scanner on real folder trees and checks what it lists, how the list
 * becomes one group, and how deletion and undo behave when the disk has changed in between. A test
 * builds its tree below FRoot first and then scans it. The delete tests take the single item of
 * that scan and hand the same object to DeleteFile and UnDeleteFile, because after a move to the
 * Trash the item itself remembers the new place in DestLocation. The last test also compares mode,
 * owner and times, and has to run with the right to change owners.
 */
#include "ModeScanTestSupport.h"
#include "uScanner.Filesystem.EmptyFolders.h"

#include <gtest/gtest.h>

using namespace modes_test;
using korvane::test::WriteFile;

namespace {

// googletest makes a new object for each test, so FRoot gets its tree from the member initializer
// before SetUp runs.
class EmptyFoldersScanTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, which is why the tests use FScanner
    // without checking it.
    void SetUp() override
    {
        StartLog();
        FScanner = UseScanner<TScannerEmptyFolders>(cmEmptyFolders);
        ASSERT_NE(FScanner, nullptr);
    }

    // mkpath makes missing parents too, so "parent/c1" also creates "parent", and it succeeds on a
    // folder that exists.
    void Mkdir(const QString& ARelative) { ASSERT_TRUE(QDir().mkpath(FRoot + u'/' + ARelative)); }

    // Names come back relative to FRoot, whatever roots were scanned: scanning FRoot/top gives
    // "top", not an empty name.
    QStringList Scan(const QStringList& ARoots)
    {
        WalkAndCheck(*FScanner, ARoots);
        return ItemNames(FRoot);
    }

    // The one item of a scan of a tree holding only the empty folder "x".
    TFileInfo& ScanOneFolder()
    {
        Mkdir(QStringLiteral("x"));
        EXPECT_EQ(Scan({FRoot}), QStringList{QStringLiteral("x")});
        // The engine's list owns the item and another scan replaces that list, so the reference
        // must not be used after one.
        return *ScanEngine().AllFiles().front();
    }

    // Trashed folders and their info files lie in sibling folders: ".../files/x" leads to
    // ".../files/../info/x.trashinfo".
    static QString TrashInfoOf(const QString& ATrashPath)
    {
        const QString name = QFileInfo(ATrashPath).fileName();
        return QFileInfo(ATrashPath).dir().absolutePath() + QStringLiteral("/../info/") + name +
               QStringLiteral(".trashinfo");
    }

    TScannerEmptyFolders* FScanner = nullptr;
    QString FRoot = MakeTree(QStringLiteral("empty"));
};

} // namespace

TEST_F(EmptyFoldersScanTest, OnlyFoldersWithoutAnyEntryAreListed)
{
    Mkdir(QStringLiteral("a"));
    Mkdir(QStringLiteral("hidden-only"));
    WriteFile(FRoot + QStringLiteral("/hidden-only/.directory"), "x");
    Mkdir(QStringLiteral("parent/c1"));
    // Only the innermost folder qualifies: "c2" holds ".git" and "parent" holds both, so neither
    // of them is empty.
    Mkdir(QStringLiteral("parent/c2/.git"));  // holds an empty hidden folder
    WriteFile(FRoot + QStringLiteral("/full/file.txt"), "x");
    // The link leads to an empty folder but is an entry of its own; "link-to-a" must not show up
    // in the list.
    ASSERT_TRUE(MakeSymlink(FRoot + QStringLiteral("/a"), FRoot + QStringLiteral("/link-to-a")));

    EXPECT_EQ(Scan({FRoot}), (QStringList{"a", "parent/c1", "parent/c2/.git"}));
    // One hidden file is enough to keep a folder out, and the log names the folder that was passed
    // over.
    EXPECT_TRUE(LogText().contains(QStringLiteral("File skipped (no information): ") + FRoot + "/hidden-only"));
    for (const auto& item : ScanEngine().AllFiles())
        EXPECT_EQ(item->Size(), 0);
}

TEST_F(EmptyFoldersScanTest, ATopLevelFolderIsListedItselfOnlyWhenItHoldsNothing)
{
    Mkdir(QStringLiteral("top"));
    EXPECT_EQ(Scan({FRoot + QStringLiteral("/top")}), QStringList{QStringLiteral("top")});
    WriteFile(FRoot + QStringLiteral("/top/f"), "x");
    EXPECT_TRUE(Scan({FRoot + QStringLiteral("/top")}).isEmpty());
}

TEST_F(EmptyFoldersScanTest, AllFoldersFormOneGroupInListOrder)
{
    // Made in reverse order on purpose: the group is compared with the engine's list, not with the
    // order of creation.
    Mkdir(QStringLiteral("b"));
    Mkdir(QStringLiteral("a"));
    Scan({FRoot});
    TGroupList& groups = ScanEngine().GroupList();
    TProcessingParams params;
    FScanner->ProcessGroups(groups, ScanEngine().AllFiles(), params);
    ASSERT_EQ(groups.size(), 1u);
    // Group numbers start at 1 while the list index starts at 0.
    EXPECT_EQ(groups[0]->GroupNo(), 1);
    ASSERT_EQ(groups[0]->Count(), 2);
    EXPECT_EQ(groups[0]->Files()[0], ScanEngine().AllFiles()[0].get());
    EXPECT_EQ(groups[0]->Files()[1], ScanEngine().AllFiles()[1].get());
    EXPECT_EQ(params.RemovedDuplicateCount, 0);

    TGroupList none;
    TFileList nothing;
    FScanner->ProcessGroups(none, nothing, params);
    EXPECT_TRUE(none.empty()) << "no group without a member";
}

TEST_F(EmptyFoldersScanTest, TheModeDescribesItself)
{
    EXPECT_EQ(FScanner->GetName(), QStringLiteral("Empty folders"));
    EXPECT_EQ(FScanner->GetSettingsInfo().SectionName, QStringLiteral("EmptyFolders.Settings"));
    EXPECT_EQ(FScanner->GetSettingsInfo().DataSectionName, QStringLiteral("EmptyFolders.Settings.Data"));
    EXPECT_EQ(FScanner->DefaultSelectMethod(), 2);
    EXPECT_FALSE(FScanner->ExactMatch());
    // Compared as vectors, so the order of the attributes counts as well as their presence.
    EXPECT_EQ(FScanner->SupportedAttributes(), (std::vector<TSupportedAttribute>{atName, atPath, atGroup, atModified}));
    const TScannerFeatures features = FScanner->SupportedFeatures();
    EXPECT_TRUE(features.Contains(sfTrash) && features.Contains(sfUndo) && features.Contains(sfDelete));
    EXPECT_FALSE(features.Contains(sfMove) || features.Contains(sfRename) || features.Contains(sfPreview));
    EXPECT_EQ(FScanner->GetBucketKeys(ScanOneFolder()), QStringList{QStringLiteral("*")});
}

TEST_F(EmptyFoldersScanTest, DeletingForGoodRemovesOnlyAFolderThatIsStillEmpty)
{
    TFileInfo& item = ScanOneFolder();
    const QString path = FRoot + QStringLiteral("/x");
    // The file arrives after the scan, so the item still stands for an empty folder; only a look
    // at the disk at delete time can save the content.
    WriteFile(path + QStringLiteral("/new.txt"), "keep me");
    // The second argument chooses the way: true deletes for good, false moves to the Trash.
    // UnDeleteFile takes the same flag.
    EXPECT_FALSE(FScanner->DeleteFile(item, true));
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/new.txt")));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Failed to delete empty directory: ") + path));

    QFile::remove(path + QStringLiteral("/new.txt"));
    EXPECT_TRUE(FScanner->DeleteFile(item, true));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Empty directory deleted: ") + path));
    EXPECT_TRUE(FScanner->DeletePermanently(item)) << "a folder already gone counts as deleted";

    // Nothing was kept in the Trash here, so the undo has to create the folder anew.
    EXPECT_TRUE(FScanner->UnDeleteFile(item, true));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST_F(EmptyFoldersScanTest, TrashAndUndoPutTheFolderBackAndRemoveItsTrashEntry)
{
    TFileInfo& item = ScanOneFolder();
    const QString path = FRoot + QStringLiteral("/x");
    ASSERT_TRUE(FScanner->DeleteFile(item, false));
    const QString trashPath = item.DestLocation();
    ASSERT_FALSE(trashPath.isEmpty());
    EXPECT_TRUE(QFileInfo(trashPath).isDir());
    EXPECT_TRUE(QFileInfo::exists(TrashInfoOf(trashPath)));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Empty dir moved to trash: ") + path));

    EXPECT_TRUE(FScanner->UnDeleteFile(item, false));
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_FALSE(QFileInfo::exists(trashPath));
    // An info file left behind would be a Trash entry with no folder to go with it.
    EXPECT_FALSE(QFileInfo::exists(TrashInfoOf(trashPath)));
}

TEST_F(EmptyFoldersScanTest, UndoNeverDeletesWhatTheTrashedFolderHoldsNow)
{
    TFileInfo& item = ScanOneFolder();
    const QString path = FRoot + QStringLiteral("/x");
    ASSERT_TRUE(FScanner->DeleteFile(item, false));
    const QString trashPath = item.DestLocation();
    // The user put something into the folder in the Trash.
    WriteFile(trashPath + QStringLiteral("/rescued.txt"), "precious");

    EXPECT_TRUE(FScanner->UnDeleteFile(item, false));
    // The file proves that the trashed folder itself was moved back; a newly made one would be
    // empty.
    EXPECT_EQ(korvane::test::ReadFile(path + QStringLiteral("/rescued.txt")), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo::exists(trashPath));
}

TEST_F(EmptyFoldersScanTest, UndoLeavesTheTrashAloneWhenTheFolderIsBackAlready)
{
    TFileInfo& item = ScanOneFolder();
    const QString path = FRoot + QStringLiteral("/x");
    ASSERT_TRUE(FScanner->DeleteFile(item, false));
    const QString trashPath = item.DestLocation();
    WriteFile(trashPath + QStringLiteral("/rescued.txt"), "precious");
    // With the original path taken again, moving the trashed folder back would have to merge with
    // or replace what stands there.
    ASSERT_TRUE(QDir().mkpath(path));  // made again by someone else

    // Counts as success because the folder exists, while the trashed one keeps both its content
    // and its info file.
    EXPECT_TRUE(FScanner->UnDeleteFile(item, false));
    EXPECT_EQ(korvane::test::ReadFile(trashPath + QStringLiteral("/rescued.txt")), QByteArray("precious"));
    EXPECT_TRUE(QFileInfo::exists(TrashInfoOf(trashPath)));
}

TEST_F(EmptyFoldersScanTest, UndoAfterTheTrashWasEmptiedMakesTheFolderAgain)
{
    TFileInfo& item = ScanOneFolder();
    const QString path = FRoot + QStringLiteral("/x");
    ASSERT_TRUE(FScanner->DeleteFile(item, false));
    const QString trashPath = item.DestLocation();
    // Both the folder and its info file go, so DestLocation now names a path where nothing is
    // left.
    ASSERT_TRUE(QDir(trashPath).removeRecursively());
    QFile::remove(TrashInfoOf(trashPath));
    EXPECT_TRUE(FScanner->UnDeleteFile(item, false));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

// The Trash was emptied and another program trashed its own "x" there: the
// undo makes an empty folder again and never takes the other one.
TEST_F(EmptyFoldersScanTest, AnotherProgramsTrashedFolderOfTheSameNameIsNeverTaken)
{
    TFileInfo& item = ScanOneFolder();
    ASSERT_TRUE(FScanner->DeleteFile(item, false));
    const QString trashPath = item.DestLocation();
    ASSERT_TRUE(QDir(trashPath).removeRecursively());
    // The info file has the expected name, but its Path and DeletionDate belong to another
    // deletion.
    const QByteArray theirInfo = "[Trash Info]\nPath=/elsewhere/x\nDeletionDate=2024-01-01T00:00:00\n";
    WriteFile(TrashInfoOf(trashPath), theirInfo);
    WriteFile(trashPath + QStringLiteral("/theirs.txt"), "theirs");

    EXPECT_TRUE(FScanner->UnDeleteFile(item, false));
    EXPECT_TRUE(QFileInfo(FRoot + QStringLiteral("/x")).isDir());
    // An empty folder shows that it was made new; taking the other one would have brought
    // "theirs.txt" along.
    EXPECT_TRUE(QDir(FRoot + QStringLiteral("/x")).isEmpty());
    EXPECT_EQ(korvane::test::ReadFile(trashPath + QStringLiteral("/theirs.txt")), QByteArray("theirs"));
    EXPECT_EQ(korvane::test::ReadFile(TrashInfoOf(trashPath)), theirInfo);
}

TEST_F(EmptyFoldersScanTest, AFolderThatGainedContentIsNotMovedToTheTrash)
{
    TFileInfo& item = ScanOneFolder();
    const QString path = FRoot + QStringLiteral("/x");
    WriteFile(path + QStringLiteral("/new.txt"), "x");
    EXPECT_FALSE(FScanner->DeleteFile(item, false));
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/new.txt")));
    // A failed move must leave no destination, or the item would claim a place in the Trash it
    // never reached.
    EXPECT_TRUE(item.DestLocation().isEmpty());
    EXPECT_TRUE(LogText().contains(QStringLiteral("Failed to move empty dir to trash: ") + path));
}

namespace {

// What an undo has to restore of a folder. The times are compared field by field, down to the
// nanosecond, as timespec has no comparison of its own.
struct TFolderLook
{
    mode_t Mode = 0;
    uid_t Owner = 0;
    gid_t Group = 0;
    struct timespec Accessed {};
    struct timespec Modified {};
    bool operator==(const TFolderLook& A) const
    {
        return Mode == A.Mode && Owner == A.Owner && Group == A.Group && Accessed.tv_sec == A.Accessed.tv_sec
               && Accessed.tv_nsec == A.Accessed.tv_nsec && Modified.tv_sec == A.Modified.tv_sec
               && Modified.tv_nsec == A.Modified.tv_nsec;
    }
};

// googletest calls this to show a mismatch. The mode is printed in octal, then the stream goes
// back to decimal for the ids and times.
void PrintTo(const TFolderLook& ALook, std::ostream* AOut)
{
    *AOut << std::oct << ALook.Mode << std::dec << " " << ALook.Owner << ":" << ALook.Group << " atime "
          << ALook.Accessed.tv_sec << "." << ALook.Accessed.tv_nsec << " mtime " << ALook.Modified.tv_sec << "."
          << ALook.Modified.tv_nsec;
}

// Gives nothing for a missing path, a file or a link, since lstat does not follow links.
std::optional<TFolderLook> LookOf(const QString& APath)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(APath).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    // The mask drops the file type and keeps the permission bits: 040750 becomes 0750.
    return TFolderLook{st.st_mode & 07777, st.st_uid, st.st_gid, st.st_atim, st.st_mtim};
}

// AOwner serves as both user and group id. Giving a folder to another user needs root rights.
void SetLook(const QString& APath, mode_t AMode, uid_t AOwner, std::int64_t ASeconds)
{
    const QByteArray path = QFile::encodeName(APath);
    ASSERT_EQ(::chown(path.constData(), AOwner, AOwner), 0);
    ASSERT_EQ(::chmod(path.constData(), AMode), 0);
    // Access time comes first, then modification time. They differ in seconds and nanoseconds, so
    // swapped or rounded times show up: 1'100'000'000 gives an access time of 1'100'000'100 s and
    // 7 ns.
    const struct timespec times[2] = {{ASeconds + 100, 7}, {ASeconds, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

// Deleted for good and undone, each folder comes back as it was: its mode,
// owner and times, and so does the folder above it that the empty-folder pass
// took with it, its times set after the folders in it are made again.
TEST_F(EmptyFoldersScanTest, TheUndoOfAPermanentDeleteMakesEachFolderAsItWas)
{
    Mkdir(QStringLiteral("p/x"));
    Mkdir(QStringLiteral("p/y"));
    const QString p = FRoot + QStringLiteral("/p");
    SetLook(p + QStringLiteral("/x"), 0700, 1234, 1'100'000'000);
    SetLook(p + QStringLiteral("/y"), 0751, 0, 1'200'000'000);
    // The parent comes last because creating "x" and "y" in it moved its modification time.
    SetLook(p, 0750, 4321, 1'300'000'000);
    ASSERT_EQ(Scan({FRoot}), (QStringList{"p/x", "p/y"}));
    // The looks are taken after the scan, since listing a folder can move its access time.
    const QStringList paths{p, p + QStringLiteral("/x"), p + QStringLiteral("/y")};
    std::vector<TFolderLook> before;
    for (const QString& path : paths)
        before.push_back(*LookOf(path));

    std::vector<TFileInfo*> items;
    for (const auto& item : ScanEngine().AllFiles())
        items.push_back(item.get());
    for (TFileInfo* item : items)
        ASSERT_TRUE(FScanner->DeleteFile(*item, true));
    // With "x" and "y" gone "p" is empty too, and the pass removes it, so the undo starts without
    // a parent folder.
    EXPECT_EQ(RunEmptyFolderPass(*FScanner, {p + QStringLiteral("/")}), QStringList{p + QStringLiteral("/")});
    ASSERT_FALSE(QFileInfo::exists(p));

    // Making "y" again changes the modification time of "p", so times set on "p" after "x" alone
    // would not last.
    for (TFileInfo* item : items)
        ASSERT_TRUE(FScanner->UnDeleteFile(*item, true));
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(paths[static_cast<qsizetype>(i)].toStdString());
        // A folder that did not come back gives an empty optional, which equals no look and so
        // fails the check.
        EXPECT_EQ(LookOf(paths[static_cast<qsizetype>(i)]), before[i]);
    }
}
