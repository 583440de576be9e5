// Image fingerprints: preparing one picture at the comparison size, and
// scoring one pair of pictures.
#include "uImageFingerprint.h"
#include "uImageProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// An opaque picture of soft coloured blobs, the same for a seed.
QImage MakePicture(int Side, std::uint32_t Seed)
{
    // The seed is the only source of randomness, so a call with the same side and seed yields the
    // same pixels. The benchmarks lean on this: two of them that pass equal seeds work on equal
    // pictures.
    std::mt19937 rng(Seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct TBlob { double X, Y, R, C[3]; };
    std::vector<TBlob> blobs(8);
    // Braces evaluate their values from left to right, which fixes the order of the draws. R runs
    // from 0.05 up to 0.30 and so never reaches zero, which the division by its square further
    // down needs.
    for (auto& b : blobs)
        b = {unit(rng), unit(rng), 0.05 + 0.25 * unit(rng), {unit(rng), unit(rng), unit(rng)}};
    QImage img(Side, Side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < Side; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(img.scanLine(y));
        for (int x = 0; x < Side; ++x) {
            // Coordinates are taken at pixel centres as fractions of the side: at side 32 they run
            // from 0.5 / 32 = 0.0156 to 31.5 / 32 = 0.984. One seed therefore draws the same scene
            // at any size, only sampled more finely.
            const double u = (x + 0.5) / Side, v = (y + 0.5) / Side;
            double c[3] = {40 * u, 40 * v, 30.0};
            for (const auto& b : blobs) {
                // This is the squared distance to the blob's centre, measured in blob radii. At
                // the centre a blob adds 190 times its colour, and one radius away about 70 times,
                // since exp(-1) is 0.37.
                const double d2 = ((u - b.X) * (u - b.X) + (v - b.Y) * (v - b.Y)) / (b.R * b.R);
                for (int k = 0; k < 3; ++k)
                    c[k] += 190 * b.C[k] * std::exp(-d2);
            }
            // Several blobs can overlap and add up to more than 255. Without the clamp, the excess
            // bits would run into the neighbouring channel when the pixel is packed.
            auto ch = [&](int k) { return static_cast<std::uint32_t>(std::clamp(c[k], 0.0, 255.0)); };
            // With alpha at 255, premultiplied and plain colour values are the same, so the
            // channels can be stored as they are.
            row[x] = 0xFF000000u | (ch(0) << 16) | (ch(1) << 8) | ch(2);
        }
    }
    return img;
}

// The same picture with a quarter of it replaced: a pair that scores in between.
QImage MakeVariant(const QImage& Picture, std::uint32_t Seed)
{
    // The second picture is square with the width of the first, so its pixels line up with a
    // square input. Copying a QImage shares the pixels until the first setPixel, which gives the
    // result its own copy and leaves the input as it was. At side 32 the loops replace 16 x 16 =
    // 256 of 1,024 pixels.
    QImage other = MakePicture(Picture.width(), Seed);
    QImage out = Picture;
    for (int y = 0; y < out.height() / 2; ++y)
        for (int x = 0; x < out.width() / 2; ++x)
            out.setPixel(x, y, other.pixel(x, y));
    return out;
}

// Only the rotation switch is set; the other options keep their defaults, so fingerprints made
// here differ by picture and rotation alone.
TImageFingerprint Fingerprint(const QImage& Picture, bool Rotation)
{
    TImageFingerprintOptions options;
    options.EnableRotation = Rotation;
    return *BuildImageFingerprint(Picture, options);
}

// Args: comparison size, rotation (0/1).
void BM_BuildImageFingerprint(benchmark::State& State)
{
    const int side = static_cast<int>(State.range(0));
    // Done once before the loop, so its cost stays out of the measured time. The 3 is the same
    // value the blur benchmark hands to GaussianBlur.
    PrepareImageComparison(3, side);
    const QImage picture = MakePicture(side, 1);
    TImageFingerprintOptions options;
    options.EnableRotation = State.range(1) != 0;
    for (auto _ : State)
        benchmark::DoNotOptimize(BuildImageFingerprint(picture, options));
    State.SetItemsProcessed(State.iterations());
}
BENCHMARK(BM_BuildImageFingerprint)->ArgsProduct({{32, 64, 128}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_GaussianBlur(benchmark::State& State)
{
    const int side = static_cast<int>(State.range(0));
    PrepareImageComparison(3, side);
    const QImage picture = MakePicture(side, 1);
    for (auto _ : State) {
        // Each pass starts again from the unblurred picture, since the blur works in place and
        // would otherwise blur its own result. The assignment shares the pixels, so the copy made
        // on the first write is part of the measured time.
        QImage surface = picture;
        GaussianBlur(surface, 3);
        benchmark::DoNotOptimize(surface.constBits());
    }
}
BENCHMARK(BM_GaussianBlur)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_BuildWaveletSignatures(benchmark::State& State)
{
    const int side = static_cast<int>(State.range(0));
    const QImage picture = MakePicture(side, 1);
    for (auto _ : State)
        benchmark::DoNotOptimize(BuildWaveletSignatures(picture, 0, 200));
}
BENCHMARK(BM_BuildWaveletSignatures)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_ComputeDctHash(benchmark::State& State)
{
    const QImage picture = MakePicture(32, 1);
    for (auto _ : State)
        benchmark::DoNotOptimize(ComputeDctHash(picture));
}
BENCHMARK(BM_ComputeDctHash);

// One score, matrix of one picture against the lists of another. Arg: size.
void BM_CompareSignatures_Bits(benchmark::State& State)
{
    const int side = static_cast<int>(State.range(0));
    // Set before the fingerprints are built, so that building and scoring run under the same
    // count. The count belongs to no object, so a benchmark sets it for its own size instead of
    // relying on what the previous one left.
    SetWaveletCoefCount(*WaveletCoefCountForImageSize(side));
    const QImage picture = MakePicture(side, 2);
    const TImageFingerprint a = Fingerprint(picture, false), b = Fingerprint(MakeVariant(picture, 3), false);
    for (auto _ : State)
        benchmark::DoNotOptimize(CompareSignatures(a.Matrix(0), b.Coords(0)));
    // Scored once more outside the timed loop, to show in the report how alike the measured pair
    // is.
    State.counters["score"] = CompareSignatures(a.Matrix(0), b.Coords(0));
}
BENCHMARK(BM_CompareSignatures_Bits)->Arg(32)->Arg(64)->Arg(128);

// The same score by walking the two coordinate lists.
void BM_CompareSignatures_ListWalk(benchmark::State& State)
{
    const int side = static_cast<int>(State.range(0));
    SetWaveletCoefCount(*WaveletCoefCountForImageSize(side));
    // Seeds 2 and 3 again, as in the benchmark above, so the two timings differ by the scoring
    // method and not by the pictures.
    const QImage picture = MakePicture(side, 2);
    const TImageFingerprint a = Fingerprint(picture, false), b = Fingerprint(MakeVariant(picture, 3), false);
    for (auto _ : State)
        benchmark::DoNotOptimize(CompareSignatures(a.Matrix(0), b.Coords(0).Pos(), b.Coords(0).Neg()));
}
BENCHMARK(BM_CompareSignatures_ListWalk)->Arg(32)->Arg(64)->Arg(128);

// The standard scan's picture test for one pair that is not similar, so every
// orientation pair is scored. Args: size, rotation (0/1).
void BM_SignaturesSimilar(benchmark::State& State)
{
    const int side = static_cast<int>(State.range(0));
    const bool rotation = State.range(1) != 0;
    SetWaveletCoefCount(*WaveletCoefCountForImageSize(side));
    const TImageFingerprint a = Fingerprint(MakePicture(side, 4), rotation);
    const TImageFingerprint b = Fingerprint(MakePicture(side, 5), rotation);
    // The third argument is the highest orientation index, 3 with rotation and 0 without. The last
    // one is the score a pair must reach to count as similar, as the list walk below spells out.
    for (auto _ : State)
        benchmark::DoNotOptimize(SignaturesSimilar(a, b, rotation ? 3 : 0, 101));
}
BENCHMARK(BM_SignaturesSimilar)->ArgsProduct({{32, 128}, {0, 1}});

// The same test walking the lists in both directions of every pair.
void BM_SignaturesSimilar_ListWalk(benchmark::State& State)
{
    const int side = static_cast<int>(State.range(0));
    const int rotations = State.range(1) != 0 ? 3 : 0;
    SetWaveletCoefCount(*WaveletCoefCountForImageSize(side));
    const TImageFingerprint a = Fingerprint(MakePicture(side, 4), rotations != 0);
    const TImageFingerprint b = Fingerprint(MakePicture(side, 5), rotations != 0);
    for (auto _ : State) {
        bool similar = false;
        // Both loops include their upper bound: with rotation that makes 4 x 4 = 16 orientation
        // pairs and up to 32 scores, without it one pair and up to two. The first score that
        // reaches 101 ends the search, so only a pair that is not similar costs the full number.
        for (int i = 0; i <= rotations && !similar; ++i)
            for (int j = 0; j <= rotations && !similar; ++j)
                similar = CompareSignatures(a.Matrix(i), b.Coords(j).Pos(), b.Coords(j).Neg()) >= 101 ||
                          CompareSignatures(b.Matrix(i), a.Coords(j).Pos(), a.Coords(j).Neg()) >= 101;
        benchmark::DoNotOptimize(similar);
    }
}
BENCHMARK(BM_SignaturesSimilar_ListWalk)->ArgsProduct({{32, 128}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
