/*
 * Turns the scanner's work into calls on the shared OneDriveAPI() client; folders, files and the
 * scanner keep no connection of their own. A scan hands its link to the client through
 * ConnectClient, GetFolders walks the tree, and ScanFolder makes a TOneDriveFile of each metadata
 * record and gives it to the intake. Those two walking steps run inside CloudScanStep with a
 * failure trap, while later actions on a file just return false when they fail. Files are
 * addressed by item id and folders by path, and the file actions first test by dynamic_cast that
 * the object is one of this scanner's own.
 */
#include "uScanner.Cloud.OneDrive.h"

#include "Common.AppLog.h"
#include "Common.SystemTools.h"
#include "uScanEngine.h"

#include <QImage>

// ---- TOneDriveFolder -----------------------------------------------------------

// Kept without a trailing "/": the folder's name is a cache key and a path.
TOneDriveFolder::TOneDriveFolder(const QString& APath) : TFolder(WithoutTrailingSlashes(APath)) {}

// No trap is passed, so a failed lookup is only logged; a scan goes through CloudFolderExists
// instead, which hands its trap on.
bool TOneDriveFolder::Exists() const
{
    return OneDriveAPI().FolderExists(FName);
}

bool TOneDriveFolder::IsEmpty() const
{
    return OneDriveAPI().IsEmptyFolder(FName);
}

std::unique_ptr<TFolder> TOneDriveFolder::Parent() const
{
    // "Drive/a/b" gives "Drive/a" and "Drive/a" gives "Drive". The drive itself has no slash, so
    // lastIndexOf returns -1 and there is no parent; a slash at position 0 would leave an empty
    // name and ends the climb too.
    const qsizetype slash = FName.lastIndexOf(u'/');
    if (slash <= 0)
        return nullptr;
    return std::make_unique<TOneDriveFolder>(FName.left(slash));
}

bool TOneDriveFolder::Delete()
{
    if (OneDriveAPI().Delete(FName))
        return true;
    AppLog().WriteLog(QStringLiteral("Failed to delete folder ") + FName, TLogLevel::Errors);
    return false;
}

// ---- TOneDriveFile -------------------------------------------------------------

TOneDriveFile::TOneDriveFile(const QString& AFolderPath, const TOneDriveMetadata& AMetadata)
{
    // The path keeps exactly one added "/" at its end, unlike a folder's name: TCloudFile::Drive
    // looks for the first slash, and "Drive/" must still yield "Drive" for a file directly under
    // the root.
    FPath = AFolderPath.endsWith(u'/') ? AFolderPath : AFolderPath + u'/';
    FId = AMetadata.Id;
    FName = AMetadata.Name;
    FSize = AMetadata.Size;
    FModified = AMetadata.Modified;
    FURL = AMetadata.URL;
    FHash = AMetadata.Checksum;
    // A file without a hash can equal no other.
    if (FHash.isEmpty())
        FHash = WithoutTrailingSlashes(AFolderPath) + u'/' + FName;
    // The listing already brought the hash, so no content has to be read before the file can be
    // compared.
    SetReady(true);
}

QVariant TOneDriveFile::GetAttributeValue(TSupportedAttribute AAttr) const
{
    if (AAttr == atURL)
        return FURL;
    return TCloudFile::GetAttributeValue(AAttr);
}

// ---- TOneDriveScanner ----------------------------------------------------------

QString TOneDriveScanner::GetName()
{
    return QStringLiteral("OneDrive");
}

TScannerFeatures TOneDriveScanner::SupportedFeatures()
{
    TScannerFeatures features = TCloudScanner::SupportedFeatures();
    features.Include(sfWebView);
    features.Include(sfViewFileLocation);
    features.Include(sfViewTrash);
    return features;
}

std::unique_ptr<TFolder> TOneDriveScanner::GetFolderByName(const QString& AFolderName)
{
    return std::make_unique<TOneDriveFolder>(AFolderName);
}

