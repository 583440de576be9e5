/*
 * Runs the Outlook scanner against a made-up profile on disk and a fake application behind the
 * script runner. TOutlookStore writes the SQLite database and the message data files; the fixture
 * puts in a runner that records each script and answers it by its exact text. Some tests call a
 * scanner directly, others register it with the shared engine, scan whole accounts and compare the
 * groups by message number. A store has to be built before the scanner looks for it. Building one
 * deletes the Library folder below the home path, so the tests need a home folder set aside for
 * them.
 */
#include "MailTestSupport.h"

#include "Common.FolderTree.h"
#include "uMailStore.h"
#include "uScanner.Mail.Outlook.h"
#include "uScanner.Mail.Registry.h"
#include "uScanEngine.h"
#include "uScanEngine.Intake.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

using namespace mail_test;

namespace {

// This is 14 times 2^32, so adding an account's record number leaves that number in the low 32
// bits: account 1 gives 60129542145.
constexpr qint64 kUidBase = 60129542144LL;

// The fake application finds its answers by the whole script, so this wrapper has to match what
// the scanner sends byte for byte, line ends included.
QString Outlook(const QString& AScript)
{
    return QStringLiteral("tell application \"Microsoft Outlook\"\n") + AScript + QStringLiteral("\nend tell");
}

QString ContainerFolder()
{
    return QDir::homePath() + QStringLiteral("/Library/Group Containers/UBF8T346G9.Office/Outlook/Outlook 15 Profiles");
}

// An Outlook profile: two accounts with their root folders, special folders,
// and messages whose data files share text or attachments.
class TOutlookStore
{
public:
    // The database is closed when the constructor ends, before a scanner opens it. The object has
    // no destructor that cleans up: its files stay until the next store is built or a test removes
    // them.
    explicit TOutlookStore(const QString& AProfile = QStringLiteral("Main Profile"))
        : FDataFolder(ContainerFolder() + QLatin1Char('/') + AProfile + QStringLiteral("/Data"))
    {
        // Clears what an earlier store left, so that one profile at a time exists and the path
        // found is certain.
        QDir(QDir::homePath() + QStringLiteral("/Library")).removeRecursively();
        QDir().mkpath(FDataFolder);
        TFixtureDb db(DatabasePath());
        db.Exec("create table AccountsMail (Record_RecordID integer primary key, Account_Name text)");
        db.Exec("create table Folders (Record_RecordID integer primary key, Folder_Name text, Folder_ParentID integer, "
                "Record_AccountUID integer, Folder_SpecialFolderType integer)");
        db.Exec("create table Mail (Record_RecordID integer primary key, Record_FolderID integer, Message_Size integer, "
                "Message_NormalizedSubject text, Message_SenderList text, Message_RecipientList text, "
                "PathToDataFile text, Record_ModDate integer, Message_TimeSent integer, Message_TimeReceived integer)");
        db.Exec("create table Mail_OwnedBlocks (Record_RecordID integer, BlockTag integer, BlockID integer)");
        db.Exec("create table Blocks (BlockTag integer, BlockID integer, PathToDataFile text)");
        db.Run("insert into AccountsMail values (?, ?)", {1, QStringLiteral("Work")});
        db.Run("insert into AccountsMail values (?, ?)", {2, QStringLiteral("Home")});
        // A null QVariant is bound as SQL NULL, which is how the root folders get no special type.
        const auto folder = [&db](qint64 AId, const char* AName, qint64 AParent, qint64 AUid, QVariant AType) {
            db.Run("insert into Folders values (?, ?, ?, ?, ?)", {AId, QString::fromUtf8(AName), AParent, AUid, AType});
        };
        // A root folder has parent -2 and bears its account's name. The last value tells special
        // folders apart: 1 for an inbox, 9 for the deleted items, 0 for an ordinary folder.
        folder(100, "Work", -2, 1 + kUidBase, QVariant());
        folder(101, "Inbox", 100, 1 + kUidBase, 1);
        folder(102, "Receipts", 101, 1 + kUidBase, 0);
        folder(103, "Deleted Items", 100, 1 + kUidBase, 9);
        // Old has type 0 itself and counts as trash only through its parent 103, so a check of the
        // folder's own type would miss it.
        folder(104, "Old", 103, 1 + kUidBase, 0);
        folder(105, "Say \"hi\"", 100, 1 + kUidBase, 0);
        folder(200, "Home", -2, 2 + kUidBase, QVariant());
        folder(201, "Inbox", 200, 2 + kUidBase, 1);
        const QByteArray html = "<html><body><p>Hello</p></body></html>";
        // PathToDataFile in Mail stays NULL; the data file is reached through Mail_OwnedBlocks and
        // Blocks, joined by tag 7 and the block number, which here equals the message number.
        const auto mail = [&](qint64 AId, qint64 AFolder, const char* ASubject, const char* ASender,
                              const QString& ABlock, const QByteArray& AData) {
            db.Run("insert into Mail values (?, ?, ?, ?, ?, ?, NULL, ?, ?, ?)",
                   {AId, AFolder, 100 + AId, QString::fromUtf8(ASubject), QString::fromUtf8(ASender),
                    QStringLiteral("b@example.org"), 1700000000, 1700000000, 1700000100});
            db.Run("insert into Mail_OwnedBlocks values (?, ?, ?)", {AId, 7, AId});
            db.Run("insert into Blocks values (?, ?, ?)", {7, AId, ABlock});
            // Null data writes no file, while empty but non-null data writes one with just the 40
            // filler bytes that precede each message. The database keeps the percent-encoded path
            // and the disk the decoded one, with a real space in "Message Sources".
            if (!AData.isNull())
                korvane::test::WriteFile(FDataFolder + QLatin1Char('/') + QUrl::fromPercentEncoding(ABlock.toUtf8()),
                                         QByteArray(40, 'H') + AData);
        };
        // arg() fills the lowest-numbered marker, here %1, so %20 survives as text: number 1 gives
        // Message%20Sources/0/1.olk15MsgSource. A second arg() would replace the %20.
        const auto block = [](qint64 AId) { return QStringLiteral("Message%20Sources/0/%1.olk15MsgSource").arg(AId); };
        mail(1, 101, "Invoice", "a@example.org", block(1), TextMessage("Invoice", "Hello world"));
        mail(2, 102, "invoice", "a@example.org", block(2), TextMessage("invoice", "Hello world"));
        mail(3, 201, "Invoice", "b@example.org", block(3), MultipartMessage(html, {{"a.pdf", "ONE"}}));
        mail(4, 105, "Report", "c@example.org", block(4), MultipartMessage(html, {{"a.pdf", "TWO"}}));
        mail(5, 104, "Invoice", "a@example.org", block(5), TextMessage("Invoice", "Hello world"));
        // Decoded, this path climbs two levels from Data to the folder that holds the profiles.
        // The file written there below has the text of message 1, so reading it would put 6 into
        // the content group of 1 and 2.
        mail(6, 101, "Escape", "d@example.org", QStringLiteral("..%2F..%2Fsecret.eml"), QByteArray());
        mail(7, 101, "Short", "e@example.org", block(7), QByteArray(""));
        korvane::test::WriteFile(QFileInfo(FDataFolder).absolutePath() + QStringLiteral("/../secret.eml"),
                                 QByteArray(40, 'H') + TextMessage("Invoice", "Hello world"));
    }

