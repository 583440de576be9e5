/*
 * Lists the pictures of one library package from its SQLite database and hands them to the scan's
 * intake as TFilePhotos items. ScanFolder connects, runs AssetsQuery, turns each row into a path
 * with PhotosOriginalPath, filters it and checks where the file really lies. It also stores the
 * asset's identifier and the resolved library in the item, from which DeleteFile and
 * ShowFileLocation later build their scripts. SelectFolder makes the same connection as a test, so
 * an unreadable library is refused when it is chosen and not first when it is scanned.
 */
#include "uScanner.Photos.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "Common.ScriptRunner.h"
#include "Common.TranslationSupport.h"
#include "uImageTypes.h"
#include "uPlatformUtils.h"
#include "uScanner.Common.Local.Engine.h"

#include <QMimeData>
#include <QUrl>

#include <sqlite3.h>

#include <stdexcept>

#include <sys/statvfs.h>

namespace {

const QString LibraryExtension = QStringLiteral(".photoslibrary");

// ScanFolder reads the columns by position: 0 folder, 1 file name, 2 identifier, 3 original name.
// A change of order here must be followed there. The join drops an asset that has no attributes
// row.
const char* const AssetsQuery =
    "select ass.[ZDIRECTORY], ass.[ZFILENAME], ass.[ZUUID], att.[ZORIGINALFILENAME] "
    "from [ZASSET] ass, [ZADDITIONALASSETATTRIBUTES] att where att.[ZASSET] = ass.[Z_PK]";

// How long a read waits for a library the owner holds locked.
constexpr int BusyTimeoutMs = 2000;

void LogInfo(const QString& AText)
{
    AppLog().WriteLog(AText, TLogLevel::All);
}

class ESQLiteError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The library's database, opened read-only for one listing or test. On
// read-only media it is also opened as immutable, since no lock file can be
// made there; on any other it is read as the owner leaves it.
class TPhotosDatabase final
{
public:
    explicit TPhotosDatabase(const QString& ALibrary)
    {
        // ALibrary must already end with "/", because the rest of the path is appended as it is.
        const QString path = ALibrary + QStringLiteral("database/Photos.sqlite");
        if (!QFileInfo(path).isFile())
            throw ESQLiteError("No database at " + path.toStdString());
        // The URL form percent-encodes the path. A "?" or "#" in a folder name would otherwise end
        // the file name early and be read as the start of the URI's parameters.
        QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro";
        if (OnReadOnlyMedia(path))
            uri += "&immutable=1";
        const int rc = sqlite3_open_v2(uri.constData(), &FDb, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        if (rc != SQLITE_OK) {
            // SQLite usually hands out a handle even when opening fails. The message belongs to
            // that handle, so it is copied before the close. The close has to happen here, because
            // the destructor does not run for an object whose constructor throws.
            const std::string reason = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
            sqlite3_close(FDb);
            FDb = nullptr;
            throw ESQLiteError(reason);
        }
        sqlite3_busy_timeout(FDb, BusyTimeoutMs);
    }
    ~TPhotosDatabase() { sqlite3_close(FDb); }
    TPhotosDatabase(const TPhotosDatabase&) = delete;
    TPhotosDatabase& operator=(const TPhotosDatabase&) = delete;

    sqlite3* Handle() const { return FDb; }
    [[noreturn]] void Raise() const { throw ESQLiteError(sqlite3_errmsg(FDb)); }

private:
    static bool OnReadOnlyMedia(const QString& APath)
    {
        // When statvfs fails the answer is false, so the database is opened with normal locking
        // and not as immutable.
        struct statvfs st {};
        return ::statvfs(QFile::encodeName(APath).constData(), &st) == 0 && (st.f_flag & ST_RDONLY) != 0;
    }

    sqlite3* FDb = nullptr;
};

// One prepared query, finalized on destruction. It keeps a reference to the database, so it must
// be destroyed first: sqlite3_close refuses to close a connection that still has statements.
class TStatement final
{
public:
    TStatement(const TPhotosDatabase& ADb, const char* ASql) : FDb(ADb)
    {
        // A failed prepare leaves FStmt null, so throwing from here leaks no statement.
        if (sqlite3_prepare_v2(ADb.Handle(), ASql, -1, &FStmt, nullptr) != SQLITE_OK)
            ADb.Raise();
    }
    ~TStatement() { sqlite3_finalize(FStmt); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    // True with a row, false at the end; raises on an error.
    bool Step()
    {
        const int rc = sqlite3_step(FStmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        FDb.Raise();
    }
    QString Text(int AColumn) const
    {
        // The text is fetched before its length, so that the byte count is that of the UTF-8 form.
        // An SQL NULL becomes an empty string; for the original name this makes DisplayName fall
        // back to the name on disk.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, AColumn));
        return text ? QString::fromUtf8(text, sqlite3_column_bytes(FStmt, AColumn)) : QString();
    }

private:
    const TPhotosDatabase& FDb;
    sqlite3_stmt* FStmt = nullptr;
};

// Connects to the library: the open database, or none with the reason logged.
std::unique_ptr<TPhotosDatabase> Connect(const QString& ALibrary)
{
    return Guarded("Photos scan: Failed to connect to Photos database", [&] {
        auto db = std::make_unique<TPhotosDatabase>(ALibrary);
        // Opening is lazy in SQLite: a damaged or foreign file, and any
        // database without the library's tables, shows once the listing's
        // query is prepared.
        TStatement probe(*db, AssetsQuery);
        return db;
    });
}

QString WithTrailingSlash(const QString& APath)
{
    return APath.endsWith(QLatin1Char('/')) ? APath : APath + QLatin1Char('/');
}

// Refuses "..", which would climb out of a folder, and a NUL character, at which the C file calls
// would end the path. An empty part and "." pass, as they stay in the same folder.
bool IsSafeComponent(const QString& AName)
{
    return AName != QLatin1String("..") && !AName.contains(QChar(0));
}

TFilePhotos* AsPhotos(TFileInfo& AFile)
{
    return dynamic_cast<TFilePhotos*>(&AFile);
}

// The script that asks the library's owner to delete the asset AUUID,
// refused unless the owner has ALibrary (resolved, ending with "/") open.
QString DeleteAssetScript(const QString& ALibrary, const QString& AUUID)
{
    // "media item id" names exactly one asset; comparing the library's path
    // inside the one script leaves the owner no moment to switch libraries.
    return QStringLiteral("tell application \"Photos\"\n"
                          "  set sLibrary to POSIX path of (library path)\n"
                          "  considering case\n"
                          "    if sLibrary is not \"")
           + EscapeAppleScriptString(ALibrary)
           + QStringLiteral("\" then error \"Another library is open in Photos\" number -1728\n"
                            "  end considering\n"
                            "  delete (media item id \"")
           + EscapeAppleScriptString(AUUID)
           + QStringLiteral("\")\n"
                            "  return \"deleted\"\n"
                            "end tell");
}

} // namespace

// ---- Items -------------------------------------------------------------------

QString TFilePhotos::DisplayName() const
{
    return FOriginalFileName.isEmpty() ? TFileStandard::DisplayName() : FOriginalFileName;
}

// ---- Registration and paths ----------------------------------------------------

bool GetPhotosAppVersion()
{
    QString version;
    if (!ExecuteAppleScript(QStringLiteral("tell application \"Photos\"\n  return version\nend tell"), version))
        return false;
    // Compared by the start of the text, so "8.0" matches "8", while "4.1" matches none and gives
    // false.
    for (const char* known : {"11", "10", "9", "8", "7", "6", "5"})
        if (version.startsWith(QLatin1String(known)))
            return true;
    return false;
}

QString PhotosOriginalPath(const QString& ALibrary, const QString& ADirectory, const QString& AFileName)
{
    // The file name must be a single path component, so a "/" is refused here, whereas the
    // directory may hold several parts.
    if (AFileName.isEmpty() || AFileName == QLatin1String(".") || AFileName.contains(QLatin1Char('/'))
        || !IsSafeComponent(AFileName))
        return {};
    // Every part is tested: "A/../../x" splits into "A", "..", ".." and "x" and is refused, while
    // "A" with "B.heic" gives "originals/A/B.heic" below the library. This looks at the text only;
    // ScanFolder deals with links.
    const QStringList parts = ADirectory.split(QLatin1Char('/'));
    if (!std::all_of(parts.cbegin(), parts.cend(), IsSafeComponent))
        return {};
    return ALibrary + QStringLiteral("originals/") + ADirectory + QLatin1Char('/') + AFileName;
}

// ---- The scanner -----------------------------------------------------------------

TScannerPhotos::TScannerPhotos() = default;

QString TScannerPhotos::GetName()
{
    return QStringLiteral("Mac Photos scan");
}

TSettingsInfo TScannerPhotos::GetSettingsInfo()
{
    // Takes over the standard scan's settings description and changes just the section names, so
    // that this mode's settings are kept apart from those of the standard scan.
    TSettingsInfo info = TScannerStandard::GetSettingsInfo();
    info.SectionName = QStringLiteral("Photos.Settings");
    info.DataSectionName = QStringLiteral("Photos.Settings.Data");
    return info;
}

TScannerFeatures TScannerPhotos::SupportedFeatures()
{
    return TScannerFeatures{sfSkipJunctionPoints, sfSkipHardLinks, sfSkipSymLinks, sfSkipCloudSynced,
                            sfSkipRecycler,       sfIncludeFileName, sfIncludeExtension, sfIncludeFileSize,
                            sfIncludeEXIF,        sfViewFile,      sfViewFileWith,   sfViewFileLocation,
                            sfFileMask,           sfFileTypeFilter, sfPreview,       sfFileSizeLimits,
                            sfThreadSafe,         sfDelete,        sfDragDrop,       sfThreshold};
}

TLocalFileClass TScannerPhotos::GetFileClass(const QString&, const TDirRecord&)
{
    // ScanFolder casts each item it creates to TFilePhotos without a check, so the class returned
    // here must stay that one.
    return LocalFileClass<TFilePhotos>();
}

// There are no folders to descend into: ScanFolder gets the whole library from the database in one
// go.
TFolders TScannerPhotos::GetFolders(const TFolder&, IWalkIntake&)
{
    return {};
}

TFolders TScannerPhotos::ConvertFolder(std::unique_ptr<TFolder> AFolder)
{
    TFolders folders;
    if (AFolder)
        folders.push_back(std::move(AFolder));
    return folders;
}

bool TScannerPhotos::CheckValidDragDropData(const QMimeData* AData)
{
    if (!AData)
        return false;
    const QList<QUrl> urls = AData->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return false;
    QString path = urls.first().toLocalFile();
    // A dropped folder's path may end with "/", which would hide the extension from the test
    // below. The size check keeps the root "/" from becoming empty.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.endsWith(LibraryExtension) && QFileInfo(path).isDir();
}

bool TScannerPhotos::CanOpenLibrary(const QString& ALibrary)
{
    // The connection is closed again at once; ScanFolder opens its own.
    return Connect(WithTrailingSlash(ALibrary)) != nullptr;
}

std::unique_ptr<TFolder> TScannerPhotos::SelectFolder()
{
    LogInfo(QStringLiteral("Select folder"));
    const TLocalScannerHooks& hooks = LocalScannerHooks();
    QStringList chosen;
    // A missing dialog hook, a cancelled dialog, an empty choice and a path that is no folder all
    // end the same way, with no folder and no warning.
    if (!hooks.SelectDirectories
        || !hooks.SelectDirectories(Translate(QStringLiteral("Photos library")), GetPicturesFolder(), chosen, false)
        || chosen.isEmpty() || !QFileInfo(chosen.first()).isDir())
        return nullptr;
    if (!CanOpenLibrary(chosen.first())) {
        if (hooks.ShowWarning)
            hooks.ShowWarning(Translate(QStringLiteral("Unable to access Photos library.")) + QLatin1Char('\n')
                              + Translate(QStringLiteral("Please refer to the Korvane user guide to learn how to grant "
                                                         "the application the necessary permissions in the Mac OS "
                                                         "Security && Privacy.")));
        return nullptr;
    }
    return GetFolderByName(chosen.first());
}

void TScannerPhotos::SelectFolders(TFolders& AFolders)
{
    // A cancelled or refused choice leaves the caller's list as it was; a successful one replaces
    // it, since one library is scanned at a time.
    std::unique_ptr<TFolder> chosen = SelectFolder();
    if (!chosen)
        return;
    AFolders.clear();
    AFolders.push_back(std::move(chosen));
}

void TScannerPhotos::ScanFolder(TFolder& AFolder, bool, IWalkIntake& AIntake)
{
    const QString library = WithTrailingSlash(AFolder.Name());
    const std::unique_ptr<TPhotosDatabase> db = Connect(library);
    if (!db)
        return;
    // A row's folder may not lead out of the originals through a link either.
    const QString originals = WithTrailingSlash(LocalDirectory::RealPath(library + QStringLiteral("originals")));
    // If the library cannot be resolved, the items get an empty FLibrary, and DeleteFile then
    // refuses them.
    const QString realLibrary = LocalDirectory::RealPath(library);
    const QString resolvedLibrary = realLibrary.isEmpty() ? QString() : WithTrailingSlash(realLibrary);
    Guarded("Photos scan: Failed to enumerate available images", [&] {
        TStatement query(*db, AssetsQuery);
        // The stop request is tested before each row is fetched, so a cancelled scan ends between
        // two pictures.
        while (LocalScannerEngine::IsScanningFolders(Host()) && query.Step()) {
            const QString path = PhotosOriginalPath(library, query.Text(0), query.Text(1));
            if (path.isEmpty()) {
                LogInfo(QStringLiteral("Photos scan: asset skipped (path outside the library): ") + query.Text(2));
                continue;
            }
            // Judged by the name alone, ahead of the tests that need the disk.
            if (!IsImageExtension(path))
                continue;
            TDirRecord record;
            // A row may name a picture whose file is not on the disk, or something that is no
            // file. Such rows are passed over without a log line.
            if (LocalDirectory::ReadRecord(path, record) != 0 || !record.IsFileEntry())
                continue;
            const QString real = LocalDirectory::RealPath(path);
            // An unresolved originals folder would give just "/", with which any absolute path
            // begins, hence the size test. The closing "/" of the prefix keeps a neighbour such as
            // "originals2" from matching.
            if (originals.size() <= 1 || !real.startsWith(originals)) {
                LogInfo(QStringLiteral("Photos scan: asset skipped (path outside the library): ") + query.Text(2));
                continue;
            }
            // The folder keeps its closing "/": ".../originals/A/B.heic" gives ".../originals/A/".
            const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
            std::unique_ptr<TLocalFile> item = GetFileClass(folder, record)(folder, record);
            auto& photo = static_cast<TFilePhotos&>(*item);
            // These fields are filled before AddFile, which takes the item over; photo must not be
            // used after that call.
            photo.FOriginalFileName = query.Text(3);
            photo.FUUID = query.Text(2);
            photo.FLibrary = resolvedLibrary;
            LocalScannerEngine::AddFile(AIntake, std::move(item));
        }
    });
}

bool TScannerPhotos::DeleteFile(TFileInfo& AFile, bool APermanently)
{
    TFilePhotos* file = AsPhotos(AFile);
    if (!file)
        return false;
    // Only a permanent deletion is carried out. A request for the trash is logged and fails, and
    // the picture stays.
    if (!APermanently) {
        LogInfo(QStringLiteral("Moving file to trash not supported: ") + file->DisplayName());
        return false;
    }
    LogInfo(QStringLiteral("Deleting file: ") + file->DisplayName());
    return Guarded(QStringLiteral("Failed to delete file ") + file->DisplayName(), [&] {
        const QString path = file->FullName();
        // Without the resolved library or the identifier the script could not tell which asset of
        // which library is meant, so nothing is sent.
        if (file->FLibrary.isEmpty() || file->FUUID.isEmpty() || !path.contains(LibraryExtension))
            return false;
        // Only the library's owner changes the library, and only the library
        // it has open: a copy of the scanned library (same identifiers) that
        // the owner has open instead must lose nothing.
        QString output;
        // Both are needed: the script must run and must answer "deleted", the text it returns
        // after its delete command.
        if (!ExecuteAppleScript(DeleteAssetScript(file->FLibrary, file->FUUID), output)
            || output != QLatin1String("deleted")) {
            AppLog().WriteLog(QStringLiteral("Failed to delete file ") + file->DisplayName() + QLatin1Char('\n')
                                  + output,
                              TLogLevel::Errors);
            return false;
        }
        // The owner's answer alone is not enough: success is reported only when the file has left
        // the disk.
        return IsPathGone(path);
    });
}

void TScannerPhotos::ShowFileLocation(TFileInfo& AFile)
{
    TFilePhotos* file = AsPhotos(AFile);
    // An item of another class, or one without an identifier, is shown as the standard scan shows
    // it.
    if (!file || file->FUUID.isEmpty()) {
        TScannerStandard::ShowFileLocation(AFile);
        return;
    }
    RunAppleScriptFmt(QStringLiteral("tell application \"Photos\"\n  set mItem to (some media item whose id starts "
                                     "with \"%s\")\n  spotlight mItem\n  activate\nend tell"),
                      {EscapeAppleScriptString(file->FUUID)});
}
