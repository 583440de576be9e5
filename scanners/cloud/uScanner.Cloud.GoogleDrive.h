#pragma once

// The Google Drive scanner: folders and files of the signed-in user's drive,
// compared by the service's MD5 checksum and resolved there (trash with
// restore, permanent delete undone by copying a surviving duplicate back,
// move, rename). Paths begin with the drive's root name and use "/"; items
// are addressed at the service by their Drive id.

#include "uScanner.Cloud.GoogleDrive.API.h"
#include "uScanner.Cloud.h"

#include "Common.FolderTree.h"

class TGoogleDriveFolder final : public TFolder
{
public:
    explicit TGoogleDriveFolder(const QString& APath);
    bool Exists() const override;
    bool IsEmpty() const override;
    std::unique_ptr<TFolder> Parent() const override;
    bool Delete() override;
    // The Drive id, looked up by path on first need.
    QString GetFolderId() const;
    bool IsTrashed() const;

private:
    mutable QString FId;
    mutable TGoogleDriveMetadata FMetadata;
};

class TGoogleDriveFile final : public TCloudFile
{
public:
    TGoogleDriveFile(const QString& AFolderPath, const TGoogleDriveMetadata& AMetadata);
    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override;
    // The Drive id, looked up by full name when the listing gave none.
    QString GetId();
    // The name Drive holds; Name() shows a "/" in it as its stand-in.
    QString DriveName() const { return FDriveName; }

private:
    friend class TGoogleDriveScanner;
    QString FURL;
    QString FDriveName;
};

class TGoogleDriveScanner final : public TCloudScanner
{
public:
    bool DeleteFile(TFileInfo& AFile, bool APermanently) override;
    std::unique_ptr<TFolder> GetFolderByName(const QString& AFolderName) override;
    TFolders GetFolders(const TFolder& AFolder) override;
    QString GetName() override;
    TSettingsInfo GetSettingsInfo() override;
    bool IsTrashFolder(const TFolder& AFolder) override;
    bool MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool AKeepFolderStructure) override;
    bool PutBack(TFileInfo& AFile) override;
    bool Rename(TFileInfo& AFile, const QString& ANewName) override;
    bool RestoreName(TFileInfo& AFile) override;
    std::unique_ptr<TFolder> SelectFolder() override;
    TScannerFeatures SupportedFeatures() override;
    bool UnDeleteFile(TFileInfo& AFile, bool APermanently) override;
    void ScanFolder(TFolder& AFolder, bool AIsTopLevel) override;
    void SelectFolders(TFolders& AFolders) override;
    void ShowPreview(TFileInfo& AFile, QImage* APreviewImg) override;
};

// The picker's listing of the Google Drive folders, forwarded to the API client.
TFolderTreeSource GoogleDriveFolderTreeSource();
