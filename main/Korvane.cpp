#include "Korvane.Tools.h"
#include "uAppException.h"
#include "uAppMain.h"
#include "uAppRuntime.h"
#include "uPlatformUtils.h"

// Program entry. The platform's start-up step comes first; the application
// object before anything that needs one (the translations install into it,
// the log's flush timer lives in its event loop, the windows need it). It is
// the exception backstop: an exception that escapes an event handler is
// logged and the application keeps running. The side tools register their
// launchers with the window before it exists. The rest is RunKorvane's.
int main(int argc, char** argv)
{
    TuneMemoryAllocator();
    const QStringList args = ArgumentsOf(argc, argv);
    SetCommandLineArguments(args);
    PlatformStartup();

    TAppExceptionApplication app(argc, argv);
    TAppExceptionApplication::setApplicationName(ProductName);
    TAppExceptionApplication::setOrganizationName(ProductName);
    TAppExceptionApplication::setDesktopFileName(QStringLiteral("korvane"));
    RegisterKorvaneTools();
    return RunKorvane(args);
}
