/*
 * Replaces a file by filling a temporary one beside it and renaming that over the target. The
 * three public functions differ only in how the content arrives (a byte array, a callback given a
 * name, a callback given a descriptor) and pass it as a fill step to ReplaceAtomically. That
 * function keeps the order which makes the result whole: create, set permissions, fill, sync,
 * close, rename, sync the folder. TTempFileGuard owns the descriptor and the temporary name
 * throughout, so an early return or an exception cleans up both.
 */
#include "Common.AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The error number comes in as an argument, so callers read errno before the text is built.
// "Cannot sync", a.txt and EIO give: Cannot sync "a.txt": Input/output error.
QString SystemError(const QString& What, const QString& Path, int Error)
{
    return What + QStringLiteral(" \"") + Path + QStringLiteral("\": ") + QString::fromLocal8Bit(std::strerror(Error));
}

// An empty Fault never fails a step.
bool Fails(const TAtomicWriteFault& Fault, TAtomicWriteStep Step)
{
    return Fault && Fault(Step);
}

// Closes the descriptor and removes the temporary file unless released.
class TTempFileGuard
{
public:
    TTempFileGuard(int Fd, QByteArray Path) : FFd(Fd), FPath(std::move(Path)) {}
    ~TTempFileGuard()
    {
        if (FFd >= 0)
            ::close(FFd);
        if (!FReleased)
            ::unlink(FPath.constData());
    }
    TTempFileGuard(const TTempFileGuard&) = delete;
    TTempFileGuard& operator=(const TTempFileGuard&) = delete;
    int Fd() const { return FFd; }
    const QByteArray& Path() const { return FPath; }
    // Closes early so that the caller sees the result. The descriptor is forgotten even on an
    // error, because Linux has freed its number by then and a second close could hit another file.
    int Close()
    {
        const int rc = ::close(FFd);
        FFd = -1;
        return rc;
    }
    // Called once the rename has succeeded: the temporary name is no longer the guard's to remove.
    void Release() { FReleased = true; }

private:
    int FFd;
    QByteArray FPath;
    bool FReleased = false;
};

// Creates ".<name>.tmp-<random>" beside the target. The mode given to open()
// passes through the umask (and a default ACL), exactly as for any new file.
int CreateTemp(const QByteArray& Prefix, mode_t Mode, QByteArray& Path)
{
    // O_EXCL refuses a name that is already taken, even by a symbolic link, and only that case
    // draws a new random name. Other errors go back at once with errno set for the caller.
    for (int attempt = 0; attempt < 100; ++attempt) {
        Path = Prefix + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Makes the new folder entry itself durable; syncing the file covers only its content and
// metadata.
void SyncFolder(const QByteArray& Folder)
{
    const int fd = ::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);   // best effort: the rename itself already happened
        ::close(fd);
    }
}

// Fills the open temporary file; answers false and the reason on failure.
using TFill = std::function<bool(TTempFileGuard& Temp, QString& Error)>;

