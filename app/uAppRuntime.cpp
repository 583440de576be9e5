/*
 * Binds the general runtime helpers to the fixed product name, so callers get folders, title and
 * download path without passing it.
 */
#include "uAppRuntime.h"

#include "Common.AppRuntime.Linux.h"

QString GetProductName()
{
    return ProductName;
}

QString GetAppDataFolder()
{
    return GetAppDataFolder(ProductName);
}

QString GetLogFolder()
{
    const QString state = AppRuntimeLinux::XdgStateHome();
    if (state.isEmpty())
        return GetAppDataFolder() + QStringLiteral("Logs");
    return state + QLatin1Char('/') + ProductName + QLatin1Char('/');
}

QString GetAppTitle()
{
    return BuildAppTitle(ProductName);
}

QString GetUpdateInstallerPath()
{
    // Relies on the data folder ending in a slash.
    return GetAppDataFolder() + ProductName + QStringLiteral(".dmg");
}
