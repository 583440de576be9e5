/*
 * Plays a Graph drive from a flat list of items held in memory, with no folder objects: an item
 * lies in a folder when its path says so, and an empty parent path means the root. A test fills
 * the list through AddFolder and AddFile, changes items through the references and pointers it
 * gets, and then runs the client against Base(). Requests enter at Answer, which tries the token
 * endpoint, then Override, then the bearer token, and only then routes by path. Deleting marks an
 * item as recycled and leaves it in the list, so that a later restore can find it by id.
 */
#pragma once

// A small Microsoft Graph drive on the fake server: a tree of folders and
// files, the token endpoint, and the calls the client makes, with listings in
// pages of two linked by "@odata.nextLink". Thumbnails are answered by a
// redirect to a second loopback server.

#include "FakeCloudServer.h"

#include <QJsonArray>
#include <QUrl>

#include <optional>

namespace cloud_test {

struct TFakeItem
{
    QString Path;  // "/Photos/a.jpg"
    QString Id;
    bool Folder = false;
    qint64 Size = 0;
    QString Hash;  // quickXorHash; empty: none given
    // A recycled item is passed over by listings, child counts and a plain Find, while FindId
    // still returns it.
    bool Recycled = false;
    // Sends the size as a JSON string, "100" in place of 100.
    bool SizeAsText = false;
    QString WebUrl{};  // empty: an address of the service's own
    QJsonObject Kind{};  // when given, its facets in place of the file or folder facet

    QString Name() const { return Path.section(u'/', -1); }
    // "/Photos/a.jpg" gives "/Photos"; "/top.txt" gives an empty string, which IdOf and Children
    // take as the root.
    QString Parent() const { return Path.left(Path.lastIndexOf(u'/')); }
};

class TFakeOneDrive
{
public:
    static constexpr int PageSize = 2;

    TFakeOneDrive()
    {
        // Both handlers hold this object's address, so it has to stay where it was constructed for
        // as long as the servers may call them.
        Server.SetHandler([this](const TFakeRequest& ARequest) { return Answer(ARequest); });
        Thumbnails.SetHandler([this](const TFakeRequest&) {
            TFakeAnswer answer;
            answer.ContentType = "image/png";
            answer.Body = Thumbnail;
            return answer;
        });
    }

    // The reference points into the vector, so use it before adding another item. Folders and
    // files draw on one counter, which gives ids such as F1, I2, F3 without repeats.
    TFakeItem& AddFolder(const QString& APath)
    {
        Items.push_back({APath, "F" + QString::number(++FIds), true, 0, {}});
        return Items.back();
    }
    TFakeItem& AddFile(const QString& APath, qint64 ASize, const QString& AHash)
    {
        Items.push_back({APath, "I" + QString::number(++FIds), false, ASize, AHash});
        return Items.back();
    }
    // Paths are compared without regard to case, and the first match wins. The pointer is good
    // only until Items grows.
    TFakeItem* Find(const QString& APath, bool ARecycledToo = false)
    {
        for (TFakeItem& item : Items)
            if (item.Path.compare(APath, Qt::CaseInsensitive) == 0 && (ARecycledToo || !item.Recycled))
                return &item;
        return nullptr;
    }
    // Recycled items are returned as well: restore needs them, and the GET and DELETE branches
    // test Recycled themselves.
    TFakeItem* FindId(const QString& AId)
    {
        for (TFakeItem& item : Items)
            if (item.Id == AId)
                return &item;
        return nullptr;
    }
    QString Base() const { return Server.Base(); }
    // A path that is not empty must name an item that exists and is not recycled. Json relies on
    // this for the parent of each item it describes.
    QString IdOf(const QString& APath) { return APath.isEmpty() ? RootItemId : Find(APath)->Id; }

