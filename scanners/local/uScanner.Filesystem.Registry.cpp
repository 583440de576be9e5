// Which local scan modes exist, in the order the engine learns them.

#include "uScanner.Filesystem.h"

#include "uImageProcessor.h"
#include "uScanEngine.h"
#include "uScanner.Filesystem.EmptyFolders.h"
#include "uScanner.Filesystem.Music.h"
#include "uScanner.Filesystem.Standard.h"
#include "uScanner.Music.Mac.h"
#include "uScanner.Photos.h"

const std::vector<TScanModeRegistration>& FilesystemScanModes()
{
    // Each further mode is one line here, with its condition when it has one.
    static const std::vector<TScanModeRegistration> modes = {
        {cmSHA256, ScannerClass<TScannerSHA256>(), {}},
        {cmBBB, ScannerClass<TScannerBBB>(), {}},
        {cmFAST, ScannerClass<TScannerFAST>(), {}},
        {cmFolderComparison, ScannerClass<TScannerMaster>(), {}},
        {cmEmptyFolders, ScannerClass<TScannerEmptyFolders>(), {}},
        {cmStandard, ScannerClass<TScannerStandard>(), {}},
        {cmMusic, ScannerClass<TScannerMusic>(), [] { return TBass::Available(); }},
        // The libraries of applications Linux does not have: only where the
        // script runner reaches one that answers.
        {cmMacMusic, ScannerClass<TScannerMacMusic>(), [] { return TBass::Available() && GetMusicAppVersion(); }},
        {cmPhotos, ScannerClass<TScannerPhotos>(), [] { return GetPhotosAppVersion(); }},
    };
    return modes;
}

void RegisterFilesystemScanModes(TScanEngine& AEngine)
{
    for (const TScanModeRegistration& mode : FilesystemScanModes())
        if (!mode.Available || mode.Available())
            AEngine.Registry().AddScanner(mode.Mode, mode.Class);
    // Every analysis first sets up the image comparison from the settings.
    AEngine.SetImageComparisonPreparation(&PrepareImageComparison);
}
