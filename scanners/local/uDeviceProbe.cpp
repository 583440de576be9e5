#include "uDeviceProbe.h"

#include "Common.ContentHandle.h"
#include "uScanner.Filesystem.Hashing.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

int TDeviceProbe::ReadersFor(bool ARotational, std::span<const double> ALatenciesMs)
{
    if (!ARotational)
        return ParallelReaders;
    if (ALatenciesMs.size() < MinSamples)
        return 1;
    // The median: one read that met the disk's own cache, or one that waited
    // behind another program's, changes nothing.
    std::vector<double> sorted(ALatenciesMs.begin(), ALatenciesMs.end());
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    return median < SeekMs ? ParallelReaders : 1;
}

bool TDeviceProbe::FlaggedRotational(dev_t ADevice)
{
    const std::string base = "/sys/dev/block/" + std::to_string(major(ADevice)) + ":" + std::to_string(minor(ADevice));
    // A partition keeps its queue in the disk's folder, one level up.
    for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
        std::ifstream file(base + queue);
        int value = 0;
        if (file >> value)
            return value == 1;
    }
    return false;
}

namespace {

// One block: the largest logical block of a disk, so that a direct read is
// aligned on any of them.
constexpr std::size_t BlockSize = 4096;

struct TFreeAligned
{
    void operator()(void* AData) const { std::free(AData); }
};

// Opens the file so that a read goes to the device: directly where the file
// system allows it, else after dropping the block from the page cache. Only
// the regular file listed: a link is followed only where the listing met
// one, and the file opened must be the one listed (device, inode, size).
TContentHandle OpenPastCache(const TProbeSample& ASample)
{
    TContentHandle file(ASample.Path, ContentIdentity(ASample.Listed), TContentHandle::coDirect);
    if (file.IsOpen() && !file.Direct())
        ::posix_fadvise(file.Handle(), 0, BlockSize, POSIX_FADV_DONTNEED);
    return file;
}

} // namespace

std::vector<double> TDeviceProbe::TimeFirstBlocks(std::span<const TProbeSample> ASamples)
{
    std::vector<double> times;
    const std::unique_ptr<void, TFreeAligned> buffer(std::aligned_alloc(BlockSize, BlockSize));
    if (!buffer)
        return times;
    for (const TProbeSample& sample : ASamples) {
        const TContentHandle file = OpenPastCache(sample);
        if (!file.IsOpen())
            continue;
        const auto start = std::chrono::steady_clock::now();
        const ssize_t n = ::pread(file.Handle(), buffer.get(), BlockSize, 0);
        const auto end = std::chrono::steady_clock::now();
        if (n > 0)
            times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    return times;
}

int TDeviceProbe::Probe(dev_t ADevice, std::span<const TProbeSample> ASamples)
{
    if (!FlaggedRotational(ADevice))
        return ParallelReaders;
    return ReadersFor(true, TimeFirstBlocks(ASamples.first(std::min(ASamples.size(), MaxSamples))));
}
