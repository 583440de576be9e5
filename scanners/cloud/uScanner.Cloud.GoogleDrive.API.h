#pragma once

// The one client of the Google Drive API v3 for the Google Drive scanner:
// sign-in, the scanner's "/"-separated folder paths translated into Drive ids
// through three caches (folders by id, folders by path, any item's id by
// path), listings page by page, and the item operations (trash and restore,
// permanent delete, move, rename, copy, new folders, thumbnails), each
// addressed by Drive id.

#include "uCloudSignIn.h"
#include "uScanner.Cloud.h"

#include <QDateTime>
#include <QIODevice>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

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
    QString Name;
    QStringList Parents;  // Drive ids, in the service's order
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

    // Folder picker callbacks. They never raise.
    QStringList GetDrives();
    bool HasChildren(const QString& APath);
    void GetChildren(const QString& APath, QStringList* AList);
    // 2 for a folder shared with the user (no parents), else 1.
    int GetImageIndex(const QString& APath);

    // The full paths of the direct subfolders.
    QStringList GetDirectories(const QString& APath);
    // The Drive id of a path; empty when unknown. Raises on a malformed answer.
    QString GetId(const QString& APath, bool AFolder, bool AUseCache);
    std::vector<TGoogleDriveMetadata> GetFiles(const QString& AFolderId);
    // Only Valid and Trashed are filled.
    TGoogleDriveMetadata GetMetadata(const QString& AId);
    // No children at all, trashed ones included.
    bool IsEmptyFolder(const QString& AId);
    bool Delete(const QString& AId);
    bool MoveToTrash(const QString& AId);
    bool RestoreFromTrash(const QString& AId);
    bool Move(const QString& AId, const QString& AFolderId);
    bool Rename(const QString& AId, const QString& ANewName);
    bool ForceDirectories(const QString& APath);
    QString CreateDirectory(const QString& AParentId, const QString& AName);
    bool Copy(const QString& AId, const QString& AParentId, const QString& AName, QString& ANewId);
    bool GetThumbnail(const QString& AId, QIODevice& AStream);

    QString RootName() const;
    TCloudSignIn& SignIn() { return *FSignIn; }
    // Sign out: tokens and the picker's folder caches go.
    void ForgetCredentials();
    const TGoogleDriveHosts& Hosts() const { return FHosts; }

    QString RefreshToken() { return FSignIn->RefreshToken(); }
    void SetRefreshToken(const QString& AValue) { FSignIn->SetRefreshToken(AValue); }

private:
    using TParams = QList<QPair<QString, QString>>;
    TRESTResponse Send(TRESTMethod AMethod, const QString& AResource, const TParams& AParams = {},
                       const QJsonObject* ABody = nullptr);
    // A "drive#file" answer with status 200; raises otherwise.
    QJsonObject FileAnswer(const TRESTResponse& AResponse);
    // Every entry of "files", page by page; raises on a malformed answer.
    void List(const QStringList& ATerms, const TParams& AParams,
              const std::function<void(const QJsonObject&)>& AEntry, bool AOnePage = false);
    // Raises on a malformed answer.
    bool SetTrashed(const QString& AId, bool ATrashed);
    void LoadFolders(const QString& AId);
    QStringList BuildPaths(const TGoogleFolderInfo& AInfo, int ADepth = 0) const;
    QStringList CachedDirectories(const QString& APath) const;
    bool FolderCacheEmpty() const;

    TGoogleDriveHosts FHosts;
    int FMaxPages;
    std::unique_ptr<TCloudSignIn> FSignIn;
    mutable std::mutex FCacheLock;  // FRootName, FFolders, FPaths, FIDs
    QString FRootName;
    QMap<QString, TGoogleFolderInfo> FFolders;  // by Drive id
    QMap<QString, TGoogleFolderInfo> FPaths;    // by full path
    QMap<QString, QString> FIDs;                // path -> Drive id
    std::mutex FLock;  // one picker listing at a time
};

// The process-wide instance, created on first call with the real hosts.
TGoogleDriveAPI& GoogleDriveAPI();
// Replaces the instance (the scan runner's --api-base, tests); start-up only.
void InstallGoogleDriveAPI(std::unique_ptr<TGoogleDriveAPI> AApi);
