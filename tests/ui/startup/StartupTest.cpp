/*
 * Exercises application start-up from the command line to the closing of the main window. A test
 * writes settings or files, builds a TAppStartup from an argument list and a set of hooks, calls
 * Prepare, and then checks the recorded hook calls, the settings, the folder list and the log.
 * Prepare returns true when the run goes on in this process and false when it ends there;
 * CreateForms and then Run follow a true result. TFakes supplies the hooks, and a test that sets
 * one to nullptr gets the application's own behaviour in its place. Settings, folder parameters
 * and log are shared by the whole process, so the fixture resets the first two, while the log
 * keeps growing from test to test.
 */
#include "Common.AppLog.h"
#include "Common.MoveJournal.Record.h"
#include "ModalAnswers.h"
#include "TestEnvironment.h"
#include "aAppStyles.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppMain.h"
#include "uAppRuntime.h"
#include "uAppSettings.h"
#include "uAppStartup.h"
#include "ForeignUser.h"
#include "qvlUpdate.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace korvane::test;

namespace {

// Records the questions and hand-overs of one start-up, answering as told.
struct TFakes
{
    // What the leftover-settings question returns: 1 keeps the file of the other version, 2
    // deletes it.
    int Answer = 1;
    bool Throw = false;
    bool SingleInstance = true;
    // False plays a running instance that does not take the command line, which makes the start
    // open its folders itself.
    bool HandOverAccepted = true;
    QStringList Questions;
    QList<QPair<THandOverKind, QString>> HandOvers;
    QStringList UpdateKeys;

    // The lambdas hold a pointer to this object, so a TFakes must outlive the TAppStartup that
    // uses its hooks and must not be moved meanwhile. Declaring it before the start-up in the same
    // scope ensures that, since locals are destroyed in reverse order.
    TStartupHooks Hooks()
    {
        TStartupHooks hooks;
        hooks.AskLeftoverSettings = [this](const QString& Text) {
            // Recorded before the throw, so a question that fails still counts as asked.
            Questions.append(Text);
            if (Throw)
                throw std::runtime_error("the dialog failed");
            return Answer;
        };
        hooks.IsSingleInstance = [this] { return SingleInstance; };
        hooks.HandOver = [this](THandOverKind Kind, const QString& Payload) {
            HandOvers.append({Kind, Payload});
            return HandOverAccepted;
        };
        // A bare widget replaces the main window, so a test of Prepare or the event loop does not
        // depend on the real form.
        hooks.CreateMainWindow = [] { return std::make_unique<QWidget>(); };
        // Off by default; the tests that check the listening socket switch it on in their own copy
        // of the hooks.
        hooks.StartFinderService = false;
        hooks.InstallUpdateService = [this](const QString& Key) { UpdateKeys.append(Key); };
        return hooks;
    }
};

QString SettingsFile()
{
    return DefaultSettingsFilePath();
}

// A settings file as an earlier version left it, with one changed preference.
void WriteSettingsOfVersion(const QString& Version)
{
    // Lets the application write a genuine settings file and then changes just its version entry,
    // so the file differs from a current one in nothing but the version and the ShowTips
    // preference.
    TAppSettings& settings = AppSettings();
    settings.SetShowTips(false);
    settings.SaveSettings();
    QString text = QString::fromUtf8(ReadFile(SettingsFile()));
    const QString current = QStringLiteral("AppVersion=") + GetAppVersion();
    // A fatal assertion in a helper leaves the helper alone, not the calling test. If the version
    // entry were not found, the file would stay as saved and the test would go on and fail later.
    ASSERT_TRUE(text.contains(current)) << text.toStdString();
    text.replace(current, QStringLiteral("AppVersion=") + Version);
    WriteFile(SettingsFile(), text.toUtf8());
    // Memory now disagrees with the file on purpose: the file says false, memory says true. A test
    // that afterwards reads false knows the value came from the file.
    settings.SetShowTips(true);
}

QString LogText()
{
    AppLog().Commit();
    const QByteArray bytes = ReadFile(AppLog().LogFileName());
    // The log's bytes are read as UTF-16, two bytes to a code unit: 10 bytes give a length of 5.
    // Passing the length explicitly means the text needs no terminating null.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

// Each start-up as the first of a process: the tests of one process share
// the settings (in memory and on disk), the folders given on the command line
// and the log.
class Startup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both copies of the settings have to go: the file, which the next Prepare would read, and
        // the values in memory, which the previous test may have changed.
        QFile::remove(SettingsFile());
        AppSettings().ResetToDefaults(false);
        ClearFileParams();
    }
};

} // namespace

