#include "uDesktopServices.h"

#include "Common.PlatformDialogs.h"
#include "qvlOpenWith.h"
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
    // "Open with ..." asks for the application among those the desktop lists.
    SetOpenWithChooser(ChooseApplicationAndOpen);
    InstallFilePreviews();
    // A cloud client that needs a new sign-in asks the user through this dialog.
    InstallCloudSignInDialog();
}
