// The scan engine: registry and current scanner, configuration, item intake,
// status and progress, and the item list's maintenance during a scan.

#include "ScanEngineFakes.h"

#include "Common.MainThread.h"
#include "qvlSearchFilter.h"
#include "uAppSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>

using namespace engine_test;

namespace {

// Fails in its constructor, so the registry's creation step raises before a scanner object exists.
// The test below registers it through ScannerClass to reach that path.
class TThrowingScanner final : public TScanner
{
public:
    TThrowingScanner() { throw std::runtime_error("no device"); }
};

} // namespace

// ---- Registry and current scanner ----

TEST(ScanEngine, ConstructibleWithTheDefaultPhasePause)
{
    // A default engine pauses for 500 ms. The other tests pass 0 ms, or use TEngineSetup, which
    // does so for them, wherever a pause would cost run time.
    TScanEngine engine;
    EXPECT_EQ(engine.PhasePause(), 500ms);
    EXPECT_EQ(TScanEngine(0ms).PhasePause(), 0ms);
    // Comparing the addresses of two calls shows that the accessor hands out one shared engine and
    // not a fresh object per call.
    EXPECT_EQ(&ScanEngine(), &ScanEngine());
}

TEST(ScanEngine, WithoutRegistryEveryQuestionAnswersEmpty)
{
    // No AddScanner call follows, so the questions below have no scanner to pass on to. Pointers
    // come back null, lists empty, capabilities false and the settings info equal to a default
    // one.
    TScanEngine engine(0ms);
    EXPECT_FALSE(engine.Registry().IsAvailableScanMode(cmSHA256));
    EXPECT_EQ(engine.CurrentScanner(), nullptr);
    EXPECT_EQ(engine.Registry().GetSettingsInfo(), TSettingsInfo());
    EXPECT_TRUE(engine.Registry().SupportedFeatures().IsEmpty());
    EXPECT_TRUE(engine.Registry().SupportedAttributes().empty());
    EXPECT_FALSE(engine.Registry().SupportsDelete());
    EXPECT_FALSE(engine.Registry().SupportsUndo());
    EXPECT_FALSE(engine.Registry().CheckValidDragDropData(nullptr));
    EXPECT_EQ(engine.Registry().GetFolderByName(QStringLiteral("/d")), nullptr);
    EXPECT_EQ(engine.Registry().SelectFolder(), nullptr);
    TFolders folders;
    engine.Registry().SelectFolders(folders);
    EXPECT_TRUE(folders.empty());

    // Nothing to initialise, nothing to start.
    engine.InitializeScan(TEngineSetup::AllFiles());
    // Without a scanner the start must leave no trace: the status stays idle and no thread is left
    // running.
    engine.StartScan(AppSettings(), false);
    EXPECT_EQ(engine.Status(), ssIdle);
    EXPECT_FALSE(engine.IsScanThreadRunning());
}

TEST(ScanEngine, UnknownScanModeRaisesAndKeepsTheMode)
{
    TEngineSetup setup;
    // TEngineSetup's constructor has already selected cmSHA256 once, which accounts for this first
    // activation.
    EXPECT_EQ(setup.Scanner->Activations, 1);
    try {
        // cmMusic was never registered here. FAIL() stands after the call so that a silent return
        // counts as a failure, while the expected exception skips it.
        setup.Engine.SetScanMode(cmMusic);
        FAIL() << "no exception";
    } catch (const EUnknownScanMode& e) {
        EXPECT_STREQ(e.what(), "Unknown scan mode");
    }
    EXPECT_EQ(setup.Engine.CurrentScanMode(), cmSHA256);
    EXPECT_EQ(setup.Engine.CurrentScanner(), setup.Scanner);
    // Selecting the mode that is already current is not skipped: the count goes from 1 to 2. It
    // also shows that the refused cmMusic call in between activated nothing.
    setup.Engine.SetScanMode(cmSHA256);
    EXPECT_EQ(setup.Scanner->Activations, 2) << "each selection activates the scanner";
}

TEST(ScanEngine, ScannerIsCreatedOnceAndARegistrationReplacesTheEarlierOne)
{
    TScanEngine engine(0ms);
    int created = 0;
    // The first factory adds 1 and the second adds 10, so the sum tells which ran and how often:
    // 10 is the second once, 1 the first once, 11 both, 20 the second twice.
    engine.Registry().AddScanner(cmFAST, [&] { ++created; return std::make_unique<TScanner>(); });
    engine.Registry().AddScanner(cmFAST, [&] { created += 10; return std::make_unique<TScanner>(); });
    engine.SetScanMode(cmFAST);
    TScanner* first = engine.CurrentScanner();
    // Asking again must give the same object. A second creation would show here as another address
    // and below as a count of 20.
    EXPECT_EQ(engine.CurrentScanner(), first);
    EXPECT_EQ(created, 10);
}

TEST(ScanEngine, AFailingScannerConstructionIsLoggedAndAnswersNothing)
{
    // The log is started before the engine, so that the failure lands in the fresh file that
    // LogText() reads at the end.
    StartLog();
    TScanEngine engine(0ms);
    engine.Registry().AddScanner(cmBBB, ScannerClass<TThrowingScanner>());
    // Unlike an unknown mode, this one is registered, so selecting it does not raise. The
    // constructor's exception is caught and logged, and the current scanner stays null.
    engine.SetScanMode(cmBBB);
    EXPECT_EQ(engine.CurrentScanner(), nullptr);
    EXPECT_FALSE(engine.Registry().SupportsDelete());
    EXPECT_EQ(engine.Registry().GetSettingsInfo(), TSettingsInfo());
    // Entry points that need the scanner do nothing without it.
    engine.ShowFile(nullptr);
    engine.ShowTrashFolder(nullptr);
    engine.Results().UpdateFilter(true);
    EXPECT_EQ(engine.Status(), ssIdle);
    // The log entry joins a fixed heading and the exception's own text with a line break; "no
    // device" comes from TThrowingScanner.
    EXPECT_TRUE(LogText().contains(QStringLiteral("Failed to instantiate scanner module\nno device")));
}

