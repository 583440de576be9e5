/*
 * Follows a scan from the press of the start button to the summary. The first tests call
 * ScanStartProblem, ProgressTexts and FormatTimeSpan directly, while the tests of the window build
 * the form and drive it through Engine, whose counters and fields they read and set themselves.
 * Such a test sets Engine->Running and Engine->Progress first and then sends the change with
 * Status(), so that the window finds the new state in place when it reacts. Settings that the
 * window depends on are written before MakeForm().
 */
#include "GridTestSupport.h"

#include "ModalAnswers.h"
#include "qvlMain.Geometry.h"
#include "qvlMain.Progress.h"
#include "uAppDialog.h"
#include "uAppForms.h"

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

using korvane::test::AnswerAs;
using namespace grid_test;
using namespace std::chrono_literals;

namespace {

// Compared as a whole, so a new wording in ScanStartProblem has to be made here too.
const QString SizeMessage = QStringLiteral(
    "Maximum file size must be greater than or equal to the minimum file size. Please correct values in search "
    "filter.");

TEST(ScanStartProblem, SizeLimitsAreCheckedOnlyWhenBothAreOn)
{
    // Min and Max are in bytes, and -1 means that the limit is off. In the first row 1 << 20 is
    // 1048576 and 10 << 10 is 10240, so the minimum lies above the maximum. The third row guards
    // the meaning of -1: a plain comparison would take 1048576 against -1 for the same mistake.
    struct TCase { std::int64_t Min; std::int64_t Max; bool NoFolders; bool SizeProblem; bool FolderProblem; };
    const TCase cases[] = {
        {1 << 20, 10 << 10, false, true, false},   // 1 MB .. 10 KB, both on
        {-1, 10 << 10, false, false, false},       // only the maximum on
        {1 << 20, -1, false, false, false},        // only the minimum on
        {4096, 4096, false, false, false},         // equal limits scan
        {-1, -1, true, false, true},               // no folder
        {1 << 20, 10 << 10, true, true, false},    // the sizes are told first
    };
    for (const TCase& c : cases) {
        TScanConfig config;
        config.MinFileSize = c.Min;
        config.MaxFileSize = c.Max;
        const QString problem = ScanStartProblem(config, c.NoFolders);
        // Both messages are checked for every row. The last row has both problems, so it passes
        // only if the size message comes alone and the folder message is left out.
        EXPECT_EQ(problem == SizeMessage, c.SizeProblem) << c.Min << " " << c.Max;
        EXPECT_EQ(problem.startsWith(QStringLiteral("No folders added!")), c.FolderProblem) << c.Min << " " << c.Max;
        if (c.FolderProblem) {
            EXPECT_TRUE(problem.endsWith(QStringLiteral("\nYou can also use the Wizard to walk you through the process.")));
        }
    }
}

TEST(ProgressTexts, EachStatusShowsItsPhaseAndStatistics)
{
    TScannerProgressInfo info;
    info.TotalCount = 120;
    info.SkippedCount = 3;
    info.DuplicateCount = 7;
    // The tags must come through ProgressTexts unchanged. If it escaped or stripped them, the
    // check of CurrentFolder below would fail.
    info.CurrentPath = QStringLiteral("/data/<b>photos</b>");
    info.TimeElapsed = 65s;

    struct TCase { TScanStatus Status; std::chrono::milliseconds Remaining; const char* Phase; const char* StatusText; const char* Remain; const char* Dupes; };
    // 3661 s is one hour, one minute and one second. While folders are scanned that estimate is
    // withheld and the duplicates read 0, although info holds 3661 s and 7. A remaining time of
    // zero also reads as "Calculating...", as the ssProcessing row shows.
    const TCase cases[] = {
        {ssScanFolders, 3661s, "SCANNING", "Scanning: (3 out of 120 files skipped) ", "Estimated time remaining: Calculating...", "Potential duplicates found: 0"},
        {ssAnalysing, 3661s, "ANALYZING", "Analyzing: (3 out of 120 files skipped) ", "Estimated time remaining: 01:01:01", "Potential duplicates found: 7"},
        {ssProcessing, 0s, "PROCESSING", "Processing: (3 out of 120 files skipped) ", "Estimated time remaining: Calculating...", "Potential duplicates found: 7"},
        {ssComparing, 59s, "COMPARING", "Comparing: (3 out of 120 files skipped) ", "Estimated time remaining: 00:00:59", "Potential duplicates found: 7"},
    };
    for (const TCase& c : cases) {
        info.Status = c.Status;
        info.TimeRemaining = c.Remaining;
        const auto texts = ProgressTexts(info, false);
        // Must stop the test here, because the lines below read through the optional.
        ASSERT_TRUE(texts.has_value()) << c.Phase;
        EXPECT_EQ(texts->Phase, c.Phase);
        EXPECT_EQ(texts->Status, c.StatusText);
        EXPECT_TRUE(texts->HasStatistics);
        EXPECT_EQ(texts->CurrentFolder, info.CurrentPath);
        EXPECT_EQ(texts->FilesScanned, "Files scanned: 120");
        EXPECT_EQ(texts->TimeElapsed, "Time elapsed: 00:01:05");
        EXPECT_EQ(texts->TimeRemaining, c.Remain);
        EXPECT_EQ(texts->DupesFound, c.Dupes);
        EXPECT_EQ(texts->Elapsed, "00:01:05");
    }

    info.Status = ssComparing;
    // The second argument turns the wording from files to folders and from duplicates to empty
    // folders; the counts 120 and 7 stay the same.
    const auto folders = ProgressTexts(info, true);
    EXPECT_EQ(folders->FilesScanned, "Folders scanned: 120");
    EXPECT_EQ(folders->DupesFound, "Empty folders found: 7");

    // These two phases have a text but no statistics, even though info still carries the counts of
    // the rows above.
    for (const auto& [status, phase, text] : {std::tuple{ssStopping, "STOPPING", "Stopping..."},
                                              std::tuple{ssFinishing, "FINISHING SCAN", "Finishing..."}}) {
        info.Status = status;
        const auto texts = ProgressTexts(info, false);
        EXPECT_EQ(texts->Phase, phase);
        EXPECT_EQ(texts->Status, text);
        EXPECT_FALSE(texts->HasStatistics);
    }
    // For these statuses there is nothing to show, and the caller learns it from an empty
    // optional, not from empty texts.
    for (const TScanStatus quiet : {ssIdle, ssStarted, ssFinished, ssSorting}) {
        info.Status = quiet;
        EXPECT_FALSE(ProgressTexts(info, false).has_value()) << quiet;
    }
}

TEST(ProgressTexts, TimeSpansCountWholeHours)
{
    EXPECT_EQ(FormatTimeSpan(0ms), "00:00:00");
    // 3723999 ms are 3600 + 120 + 3 seconds and 999 ms; the rest is cut off, not rounded up to
    // 01:02:04.
    EXPECT_EQ(FormatTimeSpan(3723999ms), "01:02:03");
    // A scan of 26 hours does not read as two hours.
    EXPECT_EQ(FormatTimeSpan(26h), "26:00:00");
}

// ---- The window ----

class ScanStartTest : public GridWindowTest
{
protected:
    // Sends all paths in one message, one per line. The window must exist to receive it, so
    // MakeForm() comes first.
    void HandOverFolders(const QStringList& AFolders)
    {
        Send(TExternalStringMessage(AFolders.join(QLatin1Char('\n'))));
    }
};

TEST_F(ScanStartTest, StartWithoutFoldersTellsTheUserAndStartsNothing)
{
    MakeForm();
    QString shown;
    // Has to be in place before the click, since the click does not return until the modal dialog
    // is closed. The text is copied out while the dialog is still open.
    TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& dialog) {
        shown = dialog.BodyLabel()->text();
        dialog.Button(1)->click();
    }));
    QTest::mouseClick(Control<QPushButton>("btnStartScan"), Qt::LeftButton);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("No folders added!"))) << shown.toStdString();
    // InitCalls is checked along with StartCalls: the problem must be found before the engine is
    // even prepared.
    EXPECT_EQ(Engine->InitCalls, 0);
    EXPECT_EQ(Engine->StartCalls, 0);
    EXPECT_EQ(Form->CurrentStep(), 1);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Failed to start scan")));
}

