#pragma once

// What the mail scanners share: a mailbox is a folder, a message is an item,
// and which message fields make two messages duplicates is the user's choice
// (the e-mail options of the settings, read whenever an operation runs).

#include "uScanTypes.h"

#include <QDateTime>
#include <QString>

#include <mutex>
#include <shared_mutex>

struct TEmailScanInfo;
class TMailScanner;
class TSqliteStatement;

// A mailbox or an account node, named by its mailbox path: the account, then
// each mailbox level, joined by "/" (percent escapes may remain in it).
class TMailFolder : public TFolder
{
public:
    using TFolder::TFolder;
    // The name URL-decoded; the raw name when it does not decode.
    QString DisplayName() const override;

protected:
    // The name before the last "/" (one trailing "/" ignored); empty at the top.
    QString ParentName() const;
};

// One stored message.
class TMailInfo : public TFileInfo
{
public:
    // APath: the mailbox path the message lies in; AScanner: the store's
    // scanner, which reads fingerprint and content.
    TMailInfo(TMailScanner& AScanner, const QString& APath);

    QString Name() const override { return FSubject; }
    QString DisplayName() const override { return FSubject; }
    QString NameNoExt() const override { return FSubject; }
    QString Extension() const override { return FSubject; }
    QString FullName() const override;
    QString UUID() const override;
    // Both stores number their messages: only a record number above 0 names one.
    bool Exists() const override;
    // The preliminary pass reads fingerprint and content when an option needs them.
    void PrepareForComparison(const TContentWork& AWork, bool APreliminary) override;
    // The name of the mailbox the message was moved to, as stored.
    QString DestDir() const override { return TFileInfo::DestLocation(); }
    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override;
    virtual QString GetFolderPath() const { return Path(); }

    void SetSize(std::int64_t AValue) { FSize = AValue; }
    void SetModified(const QDateTime& AValue) { FModified = AValue; }

    // Filled once per message by the store (fingerprint and content together);
    // the lock makes a late first use from two comparison workers safe.
    std::mutex& FillLock() { return FFillLock; }

    QString FAttachmentHash;
    QString FContent;
    QString FEntryID;     // the store's record number, as text
    QString FRecipients;
    QString FSender;
    QString FSubject;
    QDateTime FTimeReceived;  // local time; invalid when the store has none
    QDateTime FTimeSent;

private:
    TMailScanner& FScanner;
    std::mutex FFillLock;
};

// The scanner base of the mail stores: bucket keys, preliminary analysis, skip
// rules, result columns, put-back and the similarity rule. A store scanner
// supplies its message class and its routines for fingerprint and content.
class TMailScanner : public TScanner
{
public:
    QStringList GetBucketKeys(const TFileInfo& AFile) override;
    bool AreSimilar(TFileInfo& A, TFileInfo& B) override;
    bool AnalyzeFiles(TFileList& AFileList, bool APreliminary) override;
    bool CheckFile(TFileInfo& AFile, const TScanConfig& ASettings, std::atomic<bool>& AHiddenObjectsDetected) override;
    bool CheckFolder(TFolder& AFolder, const TScanConfig& ASettings, std::atomic<bool>& AHiddenObjectsDetected,
                     IWalkIntake& AIntake) override;
    TAttributeSortKey AttributeSortKey(const TFileInfo& AFile, TSupportedAttribute AAttribute) override;
    bool ExactMatch() override { return false; }
    bool FolderExists(const TFolder& AFolder) override;
    bool PutBack(TFileInfo& AFile) override;
    bool UnDeleteFile(TFileInfo& AFile, bool APermanently) override;
    bool IsTempFile(const TFileInfo& AFile) override;
    std::vector<TSupportedAttribute> SupportedAttributes() override;
    TScannerFeatures SupportedFeatures() override;

    // The e-mail options as the settings hold them now.
    TEmailScanInfo EmailOptions() const;
    // Whether an ignore-list entry names the mailbox path AName.
    static bool MatchesIgnoreEntry(const QString& AName, QString AEntry);

    // Reads the message's fingerprint and content from the store, once.
    void PrepareMail(TMailInfo& AMail) { AttachmentHashOf(AMail); }

protected:
    // Fills a message from a store's query row (the columns the two stores'
    // queries share) and hands it to the walk's intake.
    bool AddMailRow(IWalkIntake& AIntake, std::unique_ptr<TMailInfo> AMail, const TSqliteStatement& AQuery,
                    int ARecipientsColumn);
    // Runs an action's script through ARun; a failure is logged as a warning
    // with AFailureText and the reason, and answers false.
    static bool RunActionScript(bool (*ARun)(const QString&, QString&), const QString& AScript,
                                const QString& AFailureText);

    // The item as this scanner's own message class, else null.
    virtual TMailInfo* AsOwnMail(TFileInfo& AFile) const = 0;
    // The fingerprint and the content, read from the store on first use.
    virtual QString AttachmentHashOf(TMailInfo& AMail) = 0;
    virtual QString ContentOf(TMailInfo& AMail) = 0;

    // Guards the store scanners' caches of accounts and mailboxes.
    std::shared_mutex FLock;
};

// Date and time of a store's query ("yyyy-MM-dd HH:mm:ss", local time); an
// invalid value for an empty or malformed text.
QDateTime MailDateTime(const QString& AText);
