/*
 * Turns decoded audio into a compact fingerprint and measures how alike two fingerprints are.
 * CalcFingerprint reads a stream frame by frame: the spectrum goes through a 2-D Haar transform,
 * its strongest coefficients become a vector of signs, and min-hashing reduces that vector to 100
 * bytes, appended to the result as 25 Integers. GetSimilarity counts equal bytes of two such rows,
 * while TAudioBucketer cuts the same bytes into bands whose keys are equal when the bands are. The
 * state shared between calls is the once-only initialization, which GetStreamHandle runs before it
 * opens a stream.
 */
#include "uMusicFormat.h"

#include "Common.AppLog.h"
#include "Common.ContentHandle.h"
#include "Common.Guard.h"
#include "uAudioStream.h"
#include "uMusicConsts.h"
#include "uScanner.Common.Local.Engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <numeric>
#include <stdexcept>

namespace {

// Both sides must be powers of two, because HaarTransform halves its length down to 2. The scratch
// buffer in HaarTransform2D has SpectrumRows entries, so the rows must not become longer than the
// columns.
constexpr int SpectrumRows = 128;
constexpr int SpectrumCols = 32;
static_assert(SpectrumRows * SpectrumCols == TSpectrumAnalyzer::BinCount);

// The divisor of the Haar steps, as a double constant rather than the exact root.
constexpr double Sqrt2 = 1.414213562373095;

// A frame whose bins (DC left out) add up to less than this is silent.
constexpr long double SilenceLevel = 0.001L;

// Atomic because Initialized reads it without going through the once flag in InitBass.
std::atomic<bool> GInitialized{false};

bool IsSilent(const TSpectrumAnalyzer::TSpectrum& Spectrum)
{
    long double sum = 0;
    for (int k = 1; k < TSpectrumAnalyzer::BinCount; ++k)
        sum += Spectrum[k];
    return sum < SilenceLevel;
}

// The number of equal bytes of two Integers: the zero bytes of A xor B. Adding
// 0x7F to a byte's low seven bits carries into its top bit unless they are all
// 0, so after or-ing in the byte itself only a zero byte keeps its top bit
// clear. Branch-free: this runs for every Integer of every compared pair.
int EqualBytes(std::int32_t A, std::int32_t B)
{
    // For A = 0x01020304 and B = 0x01FF0304, x is 0x00FD0000, t is 0x7FFF7F7F and ones is
    // 0x01000101, whose bytes add up to 3. No addition carries into the next byte, since 0x7F +
    // 0x7F is only 0xFE.
    const auto x = static_cast<std::uint32_t>(A ^ B);
    const std::uint32_t t = ((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x | 0x7F7F7F7Fu;
    // One bit per zero byte, at the bottom of each byte; the product sums them
    // into the top byte.
    const std::uint32_t ones = (~t & 0x80808080u) >> 7;
    return static_cast<int>((ones * 0x01010101u) >> 24);
}

} // namespace

bool FingerprintIsValid(const TFingerprint& Fingerprint)
{
    return !Fingerprint.FFailed && !Fingerprint.FHashes.empty();
}

// The results go through Tmp because slot half + i would overwrite inputs not yet read. {4, 2, 6,
// 6} becomes {6, 12, 2, 0}, each divided by the root. H must be even: with an odd one the last
// slot of Tmp would be copied without having been written.
void HaarStep(float* A, int H, float* Tmp)
{
    const int half = H / 2;
    for (int i = 0; i < half; ++i) {
        const long double a = A[2 * i];
        const long double b = A[2 * i + 1];
        Tmp[i] = static_cast<float>((a + b) / Sqrt2);
        Tmp[half + i] = static_cast<float>((a - b) / Sqrt2);
    }
    std::copy(Tmp, Tmp + H, A);
}

// Each pass works only on the sums the pass before left in front; the differences behind them are
// final. With M = 4 the steps cover 4 and then 2 values.
void HaarTransform(float* A, int M, float* Tmp)
{
    for (int h = M; h >= 2; h /= 2)
        HaarStep(A, h, Tmp);
}

void HaarTransform2D(std::span<float, TSpectrumAnalyzer::BinCount> Matrix)
{
    // A column's values lie 32 apart while HaarStep needs them adjacent, so each column is
    // gathered here and written back. Rows are already contiguous and are transformed in place.
    std::array<float, SpectrumRows> column;
    std::array<float, SpectrumRows> tmp;
    for (int c = 0; c < SpectrumCols; ++c) {
        for (int r = 0; r < SpectrumRows; ++r)
            column[r] = Matrix[r * SpectrumCols + c];
        HaarTransform(column.data(), SpectrumRows, tmp.data());
        for (int r = 0; r < SpectrumRows; ++r)
            Matrix[r * SpectrumCols + c] = column[r];
    }
    for (int r = 0; r < SpectrumRows; ++r)
        HaarTransform(Matrix.data() + r * SpectrumCols, SpectrumCols, tmp.data());
}

// With {1, -5, 3, 2} and K = 1 the first pass, pivot 5, gives {-5, 1, 3, 2}; the second, on
// positions 1 to 3 with pivot 3, gives {-5, 3, 1, 2}, and the search ends. Indexes must be at
// least as long as Values, as it is swapped in step.
void SelectTopCoefficients(std::span<float> Values, std::span<int> Indexes, int K)
{
    int l = 0;
    int r = static_cast<int>(Values.size()) - 1;
    // Also covers empty input, where r is -1.
    if (K < 0 || K > r)
        return;
    while (l < r) {
        const float pivot = std::fabs(Values[(l + r) / 2]);
        int i = l;
        int j = r;
        do {
            // Both scans stop at a magnitude equal to the pivot, so the pivot, and later the
            // swapped values, keep them inside the range without an index check.
            while (std::fabs(Values[i]) > pivot)
                ++i;
            while (pivot > std::fabs(Values[j]))
                --j;
            if (i <= j) {
                std::swap(Values[i], Values[j]);
                std::swap(Indexes[i], Indexes[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        // Only the part that still contains position K is searched further. When K falls between j
        // and i, both assignments apply, l passes r and the loop ends.
        if (j < K)
            l = i;
        if (K < i)
            r = j;
    }
}

std::vector<std::uint8_t> BuildSignVector(std::span<const float> Values, std::span<const int> Indexes, int Count)
{
    std::vector<std::uint8_t> sign(2 * TSpectrumAnalyzer::BinCount, 0);
    bool any = false;
    const int n = std::min({Count, static_cast<int>(Values.size()), static_cast<int>(Indexes.size())});
    for (int i = 0; i < n; ++i) {
        // Position 7 with the value -0.4 sets entry 15, with 0.4 entry 14; a zero sets neither.
        const int index = Indexes[i];
        if (index < 0 || index >= TSpectrumAnalyzer::BinCount)
            continue;
        if (Values[i] > 0) {
            sign[2 * index] = 1;
            any = true;
        } else if (Values[i] < 0) {
            sign[2 * index + 1] = 1;
            any = true;
        }
    }
    // The empty vector makes CalcFingerprint drop the frame. A vector of zeros would instead get a
    // signature of nothing but 255 and equal every other such frame.
    if (!any)
        sign.clear();
    return sign;
}

std::vector<std::uint8_t> SpectrumToSignVector(const TSpectrumAnalyzer::TSpectrum& Spectrum)
{
    // A copy, because the transform and the selection both work in place.
    TSpectrumAnalyzer::TSpectrum matrix = Spectrum;
    HaarTransform2D(matrix);
    std::array<int, TSpectrumAnalyzer::BinCount> indexes;
    std::iota(indexes.begin(), indexes.end(), 0);
    // K is the last position kept, not a count, hence the minus one: positions 0 to 199 are the
    // 200 that BuildSignVector then reads.
    SelectTopCoefficients(matrix, indexes, TBass::SignCoefficients - 1);
    return BuildSignVector(matrix, indexes, TBass::SignCoefficients);
}

std::vector<std::int32_t> BytesToIntegers(std::span<const std::uint8_t> Bytes)
{
    std::vector<std::int32_t> result(Bytes.size() / 4);
    for (std::size_t i = 0; i < result.size(); ++i) {
        // The top byte is widened to unsigned first, since as an int its shift by 24 could reach
        // the sign bit. The bytes 01 02 03 04 give 0x04030201. One to three bytes left over at the
        // end are dropped.
        const std::uint32_t v = Bytes[4 * i] | (Bytes[4 * i + 1] << 8) | (Bytes[4 * i + 2] << 16)
                                | (static_cast<std::uint32_t>(Bytes[4 * i + 3]) << 24);
        result[i] = static_cast<std::int32_t>(v);
    }
    return result;
}

void InitBass()
{
    // Callers arriving during the first call wait for it, so the flag is set once call_once
    // returns.
    static std::once_flag once;
    Guarded("Failed to initialize bass", [&] {
        // FFmpeg's own logging is silenced by the codec module when it loads.
        std::call_once(once, [] { GInitialized = true; });
    });
}

bool TBass::Available()
{
    return true;
}

bool TBass::Initialized()
{
    return GInitialized;
}

std::unique_ptr<TAudioStream> TBass::GetStreamHandle(const QString& FileName)
{
    return GetStreamHandle(TContentHandle(FileName, TContentIdentity{.FollowLinks = true}), FileName);
}

std::unique_ptr<TAudioStream> TBass::GetStreamHandle(const TContentHandle& Content, const QString& FileName,
                                                     IScanHost* ACountIn)
{
    InitBass();
    if (!Initialized())
        return nullptr;
    return Guarded("Failed to get bass stream handle", [&] {
        int code = 0;
        std::unique_ptr<TAudioStream> stream = TAudioStream::Open(Content, FileName, &code);
        if (!stream) {
            AppLog().WriteLog(QStringLiteral("File stream error #%1 (%2): %3")
                                  .arg(QString::number(code), AudioErrorText(code), FileName),
                              TLogLevel::Errors);
            // Compared by its content alone: the end of the scan says how many.
            if (ACountIn)
                LocalScannerEngine::CountUnreadableFile(*ACountIn, u"File stream error");
        }
        return stream;
    });
}

TFingerprint TBass::CalcFingerprint(const QString& FileName)
{
    return CalcFingerprint(TContentHandle(FileName, TContentIdentity{.FollowLinks = true}), FileName);
}

TFingerprint TBass::CalcFingerprint(const TContentHandle& Content, const QString& FileName, IScanHost* ACountIn)
{
    TFingerprint result;
    // Kept outside the try block so that frames gathered before an exception still reach the
    // result.
    std::vector<std::int32_t> hashes;
    // Room for 81 frames of 25 Integers, about two minutes of sound; longer recordings make the
    // vector grow.
    hashes.reserve(2048);
    try {
        const std::unique_ptr<TAudioStream> stream = GetStreamHandle(Content, FileName, ACountIn);
        if (!stream || !stream->StartOutput(SampleRate))
            return result;
        TSpectrumAnalyzer analyzer;
        TSpectrumAnalyzer::TSpectrum spectrum;
        std::array<std::uint8_t, FrameSize> samples;
        bool leading = true;
        // Frames follow one another without overlap; the last, shorter one is
        // padded with silence by the analyser.
        for (int frame = 0; frame < MaxFingerprintFrames; ++frame) {
            const std::int64_t n = stream->Read(samples.data(), FrameSize);
            if (n <= 0)
                break;
            analyzer.Compute(std::span(samples.data(), static_cast<std::size_t>(n)), spectrum);
            // The fingerprint begins with the frame in which the sound begins.
            if (leading) {
                // Only the leading frames are tested; a quiet frame later on is fingerprinted like
                // the others.
                if (IsSilent(spectrum))
                    continue;
                leading = false;
            }
            const std::vector<std::uint8_t> sign = SpectrumToSignVector(spectrum);
            // A frame without any non-zero coefficient adds nothing, so the frames after it move
            // up one place in the hashes.
            if (static_cast<int>(sign.size()) != 2 * TSpectrumAnalyzer::BinCount)
                continue;
            // The 100 bytes fill exactly 25 Integers, so frame n starts at Integer 25n in every
            // fingerprint and GetSimilarity compares like with like.
            const std::vector<std::int32_t> packed = BytesToIntegers(GetSignature(sign, SignatureBytes));
            hashes.insert(hashes.end(), packed.begin(), packed.end());
            result.FFailed = false;
        }
        if (const int damaged = stream->DamagedPackets(); damaged > 0)
            AppLog().WriteLog(QStringLiteral("Failed to decode part of %1 (%2 damaged packets skipped)")
                                  .arg(FileName, QString::number(damaged)),
                              TLogLevel::Warnings);
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to calculate fingerprint for ") + FileName, e);
    }
    result.FHashes = std::move(hashes);
    return result;
}

double TBass::GetSimilarity(std::span<const std::int32_t> A, std::span<const std::int32_t> B)
{
    const std::size_t length = std::min(A.size(), B.size());
    if (length == 0)
        return 0.0;
    std::size_t equal = 0;
    for (std::size_t i = 0; i < length; ++i)
        equal += static_cast<std::size_t>(EqualBytes(A[i], B[i]));
    // Four bytes per Integer: one common frame with 60 equal bytes gives 60 / 100 = 0.6. Only the
    // common length counts, so a clip identical to the opening of a longer recording scores 1.
    return static_cast<double>(equal) / (4.0 * static_cast<double>(length));
}

// Being similar is not transitive: A may match B and B match C while A and C differ. A result of 0
// therefore does not give the consistent order that a sort needs.
int TBass::CompareFingerprints(const TFingerprint& A, const TFingerprint& B, double Threshold)
{
    if (GetSimilarity(A.FHashes, B.FHashes) >= Threshold)
        return 0;
    // The sign of the difference: the difference itself may not fit an int.
    const std::size_t length = std::min(A.FHashes.size(), B.FHashes.size());
    for (std::size_t i = 0; i < length; ++i)
        if (A.FHashes[i] != B.FHashes[i])
            return A.FHashes[i] < B.FHashes[i] ? -1 : 1;
    // With a threshold of at most 1 this is reached only when a side is empty, since a matching
    // common part already scores 1 above.
    if (A.FHashes.size() == B.FHashes.size())
        return 0;
    return A.FHashes.size() < B.FHashes.size() ? -1 : 1;
}

std::vector<std::uint8_t> TBass::GetSignature(std::span<const std::uint8_t> SignVector, int Count)
{
    if (Count > MaxSignatureBytes)
        throw std::invalid_argument("TBass.GetSignature: Count should not exceed " + std::to_string(MaxSignatureBytes));
    const int count = std::max(Count, 0);
    // 255 cannot be mistaken for a hit, as a row's last position is 254.
    std::vector<std::uint8_t> signature(static_cast<std::size_t>(count), 255);
    const std::size_t length = SignVector.size();
    for (int i = 0; i < count; ++i) {
        const TMinHashRow& row = MinHashTable[i];
        for (int j = 0; j < MinHashRowLength; ++j) {
            const std::size_t p = row[j];
            // Row 0 opens with 845, 3089, 6001; if only the third of these is set, byte 0 becomes
            // 2. Positions beyond a shorter vector count as not set.
            if (p < length && SignVector[p] != 0) {
                signature[i] = static_cast<std::uint8_t>(j);
                break;
            }
        }
    }
    return signature;
}

TAudioBucketer::TAudioBucketer(double AThreshold, int ABandCount, int ABandBytes)
{
    // Written so that a threshold that is not a number fails the check too.
    if (!(AThreshold > 0.0 && AThreshold <= 1.0))
        throw std::invalid_argument("AThreshold must be in range (0, 1]");
    if (ABandCount < 1)
        throw std::invalid_argument("ABandCount must be > 0");
    if (ABandBytes < 1)
        throw std::invalid_argument("ABandBytes must be > 0");
    if (ABandBytes > 28)
        throw std::invalid_argument("ABandBytes too large");
    FBandCount = ABandCount;
    FBandBytes = ABandBytes;
    // The chance that two fingerprints whose bytes agree with probability
    // AThreshold share at least one band.
    const double p = std::pow(AThreshold, FBandBytes);
    // ABandCount is a minimum that is only ever raised. For a threshold of 0.5 and bands of 2
    // bytes p is 0.25; 8 bands reach 0.8999, just short, so a start of 5 ends at 9. The cap of
    // 10000 ends the search when p is tiny.
    while (1.0 - std::pow(1.0 - p, FBandCount) < 0.9 && FBandCount < 10000)
        ++FBandCount;
}

QStringList TAudioBucketer::GetBucketKeys(const TFingerprint& Fingerprint) const
{
    QStringList keys;
    if (!FingerprintIsValid(Fingerprint))
        return keys;
    // Byte k of the fingerprint is byte k mod 4 (lowest first) of Integer k div 4.
    auto byteAt = [&Fingerprint](std::size_t K) {
        return static_cast<std::uint8_t>(static_cast<std::uint32_t>(Fingerprint.FHashes[K / 4]) >> (8 * (K % 4)));
    };
    const std::size_t total = 4 * Fingerprint.FHashes.size();
    static constexpr char Hex[] = "0123456789ABCDEF";
    for (int b = 0; b < FBandCount; ++b) {
        const std::size_t start = static_cast<std::size_t>(b) * static_cast<std::size_t>(FBandBytes);
        // Bands run upwards, so the first that does not fit ends the list. A valid fingerprint
        // with fewer bytes than one band gets no keys.
        if (start + static_cast<std::size_t>(FBandBytes) > total)
            break;
        // The band number keeps equal bytes at different places apart: the Integer 0x04030201 with
        // bands of 2 bytes gives "0_0102" and "1_0304".
        QString key = QString::number(b) + QLatin1Char('_');
        for (int k = 0; k < FBandBytes; ++k) {
            const std::uint8_t v = byteAt(start + static_cast<std::size_t>(k));
            key += QLatin1Char(Hex[v >> 4]);
            key += QLatin1Char(Hex[v & 0x0F]);
        }
        keys.append(key);
    }
    return keys;
}
