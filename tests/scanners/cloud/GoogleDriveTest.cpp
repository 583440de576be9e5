// The Google Drive client and scanner against a fake Drive on 127.0.0.1.

#include "uCloudSettings.h"
#include "CloudScanSupport.h"
#include "Common.CredentialStore.h"
#include "FakePacer.h"
#include "SignInSupport.h"
#include "Common.MainThread.h"
#include "Common.Settings.h"
#include "FakeGoogleDrive.h"
#include "TestEnvironment.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanner.Cloud.DropBox.h"
#include "uScanner.Cloud.GoogleDrive.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>

#include "TestLog.h"
#include "uScanEngine.Intake.h"

#include <algorithm>

using namespace cloud_test;

namespace {

// Gives each test a signed-in client on a small fake drive, with a clock that stands still, a
// credential store in memory and a settings file of its own. The store, the settings and the
// installed client are global, so TearDown has to put back or remove what SetUp placed there.
// Paths given to Fake start below the root ("Photos/a.jpg"), while the client's start with the
// drive ("My Drive/Photos/a.jpg").
class GoogleDrive : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FPreviousStore = SetCredentialStore(Store);
        InstallCloudSettings(CloudSettingsOf(AppSettings()));  // as the start-up does
        // A client id has to be configured, since without one the client logs a warning and never
        // asks the user to sign in.
        korvane::test::WriteFile(DefaultSettingsFilePath(), "[GoogleDrive.Settings]\nClientId=client\n");
        ScanEngine().ScanSettings().SetScanData({});
        // With the trash skipped, Photos/gone.jpg must stay out of listings and groups although
        // its checksum is that of a.jpg.
        AppSettings().SetSkipTrash(true);
        Fake.NextId = "id/";  // ids that a path must encode
        Fake.AddFolder("Photos");
        Fake.AddFolder("Photos/Archive");
        Fake.AddFolder("Backup");
        Fake.AddFolder("It's \\ odd");
        // The checksum is in capitals here and in small letters for Backup/top.txt. The two group
        // as duplicates only if the client brings both to one case.
        Fake.AddFile("top.txt", 11, "5D41402ABC4B2A76B9719D911017C592");
        // Three files share "aaaa", one of them a folder deeper, and make up the second group of a
        // full scan. The files d.jpg and e.jpg have the same size but checksums of their own, so
        // size alone must not group them.
        Fake.AddFile("Photos/a.jpg", 100, "aaaa");
        Fake.AddFile("Photos/b.jpg", 100, "aaaa");
        Fake.AddFile("Photos/Archive/c.jpg", 100, "aaaa");
        Fake.AddFile("Photos/d.jpg", 100, "bbbb");
        Fake.AddFile("Photos/e.jpg", 100, "cccc");
        Fake.AddFile("Backup/top.txt", 11, "5d41402abc4b2a76b9719d911017c592");
        Fake.AddFile("Backup/Notes", 0, "");  // two Google Docs of one name
        Fake.AddFile("Backup/Notes", 0, "");
        Fake.AddFile("It's \\ odd/x.bin", 7, "dddd");
        Fake.AddFile("Photos/gone.jpg", 100, "aaaa").Trashed = true;
        // Comes after the store and the settings are in place, so that the client is built and
        // signed in with the test's own.
        FreshApi();
        RegisterCloudScanModes(ScanEngine());
        ScanEngine().SetPhasePause(std::chrono::milliseconds(0));
    }
    void TearDown() override
    {
        // The client's clock reads Now from this fixture and its address is that of Fake, so the
        // client has to go before either of them does.
        InstallGoogleDriveAPI(nullptr);
        SetCredentialStore(FPreviousStore);
        ScanEngine().ScanSettings().SetScanData({});
        QFile::remove(DefaultSettingsFilePath());
    }

    // A fresh signed-in client in place of the installed one: nothing cached,
    // on the fake service or at ABase, with the page limit given.
    void FreshApi(int AMaxPages = MaxListingPages, const QString& ABase = {})
    {
        auto api = std::make_unique<TGoogleDriveAPI>(
            TGoogleDriveHosts::OnOneBase(ABase.isEmpty() ? Fake.Base() : ABase), [this] { return Now; }, AMaxPages);
        // The token is set directly, so no sign-in takes place. It has an hour left by the
        // fixture's clock; tests that want a refresh cut this to 30 seconds.
        api->SignIn().Authenticator()->SetAccessToken("access-0");
        api->SignIn().Authenticator()->SetAccessTokenExpiry(Now.addSecs(3600));
        InstallGoogleDriveAPI(std::move(api));
    }

    // Finds a file by listing its folder through the client, so the result carries the metadata a
    // scan would have. When the name is missing, the expectation fails and a file with empty
    // metadata comes back, which lets the test run on without reading past the end.
    TGoogleDriveFile File(const QString& AFolder, const QString& AName)
    {
        const std::vector<TGoogleDriveMetadata> files = GoogleDriveAPI().GetFiles(GoogleDriveAPI().GetId(AFolder, true, true));
        const auto found = std::find_if(files.begin(), files.end(), [&](const auto& AMeta) { return AMeta.Name == AName; });
        EXPECT_NE(found, files.end());
        return found == files.end() ? TGoogleDriveFile(AFolder, {}) : TGoogleDriveFile(AFolder, *found);
    }

    // The same instant as TFakePacer's clock. Token expiry is reckoned from it, so no test depends
    // on the time of day.
    QDateTime Now = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    std::shared_ptr<TMemoryCredentialStore> Store = std::make_shared<TMemoryCredentialStore>();
    TFakeGoogleDrive Fake;

private:
    std::shared_ptr<ICredentialStore> FPreviousStore;
};

// Sorted, so that tests compare which files were listed and not the order they came in.
QStringList Names(const std::vector<TGoogleDriveMetadata>& AFiles)
{
    QStringList names;
    for (const TGoogleDriveMetadata& meta : AFiles)
        names << meta.Name;
    names.sort();
    return names;
}

} // namespace

TEST_F(GoogleDrive, PickerListsEveryPageOfFolders)
{
    TGoogleDriveAPI& api = GoogleDriveAPI();
    EXPECT_EQ(api.GetDrives(), QStringList{"My Drive"});
    EXPECT_TRUE(api.HasChildren("My Drive"));
    EXPECT_TRUE(api.HasChildren("My Drive/Photos"));
    // Backup holds files but no folders, and only folders count as children in the picker.
    EXPECT_FALSE(api.HasChildren("My Drive/Backup"));
    EXPECT_FALSE(api.HasChildren("My Drive/Unknown"));
    QStringList root;
    api.GetChildren("My Drive", &root);
    root.sort();
    EXPECT_EQ(root, (QStringList{"Backup", "It's \\ odd", "Photos"}));
    // The path may end in "/"; the paths that come back do not.
    EXPECT_EQ(api.GetDirectories("My Drive/Photos/"), QStringList{"My Drive/Photos/Archive"});
    EXPECT_EQ(api.GetImageIndex("My Drive/Photos"), 1);
    // Three root folders came in two pages.
    const auto lists = Fake.Server.RequestsTo("/drive/v3/files");
    EXPECT_TRUE(std::any_of(lists.begin(), lists.end(), [](const TFakeRequest& R) { return R.Query.contains("pageToken=2"); }));
}

