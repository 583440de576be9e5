/*
 * Holds the behaviour that mail scanners share whatever store the messages come from. AddMailRow
 * turns a query row into a message, CheckFolder and CheckFile screen what the walk finds,
 * GetBucketKeys groups messages and AreSimilar decides on a pair. The same e-mail options steer
 * keys and comparison, so a new option has to be handled in both. Fingerprint and content are not
 * part of the row: AnalyzeFiles asks for another pass when an option needs them, and the store's
 * own class supplies them through AttachmentHashOf and ContentOf.
 */
#include "uScanner.Mail.h"

#include "Common.AppLog.h"
#include "Common.CodeUtils.h"
#include "uAppSettings.h"
#include "uAppData.Connection.h"
#include "uMailStore.h"
#include "uScanEngine.h"

#include <algorithm>

namespace {

bool SameText(const QString& A, const QString& B)
{
    return CompareTextAsciiCaseless(A, B) == 0;
}

// An invalid time gives an empty key, so messages lacking that time land under the same key.
QString DateTimeKey(const QDateTime& AValue)
{
    return AValue.isValid() ? ValueToText(QVariant(AValue)) : QString();
}

} // namespace

// ---- Folder and item ---------------------------------------------------------

QString TMailFolder::DisplayName() const
{
    return MailUrlDecode(FName);
}

