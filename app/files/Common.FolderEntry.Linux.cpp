/*
 * Acts on directory entries through an open folder descriptor and a name, so the folder's path is
 * not resolved again between a check and the act. Entries made with Sibling share that descriptor,
 * and a failure to open it is kept in the entry and returned by later calls. Move, Remove and,
 * where two names can be exchanged, Replace rename first and then ask a TSameEntry predicate
 * whether the moved entry is the expected one; if it is not, they try to put it back and answer
 * ESTALE. Temporary names lie in the same folder as the entry they serve.
 */
#include "Common.FolderEntry.Linux.h"

#include "Common.FileOps.Linux.h"
#include "Common.PathReach.Linux.h"

#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
std::int64_t Nanoseconds(const timespec& ATime)
{
    return static_cast<std::int64_t>(ATime.tv_sec) * 1'000'000'000 + ATime.tv_nsec;
}

// Fills only the content fields. Examine calls it a second time with the status of a link's
// target, and the Entry fields must keep describing the link itself then.
void TakeContent(const struct stat& AStat, TEntryFacts& AFacts)
{
    AFacts.Mode = AStat.st_mode;
    AFacts.Device = AStat.st_dev;
    AFacts.Inode = AStat.st_ino;
    AFacts.Size = AStat.st_size;
    AFacts.ModifiedNs = Nanoseconds(AStat.st_mtim);
    AFacts.ChangedNs = Nanoseconds(AStat.st_ctim);
}

int ErrnoOr(int AResult) { return AResult == 0 ? 0 : errno; }

template <typename THook, typename... TArgs>
int AskHook(THook TFileOpsFaults::*AHook, const TArgs&... AArgs)
{
    TFileOpsFaults* faults = TFileOpsFaults::Current();
    if (faults == nullptr || !(faults->*AHook))
        return 0;
    return (faults->*AHook)(AArgs...);
}

// Renames and exchanges in this file pass through here, so OnRename sees them with full paths.
// With AFlags 0 this is a plain rename, which replaces what stands at ATo.
int RenameAt(const TFolderEntry& AFrom, const TFolderEntry& ATo, unsigned AFlags)
{
    if (const int fault = AskHook(&TFileOpsFaults::OnRename, AFrom.Path(), ATo.Path()))
        return fault;
    return ErrnoOr(::renameat2(AFrom.FolderFd(), AFrom.Name().constData(), ATo.FolderFd(), ATo.Name().constData(),
                               AFlags));
}

// RENAME_NOREPLACE where the file system has it; else a hard link and an
// unlink, or for what cannot be linked, a rename after a look at the target.
int RenameNoReplace(const TFolderEntry& AFrom, const TFolderEntry& ATo)
{
    const int err = RenameAt(AFrom, ATo, RENAME_NOREPLACE);
    // A hook that answers one of these three values also leads into the fallback, so a test can
    // reach it on a file system that has RENAME_NOREPLACE.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    struct stat st {};
    if (const int statErr = AFrom.Stat(st))
        return statErr;
    if (!S_ISDIR(st.st_mode)) {
        // Flags 0 link a symbolic link itself, not its target. A taken name fails with EEXIST,
        // which is returned below.
        if (::linkat(AFrom.FolderFd(), AFrom.Name().constData(), ATo.FolderFd(), ATo.Name().constData(), 0) == 0) {
            if (::unlinkat(AFrom.FolderFd(), AFrom.Name().constData(), 0) == 0)
                return 0;
            // Saved before the new name is removed again; the entry then keeps its old name alone.
            const int unlinkErr = errno;
            ::unlinkat(ATo.FolderFd(), ATo.Name().constData(), 0);
            return unlinkErr;
        }
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
            return errno;
    }
    struct stat target {};
    if (ATo.Stat(target) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    // This asks OnRename a second time for the same move.
    return RenameAt(AFrom, ATo, 0);
}

// The first attempt is readable: "a.txt" with ".tmp" gives "a.txt.tmp". Later ones take a random
// 32-bit number in hex and leave AName out, which also keeps them short.
QString ReplacementName(const QString& AName, const QString& ASuffix, int AAttempt)
{
    return AAttempt == 0 ? AName + ASuffix
                         : QStringLiteral(".korvane-") + QString::number(QRandomGenerator::global()->generate(), 16)
                               + ASuffix;
}

} // namespace

TEntryFacts TEntryFacts::Of(const struct stat& AStat)
{
    TEntryFacts facts;
    facts.EntryMode = AStat.st_mode;
    facts.EntryDevice = AStat.st_dev;
    facts.EntryInode = AStat.st_ino;
    facts.EntryChangedNs = Nanoseconds(AStat.st_ctim);
    facts.LinkCount = AStat.st_nlink;
    TakeContent(AStat, facts);
    return facts;
}

