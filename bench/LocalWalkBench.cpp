// The folder phase of a local scan over a tree of 10^5 files in 10^3 folders:
// the bare listing (one fstatat per entry), the whole walk through the
// scanner's folder rules into the engine's intake, items included, and the
// engine's scanning phase with the walk on one thread or on all.
#include "Common.MainThread.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanner.Common.Local.h"
#include "uScanEngine.Intake.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 1'000;
constexpr int kFilesPerFolder = 100;

// Gives the same file class for any folder and record, so choosing a class adds next to nothing to
// the measured walk.
class TBenchScanner final : public TScannerLocal
{
public:
    TBenchScanner() { Activate(); }
    TLocalFileClass GetFileClass(const QString&, const TDirRecord&) override { return LocalFileClass<TLocalFile>(); }
};

// Walks in parallel or not, and lets no item through its checks, so a scan
// ends with its scanning phase.
class TPhaseBenchScanner final : public TScannerLocal
{
public:
    // The flag is initialised before the body runs, so it already holds its value when Activate is
    // called.
    explicit TPhaseBenchScanner(bool AParallel) : FParallel(AParallel) { Activate(); }
    TLocalFileClass GetFileClass(const QString&, const TDirRecord&) override { return LocalFileClass<TLocalFile>(); }
    bool CanWalkInParallel() const override { return FParallel; }
    // The inherited check still runs, so its cost stays in the measured phase; only its verdict is
    // dropped.
    bool CheckFile(TFileInfo& AFile, const TScanConfig& ASettings, std::atomic<bool>& AHidden) override
    {
        TScannerLocal::CheckFile(AFile, ASettings, AHidden);
        return false;
    }

private:
    const bool FParallel;
};

const QString& Tree()
{
    // Declared before the root, because the initialiser below reads its path. It lives until the
    // program ends, so the benchmarks share one tree, and it removes the tree on exit.
    static QTemporaryDir dir;
    static const QString root = [] {
        const QString path = dir.path();
        for (int f = 0; f < kFolders; ++f) {
            // Ten parent folders share the thousand: folder 237 becomes 7/237 under the root. With
            // the root and the parents, a walk visits 1 + 10 + 1,000 = 1,011 folders.
            const QString folder = QStringLiteral("%1/%2/%3").arg(path).arg(f % 10).arg(f);
            QDir().mkpath(folder);
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const QByteArray name = QFile::encodeName(QStringLiteral("%1/IMG_%2.jpg").arg(folder).arg(i));
                const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
                // Files with an odd number get one byte and the others stay empty, so a folder
                // holds 50 of each.
                if (fd >= 0) {
                    (void)::write(fd, "x", static_cast<size_t>(i % 2));
                    ::close(fd);
                }
            }
        }
        return path;
    }();
    return root;
}

// Subfolder names are collected first and entered only after the listing has returned, so the
// recursion does not run inside a listing's handler. A folder is listed twice, once for folders
// and once for files. The count is added to and never reset here, so the caller starts it at zero.
void ListAll(const QString& AFolder, int& AFiles)
{
    LocalDirectory::TListHandlers folders;
    QStringList subfolders;
    folders.OnEntry = [&](TDirRecord&& ARecord) { subfolders << AFolder + QLatin1Char('/') + ARecord.Name; };
    LocalDirectory::List(AFolder, TListWhat::lwFolders, folders);
    for (const QString& sub : subfolders)
        ListAll(sub, AFiles);
    LocalDirectory::TListHandlers files;
    files.OnEntry = [&](TDirRecord&&) { ++AFiles; };
    LocalDirectory::List(AFolder, TListWhat::lwFiles, files);
}

void BM_ListTree(benchmark::State& state)
{
    const QString root = Tree();
    for (auto _ : state) {
        int files = 0;
        ListAll(root, files);
        benchmark::DoNotOptimize(files);
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_ListTree)->Unit(benchmark::kMillisecond);

// Walks depth first: a folder that fails its check is left out with everything below it, otherwise
// its subfolders are walked before its own files are scanned. Each call makes its own intake to
// the engine, and only the outermost call passes true for the top level.
void WalkFolder(TScanner& AScanner, TFolder& AFolder, bool ATopLevel, std::atomic<bool>& AHidden)
{
    TWalkIntake intake(ScanEngine());
    if (!AScanner.CheckFolder(AFolder, ScanEngine().ScanSettings(), AHidden, intake))
        return;
    for (const auto& sub : AScanner.GetFolders(AFolder, intake))
        WalkFolder(AScanner, *sub, false, AHidden);
    AScanner.ScanFolder(AFolder, ATopLevel, intake);
}

void BM_WalkIntoEngine(benchmark::State& state)
{
    const QString root = Tree();
    // The scanner has to be registered before its mode is selected, and the mode selected before
    // the current scanner is fetched. The pointer is then reused for all passes.
    ScanEngine().Registry().AddScanner(cmSHA256, ScannerClass<TBenchScanner>());
    ScanEngine().SetScanMode(cmSHA256);
    TScanner* scanner = ScanEngine().CurrentScanner();
    TScanConfig config;
    config.IncludeMasks = QStringLiteral("*.*");
    AppSettings().SetSkipTemporary(false);
    std::atomic<bool> hidden{false};
    for (auto _ : state) {
        // No scan is started here, so the benchmark sets the statuses around the walk itself.
        // Initialising again in each pass is part of the measured time.
        ScanEngine().InitializeScan(config);
        ScanEngine().Progress().SetStatus(ssScanFolders);
        auto folder = scanner->GetFolderByName(root);
        WalkFolder(*scanner, *folder, true, hidden);
        ScanEngine().Progress().SetStatus(ssFinished);
        benchmark::DoNotOptimize(ScanEngine().AllFiles().size());
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
BENCHMARK(BM_WalkIntoEngine)->Unit(benchmark::kMillisecond);

void BM_ScanningPhase(benchmark::State& state)
{
    const QString root = Tree();
    const bool parallel = state.range(0) != 0;
    TScanEngine& engine = ScanEngine();
    // With the phase pause at zero, no fixed wait is added to the measured time.
    engine.SetPhasePause(std::chrono::milliseconds(0));
    // One mode each: the engine keeps a mode's scanner once made.
    const TComparisonMode mode = parallel ? cmFAST : cmBBB;
    // The flag is captured by value, so the factory does not depend on this function's variables
    // whenever the registry calls it.
    engine.Registry().AddScanner(mode, [parallel] { return std::make_unique<TPhaseBenchScanner>(parallel); });
    engine.SetScanMode(mode);
    TScanConfig config;
    config.IncludeMasks = QStringLiteral("*.*");
    config.IncludePaths = {root};
    AppSettings().SetSkipTemporary(false);
    AppSettings().SetCacheFileInfo(false);
    for (auto _ : state) {
        engine.InitializeScan(config);
        engine.StartScan(AppSettings(), false);
        // The scan runs on its own thread, and this thread handles events until that one has
        // ended. Only then is the total read and the next pass allowed to initialise the engine
        // again.
        WaitWithEvents([&engine] { return !engine.IsScanThreadRunning(); });
        benchmark::DoNotOptimize(engine.Progress().TotalCount());
    }
    state.SetItemsProcessed(state.iterations() * kFolders * kFilesPerFolder);
}
// Real time is what counts here: the work happens on other threads, which the CPU time of the
// benchmark's own thread would leave out.
BENCHMARK(BM_ScanningPhase)->ArgName("parallel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The application object has to exist before the benchmarks run and outlive them, since
    // waiting for a scan processes Qt events.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