TEST_F(Startup, LeftoverSettingsDeclinedDeleteTheFileAndReset)
{
    WriteSettingsOfVersion("0.9");
    TFakes fakes;
    fakes.Answer = 2;
    TAppStartup startup({}, fakes.Hooks());
    ASSERT_TRUE(startup.Prepare());
    EXPECT_EQ(fakes.Questions, QStringList({LeftoverSettingsQuestion}));
    // Checked before the save below, which creates the file again.
    EXPECT_FALSE(QFileInfo::exists(SettingsFile()));
    EXPECT_TRUE(AppSettings().ShowTips()) << "back to the default";

    // The first save after the reset must carry this version, or the next start would ask the
    // question again.
    AppSettings().SaveSettings();
    EXPECT_TRUE(QString::fromUtf8(ReadFile(SettingsFile())).contains("AppVersion=" + GetAppVersion()));
}

TEST_F(Startup, LeftoverSettingsKeptWhenTheUserSaysYes)
{
    WriteSettingsOfVersion("0.9");
    TFakes fakes;
    fakes.Answer = 1;
    TAppStartup startup({}, fakes.Hooks());
    ASSERT_TRUE(startup.Prepare());
    EXPECT_EQ(fakes.Questions.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(SettingsFile()));
    // The helper left true in memory, so false here proves that the file of the other version was
    // really loaded.
    EXPECT_FALSE(AppSettings().ShowTips());
}

TEST_F(Startup, AFailingQuestionResetsTheSettingsButKeepsTheFile)
{
    WriteSettingsOfVersion("0.9");
    TFakes fakes;
    // An exception from the question takes a middle way: defaults in memory as for No, but the
    // file stays on disk as for Yes, because nobody agreed to delete it.
    fakes.Throw = true;
    TAppStartup startup({}, fakes.Hooks());
    ASSERT_TRUE(startup.Prepare());
    EXPECT_TRUE(QFileInfo::exists(SettingsFile()));
    EXPECT_TRUE(AppSettings().ShowTips());
}

TEST_F(Startup, NoQuestionForTheSameVersionAFirstStartOrAMonitorRun)
{
    {
        TFakes fakes;   // no settings file at all
        TAppStartup startup({}, fakes.Hooks());
        ASSERT_TRUE(startup.Prepare());
        EXPECT_TRUE(fakes.Questions.isEmpty());
    }
    {
        AppSettings().SaveSettings();   // saved by this version
        TFakes fakes;
        TAppStartup startup({}, fakes.Hooks());
        ASSERT_TRUE(startup.Prepare());
        EXPECT_TRUE(fakes.Questions.isEmpty());
    }
    {
        WriteSettingsOfVersion("0.9");
        TFakes fakes;
        // A monitor run leaves the question out even though the file is from another version. The
        // switch is given here in lower case and elsewhere in capitals, and both are recognised.
        TAppStartup startup({"-ddp"}, fakes.Hooks());
        ASSERT_TRUE(startup.Prepare());
        EXPECT_TRUE(startup.IsMonitorRun());
        EXPECT_TRUE(fakes.Questions.isEmpty());
    }
}

