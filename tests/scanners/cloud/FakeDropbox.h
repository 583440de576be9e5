/*
 * Every request goes through Answer: first the test's override, then the token endpoint, then the
 * bearer check, and last a choice by path among the file calls. The tree is a flat vector of
 * entries whose places follow from their paths alone. Deleting only marks an entry, so it can
 * still be listed, looked up by path and restored. No listing state is kept between requests,
 * since the cursor itself carries the folder, the flag and the offset. Tests may change the public
 * fields between calls, and the next answer reflects it.
 */
#pragma once

// A small Dropbox on the fake server: a tree of folders and files, the token
// endpoint, and the calls the client makes, with listings in pages of two.

#include "FakeCloudServer.h"

#include <QJsonArray>

#include <functional>
#include <optional>

namespace cloud_test {

// AddFolder and AddFile fill this by position, so a new field in the middle shifts their values.
// Name and parent are derived from PathDisplay, which is why a move has to change that one field
// only.
struct TFakeEntry
{
    QString Tag;          // "folder" or "file"
    QString PathDisplay;  // "/Photos/a.jpg"
    QString Id;
    qint64 Size = 0;
    QString Hash;
    QString Rev;
    bool Deleted = false;
    bool Shared = false;
    QString ClientModified = QStringLiteral("2024-03-01T10:00:00Z");  // empty: not given
    QString ServerModified = QStringLiteral("2024-03-02T11:30:00Z");

    QString Name() const { return PathDisplay.section(u'/', -1); }
    // "/Photos/a.jpg" gives "/Photos", and "/Photos" gives the empty string, which is how ListPage
    // names the root.
    QString Parent() const { return PathDisplay.left(PathDisplay.lastIndexOf(u'/')); }
    QJsonObject Json() const
    {
        QJsonObject json{{".tag", Deleted ? QStringLiteral("deleted") : Tag}, {"name", Name()},
                         {"path_display", PathDisplay}, {"path_lower", PathDisplay.toLower()}};
        // A deleted entry shows only its tag, name and paths; id, size and revision are left out.
        if (Deleted)
            return json;
        json.insert("id", Id);
        if (Shared)
            json.insert("shared_folder_id", "84528192421");
        if (Tag == QLatin1String("file")) {
            json.insert("size", Size);
            json.insert("content_hash", Hash);
            json.insert("rev", Rev);
            if (!ClientModified.isEmpty())
                json.insert("client_modified", ClientModified);
            if (!ServerModified.isEmpty())
                json.insert("server_modified", ServerModified);
        }
        return json;
    }
};

class TFakeDropbox
{
public:
    static constexpr int PageSize = 2;

    TFakeDropbox()
    {
        // The handler keeps a pointer to this object, so the object must stay where it was built
        // while the server runs.
        Server.SetHandler([this](const TFakeRequest& ARequest) { return Answer(ARequest); });
    }

    TFakeEntry& AddFolder(const QString& APath, bool AShared = false)
    {
        // The returned reference points into Entries and holds only until the next entry is added,
        // which may move the vector.
        Entries.push_back({QStringLiteral("folder"), APath, "id:" + APath, 0, {}, {}, false, AShared});
        return Entries.back();
    }
    TFakeEntry& AddFile(const QString& APath, qint64 ASize, const QString& AHash)
    {
        // FRevs counts over all files, so no two files start with the same revision: "rev1", then
        // "rev2".
        Entries.push_back({QStringLiteral("file"), APath, "id:" + APath, ASize, AHash, "rev" + QString::number(++FRevs)});
        return Entries.back();
    }
    // By path, or by id where the service takes one ("id:...").
    TFakeEntry* Find(const QString& APath)
    {
        // The two lookups differ: an id must match exactly and skips deleted entries, while a path
        // ignores case and finds deleted ones too. Callers by path therefore check Deleted
        // themselves.
        for (TFakeEntry& entry : Entries)
            if (APath.startsWith(QLatin1String("id:")) ? entry.Id == APath && !entry.Deleted
                                                       : entry.PathDisplay.compare(APath, Qt::CaseInsensitive) == 0)
                return &entry;
        return nullptr;
    }
    QString Base() const { return Server.Base(); }

