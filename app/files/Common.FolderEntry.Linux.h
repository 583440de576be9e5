#pragma once

// One entry of a folder held open by its descriptor, and the actions on it.
// An action examines the entry by name relative to the open folder and acts
// on that name there, so whatever happens to the folders of its path between
// the two cannot redirect it. Every step that moves or removes an entry looks
// afterwards at what it moved and puts it back when that is not the entry
// examined: Linux offers no "unlink only this inode", so a removal renames
// the entry to a private name in its folder first, examines what it renamed
// and only then unlinks that name.
//
// The functions answer 0 or an errno value; ESTALE means the entry is no
// longer the one examined, and nothing was done to it. They ask the hooks of
// TFileOpsFaults (OnRename, OnDelete, OnCreateLink) before each system call,
// after the caller examined the entry: a hook that changes the entry stages a
// swap between the check and the act.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include <sys/stat.h>

// What an entry is, as one examination found it.
struct TEntryFacts
{
    mode_t EntryMode = 0;   // of the entry itself, links not followed
    dev_t EntryDevice = 0;
    ino_t EntryInode = 0;
    std::int64_t EntryChangedNs = 0;
    // Of the content: a link's target's when it resolves, else the entry's own.
    bool Resolves = true;  // false for a dangling link
    mode_t Mode = 0;
    dev_t Device = 0;
    ino_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0;
    std::int64_t ChangedNs = 0;
    nlink_t LinkCount = 0;  // of the entry itself

    bool IsSymLink() const { return S_ISLNK(EntryMode); }
    bool IsFile() const { return S_ISREG(EntryMode); }
    static TEntryFacts Of(const struct stat& AStat);
};

class TFolderEntry final
{
public:
    // The entry at the absolute APath. Its folder is opened O_DIRECTORY with
    // the links on the way followed, as the walk followed them to list the
    // entry (a listed folder may be reached through a link); what is checked
    // is the entry itself. Error() tells whether the folder opened.
    explicit TFolderEntry(const QString& APath);
    // The entry AName of the folder AFolder, which is opened the same way.
    TFolderEntry(const QString& AFolder, const QString& AName);
    // The entry AName of the folder open as AFolderFd (the entry keeps a
    // duplicate of the descriptor), for a caller that opened that folder
    // itself; AFolderPath names the folder in texts and to the hooks.
    TFolderEntry(int AFolderFd, const QString& AFolderPath, const QString& AName);
    // Another entry of the same open folder.
    TFolderEntry Sibling(const QString& AName) const;

    int Error() const { return FError; }
    const QString& Path() const { return FPath; }
    int FolderFd() const;
    const QByteArray& Name() const { return FName; }

    // fstatat of the entry, links not followed (AFollow: followed): 0 or errno.
    int Stat(struct stat& AStat, bool AFollow = false) const;
    // The entry and, for a link, its target: 0 or errno (ENOENT: no entry).
    int Examine(TEntryFacts& AFacts) const;
    // openat of the entry with AFlags (O_CLOEXEC and O_NOCTTY added): a
    // descriptor, or -1 with errno.
    int Open(int AFlags) const;

private:
    struct TFolder;
    TFolderEntry(std::shared_ptr<const TFolder> AFolder, QByteArray AName, QString APath);

    std::shared_ptr<const TFolder> FFolder;
    QByteArray FName;
    QString FPath;
    int FError = 0;
};

// Whether the entry, examined again, is still the one the caller examined.
using TSameEntry = std::function<bool(const TFolderEntry& AEntry)>;

namespace FolderEntry {

// Whether an entry is still the one examined as AExamined: the same entry
// (device and inode of the entry itself, and its type) and, for a regular
// file, the same size and modification time. Its change time is not asked:
// the rename that just moved it set that.
TSameEntry SameAs(const TEntryFacts& AExamined);

// Renames AFrom to ATo, never over anything at ATo (where the file system
// lacks RENAME_NOREPLACE: a hard link and an unlink, or a checked rename for
// what cannot be linked). When ATo then fails ASame, it is renamed back and
// the answer is ESTALE.
int Move(const TFolderEntry& AFrom, const TFolderEntry& ATo, const TSameEntry& ASame);

// Removes the entry when it is the one examined: renamed to a private name
// beside it, examined there with ASame, unlinked, or renamed back (ESTALE).
int Remove(const TFolderEntry& AEntry, const TSameEntry& ASame);

// Puts a new entry that AMake makes at a free temporary name beside AEntry
// (AEntry's name + ASuffix, else ".korvane-<random>" + ASuffix) in the
// entry's place in one step (RENAME_EXCHANGE), then removes what it replaced
// when that passes ASame and the new entry in its place passes AValid (when
// given); otherwise everything is put back (ESTALE). Where the file system
// cannot exchange, both are asked right before a plain rename over the entry
// (AValid of the new entry at its temporary name): nothing but that rename
// lies between the check and the act.
int Replace(const TFolderEntry& AEntry, const QString& ASuffix, const TSameEntry& ASame,
            const std::function<int(const TFolderEntry& ATemp)>& AMake, const TSameEntry& AValid = {});

// A new entry under a free name ".korvane-<pid>-<n><ATag>" beside ABeside,
// made by AMake, which answers EEXIST when the name is taken. 0 or errno;
// ATemp names it.
int MakeTemporary(const TFolderEntry& ABeside, const QString& ATag, TFolderEntry& ATemp,
                  const std::function<int(const TFolderEntry& ATemp)>& AMake);

// Makes a symbolic link holding ATarget at AEntry; EEXIST when anything is there.
int MakeSymlink(const QString& ATarget, const TFolderEntry& AEntry);

// Makes a hard link at AEntry to the file open as AFd (through
// /proc/self/fd, or AT_EMPTY_PATH without /proc); EEXIST when anything is
// there. Where neither works, it links ASourcePath and keeps the link only
// when it is the file open as AFd (ESTALE otherwise).
int MakeHardLink(int AFd, const QString& ASourcePath, const TFolderEntry& AEntry);

// Exchanges two entries in one step (RENAME_EXCHANGE); EINVAL where the file
// system cannot.
int Exchange(const TFolderEntry& A, const TFolderEntry& B);

// Unlinks the entry (not a folder).
int Unlink(const TFolderEntry& AEntry);

// Makes the folder's last change last through a crash.
void SyncFolder(const TFolderEntry& AEntry);

} // namespace FolderEntry
