/*
 * Exercises what the main window does from its construction to the first moments on screen: ending
 * a monitor run, choosing between the welcome screen, handed-in folders and a stored scan, and
 * asking for updates. Tests set up settings, command line and hash cache first, because the window
 * acts on them while it is built and shown. The window gets an engine that scans nothing and notes
 * its requests in a struct shared with the fixture, while update checks go to a recording service.
 * Dialogs are answered by scoped answerers, which must exist before the call that opens the
 * dialog.
 */
#include "Common.AppRuntime.h"
#include "ModalAnswers.h"
#include "TestEnvironment.h"
#include "UpdateTestSupport.h"
#include "About.h"
#include "qvlDuplicatesDetected.h"
#include "qvlMain.h"
#include "qvlWizard.h"
#include "uAppData.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppMain.h"
#include "uAppMessaging.h"
#include "uAppRuntime.h"
#include "uAppSettings.h"
#include "uLinkLabel.h"
#include "uPlatformUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace korvane::test;

namespace {

// What the window asked of the engine to scan.
struct TScanRequests
{
    int Initialized = 0;
    // One entry per start, so the size is the number of scans and the value tells their kind:
    // "Scan now" in a monitor run leaves {true}, the wizard leaves {false}.
    std::vector<bool> Started;   // the aExternal argument of each start
};

// An engine without scanner that records the window's scan requests.
class TRecordingEngine final : public IMainFormEngine
{
public:
    // The window owns the engine and destroys it, so the record is held by shared pointer and can
    // still be read after Form.reset().
    explicit TRecordingEngine(std::shared_ptr<TScanRequests> ARequests) : FRequests(std::move(ARequests)) {}
    bool IsAvailableScanMode(TComparisonMode) const override { return true; }
    void SetScanMode(TComparisonMode) override {}
    TScannerFeatures SupportedFeatures() const override
    {
        return {sfLocalFS, sfFileMask, sfFileSizeLimits, sfWizard, sfFileTypeFilter};
    }
    // StartScan only takes a note, so no scan is ever under way and the window need not wait for
    // one to end.
    bool IsScanRunning() const override { return false; }
    bool NoDuplicatesFound() const override { return true; }
    void ClearResults() override {}
    void ClearPreview(QImage*) override {}
    void UpdateFilter(bool) override {}
    void UpdateScanSettings(const TScanConfig&) override {}
    QStringList OptimizeFolders(const QStringList& Names) override { return Names; }
    void InitializeScan(const TScanConfig&) override { ++FRequests->Initialized; }
    void StartScan(bool AExternal) override { FRequests->Started.push_back(AExternal); }

private:
    std::shared_ptr<TScanRequests> FRequests;
};

// The top-level domain .test is reserved for testing, so the name cannot belong to a real server.
const QString UpdateAddress = QStringLiteral("https://updates.test/korvane.txt");
const QString UpdateKey = QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");

// Settings, command line, database and update recorder belong to the whole process and would carry
// over from one test to the next, so SetUp puts each of them into a known state. Form and Requests
// need no such care, since gtest builds a new fixture object for each test.
class StartupBranch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppSettings().ResetToDefaults(false);
        // A user who set up where updates come from: the start-up check runs
        // (into the recording service).
        AppSettings().SetUpdateURL(UpdateAddress);
        AppSettings().SetUpdatePublicKey(UpdateKey);
        AppSettings().SaveSettings();   // what a start-up loads
        // A leftover entry would make the next window open that scan in place of the welcome
        // screen.
        AppSettings().RawValues().remove("LoadScan");
        SetCommandLineArguments({});
        // With an empty cache a monitor run has nothing to report; tests that need the notice call
        // CacheTwoEqualFiles.
        AppDataModule().ResetDatabase();
        RecordingUpdateService().Checks.clear();
    }
    void TearDown() override
    {
        // The window goes first, so that settings and database are not reset under a living
        // window.
        Form.reset();
        SetCommandLineArguments({});
        AppDataModule().ResetDatabase();
        AppSettings().ResetToDefaults(false);
    }

    // The new window is built before the assignment destroys the old one, so a test that needs a
    // second window calls Form.reset() first. The notice of a monitor run opens during this call.
    void Create() { Form = std::make_unique<TfmMain>(std::make_unique<TRecordingEngine>(Requests)); }
    void Show()
    {
        Form->resize(1100, 760);
        Form->show();
        // ASSERT_TRUE works only in a function returning void, and a failure here leaves Show, not
        // the calling test.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    }
    // The object name and the type W must both match, otherwise a failure with the name is
    // recorded and null comes back. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value. W need not be a widget: StartupTimer is fetched this way too.
    template <typename W = QWidget>
    W* Control(const char* AName) const
    {
        W* control = Form->findChild<W*>(QString::fromLatin1(AName));
        EXPECT_NE(control, nullptr) << AName;
        return control;
    }
    // Qt calls a child visible only when its parents are shown as well, so the answer means
    // something only after Show.
    bool WelcomeShown() const { return Control<QFrame>("WelcomeScreen")->isVisible(); }
    // Waits for the start-up timer and a little beyond it.
    std::vector<bool> UpdateChecksAfterStart() const
    {
        const TRecordingUpdateService& service = RecordingUpdateService();
        (void)QTest::qWaitFor([&] { return !service.Checks.empty(); }, 3000);
        // The first check ends the wait above early; this extra time lets an unwanted second one
        // arrive, so a result of {true} also means "asked once". Where no check comes, the full
        // 3000 ms pass first and the result is empty, which is why the outcome of the wait is
        // ignored.
        QTest::qWait(300);
        return service.Checks;
    }

    // Two cached files with one hash: new duplicates for the monitor.
    static void CacheTwoEqualFiles()
    {
        // The hash is made up and not computed from the files; what counts is that both rows carry
        // the same one. 64 hex digits is the length of a SHA-256 value.
        const QString hash(64, QLatin1Char('a'));
        const QString folder = MakeTempFolder("cached");
        // Size 10 is the length of the text written to the file. The two rows differ only in their
        // path and in the fifth argument.
        AppDataModule().SaveFileHash(WriteFile(folder + "/one.bin", "0123456789"), 10, {1, 0}, {1, 0}, 1, hash);
        AppDataModule().SaveFileHash(WriteFile(folder + "/two.bin", "0123456789"), 10, {1, 0}, {1, 0}, 2, hash);
        AppDataModule().Flush();
        // Confirms the precondition: with nothing new in the cache, a monitor run would end
        // quietly for the wrong reason.
        ASSERT_TRUE(AppDataModule().NewDuplicatesAvailable(QDateTime()));
    }

    // Shared by all windows of one test, so the entries of several windows add up.
    std::shared_ptr<TScanRequests> Requests = std::make_shared<TScanRequests>();
    std::unique_ptr<TfmMain> Form;
};

} // namespace

