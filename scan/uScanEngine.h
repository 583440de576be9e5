#pragma once

#include "Common.AppLog.h"
#include "Common.PathList.h"
#include "uFileGrouper.h"
#include "uResultList.h"
#include "uScanEngine.Selection.h"
#include "uScanLeftOut.h"
#include "uScanProgress.h"
#include "uScanRequest.h"
#include "uScannerRegistry.h"
#include "uUndoStack.h"
#include "uUserOptions.h"
#include "uScanTypes.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

class QImage;
class QMimeData;
class TPreviewGenerator;

// Whether a file name matches one mask: "*" any run, "?" one character, "[..]"
// one character of a set or range ("[!..]" one outside it). Both are expected
// lower-cased already; an unclosed "[" stands for itself.
bool MatchesFileMask(QStringView AMask, QStringView AName);

// The one object between the user interface and the scanners: the scanner
// registry and the current scanner, the scan configuration, item intake, the
// status and progress, and the result list with its filter and sort.
//
// Ownership: FFiles owns the items. The groups, the filtered and visible
// lists, the current item and pair, the undo stack and the preview queue only
// point to them, and every deletion from FFiles detaches the items from all
// of them. Folder objects handed out belong to the caller.
class TScanEngine final : public IScanHost
{
public:
    static constexpr std::chrono::milliseconds DefaultPhasePause{500};

    // APhasePause: the pause at the start of each scan phase, which lets the
    // user see the phase change; tests and benchmarks pass 0. AClock: the
    // time-remaining predictor's clock (tests). The new engine installs itself
    // as the search filter's update hook.
    explicit TScanEngine(std::chrono::milliseconds APhasePause = DefaultPhasePause,
                         TETAPredictor::TMillisecondClock AClock = {});
    ~TScanEngine();
    TScanEngine(const TScanEngine&) = delete;
    TScanEngine& operator=(const TScanEngine&) = delete;

    std::chrono::milliseconds PhasePause() const { return std::chrono::milliseconds(FPhasePauseMs.load()); }
    // Only while no scan runs (the headless runner and tests pass 0).
    void SetPhasePause(std::chrono::milliseconds AValue) { FPhasePauseMs.store(AValue.count()); }
    // Where the user's options outside a scan are read; only while no scan or
    // action runs. Until given, the defaults.
    void SetUserOptions(std::shared_ptr<const IUserOptions> AOptions);
    const IUserOptions& UserOptions() const { return *FUserOptions; }
    // The object monitor that scanners take around shared lookups of their own
    // (mail accounts, music tags).
    std::recursive_mutex& Monitor() { return FMonitor; }

    // ---- Registry and current scanner ----
    TScannerRegistry& Registry() { return FRegistry; }
    const TScannerRegistry& Registry() const { return FRegistry; }
    // The registry's, as below: raises EUnknownScanMode for an unregistered mode.
    void SetScanMode(TComparisonMode AMode) { FRegistry.SetScanMode(AMode); }
    // The mode of the running scan (its request's) while one runs, else the
    // one the next scan uses.
    TComparisonMode CurrentScanMode() const;
    TScanner* CurrentScanner() { return FRegistry.CurrentScanner(); }

    // ---- Configuration ----
    // Only from ssIdle or ssFinished and never while a scan thread still runs.
    void InitializeScan(const TScanConfig& AScanSettings);
    // The scan thread reads the configuration without a lock: replace it only
    // while no scan runs.
    void UpdateScanSettings(const TScanConfig& AScanSettings);
    const TScanConfig& ScanSettings() const override { return FRequest.Config; }
    // A scanner changes its stored data here (SetScanData), never during a scan.
    TScanConfig& ScanSettings() { return FRequest.Config; }
    void SetScanData(const QStringList& AData) override { FRequest.Config.SetScanData(AData); }
    // The request of the scan running or last run; its configuration is
    // the one above. Replaced only by StartScan.
    const TScanRequest& Request() const { return FRequest; }
    // Converts the folders through the scanner, drops exact duplicates and,
    // while subfolders are scanned, folders inside another one.
    void OptimizeFolders(TFolders& AFolders);
    // The items the scan is limited to; a path marked checked ("+" in a scan
    // file) is checked after the scan. Kept until the scan has used it.
    void SetFilesToScan(TPathList AFiles);
    // Lines "+path", "-path" or "path".
    void SetFilesToScan(const QStringList& ALines);
    // The listed paths, sorted, each once; and those to check after the scan.
    QStringList FilesToScan() const;
    QStringList LoadedSelection() const;
    bool ScanningMaster() const override { return FScanningMaster.load(); }

