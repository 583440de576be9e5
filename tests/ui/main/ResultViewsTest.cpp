/*
 * Checks the views around the scan results: the summary with its pie, rows and texts, the text
 * about what a scan left out, the file-type buttons and the search for the next match. The summary
 * tests build a widget on its own, hand it statistics or a state, and read its labels back without
 * showing it. The search and window tests need real results, so they run TUiEngine over a small
 * in-memory tree in which files of equal size count as duplicates. In the window test the form
 * works on that engine, so a button click can be checked both on the screen and in the engine's
 * filter.
 */
#include "ResultViewsTestSupport.h"
#include "qvlMain.Engine.h"
#include "qvlMain.Results.h"
#include "qvlMain.ResultViews.h"
#include "qvlMain.h"
#include "qvlSearchFilter.h"

#include <QApplication>
#include <QChartView>
#include <QFontMetrics>
#include <QLocale>
#include <QPieSeries>
#include <QPieSlice>
#include <gtest/gtest.h>

using namespace views_test;

namespace {

// Flattens a pie into one string per slice, so that a single comparison covers the number of
// slices, their order, captions, values and colours. A music slice of three files becomes "Music=3
// #2afda9".
QStringList SliceLabels(const QPieSeries* ASeries)
{
    QStringList labels;
    for (QPieSlice* slice : ASeries->slices())
        labels << QStringLiteral("%1=%2 %3").arg(slice->label()).arg(slice->value()).arg(slice->color().name());
    return labels;
}

// Fills two categories and checks that the pie and the rows treat the rest differently: an empty
// category gets no slice but keeps its row, filled with zeros. The rows also have an order of
// their own, since stats[5] is read back from StatsRows[0].
TEST(ScanSummary, PieAndRowsWithResults)
{
    TScanSummary summary;
    TResultStats stats{};
    // The three values are the number of files, the percentage and the size in bytes, as the row
    // texts below show.
    stats[3] = {3, 75.0, 3000};   // music
    stats[5] = {1, 25.0, 1000};   // video
    summary.UpdateScanSummary(cmSHA256, stats, TFileSizeUnits::Bytes);
    // The slice value is the file count, not the size: music shows 3 and not 3000. Slices follow
    // the index in the statistics, so music at 3 precedes video at 5.
    EXPECT_EQ(SliceLabels(summary.SummaryPieSeries), QStringList({"Music=3 #2afda9", "Video=1 #56affa"}));
    const TScanSummary::TStatsRow& video = summary.StatsRows[0];
    EXPECT_EQ(video.Caption->objectName(), "lbVideo");
    EXPECT_EQ(video.Percent->text(), "25.00%");
    EXPECT_EQ(video.Files->text(), "1 files");
    EXPECT_EQ(video.Size->text(), "1 000 B");
    // A category without files still has to show zeros in its row, not blank labels.
    const TScanSummary::TStatsRow& archives = summary.StatsRows[4];
    EXPECT_EQ(archives.Caption->objectName(), "lbArchives");
    EXPECT_EQ(archives.Percent->text(), "0.00%");
    EXPECT_EQ(archives.Files->text(), "0 files");
    EXPECT_EQ(archives.Size->text(), "0 B");
    // The summary is not shown in this test, so isVisible would be false for the chart in any
    // case. isHidden tells whether the chart itself was hidden.
    EXPECT_FALSE(summary.ltScanResultsChart->isHidden());
}

TEST(ScanSummary, NoCountableCategoryShowsTheEmptyAllSlice)
{
    TScanSummary summary;
    summary.UpdateScanSummary(cmSHA256, TResultStats{}, TFileSizeUnits::Bytes);
    EXPECT_EQ(SliceLabels(summary.SummaryPieSeries), QStringList({"All=0 #e0e0e0"}));
    // Filling again replaces the slices.
    summary.UpdateScanSummary(cmSHA256, TResultStats{}, TFileSizeUnits::Bytes);
    // If the second call added to the series without clearing it, the count would be 2.
    EXPECT_EQ(summary.SummaryPieSeries->count(), 1);
}

// Runs the summary's wording through a table of end states. The braces of each state follow the
// field order of TSummaryState: a scan has been made, it is running, no duplicates were found, the
// mode, a further flag, the number found and, where given, stopped by the user.
TEST(ScanSummary, Texts)
{
    struct TCase
    {
        const char* Name;
        TSummaryState State;
        QString Complete, Header, HeaderLine2;
        bool Assistant;
        bool BottomStartsWithGoBack;
        // Stands last and has a default, so a case that leaves it out expects the usual sentence.
        // The two stopped cases replace it.
        QString HeaderLine1 = QStringLiteral("Korvane has finished its scan according to your preferences.");
    };
    const QString stopped = QStringLiteral("The scan was stopped before it finished.");
    const TCase cases[] = {
        {"no duplicates", {true, false, true, cmSHA256, false, 0}, "Scan complete - no duplicates found!", "",
         "A summary of the results can be found below.", false, true},
        {"duplicates", {true, false, false, cmSHA256, false, 7}, "Scan complete!", "How would you like to continue?",
         "A summary of the results can be found below.", true, false},
        {"empty folders", {true, false, false, cmEmptyFolders, false, 7}, "Scan complete!",
         "How would you like to continue?", "A total of 7 empty folders found.", true, false},
        // Stopped by the user: what it shows was found so far, never a complete scan.
        {"stopped, nothing found", {true, false, true, cmSHA256, false, 0, true},
         "Scan stopped - no duplicates found so far", "", "A summary of the results can be found below.", false, true,
         stopped},
        {"stopped, duplicates found", {true, false, false, cmSHA256, false, 3, true},
         "Scan stopped - showing the duplicates found so far", "How would you like to continue?",
         "A summary of the results can be found below.", true, false, stopped},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScanSummary summary;
        // Without a receiver the link is never offered.
        summary.UpdateTexts(c.State);
        // isVisibleTo asks whether the link would show if the summary did, which works without
        // opening a window. This check also holds for the cases with duplicates, where the link
        // appears once a receiver is connected.
        EXPECT_FALSE(summary.txtAssistant->isVisibleTo(&summary));
        // The empty slot is enough, because what counts is that the signal has a receiver. The
        // texts must be updated again afterwards for the link to appear.
        QObject::connect(&summary, &TScanSummary::AssistantClicked, &summary, [] {});
        summary.UpdateTexts(c.State);
        EXPECT_EQ(summary.txtScanComplete->text(), c.Complete);
        EXPECT_EQ(summary.txtSummaryHeader->text(), c.Header);
        // The header is two lines joined by a line break, the first on how the scan ended and the
        // second on what is shown.
        EXPECT_EQ(summary.txtScanCompleteHeader->text(), c.HeaderLine1 + "\n" + c.HeaderLine2);
        EXPECT_EQ(summary.txtAssistant->isVisibleTo(&summary), c.Assistant);
        // The advice to go back belongs to the cases without duplicates; where there is something
        // to continue with, the bottom text starts differently.
        EXPECT_EQ(summary.txtSummaryBottom->text().startsWith("Click on the \"Go Back\" button"), c.BottomStartsWithGoBack);
    }
    TScanSummary folders;
    folders.UpdateScanSummary(cmEmptyFolders, TResultStats{}, TFileSizeUnits::Bytes);
    // A scan for empty folders has no file categories to compare, so the pie is hidden even though
    // the statistics are filled in the same way.
    EXPECT_TRUE(folders.ltScanResultsChart->isHidden());
    EXPECT_EQ(ScanningTexts(cmEmptyFolders).Scanning, "Scanning for empty folders...");
    EXPECT_EQ(ScanningTexts(cmSHA256).Scanning, "Scanning for duplicates...");
}

TEST(ScanSummary, AFailedScanSaysWhyAndNeverThatItIsComplete)
{
    TScanSummary summary;
    QObject::connect(&summary, &TScanSummary::AssistantClicked, &summary, [] {});
    // Runs once with nothing found and once with 3 duplicates, because a failure has to outrank
    // both outcomes. The same summary is used throughout, so texts left over from an earlier state
    // would show up.
    for (const bool duplicates : {false, true}) {
        TSummaryState state{true, false, !duplicates, cmSHA256, false, duplicates ? 3 : 0};
        // The tags in the message are there on purpose: a label that detects rich text by itself
        // would render them and swallow the characters.
        state.Failure = QStringLiteral("OneDrive: Failed to get file list for folder: OneDrive/Photos: HTTP 503 <b>X</b>");
        summary.UpdateTexts(state);
        EXPECT_EQ(summary.txtScanComplete->text(), "Scan failed!");
        EXPECT_EQ(summary.txtScanCompleteHeader->text(), "Korvane could not finish its scan:\n" + state.Failure);
        // The service's words are shown as they are, never as markup.
        EXPECT_EQ(summary.txtScanCompleteHeader->textFormat(), Qt::PlainText);
        EXPECT_TRUE(summary.txtSummaryHeader->text().isEmpty());
        EXPECT_TRUE(summary.txtSummaryBottom->text().startsWith("No results are shown"));
        // A receiver is connected, so it is the failure that keeps the link hidden here, even with
        // duplicates found.
        EXPECT_FALSE(summary.txtAssistant->isVisibleTo(&summary));
    }
    // The next scan that succeeds shows its summary again.
    summary.UpdateTexts({true, false, true, cmSHA256, false, 0});
    EXPECT_EQ(summary.txtScanComplete->text(), "Scan complete - no duplicates found!");
}

// What a scan left out stands under its summary, with or without
// duplicates, stopped or not: each listed folder with why, each rule with how
// many, in the log's words; never for a failed scan, nor while one runs.
TEST(ScanSummary, WhatAScanLeftOutIsSaidBesideEveryResult)
{
    TScanLeftOut leftOut;
    leftOut.Folders = {{QStringLiteral("/home/me/My Pictures/"), QStringLiteral("does not exist")},
                       {QStringLiteral("/data/locked/"), QStringLiteral("cannot be read: Permission denied")}};
    leftOut.Causes = {{QStringLiteral("File skipped (include masks)"), 4},
                      {QStringLiteral("Folder skipped (hidden)"), 1}};
    // The expected order is the heading, then the folders with their reasons, then the rules with
    // their counts.
    const QStringList lines{"Left out of this scan (the log names each one):",
                            "/home/me/My Pictures/ - not scanned (does not exist)",
                            "/data/locked/ - not scanned (cannot be read: Permission denied)",
                            "File skipped (include masks): 4", "Folder skipped (hidden): 1"};
    struct TCase
    {
        const char* Name;
        TSummaryState State;
        bool Shown;
    };
    const TCase cases[] = {
        {"no duplicates", {true, false, true, cmSHA256, false, 0}, true},
        {"duplicates", {true, false, false, cmSHA256, false, 7}, true},
        {"stopped", {true, false, true, cmSHA256, false, 0, true}, true},
        {"running", {true, true, true, cmSHA256, false, 0}, false},
        {"before any scan", {false, false, true, cmSHA256, false, 0}, false},
        {"failed", {true, false, true, cmSHA256, false, 0, false, QStringLiteral("Dropbox: HTTP 503")}, false},
    };
    // Each case is taken by value because its state is changed twice below, first to carry the
    // left-out data and then to drop it.
    for (TCase c : cases) {
        SCOPED_TRACE(c.Name);
        TScanSummary summary;
        c.State.LeftOut = leftOut;
        summary.UpdateTexts(c.State);
        EXPECT_EQ(summary.txtLeftOut->isVisibleTo(&summary), c.Shown);
        // Where the text is hidden its lines must be empty too, so that nothing from an earlier
        // scan can reappear with it.
        EXPECT_EQ(summary.txtLeftOut->Lines(), c.Shown ? lines : QStringList());
        // Nothing left out: nothing said.
        c.State.LeftOut = {};
        summary.UpdateTexts(c.State);
        EXPECT_FALSE(summary.txtLeftOut->isVisibleTo(&summary));
    }
}

// A loaded scan whose listed files are gone in part says how many, in words
// of its own: the log does not name each of them.
TEST(ScanSummary, ALoadedScanSaysHowManyOfItsListedFilesNoLongerExist)
{
    // The digit grouping depends on the machine's locale, so the expected text is built with the
    // same locale and not written out as a literal.
    const QLocale locale = QLocale::system();
    const QString gone = locale.toString(1'998'000) + " of the " + locale.toString(2'000'000)
                         + " listed files no longer exist";
    TSummaryState state{true, false, true, cmSHA256, false, 0};
    state.LeftOut.ListedFiles = 2'000'000;
    state.LeftOut.MissingListedFiles = 1'998'000;
    TScanSummary summary;
    summary.UpdateTexts(state);
    EXPECT_TRUE(summary.txtLeftOut->isVisibleTo(&summary));
    // With no folder and no rule to report, the line about missing files stands alone, without the
    // heading.
    EXPECT_EQ(summary.txtLeftOut->Lines(), QStringList{gone});

    state.LeftOut.Causes = {{QStringLiteral("File skipped (pseudo file system)"), 2}};
    summary.UpdateTexts(state);
    // The missing files come first, above the heading, since the heading promises that the log
    // names each entry and it does not name these.
    EXPECT_EQ(summary.txtLeftOut->Lines(),
              (QStringList{gone, "Left out of this scan (the log names each one):", "File skipped (pseudo file system): 2"}));
}

// A long path is elided in its middle to the width the text has, its reason
// kept whole; beyond a few folders and rules the log names the rest.
TEST(ScanSummary, WhatAScanLeftOutFitsItsPlace)
{
    TScanLeftOut leftOut;
    // About 360 characters, far more than a width of 420 pixels can hold, with a recognisable
    // start and end that must survive the elision.
    const QString deep = QStringLiteral("/home/me/") + QString(40, u'x') + QStringLiteral("/")
                         + QString(300, u'y') + QStringLiteral("/last-folder/");
    leftOut.Folders.push_back({deep, QStringLiteral("does not exist")});
    // Together with the long path this makes MaxFolders + 3 folders, so three are left for the
    // "and more" line. The rules below also exceed their limit by three.
    for (int i = 0; i < TLeftOutText::MaxFolders + 2; ++i)
        leftOut.Folders.push_back({QStringLiteral("/f%1/").arg(i), QStringLiteral("does not exist")});
    for (int i = 0; i < TLeftOutText::MaxCauses + 3; ++i)
        leftOut.Causes.push_back({QStringLiteral("File skipped (rule %1)").arg(i), 10 - i});
    TLeftOutText text;
    text.resize(420, 300);
    text.ShowLeftOut(leftOut);
    const int width = text.contentsRect().width();
    const QFontMetrics metrics(text.font());
    // Guards the test itself: if the full line fitted, the elision checks below would prove
    // nothing.
    ASSERT_GT(metrics.horizontalAdvance(text.Lines()[1]), width) << "the path is wider than the place";
    const QStringList shown = text.text().split(u'\n');
    for (const QString& line : shown)
        EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
    ASSERT_GT(shown.size(), 1);
    EXPECT_TRUE(shown[1].startsWith("/home/me/")) << shown[1].toStdString();
    EXPECT_TRUE(shown[1].endsWith("last-folder/ - not scanned (does not exist)")) << shown[1].toStdString();
    EXPECT_TRUE(shown[1].contains(QChar(0x2026))) << "elided in the middle";
    EXPECT_EQ(text.Lines()[1], deep + " - not scanned (does not exist)") << "the whole path is kept";
    // The folders and the rules beyond the first ones.
    EXPECT_EQ(shown.count("...and 3 more"), 2);
    // One heading, the folders up to the limit and their "more" line, then the rules up to the
    // limit and theirs.
    EXPECT_EQ(shown.size(), 1 + TLeftOutText::MaxFolders + 1 + TLeftOutText::MaxCauses + 1);
    // A narrower place elides again.
    text.resize(260, 300);
    // Lets work that the resize left in the event queue run before the text is read again.
    QApplication::processEvents();
    const int narrow = text.contentsRect().width();
    ASSERT_LT(narrow, width);
    for (const QString& line : text.text().split(u'\n'))
        EXPECT_LE(metrics.horizontalAdvance(line), narrow) << line.toStdString();
}

// Tags count from 1 while the captions are an array from 0, hence the tag - 1. The last argument
// is the current category, so with 1 passed every time only the first button may turn white.
TEST(FileTypeFilter, CurrentCategoryIsWhiteTheOthersBlue)
{
    for (int tag = 1; tag <= 7; ++tag) {
        QPushButton button;
        FileTypeButtonApplyStyle(&button, tag, 1);
        EXPECT_EQ(button.text(), FileTypeButtonCaptions.at(static_cast<size_t>(tag - 1)));
        EXPECT_EQ(button.property("FilterTextColor").value<QColor>(), tag == 1 ? QColor("#FFFFFF") : QColor("#00B5FF"));
    }
}

// Two groups of two files give exactly two .txt matches, so the third search must fail.
TEST(SearchNext, FindsFromTheStartRowAndKeepsItWithoutAMatch)
{
    TUiEngine setup;
    setup.Scanner->Add("/d/a/", {"one.txt", 100});
    setup.Scanner->Add("/d/b/", {"two.txt", 100});
    setup.Scanner->Add("/d/a/", {"three.jpg", 200});
    setup.Scanner->Add("/d/b/", {"four.jpg", 200});
    setup.Scan();
    TSearchFilterCondition condition;
    condition.SetFileNamePattern("*.txt");
    const auto& files = setup.Engine.Results().Files();
    int start = -5;   // taken as 0
    int row = -1;
    ASSERT_TRUE(FindNextMatch(files, 4, start, condition, row));
    EXPECT_TRUE(files[static_cast<size_t>(row)]->Name().endsWith(".txt"));
    // After a match the start row moves just past it, so repeating the call walks on through the
    // matches and does not find the same row again.
    EXPECT_EQ(start, row + 1);
    ASSERT_TRUE(FindNextMatch(files, 4, start, condition, row));
    const int last = start;
    EXPECT_FALSE(FindNextMatch(files, 4, start, condition, row));
    // A failed search leaves the start row alone, so the caller keeps its place.
    EXPECT_EQ(start, last);
    // A start row beyond the four files is a plain miss and must not read outside the list.
    start = 9;
    EXPECT_FALSE(FindNextMatch(files, 4, start, condition, row));
}

// The window over a real engine: the counter and the file-type buttons.
TEST(MainFormResults, CounterFilterButtonsAndProgress)
{
    TUiEngine setup;
    setup.Scanner->Add("/d/a/", {"x1", 100});
    setup.Scanner->Add("/d/b/", {"x2", 100});
    setup.Scan();
    // Declared after the engine, so the form is destroyed first and does not outlive what it works
    // on.
    TfmMain form(CreateMainFormEngine(setup.Engine));
    form.SetCurrentStep(3);
    setup.Engine.AutoSelect(2, EmptyAutoSelectParams, true);
    EXPECT_EQ(form.StatusText(), "1 of 2 items selected (100 B)");   // the original stays unchecked

    // The controls are found by object name, so renaming one in the window breaks this test.
    auto* music = form.findChild<QPushButton*>("btnMusic");
    ASSERT_TRUE(music);
    music->click();
    // The click has to reach the engine's filter, not just recolour the button: music has tag 4,
    // and the button for all files turns blue in return.
    EXPECT_EQ(setup.Engine.Results().FilterCategory(), 4);
    EXPECT_EQ(music->property("FilterTextColor").value<QColor>(), QColor("#FFFFFF"));
    EXPECT_EQ(form.findChild<QPushButton*>("btnAllFiles")->property("FilterTextColor").value<QColor>(),
              QColor("#00B5FF"));

    auto* results = form.findChild<QWidget*>("ltResults");
    auto* progress = form.findChild<TActionProgress*>("ltActionProgress");
    ASSERT_TRUE(results && progress);
    EXPECT_TRUE(progress->isHidden());
    EXPECT_FALSE(results->isHidden());
    // The counter belongs to the results step; leaving that step must clear it although the item
    // is still selected.
    form.SetCurrentStep(2);
    EXPECT_EQ(form.StatusText(), "");
}

} // namespace
