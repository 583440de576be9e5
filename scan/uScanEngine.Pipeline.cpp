// The scan procedure that StartScan runs on the scan thread, phase by phase.

#include "uScanEngine.Pipeline.h"

#include "Common.AppRuntime.h"
#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "uAppData.h"
#include "uParallel.h"
#include "uScanEngine.Intake.h"
#include "uScanEngine.Internal.h"

#include <algorithm>

using namespace ScanEngineInternal;

void TScanEngine::ScanProc(bool AExternal)
{
    TScanner* scanner = CurrentScanner();
    if (scanner == nullptr) {
        // The registry had a class, but its scanner could not be made.
        SetLastScanError(QStringLiteral("no scanner for the current mode"));
        AppLog().WriteLog(QStringLiteral("Failed to scan: no scanner for the current mode"), TLogLevel::Errors);
        Synchronize([] {
            TMessageManager::DefaultManager().Send<TScanFailedMessage>(
                nullptr, QStringLiteral("no scanner for the current mode"));
        });
        return;
    }
    TScanPipeline(*this, *scanner, FRequest, AExternal).Run();
}

TScanPipeline::TScanPipeline(TScanEngine& AEngine, TScanner& AScanner, const TScanRequest& ARequest,
                             bool AExternal)
    : E(AEngine), FScanner(AScanner), FRequest(ARequest), FExternal(AExternal),
      FIsEmptyFoldersScan(ARequest.Mode == cmEmptyFolders)
{
}

void TScanPipeline::Run()
{
    try {
        Start();
        ScanningPhase();
        AnalysisPhase();
        ProcessingPhase();
        ComparisonPhase();
        BuildResults();
    } catch (const std::exception& e) {
        Fail(QString::fromUtf8(e.what()));
    } catch (...) {
        Fail(QStringLiteral("Unknown exception"));
    }
    E.SetListingEntries(false);
    ReleaseLoadedList();
}

void TScanPipeline::ReleaseLoadedList()
{
    // The list a loaded scan was limited to has served: for a scan file of
    // two million items it held some 170 MB, and the allocator's heaps keep
    // the freed blocks of the lookups unless told.
    if (E.ListToScan().isEmpty())
        return;
    E.ReleaseListToScan();
    ReleaseFreedMemory();
}

void TScanPipeline::Start()
{
    E.SetLastScanError(QString());
    E.BeginCacheWrite();
    // What earlier writes left untold (a stopped scan's) is in the log.
    static_cast<void>(AppDataModule().TakeWriteFailure());
    E.Progress().HiddenObjectsMark().store(false);
    E.ResetPreparedMasks();
    E.Progress().SetTotalCount(0);
    E.SetListingEntries(true);
    E.Progress().Stopwatch().Start();
    FScanner.Prepare(FRequest);
}

void TScanPipeline::ScanningPhase()
{
    if (!BeginPhase(QStringLiteral("Scanning phase started"), ssScanFolders))
        return;
    if (FExternal)
        AddExternalFiles();

    const TScanConfig& config = FRequest.Config;
    E.SetScanningMaster(true);
    ScanFolders(config.IncludePaths);
    E.SetScanningMaster(false);
    if (FScanner.ScanExcludedFolders())
        ScanFolders(config.ExcludePaths);
    if (!E.ListToScan().isEmpty() && !FSourceFailed.load()) {
        // No folder visit: the listed files go straight into the list.
        TWalkIntake intake(E);
        FScanner.ScanFiles(E.ListToScan(), E.LeftOutTally(), intake);
    }
    // What the rules leave out from here on was an item already.
    E.SetListingEntries(false);
    // What was listed before the source failed is no result: the scan fails.
    // A stop requested meanwhile ends it as stopped instead.
    if (FSourceFailed.load() && !Stopping()) {
        std::lock_guard guard(FSourceFailureLock);
        throw EScanSourceError(FSourceFailure.toStdString());
    }
    LogInfo(QStringLiteral("A total of %1 files found").arg(E.AllFiles().size()));

    if (!Stopping() && (E.AllFiles().size() > 1 || FIsEmptyFoldersScan))
        CheckFiles();
    EndPhase(QStringLiteral("Scanning phase finished"), true);
}

