#include "uScanTypes.Hooks.h"

#include "uUserOptions.h"

TScanModelHooks& ScanModelHooks()
{
    static TScanModelHooks hooks;
    return hooks;
}

namespace ScanModel
{
const IUserOptions& UserOptions()
{
    static const IUserOptions defaults;
    const auto& options = ScanModelHooks().Options;
    return options ? *options : defaults;
}

bool AutoRemoveResolved()
{
    const auto& hook = ScanModelHooks().AutoRemoveResolved;
    return hook ? hook() : UserOptions().AutoRemoveResolved();
}

TComparisonMode ScanMode()
{
    const auto& hook = ScanModelHooks().ScanMode;
    return hook ? hook() : cmSHA256;
}

TFileSizeUnits FileSizeUnits()
{
    const auto& hook = ScanModelHooks().FileSizeUnits;
    return hook ? hook() : UserOptions().FileSizeUnits();
}
}
