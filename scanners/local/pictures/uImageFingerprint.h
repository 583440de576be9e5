#pragma once

#include "uImageProcessor.h"

#include <QImage>

#include <cstdint>
#include <optional>
#include <vector>

// What a picture's preparation reads from the scan's image-comparison options
// (ImageFingerprintOptionsOf).
struct TImageFingerprintOptions
{
    bool UseGrayscale = true;     // "ImageComparison" / "UseGrayscale"
    double Accuracy = 3.0;        // "ImageComparison" / "Accuracy": the blur sigma
    bool EnableRotation = false;  // "ImageComparison" / "EnableRotation": 4 orientations
};

// Everything the comparison keeps of one picture: the DCT hash for bucketing
// and, per orientation, the Haar sign matrix with its cell lists.
class TImageFingerprint
{
public:
    TImageFingerprint() = default;
    // Lists each matrix's cells with CoefCount (the scan's WaveletCoefCount).
    TImageFingerprint(std::uint64_t PHash, std::vector<TPackedMatrix> Matrices, int CoefCount);

    std::uint64_t PHash() const { return FPHash; }
    int OrientationCount() const { return static_cast<int>(FMatrices.size()); }
    // Orientation I's matrix, or an all-zero matrix beyond the last one.
    const TPackedMatrix& Matrix(int I) const;
    // Orientation I's cell lists, or empty lists beyond the last one.
    const TSignatureCoords& Coords(int I) const;
    const std::vector<TPackedMatrix>& Matrices() const { return FMatrices; }

private:
    std::uint64_t FPHash = 0;
    std::vector<TPackedMatrix> FMatrices;
    std::vector<TSignatureCoords> FCoords;
};

// The preparation of a loaded picture at the comparison size: none for a
// surface below 8 x 8. Grayscale (inverted) when asked, the DCT hash of a copy
// stretched to 32 x 32, the blur (GaussianBlur with Accuracy), the sign matrices
// (4 orientations with rotation, else 1) and their lists with the current
// WaveletCoefCount.
std::optional<TImageFingerprint> BuildImageFingerprint(QImage Surface, const TImageFingerprintOptions& Options);

// The picture test of the standard scan: for every orientation pair (i, j) in
// 0..Rotations, A's matrix i against B's lists j, then B's matrix i against A's
// lists j; similar as soon as one score reaches Threshold. Where both lists
// hold their whole matrices, of one size and length, the second direction of
// (i, j) is the first direction of (j, i) and is not computed again.
bool SignaturesSimilar(const TImageFingerprint& A, const TImageFingerprint& B, int Rotations, int Threshold);
