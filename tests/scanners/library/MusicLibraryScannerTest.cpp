// The Music library scan through a fake Music application behind the script
// runner: the albums and tracks it lists, the items of a scan, and every
// action on the library with the exact script it sends.

#include "FakeMusicApp.h"

#include "../local/AudioTestSupport.h"
#include "../local/EndToEndTestSupport.h"

#include "Common.FolderTree.h"
#include "Common.Trash.Linux.h"
#include "uAppSettings.h"
#include "uScanner.Music.Mac.h"
#include "uScanEngine.Intake.h"

#include <QDirIterator>

#include <gtest/gtest.h>

using namespace e2e_test;
using namespace library_test;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

namespace {

// Wraps a script body in the same head and tail that TFakeMusicApp::Execute strips off. The fake
// records whole sources, so an expected list has to hold the wrapped text, byte for byte.
QString Tell(const QString& ABody)
{
    return QStringLiteral("tell application \"Music\"\n") + ABody + QStringLiteral("\nend tell");
}

// Each test gets real sound files in a fresh tree and a fake application whose track table points
// at them. The scanner thus reads real audio from disk, while every library question or change
// goes through the fake.
class MusicLibraryScanner : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PrepareEngine();
        AppSettings().ResetToDefaults(false);
        FRoot = MakeTree(QStringLiteral("music"));
        // come.wav, come copy.wav and loose.wav hold identical bytes, so they can group together.
        // other.wav is made from a different tune and has no partner unless a test copies it.
        const auto tune = audiotest::Tune(5512 * 3, 1);
        audiotest::WriteWav8(FRoot + "/Abbey Road/come.wav", tune);
        QDir().mkpath(FRoot + "/Hits");
        QFile::copy(FRoot + "/Abbey Road/come.wav", FRoot + "/Hits/come copy.wav");
        audiotest::WriteWav8(FRoot + "/Hits/other.wav", audiotest::Tune(5512 * 3, 7));
        QFile::copy(FRoot + "/Abbey Road/come.wav", FRoot + "/loose.wav");
        auto app = std::make_unique<TFakeMusicApp>();
        // The pointer is taken before the move below empties app. Tests use it to inspect the
        // track table and the recorded scripts while the runner is installed.
        FApp = app.get();
        // Each row covers a case: 12 has no name and falls back to its file name, 14 points at a
        // file that is not written, and the album of 15 is only blanks, which the scanner lists as
        // "[No album]".
        FApp->Tracks = {
            {11, FRoot + "/Abbey Road/come.wav", "Abbey Road", "Come Together"},
            {12, FRoot + "/Hits/come copy.wav", "Greatest Hits", ""},
            {13, FRoot + "/Hits/other.wav", "Greatest Hits", "Other"},
            {14, FRoot + "/Abbey Road/missing.wav", "Abbey Road", "Gone"},
            {15, FRoot + "/loose.wav", "  ", "Loose"},
        };
        // The runner has to be in place before the registration below. The fake answers 1.4.5, a
        // known version; with the platform's own runner the version check says no and the mode
        // would not be available.
        FRunner = std::make_unique<TScopedScriptRunner>(std::move(app));
        // The start-up's registration, which asks the application's version.
        RegisterFilesystemScanModes(ScanEngine());
        ASSERT_TRUE(ScanEngine().Registry().IsAvailableScanMode(cmMacMusic));
    }

    void TearDown() override
    {
        // The engine outlives the fixture, so the items of this test are dropped here, while the
        // fake runner is still installed.
        ScanEngine().ResetResults();
        FRunner.reset();
    }

    // Selects the mode first, because CurrentScanner follows it; the reference cast throws if
    // another scanner is current. Tests call this between scan and action while holding an item,
    // so selecting the same mode again has to keep the results.
    TScannerMacMusic& Scanner()
    {
        ScanEngine().SetScanMode(cmMacMusic);
        return dynamic_cast<TScannerMacMusic&>(*ScanEngine().CurrentScanner());
    }

    // The scan keeps only the items that have a duplicate: come.wav (11)
    // and come copy.wav (12) by default.
    void ScanAlbums(const QStringList& AAlbums = {"Abbey Road", "Greatest Hits"})
    {
        QStringList folders;
        // Folders are handed over by full name: "Abbey Road" becomes "Albums/Abbey Road", the form
        // that GetFolderByName also yields.
        for (const QString& album : AAlbums)
            folders << "Albums/" + album;
        RunScan(cmMacMusic, folders);
    }

    // Finds a scanned item by its path on disk, not by its display name. A path without an item
    // throws, which fails the test at once: after the default scan that includes other.wav, which
    // has no duplicate. The reference belongs to the engine's results, so take it again after
    // another scan.
    TFileMacMusic& Item(const QString& APath)
    {
        for (const auto& item : ScanEngine().AllFiles())
            if (item->FullName() == APath)
                return dynamic_cast<TFileMacMusic&>(*item);
        throw std::runtime_error("no item for " + APath.toStdString());
    }

    QString FRoot;
    // Not owned here; the object was handed to FRunner.
    TFakeMusicApp* FApp = nullptr;
    std::unique_ptr<TScopedScriptRunner> FRunner;
};

} // namespace