TEST(ScanEngine, CapabilitiesFollowTheScannerFeatures)
{
    // Three features are given. The table expects exactly their three capabilities to be true and
    // the remaining six to be false, so a mix-up between two features shows under the name of its
    // row.
    TEngineSetup setup({sfDelete, sfTrash, sfUndo});
    TScanEngine& e = setup.Engine;
    const struct { bool Actual; bool Expected; const char* Name; } cases[] = {
        {e.Registry().SupportsDelete(), true, "delete"},     {e.Registry().SupportsTrash(), true, "trash"},
        {e.Registry().SupportsUndo(), true, "undo"},         {e.Registry().SupportsMove(), false, "move"},
        {e.Registry().SupportsRename(), false, "rename"},    {e.Registry().SupportsHardLink(), false, "hard link"},
        {e.Registry().SupportsSymLink(), false, "symlink"},  {e.Registry().SupportsDragDrop(), false, "drag and drop"},
        {e.Registry().SupportsThreshold(), false, "threshold"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Actual, c.Expected) << c.Name;
    // The section name is built from the scanner's GetName(), which is "Tree" for the tree
    // scanner.
    EXPECT_EQ(e.Registry().GetSettingsInfo().SectionName, QStringLiteral("Tree.Settings"));
    EXPECT_EQ(e.Registry().SupportedAttributes(), (std::vector<TSupportedAttribute>{atName, atPath, atSize}));
}

// ---- Item intake ----

TEST(ScanEngine, AddFileOnlyDuringTheFolderPhaseAndFreesWhatItRefuses)
{
    TEngineSetup setup;
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    // The count is taken before any item is made. A refused item is owned by the unique_ptr passed
    // in, so it has to be gone again when AddFile has answered false.
    const int before = LiveItems();
    // After InitializeScan the status is idle, and intake is open only in the folder phase. The
    // same file is taken further down once the status is ssScanFolders.
    EXPECT_FALSE(setup.Engine.AddFile(std::make_unique<TTreeItem>(QStringLiteral("/d/"), TFileSpec{"a.txt", 1})));
    EXPECT_FALSE(setup.Engine.AddFile(nullptr));
    EXPECT_EQ(LiveItems(), before);

    // Opens the intake. From here on the engine owns what it takes, which is why the live count
    // ends two higher.
    setup.Engine.Progress().SetStatus(ssScanFolders);
    EXPECT_TRUE(setup.Engine.AddFile(std::make_unique<TTreeItem>(QStringLiteral("/d/"), TFileSpec{"a.txt", 1})));
    EXPECT_TRUE(setup.Engine.AddFile(std::make_unique<TTreeItem>(QStringLiteral("/d/"), TFileSpec{"b.txt", 1})));
    ASSERT_EQ(setup.Engine.AllFiles().size(), 2u);
    // The index is the item's zero-based place in AllFiles(), so the second item taken has index
    // 1.
    EXPECT_EQ(setup.Engine.AllFiles()[1]->IndexInList(), 1);
    EXPECT_EQ(setup.Engine.Progress().TotalCount(), 2);
    EXPECT_EQ(LiveItems(), before + 2);
}

TEST(ScanEngine, FileMasks)
{
    StartLog();
    // Masks are separated by semicolons and empty parts between them are passed over. A name has
    // to match an include mask and no exclude mask: "x.TMP" passes "*.*" but falls to "*.tmp",
    // while "keep.doc" meets neither "*.tmp" nor "~*". A question mark stands for exactly one
    // character, so "report?.doc" takes "report1.doc" and refuses "report12.doc".
    const struct { const char* Include; const char* Exclude; const char* Name; bool Taken; } cases[] = {
        {"*.JPG;;*.png", "", "A.jpg", true},   // masks and names are compared lower-cased
        {"*.JPG;;*.png", "", "b.PNG", true},
        {"*.JPG;;*.png", "", "notes.txt", false},
        {"*.*", "", "README", true},           // "*.*" takes names without a dot too
        {"*", "", "README", true},
        {"", "", "a.txt", false},              // no usable include mask refuses everything
        {";;", "", "a.txt", false},
        {"*.*", "*.*", "a.txt", false},
        {"*.*", "*.tmp;~*", "x.TMP", false},
        {"*.*", "*.tmp;~*", "~lock.doc", false},
        {"*.*", "*.tmp;~*", "keep.doc", true},
        {"report?.doc", "", "report1.doc", true},
        {"report?.doc", "", "report12.doc", false},
        {"[a-c]*.txt", "", "b1.txt", true},
        {"[a-c]*.txt", "", "d1.txt", false},
        {"[!a-c]*.txt", "", "d1.txt", true},
        {"[!a-c]*.txt", "", "a1.txt", false},
        {"[xyz].txt", "", "y.txt", true},
        {"[ab.txt", "", "[ab.txt", true},      // an unclosed bracket is an ordinary character
        {"*a*b*c", "", "aXbXc", true},
        {"*a*b*c", "", "aXbXcX", false},
    };
    for (const auto& c : cases) {
        // A new engine per row keeps masks and files of one row out of the next. The log was
        // started once before the loop, so it gathers the refusals of all rows.
        TEngineSetup setup;
        TScanConfig config;
        config.IncludeMasks = QString::fromLatin1(c.Include);
        config.ExcludeMasks = QString::fromLatin1(c.Exclude);
        setup.Engine.InitializeScan(config);
        setup.Scanner->Add(QStringLiteral("/m/"), {QString::fromLatin1(c.Name), 1});
        // Intake answers how many files were taken. With one file in the tree that is 1 or 0, and
        // the message prints the masks and the name of a failing row.
        EXPECT_EQ(setup.Intake(), c.Taken ? 1 : 0) << c.Include << " | " << c.Exclude << " | " << c.Name;
    }
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("File skipped (include masks): /m/notes.txt")));
    // This line can only come from the row with "*.*" on both sides. The other two rows that
    // refuse a.txt have no usable include mask and so never reach the exclude masks.
    EXPECT_TRUE(log.contains(QStringLiteral("File skipped (exclude masks): /m/a.txt")));
}

TEST(ScanEngine, MasksApplyOnlyForScannersWithFileMasks)
{
    // The empty feature set lacks sfFileMask, so "*.jpg" is not applied and notes.txt is taken. A
    // scanner with that feature refuses the same name under such a mask, as the table above shows.
    TEngineSetup setup(TScannerFeatures{});
    TScanConfig config;
    config.IncludeMasks = QStringLiteral("*.jpg");
    setup.Engine.InitializeScan(config);
    setup.Scanner->Add(QStringLiteral("/m/"), {QStringLiteral("notes.txt"), 1});
    EXPECT_EQ(setup.Intake(), 1);
}

TEST(ScanEngine, PreparedMasksFollowTheNextConfiguration)
{
    TEngineSetup setup;
    TScanConfig config;
    config.IncludeMasks = QStringLiteral("*.jpg");
    setup.Engine.InitializeScan(config);
    setup.Scanner->Add(QStringLiteral("/m/"), {QStringLiteral("a.png"), 1});
    EXPECT_EQ(setup.Intake(), 0);
    config.IncludeMasks = QStringLiteral("*.png");
    // Intake leaves the status in the folder phase, and InitializeScan does nothing while a scan
    // runs. The status therefore goes back to idle before the second configuration is given.
    setup.Engine.Progress().SetStatus(ssIdle);
    setup.Engine.InitializeScan(config);
    // The masks are reset after the new configuration is in place, so the next intake prepares
    // them from "*.png" and not from the earlier "*.jpg".
    setup.Engine.ResetPreparedMasks();
    // The tree belongs to the scanner and survives InitializeScan, so the same a.png is offered
    // again. It was refused the first time and is taken now, which shows the new masks at work.
    EXPECT_EQ(setup.Intake(), 1);
}

TEST(ScanEngine, NamesWithControlCharactersAreRefusedForLocalFiles)
{
    StartLog();
    // The control characters matter only together with sfLocalFS: the last row has the same name
    // as the first and is taken. In "\x01name" the escape ends before the "n", as that is no
    // hexadecimal digit, so the name holds the single character 1 there.
    const struct { TScannerFeatures Features; const char* Name; bool Taken; } cases[] = {
        {{sfLocalFS}, "bad\x01name.txt", false},
        {{sfLocalFS}, "tab\tname.txt", false},
        {{sfLocalFS}, "notes.txt~", true},   // a valid file name on Linux
        {{sfLocalFS}, "~$report.docx", true},
        {{}, "bad\x01name.txt", true},
    };
    for (const auto& c : cases) {
        TEngineSetup setup(c.Features);
        setup.Engine.InitializeScan(TEngineSetup::AllFiles());
        setup.Scanner->Add(QStringLiteral("/m/"), {QString::fromLatin1(c.Name), 1});
        EXPECT_EQ(setup.Intake(), c.Taken ? 1 : 0) << c.Name;
        // A refused name is met and skipped, as the window counts them.
        EXPECT_EQ(setup.Engine.ProgressInfo().SkippedCount, c.Taken ? 0 : 1) << c.Name;
        // The total counts files met, not files taken, so it is 1 in both outcomes. Only the
        // skipped count tells them apart.
        EXPECT_EQ(setup.Engine.ProgressInfo().TotalCount, 1) << c.Name;
    }
    const QString log = LogText();
    // In the log a control character is written as a visible escape, here a backslash followed by
    // x01 and below a backslash followed by t. The doubled backslash in the literal stands for
    // that one backslash.
    EXPECT_TRUE(log.contains(QStringLiteral("[Warning]: File skipped (invalid chars in file path): /m/bad\\x01name.txt")));
    EXPECT_TRUE(log.contains(QStringLiteral("[Warning]: File skipped (invalid chars in file path): /m/tab\\tname.txt")));
}

