/*
 * Talks to version 3 of the Google Drive API and maps the scanner's slash paths to the ids Drive
 * works with. Names may repeat within a Drive folder, so one path can stand for several ids. Three
 * maps hold what is known: path to ids, folder to its subfolder ids, and id to folder details;
 * FCacheLock covers them and is released before each request. GetDrives must learn the root before
 * a path can be resolved, and GetIds and GetDirectories call it when needed. Requests go through
 * Send, and listings through List, which raises on malformed answers.
 */
#include "uScanner.Cloud.GoogleDrive.API.h"

#include "Common.AppLog.h"
#include "Common.CodeUtils.h"
#include "Common.Guard.h"
#include "uAppSettings.h"
#include "uCloudSettings.h"
#include "uScanner.Cloud.h"

#include <QJsonArray>
#include <QUrl>

#include <zlib.h>

namespace {

// Doubles as the sign-in's StoreKey, so a changed text would change that key as well.
const QString ServiceName = QStringLiteral("Google Drive");
// A reference binds without reading the string, so it does not matter whether that string is
// initialised before this unit's constants.
const QString& SettingsSection = GoogleDriveSettingsSection;
const QString FolderType = QStringLiteral("application/vnd.google-apps.folder");
// FileAnswer and List refuse an answer whose "kind" differs from these, so each request read by
// them must name "kind" in its "fields".
const QString FileKind = QStringLiteral("drive#file");
const QString ListKind = QStringLiteral("drive#fileList");

// A value in a query term: quoted, its quote and backslashes escaped, so a
// name can never end the string early.
QString Quoted(const QString& AValue)
{
    QString value = AValue;
    // Backslashes are doubled first; done second, this would also double the ones added before
    // quotes. The name O'Neil becomes 'O\'Neil'.
    value.replace(u'\\', QLatin1String("\\\\"));
    value.replace(u'\'', QLatin1String("\\'"));
    return u'\'' + value + u'\'';
}

QString FolderTerm()
{
    return QStringLiteral("mimeType = ") + Quoted(FolderType);
}

QString NonFolderTerm()
{
    return QStringLiteral("mimeType != ") + Quoted(FolderType);
}

// Matches direct children of the folder, not items deeper down.
QString ParentTerm(const QString& AId)
{
    return Quoted(AId) + QStringLiteral(" in parents");
}

QString NameTerm(const QString& AName)
{
    return QStringLiteral("name = ") + Quoted(AName);
}

// Trashed items are left out while the scan says so.
QStringList WithTrashTerm(QStringList ATerms, bool ASkipTrash)
{
    if (ASkipTrash)
        ATerms << QStringLiteral("trashed = false");
    return ATerms;
}

QString FileResource(const QString& AId)
{
    return QStringLiteral("files/") + CloudPathSegment(AId);
}

// Goes by the member's text in any letter case; whatever is not "true" counts as false.
bool IsTrue(const QJsonObject& AObject, const QString& AName)
{
    return TryGetValue(AObject, AName).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// A value that is not an array gives an empty list, and entries that are not strings are skipped,
// so an answer without "parents" reads as having none.
QStringList Texts(const QJsonValue& AArray)
{
    QStringList texts;
    for (const QJsonValue& value : AArray.toArray())
        if (value.isString())
            texts << value.toString();
    return texts;
}

// Unpacks one zlib stream. The result may hold partial output after an error, so the caller must
// look at AOk before using it.
QByteArray Inflate(const QByteArray& AData, bool& AOk)
{
    AOk = false;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
    stream.avail_in = static_cast<uInt>(AData.size());
    QByteArray result;
    char buffer[16384];
    int status = Z_OK;
    // Each turn offers zlib the whole buffer again and appends what it filled. Input that ends too
    // early makes inflate answer Z_BUF_ERROR once it can get no further, which leaves the loop
    // with AOk still false.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        result.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.avail_out));
        // Checked after each append, so the result passes 1 MiB by less than one buffer before the
        // loop ends. The status set here also makes AOk false.
        if (result.size() > 1024 * 1024)  // no token is this long
            status = Z_DATA_ERROR;
    }
    inflateEnd(&stream);
    // Bytes left over after the end of the stream mean the data was not one whole stream, so that
    // counts as a failure too.
    AOk = status == Z_STREAM_END && stream.avail_in == 0;
    return result;
}

} // namespace

QString DecodeStorageData(const QString& AValue)
{
    QString text = AValue;
    text.replace(u'@', u'=').replace(u'<', u'\r').replace(u'>', u'\n');
    if (text.isEmpty())
        return {};
    QByteArray base64 = text.toLatin1();
    // The strict decoding below stops at characters outside the Base64 alphabet, so line breaks
    // have to go first.
    base64.replace("\r", "").replace("\n", "");
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return text;
    bool ok = false;
    const QByteArray bytes = Inflate(*decoded, ok);
    // UTF-16 takes two bytes a unit, so an odd count cannot be such text.
    if (!ok || bytes.size() % 2 != 0)
        return text;
    // Reads the bytes in the machine's own byte order; 8 bytes give 4 characters.
    return QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
}

