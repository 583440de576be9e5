// The Apple Mail scanner: mailboxes, the scan of one mailbox, and the actions
// asked of the Mail application.

#include "uScanner.Mail.Mac.h"

#include "Common.AppLog.h"
#include "Common.FolderTree.h"
#include "Common.Guard.h"
#include "Common.ScriptRunner.h"
#include "uAppData.Connection.h"
#include "uAppSettings.h"
#include "uMailStore.h"
#include "uScanEngine.h"

#include <shared_mutex>

namespace {

// Presents Apple Mail accounts and mailboxes as folders, lists the messages of one mailbox, and
// has the Mail application delete, move or show them. Folder objects come from GetFolderByName or
// NewFolder, which turn a path into a number: negative for an account, positive for a mailbox, 0
// for unknown. The walk gets deeper levels from GetFolders and messages from ScanFolder, which
// reads the database through the calling thread's connection. Actions on messages go through
// AppleScript text built by MailboxClause and MessageClause, not through the database. Initialize
// drops the cached folders so that a new scan reads them again.
const TMacMailFolder* AsMacFolder(const TFolder* AFolder)
{
    return dynamic_cast<const TMacMailFolder*>(AFolder);
}

} // namespace

// ---- Folder and message --------------------------------------------------------------

TMacMailFolder::TMacMailFolder(TScannerMacMail& AScanner, const QString& AName, qint64 AFolderID)
    : TMailFolder(AName), FScanner(AScanner), FFolderID(AFolderID)
{
}

bool TMacMailFolder::Exists() const
{
    // Accounts have no row in the mailboxes table, so they are recognised by name before the
    // database is asked.
    if (FScanner.AccountKnown(DisplayName()))
        return true;
    return Guarded("Failed to check Mac Mail folder existance", [&] {
        TStoreDatabase& database = FScanner.Connection();
        if (!database.IsOpen())
            return false;
        TSqliteStatement query(database.Handle(), "select COUNT(*) from mailboxes where [ROWID] = :ID");
        query.BindInt64(":ID", FFolderID);
        return query.Step() && query.ColumnInt64(0) > 0;
    });
}

// True only when the database shows it: no mailbox lies below this one and its own count is 0. A
// database that is not open or a missing row gives false, so an account node, whose negative
// number matches no row, does not count as empty.
bool TMacMailFolder::IsEmpty() const
{
    return Guarded("Failed to check whether Mac Mail folder is empty", [&] {
        TStoreDatabase& database = FScanner.Connection();
        if (!database.IsOpen())
            return false;
        TSqliteStatement below(database.Handle(), "select COUNT(*) from mailboxes where [url] like :URL escape '\\'");
        // The URL is escaped because percent signs and underscores in it would otherwise act as
        // wildcards. The "/%" at the end requires a further level, so the mailbox does not match
        // itself.
        below.BindText(":URL", (QStringLiteral("%") + EscapeLikePattern(FScanner.GetFolderUrl(*this))
                                + QStringLiteral("/%")).toUtf8());
        if (!below.Step() || below.ColumnInt64(0) != 0)
            return false;
        TSqliteStatement count(database.Handle(), "select total_count from mailboxes where [ROWID] = :ID");
        count.BindInt64(":ID", FFolderID);
        return count.Step() && count.ColumnInt64(0) == 0;
    });
}

std::unique_ptr<TFolder> TMacMailFolder::Parent() const
{
    const QString parent = ParentName();
    return parent.isEmpty() ? nullptr : FScanner.GetFolderByName(parent);
}

// ---- Scanner ---------------------------------------------------------------------

void TScannerMacMail::Initialize()
{
    TMailScanner::Initialize();
    {
        // This lock is released before FOnceLock is taken, so the two are not nested here. The
        // emptied account map makes the next EnsureLoaded read accounts and folders again.
        std::unique_lock lock(FLock);
        FScanFolders.clear();
        FMailAccounts.clear();
        FAllFolders.clear();
    }
    std::lock_guard lock(FOnceLock);
    // Clearing the path makes the next Connection call search for the database again, and the new
    // generation makes each thread reopen its connection.
    FDatabasePath.clear();
    NewStoreGeneration();
}

