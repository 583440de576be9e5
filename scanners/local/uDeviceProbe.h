#pragma once

// How many files of one device are read at once, from what the device does
// rather than from its flag alone. A spinning disk answers a small read at a
// scattered place only after a seek of several milliseconds, and two streams
// make its head travel between them: one reader. A solid-state, virtual or
// network disk answers in well under a millisecond and serves several
// requests at once. A virtual disk may still call itself rotational: the one
// this was measured on read a 7.3 GiB tree in 43 s with one reader and in
// 26 s with eight, its small reads answered in about 0.3 ms.

#include "uLocalDirectory.h"

#include <QString>

#include <cstddef>
#include <span>
#include <vector>

#include <sys/types.h>

// A file to time a read of: its path and what the listing found there, which
// the file opened must still be.
struct TProbeSample
{
    QString Path;
    TListedFile Listed;
};

class TDeviceProbe
{
public:
    // Readers on a device that serves several requests at once: more than
    // the workers would only queue in the kernel.
    static constexpr int ParallelReaders = 8;
    // The median of the timed reads above this waited for a seek. A spinning
    // disk needs 3 ms and more (half a turn at 7,200 rpm is 4.2 ms), a
    // solid-state or virtual one 0.05-1 ms.
    static constexpr double SeekMs = 2.0;
    // Fewer timed reads than this prove nothing: the flag decides alone.
    static constexpr std::size_t MinSamples = 3;
    // Files timed per device: a few dozen milliseconds on a spinning disk.
    static constexpr std::size_t MaxSamples = 8;

    // The readers for a device: ARotational is its flag, ALatenciesMs the
    // times of small reads at scattered places (empty when none could be made).
    static int ReadersFor(bool ARotational, std::span<const double> ALatenciesMs);
    // The kernel's flag for the device's disk; false when it has none (a
    // network or memory file system).
    static bool FlaggedRotational(dev_t ADevice);
    // The time in milliseconds of reading the first block of each file from
    // the device itself, past the page cache. A file is opened through the
    // one content opener, as a scan reads it: only the regular file listed
    // there, never through a link the listing did not meet, never waiting at
    // a pipe. Files that cannot be read so are left out.
    static std::vector<double> TimeFirstBlocks(std::span<const TProbeSample> ASamples);
    // The readers for a device, timing reads of a few of its files only when
    // its flag calls it rotational.
    static int Probe(dev_t ADevice, std::span<const TProbeSample> ASamples);

    TDeviceProbe() = delete;
};