    // ---- Item intake (scan thread, check workers) ----
    // What a walk reports, reached through its intake (TWalkIntake), which
    // adds the context of the folder visit: ABatch, where a parallel walk
    // gathers the folder's items apart (appended in walk order afterwards,
    // without a list position till then; null: straight into the list), and
    // ARoot, the display name of the folder the user listed that is being
    // visited (null: a folder below one), named when it is left out. Called
    // without them, straight into the list.
    // Takes the item (true) or frees it (false): only in ssScanFolders, with a
    // valid name and passing the masks.
    bool AddFile(std::unique_ptr<TFileInfo> AFile, TFileList* ABatch = nullptr, const QString* ARoot = nullptr);
    // An entry met in the walk that the scan cannot take: a name the
    // application cannot carry (not text, or a control character the
    // line-based files cannot hold), or a link it cannot tell from its
    // target. It counts among the files met and the files skipped, which the
    // window shows, and AText followed by the path (its control characters
    // written out) is logged as a warning. An entry met twice (a folder is both
    // walked and an item of the empty-folder scan) counts once.
    void SkipInvalidName(const QString& AText, const QString& APath, const QString* ARoot = nullptr);
    // A folder the walk could not read (its listing failed): it counts among
    // the entries met and the skipped ones, and "Folder skipped (cannot be
    // read): ", the path and the reason are logged as a warning.
    void SkipUnreadableFolder(const QString& APath, const QString& AReason, const QString* ARoot = nullptr);
    // A folder that was no longer the one listed when the walk came to enter
    // it (a link or another folder put in its place): not entered, counted
    // as SkipUnreadableFolder counts, and "Folder skipped (replaced during
    // the scan): " and the path are logged as a warning.
    void SkipReplacedFolder(const QString& APath, const QString* ARoot = nullptr);
    // An entry a skip rule leaves out: AText (the rule's words, ending with
    // ": ") and AName are logged at ALevel, and the entry counts under the
    // rule among what the scan left out. One left out while the folders are
    // walked, before it became an item, counts among the entries met too.
    // Any thread.
    void LeaveOut(const QString& AText, const QString& AName, TLogLevel ALevel) override;
    void LeaveOut(const QString& AText, const QString& AName, TLogLevel ALevel, const QString* ARoot);
    // What the last scan left out: the folders the user listed that it did
    // not scan, with why, and how many entries each rule left out, in the
    // words of the log. A scan that ends with no duplicates says so too.
    TScanLeftOut LeftOut() const { return FLeftOut.Result(); }
    // An item whose file could not be read as the walk listed it (its
    // failure is logged where it happened): while a scan runs, it counts
    // among the skipped entries, so the result does not pass for complete.
    // ACause is the log line's text before the path, as the tally counts it.
    void CountUnreadableFile(QStringView ACause = u"File skipped (cannot be read)") override;
    // Whether the item stays: the explicit list, then the scanner's skip rules.
    bool CheckFile(TFileInfo& AFile);
    // Forgets the masks prepared from the configuration (each scan starts so).
    void ResetPreparedMasks();
    // Prepares the masks before AddFile runs on several threads.
    void PrepareMasksNow();
    // Held by whoever appends to the item list while AddFile may run.
    std::mutex& ItemListLock() { return FFilesLock; }
    // What this scan left out so far, for the walk and the scanners to count in.
    TLeftOutTally& LeftOutTally() { return FLeftOut; }
    // Whether the walk still lists entries: what a rule leaves out then was
    // never an item and counts among the entries met.
    void SetListingEntries(bool AValue) { FListingEntries.store(AValue); }
    void SetScanningMaster(bool AValue) { FScanningMaster.store(AValue); }
    // The list SetFilesToScan gave, as it stands; released once the scan has used it.
    const TPathList& ListToScan() const { return FFilesToScan; }
    void ReleaseListToScan() { FFilesToScan = TPathList(); }

