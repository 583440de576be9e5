#pragma once

// The Dropbox scanner: folders and files of the user's Dropbox, compared by
// the service's content hash and resolved there (trash with restore, move,
// rename). Paths begin with the root name "Dropbox" and use "/".

#include "uScanner.Cloud.DropBox.API.h"
#include "uScanner.Cloud.h"

#include "Common.FolderTree.h"

class TScanEngine;

class TDropboxFolder final : public TFolder
{
public:
    explicit TDropboxFolder(const QString& APath);
    bool Exists() const override { return Exists(nullptr); }
    // What fails in the look-up goes to ATrap too (the scan step's).
    bool Exists(TCloudFailureTrap* ATrap) const;
    bool IsEmpty() const override;
    std::unique_ptr<TFolder> Parent() const override;
    bool Delete() override;
    bool IsTrash(TCloudFailureTrap* ATrap = nullptr) const;
    QString Revision() const { return FRevision; }

private:
    const TDropboxMetadata& Metadata(TCloudFailureTrap* ATrap) const;

    QString FRevision;
    mutable TDropboxMetadata FMetadata;
};

class TDropboxFile final : public TCloudFile
{
public:
    TDropboxFile(const QString& AFolderPath, const TDropboxMetadata& AMetadata);
    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override;
    QString GetId();
    QString Revision() const { return FRevision; }

private:
    friend class TDropBoxScanner;
    QString FRevision;
};

class TDropBoxScanner final : public TCloudScanner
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
    bool UnDeleteFile(TFileInfo& AFile, bool APermanently) override;
    void ScanFolder(TFolder& AFolder, bool AIsTopLevel, IWalkIntake& AIntake) override;
    void SelectFolders(TFolders& AFolders) override;
    TPreviewFetch PreviewFetch(TFileInfo& AFile) override;

protected:
    void ConnectClient(const std::shared_ptr<const TCloudScanLink>& ALink, bool ASkipTrash) override;
    bool CloudFolderExists(const TFolder& AFolder, TCloudFailureTrap* ATrap) override;
    bool CloudTrashFolder(const TFolder& AFolder, TCloudFailureTrap* ATrap) override;
};

// The picker's listing of the Dropbox folders, forwarded to the API client.
TFolderTreeSource DropboxFolderTreeSource();

// Registers the cloud scan modes with the engine.
void RegisterCloudScanModes(TScanEngine& AEngine);

// Whether a folder-tree picker is installed: the cloud modes choose their
// folders in it, so without one the application does not offer them.
bool FolderTreePickerInstalled();