    QString DatabasePath() const { return FDataFolder + QStringLiteral("/Outlook.sqlite"); }

    // Adds rows written as constant SQL.
    void Exec(const char* ASql) const
    {
        // The constructor's connection is closed by now, so the rows go in through one of their
        // own, closed again before the scanner reads.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(DatabasePath()).constData(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, ASql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

private:
    QString FDataFolder;
};

// A new fixture object is made for each test, so answers and recorded scripts start empty; the
// settings are shared by the whole process and have to be reset.
class OutlookScannerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartLog();
        AppSettings().ResetToDefaults(false);
        // Stands for an installed, accepted Outlook. Tests about availability change this answer
        // or take the runner away.
        FApp->Answers[Outlook("return version")] = QStringLiteral("16.78");
    }

    // Returns the scanner that the engine holds, not a copy, so direct calls and engine scans work
    // on the same object. The check is an EXPECT because an ASSERT can't be used in a function
    // that returns a value.
    TScannerOutlookMail& EngineScanner()
    {
        PrepareEngine(cmOutlook, ScannerClass<TScannerOutlookMail>());
        auto* scanner = dynamic_cast<TScannerOutlookMail*>(ScanEngine().CurrentScanner());
        EXPECT_NE(scanner, nullptr);
        return *scanner;
    }

