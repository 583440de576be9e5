// Scans started from the main window over small temporary trees, with the
// hash cache on as a user has it: what step 1 hands to the engine (size
// limits, the scanner's data) and what step 2 shows while the scan runs.

#include "Common.AppLog.h"
#include "Common.Messaging.h"
#include "DamagedInputs.h"
#include "FMX.BalloonHint.h"
#include "ModalAnswers.h"
#include "ScanWindowTestSupport.h"
#include "TestEnvironment.h"
#include "qvlMain.h"
#include "qvlSettings.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanTypes.Messages.h"

#include <QDirIterator>
#include <QEnterEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <map>

using korvane::test::AnswerAs;
using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

namespace {

constexpr qint64 KB = 1024;

QString LogText()
{
    AppLog().Commit();
    const QByteArray raw = ReadFile(AppLog().LogFileName());
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2);
}

// The groups a scan must find, read from the tree itself: files whose size
// lies strictly between the limits (-1: none), grouped by equal content.
std::vector<QStringList> ExpectedGroups(const QString& ARoot, qint64 AMin, qint64 AMax)
{
    std::map<QByteArray, QStringList> byContent;
    QDirIterator it(ARoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray content = ReadFile(path);
        if (content.size() <= AMin || (AMax >= 0 && content.size() >= AMax))
            continue;
        byContent[content] << QDir(ARoot).relativeFilePath(path);
    }
    std::vector<QStringList> groups;
    for (auto& [content, names] : byContent) {
        if (names.size() < 2)
            continue;
        names.sort();
        groups.push_back(names);
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

class WindowScanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppSettings().ResetToDefaults(false);
        korvane::test::PrepareScanWindowSettings();
        AppSettings().SetCacheFileInfo(true);
        Root = korvane::test::MakeTempFolder(QStringLiteral("scanned"));
    }
    void TearDown() override
    {
        HideBalloonHint();
        Form.reset();
    }

    void ShowForm()
    {
        Form = korvane::test::ShowMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        // The folder reaches step 1 as a file manager hands it over.
        TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(Root));
        ASSERT_EQ(Form->ScanSettings().IncludePaths, QStringList{Root + "/"});
    }

    template <typename W = QWidget>
    W* Control(const char* AName) const
    {
        W* control = Form->findChild<W*>(QString::fromLatin1(AName));
        EXPECT_NE(control, nullptr) << AName;
        return control;
    }

    // Presses START SCAN and waits for the scan's end to reach the window.
    void ScanFromTheWindow()
    {
        QTest::mouseClick(Control<QPushButton>("btnStartScan"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return ScanEngine().Status() == ssFinished && !ScanEngine().IsScanThreadRunning(); }, 20000))
            << LogText().right(3000).toStdString();
        QApplication::processEvents();
    }

    std::vector<QStringList> FoundGroups() const
    {
        std::vector<QStringList> groups;
        for (const auto& group : ScanEngine().GroupList()) {
            QStringList names;
            for (const TFileInfo* item : group->Files())
                names << QDir(Root).relativeFilePath(item->FullName());
            names.sort();
            groups.push_back(names);
        }
        std::sort(groups.begin(), groups.end());
        return groups;
    }

    QString Root;
    std::unique_ptr<TfmMain> Form;
};

} // namespace

// ---- Step 1 to the engine ----

TEST_F(WindowScanTest, TheSizeLimitsOfStepOneLeaveOutTheFilesOutsideThem)
{
    WriteFile(Root + "/tiny-a.txt", QByteArray(100, 't'));
    WriteFile(Root + "/tiny-b.txt", QByteArray(100, 't'));
    WriteFile(Root + "/mid/a.bin", QByteArray(20 * KB, 'm'));
    WriteFile(Root + "/mid/b.bin", QByteArray(20 * KB, 'm'));
    WriteFile(Root + "/big-a.bin", QByteArray(200 * KB, 'b'));
    WriteFile(Root + "/big/b.bin", QByteArray(200 * KB, 'b'));
    ShowForm();
    // The scanner's stored data goes with the scan.
    AppSettings().SaveSettings();
    const QString dataSection = ScanEngine().Registry().GetSettingsInfo().DataSectionName;
    AppSettings().SaveScanData({QStringLiteral("Marker=kept")}, dataSection);

    // The "Small" preset: more than 10 KB, less than 100 KB.
    Control<QSlider>("trkFileSizeLimit")->setValue(2);
    ScanFromTheWindow();
    const std::vector<QStringList> expected = ExpectedGroups(Root, 10 * KB, 100 * KB);
    ASSERT_EQ(expected, (std::vector<QStringList>{{"mid/a.bin", "mid/b.bin"}}));
    EXPECT_EQ(FoundGroups(), expected);
    EXPECT_TRUE(ScanEngine().ScanSettings().ScanData.contains(QStringLiteral("Marker=kept")));
    EXPECT_TRUE(LogText().contains(QStringLiteral("File skipped (min size): ") + Root + "/tiny-a.txt"));
    EXPECT_TRUE(LogText().contains(QStringLiteral("File skipped (max size): ") + Root + "/big-a.bin"));
}

