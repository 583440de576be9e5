#pragma once

// The Photos library scan: the pictures of one library package (a folder
// ending with ".photoslibrary"), listed from the library's own database and
// compared as the standard scan compares pictures. The database is only ever
// read; a deletion is asked of the library's owner through the script
// runner. On Linux there is no Photos application, so the mode is not
// registered there.

#include "uScanner.Filesystem.Standard.h"

#include <memory>

class TFilePhotos final : public TFileStandard
{
public:
    using TFileStandard::TFileStandard;

    // The name the picture had when it was imported, when the library knows it.
    QString DisplayName() const override;

    QString FOriginalFileName;
    QString FUUID;  // the asset's identifier in the library
    // The scanned library package, resolved, ending with "/": a deletion
    // acts in this library only.
    QString FLibrary;
};

// Whether a Photos application of a version this scanner knows answers.
bool GetPhotosAppVersion();

// The picture path a library row names: Library (ending with "/") +
// "originals/" + Directory + "/" + FileName, or empty when the row would lead
// outside the library's originals folder.
QString PhotosOriginalPath(const QString& ALibrary, const QString& ADirectory, const QString& AFileName);

class TScannerPhotos final : public TScannerStandard
{
public:
    TScannerPhotos();

    bool CheckValidDragDropData(const QMimeData* AData) override;
    TFolders ConvertFolder(std::unique_ptr<TFolder> AFolder) override;
    bool DeleteFile(TFileInfo& AFile, bool APermanently) override;
    TFolders GetFolders(const TFolder& AFolder, IWalkIntake& AIntake) override;
    QString GetName() override;
    TSettingsInfo GetSettingsInfo() override;
    std::unique_ptr<TFolder> SelectFolder() override;
    TScannerFeatures SupportedFeatures() override;
    void ScanFolder(TFolder& AFolder, bool AIsTopLevel, IWalkIntake& AIntake) override;
    void SelectFolders(TFolders& AFolders) override;
    void ShowFileLocation(TFileInfo& AFile) override;
    TLocalFileClass GetFileClass(const QString& AFolderPath, const TDirRecord& ARecord) override;
    // One library, one database connection: one folder at a time.
    bool CanWalkInParallel() const override { return false; }

    // Whether the library's database opens for reading and holds the
    // library's tables.
    static bool CanOpenLibrary(const QString& ALibrary);
};
