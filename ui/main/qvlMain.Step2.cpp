/*
 * Runs the scan step of the main window: it builds the progress display, starts and stops scans,
 * and turns the engine's status and progress into widgets, sounds and the next step. A start
 * collects a config from the step 1 controls, hands it to the engine through InitializeScan and
 * then calls StartScan. From there the engine's status drives ScanStatusChanged, which starts the
 * progress and glow timers on ssStarted and leads to ScanFinished on ssFinished, where they stop.
 * In between, each progress tick polls the engine and redraws the texts and the pie.
 * FWasScanPerformed, the engine's running state and whether the result is empty together decide
 * what the page and its start button offer.
 */
#include "qvlMain.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.h"
#include "Common.TranslationSupport.h"
#include "FMX.BalloonHint.h"
#include "qvlMain.Controls.h"
#include "qvlMain.Progress.h"
#include "qvlMain.ResultViews.h"
#include "qvlMain.Results.h"
#include "uAppDialog.h"
#include "uAppException.h"
#include "uAppSettings.h"

#include <QBuffer>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

int StartButtonWidth(const QLabel* Label, const QString& Caption)
{
    // The caption gets 3 % and 30 pixels of room, but the button stays at least 324 wide. A
    // caption of 200 pixels gives 236 and so 324; one of 300 gives 339.
    const double text = Label->fontMetrics().horizontalAdvance(Caption);
    return std::max(static_cast<int>(std::lround(text * 1.03 + 30)), 324);
}

// The label part of a statistics line: its text up to and with the colon.
int LabelLength(const QString& ALine)
{
    // Looks for a colon followed by a space, so the colons inside a time such as 00:10 do not
    // count. "Files: 12" gives 6; a line without a label gives 0.
    const int colon = static_cast<int>(ALine.indexOf(QStringLiteral(": ")));
    return colon < 0 ? 0 : colon + 1;
}

// Restarts a timer when the handler leaves, also by an exception.
class TTimerRestart final
{
public:
    TTimerRestart(QTimer* ATimer, bool AEnabled) : FTimer(ATimer), FEnabled(AEnabled) {}
    ~TTimerRestart()
    {
        // Starting in the destructor makes the interval count from the end of the handler, not
        // from its beginning.
        if (FEnabled)
            FTimer->start();
    }
    // Not copyable: the end of each copy would start the timer again.
    TTimerRestart(const TTimerRestart&) = delete;
    TTimerRestart& operator=(const TTimerRestart&) = delete;
    void Disable() { FEnabled = false; }

private:
    QTimer* FTimer;
    bool FEnabled;
};

} // namespace

// ---- Controls ----