TEST(ScanEngine, FilesToScanLimitTheScanAndRememberTheSelection)
{
    StartLog();
    TEngineSetup setup;
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    // The list is given after InitializeScan, which empties it. A leading "+" or "-" is a mark and
    // not part of the path: "+" also puts the path into the loaded selection. The file y.txt is
    // listed twice, once with a mark and once without, and is kept once.
    setup.Engine.SetFilesToScan({QStringLiteral("+/a/x.txt"), QStringLiteral("-/a/y.txt"), QStringLiteral("/a/y.txt")});
    for (const char* name : {"x.txt", "y.txt", "z.txt", "X.txt"})
        setup.Scanner->Add(QStringLiteral("/a/"), {QString::fromLatin1(name), 1});
    setup.Intake();
    // Reading a missing key of this map gives false, so a name that never reached the item list
    // would count as not kept as well. The log line checked below shows that z.txt was turned away
    // by the list.
    std::map<QString, bool> kept;
    for (const auto& item : setup.Engine.AllFiles())
        kept[item->Name()] = setup.Engine.CheckFile(*item);
    EXPECT_TRUE(kept["x.txt"]);
    EXPECT_TRUE(kept["y.txt"]);
    EXPECT_FALSE(kept["z.txt"]);
    EXPECT_FALSE(kept["X.txt"]) << "paths are exact: /a/X.txt is another file";
    // Both paths come back without their marks, in the order given, with the repeated y.txt merged
    // into one entry.
    EXPECT_EQ(setup.Engine.FilesToScan(), (QStringList{"/a/x.txt", "/a/y.txt"}));
    EXPECT_EQ(setup.Engine.LoadedSelection(), QStringList{QStringLiteral("/a/x.txt")});
    EXPECT_TRUE(LogText().contains(QStringLiteral("File skipped (not in list): /a/z.txt")));

    // A running status would make InitializeScan return without effect, and the old list would
    // then still be there.
    setup.Engine.Progress().SetStatus(ssIdle);
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    EXPECT_TRUE(setup.Engine.FilesToScan().isEmpty());
    EXPECT_TRUE(setup.Engine.LoadedSelection().isEmpty());
}

TEST(ScanEngine, CheckFileAsksTheScannerAndCatchesItsFailures)
{
    StartLog();
    TEngineSetup setup;
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    setup.Scanner->Add(QStringLiteral("/c/"), {QStringLiteral("ok.txt"), 1});
    setup.Scanner->Add(QStringLiteral("/c/"), {QStringLiteral("refused.txt"), 1});
    setup.Scanner->Add(QStringLiteral("/c/"), {QStringLiteral(".hidden"), 1});
    // Refused and Hidden take effect in the scanner's CheckFile, not during intake. Feed still
    // hands over all three files, so Item() finds each of them.
    setup.Scanner->Refused = {QStringLiteral("refused.txt")};
    setup.Scanner->Hidden = {QStringLiteral(".hidden")};
    setup.Intake();
    EXPECT_TRUE(setup.Engine.CheckFile(*setup.Item("/c/ok.txt")));
    EXPECT_FALSE(setup.Engine.CheckFile(*setup.Item("/c/refused.txt")));
    // Read before the hidden file is checked, so that the change seen two lines later can only
    // come from that file. Raising the flag does not refuse the file: it is reported and still
    // taken.
    EXPECT_FALSE(setup.Engine.Progress().HiddenObjectsDetected());
    EXPECT_TRUE(setup.Engine.CheckFile(*setup.Item("/c/.hidden")));
    EXPECT_TRUE(setup.Engine.Progress().HiddenObjectsDetected());

    // The same ok.txt passed a moment ago, so the false answer now comes from the exception alone.
    // CheckFile turns it into a refusal and a log entry instead of letting it reach the caller.
    setup.Scanner->ThrowInCheck = true;
    EXPECT_FALSE(setup.Engine.CheckFile(*setup.Item("/c/ok.txt")));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Failed to equeue file for processing\ncheck failed")));
}

// ---- Folders ----

namespace {
// Builds a folder list from names, lets the engine rewrite that list in place and reads the names
// back in the resulting order.
QStringList Optimize(TEngineSetup& ASetup, const QStringList& ANames, bool ASubfolders)
{
    // The subfolder option is read from the application settings, which the tests share. It is set
    // on every call so that a row never inherits the value of the one before it.
    AppSettings().SetScanSubdirectories(ASubfolders);
    TFolders folders;
    for (const QString& name : ANames)
        folders.push_back(std::make_unique<TFolder>(name));
    ASetup.Engine.OptimizeFolders(folders);
    QStringList result;
    for (const auto& folder : folders)
        result << folder->Name();
    return result;
}
} // namespace

TEST(ScanEngine, OptimizeFolders)
{
    TEngineSetup setup;
    // Two spellings of one folder merge even without subfolders, and the first spelling given
    // survives. Nested folders are dropped only when subfolders are scanned, since the parent then
    // covers them. The expected order is that of names ending in a slash: a space sorts before
    // "/", so "/d/a b" precedes "/d/a", while "/d/ab" follows it.
    const struct { QStringList In; bool Subfolders; QStringList Out; } cases[] = {
        {{"/Users/me", "/Users/me/Pictures", "/Users/me/"}, true, {"/Users/me"}},
        {{"/Users/me", "/Users/me/Pictures"}, false, {"/Users/me", "/Users/me/Pictures"}},
        {{"/d/x", "/d/x/", "/d/x"}, false, {"/d/x"}},
        // Letter case makes another folder on Linux.
        {{"/d/Photos", "/d/photos"}, true, {"/d/Photos", "/d/photos"}},
        {{"/Users/me", "/users/me/"}, true, {"/Users/me", "/users/me/"}},
        // A name that sorts between a folder and its subfolder hides nothing.
        {{"/d/a/b", "/d/a b", "/d/a"}, true, {"/d/a b", "/d/a"}},
        {{"/d/ab", "/d/a"}, true, {"/d/a", "/d/ab"}},
        {{"/", "/etc", "/home/x"}, true, {"/"}},
    };
    // One engine serves all rows, because Optimize makes a new folder list and sets the option
    // each time.
    for (const auto& c : cases)
        EXPECT_EQ(Optimize(setup, c.In, c.Subfolders), c.Out) << c.In.join(QLatin1Char(',')).toStdString();
}

TEST(ScanEngine, OptimizeFoldersConvertsThroughTheScanner)
{
    TEngineSetup setup;
    // The replacements are given out of order on purpose. The result is sorted and "/lib/a/deep"
    // is gone because "/lib/a" covers it, so conversion has to come before sorting and before
    // nested folders are dropped. "/other" has no entry here and goes through the base class
    // unchanged.
    setup.Scanner->Conversions[QStringLiteral("/lib")] = {QStringLiteral("/lib/b"), QStringLiteral("/lib/a")};
    EXPECT_EQ(Optimize(setup, {"/lib", "/lib/a/deep", "/other"}, true), (QStringList{"/lib/a", "/lib/b", "/other"}));
}

// ---- Status, stop and restart ----

