#pragma once

#include "uAudioSpectrum.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class IScanHost;

class TAudioStream;
class TContentHandle;

// The audio fingerprint of one recording: per fingerprinted frame (8192
// samples at 5512 Hz, about 1.49 s) a min-hash signature of 100 bytes, packed
// into 25 Integers little-endian (byte 4i is the lowest byte of Integer i).
struct TFingerprint
{
    bool FFailed = true;  // true until at least one frame is fingerprinted
    std::vector<std::int32_t> FHashes;
};

// A fingerprint that can be compared: not failed and not empty.
bool FingerprintIsValid(const TFingerprint& Fingerprint);

// The steps of one frame's fingerprint, in the order they run.

// One Haar step over the first H values of A: pairwise sums and differences,
// each divided by sqrt(2), the sums first. Tmp holds at least H values.
void HaarStep(float* A, int H, float* Tmp);
// The 1-D Haar transform of M values (a power of two): HaarStep on the first
// M, M/2, ..., 2 values.
void HaarTransform(float* A, int M, float* Tmp);
// The spectrum as a matrix of 128 rows x 32 columns, row-major (element
// (r, c) is Matrix[32r + c]): every column transformed, then every row.
void HaarTransform2D(std::span<float, TSpectrumAnalyzer::BinCount> Matrix);
// Reorders Values (and Indexes with them) so that positions 0..K hold the K + 1
// values of largest magnitude, by Hoare's FIND with the middle element as the
// pivot; no full sort, and ties fall as the partitioning puts them.
void SelectTopCoefficients(std::span<float> Values, std::span<int> Indexes, int K);
// 2 x 4096 sign entries: for each of the first Count values, one at 2 x index
// when it is positive, one at 2 x index + 1 when negative. Empty when no value
// set an entry.
std::vector<std::uint8_t> BuildSignVector(std::span<const float> Values, std::span<const int> Indexes, int Count);
// The sign vector of a frame's spectrum: the 200 strongest Haar coefficients.
std::vector<std::uint8_t> SpectrumToSignVector(const TSpectrumAnalyzer::TSpectrum& Spectrum);
// As many whole Integers as the bytes fill, little-endian.
std::vector<std::int32_t> BytesToIntegers(std::span<const std::uint8_t> Bytes);

// Our audio facade: decoding streams of audio files (through FFmpeg, in place
// of the audio library the name recalls), fingerprints and their comparison.
// Class operations only; every one may be called from any thread.
class TBass final
{
public:
    static constexpr int SampleRate = 5512;             // fingerprints decode at this frequency, mono, 8-bit
    static constexpr int FrameSize = TSpectrumAnalyzer::FrameSize;
    static constexpr int SignatureBytes = 100;           // per frame
    static constexpr int MaxSignatureBytes = 200;        // rows of the min-hash table that may be used
    static constexpr int SignCoefficients = 200;         // strongest Haar coefficients kept per frame
    // Decoding stops after this many frames, leading silence included: 30
    // minutes (9,921,600 samples). Longer recordings are compared by their
    // first 30 minutes, which bounds the time and memory one file may take.
    static constexpr int MaxFingerprintFrames = 1212;

    TBass() = delete;

    // The decoder libraries are linked into the program, so always true.
    static bool Available();
    // Whether the first stream request has prepared the decoders.
    static bool Initialized();

    // A decoding stream of the file, or nullptr when none can be made
    // (logged as "File stream error #<code> (<the decoder's words>): <name>",
    // and counted among what the scan ACountIn runs left out, when it is
    // given). The file is the one its caller opened and checked (Content,
    // named FileName), or the regular file at FileName, opened through the
    // content opener.
    static std::unique_ptr<TAudioStream> GetStreamHandle(const TContentHandle& Content, const QString& FileName,
                                                         IScanHost* ACountIn = nullptr);
    static std::unique_ptr<TAudioStream> GetStreamHandle(const QString& FileName);

    // The fingerprint of a file: leading silent frames skipped, at most
    // MaxFingerprintFrames frames decoded. Never raises. Damaged packets are
    // skipped and counted in one warning ("Failed to decode part of <name>
    // ..."); data the decoder cannot get past is logged as "Failed to
    // calculate fingerprint for <name>" and the result holds the frames
    // gathered before it.
    static TFingerprint CalcFingerprint(const TContentHandle& Content, const QString& FileName,
                                        IScanHost* ACountIn = nullptr);
    static TFingerprint CalcFingerprint(const QString& FileName);
    // The share (0..1) of equal bytes over the common length of two hash rows,
    // frame by frame from the first; 0 when either is empty.
    static double GetSimilarity(std::span<const std::int32_t> A, std::span<const std::int32_t> B);
    // 0 when the hashes are similar at Threshold; otherwise the sign of A's
    // hash minus B's at the first difference, or of A's length minus B's.
    static int CompareFingerprints(const TFingerprint& A, const TFingerprint& B, double Threshold);
    // Count min-hash bytes of a sign vector: byte i is the first j (0..254)
    // whose position MinHashTable[i][j] lies inside V and is set there, 255
    // when none is. Raises std::invalid_argument when Count exceeds 200.
    static std::vector<std::uint8_t> GetSignature(std::span<const std::uint8_t> SignVector, int Count);
};

// Prepares the decoders once; called by every stream request.
void InitBass();

// Locality-sensitive bucket keys of audio fingerprints: bands of BandBytes
// bytes from the start of the fingerprint, as many bands as two fingerprints
// agreeing byte by byte with the threshold's probability need to share at
// least one with a probability of 0.9.
class TAudioBucketer final
{
public:
    // Raises std::invalid_argument: "AThreshold must be in range (0, 1]",
    // "ABandCount must be > 0", "ABandBytes must be > 0", "ABandBytes too large".
    TAudioBucketer(double AThreshold, int ABandCount, int ABandBytes);

    int BandCount() const { return FBandCount; }
    int BandBytes() const { return FBandBytes; }

    // "<band>_<bytes in upper-case hex>" for each whole band, in band order;
    // none for an invalid fingerprint.
    QStringList GetBucketKeys(const TFingerprint& Fingerprint) const;

private:
    int FBandCount;
    int FBandBytes;
};
