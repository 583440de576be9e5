#pragma once

// Inode flags (chattr) of a test's files, set where the file system and our
// rights allow it (a container without CAP_LINUX_IMMUTABLE refuses them).

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace korvane::test {

// Adds AAdd to the file's flags and takes ARemove away; false where refused.
inline bool ChangeInodeFlags(const QString& APath, int AAdd, int ARemove = 0)
{
    const int fd = ::open(QFile::encodeName(APath).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = (flags | AAdd) & ~ARemove;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// The file's flags; -1 where they cannot be read.
inline int InodeFlags(const QString& APath)
{
    const int fd = ::open(QFile::encodeName(APath).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int flags = -1;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0)
        flags = -1;
    if (fd >= 0)
        ::close(fd);
    return flags;
}

// Clears the protecting flags a test set, so its temporary folders can be removed.
class TFlagsCleanup final
{
public:
    explicit TFlagsCleanup(QString APath) : FPath(std::move(APath)) {}
    ~TFlagsCleanup() { ChangeInodeFlags(FPath, 0, FS_IMMUTABLE_FL | FS_APPEND_FL); }
    TFlagsCleanup(const TFlagsCleanup&) = delete;
    TFlagsCleanup& operator=(const TFlagsCleanup&) = delete;

private:
    QString FPath;
};

} // namespace korvane::test