TGoogleDriveHosts TGoogleDriveHosts::OnOneBase(const QString& ABase)
{
    const QString base = WithoutTrailingSlashes(ABase);
    TGoogleDriveHosts hosts;
    // Ends in a slash because resources such as "files/root" are given without a leading one.
    hosts.Api = base + QStringLiteral("/drive/v3/");
    hosts.Authorization = base + QStringLiteral("/o/oauth2/auth");
    hosts.Token = base + QStringLiteral("/token");
    return hosts;
}

// Sets up the sign-in from the cloud settings and sends no Drive request itself. Until told
// otherwise, listings treat trashed items by the default of the search options.
TGoogleDriveAPI::TGoogleDriveAPI(const TGoogleDriveHosts& AHosts, TOAuth2Authenticator::TClock AClock, int AMaxPages)
    : FHosts(AHosts), FMaxPages(AMaxPages), FSkipTrash(TFileSearchOptions().SkipTrash)
{
    TOAuth2Endpoints endpoints;
    endpoints.AuthorizationEndpoint = FHosts.Authorization;
    endpoints.AccessTokenEndpoint = FHosts.Token;
    endpoints.Scope = QStringLiteral("https://www.googleapis.com/auth/drive");
    endpoints.LocalState = QStringLiteral("QVL-GoogleDrive-Scan");
    endpoints.ClientID = CloudSettings().ReadString(SettingsSection, QStringLiteral("ClientId"));
    endpoints.ClientSecret = CloudSettings().ReadString(SettingsSection, QStringLiteral("ClientSecret"));
    endpoints.RedirectionEndpoint = CloudSettings().ReadString(SettingsSection, QStringLiteral("RedirectUri"));
    TCloudSignInConfig config;
    config.ServiceName = ServiceName;
    config.StoreKey = ServiceName;
    config.SettingsSection = SettingsSection;
    config.LegacyValueName = QStringLiteral("StorageData");
    config.DecodeLegacy = DecodeStorageData;
    // Google gives a refresh token for offline access, and asking for consent again makes it give
    // one even when the account has already agreed before.
    config.AuthorizationSuffix = QStringLiteral("&prompt=consent&access_type=offline");
    config.MarginSeconds = 60;
    config.BasicClientAuth = false;
    config.EmptyRedirectBeforeInteractive = false;
    config.LogName = QStringLiteral("GoogleDrive");
    FSignIn = std::make_unique<TCloudSignIn>(config, endpoints, std::move(AClock));
}

QString TGoogleDriveAPI::RootName() const
{
    std::lock_guard guard(FCacheLock);
    return FRootName;
}

void TGoogleDriveAPI::ForgetCredentials()
{
    FSignIn->ForgetCredentials();
    std::lock_guard guard(FCacheLock);
    FFolders.clear();
    FSubfolders.clear();
    FIDs.clear();
}

// Goes by the root alone: true until GetDrives has stored both its name and its id, whatever the
// folder maps hold.
bool TGoogleDriveAPI::FolderCacheEmpty() const
{
    std::lock_guard guard(FCacheLock);
    return FRootId.isEmpty() || FRootName.isEmpty();
}

// For messages only: names the folder by its path, or by its id when no path is given.
QString TGoogleDriveAPI::FolderText(const QString& AId, const QString& APath)
{
    return APath.isEmpty() ? QStringLiteral("folder ID=") + AId : u'"' + APath + u'"';
}

// Encodes each parameter's name and value, so quotes, spaces and "&" inside a search term cannot
// break the query: "trashed = false" goes out as "trashed%20%3D%20false". The status is left to
// the caller, since Delete accepts other codes than FileAnswer does.
TRESTResponse TGoogleDriveAPI::Send(TCloudFailureTrap* ATrap, TRESTMethod AMethod, const QString& AResource,
                                    const TParams& AParams, const QJsonObject* ABody)
{
    QStringList query;
    for (const auto& [name, value] : AParams)
        query << QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    const QString resource = query.isEmpty() ? AResource : AResource + u'?' + query.join(u'&');
    return SendCloudRequest(*FSignIn, ATrap, FHosts.Api, AMethod, resource, ABody);
}

// The status is checked before the body is read, so a refusal is reported as such and not as a
// malformed file. An answer of another kind raises too, rather than pass for a file whose members
// are missing.
QJsonObject TGoogleDriveAPI::FileAnswer(const TRESTResponse& AResponse)
{
    CheckCloudStatus(AResponse, 200);
    const QJsonObject answer = CloudAnswerObject(AResponse);
    if (TryGetValue(answer, QStringLiteral("kind")) != FileKind)
        throw ECloudAnswer("the answer is not a file");
    return answer;
}

