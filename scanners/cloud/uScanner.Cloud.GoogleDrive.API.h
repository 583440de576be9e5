#pragma once

// The one client of the Google Drive API v3 for the Google Drive scanner:
// sign-in, folders keyed by their Drive id (two siblings may share a name,
// and a name holding "/" is shown with "／" beside one that holds "／"), the
// scanner's "/"-separated paths looked up as the ids they name, listings page
// by page, and the item operations (trash and restore, permanent delete,
// move, rename, copy, new folders, thumbnails), each addressed by Drive id.

#include "uCloudSignIn.h"
#include "uScanner.Cloud.h"

#include <QDateTime>
#include <QIODevice>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The service's addresses. Tests and the scan runner put one local base in
// place of every host (OnOneBase).
struct TGoogleDriveHosts
{
    QString Api = QStringLiteral("https://www.googleapis.com/drive/v3/");
    QString Authorization = QStringLiteral("https://accounts.google.com/o/oauth2/auth");
    QString Token = QStringLiteral("https://oauth2.googleapis.com/token");

    static TGoogleDriveHosts OnOneBase(const QString& ABase);
};

struct TGoogleFolderInfo
{
    QString Id;
    QString Name;         // as a path element: a "/" in it shows as "／"
    QStringList Parents;  // Drive ids, in the service's order
    QString DriveName;    // as the service holds it
};

struct TGoogleDriveMetadata
{
    bool Valid = false;
    QString Id;
    QString Name;
    QString Checksum;  // md5Checksum, lower case; empty for items without content hash
    QString URL;
    std::int64_t Size = 0;
    QDateTime Modified;  // UTC
    bool Trashed = false;
};

// The scanner's settings section: its folders, masks and client
// credentials; its ".Data" section holds what an earlier version stored.
inline const QString GoogleDriveSettingsSection = QStringLiteral("GoogleDrive.Settings");

// The token an earlier version kept in its "StorageData" value: UTF-16LE
// text, zlib-compressed, Base64 in CR LF lines with "=", CR and LF written as
// "@", "<" and ">". A value that does not decode is a plain token.
QString DecodeStorageData(const QString& AValue);

class TGoogleDriveAPI
{
public:
    // AMaxPages: the most pages a listing may take (tests lower it).
    explicit TGoogleDriveAPI(const TGoogleDriveHosts& AHosts = {}, TOAuth2Authenticator::TClock AClock = {},
                             int AMaxPages = MaxListingPages);

    // What fails in an operation is logged, and goes to ATrap when one is
    // given (the scan step or the picker's listing it runs for).

    // Folder picker callbacks. They never raise.
    QStringList GetDrives(TCloudFailureTrap* ATrap = nullptr);
    bool HasChildren(const QString& APath, TCloudFailureTrap* ATrap = nullptr);
    void GetChildren(const QString& APath, QStringList* AList, TCloudFailureTrap* ATrap = nullptr);
    // 2 for a folder shared with the user (no parents), else 1.
    int GetImageIndex(const QString& APath);

    // The full paths of the direct subfolders of the folders the path names.
    QStringList GetDirectories(const QString& APath, TCloudFailureTrap* ATrap = nullptr);
    // The direct subfolders of the folder AId, in the service's order; each
    // is listed once and kept. Raises on a failure or a malformed answer.
    std::vector<TGoogleFolderInfo> GetSubfolders(const QString& AId, TCloudFailureTrap* ATrap = nullptr);
    // The Drive ids of every item the path names (folders only with
    // AFolder); empty when none. Raises on a malformed answer.
    QStringList GetIds(const QString& APath, bool AFolder, bool AUseCache, TCloudFailureTrap* ATrap = nullptr);
    // The first of them; empty when unknown.
    QString GetId(const QString& APath, bool AFolder, bool AUseCache, TCloudFailureTrap* ATrap = nullptr);
    // AFolderPath: the folder's path as shown, for the failure's text.
    std::vector<TGoogleDriveMetadata> GetFiles(const QString& AFolderId, const QString& AFolderPath = {},
                                               TCloudFailureTrap* ATrap = nullptr);
    // Only Valid and Trashed are filled. AName: the item as shown, for the
    // failure's text.
    TGoogleDriveMetadata GetMetadata(const QString& AId, const QString& AName = {}, TCloudFailureTrap* ATrap = nullptr);
    // No children at all, trashed ones included.
    bool IsEmptyFolder(const QString& AId, const QString& AFolderPath = {}, TCloudFailureTrap* ATrap = nullptr);
    // The item operations. APath (and ADestPath) name the item (and where it
    // goes) as shown, for the failure's text.
    bool Delete(const QString& AId, const QString& APath = {});
    bool MoveToTrash(const QString& AId, const QString& APath = {});
    bool RestoreFromTrash(const QString& AId, const QString& APath = {});
    bool Move(const QString& AId, const QString& AFolderId, const QString& APath = {}, const QString& ADestPath = {});
    bool Rename(const QString& AId, const QString& ANewName, const QString& APath = {});
    bool ForceDirectories(const QString& APath);
    QString CreateDirectory(const QString& AParentId, const QString& AName);
    bool Copy(const QString& AId, const QString& AParentId, const QString& AName, QString& ANewId,
              const QString& APath = {}, const QString& ADestPath = {});
    bool GetThumbnail(const QString& AId, QIODevice& AStream);

