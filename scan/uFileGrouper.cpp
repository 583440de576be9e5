#include "uFileGrouper.h"

#include <QHashFunctions>

#include "uParallel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

// --- TDisjointSet ---

TDisjointSet::TDisjointSet(int ACount)
    : FCount(ACount), FParent(std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(ACount))),
      FRank(static_cast<std::size_t>(ACount), 0)
{
    for (int i = 0; i < ACount; ++i)
        FParent[i].store(i, std::memory_order_relaxed);
}

int TDisjointSet::Find(int X)
{
    for (;;) {
        const int parent = FParent[X].load(std::memory_order_relaxed);
        if (parent == X)
            return X;
        const int grandParent = FParent[parent].load(std::memory_order_relaxed);
        FParent[X].store(grandParent, std::memory_order_relaxed);
        X = grandParent;
    }
}

int TDisjointSet::FindHint(int X) const
{
    for (;;) {
        const int parent = FParent[X].load(std::memory_order_relaxed);
        if (parent == X)
            return X;
        X = parent;
    }
}

void TDisjointSet::UnionRoots(int RootA, int RootB)
{
    if (RootA == RootB)
        return;
    if (FRank[RootA] < FRank[RootB])
        std::swap(RootA, RootB);
    FParent[RootB].store(RootA, std::memory_order_relaxed);
    if (FRank[RootA] == FRank[RootB])
        ++FRank[RootA];
}

// --- TSimilarFilesGrouper ---

namespace
{
// A bucket is a run of the flat position array.
struct TBucket
{
    std::size_t Begin;
    std::size_t End;
    std::size_t Count() const { return End - Begin; }
};

// One task of the parallel loop: a whole bucket, or a run of its first
// elements (rows) when the bucket is too large for one worker.
struct TUnit
{
    std::size_t Bucket;
    std::size_t RowBegin;
    std::size_t RowEnd;
};

// Pairs one task tests before the rest of a bucket goes to another task.
// Enough to outweigh the cost of a task, few enough that a bucket of costly
// comparisons (whole-content reads) is shared by every worker.
constexpr std::int64_t UnitPairs = 4096;
// Buckets one task marks when the key alone decides similarity.
constexpr std::size_t UnitBuckets = 256;
constexpr std::int64_t ProgressEveryPairs = 1024;
constexpr std::int64_t ProgressIntervalMs = 100;

std::int64_t PairCount(std::size_t AItems)
{
    const auto n = static_cast<std::int64_t>(AItems);
    return n * (n - 1) / 2;
}

std::int64_t SteadyTickCount()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Numbers bucket keys in order of first use. Open addressing over one flat
// array, the keys' characters packed in large blocks: a million keys cost no
// allocation per key, and a key takes its characters and a view (a QString
// of its own took 88 bytes for a 20-character key, 56 here).
class TKeyTable
{
public:
    explicit TKeyTable(std::size_t AExpected)
    {
        std::size_t capacity = 16;
        while (capacity < AExpected * 2)
            capacity <<= 1;
        FSlots.assign(capacity, 0);
    }

    int IdOf(QStringView AKey)
    {
        const std::size_t hash = qHash(AKey, 0);
        const std::uint64_t tag = static_cast<std::uint64_t>(hash) & TagMask;
        for (std::size_t i = hash & (FSlots.size() - 1);; i = (i + 1) & (FSlots.size() - 1)) {
            const std::uint64_t slot = FSlots[i];
            if (slot == 0)
                return Insert(i, tag, AKey);
            const std::size_t id = static_cast<std::size_t>(slot & IdMask) - 1;
            if ((slot & TagMask) == tag && FKeys[id] == AKey)
                return static_cast<int>(id);
        }
    }

    std::size_t Count() const { return FKeys.size(); }

private:
    // A slot keeps the high half of the key's hash and its number + 1; 0 is free.
    static constexpr std::uint64_t IdMask = 0xFFFFFFFFu;
    static constexpr std::uint64_t TagMask = ~IdMask;
    static constexpr qsizetype BlockUnits = qsizetype(1) << 17;

    int Insert(std::size_t ASlot, std::uint64_t ATag, QStringView AKey)
    {
        const std::size_t id = FKeys.size();
        FSlots[ASlot] = ATag | static_cast<std::uint64_t>(id + 1);
        FKeys.push_back(Store(AKey));
        if (FKeys.size() * 2 > FSlots.size())
            Grow();
        return static_cast<int>(id);
    }