TEST_F(ScanStartTest, StartLogsTheSettingsAndHandsTheFoldersToTheEngine)
{
    MakeForm();
    const QString a = korvane::test::MakeTempFolder();
    const QString b = korvane::test::MakeTempFolder();
    HandOverFolders({a, b});
    // With an empty list the click below would open the "No folders added!" dialog, and this test
    // has nothing set up to answer it.
    ASSERT_EQ(Control<QListWidget>("lbInclude")->count(), 2);

    QTest::mouseClick(Control<QPushButton>("btnStartScan"), Qt::LeftButton);
    EXPECT_EQ(Engine->InitCalls, 1);
    EXPECT_EQ(Engine->StartCalls, 1);
    // The folders came in by message, but the user pressed the button, so the scan does not count
    // as an external one.
    EXPECT_FALSE(Engine->LastExternal);
    EXPECT_EQ(Engine->LastConfig.IncludePaths.size(), 2);
    const QString log = LogText();
    const QString line(87, QLatin1Char('='));
    // The searches below begin at this position, so a ruler or section title logged earlier cannot
    // satisfy them.
    const int header = log.indexOf(QStringLiteral("AppSettings:"));
    ASSERT_GE(header, 0);
    EXPECT_GE(log.indexOf(line, header), 0);
    EXPECT_GE(log.indexOf(QStringLiteral("[File Search]"), header), 0);
    EXPECT_FALSE(log.contains(QStringLiteral("Failed to start scan")));
}

