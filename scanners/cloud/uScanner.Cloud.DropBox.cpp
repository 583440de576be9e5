/*
 * Puts Dropbox behind the scanner interfaces: folders and files carry paths that start with the
 * root name, and the scanner turns walk steps and resolving actions into calls of the shared
 * client from DropBoxAPI(). The two listing steps run in CloudScanStep, which supplies the trap
 * for their failures, while the actions answer a bool. A file keeps the id it was listed with and
 * the revision its trashing gave, and UnDeleteFile needs that revision. A move or rename is noted
 * in the file's destination, from which PutBack and RestoreName undo it.
 */
#include "uScanner.Cloud.DropBox.h"

#include "Common.AppLog.h"
#include "uScanner.Cloud.GoogleDrive.h"
#include "uScanner.Cloud.OneDrive.h"
#include "uScanEngine.h"

#include <QImage>

// ---- TDropboxFolder ------------------------------------------------------------

TDropboxFolder::TDropboxFolder(const QString& APath) : TFolder(WithoutTrailingSlashes(APath)) {}

// Asks the client on first use and keeps a valid answer, so Exists and IsTrash on one object share
// a look-up. An answer that is not Valid is asked for again. ATrap hears of a failure only from
// the call that does the look-up.
const TDropboxMetadata& TDropboxFolder::Metadata(TCloudFailureTrap* ATrap) const
{
    if (!FMetadata.Valid)
        FMetadata = DropBoxAPI().GetMetadata(FName, ATrap);
    return FMetadata;
}

// The root needs no look-up. For other folders an empty id means absent, so a failed look-up reads
// the same way, and ATrap is what tells the two apart.
bool TDropboxFolder::Exists(TCloudFailureTrap* ATrap) const
{
    return FName == QLatin1String(TDropBoxAPI::RootName) || !Metadata(ATrap).Id.isEmpty();
}

bool TDropboxFolder::IsEmpty() const
{
    return DropBoxAPI().IsEmptyFolder(FName);
}

std::unique_ptr<TFolder> TDropboxFolder::Parent() const
{
    const QString name = FName.endsWith(u'/') ? FName.chopped(1) : FName;
    // "Dropbox/A/B" gives "Dropbox/A"; "Dropbox" has no slash, so the root answers null.
    const qsizetype slash = name.lastIndexOf(u'/');
    if (slash <= 0)
        return nullptr;
    return std::make_unique<TDropboxFolder>(name.left(slash));
}

bool TDropboxFolder::Delete()
{
    QString rev;
    if (DropBoxAPI().MoveToTrash(FName, rev)) {
        // Kept on success only, so a failed attempt leaves an earlier revision in place.
        FRevision = rev;
        return true;
    }
    AppLog().WriteLog(QStringLiteral("Failed to delete folder ") + Name(), TLogLevel::Errors);
    return false;
}

bool TDropboxFolder::IsTrash(TCloudFailureTrap* ATrap) const
{
    return Metadata(ATrap).Deleted;
}

// ---- TDropboxFile --------------------------------------------------------------

TDropboxFile::TDropboxFile(const QString& AFolderPath, const TDropboxMetadata& AMetadata)
{
    // The closing slash is part of FPath: Rename appends the new name straight to the path.
    FPath = AFolderPath.endsWith(u'/') ? AFolderPath : AFolderPath + u'/';
    FId = AMetadata.Id;
    FName = AMetadata.Name;
    FSize = AMetadata.Size;
    FModified = AMetadata.Modified;
    FHash = AMetadata.Hash;
    // A file without a hash can equal no other.
    if (FHash.isEmpty())
        FHash = WithoutTrailingSlashes(AFolderPath) + u'/' + FName;
    SetReady(true);
}

QVariant TDropboxFile::GetAttributeValue(TSupportedAttribute AAttr) const
{
    // Dropbox has no web address of a file: its path stands in.
    if (AAttr == atURL)
        return Path();
    return TCloudFile::GetAttributeValue(AAttr);
}

// Looks the id up by full name when the listing gave none, and keeps it for later calls.
QString TDropboxFile::GetId()
{
    if (FId.isEmpty())
        FId = DropBoxAPI().GetId(FullName());
    return FId;
}

