#pragma once

// Reading folders of the local file systems: one directory record per entry,
// taken with a single fstatat while the folder is listed, so the skip rules
// and the actions never need to stat an entry again to know what it is.

#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

// What an entry is. A link is listed as ekSymLink; what it leads to is its
// record's Target.
enum class TEntryKind : std::uint8_t {
    ekFile,     // a regular file
    ekFolder,
    ekSymLink,
    ekOther,    // a device, pipe or socket: never an item, since reading a pipe blocks
    ekMissing   // the target of a dangling link
};

// What a listing saw of a file, which a later read of its content must find
// again: the same regular file (device and inode), reached the same way, and
// after the read still unchanged (ContentChange).
struct TListedFile
{
    dev_t Device = 0;
    ino_t Inode = 0;         // 0: not from a listing; any regular file will do
    std::int64_t Size = -1;  // -1: not known; the content is read to its end
    bool ViaLink = false;    // listed as a symbolic link, which is then followed
    // The content's times; a change time of 0 (no file has one): not known.
    std::int64_t ModifiedNs = 0;
    std::int64_t ChangedNs = 0;
    // The file's number of names; 0: not known (a file listed through a
    // link: the listing counted the link's).
    std::uint32_t LinkCount = 0;
};

// One directory entry as the listing met it.
struct TDirRecord
{
    QString Name;
    TEntryKind Kind = TEntryKind::ekMissing;    // the entry itself, links not followed
    TEntryKind Target = TEntryKind::ekMissing;  // a link's target; for anything else its own kind
    // Of the content: the target's for a link that resolves, the entry's own
    // otherwise (for a dangling link, the link's).
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0;  // since the epoch
    std::int64_t ChangedNs = 0;   // status change, since the epoch
    std::uint32_t Mode = 0;       // type and permission bits (st_mode)
    dev_t Device = 0;
    ino_t Inode = 0;
    // Of the entry itself: a name of a file with several names is a hard link.
    nlink_t LinkCount = 0;
    // The entry's own device and inode (differ from the above only for a link).
    dev_t EntryDevice = 0;
    ino_t EntryInode = 0;
    // The entry's path with every link resolved, when that differs from the
    // path it was listed under; empty otherwise. Filled by the scanner, which
    // resolves each folder once, not by the listing.
    QString ResolvedPath;

    // What a read of the content must find again.
    TListedFile Listed() const
    {
        return TListedFile{Device,     Inode,     Size,
                           IsSymLink(), ModifiedNs, ChangedNs,
                           IsSymLink() ? 0u : static_cast<std::uint32_t>(std::min<nlink_t>(LinkCount, UINT32_MAX))};
    }
    bool IsFolder() const { return Target == TEntryKind::ekFolder; }
    bool IsSymLink() const { return Kind == TEntryKind::ekSymLink; }
    // What may become an item: a regular file, or a link that is not a folder
    // and does not lead to a device, pipe or socket (a dangling one included).
    bool IsFileEntry() const
    {
        return Target == TEntryKind::ekFile || (IsSymLink() && Target == TEntryKind::ekMissing);
    }
};

// Which entries a listing stats; the others are passed over unread (the
// entry type readdir gives saves their fstatat). lwAll hands over every
// entry, devices, pipes and sockets included.
enum class TListWhat { lwFiles, lwFolders, lwAll };

namespace LocalDirectory {

// A folder to list: the path it is opened by and, once a listing (or the
// scan's start) has seen it, its device and inode. The folder is opened
// relative to the one above it, its own name not followed when its identity
// is known, and must still be that folder: one replaced by a link or by
// another folder since it was seen is never listed under the names seen.
struct TFolderRef
{
    TFolderRef(const QString& APath) : Path(APath) {}  // any folder at the path will do
    TFolderRef(const QString& APath, dev_t ADevice, ino_t AInode) : Path(APath), Device(ADevice), Inode(AInode) {}

