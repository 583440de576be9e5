/*
 * Connects the scanner framework to the Google Drive client behind GoogleDriveAPI(): folder paths
 * become Drive ids, subfolders and files are listed by those ids, and delete, restore, move and
 * rename act on single items. A path can stand for several folders, so the folder type works on a
 * list of ids that it looks up on demand and keeps. Initialize empties FWalked before a scan,
 * GetFolders fills it on the way down, and ScanFolder passes the files on with the id of the
 * folder that held them. UnDeleteFile and PutBack later use that folder id to return a file to the
 * right sibling.
 */
#include "uScanner.Cloud.GoogleDrive.h"

#include "Common.AppLog.h"
#include "Common.CodeUtils.h"
#include "Common.Guard.h"
#include "uScanEngine.h"

#include <QImage>

#include <algorithm>

// ---- TGoogleDriveFolder --------------------------------------------------------

TGoogleDriveFolder::TGoogleDriveFolder(const QString& APath) : TFolder(WithoutTrailingSlashes(APath)) {}

// FLookedUp starts true, so GetFolderIds does not widen this object to its namesakes. With two
// sibling folders "Docs" of ids a and b, the object made for a keeps answering {a}, while one made
// from the path alone answers with both.
TGoogleDriveFolder::TGoogleDriveFolder(const QString& APath, const QString& AId)
    : TFolder(WithoutTrailingSlashes(APath)), FIds{AId}, FLookedUp(true)
{
}

QStringList TGoogleDriveFolder::GetFolderIds(TCloudFailureTrap* ATrap) const
{
    // Only a look-up that found something is remembered. An empty answer leaves FLookedUp false,
    // so the next call asks the service again instead of treating the folder as missing for good.
    if (!FLookedUp) {
        CloudGuarded(ATrap, QStringLiteral("Failed to look up folder ") + FName, [&] {
            FIds = GoogleDriveAPI().GetIds(FName, true, true, ATrap);
            FLookedUp = !FIds.isEmpty();
        });
    }
    return FIds;
}

QString TGoogleDriveFolder::GetFolderId() const
{
    const QStringList ids = GetFolderIds();
    return ids.isEmpty() ? QString() : ids.first();
}

bool TGoogleDriveFolder::Exists(TCloudFailureTrap* ATrap) const
{
    return !GetFolderIds(ATrap).isEmpty();
}

bool TGoogleDriveFolder::IsEmpty() const
{
    // std::all_of is true for an empty range, so without the check on ids a folder that was not
    // found would count as empty. Every folder of the path has to be empty, not just the first.
    const QStringList ids = GetFolderIds();
    return !ids.isEmpty() && std::all_of(ids.begin(), ids.end(), [this](const QString& AId) {
        return GoogleDriveAPI().IsEmptyFolder(AId, FName);
    });
}

bool TGoogleDriveFolder::IsTrashed(TCloudFailureTrap* ATrap) const
{
    // The first answer is kept for the life of the object. A path counts as trashed only when all
    // its folders are: with ids {a, b} and only a in the trash, the answer is false.
    if (!FTrashed) {
        const QStringList ids = GetFolderIds(ATrap);
        FTrashed = !ids.isEmpty() && std::all_of(ids.begin(), ids.end(), [this, ATrap](const QString& AId) {
            return GoogleDriveAPI().GetMetadata(AId, FName, ATrap).Trashed;
        });
    }
    return *FTrashed;
}

std::unique_ptr<TFolder> TGoogleDriveFolder::Parent() const
{
    // "My Drive/A/B" gives "My Drive/A". A root name without a slash (-1) and a path whose only
    // slash leads it (0) have no parent. The parent is named by path alone, so it may stand for
    // several folders.
    const qsizetype slash = FName.lastIndexOf(u'/');
    if (slash <= 0)
        return nullptr;
    return std::make_unique<TGoogleDriveFolder>(FName.left(slash));
}

bool TGoogleDriveFolder::Delete()
{
    const QStringList ids = GetFolderIds();
    bool done = !ids.isEmpty();
    // The call stands before "&& done" so that a failure does not stop the loop: if the first of
    // two ids fails, the second is still deleted, and the result is false all the same.
    for (const QString& id : ids)
        done = GoogleDriveAPI().Delete(id, FName) && done;
    if (!done)
        AppLog().WriteLog(QStringLiteral("Failed to delete folder ") + FName, TLogLevel::Errors);
    return done;
}

// ---- TGoogleDriveFile ----------------------------------------------------------

