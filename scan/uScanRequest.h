#pragma once

#include "uAppSettings.h"
#include "uScanTypes.Enums.h"
#include "uScanTypes.Records.h"

#include <QStringList>

// Everything one scan runs by, made once when the user presses Start and
// handed to the pipeline, the walk and the scanner. While the scan runs it is
// the one copy of the mode and the options: a change of the settings meanwhile
// reaches the next scan, never this one.
struct TScanRequest
{
    TComparisonMode Mode = cmSHA256;
    // The folders (IncludePaths: the masters, ExcludePaths: the compared
    // ones or the ones left out), masks, size limits, similarity threshold
    // and the scanner's data.
    TScanConfig Config;
    // The skip rules and the walk's options (subfolders, hidden, archives,
    // the hash cache...).
    TFileSearchOptions Search;
    // Names and folders left out wherever they are met.
    QStringList IgnoreList;
    // Per mode: music, pictures, mail and the selection the results start with.
    TScanSettings Options;
    // The view the results are first sorted for.
    TViewMode ViewMode = vmTable;
};

// The request the settings make for a scan of AConfig in AMode.
TScanRequest MakeScanRequest(const TAppSettings& ASettings, const TScanConfig& AConfig, TComparisonMode AMode);
