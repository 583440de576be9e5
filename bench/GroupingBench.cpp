// Grouping speed: 10^5 and 10^6 items bucketed by size, either joined by the
// key alone (exact modes whose key is the whole identity) or tested pair by
// pair (a content hash compared within each size bucket), plus one bucket of
// 10^5 equal-size items.

#include "uFileGrouper.h"

#pragma push_macro("emit")
#undef emit
#include <tbb/task_arena.h>
#pragma pop_macro("emit")

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>

namespace
{
class TBenchItem final : public TFileInfo
{
public:
    TBenchItem(const QString& APath, int AIndex, std::int64_t ASize, std::uint64_t AHash) : FHash(AHash)
    {
        FPath = APath;
        FName = QStringLiteral("file%1.bin").arg(AIndex);
        FSize = ASize;
        FIndex = AIndex;
    }
    std::uint64_t Hash() const { return FHash; }

private:
    std::uint64_t FHash;
};

class TBySizeMode final : public IFileBucketer, public IFileSimilarity
{
public:
    explicit TBySizeMode(bool AByKey) : FByKey(AByKey) {}

    QStringList GetBucketKeys(const TFileInfo& AFile) override { return {QString::number(AFile.Size())}; }

    bool AreSimilar(TFileInfo& A, TFileInfo& B) override
    {
        if (static_cast<TBenchItem&>(A).Hash() != static_cast<TBenchItem&>(B).Hash())
            return false;
        A.SetHasDuplicate(true);
        B.SetHasDuplicate(true);
        return true;
    }

    bool SimilarByBucketKey() const override { return FByKey; }

private:
    bool FByKey;
};

struct TItemSet
{
    std::vector<std::unique_ptr<TBenchItem>> Owned;
    std::vector<TFileInfo*> Items;
};

// Sizes as a real tree has them: most unique, a share in small buckets of
// copies; optionally one bucket of 10^5 items of one size. Sorted by size,
// largest first, as the engine hands them over.
const TItemSet& Items(int ACount, bool AOneLargeBucket)
{
    static std::map<std::pair<int, bool>, TItemSet> cache;
    TItemSet& set = cache[{ACount, AOneLargeBucket}];
    if (!set.Items.empty())
        return set;
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::int64_t> size(1, 4'000'000'000);
    std::uniform_int_distribution<int> copies(2, 4);
    const QString path = QStringLiteral("/home/user/data/");
    std::vector<std::pair<std::int64_t, std::uint64_t>> facts;
    const int large = AOneLargeBucket ? 100'000 : 0;
    for (int i = 0; i < large; ++i)
        facts.push_back({65536, static_cast<std::uint64_t>(i % 1000)});
    while (static_cast<int>(facts.size()) < ACount) {
        const std::int64_t s = size(random);
        const int n = (random() % 5 == 0) ? copies(random) : 1;
        for (int k = 0; k < n && static_cast<int>(facts.size()) < ACount; ++k)
            facts.push_back({s, random() % 2});
    }
    std::sort(facts.begin(), facts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (int i = 0; i < ACount; ++i) {
        set.Owned.push_back(std::make_unique<TBenchItem>(path, i, facts[static_cast<std::size_t>(i)].first,
                                                         facts[static_cast<std::size_t>(i)].second));
        set.Items.push_back(set.Owned.back().get());
    }
    return set;
}

void Run(benchmark::State& AState, bool AByKey, bool AOneLargeBucket)
{
    const TItemSet& set = Items(static_cast<int>(AState.range(0)), AOneLargeBucket);
    const int threads = static_cast<int>(AState.range(1));
    tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
    TBySizeMode mode(AByKey);
    std::size_t groups = 0;
    for (auto _ : AState) {
        arena.execute([&] { groups = TSimilarFilesGrouper::BuildGroups(set.Items, mode, mode, nullptr).size(); });
        benchmark::DoNotOptimize(groups);
    }
    AState.counters["groups"] = static_cast<double>(groups);
    AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

void BM_GroupByKey(benchmark::State& AState) { Run(AState, true, false); }
void BM_GroupPairwise(benchmark::State& AState) { Run(AState, false, false); }
void BM_GroupByKeyWithLargeBucket(benchmark::State& AState) { Run(AState, true, true); }

// Second argument: worker count, 0 = all cores.
void Sizes(benchmark::internal::Benchmark* ABench)
{
    for (int n : {100'000, 1'000'000})
        for (int threads : {1, 0})
            ABench->Args({n, threads});
    ABench->Unit(benchmark::kMillisecond)->UseRealTime();
}
}

BENCHMARK(BM_GroupByKey)->Apply(Sizes);
BENCHMARK(BM_GroupPairwise)->Apply(Sizes);
BENCHMARK(BM_GroupByKeyWithLargeBucket)->Apply(Sizes);

BENCHMARK_MAIN();
