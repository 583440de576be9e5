#include "qvlMain.h"
#include "qvlMain.Preview.h"
#include "qvlMain.Results.h"
#include "qvlMain.ResultViews.h"
#include "uAppSettings.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include <algorithm>
#include <cmath>

void TfmMain::UpdateSelectionInfo()
{
    if (FResults)
        FResults->UpdateSelectionInfo();
}

void TfmMain::UpdateResultsView()
{
    if (FResults)
        FResults->UpdateResultsView();
    // The texts step 2 shows while scanning name what the mode looks for.
    const TScanningTexts scanning = ScanningTexts(AppSettings().ScanMode());
    txtScanning->setText(scanning.Scanning);
    txtScanNotes->setText(scanning.Notes);
}

void TfmMain::UpdatePreview()
{
    if (FResults)
        FResults->Preview().UpdatePreview();
}

void TfmMain::ClearPreviewImage()
{
    if (FResults)
        FResults->Preview().ClearAllImages();
}

void TfmMain::ShowPreviewPanel(bool AShow)
{
    if (FResults)
        FResults->Preview().ShowPreviewPanel(AShow);
}

void TfmMain::ResultsGridKeyDown(QKeyEvent* Event)
{
    if (FResults && FResults->ResultsGridKeyDown(Event->key(), Event->text(), Event->modifiers()))
        Event->accept();
    else
        Event->ignore();
}

void TfmMain::RefreshTimerTimer()
{
    // Redraws the newly shown step completely.
    update();
}

void TfmMain::SetFileTypeFilterScale()
{
    // The buttons' text at full size; the bar shrinks its font to fit the
    // header, never grows beyond it.
    constexpr int fullPixels = 15;
    int natural = 0;
    for (const QPushButton* button : FFileTypeButtons) {
        QFont font = button->font();
        font.setPixelSize(fullPixels);
        natural += QFontMetrics(font).horizontalAdvance(button->text());
    }
    // Beside the texts the bar holds each button's padding, the spacing
    // between them and the container's margins.
    const auto count = static_cast<int>(FFileTypeButtons.size());
    const QMargins margins = ltHeaderContainer->layout()->contentsMargins();
    const int fixed = count * FileTypeButtonPadding + ltFileTypeFilter->layout()->spacing() * (count - 1)
                      + margins.left() + margins.right() + 16;
    const double scale =
        natural > 0 ? std::min(1.0, (ltHeaderContainer->width() - fixed) / static_cast<double>(natural)) : 1.0;
    ltFileTypeFilter->setStyleSheet(
        scale < 1.0 ? QStringLiteral("QPushButton { font-size: %1px; }")
                          .arg(std::max(8, static_cast<int>(std::floor(fullPixels * scale))))
                    : QString());
    for (QPushButton* button : FFileTypeButtons)
        FitFileTypeButton(button);
    ltHeaderContainer->update();
}
