// The OneDrive client and scanner against a fake Graph drive on 127.0.0.1.

#include "uCloudSettings.h"
#include "CloudScanSupport.h"
#include "Common.CredentialStore.h"
#include "FakePacer.h"
#include "Common.MainThread.h"
#include "Common.Settings.h"
#include "FakeOneDrive.h"
#include "TestEnvironment.h"
#include "TestLog.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanner.Cloud.OneDrive.h"
#include "uScanEngine.Intake.h"

#include <QBuffer>
#include <QImage>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <algorithm>
#include <thread>

using namespace cloud_test;

namespace {

class OneDrive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FPreviousStore = SetCredentialStore(Store);
        InstallCloudSettings(CloudSettingsOf(AppSettings()));  // as the start-up does
        korvane::test::WriteFile(DefaultSettingsFilePath(),
                                 "[OneDrive.Settings]\nClientId=11111111-2222-3333-4444-555555555555\n");
        ScanEngine().ScanSettings().SetScanData({});
        AppSettings().SetSkipTrash(true);
        Fake.AddFolder("/Photos");
        Fake.AddFolder("/Photos/Archive");
        Fake.AddFolder("/Backup");
        Fake.AddFolder("/My Docs");
        Fake.AddFile("/top.txt", 11, "HT");
        Fake.AddFile("/Photos/a.jpg", 100, "AAA=");
        Fake.AddFile("/Photos/b.jpg", 100, "AAA=").SizeAsText = true;
        Fake.AddFile("/Photos/Archive/c.jpg", 100, "AAA=");
        Fake.AddFile("/Photos/d.jpg", 100, "BBB=");
        Fake.AddFile("/Photos/e.jpg", 100, "CCC=");
        Fake.AddFile("/Backup/top.txt", 11, "ht");
        Fake.AddFile("/Backup/nohash.docx", 4, "");
        Fake.AddFile("/Backup/nohash2.docx", 4, "");
        Fake.AddFile("/My Docs/50% #1?.txt", 7, "DDD=");
        FreshApi();
        static bool registered = false;
        if (!registered) {
            ScanEngine().Registry().AddScanner(cmOneDrive, ScannerClass<TOneDriveScanner>());
            registered = true;
        }
        ScanEngine().SetPhasePause(std::chrono::milliseconds(0));
    }
    void TearDown() override
    {
        InstallOneDriveAPI(nullptr);
        SetCredentialStore(FPreviousStore);
        ScanEngine().ScanSettings().SetScanData({});
        QFile::remove(DefaultSettingsFilePath());
    }

    // A fresh signed-in client in place of the installed one: nothing cached,
    // on the fake service or at ABase, with the page limit given.
    void FreshApi(int AMaxPages = MaxListingPages, const QString& ABase = {})
    {
        auto api = std::make_unique<TOneDriveAPI>(TOneDriveHosts::OnOneBase(ABase.isEmpty() ? Fake.Base() : ABase),
                                                  [this] { return Now; }, AMaxPages);
        api->SignIn().Authenticator()->SetAccessToken("access-0");
        api->SignIn().Authenticator()->SetAccessTokenExpiry(Now.addSecs(3600));
        InstallOneDriveAPI(std::move(api));
    }

    TOneDriveFile File(const QString& AFolder, const QString& AName)
    {
        const std::vector<TOneDriveMetadata> files = OneDriveAPI().GetFiles(AFolder);
        const auto found = std::find_if(files.begin(), files.end(), [&](const auto& AMeta) { return AMeta.Name == AName; });
        EXPECT_NE(found, files.end());
        return found == files.end() ? TOneDriveFile(AFolder, {}) : TOneDriveFile(AFolder, *found);
    }

    QDateTime Now = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    std::shared_ptr<TMemoryCredentialStore> Store = std::make_shared<TMemoryCredentialStore>();
    TFakeOneDrive Fake;

private:
    std::shared_ptr<ICredentialStore> FPreviousStore;
};

QStringList Names(const std::vector<TOneDriveMetadata>& AFiles)
{
    QStringList names;
    for (const TOneDriveMetadata& meta : AFiles)
        names << meta.Name;
    names.sort();
    return names;
}

} // namespace