TEST_F(GoogleDrive, FilesAreListedWithChecksumsAndQuotedNames)
{
    TGoogleDriveAPI& api = GoogleDriveAPI();
    // A quote and a backslash in a name are escaped in the query.
    const QString odd = api.GetId("My Drive/It's \\ odd", true, false);
    EXPECT_EQ(odd, Fake.Find("It's \\ odd")->Id);
    EXPECT_EQ(Names(api.GetFiles(odd)), QStringList{"x.bin"});

    // The slash at the end is ignored here as well, and the id found is used for the listings
    // below.
    const QString photosId = api.GetId("My Drive/Photos/", true, true);
    const std::vector<TGoogleDriveMetadata> photos = api.GetFiles(photosId);
    EXPECT_EQ(Names(photos), (QStringList{"a.jpg", "b.jpg", "d.jpg", "e.jpg"}));  // trashed one left out, 2 pages
    for (const TGoogleDriveMetadata& meta : photos) {
        EXPECT_EQ(meta.Size, 100);
        EXPECT_EQ(meta.URL, "https://drive.example/" + meta.Id);
        EXPECT_EQ(meta.Modified, QDateTime(QDate(2024, 3, 2), QTime(11, 30), Qt::UTC));
    }
    // The root holds a single file, top.txt, so index 0 is certain. Its checksum was given in
    // capitals and arrives in small letters.
    EXPECT_EQ(api.GetFiles(api.GetId("My Drive", true, true))[0].Checksum, "5d41402abc4b2a76b9719d911017c592");

    api.SetListingSkipsTrash(false);  // a scan that takes the trash in
    // The four files from before and the trashed gone.jpg.
    EXPECT_EQ(api.GetFiles(photosId).size(), 5u);
    api.SetListingSkipsTrash(true);

    // Ids travel percent-encoded as one path segment.
    Fake.Server.ClearRequests();
    api.GetMetadata(photosId);
    ASSERT_EQ(Fake.Server.Requests().size(), 1u);
    EXPECT_EQ(Fake.Server.Requests()[0].Path, "/drive/v3/files/" + QUrl::toPercentEncoding(photosId));
}

// Each body replaces the answer to listings, and the client must report an error state rather than
// take the folder for empty. For a listing of files that means an empty result; for the test
// whether a folder is empty it means "no".
TEST_F(GoogleDrive, MalformedAnswersAreErrorsNotEmptyFolders)
{
    const struct
    {
        const char* Name;
        QByteArray Body;
    } cases[] = {
        {"not JSON", "<html>oops</html>"},
        {"not a file list", "{\"kind\":\"drive#file\",\"files\":[]}"},
        {"files not a list", "{\"kind\":\"drive#fileList\",\"files\":{}}"},
        {"date not ISO", "{\"kind\":\"drive#fileList\",\"files\":[{\"id\":\"x\",\"name\":\"x\",\"size\":\"1\","
                         "\"modifiedTime\":\"yesterday\"}]}"},
        {"page token repeated", "{\"kind\":\"drive#fileList\",\"files\":[],\"nextPageToken\":\"same\"}"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        // Nothing listed before: each case asks the service.
        Fake.Override = {};
        FreshApi();
        TGoogleDriveAPI& api = GoogleDriveAPI();
        // Looked up while the service still answers properly, because finding an id by path needs
        // listings too.
        const QString photosId = api.GetId("My Drive/Photos", true, true);
        ASSERT_FALSE(photosId.isEmpty());
        // Replaces only the exact listing path. Requests for a single item, whose path goes on
        // with an id, still reach the fake drive.
        Fake.Override = [&](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (ARequest.Path != QLatin1String("/drive/v3/files"))
                return std::nullopt;
            TFakeAnswer answer = TFakeAnswer::Text(test.Body);
            answer.ContentType = "application/json";
            return answer;
        };
        EXPECT_TRUE(api.GetFiles(photosId).empty());
        // For that case the first page is a valid, empty list with a further page announced, so a
        // probe that stops after one page gives no error to test.
        if (!test.Body.contains("nextPageToken")) {  // a one-entry probe reads one page only
            EXPECT_FALSE(api.IsEmptyFolder(photosId));
        }
        // A listing of files is a fine listing of folders too when its dates are all that is wrong.
        if (!test.Body.contains("yesterday")) {
            EXPECT_TRUE(api.GetDirectories("My Drive/Backup").isEmpty());
        }
    }
    Fake.Override = {};
    // The client of the last case is still installed: its failed listing must not have been
    // remembered as an empty folder.
    EXPECT_EQ(GoogleDriveAPI().GetFiles(GoogleDriveAPI().GetId("My Drive/Photos", true, true)).size(), 4u);
}

// A bad size costs only that entry its size. Dropping the entry or ending the listing would hide
// files, so the test checks the entry itself, its neighbour and the page after it.
TEST_F(GoogleDrive, AnEntryWhoseSizeIsNoNumberCountsAsZeroAndTheListingGoesOn)
{
    TGoogleDriveAPI& api = GoogleDriveAPI();
    const QString photosId = api.GetId("My Drive/Photos", true, true);
    // Text with letters after the digits, a negative number, a fraction and a value of the wrong
    // type. Reading just the leading digits would turn the first into 12.
    for (const QJsonValue& size : {QJsonValue("12abc"), QJsonValue(-4), QJsonValue(1.5), QJsonValue(QJsonArray{})}) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{size}).toJson(QJsonDocument::Compact).toStdString());
        // Only the first page is replaced. Its token "2" leads on to the fake drive, which skips
        // a.jpg and b.jpg and sends the other two files of Photos.
        Fake.Override = [&](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (ARequest.Path != QLatin1String("/drive/v3/files") || ARequest.Query.contains("pageToken"))
                return std::nullopt;
            return TFakeAnswer::Json(
                {{"kind", "drive#fileList"},
                 {"files", QJsonArray{QJsonObject{{"id", "x1"}, {"name", "odd.bin"}, {"size", size}},
                                      QJsonObject{{"id", "x2"}, {"name", "next.bin"}, {"size", "5"}}}},
                 {"nextPageToken", "2"}});
        };
        const std::vector<TGoogleDriveMetadata> files = api.GetFiles(photosId);
        // The second page of Photos: d.jpg and e.jpg.
        EXPECT_EQ(Names(files), (QStringList{"d.jpg", "e.jpg", "next.bin", "odd.bin"}));
        for (const TGoogleDriveMetadata& meta : files)
            EXPECT_EQ(meta.Size, meta.Name == "odd.bin" ? 0 : meta.Name == "next.bin" ? 5 : 100);
    }
}

// A path cannot hold a "/" inside a name, so the client shows it as the fullwidth solidus and
// turns it back when it writes a name to Drive. The test follows one such file through scan,
// rename, move and permanent delete, with the undo of each change.
TEST_F(GoogleDrive, NamesWithSlashesAreKeptAndTheirItemsActedOnById)
{
    // Drive allows "/" in a name: a folder "2024/25" holding "x/y.jpg".
    const QString photos = Fake.Find("Photos")->Id;
    // Put into the list directly, with fixed ids, so that the "/" is part of the name and the
    // checks below can name both items by id.
    Fake.Items.push_back({"slash-folder", "2024/25", {photos}, true, 0, {}});
    Fake.Items.push_back({"slash-file", "x/y.jpg", {"slash-folder"}, false, 100, "aaaa"});
    const QString folder = QString::fromUtf8("My Drive/Photos/2024\uFF0F25");
    const QString file = QString::fromUtf8("x\uFF0Fy.jpg");

    QStringList children;
    GoogleDriveAPI().GetChildren("My Drive/Photos", &children);
    children.sort();
    EXPECT_EQ(children, (QStringList{"2024\uFF0F25", "Archive"}));
    EXPECT_EQ(GoogleDriveAPI().GetId(folder, true, false), "slash-folder");

    ScanCloud(cmGoogleDrive, {"My Drive/Photos"});
    // The file has the checksum and size of the three "aaaa" pictures and joins their group, under
    // its shown path.
    EXPECT_EQ(EngineGroups(), (TGroups{{folder + "/" + file, "My Drive/Photos/Archive/c.jpg", "My Drive/Photos/a.jpg",
                                        "My Drive/Photos/b.jpg"}}));
    TGoogleDriveScanner scanner;
    TFileInfo& item = *ScannedItem(folder + "/" + file);
    // The new name is given in its shown form, and Drive must receive it with a plain "/".
    EXPECT_TRUE(scanner.Rename(item, QString::fromUtf8("x\uFF0Fz.jpg")));
    EXPECT_EQ(Fake.FindId("slash-file")->Name, "x/z.jpg");
    EXPECT_TRUE(scanner.RestoreName(item));
    EXPECT_EQ(Fake.FindId("slash-file")->Name, "x/y.jpg");
    EXPECT_TRUE(scanner.MoveFile(item, scanner.GetFolderByName("My Drive/Backup").get(), false));
    EXPECT_TRUE(scanner.PutBack(item));
    // Putting back goes to the parent's id. Splitting the path at a real "/" would have led to a
    // folder "2024" that does not exist.
    EXPECT_EQ(Fake.FindId("slash-file")->Parents, QStringList{"slash-folder"});

    // Deleted for good and the folder gone too: the undo makes both again,
    // under the names Drive had.
    EXPECT_TRUE(scanner.DeleteFile(item, true));
    EXPECT_TRUE(GoogleDriveAPI().Delete("slash-folder"));
    EXPECT_TRUE(scanner.UnDeleteFile(item, true));
    // Both items are new ones with new ids after the undo, so they are looked up by name.
    const auto named = [&](const QString& AName) {
        return std::find_if(Fake.Items.begin(), Fake.Items.end(), [&](const TFakeDriveItem& A) { return A.Name == AName; });
    };
    // The iterators are used below, so a missing item has to end the test here.
    ASSERT_NE(named("2024/25"), Fake.Items.end());
    ASSERT_NE(named("x/y.jpg"), Fake.Items.end());
    EXPECT_EQ(named("2024/25")->Parents, QStringList{photos});
    EXPECT_EQ(named("x/y.jpg")->Parents, QStringList{named("2024/25")->Id});
    // The content comes from a duplicate that survived the delete, which is why the checksum is
    // the same.
    EXPECT_EQ(named("x/y.jpg")->Md5, "aaaa");
}

