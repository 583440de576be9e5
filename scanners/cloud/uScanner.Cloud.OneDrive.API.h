#pragma once

// The one client of Microsoft Graph v1.0 for the OneDrive scanner: sign-in,
// the user's drive and its root name, a folder cache keyed by the scanner's
// paths, listings with "@odata.nextLink" paging, and the item operations
// (recycle bin, restore, move, rename, thumbnail), each addressed by item id.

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
struct TOneDriveHosts
{
    QString Graph = QStringLiteral("https://graph.microsoft.com/v1.0/");
    QString Authorization = QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/authorize");
    QString Token = QStringLiteral("https://login.microsoftonline.com/common/oauth2/v2.0/token");
    QString Web = QStringLiteral("https://onedrive.live.com/");

    static TOneDriveHosts OnOneBase(const QString& ABase);
};

struct TOneDriveFolderInfo
{
    QString Id;
    QString Path;  // the scanner's path
    bool HasChildren = false;
    bool Deleted = false;
};

struct TOneDriveMetadata
{
    QString Id;
    QString Name;
    QString Checksum;  // quickXorHash; a unique stand-in when the service gave none
    QString URL;
    std::int64_t Size = 0;
    QDateTime Modified;  // UTC
    bool Trashed = false;
};

// An item of a listing that is neither a file nor a folder (a OneNote
// notebook, an item shared from another drive): no scan can take it.
struct TOneDriveLeftOutItem
{
    QString Path;        // the scanner's path
    QStringList Facets;  // "package (oneNote)", "remoteItem", ...
};

class TOneDriveAPI
{
public:
    // AMaxPages: the most pages a listing may take (tests lower it).
    explicit TOneDriveAPI(const TOneDriveHosts& AHosts = {}, TOAuth2Authenticator::TClock AClock = {},
                          int AMaxPages = MaxListingPages);

    // What fails in an operation is logged, and goes to ATrap when one is
    // given (the scan step or the picker's listing it runs for).

    // Folder picker callbacks. They never raise.
    QStringList GetDrives(TCloudFailureTrap* ATrap = nullptr);
    bool HasChildren(const QString& APath, TCloudFailureTrap* ATrap = nullptr);
    void GetChildren(const QString& APath, QStringList* AList, TCloudFailureTrap* ATrap = nullptr);
    int GetImageIndex(const QString&) { return 1; }

    // The full paths of the direct subfolders.
    QStringList GetDirectories(const QString& APath, TCloudFailureTrap* ATrap = nullptr);
    bool FolderExists(const QString& APath, TCloudFailureTrap* ATrap = nullptr);
    bool FolderDeleted(const QString& APath, TCloudFailureTrap* ATrap = nullptr);
    bool IsEmptyFolder(const QString& APath);
    bool Delete(const QString& AFolderPath);
    // The files of the folder, in the service's order; what is neither a
    // file nor a folder goes to ALeftOut when given. An item of no kind the
    // service sends fails the listing.
    std::vector<TOneDriveMetadata> GetFiles(const QString& APath, std::vector<TOneDriveLeftOutItem>* ALeftOut = nullptr,
                                            TCloudFailureTrap* ATrap = nullptr);
    // APath names the item as shown, for the failure's text.
    bool MoveToTrash(const QString& AId, const QString& APath = {});
    bool RestoreFromTrash(const QString& AId, TOneDriveMetadata& AMetadata, const QString& APath = {});
    bool Move(const QString& AId, const QString& ADestFolder, const QString& APath = {});
    bool Rename(const QString& AId, const QString& ANewName, const QString& APath = {});
    bool GetThumbnail(const QString& AId, QIODevice& AStream);

    QString RootName() const;
    QString RootId() const;
    // The web page of the drive's recycle bin.
    QString TrashPageURL() const;

    TCloudSignIn& SignIn() { return *FSignIn; }
    void ClearCaches();
    const TOneDriveHosts& Hosts() const { return FHosts; }

    QString RefreshToken() { return FSignIn->RefreshToken(); }
    void SetRefreshToken(const QString& AValue) { FSignIn->SetRefreshToken(AValue); }

private:
    // One request to Resource on the Graph host, 2 tries; raises on a
    // transport failure.
    TRESTResponse Send(TCloudFailureTrap* ATrap, TRESTMethod AMethod, const QString& AResource,
                       const QJsonObject* ABody = nullptr);
    // Every element of "value", page by page; raises on a malformed answer
    // or a next link that leaves the Graph host.
    void List(TCloudFailureTrap* ATrap, const QString& AFirstResource,
              const std::function<void(const QJsonObject&)>& AElement);
    // "/drives/{id}/root:/{encoded path}" of a scanner path below the root.
    QString ItemResource(const QString& APath) const;
    QString ItemsResource(const QString& AId) const;
    QString RelativePath(const QString& APath) const;
    bool EnsureDrive(TCloudFailureTrap* ATrap);
    bool IsDriveRoot(const QString& APath) const;
    // The restored item's values, each as far as the answer gives it; the
    // rest of AMetadata stays. Never raises.
    static void ReadRestoredItem(const TRESTResponse& AResponse, const QString& AId, const QString& APath,
                                 TOneDriveMetadata& AMetadata);
    // Stores a folder element under AKey; false when it is no folder.
    bool CacheFolder(const QString& AKey, const QJsonObject& AElement);
    bool LookUpFolder(const QString& APath, TOneDriveFolderInfo& AInfo);

    TOneDriveHosts FHosts;
    int FMaxPages;
    std::unique_ptr<TCloudSignIn> FSignIn;
    mutable std::mutex FCacheLock;  // FFolders, FRootName, FRootId
    QString FRootName;
    QString FRootId;
    QMap<QString, TOneDriveFolderInfo> FFolders;  // keys compared without case
    std::mutex FLock;  // one service listing of children at a time
};

// The process-wide instance, created on first call with the real hosts.
TOneDriveAPI& OneDriveAPI();
// Replaces the instance (the scan runner's --api-base, tests); start-up only.
void InstallOneDriveAPI(std::unique_ptr<TOneDriveAPI> AApi);
