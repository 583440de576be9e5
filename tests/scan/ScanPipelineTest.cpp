// The scan procedure on its thread: phases in order with their log lines,
// messages and counters, stops and failures in every phase, and a result
// list in which no group points to a freed item.

#include "ScanEngineFakes.h"

#include "Common.MainThread.h"
#include "uAppData.h"
#include "uAppSettings.h"
#include "uParallel.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <QSet>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>

using namespace engine_test;

namespace {

// Where a fake scanner's hook fires.
enum class TPhase { Walk, Check, AnalyzeFiles, AnalyzeItem, ProcessFiles, ProcessItem, Bucket, Compare, PostProcess };

// Supplies the last part of the parameterised test names, so each string has to be unique within a
// suite and made of characters gtest accepts in a name. A new enumerator needs its own case here.
const char* PhaseName(TPhase APhase)
{
    switch (APhase) {
    case TPhase::Walk: return "Walk";
    case TPhase::Check: return "Check";
    case TPhase::AnalyzeFiles: return "AnalyzeFiles";
    case TPhase::AnalyzeItem: return "AnalyzeItem";
    case TPhase::ProcessFiles: return "ProcessFiles";
    case TPhase::ProcessItem: return "ProcessItem";
    case TPhase::Bucket: return "Bucket";
    case TPhase::Compare: return "Compare";
    case TPhase::PostProcess: return "PostProcess";
    }
    // Reached only for a value outside the enumerators. "?" is not a valid gtest name, so such a
    // value cannot serve as a test parameter unnoticed.
    return "?";
}

// Describes one file of the in-memory tree. The scanner turns it into a TPhaseItem each time the
// walk meets it, so one description can yield several items over repeated or overlapping scans.
struct TPhaseFile
{
    // With this constructor the tests can write a file as a braced list of name, size and content,
    // with a fourth value true for one that becomes unusable. The container is no parameter and is
    // set on the finished object.
    TPhaseFile(QString AName, std::int64_t ASize, QString AContent, bool ANeverReady = false)
        : Name(std::move(AName)), Size(ASize), Content(std::move(AContent)), NeverReady(ANeverReady)
    {
    }

    QString Name;
    std::int64_t Size = 0;
    QString Content;       // items of equal content are duplicates
    bool NeverReady = false;  // its preparation leaves it unusable
    QString Container;     // read out of this container (an archive) in the processing
};

// Counts the TPhaseItem objects alive in the whole process, across all engines. ExpectConsistent
// compares it with one engine's list, so an item leaked by a scan, or still held by a second
// engine, shows up as a difference.
std::atomic<int>& LivePhaseItems()
{
    // Atomic because items can be made on walking threads and freed on others.
    static std::atomic<int> count{0};
    return count;
}

class TPhaseItem final : public TFileInfo
{
public:
    // Fills the inherited fields straight from the description instead of reading a file. With
    // path "/r/" and name "a" the tests then see the full name "/r/a", so the folder path has to
    // keep its trailing slash.
    TPhaseItem(const QString& APath, const TPhaseFile& AFile) : FSpec(AFile)
    {
        FPath = APath;
        FName = AFile.Name;
        FSize = AFile.Size;
        // The item is usable from the start. Only a NeverReady file loses this again, at the end
        // of its processing.
        SetReady(true);
        ++LivePhaseItems();
    }
    ~TPhaseItem() override { --LivePhaseItems(); }

        // The tree's paths need not exist on disk, so a real lookup would report most of these
        // items as missing.
        bool Exists() const override { return true; }
    const QString& Content() const { return FSpec.Content; }
    const QString& Container() const { return FSpec.Container; }
    // Decides which items are prepared together. In the processing, members of one container
    // return one common value; in the analysis, and for plain files, the base class decides.
    std::uintptr_t PreparationGroup(bool APreliminary) const override
    {
        // Setting the lowest bit keeps the value from ever being 0: a hash of 0 becomes 1 and a
        // hash of 6 becomes 7. Equal container paths still give equal values within a run of the
        // program.
        if (!APreliminary && !FSpec.Container.isEmpty())
            return qHash(FSpec.Container) | 1;
        return TFileInfo::PreparationGroup(APreliminary);
    }

    // Runs the test's hook first and only then records the round. If the hook throws, neither flag
    // is set and the readiness stays as it was, just as when a real preparation breaks off midway.
    void PrepareForComparison(const TContentWork& AWork, bool APreliminary) override
    {
        if (OnPrepare)
            OnPrepare(APreliminary ? TPhase::AnalyzeItem : TPhase::ProcessItem, AWork);
        (APreliminary ? Analyzed : Processed).store(true);
        // Limited to the processing, so the item passes the analysis as ready and is withdrawn
        // only later, which is the case the clean-up of the groups has to cope with.
        if (!APreliminary && FSpec.NeverReady)
            SetReady(false);
    }

    // Set by the scanner's Feed before the item is handed over, so no preparation can start
    // without it. It may run on any worker thread.
    std::function<void(TPhase, const TContentWork&)> OnPrepare;
    std::atomic<bool> Analyzed{false};
    std::atomic<bool> Processed{false};

private:
    // A copy of the description, so the item does not depend on the scanner's Tree after it was
    // made.
    TPhaseFile FSpec;
};

// A scanner over an in-memory tree (folder paths end with "/"); a subfolder
// is any tree folder one level below. Every phase calls OnPhase, where a test
// stops the scan or throws.
class TPhaseScanner final : public TScanner
{
public:
    // The engine is kept by reference and has to outlive the scanner; CheckFile reports refused
    // files to it directly.
    explicit TPhaseScanner(TScanEngine& AEngine) : FEngine(AEngine) {}

    // A key with an empty list is a folder without files of its own. The map's sorted keys give
    // GetFolders a fixed order, on which the comparisons of walk orders rely.
    std::map<QString, std::vector<TPhaseFile>> Tree;
    std::set<QString> Refused;  // names the skip rules refuse
    std::set<QString> Hidden;   // names that raise the hidden-objects flag
    // Folders CheckFolder refuses, with the skip rule's log text (empty: none).
    std::map<QString, QString> RefusedFolders;
    // The walk's reports (a refused folder's, a folder's items) are made on a
    // thread of the scanner's own, as a scanner that hands work to helpers does.
    bool ReportOffThread = false;
    // Called on whichever thread runs the phase, for some phases on several at once, so a hook
    // that counts or stops needs atomic state. What it throws leaves the scanner method before
    // that method has done its work.
    std::function<void(TPhase)> OnPhase;
    // Runs at the end of ProcessGroups with the engine's own lists, so a test can remove items or
    // report removals as a real post-processing step would.
    std::function<void(TGroupList&, TFileList&, TProcessingParams&)> OnProcessGroups;
    bool EmptyFoldersMode = false;
    bool ScanExcluded = false;
    std::atomic<int> AnalyzeCalls{0};
    std::atomic<int> ProcessCalls{0};
    // Written without a lock, which is why ScanFolder leaves it alone in a parallel walk. A hook
    // that needs the folder there uses OnScanFolder or OnFolderStep, which receive it as an
    // argument.
    QString WalkingFolder;  // the folder ScanFolder lists (sequential walk only)
    // The parallel walk: folders listed on several threads, the indirect ones
    // after the others.
    bool Parallel = false;
    std::set<QString> Indirect;
    // Called with each folder ScanFolder lists, on the thread that lists it.
    std::function<void(const QString&)> OnScanFolder;
    // Called with each folder step ("check", "subfolders", "list") and its folder.
    std::function<void(const char*, const QString&)> OnFolderStep;
    // Each item's preparation, on the thread that prepares it.
    std::function<void(TPhase, const TFileInfo&, const TContentWork&)> OnPrepareItem;
    // Each checked item by its place in the list the walk made.
    std::mutex CheckedLock;
    // Keyed by list position, so reading it gives the walk's order even though the checks may run
    // in another. Guarded by CheckedLock while a scan runs, and emptied by WalkOrder between
    // scans.
    std::map<int, QString> Checked;

    // Creates the folder on its first file. Files keep the order in which they were added, and the
    // walk hands them over in that order.
    void Add(const QString& AFolder, TPhaseFile AFile) { Tree[AFolder].push_back(std::move(AFile)); }

