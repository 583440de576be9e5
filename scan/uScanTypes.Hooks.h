#pragma once

#include "Common.CodeUtils.h"
#include "uScanTypes.Enums.h"

#include <QString>

#include <cstdint>
#include <functional>

// The user's options the scan model reads. Each hook left empty falls back to
// the option's default. Set the hooks before any scan starts; workers read
// them without a lock.
// TODO: once the application settings are in, let the fall-backs read
// AppSettings().AutoRemoveResolved, ScanMode, FileSizeUnits and
// ScanSettings.FDefaultAutoSelection.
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
