/*
 * Takes pictures of two cloud dialogs, the sign-in box and the folder picker, without reaching the
 * real service. Both scenes set the theme, register a main form and put a modal answerer in place
 * before they open the dialog. The answerer fills the dialog, saves the picture and clicks Cancel,
 * which lets the modal call return. The picker scene also installs an API object that talks to a
 * local fake and removes it afterwards.
 */
#include "Screenshots.h"

#include "FakeDropbox.h"

#include "Common.AppRuntime.h"
#include "aAppStyles.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "qvlFolderTree.h"
#include "uOAuth2.Authenticator.h"
#include "uOAuth2.h"
#include "uScanner.Cloud.DropBox.API.h"
#include "uScanner.Cloud.DropBox.h"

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
    // A fixed answer keeps the desktop's own dark setting out of the picture.
    SetDarkPreferenceReader([] { return std::optional<bool>(false); });
    AppSettings().SetAppTheme(Dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
    ApplyAppAppearance(nullptr, Dark);
    QWidget mainForm;
    mainForm.resize(1024, 730);
    SetApplicationMainForm(&mainForm);
    // Must exist before RequestAuthCode is called, because that call does not come back until the
    // dialog is closed, here by the Cancel click at the end.
    TScopedModalAnswerer answer([Name](QDialog& d) {
        auto& dlg = dynamic_cast<TOAuth2&>(d);
        dlg.mAuthCode->setPlainText(QStringLiteral("sl.B3xQk9Xa7c2mPqRz-example-code"));
        SaveScreenshot(&dlg, QLatin1String(Name));
        dlg.btnCancel->click();
    });
    TOAuth2::RequestAuthCode(QStringLiteral("https://www.dropbox.com/oauth2/authorize?response_type=code"),
                             QStringLiteral("Dropbox"), [](const QString&) { return true; });
    // mainForm is a local, so its registration has to go before it is destroyed.
    SetApplicationMainForm(nullptr);
}

// The folder picker as Dropbox opens it, over the folders of a fake Dropbox
// on 127.0.0.1 that the scene serves itself.
void RenderDropboxPicker()
{
    RegisterAppFonts();
    AppSettings().SetAppTheme(TAppThemeMode::Light);
    ApplyAppAppearance(nullptr, false);
    QWidget mainForm;
    mainForm.resize(1024, 730);
    SetApplicationMainForm(&mainForm);

    cloud_test::TFakeDropbox fake;
    for (const char* folder : {"/Photos", "/Photos/2024", "/Photos/2025", "/Camera Uploads", "/Documents", "/Music"})
        fake.AddFolder(QString::fromLatin1(folder));
    fake.AddFolder(QStringLiteral("/Shared with family"), true);
    fake.AddFile(QStringLiteral("/Photos/2025/beach.jpg"), 2048, QStringLiteral("H1"));
    // All hosts of the API are mapped to the fake's one base address.
    auto api = std::make_unique<TDropBoxAPI>(TDropboxHosts::OnOneBase(fake.Base()));
    // Takes a token the fake itself knows, so its requests are accepted without a sign-in.
    api->SignIn().Authenticator()->SetAccessToken(*fake.AccessTokens.cbegin());
    // An expiry one hour ahead keeps the token valid for the whole scene.
    api->SignIn().Authenticator()->SetAccessTokenExpiry(QDateTime::currentDateTimeUtc().addSecs(3600));
    InstallDropBoxAPI(std::move(api));

    // The picker lists on its worker; the fake answers from this thread's events.
    const auto waitFor = [](const std::function<bool()>& ADone) {
        QElapsedTimer timer;
        timer.start();
        // Sleeping alone would starve the fake, which needs this thread's events to answer. After
        // 5 seconds the wait ends without an error, and the picture shows whatever is there by
        // then.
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
                    item->setExpanded(true);
                    // The children exist only once the listing has arrived, so the last one can be
                    // selected only after this wait.
                    waitFor([&] { return item->ListState() == TFolderTreeViewItem::TListState::lsListed; });
                    dlg.FolderTreeView->setCurrentItem(item->child(item->childCount() - 1));
                }
        SaveScreenshot(&dlg, QStringLiteral("folder-tree-dropbox"));
        dlg.btnCancel->click();
    });
    TfmFolderTree::SelectFolder(QStringLiteral("Please select folder"), DropboxFolderTreeSource(), isDropbox);
    // The API points at the fake, a local of this function, and so must be gone before the fake
    // is.
    InstallDropBoxAPI(nullptr);
    SetApplicationMainForm(nullptr);
}

const TScreenshotScene dropboxPicker("folder-tree-dropbox", [] { RenderDropboxPicker(); });
const TScreenshotScene signInLight("cloud-sign-in-light", [] { RenderSignIn(false, "cloud-sign-in-light"); });
const TScreenshotScene signInDark("cloud-sign-in-dark", [] { RenderSignIn(true, "cloud-sign-in-dark"); });

} // namespace
