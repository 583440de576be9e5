#pragma once

// The platform services the lower layers use (the log, the message dialog,
// image loading, the hash cache, the side tools). Shared code calls only this
// facade and uPlatformUtils; the work is done by Common.PlatformUtils.Linux.
// Tests answer from what they state and never raise, IsNetworkPath excepted.

#include "Common.ScriptRunner.h"  // ExecuteAppleScript, RunAppleScript, RunAppleScriptFmt
#include "Common.SystemTools.h"   // RunProcess, OpenDocument, InstallUpdateFromDiskImage

#include <QString>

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

// Opens the file with its default application. Nothing for an empty path.
void OpenFile(const QString& Path);

// Opens the folder in a file manager window. Nothing for an empty path.
void RevealFolder(const QString& Folder);

// Logs "Show file location: " or "Show folder location: " with the path, then
// shows a file selected in its folder, or a folder itself; nothing for a path
// that does not exist.
void ShowLocation(const QString& Path);