// Joins ATerms with "and" and hands each entry to AEntry as its page arrives. When a later page
// fails, AEntry has already seen the earlier ones, so a caller that needs all or nothing must
// collect first, as LoadFolders does.
void TGoogleDriveAPI::List(TCloudFailureTrap* ATrap, const QStringList& ATerms, const TParams& AParams,
                           const std::function<void(const QJsonObject&)>& AEntry, bool AOnePage)
{
    QString pageToken;
    // Holds the listing to FMaxPages, so a service that keeps naming a next page cannot keep the
    // loop going.
    TCloudPageGuard pages(FMaxPages);
    for (;;) {
        // Built anew for each page: the search and fields are repeated, while the token of the
        // page before is not carried along.
        TParams params = AParams;
        params.append({QStringLiteral("q"), ATerms.join(QLatin1String(" and "))});
        if (!pageToken.isEmpty())
            params.append({QStringLiteral("pageToken"), pageToken});
        const TRESTResponse response = Send(ATrap, TRESTMethod::Get, QStringLiteral("files"), params);
        CheckCloudStatus(response, 200);
        const QJsonObject answer = CloudAnswerObject(response);
        const QJsonValue files = answer.value(QLatin1String("files"));
        if (TryGetValue(answer, QStringLiteral("kind")) != ListKind || !files.isArray())
            throw ECloudAnswer("the answer is not a file list");
        // Every entry names an item by its id: one that does not fails the
        // listing rather than go missing without a word.
        for (const QJsonValue& entry : files.toArray()) {
            if (!entry.isObject())
                throw ECloudAnswer("an entry of the listing is not an object");
            if (TryGetValue(entry.toObject(), QStringLiteral("id")).isEmpty())
                throw ECloudAnswer("an entry of the listing has no id");
            AEntry(entry.toObject());
        }
        pageToken = answer.value(QLatin1String("nextPageToken")).toString();
        // AOnePage serves the yes-or-no questions, which ask for a single entry and need no second
        // page.
        if (AOnePage || pageToken.isEmpty())
            return;
        pages.NextPage(pageToken);
    }
}

// Forgets the listed folders, then learns the root's name and id and lists its subfolders. The
// answer is the root's name as the single drive; callers take an empty list to mean that the drive
// could not be reached.
QStringList TGoogleDriveAPI::GetDrives(TCloudFailureTrap* ATrap)
{
    return CloudGuarded(ATrap, QStringLiteral("Google Drive: Failed to get the drive"), [&]() -> QStringList {
        {
            // Held in a block of its own, because signing in and requesting can take long and
            // LoadFolders needs this lock later.
            std::lock_guard guard(FCacheLock);
            FFolders.clear();
            FSubfolders.clear();
        }
        if (!FSignIn->TryAuthenticate(ATrap))
            return {};
        const QJsonObject root = FileAnswer(
            Send(ATrap, TRESTMethod::Get, QStringLiteral("files/root"), {{QStringLiteral("fields"), QStringLiteral("kind,id,name,mimeType")}}));
        const QString name = NameToPathElement(TryGetValue(root, QStringLiteral("name")));
        const QString id = TryGetValue(root, QStringLiteral("id"));
        if (TryGetValue(root, QStringLiteral("mimeType")) != FolderType || name.isEmpty() || id.isEmpty())
            throw ECloudAnswer("the drive's root has no usable name or id");
        {
            // Stored before the subfolders are loaded: should that listing fail, the root stays
            // known and GetSubfolders lists it when next asked.
            std::lock_guard guard(FCacheLock);
            FRootName = name;
            FRootId = id;
            FIDs.insert(name, {id});
        }
        LoadFolders(id, ATrap);
        return {name};
    }, TOtherThrow::LoggedUnknown);
}

// Collects the whole listing before touching the maps, so a failure on a later page leaves the
// cache as it was and raises to the caller.
void TGoogleDriveAPI::LoadFolders(const QString& AId, TCloudFailureTrap* ATrap)
{
    std::vector<TGoogleFolderInfo> found;
    List(ATrap, WithTrashTerm({FolderTerm(), ParentTerm(AId)}, ListingSkipsTrash()),
         {{QStringLiteral("orderBy"), QStringLiteral("name")},
          {QStringLiteral("fields"), QStringLiteral("kind,nextPageToken,files(id,name,parents)")}},
         [&](const QJsonObject& AEntry) {
             // Kept by the name its paths show.
             const QString name = TryGetValue(AEntry, QStringLiteral("name"));
             // Keeps two names: the one shown in paths and Drive's own, which FindChildren uses to
             // rank a literal match first.
             TGoogleFolderInfo info{TryGetValue(AEntry, QStringLiteral("id")), NameToPathElement(name),
                                    Texts(AEntry.value(QLatin1String("parents"))), name};
             if (info.Name.isEmpty())
                 throw ECloudAnswer(("the folder ID=" + info.Id + " of the listing has no name").toStdString());
             found.push_back(std::move(info));
         });
    std::lock_guard guard(FCacheLock);
    QStringList children;
    for (TGoogleFolderInfo& info : found) {
        // A folder met twice (it has two parents) is still one folder.
        if (!children.contains(info.Id))
            children << info.Id;
        FFolders.insert(info.Id, std::move(info));
    }
    // Stored even when empty: an entry here means the folder has been listed, and an empty one
    // saves asking again.
    FSubfolders.insert(AId, children);
}

