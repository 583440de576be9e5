#pragma once

#include "Common.SystemTools.h"

#include <QString>

// The Linux part of Common.PlatformUtils. Shared code calls the facade.
namespace CommonPlatformUtilsLinux {

// The volume of Path (its folder, for an existing file) by statfs: NFS, SMB,
// CIFS, AFS, 9P, Ceph and the other network file systems, and FUSE mounts of
// network tools (sshfs, rclone, ...). Throws EInOutError when the folder to
// examine cannot be examined.
bool IsNetworkPath(const QString& Path);

// Proc, sysfs, cgroup and the other kernel file systems, and tmpfs under /run
// (but not under /run/media) and /dev: a scan never descends into them. False
// when Path cannot be read.
bool IsPseudoFileSystem(const QString& Path);

// "/run/media" or a path below it (byte-exact), where many distributions
// mount removable drives: /run is the system's, this part of it the user's.
bool IsRemovableMediaPath(const QString& Path);

// The requests below answer through Verdict, once, on the main thread: at
// once where the desktop answers at once (the file manager), else when the
// system opener ends, however late.

// Opens Path with its default application; false when no program took it.
void OpenFile(const QString& Path, TOpenerVerdict Verdict);

// Opens Folder in a file manager window, or else with the system opener;
// false when neither took it.
void RevealFolder(const QString& Folder, TOpenerVerdict Verdict);

enum class TLocationKind { lkNone, lkFile, lkFolder };

// What Path is, links followed: a folder, something else that exists (a file),
// or nothing.
TLocationKind LocationKind(const QString& Path);

// A file: its folder with the file selected (its folder alone when the file
// manager cannot select). A folder: the folder itself. Anything else: nothing.
// False when nothing could be shown.
void ShowLocationOf(const QString& Path, TLocationKind Kind, TOpenerVerdict Verdict);

} // namespace CommonPlatformUtilsLinux
