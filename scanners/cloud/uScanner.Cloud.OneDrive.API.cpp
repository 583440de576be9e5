/*
 * Talks to Microsoft Graph for the signed-in user's OneDrive: finds the drive, lists folders and
 * files, and trashes, restores, moves and renames items. GetDrives comes first in effect, as it
 * learns the root's name and id and starts the folder cache; EnsureDrive runs it when that is
 * missing. Listings pass through List, which follows the pages and hands each element to a
 * callback, and CacheFolder stores the folders under a lower-case path. FolderExists fills the
 * same cache, and later steps take item ids from it. FCacheLock guards the cache and root fields
 * and is not held during requests; FLock is held while GetChildren lists.
 */
#include "uScanner.Cloud.OneDrive.API.h"

#include "Common.AppLog.h"
#include "Common.CodeUtils.h"
#include "Common.Guard.h"
#include "uAppSettings.h"
#include "uCloudSettings.h"
#include "uScanner.Cloud.h"

#include <QJsonArray>
#include <QUrl>

namespace {

const QString ServiceName = QStringLiteral("OneDrive");
const QString SettingsSection = QStringLiteral("OneDrive.Settings");

QString Key(const QString& APath)
{
    // The cache and the comparisons with the root go through this form, so "My Drive/Docs/" and
    // "my drive/docs" are one folder. A path used on the cache without it would miss its entry.
    return WithoutTrailingSlashes(APath).toLower();
}

// "webUrl" when it is an address the browser may open.
QString WebAddress(const QJsonObject& AElement)
{
    const QString url = TryGetValue(AElement, QStringLiteral("webUrl"));
    // An empty address is returned at once, so an item that simply has none causes no warning.
    if (url.isEmpty() || IsServiceAddressAllowed(url))
        return url;
    AppLog().WriteLog(QStringLiteral("OneDrive: an address other than HTTPS is ignored: ") + url, TLogLevel::Warnings);
    return {};
}

// The facets an item has beside its properties, as the log names them: an
// object member that is no identity or reference ("package (oneNote)").
QStringList ItemFacets(const QJsonObject& AElement)
{
    static const QStringList properties{QStringLiteral("createdBy"), QStringLiteral("lastModifiedBy"),
                                        QStringLiteral("parentReference")};
    QStringList facets;
    for (auto it = AElement.constBegin(); it != AElement.constEnd(); ++it) {
        // Plain values such as a name or a size are no facets. An object with a "type" gets it in
        // brackets, one without is listed by its key alone, for example "remoteItem".
        if (!it.value().isObject() || properties.contains(it.key()))
            continue;
        const QString type = TryGetValue(it.value().toObject(), QStringLiteral("type"));
        facets << (type.isEmpty() ? it.key() : it.key() + QStringLiteral(" (") + type + u')');
    }
    return facets;
}

// Items the service sends that are neither a file nor a folder.
bool IsOtherKindOfItem(const QJsonObject& AElement)
{
    return AElement.value(QLatin1String("package")).isObject() || AElement.value(QLatin1String("remoteItem")).isObject();
}

bool IsFolderElement(const QJsonObject& AElement)
{
    // Name and id are required as well, so a folder that enters the cache through CacheFolder has
    // an id that a later request can use.
    return AElement.value(QLatin1String("folder")).isObject() && !TryGetValue(AElement, QStringLiteral("name")).isEmpty()
           && !TryGetValue(AElement, QStringLiteral("id")).isEmpty();
}

} // namespace

TOneDriveHosts TOneDriveHosts::OnOneBase(const QString& ABase)
{
    // Slashes at the end are cut first because each address below adds its own. The one that
    // closes Graph matters to List: it compares next links with this prefix and cuts it off to get
    // a relative resource.
    const QString base = WithoutTrailingSlashes(ABase);
    TOneDriveHosts hosts;
    hosts.Graph = base + QStringLiteral("/v1.0/");
    hosts.Authorization = base + QStringLiteral("/common/oauth2/v2.0/authorize");
    hosts.Token = base + QStringLiteral("/common/oauth2/v2.0/token");
    hosts.Web = base + QStringLiteral("/web/");
    return hosts;
}

