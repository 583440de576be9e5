#include "uAppMain.h"
#include "uAppRuntime.h"
#include "uPlatformUtils.h"

#include <QApplication>

// Program entry. The platform's start-up step comes first; the application
// object before anything that needs one (the translations install into it,
// the log's flush timer lives in its event loop); the rest is RunKorvane's.
int main(int argc, char** argv)
{
    const QStringList args = ArgumentsOf(argc, argv);
    SetCommandLineArguments(args);
    PlatformStartup();

    QApplication app(argc, argv);
    QApplication::setApplicationName(ProductName);
    QApplication::setOrganizationName(ProductName);
    QApplication::setDesktopFileName(QStringLiteral("korvane"));
    return RunKorvane(args);
}
