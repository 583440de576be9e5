/*
 * Copies the checked entries of one compared tree into the other and turns down what no longer
 * matches the comparison's listing. Each tree keeps a chain of open folder descriptors; a folder's
 * identity is checked when it joins the chain, and names are then looked up relative to it. File
 * content goes to a temporary file beside the target, and both sides are checked again before that
 * file is put in place. The steps answer an empty string for success or the reason as text, which
 * the run gathers in its outcome. Folders made on the way get their source's metadata after the
 * last entry.
 */
#include "frFileSync.Copy.h"

#include "Common.FileCopy.Linux.h"

#include "Common.ContentHandle.h"
#include "Common.FileOps.Linux.h"
#include "Common.FolderEntry.Linux.h"
#include "Common.PathReach.Linux.h"
#include "Common.TranslationSupport.h"

#include <QDateTime>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FileOps::TFd;

// Null unless a TScope has installed an object. The acquire load pairs with the release on
// installing, so a copy on another thread sees the object's OnBlock complete.
std::atomic<TFileSyncFaults*> GFaults{nullptr};

// What a cancel waits for at most: one block. 8 MiB takes a few
// milliseconds to copy between local disks, and the block's data is pushed
// to the disk before the next one so the final sync has little left to do.
constexpr qint64 BlockSize = 8 << 20;
// Least gap between two unforced reports, so about 20 a second however small the files are.
constexpr qint64 ProgressIntervalMs = 50;

