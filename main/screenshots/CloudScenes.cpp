/*
 * Takes pictures of the cloud sign-in dialog in two themes and of the folder picker over three
 * fake services. The scene objects at the end pair a name with a lambda that calls one of two
 * render functions. Both functions set fonts, theme and main form first, then create the answerer,
 * then open the dialog. The order matters because the opening call waits for the dialog: the
 * answerer's callback is what fills it, saves the picture and clicks Cancel so that the call can
 * return.
 */
#include "Screenshots.h"

#include "FakeDropbox.h"
#include "FakeGoogleDrive.h"
#include "FakeOneDrive.h"

#include "Common.AppRuntime.h"
#include "aAppStyles.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "qvlFolderTree.h"
#include "uOAuth2.Authenticator.h"
#include "uOAuth2.h"
#include "uScanner.Cloud.DropBox.API.h"
#include "uScanner.Cloud.DropBox.h"
#include "uScanner.Cloud.GoogleDrive.API.h"
#include "uScanner.Cloud.GoogleDrive.h"
#include "uScanner.Cloud.OneDrive.API.h"
#include "uScanner.Cloud.OneDrive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>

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
    // Has to exist before RequestAuthCode opens the dialog. The cast is to a reference, so a
    // dialog of another type throws std::bad_cast instead of being saved under this name.
    TScopedModalAnswerer answer([Name](QDialog& d) {
        auto& dlg = dynamic_cast<TOAuth2&>(d);
        dlg.mAuthCode->setPlainText(QStringLiteral("sl.B3xQk9Xa7c2mPqRz-example-code"));
        SaveScreenshot(&dlg, QLatin1String(Name));
        dlg.btnCancel->click();
    });
    TOAuth2::RequestAuthCode(QStringLiteral("https://www.dropbox.com/oauth2/authorize?response_type=code"),
                             QStringLiteral("Dropbox"), [](const QString&) { return true; });
    // The registered pointer is to a local widget, so it is cleared before that widget goes out of
    // scope.
    SetApplicationMainForm(nullptr);
}

// The folder picker as a cloud scanner opens it, over the folders of a fake
// service on 127.0.0.1 that the scene serves itself.
template <typename TFake, typename TApi, typename THosts>
void RenderCloudPicker(const char* AName, void (*AInstall)(std::unique_ptr<TApi>), TFolderTreeSource (*ASource)(),
                       TTreeImageSet AImages)
{
    RegisterAppFonts();
    AppSettings().SetAppTheme(TAppThemeMode::Light);
    ApplyAppAppearance(nullptr, false);
    QWidget mainForm;
    mainForm.resize(1024, 730);
    SetApplicationMainForm(&mainForm);

    // Declared before the API and the answerer, so it outlives both; the API talks to this
    // object's address.
    TFake fake;
    for (const char* folder : {"/Photos", "/Photos/2024", "/Photos/2025", "/Camera Uploads", "/Documents", "/Music"})
        fake.AddFolder(QString::fromLatin1(folder));
    fake.AddFile(QStringLiteral("/Photos/2025/beach.jpg"), 2048, QStringLiteral("SDE="));
    auto api = std::make_unique<TApi>(THosts::OnOneBase(fake.Base()));
    // The fake hands out the token it will accept; its set must not be empty, as the first element
    // is read unchecked. The expiry lies 3600 seconds ahead, in UTC, so the token is current for
    // the whole scene.
    api->SignIn().Authenticator()->SetAccessToken(*fake.AccessTokens.cbegin());
    api->SignIn().Authenticator()->SetAccessTokenExpiry(QDateTime::currentDateTimeUtc().addSecs(3600));
    // Ownership passes on here and api is null afterwards, so the token and expiry have to be set
    // before.
    AInstall(std::move(api));

    // The picker lists on its worker; the fake answers from this thread's events.
    const auto waitFor = [](const std::function<bool()>& ADone) {
        QElapsedTimer timer;
        timer.start();
        // Gives up after 5000 ms without reporting it, and the scene goes on with whatever the
        // tree holds by then. Sleeping without processEvents would stall the fake, which shares
        // this thread.
        while (!ADone() && timer.elapsed() < 5000) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
    };
    TScopedModalAnswerer answer([&](QDialog& d) {
        auto& dlg = dynamic_cast<TfmFolderTree&>(d);
        waitFor([&] { return !dlg.Waiting(); });
        if (!dlg.RootNodes().empty())
            for (int i = 0; i < dlg.RootNodes().front()->childCount(); ++i)
                if (auto* item = dynamic_cast<TFolderTreeViewItem*>(dlg.RootNodes().front()->child(i));
                    item && item->Name() == QLatin1String("Photos")) {
                    // Expanding starts the listing of the children, so they can be picked only
                    // once the state is lsListed.
                    item->setExpanded(true);
                    waitFor([&] { return item->ListState() == TFolderTreeViewItem::TListState::lsListed; });
                    // With the two year folders listed, childCount() is 2 and child(1) is taken.
                    // For an empty folder child(-1) is null in Qt, which leaves no current item.
                    dlg.FolderTreeView->setCurrentItem(item->child(item->childCount() - 1));
                }
        SaveScreenshot(&dlg, QLatin1String(AName));
        dlg.btnCancel->click();
    });
    TfmFolderTree::SelectFolder(QStringLiteral("Please select folder"), ASource(), AImages);
    // Removes the API while the fake it points at is still alive.
    AInstall(nullptr);
    SetApplicationMainForm(nullptr);
}

const TScreenshotScene dropboxPicker("folder-tree-dropbox", [] {
    RenderCloudPicker<cloud_test::TFakeDropbox, TDropBoxAPI, TDropboxHosts>("folder-tree-dropbox", InstallDropBoxAPI,
                                                                           DropboxFolderTreeSource, isDropbox);
});
// The "-service" ending keeps this picture apart from "folder-tree-onedrive", which the scenes
// with a hand-made source use.
const TScreenshotScene oneDrivePicker("folder-tree-onedrive-service", [] {
    RenderCloudPicker<cloud_test::TFakeOneDrive, TOneDriveAPI, TOneDriveHosts>(
        "folder-tree-onedrive-service", InstallOneDriveAPI, OneDriveFolderTreeSource, isOneDrive);
});
const TScreenshotScene googleDrivePicker("folder-tree-google-drive", [] {
    RenderCloudPicker<cloud_test::TFakeGoogleDrive, TGoogleDriveAPI, TGoogleDriveHosts>(
        "folder-tree-google-drive", InstallGoogleDriveAPI, GoogleDriveFolderTreeSource, isGoogleDrive);
});
const TScreenshotScene signInLight("cloud-sign-in-light", [] { RenderSignIn(false, "cloud-sign-in-light"); });
const TScreenshotScene signInDark("cloud-sign-in-dark", [] { RenderSignIn(true, "cloud-sign-in-dark"); });

} // namespace
