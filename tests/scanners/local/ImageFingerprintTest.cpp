/*
 * Checks how a picture becomes a 64-bit DCT hash and signed Haar signature matrices, and how two
 * such signatures are scored from 0 to 100. Helpers draw seeded pictures and build kernels and
 * matrices by hand, while slow reference versions of the blur and the score restate the rules
 * plainly for the real functions to match. The tests follow a picture's path: grayscale, hash,
 * blur, signatures, coordinate lists, score, then the whole preparation. The scan's blur kernel
 * and coefficient count are shared state that some tests change, so tests that expect start-up
 * values need a process in which no earlier test has set them.
 */
#include "uImageFingerprint.h"
#include "uImageProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Colour is the raw 32-bit pixel value, already premultiplied, and fill stores it without
// converting it.
QImage Solid(int Width, int Height, std::uint32_t Colour)
{
    QImage img(Width, Height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Colour);
    return img;
}

// Reads the stored 32 bits without any conversion, so the image must have a 32-bit format. X is
// not checked against the width.
std::uint32_t Pixel(const QImage& Img, int X, int Y)
{
    return reinterpret_cast<const std::uint32_t*>(Img.constScanLine(Y))[X];
}

// The non-const scanLine detaches a shared QImage first. That is why tests can copy a picture,
// write into the copy and still compare with the untouched original.
void SetPixel(QImage& Img, int X, int Y, std::uint32_t Colour)
{
    reinterpret_cast<std::uint32_t*>(Img.scanLine(Y))[X] = Colour;
}

