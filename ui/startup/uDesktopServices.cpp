#include "uDesktopServices.h"

#include "Common.FolderTree.h"
#include "Common.PlatformDialogs.h"
#include "qvlFolderTree.h"
#include "qvlOpenWith.h"
#include "uAppDialog.h"
#include "uFilePreview.h"
#include "uOAuth2.h"
#include "uPlatformUtils.h"
#include "uScanner.Common.Local.h"

void InstallDesktopServices()
{
    // Without the panel the add buttons and a click on an empty folder list
    // would choose nothing.
    LocalScannerHooks().SelectDirectories = [](const QString& ATitle, const QString& AInitialFolder,
                                               QStringList& AFolders, bool AMultiple) {
        return SelectDirectories(ATitle, AInitialFolder, &AFolders, AMultiple);
    };
    LocalScannerHooks().ShowWarning = [](const QString& AText) {
        TAppDialog::ShowMsgDialog(mtWarning, AText, {QStringLiteral("OK")}, 1);
    };
    // The album, mailbox and cloud-folder pickers of the scanners.
    SetFolderTreePicker([](const QString& APrompt, const TFolderTreeSource& ASource, TTreeImageSet AImageSet) {
        return TfmFolderTree::SelectFolder(APrompt, ASource, AImageSet);
    });
    // "Open with ..." asks for the application among those the desktop lists.
    SetOpenWithChooser(ChooseApplicationAndOpen);
    // What the desktop could not open or show is said, never only logged.
    SetDesktopNotice([](const QString& AText) {
        TAppDialog::ShowMsgDialog(mtWarning, AText, {QStringLiteral("OK")}, 1);
    });
    InstallFilePreviews();
    // A cloud client that needs a new sign-in asks the user through this dialog.
    InstallCloudSignInDialog();
}