TEST_F(StartupBranch, MonitorRunWithoutNewDuplicatesEndsWithoutAWindow)
{
    SetCommandLineArguments({"-ddp"});
    int notices = 0;
    // Takes any QDialog, so a notice of whatever class would be counted.
    TScopedModalAnswerer answer([&](QDialog&) { ++notices; });
    Create();
    EXPECT_TRUE(Form->MonitorRunEnded());
    EXPECT_EQ(notices, 0);
}

// The run at login with nothing to report ends before the window is built:
// it asks the desktop nothing, not even its colour scheme (a portal that does
// not answer held it a second).
TEST_F(StartupBranch, AMonitorRunWithNothingToReportBuildsNoWindowAndAsksTheDesktopNothing)
{
    SetCommandLineArguments({"-ddp"});
    AppSettings().SetAppTheme(TAppThemeMode::OS);
    int asked = 0;
    SetDarkPreferenceReader([&asked] {
        ++asked;
        return std::optional<bool>(false);
    });
    // This call may consult the reader itself, so the count starts again at 0 after it and covers
    // the window alone.
    UpdateOSDarkMode();
    asked = 0;
    Create();
    EXPECT_TRUE(Form->MonitorRunEnded());
    EXPECT_TRUE(Form->findChildren<QWidget*>().isEmpty()) << "nothing of the window is built";
    // Destroyed before the count is read, so that questions asked while closing would be noticed
    // too.
    Form.reset();
    EXPECT_EQ(asked, 0);
    // The reader refers to the local variable asked and must not outlive this test.
    SetDarkPreferenceReader({});
    AppSettings().SetAppTheme(TAppThemeMode::Light);
}

