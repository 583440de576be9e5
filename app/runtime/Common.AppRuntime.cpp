/*
 * Answers what an application asks about its surroundings: folders, version, title, privileges,
 * arguments and the desktop's appearance. System access goes mostly through AppRuntimeLinux, while
 * the code here joins paths and turns some exceptions into fallback results. Two pieces of state
 * outlive a call: the argument list, which the main routine sets before it is read, and the
 * dark-mode flag, which the first query fills and a later update refreshes. Mutexes guard the
 * arguments and the replaceable preference reader.
 */
#include "Common.AppRuntime.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.Linux.h"
#include "Common.FileOps.Linux.h"

#include "KorvaneBuildInfo.h"

#include <QCoreApplication>
#include <QStandardPaths>

#include <atomic>
#include <mutex>
#include <optional>

namespace {

// Atomic, so that IsOSDarkMode can read it without a lock while another thread runs
// UpdateOSDarkMode.
std::atomic<bool> GDarkMode{false};

std::mutex GArgumentsLock;
// No value means that nobody has set the arguments yet, which differs from having set an empty
// list.
std::optional<QStringList> GArguments;
std::once_flag GDarkModeRead;
std::mutex GDarkReaderLock;
TDarkPreferenceReader GDarkReader;   // empty: the desktop portal

// An empty base gives an empty result rather than "/AppName/", a path at the root; callers test
// for this. Otherwise "/home/u/.local/share" and "App" give "/home/u/.local/share/App/".
QString Folder(const QString& Base, const QString& AppName)
{
    if (Base.isEmpty())
        return QString();
    return Base + QLatin1Char('/') + AppName + QLatin1Char('/');
}

// The user's base folders for the kinds of folder a user's Library holds.
QString BaseFolderOfKind(const QString& SubFolder)
{
    if (SubFolder == QLatin1String("Logs"))
        return AppRuntimeLinux::XdgStateHome();
    if (SubFolder == QLatin1String("Caches"))
        return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (SubFolder == QLatin1String("Preferences"))
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString data = AppRuntimeLinux::XdgDataHome();
    return data.isEmpty() ? QString() : data + QLatin1Char('/') + SubFolder;
}

} // namespace

QString GetAppDataFolder(const QString& AppName)
{
    try {
        const QString folder = Folder(AppRuntimeLinux::XdgDataHome(), AppName);
        // With no base folder there is nothing to create, and the empty string itself is the
        // answer. A failed creation ends in the same empty answer through the handler below.
        if (!folder.isEmpty())
            FileOps::MakePrivateFolders(folder);
        return folder;
    } catch (const std::exception&) {
        return QString();
    }
}