    QString Path;
    dev_t Device = 0;
    ino_t Inode = 0;  // 0: not known
};

// What a listing answers for a folder that is not the one its reference
// names any more (not an errno value).
inline constexpr int ListReplaced = -1;

// The reason of a listing's failure as the log words it.
QString FailureText(int AError);

// What a listing hands over. A name whose bytes are not valid in the
// file-name encoding would not lead back to the same entry once held as text
// (and two such names could become one), so it goes to OnBadName, shown with
// those bytes written out ("caf\xE9", ShownName), instead of OnEntry.
struct TListHandlers
{
    std::function<void(TDirRecord&& ARecord)> OnEntry;
    std::function<void(const QString& AShownName)> OnBadName;
    // A file listing's pipe, socket or device, or a link to one: no item,
    // but never left out without a word.
    std::function<void(const QString& AShownName)> OnSpecial;
    // Asked before each entry is examined: true ends the listing, which then
    // answers ECANCELED (a folder of millions of entries ends when stopped).
    std::function<bool()> Stopped;
};

// The raw names of entries a listing passed over that a listing of the other
// kind might take, in listing order, so that second listing need not read
// the folder again: each name ends with a zero byte. The folder stays open
// for it, as the first listing found it.
struct TPassedNames
{
    TPassedNames() = default;
    TPassedNames(TPassedNames&& AOther) noexcept;
    TPassedNames& operator=(TPassedNames&& AOther) noexcept;
    ~TPassedNames();

    std::string Names;
    int Folder = -1;  // the listed folder's descriptor, owned
};

// Lists the folder's own entries (not "." and ".."), hidden ones included,
// in the order the system returns them, handing each record of the kind
// asked for to the handler. Answers 0; the errno value of a folder that
// cannot be opened or read, or of entries that cannot be examined (a folder
// that can be listed but not searched: its content is unknown, though the
// entries examined before were handed over); or ListReplaced. An entry that
// vanishes while listed is passed over. With APassed, the names the other
// kind of listing would look at are kept there.
int List(const TFolderRef& AFolder, TListWhat AWhat, const TListHandlers& AHandlers, TPassedNames* APassed = nullptr);

// What List(AFolder, AWhat, AHandlers) hands over, for the entries of
// ANames (kept by a listing of the other kind) instead of the folder's
// listing, examined in the folder that listing opened; answered as List
// answers.
int ListPassed(const TFolderRef& AFolder, const TPassedNames& ANames, TListWhat AWhat, const TListHandlers& AHandlers);

// The record of the entry at APath itself (its name is the last element).
// 0 or errno.
int ReadRecord(const QString& APath, TDirRecord& ARecord);

// The path with every link and "." or ".." element resolved, or empty when it
// cannot be resolved (a dangling link, a missing element, or a path whose
// resolved form is itself longer than PATH_MAX).
QString RealPath(const QString& APath);

// A folder of listed paths, opened (O_PATH, links on the way followed) so
// that each of its entries is looked up by its name alone: one call an entry
// and none for the entries of a folder that is gone. The folder above it is
// kept open for the next folder of the same parent, which is then opened by
// its name alone too (or not at all, when that parent is gone).
class TListedFolder
{
public:
    TListedFolder() = default;
    TListedFolder(const TListedFolder&) = delete;
    TListedFolder& operator=(const TListedFolder&) = delete;
    ~TListedFolder();

    // 0, or the errno value of a folder that cannot be opened (ENOENT or
    // ENOTDIR: it is gone). Closes the folder opened before.
    int Open(const QString& APath);
    void Close();
    // The device the open folder is on.
    dev_t Device() const { return FDevice; }
    // The folder's path with every link resolved, from the descriptor
    // itself; empty when the system does not name it.
    QString RealPath() const;
    // The record of the entry AName (no "/" in it) itself: 0 or errno.
    int ReadRecord(const QString& AName, TDirRecord& ARecord) const;

private:
    // The folder above APath (its path without the last name), open in
    // FParentFd, or FParentError.
    int OpenParent(const QByteArray& AParent);

    int FFd = -1;
    dev_t FDevice = 0;
    QByteArray FParent;
    int FParentFd = -1;
    int FParentError = 0;
};

} // namespace LocalDirectory
