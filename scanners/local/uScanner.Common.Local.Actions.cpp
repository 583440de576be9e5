// The operations of the local scanner that change files on disk: delete,
// Trash, move, rename, link, and the undo of each. They run on the engine's
// action worker, one item at a time. None of them ever replaces an existing
// file, and a failure leaves the item's fields as they were.

#include "uScanner.Common.Local.h"

#include "Common.AppLog.h"
#include "Common.FileOps.Linux.h"
#include "uPlatformUtils.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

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

// ---- Delete and Trash --------------------------------------------------------

bool TScannerLocal::DeleteFile(TFileInfo& AFile, bool APermanently)
{
    TLocalFile* file = AsLocal(AFile);
    if (!file)
        return false;
    const QString path = file->FullName();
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
    TakeContentProof(*file);
    // Only ENOENT means gone; any other failure leaves the file in place.
    const int err = DeleteFileEntry(file->FullName());
    if (err == 0 || err == ENOENT)
        return true;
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
    QString trashPath;
    int err = 0;
    if (!MoveToTrash(file->FullName(), trashPath, &err)) {
        LogError(QStringLiteral("Failed to move file to trash: ") + file->DisplayName(), SystemMessage(err));
        return false;
    }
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
            if (!IsPathGone(target))
                continue;
            const int err = RenameNoReplace(path, target);
            if (err == 0) {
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
    if (!IsPathGone(path))
        return false;
    const int err = RenameNoReplace(renamed, path);
    if (err != 0) {
        LogError(QStringLiteral("Failed to rename file ") + renamed + QStringLiteral(" to ") + file->Name(),
                 SystemMessage(err));
        return false;
    }
    file->SetDestLocation(QString());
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
        if (!original)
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
        return ALinkType == ltHardLink ? CreateHardLink(original->FullName(), file->FullName())
                                       : CreateSymlink(original->FullName(), file->FullName());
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
    try {
        // Only a link is replaced: a symbolic link, or one name of a file
        // that has another. Whatever else stands there now stays.
        struct stat st {};
        if (::lstat(Native(file->FullName()).constData(), &st) == 0 && !S_ISLNK(st.st_mode)
            && !(S_ISREG(st.st_mode) && st.st_nlink > 1)) {
            LogError(failure, QStringLiteral("The file is no longer a link"));
            return false;
        }
        return PutTwinCopy(*file, true, failure);
    } catch (const std::exception& e) {
        AppLog().WriteLogException(failure, e);
        return false;
    }
}
