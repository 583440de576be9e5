/*
 * Passes path and desktop requests to the Linux functions, converting each path first. Opening and
 * showing are best effort: a std::exception ends up in the log and the caller is not told.
 */
#include "Common.PlatformUtils.h"

#include "Common.AppLog.h"
#include "Common.PlatformUtils.Linux.h"

using namespace CommonPlatformUtilsLinux;

QString ToPlatformPath(const QString& Path)
{
    return Path;
}

bool IsNetworkPath(const QString& Path)
{
    // Qualified to reach the platform's function, not this one of the same name. Exceptions are
    // not caught here, unlike below.
    return CommonPlatformUtilsLinux::IsNetworkPath(ToPlatformPath(Path));
}

void OpenFile(const QString& Path)
{
    try {
        CommonPlatformUtilsLinux::OpenFile(ToPlatformPath(Path));
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to open file ") + Path, e);
    }
}

void RevealFolder(const QString& Folder)
{
    try {
        CommonPlatformUtilsLinux::RevealFolder(ToPlatformPath(Folder));
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to show folder ") + Folder, e);
    }
}

void ShowLocation(const QString& Path)
{
    try {
        const QString path = ToPlatformPath(Path);
        const TLocationKind kind = LocationKind(path);
        if (kind == TLocationKind::lkFile)
            AppLog().WriteLog(QStringLiteral("Show file location: ") + path, TLogLevel::All);
        else if (kind == TLocationKind::lkFolder)
            AppLog().WriteLog(QStringLiteral("Show folder location: ") + path, TLogLevel::All);
        // Kinds other than file and folder get here too, just without a log line.
        ShowLocationOf(path, kind);
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to show location of ") + Path, e);
    }
}