// The result reads the other way round from a success flag: no value is success, and a text is the
// reason for failure, including the message of an exception raised on the way.
std::optional<QString> MakePrivateFolder(const QString& Folder)
{
    try {
        // A relative path would depend on the current working folder, so it is refused before
        // anything is created.
        if (!Folder.startsWith(QLatin1Char('/')))
            return QStringLiteral("not an absolute path");
        FileOps::MakePrivateFolders(Folder);
        // Asked after the creation step, because a folder that already existed may be a link or
        // have another owner or mode.
        return AppRuntimeLinux::WhyNotPrivate(Folder);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

QString GetLogFolder(const QString& AppName)
{
    return GetAppDataFolder(AppName) + QStringLiteral("Logs");
}

QString GetSystemLogFolder(const QString& AppName, const QString& SubFolder)
{
    try {
        const QString base = BaseFolderOfKind(SubFolder);
        // Returned without being created, unlike the fallback below, which goes through
        // GetAppDataFolder. An empty base and an exception both fall through to that fallback.
        if (!base.isEmpty())
            return Folder(base, AppName);
    } catch (const std::exception&) {
    }
    return GetAppDataFolder(AppName) + SubFolder;
}

QString GetResourcesFolder()
{
    return AppRuntimeLinux::ResourcesFolder();
}

QString GetHelpDocument()
{
    return AppRuntimeLinux::HelpDocument(AppRuntimeLinux::RunningExecutable());
}

QString GetAppVersion()
{
    const QString version = QStringLiteral(KORVANE_VERSION_STRING);
    return version.isEmpty() ? QStringLiteral("0.0.0.0") : version;
}

QString GetOSVersionText()
{
    return AppRuntimeLinux::OSVersionText();
}

QString BuildAppTitle(const QString& Name)
{
    QString title = Name + QStringLiteral(" v") + GetAppVersion() + QStringLiteral(" - ") + GetOSVersionText();
    if (IsElevated())
        title += QStringLiteral(" - ") + QStringLiteral("Administrator");
    return title;
}

bool IsElevated()
{
    return AppRuntimeLinux::IsElevated();
}

void TuneMemoryAllocator()
{
    AppRuntimeLinux::TuneMemoryAllocator();
}

void ReleaseFreedMemory()
{
    AppRuntimeLinux::ReleaseFreedMemory();
}

void HoldInstanceLock()
{
    AppRuntimeLinux::HoldInstanceLock();
}

bool IsSingleInstance()
{
    try {
        return AppRuntimeLinux::IsSingleInstance();
    } catch (const std::exception&) {
        return true;
    }
}

bool NamedObjectExists(const QString&) { return false; }

bool CanCreateSymLinks() { return true; }
bool CanCreateHardLinks() { return true; }

bool IsOSDarkMode()
{
    // Threads that arrive during the first read wait for it to finish, so none returns the flag's
    // initial false before the desktop was asked.
    std::call_once(GDarkModeRead, [] { UpdateOSDarkMode(); });
    return GDarkMode.load();
}

void UpdateOSDarkMode()
{
    try {
        TDarkPreferenceReader reader;
        {
            // The reader is copied under the lock and called after it is released, so a slow
            // reader blocks nobody and one that calls SetDarkPreferenceReader does not deadlock.
            std::lock_guard guard(GDarkReaderLock);
            reader = GDarkReader;
        }
        GDarkMode = (reader ? reader() : AppRuntimeLinux::ReadDarkPreference()).value_or(false);
    } catch (const std::exception& e) {
        // A failed read replaces an earlier dark answer with light instead of keeping it.
        GDarkMode = false;
        AppLog().WriteLogException(QStringLiteral("Failed to read the system appearance"), e);
    }
}

void SetDarkPreferenceReader(TDarkPreferenceReader Reader)
{
    std::lock_guard guard(GDarkReaderLock);
    // Only the reader changes here; the stored flag keeps its value until UpdateOSDarkMode runs
    // again.
    GDarkReader = std::move(Reader);
}

void ShowAppProgress(int, const QString&, const QRect&) {}

QStringList CommandLineArguments()
{
    {
        std::lock_guard guard(GArgumentsLock);
        // A list that was set wins even when it is empty, so the application object is then not
        // consulted.
        if (GArguments)
            return *GArguments;
    }
    if (QCoreApplication::instance() == nullptr)
        return {};
    QStringList args = QCoreApplication::arguments();
    // Removes the program's own name; removeFirst must not be called on an empty list.
    if (!args.isEmpty())
        args.removeFirst();
    return args;
}

void SetCommandLineArguments(const QStringList& Args)
{
    std::lock_guard guard(GArgumentsLock);
    GArguments = Args;
}

bool IsCmdLineSwitch(const QString& Arg)
{
    return Arg.startsWith(QLatin1Char('-'));
}

bool CmdLineSwitchPresent(const QStringList& Args, const QString& Switch)
{
    for (const QString& arg : Args) {
        // Only one "-" is dropped before the comparison, so "--ddp" leaves "-ddp" and does not
        // match "ddp".
        if (IsCmdLineSwitch(arg) && QStringView(arg).mid(1).startsWith(Switch, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool CmdLineSwitchPresent(const QString& Switch)
{
    return CmdLineSwitchPresent(CommandLineArguments(), Switch);
}
