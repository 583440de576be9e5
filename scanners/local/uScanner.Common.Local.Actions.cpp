// The operations of the local scanner that change files on disk: delete,
// Trash, move, rename, link, and the undo of each. They run on the engine's
// action worker, one item at a time. None of them ever replaces an existing
// file, and a failure leaves the item's fields as they were.

#include "uScanner.Common.Local.h"

#include "Common.AppLog.h"
#include "Common.ContentHandle.h"
#include "Common.FileOps.Linux.h"
#include "uPlatformUtils.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TEntryState = TLocalFile::TEntryState;

const QString& ChangedReason()
{
    static const QString reason = QStringLiteral("The file has changed since it was scanned");
    return reason;
}

const QString& NoKeptCopyReason()
{
    static const QString reason = QStringLiteral("No other copy of it is left on disk unchanged since the scan");
    return reason;
}

const QString& TooLongReason()
{
    static const QString reason =
        QStringLiteral("The path is longer than the 4096 bytes the system accepts for this action");
    return reason;
}

// The system takes a path of fewer than PATH_MAX bytes; a deeper file is
// reached only through the descriptors of its folders, which the actions do
// not hold: they refuse it rather than act on a path the system cuts short.
bool WithinReach(const QString& APath)
{
    return FileOps::NativePath(APath).size() < PATH_MAX;
}

TLocalFile* AsLocal(TFileInfo& AFile)
{
    return dynamic_cast<TLocalFile*>(&AFile);
}

