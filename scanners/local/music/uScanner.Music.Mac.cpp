/*
 * Scans the library of the macOS Music application by running AppleScript, showing it as one root
 * with the albums as folders below it. Album and track lists are read on first use, kept under a
 * lock and dropped by Initialize, so each scan starts from the library's present state. The walk
 * turns the tracks of an album into items that pair the file on disk with its library entry, and
 * the inherited music scanner compares them. Moving and renaming change only the library entry,
 * while deleting and undeleting handle both the entry and the file, in an order that allows a step
 * back.
 */
#include "uScanner.Music.Mac.h"

#include "Common.AppLog.h"
#include "Common.FolderTree.h"
#include "Common.Guard.h"
#include "Common.ScriptRunner.h"
#include "Common.TranslationSupport.h"
#include "uPlatformUtils.h"
#include "uScanEngine.h"
#include "uScanner.Common.Local.Engine.h"

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

// Each album name is followed by character 13, on which LoadAlbums splits the answer.
const QString AlbumsScript = QStringLiteral(
    "set aDivider to (character id 13)\n"
    "set aAlbums to {}\n"
    "repeat with aTrack in every file track\n"
    "  set aAlbumName to aTrack's album\n"
    "  if aAlbums does not contain aAlbumName then\n"
    "    set end of aAlbums to aAlbumName & aDivider\n"
    "  end if\n"
    "end repeat\n"
    "return aAlbums as text\n");

// Answers with id, path, album and name for each track, in the order in which ParseTracks picks
// them by position. A change to the fields or their order has to be made in both places.
const QString TracksScript = QStringLiteral(
    "set aTrackDivider to (character id 13)\n"
    "set aPropDivider to (character id 8)\n"
    "set aTracks to {}\n"
    "repeat with aTrack in every file track\n"
    "  set aID to aTrack's id as string\n"
    "  set aPath to POSIX path of (aTrack's location as string)\n"
    "  set aAlbum to aTrack's album as string\n"
    "  set aName to aTrack's name as string\n"
    "  set end of aTracks to aID & aPropDivider & aPath & aPropDivider & aAlbum & aPropDivider & aName & aTrackDivider\n"
    "end repeat\n"
    "return aTracks as text");

// These must stay equal to the character ids 13 and 8 set in the scripts above, or the answers
// would no longer split.
constexpr QChar TrackDivider = QChar(13);
constexpr QChar PropDivider = QChar(8);

// Gives null for an item of another type, which the library actions take as a reason to return
// false before touching anything.
TFileMacMusic* AsMacMusic(TFileInfo& AFile)
{
    return dynamic_cast<TFileMacMusic*>(&AFile);
}

