#include "uSmallFileBatch.h"

#include "Common.ContentHandle.h"
#include "uContentChange.h"
#include "uParallel.h"
#include "uScanTypes.Scanner.h"
#include "uScanner.Filesystem.Hashing.h"
#include "uSha256Lanes.h"

#include <liburing.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

static_assert(TSmallFileBatch::MaxFileSize == FileHash::ShortHashLength);

namespace {

// Files per ring submission, and the bytes they may fill at most (a file
// larger than that goes alone). A first scan of the 100,000-file tree (8
// workers) took 9% less CPU time than with plain calls at 512 KiB, a little
// less at 256 KiB; a megabyte saved no more and kept 5 MB more memory.
constexpr unsigned Depth = 32;
constexpr std::size_t Budget = 512u << 10;

enum TStep : std::uint64_t { opOpen, opRead, opClose };

std::atomic<bool> Refused{false};      // the kernel said no: plain calls for the rest of the process
std::atomic<bool> ForcedPlain{false};  // the test hook

bool PlainByEnvironment()
{
    static const bool plain = [] {
        const char* value = std::getenv("KORVANE_IO_URING");
        return value && std::strcmp(value, "0") == 0;
    }();
    return plain;
}

bool Allowed()
{
    return !Refused.load(std::memory_order_relaxed) && !ForcedPlain.load(std::memory_order_relaxed)
           && !PlainByEnvironment();
}

// An errno that means the kernel does not know an operation or a flag of it:
// no file can be read this way, so none is tried again.
bool Unsupported(int AResult)
{
    return AResult == -EINVAL || AResult == -EOPNOTSUPP || AResult == -ENOSYS;
}

// A worker's ring, its table of direct descriptors and its buffer, set up on
// first use and kept for the life of the thread.
class TRing
{
public:
    TRing()
    {
        io_uring_params params{};
        // Completions are reaped only by this thread, when it waits.
        params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
        int result = io_uring_queue_init_params(Depth * 3, &FRing, &params);
        if (result == -EINVAL) {
            params = {};
            result = io_uring_queue_init_params(Depth * 3, &FRing, &params);
        }
        if (result < 0)
            return;
        FUp = true;
        io_uring_probe* probe = io_uring_get_probe_ring(&FRing);
        const bool known = probe && io_uring_opcode_supported(probe, IORING_OP_OPENAT2)
                           && io_uring_opcode_supported(probe, IORING_OP_READ)
                           && io_uring_opcode_supported(probe, IORING_OP_CLOSE);
        if (probe)
            io_uring_free_probe(probe);
        // A sparse table comes with the kernels (5.19) that open into it.
        FUsable = known && io_uring_register_files_sparse(&FRing, Depth) == 0;
    }
    ~TRing()
    {
        if (FUp)
            io_uring_queue_exit(&FRing);
    }
    TRing(const TRing&) = delete;
    TRing& operator=(const TRing&) = delete;

    bool Usable() const { return FUsable; }
    io_uring* Ring() { return &FRing; }
    std::uint8_t* Buffer()
    {
        // Left uninitialised: a worker keeps only the pages it filled.
        if (!FBuffer)
            FBuffer.reset(new std::uint8_t[Budget + MaxFile + 1]);
        return FBuffer.get();
    }

    static constexpr std::size_t MaxFile = TSmallFileBatch::MaxFileSize;

private:
    io_uring FRing{};
    bool FUp = false;
    bool FUsable = false;
    std::unique_ptr<std::uint8_t[]> FBuffer;
};

struct TEntry
{
    QString Folder;
    QString Name;
    TListedFile Listed;
    std::uint64_t Size = 0;
    std::size_t Offset = 0;
    std::size_t NameAt = 0;  // in the submission's native names
    int OpenResult = -ECANCELED;
    int Result = -ECANCELED;  // bytes read, or a negative errno
    bool Submitted = false;
    bool Digested = false;
    FileHash::TDigest Digest{};

    bool ReadWhole() const { return Result >= 0 && static_cast<std::uint64_t>(Result) == Size; }
};

// What a work batch was told: the files it will read whole, in the order
// added. Freed with the batch.
struct TBatchReads
{
    std::vector<TEntry> Entries;
    std::size_t Cursor = 0;
    // The times of the folder last read, as seen after its last submission:
    // they stand for the next submission of that folder in the batch too.
    bool TimesKnown = false;
    QString TimesFolder;
    timespec FolderTimes[2]{};
};

// A worker's ring and what it counts, kept for the life of the thread.
struct TThreadState
{
    std::unique_ptr<TRing> Ring;
    bool RingTried = false;
    std::uint64_t Answered = 0;
    std::string Names;  // the native names of one submission

