#pragma once

// The scan model: the item, folder and group classes and the scanner base
// class, with the vocabulary they share with the engine, the scanners, the
// settings and the user interface (enumerations, option records, records and
// messages), which lives in app/ because the settings store it too.

#include "uScanTypes.Enums.h"
#include "uScanTypes.Items.h"
#include "uScanTypes.Messages.h"
#include "uScanTypes.Options.h"
#include "uScanTypes.Records.h"
#include "uScanTypes.Scanner.h"