    TFakeCloudServer Server;
    std::vector<TFakeEntry> Entries;
    // "access-0" is accepted from the start; taking it out makes the next call answer 401 until a
    // token is fetched.
    QSet<QString> AccessTokens{QStringLiteral("access-0")};
    QString RefreshToken = QStringLiteral("refresh-1");
    QString AuthCode = QStringLiteral("the-code");
    QString ExpectedVerifier;  // checked when not empty
    QString ClientId = QStringLiteral("appkey");
    // When set, the cursor keeps pointing at the page just sent, so a client that follows it gets
    // the same page again.
    bool RepeatCursor = false;
    int IssuedTokens = 0;
    // The length 9 is the byte 0x89 plus the eight characters of "PNG fake".
    QByteArray Thumbnail = QByteArray("\x89PNG fake", 9);
    // Answers in place of the service when it gives one (any request).
    std::function<std::optional<TFakeAnswer>(const TFakeRequest&)> Override;

private:
    TFakeAnswer Answer(const TFakeRequest& ARequest)
    {
        if (Override)
            if (std::optional<TFakeAnswer> answer = Override(ARequest))
                return *answer;
        if (ARequest.Path == QLatin1String("/oauth2/token"))
            return Token(ARequest);
        const QByteArray auth = ARequest.Header("Authorization");
        // "Bearer " is seven characters long, so mid(7) is the bare token.
        if (!auth.startsWith("Bearer ") || !AccessTokens.contains(QString::fromLatin1(auth.mid(7))))
            return TFakeAnswer::Json({{"error_summary", "expired_access_token/"}, {"error", QJsonObject{{".tag", "expired_access_token"}}}}, 401);
        const QJsonObject arg = ARequest.Json();
        const QString path = ARequest.Path;
        // A limit in the request sets the size of this first page only. The cursor does not carry
        // it, so later pages hold PageSize entries.
        if (path == QLatin1String("/2/files/list_folder"))
            return ListPage(arg.value("path").toString(), arg.value("include_deleted").toBool(),
                            arg.contains("limit") ? arg.value("limit").toInt() : PageSize, 0);
        if (path == QLatin1String("/2/files/list_folder/continue")) {
            // The cursor "/Photos|1|2" means folder "/Photos", deleted entries included, starting
            // at the third entry.
            const QStringList cursor = arg.value("cursor").toString().split(u'|');
            return ListPage(cursor.value(0), cursor.value(1) == QLatin1String("1"), PageSize, cursor.value(2).toInt());
        }
        if (path == QLatin1String("/2/files/get_metadata")) {
            TFakeEntry* entry = Find(arg.value("path").toString());
            if (!entry || (entry->Deleted && !arg.value("include_deleted").toBool()))
                return NotFound();
            return TFakeAnswer::Json(entry->Json());
        }
        if (path == QLatin1String("/2/files/delete_v2")) {
            TFakeEntry* entry = Find(arg.value("path").toString());
            if (!entry || entry->Deleted)
                return NotFound();
            // Taken before the mark is set; afterwards Json() would give the tag "deleted" and no
            // id or revision.
            QJsonObject meta = entry->Json();
            entry->Deleted = true;
            return TFakeAnswer::Json({{"metadata", meta}});
        }
        if (path == QLatin1String("/2/files/restore")) {
            TFakeEntry* entry = Find(arg.value("path").toString());
            // Restoring needs the path, as Find skips deleted entries when given an id, and the
            // revision the entry had when it was deleted.
            if (!entry || !entry->Deleted || entry->Rev != arg.value("rev").toString())
                return NotFound();
            entry->Deleted = false;
            entry->Rev = "rev" + QString::number(++FRevs);
            return TFakeAnswer::Json(entry->Json());
        }
        if (path == QLatin1String("/2/files/move_v2")) {
            TFakeEntry* entry = Find(arg.value("from_path").toString());
            const QString to = arg.value("to_path").toString();
            // Find also returns deleted entries, so one of those at the target blocks the move as
            // well. A missing source gets the same 409.
            if (!entry || entry->Deleted || Find(to))
                return TFakeAnswer::Json({{"error_summary", "to/conflict/file/"}}, 409);
            entry->PathDisplay = to;
            return TFakeAnswer::Json({{"metadata", entry->Json()}});
        }
        if (path == QLatin1String("/2/files/get_thumbnail")) {
            // This call carries its JSON argument in a header, so the body parsed above is not
            // used.
            const QJsonObject header = QJsonDocument::fromJson(ARequest.Header("Dropbox-API-Arg")).object();
            TFakeEntry* entry = Find(header.value("path").toString());
            if (!entry)
                return NotFound();
            TFakeAnswer answer;
            answer.ContentType = "application/octet-stream";
            answer.Body = Thumbnail;
            return answer;
        }
        return TFakeAnswer::Text("unknown call", 404);
    }

