#pragma once

// A scanner made by hand in a test is given the application's engine to run
// it, as the registry gives the scanners it makes theirs.

#include "uScanEngine.h"

template <typename TScannerType>
TScannerType& Hosted(TScannerType& AScanner)
{
    AScanner.SetHost(&ScanEngine());
    return AScanner;
}