TEST(ScanEngine, StatusChangesAreLoggedAndAnnouncedOnce)
{
    StartLog();
    TEngineSetup setup;
    // Created after the setup, so that only status messages sent from here on are counted.
    TMessageCounter<TScanStatusMessage> messages;
    setup.Engine.Progress().SetStatus(ssAnalysing);
    setup.Engine.Progress().SetStatus(ssAnalysing);
    // On the main thread the message arrives during SetStatus itself, as no events are processed
    // before this line. The second call sets the value already held and so adds neither a message
    // nor a log line.
    EXPECT_EQ(messages.Values(), std::vector<int>{ssAnalysing});
    EXPECT_EQ(LogText().count(QStringLiteral("Scanner status: Analyzing files")), 1);
    // Running is judged by the status: no scan thread was started in this test.
    EXPECT_TRUE(setup.Engine.IsScanRunning());
}

TEST(ScanEngine, StatusFromAnotherThreadReachesTheMainThreadQueued)
{
    TEngineSetup setup;
    TMessageCounter<TScanStatusMessage> messages;
    std::thread worker([&] { setup.Engine.Progress().SetStatus(ssProcessing); });
    worker.join();
    // join() guarantees that SetStatus has returned on the worker, and the main thread has
    // processed no events since. A message delivered directly would already be counted here.
    EXPECT_EQ(messages.Count(), 0) << "queued, not delivered on the worker";
    // Events have to be processed for the queued message to arrive. Waiting on the count rather
    // than for a fixed time ends the wait as soon as it does.
    WaitWithEvents([&] { return messages.Count() == 1; });
    EXPECT_TRUE(messages.OnMainThread());
    EXPECT_EQ(setup.Engine.Status(), ssProcessing);
}

TEST(ScanEngine, StopScanActsOnlyOnARunningScan)
{
    StartLog();
    TEngineSetup setup;
    setup.Engine.StopScan();
    EXPECT_EQ(setup.Engine.Status(), ssIdle) << "an idle engine must stay able to start";
    setup.Engine.Progress().SetStatus(ssFinished);
    setup.Engine.StopScan();
    EXPECT_EQ(setup.Engine.Status(), ssFinished);
    // A finished engine goes back to idle through InitializeScan, not through StopScan, which left
    // ssFinished as it was.
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    EXPECT_EQ(setup.Engine.Status(), ssIdle);

    setup.Engine.Progress().SetStatus(ssComparing);
    EXPECT_FALSE(setup.Engine.Progress().Cancelled());
    // StopScan only asks for an end: the status becomes ssStopping and Cancelled() turns true. No
    // scan thread exists here to go on to a final status.
    setup.Engine.StopScan();
    EXPECT_EQ(setup.Engine.Status(), ssStopping);
    EXPECT_TRUE(setup.Engine.Progress().Cancelled());
    const QString log = LogText();
    // StopScan was called three times and logged once, so the calls on the idle and the finished
    // engine wrote nothing. "Tree" is the scanner's name.
    EXPECT_EQ(log.count(QStringLiteral("Stopping scan: Tree")), 1);
}

TEST(ScanEngine, InitializeScanWaitsForTheScanThreadToEnd)
{
    TEngineSetup setup;
    setup.Scanner->Add(QStringLiteral("/d/"), {QStringLiteral("a"), 1});
    TScanConfig config = TEngineSetup::AllFiles();
    // The walk needs at least one folder to look up, otherwise the scan thread would never call
    // OnGetFolderByName and the wait below would not end.
    config.IncludePaths = {QStringLiteral("/d/")};
    setup.Engine.InitializeScan(config);
    // Puts one item into the list by hand, so that the test can later see whether a refused
    // InitializeScan left it alone. The status then returns to idle, ready for StartScan.
    setup.Intake();
    setup.Engine.Progress().SetStatus(ssIdle);
    // The scan thread waits in its folder walk until the test lets it go.
    std::atomic<bool> inWalk{false};
    // Both flags are shared between the scan thread and the test, hence atomic. Between here and
    // the release the checks are EXPECT and not ASSERT: an early return would leave the scan
    // thread waiting on a flag that nobody sets.
    std::atomic<bool> release{false};
    // Set before StartScan, so the scan thread finds the hook in place. It reports that the walk
    // was reached and then sleeps in steps of 1 ms until released.
    setup.Scanner->OnGetFolderByName = [&](const QString&) {
        inWalk = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
    };

    setup.Engine.StartScan(AppSettings(), false);
    // The thread may or may not have entered its folder walk by now, so either status is right. It
    // cannot be further on, because the walk is held by the hook.
    EXPECT_TRUE(setup.Engine.Status() == ssStarted || setup.Engine.Status() == ssScanFolders);
    EXPECT_TRUE(setup.Engine.IsScanThreadRunning());
    WaitWithEvents([&] { return inWalk.load(); });
    // The last sort of a scan leaves the status idle while its thread still
    // runs: neither a new configuration nor a second scan may start now.
    setup.Engine.Progress().SetStatus(ssIdle);
    // The status alone would allow this call. The thread that still runs has to be what refuses
    // it, since freeing the items would take them away from under that thread.
    setup.Engine.InitializeScan(config);
    EXPECT_EQ(setup.Engine.AllFiles().size(), 1u) << "the items of the running scan were freed";
    // A second scan beside the held one would change the status; it stays idle because the call is
    // ignored.
    setup.Engine.StartScan(AppSettings(), false);
    EXPECT_EQ(setup.Engine.Status(), ssIdle);

    release = true;
    // The finish is awaited with events being processed. Once ssFinished is visible the thread no
    // longer counts as running, so the same InitializeScan call that was ignored above now empties
    // the list.
    WaitWithEvents([&] { return setup.Engine.Status() == ssFinished; });
    EXPECT_FALSE(setup.Engine.IsScanThreadRunning());
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    EXPECT_TRUE(setup.Engine.AllFiles().empty());
    EXPECT_EQ(setup.Engine.Status(), ssIdle);
}

TEST(ScanEngine, InitializeScanStartsAfresh)
{
    TEngineSetup setup;
    // Two files of equal size in different folders form one group, which gives the scan a result
    // to be cleared later.
    setup.Scanner->Add(QStringLiteral("/d/"), {QStringLiteral("a"), 5});
    setup.Scanner->Add(QStringLiteral("/e/"), {QStringLiteral("a"), 5});
    setup.Engine.Results().SetFilterCategory(CategoryAll);
    setup.Scan();
    ASSERT_EQ(setup.Engine.Results().FileCount(), 2);
    // From here to the search filter flag the test fills the state that a new scan has to reset:
    // current item, undo entry and active filter. Without these steps the checks at the end would
    // hold trivially.
    setup.Engine.Results().SetCurrentItem(setup.Engine.Results().FilteredFiles()[0]);
    // Clearing the results leaves the items in the engine and records one undo entry that refers
    // to them. A new scan frees the items, so that entry has to go as well.
    setup.Engine.ClearResults();
    ASSERT_EQ(setup.Engine.UndoStack().Entries().size(), 1u);
    // The field is set directly, because SetSearchFilterActive would also filter and sort the
    // results again.
    GlobalSearchFilter().FActive = true;

    // Refused while a scan runs.
    setup.Engine.Progress().SetStatus(ssComparing);
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    EXPECT_EQ(setup.Engine.AllFiles().size(), 2u);

    setup.Engine.Progress().SetStatus(ssFinished);
    // Counting starts after the refused call, so the single change expected at the end belongs to
    // the InitializeScan that takes effect.
    TMessageCounter<TResultSetChanged> changes;
    // Scan() has already initialised the scanner, so the test compares with this count and not
    // with a fixed number.
    const int initializations = setup.Scanner->Initializations;
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    EXPECT_EQ(setup.Scanner->Initializations, initializations + 1);
    EXPECT_TRUE(setup.Engine.AllFiles().empty());
    EXPECT_TRUE(setup.Engine.GroupList().empty());
    EXPECT_TRUE(setup.Engine.Results().Files().empty());
    EXPECT_TRUE(setup.Engine.UndoStack().Entries().empty());
    EXPECT_EQ(setup.Engine.Results().CurrentItem(), nullptr);
    EXPECT_EQ(setup.Engine.Progress().TotalCount(), 0);
    EXPECT_EQ(setup.Engine.Progress().DuplicateCount(), 0);
    EXPECT_FALSE(GlobalSearchFilter().FActive) << "a new scan starts with the search filter off";
    EXPECT_EQ(changes.Count(), 1);
    EXPECT_EQ(setup.Engine.Status(), ssIdle);
}

