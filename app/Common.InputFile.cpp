/*
 * Opens and reads files while refusing anything that is not a regular file, such as a pipe, device
 * or folder. The descriptor is opened first and its type checked on the open descriptor, then a
 * QFile takes it over, and the bounded read goes through that QFile. Failures come back as -1,
 * false or nullopt, with a text where the caller passed a place for one.
 */
#include "Common.InputFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Fail(QString* AError, const QString& AText)
{
    if (AError)
        *AError = AText;
    return false;
}

} // namespace

int OpenRegularDescriptor(const QByteArray& ANativePath, bool AFollowLinks)
{
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (AFollowLinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(ANativePath.constData(), flags);
    if (fd < 0)
        return -1;
    // Checking the descriptor, not the path, ensures that the file examined is the one later read,
    // even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close, which may change errno itself; OpenRegularFile tells this refusal from
        // other errors by EINVAL.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool OpenRegularFile(QFile& AFile, const QString& AFileName, QString* AError)
{
    const int fd = OpenRegularDescriptor(QFile::encodeName(AFileName), true);
    if (fd < 0) {
        if (errno == EINVAL)
            return Fail(AError, AFileName + QStringLiteral(" is not a regular file"));
        return Fail(AError, QStringLiteral("Cannot open ") + AFileName + QStringLiteral(": ")
                                + QString::fromLocal8Bit(std::strerror(errno)));
    }
    // AutoCloseHandle hands the descriptor to AFile; when open fails it is still ours and must be
    // closed here.
    if (!AFile.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Fail(AError, QStringLiteral("Cannot open ") + AFileName + QStringLiteral(": ") + AFile.errorString());
    }
    return true;
}

std::optional<QByteArray> ReadRegularFile(const QString& AFileName, qint64 AMaxSize, QString* AError)
{
    QFile file;
    if (!OpenRegularFile(file, AFileName, AError))
        return std::nullopt;
    const QString tooLarge = AFileName + QStringLiteral(" is larger than %1 bytes").arg(AMaxSize);
    if (file.size() > AMaxSize) {
        Fail(AError, tooLarge);
        return std::nullopt;
    }
    // Read to its end, which may lie beyond the size a growing file had.
    QByteArray data;
    data.reserve(file.size());
    char chunk[65536];
    for (;;) {
        const qint64 n = file.read(chunk, sizeof chunk);
        if (n < 0) {
            Fail(AError, QStringLiteral("Cannot read ") + AFileName + QStringLiteral(": ") + file.errorString());
            return std::nullopt;
        }
        if (n == 0)
            break;
        // Checked before appending, so data never exceeds the limit: with 100000 allowed, 65536
        // bytes held and 40000 just read, the sum 105536 is refused.
        if (data.size() + n > AMaxSize) {
            Fail(AError, tooLarge);
            return std::nullopt;
        }
        data.append(chunk, static_cast<qsizetype>(n));
    }
    return data;
}
