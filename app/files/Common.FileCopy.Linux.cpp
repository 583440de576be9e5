#include "Common.FileCopy.Linux.h"

#include "Common.AppLog.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A stop is asked at least this often; 8 MiB take a few milliseconds.
constexpr off_t Block = off_t{8} << 20;

const char AccessAcl[] = "system.posix_acl_access";

int ErrnoOr(int AResult) { return AResult == 0 ? 0 : errno; }

bool Unsupported(int AError)
{
    return AError == EXDEV || AError == EINVAL || AError == ENOSYS || AError == EOPNOTSUPP || AError == EBADF;
}

int WriteAllAt(int AOut, const char* AData, std::size_t ACount, off_t AAt)
{
    for (std::size_t done = 0; done < ACount;) {
        const ssize_t put = ::pwrite(AOut, AData + done, ACount - done, AAt + static_cast<off_t>(done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

// Copies [AFrom, ATo) of AIn to the same place of AOut. ESTALE when the
// source ends before ATo: it was cut shorter while it was copied.
int CopyRange(int AIn, int AOut, off_t AFrom, off_t ATo, bool& APlain, const FileCopy::TStopped& AStopped)
{
    off_t in = AFrom;
    off_t out = AFrom;
    std::vector<char> buffer;
    while (in < ATo) {
        if (AStopped && AStopped(static_cast<qint64>(in)))
            return ECANCELED;
        const auto count = static_cast<std::size_t>(std::min(ATo - in, Block));
        if (!APlain) {
            const ssize_t n = ::copy_file_range(AIn, &in, AOut, &out, count, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return ESTALE;
            if (errno == EINTR)
                continue;
            if (!Unsupported(errno))
                return errno;
            APlain = true;  // not between these two files: reads and writes
        }
        if (buffer.empty())
            buffer.resize(std::size_t{1} << 20);
        const std::size_t part = std::min(count, buffer.size());
        const ssize_t got = ::pread(AIn, buffer.data(), part, in);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return ESTALE;
        if (const int err = WriteAllAt(AOut, buffer.data(), static_cast<std::size_t>(got), out))
            return err;
        in += got;
        out += got;
    }
    return 0;
}

void LogRefused(const QByteArray& AName, const QString& ATarget, int AError)
{
    AppLog().WriteLog(QStringLiteral("Extended attribute not copied: ") + QString::fromUtf8(AName)
                          + QStringLiteral(" to ") + ATarget + QLatin1Char('\n')
                          + QString::fromLocal8Bit(std::strerror(AError)),
                      TLogLevel::Warnings);
}

// The names of AFd's extended attributes, each ending with a NUL; empty
// where the file system keeps none.
int ListAttributes(int AFd, std::vector<char>& ANames)
{
    for (;;) {
        const ssize_t size = ::flistxattr(AFd, nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP || errno == ENOSYS ? 0 : errno;
        ANames.resize(static_cast<std::size_t>(size));
        if (size == 0)
            return 0;
        const ssize_t got = ::flistxattr(AFd, ANames.data(), ANames.size());
        if (got >= 0) {
            ANames.resize(static_cast<std::size_t>(got));
            return 0;
        }
        if (errno != ERANGE)  // ERANGE: the list grew meanwhile
            return errno;
    }
}

// The value of one attribute; false when it went meanwhile or cannot be read.
bool ReadAttribute(int AFd, const char* AName, std::vector<char>& AValue, int& AError)
{
    for (;;) {
        const ssize_t size = ::fgetxattr(AFd, AName, nullptr, 0);
        if (size < 0) {
            AError = errno;
            return false;
        }
        AValue.resize(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(AFd, AName, AValue.data(), AValue.size());
        if (got >= 0) {
            AValue.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) {
            AError = errno;
            return false;
        }
    }
}

bool HasAttribute(int AFd, const char* AName)
{
    return ::fgetxattr(AFd, AName, nullptr, 0) >= 0;
}

} // namespace

namespace FileCopy {

int CopyContent(int AIn, int AOut, const TStopped& AStopped)
{
    struct stat st {};
    if (::fstat(AIn, &st) != 0)
        return errno;
    const off_t size = st.st_size;
    bool plain = false;
    for (off_t at = 0; at < size;) {
        off_t data = ::lseek(AIn, at, SEEK_DATA);
        off_t hole = size;
        if (data < 0) {
            if (errno == ENXIO)
                break;  // nothing but a hole from here to the end
            if (!Unsupported(errno))
                return errno;
            data = at;  // no holes known here: all of it is data
        } else {
            hole = ::lseek(AIn, data, SEEK_HOLE);
            if (hole < 0 || hole > size)
                hole = size;
        }
        if (data >= size)
            break;
        if (const int err = CopyRange(AIn, AOut, data, hole, plain, AStopped))
            return err;
        at = hole;
        // Heard after each run of data too: one run may be all the file has.
        if (AStopped && AStopped(static_cast<qint64>(at)))
            return ECANCELED;
    }
    // The holes at the end, and a file of holes only.
    return ErrnoOr(::ftruncate(AOut, size));
}

int CopyExtendedAttributes(int AIn, int AOut, const QString& AShownTarget)
{
    std::vector<char> names;
    if (const int err = ListAttributes(AIn, names))
        return err;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        const std::size_t length = ::strnlen(name, names.size() - at);
        at += length + 1;
        if (length == 0)
            continue;
        int err = 0;
        if (!ReadAttribute(AIn, name, value, err)) {
            if (err != ENODATA)  // removed since it was listed: nothing to copy
                LogRefused(QByteArray(name, static_cast<qsizetype>(length)), AShownTarget, err);
            continue;
        }
        if (::fsetxattr(AOut, name, value.data(), value.size(), 0) != 0)
            LogRefused(QByteArray(name, static_cast<qsizetype>(length)), AShownTarget, errno);
    }
    return 0;
}

int CopyMetadata(int AIn, int AOut, const QString& AShownTarget)
{
    struct stat st {};
    if (::fstat(AIn, &st) != 0)
        return errno;
    // Not ours to give away unless we are root.
    if (::fchown(AOut, st.st_uid, st.st_gid) != 0) {
    }
    // A new file takes its folder's default ACL; without an ACL of its own the
    // source is its mode alone, and so must the copy be.
    if (!HasAttribute(AIn, AccessAcl) && HasAttribute(AOut, AccessAcl))
        ::fremovexattr(AOut, AccessAcl);
    if (::fchmod(AOut, st.st_mode & 07777) != 0)
        return errno;
    if (const int err = CopyExtendedAttributes(AIn, AOut, AShownTarget))
        LogRefused(QByteArrayLiteral("*"), AShownTarget, err);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ErrnoOr(::futimens(AOut, times));
}

} // namespace FileCopy