    // Declared before FRunner, whose initializer uses it. The runner shares ownership, so the test
    // can set answers and read scripts while the runner is in use.
    std::shared_ptr<TFakeMailApp> FApp = std::make_shared<TFakeMailApp>();
    TScopedScriptRunner FRunner{std::make_unique<TFakeMailRunner>(FApp)};
};

TEST_F(OutlookScannerTest, FindsTheDatabaseAndAcceptsVersions15And16)
{
    // The application already answers 16.78 here, so a version alone is not enough without a
    // database.
    EXPECT_FALSE(TScannerOutlookMail::IsOutlookAvailable());
    {
        TOutlookStore other(QStringLiteral("Profile 2"));
        EXPECT_EQ(TScannerOutlookMail::GetOutlookDatabasePath(), other.DatabasePath());
    }
    TOutlookStore store;
    EXPECT_EQ(TScannerOutlookMail::GetOutlookDatabasePath(), store.DatabasePath());
    // The major number decides: 15 and 16 pass, 14 does not.
    for (const auto& [version, accepted] :
         std::vector<std::pair<QString, bool>>{{"16.1", true}, {"15.40", true}, {"14.7", false}}) {
        FApp->Answers[Outlook("return version")] = version;
        EXPECT_EQ(TScannerOutlookMail::IsOutlookAvailable(), accepted) << version.toStdString();
    }
}

TEST_F(OutlookScannerTest, AccountsFolderPathsAndPickerCallbacks)
{
    TOutlookStore store;
    TScannerOutlookMail scanner;
    // Account names come back in lower case and sorted, although the table holds Work before Home.
    EXPECT_EQ(scanner.GetOutlookAccountNames(), (QStringList{"home", "work"}));
    // An account name alone stands for its root folder, and its case does not matter.
    EXPECT_EQ(scanner.GetOutlookFolderID("WORK"), 100);
    EXPECT_EQ(scanner.GetOutlookFolderID("work/Inbox/Receipts"), 102);
    EXPECT_EQ(scanner.GetOutlookFolderID("work/Say \"hi\""), 105) << "names are bound, not quoted";
    EXPECT_EQ(scanner.GetOutlookFolderID("work/inbox"), 101) << "known now, looked up by lower case";
    EXPECT_EQ(scanner.GetOutlookFolderID("work/Nowhere"), 0);
    EXPECT_EQ(scanner.GetOutlookFolderID("nobody/Inbox"), 0);
    QStringList seen;
    // Takes the place of the folder dialog while it is in scope: it is handed the tree the user
    // would see, and the path it returns is the user's choice.
    TScopedFolderTreePicker picker([&](const QString& APrompt, const TFolderTreeSource& ASource, TTreeImageSet ASet) {
        seen << APrompt << ASource.GetRoots().join(',');
        QStringList children;
        ASource.GetChildren("work", children);
        // Sorted here, so the test does not depend on the order in which the source lists
        // children.
        children.sort();
        seen << children.join(',') << (ASource.HasChildren("work/Inbox") ? "yes" : "no")
             << (ASource.HasChildren("work/Inbox/Receipts") ? "yes" : "no");
        EXPECT_EQ(ASet, isOutlook);
        return QStringLiteral("home/Inbox");
    });
    const std::unique_ptr<TFolder> folder = scanner.SelectFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(dynamic_cast<TOutlookFolder&>(*folder).FolderID(), 201);
    // Has to be compared before SelectFolders below, since each further use of the picker adds to
    // the list.
    EXPECT_EQ(seen, (QStringList{"Please select folder", "home,work", "Deleted Items,Inbox,Say \"hi\"", "yes", "no"}));
    TFolders folders;
    scanner.SelectFolders(folders);
    // The picker gives home/Inbox again, and a folder already in the list is not added twice.
    scanner.SelectFolders(folders);
    EXPECT_EQ(folders.size(), 1u);
    TWalkIntake intake(ScanEngine());
    // The three are Inbox, Deleted Items and Say "hi"; Receipts and Old lie one level deeper.
    EXPECT_EQ(scanner.GetFolders(*scanner.GetFolderByName("work"), intake).size(), 3u) << "direct children only";
    EXPECT_TRUE(scanner.IsTrashFolder(*scanner.GetFolderByName("work/Deleted Items/Old")));
    EXPECT_FALSE(scanner.IsTrashFolder(*scanner.GetFolderByName("work/Inbox")));
    EXPECT_FALSE(scanner.GetFolderByName("work/Inbox")->IsEmpty());
    EXPECT_TRUE(scanner.GetFolderByName("work/Inbox/Receipts")->Exists());
}

