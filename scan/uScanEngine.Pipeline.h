#pragma once

// One run of the scan procedure; internal to the engine's source files.

#include "uScanEngine.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

// Runs on the scan thread: the folder walk and the checks, the analysis, the
// processing, the comparison and the result list. Every phase polls the stop
// mark; whatever way a run ends, no group points to a freed item.
class TScanPipeline final
{
public:
    // ARequest outlives the run (the engine's).
    TScanPipeline(TScanEngine& AEngine, TScanner& AScanner, const TScanRequest& ARequest, bool AExternal);
    TScanPipeline(const TScanPipeline&) = delete;
    TScanPipeline& operator=(const TScanPipeline&) = delete;

    // Never throws: a failure discards the partial results and is reported.
    void Run();

private:
    // Phases, in order (uScanEngine.Pipeline.cpp).
    void Start();
    void ScanningPhase();
    void AnalysisPhase();
    void ProcessingPhase();
    void ComparisonPhase();
    void BuildResults();
    void ApplySelection();
    // Frees the list of items a loaded scan was limited to, once the scan
    // has ended, and hands the memory back.
    void ReleaseLoadedList();
    void Fail(const QString& ADetail);

    // The folder walk and the checks (uScanEngine.Pipeline.Walk.cpp).
    void AddExternalFiles();
    void ScanFolders(const QStringList& APaths);
    void ScanFolder(TFolder& AFolder, bool ATopLevel);
    // A folder the user listed (ATopLevel) that the scanner refuses is
    // named among the folders the scan left out. AIntake: the visit's.
    bool CheckFolder(TFolder& AFolder, bool ATopLevel, IWalkIntake& AIntake);
    void CheckFiles();
    // A failure of the scanner's source (EScanSourceError) in the walk: the
    // first one is kept and ends the walk, and the scan fails with it.
    void NoteSourceFailure(const QString& AText);
    // Folders are still walked: no stop, no source failure.
    bool Walking() const;

    // The parallel walk of one root, for a scanner that allows it: the same
    // items in the same order as ScanFolder's walk.
    struct TWalkNode;
    using TSpawn = std::function<void(TWalkNode&)>;
    void WalkInParallel(TFolder& ARoot);
    void WalkRound(TWalkNode& ANode);
    void VisitFolder(TWalkNode& ANode, const TSpawn& ASpawn);
    void WalkIndirectFolders(TWalkNode& ANode);
    static std::int64_t CountItems(const TWalkNode& ANode);
    void AppendItems(TWalkNode& ANode);

    // Shared steps (uScanEngine.Pipeline.Steps.cpp).
    bool Stopping() const;
    // Resets the estimate, logs, flushes, zeroes the percentage and sets the
    // status, then pauses; false (nothing done) while a stop is pending.
    bool BeginPhase(const QString& ALine, TScanStatus AStatus);
    void EndPhase(const QString& ALine, bool APause);
    void Pause() const;
    // Counts the items that ask for preparation and prepares them in
    // parallel; APreliminary tells the analysis from the processing.
    void RunPreparation(bool APreliminary);
    void ReportPreparation(const TFileInfo& AItem);
    // Runs ABody over the item positions on the thread pool. The loop winds
    // down at a stop; the first exception of a body ends it and is raised
    // again here, on the scan thread.
    void ForEachPosition(std::size_t ACount, const std::function<void(std::size_t)>& ABody);
    // Only items that end on a tick divisible by 500 ms refresh what the user
    // sees, so the workers hardly ever meet on the lock of the current path.
    static bool IsRefreshTick();
    int EmptyItemList();

    TScanEngine& E;
    TScanner& FScanner;
    const TScanRequest& FRequest;
    const bool FExternal;
    const bool FIsEmptyFoldersScan;
    std::atomic<bool> FSourceFailed{false};
    std::mutex FSourceFailureLock;
    QString FSourceFailure;  // the first one
};
