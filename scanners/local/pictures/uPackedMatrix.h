#pragma once

#include <array>
#include <cstdint>

// A matrix of up to 128 x 128 cells holding -1, 0 or +1 in two bits each: the
// sign matrix of an image signature. Row r starts at byte r * RowStep(); column
// c lies in byte c / 4 of its row, bits 2 * (c % 4) and 2 * (c % 4) + 1 (column
// 0 in the lowest two bits). Code 1 is +1, code 2 is -1, codes 0 and 3 read as 0.
// Copied by value; a default matrix has no rows and reads as all zero.
class TPackedMatrix
{
public:
    static constexpr int MaxSide = 128;
    static constexpr int DataSize = 4096;

    // Sets the size and clears every cell. Raises std::out_of_range ("Rows out of
    // range", "Cols out of range") for a side outside 1..128.
    void Init(int Rows, int Cols);
    // Zeroes all 4096 bytes.
    void Clear();

    // No bounds are checked in release builds: callers stay inside Rows x Cols.
    int GetValue(int Row, int Col) const;
    // Stores 1 for +1, 2 for -1 and 0 for anything else, leaving the other cells
    // of the byte unchanged.
    void SetValue(int Row, int Col, int Value);

    // Rows() * RowStep(): the bytes that hold cells.
    int UsedBytes() const { return FRows * FRowStep; }

    // Orders by rows, then columns, then the used bytes as unsigned bytes: -1, 0 or +1.
    static int Compare(const TPackedMatrix& A, const TPackedMatrix& B);
    friend bool operator==(const TPackedMatrix& A, const TPackedMatrix& B) { return Compare(A, B) == 0; }

    const std::uint8_t* Data() const { return FData.data(); }
    std::uint8_t* Data() { return FData.data(); }
    int Rows() const { return FRows; }
    int Cols() const { return FCols; }
    int RowStep() const { return FRowStep; }

private:
    alignas(8) std::array<std::uint8_t, DataSize> FData{};
    std::uint8_t FRows = 0;
    std::uint8_t FCols = 0;
    std::uint8_t FRowStep = 0;
};