    // Finds a folder by its exact path, trailing slash included, and returns null for a path the
    // tree does not have. A test that wants a refused folder must therefore still put it into the
    // tree.
    std::unique_ptr<TFolder> GetFolderByName(const QString& AName) override
    {
        return Tree.contains(AName) ? std::make_unique<TFolder>(AName) : nullptr;
    }
    // Lets the hook act first, so a test can make the check itself fail, then refuses the folders
    // listed in RefusedFolders. The reason goes through the intake and not the engine, so that it
    // is tied to this folder's visit.
    bool CheckFolder(TFolder& AFolder, const TScanConfig&, std::atomic<bool>&, IWalkIntake& AIntake) override
    {
        FolderStep("check", AFolder);
        if (const auto refused = RefusedFolders.find(AFolder.Name()); refused != RefusedFolders.end()) {
            // A scanner's skip rule says why in the engine's words; one that
            // says nothing leaves its folder refused all the same.
            if (!refused->second.isEmpty())
                Report([&] { AIntake.LeaveOut(refused->second, AFolder.DisplayName(), TLogLevel::Warnings); });
            return false;
        }
        return true;
    }
    // Searches the whole tree for the direct children of a folder. A level without an entry of its
    // own hides what lies below it: with "/r/x/y/" but no "/r/x/", a walk from "/r/" finds
    // neither.
    TFolders GetFolders(const TFolder& AFolder, IWalkIntake&) override
    {
        FolderStep("subfolders", AFolder);
        TFolders result;
        for (const auto& [path, files] : Tree) {
            // Passes over the folder itself, whose path is no longer than its own name, and
            // everything outside it.
            if (path.size() <= AFolder.Name().size() || !path.startsWith(AFolder.Name()))
                continue;
            // Keeps exactly one level. Below "/r/", the path "/r/s/" leaves "s/" and then "s", a
            // child; "/r/a0/b1/" leaves "a0/b1", whose slash shows that it lies deeper.
            if (path.mid(AFolder.Name().size()).chopped(1).contains(QLatin1Char('/')))
                continue;
            result.push_back(std::make_unique<TFolder>(path));
        }
        return result;
    }
    // Lists one folder in a fixed order: remember the folder, call the hooks, then hand over the
    // items. A hook that throws therefore keeps all the folder's items out of the scan, not just
    // some of them.
    void ScanFolder(TFolder& AFolder, bool, IWalkIntake& AIntake) override
    {
        // Set before any hook fires, since a Walk hook may ask which folder is being listed.
        if (!Parallel)
            WalkingFolder = AFolder.Name();
        if (OnScanFolder)
            OnScanFolder(AFolder.Name());
        FolderStep("list", AFolder);
        Fire(TPhase::Walk);
        Report([&] {
            for (const TPhaseFile& file : Tree[AFolder.Name()])
                Feed(AIntake, AFolder.Name(), file);
        });
    }
    // Looks up each listed path in the tree and feeds the matches in the order of the list. Names
    // are compared with letter case, an unknown path feeds nothing, and a path listed twice is fed
    // twice. The Walk hook fires once for the whole list.
    void ScanFiles(const TPathList& AFiles, TLeftOutTally&, IWalkIntake& AIntake) override
    {
        Fire(TPhase::Walk);
        for (qsizetype i = 0; i < AFiles.size(); ++i)
            for (const auto& [folder, files] : Tree)
                for (const TPhaseFile& file : files)
                    if (folder + file.Name == AFiles.Path(i))
                        Feed(AIntake, folder, file);
    }
    bool ScanExcludedFolders() override { return ScanExcluded; }
    bool CanWalkInParallel() const override { return Parallel; }
    bool IsIndirectFolder(const TFolder& AFolder) override { return Indirect.contains(AFolder.Name()); }
    // Records the item, fires the hook and then applies the two name lists. Recording comes first,
    // so an item whose check stops the scan or throws still appears in Checked.
    bool CheckFile(TFileInfo& AFile, const TScanConfig&, std::atomic<bool>& AHidden) override
    {
        {
            // Held only for the entry. The hook fires after the lock is released, so a slow hook
            // on one thread does not block the checks on the others.
            std::lock_guard lock(CheckedLock);
            Checked[AFile.IndexInList()] = AFile.FullName();
        }
        Fire(TPhase::Check);
        // The flag is only ever raised, so one hidden name is enough and the order of the checks
        // does not matter. The item itself is not refused for it.
        if (Hidden.contains(AFile.Name()))
            AHidden.store(true);
        if (!Refused.contains(AFile.Name()))
            return true;
        // Said as the scanners' skip rules say it, and so counted once.
        FEngine.LeaveOut(QStringLiteral("File skipped (refused): "), AFile.DisplayName(), TLogLevel::All);
        return false;
    }
    // Serves both rounds: preliminary for the analysis, otherwise for the processing. It marks
    // every item as needing work, so no item is passed over as already known.
    bool AnalyzeFiles(TFileList& AFiles, bool APreliminary) override
    {
        Fire(APreliminary ? TPhase::AnalyzeFiles : TPhase::ProcessFiles);
        // Counted after the hook, so a call that ended in an exception does not count.
        ++(APreliminary ? AnalyzeCalls : ProcessCalls);
        for (const auto& item : AFiles)
            item->SetNeedReprocessing(true);
        return true;
    }
    // Uses the content as the single key, so items of equal content meet in one bucket. The cast
    // here and in AreSimilar relies on Feed, which makes nothing but TPhaseItem objects.
    QStringList GetBucketKeys(const TFileInfo& AFile) override
    {
        Fire(TPhase::Bucket);
        return {static_cast<const TPhaseItem&>(AFile).Content()};
    }
    // Compares contents again although the bucket key is the same, which gives the tests a Compare
    // phase to stop or break. A match marks both items; a difference leaves their marks untouched.
    bool AreSimilar(TFileInfo& A, TFileInfo& B) override
    {
        Fire(TPhase::Compare);
        if (static_cast<TPhaseItem&>(A).Content() != static_cast<TPhaseItem&>(B).Content())
            return false;
        A.SetHasDuplicate(true);
        B.SetHasDuplicate(true);
        return true;
    }
    // Fires the hook before touching anything, so a failing post-processing step leaves the groups
    // as the comparison built them, and a hook that reads the counters sees them without this
    // method's changes.
    void ProcessGroups(TGroupList& AGroups, TFileList& AFiles, TProcessingParams& AParams) override
    {
        Fire(TPhase::PostProcess);
        if (EmptyFoldersMode) {
            // The empty-folder mode builds its one group itself.
            auto group = std::make_unique<TGroup>();
            // The group takes plain pointers; the items stay owned by the file list.
            for (const auto& item : AFiles)
                group->Add(item.get());
            group->SetGroupNo(1);
            AGroups.push_back(std::move(group));
        }
        // Called last, so that in the empty-folder mode the test's callback already sees the group
        // made above.
        if (OnProcessGroups)
            OnProcessGroups(AGroups, AFiles, AParams);
    }
    QString GetName() override { return QStringLiteral("Phases"); }
    TScannerFeatures SupportedFeatures() override { return {sfFileMask}; }
    std::vector<TSupportedAttribute> SupportedAttributes() override { return {atName, atPath, atSize}; }

private:
    void FolderStep(const char* AStep, const TFolder& AFolder)
    {
        // Tests set the hooks to nullptr between two scans, and calling an empty std::function
        // would throw, so each hook is tested first.
        if (OnFolderStep)
            OnFolderStep(AStep, AFolder.Name());
    }
    void Fire(TPhase APhase)
    {
        if (OnPhase)
            OnPhase(APhase);
    }
    // Runs a report either in place or on a helper thread. It waits for the helper to finish, so
    // the lambdas passed in may capture the caller's locals by reference, and reports of one
    // folder keep their order.
    void Report(const std::function<void()>& AReport) const
    {
        // A new thread for each report guarantees that nothing the engine keeps per thread can tie
        // the report to its folder. An exception must not escape from the report there, because it
        // would end the program.
        if (ReportOffThread)
            std::thread(AReport).join();
        else
            AReport();
    }
    // Turns a description into an item, connects its preparation to the scanner's hooks and gives
    // the ownership to the intake.
    void Feed(IWalkIntake& AIntake, const QString& AFolder, const TPhaseFile& AFile)
    {
        auto item = std::make_unique<TPhaseItem>(AFolder, AFile);
        // The plain pointer is taken while the unique_ptr still owns the item, before the move
        // below empties it. It cannot outlive its target, because the lambda is stored in that
        // same item.
        item->OnPrepare = [this, raw = item.get()](TPhase APhase, const TContentWork& AWork) {
            // The general hook comes first; if it throws, OnPrepareItem is not called for this
            // item.
            Fire(APhase);
            if (OnPrepareItem)
                OnPrepareItem(APhase, *raw, AWork);
        };
        AIntake.AddFile(std::move(item));
    }

    TScanEngine& FEngine;
};

// An engine without pauses with the phase scanner for cmSHA256 (and one in
// the empty-folder mode for cmEmptyFolders).
struct TPipelineSetup
{
    // Prepares the log, registers both scanners and selects the SHA-256 mode, so a test only has
    // to fill the tree and call Run. The registered lambdas hold this object's address, so it must
    // stay where it was constructed.
    TPipelineSetup() : Engine(0ms)
    {
        StartLog();
        Engine.Registry().AddScanner(cmSHA256, [this] { return std::make_unique<TPhaseScanner>(Engine); });
        Engine.Registry().AddScanner(cmEmptyFolders, [this] {
            auto scanner = std::make_unique<TPhaseScanner>(Engine);
            scanner->EmptyFoldersMode = true;
            return scanner;
        });
        Engine.SetScanMode(cmSHA256);
        // Belongs to the mode selected above. A test that changes the scan mode has to ask for the
        // current scanner again, or it would fill the tree of a scanner that does not run.
        Scanner = static_cast<TPhaseScanner*>(Engine.CurrentScanner());
    }

    // Runs one scan of the include paths to its end on the scan thread.
    void Run(const QStringList& AIncludePaths = {QStringLiteral("/r/")}, bool AExternal = false,
             const QStringList& AFilesToScan = {})
    {
        // Initialising the scan comes first, then the listed files, then the start, so that the
        // scan thread finds its whole input in place.
        TScanConfig config = TEngineSetup::AllFiles();
        config.IncludePaths = AIncludePaths;
        Engine.InitializeScan(config);
        if (!AFilesToScan.isEmpty())
            Engine.SetFilesToScan(AFilesToScan);
        // New counters for every run, so a second scan in the same test does not add to the
        // numbers of the first. They have to exist before the start, or the earliest messages
        // would be missed.
        ResultSets.emplace();
        Failures.emplace();
        Statuses.emplace();
        Engine.StartScan(AppSettings(), AExternal);
        // A failed assertion here leaves only Run, not the calling test, which then goes on with
        // its own expectations.
        ASSERT_TRUE(Engine.IsScanThreadRunning());
        // Events are handled during the wait because the scan's messages are delivered on the main
        // thread, which is this one.
        WaitWithEvents([this] { return !Engine.IsScanThreadRunning(); });
        QCoreApplication::processEvents();  // the queued status messages
    }

