/*
 * Runs MoveToTrash, RestoreFromTrash and the Trash helpers on real folders and compares what is on
 * disk afterwards. A trashed item is a pair: the item under files/ and a record of its origin
 * under info/, with the same name plus .trashinfo. A move must leave both or neither. TrashTest
 * works on the home trash and empties it before each test, while the TopdirTrash tests build
 * trashes on temporary folders. TFileOpsFaults makes chosen steps fail or lets something happen in
 * between, as long as its TScope lives.
 */
#include "Common.FileOps.Linux.h"
#include "Common.Trash.Linux.h"
#include "ContentRaces.h"
#include "TestEnvironment.h"
#include "uPlatformUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

using namespace korvane::test;

namespace {

// Expected paths are compared as text, so links in the temporary path are resolved first. The path
// must exist: canonicalFilePath gives an empty string otherwise.
QString Canonical(const QString& Path)
{
    return QFileInfo(Path).canonicalFilePath();
}

// Files of the home trash, with a folder of the test's own to trash from.
// The trash starts empty: the tests of one process share its home.
class TrashTest : public ::testing::Test
{
protected:
    // removeRecursively also succeeds when the folder does not exist, so a test may start without
    // any trash.
    void SetUp() override { ASSERT_TRUE(QDir(FTrash).removeRecursively()); }

    QString Files() const { return FTrash + "/files/"; }
    QString Info(const QString& Name) const { return FTrash + "/info/" + Name + ".trashinfo"; }
    // A missing info folder gives an empty list as well, so "no entries" holds whether or not the
    // folder was ever made.
    QStringList InfoEntries() const { return QDir(FTrash + "/info").entryList(QDir::Files); }

    QString FTrash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash";
    QString FFolder = Canonical(MakeTempFolder("docs"));
};

} // namespace

TEST_F(TrashTest, MoveRecordsTheOriginalAndRestorePutsItBackWithoutTheEntry)
{
    const QString file = WriteFile(FFolder + "/report 100% #1.txt", "content");

    QString trashPath;
    ASSERT_TRUE(MoveToTrash(file, trashPath));
    EXPECT_EQ(trashPath, Files() + "report 100% #1.txt");
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(ReadFile(trashPath), "content");

    const QByteArray info = ReadFile(Info("report 100% #1.txt"));
    // The record percent-encodes the name but keeps the slashes: the blank becomes %20, the
    // percent sign %25 and the hash %23. OriginalPathOf has to undo exactly this.
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=" + QFile::encodeName(FFolder) + "/report%20100%25%20%231.txt\n"))
        << info.constData();
    EXPECT_TRUE(info.contains("\nDeletionDate=")) << info.constData();
    EXPECT_EQ(Trash::OriginalPathOf(trashPath), file);
    EXPECT_TRUE(IsTrashFolder(Files()));

    ASSERT_TRUE(RestoreFromTrash(trashPath, file));
    EXPECT_EQ(ReadFile(file), "content");
    EXPECT_FALSE(QFileInfo::exists(trashPath));
    EXPECT_TRUE(InfoEntries().isEmpty());
}

// An entry whose info file is a pipe, or far larger than any info file, has
// no original path to show: the pipe is never waited at.
TEST_F(TrashTest, AnInfoFileThatIsAPipeOrTooLargeIsNotRead)
{
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "a pipe" : "too large");
        const QString file = WriteFile(FFolder + (pipe ? "/piped.txt" : "/large.txt"), "content");
        QString trashPath;
        ASSERT_TRUE(MoveToTrash(file, trashPath));
        // The record is named after the item in the trash, which can differ from the original name
        // when that one was taken.
        const QString info = Info(QFileInfo(trashPath).fileName());
        const QByteArray record = ReadFile(info);
        ASSERT_TRUE(QFile::remove(info));
        // The large file begins with the valid record, followed by 2 << 20 = 2,097,152 more bytes.
        // Its original path is there to be found, so an empty answer comes from the size alone.
        if (pipe)
            ASSERT_EQ(::mkfifo(QFile::encodeName(info).constData(), 0600), 0);
        else
            WriteFile(info, record + QByteArray(2 << 20, '#'));
        // Set to a text first, so that a call which never ran cannot pass for an empty answer.
        QString original = QStringLiteral("unset");
        EXPECT_FALSE(HeldAtPipe(info, [&] { original = Trash::OriginalPathOf(trashPath); }));
        EXPECT_TRUE(original.isEmpty()) << original.toStdString();
    }
}