// Links come from the service's answers and are kept only if they pass a test. A web address must
// be https; a thumbnail must lie on the service's own host.
TEST_F(GoogleDrive, OnlyHttpsAddressesOfTheServiceAreKeptAndFetched)
{
    Fake.Find("Photos/a.jpg")->WebLink = "file:///etc/passwd";
    Fake.Find("Photos/b.jpg")->WebLink = "http://drive.example/b";
    // The thumbnail server is a host other than the service's, so a direct link to it is refused.
    // Reaching it by a redirect from the service is allowed, as
    // ThumbnailsFollowTheRedirectWithoutTheToken shows.
    Fake.Find("Photos/a.jpg")->ThumbnailLink = Fake.Thumbnails.Base() + "/t/elsewhere";
    Fake.Find("Photos/b.jpg")->ThumbnailLink = "file:///etc/hostname";
    QHash<QString, QString> urls;
    for (const TGoogleDriveMetadata& meta : GoogleDriveAPI().GetFiles(Fake.Find("Photos")->Id))
        urls.insert(meta.Name, meta.URL);
    EXPECT_EQ(urls.value("a.jpg"), "");
    EXPECT_EQ(urls.value("b.jpg"), "");
    EXPECT_EQ(urls.value("d.jpg"), "https://drive.example/" + Fake.Find("Photos/d.jpg")->Id);

    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    EXPECT_FALSE(GoogleDriveAPI().GetThumbnail(Fake.Find("Photos/a.jpg")->Id, stream));
    EXPECT_FALSE(GoogleDriveAPI().GetThumbnail(Fake.Find("Photos/b.jpg")->Id, stream));
    // Refused before anything was sent: no request arrived and nothing was written to the stream.
    EXPECT_TRUE(Fake.Thumbnails.Requests().empty());
    EXPECT_TRUE(stream.data().isEmpty());
    // A link on the service's own host is fetched.
    EXPECT_TRUE(GoogleDriveAPI().GetThumbnail(Fake.Find("Photos/d.jpg")->Id, stream));
}