// Lists the folder on first use and answers from the cache afterwards. Being signed out raises, so
// that it is not mistaken for a folder without subfolders. The lock is dropped between the check
// and the loading, so two threads may both load; the later list then replaces the earlier.
std::vector<TGoogleFolderInfo> TGoogleDriveAPI::GetSubfolders(const QString& AId, TCloudFailureTrap* ATrap)
{
    bool listed = false;
    {
        std::lock_guard guard(FCacheLock);
        listed = FSubfolders.contains(AId);
    }
    if (!listed) {
        if (!FSignIn->TryAuthenticate(ATrap))
            throw ECloudAnswer("not signed in");
        LoadFolders(AId, ATrap);
    }
    std::vector<TGoogleFolderInfo> result;
    std::lock_guard guard(FCacheLock);
    for (const QString& id : FSubfolders.value(AId))
        if (const auto it = FFolders.constFind(id); it != FFolders.cend())
            result.push_back(*it);
    return result;
}

// Returns whole paths, not bare names. Folders with the same name under one path merge into one
// entry: two folders "Docs" in "My Drive" give one "My Drive/Docs", with both ids kept in FIDs.
// Listing that path later visits both.
QStringList TGoogleDriveAPI::GetDirectories(const QString& APath, TCloudFailureTrap* ATrap)
{
    const QString path = WithoutTrailingSlashes(APath);
    return CloudGuarded(ATrap, QStringLiteral("Failed to get subfolders of \"") + path + u'"', [&]() -> QStringList {
        if (FolderCacheEmpty() && GetDrives(ATrap).isEmpty())
            return {};
        QStringList result;
        for (const QString& id : GetIds(path, true, true, ATrap))
            for (const TGoogleFolderInfo& info : GetSubfolders(id, ATrap)) {
                const QString child = path + u'/' + info.Name;
                if (!result.contains(child))
                    result << child;
                // A child's path names each folder shown by it.
                std::lock_guard guard(FCacheLock);
                // Creates the entry when there is none. Ids already known for the path stay, and a
                // new one goes to the end.
                QStringList& ids = FIDs[child];
                if (!ids.contains(info.Id))
                    ids << info.Id;
            }
        return result;
    }, TOtherThrow::LoggedUnknown);
}

// Finds the items called AElement under each of the parents. A folder search that may use the
// cache takes a listed parent's children from there; otherwise Drive is asked by name.
QStringList TGoogleDriveAPI::FindChildren(const QStringList& AParentIds, const QString& AElement, bool AFolder,
                                          bool AUseCache, TCloudFailureTrap* ATrap)
{
    // The element shows "／" for a "/" of the name, and for itself: both
    // readings name an item, the literal one first.
    const QString slashed = PathElementToName(AElement);
    QStringList exact;
    QStringList others;
    // An id can turn up under two parents or by both readings of the name; it is kept once, with
    // the rank it got first.
    const auto add = [&](const QString& AId, bool AExact) {
        if (!exact.contains(AId) && !others.contains(AId))
            (AExact ? exact : others) << AId;
    };
    for (const QString& parentId : AParentIds) {
        if (AFolder && AUseCache) {
            std::lock_guard guard(FCacheLock);
            if (const auto listed = FSubfolders.constFind(parentId); listed != FSubfolders.cend()) {
                // Compares the names shown in paths, so folders named "a/b" and "a／b" both match
                // the element "a／b"; the second is the exact one.
                for (const QString& id : *listed)
                    if (const TGoogleFolderInfo info = FFolders.value(id); info.Name == AElement)
                        add(id, info.DriveName == AElement);
                // A listed parent without a match is an answer in itself, so no request follows.
                continue;
            }
        }
        QStringList names{AElement};
        if (slashed != AElement)
            names << slashed;
        for (const QString& name : names) {
            QStringList terms{ParentTerm(parentId), NameTerm(name)};
            if (AFolder)
                terms.prepend(FolderTerm());
            List(ATrap, WithTrashTerm(terms, ListingSkipsTrash()),
                 {{QStringLiteral("fields"), QStringLiteral("kind,nextPageToken,files(id)")}},
                 [&](const QJsonObject& AEntry) { add(TryGetValue(AEntry, QStringLiteral("id")), name == AElement); });
        }
    }
    // Literal matches lead, because GetId takes the first id.
    return exact + others;
}

// Resolves a path from its parent down: "My Drive/A/B" needs the ids of "My Drive/A", which in
// turn needs the root's. AUseCache concerns the last element only, as the parents are resolved
// with the cache in any case.
QStringList TGoogleDriveAPI::GetIds(const QString& APath, bool AFolder, bool AUseCache, TCloudFailureTrap* ATrap)
{
    QString path = APath;
    if (path.endsWith(u'/'))
        path.chop(1);
    if (FolderCacheEmpty() && GetDrives(ATrap).isEmpty())
        return {};
    {
        std::lock_guard guard(FCacheLock);
        // The root's id is always known once the drive is.
        if (path == FRootName)
            return {FRootId};
        if (AUseCache)
            if (const auto it = FIDs.constFind(path); it != FIDs.cend() && !it->isEmpty())
                return *it;
    }
    const qsizetype slash = path.lastIndexOf(u'/');
    // Past the root check, a path without a slash names nothing in this drive, and neither does
    // one whose last slash comes first.
    if (slash <= 0 || !FSignIn->TryAuthenticate(ATrap))
        return {};
    const QStringList parentIds = GetIds(path.left(slash), true, true, ATrap);
    if (parentIds.isEmpty())
        return {};
    const QStringList ids = FindChildren(parentIds, path.mid(slash + 1), AFolder, AUseCache, ATrap);
    // A miss is not stored, so an item that appears later can still be found.
    if (!ids.isEmpty()) {
        std::lock_guard guard(FCacheLock);
        FIDs.insert(path, ids);
    }
    return ids;
}

