// The scanning phase: the walk over the folders to scan, depth first, and
// the skip rules over every item found.

#include "uScanEngine.Pipeline.h"

#include "uAppData.h"
#include "uScanEngine.Internal.h"

using namespace ScanEngineInternal;

void TScanPipeline::AddExternalFiles()
{
    TScanImportData data;
    GuardedVoid("Failed to get detected duplicates", [&data] { AppDataModule().GetDetectedDuplicates(data); });
    // Without any reported file the scan takes every file, like a normal one.
    if (data.Files.isEmpty())
        return;
    LogInfo(QStringLiteral("External scan: a total of %1 files added").arg(data.Files.size()));
    E.SetFilesToScan(data.Files);
}

void TScanPipeline::ScanFolders(const QStringList& APaths)
{
    for (const QString& path : APaths) {
        if (Stopping())
            return;
        const std::unique_ptr<TFolder> folder = Guarded<std::unique_ptr<TFolder>>(
            "Failed to scan folder", nullptr, [&] { return FScanner.GetFolderByName(path); });
        if (!folder)
            continue;
        E.SetCurrentPath(folder->DisplayName());
        ScanFolder(*folder, true);
    }
}

void TScanPipeline::ScanFolder(TFolder& AFolder, bool ATopLevel)
{
    if (E.Status() != ssScanFolders)
        return;
    try {
        const QString name = AFolder.DisplayName();
        LogInfo(QStringLiteral("Scan folder: ") + name);
        E.SetCurrentPath(name);
        if (!CheckFolder(AFolder))
            return;
        if (FScanSubdirectories) {
            // Subfolders before the folder's own items.
            const TFolders subfolders = FScanner.GetFolders(AFolder);
            for (const auto& subfolder : subfolders) {
                if (E.Status() != ssScanFolders)
                    break;
                if (subfolder)
                    ScanFolder(*subfolder, false);
            }
        }
        if (E.Status() == ssScanFolders && (!ATopLevel || !FExcludeContainer))
            FScanner.ScanFolder(AFolder, ATopLevel);
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("Failed to scan folder"), e);
    } catch (...) {
        LogFailure(QStringLiteral("Failed to scan folder"));
    }
}

bool TScanPipeline::CheckFolder(TFolder& AFolder)
{
    if (!E.HasRegistry()) {
        AppLog().WriteLog(QStringLiteral("Folder skipped (unknown scan mode): ") + AFolder.DisplayName(),
                          TLogLevel::Errors);
        return false;
    }
    return Guarded("Failed to check folder", false, [&] {
        const bool included = FScanner.CheckFolder(AFolder, E.FScanSettings, E.FHiddenObjectsDetected);
        if (included)
            LogInfo(QStringLiteral("Folder included into scan: ") + AFolder.DisplayName());
        return included;
    });
}

void TScanPipeline::CheckFiles()
{
    const auto count = static_cast<std::int64_t>(E.FFiles.size());
    E.FSizeToProcess.store(0);
    E.FProcessedSize.store(0);
    E.FCountToProcess.store(count);
    E.FProcessedCount.store(0);
    ForEachPosition(E.FFiles.size(), [this, count](std::size_t APosition) {
        TFileInfo& item = *E.FFiles[APosition];
        const bool keep = E.CheckFile(item);  // never throws
        item.SetIsRemoved(!keep);
        if (!keep)
            E.FSkippedCount.fetch_add(1);
        else if (FIsEmptyFoldersScan)
            E.FDuplicateCount.fetch_add(1);  // each accepted empty folder counts at once
        const std::int64_t done = E.FProcessedCount.fetch_add(1) + 1;
        E.FPercentComplete.store(static_cast<float>(static_cast<double>(done) * 100.0 / static_cast<double>(count)));
        if (IsRefreshTick())
            E.SetCurrentPath(item.Name());
    });
}
