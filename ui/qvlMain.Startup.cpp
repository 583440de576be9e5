#include "qvlMain.h"

#include "uAppMessaging.h"
#include "uAppRuntime.h"
#include "uAppSettings.h"
#include "uPlatformUtils.h"
#include "uProductInfo.h"

#include <QFrame>
#include <QTimer>

void TfmMain::RunMonitorCheck()
{
    // A monitor run asks the hash cache for new duplicates here.
}

void TfmMain::RunStartupBranch()
{
    if (CmdLineSwitchPresent(MonitorSwitch)) {
        StartMonitorScan();
        return;
    }
    if (FRunningFromContext) {
        HideWelcomeScreen();
        return;
    }
    QVariantMap& raw = AppSettings().RawValues();
    const QString loadScan = raw.take(QStringLiteral("LoadScan")).toString();
    if (!loadScan.isEmpty()) {
        TMessageManager::DefaultManager().SendMessage(this, TLoadScanMessage(loadScan));
        return;
    }
    if (AppSettings().DisableWelcomeScreen())
        StartupTimer->start();
    else
        ShowWelcomeScreen();
}

void TfmMain::StartMonitorScan()
{
    // A monitor run scans the files that gained a duplicate in the hash cache.
}

void TfmMain::HideWelcomeScreen()
{
    FWelcomeScreenMode = wsmNone;
    WelcomeScreen->hide();
    StartupTimer->start();
}

void TfmMain::ShowWelcomeScreen()
{
    // Until the welcome screen has content the window goes straight on.
    HideWelcomeScreen();
}

void TfmMain::StartupTimerTimer()
{
    FStartupTimerDone = true;
}

void TfmMain::OpenOnlineHelp()
{
    OpenDocument(GetHelpURL());
}