// ---- Progress ----

TEST(ScanEngine, ProgressKeepsTheLastPositiveTimeRemaining)
{
    // The predictor reads this variable as its clock in milliseconds. Time moves only when the
    // test sets it, so the estimates do not depend on the speed of the machine.
    std::int64_t now = 0;
    TEngineSetup setup(TScannerFeatures{}, [&now] { return now; });
    setup.Engine.Progress().SetCurrentPath(QStringLiteral("/d/x"));
    // Starts the prediction at time 0, before the first report is made.
    setup.Engine.Progress().ResetTimeRemaining();
    std::chrono::milliseconds last{0};
    // Reports 0, 10, 20 and 30 percent at 0, 1, 2 and 3 seconds. The first three give no estimate
    // yet; the fourth has to give one. Only its sign is checked, not its length.
    for (int step = 0; step <= 3; ++step) {
        now = step * 1000;
        setup.Engine.Progress().Report(step * 10);
        last = setup.Engine.ProgressInfo().TimeRemaining;
        if (step < 3) {
            EXPECT_EQ(last, 0ms) << "no estimate yet at step " << step;
        }
    }
    EXPECT_GT(last, 0ms);
    // At 100 percent nothing is left to wait for, so the new estimate is zero. The value shown
    // must stay at the last positive one; only ResetTimeRemaining brings it back to zero.
    now = 4000;
    setup.Engine.Progress().Report(100);
    const TScannerProgressInfo info = setup.Engine.ProgressInfo();
    EXPECT_EQ(info.TimeRemaining, last) << "an estimate of zero keeps the last positive one";
    EXPECT_FLOAT_EQ(info.PercentComplete, 100);
    EXPECT_EQ(info.CurrentPath, QStringLiteral("/d/x"));
    setup.Engine.Progress().ResetTimeRemaining();
    EXPECT_EQ(setup.Engine.ProgressInfo().TimeRemaining, 0ms);
}

TEST(ScanEngine, ReportCarriesTheLiveDuplicateCount)
{
    TEngineSetup setup;
    // The duplicate count is kept by the item class, not by the engine. It is cleared first so
    // that marks left by earlier items do not add to the 2 expected below.
    TFileInfo::Reset();
    // These items live on the stack and are never handed to the engine, which shows that Report
    // takes the count from the class and not from the engine's own list.
    TTreeItem a(QStringLiteral("/d/"), {QStringLiteral("a"), 1}), b(QStringLiteral("/d/"), {QStringLiteral("b"), 1});
    a.SetHasDuplicate(true);
    b.SetHasDuplicate(true);
    setup.Engine.Progress().Report(42.5);
    EXPECT_EQ(setup.Engine.Progress().DuplicateCount(), 2);
    EXPECT_FLOAT_EQ(setup.Engine.Progress().PercentComplete(), 42.5f);
    // The marks are taken back before the items go, because the count they feed is shared with the
    // tests that follow.
    a.SetHasDuplicate(false);
    b.SetHasDuplicate(false);
}

// ---- Item list ----

TEST(ScanEngine, DeleteItemsKeepsOrderFreesAndDetaches)
{
    TEngineSetup setup;
    // Five files of equal size make one group of five, so that removing two leaves a group that
    // still holds together.
    for (const char* name : {"a", "b", "c", "d", "e"})
        setup.Scanner->Add(QStringLiteral("/d/"), {QString::fromLatin1(name), 3});
    setup.Scan();
    ASSERT_EQ(setup.Engine.Results().FileCount(), 5);
    TFileInfo* b = setup.Item("/d/b");
    TFileInfo* d = setup.Item("/d/d");
    // The current item and the current pair both point to items about to be freed. They have to be
    // cleared along with them, or they would dangle.
    setup.Engine.Results().SetCurrentItem(d);
    setup.Engine.Results().SetCurrentPair({b, d});
    setup.Engine.ClearResults();  // one undo entry of all five
    const int live = LiveItems();

    // The predicate picks by address, so just these two objects match. The answer is the number of
    // items left, not removed. After this call b and d point to freed memory and are not used
    // again.
    const int left = setup.Engine.DeleteItemsIf([&](const TFileInfo& item) { return &item == b || &item == d; });
    EXPECT_EQ(left, 3);
    EXPECT_EQ(LiveItems(), live - 2);
    QStringList names;
    for (const auto& item : setup.Engine.AllFiles())
        names << item->Name();
    EXPECT_EQ(names, (QStringList{"a", "c", "e"}));
    EXPECT_EQ(setup.Engine.Results().CurrentItem(), nullptr);
    EXPECT_EQ(setup.Engine.Results().CurrentPair().first, nullptr);
    ASSERT_EQ(setup.Engine.GroupList().size(), 1u);
    // The group and the undo entry also refer to the items. Both go from five to three members
    // instead of vanishing or keeping freed pointers.
    EXPECT_EQ(setup.Engine.GroupList()[0]->Count(), 3);
    ASSERT_EQ(setup.Engine.UndoStack().Entries().size(), 1u);
    EXPECT_EQ(setup.Engine.UndoStack().Entries()[0].ItemsProcessed.size(), 3u);
}

TEST(ScanEngine, FilterByUUIDKeepsEachObjectOnceWithExactCase)
{
    TEngineSetup setup;
    // One object reached twice, with a name that differs only in letter case
    // between the two copies: a case-blind sort may leave them apart.
    for (const char* uuid : {"/p/A.jpg", "/p/a.jpg", "/p/A.jpg", "/p/b.jpg", "/p/a.jpg"})
        setup.Scanner->Add(QStringLiteral("/p/"), {QStringLiteral("x"), 7, {}, QString::fromLatin1(uuid)});
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    setup.Intake();
    // Taken after the intake, so the difference is what the filter itself frees: five items with
    // three different UUIDs leave two to drop.
    const int live = LiveItems();
    EXPECT_EQ(setup.Engine.FilterByUUID(), 3);
    EXPECT_EQ(LiveItems(), live - 2);
    QStringList uuids;
    for (const auto& item : setup.Engine.AllFiles())
        uuids << item->UUID();
    // The two spellings of a.jpg are equal when case is ignored, so the exact comparison orders
    // them, and a capital letter has the lower code. Both copies of each spelling end up side by
    // side, where the repeat is found.
    EXPECT_EQ(uuids, (QStringList{"/p/A.jpg", "/p/a.jpg", "/p/b.jpg"}));
}