TEST_F(ScanStartTest, TheButtonStopsARunningScanAndIsDisabledWhileItStops)
{
    MakeForm();
    auto* button = Control<QPushButton>("btnStartScan");
    Engine->Running = true;
    Status(ssStarted);
    EXPECT_EQ(Form->CurrentStep(), 2);
    EXPECT_EQ(Control<QLabel>("lbStartScanBtn")->text(), "STOP SCAN");
    // isVisibleTo asks whether the control would show if the form did, so the answer does not
    // depend on the form being on screen.
    EXPECT_TRUE(Control("layScanStats")->isVisibleTo(Form.get()));
    EXPECT_TRUE(Control<QTimer>("ProgressTimer")->isActive());

    QTest::mouseClick(button, Qt::LeftButton);
    // The same button starts and stops; with a scan running the click must reach the engine as a
    // stop and not as a second start.
    EXPECT_EQ(Engine->StopCalls, 1);
    EXPECT_EQ(Engine->StartCalls, 0);
    Status(ssStopping);
    // A disabled button takes no further click while the stop is under way.
    EXPECT_FALSE(button->isEnabled());

    Engine->Running = false;
    Status(ssFinished);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(Control<QTimer>("ProgressTimer")->isActive());
    EXPECT_FALSE(Control("layScanStats")->isVisibleTo(Form.get()));
}

TEST_F(ScanStartTest, AFinishedScanSkipsStepTwoOnlyWithResults)
{
    AppSettings().SetSkipStep2(true);
    MakeForm();
    Engine->Running = true;
    Status(ssStarted);
    Engine->Running = false;
    Status(ssFinished);
    // Nothing found: stays with the button that goes back.
    EXPECT_EQ(Form->CurrentStep(), 2);
    EXPECT_EQ(Control<QLabel>("lbStartScanBtn")->text(), " GO BACK ");

    // The same run of statuses is repeated with two rows in the engine, so the different step at
    // the end comes from the results alone.
    Engine->AddRow(QStringLiteral("a.txt"), 1);
    Engine->AddRow(QStringLiteral("b.txt"), 1);
    Engine->Running = true;
    Status(ssStarted);
    Engine->Running = false;
    Status(ssFinished);
    EXPECT_EQ(Form->CurrentStep(), 3);
    EXPECT_EQ(Grid().Model().rowCount(), 2);
}

