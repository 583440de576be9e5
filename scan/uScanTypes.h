#pragma once

// The scan model. Its vocabulary (enumerations, option records, records and
// messages) lives in app/, since the settings store it too.

#include "uScanTypes.Enums.h"
#include "uScanTypes.Messages.h"
#include "uScanTypes.Options.h"
#include "uScanTypes.Records.h"