TEST_F(TrashTest, NameTakenInTheTrashGetsTheNextFreeName)
{
    QStringList trashed;
    for (int i = 0; i < 3; ++i) {
        // The three files share a name but differ in folder and content, so a mix-up between items
        // or their records would show.
        const QString file = WriteFile(FFolder + "/" + QString::number(i) + "/photo.jpg", QByteArray::number(i));
        QString trashPath;
        ASSERT_TRUE(MoveToTrash(file, trashPath));
        trashed << trashPath;
    }
    EXPECT_EQ(trashed, QStringList({Files() + "photo.jpg", Files() + "photo.2.jpg", Files() + "photo.3.jpg"}));
    EXPECT_EQ(ReadFile(trashed[1]), "1");
    EXPECT_EQ(Trash::OriginalPathOf(trashed[2]), FFolder + "/2/photo.jpg");
    EXPECT_EQ(InfoEntries().size(), 3);
}

TEST(TrashNames, CandidatesKeepTheExtensionAndFitAFileName)
{
    // Number 1 leaves the name as it is; from 2 on the number goes before the last extension only.
    // A leading dot does not begin an extension, so ".bashrc" becomes ".bashrc.2".
    const struct { const char* Name; int N; const char* Expected; } cases[] = {
        {"photo.jpg", 1, "photo.jpg"},   {"photo.jpg", 2, "photo.2.jpg"}, {"archive.tar.gz", 3, "archive.tar.3.gz"},
        {"README", 2, "README.2"},       {".bashrc", 2, ".bashrc.2"},     {".config.bak", 2, ".config.2.bak"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Trash::TrashNameCandidate(c.Name, c.N), c.Expected) << c.Name << " " << c.N;

    const QString longName = QString(250, QChar(0x00E9)) + ".txt";  // 500 bytes in UTF-8
    const QString candidate = Trash::TrashNameCandidate(longName, 12);
    // The limit of 255 counts bytes and must also hold for the record's name. ".trashinfo" takes
    // 10, which leaves 245 for the candidate; ".12.txt" takes 7 of them, so at most 119 of the 250
    // two-byte letters can stay.
    EXPECT_LE(QFile::encodeName(candidate + ".trashinfo").size(), 255);
    EXPECT_TRUE(candidate.endsWith(".12.txt"));
}

TEST_F(TrashTest, RestoreNeverReplacesAFileThatTookThePlace)
{
    const QString file = WriteFile(FFolder + "/a.txt", "old");
    QString trashPath;
    ASSERT_TRUE(MoveToTrash(file, trashPath));
    WriteFile(file, "new");

    int error = 0;
    // The restore has to fail with EEXIST and leave both sides alone: the newer file in its place,
    // the old one in the trash with its record.
    EXPECT_FALSE(RestoreFromTrash(trashPath, file, &error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(ReadFile(trashPath), "old");
    EXPECT_TRUE(QFileInfo::exists(Info("a.txt"))) << "the item stays listed in the Trash";
}

TEST_F(TrashTest, MissingPathIsNotMoved)
{
    // Starts with a leftover value to show that a failed move clears it; a caller could otherwise
    // take an old path for the new one.
    QString trashPath = "stale";
    int error = 0;
    EXPECT_FALSE(MoveToTrash(FFolder + "/missing.txt", trashPath, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(trashPath, "");
    EXPECT_TRUE(InfoEntries().isEmpty());
}

TEST_F(TrashTest, RefusingTrashIsAFailureThatLeavesTheFile)
{
    const QString file = WriteFile(FFolder + "/keep.txt", "data");
    TFileOpsFaults faults;
    // A hook that returns an error number makes its step fail with it; 0 lets the step go on.
    faults.OnTrash = [](const QString&) { return EACCES; };
    TFileOpsFaults::TScope scope(faults);

    QString trashPath;
    int error = 0;
    EXPECT_FALSE(MoveToTrash(file, trashPath, &error));
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(errno, EACCES) << "callers log the system's message for it";
    EXPECT_EQ(trashPath, "");
    EXPECT_EQ(ReadFile(file), "data");
    EXPECT_TRUE(InfoEntries().isEmpty());
}

TEST_F(TrashTest, FailedMoveLeavesNoEntryBehind)
{
    const QString file = WriteFile(FFolder + "/keep.txt", "data");
    TFileOpsFaults faults;
    // The record is made before the item is moved, as a reservation of the name, so a failed
    // rename has to take it back. Otherwise the trash would list an item it does not hold.
    faults.OnRename = [](const QString&, const QString&) { return EIO; };
    TFileOpsFaults::TScope scope(faults);

    QString trashPath;
    EXPECT_FALSE(MoveToTrash(file, trashPath));
    EXPECT_EQ(ReadFile(file), "data");
    EXPECT_TRUE(InfoEntries().isEmpty());
}

TEST_F(TrashTest, AnItemAppearingUnderTheChosenNameIsNeverReplaced)
{
    const QString file = WriteFile(FFolder + "/a.txt", "ours");
    TFileOpsFaults faults;
    // Runs just before the rename, when the name is already chosen. It puts a file there at the
    // first attempt and returns 0, so the real rename meets the occupied name and the move has to
    // go on to "a.2.txt".
    faults.OnRename = [&](const QString&, const QString& To) {
        if (To == Files() + "a.txt" && !QFileInfo::exists(To))
            WriteFile(To, "someone else's");  // another program trashed an "a.txt" this very moment
        return 0;
    };
    TFileOpsFaults::TScope scope(faults);

    QString trashPath;
    ASSERT_TRUE(MoveToTrash(file, trashPath));
    EXPECT_EQ(trashPath, Files() + "a.2.txt");
    EXPECT_EQ(ReadFile(trashPath), "ours");
    EXPECT_EQ(ReadFile(Files() + "a.txt"), "someone else's");
    EXPECT_EQ(InfoEntries(), QStringList{"a.2.txt.trashinfo"}) << "the reservation for a.txt was withdrawn";
}

TEST_F(TrashTest, FolderGoesToTheTrashWholeAndComesBack)
{
    const QString folder = FFolder + "/album";
    WriteFile(folder + "/1.jpg", "one");
    WriteFile(folder + "/sub/2.jpg", "two");

    QString trashPath;
    ASSERT_TRUE(MoveToTrash(folder + "/", trashPath)) << "a folder path may end with /";
    // The slash at the end must not count as part of the path, since the name after it would be
    // empty.
    EXPECT_EQ(trashPath, Files() + "album");
    EXPECT_EQ(ReadFile(trashPath + "/sub/2.jpg"), "two");

    ASSERT_TRUE(RestoreFromTrash(trashPath, folder));
    EXPECT_EQ(ReadFile(folder + "/1.jpg"), "one");
    EXPECT_TRUE(InfoEntries().isEmpty());
}

TEST_F(TrashTest, SymbolicLinkItselfIsTrashedNotItsTarget)
{
    const QString target = WriteFile(FFolder + "/target.txt", "kept");
    const QString link = FFolder + "/link.txt";
    // The link is relative, so once in the trash it leads to nothing. That is why the check below
    // asks isSymLink and not whether the path exists.
    ASSERT_EQ(::symlink("target.txt", QFile::encodeName(link).constData()), 0);

    QString trashPath;
    ASSERT_TRUE(MoveToTrash(link, trashPath));
    EXPECT_TRUE(QFileInfo(trashPath).isSymLink());
    EXPECT_EQ(ReadFile(target), "kept");
}

TEST_F(TrashTest, RestoredFileIsBackEvenWhenItsEntryCannotBeRemoved)
{
    const QString file = WriteFile(FFolder + "/a.txt", "data");
    QString trashPath;
    ASSERT_TRUE(MoveToTrash(file, trashPath));

    TFileOpsFaults faults;
    // Set only after the move, so that just the restore meets it. The file is back by then; a
    // record that cannot be deleted must not turn this into a reported failure.
    faults.OnDelete = [](const QString&) { return EIO; };
    TFileOpsFaults::TScope scope(faults);
    EXPECT_TRUE(RestoreFromTrash(trashPath, file));
    EXPECT_EQ(ReadFile(file), "data");
}

TEST_F(TrashTest, TheTrashAndItsContentsAreNotTrashed)
{
    const QString file = WriteFile(FFolder + "/a.txt", "data");
    QString trashPath;
    ASSERT_TRUE(MoveToTrash(file, trashPath));

    QString again;
    // Both an item inside the trash and the trash folder itself are refused, and the item stays
    // where it was.
    EXPECT_FALSE(MoveToTrash(trashPath, again));
    EXPECT_FALSE(MoveToTrash(FTrash, again));
    EXPECT_EQ(ReadFile(trashPath), "data");
}

// Per-volume trashes, made on a folder that stands in for a mount's top.
TEST(TopdirTrash, RulesForTheSharedAndThePersonalFolder)
{
    const QString uid = QString::number(::getuid());
    // Mode 01777 is the sticky bit plus full access for everybody. It is set by chmod because the
    // mode of a folder made by mkpath depends on the umask.
    const auto sticky = [](const QString& Folder) {
        QDir().mkpath(Folder);
        ::chmod(QFile::encodeName(Folder).constData(), 01777);
    };

    const QString plain = Canonical(MakeTempFolder("vol"));
    int error = -1;
    // With no shared .Trash on the volume, the user's own .Trash-<uid> is made, together with its
    // files and info folders.
    auto trash = Trash::TopdirTrash(plain, error);
    ASSERT_TRUE(trash.has_value()) << error;
    EXPECT_EQ(trash->Root, plain + "/.Trash-" + uid);
    EXPECT_EQ(trash->Topdir, plain);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(trash->Root).constData(), &st), 0);
    // The mask drops the file type bits. What is left must be 0700, so that other users of the
    // volume cannot look into the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(QFileInfo(trash->Root + "/files").isDir());
    EXPECT_TRUE(QFileInfo(trash->Root + "/info").isDir());

    const QString shared = Canonical(MakeTempFolder("vol"));
    sticky(shared + "/.Trash");
    trash = Trash::TopdirTrash(shared, error);
    ASSERT_TRUE(trash.has_value());
    EXPECT_EQ(trash->Root, shared + "/.Trash/" + uid);

    const QString notSticky = Canonical(MakeTempFolder("vol"));
    // Made without the chmod, so the sticky bit is missing and the personal folder is used
    // instead.
    QDir().mkpath(notSticky + "/.Trash");
    trash = Trash::TopdirTrash(notSticky, error);
    ASSERT_TRUE(trash.has_value());
    EXPECT_EQ(trash->Root, notSticky + "/.Trash-" + uid) << "a .Trash without the sticky bit is not trusted";

    const QString linked = Canonical(MakeTempFolder("vol"));
    // The target of the link is itself a sticky folder, so being a link is the only thing that
    // rules this .Trash out.
    sticky(linked + "/elsewhere");
    ASSERT_EQ(::symlink("elsewhere", QFile::encodeName(linked + "/.Trash").constData()), 0);
    trash = Trash::TopdirTrash(linked, error);
    ASSERT_TRUE(trash.has_value());
    EXPECT_EQ(trash->Root, linked + "/.Trash-" + uid) << "a .Trash that is a link is not trusted";

    const QString occupied = Canonical(MakeTempFolder("vol"));
    // A file holds the name of the personal folder and there is no shared one, so no trash can be
    // offered.
    WriteFile(occupied + "/.Trash-" + uid, "a file, not a folder");
    EXPECT_FALSE(Trash::TopdirTrash(occupied, error).has_value());
}

TEST(TopdirTrash, EntriesRecordThePathRelativeToTheMount)
{
    const QString top = Canonical(MakeTempFolder("vol"));
    const QString file = WriteFile(top + "/Photos/a b.jpg", "img");
    int error = 0;
    const auto trash = Trash::TopdirTrash(top, error);
    ASSERT_TRUE(trash.has_value());

    QString trashPath;
    // Returns 0 for success, unlike MoveToTrash, which returns true.
    ASSERT_EQ(Trash::MoveIntoTrash(*trash, file, trashPath), 0);
    EXPECT_EQ(trashPath, trash->Root + "/files/a b.jpg");
    // The path is recorded from the top of the volume, without a leading slash, so it still fits
    // when the volume is mounted elsewhere. OriginalPathOf puts the top in front again:
    // "Photos/a%20b.jpg" gives top + "/Photos/a b.jpg".
    EXPECT_TRUE(ReadFile(trash->Root + "/info/a b.jpg.trashinfo").contains("\nPath=Photos/a%20b.jpg\n"));
    EXPECT_EQ(Trash::OriginalPathOf(trashPath), file);
    EXPECT_TRUE(IsTrashFolder(trash->Root + "/files/"));

    ASSERT_TRUE(RestoreFromTrash(trashPath, file));
    EXPECT_EQ(ReadFile(file), "img");
    EXPECT_FALSE(QFileInfo::exists(trash->Root + "/info/a b.jpg.trashinfo"));
}