// Gives the first of the path's ids, a literal name match where there is one; an empty text means
// nothing was found. Callers that must see all folders of the same name need GetIds.
QString TGoogleDriveAPI::GetId(const QString& APath, bool AFolder, bool AUseCache, TCloudFailureTrap* ATrap)
{
    const QStringList ids = GetIds(APath, AFolder, AUseCache, ATrap);
    return ids.isEmpty() ? QString() : ids.first();
}

// Adds to AList and keeps what it already holds, without doubling a name.
void TGoogleDriveAPI::GetChildren(const QString& APath, QStringList* AList, TCloudFailureTrap* ATrap)
{
    if (AList == nullptr)
        return;
    const QString path = WithoutTrailingSlashes(APath);
    // Signed in before the lock: the sign-in may wait for the main thread.
    if (!FSignIn->TryAuthenticate(ATrap))
        return;
    std::lock_guard guard(FLock);
    // The names are cut from whole paths: for "My Drive/A", 10 characters long, "My Drive/A/B"
    // gives "B" from position 11.
    for (const QString& child : GetDirectories(path, ATrap))
        if (const QString name = child.mid(path.size() + 1); !AList->contains(name))
            AList->append(name);
}

// One subfolder under any of the path's ids is enough. A listed folder is answered from the cache;
// for another, Drive is asked for a single entry, which does not mark the folder as listed.
bool TGoogleDriveAPI::HasChildren(const QString& APath, TCloudFailureTrap* ATrap)
{
    const QString path = WithoutTrailingSlashes(APath);
    return CloudGuarded(ATrap, QStringLiteral("Failed to check whether folder \"") + path + QStringLiteral("\" has subfolders"), [&] {
        if (!FSignIn->TryAuthenticate(ATrap))
            return false;
        // FLock is taken before FCacheLock here and in GetChildren. Keep that order: taking them
        // the other way round elsewhere could leave two threads waiting for each other.
        std::lock_guard guard(FLock);
        for (const QString& id : GetIds(path, true, true, ATrap)) {
            {
                std::lock_guard cache(FCacheLock);
                if (const auto listed = FSubfolders.constFind(id); listed != FSubfolders.cend()) {
                    if (!listed->isEmpty())
                        return true;
                    // Listed and empty: go on with the path's next id without a request.
                    continue;
                }
            }
            bool any = false;
            List(ATrap, WithTrashTerm({FolderTerm(), ParentTerm(id)}, ListingSkipsTrash()),
                 {{QStringLiteral("pageSize"), QStringLiteral("1")}, {QStringLiteral("fields"), QStringLiteral("kind,files(id)")}},
                 [&](const QJsonObject&) { any = true; }, true);
            if (any)
                return true;
        }
        return false;
    }, TOtherThrow::LoggedUnknown);
}

// Reads the cache and sends nothing. Index 2 goes to a path with exactly one id whose folder was
// listed without parents; the root, unknown paths and paths shared by several folders get 1.
int TGoogleDriveAPI::GetImageIndex(const QString& APath)
{
    std::lock_guard guard(FCacheLock);
    const QString path = WithoutTrailingSlashes(APath);
    const QStringList ids = FIDs.value(path);
    if (ids.size() != 1 || path == FRootName)
        return 1;
    const auto it = FFolders.constFind(ids.first());
    return it != FFolders.cend() && it->Parents.isEmpty() ? 2 : 1;
}