TGoogleDriveFile::TGoogleDriveFile(const QString& AFolderPath, const TGoogleDriveMetadata& AMetadata,
                                   const QString& AFolderId)
{
    // The path is kept with its closing slash, so that FPath + FName below forms the full path.
    FPath = AFolderPath.endsWith(u'/') ? AFolderPath : AFolderPath + u'/';
    FId = AMetadata.Id;
    // Two names are kept: FName is fit for use as one path element, FDriveName is the name exactly
    // as Drive gave it. RestoreName and the copy in UnDeleteFile need the second.
    FName = NameToPathElement(AMetadata.Name);
    FDriveName = AMetadata.Name;
    FFolderId = AFolderId;
    FSize = AMetadata.Size;
    FModified = AMetadata.Modified;
    FURL = AMetadata.URL;
    FHash = AMetadata.Checksum;
    // Docs, Sheets and other files without a checksum equal no other file:
    // the Drive id is unique where a path is not (a folder may hold two
    // items of one name).
    if (FHash.isEmpty())
        FHash = QStringLiteral("gdrive-id:") + (FId.isEmpty() ? FPath + FName : FId);
    SetReady(true);
}

QVariant TGoogleDriveFile::GetAttributeValue(TSupportedAttribute AAttr) const
{
    if (AAttr == atURL)
        return FURL;
    return TCloudFile::GetAttributeValue(AAttr);
}

QString TGoogleDriveFile::GetId()
{
    // An id that the look-up did not find stays empty, so a later call tries again. Once known,
    // the id is returned without a request.
    if (FId.isEmpty()) {
        Guarded(QStringLiteral("Failed to look up file ") + FullName(), [&] {
            FId = GoogleDriveAPI().GetId(FullName(), false, true);
        });
    }
    return FId;
}

// ---- TGoogleDriveScanner -------------------------------------------------------

QString TGoogleDriveScanner::GetName()
{
    return QStringLiteral("Google Drive");
}

TSettingsInfo TGoogleDriveScanner::GetSettingsInfo()
{
    TSettingsInfo info = TCloudScanner::GetSettingsInfo();
    info.SectionName = GoogleDriveSettingsSection;
    info.DataSectionName = GoogleDriveSettingsSection + QStringLiteral(".Data");
    return info;
}

TScannerFeatures TGoogleDriveScanner::SupportedFeatures()
{
    TScannerFeatures features = TCloudScanner::SupportedFeatures();
    features.Include(sfWebView);
    features.Include(sfDelete);
    return features;
}

std::unique_ptr<TFolder> TGoogleDriveScanner::GetFolderByName(const QString& AFolderName)
{
    return std::make_unique<TGoogleDriveFolder>(AFolderName);
}

TFolders TGoogleDriveScanner::GetFolders(const TFolder& AFolder, IWalkIntake&)
{
    const auto* folder = dynamic_cast<const TGoogleDriveFolder*>(&AFolder);
    if (folder == nullptr)
        return {};
    return CloudScanStep(GetName(), [&](TCloudFailureTrap& ATrap) {
        // Each subfolder by its id: two of one name both keep their trees.
        TFolders folders;
        try {
            // The folder's own ids are all entered before the first listing, so a listing that
            // leads back to this folder, or to a sibling of the same path, does not start the walk
            // over.
            const QStringList ids = folder->GetFolderIds(&ATrap);
            for (const QString& id : ids)
                FWalked.insert(id);
            for (const QString& id : ids)
                for (const TGoogleFolderInfo& info : GoogleDriveAPI().GetSubfolders(id, &ATrap)) {
                    const QString path = AFolder.Name() + u'/' + info.Name;
                    // Ids decide here, not paths: a folder reached under a second parent is
                    // skipped even though its path differs, while two subfolders of one name have
                    // different ids and both go on.
                    if (FWalked.contains(info.Id)) {
                        AppLog().WriteLog(QStringLiteral("Folder walked once, under its first path: ") + path, TLogLevel::All);
                        continue;
                    }
                    FWalked.insert(info.Id);
                    folders.push_back(std::make_unique<TGoogleDriveFolder>(path, info.Id));
                }
        } catch (const std::exception& e) {
            LogCloudFailure(&ATrap, QStringLiteral("Failed to get subfolders of \"") + AFolder.Name() + u'"', e);
            // The subfolders found before the failure are dropped too, so the result is either the
            // whole level or nothing.
            folders.clear();
        }
        return folders;
    });
}