QWidget* TfmMain::BuildProgressBlock(QWidget* AParent)
{
    ltProgress = NewControl<QWidget>(AParent, "ltProgress");
    auto* row = new QHBoxLayout(ltProgress);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(40);
    row->addStretch(1);

    auto* pieArea = NewControl<QWidget>(ltProgress, "ltPie");
    auto* pieColumn = new QVBoxLayout(pieArea);
    pieColumn->setContentsMargins(0, 0, 0, 0);
    pieColumn->setSpacing(10);
    auto* pieStack = NewControl<QWidget>(pieArea, "ImageProgress");
    auto* stack = new QGridLayout(pieStack);
    stack->setContentsMargins(0, 0, 0, 0);
    ProgressPie = new TProgressPie(pieStack);
    txtProgress = NewLabel(pieStack, "txtProgress");
    txtProgress->setAlignment(Qt::AlignCenter);
    // Both widgets share one grid cell, so the percentage is drawn centred over the pie; the text
    // is added to the same cell instead of being painted by the pie.
    stack->addWidget(ProgressPie, 0, 0, Qt::AlignCenter);
    stack->addWidget(txtProgress, 0, 0, Qt::AlignCenter);
    txtProgressInfo = NewLabel(pieArea, "txtProgressInfo");
    txtProgressInfo->setAlignment(Qt::AlignCenter);
    // The label owns the effect once it is set. With no offset the shadow lies evenly round the
    // text as a glow, and GlowTimerTimer animates it through the blur radius alone.
    ProgressGlowEffect = new QGraphicsDropShadowEffect(txtProgressInfo);
    ProgressGlowEffect->setObjectName(QStringLiteral("ProgressGlowEffect"));
    ProgressGlowEffect->setOffset(0, 0);
    ProgressGlowEffect->setColor(QColor(0x0A, 0x94, 0xF5));
    ProgressGlowEffect->setBlurRadius(0);
    txtProgressInfo->setGraphicsEffect(ProgressGlowEffect);
    ProgressIndicator = NewLabel(pieArea, "ProgressIndicator", QStringLiteral("Please wait..."));
    ProgressIndicator->setAlignment(Qt::AlignCenter);
    ProgressIndicator->hide();
    pieColumn->addWidget(pieStack, 0, Qt::AlignHCenter);
    pieColumn->addWidget(txtProgressInfo);
    pieColumn->addWidget(ProgressIndicator);
    row->addWidget(pieArea);

    layScanStats = NewControl<QWidget>(ltProgress, "layScanStats");
    // No fixed minimum: the lines' own (their whole texts) holds.
    auto* stats = new QVBoxLayout(layScanStats);
    stats->setContentsMargins(0, 0, 0, 0);
    stats->setSpacing(6);
    txtScanning = NewLabel(layScanStats, "txtScanning", QStringLiteral("Scanning for duplicates..."));
    txtScanNotes = NewLabel(layScanStats, "txtScanNotes");
    txtScanNotes->setWordWrap(true);   // a long note of a few lines
    txtCurrentFolder = NewLabel(layScanStats, "txtCurrentFolder");
    // Ignoring the width hint keeps a long folder path from widening the whole block.
    txtCurrentFolder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stats->addWidget(txtScanning);
    stats->addWidget(txtScanNotes);
    stats->addWidget(txtCurrentFolder);
    // Each row pairs a member pointer with an object name, so the loop can create the line and
    // store it in its field. The order here is the order on the page.
    const std::pair<TStatsLine* TfmMain::*, const char*> lines[] = {
        {&TfmMain::txtFilesScannedStats, "txtFilesScannedStats"},
        {&TfmMain::txtTimeElapsed, "txtTimeElapsed"},
        {&TfmMain::txtTimeRemaining, "txtTimeRemaining"},
        {&TfmMain::txtDupesFound, "txtDupesFound"},
    };
    for (const auto& [field, name] : lines) {
        auto* line = new TStatsLine(layScanStats);
        line->setObjectName(QString::fromLatin1(name));
        stats->addWidget(line);
        this->*field = line;
    }
    stats->addStretch(1);
    row->addWidget(layScanStats, 1);
    row->addStretch(1);
    // Stays hidden until UpdateStep2Page finds a scan running.
    ltProgress->hide();
    return ltProgress;
}

void TfmMain::ConnectScanControls()
{
    // Entering the start button shows its tip in step 1.
    btnStartScan->installEventFilter(FStep1Events);
    // The click handlers run inside CatchAppExceptions because Qt does not support exceptions that
    // leave a slot and pass through its event loop.
    connect(btnStartScan, &QPushButton::clicked, this,
            [this] { CatchAppExceptions(btnStartScan, [&] { btnStartScanClick(); }); });
    connect(btnStep2Rescan, &QPushButton::clicked, this,
            [this] { CatchAppExceptions(btnStep2Rescan, [&] { btnStep2RescanClick(); }); });
    connect(chkSkipThisStep, &QCheckBox::toggled, this,
            [this] { CatchAppExceptions(chkSkipThisStep, [&] { chkSkipThisStepChange(); }); });
}

