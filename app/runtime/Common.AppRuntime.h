#pragma once

// Where an application keeps its files and what it is: the general form, in
// which every folder function takes the application's name (uAppRuntime fixes
// it to the product). The work is done by Common.AppRuntime.Linux. Folder
// strings end with "/" unless said otherwise.

#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// $XDG_DATA_HOME/<AppName>/ (normally ~/.local/share/<AppName>/). Created with
// mode 0700 when missing, since it holds the settings and the hash cache;
// empty when the system reports no data folder.
QString GetAppDataFolder(const QString& AppName);

// Folder, created with mode 0700 (and its missing parents) when missing, as a
// place only this user reaches: nothing when it is a real folder (not a link)
// owned by this user with mode 0700, else why it is not.
std::optional<QString> MakePrivateFolder(const QString& Folder);

// GetAppDataFolder(AppName) followed by "Logs" (no trailing "/"; the log adds it).
QString GetLogFolder(const QString& AppName);

// The user's folder of SubFolder's kind, then AppName: "Logs" is the XDG state
// folder ($XDG_STATE_HOME/<AppName>/), "Caches" the cache folder, "Preferences"
// the configuration folder, anything else the data folder followed by
// SubFolder. Without a home, GetAppDataFolder(AppName) followed by SubFolder.
QString GetSystemLogFolder(const QString& AppName, const QString& SubFolder);

// The language files, images and other resources: $KORVANE_RESOURCES when set,
// else <prefix>/share/korvane/ beside the installed executable, else the
// source tree's resources/ when run from the build tree, else the configured
// install folder.
QString GetResourcesFolder();

// The README installed with the program (what the help menu opens):
// <prefix>/share/doc/korvane/README.md beside the installed executable, else
// the source tree's when run from the build tree, else the configured install
// folder's; empty when there is none.
QString GetHelpDocument();

// The version CMake gives the project ("1.0.0"); "0.0.0.0" when there is none.
QString GetAppVersion();

// The distribution's name and version and the kernel's.
QString GetOSVersionText();

// Name + " v" + version + " - " + the system, and " - Administrator" when run as root.
QString BuildAppTitle(const QString& Name);

// Whether the process runs as root.
bool IsElevated();

// Takes this user's instance lock ($XDG_RUNTIME_DIR/Korvane.lock) when no
// other instance holds it, and keeps it until the process ends.
void HoldInstanceLock();
// Called first thing in main: a scan's large arrays go back to the system
// when they are freed instead of staying in the heap.
void TuneMemoryAllocator();
// Hands the memory freed since back to the system: after a large load or
// scan the allocator otherwise keeps the freed small blocks of its heaps.
void ReleaseFreedMemory();

// True unless another running instance holds the instance lock. The instance
// that holds it answers true. Any error answers true.
bool IsSingleInstance();

// Named system-wide objects do not exist on Linux: always false.
bool NamedObjectExists(const QString& Name);

bool CanCreateSymLinks();
bool CanCreateHardLinks();

// The desktop's light or dark preference, as last read (read on first use).
bool IsOSDarkMode();
// Reads the preference again from the desktop settings portal
// (org.freedesktop.appearance color-scheme); light when nobody answers.
void UpdateOSDarkMode();
// Seam for tests that play the desktop: UpdateOSDarkMode asks Reader in place
// of the portal (nothing: no answer, light). An empty Reader restores the portal.
using TDarkPreferenceReader = std::function<std::optional<bool>()>;
void SetDarkPreferenceReader(TDarkPreferenceReader Reader);

// Progress on the task bar: no effect on Linux.
void ShowAppProgress(int Progress, const QString& Caption, const QRect& Rect);

// ---- Command line ------------------------------------------------------------

// The program's arguments after its own name. The main routine sets them from
// argv before anything reads them; until then they are the application
// object's (empty without one).
QStringList CommandLineArguments();
void SetCommandLineArguments(const QStringList& Args);

// On Linux only an argument that begins with "-" is a switch: "/" begins an
// absolute path. An empty argument is no switch.
bool IsCmdLineSwitch(const QString& Arg);

// Whether Switch is present in Args: some switch's name (the argument without
// its "-") begins with Switch, compared without regard to case, so -DDP and
// -ddpx both count as "ddp".
bool CmdLineSwitchPresent(const QStringList& Args, const QString& Switch);
// The same for the program's arguments.
bool CmdLineSwitchPresent(const QString& Switch);