TEST_F(Startup, ClosedMonitorGateEndsTheRunWithoutALogLine)
{
    AppSettings().SetDisableMonitor(true);
    // Saved as well as set, because the start reads its settings from the file.
    AppSettings().SaveSettings();
    TFakes fakes;
    fakes.SingleInstance = false;
    // What earlier tests of this process logged is not this run's.
    const qsizetype logged = AppLog().LogFileName().isEmpty() ? 0 : LogText().size();
    TAppStartup startup({"-DDP"}, fakes.Hooks());
    EXPECT_FALSE(startup.Prepare());
    EXPECT_TRUE(startup.IsMonitorRun());
    // The log may have no file yet, which also means nothing was logged. Otherwise mid(logged)
    // cuts off the text that was there before, so a start line of an earlier test does not count.
    EXPECT_TRUE(AppLog().LogFileName().isEmpty() || !LogText().mid(logged).contains("Starting application"));

    // The run at login has no other instance beside it; switched off still means off.
    TFakes alone;
    TAppStartup second({"-DDP"}, alone.Hooks());
    EXPECT_FALSE(second.Prepare()) << "monitoring switched off ends the only instance too";

    AppSettings().SetDisableMonitor(false);
    AppSettings().SaveSettings();
    TFakes on;
    TAppStartup third({"-DDP"}, on.Hooks());
    EXPECT_TRUE(third.Prepare()) << "with monitoring on and no other instance the monitor run goes on";
}

TEST_F(Startup, LogLinesNameTheModeAndTheArguments)
{
    TFakes fakes;
    TAppStartup startup({}, fakes.Hooks());
    ASSERT_TRUE(startup.Prepare());
    const QString log = LogText();
    EXPECT_TRUE(log.contains("[Info]: Starting application (normal)\n")) << log.toStdString();
    // The line break directly after the colon shows that an empty argument list adds nothing, not
    // even a blank.
    EXPECT_TRUE(log.contains("[Info]: Startup params:\n")) << log.toStdString();
}

TEST_F(Startup, AScanFileIsHandedToTheMainWindowAndTheOtherArgumentsDropped)
{
    const QString root = MakeTempFolder("cwd");
    QDir(root).mkpath("photos");
    WriteFile(root + "/b.QVLSCAN", "scan");
    // Relative arguments are resolved against the current folder, so the expected paths below all
    // begin with root.
    ASSERT_TRUE(QDir::setCurrent(root));
    TFakes fakes;
    TAppStartup startup({"photos", "b.QVLSCAN"}, fakes.Hooks());
    ASSERT_TRUE(startup.Prepare());
    EXPECT_EQ(startup.ScanFile(), root + "/b.QVLSCAN");
    EXPECT_EQ(AppSettings().RawValues().value("LoadScan").toString(), root + "/b.QVLSCAN");
    // The folder "photos" exists, yet it is dropped: a scan file among the arguments takes
    // precedence over folders. The extension in capitals still counts as a scan file.
    EXPECT_TRUE(GetFileParams(false).isEmpty());
    EXPECT_TRUE(LogText().contains("Startup params: photos b.QVLSCAN\n"));
}

// "korvane notes.qvlscan.txt Folder": a text file is no scan file, and the
// folder is not dropped for it.
TEST_F(Startup, OnlyANameEndingInQvlscanIsAScanFile)
{
    const QString root = MakeTempFolder("cwd");
    QDir(root).mkpath("Folder");
    WriteFile(root + "/notes.qvlscan.txt", "notes");
    ASSERT_TRUE(QDir::setCurrent(root));
    TFakes fakes;
    TAppStartup startup({"notes.qvlscan.txt", "Folder"}, fakes.Hooks());
    ASSERT_TRUE(startup.Prepare());
    EXPECT_TRUE(startup.ScanFile().isEmpty());
    EXPECT_FALSE(AppSettings().RawValues().contains("LoadScan"));
    EXPECT_EQ(GetFileParams(false), QStringList({root + "/notes.qvlscan.txt", root + "/Folder"}));
}