void TfmMain::SetSoundPlayer(std::unique_ptr<ISoundPlayer> APlayer)
{
    // The old player is stopped before it is replaced. After a null player, the next PlaySound
    // creates the media player again.
    if (MediaPlayer)
        MediaPlayer->Stop();
    MediaPlayer = std::move(APlayer);
}

// ---- Start and stop ----

void TfmMain::btnStartScanClick()
{
    HideBalloonHint();
    // Comes before the step tests: while a scan runs, a click means stop whatever step is current.
    if (FEngine->IsScanRunning()) {
        FEngine->StopScan();
        return;
    }
    if (FCurrentStep == 2 && ResultEmpty()) {
        SetCurrentStep(1);
    } else if (FCurrentStep == 1) {
        // Marks the scan as started from the window, so that a later rescan reads the controls
        // again instead of taking the monitor-mode path.
        FExternalScan = false;
        StartScanFromUI();
    } else {
        SetCurrentStep(3);
    }
}

void TfmMain::StartScanFromUI()
{
    Guarded(QStringLiteral("Failed to start scan"), [this] {
        // Cleared until ScanFinished sets it again, so UpdateStep2Page does not offer the last
        // scan as complete.
        FWasScanPerformed = false;
        // Lets pending repaints through but holds back clicks and keys, so a second click cannot
        // enter this method here.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

        const TScanConfig config = ScanSettings();
        const QString problem = ScanStartProblem(config, lbInclude->count() == 0);
        if (!problem.isEmpty()) {
            TAppDialog::ShowMsgDialog(mtInformation, problem, {QStringLiteral("OK")});
            // Leaves the lambda before anything reaches the engine: neither InitializeScan nor
            // StartScan runs for a config with a problem.
            throw std::runtime_error("Operation aborted");
        }

        const QString line(87, QLatin1Char('='));
        AppLog().WriteLog(QStringLiteral("AppSettings:"), TLogLevel::All);
        AppLog().WriteLog(line, TLogLevel::All);
        AppLog().Commit();
        // The settings go through a memory buffer so that the log gets the same text that
        // SaveToStream writes.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        AppSettings().SaveToStream(&buffer);
        QString text = QString::fromUtf8(buffer.data());
        // A byte order mark still left after decoding would become the first character of the
        // logged text.
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
        AppLog().WriteLog(text, TLogLevel::All);
        AppLog().WriteLog(line, TLogLevel::All);
        AppLog().Commit();

        // The engine must hold the config before it is told to start.
        InitializeScan(config);
        FEngine->StartScan(false);
    });
}

void TfmMain::btnStep2RescanClick()
{
    if (!FExternalScan) {
        StartScanFromUI();
        return;
    }
    // A monitor-mode scan looks at the cache's new duplicates again.
    Guarded(QStringLiteral("Failed to start scan"), [this] {
        // ScanSettings reads the folder lists and mask fields, so these are filled first;
        // otherwise the scan would use whatever the controls held.
        LoadSettingsToUI();
        InitializeScan(ScanSettings());
        FEngine->StartScan(true);
    });
}

void TfmMain::InitializeScan(const TScanConfig& AConfig)
{
    // The filter bar belongs to the last results. The results view may not exist yet, hence the
    // test.
    if (FResults && FResults->FilterBar())
        FResults->FilterBar()->hide();
    FEngine->InitializeScan(AConfig);
}

void TfmMain::chkSkipThisStepChange()
{
    // Stored at once and read only when a scan ends, so a change made during a scan still counts
    // for it.
    AppSettings().SetSkipStep2(chkSkipThisStep->isChecked());
}

// ---- Status ----

