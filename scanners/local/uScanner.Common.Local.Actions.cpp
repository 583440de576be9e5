// The operations of the local scanner that change files on disk: delete,
// Trash, move, rename, link, and the undo of each. They run on the engine's
// action worker, one item at a time. Each examines the item's entry through
// its folder's descriptor, compares it with what the scan listed, and acts
// on that entry there (Common.FolderEntry.Linux): none ever replaces an
// existing file or acts on an entry put in the item's place meanwhile, and a
// failure leaves the item's fields as they were.

#include "uScanner.Common.Local.h"

#include "Common.AppLog.h"
#include "Common.ContentHandle.h"
#include "Common.FileOps.Linux.h"
#include "Common.FolderEntry.Linux.h"
#include "Common.Guard.h"
#include "Common.InputFile.h"
#include "Common.MoveJournal.Record.h"
#include "Common.OverlayLayers.Linux.h"
#include "Common.PathReach.Linux.h"
#include "Common.ThreadStop.h"
#include "Common.Trash.Linux.h"
#include "uAppData.h"
#include "uPlatformUtils.h"
#include "uPlatformUtils.Linux.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TEntryState = TLocalFile::TEntryState;
using FileOps::TFd;

const QString& ChangedReason()
{
    static const QString reason = QStringLiteral("The file has changed since it was scanned");
    return reason;
}

const QString& NoKeptCopyReason()
{
    static const QString reason = QStringLiteral("No other copy of it is left on disk unchanged since the scan");
    return reason;
}

const QString& SameFileReason()
{
    static const QString reason = QStringLiteral("It already is the same file as the copy it would link to");
    return reason;
}

const QString& NoEqualCopyReason()
{
    static const QString reason = QStringLiteral("No copy with equal content to restore from");
    return reason;
}

// Another file stands where an undo would put the item back.
const QString& OriginalExistsReason()
{
    static const QString reason = QStringLiteral("Original file already exists");
    return reason;
}

const QString& NotOwnEntryReason()
{
    static const QString reason =
        QStringLiteral("What stands there now is not the file this action left; it stays as it is");
    return reason;
}

// The undo found another entry than the one its action left.
constexpr int NotOwnEntry = -2;

const QString& TooLongReason()
{
    static const QString reason =
        QStringLiteral("The path is longer than the 4096 bytes the system accepts for this action");
    return reason;
}

// The system takes a path of fewer than PATH_MAX bytes; a deeper file is
// reached only through the descriptors of its folders, which the actions do
// not hold: they refuse it rather than act on a path the system cuts short.
bool WithinReach(const QString& APath)
{
    return FileOps::NativePath(APath).size() < PATH_MAX;
}

TLocalFile* AsLocal(TFileInfo& AFile)
{
    return dynamic_cast<TLocalFile*>(&AFile);
}

