#pragma once

#include <QString>
#include <QStringList>

// What the settings ask of the platform, the application folders and the
// translations, in one place.
namespace AppSettingsPlatform {

// The patterns the application never touches by default (the default ignore
// list and the whole-disk profile's); a new list on every call.
QStringList ProtectedPaths();
// The user's Documents folder, ending with "/"; empty when there is none.
QString DocumentsFolder();
// The language code of the user's locale ("en"); empty when there is none.
QString OSLanguage();
// The application data folder ($XDG_DATA_HOME/Korvane/), ending with "/".
QString AppDataFolder();
// The application's log folder ($XDG_STATE_HOME/Korvane/), ending with "/".
QString LogFolder();
// The running version's text.
QString AppVersion();
// Whether the desktop prefers a dark appearance.
bool OSDarkMode();
// Whether folders were given on the command line (the list is left as it is).
bool HasStartupFileParams();
// The translation controller's current language, and switching it.
QString CurrentLanguage();
void SetCurrentLanguage(const QString& Code);

} // namespace AppSettingsPlatform