// Only ASCII digits count, since an accepted id is written into a script without quotes. "41"
// passes; "", "-5" and "4a" do not.
bool IsDecimal(const QString& AText)
{
    return !AText.isEmpty() && std::all_of(AText.cbegin(), AText.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// An action the script did not do: its text, the item and the script's answer.
void LogNotDone(const char* AText, const TFileInfo& AFile, const QString& AOutput)
{
    AppLog().WriteLog(QLatin1String(AText) + AFile.FullName() + QLatin1Char(' ') + AOutput, TLogLevel::All);
}

void LogFailure(const QString& AText, const QString& AReason)
{
    AppLog().WriteLog(AText + QLatin1Char('\n') + AReason, TLogLevel::Errors);
}

// The tracks of the script's answer: one line a track, its four fields
// (id, path, album, name) split by backspaces.
TMusicTracks ParseTracks(const QString& AOutput, const QString& ANoAlbum)
{
    TMusicTracks tracks;
    for (const QString& line : AOutput.split(TrackDivider, Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(PropDivider);
        TMusicTrackInfo track;
        // value() gives an empty string for a field that is not there, so a short line does no
        // harm here and is dropped below if its id or path is empty.
        track.ID = fields.value(0);
        track.Path = fields.value(1);
        track.Album = fields.value(2);
        // A name holding a backspace keeps it: the name is the last field.
        track.Name = fields.size() > 3 ? fields.mid(3).join(PropDivider) : QString();
        if (track.ID.isEmpty() || track.Path.isEmpty())
            continue;
        if (track.Album.trimmed().isEmpty())
            track.Album = ANoAlbum;
        // A track without a name takes the file's, less the last suffix: "/m/live.1999.mp3" gives
        // "live.1999".
        if (track.Name.trimmed().isEmpty())
            track.Name = QFileInfo(track.Path).completeBaseName();
        tracks.push_back(std::move(track));
    }
    return tracks;
}

// Sorted without regard to case; names that differ only in case stay apart,
// since the tracks of each are found by their exact album.
void SortAlbums(QStringList& AAlbums)
{
    std::sort(AAlbums.begin(), AAlbums.end(), [](const QString& A, const QString& B) {
        // "ABBA" and "Abba" compare equal without case, so the exact comparison breaks the tie.
        // That gives a full order, in which equal names end up side by side.
        const int c = A.compare(B, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : A < B;
    });
    // std::unique drops only neighbours, so it depends on the sort just above.
    AAlbums.erase(std::unique(AAlbums.begin(), AAlbums.end()), AAlbums.end());
}

// Moves the file out of the way under a free temporary name in its own
// folder (never over anything). 0 or errno.
int MoveAside(const QString& APath, QString& AAside)
{
    // The slash is kept, so "/m/a.mp3" gives "/m/". Staying in the same folder keeps the move a
    // plain rename within one file system.
    const QString folder = APath.left(APath.lastIndexOf(QLatin1Char('/')) + 1);
    for (int n = 0; n < 1000; ++n) {
        AAside = folder + QStringLiteral(".korvane-") + QString::number(::getpid()) + QLatin1Char('-')
                 + QString::number(n) + QStringLiteral(".tmp");
        // Only a name already taken leads to another try; any other error is returned at once.
        // After 1000 taken names the answer is EEXIST. The process id in the name keeps two
        // running copies apart. AAside is of use to the caller only when 0 comes back.
        const int err = RenameNoReplace(APath, AAside);
        if (err != EEXIST)
            return err;
    }
    return EEXIST;
}

QString SystemMessage(int AError)
{
    return QString::fromLocal8Bit(std::strerror(AError));
}

} // namespace

// ---- Scripts -----------------------------------------------------------------

namespace {

QString MusicSource(const QString& AScript)
{
    // The script is pasted in as it stands, so any outside text within it must have passed through
    // MusicScriptString first.
    return QStringLiteral("tell application \"Music\"\n") + AScript + QStringLiteral("\nend tell");
}

} // namespace

bool RunMusicScript(const QString& Script, QString& Output)
{
    // After a failure Output holds the text that goes to the log, so callers must not read it as
    // an answer unless this returned true.
    if (ExecuteAppleScript(MusicSource(Script), Output))
        return true;
    AppLog().WriteLog(QStringLiteral("Failed to execute Mac Music script: ") + Output, TLogLevel::Errors);
    return false;
}

bool GetMusicAppVersion()
{
    // Asked at every start: where there is no Music application (Linux) that
    // is the normal case, not an error for the log.
    QString version;
    if (!ExecuteAppleScript(MusicSource(QStringLiteral("return version")), version))
        return false;
    // The version is matched by its beginning: "1.4.2" is accepted through "1.4", while "1.1" or
    // "2.0" gives false.
    for (const char* known : {"1.2", "1.3", "1.4", "1.5", "1.6"})
        if (version.startsWith(QLatin1String(known)))
            return true;
    return false;
}

QString MusicScriptString(const QString& AText)
{
    return EscapeAppleScriptString(AText);
}

// ---- Folders -----------------------------------------------------------------

TMusicFolder::TMusicFolder(const QString& APath, TScannerMacMusic& AOwner) : FOwner(AOwner)
{
    // The qualified call names this class's own SetName, as a constructor cannot reach an override
    // in a derived class. Going through it gives the path the same form as a later rename.
    TMusicFolder::SetName(APath);
}

bool TMusicFolder::IsRoot() const
{
    return FName == FOwner.AlbumsRoot();
}

QString TMusicFolder::DisplayName() const
{
    // The whole rest after the root is the album, so a slash in its name survives: "Albums/AC/DC"
    // gives "AC/DC". The root holds no such prefix and gives its own name.
    const QString prefix = FOwner.AlbumsRoot() + QLatin1Char('/');
    if (FName.startsWith(prefix))
        return FName.mid(prefix.size());
    return FName.mid(FName.lastIndexOf(QLatin1Char('/')) + 1);
}

void TMusicFolder::SetName(const QString& AValue)
{
    // Brings each accepted form to the root or to root, slash, album. With the root "Albums", both
    // "Jazz" and "Albums/Jazz/" become "Albums/Jazz". The slash in the prefix test matters: an
    // album called "Albums 1990" is not taken for a path and becomes "Albums/Albums 1990".
    FName = AValue;
    while (FName.endsWith(QLatin1Char('/')))
        FName.chop(1);
    const QString& root = FOwner.AlbumsRoot();
    if (FName != root && !FName.startsWith(root + QLatin1Char('/')))
        FName = root + QLatin1Char('/') + FName;
}

std::unique_ptr<TFolder> TMusicFolder::Parent() const
{
    if (IsRoot())
        return nullptr;
    // The tree has just two levels, so the parent of an album is the root, even when the album's
    // name holds a slash.
    return std::make_unique<TMusicFolder>(FOwner.AlbumsRoot(), FOwner);
}

bool TMusicFolder::Exists() const
{
    if (IsRoot())
        return true;
    const QString album = DisplayName();
    // The group for tracks without an album exists by definition, so it is answered without asking
    // the library.
    if (album == FOwner.NoAlbum())
        return true;
    // Anywhere in the list: the album that sorts first is an album too.
    return FOwner.Albums().contains(album);
}

bool TMusicFolder::IsEmpty() const
{
    const QString album = DisplayName();
    // The shared pointer keeps this list alive during the search, even if Initialize replaces
    // FTracks meanwhile.
    const auto tracks = FOwner.Tracks();
    return std::none_of(tracks->cbegin(), tracks->cend(),
                        [&album](const TMusicTrackInfo& ATrack) { return ATrack.Album == album; });
}

// ---- Items -------------------------------------------------------------------

TFileMacMusic::TFileMacMusic(const QString& AFolderPath, const TDirRecord& ARecord,
                             std::shared_ptr<const TMusicCompareOptions> AOptions, QString AAlbumsRootName)
    : TFileMusic(AFolderPath, ARecord, std::move(AOptions)), FAlbumsRootName(std::move(AAlbumsRootName))
{
}

QString TFileMacMusic::DisplayPath() const
{
    // This is the place in the library, such as "Albums/Jazz", and not the folder on disk; file
    // operations use FullName instead.
    return FTrackInfo.Album.isEmpty() ? FAlbumsRootName : FAlbumsRootName + QLatin1Char('/') + FTrackInfo.Album;
}

QString TFileMacMusic::DisplayName() const
{
    QString path = DisplayPath();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path + Name();
}

QVariant TFileMacMusic::GetAttributeValue(TSupportedAttribute AAttr) const
{
    // The album comes from the library entry and not from the file's tags, so a successful
    // MoveFile shows up here at once.
    switch (AAttr) {
    case atPath:
    case atURL: return DisplayPath();
    case atAlbum: return FTrackInfo.Album;
    default: return TFileMusic::GetAttributeValue(AAttr);
    }
}

// ---- The scanner ---------------------------------------------------------------

TScannerMacMusic::TScannerMacMusic()
    : FNoAlbumName(QLatin1Char('[') + Translate(QStringLiteral("No album")) + QLatin1Char(']')),
      FAlbumsRootName(Translate(QStringLiteral("Albums"))),
      FTracks(std::make_shared<TMusicTracks>())
{
}

QString TScannerMacMusic::GetName()
{
    return QStringLiteral("MacOS Music scan");
}

TSettingsInfo TScannerMacMusic::GetSettingsInfo()
{
    TSettingsInfo info = TScannerMusic::GetSettingsInfo();
    info.SectionName = QStringLiteral("MacMusic.Settings");
    info.DataSectionName = QStringLiteral("MacMusic.Settings.Data");
    return info;
}

TScannerFeatures TScannerMacMusic::SupportedFeatures()
{
    TScannerFeatures features = TScannerMusic::SupportedFeatures();
    // Drag and drop is also refused in CheckValidDragDropData, so the two have to be changed
    // together.
    for (const TScannerFeature feature :
         {sfSkipSysAppFolders, sfSkipSysFiles, sfSkipTemporary, sfSkipZero, sfScanSubdirs, sfIncludeHidden,
          sfRemoveEmptyFolders, sfDirectPathInput, sfLocalFS, sfFileTypeFilter, sfKeepFolderStructure, sfDragDrop})
        features.Exclude(feature);
    features.Include(sfThreshold);
    return features;
}

void TScannerMacMusic::Initialize()
{
    TScannerMusic::Initialize();
    // Each scan reads the library as it is now, tracks included: tracks
    // added, removed or changed outside the application since the last scan
    // would otherwise be missed or acted on under their old names.
    std::lock_guard guard(FLock);
    // An empty list is the mark for "not loaded yet" in Albums and Tracks. FTracks gets an empty
    // object and not null, because Tracks calls empty() on it unchecked; a list already handed out
    // stays whole for its holder.
    FAlbums.clear();
    FTracks = std::make_shared<const TMusicTracks>();
}

TLocalFileClass TScannerMacMusic::GetFileClass(const QString&, const TDirRecord&)
{
    // ScanFolder casts what this makes to TFileMacMusic without a check, so an override has to
    // make that type or one derived from it.
    return [options = MusicOptions(), root = FAlbumsRootName](const QString& AFolderPath, const TDirRecord& ARecord) {
        return std::unique_ptr<TLocalFile>(std::make_unique<TFileMacMusic>(AFolderPath, ARecord, options, root));
    };
}

bool TScannerMacMusic::CheckValidDragDropData(const QMimeData*)
{
    return false;
}

TFolders TScannerMacMusic::ConvertFolder(std::unique_ptr<TFolder> AFolder)
{
    TFolders folders;
    if (AFolder)
        folders.push_back(std::move(AFolder));
    return folders;
}

bool TScannerMacMusic::FolderExists(const TFolder& AFolder)
{
    // A folder of another kind counts as not existing, whatever its name.
    const auto* folder = dynamic_cast<const TMusicFolder*>(&AFolder);
    return folder && folder->Exists();
}

std::unique_ptr<TFolder> TScannerMacMusic::GetFolderByName(const QString& AFolderName)
{
    // Takes a bare album name as well as a full path, since SetName adds the root where needed.
    // The folder keeps a reference to this scanner and must not outlive it.
    return std::make_unique<TMusicFolder>(AFolderName, *this);
}

TFolders TScannerMacMusic::GetFolders(const TFolder& AFolder, IWalkIntake&)
{
    TFolders folders;
    const auto* folder = dynamic_cast<const TMusicFolder*>(&AFolder);
    // Only the root has subfolders; an album answers with an empty list, which ends the descent.
    if (!folder || !folder->IsRoot())
        return folders;
    for (const QString& album : Albums())
        folders.push_back(GetFolderByName(FAlbumsRootName + QLatin1Char('/') + album));
    return folders;
}

// ---- The library's lists -------------------------------------------------------

QStringList TScannerMacMusic::Albums()
{
    // Returns a copy made under the lock, so callers can loop over it without holding FLock. After
    // a failed load the list is still empty, and the next call runs the script again.
    std::lock_guard guard(FLock);
    if (FAlbums.isEmpty())
        LoadAlbums();
    return FAlbums;
}

bool TScannerMacMusic::LoadAlbums()
{
    // The caller must hold FLock, as Albums does, because FAlbums is written here. On failure it
    // is left as it was.
    QString output;
    if (!RunMusicScript(AlbumsScript, output))
        return false;
    // With this entry a loaded list is never empty, so a library without albums is not asked again
    // on each call. Blank names are skipped below because ParseTracks puts such tracks under this
    // same entry.
    QStringList albums{FNoAlbumName};
    for (const QString& piece : output.split(TrackDivider, Qt::SkipEmptyParts))
        if (!piece.trimmed().isEmpty())
            albums << piece;
    SortAlbums(albums);
    FAlbums = albums;
    return true;
}

std::shared_ptr<const TMusicTracks> TScannerMacMusic::Tracks()
{
    std::lock_guard guard(FLock);
    // The script runs under the lock, so a second thread waits for the first one's list and does
    // not start its own. An empty result is not remembered as loaded: the next call asks again.
    if (FTracks->empty()) {
        QString output;
        if (RunMusicScript(TracksScript, output))
            FTracks = std::make_shared<const TMusicTracks>(ParseTracks(output, FNoAlbumName));
    }
    return FTracks;
}

// ---- The walk ------------------------------------------------------------------

void TScannerMacMusic::ScanFolder(TFolder& AFolder, bool, IWalkIntake& AIntake)
{
    const auto* folder = dynamic_cast<const TMusicFolder*>(&AFolder);
    if (!folder)
        return;
    const QString album = folder->DisplayName();
    const auto tracks = Tracks();
    for (const TMusicTrackInfo& track : *tracks) {
        // Asked before each track, so the walk can end in the middle of a long album.
        if (!LocalScannerEngine::IsScanningFolders(Host()))
            return;
        if (track.Album != album)
            continue;
        TDirRecord record;
        if (LocalDirectory::ReadRecord(track.Path, record) != 0 || !record.IsFileEntry())
            continue;  // the file is gone: no item
        // The trailing slash stays: "/m/jazz/a.mp3" gives "/m/jazz/".
        const QString folderPath = track.Path.left(track.Path.lastIndexOf(QLatin1Char('/')) + 1);
        const TLocalFileClass fileClass = GetFileClass(folderPath, record);
        std::unique_ptr<TLocalFile> item = fileClass(folderPath, record);
        // The track entry has to be set before AddFile, which takes over the item. Without it the
        // item would have neither album nor id for the actions below.
        static_cast<TFileMacMusic&>(*item).FTrackInfo = track;
        LocalScannerEngine::AddFile(AIntake, std::move(item));
    }
}

// ---- Library actions -------------------------------------------------------------

QString TScannerMacMusic::TrackReference(const TFileMacMusic& AFile)
{
    // The id names the track directly. Without a usable one the track is looked up by its file
    // location, which works only while the file's path leads to it.
    if (IsDecimal(AFile.FTrackInfo.ID))
        return QStringLiteral("file track id ") + AFile.FTrackInfo.ID;
    return QStringLiteral("(first file track whose location is (POSIX file \"") + MusicScriptString(AFile.FullName())
           + QStringLiteral("\" as alias))");
}

bool TScannerMacMusic::RunAction(const QString& ASource, QString& AOutput)
{
    // An action counts as done only if the script ran and answered nothing, so action scripts must
    // end without a result. Any text that does come back is left in AOutput for the log.
    return RunMusicScript(ASource, AOutput) && AOutput.isEmpty();
}

bool TScannerMacMusic::SetTrackProperty(TFileMacMusic& AFile, const char* AProperty, const QString& AValue,
                                        QString& AOutput)
{
    // For track 41 and the album "Jazz" the lines are: set aTrack to file track id 41, set album
    // of aTrack to "Jazz", return "". The value is escaped but AProperty is not, so it must be a
    // fixed property name. The empty return is what RunAction takes as success.
    const QString source = QStringLiteral("set aTrack to ") + TrackReference(AFile) + QStringLiteral("\nset ")
                           + QLatin1String(AProperty) + QStringLiteral(" of aTrack to \"") + MusicScriptString(AValue)
                           + QStringLiteral("\"\nreturn \"\"");
    return RunAction(source, AOutput);
}

bool TScannerMacMusic::DeleteFile(TFileInfo& AFile, bool APermanently)
{
    TFileMacMusic* file = AsMacMusic(AFile);
    if (!file)
        return false;
    return Guarded("Failed to delete track", [&] { return StageAndDelete(*file, APermanently); }, TOtherThrow::LoggedPlain);
}

// The file goes first, to a place it can come back from (the Trash, or a
// temporary name beside it when it is deleted for good); the library entry
// is removed only then, and when that fails the file is put back. So a track
// is never lost from both the library and the disk.
bool TScannerMacMusic::StageAndDelete(TFileMacMusic& AFile, bool APermanently)
{
    // Kept for the way back: if the library refuses, the file is renamed from its temporary name
    // to this path.
    const QString path = AFile.FullName();
    QString aside;
    if (!APermanently) {
        if (!TScannerLocal::DeleteFile(AFile, false))
            return false;
    } else {
        // A file already gone is no failure: nothing is moved, aside stays empty, and only the
        // library entry is removed. A changed file is refused before either side is touched.
        const TLocalFile::TEntryState state = AFile.CheckEntry();
        if (state == TLocalFile::TEntryState::esChanged) {
            LogFailure(QStringLiteral("Failed to delete file: ") + AFile.DisplayName(),
                       QStringLiteral("The file has changed since it was scanned"));
            return false;
        }
        // The engine took the proof of content before it checked the kept copy.
        if (state != TLocalFile::TEntryState::esGone) {
            if (const int err = MoveAside(path, aside)) {
                LogFailure(QStringLiteral("Failed to delete file: ") + AFile.DisplayName(), SystemMessage(err));
                return false;
            }
        }
    }

    QString output;
    const QString source = QStringLiteral("set aTrack to ") + TrackReference(AFile) + QStringLiteral("\ndelete aTrack");
    if (!RunAction(source, output)) {
        LogNotDone("Failed to detele track: ", AFile, output);
        if (!APermanently) {
            if (!AFile.DestLocation().isEmpty())
                TScannerLocal::UnDeleteFile(AFile, false);
        } else if (!aside.isEmpty()) {
            // The rename does not replace, so a file that has meanwhile appeared under the old
            // name is left alone. The log then gives both paths, so that the file can be found
            // under its temporary name.
            if (const int err = RenameNoReplace(aside, path))
                LogFailure(QStringLiteral("Failed to put back file ") + path + QStringLiteral(" from ") + aside,
                           SystemMessage(err));
        }
        return false;
    }
    if (!aside.isEmpty()) {
        // ENOENT means the temporary file has already disappeared, which is the wanted end state,
        // so it counts as success.
        const int err = DeleteFileEntry(aside);
        if (err != 0 && err != ENOENT) {
            // The library let go but the file stays: back under its name.
            LogFailure(QStringLiteral("Failed to delete file: ") + AFile.DisplayName(), SystemMessage(err));
            RenameNoReplace(aside, path);
            return false;
        }
    }
    return true;
}

bool TScannerMacMusic::ChangeTrack(TFileMacMusic& AFile, const char* AProperty, const QString& AValue,
                                   const char* ANotDoneText, const char* AFailureText)
{
    // The two texts serve different cases: ANotDoneText is logged here with the script's answer
    // when the change was not made, and AFailureText goes to Guarded.
    return Guarded(AFailureText, [&] {
        QString output;
        if (SetTrackProperty(AFile, AProperty, AValue, output))
            return true;
        LogNotDone(ANotDoneText, AFile, output);
        return false;
    }, TOtherThrow::LoggedPlain);
}

bool TScannerMacMusic::MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool)
{
    TFileMacMusic* file = AsMacMusic(AFile);
    if (!file || !ADestFolder)
        return false;
    // Moving to a folder means giving the track that album; the file stays where it is on disk.
    const QString album = ADestFolder->DisplayName();
    if (!ChangeTrack(*file, "album", album, "Failed to change track`s album: ", "Failed to change track`s album"))
        return false;
    // Saved only after the library accepted the change, and before Album is overwritten. Moving
    // from "Jazz" to "Blues" leaves "Jazz" here for PutBack. Only one step is kept: a second move
    // replaces it.
    file->FLastAlbum = file->FTrackInfo.Album;
    file->FTrackInfo.Album = album;
    return true;
}

bool TScannerMacMusic::PutBack(TFileInfo& AFile)
{
    TFileMacMusic* file = AsMacMusic(AFile);
    // Needs an earlier successful MoveFile, which is what fills FLastAlbum.
    if (!file || !ChangeTrack(*file, "album", file->FLastAlbum, "Failed to restore track`s album: ",
                              "Failed to restore track`s album"))
        return false;
    file->FTrackInfo.Album = file->FLastAlbum;
    return true;
}

bool TScannerMacMusic::Rename(TFileInfo& AFile, const QString& ANewName)
{
    TFileMacMusic* file = AsMacMusic(AFile);
    if (!file || !ChangeTrack(*file, "name", ANewName, "Failed to rename track: ", "Failed to rename track"))
        return false;
    // The old name is kept for RestoreName in the same way as the album in MoveFile. Only the
    // track's name in the library changes, not the file name.
    file->FLastName = file->FTrackInfo.Name;
    file->FTrackInfo.Name = ANewName;
    return true;
}

bool TScannerMacMusic::RestoreName(TFileInfo& AFile)
{
    TFileMacMusic* file = AsMacMusic(AFile);
    if (!file || !ChangeTrack(*file, "name", file->FLastName, "Failed to restore track`s name: ",
                              "Failed to restore track name"))
        return false;
    // The item follows the library only after the script succeeded, so a failed restore leaves the
    // item's name as it was.
    file->FTrackInfo.Name = file->FLastName;
    return true;
}

bool TScannerMacMusic::UnDeleteFile(TFileInfo& AFile, bool APermanently)
{
    TFileMacMusic* file = AsMacMusic(AFile);
    if (!file)
        return false;
    return Guarded("Failed to undelete track", [&] {
        // The file has to be back on disk first, since the script adds it to the library from its
        // path.
        if (!TScannerLocal::UnDeleteFile(*file, APermanently))
            return false;
        const QString source = QStringLiteral("set aTrack to add (POSIX file \"") + MusicScriptString(file->FullName())
                               + QStringLiteral("\")\nreturn (id of aTrack) as string");
        QString output;
        if (!RunMusicScript(source, output) || !IsDecimal(output))
            return false;
        // Adding the file makes a new library entry with its own id. The old id must be replaced,
        // or TrackReference would point later actions at the deleted entry.
        file->FTrackInfo.ID = output;
        return true;
    }, TOtherThrow::LoggedPlain);
}

// ---- The album picker ------------------------------------------------------------

QString TScannerMacMusic::SelectAlbumPath()
{
    TFolderTreeSource source;
    // Listing the root loads the albums too, so the tree opens without a
    // second wait.
    source.GetRoots = [this] {
        Albums();
        return QStringList{FAlbumsRootName};
    };
    // Only the root can be opened, which matches the two levels of TMusicFolder.
    source.HasChildren = [this](const QString& APath) { return APath == FAlbumsRootName && !Albums().isEmpty(); };
    source.GetChildren = [this](const QString& APath, QStringList& AList) {
        if (APath != FAlbumsRootName)
            return;
        // Children are bare album names without the root, so picking one returns "Jazz" and not
        // "Albums/Jazz"; TMusicFolder::SetName adds the root later.
        for (const QString& album : Albums())
            if (!AList.contains(album))
                AList << album;
    };
    source.GetImageIdx = [this](const QString& APath) { return APath == FAlbumsRootName ? 0 : 1; };
    return SelectTreeFolder(QStringLiteral("Please select album"), source, isITunes);
}

std::unique_ptr<TFolder> TScannerMacMusic::SelectFolder()
{
    const QString path = SelectAlbumPath();
    // An empty path gives a null folder, which the caller has to expect.
    return path.isEmpty() ? nullptr : GetFolderByName(path);
}

void TScannerMacMusic::SelectFolders(TFolders& AFolders)
{
    const QString path = SelectAlbumPath();
    if (path.isEmpty())
        return;
    const bool known = std::any_of(AFolders.cbegin(), AFolders.cend(),
                                   [&path](const auto& AFolder) { return AFolder && AFolder->Name() == path; });
    if (!known)
        AFolders.push_back(GetFolderByName(path));
}
