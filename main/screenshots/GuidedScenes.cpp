/*
 * Renders pictures of the welcome screen, the update and about dialogs, the duplicates notice, the
 * wizard and the assistant. Static TScreenshotScene objects hand their lambdas over during static
 * initialisation; main() runs them later, once the application object exists. A scene sets the
 * theme through Prepare, builds its window on the stack, drives it by emitting signals or setting
 * widgets directly, and saves a picture at each stage. Scenes that register a local widget as the
 * application's main form set it back to null before the widget is destroyed.
 */
#include "Screenshots.h"

#include "About.h"
#include "aAppStyles.h"
#include "qvlAssistant.h"
#include "qvlDuplicatesDetected.h"
#include "qvlMain.h"
#include "qvlUpdate.Dialog.h"
#include "qvlWizard.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uLinkLabel.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>

namespace {

class TSceneEngine final : public TIdleSceneEngine
{
public:
    TSceneEngine() : TIdleSceneEngine({sfLocalFS, sfFileTypeFilter, sfPreview, sfFileMask, sfFileSizeLimits, sfWizard}) {}
};

void Prepare(bool ADark)
{
    RegisterAppFonts();
    AppSettings().SetAppTheme(ADark ? TAppThemeMode::Dark : TAppThemeMode::Light);
    ApplyAppAppearance(nullptr, ADark);
}

// Emits the signal directly, so no mouse event, position or visible tile is needed. ATile must not
// be null: findChild returns null when no child has the given name and type.
void Click(TOptionTile* ATile)
{
    emit ATile->clicked();
}

// Lets the window's timers run for a while.
void Settle(int AMs)
{
    // Counts only the sleeps, so the real time is at least AMs: Settle(700) makes 70 rounds of 10
    // ms plus whatever the events take.
    for (int waited = 0; waited < AMs; waited += 10) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

const TScreenshotScene welcome("welcome", [] {
    for (const bool dark : {false, true}) {
        Prepare(dark);
        // main() turns the welcome screen off for the other scenes. It has to be on before the
        // form is built here, and it is turned off again at the end of each round so that later
        // scenes show the window's own content.
        AppSettings().SetDisableWelcomeScreen(false);
        TfmMain form(std::make_unique<TSceneEngine>());
        form.resize(1024, 730);
        SaveScreenshot(&form, dark ? QStringLiteral("welcome-dark") : QStringLiteral("welcome-light"));
        AppSettings().SetDisableWelcomeScreen(true);
    }
});

const TScreenshotScene update("update", [] {
    Prepare(false);
    QWidget mainForm;
    mainForm.resize(1024, 730);
    SetApplicationMainForm(&mainForm);
    TUpdateInfo fresh;
    fresh.IsNew = true;
    fresh.Version = QStringLiteral("2.4.0");
    fresh.DownloadUrl = QStringLiteral("https://localhost/korvane_2.4.0_amd64.deb");
    fresh.FileSize = 1;
    // Left at its defaults, this stands for the answer that there is nothing newer; the one below
    // differs from it only in the Failed flag.
    TUpdateInfo none;
    TUpdateInfo failed;
    failed.Failed = true;
    const auto shot = [](const TUpdateInfo& AInfo, const QString& AName, bool ADownloading) {
        TfmUpdate dialog(AInfo);
        dialog.show();
        Settle(20);
        // Puts the dialog into its downloading look by hand: the question and its buttons give way
        // to the cancel button and a bar at 42. No download is started.
        if (ADownloading) {
            dialog.StatusText->setText(QStringLiteral("Downloading update ..."));
            dialog.ConfirmText->hide();
            dialog.bYes->hide();
            dialog.bNo->hide();
            dialog.bCancel->show();
            dialog.DownloadProgress->show();
            dialog.DownloadProgress->setValue(42);
        }
        SaveScreenshot(&dialog, AName);
    };
    shot(fresh, QStringLiteral("update-new-version"), false);
    shot(none, QStringLiteral("update-no-update"), false);
    shot(fresh, QStringLiteral("update-downloading"), true);
    shot(failed, QStringLiteral("update-check-failed"), false);
    // mainForm is a local widget, so the registered pointer must be cleared before the scene
    // returns and destroys it.
    SetApplicationMainForm(nullptr);
});

const TScreenshotScene about("about", [] {
    for (const bool dark : {false, true}) {
        Prepare(dark);
        QWidget mainForm;
        SetApplicationMainForm(&mainForm);
        // Has to exist before ShowForm, whose dialog it answers. The callback takes both pictures
        // while the dialog is open and then clicks OK to end it. The reference cast throws
        // std::bad_cast if another kind of dialog turns up.
        TScopedModalAnswerer answer([dark](QDialog& ADialog) {
            auto& box = dynamic_cast<TfmAbout&>(ADialog);
            SaveScreenshot(&box, dark ? QStringLiteral("about-dark") : QStringLiteral("about-light"));
            // With the notice that the information was copied.
            emit box.lCopyToClipboard->clicked();
            SaveScreenshot(&box, dark ? QStringLiteral("about-copied-dark") : QStringLiteral("about-copied-light"));
            box.btnOK->click();
        });
        TfmAbout::ShowForm();
        SetApplicationMainForm(nullptr);
    }
});

const TScreenshotScene notice("notice", [] {
    for (const bool dark : {false, true}) {
        Prepare(dark);
        TfmDuplicatesDetected popup;
        popup.show();
        Settle(700);
        SaveScreenshot(&popup, dark ? QStringLiteral("notice-dark") : QStringLiteral("notice-light"));
    }
});

const TScreenshotScene wizard("wizard", [] {
    Prepare(false);
    QWidget mainForm;
    SetApplicationMainForm(&mainForm);
    // One wizard object serves all four pictures, so each click builds on the state left by the
    // one before it.
    TfmWizard w;
    w.txtWizard->setText(QStringLiteral("Wizard"));
    SaveScreenshot(&w, QStringLiteral("wizard-step1"));
    Click(w.FileTypeTiles[ftPhoto]);
    SaveScreenshot(&w, QStringLiteral("wizard-step2"));
    Click(w.findChild<TOptionTile*>(QStringLiteral("imgSpecifyFolders")));
    // The folders go straight into the list widget, so no folder chooser has to open and the paths
    // need not exist.
    w.listSpecifyFolder->addItems({QStringLiteral("/home/me/Pictures/"), QStringLiteral("/media/me/Camera/DCIM/")});
    SaveScreenshot(&w, QStringLiteral("wizard-folders"));
    // Goes back to page index 0 by hand after the folder picture, then takes the other route
    // through the imgMyPictures tile.
    w.tcWizard->setCurrentIndex(0);
    Click(w.findChild<TOptionTile*>(QStringLiteral("imgMyPictures")));
    SaveScreenshot(&w, QStringLiteral("wizard-step3"));
    SetApplicationMainForm(nullptr);
});

const TScreenshotScene assistant("assistant", [] {
    for (const bool dark : {false, true}) {
        Prepare(dark);
        QWidget mainForm;
        SetApplicationMainForm(&mainForm);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // A new assistant is built for each method. The first two steps come before the method is
        // chosen, so they are saved only in the imgRemove round: 2 + 3 pictures for a theme, 10 in
        // all.
        for (const char* method : {"imgRemove", "imgMove", "imgRename"}) {
            TfmAssistant a;
            if (QLatin1String(method) == QLatin1String("imgRemove"))
                SaveScreenshot(&a, QStringLiteral("assistant-step1-") + theme);
            Click(a.findChild<TOptionTile*>(QStringLiteral("imgNewest")));
            if (QLatin1String(method) == QLatin1String("imgRemove"))
                SaveScreenshot(&a, QStringLiteral("assistant-step2-") + theme);
            Click(a.findChild<TOptionTile*>(QLatin1String(method)));
            // Adding 3 to the pointer skips the "img" prefix: "imgRemove" becomes "Remove", then
            // "remove", which gives "assistant-step3-remove-dark" in the dark round. A name
            // without a three-letter prefix would be cut wrongly.
            SaveScreenshot(&a, QStringLiteral("assistant-step3-%1-%2").arg(QLatin1String(method + 3).toString().toLower(), theme));
        }
        SetApplicationMainForm(nullptr);
    }
});

} // namespace
