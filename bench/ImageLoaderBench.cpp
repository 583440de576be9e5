// Loading pictures for comparison: a 12-megapixel JPEG decoded straight to
// the comparison size against the same picture decoded in full and scaled,
// the same JPEG progressive, and PNGs, which have no scaled decoding: the
// 12-megapixel one and a 48-megapixel one, shrunk row by row as they are read.
#include "Common.ImageLoader.h"
#include "uImageProcessor.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

QImage MakePhoto(int Width, int Height)
{
    QImage img(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y) {
        // Writing through the row pointer spares a call per pixel, which counts at 12 and 48
        // million pixels.
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < Width; ++x) {
            // Both fractions stay below 1, so the channels need no clamp: red and green swing
            // between 7 and 247, and blue stays under 255.
            const double u = double(x) / Width, v = double(y) / Height;
            row[x] = qRgb(int(127 + 120 * std::sin(9 * u + 3 * v)), int(127 + 120 * std::cos(7 * v - 2 * u)),
                          int(255 * u * v));
        }
    }
    return img;
}

// The folder is declared before the paths and lives as long as the object; its destructor removes
// the pictures, so the paths are valid only while the object exists.
struct TFixtures
{
    QTemporaryDir Folder;
    QString Jpeg, ProgressiveJpeg, Png, LargePng;

    TFixtures()
    {
        const QImage photo = MakePhoto(4000, 3000);
        Jpeg = Folder.filePath(QStringLiteral("photo.jpg"));
        ProgressiveJpeg = Folder.filePath(QStringLiteral("progressive.jpg"));
        Png = Folder.filePath(QStringLiteral("photo.png"));
        LargePng = Folder.filePath(QStringLiteral("large.png"));
        photo.save(Jpeg, "JPEG", 90);
        // QImage::save has no switch for progressive output, hence the writer. The quality matches
        // the plain JPEG, so the two files differ in their scan layout and not in how much detail
        // was kept.
        QImageWriter progressive(ProgressiveJpeg, "jpeg");
        progressive.setQuality(90);
        progressive.setProgressiveScanWrite(true);
        progressive.write(photo);
        photo.save(Png, "PNG");
        // For PNG, quality 0 asks for the strongest compression; the format is lossless, so the
        // pixels do not suffer.
        MakePhoto(8000, 6000).save(LargePng, "PNG", 0);
    }
};

const TFixtures& Fixtures()
{
    // Made on the first call and kept until the program ends. The load benchmarks fetch their path
    // before the timed loop begins, so writing the pictures is not counted there.
    static const TFixtures fixtures;
    return fixtures;
}

void LoadForComparison(benchmark::State& State, const QString& Path)
{
    for (auto _ : State) {
        // Both outputs are new in each pass, so nothing from an earlier load can shorten a later
        // one.
        TImageMetadata metadata;
        QImage surface;
        benchmark::DoNotOptimize(LoadImageForComparison(Path, metadata, surface, {128, true}));
    }
}

void BM_LoadJpegForComparison(benchmark::State& State)
{
    LoadForComparison(State, Fixtures().Jpeg);
}
BENCHMARK(BM_LoadJpegForComparison)->Unit(benchmark::kMillisecond);

// What decoding without scaled decoding would cost.
void BM_DecodeJpegInFullThenScale(benchmark::State& State)
{
    for (auto _ : State) {
        QImageReader reader(Fixtures().Jpeg);
        // The limit is in megabytes. The full picture takes 4000 x 3000 x 4 bytes, about 46 MB; a
        // picture over the limit would be refused and come back null.
        reader.setAllocationLimit(1024);
        const QImage full = reader.read();
        // 4000 / 128 and 3000 / 96 are both 31.25, so ignoring the aspect ratio distorts nothing
        // here.
        benchmark::DoNotOptimize(full.scaled(128, 96, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
}
BENCHMARK(BM_DecodeJpegInFullThenScale)->Unit(benchmark::kMillisecond);

void BM_LoadProgressiveJpegForComparison(benchmark::State& State)
{
    LoadForComparison(State, Fixtures().ProgressiveJpeg);
}
BENCHMARK(BM_LoadProgressiveJpegForComparison)->Unit(benchmark::kMillisecond);

void BM_LoadPngForComparison(benchmark::State& State)
{
    LoadForComparison(State, Fixtures().Png);
}
BENCHMARK(BM_LoadPngForComparison)->Unit(benchmark::kMillisecond);

void BM_LoadLargePngForComparison(benchmark::State& State)
{
    LoadForComparison(State, Fixtures().LargePng);
}
BENCHMARK(BM_LoadLargePngForComparison)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