TEST(MusicLibraryVersion, OnlyTheKnownVersionsRegisterTheMode)
{
    // 1.2 and 1.6 are the outermost accepted versions tried, with 1.1.4 and 1.7 as refused
    // neighbours; 1.4.5 shows that a third part does no harm.
    struct TCase { const char* Version; bool Known; };
    const TCase cases[] = {{"1.2", true}, {"1.4.5", true}, {"1.6", true}, {"1.1.4", false},
                           {"1.7", false}, {"2.0", false}, {"", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Version);
        auto app = std::make_unique<TFakeMusicApp>();
        app->Version = QString::fromLatin1(c.Version);
        TFakeMusicApp* fake = app.get();
        // Lives for one iteration, so every case has its own fake and its own record of scripts.
        // It is gone after the loop, which lets the last check reach the platform's runner.
        TScopedScriptRunner runner(std::move(app));
        EXPECT_EQ(GetMusicAppVersion(), c.Known);
        EXPECT_EQ(fake->Sources(), QStringList{Tell("return version")});
    }
    // Without the application (this platform's runner) the answer is no.
    EXPECT_FALSE(GetMusicAppVersion());
}

TEST_F(MusicLibraryScanner, AScanOfTwoAlbumsGroupsTheSameSongAcrossThem)
{
    ScanAlbums();
    // The same song without an album (loose.wav) is not in either album.
    EXPECT_EQ(Groups(FRoot), (TGroups{{"Abbey Road/come.wav", "Hits/come copy.wav"}}));
    // Sorted before the comparison, so the order of the engine's items does not matter. Of the
    // five tracks only 11 and 12 remain: 13 has no duplicate, 14 has no file and 15 is in neither
    // album.
    QStringList scanned;
    for (const auto& item : ScanEngine().AllFiles())
        scanned << item->DisplayName();
    scanned.sort();
    EXPECT_EQ(scanned, (QStringList{"Albums/Abbey Road/come.wav", "Albums/Greatest Hits/come copy.wav"}));
    const TFileMacMusic& copy = Item(FRoot + "/Hits/come copy.wav");
    EXPECT_EQ(copy.FTrackInfo.ID, "12");
    EXPECT_EQ(copy.FTrackInfo.Name, "come copy");  // no name: the file's, without extension
    // The path attribute is the album folder in the library, not the Hits directory on disk.
    EXPECT_EQ(copy.GetAttributeValue(atPath).toString(), "Albums/Greatest Hits");
    EXPECT_EQ(copy.GetAttributeValue(atAlbum).toString(), "Greatest Hits");
    EXPECT_TRUE(FApp->Sources().contains(Tell(TFakeMusicApp::TracksSource())));

    // A new scan replaces the results, so the item reference from the first one is not used below.
    // Track 15 now takes part and come copy.wav does not, which changes the partner of come.wav.
    ScanAlbums({"Abbey Road", "[No album]"});
    EXPECT_EQ(Groups(FRoot), (TGroups{{"Abbey Road/come.wav", "loose.wav"}}));
    EXPECT_EQ(Item(FRoot + "/loose.wav").DisplayName(), "Albums/[No album]/loose.wav");
}

