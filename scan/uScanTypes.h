#pragma once

// The scan model: enumerations, option records, records and messages shared by
// the engine, the scanners, the settings and the user interface; the item,
// folder and group classes; the scanner base class.

#include "uScanTypes.Enums.h"
#include "uScanTypes.Hooks.h"
#include "uScanTypes.Items.h"
#include "uScanTypes.Messages.h"
#include "uScanTypes.Options.h"
#include "uScanTypes.Records.h"
#include "uScanTypes.Scanner.h"
