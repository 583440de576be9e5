/*
 * Turns the scanner's progress data into translated display texts and paints two small widgets, a
 * ring-shaped progress pie and a statistics line with a separately styled label. ProgressTexts
 * picks the wording by scan status and uses FormatTimeSpan for its times. The widgets just store
 * what they are given and schedule a repaint. ScanStartProblem is separate: it checks a
 * configuration before a scan and returns the message to show.
 */
#include "qvlMain.Progress.h"

#include "Common.TranslationSupport.h"

#include <QPainter>

namespace {

QString Tr(const char* AText)
{
    return Translate(QString::fromLatin1(AText));
}

QString Line(const char* ALabel, const QString& AValue)
{
    return Tr(ALabel) + QStringLiteral(": ") + AValue;
}

// The phase caption and status word of each running status.
struct TPhaseText
{
    TScanStatus Status;
    const char* Phase;
    const char* Word;
};
// Statuses without an entry here make ProgressTexts return nothing, so a new running status needs
// a row of its own.
constexpr TPhaseText PhaseTexts[] = {
    {ssScanFolders, "SCANNING", "Scanning"},     {ssAnalysing, "ANALYZING", "Analyzing"},
    {ssProcessing, "PROCESSING", "Processing"},  {ssComparing, "COMPARING", "Comparing"},
    {ssStopping, "STOPPING", "Stopping"},        {ssFinishing, "FINISHING SCAN", "Finishing"},
};

} // namespace

// Drops fractions of a second and treats negative spans as zero: 3725999 ms becomes 3725 s and
// then "01:02:05". Hours are not wrapped into days, so 100 hours give "100:00:00".
QString FormatTimeSpan(std::chrono::milliseconds ASpan)
{
    const long long seconds = std::max<long long>(0, ASpan.count() / 1000);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Returns no value for a status outside the phase table. While stopping or finishing, only the
// phase, elapsed time and status word are filled in, and HasStatistics is not set.
std::optional<TProgressTexts> ProgressTexts(const TScannerProgressInfo& AInfo, bool AEmptyFolders)
{
    const TPhaseText* phase = nullptr;
    for (const TPhaseText& entry : PhaseTexts)
        if (entry.Status == AInfo.Status)
            phase = &entry;
    if (phase == nullptr)
        return std::nullopt;

    TProgressTexts texts;
    texts.Phase = Tr(phase->Phase);
    texts.Elapsed = FormatTimeSpan(AInfo.TimeElapsed);
    if (AInfo.Status == ssStopping || AInfo.Status == ssFinishing) {
        texts.Status = Tr(phase->Word) + QStringLiteral("...");
        return texts;
    }
    const QString skipped = Tr("%d out of %d files skipped");
    // The first "%d" gets the skipped count and the one that remains gets the total, so 3 and 120
    // give "3 out of 120 files skipped". A translation has to keep both placeholders in that
    // order.
    texts.Status = Tr(phase->Word) + QStringLiteral(": (")
                   + QString(skipped)
                         .replace(skipped.indexOf(QLatin1String("%d")), 2, QString::number(AInfo.SkippedCount))
                         .replace(QLatin1String("%d"), QString::number(AInfo.TotalCount))
                   + QStringLiteral(") ");
    texts.HasStatistics = true;
    texts.CurrentFolder = AInfo.CurrentPath;
    texts.FilesScanned =
        Line(AEmptyFolders ? "Folders scanned" : "Files scanned", QString::number(AInfo.TotalCount));
    texts.TimeElapsed = Line("Time elapsed", texts.Elapsed);
    // During the folder scan, or without a positive estimate, "Calculating..." stands in for the
    // time.
    const bool known = AInfo.Status != ssScanFolders && AInfo.TimeRemaining.count() > 0;
    texts.TimeRemaining =
        Line("Estimated time remaining", known ? FormatTimeSpan(AInfo.TimeRemaining) : Tr("Calculating..."));
    const int found = AInfo.Status == ssScanFolders ? 0 : AInfo.DuplicateCount;
    texts.DupesFound =
        Line(AEmptyFolders ? "Empty folders found" : "Potential duplicates found", QString::number(found));
    return texts;
}

// ---- Pie ----

TProgressPie::TProgressPie(QWidget* AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("ProgressPie"));
    setFixedSize(sizeHint());
}