// The stored refresh token is one the service refuses. The client must drop it and ask the user
// within the same call, so that GetDrives already succeeds if a code is pasted.
TEST_F(GoogleDrive, AFailedRefreshSignsOutAndAsksForANewSignInAtOnce)
{
    const struct
    {
        const char* Name;
        QString Code;  // what the user pastes; empty: cancel
        QStringList Drives;
        QString Stored;
    } cases[] = {
        {"cancelled", "", {}, ""},
        {"signed in again", "the-code", {"My Drive"}, "refresh-1"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        korvane::test::StartTestLog();
        Store->Write("Google Drive", "revoked");
        GoogleDriveAPI().SignIn().Authenticator()->ClearTokens();
        GoogleDriveAPI().SignIn().Authenticator()->SetAccessToken("access-0");
        // So close to its end the access token counts as expired, and the next call refreshes
        // first.
        GoogleDriveAPI().SignIn().Authenticator()->SetAccessTokenExpiry(Now.addSecs(30));
        int asked = 0;
        const TAuthCodeRequester previous = SetAuthCodeRequester(PastingUser([&](const QString&, const QString& AService) {
            ++asked;
            EXPECT_EQ(AService, "Google Drive");
            return test.Code;
        }));
        // A cancelled sign-in gives no drives and leaves the store empty; a pasted code gives the
        // drive and stores the new refresh token.
        EXPECT_EQ(GoogleDriveAPI().GetDrives(), test.Drives);
        // The requester is global and its callback refers to locals of this loop, so it is taken
        // out before they go.
        SetAuthCodeRequester(previous);

        EXPECT_EQ(asked, 1);
        EXPECT_EQ(Store->Read("Google Drive").Value, test.Stored);
        // The first token request is the refresh with the stored token. When a code is pasted, its
        // exchange follows as a later request.
        EXPECT_EQ(Fake.Server.RequestsTo("/token").at(0).Form("refresh_token"), "revoked");
        const QString log = korvane::test::TestLogText();
        EXPECT_TRUE(log.contains("GoogleDrive: authorization expired or invalid. Will request a new token."));
        EXPECT_TRUE(log.contains("Token refresh failed"));
        EXPECT_TRUE(log.contains(test.Code.isEmpty() ? "GoogleDrive: authorization failed"
                                                     : "GoogleDrive: authorization successful"));
        // Otherwise at(0) would look at the previous case's token request in the next round.
        Fake.Server.ClearRequests();
    }
}

// By the clock the access token still has an hour, so only the service's 401 can start the
// refresh. The caller notices nothing: the call is repeated with the new token and returns the
// drive.
TEST_F(GoogleDrive, ARejectedTokenIsRefreshedAndTheRequestRepeated)
{
    Store->Write("Google Drive", "refresh-1");
    Fake.AccessTokens.clear();
    EXPECT_EQ(GoogleDriveAPI().GetDrives(), QStringList{"My Drive"});
    EXPECT_EQ(Fake.IssuedTokens, 1);
    EXPECT_EQ(GoogleDriveAPI().SignIn().Authenticator()->AccessToken(), "access-1");
}

TEST_F(GoogleDrive, StorageDataOfAnEarlierVersionIsDecodedTriedAndMovedToTheKeyring)
{
    // Written as the earlier version did: UTF-16LE, zlib, Base64 in CR LF lines, "=" "<" ">" stand-ins.
    const QString token = "1//0gpTyGJMuHbEL31IeL2HPcHyGcFRl1SPnXNYvMIHa_2o76umfXfKm_r5kJP1VrT-1FJors_6ILi8IHn5kxsC7tVO_HbkQfyy_KV";
    const QString stored = "eJwdjtkOwVAURdcPCSWGdzHUWDQNTw0NIkXFFP17i5zkZp89nRtQdWocuRFTMmDElBdDdvSY0CAg<>"
                           "ZC+qy0Vkvj9XRp8lZ9WV7JU1Mza8zYY6tqT6C9q07LpwUD8wFqXcaZJ7JTKbuMVURH2Zwu2ho2XH<>"
                           "hBOdf9f17/+odO17mpnr+f0vZ2Fr6aR2J3wBIk0hrA@@";
    EXPECT_EQ(DecodeStorageData(stored), token);
    // Text that is not in the encoded form comes back unchanged, so a token stored plainly can
    // still be used.
    EXPECT_EQ(DecodeStorageData("plain-token"), "plain-token");
    EXPECT_EQ(DecodeStorageData(""), "");

    // The entry stands both in the settings file and in the scan data already loaded. The key
    // "Other" beside it has to survive the move.
    korvane::test::WriteFile(DefaultSettingsFilePath(), ("[GoogleDrive.Settings.Data]\nStorageData=" + stored + "\nOther=1\n").toUtf8());
    ScanEngine().ScanSettings().SetScanData({"StorageData=" + stored, "Other=1"});
    // As a scanner the application's engine runs lends it.
    const auto link = std::make_shared<const TCloudScanLink>(TCloudScanLink{ScanEngine()});
    GoogleDriveAPI().SignIn().SetScanLink(link);
    // Read, it stays in the file until the service has taken it.
    EXPECT_EQ(GoogleDriveAPI().RefreshToken(), token);
    EXPECT_TRUE(Store->Read("Google Drive").Value.isEmpty());
    EXPECT_TRUE(QString::fromUtf8(korvane::test::ReadFile(DefaultSettingsFilePath())).contains("StorageData"));
    // Reading the token takes the entry out of the scan data at once, while the file keeps it. If
    // the service cannot be reached, the token is thus not lost.
    EXPECT_EQ(ScanEngine().ScanSettings().ScanData, QStringList{"Other=1"});

    // Makes the service accept the token. With the access token about to expire, GetDrives has to
    // refresh with it, and that success moves it into the credential store and out of the file.
    Fake.RefreshToken = token;
    GoogleDriveAPI().SignIn().Authenticator()->SetAccessTokenExpiry(Now.addSecs(30));
    EXPECT_EQ(GoogleDriveAPI().GetDrives(), QStringList{"My Drive"});
    EXPECT_EQ(Fake.Server.RequestsTo("/token").at(0).Form("refresh_token"), token);
    EXPECT_EQ(Store->Read("Google Drive").Value, token);
    EXPECT_FALSE(QString::fromUtf8(korvane::test::ReadFile(DefaultSettingsFilePath())).contains("StorageData"));
}

// Works on one file object throughout. The item keeps its id through trash, move and rename, so
// the checks look at the fake's item by id, wherever it is and whatever it is called.
TEST_F(GoogleDrive, TrashDeleteMoveRenameAndTheirUndo)
{
    TGoogleDriveScanner scanner;
    TGoogleDriveFile file = File("My Drive/Photos", "a.jpg");
    const QString id = file.GetId();
    // The flag chooses the kind of delete: false moves to the trash, true deletes for good. The
    // undo has to be called with the same value.
    EXPECT_TRUE(scanner.DeleteFile(file, false));
    EXPECT_TRUE(Fake.FindId(id)->Trashed);
    EXPECT_TRUE(file.Exists());  // a trashed item still counts
    EXPECT_TRUE(scanner.UnDeleteFile(file, false));
    EXPECT_FALSE(Fake.FindId(id)->Trashed);

    // Moved, the file keeps one parent; put back, it is where it was listed.
    const QString backupId = Fake.Find("Backup")->Id;
    const QString photosId = Fake.Find("Photos")->Id;
    EXPECT_TRUE(scanner.MoveFile(file, scanner.GetFolderByName("My Drive/Backup/").get(), false));
    // Drive lets an item have several parents, so a move must remove the old one as well as add
    // the new one. An exact list of one id proves both.
    EXPECT_EQ(Fake.FindId(id)->Parents, QStringList{backupId});
    EXPECT_TRUE(scanner.PutBack(file));
    EXPECT_EQ(Fake.FindId(id)->Parents, QStringList{photosId});
    // A target folder that does not exist makes the move fail.
    EXPECT_FALSE(scanner.MoveFile(file, scanner.GetFolderByName("My Drive/Missing").get(), false));

    // The quote and the backslash need escaping in the request's body, and the name must arrive as
    // it was given.
    EXPECT_TRUE(scanner.Rename(file, "re\"named\\.jpg"));
    EXPECT_EQ(Fake.FindId(id)->Name, "re\"named\\.jpg");
    EXPECT_TRUE(scanner.RestoreName(file));
    EXPECT_EQ(Fake.FindId(id)->Name, "a.jpg");

    // A delete answered by an error is a failure, even without a body.
    Fake.Override = [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (ARequest.Method == "DELETE")
            return TFakeAnswer::Text({}, 403);
        return std::nullopt;
    };
    EXPECT_FALSE(scanner.DeleteFile(file, true));
    // After a refused delete the object must not count as deleted, for the file is still there;
    // the second attempt below then succeeds.
    EXPECT_FALSE(file.Deleted());
    Fake.Override = {};
    EXPECT_TRUE(scanner.DeleteFile(file, true));
    EXPECT_TRUE(file.Deleted());
    EXPECT_EQ(Fake.FindId(id), nullptr);
}

// Tests folder objects got by path: existence, parents, emptiness and deletion. A folder that
// looks empty may be removed after a scan, so the test of emptiness has to see trashed files too.
TEST_F(GoogleDrive, FolderTests)
{
    TGoogleDriveScanner scanner;
    EXPECT_TRUE(scanner.GetFolderByName("My Drive")->Exists());
    EXPECT_TRUE(scanner.GetFolderByName("My Drive/Photos/Archive/")->Exists());
    EXPECT_FALSE(scanner.GetFolderByName("My Drive/Missing")->Exists());
    EXPECT_EQ(scanner.GetFolderByName("My Drive/Photos/Archive")->Parent()->Name(), "My Drive/Photos");
    // The drive itself is the top, and a walk up through parents ends with a null pointer.
    EXPECT_EQ(scanner.GetFolderByName("My Drive")->Parent(), nullptr);
    EXPECT_FALSE(scanner.GetFolderByName("My Drive/Photos")->IsEmpty());
    EXPECT_FALSE(scanner.IsTrashFolder(*scanner.GetFolderByName("My Drive/Photos")));
    TWalkIntake intake(ScanEngine());
    EXPECT_EQ(scanner.GetFolders(*scanner.GetFolderByName("My Drive/Photos"), intake).size(), 1u);

    // Only trashed children: not empty.
    Fake.Find("Photos/Archive/c.jpg")->Trashed = true;
    EXPECT_FALSE(scanner.GetFolderByName("My Drive/Photos/Archive")->IsEmpty());
    auto archive = scanner.GetFolderByName("My Drive/Photos/Archive");
    ASSERT_TRUE(archive->Exists());
    EXPECT_TRUE(archive->Delete());
    EXPECT_EQ(Fake.Find("Photos/Archive"), nullptr);

    const TScannerFeatures features = scanner.SupportedFeatures();
    EXPECT_TRUE(features.Contains(sfDelete));
    EXPECT_TRUE(features.Contains(sfWebView));
    EXPECT_EQ(scanner.GetSettingsInfo().DataSectionName, "GoogleDrive.Settings.Data");
}

// Drive gives a thumbnail as a link on its own host, which here redirects to the second server.
// The access token must go out with neither of the two requests.
TEST_F(GoogleDrive, ThumbnailsFollowTheRedirectWithoutTheToken)
{
    TGoogleDriveFile file = File("My Drive/Photos", "a.jpg");
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    EXPECT_TRUE(GoogleDriveAPI().GetThumbnail(file.GetId(), stream));
    EXPECT_EQ(stream.data(), Fake.Thumbnail);
    ASSERT_EQ(Fake.Thumbnails.Requests().size(), 1u);
    EXPECT_TRUE(Fake.Thumbnails.Requests()[0].Header("Authorization").isEmpty());
    // The first request, to the service itself, must be without the token as well, not only the
    // redirected one.
    for (const TFakeRequest& request : Fake.Server.Requests())
        if (request.Path.startsWith("/thumb/")) {
            EXPECT_TRUE(request.Header("Authorization").isEmpty());
        }
    // An empty id is answered with false.
    EXPECT_FALSE(GoogleDriveAPI().GetThumbnail(QString(), stream));
}

// Takes a whole scan through the engine, then a permanent delete and a move, each with its undo.
// The two documents called Notes are of equal size, 0, but have no checksum and must not form a
// group.
TEST_F(GoogleDrive, AScanGroupsByChecksumNeverDocsAndThePermanentDeleteIsUndoneByACopy)
{
    ScanCloud(cmGoogleDrive, {"My Drive"});
    EXPECT_EQ(EngineGroups(),
              (TGroups{{"My Drive/Backup/top.txt", "My Drive/top.txt"},
                       {"My Drive/Photos/Archive/c.jpg", "My Drive/Photos/a.jpg", "My Drive/Photos/b.jpg"}}));

    TScanEngine& engine = ScanEngine();
    ScannedItem("My Drive/Photos/b.jpg")->SetIsChecked(true);
    EXPECT_EQ(OnWorker([&] { return engine.DeleteSelected(true, {}); }).Failed, 0);
    EXPECT_EQ(Fake.Find("Photos/b.jpg"), nullptr);
    EXPECT_EQ(OnWorker([&] { return engine.UndoLastAction({}); }).Failed, 0);
    // Drive cannot bring the deleted item back, so the undo copies one of the duplicates left
    // under the old name. It is a new item, hence the search by path and the check of its
    // checksum.
    const TFakeDriveItem* copy = Fake.Find("Photos/b.jpg");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Md5, "aaaa");

    ScannedItem("My Drive/Photos/a.jpg")->SetIsChecked(true);
    const auto backup = engine.Registry().GetFolderByName("My Drive/Backup");
    // The target must be the same folder object for the whole action, so it is held by a shared
    // pointer here and passed on as a plain one.
    EXPECT_EQ(OnWorker([&] { return engine.MoveSelected(backup.get(), false, {}); }).Failed, 0);
    EXPECT_NE(Fake.Find("Backup/a.jpg"), nullptr);
    EXPECT_EQ(OnWorker([&] { return engine.UndoLastAction({}); }).Failed, 0);
    EXPECT_NE(Fake.Find("Photos/a.jpg"), nullptr);
}

