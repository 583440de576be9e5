#pragma once

// The one client of the Dropbox API v2: sign-in, the scanner's paths turned
// into Dropbox paths, folder and metadata caches, listings with cursor
// paging, and the file operations (trash, restore, move, rename, thumbnail).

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
struct TDropboxHosts
{
    QString Api = QStringLiteral("https://api.dropboxapi.com/2/");
    QString Content = QStringLiteral("https://content.dropboxapi.com/2/");
    QString Authorization = QStringLiteral("https://www.dropbox.com/oauth2/authorize");
    QString Token = QStringLiteral("https://api.dropboxapi.com/oauth2/token");

    static TDropboxHosts OnOneBase(const QString& ABase);
};

struct TDropboxFolderInfo
{
    QString Id;
    QString Name;
    QString DropboxPath;  // "path_display"; "Dropbox" for the root entry
    QString FullPath;     // the scanner's path
    QString Parent;       // the scanner's path of the listed folder
    bool Shared = false;
    bool Deleted = false;
    bool RefreshChildren = true;
};

struct TDropboxMetadata
{
    bool Valid = false;
    QString Tag;  // "folder", "file" or "deleted"
    QString Id;
    QString Name;
    QString DisplayPath;
    bool Deleted = false;
    bool Shared = false;
    QDateTime Modified;  // UTC
    std::int64_t Size = 0;
    QString Hash;
};

class TDropBoxAPI
{
public:
    static constexpr const char* RootName = "Dropbox";

    // AMaxPages: the most pages a listing may take (tests lower it).
    explicit TDropBoxAPI(const TDropboxHosts& AHosts = {}, TOAuth2Authenticator::TClock AClock = {},
                         int AMaxPages = MaxListingPages);

    // What fails in an operation is logged, and goes to ATrap when one is
    // given (the scan step or the picker's listing it runs for).

    // Folder picker callbacks. They never raise.
    QStringList GetDrives(TCloudFailureTrap* ATrap = nullptr);
    bool HasChildren(const QString& APath, TCloudFailureTrap* ATrap = nullptr);
    void GetChildren(const QString& APath, QStringList* AList, TCloudFailureTrap* ATrap = nullptr);
    int GetImageIndex(const QString& APath);

    QStringList GetDirectories(const QString& APath, TCloudFailureTrap* ATrap = nullptr);
    QString GetId(const QString& APath, TCloudFailureTrap* ATrap = nullptr);
    TDropboxMetadata GetMetadata(const QString& APath, TCloudFailureTrap* ATrap = nullptr);
    std::vector<TDropboxMetadata> GetFiles(const QString& APath, TCloudFailureTrap* ATrap = nullptr);
    bool IsEmptyFolder(const QString& APath, TCloudFailureTrap* ATrap = nullptr);
    // AId, when given, names the item in place of its path, which then only
    // names it in the texts: a scanned file is acted on by its id, whatever
    // stands at its path by now.
    bool MoveToTrash(const QString& APath, QString& ARev, const QString& AId = {});
    // The restore answers the item's id into ARestoredId when it gives one.
    bool RestoreFromTrash(const QString& APath, QString& ARev, QString* ARestoredId = nullptr);
    bool Move(const QString& ASourcePath, const QString& ADestFolder, const QString& AId = {});
    bool Rename(const QString& ASourcePath, const QString& ANewPath, const QString& AId = {});
    bool GetThumbnail(const QString& APath, QIODevice& AStream, const QString& AId = {});

    // The Dropbox path of a scanner path: "" for the root, the cached
    // "path_display" when AUseCache, else derived (only the leading
    // "Dropbox" element is dropped).
    QString ToDropboxPath(const QString& APath, bool AUseCache = true);

    TCloudSignIn& SignIn() { return *FSignIn; }
    // Whether listings leave trashed entries out: the choice of the scan
    // this client works for, given by its scanner (the settings' default
    // before); the folder picker lists by it too.
    void SetListingSkipsTrash(bool AValue) { FSkipTrash.store(AValue); }
    bool ListingSkipsTrash() const { return FSkipTrash.load(); }
    // Empties both caches (a fresh sign-in follows).
    void ClearCaches();
    const TDropboxHosts& Hosts() const { return FHosts; }

    QString RefreshToken() { return FSignIn->RefreshToken(); }
    void SetRefreshToken(const QString& AValue) { FSignIn->SetRefreshToken(AValue); }

private:
    // One POST of a JSON body to Resource on Base (the API host by
    // default); raises on a transport failure.
    TRESTResponse Post(TCloudFailureTrap* ATrap, const QString& AResource, const QJsonObject& ABody,
                       const QString& ABase = QString());
    // The answer of status 200 as a JSON object; raises otherwise (a refusal
    // names the service's error tag).
    static QJsonObject AnswerObject(const TRESTResponse& AResponse);
    // A listing's page: a JSON object with status 200; raises otherwise.
    static QJsonObject ListingPage(const TRESTResponse& AResponse);
    // Every entry of a folder listing, page by page; raises on a malformed answer.
    void ListFolder(TCloudFailureTrap* ATrap, const QString& ADropboxPath, int ALimit,
                    const std::function<void(const QJsonObject&)>& AEntry);

    TDropboxHosts FHosts;
    int FMaxPages;
    std::unique_ptr<TCloudSignIn> FSignIn;
    std::atomic<bool> FSkipTrash;
    std::mutex FCacheLock;  // FFolders and FMetadata
    QMap<QString, TDropboxFolderInfo> FFolders;
    QMap<QString, TDropboxMetadata> FMetadata;
    std::mutex FLock;  // one picker listing at a time
};

// The process-wide instance, created on first call with the real hosts.
TDropBoxAPI& DropBoxAPI();
// Replaces the instance (the scan runner's --api-base, tests); start-up only.
void InstallDropBoxAPI(std::unique_ptr<TDropBoxAPI> AApi);