    // Returns the full names of one group in sorted order, since the order inside a group is not
    // part of what the tests check. "/r/s/.e" comes before "/r/s/d", as a dot sorts before
    // letters. An index without a group throws.
    QStringList GroupNames(int AGroup) const
    {
        QStringList names;
        for (const TFileInfo* item : Engine.GroupList().at(static_cast<std::size_t>(AGroup))->Files())
            names << item->FullName();
        names.sort();
        return names;
    }

    // Every group holds at least two live items of the item list, each
    // pointing back to it; groups are numbered 1.. by size, largest first.
    void ExpectConsistent() const
    {
        // Holds addresses only, so a pointer found in a group can be looked up without reading the
        // object it points to.
        std::unordered_set<const TFileInfo*> alive;
        for (const auto& item : Engine.AllFiles())
            alive.insert(item.get());
        // The largest possible value, so the first group passes whatever its size.
        std::uint64_t lastSize = UINT64_MAX;
        int number = 0;
        for (const auto& group : Engine.GroupList()) {
            EXPECT_GE(group->Count(), 2);
            EXPECT_EQ(group->GroupNo(), ++number);
            EXPECT_LE(group->Size(), lastSize);
            lastSize = group->Size();
            for (const TFileInfo* item : group->Files()) {
                // Has to be an assertion that ends the check: the next line reads the item, which
                // must not happen with one that was freed.
                ASSERT_TRUE(alive.contains(item)) << "a group points to a freed item";
                EXPECT_EQ(item->Group(), group.get());
            }
        }
        // One item of each group counts as the original, so a group of three gives two duplicates.
        // With no groups the sum is 0, which lets the same check serve emptied results.
        std::int64_t duplicates = 0;
        for (const auto& group : Engine.GroupList())
            duplicates += group->Count() - 1;
        EXPECT_EQ(Engine.Progress().DuplicateCount(), duplicates);
        EXPECT_EQ(Engine.Progress().TotalCount(), static_cast<std::int64_t>(Engine.AllFiles().size()));
        EXPECT_EQ(Engine.Results().FileCount(), static_cast<int>(Engine.AllFiles().size()));
        // Catches both directions: more live items than the list holds means a leak or a second
        // owner, fewer means the list holds a freed item.
        EXPECT_EQ(LivePhaseItems().load(), static_cast<int>(Engine.AllFiles().size()));
    }

    // Finds an item by its full name, or returns null when it is no longer in the list. The
    // pointer is good only as long as that list keeps the item.
    TPhaseItem* Item(const QString& AFullName) const
    {
        for (const auto& item : Engine.AllFiles())
            if (item->FullName() == AFullName)
                return static_cast<TPhaseItem*>(item.get());
        return nullptr;
    }

    TScanEngine Engine;
    TPhaseScanner* Scanner = nullptr;
    // Optional because Run builds them anew for each scan; before the first Run they are empty and
    // must not be read.
    std::optional<TMessageCounter<TResultSetChanged>> ResultSets;
    std::optional<TMessageCounter<TScanFailedMessage>> Failures;
    std::optional<TMessageCounter<TScanStatusMessage>> Statuses;
};

// The tree most tests scan: two pairs (one in a subfolder), a file whose size
// no other has, one of the same size but other content, one refused.
void AddStandardTree(TPhaseScanner& AScanner)
{
    // The numbers many tests expect follow from these seven files: without the refused one 6
    // remain, without the only 7-byte file 5 remain, and those hold 10 + 10 + 20 + 20 + 20 = 80
    // bytes.
    AScanner.Add(QStringLiteral("/r/"), {QStringLiteral("a"), 10, QStringLiteral("x")});
    AScanner.Add(QStringLiteral("/r/"), {QStringLiteral("b"), 10, QStringLiteral("x")});
    AScanner.Add(QStringLiteral("/r/"), {QStringLiteral("c"), 7, QStringLiteral("c")});
    AScanner.Add(QStringLiteral("/r/"), {QStringLiteral("refused"), 10, QStringLiteral("x")});
    AScanner.Add(QStringLiteral("/r/s/"), {QStringLiteral("d"), 20, QStringLiteral("y")});
    AScanner.Add(QStringLiteral("/r/s/"), {QStringLiteral(".e"), 20, QStringLiteral("y")});
    AScanner.Add(QStringLiteral("/r/s/"), {QStringLiteral("f"), 20, QStringLiteral("z")});
    // Has the size and content of a and b, so if the check let it through, their group would grow
    // to three and the tests would notice.
    AScanner.Refused.insert(QStringLiteral("refused"));
    AScanner.Hidden.insert(QStringLiteral(".e"));
}

// Eight folders of six subfolders below /r/, files at every level, some
// folders without files of their own.
void AddWideTree(TPhaseScanner& AScanner)
{
    // Every file has the same size but its own content, made of folder and number. The size filter
    // therefore keeps them all, while the comparison finds no pairs, and the tests look at the
    // order of the list alone.
    const auto addFiles = [&AScanner](const QString& AFolder, int ACount) {
        // Creates the entry even for a count of 0. Without it an empty folder such as "/r/a0/"
        // would be missing from the tree and its subfolders could not be reached.
        AScanner.Tree[AFolder];
        for (int i = 0; i < ACount; ++i)
            AScanner.Add(AFolder, {QStringLiteral("f%1").arg(i), 10, AFolder + QString::number(i)});
    };
    addFiles(QStringLiteral("/r/"), 2);
    // Gives 81 files: 2 in the root, 7 in the eight folders and 72 in their 48 subfolders. The
    // first file the walk meets is "/r/a0/b1/f0", as a0 and its b0 have none.
    for (int a = 0; a < 8; ++a) {
        const QString folder = QStringLiteral("/r/a%1/").arg(a);
        addFiles(folder, a % 3);
        for (int b = 0; b < 6; ++b)
            addFiles(folder + QStringLiteral("b%1/").arg(b), (a + b) % 4);
    }
}

// The items in the order the walk listed them; every place taken once.
QStringList WalkOrder(TPhaseScanner& AScanner)
{
    // Turns the recorded checks into a list of names and empties the record. It shows something
    // only after a scan that reached the checks.
    std::lock_guard lock(AScanner.CheckedLock);
    QStringList names;
    int expected = 0;
    for (const auto& [index, name] : AScanner.Checked) {
        // The keys come in ascending order, so they must read 0, 1, 2 and so on. Had two items
        // shared a place, one would have replaced the other and the names would be short by one.
        EXPECT_EQ(index, expected++) << "the list positions have a gap";
        names << name;
    }
    // Otherwise entries of a longer earlier scan would remain behind those of the next one.
    AScanner.Checked.clear();
    return names;
}

// Each line must follow the one before it in the log.
void ExpectInOrder(const QString& ALog, const QStringList& ALines)
{
    // Other text may lie between the expected lines, so a new log line does not break the tests.
    // The first line not found ends the search, because the positions after it would mean nothing.
    qsizetype from = 0;
    for (const QString& line : ALines) {
        const qsizetype at = ALog.indexOf(line, from);
        ASSERT_GE(at, 0) << "missing or out of order: " << line.toStdString();
        // Goes on behind the match, so one place in the log cannot satisfy two entries. An entry
        // is matched as plain text, so "Scan folder: /r/" also fits the beginning of a longer
        // path.
        from = at + line.size();
    }
}

} // namespace

