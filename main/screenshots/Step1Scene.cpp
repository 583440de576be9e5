/*
 * Builds the first step of the main form with sample data and saves a screenshot of it in the
 * light and in the dark theme. Two static scene objects each hold a lambda that calls RenderStep1,
 * which fills the application settings before it creates the form. The scene engine handed to the
 * form reports the same group and key names that the samples are saved under, so both places must
 * change together.
 */
#include "Screenshots.h"

#include "aAppStyles.h"
#include "qvlMain.h"
#include "uAppSettings.h"

#include <QDir>
#include <QLineEdit>
#include <QSlider>

namespace {

// A local scanner's step 1: folders shown as named, every option area on.
class TStep1SceneEngine final : public TIdleSceneEngine
{
public:
    TStep1SceneEngine()
        : TIdleSceneEngine({sfLocalFS, sfFileTypeFilter, sfPreview, sfFileMask, sfFileSizeLimits, sfThreshold, sfDragDrop})
    {
    }
    bool IsAvailableScanMode(TComparisonMode AMode) const override
    {
        return AMode == cmStandard || AMode == cmSHA256 || AMode == cmBBB || AMode == cmFAST || AMode == cmMusic ||
               AMode == cmEmptyFolders;
    }
    TSettingsInfo GetSettingsInfo() override
    {
        return {QStringLiteral("Scene.Settings"), QStringLiteral("Scene.Settings.Data"),
                QStringLiteral("IncludeFolders"), QStringLiteral("ExcludeFolders"),
                QStringLiteral("IncludeMasks"),   QStringLiteral("ExcludeMasks"),
                QStringLiteral("*.*")};
    }
};

void RenderStep1(TAppThemeMode Theme, const char* ThemeName)
{
    RegisterAppFonts();
    AppSettings().SetAppTheme(Theme);
    const QString home = QDir::homePath();
    AppSettings().SaveFolders({home + QStringLiteral("/Pictures"), home + QStringLiteral("/Music/Live & more"),
                               QStringLiteral("/media/backup/Photos 2019")},
                              QStringLiteral("Scene.Settings"), QStringLiteral("IncludeFolders"));
    AppSettings().SaveFolders({home + QStringLiteral("/Pictures/Thumbnails")}, QStringLiteral("Scene.Settings"),
                              QStringLiteral("ExcludeFolders"));
    AppSettings().SaveMasks(QStringLiteral("*.JPG;*.PNG;*.HEIC;"), QStringLiteral("Scene.Settings"),
                            QStringLiteral("IncludeMasks"));
    // Fetched, changed and set back as a whole, so scan settings not named here keep their values.
    TScanSettings scan = AppSettings().ScanSettings();
    scan.SetMinFileSize(100 * 1024);
    scan.SetMaxFileSize(1024 * 1024);
    scan.SetSimilarityThreshold(85);
    AppSettings().SetScanSettings(scan);
    // Created after the settings are written, so that it starts from them rather than from earlier
    // values.
    TfmMain form(std::make_unique<TStep1SceneEngine>());
    form.SetCurrentStep(1);
    // The saved name differs from the scene's: main-step1-light saves main-step1-filled-light.
    SaveScreenshot(&form, QStringLiteral("main-step1-filled-%1").arg(QLatin1String(ThemeName)));
}

const TScreenshotScene light("main-step1-light", [] { RenderStep1(TAppThemeMode::Light, "light"); });
const TScreenshotScene dark("main-step1-dark", [] { RenderStep1(TAppThemeMode::Dark, "dark"); });

} // namespace