// ---- TFolderEntry --------------------------------------------------------------

struct TFolderEntry::TFolder
{
    // Takes over AFd and closes it with the last entry that shares this folder; -1 stands for a
    // folder that could not be opened.
    explicit TFolder(int AFd) : Fd(AFd) {}
    ~TFolder()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    // A copy would close the same descriptor number twice.
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;

    int Fd;
    QString Path;  // ends with "/"
};

TFolderEntry::TFolderEntry(const QString& APath) : TFolderEntry(FileOps::ParentOf(APath), FileOps::NameOf(APath))
{
    // Restores the path as the caller gave it; the delegated constructor rebuilt it from its
    // parts, so "/a/b/" had become "/a/b".
    FPath = APath;
}

TFolderEntry::TFolderEntry(const QString& AFolder, const QString& AName)
    : FName(FileOps::NativePath(AName))
{
    const bool named = !AFolder.isEmpty() && !AName.isEmpty();
    const int fd = named ? PathReach::Open(FileOps::NativePath(AFolder), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    // errno is taken before make_shared, whose allocation could change it. An empty folder or name
    // is EINVAL without a system call.
    FError = fd >= 0 ? 0 : (named ? errno : EINVAL);
    auto opened = std::make_shared<TFolder>(fd);
    // The root already ends with a slash, so "/" and "etc" give "/etc", not "//etc".
    opened->Path = AFolder.endsWith(QLatin1Char('/')) ? AFolder : AFolder + QLatin1Char('/');
    FPath = opened->Path + AName;
    FFolder = std::move(opened);
}

TFolderEntry::TFolderEntry(int AFolderFd, const QString& AFolderPath, const QString& AName)
    : FName(FileOps::NativePath(AName))
{
    // A duplicate, so the caller still owns and closes AFolderFd, and this entry may outlive it.
    const int fd = AFolderFd >= 0 ? ::fcntl(AFolderFd, F_DUPFD_CLOEXEC, 0) : -1;
    FError = fd >= 0 ? 0 : (AFolderFd >= 0 ? errno : EBADF);
    auto opened = std::make_shared<TFolder>(fd);
    opened->Path = AFolderPath.endsWith(QLatin1Char('/')) ? AFolderPath : AFolderPath + QLatin1Char('/');
    FPath = opened->Path + AName;
    FFolder = std::move(opened);
}

TFolderEntry::TFolderEntry(std::shared_ptr<const TFolder> AFolder, QByteArray AName, QString APath)
    : FFolder(std::move(AFolder)), FName(std::move(AName)), FPath(std::move(APath))
{
    // The errno of the failed open is not passed on to a sibling; it reports EBADF instead.
    FError = FFolder->Fd >= 0 ? 0 : EBADF;
}

TFolderEntry TFolderEntry::Sibling(const QString& AName) const
{
    return TFolderEntry(FFolder, FileOps::NativePath(AName), FFolder->Path + AName);
}

int TFolderEntry::FolderFd() const { return FFolder->Fd; }

int TFolderEntry::Stat(struct stat& AStat, bool AFollow) const
{
    if (FError != 0)
        return FError;
    // A failing call also leaves errno set, and RenameNoReplace reads it there after its look at
    // the target.
    return ErrnoOr(::fstatat(FFolder->Fd, FName.constData(), &AStat, AFollow ? 0 : AT_SYMLINK_NOFOLLOW));
}

// For a link that resolves, the content fields are overwritten with the target's. For a dangling
// one Resolves is false and they keep the link's own values. AFacts is untouched when the entry
// itself cannot be examined.
int TFolderEntry::Examine(TEntryFacts& AFacts) const
{
    struct stat entry {};
    if (const int err = Stat(entry))
        return err;
    AFacts = TEntryFacts::Of(entry);
    if (S_ISLNK(entry.st_mode)) {
        struct stat target {};
        AFacts.Resolves = Stat(target, true) == 0;
        if (AFacts.Resolves)
            TakeContent(target, AFacts);
    }
    return 0;
}

// Unlike the other calls this one answers a descriptor, or -1 with errno, so the stored error is
// put back into errno. O_NOCTTY keeps a terminal at this name from becoming the controlling one.
int TFolderEntry::Open(int AFlags) const
{
    if (FError != 0) {
        errno = FError;
        return -1;
    }
    return ::openat(FFolder->Fd, FName.constData(), AFlags | O_CLOEXEC | O_NOCTTY);
}

// ---- Actions ---------------------------------------------------------------------

namespace FolderEntry {

// The facts are captured by value, so the predicate may outlive AExamined. A failed Stat counts as
// a different entry. The change time is left out on purpose: the actions ask after a rename, which
// updates it on many file systems.
TSameEntry SameAs(const TEntryFacts& AExamined)
{
    return [AExamined](const TFolderEntry& AEntry) {
        struct stat now {};
        if (AEntry.Stat(now) != 0 || now.st_dev != AExamined.EntryDevice || now.st_ino != AExamined.EntryInode
            || (now.st_mode & S_IFMT) != (AExamined.EntryMode & S_IFMT))
            return false;
        return !AExamined.IsFile()
               || (now.st_size == AExamined.Size && Nanoseconds(now.st_mtim) == AExamined.ModifiedNs);
    };
}

// The predicate is asked about ATo after the rename. Asked before, it would leave time for another
// entry to take the name AFrom.
int Move(const TFolderEntry& AFrom, const TFolderEntry& ATo, const TSameEntry& ASame)
{
    if (AFrom.Error() != 0 || ATo.Error() != 0)
        return AFrom.Error() != 0 ? AFrom.Error() : ATo.Error();
    if (const int err = RenameNoReplace(AFrom, ATo))
        return err;
    if (ASame(ATo))
        return 0;
    // Another entry stood there by the time of the rename: it goes back.
    RenameNoReplace(ATo, AFrom);
    // Answered even when the way back failed because AFrom was taken again; the entry then stays
    // at ATo.
    return ESTALE;
}

int Remove(const TFolderEntry& AEntry, const TSameEntry& ASame)
{
    TFolderEntry aside = AEntry;
    // The rename doubles as the reservation of the temporary name: EEXIST makes MakeTemporary try
    // the next number, and success leaves the entry at aside.
    const int err = MakeTemporary(AEntry, QStringLiteral(".del"), aside,
                                  [&](const TFolderEntry& ATemp) { return RenameNoReplace(AEntry, ATemp); });
    if (err != 0)
        return err;
    if (!ASame(aside)) {
        RenameNoReplace(aside, AEntry);
        return ESTALE;
    }
    // Between this examination and the unlink lies nothing but a name
    // private to this action, which only a program that found it could use;
    // checking by path and unlinking by path would leave the item's own name
    // open to any program. When the unlink fails, the entry gets its name back.
    if (const int unlinkErr = Unlink(aside)) {
        // With ENOENT nothing stands at the temporary name, so there is nothing to put back. A
        // folder ends up here too, since unlinkat without AT_REMOVEDIR refuses it, and gets its
        // name back.
        if (unlinkErr != ENOENT)
            RenameNoReplace(aside, AEntry);
        return unlinkErr;
    }
    return 0;
}

// AMake has to create its entry at the name it is given and answer EEXIST when that name is taken.
// After another error nothing is removed here, so AMake must clean up after itself.
int Replace(const TFolderEntry& AEntry, const QString& ASuffix, const TSameEntry& ASame,
            const std::function<int(const TFolderEntry& ATemp)>& AMake, const TSameEntry& AValid)
{
    if (AEntry.Error() != 0)
        return AEntry.Error();
    constexpr int Attempts = 100;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const TFolderEntry temp = AEntry.Sibling(ReplacementName(FileOps::NameOf(AEntry.Path()), ASuffix, attempt));
        const int made = AMake(temp);
        // A long name may leave no room for the suffix: 253 bytes and a suffix of 4 make 257, over
        // the usual limit of 255. The random names that follow do not contain it, so a second
        // ENAMETOOLONG is final.
        if (made == EEXIST || (made == ENAMETOOLONG && attempt == 0))
            continue;
        if (made != 0)
            return made;
        // The exchange is atomic, so AEntry's name is not missing at any moment, and the old entry
        // survives until it has been checked.
        int err = Exchange(temp, AEntry);
        if (err == 0) {
            // The replaced entry now stands at the temporary name; when it
            // has to go back and cannot, it stays there rather than go.
            if (!ASame(temp) || (AValid && !AValid(AEntry))) {
                // Once exchanged back, the temporary name holds the newly made entry again, and
                // only then may it be unlinked.
                if (Exchange(temp, AEntry) == 0)
                    Unlink(temp);
                return ESTALE;
            }
            err = Unlink(temp);
            if (err != 0 && err != ENOENT) {
                if (Exchange(temp, AEntry) == 0)  // nothing is left half done
                    Unlink(temp);
                return err;
            }
            return 0;
        }
        if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
            // Without an exchange the checks must come before the rename, because it destroys the
            // old entry. On success the temporary name is used up and needs no unlink.
            err = ASame(AEntry) && (!AValid || AValid(temp)) ? RenameAt(temp, AEntry, 0) : ESTALE;
            if (err == 0)
                return 0;
        }
        // The new entry still stands at the temporary name here and must not be left behind.
        Unlink(temp);
        return err;
    }
    return EEXIST;
}