TEST_F(StartupBranch, MonitorRunNoticeIgnoredEndsScanNowScansTheNewDuplicates)
{
    CacheTwoEqualFiles();
    SetCommandLineArguments({"-ddp"});
    {
        TScopedModalAnswerer answer(AnswerAs<TfmDuplicatesDetected>([](TfmDuplicatesDetected& ADialog) {
            ADialog.btnIgnore->click();
        }));
        Create();
    }
    EXPECT_TRUE(Form->MonitorRunEnded());
    EXPECT_TRUE(Requests->Started.empty());
    Form.reset();

    // A null date takes back the effect of "Ignore", so the same two cached rows raise the notice
    // a second time.
    AppSettings().SetIgnoreExternal(QDateTime());
    // Starting from another mode shows that "Scan now" itself switches to cmSHA256.
    AppSettings().SetScanMode(cmBBB);
    {
        TScopedModalAnswerer answer(AnswerAs<TfmDuplicatesDetected>([](TfmDuplicatesDetected& ADialog) {
            ADialog.btnScanNow->click();
        }));
        Create();
    }
    EXPECT_FALSE(Form->MonitorRunEnded());
    EXPECT_EQ(AppSettings().ScanMode(), cmSHA256);
    Show();
    EXPECT_EQ(Requests->Started, std::vector<bool>{true});   // limited to the cache's new duplicates
    EXPECT_FALSE(WelcomeShown());
    EXPECT_EQ(UpdateChecksAfterStart(), std::vector<bool>{true});
}

// The notice fails while it is up (the settings cannot be saved, the display
// goes away): the user never said "Scan now", so no scan may start.
TEST_F(StartupBranch, AMonitorRunWhoseNoticeFailsEndsWithoutScanning)
{
    CacheTwoEqualFiles();
    SetCommandLineArguments({"-ddp"});
    // The first failure comes before any button is pressed, the second after "Ignore" has been
    // clicked. The one with the click stands last, since ignoring can mark the duplicates as seen
    // and leave a later pass without a notice.
    const std::function<void(QDialog&)> failures[] = {
        [](QDialog&) { throw std::runtime_error("the notice went away"); },
        AnswerAs<TfmDuplicatesDetected>([](TfmDuplicatesDetected& ADialog) {
            ADialog.btnIgnore->click();
            throw std::runtime_error("the settings could not be saved");
        }),
    };
    for (const auto& failure : failures) {
        // The hooks keep the start-up inside the test: it counts as the only instance whatever
        // else is running, and no finder service is started.
        TStartupHooks hooks;
        hooks.IsSingleInstance = [] { return true; };
        hooks.StartFinderService = false;
        // A lambda cannot capture a member by value directly, so it takes a local copy of the
        // shared pointer.
        auto requests = Requests;
        hooks.CreateMainWindow = [requests] {
            return std::make_unique<TfmMain>(std::make_unique<TRecordingEngine>(requests));
        };
        TAppStartup startup({"-ddp"}, hooks);
        ASSERT_TRUE(startup.Prepare());
        {
            // The answerer has to be in place here because CreateForms builds the window, and the
            // notice comes up during that.
            TScopedModalAnswerer answer(failure);
            startup.CreateForms();
        }
        // Checked before the run: a window left open would keep it going.
        ASSERT_TRUE(startup.EndedByWindow());
        EXPECT_EQ(startup.MainWindow(), nullptr);
        EXPECT_EQ(startup.Run(), 0);
        EXPECT_TRUE(Requests->Started.empty());
    }
}

