/*
 * Requests arrive at Answer, which lets the test's override go first, serves tokens and thumbnail
 * redirects without a bearer check, and then acts on the decoded path segments and the method.
 * Items lie in one vector and form a tree through the parent ids they hold, starting from a root
 * item made in the constructor. Trashing sets a flag, while DELETE removes an item together with
 * what lies below it. Pointers and references into the vector hold only until an item is added or
 * erased, which decides the order of several steps here.
 */
#pragma once

// A small Google Drive (API v3) on the fake server: items with ids, names and
// parents, the token endpoint, and the calls the client makes. Listings obey
// the "q" terms the client sends (read by a small interpreter of the query
// language) and come in pages of two linked by "nextPageToken". Thumbnail
// links answer by a redirect to a second loopback server.

#include "FakeCloudServer.h"

#include <QJsonArray>
#include <QUrl>

#include <optional>

namespace cloud_test {

// Built by position in several places, so the order of the fields matters. Parents holds ids, not
// names or paths, so renaming a folder leaves its children attached.
struct TFakeDriveItem
{
    QString Id;
    QString Name;
    QStringList Parents;
    bool Folder = false;
    qint64 Size = 0;
    QString Md5;  // empty: none given (Docs, Sheets)
    bool Trashed = false;
    QString WebLink{};        // empty: a page of the service's own
    QString ThumbnailLink{};  // empty: on the service's own host
};

class TFakeGoogleDrive
{
public:
    static constexpr int PageSize = 2;
    // Being a folder is told by this type alone: Json() sends it, queries compare with it, and a
    // create request that carries it makes a folder.
    static inline const QString FolderType = QStringLiteral("application/vnd.google-apps.folder");

    TFakeGoogleDrive()
    {
        Server.SetHandler([this](const TFakeRequest& ARequest) { return Answer(ARequest); });
        // Gives the same picture for any path and looks at no token.
        Thumbnails.SetHandler([this](const TFakeRequest&) {
            TFakeAnswer answer;
            answer.ContentType = "image/png";
            answer.Body = Thumbnail;
            return answer;
        });
        // The root is an ordinary item without parents. Lookups by path start from it through
        // RootId, so a test that changes RootId has to change this item's Id as well.
        Items.push_back({RootId, QStringLiteral("My Drive"), {}, true, 0, {}});
    }

    // APath below the root: "Photos/2019".
    TFakeDriveItem& AddFolder(const QString& APath) { return Add(APath, true, 0, {}); }
    TFakeDriveItem& AddFile(const QString& APath, qint64 ASize, const QString& AMd5) { return Add(APath, false, ASize, AMd5); }

    TFakeDriveItem* FindId(const QString& AId)
    {
        // Finds trashed items too, unlike Find, so an item in the trash can still be read,
        // restored or deleted by its id.
        for (TFakeDriveItem& item : Items)
            if (item.Id == AId)
                return &item;
        return nullptr;
    }
    // The untrashed item of that name under that path.
    TFakeDriveItem* Find(const QString& APath)
    {
        QString parent = RootId;
        TFakeDriveItem* found = FindId(RootId);
        // Walks down one name at a time: "Photos/2019" looks for "Photos" under the root, then
        // "2019" under the id found. Empty parts are skipped, so an empty path gives the root
        // itself.
        for (const QString& name : APath.split(u'/', Qt::SkipEmptyParts)) {
            found = nullptr;
            // Drive allows equal names in one folder. The loop does not stop at a match, so the
            // item added last wins.
            for (TFakeDriveItem& item : Items)
                if (item.Name == name && item.Parents.contains(parent) && !item.Trashed)
                    found = &item;
            if (found == nullptr)
                return nullptr;
            parent = found->Id;
        }
        return found;
    }
    QString Base() const { return Server.Base(); }