void TGoogleDriveScanner::Initialize()
{
    // Without the clearing, a second scan with the same scanner would find its folders in FWalked
    // and skip them as already walked.
    TCloudScanner::Initialize();
    FWalked.clear();
}

bool TGoogleDriveScanner::CloudFolderExists(const TFolder& AFolder, TCloudFailureTrap* ATrap)
{
    const auto* folder = dynamic_cast<const TGoogleDriveFolder*>(&AFolder);
    return folder != nullptr ? folder->Exists(ATrap) : AFolder.Exists();
}

bool TGoogleDriveScanner::CloudTrashFolder(const TFolder& AFolder, TCloudFailureTrap* ATrap)
{
    const auto* folder = dynamic_cast<const TGoogleDriveFolder*>(&AFolder);
    return folder != nullptr && folder->IsTrashed(ATrap);
}

void TGoogleDriveScanner::ScanFolder(TFolder& AFolder, bool, IWalkIntake& AIntake)
{
    const auto* folder = dynamic_cast<TGoogleDriveFolder*>(&AFolder);
    if (folder == nullptr)
        return;
    // Every folder the path names is listed before any file is handed on.
    const auto listed = CloudScanStep(GetName(), [&](TCloudFailureTrap& ATrap) {
        const QStringList ids = folder->GetFolderIds(&ATrap);
        // A path without any folder is raised as an error, because an empty result would look just
        // like a folder that holds no files.
        if (ids.isEmpty())
            throw ECloudAnswer(("no such Google Drive folder: " + AFolder.Name()).toStdString());
        std::vector<std::pair<QString, std::vector<TGoogleDriveMetadata>>> files;
        for (const QString& id : ids)
            files.emplace_back(id, GoogleDriveAPI().GetFiles(id, AFolder.Name(), &ATrap));
        return files;
    });
    // Files reach the intake only after the step has returned. If the second of two folders of one
    // path cannot be listed, the first one's files have not been handed on by themselves.
    for (const auto& [id, files] : listed)
        for (const TGoogleDriveMetadata& meta : files)
            AIntake.AddFile(std::make_unique<TGoogleDriveFile>(AFolder.Name(), meta, id));
}

bool TGoogleDriveScanner::DeleteFile(TFileInfo& AFile, bool APermanently)
{
    auto* file = dynamic_cast<TGoogleDriveFile*>(&AFile);
    if (file == nullptr)
        return false;
    if (!APermanently)
        return GoogleDriveAPI().MoveToTrash(file->GetId(), AFile.FullName());
    if (!GoogleDriveAPI().Delete(file->GetId(), AFile.FullName()))
        return false;
    // FDeleted is set for a permanent delete only. A file moved to the trash keeps its id and is
    // brought back by RestoreFromTrash; a deleted one needs the copy made in UnDeleteFile.
    file->FDeleted = true;
    return true;
}

bool TGoogleDriveScanner::UnDeleteFile(TFileInfo& AFile, bool APermanently)
{
    auto* file = dynamic_cast<TGoogleDriveFile*>(&AFile);
    bool done = false;
    if (file != nullptr && !APermanently) {
        done = GoogleDriveAPI().RestoreFromTrash(file->GetId(), AFile.FullName());
    } else if (file != nullptr) {
        // The Drive file is gone: a surviving duplicate is copied back in its place.
        TGroup* group = file->Group();
        // The source has to be another Google Drive file of the same group. A first existing
        // member from a different kind of scanner fails the cast, and the undelete then ends in
        // the failure message below.
        auto* survivor = group ? dynamic_cast<TGoogleDriveFile*>(group->GetFirstExisting()) : nullptr;
        if (survivor != nullptr && survivor != file && GoogleDriveAPI().ForceDirectories(file->Path())) {
            // Into the folder it was listed in while its path still names it,
            // whatever sibling shares that path.
            const QStringList ids = GoogleDriveAPI().GetIds(file->Path(), true, true);
            // If the path now names folders {a, b} and the file was listed in b, the copy goes to
            // b. If b is no longer among them, it goes to the first, a.
            const QString target = ids.contains(file->FFolderId) ? file->FFolderId : ids.value(0);
            QString newId;
            if (GoogleDriveAPI().Copy(survivor->GetId(), target, file->DriveName(), newId, survivor->FullName(),
                                      WithoutTrailingSlashes(file->Path()))) {
                // The copy is a new Drive item, so the old id is worthless from here on. Id,
                // folder and deleted flag change together, and only after the copy succeeded.
                file->FId = newId;
                file->FFolderId = target;
                file->FDeleted = false;
                done = true;
            }
        }
    }
    if (!done)
        AppLog().WriteLog(QStringLiteral("Failed to undelete ") + AFile.FullName(), TLogLevel::Errors);
    return done;
}

