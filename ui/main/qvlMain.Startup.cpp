/*
 * Decides what the main window does at launch and carries out the wizard, the predefined profile,
 * the assistant, the help command and the timed update check. The startup branches exclude one
 * another and are tried in a fixed order, from the monitor switch down to the welcome screen. The
 * wizard and the profile both fill the step 1 controls, but the wizard goes on to a scan while the
 * profile stops at saving. FStartupTimerDone keeps the startup timer from being started again once
 * it has fired.
 */
#include "qvlMain.h"
#include "qvlMain.Results.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.h"
#include "Common.TranslationSupport.h"
#include "qvlAssistant.h"
#include "qvlDuplicatesDetected.h"
#include "qvlMain.ResultViews.h"
#include "qvlWizard.h"
#include "uAppData.h"
#include "uAppDialog.h"
#include "uAppMessaging.h"
#include "uAppRuntime.h"
#include "uAppSettings.h"
#include "uPlatformUtils.h"

#include <QCheckBox>
#include <QFrame>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

void TfmMain::RunMonitorCheck()
{
    // Only "Scan now" goes on to a scan: nothing new, "Ignore" and any
    // failure on the way end the run.
    FMonitorRunEnded = true;
    Guarded(QStringLiteral("Failed to check for new duplicates"), [this] {
        if (!AppDataModule().NewDuplicatesAvailable(AppSettings().IgnoreExternal()))
            return;
        if (TfmDuplicatesDetected::ShowPopup() != mrScanNow)
            return;
        AppSettings().SetScanMode(cmSHA256);
        // Cleared last, so that leaving earlier by any path keeps the run marked as ended.
        FMonitorRunEnded = false;
    });
}

void TfmMain::RunStartupBranch()
{
    if (CmdLineSwitchPresent(MonitorSwitch)) {
        StartMonitorScan();
        return;
    }
    if (FRunningFromContext) {
        WelcomeScreen->hide();
        FWelcomeScreenMode = wsmNone;
        return;
    }
    QVariantMap& raw = AppSettings().RawValues();
    // take() removes the entry as it reads it, so the same scan is not loaded again by a later
    // call.
    const QString loadScan = raw.take(QStringLiteral("LoadScan")).toString();
    if (!loadScan.isEmpty()) {
        TMessageManager::DefaultManager().SendMessage(this, TLoadScanMessage(loadScan));
        return;
    }
    if (AppSettings().DisableWelcomeScreen()) {
        WelcomeScreen->hide();
        FWelcomeScreenMode = wsmNone;
        if (!FStartupTimerDone)
            StartupTimer->start();
    } else {
        // The startup timer is not started here; HideWelcomeScreen does that once the screen is
        // closed.
        InitWelcomeScreen(wsmShown);
    }
}

void TfmMain::StartMonitorScan()
{
    FExternalScan = true;
    LoadSettingsToUI();
    FWasScanPerformed = false;
    InitializeScan(ScanSettings());
    // The engine limits the scan to the files the hash cache reports.
    FEngine->StartScan(true);
}

void TfmMain::HideWelcomeScreen()
{
    FWelcomeScreenMode = wsmNone;
    WelcomeScreen->hide();
    if (!FStartupTimerDone)
        StartupTimer->start();
}

void TfmMain::StartupTimerTimer()
{
    // Stopping the timer makes it fire once. The done flag is set even when no update check
    // follows, so closing the welcome screen later does not restart it.
    StartupTimer->stop();
    FStartupTimerDone = true;
    // Without an address and a key of the user's there is nothing to ask.
    if (AppSettings().CheckForUpdates() && AppSettings().UpdateCheckConfigured())
        CheckForUpdate(true);
}

void TfmMain::OpenOnlineHelp()
{
    const QString readme = GetHelpDocument();
    if (readme.isEmpty())
        TellDesktopFailure(Translate(QStringLiteral("The help file (README.md) is not installed.")));
    else
        OpenFile(readme);
}

void TfmMain::LoadVeskoProfile()
{
    const int answer = TAppDialog::ShowMsgDialog(
        mtConfirmation, Translate(QStringLiteral("Load the predefined \"Vesko scan\" profile")) + QLatin1Char('?'),
        {QStringLiteral("Yes"), QStringLiteral("No")}, 2, this);
    // Answer 1 is the first button, "Yes"; any other answer leaves the mode and step 1 untouched.
    if (answer != 1)
        return;
    AppLog().WriteLog(QStringLiteral("Loading Vesko profile"), TLogLevel::All);
    // The mode change stores and reloads step 1.
    AppSettings().SetScanMode(cmSHA256);
    // The fields are filled after the mode change, whose reload of step 1 would otherwise
    // overwrite them.
    SetFolders(lbExclude, {});
    SetFolders(lbInclude, FEngine->FolderEntries(ExpandFolder(GetSystemRootFolder())));
    edExcFileTypes->clear();
    edIncFileTypes->setText(QStringLiteral("*.*"));
    chkMinSize->setChecked(false);
    chkMaxSize->setChecked(false);
    // The protected system folders go into the ignore list; the walk itself
    // never enters a pseudo file system.
    AppSettings().AdjustForVeskoScan();
    SaveSettingsFromUI();
}

void TfmMain::RunWizard()
{
    const std::optional<TWizardChoice> choice = ShowWizard();
    if (!choice)
        return;
    edIncFileTypes->setText(choice->Mask);
    edExcFileTypes->clear();
    SetFolders(lbExclude, {});
    // Empty lines are dropped: "/a", an empty line and "/b" give two folders.
    QStringList folders = choice->FolderListText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    SetFolders(lbInclude, FEngine->FolderEntries(folders));
    chkMinSize->setChecked(false);
    chkMaxSize->setChecked(false);
    // Clears the mark that StartMonitorScan sets, so this runs as an ordinary scan.
    FExternalScan = false;
    StartScanFromUI();
}

void TfmMain::lbAssistantClick()
{
    // Tested before the assistant opens, so no choice is asked for that could not be carried out
    // now.
    if (!FResults || FResults->Actions().Busy())
        return;
    const std::optional<TAssistantChoice> choice = RunAssistant();
    if (!choice)
        return;
    SetCurrentStep(3);
    FResults->Actions().RunAssistantChoice(*choice);
}
