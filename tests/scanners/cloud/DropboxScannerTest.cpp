/*
 * Drives the Dropbox client, the scanner and the scan engine against a fake service held in
 * memory, and checks both what they report and what the service holds afterwards. The fixture
 * fills the fake with a small folder tree and installs a signed-in client, which the scanner and
 * the engine then reach through DropBoxAPI(). Tests bend the service by setting Fake.Override: a
 * callback that returns an answer replaces the normal one, and one that returns nullopt lets the
 * fake answer from its tree. The engine is shared by the tests, so each of them sets up its own
 * scan. Waits for a throttled service are read from a fake pacer, and tests of hanging requests
 * run under a watchdog.
 */
#include "CloudScanSupport.h"
#include "CloudTestSupport.h"
#include "FakePacer.h"
#include "SignInSupport.h"

#include "Common.FolderTree.h"
#include "Common.MainThread.h"
#include "TestLog.h"
#include "uPreviewGenerator.h"
#include "uScanner.Cloud.DropBox.h"
#include "HostedScanner.h"

#include <QBuffer>
#include <QColor>
#include <QDeadlineTimer>
#include <QImage>
#include <QJsonArray>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <thread>

using namespace cloud_test;

namespace {

// Each test starts with this tree and a signed-in client. Expected groups and paths in the tests
// are written against it, so a file added or changed in SetUp can alter results far from here.
class DropboxScanner : public TDropboxFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the sign-in, the fake and the client used below
        // belong to it.
        TDropboxFixture::SetUp();
        SignedIn();
        AppSettings().SetSkipTrash(true);
        Fake.AddFolder("/Photos");
        Fake.AddFolder("/Photos/Archive");
        Fake.AddFolder("/Backup");
        Fake.AddFile("/top.txt", 11, "HT");
        // a.jpg, b.jpg and c.jpg share the size 100 and a hash that differs only in case, so they
        // form one group. d.jpg has the same size but the hash BBB, which shows that size alone
        // does not make a duplicate.
        Fake.AddFile("/Photos/a.jpg", 100, "AAA");
        Fake.AddFile("/Photos/b.jpg", 100, "aaa");
        Fake.AddFile("/Photos/Archive/c.jpg", 100, "AAA");
        Fake.AddFile("/Photos/d.jpg", 100, "BBB");
        Fake.AddFile("/Backup/top.txt", 11, "HT");
        // Two files of equal size, both without a hash: a comparison of the bare hashes would
        // wrongly pair them.
        Fake.AddFile("/Backup/nohash.bin", 4, "");
        Fake.AddFile("/Backup/nohash2.bin", 4, "");
        // Api is empty after this move. Tests reach the client through DropBoxAPI(), or replace it
        // with FreshApi().
        InstallDropBoxAPI(std::move(Api));
        // SetUp runs before each test, while the engine outlives them, so the modes are registered
        // once per process.
        static bool registered = false;
        if (!registered) {
            RegisterCloudScanModes(ScanEngine());
            registered = true;
        }
        ScanEngine().SetPhasePause(std::chrono::milliseconds(0));
    }
    void TearDown() override
    {
        // The client goes before the base fixture is torn down: the one made by FreshApi() reads
        // the fixture's clock through a captured pointer.
        InstallDropBoxAPI(nullptr);
        TDropboxFixture::TearDown();
    }

    // A fresh signed-in client in place of the installed one: nothing cached,
    // on the fake service or at ABase, with the page limit given.
    void FreshApi(int AMaxPages = MaxListingPages, const QString& ABase = {})
    {
        // The clock is a callback and not a fixed time, so a test that changes Now changes the
        // time this client sees.
        auto api = std::make_unique<TDropBoxAPI>(TDropboxHosts::OnOneBase(ABase.isEmpty() ? Fake.Base() : ABase),
                                                 [this] { return Now; }, AMaxPages);
        // The token is set directly, with four hours (14400 seconds) left by the test's clock, so
        // no sign-in dialog is needed before the first request.
        api->SignIn().Authenticator()->SetAccessToken("access-0");
        api->SignIn().Authenticator()->SetAccessTokenExpiry(Now.addSecs(4 * 3600));
        InstallDropBoxAPI(std::move(api));
    }

    // The service's thumbnail of every picture: 8 by 8 red pixels.
    void ServeRedThumbnail()
    {
        // The size and colour are chosen to be told apart from the larger black images that the
        // tests pass in: a result of 8 by 8 red pixels can only come from this picture.
        QImage png(8, 8, QImage::Format_RGB32);
        png.fill(Qt::red);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        png.save(&buffer, "PNG");
        Fake.Thumbnail = buffer.data();
    }

    // Takes the metadata from a real listing instead of building it by hand, so the file carries
    // the id and hash the service gave it. AName has to be a file directly in AFolder. As this
    // sends a listing request, an override that blocks listings must be set after the call.
    TDropboxFile File(const QString& AFolder, const QString& AName)
    {
        const std::vector<TDropboxMetadata> files = DropBoxAPI().GetFiles(AFolder);
        const auto found = std::find_if(files.begin(), files.end(), [&](const auto& AMeta) { return AMeta.Name == AName; });
        EXPECT_NE(found, files.end());
        return TDropboxFile(AFolder, *found);
    }
};

} // namespace

