/*
 * Runs the macOS mail scanner against a small store in the test home and a fake script runner, and
 * checks what it lists, reads, groups and sends. BuildStore writes rows and files and closes the
 * database before a scanner looks at them. Tests that scan then go through EngineScanner,
 * IsMailAvailable, SetEmailOptions and RunScan in that order, and read the outcome from GroupIds
 * and the log. Script answers live in FApp under the full script text, so a test changes what Mail
 * replies by editing that map, and FApp->Seen() tells which scripts were sent.
 */
#include "AppleMailFixture.h"
#include "ContentRaces.h"

#include "Common.FolderTree.h"
#include "uMailStore.h"
#include "uScanner.Mail.Mac.h"
#include "uScanEngine.h"
#include "uScanEngine.Intake.h"

#include <QFile>

#include <sys/stat.h>

using namespace mail_test;

namespace {

// The result serves both as a key of FApp->Answers and as an expected entry of FApp->Seen(), so it
// has to match the scanner's script character for character, line breaks included. A difference in
// spacing makes the fake treat the script as unanswered.
QString Mail(const QString& AScript)
{
    return QStringLiteral("tell application \"Mail\"\n") + AScript + QStringLiteral("\nend tell");
}

// Holds the fake Mail, the runner that reaches it and the store. SetUp makes no store, so a test
// that needs one calls BuildStore itself, and may call it again to start over with another table
// layout.
class AppleMailScannerTest : public ::testing::Test
{
protected:
    // The settings are reached through one shared accessor, so they are reset here. Otherwise a
    // test that calls SetSkipTrash(false) would change which messages the next one finds. The
    // basic answers give version 16.0, two accounts and the name of the trash mailbox.
    void SetUp() override
    {
        StartLog();
        AppSettings().ResetToDefaults(false);
        AnswerAppleMailBasics(*FApp);
    }

