/*
 * Builds the help menu behind the top right button from one table and keeps it current.
 * BuildHelpMenu makes an action for each table row, in table order, and connects the clicks;
 * pmHelpPopup runs whenever the menu is about to open and sets captions, visibility and enabled
 * state from the current step, scanner and settings. A rule in each row decides its visibility,
 * judged on a snapshot of what is available. pmHelp and btnTopRightMenu must exist before
 * BuildHelpMenu runs, and both methods rely on rows and actions sharing the same index.
 */
#include "qvlMain.HelpMenu.h"

#include "About.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.h"
#include "Common.PlatformUtils.h"
#include "Common.TranslationSupport.h"
#include "FMX.BalloonHint.h"
#include "qvlMain.Actions.h"
#include "qvlMain.Results.h"
#include "qvlMain.h"
#include "uAppException.h"
#include "uAppSettings.h"
#include "uPlatformUtils.h"
#include "uToolLaunchers.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QToolButton>

namespace {

// What decides whether an entry shows; the tools for applications Linux
// lacks never show.
enum class THelpShow { Always, Music, Never, ByStep, HelpDocument, UpdateCheck };

// Name becomes the action's object name and is the key for the lookups here, so it has to be
// unique within the table. An empty Caption makes a separator only when Tool is false; a tool's
// row stays a normal action even while it has no caption.
struct THelpEntry
{
    const char* Name;
    const char* Caption;   // empty: a separator
    THelpShow Show;
    bool Tool = false;     // a side tool's place: its registered launcher gives the caption
};

// The row order is the menu order, and pmHelpPopup pairs row i with action i, so anything else
// added to pmHelp has to come after these rows. A row that BuildHelpMenu connects by name must
// keep the same name in both places.
constexpr THelpEntry HelpEntries[] = {
    {"miHelpSettings", "Settings", THelpShow::Always},
    {"miHelpSeparator", "", THelpShow::Music},
    {"miHelpHashCalc", "", THelpShow::Always, true},
    {"miHelpITunesTrackCleaner", "", THelpShow::Music, true},
    {"miHelpWDS", "", THelpShow::Never, true},
    {"miHelpFileSync", "", THelpShow::Always, true},
    {"miHelpSeparatop1", "", THelpShow::Always},
    {"miAppUpdate", "Update", THelpShow::UpdateCheck},
    {"miHelpSeparator2", "", THelpShow::Always},
    {"miHelpAbout", "About", THelpShow::Always},
    {"miClearCache", "Clear file information cache", THelpShow::Always},
    {"miHelpAssistant", "Open Assistant", THelpShow::ByStep},
    {"miHelpWizard", "Open Wizard", THelpShow::ByStep},
    {"miHelpTips", "Tips On", THelpShow::Always},
    {"miOnlineHelp", "Online Help", THelpShow::HelpDocument},
    {"miHelpGuide", "Quick Start Guide", THelpShow::HelpDocument},
};

// Gives null when no action bears the name. BuildHelpMenu and pmHelpPopup use the result without a
// test, so the names they pass must stand in HelpEntries.
QAction* HelpAction(const QMenu* AMenu, const char* AName)
{
    for (QAction* action : AMenu->actions())
        if (action->objectName() == QLatin1String(AName))
            return action;
    return nullptr;
}

const THelpEntry* FindHelpEntry(const QString& AName)
{
    for (const THelpEntry& entry : HelpEntries)
        if (AName == QLatin1String(entry.Name))
            return &entry;
    return nullptr;
}

// The caption of an entry: a tool's comes from its launcher (empty while none
// is registered, which hides the entry).
QString HelpCaption(const THelpEntry& AEntry)
{
    if (!AEntry.Tool)
        return QString::fromLatin1(AEntry.Caption);
    const std::optional<TToolLauncher> launcher = FindToolLauncher(QLatin1String(AEntry.Name));
    return launcher ? launcher->Title : QString();
}

// Whether the entry shows now: by its rule, and a tool's only with a launcher.
bool HelpEntryShown(const THelpEntry& AEntry, const THelpMenuAvailability& AAvailable, const THelpMenuState& AState)
{
    return HelpEntryVisible(QLatin1String(AEntry.Name), AAvailable, AState)
           && (!AEntry.Tool || FindToolLauncher(QLatin1String(AEntry.Name)));
}

THelpMenuAvailability CurrentHelpAvailability()
{
    // One snapshot serves a whole pass over the table, so its rows are judged on the same facts.
    // It is taken anew at each opening, which is how a changed setting reaches the menu without a
    // rebuild.
    THelpMenuAvailability available;
    available.MusicApp = IsMusicAppAvailable();
    available.HelpDocument = !GetHelpDocument().isEmpty();
    available.UpdateCheck = AppSettings().UpdateCheckConfigured();
    return available;
}

} // namespace

