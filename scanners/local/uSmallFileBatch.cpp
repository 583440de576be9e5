#include "uSmallFileBatch.h"

#include "Common.ContentHandle.h"
#include "uParallel.h"
#include "uScanner.Filesystem.Hashing.h"
#include "uSha256Lanes.h"

#include <liburing.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

static_assert(TSmallFileBatch::MaxFileSize == FileHash::ShortHashLength);

namespace {

// Files per ring submission, and the bytes they may fill at most (a file
// larger than that goes alone). A first scan of the 100,000-file tree (8
// workers) took 9% less CPU time than with plain calls at 512 KiB, a little
// less at 256 KiB; a megabyte saved no more and kept 5 MB more memory.
constexpr unsigned Depth = 32;
constexpr std::size_t Budget = 512u << 10;

enum TStep : std::uint64_t { opRead, opStatus, opClose };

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

// A worker's ring and its buffer, set up on first use and kept for the life
// of the thread.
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
        FUsable = probe && io_uring_opcode_supported(probe, IORING_OP_OPENAT)
                  && io_uring_opcode_supported(probe, IORING_OP_READ)
                  && io_uring_opcode_supported(probe, IORING_OP_STATX)
                  && io_uring_opcode_supported(probe, IORING_OP_CLOSE);
        if (probe)
            io_uring_free_probe(probe);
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
    dev_t Device = 0;
    ino_t Inode = 0;
    std::uint64_t Size = 0;
    std::size_t Offset = 0;
    std::size_t NameAt = 0;  // in the submission's native names
    int OpenResult = -ECANCELED;  // the descriptor, or a negative errno
    int Result = -ECANCELED;      // bytes read, or a negative errno
    bool Submitted = false;
    bool Digested = false;
    FileHash::TDigest Digest{};

    bool ReadWhole() const { return Result >= 0 && static_cast<std::uint64_t>(Result) == Size; }
};

// What this thread was told of its current work batch.
struct TThreadState
{
    std::uint64_t Batch = 0;
    std::vector<TEntry> Entries;
    std::size_t Cursor = 0;
    std::unique_ptr<TRing> Ring;
    bool RingTried = false;
    std::uint64_t Answered = 0;
    std::string Names;  // the native names of one submission
    // The status of each file of one submission, as the ring answers it; kept
    // with the thread, so a ring that fails can never write where nothing is.
    std::array<struct statx, Depth> Status{};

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

    void Clear()
    {
        Entries.clear();
        Cursor = 0;
        Batch = 0;
    }
};

TThreadState& State()
{
    thread_local TThreadState state;
    return state;
}

// Submits the ACount requests queued in the ring and hands each completion
// to AReap(its user data, its result). False when the ring failed (it is
// gone then, and files are read plainly from now on).
template <typename TReap>
bool Complete(TThreadState& AState, TRing& ARing, unsigned ACount, TReap&& AReap)
{
    io_uring* ring = ARing.Ring();
    int submitted;
    do
        submitted = io_uring_submit_and_wait(ring, ACount);
    while (submitted == -EINTR);
    if (submitted != static_cast<int>(ACount)) {
        // Not seen with a ring this size.
        Refused.store(true, std::memory_order_relaxed);
        AState.Ring.reset();
        return false;
    }
    for (unsigned seen = 0; seen < ACount;) {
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
        AReap(data, result);
    }
    return true;
}

// Opens the entries AOrder, all in one submission, each into a descriptor
// of the process: one the kernel will give its status for, as the ring's
// own descriptors cannot.
bool OpenRound(TThreadState& AState, TRing& ARing, int AFolderHandle, const std::vector<std::size_t>& AOrder,
               int AFlags)
{
    std::vector<TEntry>& entries = AState.Entries;
    const auto count = static_cast<unsigned>(AOrder.size());
    for (unsigned k = 0; k < count; ++k) {
        TEntry& entry = entries[AOrder[k]];
        entry.Result = entry.OpenResult = -ECANCELED;
        io_uring_sqe* sqe = io_uring_get_sqe(ARing.Ring());
        io_uring_prep_openat(sqe, AFolderHandle, AState.Names.c_str() + entry.NameAt, AFlags | O_CLOEXEC, 0);
        io_uring_sqe_set_data64(sqe, k);
    }
    return Complete(AState, ARing, count, [&](std::uint64_t AData, int AResult) {
        if (Unsupported(AResult))
            Refused.store(true, std::memory_order_relaxed);
        entries[AOrder[AData]].OpenResult = AResult;
    });
}

