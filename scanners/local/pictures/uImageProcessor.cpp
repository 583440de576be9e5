#include "uImageProcessor.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>

namespace {

// Round to nearest, ties to even: the default floating-point rounding mode,
// which nothing in the application changes.
long RoundHalfEven(long double V)
{
    return std::lrint(V);
}

int Blue(std::uint32_t C) { return C & 0xFF; }
int Green(std::uint32_t C) { return (C >> 8) & 0xFF; }
int Red(std::uint32_t C) { return (C >> 16) & 0xFF; }

// The luminance byte both the grayscale conversion and the DCT hash use.
int GrayOf(std::uint32_t C)
{
    const long double v = 0.587L * Green(C) + 0.2989L * Red(C) + 0.1141L * Blue(C);
    return static_cast<int>(std::clamp(RoundHalfEven(v), 0L, 255L));
}

// Integer Round(100 m / L), ties to even, without floating point.
int ScorePercent(int Matched, int Length)
{
    const int num = 100 * Matched;
    int q = num / Length;
    const int twiceRest = 2 * (num % Length);
    if (twiceRest > Length || (twiceRest == Length && (q & 1)))
        ++q;
    return q;
}

// A read-only view of a surface in the working pixel format.
const QImage& SurfaceView(const QImage& Surface, QImage& Holder)
{
    if (Surface.format() == QImage::Format_ARGB32_Premultiplied || Surface.format() == QImage::Format_RGB32)
        return Surface;
    Holder = Surface.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return Holder;
}

const std::uint32_t* Row32(const QImage& Surface, int Y)
{
    return reinterpret_cast<const std::uint32_t*>(Surface.constScanLine(Y));
}

std::atomic<int> GWaveletCoefCount{200};

struct TKernelSlot
{
    std::mutex Lock;
    std::shared_ptr<const TBlurKernel> Kernel = std::make_shared<const TBlurKernel>();
};

TKernelSlot& KernelSlot()
{
    static TKernelSlot slot;
    return slot;
}

std::shared_ptr<const TBlurKernel> CurrentKernel()
{
    auto& slot = KernelSlot();
    std::lock_guard guard(slot.Lock);
    return slot.Kernel;
}

// The blur's per-thread buffers, kept between pictures.
struct TBlurWorkspace
{
    std::vector<double> Padded;  // one row widened by Radius repeated pixels at each end
    std::vector<double> Sum;     // the sums of one output line
    std::vector<double> Rows;    // the whole surface after the horizontal pass
    std::array<const double*, 2 * TBlurKernel::MaxOffset + 1> Sources{};  // the line each tap reads
};

TBlurWorkspace& BlurWorkspace()
{
    thread_local TBlurWorkspace workspace;
    return workspace;
}

std::uint8_t ClampToByte(double S)
{
    return S >= 255.0 ? 255 : S < 0.0 ? 0 : static_cast<std::uint8_t>(S);
}

// Sum[j] = sum over k = -Radius..Radius, in that order, of weight(k) *
// Sources[k + Radius][j]. Blocks of sums stay in registers while k runs.
void ConvolveLine(double* Sum, size_t Count, const TBlurKernel& Kernel, const double* const* Sources)
{
    constexpr size_t block = 8;
    const int taps = 2 * Kernel.Radius + 1;
    const float* weights = &Kernel.Weights[TBlurKernel::MaxOffset - Kernel.Radius];
    size_t j0 = 0;
    for (; j0 + block <= Count; j0 += block) {
        double acc[block] = {};
        for (int t = 0; t < taps; ++t) {
            const double w = weights[t];
            const double* src = Sources[t] + j0;
            for (size_t e = 0; e < block; ++e)
                acc[e] += w * src[e];
        }
        std::copy_n(acc, block, Sum + j0);
    }
    for (size_t j = j0; j < Count; ++j) {
        double acc = 0;
        for (int t = 0; t < taps; ++t)
            acc += static_cast<double>(weights[t]) * Sources[t][j];
        Sum[j] = acc;
    }
}

// Both passes add, for every output byte, weight(k) * byte of pixel i - k for k
// = -Radius..Radius in that order, in double precision. Each pass convolves a
// whole line of values at once (the horizontal one over a widened copy of the
// row, the vertical one over whole rows), which the compiler vectorises; every
// byte still sums its terms in the same order as a pixel-by-pixel loop.
void BlurHorizontal(QImage& Surface, const TBlurKernel& Kernel, TBlurWorkspace& Ws)
{
    const int n = Surface.width();
    const int r = Kernel.Radius;
    const size_t lineValues = static_cast<size_t>(n) * 4;
    Ws.Padded.resize(static_cast<size_t>(n + 2 * r) * 4);
    Ws.Sum.resize(lineValues);
    Ws.Rows.resize(lineValues * Surface.height());
    for (int y = 0; y < Surface.height(); ++y) {
        std::uint8_t* line = Surface.scanLine(y);
        for (int j = -r; j < n + r; ++j) {
            const std::uint8_t* px = line + 4 * std::clamp(j, 0, n - 1);
            double* dst = &Ws.Padded[static_cast<size_t>(j + r) * 4];
            for (int b = 0; b < 4; ++b)
                dst[b] = px[b];
        }
        // Pixel i - k sits at padded index i - k + r.
        for (int k = -r; k <= r; ++k)
            Ws.Sources[k + r] = &Ws.Padded[static_cast<size_t>(r - k) * 4];
        double* sum = Ws.Sum.data();
        ConvolveLine(sum, lineValues, Kernel, Ws.Sources.data());
        double* kept = &Ws.Rows[lineValues * y];
        for (size_t j = 0; j < lineValues; ++j) {
            line[j] = ClampToByte(sum[j]);
            kept[j] = line[j];
        }
    }
}

void BlurVertical(QImage& Surface, const TBlurKernel& Kernel, TBlurWorkspace& Ws)
{
    const int height = Surface.height();
    const int r = Kernel.Radius;
    const size_t lineValues = static_cast<size_t>(Surface.width()) * 4;
    for (int y = 0; y < height; ++y) {
        for (int k = -r; k <= r; ++k)
            Ws.Sources[k + r] = &Ws.Rows[lineValues * std::clamp(y - k, 0, height - 1)];
        double* sum = Ws.Sum.data();
        ConvolveLine(sum, lineValues, Kernel, Ws.Sources.data());
        std::uint8_t* line = Surface.scanLine(y);
        for (size_t j = 0; j < lineValues; ++j)
            line[j] = ClampToByte(sum[j]);
    }
}

// Rows of the matrix are pixel columns: M[x][y] at X * N + Y.
using TMatrix = std::vector<double>;

// Scratch matrices of one thread, kept between pictures: at 128 x 128 each is
// 128 KB, and fresh ones per picture cost more in page faults than the
// transform itself.
struct TWaveletWorkspace
{
    TMatrix Pixels, Rotated, Haar, Magnitudes;
    std::vector<double> Line;
};

TWaveletWorkspace& Workspace()
{
    thread_local TWaveletWorkspace workspace;
    return workspace;
}

void HaarDecompose1D(double* A, int M, std::vector<double>& Tmp)
{
    const double scale = std::sqrt(static_cast<double>(M));
    for (int i = 0; i < M; ++i)
        A[i] /= scale;
    const double sqrt2 = std::sqrt(2.0);
    Tmp.resize(M);
    int h = M;
    while (h > 1) {
        h /= 2;
        for (int i = 0; i < h; ++i) {
            Tmp[i] = (A[2 * i] + A[2 * i + 1]) / sqrt2;
            Tmp[h + i] = (A[2 * i] - A[2 * i + 1]) / sqrt2;
        }
        std::copy(Tmp.begin(), Tmp.begin() + 2 * h, A);
    }
}

void Transpose(TMatrix& M, int N)
{
    for (int i = 0; i < N; ++i)
        for (int j = i + 1; j < N; ++j)
            std::swap(M[i * N + j], M[j * N + i]);
}

void HaarDecompose2D(TMatrix& M, int N, std::vector<double>& tmp)
{
    for (int x = 0; x < N; ++x)
        HaarDecompose1D(&M[x * N], N, tmp);
    Transpose(M, N);
    for (int x = 0; x < N; ++x)
        HaarDecompose1D(&M[x * N], N, tmp);
    Transpose(M, N);
}

// Keeps the signs of the CoefCount largest magnitudes (cell (0,0) never), the
// rest 0; ties at the threshold all drop out.
TPackedMatrix KeepLargestCoefficients(const TMatrix& M, int N, int CoefCount, std::vector<double>& mags)
{
    const int cells = N * N;
    mags.resize(cells);
    for (int i = 0; i < cells; ++i)
        mags[i] = i == 0 ? 0.0 : std::fabs(M[i]);
    // Position cells - K - 1 of the ascending order. With more room than cells
    // every non-zero cell stays; with no room none does.
    const int pos = cells - CoefCount - 1;
    double threshold = 0.0;
    if (pos >= 0) {
        const int p = std::min(pos, cells - 1);
        std::nth_element(mags.begin(), mags.begin() + p, mags.end());
        threshold = mags[p];
    }
    TPackedMatrix packed;
    packed.Init(N, N);
    for (int x = 0; x < N; ++x)
        for (int y = 0; y < N; ++y) {
            const int i = x * N + y;
            if (i != 0 && std::fabs(M[i]) > threshold)
                packed.SetValue(x, y, M[i] > 0 ? 1 : -1);
        }
    return packed;
}

std::uint64_t LoadWord(const std::uint8_t* Data, int Word)
{
    std::uint64_t w;
    std::memcpy(&w, Data + 8 * Word, 8);
    return w;
}

// Codes 1 (+1) and 2 (-1) kept, code 3 (read as 0) cleared: a & ~(a with the
// two bits of every cell swapped).
std::uint64_t CleanCodes(std::uint64_t A)
{
    constexpr std::uint64_t low = 0x5555555555555555ull;
    const std::uint64_t swapped = ((A >> 1) & low) | ((A & low) << 1);
    return A & ~swapped;
}

} // namespace

