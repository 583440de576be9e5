/*
 * Defines the shared empty rule parameters and the size test of a scan, which returns the first
 * reason that applies: zero size, minimum, then maximum.
 */
#include "uScanTypes.Records.h"

const TAutoSelectParams EmptyAutoSelectParams{};

const char* TScanConfig::SizeSkipReason(std::int64_t ASize, bool ASkipZeroSize) const
{
    if (ASize <= 0 && ASkipZeroSize)
        return "File skipped (zero size): ";
    // With the default of -1 this lets an empty file through, since 0 <= -1 is false.
    if (ASize <= MinFileSize)
        return "File skipped (min size): ";
    if (MaxFileSize != -1 && ASize >= MaxFileSize)
        return "File skipped (max size): ";
    return nullptr;
}
