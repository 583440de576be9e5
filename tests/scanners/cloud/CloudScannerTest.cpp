/*
 * Checks the rules by which the Dropbox scanner takes files and folders and pairs duplicates, by
 * calling its methods directly instead of running a scan. Settings reach the scanner through the
 * request given to Prepare, so each case changes AppSettings, calls Prepare again and only then
 * asks its question. Those settings are shared by the whole process, and a guard puts them back
 * after each test that changes them. The last test covers the rule for addresses that come from a
 * service.
 */
#include "uAppSettings.h"
#include "uScanner.Cloud.DropBox.h"
#include "uScanEngine.h"
#include "uScanEngine.Intake.h"
#include "HostedScanner.h"

#include <gtest/gtest.h>

namespace {

// The id is derived from the name, so files of different names also differ in id.
TDropboxFile Item(const QString& AName, qint64 ASize, const QString& AHash)
{
    TDropboxMetadata meta;
    meta.Id = "id:" + AName;
    meta.Name = AName;
    meta.Size = ASize;
    meta.Hash = AHash;
    return TDropboxFile("Dropbox/x", meta);
}

// A folder whose existence and trash state the test sets.
class TFixedFolder final : public TFolder
{
public:
    TFixedFolder(const QString& AName, bool AExists) : TFolder(AName), FExists(AExists) {}
    bool Exists() const override { return FExists; }

private:
    bool FExists;
};

// Copies the settings the tests change and writes them back on destruction, which also covers a
// test left early. Only these three search options and the ignore list are restored: a test that
// changes another setting has to add it here.
struct TSettingsGuard
{
    TSettingsGuard() : Search(AppSettings().ScanSnapshot().FileSearch), Ignore(AppSettings().IgnoreList()) {}
    ~TSettingsGuard()
    {
        AppSettings().SetIncludeFileName(Search.IncludeFileName);
        AppSettings().SetIncludeExtension(Search.IncludeExtension);
        AppSettings().SetSkipZeroSize(Search.SkipZeroSize);
        AppSettings().SetIgnoreList(Ignore);
    }
    TFileSearchOptions Search;
    QStringList Ignore;
};

} // namespace

TEST(CloudScanner, DuplicatesBySizeAndHashWithOptionalNameAndExtension)
{
    TSettingsGuard guard;
    struct TCase
    {
        bool IncludeName, IncludeExt;
        QString A, HashA, B, HashB;
        qint64 SizeB;
        bool Similar;
    };
    // File A is always 5 bytes. Hashes and names compare without regard to case, so "ABC" equals
    // "abc" and a.txt matches A.jpg by name; asking for the extension too then parts txt from jpg.
    const TCase cases[] = {
        {false, false, "a.txt", "ABC", "b.txt", "abc", 5, true},
        {false, false, "a.txt", "ABC", "b.txt", "abd", 5, false},
        {false, false, "a.txt", "ABC", "b.txt", "ABC", 6, false},
        {true, false, "a.txt", "H", "A.jpg", "H", 5, true},
        {true, true, "a.txt", "H", "A.jpg", "H", 5, false},
        {true, false, "a.txt", "H", "b.txt", "H", 5, false},
    };
    TDropBoxScanner scanner;
    Hosted(scanner);
    for (const TCase& c : cases) {
        AppSettings().SetIncludeFileName(c.IncludeName);
        AppSettings().SetIncludeExtension(c.IncludeExt);
        // Has to follow the setters, as the request is made from the settings of this case.
        scanner.Prepare(MakeScanRequest(AppSettings(), {}, cmDropBox));
        TDropboxFile a = Item(c.A, 5, c.HashA);
        TDropboxFile b = Item(c.B, c.SizeB, c.HashB);
        EXPECT_EQ(scanner.AreSimilar(a, b), c.Similar) << c.A.toStdString() << " " << c.B.toStdString();
        // A match also marks the file itself, which is why both files are built anew for each
        // case.
        EXPECT_EQ(a.HasDuplicate(), c.Similar);
    }
    TDropboxFile a = Item("a", 5, "H");
    // The scanner is still prepared with the last case, which compares names, yet the keys hold
    // size and hash alone.
    EXPECT_EQ(scanner.GetBucketKeys(a), (QStringList{"Size: 5", "Hash: H"}));
}

TEST(CloudScanner, SizeRulesOfCheckFile)
{
    TSettingsGuard guard;
    struct TCase
    {
        bool SkipZero;
        qint64 Size, Min, Max;
        bool Taken;
    };
    // A limit of -1 is off, and both limits are exclusive: a maximum of 10 takes 9 bytes but not
    // 10, a minimum of 10 refuses 10, and a minimum of 0 refuses an empty file even when SkipZero
    // is off.
    const TCase cases[] = {
        {false, 0, 0, -1, false}, {false, 0, -1, -1, true}, {true, 0, -1, -1, false},
        {false, 10, -1, 10, false}, {false, 9, -1, 10, true}, {false, 10, 10, -1, false},
    };
    TDropBoxScanner scanner;
    Hosted(scanner);
    std::atomic<bool> hidden{false};
    for (const TCase& c : cases) {
        AppSettings().SetSkipZeroSize(c.SkipZero);
        scanner.Prepare(MakeScanRequest(AppSettings(), {}, cmDropBox));
        TScanConfig config;
        config.MinFileSize = c.Min;
        config.MaxFileSize = c.Max;
        TDropboxFile file = Item("f", c.Size, "H");
        EXPECT_EQ(scanner.CheckFile(file, config, hidden), c.Taken) << c.Size << " " << c.Min << " " << c.Max;
    }
}

