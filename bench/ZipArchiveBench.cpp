// Scans of zip archives through the engine, every phase, with archives on
// (each member an item of its own):
//   BM_ZipScan/<shape>/<members>  one archive of stored members of 100 bytes:
//     shape 0, pairs: every content twice (a group per pair);
//     shape 1, one content: every member the same (one group of them all);
//     shape 2, one CRC: every member of one size and CRC-32, each of its own
//     content (no group; equal CRCs prove nothing, so each is hashed).
//   BM_OverlappingZip  an archive of about 1 MB whose 100 directory entries
//     all name one member of 1 GiB of deflated zeros: refused as damaged.
//   BM_ZipStop/<percent>  the one-CRC archive of 100,000 members, stopped
//     after that share of the time a whole scan of it takes: stop_ms is the
//     longest a stop took, status_at_stop the phase it came in.
//   BM_ZipDelete/<members>/<deleted>  the pairs archive scanned, then that
//     many members (one of each pair) deleted for good in one action: the
//     check of each and of its kept copy, and the archive written anew for
//     each delete.
// The goals: 10,000 members within 20 s, 100,000 within ten times that,
// the overlapping archive refused within a second, any stop within one.
//
//   bench_ZipArchiveBench --write-fixtures FOLDER
// writes the archives into FOLDER (members-10000.zip, members-100000.zip,
// one-crc-100000.zip, overlapping.zip), to try them with scan_runner --zip
// or the window.

#include "ZipFixtures.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanner.Filesystem.h"

#include "Common.MainThread.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