const TDctTable& DctTable()
{
    static const TDctTable table = [] {
        TDctTable t{};
        const double norm = 2.0 / std::sqrt(32.0);
        for (int x = 0; x < 32; ++x)
            t[0][x] = 1.0 / std::sqrt(32.0);
        for (int k = 1; k <= 8; ++k)
            for (int x = 0; x < 32; ++x)
                t[k][x] = std::cos((2 * x + 1) * k * std::numbers::pi / 64.0) * norm;
        return t;
    }();
    return table;
}

int WaveletCoefCount()
{
    return GWaveletCoefCount.load(std::memory_order_relaxed);
}

void SetWaveletCoefCount(int Value)
{
    GWaveletCoefCount.store(Value, std::memory_order_relaxed);
}

std::optional<int> WaveletCoefCountForImageSize(int ImageSize)
{
    static constexpr struct { int Size, Count; } table[] = {
        {32, 150}, {48, 170}, {64, 175}, {80, 175}, {96, 175}, {112, 180}, {128, 200},
    };
    for (const auto& e : table)
        if (e.Size == ImageSize)
            return e.Count;
    return std::nullopt;
}

TBlurKernel GlobalBlurKernel()
{
    return *CurrentKernel();
}

void InitBlurKernel(double Sigma)
{
    auto kernel = std::make_shared<TBlurKernel>();
    BuildBlurKernel(*kernel, Sigma, 255, 1);
    auto& slot = KernelSlot();
    std::lock_guard guard(slot.Lock);
    slot.Kernel = std::move(kernel);
}

