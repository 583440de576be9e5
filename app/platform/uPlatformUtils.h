#pragma once

// The platform services of the scan engine, the scanners, the settings and the
// main window. Shared code calls only this facade (which also offers every
// operation of Common.PlatformUtils); the work is done by
// uPlatformUtils.Linux. Tests answer from what they state and never raise.

#include "Common.DesktopApps.Linux.h"
#include "Common.PlatformUtils.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <Qt>

#include <functional>

// ---- Paths and folders -------------------------------------------------------

// Never: Linux has no long-path namespace.
bool NeedsLongPathPrefix(const QString& Path);
// The file-system folders a folder entry of the user stands for: itself.
QStringList ExpandFolder(const QString& Folder);
// "$NAME" replaced by the environment variable NAME, for every set, non-empty
// variable whose name a "$" in Text is followed by.
QString ExpandEnvVars(const QString& Text);
// The mount point that holds Path, with a trailing "/" ("/" for the root file
// system); judged on the path text, so it also answers for a missing path.
QString GetVolumeRoot(const QString& Path);
// GetVolumeRoot for many paths from one reading of the mount table, each
// folder worked out once: a rule over a million items reads the table once,
// not twice an item. The table as it was when the object was made. One
// thread at a time.
class TVolumeRoots
{
public:
    TVolumeRoots();
    QString RootOf(const QString& Path);

private:
    QStringList FMountPoints;
    QHash<QString, QString> FRoots;
};
// The root of the whole-disk scan: "/".
QString GetSystemRootFolder();
// A new list of the folder patterns the application never touches by default.
QStringList GetProtectedPaths();
// Whether the ignore-list entry Entry leaves Folder out although its wildcard
// covers it: the protected pattern of /run ("/run/*") does not reach
// "/run/media" and below, where many distributions mount removable drives.
bool IsLeftOutOfProtectedPattern(const QString& Folder, const QString& Entry);
// The user's folders, each ending with "/"; empty when there is none.
QString GetDocumentsFolder();
QString GetMoviesFolder();
QString GetMusicFolder();
QString GetPicturesFolder();
// The language code of the user's locale ("en"); empty for the C locale.
QString GetOSLanguage();
// The first call of the program: takes this user's instance lock, which
// IsSingleInstance of other instances then sees.
void PlatformStartup();

// ---- Fixed answers (features Linux does not have) ----------------------------

bool IsFileLocked(const QString& Path);
QString GetLockingProcess(const QString& Path);
bool IsTempFile(const QString& Path);
bool IsDataRecall(const QString& Path);
// Whether files here carry temporary or cloud-placeholder marks at all.
// Where they do not, the two tests above are false for any path, and a scan
// need not build one for every file it meets.
bool HasFileStateMarks();
bool IsJunctionPoint(const QString& Path);
bool HasImageCodec(const QString& Extension);

// ---- The compressed attribute -----------------------------------------------

// The file's compressed attribute (FS_COMPR_FL, as chattr +c sets it on btrfs
// and other file systems that compress files one by one): for the regular
// file at Path (links followed), or for the file open as Handle. False where
// it cannot be read.
bool IsCompressed(const QString& Path);
bool IsCompressed(int Handle);

// Test seam: while a scope lives, the inode flags of an open file
// (FS_IOC_GETFLAGS, which most file systems of a test machine cannot set)
// come from its reader: 0 with Flags set, or an errno value. One at a time.
using TInodeFlagsReader = std::function<int(int Handle, int& Flags)>;
class TInodeFlagsScope final
{
public:
    explicit TInodeFlagsScope(TInodeFlagsReader Reader);
    ~TInodeFlagsScope();
    TInodeFlagsScope(const TInodeFlagsScope&) = delete;
    TInodeFlagsScope& operator=(const TInodeFlagsScope&) = delete;
    // The installed reader, or null.
    static const TInodeFlagsReader* Current();

private:
    TInodeFlagsReader FReader;
    const TInodeFlagsReader* FPrevious;
};
// There is no Trash view to refresh.
void RefreshTrash();
// Whether a file can stand for content kept in the cloud, which reading it
// would download: never here, so skipping such files is no choice to offer.
bool HasCloudPlaceholders();

// ---- Hard links --------------------------------------------------------------

// Something other than a folder with more than one name (link count > 1).
bool IsHardLink(const QString& Path);
// The other names of a hard-linked file: Linux cannot list them without
// searching the whole volume, so none.
QStringList GetHardLinks(const QString& Path);
// Makes Link a hard link to the file Source, replacing a file at Link the same
// way CreateSymlink does. True when Link already is that file.
bool CreateHardLink(const QString& Source, const QString& Link);

