// Steps the scan phases share: phase start and end, the pause, the parallel
// loops and the preparation of items for the comparison.

#include "uScanEngine.Pipeline.h"

#include "uParallel.h"
#include "uScanEngine.Internal.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>

using namespace ScanEngineInternal;

bool TScanPipeline::Stopping() const
{
    return E.Status() == ssStopping;
}

bool TScanPipeline::BeginPhase(const QString& ALine, TScanStatus AStatus)
{
    if (Stopping())
        return false;
    E.ResetTimeRemaining();
    LogInfo(ALine);
    AppLog().Commit();
    E.FPercentComplete.store(0);
    if (!E.SetStatusUnlessStopping(AStatus))
        return false;
    Pause();
    return true;
}

void TScanPipeline::EndPhase(const QString& ALine, bool APause)
{
    E.FPercentComplete.store(100);
    if (APause)
        Pause();
    LogInfo(ALine);
    AppLog().Commit();
}

void TScanPipeline::Pause() const
{
    const std::chrono::milliseconds pause = E.PhasePause();
    if (pause.count() > 0)
        std::this_thread::sleep_for(pause);
}

bool TScanPipeline::IsRefreshTick()
{
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return now.count() % 500 == 0;
}

int TScanPipeline::EmptyItemList()
{
    return E.DeleteItemsIf([](const TFileInfo&) { return true; });
}

void TScanPipeline::ForEachPosition(std::size_t ACount, const std::function<void(std::size_t)>& ABody)
{
    std::atomic<bool> ended{false};
    std::exception_ptr failure;
    std::mutex failureLock;
    // Each position is its own task: a few costly items (a large file's hash)
    // never hold back a run of cheap ones queued behind them on one worker.
    Parallel::ForEachIndex(ACount, [&](std::size_t APosition) {
        if (ended.load(std::memory_order_relaxed) || Stopping()) {
            ended.store(true, std::memory_order_relaxed);
            return;
        }
        try {
            ABody(APosition);
        } catch (...) {
            std::lock_guard lock(failureLock);
            if (!failure)
                failure = std::current_exception();
            ended.store(true);
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

void TScanPipeline::RunPreparation(bool APreliminary)
{
    std::int64_t count = 0;
    std::int64_t size = 0;
    for (const auto& item : E.FFiles) {
        if (item->NeedReprocessing()) {
            ++count;
            size += item->Size();
        }
    }
    E.FSizeToProcess.store(size);
    E.FProcessedSize.store(0);
    E.FCountToProcess.store(count);
    E.FProcessedCount.store(0);
    const QString what = APreliminary ? QStringLiteral("analyze") : QStringLiteral("process");
    LogInfo(QStringLiteral("Items to %1: %2").arg(what).arg(count));
    LogInfo(QStringLiteral("Data size to %1: %2 bytes").arg(what).arg(size));
    if (Stopping())
        return;

    ForEachPosition(E.FFiles.size(), [this, APreliminary](std::size_t APosition) {
        TFileInfo& item = *E.FFiles[APosition];
        if (item.NeedReprocessing()) {
            item.PrepareForComparison(APreliminary);
            E.FProcessedCount.fetch_add(1);
            E.FProcessedSize.fetch_add(item.Size());
        }
        if (!IsRefreshTick())
            return;
        E.SetCurrentPath(item.Name());
        const std::int64_t toProcess = E.FSizeToProcess.load();
        const std::int64_t countToProcess = E.FCountToProcess.load();
        if (toProcess > 0)
            E.FPercentComplete.store(
                static_cast<float>(static_cast<double>(E.FProcessedSize.load()) * 100.0 / static_cast<double>(toProcess)));
        else if (countToProcess > 0)
            E.FPercentComplete.store(static_cast<float>(static_cast<double>(E.FProcessedCount.load()) * 100.0
                                                        / static_cast<double>(countToProcess)));
    });
}
