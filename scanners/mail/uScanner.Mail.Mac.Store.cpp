// The Apple Mail store: the database, the accounts and mailboxes, the naming
// routines and the message files on disk.

#include "uScanner.Mail.Mac.h"

#include "Common.AppLog.h"
#include "Common.CodeUtils.h"
#include "Common.Guard.h"
#include "Common.TranslationSupport.h"
#include "uAppData.Connection.h"
#include "uMailStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <shared_mutex>

namespace {

// Finds the Apple Mail database, turns the mailbox URLs in it into account/mailbox paths, and
// reads the text and attachments of single messages from disk. EnsureLoaded fills the account and
// folder maps on first need, and the path lookups read them under FLock. FOnceLock guards the
// database path and the UUID. FillMailData does the work for one message: GroupFolder finds its
// directory, then ReadAttachments and ReadContent store a hash and a text that GetAttachmentHash
// and GetMailContent hand out. MessageQuery builds the SQL for listing one mailbox.
std::mutex VersionLock;
// Shared by the whole process and guarded by VersionLock. It stays empty until IsMailAvailable has
// accepted a version, and its prefix chooses the column names in MessageQuery.
QString MailVersionValue;

QString Text(const TSqliteStatement& AQuery, int AColumn)
{
    return QString::fromUtf8(AQuery.ColumnText(AColumn));
}

// True for a positive 64-bit number: "42" passes, while "0", "-3", "12a" and a number too large
// for 64 bits do not. FillMailData relies on this before an identifier becomes part of a file
// path.
bool IsRecordNumber(const QString& AText)
{
    bool ok = false;
    return AText.toLongLong(&ok) > 0 && ok;
}

} // namespace

// ---- Database, script runner, availability ------------------------------------------

QString TScannerMacMail::GetMailDatabasePath()
{
    return Guarded("Failed to get Mac Mail database path", [&] {
        // The highest version is tried first, so with both V9 and V10 on disk the V10 database is
        // taken. The result is empty when none of V10 down to V5 has the file.
        for (int version = 10; version >= 5; --version) {
            const QString path = QDir::homePath() + QStringLiteral("/Library/Mail/V%1/MailData/Envelope Index").arg(version);
            if (QFileInfo(path).isFile())
                return path;
        }
        return QString();
    });
}

bool TScannerMacMail::RunMailScript(const QString& AScript, QString& AOutput)
{
    return RunApplicationScript(QStringLiteral("Mail"), AScript, AOutput,
                                QStringLiteral("Failed to execute Mac Mail script: "));
}

bool TScannerMacMail::IsMailAvailable()
{
    // The file test comes first, so Mail is not asked for its version when there is no database to
    // read.
    if (GetMailDatabasePath().isEmpty())
        return false;
    QString version;
    if (!RunMailScript(QStringLiteral("return version"), version))
        return false;
    // A prefix test, not a numeric comparison: "16.0" is accepted through "16", while "9.3"
    // matches nothing and leaves the stored version as it was.
    for (const char* accepted : {"16", "15", "14", "13", "12", "11"}) {
        if (version.startsWith(QLatin1String(accepted))) {
            std::lock_guard lock(VersionLock);
            MailVersionValue = version;
            return true;
        }
    }
    return false;
}

QString TScannerMacMail::MailVersion()
{
    std::lock_guard lock(VersionLock);
    return MailVersionValue;
}

// The path is looked up once and kept until Initialize clears it. An empty result is not
// remembered as an answer, so the next call looks again. The path is copied under the lock and the
// connection is opened after its release, so a slow open does not hold up other users of
// FOnceLock.
TStoreDatabase& TScannerMacMail::Connection()
{
    QString path;
    {
        std::lock_guard lock(FOnceLock);
        if (FDatabasePath.isEmpty())
            FDatabasePath = GetMailDatabasePath();
        path = FDatabasePath;
    }
    return StoreConnection(TStoreKind::AppleMail, path, "Failed to attach to Mac Mail database");
}