QString SystemMessage(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

void LogError(const QString& AText, const QString& AReason)
{
    AppLog().WriteLog(AText + QLatin1Char('\n') + AReason, TLogLevel::Errors);
}

void LogInfo(const QString& AText)
{
    AppLog().WriteLog(AText, TLogLevel::All);
}

void LogLockingProcess(const QString& APath)
{
    if (!IsFileLocked(APath))
        return;
    const QString process = GetLockingProcess(APath);
    if (!process.isEmpty())
        AppLog().WriteLog(QStringLiteral("File is locked by another process: ") + process, TLogLevel::Warnings);
}

QString FolderOf(const QString& APath)
{
    return APath.left(APath.lastIndexOf(QLatin1Char('/')) + 1);
}

QByteArray Native(const QString& APath)
{
    return QFile::encodeName(APath);
}

// Creates AFolder and its missing parents, appending to ACreated (when
// given) each folder it made, outermost first, with a trailing "/". 0 or errno.
int MakeFolders(const QString& AFolder, QStringList* ACreated = nullptr)
{
    QString path = AFolder;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    struct stat st {};
    if (::stat(Native(path).constData(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (errno != ENOENT)
        return errno;
    const QString parent = path.left(path.lastIndexOf(QLatin1Char('/')));
    if (!parent.isEmpty() && parent != path)
        if (const int err = MakeFolders(parent, ACreated))
            return err;
    if (::mkdir(Native(path).constData(), 0777) != 0)
        return errno == EEXIST ? 0 : errno;
    if (ACreated)
        ACreated->append(path + QLatin1Char('/'));
    return 0;
}

// Removes the folders (innermost last in the list) that are still empty.
void RemoveEmptyMadeFolders(const QStringList& AFolders)
{
    for (auto it = AFolders.crbegin(); it != AFolders.crend(); ++it)
        ::rmdir(Native(*it).constData());
}

// Makes a rename into the folder last through a crash before the source goes.
void SyncFolder(const QString& AFolder)
{
    const int fd = ::open(Native(AFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Logs the refusal when one of the paths is out of reach.
bool OutOfReach(const QString& AFailure, std::initializer_list<QString> APaths)
{
    for (const QString& path : APaths)
        if (!WithinReach(path)) {
            AppLog().WriteLog(AFailure + QLatin1Char('\n') + TooLongReason(), TLogLevel::Errors);
            return true;
        }
    return false;
}

using TInode = std::pair<dev_t, ino_t>;

TInode InodeOf(const TLocalFile& AFile)
{
    return {AFile.Device(), AFile.Inode()};
}

// Gives the rebuilt file at APath the modification time and mode the item's
// file had when the scan found it; the copy has its twin's. 0 or errno.
int TakeScannedTimeAndMode(const QString& APath, const TLocalFile& AFile)
{
    if (AFile.Inode() == 0)
        return 0;  // not made from a listing: nothing known to put back
    const QByteArray path = Native(APath);
    if (::chmod(path.constData(), AFile.Permissions()) != 0)
        return errno;
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(AFile.ModifiedNs() / 1'000'000'000),
                                       static_cast<long>(AFile.ModifiedNs() % 1'000'000'000)}};
    return ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Closes a descriptor on every way out.
class TFdGuard final
{
public:
    explicit TFdGuard(int AFd) : FFd(AFd) {}
    ~TFdGuard()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFdGuard(const TFdGuard&) = delete;
    TFdGuard& operator=(const TFdGuard&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

// The item's content opened for reading: a regular file that is still the
// inode and size the scan listed (a link's target for a link item); never a
// pipe or a device. -1 otherwise.
int OpenListedContent(const TLocalFile& AFile)
{
    return TContentHandle(Native(AFile.FullName()),
                          TContentIdentity{AFile.Device(), AFile.Inode(), AFile.Size(), AFile.IsSymLink()})
        .Release();
}

// Reads ACount bytes from AFd into ABuffer, fewer only at the end; the
// count read, or -1.
ssize_t ReadBlock(int AFd, char* ABuffer, std::size_t ACount)
{
    std::size_t done = 0;
    while (done < ACount) {
        const ssize_t n = ::read(AFd, ABuffer + done, ACount - done);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// Whether the two items' files (of one size) hold the same bytes, read side
// by side to the first difference, never past the listed size. The reading
// spends from ABudget; a pair it cannot afford is not read and answers false.
bool SameBytes(const TLocalFile& A, const TLocalFile& B, std::int64_t& ABudget)
{
    if (A.Size() != B.Size() || 2 * A.Size() > ABudget)
        return false;
    ABudget -= 2 * A.Size();
    const TFdGuard a(OpenListedContent(A));
    const TFdGuard b(OpenListedContent(B));
    if (a.Get() < 0 || b.Get() < 0)
        return false;
    constexpr std::int64_t Block = 1 << 16;
    std::vector<char> bufferA(Block);
    std::vector<char> bufferB(Block);
    for (std::int64_t left = A.Size(); left > 0;) {
        const auto count = static_cast<std::size_t>(std::min(left, Block));
        const ssize_t gotA = ReadBlock(a.Get(), bufferA.data(), count);
        const ssize_t gotB = ReadBlock(b.Get(), bufferB.data(), count);
        if (gotA != static_cast<ssize_t>(count) || gotB != gotA
            || std::memcmp(bufferA.data(), bufferB.data(), count) != 0)
            return false;
        left -= gotA;
    }
    return true;
}

bool IsRegularFile(const QString& APath)
{
    struct stat st {};
    return ::lstat(Native(APath).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// A new entry under a free temporary name beside ATarget, made by AMake
// (which answers EEXIST when the name is taken). 0 or errno.
template <typename TMake>
int MakeTemporary(const QString& ATarget, QString& ATemp, TMake&& AMake)
{
    const QString prefix = FolderOf(ATarget) + QStringLiteral(".korvane-") + QString::number(::getpid()) + QLatin1Char('-');
    for (int n = 0; n < 1000; ++n) {
        ATemp = prefix + QString::number(n) + QStringLiteral(".tmp");
        const int err = AMake(ATemp);
        if (err != EEXIST)
            return err;
    }
    return EEXIST;
}

int MakeLinkCopy(const QString& ALink, const QString& ANewLink)
{
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(Native(ALink).constData(), target.data(), static_cast<size_t>(target.size()));
    if (length < 0)
        return errno;
    if (length >= target.size())
        return ENAMETOOLONG;
    target.truncate(length);
    return ::symlink(target.constData(), Native(ANewLink).constData()) == 0 ? 0 : errno;
}

// Another volume: copy under a temporary name (synced), rename into place,
// then remove the source. When the source cannot be removed, the copy goes
// again, so the file is never in two places.
int MoveAcrossDevices(const QString& AFrom, const QString& ATo)
{
    struct stat st {};
    if (::lstat(Native(AFrom).constData(), &st) != 0)
        return errno;
    QString temp;
    int err = EXDEV;
    if (S_ISLNK(st.st_mode))
        err = MakeTemporary(ATo, temp, [&](const QString& ATemp) { return MakeLinkCopy(AFrom, ATemp); });
    else if (S_ISREG(st.st_mode))
        err = MakeTemporary(ATo, temp, [&](const QString& ATemp) { return CopyFileNoReplace(AFrom, ATemp); });
    if (err != 0)
        return err;
    err = RenameNoReplace(temp, ATo);
    if (err != 0) {
        DeleteFileEntry(temp);
        return err;
    }
    SyncFolder(FolderOf(ATo));
    err = DeleteFileEntry(AFrom);
    if (err != 0 && err != ENOENT) {
        DeleteFileEntry(ATo);
        return err;
    }
    return 0;
}

// Moves a file or link, never over anything at ATo. 0 or errno.
int MoveEntry(const QString& AFrom, const QString& ATo)
{
    const int err = RenameNoReplace(AFrom, ATo);
    return err == EXDEV ? MoveAcrossDevices(AFrom, ATo) : err;
}

// "photo.jpg" with n: "photo (n).jpg"; ".bashrc": " (n).bashrc"; "README": "README (n)".
QString NumberedName(const QString& AName, int ANumber)
{
    const QString number = QStringLiteral(" (%1)").arg(ANumber);
    const qsizetype dot = AName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return AName + number;
    return AName.left(dot) + number + AName.mid(dot);
}

// A bare file name: anything else could place the file in another folder.
bool IsPlainName(const QString& AName)
{
    return !AName.isEmpty() && AName != QLatin1String(".") && AName != QLatin1String("..")
           && !AName.contains(QLatin1Char('/')) && !AName.contains(QChar(0));
}

} // namespace

// ---- The copy that stays -----------------------------------------------------

bool TScannerLocal::CheckKeptCopy(TFileInfo& AFile, QString& AReason)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return TScanner::CheckKeptCopy(AFile, AReason);
    if (!WithinReach(file->FullName())) {
        AReason = TooLongReason();
        return false;
    }
    switch (file->CheckEntry()) {
    case TEntryState::esGone:
        return true;  // nothing of it is left to lose
    case TEntryState::esChanged:
        AReason = ChangedReason();
        return false;
    case TEntryState::esUnknown:
        AReason = QStringLiteral("The file cannot be examined");
        return false;
    case TEntryState::esUnchanged:
        break;
    }
    if (const TGroup* group = file->Group())
        for (const TFileInfo* other : group->Files()) {
            const auto* copy = dynamic_cast<const TLocalFile*>(other);
            if (copy && copy != file && !copy->IsResolved() && copy->CheckEntry() == TEntryState::esUnchanged)
                return true;
        }
    AReason = NoKeptCopyReason();
    return false;
}

bool TScannerLocal::HasIdenticalCopy(const TFileInfo& AFile, std::int64_t& AReadBudget)
{
    const auto* file = dynamic_cast<const TLocalFile*>(&AFile);
    if (!file)
        return TScanner::HasIdenticalCopy(AFile, AReadBudget);
    // An exact mode groups equal bytes only, unless it left XMP packets out.
    if (ExactMatch() && !(FSkipXMP && file->CanSkipXMP()))
        return true;
    const TGroup* group = file->Group();
    if (!group)
        return false;
    for (const TFileInfo* other : group->Files()) {
        const auto* copy = dynamic_cast<const TLocalFile*>(other);
        if (!copy || copy == file || copy->IsResolved() || copy->Size() != file->Size())
            continue;
        if (const std::optional<bool> known = KnownSameContent(*file, *copy)) {
            if (*known)
                return true;
            continue;
        }
        if (SameBytes(*file, *copy, AReadBudget))
            return true;
    }
    return false;
}

std::optional<bool> TScannerLocal::KnownSameContent(const TLocalFile&, const TLocalFile&)
{
    return std::nullopt;
}

void TScannerLocal::AcceptOwnChanges(TLocalFile& AFile, std::initializer_list<std::pair<dev_t, ino_t>> AInodes)
{
    TGroup* group = AFile.Group();
    if (!group)
        return;
    for (TFileInfo* other : group->Files()) {
        auto* member = dynamic_cast<TLocalFile*>(other);
        if (!member || member == &AFile)
            continue;
        for (const auto& [device, inode] : AInodes)
            if (inode != 0 && member->Device() == device && member->Inode() == inode) {
                member->AcceptNewChangeTime();
                break;
            }
    }
}

// ---- Delete and Trash --------------------------------------------------------

bool TScannerLocal::DeleteFile(TFileInfo& AFile, bool APermanently)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const QString path = file->FullName();
    if (OutOfReach((APermanently ? QStringLiteral("Failed to delete file: ") : QStringLiteral("Failed to move file to trash: "))
                       + file->DisplayName(),
                   {path}))
        return false;
    try {
        if (file->CheckEntry() == TEntryState::esChanged) {
            LogError((APermanently ? QStringLiteral("Failed to delete file: ") : QStringLiteral("Failed to move file to trash: "))
                         + file->DisplayName(),
                     ChangedReason());
            return false;
        }
        // The flags of a link's target are not the link's: leave them.
        if (IsRegularFile(path))
            ResetReadOnly(path);
        if (APermanently)
            return DeletePermanently(*file);
        // A Trash that refuses is a failed action: never a permanent deletion
        // the user did not ask for.
        try {
            return MoveFileToTrash(*file);
        } catch (const std::exception& e) {
            AppLog().WriteLogException(QStringLiteral("Failed to move file to trash: ") + path, e);
            return false;
        }
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to delete file ") + path, e);
        return false;
    }
}

bool TScannerLocal::DeletePermanently(TFileInfo& AFile)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const TEntryState state = file->CheckEntry();
    if (state == TEntryState::esGone)
        return true;
    if (state == TEntryState::esChanged) {
        LogError(QStringLiteral("Failed to delete file: ") + file->DisplayName(), ChangedReason());
        return false;
    }
    if (OutOfReach(QStringLiteral("Failed to delete file: ") + file->DisplayName(), {file->FullName()}))
        return false;
    TakeContentProof(*file);
    // Only ENOENT means gone; any other failure leaves the file in place.
    const int err = DeleteFileEntry(file->FullName());
    if (err == 0 || err == ENOENT) {
        AcceptOwnChanges(*file, {InodeOf(*file)});
        return true;
    }
    LogError(QStringLiteral("Failed to delete file: ") + file->DisplayName(), SystemMessage(err));
    LogLockingProcess(file->FullName());
    return false;
}

bool TScannerLocal::MoveFileToTrash(TFileInfo& AFile)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const TEntryState state = file->CheckEntry();
    if (state == TEntryState::esGone) {
        // Nothing went to the Trash, so no place there is known.
        file->SetDestLocation(QString());
        LogInfo(QStringLiteral("File moved to trash: ") + file->DisplayName());
        return true;
    }
    if (state == TEntryState::esChanged) {
        LogError(QStringLiteral("Failed to move file to trash: ") + file->DisplayName(), ChangedReason());
        return false;
    }
    if (OutOfReach(QStringLiteral("Failed to move file to trash: ") + file->DisplayName(), {file->FullName()}))
        return false;
    QString trashPath;
    int err = 0;
    if (!MoveToTrash(file->FullName(), trashPath, &err)) {
        LogError(QStringLiteral("Failed to move file to trash: ") + file->DisplayName(), SystemMessage(err));
        return false;
    }
    AcceptOwnChanges(*file, {InodeOf(*file)});
    file->SetDestLocation(trashPath);
    LogInfo(QStringLiteral("File moved to trash: ") + file->DisplayName());
    return true;
}

bool TScannerLocal::UnDeleteFile(TFileInfo& AFile, bool APermanently)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const QString path = file->FullName();
    if (OutOfReach(QStringLiteral("Failed to undelete ") + file->DisplayName(), {path, file->DestLocation()}))
        return false;
    if (!IsPathGone(path))
        return true;
    try {
        if (APermanently || file->DestLocation().isEmpty())
            return RestoreFromTwin(*file);
        int err = MakeFolders(file->GetRawPath());
        if (err == 0 && !RestoreFromTrash(file->DestLocation(), path, &err))
            err = err != 0 ? err : EIO;
        if (err == ENOENT && IsPathGone(file->DestLocation()))
            return RestoreFromTwin(*file);  // the Trash was emptied meanwhile
        if (err != 0) {
            LogError(QStringLiteral("Failed to undelete ") + file->DisplayName(), SystemMessage(err));
            return false;
        }
        file->SetDestLocation(QString());
        file->Refresh();
        AcceptOwnChanges(*file, {InodeOf(*file)});
        return !IsPathGone(path);
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to undelete ") + file->DisplayName(), e);
        return false;
    }
}

bool TScannerLocal::RestoreFromTwin(TLocalFile& AFile)
{
    return PutTwinCopy(AFile, false, QStringLiteral("Failed to undelete ") + AFile.DisplayName());
}

// Copies a group member next to the item's place under a temporary name and
// lets the proof judge that copy, so what is put in place is exactly what was
// checked, then renames it into place (over the link being undone when
// AReplaceLink, else never over anything).
bool TScannerLocal::PutTwinCopy(TLocalFile& AFile, bool AReplaceLink, const QString& AFailureText)
{
    TContentEqualityProof proof;
    {
        std::lock_guard guard(FLock);
        proof = FContentProof;
    }
    TGroup* group = AFile.Group();
    if (!group || !proof) {
        LogError(AFailureText, QStringLiteral("No copy with equal content to restore from"));
        return false;
    }
    const QString path = AFile.FullName();
    if (const int err = MakeFolders(AFile.GetRawPath())) {
        LogError(AFailureText, SystemMessage(err));
        return false;
    }
    for (TFileInfo* twin : std::vector<TFileInfo*>(group->Files())) {
        if (twin == &AFile || twin->IsResolved() || twin->Size() != AFile.Size() || !twin->Exists())
            continue;
        QString temp;
        if (MakeTemporary(path, temp, [&](const QString& ATemp) { return CopyFileNoReplace(twin->FullName(), ATemp); }) != 0)
            continue;
        if (!proof(AFile, temp)) {
            DeleteFileEntry(temp);
            continue;
        }
        if (const int err = TakeScannedTimeAndMode(temp, AFile)) {
            DeleteFileEntry(temp);
            LogError(AFailureText, SystemMessage(err));
            return false;
        }
        const int err = AReplaceLink && !IsPathGone(path) ? FileOps::RenameReplace(temp, path) : RenameNoReplace(temp, path);
        if (err != 0) {
            DeleteFileEntry(temp);
            LogError(AFailureText, SystemMessage(err));
            return false;
        }
        SyncFolder(AFile.GetRawPath());
        AFile.Refresh();
        return true;
    }
    LogError(AFailureText, QStringLiteral("No copy with equal content to restore from"));
    return false;
}

void TScannerLocal::TakeContentProof(TLocalFile& AFile)
{
    // Without a group there is no twin an undo could copy from.
    if (!AFile.Group())
        return;
    TContentProofTaker taker;
    {
        std::lock_guard guard(FLock);
        taker = FContentProofTaker;
    }
    if (taker)
        taker(AFile);
}

// ---- Move --------------------------------------------------------------------

bool TScannerLocal::MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool AKeepFolderStructure)
{
    TLocalFile* file = AsLocal(AFile);
    const auto* dest = dynamic_cast<const TLocalFolder*>(ADestFolder);
    if (!file || !dest || !dest->Exists())
        return false;
    const QString source = file->FullName();
    QString target = dest->Name() + file->Name();
    if (AKeepFolderStructure) {
        const QString root = GetVolumeRoot(file->GetRawPath());
        const qsizetype at = root.isEmpty() ? -1 : source.indexOf(root);
        target = dest->Name() + (at < 0 ? source.mid(1) : source.mid(at + root.size()));
    }
    if (OutOfReach(QStringLiteral("Failed to move file: ") + file->DisplayName(), {source, target}))
        return false;
    // The target must stay inside the destination whatever the path held.
    if (!QDir::cleanPath(target).startsWith(dest->Name())) {
        LogError(QStringLiteral("Failed to move file: ") + file->DisplayName(), SystemMessage(EINVAL));
        return false;
    }
    if (!IsPathGone(target)) {
        LogInfo(QStringLiteral("Target file already exists: ") + ToPlatformPath(target));
        return false;
    }
    QStringList created;
    try {
        int err = MakeFolders(FolderOf(target), &created);
        if (err == 0) {
            if (IsRegularFile(source))
                ResetReadOnly(source);
            err = MoveEntry(source, target);
        }
        if (err != 0) {
            RemoveEmptyMadeFolders(created);
            LogError(QStringLiteral("Failed to move file: ") + file->DisplayName(), SystemMessage(err));
            LogLockingProcess(source);
            return false;
        }
        AcceptOwnChanges(*file, {InodeOf(*file)});
        RememberMoveDestination(dest->Name());
        RememberCreatedFolders(created, target);
        file->SetDestLocation(target);
        return true;
    } catch (const std::exception& e) {
        RemoveEmptyMadeFolders(created);
        AppLog().WriteLogException(QStringLiteral("Failed to move file ") + file->DisplayName(), e);
        LogLockingProcess(source);
        return false;
    }
}

bool TScannerLocal::PutBack(TFileInfo& AFile)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file || file->DestLocation().isEmpty())
        return false;
    const QString path = file->FullName();
    const QString shown = ToPlatformPath(path);
    if (OutOfReach(QStringLiteral("Failed to put file back ") + shown, {path, file->DestLocation()}))
        return false;
    if (!IsPathGone(path)) {
        LogInfo(QStringLiteral("Original file already exists: ") + shown);
        return false;
    }
    try {
        const QString from = file->DestLocation();
        int err = MakeFolders(file->GetRawPath());
        if (err == 0) {
            if (IsRegularFile(from))
                ResetReadOnly(from);
            err = MoveEntry(from, path);
        }
        if (err != 0) {
            LogError(QStringLiteral("Failed to put file back ") + shown, SystemMessage(err));
            return false;
        }
        file->Refresh();
        AcceptOwnChanges(*file, {InodeOf(*file)});
        ForgetCreatedFolders(from);
        return true;
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to put file back ") + shown, e);
        return false;
    }
}

void TScannerLocal::RememberCreatedFolders(const QStringList& ACreated, const QString& ATarget)
{
    std::lock_guard guard(FLock);
    for (const QString& folder : ACreated) {
        struct stat st {};
        if (::lstat(Native(folder).constData(), &st) == 0)
            FCreatedFolders.insert(folder, TCreatedFolder{0, st.st_dev, st.st_ino});
    }
    // The made folders end the target's path; an earlier move's may lie above them.
    for (QString folder = FolderOf(ATarget); FCreatedFolders.contains(folder);
         folder = FolderOf(folder.left(folder.size() - 1)))
        ++FCreatedFolders[folder].Files;
}

// Only a folder a move made goes, once no moved file lies below it any more,
// and only while it is the same folder and empty.
void TScannerLocal::ForgetCreatedFolders(const QString& ATarget)
{
    std::lock_guard guard(FLock);
    for (QString folder = FolderOf(ATarget); FCreatedFolders.contains(folder);
         folder = FolderOf(folder.left(folder.size() - 1))) {
        TCreatedFolder& made = FCreatedFolders[folder];
        if (--made.Files > 0)
            continue;
        struct stat st {};
        if (::lstat(Native(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == made.Device
            && st.st_ino == made.Inode && ::rmdir(Native(folder).constData()) == 0)
            LogInfo(QStringLiteral("Removed empty folder: ") + folder);
        FCreatedFolders.remove(folder);
    }
}

// ---- Rename ------------------------------------------------------------------

bool TScannerLocal::Rename(TFileInfo& AFile, const QString& ANewName)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const QString path = file->FullName();
    const QString failure = QStringLiteral("Failed to rename file ") + path + QStringLiteral(" to ") + ANewName;
    if (OutOfReach(failure, {path}))
        return false;
    try {
        if (IsPathGone(path))
            return false;
        if (file->Name() == ANewName) {
            // Nothing moves: no record of an earlier move may stand for a
            // rename, and the undo has nothing to do.
            file->SetDestLocation(QString());
            return true;
        }
        if (!IsPlainName(ANewName)) {
            LogError(failure, SystemMessage(EINVAL));
            return false;
        }
        for (int n = 0; n <= 99; ++n) {
            const QString target = file->GetRawPath() + (n == 0 ? ANewName : NumberedName(ANewName, n));
            if (OutOfReach(failure, {target}))
                return false;
            if (!IsPathGone(target))
                continue;
            const int err = RenameNoReplace(path, target);
            if (err == 0) {
                AcceptOwnChanges(*file, {InodeOf(*file)});
                file->SetDestLocation(target);
                return true;
            }
            if (err != EEXIST) {  // EEXIST: the name was taken meanwhile, try the next one
                LogError(failure, SystemMessage(err));
                return false;
            }
        }
        LogError(failure, SystemMessage(EEXIST));
        return false;
    } catch (const std::exception& e) {
        AppLog().WriteLogException(failure, e);
        return false;
    }
}

bool TScannerLocal::RestoreName(TFileInfo& AFile)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const QString path = file->FullName();
    const QString renamed = file->DestLocation();
    // Empty: the rename kept the name.
    if (renamed == path || renamed.isEmpty())
        return true;
    if (OutOfReach(QStringLiteral("Failed to rename file ") + renamed + QStringLiteral(" to ") + file->Name(),
                   {path, renamed}))
        return false;
    if (!IsPathGone(path))
        return false;
    const int err = RenameNoReplace(renamed, path);
    if (err != 0) {
        LogError(QStringLiteral("Failed to rename file ") + renamed + QStringLiteral(" to ") + file->Name(),
                 SystemMessage(err));
        return false;
    }
    file->SetDestLocation(QString());
    // The rename there and back set the file's change time.
    file->Refresh();
    AcceptOwnChanges(*file, {InodeOf(*file)});
    return true;
}

// ---- Links -------------------------------------------------------------------

bool TScannerLocal::LinkToOriginal(TFileInfo& AFile, TFSLinkType ALinkType)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file || !file->Group())
        return false;
    const QString failure = QStringLiteral("Failed to replace file with link: ") + file->DisplayName();
    try {
        TFileInfo* original = file->Group()->GetOriginal(file);
        if (!original) {
            LogError(failure, QStringLiteral("No unselected copy is left to link to"));
            return false;
        }
        if (OutOfReach(failure, {file->FullName(), original->FullName()}))
            return false;
        // The link stands for the original's content: neither file may have
        // changed since the two were found equal.
        const auto* originalFile = dynamic_cast<const TLocalFile*>(original);
        if (file->CheckEntry() != TEntryState::esUnchanged
            || (originalFile && originalFile->CheckEntry() != TEntryState::esUnchanged)) {
            LogError(failure, ChangedReason());
            return false;
        }
        TakeContentProof(*file);
        const bool done = ALinkType == ltHardLink ? CreateHardLink(original->FullName(), file->FullName())
                                                  : CreateSymlink(original->FullName(), file->FullName());
        // A hard link is one more name of the original's inode; the file's
        // own inode lost one.
        if (done)
            AcceptOwnChanges(*file, {InodeOf(*file), originalFile ? InodeOf(*originalFile) : TInode{}});
        return done;
    } catch (const std::exception& e) {
        AppLog().WriteLogException(failure, e);
        return false;
    }
}

bool TScannerLocal::Unlink(TFileInfo& AFile, TFSLinkType)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const QString failure = QStringLiteral("Failed to unlink ") + file->DisplayName();
    if (OutOfReach(failure, {file->FullName()}))
        return false;
    try {
        // Only a link is replaced: a symbolic link, or one name of a file
        // that has another. Whatever else stands there now stays.
        struct stat st {};
        const bool listed = ::lstat(Native(file->FullName()).constData(), &st) == 0;
        if (listed && !S_ISLNK(st.st_mode) && !(S_ISREG(st.st_mode) && st.st_nlink > 1)) {
            LogError(failure, QStringLiteral("The file is no longer a link"));
            return false;
        }
        if (!PutTwinCopy(*file, true, failure))
            return false;
        // A hard link gone is one name less of the original's inode.
        if (listed && S_ISREG(st.st_mode))
            AcceptOwnChanges(*file, {TInode{st.st_dev, st.st_ino}});
        return true;
    } catch (const std::exception& e) {
        AppLog().WriteLogException(failure, e);
        return false;
    }
}