TEST_F(ScanStartTest, StepTwoShowsTheRunningScansProgress)
{
    MakeForm();
    Engine->Running = true;
    // The texts follow the status inside Progress, here ssAnalysing, and not the ssStarted sent to
    // the window, for which ProgressTexts has none.
    Engine->Progress = {ssAnalysing, 120, 3, 7, QStringLiteral("/data/photos"), 42.5f, 65s, 3661s};
    Status(ssStarted);
    Form->SetCurrentStep(2);   // each showing of step 2 draws the progress once

    EXPECT_EQ(Control<QLabel>("txtProgressInfo")->text(), "ANALYZING");
    EXPECT_EQ(Form->StatusText(), "Analyzing: (3 out of 120 files skipped) ");
    EXPECT_EQ(Control<QLabel>("txtCurrentFolder")->text(), "/data/photos");
    auto* files = Control<TStatsLine>("txtFilesScannedStats");
    EXPECT_EQ(files->Text(), "Files scanned: 120");
    // "Files scanned:" is 14 characters long, with the colon and without the space after it.
    EXPECT_EQ(files->LabelLength(), 14);
    EXPECT_EQ(Control<TStatsLine>("txtTimeRemaining")->Text(), "Estimated time remaining: 01:01:01");
    EXPECT_EQ(Control<TStatsLine>("txtDupesFound")->Text(), "Potential duplicates found: 7");
    EXPECT_EQ(Control<QLabel>("txtInfo")->text(), "00:01:05");
    // The label drops the half percent, while the pie keeps it: 42.5 * 3.6 is 153 degrees, which
    // added to the 90 of the start gives 243.
    EXPECT_EQ(Control<QLabel>("txtProgress")->text(), "42%");
    EXPECT_DOUBLE_EQ(Control<TProgressPie>("ProgressPie")->EndAngle(), 90 + 42.5 * 3.6);
}

TEST_F(ScanStartTest, ANewScanShowsNothingOfTheLastOneBeforeItsFirstProgress)
{
    MakeForm();
    Engine->Running = true;
    Engine->Progress = {ssFinishing, 120, 3, 7, QStringLiteral("/data/old/photos"), 99.0f, 65s, 0s};
    Status(ssStarted);
    Form->SetCurrentStep(2);
    // Makes sure that the old scan really left its texts on the window; otherwise the checks for
    // the new one would prove nothing.
    ASSERT_EQ(Control<QLabel>("txtProgressInfo")->text(), "FINISHING SCAN");
    Engine->Running = false;
    Status(ssFinished);

    // The engine of a new scan has nothing to tell yet.
    Engine->Running = true;
    // ProgressTexts returns nothing for ssStarted, so the old texts would stay unless the window
    // resets them itself when a scan starts.
    Engine->Progress = {ssStarted, 0, 0, 0, QString(), 0.0f, 0s, 0s};
    Status(ssStarted);
    EXPECT_EQ(Form->CurrentStep(), 2);
    EXPECT_EQ(Control<QLabel>("txtProgressInfo")->text(), "SCANNING");
    EXPECT_EQ(Control<QLabel>("txtCurrentFolder")->text(), QString());
    EXPECT_EQ(Control<QLabel>("txtProgress")->text(), "0%");
    Engine->Running = false;
    Status(ssFinished);
}

