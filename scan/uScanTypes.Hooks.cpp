#include "uScanTypes.Hooks.h"

#include "uAppSettings.h"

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
    return hook ? hook() : AppSettings().AutoRemoveResolved();
}

TComparisonMode ScanMode()
{
    const auto& hook = ScanModelHooks().ScanMode;
    return hook ? hook() : AppSettings().ScanMode();
}

int DefaultAutoSelection()
{
    const auto& hook = ScanModelHooks().DefaultAutoSelection;
    return hook ? hook() : AppSettings().ScanSettings().DefaultAutoSelection();
}

TFileSizeUnits FileSizeUnits()
{
    const auto& hook = ScanModelHooks().FileSizeUnits;
    return hook ? hook() : AppSettings().FileSizeUnits();
}
}