    // A copy of the key's characters that stays where it is.
    QStringView Store(QStringView AKey)
    {
        if (AKey.isEmpty())
            return QStringView(u"", 0);
        if (FBlocks.empty() || BlockUnits - FUsed < AKey.size()) {
            FBlocks.push_back(std::make_unique<char16_t[]>(static_cast<std::size_t>(std::max(BlockUnits, AKey.size()))));
            FUsed = 0;
        }
        char16_t* at = FBlocks.back().get() + FUsed;
        std::copy(AKey.utf16(), AKey.utf16() + AKey.size(), at);
        FUsed += AKey.size();
        return QStringView(at, AKey.size());
    }

    void Grow()
    {
        std::vector<std::uint64_t> grown(FSlots.size() * 2, 0);
        for (std::size_t id = 0; id < FKeys.size(); ++id) {
            const std::size_t hash = qHash(FKeys[id], 0);
            std::size_t i = hash & (grown.size() - 1);
            while (grown[i] != 0)
                i = (i + 1) & (grown.size() - 1);
            grown[i] = (static_cast<std::uint64_t>(hash) & TagMask) | static_cast<std::uint64_t>(id + 1);
        }
        FSlots.swap(grown);
    }

    std::vector<std::uint64_t> FSlots;
    std::vector<QStringView> FKeys;
    std::vector<std::unique_ptr<char16_t[]>> FBlocks;
    qsizetype FUsed = 0;
};

class TGroupingRun
{
public:
    TGroupingRun(std::span<TFileInfo* const> AFiles, IFileSimilarity& ASimilarity, IProgress* AProgress,
                 TSimilarFilesGrouper::TTickSource ATickCount)
        : FFiles(AFiles), FSimilarity(ASimilarity), FProgress(AProgress), FTickCount(std::move(ATickCount)),
          FByKey(ASimilarity.SimilarByBucketKey()), FDSU(static_cast<int>(AFiles.size()))
    {
    }

    void Bucket(IFileBucketer& ABucketer);
    void Compare();
    // The bucket arrays are not needed once the pairs are settled.
    void ReleaseBuckets();
    bool Cancelled() const { return FProgress && FProgress->Cancelled(); }
    std::vector<TDuplicateGroup> Collect();

private:
    void BucketByText(IFileBucketer& ABucketer);
    void BucketByBinaryKey(IFileBucketer& ABucketer);
    void MakeUnits();
    void RunUnit(const TUnit& AUnit);
    void CompareRows(const TUnit& AUnit, std::int64_t& ACount);
    void JoinByKeys();
    void Join(int A, int B);
    void CountPairs(std::int64_t& ACount);
    void TryReport(std::int64_t& ACount);
    void FlushCount(std::int64_t& ACount);
    bool Stopping() const { return FFailed.load(std::memory_order_relaxed) || Cancelled(); }
    // Runs ABody on a worker, keeping the first exception for RethrowFailure.
    template <typename TBody>
    void Guard(const TBody& ABody)
    {
        try {
            ABody();
        } catch (...) {
            RecordFailure();
        }
    }
    void RecordFailure();
    void RethrowFailure();

    std::span<TFileInfo* const> FFiles;
    IFileSimilarity& FSimilarity;
    IProgress* FProgress;
    TSimilarFilesGrouper::TTickSource FTickCount;
    const bool FByKey;

    TDisjointSet FDSU;
    std::mutex FDSULock;

    std::vector<int> FPositions;  // all buckets of two or more, one after the other
    std::vector<TBucket> FBuckets;
    std::vector<TUnit> FUnits;

    std::int64_t FTotalPairs = 0;
    std::atomic<std::int64_t> FComparedPairs{0};
    std::atomic<std::int64_t> FLastProgressTick{0};