TEST_F(OutlookScannerTest, NamesWithASlashAreOneLevelShownWithItsStandIn)
{
    TOutlookStore store;
    // The account numbers are kUidBase plus 3 and plus 1. Message 8 gets no block rows and so no
    // data file, which is enough for a scan that compares subjects.
    store.Exec("insert into AccountsMail values (3, 'Team/Ops');"
               "insert into Folders values (300, 'Team/Ops', -2, 60129542147, NULL);"
               "insert into Folders values (301, 'Inbox', 300, 60129542147, 1);"
               "insert into Folders values (106, 'Q1/Q2', 101, 60129542145, 0);"
               "insert into Mail values (8, 106, 108, 'Invoice', 'a@example.org', 'b@example.org', NULL, "
               "1700000000, 1700000000, 1700000100);");
    // U+FF0F replaces a slash inside a name, so that a path can still be split at each real slash.
    const QString quarter = QString::fromUtf8("work/Inbox/Q1\uFF0FQ2");
    {
        TScannerOutlookMail scanner;
        EXPECT_EQ(scanner.GetOutlookAccountNames(), (QStringList{"home", QString::fromUtf8("team\uFF0Fops"), "work"}));
        EXPECT_EQ(scanner.GetOutlookFolderID(quarter), 106);
        EXPECT_EQ(scanner.GetOutlookFolderID(QString::fromUtf8("Team\uFF0FOps/Inbox")), 301);
        QStringList children;
        scanner.GetOutlookChildFolders("work/Inbox", children);
        children.sort();
        EXPECT_EQ(children, (QStringList{QString::fromUtf8("Q1\uFF0FQ2"), "Receipts"}));
        QStringList subfolders;
        TWalkIntake intake(ScanEngine());
        // Name() gives the whole path here, whereas GetOutlookChildFolders above gives bare names.
        for (const auto& folder : scanner.GetFolders(*scanner.GetFolderByName("work/Inbox"), intake))
            subfolders << folder->Name();
        subfolders.sort();
        EXPECT_EQ(subfolders, (QStringList{quarter, "work/Inbox/Receipts"}));
    }

    TScannerOutlookMail& scanner = EngineScanner();
    // Options have to be set before RunScan, which hands the settings to the engine as it starts.
    SetEmailOptions({efSubject});
    RunScan({"work/Inbox"});
    // The scan goes down into subfolders: 1 lies in Inbox itself and 8 in Q1/Q2, both with the
    // subject Invoice.
    EXPECT_EQ(GroupIds(), (std::vector<QStringList>{{"1", "8"}}));
    const TFileInfo* found = nullptr;
    for (const auto& item : ScanEngine().AllFiles())
        if (item->UUID() == QLatin1String("8"))
            found = item.get();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Path(), quarter);

    // Put back by the folder's number, found again from the shown path.
    TOutlookMail mail(scanner, quarter);
    mail.FEntryID = "8";
    const QString putBack = Outlook("set m to message id 8\nset f to mail folder id 106\nmove m to f");
    // An empty answer still means success, because the fake runner asks only whether the script
    // has an entry.
    FApp->Answers[putBack] = QString();
    EXPECT_TRUE(scanner.UnDeleteFile(mail, false));
    // The list holds this one script, so neither the scan nor the folder lookups sent any.
    EXPECT_EQ(FApp->Seen(), QStringList{putBack});
}