// The text depends on the translation in use, yet it is also the local account's key in
// FMailAccounts and the mark by which MailboxClause knows that account. All three uses need the
// same spelling.
QString TScannerMacMail::LocalAccountName()
{
    return Translate(QStringLiteral("On My Mac"));
}

// ---- Accounts and mailboxes -------------------------------------------------------

void TScannerMacMail::AddFolders(TStoreDatabase& ADatabase, const QString& AAccountName, const QString& AAccountId,
                                 const char* ASql, const QString& APattern)
{
    TSqliteStatement query(ADatabase.Handle(), ASql);
    // An empty pattern means that the statement has no :Pattern parameter to bind, as with the
    // local account's query.
    if (!APattern.isEmpty())
        query.BindText(":Pattern", APattern.toUtf8());
    while (query.Step()) {
        const QString url = Text(query, 1);
        const QString decoded = MailUrlDecode(url);
        // LIKE in SQLite ignores the case of ASCII letters by default and this search does not, so
        // a row whose identifier differs in case is dropped here.
        const qsizetype at = decoded.indexOf(AAccountId);
        if (at < 0)
            continue;
        const QString rest = decoded.mid(at + AAccountId.size());
        if (!rest.startsWith(QLatin1Char('/')) || rest.size() < 2)
            continue;
        // A mailbox path names folders on disk: ".." or an empty level would
        // lead out of the store.
        const QStringList parts = rest.mid(1).split(QLatin1Char('/'));
        if (!std::all_of(parts.cbegin(), parts.cend(), IsSafePathComponent)) {
            AppLog().WriteLog(QStringLiteral("Mailbox skipped (invalid path): ID = ")
                                  + QString::number(query.ColumnInt64(0)),
                              TLogLevel::Warnings);
            continue;
        }
        // The key is the readable path, such as "work/INBOX/Receipts", while the URL is kept
        // undecoded as the database spells it, so that IsEmpty can search the url column with it.
        FAllFolders.insert(AAccountName + rest, TMacMailFolderInfo{query.ColumnInt64(0), url});
    }
}