namespace {

enum TShape { shPairs, shOneContent, shOneCrc };

constexpr qsizetype MemberSize = 100;

// ASize bytes of their own for each seed.
QByteArray Pattern(int ASeed, qsizetype ASize)
{
    QByteArray data;
    for (int block = 0; data.size() < ASize; ++block)
        data += QCryptographicHash::hash(QByteArray::number(ASeed) + '/' + QByteArray::number(block),
                                         QCryptographicHash::Sha512);
    return data.left(ASize);
}

bool WriteMembers(const QString& APath, TShape AShape, int ACount)
{
    std::vector<zip_fixtures::TMember> members;
    members.reserve(static_cast<std::size_t>(ACount));
    for (int i = 0; i < ACount; ++i) {
        QByteArray content;
        switch (AShape) {
        case shPairs:
            content = Pattern(i / 2, MemberSize);
            break;
        case shOneContent:
            content = Pattern(0, MemberSize);
            break;
        case shOneCrc:
            content = zip_fixtures::WithCrc(Pattern(i, MemberSize - 4), 0x5EED5EEDu);
            break;
        }
        members.push_back({QStringLiteral("d%1/m%2.bin").arg(i / 100, 4, 10, QLatin1Char('0')).arg(i, 6, 10, QLatin1Char('0')).toUtf8(),
                           content});
    }
    return zip_fixtures::WriteArchive(APath, members);
}

bool WriteOverlapping(const QString& APath)
{
    QFile file(APath);
    return file.open(QIODevice::WriteOnly) && file.write(zip_fixtures::OverlappingArchive(1ull << 30, 100)) > 0;
}

// One folder per archive, made once.
QString Fixture(const QString& AName, const std::function<bool(const QString&)>& AWrite)
{
    static QTemporaryDir root;
    static std::map<QString, QString> made;
    if (const auto it = made.find(AName); it != made.end())
        return it->second;
    const QString folder = root.path() + QLatin1Char('/') + AName;
    QDir().mkpath(folder);
    if (!AWrite(folder + QStringLiteral("/archive.zip")))
        std::fprintf(stderr, "cannot write the fixture %s\n", qPrintable(AName));
    return made[AName] = folder;
}

TScanEngine& Engine()
{
    TScanEngine& engine = ScanEngine();
    static const bool prepared = [&engine] {
        engine.SetPhasePause(std::chrono::milliseconds(0));
        RegisterFilesystemScanModes(engine);
        AppSettings().SetCacheFileInfo(false);
        AppSettings().SetScanArchives(true);
        return true;
    }();
    (void)prepared;
    engine.SetScanMode(cmSHA256);
    return engine;
}

void StartScan(TScanEngine& AEngine, const QString& AFolder)
{
    TScanConfig config;
    config.IncludeMasks = QStringLiteral("*.*");
    config.IncludePaths = {AFolder};
    AEngine.InitializeScan(config);
    AEngine.StartScan(AppSettings(), false);
}

void WaitForEnd(TScanEngine& AEngine)
{
    WaitWithEvents([&AEngine] { return !AEngine.IsScanThreadRunning(); }, 1);
}

void BM_ZipScan(benchmark::State& state)
{
    const auto shape = static_cast<TShape>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const QString folder = Fixture(QStringLiteral("shape%1-%2").arg(shape).arg(count),
                                   [&](const QString& APath) { return WriteMembers(APath, shape, count); });
    TScanEngine& engine = Engine();
    std::int64_t groups = 0;
    for (auto _ : state) {
        StartScan(engine, folder);
        WaitForEnd(engine);
        groups = static_cast<std::int64_t>(engine.GroupList().size());
    }
    state.counters["groups"] = static_cast<double>(groups);
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ZipScan)
    ->ArgNames({"shape", "members"})
    ->Args({shPairs, 10'000})
    ->Args({shPairs, 100'000})
    ->Args({shOneContent, 100'000})
    ->Args({shOneCrc, 10'000})
    ->Args({shOneCrc, 100'000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_OverlappingZip(benchmark::State& state)
{
    const QString folder = Fixture(QStringLiteral("overlapping"), WriteOverlapping);
    TScanEngine& engine = Engine();
    std::int64_t items = 0;
    for (auto _ : state) {
        StartScan(engine, folder);
        WaitForEnd(engine);
        items = static_cast<std::int64_t>(engine.AllFiles().size());
    }
    state.counters["members_listed"] = static_cast<double>(items);
}
BENCHMARK(BM_OverlappingZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ZipStop(benchmark::State& state)
{
    const QString folder = Fixture(QStringLiteral("shape%1-%2").arg(shOneCrc).arg(100'000),
                                   [](const QString& APath) { return WriteMembers(APath, shOneCrc, 100'000); });
    TScanEngine& engine = Engine();
    // The stops fall at fractions of a whole scan: in every phase.
    static const std::chrono::steady_clock::duration whole = [&engine, &folder] {
        const auto started = std::chrono::steady_clock::now();
        StartScan(engine, folder);
        WaitForEnd(engine);
        return std::chrono::steady_clock::now() - started;
    }();
    const auto after = whole * state.range(0) / 100;
    double worst = 0;
    int stoppedIn = ssIdle;
    for (auto _ : state) {
        StartScan(engine, folder);
        const auto started = std::chrono::steady_clock::now();
        WaitWithEvents([&] { return !engine.IsScanThreadRunning() || std::chrono::steady_clock::now() - started >= after; },
                       1);
        stoppedIn = engine.Status();
        const auto stop = std::chrono::steady_clock::now();
        engine.StopScan();
        WaitForEnd(engine);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop).count());
    }
    state.counters["whole_scan_ms"] = std::chrono::duration<double, std::milli>(whole).count();
    state.counters["stop_ms"] = worst;
    state.counters["status_at_stop"] = stoppedIn;
}
BENCHMARK(BM_ZipStop)
    ->ArgName("at_percent")
    ->DenseRange(0, 90, 10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_ZipDelete(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const int deleted = static_cast<int>(state.range(1));
    static QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/delete");
    QDir().mkpath(folder);
    TScanEngine& engine = Engine();
    std::int64_t failed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        WriteMembers(folder + QStringLiteral("/archive.zip"), shPairs, count);
        StartScan(engine, folder);
        WaitForEnd(engine);
        int checked = 0;
        for (const auto& group : engine.GroupList())
            if (checked < deleted && group->Count() > 1) {
                group->Files()[1]->SetIsChecked(true);
                ++checked;
            }
        state.ResumeTiming();
        failed = engine.DeleteSelected(true, {}).Failed;
    }
    state.counters["failed"] = static_cast<double>(failed);
    state.SetItemsProcessed(state.iterations() * deleted);
}
BENCHMARK(BM_ZipDelete)
    ->ArgNames({"members", "deleted"})
    ->Args({2'000, 1'000})
    ->Args({10'000, 1'000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

int WriteFixtures(const QString& AFolder)
{
    QDir().mkpath(AFolder);
    const bool ok = WriteMembers(AFolder + QStringLiteral("/members-10000.zip"), shPairs, 10'000)
                    && WriteMembers(AFolder + QStringLiteral("/members-100000.zip"), shPairs, 100'000)
                    && WriteMembers(AFolder + QStringLiteral("/one-crc-100000.zip"), shOneCrc, 100'000)
                    && WriteOverlapping(AFolder + QStringLiteral("/overlapping.zip"));
    if (!ok)
        std::fprintf(stderr, "cannot write the archives into %s\n", qPrintable(AFolder));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--write-fixtures") == 0)
        return WriteFixtures(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
