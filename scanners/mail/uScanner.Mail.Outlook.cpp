// The Outlook scanner: folders, the scan of one folder, and the actions asked
// of the Outlook application.

#include "uScanner.Mail.Outlook.h"

#include "Common.AppLog.h"
#include "Common.CodeUtils.h"
#include "Common.FolderTree.h"
#include "Common.Guard.h"
#include "uAppData.Connection.h"
#include "uAppSettings.h"
#include "uMailStore.h"
#include "uScanEngine.h"

#include <shared_mutex>

namespace {

// Value of Folder_SpecialFolderType that IsTrashFolder looks for. The column is read as text, so
// HasSpecialFolderType turns the number into text before comparing.
constexpr int kDeletedItemsType = 9;
// The value IsTempFolder looks for, compared in the same way.
constexpr int kTemporaryType = 103;

// Gives null for a null pointer as well as for a folder of another scanner, so callers such as
// MoveFile need only one test.
const TOutlookFolder* AsOutlookFolder(const TFolder* AFolder)
{
    return dynamic_cast<const TOutlookFolder*>(AFolder);
}

// Counts one number from the store; false when the statement fails.
bool CountOf(TStoreDatabase& ADatabase, const char* ASql, qint64 AId, qint64& ACount)
{
    // The SQL has to name its parameter ":RecordID", whichever column it is compared with, and
    // return the count in the first column. ACount keeps its old value when there is no row.
    TSqliteStatement query(ADatabase.Handle(), ASql);
    query.BindInt64(":RecordID", AId);
    if (!query.Step())
        return false;
    ACount = query.ColumnInt64(0);
    return true;
}

} // namespace

// ---- Folder and message ------------------------------------------------------------

TOutlookFolder::TOutlookFolder(TScannerOutlookMail& AScanner, const QString& APath, qint64 AFolderID)
    : TMailFolder(APath), FScanner(AScanner), FFolderID(AFolderID)
{
}

// Asks the store each time instead of trusting the number held here, since the folder may have
// been deleted in Outlook after this object was made.
bool TOutlookFolder::Exists() const
{
    return Guarded("Failed to check Outlook folder existance", [&] {
        TStoreDatabase& database = FScanner.Connection();
        qint64 count = 0;
        return database.IsOpen()
               && CountOf(database, "select COUNT(*) from Folders where [Record_RecordID] = :RecordID", FFolderID, count)
               && count > 0;
    });
}

// Empty means no subfolders and no messages. A closed database or a failed count answers false, so
// a folder whose content is unknown is not reported as empty. Messages are counted only once the
// folder is known to have no subfolders.
bool TOutlookFolder::IsEmpty() const
{
    return Guarded("Failed to check whether Outlook folder is empty", [&] {
        TStoreDatabase& database = FScanner.Connection();
        qint64 folders = -1;
        qint64 mails = -1;
        return database.IsOpen()
               && CountOf(database, "select COUNT(*) from Folders where [Folder_ParentID] = :RecordID", FFolderID,
                          folders)
               && folders == 0
               && CountOf(database, "select COUNT(*) from Mail where [Record_FolderID] = :RecordID", FFolderID, mails)
               && mails == 0;
    });
}

// Null has two causes: the path has no parent part, or the scanner cannot find the parent in the
// store. The object is new on each call and belongs to the caller.
std::unique_ptr<TFolder> TOutlookFolder::Parent() const
{
    const QString parent = ParentName();
    return parent.isEmpty() ? nullptr : FScanner.GetFolderByName(parent);
}

