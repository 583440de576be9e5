/*
 * Exercises the local file scanner on real trees below FRoot: files, links, pipes and bind mounts
 * are made on disk, then the scanner is asked what it keeps. The skip-rule tables call CheckFile
 * and CheckFolder directly and read the verdict together with the log text written since a mark.
 * The walk tests run Walk, which sets up the engine, recurses through CheckFolder, GetFolders and
 * ScanFolder, and reads the result from the engine's AllFiles. Settings are global and reach the
 * skip rules only through PrepareScan, so a test sets its options first and prepares afterward.
 * The remaining tests cover the listing functions, the answers of folders and items, and the
 * viewer commands sent to a replaceable desktop launcher.
 */
#include "LocalScannerTestSupport.h"

#include "Common.DesktopLauncher.Linux.h"
#include "uAppSettings.h"
#include "uParallel.h"
#include "uScanEngine.Intake.h"
#include "uScanLeftOut.h"
#include "uScanner.Filesystem.EmptyFolders.h"
#include "uPlatformUtils.h"
#include "HostedScanner.h"

#include <gtest/gtest.h>

#include <map>

#include <QImage>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>

using namespace korvane::test;
using namespace local_test;

namespace {

// Rules the Linux platform never triggers (cloud placeholders, compressed
// and temporary files) answer here for names that carry a marker, so their
// place in the order is tested too.
class TRuleScanner final : public TScannerLocal
{
public:
    TRuleScanner() { Activate(); }
    // Each name and record gets the plain local file class, so no special item type can change the
    // outcome of a rule.
    TLocalFileClass GetFileClass(const QString&, const TDirRecord&) override { return LocalFileClass<TLocalFile>(); }
    bool IsDataRecall(const TFileInfo& AFile) override { return AFile.Name().contains("cloud"); }
    bool IsCompressed(const TFileInfo& AFile) override { return AFile.Name().contains("packed"); }
    bool IsTempFile(const TFileInfo& AFile) override { return AFile.Name().contains("scratch"); }
    // A folder's Name is its whole path with a closing slash, unlike a file's, so the marker
    // counts for a folder and for everything below it.
    bool IsJunctionPoint(const TFolder& AFolder) override { return AFolder.Name().contains("junction"); }
};

// A local file whose Initialize and Valid answers are fixed by the test. An ordinary readable file
// can thus reach the "no information" and "content" rules, which would otherwise need a file that
// really fails.
class TFlaggedItem final : public TLocalFile
{
public:
    TFlaggedItem(const QString& APath, const TDirRecord& ARecord, bool AInitialize, bool AValid)
        : TLocalFile(APath, ARecord), FInitialize(AInitialize), FValid(AValid)
    {
    }
    bool Initialize() override { return FInitialize; }
    bool Valid() const override { return FValid; }

private:
    bool FInitialize;
    bool FValid;
};

// The engine holds the test scanner as its current one; Walk drives the
// scanner the way the engine's folder phase does and answers what the
// engine took in.
class LocalScannerTest : public ::testing::Test
{
protected:
    // Gives each test a scanner registered with the engine and settings that hide nothing. A
    // failed assertion here keeps the test body from running, so the tests use FScanner without
    // checking it for null.
    void SetUp() override
    {
        StartLog();
        ScanEngine().Registry().AddScanner(cmSHA256, ScannerClass<TTestScanner>());
        ScanEngine().SetScanMode(cmSHA256);
        // The engine creates and holds the scanner; the cast checks that the mode chosen above
        // really selected the test class.
        FScanner = dynamic_cast<TTestScanner*>(ScanEngine().CurrentScanner());
        ASSERT_NE(FScanner, nullptr);
        FScanner->Initialize();
        FConfig.IncludeMasks = "*.*";
        // Every test tree lies below the temporary folder.
        AppSettings().ResetToDefaults(false);
        AppSettings().SetSkipTemporary(false);
        // The walk tests expect links and dot files among their results, so the rules that would
        // drop these are switched off here and switched on by the tests that are about them.
        AppSettings().SetSkipSymbolicLinks(false);
        AppSettings().SetIncludeHidden(true);
        AppSettings().SetSkipSysFiles(false);
    }

    // Scans the roots in the given order and returns the files' paths below FRoot, sorted, so the
    // order in which the disk lists them does not matter. Duplicates are kept: a file listed twice
    // shows up twice and fails the comparison. Each call starts with an empty list and no folder
    // entered, which the tests that walk the same tree several times in a row rely on.
    QStringList Walk(const QStringList& ARoots)
    {
        ScanEngine().InitializeScan(FConfig);
        PrepareScan(*FScanner);
        // The scanner keeps the names passed over by a subfolder listing only while the status is
        // ssScanFolders, so the walk would take another path through the code without it.
        ScanEngine().Progress().SetStatus(ssScanFolders);
        for (const QString& root : ARoots)
            if (std::unique_ptr<TFolder> folder = FScanner->GetFolderByName(root))
                WalkFolder(*folder, true);
        ScanEngine().Progress().SetStatus(ssFinished);
        QStringList items;
        // One more than the length of FRoot also drops the slash: with a root of "/tmp/t", six
        // characters, "/tmp/t/sub/b.txt" cut at 7 gives "sub/b.txt".
        for (const auto& item : ScanEngine().AllFiles())
            items << item->FullName().mid(FRoot.size() + 1);
        items.sort();
        return items;
    }

    // Visits one folder and, if allowed, those below it. A refusal by CheckFolder ends this
    // branch, and since a folder already entered is refused, links that lead back up cannot make
    // the recursion endless. ATopLevel is true for the listed roots alone.
    void WalkFolder(TFolder& AFolder, bool ATopLevel)
    {
        if (!FScanner->CheckFolder(AFolder, ScanEngine().ScanSettings(), FHidden, FIntake))
            return;
        // Subfolders come before the folder's own files: GetFolders leaves the names it passed
        // over in AFolder, and ScanFolder then takes them instead of reading the folder again.
        // Without subfolders ScanFolder does its own listing.
        if (AppSettings().ScanSubdirectories())
            for (const auto& sub : FScanner->GetFolders(AFolder, FIntake))
                WalkFolder(*sub, false);
        FScanner->ScanFolder(AFolder, ATopLevel, FIntake);
    }

    // Looks an item up by its path as the scan walked it, not by its resolved path. The answer is
    // null when the walk did not list it; the item stays the engine's, so the pointer should not
    // be kept across another Walk.
    TLocalFile* Found(const QString& ARelative) const
    {
        for (const auto& item : ScanEngine().AllFiles())
            if (item->FullName() == FRoot + "/" + ARelative)
                return dynamic_cast<TLocalFile*>(item.get());
        return nullptr;
    }

    // The result of one folder test and the log lines it wrote.
    std::pair<bool, QString> CheckFolder(const QString& APath)
    {
        // The log only grows during a test, so everything after this length was written by the one
        // call below.
        const qsizetype mark = LogText().size();
        TLocalFolder folder(APath);
        folder.SetOwner(FScanner);
        const bool kept = FScanner->CheckFolder(folder, FConfig, FHidden, FIntake);
        return {kept, LogText().mid(mark)};
    }

    // Not owned: it points to the engine's current scanner and is set in SetUp.
    TTestScanner* FScanner = nullptr;
    // What the walk reports goes straight to the engine, as a folder of no listed root.
    TWalkIntake FIntake{ScanEngine()};
    TScanConfig FConfig;
    // Set by the scanner when it skips something hidden. The fixture only passes it along; the two
    // rule tables use a flag of their own for each case and check it.
    std::atomic<bool> FHidden{false};
    // Filled while the fixture is constructed, which happens anew for each test and before SetUp,
    // so the tree exists when the scanner is set up.
    QString FRoot = MakeTree();
};

} // namespace

