/*
 * Tests the rules shared by mail scanners without any store: bucket keys, similarity, skipping,
 * putting back and sorting. TTestMailScanner hands back the fingerprint and content that a test
 * wrote into the mail, and notes moves instead of making them. One static scanner serves all
 * tests, so its options and recorded moves outlive a test. Each test therefore sets the options or
 * clears the moves it depends on before it checks them.
 */
#include "MailTestSupport.h"

#include "uScanner.Mail.h"
#include "uScanEngine.h"
#include "uScanEngine.Intake.h"

using namespace mail_test;

namespace {

class TTestMail : public TMailInfo
{
public:
    using TMailInfo::TMailInfo;
    // Counts the calls to AttachmentHashOf for this mail, so a test can tell that the comparison
    // asked the scanner for the fingerprint and did not take the field directly.
    int Reads = 0;
};

// A store whose fingerprint and content are set by the test.
class TTestMailScanner final : public TMailScanner
{
public:
    // Reads the destination's name without a null check, so PutBack has to stop before this call
    // when no folder was found.
    bool MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool) override
    {
        Moves << AFile.UUID() + QStringLiteral(" -> ") + ADestFolder->Name();
        return true;
    }
    std::unique_ptr<TFolder> GetFolderByName(const QString& AName) override
    {
        // The name "gone" plays a mailbox that no longer exists. Any other name gives a folder.
        return AName == QLatin1String("gone") ? nullptr : std::make_unique<TMailFolder>(AName);
    }
    QStringList Moves;

protected:
    // Returns null for a file that is not a TTestMail, which is how a plain TFileInfo ends up
    // similar to nothing.
    TMailInfo* AsOwnMail(TFileInfo& AFile) const override { return dynamic_cast<TTestMail*>(&AFile); }
    QString AttachmentHashOf(TMailInfo& AMail) override
    {
        ++static_cast<TTestMail&>(AMail).Reads;
        return AMail.FAttachmentHash;
    }
    QString ContentOf(TMailInfo& AMail) override { return AMail.FContent; }
};

TTestMailScanner& Scanner()
{
    static TTestMailScanner scanner;
    return scanner;
}

// Two mails made here differ only in path, id and subject, so they match on every other field
// until a test changes one. The received time is five minutes after the sent time, which keeps the
// two time options distinguishable.
std::unique_ptr<TTestMail> MakeMail(const QString& APath, const QString& AId, const QString& ASubject)
{
    auto mail = std::make_unique<TTestMail>(Scanner(), APath);
    mail->FEntryID = AId;
    mail->FSubject = ASubject;
    mail->FSender = QStringLiteral("a@example.org");
    mail->FRecipients = QStringLiteral("b@example.org");
    mail->FAttachmentHash = QStringLiteral("ABCD0123");
    mail->FContent = QStringLiteral("Hello");
    mail->FTimeSent = QDateTime(QDate(2024, 5, 1), QTime(10, 0));
    mail->FTimeReceived = QDateTime(QDate(2024, 5, 1), QTime(10, 5));
    mail->SetSize(500);
    return mail;
}

class MailScannerBaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartLog();
        AppSettings().ResetToDefaults(false);
    }
    TTestMailScanner& FScanner = Scanner();
};

TEST_F(MailScannerBaseTest, BucketKeysFollowTheChosenOptionsInOrder)
{
    const auto mail = MakeMail("work/INBOX", "7", "Hi");
    SetEmailOptions({}, &FScanner);
    EXPECT_TRUE(FScanner.GetBucketKeys(*mail).isEmpty());
    SetEmailOptions({efSubject, efAttachments}, &FScanner);
    // The subject was chosen first but its key comes second: keys follow a fixed order, whatever
    // the order of the options.
    EXPECT_EQ(FScanner.GetBucketKeys(*mail), (QStringList{"Attachment: ABCD0123", "Subject: Hi"}));
    SetEmailOptions({efTo, efBodySize, efAttachments, efTimeReceived, efFrom, efSubject, efTimeSent, efContent}, &FScanner);
    const QStringList keys = FScanner.GetBucketKeys(*mail);
    ASSERT_EQ(keys.size(), 8);
    EXPECT_EQ(keys[1], QStringLiteral("Body size: 500"));
    EXPECT_EQ(keys[2], QStringLiteral("Content: Hello"));
    EXPECT_EQ(keys[3], QStringLiteral("Sender: a@example.org"));
    // The prefix is 14 characters long, so a longer key proves that a time follows it without
    // tying the test to a date format.
    EXPECT_TRUE(keys[4].startsWith("TimeReceived: ") && keys[4].size() > 14);
    EXPECT_TRUE(keys[5].startsWith("TimeSent: "));
    EXPECT_EQ(keys[7], QStringLiteral("Recipients: b@example.org"));
}