TEST_F(WindowScanTest, AMinimumAboveTheMaximumIsToldAndNoScanStarts)
{
    WriteFile(Root + "/a.txt", "same");
    WriteFile(Root + "/b.txt", "same");
    ShowForm();
    Form->SetMinFileSize(1024 * KB);
    Form->SetMaxFileSize(10 * KB);
    std::vector<TScanStatus> statuses;
    const int id = TMessageManager::DefaultManager().SubscribeToMessage(
        typeid(TScanStatusMessage),
        [&](const void*, const TMessageBase& m) { statuses.push_back(static_cast<const TScanStatusMessage&>(m).Value()); });
    const auto unsubscribe = qScopeGuard([id] { TMessageManager::DefaultManager().Unsubscribe(id); });
    QStringList shown;
    TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& dialog) {
        shown << dialog.BodyLabel()->text();
        dialog.Button(1)->click();
    }));

    QTest::mouseClick(Control<QPushButton>("btnStartScan"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(shown, QStringList{QStringLiteral("Maximum file size must be greater than or equal to the minimum file "
                                                "size. Please correct values in search filter.")});
    EXPECT_TRUE(statuses.empty()) << "no scan started";
    EXPECT_FALSE(ScanEngine().IsScanThreadRunning());
    EXPECT_EQ(Form->CurrentStep(), 1);
}

// ---- Step 2 while the scan runs ----

TEST_F(WindowScanTest, NamesThatCannotBeCarriedShowAmongTheSkippedFiles)
{
    WriteFile(Root + "/one.txt", "twins\n");
    WriteFile(Root + "/two.txt", "twins\n");
    // A hidden file skipped: the scan thread waits for the window's answer
    // to it in the middle of the scan, where the test reads step 2.
    AppSettings().SetIncludeHidden(false);
    WriteFile(Root + "/.hidden.txt", "twins\n");
    const QByteArray folder = QFile::encodeName(Root) + "/";
    std::vector<QByteArray> created;
    const auto cleanup = qScopeGuard([&] {
        for (const QByteArray& path : created)
            ::unlink(path.constData());
    });
    for (const QByteArray& name : {QByteArray("tab\there.txt"), QByteArray("line\nfeed.txt"), QByteArray("caf\xe9.txt")}) {
        const int fd = ::open((folder + name).constData(), O_CREAT | O_WRONLY | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        created.push_back(folder + name);
        ::close(fd);
    }
    ShowForm();
    QString status;
    const int id = TMessageManager::DefaultManager().SubscribeToMessage(
        typeid(THiddenObjectsDetected), [&](const void*, const TMessageBase&) {
            // The next tick of the progress timer draws the running scan.
            (void)QTest::qWaitFor([&] { return !Form->StatusText().isEmpty(); }, 5000);
            status = Form->StatusText();
        });
    const auto unsubscribe = qScopeGuard([id] { TMessageManager::DefaultManager().Unsubscribe(id); });

    ScanFromTheWindow();
    EXPECT_EQ(status, "Analyzing: (4 out of 6 files skipped) ");
    const QString log = LogText();
    EXPECT_EQ(log.count(QStringLiteral("[Warning]: File skipped (invalid chars in file path): ") + Root), 3);
}

TEST_F(WindowScanTest, StepTwoNamesWhatTheModeLooksForAndTheMode)
{
    QDir(Root).mkpath(QStringLiteral("empty"));
    WriteFile(Root + "/full/a.txt", "a");
    const struct
    {
        TComparisonMode Mode;
        const char* Scanning;
        const char* Notes;
        const char* ModeButton;
    } cases[] = {
        {cmSHA256, "Scanning for duplicates...",
         "Depending on how many files we have to scan, this may take a little while. Feel free to do something else "
         "while Korvane works its magic.",
         "Scan Mode: SHA256 checksum + File size"},
        {cmEmptyFolders, "Scanning for empty folders...",
         "Depending on how many folders we have to scan, this may take a little while. Feel free to do something "
         "else while Korvane works its magic.",
         "Scan Mode: Empty folders"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mode);
        AppSettings().SetScanMode(c.Mode);
        ShowForm();
        QStringList seen;
        const int id = TMessageManager::DefaultManager().SubscribeToMessage(
            typeid(TScanStatusMessage), [&](const void*, const TMessageBase& m) {
                if (static_cast<const TScanStatusMessage&>(m).Value() != ssStarted)
                    return;
                auto* mode = Control<QToolButton>("btnCurrentMode");
                seen = QStringList{Control<QLabel>("txtScanning")->text(), Control<QLabel>("txtScanNotes")->text(),
                                   mode->isVisibleTo(Form.get()) ? mode->text() : QString()};
            });
        const auto unsubscribe = qScopeGuard([id] { TMessageManager::DefaultManager().Unsubscribe(id); });
        ScanFromTheWindow();
        EXPECT_EQ(seen, (QStringList{c.Scanning, c.Notes, c.ModeButton}));
        Form.reset();
    }
}

TEST_F(WindowScanTest, TheStartButtonsTipShowsInStepOneOnly)
{
    const struct
    {
        TComparisonMode Mode;
        int Step;
        const char* Body;   // none: no tip
    } cases[] = {
        {cmSHA256, 1, "Click here to start scanning selected folders for duplicate files."},
        {cmEmptyFolders, 1, "Click here to start searching for empty folders."},
        {cmSHA256, 2, nullptr},
    };
    ShowForm();
    auto* button = Control<QPushButton>("btnStartScan");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body ? c.Body : "none");
        AppSettings().SetScanMode(c.Mode);
        Form->SetCurrentStep(c.Step);
        QEnterEvent enter(QPointF(5, 5), button->mapTo(Form.get(), QPointF(5, 5)), button->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(button, &enter);
        TfmBalloonHint* balloon = BalloonHintInstance();
        if (c.Body == nullptr) {
            EXPECT_TRUE(balloon == nullptr || !balloon->IsShown());
            continue;
        }
        ASSERT_NE(balloon, nullptr);
        EXPECT_TRUE(balloon->IsShown());
        EXPECT_EQ(balloon->BalloonTitle(), "Start Scan");
        EXPECT_EQ(balloon->BalloonBody(), c.Body);
        EXPECT_EQ(balloon->ArrowType(), atLeftBottom);
        EXPECT_EQ(balloon->BalloonType(), btWarning);
        EXPECT_EQ(balloon->ControlObj(), button);
        // Moving off the button takes the tip away.
        QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), Form->mapToGlobal(QPointF(2, 2)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &move);
        EXPECT_TRUE(BalloonHintInstance() == nullptr || !BalloonHintInstance()->IsShown());
    }
}