TSettingsInfo TScannerMacMail::GetSettingsInfo()
{
    TSettingsInfo info = TMailScanner::GetSettingsInfo();
    info.SectionName = QStringLiteral("Mail.Settings");
    info.DataSectionName = QStringLiteral("Mail.Settings.Data");
    return info;
}

TScannerFeatures TScannerMacMail::SupportedFeatures()
{
    return {sfSkipZero, sfSkipRecycler, sfIncludeFileSize, sfScanSubdirs, sfViewFile, sfViewFileLocation,
            sfViewTrash, sfFileSizeLimits};
}

// Gives null for a file of another kind, so it serves as the type check that the unchecked casts
// in AttachmentHashOf and ContentOf need.
TMailInfo* TScannerMacMail::AsOwnMail(TFileInfo& AFile) const
{
    return dynamic_cast<TMacMail*>(&AFile);
}

QString TScannerMacMail::AttachmentHashOf(TMailInfo& AMail)
{
    // The cast is not checked at run time: the caller must pass a TMacMail.
    return GetAttachmentHash(static_cast<TMacMail&>(AMail));
}

QString TScannerMacMail::ContentOf(TMailInfo& AMail)
{
    return GetMailContent(static_cast<TMacMail&>(AMail));
}

bool TScannerMacMail::FolderExists(const TFolder& AFolder)
{
    return AsMacFolder(&AFolder) && AFolder.Exists();
}

// Returns a folder even for an unknown path, with the number 0, which the callers that add chosen
// folders test for. GetFolderID comes before the exclusive lock because it takes FLock itself. An
// unknown path is not remembered, so it is looked up anew next time.
std::unique_ptr<TMacMailFolder> TScannerMacMail::NewFolder(const QString& APath)
{
    const qint64 id = GetFolderID(APath);
    if (id != 0) {
        std::unique_lock lock(FLock);
        FScanFolders.insert(APath, id);
    }
    return std::make_unique<TMacMailFolder>(*this, APath, id);
}

std::unique_ptr<TFolder> TScannerMacMail::GetFolderByName(const QString& AFolderName)
{
    {
        // The inner block matters: NewFolder needs FLock exclusively, and asking for it with the
        // shared lock still held would block this thread for good.
        std::shared_lock lock(FLock);
        if (const auto it = FScanFolders.constFind(AFolderName); it != FScanFolders.cend())
            return std::make_unique<TMacMailFolder>(*this, AFolderName, it.value());
    }
    return NewFolder(AFolderName);
}