THelpMenuState HelpMenuState(int AStep, bool AWizardSupported, bool AResultEmpty, bool AScanPerformed,
                             bool AScanRunning)
{
    // Example: at step 3 with wizard support, results and a performed scan, the assistant is
    // visible and enabled. While a scan runs it stays visible but disabled. WizardEnabled does not
    // look at the step, because WizardVisible already hides the entry outside step 1.
    THelpMenuState state;
    state.WizardVisible = AStep == 1;
    state.WizardEnabled = AWizardSupported;
    state.AssistantVisible = AStep == 2 || AStep == 3;
    state.AssistantEnabled = AWizardSupported && !AResultEmpty && AScanPerformed && !AScanRunning;
    return state;
}

// An unknown name counts as hidden. For a tool this judges the row's rule alone; HelpEntryShown
// adds the test for a launcher.
bool HelpEntryVisible(const QString& AName, const THelpMenuAvailability& AAvailable, const THelpMenuState& AState)
{
    const THelpEntry* entry = FindHelpEntry(AName);
    if (entry == nullptr)
        return false;
    switch (entry->Show) {
    case THelpShow::Always: return true;
    case THelpShow::ByStep:
        // A ByStep row other than miHelpWizard follows the assistant's flag, so a third such row
        // would need a case of its own.
        return AName == QLatin1String("miHelpWizard") ? AState.WizardVisible : AState.AssistantVisible;
    case THelpShow::Music: return AAvailable.MusicApp;
    case THelpShow::Never: return false;
    case THelpShow::HelpDocument: return AAvailable.HelpDocument;
    case THelpShow::UpdateCheck: return AAvailable.UpdateCheck;
    }
    return false;
}

// With "en=English" and "de=Deutsch" installed, "de" gives Help/de/Manual.pdf and "fr" gives
// Help/en/Manual.pdf. The test for an empty language keeps a pair with nothing before its "=" from
// matching and yielding a path without a folder. The disk is not looked at; miHelpGuideClick does
// that.
QString GuideFileName(const QString& AResourcesFolder, const QString& ALanguage, const QStringList& AInstalled)
{
    QString language = QStringLiteral("en");
    for (const QString& pair : AInstalled)
        if (pair.section(QLatin1Char('='), 0, 0) == ALanguage && !ALanguage.isEmpty())
            language = ALanguage;
    return QDir(AResourcesFolder).filePath(QStringLiteral("Help/") + language + QStringLiteral("/Manual.pdf"));
}

