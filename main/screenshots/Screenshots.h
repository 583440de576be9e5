#pragma once

#include "qvlMain.Engine.h"

#include <QString>

#include <functional>

class QWidget;

// Offscreen pictures of the windows, for checking the look without a display.
// Each scene file registers its scenes with a static TScreenshotScene object;
// a scene builds its window and calls SaveScreenshot once or more.
class TScreenshotScene
{
public:
    using TRender = std::function<void()>;
    TScreenshotScene(const char* Name, TRender Render);
};

// Renders Widget (shown, laid out, events processed) into <out>/<Name>.png.
void SaveScreenshot(QWidget* Widget, const QString& Name);

// An engine with no scan and no results, for scenes that only show controls:
// a scene names the modes and features its scanner offers.
class TIdleSceneEngine : public IMainFormEngine
{
public:
    explicit TIdleSceneEngine(TScannerFeatures AFeatures) : FFeatures(AFeatures) {}
    bool IsAvailableScanMode(TComparisonMode) const override { return true; }
    void SetScanMode(TComparisonMode) override {}
    TScannerFeatures SupportedFeatures() const override { return FFeatures; }
    bool IsScanRunning() const override { return false; }
    bool NoDuplicatesFound() const override { return true; }
    void ClearResults() override {}
    void ClearPreview(QImage*) override {}
    void UpdateFilter(bool) override {}
    void UpdateScanSettings(const TScanConfig&) override {}
    QStringList OptimizeFolders(const QStringList& Names) override { return Names; }

private:
    TScannerFeatures FFeatures;
};