TEST_F(OneDrive, PickerListsEveryPageAndNamesFoldersWithoutSlash)
{
    TOneDriveAPI& api = OneDriveAPI();
    EXPECT_EQ(api.GetDrives(), QStringList{"OneDrive"});
    EXPECT_TRUE(api.HasChildren("OneDrive"));
    EXPECT_TRUE(api.HasChildren("OneDrive/Photos"));
    EXPECT_FALSE(api.HasChildren("OneDrive/Unknown"));
    QStringList root;
    api.GetChildren("OneDrive", &root);
    root.sort();
    EXPECT_EQ(root, (QStringList{"Backup", "My Docs", "Photos"}));
    // Root children came in two pages, the second one by its next link.
    EXPECT_EQ(Fake.Server.RequestsTo("/v1.0/me/drive/root/children").size(), 2u);
    EXPECT_EQ(api.GetImageIndex("OneDrive/Photos"), 1);

    // A cached grandchild answers for its folder: its first element, no "/".
    api.ClearCaches();
    EXPECT_TRUE(api.FolderExists("OneDrive/Photos/Archive"));
    Fake.Server.ClearRequests();
    QStringList photos;
    api.GetChildren("OneDrive/Photos", &photos);
    EXPECT_EQ(photos, QStringList{"Archive"});
    EXPECT_TRUE(Fake.Server.Requests().empty());
}

TEST_F(OneDrive, DriveWithoutNameTakesTheOwnersName)
{
    Fake.DriveName.clear();
    EXPECT_EQ(OneDriveAPI().GetDrives(), QStringList{"Ada Example"});
    EXPECT_EQ(OneDriveAPI().GetDirectories("Ada Example/Photos"), QStringList{"Ada Example/Photos/Archive"});
}

TEST_F(OneDrive, FilesAreListedWithSizesHashesAndEncodedPaths)
{
    TOneDriveAPI& api = OneDriveAPI();
    const std::vector<TOneDriveMetadata> photos = api.GetFiles("OneDrive/Photos/");
    EXPECT_EQ(Names(photos), (QStringList{"a.jpg", "b.jpg", "d.jpg", "e.jpg"}));
    for (const TOneDriveMetadata& meta : photos) {
        EXPECT_EQ(meta.Size, 100);  // b.jpg's size comes as a string
        EXPECT_EQ(meta.URL, "https://onedrive.example/" + meta.Id);
        EXPECT_EQ(meta.Modified, QDateTime(QDate(2024, 3, 2), QTime(11, 30), Qt::UTC));
    }
    EXPECT_EQ(Names(api.GetFiles("OneDrive")), QStringList{"top.txt"});

    // Names with space, "%", "#" and "?" travel percent-encoded, as does the drive id.
    Fake.Server.ClearRequests();
    EXPECT_EQ(Names(api.GetFiles("OneDrive/My Docs")), QStringList{"50% #1?.txt"});
    ASSERT_EQ(Fake.Server.Requests().size(), 1u);
    EXPECT_EQ(Fake.Server.Requests()[0].Path, "/v1.0/drives/b%21drive%2F1/root:/My%20Docs:/children");

    // Files without a hash get one that no other file has.
    const std::vector<TOneDriveMetadata> backup = api.GetFiles("OneDrive/Backup");
    QStringList hashes;
    for (const TOneDriveMetadata& meta : backup)
        hashes << meta.Checksum;
    EXPECT_TRUE(hashes.contains("OneDrive/Backup/nohash.docx"));
    EXPECT_TRUE(hashes.contains("OneDrive/Backup/nohash2.docx"));
}

TEST_F(OneDrive, MalformedAnswersAreErrorsNotEmptyFolders)
{
    const QByteArray foreign = QByteArray("{\"value\":[],\"@odata.nextLink\":\"") + Fake.Thumbnails.Base().toLatin1()
                               + "/v1.0/me/drive/root/children?$skiptoken=2\"}";
    const struct
    {
        const char* Name;
        QByteArray Body;
    } cases[] = {
        {"not JSON", "<html>oops</html>"},
        {"no value list", "{\"values\":[]}"},
        {"value not a list", "{\"value\":{}}"},
        {"date not ISO", "{\"value\":[{\"id\":\"x\",\"name\":\"x.bin\",\"file\":{},\"size\":1,"
                         "\"lastModifiedDateTime\":\"yesterday\"}]}"},
        {"next link off the service", foreign},
    };
    OneDriveAPI().GetDrives();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        Fake.Override = [&](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (!ARequest.Path.endsWith(QLatin1String("children")))
                return std::nullopt;
            TFakeAnswer answer = TFakeAnswer::Text(test.Body);
            answer.ContentType = "application/json";
            return answer;
        };
        EXPECT_TRUE(OneDriveAPI().GetFiles("OneDrive/Photos").empty());
        QStringList children;
        OneDriveAPI().GetChildren("OneDrive/Backup", &children);
        EXPECT_TRUE(children.isEmpty());
    }
    // The access token never went to the foreign host.
    EXPECT_TRUE(Fake.Thumbnails.Requests().empty());
    Fake.Override = {};
    EXPECT_EQ(OneDriveAPI().GetFiles("OneDrive/Photos").size(), 4u);
}

