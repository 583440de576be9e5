/*
 * Drives a signed-in Dropbox client against the fake service and checks both what each call
 * returns and which requests it sent. Each test starts from the same small tree, changes the
 * fake's entries or overrides its answers, calls the client and then reads the fake's request log.
 * Many expectations are request counts, which show whether an answer came from a cache, a further
 * page or a retry. The fake hands out two entries a page, so even small folders need the cursor.
 * Tests about waiting put a pacer in scope first and read the waits it recorded.
 */
#include "CloudTestSupport.h"
#include "FakePacer.h"

#include <QBuffer>

using namespace cloud_test;

namespace {

// The tree the tests below count on. /Photos holds one folder and five files, six entries in all,
// so listing it takes three pages. Changing an entry here shifts page counts and expected names in
// several tests.
class DropboxAPI : public TDropboxFixture
{
protected:
    void SetUp() override
    {
        // The base fixture has to run first, because it creates the client that SignedIn then
        // gives a token.
        TDropboxFixture::SetUp();
        SignedIn();
        AppSettings().SetSkipTrash(true);
        Fake.AddFolder("/Photos");
        Fake.AddFolder("/Photos/2020");
        // The second argument is what sets this folder apart: the picker test expects icon 2 for
        // it and 1 for a plain folder.
        Fake.AddFolder("/Shared", true);
        Fake.AddFolder("/Dropbox");
        Fake.AddFolder("/Music");
        Fake.AddFile("/Photos/a.jpg", 100, "H1");
        Fake.AddFile("/Photos/b.jpg", 100, "H1");
        Fake.AddFile("/Photos/c.jpg", 5, "H2");
        Fake.AddFile("/Photos/d.png", 7, "H3");
        Fake.AddFile("/Photos/e.heic", 9, "H4");
    }
};

// The host of a scan no engine runs: only the test stops it.
class TStandInHost final : public IScanHost
{
public:
    // Reports a running scan until the test sets ScanStop. ActionStop does not change the status,
    // so the two kinds of stop can be tested apart.
    TScanStatus Status() const override { return ScanStop ? ssStopping : ssScanFolders; }
    bool ScanningMaster() const override { return false; }
    void CountUnreadableFile(QStringView) override {}
    const TScanConfig& ScanSettings() const override { return Config; }
    void SetScanData(const QStringList& AData) override { Config.SetScanData(AData); }
    bool ActionStopping() const override { return ActionStop; }
    void LeaveOut(const QString&, const QString&, TLogLevel) override {}

    std::atomic<bool> ScanStop{false};
    std::atomic<bool> ActionStop{false};
    TScanConfig Config;
};

// Keeps the order of the listing, so comparing its result checks the order of the files as well as
// their names.
std::vector<QString> Names(const std::vector<TDropboxMetadata>& AFiles)
{
    std::vector<QString> names;
    for (const TDropboxMetadata& file : AFiles)
        names.push_back(file.Name);
    return names;
}

} // namespace