TEST_F(MailScannerBaseTest, SimilarityRule)
{
    SetEmailOptions({efSubject, efAttachments}, &FScanner);
    const auto a = MakeMail("work/INBOX", "7", "Hi there");
    const auto b = MakeMail("home/INBOX", "8", "HI THERE");
    EXPECT_TRUE(FScanner.AreSimilar(*a, *b)) << "ASCII case does not count";
    EXPECT_TRUE(a->HasDuplicate() && b->HasDuplicate());
    const auto c = MakeMail("work/INBOX", "9", QString::fromUtf8("Ünïcode"));
    const auto d = MakeMail("work/INBOX", "10", QString::fromUtf8("ünïcode"));
    EXPECT_FALSE(FScanner.AreSimilar(*c, *d)) << "other letters must match exactly";
    // One message seen in two mailboxes is never its own duplicate.
    SetEmailOptions({}, &FScanner);
    // Same id as a but another mailbox, so it is the same message seen twice and is refused even
    // with no option set.
    const auto seenTwice = MakeMail("home/Archive", "7", "Hi there");
    EXPECT_FALSE(FScanner.AreSimilar(*a, *seenTwice));
    // This path differs from a's only in case, so it counts as the same mailbox and the rule about
    // two mailboxes does not apply.
    const auto sameBox = MakeMail("WORK/inbox", "7", "other");
    EXPECT_TRUE(FScanner.AreSimilar(*a, *sameBox)) << "no option chosen: any two messages";
    SetEmailOptions({efAttachments}, &FScanner);
    b->FAttachmentHash = "FFFF0000";
    EXPECT_FALSE(FScanner.AreSimilar(*a, *b));
    EXPECT_GT(a->Reads, 0) << "the fingerprint comes through the store's routine";
    TFileInfo plain;
    EXPECT_FALSE(FScanner.AreSimilar(*a, plain));
    // Each remaining option is tried alone. The ids 20 and 21 differ, so the rule for one message
    // seen twice stays out of the way.
    for (const TEmailFlag flag : {efBodySize, efContent, efFrom, efTimeReceived, efTimeSent, efTo}) {
        SetEmailOptions({flag}, &FScanner);
        const auto x = MakeMail("work/INBOX", "20", "s");
        const auto y = MakeMail("work/INBOX", "21", "s");
        EXPECT_TRUE(FScanner.AreSimilar(*x, *y)) << flag;
        // All compared fields change together, but only the chosen one can decide the result. The
        // smallest steps are enough: 501 against 500 bytes, and one second on each time.
        y->SetSize(501);
        y->FContent = "Bye";
        y->FSender = "z@example.org";
        y->FRecipients = "z@example.org";
        y->FTimeSent = y->FTimeSent.addSecs(1);
        y->FTimeReceived = y->FTimeReceived.addSecs(1);
        EXPECT_FALSE(FScanner.AreSimilar(*x, *y)) << flag;
    }
}

struct TFileSkipCase
{
    qint64 Size;
    // The size must be greater than this: 10 bytes with a minimum of 10 is skipped, and so is an
    // empty message with a minimum of 0.
    qint64 Min;
    // The size must stay below this: with 1000, a size of 999 is kept and 1000 is skipped. The
    // value -1 sets no limit.
    qint64 Max;
    bool SkipZero;
    const char* Logged;  // null: kept
};

TEST_F(MailScannerBaseTest, MessageSkipRules)
{
    const std::vector<TFileSkipCase> cases = {
        {0, 0, -1, false, "File skipped (min size): "},
        {0, 0, -1, true, "File skipped (zero size): "},
        {5000, 0, -1, false, nullptr},
        {1000, 0, 1000, false, "File skipped (max size): "},
        {999, 0, 1000, false, nullptr},
        {10, 10, -1, false, "File skipped (min size): "},
    };
    for (const TFileSkipCase& test : cases) {
        // Has to be set before Prepare, because the scan request is made from the settings. With
        // it on, an empty message is logged as zero size and not as below the minimum.
        AppSettings().SetSkipZeroSize(test.SkipZero);
        FScanner.Prepare(MakeScanRequest(AppSettings(), {}, cmOutlook));
        TScanConfig config;
        config.MinFileSize = test.Min;
        config.MaxFileSize = test.Max;
        // The case number in the subject keeps log entries apart, so an entry from an earlier case
        // can't satisfy this one.
        auto mail = MakeMail("work/INBOX", "7", QStringLiteral("case %1").arg(&test - cases.data()));
        mail->SetSize(test.Size);
        std::atomic<bool> hidden{false};
        EXPECT_EQ(FScanner.CheckFile(*mail, config, hidden), test.Logged == nullptr) << (&test - cases.data());
        if (test.Logged) {
            EXPECT_TRUE(LogText().contains(QLatin1String(test.Logged) + mail->FSubject)) << test.Logged;
        }
    }
}