    TFakeCloudServer Server;
    TFakeCloudServer Thumbnails;
    std::vector<TFakeItem> Items;
    // The "/" in the id makes a client encode it within a path; Answer decodes the path before
    // comparing. When empty, the drive's answer carries no "id" at all.
    QString DriveId = QStringLiteral("b!drive/1");
    QString DriveName = QStringLiteral("OneDrive");
    QString OwnerName = QStringLiteral("Ada Example");
    QString RootItemId = QStringLiteral("ROOT");
    // The bearer tokens accepted at present. Clearing the set makes the next drive call end in
    // 401.
    QSet<QString> AccessTokens{QStringLiteral("access-0")};
    QString RefreshToken = QStringLiteral("refresh-1");
    int IssuedTokens = 0;
    QString ForeignNextLink;  // when set, every next link points here
    // Answers in place of the drive when it gives one (malformed answers).
    std::function<std::optional<TFakeAnswer>(const TFakeRequest&)> Override;
    QByteArray Thumbnail = QByteArray("\x89PNG fake", 9);

private:
    QJsonObject Json(const TFakeItem& AItem)
    {
        QJsonObject json{{"id", AItem.Id}, {"name", AItem.Name()},
                         {"webUrl", AItem.WebUrl.isEmpty() ? "https://onedrive.example/" + AItem.Id : AItem.WebUrl},
                         {"lastModifiedDateTime", "2024-03-02T11:30:00Z"},
                         {"parentReference", QJsonObject{{"id", IdOf(AItem.Parent())}}}};
        // Given facets are merged over the common fields, so a key that occurs in both takes the
        // value from Kind. Neither a size nor a file or folder facet is added here.
        if (!AItem.Kind.isEmpty()) {
            for (auto it = AItem.Kind.constBegin(); it != AItem.Kind.constEnd(); ++it)
                json.insert(it.key(), it.value());
        } else if (AItem.Folder) {
            int count = 0;
            // Counts direct children that are not recycled: a folder with one live and one
            // recycled file reports 1.
            for (const TFakeItem& other : Items)
                count += other.Parent().compare(AItem.Path, Qt::CaseInsensitive) == 0 && !other.Recycled;
            json.insert("folder", QJsonObject{{"childCount", count}});
            json.insert("size", 0);
        } else {
            QJsonObject file;
            // Without a hash the "file" facet is still sent, empty, so the item remains
            // recognisable as a file.
            if (!AItem.Hash.isEmpty())
                file.insert("hashes", QJsonObject{{"quickXorHash", AItem.Hash}});
            json.insert("file", file);
            json.insert("size", AItem.SizeAsText ? QJsonValue(QString::number(AItem.Size)) : QJsonValue(AItem.Size));
        }
        if (AItem.Recycled)
            json.insert("deleted", QJsonObject{{"state", "deleted"}});
        return json;
    }

    static TFakeAnswer NotFound()
    {
        return TFakeAnswer::Json({{"error", QJsonObject{{"code", "itemNotFound"}}}}, 404);
    }

