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

// The quick-start guide's file for the language. Only a code of the
// installed languages ("code=Name" pairs) names a folder; any other gives
// the English one.
QString GuideFileName(const QString& AResourcesFolder, const QString& ALanguage, const QStringList& AInstalled);
