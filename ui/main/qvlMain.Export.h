#pragma once

#include "qvlExportData.h"

#include <chrono>
#include <functional>
#include <vector>

class TScanEngine;

// The process menu's export: asks for the target file, writes the report of
// the engine's visible results (only the checked ones with ASelectedOnly)
// and opens it with its default application. The report is written on a
// worker thread; one that takes more than a moment shows its progress with
// a Stop button, in a window that holds the main window's input off, since
// the report reads the results as it goes. A stop keeps whatever file was
// under the name; a failure is logged and shown and does so too.
void ExportResults(TScanEngine& AEngine, TExportDataFormat AFormat, bool ASelectedOnly,
                   std::vector<TSupportedAttribute> AColumns);

// Test seams: how long a report is written before its progress shows, and a
// call on the report's thread before it writes (a test holds it there).
struct TExportSeams
{
    std::chrono::milliseconds ProgressDelay{400};
    std::function<void()> BeforeWrite;
};
TExportSeams& ExportSeams();