// Process 4242 with the tag ".del" tries ".korvane-4242-0.del", then "-1.del" and so on, up to
// 999. AMake itself must refuse a taken name with EEXIST; a look beforehand would leave a gap.
// ATemp is left at the last name tried, also on failure.
int MakeTemporary(const TFolderEntry& ABeside, const QString& ATag, TFolderEntry& ATemp,
                  const std::function<int(const TFolderEntry& ATemp)>& AMake)
{
    if (ABeside.Error() != 0)
        return ABeside.Error();
    const QString prefix = QStringLiteral(".korvane-") + QString::number(::getpid()) + QLatin1Char('-');
    for (int n = 0; n < 1000; ++n) {
        ATemp = ABeside.Sibling(prefix + QString::number(n) + ATag);
        const int err = AMake(ATemp);
        if (err != EEXIST)
            return err;
    }
    return EEXIST;
}

// ATarget is stored as text and not looked up, so a dangling link can be made.
int MakeSymlink(const QString& ATarget, const TFolderEntry& AEntry)
{
    if (AEntry.Error() != 0)
        return AEntry.Error();
    if (const int fault = AskHook(&TFileOpsFaults::OnCreateLink, AEntry.Path()))
        return fault;
    return ErrnoOr(::symlinkat(FileOps::NativePath(ATarget).constData(), AEntry.FolderFd(), AEntry.Name().constData()));
}

