#include "qvlMain.h"

#include "uWindowFade.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

// ---- Dimming behind modal windows ----

void TfmMain::Fade(bool AFade)
{
    if (FadeRect != nullptr)
        FadeRect->Request(AFade);
}

int TfmMain::FadeRequests() const
{
    return FadeRect != nullptr ? FadeRect->Requests() : 0;
}

void TfmMain::FadeChanged(bool ADimmed)
{
    // The preview is drawn above the window's widgets: it goes while dimmed.
    Guarded(QStringLiteral("Failed to process fade request"), [&] {
        if (ADimmed)
            ClearPreviewImage();
        else
            UpdatePreview();
    });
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
