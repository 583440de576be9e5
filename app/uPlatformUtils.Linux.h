#pragma once

#include <QString>
#include <QStringList>

// The Linux part of uPlatformUtils: folder lists, the skip tests, links and
// file flags. Shared code calls the facade.
namespace PlatformUtilsLinux {

QString ExpandEnvVars(const QString& Text);
QString GetVolumeRoot(const QString& Path);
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