// ---- Skip rules --------------------------------------------------------------

TEST_F(LocalScannerTest, FileSkipRules)
{
    const QString root = FRoot;
    // Five bytes, the size around which the limit cases are built.
    WriteFile(root + "/plain.txt", "12345");
    WriteFile(root + "/empty.txt", "");
    WriteFile(root + "/cloud.txt", "12345");
    WriteFile(root + "/Thumbs.db", "12345");
    WriteFile(root + "/scratch.txt", "12345");
    WriteFile(root + "/.secret", "12345");
    WriteFile(root + "/packed.txt", "12345");
    ASSERT_TRUE(MakeSymlink(root + "/plain.txt", root + "/link.txt"));
    // Both hidden and a link: when hidden files are included, the test must go on and reach the
    // symbolic link rule.
    ASSERT_TRUE(MakeSymlink(root + "/plain.txt", root + "/.hidden-link"));
    // A file of its own, so the second name raises its link count and leaves that of plain.txt at
    // 1.
    WriteFile(root + "/twice.txt", "12345");
    ASSERT_TRUE(MakeHardLink(root + "/twice.txt", root + "/twice-again.txt"));

    struct TCase
    {
        const char* Name;
        const char* File;
        // Size limits are part of the scan configuration, while the other rules are global
        // settings; the function can change either.
        std::function<void(TScanConfig&)> Options;
        const char* Skipped;  // null: the file is kept
        // True for the hidden rule alone, the one file rule here that logs a warning instead of an
        // information line. It is also the expected value of the hidden flag.
        bool Warning = false;
        bool Initialize = true;
        bool Valid = true;
    };
    const auto none = [](TScanConfig&) {};
    // Both size limits are exclusive: a file is kept when minimum < size < maximum. With 5 bytes,
    // a minimum of 5 skips and 4 keeps, a maximum of 5 skips and 6 keeps. A minimum of 0 is
    // therefore not the same as no minimum: it skips the empty file, which is kept when no limit
    // is set.
    const TCase cases[] = {
        {"kept", "plain.txt", none, nullptr},
        {"no information", "plain.txt", none, "File skipped (no information): ", false, false},
        {"zero size", "empty.txt", [](TScanConfig&) { AppSettings().SetSkipZeroSize(true); },
         "File skipped (zero size): "},
        {"empty file without limits", "empty.txt", none, nullptr},
        {"empty file and a minimum of 0", "empty.txt", [](TScanConfig& c) { c.MinFileSize = 0; },
         "File skipped (min size): "},
        {"exactly the minimum", "plain.txt", [](TScanConfig& c) { c.MinFileSize = 5; }, "File skipped (min size): "},
        {"above the minimum", "plain.txt", [](TScanConfig& c) { c.MinFileSize = 4; }, nullptr},
        {"exactly the maximum", "plain.txt", [](TScanConfig& c) { c.MaxFileSize = 5; }, "File skipped (max size): "},
        {"below the maximum", "plain.txt", [](TScanConfig& c) { c.MaxFileSize = 6; }, nullptr},
        {"cloud placeholder", "cloud.txt", [](TScanConfig&) { AppSettings().SetSkipCloudSynced(true); },
         "File skipped (cloud sync): "},
        {"system file", "Thumbs.db", [](TScanConfig&) { AppSettings().SetSkipSysFiles(true); },
         "File skipped (system file): "},
        {"temporary", "scratch.txt", [](TScanConfig&) { AppSettings().SetSkipTemporary(true); },
         "File skipped (temporary): "},
        {"hidden", ".secret", [](TScanConfig&) { AppSettings().SetIncludeHidden(false); },
         "File skipped (hidden): ", true},
        {"hidden but included, later rules apply", ".hidden-link",
         [](TScanConfig&) { AppSettings().SetSkipSymbolicLinks(true); }, "File skipped (symbolic link): "},
        {"compressed", "packed.txt", [](TScanConfig&) { AppSettings().SetSkipCompressed(true); },
         "File skipped (compressed): "},
        {"symbolic link", "link.txt", [](TScanConfig&) { AppSettings().SetSkipSymbolicLinks(true); },
         "File skipped (symbolic link): "},
        {"hard link", "twice-again.txt", [](TScanConfig&) { AppSettings().SetSkipHardLinks(true); },
         "File skipped (hard link): "},
        {"content", "plain.txt", none, "File skipped (content): ", false, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts from the defaults, as the settings would otherwise carry over from the
        // case before. The rules switched off next could answer in place of the one a case is
        // about. The hidden link case also relies on the defaults including hidden files.
        AppSettings().ResetToDefaults(false);
        AppSettings().SetSkipSysFiles(false);
        AppSettings().SetSkipSymbolicLinks(false);
        AppSettings().SetSkipCloudSynced(false);
        TScanConfig config;
        // The options must be in place before PrepareScan below, because the scanner checks
        // against what it was given there.
        c.Options(config);
        TDirRecord record;
        // Reads the entry itself, so a link is recorded as a link and the link rule has something
        // to recognise.
        ASSERT_EQ(LocalDirectory::ReadRecord(root + "/" + c.File, record), 0);
        TFlaggedItem item(root + "/", record, c.Initialize, c.Valid);
        TRuleScanner scanner;
        Hosted(scanner);
        PrepareScan(scanner);
        std::atomic<bool> hidden{false};
        const qsizetype mark = LogText().size();

        EXPECT_EQ(scanner.CheckFile(item, config, hidden), c.Skipped == nullptr);
        const QString log = LogText().mid(mark);
        if (c.Skipped) {
            // For the empty file with the zero size rule on, the log must hold "[Info]: File
            // skipped (zero size): " followed by the full path. The text names the rule, so a file
            // skipped for another reason fails the case.
            EXPECT_TRUE(log.contains(QString(c.Warning ? "[Warning]: " : "[Info]: ") + c.Skipped + root + "/" + c.File))
                << log.toStdString();
            EXPECT_EQ(log.count('\n'), 1) << "the first rule that applies ends the test";
        } else {
            EXPECT_TRUE(log.isEmpty()) << log.toStdString();
        }
        EXPECT_EQ(hidden.load(), c.Warning);
    }
}

// The skip rules read the scan's request: a change of the settings made
// meanwhile counts from the next scan on.
TEST_F(LocalScannerTest, TheSkipRulesReadTheScansRequest)
{
    const QString path = WriteFile(FRoot + "/.secret", "x");
    TDirRecord record;
    ASSERT_EQ(LocalDirectory::ReadRecord(path, record), 0);
    TFlaggedItem item(FRoot + "/", record, true, true);
    TRuleScanner scanner;
    Hosted(scanner);
    // The same configuration goes into all three checks, which shows that the hidden option does
    // not come from it. Only the second PrepareScan changes the answer: skipped, still skipped
    // after the setting alone has changed, then kept.
    TScanConfig config;
    std::atomic<bool> hidden{false};
    AppSettings().SetIncludeHidden(false);
    PrepareScan(scanner);
    EXPECT_FALSE(scanner.CheckFile(item, config, hidden));
    AppSettings().SetIncludeHidden(true);
    EXPECT_FALSE(scanner.CheckFile(item, config, hidden)) << "the request's options";
    PrepareScan(scanner);
    EXPECT_TRUE(scanner.CheckFile(item, config, hidden)) << "the next scan's";
}

TEST_F(LocalScannerTest, FolderSkipRules)
{
    const QString root = FRoot;
    // The names come in pairs where a mere prefix comparison would go wrong: "ex" with
    // "exclusive", "Doc" with "Documents". Missing parents are created too, so "ign/sub" also
    // provides "ign".
    for (const char* folder : {"plain", "ex", "exclusive", "Doc", "Documents", "My Cache", "ign/sub", "tools.app/x",
                               ".Trash/x", ".hid", "real", "junction"})
        QDir().mkpath(root + "/" + folder);
    // The system rule is about where programs keep their settings, so this folder is placed by the
    // platform's standard path and not below FRoot.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/app";
    QDir().mkpath(config);
    ASSERT_TRUE(MakeSymlink(root + "/real", root + "/linked"));

    struct TCase
    {
        const char* Name;
        QString Folder;
        std::function<void(TScanConfig&)> Options;
        const char* Skipped;
        // Met by the listing of the folder above it; otherwise listed by the user.
        bool Listed = false;
    };
    const auto none = [](TScanConfig&) {};
    // The list is captured by value because the inner function runs in the loop below, long after
    // the call that made it has returned.
    const auto ignore = [](QStringList AList) {
        return [AList](TScanConfig&) { AppSettings().SetIgnoreList(AList); };
    };
    const TCase cases[] = {
        {"kept", root + "/plain", none, nullptr},
        {"missing", root + "/missing", none, "Folder skipped (does not exist): "},
        {"a kernel file system", "/proc", none, "Folder skipped (pseudo file system): "},
        {"excluded", root + "/ex", [&](TScanConfig& c) { c.ExcludePaths = {root + "/EX"}; },
         "Folder skipped (excluded from scan): "},
        {"excluded below", root + "/ign/sub", [&](TScanConfig& c) { c.ExcludePaths = {root + "/ign/"}; },
         "Folder skipped (excluded from scan): "},
        {"an exclude entry is a whole folder", root + "/exclusive", [&](TScanConfig& c) { c.ExcludePaths = {root + "/ex"}; },
         nullptr},
        {"ignore all", root + "/plain", ignore({"*"}), "Folder skipped (ignore list): "},
        {"ignore all files", root + "/plain", ignore({"*.*"}), "Folder skipped (ignore list): "},
        {"ignore a word anywhere", root + "/My Cache", ignore({"*cache"}), "Folder skipped (ignore list): "},
        {"ignore a folder and below", root + "/ign/sub", ignore({root + "/ign/*"}), "Folder skipped (ignore list): "},
        {"ignore the folder itself", root + "/ign", ignore({root + "/ign/*"}), "Folder skipped (ignore list): "},
        {"an ignore entry is a whole folder", root + "/Documents", ignore({root + "/Doc"}), nullptr},
        {"ignore entry case", root + "/Documents", ignore({root + "/documents"}), "Folder skipped (ignore list): "},
        {"ignore entry with a variable", root + "/plain",
         ignore({"$HOME" + root.mid(QDir::homePath().size()) + "/plain"}), "Folder skipped (ignore list): "},
        {"an empty ignore entry ignores nothing", root + "/plain", ignore({""}), nullptr},
        {"application", root + "/tools.app/x", [](TScanConfig&) { AppSettings().SetSkipSysAppFolders(true); },
         "Folder skipped (system/application): "},
        {"system", config, [](TScanConfig&) { AppSettings().SetSkipSysAppFolders(true); },
         "Folder skipped (system/application): "},
        {"junction point", root + "/junction", [](TScanConfig&) { AppSettings().SetSkipJunctionPoints(true); },
         "Folder skipped (junction point): "},
        {"temporary", root + "/plain", [](TScanConfig&) { AppSettings().SetSkipTemporary(true); },
         "Folder skipped (temporary): "},
        {"trash", root + "/.Trash/x", [](TScanConfig&) { AppSettings().SetSkipTrash(true); },
         "Folder skipped (deleted /in trash): "},
        {"symbolic link", root + "/linked", [](TScanConfig&) { AppSettings().SetSkipSymbolicLinks(true); },
         "Folder skipped (symbolic link): ", true},
        {"symbolic link allowed", root + "/linked", none, nullptr, true},
        // What the user listed is scanned, whatever its path goes through.
        {"a listed symbolic link", root + "/linked", [](TScanConfig&) { AppSettings().SetSkipSymbolicLinks(true); },
         nullptr},
        {"hidden", root + "/.hid", [](TScanConfig&) { AppSettings().SetIncludeHidden(false); },
         "Folder skipped (hidden): "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        AppSettings().ResetToDefaults(false);
        // After the reset these three rules are switched off again, so that a case meets only the
        // rule it turns on itself.
        AppSettings().SetSkipSysAppFolders(false);
        AppSettings().SetSkipTrash(false);
        AppSettings().SetSkipSymbolicLinks(false);
        TScanConfig config;
        c.Options(config);
        TRuleScanner scanner;  // a fresh one has entered no folder yet
        Hosted(scanner);
        PrepareScan(scanner);
        std::atomic<bool> hidden{false};
        TLocalFolder folder(c.Folder);
        folder.SetOwner(&scanner);
        // The identity from a listing tells the scanner that it came upon the folder by itself.
        // The link rule depends on it: with the same setting, "linked" is skipped when listed from
        // above and kept when the user named it.
        if (c.Listed) {
            TDirRecord record;
            ASSERT_EQ(LocalDirectory::ReadRecord(c.Folder, record), 0);
            folder.SetListedIdentity(record, record.EntryDevice);
        }
        const qsizetype mark = LogText().size();
        const bool kept = scanner.CheckFolder(folder, config, hidden, FIntake);
        const QString log = LogText().mid(mark);
        EXPECT_EQ(kept, c.Skipped == nullptr);
        if (c.Skipped) {
            // Folder rules log at warning level throughout this table, unlike the file rules. The
            // slash is added because a folder's name always ends with one.
            EXPECT_TRUE(log.contains(QString("[Warning]: ") + c.Skipped + c.Folder + "/")) << log.toStdString();
            EXPECT_EQ(log.count('\n'), 1);
        } else {
            EXPECT_TRUE(log.isEmpty()) << log.toStdString();
        }
        // Of all the folder rules met here only the hidden one may raise the flag.
        EXPECT_EQ(hidden.load(), QString(c.Name) == "hidden");
    }
}

// A successful CheckFolder also records the folder as entered, so asking twice is not neutral. The
// second call spells the path with a closing slash to show that the spelling makes no difference,
// and Initialize forgets what was entered.
TEST_F(LocalScannerTest, AFolderIsEnteredOncePerScan)
{
    QDir().mkpath(FRoot + "/a");
    EXPECT_TRUE(CheckFolder(FRoot + "/a").first);
    const auto [kept, log] = CheckFolder(FRoot + "/a/");
    EXPECT_FALSE(kept);
    EXPECT_TRUE(log.contains("[Warning]: Folder skipped (already scanned): " + FRoot + "/a/"));
    FScanner->Initialize();
    EXPECT_TRUE(CheckFolder(FRoot + "/a").first) << "a new scan starts afresh";
}

// ---- The walk ----------------------------------------------------------------

TEST_F(LocalScannerTest, WalkListsFilesHiddenFilesLinksAndNothingElse)
{
    WriteFile(FRoot + "/a.txt", "a");
    WriteFile(FRoot + "/.hidden.txt", "h");
    WriteFile(FRoot + "/sub/b.txt", "b");
    ASSERT_TRUE(MakeSymlink(FRoot + "/a.txt", FRoot + "/link-to-file"));
    // A link to nowhere is still an entry with a name, and the walk is expected to list it.
    ASSERT_TRUE(MakeSymlink(FRoot + "/nowhere", FRoot + "/dangling"));
    ASSERT_TRUE(MakeHardLink(FRoot + "/a.txt", FRoot + "/sub/a-again.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(FRoot + "/pipe").constData(), 0600), 0);
    // Creating a device node needs the CAP_MKNOD right on Linux; without it the assertion ends the
    // test here. The pipe and the device are the two entries that must be absent from the result.
    ASSERT_EQ(::mknod(QFile::encodeName(FRoot + "/null").constData(), S_IFCHR | 0600, makedev(1, 3)), 0);

    EXPECT_EQ(Walk({FRoot}), (QStringList{".hidden.txt", "a.txt", "dangling", "link-to-file", "sub/a-again.txt", "sub/b.txt"}));

    const TLocalFile* link = Found("link-to-file");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->IsSymLink());
    // The target holds one byte, whereas the link's own size on disk would be the length of the
    // path it stores.
    EXPECT_EQ(link->Size(), 1) << "a link's size is its target's";
    EXPECT_EQ(link->UUID(), FRoot + "/a.txt") << "a link and its target are one object";
    EXPECT_EQ(Found("a.txt")->UUID(), FRoot + "/a.txt");
    EXPECT_EQ(Found("dangling")->UUID(), FRoot + "/dangling");
    EXPECT_EQ(Found("sub/a-again.txt")->UUID(), FRoot + "/sub/a-again.txt") << "hard links are two names";
    EXPECT_EQ(Found("sub/a-again.txt")->LinkCount(), 2u);
    EXPECT_FALSE(Found("dangling")->Exists());
    // A UUID can also be had in two pieces. Wherever the cut falls, the pieces joined must give
    // the whole, for links, dangling links and hard links alike.
    for (const char* name : {"link-to-file", "a.txt", "dangling", "sub/a-again.txt"}) {
        const TFileInfo::TUUIDParts parts = Found(name)->UUIDParts();
        EXPECT_EQ(parts.Head + parts.Tail, Found(name)->UUID()) << name;
    }
}

TEST_F(LocalScannerTest, AWalkedFileExistsUntilItIsRemovedWhateverItsName)
{
    // The names cover each length of UTF-8 encoding: one byte, two for U+00E9 and U+00FF, three
    // for the two Japanese characters, and four for the emoji, which a QString holds as a
    // surrogate pair. A conversion that fails for one of them would make Exists miss a file that
    // is there.
    const QStringList names{QStringLiteral("plain.txt"), QStringLiteral("with space.txt"),
                            QStringLiteral("caf\u00e9.txt"), QStringLiteral("\u65e5\u672c.txt"),
                            QStringLiteral("smile \U0001F600.txt"), QStringLiteral("\u00ff.txt")};
    for (const QString& name : names)
        WriteFile(FRoot + "/" + name, "x");
    QStringList sorted = names;
    sorted.sort();
    ASSERT_EQ(Walk({FRoot}), sorted);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_NE(Found(name), nullptr);
        EXPECT_TRUE(Found(name)->Exists());
        ASSERT_TRUE(QFile::remove(FRoot + "/" + name));
        // Exists asks the disk at each call, so the same item changes its answer once the file is
        // gone. Its size and times, in contrast, stay as they were listed.
        EXPECT_FALSE(Found(name)->Exists());
    }
}

TEST_F(LocalScannerTest, SubfoldersAreWalkedOnlyWhenAsked)
{
    WriteFile(FRoot + "/a.txt", "a");
    WriteFile(FRoot + "/sub/b.txt", "b");
    // WalkFolder then never calls GetFolders, so "sub" is neither entered nor listed as a file.
    AppSettings().SetScanSubdirectories(false);
    EXPECT_EQ(Walk({FRoot}), QStringList{"a.txt"});
}

TEST_F(LocalScannerTest, ALinkLoopEndsAndEveryFileIsListedOnce)
{
    WriteFile(FRoot + "/a/file.txt", "x");
    ASSERT_TRUE(MakeSymlink(FRoot, FRoot + "/a/up"));
    // A relative target is resolved from the folder that holds the link, so "../a" inside "a"
    // leads to "a" itself. The walk enters the root and "a", then meets "up" and "same", which are
    // both folders already entered. This works only because a folder is recorded before its
    // subfolders are visited.
    ASSERT_TRUE(MakeSymlink("../a", FRoot + "/a/same"));
    EXPECT_EQ(Walk({FRoot}), QStringList{"a/file.txt"});
    EXPECT_TRUE(LogText().contains("Folder skipped (already scanned): "));
}

TEST_F(LocalScannerTest, AFolderReachedTwiceListsItsFilesOnce)
{
    WriteFile(FRoot + "/real/file.txt", "x");
    ASSERT_TRUE(MakeSymlink(FRoot + "/real", FRoot + "/linked"));
    const QStringList once{"real/file.txt"};

    SCOPED_TRACE("a linked folder in the tree");
    // Only the count is checked: whether the file appears below "real" or "linked" depends on
    // which of the two the disk lists first. With explicit roots in a fixed order the name is
    // certain, as in the next two steps. The trace labels add up until the test ends, so the
    // newest one tells the failing step.
    EXPECT_EQ(Walk({FRoot}).size(), 1);
    SCOPED_TRACE("overlapping roots, one through a link");
    EXPECT_EQ(Walk({FRoot + "/real", FRoot + "/linked"}), once);
    SCOPED_TRACE("the same root twice");
    EXPECT_EQ(Walk({FRoot + "/real", FRoot + "/real/"}), once);
    SCOPED_TRACE("a root inside another");
    EXPECT_EQ(Walk({FRoot, FRoot + "/real"}).size(), 1);
}

TEST_F(LocalScannerTest, ABindMountIsNotWalkedTwice)
{
    WriteFile(FRoot + "/a/file.txt", "x");
    QDir().mkpath(FRoot + "/b");
    TBindMount mount(FRoot + "/a", FRoot + "/b");
    // Mounting usually takes rights that a normal user lacks, so a refusal skips the test and does
    // not fail it.
    if (!mount.Active())
        GTEST_SKIP() << "bind mounts are refused here";
    EXPECT_EQ(Walk({FRoot}).size(), 1);
}

// A bind mount of a folder of the same file system is known only by the
// mount table, which names it by its resolved path: a root given through a
// link still finds it there.
TEST_F(LocalScannerTest, ABindMountBelowALinkedRootIsAnIndirectFolder)
{
    QDir().mkpath(FRoot + "/real/a");
    QDir().mkpath(FRoot + "/real/b");
    TBindMount mount(FRoot + "/real/a", FRoot + "/real/b");
    if (!mount.Active())
        GTEST_SKIP() << "bind mounts are refused here";
    ASSERT_TRUE(MakeSymlink(FRoot + "/real", FRoot + "/linked"));
    for (const char* root : {"/real", "/linked"}) {
        SCOPED_TRACE(root);
        // Maps each subfolder, named from below FRoot, to whether it is indirect. Comparing the
        // whole map also proves that exactly "a" and "b" were listed, and that they keep the
        // spelling of the root they were reached through, such as "/linked/b/".
        std::map<std::string, bool> indirect;
        for (const auto& folder : FScanner->GetFolders(*FScanner->GetFolderByName(FRoot + root), FIntake))
            indirect[folder->Name().mid(FRoot.size()).toStdString()] = FScanner->IsIndirectFolder(*folder);
        EXPECT_EQ(indirect, (std::map<std::string, bool>{{std::string(root) + "/a/", false},
                                                        {std::string(root) + "/b/", true}}));
    }
}

TEST_F(LocalScannerTest, AFileThroughALinkedRootIsKnownByItsRealPath)
{
    WriteFile(FRoot + "/real/file.txt", "x");
    ASSERT_TRUE(MakeSymlink(FRoot + "/real", FRoot + "/linked"));
    // The target itself passes through the linked folder, so it takes two steps to resolve:
    // alias.txt leads to linked/file.txt, which lies at real/file.txt. Both items must end with
    // that last path as their UUID.
    ASSERT_TRUE(MakeSymlink(FRoot + "/linked/file.txt", FRoot + "/real/alias.txt"));
    EXPECT_EQ(Walk({FRoot + "/linked"}), (QStringList{"linked/alias.txt", "linked/file.txt"}));
    EXPECT_EQ(Found("linked/file.txt")->UUID(), FRoot + "/real/file.txt");
    EXPECT_EQ(Found("linked/alias.txt")->UUID(), FRoot + "/real/file.txt");
    const TFileInfo::TUUIDParts parts = Found("linked/file.txt")->UUIDParts();
    EXPECT_EQ(parts.Head + parts.Tail, FRoot + "/real/file.txt");
    EXPECT_EQ(Found("linked/file.txt")->Path(), FRoot + "/linked/") << "the place stays as the scan found it";
}

// Each folder learns its resolved path from the folder that listed it; the
// answer must be what resolving the file's own path gives, at any depth and
// whether the link is a root, inside the tree or absent.
TEST_F(LocalScannerTest, FilesDeepBelowALinkAreKnownByTheirRealPath)
{
    WriteFile(FRoot + "/real/sub/deep/file.txt", "x");
    WriteFile(FRoot + "/plain/sub/deep/file.txt", "y");
    QDir().mkpath(FRoot + "/holder");
    ASSERT_TRUE(MakeSymlink(FRoot + "/real", FRoot + "/linked"));
    ASSERT_TRUE(MakeSymlink(FRoot + "/real", FRoot + "/holder/inner"));
    ASSERT_TRUE(MakeSymlink(FRoot + "/real/sub", FRoot + "/plain/sub/hop"));
    // In the case with "hop", the link leads to real/sub, so what follows it, deep/file.txt, is
    // appended there and gives real/sub/deep/file.txt. The last case has no link on its way, and
    // the real path equals the walked one.
    const struct
    {
        QString Root;
        QString File;  // below FRoot, as walked
        QString Real;  // below FRoot
    } cases[] = {
        {FRoot + "/linked", "linked/sub/deep/file.txt", "real/sub/deep/file.txt"},
        {FRoot + "/linked/sub", "linked/sub/deep/file.txt", "real/sub/deep/file.txt"},
        {FRoot + "/holder", "holder/inner/sub/deep/file.txt", "real/sub/deep/file.txt"},
        {FRoot + "/plain", "plain/sub/hop/deep/file.txt", "real/sub/deep/file.txt"},
        {FRoot + "/plain", "plain/sub/deep/file.txt", "plain/sub/deep/file.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Root.toStdString() + " " + c.File.toStdString());
        // All cases but the last lead to the same real folder, so the folders entered before must
        // be forgotten or the file would not be listed again.
        FScanner->Initialize();
        // Contains and not equality, since the root "plain" yields two files: one by its direct
        // path and one through "hop".
        ASSERT_TRUE(Walk({c.Root}).contains(c.File));
        const TLocalFile* file = Found(c.File);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->UUID(), FRoot + "/" + c.Real);
        const TFileInfo::TUUIDParts parts = file->UUIDParts();
        EXPECT_EQ(parts.Head + parts.Tail, FRoot + "/" + c.Real);
    }
}

TEST_F(LocalScannerTest, ThePseudoFileSystemsAreNeverEntered)
{
    // No option turns this rule on: the fixture has switched off the rules for links, hidden,
    // system and temporary items, and these folders are still refused.
    for (const char* folder : {"/proc", "/sys", "/dev"}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(CheckFolder(folder).first);
    }
}

TEST_F(LocalScannerTest, AnEntryWhoseNameIsNotTextIsPassedOverAndLogged)
{
    WriteFile(FRoot + "/good.txt", "g");
    // Names beyond ASCII are read as UTF-8, the plain ones by the quick path.
    WriteFile(FRoot + QStringLiteral("/gr\u00FC\u00DFe.txt"), "u");
    // The byte 0xFF never occurs in UTF-8, so no QString stands for this name. The file is
    // therefore made and removed with raw bytes, and the log shows the byte written out as \xFF.
    const QByteArray bad = QFile::encodeName(FRoot) + "/bad\xff.txt";
    const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The test home's own clean-up cannot name it.
    const auto cleanup = qScopeGuard([&] { ::unlink(bad.constData()); });
    EXPECT_EQ(Walk({FRoot}), (QStringList{QStringLiteral("good.txt"), QStringLiteral("gr\u00FC\u00DFe.txt")}));
    EXPECT_TRUE(LogText().contains("File skipped (invalid chars in file path): " + FRoot + "/bad\\xFF.txt\n"));
}

// Compares two ways to a folder's files: a listing of its own, and ListPassed on the names that a
// subfolder listing read but did not report. The walk uses the second to read each folder once, so
// the two must agree on records and order.
TEST_F(LocalScannerTest, FilesListedFromTheSubfolderListingsPassedNamesAreTheFilesOfAListingOfTheirOwn)
{
    // Every kind of entry: files, a hidden one, a folder, links to a file,
    // to a folder and to nowhere, a pipe and a name that is not text.
    WriteFile(FRoot + "/a.txt", "a");
    WriteFile(FRoot + "/.hidden", "hh");
    WriteFile(FRoot + "/sub/b.txt", "b");
    ASSERT_TRUE(MakeSymlink(FRoot + "/a.txt", FRoot + "/to-file"));
    ASSERT_TRUE(MakeSymlink(FRoot + "/sub", FRoot + "/to-folder"));
    ASSERT_TRUE(MakeSymlink(FRoot + "/nowhere", FRoot + "/dangling"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(FRoot + "/pipe").constData(), 0600), 0);
    const QByteArray bad = QFile::encodeName(FRoot) + "/bad\xff";
    const int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const auto cleanup = qScopeGuard([&] { ::unlink(bad.constData()); });

    // Builds handlers that write each record as one line of name, kind, target, size and inode, so
    // that whole listings compare as string lists. The handlers append to the caller's list by
    // reference, so it must outlive them and is not emptied between calls. The name is filled in
    // first; one that contained a marker such as %2 would be altered by the later arguments.
    const auto listing = [](QStringList& AOut) {
        LocalDirectory::TListHandlers handlers;
        handlers.OnEntry = [&AOut](TDirRecord&& ARecord) {
            AOut << QStringLiteral("%1 %2 %3 %4 %5")
                        .arg(ARecord.Name)
                        .arg(int(ARecord.Kind))
                        .arg(int(ARecord.Target))
                        .arg(ARecord.Size)
                        .arg(quint64(ARecord.Inode));
        };
        handlers.OnBadName = [&AOut](const QString& AName) { AOut << QStringLiteral("bad ") + AName; };
        return handlers;
    };
    QStringList files;
    QStringList folders;
    ASSERT_EQ(LocalDirectory::List(FRoot, TListWhat::lwFiles, listing(files)), 0);
    ASSERT_EQ(LocalDirectory::List(FRoot, TListWhat::lwFolders, listing(folders)), 0);
    // A fixed number keeps the comparison below from passing merely because both lists are empty.
    ASSERT_EQ(files.size(), 5) << files.join(u'|').toStdString();

    QStringList passedFolders;
    QStringList passedFiles;
    LocalDirectory::TPassedNames passed;
    ASSERT_EQ(LocalDirectory::List(FRoot, TListWhat::lwFolders, listing(passedFolders), &passed), 0);
    ASSERT_EQ(LocalDirectory::ListPassed(FRoot, passed, TListWhat::lwFiles, listing(passedFiles)), 0);
    EXPECT_EQ(passedFolders, folders);
    EXPECT_EQ(passedFiles, files) << "the same records, in the same order";

    // The second listing examines the names in the folder the first one
    // opened, even once its path names another folder.
    LocalDirectory::TPassedNames inSub;
    QStringList ignored;
    ASSERT_EQ(LocalDirectory::List(FRoot + "/sub", TListWhat::lwFolders, listing(ignored), &inSub), 0);
    // The path "sub" now names a new folder with a file of the same name, so a listing that opened
    // the path again would find the wrong file without any error.
    ASSERT_TRUE(QDir().rename(FRoot + "/sub", FRoot + "/moved"));
    WriteFile(FRoot + "/sub/b.txt", "another b");
    QStringList subFiles;
    ASSERT_EQ(LocalDirectory::ListPassed(FRoot + "/sub", inSub, TListWhat::lwFiles, listing(subFiles)), 0);
    ASSERT_EQ(subFiles.size(), 1);
    // The size tells the two files apart: the first b.txt holds 1 byte and the new one 9.
    EXPECT_TRUE(subFiles[0].startsWith("b.txt 0 0 1 ")) << subFiles[0].toStdString();

    // Without that folder at hand it opens the path again: a folder gone in
    // between fails as a listing of it would.
    QDir(FRoot + "/sub").removeRecursively();
    QDir(FRoot + "/moved").removeRecursively();
    LocalDirectory::TPassedNames names;
    // Only the names are copied, not the opened folder, which forces ListPassed to go by the path.
    names.Names = inSub.Names;
    // The link "to-folder" still exists, but its target was removed above, so opening it fails
    // with the same error as a missing folder.
    ASSERT_EQ(LocalDirectory::List(FRoot + "/to-folder", TListWhat::lwFolders, listing(ignored), &inSub), ENOENT);
    EXPECT_EQ(LocalDirectory::ListPassed(FRoot + "/sub", names, TListWhat::lwFiles, listing(ignored)), ENOENT);
}

// A stopped listing examines no further entry, whether it reads the folder
// or the names another listing passed over.
TEST_F(LocalScannerTest, AListingEndsWhenStopped)
{
    for (int i = 0; i < 50; ++i)
        WriteFile(FRoot + QStringLiteral("/f%1").arg(i), "x");
    QDir().mkpath(FRoot + "/sub");
    int asked = 0;
    int handed = 0;
    LocalDirectory::TListHandlers handlers;
    handlers.OnEntry = [&handed](TDirRecord&&) { ++handed; };
    // The question is asked before each entry: the first five calls let the listing go on and the
    // sixth, with asked at 6, stops it.
    handlers.Stopped = [&asked] { return ++asked > 5; };
    EXPECT_EQ(LocalDirectory::List(FRoot, TListWhat::lwFiles, handlers), ECANCELED);
    EXPECT_EQ(asked, 6);
    // At most five, not exactly five: the subfolder may be among the entries examined, and it is
    // not handed out when files are asked for.
    EXPECT_LE(handed, 5);

    LocalDirectory::TPassedNames passed;
    // The counter would stop this listing as well, and the names passed over must be complete for
    // the second half.
    handlers.Stopped = {};
    ASSERT_EQ(LocalDirectory::List(FRoot, TListWhat::lwFolders, handlers, &passed), 0);
    asked = 0;
    handed = 0;
    handlers.Stopped = [&asked] { return ++asked > 5; };
    EXPECT_EQ(LocalDirectory::ListPassed(FRoot, passed, TListWhat::lwFiles, handlers), ECANCELED);
    EXPECT_EQ(asked, 6);
    // Exactly five this time, because the subfolder was reported by the listing before and is not
    // among the passed names.
    EXPECT_EQ(handed, 5);
}

TEST_F(LocalScannerTest, AWalkListsAFoldersFilesFromItsSubfolderListingAndKeepsNothingAfterward)
{
    WriteFile(FRoot + "/a.txt", "a");
    WriteFile(FRoot + "/sub/b.txt", "b");
    TLocalFolder folder(FRoot);
    folder.SetOwner(FScanner);

    SCOPED_TRACE("outside a walk nothing is kept");
    // The status decides: with the scan finished, GetFolders still returns the subfolder but
    // leaves no names in the folder.
    ScanEngine().Progress().SetStatus(ssFinished);
    EXPECT_EQ(FScanner->GetFolders(folder, FIntake).size(), 1u);
    EXPECT_FALSE(folder.TakePassedNames());

    SCOPED_TRACE("in a walk the file listing takes what the subfolder listing kept");
    ScanEngine().InitializeScan(FConfig);
    ScanEngine().Progress().SetStatus(ssScanFolders);
    EXPECT_EQ(FScanner->GetFolders(folder, FIntake).size(), 1u);
    // The folder changes between the two listings: the files are those the
    // folder's one reading saw, each read when listed.
    WriteFile(FRoot + "/a.txt", "longer");
    WriteFile(FRoot + "/late.txt", "l");
    FScanner->ScanFolder(folder, true, FIntake);
    // TakePassedNames hands the names over and leaves the folder without any, so the names do not
    // stay in memory after ScanFolder has used them.
    EXPECT_FALSE(folder.TakePassedNames()) << "taken once";
    ScanEngine().Progress().SetStatus(ssFinished);
    ASSERT_EQ(ScanEngine().AllFiles().size(), 1u);
    EXPECT_EQ(ScanEngine().AllFiles()[0]->Name(), QStringLiteral("a.txt"));
    // Six bytes is the length of "longer": the name came from the subfolder listing, but the size
    // was read only when the files were listed. The file late.txt is absent because that one
    // reading did not see it, and b.txt because nothing descended into "sub".
    EXPECT_EQ(ScanEngine().AllFiles()[0]->Size(), 6);

    SCOPED_TRACE("the empty-folder scanner lists folders its own way and keeps nothing");
    TScannerEmptyFolders empty;
    Hosted(empty);
    TLocalFolder other(FRoot);
    other.SetOwner(&empty);
    // The status is set to that of a walk on purpose, so that an empty answer below comes from
    // this scanner and not from the scan being over.
    ScanEngine().Progress().SetStatus(ssScanFolders);
    EXPECT_EQ(empty.GetFolders(other, FIntake).size(), 1u);
    ScanEngine().Progress().SetStatus(ssFinished);
    EXPECT_FALSE(other.TakePassedNames());
}

TEST_F(LocalScannerTest, TheItemKeepsWhatTheListingReadSoNoRuleStatsAgain)
{
    WriteFile(FRoot + "/.file", "12345");
    ASSERT_TRUE(MakeHardLink(FRoot + "/.file", FRoot + "/other"));
    // The access time is left alone, and the change time is set to 1,600,000,000 seconds plus
    // 123,456,789 nanoseconds. ModifiedNs must return all of it, while Modified stops at
    // milliseconds and ends in 123.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(FRoot + "/.file").constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    struct stat st {};
    // Taken while the file still exists, as the values to compare with after it has been removed.
    ASSERT_EQ(::stat(QFile::encodeName(FRoot + "/.file").constData(), &st), 0);
    Walk({FRoot});
    const TLocalFile* item = Found(".file");
    ASSERT_NE(item, nullptr);

    // With both names gone, a rule or a getter that went back to the disk would find nothing.
    // Whatever is answered correctly from here on comes from the record made while listing.
    ASSERT_TRUE(QFile::remove(FRoot + "/.file"));
    ASSERT_TRUE(QFile::remove(FRoot + "/other"));
    EXPECT_EQ(item->Size(), 5);
    EXPECT_EQ(item->ModifiedNs(), 1'600'000'000'123'456'789LL);
    EXPECT_EQ(item->Modified(), QDateTime::fromMSecsSinceEpoch(1'600'000'000'123LL));
    EXPECT_EQ(item->Inode(), st.st_ino);
    EXPECT_EQ(item->Device(), st.st_dev);
    EXPECT_EQ(item->Kind(), TEntryKind::ekFile);
    EXPECT_TRUE(FScanner->IsHardLink(*item)) << "from the link count read while listing";
    EXPECT_TRUE(FScanner->IsHidden(*item));
    EXPECT_FALSE(FScanner->IsSymbolicLink(*item));
}

// ScanFiles takes listed paths as they are and walks no folder. Each of the nine entries has one
// outcome: three are found, two are not regular files, two are missing, and "relative.txt" and "/"
// count as listed but appear under no cause and not as missing.
TEST_F(LocalScannerTest, ExplicitFilesAreReadOneByOne)
{
    WriteFile(FRoot + "/a.txt", "a");
    WriteFile(FRoot + "/sub/b.txt", "b");
    ASSERT_EQ(::mkfifo(QFile::encodeName(FRoot + "/pipe").constData(), 0600), 0);
    ASSERT_TRUE(MakeSymlink(FRoot + "/sub", FRoot + "/linked"));
    ScanEngine().InitializeScan(FConfig);
    ScanEngine().Progress().SetStatus(ssScanFolders);
    TLeftOutTally leftOut;
    FScanner->ScanFiles(TPathList::FromPaths({FRoot + "/a.txt", FRoot + "/sub/../sub/b.txt", FRoot + "/sub",
                                              FRoot + "/pipe", FRoot + "/missing.txt", FRoot + "/gone/c.txt",
                                              FRoot + "/linked/b.txt", "relative.txt", "/"}),
                        leftOut, FIntake);
    ScanEngine().Progress().SetStatus(ssFinished);
    QStringList found;
    for (const auto& item : ScanEngine().AllFiles())
        found << item->FullName();
    // Not sorted, so this also checks that files arrive in the order they were listed. The path
    // with ".." is returned cleaned, and b.txt appears twice because two different paths to it
    // were listed.
    EXPECT_EQ(found, (QStringList{FRoot + "/a.txt", FRoot + "/sub/b.txt", FRoot + "/linked/b.txt"}));
    EXPECT_EQ(Found("sub/b.txt")->Path(), FRoot + "/sub/");
    // Through the linked folder, the file is known by where it lies.
    EXPECT_EQ(Found("linked/b.txt")->UUID(), FRoot + "/sub/b.txt");
    // A folder or a pipe where a file was listed is left out with a word;
    // a file or a folder that is gone is counted.
    const TScanLeftOut result = leftOut.Result();
    ASSERT_EQ(result.Causes.size(), 1u);
    EXPECT_EQ(result.Causes[0].Cause, "File skipped (not a regular file)");
    EXPECT_EQ(result.Causes[0].Count, 2);
    EXPECT_EQ(result.MissingListedFiles, 2);
    EXPECT_EQ(result.ListedFiles, 9);
    EXPECT_TRUE(LogText().contains("File skipped (not a regular file): " + FRoot + "/pipe"));
}

// ---- Folders -----------------------------------------------------------------

TEST_F(LocalScannerTest, FolderNamesEndWithTheDelimiterAndParentsStopAtTheRoot)
{
    // The chain of parents runs from "/a/b/" to "/a/" to "/" and ends with null, so a loop that
    // climbs by Parent comes to an end.
    TLocalFolder folder("/a/b");
    EXPECT_EQ(folder.Name(), "/a/b/");
    EXPECT_EQ(folder.DisplayName(), "/a/b/");
    auto parent = folder.Parent();
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->Name(), "/a/");
    auto root = parent->Parent();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Name(), "/");
    EXPECT_EQ(root->Parent(), nullptr);
    EXPECT_EQ(TLocalFolder("").Name(), "") << "an empty path never becomes the root";
}