int MakeHardLink(int AFd, const QString& ASourcePath, const TFolderEntry& AEntry)
{
    if (AEntry.Error() != 0)
        return AEntry.Error();
    if (const int fault = AskHook(&TFileOpsFaults::OnCreateLink, AEntry.Path()))
        return fault;
    // Following this link leads to the open file itself, whatever stands at ASourcePath by now.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(AFd);
    if (::linkat(AT_FDCWD, self.constData(), AEntry.FolderFd(), AEntry.Name().constData(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    // ENOENT while /proc is there is a real answer, for example for a file whose last name was
    // removed, so the other ways are not tried.
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0)
        return errno;
    // No /proc: the descriptor itself, which takes CAP_DAC_READ_SEARCH.
    if (::linkat(AFd, "", AEntry.FolderFd(), AEntry.Name().constData(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != EPERM && errno != ENOENT)
        return errno;
    // Last: the path, kept only when it led to the file open as AFd.
    if (::linkat(AT_FDCWD, FileOps::NativePath(ASourcePath).constData(), AEntry.FolderFd(), AEntry.Name().constData(),
                 AT_SYMLINK_FOLLOW)
        != 0)
        return errno;
    struct stat open {};
    struct stat made {};
    // The path may lead to another file by now, so device and inode of the new link are compared
    // with the descriptor; when they differ or cannot be read, the link is removed again.
    if (::fstat(AFd, &open) == 0 && AEntry.Stat(made) == 0 && made.st_dev == open.st_dev && made.st_ino == open.st_ino)
        return 0;
    ::unlinkat(AEntry.FolderFd(), AEntry.Name().constData(), 0);
    return ESTALE;
}

// Both names must exist: RENAME_EXCHANGE fails with ENOENT when one of them is missing.
int Exchange(const TFolderEntry& A, const TFolderEntry& B)
{
    if (A.Error() != 0 || B.Error() != 0)
        return A.Error() != 0 ? A.Error() : B.Error();
    return RenameAt(A, B, RENAME_EXCHANGE);
}

int Unlink(const TFolderEntry& AEntry)
{
    if (AEntry.Error() != 0)
        return AEntry.Error();
    if (const int fault = AskHook(&TFileOpsFaults::OnDelete, AEntry.Path()))
        return fault;
    return ErrnoOr(::unlinkat(AEntry.FolderFd(), AEntry.Name().constData(), 0));
}

// Writes the folder's own entries to disk, so that a rename or link made in it outlasts a crash.
// Failures are not reported.
void SyncFolder(const TFolderEntry& AEntry)
{
    if (AEntry.Error() == 0)
        ::fsync(AEntry.FolderFd());
}

} // namespace FolderEntry