// Starts the command-line scanner as a process of its own, pointed at the fake service by
// --api-base and given its token through the environment.
TEST_F(GoogleDrive, TheScanRunnerScansWithTheEnvironmentsToken)
{
    QProcess runner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KORVANE_ACCESS_TOKEN", "access-0");
    runner.setProcessEnvironment(env);
    runner.start(QStringLiteral(KORVANE_SCAN_RUNNER),
                 {"--mode", "gdrive", "--api-base", Fake.Base(), "My Drive/Photos", "My Drive/Backup/"});
    ASSERT_TRUE(runner.waitForStarted());
    // The fake service lives in this process and has to answer while the runner works, so the wait
    // keeps handling events. A blocking wait would leave the runner without answers.
    WaitWithEvents([&runner] { return runner.state() == QProcess::NotRunning; });
    const QByteArray err = runner.readAllStandardError();
    EXPECT_EQ(runner.exitCode(), 0) << err.constData();
    // Backup/top.txt is missing from the output because its duplicate lies in the root, which is
    // not among the folders scanned.
    EXPECT_EQ(runner.readAllStandardOutput(),
              "My Drive/Photos/Archive/c.jpg\nMy Drive/Photos/a.jpg\nMy Drive/Photos/b.jpg\n");
}

TEST_F(GoogleDrive, MissingFoldersAreCreatedOneLevelAtATimeAndACopyLandsThere)
{
    TGoogleDriveAPI& api = GoogleDriveAPI();
    EXPECT_TRUE(api.ForceDirectories("My Drive/Photos"));
    // Taken after the call for an existing folder, and the next call must add exactly two items:
    // New and Deeper.
    const size_t before = Fake.Items.size();
    EXPECT_TRUE(api.ForceDirectories("My Drive/New/Deeper/"));
    EXPECT_EQ(Fake.Items.size(), before + 2);
    ASSERT_NE(Fake.Find("New/Deeper"), nullptr);
    EXPECT_TRUE(Fake.Find("New/Deeper")->Folder);
    // The path does not begin with a drive, so there is nothing to create folders in.
    EXPECT_FALSE(api.ForceDirectories("Elsewhere"));

    QString newId;
    // Copy hands back the id of the new item in newId, and the lookup below uses it to find the
    // copy.
    EXPECT_TRUE(api.Copy(Fake.Find("Photos/a.jpg")->Id, Fake.Find("New/Deeper")->Id, "copy.jpg", newId));
    ASSERT_NE(Fake.FindId(newId), nullptr);
    EXPECT_EQ(Fake.FindId(newId)->Name, "copy.jpg");
}

// The undo of a permanent delete needs another file with the same content to copy. The checksum
// "bbbb" belongs to d.jpg alone, so the undo must report failure and must not create a file.
TEST_F(GoogleDrive, UndoOfAPermanentDeleteWithoutASurvivorFails)
{
    TGoogleDriveScanner scanner;
    TGoogleDriveFile file = File("My Drive/Photos", "d.jpg");
    EXPECT_TRUE(scanner.DeleteFile(file, true));
    EXPECT_FALSE(file.Exists());
    EXPECT_FALSE(scanner.UnDeleteFile(file, true));
    EXPECT_EQ(Fake.Find("Photos/d.jpg"), nullptr);
}

namespace {

// A request for a listing of files ("files" with a query of non-folders).
bool IsFileListing(const TFakeRequest& ARequest)
{
    // The query is still encoded, so "q" is decoded before it is compared. Listings of folders
    // begin with "mimeType = " and do not match.
    return ARequest.Path == QLatin1String("/drive/v3/files")
           && QUrlQuery(ARequest.Query).queryItemValue("q", QUrl::FullyDecoded).startsWith(QLatin1String("mimeType != "));
}

// True for the later pages of any listing, of folders as well as files. Combine it with
// IsFileListing to pick a page of files.
bool IsNextPage(const TFakeRequest& ARequest)
{
    return QUrlQuery(ARequest.Query).hasQueryItem("pageToken");
}

} // namespace

// Runs each case of ThrottleCases on a listing of two pages. The client has to wait for the time
// told, repeat only the refused request and return every file once.
TEST_F(GoogleDrive, ThrottledListingsWaitAsToldAndComeComplete)
{
    // Found before the loop, so that the counted requests are those of the listing alone.
    const QString photosId = GoogleDriveAPI().GetId("My Drive/Photos", true, true);
    for (const TThrottleCase& c : ThrottleCases()) {
        SCOPED_TRACE(c.Name);
        // A new pacer for each case, so its list of waits starts empty and real time does not
        // pass.
        TPacerScope pacing;
        Fake.Server.ClearRequests();
        Fake.Override = ThrottleOnce(
            [next = c.OnNextPage](const TFakeRequest& ARequest) { return IsFileListing(ARequest) && IsNextPage(ARequest) == next; },
            c.Status, c.RetryAfter);
        // Four files: two pages, the second by its token.
        EXPECT_EQ(Names(GoogleDriveAPI().GetFiles(photosId)), (QStringList{"a.jpg", "b.jpg", "d.jpg", "e.jpg"}));
        // One wait, of the length told: 7 for "7", 30 for the date half a minute ahead of the
        // pacer's clock, and 1 when the service gives no time.
        EXPECT_EQ(pacing.Pacer->Waits, std::vector<qint64>{c.ExpectedWait});
        // Two pages and one repeat. If the second page is throttled, the requests are page one,
        // page two refused, page two again.
        EXPECT_EQ(Fake.Server.Requests().size(), 3u);
    }
}

