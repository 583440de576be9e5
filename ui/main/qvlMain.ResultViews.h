#pragma once

#include "uScanTypes.Enums.h"
#include "uScanTypes.Records.h"
#include "Common.CodeUtils.h"

#include <QColor>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

class QPushButton;
class QChart;
class QChartView;
class QPieSeries;
class QGridLayout;
struct TSearchFilterCondition;

// The result categories 1 to 7 (all, archives, documents, music, pictures,
// video, other): their captions and their colours in the summary chart.
inline constexpr std::array<const char*, 7> CategoryCaptions{"All",      "Archives", "Documents", "Music",
                                                             "Pictures", "Video",    "Other"};
inline constexpr std::array<QRgb, 7> CategoryColors{0xFFE0E0E0, 0xFFFF6EE3, 0xFFFF6B6B, 0xFF2AFDA9,
                                                    0xFFF9ED73, 0xFF56AFFA, 0xFF6F69FE};
// The translated caption of a result category (1 to 7).
QString CategoryCaption(int ACategory);
// The captions of the file-type buttons (Tags 1 to 7).
inline constexpr std::array<const char*, 7> FileTypeButtonCaptions{"All Files", "Archives", "Documents", "Music",
                                                                   "Pictures",  "Video",    "Other"};

// The text colour of the file-type button with Tag: white for the engine's
// current category, blue for the others.
QColor FileTypeButtonTextColor(int ATag, int ACurrentCategory);
// Restyles one of the seven buttons: its translated caption, its colour and
// its width, the width of its text.
void FileTypeButtonApplyStyle(QPushButton* AButton, int ATag, int ACurrentCategory);
// Sets the button's width to its text in the font it shows, plus the padding.
void FitFileTypeButton(QPushButton* AButton);
inline constexpr int FileTypeButtonPadding = 8;

// What the summary texts depend on.
struct TSummaryState
{
    bool WasScanPerformed = false;
    bool ScanRunning = false;
    bool NoDuplicatesFound = true;
    TComparisonMode ScanMode = cmSHA256;
    bool Dark = false;
    std::int64_t DuplicateCount = 0;
    // The user stopped the scan: what it shows was found so far.
    bool ScanStopped = false;
    QString Failure{};  // why the scan failed, naming the source; empty when it did not
    TScanLeftOut LeftOut{};  // what the scan left out: said beside every result, "no duplicates" too
    // What the scan's end could not write (the hash cache, the automatic
    // scan file), one sentence each with the system's reason.
    QStringList NotSaved{};

    // A scan ended (stopped or not) and none runs.
    bool Ended() const { return WasScanPerformed && !ScanRunning; }
    bool Failed() const { return Ended() && !Failure.isEmpty(); }
    // What the notes under a result say: nothing before a scan ended; of a
    // failed one only what it could not write, since it shows no result.
    TScanLeftOut LeftOutToTell() const { return Ended() && !Failed() ? LeftOut : TScanLeftOut(); }
    QStringList NotSavedToTell() const { return Ended() ? NotSaved : QStringList(); }
};

// The colours of those notes in the theme: a failed write, what was left out.
QString NotSavedStyle(bool ADark);
QString LeftOutStyle(bool ADark);

// What a scan left out, under its summary: each listed folder it did not
// scan with why, and how many entries each rule left out, in the words of
// the log. A path is elided in the middle to the width the label has, so a
// line never runs past its place.
class TLeftOutText final : public QLabel
{
public:
    // At most AMaxFolders folders and AMaxCauses causes are listed.
    explicit TLeftOutText(QWidget* AParent = nullptr, int AMaxFolders = MaxFolders, int AMaxCauses = MaxCauses);

    // Shows what ALeftOut holds (translated), or hides itself when it is empty.
    void ShowLeftOut(const TScanLeftOut& ALeftOut);
    // The full lines, paths unelided.
    QStringList Lines() const;

    // At most this many folders and causes are listed; the log names the rest.
    static constexpr int MaxFolders = 5;
    static constexpr int MaxCauses = 5;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;

private:
    struct TLine
    {
        QString Path;  // elided to fit; may be empty
        QString Text;  // after the path, never elided
    };
    void Relayout();