TOneDriveAPI::TOneDriveAPI(const TOneDriveHosts& AHosts, TOAuth2Authenticator::TClock AClock, int AMaxPages)
    : FHosts(AHosts), FMaxPages(AMaxPages)
{
    TOAuth2Endpoints endpoints;
    endpoints.AuthorizationEndpoint = FHosts.Authorization;
    endpoints.AccessTokenEndpoint = FHosts.Token;
    // With offline_access the service also issues a refresh token, so access can be renewed
    // without asking the user again; the other scope covers reading and changing files.
    endpoints.Scope = QStringLiteral("offline_access files.readwrite.all");
    endpoints.ClientID = CloudSettings().ReadString(SettingsSection, QStringLiteral("ClientId"));
    endpoints.ClientSecret = CloudSettings().ReadString(SettingsSection, QStringLiteral("ClientSecret"));
    endpoints.RedirectionEndpoint = CloudSettings().ReadString(SettingsSection, QStringLiteral("RedirectUri"));
    TCloudSignInConfig config;
    config.ServiceName = ServiceName;
    config.StoreKey = ServiceName;
    config.SettingsSection = SettingsSection;
    config.BasicClientAuth = false;
    config.EmptyRedirectBeforeInteractive = false;
    FSignIn = std::make_unique<TCloudSignIn>(config, endpoints, std::move(AClock));
}

QString TOneDriveAPI::RootName() const
{
    // The string is copied while the lock is held, so the caller keeps a stable value even if
    // GetDrives sets a new root at that moment.
    std::lock_guard guard(FCacheLock);
    return FRootName;
}

QString TOneDriveAPI::RootId() const
{
    std::lock_guard guard(FCacheLock);
    return FRootId;
}

QString TOneDriveAPI::TrashPageURL() const
{
    // The id comes from GetDrives; before that has run, "cid" is left empty in the address.
    return FHosts.Web + QStringLiteral("?id=root&cid=") + QString::fromLatin1(QUrl::toPercentEncoding(RootId()))
           + QStringLiteral("&qt=recyclebin");
}

void TOneDriveAPI::ClearCaches()
{
    std::lock_guard guard(FCacheLock);
    // The root's name and id stay. EnsureDrive also looks at FFolders, so the empty cache alone
    // makes it run GetDrives again.
    FFolders.clear();
}

TRESTResponse TOneDriveAPI::Send(TCloudFailureTrap* ATrap, TRESTMethod AMethod, const QString& AResource,
                                 const QJsonObject* ABody)
{
    return SendCloudRequest(*FSignIn, ATrap, FHosts.Graph, AMethod, AResource, ABody);
}

