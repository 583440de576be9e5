/*
 * Shows how a scan ended and helps search its results: a summary page with pie chart and figures,
 * a closable notes bar, a filter bar and a row search. The summary page and the notes bar take
 * their notes from the same TSummaryState and hand what was left out to a TLeftOutText, which
 * keeps the full lines and shortens them again for each new width. On the summary page words and
 * figures arrive separately: UpdateTexts writes captions and messages, UpdateScanSummary fills
 * chart and statistics. Both translate at the moment of the call, so a change of language needs
 * both again. Child widgets belong to their Qt parents and are not deleted here.
 */
#include "qvlMain.ResultViews.h"

#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "qvlMain.Controls.h"
#include "qvlSearchFilter.h"
#include "uControlUtils.h"
#include "uScanTypes.Items.h"

#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLocale>
#include <QMetaMethod>
#include <QPainter>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Plain text matters because these labels also show file names and failure reasons: a "<" or "&"
// in one must appear as typed and not be taken for markup. The object name is more than a tag,
// since the filter bar's style sheet selects its label by it. The parent owns the label.
QLabel* NewLabel(QWidget* AParent, const QString& AName, int APixelSize = 13, bool ABold = false)
{
    auto* label = new QLabel(AParent);
    label->setObjectName(AName);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(APixelSize);
    font.setBold(ABold);
    label->setFont(font);
    return label;
}

// The statistics rows in their screen order, with their component names.
struct TStatsRowSpec
{
    // Counted from 1, while the tables it selects from are indexed from 0: Video is 6 and reads
    // entry 5 of CategoryColors and of the result statistics.
    int Category;
    // The tail of four object names: "Video" gives lbVideo, lbPercentVideo, lbFilesVideo and
    // lbSizeVideo.
    const char* Name;
};
// The position here is the row on screen and also the index into StatsRows, so that array needs an
// entry for each line added. Category 1 has no row, though it can have a slice in the chart.
constexpr std::array<TStatsRowSpec, 6> StatsRowSpecs{
    {{6, "Video"}, {4, "Music"}, {5, "Pictures"}, {3, "Documents"}, {2, "Archives"}, {7, "Other"}}};

} // namespace

// ACategory counts from 1. A 0 would turn into a huge index after the subtraction and the cast, so
// callers must pass a category that the table holds.
QString CategoryCaption(int ACategory)
{
    return Translate(QLatin1String(CategoryCaptions.at(static_cast<size_t>(ACategory - 1))));
}

// White marks the category being shown, blue the ones that can be picked.
QColor FileTypeButtonTextColor(int ATag, int ACurrentCategory)
{
    return ATag == ACurrentCategory ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x00, 0xB5, 0xFF);
}

// Sets text, colours and width of one category button, and has to run again whenever the current
// category, the language or the theme changes, because all three are baked into the result.
void FileTypeButtonApplyStyle(QPushButton* AButton, int ATag, int ACurrentCategory)
{
    // Tags count from 1. A null button or a tag without a caption is left untouched, which also
    // keeps the table lookup below in range.
    if (!AButton || ATag < 1 || ATag > static_cast<int>(FileTypeButtonCaptions.size()))
        return;
    AButton->setText(Translate(QLatin1String(FileTypeButtonCaptions.at(static_cast<size_t>(ATag - 1)))));
    // While an action runs the bar takes no click, and looks it.
    AButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; }"
                                          "QPushButton:disabled { color: %2; }")
                               .arg(FileTypeButtonTextColor(ATag, ACurrentCategory).name(),
                                    UseDarkStyleBook() ? QStringLiteral("#5A5A5A") : QStringLiteral("#5C84B4")));
    // The same colour as in the style sheet, kept as a QColor so that it can be read back without
    // parsing the sheet.
    AButton->setProperty("FilterTextColor", FileTypeButtonTextColor(ATag, ACurrentCategory));
    // Has to come last: the width is measured from the text and the style sheet set above.
    FitFileTypeButton(AButton);
}

// Fixes the width to the present text and font, so it must be called again after either changes.
// The button must not be null.
void FitFileTypeButton(QPushButton* AButton)
{
    // Measured in the font the style sheets give it, which may differ from
    // the one it had: a width from the old font lets texts run into each other.
    AButton->ensurePolished();
    // Rounded up before the padding is added: a text 61.2 pixels wide counts as 62, where cutting
    // the fraction would take a sliver off the last letter.
    AButton->setFixedWidth(static_cast<int>(std::ceil(GetTextWidth(*AButton))) + FileTypeButtonPadding);
}