TEST(ScanPipeline, EveryPhaseRunsInOrderWithItsLinesMessagesAndCounters)
{
    TPipelineSetup setup;
    AddStandardTree(*setup.Scanner);
    // Made before the scan starts; the message is expected once, although the flag is raised in
    // the middle of the checks and reported after them.
    TMessageCounter<THiddenObjectsDetected> hidden;
    setup.Run();

    // The counts follow the standard tree: 7 found, 6 without the refused file, still 6 because no
    // object was listed twice, and 5 without the one file of unique size.
    ExpectInOrder(LogText(), {
        QStringLiteral("Starting scan: Phases"),
        QStringLiteral("Scanning phase started"),
        QStringLiteral("Scanner status: "),
        QStringLiteral("Scan folder: /r/"),
        QStringLiteral("Scan folder: /r/s/"),  // subfolders first
        QStringLiteral("A total of 7 files found"),
        QStringLiteral("Scanning phase finished"),
        QStringLiteral("Analysis phase started"),
        QStringLiteral("Removing skipped files..."),
        QStringLiteral("Files remaining after verification: 6"),
        QStringLiteral("Hidden objects detected"),
        QStringLiteral("Files remaining after filtering by UUID: 6"),
        QStringLiteral("Files remaining after filtering by size: 5"),
        QStringLiteral("Items to analyze: 5"),
        QStringLiteral("Data size to analyze: 80 bytes"),
        QStringLiteral("Analysis phase finished"),
        QStringLiteral("Processing phase started"),
        QStringLiteral("Items to process: 5"),
        QStringLiteral("Data size to process: 80 bytes"),
        QStringLiteral("Processing phase finished"),
        QStringLiteral("Comparison phase started"),
        QStringLiteral("Files to compare: 5"),
        QStringLiteral("New engine: groups detected = 2"),
        QStringLiteral("Comparison phase finished"),
        QStringLiteral("Building result list..."),
        QStringLiteral("Apply filter and auto-select results"),
        QStringLiteral("Finished scan: Phases"),
    });
    // Compares the whole sequence, so a status that is missing, repeated or out of place fails the
    // test.
    EXPECT_EQ(setup.Statuses->Values(),
              (std::vector<int>{ssStarted, ssScanFolders, ssAnalysing, ssProcessing, ssComparing, ssFinishing,
                                ssSorting, ssIdle, ssFinished}));
    EXPECT_TRUE(setup.Statuses->OnMainThread());
    EXPECT_EQ(setup.ResultSets->Count(), 1);
    EXPECT_TRUE(setup.ResultSets->OnMainThread());
    EXPECT_EQ(hidden.Count(), 1);
    EXPECT_EQ(setup.Failures->Count(), 0);
    EXPECT_FALSE(setup.Engine.LastScanFailed());

    ASSERT_EQ(setup.Engine.GroupList().size(), 2u);
    // The pair of 20-byte files comes first because groups are ordered by size.
    EXPECT_EQ(setup.GroupNames(0), (QStringList{QStringLiteral("/r/s/.e"), QStringLiteral("/r/s/d")}));
    EXPECT_EQ(setup.GroupNames(1), (QStringList{QStringLiteral("/r/a"), QStringLiteral("/r/b")}));
    // Only grouped items remain: f had passed the size filter but found no partner. Four files of
    // 10, 10, 20 and 20 bytes make 60, and one duplicate of each pair makes 10 + 20 = 30.
    EXPECT_EQ(setup.Engine.Progress().TotalCount(), 4);
    EXPECT_EQ(setup.Engine.Progress().TotalFilesSize(), 60);
    EXPECT_EQ(setup.Engine.Progress().DuplicateCount(), 2);
    EXPECT_EQ(setup.Engine.Progress().DuplicatesSize(), 30);
    // Only the refused file counts as skipped. Files dropped because nothing matches them, here c
    // and f, do not.
    EXPECT_EQ(setup.Engine.SkippedCount(), 1);
    EXPECT_EQ(setup.Engine.Progress().PercentComplete(), 100.0f);
    EXPECT_EQ(setup.Engine.Status(), ssFinished);
    EXPECT_EQ(setup.Scanner->AnalyzeCalls.load(), 1);
    EXPECT_EQ(setup.Scanner->ProcessCalls.load(), 1);
    setup.ExpectConsistent();
    // The default rule ran: one duplicate checked in each group.
    EXPECT_EQ(setup.Engine.Results().Selection().Count, 2);
}

TEST(ScanPipeline, AnItemOfUniqueSizeIsDroppedBeforeAnyPreparation)
{
    TPipelineSetup setup;
    setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("a"), 10, QStringLiteral("x")});
    setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("b"), 10, QStringLiteral("x")});
    // Shares the content of the other two, so only its size can keep it out of their group.
    setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("c"), 7, QStringLiteral("x")});
    std::atomic<int> prepared{0};
    setup.Scanner->OnPhase = [&](TPhase APhase) {
        if (APhase == TPhase::AnalyzeItem)
            ++prepared;
    };
    setup.Run();
    EXPECT_EQ(prepared.load(), 2) << "the 7-byte file was prepared";
    ASSERT_EQ(setup.Engine.GroupList().size(), 1u);
    EXPECT_EQ(setup.GroupNames(0), (QStringList{QStringLiteral("/r/a"), QStringLiteral("/r/b")}));
}

// What a batch keeps for its items lives as long as the batch: one of each
// kind, made on first use, freed when the batch ends, newest first. Every
// batch has its own number and its own slots.
TEST(WorkBatch, SlotsLiveUntilTheBatchEnds)
{
    // A local struct cannot use the ordinary variables of the function around it, so the
    // destructors reach the record through a static pointer.
    static std::vector<int>* freed = nullptr;
    struct TFirst
    {
        int Uses = 0;
        ~TFirst() { freed->push_back(1); }
    };
    struct TSecond
    {
        ~TSecond() { freed->push_back(2); }
    };
    std::vector<int> ends;
    freed = &ends;
    std::uint64_t first = 0;
    {
        Parallel::TWorkBatch batch;
        first = batch.Number();
        // Looking for a slot does not create one; only Slot does.
        EXPECT_EQ(batch.FindSlot<TFirst>(), nullptr);
        ++batch.Slot<TFirst>().Uses;
        batch.Slot<TSecond>();
        ++batch.Slot<TFirst>().Uses;
        ASSERT_NE(batch.FindSlot<TFirst>(), nullptr);
        EXPECT_EQ(batch.FindSlot<TFirst>()->Uses, 2) << "one slot of a kind";
        {
            Parallel::TWorkBatch other;
            EXPECT_NE(other.Number(), first);
            EXPECT_EQ(other.FindSlot<TFirst>(), nullptr) << "a batch's slots are its own";
            other.Slot<TFirst>();
        }
        // The inner batch freed its own slot and left those of the outer batch alone. The record
        // is then emptied, so that the next check sees only the outer batch's order.
        EXPECT_EQ(ends, (std::vector<int>{1}));
        ends.clear();
    }
    // TFirst was made before TSecond, so it is freed after it.
    EXPECT_EQ(ends, (std::vector<int>{2, 1}));
    Parallel::TWorkBatch next;
    // The first batch is gone by now, so this shows that a number is not handed out again once its
    // batch has ended.
    EXPECT_NE(next.Number(), first);
    // The batch still alive here has no slots, so no destructor uses the pointer after this.
    freed = nullptr;
}

// The analysis reads a short block of each file: items go to a worker in
// runs of one folder, each run one batch, which opens the folder once for
// them. The processing reads whole files and takes each item on its own,
// outside any batch.
TEST(ScanPipeline, TheAnalysisTakesTheItemsOfAFolderInRuns)
{
    TPipelineSetup setup;
    const QStringList folders{QStringLiteral("/r/"), QStringLiteral("/r/s1/"), QStringLiteral("/r/s2/")};
    // Three folders of 60 files, all of one size and content, so all 180 pass both rounds and end
    // in a single group.
    for (const QString& folder : folders)
        for (int i = 0; i < 60; ++i)
            setup.Scanner->Add(folder, {QStringLiteral("f%1").arg(i), 10, QStringLiteral("x")});
    using TBatch = std::pair<std::thread::id, std::uint64_t>;
    // The hook runs on several workers at once and the maps and the counter are ordinary objects,
    // so each access goes through this lock.
    std::mutex lock;
    std::map<TBatch, std::set<QString>> analysed;  // the folders of each batch
    std::map<TBatch, int> sizes;
    int processed = 0;
    setup.Scanner->OnPrepareItem = [&](TPhase APhase, const TFileInfo& AItem, const TContentWork& AWork) {
        // A batch is identified by its thread and its number, so one shared between two threads
        // would show as two entries. The number 0 stands for no batch at all.
        const TBatch batch{std::this_thread::get_id(), AWork.Batch() ? AWork.Batch()->Number() : 0};
        std::lock_guard guard(lock);
        if (APhase == TPhase::AnalyzeItem) {
            EXPECT_NE(batch.second, 0u);
            analysed[batch].insert(AItem.Path());
            ++sizes[batch];
        } else {
            EXPECT_EQ(batch.second, 0u);
            ++processed;
        }
    };
    setup.Run();
    int analysedItems = 0;
    for (const auto& [batch, inBatch] : analysed) {
        // Together these say what a run is: never more than one folder, never a single item, and
        // no item left out or taken twice.
        EXPECT_EQ(inBatch.size(), 1u) << "a run holds the items of one folder";
        EXPECT_GE(sizes[batch], 2);
        analysedItems += sizes[batch];
    }
    EXPECT_EQ(analysedItems, 180);
    // One batch for each item would give 180 entries; anything below shows that items were taken
    // together.
    EXPECT_LT(analysed.size(), 180u);
    EXPECT_EQ(processed, 180);
    ASSERT_EQ(setup.Engine.GroupList().size(), 1u);
    EXPECT_EQ(setup.Engine.GroupList().front()->Count(), 180);
    setup.ExpectConsistent();
}

TEST(ScanPipeline, TheProcessingTakesTheItemsOfAContainerInOneRun)
{
    // Two archives of 150 members each beside 30 plain files: each archive's
    // members are processed by one worker in one batch, which opens the
    // archive once; a plain file keeps its own task.
    TPipelineSetup setup;
    // Names carry the archive's letter, the fourth character of its path, so the members are
    // "a-m0" and "b-m0" and no two items share a full name.
    for (const QString& archive : {QStringLiteral("/r/a.zip"), QStringLiteral("/r/b.zip")})
        for (int i = 0; i < 150; ++i) {
            TPhaseFile member(archive.mid(3, 1) + QStringLiteral("-m%1").arg(i), 10, QStringLiteral("x"));
            member.Container = archive;
            setup.Scanner->Add(QStringLiteral("/r/"), member);
        }
    for (int i = 0; i < 30; ++i)
        setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("f%1").arg(i), 10, QStringLiteral("x")});
    using TBatch = std::pair<std::thread::id, std::uint64_t>;
    std::mutex lock;
    // A multiset keeps equal entries, so its size is the number of members the batch processed.
    std::map<TBatch, std::multiset<QString>> processed;  // the containers of each batch
    int plain = 0;
    setup.Scanner->OnPrepareItem = [&](TPhase APhase, const TFileInfo& AItem, const TContentWork& AWork) {
        if (APhase != TPhase::ProcessItem)
            return;
        const TBatch batch{std::this_thread::get_id(), AWork.Batch() ? AWork.Batch()->Number() : 0};
        const QString& container = static_cast<const TPhaseItem&>(AItem).Container();
        std::lock_guard guard(lock);
        if (container.isEmpty()) {
            EXPECT_EQ(batch.second, 0u);
            ++plain;
        } else {
            EXPECT_NE(batch.second, 0u);
            processed[batch].insert(container);
        }
    };
    setup.Run();
    EXPECT_EQ(plain, 30);
    ASSERT_EQ(processed.size(), 2u) << "one run for each archive";
    for (const auto& [batch, containers] : processed) {
        EXPECT_EQ(containers.size(), 150u);
        // 150 entries in total and 150 equal to the first mean that the batch held nothing from
        // the other archive.
        EXPECT_EQ(containers.count(*containers.begin()), 150u);
    }
    setup.ExpectConsistent();
}