TFolders TOneDriveScanner::GetFolders(const TFolder& AFolder, IWalkIntake&)
{
    return CloudScanStep(GetName(), [&](TCloudFailureTrap& ATrap) {
        return CloudSubfolders<TOneDriveFolder>(AFolder, OneDriveAPI(), ATrap);
    });
}

// A folder of another class answers for itself, without a request to this service and without the
// trap.
bool TOneDriveScanner::CloudFolderExists(const TFolder& AFolder, TCloudFailureTrap* ATrap)
{
    return dynamic_cast<const TOneDriveFolder*>(&AFolder) != nullptr ? OneDriveAPI().FolderExists(AFolder.Name(), ATrap)
                                                                     : AFolder.Exists();
}

bool TOneDriveScanner::CloudTrashFolder(const TFolder& AFolder, TCloudFailureTrap* ATrap)
{
    return dynamic_cast<const TOneDriveFolder*>(&AFolder) != nullptr && OneDriveAPI().FolderDeleted(AFolder.Name(), ATrap);
}

void TOneDriveScanner::Initialize()
{
    // The caches are keyed by path and outlive a single scan in the process-wide client, so they
    // are cleared here before new listings are made.
    TCloudScanner::Initialize();
    OneDriveAPI().ClearCaches();
}

void TOneDriveScanner::ScanFolder(TFolder& AFolder, bool, IWalkIntake& AIntake)
{
    if (dynamic_cast<TOneDriveFolder*>(&AFolder) == nullptr)
        return;
    // Filled inside the step but reported after it: when the step raises, neither the left-out
    // items nor the files of a half-read listing reach the intake.
    std::vector<TOneDriveLeftOutItem> leftOut;
    const std::vector<TOneDriveMetadata> files =
        CloudScanStep(GetName(), [&](TCloudFailureTrap& ATrap) {
            return OneDriveAPI().GetFiles(AFolder.Name(), &leftOut, &ATrap);
        });
    for (const TOneDriveLeftOutItem& item : leftOut)
        AIntake.LeaveOut(QStringLiteral("Item skipped (neither a file nor a folder): "),
                         item.Path + QStringLiteral(" (facets: ") + item.Facets.join(QStringLiteral(", ")) + u')',
                         TLogLevel::Warnings);
    for (const TOneDriveMetadata& meta : files)
        AIntake.AddFile(std::make_unique<TOneDriveFile>(AFolder.Name(), meta));
}

bool TOneDriveScanner::DeleteFile(TFileInfo& AFile, bool APermanently)
{
    const auto* file = dynamic_cast<TOneDriveFile*>(&AFile);
    // OneDrive files go to its recycle bin only; a permanent deletion is refused.
    if (APermanently || file == nullptr)
        return false;
    return OneDriveAPI().MoveToTrash(file->Id(), AFile.FullName());
}

bool TOneDriveScanner::UnDeleteFile(TFileInfo& AFile, bool APermanently)
{
    auto* file = dynamic_cast<TOneDriveFile*>(&AFile);
    bool done = false;
    if (!APermanently && file != nullptr) {
        // The current values go in first because the client overwrites just those the service's
        // answer gives; the rest must come back unchanged. The checksum is not passed, so the file
        // keeps the hash it was scanned with.
        TOneDriveMetadata meta;
        meta.Id = file->FId;
        meta.Name = file->FName;
        meta.Size = file->FSize;
        meta.Modified = file->FModified;
        meta.URL = file->FURL;
        done = OneDriveAPI().RestoreFromTrash(file->FId, meta, AFile.FullName());
        // The file object changes only after success. Its id must follow the restored item, since
        // later moves and renames address the item by it.
        if (done) {
            // The restored item may have a new id and name.
            file->FId = meta.Id;
            file->FName = meta.Name;
            file->FSize = meta.Size;
            file->FModified = meta.Modified;
            file->FURL = meta.URL;
        }
    }
    if (!done)
        AppLog().WriteLog(QStringLiteral("Failed to undelete ") + AFile.FullName(), TLogLevel::Errors);
    return done;
}