// ---- What a scan left out ------------------------------------------------------

QString NotSavedStyle(bool ADark)
{
    // A pale red for dark backgrounds and a deep one for light, so that the line keeps its
    // contrast in both themes.
    return ADark ? QStringLiteral("color: #FF8A80;") : QStringLiteral("color: #B00020;");
}

// Amber instead of the red of NotSavedStyle, so that files left out and a failed write can be told
// apart where both are shown.
QString LeftOutStyle(bool ADark)
{
    return ADark ? QStringLiteral("color: #FFC857;") : QStringLiteral("color: #8A5A00;");
}

TLeftOutText::TLeftOutText(QWidget* AParent, int AMaxFolders, int AMaxCauses)
    : QLabel(AParent), FMaxFolders(AMaxFolders), FMaxCauses(AMaxCauses)
{
    // A default name; an owner that shows a second such label renames it, as TScanNotesBar does.
    setObjectName(QStringLiteral("txtLeftOut"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    // Its lines are elided to whatever width it gets, never wider.
    setMinimumWidth(1);
    // Ignored makes the layout disregard the width of the text. Otherwise the text set by Relayout
    // would ask for a new width, which would call for another Relayout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont small = font();
    small.setPixelSize(13);
    setFont(small);
    hide();
}

// Rebuilds all lines from ALeftOut, and hides the label when there is nothing to tell. Paths are
// stored apart from the words after them so that Relayout can shorten the path alone. With a limit
// of 3 and 5 folders, three are named and a line "...and 2 more" follows.
void TLeftOutText::ShowLeftOut(const TScanLeftOut& ALeftOut)
{
    FLines.clear();
    if (ALeftOut.IsEmpty()) {
        clear();
        hide();
        return;
    }
    const QLocale locale = QLocale::system();
    // A loaded scan's files that are gone are counted, not named one by one.
    if (ALeftOut.MissingListedFiles > 0)
        FLines.push_back({QString(), Translate(QStringLiteral("%1 of the %2 listed files no longer exist"))
                                         .arg(locale.toString(static_cast<qlonglong>(ALeftOut.MissingListedFiles)),
                                              locale.toString(static_cast<qlonglong>(ALeftOut.ListedFiles)))});
    // The heading belongs to the folders and causes below it; a loaded scan that merely misses
    // files shows the count line without it.
    if (!ALeftOut.Folders.empty() || !ALeftOut.Causes.empty())
        FLines.push_back({QString(), Translate(QStringLiteral("Left out of this scan (the log names each one):"))});
    // The placeholder in this translated text is %d, which QString::arg does not know, hence the
    // replace.
    const auto more = [](std::size_t ACount) {
        return Translate(QStringLiteral("...and %d more")).replace(QLatin1String("%d"), QString::number(ACount));
    };
    // The smaller of list length and limit, so a short list is shown whole and the loop cannot run
    // past its end.
    const std::size_t folders = std::min<std::size_t>(ALeftOut.Folders.size(), static_cast<std::size_t>(FMaxFolders));
    for (std::size_t i = 0; i < folders; ++i)
        FLines.push_back({ALeftOut.Folders[i].Path,
                          QStringLiteral(" - ") + Translate(QStringLiteral("not scanned")) + QStringLiteral(" (")
                              + ALeftOut.Folders[i].Reason + QLatin1Char(')')});
    // Counts the folders not named above, so named and unnamed together give the full number.
    if (ALeftOut.Folders.size() > folders)
        FLines.push_back({QString(), more(ALeftOut.Folders.size() - folders)});
    const std::size_t causes = std::min<std::size_t>(ALeftOut.Causes.size(), static_cast<std::size_t>(FMaxCauses));
    // Causes have no path part, so when space is short Relayout cuts them at their end.
    for (std::size_t i = 0; i < causes; ++i)
        FLines.push_back({QString(), ALeftOut.Causes[i].Cause + QStringLiteral(": ")
                                         + locale.toString(static_cast<qlonglong>(ALeftOut.Causes[i].Count))});
    if (ALeftOut.Causes.size() > causes)
        FLines.push_back({QString(), more(ALeftOut.Causes.size() - causes)});
    show();
    // Works with the width the label has now; if the layout then gives it another, resizeEvent
    // repeats the step.
    Relayout();
}

// The full lines, not the shortened ones on screen, so the result stays the same whatever the
// width. TScanNotesBar relies on this when it compares notes.
QStringList TLeftOutText::Lines() const
{
    QStringList lines;
    for (const TLine& line : FLines)
        lines << line.Path + line.Text;
    return lines;
}

// A new width changes how much of each line fits, so the shown text is made again.
void TLeftOutText::resizeEvent(QResizeEvent* AEvent)
{
    QLabel::resizeEvent(AEvent);
    Relayout();
}

// Starts from FLines each time and not from the text on screen, so a label that grows wider gets
// back what was cut before.
void TLeftOutText::Relayout()
{
    const QFontMetrics metrics(font());
    // Before its first layout the label may have no width at all; 1 keeps the sums below positive.
    const int width = std::max(1, contentsRect().width());
    QStringList shown;
    for (const TLine& line : FLines) {
        // The reason stays whole; the path gives way in its middle, where
        // two paths of one tree differ least.
        const int rest = metrics.horizontalAdvance(line.Text);
        // The path gets what the reason leaves, but at least a third of the line. At width 300 a
        // reason of 120 leaves the path 180; a reason of 250 would leave 50, so the path gets 100
        // instead.
        const QString path = line.Path.isEmpty()
                                 ? QString()
                                 : metrics.elidedText(line.Path, Qt::ElideMiddle, std::max(width - rest, width / 3));
        // Catches what is still too wide: a line without a path, or one whose path was granted its
        // third beside a long reason.
        shown << metrics.elidedText(path + line.Text, Qt::ElideRight, width);
    }
    setText(shown.join(QLatin1Char('\n')));
}

// ---- Scan summary -------------------------------------------------------------

TScanSummary::TScanSummary(QWidget* AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("ltScanSummary"));
    // The order of the addWidget calls below, not that of creation, decides the order on screen.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 12, 24, 12);
    column->setSpacing(8);
    txtScanComplete = NewLabel(this, QStringLiteral("txtScanComplete"), 28, true);
    txtScanComplete->setAlignment(Qt::AlignCenter);
    txtScanCompleteHeader = NewLabel(this, QStringLiteral("txtScanCompleteHeader"), 14);
    txtScanCompleteHeader->setAlignment(Qt::AlignCenter);
    txtScanCompleteHeader->setWordWrap(true);  // a failure's reason may be long
    txtSummaryHeader = NewLabel(this, QStringLiteral("txtSummaryHeader"), 16, true);
    txtSummaryHeader->setAlignment(Qt::AlignCenter);
    txtLeftOut = new TLeftOutText(this);
    txtNotSaved = NewLabel(this, QStringLiteral("txtNotSaved"), 13);
    txtNotSaved->setAlignment(Qt::AlignCenter);
    txtNotSaved->setWordWrap(true);  // a reason names a file
    // Hidden until UpdateTexts finds a failed write to report.
    txtNotSaved->hide();
    column->addWidget(txtScanComplete);
    column->addWidget(txtScanCompleteHeader);
    column->addWidget(txtNotSaved);
    column->addWidget(txtLeftOut);

    // One container for chart and figures, so UpdateScanSummary can hide both at once for a search
    // for empty folders.
    ltScanResultsChart = new QWidget(this);
    ltScanResultsChart->setObjectName(QStringLiteral("ltScanResultsChart"));
    auto* chartRow = new QHBoxLayout(ltScanResultsChart);
    chartRow->setContentsMargins(0, 0, 0, 0);
    // Both builders must run before the addWidget calls below, which use the SummaryChart and
    // gplScanStats they create.
    BuildChart();
    BuildStats();
    // The stretch of 1 gives spare width to the chart; the figures keep the width they need.
    chartRow->addWidget(SummaryChart, 1);
    chartRow->addWidget(gplScanStats);
    column->addWidget(ltScanResultsChart, 1);

    txtAssistant = NewLabel(this, QStringLiteral("txtAssistant"), 14);
    txtAssistant->setAlignment(Qt::AlignCenter);
    txtAssistant->setCursor(Qt::PointingHandCursor);
    txtAssistant->setStyleSheet(QStringLiteral("color: #00B5FF; text-decoration: underline;"));
    // A QLabel has no clicked signal, so eventFilter watches its mouse events and emits
    // AssistantClicked.
    txtAssistant->installEventFilter(this);
    txtAssistant->hide();
    column->addWidget(txtAssistant);
    column->addWidget(txtSummaryHeader);

    ltSummaryBottom = new QWidget(this);
    ltSummaryBottom->setObjectName(QStringLiteral("ltSummaryBottom"));
    auto* bottom = new QVBoxLayout(ltSummaryBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    txtSummaryBottom = NewLabel(ltSummaryBottom, QStringLiteral("txtSummaryBottom"), 13);
    txtSummaryBottom->setWordWrap(true);
    bottom->addWidget(txtSummaryBottom);
    column->addWidget(ltSummaryBottom);
}

// Makes an empty chart; the slices come from UpdateScanSummary, which keeps using the series made
// here.
void TScanSummary::BuildChart()
{
    SummaryPieSeries = new QPieSeries;
    SummaryPieSeries->setObjectName(QStringLiteral("SummaryPieSeries"));
    auto* chart = new QChart;
    // The chart takes ownership of the series, and the view below takes ownership of the chart, so
    // deleting the view frees all three.
    chart->addSeries(SummaryPieSeries);
    chart->setBackgroundVisible(false);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->legend()->setAlignment(Qt::AlignRight);
    chart->legend()->setLabelColor(QColor(0x7B, 0x7B, 0x7B));
    SummaryChart = new QChartView(chart, this);
    SummaryChart->setObjectName(QStringLiteral("SummaryChart"));
    SummaryChart->setRenderHint(QPainter::Antialiasing);
    SummaryChart->setMinimumSize(300, 220);
    SummaryChart->setStyleSheet(QStringLiteral("background: transparent;"));
}

// Creates the grid of captions and figures, one row per entry of StatsRowSpecs. The labels start
// empty: UpdateTexts fills the captions and UpdateScanSummary the numbers.
void TScanSummary::BuildStats()
{
    gplScanStats = new QWidget(this);
    gplScanStats->setObjectName(QStringLiteral("gplScanStats"));
    auto* grid = new QGridLayout(gplScanStats);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    for (size_t i = 0; i < StatsRowSpecs.size(); ++i) {
        const TStatsRowSpec& spec = StatsRowSpecs[i];
        const QString name = QLatin1String(spec.Name);
        TStatsRow& row = StatsRows[i];
        row.Category = spec.Category;
        row.Caption = NewLabel(gplScanStats, QStringLiteral("lb") + name, 13, true);
        // The colour of the category's slice, made darker by a factor of 1.15 because thin letters
        // need more contrast than a filled area.
        row.Caption->setStyleSheet(QStringLiteral("color: %1;")
                                       .arg(QColor::fromRgb(CategoryColors.at(static_cast<size_t>(spec.Category - 1)))
                                                .darker(115)
                                                .name()));
        row.Percent = NewLabel(gplScanStats, QStringLiteral("lbPercent") + name);
        row.Files = NewLabel(gplScanStats, QStringLiteral("lbFiles") + name);
        row.Size = NewLabel(gplScanStats, QStringLiteral("lbSize") + name);
        const int r = static_cast<int>(i);
        grid->addWidget(row.Caption, r, 0);
        grid->addWidget(row.Percent, r, 1, Qt::AlignRight);
        grid->addWidget(row.Files, r, 2, Qt::AlignRight);
        grid->addWidget(row.Size, r, 3, Qt::AlignRight);
    }
}

// Reports the click and still passes the event on, so the label handles it as usual.
bool TScanSummary::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == txtAssistant && Event->type() == QEvent::MouseButtonRelease)
        emit AssistantClicked();
    return QWidget::eventFilter(Watched, Event);
}

