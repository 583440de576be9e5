/*
 * Maps each scan mode to a factory, builds a mode's scanner the first time it is asked for, and
 * passes the engine's questions to the scanner of the current mode. CurrentScanner is the path
 * they take: an atomic cached pointer first, then the map of built scanners under FScannersLock,
 * then the factory. The factories are read without a lock, so registration must be over before
 * other threads ask.
 */
#include "uScannerRegistry.h"

#include "uScanEngine.Internal.h"

using namespace ScanEngineInternal;

void TScannerRegistry::AddScanner(TComparisonMode AScanMode, TScannerClass AScannerClass)
{
    // A scanner already built for the mode stays in FScanners and goes on being used; the new
    // factory serves only a mode not yet built.
    FScanModes[AScanMode] = std::move(AScannerClass);
}

bool TScannerRegistry::IsAvailableScanMode(TComparisonMode AScanMode) const
{
    return FScanModes.contains(AScanMode);
}

void TScannerRegistry::SetScanMode(TComparisonMode AMode)
{
    if (!IsAvailableScanMode(AMode))
        throw EUnknownScanMode();
    // The mode changes before the cache is cleared: in the reverse order another thread could
    // refill the cache with the old mode's scanner in between.
    FCurrentScanMode.store(AMode);
    FCurrentScannerCache.store(nullptr);
    GuardedVoid("Failed to activate scanner module", [this] {
        if (TScanner* scanner = CurrentScanner())
            scanner->Activate();
    });
}

TScanner* TScannerRegistry::CurrentScanner()
{
    if (TScanner* cached = FCurrentScannerCache.load(std::memory_order_acquire))
        return cached;
    if (FScanModes.empty())
        return nullptr;
    const TComparisonMode mode = FCurrentScanMode.load();
    {
        std::lock_guard lock(FScannersLock);
        if (auto it = FScanners.find(mode); it != FScanners.end()) {
            FCurrentScannerCache.store(it->second.get(), std::memory_order_release);
            return it->second.get();
        }
    }
    const auto registered = FScanModes.find(mode);
    // A mode registered with an empty factory counts as available, yet ends here with no scanner.
    if (registered == FScanModes.end() || !registered->second)
        return nullptr;
    // Built outside the lock: a scanner's constructor may ask the engine.
    std::unique_ptr<TScanner> created = Guarded<std::unique_ptr<TScanner>>(
        "Failed to instantiate scanner module", nullptr, [&] { return registered->second(); });
    if (!created)
        return nullptr;
    // The host is set before the scanner enters the map, where other threads can find it.
    created->SetHost(&FHost);
    created->SetLeftOutSink(&FHost);
    std::lock_guard lock(FScannersLock);
    // Two threads may both have built a scanner for the mode. The first one in stays; try_emplace
    // then leaves the second in created, which is destroyed on return, and both callers get the
    // first.
    auto [it, inserted] = FScanners.try_emplace(mode, std::move(created));
    // The mode may have changed during construction; the scanner is then kept for its own mode but
    // not cached as the current one.
    if (mode == FCurrentScanMode.load())
        FCurrentScannerCache.store(it->second.get(), std::memory_order_release);
    return it->second.get();
}

TSettingsInfo TScannerRegistry::GetSettingsInfo()
{
    return Guarded<TSettingsInfo>("Failed to get scanner settings info", TSettingsInfo(), [this] {
        TScanner* scanner = CurrentScanner();
        return scanner ? scanner->GetSettingsInfo() : TSettingsInfo();
    });
}

TScannerFeatures TScannerRegistry::SupportedFeatures()
{
    return Guarded<TScannerFeatures>("Failed to get scanner features", TScannerFeatures(), [this] {
        TScanner* scanner = CurrentScanner();
        return scanner ? scanner->SupportedFeatures() : TScannerFeatures();
    });
}

std::vector<TSupportedAttribute> TScannerRegistry::SupportedAttributes()
{
    return Guarded<std::vector<TSupportedAttribute>>("Failed to get scanner attributes", {}, [this] {
        TScanner* scanner = CurrentScanner();
        return scanner ? scanner->SupportedAttributes() : std::vector<TSupportedAttribute>();
    });
}

bool TScannerRegistry::CheckValidDragDropData(const QMimeData* AData)
{
    return Guarded("Failed to check drop data", false, [&] {
        TScanner* scanner = CurrentScanner();
        return scanner != nullptr && scanner->CheckValidDragDropData(AData);
    });
}

std::unique_ptr<TFolder> TScannerRegistry::GetFolderByName(const QString& AFolderName)
{
    return Guarded<std::unique_ptr<TFolder>>("Failed to get folder", nullptr, [&] {
        TScanner* scanner = CurrentScanner();
        return scanner ? scanner->GetFolderByName(AFolderName) : nullptr;
    });
}

std::unique_ptr<TFolder> TScannerRegistry::SelectFolder()
{
    return Guarded<std::unique_ptr<TFolder>>("Failed to select folder", nullptr, [&] {
        TScanner* scanner = CurrentScanner();
        return scanner ? scanner->SelectFolder() : nullptr;
    });
}

void TScannerRegistry::SelectFolders(TFolders& AFolders)
{
    GuardedVoid("Failed to select folders", [&] {
        // Without a scanner AFolders stays as the caller passed it.
        if (TScanner* scanner = CurrentScanner())
            scanner->SelectFolders(AFolders);
    });
}