// Files are added as their pages arrive, so those read before a failure are still returned; ATrap
// tells the caller that the list may be incomplete.
std::vector<TGoogleDriveMetadata> TGoogleDriveAPI::GetFiles(const QString& AFolderId, const QString& AFolderPath,
                                                          TCloudFailureTrap* ATrap)
{
    std::vector<TGoogleDriveMetadata> files;
    CloudGuarded(ATrap, QStringLiteral("Failed to get file list for ") + FolderText(AFolderId, AFolderPath), [&] {
        // Raised rather than returned, so that a missing sign-in is reported and does not look
        // like an empty folder.
        if (AFolderId.isEmpty() || !FSignIn->TryAuthenticate(ATrap))
            throw ECloudAnswer("not signed in or no folder");
        List(ATrap, WithTrashTerm({NonFolderTerm(), ParentTerm(AFolderId)}, ListingSkipsTrash()),
             {{QStringLiteral("orderBy"), QStringLiteral("name")},
              {QStringLiteral("pageSize"), QStringLiteral("1000")},
              {QStringLiteral("fields"), QStringLiteral("kind,nextPageToken,files(id,name,size,modifiedTime,trashed,"
                                                        "md5Checksum,webContentLink,webViewLink)")}},
             [&](const QJsonObject& AEntry) {
                 TGoogleDriveMetadata meta;
                 meta.Valid = true;
                 meta.Id = TryGetValue(AEntry, QStringLiteral("id"));
                 meta.Name = TryGetValue(AEntry, QStringLiteral("name"));
                 if (meta.Name.isEmpty())
                     throw ECloudAnswer(("the file ID=" + meta.Id + " of the listing has no name").toStdString());
                 // Lower case makes equal checksums equal as text too.
                 meta.Checksum = TryGetValue(AEntry, QStringLiteral("md5Checksum")).toLower();
                 // Docs, Sheets and other files without content have no
                 // size; a file with content lacks one only by a fault.
                 meta.Size = ReadCloudSize(AEntry, meta.Checksum.isEmpty());
                 const QString modified = TryGetValue(AEntry, QStringLiteral("modifiedTime"));
                 // An entry without a time gets the present one, in UTC.
                 meta.Modified = modified.isEmpty() ? QDateTime::currentDateTimeUtc() : ParseCloudDate(modified);
                 meta.Trashed = IsTrue(AEntry, QStringLiteral("trashed"));
                 // The viewing page is preferred, with the download link as the second choice. An
                 // address that is not allowed is dropped, but the file stays in the list.
                 meta.URL = TryGetValue(AEntry, QStringLiteral("webViewLink"));
                 if (meta.URL.isEmpty())
                     meta.URL = TryGetValue(AEntry, QStringLiteral("webContentLink"));
                 if (!meta.URL.isEmpty() && !IsServiceAddressAllowed(meta.URL)) {
                     AppLog().WriteLog(QStringLiteral("Google Drive: an address other than HTTPS is ignored: ") + meta.URL,
                                       TLogLevel::Warnings);
                     meta.URL.clear();
                 }
                 files.push_back(std::move(meta));
             });
    }, TOtherThrow::LoggedUnknown);
    return files;
}

// Asks Drive for the trashed state alone. Valid is set at the start and does not tell whether the
// request worked; a failure shows in the log and in ATrap. The exceptions are caught here, not by
// a wrapper, so that meta is returned in each case.
TGoogleDriveMetadata TGoogleDriveAPI::GetMetadata(const QString& AId, const QString& AName, TCloudFailureTrap* ATrap)
{
    TGoogleDriveMetadata meta;
    meta.Valid = true;
    const QString failure = QStringLiteral("Failed to get metadata for ")
                            + (AName.isEmpty() ? QStringLiteral("file ID=") + AId : u'"' + AName + u'"');
    try {
        if (AId.isEmpty() || !FSignIn->TryAuthenticate(ATrap))
            return meta;
        const QJsonObject answer = FileAnswer(
            Send(ATrap, TRESTMethod::Get, FileResource(AId), {{QStringLiteral("fields"), QStringLiteral("kind,trashed")}}));
        meta.Trashed = IsTrue(answer, QStringLiteral("trashed"));
    } catch (const std::exception& e) {
        LogCloudFailure(ATrap, failure, e);
    } catch (...) {
        LogCloudFailure(ATrap, failure);
    }
    return meta;
}

// Asks for one child of any kind. The trash term is left out on purpose of this test: a folder
// holding nothing but trashed items still counts as not empty. Without an id or a sign-in the
// answer is false, so an unknown folder is not taken for an empty one.
bool TGoogleDriveAPI::IsEmptyFolder(const QString& AId, const QString& AFolderPath, TCloudFailureTrap* ATrap)
{
    return Guarded(QStringLiteral("Failed to check whether ") + FolderText(AId, AFolderPath) + QStringLiteral(" is empty"), [&] {
        if (AId.isEmpty() || !FSignIn->TryAuthenticate(ATrap))
            return false;
        bool any = false;
        List(ATrap, {ParentTerm(AId)},
             {{QStringLiteral("pageSize"), QStringLiteral("1")}, {QStringLiteral("fields"), QStringLiteral("kind,files(id)")}},
             [&](const QJsonObject&) { any = true; }, true);
        return !any;
    }, TOtherThrow::Ignored);
}

// Deletes for good, past the trash; MoveToTrash is the way that can be undone.
bool TGoogleDriveAPI::Delete(const QString& AId, const QString& APath)
{
    return Guarded(QStringLiteral("Failed to delete ") + CloudItemText(AId, APath), [&] {
        if (AId.isEmpty() || !FSignIn->TryAuthenticate(nullptr))
            return false;
        const TRESTResponse response = Send(nullptr, TRESTMethod::Delete, FileResource(AId));
        // Success is a 2xx answer only; an error answer also may have no body.
        if (response.StatusCode < 200 || response.StatusCode > 299)
            throw ECloudAnswer(QStringLiteral("HTTP %1 %2").arg(response.StatusCode).arg(response.StatusText).toStdString());
        return true;
    }, TOtherThrow::Ignored);
}

