#include "uScanner.Mail.Registry.h"

#include "uScanEngine.h"
#include "uScanner.Mail.Mac.h"

void RegisterMailScanModes(TScanEngine& AEngine)
{
    if (TScannerMacMail::IsMailAvailable())
        AEngine.AddScanner(cmMacMail, ScannerClass<TScannerMacMail>());
}