TEST_F(LocalScannerTest, GetFoldersListsSubfoldersAndLinkedFolders)
{
    QDir().mkpath(FRoot + "/one");
    QDir().mkpath(FRoot + "/two");
    WriteFile(FRoot + "/file.txt", "f");
    ASSERT_TRUE(MakeSymlink(FRoot + "/one", FRoot + "/three"));
    // A link counts as a folder only if its target is one, so this link must be missing from the
    // result.
    ASSERT_TRUE(MakeSymlink(FRoot + "/file.txt", FRoot + "/not-a-folder"));
    auto root = FScanner->GetFolderByName(FRoot);
    QStringList names;
    for (const auto& folder : FScanner->GetFolders(*root, FIntake))
        names << folder->Name();
    names.sort();
    EXPECT_EQ(names, (QStringList{FRoot + "/one/", FRoot + "/three/", FRoot + "/two/"}));
    EXPECT_TRUE(FScanner->GetFolders(TFolder("/x/"), FIntake).empty()) << "only local folders are listed";
    // A folder that cannot be listed is skipped with a warning that says why,
    // and its files are not listed after it.
    const TLocalFolder missing(FRoot + "/missing");
    EXPECT_TRUE(FScanner->GetFolders(missing, FIntake).empty());
    // GetFolders takes the folder as const and still marks it, so this state belongs to the
    // listing and not to the folder's identity. Asking Unreadable makes sense only after a listing
    // has been tried.
    EXPECT_TRUE(missing.Unreadable());
    EXPECT_TRUE(LogText().contains(QStringLiteral("[Warning]: Folder skipped (cannot be read): ") + FRoot
                                   + "/missing/: No such file or directory"));
}