// The answer of the Photos listing, in place of the drive's first page.
std::function<std::optional<TFakeAnswer>(const TFakeRequest&)> FirstPhotosPage(const QJsonObject& AAnswer)
{
    return [AAnswer](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (!ARequest.Path.endsWith(QLatin1String("Photos:/children")) || !ARequest.Query.isEmpty())
            return std::nullopt;
        return TFakeAnswer::Json(AAnswer);
    };
}

TEST_F(OneDrive, AnEntryWhoseSizeIsNoNumberCountsAsZeroAndTheListingGoesOn)
{
    // Undefined: no "size" at all.
    const QJsonValue sizes[] = {"12abc", -4, 1.5, QJsonObject{}, true, QJsonValue::Null, QJsonValue::Undefined};
    korvane::test::StartTestLog();
    // Opens the test's own log file, which each case reads on from its end.
    AppLog().WriteLog(QStringLiteral("Sizes"), TLogLevel::Warnings);
    for (const QJsonValue& size : sizes) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{size}).toJson(QJsonDocument::Compact).toStdString());
        const qsizetype logged = korvane::test::TestLogText().size();
        QJsonObject odd{{"id", "X1"}, {"name", "odd.bin"}, {"file", QJsonObject{}}};
        if (!size.isUndefined())
            odd.insert("size", size);
        Fake.Override = FirstPhotosPage(
            {{"value", QJsonArray{odd, QJsonObject{{"id", "X2"}, {"name", "next.bin"}, {"file", QJsonObject{}}, {"size", 5}}}},
             {"@odata.nextLink", Fake.Base() + "/v1.0/drives/b!drive/1/root:/Photos:/children?$skiptoken=4"}});
        const std::vector<TOneDriveMetadata> files = OneDriveAPI().GetFiles("OneDrive/Photos");
        // e.jpg comes from the next page.
        EXPECT_EQ(Names(files), (QStringList{"e.jpg", "next.bin", "odd.bin"}));
        for (const TOneDriveMetadata& meta : files)
            EXPECT_EQ(meta.Size, meta.Name == "odd.bin" ? 0 : meta.Name == "next.bin" ? 5 : 100);
        EXPECT_TRUE(korvane::test::TestLogText().mid(logged).contains("The size of \"odd.bin\" is"));
    }
}

TEST_F(OneDrive, AReplyWithoutValueAddsNothingButItsNextLinkIsFollowed)
{
    Fake.Override = FirstPhotosPage(
        {{"@odata.nextLink", Fake.Base() + "/v1.0/drives/b!drive/1/root:/Photos:/children?$skiptoken=2"}});
    // Children of Photos: Archive, a, b, d, e; from the third on.
    EXPECT_EQ(Names(OneDriveAPI().GetFiles("OneDrive/Photos")), (QStringList{"b.jpg", "d.jpg", "e.jpg"}));
}

TEST_F(OneDrive, ADriveWithoutAnIdStillGivesItsRootName)
{
    Fake.DriveId.clear();
    for (const auto& [name, owner, root] : {std::tuple{"OneDrive", "Ada", "OneDrive"}, std::tuple{"", "Ada/Bob", "Ada\uFF0FBob"}}) {
        Fake.DriveName = QString::fromUtf8(name);
        Fake.OwnerName = QString::fromUtf8(owner);
        const QString shown = QString::fromUtf8(root);
        SCOPED_TRACE(shown.toStdString());
        TOneDriveScanner scanner;
        EXPECT_EQ(OneDriveAPI().GetDrives(), QStringList{shown});
        EXPECT_EQ(OneDriveAPI().GetDirectories(shown + "/Photos"), QStringList{shown + "/Photos/Archive"});
        EXPECT_EQ(Names(OneDriveAPI().GetFiles(shown + "/Photos")), (QStringList{"a.jpg", "b.jpg", "d.jpg", "e.jpg"}));
        EXPECT_TRUE(scanner.GetFolderByName(shown + "/Backup")->Exists());
        EXPECT_FALSE(scanner.GetFolderByName(shown + "/Missing")->Exists());
    }
}

