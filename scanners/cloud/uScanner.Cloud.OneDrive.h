#pragma once

// The OneDrive scanner: folders and files of the signed-in user's drive,
// compared by the service's quickXorHash and resolved there (recycle bin with
// restore, move, rename). Paths begin with the drive's name and use "/";
// files are addressed at the service by their item id.

#include "uScanner.Cloud.OneDrive.API.h"
#include "uScanner.Cloud.h"

#include "Common.FolderTree.h"

class TOneDriveFolder final : public TFolder
{
public:
    explicit TOneDriveFolder(const QString& APath);
    bool Exists() const override;
    bool IsEmpty() const override;
    std::unique_ptr<TFolder> Parent() const override;
    bool Delete() override;
};

class TOneDriveFile final : public TCloudFile
{
public:
    TOneDriveFile(const QString& AFolderPath, const TOneDriveMetadata& AMetadata);
    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override;
    QString URL() const { return FURL; }

private:
    friend class TOneDriveScanner;
    QString FURL;
};

class TOneDriveScanner final : public TCloudScanner
{
public:
    bool DeleteFile(TFileInfo& AFile, bool APermanently) override;
    std::unique_ptr<TFolder> GetFolderByName(const QString& AFolderName) override;
    TFolders GetFolders(const TFolder& AFolder, IWalkIntake& AIntake) override;
    QString GetName() override;
    bool MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool AKeepFolderStructure) override;
    bool PutBack(TFileInfo& AFile) override;
    bool Rename(TFileInfo& AFile, const QString& ANewName) override;
    bool RestoreName(TFileInfo& AFile) override;
    std::unique_ptr<TFolder> SelectFolder() override;
    TScannerFeatures SupportedFeatures() override;
    bool UnDeleteFile(TFileInfo& AFile, bool APermanently) override;
    void Initialize() override;
    void ScanFolder(TFolder& AFolder, bool AIsTopLevel, IWalkIntake& AIntake) override;
    void SelectFolders(TFolders& AFolders) override;
    void ShowFileLocation(TFileInfo& AFile) override;
    TPreviewFetch PreviewFetch(TFileInfo& AFile) override;
    void ShowTrashFolder(TFileInfo* AFile) override;

protected:
    void ConnectClient(const std::shared_ptr<const TCloudScanLink>& ALink, bool ASkipTrash) override;
    bool CloudFolderExists(const TFolder& AFolder, TCloudFailureTrap* ATrap) override;
    bool CloudTrashFolder(const TFolder& AFolder, TCloudFailureTrap* ATrap) override;
};

// The picker's listing of the OneDrive folders, forwarded to the API client.
TFolderTreeSource OneDriveFolderTreeSource();