bool ReplaceAtomically(const QString& FileName, QString* ErrorText, const TAtomicWriteFault& Fault,
                       TNewFileMode NewMode, const TFill& Fill)
{
    // Returns false so that each failing step can report and leave in one statement.
    auto fail = [&](const QString& Text) {
        if (ErrorText)
            *ErrorText = Text;
        return false;
    };

    // A symbolic link stays a link: the file it points to is replaced.
    const QFileInfo given(FileName);
    const QFileInfo info = given.isSymLink() ? QFileInfo(given.symLinkTarget()) : given;
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    // The temporary file has to be in the target's folder, since rename cannot cross file systems.
    const QByteArray prefix =
        QFile::encodeName(info.absolutePath() + QLatin1Char('/') + QLatin1Char('.') + info.fileName()) + ".tmp-";

    struct stat existing {};
    const bool exists = ::stat(target.constData(), &existing) == 0;
    // Only a new file under FromUmask starts with 0666, which a umask of 022 turns into 0644.
    // Otherwise the file starts as 0600, so the content is never open to more users than the final
    // bits allow: a target with 0640 is written as 0600 first and gets its 0640 from fchmod.
    const mode_t createMode = !exists && NewMode == TNewFileMode::FromUmask ? 0666 : S_IRUSR | S_IWUSR;

    if (Fails(Fault, TAtomicWriteStep::CreateTemp))
        return fail(SystemError(QStringLiteral("Cannot create a temporary file for"), FileName, EACCES));
    QByteArray tempPath;
    const int fd = CreateTemp(prefix, createMode, tempPath);
    if (fd < 0)
        return fail(SystemError(QStringLiteral("Cannot create a temporary file for"), FileName, errno));
    // From here on, each return before Release deletes the temporary file.
    TTempFileGuard guard(fd, tempPath);

    // A new document keeps what open() gave it under the umask.
    if ((exists || NewMode == TNewFileMode::OwnerOnly)
        && ::fchmod(fd, exists ? existing.st_mode & 07777 : S_IRUSR | S_IWUSR) != 0)
        return fail(SystemError(QStringLiteral("Cannot set the permissions of"), FileName, errno));

    if (Fails(Fault, TAtomicWriteStep::Write))
        return fail(SystemError(QStringLiteral("Cannot write"), FileName, ENOSPC));
    QString error;
    if (!Fill(guard, error))
        return fail(error);

    if (Fails(Fault, TAtomicWriteStep::Sync))
        return fail(SystemError(QStringLiteral("Cannot sync"), FileName, EIO));
    // Syncs the file whichever descriptor wrote it.
    if (::fsync(guard.Fd()) != 0)
        return fail(SystemError(QStringLiteral("Cannot sync"), FileName, errno));
    // Close can still report a delayed write error, so it has to succeed before the old file is
    // given up.
    if (guard.Close() != 0)
        return fail(SystemError(QStringLiteral("Cannot write"), FileName, errno));

    if (Fails(Fault, TAtomicWriteStep::Rename))
        return fail(SystemError(QStringLiteral("Cannot replace"), FileName, EBUSY));
    // The switch is a single step: another process opening the target finds either the old file or
    // the complete new one.
    if (::rename(tempPath.constData(), target.constData()) != 0)
        return fail(SystemError(QStringLiteral("Cannot replace"), FileName, errno));
    guard.Release();
    SyncFolder(folder);
    return true;
}

} // namespace

bool WriteFileAtomically(const QString& FileName, const QByteArray& Data, QString* ErrorText,
                         const TAtomicWriteFault& Fault, TNewFileMode NewMode)
{
    return ReplaceAtomically(FileName, ErrorText, Fault, NewMode, [&](TTempFileGuard& Temp, QString& Error) {
        const char* p = Data.constData();
        qint64 left = Data.size();
        // A write may take only part of the data: if 4 of 10 bytes go out, p moves on by 4 and
        // left becomes 6. Empty Data skips the loop and yields an empty file.
        while (left > 0) {
            const ssize_t n = ::write(Temp.Fd(), p, static_cast<size_t>(left));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                Error = SystemError(QStringLiteral("Cannot write"), FileName, errno);
                return false;
            }
            p += n;
            left -= n;
        }
        return true;
    });
}

bool ProduceFileAtomically(const QString& FileName, const TAtomicFileProducer& Produce, QString* ErrorText,
                           TNewFileMode NewMode)
{
    return ReplaceAtomically(FileName, ErrorText, {}, NewMode, [&](TTempFileGuard& Temp, QString& Error) {
        // Produce must write into the existing file, not put another in its place: the permissions
        // were set and the sync is done through the descriptor opened earlier.
        return Produce(QFile::decodeName(Temp.Path()), &Error);
    });
}

bool FillFileAtomically(const QString& FileName, const TAtomicFileFill& Fill, QString* ErrorText, TNewFileMode NewMode)
{
    // Fill borrows the descriptor and must leave it open, as it is synced and closed afterwards.
    return ReplaceAtomically(FileName, ErrorText, {}, NewMode,
                             [&](TTempFileGuard& Temp, QString& Error) { return Fill(Temp.Fd(), &Error); });
}