void TScanPipeline::AnalysisPhase()
{
    const std::size_t needed = FIsEmptyFoldersScan ? 1 : 2;
    if (Stopping() || E.AllFiles().size() < needed)
        return;
    if (!BeginPhase(QStringLiteral("Analysis phase started"), ssAnalysing))
        return;

    LogInfo(QStringLiteral("Removing skipped files..."));
    const int remaining = E.DeleteRemovedItems();
    LogInfo(QStringLiteral("Files remaining after verification: %1").arg(remaining));

    if (E.Progress().HiddenObjectsMark().exchange(false)) {
        LogInfo(QStringLiteral("Hidden objects detected"));
        Synchronize([] { TMessageManager::DefaultManager().Send<THiddenObjectsDetected>(nullptr); });
    }

    // An exact match needs a partner of its size: both filters in one step,
    // which orders by UUID only the items of one size.
    const bool exact = !FIsEmptyFoldersScan && FScanner.ExactMatch();
    if (exact && !Stopping()) {
        const TScanEngine::TExactFilterCounts counts = E.FilterByUUIDAndSize();
        LogInfo(QStringLiteral("Files remaining after filtering by UUID: %1").arg(counts.AfterUUID));
        LogInfo(QStringLiteral("Files remaining after filtering by size: %1").arg(counts.AfterSize));
    } else if (!Stopping()) {
        const int count = E.FilterByUUID();
        LogInfo(QStringLiteral("Files remaining after filtering by UUID: %1").arg(count));
    }

    if (!FIsEmptyFoldersScan) {
        if (const auto sizeBound = exact ? nullptr : FScanner.SizeBoundTest(); sizeBound && !Stopping()) {
            const int count = E.DropLoneSizes(sizeBound);
            LogInfo(QStringLiteral("Files remaining after filtering by size: %1").arg(count));
        }
        // A single item cannot have a duplicate.
        if (E.AllFiles().size() == 1)
            EmptyItemList();
        if (!Stopping()) {
            if (auto prepare = E.ImageComparisonPreparation()) {
                const TImageComparisonSettings& image = FRequest.Options.ImageComparison();
                prepare(static_cast<double>(image.Accuracy()), image.ImageSize());
            }
            if (FScanner.AnalyzeFiles(E.AllFiles(), true))
                RunPreparation(true);
        }
    }
    EndPhase(QStringLiteral("Analysis phase finished"), false);
}

void TScanPipeline::ProcessingPhase()
{
    if (FIsEmptyFoldersScan || E.AllFiles().size() < 2 || Stopping())
        return;
    if (!BeginPhase(QStringLiteral("Processing phase started"), ssProcessing))
        return;
    if (FScanner.AnalyzeFiles(E.AllFiles(), false))
        RunPreparation(false);
    // The preparation may have dropped items.
    E.DeleteRemovedItems();
    EndPhase(QStringLiteral("Processing phase finished"), true);
}

void TScanPipeline::ComparisonPhase()
{
    if (FIsEmptyFoldersScan)
        return;
    if (E.AllFiles().size() < 2 || Stopping()
        || !BeginPhase(QStringLiteral("Comparison phase started"), ssComparing)) {
        EmptyItemList();
        return;
    }
    E.Progress().SetCurrentPath(QString());
    LogInfo(QStringLiteral("Files to compare: %1").arg(E.AllFiles().size()));

    std::vector<TFileInfo*> items;
    items.reserve(E.AllFiles().size());
    for (const auto& item : E.AllFiles())
        items.push_back(item.get());
    const std::vector<TDuplicateGroup> groups = TSimilarFilesGrouper::BuildGroups(items, FScanner, FScanner, &E.Progress());
    E.AssignGroups(groups);
    LogInfo(QStringLiteral("New engine: groups detected = %1").arg(groups.size()));
    EndPhase(QStringLiteral("Comparison phase finished"), true);
}