    int FMaxFolders;
    int FMaxCauses;
    std::vector<TLine> FLines;
};

// The step-2 summary of a finished scan: its texts, the pie chart of the
// categories and one statistics row per category.
class TScanSummary final : public QWidget
{
    Q_OBJECT

public:
    explicit TScanSummary(QWidget* AParent = nullptr);

    // The texts of the finished scan (or of none), translated.
    void UpdateTexts(const TSummaryState& AState);
    // Fills the statistics rows and the pie; in the empty-folders mode the
    // chart area is hidden instead.
    void UpdateScanSummary(TComparisonMode AMode, const TResultStats& AStats, TFileSizeUnits AUnits);

    // One statistics row: caption, percent, files, size.
    struct TStatsRow
    {
        int Category = 0;
        QLabel* Caption = nullptr;
        QLabel* Percent = nullptr;
        QLabel* Files = nullptr;
        QLabel* Size = nullptr;
    };

    QLabel* txtScanComplete = nullptr;
    QLabel* txtScanCompleteHeader = nullptr;
    TLeftOutText* txtLeftOut = nullptr;
    QLabel* txtNotSaved = nullptr;
    QLabel* txtSummaryHeader = nullptr;
    QWidget* ltScanResultsChart = nullptr;
    QChartView* SummaryChart = nullptr;
    QPieSeries* SummaryPieSeries = nullptr;
    QWidget* gplScanStats = nullptr;
    std::array<TStatsRow, 6> StatsRows{};   // video, music, pictures, documents, archives, other
    QLabel* txtAssistant = nullptr;
    QWidget* ltSummaryBottom = nullptr;
    QLabel* txtSummaryBottom = nullptr;

signals:
    void AssistantClicked();

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void BuildChart();
    void BuildStats();
};

// The end-of-scan notes beside the results of step 3, for the user who goes
// there without the summary of step 2 (the setting that skips it) or comes
// back to them: what the end could not write and why, and what the scan left
// out. The bar under the grid stays until it is closed, and opens again with
// notes it has not shown (the cache's failure comes after the results).
class TScanNotesBar final : public QWidget
{
    Q_OBJECT

public:
    explicit TScanNotesBar(QWidget* AParent = nullptr);

    void ShowNotes(const TSummaryState& AState);
    // The notes' lines, as shown before eliding.
    QStringList Lines() const;

    QLabel* txtResultsNotSaved = nullptr;
    TLeftOutText* txtResultsLeftOut = nullptr;
    QPushButton* imgNotesClose = nullptr;

    // Fewer than the summary lists: the grid keeps its room.
    static constexpr int MaxFolders = 3;
    static constexpr int MaxCauses = 3;

private:
    QStringList FLines;
    QStringList FClosed;  // the lines shown when it was closed
};

// The texts of step 2 while scanning: the title and the note.
struct TScanningTexts
{
    QString Scanning;
    QString Notes;
};
TScanningTexts ScanningTexts(TComparisonMode AMode);

// The filter bar under the grid: the active search filter's condition, with
// "Edit filter" and "Disable filter".
class TSearchFilterBar final : public QWidget
{
    Q_OBJECT

public:
    explicit TSearchFilterBar(QWidget* AParent = nullptr);

    // Shows the condition's text; the bar shows only while a filter is active.
    void ShowCondition(const TSearchFilterCondition& ACondition);
    void UpdateTexts(const TSearchFilterCondition& ACondition);

    QLabel* txtFilterCondition = nullptr;
    QPushButton* imgFilterEdit = nullptr;
    QPushButton* imgFilterClose = nullptr;

signals:
    void EditClicked();
    void CloseClicked();
};

// The search of the search dialog: the first row from AStartFrom whose item
// matches; it becomes AMatchRow and AStartFrom moves past it. Without a match
// (or with AStartFrom beyond the rows) false, AStartFrom unchanged.
bool FindNextMatch(const std::vector<TFileInfo*>& AFiles, int ARowCount, int& AStartFrom,
                   const TSearchFilterCondition& ACondition, int& AMatchRow);