TEST_F(Startup, FoldersBecomeTheFoldersToScan)
{
    const QString root = MakeTempFolder("cwd");
    QDir(root).mkpath("one");
    QDir(root).mkpath("two");
    ASSERT_TRUE(QDir::setCurrent(root));
    TFakes fakes;
    TAppStartup startup({"one", "missing", "two"}, fakes.Hooks());
    ASSERT_TRUE(startup.Prepare());
    // "missing" does not exist and is left out without ending the start; the others keep their
    // order and become absolute paths.
    EXPECT_EQ(GetFileParams(false), QStringList({root + "/one", root + "/two"}));
    EXPECT_FALSE(AppSettings().RawValues().contains("LoadScan"));
    EXPECT_TRUE(fakes.HandOvers.isEmpty()) << "no other instance to hand them to";
}

TEST_F(Startup, FolderArgumentsSelectTheContentComparison)
{
    const QString root = MakeTempFolder("cwd");
    QDir(root).mkpath("one");
    WriteFile(root + "/a.qvlscan", "scan");
    ASSERT_TRUE(QDir::setCurrent(root));
    // The mode follows from what the arguments resolve to, not from their number: "missing" names
    // nothing on disk and leaves cmStandard, while an existing folder or scan file switches to
    // cmSHA256.
    const struct
    {
        QStringList Args;
        TComparisonMode Expected;
    } cases[] = {
        {{}, cmStandard},
        {{"missing"}, cmStandard},
        {{"one"}, cmSHA256},
        {{"a.qvlscan"}, cmSHA256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.join(' ').toStdString());
        // Each case starts from cmStandard in memory and in the file, since the case before may
        // have left cmSHA256 behind.
        AppSettings().SetScanMode(cmStandard);
        AppSettings().SaveSettings();
        TFakes fakes;
        TAppStartup startup(c.Args, fakes.Hooks());
        ASSERT_TRUE(startup.Prepare());
        EXPECT_EQ(AppSettings().ScanMode(), c.Expected);
    }
    AppSettings().SetScanMode(cmSHA256);
    AppSettings().SaveSettings();
}

namespace {

// Before the main window exists the platform's box shows the captions it
// was given: a button is pressed by what it says.
void ClickCaption(QMessageBox& ABox, const QString& ACaption)
{
    // The caption must match exactly, so a text with a mnemonic such as "&OK" would not be found
    // as "OK". Without a match the failure is recorded and no button is pressed.
    for (QAbstractButton* button : ABox.buttons())
        if (button->text() == ACaption) {
            button->click();
            return;
        }
    ADD_FAILURE() << "no button " << ACaption.toStdString();
}

} // namespace