TEST_F(DropboxScanner, TheEnginesActionsAndTheirUndoReachTheService)
{
    ScanCloud(cmDropBox, {"Dropbox/Photos"});
    ASSERT_EQ(EngineGroups().size(), 1u);
    TScanEngine& engine = ScanEngine();

    // Each half checks an item, runs the action and undoes it. The test looks at the service after
    // every step, as the engine's own count of failures would not show whether the request had any
    // effect there.
    ScannedItem("Dropbox/Photos/b.jpg")->SetIsChecked(true);
    EXPECT_EQ(OnWorker([&] { return engine.DeleteSelected(false, {}); }).Failed, 0);
    EXPECT_TRUE(Fake.Find("/Photos/b.jpg")->Deleted);
    EXPECT_EQ(OnWorker([&] { return engine.UndoLastAction({}); }).Failed, 0);
    EXPECT_FALSE(Fake.Find("/Photos/b.jpg")->Deleted);

    ScannedItem("Dropbox/Photos/a.jpg")->SetIsChecked(true);
    // MoveSelected takes a plain pointer, so this variable keeps hold of the folder until the move
    // is done.
    const auto backup = engine.Registry().GetFolderByName("Dropbox/Backup");
    EXPECT_EQ(OnWorker([&] { return engine.MoveSelected(backup.get(), false, {}); }).Failed, 0);
    EXPECT_TRUE(Fake.Find("/Backup/a.jpg"));
    EXPECT_EQ(OnWorker([&] { return engine.UndoLastAction({}); }).Failed, 0);
    EXPECT_TRUE(Fake.Find("/Photos/a.jpg"));
    // The undo has to put back the scanned item as well as the service's entry, or the next action
    // on it would start from the wrong folder.
    EXPECT_EQ(ScannedItem("Dropbox/Photos/a.jpg")->Path(), "Dropbox/Photos/");
}

TEST_F(DropboxScanner, AnActionReachesTheScannedFileByItsIdWhateverStandsAtItsPathNow)
{
    ScanCloud(cmDropBox, {"Dropbox/Photos"});
    // Meanwhile b.jpg was renamed, and another file took its name.
    Fake.Find("/Photos/b.jpg")->PathDisplay = "/Photos/b renamed.jpg";
    // The newcomer gets an id of its own. The path /Photos/b.jpg now leads to it, while the id
    // remembered by the scan still belongs to the renamed file.
    Fake.AddFile("/Photos/b.jpg", 5, "OTHER").Id = "id:newcomer";
    TScanEngine& engine = ScanEngine();
    ScannedItem("Dropbox/Photos/b.jpg")->SetIsChecked(true);
    EXPECT_EQ(OnWorker([&] { return engine.DeleteSelected(false, {}); }).Failed, 0);
    // Looks the entry up by id on each call, because the path is what is in doubt here and an
    // iterator kept across the actions could go stale if Entries changes.
    const auto newcomer = [this] {
        return std::find_if(Fake.Entries.begin(), Fake.Entries.end(), [](const TFakeEntry& A) { return A.Id == "id:newcomer"; });
    };
    // The scanned file was deleted under its new name. A delete by path would have hit the
    // newcomer instead.
    EXPECT_TRUE(Fake.Find("/Photos/b renamed.jpg")->Deleted);
    EXPECT_FALSE(newcomer()->Deleted);
    // Its name is taken: the undo puts nothing over the newcomer.
    EXPECT_EQ(OnWorker([&] { return engine.UndoLastAction({}); }).Failed, 1);
    EXPECT_TRUE(Fake.Find("/Photos/b renamed.jpg")->Deleted);
    EXPECT_FALSE(newcomer()->Deleted);
    EXPECT_EQ(newcomer()->PathDisplay, "/Photos/b.jpg");
}

TEST_F(DropboxScanner, AScanOfTheRootGroupsFilesByContentHash)
{
    // From the tree in SetUp two groups must come out: the two top.txt with the hash HT, and the
    // three pictures with AAA in either case. d.jpg and the two nohash files must be in neither.
    ScanCloud(cmDropBox, {"Dropbox"});
    // Hashes compare without regard to case; files without a hash equal none.
    EXPECT_EQ(EngineGroups(), (TGroups{{"Dropbox/Backup/top.txt", "Dropbox/top.txt"},
                                       {"Dropbox/Photos/Archive/c.jpg", "Dropbox/Photos/a.jpg", "Dropbox/Photos/b.jpg"}}));
}

