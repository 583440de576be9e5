#include "qvlMain.Engine.h"

#include "Common.AppLog.h"
#include "uAppSettings.h"
#include "uScanEngine.h"

#include <unordered_map>

namespace {

class TScanEngineLink final : public IMainFormEngine
{
public:
    explicit TScanEngineLink(TScanEngine& AEngine) : FEngine(AEngine) {}

    bool IsAvailableScanMode(TComparisonMode AMode) const override { return FEngine.IsAvailableScanMode(AMode); }
    void SetScanMode(TComparisonMode AMode) override { FEngine.SetScanMode(AMode); }
    TScannerFeatures SupportedFeatures() const override { return FEngine.SupportedFeatures(); }
    bool IsScanRunning() const override { return FEngine.IsScanRunning(); }
    bool NoDuplicatesFound() const override { return FEngine.Files().empty() || FEngine.DuplicateCount() == 0; }
    void ClearResults() override { FEngine.ClearResults(); }
    void ClearPreview(QImage* APreviewImage) override { FEngine.ClearPreview(APreviewImage); }
    void UpdateFilter(bool Sort) override { FEngine.UpdateFilter(Sort); }
    void UpdateScanSettings(const TScanConfig& AConfig) override { FEngine.UpdateScanSettings(AConfig); }
    TScanEngine* Engine() override { return &FEngine; }

    void InitializeScan(const TScanConfig& AConfig) override { FEngine.InitializeScan(AConfig); }
    // Pressing Start: the settings make the scan's request now.
    void StartScan(bool AExternal) override { FEngine.StartScan(AppSettings(), AExternal); }
    void SetFilesToScan(TPathList AFiles) override { FEngine.SetFilesToScan(std::move(AFiles)); }
    void StopScan() override { FEngine.StopScan(); }
    QString LastScanError() const override { return FEngine.LastScanError(); }
    TScannerProgressInfo ProgressInfo() override { return FEngine.ProgressInfo(); }
    void SortResults(TSupportedAttribute AAttr, TSortOrder AOrder) override { FEngine.SortResults(AAttr, AOrder); }
    TSupportedAttribute SortAttribute() const override { return FEngine.SortAttribute(); }
    TSortOrder SortOrder() const override { return FEngine.SortOrder(); }
    QUuid DataGuid() const override { return FEngine.DataGuid(); }
    TResultSnapshot ResultSnapshot() override;

    QStringList OptimizeFolders(const QStringList& Names) override
    {
        QStringList names;
        for (const TFolderEntry& entry : FolderEntries(Names, false))
            names << entry.DisplayName;
        return names;
    }

    TFolderEntries FolderEntries(const QStringList& Names, bool AExistingOnly) override
    {
        const bool local = FEngine.SupportedFeatures().Contains(sfLocalFS);
        TFolders folders;
        for (const QString& name : Names) {
            std::unique_ptr<TFolder> folder = FEngine.GetFolderByName(name);
            if (!folder)
                continue;
            if (AExistingOnly && local && !folder->Exists()) {
                // Never dropped without a word: the user listed it.
                AppLog().WriteLog(QStringLiteral("Folder removed from the list (no longer exists): ")
                                      + folder->DisplayName(),
                                  TLogLevel::Warnings);
                continue;
            }
            folders.push_back(std::move(folder));
        }
        return Optimized(folders);
    }

    TFolderEntries SelectFolders(const QStringList& Names) override
    {
        TFolders folders;
        for (const QString& name : Names)
            if (std::unique_ptr<TFolder> folder = FEngine.GetFolderByName(name))
                folders.push_back(std::move(folder));
        FEngine.SelectFolders(folders);
        return Optimized(folders);
    }

    bool CheckValidDragDropData(const QMimeData* AData) override { return FEngine.CheckValidDragDropData(AData); }
    TSettingsInfo GetSettingsInfo() override { return FEngine.GetSettingsInfo(); }
    QStringList ScanData() const override { return FEngine.ScanSettings().ScanData; }
    void ResetResults() override { FEngine.ResetResults(); }

private:
    // The folders, optimised, as names only: no folder object outlives the call.
    TFolderEntries Optimized(TFolders& AFolders)
    {
        FEngine.OptimizeFolders(AFolders);
        TFolderEntries entries;
        for (const std::unique_ptr<TFolder>& folder : AFolders)
            if (folder)
                entries.push_back({folder->Name(), folder->DisplayName()});
        return entries;
    }

    TScanEngine& FEngine;
};

TResultSnapshot TScanEngineLink::ResultSnapshot()
{
    TResultSnapshot snapshot;
    snapshot.DataGuid = FEngine.DataGuid();
    TScanner* scanner = FEngine.CurrentScanner();
    const TScannerFeatures features = FEngine.SupportedFeatures();
    const bool links = scanner != nullptr && features.Contains(sfLocalFS);
    const bool colourUnsafe = AppSettings().ColorUnsafeSelection() && FEngine.CurrentScanMode() != cmEmptyFolders;
    // Only the further attributes the scanner has; the file columns are copied anyway.
    std::vector<TSupportedAttribute> extra;
    for (const TSupportedAttribute attr : FEngine.SupportedAttributes())
        if (attr >= atAlbum && attr <= atTimeReceived)
            extra.push_back(attr);
    std::unordered_map<TGroup*, bool> unsafe;

    snapshot.Rows.reserve(FEngine.Files().size());
    for (TFileInfo* item : FEngine.Files()) {
        TResultRow row;
        row.Item = item;
        TGroup* group = item->Group();
        row.GroupNo = item->GroupNo();
        row.GroupExpanded = group != nullptr && group->Expanded();
        row.Checked = item->IsChecked();
        row.Resolved = item->IsResolved();
        row.Master = item->GetAttributeValue(atMaster).toBool();
        row.SymLink = links && scanner->IsSymbolicLink(*item);
        row.HardLink = links && scanner->IsHardLink(*item);
        if (colourUnsafe && group != nullptr) {
            const auto it = unsafe.find(group);
            row.Unsafe = it != unsafe.end()
                             ? it->second
                             : (unsafe[group] = !group->CheckSafeSelection(false, FEngine.CurrentScanMode()));
        }
        row.Name = item->Name();
        row.DisplayPath = item->DisplayPath();
        row.Size = item->Size();
        row.Modified = item->Modified();
        for (const TSupportedAttribute attr : extra)
            row.Values.emplace_back(attr, item->GetAttributeValue(attr));
        snapshot.Rows.push_back(std::move(row));
    }
    return snapshot;
}

} // namespace

TFolderEntries IMainFormEngine::FolderEntries(const QStringList& Names, bool /*AExistingOnly*/)
{
    TFolderEntries entries;
    for (const QString& name : OptimizeFolders(Names))
        entries.push_back({name, name});
    return entries;
}

std::unique_ptr<IMainFormEngine> CreateMainFormEngine()
{
    return CreateMainFormEngine(ScanEngine());
}

std::unique_ptr<IMainFormEngine> CreateMainFormEngine(TScanEngine& AEngine)
{
    return std::make_unique<TScanEngineLink>(AEngine);
}