TEST_F(StartupBranch, AMonitorRunThatEndsShowsNothingAndSkipsTheClosingLine)
{
    TStartupHooks hooks;
    hooks.IsSingleInstance = [] { return true; };
    hooks.StartFinderService = false;
    auto requests = Requests;
    hooks.CreateMainWindow = [requests] { return std::make_unique<TfmMain>(std::make_unique<TRecordingEngine>(requests)); };
    TAppStartup startup({"-ddp"}, hooks);
    ASSERT_TRUE(startup.Prepare());
    // The cache is empty, so the window ends the run without any notice and no answerer is needed.
    startup.CreateForms();
    EXPECT_TRUE(startup.EndedByWindow());
    EXPECT_EQ(startup.MainWindow(), nullptr);
    EXPECT_EQ(startup.Run(), 0);
}

TEST_F(StartupBranch, FoldersOnTheCommandLineHideTheWelcomeScreen)
{
    const QString root = MakeTempFolder("cwd");
    QDir(root).mkpath("photos");
    const QString before = QDir::currentPath();
    // "photos" is a relative path, so the working folder must be its parent while the parameters
    // are collected.
    ASSERT_TRUE(QDir::setCurrent(root));
    SetCommandLineArguments({"photos"});
    ASSERT_TRUE(CollectFileParams());
    Create();
    Show();
    // Put back before the checks, because a failing ASSERT below leaves the test at once.
    QDir::setCurrent(before);
    // The collected folders are not tied to this window, and the next one created would find them
    // as well.
    ClearFileParams();
    EXPECT_FALSE(WelcomeShown());
    ASSERT_EQ(Control<QListWidget>("lbInclude")->count(), 1);
    EXPECT_EQ(UpdateChecksAfterStart(), std::vector<bool>{true});
}

TEST_F(StartupBranch, FoldersHandedInHideTheWelcomeScreen)
{
    Create();
    const QString folder = MakeTempFolder("handed");
    // Sent between Create and Show: the window must exist to receive the message, and the folder
    // must be there before the first showing to keep the welcome screen away.
    TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(folder));
    Show();
    EXPECT_FALSE(WelcomeShown());
    EXPECT_EQ(Control<QListWidget>("lbInclude")->count(), 1);
    EXPECT_EQ(UpdateChecksAfterStart(), std::vector<bool>{true});
}

TEST_F(StartupBranch, AStoredScanFileIsOpenedInsteadOfTheWelcomeScreen)
{
    AppSettings().RawValues()["LoadScan"] = "/nowhere/x.qvlscan";
    QStringList loads;
    // Subscribed before the window exists, so the message is caught whether it is sent while
    // building or while showing. The handler writes to a local list, hence the Unsubscribe below.
    const int id = TMessageManager::DefaultManager().SubscribeToMessage<TLoadScanMessage>(
        [&](const void*, const TLoadScanMessage& M) { loads << M.Value(); });
    // The file does not exist, so the answerer stands ready to close a message box about it.
    TScopedModalAnswerer answer(AnswerAs<TAppDialog>([](TAppDialog& ADialog) { ADialog.Button(1)->click(); }));
    Create();
    Show();
    TMessageManager::DefaultManager().Unsubscribe(id);
    EXPECT_EQ(loads, QStringList{"/nowhere/x.qvlscan"});
    // The entry serves for one start only and is gone even though the file could not be opened.
    EXPECT_FALSE(AppSettings().RawValues().contains("LoadScan"));
    EXPECT_FALSE(WelcomeShown());
    EXPECT_EQ(UpdateChecksAfterStart(), std::vector<bool>{true});
}