    std::atomic<bool> FFailed{false};
    std::mutex FErrorLock;
    std::exception_ptr FError;
};

void TGroupingRun::Bucket(IFileBucketer& ABucketer)
{
    if (ABucketer.HasBinaryBucketKeys())
        BucketByBinaryKey(ABucketer);
    else
        BucketByText(ABucketer);
    MakeUnits();
}

void TGroupingRun::BucketByText(IFileBucketer& ABucketer)
{
    // Keys are numbered in order of first use, which fixes the bucket order.
    TKeyTable keyIds(FFiles.size());
    std::vector<int> occurrenceKey;
    std::vector<int> occurrencePos;
    occurrenceKey.reserve(FFiles.size());
    occurrencePos.reserve(FFiles.size());
    // A key may cost a read of the item (its CRC): the list is not gone
    // through to its end after a stop.
    constexpr std::size_t StopCheckEvery = 256;
    for (std::size_t i = 0; i < FFiles.size(); ++i) {
        if (i % StopCheckEvery == 0 && Stopping())
            break;
        const QStringList keys = ABucketer.GetBucketKeys(*FFiles[i]);
        for (const QString& key : keys) {
            occurrenceKey.push_back(keyIds.IdOf(key));
            occurrencePos.push_back(static_cast<int>(i));
        }
    }
    const std::size_t keyCount = keyIds.Count();
    keyIds = TKeyTable(0);

    std::vector<std::size_t> sizes(keyCount, 0);
    for (int key : occurrenceKey)
        ++sizes[static_cast<std::size_t>(key)];

    // Lay the buckets of two or more out in one array, positions ascending.
    std::vector<std::size_t> offset(sizes.size(), SIZE_MAX);
    std::size_t total = 0;
    for (std::size_t key = 0; key < sizes.size(); ++key) {
        if (sizes[key] < 2)
            continue;
        offset[key] = total;
        FBuckets.push_back({total, total + sizes[key]});
        total += sizes[key];
    }
    FPositions.resize(total);
    for (std::size_t k = 0; k < occurrenceKey.size(); ++k) {
        std::size_t& next = offset[static_cast<std::size_t>(occurrenceKey[k])];
        if (next != SIZE_MAX)
            FPositions[next++] = occurrencePos[k];
    }
}

void TGroupingRun::BucketByBinaryKey(IFileBucketer& ABucketer)
{
    // A keyed item is one word, the first four bytes of its key over its
    // position: 8 bytes an item where a table of keys took 70 on a million
    // files. Sorted, the items of a key stand together in ascending position.
    // The keys are read on all workers: each read touches an item nothing
    // has touched for a while.
    constexpr std::uint64_t NoKey = ~std::uint64_t(0);  // positions stay below 2^31
    constexpr std::size_t Chunk = 2048;
    std::vector<std::uint64_t> order(FFiles.size(), NoKey);
    Parallel::ForEachChunk(FFiles.size(), Chunk, [&](std::size_t ABegin, std::size_t AEnd) {
        TBinaryBucketKey key{};
        for (std::size_t i = ABegin; i < AEnd && !FFailed.load(std::memory_order_relaxed); ++i) {
            // A key may cost a read of the item (its full hash).
            if ((i - ABegin) % 256 == 0 && Cancelled())
                break;
            Guard([&] {
                if (i + PrefetchAhead < AEnd)
                    PrefetchItem(FFiles[i + PrefetchAhead]);
                if (ABucketer.GetBinaryBucketKey(*FFiles[i], key)) {
                    std::uint32_t head = 0;
                    std::memcpy(&head, key.data(), sizeof head);
                    order[i] = static_cast<std::uint64_t>(head) << 32 | static_cast<std::uint32_t>(i);
                }
            });
        }
    });
    RethrowFailure();
    order.erase(std::remove(order.begin(), order.end(), NoKey), order.end());
    Parallel::SortTotal(order.begin(), order.end(), std::less<std::uint64_t>());
    const auto headOf = [&order](std::size_t AAt) { return order[AAt] >> 32; };
    const auto positionOf = [&order](std::size_t AAt) { return static_cast<int>(order[AAt] & 0xFFFFFFFFu); };
    // The runs of two or more items of one head.
    std::vector<TBucket> runs;
    std::size_t inRuns = 0;
    for (std::size_t begin = 0, end = 0; begin < order.size(); begin = end) {
        for (end = begin + 1; end < order.size() && headOf(end) == headOf(begin);)
            ++end;
        if (end - begin >= 2) {
            runs.push_back({begin, end});
            inRuns += end - begin;
        }
    }
    // Items of one head usually share the whole key: the keys are asked
    // again, on all workers, to find the rare runs whose keys differ after
    // the head; only those are sorted and split below.
    std::vector<char> uniform(runs.size(), 0);
    Parallel::ForEachChunk(runs.size(), Chunk / 8, [&](std::size_t ABegin, std::size_t AEnd) {
        TBinaryBucketKey first{};
        TBinaryBucketKey key{};
        for (std::size_t r = ABegin; r < AEnd && !FFailed.load(std::memory_order_relaxed); ++r)
            Guard([&] {
                bool same = ABucketer.GetBinaryBucketKey(*FFiles[static_cast<std::size_t>(positionOf(runs[r].Begin))], first);
                for (std::size_t k = runs[r].Begin + 1; same && k < runs[r].End; ++k)
                    same = ABucketer.GetBinaryBucketKey(*FFiles[static_cast<std::size_t>(positionOf(k))], key)
                           && key == first;
                uniform[r] = same ? 1 : 0;
            });
    });
    RethrowFailure();
    FPositions.reserve(inRuns);
    TBinaryBucketKey key{};
    std::vector<std::pair<TBinaryBucketKey, int>> run;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        if (uniform[r]) {
            for (std::size_t k = runs[r].Begin; k < runs[r].End; ++k)
                FPositions.push_back(positionOf(k));
            FBuckets.push_back({FPositions.size() - runs[r].Count(), FPositions.size()});
            continue;
        }
        run.clear();
        for (std::size_t k = runs[r].Begin; k < runs[r].End; ++k)
            if (ABucketer.GetBinaryBucketKey(*FFiles[static_cast<std::size_t>(positionOf(k))], key))
                run.emplace_back(key, positionOf(k));
        if (std::any_of(run.begin(), run.end(), [&run](const auto& AEntry) { return AEntry.first != run[0].first; }))
            std::sort(run.begin(), run.end());
        for (std::size_t i = 0, j = 0; i < run.size(); i = j) {
            for (j = i + 1; j < run.size() && run[j].first == run[i].first;)
                ++j;
            if (j - i < 2)
                continue;
            for (std::size_t k = i; k < j; ++k)
                FPositions.push_back(run[k].second);
            FBuckets.push_back({FPositions.size() - (j - i), FPositions.size()});
        }
    }
}