TEST_F(DropboxScanner, AServiceThatFailsFailsTheScanNamingTheServiceAndTheReason)
{
    // Builds an override that gives AAnswer to requests whose path begins with APath. The prefix
    // matters: "/2/files/list_folder" also catches "/2/files/list_folder/continue", and "/2/"
    // catches the metadata request as well as the listings.
    const auto on = [](const char* APath, TFakeAnswer AAnswer) -> TFakeOverride {
        return [=](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (!ARequest.Path.startsWith(QLatin1String(APath)))
                return std::nullopt;
            return AAnswer;
        };
    };
    // Each page is empty, promises more and carries a new cursor (1, 2, 3 and so on), so neither
    // the end of the list nor a repeated cursor can stop the client. Only its page limit can, and
    // the case below sets that to 3.
    int page = 0;
    const TFakeOverride endless = [&page](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (!ARequest.Path.startsWith(QLatin1String("/2/files/list_folder")))
            return std::nullopt;
        return TFakeAnswer::Json({{"entries", QJsonArray{}}, {"has_more", true}, {"cursor", QString::number(++page)}});
    };
    // A case holds its name, the override and a text that the error must contain. Two more values
    // may follow: the client's page limit, and whether to use an address where nothing listens.
    const std::vector<TFailureCase> cases = {
        {"an error after the retries", on("/2/files/list_folder", TFakeAnswer::Text("busy", 500)), "HTTP 500"},
        {"an error answer in JSON", on("/2/files/list_folder", TFakeAnswer::Json({{"error_summary", "x"}}, 500)),
         "HTTP 500"},
        {"throttled beyond the retries", on("/2/files/list_folder/continue", ThrottledAnswer(429, "1")), "HTTP 429"},
        {"a listing that is not JSON", on("/2/files/list_folder", TFakeAnswer::Text("<html>busy</html>")),
         "not a JSON object"},
        {"a listing without entries", on("/2/files/list_folder", TFakeAnswer::Json({{"has_more", false}})),
         "\"entries\""},
        {"more entries without a cursor", on("/2/files/list_folder", TFakeAnswer::Json({{"entries", QJsonArray{}}, {"has_more", true}})),
         "no cursor"},
        {"metadata of no known kind", on("/2/files/get_metadata", TFakeAnswer::Json({{"name", "Photos"}})), ".tag"},
        {"a metadata error", on("/2/files/get_metadata", TFakeAnswer::Json({{"error", "x"}}, 503)), "HTTP 503"},
        {"a rejected token", on("/2/", TFakeAnswer::Json({{"error_summary", "invalid_access_token/"}}, 401)),
         "not signed in"},
        {"cursors without end", endless, "beyond 3 pages", 3},
        {"an address where nothing listens", {}, "Connection refused", MaxListingPages, true},
    };
    // Each case asks for its own client through this callback, so that a listing or metadata
    // cached in an earlier case cannot hide the failure.
    ExpectFailedScans(Fake, cmDropBox, "Dropbox", "Dropbox/Photos", cases,
                      [this](int AMaxPages, const QString& ABase) { FreshApi(AMaxPages, ABase); }, page, 1);
}

TEST_F(DropboxScanner, AFileListingThatFailsAfterItsFoldersListedFailsTheScan)
{
    // The folders of "Photos" are listed; the listing of its files then
    // fails: the scan fails rather than take the folder for one without files.
    FreshApi();
    // Atomic, as the count is raised in the service's callback and read by the test.
    std::atomic<int> listings{0};
    Fake.Override = [&listings](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        // The exact path and the folder in the request body keep the count to listings of
        // "/Photos" itself. Continued pages and the listing of "/Photos/Archive" go through to the
        // fake and are not counted.
        if (ARequest.Path != QLatin1String("/2/files/list_folder") || ARequest.Json().value("path").toString() != "/Photos")
            return std::nullopt;
        // The first listing raises the count to 1 and is answered normally; from the second on the
        // answer is HTTP 500.
        if (++listings == 1)
            return std::nullopt;
        return TFakeAnswer::Text("busy", 500);
    };
    ScanCloud(cmDropBox, {"Dropbox/Photos"}, true);
    ExpectFailedScan("Dropbox", "Failed to get file list for \"Dropbox/Photos\"");
    // At least two, not exactly two, because the client may repeat the failed request before it
    // gives up.
    EXPECT_GE(listings.load(), 2);
}

TEST_F(DropboxScanner, AThrottledServiceIsWaitedForAndTheScanIsComplete)
{
    // An undisturbed scan gives the groups to compare with. A throttled scan that quietly lost a
    // folder would then show up as a difference.
    ScanCloud(cmDropBox, {"Dropbox"});
    const TGroups complete = EngineGroups();
    ASSERT_EQ(complete.size(), 2u);
    for (const char* path : {"/2/files/get_metadata", "/2/files/list_folder", "/2/files/list_folder/continue"}) {
        SCOPED_TRACE(path);
        // A new pacer for each path starts with no waits, so the single wait expected below
        // belongs to this round.
        TPacerScope pacing;
        // With the client of the round before, a cached answer could spare the request that is
        // meant to be throttled.
        FreshApi();
        Fake.Override = ThrottleOnce([path](const TFakeRequest& ARequest) { return ARequest.Path == QLatin1String(path); },
                                     503, "2");
        ScanCloud(cmDropBox, {"Dropbox"});
        EXPECT_EQ(EngineGroups(), complete);
        // One entry of 2 seconds: the client waited once, for as long as the service asked, and
        // the repeated request went through.
        EXPECT_EQ(pacing.Pacer->Waits, std::vector<qint64>{2});
    }
}

