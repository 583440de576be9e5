#pragma once

// The scanner registry: which scanner class serves each scan mode, the
// scanners made from them, and the current mode with its scanner.

#include "uScanTypes.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

class QMimeData;

// Raised by SetScanMode for a mode no scanner is registered for; the only
// exception the engine passes on.
class EUnknownScanMode : public std::runtime_error
{
public:
    EUnknownScanMode() : std::runtime_error("Unknown scan mode") {}
};

class TScannerRegistry final
{
public:
    // Every scanner made is given AHost to run its scans and report what it
    // leaves out to.
    explicit TScannerRegistry(IScanHost& AHost) : FHost(AHost) {}
    TScannerRegistry(const TScannerRegistry&) = delete;
    TScannerRegistry& operator=(const TScannerRegistry&) = delete;

    // Replaces an earlier registration for the mode. Start-up only.
    void AddScanner(TComparisonMode AScanMode, TScannerClass AScannerClass);
    bool IsAvailableScanMode(TComparisonMode AScanMode) const;
    bool HasRegistry() const { return !FScanModes.empty(); }
    // Raises EUnknownScanMode (mode unchanged) for an unregistered mode.
    void SetScanMode(TComparisonMode AMode);
    // The mode the next scan uses.
    TComparisonMode CurrentScanMode() const { return FCurrentScanMode.load(); }
    // Created on first use and kept; null without a registered class or when
    // its construction failed (logged).
    TScanner* CurrentScanner();

    // The current scanner's answers; without one, the empty answer.
    TSettingsInfo GetSettingsInfo();
    TScannerFeatures SupportedFeatures();
    std::vector<TSupportedAttribute> SupportedAttributes();
    bool Supports(TScannerFeature AFeature) { return SupportedFeatures().Contains(AFeature); }
    bool SupportsDelete() { return Supports(sfDelete); }
    bool SupportsDragDrop() { return Supports(sfDragDrop); }
    bool SupportsHardLink() { return Supports(sfHardLink); }
    bool SupportsSymLink() { return Supports(sfSymLink); }
    bool SupportsMove() { return Supports(sfMove); }
    bool SupportsRename() { return Supports(sfRename); }
    bool SupportsTrash() { return Supports(sfTrash); }
    bool SupportsUndo() { return Supports(sfUndo); }
    bool SupportsThreshold() { return Supports(sfThreshold); }
    bool CheckValidDragDropData(const QMimeData* AData);
    std::unique_ptr<TFolder> GetFolderByName(const QString& AFolderName);
    std::unique_ptr<TFolder> SelectFolder();
    void SelectFolders(TFolders& AFolders);

private:
    IScanHost& FHost;
    std::atomic<TComparisonMode> FCurrentScanMode{cmSHA256};
    std::map<TComparisonMode, TScannerClass> FScanModes;
    std::map<TComparisonMode, std::unique_ptr<TScanner>> FScanners;
    std::mutex FScannersLock;
    std::atomic<TScanner*> FCurrentScannerCache{nullptr};  // workers ask for the scanner per item
};