// The tips of step 1 are for the window the user works in: the settings tip
// never opens under the settings dialog, nor the Exclude tip under a message
// box (as the update dialog at start-up), and a tip that was up goes when a
// dialog opens.
TEST_F(WindowScanTest, NoTipOpensUnderADialog)
{
    AppSettings().SetShowTips(true);
    ShowForm();
    // The window manager brings the window to the front (again after each
    // dialog); the test does it.
    const auto activate = [this] {
        Form->activateWindow();
        return QTest::qWaitFor([this] { return QApplication::activeWindow() == Form.get(); }, 2000);
    };
    ASSERT_TRUE(activate());
    auto* menu = Control<QToolButton>("btnTopRightMenu");
    auto* exclude = Control<QWidget>("rectExclude");
    const auto enter = [](QWidget* AControl) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), AControl->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(AControl, &event);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    };
    const auto tipShown = [] { return BalloonHintInstance() != nullptr && BalloonHintInstance()->IsShown(); };

    enter(menu);
    ASSERT_TRUE(tipShown()) << "the tip shows in the active window";
    ASSERT_EQ(BalloonHintInstance()->BalloonTitle(), "Options && Settings");

    bool settingsShown = false;
    {
        TScopedModalAnswerer answer([&](QDialog& ADialog) {
            auto* settings = korvane::test::ExpectDialog<TqvlSettingsForm>(ADialog);
            if (settings == nullptr)
                return;
            settingsShown = true;
            EXPECT_FALSE(tipShown()) << "the tip went when the dialog opened";
            enter(menu);   // the pointer passes the button behind the dialog
            EXPECT_FALSE(tipShown()) << "the settings tip over the settings";
            settings->btnCancel->click();
        });
        Form->ShowSettingsDialog();
    }
    ASSERT_TRUE(settingsShown);
    ASSERT_TRUE(activate());
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_FALSE(tipShown()) << "the pointer's tip does not come back on its own";

    bool boxShown = false;
    {
        TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& ABox) {
            boxShown = true;
            enter(exclude);
            EXPECT_FALSE(tipShown()) << "the Exclude tip over a message box";
            ABox.Button(1)->click();
        }));
        TAppDialog::ShowMsgDialog(mtInformation, QStringLiteral("A new version is available."),
                                  {QStringLiteral("OK")}, 1);
    }
    ASSERT_TRUE(boxShown);
    // With the window in front again, the pointer brings its tip.
    ASSERT_TRUE(activate());
    enter(exclude);
    EXPECT_TRUE(tipShown());
}

