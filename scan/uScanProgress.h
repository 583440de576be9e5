#pragma once

// A scan's status and progress: the status with its announcement, the
// counters the phases move, the current path, the percentage, the time
// elapsed and remaining, and whether hidden objects were met.

#include "Common.ETAPredictor.h"
#include "uScanTypes.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

// A stopwatch any thread may read while another starts or stops it.
class TScanStopwatch
{
public:
    void Start();
    void Stop();
    std::chrono::milliseconds Elapsed() const;

private:
    static std::int64_t NowNs();
    std::atomic<std::int64_t> FStartNs{0};
    std::atomic<std::int64_t> FStoppedNs{-1};  // -1: running (or never started when FStartNs is 0)
};

// Any thread reads it; the scan thread and its workers move it. As IProgress
// the grouping reports to it and asks it whether the scan is stopping.
class TScanProgress final : public IProgress
{
public:
    // ASender: the sender TScanStatusMessage names. AClock: the time-remaining
    // predictor's clock (tests).
    explicit TScanProgress(const void* ASender, TETAPredictor::TMillisecondClock AClock = {});
    TScanProgress(const TScanProgress&) = delete;
    TScanProgress& operator=(const TScanProgress&) = delete;

    // ---- Status ----
    TScanStatus Status() const { return static_cast<TScanStatus>(FScannerStatus.load() & 0xFF); }
    bool IsScanRunning() const { return IsRunningScanStatus(Status()); }
    // Logs "Scanner status: " and sends TScanStatusMessage (queued from other
    // threads) when the status changes.
    void SetStatus(TScanStatus AValue);
    // Sets the status unless a stop is pending; false when stopping.
    bool SetStatusUnlessStopping(TScanStatus AValue);
    // Marks a running scan stopping, not yet announced: answers the status
    // it had, or nothing when no scan was running (a stop mark on an idle
    // engine would refuse every later scan).
    std::optional<TScanStatus> MarkStopping();
    // Marks stopping whatever runs, unannounced: the engine is going.
    void ForceStopping() { FScannerStatus.store(ssStopping); }
    // The log line and the message of a change from AOld to ANew.
    void AnnounceStatus(TScanStatus AOld, TScanStatus ANew) const;

    // ---- Counters ----
    std::int64_t TotalCount() const { return FTotalCount.load(); }
    void SetTotalCount(std::int64_t AValue) { FTotalCount.store(AValue); }
    void AddTotalCount(std::int64_t ACount) { FTotalCount.fetch_add(ACount); }
    std::int64_t TotalFilesSize() const { return FTotalFilesSize.load(); }
    void SetTotalFilesSize(std::int64_t AValue) { FTotalFilesSize.store(AValue); }
    std::int64_t DuplicateCount() const { return FDuplicateCount.load(); }
    void SetDuplicateCount(std::int64_t AValue) { FDuplicateCount.store(AValue); }
    void AddDuplicateCount(std::int64_t ACount) { FDuplicateCount.fetch_add(ACount); }
    std::int64_t DuplicatesSize() const { return FDuplicatesSize.load(); }
    void SetDuplicatesSize(std::int64_t AValue) { FDuplicatesSize.store(AValue); }
    // The totals of a result set that is gone.
    void ResetResultTotals();
    // What a phase is about to work through; nothing of it done yet.
    void StartProcessing(std::int64_t ACount, std::int64_t ASize);
    std::int64_t CountToProcess() const { return FCountToProcess.load(); }
    std::int64_t SizeToProcess() const { return FSizeToProcess.load(); }
    // Answers the count done so far, this one included.
    std::int64_t AddProcessedCount(std::int64_t ACount) { return FProcessedCount.fetch_add(ACount) + ACount; }
    void AddProcessedSize(std::int64_t ASize) { FProcessedSize.fetch_add(ASize); }
    std::int64_t ProcessedCount() const { return FProcessedCount.load(); }
    std::int64_t ProcessedSize() const { return FProcessedSize.load(); }
    float PercentComplete() const { return FPercentComplete.load(); }
    void SetPercentComplete(float AValue) { FPercentComplete.store(AValue); }

    // ---- What the window shows ----
    QString CurrentPath() const;
    void SetCurrentPath(const QString& AValue);
    TScanStopwatch& Stopwatch() { return FStopWatch; }
    // Forgets the last estimate and starts the time-remaining predictor anew.
    void ResetTimeRemaining();
    // The figures for the window; ASkippedCount: the entries left out so far.
    TScannerProgressInfo Info(std::int64_t ASkippedCount);
    bool HiddenObjectsDetected() const { return FHiddenObjectsDetected.load(); }
    // The mark the scanner's checks set when they meet a hidden object.
    std::atomic<bool>& HiddenObjectsMark() { return FHiddenObjectsDetected; }

    // IProgress, for the grouping.
    void Report(double APercent) override;
    bool Cancelled() override { return Status() == ssStopping; }

private:
    const void* const FSender;
    mutable std::mutex FPathLock;
    QString FCurrentPathValue;
    std::atomic<bool> FHiddenObjectsDetected{false};
    TScanStopwatch FStopWatch;
    // Read for every item by every worker: a cache line of its own, apart
    // from the counters the workers move.
    alignas(64) std::atomic<std::int64_t> FScannerStatus{ssIdle};
    alignas(64) std::atomic<std::int64_t> FTotalFilesSize{0};
    std::atomic<std::int64_t> FDuplicatesSize{0};
    std::atomic<std::int64_t> FDuplicateCount{0};
    std::atomic<std::int64_t> FTotalCount{0};
    std::atomic<std::int64_t> FCountToProcess{0};
    std::atomic<std::int64_t> FProcessedCount{0};
    std::atomic<std::int64_t> FSizeToProcess{0};
    std::atomic<std::int64_t> FProcessedSize{0};
    std::atomic<float> FPercentComplete{0};
    TETAPredictor FETAPredictor;
    std::mutex FETALock;  // the predictor is fed by the progress timer and reset by the scan thread
    std::chrono::milliseconds FLastETA{0};
};