// Success is judged by the state Drive reports back, not by the status alone. A failed request
// raises, so callers run this inside Guarded, as MoveToTrash and RestoreFromTrash do.
bool TGoogleDriveAPI::SetTrashed(const QString& AId, bool ATrashed)
{
    if (AId.isEmpty() || !FSignIn->TryAuthenticate(nullptr))
        return false;
    const QJsonObject body{{QStringLiteral("trashed"), ATrashed}};
    const QJsonObject answer = FileAnswer(
        Send(nullptr, TRESTMethod::Patch, FileResource(AId), {{QStringLiteral("fields"), QStringLiteral("kind,trashed")}}, &body));
    const QLatin1String expected = ATrashed ? QLatin1String("true") : QLatin1String("false");
    return TryGetValue(answer, QStringLiteral("trashed")).compare(expected, Qt::CaseInsensitive) == 0;
}

bool TGoogleDriveAPI::MoveToTrash(const QString& AId, const QString& APath)
{
    return Guarded(QStringLiteral("Failed to move file ") + CloudItemText(AId, APath) + QStringLiteral(" to trash"), [&] {
        return SetTrashed(AId, true);
    }, TOtherThrow::Ignored);
}

bool TGoogleDriveAPI::RestoreFromTrash(const QString& AId, const QString& APath)
{
    return Guarded(QStringLiteral("Failed to restore file ") + CloudItemText(AId, APath) + QStringLiteral(" from trash"), [&] {
        return SetTrashed(AId, false);
    }, TOtherThrow::Ignored);
}

bool TGoogleDriveAPI::Move(const QString& AId, const QString& AFolderId, const QString& APath, const QString& ADestPath)
{
    return Guarded(QStringLiteral("Failed to move file ") + CloudItemText(AId, APath) + QStringLiteral(" to ") + CloudItemText(AFolderId, ADestPath), [&] {
        if (AId.isEmpty() || AFolderId.isEmpty() || !FSignIn->TryAuthenticate(nullptr))
            return false;
        // The file leaves every folder it was in: it keeps one parent.
        const QJsonObject current =
            FileAnswer(Send(nullptr, TRESTMethod::Get, FileResource(AId), {{QStringLiteral("fields"), QStringLiteral("kind,parents")}}));
        QStringList oldParents = Texts(current.value(QLatin1String("parents")));
        // The target must not be both added and removed. For a file with parents P1 and P2 moved
        // to P2, only P1 is sent for removal.
        oldParents.removeAll(AFolderId);
        TParams params{{QStringLiteral("addParents"), AFolderId}, {QStringLiteral("fields"), QStringLiteral("kind,id,parents")}};
        if (!oldParents.isEmpty())
            params.append({QStringLiteral("removeParents"), oldParents.join(u',')});
        const QJsonObject answer = FileAnswer(Send(nullptr, TRESTMethod::Patch, FileResource(AId), params));
        // The move counts as done when the target is the one parent left in the answer.
        return !TryGetValue(answer, QStringLiteral("id")).isEmpty()
               && Texts(answer.value(QLatin1String("parents"))) == QStringList{AFolderId};
    }, TOtherThrow::Ignored);
}

// Changes the name and leaves the id as it is. The name in Drive's answer decides on success,
// compared without regard to letter case.
bool TGoogleDriveAPI::Rename(const QString& AId, const QString& ANewName, const QString& APath)
{
    return Guarded(QStringLiteral("Failed to rename file ") + CloudItemText(AId, APath) + QStringLiteral(" to \"") + ANewName + u'"', [&] {
        if (AId.isEmpty() || ANewName.isEmpty() || !FSignIn->TryAuthenticate(nullptr))
            return false;
        const QJsonObject body{{QStringLiteral("name"), ANewName}};
        const QJsonObject answer = FileAnswer(
            Send(nullptr, TRESTMethod::Patch, FileResource(AId), {{QStringLiteral("fields"), QStringLiteral("kind,name")}}, &body));
        return TryGetValue(answer, QStringLiteral("name")).compare(ANewName, Qt::CaseInsensitive) == 0;
    }, TOtherThrow::Ignored);
}

// AName is the name as Drive keeps it; the cache gets the form shown in paths. Drive accepts a
// second folder of the same name, so a caller that wants no duplicate must look first, as
// ForceDirectories does. An empty id means failure.
QString TGoogleDriveAPI::CreateDirectory(const QString& AParentId, const QString& AName)
{
    return Guarded(QStringLiteral("Failed to create a new directory: ") + AName, [&]() -> QString {
        if (AParentId.isEmpty() || AName.isEmpty() || !FSignIn->TryAuthenticate(nullptr))
            return {};
        const QJsonObject body{{QStringLiteral("name"), AName},
                               {QStringLiteral("parents"), QJsonArray{AParentId}},
                               {QStringLiteral("mimeType"), FolderType}};
        const QString id = TryGetValue(FileAnswer(Send(nullptr, TRESTMethod::Post, QStringLiteral("files"),
                                                       {{QStringLiteral("fields"), QStringLiteral("kind,id")}}, &body)),
                                       QStringLiteral("id"));
        if (!id.isEmpty()) {
            // A listed parent lists its new folder too.
            std::lock_guard guard(FCacheLock);
            FFolders.insert(id, {id, NameToPathElement(AName), {AParentId}, AName});
            // A parent not listed yet gets no entry, since one holding just this folder would pass
            // for its complete list.
            if (const auto listed = FSubfolders.find(AParentId); listed != FSubfolders.end())
                listed->append(id);
        }
        return id;
    }, TOtherThrow::Ignored);
}

