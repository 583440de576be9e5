#pragma once

#include "Common.CodeUtils.h"
#include "uScanTypes.Enums.h"

#include <QString>

#include <cstdint>
#include <functional>

// The user's options the scan model reads. Each hook left empty reads the
// application settings; tests set the hooks to pin an option. Set them before
// any scan starts: workers read them without a lock.
struct TScanModelHooks
{
    std::function<bool()> AutoRemoveResolved;
    std::function<TComparisonMode()> ScanMode;
    std::function<int()> DefaultAutoSelection;
    std::function<TFileSizeUnits()> FileSizeUnits;
};

TScanModelHooks& ScanModelHooks();

namespace ScanModel
{
bool AutoRemoveResolved();
TComparisonMode ScanMode();
int DefaultAutoSelection();
TFileSizeUnits FileSizeUnits();
}
