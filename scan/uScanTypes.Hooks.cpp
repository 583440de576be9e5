#include "uScanTypes.Hooks.h"

#include "uUserOptions.h"

TScanModelHooks& ScanModelHooks()
{
    static TScanModelHooks hooks;
    return hooks;
}

namespace
{
const IUserOptions& Options()
{
    static const IUserOptions defaults;
    const auto& options = ScanModelHooks().Options;
    return options ? *options : defaults;
}
}

namespace ScanModel
{
bool AutoRemoveResolved()
{
    const auto& hook = ScanModelHooks().AutoRemoveResolved;
    return hook ? hook() : Options().AutoRemoveResolved();
}

TComparisonMode ScanMode()
{
    const auto& hook = ScanModelHooks().ScanMode;
    return hook ? hook() : cmSHA256;
}

TFileSizeUnits FileSizeUnits()
{
    const auto& hook = ScanModelHooks().FileSizeUnits;
    return hook ? hook() : Options().FileSizeUnits();
}
}