TEST_F(DropboxScanner, AStopEndsTheWaitForAThrottledService)
{
    TPacerScope pacing;
    FreshApi();
    // Every listing is throttled for a minute; the user stops the scan.
    Fake.Override = [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (!ARequest.Path.startsWith(QLatin1String("/2/files/list_folder")))
            return std::nullopt;
        // The stop is asked for while the request is being answered, so it is already in force
        // when the client reads the answer and begins its wait.
        ScanEngine().StopScan();
        return ThrottledAnswer(429, "60");
    };
    ScanCloud(cmDropBox, {"Dropbox/Photos"});
    // The wait was begun with the full 60 seconds, and the single request counted below shows that
    // the listing was not tried again after the stop.
    EXPECT_EQ(pacing.Pacer->Waits, std::vector<qint64>{60});
    EXPECT_EQ(Fake.Server.RequestsTo("/2/files/list_folder").size(), 1u);
    EXPECT_TRUE(ScanEngine().GroupList().empty());
}

TEST_F(DropboxScanner, FolderTests)
{
    TDropBoxScanner scanner;
    Hosted(scanner);
    EXPECT_TRUE(scanner.GetFolderByName("Dropbox")->Exists());
    // A name with a slash at its end leads to the same folder as one without.
    EXPECT_TRUE(scanner.GetFolderByName("Dropbox/Photos/")->Exists());
    EXPECT_FALSE(scanner.GetFolderByName("Dropbox/Missing")->Exists());
    EXPECT_EQ(scanner.GetFolderByName("Dropbox/Photos/Archive")->Parent()->Name(), "Dropbox/Photos");
    // The root has no folder above it, so code that climbs through Parent() ends at null.
    EXPECT_EQ(scanner.GetFolderByName("Dropbox")->Parent(), nullptr);
    EXPECT_FALSE(scanner.GetFolderByName("Dropbox/Photos")->IsEmpty());

    // Trash test and existence read the metadata once for both.
    Fake.Find("/Backup")->Deleted = true;
    AppSettings().SetSkipTrash(false);
    // The scanner gets the changed setting through a new request, so Prepare follows each change
    // of SetSkipTrash.
    scanner.Prepare(MakeScanRequest(AppSettings(), {}, cmDropBox));
    auto deleted = scanner.GetFolderByName("Dropbox/Backup");
    EXPECT_TRUE(scanner.IsTrashFolder(*deleted));
    deleted->Exists();
    AppSettings().SetSkipTrash(true);
    scanner.Prepare(MakeScanRequest(AppSettings(), {}, cmDropBox));
    // The count covers the whole test and not just this part: the folder checks further up have
    // their share in the three. A check added above may change the number.
    EXPECT_EQ(Fake.Server.RequestsTo("/2/files/get_metadata").size(), 3u);
}

TEST_F(DropboxScanner, TrashAndUndo)
{
    TDropBoxScanner scanner;
    Hosted(scanner);
    TDropboxFile file = File("Dropbox/Photos", "a.jpg");
    // With true as the second argument the call is refused and the service keeps the file; with
    // false the file is deleted. UnDeleteFile below follows the same rule.
    EXPECT_FALSE(scanner.DeleteFile(file, true));
    EXPECT_FALSE(Fake.Find("/Photos/a.jpg")->Deleted);
    EXPECT_TRUE(scanner.DeleteFile(file, false));
    EXPECT_TRUE(Fake.Find("/Photos/a.jpg")->Deleted);
    EXPECT_FALSE(scanner.UnDeleteFile(file, true));
    EXPECT_TRUE(scanner.UnDeleteFile(file, false));
    EXPECT_FALSE(Fake.Find("/Photos/a.jpg")->Deleted);
}

TEST_F(DropboxScanner, MoveAndPutBack)
{
    TDropBoxScanner scanner;
    Hosted(scanner);
    TDropboxFile file = File("Dropbox/Photos", "a.jpg");
    auto backup = scanner.GetFolderByName("Dropbox/Backup");
    EXPECT_TRUE(scanner.MoveFile(file, backup.get(), true));
    EXPECT_TRUE(Fake.Find("/Backup/a.jpg"));
    // The move notes its target folder in the file object, with a slash at the end. PutBack is
    // given nothing but that object, so it has to work from what the file remembers.
    EXPECT_EQ(file.DestLocation(), "Dropbox/Backup/");
    EXPECT_TRUE(scanner.PutBack(file));
    EXPECT_TRUE(Fake.Find("/Photos/a.jpg"));
    EXPECT_FALSE(Fake.Find("/Backup/a.jpg"));
    EXPECT_EQ(file.Path(), "Dropbox/Photos/");
    // The target is cleared once the file is back, which leaves the same object ready for the next
    // move.
    EXPECT_TRUE(file.DestLocation().isEmpty());

    // Into the root: the target is "/" and the name.
    EXPECT_TRUE(scanner.MoveFile(file, scanner.GetFolderByName("Dropbox").get(), true));
    EXPECT_TRUE(Fake.Find("/a.jpg"));
}

TEST_F(DropboxScanner, RenameAndUndo)
{
    TDropBoxScanner scanner;
    Hosted(scanner);
    TDropboxFile file = File("Dropbox/Photos", "a.jpg");
    EXPECT_TRUE(scanner.Rename(file, "renamed.jpg"));
    EXPECT_TRUE(Fake.Find("/Photos/renamed.jpg"));
    // After a rename DestLocation holds the full new path with the file's name, whereas after a
    // move it holds just the folder.
    EXPECT_EQ(file.DestLocation(), "Dropbox/Photos/renamed.jpg");
    EXPECT_TRUE(scanner.RestoreName(file));
    EXPECT_TRUE(Fake.Find("/Photos/a.jpg"));
    // A name that is taken is refused.
    EXPECT_FALSE(scanner.Rename(file, "b.jpg"));
}

