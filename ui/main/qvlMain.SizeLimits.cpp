#include "qvlMain.SizeLimits.h"

#include <algorithm>

namespace SizeLimits {

namespace {

constexpr qint64 KB = 1024;
constexpr qint64 MB = 1024 * KB;
constexpr qint64 GB = 1024 * MB;
constexpr qint64 TB = 1024 * GB;

// clang-format off
// Position: minimum on, minimum; maximum on, maximum shown.
constexpr TPresetLimits kPresets[PresetCount] = {
    {false, 0,        false, 0},          // Off (boxes unchanged)
    {true,  0,        true,  10 * KB},    // Tiny
    {true,  10 * KB,  true,  100 * KB},   // Small
    {true,  100 * KB, true,  MB},         // Medium
    {true,  MB,       true,  16 * MB},    // Large
    {true,  16 * MB,  false, 16 * MB},    // Huge
};

// The lowest limit of each position above Off, largest first.
struct TThreshold { qint64 AtLeast; int Position; };
constexpr TThreshold kThresholds[] = {
    {16 * MB, psHuge}, {MB, psLarge}, {100 * KB, psMedium}, {10 * KB, psSmall},
};
// clang-format on

int PositionOf(qint64 ALimit)
{
    for (const TThreshold& threshold : kThresholds)
        if (ALimit >= threshold.AtLeast)
            return threshold.Position;
    return psTiny;
}

} // namespace

qint64 UnitFactor(int AUnitIndex)
{
    qint64 factor = 1;
    for (int i = 0; i < std::clamp(AUnitIndex, 0, UnitCount - 1); ++i)
        factor *= KB;
    return factor;
}

qint64 LimitOf(qint64 ANumber, int AUnitIndex)
{
    return ANumber * UnitFactor(AUnitIndex);
}

std::optional<TDisplay> DisplayOf(qint64 AValue)
{
    if (AValue < KB)
        return TDisplay{std::max<qint64>(AValue, 0), 0};
    if (AValue < MB)
        return TDisplay{AValue / KB, 1};
    if (AValue < GB)
        return TDisplay{AValue / MB, 2};
    if (AValue < TB)
        return TDisplay{AValue / GB, 3};
    return std::nullopt;
}

TPresetLimits PresetLimits(int APosition)
{
    return kPresets[std::clamp(APosition, 0, PresetCount - 1)];
}

int PresetPosition(qint64 AMin, qint64 AMax)
{
    // The limits a preset sets bring the slider back to it (loading a
    // profile, changing a unit), although the rules below would place
    // "Tiny" at "Small" and "Huge" at "Off".
    for (int position = psTiny; position < PresetCount; ++position) {
        const TPresetLimits& preset = kPresets[position];
        if (AMin == preset.Min && AMax == (preset.MaxOn ? preset.MaxShown : -1))
            return position;
    }
    if (AMin > AMax)
        return psOff;
    if (AMin > 0)
        return PositionOf(AMin);
    return AMax > 0 ? PositionOf(AMax) : psOff;
}

} // namespace SizeLimits