TEST_F(LocalScannerTest, DroppedDataNeedsAnExistingFolder)
{
    WriteFile(FRoot + "/file.txt", "f");
    QMimeData files;
    // Neither entry is an existing folder: one is a file and the other is missing. In the second
    // drop a single folder is enough, even with a file beside it.
    files.setUrls({QUrl::fromLocalFile(FRoot + "/file.txt"), QUrl::fromLocalFile(FRoot + "/missing")});
    EXPECT_FALSE(FScanner->CheckValidDragDropData(&files));
    QMimeData withFolder;
    withFolder.setUrls({QUrl::fromLocalFile(FRoot + "/file.txt"), QUrl::fromLocalFile(FRoot)});
    EXPECT_TRUE(FScanner->CheckValidDragDropData(&withFolder));
}

TEST_F(LocalScannerTest, WithoutAFolderPanelThePickersChooseNothing)
{
    // The panel is the desktop's (the start-up installs it); the scanner
    // alone keeps what it had.
    LocalScannerHooks() = TLocalScannerHooks();
    // Starts with one folder chosen, so a picker that emptied the list would be noticed as well as
    // one that added to it.
    TFolders folders;
    folders.push_back(std::make_unique<TLocalFolder>("/first"));
    FScanner->SelectFolders(folders);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->Name(), "/first/");
    EXPECT_EQ(FScanner->SelectFolder(), nullptr);
}

