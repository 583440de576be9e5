#pragma once

// Whole small files of one work batch (Parallel::TWorkBatch), read many at a
// time through io_uring and hashed side by side: read plainly, a file costs
// an open, a status, a read, a status and a close, five system calls; the
// ring opens, reads and closes dozens of files in one call, and the status
// of each after its read is one call of its own. A read counts only when that
// status shows the file the scan listed, unchanged since (ContentChange), as
// the plain reader checks it on its descriptor: the ring's descriptors are
// its own, so the status is asked of the name, in the folder's own mount,
// with the folder itself unchanged meanwhile (see KeepListedReads).
// Wherever io_uring is missing or refused (an old kernel, a container's
// seccomp profile, io_uring_disabled), or KORVANE_IO_URING=0 is set, nothing
// is read here and every file takes the plain reader (TFileReader).

#include "uScanner.Filesystem.Hashing.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <sys/types.h>

class TSmallFileBatch
{
public:
    // Files up to this size are read whole in one read.
    static constexpr std::uint64_t MaxFileSize = 131070;

    // Notes that the file AName of the folder AFolder (which ends with "/"),
    // as listed, will be read whole in ABatch, on this thread. Does nothing
    // where the ring cannot be used.
    static void Add(Parallel::TWorkBatch& ABatch, const TListedFile& AListed, const QString& AFolder,
                    const QString& AName);
    // The SHA-256 of a file added in AWork's batch, read together with the
    // files added after it, through AFolderHandle (the batch's handle of
    // AFolder); the files read whole in one submission are hashed together
    // (TSha256Lanes), faster than one by one. Only the listed file (device,
    // inode) whose read came back with exactly the listed size, which is
    // ALength, is answered; for any other (not added, failed, replaced or
    // changed since it was listed, or a stop of AWork's scan came first)
    // nullopt: the caller reads it itself, and the plain reader says why not.
    static std::optional<FileHash::TDigest> TakeDigest(const TContentWork& AWork, int AFolderHandle,
                                                       const QString& AFolder, const QString& AName,
                                                       std::uint64_t ALength);

    // True when this thread reads through a ring (set up on first use).
    static bool RingUsable();
    // Test hook: reads plainly while set, as where io_uring is unavailable.
    static void ForcePlain(bool AValue);
    // Files this thread's ring has answered, for tests.
    static std::uint64_t FilesAnswered();
};
