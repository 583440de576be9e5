/*
 * Checks TPackedMatrix, which packs cells of -1, 0 and 1 at two bits each into a fixed array of
 * DataSize bytes. Init checks and sets the size and clears the array; SetValue and GetValue then
 * translate between cell values and two-bit codes, and Compare orders matrices by size and
 * content. Many tests look into Data() directly, because they pin down the byte layout as well as
 * the values.
 */
#include "uPackedMatrix.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Gives the message of the out_of_range that Init throws, or an empty string when the size is
// accepted. An exception of another type passes through and fails the test.
std::string InitError(int Rows, int Cols)
{
    TPackedMatrix m;
    try {
        m.Init(Rows, Cols);
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return {};
}

} // namespace

TEST(PackedMatrix, InitChecksBothSides)
{
    // Both sides must lie in 1 to 128. Rows are checked first, so 0 x 0 complains about the rows.
    const struct { int Rows, Cols; const char* Error; } cases[] = {
        {0, 5, "Rows out of range"},   {129, 5, "Rows out of range"}, {-1, 5, "Rows out of range"},
        {5, 0, "Cols out of range"},   {5, 129, "Cols out of range"}, {0, 0, "Rows out of range"},
        {1, 1, ""},                    {128, 128, ""},                 {32, 96, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InitError(c.Rows, c.Cols), c.Error) << c.Rows << " x " << c.Cols;
}

TEST(PackedMatrix, SizeAndRowStep)
{
    // A row takes Cols / 4 bytes rounded up, and rows do not share bytes: 3 x 5 needs 2 bytes a
    // row and 6 in all, 128 x 128 needs 32 and 4096.
    const struct { int Rows, Cols, RowStep, UsedBytes; } cases[] = {
        {1, 1, 1, 1}, {3, 5, 2, 6}, {32, 32, 8, 256}, {48, 48, 12, 576}, {7, 128, 32, 224}, {128, 128, 32, 4096},
    };
    for (const auto& c : cases) {
        TPackedMatrix m;
        m.Init(c.Rows, c.Cols);
        EXPECT_EQ(m.Rows(), c.Rows);
        EXPECT_EQ(m.Cols(), c.Cols);
        EXPECT_EQ(m.RowStep(), c.RowStep) << c.Rows << " x " << c.Cols;
        EXPECT_EQ(m.UsedBytes(), c.UsedBytes) << c.Rows << " x " << c.Cols;
    }
}

TEST(PackedMatrix, CellsLieInTwoBitsOfTheirRowsByte)
{
    // Init(3, 5): two bytes a row; column c in byte c / 4, bits 2 (c % 4).
    const struct { int Row, Col, Value, Byte; std::uint8_t Bits; } cases[] = {
        {0, 0, 1, 0, 0x01}, {0, 3, 1, 0, 0x40}, {0, 3, -1, 0, 0x80}, {1, 4, -1, 3, 0x02},
        {2, 2, 1, 4, 0x10}, {2, 4, 1, 5, 0x01}, {1, 1, -1, 2, 0x08},
    };
    for (const auto& c : cases) {
        TPackedMatrix m;
        m.Init(3, 5);
        // For cell 1,4 with -1, row 1 starts at byte 2 and column 4 is in the second byte of the
        // row, so byte 3 gets code 2 in its lowest bits: 0x02.
        m.SetValue(c.Row, c.Col, c.Value);
        // The whole array is compared, so a write that strays into another byte is caught too.
        for (int b = 0; b < TPackedMatrix::DataSize; ++b)
            ASSERT_EQ(m.Data()[b], b == c.Byte ? c.Bits : 0) << "cell " << c.Row << "," << c.Col << " byte " << b;
        EXPECT_EQ(m.GetValue(c.Row, c.Col), c.Value);
    }
}

TEST(PackedMatrix, WritingStoresOnlyTheCodeOfPlusOrMinusOne)
{
    // Values other than 1 and -1 become code 0 and are not cut to their low bits; -2 ends in the
    // bits 10, which would read back as -1.
    const struct { int Value; int Read; std::uint8_t Code; } cases[] = {
        {1, 1, 1}, {-1, -1, 2}, {0, 0, 0}, {2, 0, 0}, {-2, 0, 0}, {127, 0, 0}, {-128, 0, 0},
    };
    for (const auto& c : cases) {
        TPackedMatrix m;
        m.Init(4, 4);
        m.SetValue(1, 0, -1);
        m.SetValue(1, 2, 1);
        m.SetValue(1, 3, -1);
        m.SetValue(1, 1, c.Value);  // in the middle of a byte whose neighbours are set
        EXPECT_EQ(m.GetValue(1, 1), c.Read) << c.Value;
        // With four columns a row is one byte, so row 1 is byte 1. Columns 0, 2 and 3 give 0x02,
        // 0x10 and 0x80; with -1 in column 1 the byte is 0x9A.
        EXPECT_EQ(m.Data()[1], 0x80 | 0x10 | (c.Code << 2) | 0x02) << c.Value;
    }
}

TEST(PackedMatrix, OverwritingACellReplacesItsCode)
{
    TPackedMatrix m;
    m.Init(2, 8);
    m.SetValue(1, 6, 1);
    // The old code has to be cleared first: code 2 merged into code 1 would give 3, which reads as
    // 0.
    m.SetValue(1, 6, -1);
    EXPECT_EQ(m.GetValue(1, 6), -1);
    m.SetValue(1, 6, 0);
    EXPECT_EQ(m.GetValue(1, 6), 0);
    for (int b = 0; b < m.UsedBytes(); ++b)
        EXPECT_EQ(m.Data()[b], 0);
}

TEST(PackedMatrix, CodesZeroAndThreeReadAsZero)
{
    TPackedMatrix m;
    m.Init(1, 4);
    // SetValue does not produce code 3, so the byte is written directly.
    m.Data()[0] = 0b11'10'01'00;  // columns 0..3 hold codes 0, 1, 2, 3
    EXPECT_EQ(m.GetValue(0, 0), 0);
    EXPECT_EQ(m.GetValue(0, 1), 1);
    EXPECT_EQ(m.GetValue(0, 2), -1);
    EXPECT_EQ(m.GetValue(0, 3), 0);
}

TEST(PackedMatrix, FullSizeMatrixUsesAll4096Bytes)
{
    TPackedMatrix m;
    m.Init(128, 128);
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 128; ++c)
            m.SetValue(r, c, -1);
    // Four cells of code 2 make the bits 10101010, which is 0xAA.
    for (int b = 0; b < TPackedMatrix::DataSize; ++b)
        ASSERT_EQ(m.Data()[b], 0xAA) << b;
    EXPECT_EQ(m.GetValue(127, 127), -1);
    m.Clear();
    for (int b = 0; b < TPackedMatrix::DataSize; ++b)
        ASSERT_EQ(m.Data()[b], 0) << b;
}

