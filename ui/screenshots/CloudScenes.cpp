#include "Screenshots.h"

#include "Common.AppRuntime.h"
#include "aAppStyles.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uOAuth2.h"

#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// The cloud sign-in dialog as Dropbox opens it, with a pasted code.
void RenderSignIn(bool Dark, const char* Name)
{
    RegisterAppFonts();
    SetDarkPreferenceReader([] { return std::optional<bool>(false); });
    AppSettings().SetAppTheme(Dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
    ApplyAppAppearance(nullptr, Dark);
    QWidget mainForm;
    mainForm.resize(1024, 730);
    SetApplicationMainForm(&mainForm);
    TScopedModalAnswerer answer([Name](QDialog& d) {
        auto& dlg = dynamic_cast<TOAuth2&>(d);
        dlg.mAuthCode->setPlainText(QStringLiteral("sl.B3xQk9Xa7c2mPqRz-example-code"));
        SaveScreenshot(&dlg, QLatin1String(Name));
        dlg.btnCancel->click();
    });
    TOAuth2::RequestAuthCode(QStringLiteral("https://www.dropbox.com/oauth2/authorize?response_type=code"),
                             QStringLiteral("Dropbox"), [](const QString&) { return true; });
    SetApplicationMainForm(nullptr);
}

const TScreenshotScene signInLight("cloud-sign-in-light", [] { RenderSignIn(false, "cloud-sign-in-light"); });
const TScreenshotScene signInDark("cloud-sign-in-dark", [] { RenderSignIn(true, "cloud-sign-in-dark"); });

} // namespace