void TProgressPie::SetAngles(double AStartAngle, double AEndAngle)
{
    FStartAngle = AStartAngle;
    FEndAngle = AEndAngle;
    update();
}

void TProgressPie::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of 4 keeps the 2 pixel outline from being cut off at the widget's edge.
    const QRectF bounds = QRectF(rect()).adjusted(4, 4, -4, -4);
    painter.setPen(QPen(QColor(0x80, 0x80, 0x80, 0x50), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(bounds);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x24, 0xC8, 0x2B));
    // Angles clockwise from three o'clock, as the pie's own; Qt counts
    // counter-clockwise in sixteenths of a degree.
    const double span = FEndAngle - FStartAngle;
    // Both values are negated to turn clockwise degrees into Qt's direction. From -90 to 0, the
    // quarter after twelve o'clock, the start is 1440 and the span -1440.
    painter.drawPie(bounds, static_cast<int>(-FStartAngle * 16), static_cast<int>(-span * 16));
    // The hole that makes the pie a ring, for the percentage inside.
    painter.setBrush(palette().window());
    // Painted last, over the middle of the pie, which leaves a ring 18 pixels thick.
    painter.drawEllipse(bounds.adjusted(18, 18, -18, -18));
}

// ---- Statistics line ----

TStatsLine::TStatsLine(QWidget* AParent) : QWidget(AParent)
{
    QFont lineFont = font();
    lineFont.setPointSizeF(14);
    setFont(lineFont);
}

void TStatsLine::SetText(const QString& AText, int ALabelLength)
{
    FText = AText;
    // Clamped to the text, so a label length that is negative or too long can't split it outside
    // its bounds.
    FLabelLength = std::clamp(ALabelLength, 0, static_cast<int>(AText.size()));
    updateGeometry();
    update();
}

void TStatsLine::SetLabelStyle(const QFont& AFont, const QColor& AColour)
{
    FLabelFont = AFont;
    FLabelColour = AColour;
    updateGeometry();
    update();
}

// Measures label and remainder with their own fonts, as paintEvent draws them, and takes the
// taller font for the height. Without a label font the widget's font serves for both.
QSize TStatsLine::sizeHint() const
{
    const QFontMetrics line(font());
    const QFontMetrics label(FLabelFont.value_or(font()));
    const int width = label.horizontalAdvance(FText.left(FLabelLength)) + line.horizontalAdvance(FText.mid(FLabelLength));
    return {width + 4, std::max(line.height(), label.height()) + 4};
}

void TStatsLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFont labelFont = FLabelFont.value_or(font());
    const QString label = FText.left(FLabelLength);
    painter.setFont(labelFont);
    painter.setPen(FLabelColour.isValid() ? FLabelColour : palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
    const int labelWidth = QFontMetrics(labelFont).horizontalAdvance(label);
    painter.setFont(font());
    painter.setPen(QColor(0x5B, 0x5B, 0x5B));
    // The value starts where the label ends. If it doesn't fit, its middle is elided, so both ends
    // of a long path stay readable; the label itself is not shortened.
    const QRect rest = rect().adjusted(labelWidth, 0, 0, 0);
    painter.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(font()).elidedText(FText.mid(FLabelLength), Qt::ElideMiddle, rest.width()));
}

// An empty string means the scan may start. The size limits are checked first, so if both checks
// fail only the size message is returned. A minimum of 1000 with a maximum of 500 is refused;
// equal limits pass.
QString ScanStartProblem(const TScanConfig& AConfig, bool ANoIncludeFolders)
{
    // A limit of -1 is switched off.
    if (AConfig.MaxFileSize >= 0 && AConfig.MinFileSize >= 0 && AConfig.MaxFileSize < AConfig.MinFileSize)
        return Tr("Maximum file size must be greater than or equal to the minimum file size. Please correct values "
                  "in search filter.");
    if (ANoIncludeFolders)
        return Tr("No folders added! Please add the folders you want to scan to the Include to Scan area and try "
                  "again.")
               + QLatin1Char('\n') + Tr("You can also use the Wizard to walk you through the process.");
    return QString();
}
