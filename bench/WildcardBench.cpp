/*
 * Times MatchWildcard on three kinds of mask: an everyday ignore entry, many stars with a letter
 * between them, and a run of adjacent stars. The last two are matched against one path of over
 * 4000 characters and fail only at their tail, so the cost of retrying shows.
 */
#include "Common.CodeUtils.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

const QString LongPath = QStringLiteral("/home/me/Pictures/") + QString(4000, QLatin1Char('a')) +
                         QStringLiteral("/holiday/IMG_0001.JPG");

// A count of 2 with the tail "*b" gives "*a*a*b".
QString RepeatedStars(int Count, const QString& Tail)
{
    QString mask;
    for (int i = 0; i < Count; ++i)
        mask += QStringLiteral("*a");
    return mask + Tail;
}

// Typical ignore-list entry against a typical path.
void BM_MatchWildcardIgnoreEntry(benchmark::State& state)
{
    const QString mask = QStringLiteral("/home/*/.cache/*");
    const QString path = QStringLiteral("/home/me/.cache/thumbnails/large/0123456789abcdef.png");
    for (auto _ : state)
        benchmark::DoNotOptimize(MatchWildcard(mask, path));
}
BENCHMARK(BM_MatchWildcardIgnoreEntry);

// Many stars that almost match: backtracking would explode here.
void BM_MatchWildcardManyStars(benchmark::State& state)
{
    // The path has thousands of a's but no b, so every "*a" finds a place and only the tail fails.
    const QString mask = RepeatedStars(static_cast<int>(state.range(0)), QStringLiteral("*b"));
    for (auto _ : state)
        benchmark::DoNotOptimize(MatchWildcard(mask, LongPath));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MatchWildcardManyStars)->RangeMultiplier(2)->Range(1, 64)->Complexity();

void BM_MatchWildcardStarRun(benchmark::State& state)
{
    // The path ends in 0001, not 0002, so the mask fails whether or not case counts.
    const QString mask = QString(static_cast<int>(state.range(0)), QLatin1Char('*')) + QStringLiteral("img_0002.jpg");
    for (auto _ : state)
        benchmark::DoNotOptimize(MatchWildcard(mask, LongPath));
}
// One star and 200 mean the same, so the difference in time is the price of the surplus stars.
BENCHMARK(BM_MatchWildcardStarRun)->Arg(1)->Arg(200);

} // namespace

BENCHMARK_MAIN();