// Creates the missing folders of a path from the top down. With only "My Drive" there, "My
// Drive/A/B" first has "My Drive/A" made by the inner call and then B inside it.
bool TGoogleDriveAPI::ForceDirectories(const QString& APath)
{
    return Guarded(QStringLiteral("Failed to force directories: ") + APath, [&] {
        const QString path = APath.endsWith(u'/') ? APath.chopped(1) : APath;
        if (path.isEmpty())
            return false;
        // Asked without the cache, because a remembered id may belong to a folder that has since
        // been removed.
        if (!GetId(path, true, false).isEmpty())
            return true;
        const qsizetype slash = path.lastIndexOf(u'/');
        // The root itself cannot be created, so the recursion ends here at the latest.
        if (slash <= 0)
            return false;
        // The result is not needed: the look-up that follows shows whether the parent is there.
        ForceDirectories(path.left(slash));
        const QString parentId = GetId(path.left(slash), true, false);
        if (parentId.isEmpty())
            return false;
        const QString id = CreateDirectory(parentId, PathElementToName(path.mid(slash + 1)));
        if (id.isEmpty())
            return false;
        // The path now names the new folder, not one removed before.
        std::lock_guard guard(FCacheLock);
        FIDs.insert(path, {id});
        return true;
    }, TOtherThrow::Ignored);
}

bool TGoogleDriveAPI::Copy(const QString& AId, const QString& AParentId, const QString& AName, QString& ANewId,
                           const QString& APath, const QString& ADestPath)
{
    return Guarded(QStringLiteral("Failed to copy file ") + CloudItemText(AId, APath) + QStringLiteral(" to ") + CloudItemText(AParentId, ADestPath), [&] {
        if (AId.isEmpty() || AParentId.isEmpty() || !FSignIn->TryAuthenticate(nullptr))
            return false;
        const QJsonObject body{{QStringLiteral("parents"), QJsonArray{AParentId}}, {QStringLiteral("name"), AName}};
        const QJsonObject answer =
            FileAnswer(Send(nullptr, TRESTMethod::Post, FileResource(AId) + QStringLiteral("/copy"),
                            {{QStringLiteral("fields"), QStringLiteral("kind,id,name,parents")}}, &body));
        // Set before the parent is checked, so after a false result ANewId may still name a copy
        // that was made.
        ANewId = TryGetValue(answer, QStringLiteral("id"));
        return !ANewId.isEmpty() && Texts(answer.value(QLatin1String("parents"))).contains(AParentId);
    }, TOtherThrow::Ignored);
}

// Works in two requests: the first asks Drive for the thumbnail's link, the second fetches the
// picture from it into AStream. A file without a thumbnail answers false and logs nothing.
bool TGoogleDriveAPI::GetThumbnail(const QString& AId, QIODevice& AStream)
{
    if (AId.isEmpty())
        return false;
    try {
        if (!FSignIn->TryAuthenticate(nullptr))
            return false;
        const QJsonObject answer = CloudAnswerObject(Send(
            nullptr, TRESTMethod::Get, FileResource(AId), {{QStringLiteral("fields"), QStringLiteral("hasThumbnail,thumbnailLink")}}));
        const QString link = TryGetValue(answer, QStringLiteral("thumbnailLink"));
        if (!IsTrue(answer, QStringLiteral("hasThumbnail")) || link.isEmpty())
            return false;
        if (!IsServiceAddressAllowed(link, FHosts.Api))
            throw ECloudAnswer(("the thumbnail lies at an address other than HTTPS: " + link).toStdString());
        // The link is fetched without the access token: it may lie anywhere.
        TRESTClient client = CloudRESTClient(link, FSignIn->StopTest());
        TRESTRequest request(client);
        request.Method = TRESTMethod::Get;
        TryExecute(request, 2);
        return WriteThumbnailAnswer(request.Response, AStream);
    } catch (const ERESTStopped&) {
        // A preview no longer wanted: nothing failed.
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to get thumbnail"), e);
    } catch (...) {
    }
    return false;
}

namespace {

TCloudClientInstance<TGoogleDriveAPI>& Instance()
{
    // Built on the first call, which C++ makes safe between threads, and so independent of the
    // order in which units are initialised.
    static TCloudClientInstance<TGoogleDriveAPI> instance;
    return instance;
}

} // namespace

TGoogleDriveAPI& GoogleDriveAPI()
{
    return Instance().Get();
}

// Belongs at start-up, before other code holds a reference it got from GoogleDriveAPI().
void InstallGoogleDriveAPI(std::unique_ptr<TGoogleDriveAPI> AApi)
{
    Instance().Install(std::move(AApi));
}