// Chooses the messages by outcome: failed, ended without duplicates, or ended with results.
// Failure is tested first so that it wins over the other flags. While a scan runs, or before the
// first one, the title and the bottom text keep what they had.
void TScanSummary::UpdateTexts(const TSummaryState& AState)
{
    txtAssistant->setText(Translate(QStringLiteral("Open Assistant")));
    // The link is offered only while something opens the assistant.
    const bool opens = isSignalConnected(QMetaMethod::fromSignal(&TScanSummary::AssistantClicked));
    const bool failed = AState.Failed();
    // Offered only beside results that can be worked on, so not during a scan, after a failure or
    // when nothing was found.
    txtAssistant->setVisible(opens && AState.WasScanPerformed && !AState.ScanRunning && !AState.NoDuplicatesFound
                             && !failed);
    const bool emptyFolders = AState.ScanMode == cmEmptyFolders;
    if (failed) {
        // Never "complete": what was listed before the failure is no result.
        txtScanComplete->setText(Translate(QStringLiteral("Scan failed!")));
        txtSummaryHeader->clear();
        // Full contrast, as this text is the main message here; the hint shown beside results is
        // grey.
        txtSummaryBottom->setStyleSheet(AState.Dark ? QStringLiteral("color: #FFFFFF;") : QStringLiteral("color: #000000;"));
        txtSummaryBottom->setAlignment(Qt::AlignCenter);
        txtSummaryBottom->setText(
            Translate(QStringLiteral("No results are shown: they would be incomplete. The log has the details."))
            + QLatin1Char('\n')
            + Translate(QStringLiteral("Click on the \"Go Back\" button and start the scan again.")));
    } else if (AState.WasScanPerformed && !AState.ScanRunning) {
        // A stopped scan gets its own wording in both cases, since what it found, or did not find,
        // holds just for the part it covered.
        if (AState.NoDuplicatesFound) {
            txtScanComplete->setText(AState.ScanStopped
                                         ? Translate(QStringLiteral("Scan stopped - no duplicates found so far"))
                                         : Translate(QStringLiteral("Scan complete - no duplicates found!")));
            txtSummaryHeader->clear();
            txtSummaryBottom->setStyleSheet(AState.Dark ? QStringLiteral("color: #FFFFFF;")
                                                        : QStringLiteral("color: #000000;"));
            txtSummaryBottom->setAlignment(Qt::AlignCenter);
            txtSummaryBottom->setText(
                Translate(QStringLiteral(
                    "Click on the \"Go Back\" button, add more folders to the scan and start again."))
                + QLatin1Char('\n') + Translate(QStringLiteral("NOTE: Adjusting application settings may improve scan results.")));
        } else {
            txtScanComplete->setText(
                AState.ScanStopped ? Translate(QStringLiteral("Scan stopped - showing the duplicates found so far"))
                                   : Translate(QStringLiteral("Scan complete!")));
            txtSummaryHeader->setText(Translate(QStringLiteral("How would you like to continue?")));
            txtSummaryBottom->setStyleSheet(AState.Dark ? QStringLiteral("color: #AAAAAA;")
                                                        : QStringLiteral("color: #7B7B7B;"));
            txtSummaryBottom->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
            txtSummaryBottom->setText(
                emptyFolders
                    ? Translate(QStringLiteral("You can select \"Auto Remove\" to automatically remove all empty "
                                               "folders found, or you can"))
                          + QLatin1Char('\n')
                          + Translate(QStringLiteral("manually select the folders that you wish to keep and those "
                                                     "that you wish to remove."))
                    : Translate(QStringLiteral("You can select \"Auto Remove\" to automatically keep one file in "
                                               "every group and remove everything else,"))
                          + QLatin1Char('\n')
                          + Translate(QStringLiteral("or you can manually select the files that you wish to keep "
                                                     "and those that you wish to remove.")));
        }
    }
    // Set on each call and not once in BuildStats, so the captions follow a change of language.
    for (const TStatsRow& row : StatsRows)
        row.Caption->setText(CategoryCaption(row.Category));
    // Beside every result of a scan that ran to its end or was stopped; a
    // failed scan shows no result to qualify.
    txtLeftOut->setStyleSheet(LeftOutStyle(AState.Dark));
    // Handing over an empty record is what hides the label again, so this call must not be skipped
    // when there is nothing left out.
    txtLeftOut->ShowLeftOut(AState.LeftOutToTell());
    // A write that failed is never passed over as part of "complete".
    const QStringList notSaved = AState.NotSavedToTell();
    txtNotSaved->setStyleSheet(NotSavedStyle(AState.Dark));
    txtNotSaved->setText(notSaved.join(QLatin1Char('\n')));
    txtNotSaved->setVisible(!notSaved.isEmpty());
    // The title and bottom text for a failure were set above; the header gives its reason, and
    // returning here keeps the "finished" wording below from replacing it.
    if (failed) {
        txtScanCompleteHeader->setText(Translate(QStringLiteral("Korvane could not finish its scan:")) + QLatin1Char('\n')
                                       + AState.Failure);
        return;
    }
    QString header = (AState.ScanStopped && AState.WasScanPerformed
                          ? Translate(QStringLiteral("The scan was stopped before it finished."))
                          : Translate(QStringLiteral("Korvane has finished its scan according to your preferences.")))
                     + QLatin1Char('\n');
    // For empty folders DuplicateCount holds the number of folders: 12 gives "A total of 12 empty
    // folders found."
    header += emptyFolders
                  ? Translate(QStringLiteral("A total of %d empty folders found."))
                        .replace(QLatin1String("%d"), QString::number(AState.DuplicateCount))
                  : Translate(QStringLiteral("A summary of the results can be found below."));
    txtScanCompleteHeader->setText(header);
}