TEST(ScanEngine, FilterByUUIDOrdersCaselessThenExactThenAsFound)
{
    TEngineSetup setup;
    // The seven UUIDs all differ exactly, so none is dropped and only the order is tested.
    for (const char* uuid : {"/p/ab", "/p/a", "/P/a", "/p/aB", "/p/A", "/p/a/", "/p/"})
        setup.Scanner->Add(QStringLiteral("/p/"), {QStringLiteral("x"), 7, {}, QString::fromLatin1(uuid)});
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    setup.Intake();
    EXPECT_EQ(setup.Engine.FilterByUUID(), 7);
    QStringList uuids;
    for (const auto& item : setup.Engine.AllFiles())
        uuids << item->UUID();
    // Ignoring case, "/p/" comes first as the start of the others. "/P/a", "/p/A" and "/p/a" are
    // then equal and are ordered by exact code, capitals first. "/p/a/" comes before the two
    // ending in b because a slash has a lower code than a letter.
    EXPECT_EQ(uuids, (QStringList{"/p/", "/P/a", "/p/A", "/p/a", "/p/a/", "/p/aB", "/p/ab"}));
}

TEST(ScanEngine, FilterByUUIDOrdersAsAWholeTextSortWhereverTheUUIDsAreSplit)
{
    // UUIDs over a few letters, cases and separators: split in the middle by
    // the test items, their heads start one another, equal one another but
    // for case, or part early. The answer is a plain sort of whole texts.
    std::vector<QString> uuids;
    // A fixed seed makes the run repeatable, so a failing order can be reproduced.
    std::uint32_t seed = 12345;
    // A linear congruential generator: the unsigned product wraps at 32 bits by definition. The
    // upper 16 bits are used because the lowest bits of such a sequence repeat after very few
    // steps.
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    const QString letters = QStringLiteral("aAbB/z");
    for (int i = 0; i < 400; ++i) {
        QString uuid;
        // Lengths run from 1 to 9 letters. With six letters to choose from, the short texts
        // readily repeat, which gives the filter duplicates to drop as well as an order to keep.
        const int length = 1 + static_cast<int>(next() % 9);
        for (int k = 0; k < length; ++k)
            uuid += letters[static_cast<qsizetype>(next() % letters.size())];
        uuids.push_back(uuid);
    }
    TEngineSetup setup;
    for (const QString& uuid : uuids)
        setup.Scanner->Add(QStringLiteral("/p/"), {QStringLiteral("x"), 7, {}, uuid});
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    setup.Intake();

    std::vector<QString> expected = uuids;
    // The reference compares whole texts, first without regard to case and then exactly. TTreeItem
    // hands out its UUID in two halves, so the engine has to reach the same order without being
    // misled by where the cut falls.
    std::stable_sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
        if (const int folded = QString::compare(a, b, Qt::CaseInsensitive))
            return folded < 0;
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    // std::unique removes only neighbours, which is enough here because the sort has put exactly
    // equal texts side by side.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    setup.Engine.FilterByUUID();
    std::vector<QString> found;
    for (const auto& item : setup.Engine.AllFiles())
        found.push_back(item->UUID());
    EXPECT_EQ(found, expected);
}

// One file of one name reached under a second one (a bind mount of the
// file) has one device and inode: it is one item, the first found, in both
// filters; files of several names (hard links) stay several items. The
// second name is logged and counted among what the scan left out.
TEST(ScanEngine, OneFileUnderTwoNamesIsOneItemInBothFilters)
{
    StartLog();
    // Sets the inode that the constructor does not take. Items with the same non-zero Node share a
    // storage key; with 0 the item answers that it has none, so it is never merged with another.
    const auto spec = [](const char* AName, int ASize, std::uint64_t ANode) {
        TFileSpec file(QString::fromLatin1(AName), ASize);
        file.Node = ANode;
        return file;
    };
    for (const bool exact : {true, false}) {
        SCOPED_TRACE(exact ? "the exact filter" : "the UUID filter");
        TEngineSetup setup;
        setup.Scanner->Add(QStringLiteral("/a/"), spec("one", 7, 5));
        setup.Scanner->Add(QStringLiteral("/b/"), spec("two", 7, 5));    // a second name of /a/one
        setup.Scanner->Add(QStringLiteral("/c/"), spec("copy", 7, 9));
        setup.Scanner->Add(QStringLiteral("/d/"), spec("lone", 3, 11));
        setup.Scanner->Add(QStringLiteral("/d/"), spec("lone2", 3, 11));  // nothing but itself
        setup.Scanner->Add(QStringLiteral("/e/"), spec("hard1", 4, 0));
        setup.Scanner->Add(QStringLiteral("/e/"), spec("hard2", 4, 0));
        setup.Engine.InitializeScan(TEngineSetup::AllFiles());
        setup.Intake();
        QStringList left;
        if (exact) {
            // Seven items go in. "two" and "lone2" are dropped as second names, which leaves five.
            // Then "lone" is the only item of size 3 and goes too, leaving four. Had sizes been
            // counted first, lone and lone2 would have vouched for each other.
            const auto counts = setup.Engine.FilterByUUIDAndSize();
            EXPECT_EQ(counts.AfterUUID, 5);
            EXPECT_EQ(counts.AfterSize, 4);
        } else {
            EXPECT_EQ(setup.Engine.FilterByUUID(), 5);
        }
        for (const auto& item : setup.Engine.AllFiles())
            left << item->FullName();
        // Sorted because this test is about which items remain, not about their order.
        left.sort();
        EXPECT_EQ(left, exact ? QStringList({"/a/one", "/c/copy", "/e/hard1", "/e/hard2"})
                              : QStringList({"/a/one", "/c/copy", "/d/lone", "/e/hard1", "/e/hard2"}));
        const TScanLeftOut leftOut = setup.Engine.LeftOut();
        // Both second names share one cause with a count of 2. In the exact filter "lone" is
        // dropped as well, but for its size, and that is not counted among what was left out.
        ASSERT_EQ(leftOut.Causes.size(), 1u);
        EXPECT_EQ(leftOut.Causes[0].Cause, "File skipped (already scanned)");
        EXPECT_EQ(leftOut.Causes[0].Count, 2);
    }
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("File skipped (already scanned): /b/two")));
    EXPECT_TRUE(log.contains(QStringLiteral("File skipped (already scanned): /d/lone2")));
}

// What the masks leave out is counted by the words of its log line, and a
// new scan counts afresh.
TEST(ScanEngine, WhatTheMasksLeaveOutIsCountedByTheWordsOfTheLog)
{
    TEngineSetup setup;
    TScanConfig config;
    config.IncludeMasks = QStringLiteral("*.jpg;*.txt");
    config.ExcludeMasks = QStringLiteral("~*");
    setup.Engine.InitializeScan(config);
    // The three .doc names match no include mask. "~d.txt" matches "*.txt" first and then falls to
    // "~*", so it counts under the exclude masks. Only e.txt is taken.
    for (const char* name : {"a.doc", "b.doc", "c.doc", "~d.txt", "e.txt"})
        setup.Scanner->Add(QStringLiteral("/m/"), {QString::fromLatin1(name), 1});
    EXPECT_EQ(setup.Intake(), 1);
    const TScanLeftOut leftOut = setup.Engine.LeftOut();
    ASSERT_EQ(leftOut.Causes.size(), 2u);
    EXPECT_EQ(leftOut.Causes[0].Cause, "File skipped (include masks)");
    EXPECT_EQ(leftOut.Causes[0].Count, 3);
    EXPECT_EQ(leftOut.Causes[1].Cause, "File skipped (exclude masks)");
    EXPECT_EQ(leftOut.Causes[1].Count, 1);
    EXPECT_TRUE(leftOut.Folders.empty());
    setup.Engine.Progress().SetStatus(ssIdle);
    setup.Engine.InitializeScan(config);
    EXPECT_TRUE(setup.Engine.LeftOut().IsEmpty());
}