TEST_F(Startup, ADamagedSettingsFileIsKeptAsideAndTheRunGoesOnWithDefaults)
{
    const QString file = SettingsFile();
    // The first three bytes are a valid UTF-8 byte order mark; FF, FE and C0 can occur nowhere in
    // UTF-8, so the damage lies in the value of Name.
    const QByteArray notUtf8("\xEF\xBB\xBF[TAppSettings]\nShowTips=0\nName=\xFF\xFE\xC0\n");
    // One byte over the bound: 16 << 20 is 16777216, and the text is padded with ';' to 16777217.
    // Its content is plain ASCII, so the size is the reason for refusing it.
    const QByteArray large = QByteArray("[Preferences]\nShowTips=0\n").leftJustified((qint64(16) << 20) + 1, ';');
    const struct
    {
        const char* Name;
        std::function<void()> Damage;
        // The cases build on each other: every one leaves its kept file behind, so the names run
        // .damaged, .damaged.1, .damaged.2, .damaged.3. Reordering or removing a case shifts the
        // names expected after it.
        QString KeptAs;
    } cases[] = {
        {"bytes that are not UTF-8", [&] { WriteFile(file, notUtf8); }, file + ".damaged"},
        {"a folder in its place",
         [&] {
             // The save at the end of the previous case left a regular file here; it must go
             // before a folder can take the same name.
             QFile::remove(file);
             WriteFile(file + "/inside.txt", "keep me");
         },
         file + ".damaged.1"},
        {"the next free name", [&] { WriteFile(file, notUtf8); }, file + ".damaged.2"},
        // Refused before it is read (one of 50 MB took 393 MB as text and
        // lines), and kept as it is.
        {"larger than the bound", [&] { WriteFile(file, large); }, file + ".damaged.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The log is shared with earlier cases and tests, so the count is taken beforehand and one
        // more is expected afterwards.
        const qsizetype logged = LogText().count("Failed to load settings: ");
        c.Damage();
        // Differs from the default, so that ShowTips being true after Prepare shows a real reset.
        AppSettings().SetShowTips(false);
        QStringList shown;
        TScopedModalAnswerer answer([&](QDialog& Dialog) {
            // No main window yet: the platform's own box.
            auto* box = ExpectDialog<QMessageBox>(Dialog);
            if (box == nullptr)
                return;
            shown.append(box->text());
            ClickCaption(*box, QStringLiteral("OK"));
        });
        TFakes fakes;
        TAppStartup startup({}, fakes.Hooks());
        ASSERT_TRUE(startup.Prepare());

        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].contains(file)) << shown[0].toStdString();
        EXPECT_TRUE(shown[0].contains(c.KeptAs)) << shown[0].toStdString();
        EXPECT_TRUE(AppSettings().ShowTips()) << "the defaults";
        EXPECT_TRUE(fakes.Questions.isEmpty()) << "no question about another version's settings";
        EXPECT_EQ(LogText().count("Failed to load settings: "), logged + 1);
        if (QString(c.Name) == "a folder in its place") {
            EXPECT_EQ(ReadFile(c.KeptAs + "/inside.txt"), "keep me");
        } else if (QString(c.Name) == "larger than the bound") {
            EXPECT_TRUE(shown[0].contains(file + " is larger than 16777216 bytes")) << shown[0].toStdString();
            EXPECT_TRUE(ReadFile(c.KeptAs) == large);
        } else {
            EXPECT_EQ(ReadFile(c.KeptAs), notUtf8);
        }

        // With the damaged file moved aside, its path is free again and an ordinary save must
        // succeed there, even where a folder stood before.
        AppSettings().SaveSettings();
        EXPECT_TRUE(QFileInfo(file).isFile());
        EXPECT_TRUE(QString::fromUtf8(ReadFile(file)).contains("AppVersion=" + GetAppVersion()));
    }
    EXPECT_EQ(ReadFile(file + ".damaged"), notUtf8) << "a name that is taken is never written over";
}

TEST_F(Startup, ASecondStartHandsItsCommandLineToTheRunningInstance)
{
    const QString root = MakeTempFolder("cwd");
    QDir(root).mkpath("one");
    QDir(root).mkpath("two");
    WriteFile(root + "/a.qvlscan", "scan");
    ASSERT_TRUE(QDir::setCurrent(root));
    {
        TFakes fakes;
        fakes.SingleInstance = false;
        TAppStartup startup({"one", "two"}, fakes.Hooks());
        EXPECT_FALSE(startup.Prepare());
        EXPECT_TRUE(startup.HandedOver());
        ASSERT_EQ(fakes.HandOvers.size(), 1);
        EXPECT_EQ(fakes.HandOvers[0].first, THandOverKind::hoFindDuplicates);
        // Several folders travel as one payload, absolute and separated by line breaks. They are
        // resolved here because the running instance may have another current folder.
        EXPECT_EQ(fakes.HandOvers[0].second, root + "/one\n" + root + "/two");
    }
    {
        TFakes fakes;
        fakes.SingleInstance = false;
        TAppStartup startup({"one", "a.qvlscan"}, fakes.Hooks());
        EXPECT_FALSE(startup.Prepare());
        ASSERT_EQ(fakes.HandOvers.size(), 1);
        // The same precedence as in a first start: the scan file is handed over and the folder
        // beside it is dropped.
        EXPECT_EQ(fakes.HandOvers[0].first, THandOverKind::hoLoadScan);
        EXPECT_EQ(fakes.HandOvers[0].second, root + "/a.qvlscan");
    }
    {
        TFakes fakes;   // the running instance does not answer: open them here
        fakes.SingleInstance = false;
        fakes.HandOverAccepted = false;
        TAppStartup startup({"one"}, fakes.Hooks());
        // A refused hand-over turns the result round: Prepare returns true and the folders are
        // kept for this process.
        EXPECT_TRUE(startup.Prepare());
        EXPECT_FALSE(startup.HandedOver());
        EXPECT_EQ(GetFileParams(false), QStringList({root + "/one"}));
    }
    {
        TFakes fakes;   // a monitor run never hands anything over
        fakes.SingleInstance = false;
        TAppStartup startup({"-ddp", "one"}, fakes.Hooks());
        startup.Prepare();
        EXPECT_TRUE(fakes.HandOvers.isEmpty());
    }
}

