#include "CloudScanSupport.h"
#include "CloudTestSupport.h"
#include "FakePacer.h"

#include "Common.FolderTree.h"
#include "Common.MainThread.h"
#include "uScanner.Cloud.DropBox.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <algorithm>
#include <thread>

using namespace cloud_test;

namespace {

class DropboxScanner : public TDropboxFixture
{
protected:
    void SetUp() override
    {
        TDropboxFixture::SetUp();
        SignedIn();
        AppSettings().SetSkipTrash(true);
        Fake.AddFolder("/Photos");
        Fake.AddFolder("/Photos/Archive");
        Fake.AddFolder("/Backup");
        Fake.AddFile("/top.txt", 11, "HT");
        Fake.AddFile("/Photos/a.jpg", 100, "AAA");
        Fake.AddFile("/Photos/b.jpg", 100, "aaa");
        Fake.AddFile("/Photos/Archive/c.jpg", 100, "AAA");
        Fake.AddFile("/Photos/d.jpg", 100, "BBB");
        Fake.AddFile("/Backup/top.txt", 11, "HT");
        Fake.AddFile("/Backup/nohash.bin", 4, "");
        Fake.AddFile("/Backup/nohash2.bin", 4, "");
        InstallDropBoxAPI(std::move(Api));
        static bool registered = false;
        if (!registered) {
            RegisterCloudScanModes(ScanEngine());
            registered = true;
        }
        ScanEngine().SetPhasePause(std::chrono::milliseconds(0));
    }
    void TearDown() override
    {
        InstallDropBoxAPI(nullptr);
        TDropboxFixture::TearDown();
    }

    // A fresh signed-in client in place of the installed one: nothing cached,
    // on the fake service or at ABase, with the page limit given.
    void FreshApi(int AMaxPages = MaxListingPages, const QString& ABase = {})
    {
        auto api = std::make_unique<TDropBoxAPI>(TDropboxHosts::OnOneBase(ABase.isEmpty() ? Fake.Base() : ABase),
                                                 [this] { return Now; }, AMaxPages);
        api->SignIn().Authenticator()->SetAccessToken("access-0");
        api->SignIn().Authenticator()->SetAccessTokenExpiry(Now.addSecs(4 * 3600));
        InstallDropBoxAPI(std::move(api));
    }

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

    ScannedItem("Dropbox/Photos/b.jpg")->SetIsChecked(true);
    EXPECT_EQ(OnWorker([&] { return engine.DeleteSelected(false, {}); }).Failed, 0);
    EXPECT_TRUE(Fake.Find("/Photos/b.jpg")->Deleted);
    EXPECT_EQ(OnWorker([&] { return engine.UndoLastAction({}); }).Failed, 0);
    EXPECT_FALSE(Fake.Find("/Photos/b.jpg")->Deleted);