// ---- Answers of the scanner and its items -----------------------------------

TEST_F(LocalScannerTest, BucketKeysFollowTheNameOptions)
{
    // The two items differ only in letter case and must get the same key in each case, because
    // files are compared within a bucket and "Photo.JPG" and "photo.jpg" would otherwise never
    // meet.
    TDirRecord record;
    record.Name = "Photo.JPG";
    TLocalFile upper("/d/", record);
    record.Name = "photo.jpg";
    TLocalFile lower("/d/", record);
    const struct
    {
        bool Name, Extension;
        QStringList Key;
    } cases[] = {
        {true, true, {"photo.jpg"}},
        {true, false, {"photo"}},
        {false, true, {".jpg"}},
        {false, false, {"*"}},
    };
    for (const auto& c : cases) {
        AppSettings().SetIncludeFileName(c.Name);
        AppSettings().SetIncludeExtension(c.Extension);
        // The key follows the options as of the last preparation, so this must be repeated after
        // each change.
        PrepareScan(*FScanner);
        EXPECT_EQ(FScanner->GetBucketKeys(upper), c.Key);
        EXPECT_EQ(FScanner->GetBucketKeys(lower), c.Key);
    }
}

TEST_F(LocalScannerTest, XmpMaySkipOnlyForMediaWithTheOptionOnAndAScannerThatSkips)
{
    TDirRecord record;
    // The record is captured by reference and a new file is built at each call, so changing
    // record.Name between calls is enough to test another name. No such file exists on disk: the
    // name alone decides whether it is a medium.
    const auto maySkip = [&record](bool AScanSkipsXMP) {
        TLocalFile file("/d/", record);
        file.AllowSkipXMP(AScanSkipsXMP);
        return file.CanSkipXMP();
    };
    record.Name = "picture.jpeg";
    EXPECT_TRUE(maySkip(true));
    record.Name = "notes.txt";
    EXPECT_FALSE(maySkip(true));
    record.Name = "picture.jpeg";
    EXPECT_FALSE(maySkip(false));

    AppSettings().SetSkipXMP(true);
    PrepareScan(*FScanner);
    // SkipXMP is the scanner's side of the rule and follows the option once a scan has been
    // prepared; a file's CanSkipXMP needs both this answer and a suitable name.
    EXPECT_TRUE(FScanner->SkipXMP());
    AppSettings().SetSkipXMP(false);
    PrepareScan(*FScanner);
    EXPECT_FALSE(FScanner->SkipXMP());
}

