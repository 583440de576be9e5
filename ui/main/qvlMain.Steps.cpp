/*
 * Moves the main window between its three steps. SetCurrentStep runs DoSetCurrentStep under a
 * guard; that method records the step, then brings the header, the bottom buttons and the step's
 * own page in line with it. A click on a step button takes the same path, using the number in the
 * button's Tag property. What is shown depends on the step, on what FEngine supports and on
 * whether a scan is running.
 */
#include "qvlMain.h"

#include "Common.TranslationSupport.h"
#include "qvlMain.Controls.h"
#include "uAppSettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

namespace {

const char* const StepNames[] = {"Select Folders", "Start Scan", "Resolve Duplicates"};

} // namespace

void TfmMain::SetCurrentStep(int AStep)
{
    Guarded(QStringLiteral("Failed to set current step"), [&] { DoSetCurrentStep(AStep); });
}

void TfmMain::DoSetCurrentStep(int AStep)
{
    // A step outside 1 to 3 leaves the window as it is, so a button without a Tag, which reads as
    // 0, changes nothing.
    if (AStep < 1 || AStep > 3)
        return;
    if (AStep != 2)
        StopMediaPlayer();
    // Must be set before UpdateStepButtons, which compares each button's Tag with FCurrentStep.
    FCurrentStep = AStep;
    UpdateStepButtons();
    if (AStep != 3)
        ClearPreviewImage();

    tcMain->setCurrentIndex(AStep - 1);
    ltHeaderStep1Controls->setVisible(AStep == 1);
    ltHeaderStep2Controls->setVisible(AStep == 2);
    ltHeaderStep3Controls->setVisible(AStep == 3 && FEngine->Supports(sfFileTypeFilter));
    btnStartScan->setVisible(AStep == 1 || AStep == 2);
    UpdateBottomButtons(AStep);
    UpdateSkipThisStep();
    RefreshAppProgress();

    switch (AStep) {
    case 2:
        UpdateStep2Page();
        ProgressTimerTimer();
        UpdateResultsView();
        break;
    case 3: {
        RefreshResultsGrid(true);
        // Only a real engine draws previews; a stand-in has no eye to offer.
        const bool previews = FResults != nullptr && FEngine->Supports(sfPreview);
        imgPreview->setVisible(previews);
        if (AppSettings().EnablePreview() && previews)
            ShowPreviewPanel(true);
        break;
    }
    default:
        break;
    }
    // Caption and colour of the start button follow the step.
    UpdateStartButton();
    UpdateSelectionInfo();
    RefreshTimer->start();
    // The step buttons change the header's room: the file-type bar is fitted
    // again once the layout has settled.
    if (UpdateUI != nullptr)
        UpdateUI->start();
}

void TfmMain::UpdateStepButtons()
{
    for (QPushButton* button : FStepButtons) {
        const int tag = button->property("Tag").toInt();
        const bool current = tag == FCurrentStep;
        SetStyleLookup(button, current ? QStringLiteral("cbStepSelectedStyle") : QStringLiteral("cbStepNotSelectedStyle"));
        QString text = Translate(QStringLiteral("Step ")) + QString::number(tag);
        // Tags count from 1, the array from 0: with step 2 current, button 2 reads "Step 2: Start
        // Scan" and button 3 just "Step 3".
        if (current)
            text += QStringLiteral(": ") + Translate(QString::fromLatin1(StepNames[tag - 1]));
        button->setText(text);
        // The new style has to be in force before the font is measured, or the fixed width could
        // be that of the previous style's font.
        button->ensurePolished();
        button->setFixedWidth(button->fontMetrics().horizontalAdvance(text) + 16);
    }
}

void TfmMain::StepButtonClicked(QPushButton* AButton)
{
    SetCurrentStep(AButton->property("Tag").toInt());
}

void TfmMain::UpdateBottomButtons(int AStep)
{
    const bool results = AStep == 3;
    for (QPushButton* button : {btnSearch, btnSelect, btnProcess, btnTrash})
        button->setVisible(results);
    btnUndo->setVisible(results && FEngine->SupportsUndo());
    btnAutoRemove->setVisible(AStep == 2 && !FEngine->IsScanRunning() && !FEngine->NoDuplicatesFound());
    ltLegend->setVisible(results && FEngine->Supports(sfLocalFS));
    FHardLinkLegend->hide();
}

void TfmMain::UpdateSkipThisStep()
{
    // Signals are held back so that loading the setting is not taken for a click by the user.
    const QSignalBlocker blocker(chkSkipThisStep);
    chkSkipThisStep->setChecked(AppSettings().SkipStep2());
    chkSkipThisStep->setVisible(!FEngine->IsScanRunning() && !FEngine->NoDuplicatesFound() && FWasScanPerformed);
}