    // Two accounts, the local one, a trash, a mailbox whose URL leads out of
    // the store, and messages that share subject, content or attachments.
    void BuildStore(bool AModern = true)
    {
        // The store's constructor removes the whole Library folder of the test home first, so a
        // second BuildStore in one test starts from empty tables and folders.
        FStore = std::make_unique<TAppleMailStore>(AModern);
        TAppleMailStore& s = *FStore;
        const QString imap = QStringLiteral("imap");
        s.AddMailbox(1, imap, "ACC-WORK", {"INBOX"}, 3);
        s.AddMailbox(2, imap, "ACC-WORK", {"INBOX", "Receipts"});
        s.AddMailbox(3, imap, "ACC-WORK", {"Archive Old"});
        // Mailboxes 4 and 5 differ only in the case of their name. They show that lookups keep
        // INBOX and inbox apart.
        s.AddMailbox(4, imap, "ACC-HOME", {"INBOX"});
        s.AddMailbox(5, imap, "ACC-HOME", {"inbox"});
        s.AddMailbox(6, QStringLiteral("local"), kLocalId, {"Saved"});
        // The name equals the answer Mail gives for its trash mailbox, and that is what makes this
        // mailbox trash. Change one and the other must follow.
        s.AddMailbox(7, imap, "ACC-WORK", {"Deleted Messages"});
        // One level that climbs out of the store once decoded; its message
        // file really lies out there.
        s.AddMailbox(8, imap, "ACC-WORK", {"INBOX", "../../../escape"});
        // It holds the same words as the plain bodies, but 12 and 1234, which carry it, are
        // expected to pair with each other and not with 10 and 11.
        const QByteArray html = "<html><head><style>p{}</style></head><body><p>Hello</p>\r\n <b>world</b></body></html>";
        auto add = [&s](qint64 AId, qint64 ABox, const char* ASubject, auto&& AFill) {
            TAppleMailStore::TMessage m;
            m.Id = AId;
            m.Mailbox = ABox;
            m.Subject = QString::fromUtf8(ASubject);
            AFill(m);
            s.AddMessage(m);
        };
        add(10, 1, "Invoice", [](auto& m) { m.Mime = TextMessage("Invoice", "Hello world"); });
        add(11, 2, "INVOICE", [](auto& m) { m.Mime = TextMessage("INVOICE", "Hello world"); });
        // Same subject as 10 but another sender, so it leaves the group once the sender is
        // compared too. The attachment is written as a row and as a file, under
        // Attachments/12/2/a.pdf, because the fixture numbers attachments from 2.
        add(12, 4, "Invoice", [&](auto& m) {
            m.Sender = QStringLiteral("b@example.org");
            m.Mime = MultipartMessage(html, {{"a.pdf", "PDF-BYTES"}});
            m.Attachments = {{QStringLiteral("a.pdf"), "PDF-BYTES"}};
        });
        // An id of 1000 or more puts the files one folder deeper: 1234 / 1000 gives Data/1. This
        // one is also stored as a partial file, and its attachment has the bytes of a.pdf under
        // another name, so a match with 12 proves that the name does not count.
        add(1234, 6, "Report", [&](auto& m) {
            m.Sender = QStringLiteral("c@example.org");
            m.Mime = MultipartMessage(html, {{"b.pdf", "PDF-BYTES"}});
            m.Partial = true;
            m.Attachments = {{QStringLiteral("b.pdf"), "PDF-BYTES"}};
        });
        // Without Mime only the group folder is made. The message can match by its row, as it does
        // by subject, but there is no body to compare.
        add(13, 3, "Invoice", [](auto&) {});
        add(14, 1, "Invoice", [](auto& m) {
            m.Deleted = 1;
            m.Mime = TextMessage("Invoice", "Hello world");
        });
        add(15, 8, "Escape", [](auto& m) { m.Mime = TextMessage("Escape", "Hello world"); });
        add(16, 1, "Linked", [](auto& m) { m.Mime = TextMessage("Linked", "Hello world"); });
        // AddMessage puts the length line, 18, before this text, which has no header lines. The
        // content scan expects it to be reported as malformed.
        add(17, 1, "Broken", [](auto& m) { m.Mime = "no byte count here"; });
        add(18, 7, "Trashed", [](auto& m) { m.Mime = TextMessage("Trashed", "Hello world"); });
        // Message 10 also carries the Home inbox as a label, 15 the Work inbox.
        s.AddLabel(10, 4);
        // Message 15 belongs to mailbox 8, which is skipped for its path, so this label is what
        // brings it into a scan of the Work inbox.
        s.AddLabel(15, 1);
        // No row can be added after this, since the store lets go of its database. GroupFolder
        // still works because it reads only the folder map.
        s.Close();
        // A message file that is a link out of the store.
        const QString linked = s.GroupFolder(1, 16) + QStringLiteral("/Messages/16.emlx");
        // The bytes are copied out while the original is still in place. The link then leads to a
        // well-formed message, so only its location can be the reason for skipping it.
        const QString outside = korvane::test::WriteFile(QDir::homePath() + QStringLiteral("/outside.emlx"),
                                                         korvane::test::ReadFile(linked));
        // QFile::link does not replace an existing file, so the original has to go first.
        QFile::remove(linked);
        ASSERT_TRUE(QFile::link(outside, linked));
    }

    // Returns the scanner the engine itself uses for RunScan, not one built by the test. Call it
    // before RunScan.
    TScannerMacMail& EngineScanner()
    {
        PrepareEngine(cmMacMail, ScannerClass<TScannerMacMail>());
        auto* scanner = dynamic_cast<TScannerMacMail*>(ScanEngine().CurrentScanner());
        EXPECT_NE(scanner, nullptr);
        return *scanner;
    }