    static TFakeAnswer NotFound()
    {
        // Dropbox reports errors of a call such as a missing path with status 409, not 404; the
        // details are in the JSON.
        return TFakeAnswer::Json({{"error_summary", "path/not_found/"}, {"error", QJsonObject{{".tag", "path"}}}}, 409);
    }

    TFakeAnswer ListPage(const QString& AFolder, bool AIncludeDeleted, int ALimit, int AStart)
    {
        // The root has no entry of its own, so the empty path is let through without a lookup.
        if (!AFolder.isEmpty() && !Find(AFolder))
            return NotFound();
        QJsonArray all;
        // Takes direct children only, in the order they were added. The list is built anew for
        // each page, so an offset counts in the entries as they are at that moment.
        for (const TFakeEntry& entry : Entries)
            if (entry.Parent().compare(AFolder, Qt::CaseInsensitive) == 0 && (AIncludeDeleted || !entry.Deleted))
                all.append(entry.Json());
        QJsonArray page;
        for (int i = AStart; i < all.size() && i < AStart + ALimit; ++i)
            page.append(all[i]);
        // With three entries and a limit of 2, the first page has 2 < 3, so more follows from
        // offset 2; the second has 4 < 3, which ends the listing. A cursor is sent even then.
        const bool more = AStart + ALimit < all.size();
        const int next = RepeatCursor ? AStart : AStart + ALimit;
        return TFakeAnswer::Json({{"entries", page}, {"has_more", more},
                                  {"cursor", AFolder + u'|' + (AIncludeDeleted ? "1" : "0") + u'|' + QString::number(next)}});
    }

    TFakeAnswer Token(const TFakeRequest& ARequest)
    {
        const QString grant = ARequest.Form("grant_type");
        const bool known = (grant == QLatin1String("refresh_token") && ARequest.Form("refresh_token") == RefreshToken)
                           || (grant == QLatin1String("authorization_code") && ARequest.Form("code") == AuthCode
                               && (ExpectedVerifier.isEmpty() || ARequest.Form("code_verifier") == ExpectedVerifier));
        if (!known)
            return TFakeAnswer::Json({{"error", "invalid_grant"}}, 400);
        const QString access = "access-" + QString::number(++IssuedTokens);
        AccessTokens.insert(access);
        QJsonObject answer{{"access_token", access}, {"token_type", "bearer"}, {"expires_in", 14400}};
        // Only the exchange of a code hands out the refresh token; a refresh answer leaves it out,
        // so the client has to keep the one it has.
        if (grant == QLatin1String("authorization_code"))
            answer.insert("refresh_token", RefreshToken);
        return TFakeAnswer::Json(answer);
    }

    int FRevs = 0;
};

} // namespace cloud_test