TEST_F(DropboxScanner, TheFolderPickerListsTheServiceAndAddsTheChosenFolderOnce)
{
    TDropBoxScanner scanner;
    Hosted(scanner);
    QStringList seen;
    // Takes the place of the picker window and questions the source as the window would. It then
    // returns a folder as if the user had chosen it.
    TScopedFolderTreePicker picker([&](const QString& APrompt, const TFolderTreeSource& ASource, TTreeImageSet ASet) {
        EXPECT_EQ(APrompt, "Please select folder");
        EXPECT_EQ(ASet, isDropbox);
        seen = ASource.GetRoots();
        EXPECT_TRUE(ASource.HasChildren("Dropbox/Photos"));
        // GetChildren adds to the list it is given, so the root put there before stays. Archive is
        // the one entry added: files such as a.jpg are left out, and the name comes without its
        // path.
        ASource.GetChildren("Dropbox/Photos", seen);
        seen << QString::number(ASource.GetImageIdx("Dropbox"));
        return QStringLiteral("Dropbox/Photos");
    });
    TFolders folders;
    // The list starts with a folder in it, because an empty list would sign the user out first.
    folders.push_back(scanner.GetFolderByName("Dropbox/Backup"));
    scanner.SelectFolders(folders);
    EXPECT_EQ(seen, (QStringList{"Dropbox", "Archive", "0"}));
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[1]->Name(), "Dropbox/Photos");
    // The picker returns the same folder again, and the list must not grow.
    scanner.SelectFolders(folders);
    EXPECT_EQ(folders.size(), 2u);
    EXPECT_EQ(scanner.SelectFolder()->Name(), "Dropbox/Photos");
}

TEST_F(DropboxScanner, AnEmptyFolderListSignsOutSoTheNextFolderSignsInAfresh)
{
    // A saved token that would normally allow a sign-in without a dialog. The dialog counted below
    // proves that it was dropped first.
    Store->Write("Dropbox", "refresh-1");
    ScanEngine().ScanSettings().SetScanData({"Other=1"});
    int dialogs = 0;
    const TAuthCodeRequester previous = SetAuthCodeRequester(PastingUser([&](const QString&, const QString&) {
        ++dialogs;
        return QStringLiteral("the-code");
    }));
    // The picker signs in before it lists, as the window's picker does.
    TScopedFolderTreePicker picker([](const QString&, const TFolderTreeSource& ASource, TTreeImageSet) {
        // Connect may be unset, in which case there is nothing to sign in to. A sign-in that fails
        // returns an empty name, meaning that no folder was chosen.
        return !ASource.Connect || ASource.Connect() ? QStringLiteral("Dropbox/Photos") : QString();
    });
    TDropBoxScanner scanner;
    Hosted(scanner);
    TFolders folders;
    scanner.SelectFolders(folders);
    // Put back before the checks: the ASSERT below may leave the test early, and the requester
    // installed above refers to the local counter.
    SetAuthCodeRequester(previous);
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(ScanEngine().ScanSettings().ScanData.isEmpty());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(Store->Read("Dropbox").Value, "refresh-1");  // the new sign-in's
}

TEST_F(DropboxScanner, PreviewShowsTheThumbnail)
{
    ServeRedThumbnail();
    TDropBoxScanner scanner;
    Hosted(scanner);
    TDropboxFile file = File("Dropbox/Photos", "a.jpg");
    // Passed in at 64 by 64 and expected back at 8 by 8: the preview takes the size of the
    // thumbnail and is not scaled up to fill the image.
    QImage preview(64, 64, QImage::Format_RGB32);
    preview.fill(Qt::black);
    scanner.ShowPreview(file, &preview, {});
    EXPECT_EQ(preview.size(), QSize(8, 8));
    EXPECT_EQ(preview.pixelColor(0, 0), QColor(Qt::red));

    // A thumbnail that cannot be decoded, and a type without thumbnails,
    // show the icon of the file's type.
    Fake.Thumbnail = "not a picture";
    Fake.AddFile("/Photos/e.heic", 1, "X");
    for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("e.heic")}) {
        TDropboxFile other = File("Dropbox/Photos", name);
        // A canvas that is not square makes the icon recognisable by its size: 64 by 48 becomes 48
        // by 48, the shorter side.
        QImage icon(64, 48, QImage::Format_RGB32);
        icon.fill(Qt::black);
        scanner.ShowPreview(other, &icon, {});
        EXPECT_EQ(icon.size(), QSize(48, 48)) << name.toStdString();
    }
}