    // ---- Scan control ----
    // StartScan runs the scan procedure for ARequest on a thread of its own,
    // only from ssIdle and when no earlier scan thread is still running; the
    // thread's end sets ssFinished on the main thread. The request's mode
    // becomes the current one (an unregistered mode starts nothing).
    void StartScan(TScanRequest ARequest, bool AExternal);
    // The request the settings make for the configuration above and the
    // current mode, started as above: what pressing Start does.
    void StartScan(const TAppSettings& ASettings, bool AExternal);
    // Acts only on a running scan.
    void StopScan();
    // From StartScan until the main thread has seen the scan thread end.
    bool IsScanThreadRunning() const { return FScanThreadRunning.load(); }
    // The last scan ended by a failure: its partial results were discarded
    // and TScanFailedMessage was sent; cleared when the next scan starts.
    bool LastScanFailed() const { return FLastScanFailed.load(); }
    // Why the last scan failed, as the log has it; empty when it did not.
    QString LastScanError() const;
    // Why the hashes the last scan computed did not all reach the hash cache
    // (the system's words: "No space left on device ..."); empty while they
    // did or are still being written. The cache writes them after the
    // results stand: when a failure becomes known, TCacheNotSavedMessage
    // says so on the main thread.
    QString CacheWriteFailure() const;

    // What the image comparison needs before each analysis (blur kernel,
    // coefficient count); installed by the layer that owns it.
    using TImageComparisonPreparation = void (*)(double AAccuracy, int AImageSize);
    void SetImageComparisonPreparation(TImageComparisonPreparation AValue) { FImageComparisonPreparation.store(AValue); }
    TImageComparisonPreparation ImageComparisonPreparation() const { return FImageComparisonPreparation.load(); }
    // A text marks the scan failed; an empty one clears the mark.
    void SetLastScanError(const QString& AText);
    // A scan starts: what the cache's writer tells from here on is of this one.
    void BeginCacheWrite();
    // The hashes of this scan go to the cache's file in the background;
    // a failure is told as CacheWriteFailure says.
    void StartCacheFlush();

    // ---- Status and progress ----
    TScanProgress& Progress() { return FProgress; }
    const TScanProgress& Progress() const { return FProgress; }
    TScanStatus Status() const override { return FProgress.Status(); }
    bool IsScanRunning() const { return FProgress.IsScanRunning(); }
    // The progress's figures with the entries left out so far.
    TScannerProgressInfo ProgressInfo() { return FProgress.Info(SkippedCount()); }
    // The entries left out so far, all causes of LeftOut together.
    std::int64_t SkippedCount() const { return FLeftOut.Total(); }

    // ---- Item list (steps of the scan, also used by the tests) ----
    // All items of the scan, owning. Only the scan thread changes it.
    const TFileList& AllFiles() const { return FFiles; }
    TFileList& AllFiles() { return FFiles; }
    // Frees every item APredicate picks, in one pass that keeps the others in
    // order, and detaches them from groups, result lists, undo entries and
    // queued previews. Answers the number of items left.
    int DeleteItemsIf(const std::function<bool(const TFileInfo&)>& APredicate);
    int DeleteRemovedItems();
    // Removed items and items whose data never became usable.
    int DeleteUnusableItems();
    // Sorts the items by UUID (letters A to Z without case, then exactly) and
    // keeps the first item of each exactly equal UUID, and of each file of
    // one name (TFileInfo::StorageKey) reached under a second name, through
    // a bind mount: one item.
    int FilterByUUID();
    // Sorts the items by size, largest first (equal sizes keep their order),
    // and frees every item whose size no other item has.
    int FilterBySize();
    // FilterByUUID, then FilterBySize, in one step that orders by UUID only
    // the items of one size: the same items are left, in the same order.
    struct TExactFilterCounts
    {
        int AfterUUID = 0;
        int AfterSize = 0;
    };
    TExactFilterCounts FilterByUUIDAndSize();
    // Frees every item whose size no other item has and that ASizeBound
    // picks (it can match only its own size); the others keep their order.
    int DropLoneSizes(const std::function<bool(const TFileInfo&)>& ASizeBound);
    // Marks every item removed, then makes one group of each duplicate group,
    // numbered in that order, whose items are no longer removed.
    void AssignGroups(const std::vector<TDuplicateGroup>& ADuplicateGroups);
    // Frees the groups of one item together with that item, sizes the others,
    // sorts them by size, largest first (then by their first item's full name),
    // numbers them from 1 and expands them.
    void FinishGroups();
    const TGroupList& GroupList() const { return FGroupList; }
    TGroupList& GroupList() { return FGroupList; }

    // ---- Result list ----
    TResultList& Results() { return FResults; }
    const TResultList& Results() const { return FResults; }