TEST_F(LocalScannerTest, FeaturesAttributesAndSettingsNames)
{
    const TScannerFeatures features = FScanner->SupportedFeatures();
    for (const TScannerFeature feature : {sfDelete, sfTrash, sfMove, sfRename, sfUndo, sfLocalFS, sfSkipXMP,
                                          sfSymLink, sfHardLink, sfFileMask, sfScanSubdirs})
        EXPECT_TRUE(features.Contains(feature)) << feature;
    // Listed as absent on purpose: a feature that the scanner gains or loses has to change sides
    // here. Hard links are supported as such, while the option to skip them is not offered.
    for (const TScannerFeature feature : {sfViewFileWith, sfSkipJunctionPoints, sfSkipHardLinks, sfThreshold})
        EXPECT_FALSE(features.Contains(feature)) << feature;
    // Compared as a vector, so the order of the attributes counts too.
    EXPECT_EQ(FScanner->SupportedAttributes(), (std::vector<TSupportedAttribute>{atName, atPath, atSize, atGroup, atModified}));
    EXPECT_EQ(FScanner->GetSettingsInfo().SectionName, "Scan.Settings");
    EXPECT_EQ(FScanner->GetSettingsInfo().DataSectionName, "Scan.Settings.Data");
    EXPECT_EQ(FScanner->GetSettingsInfo().DefaultIncludeMasks, "*.*");
    EXPECT_EQ(FScanner->ProgressMethod(), spmDataSize);
    EXPECT_TRUE(FScanner->ExactMatch());
    EXPECT_FALSE(FScanner->ScanExcludedFolders());
}