TEST(ScanEngine, TheOneStepExactFilterLeavesWhatTheUUIDAndSizeFiltersLeaveInTheirOrder)
{
    // Each case: (UUID, size) per item, in walk order. Objects reached twice
    // (some with the other copy's case), a copy that leaves its size alone,
    // sizes shared by items of other UUIDs, one UUID listed with two sizes
    // (a file that changed between two listings), UUIDs split at varying
    // places by the test items, and a list with no lone size at all.
    using TCase = std::vector<std::pair<std::string, int>>;
    // Beyond one run of the step's workers: folders that span two runs, and
    // objects reached again thousands of items later.
    TCase large;
    // Three folders of 3000 files each. Sizes run from 100 to 2999 and repeat every 2900 items, so
    // each size has at least three holders and no item is dropped for its size.
    for (int i = 0; i < 9000; ++i)
        large.emplace_back("/big/" + std::to_string(i / 3000) + "/f" + std::to_string(i % 3000), 100 + i % 2900);
    // Lists ten earlier items once more, at 0, 997 and so on up to 8973, with the same UUID and
    // size. The list has 9010 entries and should shrink to 9000.
    for (int i = 0; i < 9000; i += 997)
        large.emplace_back(large[static_cast<std::size_t>(i)].first, 100 + i % 2900);
    // In the second case /p/x is listed twice with size 5, so it has a partner only until its copy
    // is dropped; /p/y and /q/y are what remains. In the fourth case one UUID has two sizes, and
    // the listing that is kept decides whether /r/other or /r/third still has a partner.
    std::vector<TCase> cases = {
        {{"/p/A.jpg", 7}, {"/p/a.jpg", 7}, {"/p/A.jpg", 7}, {"/p/b.jpg", 7}, {"/p/a.jpg", 7}},
        {{"/p/x", 5}, {"/p/x", 5}, {"/p/y", 9}, {"/q/y", 9}, {"/p/z", 1}},
        {{"/p/ab", 3}, {"/p/a", 3}, {"/P/a", 4}, {"/p/aB", 3}, {"/p/A", 4}, {"/p/a/", 3}, {"/p/", 4}},
        {{"/r/same", 2}, {"/r/same", 6}, {"/r/other", 2}, {"/r/third", 6}},
        {{"/s/1", 8}, {"/s/2", 8}, {"/s/3", 8}, {"/s/1", 8}, {"/t/1", 9}, {"/t/2", 9}},
        {{"/u/only", 1}},
        {},
    };
    cases.push_back(large);
    // Runs one case on an engine of its own and returns everything to be compared: the items left
    // in order, both counts and the number of items freed.
    const auto outcome = [](const TCase& ACase, bool AOneStep) {
        TEngineSetup setup;
        int n = 0;
        // Names are numbered in walk order, so the result shows which copy of a repeated UUID was
        // kept, not merely that one was.
        for (const auto& [uuid, size] : ACase)
            setup.Scanner->Add(QStringLiteral("/p/"), {QStringLiteral("f%1").arg(n++), size, {}, QString::fromStdString(uuid)});
        setup.Engine.InitializeScan(TEngineSetup::AllFiles());
        setup.Intake();
        const int live = LiveItems();
        int afterUUID = 0;
        int afterSize = 0;
        if (AOneStep) {
            const auto counts = setup.Engine.FilterByUUIDAndSize();
            afterUUID = counts.AfterUUID;
            afterSize = counts.AfterSize;
        } else {
            afterUUID = setup.Engine.FilterByUUID();
            afterSize = setup.Engine.FilterBySize();
        }
        QStringList left;
        for (const auto& item : setup.Engine.AllFiles())
            left << item->Name() + QLatin1Char('=') + item->UUID();
        return std::tuple(left, afterUUID, afterSize, live - LiveItems());
    };
    for (const TCase& c : cases) {
        // The two separate filters serve as the reference, and the combined step has to match them
        // in every part of the tuple. Only the first 20 names are printed, as the large case has
        // thousands.
        const auto expected = outcome(c, false);
        EXPECT_EQ(outcome(c, true), expected) << std::get<0>(expected).mid(0, 20).join(u' ').toStdString();
        EXPECT_EQ(std::get<3>(expected), static_cast<int>(c.size()) - std::get<2>(expected)) << "every dropped item is freed";
    }
}

TEST(ScanEngine, DroppedItemsAreFreedAndAnItemStillInAGroupLeavesIt)
{
    TEngineSetup setup;
    for (const char* name : {"a", "b", "c", "d", "e", "f"})
        setup.Scanner->Add(QStringLiteral("/g/"), {QString::fromLatin1(name), 1});
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    setup.Intake();
    // Looks an item up afresh by name on each call, so no pointer is held across a step that may
    // free it.
    const auto at = [&](const char* name) { return setup.Item(QStringLiteral("/g/") + QLatin1String(name)); };
    setup.Engine.AssignGroups({{{at("a"), at("b"), at("c")}}, {{at("d"), at("e")}}});
    // "f" is in no group; "c" is in one but never became usable.
    at("c")->SetReady(false);
    const int live = LiveItems();
    // The answer is the number left: a, b, d and e. Two items are freed, one outside any group and
    // one inside, and the latter must also leave its group's file list.
    EXPECT_EQ(setup.Engine.DeleteUnusableItems(), 4);
    EXPECT_EQ(LiveItems(), live - 2);
    ASSERT_EQ(setup.Engine.GroupList().size(), 2u);
    QStringList first;
    for (const TFileInfo* item : setup.Engine.GroupList()[0]->Files())
        first << item->Name();
    EXPECT_EQ(first, (QStringList{"a", "b"}));
    EXPECT_EQ(setup.Engine.GroupList()[1]->Count(), 2);
}

TEST(ScanEngine, TheSameFolderTwiceNeverGroupsAFileWithItself)
{
    TEngineSetup setup;
    setup.Scanner->Add(QStringLiteral("/s/"), {QStringLiteral("one"), 10});
    setup.Scanner->Add(QStringLiteral("/s/"), {QStringLiteral("two"), 20});
    // Walking /s/ twice gives four items with two UUIDs. The UUID filter reduces them to one of
    // size 10 and one of size 20, and the size filter then drops both. With the filters the other
    // way round each file would pass as a partner of its own copy.
    setup.Scan(TEngineSetup::AllFiles(), {QStringLiteral("/s/"), QStringLiteral("/s/")});
    EXPECT_TRUE(setup.Engine.GroupList().empty());
    EXPECT_TRUE(setup.Engine.AllFiles().empty());
}

TEST(ScanEngine, FilterBySizeDropsItemsWithoutAPartnerOfTheirSize)
{
    // What remains keeps its walk order and is not sorted by size: 7, 10, 3, 10, 3 loses the 7 and
    // leaves 10, 10, 3, 3.
    const struct { std::vector<int> Sizes; std::vector<int> Left; } cases[] = {
        {{10, 10, 7}, {10, 10}},
        {{7, 10, 3, 10, 3}, {10, 10, 3, 3}},
        {{1, 2}, {}},
        {{5}, {}},
        {{4, 4}, {4, 4}},
    };
    for (const auto& c : cases) {
        TEngineSetup setup;
        int n = 0;
        for (int size : c.Sizes)
            setup.Scanner->Add(QStringLiteral("/z/"), {QStringLiteral("f%1").arg(n++), size});
        setup.Engine.InitializeScan(TEngineSetup::AllFiles());
        setup.Intake();
        // Called without the UUID filter before it. The names are all different, so there would be
        // nothing for that filter to drop.
        setup.Engine.FilterBySize();
        std::vector<int> left;
        for (const auto& item : setup.Engine.AllFiles())
            left.push_back(static_cast<int>(item->Size()));
        EXPECT_EQ(left, c.Left);
    }
}