    // ---- Selection ----
    // Applies selection rule ARule (1 to 18) to the filtered list; with
    // ANotify sends TSelectionChanged.
    void AutoSelect(std::uint8_t ARule, const TAutoSelectParams& AParams, bool ANotify);
    // Unchecks one item in every group that has no unchecked copy left.
    void AutoFixSelection();
    // True when no group is unsafe; counts them and names the first.
    bool CheckSafeGroupSelection(int& AFirstGroupNo, int& ATotalUnsafe);

    // ---- Viewer ----
    void GeneratePreview(TFileInfo* AItem, QImage* AImage);
    void ClearPreview(QImage* APreviewImg);
    void ShowProperties(TFileInfo* AFile = nullptr);
    void ShowFile(TFileInfo* AFile = nullptr);
    void ShowFileWith(TFileInfo* AFile = nullptr);
    void ShowFileLocation(TFileInfo* AFile = nullptr);
    void ShowTrashFolder(TFileInfo* AFile = nullptr);
    // The preview generator, created on first use.
    TPreviewGenerator& Viewer();

    // ---- Actions on the selection ----
    // Each acts on the checked, visible, unresolved items through the current
    // scanner on a worker thread, while the calling main thread waits with its
    // event loop running, and reports through the callback (on the main
    // thread; the last report carries the finished flag). Between the two
    // TDisableUiMessage messages the worker owns the result lists: the window
    // must not read them. Each answers the final figures, the same the
    // finished report carries (Failed: the items that could not be handled).
    // What was done is recorded for undo also when the batch ends early.
    TProgressInfo DeleteSelected(bool APermanently, const TProgressCallback& AProgressCallback);
    TProgressInfo MoveSelected(const TFolder* ADestFolder, bool AKeepFolderStructure,
                               const TProgressCallback& AProgressCallback);
    TProgressInfo RenameSelected(const QString& AAddText, bool ANameAsOriginal, bool AUseSuffix,
                                 const TProgressCallback& AProgressCallback);
    TProgressInfo ReplaceSelected(const TProgressCallback& AProgressCallback, TFSLinkType ALinkType);
    // Whether a selected item has no other member with the very same bytes,
    // so that an undo of its permanent deletion could not rebuild it (the
    // similarity modes). Reads at most a bounded amount to find out, and
    // answers true for what that does not prove. On the main thread.
    bool SelectionHasItemsWithoutIdenticalCopy();
    // The same question taken on the main thread and answered when called,
    // on any thread: it holds what it reads, never the engine or its items,
    // so it may outlive them. A stop of its thread (TThreadStopScope) ends
    // its reading; what is then not proven counts as without a copy.
    std::function<bool()> SelectionWithoutIdenticalCopyCheck();
    // How many selected items a symbolic link an earlier action made leads
    // to (TScanner::OwnLinkTo): a deletion, a move or a rename leaves them as
    // they are, and the confirmation says so. On the main thread.
    int CountSelectedLinkTargets();
    // Undoes the newest entry. Items it does not reach (stopped, or a failure
    // that ended it) stay on the stack as an entry of their own.
    TProgressInfo UndoLastAction(const TProgressCallback& AProgressCallback);
    // Asks the running action or undo to stop after its current item; any
    // thread may ask.
    void StopAction() { FStopAction.store(true); }
    bool IsActionRunning() const { return FActionRunning.load(); }
    // Whether the running action was asked to stop (a request it waits for ends).
    bool ActionStopRequested() const { return FStopAction.load(); }
    // A stop asked of an action that ended already stops nothing.
    bool ActionStopping() const override { return IsActionRunning() && ActionStopRequested(); }

    // What the actions and removals did, for their undo.
    TUndoStack& UndoStack() { return FUndoStack; }
    const TUndoStack& UndoStack() const { return FUndoStack; }