    // Declared before FRunner because members are initialized in order and the runner takes a copy
    // of this pointer. Sharing it lets a test change answers and read the sent scripts while the
    // runner is in place.
    std::shared_ptr<TFakeMailApp> FApp = std::make_shared<TFakeMailApp>();
    TScopedScriptRunner FRunner{std::make_unique<TFakeMailRunner>(FApp)};
    std::unique_ptr<TAppleMailStore> FStore;
};

TEST_F(AppleMailScannerTest, AvailableOnlyWithADatabaseAndAnAcceptedVersion)
{
    // Has to come before BuildStore: the version answer is already acceptable here, so the missing
    // database alone makes this false.
    EXPECT_FALSE(TScannerMacMail::IsMailAvailable()) << "no database yet";
    BuildStore();
    // An older version folder is not used while a newer one has the file.
    korvane::test::WriteFile(QDir::homePath() + QStringLiteral("/Library/Mail/V9/MailData/Envelope Index"), "x");
    // Compared as text, V9 would sort after V10, so this holds only if the folder numbers are
    // compared as numbers.
    EXPECT_EQ(TScannerMacMail::GetMailDatabasePath(), FStore->DatabasePath());
    // The order matters for the check after the loop: both accepted versions come first, and the
    // two rejected answers must not replace the last accepted one.
    for (const auto& [version, accepted] : std::vector<std::pair<QString, bool>>{
             {"16.0", true}, {"11.5", true}, {"10.3", false}, {"", false}}) {
        FApp->Answers[Mail(QStringLiteral("return version"))] = version;
        EXPECT_EQ(TScannerMacMail::IsMailAvailable(), accepted) << version.toStdString();
    }
    EXPECT_EQ(TScannerMacMail::MailVersion(), QStringLiteral("11.5"));
    // No answer at all is another case than the empty answer tried in the loop: here the script
    // itself fails.
    FApp->Answers.remove(Mail(QStringLiteral("return version")));
    EXPECT_FALSE(TScannerMacMail::IsMailAvailable()) << "Mail does not answer";
}

TEST_F(AppleMailScannerTest, AccountsAndMailboxesListDirectChildrenCaseSensitively)
{
    BuildStore();
    TScannerMacMail scanner;
    QStringList accounts = scanner.GetAccountNames();
    accounts.sort();
    // The script answers Work and Home, yet the account names come back in lower case, which is
    // why the paths below start with work and home and why WORK has no children. The local account
    // is listed although the script does not name it.
    EXPECT_EQ(accounts, (QStringList{"On My Mac", "home", "work"}));
    QStringList children;
    scanner.GetChildFolders("work", children);
    children.sort();
    EXPECT_EQ(children, (QStringList{"Archive Old", "Deleted Messages", "INBOX"}));
    // The list still holds the three names from the call before, so this also shows that
    // GetChildFolders replaces its contents and does not append.
    scanner.GetChildFolders("work/INBOX", children);
    EXPECT_EQ(children, QStringList{"Receipts"}) << "a path out of the store is no mailbox";
    scanner.GetChildFolders("home", children);
    children.sort();
    EXPECT_EQ(children, (QStringList{"INBOX", "inbox"}));
    EXPECT_TRUE(scanner.HasChildFolders("work/INBOX"));
    EXPECT_FALSE(scanner.HasChildFolders("work/INBOX/Receipts"));
    EXPECT_FALSE(scanner.HasChildFolders("WORK"));
    EXPECT_EQ(scanner.GetFolderID("home/INBOX"), 4);
    EXPECT_EQ(scanner.GetFolderID("home/inbox"), 5);
    EXPECT_EQ(dynamic_cast<TMacMailFolder&>(*scanner.GetFolderByName("home/INBOX")).FolderID(), 4);
    EXPECT_EQ(dynamic_cast<TMacMailFolder&>(*scanner.GetFolderByName("home/inbox")).FolderID(), 5);
    // A slash at the end of the path makes no difference.
    EXPECT_EQ(scanner.GetFolderID("On My Mac/Saved/"), 6);
    // The sign tells three cases apart: a mailbox gives its row number, an account gives a
    // negative number and an unknown path gives 0.
    EXPECT_LT(scanner.GetFolderID("work"), 0);
    EXPECT_EQ(scanner.GetFolderID("work/Nowhere"), 0);
    // The walk gets each level once: the direct children only.
    TWalkIntake intake(ScanEngine());
    const TFolders sub = scanner.GetFolders(*scanner.GetFolderByName("work"), intake);
    EXPECT_EQ(sub.size(), 3u);
    EXPECT_TRUE(scanner.GetFolderByName("work")->Exists());
    // An unknown path still yields a folder object. Callers learn from Exists, not from a null
    // pointer, that nothing is there.
    EXPECT_FALSE(scanner.GetFolderByName("work/Nowhere")->Exists());
    EXPECT_EQ(scanner.GetFolderByName("work/INBOX/Receipts")->Parent()->Name(), QStringLiteral("work/INBOX"));
    // The name keeps the percent-encoding of the URL, and only DisplayName decodes it.
    EXPECT_TRUE(scanner.GetFolderByName("work/Archive%20Old")->DisplayName() == QStringLiteral("work/Archive Old"));
}

TEST_F(AppleMailScannerTest, NoAccountsLogsThatNoFoldersWereFound)
{
    TAppleMailStore empty;
    empty.Close();
    // An empty answer is a script that worked but named no account. With no local mailbox in the
    // store either, the list is empty and the permission hint is logged. Clearing all answers
    // further down makes the script fail, which is logged differently.
    FApp->Answers[kAccountsScript] = QString();
    TScannerMacMail scanner;
    EXPECT_TRUE(scanner.GetAccountNames().isEmpty());
    EXPECT_TRUE(LogText().contains("No folders found! Please check if the app has corresponding security permissions."));
    FApp->Answers.clear();
    TScannerMacMail silent;
    EXPECT_TRUE(silent.GetAccountNames().isEmpty());
    EXPECT_TRUE(LogText().contains("Failed to execute Mac Mail script: execution error"));
}

TEST_F(AppleMailScannerTest, PickerCallbacksBrowseTheStoreAndChooseAMailbox)
{
    BuildStore();
    TScannerMacMail scanner;
    QStringList seen;
    TTreeImageSet images = isNone;
    // Stands in for the folder dialog: it calls the callbacks the scanner supplies, notes what
    // they return and gives back the chosen path. The notes are compared in call order, so a new
    // callback check here needs its entry in the expected list.
    TScopedFolderTreePicker picker([&](const QString& APrompt, const TFolderTreeSource& ASource, TTreeImageSet ASet) {
        seen << APrompt;
        images = ASet;
        QStringList roots = ASource.GetRoots();
        roots.sort();
        seen << roots.join(',');
        seen << (ASource.HasChildren("work/INBOX") ? "yes" : "no");
        seen << (ASource.HasChildren("work/INBOX/Receipts") ? "yes" : "no");
        QStringList children;
        ASource.GetChildren("work/INBOX", children);
        seen << children.join(',');
        EXPECT_FALSE(ASource.GetImageIdx);
        return QStringLiteral("work/INBOX/Receipts");
    });
    const std::unique_ptr<TFolder> folder = scanner.SelectFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(seen, (QStringList{"Please select folder", "On My Mac,home,work", "yes", "no", "Receipts"}));
    EXPECT_EQ(images, isOutlook);
    EXPECT_EQ(dynamic_cast<TMacMailFolder&>(*folder).FolderID(), 2);
    TFolders folders;
    scanner.SelectFolders(folders);
    scanner.SelectFolders(folders);
    EXPECT_EQ(folders.size(), 1u) << "a chosen mailbox is listed once";
    // Takes over from the first picker, which is still in scope. An empty path means the user
    // cancelled, and the scanner then returns no folder.
    TScopedFolderTreePicker cancel([](const QString&, const TFolderTreeSource&, TTreeImageSet) { return QString(); });
    EXPECT_EQ(scanner.SelectFolder(), nullptr);
}

TEST_F(AppleMailScannerTest, MessageFilesLieBelowTheirAccountsFolder)
{
    BuildStore();
    TScannerMacMail scanner;
    const QString v10 = QDir::homePath() + QStringLiteral("/Library/Mail/V10/");
    // The expected paths end at the mailbox folder, so 1234 shows no trace of its Data/1 group. An
    // empty path stands both for a message that does not exist and for one whose mailbox leads out
    // of the store.
    const std::vector<std::pair<const char*, QString>> cases = {
        {"10", v10 + "ACC-WORK/INBOX.mbox"},
        {"11", v10 + "ACC-WORK/INBOX.mbox/Receipts.mbox"},
        {"12", v10 + "ACC-HOME/INBOX.mbox"},
        {"1234", v10 + kLocalId + "/Saved.mbox"},
        {"15", QString()},  // its level climbs out of the store
        {"99", QString()},  // no such message
    };
    for (const auto& [id, expected] : cases) {
        // The path given here names no mailbox. The folder must therefore come from the row found
        // by FEntryID.
        TMacMail mail(scanner, QStringLiteral("any"));
        mail.FEntryID = QString::fromLatin1(id);
        EXPECT_EQ(scanner.GetMailboxPath(mail), expected) << id;
    }
    // The two accounts' inboxes are two folders, each read for its own message.
    for (const auto& [id, path] : std::vector<std::pair<const char*, const char*>>{{"10", "work/INBOX"},
                                                                                   {"12", "home/INBOX"}}) {
        TMacMail mail(scanner, QString::fromLatin1(path));
        mail.FEntryID = QString::fromLatin1(id);
        // GetMailContent falls back to the entry number when it can't read a file, so any other
        // value means the file was read.
        EXPECT_NE(scanner.GetMailContent(mail), mail.FEntryID) << id << ": its message file was read";
    }
}

// A message file whose place a pipe took, or that is larger than any
// message, is not read: nothing waits at the pipe, the message keeps its own
// number as its content, and the log names it.
TEST_F(AppleMailScannerTest, AMessageFileThatIsAPipeOrTooLargeIsNotRead)
{
    BuildStore();
    TScannerMacMail scanner;
    const QString pipe = FStore->GroupFolder(1, 10) + QStringLiteral("/Messages/10.emlx");
    ASSERT_TRUE(QFile::remove(pipe));
    // Opening a pipe for reading normally blocks until someone opens it for writing, so a scanner
    // that simply opened this path would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    {
        // The inner block closes the file before the scanner looks at it. One byte over
        // MaxMessageFileSize is the smallest size that must be refused.
        QFile huge(FStore->GroupFolder(2, 11) + QStringLiteral("/Messages/11.emlx"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(MaxMessageFileSize + 1));  // sparse: it takes no room
    }
    for (const auto& [id, path] : std::vector<std::pair<const char*, const char*>>{{"10", "work/INBOX"},
                                                                                   {"11", "work/INBOX/Receipts"}}) {
        TMacMail mail(scanner, QString::fromLatin1(path));
        mail.FEntryID = QString::fromLatin1(id);
        EXPECT_FALSE(korvane::test::HeldAtPipe(pipe, [&] { EXPECT_EQ(scanner.GetMailContent(mail), mail.FEntryID); },
                                               std::chrono::seconds(20)))
            << id;
    }
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to read the message file of ID = 10: not a regular file")));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to read the message file of ID = 11: is larger than")));
}

