#include "Korvane.Tools.h"

#include "qvlCleaner.h"
#include "qvlFileSync.h"
#include "qvlHashCalc.h"
#include "uAppForms.h"
#include "uFrmWdsTool.h"
#include "uToolLaunchers.h"

#include <QWidget>

void RegisterKorvaneTools()
{
    // The calculator is one window reused; each comparison gets a window of
    // its own; the two tools for what Linux lacks stay hidden but wired.
    RegisterToolLauncher({QStringLiteral("miHelpHashCalc"), QStringLiteral("SHA256 Calculator"),
                          [](QWidget*) { TfmHashCalc::ShowHashCalc(); }});
    RegisterToolLauncher({QStringLiteral("miHelpITunesTrackCleaner"), QStringLiteral("iTunes Dead Track Cleaner"),
                          [](QWidget* AParent) {
                              TfmCleaner cleaner(AParent);
                              ExecModal(cleaner);
                          }});
    RegisterToolLauncher({QStringLiteral("miHelpWDS"), QStringLiteral("Windows DriverStore Cleaner"),
                          [](QWidget*) { TfrmWdsTool::ShowWdsTool(); }});
    RegisterToolLauncher({QStringLiteral("miHelpFileSync"), QStringLiteral("File/Folder synchronization"),
                          [](QWidget*) { TfmFileSync::ShowFileSync(); }});
}