// A service that fails must make the scan fail, since a scan that quietly left files out would
// look complete. Each case breaks one kind of request and names a piece of text that the error
// must contain.
TEST_F(GoogleDrive, AServiceThatFailsFailsTheScanNamingTheServiceAndTheReason)
{
    // Builds an override that gives one fixed answer to the requests picked and leaves the others
    // to the fake drive. Both parts are copied into it, so it may outlive this call.
    const auto on = [](std::function<bool(const TFakeRequest&)> AMatches, TFakeAnswer AAnswer) -> TFakeOverride {
        return [=](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (!AMatches(ARequest))
                return std::nullopt;
            return AAnswer;
        };
    };
    const auto listing = [](const TFakeRequest& ARequest) { return ARequest.Path == QLatin1String("/drive/v3/files"); };
    // Requests for a single item by its id, without the root, which has a case of its own.
    const auto item = [](const TFakeRequest& ARequest) {
        return ARequest.Path.startsWith(QLatin1String("/drive/v3/files/")) && !ARequest.Path.endsWith(QLatin1String("/root"));
    };
    // Each answer carries a new token, so the check for a repeated token never applies and only
    // the page limit can stop the listing. That case sets the limit to 3 to keep the run short.
    int page = 0;
    const TFakeOverride endless = [&page](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (ARequest.Path != QLatin1String("/drive/v3/files"))
            return std::nullopt;
        return TFakeAnswer::Json({{"kind", "drive#fileList"}, {"files", QJsonArray{}}, {"nextPageToken", QString::number(++page)}});
    };
    const std::vector<TFailureCase> cases = {
        {"an error after the retries", on(IsFileListing, TFakeAnswer::Text("busy", 500)), "HTTP 500"},
        {"throttled beyond the retries", on(listing, ThrottledAnswer(429, "1")), "HTTP 429"},
        {"a listing that is not JSON", on(IsFileListing, TFakeAnswer::Text("<html>busy</html>")), "not a JSON object"},
        {"a listing that is no file list", on(listing, TFakeAnswer::Json({{"files", QJsonArray{}}})), "not a file list"},
        {"a root without name or id",
         on([](const TFakeRequest& ARequest) { return ARequest.Path.endsWith(QLatin1String("/files/root")); },
            TFakeAnswer::Json({{"kind", "drive#file"}})),
         "no usable name or id"},
        {"a failed trash test", on(item, TFakeAnswer::Json({{"error", "x"}}, 500)), "HTTP 500"},
        {"a rejected token", on([](const TFakeRequest&) { return true; }, TFakeAnswer::Json({{"error", "x"}}, 401)),
         "not signed in"},
        {"page tokens without end", endless, "beyond 3 pages", 3},
        {"an address where nothing listens", {}, "Connection refused", MaxListingPages, true},
    };
    // The callback builds a new client for each case, because the page limit and the address are
    // fixed when a client is made, and a cached folder would hide the failure.
    ExpectFailedScans(Fake, cmGoogleDrive, "Google Drive", "My Drive/Photos", cases,
                      [this](int AMaxPages, const QString& ABase) { FreshApi(AMaxPages, ABase); }, page, 1);
}

// Throttles one request per round, at three different points of a scan, and compares the groups
// with those of an undisturbed scan.
TEST_F(GoogleDrive, AThrottledServiceIsWaitedForAndTheScanIsComplete)
{
    ScanCloud(cmGoogleDrive, {"My Drive"});
    const TGroups complete = EngineGroups();
    // Makes sure that the scan used as the measure found its groups; two empty results would
    // otherwise compare as equal.
    ASSERT_EQ(complete.size(), 2u);
    const std::function<bool(const TFakeRequest&)> firsts[] = {
        [](const TFakeRequest& ARequest) { return ARequest.Path.endsWith(QLatin1String("/files/root")); },
        IsFileListing,
        IsNextPage,
    };
    for (const auto& first : firsts) {
        TPacerScope pacing;
        // Without the new client, a request answered from the cache would not be sent, and the
        // throttling would have nothing to act on.
        FreshApi();
        Fake.Override = ThrottleOnce(first, 503, {});
        ScanCloud(cmGoogleDrive, {"My Drive"});
        EXPECT_EQ(EngineGroups(), complete);
        EXPECT_EQ(pacing.Pacer->Waits, std::vector<qint64>{1});
    }
}

namespace {

// Two sibling folders "d1" (the second with a folder of its own, which has
// it for a parent too), and a folder "x/y" beside one literally named "x／y":
// each pair shows one path.
void AddFoldersThatShareAPath(TFakeGoogleDrive& AFake)
{
    const QString root = AFake.RootId;
    AFake.Items.push_back({"d1-a", "d1", {root}, true, 0, {}});
    // With "d1-b-sub" among its parents this folder lies inside its own subfolder, which makes a
    // loop. A walk that did not remember the folders it had visited would never end.
    AFake.Items.push_back({"d1-b", "d1", {root, "d1-b-sub"}, true, 0, {}});
    AFake.Items.push_back({"d1-b-sub", "sub", {"d1-b"}, true, 0, {}});
    AFake.Items.push_back({"slash", "x/y", {root}, true, 0, {}});
    AFake.Items.push_back({"fullwidth", QString::fromUtf8("x\uFF0Fy"), {root}, true, 0, {}});
    // The pairs of equal files are spread so that each group needs two particular folders: "1111"
    // needs both folders called d1, "2222" the subfolder of the second and "x/y", "3333" the first
    // d1 and the folder with the fullwidth name. A folder left out breaks at least one group.
    AFake.Items.push_back({"one", "one.bin", {"d1-a"}, false, 10, "1111"});
    AFake.Items.push_back({"two", "two.bin", {"d1-b"}, false, 10, "1111"});
    AFake.Items.push_back({"deep", "deep.bin", {"d1-b-sub"}, false, 20, "2222"});
    AFake.Items.push_back({"s", "s.bin", {"slash"}, false, 20, "2222"});
    AFake.Items.push_back({"w1", "w.bin", {"fullwidth"}, false, 30, "3333"});
    AFake.Items.push_back({"w2", "w.bin", {"d1-a"}, false, 30, "3333"});
}

const QString XY = QString::fromUtf8("My Drive/x\uFF0Fy");

} // namespace