TEST(PackedMatrix, InitClearsEvenBytesBeyondTheUsedOnes)
{
    TPackedMatrix m;
    m.Init(128, 128);
    m.SetValue(127, 127, 1);
    // A 2 x 2 matrix uses two bytes, but the cell set before lies in byte 4095, which must be
    // cleared as well.
    m.Init(2, 2);
    for (int b = 0; b < TPackedMatrix::DataSize; ++b)
        ASSERT_EQ(m.Data()[b], 0) << b;
}

TEST(PackedMatrix, CompareOrdersBySizeThenUsedBytesUnsigned)
{
    auto make = [](int Rows, int Cols, std::initializer_list<std::pair<int, std::uint8_t>> Bytes) {
        TPackedMatrix m;
        m.Init(Rows, Cols);
        for (auto [i, v] : Bytes)
            m.Data()[i] = v;
        return m;
    };
    // A 3 x 4 matrix uses bytes 0 to 2, so byte 100 is ignored. In the unsigned row 0x80 counts as
    // 128 and beats 1; as a signed byte it would be -128 and lose.
    const struct { TPackedMatrix A, B; int Expected; const char* What; } cases[] = {
        {make(2, 9, {{0, 0xFF}}), make(3, 1, {}), -1, "fewer rows first, whatever the data"},
        {make(3, 4, {}), make(3, 5, {{0, 1}}), -1, "fewer columns first"},
        {make(3, 4, {{2, 0x80}}), make(3, 4, {{2, 0x01}}), 1, "bytes compare unsigned"},
        {make(3, 4, {{0, 0x01}}), make(3, 4, {{2, 0x02}}), 1, "first differing byte decides"},
        {make(3, 4, {{3, 0x05}}), make(3, 4, {{3, 0x05}}), 0, "equal"},
        {make(3, 4, {{100, 0x05}}), make(3, 4, {}), 0, "bytes beyond the used ones do not count"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TPackedMatrix::Compare(c.A, c.B), c.Expected) << c.What;
        // Swapping the sides must turn the sign around, as a consistent order needs.
        EXPECT_EQ(TPackedMatrix::Compare(c.B, c.A), -c.Expected) << c.What;
    }
}

TEST(PackedMatrix, CopiesAreIndependentValues)
{
    TPackedMatrix a;
    a.Init(8, 8);
    a.SetValue(3, 3, 1);
    TPackedMatrix b = a;
    b.SetValue(3, 3, -1);
    EXPECT_EQ(a.GetValue(3, 3), 1);
    EXPECT_EQ(b.GetValue(3, 3), -1);
    EXPECT_FALSE(a == b);
}

TEST(PackedMatrix, DefaultMatrixIsEmptyAndAllZero)
{
    // Without Init the size is 0 x 0, which Init itself would refuse.
    TPackedMatrix m;
    EXPECT_EQ(m.Rows(), 0);
    EXPECT_EQ(m.UsedBytes(), 0);
    for (int b = 0; b < TPackedMatrix::DataSize; ++b)
        ASSERT_EQ(m.Data()[b], 0);
}
