// A whole scan through the engine, every phase, over a generated tree of
// 2 * 10^4 small files in 200 folders: a third of them copies of another,
// a third of a shared size but other content, the rest of unique sizes.
// Each mode once: SHA-256, byte-by-byte, file name. The hash cache is off,
// so every run reads every candidate.

#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanner.Filesystem.h"

#include "Common.MainThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;

void Write(const QString& APath, const QByteArray& AContent)
{
    const int fd = ::open(QFile::encodeName(APath).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0)
        return;
    (void)::write(fd, AContent.constData(), static_cast<size_t>(AContent.size()));
    ::close(fd);
}

const QString& Tree()
{
    static QTemporaryDir dir;
    static const QString root = [] {
        const QString path = dir.path();
        for (int f = 0; f < kFolders; ++f) {
            const QString folder = QStringLiteral("%1/%2/%3").arg(path).arg(f % 10).arg(f);
            QDir().mkpath(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const int n = f * kFilesPerFolder + i;
                QByteArray content(4096, 'k');
                switch (n % 3) {
                case 0:  // a copy of the file three places before
                    content += QByteArray::number(n / 6);
                    break;
                case 1:  // the common size, a content of its own
                    content += QByteArray::number(n).rightJustified(8, '0');
                    break;
                default:  // a size no other file has
                    content += QByteArray(n % 4096 + 9, 'u');
                    break;
                }
                Write(QStringLiteral("%1/f%2.bin").arg(folder).arg(i), content);
            }
        }
        return path;
    }();
    return root;
}

void BM_ScanPipeline(benchmark::State& state)
{
    const auto mode = static_cast<TComparisonMode>(state.range(0));
    TScanEngine& engine = ScanEngine();
    static const bool registered = [&engine] {
        engine.SetPhasePause(std::chrono::milliseconds(0));
        RegisterFilesystemScanModes(engine);
        AppSettings().SetCacheFileInfo(false);
        return true;
    }();
    (void)registered;
    engine.SetScanMode(mode);
    TScanConfig config;
    config.IncludeMasks = QStringLiteral("*.*");
    config.IncludePaths = {Tree()};
    std::int64_t groups = 0;
    for (auto _ : state) {
        engine.InitializeScan(config);
        engine.StartScan(AppSettings(), false);
        WaitWithEvents([&engine] { return !engine.IsScanThreadRunning(); }, 1);
        groups = static_cast<std::int64_t>(engine.GroupList().size());
    }
    state.counters["groups"] = static_cast<double>(groups);
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_ScanPipeline)
    ->Arg(cmSHA256)
    ->Arg(cmBBB)
    ->Arg(cmFAST)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