    TFakeCloudServer Server;
    TFakeCloudServer Thumbnails;
    std::vector<TFakeDriveItem> Items;
    QString RootId = QStringLiteral("0AROOT");
    QSet<QString> AccessTokens{QStringLiteral("access-0")};
    QString RefreshToken = QStringLiteral("refresh-1");
    QString AuthCode = QStringLiteral("the-code");
    int IssuedTokens = 0;
    QString NextId = QStringLiteral("id");  // stem of new ids; may hold characters a path must encode
    std::function<std::optional<TFakeAnswer>(const TFakeRequest&)> Override;
    QByteArray Thumbnail = QByteArray("\x89PNG fake", 9);

private:
    TFakeDriveItem& Add(const QString& APath, bool AFolder, qint64 ASize, const QString& AMd5)
    {
        // "Photos/2019" has its slash at 6, which gives the parent "Photos" and the name "2019".
        // Without a slash the index is -1, so mid(0) takes the whole path as the name and the
        // parent is the root.
        const qsizetype slash = APath.lastIndexOf(u'/');
        const TFakeDriveItem* parent = slash < 0 ? FindId(RootId) : Find(APath.left(slash));
        // The parent must already exist, since its id is read without a check. The new item is
        // complete before the vector grows, so the parent pointer is not used after a move of the
        // items.
        Items.push_back({NewId(), APath.mid(slash + 1), {parent->Id}, AFolder, ASize, AMd5});
        return Items.back();
    }
    // The counter only goes up, so with an unchanged stem the id of a deleted item is not given
    // out again: "id1", "id2" and so on.
    QString NewId() { return NextId + QString::number(++FIds); }

    QJsonObject Json(const TFakeDriveItem& AItem)
    {
        // Unless the item has a thumbnail link of its own, the link leads back to this server,
        // which redirects it. The id is percent-encoded there because it may hold a "/" or "?"
        // that would break the path.
        QJsonObject json{{"kind", "drive#file"}, {"id", AItem.Id}, {"name", AItem.Name},
                         {"mimeType", AItem.Folder ? FolderType : QStringLiteral("image/jpeg")},
                         {"parents", QJsonArray::fromStringList(AItem.Parents)},
                         {"trashed", AItem.Trashed}, {"modifiedTime", "2024-03-02T11:30:00.000Z"},
                         {"webViewLink", AItem.WebLink.isEmpty() ? "https://drive.example/" + AItem.Id : AItem.WebLink},
                         {"hasThumbnail", !AItem.Folder},
                         {"thumbnailLink", AItem.ThumbnailLink.isEmpty()
                                               ? Base() + "/thumb/" + QUrl::toPercentEncoding(AItem.Id)
                                               : AItem.ThumbnailLink}};
        if (!AItem.Folder) {
            json.insert("size", QString::number(AItem.Size));  // int64 values come as strings
            if (!AItem.Md5.isEmpty())
                json.insert("md5Checksum", AItem.Md5);
        }
        return json;
    }

    static TFakeAnswer Error(int AStatus) { return TFakeAnswer::Json({{"error", QJsonObject{{"code", AStatus}}}}, AStatus); }

    // The query language as far as the client speaks it: terms joined by
    // "and"; values in single quotes with "\" escapes.
    static bool Matches(const QString& AQuery, const TFakeDriveItem& AItem, bool& AValid)
    {
        // A false result can mean no match or a query that cannot be read; AValid tells them
        // apart, so the caller must look at it first.
        AValid = true;
        qsizetype pos = 0;
        const auto skipSpaces = [&] {
            while (pos < AQuery.size() && AQuery[pos] == u' ')
                ++pos;
        };
        // A word runs up to the next blank, so operators need blanks around them. At the end of
        // the query it is empty, which fails the comparisons that follow.
        const auto word = [&] {
            skipSpaces();
            const qsizetype start = pos;
            while (pos < AQuery.size() && AQuery[pos] != u' ')
                ++pos;
            return AQuery.mid(start, pos - start);
        };
        // Appends to AValue, which must come in empty, and leaves pos behind the closing quote. A
        // missing opening or closing quote gives false.
        const auto quoted = [&](QString& AValue) {
            skipSpaces();
            if (pos >= AQuery.size() || AQuery[pos] != u'\'')
                return false;
            for (++pos; pos < AQuery.size(); ++pos) {
                // A backslash makes the next character literal: 'it\'s' is read as it's and does
                // not end at the inner quote.
                if (AQuery[pos] == u'\\' && pos + 1 < AQuery.size())
                    AValue += AQuery[++pos];
                else if (AQuery[pos] == u'\'')
                    return ++pos, true;
                else
                    AValue += AQuery[pos];
            }
            return false;
        };
        // Terms are combined with &= and reading goes on after a mismatch, so a mistake later in
        // the query is still noticed. An empty query matches everything.
        bool match = true;
        for (bool first = true; pos < AQuery.size(); first = false) {
            if (!first && word() != QLatin1String("and"))
                return AValid = false;
            skipSpaces();
            QString value;
            // A term that starts with a quote can only be the form 'id1' in parents; the other
            // terms start with a field name.
            if (pos < AQuery.size() && AQuery[pos] == u'\'') {
                if (!quoted(value) || word() != QLatin1String("in") || word() != QLatin1String("parents"))
                    return AValid = false;
                match &= AItem.Parents.contains(value);
                continue;
            }
            const QString field = word();
            const QString op = word();
            // Handled before the quoted values because true and false are written without quotes.
            if (field == QLatin1String("trashed") && op == QLatin1String("=")) {
                const QString flag = word();
                match &= AItem.Trashed == (flag == QLatin1String("true"));
                continue;
            }
            if (!quoted(value) || (op != QLatin1String("=") && op != QLatin1String("!=")))
                return AValid = false;
            bool equal = false;
            // Files are compared with the same fixed type that Json() reports, so a filter and the
            // listed items agree.
            if (field == QLatin1String("mimeType"))
                equal = (AItem.Folder ? FolderType : QStringLiteral("image/jpeg")) == value;
            else if (field == QLatin1String("name"))
                equal = AItem.Name == value;
            else
                return AValid = false;
            match &= op == QLatin1String("=") ? equal : !equal;
        }
        return match;
    }

