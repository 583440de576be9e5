#include "Common.PathReach.Linux.h"

#include <algorithm>
#include <cstring>

namespace PathReach {

int OpenAncestor(const char* APath, std::size_t ALength, std::size_t& ARestAt)
{
    int folder = AT_FDCWD;
    std::size_t at = 0;
    // Each step opens the longest run of whole elements that the system
    // takes at once, relative to the folder the step before opened.
    while (ALength - at >= PATH_MAX) {
        // Never at a trailing "/", which would leave no rest at all.
        std::size_t cut = std::min<std::size_t>(at + PATH_MAX - 1, ALength - 2);
        while (cut > at && APath[cut] != '/')
            --cut;
        if (cut == at) {
            // No "/" within reach: one element longer than any name may be.
            if (folder != AT_FDCWD)
                ::close(folder);
            errno = ENAMETOOLONG;
            return -1;
        }
        const std::size_t runLength = cut - at;
        char run[PATH_MAX];
        std::memcpy(run, APath + at, runLength);
        run[runLength] = '\0';
        const int next = ::openat(folder, run, O_PATH | O_DIRECTORY | O_CLOEXEC);
        const int error = errno;
        if (folder != AT_FDCWD)
            ::close(folder);
        if (next < 0) {
            errno = error;
            return -1;
        }
        folder = next;
        at = cut + 1;
        while (at < ALength && APath[at] == '/')
            ++at;
    }
    ARestAt = at;
    if (folder == AT_FDCWD) {
        // Only a path of PATH_MAX bytes or more is asked for here.
        folder = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    return folder;
}

} // namespace PathReach
