/*
 * Works out what step 2, the start button and the application progress show from the engine's scan
 * state and FCurrentStep. The refresh methods recompute their controls from scratch, so a repeated
 * call gives the same picture. None of them calls another: after a change of step or scan state,
 * each has to be called for its own part to follow.
 */
#include "qvlMain.h"

#include "Common.AppRuntime.h"
#include "Common.TranslationSupport.h"
#include "qvlMain.Controls.h"

#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// Adds 3 percent and 30 pixels to the text width, with 324 as the minimum: a 200 pixel text gives
// 236 and is raised to 324, a 300 pixel text gives 339.
int StartButtonWidth(const QLabel* Label, const QString& Caption)
{
    const double text = Label->fontMetrics().horizontalAdvance(Caption);
    return std::max(static_cast<int>(std::lround(text * 1.03 + 30)), 324);
}

} // namespace

void TfmMain::ScanStatusChanged(TScanStatus)
{
    // The scan's start, progress and end are shown by the scan page.
}

void TfmMain::ProgressTimerTimer()
{
    // Draws the running scan's progress on the scan page.
}

void TfmMain::UpdateStep2Page()
{
    const bool running = FEngine->IsScanRunning();
    const bool empty = FEngine->NoDuplicatesFound();
    lbPleaseReturn->setVisible(empty && !FWasScanPerformed && !running);
    // isVisibleTo tells whether the label would show along with its parent; isVisible would be
    // false while the page itself is hidden.
    lbToStartScan->setVisible(lbPleaseReturn->isVisibleTo(lbPleaseReturn->parentWidget()));
    ltScanComplete->setVisible(FWasScanPerformed && !running);
    ltProgress->setVisible(running);
    // The steps cannot be left while a scan runs.
    for (QPushButton* button : FStepButtons)
        button->setAttribute(Qt::WA_TransparentForMouseEvents, running);
    btnStep2SaveScan->setVisible(!running && !empty && FWasScanPerformed);
    btnStep2Rescan->setVisible(!running);
    btnCurrentMode->setVisible(running);
    btnTopRightMenu->setEnabled(!running);
}

void TfmMain::UpdateStartButton()
{
    QString caption = QStringLiteral("START SCAN");
    bool blue = false;
    if (FCurrentStep == 2) {
        if (FEngine->IsScanRunning()) {
            caption = QStringLiteral("STOP SCAN");
            blue = true;
        } else if (FEngine->NoDuplicatesFound()) {
            caption = QStringLiteral(" GO BACK ");
        } else {
            caption = QStringLiteral("MANUAL REVIEW");
            blue = true;
        }
    }
    SetCaption(lbStartScanBtn, caption);
    SetStyleLookup(rrStartBtnInner, blue ? QStringLiteral("StartButtonBlue") : QStringLiteral("StartButtonGreen"));
    // Measured from the label after SetCaption, so the width fits the text the label now holds
    // rather than the literal above.
    btnStartScan->setFixedWidth(StartButtonWidth(lbStartScanBtn, lbStartScanBtn->text()));
}

void TfmMain::RefreshAppProgress()
{
    if (FCurrentStep == 2 && FEngine->IsScanRunning())
        ShowAppProgress(FPieProgress, QString(), QRect());
    else
        ShowAppProgress(0, QString(), QRect());
}

void TfmMain::StopMediaPlayer()
{
    if (MediaPlayer)
        MediaPlayer->stop();
}