bool TOutlookFolder::Delete()
{
    // An account's root or a special folder (inbox, sent, deleted items...)
    // belongs to Outlook itself.
    const QString type = FScanner.FolderType(*this);
    // An empty type or "0" marks an ordinary folder. A folder without a parent is refused whatever
    // its type, which covers the account's root.
    if (!Parent() || (!type.isEmpty() && type != QLatin1String("0"))) {
        AppLog().WriteLog(QStringLiteral("Failed to delete folder: ID = ") + QString::number(FFolderID)
                              + QStringLiteral(" special folder"),
                          TLogLevel::Warnings);
        return false;
    }
    QString answer;
    // The folder is moved to the deleted items of its own account, not erased. The account is
    // asked from the folder, so the script suits a store with several accounts.
    const QString script = QStringLiteral("set fld to mail folder id %1\rset acc to account of fld\r"
                                          "move fld to deleted items of acc")
                               .arg(FFolderID);
    if (TScannerOutlookMail::RunOutlookScript(script, answer))
        return true;
    AppLog().WriteLog(QStringLiteral("Failed to delete folder: ID = ") + QString::number(FFolderID)
                          + QLatin1Char(' ') + answer,
                      TLogLevel::Warnings);
    return false;
}

// ---- Scanner ---------------------------------------------------------------------

TSettingsInfo TAbstractScannerOutlookMail::GetSettingsInfo()
{
    // Keeps the settings of the mail scanner base and replaces only the two section names, so that
    // Outlook's values are stored under their own headings.
    TSettingsInfo info = TMailScanner::GetSettingsInfo();
    info.SectionName = QStringLiteral("Outlook.Settings");
    info.DataSectionName = QStringLiteral("Outlook.Settings.Data");
    return info;
}

// A folder that belongs to another scanner is answered with false before the database is asked.
bool TAbstractScannerOutlookMail::FolderExists(const TFolder& AFolder)
{
    return AsOutlookFolder(&AFolder) && AFolder.Exists();
}

// Forgets everything learned from the store: folder numbers, accounts and the database path. The
// next call that needs them loads them again, so a profile changed between scans is picked up.
void TScannerOutlookMail::Initialize()
{
    TAbstractScannerOutlookMail::Initialize();
    {
        // The block releases FLock before FPathLock is taken. LoadOutlookAccounts holds the first
        // while it takes the second, so holding them here in the opposite order could deadlock.
        std::unique_lock lock(FLock);
        FScanFolders.clear();
        FMailAccounts.clear();
    }
    std::lock_guard lock(FPathLock);
    FDatabasePath.clear();
    NewStoreGeneration();
}

TScannerFeatures TScannerOutlookMail::SupportedFeatures()
{
    return {sfSkipTemporary, sfSkipZero,   sfSkipRecycler, sfIncludeFileSize,  sfScanSubdirs,
            sfRemoveEmptyFolders, sfViewFile, sfViewTrash, sfFileSizeLimits, sfDelete};
}

TMailInfo* TScannerOutlookMail::AsOwnMail(TFileInfo& AFile) const
{
    return dynamic_cast<TOutlookMail*>(&AFile);
}

QString TScannerOutlookMail::AttachmentHashOf(TMailInfo& AMail)
{
    // The cast is not checked at run time: AMail has to be a TOutlookMail, the kind AsOwnMail
    // returns.
    return GetOutlookAttachmentHash(static_cast<TOutlookMail&>(AMail));
}

QString TScannerOutlookMail::ContentOf(TMailInfo& AMail)
{
    return GetOutlookMailContent(static_cast<TOutlookMail&>(AMail));
}

// Makes a folder object only for a path that resolves to a number, so one obtained here never
// carries 0. Scanner and folder are tied together: the object keeps a reference to this scanner
// and must not outlive it.
std::unique_ptr<TOutlookFolder> TScannerOutlookMail::KnownFolder(const QString& APath)
{
    const qint64 id = GetOutlookFolderID(APath);
    if (id == 0)
        return nullptr;
    // GetOutlookFolderID stores paths rebuilt from their parts. This also stores the path as it
    // was given, so a spelling such as "work//Inbox" is found directly next time.
    Remember(APath, id);
    return std::make_unique<TOutlookFolder>(*this, APath, id);
}

std::unique_ptr<TFolder> TScannerOutlookMail::GetFolderByName(const QString& AFolderName)
{
    return KnownFolder(AFolderName);
}