void TOneDriveAPI::List(TCloudFailureTrap* ATrap, const QString& AFirstResource,
                        const std::function<void(const QJsonObject&)>& AElement)
{
    QString resource = AFirstResource;
    // The guard lives for one listing and is told of each next link before it is followed, with
    // FMaxPages as its limit.
    TCloudPageGuard pages(FMaxPages);
    for (;;) {
        const TRESTResponse response = Send(ATrap, TRESTMethod::Get, resource);
        CheckCloudStatus(response, 200);
        const QJsonObject answer = CloudAnswerObject(response);
        // A page without "value" holds nothing, but its next link still counts;
        // one with neither is no listing at all.
        const QJsonValue value = answer.value(QLatin1String("value"));
        const QString next = answer.value(QLatin1String("@odata.nextLink")).toString();
        // Without "value", the page passes only if it has a next link. A "value" that is there
        // must be an array, so an explicit null is refused as well, because null is not undefined.
        if (value.isUndefined() ? next.isEmpty() : !value.isArray())
            throw ECloudAnswer("the answer holds no \"value\" list");
        // Every element names an item by its id and name: one that does not
        // fails the listing rather than go missing without a word.
        for (const QJsonValue& element : value.toArray()) {
            if (!element.isObject())
                throw ECloudAnswer("an element of the listing is not an object");
            const QJsonObject item = element.toObject();
            if (TryGetValue(item, QStringLiteral("id")).isEmpty())
                throw ECloudAnswer("an element of the listing has no id");
            if (TryGetValue(item, QStringLiteral("name")).isEmpty())
                throw ECloudAnswer(("the element ID=" + TryGetValue(item, QStringLiteral("id")) + " of the listing has no name")
                                       .toStdString());
            // The callback runs while later pages are still to come. If one of those fails, the
            // caller has already seen the earlier elements and must decide what becomes of them.
            AElement(item);
        }
        if (next.isEmpty())
            return;
        // The link is followed as given, and only on the Graph host: the
        // access token goes nowhere else.
        if (!next.startsWith(FHosts.Graph))
            throw ECloudAnswer(("the next page lies outside the service: " + next).toStdString());
        pages.NextPage(next);
        // Send puts FHosts.Graph in front of its resource, so the prefix is removed here: a link
        // made of Graph and "me/drive/root/children?x" goes on as "me/drive/root/children?x".
        resource = next.mid(FHosts.Graph.size());
    }
}

QString TOneDriveAPI::RelativePath(const QString& APath) const
{
    const QString path = WithoutTrailingSlashes(APath);
    const QString root = RootName();
    // With the root "My Drive", "my drive/Docs/a" becomes "Docs/a". The slash in the comparison
    // keeps "My Drive2/a" whole. The root's own path comes back unchanged, so callers that may be
    // given the root pick its resource themselves.
    if (!root.isEmpty() && path.startsWith(root + u'/', Qt::CaseInsensitive))
        return path.mid(root.size() + 1);
    return path;
}

QString TOneDriveAPI::ItemResource(const QString& APath) const
{
    QStringList segments;
    // The path is split before encoding, so the slashes between segments stay separators. For a
    // drive with id X, "My Drive/Docs/Sub" becomes "drives/X/root:/Docs/Sub", and a caller adds
    // ":/children" to list it.
    for (const QString& part : RelativePath(APath).split(u'/', Qt::SkipEmptyParts))
        segments << CloudPathSegment(part);
    // A drive that gave no id is still the user's own drive.
    const QString id = RootId();
    const QString drive = id.isEmpty() ? QStringLiteral("me/drive") : QStringLiteral("drives/") + CloudPathSegment(id);
    return drive + QStringLiteral("/root:/") + segments.join(u'/');
}

QString TOneDriveAPI::ItemsResource(const QString& AId) const
{
    // An empty id would leave a resource that names no item, so the methods that are handed an id
    // check it before they come here.
    return QStringLiteral("me/drive/items/") + CloudPathSegment(AId);
}

bool TOneDriveAPI::CacheFolder(const QString& AKey, const QJsonObject& AElement)
{
    // False means "not a folder", and nothing is stored then. FolderExists and IsEmptyFolder use
    // this answer to tell a folder from a file.
    if (!IsFolderElement(AElement))
        return false;
    TOneDriveFolderInfo info;
    info.Id = TryGetValue(AElement, QStringLiteral("id"));
    // The path keeps its spelling for display, while the key made from it is lower case.
    // GetChildren depends on both: it searches by key and takes the names from Path.
    info.Path = WithoutTrailingSlashes(AKey);
    const QString count = TryGetValue(AElement, QStringLiteral("folder.childCount"));
    info.HasChildren = !count.isEmpty() && count != QLatin1String("0");
    // The mere presence of "deleted" marks the folder, whatever the member holds.
    info.Deleted = AElement.contains(QLatin1String("deleted"));
    std::lock_guard guard(FCacheLock);
    FFolders.insert(Key(AKey), info);
    return true;
}

