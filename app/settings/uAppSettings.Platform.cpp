/*
 * Passes the settings code's questions about folders, locale, version, appearance and language on
 * to the application's own helpers. It keeps no state and adds no checks, so results come back as
 * the helpers give them.
 */
#include "uAppSettings.Platform.h"

#include "Common.TranslationSupport.h"
#include "uAppRuntime.h"
#include "uAppVersion.h"
#include "uPlatformUtils.h"

namespace AppSettingsPlatform {

QStringList ProtectedPaths()
{
    return GetProtectedPaths();
}

QString DocumentsFolder()
{
    return GetDocumentsFolder();
}

QString OSLanguage()
{
    return GetOSLanguage();
}

QString AppDataFolder()
{
    return ::GetAppDataFolder();
}

QString LogFolder()
{
    return ::GetLogFolder();
}

QString AppVersion()
{
    return GetAppVersion();
}

bool OSDarkMode()
{
    return IsOSDarkMode();
}

bool HasStartupFileParams()
{
    return !GetFileParams(false).isEmpty();
}

QString CurrentLanguage()
{
    return LanguageController().CurrentLanguage();
}

void SetCurrentLanguage(const QString& Code)
{
    LanguageController().SetCurrentLanguage(Code);
}

} // namespace AppSettingsPlatform