// One scan: the options switched on and the id groups GroupIds must return. No groups means that
// no duplicates are expected.
struct TOptionCase
{
    std::vector<TEmailFlag> Options;
    std::vector<QStringList> Groups;
};

TEST_F(AppleMailScannerTest, ScansFindDuplicatesByEachChosenField)
{
    BuildStore();
    TScannerMacMail& scanner = EngineScanner();
    ASSERT_TRUE(TScannerMacMail::IsMailAvailable());
    // Taken after BuildStore closed the database, so a later difference could come only from the
    // scans.
    const QByteArray before = FileSha256(FStore->DatabasePath());
    const std::vector<TOptionCase> cases = {
        // Subject keys differ by case, so INVOICE is never compared; 14 is
        // deleted and 18 lies in the trash.
        {{efSubject}, {{"10", "12", "13"}}},
        // The shared sender puts INVOICE beside Invoice, and then case does not count.
        {{efSubject, efFrom}, {{"10", "11", "13"}}},
        // Plain bodies as they are; HTML bodies as text. Files out of the
        // store (15, 16) and a malformed file (17) keep their own number.
        {{efContent}, {{"10", "11"}, {"12", "1234"}}},
        {{efAttachments}, {{"12", "1234"}}},
        {{efContent, efAttachments, efSubject}, {}},
    };
    for (const TOptionCase& test : cases) {
        SetEmailOptions(test.Options);
        RunScan({"work", "home", "On My Mac"});
        EXPECT_EQ(GroupIds(), test.Groups) << "case " << (&test - cases.data());
    }
    EXPECT_EQ(before, FileSha256(FStore->DatabasePath())) << "the store is never written";
    const QString log = LogText();
    EXPECT_TRUE(log.contains("Message file outside the mail store skipped: ID = 16"));
    EXPECT_TRUE(log.contains("Mailbox skipped (invalid path): ID = 8"));
    EXPECT_TRUE(log.contains("Failed to parse mail content: malformed message file, ID = 17"));
    EXPECT_TRUE(log.contains("Folder skipped (deleted / in trash): work/Deleted Messages"));
    EXPECT_FALSE(log.contains("Hello")) << "content is never logged";
    (void)scanner;
}