QString SystemMessage(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

// ESTALE is the folder entries' answer for an entry that is not the one
// examined any more: the scanned file changed under the action.
QString FailureReason(int AError)
{
    return AError == ESTALE ? ChangedReason() : AError == NotOwnEntry ? NotOwnEntryReason() : SystemMessage(AError);
}

void LogError(const QString& AText, const QString& AReason)
{
    AppLog().WriteLog(AText + QLatin1Char('\n') + AReason, TLogLevel::Errors);
}

void LogInfo(const QString& AText)
{
    AppLog().WriteLog(AText, TLogLevel::All);
}

void LogLockingProcess(const QString& APath)
{
    if (!IsFileLocked(APath))
        return;
    const QString process = GetLockingProcess(APath);
    if (!process.isEmpty())
        AppLog().WriteLog(QStringLiteral("File is locked by another process: ") + process, TLogLevel::Warnings);
}

QString FolderOf(const QString& APath)
{
    return APath.left(APath.lastIndexOf(QLatin1Char('/')) + 1);
}

QByteArray Native(const QString& APath)
{
    return QFile::encodeName(APath);
}

// Creates AFolder and its missing parents, appending to ACreated (when
// given) each folder it made, outermost first, with a trailing "/". 0 or errno.
int MakeFolders(const QString& AFolder, QStringList* ACreated = nullptr)
{
    QString path = AFolder;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    struct stat st {};
    if (::stat(Native(path).constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const QString parent = path.left(path.lastIndexOf(QLatin1Char('/')));
    if (!parent.isEmpty() && parent != path)
        if (const int err = MakeFolders(parent, ACreated))
            return err;
    if (::mkdir(Native(path).constData(), 0777) != 0)
        return errno == EEXIST ? 0 : errno;
    if (ACreated)
        ACreated->append(path + QLatin1Char('/'));
    return 0;
}

// Removes the folders (innermost last in the list) that are still empty.
void RemoveEmptyMadeFolders(const QStringList& AFolders)
{
    for (auto it = AFolders.crbegin(); it != AFolders.crend(); ++it)
        ::rmdir(Native(*it).constData());
}

// Logs the refusal when one of the paths is out of reach.
bool OutOfReach(const QString& AFailure, std::initializer_list<QString> APaths)
{
    for (const QString& path : APaths)
        if (!WithinReach(path)) {
            AppLog().WriteLog(AFailure + QLatin1Char('\n') + TooLongReason(), TLogLevel::Errors);
            return true;
        }
    return false;
}

using TInode = std::pair<dev_t, ino_t>;

TInode InodeOf(const TLocalFile& AFile)
{
    return {AFile.Device(), AFile.Inode()};
}

// Two items whose content is one file (links followed): a bind mount shows
// one file under two names with one device number, so the device and inode
// tell, where the paths do not.
bool SameFile(const TLocalFile& A, const TLocalFile& B)
{
    return A.Inode() != 0 && A.Device() == B.Device() && A.Inode() == B.Inode();
}

// The item's entry, examined through its folder's descriptor.
struct TItemEntry
{
    explicit TItemEntry(const TLocalFile& AFile) : Entry(AFile.FullName())
    {
        Status = Entry.Examine(Facts);
        State = Status == ENOENT ? TEntryState::esGone
                : Status != 0    ? TEntryState::esUnknown
                : AFile.IsListedEntry(Facts) ? TEntryState::esUnchanged
                                             : TEntryState::esChanged;
    }

    TFolderEntry Entry;
    TEntryFacts Facts;
    int Status = 0;
    TEntryState State = TEntryState::esUnknown;
};

// The item's entry for an action that takes it away, or none (logged) when
// the action may not go on: it is out of reach, changed since the scan, or
// cannot be examined. A gone entry is the caller's to judge.
std::optional<TItemEntry> EntryToActOn(const TLocalFile& AFile, const QString& AFailure)
{
    if (OutOfReach(AFailure, {AFile.FullName()}))
        return std::nullopt;
    TItemEntry entry(AFile);
    if (entry.State == TEntryState::esChanged)
        LogError(AFailure, ChangedReason());
    else if (entry.State == TEntryState::esUnknown)
        LogError(AFailure, SystemMessage(entry.Status));
    else
        return entry;
    return std::nullopt;
}

// What an action of ours left at an entry: the entry's own identity and
// change time right after the act, and whether it held the scanned file.
std::optional<TFileInfo::TLeftEntry> LeftAt(const TFolderEntry& AEntry, bool AHeldListed = true)
{
    TEntryFacts facts;
    if (AEntry.Examine(facts) != 0)
        return std::nullopt;
    return TFileInfo::TLeftEntry{static_cast<std::uint64_t>(facts.EntryDevice),
                                 static_cast<std::uint64_t>(facts.EntryInode), facts.EntryChangedNs, AHeldListed};
}

// Whether ANow is the very entry an action of ours left for the item: its
// device, inode and change time. Anything else (another program's file under
// that name, ours edited since) is never an undo's to take.
bool IsOwnEntry(const TLocalFile& AFile, const TEntryFacts& ANow)
{
    const std::optional<TFileInfo::TLeftEntry> left = AFile.LeftEntry();
    return left && left->Device == static_cast<std::uint64_t>(ANow.EntryDevice)
           && left->Inode == static_cast<std::uint64_t>(ANow.EntryInode) && left->ChangedNs == ANow.EntryChangedNs;
}

// Whether ANow is still exactly the entry an action of ours left for the
// item, holding the content the scan listed: no one changed it since.
bool IsLeftAsItWas(const TLocalFile& AFile, const TEntryFacts& ANow)
{
    return IsOwnEntry(AFile, ANow) && AFile.LeftEntry()->HeldListed && AFile.HoldsListedContent(ANow);
}

void LogProtectionNotPutBack(const QString& APath, int AError)
{
    AppLog().WriteLog(QStringLiteral("Failed to put back the immutable or append-only flag of ") + APath
                          + QLatin1Char('\n') + SystemMessage(AError),
                      TLogLevel::Warnings);
}

// A regular file's immutable and append-only flags, cleared through a
// descriptor of the entry just examined, for an action on it. Restore puts
// them back when the action did nothing; PutBackOn, after an act that keeps
// the file, on the file that now holds its content.
class TUnprotected final
{
public:
    TUnprotected(const TFolderEntry& AEntry, const TEntryFacts& AExamined)
        : FFd(AExamined.IsFile() ? AEntry.Open(O_RDONLY | O_NONBLOCK | O_NOFOLLOW) : -1)
    {
        struct stat st {};
        if (FFd.Get() >= 0 && ::fstat(FFd.Get(), &st) == 0 && st.st_dev == AExamined.EntryDevice
            && st.st_ino == AExamined.EntryInode)
            FFlags.emplace(FFd.Get());
    }
    bool Cleared() const { return FFlags && FFlags->Cleared(); }
    // The flags cleared, 0 when none were.
    int Protection() const { return FFlags ? FFlags->Protection() : 0; }
    // The file as the descriptor shows it now.
    bool Facts(TEntryFacts& AFacts) const
    {
        struct stat st {};
        if (FFd.Get() < 0 || ::fstat(FFd.Get(), &st) != 0)
            return false;
        AFacts = TEntryFacts::Of(st);
        return true;
    }
    // True when flags were put back (which set the change time again).
    bool Restore()
    {
        if (!Cleared())
            return false;
        FFlags->Restore();
        return true;
    }
    // The same inode at AEntry (a rename, the Trash, a move on one device)
    // takes them back through the descriptor; the copy a move across
    // devices made gets them added.
    void PutBackOn(const TFolderEntry& AEntry)
    {
        const int protection = Protection();
        if (protection == 0)
            return;
        struct stat own {};
        struct stat now {};
        const bool there = AEntry.Stat(now) == 0;
        const bool same = there && ::fstat(FFd.Get(), &own) == 0 && own.st_dev == now.st_dev && own.st_ino == now.st_ino;
        // The inode itself, also when it lives on under another name only.
        Restore();
        if (same || !there)
            return;
        if (const int err = PlatformUtilsLinux::AddProtection(AEntry, now.st_dev, now.st_ino, protection))
            LogProtectionNotPutBack(AEntry.Path(), err);
    }

private:
    TFd FFd;
    std::optional<PlatformUtilsLinux::TProtectionFlags> FFlags;
};

// The flags an earlier action cleared go on the file an undo rebuilt at AEntry.
void AddClearedFlags(const TFolderEntry& AEntry, const TLocalFile& AFile)
{
    struct stat now {};
    if (AFile.ClearedFlags() == 0 || AEntry.Stat(now) != 0)
        return;
    if (const int err = PlatformUtilsLinux::AddProtection(AEntry, now.st_dev, now.st_ino, AFile.ClearedFlags()))
        LogProtectionNotPutBack(AEntry.Path(), err);
}

// Gives the rebuilt file at AEntry the modification time and mode the item's
// file had when the scan found it; the copy has its twin's. Times before
// 1970 are negative: their seconds round down, the nanoseconds stay in
// 0..999,999,999 as utimensat requires. 0 or errno.
int TakeScannedTimeAndMode(const TFolderEntry& AEntry, const TLocalFile& AFile)
{
    if (AFile.Inode() == 0)
        return 0;  // not made from a listing: nothing known to put back
    if (::fchmodat(AEntry.FolderFd(), AEntry.Name().constData(), AFile.Permissions(), 0) != 0)
        return errno;
    const TFileTimeNs modified = TFileTimeNs::FromNanoseconds(AFile.ModifiedNs());
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(modified.Seconds), static_cast<long>(modified.Nanoseconds)}};
    return ::utimensat(AEntry.FolderFd(), AEntry.Name().constData(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// An item's file as the scan listed it, for reading where the item may be
// gone meanwhile.
struct TListedContent
{
    QByteArray Path;
    TContentIdentity Identity;

    static TListedContent Of(const TLocalFile& AFile)
    {
        return {Native(AFile.FullName()),
                TContentIdentity{AFile.Device(), AFile.Inode(), AFile.Size(), AFile.IsSymLink()}};
    }
    // A regular file that is still the inode and size the scan listed (a
    // link's target for a link item); never a pipe or a device. -1 otherwise.
    int Open() const { return TContentHandle(Path, Identity).Release(); }
};

// The item's content opened for reading (TListedContent::Open).
int OpenListedContent(const TLocalFile& AFile)
{
    return TListedContent::Of(AFile).Open();
}

// Whether the file open as AFd is still the listed content: the same times
// as well (OpenListedContent checked the rest).
bool StillListed(int AFd, const TLocalFile& AFile)
{
    struct stat st {};
    if (AFd < 0 || ::fstat(AFd, &st) != 0)
        return false;
    const TEntryFacts now = TEntryFacts::Of(st);
    return AFile.Inode() == 0 || (now.ModifiedNs == AFile.ModifiedNs() && now.ChangedNs == AFile.ChangedNs());
}

// Reads ACount bytes from AFd into ABuffer, fewer only at the end; the
// count read, or -1.
ssize_t ReadBlock(int AFd, char* ABuffer, std::size_t ACount)
{
    std::size_t done = 0;
    while (done < ACount) {
        const ssize_t n = ::read(AFd, ABuffer + done, ACount - done);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Whether the two files (of one listed size) hold the same bytes, read side
// by side to the first difference, never past the listed size. The reading
// spends from ABudget; a pair it cannot afford is not read and answers false,
// and so does a stop of this thread (TThreadStopScope) met on the way.
bool SameBytes(const TListedContent& A, const TListedContent& B, std::int64_t& ABudget)
{
    const std::int64_t size = A.Identity.Size;
    if (size != B.Identity.Size || 2 * size > ABudget)
        return false;
    ABudget -= 2 * size;
    const TFd a(A.Open());
    const TFd b(B.Open());
    if (a.Get() < 0 || b.Get() < 0)
        return false;
    constexpr std::int64_t Block = 1 << 16;
    std::vector<char> bufferA(Block);
    std::vector<char> bufferB(Block);
    for (std::int64_t left = size; left > 0;) {
        if (TThreadStopScope::Stopped())
            return false;
        const auto count = static_cast<std::size_t>(std::min(left, Block));
        const ssize_t gotA = ReadBlock(a.Get(), bufferA.data(), count);
        const ssize_t gotB = ReadBlock(b.Get(), bufferB.data(), count);
        if (gotA != static_cast<ssize_t>(count) || gotB != gotA
            || std::memcmp(bufferA.data(), bufferB.data(), count) != 0)
            return false;
        left -= gotA;
    }
    return true;
}

// Another volume: the file examined at AFrom is copied from its descriptor
// (a link: its target text) to a temporary name beside ATo, synced, renamed
// into place, and the source removed only while it is still the entry that
// was copied. Otherwise the copy goes again and whatever now stands at the
// source stays: the file is never in two places, nor lost. The journal holds
// each step before it is taken (each temporary name before it is made, the
// copy once made, the copy in place before the source goes), so the next
// start can finish or undo a move a kill cut short (MoveJournal).
// AProtection: the flags cleared on the source for the move.
int MoveAcrossDevices(const TFolderEntry& AFrom, const TEntryFacts& AExamined, const TFolderEntry& ATo,
                      int AProtection)
{
    MoveJournal::TRecord journal;
    MoveJournal::TMove move{MoveJournal::TMove::TStage::stCopying, AFrom.Path(), AExamined, ATo.Path(), {}, {},
                            AProtection};
    const auto recordName = [&](const TFolderEntry& ATemp) {
        move.Temp = ATemp.Path();
        move.Copy.reset();
        journal.Write(move);
    };
    const auto recordMade = [&](const struct stat& AMade) {
        move.Copy = std::make_pair(AMade.st_dev, AMade.st_ino);
        journal.Write(move);
    };
    TFolderEntry temp = ATo;
    int err = EXDEV;
    if (AExamined.IsSymLink()) {
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length =
            ::readlinkat(AFrom.FolderFd(), AFrom.Name().constData(), target.data(), static_cast<size_t>(target.size()));
        if (length < 0 || length >= target.size())
            return length < 0 ? errno : ENAMETOOLONG;
        target.truncate(length);
        err = FolderEntry::MakeTemporary(ATo, QStringLiteral(".tmp"), temp, [&](const TFolderEntry& ATemp) {
            recordName(ATemp);
            const int made = FolderEntry::MakeSymlink(QFile::decodeName(target), ATemp);
            struct stat st {};
            if (made == 0 && ATemp.Stat(st) == 0)
                recordMade(st);
            return made;
        });
    } else if (AExamined.IsFile()) {
        if (AFrom.Error() != 0)
            return AFrom.Error();
        const TContentHandle source(AFrom.FolderFd(), AFrom.Name().constData(),
                                    TContentIdentity{AExamined.EntryDevice, AExamined.EntryInode, AExamined.Size, false});
        if (!source.IsOpen())
            return source.Refused() ? ESTALE : source.Error();
        if (!FolderEntry::SameAs(AExamined)(AFrom))
            return ESTALE;
        err = FolderEntry::MakeTemporary(ATo, QStringLiteral(".tmp"), temp, [&](const TFolderEntry& ATemp) {
            recordName(ATemp);
            TFd out(::openat(ATemp.FolderFd(), ATemp.Name().constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (out.Get() < 0)
                return errno;
            struct stat made {};
            int copied = ::fstat(out.Get(), &made) == 0 ? 0 : errno;
            if (copied == 0) {
                recordMade(made);
                copied = FileOps::CopyInto(source.Handle(), out.Get(), ATemp.Path());
            }
            if (copied == 0 && ::close(out.Release()) != 0)
                copied = errno;
            if (copied != 0)
                FolderEntry::Unlink(ATemp);  // the file made above: its name is ours
            return copied;
        });
    }
    if (err != 0)
        return err;
    TEntryFacts copy;
    err = temp.Examine(copy);
    if (err == 0)
        err = FolderEntry::Move(temp, ATo, FolderEntry::SameAs(copy));
    if (err != 0) {
        FolderEntry::Unlink(temp);
        return err;
    }
    FolderEntry::SyncFolder(ATo);
    move.Stage = MoveJournal::TMove::TStage::stPlaced;
    journal.Write(move);
    err = FolderEntry::Remove(AFrom, FolderEntry::SameAs(AExamined));
    if (err != 0 && err != ENOENT) {
        FolderEntry::Remove(ATo, FolderEntry::SameAs(copy));
        return err;
    }
    return 0;
}

// Moves the entry examined at AFrom to ATo, never over anything there,
// across devices too. 0 or errno (ESTALE: not the entry examined).
int MoveExamined(const TFolderEntry& AFrom, const TEntryFacts& AExamined, const TFolderEntry& ATo, int AProtection)
{
    if (ATo.Error() != 0)
        return ATo.Error();
    const int err = FolderEntry::Move(AFrom, ATo, FolderEntry::SameAs(AExamined));
    return err == EXDEV ? MoveAcrossDevices(AFrom, AExamined, ATo, AProtection) : err;
}

// "photo.jpg" with n: "photo (n).jpg"; ".bashrc": " (n).bashrc"; "README": "README (n)".
QString NumberedName(const QString& AName, int ANumber)
{
    const QString number = QStringLiteral(" (%1)").arg(ANumber);
    const qsizetype dot = AName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return AName + number;
    return AName.left(dot) + number + AName.mid(dot);
}

// A bare file name: anything else could place the file in another folder.
bool IsPlainName(const QString& AName)
{
    return !AName.isEmpty() && AName != QLatin1String(".") && AName != QLatin1String("..")
           && !AName.contains(QLatin1Char('/')) && !AName.contains(QChar(0));
}

} // namespace

// ---- The copy that stays -----------------------------------------------------

bool TScannerLocal::PrepareToTakeAway(TFileInfo& AFile, TResolveAction AAction, QString& AReason)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return TScanner::PrepareToTakeAway(AFile, AAction, AReason);
    const bool link = AAction == raReplaceWithSymLink || AAction == raReplaceWithHardLink;
    if (link && file->Group()) {
        const auto* original = dynamic_cast<const TLocalFile*>(file->Group()->GetOriginal(file));
        // A file and its view in an overlay are one content too: the link
        // in the layer would be what the overlay then shows in its place.
        if (original && (SameFile(*file, *original)
                         || OverlayLayers::MayShowOneContent(file->FullName(), original->FullName()))) {
            AReason = SameFileReason();
            return false;
        }
    }
    if (link || AAction == raDeletePermanently)
        TakeContentProof(*file);
    return true;
}

bool TScannerLocal::CheckKeptCopy(TFileInfo& AFile, QString& AReason)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return TScanner::CheckKeptCopy(AFile, AReason);
    if (!WithinReach(file->FullName())) {
        AReason = TooLongReason();
        return false;
    }
    switch (file->CheckEntry()) {
    case TEntryState::esGone:
        return true;  // nothing of it is left to lose
    case TEntryState::esChanged:
        AReason = ChangedReason();
        return false;
    case TEntryState::esUnknown:
        AReason = QStringLiteral("The file cannot be examined");
        return false;
    case TEntryState::esUnchanged:
        break;
    }
    // The same file reached by another name (a hard link, a bind mount, a
    // link to it), or shown again by an overlay, goes with the item: it is no
    // copy that stays.
    if (const TGroup* group = file->Group())
        for (const TFileInfo* other : group->Files()) {
            const auto* copy = dynamic_cast<const TLocalFile*>(other);
            if (copy && copy != file && !copy->IsResolved() && !SameFile(*copy, *file)
                && copy->CheckEntry() == TEntryState::esUnchanged
                && !OverlayLayers::MayShowOneContent(copy->FullName(), file->FullName()))
                return true;
        }
    AReason = NoKeptCopyReason();
    return false;
}

QString TScannerLocal::OwnLinkTo(const TFileInfo& AFile)
{
    const auto* file = dynamic_cast<const TLocalFile*>(&AFile);
    const TGroup* group = file ? file->Group() : nullptr;
    if (!group)
        return QString();
    for (const TFileInfo* other : group->Files()) {
        const auto* member = dynamic_cast<const TLocalFile*>(other);
        // Only a resolved member with a record of what its action left can
        // be one of our links; nothing else costs a look at the disk.
        if (!member || member == file || !member->IsResolved() || !member->LeftEntry())
            continue;
        const TFolderEntry link(member->FullName());
        TEntryFacts facts;
        if (link.Examine(facts) != 0 || !facts.IsSymLink() || !IsOwnEntry(*member, facts))
            continue;
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t length = ::readlinkat(link.FolderFd(), link.Name().constData(), target.data(),
                                            static_cast<size_t>(target.size()));
        const bool named = length > 0 && QFile::decodeName(target.left(length)) == file->FullName();
        const bool reaches = facts.Resolves && file->Inode() != 0 && facts.Device == file->Device()
                             && facts.Inode == file->Inode();
        if (named || reaches)
            return member->FullName();
    }
    return QString();
}

TIdenticalCopyProof TScannerLocal::IdenticalCopyProof(const TFileInfo& AFile)
{
    const auto answer = [](bool AAnswer) { return [AAnswer](std::int64_t&) { return AAnswer; }; };
    const auto* file = dynamic_cast<const TLocalFile*>(&AFile);
    if (!file)
        return TScanner::IdenticalCopyProof(AFile);
    // An exact mode groups equal bytes only, unless it left XMP packets out.
    if (ExactMatch() && !(FSkipXMP && file->CanSkipXMP()))
        return answer(true);
    const TGroup* group = file->Group();
    if (!group)
        return answer(false);
    // What is known now answers now; the rest is read later, from what the
    // listing found, whatever becomes of the items meanwhile.
    std::vector<TListedContent> copies;
    for (const TFileInfo* other : group->Files()) {
        const auto* copy = dynamic_cast<const TLocalFile*>(other);
        if (!copy || copy == file || copy->IsResolved() || copy->Size() != file->Size())
            continue;
        if (const std::optional<bool> known = KnownSameContent(*file, *copy)) {
            if (*known)
                return answer(true);
            continue;
        }
        copies.push_back(TListedContent::Of(*copy));
    }
    if (copies.empty())
        return answer(false);
    return [item = TListedContent::Of(*file), copies = std::move(copies)](std::int64_t& ABudget) {
        return std::any_of(copies.begin(), copies.end(),
                           [&](const TListedContent& ACopy) { return SameBytes(item, ACopy, ABudget); });
    };
}

std::optional<bool> TScannerLocal::KnownSameContent(const TLocalFile&, const TLocalFile&)
{
    return std::nullopt;
}

void TScannerLocal::AcceptOwnChanges(TLocalFile& AFile, std::initializer_list<std::pair<dev_t, ino_t>> AInodes)
{
    TGroup* group = AFile.Group();
    if (!group)
        return;
    for (TFileInfo* other : group->Files()) {
        auto* member = dynamic_cast<TLocalFile*>(other);
        if (!member || member == &AFile)
            continue;
        for (const auto& [device, inode] : AInodes)
            if (inode != 0 && member->Device() == device && member->Inode() == inode) {
                member->AcceptNewChangeTime();
                break;
            }
    }
}

// ---- Delete and Trash --------------------------------------------------------

bool TScannerLocal::DeleteFile(TFileInfo& AFile, bool APermanently)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const QString path = file->FullName();
    const QString failure = (APermanently ? QStringLiteral("Failed to delete file: ")
                                          : QStringLiteral("Failed to move file to trash: "))
                            + file->DisplayName();
    if (OutOfReach(failure, {path}))
        return false;
    return Guarded(QStringLiteral("Failed to delete file ") + path, [&] {
        // First the check, then the flags: clearing them through the
        // descriptor of the entry just found unchanged sets its change time,
        // which the item then takes, since only our own change made it.
        const TItemEntry entry(*file);
        if (entry.State == TEntryState::esChanged) {
            LogError(failure, ChangedReason());
            return false;
        }
        TUnprotected unprotected(entry.Entry, entry.Facts);
        TEntryFacts now;
        if (unprotected.Cleared() && unprotected.Facts(now))
            file->TakeOwnEntry(now);
        bool done = false;
        if (APermanently) {
            done = DeletePermanently(*file);
        } else {
            // A Trash that refuses is a failed action: never a permanent
            // deletion the user did not ask for.
            Guarded(QStringLiteral("Failed to move file to trash: ") + path, [&] {
                done = MoveFileToTrash(*file);
            });
        }
        if (!done) {
            if (unprotected.Restore() && unprotected.Facts(now)) {
                file->TakeOwnEntry(now);
                AcceptOwnChanges(*file, {InodeOf(*file)});
            }
            return false;
        }
        // Kept, the file keeps its flags: in the Trash, or under another
        // name of its inode. The undo puts them on what it puts back.
        file->SetClearedFlags(unprotected.Protection());
        if (unprotected.Cleared()) {
            const QString trashed = APermanently ? QString() : file->DestLocation();
            if (trashed.isEmpty()) {
                unprotected.Restore();
            } else {
                unprotected.PutBackOn(TFolderEntry(trashed));
                file->SetLeftEntry(LeftAt(TFolderEntry(trashed)));
            }
            AcceptOwnChanges(*file, {InodeOf(*file)});
        }
        return true;
    });
}

bool TScannerLocal::DeletePermanently(TFileInfo& AFile)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const QString failure = QStringLiteral("Failed to delete file: ") + file->DisplayName();
    const std::optional<TItemEntry> entry = EntryToActOn(*file, failure);
    if (!entry)
        return false;
    if (entry->State == TEntryState::esGone)
        return true;
    RememberFolder(FileOps::ParentOf(file->FullName()));
    // Only the entry just examined goes; ENOENT means it is gone, any other
    // failure leaves it in place.
    const int err = FolderEntry::Remove(entry->Entry, FolderEntry::SameAs(entry->Facts));
    if (err == 0 || err == ENOENT) {
        AcceptOwnChanges(*file, {InodeOf(*file)});
        return true;
    }
    // Renamed aside and back, the file has a new change time of ours.
    file->AcceptNewChangeTime();
    AcceptOwnChanges(*file, {InodeOf(*file)});
    LogError(failure, FailureReason(err));
    LogLockingProcess(file->FullName());
    return false;
}

bool TScannerLocal::MoveFileToTrash(TFileInfo& AFile)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const QString failure = QStringLiteral("Failed to move file to trash: ") + file->DisplayName();
    const std::optional<TItemEntry> entry = EntryToActOn(*file, failure);
    if (!entry)
        return false;
    if (entry->State == TEntryState::esGone) {
        // Nothing went to the Trash, so no place there is known.
        file->SetDestLocation(QString());
        file->SetLeftEntry(std::nullopt);
        LogInfo(QStringLiteral("File moved to trash: ") + file->DisplayName());
        return true;
    }
    QString trashPath;
    RememberFolder(FileOps::ParentOf(file->FullName()));
    const int err = Trash::MoveToTrash(file->FullName(), trashPath, FolderEntry::SameAs(entry->Facts));
    if (err != 0) {
        LogError(failure, FailureReason(err));
        return false;
    }
    AcceptOwnChanges(*file, {InodeOf(*file)});
    file->SetDestLocation(trashPath);
    file->SetLeftEntry(LeftAt(TFolderEntry(trashPath)));
    LogInfo(QStringLiteral("File moved to trash: ") + file->DisplayName());
    return true;
}

bool TScannerLocal::UnDeleteFile(TFileInfo& AFile, bool APermanently)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const QString path = file->FullName();
    const QString failure = QStringLiteral("Failed to undelete ") + file->DisplayName();
    if (OutOfReach(failure, {path, file->DestLocation()}))
        return ActionFailed(TooLongReason());
    // The place is taken: nothing is put back, and what would have been
    // stays where it is (the Trash keeps it), for an undo once it is free.
    if (!IsPathGone(path))
        return PlaceTaken(path);
    try {
        if (APermanently || file->DestLocation().isEmpty())
            return RestoreFromTwin(*file);
        const QString trashPath = file->DestLocation();
        const TFolderEntry trashed(trashPath);
        TEntryFacts facts;
        const int status = trashed.Examine(facts);
        if (status != 0 && status != ENOENT)
            return ActionFailed(failure, SystemMessage(status));
        // Emptied from the Trash, or what the Trash holds under that name now
        // is another program's: that entry and its .trashinfo stay as they
        // are, and the file is rebuilt from a copy proven equal, if any.
        if (status == ENOENT || !IsOwnEntry(*file, facts)) {
            LogInfo((status == ENOENT ? QStringLiteral("The Trash no longer holds ")
                                      : QStringLiteral("Not the file moved to the Trash, left there: "))
                    + trashPath);
            if (!RestoreFromTwin(*file))
                return false;
            file->SetDestLocation(QString());
            return true;
        }
        if (const int err = RecreateFolders(file->GetRawPath()))
            return ActionFailed(failure, SystemMessage(err));
        const bool leftAsItWas = IsLeftAsItWas(*file, facts);
        TUnprotected unprotected(trashed, facts);
        const TFolderEntry place(path);
        const int err = MoveExamined(trashed, facts, place, unprotected.Protection());
        if (err != 0) {
            unprotected.Restore();
            return err == EEXIST ? PlaceTaken(path) : ActionFailed(failure, FailureReason(err));
        }
        unprotected.PutBackOn(place);
        RestoreRecreatedTimes(file->GetRawPath());
        Trash::RemoveInfoOf(trashPath);
        TakeBackOwnEntry(*file, leftAsItWas);
        file->SetDestLocation(QString());
        return !IsPathGone(path);
    } catch (const std::exception& e) {
        AppLog().WriteLogException(failure, e);
        return ActionFailed(QString::fromStdString(e.what()));
    }
}

bool TScannerLocal::ActionFailed(const QString& AReason)
{
    NoteActionFailure(AReason);
    return false;
}

bool TScannerLocal::ActionFailed(const QString& AText, const QString& AReason)
{
    LogError(AText, AReason);
    return ActionFailed(AReason);
}

bool TScannerLocal::PlaceTaken(const QString& APath)
{
    LogInfo(QStringLiteral("Original file already exists: ") + ToPlatformPath(APath));
    return ActionFailed(OriginalExistsReason());
}

bool TScannerLocal::RestoreFromTwin(TLocalFile& AFile)
{
    return PutTwinCopy(AFile, nullptr, QStringLiteral("Failed to undelete ") + AFile.DisplayName());
}

// Copies a group member next to the item's place under a temporary name and
// lets the proof judge that copy, so what is put in place is exactly what was
// checked, then moves it into place: in one step in place of the link being
// undone (only while that is still the link examined), else never over
// anything.
bool TScannerLocal::PutTwinCopy(TLocalFile& AFile, const TEntryFacts* ALink, const QString& AFailureText)
{
    TContentEqualityProof proof;
    {
        std::lock_guard guard(FLock);
        proof = FContentProof;
    }
    TGroup* group = AFile.Group();
    if (!group || !proof)
        return ActionFailed(AFailureText, NoEqualCopyReason());
    if (const int err = RecreateFolders(AFile.GetRawPath()))
        return ActionFailed(AFailureText, SystemMessage(err));
    const TFolderEntry place(AFile.FullName());
    constexpr int Rejected = -1;  // the proof refused this twin's copy
    for (TFileInfo* twin : std::vector<TFileInfo*>(group->Files())) {
        if (twin == &AFile || twin->IsResolved() || twin->Size() != AFile.Size() || !twin->Exists())
            continue;
        // Whatever the twin holds now: the proof judges the copy.
        const TFd source(OpenRegularDescriptor(FileOps::NativePath(twin->FullName()), true));
        if (source.Get() < 0)
            continue;
        const auto make = [&](const TFolderEntry& ATemp) {
            // The twin's own attributes were never the item's.
            if (const int err = FileOps::CopyDescriptor(source.Get(), ATemp.FolderFd(), ATemp.Name(), ATemp.Path(),
                                                        FileOps::TCopyWhat::cwWithoutAttributes))
                return err;
            int err = proof(AFile, ATemp.Path()) ? TakeScannedTimeAndMode(ATemp, AFile) : Rejected;
            if (err != 0)
                FolderEntry::Unlink(ATemp);
            return err;
        };
        int err = 0;
        if (ALink) {
            err = FolderEntry::Replace(place, QStringLiteral(".tmp"), FolderEntry::SameAs(*ALink), make);
        } else {
            TFolderEntry temp = place;
            TEntryFacts copy;
            err = FolderEntry::MakeTemporary(place, QStringLiteral(".tmp"), temp, make);
            if (err == 0 && (err = temp.Examine(copy)) == 0)
                err = FolderEntry::Move(temp, place, FolderEntry::SameAs(copy));
            if (err != 0 && err != Rejected)
                FolderEntry::Unlink(temp);
        }
        if (err == Rejected)
            continue;
        if (err == EEXIST)
            return PlaceTaken(AFile.FullName());
        if (err != 0)
            return ActionFailed(AFailureText, FailureReason(err));
        FolderEntry::SyncFolder(place);
        AddClearedFlags(place, AFile);
        RestoreRecreatedTimes(AFile.GetRawPath());
        // A copy the proof accepted, with the listed time: the file the
        // scan found, under a new inode.
        TEntryFacts now;
        if (place.Examine(now) == 0)
            AFile.TakeOwnEntry(now);
        AFile.SetLeftEntry(std::nullopt);
        return true;
    }
    return ActionFailed(AFailureText, NoEqualCopyReason());
}

void TScannerLocal::TakeContentProof(TLocalFile& AFile)
{
    // Without a group there is no twin an undo could copy from.
    if (!AFile.Group())
        return;
    TContentProofTaker taker;
    {
        std::lock_guard guard(FLock);
        taker = FContentProofTaker;
    }
    if (taker)
        taker(ContentWork(), AFile);
}

// After an undo put the item's file back: it takes the facts of the entry
// now in its place only when what went back is the very entry our action
// left, unchanged since (its new change time, or a new inode for a copy
// across devices, are ours). Anything else keeps the facts the scan
// recorded, so a file changed meanwhile stays changed and never counts as a
// copy to keep.
void TScannerLocal::TakeBackOwnEntry(TLocalFile& AFile, bool ALeftAsItWas)
{
    AFile.SetLeftEntry(std::nullopt);
    TEntryFacts now;
    if (!ALeftAsItWas || TFolderEntry(AFile.FullName()).Examine(now) != 0)
        return;
    const TInode moved = InodeOf(AFile);
    if (AFile.TakeOwnEntry(now))
        AcceptOwnChanges(AFile, {moved, InodeOf(AFile)});
}

// ---- Move --------------------------------------------------------------------

bool TScannerLocal::MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool AKeepFolderStructure)
{
    TLocalFile* file = AsLocal(AFile);
    const auto* dest = dynamic_cast<const TLocalFolder*>(ADestFolder);
    if (!file || !dest || !dest->Exists())
        return false;
    const QString source = file->FullName();
    QString target = dest->Name() + file->Name();
    if (AKeepFolderStructure) {
        const QString root = GetVolumeRoot(file->GetRawPath());
        const qsizetype at = root.isEmpty() ? -1 : source.indexOf(root);
        target = dest->Name() + (at < 0 ? source.mid(1) : source.mid(at + root.size()));
    }
    const QString failure = QStringLiteral("Failed to move file: ") + file->DisplayName();
    if (OutOfReach(failure, {source, target}))
        return false;
    // The target must stay inside the destination whatever the path held.
    if (!QDir::cleanPath(target).startsWith(dest->Name())) {
        LogError(failure, SystemMessage(EINVAL));
        return false;
    }
    if (!IsPathGone(target)) {
        LogInfo(QStringLiteral("Target file already exists: ") + ToPlatformPath(target));
        return false;
    }
    QStringList created;
    try {
        const TItemEntry entry(*file);
        int err = 0;
        switch (entry.State) {
        case TEntryState::esGone:
            err = ENOENT;
            break;
        case TEntryState::esChanged:
            err = ESTALE;
            break;
        case TEntryState::esUnknown:
            err = entry.Status;
            break;
        case TEntryState::esUnchanged:
            break;
        }
        std::optional<TUnprotected> unprotected;
        if (err == 0)
            err = MakeFolders(FolderOf(target), &created);
        if (err == 0) {
            RememberFolder(FileOps::ParentOf(source));
            unprotected.emplace(entry.Entry, entry.Facts);
            err = MoveExamined(entry.Entry, entry.Facts, TFolderEntry(target), unprotected->Protection());
        }
        if (err != 0) {
            if (unprotected)
                unprotected->Restore();
            file->AcceptNewChangeTime();
            AcceptOwnChanges(*file, {InodeOf(*file)});
            RemoveEmptyMadeFolders(created);
            LogError(failure, FailureReason(err));
            LogLockingProcess(source);
            return false;
        }
        const TFolderEntry moved(target);
        unprotected->PutBackOn(moved);
        file->SetClearedFlags(unprotected->Protection());
        AcceptOwnChanges(*file, {InodeOf(*file)});
        RememberMoveDestination(dest->Name());
        RememberCreatedFolders(created, target);
        file->SetDestLocation(target);
        file->SetLeftEntry(LeftAt(moved));
        return true;
    } catch (const std::exception& e) {
        RemoveEmptyMadeFolders(created);
        AppLog().WriteLogException(QStringLiteral("Failed to move file ") + file->DisplayName(), e);
        LogLockingProcess(source);
        return false;
    }
}

