#pragma once

#include "Common.FolderEntry.Linux.h"

#include <QString>
#include <QStringList>

// The Linux part of uPlatformUtils: folder lists, the skip tests, links and
// file flags. Shared code calls the facade.
namespace PlatformUtilsLinux {

QString ExpandEnvVars(const QString& Text);
QString GetVolumeRoot(const QString& Path);
// The mount points of the mount table now, and the one among them that holds Path.
QStringList MountPoints();
QString VolumeRootIn(const QStringList& MountPoints, const QString& Path);
QStringList GetProtectedPaths();
bool IsLeftOutOfProtectedPattern(const QString& Folder, const QString& Entry);
QString GetDocumentsFolder();
QString GetMoviesFolder();
QString GetMusicFolder();
QString GetPicturesFolder();
QString GetOSLanguage();

bool IsHardLink(const QString& Path);
bool CreateHardLink(const QString& Source, const QString& Link);
void ResetReadOnly(const QString& Path);
bool CreateSymlink(const QString& Source, const QString& Link);

// The immutable and append-only flags of the regular file open as AFd, which
// keep it from being renamed, replaced or removed: cleared by the
// constructor (where the system lets us), put back by Restore when the action
// they were cleared for did nothing. Clearing and restoring them set the
// file's change time. The descriptor must stay open meanwhile.
class TProtectionFlags final
{
public:
    explicit TProtectionFlags(int AFd);
    bool Cleared() const { return FCleared; }
    // The protecting flags that were cleared (0 when none were), also once
    // they are back.
    int Protection() const { return FProtection; }
    void Restore();

private:
    int FFd;
    int FFlags = 0;
    int FProtection = 0;
    bool FCleared = false;
};

// Adds the protecting flags AProtection (of FS_IMMUTABLE_FL, FS_APPEND_FL) to
// the regular file at AEntry, when it is the file ADevice and AInode name:
// what an action cleared goes back on the file that keeps the content, the
// same inode or its copy. 0 or errno (ESTALE: another file stands there).
int AddProtection(const TFolderEntry& AEntry, dev_t ADevice, ino_t AInode, int AProtection);
// The same for the regular file open as AFd.
int AddProtection(int AFd, int AProtection);

// Puts a link in place of the entry ALink, examined as AExamined: a hard link
// to the file open as ASourceFd (AHard), or a symbolic link holding the path
// ASource, which must lead to that same file. The entry's protection flags
// are cleared first and put back when nothing was done. The entry replaced
// must still be the one examined, and the link must lead to the source's
// device and inode (never round to itself): otherwise all is put back and the
// answer is ESTALE. ELOOP when the entry is the source itself. 0 or errno.
// AProtection (when given) receives the flags cleared on the replaced file.
int ReplaceWithLinkTo(const TFolderEntry& ALink, const TEntryFacts& AExamined, int ASourceFd, const QString& ASource,
                      bool AHard, int* AProtection = nullptr);
bool IsSymbolicLink(const QString& Path);
QString GetSymLinkTarget(const QString& Path);

// The inode flags (FS_IOC_GETFLAGS) of the file open as Handle: 0 or errno.
int ReadInodeFlags(int Handle, int& Flags);
// The regular file at Path (links followed), opened read-only without
// waiting at a pipe or opening a device; -1 for anything else.
int OpenRegularFile(const QString& Path);

bool IsHidden(const QString& Path);
bool IsSysFile(const QString& Path);
bool IsSysFolder(const QString& Path);
bool IsAppFolder(const QString& Path);
bool IsTempFolder(const QString& Path);
bool IsTrashFolder(const QString& Path);

// The process-wide folder lists behind IsSysFolder, IsAppFolder and
// IsTempFolder, each built on first use; every entry ends with "/".
const QStringList& SystemFolders();
const QStringList& ApplicationFolders();
const QStringList& TempFolders();

} // namespace PlatformUtilsLinux