TEST_F(OneDrive, OnlyHttpsAddressesOfTheServiceAreKeptAndOpened)
{
    Fake.Find("/Photos/a.jpg")->WebUrl = "file:///etc/passwd";
    Fake.Find("/Photos/b.jpg")->WebUrl = "http://onedrive.example/b";
    Fake.Find("/Photos/d.jpg")->WebUrl = "javascript:alert(1)";
    QHash<QString, QString> urls;
    for (const TOneDriveMetadata& meta : OneDriveAPI().GetFiles("OneDrive/Photos"))
        urls.insert(meta.Name, meta.URL);
    EXPECT_EQ(urls.value("a.jpg"), "");
    EXPECT_EQ(urls.value("b.jpg"), "");
    EXPECT_EQ(urls.value("d.jpg"), "");
    EXPECT_EQ(urls.value("e.jpg"), "https://onedrive.example/" + Fake.Find("/Photos/e.jpg")->Id);

    // What the desktop's opener is handed, by a stand-in for it on the PATH.
    const QString bin = korvane::test::MakeTempFolder(QStringLiteral("bin"));
    const QString record = bin + "/opened.txt";
    korvane::test::WriteFile(bin + "/xdg-open", ("#!/bin/sh\necho \"$1\" >> '" + record + "'\n").toUtf8());
    QFile(bin + "/xdg-open").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + path);
    TOneDriveScanner scanner;
    TOneDriveMetadata local;
    local.Id = "L";
    local.Name = "l.txt";
    local.URL = "file:///etc/passwd";  // as a scan file might carry it
    TOneDriveFile file("OneDrive/Photos", local);
    scanner.ShowFileLocation(file);
    TOneDriveFile web = File("OneDrive/Photos", "e.jpg");
    scanner.ShowFileLocation(web);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile(record).size() > 0; }, 30000));
    qputenv("PATH", path);
    EXPECT_EQ(korvane::test::ReadFile(record), (web.URL() + "\n").toUtf8());
}