TEST(ScanPipeline, AStopEndsThePauseOfAPhase)
{
    // Pauses that would hold the scan for minutes: the stop pressed in the
    // first one ends the scan at once, with no second pause at the phase's end.
    TPipelineSetup setup;
    AddStandardTree(*setup.Scanner);
    // Replaces the pause of zero that the setup gave the engine. Run cannot be used here, since it
    // returns only after the scan has ended, and the stop must come before that.
    setup.Engine.SetPhasePause(std::chrono::minutes(5));
    TScanConfig config = TEngineSetup::AllFiles();
    config.IncludePaths = {QStringLiteral("/r/")};
    setup.Engine.InitializeScan(config);
    setup.Engine.StartScan(AppSettings(), false);
    // The status shows that the scan has begun its first phase, so the stop is sure to meet a
    // running scan.
    WaitWithEvents([&] { return setup.Engine.Status() == ssScanFolders; });
    setup.Engine.StopScan();
    const auto stopped = std::chrono::steady_clock::now();
    // Gives up after one minute, well below the five-minute pause. A stop that waited for the
    // pause therefore fails the test instead of holding it up.
    WaitWithEvents([&] {
        return !setup.Engine.IsScanThreadRunning() || std::chrono::steady_clock::now() - stopped > std::chrono::minutes(1);
    });
    ASSERT_FALSE(setup.Engine.IsScanThreadRunning()) << "the stop waited for the pause";
    QCoreApplication::processEvents();
    EXPECT_EQ(setup.Engine.Status(), ssFinished);
    setup.ExpectConsistent();
}

TEST(ScanPipeline, ASingleItemSkipsChecksAnalysisAndProcessing)
{
    TPipelineSetup setup;
    setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("a"), 10, QStringLiteral("x")});
    std::atomic<int> checks{0};
    setup.Scanner->OnPhase = [&](TPhase APhase) {
        if (APhase == TPhase::Check)
            ++checks;
    };
    // One item has nothing to be compared with. The scan still ends normally: it reports one
    // result, which is empty, because the lone item is dropped.
    setup.Run();
    const QString log = LogText();
    EXPECT_FALSE(log.contains(QStringLiteral("Analysis phase started")));
    EXPECT_FALSE(log.contains(QStringLiteral("Processing phase started")));
    EXPECT_FALSE(log.contains(QStringLiteral("Comparison phase started")));
    EXPECT_EQ(checks.load(), 0);
    EXPECT_TRUE(setup.Engine.AllFiles().empty());
    EXPECT_EQ(setup.ResultSets->Count(), 1);
    EXPECT_FALSE(setup.Engine.LastScanFailed());
    setup.ExpectConsistent();
}

TEST(ScanPipeline, TheSameFolderTwiceKeepsOneItemPerObject)
{
    TPipelineSetup setup;
    AddStandardTree(*setup.Scanner);
    // The walk lists every file twice, 14 in all. Both copies of the refused file go in the
    // checks, leaving 12, and one item for each of the 6 files survives.
    setup.Run({QStringLiteral("/r/"), QStringLiteral("/r/")});
    EXPECT_TRUE(LogText().contains(QStringLiteral("A total of 14 files found")));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Files remaining after filtering by UUID: 6")));
    ASSERT_EQ(setup.Engine.GroupList().size(), 2u);
    EXPECT_EQ(setup.GroupNames(1), (QStringList{QStringLiteral("/r/a"), QStringLiteral("/r/b")}));
    setup.ExpectConsistent();
}

TEST(ScanPipeline, ItemsThatNeverBecameReadyLeaveTheirGroupsBeforeTheyAreFreed)
{
    TPipelineSetup setup;
    // c is grouped with a and b, then found unusable; e's pair falls apart.
    setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("a"), 10, QStringLiteral("x")});
    setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("b"), 10, QStringLiteral("x")});
    // The last value makes the file unusable at the end of the processing, so it still passes the
    // analysis and the size filter like the others.
    setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("c"), 10, QStringLiteral("x"), true});
    setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("d"), 20, QStringLiteral("y")});
    setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("e"), 20, QStringLiteral("y"), true});
    setup.Run();
    ASSERT_EQ(setup.Engine.GroupList().size(), 1u);
    EXPECT_EQ(setup.GroupNames(0), (QStringList{QStringLiteral("/r/a"), QStringLiteral("/r/b")}));
    EXPECT_EQ(setup.Item(QStringLiteral("/r/d")), nullptr) << "a group of one is dropped with its item";
    // What remains is the group of a and b, one duplicate among two items; d went because its only
    // partner was unusable.
    EXPECT_EQ(setup.Engine.Progress().DuplicateCount(), 1);
    EXPECT_EQ(setup.Engine.Progress().TotalCount(), 2);
    setup.ExpectConsistent();
}

TEST(ScanPipeline, PostProcessingThatLeavesOneItemDeletesTheGroupAndTheItem)
{
    TPipelineSetup setup;
    AddStandardTree(*setup.Scanner);
    // Frees ".e" from the list but leaves it in its group, and reports it.
    setup.Scanner->OnProcessGroups = [](TGroupList&, TFileList& AFiles, TProcessingParams& AParams) {
        // Erasing the entry frees the item while its group still holds the pointer, so the engine
        // must drop that pointer without reading through it.
        std::erase_if(AFiles, [](const std::unique_ptr<TFileInfo>& item) { return item->Name() == ".e"; });
        // The scan had counted 2 duplicates of 30 bytes. Taking off the reported 1 and 20 bytes
        // leaves the 1 and 10 bytes expected below.
        AParams.RemovedDuplicateCount = 1;
        AParams.RemovedDuplicatesSize = 20;
    };
    setup.Run();
    ASSERT_EQ(setup.Engine.GroupList().size(), 1u);
    EXPECT_EQ(setup.GroupNames(0), (QStringList{QStringLiteral("/r/a"), QStringLiteral("/r/b")}));
    EXPECT_EQ(setup.Item(QStringLiteral("/r/s/d")), nullptr);
    EXPECT_EQ(setup.Engine.Progress().DuplicateCount(), 1);
    EXPECT_EQ(setup.Engine.Progress().DuplicatesSize(), 10);
    setup.ExpectConsistent();
}

TEST(ScanPipeline, AnEmptyFoldersScanKeepsOneFolderAndCountsItDuringTheChecks)
{
    TPipelineSetup setup;
    setup.Engine.SetScanMode(cmEmptyFolders);
    // Changing the mode made another scanner the current one; the setup's Scanner member still
    // belongs to the first mode.
    auto* scanner = static_cast<TPhaseScanner*>(setup.Engine.CurrentScanner());
    scanner->Add(QStringLiteral("/r/"), {QStringLiteral("empty"), 0, QString()});
    // Starts at -1 so that a hook that never ran cannot be mistaken for a count of 0.
    std::atomic<std::int64_t> countedDuringChecks{-1};
    scanner->OnPhase = [&](TPhase APhase) {
        // This hook fires before the scanner builds its group, so the 1 it reads must already have
        // been counted by the engine before the post-processing.
        if (APhase == TPhase::PostProcess)
            countedDuringChecks = setup.Engine.Progress().DuplicateCount();
    };
    setup.Run();
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Analysis phase started")));
    EXPECT_FALSE(log.contains(QStringLiteral("Processing phase started")));
    EXPECT_FALSE(log.contains(QStringLiteral("Comparison phase started")));
    EXPECT_EQ(countedDuringChecks.load(), 1);
    ASSERT_EQ(setup.Engine.AllFiles().size(), 1u);
    EXPECT_EQ(setup.Engine.Progress().DuplicateCount(), 1);
    ASSERT_EQ(setup.Engine.GroupList().size(), 1u);
    // The usual consistency check is not called, because it demands at least two items in each
    // group and this group rightly has one.
    EXPECT_EQ(setup.Engine.Results().FileCount(), 1);
}

TEST(ScanPipeline, TheImageComparisonIsPreparedFromTheSettingsBeforeTheAnalysis)
{
    // Static, so that the callback below can use them without capturing anything. The count is set
    // back by hand because statics keep their value when the test is repeated in one process.
    static std::atomic<int> calls{0};
    static std::atomic<bool> beforeAnalysis{false};
    calls = 0;
    TPipelineSetup setup;
    AddStandardTree(*setup.Scanner);
    TScanSettings options = AppSettings().ScanSettings();
    TImageComparisonSettings image = options.ImageComparison();
    image.SetImageSize(96);
    image.SetAccuracy(3);
    options.SetImageComparison(image);
    AppSettings().SetScanSettings(options);
    static TPhaseScanner* scanner = nullptr;
    scanner = setup.Scanner;
    setup.Engine.SetImageComparisonPreparation([](double AAccuracy, int AImageSize) {
        ++calls;
        // True only if no analysis had begun and both values match the settings saved above; the
        // counter separately shows that the preparation ran just once.
        beforeAnalysis = scanner->AnalyzeCalls.load() == 0 && AAccuracy == 3.0 && AImageSize == 96;
    });
    setup.Run();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(beforeAnalysis.load());
}