// Must run with FLock held exclusively, as EnsureLoaded does; it changes both maps without
// locking. It also reaches FOnceLock through Connection, so the order is FLock first, and code
// holding FOnceLock must not ask for FLock.
void TScannerMacMail::LoadMailAccountsAndFolders()
{
    AppLog().WriteLog(QStringLiteral("Getting Mac Mail accounts..."), TLogLevel::All);
    FMailAccounts.clear();
    FAllFolders.clear();
    const QString script = QStringLiteral(
        "  set sResult to \"\"\n"
        "  set sLineBreak to (character id 10)\n"
        "  repeat with aCurrentAccount in every account\n"
        "    set sResult to sResult & name of aCurrentAccount & \"=\" & id of aCurrentAccount & sLineBreak\n"
        "  end repeat\n"
        "  return sResult");
    QString answer;
    // On failure both maps stay empty, and since EnsureLoaded takes an empty account map as not
    // loaded, the next call tries again.
    if (!RunMailScript(script, answer))
        return;
    try {
        for (const QString& line : answer.split(QLatin1Char('\n'))) {
            // "Work=AB-12" gives the name "Work" and the identifier "AB-12". The script ends its
            // last account with a line break too, so the split leaves an empty last line, which
            // has no "=" and is skipped.
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            if (equals < 0)
                continue;
            const QString name = line.left(equals).trimmed();
            const QString id = line.mid(equals + 1).trimmed();
            if (name.isEmpty() || id.isEmpty())
                continue;
            // Keys are lower case, so "Work" and "WORK" count as the same name. The exception ends
            // the method before any folder is read.
            if (FMailAccounts.contains(name.toLower()))
                throw std::runtime_error("Duplicate account name: " + name.toStdString());
            FMailAccounts.insert(name.toLower(), id);
            AppLog().WriteLog(QStringLiteral("Account: ") + name + QStringLiteral(", ID=") + id, TLogLevel::All);
        }
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to enumerate Mac Mail accounts"), e);
        return;
    }
    AppLog().WriteLog(QStringLiteral("Getting Mac Mail folders..."), TLogLevel::All);
    TStoreDatabase& database = Connection();
    if (database.IsOpen()) {
        Guarded("Failed to enumerate Mac Mail folders", [&] {
            const QMap<QString, QString> accounts = FMailAccounts;
            // The slashes around the escaped identifier make it match as a whole level of the URL,
            // not as a part of a longer one.
            for (auto it = accounts.cbegin(); it != accounts.cend(); ++it)
                AddFolders(database, it.key(), it.value(),
                           "select ROWID, url from mailboxes where url like :Pattern escape '\\'",
                           QStringLiteral("%/") + EscapeLikePattern(it.value()) + QStringLiteral("/%"));
            // The local account: its identifier is the host part of its URLs.
            TSqliteStatement local(database.Handle(), "select url from mailboxes where url like 'local://%' limit 1");
            if (local.Step()) {
                const QString url = MailUrlDecode(Text(local, 0));
                const QString id = url.mid(8).section(QLatin1Char('/'), 0, 0);
                if (!id.isEmpty()) {
                    // Unlike the other accounts, this key keeps its case, because MailboxClause
                    // compares the account name with LocalAccountName() exactly.
                    FMailAccounts.insert(LocalAccountName(), id);
                    AddFolders(database, LocalAccountName(), id,
                               "select ROWID, url from mailboxes where url like 'local://%'", QString());
                }
            }
        });
    }
    if (FAllFolders.isEmpty())
        AppLog().WriteLog(
            QStringLiteral("No folders found! Please check if the app has corresponding security permissions."),
            TLogLevel::All);
}

// Checks under the shared lock first, so that callers do not block each other once the maps are
// filled. The second check under the exclusive lock is needed because another thread may have
// loaded them between the two locks. Must not be called with FLock held.
void TScannerMacMail::EnsureLoaded()
{
    {
        std::shared_lock lock(FLock);
        if (!FMailAccounts.isEmpty())
            return;
    }
    std::unique_lock lock(FLock);
    if (FMailAccounts.isEmpty())
        LoadMailAccountsAndFolders();
}

// Looks only at what is already loaded and does not start a load, so before EnsureLoaded has run
// the answer is false. The name must match the key exactly, including its case.
bool TScannerMacMail::AccountKnown(const QString& AName)
{
    std::shared_lock lock(FLock);
    return FMailAccounts.contains(AName);
}

// The sign tells the kinds apart: an account gives a negative number made from its identifier's
// CRC, a mailbox gives its database row, and an unknown path gives 0. ScanFolder and GetFolderUrl
// test for the negative case. One trailing slash is ignored, so "work/" finds the account "work".
qint64 TScannerMacMail::GetFolderID(const QString& APath)
{
    EnsureLoaded();
    QString path = APath;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    std::shared_lock lock(FLock);
    if (const auto account = FMailAccounts.constFind(path); account != FMailAccounts.cend())
        return -qint64(StringCRC32(account.value()));
    if (const auto folder = FAllFolders.constFind(path); folder != FAllFolders.cend())
        return folder->RowID;
    return 0;
}

QStringList TScannerMacMail::GetAccountNames()
{
    EnsureLoaded();
    std::shared_lock lock(FLock);
    return FMailAccounts.keys();
}

bool TScannerMacMail::HasChildFolders(const QString& APath)
{
    EnsureLoaded();
    // The closing slash keeps the account "work" from claiming "workshop/INBOX".
    const QString prefix = APath.endsWith(QLatin1Char('/')) ? APath : APath + QLatin1Char('/');
    std::shared_lock lock(FLock);
    // Keys are ordered, so the first key at or after the prefix decides.
    const auto it = FAllFolders.lowerBound(prefix);
    return it != FAllFolders.cend() && it.key().startsWith(prefix);
}