void PrepareImageComparison(double Accuracy, int ImageSize)
{
    InitBlurKernel(Accuracy);
    if (const auto count = WaveletCoefCountForImageSize(ImageSize))
        SetWaveletCoefCount(*count);
}

void EnsureSurfaceFormat(QImage& Surface)
{
    if (Surface.format() != QImage::Format_ARGB32_Premultiplied)
        Surface.convertTo(QImage::Format_ARGB32_Premultiplied);
}

QImage StretchSurface(const QImage& Surface, int Width, int Height)
{
    QImage holder;
    const QImage& src = SurfaceView(Surface, holder);
    QImage out = src.scaled(Width, Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    EnsureSurfaceFormat(out);
    return out;
}

void ToGrayscale(QImage& Surface, bool Invert)
{
    EnsureSurfaceFormat(Surface);
    for (int y = 0; y < Surface.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(Surface.scanLine(y));
        for (int x = 0; x < Surface.width(); ++x) {
            const std::uint32_t c = row[x];
            if (c == 0)
                continue;
            const std::uint32_t g = static_cast<std::uint32_t>(GrayOf(c));
            std::uint32_t out = (c & 0xFF000000u) | (g << 16) | (g << 8) | g;
            row[x] = Invert ? ~out : out;
        }
    }
}

void BuildBlurKernel(TBlurKernel& Kernel, double Sigma, double MaxValue, double MinStep)
{
    if (!(Sigma > 0) || !std::isfinite(Sigma))
        throw std::invalid_argument("Sigma must be positive");
    constexpr int maxOffset = TBlurKernel::MaxOffset;
    auto& w = Kernel.Weights;
    for (int i = -maxOffset; i <= maxOffset; ++i) {
        const double q = i / Sigma;
        w[i + maxOffset] = static_cast<float>(std::exp(-(q * q) / 2));
    }
    double sum = 0;
    for (float v : w)
        sum += v;
    for (float& v : w)
        v = static_cast<float>(v / sum);

    // Cut both tails while together they carry less than the threshold; the
    // step that crosses it still removes its offset.
    const double threshold = MinStep / (2 * MaxValue);
    int r = maxOffset;
    double tail = 0;
    while (tail < threshold && r > 1) {
        tail += 2 * static_cast<double>(w[r + maxOffset]);
        --r;
    }
    Kernel.Radius = static_cast<std::uint8_t>(r);

    double kept = 0;
    for (int i = -r; i <= r; ++i)
        kept += w[i + maxOffset];
    for (int i = -r; i <= r; ++i)
        w[i + maxOffset] = static_cast<float>(w[i + maxOffset] / kept);
}

void GaussianBlur(QImage& Surface, double Sigma)
{
    const auto global = CurrentKernel();
    if (global->Radius != 0) {
        GaussianBlur(Surface, *global);
        return;
    }
    TBlurKernel local;
    BuildBlurKernel(local, Sigma, 255, 1);
    GaussianBlur(Surface, local);
}

void GaussianBlur(QImage& Surface, const TBlurKernel& Kernel)
{
    EnsureSurfaceFormat(Surface);
    if (Surface.width() <= 0 || Surface.height() <= 0)
        return;
    TBlurWorkspace& ws = BlurWorkspace();
    BlurHorizontal(Surface, Kernel, ws);
    BlurVertical(Surface, Kernel, ws);
    // Comparison surfaces (up to 128 x 128) keep their buffers; a large
    // picture's 8 bytes a channel are not kept alive on the thread.
    constexpr size_t keptValues = 128 * 128 * 4;
    if (ws.Rows.capacity() > keptValues)
        ws = TBlurWorkspace();
}

std::uint64_t ComputeDctHash(const QImage& Surface)
{
    if (Surface.width() < 32 || Surface.height() < 32)
        return 0;
    QImage holder;
    const QImage& src = SurfaceView(Surface, holder);
    const TDctTable& dct = DctTable();

    // T(k, y) = sum over x of g(x, y) DCT(k, x)
    double t[9][32];
    for (int y = 0; y < 32; ++y) {
        const std::uint32_t* row = Row32(src, y);
        int g[32];
        for (int x = 0; x < 32; ++x)
            g[x] = GrayOf(row[x]);
        for (int k = 0; k <= 8; ++k) {
            double s = 0;
            for (int x = 0; x < 32; ++x)
                s += g[x] * dct[k][x];
            t[k][y] = s;
        }
    }
    // D(u, v) = sum over y of T(u, y) DCT(v, y); only u, v >= 1 take part.
    double d[9][9];
    long double total = 0;
    for (int u = 1; u <= 8; ++u)
        for (int v = 1; v <= 8; ++v) {
            double s = 0;
            for (int y = 0; y < 32; ++y)
                s += t[u][y] * dct[v][y];
            d[u][v] = s;
            total += s;
        }
    const long double mean = total / 64;
    std::uint64_t hash = 0;
    int bit = 0;
    for (int u = 1; u <= 8; ++u)
        for (int v = 1; v <= 8; ++v, ++bit)
            if (d[u][v] > mean)
                hash |= std::uint64_t{1} << bit;
    return hash;
}

std::vector<TPackedMatrix> BuildWaveletSignatures(const QImage& Surface, int Rotations)
{
    return BuildWaveletSignatures(Surface, Rotations, WaveletCoefCount());
}

std::vector<TPackedMatrix> BuildWaveletSignatures(const QImage& Surface, int Rotations, int CoefCount)
{
    std::vector<TPackedMatrix> result;
    const int n = Surface.width();
    if (n <= 0 || Surface.height() != n)
        return result;
    if (n > TPackedMatrix::MaxSide)
        throw std::out_of_range("Rows out of range");
    QImage holder;
    const QImage& src = SurfaceView(Surface, holder);

    TWaveletWorkspace& ws = Workspace();
    TMatrix& m = ws.Pixels;
    m.resize(static_cast<size_t>(n) * n);
    long long total = 0;
    for (int y = 0; y < n; ++y) {
        const std::uint32_t* row = Row32(src, y);
        for (int x = 0; x < n; ++x) {
            // Round((R + G + B) / 3): a third is never a tie, so (sum + 1) div 3.
            const int v = (Red(row[x]) + Green(row[x]) + Blue(row[x]) + 1) / 3;
            m[x * n + y] = v;
            total += v;
        }
    }
    const double mean = static_cast<double>(RoundHalfEven(static_cast<long double>(total) / (n * n)));
    for (double& v : m)
        v -= mean;

    const int count = std::max(Rotations, 0) + 1;
    result.reserve(count);
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            // A quarter turn clockwise of the previous orientation.
            ws.Rotated.resize(m.size());
            for (int x = 0; x < n; ++x)
                for (int y = 0; y < n; ++y)
                    ws.Rotated[x * n + y] = m[y * n + (n - 1 - x)];
            m.swap(ws.Rotated);
        }
        ws.Haar.assign(m.begin(), m.end());
        HaarDecompose2D(ws.Haar, n, ws.Line);
        result.push_back(KeepLargestCoefficients(ws.Haar, n, CoefCount, ws.Magnitudes));
    }
    return result;
}

