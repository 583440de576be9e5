#pragma once

// Paths of PATH_MAX bytes or more, which the system refuses whole
// (ENAMETOOLONG): such a path is reached through a descriptor of one of its
// folders and the rest of the path relative to it, so a tree of any depth
// can be read. A shorter path costs nothing beyond the call itself.

#include <QByteArray>

#include <cerrno>
#include <climits>
#include <cstddef>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PathReach {

// A descriptor (O_PATH) of a folder of the long path APath, and in ARestAt
// the offset of the rest of the path, shorter than PATH_MAX, that leads from
// that folder to the end of APath. -1 with errno when a folder on the way
// cannot be opened, or a single element is itself too long.
int OpenAncestor(const char* APath, std::size_t ALength, std::size_t& ARestAt);

// Calls AAction(folder, rest) with a folder descriptor (AT_FDCWD for a short
// path) and a rest of the path that together name ANative, and answers what
// it answers: a system call's convention, -1 with errno on failure.
template <typename TAction>
int At(const QByteArray& ANative, TAction&& AAction)
{
    if (ANative.size() < PATH_MAX)
        return AAction(AT_FDCWD, ANative.constData());
    std::size_t restAt = 0;
    const int folder = OpenAncestor(ANative.constData(), static_cast<std::size_t>(ANative.size()), restAt);
    if (folder < 0)
        return -1;
    const int result = AAction(folder, ANative.constData() + restAt);
    const int error = errno;
    ::close(folder);
    errno = error;
    return result;
}

// open(2) of a path of any length: a descriptor, or -1 with errno.
inline int Open(const QByteArray& ANative, int AFlags)
{
    return At(ANative, [AFlags](int AFolder, const char* ARest) { return ::openat(AFolder, ARest, AFlags); });
}

// stat(2) (AFollow) or lstat(2) of a path of any length: 0 or errno.
inline int Stat(const QByteArray& ANative, struct stat& AStat, bool AFollow)
{
    const int result = At(ANative, [&AStat, AFollow](int AFolder, const char* ARest) {
        return ::fstatat(AFolder, ARest, &AStat, AFollow ? 0 : AT_SYMLINK_NOFOLLOW);
    });
    return result == 0 ? 0 : errno;
}

} // namespace PathReach
