#pragma once

#include <QString>
#include <QStringList>

// What the help menu shows of the wizard and the assistant.
struct THelpMenuState
{
    bool WizardVisible = false;
    bool WizardEnabled = false;
    bool AssistantVisible = false;
    bool AssistantEnabled = false;

    bool operator==(const THelpMenuState&) const = default;
};

// The wizard belongs to step 1, the assistant to steps 2 and 3 over a
// finished scan with results; both need a scanner with the wizard feature.
THelpMenuState HelpMenuState(int AStep, bool AWizardSupported, bool AResultEmpty, bool AScanPerformed,
                             bool AScanRunning);

// What the help menu's entries need besides the step: the Music application
// (its dead-track cleaner), the installed README (online help and guide), an
// update address and key in the settings (the update check).
struct THelpMenuAvailability
{
    bool MusicApp = false;
    bool HelpDocument = false;
    bool UpdateCheck = false;
};

// Whether the entry named AName (its object name) shows.
bool HelpEntryVisible(const QString& AName, const THelpMenuAvailability& AAvailable, const THelpMenuState& AState);

// The quick-start guide's file for the language. Only a code of the
// installed languages ("code=Name" pairs) names a folder; any other gives
// the English one.
QString GuideFileName(const QString& AResourcesFolder, const QString& ALanguage, const QStringList& AInstalled);