int TScannerLocal::MoveBackToPlace(TLocalFile& AFile, const QString& AFrom)
{
    const TFolderEntry from(AFrom);
    TEntryFacts moved;
    if (const int err = from.Examine(moved))
        return err;
    // Only the very entry our action left goes back: a file the user or
    // another program put under that name since stays where it is.
    if (!IsOwnEntry(AFile, moved))
        return NotOwnEntry;
    const bool leftAsItWas = IsLeftAsItWas(AFile, moved);
    TUnprotected unprotected(from, moved);
    const TFolderEntry place(AFile.FullName());
    const int err = MoveExamined(from, moved, place, unprotected.Protection());
    if (err != 0) {
        unprotected.Restore();
        return err;
    }
    unprotected.PutBackOn(place);
    TakeBackOwnEntry(AFile, leftAsItWas);
    return 0;
}

bool TScannerLocal::PutBack(TFileInfo& AFile)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file || file->DestLocation().isEmpty())
        return false;
    const QString path = file->FullName();
    const QString shown = ToPlatformPath(path);
    if (OutOfReach(QStringLiteral("Failed to put file back ") + shown, {path, file->DestLocation()}))
        return ActionFailed(TooLongReason());
    if (!IsPathGone(path))
        return PlaceTaken(path);
    try {
        const QString from = file->DestLocation();
        int err = RecreateFolders(file->GetRawPath());
        if (err == 0)
            err = MoveBackToPlace(*file, from);
        if (err == EEXIST)
            return PlaceTaken(path);
        if (err != 0)
            return ActionFailed(QStringLiteral("Failed to put file back ") + shown, FailureReason(err));
        RestoreRecreatedTimes(file->GetRawPath());
        ForgetCreatedFolders(from);
        return true;
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to put file back ") + shown, e);
        return ActionFailed(QString::fromStdString(e.what()));
    }
}

