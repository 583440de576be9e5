#pragma once

// The Google Drive scanner: folders and files of the signed-in user's drive,
// compared by the service's MD5 checksum and resolved there (trash with
// restore, permanent delete undone by copying a surviving duplicate back,
// move, rename). Paths begin with the drive's root name and use "/"; they are
// only shown: folders and items are known by their Drive ids (two siblings
// may share a name), and addressed at the service by them.

#include "uScanner.Cloud.GoogleDrive.API.h"
#include "uScanner.Cloud.h"

#include "Common.FolderTree.h"

#include <QSet>

#include <optional>

class TGoogleDriveFolder final : public TFolder
{
public:
    // Every folder the path names, looked up on first need.
    explicit TGoogleDriveFolder(const QString& APath);
    // The one folder a listing named, shown under APath.
    TGoogleDriveFolder(const QString& APath, const QString& AId);
    bool Exists() const override { return Exists(nullptr); }
    // What fails in the look-ups below goes to ATrap too (the scan step's).
    bool Exists(TCloudFailureTrap* ATrap) const;
    bool IsEmpty() const override;
    std::unique_ptr<TFolder> Parent() const override;
    bool Delete() override;
    // The Drive ids of the folder: one for a listed folder, every folder of
    // that path for one named by its path.
    QStringList GetFolderIds(TCloudFailureTrap* ATrap = nullptr) const;
    // The first of them; empty when there is none.
    QString GetFolderId() const;
    bool IsTrashed(TCloudFailureTrap* ATrap = nullptr) const;

private:
    mutable QStringList FIds;
    mutable bool FLookedUp = false;
    mutable std::optional<bool> FTrashed;
};

class TGoogleDriveFile final : public TCloudFile
{
public:
    // AFolderId: the Drive id of the folder it was listed in.
    TGoogleDriveFile(const QString& AFolderPath, const TGoogleDriveMetadata& AMetadata, const QString& AFolderId = {});
    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override;
    // The Drive id, looked up by full name when the listing gave none.
    QString GetId();
    // The name Drive holds; Name() shows a "/" in it as its stand-in.
    QString DriveName() const { return FDriveName; }
    QString FolderId() const { return FFolderId; }

private:
    friend class TGoogleDriveScanner;
    QString FURL;
    QString FDriveName;
    QString FFolderId;
};

class TGoogleDriveScanner final : public TCloudScanner
{
public:
    bool DeleteFile(TFileInfo& AFile, bool APermanently) override;
    std::unique_ptr<TFolder> GetFolderByName(const QString& AFolderName) override;
    TFolders GetFolders(const TFolder& AFolder, IWalkIntake& AIntake) override;
    QString GetName() override;
    TSettingsInfo GetSettingsInfo() override;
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
    TPreviewFetch PreviewFetch(TFileInfo& AFile) override;

private:
    // The Drive ids of the folders this scan has walked: a folder with two
    // parents, or parents that go round in a circle, is walked once.
    QSet<QString> FWalked;

protected:
    void ConnectClient(const std::shared_ptr<const TCloudScanLink>& ALink, bool ASkipTrash) override;
    bool CloudFolderExists(const TFolder& AFolder, TCloudFailureTrap* ATrap) override;
    bool CloudTrashFolder(const TFolder& AFolder, TCloudFailureTrap* ATrap) override;
};

// The picker's listing of the Google Drive folders, forwarded to the API client.
TFolderTreeSource GoogleDriveFolderTreeSource();
