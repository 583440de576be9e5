#include "qvlMain.Engine.h"

#include "uScanEngine.h"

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

    QStringList OptimizeFolders(const QStringList& Names) override
    {
        TFolders folders;
        for (const QString& name : Names)
            if (std::unique_ptr<TFolder> folder = FEngine.GetFolderByName(name))
                folders.push_back(std::move(folder));
        FEngine.OptimizeFolders(folders);
        QStringList names;
        for (const std::unique_ptr<TFolder>& folder : folders)
            names << folder->DisplayName();
        return names;
    }

private:
    TScanEngine& FEngine;
};

} // namespace

std::unique_ptr<IMainFormEngine> CreateMainFormEngine()
{
    return CreateMainFormEngine(ScanEngine());
}

std::unique_ptr<IMainFormEngine> CreateMainFormEngine(TScanEngine& AEngine)
{
    return std::make_unique<TScanEngineLink>(AEngine);
}