// Fills chart and rows from AStats, which holds one entry per category, category 1 first. Empty
// folders have no file types to compare, so that mode hides both and leaves their old contents
// alone.
void TScanSummary::UpdateScanSummary(TComparisonMode AMode, const TResultStats& AStats, TFileSizeUnits AUnits)
{
    // The cast holds because the constructor installs a QVBoxLayout; another kind of layout there
    // would break it.
    auto* column = static_cast<QVBoxLayout*>(layout());
    if (AMode == cmEmptyFolders) {
        ltScanResultsChart->hide();
        // The chart took the spare height. With it hidden, the remaining rows share that height,
        // and top alignment keeps the texts from floating in the middle of their cells.
        column->setAlignment(txtSummaryHeader, Qt::AlignTop);
        column->setAlignment(ltSummaryBottom, Qt::AlignTop);
        return;
    }
    column->setAlignment(txtSummaryHeader, Qt::AlignBottom);
    column->setAlignment(ltSummaryBottom, Qt::AlignBottom);
    ltScanResultsChart->show();
    // Removes the slices of the previous result, which the new ones would otherwise join.
    SummaryPieSeries->clear();

    const QString files = QLatin1Char(' ') + Translate(QStringLiteral("files"));
    // All rows go back to zero first, because the loop that fills them skips categories without
    // files and would leave the last scan's figures standing.
    for (const TStatsRow& row : StatsRows) {
        row.Percent->setText(QStringLiteral("0.00%"));
        row.Files->setText(QStringLiteral("0") + files);
        row.Size->setText(QStringLiteral("0 ") + Translate(QStringLiteral("B")));
    }
    bool anySlice = false;
    // Runs over all categories and not over StatsRows, so that category 1, which has no row, still
    // gets its slice.
    for (int category = 1; category <= ResultCategoryCount; ++category) {
        const TResultStat& stat = AStats.at(static_cast<size_t>(category - 1));
        if (stat.Count <= 0)
            continue;
        // The slice's value is the number of files, so the pie shows shares by count and not by
        // size.
        QPieSlice* slice = SummaryPieSeries->append(CategoryCaption(category), stat.Count);
        slice->setColor(QColor::fromRgb(CategoryColors.at(static_cast<size_t>(category - 1))));
        slice->setBorderColor(QColor::fromRgb(CategoryColors.at(static_cast<size_t>(category - 1))));
        anySlice = true;
    }
    for (const TStatsRow& row : StatsRows) {
        const TResultStat& stat = AStats.at(static_cast<size_t>(row.Category - 1));
        if (stat.Count <= 0)
            continue;
        // The share is taken ready from AStats and shown with two decimals: 12.5 becomes "12.50%".
        row.Percent->setText(QString::number(stat.Percent, 'f', 2) + QLatin1Char('%'));
        row.Files->setText(QLocale::system().toString(static_cast<qlonglong>(stat.Count)) + files);
        row.Size->setText(FormatFileSize(stat.Size, AUnits));
    }
    // With no files in any category the series would be empty; this gives it one entry, that of
    // category 1.
    if (!anySlice) {
        QPieSlice* slice = SummaryPieSeries->append(CategoryCaption(1), AStats.front().Count);
        slice->setColor(QColor::fromRgb(CategoryColors.front()));
    }
    SummaryPieSeries->setPieSize(0.85);
    SummaryPieSeries->setHoleSize(0.0);
}