TEST(CloudScanner, FolderRulesOfCheckFolder)
{
    TSettingsGuard guard;
    struct TCase
    {
        QStringList Ignore;
        QString Folder;
        bool Scanned;
    };
    // A pattern bars what lies beneath the folder it matches, not that folder itself: Photos
    // stays, Photos/Archive goes, and Photos2 is no match. "*tmp" matches Dropbox/a/TMP whatever
    // its case, so b below it is out. A closing slash changes nothing, and an empty pattern
    // matches nothing.
    const TCase cases[] = {
        {{"*"}, "Dropbox/Photos", false},
        {{"Dropbox/Photos"}, "Dropbox/Photos/Archive", false},
        {{"Dropbox/Photos"}, "Dropbox/Photos", true},
        {{"Dropbox/Photos"}, "Dropbox/Photos2", true},
        {{"*tmp"}, "Dropbox/a/TMP/b", false},
        {{"dropbox/p?otos/"}, "Dropbox/Photos/x", false},
        {{""}, "Dropbox/Photos", true},
    };
    TDropBoxScanner scanner;
    Hosted(scanner);
    std::atomic<bool> hidden{false};
    TScanConfig config;
    TWalkIntake intake(ScanEngine());
    for (const TCase& c : cases) {
        AppSettings().SetIgnoreList(c.Ignore);
        scanner.Prepare(MakeScanRequest(AppSettings(), {}, cmDropBox));
        TFixedFolder folder(c.Folder, true);
        EXPECT_EQ(scanner.CheckFolder(folder, config, hidden, intake), c.Scanned) << c.Folder.toStdString();
    }
    // With the ignore list empty, the two refusals below can come only from the missing folder and
    // from the excluded path.
    AppSettings().SetIgnoreList({});
    scanner.Prepare(MakeScanRequest(AppSettings(), {}, cmDropBox));
    TFixedFolder missing("Dropbox/None", false);
    EXPECT_FALSE(scanner.CheckFolder(missing, config, hidden, intake));
    config.ExcludePaths = {"dropbox/photos"};
    TFixedFolder excluded("Dropbox/Photos/x", true);
    EXPECT_FALSE(scanner.CheckFolder(excluded, config, hidden, intake));
}

TEST(CloudScanner, FeaturesAndAttributes)
{
    TDropBoxScanner scanner;
    Hosted(scanner);
    const TScannerFeatures features = scanner.SupportedFeatures();
    EXPECT_TRUE(features.Contains(sfTrash));
    EXPECT_TRUE(features.Contains(sfUndo));
    EXPECT_FALSE(features.Contains(sfDelete));
    EXPECT_EQ(scanner.SupportedAttributes(), (std::vector<TSupportedAttribute>{atName, atPath, atSize, atGroup, atModified}));
    EXPECT_EQ(scanner.GetName(), "Dropbox");
    EXPECT_EQ(scanner.GetSettingsInfo().DataSectionName, "Dropbox.Settings.Data");
}

TEST(CloudScanner, AnAddressFromAServiceIsOpenedOrFetchedOnlyOverHttps)
{
    // The client's own base address. Plain http passes only for the same host and port, so 8081
    // and localhost are refused; the path need not match, as /thumb/1 shows.
    const QString trusted = QStringLiteral("http://127.0.0.1:8080/drive/v3/");
    const struct
    {
        QString Address;
        bool Allowed;
    } cases[] = {
        {"https://onedrive.live.com/?id=1", true},
        {"HTTPS://lh3.googleusercontent.com/t", true},
        {"http://onedrive.live.com/?id=1", false},
        {"file:///etc/passwd", false},
        {"file://host/share", false},
        {"javascript:alert(1)", false},
        {"mailto:a@example.org", false},
        {"https:///no-host", false},
        {"", false},
        {"/etc/passwd", false},
        {"http://127.0.0.1:8080/thumb/1", true},  // the client's own, as it was made
        {"http://127.0.0.1:8081/thumb/1", false},
        {"http://localhost:8080/thumb/1", false},
    };
    for (const auto& test : cases)
        EXPECT_EQ(IsServiceAddressAllowed(test.Address, trusted), test.Allowed) << test.Address.toStdString();
    // Without a base address to compare with, the same http address is refused.
    EXPECT_FALSE(IsServiceAddressAllowed("http://127.0.0.1:8080/thumb/1"));
}