void TScannerLocal::RememberCreatedFolders(const QStringList& ACreated, const QString& ATarget)
{
    std::lock_guard guard(FLock);
    for (const QString& folder : ACreated) {
        struct stat st {};
        if (::lstat(Native(folder).constData(), &st) == 0)
            FCreatedFolders.insert(folder, TCreatedFolder{0, st.st_dev, st.st_ino});
    }
    // The made folders end the target's path; an earlier move's may lie above them.
    for (QString folder = FolderOf(ATarget); FCreatedFolders.contains(folder);
         folder = FolderOf(folder.left(folder.size() - 1)))
        ++FCreatedFolders[folder].Files;
}

// Only a folder a move made goes, once no moved file lies below it any more,
// and only while it is the same folder and empty.
void TScannerLocal::ForgetCreatedFolders(const QString& ATarget)
{
    std::lock_guard guard(FLock);
    for (QString folder = FolderOf(ATarget); FCreatedFolders.contains(folder);
         folder = FolderOf(folder.left(folder.size() - 1))) {
        TCreatedFolder& made = FCreatedFolders[folder];
        if (--made.Files > 0)
            continue;
        struct stat st {};
        if (::lstat(Native(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == made.Device
            && st.st_ino == made.Inode && ::rmdir(Native(folder).constData()) == 0)
            LogInfo(QStringLiteral("Removed empty folder: ") + folder);
        FCreatedFolders.remove(folder);
    }
}

// ---- Folders made again -----------------------------------------------------

void TScannerLocal::RememberFolder(const QString& AFolder) const
{
    struct stat st {};
    if (AFolder.isEmpty() || FileOps::LStat(AFolder, st) != 0 || !S_ISDIR(st.st_mode))
        return;
    std::lock_guard guard(FLock);
    const auto known = FRemovedFolders.constFind(AFolder);
    // Known as this very folder: as it was before our first change of it.
    if (known != FRemovedFolders.cend() && known->Device == st.st_dev && known->Inode == st.st_ino)
        return;
    FRemovedFolders.insert(AFolder, TRemovedFolder{st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid,
                                                   st.st_atim, st.st_mtim, false});
}

void TScannerLocal::RestoreRecreatedTimes(const QString& AFolder) const
{
    QString folder = AFolder;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    std::optional<TRemovedFolder> facts;
    {
        std::lock_guard guard(FLock);
        if (const auto known = FRemovedFolders.constFind(folder); known != FRemovedFolders.cend() && known->Recreated)
            facts = *known;
    }
    if (!facts)
        return;
    const TFd fd(::open(Native(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.Get() >= 0 && ::fstat(fd.Get(), &st) == 0 && st.st_dev == facts->Device && st.st_ino == facts->Inode) {
        const struct timespec times[2] = {facts->Accessed, facts->Modified};
        ::futimens(fd.Get(), times);
    }
}

void TScannerLocal::RememberFolderBeforeRemoval(const QString& AFolder) const
{
    RememberFolder(AFolder);
    RememberFolder(FileOps::ParentOf(AFolder));
}

namespace {

// The times of the folder open as AFd, as recorded.
void SetFolderTimes(int AFd, const struct timespec& AAccessed, const struct timespec& AModified)
{
    const struct timespec times[2] = {AAccessed, AModified};
    ::futimens(AFd, times);
}

} // namespace

int TScannerLocal::RecreateFolders(const QString& AFolder) const
{
    QString folder = AFolder;
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // The deepest folder that is there is reached as the walk reached it (a
    // listed folder may lie behind a link); below it nothing is followed.
    QStringList missing;
    QString existing = folder;
    for (struct stat st {}; ::stat(Native(existing).constData(), &st) != 0;) {
        if (errno != ENOENT)
            return errno;
        if (existing == QLatin1String("/") || existing.isEmpty())
            return ENOENT;
        missing.prepend(FileOps::NameOf(existing));
        existing = FileOps::ParentOf(existing);
    }
    std::deque<TFd> opened;  // each folder on the way, held while the next is made in it
    opened.emplace_back(PathReach::Open(FileOps::NativePath(existing), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.back().Get() < 0)
        return errno;
    QString path = existing;
    std::optional<TRemovedFolder> parentFacts;
    {
        std::lock_guard guard(FLock);
        const auto known = FRemovedFolders.constFind(existing);
        struct stat st {};
        // Made again by an undo before: its times go back once more after
        // the folder made in it now.
        if (known != FRemovedFolders.cend() && known->Recreated && ::fstat(opened.back().Get(), &st) == 0
            && st.st_dev == known->Device && st.st_ino == known->Inode)
            parentFacts = *known;
    }
    for (const QString& name : missing) {
        path = path == QLatin1String("/") ? path + name : path + QLatin1Char('/') + name;
        std::optional<TRemovedFolder> facts;
        {
            std::lock_guard guard(FLock);
            if (const auto known = FRemovedFolders.constFind(path); known != FRemovedFolders.cend())
                facts = *known;
        }
        const QByteArray native = FileOps::NativePath(name);
        const int parent = opened.back().Get();
        // Private until its own mode is set; without a record, as mkdir makes it.
        const bool madeNow = ::mkdirat(parent, native.constData(), facts ? 0700 : 0777) == 0;
        if (!madeNow && errno != EEXIST)
            return errno;
        opened.emplace_back(::openat(parent, native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        const int made = opened.back().Get();
        if (made < 0)
            return errno;
        if (parentFacts)
            SetFolderTimes(parent, parentFacts->Accessed, parentFacts->Modified);
        struct stat st {};
        // Only a folder made here takes what was recorded; one another
        // program made meanwhile is its.
        if (!madeNow || !facts || ::fstat(made, &st) != 0) {
            parentFacts.reset();
            continue;
        }
        if (::fchown(made, facts->Owner, facts->Group) != 0) { /* not ours to give away */ }
        ::fchmod(made, facts->Mode & 07777);
        SetFolderTimes(made, facts->Accessed, facts->Modified);
        facts->Device = st.st_dev;
        facts->Inode = st.st_ino;
        facts->Recreated = true;
        {
            std::lock_guard guard(FLock);
            FRemovedFolders.insert(path, *facts);
        }
        parentFacts = facts;
    }
    return 0;
}

// ---- Rename ------------------------------------------------------------------

bool TScannerLocal::Rename(TFileInfo& AFile, const QString& ANewName)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const QString path = file->FullName();
    const QString failure = QStringLiteral("Failed to rename file ") + path + QStringLiteral(" to ") + ANewName;
    if (OutOfReach(failure, {path}))
        return ActionFailed(TooLongReason());
    try {
        const TItemEntry entry(*file);
        if (entry.Status == ENOENT)
            return ActionFailed(SystemMessage(ENOENT));
        if (file->Name() == ANewName) {
            // Nothing moves: no record of an earlier move may stand for a
            // rename, and the undo has nothing to do.
            file->SetDestLocation(QString());
            file->SetLeftEntry(std::nullopt);
            return true;
        }
        if (!IsPlainName(ANewName)) {
            return ActionFailed(failure, SystemMessage(EINVAL));
        }
        if (entry.Status != 0) {
            return ActionFailed(failure, SystemMessage(entry.Status));
        }
        const bool unchanged = entry.State == TEntryState::esUnchanged;
        TUnprotected unprotected(entry.Entry, entry.Facts);
        for (int n = 0; n <= 99; ++n) {
            const QString name = n == 0 ? ANewName : NumberedName(ANewName, n);
            const QString target = file->GetRawPath() + name;
            if (OutOfReach(failure, {target})) {
                unprotected.Restore();
                return ActionFailed(TooLongReason());
            }
            // Only a name that is taken leads to the next one: a name the
            // file system refuses (longer than its 255 bytes) fails at once.
            struct stat st {};
            const int probe = FileOps::LStat(target, st);
            if (probe == 0)
                continue;
            if (probe != ENOENT) {
                unprotected.Restore();
                return ActionFailed(failure, SystemMessage(probe));
            }
            const TFolderEntry renamed = entry.Entry.Sibling(name);
            const int err = FolderEntry::Move(entry.Entry, renamed, FolderEntry::SameAs(entry.Facts));
            if (err == 0) {
                unprotected.PutBackOn(renamed);
                file->SetClearedFlags(unprotected.Protection());
                AcceptOwnChanges(*file, {InodeOf(*file)});
                file->SetDestLocation(target);
                // Only a file unchanged until now may take back what the
                // rename there and back does to it.
                file->SetLeftEntry(LeftAt(renamed, unchanged));
                return true;
            }
            if (err != EEXIST) {  // EEXIST: the name was taken meanwhile, try the next one
                unprotected.Restore();
                return ActionFailed(failure, FailureReason(err));
            }
        }
        unprotected.Restore();
        return ActionFailed(failure, SystemMessage(EEXIST));
    } catch (const std::exception& e) {
        AppLog().WriteLogException(failure, e);
        return ActionFailed(QString::fromStdString(e.what()));
    }
}

bool TScannerLocal::RestoreName(TFileInfo& AFile)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const QString path = file->FullName();
    const QString renamed = file->DestLocation();
    // Empty: the rename kept the name.
    if (renamed == path || renamed.isEmpty())
        return true;
    const QString failure = QStringLiteral("Failed to rename file ") + renamed + QStringLiteral(" to ") + file->Name();
    if (OutOfReach(failure, {path, renamed}))
        return ActionFailed(TooLongReason());
    // The former name is taken: both files stay as they are.
    if (!IsPathGone(path))
        return PlaceTaken(path);
    const int err = MoveBackToPlace(*file, renamed);
    if (err == EEXIST)
        return PlaceTaken(path);
    if (err != 0)
        return ActionFailed(failure, FailureReason(err));
    file->SetDestLocation(QString());
    return true;
}

// ---- Links -------------------------------------------------------------------

bool TScannerLocal::LinkToOriginal(TFileInfo& AFile, TFSLinkType ALinkType)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file || !file->Group())
        return false;
    const QString failure = QStringLiteral("Failed to replace file with link: ") + file->DisplayName();
    return Guarded(failure, [&] {
        const auto* original = dynamic_cast<const TLocalFile*>(file->Group()->GetOriginal(file));
        if (!original) {
            LogError(failure, QStringLiteral("No unselected copy is left to link to"));
            return false;
        }
        if (OutOfReach(failure, {file->FullName(), original->FullName()}))
            return false;
        // Nothing to do for a link to the file it already is: refused, so
        // that nothing is recorded as done.
        if (SameFile(*file, *original)) {
            LogError(failure, SameFileReason());
            return false;
        }
        // The link stands for the original's content: neither file may have
        // changed since the two were found equal. The original is checked
        // through the descriptor a hard link is made from, and which a
        // symbolic link must lead to.
        const TItemEntry entry(*file);
        const TFd source(OpenListedContent(*original));
        if (entry.State != TEntryState::esUnchanged || !StillListed(source.Get(), *original)) {
            LogError(failure, ChangedReason());
            return false;
        }
        int protection = 0;
        const int err = PlatformUtilsLinux::ReplaceWithLinkTo(entry.Entry, entry.Facts, source.Get(),
                                                              original->FullName(), ALinkType == ltHardLink,
                                                              &protection);
        if (err != 0) {
            // Flags cleared and put back: a change time of ours.
            file->AcceptNewChangeTime();
            AcceptOwnChanges(*file, {InodeOf(*file)});
            LogError(failure, err == ELOOP ? SameFileReason() : FailureReason(err));
            return false;
        }
        // A hard link is one more name of the original's inode; the file's
        // own inode lost one.
        AcceptOwnChanges(*file, {InodeOf(*file), InodeOf(*original)});
        file->SetLeftEntry(LeftAt(entry.Entry));
        file->SetClearedFlags(protection);
        return true;
    });
}

bool TScannerLocal::Unlink(TFileInfo& AFile, TFSLinkType AType)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const QString failure = QStringLiteral("Failed to unlink ") + file->DisplayName();
    if (OutOfReach(failure, {file->FullName()}))
        return ActionFailed(TooLongReason());
    try {
        // Only the link our action made is replaced (or, without a record of
        // it, a symbolic link or one name of a file that has another).
        // Whatever else stands there now stays.
        const TItemEntry entry(*file);
        const std::optional<TFileInfo::TLeftEntry> left = file->LeftEntry();
        // The inode number of a symbolic link we made is free again once
        // the link is removed, and the file put there next may get it: such a
        // link is ours only as the same kind, unchanged since we left it.
        const bool sameInode = left && entry.Status == 0
                               && left->Device == static_cast<std::uint64_t>(entry.Facts.EntryDevice)
                               && left->Inode == static_cast<std::uint64_t>(entry.Facts.EntryInode);
        const bool ours =
            left ? sameInode
                       && (AType == ltSymLink
                               ? entry.Facts.IsSymLink() && left->ChangedNs == entry.Facts.EntryChangedNs
                               : entry.Facts.IsFile())
                 : entry.Status == 0 && (entry.Facts.IsSymLink() || (entry.Facts.IsFile() && entry.Facts.LinkCount > 1));
        if (entry.Status != ENOENT && !ours)
            return ActionFailed(failure, QStringLiteral("The file is no longer a link"));
        if (!PutTwinCopy(*file, entry.Status == 0 ? &entry.Facts : nullptr, failure))
            return false;
        // A hard link gone is one name less of the original's inode.
        if (entry.Status == 0 && entry.Facts.IsFile())
            AcceptOwnChanges(*file, {TInode{entry.Facts.EntryDevice, entry.Facts.EntryInode}});
        return true;
    } catch (const std::exception& e) {
        AppLog().WriteLogException(failure, e);
        return ActionFailed(QString::fromStdString(e.what()));
    }
}