void TfmMain::ScanStatusChanged(TScanStatus AStatus)
{
    // While the engine is stopping, the button is off so that no second click reaches it; the next
    // status of another kind turns it on again.
    const bool enabled = AStatus != ssStopping;
    for (QWidget* control : {static_cast<QWidget*>(btnStartScan), static_cast<QWidget*>(lbStartScanBtn),
                             static_cast<QWidget*>(rrStartBtnInner)})
        control->setEnabled(enabled);

    switch (AStatus) {
    case ssStarted:
        FScanStopped = false;
        StopMediaPlayer();
        // Nothing of the last scan shows before the first progress tick.
        txtProgressInfo->clear();
        txtCurrentFolder->clear();
        // Must follow the clearing of txtProgressInfo: SetPieProgress puts the SCANNING text into
        // an empty label. Zero is drawn even if the pie already stands there.
        SetPieProgress(0);
        SetCurrentStep(2);
        SetStatusText(QString());
        txtInfo->setText(QStringLiteral("v ") + GetAppVersion());
        ProgressTimer->start();
        ProgressIndicator->show();
        ProgressIndicator->setEnabled(true);
        FGlowSoftness = 0;
        ProgressGlowEffect->setBlurRadius(0);
        FGlowDirection = 1;
        GlowTimer->start();
        layScanStats->show();
        break;
    case ssAnalysing:
    case ssComparing:
        StopMediaPlayer();
        break;
    case ssProcessing:
        StopMediaPlayer();
        PlaySound(AppSettings().SoundPathsScanned());
        break;
    case ssFinishing:
        StopMediaPlayer();
        PlaySound(AppSettings().SoundAllProcessed());
        break;
    case ssStopping:
        // Remembered past the end of this scan; only the next ssStarted clears it.
        FScanStopped = true;
        break;
    case ssFinished:
        ScanFinished();
        break;
    default:
        break;
    }
}

void TfmMain::ScanFinished()
{
    FExpanded = true;
    StopMediaPlayer();
    PlaySound(AppSettings().SoundScanComplete());
    // A failed scan has no results to keep: the last scan file stays. A
    // save that fails keeps it too, and the summary says why.
    FAutoSaveFailure.clear();
    if (AppSettings().AutoSaveResults() && FEngine->LastScanError().isEmpty()) {
        // The settings are stored before the scan file, including the scan data the engine now
        // holds.
        SaveSettingsFromUI();
        SaveScanFile(true, &FAutoSaveFailure);
    }
    // For engines with this feature the panel is closed and the setting turned off as well, so the
    // stored choice matches what is shown.
    if (FEngine->Supports(sfLongPreview)) {
        ShowPreviewPanel(false);
        AppSettings().SetEnablePreview(false);
    }
    GlowTimer->stop();
    ProgressTimer->stop();
    ProgressIndicator->hide();
    ProgressIndicator->setEnabled(false);
    FGlowSoftness = 0;
    ProgressGlowEffect->setBlurRadius(0);
    FGlowDirection = 1;
    // UpdateStep2Page shows the completed part and the save button only with this flag set.
    FWasScanPerformed = true;
    SetPieProgress(100);
    // The new result list, read now that no worker changes it.
    RefreshResultsGrid();
    SetCurrentStep(2);
    SetStatusText(QString());
    for (TStatsLine* line : {txtFilesScannedStats, txtTimeElapsed, txtTimeRemaining, txtDupesFound})
        line->Clear();
    layScanStats->hide();
    UpdateResultsView();
    FStepPages[1]->update();
    // An empty result stays on step 2, where the start button leads back to step 1.
    if (AppSettings().SkipStep2() && !FEngine->IsScanRunning() && !ResultEmpty() && FWasScanPerformed) {
        HideBalloonHint();
        SetCurrentStep(3);
    }
    AutoSizeColumns();
}

void TfmMain::PlaySound(const QString& AFileName)
{
    if (AFileName.isEmpty())
        return;
    // The player is created with the first sound that has a file, so a run without sounds needs
    // none. One given through SetSoundPlayer is kept.
    if (!MediaPlayer)
        MediaPlayer = CreateMediaSoundPlayer();
    PlayStatusSound(*MediaPlayer, AFileName);
}

