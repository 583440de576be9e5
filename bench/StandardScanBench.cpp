// The standard scan over a generated set of pictures in which every scene is
// there three times (a JPEG, a half-size PNG and a slightly brighter JPEG):
// walk, analysis, picture preparation in parallel, bucketing and grouping.
// The picture count is the benchmark's argument (small by default).
#include "uAppSettings.h"
#include "uFileGrouper.h"
#include "uParallel.h"
#include "uScanEngine.h"
#include "uScanner.Filesystem.Standard.h"
#include "uScanEngine.Intake.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <random>

namespace {

// The seed decides the colours, places and radii, so a scene can be drawn again identically.
// Twelve ellipses over a gradient give each picture its own coarse layout.
QImage Scene(int AWidth, int AHeight, unsigned ASeed)
{
    std::mt19937 random(ASeed);
    QImage image(AWidth, AHeight, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient gradient(0, 0, AWidth, AHeight);
    gradient.setColorAt(0, QColor::fromHsv(static_cast<int>(random() % 360), 120, 200));
    gradient.setColorAt(1, QColor::fromHsv(static_cast<int>(random() % 360), 160, 90));
    p.fillRect(image.rect(), gradient);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 12; ++i) {
        p.setBrush(QColor::fromHsv(static_cast<int>(random() % 360), 200, static_cast<int>(80 + random() % 170)));
        // The radius is 20 to 99 pixels. Only the centre is kept inside the picture, so an ellipse
        // may be cut off at the edge.
        const int r = static_cast<int>(20 + random() % 80);
        p.drawEllipse(QPoint(static_cast<int>(random() % AWidth), static_cast<int>(random() % AHeight)), r, r);
    }
    return image;
}

// Scenes x 3 pictures, made once per size.
QString PictureSet(int AScenes)
{
    static QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/set%1").arg(AScenes);
    // An existing folder stands for a finished set, so a repeated call of the benchmark does not
    // draw and save the pictures again.
    if (QDir(root).exists())
        return root;
    QDir().mkpath(root);
    for (int s = 0; s < AScenes; ++s) {
        const QImage scene = Scene(640, 480, static_cast<unsigned>(s + 1));
        scene.save(QStringLiteral("%1/%2.jpg").arg(root).arg(s), "JPEG", 90);
        // Both sizes are 4:3, so ignoring the aspect ratio distorts nothing.
        scene.scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .save(QStringLiteral("%1/%2-half.png").arg(root).arg(s), "PNG");
        QImage brighter = scene;
        // White at an alpha of 20 out of 255 moves each channel about 8% towards white: 100
        // becomes about 112. The painter is a temporary and ends with this statement, before the
        // picture is saved.
        QPainter(&brighter).fillRect(brighter.rect(), QColor(255, 255, 255, 20));
        brighter.save(QStringLiteral("%1/%2-bright.jpg").arg(root).arg(s), "JPEG", 85);
    }
    return root;
}

// Walks depth first on the calling thread: a folder's subfolders are done before its own files. A
// folder that CheckFolder turns down is left out with everything below it.
void WalkFolder(TScanner& AScanner, TFolder& AFolder, bool ATopLevel)
{
    std::atomic<bool> hidden{false};
    TWalkIntake intake(ScanEngine());
    if (!AScanner.CheckFolder(AFolder, ScanEngine().ScanSettings(), hidden, intake))
        return;
    for (const auto& sub : AScanner.GetFolders(AFolder, intake))
        WalkFolder(AScanner, *sub, false);
    AScanner.ScanFolder(AFolder, ATopLevel, intake);
}

void BM_StandardScanPictures(benchmark::State& state)
{
    // The argument counts pictures, three to a scene: 60 gives 20 scenes. A remainder is dropped,
    // so 61 gives 20 as well.
    const int scenes = static_cast<int>(state.range(0)) / 3;
    const QString root = PictureSet(scenes);
    ScanEngine().Registry().AddScanner(cmStandard, ScannerClass<TScannerStandard>());
    // The scanner has to be registered before its mode is chosen, and CurrentScanner is asked only
    // after that.
    ScanEngine().SetScanMode(cmStandard);
    TScanner* scanner = ScanEngine().CurrentScanner();
    AppSettings().SetSkipTemporary(false);
    TScanConfig config;
    config.IncludeMasks = QStringLiteral("*");
    config.SimilarityThreshold = 80;
    std::size_t groups = 0;
    for (auto _ : state) {
        // StartScan is not used here, so the benchmark sets the status of each phase by hand, and
        // every pass starts again from the finished state.
        ScanEngine().Progress().SetStatus(ssFinished);
        ScanEngine().InitializeScan(config);
        ScanEngine().Progress().SetStatus(ssScanFolders);
        auto folder = scanner->GetFolderByName(root);
        WalkFolder(*scanner, *folder, true);
        ScanEngine().Progress().SetStatus(ssProcessing);
        TFileList& files = ScanEngine().AllFiles();
        // Two rounds over the same list, the preliminary one first. In each, AnalyzeFiles runs
        // over the whole list before the parallel part prepares the files that still ask for it.
        for (const bool preliminary : {true, false}) {
            scanner->AnalyzeFiles(files, preliminary);
            // Each call touches only the file at its own index, and the list must not grow or
            // shrink meanwhile.
            Parallel::ForEachIndex(files.size(), [&](std::size_t i) {
                if (files[i]->NeedReprocessing())
                    files[i]->PrepareForComparison(TContentWork(ScanEngine(), scanner->Request().Search.CacheFileInfo), preliminary);
            });
        }
        // Plain pointers for the grouper; the engine's list goes on owning the items.
        std::vector<TFileInfo*> items;
        for (const auto& item : files)
            items.push_back(item.get());
        // The one scanner fills two parameters of the grouper. Only the number of groups is kept:
        // one per scene would be 20 for 60 pictures.
        groups = TSimilarFilesGrouper::BuildGroups(items, *scanner, *scanner, nullptr).size();
        ScanEngine().Progress().SetStatus(ssFinished);
    }
    state.counters["groups"] = static_cast<double>(groups);
    state.SetItemsProcessed(state.iterations() * scenes * 3);
}
BENCHMARK(BM_StandardScanPictures)->Arg(60)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // A core application is enough, since the pictures are painted in memory without text or
    // windows.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