    TFakeAnswer List(const QUrlQuery& AQuery)
    {
        QJsonArray all;
        const QString q = AQuery.queryItemValue("q", QUrl::FullyDecoded);
        for (const TFakeDriveItem& item : Items) {
            bool valid = true;
            // The root is left out before the query is tried on it; valid stays true in that case.
            const bool match = item.Id != RootId && Matches(q, item, valid);
            if (!valid)
                return Error(400);
            if (match)
                all.append(Json(item));
        }
        // Kept between 1 and PageSize: a request for 1000 gets 2 items a page, a request for 1
        // gets 1, and an absent or unreadable size counts as 0 and gets 1.
        const int size = std::min(PageSize, std::max(1, AQuery.queryItemValue("pageSize", QUrl::FullyDecoded).toInt()));
        // The token is simply the offset of the next item; without one the number is 0, the first
        // page.
        const int start = AQuery.queryItemValue("pageToken", QUrl::FullyDecoded).toInt();
        QJsonArray page;
        for (int i = start; i < all.size() && i < start + size; ++i)
            page.append(all[i]);
        QJsonObject answer{{"kind", "drive#fileList"}, {"files", page}};
        // The token is sent only while items remain, and its absence ends the listing. Five
        // matches in pages of two give the tokens "2" and "4", then none.
        if (start + size < all.size())
            answer.insert("nextPageToken", QString::number(start + size));
        return TFakeAnswer::Json(answer);
    }

