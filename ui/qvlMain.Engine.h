#pragma once

#include "qvlMain.ResultRows.h"
#include "uScanTypes.Enums.h"
#include "uScanTypes.Records.h"

#include <QStringList>

class QImage;
class TScanEngine;

#include <memory>

// What the main window asks of the scan engine. The window never acts on
// scanned items itself; every question and command goes through here, so a
// test can stand in for the engine and its scanners.
class IMainFormEngine
{
public:
    virtual ~IMainFormEngine() = default;

    virtual bool IsAvailableScanMode(TComparisonMode AMode) const = 0;
    // Only called for an available mode.
    virtual void SetScanMode(TComparisonMode AMode) = 0;
    // The current scanner's features; empty without a scanner.
    virtual TScannerFeatures SupportedFeatures() const = 0;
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
    // Only requests the stop; the end comes as ssFinished.
    virtual void StopScan() {}
    virtual TScannerProgressInfo ProgressInfo() { return {}; }
    // A copy of the visible result list (main thread, while no worker changes it).
    virtual TResultSnapshot ResultSnapshot() { return {}; }
    // Sorts the result list; the engine then announces the new order.
    virtual void SortResults(TSupportedAttribute /*AAttr*/, TSortOrder /*AOrder*/) {}
    virtual TSupportedAttribute SortAttribute() const { return atGroup; }
    virtual TSortOrder SortOrder() const { return soAsc; }
    virtual QUuid DataGuid() const { return {}; }

    bool Supports(TScannerFeature AFeature) const { return SupportedFeatures().Contains(AFeature); }
    bool SupportsUndo() const { return Supports(sfUndo); }
    bool SupportsThreshold() const { return Supports(sfThreshold); }
};

// A scan engine as the main window sees it; by default the application's one.
std::unique_ptr<IMainFormEngine> CreateMainFormEngine();
std::unique_ptr<IMainFormEngine> CreateMainFormEngine(TScanEngine& AEngine);