// ---- End-of-scan notes beside the results -------------------------------------

TScanNotesBar::TScanNotesBar(QWidget* AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("rcScanNotes"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    txtResultsNotSaved = NewLabel(this, QStringLiteral("txtResultsNotSaved"), 13);
    txtResultsNotSaved->setWordWrap(true);  // a reason names a file
    txtResultsLeftOut = new TLeftOutText(this, MaxFolders, MaxCauses);
    // Replaces the name the label gave itself, so that it differs from the one on the summary
    // page.
    txtResultsLeftOut->setObjectName(QStringLiteral("txtResultsLeftOut"));
    txtResultsLeftOut->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    column->addWidget(txtResultsNotSaved);
    column->addWidget(txtResultsLeftOut);
    row->addLayout(column, 1);
    imgNotesClose = new QPushButton(this);
    imgNotesClose->setObjectName(QStringLiteral("imgNotesClose"));
    imgNotesClose->setFlat(true);
    imgNotesClose->setIconSize(QSize(14, 14));
    imgNotesClose->setFixedSize(22, 22);
    imgNotesClose->setCursor(Qt::PointingHandCursor);
    row->addWidget(imgNotesClose, 0, Qt::AlignTop);
    // Remembers which notes were closed, not merely that the bar was. ShowNotes can then keep the
    // same notes hidden on later calls and still show different ones.
    connect(imgNotesClose, &QPushButton::clicked, this, [this] {
        FClosed = FLines;
        hide();
    });
    hide();
}

// Can be called at any time, for instance after a change of theme or language. Closed notes stay
// hidden as long as their lines are the same; since the comparison is made on translated text,
// notes in another language count as new.
void TScanNotesBar::ShowNotes(const TSummaryState& AState)
{
    // A new scan's notes are new, even in the same words.
    if (!AState.Ended())
        FClosed.clear();
    const QStringList notSaved = AState.NotSavedToTell();
    txtResultsNotSaved->setStyleSheet(NotSavedStyle(AState.Dark));
    txtResultsNotSaved->setText(notSaved.join(QLatin1Char('\n')));
    txtResultsNotSaved->setVisible(!notSaved.isEmpty());
    txtResultsLeftOut->setStyleSheet(LeftOutStyle(AState.Dark));
    txtResultsLeftOut->ShowLeftOut(AState.LeftOutToTell());
    // Must follow ShowLeftOut, which stores the lines read here. They are unshortened, so resizing
    // the window does not bring closed notes back.
    FLines = notSaved + txtResultsLeftOut->Lines();
    // The colour is drawn into the icon, so it is made anew for the current theme.
    imgNotesClose->setIcon(LineGlyphIcon(TLineGlyph::Close, AState.Dark ? QColor(0xCC, 0xCC, 0xCC)
                                                                         : QColor(0x55, 0x55, 0x55)));
    imgNotesClose->setToolTip(Translate(QStringLiteral("Hide these notes")));
    setVisible(!FLines.isEmpty() && FLines != FClosed);
}

// The notes of the last ShowNotes call, also when the user has closed the bar.
QStringList TScanNotesBar::Lines() const
{
    return FLines;
}

// Returns the title first and the explanation second, the order in which TScanningTexts is filled.
TScanningTexts ScanningTexts(TComparisonMode AMode)
{
    if (AMode == cmEmptyFolders)
        return {Translate(QStringLiteral("Scanning for empty folders...")),
                Translate(QStringLiteral("Depending on how many folders we have to scan, this may take a little "
                                         "while. Feel free to do something else while Korvane works its magic."))};
    return {Translate(QStringLiteral("Scanning for duplicates...")),
            Translate(QStringLiteral("Depending on how many files we have to scan, this may take a little while. "
                                     "Feel free to do something else while Korvane works its magic."))};
}

// ---- Search filter bar --------------------------------------------------------

TSearchFilterBar::TSearchFilterBar(QWidget* AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("rcFilter"));
    // Without this attribute a subclass of QWidget does not paint the background its style sheet
    // asks for.
    setAttribute(Qt::WA_StyledBackground);
    // The bar is cream in both themes: its text takes a colour that reads on
    // that, not the theme's (near white in the dark one).
    const QColor background(0xFF, 0xF6, 0xD5);
    // Cream has a lightness of (255 + 213) / 2 = 234, above 128, so the text is dark; a darker
    // background put in above would switch it to light.
    const QColor text = background.lightness() >= 128 ? QColor(0x3A, 0x3A, 0x3A) : QColor(0xEE, 0xEE, 0xEE);
    // The selectors use object names, so renaming the bar or its label without changing them here
    // drops the styling.
    setStyleSheet(QStringLiteral("QWidget#rcFilter { background: %1; border-top: 1px solid #E0C96B; }"
                                 " QLabel#txtFilterCondition { color: %2; }")
                      .arg(background.name(), text.name()));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    txtFilterCondition = NewLabel(this, QStringLiteral("txtFilterCondition"), 12);
    imgFilterEdit = new QPushButton(this);
    imgFilterEdit->setObjectName(QStringLiteral("imgFilterEdit"));
    imgFilterEdit->setIcon(LineGlyphIcon(TLineGlyph::Edit, QColor(0x55, 0x55, 0x55)));
    imgFilterClose = new QPushButton(this);
    imgFilterClose->setObjectName(QStringLiteral("imgFilterClose"));
    imgFilterClose->setIcon(LineGlyphIcon(TLineGlyph::Close, QColor(0x55, 0x55, 0x55)));
    for (QPushButton* button : {imgFilterEdit, imgFilterClose}) {
        button->setIconSize(QSize(14, 14));
        button->setFlat(true);
        button->setFixedSize(22, 22);
        button->setCursor(Qt::PointingHandCursor);
    }
    row->addWidget(txtFilterCondition, 1);
    row->addWidget(imgFilterEdit);
    row->addWidget(imgFilterClose);
    // The bar only passes clicks on. Closing does not hide it here; it goes away when
    // ShowCondition gets a condition that is not active.
    connect(imgFilterEdit, &QPushButton::clicked, this, &TSearchFilterBar::EditClicked);
    connect(imgFilterClose, &QPushButton::clicked, this, &TSearchFilterBar::CloseClicked);
    hide();
}

