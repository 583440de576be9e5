/*
 * Opens a file for reading only if it is still the regular file the caller expects, and then reads
 * through that one descriptor. The constructors all end in Open, which compares the opened
 * descriptor, not the name, with the expected device, inode and size. A failed attempt leaves the
 * object closed with either a system error (Fail) or a fixed text (Refuse), and Reason turns
 * whichever is set into words. Read, Skip and ReadAll move the descriptor's offset and keep FPos
 * in step with it; OpenQFile opens the file anew for a reader with its own offset.
 */
#include "Common.ContentHandle.h"

#include "Common.PathReach.Linux.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char NotRegular[] = "not a regular file (a pipe, device, socket or folder stands in its place)";
constexpr char Replaced[] = "not the file the scan listed (it has been replaced since)";
constexpr char Resized[] = "its size has changed since the scan listed it";
constexpr char LinkInPlace[] = "a symbolic link stands where the scan listed a file";

// The kernel resolves this name to the open file itself, even if its path has been renamed or
// replaced since.
QByteArray ProcName(int AHandle)
{
    return "/proc/self/fd/" + QByteArray::number(AHandle);
}

} // namespace

TContentHandle::TContentHandle(const QString& APath, const TContentIdentity& AExpected, unsigned AOptions)
{
    OpenPath(QFile::encodeName(APath), AExpected, AOptions);
}

TContentHandle::TContentHandle(const QByteArray& ANativePath, const TContentIdentity& AExpected, unsigned AOptions)
{
    OpenPath(ANativePath, AExpected, AOptions);
}

TContentHandle::TContentHandle(int AFolder, const char* AName, const TContentIdentity& AExpected, unsigned AOptions)
{
    Open(AFolder, AName, AExpected, AOptions);
}

TContentHandle::~TContentHandle()
{
    Close();
}

// The source gives up its descriptor and holds -1, so its destructor does not close what this
// object now owns.
TContentHandle::TContentHandle(TContentHandle&& AOther) noexcept
    : FHandle(std::exchange(AOther.FHandle, -1)), FError(AOther.FError), FWhy(AOther.FWhy), FStat(AOther.FStat),
      FLimit(AOther.FLimit), FPos(AOther.FPos), FDirect(AOther.FDirect)
{
}

TContentHandle& TContentHandle::operator=(TContentHandle&& AOther) noexcept
{
    // Without this test a self-move would close the descriptor it is about to take over.
    if (this != &AOther) {
        Close();
        FHandle = std::exchange(AOther.FHandle, -1);
        FError = AOther.FError;
        FWhy = AOther.FWhy;
        FStat = AOther.FStat;
        FLimit = AOther.FLimit;
        FPos = AOther.FPos;
        FDirect = AOther.FDirect;
    }
    return *this;
}

// O_NONBLOCK keeps the open from waiting on a pipe that has no writer, and O_NOCTTY keeps a
// terminal from becoming the controlling one. The kind of file is checked only after opening, so
// both are needed.
int TContentHandle::OpenFlags(bool AFollowLinks)
{
    return O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOATIME | (AFollowLinks ? 0 : O_NOFOLLOW);
}

// Answers null when the file fits. An expected Inode of 0 turns off the identity check and a
// negative Size the size check; a Size of 0 does demand an empty file.
const char* TContentHandle::Mismatch(const struct stat& AStat, const TContentIdentity& AExpected)
{
    if (!S_ISREG(AStat.st_mode))
        return NotRegular;
    if (AExpected.Inode != 0 && (AStat.st_dev != AExpected.Device || AStat.st_ino != AExpected.Inode))
        return Replaced;
    if (AExpected.Size >= 0 && AStat.st_size != AExpected.Size)
        return Resized;
    return nullptr;
}

void TContentHandle::OpenPath(const QByteArray& ANativePath, const TContentIdentity& AExpected, unsigned AOptions)
{
    // Tells a path whose folder was never reached, where errno holds the reason, from an Open that
    // ran and has recorded its own outcome.
    bool reached = false;
    PathReach::At(ANativePath, [&](int AFolder, const char* ARest) {
        reached = true;
        Open(AFolder, ARest, AExpected, AOptions);
        return 0;
    });
    if (!reached)
        Fail(errno);
}