    ScannedItem("Dropbox/Photos/a.jpg")->SetIsChecked(true);
    const auto backup = engine.GetFolderByName("Dropbox/Backup");
    EXPECT_EQ(OnWorker([&] { return engine.MoveSelected(backup.get(), false, {}); }).Failed, 0);
    EXPECT_TRUE(Fake.Find("/Backup/a.jpg"));
    EXPECT_EQ(OnWorker([&] { return engine.UndoLastAction({}); }).Failed, 0);
    EXPECT_TRUE(Fake.Find("/Photos/a.jpg"));
    EXPECT_EQ(ScannedItem("Dropbox/Photos/a.jpg")->Path(), "Dropbox/Photos/");
}

TEST_F(DropboxScanner, AScanOfTheRootGroupsFilesByContentHash)
{
    ScanCloud(cmDropBox, {"Dropbox"});
    // Hashes compare without regard to case; files without a hash equal none.
    EXPECT_EQ(EngineGroups(), (TGroups{{"Dropbox/Backup/top.txt", "Dropbox/top.txt"},
                                       {"Dropbox/Photos/Archive/c.jpg", "Dropbox/Photos/a.jpg", "Dropbox/Photos/b.jpg"}}));
}

TEST_F(DropboxScanner, AServiceThatFailsFailsTheScanNamingTheServiceAndTheReason)
{
    const auto on = [](const char* APath, TFakeAnswer AAnswer) -> TFakeOverride {
        return [=](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (!ARequest.Path.startsWith(QLatin1String(APath)))
                return std::nullopt;
            return AAnswer;
        };
    };
    int page = 0;
    const TFakeOverride endless = [&page](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (!ARequest.Path.startsWith(QLatin1String("/2/files/list_folder")))
            return std::nullopt;
        return TFakeAnswer::Json({{"entries", QJsonArray{}}, {"has_more", true}, {"cursor", QString::number(++page)}});
    };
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
    ExpectFailedScans(Fake, cmDropBox, "Dropbox", "Dropbox/Photos", cases,
                      [this](int AMaxPages, const QString& ABase) { FreshApi(AMaxPages, ABase); }, page, 1);
}

TEST_F(DropboxScanner, AThrottledServiceIsWaitedForAndTheScanIsComplete)
{
    ScanCloud(cmDropBox, {"Dropbox"});
    const TGroups complete = EngineGroups();
    ASSERT_EQ(complete.size(), 2u);
    for (const char* path : {"/2/files/get_metadata", "/2/files/list_folder", "/2/files/list_folder/continue"}) {
        SCOPED_TRACE(path);
        TPacerScope pacing;
        FreshApi();
        Fake.Override = ThrottleOnce([path](const TFakeRequest& ARequest) { return ARequest.Path == QLatin1String(path); },
                                     503, "2");
        ScanCloud(cmDropBox, {"Dropbox"});
        EXPECT_EQ(EngineGroups(), complete);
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
        ScanEngine().StopScan();
        return ThrottledAnswer(429, "60");
    };
    ScanCloud(cmDropBox, {"Dropbox/Photos"});
    EXPECT_EQ(pacing.Pacer->Waits, std::vector<qint64>{60});
    EXPECT_EQ(Fake.Server.RequestsTo("/2/files/list_folder").size(), 1u);
    EXPECT_TRUE(ScanEngine().GroupList().empty());
}

TEST_F(DropboxScanner, FolderTests)
{
    TDropBoxScanner scanner;
    EXPECT_TRUE(scanner.GetFolderByName("Dropbox")->Exists());
    EXPECT_TRUE(scanner.GetFolderByName("Dropbox/Photos/")->Exists());
    EXPECT_FALSE(scanner.GetFolderByName("Dropbox/Missing")->Exists());
    EXPECT_EQ(scanner.GetFolderByName("Dropbox/Photos/Archive")->Parent()->Name(), "Dropbox/Photos");
    EXPECT_EQ(scanner.GetFolderByName("Dropbox")->Parent(), nullptr);
    EXPECT_FALSE(scanner.GetFolderByName("Dropbox/Photos")->IsEmpty());

    // Trash test and existence read the metadata once for both.
    Fake.Find("/Backup")->Deleted = true;
    AppSettings().SetSkipTrash(false);
    auto deleted = scanner.GetFolderByName("Dropbox/Backup");
    EXPECT_TRUE(scanner.IsTrashFolder(*deleted));
    deleted->Exists();
    AppSettings().SetSkipTrash(true);
    EXPECT_EQ(Fake.Server.RequestsTo("/2/files/get_metadata").size(), 3u);
}

TEST_F(DropboxScanner, TrashAndUndo)
{
    TDropBoxScanner scanner;
    TDropboxFile file = File("Dropbox/Photos", "a.jpg");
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
    TDropboxFile file = File("Dropbox/Photos", "a.jpg");
    auto backup = scanner.GetFolderByName("Dropbox/Backup");
    EXPECT_TRUE(scanner.MoveFile(file, backup.get(), true));
    EXPECT_TRUE(Fake.Find("/Backup/a.jpg"));
    EXPECT_EQ(file.DestLocation(), "Dropbox/Backup/");
    EXPECT_TRUE(scanner.PutBack(file));
    EXPECT_TRUE(Fake.Find("/Photos/a.jpg"));
    EXPECT_FALSE(Fake.Find("/Backup/a.jpg"));
    EXPECT_EQ(file.Path(), "Dropbox/Photos/");
    EXPECT_TRUE(file.DestLocation().isEmpty());

    // Into the root: the target is "/" and the name.
    EXPECT_TRUE(scanner.MoveFile(file, scanner.GetFolderByName("Dropbox").get(), true));
    EXPECT_TRUE(Fake.Find("/a.jpg"));
}

TEST_F(DropboxScanner, RenameAndUndo)
{
    TDropBoxScanner scanner;
    TDropboxFile file = File("Dropbox/Photos", "a.jpg");
    EXPECT_TRUE(scanner.Rename(file, "renamed.jpg"));
    EXPECT_TRUE(Fake.Find("/Photos/renamed.jpg"));
    EXPECT_EQ(file.DestLocation(), "Dropbox/Photos/renamed.jpg");
    EXPECT_TRUE(scanner.RestoreName(file));
    EXPECT_TRUE(Fake.Find("/Photos/a.jpg"));
    // A name that is taken is refused.
    EXPECT_FALSE(scanner.Rename(file, "b.jpg"));
}

TEST_F(DropboxScanner, TheFolderPickerListsTheServiceAndAddsTheChosenFolderOnce)
{
    TDropBoxScanner scanner;
    QStringList seen;
    TScopedFolderTreePicker picker([&](const QString& APrompt, const TFolderTreeSource& ASource, TTreeImageSet ASet) {
        EXPECT_EQ(APrompt, "Please select folder");
        EXPECT_EQ(ASet, isDropbox);
        seen = ASource.GetRoots();
        EXPECT_TRUE(ASource.HasChildren("Dropbox/Photos"));
        ASource.GetChildren("Dropbox/Photos", seen);
        seen << QString::number(ASource.GetImageIdx("Dropbox"));
        return QStringLiteral("Dropbox/Photos");
    });
    TFolders folders;
    folders.push_back(scanner.GetFolderByName("Dropbox/Backup"));
    scanner.SelectFolders(folders);
    EXPECT_EQ(seen, (QStringList{"Dropbox", "Archive", "0"}));
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[1]->Name(), "Dropbox/Photos");
    scanner.SelectFolders(folders);
    EXPECT_EQ(folders.size(), 2u);
    EXPECT_EQ(scanner.SelectFolder()->Name(), "Dropbox/Photos");
}

