#pragma once

// The scan model: enumerations, option records, records and messages shared by
// the engine, the scanners, the settings and the user interface.

#include "uScanTypes.Enums.h"
#include "uScanTypes.Messages.h"
#include "uScanTypes.Options.h"
#include "uScanTypes.Records.h"