// Groups has to be written in the order GroupIds returns: numbers sorted as text within a group,
// then the groups sorted.
struct TOptionCase
{
    std::vector<TEmailFlag> Options;
    std::vector<QStringList> Groups;
};

TEST_F(OutlookScannerTest, ScansFindDuplicatesByEachChosenField)
{
    TOutlookStore store;
    EngineScanner();
    const QByteArray before = FileSha256(store.DatabasePath());
    // Subject alone is expected to tell Invoice from invoice, so 1 meets 3; with the sender added,
    // 1 meets 2 and 3 drops out. By content, 1 and 2 share a plain text, and 3 and 4 the same HTML
    // though their attachments differ. Messages without attachments form no group by attachments.
    const std::vector<TOptionCase> cases = {
        // 5 lies in the deleted items.
        {{efSubject}, {{"1", "3"}}},
        {{efSubject, efFrom}, {{"1", "2"}}},
        // The file out of the store (6) and the bare header (7) keep their own number.
        {{efContent}, {{"1", "2"}, {"3", "4"}}},
        // Same names at the same positions: the same fingerprint.
        {{efAttachments}, {{"3", "4"}}},
        {{efContent, efSubject, efTo}, {{"1", "2"}}},
    };
    for (const TOptionCase& test : cases) {
        SetEmailOptions(test.Options);
        RunScan({"work", "home"});
        EXPECT_EQ(GroupIds(), test.Groups) << "case " << (&test - cases.data());
    }
    // Equal checksums show that no scan wrote to Outlook's database.
    EXPECT_EQ(before, FileSha256(store.DatabasePath()));
    const QString log = LogText();
    EXPECT_TRUE(log.contains("Message file outside the mail store skipped: ID = 6"));
    EXPECT_TRUE(log.contains("Folder skipped (deleted / in trash): work/Deleted Items"));
    // "Hello" occurs in the message texts, so this proves that no body reached the log.
    EXPECT_FALSE(log.contains("Hello"));
}

// A data file larger than any message is not read: the message keeps its
// own number as its content, so it no longer meets its twin, and the log
// names it.
TEST_F(OutlookScannerTest, ADataFileLargerThanAnyMessageIsNotRead)
{
    TOutlookStore store;
    EngineScanner();
    {
        // Replaces the data file of message 1, at the decoded form of its block path. The inner
        // scope closes the file before the scan.
        QFile huge(QFileInfo(store.DatabasePath()).absolutePath()
                   + QStringLiteral("/Message Sources/0/1.olk15MsgSource"));
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
        ASSERT_TRUE(huge.resize(MaxMessageFileSize + 1));  // sparse: it takes no room
    }
    SetEmailOptions({efContent});
    RunScan({"work", "home"});
    EXPECT_EQ(GroupIds(), (std::vector<QStringList>{{"3", "4"}}));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Failed to read the message file of ID = 1: is larger than")));
}