TEST_F(OneDrive, ARestoreAnswered200IsDoneWhateverItsBodySays)
{
    TOneDriveScanner scanner;
    const struct
    {
        const char* Name;
        QByteArray Body;
        QString Id;  // the file's id afterwards; empty: the one it had
    } cases[] = {
        {"not JSON", "<html>restored</html>", ""},
        {"odd values", R"({"id":"R-new","name":"a.jpg","size":"12abc","lastModifiedDateTime":"yesterday"})", "R-new"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        TOneDriveFile file = File("OneDrive/Photos", "a.jpg");
        const QString before = file.Id();
        ASSERT_TRUE(scanner.DeleteFile(file, false));
        Fake.Override = [&](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (!ARequest.Path.endsWith(QLatin1String("/restore")))
                return std::nullopt;
            Fake.Find("/Photos/a.jpg", true)->Recycled = false;
            TFakeAnswer answer = TFakeAnswer::Text(test.Body);
            answer.ContentType = "application/json";
            return answer;
        };
        EXPECT_TRUE(scanner.UnDeleteFile(file, false));
        Fake.Override = {};
        EXPECT_EQ(file.Id(), QString(test.Id).isEmpty() ? before : test.Id);
        EXPECT_EQ(file.Size(), 100);
        EXPECT_EQ(file.Modified(), QDateTime(QDate(2024, 3, 2), QTime(11, 30), Qt::UTC));
    }
}

TEST_F(OneDrive, EmptiedFoldersAreRemovedAsTheServiceSeesThemAndNeverTheDrivesRoot)
{
    AppSettings().SetRemoveEmptyFolders(true);
    ScanCloud(cmOneDrive, {"OneDrive"});
    TScanEngine& engine = ScanEngine();
    engine.SetUserOptions(SettingsUserOptions(AppSettings()));
    const auto only = [&engine](const QString& AFullName) {
        for (const auto& item : engine.AllFiles())
            item->SetIsChecked(item->FullName() == AFullName);
    };
    // The archive's one file goes: the archive is empty now, its parent not.
    only("OneDrive/Photos/Archive/c.jpg");
    EXPECT_EQ(OnWorker([&] { return engine.DeleteSelected(false, {}); }).Failed, 0);
    EXPECT_TRUE(Fake.Find("/Photos/Archive", true)->Recycled);
    EXPECT_FALSE(Fake.Find("/Photos", true)->Recycled);

    // A root that holds files only is still the root.
    std::erase_if(Fake.Items, [](const TFakeItem& AItem) { return AItem.Path != "/top.txt"; });
    Fake.AddFile("/copy.txt", 11, "HT");
    ScanCloud(cmOneDrive, {"OneDrive"});
    Fake.Server.ClearRequests();
    only("OneDrive/copy.txt");
    EXPECT_EQ(OnWorker([&] { return engine.DeleteSelected(false, {}); }).Failed, 0);
    AppSettings().SetRemoveEmptyFolders(false);
    for (const TFakeRequest& request : Fake.Server.Requests())
        EXPECT_NE(request.Path, "/v1.0/me/drive/items/" + Fake.RootItemId) << request.Method.constData();
    EXPECT_TRUE(Fake.Find("/copy.txt", true)->Recycled);
    EXPECT_FALSE(Fake.Find("/top.txt", true)->Recycled);
}

TEST_F(OneDrive, ARejectedTokenIsRefreshedAndTheRequestRepeated)
{
    Store->Write("OneDrive", "refresh-1");
    Fake.AccessTokens.clear();
    EXPECT_EQ(OneDriveAPI().GetDrives(), QStringList{"OneDrive"});
    EXPECT_EQ(Fake.IssuedTokens, 1);
    EXPECT_EQ(OneDriveAPI().SignIn().Authenticator()->AccessToken(), "access-1");
}

TEST_F(OneDrive, TrashRestoreMoveRenameAndTheirUndo)
{
    TOneDriveScanner scanner;
    TOneDriveFile file = File("OneDrive/Photos", "a.jpg");
    const QString oldId = file.Id();
    EXPECT_FALSE(scanner.DeleteFile(file, true));
    EXPECT_TRUE(scanner.DeleteFile(file, false));
    EXPECT_TRUE(Fake.Find("/Photos/a.jpg", true)->Recycled);
    EXPECT_FALSE(scanner.UnDeleteFile(file, true));
    EXPECT_TRUE(scanner.UnDeleteFile(file, false));
    EXPECT_FALSE(Fake.Find("/Photos/a.jpg", true)->Recycled);
    EXPECT_NE(file.Id(), oldId);  // undo took the restored item's new id
    EXPECT_EQ(file.Id(), Fake.Find("/Photos/a.jpg")->Id);
    EXPECT_FALSE(scanner.DeleteFile(*std::make_unique<TOneDriveFile>("OneDrive/Photos", TOneDriveMetadata{}), false));

    auto backup = scanner.GetFolderByName("OneDrive/Backup/");
    EXPECT_TRUE(scanner.MoveFile(file, backup.get(), false));
    EXPECT_TRUE(Fake.Find("/Backup/a.jpg"));
    EXPECT_TRUE(scanner.PutBack(file));
    EXPECT_TRUE(Fake.Find("/Photos/a.jpg"));
    EXPECT_FALSE(Fake.Find("/Backup/a.jpg"));
    EXPECT_TRUE(scanner.MoveFile(file, scanner.GetFolderByName("OneDrive").get(), false));
    EXPECT_TRUE(Fake.Find("/a.jpg"));
    EXPECT_TRUE(scanner.PutBack(file));
    EXPECT_FALSE(scanner.MoveFile(file, scanner.GetFolderByName("OneDrive/Missing").get(), false));

    EXPECT_TRUE(scanner.Rename(file, "renamed.jpg"));
    EXPECT_TRUE(Fake.Find("/Photos/renamed.jpg"));
    EXPECT_FALSE(scanner.Rename(file, "d.jpg"));  // taken
    EXPECT_TRUE(scanner.RestoreName(file));
    EXPECT_TRUE(Fake.Find("/Photos/a.jpg"));
}

TEST_F(OneDrive, MoveIntoAnUnknownFolderSendsNothing)
{
    TOneDriveFile file = File("OneDrive/Photos", "a.jpg");
    Fake.Server.ClearRequests();
    EXPECT_FALSE(OneDriveAPI().Move(file.Id(), "OneDrive/Photos/Archive"));
    EXPECT_TRUE(Fake.Server.Requests().empty());
}

TEST_F(OneDrive, FolderTests)
{
    TOneDriveScanner scanner;
    EXPECT_TRUE(scanner.GetFolderByName("OneDrive")->Exists());
    EXPECT_TRUE(scanner.GetFolderByName("OneDrive/Photos/")->Exists());
    EXPECT_FALSE(scanner.GetFolderByName("OneDrive/Missing")->Exists());
    EXPECT_EQ(scanner.GetFolderByName("OneDrive/Photos/Archive")->Parent()->Name(), "OneDrive/Photos");
    EXPECT_EQ(scanner.GetFolderByName("OneDrive")->Parent(), nullptr);
    EXPECT_FALSE(scanner.GetFolderByName("OneDrive/Photos")->IsEmpty());
    EXPECT_FALSE(scanner.IsTrashFolder(*scanner.GetFolderByName("OneDrive/Photos")));
    TWalkIntake intake(ScanEngine());
    EXPECT_EQ(scanner.GetFolders(*scanner.GetFolderByName("OneDrive/Photos"), intake).size(), 1u);

    auto archive = scanner.GetFolderByName("OneDrive/Photos/Archive");
    EXPECT_TRUE(archive->Delete());
    EXPECT_TRUE(Fake.Find("/Photos/Archive", true)->Recycled);
    EXPECT_TRUE(scanner.GetFolderByName("OneDrive/Nowhere")->Delete());  // nothing to delete

    const TScannerFeatures features = scanner.SupportedFeatures();
    EXPECT_TRUE(features.Contains(sfViewTrash));
    EXPECT_TRUE(features.Contains(sfWebView));
    EXPECT_FALSE(features.Contains(sfDelete));
    EXPECT_TRUE(OneDriveAPI().TrashPageURL().endsWith("?id=root&cid=b%21drive%2F1&qt=recyclebin"));
}

TEST_F(OneDrive, ThumbnailsFollowTheRedirectWithoutTheToken)
{
    TOneDriveScanner scanner;
    TOneDriveFile file = File("OneDrive/Photos", "a.jpg");
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    EXPECT_TRUE(OneDriveAPI().GetThumbnail(file.Id(), stream));
    EXPECT_EQ(stream.data(), Fake.Thumbnail);
    ASSERT_EQ(Fake.Thumbnails.Requests().size(), 1u);
    EXPECT_TRUE(Fake.Thumbnails.Requests()[0].Header("Authorization").isEmpty());
    EXPECT_FALSE(OneDriveAPI().GetThumbnail(QString(), stream));

    // No thumbnail: the icon of the file's type.
    QImage preview(64, 64, QImage::Format_ARGB32);
    preview.fill(Qt::red);
    scanner.ShowPreview(file, &preview, {});
    EXPECT_FALSE(preview.isNull());
}

TEST_F(OneDrive, AScanGroupsByHashAndTheEnginesActionsReachTheService)
{
    // Hashes compare without regard to case; files without a hash equal none.
    ScanCloud(cmOneDrive, {"OneDrive"});
    EXPECT_EQ(EngineGroups(),
              (TGroups{{"OneDrive/Backup/top.txt", "OneDrive/top.txt"},
                       {"OneDrive/Photos/Archive/c.jpg", "OneDrive/Photos/a.jpg", "OneDrive/Photos/b.jpg"}}));

    TScanEngine& engine = ScanEngine();
    ScannedItem("OneDrive/Photos/b.jpg")->SetIsChecked(true);
    EXPECT_EQ(OnWorker([&] { return engine.DeleteSelected(false, {}); }).Failed, 0);
    EXPECT_EQ(Fake.Find("/Photos/b.jpg"), nullptr);
    EXPECT_EQ(OnWorker([&] { return engine.UndoLastAction({}); }).Failed, 0);
    EXPECT_NE(Fake.Find("/Photos/b.jpg"), nullptr);

    ScannedItem("OneDrive/Photos/a.jpg")->SetIsChecked(true);
    const auto backup = engine.Registry().GetFolderByName("OneDrive/Backup");
    EXPECT_EQ(OnWorker([&] { return engine.MoveSelected(backup.get(), false, {}); }).Failed, 0);
    EXPECT_TRUE(Fake.Find("/Backup/a.jpg"));
    EXPECT_EQ(OnWorker([&] { return engine.UndoLastAction({}); }).Failed, 0);
    EXPECT_TRUE(Fake.Find("/Photos/a.jpg"));
}

TEST_F(OneDrive, TheScanRunnerScansWithTheEnvironmentsToken)
{
    QProcess runner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVANE_ACCESS_TOKEN", "access-0");
    runner.setProcessEnvironment(env);
    runner.start(QStringLiteral(KORVANE_SCAN_RUNNER),
                 {"--mode", "onedrive", "--api-base", Fake.Base(), "OneDrive/Photos", "OneDrive/Backup/"});
    ASSERT_TRUE(runner.waitForStarted());
    WaitWithEvents([&runner] { return runner.state() == QProcess::NotRunning; });
    const QByteArray err = runner.readAllStandardError();
    EXPECT_EQ(runner.exitCode(), 0) << err.constData();
    EXPECT_EQ(runner.readAllStandardOutput(),
              "OneDrive/Photos/Archive/c.jpg\nOneDrive/Photos/a.jpg\nOneDrive/Photos/b.jpg\n");
}

TEST_F(OneDrive, ThrottledListingsWaitAsToldAndComeComplete)
{
    ASSERT_EQ(OneDriveAPI().GetDrives(), QStringList{"OneDrive"});
    for (const TThrottleCase& c : ThrottleCases()) {
        SCOPED_TRACE(c.Name);
        TPacerScope pacing;
        Fake.Server.ClearRequests();
        const auto photos = [next = c.OnNextPage](const TFakeRequest& ARequest) {
            return ARequest.Path.endsWith(QLatin1String("/Photos:/children")) && ARequest.Query.isEmpty() != next;
        };
        Fake.Override = ThrottleOnce(photos, c.Status, c.RetryAfter);
        // Five children: three pages, two of them by the next link.
        EXPECT_EQ(Names(OneDriveAPI().GetFiles("OneDrive/Photos")), (QStringList{"a.jpg", "b.jpg", "d.jpg", "e.jpg"}));
        EXPECT_EQ(pacing.Pacer->Waits, std::vector<qint64>{c.ExpectedWait});
        EXPECT_EQ(Fake.Server.Requests().size(), 4u);
    }
}

TEST_F(OneDrive, AServiceThatFailsFailsTheScanNamingTheServiceAndTheReason)
{
    const auto on = [](std::function<bool(const QString&)> APath, TFakeAnswer AAnswer) -> TFakeOverride {
        return [=](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (!APath(QUrl::fromPercentEncoding(ARequest.Path.toLatin1())))
                return std::nullopt;
            return AAnswer;
        };
    };
    const auto children = [](const QString& APath) { return APath.endsWith(QLatin1String(":/children")); };
    int page = 0;
    const TFakeOverride endless = [&](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (!ARequest.Path.endsWith(QLatin1String("children")))
            return std::nullopt;
        return TFakeAnswer::Json({{"value", QJsonArray{}},
                                  {"@odata.nextLink", Fake.Base() + ARequest.Path + "?$skiptoken=" + QString::number(++page)}});
    };
    const std::vector<TFailureCase> cases = {
        {"an error after the retries", on(children, TFakeAnswer::Text("busy", 500)), "HTTP 500"},
        {"throttled beyond the retries", on(children, ThrottledAnswer(503, "1")), "HTTP 503"},
        {"a listing that is not JSON", on(children, TFakeAnswer::Text("<html>busy</html>")), "not a JSON object"},
        {"a listing without its list", on(children, TFakeAnswer::Json({{"values", QJsonArray{}}})), "\"value\""},
        {"a drive without name or id", on([](const QString& APath) { return APath == QLatin1String("/v1.0/me/drive"); },
                                          TFakeAnswer::Json({{"owner", QJsonObject{}}})),
         "the drive has no name"},
        {"a folder that names no item",
         on([](const QString& APath) { return APath.endsWith(QLatin1String("root:/Photos/Archive")); },
            TFakeAnswer::Json({{"name", "Archive"}})),
         "names no item", MaxListingPages, false, QStringLiteral("OneDrive/Photos/Archive")},
        {"a rejected token", on([](const QString&) { return true; }, TFakeAnswer::Json({{"error", "x"}}, 401)),
         "not signed in"},
        {"next links without end", endless, "beyond 3 pages", 3},
        {"an address where nothing listens", {}, "Connection refused", MaxListingPages, true},
        // The failure names the folder the user knows.
        {"subfolders that cannot be listed", on(children, TFakeAnswer::Text("busy", 500)),
         "Failed to get subfolders of \"OneDrive/Photos\""},
        // Elements the service never sends fail the listing.
        {"an element that is no object", on(children, TFakeAnswer::Json({{"value", QJsonArray{"a.jpg"}}})),
         "not an object"},
        {"an element without an id",
         on(children, TFakeAnswer::Json({{"value", QJsonArray{QJsonObject{{"name", "a.jpg"}, {"file", QJsonObject{}},
                                                                           {"size", 1}}}}})),
         "has no id"},
        {"an element without a name",
         on(children, TFakeAnswer::Json({{"value", QJsonArray{QJsonObject{{"id", "X"}, {"folder", QJsonObject{}}}}}})),
         "has no name"},
    };
    ExpectFailedScans(Fake, cmOneDrive, "OneDrive", "OneDrive/Photos", cases,
                      [this](int AMaxPages, const QString& ABase) { FreshApi(AMaxPages, ABase); }, page, 1);
}

TEST_F(OneDrive, AThrottledServiceIsWaitedForAndTheScanIsComplete)
{
    ScanCloud(cmOneDrive, {"OneDrive"});
    const TGroups complete = EngineGroups();
    ASSERT_EQ(complete.size(), 2u);
    const std::function<bool(const TFakeRequest&)> firsts[] = {
        [](const TFakeRequest& ARequest) { return ARequest.Path == QLatin1String("/v1.0/me/drive"); },
        [](const TFakeRequest& ARequest) { return ARequest.Path.endsWith(QLatin1String("children")); },
        [](const TFakeRequest& ARequest) { return !ARequest.Query.isEmpty(); },
    };
    for (const auto& first : firsts) {
        TPacerScope pacing;
        FreshApi();
        Fake.Override = ThrottleOnce(first, 429, HttpDate(pacing.Pacer->Clock.addSecs(5)));
        ScanCloud(cmOneDrive, {"OneDrive"});
        EXPECT_EQ(EngineGroups(), complete);
        EXPECT_EQ(pacing.Pacer->Waits, std::vector<qint64>{5});
    }
}

// A OneNote notebook (a package) and an item shared from another drive are
// neither files nor folders: each is left out by name with its facets and
// counted, so a tree the scan cannot enter never passes for nothing. An
// element of no kind the service sends fails the listing.
TEST_F(OneDrive, AnItemThatIsNeitherFileNorFolderIsLeftOutByNameAndCounted)
{
    Fake.AddFolder("/Notes");
    Fake.AddFolder("/Notes/Book").Kind = {{"package", QJsonObject{{"type", "oneNote"}}}};
    Fake.AddFile("/Notes/Book/page.one", 10, "NNN=");
    Fake.AddFolder("/Notes/Shared").Kind = {{"remoteItem", QJsonObject{{"id", "R1"}, {"folder", QJsonObject{}}}}};
    Fake.AddFile("/Notes/a.txt", 10, "NNN=");
    Fake.AddFile("/Notes/b.txt", 10, "NNN=");
    korvane::test::StartTestLog();

    ScanCloud(cmOneDrive, {"OneDrive/Notes"});
    EXPECT_EQ(EngineGroups(), (TGroups{{"OneDrive/Notes/a.txt", "OneDrive/Notes/b.txt"}}));
    const QString log = korvane::test::TestLogText();
    for (const char* line : {"Item skipped (neither a file nor a folder): OneDrive/Notes/Book (facets: package (oneNote))",
                             "Item skipped (neither a file nor a folder): OneDrive/Notes/Shared (facets: remoteItem)"})
        EXPECT_TRUE(log.contains(QLatin1String(line))) << line << " not in\n" << log.toStdString();
    const TScanLeftOut leftOut = ScanEngine().LeftOut();
    const auto cause = std::find_if(leftOut.Causes.begin(), leftOut.Causes.end(), [](const TLeftOutCause& ACause) {
        return ACause.Cause == QLatin1String("Item skipped (neither a file nor a folder)");
    });
    ASSERT_NE(cause, leftOut.Causes.end());
    EXPECT_EQ(cause->Count, 2);

    const TRunnerResult run = RunScanRunner("onedrive", Fake.Base(), {"OneDrive/Notes"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
    EXPECT_EQ(run.Out, "OneDrive/Notes/a.txt\nOneDrive/Notes/b.txt\n");
    EXPECT_TRUE(run.Err.contains("left out: Item skipped (neither a file nor a folder): 2")) << run.Err.constData();

    Fake.Find("/Notes/Shared")->Kind = {{"unheardOf", QJsonObject{}}};
    FreshApi();
    ScanCloud(cmOneDrive, {"OneDrive/Notes"}, true);
    ExpectFailedScan("OneDrive", "\"Shared\" (ID=");
    EXPECT_TRUE(ScanEngine().LastScanError().contains("is neither a file, a folder, a package nor a remote item"))
        << ScanEngine().LastScanError().toStdString();
}

TEST_F(OneDrive, AFailedActionNamesTheItemsPathBesideItsId)
{
    korvane::test::StartTestLog();
    TOneDriveScanner scanner;
    TOneDriveFile file = File("OneDrive/Photos", "a.jpg");
    Fake.Override = [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (ARequest.Method == "PATCH" || ARequest.Method == "DELETE")
            return TFakeAnswer::Text("refused", 403);
        return std::nullopt;
    };
    EXPECT_FALSE(scanner.Rename(file, "z.jpg"));
    EXPECT_FALSE(scanner.DeleteFile(file, false));
    EXPECT_FALSE(scanner.MoveFile(file, scanner.GetFolderByName("OneDrive/Backup").get(), false));
    Fake.Override = {};
    const QString item = "\"OneDrive/Photos/a.jpg\" (ID=" + file.Id() + ")";
    const QString log = korvane::test::TestLogText();
    for (const QString& text : {"Failed to rename file " + item + " to \"z.jpg\"", "Failed to move file/folder " + item + " to trash",
                                "Failed to move file " + item + " to \"OneDrive/Backup\""})
        EXPECT_TRUE(log.contains(text)) << text.toStdString() << " not in\n" << log.toStdString();
}
