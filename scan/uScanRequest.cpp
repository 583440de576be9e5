#include "uScanRequest.h"

TScanRequest MakeScanRequest(const TAppSettings& ASettings, const TScanConfig& AConfig, TComparisonMode AMode)
{
    // One copy taken under the settings' lock: the options agree with each other.
    TScanSnapshot snapshot = ASettings.ScanSnapshot();
    TScanRequest request;
    request.Mode = AMode;
    snapshot.FileSearch.ScanMode = AMode;
    request.Config = AConfig;
    request.Search = std::move(snapshot.FileSearch);
    request.IgnoreList = std::move(snapshot.IgnoreList);
    request.Options = std::move(snapshot.ScanSettings);
    request.ViewMode = ASettings.ViewMode();
    return request;
}
