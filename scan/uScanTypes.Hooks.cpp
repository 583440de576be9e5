#include "uScanTypes.Hooks.h"

TScanModelHooks& ScanModelHooks()
{
    static TScanModelHooks hooks;
    return hooks;
}

namespace ScanModel
{
bool AutoRemoveResolved()
{
    const auto& hook = ScanModelHooks().AutoRemoveResolved;
    return hook ? hook() : false;
}

TComparisonMode ScanMode()
{
    const auto& hook = ScanModelHooks().ScanMode;
    return hook ? hook() : cmSHA256;
}

int DefaultAutoSelection()
{
    const auto& hook = ScanModelHooks().DefaultAutoSelection;
    return hook ? hook() : 17;
}

TFileSizeUnits FileSizeUnits()
{
    const auto& hook = ScanModelHooks().FileSizeUnits;
    return hook ? hook() : TFileSizeUnits::Auto;
}
}