TEST(ScanPipeline, AnExternalScanWithoutReportedFilesScansEveryFile)
{
    TPipelineSetup setup;
    AddStandardTree(*setup.Scanner);
    // No duplicates were reported from outside, so the scan falls back to the folders and finds
    // both pairs of the tree.
    setup.Run({QStringLiteral("/r/")}, true);
    EXPECT_FALSE(LogText().contains(QStringLiteral("External scan: a total of")));
    EXPECT_EQ(setup.Engine.GroupList().size(), 2u);
    setup.ExpectConsistent();
}

TEST(ScanPipeline, AnExternalScanTakesTheDuplicatesCachedSinceTheEngineOptionsSayTheyWereDismissed)
{
    // The user's dismissal reaches the scan only through the options the
    // engine was given.
    class TDismissedAt final : public IUserOptions
    {
    public:
        explicit TDismissedAt(QDateTime AWhen) : FWhen(std::move(AWhen)) {}
        QDateTime IgnoreExternal() const override { return FWhen; }

    private:
        QDateTime FWhen;
    };
    // The cache keeps only files it can reach: two real ones, one hash.
    const QString root = korvane::test::MakeTempFolder() + QStringLiteral("/");
    const QString hash(64, QLatin1Char('a'));
    // Both files get the same hash in the cache, which makes them a known pair before any scan
    // runs.
    AppDataModule().SaveFileHash(korvane::test::WriteFile(root + "a", "x"), 10, {1, 0}, {1, 0}, 1, hash);
    AppDataModule().SaveFileHash(korvane::test::WriteFile(root + "b", "x"), 10, {1, 0}, {1, 0}, 2, hash);
    AppDataModule().Flush();
    const struct
    {
        const char* Name;
        QDateTime Dismissed;
        bool OnlyTheCached;
    } cases[] = {
        {"never dismissed", QDateTime(), true},
        {"dismissed after they were cached", QDateTime::currentDateTime().addSecs(3600), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPipelineSetup setup;
        setup.Engine.SetUserOptions(std::make_shared<TDismissedAt>(c.Dismissed));
        setup.Scanner->Add(root, {QStringLiteral("a"), 10, QStringLiteral("x")});
        setup.Scanner->Add(root, {QStringLiteral("b"), 10, QStringLiteral("x")});
        // This second pair exists only in the scanner's tree and not in the cache. It is found
        // only when the scan goes through the folders, which is how the two cases are told apart.
        setup.Scanner->Add(root, {QStringLiteral("d"), 20, QStringLiteral("y")});
        setup.Scanner->Add(root, {QStringLiteral("e"), 20, QStringLiteral("y")});
        setup.Run({root}, true);
        EXPECT_EQ(LogText().contains(QStringLiteral("External scan: a total of 2 files added")), c.OnlyTheCached);
        // With the cached pair alone there is one group; a full scan also finds d and e, making
        // two.
        EXPECT_EQ(setup.Engine.GroupList().size(), c.OnlyTheCached ? 1u : 2u);
    }
    // Clears the stored hashes, so that later tests do not meet this pair in the cache.
    ASSERT_TRUE(AppDataModule().ResetDatabase());
}

TEST(ScanPipeline, ALoadedSelectionChecksExactNamesAndNoRuleRuns)
{
    TPipelineSetup setup;
    AddStandardTree(*setup.Scanner);
    // No folders are given, only listed files with a sign in front or none. The plus checks a, the
    // minus leaves b unchecked, and ".e" without a sign is only scanned and finds no partner.
    setup.Run({}, false,
              {QStringLiteral("+/r/a"), QStringLiteral("-/r/b"), QStringLiteral("+/R/S/D"), QStringLiteral("/r/s/.e")});
    QStringList checked;
    for (const TFileInfo* item : setup.Engine.Results().FilteredFiles())
        if (item->IsChecked())
            checked << item->FullName();
    EXPECT_EQ(checked, QStringList{QStringLiteral("/r/a")});
    EXPECT_EQ(setup.Engine.GroupList().size(), 1u) << "/R/S/D names no file: letter case counts";
    setup.ExpectConsistent();
}

// ---- Stops ----

struct TStopCase
{
    TPhase Phase;
    bool KeepsGroups;  // the stop came too late to change the result
};

class ScanPipelineStop : public ::testing::TestWithParam<TStopCase> {};

TEST_P(ScanPipelineStop, LeavesAConsistentResult)
{
    const TStopCase stop = GetParam();
    TPipelineSetup setup;
    AddStandardTree(*setup.Scanner);
    // Several workers may reach the hook together. The exchange lets exactly one of them call
    // StopScan and also proves afterwards that the phase was reached.
    std::atomic<bool> stopped{false};
    setup.Scanner->OnPhase = [&](TPhase APhase) {
        if (APhase == stop.Phase && !stopped.exchange(true))
            setup.Engine.StopScan();
    };
    setup.Run();
    ASSERT_TRUE(stopped.load());
    EXPECT_EQ(setup.Engine.Status(), ssFinished);
    EXPECT_FALSE(setup.Engine.LastScanFailed());
    EXPECT_EQ(setup.ResultSets->Count(), 1) << "a stopped scan still reports its result";
    EXPECT_TRUE(LogText().contains(QStringLiteral("Stopping scan: Phases")));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Finished scan: Phases")));
    if (stop.KeepsGroups) {
        EXPECT_EQ(setup.Engine.GroupList().size(), 2u);
    } else if (stop.Phase != TPhase::Compare && stop.Phase != TPhase::Bucket) {
        EXPECT_TRUE(setup.Engine.AllFiles().empty());
    }
    setup.ExpectConsistent();

    // The engine takes the next scan.
    setup.Scanner->OnPhase = nullptr;
    // Runs on the same engine and tree with the hook removed, to show that the stop left nothing
    // behind that disturbs a later scan.
    setup.Run();
    EXPECT_EQ(setup.Engine.GroupList().size(), 2u);
    setup.ExpectConsistent();
}

INSTANTIATE_TEST_SUITE_P(
    EveryPhase, ScanPipelineStop,
    ::testing::Values(TStopCase{TPhase::Walk, false}, TStopCase{TPhase::Check, false},
                      TStopCase{TPhase::AnalyzeFiles, false}, TStopCase{TPhase::AnalyzeItem, false},
                      TStopCase{TPhase::ProcessFiles, false}, TStopCase{TPhase::ProcessItem, false},
                      TStopCase{TPhase::Bucket, false}, TStopCase{TPhase::Compare, false},
                      TStopCase{TPhase::PostProcess, true}),
    [](const ::testing::TestParamInfo<TStopCase>& AInfo) { return std::string(PhaseName(AInfo.param.Phase)); });

TEST(ScanPipeline, AStopDuringTheComparisonKeepsTheGroupsFoundSoFarNumberedBySize)
{
    // One worker, so the fourth comparison cannot already be under way when
    // the stop comes.
    const tbb::global_control oneWorker(tbb::global_control::max_allowed_parallelism, 1);
    TPipelineSetup setup;
    // Four pairs of different sizes; the stop comes with the third test.
    for (int i = 1; i <= 4; ++i) {
        // The digit serves as name and content, which gives pairs of 10, 20, 30 and 40 bytes and
        // exactly one match in each.
        const QString content = QString::number(i);
        setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("a") + content, i * 10, content});
        setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("b") + content, i * 10, content});
    }
    std::atomic<int> compared{0};
    setup.Scanner->OnPhase = [&](TPhase APhase) {
        // The counter rises before the contents are compared, so the stop is requested while the
        // third pair is still being tested and the fourth has not started.
        if (APhase == TPhase::Compare && ++compared == 3)
            setup.Engine.StopScan();
    };
    setup.Run();
    EXPECT_LT(setup.Engine.GroupList().size(), 4u);
    setup.ExpectConsistent();
}

// ---- Failures ----

class ScanPipelineFailure : public ::testing::TestWithParam<TPhase> {};

TEST_P(ScanPipelineFailure, IsReportedAsAFailureNeverAsAnEmptyResult)
{
    const TPhase failing = GetParam();
    TPipelineSetup setup;
    AddStandardTree(*setup.Scanner);
    // Throws on every call and not just the first, so several workers may fail at once; still only
    // one failure message is expected.
    setup.Scanner->OnPhase = [failing](TPhase APhase) {
        if (APhase == failing)
            throw std::runtime_error("disk on fire");
    };
    setup.Run();
    EXPECT_TRUE(setup.Engine.LastScanFailed());
    EXPECT_EQ(setup.Failures->Count(), 1);
    EXPECT_TRUE(setup.Failures->OnMainThread());
    EXPECT_EQ(setup.ResultSets->Count(), 0) << "a failed scan must not look like an empty result";
    EXPECT_EQ(setup.Engine.Status(), ssFinished);
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to scan")));
    EXPECT_TRUE(log.contains(QStringLiteral("disk on fire")));
    EXPECT_FALSE(log.contains(QStringLiteral("Finished scan: Phases")));
    EXPECT_TRUE(setup.Engine.AllFiles().empty());
    EXPECT_TRUE(setup.Engine.GroupList().empty());
    setup.ExpectConsistent();

    // The next scan starts clean and succeeds.
    setup.Scanner->OnPhase = nullptr;
    setup.Run();
    EXPECT_FALSE(setup.Engine.LastScanFailed());
    EXPECT_EQ(setup.Engine.GroupList().size(), 2u);
}

