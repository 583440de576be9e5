/*
 * Photographs the settings dialog page by page in both themes, and once more on the scan page with
 * the features of a cloud mode. The scenes write sample values into the shared AppSettings, build
 * the form over an engine that only states modes and features, and let LoadFromSettings fill the
 * controls. The settings therefore have to be complete before the form loads them.
 */
#include "Screenshots.h"

#include "Common.AppRuntime.h"
#include "aAppStyles.h"
#include "qvlMain.Engine.h"
#include "qvlSettings.h"
#include "uAppForms.h"
#include "uAppSettings.h"

#include <QTabWidget>

namespace {

// An engine in the standard mode that knows every scan option.
class TSceneEngine final : public TIdleSceneEngine
{
public:
    TSceneEngine()
        : TIdleSceneEngine({sfSkipSysAppFolders, sfSkipSysFiles, sfSkipTemporary, sfSkipZero, sfSkipSymLinks,
                            sfSkipRecycler, sfIncludeHidden, sfScanSubdirs, sfCacheFileInfo, sfRemoveEmptyFolders,
                            sfRemoveEmptyFiles, sfSkipXMP, sfScanArchives, sfCompareMusic, sfAudioFingerprint})
    {
    }
    // The base class offers every mode; refusing these two is what leaves the dialog without a
    // mail mode, so its mail page is hidden.
    bool IsAvailableScanMode(TComparisonMode AMode) const override { return AMode != cmOutlook && AMode != cmMacMail; }
};

// Every page of the settings dialog in one theme.
void RenderSettingsPages(bool Dark)
{
    RegisterAppFonts();
    // A fixed answer replaces the desktop's own preference, so the pictures come out alike on
    // machines with a light or a dark desktop.
    SetDarkPreferenceReader([] { return std::optional<bool>(false); });
    AppSettings().SetAppTheme(Dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
    ApplyAppAppearance(nullptr, Dark);
    AppSettings().SetIgnoreList({QStringLiteral("/proc"), QStringLiteral("/sys"), QStringLiteral("*/node_modules/*")});
    // "Keep files in specified folder", with its folder and clear button.
    TScanSettings scan = AppSettings().ScanSettings();
    scan.SetDefaultAutoSelection(14);
    scan.SetAutoSelKeepFolder(QStringLiteral("/home/me/Pictures/Keep"));
    // scan is a copy, so the two changes above take effect only once it is stored back.
    AppSettings().SetScanSettings(scan);
    TSceneEngine engine;
    TqvlSettingsForm form(engine);
    form.LoadFromSettings();
    // Matched to the tabs by position, hidden ones included: with the mail page at index 4
    // skipped, index 5 is still "logging". A tab that is added or moved needs the same change
    // here, and there must be at least as many names as tabs.
    const char* const names[] = {"general", "scan", "image", "music", "email",
                                 "logging", "ignore", "sounds", "support"};
    for (int i = 0; i < form.Pages->count(); ++i) {
        if (!form.Pages->isTabVisible(i))
            continue;   // the mail page, without a mail mode
        form.Pages->setCurrentIndex(i);
        SaveScreenshot(&form, QStringLiteral("settings-%1-%2")
                                  .arg(QLatin1String(names[i]), Dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }
}

// The scan settings of a cloud mode: "Include file size" shows, always disabled.
const TScreenshotScene settingsCloud("settings-scan-cloud", [] {
    RegisterAppFonts();
    for (const bool dark : {false, true}) {
        SetDarkPreferenceReader([] { return std::optional<bool>(false); });
        AppSettings().SetAppTheme(dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
        ApplyAppAppearance(nullptr, dark);
        // The plain idle engine is enough here, since only the feature list matters: it names file
        // size, file name, extension and the cache, and none of the skip options.
        TIdleSceneEngine engine({sfIncludeFileSize, sfIncludeFileName, sfIncludeExtension, sfCacheFileInfo});
        TqvlSettingsForm form(engine);
        form.LoadFromSettings();
        // Index 1 is the scan page, the second entry in the list of names above.
        form.Pages->setCurrentIndex(1);
        SaveScreenshot(&form, dark ? QStringLiteral("settings-scan-cloud-dark") : QStringLiteral("settings-scan-cloud-light"));
    }
});

const TScreenshotScene settingsLight("settings-light", [] { RenderSettingsPages(false); });
const TScreenshotScene settingsDark("settings-dark", [] { RenderSettingsPages(true); });

} // namespace