TEST_F(OutlookScannerTest, ActionsSendExactScripts)
{
    TOutlookStore store;
    TScannerOutlookMail scanner;
    // No message 42 is in the store: the actions work from the number, and the path serves to find
    // the folder for putting back.
    TOutlookMail mail(scanner, "work/Inbox");
    mail.FEntryID = "42";
    const QString del = Outlook("delete message id 42");
    const QString purge = Outlook("permanently delete message id 42");
    const QString move = Outlook("set m to message id 42\nset f to mail folder id 102\nmove m to f");
    const QString putBack = Outlook("set m to message id 42\nset f to mail folder id 101\nmove m to f");
    // The script for putting back is left without an answer on purpose, so that its first run
    // fails.
    FApp->Answers[del] = FApp->Answers[purge] = FApp->Answers[move] = QString();
    EXPECT_TRUE(scanner.DeleteFile(mail, false));
    EXPECT_TRUE(scanner.DeleteFile(mail, true));
    EXPECT_TRUE(scanner.MoveFile(mail, scanner.GetFolderByName("work/Inbox/Receipts").get(), false));
    EXPECT_FALSE(scanner.UnDeleteFile(mail, false)) << "Outlook did not answer";
    FApp->Answers[putBack] = QString();
    EXPECT_TRUE(scanner.UnDeleteFile(mail, false));
    // Returns false without sending a script: putBack appears just twice in the list below, for
    // the two calls before this one.
    EXPECT_FALSE(scanner.UnDeleteFile(mail, true));
    // The three scripts for showing have no answers and so fail, but the runner records a script
    // before it looks for an answer.
    scanner.ShowFile(mail);
    scanner.ShowFileLocation(mail);
    scanner.ShowTrashFolder(&mail);
    const QString activate = QStringLiteral("activate\nset miniaturized of windows to false\n");
    EXPECT_EQ(FApp->Seen(),
              (QStringList{del, purge, move, putBack, putBack,
                           Outlook(activate + "set m to message id 42\nopen m"),
                           Outlook(activate + "set f to folder of message id 42\nset selected folder to f"),
                           Outlook(activate + "set f to folder of message id 42\nset a to account of f\n"
                                              "set d to deleted items of a\nset selected folder to d")}));
    // A folder is moved to the deleted items; never a special one or a root.
    FApp->Clear();
    // Lines are parted by \r here and by \n in the other scripts; the comparison is exact, so the
    // difference has to stay.
    const QString folderDelete =
        Outlook("set fld to mail folder id 102\rset acc to account of fld\rmove fld to deleted items of acc");
    FApp->Answers[folderDelete] = QString();
    EXPECT_TRUE(scanner.GetFolderByName("work/Inbox/Receipts")->Delete());
    EXPECT_FALSE(scanner.GetFolderByName("work/Inbox")->Delete());
    EXPECT_FALSE(scanner.GetFolderByName("work")->Delete());
    // Inbox, with special type 1, and the root folder are refused before any script is sent.
    EXPECT_EQ(FApp->Seen(), QStringList{folderDelete});
    // A failed script is a failed action.
    TOutlookMail other(scanner, "work/Inbox");
    // Number 43 has no answer, so the runner's error text comes back and is logged after the
    // number.
    other.FEntryID = "43";
    EXPECT_FALSE(scanner.DeleteFile(other, false));
    EXPECT_TRUE(LogText().contains("Failed to delete mail: ID = 43 execution error"));
}

} // namespace

namespace {

TEST_F(OutlookScannerTest, ModesAreOfferedOnlyWhereStoreAndApplicationAnswer)
{
    // Earlier tests leave their store on disk, and it would make the mode available.
    QDir(QDir::homePath() + QStringLiteral("/Library")).removeRecursively();
    {
        // Each step uses an engine of its own, so modes registered in one step can't show up in
        // the next.
        TScanEngine engine(std::chrono::milliseconds(0));
        RegisterMailScanModes(engine);
        EXPECT_FALSE(engine.Registry().IsAvailableScanMode(cmOutlook)) << "no store";
        EXPECT_FALSE(engine.Registry().IsAvailableScanMode(cmMacMail));
    }
    TOutlookStore store;
    {
        // The platform's own runner: no AppleScript on this system.
        TScopedScriptRunner platform(nullptr);
        TScanEngine engine(std::chrono::milliseconds(0));
        RegisterMailScanModes(engine);
        EXPECT_FALSE(engine.Registry().IsAvailableScanMode(cmOutlook));
    }
    // With the inner scope left, the fixture's runner is in force again and answers 16.78; the
    // store is the same as before.
    TScanEngine engine(std::chrono::milliseconds(0));
    RegisterMailScanModes(engine);
    EXPECT_TRUE(engine.Registry().IsAvailableScanMode(cmOutlook));
    EXPECT_FALSE(engine.Registry().IsAvailableScanMode(cmMacMail));
    // This entry comes from the step with the platform's runner, the only one here whose version
    // script fails.
    EXPECT_TRUE(LogText().contains("Failed to execute Outlook script: AppleScript is not available on this system"));
}

} // namespace