TEST_F(MusicLibraryScanner, TheAlbumsAreTheFoldersUnderOneRoot)
{
    TScannerMacMusic& scanner = Scanner();
    scanner.Initialize();
    // The fake answers one name per track, so Abbey Road and Greatest Hits arrive twice each and a
    // blank name once. The five entries fold into three, with the blank one shown as "[No album]".
    EXPECT_EQ(scanner.Albums(), (QStringList{"[No album]", "Abbey Road", "Greatest Hits"}));
    // The record has not been cleared since SetUp, so the count covers registration, mode
    // selection, Initialize and Albums together: the list is fetched once and then reused.
    EXPECT_EQ(FApp->Sources().count(Tell(TFakeMusicApp::AlbumsSource())), 1);

    const std::unique_ptr<TFolder> root = scanner.GetFolderByName("Albums");
    TWalkIntake intake(ScanEngine());
    QStringList names;
    for (const auto& folder : scanner.GetFolders(*root, intake))
        names << folder->Name();
    EXPECT_EQ(names, (QStringList{"Albums/[No album]", "Albums/Abbey Road", "Albums/Greatest Hits"}));
    EXPECT_EQ(root->Parent(), nullptr);
    EXPECT_TRUE(scanner.FolderExists(*root));

    // Given is what a caller passes; the root prefix is optional and a trailing slash is dropped.
    // An unknown album still yields a folder object, which then reports that it does not exist and
    // is empty.
    struct TCase { QString Given; QString Name; QString Shown; bool Exists; bool Empty; };
    const TCase cases[] = {
        {"Abbey Road", "Albums/Abbey Road", "Abbey Road", true, false},
        {"Albums/Greatest Hits/", "Albums/Greatest Hits", "Greatest Hits", true, false},
        {"[No album]", "Albums/[No album]", "[No album]", true, false},
        {"AC/DC", "Albums/AC/DC", "AC/DC", false, true},
        {"Albums/Nowhere", "Albums/Nowhere", "Nowhere", false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Given.toStdString());
        const std::unique_ptr<TFolder> folder = scanner.GetFolderByName(c.Given);
        EXPECT_EQ(folder->Name(), c.Name);
        EXPECT_EQ(folder->DisplayName(), c.Shown);
        EXPECT_EQ(scanner.FolderExists(*folder), c.Exists);
        EXPECT_EQ(folder->IsEmpty(), c.Empty);
        // Holds for "AC/DC" as well: the slash belongs to the album's name and does not open a
        // further level, so its parent is the root and not "Albums/AC".
        EXPECT_EQ(folder->Parent()->Name(), "Albums");
        EXPECT_TRUE(scanner.GetFolders(*folder, intake).empty());
    }
    EXPECT_FALSE(scanner.CheckValidDragDropData(nullptr));
    const TScannerFeatures features = scanner.SupportedFeatures();
    for (const TScannerFeature absent : {sfScanSubdirs, sfDragDrop, sfLocalFS, sfFileTypeFilter, sfIncludeHidden})
        EXPECT_FALSE(features.Contains(absent)) << absent;
    for (const TScannerFeature present : {sfThreshold, sfTrash, sfUndo, sfMove, sfRename, sfDelete})
        EXPECT_TRUE(features.Contains(present)) << present;
}