TEST_F(DropboxScanner, APreviewOfABusyServiceNeverWaits)
{
    // A preview is not worth waiting for a busy service (the next one would
    // wait behind it): a throttled thumbnail is no thumbnail, at once, while
    // a listing would wait as the service asks.
    TPacerScope pacing;
    Fake.Override = [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (ARequest.Path.endsWith(QLatin1String("/files/get_thumbnail")))
            return ThrottledAnswer(429, "60");
        return std::nullopt;
    };
    TDropBoxScanner scanner;
    Hosted(scanner);
    TDropboxFile file = File("Dropbox/Photos", "a.jpg");
    QImage preview(64, 48, QImage::Format_RGB32);
    scanner.ShowPreview(file, &preview, {});
    EXPECT_EQ(preview.size(), QSize(48, 48));  // the icon of the file's type
    // No wait was recorded at all, although the service asked for 60 seconds.
    EXPECT_TRUE(pacing.Pacer->Waits.empty());
}

// The preview generator fetches a thumbnail on its own thread: a service that
// never answers holds up nothing on the main thread, and a newer preview of
// the image, or the image forgotten (the window closing), ends the request.
TEST_F(DropboxScanner, APreviewWhoseServiceNeverAnswersHoldsNothingAndEndsWhenNoLongerWanted)
{
    ServeRedThumbnail();
    Fake.Override = [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        // The picture is named in a request header and not in the path, so the header decides
        // which thumbnail hangs: a.jpg gets no answer, b.jpg is served as usual.
        if (!ARequest.Path.endsWith(QLatin1String("/files/get_thumbnail")) || !ARequest.Header("Dropbox-API-Arg").contains("a.jpg"))
            return std::nullopt;
        TFakeAnswer answer;
        answer.Silent = true;
        return answer;
    };
    korvane::test::StartTestLog();
    TScanEngine& engine = ScanEngine();
    engine.SetScanMode(cmDropBox);
    // Both files and the image are handed over by address and used while previews are under way,
    // so they live to the end of the test.
    TDropboxFile hung = File("Dropbox/Photos", "a.jpg"), shown = File("Dropbox/Photos", "b.jpg");
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::black);
    const auto asked = [&] { return Fake.Server.RequestsTo("/2/files/get_thumbnail").size(); };
    // The watchdog of each wait, far beyond what a stop takes and far below
    // the request's own time-out.
    constexpr int Watchdog = 20000;

    engine.GeneratePreview(&hung, &image);
    // An ASSERT, since the rest makes sense only while a request is hanging. It waits with events
    // running, as the request is sent from another thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked() == 1; }, Watchdog));
    // The main thread is back here while the request still waits.
    EXPECT_EQ(Fake.Server.SilentOpen(), 1);
    EXPECT_TRUE(engine.Viewer().IsUnderWay(&image));

    // Asked again for the image, as the preview panel asks.
    engine.Viewer().Forget(&image);
    engine.GeneratePreview(&shown, &image);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !engine.Viewer().IsUnderWay(&image); }, Watchdog));
    // Waited for separately: the new preview can be finished before the connection of the dropped
    // one is closed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Fake.Server.SilentOpen() == 0; }, Watchdog));
    EXPECT_EQ(image.size(), QSize(8, 8));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::red));

    // The window closing forgets its images.
    engine.GeneratePreview(&hung, &image);
    // The third request in all: a.jpg, then b.jpg, now a.jpg again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked() == 3; }, Watchdog));
    engine.Viewer().Forget(&image);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !engine.Viewer().IsUnderWay(&image) && Fake.Server.SilentOpen() == 0; },
                                Watchdog));
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::red)) << "nothing of the dropped request is drawn";
    EXPECT_FALSE(korvane::test::TestLogText().contains("thumbnail")) << "a preview given up is no failure";
}

TEST(CloudFile, DriveUUIDAndAttributes)
{
    // Without an id the file counts as not existing, and its full path serves as its UUID. An
    // empty hash is replaced by the path too, so two files without a hash never compare equal.
    TDropboxMetadata meta;
    meta.Name = "a.txt";
    meta.Size = 3;
    meta.Hash = "";
    TDropboxFile file("Dropbox/Photos", meta);
    EXPECT_EQ(file.Drive(), "Dropbox");
    EXPECT_EQ(file.UUID(), "Dropbox/Photos/a.txt");
    EXPECT_FALSE(file.Exists());
    EXPECT_EQ(file.GetHash(), "Dropbox/Photos/a.txt");
    EXPECT_EQ(file.GetAttributeValue(atURL).toString(), "Dropbox/Photos/");
    EXPECT_EQ(file.GetAttributeValue(atSize).toLongLong(), 3);
    // The files built from here on have an id, which takes the place of the path as UUID and makes
    // them exist.
    meta.Id = "id:1";
    EXPECT_EQ(TDropboxFile("Dropbox/Photos/", meta).UUID(), "id:1");
    EXPECT_TRUE(TDropboxFile("Dropbox/Photos/", meta).Exists());
    // Without a slash in the folder, the whole of it is the drive.
    TDropboxFile bare("NoSlash", meta);
    EXPECT_EQ(bare.Drive(), "NoSlash");
}

TEST(CloudModes, AreOfferedOnlyWithAFolderTreePicker)
{
    EXPECT_FALSE(FolderTreePickerInstalled());
    {
        // The picker counts as installed for as long as this object lives. Asking twice shows that
        // the question itself changes nothing.
        TScopedFolderTreePicker picker([](const QString&, const TFolderTreeSource&, TTreeImageSet) { return QString(); });
        EXPECT_TRUE(FolderTreePickerInstalled());
        EXPECT_TRUE(FolderTreePickerInstalled());
    }
    EXPECT_FALSE(FolderTreePickerInstalled());
}