// Returns direct children only. Their numbers come straight from the rows, so no path has to be
// resolved. If reading fails midway, the error is logged and the folders collected so far are
// still returned.
TFolders TScannerOutlookMail::GetFolders(const TFolder& AFolder, IWalkIntake&)
{
    TFolders result;
    const auto* folder = AsOutlookFolder(&AFolder);
    if (!folder)
        return result;
    try {
        TStoreDatabase& database = Connection();
        if (!database.IsOpen())
            return result;
        TSqliteStatement query(database.Handle(),
                               "select Record_RecordID, Folder_Name from Folders where [Folder_ParentID] = :ParentID");
        query.BindInt64(":ParentID", folder->FolderID());
        while (query.Step()) {
            // A "/" in a name is shown as its stand-in: one level, not two.
            const QString name = NameToPathElement(QString::fromUtf8(query.ColumnText(1)));
            if (name.isEmpty())
                continue;
            result.push_back(
                std::make_unique<TOutlookFolder>(*this, folder->Name() + QLatin1Char('/') + name, query.ColumnInt64(0)));
        }
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to enumerate Outlook folders"), e);
    }
    return result;
}

// The picker gets its tree through three callbacks: the accounts as roots, a test for children,
// and the names one level down. Paths are joined with "/" from the names they return, the form
// GetOutlookFolderID takes apart again. An empty result is treated by both callers as no choice.
QString TScannerOutlookMail::SelectPath()
{
    TFolderTreeSource source;
    source.GetRoots = [this] { return GetOutlookAccountNames(); };
    source.HasChildren = [this](const QString& APath) { return HasOutlookChildFolders(APath); };
    source.GetChildren = [this](const QString& APath, QStringList& AList) { GetOutlookChildFolders(APath, AList); };
    return SelectTreeFolder(QStringLiteral("Please select folder"), source, isOutlook);
}

std::unique_ptr<TFolder> TScannerOutlookMail::SelectFolder()
{
    const QString path = SelectPath();
    return path.isEmpty() ? nullptr : KnownFolder(path);
}

void TScannerOutlookMail::SelectFolders(TFolders& AFolders)
{
    const QString path = SelectPath();
    if (path.isEmpty())
        return;
    // A folder already in the list is not added twice. Names are compared exactly, including case,
    // and empty entries in the list are passed over.
    for (const auto& folder : AFolders)
        if (folder && folder->Name() == path)
            return;
    // A path that no longer resolves adds nothing, so the list receives no null entry from here.
    if (std::unique_ptr<TOutlookFolder> folder = KnownFolder(path))
        AFolders.push_back(std::move(folder));
}

// Reads the messages of this one folder; subfolders are not visited here. Each row goes to
// AddMailRecord as it is fetched, so the result is never held in memory as a whole.
void TScannerOutlookMail::ScanFolder(TFolder& AFolder, bool, IWalkIntake& AIntake)
{
    const auto* folder = AsOutlookFolder(&AFolder);
    if (!folder)
        return;
    try {
        TStoreDatabase& database = Connection();
        if (!database.IsOpen())
            return;
        // The dates are stored as seconds since 1970 and turned by SQLite into local date and time
        // text; a stored 0 becomes the start of 1970 shifted to the local zone, and a null stays
        // null.
        TSqliteStatement query(
            database.Handle(),
            "select Record_RecordID, Message_Size, Message_NormalizedSubject, Message_SenderList, "
            "Message_RecipientList, PathToDataFile, datetime(Record_ModDate, 'unixepoch', 'localtime') Record_ModDate, "
            "datetime(Message_TimeSent, 'unixepoch', 'localtime') Message_TimeSent, "
            "datetime(Message_TimeReceived, 'unixepoch', 'localtime') Message_TimeReceived from Mail where "
            "[Record_FolderID] = :FolderID");
        query.BindInt64(":FolderID", folder->FolderID());
        // The status is tested before each row, so stopping or pausing the scan ends the loop
        // without fetching another one.
        while (Host().Status() == ssScanFolders && query.Step())
            AddMailRecord(AIntake, folder->Name(), query);
    } catch (const std::exception& e) {
        // A damaged database ends this folder, not the scan.
        AppLog().WriteLogException(QStringLiteral("Failed to scan Outlook folder ") + folder->DisplayName(), e);
    }
}