// Reads, asks the status of and closes each opened entry of AOrder, in one
// submission. A read counts only when the status of its descriptor says it is
// still the file the scan listed (a regular file of the listed device, inode
// and size), as the plain reader checks it; for any other the plain reader
// reads it then, and says why not.
//
// The status comes from the ring (statx of the descriptor), not from fstat:
// the kernel runs a statx on its own worker threads, with the close that
// follows it, while this one goes on. On the 100,000-file tree (8 workers,
// page cache warm) a first scan took 1.20 s against 1.65 s before the check
// (no status at all), and 1.64 s with an fstat per file, each a system call
// on this worker (bench/scan_runner --no-cache, medians of 9).
bool ReadRound(TThreadState& AState, TRing& ARing, const std::vector<std::size_t>& AOrder)
{
    std::vector<TEntry>& entries = AState.Entries;
    io_uring* ring = ARing.Ring();
    std::uint8_t* buffer = ARing.Buffer();
    unsigned count = 0;
    for (std::size_t k = 0; k < AOrder.size(); ++k) {
        const TEntry& entry = entries[AOrder[k]];
        if (entry.OpenResult < 0)
            continue;
        // One byte more than listed: a file that grew fills it. Each step
        // follows the one before even when that failed, so the close always
        // comes.
        io_uring_sqe* sqe = io_uring_get_sqe(ring);
        io_uring_prep_read(sqe, entry.OpenResult, buffer + entry.Offset, static_cast<unsigned>(entry.Size + 1), 0);
        sqe->flags |= IOSQE_IO_HARDLINK;
        io_uring_sqe_set_data64(sqe, k * 3 + opRead);
        AState.Status[k] = {};
        sqe = io_uring_get_sqe(ring);
        io_uring_prep_statx(sqe, entry.OpenResult, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO | STATX_SIZE,
                            &AState.Status[k]);
        sqe->flags |= IOSQE_IO_HARDLINK;
        io_uring_sqe_set_data64(sqe, k * 3 + opStatus);
        sqe = io_uring_get_sqe(ring);
        io_uring_prep_close(sqe, entry.OpenResult);
        io_uring_sqe_set_data64(sqe, k * 3 + opClose);
        count += 3;
    }
    if (count == 0)
        return true;
    std::array<int, Depth> status;
    status.fill(-ECANCELED);
    const bool done = Complete(AState, ARing, count, [&](std::uint64_t AData, int AResult) {
        if (AData % 3 == opRead)
            entries[AOrder[AData / 3]].Result = AResult;
        else if (AData % 3 == opStatus)
            status[AData / 3] = AResult;
        if (Unsupported(AResult) && AData % 3 == opStatus)
            Refused.store(true, std::memory_order_relaxed);
    });
    // When the ring failed, a close it was given may have run: a descriptor
    // is left open rather than closed twice (its number may be another
    // thread's by now).
    if (!done)
        return false;
    for (std::size_t k = 0; k < AOrder.size(); ++k) {
        TEntry& entry = entries[AOrder[k]];
        if (entry.OpenResult < 0)
            continue;
        const struct statx& x = AState.Status[k];
        struct stat st {};
        st.st_mode = x.stx_mode;
        st.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
        st.st_ino = static_cast<ino_t>(x.stx_ino);
        st.st_size = static_cast<off_t>(x.stx_size);
        if (status[k] != 0
            || TContentHandle::Mismatch(st, {entry.Device, entry.Inode, static_cast<std::int64_t>(entry.Size), false}))
            entry.Result = -ESTALE;
        entry.OpenResult = -EBADF;  // closed by the ring
    }
    return true;
}

// Closes what an open round opened before the ring failed; none of these
// was given to the ring to close.
void CloseOpened(TThreadState& AState, const std::vector<std::size_t>& AOrder)
{
    for (const std::size_t index : AOrder)
        if (AState.Entries[index].OpenResult >= 0) {
            ::close(AState.Entries[index].OpenResult);
            AState.Entries[index].OpenResult = -EBADF;
        }
}

