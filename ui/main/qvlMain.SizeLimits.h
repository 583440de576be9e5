#pragma once

#include <QtGlobal>

#include <optional>

// The file-size limits of step 1 as numbers: the units of the size boxes, how
// a limit is shown, and the quick presets of the size track bar. A limit of
// -1 (any negative value) is off.
namespace SizeLimits {

// The units "B", "KB", "MB", "GB": index 0 to 3, factor 1024 to the index.
inline constexpr int UnitCount = 4;
qint64 UnitFactor(int AUnitIndex);
// Number times the unit's factor (the limit a size box stands for).
qint64 LimitOf(qint64 ANumber, int AUnitIndex);

// A limit as its box shows it: the number (rounded down) and the unit.
struct TDisplay
{
    qint64 Number = 0;
    int UnitIndex = 0;

    bool operator==(const TDisplay&) const = default;
};
// Up to 1023 in B, up to 1048575 in KB, up to 1073741823 in MB, up to
// 1099511627775 in GB; nothing for a larger value (the box stays as it was).
// A negative value shows as 0 B.
std::optional<TDisplay> DisplayOf(qint64 AValue);

// The preset positions of the size track bar.
enum TPreset : int { psOff = 0, psTiny, psSmall, psMedium, psLarge, psHuge };
inline constexpr int PresetCount = psHuge + 1;

// What a preset sets. The maximum's box shows MaxShown whether or not the
// maximum is on ("Huge" shows 16 MB with the maximum off); Off leaves both
// boxes as they are and switches both limits off.
struct TPresetLimits
{
    bool MinOn = false;
    qint64 Min = 0;
    bool MaxOn = false;
    qint64 MaxShown = 0;
};
TPresetLimits PresetLimits(int APosition);

// The position that the two limits give: the preset's own for the limits a
// preset sets; otherwise by the minimum when it is above 0, else by the
// maximum, and 0 when the minimum exceeds the maximum (an off limit counting
// as -1).
int PresetPosition(qint64 AMin, qint64 AMax);

} // namespace SizeLimits
