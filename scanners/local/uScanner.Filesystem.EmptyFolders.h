#pragma once

// The empty-folder mode: every folder of the scanned trees that holds no
// entry at all (hidden ones count) is listed, all in one group, and can be
// deleted, moved to the Trash and put back.

#include "uScanner.Common.Local.h"

#include <mutex>
#include <set>
#include <utility>

// One folder. Its size is 0: an empty folder frees no content.
class TFileEmpty : public TLocalFile
{
public:
    TFileEmpty(const QString& AFolderPath, const TDirRecord& ARecord);

    // A folder is there, links followed.
    bool Exists() const override;
};

class TScannerEmptyFolders : public TScannerLocal
{
public:
    TScannerEmptyFolders();

    bool AreSimilar(TFileInfo& A, TFileInfo& B) override;
    QStringList GetBucketKeys(const TFileInfo& AFile) override;
    // Keeps a folder that holds nothing, is no mount point (one cannot be
    // removed: left out with a word) and was not offered under another name.
    bool CheckFile(TFileInfo& AFile, const TScanConfig& ASettings, std::atomic<bool>& AHiddenObjectsDetected) override;
    // An empty folder holds no content to lose, and its undo makes an empty
    // folder again: no copy needs to stay, and none to rebuild from.
    bool CheckKeptCopy(TFileInfo& AFile, QString& AReason) override;
    TIdenticalCopyProof IdenticalCopyProof(const TFileInfo& AFile) override;
    int DefaultSelectMethod() override;
    bool ExactMatch() override;
    QString GetName() override;
    TSettingsInfo GetSettingsInfo() override;
    bool IsTempFile(const TFileInfo& AFile) override;
    std::vector<TSupportedAttribute> SupportedAttributes() override;
    TScannerFeatures SupportedFeatures() override;
    // Puts the folder back. From the Trash it is moved back with its Trash
    // entry removed (whatever it holds now comes back with it); when the Trash
    // no longer has it, or it was deleted for good, an empty folder is made
    // again. Nothing is ever deleted here.
    bool UnDeleteFile(TFileInfo& AFile, bool APermanently) override;
    void ProcessGroups(TGroupList& AGroups, TFileList& AFiles, TProcessingParams& AParams) override;
    void ScanFolder(TFolder& AFolder, bool AIsTopLevel, IWalkIntake& AIntake) override;
    bool ListsFilesAfterFolders() const override { return false; }

    // Each scan starts with no folder offered.
    void Initialize() override;

    // Removes the folder only while it is empty (rmdir); gone counts as done.
    bool DeletePermanently(TFileInfo& AFile) override;
    TLocalFileClass GetFileClass(const QString& AFolderPath, const TDirRecord& ARecord) override;
    bool MoveFileToTrash(TFileInfo& AFile) override;

private:
    // The folders (device, inode) offered in this scan: one folder met by
    // two names is one item.
    std::mutex FOfferedLock;
    std::set<std::pair<dev_t, ino_t>> FOffered;
};
