/*
 * Lists, looks up and changes Dropbox files and folders through the service's HTTP API, under
 * paths that start with a root name of our own. A public call trims the path, signs in, turns the
 * path into the service's form and posts a JSON body; the status and shape of the answer are
 * checked before its fields are used. Folder and metadata answers are kept in two maps under
 * FCacheLock, which is released before each request. FLock serialises the picker's HasChildren and
 * GetChildren and is taken after their sign-in and before FCacheLock. Failures travel as
 * exceptions up to the public call, where they are reported or turned into an empty or false
 * result.
 */
#include "uScanner.Cloud.DropBox.API.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "uAppSettings.h"
#include "uCloudSettings.h"
#include "uScanner.Cloud.h"

#include <QJsonArray>

namespace {

// The first element of our paths, the cache key of the top folder, and the name the sign-in is
// stored under.
const QString Root = QString::fromLatin1(TDropBoxAPI::RootName);

// Set while this thread holds the picker's listing lock: a sign-in then only
// refreshes, since the dialog would wait for a main thread that may be
// waiting for this lock. A guard against re-entry on this thread while it
// holds that lock, nothing of a scan: it may stay a flag of the thread.
thread_local bool HoldingListingLock = false;

// Ties the flag to the mutex: Guard is a member, so it is locked before the constructor's body
// sets the flag and unlocked after the destructor's body clears it. The flag is a plain bool, not
// a count, so one thread must not nest two of these.
struct TListingLock
{
    explicit TListingLock(std::mutex& ALock) : Guard(ALock) { HoldingListingLock = true; }
    ~TListingLock() { HoldingListingLock = false; }
    std::lock_guard<std::mutex> Guard;
};
const QString SettingsSection = QStringLiteral("Dropbox.Settings");

// An answer did arrive, but it is a refusal or does not have the shape the code needs. A transport
// failure is an ERESTError instead; both are std::runtime_error, so one handler can report either.
class EDropboxAnswer : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Cache keys carry no trailing separator, so public calls pass a path through here before they
// look it up. "A/B//" becomes "A/B"; a path of separators alone becomes empty.
QString Trimmed(const QString& APath)
{
    QString path = APath;
    while (path.endsWith(u'/') || path.endsWith(u'\\'))
        path.chop(1);
    return path;
}

QString Quoted(const QString& AText)
{
    return u'"' + AText + u'"';
}

// For "A/b.jpg" the cut is 1 and the result "b.jpg". Without a separator both searches give -1, so
// the text is taken from 0, that is, whole. A trailing separator gives an empty name.
QString LastElement(const QString& APath)
{
    const qsizetype cut = std::max(APath.lastIndexOf(u'/'), APath.lastIndexOf(u'\\'));
    return APath.mid(cut + 1);
}

// A date that reads as the epoch and nothing else is no date: zero.
QDateTime ParseDropboxDate(const QString& AText)
{
    return ParseCloudDate(AText, QDateTime());
}

// Fills only what file, folder and deleted entries have in common. Valid, Size, Hash and Modified
// keep their defaults until the caller sets them.
TDropboxMetadata MetadataFromEntry(const QJsonObject& AEntry)
{
    TDropboxMetadata meta;
    meta.Tag = TryGetValue(AEntry, QStringLiteral(".tag"), false);
    meta.Id = TryGetValue(AEntry, QStringLiteral("id"));
    meta.Name = TryGetValue(AEntry, QStringLiteral("name"));
    meta.DisplayPath = TryGetValue(AEntry, QStringLiteral("path_display"));
    meta.Deleted = meta.Tag == QLatin1String("deleted");
    meta.Shared = !TryGetValue(AEntry, QStringLiteral("shared_folder_id")).isEmpty();
    return meta;
}

// An entry of a listing as the service sends them: an object with a known
// ".tag" and a name, and an id unless it is a deleted one. Anything else
// fails the listing: its file or folder would go missing without a word.
QJsonObject ListedEntry(const QJsonValue& AEntry)
{
    if (!AEntry.isObject())
        throw EDropboxAnswer("an entry of the listing is not an object");
    const QJsonObject entry = AEntry.toObject();
    const QString tag = TryGetValue(entry, QStringLiteral(".tag"), false);
    if (tag.isEmpty())
        throw EDropboxAnswer("an entry of the listing has no \".tag\"");
    if (tag != QLatin1String("file") && tag != QLatin1String("folder") && tag != QLatin1String("deleted"))
        throw EDropboxAnswer(("an entry of the listing is of an unknown kind: " + tag).toStdString());
    if (TryGetValue(entry, QStringLiteral("name")).isEmpty())
        throw EDropboxAnswer("an entry of the listing has no name");
    // The name was checked just above, so the message can tell the user which entry broke the
    // listing.
    if (tag != QLatin1String("deleted") && TryGetValue(entry, QStringLiteral("id")).isEmpty())
        throw EDropboxAnswer(("the entry \"" + TryGetValue(entry, QStringLiteral("name")) + "\" of the listing has no id").toStdString());
    return entry;
}

// The error tag of a Dropbox error answer ("path/not_found"): the ".tag"
// chain of its "error", else its "error_summary" without the trailing
// "/..." the service appends; empty when the answer names none.
QString DropboxErrorTag(const TRESTResponse& AResponse)
{
    const QJsonValue json = AResponse.JSONValue();
    if (!json.isObject())
        return {};
    QStringList tags;
    // Each level names its kind in ".tag" and holds the details in a member of that same name.
    // With ".tag" "path" and a "path" object tagged "not_found", two rounds collect both; the next
    // value is no object and ends the loop. The limit of 8 bounds the walk through a deeply nested
    // answer.
    for (QJsonValue error = json.toObject().value(QLatin1String("error")); error.isObject();) {
        const QString tag = error.toObject().value(QLatin1String(".tag")).toString();
        if (tag.isEmpty() || tags.size() >= 8)
            break;
        tags << tag;
        error = error.toObject().value(tag);
    }
    // "path/not_found/..." splits into three parts. The last consists of dots only and is dropped,
    // as are empty parts, which leaves "path/not_found".
    QStringList summary;
    for (const QString& part : TryGetValue(json.toObject(), QStringLiteral("error_summary")).split(u'/'))
        if (!part.isEmpty() && part.count(u'.') != part.size())
            summary << part;
    // The chain of tags says it all once it goes below the first one.
    if (tags.size() >= 2 || summary.isEmpty() || (!tags.isEmpty() && summary.first() != tags.first()))
        return tags.join(u'/');
    // Reached when the chain has at most one tag and the summary does not contradict it: the tag
    // "path" with the summary "path/not_found/." gives the fuller "path/not_found". Had the two
    // begun differently, the structured tag would have won.
    return summary.join(u'/');
}

// Only this says a path is not there. Any other refusal (a locked folder,
// content the service restricts) is a failure with the service's tag.
bool IsPathNotFound(const TRESTResponse& AResponse)
{
    // The whole tag is compared, not just its end, so a "not_found" that concerns something other
    // than the path still counts as a failure.
    return AResponse.StatusCode == 409 && DropboxErrorTag(AResponse) == QLatin1String("path/not_found");
}

// Raises unless the answer has status 200; a refusal names the service's tag.
void CheckDropboxStatus(const TRESTResponse& AResponse)
{
    if (AResponse.StatusCode == 200)
        return;
    const QString tag = DropboxErrorTag(AResponse);
    if (tag.isEmpty())
        CheckCloudStatus(AResponse, 200);
    // The message reads like "path/not_found (HTTP 409)".
    throw EDropboxAnswer(QStringLiteral("%1 (HTTP %2)").arg(tag).arg(AResponse.StatusCode).toStdString());
}

// The body comes by value, so the caller's object stays as it was. When the trash is skipped the
// field is left out altogether rather than sent as false.
QJsonObject WithDeleted(QJsonObject ABody, bool ASkipTrash)
{
    // Deleted entries are only asked for when the trash takes part in scans.
    if (!ASkipTrash)
        ABody.insert(QStringLiteral("include_deleted"), true);
    return ABody;
}

} // namespace

