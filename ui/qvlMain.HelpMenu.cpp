/*
 * The help menu is built from one table, and its entries are tied to their handlers by object
 * name. BuildHelpMenu creates the actions once; each time the menu is about to open, pmHelpPopup
 * translates the captions again and sets what is visible, enabled and checked from the current
 * step, scan and settings. The rules for the wizard, the assistant and the guide's path are free
 * functions that depend only on their arguments.
 */
#include "qvlMain.HelpMenu.h"

#include "About.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.h"
#include "Common.PlatformUtils.h"
#include "Common.TranslationSupport.h"
#include "FMX.BalloonHint.h"
#include "qvlCleaner.h"
#include "qvlFileSync.h"
#include "qvlHashCalc.h"
#include "qvlMain.Actions.h"
#include "qvlMain.Results.h"
#include "qvlMain.h"
#include "uAppException.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uFrmWdsTool.h"
#include "uPlatformUtils.h"
#include "uProductInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QToolButton>

namespace {

// Entries whose window comes with a later part of the application are placed
// but not shown; those for applications Linux lacks never show.
enum class THelpShow { Always, Music, Never, Unwired, ByStep };

// Name becomes the action's object name, by which HelpAction finds it, so it must be unique in the
// table.
struct THelpEntry
{
    const char* Name;
    const char* Caption;   // empty: a separator
    THelpShow Show;
};

// The order here is the order in the menu, and pmHelpPopup pairs rows with actions by position.
constexpr THelpEntry HelpEntries[] = {
    {"miHelpSettings", "Settings", THelpShow::Always},
    {"miHelpSeparator", "", THelpShow::Music},
    {"miHelpHashCalc", "SHA256 Calculator", THelpShow::Always},
    {"miHelpITunesTrackCleaner", "iTunes Dead Track Cleaner", THelpShow::Music},
    {"miHelpWDS", "Windows DriverStore Cleaner", THelpShow::Never},
    {"miHelpFileSync", "File/Folder synchronization", THelpShow::Always},
    {"miHelpSeparatop1", "", THelpShow::Always},
    {"miAppUpdate", "Update", THelpShow::Always},
    {"miHelpSeparator2", "", THelpShow::Always},
    {"miHelpAbout", "About", THelpShow::Always},
    {"miClearCache", "Clear file information cache", THelpShow::Always},
    {"miHelpAssistant", "Open Assistant", THelpShow::ByStep},
    {"miHelpWizard", "Open Wizard", THelpShow::ByStep},
    {"miHelpTips", "Tips On", THelpShow::Always},
    {"miOnlineHelp", "Online Help", THelpShow::Always},
    {"miHelpGuide", "Quick Start Guide", THelpShow::Always},
};

// The first match wins, and an unknown name gives null. BuildHelpMenu and pmHelpPopup use the
// "miHelpTips" result unchecked, so that row must stay in the table.
QAction* HelpAction(const QMenu* AMenu, const char* AName)
{
    for (QAction* action : AMenu->actions())
        if (action->objectName() == QLatin1String(AName))
            return action;
    return nullptr;
}

// Entries shown by the step (wizard, assistant) follow THelpMenuState.
bool EntryVisible(const THelpEntry& AEntry, bool AMusic, const THelpMenuState& AState)
{
    switch (AEntry.Show) {
    case THelpShow::Always: return true;
    case THelpShow::ByStep:
        // Any ByStep entry other than the wizard follows the assistant's state, so a third one
        // would need its own case here.
        return QLatin1String(AEntry.Name) == QLatin1String("miHelpWizard") ? AState.WizardVisible
                                                                           : AState.AssistantVisible;
    // Only the separator: the Music application's tools have no window here.
    case THelpShow::Music: return AMusic && AEntry.Caption[0] == '\0';
    case THelpShow::Never:
    case THelpShow::Unwired: return false;
    }
    return false;
}

} // namespace

// Visibility depends on the step alone, the enabled state on the scanner and scan. At step 2 with
// a supported wizard and results from a performed scan, the assistant is visible and enabled;
// while a scan runs it stays visible but disabled.
THelpMenuState HelpMenuState(int AStep, bool AWizardSupported, bool AResultEmpty, bool AScanPerformed,
                             bool AScanRunning)
{
    THelpMenuState state;
    state.WizardVisible = AStep == 1;
    state.WizardEnabled = AWizardSupported;
    state.AssistantVisible = AStep == 2 || AStep == 3;
    state.AssistantEnabled = AWizardSupported && !AResultEmpty && AScanPerformed && !AScanRunning;
    return state;
}

QString GuideFileName(const QString& AResourcesFolder, const QString& ALanguage, const QStringList& AInstalled)
{
    // English stays unless the language matches the code before "=" in a pair: "de" with
    // "de=Deutsch" gives "Help/de/Manual.pdf" under the resources folder. An empty language never
    // matches, even against a pair with an empty code. Whether the file exists is not checked
    // here.
    QString language = QStringLiteral("en");
    for (const QString& pair : AInstalled)
        if (pair.section(QLatin1Char('='), 0, 0) == ALanguage && !ALanguage.isEmpty())
            language = ALanguage;
    return QDir(AResourcesFolder).filePath(QStringLiteral("Help/") + language + QStringLiteral("/Manual.pdf"));
}