bool TOneDriveAPI::LookUpFolder(const QString& APath, TOneDriveFolderInfo& AInfo)
{
    // Answers from the cache alone, without a request. The entry is copied out under the lock, so
    // the caller holds nothing that a later insert could change; when there is none, AInfo stays
    // as it was.
    std::lock_guard guard(FCacheLock);
    const auto found = FFolders.constFind(Key(APath));
    if (found == FFolders.cend())
        return false;
    AInfo = *found;
    return true;
}

QStringList TOneDriveAPI::GetDrives(TCloudFailureTrap* ATrap)
{
    return CloudGuarded(ATrap, QStringLiteral("OneDrive: Failed to get the drive"), [&]() -> QStringList {
        // Folders of an earlier sign-in or an older state go first, so what the cache holds
        // afterwards was read anew.
        ClearCaches();
        if (!FSignIn->TryAuthenticate(ATrap))
            return {};
        const TRESTResponse response = Send(ATrap, TRESTMethod::Get, QStringLiteral("me/drive"));
        CheckCloudStatus(response, 200);
        const QJsonObject drive = CloudAnswerObject(response);
        QString name = TryGetValue(drive, QStringLiteral("name"));
        // A drive without a name of its own is shown under its owner's name. Whichever is taken
        // becomes the first element of every path, hence the conversion to a path element.
        if (name.isEmpty())
            name = TryGetValue(drive, QStringLiteral("owner.user.displayName"));
        name = NameToPathElement(name);
        const QString id = TryGetValue(drive, QStringLiteral("id"));
        if (name.isEmpty())
            throw ECloudAnswer("the drive has no name");
        // A move into the root names the root folder's item id, not the drive's.
        const TRESTResponse rootResponse = Send(ATrap, TRESTMethod::Get, QStringLiteral("me/drive/root"));
        CheckCloudStatus(rootResponse, 200);
        const QString rootItem = TryGetValue(CloudAnswerObject(rootResponse), QStringLiteral("id"));
        if (rootItem.isEmpty())
            throw ECloudAnswer("the drive's root has no id");
        {
            std::lock_guard guard(FCacheLock);
            FRootName = name;
            FRootId = id;
            // The root is entered by hand because it comes from its own request and not from a
            // listing. The lock ends with this block, before List runs and CacheFolder takes it
            // again.
            FFolders.insert(Key(name), {rootItem, name, false, false});
        }
        bool any = false;
        List(ATrap, QStringLiteral("me/drive/root/children"),
             [&](const QJsonObject& AElement) {
                 // The |= operator evaluates its right side each time. Written as "any ||
                 // CacheFolder(...)", the caching would stop at the first folder found.
                 any |= CacheFolder(name + u'/' + TryGetValue(AElement, QStringLiteral("name")), AElement);
             });
        if (any) {
            std::lock_guard guard(FCacheLock);
            FFolders[Key(name)].HasChildren = true;
        }
        return {name};
    }, TOtherThrow::LoggedUnknown);
}

bool TOneDriveAPI::EnsureDrive(TCloudFailureTrap* ATrap)
{
    {
        std::lock_guard guard(FCacheLock);
        // Both are needed: the name survives ClearCaches, the folders do not. The block releases
        // the lock before GetDrives, which takes it itself and waits for the network.
        if (!FFolders.isEmpty() && !FRootName.isEmpty())
            return true;
    }
    return !GetDrives(ATrap).isEmpty();
}