void TContentHandle::Open(int AFolder, const char* AName, const TContentIdentity& AExpected, unsigned AOptions)
{
    Close();
    FError = 0;
    FWhy = nullptr;
    struct stat seen {};
    // With links followed, the target's kind is looked up before opening, so a device or pipe is
    // not opened at all. What was seen here is compared with the descriptor below, in case the
    // name changed in between.
    if (AExpected.FollowLinks) {
        if (::fstatat(AFolder, AName, &seen, 0) != 0)
            return Fail(errno);
        if (!S_ISREG(seen.st_mode))
            return Refuse(NotRegular);
    }
    int flags = OpenFlags(AExpected.FollowLinks) | O_CLOEXEC | ((AOptions & coDirect) ? O_DIRECT : 0);
    int handle = -1;
    // Each retry drops one flag that was refused, so there are at most three attempts.
    for (;;) {
        handle = ::openat(AFolder, AName, flags);
        if (handle >= 0)
            break;
        // Only the owner may keep the access time; nor does every file
        // system read past its cache.
        if (errno == EPERM && (flags & O_NOATIME))
            flags &= ~O_NOATIME;
        else if (errno == EINVAL && (flags & O_DIRECT))
            flags &= ~O_DIRECT;
        else
            break;
    }
    if (handle < 0) {
        if (errno == ELOOP && !AExpected.FollowLinks)
            return Refuse(LinkInPlace);
        return Fail(errno);
    }
    FHandle = handle;
    // Records whether O_DIRECT survived the retries, not whether it was asked for.
    FDirect = (flags & O_DIRECT) != 0;
    if (::fstat(FHandle, &FStat) != 0) {
        // Saved because Close may change errno.
        const int error = errno;
        Close();
        return Fail(error);
    }
    if (const char* why = Mismatch(FStat, AExpected))
        return Refuse(why);
    if (AExpected.FollowLinks && (FStat.st_dev != seen.st_dev || FStat.st_ino != seen.st_ino))
        return Refuse(Replaced);
    // One byte beyond the expected size lets growth show. For 100 bytes the limit is 101: Read
    // delivers 100 in total if the file is unchanged and 101 if it has grown, but never runs on
    // after a growing file.
    FLimit = AExpected.Size >= 0 ? static_cast<std::uint64_t>(AExpected.Size) + 1 : UINT64_MAX;
    FPos = 0;
}

void TContentHandle::Refuse(const char* AWhy)
{
    Close();
    FError = 0;
    FWhy = AWhy;
}

void TContentHandle::Fail(int AError)
{
    Close();
    // An error number of 0 would read as success in Reason, so EIO stands in for it.
    FError = AError != 0 ? AError : EIO;
    FWhy = nullptr;
}

void TContentHandle::Close()
{
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
}

QString TContentHandle::Reason() const
{
    if (IsOpen())
        return {};
    if (FWhy)
        return QLatin1String(FWhy);
    return QString::fromLocal8Bit(std::strerror(FError));
}

QString TContentHandle::ProcPath() const
{
    return IsOpen() ? QString::fromLatin1(ProcName(FHandle)) : QString();
}

// Reopening gives a separate offset, which dup would share with this handle. On success AFile owns
// the new descriptor and closes it; until then it is closed here.
bool TContentHandle::OpenQFile(QFile& AFile) const
{
    if (!IsOpen())
        return false;
    // The same file through its descriptor's name, with an offset of its own.
    const int handle = ::open(ProcName(FHandle).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0)
        return false;
    struct stat st {};
    if (::fstat(handle, &st) != 0 || st.st_dev != FStat.st_dev || st.st_ino != FStat.st_ino
        || !AFile.open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(handle);
        return false;
    }
    return true;
}

// The caller must close the returned descriptor; this object counts as closed afterwards. Answers
// -1 if nothing was open.
int TContentHandle::Release()
{
    return std::exchange(FHandle, -1);
}

ssize_t TContentHandle::Read(void* ABuffer, std::size_t ACount)
{
    if (!IsOpen()) {
        errno = EBADF;
        return -1;
    }
    // Reaching the limit looks like the end of the file to the caller.
    if (FPos >= FLimit)
        return 0;
    ACount = static_cast<std::size_t>(std::min<std::uint64_t>(ACount, FLimit - FPos));
    for (;;) {
        const ssize_t n = ::read(FHandle, ABuffer, ACount);
        if (n >= 0) {
            FPos += static_cast<std::uint64_t>(n);
            return n;
        }
        if (errno != EINTR)
            return -1;
    }
}

// Moves on from the current position. Going past the end is no error for lseek; the next Read then
// returns 0.
bool TContentHandle::Skip(std::uint64_t ACount)
{
    const off_t at = ::lseek(FHandle, static_cast<off_t>(ACount), SEEK_CUR);
    if (at < 0)
        return false;
    FPos = static_cast<std::uint64_t>(at);
    return true;
}

// Reads from the current position to the end, without the limit that Read applies; AMaxSize is the
// bound here.
std::optional<QByteArray> TContentHandle::ReadAll(qint64 AMaxSize, QString* AError)
{
    auto fail = [AError](const QString& AWhy) {
        if (AError)
            *AError = AWhy;
        return std::nullopt;
    };
    if (!IsOpen())
        return fail(Reason());
    const QString tooLarge = QStringLiteral("is larger than %1 bytes").arg(AMaxSize);
    // Turns down a large file before memory is reserved. The size is the one taken at opening, so
    // the loop checks again for a file that has grown since.
    if (FStat.st_size > AMaxSize)
        return fail(tooLarge);
    QByteArray data;
    data.reserve(static_cast<qsizetype>(FStat.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(FHandle, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(QStringLiteral("could not be read: ") + QString::fromLocal8Bit(std::strerror(errno)));
        if (n == 0)
            break;
        FPos += static_cast<std::uint64_t>(n);
        // Tested before appending, so data never exceeds AMaxSize; exactly AMaxSize bytes are
        // still accepted.
        if (data.size() + n > AMaxSize)
            return fail(tooLarge);
        data.append(chunk, static_cast<qsizetype>(n));
    }
    return data;
}