// Must run once, on an empty menu: a second run would append every entry again, and earlier
// actions would shift the positions pmHelpPopup relies on.
void TfmMain::BuildHelpMenu()
{
    for (const THelpEntry& entry : HelpEntries) {
        const QString caption = QString::fromLatin1(entry.Caption);
        QAction* action = caption.isEmpty() ? pmHelp->addSeparator() : pmHelp->addAction(caption);
        action->setObjectName(QLatin1String(entry.Name));
        // The English caption is kept apart from the visible text, so each opening translates from
        // the source and not from an earlier translation.
        action->setProperty("Caption", caption);
        // The default state is all false, so the wizard and the assistant stay hidden until the
        // first opening works out the real state.
        action->setVisible(EntryVisible(entry, IsMusicAppAvailable(), THelpMenuState{}));
    }
    const auto connectEntry = [this](const char* AName, std::function<void()> AHandler) {
        // The handler is captured by value because it has to live as long as the connection. It
        // runs inside CatchAppExceptions since Qt does not support exceptions leaving a slot.
        connect(HelpAction(pmHelp, AName), &QAction::triggered, this,
                [this, AHandler] { CatchAppExceptions(pmHelp, [&] { AHandler(); }); });
    };
    connectEntry("miClearCache", [this] {
        // Without a results object the click does nothing.
        if (FResults)
            FResults->Actions().miClearCacheClick();
    });
    connectEntry("miHelpSettings", [this] { ShowSettingsDialog(); });
    connectEntry("miHelpTips", [this] { miHelpTipsClick(); });
    connectEntry("miOnlineHelp", [this] { OpenOnlineHelp(); });
    connectEntry("miHelpGuide", [this] { miHelpGuideClick(); });
    connectEntry("miHelpHashCalc", [] { TfmHashCalc::ShowHashCalc(); });
    connectEntry("miHelpFileSync", [] { TfmFileSync::ShowFileSync(); });
    connectEntry("miHelpWDS", [] { TfrmWdsTool::ShowWdsTool(); });
    connectEntry("miHelpITunesTrackCleaner", [this] {
        TfmCleaner cleaner(this);
        ExecModal(cleaner);
    });
    connectEntry("miAppUpdate", [] { CheckForUpdate(false); });
    connectEntry("miHelpAbout", [] { TfmAbout::ShowForm(); });
    connectEntry("miHelpWizard", [this] { RunWizard(); });
    connectEntry("miHelpAssistant", [this] { lbAssistantClick(); });
    HelpAction(pmHelp, "miHelpTips")->setCheckable(true);
    connect(pmHelp, &QMenu::aboutToShow, this, [this] { pmHelpPopup(); });
    connect(btnTopRightMenu, &QToolButton::pressed, this, [] { HideBalloonHint(); });
    btnTopRightMenu->setToolTip(Translate(QStringLiteral("Settings")));
}

// Runs from aboutToShow, so the changes are in place before the menu appears. An exception is
// logged and ends the update, leaving the remaining entries as they were.
void TfmMain::pmHelpPopup()
{
    try {
        const bool music = IsMusicAppAvailable();
        const THelpMenuState state = HelpMenuState(FCurrentStep, FEngine->Supports(sfWizard), ResultEmpty(),
                                                   FWasScanPerformed, FEngine->IsScanRunning());
        const QList<QAction*> actions = pmHelp->actions();
        // Separators are actions too and take up a position, which keeps row and action in step.
        // The second bound stops the loop if the menu holds fewer actions than the table.
        for (std::size_t i = 0; i < std::size(HelpEntries) && i < static_cast<std::size_t>(actions.size()); ++i) {
            const THelpEntry& entry = HelpEntries[i];
            QAction* action = actions[static_cast<qsizetype>(i)];
            if (!action->isSeparator())
                action->setText(Translate(action->property("Caption").toString()));
            const bool visible = EntryVisible(entry, music, state);
            const QLatin1String name(entry.Name);
            if (name == QLatin1String("miHelpWizard"))
                action->setEnabled(state.WizardEnabled);
            if (name == QLatin1String("miHelpAssistant"))
                action->setEnabled(state.AssistantEnabled);
            action->setVisible(visible);
        }
        // The stored setting decides the check mark, whatever the last click toggled on the action
        // itself.
        HelpAction(pmHelp, "miHelpTips")->setChecked(AppSettings().ShowTips());
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Error in pmHelpPopup"), e);
    }
}

void TfmMain::miHelpTipsClick()
{
    AppSettings().SetShowTips(!AppSettings().ShowTips());
}

// A local file is preferred, and the online guide opens when it is absent. A supported language
// whose PDF is not installed therefore goes online and does not fall back to the English file.
void TfmMain::miHelpGuideClick()
{
    const QString guide =
        GuideFileName(GetResourcesFolder(), AppSettings().CurrentLanguage(), LanguageController().SupportedLanguages());
    if (QFileInfo(guide).isFile())
        OpenFile(guide);
    else
        OpenDocument(GetQuickStartGuideURL());
}