// Leaves the visibility alone, so it can refresh the words without bringing up a hidden bar.
void TSearchFilterBar::UpdateTexts(const TSearchFilterCondition& ACondition)
{
    imgFilterEdit->setToolTip(Translate(QStringLiteral("Edit filter")));
    imgFilterClose->setToolTip(Translate(QStringLiteral("Disable filter")));
    txtFilterCondition->setText(ACondition.SearchFilterToText());
}

void TSearchFilterBar::ShowCondition(const TSearchFilterCondition& ACondition)
{
    UpdateTexts(ACondition);
    setVisible(ACondition.FActive);
}

// Finds the next row that meets the condition, from AStartFrom on and without wrapping round. A
// hit at row 4 sets AMatchRow to 4 and AStartFrom to 5, so the same call again continues behind
// it. Without a hit both keep their values. The items are read through their pointers, which must
// stay valid during the call.
bool FindNextMatch(const std::vector<TFileInfo*>& AFiles, int ARowCount, int& AStartFrom,
                   const TSearchFilterCondition& ACondition, int& AMatchRow)
{
    // A negative start counts as the first row.
    const int start = std::max(AStartFrom, 0);
    // An empty list gives -1 here, below any start, so the function returns before it reads an
    // item.
    const int last = std::min(static_cast<int>(AFiles.size()) - 1, ARowCount - 1);
    if (start > last)
        return false;
    for (int row = start; row < static_cast<int>(AFiles.size()); ++row) {
        const TFileInfo* item = AFiles[static_cast<size_t>(row)];
        QString path = item->DisplayPath();
        // Adds the slash only where it is lacking: "/music" becomes "/music/", while the root "/"
        // stays as it is and does not turn into "//".
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        // The condition is given the full path with the name. A negative group number is raised to
        // 0 first, as the cast to unsigned would turn -1 into 4294967295.
        if (ACondition.DoesMatch(path + item->Name(), item->Size(), item->Modified(),
                                 static_cast<std::uint32_t>(std::max(item->GroupNo(), 0)))) {
            AMatchRow = row;
            AStartFrom = row + 1;
            return true;
        }
    }
    // AStartFrom still points where this search began, so a caller that wants to start over must
    // reset it.
    return false;
}
