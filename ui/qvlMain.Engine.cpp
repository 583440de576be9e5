/*
 * The main window's questions and commands are passed straight to the scan engine here, except
 * those about folders. For these, names are resolved to folder objects, the engine optimises the
 * list, and plain names go back to the window.
 */
#include "qvlMain.Engine.h"

#include "uScanEngine.h"

namespace {

// Holds the engine by reference and does not own it, so the engine must outlive the link.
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

    QStringList OptimizeFolders(const QStringList& Names) override
    {
        QStringList names;
        for (const TFolderEntry& entry : FolderEntries(Names, false))
            names << entry.DisplayName;
        return names;
    }

    // Names the engine cannot resolve are dropped. AExistingOnly has effect only when the scanner
    // has sfLocalFS; folders of other scanners are kept without asking whether they exist.
    TFolderEntries FolderEntries(const QStringList& Names, bool AExistingOnly) override
    {
        const bool local = FEngine.SupportedFeatures().Contains(sfLocalFS);
        TFolders folders;
        for (const QString& name : Names) {
            std::unique_ptr<TFolder> folder = FEngine.GetFolderByName(name);
            if (folder && (!AExistingOnly || !local || folder->Exists()))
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
        // The engine receives the folders as named, before they are optimised; the optimised list
        // is what the caller gets back.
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
