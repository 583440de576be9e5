#pragma once

#include <QString>

#include <optional>

// The Linux part of Common.AppRuntime. Shared code calls the facade.
namespace AppRuntimeLinux {

// $XDG_DATA_HOME or ~/.local/share (no trailing "/").
QString XdgDataHome();
// $XDG_STATE_HOME or ~/.local/state (no trailing "/"); a relative value is
// ignored, as the XDG rules require. Empty without a home.
QString XdgStateHome();

QString ResourcesFolder();
// The README installed with the program run from ExecutablePath:
// <prefix>/share/doc/korvane/README.md beside it, else the source tree's
// README when run from the build tree, else the configured install folder's.
// Empty when none of them is a file.
QString HelpDocument(const QString& ExecutablePath);
QString RunningExecutable();
// This user's private run-time folder, ending with "/": $XDG_RUNTIME_DIR, or
// a folder of our own in the temporary folder, or else "Runtime" in the
// product's data folder; each of the last two is created with mode 0700. Each
// is used only while it is a real folder owned by this user with mode 0700: a
// $XDG_RUNTIME_DIR that is not is passed over, and the log says why. Empty
// when none is: the lock and the hand-over socket then have no place.
QString RuntimeFolder();
// Whether Folder is a real folder (not a link) owned by this user with mode
// 0700.
bool IsPrivateFolder(const QString& Folder);
// Why Folder is no such folder ("owned by user 65534", "open to others (mode
// 0777)", ...); nothing when it is one.
std::optional<QString> WhyNotPrivate(const QString& Folder);
QString OSVersionText();
bool IsElevated();

// A fixed mmap threshold for the C library's allocator (see the source).
void TuneMemoryAllocator();
// malloc_trim over every arena.
void ReleaseFreedMemory();
void HoldInstanceLock();
bool IsSingleInstance();
// For tests: the lock goes, as when this process ends; the next
// IsSingleInstance tries to take it again.
void ReleaseInstanceLock();

// The desktop's colour-scheme preference: true for dark, false for light,
// nothing when no desktop answers.
std::optional<bool> ReadDarkPreference();

} // namespace AppRuntimeLinux