void TScannerMacMail::GetChildFolders(const QString& APath, QStringList& AList)
{
    AList.clear();
    EnsureLoaded();
    const QString prefix = APath.endsWith(QLatin1Char('/')) ? APath : APath + QLatin1Char('/');
    std::shared_lock lock(FLock);
    for (auto it = FAllFolders.lowerBound(prefix); it != FAllFolders.cend() && it.key().startsWith(prefix); ++it) {
        // For the path "work", the keys "work/INBOX" and "work/INBOX/Receipts" both yield "INBOX".
        // Comparing with the last entry alone would not be enough: "INBOX-old" sorts between
        // "INBOX" and "INBOX/Receipts", so the whole list is searched.
        const QString child = it.key().mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
        if (!child.isEmpty() && !AList.contains(child))
            AList << child;
    }
}

// ---- Naming routines ---------------------------------------------------------------

QString TScannerMacMail::GetFolderAccountName(const TMacMailFolder& AFolder)
{
    if (AFolder.FAccountName.isEmpty()) {
        const QString name = AFolder.Name();
        const QString account = name.section(QLatin1Char('/'), 0, 0);
        AFolder.FAccountName = account.isEmpty() ? name : account;
    }
    return AFolder.FAccountName;
}

QString TScannerMacMail::GetFolderAccountId(const TMacMailFolder& AFolder)
{
    if (AFolder.FAccountId.isEmpty()) {
        std::shared_lock lock(FLock);
        // GetFolderAccountName runs while FLock is held, which works because it takes no lock
        // itself. An unknown account gives an empty identifier, which is not treated as cached, so
        // a later call looks again.
        AFolder.FAccountId = FMailAccounts.value(GetFolderAccountName(AFolder));
    }
    return AFolder.FAccountId;
}

// For an account node this is the bare account identifier, not a URL. For a mailbox it is the
// stored URL, still percent-encoded, and for a path not in the map the folder's own name.
QString TScannerMacMail::GetFolderUrl(const TMacMailFolder& AFolder)
{
    if (AFolder.FUrl.isEmpty()) {
        if (AFolder.FFolderID < 0) {
            // Called outside the lock taken in the other branch, since GetFolderAccountId takes
            // FLock itself.
            AFolder.FUrl = GetFolderAccountId(AFolder);
        } else {
            std::shared_lock lock(FLock);
            const auto it = FAllFolders.constFind(AFolder.Name());
            AFolder.FUrl = it != FAllFolders.cend() ? it->Url : AFolder.Name();
        }
    }
    return AFolder.FUrl;
}

// "work/INBOX/Receipts" gives "INBOX/Receipts". A name without a slash, such as an account node's,
// gives the account name back.
QString TScannerMacMail::GetFolderMailboxName(const TMacMailFolder& AFolder)
{
    const QString account = GetFolderAccountName(AFolder);
    const QString prefix = account + QLatin1Char('/');
    return AFolder.Name().startsWith(prefix) ? AFolder.Name().mid(prefix.size()) : account;
}

QString TScannerMacMail::GetMailAccountName(const TMacMail& AMail)
{
    const QString account = AMail.Path().section(QLatin1Char('/'), 0, 0);
    return account.isEmpty() ? AMail.Path() : account;
}

QString TScannerMacMail::GetMailMailboxName(const TMacMail& AMail)
{
    const QString account = GetMailAccountName(AMail);
    const QString prefix = account + QLatin1Char('/');
    return AMail.Path().startsWith(prefix) ? AMail.Path().mid(prefix.size()) : account;
}