// An opaque picture of a few soft coloured blobs on a gradient, the same for a seed.
QImage MakePicture(int Side, std::uint32_t Seed)
{
    // The generator's number stream is fixed by the standard, but the mapping to doubles is the
    // library's own. A seed therefore gives the same picture throughout one build, though perhaps
    // other pixels with another standard library.
    std::mt19937 rng(Seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct TBlob { double X, Y, R, C[3]; };
    std::vector<TBlob> blobs(6);
    // The braces evaluate their elements from left to right, so the draws keep a fixed order.
    // Reordering the fields or adding a draw changes the picture of every seed.
    for (auto& b : blobs)
        b = {unit(rng), unit(rng), 0.05 + 0.25 * unit(rng), {unit(rng), unit(rng), unit(rng)}};
    const double g0 = unit(rng), g1 = unit(rng);
    QImage img(Side, Side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) {
            // Pixel centres are scaled to the range 0 to 1, so one seed describes the same scene
            // at any Side: pixel 0 of 32 lies at 0.5 / 32.
            const double u = (x + 0.5) / Side, v = (y + 0.5) / Side;
            double c[3] = {60 * g0 * u, 60 * g1 * v, 30.0};
            for (const auto& b : blobs) {
                const double d2 = ((u - b.X) * (u - b.X) + (v - b.Y) * (v - b.Y)) / (b.R * b.R);
                for (int k = 0; k < 3; ++k)
                    c[k] += 190 * b.C[k] * std::exp(-d2);
            }
            // Six blobs can add up to 190 each, so a channel may pass 255 and would spill into its
            // neighbour without the clamp. Alpha is full, so premultiplied and plain colour values
            // are the same.
            auto ch = [&](int k) { return static_cast<std::uint32_t>(std::clamp(c[k], 0.0, 255.0)); };
            SetPixel(img, x, y, 0xFF000000u | (ch(0) << 16) | (ch(1) << 8) | ch(2));
        }
    return img;
}

// The picture turned a quarter turn clockwise: new (x, y) is old (y, n - 1 - x).
QImage RotateClockwise(const QImage& Img)
{
    // The width serves for both dimensions, so the picture must be square. For n = 4, new (0, 0)
    // is read from old (0, 3): the bottom left corner moves to the top left.
    const int n = Img.width();
    QImage out(n, n, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            SetPixel(out, x, y, Pixel(Img, y, n - 1 - x));
    return out;
}

// Swaps x and y, and with them width and height, so a picture that is not square works too. Unlike
// a quarter turn this mirrors the picture, which is what exchanges the two frequency directions of
// the hash.
QImage Transposed(const QImage& Img)
{
    QImage out(Img.height(), Img.width(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            SetPixel(out, x, y, Pixel(Img, y, x));
    return out;
}

// Returns the message of the exception that Fn throws. If Fn returns normally the result is empty,
// so a comparison with an expected message also fails when nothing was thrown. Exceptions not
// derived from std::exception pass through.
std::string ErrorOf(const std::function<void()>& Fn)
{
    try {
        Fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// Builds a kernel from (offset, weight) pairs, with the radius taken from the furthest offset.
// Weights are stored shifted by MaxOffset so that negative offsets become valid indexes; an offset
// must lie within MaxOffset of 0. Nothing is normalised, which lets a test use weights that add up
// to more than 1.
TBlurKernel HandKernel(std::initializer_list<std::pair<int, float>> Weights)
{
    TBlurKernel k;
    for (auto [offset, w] : Weights) {
        k.Weights[offset + TBlurKernel::MaxOffset] = w;
        k.Radius = static_cast<std::uint8_t>(std::max<int>(k.Radius, std::abs(offset)));
    }
    return k;
}

// Builds a square matrix from (row, column, value) triples with values -1, 0 or 1. With no triples
// it is the empty matrix of that side.
TPackedMatrix Matrix(int Side, std::initializer_list<std::tuple<int, int, int>> Cells)
{
    TPackedMatrix m;
    m.Init(Side, Side);
    for (auto [r, c, v] : Cells)
        m.SetValue(r, c, v);
    return m;
}

// The score exactly as the rule reads: walk both lists, stop once m reaches L,
// Round(100 m / L) to even. Cells outside the matrix count as 0.
int ReferenceScore(const TPackedMatrix& A, const TCoordList& Pos, const TCoordList& Neg)
{
    // Only as many places as the shorter list has are walked, and that number is also the divisor.
    // The early return keeps a zero length out of the division.
    const size_t length = std::min(Pos.size(), Neg.size());
    if (length == 0)
        return 0;
    // The bounds check comes first because a list made from a larger matrix may name cells that
    // this one lacks, for example row 100 against a matrix of side 32.
    auto cell = [&](const TCoord& c) {
        return c.X < A.Rows() && c.Y < A.Cols() ? A.GetValue(c.X, c.Y) : 0;
    };
    size_t m = 0;
    // A place with Value() 0 is padding, so the corner cell (0, 0) cannot count even when both
    // matrices have it set. The two lists together could yield 2 L matches; stopping at L keeps
    // the score at 100 or below.
    for (size_t i = 0; i < length; ++i) {
        if (Pos[i].Value() != 0 && cell(Pos[i]) == 1 && ++m >= length)
            break;
        if (Neg[i].Value() != 0 && cell(Neg[i]) == -1 && ++m >= length)
            break;
    }
    // nearbyint follows the current rounding mode, which is half to even by default. With L = 200,
    // 1 match is 0.5 and gives 0, while 3 matches are 1.5 and give 2.
    return static_cast<int>(std::nearbyint(100.0 * static_cast<double>(m) / static_cast<double>(length)));
}

// The standard scan's picture test computed in full: both directions of every
// orientation pair, lists made from the matrices, the best score.
int ReferenceBestScore(const std::vector<TPackedMatrix>& A, const std::vector<TPackedMatrix>& B, int Rotations,
                       int CoefCount)
{
    // Stands in for orientations that a signature does not have. It must outlive the lambda below,
    // which returns a reference to it.
    const TPackedMatrix empty;
    auto matrix = [&](const std::vector<TPackedMatrix>& M, int i) -> const TPackedMatrix& {
        return i < static_cast<int>(M.size()) ? M[i] : empty;
    };
    // Clears both lists before the range check. A missing orientation thus leaves them empty,
    // which scores 0, instead of keeping the cells of the previous pair.
    auto lists = [&](const std::vector<TPackedMatrix>& M, int i, TCoordList& Pos, TCoordList& Neg) {
        Pos.clear();
        Neg.clear();
        if (i < static_cast<int>(M.size()))
            GetSignatureCoords(M[i], Pos, Neg, CoefCount);
    };
    int best = 0;
    TCoordList pos, neg;
    // Rotations is the highest orientation index and not a count: 0 compares one pair, 3 compares
    // 4 x 4 pairs, each in both directions.
    for (int i = 0; i <= Rotations; ++i)
        for (int j = 0; j <= Rotations; ++j) {
            lists(B, j, pos, neg);
            best = std::max(best, ReferenceScore(matrix(A, i), pos, neg));
            lists(A, j, pos, neg);
            best = std::max(best, ReferenceScore(matrix(B, i), pos, neg));
        }
    return best;
}

// EXPECT_TRUE is used because the fatal ASSERT form cannot stand in a function that returns a
// value. After a failure value_or supplies a default fingerprint, so the caller goes on without
// reading an empty optional.
TImageFingerprint FingerprintOf(const QImage& Picture, bool Rotation)
{
    TImageFingerprintOptions options;
    options.EnableRotation = Rotation;
    auto fp = BuildImageFingerprint(Picture, options);
    EXPECT_TRUE(fp.has_value());
    return fp.value_or(TImageFingerprint());
}

// Recovers the best score from a function that only answers yes or no, by raising the threshold
// until it is refused. If thresholds up to 62 are accepted and 63 is refused, the result is 62.
// The bound on the loop ends it even if everything is accepted; the result would then be 101,
// which no correct score equals.
int BestScore(const TImageFingerprint& A, const TImageFingerprint& B, int Rotations)
{
    int score = 0;
    while (score <= 100 && SignaturesSimilar(A, B, Rotations, score + 1))
        ++score;
    return score;
}

} // namespace

// ---- cell lists, orientations, tables

TEST(ImageProcessor, CoordValueIsXLowYHigh)
{
    // The value is X + 256 * Y, so {3, 2} gives 3 + 512 = 0x0203. Only the cell (0, 0) has value
    // 0, which is why the lists can use 0 to mark an empty place.
    EXPECT_EQ((TCoord{3, 2}.Value()), 0x0203);
    EXPECT_EQ((TCoord{127, 0}.Value()), 127);
    EXPECT_EQ((TCoord{0, 1}.Value()), 256);
    EXPECT_EQ((TCoord{}.Value()), 0);
}

// The numbers are fixed by the EXIF orientation tag, so a code read from a picture can be cast
// directly. Reordering the enumerators would silently turn pictures the wrong way.
TEST(ImageProcessor, OrientationOrdinalsAreTheExifCodes)
{
    const struct { TExifImageOrientation O; int Code; } cases[] = {
        {TExifImageOrientation::toUndefined, 0},   {TExifImageOrientation::toTopLeft, 1},
        {TExifImageOrientation::toTopRight, 2},    {TExifImageOrientation::toBottomRight, 3},
        {TExifImageOrientation::toBottomLeft, 4},  {TExifImageOrientation::toLeftTop, 5},
        {TExifImageOrientation::toRightTop, 6},    {TExifImageOrientation::toRightBottom, 7},
        {TExifImageOrientation::toLeftBottom, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<int>(c.O), c.Code);
}

// Row k holds cos((2x + 1) k pi / 64), scaled by 2 / sqrt(32), except that row 0 is the constant 1
// / sqrt(32). Since rows 1 to 8 share one factor, it has no influence on a comparison with the
// mean of their products.
TEST(ImageProcessor, DctTableHoldsTheNineLowestBasisRows)
{
    const TDctTable& t = DctTable();
    for (int x = 0; x < 32; ++x)
        EXPECT_DOUBLE_EQ(t[0][x], 1.0 / std::sqrt(32.0));
    const struct { int K, X; } cells[] = {{1, 0}, {1, 31}, {3, 5}, {8, 16}, {8, 31}};
    for (const auto& c : cells)
        EXPECT_DOUBLE_EQ(t[c.K][c.X], std::cos((2 * c.X + 1) * c.K * std::numbers::pi / 64) * 2 / std::sqrt(32.0));
    // Every row above 0 is orthogonal to the constant row.
    for (int k = 1; k <= 8; ++k) {
        double s = 0;
        for (int x = 0; x < 32; ++x)
            s += t[k][x];
        EXPECT_NEAR(s, 0, 1e-12) << k;
    }
}

// Only the listed sizes have a count of their own. Others give nullopt and not the nearest entry:
// 100 lies between 96 and 112 yet has no count.
TEST(ImageProcessor, CoefficientCountFollowsTheComparisonSize)
{
    EXPECT_EQ(WaveletCoefCount(), 200);
    const struct { int Size; std::optional<int> Count; } cases[] = {
        {32, 150}, {48, 170}, {64, 175}, {80, 175}, {96, 175}, {112, 180}, {128, 200},
        {100, std::nullopt}, {0, std::nullopt}, {200, std::nullopt}, {16, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WaveletCoefCountForImageSize(c.Size), c.Count) << c.Size;
}

TEST(ImageProcessor, PreparingAScanSetsKernelAndCountButAnUnnamedSizeKeepsTheCount)
{
    // Radius 0 means that no scan kernel exists yet. The calls below build on each other: 96 must
    // come between the two uses of 100 to show that an unnamed size keeps whatever count was set
    // last, first 200 and then 175.
    EXPECT_EQ(GlobalBlurKernel().Radius, 0);
    PrepareImageComparison(3, 100);
    EXPECT_EQ(WaveletCoefCount(), 200);  // the start-up value stays
    EXPECT_EQ(GlobalBlurKernel().Radius, 8);
    PrepareImageComparison(5, 96);
    EXPECT_EQ(WaveletCoefCount(), 175);
    EXPECT_EQ(GlobalBlurKernel().Radius, 14);
    PrepareImageComparison(1, 100);
    EXPECT_EQ(WaveletCoefCount(), 175);  // the previous scan's value stays
    EXPECT_EQ(GlobalBlurKernel().Radius, 2);
}

// ---- grayscale

TEST(ImageProcessor, GrayscaleWeighsGreenRedBlueAndKeepsAlpha)
{
    // The gray value is rounded to nearest: 149.685 becomes 150, or 0x96, while 18.152 becomes 18,
    // or 0x12. Inversion is applied after the conversion and flips alpha as well, so an opaque
    // pixel ends with alpha 0.
    const struct { std::uint32_t In; bool Invert; std::uint32_t Out; } cases[] = {
        {0x00000000u, false, 0x00000000u},  // transparent black is left alone...
        {0x00000000u, true, 0x00000000u},   // ...even when inverting
        {0xFF0A141Eu, false, 0xFF121212u},  // 0.587*20 + 0.2989*10 + 0.1141*30 = 18.152
        {0xFF0A141Eu, true, 0x00EDEDEDu},   // all 32 bits complemented, alpha too
        {0x80C86432u, false, 0x807C7C7Cu},  // 58.7 + 59.78 + 5.705 = 124.185
        {0xFF000000u, true, 0x00FFFFFFu},   // opaque black
        {0xFFFFFFFFu, false, 0xFFFFFFFFu},  // the weights add up to 1
        {0xFFFFFFFFu, true, 0x00000000u},
        {0x01000000u, false, 0x01000000u},  // not 0: converted (to gray 0)
        {0xFF00FF00u, false, 0xFF969696u},  // pure green: 149.685
    };
    for (const auto& c : cases) {
        QImage img = Solid(3, 2, c.In);
        ToGrayscale(img, c.Invert);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                ASSERT_EQ(Pixel(img, x, y), c.Out) << std::hex << c.In << " invert " << c.Invert;
    }
}

TEST(ImageProcessor, GrayscaleConvertsOtherPixelFormatsFirst)
{
    // RGB888 has three bytes per pixel and no alpha. The conversion has to come before any access
    // in 32-bit steps, and it adds the full alpha seen in the result.
    QImage img(2, 2, QImage::Format_RGB888);
    img.fill(QColor(10, 20, 30));
    ToGrayscale(img, false);
    EXPECT_EQ(img.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(Pixel(img, 1, 1), 0xFF121212u);
}

// ---- blur kernel and blur

TEST(ImageProcessor, KernelRadiusFollowsSigma)
{
    // The last two cases are the extremes: a tiny sigma still gets radius 1, so a neighbour on
    // each side takes part, and a huge one ends at 99.
    const struct { double Sigma; int Radius; } cases[] = {
        {0.5, 1}, {1, 2}, {3, 8}, {5, 14}, {0.01, 1}, {1000, 99},
    };
    for (const auto& c : cases) {
        TBlurKernel k;
        BuildBlurKernel(k, c.Sigma, 255, 1);
        EXPECT_EQ(k.Radius, c.Radius) << c.Sigma;
    }
}

// Cutting a Gaussian off at its radius loses the tails, so the remaining weights must be scaled to
// add up to 1 again or the blur would darken the picture. The tolerance covers the rounding of
// float weights.
TEST(ImageProcessor, KernelIsSymmetricAndRenormalisedOverItsRadius)
{
    for (double sigma : {0.5, 1.0, 2.0, 3.0, 4.0, 5.0}) {
        TBlurKernel k;
        BuildBlurKernel(k, sigma, 255, 1);
        double sum = 0;
        for (int i = -k.Radius; i <= k.Radius; ++i) {
            sum += k.Weight(i);
            EXPECT_EQ(k.Weight(i), k.Weight(-i));
        }
        EXPECT_NEAR(sum, 1.0, 1e-6) << sigma;
        EXPECT_GT(k.Weight(0), k.Weight(1));
    }
}

TEST(ImageProcessor, KernelRejectsASigmaThatIsNotPositive)
{
    // NaN fails every ordinary comparison, so a plain test for sigma <= 0 would let it through.
    // Infinity is positive but gets the same message.
    for (double sigma : {0.0, -3.0, std::nan(""), double(INFINITY)}) {
        TBlurKernel k;
        EXPECT_EQ(ErrorOf([&] { BuildBlurKernel(k, sigma, 255, 1); }), "Sigma must be positive") << sigma;
    }
}

TEST(ImageProcessor, BlurTruncatesEachByteAndRepeatsTheEdges)
{
    // One row of three pixels; each byte of a pixel is blurred on its own.
    QImage img(3, 1, QImage::Format_ARGB32_Premultiplied);
    SetPixel(img, 0, 0, 0x0A0A000Au);
    SetPixel(img, 1, 0, 0x0B0B640Bu);
    SetPixel(img, 2, 0, 0x0C0CC80Cu);
    // The picture has one row, so the column pass only sees that row repeated. With weights adding
    // up to 1 it changes nothing, and the expected values are those of the row pass alone.
    GaussianBlur(img, HandKernel({{-1, 0.25f}, {0, 0.5f}, {1, 0.25f}}));
    // 10 -> 0.25*11 + 0.5*10 + 0.25*10 = 10.25; 11 -> 11; 12 -> 0.25*12 + 6 + 2.75 = 11.75.
    // Second byte: 0, 100, 200 -> 25, 100, 175.
    EXPECT_EQ(Pixel(img, 0, 0), 0x0A0A190Au);
    EXPECT_EQ(Pixel(img, 1, 0), 0x0B0B640Bu);
    EXPECT_EQ(Pixel(img, 2, 0), 0x0B0BAF0Bu);
}

TEST(ImageProcessor, BlurTermKReadsThePixelKPlacesBefore)
{
    // Weight 1 at offset -1: every pixel takes the value of the next one, in
    // both passes; the last repeats itself.
    QImage img(3, 3, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            SetPixel(img, x, y, static_cast<std::uint32_t>(10 * y + x));
    // The term for offset k reads position i - k, so offset -1 reads i + 1. Row 0 goes from 0, 1,
    // 2 to 1, 2, 2 in the row pass, then takes the values of row 1 in the column pass: 11, 12, 12.
    // A symmetric kernel could not reveal a swapped direction.
    GaussianBlur(img, HandKernel({{-1, 1.0f}, {1, 0.0f}}));
    const std::uint32_t expected[3][3] = {{11, 12, 12}, {21, 22, 22}, {21, 22, 22}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(Pixel(img, x, y), expected[y][x]) << x << "," << y;
}

// Because the blur truncates, a weighted sum of 254.9999 would become 254 and white areas would
// lose a step in each pass. The second hand-made kernel adds up to 1.5, so its sums of 382.5 must
// be clamped and not wrap round in a byte.
TEST(ImageProcessor, BlurredWhiteStaysWhite)
{
    // A sum of exactly 255 stays 255 (and more is clamped to it).
    for (const TBlurKernel& kernel : {HandKernel({{-1, 0.25f}, {0, 0.5f}, {1, 0.25f}}),
                                      HandKernel({{-1, 0.5f}, {0, 0.5f}, {1, 0.5f}})}) {
        QImage img = Solid(5, 4, 0xFFFFFFFFu);
        GaussianBlur(img, kernel);
        EXPECT_EQ(img, Solid(5, 4, 0xFFFFFFFFu));
    }
    // So does the kernel of the default accuracy.
    QImage img = Solid(16, 16, 0xFFFFFFFFu);
    GaussianBlur(img, 3);
    EXPECT_EQ(img, Solid(16, 16, 0xFFFFFFFFu));
}

// Holds only while no scan kernel has been built in this process, since an existing one would be
// used instead of sigma 3. The last check makes sure that the blur did something, because two
// untouched copies would also be equal.
TEST(ImageProcessor, BlurWithoutAScanKernelBuildsItsOwn)
{
    const QImage picture = MakePicture(40, 7);
    QImage own = picture, expected = picture;
    GaussianBlur(own, 3);
    TBlurKernel k;
    BuildBlurKernel(k, 3, 255, 1);
    GaussianBlur(expected, k);
    EXPECT_EQ(own, expected);
    EXPECT_NE(own, picture);
}

TEST(ImageProcessor, BlurUsesTheScanKernelOnceBuilt)
{
    const QImage picture = MakePicture(40, 8);
    // The kernel built here stays in place after the test, so later blurs in the same process use
    // sigma 1 whatever they ask for, until another scan kernel is built.
    InitBlurKernel(1);
    QImage blurred = picture, expected = picture;
    GaussianBlur(blurred, 5);  // the sigma is ignored while a scan kernel exists
    TBlurKernel k;
    BuildBlurKernel(k, 1, 255, 1);
    GaussianBlur(expected, k);
    EXPECT_EQ(blurred, expected);
}

namespace {

// The blur as the rule reads: each line through BlurLine into a scratch line,
// rows first, then every column copied out, blurred and copied back.
void ReferenceBlurLine(std::uint8_t* Line, int N, const TBlurKernel& K)
{
    // Results go to a scratch line because each pixel needs the original bytes of its neighbours.
    // Writing in place would feed blurred values into the pixels that follow.
    std::vector<std::uint8_t> out(static_cast<size_t>(N) * 4);
    for (int i = 0; i < N; ++i)
        for (int b = 0; b < 4; ++b) {
            // The sum is kept in double and added from the lowest offset up. Truncation makes this
            // matter: a difference in the last bit next to a whole number shifts the byte by one.
            double sum = 0;
            for (int k = -K.Radius; k <= K.Radius; ++k)
                sum += static_cast<double>(K.Weight(k)) * Line[4 * std::clamp(i - k, 0, N - 1) + b];
            // The range is checked before the cast because converting a double that does not fit
            // in the byte type is undefined.
            out[4 * i + b] = sum >= 255 ? 255 : sum < 0 ? 0 : static_cast<std::uint8_t>(std::trunc(sum));
        }
    std::copy(out.begin(), out.end(), Line);
}

// The column pass starts from bytes that the row pass has already truncated. Swapping the passes,
// or keeping fractions between them, would give slightly different pictures.
void ReferenceBlur(QImage& Img, const TBlurKernel& K)
{
    for (int y = 0; y < Img.height(); ++y)
        ReferenceBlurLine(Img.scanLine(y), Img.width(), K);
    std::vector<std::uint8_t> column(static_cast<size_t>(Img.height()) * 4);
    for (int x = 0; x < Img.width(); ++x) {
        for (int y = 0; y < Img.height(); ++y)
            std::copy_n(Img.scanLine(y) + 4 * x, 4, &column[4 * y]);
        ReferenceBlurLine(column.data(), Img.height(), K);
        for (int y = 0; y < Img.height(); ++y)
            std::copy_n(&column[4 * y], 4, Img.scanLine(y) + 4 * x);
    }
}

} // namespace

TEST(ImageProcessor, BlurGivesTheBytesOfTheLineByLineRule)
{
    std::mt19937 rng(99);
    // Includes sizes with lines shorter than the kernel. At sigma 5 the radius is 14, so on a line
    // of 5 pixels every pixel reaches past both ends, and a fast path that assumes an inner part
    // without edges would fail.
    const struct { int Width, Height; } sizes[] = {{128, 128}, {32, 32}, {140, 130}, {48, 20}, {1, 9}, {5, 1}};
    for (double sigma : {0.3, 0.5, 1.0, 2.0, 3.0, 4.0, 5.0, 40.0}) {
        TBlurKernel kernel;
        BuildBlurKernel(kernel, sigma, 255, 1);
        for (const auto& size : sizes) {
            // Noise on top of a picture, translucent pixels included.
            QImage img = StretchSurface(MakePicture(64, static_cast<std::uint32_t>(sigma * 10)), size.Width,
                                        size.Height);
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    if (rng() % 3 == 0)
                        SetPixel(img, x, y, static_cast<std::uint32_t>(rng()));
            QImage expected = img;
            ReferenceBlur(expected, kernel);
            GaussianBlur(img, kernel);
            EXPECT_EQ(img, expected) << "sigma " << sigma << " size " << size.Width << "x" << size.Height;
        }
    }
}

// A default QImage has no scan lines, so the blur must return before touching any.
TEST(ImageProcessor, BlurOfAnEmptySurfaceDoesNothing)
{
    QImage img;
    GaussianBlur(img, 3);
    EXPECT_TRUE(img.isNull());
}

// ---- DCT hash

TEST(ImageProcessor, DctHashOfBlackIsZero)
{
    // Every D(u, v) is 0, equal to the mean: no bit.
    EXPECT_EQ(ComputeDctHash(Solid(32, 32, 0xFF000000u)), 0u);
}

TEST(ImageProcessor, DctHashOfOneBrightCornerPixel)
{
    // D(u, v) is 255 DCT(u, 0) DCT(v, 0): large for low frequencies. Without
    // u = 0 or v = 0 in the mean, the bits are those where
    // cos(u pi / 64) cos(v pi / 64) exceeds the mean of the 64 products.
    QImage img = Solid(32, 32, 0xFF000000u);
    SetPixel(img, 0, 0, 0xFFFFFFFFu);
    long double products[9][9], total = 0;
    for (int u = 1; u <= 8; ++u)
        for (int v = 1; v <= 8; ++v)
            total += products[u][v] = std::cos(u * std::numbers::pi_v<long double> / 64) *
                                      std::cos(v * std::numbers::pi_v<long double> / 64);
    std::uint64_t expected = 0;
    for (int u = 1; u <= 8; ++u)
        for (int v = 1; v <= 8; ++v)
            if (products[u][v] > total / 64)
                expected |= std::uint64_t{1} << (8 * (u - 1) + (v - 1));
    EXPECT_EQ(expected, 0x0001071F1F3F3F7Full);
    EXPECT_EQ(ComputeDctHash(img), expected);
}

TEST(ImageProcessor, DctHashLowByteIsTheLowestHorizontalFrequency)
{
    // Transposing the picture swaps horizontal and vertical frequencies, so
    // byte u - 1, bit v - 1 moves to byte v - 1, bit u - 1.
    auto transposeBits = [](std::uint64_t H) {
        std::uint64_t t = 0;
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 8; ++b)
                if (H >> (8 * a + b) & 1)
                    t |= std::uint64_t{1} << (8 * b + a);
        return t;
    };
    for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        const QImage picture = MakePicture(32, seed);
        EXPECT_EQ(ComputeDctHash(Transposed(picture)), transposeBits(ComputeDctHash(picture))) << seed;
    }
}

TEST(ImageProcessor, DctHashReadsOnlyTheFirst32By32Pixels)
{
    const QImage picture = MakePicture(32, 5);
    // The red border would change the hash if the surface were scaled or read beyond 32 pixels.
    // Callers must therefore shrink a picture to 32 by 32 themselves to have all of it hashed.
    QImage larger = Solid(45, 40, 0xFFFF0000u);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            SetPixel(larger, x, y, Pixel(picture, x, y));
    EXPECT_NE(ComputeDctHash(picture), 0u);
    EXPECT_EQ(ComputeDctHash(larger), ComputeDctHash(picture));
}

// The result 0 is also the hash of a black picture, so it cannot tell a surface that is too small
// from a real one.
TEST(ImageProcessor, DctHashOfASurfaceBelow32By32IsZero)
{
    EXPECT_EQ(ComputeDctHash(MakePicture(31, 5)), 0u);
    EXPECT_EQ(ComputeDctHash(QImage()), 0u);
}

// ---- Haar signatures

TEST(ImageProcessor, SignaturesOfOddSurfaces)
{
    // A null or non-square surface quietly gives no matrices, whereas a square one above side 128
    // throws. Callers must handle both outcomes.
    EXPECT_TRUE(BuildWaveletSignatures(QImage(), 0).empty());
    EXPECT_TRUE(BuildWaveletSignatures(Solid(32, 31, 0xFF102030u), 3).empty());
    EXPECT_EQ(ErrorOf([] { BuildWaveletSignatures(Solid(129, 129, 0xFF102030u), 0); }), "Rows out of range");
}

TEST(ImageProcessor, TwoByTwoSignatureRowsArePixelColumns)
{
    // Only pixel (x 1, y 0) is bright: M0 = [[0, 0], [12, 0]] by [x][y], mean 3.
    // The Haar decomposition gives [[0, 3], [-3, -3]].
    QImage img = Solid(2, 2, 0xFF000000u);
    SetPixel(img, 1, 0, 0xFF0C0C0Cu);
    // Row 1, column 0 is half the left average minus the right one, (0 - 6) / 2 = -3, and row 0,
    // column 1 is half the top average minus the bottom one, (6 - 0) / 2 = 3. Only the signs are
    // stored. Swapping x and y would exchange the signs of these two cells.
    const auto m = BuildWaveletSignatures(img, 0, 3);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].Rows(), 2);
    EXPECT_EQ(m[0].GetValue(0, 0), 0);  // never kept
    EXPECT_EQ(m[0].GetValue(0, 1), 1);
    EXPECT_EQ(m[0].GetValue(1, 0), -1);
    EXPECT_EQ(m[0].GetValue(1, 1), -1);
    // With room for 2 of the three equal magnitudes, all three tie with the
    // threshold and drop out.
    const auto tied = BuildWaveletSignatures(img, 0, 2);
    EXPECT_EQ(tied[0], Matrix(2, {}));
}

TEST(ImageProcessor, SignatureKeepsTheStrongestCoefficientsOnly)
{
    for (int side : {32, 48, 64, 80, 96, 112, 128})
        for (int k : {150, 200}) {
            const auto m = BuildWaveletSignatures(MakePicture(side, side + k), 0, k);
            ASSERT_EQ(m.size(), 1u);
            int kept = 0;
            for (int r = 0; r < side; ++r)
                for (int c = 0; c < side; ++c)
                    kept += m[0].GetValue(r, c) != 0;
            // A picture of smooth blobs has no ties among its strongest coefficients.
            EXPECT_EQ(kept, k) << side;
            EXPECT_EQ(m[0].GetValue(0, 0), 0);
        }
}

// Without contrast every coefficient except the corner is 0, so there is nothing to keep. Two
// equal uniform pictures therefore score 0 and not 100, since padding places never match.
TEST(ImageProcessor, UniformPictureHasNoSignatureCells)
{
    for (int side : {32, 48, 128}) {
        const auto m = BuildWaveletSignatures(Solid(side, side, 0xFF8040C0u), 3, 200);
        ASSERT_EQ(m.size(), 4u);
        for (const auto& matrix : m) {
            EXPECT_EQ(matrix, Matrix(side, {}));
            TCoordList pos, neg;
            GetSignatureCoords(matrix, pos, neg, 200);
            EXPECT_EQ(pos, TCoordList(200));
            EXPECT_EQ(neg, TCoordList(200));
        }
        const TImageFingerprint blank(0, m, 200);
        const TImageFingerprint other(0, BuildWaveletSignatures(MakePicture(side, 3), 3, 200), 200);
        EXPECT_EQ(BestScore(blank, blank, 3), 0);
        EXPECT_EQ(BestScore(blank, other, 3), 0);
        EXPECT_EQ(CompareSignatures(other.Matrix(0), blank.Coords(0)), 0);
    }
}

TEST(ImageProcessor, RotationOffGivesOneMatrixAndOnGivesFourQuarterTurns)
{
    for (int side : {32, 48, 128}) {
        const QImage picture = MakePicture(side, 11);
        EXPECT_EQ(BuildWaveletSignatures(picture, 0).size(), 1u);
        const auto turned = BuildWaveletSignatures(picture, 3);
        ASSERT_EQ(turned.size(), 4u);
        // The picture is compared before it is turned, so step k holds k clockwise quarter turns
        // and matrix 0 is the unturned picture.
        QImage rotated = picture;
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(turned[k], BuildWaveletSignatures(rotated, 0)[0]) << side << " turn " << k;
            rotated = RotateClockwise(rotated);
        }
        EXPECT_NE(turned[0], turned[1]);
    }
}

// ---- coordinate lists

TEST(ImageProcessor, CoordinateListsWalkRowByRow)
{
    // The cells are given out of order to show that the lists follow the matrix and not the order
    // of insertion. Cell (1, 1) is set to 0 and must appear in neither list.
    const TPackedMatrix m = Matrix(32, {{0, 5, 1}, {0, 7, -1}, {3, 0, -1}, {2, 31, 1}, {31, 31, 1}, {1, 1, 0}});
    TCoordList pos, neg;
    GetSignatureCoords(m, pos, neg, 150);
    ASSERT_EQ(pos.size(), 150u);
    ASSERT_EQ(neg.size(), 150u);
    EXPECT_EQ(pos[0], (TCoord{0, 5}));
    EXPECT_EQ(pos[1], (TCoord{2, 31}));
    EXPECT_EQ(pos[2], (TCoord{31, 31}));
    EXPECT_EQ(neg[0], (TCoord{0, 7}));
    EXPECT_EQ(neg[1], (TCoord{3, 0}));
    for (size_t i = 3; i < pos.size(); ++i)
        ASSERT_EQ(pos[i].Value(), 0);
    for (size_t i = 2; i < neg.size(); ++i)
        ASSERT_EQ(neg[i].Value(), 0);
}

// For side 8 the limit is 7 * 7 = 49, below the 200 asked for, and a side of 1 leaves no places at
// all. The length does not depend on how many cells are set. The entry put into pos beforehand
// must disappear, because the lists are replaced and not appended to.
TEST(ImageProcessor, CoordinateListLengthIsTheSmallerOfSideMinusOneSquaredAndK)
{
    const struct { int Side, K, Length; } cases[] = {
        {32, 150, 150}, {32, 200, 200}, {128, 200, 200}, {8, 200, 49}, {2, 200, 1}, {1, 200, 0}, {32, 0, 0},
    };
    for (const auto& c : cases) {
        TCoordList pos{TCoord{1, 1}}, neg;
        GetSignatureCoords(Matrix(c.Side, {}), pos, neg, c.K);
        EXPECT_EQ(pos, TCoordList(c.Length)) << c.Side << " " << c.K;
        EXPECT_EQ(neg, TCoordList(c.Length)) << c.Side << " " << c.K;
    }
}

TEST(ImageProcessor, CoordinateListsStopWhenFullAndListTheCornerAsEmpty)
{
    // Side 3 gives lists of 4. The corner cell takes a place but reads as empty.
    TPackedMatrix m;
    m.Init(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.SetValue(r, c, 1);
    // The walk must go on after the positive list has filled up at (1, 0), or this last cell would
    // never reach the negative list.
    m.SetValue(2, 2, -1);
    TCoordList pos, neg;
    GetSignatureCoords(m, pos, neg, 200);
    EXPECT_EQ(pos, (TCoordList{{0, 0}, {0, 1}, {0, 2}, {1, 0}}));
    EXPECT_EQ(neg, (TCoordList{{2, 2}, {0, 0}, {0, 0}, {0, 0}}));
    const TSignatureCoords coords(m, 200);
    EXPECT_EQ(coords.Pos(), pos);
    EXPECT_FALSE(coords.ListsWholeMatrix());  // cells (1,1) onwards did not fit
}

TEST(ImageProcessor, CoordinateListsUseTheScanCoefficientCount)
{
    const TPackedMatrix m = BuildWaveletSignatures(MakePicture(64, 4), 0, 200)[0];
    // Without an explicit count the lists take this shared one. It stays at 170 for whatever runs
    // later in the same process.
    SetWaveletCoefCount(170);
    TCoordList pos, neg;
    GetSignatureCoords(m, pos, neg);
    EXPECT_EQ(pos.size(), 170u);
    EXPECT_EQ(TSignatureCoords(m).Length(), 170);
    EXPECT_EQ(BuildWaveletSignatures(MakePicture(64, 4), 0)[0].Rows(), 64);
}

// ---- similarity score

TEST(ImageProcessor, ScoreIsRoundedHalfToEven)
{
    // Lists of 200 places; the first m listed cells match.
    const struct { int Matched, Score; } cases[] = {
        {0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 2}, {7, 4}, {101, 50}, {103, 52}, {199, 100}, {200, 100},
    };
    for (const auto& c : cases) {
        TPackedMatrix m;
        m.Init(32, 32);
        TCoordList pos(200), neg(200);
        for (int i = 0; i < 200; ++i) {
            // The row starts at 1, so no cell is (0, 0), which would read as an empty place. Cell
            // 40 becomes (2, 9), and 200 cells fill rows 1 to 7 without repeats. Odd ones go to
            // the positive list and even ones to the negative, so both kinds of match are counted.
            const TCoord cell{static_cast<std::uint8_t>(1 + i / 31), static_cast<std::uint8_t>(i % 31)};
            (i % 2 ? pos : neg)[i / 2] = cell;
            if (i < c.Matched)
                m.SetValue(cell.X, cell.Y, i % 2 ? 1 : -1);
        }
        EXPECT_EQ(CompareSignatures(m, pos, neg), c.Score) << c.Matched;
        EXPECT_EQ(ReferenceScore(m, pos, neg), c.Score) << c.Matched;
    }
}

TEST(ImageProcessor, ScoreCountsSignsAndStopsAtTheShorterListsLength)
{
    const TPackedMatrix m = Matrix(8, {{1, 1, 1}, {1, 2, 1}, {2, 1, -1}, {2, 2, -1}, {3, 3, 1}});
    // The braces hold the positive list, then the negative one, as (row, column) pairs. In the
    // fourth case one match in three places is 33.3, which rounds to 33: empty places add nothing
    // but still count in the divisor.
    const struct { TCoordList Pos, Neg; int Score; const char* What; } cases[] = {
        {{{1, 1}, {1, 2}}, {{2, 1}, {2, 2}}, 100, "four matches in lists of two count as two"},
        {{{1, 1}, {2, 1}}, {{1, 2}, {2, 2}}, 100, "(1,1) and (2,2) match, the swapped signs do not"},
        {{{2, 1}, {2, 2}}, {{1, 1}, {1, 2}}, 0, "opposite signs never match"},
        {{{1, 1}, {0, 0}, {0, 0}}, {{0, 0}, {0, 0}, {0, 0}}, 33, "empty places count as 0"},
        {{{1, 1}, {3, 3}, {1, 2}}, {{4, 4}}, 100, "L is the shorter list: one place"},
        {{}, {{2, 1}}, 0, "a list of length 0 scores 0"},
        {{{200, 1}, {1, 200}}, {{0, 0}, {0, 0}}, 0, "cells outside the matrix count as 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareSignatures(m, c.Pos, c.Neg), c.Score) << c.What;
        EXPECT_EQ(ReferenceScore(m, c.Pos, c.Neg), c.Score) << c.What;
    }
    EXPECT_EQ(CompareSignatures(m, TSignatureCoords()), 0);
}

// A score of 100 needs as many matches as the lists have places, so it depends on the signature
// filling all 200. A matrix with only 50 cells would score 25 even against itself.
TEST(ImageProcessor, IdenticalPicturesScore100)
{
    for (int side : {32, 64, 128}) {
        const TPackedMatrix m = BuildWaveletSignatures(MakePicture(side, 21), 0, 200)[0];
        TCoordList pos, neg;
        GetSignatureCoords(m, pos, neg, 200);
        EXPECT_EQ(CompareSignatures(m, pos, neg), 100);
        EXPECT_EQ(CompareSignatures(m, TSignatureCoords(m, 200)), 100);
    }
}

// ---- the bit form of the lists against the plain walk

namespace {

// Source of random but repeatable signatures. One generator feeds all draws, so adding or moving a
// draw changes everything after it. The seed and round printed on a failure lead back to the same
// case within one build.
struct TRandomSignatures
{
    std::mt19937 Rng;
    explicit TRandomSignatures(std::uint32_t Seed) : Rng(Seed) {}

    int Pick(std::initializer_list<int> Values)
    {
        std::uniform_int_distribution<size_t> d(0, Values.size() - 1);
        return Values.begin()[d(Rng)];
    }
    // Gives 0 to N - 1, so N must be at least 1.
    int Below(int N) { return std::uniform_int_distribution<int>(0, N - 1)(Rng); }

    // About Cells signed cells, crowded into the low frequencies like a real
    // signature; sometimes with the corner set or raw code-3 cells.
    TPackedMatrix Matrix(int Side, int Cells)
    {
        TPackedMatrix m;
        m.Init(Side, Side);
        // A small spread makes draws hit the same cell again, and the later sign wins. With side
        // 32 and a quarter spread there are only 64 different cells, however many are asked for.
        const int spread = Pick({Side / 4, Side / 2, Side});
        for (int i = 0; i < Cells; ++i)
            m.SetValue(Below(spread), Below(spread), Below(2) ? 1 : -1);
        if (Below(8) == 0)
            m.SetValue(0, 0, Below(2) ? 1 : -1);
        // Sets the top two bits of some bytes directly, which SetValue with -1, 0 or 1 would not
        // do. The fast scorer works on the packed data and must treat such cells as the plain walk
        // does.
        if (Below(8) == 0)
            for (int i = 0; i < 10; ++i)
                m.Data()[Below(m.UsedBytes())] |= 0xC0;
        return m;
    }

    // A with a share of its cells moved or flipped.
    TPackedMatrix Mutated(const TPackedMatrix& A, int Percent)
    {
        TPackedMatrix m = A;
        for (int r = 0; r < m.Rows(); ++r)
            for (int c = 0; c < m.Cols(); ++c)
                if (m.GetValue(r, c) != 0 && Below(100) < Percent) {
                    // The value is read before the cell is cleared. A moved cell may overwrite
                    // another one, or land further on in the walk and be picked again, so Percent
                    // is only a rough measure. With 0 the copy stays equal to A.
                    const int v = m.GetValue(r, c);
                    m.SetValue(r, c, 0);
                    if (Below(2))
                        m.SetValue(r, c, -v);
                    else
                        m.SetValue(Below(m.Rows()), Below(m.Cols()), v);
                }
        return m;
    }
};

} // namespace

TEST(ImageProcessor, BitFormScoresLikeTheListWalkOnRandomSignatures)
{
    const std::uint32_t seeds[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597};
    for (std::uint32_t seed : seeds) {
        TRandomSignatures rnd(seed);
        for (int round = 0; round < 40; ++round) {
            const int side = rnd.Pick({32, 48, 64, 96, 128});
            const int k = rnd.Pick({150, 175, 200});
            // Mostly a full signature; sometimes more cells than the lists hold.
            const TPackedMatrix a = rnd.Matrix(side, rnd.Below(6) == 0 ? 3 * k : k);
            // A second matrix of another side makes the lists name cells outside the smaller one,
            // which must count as 0 in the bit form too.
            const TPackedMatrix b = rnd.Below(6) == 0 ? rnd.Matrix(rnd.Pick({32, 64, 128}), k)
                                                      : rnd.Mutated(a, rnd.Pick({0, 5, 20, 50, 90}));
            // Pointers avoid copying the matrices. Both directions are needed because lists that
            // were cut short make them differ, and the third pair compares a matrix with its own
            // lists.
            for (const auto& [m, source] : {std::pair(&a, &b), std::pair(&b, &a), std::pair(&a, &a)}) {
                TCoordList pos, neg;
                GetSignatureCoords(*source, pos, neg, k);
                const TSignatureCoords coords(*source, k);
                ASSERT_EQ(coords.Pos(), pos);
                ASSERT_EQ(coords.Neg(), neg);
                const int expected = ReferenceScore(*m, pos, neg);
                ASSERT_EQ(CompareSignatures(*m, coords), expected) << "seed " << seed << " round " << round;
                ASSERT_EQ(CompareSignatures(*m, pos, neg), expected) << "seed " << seed << " round " << round;
            }
        }
    }
}

TEST(ImageProcessor, SimilarityTestAgreesWithBothDirectionsOnRandomSignatures)
{
    const std::uint32_t seeds[] = {7, 11, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};
    for (std::uint32_t seed : seeds) {
        TRandomSignatures rnd(seed);
        for (int round = 0; round < 12; ++round) {
            const int side = rnd.Pick({32, 64, 128});
            const int k = rnd.Pick({150, 200});
            const int rotations = rnd.Pick({0, 3});
            std::vector<TPackedMatrix> a, b;
            // Now and then a side has no orientation, or just one, although the comparison asks
            // for four. The missing ones must score 0 and must not be read past the end.
            const int countA = rnd.Below(5) == 0 ? rnd.Pick({0, 1}) : rotations + 1;
            const int countB = rnd.Below(5) == 0 ? rnd.Pick({0, 1}) : rotations + 1;
            for (int i = 0; i < countA; ++i)
                a.push_back(rnd.Matrix(side, rnd.Below(5) == 0 ? 3 * k : k));
            // The test i < countA also guarantees that a is not empty before one of its matrices
            // is picked.
            for (int i = 0; i < countB; ++i)
                b.push_back(i < countA && rnd.Below(3) ? rnd.Mutated(a[rnd.Below(countA)], rnd.Pick({0, 10, 30}))
                                                       : rnd.Matrix(rnd.Below(6) ? side : 48, k));
            const TImageFingerprint fa(0, a, k), fb(0, b, k);
            const int best = ReferenceBestScore(a, b, rotations, k);
            EXPECT_EQ(BestScore(fa, fb, rotations), best) << "seed " << seed << " round " << round;
            EXPECT_EQ(BestScore(fb, fa, rotations), best) << "seed " << seed << " round " << round;
        }
    }
}

// When both sides list all their cells over the same number of places, either direction counts the
// same shared cells and one would be enough. Lists that are cut break this symmetry, so a shortcut
// that trusts one direction would miss the match here.
TEST(ImageProcessor, SimilarityTestComputesTheOtherDirectionWhenListsAreCut)
{
    // B's lists hold only part of its cells, so the two directions differ and
    // only B's matrix against A's lists reaches the threshold.
    const int k = 4;
    const TPackedMatrix a = Matrix(32, {{1, 1, 1}, {1, 2, 1}});
    const TPackedMatrix b = Matrix(32, {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {0, 4, 1}, {1, 1, 1}, {1, 2, 1}});
    const TImageFingerprint fa(0, {a}, k), fb(0, {b}, k);
    EXPECT_TRUE(fa.Coords(0).ListsWholeMatrix());
    EXPECT_FALSE(fb.Coords(0).ListsWholeMatrix());
    EXPECT_EQ(CompareSignatures(a, fb.Coords(0)), 0);    // b lists (0,1)..(0,4)
    EXPECT_EQ(CompareSignatures(b, fa.Coords(0)), 50);   // both of a's cells, of 4 places
    EXPECT_TRUE(SignaturesSimilar(fa, fb, 0, 50));
    EXPECT_TRUE(SignaturesSimilar(fb, fa, 0, 50));
    EXPECT_FALSE(SignaturesSimilar(fa, fb, 0, 51));
}

TEST(ImageProcessor, RealSignaturesScoreLikeTheListWalk)
{
    for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        const int side = std::array{32, 64, 96, 128, 48, 112}[seed - 1];
        const QImage p = MakePicture(side, seed);
        // Only the lower half differs from p, which gives scores between the extremes. Two
        // unrelated pictures would leave most of the range untested.
        QImage q = MakePicture(side, seed + 100);
        for (int y = 0; y < side / 2; ++y)  // half of another picture
            for (int x = 0; x < side; ++x)
                SetPixel(q, x, y, Pixel(p, x, y));
        const auto a = BuildWaveletSignatures(p, 3, 175);
        const auto b = BuildWaveletSignatures(q, 3, 175);
        const TImageFingerprint fa(0, a, 175), fb(0, b, 175);
        EXPECT_EQ(BestScore(fa, fb, 3), ReferenceBestScore(a, b, 3, 175)) << seed;
        for (int i = 0; i < 4; ++i) {
            // With 175 cells kept and 175 places nothing is cut off, unlike in the random
            // matrices, so this covers the case where one direction can stand for both.
            EXPECT_TRUE(fa.Coords(i).ListsWholeMatrix());
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(CompareSignatures(a[i], fb.Coords(j)),
                          ReferenceScore(a[i], fb.Coords(j).Pos(), fb.Coords(j).Neg()));
        }
    }
}

// ---- the whole preparation of a picture

TEST(ImageFingerprint, SurfaceBelow8By8IsNotAPicture)
{
    EXPECT_FALSE(BuildImageFingerprint(Solid(7, 128, 0xFF808080u), {}).has_value());
    EXPECT_FALSE(BuildImageFingerprint(Solid(128, 7, 0xFF808080u), {}).has_value());
    EXPECT_FALSE(BuildImageFingerprint(QImage(), {}).has_value());
    EXPECT_TRUE(BuildImageFingerprint(Solid(8, 8, 0xFF808080u), {}).has_value());
}

TEST(ImageFingerprint, PreparationRunsTheStepsInOrder)
{
    const QImage picture = MakePicture(128, 9);
    TImageFingerprintOptions options;
    options.Accuracy = 2;
    options.EnableRotation = true;
    const auto fp = BuildImageFingerprint(picture, options);
    ASSERT_TRUE(fp.has_value());

    // Repeats the preparation by hand. The hash is taken after the inverted grayscale but before
    // the blur, and the signatures after it. Moving the hash below the blur would change it.
    QImage surface = picture;
    ToGrayscale(surface, true);
    EXPECT_EQ(fp->PHash(), ComputeDctHash(StretchSurface(surface, 32, 32)));
    GaussianBlur(surface, 2);
    const auto matrices = BuildWaveletSignatures(surface, 3);
    EXPECT_EQ(fp->Matrices(), matrices);
    ASSERT_EQ(fp->OrientationCount(), 4);
    for (int i = 0; i < 4; ++i) {
        TCoordList pos, neg;
        GetSignatureCoords(matrices[i], pos, neg);
        EXPECT_EQ(fp->Coords(i).Pos(), pos);
        EXPECT_EQ(fp->Coords(i).Neg(), neg);
    }
    // An index past the last orientation gives an empty matrix and empty lists and does not fail,
    // which is what lets a comparison ask for four turns of a signature with one.
    EXPECT_EQ(fp->Matrix(4), TPackedMatrix());
    EXPECT_EQ(fp->Coords(4).Length(), 0);

    // Without grayscale the inversion is dropped as well, since the hash equals that of the
    // untouched picture.
    options.UseGrayscale = false;
    options.EnableRotation = false;
    const auto colour = BuildImageFingerprint(picture, options);
    EXPECT_EQ(colour->PHash(), ComputeDctHash(StretchSurface(picture, 32, 32)));
    EXPECT_EQ(colour->OrientationCount(), 1);
}

// The fingerprint is still returned, because the hash is made from a copy stretched to 32 by 32.
// With no orientation to compare, though, the picture is not even similar to itself at threshold
// 1.
TEST(ImageFingerprint, NonSquareSurfaceHasAHashButNoSignature)
{
    const auto fp = BuildImageFingerprint(StretchSurface(MakePicture(128, 3), 128, 96), {});
    ASSERT_TRUE(fp.has_value());
    EXPECT_NE(fp->PHash(), 0u);
    EXPECT_EQ(fp->OrientationCount(), 0);
    EXPECT_FALSE(SignaturesSimilar(*fp, *fp, 0, 1));
}

TEST(ImageFingerprint, IdenticalPicturesAreSimilarAndOtherPicturesAreNot)
{
    const TImageFingerprint a = FingerprintOf(MakePicture(128, 31), false);
    const TImageFingerprint same = FingerprintOf(MakePicture(128, 31), false);
    const TImageFingerprint other = FingerprintOf(MakePicture(128, 32), false);
    EXPECT_EQ(BestScore(a, same, 0), 100);
    EXPECT_LT(BestScore(a, other, 0), 80);
}

TEST(ImageFingerprint, SamePictureAtAnotherSizeSharesABandAndIsSimilar)
{
    const QImage original = MakePicture(256, 41);
    const TImageFingerprint a = FingerprintOf(StretchSurface(original, 128, 128), false);
    // The detour through 180 by 140 loses detail and distorts the shape before the picture is
    // stretched back, so the two surfaces differ in their pixels.
    const TImageFingerprint b = FingerprintOf(StretchSurface(StretchSurface(original, 180, 140), 128, 128), false);
    // A band is one byte of the hash. One equal byte out of eight is enough here, so the hashes
    // may differ in many other bits.
    int sharedBands = 0;
    for (int band = 0; band < 8; ++band)
        sharedBands += ((a.PHash() >> (8 * band)) & 0xFF) == ((b.PHash() >> (8 * band)) & 0xFF);
    EXPECT_GE(sharedBands, 1);
    EXPECT_TRUE(SignaturesSimilar(a, b, 0, 80));
}

TEST(ImageFingerprint, QuarterTurnIsSimilarOnlyWithRotation)
{
    const QImage picture = MakePicture(128, 51);
    const QImage turned = RotateClockwise(picture);
    EXPECT_FALSE(SignaturesSimilar(FingerprintOf(picture, false), FingerprintOf(turned, false), 0, 80));
    // The blur runs rows before columns, so a turned picture is blurred a little
    // differently and its signature is close to, not equal to, orientation 1.
    const TImageFingerprint a = FingerprintOf(picture, true), b = FingerprintOf(turned, true);
    // Matrix 1 of a is the picture after one clockwise turn, which is how b sees it unturned. The
    // last argument of the next check must be 3, as 0 would compare only the unturned
    // orientations.
    EXPECT_GE(CompareSignatures(a.Matrix(1), b.Coords(0)), 80);
    EXPECT_TRUE(SignaturesSimilar(a, b, 3, 80));
}

TEST(ImageFingerprint, PicturesArePreparedOnSeveralThreadsAtOnce)
{
    // The shared kernel and coefficient count are set before any thread starts, so the threads and
    // the expected result work with the same values.
    PrepareImageComparison(3, 128);
    const QImage picture = MakePicture(128, 61);
    TImageFingerprintOptions options;
    options.EnableRotation = true;
    const auto expected = BuildImageFingerprint(picture, options);
    // The vector gets its full size here because each thread keeps a reference to its own element.
    // Growing it later could move the elements while they are being written.
    std::vector<std::optional<TImageFingerprint>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&] { r = BuildImageFingerprint(picture, options); });
    // All threads must be joined before the results are read, and a std::thread destroyed while
    // still joinable would end the program.
    for (auto& t : threads)
        t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->PHash(), expected->PHash());
        EXPECT_EQ(r->Matrices(), expected->Matrices());
    }
}