// Folders must be told apart by id and not by the path shown. Otherwise the second of two with one
// path would be taken for already scanned and its files would be missing.
TEST_F(GoogleDrive, FoldersThatShareAShownPathAreEachScannedWithTheirTrees)
{
    AddFoldersThatShareAPath(Fake);
    // The first two groups come from the fixture, the other three from the added folders. Despite
    // the loop there is no path such as "My Drive/d1/sub/d1": each folder is walked once.
    const TGroups expected{
        {"My Drive/Backup/top.txt", "My Drive/top.txt"},
        {"My Drive/Photos/Archive/c.jpg", "My Drive/Photos/a.jpg", "My Drive/Photos/b.jpg"},
        {"My Drive/d1/one.bin", "My Drive/d1/two.bin"},
        {"My Drive/d1/sub/deep.bin", XY + "/s.bin"},
        {"My Drive/d1/w.bin", XY + "/w.bin"},
    };
    ScanCloud(cmGoogleDrive, {"My Drive"});
    EXPECT_EQ(EngineGroups(), expected);

    // Listed by its path, "d1" is every folder it names.
    FreshApi();
    ScanCloud(cmGoogleDrive, {"My Drive/d1"});
    // One group remains: the partners of deep.bin and of w.bin lie outside d1 and were not
    // scanned.
    EXPECT_EQ(EngineGroups(), (TGroups{{"My Drive/d1/one.bin", "My Drive/d1/two.bin"}}));

    // The scan runner, as a user runs it, finds the same.
    const TRunnerResult run = RunScanRunner("gdrive", Fake.Base(), {"My Drive"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
    EXPECT_EQ(RunnerGroups(run.Out), expected);
}

TEST_F(GoogleDrive, AnUndoPutsAFileBackIntoTheVeryFolderItWasListedIn)
{
    AddFoldersThatShareAPath(Fake);
    ScanCloud(cmGoogleDrive, {"My Drive/d1"});
    TScanEngine& engine = ScanEngine();
    const auto backup = engine.Registry().GetFolderByName("My Drive/Backup");

    // Moved and moved back: into the second "d1", where it was.
    ScannedItem("My Drive/d1/two.bin")->SetIsChecked(true);
    EXPECT_EQ(OnWorker([&] { return engine.MoveSelected(backup.get(), false, {}); }).Failed, 0);
    // Backup is now the only parent, so the way back cannot be read from the item itself.
    EXPECT_EQ(Fake.FindId("two")->Parents, QStringList{Fake.Find("Backup")->Id});
    EXPECT_EQ(OnWorker([&] { return engine.UndoLastAction({}); }).Failed, 0);
    EXPECT_EQ(Fake.FindId("two")->Parents, QStringList{"d1-b"});

    // Deleted for good and undone: the copy lands there too.
    ScannedItem("My Drive/d1/two.bin")->SetIsChecked(true);
    EXPECT_EQ(OnWorker([&] { return engine.DeleteSelected(true, {}); }).Failed, 0);
    EXPECT_EQ(Fake.FindId("two"), nullptr);
    EXPECT_EQ(OnWorker([&] { return engine.UndoLastAction({}); }).Failed, 0);
    // The copy has a new id, so it is searched by name. Its content comes from one.bin in the
    // other d1, yet it must take the name and the folder of the deleted file.
    const auto copy = std::find_if(Fake.Items.begin(), Fake.Items.end(),
                                   [](const TFakeDriveItem& AItem) { return AItem.Name == "two.bin"; });
    ASSERT_NE(copy, Fake.Items.end());
    EXPECT_EQ(copy->Parents, QStringList{"d1-b"});
    EXPECT_EQ(copy->Md5, "1111");
}

// Only an answer that refuses the refresh token itself, 400 or 401 here, proves the stored sign-in
// useless. Forgetting it after a passing fault, such as a 503 or a lost connection, would make the
// user sign in again for nothing.
TEST_F(GoogleDrive, OnlyARefusedRefreshForgetsTheStoredSignIn)
{
    // Replaces the answer of the token endpoint only; the drive itself goes on working.
    const auto token = [](TFakeAnswer AAnswer) -> TFakeOverride {
        return [AAnswer](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (ARequest.Path != QLatin1String("/token"))
                return std::nullopt;
            return AAnswer;
        };
    };
    const struct
    {
        const char* Name;
        TFakeOverride Token;
        bool Unreachable;
        bool Refused;
    } cases[] = {
        {"a service error", token(TFakeAnswer::Text("busy", 500)), false, false},
        {"unavailable after the waits", token(ThrottledAnswer(503, "1")), false, false},
        {"throttled after the waits", token(ThrottledAnswer(429, "1")), false, false},
        {"an answer without a token", token(TFakeAnswer::Json({{"token_type", "Bearer"}})), false, false},
        {"no answer at all", {}, true, false},
        {"refused", token(TFakeAnswer::Json({{"error", "invalid_grant"}}, 400)), false, true},
        {"refused as unauthorised", token(TFakeAnswer::Json({{"error", "invalid_client"}}, 401)), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPacerScope pacing;
        // Written anew for each case, as a refused refresh empties the store.
        Store->Write("Google Drive", "refresh-1");
        FreshApi(MaxListingPages, c.Unreachable ? ClosedAddress() : QString());
        // A token about to expire: the scan's first request refreshes it.
        GoogleDriveAPI().SignIn().Authenticator()->SetAccessTokenExpiry(Now.addSecs(30));
        Fake.Override = c.Token;
        int asked = 0;
        const TAuthCodeRequester previous = SetAuthCodeRequester(PastingUser([&](const QString&, const QString&) {
            ++asked;
            return QString();  // the user cancels
        }));
        ScanCloud(cmGoogleDrive, {"My Drive/Photos"}, true);
        SetAuthCodeRequester(previous);
        // A refused sign-in is forgotten and asked for again at once; any
        // other failure fails the scan and keeps it for the next one.
        EXPECT_EQ(asked, c.Refused ? 1 : 0);
        EXPECT_EQ(Store->Read("Google Drive").Value, c.Refused ? "" : "refresh-1");
        // Every case ends in a failed scan, the refused ones too, since the user cancels the new
        // sign-in.
        EXPECT_TRUE(ScanEngine().LastScanError().startsWith("Google Drive: ")) << ScanEngine().LastScanError().toStdString();
        Fake.Override = {};
    }
}

// An entry without an id or a name cannot be listed or acted on, so it fails the scan instead of
// being skipped. A bad size is milder and counts as zero, as an earlier test shows.
TEST_F(GoogleDrive, AnEntryTheServiceNeverSendsFailsTheListingWithItsReason)
{
    // In place of the first page of a listing: of files, or of folders.
    const auto firstPage = [](bool AFolders, QJsonValue AEntry) -> TFakeOverride {
        return [AFolders, AEntry](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            const QString q = QUrlQuery(ARequest.Query).queryItemValue("q", QUrl::FullyDecoded);
            // Lets through later pages, listings of the other kind and searches by name. The path
            // of the scanned folder can therefore still be resolved, and the failure comes from
            // the listing under test.
            if (ARequest.Path != QLatin1String("/drive/v3/files") || IsNextPage(ARequest)
                || q.startsWith(QLatin1String("mimeType = ")) != AFolders || q.contains(QLatin1String("name = ")))
                return std::nullopt;
            // No token for a next page is given, so the bad entry is the whole listing.
            return TFakeAnswer::Json({{"kind", "drive#fileList"}, {"files", QJsonArray{AEntry}}});
        };
    };
    int pages = 0;
    const std::vector<TFailureCase> cases = {
        {"a file that is no object", firstPage(false, "a.jpg"), "not an object"},
        {"a file without an id", firstPage(false, QJsonObject{{"name", "a.jpg"}, {"size", "100"}, {"md5Checksum", "aaaa"}}),
         "has no id"},
        {"a file without a name", firstPage(false, QJsonObject{{"id", "x"}, {"size", "100"}}), "has no name"},
        {"a folder that is no object", firstPage(true, 7), "not an object"},
        {"a folder without an id", firstPage(true, QJsonObject{{"name", "Sub"}, {"parents", QJsonArray{"p"}}}),
         "has no id"},
    };
    ExpectFailedScans(Fake, cmGoogleDrive, "Google Drive", "My Drive/Photos", cases,
                      [this](int AMaxPages, const QString& ABase) { FreshApi(AMaxPages, ABase); }, pages, 1);
}

// The client asks by id, but the user knows only paths, so messages have to show the path. The
// subfolder Archive is named here, not the folder the scan was started with.
TEST_F(GoogleDrive, AFailureNamesTheFolderTheUserKnows)
{
    korvane::test::StartTestLog();
    // Folder listings still work, so the scan gets as far as the files of the folders it found.
    Fake.Override = [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (!IsFileListing(ARequest))
            return std::nullopt;
        return TFakeAnswer::Text("busy", 500);
    };
    ScanCloud(cmGoogleDrive, {"My Drive/Photos"}, true);
    ExpectFailedScan("Google Drive", "Failed to get file list for \"My Drive/Photos/Archive\"");
    EXPECT_FALSE(ScanEngine().LastScanError().contains("ID=")) << ScanEngine().LastScanError().toStdString();

    // The picker's probe of a folder, and a folder test of the scan, too.
    Fake.Override = [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (ARequest.Path.startsWith(QLatin1String("/drive/v3/files")) && !ARequest.Path.endsWith(QLatin1String("/root")))
            return TFakeAnswer::Text("busy", 500);
        return std::nullopt;
    };
    FreshApi();
    // Asks for the drive first, as the picker does; the root is exempt from the override and can
    // be answered.
    GoogleDriveAPI().GetDrives();
    EXPECT_FALSE(GoogleDriveAPI().HasChildren("My Drive/Photos"));
    EXPECT_TRUE(korvane::test::TestLogText().contains("Failed to check whether folder \"My Drive/Photos\" has subfolders"))
        << korvane::test::TestLogText().toStdString();
    // A failed test counts as "not empty", whereas the picker's failed probe above counts as "no
    // subfolders". Either way the reason is in the log.
    EXPECT_FALSE(TGoogleDriveFolder("My Drive/Backup", Fake.Find("Backup")->Id).IsEmpty());
    EXPECT_TRUE(korvane::test::TestLogText().contains("Failed to check whether \"My Drive/Backup\" is empty"));
    Fake.Override = {};
}

// A path writes the "/" of a name as "／": a folder whose name really holds
// "／" is still the one its path names, as a scan root too, and before a
// sibling whose "/" shows the same way.
TEST_F(GoogleDrive, AFolderNamedWithAFullwidthSolidusIsFoundByItsPath)
{
    // Photos is the parent, so the odd name stands at the end of a longer path and its parent has
    // to be resolved first.
    const QString photos = Fake.Find("Photos")->Id;
    Fake.Items.push_back({"literal", QString::fromUtf8("x\uFF0Fy"), {photos}, true, 0, {}});
    Fake.Items.push_back({"l1", "l1.bin", {"literal"}, false, 40, "4444"});
    Fake.Items.push_back({"l2", "l2.bin", {"literal"}, false, 40, "4444"});
    const QString root = QString::fromUtf8("My Drive/Photos/x\uFF0Fy");
    const TGroups expected{{root + "/l1.bin", root + "/l2.bin"}};

    // The folder is itself the start of the scan, so its id must be found from the path alone.
    // Reading the fullwidth sign only as a "/" would search for a folder "x/y", which is not there
    // yet.
    ScanCloud(cmGoogleDrive, {root});
    EXPECT_EQ(EngineGroups(), expected);
    const TRunnerResult run = RunScanRunner("gdrive", Fake.Base(), {root});
    EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
    EXPECT_EQ(RunnerGroups(run.Out), expected);

    // Beside a folder "x/y", whose path is the same: the path names both,
    // the one whose name it is literally first, asked for afresh or not.
    Fake.Items.push_back({"slashed", "x/y", {photos}, true, 0, {}});
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "from the cache" : "asked afresh");
        FreshApi();
        // Listing the parent fills the cache, and the last argument of GetIds then allows the
        // answer to come from it. Both ways have to give the same ids in the same order.
        if (cached)
            GoogleDriveAPI().GetDirectories("My Drive/Photos");
        EXPECT_EQ(GoogleDriveAPI().GetIds(root, true, cached), (QStringList{"literal", "slashed"}));
    }
}

// The section the warning names is the one the client id is read from.
TEST_F(GoogleDrive, WithoutAnApplicationKeyTheWarningNamesTheSectionItIsReadFrom)
{
    // Taken from the scanner rather than written out, so the file below and the expected warning
    // use the same section.
    const QString section = TGoogleDriveScanner().GetSettingsInfo().SectionName;
    for (const bool withKey : {false, true}) {
        SCOPED_TRACE(withKey ? "with a client id" : "without");
        korvane::test::StartTestLog();
        korvane::test::WriteFile(DefaultSettingsFilePath(),
                                 ("[" + section + "]\n" + (withKey ? "ClientId=client\n" : "ClientSecret=s\n")).toUtf8());
        // Unlike FreshApi, this sets no access token, so GetDrives has to begin with a sign-in.
        InstallGoogleDriveAPI(std::make_unique<TGoogleDriveAPI>(TGoogleDriveHosts::OnOneBase(Fake.Base()), [this] { return Now; }));
        bool opened = false;
        const TAuthCodeRequester previous = SetAuthCodeRequester(PastingUser([&](const QString&, const QString&) {
            opened = true;
            return QString();
        }));
        // Empty in both rounds: without a client id no sign-in is tried, and with one the user
        // cancels it.
        EXPECT_TRUE(GoogleDriveAPI().GetDrives().isEmpty());
        SetAuthCodeRequester(previous);
        // The user is asked only if there is a client id; in the other round the warning in the
        // log takes the place of the question.
        EXPECT_EQ(opened, withKey);
        EXPECT_EQ(korvane::test::TestLogText().contains("set ClientId in the [" + section + "] section of the settings file"),
                  !withKey)
            << korvane::test::TestLogText().toStdString();
    }
}

// Docs, Sheets and the like have neither a checksum nor a size; a file with
// a checksum lacks its size only by a fault, which is logged.
TEST_F(GoogleDrive, AFileWithAChecksumButNoSizeCountsAsZeroAndIsLogged)
{
    korvane::test::StartTestLog();
    // Two entries without a size, of which only the first has a checksum. Both count as 0, but
    // only the first is worth a line in the log.
    Fake.Override = [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (!IsFileListing(ARequest))
            return std::nullopt;
        return TFakeAnswer::Json(
            {{"kind", "drive#fileList"},
             {"files", QJsonArray{QJsonObject{{"id", "m"}, {"name", "sized.bin"}, {"md5Checksum", "abcd"}},
                                  QJsonObject{{"id", "d"}, {"name", "Notes"}}}}});
    };
    // The path is passed beside the id so that messages can name the folder.
    const std::vector<TGoogleDriveMetadata> files =
        GoogleDriveAPI().GetFiles(GoogleDriveAPI().GetId("My Drive/Photos", true, true), "My Drive/Photos");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].Size, 0);
    EXPECT_EQ(files[1].Size, 0);
    const QString log = korvane::test::TestLogText();
    EXPECT_TRUE(log.contains("The size of \"sized.bin\" is not given; counted as 0")) << log.toStdString();
    EXPECT_FALSE(log.contains("\"Notes\"")) << log.toStdString();
}