// FOnceLock is released before the query because Connection takes it too. Two threads may
// therefore both run the query. An empty result is not kept as an answer, so the next call asks
// the database again.
QString TScannerMacMail::GetMailUUID()
{
    {
        std::lock_guard lock(FOnceLock);
        if (!FUUID.isEmpty())
            return FUUID;
    }
    QString uuid;
    Guarded("Failed to get Mail UUID", [&] {
        TStoreDatabase& database = Connection();
        if (database.IsOpen()) {
            TSqliteStatement query(database.Handle(), "select value from properties where [key] = 'UUID'");
            if (query.Step())
                uuid = Text(query, 0);
        }
    });
    std::lock_guard lock(FOnceLock);
    FUUID = uuid;
    return FUUID;
}

// ---- Message files ----------------------------------------------------------------

QString TScannerMacMail::VersionFolder()
{
    const QString database = Connection().Path();
    // Two levels up from the database file: ".../V10/MailData/Envelope Index" gives ".../V10", the
    // root that message and attachment files must lie in.
    return QFileInfo(QFileInfo(database).absolutePath()).absolutePath();
}

// The mailbox is taken from the message's own row, not from its Path(), because MessageQuery also
// finds messages through labels, and those may be stored in another mailbox. An empty result means
// that no usable directory was found.
QString TScannerMacMail::GetMailboxPath(const TMacMail& AMail)
{
    return Guarded("Failed to get mailbox path", [&]() -> QString {
        TStoreDatabase& database = Connection();
        if (!database.IsOpen())
            return {};
        TSqliteStatement query(database.Handle(),
                               "select url from messages m, mailboxes b where b.[ROWID] = m.[mailbox] and m.[ROWID] = :ID");
        query.BindInt64(":ID", AMail.FEntryID.toLongLong());
        if (!query.Step())
            return {};
        // "imap://ACCOUNT/INBOX/Receipts" lies in ACCOUNT/INBOX.mbox/Receipts.mbox:
        // the account identifier is the first level on disk, so two accounts'
        // mailboxes of one name stay apart.
        QString url = MailUrlDecode(Text(query, 0));
        if (const qsizetype scheme = url.indexOf(QLatin1String("://")); scheme >= 0)
            url = url.mid(scheme + 2);
        const QString root = VersionFolder();
        QString folder = root;
        bool first = true;
        for (const QString& part : url.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            // Parts come from the store: they may name no folder outside it.
            if (!IsSafePathComponent(part))
                return {};
            folder += QLatin1Char('/') + part + (first ? QString() : QStringLiteral(".mbox"));
            first = false;
            if (!QFileInfo(folder).isDir())
                return {};
        }
        // The folder still equals the root when the URL had no parts at all. Otherwise links are
        // resolved, since checking each name does not show where a link leads.
        if (folder == root || !IsResolvedInsideFolder(root, folder)) {
            if (folder != root)
                AppLog().WriteLog(QStringLiteral("Mailbox outside the mail store skipped: ID = ") + AMail.FEntryID,
                                  TLogLevel::Warnings);
            return {};
        }
        return folder;
    });
}

// Needs both the mailbox directory and the store's UUID, which names a directory inside it. The
// UUID is read from the database, so it is checked as a path component like the mailbox names.
// Callers take an empty result to mean that there are no files to read.
QString TScannerMacMail::GroupFolder(const TMacMail& AMail)
{
    const QString mailbox = GetMailboxPath(AMail);
    const QString uuid = GetMailUUID();
    if (mailbox.isEmpty() || !IsSafePathComponent(uuid))
        return {};
    const QString store = mailbox + QLatin1Char('/') + uuid + QStringLiteral("/Data");
    const qint64 number = AMail.FEntryID.toLongLong();
    return number >= 1000 ? store + QLatin1Char('/') + QString::number(number / 1000) : store;
}