// The whole way of a second start's folder: the socket the start-up serves,
// the message it announces, the real window and its include list.
TEST_F(Startup, ASecondStartsFolderReachesTheRealWindowsIncludeList)
{
    QFile::remove(SettingsFile());
    AppSettings().ResetToDefaults(false);
    const QString folder = MakeTempFolder("handed");
    TFakes fakes;
    TStartupHooks hooks = fakes.Hooks();
    // No factory means the application's real main window, whose lbInclude list is looked up
    // below.
    hooks.CreateMainWindow = nullptr;
    hooks.StartFinderService = true;
    TAppStartup startup({}, hooks);
    ASSERT_TRUE(startup.Prepare());
    startup.CreateForms();
    ASSERT_NE(startup.FinderService(), nullptr);
    ASSERT_TRUE(startup.FinderService()->IsListening());
    auto* include = startup.MainWindow()->findChild<QListWidget*>("lbInclude");
    ASSERT_NE(include, nullptr);
    ASSERT_EQ(include->count(), 0);

    // The second start blocks until the running instance answers, so it runs
    // on a thread of its own while this one serves, as another process would.
    std::atomic<int> answer{-1};
    std::thread second([&] {
        answer = HandOverToRunningInstance(THandOverKind::hoFindDuplicates, folder, FinderServiceSocketPath()) ? 1 : 0;
    });
    // qWaitFor runs this thread's event loop, which lets the service read the message and answer.
    // Both conditions are needed, as the answer and the new list entry need not come at the same
    // moment.
    const bool arrived = QTest::qWaitFor([&] { return answer.load() >= 0 && include->count() > 0; }, 10000);
    // Joined before any assertion that can leave the test: destroying a std::thread that is still
    // joinable ends the process.
    second.join();
    EXPECT_EQ(answer.load(), 1);
    ASSERT_TRUE(arrived);
    QStringList shown;
    for (int i = 0; i < include->count(); ++i)
        shown << QDir::cleanPath(include->item(i)->text());
    EXPECT_EQ(shown, QStringList({folder}));
}

TEST_F(Startup, TheApplicationFontAnswersToBebas)
{
    TFakes fakes;
    TAppStartup startup({}, fakes.Hooks());
    ASSERT_TRUE(startup.Prepare());
    // QFontInfo reports the font actually found, whereas QFont would just repeat the family it was
    // asked for.
    EXPECT_TRUE(QFontInfo(QFont(AppFontFamily)).family().startsWith("Bebas Neue"))
        << QFontInfo(QFont(AppFontFamily)).family().toStdString();
}

TEST_F(Startup, FormsAndTheEventLoopUntilTheMainWindowCloses)
{
    TFakes fakes;
    TStartupHooks hooks = fakes.Hooks();
    hooks.StartFinderService = true;
    TAppStartup startup({}, hooks);
    ASSERT_TRUE(startup.Prepare());
    startup.CreateForms();
    ASSERT_NE(startup.MainWindow(), nullptr);
    EXPECT_TRUE(startup.MainWindow()->isVisible());
    ASSERT_NE(startup.FinderService(), nullptr);
    EXPECT_TRUE(startup.FinderService()->IsListening());

    // Queued now but fired once Run has started the event loop, so the window closes from inside
    // the loop and Run can return.
    QTimer::singleShot(0, startup.MainWindow(), [&] { startup.MainWindow()->close(); });
    EXPECT_EQ(startup.Run(), 0);
    EXPECT_TRUE(LogText().contains("[Info]: The application has terminated\n"));
}