// ---- The end of a scan ----

// The picture masks the wizard left and a "My Pictures" gone since it was
// listed: the scan finds no duplicates, and its end names the folder it did
// not scan and says how many files the masks left out, in the log's words.
TEST_F(WindowScanTest, TheEndOfAScanNamesTheListedFolderLeftOutAndWhatTheMasksLeftOut)
{
    WriteFile(Root + "/notes-a.txt", "same words\n");
    WriteFile(Root + "/notes-b.txt", "same words\n");
    const QString missing = Root + "-My Pictures";
    QDir().mkpath(missing);
    AppSettings().SaveFolders({Root + "/", missing + "/"}, "SHA256.Settings", "IncludeFolders");
    const auto forget = qScopeGuard([] { AppSettings().SaveFolders({}, "SHA256.Settings", "IncludeFolders"); });
    Form = korvane::test::ShowMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    ASSERT_TRUE(Form->ScanSettings().IncludePaths.contains(missing + "/"));
    ASSERT_TRUE(Form->ScanSettings().IncludePaths.contains(Root + "/"));
    ASSERT_TRUE(QDir().rmdir(missing));
    Control<QLineEdit>("edIncFileTypes")->setText(QStringLiteral("*.jpg;*.png"));
    ScanFromTheWindow();

    EXPECT_EQ(Form->CurrentStep(), 2);
    EXPECT_EQ(Control<QLabel>("txtScanComplete")->text(), "Scan complete - no duplicates found!");
    auto* leftOut = Control<QLabel>("txtLeftOut");
    ASSERT_NE(leftOut, nullptr);
    EXPECT_TRUE(leftOut->isVisible());
    const QStringList lines = leftOut->text().split(u'\n');
    EXPECT_TRUE(lines.contains(missing + "/ - not scanned (does not exist)")) << leftOut->text().toStdString();
    EXPECT_TRUE(lines.contains("File skipped (include masks): 2")) << leftOut->text().toStdString();
    EXPECT_TRUE(LogText().contains(QStringLiteral("Folder skipped (does not exist): ") + missing + "/"));

    // A scan that leaves nothing out says nothing more.
    QDir().mkpath(missing);
    Form->SetCurrentStep(1);
    Control<QLineEdit>("edIncFileTypes")->setText(QStringLiteral("*.*"));
    AppSettings().SetSkipStep2(false);
    ScanFromTheWindow();
    EXPECT_EQ(Control<QLabel>("txtScanComplete")->text(), "Scan complete!");
    EXPECT_FALSE(Control<QLabel>("txtLeftOut")->isVisible());
}