TEST_F(AppleMailScannerTest, DeletedRowsFollowTheTrashSetting)
{
    BuildStore();
    EngineScanner();
    ASSERT_TRUE(TScannerMacMail::IsMailAvailable());
    SetEmailOptions({efFrom});
    AppSettings().SetSkipTrash(false);
    // Receipts lies below the inbox and is scanned with it, which brings in 11. Message 18 has the
    // same sender but sits in another mailbox, and 12 has another sender.
    RunScan({"work/INBOX"});
    // The inbox (15 by its label) and Receipts; the deleted 14 counts now.
    EXPECT_EQ(GroupIds(), (std::vector<QStringList>{{"10", "11", "14", "15", "16", "17"}}));
}

TEST_F(AppleMailScannerTest, OlderStoresUseTheirRecipientsColumns)
{
    for (const bool modern : {true, false}) {
        BuildStore(modern);
        // The version answer has to agree with the table layout just built, since the scanner
        // picks the recipients columns by version. IsMailAvailable must run after this so that the
        // new version is taken up.
        FApp->Answers[Mail(QStringLiteral("return version"))] = modern ? "16.0" : "14.2";
        EngineScanner();
        ASSERT_TRUE(TScannerMacMail::IsMailAvailable());
        SetEmailOptions({efTo});
        // Message 10 lives in the Work inbox, which is not scanned here. It comes in through its
        // label on the Home inbox.
        RunScan({"work/INBOX/Receipts", "home/INBOX"});
        // The recipients column is read either way; a wrong column name
        // would fail the query and find nothing.
        EXPECT_EQ(GroupIds(), (std::vector<QStringList>{{"10", "11", "12"}})) << modern;
    }
    EXPECT_TRUE(TScannerMacMail::MessageQuery("16.1").contains("r.[message] =  m.[ROWID] and ra.[ROWID] = r.[address])"));
    EXPECT_TRUE(TScannerMacMail::MessageQuery("14.0").contains("r.[message_id] =  m.[ROWID]"));
    EXPECT_TRUE(TScannerMacMail::MessageQuery("16.1").contains("l.[message_id] = m.[ROWID]"));
}