// ---- Trash, flags and links --------------------------------------------------

// Moves the file or folder to the freedesktop Trash of its file system. True
// with its new path inside the Trash in TrashPath; false with an empty
// TrashPath, nothing moved, and the errno value in errno (and in *Error).
// Never deletes anything: a Trash that refuses is a failure. Does not log.
bool MoveToTrash(const QString& Path, QString& TrashPath, int* Error = nullptr);
// Moves an item that MoveToTrash put into the Trash back to OriginalPath and
// removes its Trash entry. Never replaces anything at OriginalPath (false with
// EEXIST then). Its folder must exist.
bool RestoreFromTrash(const QString& TrashPath, const QString& OriginalPath, int* Error = nullptr);
// Clears the immutable and append-only flags of the file (links followed),
// keeping the others. Silent when the file is missing or the system refuses.
void ResetReadOnly(const QString& Path);
// Makes Link a symbolic link to Source. A file at Link is replaced in one step
// by a link first made under a temporary name in the same folder (Link +
// ".slt", or another free name: nothing that exists is replaced), so the file
// stays whole until the link is in place. True without change when Link
// already links to Source; false for a missing Source (logged), a folder at
// Link, or a Link that Source itself resolves to.
bool CreateSymlink(const QString& Source, const QString& Link);
bool IsSymbolicLink(const QString& Path);
// The target stored in the link (relative stays relative) when it exists;
// empty for a dangling link or anything else.
QString GetSymLinkTarget(const QString& Path);

// ---- Skip tests (folder paths end with "/") ----------------------------------

// The name (last element) begins with ".".
bool IsHidden(const QString& Path);
// The name is one that desktops, shells or other systems leave in folders.
bool IsSysFile(const QString& Path);
// Inside the system's own folders or the user's configuration, cache, data
// and state folders (byte-exact prefixes); /run/media and below are not.
bool IsSysFolder(const QString& Path);
// Inside a folder of installed programs, or inside a macOS ".app" bundle.
bool IsAppFolder(const QString& Path);
// Inside the temporary folder, /tmp or /var/tmp.
bool IsTempFolder(const QString& Path);
// Inside $XDG_DATA_HOME/Trash or a ".Trash/" or ".Trash-<uid>/" folder.
bool IsTrashFolder(const QString& Path);
// A kernel file system (proc, sysfs, cgroup, ...) or tmpfs under /run (but
// not under /run/media) or /dev.
bool IsPseudoFileSystem(const QString& Path);

// ---- Never replacing a file --------------------------------------------------

// True only when the system says nothing is at Path (ENOENT): any other
// failure to look means the file may still be there.
bool IsPathGone(const QString& Path);
// Renames From to To; EEXIST when anything stands at To. 0 or errno.
int RenameNoReplace(const QString& From, const QString& To);
// Copies a regular file to a new file To (never over one), with its mode and
// times, synced. 0 or errno.
int CopyFileNoReplace(const QString& From, const QString& To);
// Removes a file or link. 0 or errno.
int DeleteFileEntry(const QString& Path);

// ---- Showing things (main thread; nothing for an empty path) -----------------

// The chooser of "Open with": the user picks one of ApplicationsForFile.
// The user interface installs it; without one the file opens as OpenFile.
using TOpenWithChooser = std::function<void(const QString& Path)>;
void SetOpenWithChooser(TOpenWithChooser Chooser);
void OpenFileWith(const QString& Path);
// The applications the desktop's MIME database lists for the file's type.
QList<TDesktopApplication> ApplicationsForFile(const QString& Path);
// Starts the application with the file as one argument, never through a
// shell; a failure is logged as "Failed to open file with" and the path.
bool OpenFileWithApplication(const TDesktopApplication& Application, const QString& Path);
// ShowLocation: a file selected in its folder, a folder itself; the user is
// told when nothing could be shown.
void ShowFileLocation(const QString& Path);
// The Trash (trash:///); a refusal is logged as "Failed to display trash" and
// the home Trash's folder is opened instead. The user is told when that fails too.
void ShowTrash();
// The file manager's properties window of the file; a refusal is logged as
// "Failed to show File Properties for " and the path, the file is shown in
// its folder instead, and the user is told.
void ShowFileProperties(const QString& Path);

// ---- Keyboard ----------------------------------------------------------------

// Shift is held now.
bool IsShiftDown();
// Control, or the Meta (Super) key that stands where macOS has Command, is held now.
bool IsCtrlDown();
// The same questions of a given modifier state.
bool IsShiftIn(Qt::KeyboardModifiers Modifiers);
bool IsCtrlIn(Qt::KeyboardModifiers Modifiers);
