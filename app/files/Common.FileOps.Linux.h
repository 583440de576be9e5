#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

// Low-level file operations that never replace an existing file. Every one
// answers 0 on success or the errno value of the failure, so callers can put
// the system's message into their log lines. Paths are absolute; they reach
// the system as QFile::encodeName gives them.

// ---- Test seam ---------------------------------------------------------------
//
// Tests run as root, where permissions cannot make a file operation fail. A
// TFileOpsFaults object installed with TFileOpsFaults::TScope is asked before
// each system call of the operations below (and of the Trash, the link
// operations and the restore built on them). Each hook answers 0 to let the
// call go ahead, or an errno value that the operation then fails with, exactly
// as if the system had refused. A hook may also change the file system first,
// for example create the target of a rename, to stage a race that the real
// call then meets. Unset hooks let everything through.
//
//   OnTrash(Path)            before an item is moved to the Trash
//   OnRename(From, To)       before every rename (and exchange of two entries)
//   OnDelete(Path)           before every unlink or rmdir
//   OnCreateLink(LinkPath)   before a symbolic or hard link is made at LinkPath
//   OnListFolder(Path)       before a folder is opened to list its entries
//   OnReadFolder(Path)       once the folder is open, before its entries are
//                            read: the reading fails with the errno, as a
//                            failed fdopendir or readdir would
//   OnSearchFolder(Path)     before the entries of a listed folder are
//                            examined: each examination fails with the errno,
//                            as in a folder that can be listed but not
//                            searched (EACCES)
//   OnCopy(Path)             once a copy's content is written to Path, before
//                            its metadata and its sync (a full disk, a kill)
//
// The actions on an entry they examined (Common.FolderEntry.Linux) ask them
// after the examination, so a hook that changes the entry stages a swap
// between the check and the act. Such a removal renames the entry aside
// first (OnRename(Path, aside)) and then unlinks that name (OnDelete(aside)).
//
// Only one object is installed at a time, for the whole process; production
// code never installs one.
class TFileOpsFaults
{
public:
    std::function<int(const QString& Path)> OnTrash;
    std::function<int(const QString& From, const QString& To)> OnRename;
    std::function<int(const QString& Path)> OnDelete;
    std::function<int(const QString& LinkPath)> OnCreateLink;
    std::function<int(const QString& Path)> OnListFolder;
    std::function<int(const QString& Path)> OnReadFolder;
    std::function<int(const QString& Path)> OnSearchFolder;
    std::function<int(const QString& Path)> OnCopy;

    // The installed object, or null.
    static TFileOpsFaults* Current();

    // Installs Faults for the scope's lifetime.
    class TScope final
    {
    public:
        explicit TScope(TFileOpsFaults& Faults);
        ~TScope();
        TScope(const TScope&) = delete;
        TScope& operator=(const TScope&) = delete;

    private:
        TFileOpsFaults* FPrevious;
    };
};

namespace FileOps {

// Closes a descriptor on every way out of a scope.
class TFd final
{
public:
    explicit TFd(int Fd = -1) : FFd(Fd) {}
    ~TFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    int Release()
    {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }

private:
    int FFd;
};

// Path as the system calls take it.
QByteArray NativePath(const QString& Path);
// Appends NativePath(Path) to Out; an ASCII path, the common case, is copied
// as it is, without a converted text.
void AppendNativePath(QByteArray& Out, const QString& Path);

// lstat of Path: 0 or errno.
int LStat(const QString& Path, struct stat& St);

// True only when the system says nothing is there (ENOENT). Any other failure
// (no permission, an I/O error, a file where a folder was expected) means we
// cannot tell, and a caller must not act as if the file were gone.
bool IsGone(const QString& Path);

// Renames From to To, failing with EEXIST when anything stands at To
// (renameat2 with RENAME_NOREPLACE; where the file system lacks it, link() and
// unlink() for files and a checked rename for folders).
int RenameNoReplace(const QString& From, const QString& To);

// Renames From over To, replacing what stands there atomically. Only for
// putting a freshly made link in place of the file it stands for.
int RenameReplace(const QString& From, const QString& To);

// Removes a file or link (not a folder).
int RemoveFile(const QString& Path);

// Removes an empty folder.
int RemoveEmptyFolder(const QString& Path);

// Makes a symbolic link at LinkPath holding Target; EEXIST when anything
// stands at LinkPath.
int MakeSymlink(const QString& Target, const QString& LinkPath);

// Makes a hard link at LinkPath to the file Source resolves to; EEXIST when
// anything stands at LinkPath.
int MakeHardLink(const QString& Source, const QString& LinkPath);

// Opens the folder Path (not a link to one) to list its entries; the
// descriptor goes to Fd.
int OpenFolderForListing(const QString& Path, int& Fd);

// Copies the regular file From to a new file To (O_EXCL: never over anything
// that exists), with its permission bits and times, synced to disk. A partial
// copy is removed again. Anything else at From (a pipe, a device) is refused
// with EINVAL without blocking on it.
int CopyFileNoReplace(const QString& From, const QString& To);

// What a copy carries besides the content: everything (extended attributes
// and ACLs too), or the owner, mode and times only, for a file rebuilt from
// another one, whose attributes were never the item's.
enum class TCopyWhat { cwAll, cwWithoutAttributes };

// The same copy from the regular file open as In to a new file OutName of the
// folder open as OutFolder (AT_FDCWD: OutName is a path): the whole file,
// its holes kept (FileCopy). ShownTarget names the copy in log lines (empty:
// OutName).
int CopyDescriptor(int In, int OutFolder, const QByteArray& OutName, const QString& ShownTarget = {},
                   TCopyWhat What = TCopyWhat::cwAll);

// The copy into the empty file open as Out, synced to disk; the caller made
// it and removes it on failure.
int CopyInto(int In, int Out, const QString& ShownTarget, TCopyWhat What = TCopyWhat::cwAll);

// Creates Folder and its missing parents, each new one with mode 0700.
int MakePrivateFolders(const QString& Folder);

// The folder part of an absolute path without its trailing "/" ("/" for an
// entry of the root), and the last element.
QString ParentOf(const QString& Path);
QString NameOf(const QString& Path);

} // namespace FileOps