TEST_F(DropboxAPI, DropboxPathsOfScannerPaths)
{
    // The root is the empty string, not "/". One leading "Dropbox" is dropped, so
    // "Dropbox/Dropbox/x" keeps its second one as a real folder. Doubled and trailing slashes
    // vanish, and a path without the prefix just gains its leading slash.
    const std::pair<QString, QString> cases[] = {
        {"Dropbox", ""}, {"Dropbox/", ""}, {"Dropbox/Photos/2020", "/Photos/2020"}, {"Dropbox/Photos/2020/", "/Photos/2020"},
        {"Dropbox//Photos", "/Photos"}, {"Dropbox/Dropbox/x", "/Dropbox/x"}, {"Photos", "/Photos"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(Api->ToDropboxPath(path), expected) << path.toStdString();
}

TEST_F(DropboxAPI, ListingsFollowTheCursorThroughEveryPage)
{
    EXPECT_EQ(Api->GetDrives(), QStringList{"Dropbox"});
    QStringList roots = Api->GetDirectories("Dropbox");
    // Sorted so that the check does not depend on the order in which the service lists the
    // folders.
    roots.sort();
    EXPECT_EQ(roots, (QStringList{"Dropbox", "Music", "Photos", "Shared"}));
    // The root holds four folders at two a page: one first request and one by the cursor.
    EXPECT_EQ(Fake.Server.RequestsTo("/2/files/list_folder/continue").size(), 1u);
    EXPECT_EQ(Fake.Server.RequestsTo("/2/files/list_folder").at(0).Json().value("path").toString(), "");

    const std::vector<TDropboxMetadata> files = Api->GetFiles("Dropbox/Photos");
    EXPECT_EQ(Names(files), (std::vector<QString>{"a.jpg", "b.jpg", "c.jpg", "d.png", "e.heic"}));
    EXPECT_EQ(files[0].Size, 100);
    EXPECT_EQ(files[0].Hash, "H1");
    EXPECT_EQ(files[0].Id, "id:/Photos/a.jpg");
    EXPECT_EQ(files[0].Modified, QDateTime(QDate(2024, 3, 2), QTime(11, 30), Qt::UTC));

    // Listed once: the cache answers afterwards.
    const size_t before = Fake.Server.Requests().size();
    // An equal request count before and after proves that the second call sent nothing.
    EXPECT_EQ(Api->GetDirectories("Dropbox").size(), 4);
    EXPECT_EQ(Fake.Server.Requests().size(), before);
}

TEST_F(DropboxAPI, ADateThatReadsAsTheEpochIsNoDate)
{
    // The client's date is preferred and the server's is the fallback. An epoch value counts as
    // missing, so the third case takes the server's date, while one second past the epoch is
    // already a real date.
    const struct
    {
        QString Client;
        QString Server;
        QDateTime Modified;
    } cases[] = {
        {"1970-01-01T00:00:00Z", "", QDateTime()},
        {"", "1970-01-01T00:00:00Z", QDateTime()},
        {"1970-01-01T00:00:00Z", "2024-03-02T11:30:00Z", QDateTime(QDate(2024, 3, 2), QTime(11, 30), Qt::UTC)},
        {"1970-01-01T00:00:01Z", "", QDateTime(QDate(1970, 1, 1), QTime(0, 0, 1), Qt::UTC)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE((test.Client + " " + test.Server).toStdString());
        // Leaves a single file in the root. The same client lists it in every round, so each call
        // has to show the new dates and not those of an earlier round.
        Fake.Entries.clear();
        TFakeEntry& file = Fake.AddFile("/f.bin", 1, "H");
        file.ClientModified = test.Client;
        file.ServerModified = test.Server;
        const std::vector<TDropboxMetadata> files = Api->GetFiles("Dropbox");
        // An assertion that ends the test, since the lines below index the first file.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].Modified.isValid(), test.Modified.isValid());
        if (test.Modified.isValid()) {
            EXPECT_EQ(files[0].Modified, test.Modified);
        }
    }
}

TEST_F(DropboxAPI, PickerCallbacksListRootsChildrenAndIcons)
{
    EXPECT_EQ(Api->GetDrives(), QStringList{"Dropbox"});
    EXPECT_TRUE(Api->HasChildren("Dropbox"));
    QStringList children;
    Api->GetChildren("Dropbox/Photos", &children);
    EXPECT_EQ(children, QStringList{"2020"});
    // /Music exists but is empty, so there is nothing to expand.
    EXPECT_FALSE(Api->HasChildren("Dropbox/Music"));
    // The root has an icon of its own, and the trailing slash must not hide that it is the root.
    EXPECT_EQ(Api->GetImageIndex("Dropbox/"), 0);
    EXPECT_EQ(Api->GetImageIndex("Dropbox/Shared"), 2);
    EXPECT_EQ(Api->GetImageIndex("Dropbox/Photos"), 1);
    // A folder called "Dropbox" inside the root is listed under its own path.
    Fake.AddFolder("/Dropbox/inner");
    EXPECT_EQ(Api->GetDirectories("Dropbox/Dropbox"), QStringList{"inner"});
}

TEST_F(DropboxAPI, MalformedAnswersAreErrorsAndNothingIsCached)
{
    struct TCase
    {
        const char* Name;
        TFakeAnswer Answer;
    };
    // The first three answers arrive with status 200 and fail on their content; the last is a
    // proper error answer with status 409.
    const TCase cases[] = {
        {"not json", TFakeAnswer::Text("<html>busy</html>", 200)},
        {"no entries", TFakeAnswer::Json({{"has_more", false}})},
        {"entries not a list", TFakeAnswer::Json({{"entries", "x"}})},
        {"error answer", TFakeAnswer::Json({{"error_summary", "path/not_found/"}}, 409)},
    };
    for (const TCase& c : cases) {
        TFakeCloudServer broken([&](const TFakeRequest&) { return c.Answer; });
        // A new client for every case, so nothing one case left behind can answer for the next.
        auto api = std::make_unique<TDropBoxAPI>(TDropboxHosts::OnOneBase(broken.Base()), [this] { return Now; });
        api->SignIn().Authenticator()->SetAccessToken("access-0");
        api->SignIn().Authenticator()->SetAccessTokenExpiry(Now.addSecs(3600));
        EXPECT_TRUE(api->GetDirectories("Dropbox/Photos").isEmpty()) << c.Name;
        EXPECT_TRUE(api->GetFiles("Dropbox/Photos").empty()) << c.Name;
        // A folder that could not be listed must not be reported as empty.
        EXPECT_FALSE(api->IsEmptyFolder("Dropbox/Photos")) << c.Name;
        EXPECT_FALSE(api->GetMetadata("Dropbox/Photos").Valid) << c.Name;
        // Not cached as listed: the next call asks again.
        api->GetDirectories("Dropbox/Photos");
        // Two calls to GetDirectories, one to GetFiles and one to IsEmptyFolder make four.
        // GetMetadata asks another address and does not count here.
        EXPECT_EQ(broken.RequestsTo("/2/files/list_folder").size(), 4u) << c.Name;
    }
}

TEST_F(DropboxAPI, ARepeatedCursorEndsTheListingAsAnError)
{
    Fake.RepeatCursor = true;
    // Upper bounds, not exact values: what matters is that the listing ends soon after the cursor
    // comes round again, instead of asking for the same page for ever.
    EXPECT_TRUE(Api->GetFiles("Dropbox/Photos").size() <= 2);
    EXPECT_LE(Fake.Server.RequestsTo("/2/files/list_folder/continue").size(), 2u);
}

TEST_F(DropboxAPI, MetadataIsReadOnceAndIdsAreCached)
{
    // Asked with a trailing slash here and without one below. Both spellings must reach the same
    // cached entry, or the count would be two.
    const TDropboxMetadata meta = Api->GetMetadata("Dropbox/Photos/");
    EXPECT_TRUE(meta.Valid);
    EXPECT_EQ(meta.Tag, "folder");
    EXPECT_EQ(meta.Id, "id:/Photos");
    EXPECT_EQ(meta.DisplayPath, "/Photos");
    EXPECT_TRUE(Api->GetMetadata("Dropbox/Photos").Valid);
    EXPECT_EQ(Fake.Server.RequestsTo("/2/files/get_metadata").size(), 1u);
    EXPECT_FALSE(Api->GetMetadata("Dropbox/Nothing").Valid);
    // The root has no metadata of its own, which is also why its id is empty below.
    EXPECT_FALSE(Api->GetMetadata("Dropbox").Valid);
    EXPECT_EQ(Api->GetId("Dropbox/Photos/2020"), "id:/Photos/2020");
    EXPECT_EQ(Api->GetId("Dropbox"), "");
}

TEST_F(DropboxAPI, TrashRestoreMoveAndRename)
{
    QString rev;
    // MoveToTrash hands back the revision through rev, and RestoreFromTrash needs it to bring the
    // same file back.
    EXPECT_TRUE(Api->MoveToTrash("Dropbox/Photos/a.jpg", rev));
    EXPECT_FALSE(rev.isEmpty());
    // The fake keeps a trashed file as an entry marked deleted, so Find still returns it.
    EXPECT_TRUE(Fake.Find("/Photos/a.jpg")->Deleted);
    EXPECT_TRUE(Api->RestoreFromTrash("Dropbox/Photos/a.jpg", rev));
    EXPECT_FALSE(Fake.Find("/Photos/a.jpg")->Deleted);
    EXPECT_EQ(rev, Fake.Find("/Photos/a.jpg")->Rev);
    // A folder's metadata carries no revision: no success to report.
    EXPECT_FALSE(Api->MoveToTrash("Dropbox/Music", rev));

    // Move takes the target folder and keeps the file's name, so moving to the root gives
    // "/a.jpg". Rename takes the whole new path, and so can change folder and name at once.
    EXPECT_TRUE(Api->Move("Dropbox/Photos/a.jpg", "Dropbox"));
    EXPECT_EQ(Fake.Server.RequestsTo("/2/files/move_v2").back().Json().value("to_path").toString(), "/a.jpg");
    EXPECT_TRUE(Fake.Find("/a.jpg"));
    EXPECT_TRUE(Api->Rename("Dropbox/a.jpg", "Dropbox/Photos/2020/z.jpg"));
    EXPECT_TRUE(Fake.Find("/Photos/2020/z.jpg"));
    // Never over an existing file.
    EXPECT_FALSE(Api->Rename("Dropbox/Photos/2020/z.jpg", "Dropbox/Photos/b.jpg"));
}

TEST_F(DropboxAPI, ThumbnailsOnlyForPicturesWithTheArgumentInAnAsciiHeader)
{
    Fake.AddFile(QStringLiteral("/Photos/Ärger.JPG"), 3, "H9");
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    EXPECT_TRUE(Api->GetThumbnail(QStringLiteral("Dropbox/Photos/Ärger.JPG"), stream));
    EXPECT_EQ(stream.data(), Fake.Thumbnail);
    const TFakeRequest sent = Fake.Server.RequestsTo("/2/files/get_thumbnail").at(0);
    EXPECT_EQ(sent.Header("Dropbox-API-Arg"), R"({"path":"/Photos/\u00c4rger.JPG","size":"w256h256"})");
    EXPECT_EQ(sent.Header("Content-Type"), "text/plain");

    QBuffer none;
    none.open(QIODevice::ReadWrite);
    EXPECT_FALSE(Api->GetThumbnail("Dropbox/Photos/e.heic", none));
    // Still one request, from the first picture: the .heic file was turned down before anything
    // was sent.
    EXPECT_EQ(Fake.Server.RequestsTo("/2/files/get_thumbnail").size(), 1u);
}

TEST_F(DropboxAPI, DeletedEntriesAreAskedForOnlyWhenTheTrashIsScanned)
{
    Fake.Find("/Photos/d.png")->Deleted = true;
    EXPECT_EQ(Api->GetFiles("Dropbox/Photos").size(), 4u);
    // When the trash is skipped the field is left out altogether, not sent as false.
    EXPECT_FALSE(Fake.Server.RequestsTo("/2/files/list_folder").back().Json().contains("include_deleted"));
    Api->SetListingSkipsTrash(false);  // a scan that takes the trash in
    const std::vector<TDropboxMetadata> all = Api->GetFiles("Dropbox/Photos");
    ASSERT_EQ(all.size(), 5u);
    // Index 3 is d.png, the fourth of the five files in listing order.
    EXPECT_TRUE(all[3].Deleted);
}

TEST_F(DropboxAPI, TwoClientsListByTheirOwnTrashChoice)
{
    // Each client follows the choice it was given, whichever was given last.
    Fake.Find("/Photos/d.png")->Deleted = true;
    TDropBoxAPI withTrash(TDropboxHosts::OnOneBase(Fake.Base()), [this] { return Now; });
    withTrash.SignIn().Authenticator()->SetAccessToken("access-0");
    withTrash.SignIn().Authenticator()->SetAccessTokenExpiry(Now.addSecs(3600));
    withTrash.SetListingSkipsTrash(false);
    Api->SetListingSkipsTrash(true);
    // The clients take turns twice, so a choice that leaked from one into the other would show in
    // the second round at the latest.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(withTrash.GetFiles("Dropbox/Photos").size(), 5u);
        EXPECT_TRUE(Fake.Server.RequestsTo("/2/files/list_folder").back().Json().value("include_deleted").toBool());
        EXPECT_EQ(Api->GetFiles("Dropbox/Photos").size(), 4u);
        EXPECT_FALSE(Fake.Server.RequestsTo("/2/files/list_folder").back().Json().contains("include_deleted"));
    }
}

TEST_F(DropboxAPI, AStopOfTheHostItWasLentEndsAWaitingListing)
{
    // The application's engine runs nothing here: only the host lent to
    // the client can stop the listing's minute-long waits, and only while
    // the scanner that lent it holds the link.
    const struct
    {
        const char* Name;
        bool Action;
        bool LinkKept;
    } cases[] = {{"the scan stops", false, true}, {"an action stops", true, true}, {"the scanner is gone", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPacerScope pacing;
        TStandInHost host;
        // The link refers to the host, so the host is declared first and outlives it.
        auto link = std::make_shared<const TCloudScanLink>(TCloudScanLink{host});
        Api->SignIn().SetScanLink(link);
        // Drops the test's own reference. The client must not keep the link alive by itself, or
        // the host could still stop it in this case.
        if (!c.LinkKept)
            link.reset();
        Fake.Server.ClearRequests();
        // Sets the stop while the first request is being answered. The listing therefore starts
        // under a running scan and meets the stop at the wait of 60 seconds that the answer asks
        // for.
        Fake.Override = [&](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (!ARequest.Path.startsWith(QLatin1String("/2/files/list_folder")))
                return std::nullopt;
            (c.Action ? host.ActionStop : host.ScanStop) = true;
            return ThrottledAnswer(429, "60");
        };
        EXPECT_TRUE(Api->GetFiles("Dropbox/Photos").empty());
        const std::size_t tries = Fake.Server.RequestsTo("/2/files/list_folder").size();
        if (c.LinkKept) {
            // One wait was begun, and the stop ended the listing there.
            EXPECT_EQ(pacing.Pacer->Waits, std::vector<qint64>{60});
            EXPECT_EQ(tries, 1u) << "no try follows the stop";
        } else {
            EXPECT_GT(tries, 1u) << "a host no scanner lends any more stops nothing";
        }
        // The handler holds references to the host and other locals of this round, so it has to go
        // before they do.
        Fake.Override = {};
    }
}

TEST_F(DropboxAPI, ThrottledListingsWaitAsToldAndComeComplete)
{
    for (const TThrottleCase& c : ThrottleCases()) {
        SCOPED_TRACE(c.Name);
        TPacerScope pacing;
        Fake.Server.ClearRequests();
        const QString path = c.OnNextPage ? QStringLiteral("/2/files/list_folder/continue") : QStringLiteral("/2/files/list_folder");
        // Refuses the chosen request once and then lets the fake answer as usual, so the listing
        // can still be completed.
        Fake.Override = ThrottleOnce([path](const TFakeRequest& ARequest) { return ARequest.Path == path; }, c.Status,
                                     c.RetryAfter);
        // Six entries: three pages, two of them by the cursor.
        EXPECT_EQ(Names(Api->GetFiles("Dropbox/Photos")), (std::vector<QString>{"a.jpg", "b.jpg", "c.jpg", "d.png", "e.heic"}));
        EXPECT_EQ(pacing.Pacer->Waits, std::vector<qint64>{c.ExpectedWait});
        // The refused request is counted too: two cursor pages plus one refusal make three, and
        // one first page plus one refusal make two.
        EXPECT_EQ(Fake.Server.RequestsTo(path).size(), c.OnNextPage ? 3u : 2u);
    }
}

TEST_F(DropboxAPI, AListingThatKeepsGivingCursorsEndsAtThePageLimit)
{
    TPacerScope pacing;
    int page = 0;
    Fake.Override = [&](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (!ARequest.Path.startsWith(QLatin1String("/2/files/list_folder")))
            return std::nullopt;
        ++page;
        // Every page brings a new cursor, "c1", "c2" and so on, so the check for a repeated cursor
        // cannot end this listing and the page limit has to.
        return TFakeAnswer::Json({{"entries", QJsonArray{}}, {"has_more", true}, {"cursor", "c" + QString::number(page)}});
    };
    // The last argument is the page limit, set low here so that three requests are enough to reach
    // it.
    TDropBoxAPI api(TDropboxHosts::OnOneBase(Fake.Base()), [this] { return Now; }, 3);
    api.SignIn().Authenticator()->SetAccessToken("access-0");
    api.SignIn().Authenticator()->SetAccessTokenExpiry(Now.addSecs(3600));
    EXPECT_TRUE(api.GetFiles("Dropbox/Photos").empty());
    // The first page counts towards the limit: one plain request and two by the cursor.
    EXPECT_EQ(page, 3);
}