TEST_F(DropboxScanner, AnEntryTheServiceNeverSendsFailsTheListingWithItsReason)
{
    // Builds a page with a sound file first and AEntry after it. The scan must still fail:
    // skipping the bad entry and keeping ok.jpg would present an incomplete listing as a full one.
    const auto firstPage = [](QJsonValue AEntry) -> TFakeOverride {
        return [AEntry](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (ARequest.Path != QLatin1String("/2/files/list_folder"))
                return std::nullopt;
            return TFakeAnswer::Json({{"entries", QJsonArray{QJsonObject{{".tag", "file"}, {"name", "ok.jpg"}, {"id", "id:ok"},
                                                                          {"size", 100}, {"content_hash", "AAA"}},
                                                              AEntry}},
                                      {"has_more", false}});
        };
    };
    // Required by ExpectFailedScans, but none of these overrides counts pages.
    int pages = 0;
    const std::vector<TFailureCase> cases = {
        {"an element that is no object", firstPage("a.jpg"), "not an object"},
        {"an entry without a tag", firstPage(QJsonObject{{"name", "a.jpg"}, {"id", "id:a"}, {"size", 100}}), "\".tag\""},
        {"an entry of an unknown kind", firstPage(QJsonObject{{".tag", "mystery"}, {"name", "a.jpg"}, {"id", "id:a"}}),
         "unknown kind"},
        {"a file without an id",
         firstPage(QJsonObject{{".tag", "file"}, {"name", "a.jpg"}, {"size", 100}, {"content_hash", "AAA"}}),
         "\"a.jpg\" of the listing has no id"},
        {"a folder without an id", firstPage(QJsonObject{{".tag", "folder"}, {"name", "Sub"}}),
         "\"Sub\" of the listing has no id"},
        {"an entry without a name", firstPage(QJsonObject{{".tag", "file"}, {"id", "id:a"}, {"size", 100}}), "no name"},
    };
    ExpectFailedScans(Fake, cmDropBox, "Dropbox", "Dropbox/Photos", cases,
                      [this](int AMaxPages, const QString& ABase) { FreshApi(AMaxPages, ABase); }, pages, 1);
}

TEST_F(DropboxScanner, ASizeThatIsNoSizeCountsAsZeroAndIsLogged)
{
    const struct
    {
        // A null value stands for a size that is left out of the entry altogether. The text
        // "12abc" must count as 0 and not as 12, and the plain 7 shows that a proper size passes
        // without a message.
        QJsonValue Size;
        const char* Log;  // empty: none
    } cases[] = {
        {"12abc", "The size of \"odd.bin\" is not a number; counted as 0"},
        {QJsonValue(-4), "The size of \"odd.bin\" is negative; counted as 0"},
        {QJsonValue(), "The size of \"odd.bin\" is not given; counted as 0"},
        {QJsonValue(7), ""},
    };
    korvane::test::StartTestLog();
    // Opens the test's own log file, which each case reads on from its end.
    AppLog().WriteLog(QStringLiteral("Sizes"), TLogLevel::Warnings);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Log);
        // The log grows through all cases, so its length is noted here and only the text after it
        // is judged.
        const qsizetype logged = korvane::test::TestLogText().size();
        QJsonObject odd{{".tag", "file"}, {"name", "odd.bin"}, {"id", "id:odd"}, {"content_hash", "X"}};
        if (!c.Size.isNull())
            odd.insert("size", c.Size);
        Fake.Override = [&](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (ARequest.Path != QLatin1String("/2/files/list_folder"))
                return std::nullopt;
            return TFakeAnswer::Json({{"entries", QJsonArray{odd}}, {"has_more", false}});
        };
        // A client without a cache has to ask for the listing again and so meets this round's
        // entry.
        FreshApi();
        const std::vector<TDropboxMetadata> files = DropBoxAPI().GetFiles("Dropbox/Photos");
        ASSERT_EQ(files.size(), 1u);
        // A case that expects a message expects the size 0; the one without a message keeps its 7.
        EXPECT_EQ(files[0].Size, c.Log[0] ? 0 : 7);
        const QString log = korvane::test::TestLogText().mid(logged);
        EXPECT_EQ(log.contains("counted as 0"), c.Log[0] != 0) << log.toStdString();
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.Log))) << log.toStdString();
    }
}

TEST_F(DropboxScanner, AServiceFailureIsNoMissingFolderAndNamesTheFolder)
{
    korvane::test::StartTestLog();
    FreshApi();
    // Fails the question whether the folder exists, before anything is listed. Taking this for a
    // missing folder would skip it and let the scan end as if all were well.
    Fake.Override = [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (ARequest.Path != QLatin1String("/2/files/get_metadata"))
            return std::nullopt;
        return TFakeAnswer::Json({{"error_summary", "internal"}}, 500);
    };
    ScanCloud(cmDropBox, {"Dropbox/Photos"}, true);
    ExpectFailedScan("Dropbox", "\"Dropbox/Photos\"");
    const QString log = korvane::test::TestLogText();
    EXPECT_FALSE(log.contains("Folder skipped (does not exist)")) << log.toStdString();

    // A folder that is really not there is one.
    Fake.Override = {};
    korvane::test::StartTestLog();
    FreshApi();
    ScanCloud(cmDropBox, {"Dropbox/Missing"});
    EXPECT_TRUE(korvane::test::TestLogText().contains("Folder skipped (does not exist): Dropbox/Missing"));
}