void TScanPipeline::BuildResults()
{
    LogInfo(QStringLiteral("Building result list..."));
    E.Progress().SetStatus(ssFinishing);

    // Items whose data never became usable leave their groups before they
    // are freed.
    E.DeleteUnusableItems();

    std::int64_t duplicates = 0;
    std::int64_t duplicatesSize = 0;
    for (const auto& group : E.GroupList()) {
        const auto& files = group->Files();
        for (std::size_t i = 1; i < files.size(); ++i) {
            ++duplicates;
            duplicatesSize += files[i]->Size();
        }
    }
    TProcessingParams params;
    FScanner.ProcessGroups(E.GroupList(), E.AllFiles(), params);
    E.Progress().SetDuplicateCount(duplicates - params.RemovedDuplicateCount);
    E.Progress().SetDuplicatesSize(duplicatesSize - params.RemovedDuplicatesSize);

    // A scanner's post-processing may have freed items of the list: no group
    // may keep pointing to one (the pointers are compared, never followed).
    // A sorted array: 8 bytes an item where a hash set took 40.
    std::vector<const TFileInfo*> alive;
    alive.reserve(E.AllFiles().size());
    for (const auto& item : E.AllFiles())
        alive.push_back(item.get());
    Parallel::SortTotal(alive.begin(), alive.end(), std::less<>());
    Parallel::ForEachChunk(E.GroupList().size(), 256, [&](std::size_t ABegin, std::size_t AEnd) {
        for (std::size_t g = ABegin; g < AEnd; ++g)
            std::erase_if(E.GroupList()[g]->Files(), [&alive](const TFileInfo* item) {
                return !std::binary_search(alive.begin(), alive.end(), item, std::less<>());
            });
    });

    if (FIsEmptyFoldersScan)
        E.Progress().SetDuplicateCount(static_cast<std::int64_t>(E.AllFiles().size()));
    else
        E.FinishGroups();

    // The totals describe the final list, after the lone items have gone.
    std::int64_t totalSize = 0;
    for (const auto& item : E.AllFiles())
        totalSize += item->Size();
    E.Progress().SetTotalCount(static_cast<std::int64_t>(E.AllFiles().size()));
    E.Progress().SetTotalFilesSize(totalSize);
    E.Progress().Stopwatch().Stop();

    LogInfo(QStringLiteral("Apply filter and auto-select results"));
    TResultList& results = E.Results();
    results.ResetFilterCategory(CategoryAll);
    results.ApplyFilter();
    results.ResetSortState(atGroup, soAsc, FRequest.ViewMode);
    results.UpdateSort();
    ApplySelection();

    // The hashes saved during the scan reach the cache file now, not at
    // exit, and in the background: the results need not wait for the file.
    if (FRequest.Search.CacheFileInfo)
        GuardedVoid("Failed to flush the hash cache", [this] { E.StartCacheFlush(); });
    LogInfo(QStringLiteral("Finished scan: ") + FScanner.Name());
    TResultList::SendResultSetChanged();
}

void TScanPipeline::ApplySelection()
{
    if (E.ListToScan().HasChecked()) {
        const auto checked = [this](const QString& APath) {
            return E.ListToScan().Find(APath) == TPathList::TMark::Checked;
        };
        for (TFileInfo* item : E.Results().FilteredFiles())
            item->SetIsChecked(checked(item->FullName()) || checked(item->DisplayName()));
        return;
    }
    TAutoSelectParams params = EmptyAutoSelectParams;
    const int rule = FScanner.DefaultSelectMethod();
    const TScanSettings& options = FRequest.Options;
    if (rule == 10) {
        params.Key = options.AutoSelKeepFileType();
    } else if (rule == 14) {
        params.Key = options.AutoSelKeepFolder();
        params.Value = options.AutoSelIncludeSubfolders() ? QStringLiteral("True") : QStringLiteral("False");
    }
    if (rule >= 1 && rule <= AutoSelectRuleCount)
        E.AutoSelect(static_cast<std::uint8_t>(rule), params, true);
}

void TScanPipeline::Fail(const QString& ADetail)
{
    AppLog().WriteLogException(QStringLiteral("Failed to scan"), ADetail);
    // Partial results of a failed scan would read as "no duplicates" or as
    // groups nobody verified: drop them all, detached from every list first.
    GuardedVoid("Failed to discard the results of a failed scan", [this] {
        E.DeleteItemsIf([](const TFileInfo&) { return true; });
        E.GroupList().clear();
        E.Results().ClearLists();
    });
    E.Progress().SetTotalCount(0);
    E.Progress().SetTotalFilesSize(0);
    E.Progress().SetDuplicateCount(0);
    E.Progress().SetDuplicatesSize(0);
    E.Progress().Stopwatch().Stop();
    E.SetLastScanError(ADetail.isEmpty() ? QStringLiteral("Unknown exception") : ADetail);
    Synchronize([ADetail] { TMessageManager::DefaultManager().Send<TScanFailedMessage>(nullptr, ADetail); });
}