void TfmMain::BuildHelpMenu()
{
    const THelpMenuAvailability available = CurrentHelpAvailability();
    for (const THelpEntry& entry : HelpEntries) {
        const QString caption = HelpCaption(entry);
        // Without the test of Tool, a tool that has no launcher yet would become a separator, and
        // pmHelpPopup could not give it a text later.
        QAction* action = caption.isEmpty() && !entry.Tool ? pmHelp->addSeparator() : pmHelp->addAction(caption);
        action->setObjectName(QLatin1String(entry.Name));
        // Keeps the untranslated text. pmHelpPopup translates from this property at each opening,
        // so a change of language starts from the source text and not from an earlier translation.
        action->setProperty("Caption", caption);
        // The default state hides the wizard and the assistant until pmHelpPopup knows the step.
        action->setVisible(HelpEntryShown(entry, available, THelpMenuState{}));
        if (entry.Tool) {
            // The connection outlives the loop, so it holds a copy of the name and looks the
            // launcher up at the click. Without a launcher at that moment the click does nothing.
            const QString place = action->objectName();
            connect(action, &QAction::triggered, this, [this, place] {
                CatchAppExceptions(pmHelp, [&] {
                    if (const std::optional<TToolLauncher> launcher = FindToolLauncher(place))
                        launcher->Open(this);
                });
            });
        }
    }
    const auto connectEntry = [this](const char* AName, std::function<void()> AHandler) {
        connect(HelpAction(pmHelp, AName), &QAction::triggered, this,
                [this, AHandler] { CatchAppExceptions(pmHelp, [&] { AHandler(); }); });
    };
    connectEntry("miClearCache", [this] {
        if (FResults)
            FResults->Actions().miClearCacheClick();
    });
    connectEntry("miHelpSettings", [this] { ShowSettingsDialog(); });
    connectEntry("miHelpTips", [this] { miHelpTipsClick(); });
    connectEntry("miOnlineHelp", [this] { OpenOnlineHelp(); });
    connectEntry("miHelpGuide", [this] { miHelpGuideClick(); });
    connectEntry("miAppUpdate", [] { CheckForUpdate(false); });
    connectEntry("miHelpAbout", [] { TfmAbout::ShowForm(); });
    connectEntry("miHelpWizard", [this] { RunWizard(); });
    connectEntry("miHelpAssistant", [this] { lbAssistantClick(); });
    HelpAction(pmHelp, "miHelpTips")->setCheckable(true);
    // The menu opens over the button's tip: the tip goes first.
    connect(pmHelp, &QMenu::aboutToShow, this, [this] {
        HideHoverTip();
        pmHelpPopup();
    });
    connect(btnTopRightMenu, &QToolButton::pressed, this, [] { HideBalloonHint(); });
    btnTopRightMenuApplyStyleLookup();
}

void TfmMain::btnTopRightMenuApplyStyleLookup()
{
    btnTopRightMenu->setToolTip(Translate(QStringLiteral("Settings")));
}

void TfmMain::pmHelpPopup()
{
    // This runs from a Qt signal, and exceptions must not travel back through Qt's signal code. A
    // failure is logged and the menu keeps what was set so far.
    try {
        const THelpMenuAvailability available = CurrentHelpAvailability();
        const THelpMenuState state = HelpMenuState(FCurrentStep, FEngine->Supports(sfWizard), ResultEmpty(),
                                                   FWasScanPerformed, FEngine->IsScanRunning());
        const QList<QAction*> actions = pmHelp->actions();
        // The loop ends with the shorter of the two lists, so actions beyond the table are left
        // alone.
        for (std::size_t i = 0; i < std::size(HelpEntries) && i < static_cast<std::size_t>(actions.size()); ++i) {
            const THelpEntry& entry = HelpEntries[i];
            QAction* action = actions[static_cast<qsizetype>(i)];
            if (entry.Tool)
                action->setProperty("Caption", HelpCaption(entry));
            if (!action->isSeparator())
                action->setText(Translate(action->property("Caption").toString()));
            const bool visible = HelpEntryShown(entry, available, state);
            const QLatin1String name(entry.Name);
            if (name == QLatin1String("miHelpWizard"))
                action->setEnabled(state.WizardEnabled);
            if (name == QLatin1String("miHelpAssistant"))
                action->setEnabled(state.AssistantEnabled);
            action->setVisible(visible);
        }
        HelpAction(pmHelp, "miHelpTips")->setChecked(AppSettings().ShowTips());
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Error in pmHelpPopup"), e);
    }
}

void TfmMain::miHelpTipsClick()
{
    // Flips the stored setting without reading the action's check mark, which Qt toggles by
    // itself; pmHelpPopup sets the mark from the setting at the next opening.
    AppSettings().SetShowTips(!AppSettings().ShowTips());
}

void TfmMain::miHelpGuideClick()
{
    // GuideFileName falls back to English only for a language that is not installed. An installed
    // language without a manual therefore leads to the online help, not to the English manual.
    const QString guide =
        GuideFileName(GetResourcesFolder(), AppSettings().CurrentLanguage(), LanguageController().SupportedLanguages());
    // A manual of the language when one is installed, else the README.
    if (QFileInfo(guide).isFile())
        OpenFile(guide);
    else
        OpenOnlineHelp();
}
