/*
 * Offers renames, removals, links, copies and folder creation by path, as thin layers over system
 * calls that answer 0 or the errno value of the step that failed. NativePath turns a QString into
 * the bytes the system takes, and the operations a test may fail first ask a hook through the
 * process-wide GFaults pointer. A copy by path runs in three layers: CopyFileNoReplace opens the
 * source, CopyDescriptor creates the target and removes it on failure, CopyInto fills and syncs
 * it. ParentOf and NameOf work on the text alone.
 */
#include "Common.FileOps.Linux.h"

#include "Common.FileCopy.Linux.h"
#include "Common.InputFile.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FileOps::TFd;

// Null while no scope is installed. The pointer does not own the object, which must outlive its
// TScope.
std::atomic<TFileOpsFaults*> GFaults{nullptr};

template <typename THook, typename... TArgs>
int AskHook(THook TFileOpsFaults::*Hook, const TArgs&... Args)
{
    TFileOpsFaults* faults = GFaults.load(std::memory_order_acquire);
    // An unset hook has to be caught here: calling an empty std::function throws
    // std::bad_function_call.
    if (faults == nullptr || !(faults->*Hook))
        return 0;
    return (faults->*Hook)(Args...);
}

// Pass the result of the system call directly: errno is read here and must not be overwritten in
// between.
int ErrnoOr(int Result) { return Result == 0 ? 0 : errno; }