TEST_F(MusicLibraryScanner, DeleteTrashesTheFileThenRemovesTheTrackAndUndoAddsItBack)
{
    ScanAlbums();
    const QString path = FRoot + "/Hits/come copy.wav";
    const QByteArray bytes = ReadFile(path);
    TFileMacMusic& item = Item(path);
    // Drops the scripts of registration and scan, so that the list compared below holds only what
    // the action itself sends.
    FApp->ClearSources();

    ASSERT_TRUE(Scanner().DeleteFile(item, false));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(ReadFile(item.DestLocation()), bytes) << "the file waits in the Trash";
    EXPECT_EQ(FApp->Find(12), nullptr);
    EXPECT_EQ(FApp->Sources(), QStringList{Tell("set aTrack to file track id 12\ndelete aTrack")});

    FApp->ClearSources();
    ASSERT_TRUE(Scanner().UnDeleteFile(item, false));
    EXPECT_EQ(ReadFile(path), bytes);
    EXPECT_EQ(FApp->Sources(), QStringList{Tell("set aTrack to add (POSIX file \"" + path
                                                + "\")\nreturn (id of aTrack) as string")});
    // The library's new id for the track is the one later actions use.
    EXPECT_EQ(item.FTrackInfo.ID, "1001");
    // Fatal on failure, because the next line dereferences the result. The fake counts up from
    // 1000, so the first track added gets 1001; the old id 12 does not come back.
    ASSERT_NE(FApp->Find(1001), nullptr);
    EXPECT_EQ(FApp->Find(1001)->Path, path);
}

TEST_F(MusicLibraryScanner, AFailedRemovalFromTheLibraryPutsTheFileBack)
{
    // Both ways of deleting have to recover when the library refuses. Each round scans again and
    // so works on a new item.
    for (const bool permanently : {false, true}) {
        SCOPED_TRACE(permanently);
        ScanAlbums();
        const QString path = FRoot + "/Abbey Road/come.wav";
        const QByteArray bytes = ReadFile(path);
        // Hidden entries are listed too, so a file set aside under another name during the attempt
        // and left behind would show up as a difference.
        const QStringList before = QDir(FRoot + "/Abbey Road").entryList(QDir::AllEntries | QDir::Hidden);
        FApp->DeleteError = QStringLiteral("{NSAppleScriptErrorNumber = -54; NSAppleScriptErrorMessage = \"locked\";}");

        EXPECT_FALSE(Scanner().DeleteFile(Item(path), permanently));
        EXPECT_EQ(ReadFile(path), bytes);
        EXPECT_EQ(QDir(FRoot + "/Abbey Road").entryList(QDir::AllEntries | QDir::Hidden), before);
        // An empty location means the item does not count as trashed, so there is nothing to undo.
        EXPECT_TRUE(Item(path).DestLocation().isEmpty());
        EXPECT_NE(FApp->Find(11), nullptr);
        EXPECT_TRUE(LogText().contains("Failed to detele track: " + path + " {NSAppleScriptErrorNumber = -54"));
        FApp->DeleteError.reset();
    }
    // Nothing of it was left in the Trash either.
    QDirIterator trash(Trash::HomeTrashFolder() + "/files", QDir::Files);
    // The home Trash may hold files of other tests, so only the name is checked; "come copy.wav"
    // does not end with "come.wav" and is no false alarm.
    while (trash.hasNext())
        EXPECT_FALSE(trash.next().endsWith("come.wav"));
}

TEST_F(MusicLibraryScanner, DeleteForGoodRemovesTheFileOnlyAfterTheTrack)
{
    ScanAlbums();
    const QString path = FRoot + "/Hits/come copy.wav";
    ASSERT_TRUE(Scanner().DeleteFile(Item(path), true));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(FApp->Find(12), nullptr);
    // With hidden files included, this also shows that no temporary copy stays beside other.wav.
    EXPECT_EQ(QDir(FRoot + "/Hits").entryList(QDir::Files | QDir::Hidden), QStringList{"other.wav"});
}