// Puts all four addresses on one server, where API and content calls share the same prefix.
// Trailing slashes go first, so "base" and "base/" give the same addresses.
TDropboxHosts TDropboxHosts::OnOneBase(const QString& ABase)
{
    QString base = ABase;
    while (base.endsWith(u'/'))
        base.chop(1);
    TDropboxHosts hosts;
    hosts.Api = base + QStringLiteral("/2/");
    hosts.Content = base + QStringLiteral("/2/");
    hosts.Authorization = base + QStringLiteral("/oauth2/authorize");
    hosts.Token = base + QStringLiteral("/oauth2/token");
    return hosts;
}

// The trash option and the client's id and secret are read here, at construction. The sign-in
// object comes last because it takes the finished endpoints and configuration.
TDropBoxAPI::TDropBoxAPI(const TDropboxHosts& AHosts, TOAuth2Authenticator::TClock AClock, int AMaxPages)
    : FHosts(AHosts), FMaxPages(AMaxPages), FSkipTrash(TFileSearchOptions().SkipTrash)
{
    TOAuth2Endpoints endpoints;
    endpoints.AuthorizationEndpoint = FHosts.Authorization;
    endpoints.AccessTokenEndpoint = FHosts.Token;
    endpoints.ClientID = CloudSettings().ReadString(SettingsSection, QStringLiteral("ClientId"));
    endpoints.ClientSecret = CloudSettings().ReadString(SettingsSection, QStringLiteral("ClientSecret"));
    TCloudSignInConfig config;
    config.ServiceName = Root;
    config.StoreKey = Root;
    config.SettingsSection = SettingsSection;
    // Asks Dropbox for a refresh token besides the short-lived access token, so that access can be
    // renewed without showing the user the sign-in page again.
    config.AuthorizationSuffix = QStringLiteral("&token_access_type=offline");
    FSignIn = std::make_unique<TCloudSignIn>(config, endpoints, std::move(AClock));
}