void TOneDriveAPI::GetChildren(const QString& APath, QStringList* AList, TCloudFailureTrap* ATrap)
{
    if (AList == nullptr)
        return;
    const QString path = WithoutTrailingSlashes(APath);
    const QString prefix = Key(path) + u'/';
    {
        std::lock_guard guard(FCacheLock);
        // For "My Drive/Docs" the prefix is "my drive/docs/", 14 characters. A cached "My
        // Drive/Docs/A/B" leaves "A/B", and its first section "A" is the child. The slash closing
        // the prefix keeps "My Drive/Docs2" out.
        for (auto it = FFolders.cbegin(); it != FFolders.cend(); ++it) {
            if (!it.key().startsWith(prefix))
                continue;
            // A deeper key names its first element: the child on the way.
            const QString child = it->Path.mid(prefix.size()).section(u'/', 0, 0);
            if (!child.isEmpty() && !AList->contains(child, Qt::CaseInsensitive))
                AList->append(child);
        }
    }
    // Names from the cache, or ones the caller had put in the list, end the call here. A folder
    // without cached children cannot be told from one not yet listed, so the service is asked.
    if (!AList->isEmpty())
        return;
    CloudGuarded(ATrap, QStringLiteral("Failed to get subfolders of \"") + path + u'"', [&] {
        // Signed in before the lock: the sign-in may wait for the main thread.
        if (!EnsureDrive(ATrap) || !FSignIn->TryAuthenticate(ATrap))
            return;
        std::lock_guard guard(FLock);
        const QString resource = Key(path) == Key(RootName()) ? QStringLiteral("me/drive/root/children")
                                                              : ItemResource(path) + QStringLiteral(":/children");
        // Names are gathered apart and handed over only after the last page, so a listing that
        // breaks off leaves AList empty.
        QStringList found;
        List(ATrap, resource, [&](const QJsonObject& AElement) {
            const QString name = TryGetValue(AElement, QStringLiteral("name"));
            // A name with a slash would read as two levels in a path and be split wrongly by the
            // cache search above, so such a folder is passed over.
            if (!name.contains(u'/') && CacheFolder(path + u'/' + name, AElement))
                found.append(name);
        });
        AList->append(found);
    }, TOtherThrow::LoggedUnknown);
}

QStringList TOneDriveAPI::GetDirectories(const QString& APath, TCloudFailureTrap* ATrap)
{
    const QString path = WithoutTrailingSlashes(APath);
    QStringList names;
    GetChildren(path, &names, ATrap);
    QStringList result;
    for (const QString& name : names)
        result.append(path + u'/' + name);
    return result;
}

bool TOneDriveAPI::HasChildren(const QString& APath, TCloudFailureTrap*)
{
    // A folder not yet in the cache answers false, which means "none known". No request is made,
    // so there is no failure to report and the trap goes unused.
    TOneDriveFolderInfo info;
    return LookUpFolder(APath, info) && info.HasChildren;
}

bool TOneDriveAPI::FolderExists(const QString& APath, TCloudFailureTrap* ATrap)
{
    return CloudGuarded(ATrap, QStringLiteral("OneDrive: Failed to look up folder ") + APath, [&] {
        if (!EnsureDrive(ATrap))
            return false;
        TOneDriveFolderInfo info;
        // A cached folder is taken as existing without asking the service. After a true answer the
        // folder is in the cache, and FolderDeleted, IsEmptyFolder and Delete read its entry
        // straight away.
        if (LookUpFolder(APath, info))
            return true;
        if (!FSignIn->TryAuthenticate(ATrap))
            return false;
        const QString resource = Key(APath) == Key(RootName()) ? QStringLiteral("me/drive") : ItemResource(APath);
        const TRESTResponse response = Send(ATrap, TRESTMethod::Get, resource);
        // 404 is an ordinary "no" and is tested before CheckCloudStatus, which accepts nothing but
        // 200 here. Other codes are failures, not proof that the folder is gone.
        if (response.StatusCode == 404)
            return false;
        CheckCloudStatus(response, 200);
        // Found, it is an item; an answer that names none is no answer.
        const QJsonObject item = CloudAnswerObject(response);
        if (TryGetValue(item, QStringLiteral("id")).isEmpty())
            throw ECloudAnswer("the answer names no item");
        // An item that exists but is a file gives false, since CacheFolder takes folders only.
        return CacheFolder(APath, item);
    }, TOtherThrow::LoggedUnknown);
}