// Reads the entries from AFirst on, as many as fit one submission.
void Submit(TThreadState& AState, TRing& ARing, int AFolderHandle, std::size_t AFirst)
{
    std::vector<TEntry>& entries = AState.Entries;
    const QString& folder = entries[AFirst].Folder;
    const dev_t device = entries[AFirst].Device;
    std::size_t used = 0;
    std::vector<std::size_t> order;
    AState.Names.clear();
    for (std::size_t i = AFirst; i < entries.size() && order.size() < Depth && entries[i].Device == device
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
    if (FileHash::Stopping())
        return;
    {
        // One slot for the submission, as one reader of the device.
        TDeviceReadSlot gate(device);
        // The plain reader's flags: no wait at a pipe, no link followed (no
        // link is planned here), and no access-time update where the file
        // is ours; others refuse that flag and are opened again without it.
        const int flags = TContentHandle::OpenFlags(false);
        if (!OpenRound(AState, ARing, AFolderHandle, order, flags))
            return CloseOpened(AState, order);
        std::vector<std::size_t> refused = order;
        std::erase_if(refused, [&entries](std::size_t AIndex) { return entries[AIndex].OpenResult != -EPERM; });
        if (!refused.empty() && !OpenRound(AState, ARing, AFolderHandle, refused, flags & ~O_NOATIME))
            return CloseOpened(AState, order);
        if (!ReadRound(AState, ARing, order))
            return;
    }
    // The files read whole are hashed together, side by side.
    std::erase_if(order, [&entries](std::size_t AIndex) { return !entries[AIndex].ReadWhole(); });
    if (order.empty() || FileHash::Stopping())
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

// The entry of the file AName of AFolder, read in this batch through
// AFolderHandle; nullptr when it was not added, not read whole, or has
// another size than ALength now.
TEntry* TakeEntry(int AFolderHandle, const QString& AFolder, const QString& AName, std::uint64_t ALength)
{
    TThreadState& state = State();
    if (state.Entries.empty() || AFolderHandle < 0 || state.Batch != Parallel::TWorkBatch::Current())
        return nullptr;
    // Items are taken in the order they were added; one that was answered
    // another way (the cache, another worker) is passed over.
    std::size_t at = state.Cursor;
    while (at < state.Entries.size() && (state.Entries[at].Name != AName || state.Entries[at].Folder != AFolder))
        ++at;
    if (at == state.Entries.size())
        return nullptr;
    state.Cursor = at + 1;
    TEntry& entry = state.Entries[at];
    if (!entry.Submitted) {
        if (!Allowed() || !state.Ring)
            return nullptr;
        Submit(state, *state.Ring, AFolderHandle, at);
    }
    if (!state.Ring || !entry.ReadWhole() || entry.Size != ALength)
        return nullptr;
    ++state.Answered;
    return &entry;
}

} // namespace

void TSmallFileBatch::Add(const TListedFile& AListed, const QString& AFolder, const QString& AName)
{
    const std::uint64_t batch = Parallel::TWorkBatch::Current();
    if (batch == 0 || AListed.Size <= 0 || static_cast<std::uint64_t>(AListed.Size) > MaxFileSize || !Allowed())
        return;
    TThreadState& state = State();
    if (state.Batch != batch) {
        if (!state.UsableRing())
            return;
        state.Clear();
        // The names are let go with the batch.
        if (!Parallel::TWorkBatch::AtEnd([] { State().Clear(); }))
            return;
        state.Batch = batch;
    }
    state.Entries.push_back(
        TEntry{AFolder, AName, AListed.Device, AListed.Inode, static_cast<std::uint64_t>(AListed.Size)});
}

std::optional<FileHash::TDigest> TSmallFileBatch::TakeDigest(int AFolderHandle, const QString& AFolder,
                                                             const QString& AName, std::uint64_t ALength)
{
    const TEntry* entry = TakeEntry(AFolderHandle, AFolder, AName, ALength);
    if (!entry)
        return std::nullopt;
    if (entry->Digested)
        return entry->Digest;
    return TSha256Lanes::DigestOne({State().Ring->Buffer() + entry->Offset, entry->Size});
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
