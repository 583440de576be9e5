#pragma once

// The Apple Mail scanner: reads Mail's "Envelope Index" database and message
// files (never writing them) and asks the Mail application, through the
// script runner, for every change to a message.

#include "uScanner.Mail.h"

#include <QMap>
#include <QHash>

#include <mutex>

class TScannerMacMail;
class TSqliteStatement;
class TStoreDatabase;

// A mailbox's record number and its URL exactly as stored.
struct TMacMailFolderInfo
{
    qint64 RowID = 0;
    QString Url;
};

// A mailbox (record number 0 or more), an account node (below zero), or a
// path the store does not know (0).
class TMacMailFolder : public TMailFolder
{
public:
    TMacMailFolder(TScannerMacMail& AScanner, const QString& AName, qint64 AFolderID);

    bool Exists() const override;
    bool IsEmpty() const override;
    std::unique_ptr<TFolder> Parent() const override;

    qint64 FolderID() const { return FFolderID; }

private:
    friend class TScannerMacMail;
    TScannerMacMail& FScanner;
    qint64 FFolderID = 0;
    // Filled on first use by the scanner's naming routines.
    mutable QString FUrl;
    mutable QString FAccountName;
    mutable QString FAccountId;
};

// One message of the store.
class TMacMail : public TMailInfo
{
public:
    using TMailInfo::TMailInfo;
};

class TScannerMacMail : public TMailScanner
{
public:
    // Where Mail keeps its database below the home folder: the newest of
    // V10 down to V5; empty when none exists.
    static QString GetMailDatabasePath();
    // The registration condition: a database, and Mail answering a version
    // from 11 to 16 (kept as MailVersion).
    static bool IsMailAvailable();
    static QString MailVersion();
    // Runs the lines inside a tell block of Mail; failures are logged.
    static bool RunMailScript(const QString& AScript, QString& AOutput);

    void Initialize() override;
    QString GetName() override { return QStringLiteral("Mac Mail"); }
    TSettingsInfo GetSettingsInfo() override;
    TScannerFeatures SupportedFeatures() override;
    TProgressMethod ProgressMethod() override { return spmDataSize; }
    bool FolderExists(const TFolder& AFolder) override;
    std::unique_ptr<TFolder> GetFolderByName(const QString& AFolderName) override;
    TFolders GetFolders(const TFolder& AFolder, IWalkIntake& AIntake) override;
    std::unique_ptr<TFolder> SelectFolder() override;
    void SelectFolders(TFolders& AFolders) override;
    void ScanFolder(TFolder& AFolder, bool AIsTopLevel, IWalkIntake& AIntake) override;
    bool IsTempFolder(const TFolder&) override { return false; }
    bool IsTrashFolder(const TFolder& AFolder) override;
    bool DeleteFile(TFileInfo& AFile, bool APermanently) override;
    bool MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool AKeepFolderStructure) override;
    bool PutBack(TFileInfo&) override { return false; }
    void ShowFile(TFileInfo& AFile) override;
    void ShowFileLocation(TFileInfo& AFile) override;
    void ShowTrashFolder(TFileInfo* AFile) override;
    // One query row to one message, handed to the engine.
    virtual bool AddMailRecord(IWalkIntake& AIntake, const QString& APath, const TSqliteStatement& AQuery);

    // ---- The store, as the picker and the items see it ----
    QStringList GetAccountNames();
    bool HasChildFolders(const QString& APath);
    void GetChildFolders(const QString& APath, QStringList& AList);
    qint64 GetFolderID(const QString& APath);
    QString GetFolderAccountName(const TMacMailFolder& AFolder);
    QString GetFolderAccountId(const TMacMailFolder& AFolder);
    QString GetFolderUrl(const TMacMailFolder& AFolder);
    QString GetFolderMailboxName(const TMacMailFolder& AFolder);
    QString GetMailAccountName(const TMacMail& AMail);
    QString GetMailMailboxName(const TMacMail& AMail);
    QString GetMailUUID();
    // The message's mailbox folder on disk, checked to lie inside the store.
    QString GetMailboxPath(const TMacMail& AMail);
    // Reads the attachment fingerprint and the content together, once.
    void FillMailData(TMacMail& AMail);
    QString GetAttachmentHash(TMacMail& AMail);
    QString GetMailContent(TMacMail& AMail);
    // The message query of one mailbox, for the Mail version in use.
    static QString MessageQuery(const QString& AMailVersion);
    // The local account's name ("On My Mac", translated).
    static QString LocalAccountName();
    TStoreDatabase& Connection();
    bool AccountKnown(const QString& AName);

protected:
    TMailInfo* AsOwnMail(TFileInfo& AFile) const override;
    QString AttachmentHashOf(TMailInfo& AMail) override;
    QString ContentOf(TMailInfo& AMail) override;

private:
    // Loads accounts and mailboxes when none are known; takes FLock itself.
    void EnsureLoaded();
    // Caller holds FLock for writing.
    void LoadMailAccountsAndFolders();
    void AddFolders(TStoreDatabase& ADatabase, const QString& AAccountName, const QString& AAccountId,
                    const char* ASql, const QString& APattern);
    QString VersionFolder();
    QString MessageFile(const TMacMail& AMail, const QString& AGroupFolder);
    QString GroupFolder(const TMacMail& AMail);
    void ReadAttachments(TMacMail& AMail, const QString& AGroupFolder);
    void ReadContent(TMacMail& AMail, const QString& AGroupFolder);
    QString SelectPath();
    std::unique_ptr<TMacMailFolder> NewFolder(const QString& APath);
    // "mailbox "..." of account "..."", without the account part for the local one.
    static QString MailboxClause(const QString& AMailbox, const QString& AAccount);
    QString MessageClause(const TMacMail& AMail);
    static bool RunMessageScript(const QString& AScript, const QString& AFailureText)
    {
        return RunActionScript(&RunMailScript, AScript, AFailureText);
    }

    // Mailbox path (exact: two mailboxes may differ only in case) to identifier.
    QHash<QString, qint64> FScanFolders;
    QMap<QString, TMacMailFolderInfo> FAllFolders;
    QMap<QString, QString> FMailAccounts;
    std::mutex FOnceLock;  // FTrashName, FUUID, FDatabasePath
    QString FTrashName;
    QString FUUID;
    QString FDatabasePath;
};
