// The scan procedure that StartScan runs on the scan thread.

#include "uScanEngine.h"

#include "uScanEngine.Internal.h"

// TODO: the scan pipeline (folder walk, checks, analysis, processing,
// comparison, result building) lands here; until then a started scan ends at
// once with an empty result.
void TScanEngine::ScanProc(bool)
{
    AppLog().WriteLog(QStringLiteral("Failed to scan: the scan pipeline is not available"), TLogLevel::Errors);
}