TFolders TScannerMacMail::GetFolders(const TFolder& AFolder, IWalkIntake&)
{
    TFolders result;
    if (!AsMacFolder(&AFolder))
        return result;
    // The direct children only: the walk reaches deeper levels through them.
    QString name = AFolder.Name();
    // Without this, "work/" and the child "INBOX" would join to "work//INBOX", which is no key of
    // the folder map.
    if (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    QStringList children;
    GetChildFolders(name, children);
    for (const QString& child : children)
        result.push_back(GetFolderByName(name + QLatin1Char('/') + child));
    return result;
}

QString TScannerMacMail::SelectPath()
{
    TFolderTreeSource source;
    // Accounts are the top level of the tree, and the levels below come from the same path map
    // that GetFolders walks.
    source.GetRoots = [this] { return GetAccountNames(); };
    source.HasChildren = [this](const QString& APath) { return HasChildFolders(APath); };
    source.GetChildren = [this](const QString& APath, QStringList& AList) { GetChildFolders(APath, AList); };
    return SelectTreeFolder(QStringLiteral("Please select folder"), source, isOutlook);
}

std::unique_ptr<TFolder> TScannerMacMail::SelectFolder()
{
    const QString path = SelectPath();
    if (path.isEmpty())
        return nullptr;
    std::unique_ptr<TMacMailFolder> folder = NewFolder(path);
    // An account has a negative number and is accepted; only 0, an unknown path, is refused. The
    // caller gets null both for this and for an empty path.
    if (folder->FolderID() == 0)
        return nullptr;
    return folder;
}

void TScannerMacMail::SelectFolders(TFolders& AFolders)
{
    const QString path = SelectPath();
    if (path.isEmpty())
        return;
    // A folder already in the list is not added a second time.
    for (const auto& folder : AFolders)
        if (folder && folder->DisplayName() == path)
            return;
    std::unique_ptr<TMacMailFolder> folder = NewFolder(path);
    if (folder->FolderID() != 0)
        AFolders.push_back(std::move(folder));
}

void TScannerMacMail::ScanFolder(TFolder& AFolder, bool, IWalkIntake& AIntake)
{
    auto* folder = dynamic_cast<TMacMailFolder*>(&AFolder);
    if (!folder)
        return;
    AppLog().WriteLog(QStringLiteral("Scanning ") + folder->DisplayName() + QStringLiteral("..."), TLogLevel::All);
    // Account nodes hold no messages of their own; their mailboxes come
    // through GetFolders.
    if (folder->FolderID() < 0)
        return;
    try {
        TStoreDatabase& database = Connection();
        if (!database.IsOpen())
            return;
        // The version decides the column names, so MailVersion should already be known here; while
        // it is empty the query keeps its default names.
        const QByteArray sql = MessageQuery(MailVersion()).toUtf8();
        TSqliteStatement query(database.Handle(), sql.constData());
        query.BindInt64(":FolderID", folder->FolderID());
        const bool skipTrash = Request().Search.SkipTrash;
        // The path of the folder's messages, as the account names it.
        const QString url = MailUrlDecode(GetFolderUrl(*folder));
        const QString accountId = GetFolderAccountId(*folder);
        const qsizetype at = accountId.isEmpty() ? -1 : url.indexOf(accountId);
        const QString path = at < 0 ? folder->Name()
                                    : GetFolderAccountName(*folder) + url.mid(at + accountId.size());
        // The status is tested before each step, so once the scan leaves this state no further row
        // is fetched.
        while (Host().Status() == ssScanFolders && query.Step()) {
            // Column 4 of MessageQuery is the message's deleted flag.
            if (skipTrash && query.ColumnInt64(4) != 0)
                continue;
            AddMailRecord(AIntake, path, query);
        }
    } catch (const std::exception& e) {
        // A damaged database ends this mailbox, not the scan.
        AppLog().WriteLogException(QStringLiteral("Failed to scan Mac Mail folder ") + folder->DisplayName(), e);
    }
}

bool TScannerMacMail::AddMailRecord(IWalkIntake& AIntake, const QString& APath, const TSqliteStatement& AQuery)
{
    // APath stays with the message: GetMailAccountName and GetMailMailboxName later split it to
    // address the message in scripts.
    return AddMailRow(AIntake, std::make_unique<TMacMail>(*this, APath), AQuery, 5);
}

// Mail is asked for the name of its trash once, and the answer is kept for later calls. A failed
// or empty answer is not kept, so the next call asks again. The lock is not held while the script
// runs, so several threads may ask at the same time.
bool TScannerMacMail::IsTrashFolder(const TFolder& AFolder)
{
    const auto* folder = AsMacFolder(&AFolder);
    if (!folder)
        return false;
    QString trash;
    {
        std::lock_guard lock(FOnceLock);
        trash = FTrashName;
    }
    if (trash.isEmpty()) {
        QString answer;
        if (!RunMailScript(QStringLiteral("return name of trash mailbox"), answer)) {
            AppLog().WriteLog(QStringLiteral("Failed to get Trash name: ") + answer, TLogLevel::Warnings);
            return false;
        }
        trash = answer.trimmed();
        if (trash.isEmpty())
            return false;
        std::lock_guard lock(FOnceLock);
        FTrashName = trash;
    }
    // The trash of any account, and every mailbox below it.
    const QString mailbox = MailUrlDecode(GetFolderMailboxName(*folder));
    // With the trash named "Trash", both "trash" and "Trash/Old" match. The slash in the second
    // test keeps "Trashed" out.
    return mailbox.compare(trash, Qt::CaseInsensitive) == 0
           || mailbox.startsWith(trash + QLatin1Char('/'), Qt::CaseInsensitive);
}

// ---- Scripts ----------------------------------------------------------------------

QString TScannerMacMail::MailboxClause(const QString& AMailbox, const QString& AAccount)
{
    QString clause = QStringLiteral("mailbox \"") + EscapeAppleScriptString(AMailbox) + QLatin1Char('"');
    if (AAccount != LocalAccountName())
        clause += QStringLiteral(" of account \"") + EscapeAppleScriptString(AAccount) + QLatin1Char('"');
    return clause;
}

// The identifier is inserted as it stands, so callers check Exists() before they build this
// clause.
QString TScannerMacMail::MessageClause(const TMacMail& AMail)
{
    return QStringLiteral("(some message whose id is ") + AMail.FEntryID + QStringLiteral(") of ")
           + MailboxClause(GetMailMailboxName(AMail), GetMailAccountName(AMail));
}

bool TScannerMacMail::DeleteFile(TFileInfo& AFile, bool)
{
    auto* mail = dynamic_cast<TMacMail*>(&AFile);
    // The identifier goes into the script unquoted: only a record number may.
    if (!mail || !mail->Exists())
        return false;
    return RunMessageScript(QStringLiteral("delete ") + MessageClause(*mail),
                            QStringLiteral("Failed to delete mail: ID = ") + mail->FEntryID + QLatin1Char(' '));
}

// The message is first put into the variable m and then moved. Both the message and the target are
// named by mailbox and account, so a move may cross accounts.
bool TScannerMacMail::MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool)
{
    auto* mail = dynamic_cast<TMacMail*>(&AFile);
    const auto* dest = AsMacFolder(ADestFolder);
    if (!mail || !dest || !mail->Exists())
        return false;
    const QString script = QStringLiteral("set m to ") + MessageClause(*mail) + QStringLiteral("\nmove m to ")
                           + MailboxClause(GetFolderMailboxName(*dest), GetFolderAccountName(*dest));
    if (!RunMessageScript(script, QStringLiteral("Failed to move mail to a new folder ")))
        return false;
    // Set only after the script has succeeded, so a failed move leaves the record without a new
    // location.
    mail->SetDestLocation(dest->Name());
    return true;
}