QString SystemText(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

// One integer, so that a stat time compares directly with ModifiedNs or ChangedNs: 2 s and 5 ns
// become 2'000'000'005. The cast comes first so the product is computed in 64 bits.
std::int64_t Nanoseconds(const timespec& ATime)
{
    return static_cast<std::int64_t>(ATime.tv_sec) * 1'000'000'000 + ATime.tv_nsec;
}

const QString& ChangedText()
{
    static const QString text = QStringLiteral("changed since the comparison, not copied");
    return text;
}

// What stands at (or above) a target that the comparison left out.
QString BlockText(TBlock ABlock, bool AtTarget)
{
    switch (ABlock) {
    case TBlock::bkUnreadable:
        return QStringLiteral("the folder it would go into could not be read");
    case TBlock::bkLinkedFolder:
        return AtTarget ? QStringLiteral("a symbolic link to a folder stands where it would go "
                                         "(left out of the comparison)")
                        : QStringLiteral("the folder it would go into is a symbolic link (left out of the comparison)");
    case TBlock::bkSpecial:
        return AtTarget ? QStringLiteral("a pipe, socket or device stands where it would go "
                                         "(left out of the comparison)")
                        : QStringLiteral("a pipe, socket or device stands where its folder would go "
                                         "(left out of the comparison)");
    case TBlock::bkDangling:
        return AtTarget ? QStringLiteral("a symbolic link to nothing stands where it would go "
                                         "(left out of the comparison)")
                        : QStringLiteral("a symbolic link to nothing stands where its folder would go "
                                         "(left out of the comparison)");
    case TBlock::bkNone:
        break;
    }
    // Empty for bkNone. An empty reason reads as success to the callers, so a new kind needs its
    // own case above.
    return QString();
}

// Whether the entry AName of the folder open as AFolder is still the one
// listed: the same entry (a link not followed) and, of its content, the same
// device, inode, size and both times to the nanosecond.
bool Unchanged(int AFolder, const QByteArray& AName, const TListedEntry& AListed)
{
    struct stat entry {};
    // The entry itself comes first: for a link that is the link's own inode, so a link swapped for
    // another one to the same file is noticed.
    if (::fstatat(AFolder, AName.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || entry.st_dev != AListed.EntryDevice
        || entry.st_ino != AListed.EntryInode || S_ISLNK(entry.st_mode) != AListed.IsSymLink)
        return false;
    // For a plain file the entry is the content and one stat is enough; for a link this is
    // overwritten with what the link leads to.
    struct stat content = entry;
    if (AListed.IsSymLink && ::fstatat(AFolder, AName.constData(), &content, 0) != 0)
        return false;
    // The change time catches an edit that put the modification time back, since programs can set
    // the latter but not the former.
    return S_ISREG(content.st_mode) && content.st_dev == AListed.Device && content.st_ino == AListed.Inode
           && content.st_size == AListed.Size && Nanoseconds(content.st_mtim) == AListed.ModifiedNs
           && Nanoseconds(content.st_ctim) == AListed.ChangedNs;
}

// The same, for a file open as AFd: its content as the listing found it.
bool UnchangedContent(int AFd, const TListedEntry& AListed)
{
    // Asks the descriptor, so it answers for the file being read even when its name leads
    // elsewhere by now. Unchanged covers the name.
    struct stat st {};
    return ::fstat(AFd, &st) == 0 && st.st_dev == AListed.Device && st.st_ino == AListed.Inode
           && st.st_size == AListed.Size && Nanoseconds(st.st_mtim) == AListed.ModifiedNs
           && Nanoseconds(st.st_ctim) == AListed.ChangedNs;
}

// A new temporary file ".korvane-sync-<pid>-<random>" in the folder open as
// AFolder; its name goes to AName. The pid tells the next comparison whether
// its writer is still at work.
int MakeTemporary(int AFolder, QString& AName)
{
    const QString prefix = TOneWayCopy::TempPrefix + QString::number(::getpid()) + QLatin1Char('-');
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Base 36 keeps the 64-bit random part to at most 13 characters.
        AName = prefix + QString::number(QRandomGenerator::global()->generate64(), 36);
        // O_EXCL fails on any existing name, a link included, so nothing already there is opened.
        // Mode 0600 keeps the content private until CopyMetadata sets the source's mode.
        const int fd = ::openat(AFolder, FileOps::NativePath(AName).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name is worth another try; any other error would most likely come again and
        // goes to the caller through errno.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Pushes the block just written to the disk and waits for the one before,
// so dirty data stays within two blocks.
void Writeback(int AOut, qint64 AFrom, qint64 ACount, qint64 APrevious)
{
    ::sync_file_range(AOut, AFrom, ACount, SYNC_FILE_RANGE_WRITE);
    // The first block has none before it, so APrevious is -1. The second call, for 8 to 16 MiB,
    // waits for 0 to 8 MiB. The results go unread because this only paces the writing: the fsync
    // in CopyFileInto decides whether the data is on disk.
    if (APrevious >= 0)
        ::sync_file_range(AOut, APrevious, BlockSize,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
}

} // namespace

// ---- Seam ---------------------------------------------------------------------

TFileSyncFaults* TFileSyncFaults::Current()
{
    return GFaults.load(std::memory_order_acquire);
}

// Remembers the object installed before, so nested scopes must end in reverse order. AFaults has
// to outlive the scope, as only its address is kept.
TFileSyncFaults::TScope::TScope(TFileSyncFaults& AFaults)
    : FPrevious(GFaults.exchange(&AFaults, std::memory_order_acq_rel))
{
}

TFileSyncFaults::TScope::~TScope()
{
    GFaults.store(FPrevious, std::memory_order_release);
}

// ---- One file -------------------------------------------------------------------

int CopyFileInto(int AIn, int AOut, qint64 AExpectedSize, const std::atomic<bool>& ACancel,
                 const std::function<void(qint64 ADone)>& AOnBlock, const QString& AShownTarget)
{
    struct stat st {};
    if (::fstat(AIn, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    // Another size than listed: it is being written.
    if (st.st_size != AExpectedSize)
        return ESTALE;
    // Here written is the end of the data handed on so far and previous the start of the block
    // before it. With 8 MiB blocks the first call passes (0, 8 MiB, -1) and the second (8 MiB, 8
    // MiB, 0) to Writeback.
    qint64 written = 0;
    qint64 previous = -1;
    const int err = FileCopy::CopyContent(AIn, AOut, [&](qint64 AReached) {
        // A call without advance starts no writeback and no progress, but still answers the cancel
        // flag below.
        if (AReached > written) {
            Writeback(AOut, written, AReached - written, previous);
            previous = written;
            written = AReached;
            if (AOnBlock)
                AOnBlock(AReached);
        }
        // True asks for the stop that reaches the caller as ECANCELED.
        return ACancel.load();
    });
    if (err != 0)
        return err;
    // Owner, mode, extended attributes (ACLs among them) and times.
    if (const int failed = FileCopy::CopyMetadata(AIn, AOut, AShownTarget))
        return failed;
    // Synced last, so content and metadata are both on disk before the caller renames the file
    // into place. A rename ahead of it could leave the name without its content after a power
    // loss.
    return ::fsync(AOut) == 0 ? 0 : errno;
}

// ---- The trees ------------------------------------------------------------------

struct TOneWayCopy::TTree
{
    // AEntries and the comparison's LeftOutAt are held by reference, so both must outlive the
    // tree.
    TTree(const TComparisonResult& AComparison, TWhichPanel APanel,
          const QHash<QString, const TFSObjectInformation*>& AEntries)
        : Panel(APanel), Root(AComparison.Roots[APanel]), RootId(AComparison.RootIds[APanel]), Entries(AEntries),
          LeftOutAt(AComparison.LeftOutAt[APanel])
    {
    }
    // The tree owns the descriptors in Open. It cannot be copied, as two trees would then close
    // the same ones.
    ~TTree() { CloseTo(0); }
    TTree(const TTree&) = delete;
    TTree& operator=(const TTree&) = delete;

    QString PathOf(const QString& ARelative) const
    {
        return ARelative.isEmpty() ? Root : Root + QLatin1Char('/') + ARelative;
    }
    // Usable once Enter has answered empty, which leaves the wanted folder at the back; back() of
    // an empty chain is undefined. A later Enter on the same tree may close this descriptor.
    int Fd() const { return Open.back().Fd; }
    void CloseTo(std::size_t ALevels)
    {
        while (Open.size() > ALevels) {
            ::close(Open.back().Fd);
            Open.pop_back();
        }
    }

    struct TLevel
    {
        // The whole path below the root, not just the name: with "a/b" entered the levels are "",
        // "a" and "a/b".
        QString Relative;
        int Fd = -1;
    };

    TWhichPanel Panel;
    QString Root;
    TFolderId RootId;
    const QHash<QString, const TFSObjectInformation*>& Entries;
    const QHash<QString, TBlock>& LeftOutAt;
    // Folders this copy made, with their identity, in the order made.
    QHash<QString, TFolderId> Made;
    // Only folders that mkdirat created here. Made also holds those someone else created just
    // before, which are entered but not finished.
    QStringList MadeOrder;
    // The open chain from the root to the folder in use.
    std::vector<TLevel> Open;
};

struct TOneWayCopy::TProgress
{
    IFileSyncReport* Report = nullptr;
    qint64 Total = 0;
    qint64 Copied = 0;
    qint64 Last = 0;

    void Send(const char* AText, bool AForce)
    {
        // A forced message ("Preparing...") does not hold back the first
        // "Copying files...", which comes at once.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (!Report || (!AForce && now - Last < ProgressIntervalMs))
            return;
        if (!AForce)
            Last = now;
        // With no bytes to copy, as with folders or empty files only, this shows 100 instead of
        // dividing by zero.
        Report->Progress(TFileSyncProgressInfo(false, Translate(QLatin1String(AText)),
                                               Total > 0 ? float(Copied) * 100.0f / float(Total) : 100.0f));
    }
};

// The index holds plain pointers into AComparison's lists, so the comparison must stay alive and
// its lists unaltered as long as this object is used.
TOneWayCopy::TOneWayCopy(const TComparisonResult& AComparison, const std::atomic<bool>& ACancel,
                         IFileSyncReport* AReport)
    : FComparison(AComparison), FCancel(ACancel), FReport(AReport)
{
    for (const TWhichPanel panel : BothPanels) {
        FEntries[panel].reserve(static_cast<qsizetype>(AComparison.Files[panel].size()));
        for (const TFSObject& e : AComparison.Files[panel])
            FEntries[panel].insert(RelativeTo(e->FileName, AComparison.Roots[panel]), e.get());
    }
}

TOneWayCopy::~TOneWayCopy() = default;

// Looks only at what the comparison recorded, not at the disk. Enter asks it before mkdirat, so a
// known obstacle is reported with its own cause.
QString TOneWayCopy::WhyNoFolder(const TTree& ATree, const QString& ARelative) const
{
    if (const TFSObjectInformation* there = ATree.Entries.value(ARelative); there && !there->IsDirectory)
        return QStringLiteral("a file of the same name stands where the folder would go");
    if (const auto it = ATree.LeftOutAt.constFind(ARelative); it != ATree.LeftOutAt.cend())
        return BlockText(*it, true);
    return QString();
}

// Goes down from the deepest level still usable, one path component per round. When it fails, the
// levels entered so far stay open and verified, and the next call goes on from them.
QString TOneWayCopy::Enter(TTree& ATree, const QString& ARelative, bool AMake)
{
    // Keep the part of the open chain that leads there.
    std::size_t keep = 0;
    // With "", "a", "a/b" and "a/b/c" open and "a/b/d" wanted, three levels stay and only "a/b/c"
    // is closed. The root's empty path leads to everything.
    while (keep < ATree.Open.size()
           && (ATree.Open[keep].Relative.isEmpty() || ATree.Open[keep].Relative == ARelative
               || IsInsideFolder(ARelative, ATree.Open[keep].Relative)))
        ++keep;
    ATree.CloseTo(keep);
    if (ATree.Open.empty()) {
        // The root may be named through a link; it must be the folder compared.
        const int fd = PathReach::Open(FileOps::NativePath(ATree.Root), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return QStringLiteral("the folder %1 cannot be opened: %2").arg(ATree.Root, SystemText(errno));
        struct stat st {};
        // Compared through the descriptor, so the folder judged is the one used from here on, even
        // if the path is redirected afterwards.
        if (::fstat(fd, &st) != 0 || TFolderId{st.st_dev, st.st_ino} != ATree.RootId) {
            ::close(fd);
            return QStringLiteral("the folder %1 has been replaced since the comparison").arg(ATree.Root);
        }
        ATree.Open.push_back({QString(), fd});
    }
    while (ATree.Open.back().Relative != ARelative) {
        const QString& at = ATree.Open.back().Relative;
        // Skips the slash after the part already open. From "a" towards "a/b/c", from is 2 and
        // slash is 3, so relative becomes "a/b" and name "b". The reference at points into Open
        // and must not be used after the push_back below.
        const qsizetype from = at.isEmpty() ? 0 : at.size() + 1;
        const qsizetype slash = ARelative.indexOf(QLatin1Char('/'), from);
        const QString relative = slash < 0 ? ARelative : ARelative.left(slash);
        const QByteArray name = FileOps::NativePath(relative.mid(from));
        const QString path = ATree.PathOf(relative);

        // The identity the folder must have, from the listing or from an earlier entry in this
        // run. Empty means that neither knows it: it is then made or, without AMake, turned down
        // as a change.
        std::optional<TFolderId> expected;
        bool made = false;
        if (const TFSObjectInformation* seen = ATree.Entries.value(relative); seen && seen->IsDirectory)
            expected = seen->Listed.Folder();
        else if (const auto it = ATree.Made.constFind(relative); it != ATree.Made.cend())
            expected = *it;
        if (!expected) {
            if (!AMake)
                return ChangedText();
            if (const QString why = WhyNoFolder(ATree, relative); !why.isEmpty())
                return why;
            // Private until it is finished, whatever the source's mode. A
            // folder someone else made there meanwhile is entered like one
            // seen (it is opened below without following links), but is not
            // ours to finish.
            if (::mkdirat(ATree.Fd(), name.constData(), 0700) == 0)
                made = true;
            else if (errno != EEXIST)
                return QStringLiteral("the folder %1 could not be created: %2").arg(path, SystemText(errno));
        }
        // Opened relative to the verified parent. O_NOFOLLOW together with O_DIRECTORY makes a
        // link fail with ELOOP or ENOTDIR, so the walk cannot be led out of the tree.
        const int fd = ::openat(ATree.Fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (!expected && (err == ENOENT || err == ELOOP || err == ENOTDIR))
                return ChangedText();  // something else was put there meanwhile
            if (err == ENOENT)
                return QStringLiteral("the folder %1 has been removed since the comparison").arg(path);
            if (err == ELOOP || err == ENOTDIR)
                return QStringLiteral("the folder %1 has been replaced since the comparison").arg(path);
            return QStringLiteral("the folder %1 cannot be opened: %2").arg(path, SystemText(err));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || (expected && TFolderId{st.st_dev, st.st_ino} != *expected)) {
            ::close(fd);
            return QStringLiteral("the folder %1 has been replaced since the comparison").arg(path);
        }
        if (!expected) {
            // From now on this identity is the expected one, so entering the folder again fails if
            // another has taken its place.
            ATree.Made.insert(relative, TFolderId{st.st_dev, st.st_ino});
            if (made)
                ATree.MadeOrder << relative;
        }
        // The chain owns fd only from here on, which is why the failed check above closes it
        // itself.
        ATree.Open.push_back({relative, fd});
    }
    return QString();
}

// Adds to AOutcome without resetting it, so runs for both panels can share one outcome.
void TOneWayCopy::Run(TWhichPanel ASourcePanel, TCopyOutcome& AOutcome)
{
    const TFSObjectList& entries = FComparison.Files[ASourcePanel];
    const TCheckedCount count = CountChecked(entries);
    if (count.Entries == 0 || FCancel)
        return;
    const TWhichPanel targetPanel = OtherPanel(ASourcePanel);
    TTree source(FComparison, ASourcePanel, FEntries[ASourcePanel]);
    TTree target(FComparison, targetPanel, FEntries[targetPanel]);
    TProgress progress{FReport, count.Bytes};
    progress.Send("Preparing...", true);
    FCanceledInFile = false;
    for (const TFSObject& entry : entries) {
        if (FCancel) {
            AOutcome.Canceled = true;
            break;
        }
        if (!entry->IsChecked || entry->IsPlaceholder || entry->IsRoot)
            continue;
        const QString relative = RelativeTo(entry->FileName, FComparison.Roots[ASourcePanel]);
        QString problem;
        // The first reason that fits wins. Those known from the listing come before the two calls
        // that touch the disk.
        if (relative.isEmpty())
            problem = QStringLiteral("not below the compared folder");
        else if (entry->IsUnreadable)
            problem = QStringLiteral("the folder could not be read");
        else if (entry->CounterpartUnknown)
            problem = BlockText(entry->Blocked, entry->BlockedAtCounterpart);
        else if (entry->IsDirectory)
            problem = CopyFolder(source, target, relative);
        else
            problem = CopyFile(source, target, *entry, relative, progress);
        // CopyFile answers empty on a cancel, so this must be asked before problem.isEmpty(), or
        // the unfinished file would count as copied.
        if (FCanceledInFile) {
            AOutcome.Canceled = true;
            break;
        }
        if (problem.isEmpty())
            ++AOutcome.Copied;
        else
            AOutcome.Problems << entry->FileName + QStringLiteral(": ") + problem;
        // Skipped files count too, so the bar moves on past them. CopyFile has put Copied back to
        // its value at the start, so nothing is counted twice.
        progress.Copied += entry->IsDirectory ? 0 : entry->FileSize;
        progress.Send("Copying files...", false);
    }
    // Also reached after a cancel, so the folders already made do not keep their provisional mode
    // 0700.
    FinishFolders(source, target, AOutcome);
}

// The source comes first, so nothing is made for a folder that has changed. The contents are not
// copied here, and a target folder the comparison already saw keeps its own metadata.
QString TOneWayCopy::CopyFolder(TTree& ASource, TTree& ATarget, const QString& ARelative)
{
    if (const QString why = Enter(ASource, ARelative, false); !why.isEmpty())
        return why;
    return Enter(ATarget, ARelative, true);
}

// Answers empty when the file is in place, and also on a cancel, which FCanceledInFile tells
// apart. Cheap checks come first, then the slow copy into a temporary file, then both checks again
// and the switch.
QString TOneWayCopy::CopyFile(TTree& ASource, TTree& ATarget, const TFSObjectInformation& AEntry,
                              const QString& ARelative, TProgress& AProgress)
{
    // "a/b/c.txt" gives folder "a/b" and name "c.txt". For "c.txt" slash is -1, so the folder is
    // empty, meaning the root, and mid(0) takes it all.
    const qsizetype slash = ARelative.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString() : ARelative.left(slash);
    const QString nameText = ARelative.mid(slash + 1);
    const QByteArray name = FileOps::NativePath(nameText);

    // What the comparison saw opposite decides what may stand there.
    switch (AEntry.CounterpartKind) {
    case TCounterpartKind::ckFolder:
        return QStringLiteral("a folder of the same name stands where the file would go");
    case TCounterpartKind::ckFile:
        // True for two hard links, or for a symbolic link and the file it leads to. A copy would
        // bring no new content and would part the two names.
        if (AEntry.CounterpartListed.Device == AEntry.Listed.Device
            && AEntry.CounterpartListed.Inode == AEntry.Listed.Inode)
            return QStringLiteral("source and target are the same file");
        break;
    case TCounterpartKind::ckNone:
        break;
    }

    if (const QString why = Enter(ASource, folder, false); !why.isEmpty())
        return why;
    TContentHandle in(ASource.Fd(), name.constData(),
                      TContentIdentity{AEntry.Listed.Device, AEntry.Listed.Inode, AEntry.Listed.Size,
                                       AEntry.Listed.IsSymLink});
    if (!in.IsOpen())
        return in.Refused() || in.Error() == ENOENT ? ChangedText()
                                                    : QStringLiteral("cannot be read: %1").arg(in.Reason());
    // The descriptor vouches for the data read, the name for what stands in the folder now.
    // ASource must not enter another folder while this is in use.
    const auto sourceUnchanged = [&] {
        return UnchangedContent(in.Handle(), AEntry.Listed) && Unchanged(ASource.Fd(), name, AEntry.Listed);
    };
    if (!sourceUnchanged())
        return ChangedText();

    if (const QString why = Enter(ATarget, folder, true); !why.isEmpty())
        return why;
    const int targetFolder = ATarget.Fd();
    const TFolderEntry targetEntry(targetFolder, ATarget.PathOf(folder), nameText);
    // The target must still be what the comparison saw: nothing, or the
    // counterpart to the nanosecond.
    const auto targetUnchanged = [&]() -> QString {
        if (AEntry.CounterpartKind == TCounterpartKind::ckFile)
            return Unchanged(targetFolder, name, AEntry.CounterpartListed) ? QString() : ChangedText();
        struct stat st {};
        // Only ENOENT proves the place empty. Any other failure counts as a change, so nothing is
        // replaced in doubt.
        if (::fstatat(targetFolder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return QString();
        return ChangedText();
    };
    if (QString why = targetUnchanged(); !why.isEmpty())
        return why;

    QString tempName;
    // Made in the target folder itself because a rename works only within one file system.
    TFd out(MakeTemporary(targetFolder, tempName));
    if (out.Get() < 0)
        return SystemText(errno);
    const TFolderEntry temp = targetEntry.Sibling(tempName);
    // Right only while the temporary name holds our copy. After a successful Exchange it holds the
    // former target, which must not be removed unseen.
    const auto discard = [&](const QString& AWhy) {
        FolderEntry::Unlink(temp);
        return AWhy;
    };
    const QString targetPath = targetEntry.Path();
    // ADone is the sum so far, not a step: starting at 10 MiB, blocks ending at 8 and 16 MiB show
    // 18 and 26 MiB.
    const qint64 before = AProgress.Copied;
    int err = CopyFileInto(
        in.Handle(), out.Get(), AEntry.Listed.Size, FCancel,
        [&](qint64 ADone) {
            AProgress.Copied = before + ADone;
            AProgress.Send("Copying files...", false);
            if (TFileSyncFaults* faults = TFileSyncFaults::Current(); faults && faults->OnBlock)
                faults->OnBlock(targetPath, ADone, FCancel);
        },
        targetPath);
    // Some file systems report a failed write only on close, so this is checked before the file is
    // put in place.
    if (err == 0 && ::close(out.Release()) != 0)
        err = errno;
    // Run adds the whole size itself once the file is dealt with.
    AProgress.Copied = before;
    if (err == ECANCELED) {
        FCanceledInFile = true;
        return discard(QString());
    }
    if (err == ESTALE)
        return discard(ChangedText());
    if (err != 0)
        return discard(SystemText(err));

    // The slow part is done: the check right before the act.
    if (!sourceUnchanged())
        return discard(ChangedText());
    if (QString why = targetUnchanged(); !why.isEmpty())
        return discard(why);
    TEntryFacts made;
    if (const int examined = temp.Examine(made))
        return discard(SystemText(examined));

    if (AEntry.CounterpartKind == TCounterpartKind::ckNone) {
        err = FolderEntry::Move(temp, targetEntry, FolderEntry::SameAs(made));
        if (err == EEXIST || err == ESTALE)
            return discard(ChangedText());
        return err == 0 ? QString() : discard(SystemText(err));
    }
    // In place of the counterpart in one step; what it replaced must be the
    // counterpart, else everything goes back.
    err = FolderEntry::Exchange(temp, targetEntry);
    // The temporary name now holds what stood at the target, so the test looks at temp. Removing
    // it untested could destroy a file that was changed at the last moment.
    if (err == 0) {
        // The rename set its change time: SameAs does not ask for it.
        if (!FolderEntry::SameAs(FactsOf(AEntry.CounterpartListed))(temp)) {
            // Only after the swap back does the temporary name hold our copy again. If that swap
            // fails, it still holds someone's file and is left there.
            if (FolderEntry::Exchange(temp, targetEntry) == 0)
                FolderEntry::Unlink(temp);
            return ChangedText();
        }
        // The new file is already in place. ENOENT means the old one is gone, which is all that
        // was wanted.
        err = FolderEntry::Unlink(temp);
        return err == 0 || err == ENOENT ? QString() : SystemText(err);
    }
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return discard(SystemText(err));
    // No exchange on this file system: nothing but the rename lies between
    // the check and the act.
    if (!targetUnchanged().isEmpty())
        return discard(ChangedText());
    // The rename replaces the target in one step, so a reader opening the name finds either the
    // old file or the new one.
    if (::renameat(targetFolder, temp.Name().constData(), targetFolder, name.constData()) != 0)
        return discard(SystemText(errno));
    return QString();
}

// Has to wait for the last file: each new entry changes its folder's modification time, and a
// source mode without write permission could block later copies. Of "a" and "a/b" the inner one is
// finished first, while "a" can still be entered.
void TOneWayCopy::FinishFolders(TTree& ASource, TTree& ATarget, TCopyOutcome& AOutcome)
{
    // Innermost first: setting a folder's times never touches its parent's.
    for (auto it = ATarget.MadeOrder.crbegin(); it != ATarget.MadeOrder.crend(); ++it) {
        const QString path = ATarget.PathOf(*it);
        QString why = Enter(ASource, *it, false);
        struct stat st {};
        if (why.isEmpty() && ::fstat(ASource.Fd(), &st) != 0)
            why = SystemText(errno);
        // Found through Made and matched by identity. With AMake false, a folder removed meanwhile
        // is reported and not made anew.
        if (why.isEmpty())
            why = Enter(ATarget, *it, false);
        if (why.isEmpty()) {
            if (const int err = FileCopy::CopyMetadata(ASource.Fd(), ATarget.Fd(), path))
                why = SystemText(err);
        }
        if (!why.isEmpty())
            AOutcome.Problems << path + QStringLiteral(": the folder's mode and times could not be set: ") + why;
    }
    ATarget.MadeOrder.clear();
}