TEST(ScanEngine, FinishGroupsDropsSinglesAndNumbersBySize)
{
    TEngineSetup setup;
    for (const char* name : {"s1", "s2", "b1", "b2", "b3", "c1", "c2", "lone"})
        setup.Scanner->Add(QStringLiteral("/g/"), {QString::fromLatin1(name), 1});
    setup.Engine.InitializeScan(TEngineSetup::AllFiles());
    setup.Intake();
    const auto at = [&](const char* name) { return setup.Item(QStringLiteral("/g/") + QLatin1String(name)); };
    // Sizes are per item: groups "s" (2 items) and "c" (2 items) tie on size 2.
    std::vector<TDuplicateGroup> groups{{{at("s1"), at("s2")}}, {{at("b1"), at("b2"), at("b3")}},
                                        {{at("lone")}}, {{at("c1"), at("c2")}}};
    setup.Engine.AssignGroups(groups);
    // AssignGroups numbers the groups from 1 in the order given, and "lone" is in the third.
    // FinishGroups numbers them anew after dropping and sorting.
    EXPECT_EQ(at("lone")->GroupNo(), 3);
    const int live = LiveItems();
    // Group "b" has three items of size 1 and comes first. The other two have size 2 each, so
    // "/g/c1" before "/g/s1" decides. After this call at("lone") would find nothing.
    setup.Engine.FinishGroups();
    EXPECT_EQ(LiveItems(), live - 1) << "the item of a single group goes with it";
    ASSERT_EQ(setup.Engine.GroupList().size(), 3u);
    const auto& list = setup.Engine.GroupList();
    EXPECT_EQ(list[0]->Files().front()->Name(), QStringLiteral("b1"));
    EXPECT_EQ(list[1]->Files().front()->Name(), QStringLiteral("c1")) << "equal sizes by the first full name";
    EXPECT_EQ(list[2]->Files().front()->Name(), QStringLiteral("s1"));
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i]->GroupNo(), static_cast<int>(i) + 1);
        EXPECT_TRUE(list[i]->Expanded());
    }
    EXPECT_EQ(list[0]->Size(), 3u);
}

TEST(ScanEngine, GroupingThroughTheEngine)
{
    TEngineSetup setup;
    // The base comparison goes by size alone, so z.bin joins the two y.txt files although its name
    // differs. Two files of 100 make 200 and three of 50 make 150, so the group with fewer items
    // but more bytes is number 1.
    setup.Scanner->Add(QStringLiteral("/a/"), {QStringLiteral("x.jpg"), 100});
    setup.Scanner->Add(QStringLiteral("/b/"), {QStringLiteral("x.jpg"), 100});
    setup.Scanner->Add(QStringLiteral("/b/"), {QStringLiteral("y.txt"), 50});
    setup.Scanner->Add(QStringLiteral("/c/"), {QStringLiteral("y.txt"), 50});
    setup.Scanner->Add(QStringLiteral("/c/"), {QStringLiteral("z.bin"), 50});
    setup.Scanner->Add(QStringLiteral("/c/"), {QStringLiteral("unique"), 1});
    setup.Scan();
    ASSERT_EQ(setup.Engine.GroupList().size(), 2u);
    // Within a group the items follow their full names, and the groups follow their numbers.
    EXPECT_EQ(setup.FilteredNames(),
              (QStringList{"/a/x.jpg", "/b/x.jpg", "/b/y.txt", "/c/y.txt", "/c/z.bin"}));
    EXPECT_EQ(setup.Item("/a/x.jpg")->GroupNo(), 1) << "the larger group comes first";
    EXPECT_EQ(setup.Item("/b/y.txt")->GroupNo(), 2);
    EXPECT_EQ(setup.Item("/c/unique"), nullptr);
}

TEST(ScanEngine, ResultsDoNotDependOnTheIntakeOrder)
{
    QStringList first;
    // The forward pass records the names, and the reversed pass has to give the same list. Each
    // pass has its own engine, so nothing carries over.
    for (bool reversed : {false, true}) {
        TEngineSetup setup;
        for (int f = 0; f < 6; ++f)
            for (int i = 0; i < 5; ++i)
                setup.Scanner->Add(QStringLiteral("/r%1/").arg(f), {QStringLiteral("n%1").arg(i), 10 + i % 3});
        // The tree is a sorted map, so this list starts in ascending order and the reversal is its
        // exact opposite.
        QStringList folders = setup.TreeFolders();
        if (reversed)
            std::reverse(folders.begin(), folders.end());
        setup.Scan(TEngineSetup::AllFiles(), folders);
        if (!reversed)
            first = setup.FilteredNames();
        else
            EXPECT_EQ(setup.FilteredNames(), first);
    }
    // Guards against two empty lists comparing equal. In each folder the sizes are 10, 11, 12, 10
    // and 11, so every size has partners in other folders and all 30 files stay.
    EXPECT_EQ(first.size(), 30);
}

// ---- Search filter hook ----

TEST(ScanEngine, SwitchingTheSearchFilterRefiltersAndResorts)
{
    TEngineSetup setup;
    setup.Scanner->Add(QStringLiteral("/keep/"), {QStringLiteral("a"), 5});
    setup.Scanner->Add(QStringLiteral("/drop/"), {QStringLiteral("a"), 5});
    setup.Scanner->Add(QStringLiteral("/keep/"), {QStringLiteral("b"), 5});
    setup.Scan();
    ASSERT_EQ(setup.Engine.Results().FileCount(), 3);
    // The counters start after the scan, which changes the results and the status itself.
    TMessageCounter<TResultSetChanged> changes;
    TMessageCounter<TScanStatusMessage> statuses;
    // The pattern is in capitals and matches "/keep/", so the search ignores case, and it is held
    // against the whole path rather than the file name.
    GlobalSearchFilter().SetFileNamePattern(QStringLiteral("*/KEEP/*"));
    GlobalSearchFilter().SetSearchFilterActive(true);
    EXPECT_EQ(setup.FilteredNames(), (QStringList{"/keep/a", "/keep/b"}));
    // Setting the pattern and switching the filter on together announce one change. The new sort
    // shows as a status that goes to sorting and back to idle.
    EXPECT_EQ(changes.Count(), 1);
    EXPECT_EQ(statuses.Values(), (std::vector<int>{ssSorting, ssIdle}));
    // The filter is global and outlives this engine, so it is switched off again. That also brings
    // the hidden item back without a new scan.
    GlobalSearchFilter().SetSearchFilterActive(false);
    EXPECT_EQ(setup.Engine.Results().FileCount(), 3);
}

TEST(ScanEngine, AnEngineThatGoesHandsTheSearchFilterBackToTheOneBeforeIt)
{
    TEngineSetup setup;
    setup.Scanner->Add(QStringLiteral("/keep/"), {QStringLiteral("a"), 5});
    setup.Scanner->Add(QStringLiteral("/drop/"), {QStringLiteral("a"), 5});
    setup.Scanner->Add(QStringLiteral("/keep/"), {QStringLiteral("b"), 5});
    setup.Scan();
    // A short-lived second engine (a helper, another test) comes and goes.
    std::make_unique<TScanEngine>().reset();
    GlobalSearchFilter().SetFileNamePattern(QStringLiteral("*/KEEP/*"));
    GlobalSearchFilter().SetSearchFilterActive(true);
    // The second engine was created later and is gone by now. The filter has to reach the results
    // of the first engine again; if it did not, all three names would still be listed here.
    EXPECT_EQ(setup.FilteredNames(), (QStringList{"/keep/a", "/keep/b"}));
    GlobalSearchFilter().SetSearchFilterActive(false);
    EXPECT_EQ(setup.FilteredNames().size(), 3);
}
