#pragma once

#include "uScanTypes.Records.h"

#include <QFont>
#include <QString>
#include <QWidget>

#include <chrono>
#include <optional>

// What step 2 shows of a running scan, and the two controls that draw it.

// "hh:mm:ss" of a time span; the hours are the span's whole hours, so a scan
// of 26 hours reads 26:00:00.
QString FormatTimeSpan(std::chrono::milliseconds ASpan);

// The step-2 texts for one progress reading (translated). A statistics line
// is empty when the status leaves it as it was.
struct TProgressTexts
{
    QString Phase;          // txtProgressInfo
    QString Status;         // the status bar text
    QString Elapsed;        // "hh:mm:ss", for txtInfo
    bool HasStatistics = false;   // the lines below are set
    QString CurrentFolder;
    QString FilesScanned;   // "<label>: <value>"
    QString TimeElapsed;
    QString TimeRemaining;
    QString DupesFound;
};

// Nothing (nullopt) for a status that shows no progress.
std::optional<TProgressTexts> ProgressTexts(const TScannerProgressInfo& AInfo, bool AEmptyFolders);

// The green progress pie: start angle 90, end angle 90 + percent x 3.6.
class TProgressPie final : public QWidget
{
    Q_OBJECT

public:
    explicit TProgressPie(QWidget* AParent);

    void SetAngles(double AStartAngle, double AEndAngle);
    double StartAngle() const { return FStartAngle; }
    double EndAngle() const { return FEndAngle; }
    QSize sizeHint() const override { return {180, 180}; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    double FStartAngle = 90;
    double FEndAngle = 90;
};

// One statistics line: its label and colon in the label font and colour, the
// rest in the line's own. Both parts are plain text.
class TStatsLine final : public QWidget
{
    Q_OBJECT

public:
    explicit TStatsLine(QWidget* AParent);

    // The first ALabelLength characters are the label part.
    void SetText(const QString& AText, int ALabelLength);
    void Clear() { SetText(QString(), 0); }
    void SetLabelStyle(const QFont& AFont, const QColor& AColour);
    QString Text() const { return FText; }
    int LabelLength() const { return FLabelLength; }
    QSize sizeHint() const override;
    // A figure cut in the middle reads wrong ("00...:41"): the line keeps room
    // for its whole text.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QString FText;
    int FLabelLength = 0;
    std::optional<QFont> FLabelFont;
    QColor FLabelColour;
};

// Why step 1 cannot start a scan (translated), or empty when it can.
QString ScanStartProblem(const TScanConfig& AConfig, bool ANoIncludeFolders);