TEST_F(StartupBranch, TheWelcomeScreenOnAndOff)
{
    struct TCase { bool Disabled; bool CheckUpdates; bool Shown; std::vector<bool> Checks; };
    // Read the second case as: welcome screen disabled, updates wanted, so no welcome screen but
    // one check. The third shows the reverse: without update checks the welcome screen still
    // appears and the list stays empty.
    const TCase cases[] = {{false, true, true, {true}}, {true, true, false, {true}}, {false, false, true, {}}};
    for (const TCase& c : cases) {
        AppSettings().SetDisableWelcomeScreen(c.Disabled);
        AppSettings().SetCheckForUpdates(c.CheckUpdates);
        RecordingUpdateService().Checks.clear();
        Create();
        Show();
        EXPECT_EQ(WelcomeShown(), c.Shown) << c.Disabled;
        EXPECT_EQ(UpdateChecksAfterStart(), c.Checks) << c.Disabled << c.CheckUpdates;
        Form.reset();
    }
}

// With no address or no key of the user's, no request leaves at start-up and
// the menu offers no update check.
TEST_F(StartupBranch, WithoutAnUpdateAddressAndKeyNothingIsAskedAndUpdateIsHidden)
{
    // All four combinations of address and key; only the last, with both present, may lead to a
    // check and a visible menu entry.
    const struct { QString Url; QString Key; bool Asked; } cases[] = {
        {"", "", false}, {UpdateAddress, "", false}, {"", UpdateKey, false}, {UpdateAddress, UpdateKey, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE((c.Url + " / " + c.Key).toStdString());
        AppSettings().SetDisableWelcomeScreen(true);
        AppSettings().SetCheckForUpdates(true);
        AppSettings().SetUpdateURL(c.Url);
        AppSettings().SetUpdatePublicKey(c.Key);
        RecordingUpdateService().Checks.clear();
        Create();
        Show();
        auto* timer = Control<QTimer>("StartupTimer");
        // Three of the four cases expect no check, so the test waits for the timer to run out
        // instead of for a check that never comes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !timer->isActive(); }, 5000));
        EXPECT_EQ(RecordingUpdateService().Checks, c.Asked ? std::vector<bool>{true} : std::vector<bool>{});
        auto* menu = Form->findChild<QMenu*>("pmHelp");
        // Emitted by hand, so the window brings its menu entries up to date without a popup
        // opening.
        emit menu->aboutToShow();
        for (QAction* action : menu->actions()) {
            if (action->objectName() == "miAppUpdate") {
                EXPECT_EQ(action->isVisible(), c.Asked);
            }
        }
        Form.reset();
    }
}

TEST_F(StartupBranch, TheWelcomeScreensTextsButtonAndLink)
{
    Create();
    Show();
    ASSERT_TRUE(WelcomeShown());
    EXPECT_EQ(Control<QLabel>("txtWelcome")->text(), "Welcome Back to Korvane!");
    EXPECT_EQ(Control<QLabel>("txtEasiestWay")->text(),
              "The easiest way to find duplicate files, remove them and \nfree up valuable space on your computer.");
    // In plain text the \n breaks the line; rich text would fold it into a space.
    EXPECT_EQ(Control<QLabel>("txtEasiestWay")->textFormat(), Qt::PlainText);
    EXPECT_EQ(Control<QPushButton>("rcGreenBtn")->text(), "START SCAN");
    auto* before = Control<QLabel>("txtWelcomeLinkBefore");
    auto* goHere = Control<TLinkLabel>("txtWelcomeLinkGoHere");
    // The sentence is spread over three labels so that only the middle one is a link. Joining them
    // also checks the spaces at the seams.
    EXPECT_EQ(before->text() + goHere->text() + Control<QLabel>("txtWelcomeLinkAfter")->text(),
              "Don't want to see this window again? Go here.");
    EXPECT_EQ(goHere->text(), "Go here");
    EXPECT_TRUE(goHere->Underlined());
    EXPECT_EQ(goHere->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_NE(before->cursor().shape(), Qt::PointingHandCursor);
    const int checks = static_cast<int>(UpdateChecksAfterStart().size());

    // Outside "Go here" nothing happens.
    QTest::mouseClick(before, Qt::LeftButton, {}, before->rect().center());
    EXPECT_TRUE(WelcomeShown());
    QTest::mouseClick(goHere, Qt::LeftButton, {}, goHere->rect().center());
    EXPECT_FALSE(WelcomeShown());
    EXPECT_TRUE(AppSettings().DisableWelcomeScreen());
    // Reads the file itself: the click must save the choice at once, not only when the program
    // closes.
    EXPECT_TRUE(ReadFile(AppSettings().FileName()).contains("DisableWS=1"));
    // Hiding it later does not start the check again.
    QTest::qWait(300);
    EXPECT_EQ(RecordingUpdateService().Checks.size(), checks);

    Form.reset();
    // The click on the link switched the welcome screen off, and the second window needs it back.
    AppSettings().SetDisableWelcomeScreen(false);
    Create();
    Show();
    ASSERT_TRUE(WelcomeShown());
    Control<QPushButton>("rcGreenBtn")->click();
    EXPECT_FALSE(WelcomeShown());
    // The button only leads to step 1; the scan itself is not started from here.
    EXPECT_EQ(Form->CurrentStep(), 1);
    EXPECT_TRUE(Requests->Started.empty());
}

TEST_F(StartupBranch, TheWizardsChoiceFillsStepOneAndStartsTheScan)
{
    AppSettings().SetDisableWelcomeScreen(true);
    // The folder may be missing on a test machine, and the wizard's documents tile is expected to
    // hand it over.
    QDir().mkpath(GetDocumentsFolder());
    Create();
    Show();
    auto* menu = Form->findChild<QMenu*>("pmHelp");
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    QAction* wizard = nullptr;
    for (QAction* action : menu->actions())
        if (action->objectName() == "miHelpWizard")
            wizard = action;
    ASSERT_NE(wizard, nullptr);
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_TRUE(wizard->isEnabled());
    // An exclusion left from earlier, which the wizard must clear so that it does not narrow the
    // chosen file types.
    Control<QLineEdit>("edExcFileTypes")->setText("*.tmp");
    {
        TScopedModalAnswerer answer(AnswerAs<TfmWizard>([](TfmWizard& w) {
            // The casts give both tiles one common type, without which the braced list would not
            // compile. Real mouse clicks are sent, so the tiles' own event handling is tested as
            // well.
            for (QWidget* tile : {static_cast<QWidget*>(w.FileTypeTiles[ftOffice]),
                                  static_cast<QWidget*>(w.findChild<TOptionTile*>("imgMyDoc"))})
                QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
            w.imgGetStarted->click();
        }));
        wizard->trigger();
    }
    EXPECT_EQ(Control<QLineEdit>("edIncFileTypes")->text(), WizardMask(ftOffice));
    EXPECT_TRUE(Control<QLineEdit>("edExcFileTypes")->text().isEmpty());
    auto* include = Control<QListWidget>("lbInclude");
    ASSERT_EQ(include->count(), 1);
    // The path is read from the item's data, so the check does not depend on how the list displays
    // it.
    EXPECT_EQ(include->item(0)->data(Qt::UserRole).toString(), GetDocumentsFolder());
    EXPECT_FALSE(Control<QCheckBox>("chkMinSize")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>("chkMaxSize")->isChecked());
    // The value false marks an ordinary scan, unlike the true of a monitor run that is limited to
    // the cache.
    EXPECT_EQ(Requests->Started, std::vector<bool>{false});

    // Closed with the cross: step 1 stays as it is and nothing starts.
    {
        TScopedModalAnswerer answer(AnswerAs<TfmWizard>([](TfmWizard& ADialog) { ADialog.reject(); }));
        wizard->trigger();
    }
    // The single entry is the one from the first pass through the wizard.
    EXPECT_EQ(Requests->Started.size(), 1);
    EXPECT_EQ(include->count(), 1);
}

TEST_F(StartupBranch, TheHelpMenusUpdateAndAboutEntries)
{
    AppSettings().SetDisableWelcomeScreen(true);
    Create();
    Show();
    (void)UpdateChecksAfterStart();
    // The start-up check has been waited for and is dropped here, so that only the check from the
    // menu remains. The two differ in value: true at start-up, false from the menu.
    RecordingUpdateService().Checks.clear();
    auto* menu = Form->findChild<QMenu*>("pmHelp");
    emit menu->aboutToShow();
    int abouts = 0;
    for (QAction* action : menu->actions()) {
        if (action->objectName() == "miAppUpdate") {
            EXPECT_TRUE(action->isVisible());
            action->trigger();
        }
        if (action->objectName() == "miHelpAbout") {
            EXPECT_TRUE(action->isVisible());
            TScopedModalAnswerer answer(AnswerAs<TfmAbout>([&](TfmAbout& ADialog) {
                ++abouts;
                // The count is 1 while the dialog is open and must be back at 0 afterwards, so
                // each request to fade the window is matched by its release.
                EXPECT_EQ(Form->FadeRequests(), 1);
                ADialog.btnOK->click();
            }));
            action->trigger();
        }
    }
    EXPECT_EQ(RecordingUpdateService().Checks, std::vector<bool>{false});
    // Without this count, a dialog that never opened would skip the checks inside the answerer
    // unnoticed.
    EXPECT_EQ(abouts, 1);
    EXPECT_EQ(Form->FadeRequests(), 0);
}

TEST_F(StartupBranch, TheVeskoProfileScansTheWholeDiskWithoutTheSystemFolders)
{
    AppSettings().SetDisableWelcomeScreen(true);
    Create();
    Show();
    auto* vesko = Control<QToolButton>("imgLoadVeskoProfile");
    EXPECT_TRUE(vesko->isVisible());
    // A value of the user's own, which must survive when the question is declined with button 2
    // and give way to "*.*" when it is accepted with button 1.
    Control<QLineEdit>("edIncFileTypes")->setText("*.jpg");
    {
        TScopedModalAnswerer answer(AnswerAs<TAppDialog>([](TAppDialog& ADialog) { ADialog.Button(2)->click(); }));
        vesko->click();
    }
    EXPECT_EQ(Control<QLineEdit>("edIncFileTypes")->text(), "*.jpg");
    EXPECT_EQ(Control<QListWidget>("lbInclude")->count(), 0);

    QString question;
    {
        TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& box) {
            // Copied while the box is open, as its label cannot be relied on after the click.
            question = box.BodyLabel()->text();
            box.Button(1)->click();
        }));
        vesko->click();
    }
    EXPECT_EQ(question, "Load the predefined \"Vesko scan\" profile?");
    EXPECT_EQ(Control<QLineEdit>("edIncFileTypes")->text(), "*.*");
    auto* include = Control<QListWidget>("lbInclude");
    ASSERT_EQ(include->count(), 1);
    EXPECT_EQ(include->item(0)->data(Qt::UserRole).toString(), "/");
    EXPECT_EQ(AppSettings().ScanMode(), cmSHA256);
    const QStringList ignored = AppSettings().IgnoreList();
    // Each path is looked up on its own, so the profile may ignore further folders without
    // breaking the test.
    for (const char* path : {"/proc/*", "/sys/*", "/dev/*", "/run/*", "/usr/*", "/etc/*", "/var/*", "/boot/*"})
        EXPECT_TRUE(ignored.contains(QLatin1String(path))) << path;
    EXPECT_TRUE(AppSettings().IncludeHidden());
    EXPECT_TRUE(AppSettings().SkipSymbolicLinks());
}