bool TOneDriveAPI::FolderDeleted(const QString& APath, TCloudFailureTrap* ATrap)
{
    TOneDriveFolderInfo info;
    return FolderExists(APath, ATrap) && LookUpFolder(APath, info) && info.Deleted;
}

bool TOneDriveAPI::IsDriveRoot(const QString& APath) const
{
    const QString root = RootName();
    // Until GetDrives has run, the root's name is empty and no path counts as the root.
    // IsEmptyFolder and Delete therefore call FolderExists first, which loads the drive.
    return !root.isEmpty() && Key(APath) == Key(root);
}

bool TOneDriveAPI::IsEmptyFolder(const QString& APath)
{
    TOneDriveFolderInfo info;
    // The drive's root is never empty enough to go, whatever it holds.
    if (!FolderExists(APath) || IsDriveRoot(APath) || !LookUpFolder(APath, info))
        return false;
    return Guarded(QStringLiteral("Failed to check whether a folder is empty: ") + APath, [&] {
        if (!FSignIn->TryAuthenticate(nullptr))
            return false;
        // Asked afresh: the cached count is the scan's, from before the action.
        const TRESTResponse response = Send(nullptr, TRESTMethod::Get, ItemsResource(info.Id));
        CheckCloudStatus(response, 200);
        const QJsonObject answer = CloudAnswerObject(response);
        if (!CacheFolder(APath, answer))
            throw ECloudAnswer("the answer is no folder");
        // Only a count of exactly "0" means empty. If the answer holds no count, the text is
        // empty, the comparison fails and the folder is treated as still in use.
        return TryGetValue(answer, QStringLiteral("folder.childCount")) == QLatin1String("0");
    }, TOtherThrow::Ignored);
}

bool TOneDriveAPI::Delete(const QString& AFolderPath)
{
    if (!FolderExists(AFolderPath))
        return true;  // nothing to delete
    if (IsDriveRoot(AFolderPath)) {
        AppLog().WriteLog(QStringLiteral("The drive's root is never removed: ") + AFolderPath, TLogLevel::Warnings);
        return false;
    }
    TOneDriveFolderInfo info;
    // The id comes from the entry that FolderExists has just found or stored, and the folder goes
    // to the trash as one item together with its contents.
    return LookUpFolder(AFolderPath, info) && MoveToTrash(info.Id, WithoutTrailingSlashes(AFolderPath));
}

std::vector<TOneDriveMetadata> TOneDriveAPI::GetFiles(const QString& APath, std::vector<TOneDriveLeftOutItem>* ALeftOut,
                                                      TCloudFailureTrap* ATrap)
{
    const QString path = WithoutTrailingSlashes(APath);
    std::vector<TOneDriveMetadata> files;
    try {
        // A missing sign-in is thrown, not returned, so that it reaches the same failure report as
        // a broken listing and is not taken for an empty folder.
        if (!EnsureDrive(ATrap) || !FSignIn->TryAuthenticate(ATrap))
            throw ECloudAnswer("not signed in");
        const QString resource = Key(path) == Key(RootName()) ? QStringLiteral("me/drive/root/children")
                                                              : ItemResource(path) + QStringLiteral(":/children");
        List(ATrap, resource, [&](const QJsonObject& AElement) {
            TOneDriveMetadata meta;
            meta.Name = TryGetValue(AElement, QStringLiteral("name"));
            meta.Id = TryGetValue(AElement, QStringLiteral("id"));
            if (AElement.value(QLatin1String("folder")).isObject())
                return;  // walked as a folder of its own
            if (!AElement.value(QLatin1String("file")).isObject()) {
                // A notebook or a shared item would otherwise go missing
                // without a word, and with it a whole tree.
                if (!IsOtherKindOfItem(AElement))
                    throw ECloudAnswer(("the element \"" + meta.Name + "\" (ID=" + meta.Id
                                        + ") of the listing is neither a file, a folder, a package nor a remote item")
                                           .toStdString());
                // ALeftOut may be null when the caller has no interest in such items; they are
                // then passed over. An element of unknown kind fails the listing either way.
                if (ALeftOut != nullptr)
                    ALeftOut->push_back({path + u'/' + meta.Name, ItemFacets(AElement)});
                return;
            }
            meta.Size = ReadCloudSize(AElement);
            meta.Checksum = TryGetValue(AElement, QStringLiteral("file.hashes.quickXorHash"));
            // A file without a hash can equal no other.
            if (meta.Checksum.isEmpty())
                meta.Checksum = path + u'/' + meta.Name;
            QString modified = TryGetValue(AElement, QStringLiteral("lastModifiedDateTime"));
            if (modified.isEmpty())
                modified = TryGetValue(AElement, QStringLiteral("fileSystemInfo.lastModifiedDateTime"));
            // If neither date is given, the time of the listing stands in, so Modified holds a
            // usable date.
            meta.Modified = modified.isEmpty() ? QDateTime::currentDateTimeUtc() : ParseCloudDate(modified);
            meta.Trashed = AElement.contains(QLatin1String("deleted"));
            meta.URL = WebAddress(AElement);
            files.push_back(std::move(meta));
        });
    } catch (const std::exception& e) {
        LogCloudFailure(ATrap, QStringLiteral("Failed to get file list for folder: ") + path, e);
    } catch (...) {
        LogCloudFailure(ATrap, QStringLiteral("Failed to get file list for folder: ") + path);
    }
    // After a failure on a later page, the files read before it are still returned. The list alone
    // does not show that it is incomplete; the report through ATrap does.
    return files;
}

