/*
 * Adds the Apple Mail and Outlook scanners to the engine's registry, each only when its own
 * availability check succeeds during the call.
 */
#include "uScanner.Mail.Registry.h"

#include "uScanEngine.h"
#include "uScanner.Mail.Mac.h"
#include "uScanner.Mail.Outlook.h"

void RegisterMailScanModes(TScanEngine& AEngine)
{
    if (TScannerMacMail::IsMailAvailable())
        AEngine.Registry().AddScanner(cmMacMail, ScannerClass<TScannerMacMail>());
    if (TScannerOutlookMail::IsOutlookAvailable())
        AEngine.Registry().AddScanner(cmOutlook, ScannerClass<TScannerOutlookMail>());
}