TEST_F(LocalScannerTest, AttributesAndHintOfAnItem)
{
    WriteFile(FRoot + "/target.txt", "abc");
    ASSERT_TRUE(MakeSymlink(FRoot + "/target.txt", FRoot + "/link.txt"));
    auto link = MakeItem(FRoot + "/link.txt");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->GetAttributeValue(atName).toString(), "link.txt");
    EXPECT_EQ(link->GetAttributeValue(atPath).toString(), FRoot + "/");
    EXPECT_EQ(link->GetAttributeValue(atSize).toLongLong(), 3);
    // An item that belongs to no group answers 0, while an attribute outside the supported ones,
    // such as the title, gives an invalid value.
    EXPECT_EQ(link->GetAttributeValue(atGroup).toInt(), 0);
    EXPECT_FALSE(link->GetAttributeValue(atTitle).isValid());
    // Only the link has a hint, which shows where it leads; the ordinary file gives an empty text.
    EXPECT_EQ(link->HintText(), "File path(s) for this link:\n" + FRoot + "/target.txt");
    EXPECT_EQ(MakeItem(FRoot + "/target.txt")->HintText(), "");
    EXPECT_EQ(link->Drive(), GetVolumeRoot(FRoot + "/"));
    EXPECT_TRUE(link->Ready());
}