// The fallback of RenameNoReplace for file systems without RENAME_NOREPLACE.
int RenameNoReplaceFallback(const QByteArray& From, const QByteArray& To)
{
    struct stat st {};
    if (::lstat(From.constData(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        // link() itself fails with EEXIST when To is taken, so for files the system keeps the
        // no-replace rule.
        if (::link(From.constData(), To.constData()) == 0) {
            if (::unlink(From.constData()) == 0)
                return 0;
            // Saved first, since the unlink that takes the new name back may set errno itself.
            const int err = errno;
            ::unlink(To.constData());
            return err;
        }
        const int err = errno;
        if (err != EPERM && err != EOPNOTSUPP && err != EMLINK)
            return err;
        // No hard links on this file system: fall through to a checked rename.
    }
    // lstat, so a dangling symbolic link at To counts as an entry too. Only ENOENT lets the rename
    // run; after another failure the target is unknown and the errno is returned.
    struct stat target {};
    if (::lstat(To.constData(), &target) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ErrnoOr(::rename(From.constData(), To.constData()));
}

} // namespace

TFileOpsFaults* TFileOpsFaults::Current()
{
    return GFaults.load(std::memory_order_acquire);
}

// The exchange keeps the object installed before, so scopes may nest as long as they end in
// reverse order.
TFileOpsFaults::TScope::TScope(TFileOpsFaults& Faults)
    : FPrevious(GFaults.exchange(&Faults, std::memory_order_acq_rel))
{
}

TFileOpsFaults::TScope::~TScope()
{
    GFaults.store(FPrevious, std::memory_order_release);
}

namespace FileOps {

QByteArray NativePath(const QString& Path)
{
    // Without surrogates a path takes Qt's direct UTF-8 encoder, several
    // times cheaper than the locale's converter and the same bytes here; a
    // surrogate pair or a lone one keeps the converter.
    if (Path.isNull() || std::any_of(Path.cbegin(), Path.cend(), [](QChar c) { return c.isSurrogate(); }))
        return QFile::encodeName(Path);
    return Path.toUtf8();
}

void AppendNativePath(QByteArray& Out, const QString& Path)
{
    const char16_t* text = reinterpret_cast<const char16_t*>(Path.constData());
    const qsizetype length = Path.size();
    if (!std::all_of(text, text + length, [](char16_t c) { return c < 0x80; })) {
        Out += NativePath(Path);
        return;
    }
    const qsizetype at = Out.size();
    // Out grows once and is filled in place: "/tmp/a" adds 6 bytes, one for each UTF-16 unit. This
    // holds only because the check above found nothing but ASCII.
    Out.resize(at + length);
    std::transform(text, text + length, Out.data() + at, [](char16_t c) { return char(c); });
}

int LStat(const QString& Path, struct stat& St)
{
    return ErrnoOr(::lstat(NativePath(Path).constData(), &St));
}

bool IsGone(const QString& Path)
{
    struct stat st {};
    return LStat(Path, st) == ENOENT;
}

int RenameNoReplace(const QString& From, const QString& To)
{
    if (const int fault = AskHook(&TFileOpsFaults::OnRename, From, To))
        return fault;
    const QByteArray from = NativePath(From);
    const QByteArray to = NativePath(To);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    // These three say that RENAME_NOREPLACE is not supported here. EEXIST is returned at once, so
    // a taken target does not reach the fallback.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    return RenameNoReplaceFallback(from, to);
}

int RenameReplace(const QString& From, const QString& To)
{
    if (const int fault = AskHook(&TFileOpsFaults::OnRename, From, To))
        return fault;
    return ErrnoOr(::rename(NativePath(From).constData(), NativePath(To).constData()));
}

int RemoveFile(const QString& Path)
{
    if (const int fault = AskHook(&TFileOpsFaults::OnDelete, Path))
        return fault;
    return ErrnoOr(::unlink(NativePath(Path).constData()));
}

int RemoveEmptyFolder(const QString& Path)
{
    if (const int fault = AskHook(&TFileOpsFaults::OnDelete, Path))
        return fault;
    return ErrnoOr(::rmdir(NativePath(Path).constData()));
}

int MakeSymlink(const QString& Target, const QString& LinkPath)
{
    if (const int fault = AskHook(&TFileOpsFaults::OnCreateLink, LinkPath))
        return fault;
    return ErrnoOr(::symlink(NativePath(Target).constData(), NativePath(LinkPath).constData()));
}

int MakeHardLink(const QString& Source, const QString& LinkPath)
{
    if (const int fault = AskHook(&TFileOpsFaults::OnCreateLink, LinkPath))
        return fault;
    // AT_SYMLINK_FOLLOW links the file a symbolic link at Source leads to; without it the link
    // itself would get a second name.
    return ErrnoOr(::linkat(AT_FDCWD, NativePath(Source).constData(), AT_FDCWD,
                            NativePath(LinkPath).constData(), AT_SYMLINK_FOLLOW));
}

int CopyFileNoReplace(const QString& From, const QString& To)
{
    // A pipe put in the file's place must not hang the open.
    TFd in(OpenRegularDescriptor(NativePath(From), true));
    if (in.Get() < 0)
        return errno;
    return CopyDescriptor(in.Get(), AT_FDCWD, NativePath(To));
}

int CopyDescriptor(int In, int OutFolder, const QByteArray& OutName, const QString& ShownTarget, TCopyWhat What)
{
    struct stat st {};
    if (::fstat(In, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    // Mode 0600 keeps the content private until CopyInto sets the final mode. A name that exists
    // fails here with EEXIST and returns before the unlinkat below, so that entry is left alone.
    TFd out(::openat(OutFolder, OutName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.Get() < 0)
        return errno;
    int err = CopyInto(In, out.Get(), ShownTarget.isEmpty() ? QFile::decodeName(OutName) : ShownTarget, What);
    // Closed by hand because a file system may report a failed write only at close. Release()
    // comes first, or the destructor would close the same number a second time.
    if (err == 0)
        err = ErrnoOr(::close(out.Release()));
    if (err != 0)
        ::unlinkat(OutFolder, OutName.constData(), 0);  // only ever the file we created above
    return err;
}

// The order matters: content first, since writing changes the times; then metadata; the sync last,
// so that it covers both. The OnCopy hook sits after the content, so a test can fail a copy whose
// data is already written.
int CopyInto(int In, int Out, const QString& ShownTarget, TCopyWhat What)
{
    int err = FileCopy::CopyContent(In, Out);
    if (err == 0)
        err = AskHook(&TFileOpsFaults::OnCopy, ShownTarget);
    if (err == 0 && What == TCopyWhat::cwAll) {
        err = FileCopy::CopyMetadata(In, Out, ShownTarget);
    } else if (err == 0) {
        struct stat st {};
        err = ErrnoOr(::fstat(In, &st));
        // Ownership is kept where we may set it (as root); the mode after it,
        // since a change of owner clears the set-id bits.
        if (err == 0 && ::fchown(Out, st.st_uid, st.st_gid) != 0) { /* not ours to give away */ }
        // The mask 07777 keeps the permission, set-id and sticky bits and drops the file type.
        if (err == 0)
            err = ErrnoOr(::fchmod(Out, st.st_mode & 07777));
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (err == 0)
            err = ErrnoOr(::futimens(Out, times));
    }
    if (err == 0)
        err = ErrnoOr(::fsync(Out));
    return err;
}

int OpenFolderForListing(const QString& Path, int& Fd)
{
    Fd = -1;
    if (const int fault = AskHook(&TFileOpsFaults::OnListFolder, Path))
        return fault;
    Fd = ::open(NativePath(Path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return Fd >= 0 ? 0 : errno;
}

// Works from the top down: for "/a/b" it makes "/a" at i = 2 and "/a/b" at i = 4, the end of the
// path. Failures of mkdir are passed over; the stat at the end decides, and it accepts a link to a
// folder.
int MakePrivateFolders(const QString& Folder)
{
    const QByteArray path = NativePath(Folder);
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        ::mkdir(path.left(i).constData(), 0700);  // one that exists already is fine
    }
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

namespace {
// Stops at one character, so the root stays "/".
QString WithoutTrailingSlash(const QString& Path)
{
    QString p = Path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}
} // namespace

// "/a/b/" gives "/a", "/a" gives "/", and a name without a slash gives an empty string.
QString ParentOf(const QString& Path)
{
    const QString p = WithoutTrailingSlash(Path);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    return slash == 0 ? QStringLiteral("/") : p.left(slash);
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole name. For "/" the result is
// empty, which TFolderEntry refuses with EINVAL.
QString NameOf(const QString& Path)
{
    const QString p = WithoutTrailingSlash(Path);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace FileOps
