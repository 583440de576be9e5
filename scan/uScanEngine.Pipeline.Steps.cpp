// Steps the scan phases share: phase start and end, the pause, the parallel
// loops and the preparation of items for the comparison.

#include "uScanEngine.Pipeline.h"

#include "uParallel.h"
#include "uScanEngine.Internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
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
    E.Progress().ResetTimeRemaining();
    LogInfo(ALine);
    AppLog().Commit();
    E.Progress().SetPercentComplete(0);
    if (!E.Progress().SetStatusUnlessStopping(AStatus))
        return false;
    Pause();
    return true;
}

void TScanPipeline::EndPhase(const QString& ALine, bool APause)
{
    E.Progress().SetPercentComplete(100);
    if (APause)
        Pause();
    LogInfo(ALine);
    AppLog().Commit();
}

void TScanPipeline::Pause() const
{
    // The pause lets the eye follow the phases; a stop ends it, or a stop
    // pressed in it would wait for it, and again at the next phase's end.
    constexpr std::chrono::milliseconds Slice{10};
    const auto end = std::chrono::steady_clock::now() + E.PhasePause();
    for (auto now = std::chrono::steady_clock::now(); now < end && !Stopping(); now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(Slice, end - now));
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

namespace {

// An item to prepare: its preparation group (TFileInfo::PreparationGroup),
// its position in the list, and the item itself, so the runs read their items
// without the list.
struct TPreparedItem
{
    std::uintptr_t Group;
    std::size_t Position;
    TFileInfo* Item;
};

// The order in which the preparation takes the positions, cut into runs that
// one worker takes in one go (AStarts holds where each run begins, and the
// end). The analysis reads at most a short block of each file: the files of
// one folder go together, so the folder is opened once for a run instead of
// the kernel walking the whole path for every file. There are at least 64
// such runs (a few for each worker of a large machine) when there are that
// many items, so a folder of pictures to decode or of items fetched over the
// network is still shared out; such a run is never longer than 256 items.
// The processing reads whole files: each keeps its own task, largest first,
// so that a large file never waits behind a run of others; only what must be
// read out of one container (the members of an archive) goes in one run,
// first, so the container is opened once in the pass.
void PreparationRuns(std::vector<TPreparedItem>& AItems, std::vector<TFileInfo*>& AOrder,
                     std::vector<std::size_t>& AStarts, bool APreliminary)
{
    const std::size_t MaxRun = std::clamp<std::size_t>(AItems.size() / 64, 1, 256);
    AStarts.clear();
    AOrder.resize(AItems.size());
    const auto byGroup = [](const TPreparedItem& A, const TPreparedItem& B) {
        return A.Group != B.Group ? A.Group < B.Group : A.Position < B.Position;
    };
    if (APreliminary) {
        Parallel::SortTotal(AItems.begin(), AItems.end(), byGroup);
    } else {
        const auto grouped = std::stable_partition(AItems.begin(), AItems.end(),
                                                   [](const TPreparedItem& AItem) { return AItem.Group != 0; });
        Parallel::SortTotal(AItems.begin(), grouped, byGroup);
    }
    for (std::size_t k = 0; k < AItems.size(); ++k) {
        const std::uintptr_t group = AItems[k].Group;
        if (group == 0 || k == 0 || group != AItems[k - 1].Group || (APreliminary && k - AStarts.back() == MaxRun))
            AStarts.push_back(k);
        AOrder[k] = AItems[k].Item;
    }
    AStarts.push_back(AOrder.size());
}

} // namespace

void TScanPipeline::RunPreparation(bool APreliminary)
{
    // The items to prepare, their size and their folder, read in one pass on
    // all workers: each item read is a cache miss. Each run of the list
    // fills its own stretch of one array, closed up afterwards.
    constexpr std::size_t kChunk = 4096;
    const std::size_t listed = E.AllFiles().size();
    const std::size_t chunks = (listed + kChunk - 1) / kChunk;
    std::vector<TPreparedItem> items(listed);
    std::vector<std::size_t> chunkCounts(chunks, 0);
    std::vector<std::int64_t> chunkSizes(chunks, 0);
    Parallel::ForEachChunk(listed, kChunk, [&](std::size_t ABegin, std::size_t AEnd) {
        std::size_t picked = ABegin;
        std::int64_t size = 0;
        for (std::size_t position = ABegin; position < AEnd; ++position) {
            if (position + PrefetchAhead < AEnd)
                PrefetchItem(E.AllFiles()[position + PrefetchAhead].get());
            TFileInfo& item = *E.AllFiles()[position];
            if (!item.NeedReprocessing())
                continue;
            size += item.Size();
            items[picked++] = {item.PreparationGroup(APreliminary), position, &item};
        }
        chunkCounts[ABegin / kChunk] = picked - ABegin;
        chunkSizes[ABegin / kChunk] = size;
    });
    std::int64_t size = 0;
    std::size_t picked = 0;
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        const auto from = items.begin() + static_cast<std::ptrdiff_t>(chunk * kChunk);
        if (picked != chunk * kChunk)  // moved down, never onto itself
            std::copy(from, from + static_cast<std::ptrdiff_t>(chunkCounts[chunk]),
                      items.begin() + static_cast<std::ptrdiff_t>(picked));
        picked += chunkCounts[chunk];
        size += chunkSizes[chunk];
    }
    items.resize(picked);
    const auto count = static_cast<std::int64_t>(items.size());
    E.Progress().StartProcessing(count, size);
    const QString what = APreliminary ? QStringLiteral("analyze") : QStringLiteral("process");
    LogInfo(QStringLiteral("Items to %1: %2").arg(what).arg(count));
    LogInfo(QStringLiteral("Data size to %1: %2 bytes").arg(what).arg(size));
    if (Stopping())
        return;

    std::vector<TFileInfo*> order;
    std::vector<std::size_t> starts;
    PreparationRuns(items, order, starts, APreliminary);
    std::vector<TPreparedItem>().swap(items);
    // The items report to the host of this scan, and read the hash cache as
    // its request says.
    const TContentWork scanWork(FScanner.Host(), FRequest.Search.CacheFileInfo);
    ForEachPosition(starts.size() - 1, [&](std::size_t ARun) {
        // What a run opens for its items (their folder) is let go at its end;
        // a single item gains nothing from it.
        std::optional<Parallel::TWorkBatch> batch;
        if (starts[ARun + 1] - starts[ARun] > 1)
            batch.emplace();
        const TContentWork work = scanWork.InBatch(batch ? &*batch : nullptr);
        if (batch)
            for (std::size_t k = starts[ARun]; k < starts[ARun + 1]; ++k)
                order[k]->PlanPreparation(work, APreliminary);
        // The counters are shared by every worker: moved once a run, or
        // when the progress is shown.
        std::int64_t count = 0;
        std::int64_t size = 0;
        const auto publish = [&] {
            E.Progress().AddProcessedCount(count);
            E.Progress().AddProcessedSize(size);
            count = size = 0;
        };
        for (std::size_t k = starts[ARun]; k < starts[ARun + 1] && !Stopping(); ++k) {
            // The next item is asked for while this one is prepared.
            if (k + 1 < starts[ARun + 1])
                PrefetchItem(order[k + 1]);
            TFileInfo& item = *order[k];
            item.PrepareForComparison(work, APreliminary);
            ++count;
            size += item.Size();
            if (IsRefreshTick()) {
                publish();
                ReportPreparation(item);
            }
        }
        publish();
    });
}

void TScanPipeline::ReportPreparation(const TFileInfo& AItem)
{
    E.Progress().SetCurrentPath(AItem.Name());
    const std::int64_t toProcess = E.Progress().SizeToProcess();
    const std::int64_t countToProcess = E.Progress().CountToProcess();
    if (toProcess > 0)
        E.Progress().SetPercentComplete(
            static_cast<float>(static_cast<double>(E.Progress().ProcessedSize()) * 100.0 / static_cast<double>(toProcess)));
    else if (countToProcess > 0)
        E.Progress().SetPercentComplete(static_cast<float>(static_cast<double>(E.Progress().ProcessedCount()) * 100.0
                                                    / static_cast<double>(countToProcess)));
}