// Expected is the script without the surrounding tell block, which Mail() adds.
struct TScriptCase
{
    const char* Path;
    const char* Id;
    QString Expected;
};

TEST_F(AppleMailScannerTest, ActionsSendExactScripts)
{
    TScannerMacMail scanner;
    const QString local = TScannerMacMail::LocalAccountName();
    // The cases cover a mailbox of an account, a local one, whose script has no account part, and
    // a name with quotes and a backslash, each of which gets a backslash in front inside the
    // AppleScript string.
    const std::vector<TScriptCase> deletes = {
        {"work/INBOX", "10", "delete (some message whose id is 10) of mailbox \"INBOX\" of account \"work\""},
        {"On My Mac/Saved", "1234", "delete (some message whose id is 1234) of mailbox \"Saved\""},
        {"work/Say \"hi\"\\now", "7", "delete (some message whose id is 7) of mailbox \"Say \\\"hi\\\"\\\\now\" of account \"work\""},
    };
    for (const TScriptCase& test : deletes) {
        // An empty answer counts as success, and a script without an entry counts as failed.
        FApp->Answers[Mail(test.Expected)] = QString();
        TMacMail mail(scanner, QString::fromUtf8(test.Path));
        mail.FEntryID = QString::fromLatin1(test.Id);
        // Forgets the scripts seen so far but keeps the answers, so Seen() holds just what the
        // next call sends.
        FApp->Clear();
        EXPECT_TRUE(scanner.DeleteFile(mail, false)) << test.Path;
        EXPECT_EQ(FApp->Seen(), QStringList{Mail(test.Expected)});
    }

    TMacMail mail(scanner, "work/INBOX");
    mail.FEntryID = "10";
    const TMacMailFolder dest(scanner, "home/Archive \"x\"", 9);
    const QString move = Mail("set m to (some message whose id is 10) of mailbox \"INBOX\" of account \"work\"\n"
                              "move m to mailbox \"Archive \\\"x\\\"\" of account \"home\"");
    FApp->Clear();
    EXPECT_FALSE(scanner.MoveFile(mail, &dest, false)) << "a failed script is a failed move";
    EXPECT_EQ(FApp->Seen(), QStringList{move});
    EXPECT_TRUE(mail.DestDir().isEmpty());
    FApp->Answers[move] = QString();
    EXPECT_TRUE(scanner.MoveFile(mail, &dest, false));
    EXPECT_EQ(mail.DestDir(), QStringLiteral("home/Archive \"x\""));
    // Moved or deleted messages are not put back.
    FApp->Clear();
    EXPECT_FALSE(scanner.UnDeleteFile(mail, false));
    EXPECT_FALSE(scanner.UnDeleteFile(mail, true));
    EXPECT_TRUE(FApp->Seen().isEmpty());

    FApp->Clear();
    scanner.ShowFile(mail);
    scanner.ShowFileLocation(mail);
    scanner.ShowTrashFolder(&mail);
    // These scripts have no answers but are recorded all the same. They still name the inbox of
    // work, although the move above set DestDir to another mailbox.
    EXPECT_EQ(FApp->Seen(),
              (QStringList{Mail("activate\nset miniaturized of windows to false\n"
                                "set m to (some message whose id is 10) of mailbox \"INBOX\" of account \"work\"\nopen m"),
                           Mail("activate\nset miniaturized of windows to false\n"
                                "set myFolder to mailbox \"INBOX\" of account \"work\"\n"
                                "set myMessage to (some message whose id is 10) of myFolder\n"
                                "set selected mailboxes of message viewers to {myFolder}\n"
                                "set selected messages of message viewers to {myMessage}"),
                           Mail("activate\nset miniaturized of windows to false\n"
                                "set selected mailboxes of message viewers to {trash mailbox}")}));
    // Only a record number goes into a script unquoted.
    TMacMail forged(scanner, "work/INBOX");
    // Put into a script as it stands, this text would end the message reference and add a
    // statement of its own. The delete must fail before anything is sent.
    forged.FEntryID = "1) of mailbox \"x\"\ndo shell script \"rm\" --";
    FApp->Clear();
    EXPECT_FALSE(scanner.DeleteFile(forged, false));
    EXPECT_TRUE(FApp->Seen().isEmpty());
    EXPECT_TRUE(LogText().contains("Failed to move mail to a new folder execution error"));
    (void)local;
}

TEST_F(AppleMailScannerTest, TrashMailboxAndEverythingBelowIsTrash)
{
    BuildStore();
    TScannerMacMail scanner;
    EXPECT_TRUE(scanner.IsTrashFolder(*scanner.GetFolderByName("work/Deleted%20Messages")));
    // This folder is built by hand with id 0 and is in no store, so the decision rests on its path
    // alone.
    EXPECT_TRUE(scanner.IsTrashFolder(TMacMailFolder(scanner, "home/Deleted Messages/old", 0)));
    EXPECT_FALSE(scanner.IsTrashFolder(*scanner.GetFolderByName("work/INBOX")));
    EXPECT_EQ(FApp->Seen().count(Mail("return name of trash mailbox")), 1) << "asked once";
}

} // namespace
