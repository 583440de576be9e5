/*
 * Writes the new content to a hidden sibling of the target and makes it visible with one rename.
 * The order is fixed: create, set permissions, write, sync, close, rename, sync the folder. A
 * guard owns the descriptor and the temporary name, so an early return needs no clean-up of its
 * own. The caller's hook can force a failure at four of the steps, which then takes the same exit
 * as a real one.
 */
#include "Common.AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString SystemError(const QString& What, const QString& Path, int Error)
{
    return What + QStringLiteral(" \"") + Path + QStringLiteral("\": ") + QString::fromLocal8Bit(std::strerror(Error));
}

bool Fails(const TAtomicWriteFault& Fault, TAtomicWriteStep Step)
{
    // An empty hook tests false, so without one no step is made to fail.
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
    int Fd() const { return FFd; }
    int Close()
    {
        const int rc = ::close(FFd);
        // Forgotten even when close fails, so the destructor does not close a number that may by
        // then belong to another open file.
        FFd = -1;
        return rc;
    }
    void Release() { FReleased = true; }

private:
    int FFd;
    QByteArray FPath;
    bool FReleased = false;
};

// Syncing the directory puts the renamed entry itself on disk; syncing the file covers only its
// content.
void SyncFolder(const QByteArray& Folder)
{
    const int fd = ::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);   // best effort: the rename itself already happened
        ::close(fd);
    }
}

} // namespace

bool WriteFileAtomically(const QString& FileName, const QByteArray& Data, QString* ErrorText,
                         const TAtomicWriteFault& Fault)
{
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
    // rename cannot cross file systems, hence the same folder: /d/a.txt gets /d/.a.txt.tmp- plus
    // six characters that mkostemp fills in place.
    QByteArray temp = QFile::encodeName(info.absolutePath() + QLatin1Char('/') + QLatin1Char('.') + info.fileName())
                      + ".tmp-XXXXXX";

    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat existing {};
    if (::stat(target.constData(), &existing) == 0)
        mode = existing.st_mode & 07777;

    if (Fails(Fault, TAtomicWriteStep::CreateTemp))
        return fail(SystemError(QStringLiteral("Cannot create a temporary file for"), FileName, EACCES));
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(SystemError(QStringLiteral("Cannot create a temporary file for"), FileName, errno));
    TTempFileGuard guard(fd, temp);

    if (::fchmod(fd, mode) != 0)
        return fail(SystemError(QStringLiteral("Cannot set the permissions of"), FileName, errno));

    const char* p = Data.constData();
    qint64 left = Data.size();
    while (left > 0) {
        if (Fails(Fault, TAtomicWriteStep::Write))
            return fail(SystemError(QStringLiteral("Cannot write"), FileName, ENOSPC));
        // write may take fewer bytes than asked: if 4096 of 10000 go out, 5904 are left for the
        // next round.
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(SystemError(QStringLiteral("Cannot write"), FileName, errno));
        }
        p += n;
        left -= n;
    }
    // Empty data skips the loop, so the hook is asked about the write step here.
    if (Data.isEmpty() && Fails(Fault, TAtomicWriteStep::Write))
        return fail(SystemError(QStringLiteral("Cannot write"), FileName, ENOSPC));

    if (Fails(Fault, TAtomicWriteStep::Sync))
        return fail(SystemError(QStringLiteral("Cannot sync"), FileName, EIO));
    // Must come before the rename, or a crash could leave the new name pointing at data that never
    // reached the disk.
    if (::fsync(fd) != 0)
        return fail(SystemError(QStringLiteral("Cannot sync"), FileName, errno));
    // close can still report a write error, so it is checked while the old file is in place.
    if (guard.Close() != 0)
        return fail(SystemError(QStringLiteral("Cannot write"), FileName, errno));

    if (Fails(Fault, TAtomicWriteStep::Rename))
        return fail(SystemError(QStringLiteral("Cannot replace"), FileName, EBUSY));
    if (::rename(temp.constData(), target.constData()) != 0)
        return fail(SystemError(QStringLiteral("Cannot replace"), FileName, errno));
    // The temporary name is gone after the rename, so the guard has nothing left to remove.
    guard.Release();
    SyncFolder(folder);
    return true;
}
