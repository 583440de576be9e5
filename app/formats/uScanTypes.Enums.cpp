/*
 * Maps a scan status to its log text by using the ordinal as a table index; an ordinal outside the
 * table gives a null QString.
 */
#include "uScanTypes.Enums.h"

#include <array>

namespace
{
// Entries follow the order of TScanStatus; one text too few would still compile and leave a null
// pointer at the end.
constexpr std::array<const char*, ScanStatusCount> ScanStatusTexts = {
    "Idle",     "Started",  "Scanning folders", "Analyzing files", "Processing files",
    "Comparing files", "Stopping", "Finishing", "Finished", "Sorting"};
}

QString ScanStatusText(TScanStatus AStatus)
{
    const int ordinal = static_cast<int>(AStatus);
    if (ordinal < 0 || ordinal >= ScanStatusCount)
        return QString();
    return QString::fromLatin1(ScanStatusTexts[static_cast<std::size_t>(ordinal)]);
}
