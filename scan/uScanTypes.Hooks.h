#pragma once

#include "Common.CodeUtils.h"
#include "uScanTypes.Enums.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class IUserOptions;

// The user's options the items read, and the engine's mode. The window's
// start-up installs Options (the ones it gives the engine) and the mode of
// its engine; each hook left empty reads those, or without them the
// settings' defaults. Tests set the hooks to pin an option. Set them before
// any scan starts: workers read them without a lock.
struct TScanModelHooks
{
    std::function<bool()> AutoRemoveResolved;
    std::function<TComparisonMode()> ScanMode;
    // Without it, the selection the scan's request names.
    std::function<int()> DefaultAutoSelection;
    std::function<TFileSizeUnits()> FileSizeUnits;
    std::shared_ptr<const IUserOptions> Options;
};

TScanModelHooks& ScanModelHooks();

namespace ScanModel
{
bool AutoRemoveResolved();
TComparisonMode ScanMode();
TFileSizeUnits FileSizeUnits();
// The installed options themselves (the settings' defaults without them).
const IUserOptions& UserOptions();
}