// The walk and the checks are not in this list. An ordinary error while listing a folder is logged
// and the scan goes on, which a test further down covers.
INSTANTIATE_TEST_SUITE_P(EveryPhase, ScanPipelineFailure,
                         ::testing::Values(TPhase::AnalyzeFiles, TPhase::AnalyzeItem, TPhase::ProcessFiles,
                                           TPhase::ProcessItem, TPhase::Bucket, TPhase::Compare,
                                           TPhase::PostProcess),
                         [](const ::testing::TestParamInfo<TPhase>& AInfo) { return std::string(PhaseName(AInfo.param)); });

TEST(ScanPipeline, FolderAndItemFailuresAreLoggedAndTheScanGoesOn)
{
    TPipelineSetup setup;
    AddStandardTree(*setup.Scanner);
    setup.Scanner->Add(QStringLiteral("/r/t/"), {QStringLiteral("g"), 30, QStringLiteral("g")});
    setup.Scanner->OnPhase = [&](TPhase APhase) {
        // The folder name was stored just before this hook fires, so the error hits this one
        // folder. Its only file never reaches the scan, and the two pairs elsewhere are still
        // found.
        if (APhase == TPhase::Walk && setup.Scanner->WalkingFolder == QStringLiteral("/r/t/"))
            throw std::runtime_error("unreadable folder");
    };
    setup.Run();
    EXPECT_TRUE(LogText().contains(QStringLiteral("Failed to scan folder")));
    EXPECT_FALSE(setup.Engine.LastScanFailed());
    EXPECT_EQ(setup.Engine.GroupList().size(), 2u);
    setup.ExpectConsistent();
}

TEST(ScanPipeline, AFailureInTheListedFilesFailsTheScan)
{
    TPipelineSetup setup;
    AddStandardTree(*setup.Scanner);
    setup.Scanner->OnPhase = [&](TPhase APhase) {
        if (APhase == TPhase::Walk)
            throw std::runtime_error("list unreadable");
    };
    // No folders: the only walk is the listed files'.
    setup.Run({}, false, {QStringLiteral("/r/a"), QStringLiteral("/r/b")});
    EXPECT_TRUE(setup.Engine.LastScanFailed());
    EXPECT_EQ(setup.Failures->Count(), 1);
    EXPECT_EQ(setup.ResultSets->Count(), 0);
    setup.ExpectConsistent();
}

TEST(ScanPipeline, AFailedSourceEndsTheWalkAndFailsTheScanWithItsReason)
{
    struct TCase
    {
        const char* Step;
        bool Parallel;
    };
    // Each of the three folder steps is made to fail in both kinds of walk, as they may handle
    // errors on different threads.
    const TCase cases[] = {{"check", false}, {"subfolders", false}, {"list", false},
                           {"check", true},  {"subfolders", true},  {"list", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Step) + (c.Parallel ? " parallel" : " sequential"));
        TPipelineSetup setup;
        AddStandardTree(*setup.Scanner);
        setup.Scanner->Add(QStringLiteral("/r/t/"), {QStringLiteral("g"), 30, QStringLiteral("g")});
        setup.Scanner->Parallel = c.Parallel;
        std::mutex lock;
        QStringList listed;
        setup.Scanner->OnFolderStep = [&](const char* AStep, const QString& AFolder) {
            // This exception type means that the source itself has failed. Unlike the
            // runtime_error in the test of an unreadable folder, it must end the walk instead of
            // costing just one folder.
            if (AFolder == QStringLiteral("/r/s/") && QLatin1String(AStep) == QLatin1String(c.Step))
                throw EScanSourceError("Phases: the service answered HTTP 500");
            if (QLatin1String(AStep) == QLatin1String("list")) {
                // In the parallel walk several threads add to the list.
                std::lock_guard guard(lock);
                listed << AFolder;
            }
        };
        setup.Run();
        EXPECT_TRUE(setup.Engine.LastScanFailed());
        EXPECT_EQ(setup.Engine.LastScanError(), "Phases: the service answered HTTP 500");
        EXPECT_EQ(setup.Failures->Count(), 1);
        EXPECT_EQ(setup.ResultSets->Count(), 0) << "a failed scan must not look like a result";
        EXPECT_TRUE(setup.Engine.AllFiles().empty());
        EXPECT_TRUE(setup.Engine.GroupList().empty());
        EXPECT_EQ(setup.Engine.Status(), ssFinished);
        EXPECT_TRUE(LogText().contains(QStringLiteral("Phases: the service answered HTTP 500")));
        // The walk ended there: the root's own items come after its subfolders.
        if (!c.Parallel) {
            EXPECT_FALSE(listed.contains(QStringLiteral("/r/"))) << listed.join(u' ').toStdString();
        }
        setup.ExpectConsistent();

        // The source answers again: the next scan succeeds and forgets the failure.
        setup.Scanner->OnFolderStep = nullptr;
        setup.Run();
        EXPECT_FALSE(setup.Engine.LastScanFailed());
        EXPECT_TRUE(setup.Engine.LastScanError().isEmpty());
        EXPECT_EQ(setup.Engine.GroupList().size(), 2u);
    }
}

TEST(ScanPipeline, ASourceThatFailsWhileTheScanStopsEndsItAsStopped)
{
    TPipelineSetup setup;
    AddStandardTree(*setup.Scanner);
    setup.Scanner->OnFolderStep = [&](const char* AStep, const QString& AFolder) {
        if (AFolder == QStringLiteral("/r/s/") && QLatin1String(AStep) == QLatin1String("list")) {
            // The stop is requested before the exception, so the engine sees an error that belongs
            // to a stop. It must then report a result as for any stopped scan, and no failure.
            setup.Engine.StopScan();
            throw EScanSourceError("Phases: no answer, the wait was stopped");
        }
    };
    setup.Run();
    EXPECT_FALSE(setup.Engine.LastScanFailed());
    EXPECT_EQ(setup.Failures->Count(), 0);
    EXPECT_EQ(setup.ResultSets->Count(), 1);
    EXPECT_TRUE(setup.Engine.GroupList().empty());
    setup.ExpectConsistent();
}

// ---- What a scan leaves out ----

// A folder the user listed that the scan does not scan is named with the
// reason its skip rule gives (or, when the scanner gives none here, sent to
// the log); the same rule met below a listed folder is counted instead.
TEST(ScanPipeline, AListedFolderLeftOutIsNamedAndOneBelowAListedFolderCounted)
{
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel walk" : "sequential walk");
        TPipelineSetup setup;
        setup.Scanner->Parallel = parallel;
        setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("a"), 10, QStringLiteral("x")});
        setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("b"), 10, QStringLiteral("x")});
        setup.Scanner->Add(QStringLiteral("/r/s/"), {QStringLiteral("c"), 10, QStringLiteral("x")});
        // An empty entry is enough for the folder to be found by name; without it the check that
        // refuses it would not be reached.
        setup.Scanner->Tree[QStringLiteral("/gone/")];
        setup.Scanner->Tree[QStringLiteral("/words/")];
        setup.Scanner->RefusedFolders = {{QStringLiteral("/gone/"), QString()},
                                         {QStringLiteral("/words/"), QStringLiteral("Folder skipped (does not exist): ")},
                                         {QStringLiteral("/r/s/"), QStringLiteral("Folder skipped (ignore list): ")}};
        // "/r/s/" is met twice, once below "/r/" and once as a listed folder, so it appears both
        // among the causes and among the named folders.
        setup.Run({QStringLiteral("/r/"), QStringLiteral("/gone/"), QStringLiteral("/words/"), QStringLiteral("/r/s/")});
        ASSERT_EQ(setup.Engine.GroupList().size(), 1u);
        EXPECT_EQ(setup.GroupNames(0), (QStringList{"/r/a", "/r/b"}));
        const TScanLeftOut leftOut = setup.Engine.LeftOut();
        // The named folders keep the order in which the user listed them, whichever thread met
        // them first.
        ASSERT_EQ(leftOut.Folders.size(), 3u);
        EXPECT_EQ(leftOut.Folders[0].Path, "/gone/");
        EXPECT_EQ(leftOut.Folders[0].Reason, "see the log");
        EXPECT_EQ(leftOut.Folders[1].Path, "/words/");
        // The reason is the part in brackets of the skip rule's text, so "Folder skipped (does not
        // exist): " becomes "does not exist".
        EXPECT_EQ(leftOut.Folders[1].Reason, "does not exist");
        EXPECT_EQ(leftOut.Folders[2].Path, "/r/s/");
        EXPECT_EQ(leftOut.Folders[2].Reason, "ignore list");
        ASSERT_EQ(leftOut.Causes.size(), 1u);
        // The cause keeps the whole text apart from the closing colon and space. Its count is 1,
        // since the visit as a listed folder is not added.
        EXPECT_EQ(leftOut.Causes[0].Cause, "Folder skipped (ignore list)");
        EXPECT_EQ(leftOut.Causes[0].Count, 1);
    }
}