    QString RootName() const;
    TCloudSignIn& SignIn() { return *FSignIn; }
    // Whether listings leave trashed entries out: the choice of the scan
    // this client works for, given by its scanner (the settings' default
    // before); the folder picker lists by it too.
    void SetListingSkipsTrash(bool AValue) { FSkipTrash.store(AValue); }
    bool ListingSkipsTrash() const { return FSkipTrash.load(); }
    // Sign out: tokens and the picker's folder caches go.
    void ForgetCredentials();
    const TGoogleDriveHosts& Hosts() const { return FHosts; }

    QString RefreshToken() { return FSignIn->RefreshToken(); }
    void SetRefreshToken(const QString& AValue) { FSignIn->SetRefreshToken(AValue); }

private:
    using TParams = QList<QPair<QString, QString>>;
    TRESTResponse Send(TCloudFailureTrap* ATrap, TRESTMethod AMethod, const QString& AResource,
                       const TParams& AParams = {}, const QJsonObject* ABody = nullptr);
    // A "drive#file" answer with status 200; raises otherwise.
    QJsonObject FileAnswer(const TRESTResponse& AResponse);
    // Every entry of "files", page by page; raises on a malformed answer.
    void List(TCloudFailureTrap* ATrap, const QStringList& ATerms, const TParams& AParams,
              const std::function<void(const QJsonObject&)>& AEntry, bool AOnePage = false);
    // Raises on a malformed answer.
    bool SetTrashed(const QString& AId, bool ATrashed);
    // Lists the subfolders of AId into the caches.
    void LoadFolders(const QString& AId, TCloudFailureTrap* ATrap);
    // The ids of the items a path element names inside the folders
    // AParentIds: those whose name is the element itself first, then those
    // whose "/" it shows as "／".
    QStringList FindChildren(const QStringList& AParentIds, const QString& AElement, bool AFolder, bool AUseCache,
                             TCloudFailureTrap* ATrap);
    bool FolderCacheEmpty() const;
    // The text of a failure about a folder: its path, else its id.
    static QString FolderText(const QString& AId, const QString& APath);

    TGoogleDriveHosts FHosts;
    int FMaxPages;
    std::unique_ptr<TCloudSignIn> FSignIn;
    std::atomic<bool> FSkipTrash;
    mutable std::mutex FCacheLock;  // FRootName, FRootId, FFolders, FSubfolders, FIDs
    QString FRootName;
    QString FRootId;
    QMap<QString, TGoogleFolderInfo> FFolders;  // by Drive id
    QMap<QString, QStringList> FSubfolders;     // Drive id -> its subfolders' ids, in listing order
    QMap<QString, QStringList> FIDs;            // path -> the ids it named when last looked up
    std::mutex FLock;  // one picker listing at a time
};

// The process-wide instance, created on first call with the real hosts.
TGoogleDriveAPI& GoogleDriveAPI();
// Replaces the instance (the scan runner's --api-base, tests); start-up only.
void InstallGoogleDriveAPI(std::unique_ptr<TGoogleDriveAPI> AApi);