    // ---- Removals from the results (undoable; no file is touched) ----
    void RemoveResolved();
    void ClearResults();
    // Frees every result item and forgets the undo stack, without an undo
    // entry (a scan-mode change: the old mode's items cannot be acted on by
    // the new mode's scanner). Not while a scan thread runs.
    void ResetResults();
    void RemoveFileTypeFromResults(TFileInfo* AFile = nullptr);
    // Items whose folder is the folder (with AIncludeSubfolders, or lies
    // below it); paths compare exactly, as "/"-terminated prefixes.
    void RemoveFolderFromResults(const TFolder* AFolder, bool AIncludeSubfolders);

private:
    // Frees every item and clears every list, undo entry and total that
    // points to them.
    void FreeResults();
    // Counts an entry left out under the words AText, or names ARoot, the
    // folder the user listed being visited, when it is the one left out
    // (ADetail: what its log line says after the path).
    void NoteLeftOut(const QString& AText, const QString& AName, const QString* ARoot,
                     const QString& ADetail = QString());
    // An item dropped as a second name of the object an earlier one is.
    void LeaveOutSecondName(const TFileInfo& AItem);
    struct TActionRun;
    struct TResolveStep;
    TProgressInfo RunAction(const char* AFailure, int ATotalItems, const TProgressCallback& AProgressCallback,
                            const std::function<void(TActionRun&)>& AWorker);
    TProgressInfo RunResolve(const TResolveStep& AStep, const TProgressCallback& AProgressCallback);
    int CountActionItems() const;
    void ResolveWorker(TActionRun& ARun, const TResolveStep& AStep);
    bool MayActOn(TScanner& AScanner, TFileInfo& AItem, const TResolveStep& AStep, TProgressInfo& AInfo);
    void UndoWorker(TActionRun& ARun, const TActionInfo& AEntry);
    bool UndoItem(TScanner* AScanner, TResolveAction AAction, TFileInfo& AItem, std::set<QString>& AFolders);
    void RemoveEmptyFolders(TScanner* AScanner, const std::set<QString>& AFolders);
    void ShowWith(TFileInfo* AFile, const char* AFailure, void (TScanner::*AOperation)(TFileInfo&));
    void FinishRemoval(TActionInfo& AEntry);
    void DetachItems(const std::vector<TFileInfo*>& AItems);
    // Frees the items at the positions ADrop marks (one mark per item).
    int DeletePositions(const std::vector<char>& ADrop);
    // DeleteItemsIf with a predicate that only reads its item, asked on all
    // workers.
    int DeleteItemsReading(bool (*APredicate)(const TFileInfo&));
    // Frees items already taken out of the list and detached (null entries
    // are passed over).
    static void FreeItems(TFileList&& AItems);
    void InvalidatePreviews();
    bool ItemPassesMasks(const TFileInfo& AFile, const QString* ARoot);
    static QStringList PrepareMasks(const QString& AMasks);

    // Scan thread.
    void ScanProc(bool AExternal);
    void ScanThreadFinished();
    std::atomic<std::chrono::milliseconds::rep> FPhasePauseMs;
    std::atomic<bool> FLastScanFailed{false};
    QString FLastScanError;  // under FSync
    // What the cache's writer says of the scan it wrote for: shared, so a
    // late answer finds it whatever became of the engine.
    struct TCacheWrite
    {
        std::mutex Lock;
        std::uint64_t Scan = 0;  // the scan now running or last run
        QString Failure;         // of that scan
    };
    std::shared_ptr<TCacheWrite> FCacheWrite = std::make_shared<TCacheWrite>();
    std::atomic<TImageComparisonPreparation> FImageComparisonPreparation{nullptr};
    std::recursive_mutex FMonitor;

    mutable std::mutex FSync;
    TUndoStack FUndoStack;
    TScannerRegistry FRegistry{*this};
    TScanRequest FRequest;  // the scan thread reads it without a lock
    std::shared_ptr<const IUserOptions> FUserOptions = std::make_shared<IUserOptions>();
    std::atomic<bool> FScanningMaster{false};
    TGroupList FGroupList;
    TFileList FFiles;
    std::mutex FFilesLock;  // AddFile's appends
    std::mutex FInvalidNamesLock;
    QSet<QString> FInvalidNames;  // met in this scan, without a trailing "/"
    TLeftOutTally FLeftOut;  // every entry left out, counted once: the one skipped count
    // While the walk lists entries (not yet the skip rules over its items).
    std::atomic<bool> FListingEntries{false};
    TPathList FFilesToScan;  // exact paths, sorted, each once
    std::unique_ptr<TPreviewGenerator> FPreviewGenerator;
    std::mutex FPreviewLock;
    std::optional<QStringList> FPreparedIncludeMasks;
    std::optional<QStringList> FPreparedExcludeMasks;
    TScanProgress FProgress;
    TResultList FResults{FFiles, FProgress, FRegistry, FUserOptions};

    std::atomic<bool> FActionRunning{false};
    std::atomic<bool> FStopAction{false};

    std::thread FScanThread;
    std::atomic<bool> FScanThreadRunning{false};
    std::atomic<bool> FScanThreadBodyDone{true};
    // Cleared by the destructor; the scan thread's queued end checks it.
    std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};

// The application's one engine, created on first use and never freed.
TScanEngine& ScanEngine();