TEST_F(DropboxScanner, AnEmptyFolderListSignsOutSoTheNextFolderSignsInAfresh)
{
    Store->Write("Dropbox", "refresh-1");
    ScanEngine().ScanSettings().SetScanData({"Other=1"});
    int dialogs = 0;
    const TAuthCodeRequester previous = SetAuthCodeRequester([&](const QString&, const QString&) {
        ++dialogs;
        return QStringLiteral("the-code");
    });
    TScopedFolderTreePicker picker([](const QString&, const TFolderTreeSource&, TTreeImageSet) { return QStringLiteral("Dropbox/Photos"); });
    TDropBoxScanner scanner;
    TFolders folders;
    scanner.SelectFolders(folders);
    SetAuthCodeRequester(previous);
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(ScanEngine().ScanSettings().ScanData.isEmpty());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(Store->Read("Dropbox").Value, "refresh-1");  // the new sign-in's
}

TEST_F(DropboxScanner, PreviewShowsTheThumbnail)
{
    QImage png(8, 8, QImage::Format_RGB32);
    png.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    png.save(&buffer, "PNG");
    Fake.Thumbnail = buffer.data();
    TDropBoxScanner scanner;
    TDropboxFile file = File("Dropbox/Photos", "a.jpg");
    QImage preview(64, 64, QImage::Format_RGB32);
    preview.fill(Qt::black);
    scanner.ShowPreview(file, &preview);
    EXPECT_EQ(preview.size(), QSize(8, 8));
    EXPECT_EQ(preview.pixelColor(0, 0), QColor(Qt::red));

    // A thumbnail that cannot be decoded, and a type without thumbnails,
    // show the icon of the file's type.
    Fake.Thumbnail = "not a picture";
    Fake.AddFile("/Photos/e.heic", 1, "X");
    for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("e.heic")}) {
        TDropboxFile other = File("Dropbox/Photos", name);
        QImage icon(64, 48, QImage::Format_RGB32);
        icon.fill(Qt::black);
        scanner.ShowPreview(other, &icon);
        EXPECT_EQ(icon.size(), QSize(48, 48)) << name.toStdString();
    }
}

TEST_F(DropboxScanner, APreviewOfABusyServiceNeverWaits)
{
    // The preview is drawn on the main thread: a throttled thumbnail is no
    // thumbnail, at once, while a listing would wait as the service asks.
    TPacerScope pacing;
    Fake.Override = [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (ARequest.Path.endsWith(QLatin1String("/files/get_thumbnail")))
            return ThrottledAnswer(429, "60");
        return std::nullopt;
    };
    TDropBoxScanner scanner;
    TDropboxFile file = File("Dropbox/Photos", "a.jpg");
    QImage preview(64, 48, QImage::Format_RGB32);
    scanner.ShowPreview(file, &preview);
    EXPECT_EQ(preview.size(), QSize(48, 48));  // the icon of the file's type
    EXPECT_TRUE(pacing.Pacer->Waits.empty());
}

TEST(CloudFile, DriveUUIDAndAttributes)
{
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
    meta.Id = "id:1";
    EXPECT_EQ(TDropboxFile("Dropbox/Photos/", meta).UUID(), "id:1");
    EXPECT_TRUE(TDropboxFile("Dropbox/Photos/", meta).Exists());
    TDropboxFile bare("NoSlash", meta);
    EXPECT_EQ(bare.Drive(), "NoSlash");
}

TEST(CloudModes, AreOfferedOnlyWithAFolderTreePicker)
{
    EXPECT_FALSE(FolderTreePickerInstalled());
    {
        TScopedFolderTreePicker picker([](const QString&, const TFolderTreeSource&, TTreeImageSet) { return QString(); });
        EXPECT_TRUE(FolderTreePickerInstalled());
        EXPECT_TRUE(FolderTreePickerInstalled());
    }
    EXPECT_FALSE(FolderTreePickerInstalled());
}