QString TScannerMacMail::MessageFile(const TMacMail& AMail, const QString& AGroupFolder)
{
    const QString base = AGroupFolder + QStringLiteral("/Messages/") + AMail.FEntryID;
    // The complete file is preferred; the ".partial.emlx" one is used only when it does not exist.
    QString file = base + QStringLiteral(".emlx");
    if (!QFileInfo::exists(file))
        file = base + QStringLiteral(".partial.emlx");
    if (!QFileInfo::exists(file))
        return {};
    if (!IsResolvedInsideFolder(VersionFolder(), file)) {
        AppLog().WriteLog(QStringLiteral("Message file outside the mail store skipped: ID = ") + AMail.FEntryID,
                          TLogLevel::Warnings);
        return {};
    }
    return file;
}

void TScannerMacMail::ReadAttachments(TMacMail& AMail, const QString& AGroupFolder)
{
    // Set before anything can fail or return early. A message without attachments thus keeps a
    // hash of its own identifier instead of a value shared by all such messages.
    AMail.FAttachmentHash = FNV1a32Hex(AMail.FEntryID);
    Guarded("Failed to parse attachments", [&] {
        TStoreDatabase& database = Connection();
        if (!database.IsOpen())
            return;
        TSqliteStatement query(database.Handle(),
                               "select ROWID, attachment_id, name from attachments where [message] = :ID");
        query.BindInt64(":ID", AMail.FEntryID.toLongLong());
        QString running;
        while (query.Step()) {
            const QString attachmentId = Text(query, 1);
            const QString name = Text(query, 2);
            QString digest;
            if (!AGroupFolder.isEmpty() && IsSafePathComponent(attachmentId) && IsSafePathComponent(name)) {
                const QString file = AGroupFolder + QStringLiteral("/Attachments/") + AMail.FEntryID
                                     + QLatin1Char('/') + attachmentId + QLatin1Char('/') + name;
                if (QFileInfo(file).isFile()) {
                    if (IsResolvedInsideFolder(VersionFolder(), file))
                        digest = FileMD5Hex(file);
                    else
                        AppLog().WriteLog(QStringLiteral("Attachment outside the mail store skipped: ID = ")
                                              + AMail.FEntryID,
                                          TLogLevel::Warnings);
                }
            }
            // An attachment that can be read adds the MD5 of its bytes, any other adds its name.
            // One readable file and a missing "b.txt" give 32 digits followed by "b.txt", and the
            // hash is taken over that joined text.
            running += digest.isEmpty() ? name : digest;
        }
        if (!running.isEmpty())
            AMail.FAttachmentHash = FNV1a32Hex(running);
    });
}

namespace {

// An emlx file: a line with the message's byte count, the message, then a
// property list. None when the count is missing or larger than the file.
std::optional<QByteArray> EmlxMessage(const QString& AFileName, const QString& AEntryID)
{
    const std::optional<QByteArray> file = ReadMessageFile(AFileName, AEntryID);
    if (!file)
        return std::nullopt;
    const QByteArray& data = *file;
    const qsizetype lineEnd = data.indexOf('\n');
    if (lineEnd < 0)
        return std::nullopt;
    bool ok = false;
    const qint64 count = data.left(lineEnd).trimmed().toLongLong(&ok);
    // The count must fit in what follows the first line. In a 10-byte file with its line break at
    // index 1, 8 bytes remain, so 8 is accepted and 9 is refused.
    if (!ok || count < 0 || count > data.size() - lineEnd - 1)
        return std::nullopt;
    return data.mid(lineEnd + 1, count);
}

} // namespace