void TGroupingRun::ReleaseBuckets()
{
    FPositions = {};
    FBuckets = {};
    FUnits = {};
}

void TGroupingRun::MakeUnits()
{
    for (std::size_t b = 0; b < FBuckets.size(); ++b) {
        const std::size_t n = FBuckets[b].Count();
        if (FByKey) {
            FTotalPairs += static_cast<std::int64_t>(n - 1);
            continue;
        }
        FTotalPairs += PairCount(n);
        // Row a pairs with the n - 1 - a elements after it.
        std::size_t row = 0;
        while (row + 1 < n) {
            const std::size_t begin = row;
            std::int64_t pairs = 0;
            while (row + 1 < n && pairs < UnitPairs) {
                pairs += static_cast<std::int64_t>(n - 1 - row);
                ++row;
            }
            FUnits.push_back({b, begin, row});
        }
    }
}

void TGroupingRun::Compare()
{
    FLastProgressTick.store(FTickCount());
    FComparedPairs.store(0);
    if (FByKey) {
        JoinByKeys();
        return;
    }
    if (FUnits.empty())
        return;
    // One task per unit, handed out as workers come free: the items arrive
    // sorted by size, so fixed shares would give one worker every large file.
    Parallel::ForEachIndex(FUnits.size(), [this](std::size_t AUnit) { RunUnit(FUnits[AUnit]); });
    RethrowFailure();
}

void TGroupingRun::RunUnit(const TUnit& AUnit)
{
    if (Stopping())
        return;
    std::int64_t count = 0;
    try {
        CompareRows(AUnit, count);
    } catch (...) {
        RecordFailure();
    }
    FlushCount(count);
}

void TGroupingRun::RecordFailure()
{
    const std::lock_guard guard(FErrorLock);
    if (!FError)
        FError = std::current_exception();
    FFailed.store(true);
}

void TGroupingRun::RethrowFailure()
{
    if (FError)
        std::rethrow_exception(FError);
}

void TGroupingRun::CompareRows(const TUnit& AUnit, std::int64_t& ACount)
{
    const TBucket& bucket = FBuckets[AUnit.Bucket];
    const int* p = FPositions.data() + bucket.Begin;
    const std::size_t n = bucket.Count();
    // A row of a large bucket is thousands of tests, each of which may read
    // two files: a stop is looked for before every test, and every few
    // thousand pairs that need none.
    constexpr std::size_t StopCheckEvery = 4096;
    for (std::size_t a = AUnit.RowBegin; a < AUnit.RowEnd; ++a) {
        if (Stopping())
            return;
        const int pa = p[a];
        for (std::size_t b = a + 1; b < n; ++b) {
            const int pb = p[b];
            if (FDSU.FindHint(pa) != FDSU.FindHint(pb)) {
                if (Stopping())
                    return;
                if (FSimilarity.AreSimilar(*FFiles[static_cast<std::size_t>(pa)], *FFiles[static_cast<std::size_t>(pb)]))
                    Join(pa, pb);
            } else if ((b - a) % StopCheckEvery == 0 && Stopping()) {
                return;
            }
            CountPairs(ACount);
        }
    }
}

