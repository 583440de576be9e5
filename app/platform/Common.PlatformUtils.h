#pragma once

// The platform services the lower layers use (the log, the message dialog,
// image loading, the hash cache, the side tools). Shared code calls only this
// facade and uPlatformUtils; the work is done by Common.PlatformUtils.Linux.
// Tests answer from what they state and never raise, IsNetworkPath excepted.

#include "Common.ImageLoader.h"   // LoadBitmapSafe, ApplyExifOrientation, GetSystemImageExtensions
#include "Common.ScriptRunner.h"  // ExecuteAppleScript, RunAppleScript, RunAppleScriptFmt
#include "Common.SystemTools.h"   // RunProcess, OpenDocument, InstallUpdateFromDiskImage

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>

// The input/output error that IsNetworkPath raises for a folder it cannot examine.
class EInOutError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The form of a path the file calls take: on Linux the path unchanged.
QString ToPlatformPath(const QString& Path);

// Whether the volume that holds Path is a network volume. For an existing file
// its folder is examined, otherwise Path itself; raises EInOutError when that
// cannot be examined (a missing folder), so callers guard the call.
bool IsNetworkPath(const QString& Path);

// ---- Showing things (main thread; nothing for an empty path) -----------------
// Whatever the desktop cannot show is told to the user through the notice
// below: a request that ends in nothing visible is a fault.

// What tells the user (the user interface installs a warning box). Without
// one, the text only goes to the log.
using TDesktopNotice = std::function<void(const QString& Text)>;
void SetDesktopNotice(TDesktopNotice Notice);
// Logs Text as a warning and hands it to the notice.
void TellDesktopFailure(const QString& Text);

// Opens the file with its default application. When no program opens it, its
// folder is opened instead, and the user is told either way; so is a file
// that no longer exists, and a program that opened it and ended with an error
// (its folder is not opened then).
void OpenFile(const QString& Path);

// Opens the folder in a file manager window, or else with the system opener;
// the user is told when neither answers.
void RevealFolder(const QString& Folder);

// Logs "Show file location: " or "Show folder location: " with the path, then
// shows a file selected in its folder (its folder alone where the file manager
// cannot select), or a folder itself. The user is told when nothing could be
// shown, and when the path no longer exists.
void ShowLocation(const QString& Path);

// The texts the user is told, with the path filled in and translated.
QString NoLongerExistsText(const QString& Path);
QString CouldNotOpenFolderText(const QString& Folder);
// Why the system opener did not open Item: nothing answered, or the program
// that opened it ended with an error.
QString OpenerFailureText(const TOpenerAnswer& Answer, const QString& Item);

// ---- System information, shutdown guard, downloads ---------------------------
// (The appearance, ApplyAppAppearance, needs widgets: aAppStyles.)

// One line for the log: processor name + ", " + logical processors +
// " threads, " + memory in GB rounded up + "GB RAM". Never fails: unknown
// values give an empty name or 0 GB.
QString GetSystemSummary();
// The line GetSystemSummary builds from its three values.
QString FormatSystemSummary(const QString& Processor, int Threads, std::uint64_t MemoryBytes);

// Prevent: holds off shutdown and sleep (a logind inhibitor lock showing
// Reason) while a long operation runs; otherwise gives them back. A failure
// (no system bus, logind refusing) is logged as "Failed to prevent/allow
// system shutdown" and otherwise ignored.
void PreventShutdown(bool Prevent, const QString& Reason);
// Whether PreventShutdown has an effect here: logind answers on the system bus.
bool CanPreventLogoff();

// An HTTP GET of the address into memory (HttpGet of Common.HttpGet with its
// default limits: TLS 1.2 or later, 2xx answers only, a time-out and a size
// cap); empty on any failure. Blocks the caller.
QByteArray HttpGetStream(const QString& Address);
