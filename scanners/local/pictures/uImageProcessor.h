#pragma once

#include "uImageProcessor.Loading.h"  // LoadImageForComparison, LoadImageIntoSurface, LoadImageIntoBitmap
#include "uPackedMatrix.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Image fingerprints: grayscale, Gaussian blur, the 64-bit DCT hash used for
// bucketing and the Haar sign matrices with their cell lists used for the
// pairwise similarity score (0 to 100).
//
// A surface is a QImage in Format_ARGB32_Premultiplied: pixel (x, y) is the
// 32-bit colour at scanLine(y) + 4 * x, blue in bits 0-7, green 8-15, red 16-23,
// alpha 24-31. Operations handed another format convert it first; pixels are
// then read and written as raw 32-bit values, never un-premultiplied.

// One listed cell of a sign matrix. The cell (0,0) is never listed, so an
// entry whose Value() is 0 marks an empty place in a list.
struct TCoord
{
    std::uint8_t X = 0;  // the matrix row
    std::uint8_t Y = 0;  // the matrix column

    // X in the low byte, Y in the high byte.
    std::uint16_t Value() const { return static_cast<std::uint16_t>(X | (Y << 8)); }
    friend bool operator==(const TCoord&, const TCoord&) = default;
};
using TCoordList = std::vector<TCoord>;

// EXIF orientation codes; the ordinal is the code.
enum class TExifImageOrientation : std::uint8_t {
    toUndefined = 0,
    toTopLeft,
    toTopRight,
    toBottomRight,
    toBottomLeft,
    toLeftTop,
    toRightTop,
    toRightBottom,
    toLeftBottom,
};

// A symmetric blur kernel; only the offsets -Radius..Radius are used once built.
struct TBlurKernel
{
    static constexpr int MaxOffset = 100;
    std::uint8_t Radius = 0;
    std::array<float, 2 * MaxOffset + 1> Weights{};  // offsets -100..100

    float Weight(int Offset) const { return Weights[Offset + MaxOffset]; }
};

// DCT basis of the 9 lowest frequencies over 32 samples: row 0 is 1/sqrt(32),
// row k column x is cos((2x + 1) k pi / 64) * 2 / sqrt(32).
using TDctTable = std::array<std::array<double, 32>, 9>;
const TDctTable& DctTable();

// How many Haar coefficients a sign matrix keeps (200 until a scan sets it).
int WaveletCoefCount();
void SetWaveletCoefCount(int Value);
// The coefficient count for a comparison size (32 -> 150, 48 -> 170, 64/80/96
// -> 175, 112 -> 180, 128 -> 200); none for a size the table does not name.
std::optional<int> WaveletCoefCountForImageSize(int ImageSize);

// The kernel that InitBlurKernel built for the current scan (Radius 0 before).
TBlurKernel GlobalBlurKernel();
// BuildBlurKernel(GlobalBlurKernel, Sigma, 255, 1).
void InitBlurKernel(double Sigma);
// What a scan sets before its analysis: the blur kernel from the accuracy and
// the coefficient count from the comparison size (an unnamed size keeps it).
void PrepareImageComparison(double Accuracy, int ImageSize);

// The surface in the pixel format every operation here works on.
void EnsureSurfaceFormat(QImage& Surface);
// A copy scaled to Width x Height without keeping the aspect ratio, smooth filter.
QImage StretchSurface(const QImage& Surface, int Width, int Height);

// Gray = Round(0.587 G + 0.2989 R + 0.1141 B) into blue, green and red; alpha
// kept; transparent black (0) untouched. Invert complements all 32 bits.
void ToGrayscale(QImage& Surface, bool Invert);

// Gaussian weights for -100..100, cut where the two tails together carry at
// least MinStep / (2 MaxValue), renormalised. Raises std::invalid_argument
// ("Sigma must be positive") for a sigma that is not a positive number.
void BuildBlurKernel(TBlurKernel& Kernel, double Sigma, double MaxValue, double MinStep);

// Separable blur in place, each of the 4 bytes of a pixel on its own, edges
// repeated. Uses GlobalBlurKernel once built, else a kernel made from Sigma.
void GaussianBlur(QImage& Surface, double Sigma);
void GaussianBlur(QImage& Surface, const TBlurKernel& Kernel);

// The 64-bit hash of the 8 x 8 lowest non-zero frequencies of the first 32 x 32
// pixels; bit 8(u-1) + (v-1) is set when D(u, v) exceeds their mean. A surface
// below 32 x 32 has no hash (0).
std::uint64_t ComputeDctHash(const QImage& Surface);

// Haar sign matrices of a square surface (side 1..128): Rotations + 1 entries,
// entry k the picture turned k quarter turns clockwise, each keeping the
// CoefCount strongest coefficients. Empty for a surface that is not square or
// has no pixels; a side above 128 raises std::out_of_range ("Rows out of range").
std::vector<TPackedMatrix> BuildWaveletSignatures(const QImage& Surface, int Rotations);
std::vector<TPackedMatrix> BuildWaveletSignatures(const QImage& Surface, int Rotations, int CoefCount);

// Lists the +1 cells into Pos and the -1 cells into Neg, row by row, each list
// min((Rows - 1)^2, CoefCount) long, unfilled places (0,0).
void GetSignatureCoords(const TPackedMatrix& Matrix, TCoordList& Pos, TCoordList& Neg);
void GetSignatureCoords(const TPackedMatrix& Matrix, TCoordList& Pos, TCoordList& Neg, int CoefCount);

// The cell lists of one sign matrix together with their bit form: the listed
// cells as 2-bit sign codes in the matrix's own layout, kept only for the
// 64-bit words that hold a listed cell. Scoring a matrix of the same size
// against them is a popcount over those words instead of a walk over the lists.
class TSignatureCoords
{
public:
    TSignatureCoords() = default;  // empty lists: every score against them is 0
    explicit TSignatureCoords(const TPackedMatrix& Matrix);
    TSignatureCoords(const TPackedMatrix& Matrix, int CoefCount);

    const TCoordList& Pos() const { return FPos; }
    const TCoordList& Neg() const { return FNeg; }
    // L: the shorter list's length.
    int Length() const { return static_cast<int>(std::min(FPos.size(), FNeg.size())); }
    // The size of the matrix the lists were made from.
    int Rows() const { return FRows; }
    int Cols() const { return FCols; }
    // True when the lists hold every +1 and -1 cell of that matrix (always so for
    // a signature built from a picture): scores are then symmetric between two
    // such signatures of the same size and length.
    bool ListsWholeMatrix() const { return FComplete; }

    // Matched cells of Matrix (same size as the source) against the lists.
    int CountMatches(const TPackedMatrix& Matrix) const;

private:
    TCoordList FPos, FNeg;
    std::vector<std::uint16_t> FWordIndex;  // 64-bit word of the matrix data
    std::vector<std::uint64_t> FWordCodes;  // listed cells of that word as sign codes
    int FRows = 0;
    int FCols = 0;
    bool FComplete = false;
};

// Round(100 m / L), m the listed cells of Pos that are +1 in Matrix plus those
// of Neg that are -1, L the shorter list's length (0 gives 0); the count stops
// at L. The list form walks the lists; cells outside Matrix count as 0.
int CompareSignatures(const TPackedMatrix& Matrix, const TCoordList& Pos, const TCoordList& Neg);
int CompareSignatures(const TPackedMatrix& Matrix, const TSignatureCoords& Coords);