void TfmMain::StopMediaPlayer()
{
    if (MediaPlayer)
        MediaPlayer->Stop();
}

// ---- Progress ----

void TfmMain::ProgressTimerTimer()
{
    // Stopped while drawing, so a slow tick cannot be overtaken by the next one.
    ProgressTimer->stop();
    // Runs on while a scan runs, also when drawing fails; an idle window
    // does not poll.
    TTimerRestart restart(ProgressTimer, FEngine->IsScanRunning());
    ShowProgressTexts();
}

void TfmMain::ShowProgressTexts()
{
    const TScannerProgressInfo info = FEngine->ProgressInfo();
    const std::optional<TProgressTexts> texts = ProgressTexts(info, AppSettings().ScanMode() == cmEmptyFolders);
    // Without texts for this state, the display keeps what it last showed.
    if (!texts)
        return;

    const bool dark = AppSettings().UseDarkTheme();
    if (!FProgressTextAttrMade) {
        QFont font = txtFilesScannedStats->font();
        font.setPointSizeF(13.5);
        font.setBold(true);
        for (TStatsLine* line : {txtFilesScannedStats, txtTimeElapsed, txtTimeRemaining, txtDupesFound})
            line->SetLabelStyle(font, QColor());
        FProgressTextAttrMade = true;
    }
    // Chosen on every tick and applied below, so a change of theme during a scan reaches the
    // lines.
    const QColor labelColour = dark ? QColor(0xEE, 0xEE, 0xEE) : QColor(Qt::black);

    txtProgressInfo->setText(texts->Phase);
    SetStatusText(texts->Status);
    // The phase and status change even without statistics; the folder and the four lines then keep
    // their last values.
    if (texts->HasStatistics) {
        txtCurrentFolder->setText(texts->CurrentFolder);
        const std::pair<TStatsLine*, const QString*> lines[] = {{txtFilesScannedStats, &texts->FilesScanned},
                                                                 {txtTimeElapsed, &texts->TimeElapsed},
                                                                 {txtTimeRemaining, &texts->TimeRemaining},
                                                                 {txtDupesFound, &texts->DupesFound}};
        for (const auto& [line, text] : lines) {
            QFont font = txtFilesScannedStats->font();
            font.setPointSizeF(13.5);
            font.setBold(true);
            line->SetLabelStyle(font, labelColour);
            line->SetText(*text, LabelLength(*text));
        }
    }
    SetPieProgress(info.PercentComplete);
    txtInfo->setText(texts->Elapsed);
}

void TfmMain::SetPieProgress(float APercent)
{
    // Cut, not rounded: 42.9 shows as 42%. Further ticks within the same whole percent are
    // skipped, but exactly 0 and 100 always pass, so the start and the end are drawn in any case.
    const int whole = static_cast<int>(std::trunc(APercent));
    if (FPieProgress == whole && APercent != 0.0f && APercent != 100.0f)
        return;
    if (txtProgressInfo->text().isEmpty())
        txtProgressInfo->setText(Translate(QStringLiteral("SCANNING")));
    txtProgress->setText(QString::number(whole) + QLatin1Char('%'));
    FPieProgress = whole;
    // One percent is 3.6 degrees and the arc begins at 90, so 25 percent spans 90 to 180 and 100
    // percent closes the circle at 450.
    ProgressPie->SetAngles(90, 90 + static_cast<double>(APercent) * 3.6);
    RefreshAppProgress();
}

void TfmMain::GlowTimerTimer()
{
    TTimerRestart restart(GlowTimer, true);
    // The softness swings between 0 and 0.4 in steps of 0.05, about eight ticks each way. The
    // limits are clamped before the direction turns, so the blur radius stays between 0 and 24; a
    // softness of 0.2 gives 12.
    FGlowSoftness += 0.05 * FGlowDirection;
    if (FGlowSoftness >= 0.4) {
        FGlowSoftness = 0.4;
        FGlowDirection = -1;
    } else if (FGlowSoftness < 0) {
        FGlowSoftness = 0;
        FGlowDirection = 1;
    }
    ProgressGlowEffect->setBlurRadius(FGlowSoftness * 60);
}