namespace {

// Ends an engine action that waits for the service: the answer of the first
// request to APath asks the user's stop and waits for a minute, or gives no
// answer at all.
TFakeOverride StopTheActionAt(const char* APath, bool ASilent)
{
    return [APath, ASilent](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (ARequest.Path != QLatin1String(APath))
            return std::nullopt;
        if (!ASilent) {
            // Asked for before the answer goes out, so the action meets the stop as it starts to
            // wait.
            ScanEngine().StopAction();
            return ThrottledAnswer(429, "60");
        }
        // Here the stop has to come while the request is already hanging, hence the short delay of
        // 50 milliseconds.
        QTimer::singleShot(50, [] { ScanEngine().StopAction(); });
        TFakeAnswer answer;
        answer.Silent = true;
        return answer;
    };
}

// Waits up to half a minute for AAction: a stopped request ends at once, a
// silent service only after its minute.
TProgressInfo WithinWatchdog(const std::function<TProgressInfo()>& AAction, bool& AEnded)
{
    TProgressInfo result;
    std::atomic<bool> done{false};
    // The action gets its own thread so that the caller can go on handling events while it waits.
    std::thread worker([&] {
        result = AAction();
        // Set after the result is stored, so a caller that sees it finds the result complete.
        done = true;
    });
    QDeadlineTimer watchdog(30000);
    WaitWithEvents([&] { return done.load() || watchdog.hasExpired(); });
    // Noted when the first wait ends: false means that the action was still running after 30
    // seconds. The second wait has no limit, because the worker writes to local variables of this
    // function and must be finished before it returns.
    AEnded = done.load();
    WaitWithEvents([&] { return done.load(); });
    worker.join();
    return result;
}

} // namespace

TEST_F(DropboxScanner, AStopEndsAnActionWaitingForTheServiceAtOnce)
{
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "no answer" : "throttled");
        TPacerScope pacing;
        FreshApi();
        ScanCloud(cmDropBox, {"Dropbox/Photos"});
        ScannedItem("Dropbox/Photos/a.jpg")->SetIsChecked(true);
        // Two files are checked so that the stop has something left to prevent: after the first
        // request a second one must not follow.
        ScannedItem("Dropbox/Photos/b.jpg")->SetIsChecked(true);
        // The fake keeps its requests from the round before, which would spoil the count of
        // deletions below.
        Fake.Server.ClearRequests();
        Fake.Override = StopTheActionAt("/2/files/delete_v2", silent);
        bool ended = false;
        const TProgressInfo progress =
            WithinWatchdog([] { return ScanEngine().DeleteSelected(false, {}); }, ended);
        Fake.Override = {};
        EXPECT_TRUE(ended) << "the stop did not end the wait";
        // The wait ended at once, and nothing was asked after the stop.
        EXPECT_EQ(pacing.Pacer->Waits, silent ? std::vector<qint64>{} : std::vector<qint64>{60});
        EXPECT_EQ(Fake.Server.RequestsTo("/2/files/delete_v2").size(), 1u);
        // The interrupted file counts as failed. The other was not tried and is not counted.
        EXPECT_EQ(progress.Failed, 1);
        EXPECT_FALSE(Fake.Find("/Photos/a.jpg")->Deleted);
        EXPECT_FALSE(Fake.Find("/Photos/b.jpg")->Deleted);
    }
}

TEST_F(DropboxScanner, AStopEndsAScanWaitingForAServiceThatNeverAnswers)
{
    FreshApi();
    Fake.Override = [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (ARequest.Path != QLatin1String("/2/files/list_folder"))
            return std::nullopt;
        QTimer::singleShot(50, [] { ScanEngine().StopScan(); });
        TFakeAnswer answer;
        answer.Silent = true;
        return answer;
    };
    // The scan is started by hand here, so that the test can bound the wait for it and tell a stop
    // that works from a request that merely timed out.
    TScanEngine& engine = ScanEngine();
    engine.SetScanMode(cmDropBox);
    TScanConfig config;
    config.IncludeMasks = "*";
    config.IncludePaths = {"Dropbox/Photos"};
    engine.InitializeScan(config);
    engine.StartScan(AppSettings(), false);
    QDeadlineTimer watchdog(30000);
    WaitWithEvents([&] { return !engine.IsScanThreadRunning() || watchdog.hasExpired(); });
    EXPECT_FALSE(engine.IsScanThreadRunning()) << "the stop did not end the request";
    // Waits without a limit even if the check above failed, as the scan thread must be gone before
    // the override and the fixture are taken from under it.
    WaitWithEvents([&] { return !engine.IsScanThreadRunning(); });
    Fake.Override = {};
    EXPECT_EQ(Fake.Server.RequestsTo("/2/files/list_folder").size(), 1u);
    // A scan that the user stopped is not a failed one: it leaves no error and no groups.
    EXPECT_FALSE(engine.LastScanFailed()) << engine.LastScanError().toStdString();
    EXPECT_TRUE(engine.GroupList().empty());
}