TEST_F(ScanStartTest, AtTheDefaultSizeEveryProgressLineShowsInFull)
{
    MakeForm();
    Form->resize(MainFormDesignSize);
    Engine->Running = true;
    Engine->Progress = {ssComparing, 48211, 312, 1874, QStringLiteral("/data/photos"), 63.0f, 754s, 101s};
    Status(ssStarted);
    Form->SetCurrentStep(2);
    // Lets the pending layout run, since the widths read below are settled only after it.
    QApplication::processEvents();
    for (const char* name : {"txtFilesScannedStats", "txtTimeElapsed", "txtTimeRemaining", "txtDupesFound"}) {
        auto* line = Control<TStatsLine>(name);
        ASSERT_TRUE(line->isVisible()) << name;
        // A line narrower than its size hint would be cut off. The next check maps its right edge
        // into the form, as a line can be wide enough and still run out of the window.
        EXPECT_GE(line->width(), line->sizeHint().width()) << name << ": " << line->Text().toStdString();
        EXPECT_LE(line->mapTo(Form.get(), QPoint(line->width(), 0)).x(), Form->width()) << name;
    }
}

TEST_F(ScanStartTest, ThePieIsRedrawnOnlyForANewWholePercentOrAtTheEnds)
{
    MakeForm();
    auto* info = Control<QLabel>("txtProgressInfo");
    auto* pie = Control<TProgressPie>("ProgressPie");
    Form->SetPieProgress(42.2f);
    const double drawn = pie->EndAngle();
    // The emptied label serves as a probe: a redraw writes the phase into it. 42.2 and 42.7 share
    // the whole percent 42, so it must stay empty and the angle must stay that of 42.2.
    info->clear();
    Form->SetPieProgress(42.7f);
    EXPECT_EQ(pie->EndAngle(), drawn);
    EXPECT_TRUE(info->text().isEmpty());

    // The second pass repeats 100 with no change of percent and must still redraw. The angle is 90
    // + 100 * 3.6 = 450.
    for (int i = 0; i < 2; ++i) {
        info->clear();
        Form->SetPieProgress(100);
        EXPECT_EQ(info->text(), "SCANNING") << i;
        EXPECT_EQ(Control<QLabel>("txtProgress")->text(), "100%");
        EXPECT_DOUBLE_EQ(pie->EndAngle(), 450);
    }
}

TEST_F(ScanStartTest, StatusSoundsPlayOnlyForExistingFiles)
{
    const QString folder = korvane::test::MakeTempFolder();
    const QString scanned = folder + QStringLiteral("/scanned.wav");
    const QString complete = folder + QStringLiteral("/complete.wav");
    // It is enough that the files exist, as the test looks only at which paths are asked for.
    korvane::test::WriteFile(scanned, "RIFF");
    korvane::test::WriteFile(complete, "RIFF");
    AppSettings().SetSoundPathsScanned(scanned);
    AppSettings().SetSoundScanComplete(complete);
    MakeForm();

    Engine->Running = true;
    Status(ssStarted);
    Status(ssProcessing);
    Status(ssFinishing);   // no sound set for it
    Engine->Running = false;
    Status(ssFinished);
    // Four statuses give exactly two sounds, in this order and without repeats.
    EXPECT_EQ(Sounds->Played, (std::vector<QString>{scanned, complete}));

    // A player that fails is logged and stopped; the scan's end goes on.
    Sounds->Throw = true;
    const int stops = Sounds->Stops;
    Status(ssFinished);
    EXPECT_TRUE(LogText().contains(QStringLiteral("Failed to play sound: ") + complete));
    // The count must grow by at least two, so a single stop around the failed sound would not
    // pass.
    EXPECT_GT(Sounds->Stops, stops + 1);
    EXPECT_EQ(Form->CurrentStep(), 2);
}

TEST_F(ScanStartTest, RescanStartsANewScanOfStepOne)
{
    MakeForm();
    const QString a = korvane::test::MakeTempFolder();
    HandOverFolders({a});
    // Leaves step 1 without a scan, so the start counted below can come only from the rescan
    // button, which uses the folder listed in step 1.
    Form->SetCurrentStep(2);
    QTest::mouseClick(Control<QPushButton>("btnStep2Rescan"), Qt::LeftButton);
    EXPECT_EQ(Engine->StartCalls, 1);
    EXPECT_FALSE(Engine->LastExternal);
}

} // namespace
