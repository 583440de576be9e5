#pragma once

#include "uScanTypes.Enums.h"

#include <QString>

// What the settings dialog asks of the scan engine the window works with:
// which modes it offers, what the current scanner can do, and a folder
// picked in that scanner's own picker.
class ISettingsEngine
{
public:
    virtual ~ISettingsEngine() = default;

    virtual bool IsAvailableScanMode(TComparisonMode AMode) const = 0;
    // The current scanner's features; empty without a scanner.
    virtual TScannerFeatures SupportedFeatures() const = 0;
    // The display name of the folder the user picks in the current scanner's
    // folder picker; empty when none was picked.
    virtual QString PickFolder() = 0;
};