TEST_F(MusicLibraryScanner, AlbumAndNameChangesAreUndoneWithEscapedValues)
{
    ScanAlbums();
    TScannerMacMusic& scanner = Scanner();
    TFileMacMusic& item = Item(FRoot + "/Abbey Road/come.wav");
    // Holds both characters that need escaping in a script literal. A quote is sent as \" and a
    // backslash as \\, and the fake drops one backslash from each pair, so its table must end up
    // with exactly this text.
    const QString odd = QStringLiteral("Live \"at\" C:\\Home");
    const QString escaped = QStringLiteral("Live \\\"at\\\" C:\\\\Home");
    FApp->ClearSources();

    // No such album exists yet. The move needs only the folder's name, since it sets the track's
    // album and leaves the file where it is.
    const std::unique_ptr<TFolder> dest = scanner.GetFolderByName(odd);
    ASSERT_TRUE(scanner.MoveFile(item, dest.get(), false));
    EXPECT_EQ(FApp->Find(11)->Album, odd);
    EXPECT_EQ(item.DisplayPath(), "Albums/" + odd);
    ASSERT_TRUE(scanner.PutBack(item));
    EXPECT_EQ(FApp->Find(11)->Album, "Abbey Road");
    ASSERT_TRUE(scanner.Rename(item, odd));
    EXPECT_EQ(FApp->Find(11)->Name, odd);
    EXPECT_TRUE(QFile::exists(item.FullName())) << "the file keeps its name";
    ASSERT_TRUE(scanner.RestoreName(item));
    EXPECT_EQ(FApp->Find(11)->Name, "Come Together");

    const QString ref = "set aTrack to file track id 11\n";
    // Four actions send exactly four scripts, in this order. An undo is an ordinary set with the
    // earlier value, so the item has to remember its old album and name until then.
    EXPECT_EQ(FApp->Sources(), (QStringList{
                                   Tell(ref + "set album of aTrack to \"" + escaped + "\"\nreturn \"\""),
                                   Tell(ref + "set album of aTrack to \"Abbey Road\"\nreturn \"\""),
                                   Tell(ref + "set name of aTrack to \"" + escaped + "\"\nreturn \"\""),
                                   Tell(ref + "set name of aTrack to \"Come Together\"\nreturn \"\""),
                               }));
}

TEST_F(MusicLibraryScanner, ATrackWithoutItsIdIsNamedByItsFile)
{
    // An apostrophe, quotes and a backslash in one file name. Being a copy of other.wav, it forms
    // a duplicate pair with it; otherwise the scan would not keep the item.
    const QString path = FRoot + "/Hits/it's \"quoted\" \\ too.wav";
    ASSERT_TRUE(QFile::copy(FRoot + "/Hits/other.wav", path));
    FApp->Tracks.push_back({16, path, "Greatest Hits", "Quoted"});
    ScanAlbums({"Greatest Hits"});
    TFileMacMusic& item = Item(path);
    // Without an id the scanner has to refer to the track by its file's location, the second form
    // that the fake's Track understands.
    item.FTrackInfo.ID.clear();
    FApp->ClearSources();

    ASSERT_TRUE(Scanner().Rename(item, "Renamed"));
    EXPECT_EQ(FApp->Find(16)->Name, "Renamed");
    // Quotes and backslash are escaped in the path, while the apostrophe is sent as it is. The
    // fake unescapes the literal before comparing it with the track's path.
    EXPECT_EQ(FApp->Sources(),
              QStringList{Tell("set aTrack to (first file track whose location is (POSIX file \"" + FRoot
                               + "/Hits/it's \\\"quoted\\\" \\\\ too.wav\" as alias))\n"
                                 "set name of aTrack to \"Renamed\"\nreturn \"\"")});
}