// ---- Step 2 page and start button ----

void TfmMain::UpdateStep2Page()
{
    const bool running = FEngine->IsScanRunning();
    const bool empty = ResultEmpty();
    lbPleaseReturn->setVisible(empty && !FWasScanPerformed && !running);
    // Asks for visibility relative to the parent: plain isVisible would be false whenever the page
    // itself is hidden, even though the first line is meant to show.
    lbToStartScan->setVisible(lbPleaseReturn->isVisibleTo(lbPleaseReturn->parentWidget()));
    ltScanComplete->setVisible(FWasScanPerformed && !running);
    ltProgress->setVisible(running);
    ProgressPie->setVisible(running);
    layScanStats->setVisible(running);
    // The steps cannot be left while a scan runs.
    for (QPushButton* button : FStepButtons)
        button->setAttribute(Qt::WA_TransparentForMouseEvents, running);
    btnStep2SaveScan->setVisible(!running && !empty && FWasScanPerformed);
    btnStep2Rescan->setVisible(!running);
    btnCurrentMode->setVisible(running);
    btnTopRightMenu->setEnabled(!running);
    UpdateScanModeButton();

    const bool dark = AppSettings().UseDarkTheme();
    const QString text = dark ? QStringLiteral("#EEEEEE") : QStringLiteral("#000000");
    // The notes take the theme's grey: the light theme's is all but lost on
    // the dark page.
    const QString notes = dark ? QStringLiteral("#979797") : QStringLiteral("#5B5B5B");
    // The selectors match the object names given in BuildProgressBlock; renaming a control there
    // loses its style here.
    ltProgress->setStyleSheet(
        QStringLiteral("#txtProgress { font-size: 40px; font-weight: bold; color: %1; }"
                       "#txtProgressInfo { font-size: 22px; font-weight: bold; color: #0A94F5; letter-spacing: 2px; }"
                       "#txtScanning { font-size: 22px; font-weight: bold; color: %1; }"
                       "#txtScanNotes, #txtCurrentFolder, #ProgressIndicator { font-size: 13px; color: %2; }")
            .arg(text, notes));
}

void TfmMain::UpdateStartButton()
{
    QString caption = QStringLiteral("START SCAN");
    bool blue = false;
    // In step 2 the tests match those of btnStartScanClick: running stops, an empty result goes
    // back, anything else goes on to the review. Change both together, or the caption promises
    // something the click does not do.
    if (FCurrentStep == 2) {
        if (FEngine->IsScanRunning()) {
            caption = QStringLiteral("STOP SCAN");
            blue = true;
        } else if (ResultEmpty()) {
            caption = QStringLiteral(" GO BACK ");
        } else {
            caption = QStringLiteral("MANUAL REVIEW");
            blue = true;
        }
    }
    SetCaption(lbStartScanBtn, caption);
    SetStyleLookup(rrStartBtnInner, blue ? QStringLiteral("StartButtonBlue") : QStringLiteral("StartButtonGreen"));
    // Measured from the label's own text, so it has to come after SetCaption.
    btnStartScan->setFixedWidth(StartButtonWidth(lbStartScanBtn, lbStartScanBtn->text()));
}

void TfmMain::RefreshAppProgress()
{
    // Progress is shown outside the page only while step 2 is current and a scan runs; otherwise
    // zero and an empty text reset it.
    if (FCurrentStep == 2 && FEngine->IsScanRunning())
        ShowAppProgress(FPieProgress, txtProgressInfo->text(), QRect());
    else
        ShowAppProgress(0, QString(), QRect());
}