bool TOneDriveAPI::MoveToTrash(const QString& AId, const QString& APath)
{
    return Guarded(QStringLiteral("Failed to move file/folder ") + CloudItemText(AId, APath) + QStringLiteral(" to trash"), [&] {
        if (AId.isEmpty() || !FSignIn->TryAuthenticate(nullptr))
            return false;
        // Graph's DELETE on an item moves it to the recycle bin and answers 204 without content,
        // so this status is the only sign of success.
        CheckCloudStatus(Send(nullptr, TRESTMethod::Delete, ItemsResource(AId)), 204);
        return true;
    }, TOtherThrow::Ignored);
}

bool TOneDriveAPI::RestoreFromTrash(const QString& AId, TOneDriveMetadata& AMetadata, const QString& APath)
{
    return Guarded(QStringLiteral("Failed to restore file ") + CloudItemText(AId, APath) + QStringLiteral(" from trash"), [&] {
        if (AId.isEmpty() || !FSignIn->TryAuthenticate(nullptr))
            return false;
        const TRESTResponse response = Send(nullptr, TRESTMethod::Post, ItemsResource(AId) + QStringLiteral("/restore"));
        CheckCloudStatus(response, 200);
        // Restored it is: what the answer does not tell stays as it was.
        ReadRestoredItem(response, AId, APath, AMetadata);
        return true;
    }, TOtherThrow::Ignored);
}

void TOneDriveAPI::ReadRestoredItem(const TRESTResponse& AResponse, const QString& AId, const QString& APath,
                                    TOneDriveMetadata& AMetadata)
{
    const QString failure = QStringLiteral("Failed to read the restored item ") + CloudItemText(AId, APath);
    Guarded(failure, [&] {
        const QJsonObject item = CloudAnswerObject(AResponse);
        // Each value is replaced only if the answer carries it, so AMetadata must come in filled
        // with what is known so far. Fields already taken over stay if a later one fails.
        if (const QString id = TryGetValue(item, QStringLiteral("id")); !id.isEmpty())
            AMetadata.Id = id;
        if (const QString name = TryGetValue(item, QStringLiteral("name")); !name.isEmpty())
            AMetadata.Name = name;
        if (const std::optional<std::int64_t> size = CloudSizeValue(item.value(QLatin1String("size"))))
            AMetadata.Size = *size;
        if (const QString url = WebAddress(item); !url.isEmpty())
            AMetadata.URL = url;
        if (const QString modified = TryGetValue(item, QStringLiteral("lastModifiedDateTime")); !modified.isEmpty())
            AMetadata.Modified = ParseCloudDate(modified);
    });
}