TEST_F(MusicLibraryScanner, AFailingScriptIsAFailedAction)
{
    ScanAlbums();
    TScannerMacMusic& scanner = Scanner();
    TFileMacMusic& item = Item(FRoot + "/Abbey Road/come.wav");
    FApp->Tracks.clear();  // the track went away meanwhile
    EXPECT_FALSE(scanner.Rename(item, "x"));
    // The item changes only once the script has succeeded. Otherwise it would show a name, or
    // below an album, that the library does not have.
    EXPECT_EQ(item.FTrackInfo.Name, "Come Together");
    const std::unique_ptr<TFolder> dest = scanner.GetFolderByName("Other");
    EXPECT_FALSE(scanner.MoveFile(item, dest.get(), false));
    EXPECT_EQ(item.FTrackInfo.Album, "Abbey Road");
    EXPECT_TRUE(LogText().contains("Failed to rename track: " + item.FullName() + " {NSAppleScriptErrorNumber = -1728"));
    // Items of another scanner are refused.
    auto plain = local_test::MakeItem(item.FullName());
    // The plain item names the same existing file, so the refusal rests on its type; the file must
    // still be there afterwards.
    EXPECT_FALSE(scanner.DeleteFile(*plain, false));
    EXPECT_TRUE(QFile::exists(item.FullName()));
}

TEST_F(MusicLibraryScanner, TheAlbumPickerListsTheAlbumsUnderTheRoot)
{
    TScannerMacMusic& scanner = Scanner();
    scanner.Initialize();
    QStringList seen;
    // The picker captures this by reference, so assigning to it later changes what the next dialog
    // returns; an empty text stands for Cancel.
    QString answer = "Albums/Greatest Hits";
    TScopedFolderTreePicker picker([&](const QString& APrompt, const TFolderTreeSource& ASource, TTreeImageSet ASet) {
        EXPECT_EQ(APrompt, "Please select album");
        EXPECT_EQ(ASet, isITunes);
        const QStringList roots = ASource.GetRoots();
        EXPECT_EQ(roots, QStringList{"Albums"});
        EXPECT_TRUE(ASource.HasChildren("Albums"));
        EXPECT_FALSE(ASource.HasChildren("Albums/Abbey Road"));
        EXPECT_EQ(ASource.GetImageIdx("Albums"), 0);
        EXPECT_EQ(ASource.GetImageIdx("Albums/Abbey Road"), 1);
        // The list starts with one album already in it. GetChildren adds to what it is given and
        // skips names present, so "Abbey Road" stays first and appears once in the result.
        QStringList children{"Abbey Road"};
        ASource.GetChildren("Albums", children);
        seen = children;
        return answer;
    });
    const std::unique_ptr<TFolder> chosen = scanner.SelectFolder();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->DisplayName(), "Greatest Hits");
    EXPECT_EQ(seen, (QStringList{"Abbey Road", "[No album]", "Greatest Hits"}));

    TFolders folders;
    scanner.SelectFolders(folders);
    scanner.SelectFolders(folders);  // the same album again is not added twice
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->Name(), "Albums/Greatest Hits");
    answer.clear();  // cancelled
    EXPECT_EQ(scanner.SelectFolder(), nullptr);
    // A cancelled dialog leaves the caller's list as it was, with the one album chosen before.
    scanner.SelectFolders(folders);
    EXPECT_EQ(folders.size(), 1u);
}

TEST_F(MusicLibraryScanner, TheEngineDeletesAndUndoesThroughTheLibrary)
{
    ScanAlbums();
    const QString path = FRoot + "/Hits/come copy.wav";
    const QByteArray bytes = ReadFile(path);
    // Sets the mark on every item, not just the wanted one, so that DeleteSelected acts on come
    // copy.wav alone.
    for (const auto& item : ScanEngine().AllFiles())
        item->SetIsChecked(item->FullName() == path);
    const TProgressInfo deleted = ScanEngine().DeleteSelected(false, {});
    EXPECT_EQ(deleted.Failed, 0);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(FApp->Find(12), nullptr);
    ScanEngine().UndoLastAction({});
    EXPECT_EQ(ReadFile(path), bytes);
    // The undo adds the track anew, so it is found under the fake's next id and not under 12.
    EXPECT_NE(FApp->Find(1001), nullptr);
}