QString TMailFolder::ParentName() const
{
    // "Acc/Inbox/Sub/" first loses its closing slash and is then cut at the last one left, giving
    // "Acc/Inbox"; "Acc" has no slash and gives an empty name.
    QString name = FName;
    if (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? name.left(slash) : QString();
}

TMailInfo::TMailInfo(TMailScanner& AScanner, const QString& APath) : FScanner(AScanner)
{
    FPath = APath;
}

bool TMailInfo::Exists() const
{
    bool ok = false;
    // The conversion sets ok before && reads it; empty or non-numeric text converts to 0 and fails
    // the first test already.
    return FEntryID.toLongLong(&ok) > 0 && ok;
}

void TMailInfo::PrepareForComparison(const TContentWork&, bool APreliminary)
{
    // Later passes fetch nothing here; AreSimilar still gets the values through the accessors if
    // they are needed.
    if (!APreliminary)
        return;
    const TEmailScanInfo options = FScanner.EmailOptions();
    // One call serves both options, because PrepareMail asks for the fingerprint and the store
    // fills the content along with it.
    if (options.Attachments() || options.Content())
        FScanner.PrepareMail(*this);
}

QString TMailInfo::FullName() const
{
    // Path "Acc/Inbox" and path "Acc/Inbox/" both give "Acc/Inbox/Hi" for the subject "Hi",
    // without a doubled slash.
    return FPath.endsWith(QLatin1Char('/')) ? FPath + FSubject : FPath + QLatin1Char('/') + FSubject;
}

QString TMailInfo::UUID() const
{
    return FEntryID.isEmpty() ? TFileInfo::UUID() : FEntryID;
}

QVariant TMailInfo::GetAttributeValue(TSupportedAttribute AAttr) const
{
    switch (AAttr) {
    case atGroup:
        return GroupNo();
    case atName:
        return Name();
    case atPath:
    case atURL:
        return Path();
    case atSize:
        // Naming the type makes the variant hold a qint64 whatever integer type Size() returns.
        return QVariant::fromValue<qint64>(Size());
    case atModified:
        return Modified();
    case atSubject:
        return FSubject;
    case atSender:
        return FSender;
    case atRecipients:
        return FRecipients;
    case atTimeSent:
        return FTimeSent;
    case atTimeReceived:
        return FTimeReceived;
    default:
        return {};
    }
}

// ---- Scanner -----------------------------------------------------------------

TEmailScanInfo TMailScanner::EmailOptions() const
{
    return Request().Options.EmailScanInfo();
}

QStringList TMailScanner::GetBucketKeys(const TFileInfo& AFile)
{
    const auto* mail = dynamic_cast<const TMailInfo*>(&AFile);
    // An item that is no mail message gets no keys.
    if (!mail)
        return {};
    const TEmailScanInfo options = EmailOptions();
    // The label before each value keeps fields apart: the same address as sender and as recipient
    // gives two different keys.
    QStringList keys;
    // The field is read as it stands and nothing is fetched here, so the fingerprint must have
    // been filled beforehand; the same holds for the content below.
    if (options.Attachments())
        keys << QStringLiteral("Attachment: ") + mail->FAttachmentHash;
    if (options.BodySize())
        keys << QStringLiteral("Body size: ") + QString::number(mail->Size());
    if (options.Content())
        keys << QStringLiteral("Content: ") + mail->FContent;
    if (options.From())
        keys << QStringLiteral("Sender: ") + mail->FSender;
    if (options.TimeReceived())
        keys << QStringLiteral("TimeReceived: ") + DateTimeKey(mail->FTimeReceived);
    if (options.TimeSent())
        keys << QStringLiteral("TimeSent: ") + DateTimeKey(mail->FTimeSent);
    if (options.Subject())
        keys << QStringLiteral("Subject: ") + mail->FSubject;
    if (options.To())
        keys << QStringLiteral("Recipients: ") + mail->FRecipients;
    return keys;
}

bool TMailScanner::AreSimilar(TFileInfo& A, TFileInfo& B)
{
    TMailInfo* left = AsOwnMail(A);
    TMailInfo* right = AsOwnMail(B);
    if (!left || !right)
        return false;
    // Done before any comparison, so a ready message counts as analyzed in full even when the pair
    // turns out to differ.
    for (TMailInfo* mail : {left, right})
        if (mail->Ready())
            mail->SetAnalyzed(mail->Size());
    // One message seen in two mailboxes is never its own duplicate.
    if (left->FEntryID == right->FEntryID && !SameText(left->Path(), right->Path()))
        return false;
    // From here each chosen option can only rule the pair out; a field whose option is off has no
    // say.
    const TEmailScanInfo options = EmailOptions();
    if (options.Attachments() && !SameText(AttachmentHashOf(*left), AttachmentHashOf(*right)))
        return false;
    if (options.BodySize() && left->Size() != right->Size())
        return false;
    if (options.Content() && !SameText(ContentOf(*left), ContentOf(*right)))
        return false;
    if (options.From() && !SameText(left->FSender, right->FSender))
        return false;
    // Qt treats two invalid times as equal, which agrees with the empty key both get from
    // DateTimeKey.
    if (options.TimeReceived() && left->FTimeReceived != right->FTimeReceived)
        return false;
    if (options.TimeSent() && left->FTimeSent != right->FTimeSent)
        return false;
    if (options.Subject() && !SameText(left->FSubject, right->FSubject))
        return false;
    if (options.To() && !SameText(left->FRecipients, right->FRecipients))
        return false;
    left->SetHasDuplicate(true);
    right->SetHasDuplicate(true);
    return true;
}

bool TMailScanner::AnalyzeFiles(TFileList& AFileList, bool APreliminary)
{
    // The inherited analysis runs in both passes, but its answer counts only outside the
    // preliminary one.
    const bool inherited = TScanner::AnalyzeFiles(AFileList, APreliminary);
    if (!APreliminary)
        return inherited;
    const TEmailScanInfo options = EmailOptions();
    const bool reprocess = options.Content() || options.Attachments();
    // The flag is set either way, so a message is also unmarked when neither option is on.
    for (const auto& item : AFileList)
        item->SetNeedReprocessing(reprocess);
    return reprocess;
}

bool TMailScanner::CheckFile(TFileInfo& AFile, const TScanConfig& ASettings, std::atomic<bool>&)
{
    const TFileSearchOptions& options = Request().Search;
    // Logs the reason and answers false, so that a failed check can log and reject in one
    // statement.
    const auto skip = [this, &AFile](const char* AText) {
        LeaveOut(QLatin1String(AText), AFile.DisplayName(), TLogLevel::All);
        return false;
    };
    if (!AFile.Initialize())
        return skip("File skipped (no information): ");
    // A null reason means that the size is acceptable.
    if (const char* reason = ASettings.SizeSkipReason(AFile.Size(), options.SkipZeroSize))
        return skip(reason);
    // IsTempFile has to look up the mailbox by its path, so it is asked only when the option is
    // on.
    if (options.SkipTemporary && IsTempFile(AFile))
        return skip("File skipped (temporary): ");
    if (!AFile.Valid())
        return skip("File skipped (content): ");
    return true;
}

bool TMailScanner::MatchesIgnoreEntry(const QString& AName, QString AEntry)
{
    // The added slash ends the match at a level: "Acc/Inbox" covers "Acc/Inbox/Sub" but not
    // "Acc/Inbox2".
    if (!AEntry.endsWith(QLatin1Char('*')) && !AEntry.endsWith(QLatin1Char('/')))
        AEntry += QLatin1Char('/');
    if (AEntry == QLatin1String("*.*") || AEntry == QLatin1String("*"))
        return true;
    if (AName.startsWith(AEntry, Qt::CaseInsensitive))
        return true;
    // "*Junk" has become "*Junk/" by now and matches "Acc/Junk/Old". "*Junk*" keeps its last star,
    // which is plain text in this test, and is left to the wildcard match.
    if (AEntry.startsWith(QLatin1Char('*')) && AName.toLower().contains(AEntry.mid(1).toLower()))
        return true;
    return MatchWildcard(AEntry + QLatin1Char('*'), AName);
}

bool TMailScanner::CheckFolder(TFolder& AFolder, const TScanConfig& ASettings, std::atomic<bool>&,
                               IWalkIntake& AIntake)
{
    // Exclusions and ignore entries are compared with the decoded name, not with its percent
    // escapes.
    const QString name = AFolder.DisplayName();
    const auto skip = [&AIntake, &name](const char* AText) {
        AIntake.LeaveOut(QLatin1String(AText), name, TLogLevel::Warnings);
        return false;
    };
    if (!FolderExists(AFolder))
        return skip("Folder skipped (does not exist): ");
    const bool excluded = std::any_of(ASettings.ExcludePaths.cbegin(), ASettings.ExcludePaths.cend(),
                                      [&name](const QString& AEntry) {
                                          // An empty entry is a prefix of every name and would
                                          // exclude all folders. No slash is added here, unlike in
                                          // the ignore list.
                                          return !AEntry.isEmpty() && name.startsWith(AEntry, Qt::CaseInsensitive);
                                      });
    if (excluded)
        return skip("Folder skipped (excluded from scan): ");
    const QStringList& ignoreList = Request().IgnoreList;
    // An empty entry would become "/" and is no entry at all.
    if (std::any_of(ignoreList.cbegin(), ignoreList.cend(),
                    [&name](const QString& AEntry) { return !AEntry.isEmpty() && MatchesIgnoreEntry(name, AEntry); }))
        return skip("Folder skipped (ignore list): ");
    const TFileSearchOptions& options = Request().Search;
    if (options.SkipTemporary && IsTempFolder(AFolder))
        return skip("Folder skipped (temporary): ");
    if (options.SkipTrash && IsTrashFolder(AFolder))
        return skip("Folder skipped (deleted / in trash): ");
    return true;
}

TAttributeSortKey TMailScanner::AttributeSortKey(const TFileInfo& AFile, TSupportedAttribute AAttribute)
{
    const auto* mail = dynamic_cast<const TMailInfo*>(&AFile);
    if (mail && (AAttribute == atTimeSent || AAttribute == atTimeReceived)) {
        const QDateTime& time = AAttribute == atTimeSent ? mail->FTimeSent : mail->FTimeReceived;
        // A message without the time sorts as 0, the start of the epoch.
        return TAttributeSortKey::FromNumber(time.isValid() ? time.toMSecsSinceEpoch() : 0);
    }
    return TScanner::AttributeSortKey(AFile, AAttribute);
}

bool TMailScanner::FolderExists(const TFolder& AFolder)
{
    return AFolder.Exists();
}

bool TMailScanner::PutBack(TFileInfo& AFile)
{
    // The message goes back to the mailbox its own path names; when that is not found, nothing is
    // moved and the answer is false.
    const std::unique_ptr<TFolder> folder = GetFolderByName(AFile.Path());
    return folder && MoveFile(AFile, folder.get(), false);
}

bool TMailScanner::UnDeleteFile(TFileInfo& AFile, bool APermanently)
{
    // A permanent deletion is refused before any lookup.
    return !APermanently && PutBack(AFile);
}

bool TMailScanner::IsTempFile(const TFileInfo& AFile)
{
    // AsOwnMail wants a non-const item; its answer is only tested for null here.
    if (!AsOwnMail(const_cast<TFileInfo&>(AFile)))
        return false;
    const std::unique_ptr<TFolder> folder = GetFolderByName(AFile.Path());
    return folder && IsTempFolder(*folder);
}

bool TMailScanner::AddMailRow(IWalkIntake& AIntake, std::unique_ptr<TMailInfo> AMail, const TSqliteStatement& AQuery,
                              int ARecipientsColumn)
{
    // Fixes the column order a store's query must follow: record number, size, subject and sender
    // in 0 to 3, the three times as text in 6 to 8. Only the recipients' place may vary.
    const auto text = [&AQuery](int AColumn) { return QString::fromUtf8(AQuery.ColumnText(AColumn)); };
    AMail->FEntryID = text(0);
    AMail->SetSize(AQuery.ColumnInt64(1));
    AMail->FSubject = text(2);
    AMail->FSender = text(3);
    AMail->FRecipients = text(ARecipientsColumn);
    AMail->SetModified(MailDateTime(text(6)));
    AMail->FTimeSent = MailDateTime(text(7));
    AMail->FTimeReceived = MailDateTime(text(8));
    const TEmailScanInfo options = EmailOptions();
    // Without these two options the row already holds all that is compared, so the message is
    // ready at once.
    AMail->SetReady(!options.Content() && !options.Attachments());
    return AIntake.AddFile(std::move(AMail));
}

bool TMailScanner::RunActionScript(bool (*ARun)(const QString&, QString&), const QString& AScript,
                                   const QString& AFailureText)
{
    QString answer;
    if (ARun(AScript, answer))
        return true;
    AppLog().WriteLog(AFailureText + answer, TLogLevel::Warnings);
    return false;
}

std::vector<TSupportedAttribute> TMailScanner::SupportedAttributes()
{
    return {atSubject, atPath, atSize, atGroup, atSender, atRecipients, atTimeSent, atTimeReceived};
}

TScannerFeatures TMailScanner::SupportedFeatures()
{
    return {sfMove, sfTrash, sfUndo};
}

QDateTime MailDateTime(const QString& AText)
{
    if (AText.isEmpty())
        return {};
    // The text must have exactly this shape: "2025-03-14T10:00:00" would give an invalid time.
    return QDateTime::fromString(AText, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