void TScannerMacMail::ReadContent(TMacMail& AMail, const QString& AGroupFolder)
{
    // The identifier stands in for the text until real text is found, so a message whose file is
    // missing or malformed still has content of its own.
    AMail.FContent = AMail.FEntryID;
    Guarded("Failed to parse mail content", [&] {
        const QString fileName = AGroupFolder.isEmpty() ? QString() : MessageFile(AMail, AGroupFolder);
        if (fileName.isEmpty())
            return;
        const std::optional<QByteArray> data = EmlxMessage(fileName, AMail.FEntryID);
        const std::optional<TParsedMessage> message = data ? ParseMessage(*data) : std::nullopt;
        if (!message) {
            AppLog().WriteLog(QStringLiteral("Failed to parse mail content: malformed message file, ID = ")
                                  + AMail.FEntryID,
                              TLogLevel::Warnings);
            return;
        }
        if (!message->HasParts) {
            if (!message->Body.isEmpty())
                AMail.FContent = message->Body;
        } else {
            // Removes the identifier set above, or it would become part of the joined text.
            AMail.FContent.clear();
            for (const TParsedMessage::TTextPart& part : message->TextParts)
                AMail.FContent += HtmlToText(part.Text, QStringLiteral("body"));
            // Only the length: the content is the user's mail.
            AppLog().WriteLog(AMail.FEntryID + QStringLiteral(": content of %1 characters").arg(AMail.FContent.size()),
                              TLogLevel::All);
        }
        // Parts that yield no text leave the content empty, so the identifier is put back.
        if (AMail.FContent.isEmpty())
            AMail.FContent = AMail.FEntryID;
    });
}

// Fills a message once. A second thread waits on the message's lock and then finds it ready. Ready
// is set last, and also when no file could be read, so the fallback values then stay without
// another attempt.
void TScannerMacMail::FillMailData(TMacMail& AMail)
{
    std::lock_guard lock(AMail.FillLock());
    if (AMail.Ready())
        return;
    // The identifier becomes part of file names, so one that is no record number gets no group
    // folder and no file is opened for it.
    const QString group = IsRecordNumber(AMail.FEntryID) ? GroupFolder(AMail) : QString();
    ReadAttachments(AMail, group);
    ReadContent(AMail, group);
    AMail.SetReady(true);
    AMail.SetAnalyzed(AMail.Size());
}

QString TScannerMacMail::GetAttachmentHash(TMacMail& AMail)
{
    FillMailData(AMail);
    return AMail.FAttachmentHash;
}

QString TScannerMacMail::GetMailContent(TMacMail& AMail)
{
    FillMailData(AMail);
    return AMail.FContent;
}

// ScanFolder reads the result by position, with the deleted flag at 4, so the order of the columns
// matters. The exists tests return a message once even when it both lies in the mailbox and
// carries its label, where a join could repeat it.
QString TScannerMacMail::MessageQuery(const QString& AMailVersion)
{
    QString sql = QStringLiteral(
        "select m.[ROWID], m.[size], s.[subject], sa.[address] as sender_address, m.[deleted], \n"
        "       (select GROUP_CONCAT(ra.[address], ', ') from addresses ra, recipients r where r.[message_id] =  m.[ROWID] and ra.[ROWID] = r.[address_id]) as recipients, \n"
        "       datetime(coalesce(m.[date_last_viewed], m.[date_received], m.[date_sent]), 'unixepoch', 'localtime') as ModifiedDate, \n"
        "       datetime(m.[date_sent], 'unixepoch', 'localtime') as DateSent, \n"
        "       datetime(m.[date_received], 'unixepoch', 'localtime') as DateReceived \n"
        "  from messages m \n"
        "       left outer join subjects s on s.[ROWID] = m.[subject] \n"
        "       left outer join addresses sa on sa.[ROWID] = m.[sender] \n"
        " where exists (select 1 from mailboxes b where b.[ROWID] = m.[mailbox] and b.[ROWID] = :FolderID) \n"
        "    or exists (select 1 from labels l where l.[message_id] = m.[ROWID] and l.[mailbox_id] = :FolderID)");
    // For these versions the recipients table is read through other column names. The "r." prefix
    // limits the change to that table and leaves l.[message_id] of labels alone. An empty version
    // keeps the names as written above.
    if (AMailVersion.startsWith(QLatin1String("15")) || AMailVersion.startsWith(QLatin1String("16"))) {
        sql.replace(QLatin1String("r.[message_id]"), QLatin1String("r.[message]"));
        sql.replace(QLatin1String("r.[address_id]"), QLatin1String("r.[address]"));
    }
    return sql;
}