// Turns one of our paths into the service's: root plus "/Photos/a.jpg" becomes "/Photos/a.jpg".
// The root itself becomes an empty string, which is how Dropbox names its top folder. With
// AUseCache the path the service reported for a known folder is preferred; without it the result
// depends on the text alone.
QString TDropBoxAPI::ToDropboxPath(const QString& APath, bool AUseCache)
{
    const QString path = Trimmed(APath);
    if (path == Root)
        return {};
    if (AUseCache) {
        std::lock_guard guard(FCacheLock);
        const auto found = FFolders.constFind(path);
        // An entry may exist without a service path: GetDirectories creates one for a folder it
        // listed but had not met before. The path is then built from the text below.
        if (found != FFolders.cend() && !found->DropboxPath.isEmpty())
            return found->DropboxPath;
    }
    QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    // Only the root's own name goes: a user folder called "Dropbox" inside
    // it is a real folder.
    if (!parts.isEmpty() && parts.first() == Root)
        parts.removeFirst();
    QString result;
    for (const QString& part : parts)
        result += u'/' + part;
    return result;
}

// An empty ABase selects the API host. The status is left to the caller: GetMetadata has to see a
// 409 to recognise a missing path, while the other callers hand the answer to AnswerObject.
TRESTResponse TDropBoxAPI::Post(TCloudFailureTrap* ATrap, const QString& AResource, const QJsonObject& ABody,
                               const QString& ABase)
{
    TRESTClient client = CloudRESTClient(ABase.isEmpty() ? FHosts.Api : ABase, FSignIn->StopTest(), FSignIn->Authenticator());
    TRESTRequest request(client);
    request.Resource = AResource;
    request.SetJSONBody(ABody);
    FSignIn->ExecuteAuthorized(request, ATrap);
    return request.Response;
}

QJsonObject TDropBoxAPI::ListingPage(const TRESTResponse& AResponse)
{
    // An error answer (after its retries) is a failure, whatever it holds.
    return AnswerObject(AResponse);
}