    TFakeAnswer Answer(const TFakeRequest& ARequest)
    {
        // Comes before the bearer test because a client asks for a token just when it has no valid
        // one. It also comes before Override, which therefore never sees token requests.
        if (ARequest.Path == QLatin1String("/common/oauth2/v2.0/token"))
            return Token(ARequest);
        if (Override)
            if (std::optional<TFakeAnswer> answer = Override(ARequest))
                return *answer;
        const QByteArray auth = ARequest.Header("Authorization");
        // The 7 is the length of "Bearer ".
        if (!auth.startsWith("Bearer ") || !AccessTokens.contains(QString::fromLatin1(auth.mid(7))))
            return TFakeAnswer::Json({{"error", QJsonObject{{"code", "InvalidAuthenticationToken"}}}}, 401);
        const QString path = QUrl::fromPercentEncoding(ARequest.Path.toLatin1());
        // Items by path: on the drive named by its id, or on the user's own drive.
        const QString drive = path.startsWith(QLatin1String("/v1.0/me/drive/root:"))
                                  ? QStringLiteral("/v1.0/me/drive/root:")
                                  : "/v1.0/drives/" + DriveId + "/root:";
        const QString items = QStringLiteral("/v1.0/me/drive/items/");
        if (path == QLatin1String("/v1.0/me/drive")) {
            QJsonObject answer{{"name", DriveName},
                               {"owner", QJsonObject{{"user", QJsonObject{{"displayName", OwnerName}}}}}};
            if (!DriveId.isEmpty())
                answer.insert("id", DriveId);
            return TFakeAnswer::Json(answer);
        }
        if (path == QLatin1String("/v1.0/me/drive/root"))
            return TFakeAnswer::Json({{"id", RootItemId}, {"name", "root"}, {"folder", QJsonObject{{"childCount", 4}}}});
        if (path == QLatin1String("/v1.0/me/drive/root/children"))
            return Children({}, ARequest);
        // Must be tested before the plain item below, which has the same prefix and would look for
        // an item called "/Photos:/children". The 10 characters cut off are ":/children", leaving
        // "/Photos".
        if (path.startsWith(drive) && path.endsWith(QLatin1String(":/children")))
            return Children(path.mid(drive.size()).chopped(10), ARequest);
        if (path.startsWith(drive)) {
            const TFakeItem* item = Find(path.mid(drive.size()));
            return item ? TFakeAnswer::Json(Json(*item)) : NotFound();
        }
        if (!path.startsWith(items))
            return TFakeAnswer::Text("unknown call", 404);
        const QStringList rest = path.mid(items.size()).split(u'/');
        TFakeItem* item = FindId(rest.value(0));
        if (item == nullptr)
            return NotFound();
        if (ARequest.Method == "GET" && rest.size() == 1)
            return item->Recycled ? NotFound() : TFakeAnswer::Json(Json(*item));
        if (ARequest.Method == "DELETE" && rest.size() == 1) {
            if (item->Recycled)
                return NotFound();
            item->Recycled = true;
            TFakeAnswer answer = TFakeAnswer::Text({}, 204);
            return answer;
        }
        if (ARequest.Method == "POST" && rest.value(1) == QLatin1String("restore")) {
            // Refused when the item is not in the recycle bin or when a live item has taken its
            // path meanwhile.
            if (!item->Recycled || Find(item->Path))
                return TFakeAnswer::Json({{"error", QJsonObject{{"code", "nameAlreadyExists"}}}}, 409);
            item->Recycled = false;
            item->Id = "R" + QString::number(++FIds);  // the restored item has a new id
            return TFakeAnswer::Json(Json(*item));
        }
        if (ARequest.Method == "PATCH" && rest.size() == 1) {
            const QJsonObject body = ARequest.Json();
            QString target = item->Path;
            if (body.contains("parentReference")) {
                const QString parentId = body.value("parentReference").toObject().value("id").toString();
                const TFakeItem* parent = parentId == RootItemId ? nullptr : FindId(parentId);
                if (parentId != RootItemId && (parent == nullptr || !parent->Folder))
                    return NotFound();
                target = (parent ? parent->Path : QString()) + u'/' + item->Name();
            }
            if (body.contains("name"))
                target = item->Parent() + u'/' + body.value("name").toString();
            // A change of case alone, "a.jpg" to "A.jpg", skips the search, which would find the
            // item itself and report a conflict.
            if (target.compare(item->Path, Qt::CaseInsensitive) != 0 && Find(target))
                return TFakeAnswer::Json({{"error", QJsonObject{{"code", "nameAlreadyExists"}}}}, 409);
            item->Path = target;
            return TFakeAnswer::Json(Json(*item));
        }
        if (ARequest.Method == "GET" && rest.mid(1).join(u'/') == QLatin1String("thumbnails/0/c256x256/content")) {
            TFakeAnswer answer = TFakeAnswer::Text({}, 302);
            // The target is the second server, so a test can see separately which headers the
            // client sends after the redirect.
            answer.Headers.append({"Location", (Thumbnails.Base() + "/t/" + item->Id).toLatin1()});
            return answer;
        }
        return TFakeAnswer::Text("unknown call", 404);
    }

    TFakeAnswer Children(const QString& AFolder, const TFakeRequest& ARequest)
    {
        if (!AFolder.isEmpty() && !Find(AFolder))
            return NotFound();
        QJsonArray all;
        for (const TFakeItem& item : Items)
            if (item.Parent().compare(AFolder, Qt::CaseInsensitive) == 0 && !item.Recycled)
                all.append(Json(item));
        // "$skiptoken=2" gives 2; a first request without a query gives an empty text and so 0.
        const int start = ARequest.Query.section(u'=', 1).toInt();
        QJsonArray page;
        for (int i = start; i < all.size() && i < start + PageSize; ++i)
            page.append(all[i]);
        QJsonObject answer{{"value", page}};
        // With five children the pages start at 0, 2 and 4, and the last has no link since 4 + 2
        // is not below 5. The request's path goes into the link still encoded, as it arrived.
        if (start + PageSize < all.size()) {
            const QString base = ForeignNextLink.isEmpty() ? Base() : ForeignNextLink;
            answer.insert("@odata.nextLink",
                          base + ARequest.Path + "?$skiptoken=" + QString::number(start + PageSize));
        }
        return TFakeAnswer::Json(answer);
    }

    TFakeAnswer Token(const TFakeRequest& ARequest)
    {
        return RefreshTokenAnswer(ARequest, RefreshToken, AccessTokens, IssuedTokens);
    }

    int FIds = 0;
};

} // namespace cloud_test