bool TOneDriveAPI::Move(const QString& AId, const QString& ADestFolder, const QString& APath)
{
    TOneDriveFolderInfo dest;
    // The destination is looked up in the cache only, so it must have been listed or checked with
    // FolderExists before. One that is not there gives false without a request.
    if (AId.isEmpty() || !LookUpFolder(ADestFolder, dest) || dest.Id.isEmpty())
        return false;
    return Guarded(QStringLiteral("Failed to move file ") + CloudItemText(AId, APath) + QStringLiteral(" to \"") + ADestFolder + u'"', [&] {
        if (!FSignIn->TryAuthenticate(nullptr))
            return false;
        const QJsonObject body{{QStringLiteral("parentReference"), QJsonObject{{QStringLiteral("id"), dest.Id}}}};
        const QJsonObject answer = CloudAnswerObject(Send(nullptr, TRESTMethod::Patch, ItemsResource(AId), &body));
        // The answer has to name the wanted parent. An error answer holds no parentReference, so
        // its id reads as empty and differs from dest.Id, which was checked above not to be empty.
        return TryGetValue(answer, QStringLiteral("parentReference.id")).compare(dest.Id, Qt::CaseInsensitive) == 0;
    }, TOtherThrow::Ignored);
}

bool TOneDriveAPI::Rename(const QString& AId, const QString& ANewName, const QString& APath)
{
    return Guarded(QStringLiteral("Failed to rename file ") + CloudItemText(AId, APath) + QStringLiteral(" to \"") + ANewName + u'"', [&] {
        // An empty new name is refused at the start; otherwise an answer without a name would
        // equal it in the comparison below and pass for success.
        if (AId.isEmpty() || ANewName.isEmpty() || !FSignIn->TryAuthenticate(nullptr))
            return false;
        const QJsonObject body{{QStringLiteral("name"), ANewName}};
        const QJsonObject answer = CloudAnswerObject(Send(nullptr, TRESTMethod::Patch, ItemsResource(AId), &body));
        // Success is read from the name in the answer. Case is ignored, so an answer that differs
        // from the request only in capitals is accepted.
        return TryGetValue(answer, QStringLiteral("name")).compare(ANewName, Qt::CaseInsensitive) == 0;
    }, TOtherThrow::Ignored);
}

bool TOneDriveAPI::GetThumbnail(const QString& AId, QIODevice& AStream)
{
    if (AId.isEmpty())
        return false;
    // Handlers are tried in order, so the one for a stopped request stands before the general one,
    // which would log it as a failure if it matched. Each of these ways out ends in false.
    try {
        if (!FSignIn->TryAuthenticate(nullptr))
            return false;
        const TRESTResponse response =
            Send(nullptr, TRESTMethod::Get, ItemsResource(AId) + QStringLiteral("/thumbnails/0/c256x256/content"));
        return WriteThumbnailAnswer(response, AStream);
    } catch (const ERESTStopped&) {
        // A preview no longer wanted: nothing failed.
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to get thumbnail"), e);
    } catch (...) {
    }
    return false;
}

namespace {

TCloudClientInstance<TOneDriveAPI>& Instance()
{
    // A static inside a function is built on first use, and the language makes that safe across
    // threads. It also avoids depending on the order in which globals of different files are set
    // up.
    static TCloudClientInstance<TOneDriveAPI> instance;
    return instance;
}

} // namespace

TOneDriveAPI& OneDriveAPI()
{
    return Instance().Get();
}

void InstallOneDriveAPI(std::unique_ptr<TOneDriveAPI> AApi)
{
    // Ownership of the client passes to the shared instance. This lets a client built with other
    // hosts, another clock or another page limit take the place of the usual one behind
    // OneDriveAPI().
    Instance().Install(std::move(AApi));
}