TEST_F(Startup, TheRealQuestionIsTheMessageDialogsYesNoBox)
{
    WriteSettingsOfVersion("0.9");
    QString asked;
    TScopedModalAnswerer answer([&](QDialog& Dialog) {
        // No main window yet: the platform's own box.
        auto* box = ExpectDialog<QMessageBox>(Dialog);
        if (box == nullptr)
            return;
        asked = box->text();
        ClickCaption(*box, QStringLiteral("No"));
    });
    TFakes fakes;
    TStartupHooks hooks = fakes.Hooks();
    // Without the hook the start shows its own dialog, which the answerer above closes; it has to
    // be in place before Prepare, which blocks on the dialog.
    hooks.AskLeftoverSettings = nullptr;
    TAppStartup startup({}, hooks);
    ASSERT_TRUE(startup.Prepare());
    EXPECT_EQ(asked, LeftoverSettingsQuestion);
    EXPECT_FALSE(QFileInfo::exists(SettingsFile())) << "No deletes the settings of the other version";
}

// The key that verifies an update is taken once, from the settings the start
// reads: a settings file rewritten during the run (a download once did it,
// and a cancelled settings dialog reads the file again) never changes it.
TEST_F(Startup, UpdatesAreVerifiedWithTheKeyTheSettingsHeldAtTheStart)
{
    const QString key = QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
    const QString planted = QStringLiteral("7P0S1fMbqQG1JwGq2Lz5Qk1p5mXo0a0gQ0d4Xc3kQmE=");
    AppSettings().ResetToDefaults(false);
    // The blanks around the key are deliberate: the service must report the key without them.
    AppSettings().SetUpdatePublicKey("  " + key + " ");
    AppSettings().SaveSettings();
    AppSettings().SetUpdatePublicKey(QString());   // the file is what the start reads
    TFakes fakes;
    TStartupHooks hooks = fakes.Hooks();
    hooks.InstallUpdateService = nullptr;   // the application's own
    // The service is global to the process. The previous one is held here and put back at the end,
    // so later tests do not inherit this one.
    std::unique_ptr<TUpdateService> previous = TUpdateService::Replace(nullptr);
    {
        TAppStartup startup({}, hooks);
        // The start-up object is gone after this block, and the checks below show that the service
        // it installed outlives it.
        ASSERT_TRUE(startup.Prepare());
    }
    auto* service = dynamic_cast<TWebUpdateService*>(&TUpdateService::Current());
    EXPECT_NE(service, nullptr);
    EXPECT_EQ(TUpdateService::Current().PublisherKey(), key);

    QString text = QString::fromUtf8(ReadFile(SettingsFile()));
    ASSERT_TRUE(text.contains(key));
    WriteFile(SettingsFile(), text.replace(key, planted).toUtf8());
    AppSettings().LoadSettings();
    // Proves that the reload took effect; without it, the unchanged key on the next line could
    // simply mean that the file was not read again.
    EXPECT_EQ(AppSettings().UpdatePublicKey(), planted);
    EXPECT_EQ(TUpdateService::Current().PublisherKey(), key);

    TUpdateService::Replace(std::move(previous));
    AppSettings().ResetToDefaults(false);
    AppSettings().SaveSettings();

    // The start-up hands the key it read to the service it installs.
    TAppStartup second({}, fakes.Hooks());
    ASSERT_TRUE(second.Prepare());
    // Exactly one entry: the first start ran with this hook set to nullptr, so the recorded call
    // belongs to the second start.
    EXPECT_EQ(fakes.UpdateKeys, QStringList({QString()}));
}

