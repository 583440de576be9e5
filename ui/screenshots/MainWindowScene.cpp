/*
 * Pictures the main window at steps 1 to 3 and dimmed, once per theme, over a stub engine that
 * never scans. The folders arrive through the message manager, so the window has to exist before
 * they are sent.
 */
#include "Screenshots.h"

#include "qvlMain.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"

namespace {

// A local-file scanner's answers, so every step shows its full set of controls.
class TSceneEngine final : public IMainFormEngine
{
public:
    bool IsAvailableScanMode(TComparisonMode) const override { return true; }
    void SetScanMode(TComparisonMode) override {}
    TScannerFeatures SupportedFeatures() const override
    {
        // The window picks its controls by these features; leaving one out may hide controls from
        // the pictures.
        return {sfLocalFS, sfFileTypeFilter, sfPreview, sfFileMask, sfFileSizeLimits, sfUndo};
    }
    bool IsScanRunning() const override { return false; }
    // With no scan running, this makes the start button read GO BACK at step 2.
    bool NoDuplicatesFound() const override { return true; }
    void ClearResults() override {}
    void ClearPreview(QImage*) override {}
    void UpdateFilter(bool) override {}
    void UpdateScanSettings(const TScanConfig&) override {}
    // Unchanged names, so the folder list shows exactly the two paths sent.
    QStringList OptimizeFolders(const QStringList& Names) override { return Names; }
};

void RenderMainWindow(TAppThemeMode Theme, const char* ThemeName)
{
    AppSettings().SetAppTheme(Theme);
    TfmMain form(std::make_unique<TSceneEngine>());
    // Two folders handed over, as a second start would.
    TMessageManager::DefaultManager().SendMessage(
        nullptr, TExternalStringMessage(QStringLiteral("/home/me/Pictures\n/home/me/Music/<b>Live</b> & more")));
    for (int step = 1; step <= 3; ++step) {
        form.SetCurrentStep(step);
        // Step 1 in the light theme is saved as main-step1-light.
        SaveScreenshot(&form, QStringLiteral("main-step%1-%2").arg(step).arg(QLatin1String(ThemeName)));
    }
    // The loop has ended at step 3, so that is the page seen dimmed.
    form.Fade(true);
    SaveScreenshot(&form, QStringLiteral("main-dimmed-%1").arg(QLatin1String(ThemeName)));
}

TScreenshotScene light("main-light", [] { RenderMainWindow(TAppThemeMode::Light, "light"); });
TScreenshotScene dark("main-dark", [] { RenderMainWindow(TAppThemeMode::Dark, "dark"); });

} // namespace