void TGroupingRun::JoinByKeys()
{
    // A join is a few writes to the set's arrays: one pass costs less than
    // handing the buckets out one by one, with a lock around every join.
    constexpr std::size_t CancelCheckEvery = 1024;
    for (std::size_t b = 0; b < FBuckets.size(); ++b) {
        if (b % CancelCheckEvery == 0 && Stopping())
            return;
        const int* p = FPositions.data() + FBuckets[b].Begin;
        const std::size_t n = FBuckets[b].Count();
        // A key answered twice by one item lists it twice, next to itself; a
        // bucket of one item is no duplicate.
        if (p[0] == p[n - 1])
            continue;
        for (std::size_t k = 1; k < n; ++k)
            if (p[k] != p[k - 1])
                FDSU.UnionRoots(FDSU.Find(p[0]), FDSU.Find(p[k]));
    }
    // The marks touch the items themselves, which nothing has touched for a
    // while: on all workers.
    Parallel::ForEachChunk(FBuckets.size(), UnitBuckets, [this](std::size_t ABegin, std::size_t AEnd) {
        std::int64_t count = 0;
        for (std::size_t b = ABegin; b < AEnd; ++b) {
            const int* p = FPositions.data() + FBuckets[b].Begin;
            const std::size_t n = FBuckets[b].Count();
            if (p[0] == p[n - 1])
                continue;
            for (std::size_t k = 0; k < n; ++k)
                if (k == 0 || p[k] != p[k - 1])
                    FFiles[static_cast<std::size_t>(p[k])]->SetHasDuplicate(true);
            count += static_cast<std::int64_t>(n - 1);
        }
        TryReport(count);
        FlushCount(count);
    });
}

void TGroupingRun::Join(int A, int B)
{
    const std::lock_guard guard(FDSULock);
    FDSU.UnionRoots(FDSU.Find(A), FDSU.Find(B));
}

void TGroupingRun::CountPairs(std::int64_t& ACount)
{
    ++ACount;
    if (ACount % ProgressEveryPairs == 0)
        TryReport(ACount);
}

void TGroupingRun::TryReport(std::int64_t& ACount)
{
    if (!FProgress || ACount <= 0)
        return;
    const std::int64_t now = FTickCount();
    std::int64_t last = FLastProgressTick.load();
    if (now - last < ProgressIntervalMs || !FLastProgressTick.compare_exchange_strong(last, now))
        return;
    // Only the worker that moved the tick reports.
    const std::int64_t done = FComparedPairs.fetch_add(ACount) + ACount;
    ACount = 0;
    if (FTotalPairs > 0)
        FProgress->Report(std::min(100.0, static_cast<double>(done) * 100.0 / static_cast<double>(FTotalPairs)));
}

void TGroupingRun::FlushCount(std::int64_t& ACount)
{
    if (!FProgress || ACount <= 0)
        return;
    FComparedPairs.fetch_add(ACount);
    ACount = 0;
}

std::vector<TDuplicateGroup> TGroupingRun::Collect()
{
    const std::size_t n = FFiles.size();
    // One number per root: first its member count, then, once its group is
    // made, -1 - the group's index.
    std::vector<int> ofRoot(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        ++ofRoot[static_cast<std::size_t>(FDSU.Find(static_cast<int>(i)))];
    // A group is numbered when its first item is met, so groups come in the
    // order of their first items.
    std::vector<TDuplicateGroup> groups;
    for (std::size_t i = 0; i < n; ++i) {
        int& entry = ofRoot[static_cast<std::size_t>(FDSU.Find(static_cast<int>(i)))];
        if (entry >= 0 && entry < 2)
            continue;
        if (entry >= 2) {
            groups.emplace_back().Files.reserve(static_cast<std::size_t>(entry));
            entry = -static_cast<int>(groups.size());
        }
        groups[static_cast<std::size_t>(-1 - entry)].Files.push_back(FFiles[i]);
    }
    return groups;
}
}

std::vector<TDuplicateGroup> TSimilarFilesGrouper::BuildGroups(std::span<TFileInfo* const> AFiles,
                                                               IFileBucketer& ABucketer, IFileSimilarity& ASimilarity,
                                                               IProgress* AProgress, const TTickSource& ATickCount)
{
    if (AFiles.empty())
        return {};
    TGroupingRun run(AFiles, ASimilarity, AProgress, ATickCount ? ATickCount : TTickSource(SteadyTickCount));
    run.Bucket(ABucketer);
    run.Compare();
    run.ReleaseBuckets();
    const bool cancelled = run.Cancelled();
    std::vector<TDuplicateGroup> groups = run.Collect();
    if (AProgress && !cancelled)
        AProgress->Report(100);
    return groups;
}
