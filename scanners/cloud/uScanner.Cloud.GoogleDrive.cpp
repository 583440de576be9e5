#include "uScanner.Cloud.GoogleDrive.h"

#include "Common.AppLog.h"
#include "Common.CodeUtils.h"
#include "uScanEngine.h"

#include <QImage>

// ---- TGoogleDriveFolder --------------------------------------------------------

TGoogleDriveFolder::TGoogleDriveFolder(const QString& APath) : TFolder(WithoutTrailingSlashes(APath)) {}

QString TGoogleDriveFolder::GetFolderId() const
{
    if (FId.isEmpty()) {
        try {
            FId = GoogleDriveAPI().GetId(FName, true, true);
        } catch (const std::exception& e) {
            LogCloudFailure(QStringLiteral("Failed to look up folder ") + FName, e);
        }
    }
    return FId;
}

bool TGoogleDriveFolder::Exists() const
{
    return !GetFolderId().isEmpty();
}

bool TGoogleDriveFolder::IsEmpty() const
{
    return GoogleDriveAPI().IsEmptyFolder(GetFolderId());
}

bool TGoogleDriveFolder::IsTrashed() const
{
    if (!FMetadata.Valid)
        FMetadata = GoogleDriveAPI().GetMetadata(GetFolderId());
    return FMetadata.Trashed;
}

std::unique_ptr<TFolder> TGoogleDriveFolder::Parent() const
{
    const qsizetype slash = FName.lastIndexOf(u'/');
    if (slash <= 0)
        return nullptr;
    return std::make_unique<TGoogleDriveFolder>(FName.left(slash));
}

bool TGoogleDriveFolder::Delete()
{
    if (GoogleDriveAPI().Delete(GetFolderId()))
        return true;
    AppLog().WriteLog(QStringLiteral("Failed to delete folder ") + FName, TLogLevel::Errors);
    return false;
}

// ---- TGoogleDriveFile ----------------------------------------------------------

TGoogleDriveFile::TGoogleDriveFile(const QString& AFolderPath, const TGoogleDriveMetadata& AMetadata)
{
    FPath = AFolderPath.endsWith(u'/') ? AFolderPath : AFolderPath + u'/';
    FId = AMetadata.Id;
    FName = NameToPathElement(AMetadata.Name);
    FDriveName = AMetadata.Name;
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
    if (FId.isEmpty()) {
        try {
            FId = GoogleDriveAPI().GetId(FullName(), false, true);
        } catch (const std::exception& e) {
            AppLog().WriteLogException(QStringLiteral("Failed to look up file ") + FullName(), e);
        }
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
    info.SectionName = QStringLiteral("GoogleDrive.Settings");
    info.DataSectionName = QStringLiteral("GoogleDrive.Settings.Data");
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

TFolders TGoogleDriveScanner::GetFolders(const TFolder& AFolder)
{
    return CloudScanStep(GetName(), [&] { return CloudSubfolders<TGoogleDriveFolder>(AFolder, GoogleDriveAPI()); });
}

bool TGoogleDriveScanner::IsTrashFolder(const TFolder& AFolder)
{
    const auto* folder = dynamic_cast<const TGoogleDriveFolder*>(&AFolder);
    return folder != nullptr && folder->IsTrashed();
}

void TGoogleDriveScanner::ScanFolder(TFolder& AFolder, bool)
{
    const auto* folder = dynamic_cast<TGoogleDriveFolder*>(&AFolder);
    if (folder == nullptr)
        return;
    const std::vector<TGoogleDriveMetadata> files = CloudScanStep(GetName(), [&] {
        const QString id = folder->GetFolderId();
        if (id.isEmpty())
            throw ECloudAnswer(("no such Google Drive folder: " + AFolder.Name()).toStdString());
        return GoogleDriveAPI().GetFiles(id);
    });
    for (const TGoogleDriveMetadata& meta : files)
        ScanEngine().AddFile(std::make_unique<TGoogleDriveFile>(AFolder.Name(), meta));
}

bool TGoogleDriveScanner::DeleteFile(TFileInfo& AFile, bool APermanently)
{
    auto* file = dynamic_cast<TGoogleDriveFile*>(&AFile);
    if (file == nullptr)
        return false;
    if (!APermanently)
        return GoogleDriveAPI().MoveToTrash(file->GetId());
    if (!GoogleDriveAPI().Delete(file->GetId()))
        return false;
    file->FDeleted = true;
    return true;
}

bool TGoogleDriveScanner::UnDeleteFile(TFileInfo& AFile, bool APermanently)
{
    auto* file = dynamic_cast<TGoogleDriveFile*>(&AFile);
    bool done = false;
    if (file != nullptr && !APermanently) {
        done = GoogleDriveAPI().RestoreFromTrash(file->GetId());
    } else if (file != nullptr) {
        // The Drive file is gone: a surviving duplicate is copied back in its place.
        TGroup* group = file->Group();
        auto* survivor = group ? dynamic_cast<TGoogleDriveFile*>(group->GetFirstExisting()) : nullptr;
        if (survivor != nullptr && survivor != file && GoogleDriveAPI().ForceDirectories(file->Path())) {
            const auto folder = std::make_unique<TGoogleDriveFolder>(file->Path());
            QString newId;
            if (GoogleDriveAPI().Copy(survivor->GetId(), folder->GetFolderId(), file->DriveName(), newId)) {
                file->FId = newId;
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
    const auto* folder = dynamic_cast<const TGoogleDriveFolder*>(ADestFolder);
    if (file == nullptr || folder == nullptr)
        return false;
    return GoogleDriveAPI().Move(file->GetId(), folder->GetFolderId());
}

bool TGoogleDriveScanner::PutBack(TFileInfo& AFile)
{
    // The file keeps its scanned path; its id follows it wherever it went.
    std::unique_ptr<TFolder> folder = GetFolderByName(AFile.Path());
    return folder && MoveFile(AFile, folder.get(), false);
}

bool TGoogleDriveScanner::Rename(TFileInfo& AFile, const QString& ANewName)
{
    // The new name is written as names are shown: a stand-in is a "/".
    auto* file = dynamic_cast<TGoogleDriveFile*>(&AFile);
    return file != nullptr && GoogleDriveAPI().Rename(file->GetId(), PathElementToName(ANewName));
}

bool TGoogleDriveScanner::RestoreName(TFileInfo& AFile)
{
    auto* file = dynamic_cast<TGoogleDriveFile*>(&AFile);
    return file != nullptr && GoogleDriveAPI().Rename(file->GetId(), file->DriveName());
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

void TGoogleDriveScanner::SelectFolders(TFolders& AFolders)
{
    TGoogleDriveAPI& api = GoogleDriveAPI();
    SelectCloudFolders(*this, api.SignIn(), [&api] { api.ForgetCredentials(); }, GoogleDriveFolderTreeSource(),
                       isGoogleDrive, AFolders);
}

void TGoogleDriveScanner::ShowPreview(TFileInfo& AFile, QImage* APreviewImg)
{
    auto* file = dynamic_cast<TGoogleDriveFile*>(&AFile);
    if (file == nullptr) {
        ClearPreview(APreviewImg);
        return;
    }
    ShowCloudPreview(*this, AFile, APreviewImg,
                     [&](QIODevice& AStream) { return GoogleDriveAPI().GetThumbnail(file->GetId(), AStream); });
}
