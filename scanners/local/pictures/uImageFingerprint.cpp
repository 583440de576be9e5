#include "uImageFingerprint.h"

#include <utility>

namespace {

const TPackedMatrix& EmptyMatrix()
{
    static const TPackedMatrix empty;
    return empty;
}

const TSignatureCoords& EmptyCoords()
{
    static const TSignatureCoords empty;
    return empty;
}

// Score(A_i; B_j) equals Score(B_j; A_i) when each list set names every signed
// cell of its own matrix and both have the same size and length.
bool Symmetric(const TImageFingerprint& A, int I, const TImageFingerprint& B, int J)
{
    if (I >= A.OrientationCount() || J >= B.OrientationCount())
        return false;
    const TSignatureCoords& a = A.Coords(I);
    const TSignatureCoords& b = B.Coords(J);
    return a.ListsWholeMatrix() && b.ListsWholeMatrix() && a.Rows() == b.Rows() && a.Cols() == b.Cols() &&
           a.Length() == b.Length();
}

} // namespace

TImageFingerprint::TImageFingerprint(std::uint64_t PHash, std::vector<TPackedMatrix> Matrices, int CoefCount)
    : FPHash(PHash), FMatrices(std::move(Matrices))
{
    FCoords.reserve(FMatrices.size());
    for (const TPackedMatrix& m : FMatrices)
        FCoords.emplace_back(m, CoefCount);
}

const TPackedMatrix& TImageFingerprint::Matrix(int I) const
{
    return I >= 0 && I < OrientationCount() ? FMatrices[I] : EmptyMatrix();
}

const TSignatureCoords& TImageFingerprint::Coords(int I) const
{
    return I >= 0 && I < OrientationCount() ? FCoords[I] : EmptyCoords();
}

std::optional<TImageFingerprint> BuildImageFingerprint(QImage Surface, const TImageFingerprintOptions& Options)
{
    if (Surface.width() < 8 || Surface.height() < 8)
        return std::nullopt;
    EnsureSurfaceFormat(Surface);
    if (Options.UseGrayscale)
        ToGrayscale(Surface, true);
    const std::uint64_t hash = ComputeDctHash(StretchSurface(Surface, 32, 32));
    GaussianBlur(Surface, Options.Accuracy);
    const int coefCount = WaveletCoefCount();
    auto matrices = BuildWaveletSignatures(Surface, Options.EnableRotation ? 3 : 0, coefCount);
    return TImageFingerprint(hash, std::move(matrices), coefCount);
}

bool SignaturesSimilar(const TImageFingerprint& A, const TImageFingerprint& B, int Rotations, int Threshold)
{
    // The answer is whether any of the scores reaches the threshold, so the
    // order in which they are tried does not matter.
    for (int i = 0; i <= Rotations; ++i)
        for (int j = 0; j <= Rotations; ++j) {
            if (CompareSignatures(A.Matrix(i), B.Coords(j)) >= Threshold)
                return true;
            // Score(B_i; A_j) is Score(A_j; B_i), met as pair (j, i) above.
            if (!Symmetric(A, j, B, i) && CompareSignatures(B.Matrix(i), A.Coords(j)) >= Threshold)
                return true;
        }
    return false;
}