// A failure says what failed and why, once each: a sign-in that finds no
// service, and an action that the service refuses, named by the path the
// user knows beside its id.
TEST_F(GoogleDrive, FailureTextsNameWhatFailedAndWhy)
{
    korvane::test::StartTestLog();
    Store->Write("Google Drive", "refresh-1");
    FreshApi(MaxListingPages, ClosedAddress());
    // With the token about to expire the scan has to refresh first, and at the closed address that
    // is what fails.
    GoogleDriveAPI().SignIn().Authenticator()->SetAccessTokenExpiry(Now.addSecs(30));
    ScanCloud(cmGoogleDrive, {"My Drive/Photos"}, true);
    const QString error = ScanEngine().LastScanError();
    EXPECT_TRUE(error.startsWith("Google Drive: GoogleDrive.TryAuthenticate failed: Connection refused")) << error.toStdString();
    // Two colons in a row would mean that a part of the message was left empty.
    EXPECT_FALSE(error.contains(": :")) << error.toStdString();

    FreshApi();
    ScanCloud(cmGoogleDrive, {"My Drive/Photos"});
    TScanEngine& engine = ScanEngine();
    const QString gone = "My Drive/Photos/b.jpg";
    const QString kept = "My Drive/Photos/a.jpg";
    const QString keptId = Fake.Find("Photos/a.jpg")->Id;
    ScannedItem(gone)->SetIsChecked(true);
    // Must succeed before the override is set, so that there is a delete to undo and only the undo
    // is refused.
    EXPECT_EQ(OnWorker([&] { return engine.DeleteSelected(true, {}); }).Failed, 0);
    // Refuses the requests that change things: POST, which makes the copy for the undo, and PATCH,
    // which renames and moves to the trash. Reading goes on as usual.
    Fake.Override = [](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (ARequest.Method == "POST" || ARequest.Method == "PATCH")
            return TFakeAnswer::Text("refused", 403);
        return std::nullopt;
    };
    EXPECT_NE(OnWorker([&] { return engine.UndoLastAction({}); }).Failed, 0);
    TGoogleDriveScanner scanner;
    EXPECT_FALSE(scanner.Rename(*ScannedItem(kept), "c.jpg"));
    EXPECT_FALSE(scanner.DeleteFile(*ScannedItem(kept), false));
    Fake.Override = {};
    // Read after the three failures, so that one text holds the messages of the undo, the rename
    // and the move to the trash.
    const QString log = korvane::test::TestLogText();
    // The copy is of the first duplicate left, into the folder the deleted one was in.
    EXPECT_TRUE(log.contains(QRegularExpression(
        R"re(Failed to copy file "My Drive/Photos/(a\.jpg|Archive/c\.jpg)" \(ID=[^)]+\) to "My Drive/Photos" \(ID=)re")))
        << log.toStdString();
    const QString id = " (ID=" + keptId + ")";
    // Path and id stand side by side in these messages: the path for the user, the id because
    // several items may share one path.
    for (const QString& text : {"Failed to rename file \"" + kept + "\"" + id + " to \"c.jpg\"",
                                "Failed to move file \"" + kept + "\"" + id + " to trash"})
        EXPECT_TRUE(log.contains(text)) << text.toStdString() << " not in\n" << log.toStdString();
}
