// The file hash cache under the load of a scan: 10^5 files looked up and
// saved, by one worker and by several sharing the cache.
#include "uAppData.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kRows = 100'000;

struct TRow {
    QString Path;
    qint64 Size;
    TFileTimeNs Modified;
    TFileTimeNs Changed;
    quint64 Inode;
    QString Hash;
};

const std::vector<TRow>& Rows()
{
    static const std::vector<TRow> rows = [] {
        std::vector<TRow> made;
        made.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            const QString hash = QStringLiteral("%1").arg(quint64(i) * 2654435761u, 64, 16, QLatin1Char('0'));
            made.push_back({QStringLiteral("/home/user/Pictures/%1/IMG_%2.jpg").arg(2000 + i % 25).arg(i, 6, 10,
                                                                                                      QLatin1Char('0')),
                            1'000'000 + i, TFileTimeNs{1'700'000'000 + i, 123'456'789},
                            // Copied in together: the change times of a run of files share their second.
                            TFileTimeNs{1'710'000'000 + i / 1000, 400'000'000 + i % 1000 * 1000},
                            quint64(5'000'000 + i), hash});
        }
        return made;
    }();
    return rows;
}

std::unique_ptr<TAppDataModule> OpenCache(const QTemporaryDir& dir, int batch)
{
    TAppDataOptions options;
    options.DatabasePath = dir.filePath(QStringLiteral("Korvane.data"));
    options.WriteBatchSize = batch;
    return std::make_unique<TAppDataModule>(options);
}

void Fill(TAppDataModule& cache)
{
    for (const TRow& r : Rows())
        cache.SaveFileHash(r.Path, r.Size, r.Modified, r.Changed, r.Inode, r.Hash);
    cache.Flush();
}

// 10^5 saves into an empty cache, written in transactions of the given size.
void BM_SaveBatched(benchmark::State& state)
{
    QTemporaryDir dir;
    auto cache = OpenCache(dir, int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        cache->ResetDatabase();
        state.ResumeTiming();
        Fill(*cache);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SaveBatched)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// 10^5 look-ups in a cache of 10^5 rows, all hits (the rescan of an unchanged tree).
void BM_FindHits(benchmark::State& state)
{
    QTemporaryDir dir;
    auto cache = OpenCache(dir, 1000);
    Fill(*cache);
    for (auto _ : state)
        for (const TRow& r : Rows())
            benchmark::DoNotOptimize(cache->FindFileHash(r.Path, r.Size, r.Modified, r.Changed, r.Inode));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FindHits)->Unit(benchmark::kMillisecond);

// 10^5 look-ups that miss on the modification time (the rescan of a touched tree).
void BM_FindMisses(benchmark::State& state)
{
    QTemporaryDir dir;
    auto cache = OpenCache(dir, 1000);
    Fill(*cache);
    for (auto _ : state)
        for (const TRow& r : Rows())
            benchmark::DoNotOptimize(
                cache->FindFileHash(r.Path, r.Size, TFileTimeNs{r.Modified.Seconds, 0}, r.Changed, r.Inode));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_FindMisses)->Unit(benchmark::kMillisecond);

TFileHashQuery QueryOf(const TRow& r)
{
    const qsizetype slash = r.Path.lastIndexOf(QLatin1Char('/')) + 1;
    return TFileHashQuery{.Folder = r.Path.left(slash),
                          .Name = r.Path.mid(slash),
                          .Size = r.Size,
                          .Modified = r.Modified,
                          .Changed = r.Changed,
                          .Inode = r.Inode};
}

// One batch look-up of every Nth of 10^5 cached files (all hits), reading
// the table per file (index search) or in one pass beside the sorted batch:
// where the two meet decides the automatic choice.
void BM_BatchFindHits(benchmark::State& state)
{
    QTemporaryDir dir;
    TAppDataOptions options;
    options.DatabasePath = dir.filePath(QStringLiteral("Korvane.data"));
    options.BatchLookup = state.range(0) ? TAppDataOptions::TBatchLookup::Scan : TAppDataOptions::TBatchLookup::PerFile;
    TAppDataModule cache(options);
    Fill(cache);
    const int step = int(state.range(1));
    std::vector<TFileHashQuery> queries;
    for (int i = 0; i < kRows; i += step)
        queries.push_back(QueryOf(Rows()[size_t(i)]));
    qsizetype found = 0;
    for (auto _ : state)
        cache.FindFileHashes(
            qsizetype(queries.size()), [&](qsizetype i) { return queries[size_t(i)]; },
            [&](qsizetype, QByteArrayView) { ++found; });
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * qint64(queries.size()));
}
BENCHMARK(BM_BatchFindHits)->ArgsProduct({{0, 1}, {1, 4, 8, 16, 64}})->Unit(benchmark::kMillisecond);

// 10^5 rows written by one bulk save into an empty cache, as a first scan
// with the cache on does while its comparison runs.
void BM_SaveFileHashes(benchmark::State& state)
{
    QTemporaryDir dir;
    auto cache = OpenCache(dir, int(state.range(0)));
    const auto& rows = Rows();
    std::vector<TFileHashQuery> queries;
    queries.reserve(rows.size());
    for (const TRow& r : rows)
        queries.push_back(QueryOf(r));
    for (auto _ : state) {
        state.PauseTiming();
        cache->ResetDatabase();
        state.ResumeTiming();
        cache->SaveFileHashes(
            qsizetype(queries.size()), [&](qsizetype i) { return queries[size_t(i)]; },
            [&](qsizetype i) { return rows[size_t(i)].Hash.toLatin1(); });
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SaveFileHashes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Parallel hashing workers looking up their shares of 10^5 cached files on
// the one shared cache (all hits): the cost of its single lock.
std::unique_ptr<QTemporaryDir> GSharedDir;
std::unique_ptr<TAppDataModule> GShared;

void BM_SharedFindHits(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        GSharedDir = std::make_unique<QTemporaryDir>();
        GShared = OpenCache(*GSharedDir, 1000);
        Fill(*GShared);
    }
    const auto& rows = Rows();
    for (auto _ : state)
        for (int i = state.thread_index(); i < kRows; i += state.threads()) {
            const TRow& r = rows[size_t(i)];
            benchmark::DoNotOptimize(GShared->FindFileHash(r.Path, r.Size, r.Modified, r.Changed, r.Inode));
        }
    state.SetItemsProcessed(state.iterations() * kRows / state.threads());
    if (state.thread_index() == 0) {
        GShared.reset();
        GSharedDir.reset();
    }
}
BENCHMARK(BM_SharedFindHits)->Threads(1)->Threads(4)->Threads(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