void GetSignatureCoords(const TPackedMatrix& Matrix, TCoordList& Pos, TCoordList& Neg)
{
    GetSignatureCoords(Matrix, Pos, Neg, WaveletCoefCount());
}

void GetSignatureCoords(const TPackedMatrix& Matrix, TCoordList& Pos, TCoordList& Neg, int CoefCount)
{
    const int s = Matrix.Rows();
    const int length = std::max(0, std::min(std::max(s - 1, 0) * std::max(s - 1, 0), CoefCount));
    Pos.assign(length, TCoord{});
    Neg.assign(length, TCoord{});
    int pos = 0, neg = 0;
    // The lists never grow past their length, which is at most CoefCount.
    for (int row = 0; row < s && (pos < length || neg < length); ++row)
        for (int col = 0; col < Matrix.Cols(); ++col) {
            const int v = Matrix.GetValue(row, col);
            const TCoord cell{static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(col)};
            if (v == 1 && pos < length)
                Pos[pos++] = cell;
            else if (v == -1 && neg < length)
                Neg[neg++] = cell;
        }
}

TSignatureCoords::TSignatureCoords(const TPackedMatrix& Matrix) : TSignatureCoords(Matrix, WaveletCoefCount()) {}

TSignatureCoords::TSignatureCoords(const TPackedMatrix& Matrix, int CoefCount)
    : FRows(Matrix.Rows()), FCols(Matrix.Cols())
{
    GetSignatureCoords(Matrix, FPos, FNeg, CoefCount);

    // The listed cells as sign codes in the matrix's layout.
    alignas(8) std::array<std::uint8_t, TPackedMatrix::DataSize> codes{};
    const int step = Matrix.RowStep();
    int listed = 0;
    auto mark = [&](const TCoord& c, unsigned code) {
        if (c.Value() == 0)
            return;
        codes[c.X * step + c.Y / 4] |= static_cast<std::uint8_t>(code << (2 * (c.Y % 4)));
        ++listed;
    };
    for (size_t i = 0; i < static_cast<size_t>(Length()); ++i) {
        mark(FPos[i], 1);
        mark(FNeg[i], 2);
    }
    const int words = (Matrix.UsedBytes() + 7) / 8;
    for (int w = 0; w < words; ++w)
        if (const std::uint64_t bits = LoadWord(codes.data(), w)) {
            FWordIndex.push_back(static_cast<std::uint16_t>(w));
            FWordCodes.push_back(bits);
        }

    int nonZero = 0;
    for (int row = 0; row < FRows; ++row)
        for (int col = 0; col < FCols; ++col)
            if ((row != 0 || col != 0) && Matrix.GetValue(row, col) != 0)
                ++nonZero;
    FComplete = nonZero == listed;
}