TEST(ScanPipeline, EveryEntryLeftOutCountsOnceInTheOneSkippedCount)
{
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel walk" : "sequential walk");
        TPipelineSetup setup;
        setup.Scanner->Parallel = parallel;
        for (const char* name : {"a", "b", "refused", "unread"})
            setup.Scanner->Add(QStringLiteral("/r/"), {QString::fromLatin1(name), 10, QStringLiteral("x")});
        setup.Scanner->Tree[QStringLiteral("/r/s/")];
        setup.Scanner->RefusedFolders = {{QStringLiteral("/r/s/"), QStringLiteral("Folder skipped (ignore list): ")}};
        setup.Scanner->Refused = {QStringLiteral("refused")};
        TScanEngine& engine = setup.Engine;
        // Left out by the walk: never an item, counted among the entries met.
        setup.Scanner->OnScanFolder = [&engine](const QString& AFolder) {
            // Reports an entry that was never turned into an item, so the engine has to include it
            // in the entries met as well as in the skipped ones.
            if (AFolder == QStringLiteral("/r/"))
                engine.LeaveOut(QStringLiteral("File skipped (not a regular file): "), QStringLiteral("/r/fifo"),
                                TLogLevel::All);
        };
        // Left out after the walk: an item whose file could not be read,
        // counted by the host its preparation was given.
        setup.Scanner->OnPrepareItem = [&engine](TPhase APhase, const TFileInfo& AItem, const TContentWork& AWork) {
            EXPECT_EQ(&AWork.Host(), static_cast<IScanHost*>(&engine));
            // Limited to the processing, because the analysis prepares the same item too and would
            // count it a second time.
            if (APhase == TPhase::ProcessItem && AItem.Name() == QStringLiteral("unread"))
                AWork.Host().CountUnreadableFile(u"File skipped (cannot be read)");
        };
        TScannerProgressInfo atAnalysis;
        setup.Scanner->OnPhase = [&engine, &atAnalysis](TPhase APhase) {
            if (APhase == TPhase::AnalyzeFiles)
                atAnalysis = engine.ProgressInfo();
        };
        setup.Run();

        // The four files, the pipe and the folder were met; three of them left out by then.
        EXPECT_EQ(atAnalysis.TotalCount, 6);
        // The pipe, the ignored folder and the refused file. The unreadable file joins them only
        // in the processing, which brings the final count to 4.
        EXPECT_EQ(atAnalysis.SkippedCount, 3);
        const TScanLeftOut leftOut = engine.LeftOut();
        // Sorted by name, so the comparison does not depend on the order in which the causes were
        // met.
        std::map<QString, std::int64_t> causes;
        std::int64_t sum = 0;
        for (const TLeftOutCause& cause : leftOut.Causes) {
            causes[cause.Cause] = cause.Count;
            sum += cause.Count;
        }
        EXPECT_EQ(causes, (std::map<QString, std::int64_t>{{"File skipped (cannot be read)", 1},
                                                           {"File skipped (not a regular file)", 1},
                                                           {"File skipped (refused)", 1},
                                                           {"Folder skipped (ignore list)", 1}}));
        EXPECT_EQ(engine.SkippedCount(), sum);
        EXPECT_EQ(engine.ProgressInfo().SkippedCount, sum);
    }
}

// ---- The parallel walk ----

TEST(ScanPipeline, AParallelWalkListsTheItemsOfTheSequentialWalkInTheSameOrder)
{
    TPipelineSetup setup;
    AddWideTree(*setup.Scanner);
    setup.Run();
    const QStringList sequential = WalkOrder(*setup.Scanner);
    ASSERT_GT(sequential.size(), 50);
    EXPECT_EQ(sequential.first(), QStringLiteral("/r/a0/b1/f0")) << "subfolders come first";
    EXPECT_EQ(sequential.last(), QStringLiteral("/r/f1")) << "the root's own items come last";

    setup.Scanner->Parallel = true;
    for (const char* indirect : {"", "/r/a2/", "/r/a5/b3/"}) {
        SCOPED_TRACE(indirect);
        // The first round has no indirect folder. The later ones add to the set, so the third
        // round runs with both.
        if (*indirect)
            setup.Scanner->Indirect.insert(QString::fromLatin1(indirect));
        setup.Run();
        EXPECT_EQ(WalkOrder(*setup.Scanner), sequential);
        EXPECT_FALSE(setup.Engine.LastScanFailed());
        setup.ExpectConsistent();
    }
}

// What the walk reports carries the context of the folder visit it belongs
// to, whichever thread reports it: a listed folder refused from a helper
// thread is named with its own reason, and a folder's items handed over from
// one land in walk order.
TEST(ScanPipeline, ReportsMadeOffTheWalkingThreadKeepTheirFolderVisit)
{
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel walk" : "sequential walk");
        TPipelineSetup setup;
        setup.Scanner->Parallel = parallel;
        // Each report now comes from a thread the engine has not seen before, so only the intake
        // can say which folder visit it belongs to.
        setup.Scanner->ReportOffThread = true;
        setup.Scanner->Tree[QStringLiteral("/one/")];
        setup.Scanner->Tree[QStringLiteral("/two/")];
        setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("a"), 10, QStringLiteral("x")});
        setup.Scanner->Add(QStringLiteral("/r/"), {QStringLiteral("b"), 10, QStringLiteral("x")});
        setup.Scanner->RefusedFolders = {{QStringLiteral("/one/"), QStringLiteral("Folder skipped (ignore list): ")},
                                         {QStringLiteral("/two/"), QStringLiteral("Folder skipped (temporary): ")}};
        setup.Run({QStringLiteral("/one/"), QStringLiteral("/r/"), QStringLiteral("/two/")});
        const TScanLeftOut leftOut = setup.Engine.LeftOut();
        ASSERT_EQ(leftOut.Folders.size(), 2u);
        EXPECT_EQ(leftOut.Folders[0].Path, "/one/");
        EXPECT_EQ(leftOut.Folders[0].Reason, "ignore list");
        EXPECT_EQ(leftOut.Folders[1].Path, "/two/");
        EXPECT_EQ(leftOut.Folders[1].Reason, "temporary");
        EXPECT_TRUE(leftOut.Causes.empty()) << "a listed folder is named, not counted";
        ASSERT_EQ(setup.Engine.GroupList().size(), 1u);
        EXPECT_EQ(setup.GroupNames(0), (QStringList{"/r/a", "/r/b"}));
    }

    // The second half checks the order: the sequential walk without helper threads gives the
    // reference for a parallel one that uses them.
    TPipelineSetup setup;
    AddWideTree(*setup.Scanner);
    setup.Run();
    const QStringList sequential = WalkOrder(*setup.Scanner);
    setup.Scanner->Parallel = true;
    setup.Scanner->ReportOffThread = true;
    setup.Run();
    EXPECT_EQ(WalkOrder(*setup.Scanner), sequential);
    setup.ExpectConsistent();
}

TEST(ScanPipeline, AFolderThatFailsInAParallelWalkIsLoggedAndTheOthersAreListed)
{
    TPipelineSetup setup;
    AddWideTree(*setup.Scanner);
    setup.Scanner->OnScanFolder = [](const QString& AFolder) {
        // Thrown before the items are handed over, so the files of these two folders are missing:
        // one in "/r/a4/" and three in "/r/a1/b2/".
        if (AFolder == QStringLiteral("/r/a4/") || AFolder == QStringLiteral("/r/a1/b2/"))
            throw std::runtime_error("unreadable folder");
    };
    setup.Run();
    const QStringList sequential = WalkOrder(*setup.Scanner);
    setup.Scanner->Parallel = true;
    setup.Run();
    // Equal lists without a gap show that a failed folder leaves no empty places in the order, in
    // either kind of walk.
    EXPECT_EQ(WalkOrder(*setup.Scanner), sequential);
    EXPECT_TRUE(sequential.contains(QStringLiteral("/r/a4/b1/f0"))) << "the subfolders of a failed folder are listed";
    EXPECT_FALSE(sequential.contains(QStringLiteral("/r/a4/f0")));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Failed to scan folder")));
    EXPECT_FALSE(setup.Engine.LastScanFailed());
    setup.ExpectConsistent();
}

TEST(ScanPipeline, AStopDuringAParallelWalkLeavesAConsistentResult)
{
    TPipelineSetup setup;
    AddWideTree(*setup.Scanner);
    setup.Scanner->Parallel = true;
    setup.Scanner->Indirect.insert(QStringLiteral("/r/a6/"));
    std::atomic<bool> stopped{false};
    setup.Scanner->OnScanFolder = [&](const QString& AFolder) {
        // A folder in the middle of the tree, so the stop is likely to meet other folders being
        // listed. "/r/a6/" is marked indirect, so folders put off for later are part of the case
        // too.
        if (AFolder == QStringLiteral("/r/a3/b2/") && !stopped.exchange(true))
            setup.Engine.StopScan();
    };
    setup.Run();
    ASSERT_TRUE(stopped.load());
    EXPECT_EQ(setup.Engine.Status(), ssFinished);
    EXPECT_FALSE(setup.Engine.LastScanFailed());
    EXPECT_TRUE(setup.Engine.AllFiles().empty());
    EXPECT_TRUE(LogText().contains(QStringLiteral("Stopping scan: Phases")));
    setup.ExpectConsistent();

    // The next scan lists everything again.
    setup.Scanner->OnScanFolder = nullptr;
    // Removes whatever the stopped scan may have recorded. No scan is running here, so the lock is
    // not needed.
    setup.Scanner->Checked.clear();
    setup.Run();
    // Changed only after the parallel scan has ended, for the run that follows. Its order is read
    // before that run, since both use the same record.
    setup.Scanner->Parallel = false;
    const QStringList parallel = WalkOrder(*setup.Scanner);
    setup.Run();
    EXPECT_EQ(parallel, WalkOrder(*setup.Scanner));
    setup.ExpectConsistent();
}
