#include "uScanner.Filesystem.EmptyFolders.h"

#include "Common.AppLog.h"
#include "Common.FolderEntry.Linux.h"
#include "Common.Guard.h"
#include "Common.MountInfo.Linux.h"
#include "Common.Trash.Linux.h"
#include "uPlatformUtils.h"
#include "uScanner.Common.Local.Engine.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray Native(const QString& APath)
{
    return QFile::encodeName(APath);
}

QString WithSlash(const QString& APath)
{
    return APath.endsWith(u'/') ? APath : APath + u'/';
}

bool IsFolder(const QString& APath)
{
    struct stat st {};
    return ::stat(Native(APath).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// No entry at all, hidden ones included; false when it cannot be read.
bool IsEmptyFolder(const QString& APath)
{
    return TLocalFolder(WithSlash(APath)).IsEmpty();
}

QString SystemMessage(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

void LogInfo(const QString& AText)
{
    AppLog().WriteLog(AText, TLogLevel::All);
}

void LogError(const QString& AText, const QString& AReason)
{
    AppLog().WriteLog(AText + u'\n' + AReason, TLogLevel::Errors);
}

TFileEmpty* AsEmpty(TFileInfo& AFile)
{
    return dynamic_cast<TFileEmpty*>(&AFile);
}

// When the folder came to be; 0 where the file system does not say.
std::int64_t BornNs(const TFolderEntry& AEntry)
{
    struct statx st {};
    if (AEntry.Error() != 0
        || ::statx(AEntry.FolderFd(), AEntry.Name().constData(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &st) != 0
        || (st.stx_mask & STATX_BTIME) == 0)
        return 0;
    return static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1'000'000'000 + st.stx_btime.tv_nsec;
}

// Whether the entry examined as AFacts at AEntry is the folder our action
// left there: its device and inode, and, since a freed inode number is soon
// another folder's, its birth time (or, where unknown, its change time).
bool IsOwnFolder(const TFileInfo& AFolder, const TFolderEntry& AEntry, const TEntryFacts& AFacts)
{
    const std::optional<TFileInfo::TLeftEntry> left = AFolder.LeftEntry();
    if (!left || !S_ISDIR(AFacts.EntryMode) || left->Device != static_cast<std::uint64_t>(AFacts.EntryDevice)
        || left->Inode != static_cast<std::uint64_t>(AFacts.EntryInode))
        return false;
    return left->BornNs != 0 ? BornNs(AEntry) == left->BornNs : left->ChangedNs == AFacts.EntryChangedNs;
}

// A mount point cannot be removed (rmdir answers EBUSY): it is never offered,
// and an empty one, which would be, is left out with a word. AShownName
// names it in the log, ending with "/".
bool LeftOutAsMountPoint(ILeftOutSink& ASink, const QString& APath, const QString& AShownName)
{
    if (!MountInfo::IsMountRoot(APath).value_or(false))
        return false;
    LocalScannerEngine::LeaveOut(ASink, QLatin1String("Folder skipped (mount point): "), AShownName, TLogLevel::Warnings);
    return true;
}

} // namespace

// ---- TFileEmpty ----------------------------------------------------------------

TFileEmpty::TFileEmpty(const QString& AFolderPath, const TDirRecord& ARecord) : TLocalFile(AFolderPath, ARecord)
{
    FSize = 0;
}

bool TFileEmpty::Exists() const
{
    return IsFolder(FullName());
}

// ---- TScannerEmptyFolders ------------------------------------------------------

TScannerEmptyFolders::TScannerEmptyFolders()
{
    Activate();
}

QString TScannerEmptyFolders::GetName()
{
    return QStringLiteral("Empty folders");
}

TSettingsInfo TScannerEmptyFolders::GetSettingsInfo()
{
    TSettingsInfo info = TScannerLocal::GetSettingsInfo();
    info.SectionName = QStringLiteral("EmptyFolders.Settings");
    info.DataSectionName = QStringLiteral("EmptyFolders.Settings.Data");
    return info;
}

TLocalFileClass TScannerEmptyFolders::GetFileClass(const QString&, const TDirRecord&)
{
    return LocalFileClass<TFileEmpty>();
}

bool TScannerEmptyFolders::ExactMatch()
{
    return false;
}

int TScannerEmptyFolders::DefaultSelectMethod()
{
    return 2;  // select all
}

std::vector<TSupportedAttribute> TScannerEmptyFolders::SupportedAttributes()
{
    return {atName, atPath, atGroup, atModified};
}

TScannerFeatures TScannerEmptyFolders::SupportedFeatures()
{
    return TScannerFeatures{sfSkipSysAppFolders, sfSkipTemporary,      sfSkipCompressed,   sfSkipSymLinks,
                            sfSkipRecycler,      sfScanSubdirs,        sfIncludeHidden,    sfDirectPathInput,
                            sfLocalFS,           sfViewFileProperties, sfViewFile,         sfViewFileLocation,
                            sfViewTrash,         sfDelete,             sfTrash,            sfUndo};
}

bool TScannerEmptyFolders::IsTempFile(const TFileInfo& AFile)
{
    return dynamic_cast<const TLocalFile*>(&AFile) && ::IsTempFolder(WithSlash(AFile.FullName()));
}

void TScannerEmptyFolders::ScanFolder(TFolder& AFolder, bool AIsTopLevel, IWalkIntake& AIntake)
{
    const auto* folder = dynamic_cast<const TLocalFolder*>(&AFolder);
    if (!folder)
        return;
    const QString path = WithSlash(folder->Name());
    bool hasSubfolder = false;
    bool stopped = false;
    LocalDirectory::TListHandlers handlers;
    handlers.OnEntry = [&](TDirRecord&& ARecord) {
        if (!ARecord.IsFolder())
            return;
        hasSubfolder = true;
        if (stopped || (stopped = !LocalScannerEngine::IsScanningFolders(Host())))
            return;
        // A link to a folder is no folder of this tree: removing it would
        // remove the link, and its target is listed where it lies when scanned.
        if (ARecord.IsSymLink())
            return;
        AddFileToEngine(AIntake, path, ARecord);
    };
    handlers.OnBadName = [&](const QString& AName) {
        hasSubfolder = true;
        LocalScannerEngine::SkipInvalidName(AIntake, QStringLiteral("Folder skipped (invalid chars in folder path): "),
                                            path + AName);
    };
    // The walk's listing of its subfolders has counted a folder it could not read.
    if (folder->Unreadable())
        return;
    if (const int err = LocalDirectory::List(folder->ListingRef(), TListWhat::lwFolders, handlers)) {
        SkipUnlistedFolder(AIntake, path, err);
        return;
    }
    if (hasSubfolder || !AIsTopLevel || stopped)
        return;
    // A top-level folder without subfolders is offered itself: the folder its
    // path names (a listed path may go through a link, resolved once), with
    // its own entry as its parent lists it.
    const QString& resolved = folder->ResolvedPath();
    const QString self = (resolved.isEmpty() ? path : resolved).chopped(1);
    if (self.isEmpty() || path == QLatin1String("/"))
        return;
    TDirRecord record;
    if (LocalDirectory::ReadRecord(self, record) != 0 || !record.IsFolder() || record.IsSymLink())
        return;
    // Named as the user listed it, so the end of the scan names it too.
    if (IsEmptyFolder(self) && LeftOutAsMountPoint(AIntake, self, folder->DisplayName()))
        return;
    AddFileToEngine(AIntake, self.left(self.lastIndexOf(u'/') + 1), record);
}

void TScannerEmptyFolders::Initialize()
{
    TScannerLocal::Initialize();
    std::lock_guard guard(FOfferedLock);
    FOffered.clear();
}

bool TScannerEmptyFolders::CheckFile(TFileInfo& AFile, const TScanConfig&, std::atomic<bool>&)
{
    constexpr char noInformation[] = "File skipped (no information): ";
    if (!AFile.Initialize()) {
        LocalScannerEngine::LeaveOut(Host(), QLatin1String(noInformation), AFile.DisplayName(), TLogLevel::All);
        return false;
    }
    // A folder that holds something is no empty folder: the scan's answer
    // about it, not a folder it left out, so it is not counted.
    if (!IsEmptyFolder(AFile.FullName())) {
        AppLog().WriteLog(QLatin1String(noInformation) + AFile.DisplayName(), TLogLevel::All);
        return false;
    }
    // Asked of the empty ones only: each costs a look at the folder.
    const QString shown = WithSlash(AFile.DisplayName());
    if (LeftOutAsMountPoint(Host(), AFile.FullName(), shown))
        return false;
    const auto* folder = dynamic_cast<const TLocalFile*>(&AFile);
    if (folder && folder->Inode() != 0) {
        std::lock_guard guard(FOfferedLock);
        if (!FOffered.emplace(folder->Device(), folder->Inode()).second) {
            LocalScannerEngine::LeaveOut(Host(), QLatin1String("Folder skipped (already scanned): "), shown, TLogLevel::All);
            return false;
        }
    }
    return true;
}

bool TScannerEmptyFolders::CheckKeptCopy(TFileInfo&, QString&) { return true; }
TIdenticalCopyProof TScannerEmptyFolders::IdenticalCopyProof(const TFileInfo&)
{
    return [](std::int64_t&) { return true; };
}

bool TScannerEmptyFolders::AreSimilar(TFileInfo& A, TFileInfo& B)
{
    return IsEmptyFolder(A.FullName()) && IsEmptyFolder(B.FullName());
}

QStringList TScannerEmptyFolders::GetBucketKeys(const TFileInfo&)
{
    return {QStringLiteral("*")};
}

void TScannerEmptyFolders::ProcessGroups(TGroupList& AGroups, TFileList& AFiles, TProcessingParams&)
{
    if (AFiles.empty())
        return;  // no group without a member
    auto group = std::make_unique<TGroup>();
    group->SetGroupNo(1);
    for (const auto& file : AFiles)
        group->Add(file.get());
    AGroups.push_back(std::move(group));
}

bool TScannerEmptyFolders::DeletePermanently(TFileInfo& AFile)
{
    const QString path = AFile.FullName();
    bool ok = true;
    int err = 0;
    if (IsFolder(path)) {
        RememberFolderBeforeRemoval(path);
        // rmdir removes only an empty folder: one that gained content since
        // the scan stays, and the failure says so.
        ok = ::rmdir(Native(path).constData()) == 0;
        err = errno;
        if (!ok && err == ENOENT)
            ok = true;
    }
    if (ok)
        LogInfo(QStringLiteral("Empty directory deleted: ") + AFile.DisplayName());
    else
        LogError(QStringLiteral("Failed to delete empty directory: ") + AFile.DisplayName(), SystemMessage(err));
    return ok;
}

bool TScannerEmptyFolders::MoveFileToTrash(TFileInfo& AFile)
{
    const QString path = AFile.FullName();
    if (IsFolder(path)) {
        // The Trash would take whatever the folder holds now; only the empty
        // folder the scan found is this action's to move.
        if (!IsEmptyFolder(path)) {
            LogError(QStringLiteral("Failed to move empty dir to trash: ") + AFile.DisplayName(),
                     SystemMessage(ENOTEMPTY));
            return false;
        }
        QString trashPath;
        int err = 0;
        RememberFolderBeforeRemoval(path);
        if (!::MoveToTrash(path, trashPath, &err)) {
            LogError(QStringLiteral("Failed to move empty dir to trash: ") + AFile.DisplayName(), SystemMessage(err));
            return false;
        }
        AFile.SetDestLocation(trashPath);
        const TFolderEntry left(trashPath);
        TEntryFacts trashed;
        AFile.SetLeftEntry(left.Examine(trashed) == 0
                               ? std::optional(TFileInfo::TLeftEntry{trashed.EntryDevice, trashed.EntryInode,
                                                                     trashed.EntryChangedNs, true, BornNs(left)})
                               : std::nullopt);
    } else {
        AFile.SetDestLocation(QString());  // nothing went to the Trash
    }
    LogInfo(QStringLiteral("Empty dir moved to trash: ") + AFile.DisplayName());
    return true;
}

bool TScannerEmptyFolders::UnDeleteFile(TFileInfo& AFile, bool APermanently)
{
    TFileEmpty* folder = AsEmpty(AFile);
    if (!folder)
        return false;
    const QString path = folder->FullName();
    const QString failure = QStringLiteral("Failed to undelete ") + folder->DisplayName();
    return Guarded(failure, [&] {
        if (IsFolder(path))
            return true;
        const QString trashPath = folder->DestLocation();
        if (!APermanently && !trashPath.isEmpty()) {
            // Only the folder this action put there goes back (with whatever
            // it holds now); another program's entry of that name stays.
            const TFolderEntry trashed(trashPath);
            TEntryFacts facts;
            const int status = trashed.Examine(facts);
            const bool ours = status == 0 && IsOwnFolder(*folder, trashed, facts);
            if (ours) {
                int err = RecreateFolders(folder->GetRawPath());
                if (err == 0)
                    err = FolderEntry::Move(trashed, TFolderEntry(path), FolderEntry::SameAs(facts));
                if (err != 0) {
                    LogError(failure, SystemMessage(err));
                    return false;
                }
                RestoreRecreatedTimes(folder->GetRawPath());
                Trash::RemoveInfoOf(trashPath);
                folder->SetDestLocation(QString());
                folder->SetLeftEntry(std::nullopt);
                return IsFolder(path);
            }
            // The Trash was emptied meanwhile, or holds another folder under
            // that name: the folder was empty, so a new one is the same thing.
            if (status != 0 && status != ENOENT) {
                LogError(failure, SystemMessage(status));
                return false;
            }
            LogInfo((status == ENOENT ? QStringLiteral("The Trash no longer holds ")
                                      : QStringLiteral("Not the folder moved to the Trash, left there: "))
                    + trashPath);
        }
        // Made again as it was: its mode, owner and times, and those of the
        // folders above it that went with it.
        if (const int err = RecreateFolders(path)) {
            LogError(failure, SystemMessage(err));
            return false;
        }
        RestoreRecreatedTimes(folder->GetRawPath());
        folder->SetDestLocation(QString());
        folder->SetLeftEntry(std::nullopt);
        return IsFolder(path);
    });
}