TEST_F(MailScannerBaseTest, MailboxIgnoreEntries)
{
    // The entry fits "work/Junk", the part above the last level, so the mailbox below it is
    // matched while "work/Junk" itself, in the next check, is not. Case does not count. The entry
    // "*.*" matches even a name without a dot, and each question mark stands for one character, as
    // in "2024".
    EXPECT_TRUE(TMailScanner::MatchesIgnoreEntry("work/Junk/old", "*junk"));
    EXPECT_FALSE(TMailScanner::MatchesIgnoreEntry("work/Junk", "*junk"));
    EXPECT_TRUE(TMailScanner::MatchesIgnoreEntry("anything", "*.*"));
    EXPECT_TRUE(TMailScanner::MatchesIgnoreEntry("Work/Spam/x", "work/spam"));
    EXPECT_TRUE(TMailScanner::MatchesIgnoreEntry("work/Spam 2024/x", "work/Spam ????"));
    EXPECT_FALSE(TMailScanner::MatchesIgnoreEntry("work/Spammy", "work/spam"));
}

// A folder that answers Exists as the test says.
class TTestFolder final : public TMailFolder
{
public:
    TTestFolder(const QString& AName, bool AExists) : TMailFolder(AName), FExists(AExists) {}
    bool Exists() const override { return FExists; }

private:
    bool FExists;
};

TEST_F(MailScannerBaseTest, MailboxSkipRulesUseTheDecodedPath)
{
    std::atomic<bool> hidden{false};
    TScanConfig config;
    // Excluded paths are compared with the decoded name, ignoring case and as a plain prefix:
    // "work/archive" also covers "work/Archive 2020". The ignore entries tested above do not reach
    // "work/Spammy" from "work/spam" in that way.
    config.ExcludePaths = {"work/archive"};
    // The empty entry must match nothing, or the last case, an existing inbox, would be skipped.
    // The list is set before Prepare, which works from a request built out of the settings.
    AppSettings().SetIgnoreList({"*junk", ""});
    FScanner.Prepare(MakeScanRequest(AppSettings(), {}, cmOutlook));
    const std::vector<std::pair<TTestFolder, const char*>> cases = {
        {TTestFolder("work/INBOX", false), "Folder skipped (does not exist): work/INBOX"},
        {TTestFolder("work/Archive%202020", true), "Folder skipped (excluded from scan): work/Archive 2020"},
        {TTestFolder("work/Junk/old", true), "Folder skipped (ignore list): work/Junk/old"},
        {TTestFolder("work/INBOX", true), nullptr},
    };
    TWalkIntake intake(ScanEngine());
    for (const auto& [folder, logged] : cases) {
        // The loop sees its cases as const, so a modifiable folder with the same name and the same
        // Exists answer is passed on.
        TTestFolder copy(folder.Name(), folder.Exists());
        EXPECT_EQ(FScanner.CheckFolder(copy, config, hidden, intake), logged == nullptr) << folder.Name().toStdString();
        if (logged) {
            EXPECT_TRUE(LogText().contains(QLatin1String(logged))) << logged;
        }
    }
}

TEST_F(MailScannerBaseTest, PutBackMovesToTheMailboxOfThePath)
{
    // The scanner is shared by all tests, so moves noted earlier have to go before the list is
    // compared.
    FScanner.Moves.clear();
    const auto mail = MakeMail("work/INBOX", "7", "Hi");
    EXPECT_TRUE(FScanner.PutBack(*mail));
    EXPECT_EQ(FScanner.Moves, QStringList{"7 -> work/INBOX"});
    const auto lost = MakeMail("gone", "8", "Hi");
    // No folder is found for this path, so PutBack reports failure and has nothing to move to.
    EXPECT_FALSE(FScanner.PutBack(*lost));
}

TEST_F(MailScannerBaseTest, ItemShowsTheSubjectAndSortsByTime)
{
    const auto a = MakeMail("work/INBOX", "7", "Hi");
    EXPECT_EQ(a->FullName(), QStringLiteral("work/INBOX/Hi"));
    EXPECT_EQ(a->UUID(), QStringLiteral("7"));
    EXPECT_EQ(a->DisplayName(), QStringLiteral("Hi"));
    EXPECT_EQ(a->GetAttributeValue(atSender).toString(), QStringLiteral("a@example.org"));
    const auto b = MakeMail("work/INBOX", "8", "Hi");
    // Only the sent time moves, by a minute. The earlier mail then sorts first by sent time, while
    // both stay equal by received time.
    b->FTimeSent = b->FTimeSent.addSecs(60);
    EXPECT_LT(FScanner.CompareAttributes(*a, *b, atTimeSent), 0);
    EXPECT_EQ(FScanner.CompareAttributes(*a, *b, atTimeReceived), 0);
    SetEmailOptions({efContent}, &FScanner);
    TFileList list;
    list.push_back(MakeMail("work/INBOX", "9", "x"));
    // With content chosen, AnalyzeFiles returns true and marks the mail for reprocessing. Running
    // it again on the same list with only the subject chosen must return false and take the mark
    // off, so an old mark does not survive a change of options.
    EXPECT_TRUE(FScanner.AnalyzeFiles(list, true));
    EXPECT_TRUE(list[0]->NeedReprocessing());
    SetEmailOptions({efSubject}, &FScanner);
    EXPECT_FALSE(FScanner.AnalyzeFiles(list, true));
    EXPECT_FALSE(list[0]->NeedReprocessing());
}

} // namespace
