// The Outlook store: the database, the accounts, folder paths, special
// folders and the message data files.

#include "uScanner.Mail.Outlook.h"

#include "Common.AppLog.h"
#include "Common.CodeUtils.h"
#include "Common.Guard.h"
#include "uAppData.Connection.h"
#include "uMailStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <shared_mutex>

namespace {

// RootFolderID adds this to a positive account record number to get the value it looks for in
// Record_AccountUID: account 3 is searched as 60129542147.
constexpr qint64 kAccountUidBase = 60129542144LL;  // 14 << 32
// A data file begins with this many bytes that are not part of the message; ExtractOutlookContent
// hands only what follows to the parser.
constexpr qint64 kDataHeaderSize = 40;

QString Text(const TSqliteStatement& AQuery, int AColumn)
{
    return QString::fromUtf8(AQuery.ColumnText(AColumn));
}

} // namespace

// Searches in two passes: first for a "Main Profile" database in each ".Office" container, then,
// only if none has one, for a database in some other profile. The result is empty when neither
// pass finds a file, and IsOutlookAvailable relies on that.
QString TScannerOutlookMail::GetOutlookDatabasePath()
{
    return Guarded("Failed to get Outlook database path", [&] {
        const QString containers = QDir::homePath() + QStringLiteral("/Library/Group Containers/");
        const QStringList offices =
            QDir(containers).entryList({QStringLiteral("*.Office")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        const QString profiles = QStringLiteral("/Outlook/Outlook %1 Profiles").arg(15);
        QString result;
        for (const QString& office : offices) {
            const QString file = containers + office + profiles + QStringLiteral("/Main Profile/Data/Outlook.sqlite");
            // There is no break here, so the last container by name wins: with a main profile in
            // both "A.Office" and "B.Office", the one in B is used.
            if (QFileInfo(file).isFile())
                result = file;
        }
        if (!result.isEmpty())
            return result;
        for (const QString& office : offices) {
            const QDir folder(containers + office + profiles);
            if (!folder.exists())
                continue;
            for (const QString& profile : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
                const QString file = folder.filePath(profile) + QStringLiteral("/Data/Outlook.sqlite");
                if (QFileInfo(file).isFile()) {
                    result = file;
                    // This leaves only the inner loop. Within one container the first profile by
                    // name is taken, but a later container that also has a database still replaces
                    // the result.
                    break;
                }
            }
        }
        return result;
    });
}

bool TScannerOutlookMail::RunOutlookScript(const QString& AScript, QString& AOutput)
{
    return RunApplicationScript(QStringLiteral("Microsoft Outlook"), AScript, AOutput,
                                QStringLiteral("Failed to execute Outlook script: "));
}

// The file check comes first, so no script is run when there is no database. The version is
// compared by its first two characters: "16.2" passes, "14.7" does not.
bool TScannerOutlookMail::IsOutlookAvailable()
{
    if (GetOutlookDatabasePath().isEmpty())
        return false;
    QString version;
    return RunOutlookScript(QStringLiteral("return version"), version)
           && (version.startsWith(QLatin1String("15")) || version.startsWith(QLatin1String("16")));
}

// The path is searched once and kept until Initialize clears it; an empty result is searched for
// again on the next call. The lock covers only the path, and a copy is used after it is released.
// Callers must test IsOpen before using the handle.
TStoreDatabase& TScannerOutlookMail::Connection()
{
    QString path;
    {
        std::lock_guard lock(FPathLock);
        if (FDatabasePath.isEmpty())
            FDatabasePath = GetOutlookDatabasePath();
        path = FDatabasePath;
    }
    return StoreConnection(TStoreKind::Outlook, path, "Failed to attach to Outlook database");
}

// The caller holds FLock for writing, because the map is cleared and refilled here. Connection
// takes FPathLock meanwhile, so the order is FLock first, then FPathLock; code that took them the
// other way round could deadlock. Keys are lower-case path elements, which makes account lookups
// ignore case.
void TScannerOutlookMail::LoadOutlookAccounts()
{
    FMailAccounts.clear();
    Guarded("Failed to enumerate Outlook accounts", [&] {
        TStoreDatabase& database = Connection();
        if (!database.IsOpen())
            return;
        TSqliteStatement query(database.Handle(), "select Record_RecordID, Account_Name from AccountsMail");
        while (query.Step())
            FMailAccounts.insert(NameToPathElement(Text(query, 1)).toLower(), query.ColumnInt64(0));
    });
}

// Takes the lock for writing from the start, since an empty map is loaded on the spot. The names
// are the map's keys and therefore lower case; they become the first part of the paths built in
// the folder picker.
QStringList TScannerOutlookMail::GetOutlookAccountNames()
{
    std::unique_lock lock(FLock);
    if (FMailAccounts.isEmpty())
        LoadOutlookAccounts();
    QStringList names = FMailAccounts.keys();
    names.sort();
    return names;
}

// Takes FLock itself, so it must not be called while the caller holds that lock. The path is
// stored in lower case, and lookups in FScanFolders have to convert theirs in the same way.
void TScannerOutlookMail::Remember(const QString& APath, qint64 AId)
{
    std::unique_lock lock(FLock);
    FScanFolders.insert(APath.toLower(), AId);
}

// The root is the account's folder whose parent is -2. It returns 0 when there is none, the value
// that means "not found" throughout the folder lookups.
qint64 TScannerOutlookMail::RootFolderID(TStoreDatabase& ADatabase, qint64 AAccount)
{
    TSqliteStatement query(ADatabase.Handle(),
                           "select Record_RecordID from Folders where [Folder_ParentID] = -2 and "
                           "[Record_AccountUID] = :AccountID");
    // Only positive record numbers are shifted by the base; zero and negative ones are searched
    // unchanged.
    query.BindInt64(":AccountID", AAccount > 0 ? AAccount + kAccountUidBase : AAccount);
    return query.Step() ? query.ColumnInt64(0) : 0;
}

// Resolves a path from the left: the first part names the account, whose root folder is the
// starting point, and each further part is searched among the children of the folder before it.
// For "work/Inbox/Bills" that is the root of "work", then Inbox below it, then Bills below Inbox.
// Each level found is remembered, so a later path with the same beginning starts from known
// numbers. Any part that cannot be found gives 0.
qint64 TScannerOutlookMail::GetOutlookFolderID(const QString& APath)
{
    return Guarded("Failed to get Outlook folder ID", [&]() -> qint64 {
        {
            // The block ends this shared lock before the write lock further down is taken; one
            // thread asking for both at once would block itself.
            std::shared_lock lock(FLock);
            if (const auto it = FScanFolders.constFind(APath.toLower()); it != FScanFolders.cend())
                return it.value();
        }
        // Empty parts are dropped, so "/work//Inbox/" is read as "work" and "Inbox", and a path of
        // slashes alone gives 0.
        const QStringList parts = APath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty())
            return 0;
        qint64 account = 0;
        {
            std::unique_lock lock(FLock);
            if (FMailAccounts.isEmpty())
                LoadOutlookAccounts();
            const auto it = FMailAccounts.constFind(parts[0].toLower());
            if (it == FMailAccounts.cend())
                return 0;
            account = it.value();
        }
        TStoreDatabase& database = Connection();
        if (!database.IsOpen())
            return 0;
        QString path = parts[0];
        qint64 id = 0;
        {
            std::shared_lock lock(FLock);
            id = FScanFolders.value(path.toLower(), 0);
        }
        if (id == 0)
            id = RootFolderID(database, account);
        if (id == 0)
            return 0;
        Remember(path, id);
        TSqliteStatement child(database.Handle(),
                               "select Record_RecordID from Folders where [Folder_ParentID] = :ParentID and "
                               "[Folder_Name] = :Name");
        for (qsizetype i = 1; i < parts.size(); ++i) {
            path += QLatin1Char('/') + parts[i];
            qint64 next = 0;
            {
                std::shared_lock lock(FLock);
                next = FScanFolders.value(path.toLower(), 0);
            }
            if (next == 0) {
                // The statement is prepared once and used for each level, so it has to be reset
                // before new values are bound.
                child.Reset();
                child.BindInt64(":ParentID", id);
                child.BindText(":Name", PathElementToName(parts[i]).toUtf8());
                if (!child.Step())
                    return 0;
                next = child.ColumnInt64(0);
                if (next == 0)
                    return 0;
                Remember(path, next);
            }
            id = next;
        }
        return id;
    });
}

bool TScannerOutlookMail::HasOutlookChildFolders(const QString& APath)
{
    return Guarded("Failed to get Outlook folder content", [&] {
        const qint64 id = GetOutlookFolderID(APath);
        TStoreDatabase& database = Connection();
        if (!database.IsOpen())
            return false;
        TSqliteStatement query(database.Handle(), "select COUNT(*) from Folders where [Folder_ParentID] = :ParentID");
        query.BindInt64(":ParentID", id);
        return query.Step() && query.ColumnInt64(0) > 0;
    });
}

// The list is emptied first, so an unknown path leaves it empty. Each child's number is remembered
// under its full path, which lets the picker open that child later without walking the path again.
void TScannerOutlookMail::GetOutlookChildFolders(const QString& APath, QStringList& AList)
{
    AList.clear();
    Guarded("Failed to enumerate Outlook folders", [&] {
        const qint64 id = GetOutlookFolderID(APath);
        TStoreDatabase& database = Connection();
        if (id == 0 || !database.IsOpen())
            return;
        TSqliteStatement query(database.Handle(),
                               "select Record_RecordID, Folder_Name from Folders where [Folder_ParentID] = :ParentID");
        query.BindInt64(":ParentID", id);
        while (query.Step()) {
            const QString name = NameToPathElement(Text(query, 1));
            // An empty name cannot serve as a path level, because GetOutlookFolderID drops empty
            // parts.
            if (name.isEmpty())
                continue;
            Remember(APath + QLatin1Char('/') + name, query.ColumnInt64(0));
            AList << name;
        }
    });
}

// Read on first use and kept in the folder object. The separate flag also records that a folder
// without a row was looked up, so it is not queried again; while the database is closed the flag
// stays unset and the next call tries again.
QString TScannerOutlookMail::FolderType(const TOutlookFolder& AFolder)
{
    if (!AFolder.FFolderTypeRead) {
        Guarded("Failed to get Outlook folder type", [&] {
            TStoreDatabase& database = Connection();
            if (database.IsOpen()) {
                TSqliteStatement query(database.Handle(),
                                       "select Folder_SpecialFolderType from Folders where [Record_RecordID] = :RecordID");
                query.BindInt64(":RecordID", AFolder.FFolderID);
                if (query.Step())
                    AFolder.FFolderType = Text(query, 0);
                AFolder.FFolderTypeRead = true;
            }
        });
    }
    return AFolder.FFolderType;
}

// Climbs from the folder towards its account until a type matches or Parent gives null. A folder
// inside a special folder therefore counts as that type too: "work/Deleted Items/Old" matches
// through its parent.
bool TScannerOutlookMail::HasSpecialFolderType(const TOutlookFolder& AFolder, int AType)
{
    if (FolderType(AFolder) == QString::number(AType))
        return true;
    const std::unique_ptr<TFolder> parent = AFolder.Parent();
    const auto* outlook = dynamic_cast<const TOutlookFolder*>(parent.get());
    return outlook && HasSpecialFolderType(*outlook, AType);
}

// ---- Message data ----------------------------------------------------------------

QString TScannerOutlookMail::DataFile(TStoreDatabase& ADatabase, const TOutlookMail& AMail)
{
    // A message is linked to its file through a block, which is identified by tag and number
    // together; joining on one of them alone could pick another block. Only the first row is used.
    TSqliteStatement query(ADatabase.Handle(),
                           "select b.PathToDataFile from Mail_OwnedBlocks mob, Blocks b where "
                           "mob.[Record_RecordID] = :Record_RecordID and mob.[BlockTag] = b.[BlockTag] and "
                           "mob.[BlockID] = b.[BlockID]");
    query.BindInt64(":Record_RecordID", AMail.FEntryID.toLongLong());
    if (!query.Step())
        return {};
    // Decoded before the checks, so that they judge the same text that is later used to open the
    // file.
    const QString relative = MailUrlDecode(Text(query, 0));
    if (relative.isEmpty())
        return {};
    const QString root = QFileInfo(ADatabase.Path()).absolutePath();
    const QStringList parts = relative.split(QLatin1Char('/'));
    // A block path is relative to the database's folder and stays inside it.
    if (relative.startsWith(QLatin1Char('/')) || !std::all_of(parts.cbegin(), parts.cend(), IsSafePathComponent)) {
        AppLog().WriteLog(QStringLiteral("Message file outside the mail store skipped: ID = ") + AMail.FEntryID,
                          TLogLevel::Warnings);
        return {};
    }
    const QString file = root + QLatin1Char('/') + relative;
    if (!QFileInfo(file).isFile())
        return {};
    // The check above sees only the text of the path; this one compares the resolved location of
    // the existing file with the store's folder.
    if (!IsResolvedInsideFolder(root, file)) {
        AppLog().WriteLog(QStringLiteral("Message file outside the mail store skipped: ID = ") + AMail.FEntryID,
                          TLogLevel::Warnings);
        return {};
    }
    return file;
}

namespace {

// The text parts of a message that the parser could not take apart: lines
// after a text part's blank line, up to its boundary.
QString ScanTextLines(const QByteArray& AData)
{
    // Example: after "Content-Type: text/plain; charset=utf-8" the remaining part headers are
    // passed over until a blank line, then "Hi" and "Bob" are collected as "HiBob". Line ends and
    // blank lines are not kept. A line with "-=_" and "part_" in any case closes the part, and the
    // search for the next one begins.
    QString content;
    bool inPart = false;
    bool bodyStarted = false;
    for (const QByteArray& raw : AData.split('\n')) {
        const QString line = QString::fromUtf8(raw.endsWith('\r') ? raw.chopped(1) : raw);
        const QString lower = line.toLower();
        if (!inPart) {
            if (lower.startsWith(QLatin1String("content-type: text/plain;"))
                || lower.startsWith(QLatin1String("content-type: text/html;"))) {
                inPart = true;
                bodyStarted = false;
            }
        } else if (line.contains(QLatin1String("-=_")) && lower.contains(QLatin1String("part_"))) {
            inPart = false;
            bodyStarted = false;
        } else if (line.trimmed().isEmpty()) {
            bodyStarted = true;
        } else if (bodyStarted) {
            content += line;
        }
    }
    return content;
}

} // namespace

// Both results are first set from the record number, so each early return leaves a usable value.
// Empty values would instead make all unreadable messages look alike.
void TScannerOutlookMail::ExtractOutlookContent(TOutlookMail& AMail)
{
    AMail.FContent = AMail.FEntryID;
    AMail.FAttachmentHash = FNV1a32Hex(AMail.FEntryID);
    Guarded("Failed to extract email content", [&] {
        if (!AMail.Exists())
            return;
        TStoreDatabase& database = Connection();
        if (!database.IsOpen())
            return;
        const QString fileName = DataFile(database, AMail);
        if (fileName.isEmpty())
            return;
        const std::optional<QByteArray> data = ReadMessageFile(fileName, AMail.FEntryID);
        // A file no longer than the header has no message behind it.
        if (!data || data->size() <= kDataHeaderSize)
            return;
        const QByteArray mime = data->mid(kDataHeaderSize);
        QString content;
        if (const std::optional<TParsedMessage> message = ParseMessage(mime)) {
            content = message->Body;
            for (const TParsedMessage::TTextPart& part : message->TextParts)
                if (part.ContentType.contains(QLatin1String("text/plain"))
                    || part.ContentType.contains(QLatin1String("text/html")))
                    content += part.Text;
            QString attachments;
            // An attachment "a.pdf" with file name "a.pdf" and index 0 adds
            // ":a.pdf:a.pdf:Attachment:0". The hash covers names and order, not the attached data.
            for (const TParsedMessage::TAttachment& attachment : message->Attachments)
                attachments += QLatin1Char(':') + attachment.Name + QLatin1Char(':') + attachment.FileName
                               + QStringLiteral(":Attachment:") + QString::number(attachment.Index);
            if (!attachments.isEmpty())
                AMail.FAttachmentHash = FNV1a32Hex(attachments);
        }
        // Reached both when parsing failed and when it succeeded but yielded no text.
        if (content.isEmpty())
            content = ScanTextLines(mime);
        AMail.FContent = content.isEmpty() ? AMail.FEntryID : content;
    });
}

// Fills hash and content together, once per message, under the message's own lock. The message is
// marked ready even if extraction failed, so a damaged file is not read again and keeps its
// fallback values.
QString TScannerOutlookMail::GetOutlookAttachmentHash(TOutlookMail& AMail)
{
    std::lock_guard lock(AMail.FillLock());
    if (!AMail.Ready()) {
        ExtractOutlookContent(AMail);
        AMail.SetReady(true);
        AMail.SetAnalyzed(AMail.Size());
    }
    return AMail.FAttachmentHash;
}

QString TScannerOutlookMail::GetOutlookMailContent(TOutlookMail& AMail)
{
    // Called for its side effect: it fills FContent along with the hash.
    GetOutlookAttachmentHash(AMail);
    return AMail.FContent;
}
