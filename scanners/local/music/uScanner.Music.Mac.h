#pragma once

// The Music library scan: the library's albums are its folders, every file
// track whose file exists is an item, and the actions work on the library as
// well as on the file (delete, album change, rename, undo). All talk with the
// Music application goes through the process-wide script runner; on Linux
// there is no Music application, so the mode is not registered there.

#include "uScanner.Filesystem.Music.h"

#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

class TScannerMacMusic;

// One track as the library lists it.
struct TMusicTrackInfo
{
    QString Name;   // the track's name in the library
    QString Album;
    QString Path;   // the POSIX path of its file
    QString ID;     // the library's id, decimal
};

using TMusicTracks = std::vector<TMusicTrackInfo>;

// An album, or the root of the album tree. Its name is root + "/" + album,
// or the root alone. The album is all that follows the root's "/", so an
// album whose name holds "/" still round-trips.
class TMusicFolder final : public TFolder
{
public:
    TMusicFolder(const QString& APath, TScannerMacMusic& AOwner);

    QString DisplayName() const override;
    bool Exists() const override;
    bool IsEmpty() const override;
    std::unique_ptr<TFolder> Parent() const override;
    void SetName(const QString& AValue) override;

    bool IsRoot() const;

private:
    TScannerMacMusic& FOwner;  // scanners live as long as the process
};

// One file track.
class TFileMacMusic final : public TFileMusic
{
public:
    TFileMacMusic(const QString& AFolderPath, const TDirRecord& ARecord,
                  std::shared_ptr<const TMusicCompareOptions> AOptions, QString AAlbumsRootName);

    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override;
    QString DisplayName() const override;
    QString DisplayPath() const override;

    // The track as the library listed it, kept up to date by the actions;
    // the album and name before the last change, for their undo. Changed
    // only by the action worker.
    TMusicTrackInfo FTrackInfo;
    QString FLastAlbum;
    QString FLastName;

private:
    QString FAlbumsRootName;
};

// Runs Script inside a "tell application "Music"" block through the script
// runner; a failure is logged with the runner's reason in Output.
bool RunMusicScript(const QString& Script, QString& Output);
// Whether a Music application of a version this scanner knows answers.
bool GetMusicAppVersion();
// Script text as the inside of a string literal of the source.
QString MusicScriptString(const QString& AText);

class TScannerMacMusic final : public TScannerMusic
{
public:
    TScannerMacMusic();

    bool CheckValidDragDropData(const QMimeData* AData) override;
    TFolders ConvertFolder(std::unique_ptr<TFolder> AFolder) override;
    bool DeleteFile(TFileInfo& AFile, bool APermanently) override;
    bool FolderExists(const TFolder& AFolder) override;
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
    TLocalFileClass GetFileClass(const QString& AFolderPath, const TDirRecord& ARecord) override;
    // The album list is one script run and the items go to the engine in
    // the library's order: one folder at a time.
    bool CanWalkInParallel() const override { return false; }

    // The album names, sorted without regard to case (NoAlbum among them),
    // read from the library on first need and again after Initialize. Empty
    // while the library cannot be read. Any thread.
    QStringList Albums();
    // The file tracks, read from the library on first need and again after
    // Initialize. Any thread.
    std::shared_ptr<const TMusicTracks> Tracks();
    // "[No album]" in the user's language: the album of tracks without one.
    const QString& NoAlbum() const { return FNoAlbumName; }
    // "Albums" in the user's language: the root of the album tree.
    const QString& AlbumsRoot() const { return FAlbumsRootName; }

private:
    bool LoadAlbums();
    // The library's reference to the item's track, for a source.
    static QString TrackReference(const TFileMacMusic& AFile);
    // Runs an action's source: done only when it ran and answered nothing.
    static bool RunAction(const QString& ASource, QString& AOutput);
    bool SetTrackProperty(TFileMacMusic& AFile, const char* AProperty, const QString& AValue, QString& AOutput);
    // Sets a property of the track; a change the script did not make logs
    // ANotDoneText with the script's answer, an exception AFailureText.
    bool ChangeTrack(TFileMacMusic& AFile, const char* AProperty, const QString& AValue, const char* ANotDoneText,
                     const char* AFailureText);
    bool StageAndDelete(TFileMacMusic& AFile, bool APermanently);
    QString SelectAlbumPath();

    const QString FNoAlbumName;
    const QString FAlbumsRootName;
    std::mutex FLock;  // guards the two lists; held while a loader runs its script
    QStringList FAlbums;
    std::shared_ptr<const TMusicTracks> FTracks;
};