// On a shared run-time folder another user's socket once took every folder a
// second start was given, and the start ended without a word. Another user's
// socket hears nothing, and the start goes on with its folders, saying why.
TEST_F(Startup, ASecondStartGivesAnotherUsersSocketNothingAndGoesOn)
{
    if (!CanActAsAnotherUser())
        GTEST_SKIP() << "needs root to play another user";
    const QString root = MakeTempFolder("cwd");
    QDir(root).mkpath("mine");
    ASSERT_TRUE(QDir::setCurrent(root));
    // Must be listening before the start, so that the hand-over finds the other user's socket at
    // the expected path.
    TForeignListener other(FinderServiceSocketPath());
    ASSERT_TRUE(other.Listening());
    TFakes fakes;
    fakes.SingleInstance = false;   // a lock that names a running process
    TStartupHooks hooks = fakes.Hooks();
    hooks.HandOver = nullptr;       // the real hand-over
    TAppStartup startup({"mine"}, hooks);
    EXPECT_TRUE(startup.Prepare());
    EXPECT_FALSE(startup.HandedOver());
    EXPECT_EQ(other.NextConnection(5000), 0) << "not one byte reached it";
    // The folder is not lost: it becomes this process's own folder to scan, as after a refused
    // hand-over.
    EXPECT_EQ(GetFileParams(false), QStringList({root + "/mine"}));
    EXPECT_TRUE(LogText().contains("Failed to hand the command line to the running instance, so it is opened here: "
                                   "the socket " + FinderServiceSocketPath() + " is not this user's: it belongs to user "
                                   + QString::number(NobodyUid())))
        << LogText().toStdString();
}

// A run killed while it copied a file to another drive left its journal and
// the copy begun; the next start undoes it, logs it and says so once.
TEST_F(Startup, AMoveAKilledRunLeftHalfDoneIsUndoneAndToldOnce)
{
    const QString folder = MakeTempFolder("moved");
    const QString source = WriteFile(folder + "/a.txt", "mine");
    const QString temp = folder + "/other drive/.korvane-7-0.tmp";
    // A child process plays the killed run. Its memory is a copy, so the journal folder it sets
    // does not reach the parent, and the later check of MoveJournal::Folder() really tests the
    // start-up.
    const pid_t child = ::fork();
    if (child == 0) {
        // The journal as the killed run wrote it: the copy's name recorded,
        // the copy made and nothing written to it yet.
        MoveJournal::SetFolder(GetAppDataFolder());
        MoveJournal::TMove move;
        move.Source = source;
        TFolderEntry(source).Examine(move.SourceFacts);
        move.Target = folder + "/other drive/a.txt";
        move.Temp = temp;
        MoveJournal::TRecord record;
        // The record is written before the temporary file, so a run that dies in between still
        // leaves a journal naming what has to be removed.
        record.Write(move);
        WriteFile(temp, "");
        ::_exit(0);  // the record stays: no destructor runs
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The temporary file is the child's last write, so finding it shows that the child got through
    // the steps before it.
    ASSERT_TRUE(QFileInfo::exists(temp));

    QStringList told;
    // Every dialog is noted, whatever its type, so an unexpected one would raise the count;
    // message boxes are also answered.
    TScopedModalAnswerer answer([&](QDialog& Dialog) {
        told << DescribeDialog(Dialog);
        if (auto* box = qobject_cast<QMessageBox*>(&Dialog))
            ClickCaption(*box, QStringLiteral("OK"));
    });
    TFakes fakes;
    TAppStartup startup({}, fakes.Hooks());
    ASSERT_TRUE(startup.Prepare());
    EXPECT_EQ(MoveJournal::Folder(), GetAppDataFolder()) << "the start-up installs the journal's folder";
    startup.CreateForms();
    // Counted after CreateForms, so the notice may come at any point up to the creation of the
    // window.
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains("An interrupted move was undone: " + source)) << told[0].toStdString();
    // Undoing means that the begun copy is removed while the source keeps its content.
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(ReadFile(source), "mine");
    EXPECT_TRUE(LogText().contains("An interrupted move was undone: " + source));
    startup.MainWindow()->close();

    // A second start over the same data folder finds nothing left to undo, so the count of dialogs
    // stays at 1.
    TAppStartup again({}, fakes.Hooks());
    ASSERT_TRUE(again.Prepare());
    again.CreateForms();
    EXPECT_EQ(told.size(), 1) << "told once";
    again.MainWindow()->close();
}