// The status is checked first because a refusal can be a JSON object too and would otherwise pass
// for a result.
QJsonObject TDropBoxAPI::AnswerObject(const TRESTResponse& AResponse)
{
    CheckDropboxStatus(AResponse);
    const QJsonValue json = AResponse.JSONValue();
    if (!json.isObject())
        throw EDropboxAnswer(QStringLiteral("the answer (HTTP %1) is not a JSON object").arg(AResponse.StatusCode).toStdString());
    return json.toObject();
}

// Hands over entries page by page, as they arrive. A failure on a later page is raised after
// AEntry has already seen the earlier ones, so a caller that needs all or nothing must collect
// first, as GetDirectories does. A positive ALimit asks for a single page; 0 follows the cursor to
// the end.
void TDropBoxAPI::ListFolder(TCloudFailureTrap* ATrap, const QString& ADropboxPath, int ALimit,
                             const std::function<void(const QJsonObject&)>& AEntry)
{
    QJsonObject body = WithDeleted({{QStringLiteral("path"), ADropboxPath}}, ListingSkipsTrash());
    if (ALimit > 0)
        body.insert(QStringLiteral("limit"), ALimit);
    QJsonObject answer = ListingPage(Post(ATrap, QStringLiteral("/files/list_folder"), body));
    TCloudPageGuard pages(FMaxPages);
    for (;;) {
        const QJsonValue entries = answer.value(QLatin1String("entries"));
        if (!entries.isArray())
            throw EDropboxAnswer("the answer holds no \"entries\" list");
        for (const QJsonValue& entry : entries.toArray())
            AEntry(ListedEntry(entry));
        // The flag is compared as text, so an absent "has_more" ends the listing just as false
        // does.
        if (ALimit > 0 || TryGetValue(answer, QStringLiteral("has_more")) != QLatin1String("true"))
            return;
        const QString cursor = TryGetValue(answer, QStringLiteral("cursor"));
        // Returning here would pass a cut-off listing for a whole one.
        if (cursor.isEmpty())
            throw EDropboxAnswer("the answer has more entries but no cursor");
        // The guard sees each cursor before it is sent, since the loop has no page limit of its
        // own.
        pages.NextPage(cursor);
        answer = ListingPage(Post(ATrap, QStringLiteral("/files/list_folder/continue"), {{QStringLiteral("cursor"), cursor}}));
    }
}

QStringList TDropBoxAPI::GetDrives(TCloudFailureTrap* ATrap)
{
    {
        // The lock ends with this block because GetDirectories takes FCacheLock itself. An
        // existing root entry is kept, as it may already record that its children were listed.
        std::lock_guard guard(FCacheLock);
        if (!FFolders.contains(Root)) {
            TDropboxFolderInfo root;
            root.Name = root.DropboxPath = root.FullPath = Root;
            FFolders.insert(Root, root);
        }
    }
    // Called to fill the cache with the top level; the names it returns are not needed here.
    GetDirectories(Root, ATrap);
    return {Root};
}

