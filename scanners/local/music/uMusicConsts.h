#pragma once

#include <array>
#include <cstdint>

// The min-hash index table of audio fingerprints. Row i lists, in order, the
// positions (0..8191) of a frame's sign vector looked at for signature byte i;
// a row may name a position more than once. Fingerprints are only comparable
// when made with the same table, so its values must never change.
inline constexpr int MinHashRows = 200;
inline constexpr int MinHashRowLength = 255;
inline constexpr int MinHashPositions = 8192;

using TMinHashRow = std::array<std::uint16_t, MinHashRowLength>;
using TMinHashTable = std::array<TMinHashRow, MinHashRows>;

extern const TMinHashTable MinHashTable;

// Seed of the generator that fills the table (see uMusicConsts.cpp).
inline constexpr std::uint64_t MinHashTableSeed = 0x4B6F7276616E6531ull;  // "Korvane1"