void TScannerMacMail::ShowFile(TFileInfo& AFile)
{
    auto* mail = dynamic_cast<TMacMail*>(&AFile);
    if (!mail || !mail->Exists())
        return;
    // The windows are brought back from the Dock before the message is opened.
    RunMessageScript(QStringLiteral("activate\nset miniaturized of windows to false\nset m to ") + MessageClause(*mail)
                         + QStringLiteral("\nopen m"),
                     QStringLiteral("Failed to display mail"));
}

void TScannerMacMail::ShowFileLocation(TFileInfo& AFile)
{
    auto* mail = dynamic_cast<TMacMail*>(&AFile);
    if (!mail || !mail->Exists())
        return;
    // The mailbox is selected before the message, and the variable myFolder serves both the search
    // for the message and the selection.
    RunMessageScript(QStringLiteral("activate\nset miniaturized of windows to false\nset myFolder to ")
                         + MailboxClause(GetMailMailboxName(*mail), GetMailAccountName(*mail))
                         + QStringLiteral("\nset myMessage to (some message whose id is ") + mail->FEntryID
                         + QStringLiteral(") of myFolder\n"
                                          "set selected mailboxes of message viewers to {myFolder}\n"
                                          "set selected messages of message viewers to {myMessage}"),
                     QStringLiteral("Failed to display mail location"));
}

// AFile only shows that the request concerns an Apple Mail message; it need not exist any more.
// The script uses Mail's own term for the trash mailbox, so the name kept by IsTrashFolder is not
// needed.
void TScannerMacMail::ShowTrashFolder(TFileInfo* AFile)
{
    if (!AFile || !dynamic_cast<TMacMail*>(AFile))
        return;
    RunMessageScript(QStringLiteral("activate\nset miniaturized of windows to false\n"
                                    "set selected mailboxes of message viewers to {trash mailbox}"),
                     QStringLiteral("Failed to display trash folder"));
}
