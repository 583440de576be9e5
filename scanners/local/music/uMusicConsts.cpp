#include "uMusicConsts.h"

namespace {

// The table is generated, not typed in: SplitMix64 (Steele, Lea and Flood,
// 2014) started from MinHashTableSeed, one draw per entry in row-major order,
// each entry the draw's top 13 bits. The opening of row 0 and row 1 and the
// end of row 0 are the fixed values below, which the generator's draws for
// those places are replaced by. Changing any of this changes every
// fingerprint; the test pins a checksum of the whole table.
constexpr std::uint64_t SplitMix64(std::uint64_t& State)
{
    std::uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct TFixedRun
{
    int Row;
    int Start;
    std::array<std::uint16_t, 8> Values;
    int Count;
};

constexpr TFixedRun FixedRuns[] = {
    {0, 0, {845, 3089, 6001, 525, 2795, 2599, 7011, 623}, 8},
    {0, MinHashRowLength - 3, {5245, 3976, 3969}, 3},
    {1, 0, {1670, 2562, 2370, 4099, 610, 624, 2703, 8003}, 8},
};

constexpr TMinHashTable MakeMinHashTable()
{
    static_assert(MinHashPositions == 1 << 13);
    TMinHashTable table{};
    std::uint64_t state = MinHashTableSeed;
    for (auto& row : table)
        for (auto& entry : row)
            entry = static_cast<std::uint16_t>(SplitMix64(state) >> 51);
    for (const TFixedRun& run : FixedRuns)
        for (int k = 0; k < run.Count; ++k)
            table[run.Row][run.Start + k] = run.Values[k];
    return table;
}

} // namespace

constinit const TMinHashTable MinHashTable = MakeMinHashTable();