bool TOneDriveScanner::MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool)
{
    const auto* file = dynamic_cast<TOneDriveFile*>(&AFile);
    // dynamic_cast of a null pointer gives null, so a missing destination is refused by the same
    // test as a folder of another class.
    const auto* folder = dynamic_cast<const TOneDriveFolder*>(ADestFolder);
    // The existence test puts the folder's id in the cache the move needs.
    if (file == nullptr || folder == nullptr || !folder->Exists())
        return false;
    return OneDriveAPI().Move(file->Id(), folder->Name(), AFile.FullName());
}

bool TOneDriveScanner::PutBack(TFileInfo& AFile)
{
    // The file keeps its scanned path; its id follows it wherever it went.
    std::unique_ptr<TFolder> folder = GetFolderByName(AFile.Path());
    // Path() ends with "/", which the folder's constructor strips. When the original folder is
    // gone, MoveFile's existence test fails and the file stays where it is.
    return folder && MoveFile(AFile, folder.get(), false);
}

bool TOneDriveScanner::Rename(TFileInfo& AFile, const QString& ANewName)
{
    const auto* file = dynamic_cast<TOneDriveFile*>(&AFile);
    return file != nullptr && OneDriveAPI().Rename(file->Id(), ANewName, AFile.FullName());
}

bool TOneDriveScanner::RestoreName(TFileInfo& AFile)
{
    // Rename changes the item at the service but not AFile, whose Name() is therefore still the
    // name to return to.
    return Rename(AFile, AFile.Name());
}

TFolderTreeSource OneDriveFolderTreeSource()
{
    // The accessor is passed rather than the object it returns, as the instance can be replaced at
    // start-up.
    return CloudFolderTreeSource(&OneDriveAPI);
}

std::unique_ptr<TFolder> TOneDriveScanner::SelectFolder()
{
    const QString path = SelectTreeFolder(QStringLiteral("Please select folder"), OneDriveFolderTreeSource(), isOneDrive);
    // An empty path means no folder was chosen; it must not become a folder with an empty name.
    return path.isEmpty() ? nullptr : GetFolderByName(path);
}

void TOneDriveScanner::ConnectClient(const std::shared_ptr<const TCloudScanLink>& ALink, bool)
{
    // Its listings ask for no trashed entries either way: the choice is the
    // folder check's (CloudTrashFolder).
    OneDriveAPI().SignIn().SetScanLink(ALink);
}

void TOneDriveScanner::SelectFolders(TFolders& AFolders)
{
    TOneDriveAPI& api = OneDriveAPI();
    SelectCloudFolders(*this, api.SignIn(), [&api] { api.ClearCaches(); }, CloudFolderTreeSource(&OneDriveAPI, true),
                       isOneDrive, AFolders);
}

void TOneDriveScanner::ShowFileLocation(TFileInfo& AFile)
{
    const auto* file = dynamic_cast<TOneDriveFile*>(&AFile);
    if (file == nullptr)
        return;
    // The address came from the service (or a scan file): only a web page
    // opens, never a local file or another program.
    if (IsServiceAddressAllowed(file->URL()))
        OpenDocument(file->URL());
    else
        AppLog().WriteLog(QStringLiteral("Failed to show the location of ") + AFile.FullName()
                              + QStringLiteral(": no HTTPS address"),
                          TLogLevel::Warnings);
}

void TOneDriveScanner::ShowTrashFolder(TFileInfo*)
{
    OpenDocument(OneDriveAPI().TrashPageURL());
}

TPreviewFetch TOneDriveScanner::PreviewFetch(TFileInfo& AFile)
{
    const auto* file = dynamic_cast<const TOneDriveFile*>(&AFile);
    if (file == nullptr)
        return {};
    // The id is copied into the function, so the fetch does not depend on AFile, which is handed
    // over again when the image is drawn.
    return CloudPreviewFetch(*this, [id = file->Id()](QIODevice& AStream) { return OneDriveAPI().GetThumbnail(id, AStream); });
}