    TRing* UsableRing()
    {
        if (!RingTried) {
            RingTried = true;
            Ring = std::make_unique<TRing>();
            if (!Ring->Usable()) {
                // Refused here (seccomp, io_uring_disabled, an old kernel)
                // means refused to every worker.
                Ring.reset();
                Refused.store(true, std::memory_order_relaxed);
            }
        }
        return Ring.get();
    }
};

TThreadState& State()
{
    thread_local TThreadState state;
    return state;
}

// Opens, reads and closes the entries AOrder in one submission: each file
// is opened into the ring's slot of its place in the submission, read from
// that slot and closed there. A failed open cancels its read; the close
// follows even a failed read, so no slot stays taken. False when the ring
// failed (it is gone then).
//
// A slot is no descriptor of the process: opening, reading and closing
// dozens of files costs no lock of the process's table of descriptors, which
// its workers share. A descriptor of the process for each file (to ask its
// status of it) cost a first scan of the 1,000,000-file tree 1.5 times the
// kernel time, the lock taken twice a file by every reader at once (see
// bench/README.md); a statx in the ring, on a kernel worker thread, as
// much again.
bool RunRound(TThreadState& AState, TBatchReads& AReads, TRing& ARing, int AFolderHandle,
              const std::vector<std::size_t>& AOrder, int AFlags)
{
    std::vector<TEntry>& entries = AReads.Entries;
    io_uring* ring = ARing.Ring();
    std::uint8_t* buffer = ARing.Buffer();
    const auto count = static_cast<unsigned>(AOrder.size());
    // The name is looked up in the folder's own mount only: a file mounted
    // onto it would be another file than the one its status shows below.
    open_how how{};
    how.flags = static_cast<std::uint64_t>(AFlags);
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (unsigned k = 0; k < count; ++k) {
        TEntry& entry = entries[AOrder[k]];
        entry.Result = entry.OpenResult = -ECANCELED;
        io_uring_sqe* sqe = io_uring_get_sqe(ring);
        io_uring_prep_openat2_direct(sqe, AFolderHandle, AState.Names.c_str() + entry.NameAt, &how, k);
        sqe->flags |= IOSQE_IO_LINK;
        io_uring_sqe_set_data64(sqe, k * 3 + opOpen);
        // One byte more than listed: a file that grew fills it.
        sqe = io_uring_get_sqe(ring);
        io_uring_prep_read(sqe, static_cast<int>(k), buffer + entry.Offset, static_cast<unsigned>(entry.Size + 1), 0);
        sqe->flags |= IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
        io_uring_sqe_set_data64(sqe, k * 3 + opRead);
        sqe = io_uring_get_sqe(ring);
        io_uring_prep_close_direct(sqe, k);
        io_uring_sqe_set_data64(sqe, k * 3 + opClose);
    }
    int submitted;
    do
        submitted = io_uring_submit_and_wait(ring, count * 3);
    while (submitted == -EINTR);
    if (submitted != static_cast<int>(count * 3)) {
        // Not seen with a ring this size: the ring goes (which ends whatever
        // it holds) and files are read plainly from now on.
        Refused.store(true, std::memory_order_relaxed);
        AState.Ring.reset();
        return false;
    }
    for (unsigned seen = 0; seen < count * 3;) {
        io_uring_cqe* cqe = nullptr;
        const int waited = io_uring_wait_cqe(ring, &cqe);
        if (waited == -EINTR)
            continue;
        if (waited < 0) {
            Refused.store(true, std::memory_order_relaxed);
            AState.Ring.reset();
            return false;
        }
        const std::uint64_t data = io_uring_cqe_get_data64(cqe);
        const int result = cqe->res;
        io_uring_cqe_seen(ring, cqe);
        ++seen;
        TEntry& entry = entries[AOrder[data / 3]];
        if (Unsupported(result) && data % 3 != opRead)
            Refused.store(true, std::memory_order_relaxed);
        if (data % 3 == opOpen)
            entry.OpenResult = result;
        else if (data % 3 == opRead)
            entry.Result = result;
    }
    return true;
}

// The status of the entry AName of the folder open as AFolder, its name not
// followed, as fstat gives it; false when it cannot be taken or the name is
// a mount point (another file than its folder's own entry).
bool EntryStatus(int AFolder, const char* AName, struct stat& AStatus)
{
    struct statx x {};
    if (::statx(AFolder, AName, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &x) != 0
        || (x.stx_mask & STATX_BASIC_STATS) != STATX_BASIC_STATS
        || !(x.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) || (x.stx_attributes & STATX_ATTR_MOUNT_ROOT))
        return false;
    AStatus = {};
    AStatus.st_mode = x.stx_mode;
    AStatus.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
    AStatus.st_ino = static_cast<ino_t>(x.stx_ino);
    AStatus.st_size = static_cast<off_t>(x.stx_size);
    AStatus.st_nlink = x.stx_nlink;
    AStatus.st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
    AStatus.st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
    return true;
}

// The folder's times: any entry put into it or taken out changes them.
bool FolderTimes(int AFolder, timespec (&ATimes)[2])
{
    struct stat st {};
    if (::fstat(AFolder, &st) != 0)
        return false;
    ATimes[0] = st.st_mtim;
    ATimes[1] = st.st_ctim;
    return true;
}

bool SameTimes(const timespec (&A)[2], const timespec (&B)[2])
{
    return A[0].tv_sec == B[0].tv_sec && A[0].tv_nsec == B[0].tv_nsec && A[1].tv_sec == B[1].tv_sec
           && A[1].tv_nsec == B[1].tv_nsec;
}

// Keeps the read of each entry of AOrder only when the file read was the one
// the scan listed, unchanged since (ContentChange): asked of its name once
// the read is over. The name was looked up in its folder (AFolder, open
// since before the opens) and its own mount, and still names the listed
// file, with the listed times and number of names: a file the name named in
// between would have moved that file (a rename or a link sets its change
// time) and the folder's times, which must be those seen before the opens
// (AFolderBefore). A file written to or deleted while it was read shows a
// new time, or no name. Any other: the plain reader reads it then, and says
// why not.
void KeepListedReads(const TThreadState& AState, TBatchReads& AReads, int AFolder, const timespec (&AFolderBefore)[2],
                     const std::vector<std::size_t>& AOrder, const QString& AFolderPath)
{
    std::vector<TEntry>& entries = AReads.Entries;
    for (const std::size_t index : AOrder) {
        TEntry& entry = entries[index];
        struct stat now {};
        if (entry.ReadWhole()
            && (!EntryStatus(AFolder, AState.Names.c_str() + entry.NameAt, now)
                || ContentChange::Since(now, entry.Listed)))
            entry.Result = -ESTALE;
    }
    timespec after[2];
    const bool seen = FolderTimes(AFolder, after);
    if (!seen || !SameTimes(AFolderBefore, after))
        for (const std::size_t index : AOrder)
            entries[index].Result = -ESTALE;
    AReads.TimesKnown = seen;
    AReads.TimesFolder = AFolderPath;
    std::copy(std::begin(after), std::end(after), std::begin(AReads.FolderTimes));
}

// Reads the entries from AFirst on, as many as fit one submission.
void Submit(const TContentWork& AWork, TThreadState& AState, TBatchReads& AReads, TRing& ARing, int AFolderHandle,
            std::size_t AFirst)
{
    std::vector<TEntry>& entries = AReads.Entries;
    const QString& folder = entries[AFirst].Folder;
    const dev_t device = entries[AFirst].Listed.Device;
    std::size_t used = 0;
    std::vector<std::size_t> order;
    AState.Names.clear();
    for (std::size_t i = AFirst; i < entries.size() && order.size() < Depth && entries[i].Listed.Device == device
                                 && entries[i].Folder == folder && !entries[i].Submitted
                                 && (i == AFirst || used + entries[i].Size + 1 <= Budget);
         ++i) {
        TEntry& entry = entries[i];
        entry.Submitted = true;
        entry.Offset = used;
        used += entry.Size + 1;
        entry.NameAt = AState.Names.size();
        QByteArray other;
        AState.Names.append(NativeName(entry.Name, other));
        AState.Names.push_back('\0');
        order.push_back(i);
    }
    if (AWork.Stopping())
        return;
    // Seen after the last submission of this folder, or now: before the
    // opens either way.
    timespec folderBefore[2];
    if (AReads.TimesKnown && AReads.TimesFolder == folder)
        std::copy(std::begin(AReads.FolderTimes), std::end(AReads.FolderTimes), std::begin(folderBefore));
    else if (!FolderTimes(AFolderHandle, folderBefore))
        return;
    {
        // One slot for the submission, as one reader of the device.
        TDeviceReadSlot gate(device);
        // The plain reader's flags (O_CLOEXEC has no meaning for a slot): no
        // wait at a pipe, no link followed (no link is planned here), and no
        // access-time update where the file is ours; others refuse that flag
        // and are opened again without it. What stands in a file's place
        // now is no read of its listed size (a pipe answers nothing, a
        // device more), or no status of the listed file: the plain reader
        // then reads it, and says why not.
        const int flags = TContentHandle::OpenFlags(false);
        if (!RunRound(AState, AReads, ARing, AFolderHandle, order, flags))
            return;
        std::vector<std::size_t> refused = order;
        std::erase_if(refused, [&entries](std::size_t AIndex) { return entries[AIndex].OpenResult != -EPERM; });
        if (!refused.empty() && !RunRound(AState, AReads, ARing, AFolderHandle, refused, flags & ~O_NOATIME))
            return;
    }
    KeepListedReads(AState, AReads, AFolderHandle, folderBefore, order, folder);
    // The files read whole are hashed together, side by side.
    std::erase_if(order, [&entries](std::size_t AIndex) { return !entries[AIndex].ReadWhole(); });
    if (order.empty() || AWork.Stopping())
        return;
    std::vector<std::span<const std::uint8_t>> contents;
    contents.reserve(order.size());
    for (std::size_t index : order)
        contents.emplace_back(ARing.Buffer() + entries[index].Offset, entries[index].Size);
    std::vector<FileHash::TDigest> digests(order.size());
    TSha256Lanes::Digest(contents, digests);
    for (std::size_t k = 0; k < order.size(); ++k) {
        entries[order[k]].Digest = digests[k];
        entries[order[k]].Digested = true;
    }
}

// The entry of the file AName of AFolder, read in AWork's batch through
// AFolderHandle; nullptr when it was not added, not read whole, or has
// another size than ALength now.
TEntry* TakeEntry(const TContentWork& AWork, int AFolderHandle, const QString& AFolder, const QString& AName,
                  std::uint64_t ALength)
{
    TBatchReads* reads = AWork.Batch() ? AWork.Batch()->FindSlot<TBatchReads>() : nullptr;
    if (!reads || reads->Entries.empty() || AFolderHandle < 0)
        return nullptr;
    TThreadState& state = State();
    // Items are taken in the order they were added; one that was answered
    // another way (the cache, another worker) is passed over.
    std::size_t at = reads->Cursor;
    while (at < reads->Entries.size() && (reads->Entries[at].Name != AName || reads->Entries[at].Folder != AFolder))
        ++at;
    if (at == reads->Entries.size())
        return nullptr;
    reads->Cursor = at + 1;
    TEntry& entry = reads->Entries[at];
    if (!entry.Submitted) {
        if (!Allowed() || !state.Ring)
            return nullptr;
        Submit(AWork, state, *reads, *state.Ring, AFolderHandle, at);
    }
    // Only what the submission hashed is answered: the ring's buffer is the
    // thread's, and a stop may have come between the read and the hashing.
    if (!state.Ring || !entry.ReadWhole() || !entry.Digested || entry.Size != ALength)
        return nullptr;
    ++state.Answered;
    return &entry;
}

} // namespace

void TSmallFileBatch::Add(Parallel::TWorkBatch& ABatch, const TListedFile& AListed, const QString& AFolder,
                          const QString& AName)
{
    if (AListed.Size <= 0 || static_cast<std::uint64_t>(AListed.Size) > MaxFileSize || !Allowed()
        || !State().UsableRing())
        return;
    ABatch.Slot<TBatchReads>().Entries.push_back(
        TEntry{AFolder, AName, AListed, static_cast<std::uint64_t>(AListed.Size)});
}

std::optional<FileHash::TDigest> TSmallFileBatch::TakeDigest(const TContentWork& AWork, int AFolderHandle,
                                                             const QString& AFolder, const QString& AName,
                                                             std::uint64_t ALength)
{
    const TEntry* entry = TakeEntry(AWork, AFolderHandle, AFolder, AName, ALength);
    if (!entry)
        return std::nullopt;
    return entry->Digest;
}

bool TSmallFileBatch::RingUsable()
{
    return Allowed() && State().UsableRing() != nullptr;
}

void TSmallFileBatch::ForcePlain(bool AValue)
{
    ForcedPlain.store(AValue, std::memory_order_relaxed);
}

std::uint64_t TSmallFileBatch::FilesAnswered()
{
    return State().Answered;
}