// Damaged archives, members of invalid names, a picture that does not
// decode and one decoded with damage: the end of the scan counts each once,
// in the words of the log line that names it, as the engine tallied it.
TEST_F(WindowScanTest, TheEndOfAScanCountsEachDamagedInputOnceInTheWordsOfItsLogLine)
{
    AppSettings().SetSkipStep2(false);
    const auto archivesOff = qScopeGuard([] { AppSettings().SetScanArchives(false); });
    for (const korvane::test::TDamagedInput& c : korvane::test::DamagedInputs()) {
        SCOPED_TRACE(c.Name);
        const QString folder = Root + u'/' + QString::fromLatin1(c.Name);
        for (const auto& [name, content] : c.Files)
            WriteFile(folder + u'/' + name, content);
        AppSettings().SetScanMode(c.Mode);
        AppSettings().SetScanArchives(c.Archives);
        // The folder as step 1 lists it for the mode (a hand-over would
        // choose a mode of its own).
        const char* section = c.Mode == cmStandard ? "StandardScan.Settings" : "SHA256.Settings";
        AppSettings().SaveFolders({folder + "/"}, section, "IncludeFolders");
        const auto forget = qScopeGuard([section] { AppSettings().SaveFolders({}, section, "IncludeFolders"); });
        Form = korvane::test::ShowMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        ASSERT_EQ(Form->ScanSettings().IncludePaths, QStringList{folder + "/"});
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first scan" : "second scan, from the hash cache");
            if (run > 0)
                Form->SetCurrentStep(1);
            ScanFromTheWindow();
            EXPECT_EQ(Form->CurrentStep(), 2);
            auto* leftOut = Control<QLabel>("txtLeftOut");
            ASSERT_NE(leftOut, nullptr);
            EXPECT_TRUE(leftOut->isVisible());
            EXPECT_EQ(leftOut->text().split(u'\n'),
                      (QStringList{"Left out of this scan (the log names each one):", c.Cause + ": 1"}));
            EXPECT_EQ(LogText().count(c.LogLine(QDir(folder).canonicalPath())), run + 1);
        }
        Form.reset();
    }
}

// With step 2 skipped the results come without the summary: the notes under
// the grid say what the scan left out. Closed, they stay closed for that
// result; the next scan's notes come back, in the same words too.
TEST_F(WindowScanTest, WithStepTwoSkippedTheResultsSayWhatTheScanLeftOut)
{
    WriteFile(Root + "/a.jpg", "same picture\n");
    WriteFile(Root + "/b.jpg", "same picture\n");
    WriteFile(Root + "/notes.txt", "words\n");
    const QString missing = Root + "-gone";
    QDir().mkpath(missing);
    AppSettings().SaveFolders({Root + "/", missing + "/"}, "SHA256.Settings", "IncludeFolders");
    const auto forget = qScopeGuard([] { AppSettings().SaveFolders({}, "SHA256.Settings", "IncludeFolders"); });
    ASSERT_TRUE(AppSettings().SkipStep2());
    Form = korvane::test::ShowMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    ASSERT_TRUE(QDir().rmdir(missing));
    Control<QLineEdit>("edIncFileTypes")->setText(QStringLiteral("*.jpg"));
    ScanFromTheWindow();

    ASSERT_EQ(Form->CurrentStep(), 3);
    auto* notes = Control<QWidget>("rcScanNotes");
    ASSERT_NE(notes, nullptr);
    EXPECT_TRUE(notes->isVisible());
    const QStringList lines = Control<QLabel>("txtResultsLeftOut")->text().split(u'\n');
    EXPECT_TRUE(lines.contains(missing + "/ - not scanned (does not exist)")) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines.contains("File skipped (include masks): 1")) << lines.join(u'|').toStdString();
    EXPECT_FALSE(Control<QLabel>("txtResultsNotSaved")->isVisible());

    QTest::mouseClick(Control<QPushButton>("imgNotesClose"), Qt::LeftButton);
    EXPECT_FALSE(notes->isVisible());
    Form->SetCurrentStep(2);
    Form->SetCurrentStep(3);
    EXPECT_FALSE(notes->isVisible());

    Form->SetCurrentStep(1);
    ScanFromTheWindow();
    ASSERT_EQ(Form->CurrentStep(), 3);
    EXPECT_TRUE(notes->isVisible());
}