// Lists a folder on the first call and answers from FFolders after that. Either way the names are
// read back from the cache, by matching Parent.
QStringList TDropBoxAPI::GetDirectories(const QString& APath, TCloudFailureTrap* ATrap)
{
    const QString path = Trimmed(APath);
    return CloudGuarded(ATrap, QStringLiteral("Dropbox: Failed to get folder list for ") + Quoted(path), [&]() -> QStringList {
        bool listed = false;
        {
            std::lock_guard guard(FCacheLock);
            const auto found = FFolders.constFind(path);
            // RefreshChildren false means the children are known; a folder missing from the cache
            // counts as not listed.
            listed = found != FFolders.cend() && !found->RefreshChildren;
        }
        if (!listed) {
            if (!FSignIn->TryAuthenticate(ATrap, !HoldingListingLock))
                return {};
            // Collected outside the cache first: a listing that fails half-way changes nothing in
            // FFolders, and FCacheLock is not held during the requests.
            QList<TDropboxFolderInfo> found;
            ListFolder(ATrap, ToDropboxPath(path), 0, [&](const QJsonObject& AEntry) {
                const QString tag = TryGetValue(AEntry, QStringLiteral(".tag"), false);
                // A "deleted" entry does not say whether it was a file or a folder, so it is taken
                // here and by GetFiles as well.
                if (tag != QLatin1String("folder") && tag != QLatin1String("deleted"))
                    return;
                TDropboxFolderInfo info;
                info.Id = TryGetValue(AEntry, QStringLiteral("id"));
                info.Name = TryGetValue(AEntry, QStringLiteral("name"));
                info.DropboxPath = TryGetValue(AEntry, QStringLiteral("path_display"));
                // The key is built from the path the caller used, not from "path_display", so that
                // later lookups and the Parent comparison match to the letter.
                info.FullPath = path + u'/' + info.Name;
                info.Parent = path;
                info.Shared = !TryGetValue(AEntry, QStringLiteral("shared_folder_id")).isEmpty();
                info.Deleted = tag == QLatin1String("deleted");
                // A deleted entry is marked as already listed, so opening it sends no request.
                info.RefreshChildren = !info.Deleted;
                found.append(info);
            });
            std::lock_guard guard(FCacheLock);
            for (const TDropboxFolderInfo& info : found)
                FFolders.insert(info.FullPath, info);
            // Creates the entry if the folder was opened without its parent being listed. Such an
            // entry has no Name, and the loop below leaves nameless ones out. It is marked as
            // listed only now, after its children are in the map.
            TDropboxFolderInfo& self = FFolders[path];
            self.FullPath = path;
            self.RefreshChildren = false;
        }
        QStringList names;
        std::lock_guard guard(FCacheLock);
        for (const TDropboxFolderInfo& info : std::as_const(FFolders))
            if (info.Parent == path && !info.Name.isEmpty())
                names.append(info.Name);
        return names;
    });
}

// A failed sign-in or listing answers false, the same as a folder without children.
bool TDropBoxAPI::HasChildren(const QString& APath, TCloudFailureTrap* ATrap)
{
    try {
        // Signed in before the lock: the sign-in may wait for the main thread.
        if (!FSignIn->TryAuthenticate(ATrap))
            return false;
        TListingLock guard(FLock);
        return !GetDirectories(APath, ATrap).isEmpty();
    } catch (...) {
        return false;
    }
}

// Names are added behind what AList already holds; after a failure the list is unchanged.
void TDropBoxAPI::GetChildren(const QString& APath, QStringList* AList, TCloudFailureTrap* ATrap)
{
    if (AList == nullptr)
        return;
    try {
        if (!FSignIn->TryAuthenticate(ATrap))
            return;
        TListingLock guard(FLock);
        AList->append(GetDirectories(APath, ATrap));
    } catch (...) {
    }
}

// Answers from the cache alone, without a request: 0 for the root, 2 for a folder known to be
// shared, 1 for the rest, including folders not in the cache.
int TDropBoxAPI::GetImageIndex(const QString& APath)
{
    const QString path = Trimmed(APath);
    if (path == Root)
        return 0;
    std::lock_guard guard(FCacheLock);
    const auto found = FFolders.constFind(path);
    return found != FFolders.cend() && found->Shared ? 2 : 1;
}

