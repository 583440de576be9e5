/*
 * Packs a sign matrix at four cells to the byte. Init has to run before the cell methods, since it
 * sets the row step by which they find a byte.
 */
#include "uPackedMatrix.h"

#include <cassert>
#include <cstring>
#include <stdexcept>

void TPackedMatrix::Init(int Rows, int Cols)
{
    if (Rows < 1 || Rows > MaxSide)
        throw std::out_of_range("Rows out of range");
    if (Cols < 1 || Cols > MaxSide)
        throw std::out_of_range("Cols out of range");
    FRows = static_cast<std::uint8_t>(Rows);
    FCols = static_cast<std::uint8_t>(Cols);
    // Rounds up to whole bytes: 5 columns take (5 + 3) / 4 = 2 bytes. 128 columns take 32, so 128
    // rows fill FData exactly.
    FRowStep = static_cast<std::uint8_t>((Cols + 3) / 4);
    Clear();
}

void TPackedMatrix::Clear()
{
    FData.fill(0);
}

int TPackedMatrix::GetValue(int Row, int Col) const
{
    assert(Row >= 0 && Row < FRows && Col >= 0 && Col < FCols);
    const unsigned code = (FData[Row * FRowStep + Col / 4] >> (2 * (Col % 4))) & 3u;
    return code == 1 ? 1 : code == 2 ? -1 : 0;
}

void TPackedMatrix::SetValue(int Row, int Col, int Value)
{
    assert(Row >= 0 && Row < FRows && Col >= 0 && Col < FCols);
    const unsigned code = Value == 1 ? 1u : Value == -1 ? 2u : 0u;
    const int shift = 2 * (Col % 4);
    std::uint8_t& cell = FData[Row * FRowStep + Col / 4];
    cell = static_cast<std::uint8_t>((cell & ~(3u << shift)) | (code << shift));
}

int TPackedMatrix::Compare(const TPackedMatrix& A, const TPackedMatrix& B)
{
    if (A.FRows != B.FRows)
        return A.FRows < B.FRows ? -1 : 1;
    if (A.FCols != B.FCols)
        return A.FCols < B.FCols ? -1 : 1;
    // Spare bits at a row's end are compared too. They stay zero after Init unless someone writes
    // through Data().
    const int diff = std::memcmp(A.FData.data(), B.FData.data(), A.UsedBytes());
    return diff < 0 ? -1 : diff > 0 ? 1 : 0;
}
