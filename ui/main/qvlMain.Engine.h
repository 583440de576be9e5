#pragma once

#include "qvlMain.ResultRows.h"
#include "qvlSettings.Engine.h"
#include "uScanTypes.Enums.h"
#include "uScanTypes.Records.h"

#include <QStringList>

class QImage;
class QMimeData;
class TScanEngine;

#include <memory>
#include <vector>

// One folder of a step-1 list: the scanner's name for it (what the settings
// keep and the scan searches) and the text the list shows.
struct TFolderListEntry
{
    QString Name;
    QString DisplayName;

    bool operator==(const TFolderListEntry&) const = default;
};
using TFolderListEntries = std::vector<TFolderListEntry>;

// What the main window asks of the scan engine. The window never acts on
// scanned items itself; every question and command goes through here, so a
// test can stand in for the engine and its scanners. It answers the settings
// dialog too.
class IMainFormEngine : public ISettingsEngine
{
public:
    // Only called for an available mode.
    virtual void SetScanMode(TComparisonMode AMode) = 0;
    virtual bool IsScanRunning() const = 0;
    // The visible result list is empty or the scan found no duplicate.
    virtual bool NoDuplicatesFound() const = 0;
    virtual void ClearResults() = 0;
    // The current scanner forgets its preview in the image (and stops drawing into it).
    virtual void ClearPreview(QImage* APreviewImage) = 0;
    virtual void UpdateFilter(bool Sort) = 0;
    virtual void UpdateScanSettings(const TScanConfig& AConfig) = 0;
    // The current scanner's folder for each name or path (names it does not
    // know are dropped), de-duplicated and with nested folders folded into
    // their parents; answers the folders' display names.
    virtual QStringList OptimizeFolders(const QStringList& Names) = 0;

    // The engine itself, for the result views that work on its items; null
    // for a stand-in.
    virtual TScanEngine* Engine() { return nullptr; }
    // ---- Scan control and the result list ----
    // A stand-in that never scans answers an empty list and no progress.
    virtual void InitializeScan(const TScanConfig&) {}
    virtual void StartScan(bool /*AExternal*/) {}
    // Limits the next scan to the listed items ("+" marks the ones to check
    // again); after InitializeScan.
    virtual void SetFilesToScan(TPathList /*AFiles*/) {}
    // Only requests the stop; the end comes as ssFinished.
    virtual void StopScan() {}
    // Why the last scan failed (its results were discarded); empty when it did not.
    virtual QString LastScanError() const { return {}; }
    virtual TScannerProgressInfo ProgressInfo() { return {}; }
    // A copy of the visible result list (main thread, while no worker changes it).
    virtual TResultSnapshot ResultSnapshot() { return {}; }
    // Brings the checks, resolutions, safety and expansion of ASnapshot's rows
    // up to date in place, when its rows are still the visible list's items in
    // its order; false when they are not (a new snapshot is needed then).
    virtual bool RefreshRowStates(TResultSnapshot& /*ASnapshot*/) { return false; }
    // Sorts the result list; the engine then announces the new order.
    virtual void SortResults(TSupportedAttribute /*AAttr*/, TSortOrder /*AOrder*/) {}
    virtual TSupportedAttribute SortAttribute() const { return atGroup; }
    virtual TSortOrder SortOrder() const { return soAsc; }
    virtual QUuid DataGuid() const { return {}; }

    // ---- What to scan (step 1). The defaults suit an engine without a
    // scanner of its own (names stand for themselves, nothing is picked,
    // dropped or stored). ----
    // The current scanner's folders for the names, optimised as above; with
    // AExistingOnly a local scanner's folders that are gone are dropped.
    virtual TFolderListEntries FolderEntries(const QStringList& Names, bool AExistingOnly = false);
    // The folders of the names plus those the user picks in the current
    // scanner's folder picker, optimised.
    virtual TFolderListEntries SelectFolders(const QStringList& Names) { return FolderEntries(Names); }
    // The first folder SelectFolders answers for no names.
    QString PickFolder() override;
    // Whether the current scanner takes dragged data as folders.
    virtual bool CheckValidDragDropData(const QMimeData* /*AData*/) { return false; }
    // The current scanner's names in the settings; empty without a scanner.
    virtual TSettingsInfo GetSettingsInfo() { return {}; }
    // The current scanner's stored data lines of the scan configuration.
    virtual QStringList ScanData() const { return {}; }
    // Forgets the results of the previous mode at once: no undo entry, as
    // nothing of them can be acted on in another mode.
    virtual void ResetResults() { ClearResults(); }

    bool Supports(TScannerFeature AFeature) const { return SupportedFeatures().Contains(AFeature); }
    bool SupportsUndo() const { return Supports(sfUndo); }
    bool SupportsThreshold() const { return Supports(sfThreshold); }
    bool SupportsDragDrop() const { return Supports(sfDragDrop); }
};

// A scan engine as the main window sees it; by default the application's one.
std::unique_ptr<IMainFormEngine> CreateMainFormEngine();
std::unique_ptr<IMainFormEngine> CreateMainFormEngine(TScanEngine& AEngine);
