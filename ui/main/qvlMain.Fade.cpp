#include "qvlMain.h"

#include <algorithm>

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

// ---- Dimming behind modal windows ----

void TfmMain::Fade(bool AFade)
{
    Guarded(QStringLiteral("Failed to process fade request"), [&] {
        FFadeRequests = std::max(0, FFadeRequests + (AFade ? 1 : -1));
        const bool dimmed = FFadeRequests > 0;
        if (dimmed) {
            FadeRect->setGeometry(rect());
            FadeRect->show();
            FadeRect->raise();
            ClearPreviewImage();
        } else {
            FadeRect->hide();
            UpdatePreview();
        }
    });
}

TMainFormFade::TMainFormFade(TfmMain* AForm) : FForm(AForm)
{
    if (!FForm.isNull())
        FForm->Fade(true);
}

TMainFormFade::~TMainFormFade()
{
    if (!FForm.isNull())
        FForm->Fade(false);
}

// ---- Navigation controls during an engine action ----

void TfmMain::DisableUI()
{
    // Mouse clicks only: the controls keep their enabled look, as the action
    // is short and the window must not flicker.
    std::vector<QWidget*> controls{tcMain};
    for (const char* name : {"btnAllFiles", "btnArchives", "btnDocuments", "btnMusic", "btnOther", "btnPictures",
                             "btnVideo"})
        controls.push_back(ltFileTypeFilter->findChild<QPushButton*>(QString::fromLatin1(name)));
    controls.push_back(btnTopRightMenu);
    controls.push_back(imgPreview);
    for (QWidget* control : controls) {
        if (control == nullptr)
            continue;
        control->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        FDisabledControls.emplace_back(control);
    }
}

void TfmMain::EnableUI()
{
    for (const QPointer<QWidget>& control : FDisabledControls)
        if (!control.isNull())
            control->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    FDisabledControls.clear();
}

TMainFormDisabledUi::TMainFormDisabledUi(TfmMain* AForm) : FForm(AForm)
{
    if (!FForm.isNull())
        FForm->DisableUI();
}

TMainFormDisabledUi::~TMainFormDisabledUi()
{
    if (!FForm.isNull())
        FForm->EnableUI();
}