namespace {

// Matched cells: the listed codes that the matrix holds too, counted word by word.
inline __attribute__((always_inline)) int CountCodeMatches(const std::uint8_t* Data, const std::uint16_t* Index,
                                                          const std::uint64_t* Codes, size_t Count)
{
    int count = 0;
    for (size_t i = 0; i < Count; ++i)
        count += std::popcount(CleanCodes(LoadWord(Data, Index[i])) & Codes[i]);
    return count;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The baseline x86-64 target has no popcount instruction (a library call per
// word instead); CPUs that have one get this copy. Chosen at run time rather
// than by an ifunc, which the sanitizers' start-up does not survive.
__attribute__((target("popcnt"))) int CountCodeMatchesPopcnt(const std::uint8_t* Data, const std::uint16_t* Index,
                                                             const std::uint64_t* Codes, size_t Count)
{
    return CountCodeMatches(Data, Index, Codes, Count);
}

bool HasPopcnt()
{
    static const bool has = __builtin_cpu_supports("popcnt");
    return has;
}
#endif

} // namespace

int TSignatureCoords::CountMatches(const TPackedMatrix& Matrix) const
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (HasPopcnt())
        return CountCodeMatchesPopcnt(Matrix.Data(), FWordIndex.data(), FWordCodes.data(), FWordIndex.size());
#endif
    return CountCodeMatches(Matrix.Data(), FWordIndex.data(), FWordCodes.data(), FWordIndex.size());
}

int CompareSignatures(const TPackedMatrix& Matrix, const TCoordList& Pos, const TCoordList& Neg)
{
    const int length = static_cast<int>(std::min(Pos.size(), Neg.size()));
    if (length == 0)
        return 0;
    auto holds = [&](const TCoord& c, int sign) {
        return c.Value() != 0 && c.X < Matrix.Rows() && c.Y < Matrix.Cols() && Matrix.GetValue(c.X, c.Y) == sign;
    };
    int matched = 0;
    for (int i = 0; i < length && matched < length; ++i) {
        if (holds(Pos[i], 1))
            ++matched;
        if (matched < length && holds(Neg[i], -1))
            ++matched;
    }
    return ScorePercent(matched, length);
}

int CompareSignatures(const TPackedMatrix& Matrix, const TSignatureCoords& Coords)
{
    const int length = Coords.Length();
    if (length == 0)
        return 0;
    if (Matrix.Rows() != Coords.Rows() || Matrix.Cols() != Coords.Cols())
        return CompareSignatures(Matrix, Coords.Pos(), Coords.Neg());
    return ScorePercent(std::min(Coords.CountMatches(Matrix), length), length);
}