bool TScannerOutlookMail::AddMailRecord(IWalkIntake& AIntake, const QString& APath, const TSqliteStatement& AQuery)
{
    // The new message carries the path of the folder being scanned, and its ownership passes to
    // AddMailRow together with the row.
    return AddMailRow(AIntake, std::make_unique<TOutlookMail>(*this, APath), AQuery, 4);
}

// Subfolders of the deleted items count as trash too, because HasSpecialFolderType climbs through
// the parents. A folder of another scanner is never trash here.
bool TScannerOutlookMail::IsTrashFolder(const TFolder& AFolder)
{
    const auto* folder = AsOutlookFolder(&AFolder);
    return folder && HasSpecialFolderType(*folder, kDeletedItemsType);
}

bool TScannerOutlookMail::IsTempFolder(const TFolder& AFolder)
{
    const auto* folder = AsOutlookFolder(&AFolder);
    return folder && HasSpecialFolderType(*folder, kTemporaryType);
}

// ---- Scripts ----------------------------------------------------------------------

bool TScannerOutlookMail::DeleteFile(TFileInfo& AFile, bool APermanently)
{
    auto* mail = dynamic_cast<TOutlookMail*>(&AFile);
    // The identifier goes into the script as a number: only a record number may.
    if (!mail || !mail->Exists())
        return false;
    // For record 42 the script is "permanently delete message id 42", or the same without the
    // first word. Which form runs depends only on APermanently.
    return RunMessageScript((APermanently ? QStringLiteral("permanently delete message id ")
                                          : QStringLiteral("delete message id "))
                                + mail->FEntryID,
                            QStringLiteral("Failed to delete mail: ID = ") + mail->FEntryID + QLatin1Char(' '));
}

// The last argument is ignored: the message goes directly into the destination, and no folder
// structure is rebuilt there. A missing destination, or one from another scanner, gives false and
// no script is run.
bool TScannerOutlookMail::MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool)
{
    auto* mail = dynamic_cast<TOutlookMail*>(&AFile);
    const auto* dest = AsOutlookFolder(ADestFolder);
    if (!mail || !dest || !mail->Exists())
        return false;
    return RunMessageScript(QStringLiteral("set m to message id ") + mail->FEntryID
                                + QStringLiteral("\nset f to mail folder id ") + QString::number(dest->FolderID())
                                + QStringLiteral("\nmove m to f"),
                            QStringLiteral("Failed to move mail to a new folder "));
}

// The window is brought up before the message is opened: Outlook is activated and minimised
// windows are restored. A message no longer in the store is passed over silently.
void TScannerOutlookMail::ShowFile(TFileInfo& AFile)
{
    auto* mail = dynamic_cast<TOutlookMail*>(&AFile);
    if (mail && mail->Exists())
        RunMessageScript(QStringLiteral("activate\nset miniaturized of windows to false\nset m to message id ")
                             + mail->FEntryID + QStringLiteral("\nopen m"),
                         QStringLiteral("Failed to display mail"));
}

// Selects the folder that holds the message at this moment, asked from Outlook itself, so it is
// right even if the message was moved after the scan. The message is not opened or selected.
void TScannerOutlookMail::ShowFileLocation(TFileInfo& AFile)
{
    auto* mail = dynamic_cast<TOutlookMail*>(&AFile);
    if (mail && mail->Exists())
        RunMessageScript(QStringLiteral("activate\nset miniaturized of windows to false\nset f to folder of message id ")
                             + mail->FEntryID + QStringLiteral("\nset selected folder to f"),
                         QStringLiteral("Failed to display folder"));
}

// AFile may be null; the cast then gives null and nothing happens. The trash is reached from the
// message through its folder and account, because each account has its own deleted items. Without
// a message there is no account to start from.
void TScannerOutlookMail::ShowTrashFolder(TFileInfo* AFile)
{
    auto* mail = dynamic_cast<TOutlookMail*>(AFile);
    if (mail && mail->Exists())
        RunMessageScript(QStringLiteral("activate\nset miniaturized of windows to false\nset f to folder of message id ")
                             + mail->FEntryID
                             + QStringLiteral("\nset a to account of f\nset d to deleted items of a\n"
                                              "set selected folder to d"),
                         QStringLiteral("Failed to display trash folder"));
}
