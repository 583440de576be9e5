#pragma once

// The Outlook scanner: reads the "Outlook.sqlite" database of Outlook for Mac
// and its message data files (never writing them) and asks the Outlook
// application, through the script runner, for every change.

#include "uScanner.Mail.h"

#include <QHash>

class TScannerOutlookMail;
class TSqliteStatement;
class TStoreDatabase;

// An Outlook folder or an account's root folder, by its record number.
class TOutlookFolder : public TMailFolder
{
public:
    TOutlookFolder(TScannerOutlookMail& AScanner, const QString& APath, qint64 AFolderID);

    bool Exists() const override;
    bool IsEmpty() const override;
    std::unique_ptr<TFolder> Parent() const override;
    // Asks Outlook to move the folder to the deleted items; never a special
    // folder or an account's root.
    bool Delete() override;

    qint64 FolderID() const { return FFolderID; }

private:
    friend class TScannerOutlookMail;
    TScannerOutlookMail& FScanner;
    qint64 FFolderID = 0;
    mutable QString FFolderType;  // read on first use
    mutable bool FFolderTypeRead = false;
};

class TOutlookMail : public TMailInfo
{
public:
    using TMailInfo::TMailInfo;
};

// What does not depend on the store: name, settings, folder existence.
class TAbstractScannerOutlookMail : public TMailScanner
{
public:
    QString GetName() override { return QStringLiteral("Outlook Mail"); }
    TSettingsInfo GetSettingsInfo() override;
    bool FolderExists(const TFolder& AFolder) override;
};

class TScannerOutlookMail : public TAbstractScannerOutlookMail
{
public:
    static QString GetOutlookDatabasePath();
    // The registration condition: a database, and Outlook answering version 15 or 16.
    static bool IsOutlookAvailable();
    static bool RunOutlookScript(const QString& AScript, QString& AOutput);

    void Initialize() override;
    TScannerFeatures SupportedFeatures() override;
    TProgressMethod ProgressMethod() override { return spmDataSize; }
    std::unique_ptr<TFolder> GetFolderByName(const QString& AFolderName) override;
    TFolders GetFolders(const TFolder& AFolder, IWalkIntake& AIntake) override;
    std::unique_ptr<TFolder> SelectFolder() override;
    void SelectFolders(TFolders& AFolders) override;
    void ScanFolder(TFolder& AFolder, bool AIsTopLevel, IWalkIntake& AIntake) override;
    bool IsTrashFolder(const TFolder& AFolder) override;
    bool IsTempFolder(const TFolder& AFolder) override;
    bool DeleteFile(TFileInfo& AFile, bool APermanently) override;
    bool MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool AKeepFolderStructure) override;
    void ShowFile(TFileInfo& AFile) override;
    void ShowFileLocation(TFileInfo& AFile) override;
    void ShowTrashFolder(TFileInfo* AFile) override;
    virtual bool AddMailRecord(IWalkIntake& AIntake, const QString& APath, const TSqliteStatement& AQuery);

    // ---- The store ----
    TStoreDatabase& Connection();
    QStringList GetOutlookAccountNames();
    qint64 GetOutlookFolderID(const QString& APath);
    bool HasOutlookChildFolders(const QString& APath);
    void GetOutlookChildFolders(const QString& APath, QStringList& AList);
    // Whether the folder or one of its ancestors has the special type.
    bool HasSpecialFolderType(const TOutlookFolder& AFolder, int AType);
    QString FolderType(const TOutlookFolder& AFolder);
    // Fills content and attachment fingerprint together, once.
    void ExtractOutlookContent(TOutlookMail& AMail);
    QString GetOutlookAttachmentHash(TOutlookMail& AMail);
    QString GetOutlookMailContent(TOutlookMail& AMail);

protected:
    TMailInfo* AsOwnMail(TFileInfo& AFile) const override;
    QString AttachmentHashOf(TMailInfo& AMail) override;
    QString ContentOf(TMailInfo& AMail) override;

private:
    // Caller holds FLock for writing.
    void LoadOutlookAccounts();
    qint64 RootFolderID(TStoreDatabase& ADatabase, qint64 AAccount);
    void Remember(const QString& APath, qint64 AId);
    QString SelectPath();
    std::unique_ptr<TOutlookFolder> KnownFolder(const QString& APath);
    // The message's data file, checked to lie beside the database.
    QString DataFile(TStoreDatabase& ADatabase, const TOutlookMail& AMail);
    static bool RunMessageScript(const QString& AScript, const QString& AFailureText)
    {
        return RunActionScript(&RunOutlookScript, AScript, AFailureText);
    }

    QHash<QString, qint64> FScanFolders;
    QHash<QString, qint64> FMailAccounts;
    std::mutex FPathLock;
    QString FDatabasePath;
};
