#include "Screenshots.h"

#include "FMX.BalloonHint.h"
#include "qvlMain.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"

#include <QApplication>
#include <QEvent>

namespace {

// A local-file scanner's answers, so every step shows its full set of controls.
class TSceneEngine final : public TIdleSceneEngine
{
public:
    TSceneEngine() : TIdleSceneEngine({sfLocalFS, sfFileTypeFilter, sfPreview, sfFileMask, sfFileSizeLimits, sfUndo}) {}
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
        SaveScreenshot(&form, QStringLiteral("main-step%1-%2").arg(step).arg(QLatin1String(ThemeName)));
    }
    // The tip of the settings menu, as the mouse comes onto its button.
    form.SetCurrentStep(1);
    const bool tips = AppSettings().ShowTips();
    AppSettings().SetShowTips(true);
    // Tips show only in the active window.
    form.show();
    form.activateWindow();
    QApplication::processEvents();
    if (auto* menu = form.findChild<QWidget*>(QStringLiteral("btnTopRightMenu"))) {
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(menu, &enter);
        SaveScreenshot(&form, QStringLiteral("main-tip-settings-%1").arg(QLatin1String(ThemeName)));
        HideBalloonHint();
    }
    AppSettings().SetShowTips(tips);
    form.Fade(true);
    SaveScreenshot(&form, QStringLiteral("main-dimmed-%1").arg(QLatin1String(ThemeName)));
}

TScreenshotScene light("main-light", [] { RenderMainWindow(TAppThemeMode::Light, "light"); });
TScreenshotScene dark("main-dark", [] { RenderMainWindow(TAppThemeMode::Dark, "dark"); });

} // namespace