// ---- TDropBoxScanner -----------------------------------------------------------

QString TDropBoxScanner::GetName()
{
    return QString::fromLatin1(TDropBoxAPI::RootName);
}

std::unique_ptr<TFolder> TDropBoxScanner::GetFolderByName(const QString& AFolderName)
{
    return std::make_unique<TDropboxFolder>(AFolderName);
}

TFolders TDropBoxScanner::GetFolders(const TFolder& AFolder, IWalkIntake&)
{
    TFolders folders;
    if (dynamic_cast<const TDropboxFolder*>(&AFolder) == nullptr)
        return folders;
    // The client answers bare names here, so "Dropbox/A" and "B" are joined to "Dropbox/A/B".
    for (const QString& name : CloudScanStep(GetName(), [&](TCloudFailureTrap& ATrap) {
             return DropBoxAPI().GetDirectories(AFolder.Name(), &ATrap);
         }))
        folders.push_back(std::make_unique<TDropboxFolder>(AFolder.Name() + u'/' + name));
    return folders;
}

// A Dropbox folder is asked through the overload that takes the trap; any other kind has just the
// plain Exists().
bool TDropBoxScanner::CloudFolderExists(const TFolder& AFolder, TCloudFailureTrap* ATrap)
{
    const auto* folder = dynamic_cast<const TDropboxFolder*>(&AFolder);
    return folder != nullptr ? folder->Exists(ATrap) : AFolder.Exists();
}

bool TDropBoxScanner::CloudTrashFolder(const TFolder& AFolder, TCloudFailureTrap* ATrap)
{
    const auto* folder = dynamic_cast<const TDropboxFolder*>(&AFolder);
    return folder != nullptr && folder->IsTrash(ATrap);
}

void TDropBoxScanner::ScanFolder(TFolder& AFolder, bool, IWalkIntake& AIntake)
{
    if (dynamic_cast<TDropboxFolder*>(&AFolder) == nullptr)
        return;
    // GetFiles returns the whole listing before the first file reaches the intake.
    for (const TDropboxMetadata& meta : CloudScanStep(GetName(), [&](TCloudFailureTrap& ATrap) {
             return DropBoxAPI().GetFiles(AFolder.Name(), &ATrap);
         }))
        AIntake.AddFile(std::make_unique<TDropboxFile>(AFolder.Name(), meta));
}

bool TDropBoxScanner::DeleteFile(TFileInfo& AFile, bool APermanently)
{
    auto* file = dynamic_cast<TDropboxFile*>(&AFile);
    // Dropbox files go to its trash only; a permanent deletion is refused.
    if (APermanently || file == nullptr)
        return false;
    QString rev;
    if (!DropBoxAPI().MoveToTrash(file->FullName(), rev, file->Id()))
        return false;
    // UnDeleteFile hands this revision back to the client to name what to restore.
    file->FRevision = rev;
    return true;
}

bool TDropBoxScanner::UnDeleteFile(TFileInfo& AFile, bool APermanently)
{
    auto* file = dynamic_cast<TDropboxFile*>(&AFile);
    bool done = false;
    // Revision and id go in by reference: the client may write the restored item's id into FId,
    // and later actions then go by that one.
    if (!APermanently && file != nullptr)
        done = DropBoxAPI().RestoreFromTrash(file->FullName(), file->FRevision, &file->FId);
    if (!done)
        AppLog().WriteLog(QStringLiteral("Failed to undelete ") + AFile.FullName(), TLogLevel::Errors);
    return done;
}

bool TDropBoxScanner::MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool)
{
    const auto* folder = dynamic_cast<const TDropboxFolder*>(ADestFolder);
    const auto* file = dynamic_cast<TDropboxFile*>(&AFile);
    if (file == nullptr || folder == nullptr)
        return false;
    if (!DropBoxAPI().Move(AFile.FullName(), folder->Name(), file->Id()))
        return false;
    // FPath still names the source folder; PutBack relies on that to find the way home.
    AFile.SetDestLocation(folder->Name() + u'/');
    return true;
}