bool TGoogleDriveScanner::MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool)
{
    auto* file = dynamic_cast<TGoogleDriveFile*>(&AFile);
    // The cast of a null ADestFolder gives null as well, so a missing destination and a folder of
    // another kind both end in false. Of a path with several folders, the first is the target.
    const auto* folder = dynamic_cast<const TGoogleDriveFolder*>(ADestFolder);
    if (file == nullptr || folder == nullptr)
        return false;
    return GoogleDriveAPI().Move(file->GetId(), folder->GetFolderId(), AFile.FullName(), folder->Name());
}

bool TGoogleDriveScanner::PutBack(TFileInfo& AFile)
{
    // The file keeps its scanned path; its id follows it wherever it went,
    // and back into the very folder it was listed in.
    auto* file = dynamic_cast<TGoogleDriveFile*>(&AFile);
    if (file == nullptr)
        return false;
    // The temporary folder lives until the end of the whole return expression, so the raw pointer
    // stays valid throughout MoveFile. Giving it the id keeps GetFolderId from choosing a
    // namesake.
    if (!file->FFolderId.isEmpty())
        return MoveFile(AFile, std::make_unique<TGoogleDriveFolder>(AFile.Path(), file->FFolderId).get(), false);
    std::unique_ptr<TFolder> folder = GetFolderByName(AFile.Path());
    return folder && MoveFile(AFile, folder.get(), false);
}

bool TGoogleDriveScanner::Rename(TFileInfo& AFile, const QString& ANewName)
{
    // The new name is written as names are shown: a stand-in is a "/".
    auto* file = dynamic_cast<TGoogleDriveFile*>(&AFile);
    return file != nullptr && GoogleDriveAPI().Rename(file->GetId(), PathElementToName(ANewName), AFile.FullName());
}

bool TGoogleDriveScanner::RestoreName(TFileInfo& AFile)
{
    auto* file = dynamic_cast<TGoogleDriveFile*>(&AFile);
    // DriveName() goes out unconverted, since it is already the service's own spelling. Rename
    // leaves it unchanged in the file object, which is why the scanned name is still at hand here.
    return file != nullptr && GoogleDriveAPI().Rename(file->GetId(), file->DriveName(), AFile.FullName());
}

TFolderTreeSource GoogleDriveFolderTreeSource()
{
    return CloudFolderTreeSource(&GoogleDriveAPI);
}

std::unique_ptr<TFolder> TGoogleDriveScanner::SelectFolder()
{
    const QString path =
        SelectTreeFolder(QStringLiteral("Please select folder"), GoogleDriveFolderTreeSource(), isGoogleDrive);
    return path.isEmpty() ? nullptr : GetFolderByName(path);
}

void TGoogleDriveScanner::ConnectClient(const std::shared_ptr<const TCloudScanLink>& ALink, bool ASkipTrash)
{
    // Both settings land in the one shared client, so they hold for whatever uses GoogleDriveAPI()
    // afterwards, until they are set again.
    GoogleDriveAPI().SignIn().SetScanLink(ALink);
    GoogleDriveAPI().SetListingSkipsTrash(ASkipTrash);
}

void TGoogleDriveScanner::SelectFolders(TFolders& AFolders)
{
    TGoogleDriveAPI& api = GoogleDriveAPI();
    SelectCloudFolders(*this, api.SignIn(), [&api] { api.ForgetCredentials(); },
                       CloudFolderTreeSource(&GoogleDriveAPI, true), isGoogleDrive, AFolders);
}

TPreviewFetch TGoogleDriveScanner::PreviewFetch(TFileInfo& AFile)
{
    const auto* file = dynamic_cast<const TGoogleDriveFile*>(&AFile);
    if (file == nullptr)
        return {};
    // The closure takes copies of id and path and does not refer to AFile, so it can run later
    // without the file object. Id() is read rather than GetId(), which could send a request right
    // here.
    return CloudPreviewFetch(*this, [id = file->Id(), path = AFile.FullName()](QIODevice& AStream) {
        // A file listed without an id is looked up here, off the main thread.
        return GoogleDriveAPI().GetThumbnail(id.isEmpty() ? GoogleDriveAPI().GetId(path, false, true) : id, AStream);
    });
}
