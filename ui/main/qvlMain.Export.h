#pragma once

#include "qvlExportData.h"

#include <vector>

class TScanEngine;

// The process menu's export: asks for the target file, writes the report of
// the engine's visible results (only the checked ones with ASelectedOnly)
// and opens it with its default application. A failure is logged and shown;
// it leaves no file under the chosen name.
void ExportResults(TScanEngine& AEngine, TExportDataFormat AFormat, bool ASelectedOnly,
                   std::vector<TSupportedAttribute> AColumns);