// Undoes MoveFile. The home folder is built from Path() first, because FPath is then switched for
// the time of the move. For a file moved from "Dropbox/A/" to "Dropbox/B/", FPath becomes
// "Dropbox/B/" while MoveFile targets "Dropbox/A".
bool TDropBoxScanner::PutBack(TFileInfo& AFile)
{
    auto* file = dynamic_cast<TDropboxFile*>(&AFile);
    if (file == nullptr)
        return false;
    std::unique_ptr<TFolder> folder = GetFolderByName(file->Path());
    if (!folder)
        return false;
    // While it is moved back, its full name must name the moved file.
    const QString destDir = file->DestDir();
    file->FPath = destDir.endsWith(u'/') ? destDir : destDir + u'/';
    const bool done = MoveFile(*file, folder.get(), false);
    // MoveFile has just noted the home folder as a destination; a file back at home has none.
    if (done)
        file->SetDestLocation(QString());
    // Set back whether or not the move worked. The folder's name has no trailing slash, so one is
    // added.
    file->FPath = folder->Name() + u'/';
    return done;
}

bool TDropBoxScanner::Rename(TFileInfo& AFile, const QString& ANewName)
{
    const auto* file = dynamic_cast<TDropboxFile*>(&AFile);
    if (file == nullptr)
        return false;
    if (!DropBoxAPI().Rename(AFile.FullName(), AFile.Path() + ANewName, file->Id()))
        return false;
    // The file keeps its old name, and the new full name goes into the destination, where
    // RestoreName reads it.
    AFile.SetDestLocation(AFile.Path() + ANewName);
    return true;
}

bool TDropBoxScanner::RestoreName(TFileInfo& AFile)
{
    const auto* file = dynamic_cast<TDropboxFile*>(&AFile);
    if (file == nullptr || AFile.DestLocation().isEmpty())
        return false;
    return DropBoxAPI().Rename(AFile.DestLocation(), AFile.FullName(), file->Id());
}

TFolderTreeSource DropboxFolderTreeSource()
{
    return CloudFolderTreeSource(&DropBoxAPI);
}

std::unique_ptr<TFolder> TDropBoxScanner::SelectFolder()
{
    const QString path = SelectTreeFolder(QStringLiteral("Please select folder"), DropboxFolderTreeSource(), isDropbox);
    // An empty path means nothing was chosen.
    return path.isEmpty() ? nullptr : GetFolderByName(path);
}

// Both settings land on the shared client, so the trash choice also holds for its other users
// until the next call.
void TDropBoxScanner::ConnectClient(const std::shared_ptr<const TCloudScanLink>& ALink, bool ASkipTrash)
{
    DropBoxAPI().SignIn().SetScanLink(ALink);
    DropBoxAPI().SetListingSkipsTrash(ASkipTrash);
}

void TDropBoxScanner::SelectFolders(TFolders& AFolders)
{
    TDropBoxAPI& api = DropBoxAPI();
    SelectCloudFolders(*this, api.SignIn(), [&api] { api.ClearCaches(); }, CloudFolderTreeSource(&DropBoxAPI, true),
                       isDropbox, AFolders);
}

TPreviewFetch TDropBoxScanner::PreviewFetch(TFileInfo& AFile)
{
    const auto* file = dynamic_cast<const TDropboxFile*>(&AFile);
    if (file == nullptr)
        return {};
    // Path and id are copied into the callback, so the fetch does not need AFile when it runs.
    return CloudPreviewFetch(*this, [path = AFile.FullName(), id = file->Id()](QIODevice& AStream) {
        return DropBoxAPI().GetThumbnail(path, AStream, id);
    });
}

void RegisterCloudScanModes(TScanEngine& AEngine)
{
    AEngine.Registry().AddScanner(cmDropBox, ScannerClass<TDropBoxScanner>());
    AEngine.Registry().AddScanner(cmOneDrive, ScannerClass<TOneDriveScanner>());
    AEngine.Registry().AddScanner(cmGoogleDrive, ScannerClass<TGoogleDriveScanner>());
}

// Tests by swapping: an empty picker goes in, the previous one comes out and is put back. In
// between none is installed, so this must not run while a picker may be used.
bool FolderTreePickerInstalled()
{
    TFolderTreePicker picker = SetFolderTreePicker({});
    const bool installed = static_cast<bool>(picker);
    SetFolderTreePicker(std::move(picker));
    return installed;
}