// Looks in the folder cache, then asks GetMetadata and keeps what it learns. The root has no id,
// so it gives an empty string, as does a path that is not there.
QString TDropBoxAPI::GetId(const QString& APath, TCloudFailureTrap* ATrap)
{
    const QString path = Trimmed(APath);
    if (path.isEmpty() || path == Root)
        return {};
    return CloudGuarded(ATrap, QStringLiteral("Dropbox: Failed to get folder id for ") + Quoted(path), [&]() -> QString {
        {
            std::lock_guard guard(FCacheLock);
            const auto found = FFolders.constFind(path);
            if (found != FFolders.cend() && !found->Id.isEmpty())
                return found->Id;
        }
        const TDropboxMetadata meta = GetMetadata(path, ATrap);
        if (!meta.Valid)
            return {};
        const QString parent = Trimmed(path.left(std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'))));
        TDropboxFolderInfo info;
        info.Id = meta.Id;
        info.Name = meta.Name;
        info.DropboxPath = meta.DisplayPath;
        // Keyed by the name as the service spells it, which can differ in case from the path asked
        // for because Dropbox ignores case in paths.
        info.FullPath = parent + u'/' + meta.Name;
        info.Parent = parent;
        info.Shared = meta.Shared;
        info.Deleted = meta.Deleted;
        std::lock_guard guard(FCacheLock);
        FFolders.insert(info.FullPath, info);
        return info.Id;
    });
}

// An empty path, the root, a failed sign-in and a missing path all give a default result, so
// callers test Valid before using the fields, as GetId does.
TDropboxMetadata TDropBoxAPI::GetMetadata(const QString& APath, TCloudFailureTrap* ATrap)
{
    const QString path = Trimmed(APath);
    if (path.isEmpty() || path == Root)
        return {};
    return CloudGuarded(ATrap, QStringLiteral("Dropbox: Failed to get metadata for ") + Quoted(path), [&]() -> TDropboxMetadata {
        QString displayPath;
        {
            std::lock_guard guard(FCacheLock);
            const auto found = FMetadata.constFind(path);
            if (found != FMetadata.cend()) {
                if (found->Valid)
                    return *found;
                // An entry that is not Valid does not count as an answer, but its display path is
                // used for the request in place of one built from the text.
                displayPath = found->DisplayPath;
            }
        }
        if (!FSignIn->TryAuthenticate(ATrap))
            return {};
        const TRESTResponse response = Post(
            ATrap, QStringLiteral("/files/get_metadata"),
            WithDeleted({{QStringLiteral("path"), displayPath.isEmpty() ? ToDropboxPath(path, false) : displayPath}},
                        ListingSkipsTrash()));
        // "path/not_found" is the service's answer for a path that is not
        // there; any other error, or metadata of no known kind, is a failure.
        if (IsPathNotFound(response))
            return {};
        // Must follow the not-found test, since AnswerObject raises on any status but 200.
        TDropboxMetadata meta = MetadataFromEntry(AnswerObject(response));
        if (meta.Tag != QLatin1String("folder") && meta.Tag != QLatin1String("file")
            && meta.Tag != QLatin1String("deleted"))
            throw EDropboxAnswer("the answer holds no \".tag\" of a file or folder");
        // Set once the kind is known, so that the cache receives usable metadata only. A path that
        // was not found is not stored, and the next call asks again.
        meta.Valid = true;
        std::lock_guard guard(FCacheLock);
        FMetadata.insert(path, meta);
        return meta;
    });
}

// The list lives outside the try block, so files read before a failure are still returned and the
// failure goes to the log or trap. A short list is therefore no proof of a small folder.
std::vector<TDropboxMetadata> TDropBoxAPI::GetFiles(const QString& APath, TCloudFailureTrap* ATrap)
{
    const QString path = Trimmed(APath);
    std::vector<TDropboxMetadata> files;
    try {
        if (!FSignIn->TryAuthenticate(ATrap))
            return files;
        ListFolder(ATrap, ToDropboxPath(path), 0, [&](const QJsonObject& AEntry) {
            TDropboxMetadata meta = MetadataFromEntry(AEntry);
            if (meta.Tag != QLatin1String("file") && meta.Tag != QLatin1String("deleted"))
                return;
            // Entries of a listing stay unmarked; GetMetadata is what sets Valid.
            meta.Valid = false;
            // A deleted entry has no size.
            meta.Size = meta.Deleted ? 0 : ReadCloudSize(AEntry);
            meta.Hash = TryGetValue(AEntry, QStringLiteral("content_hash"));
            const QString client = TryGetValue(AEntry, QStringLiteral("client_modified"));
            const QString server = TryGetValue(AEntry, QStringLiteral("server_modified"));
            // The later of the two dates counts: 10:00 from the client and 10:05 from the server
            // give 10:05. With one date that one is used, and with none Modified keeps its
            // default.
            if (!client.isEmpty() && !server.isEmpty())
                meta.Modified = std::max(ParseDropboxDate(client), ParseDropboxDate(server));
            else if (!client.isEmpty() || !server.isEmpty())
                meta.Modified = ParseDropboxDate(client.isEmpty() ? server : client);
            files.push_back(std::move(meta));
        });
    } catch (const std::exception& e) {
        LogCloudFailure(ATrap, QStringLiteral("Dropbox: Failed to get file list for ") + Quoted(path), e);
    }
    return files;
}

// One entry is enough to decide, so the listing is limited to 1. When deleted entries are asked
// for, one of them also makes the folder count as not empty. The root is never reported empty and
// is not asked about.
bool TDropBoxAPI::IsEmptyFolder(const QString& APath, TCloudFailureTrap* ATrap)
{
    const QString path = Trimmed(APath);
    if (path == Root)
        return false;
    return CloudGuarded(ATrap, QStringLiteral("Dropbox: Failed to check whether folder ") + Quoted(path) + QStringLiteral(" is empty"), [&] {
        if (!FSignIn->TryAuthenticate(ATrap))
            return false;
        bool empty = true;
        ListFolder(ATrap, ToDropboxPath(path), 1, [&](const QJsonObject&) { empty = false; });
        return empty;
    });
}

// ARev receives the revision that RestoreFromTrash needs to bring the file back. It is cleared
// first, so a failed call cannot leave an older revision in it, and the result is true only when a
// revision came.
bool TDropBoxAPI::MoveToTrash(const QString& APath, QString& ARev, const QString& AId)
{
    ARev.clear();
    return Guarded(QStringLiteral("Dropbox: Failed to move ") + Quoted(APath) + QStringLiteral(" to trash"), [&] {
        if (!FSignIn->TryAuthenticate(nullptr))
            return false;
        // Dropbox accepts an id where it expects a path; the id still finds the item if its path
        // has changed.
        const QJsonObject answer = AnswerObject(Post(nullptr, QStringLiteral("/files/delete_v2"),
                                                     {{QStringLiteral("path"), AId.isEmpty() ? ToDropboxPath(APath) : AId}}));
        if (answer.contains(QLatin1String("metadata")))
            ARev = TryGetValue(answer, QStringLiteral("metadata.rev"));
        return !ARev.isEmpty();
    });
}

// ARev goes in as the revision to restore and comes out as that of the restored file. If the
// request is refused it keeps the old value, so the call can be repeated.
bool TDropBoxAPI::RestoreFromTrash(const QString& APath, QString& ARev, QString* ARestoredId)
{
    return Guarded(QStringLiteral("Dropbox: Failed to restore ") + Quoted(APath) + QStringLiteral(" from trash"), [&] {
        if (!FSignIn->TryAuthenticate(nullptr))
            return false;
        const QJsonObject answer = AnswerObject(Post(
            nullptr, QStringLiteral("/files/restore"),
            {{QStringLiteral("path"), ToDropboxPath(APath, false)}, {QStringLiteral("rev"), ARev}}));
        ARev = TryGetValue(answer, QStringLiteral("rev"));
        // Written only when the service names an id; otherwise the caller's value stands.
        if (const QString id = TryGetValue(answer, QStringLiteral("id")); ARestoredId != nullptr && !id.isEmpty())
            *ARestoredId = id;
        return !ARev.isEmpty();
    });
}

// Keeps the item's name and changes its folder: "x.txt" moved to folder B goes to "/B/x.txt". For
// the root the folder part is empty, which correctly leaves "/x.txt".
bool TDropBoxAPI::Move(const QString& ASourcePath, const QString& ADestFolder, const QString& AId)
{
    return Guarded(QStringLiteral("Dropbox: Failed to move ") + Quoted(ASourcePath) + QStringLiteral(" to ") + Quoted(ADestFolder), [&] {
        if (!FSignIn->TryAuthenticate(nullptr))
            return false;
        const QJsonObject answer = AnswerObject(
            Post(nullptr, QStringLiteral("/files/move_v2"),
                 {{QStringLiteral("to_path"), ToDropboxPath(ADestFolder) + u'/' + LastElement(ASourcePath)},
                  {QStringLiteral("from_path"), AId.isEmpty() ? ToDropboxPath(ASourcePath, false) : AId}}));
        return answer.contains(QLatin1String("metadata"));
    });
}

// Uses the same service call as Move, but ANewPath is the complete target including the name, so
// it can change the folder and the name in one step.
bool TDropBoxAPI::Rename(const QString& ASourcePath, const QString& ANewPath, const QString& AId)
{
    return Guarded(QStringLiteral("Dropbox: Failed to move ") + Quoted(ASourcePath) + QStringLiteral(" to ") + Quoted(ANewPath), [&] {
        if (!FSignIn->TryAuthenticate(nullptr))
            return false;
        const QJsonObject answer = AnswerObject(
            Post(nullptr, QStringLiteral("/files/move_v2"),
                 {{QStringLiteral("to_path"), ToDropboxPath(ANewPath, false)},
                  {QStringLiteral("from_path"), AId.isEmpty() ? ToDropboxPath(ASourcePath, false) : AId}}));
        return answer.contains(QLatin1String("metadata"));
    });
}

// True only when the whole image was written to AStream. Unsupported names and unsuitable answers
// give false without a log entry.
bool TDropBoxAPI::GetThumbnail(const QString& APath, QIODevice& AStream, const QString& AId)
{
    // The semicolons around each item make the search match whole extensions: "photo.JPG" looks
    // for ";.jpg;", while ".jp" finds nothing. A new extension needs both of them.
    static const QString extensions = QStringLiteral(";.jpg;.jpeg;.png;.tiff;.tif;.gif;.webp;.ppm;.bmp;");
    const QString name = LastElement(APath);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0 || !extensions.contains(u';' + name.mid(dot).toLower() + u';'))
        return false;
    try {
        if (!FSignIn->TryAuthenticate(nullptr))
            return false;
        TRESTClient client = CloudRESTClient(FHosts.Content, FSignIn->StopTest(), FSignIn->Authenticator());
        TRESTRequest request(client);
        request.Resource = QStringLiteral("/files/get_thumbnail");
        // Dropbox content calls take their arguments in the Dropbox-API-Arg header instead of a
        // JSON body, so SetJSONBody is not used and the type is given here.
        request.AddHeader("Content-Type", "text/plain");
        // A header must be ASCII: every other character goes as \uXXXX.
        request.AddHeader("Dropbox-API-Arg",
                          JsonToAsciiText(QJsonObject{{QStringLiteral("path"), AId.isEmpty() ? ToDropboxPath(APath, false) : AId},
                                                      {QStringLiteral("size"), QStringLiteral("w256h256")}}));
        FSignIn->ExecuteAuthorized(request, nullptr);
        const TRESTResponse& response = request.Response;
        // The type is checked as well as the status, so that a text or JSON answer is not written
        // to the stream as a picture.
        if (response.StatusCode < 200 || response.StatusCode > 299 || response.RawBytes.isEmpty()
            || (response.ContentType != QLatin1String("application/octet-stream")
                && response.ContentType != QLatin1String("application/pdf")))
            return false;
        return AStream.write(response.RawBytes) == response.RawBytes.size();
    } catch (const ERESTStopped&) {
        // A preview no longer wanted: nothing failed.
    } catch (const std::exception& e) {
        // ERESTStopped is a std::exception too, so its handler has to stay above this one or every
        // cancelled preview would be logged.
        LogCloudFailure(nullptr, QStringLiteral("Failed to get thumbnail for ") + APath, e);
    }
    return false;
}

// Both maps are emptied under one lock, so no other thread sees one cleared and the other still
// full. The sign-in is kept; the next GetDirectories asks the service again.
void TDropBoxAPI::ClearCaches()
{
    std::lock_guard guard(FCacheLock);
    FFolders.clear();
    FMetadata.clear();
}

namespace {

// A static inside a function is built on first use and once only, even if several threads arrive
// together, so it does not depend on the start-up order of other globals.
TCloudClientInstance<TDropBoxAPI>& Instance()
{
    static TCloudClientInstance<TDropBoxAPI> instance;
    return instance;
}

} // namespace

TDropBoxAPI& DropBoxAPI()
{
    return Instance().Get();
}

// Ownership of AApi passes to the shared holder that DropBoxAPI reads from.
void InstallDropBoxAPI(std::unique_ptr<TDropBoxAPI> AApi)
{
    Instance().Install(std::move(AApi));
}