TEST_F(LocalScannerTest, AnItemLeavesItsGroupWhenFreed)
{
    WriteFile(FRoot + "/a.txt", "a");
    // Declared before the item and so destroyed after it. The group holds a bare pointer, and the
    // item has to take itself out when it is destroyed, or the group would be left with a dangling
    // one.
    TGroup group;
    auto item = MakeItem(FRoot + "/a.txt");
    group.Add(item.get());
    item.reset();
    EXPECT_EQ(group.Count(), 0);
}

// ---- Viewer ------------------------------------------------------------------

namespace {

// Stands in for the desktop: it writes down each request with its first address and reports
// success without opening anything. OpenUrl gives its answer through the callback, the others as a
// return value.
class TRecordingLauncher final : public TDesktopLauncher
{
public:
    void OpenUrl(const QUrl& AUrl, TOpenerVerdict AVerdict) override { AVerdict(Note("open " + AUrl.toString())); }
    bool ShowItems(const QList<QUrl>& AItems) override { return Note("show " + AItems.value(0).toString()); }
    bool ShowFolders(const QList<QUrl>& AFolders) override { return Note("folder " + AFolders.value(0).toString()); }
    bool ShowItemProperties(const QList<QUrl>& AItems) override { return Note("properties " + AItems.value(0).toString()); }
    QStringList Calls;

private:
    bool Note(const QString& ACall)
    {
        Calls << ACall;
        return true;
    }
};

} // namespace

TEST_F(LocalScannerTest, ViewerCommandsAskTheDesktopForTheItemsFile)
{
    WriteFile(FRoot + "/a.txt", "a");
    auto item = MakeItem(FRoot + "/a.txt");
    auto owned = std::make_unique<TRecordingLauncher>();
    // Ownership passes to Replace in the next line, so this pointer is the only way to the
    // recorded calls. It must not be used after the previous launcher has been put back.
    TRecordingLauncher* launcher = owned.get();
    auto previous = TDesktopLauncher::Replace(std::move(owned));
    const QString url = QUrl::fromLocalFile(FRoot + "/a.txt").toString();

    FScanner->ShowFile(*item);
    FScanner->ShowFileWith(*item);
    FScanner->ShowFileLocation(*item);
    FScanner->ShowProperties(*item);
    // The trash folder needs no item, so null is a valid argument here.
    FScanner->ShowTrashFolder(nullptr);
    TFileInfo notLocal;
    FScanner->ShowFile(notLocal);
    // Six commands leave five calls: the item that is not a local file is passed over without a
    // request. ShowFile and ShowFileWith end in the same request, which fits the missing
    // sfViewFileWith feature.
    EXPECT_EQ(launcher->Calls,
              (QStringList{"open " + url, "open " + url, "show " + url, "properties " + url, "open trash:///"}));
    // The launcher is global, so the former one has to return for the tests that follow.
    TDesktopLauncher::Replace(std::move(previous));
}

TEST_F(LocalScannerTest, WithoutAPreviewerThePreviewIsLeftWhite)
{
    // The previewer is the desktop's (the start-up installs it).
    LocalScannerHooks() = TLocalScannerHooks();
    WriteFile(FRoot + "/a.txt", "a");
    auto item = MakeItem(FRoot + "/a.txt");
    QImage image(4, 4, QImage::Format_ARGB32);
    // Black to begin with, so that white pixels can only come from ShowPreview.
    image.fill(Qt::black);
    FScanner->ShowPreview(*item, &image, {});
    // The value is opaque white, with alpha in the top byte. One inner pixel stands for the whole
    // image.
    EXPECT_EQ(image.pixel(1, 1), 0xFFFFFFFFu) << "without a previewer the image is cleared";
}
