/*
 * Answers questions about the host and the build: standard folders, protected path masks, system
 * language and version. Folders are worked out afresh on each call and end in a slash, so a file
 * name can be appended directly. The only state kept between calls is the current language, which
 * a mutex guards.
 */
#include "uAppSettings.Platform.h"

#include "KorvaneBuildInfo.h"

#include <QLocale>
#include <QStandardPaths>

#include <mutex>

// TODO: forward to uPlatformUtils, uAppRuntime, uAppVersion and the
// translation controller once they land; until then the same answers are
// computed here.

namespace AppSettingsPlatform {

namespace {

// An empty folder stays empty, because adding a slash would turn "no location" into the root.
QString WithSlash(const QString& Folder)
{
    if (Folder.isEmpty() || Folder.endsWith(u'/'))
        return Folder;
    return Folder + u'/';
}

std::mutex LanguageLock;
QString Language = QStringLiteral("en");

} // namespace

QStringList ProtectedPaths()
{
    return {
        QStringLiteral("/proc/*"),  QStringLiteral("/sys/*"),   QStringLiteral("/dev/*"),
        QStringLiteral("/run/*"),   QStringLiteral("/boot/*"),  QStringLiteral("/usr/*"),
        QStringLiteral("/etc/*"),   QStringLiteral("/var/*"),   QStringLiteral("/bin/*"),
        QStringLiteral("/sbin/*"),  QStringLiteral("/lib/*"),   QStringLiteral("/lib32/*"),
        QStringLiteral("/lib64/*"), QStringLiteral("/libx32/*"), QStringLiteral("/snap/*"),
        QStringLiteral("/lost+found/*"),
    };
}

QString DocumentsFolder()
{
    return WithSlash(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString OSLanguage()
{
    const QLocale locale = QLocale::system();
    // The C locale names no human language, so the result is empty.
    if (locale.language() == QLocale::C || locale.language() == QLocale::AnyLanguage)
        return QString();
    return QLocale::languageToCode(locale.language());
}

QString AppDataFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Without the empty check, a missing location would yield the relative path "Korvane/".
    return data.isEmpty() ? QString() : WithSlash(data) + QStringLiteral("Korvane/");
}

QString LogFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // An empty variable counts as unset; home /home/u then gives /home/u/.local/state/Korvane/.
    if (state.isEmpty()) {
        const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
        if (home.isEmpty())
            return AppDataFolder() + QStringLiteral("Logs/");
        state = home + QStringLiteral("/.local/state");
    }
    return WithSlash(state) + QStringLiteral("Korvane/");
}

QString AppVersion()
{
    return QStringLiteral(KORVANE_VERSION_STRING);
}

bool OSDarkMode()
{
    return false;
}

bool HasStartupFileParams()
{
    return false;
}

QString CurrentLanguage()
{
    // The copy is made under the lock, so a concurrent SetCurrentLanguage cannot change the string
    // midway.
    std::lock_guard guard(LanguageLock);
    return Language;
}

void SetCurrentLanguage(const QString& Code)
{
    std::lock_guard guard(LanguageLock);
    Language = Code;
}

} // namespace AppSettingsPlatform