    TFakeAnswer Answer(const TFakeRequest& ARequest)
    {
        if (Override)
            if (std::optional<TFakeAnswer> answer = Override(ARequest))
                return *answer;
        if (ARequest.Path == QLatin1String("/token"))
            return Token(ARequest);
        if (ARequest.Path.startsWith(QLatin1String("/thumb/"))) {
            TFakeAnswer answer = TFakeAnswer::Text({}, 302);
            // mid(6) drops "/thumb" but keeps the slash, so "/thumb/id1" becomes "/t/id1" on the
            // second server. The path was never decoded, so an encoded id stays encoded.
            answer.Headers.append({"Location", (Thumbnails.Base() + "/t" + ARequest.Path.mid(6)).toLatin1()});
            return answer;
        }
        const QByteArray auth = ARequest.Header("Authorization");
        if (!auth.startsWith("Bearer ") || !AccessTokens.contains(QString::fromLatin1(auth.mid(7))))
            return Error(401);
        const QUrlQuery query(ARequest.Query);
        // Split first and decoded after: an id holding "%2F" stays in one segment, while decoding
        // first would cut it in two.
        QStringList segments = ARequest.Path.split(u'/');
        for (QString& segment : segments)
            segment = QUrl::fromPercentEncoding(segment.toLatin1());
        // "", "drive", "v3", "files", id, "copy"
        if (segments.size() < 4 || segments[1] != QLatin1String("drive") || segments[3] != QLatin1String("files"))
            return Error(404);
        if (segments.size() == 4 && ARequest.Method == "GET")
            return List(query);
        if (segments.size() == 4 && ARequest.Method == "POST") {
            const QJsonObject body = ARequest.Json();
            // Only the first parent is taken, and the request must name one. The new item has size
            // 0 and no checksum.
            Items.push_back({NewId(), body.value("name").toString(), {body.value("parents").toArray()[0].toString()},
                             body.value("mimeType").toString() == FolderType, 0, {}});
            return TFakeAnswer::Json(Json(Items.back()));
        }
        // "root" stands for the root's id here. The id is a string of its own and not a reference
        // into Items, so it is still good while RemoveTree erases the item.
        const QString id = segments[4] == QLatin1String("root") ? RootId : segments[4];
        TFakeDriveItem* item = FindId(id);
        if (item == nullptr)
            return Error(404);
        if (segments.size() == 6 && segments[5] == QLatin1String("copy") && ARequest.Method == "POST") {
            // Copied by value because item points into Items, which may move when the copy is
            // added. Size, checksum, trash flag and links carry over; id, name and parent are
            // replaced.
            TFakeDriveItem copy = *item;
            const QJsonObject body = ARequest.Json();
            if (!FindId(body.value("parents").toArray()[0].toString()))
                return Error(404);  // no copy into a folder that is gone
            copy.Id = NewId();
            copy.Name = body.value("name").toString();
            copy.Parents = {body.value("parents").toArray()[0].toString()};
            Items.push_back(copy);
            return TFakeAnswer::Json(Json(Items.back()));
        }
        if (segments.size() != 5)
            return Error(404);
        if (ARequest.Method == "GET")
            return TFakeAnswer::Json(Json(*item));
        if (ARequest.Method == "DELETE") {
            RemoveTree(id);
            return TFakeAnswer::Text({}, 204);
        }
        if (ARequest.Method == "PATCH") {
            const QJsonObject body = ARequest.Json();
            // Only fields present in the body are changed, so a rename leaves the trash flag alone
            // and the other way round.
            if (body.contains("trashed"))
                item->Trashed = body.value("trashed").toBool();
            if (body.contains("name"))
                item->Name = body.value("name").toString();
            // Moving is done in the query, not in the body: the new parent is added first, then
            // the old ones are taken away. addParents is read as a single id, removeParents as a
            // list divided by commas.
            if (const QString add = query.queryItemValue("addParents", QUrl::FullyDecoded); !add.isEmpty()) {
                if (!FindId(add))
                    return Error(404);
                item->Parents.append(add);
            }
            for (const QString& removed : query.queryItemValue("removeParents", QUrl::FullyDecoded).split(u',', Qt::SkipEmptyParts))
                item->Parents.removeAll(removed);
            return TFakeAnswer::Json(Json(*item));
        }
        return Error(404);
    }

    void RemoveTree(const QString& AId)
    {
        // The ids are gathered before anything is removed, since each recursive call erases from
        // Items and would break a loop running over it. An item with a second parent elsewhere is
        // removed too.
        QStringList children;
        for (const TFakeDriveItem& item : Items)
            if (item.Parents.contains(AId))
                children << item.Id;
        // Children go before their parent. The recursion ends only if the parents form no circle;
        // an id that is already gone does no harm, as nothing matches it.
        for (const QString& child : children)
            RemoveTree(child);
        std::erase_if(Items, [&](const TFakeDriveItem& AItem) { return AItem.Id == AId; });
    }

    TFakeAnswer Token(const TFakeRequest& ARequest)
    {
        // Any other grant goes to the shared helper, which also turns down kinds it does not know
        // with a 400.
        if (ARequest.Form("grant_type") != QLatin1String("authorization_code"))
            return RefreshTokenAnswer(ARequest, RefreshToken, AccessTokens, IssuedTokens);
        if (ARequest.Form("code") != AuthCode)
            return TFakeAnswer::Json({{"error", "invalid_grant"}}, 400);
        // Uses the same counter as the refresh helper, so tokens from both grants differ and show
        // the order in which they were issued.
        const QString access = "access-" + QString::number(++IssuedTokens);
        AccessTokens.insert(access);
        return TFakeAnswer::Json({{"access_token", access}, {"expires_in", 3600}, {"refresh_token", RefreshToken}});
    }

    int FIds = 0;
};

} // namespace cloud_test
