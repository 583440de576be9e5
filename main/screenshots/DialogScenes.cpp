/*
 * Takes pictures of message boxes, the file mask list and balloon hints. The message box scenes
 * register a main form, create an answerer and then open the box; the answerer's callback saves
 * the picture and clicks a button, which ends the call. The mask dialog and the balloon window are
 * not run modally, so they are built and saved directly. Theme, scan mode and main form are
 * application-wide, so scenes set what they need before building a window.
 */
#include "Screenshots.h"

#include "Common.AppRuntime.h"
#include "FMX.BalloonHint.h"
#include "aAppStyles.h"
#include "qvlFileMask.h"
#include "qvlMain.Actions.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppSettings.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace {

// The light theme and a main form for the message boxes to centre on, for as
// long as it lives.
struct TLightMainForm
{
    TLightMainForm()
    {
        // Form is a member and so already exists when this body runs, which lets it be sized and
        // registered here.
        RegisterAppFonts();
        AppSettings().SetAppTheme(TAppThemeMode::Light);
        ApplyAppAppearance(nullptr, false);
        Form.resize(1024, 730);
        SetApplicationMainForm(&Form);
    }
    // The body of a destructor runs before members are destroyed, so the global pointer is cleared
    // while Form is still valid.
    ~TLightMainForm() { SetApplicationMainForm(nullptr); }
    // A copy's destructor would clear the main form while the first object still relies on it.
    TLightMainForm(const TLightMainForm&) = delete;
    TLightMainForm& operator=(const TLightMainForm&) = delete;

    QWidget Form;
};

// The message box as the main window shows it, in one theme.
void RenderMessageDialog(bool Dark, const char* Name)
{
    RegisterAppFonts();
    // A fixed answer, so that the Dark argument alone decides how the picture looks.
    SetDarkPreferenceReader([] { return std::optional<bool>(false); });
    AppSettings().SetAppTheme(Dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
    ApplyAppAppearance(nullptr, Dark);
    QWidget mainForm;
    mainForm.resize(1024, 730);
    SetApplicationMainForm(&mainForm);
    TScopedModalAnswerer answer([Name](QDialog& d) {
        auto& dlg = dynamic_cast<TAppDialog&>(d);
        SaveScreenshot(&dlg, QLatin1String(Name));
        // Buttons count from 1 in the order of the caption list: Button(2) is "No", which is also
        // the default passed below.
        dlg.Button(2)->click();
    });
    // Unchecked makes the check box part of the picture; the scene with long paths passes
    // dcsHidden and an empty caption instead.
    TChkState state = dcsUnchecked;
    TAppDialog::ShowDialogEx(nullptr, mtConfirmation, QStringLiteral("Close Korvane?"),
                             QStringLiteral("Are you sure you want to close the application? The results of "
                                            "<b>/home/me/Pictures</b> are kept until the next scan."),
                             {QStringLiteral("Yes"), QStringLiteral("No")}, 2, QStringLiteral("Do not ask again"),
                             state, true);
    // Cleared by hand, as mainForm is a local here and not a TLightMainForm.
    SetApplicationMainForm(nullptr);
}

const TScreenshotScene messageLight("message-dialog-light", [] { RenderMessageDialog(false, "message-dialog-light"); });
const TScreenshotScene messageDark("message-dialog-dark", [] { RenderMessageDialog(true, "message-dialog-dark"); });

const TScreenshotScene messageWarning("message-dialog-warning", [] {
    RegisterAppFonts();
    AppSettings().SetAppTheme(TAppThemeMode::Light);
    ApplyAppAppearance(nullptr, false);
    QWidget mainForm;
    SetApplicationMainForm(&mainForm);
    TScopedModalAnswerer answer([](QDialog& d) {
        SaveScreenshot(&d, QStringLiteral("message-dialog-warning"));
        dynamic_cast<TAppDialog&>(d).Button(1)->click();
    });
    TAppDialog::ShowMsgDialog(mtWarning, QStringLiteral("Please select at least one folder to scan."),
                              {QStringLiteral("OK")}, 1);
    SetApplicationMainForm(nullptr);
});

// The question before deleting every item of a group, with its long check-box caption.
const TScreenshotScene protection("message-dialog-protection", [] {
    // Declared before the answerer, so it is destroyed after it and the main form stays registered
    // for as long as a dialog can be open.
    const TLightMainForm mainForm;
    TScopedModalAnswerer answer([](QDialog& d) {
        SaveScreenshot(&d, QStringLiteral("message-dialog-protection"));
        // Clicks "Cancel", the third caption, while the picture shows the first one as the
        // default.
        dynamic_cast<TAppDialog&>(d).Button(3)->click();
    });
    TChkState state = dcsUnchecked;
    TAppDialog::ShowDialogEx(
        nullptr, mtWarning, QStringLiteral("Are You sure you want to continue?"),
        QStringLiteral("ALL items in group #1 are either selected for deletion or have already been deleted.\n\nAt "
                       "least ONE item in each group should remain unselected as it is considered to be the "
                       "\"original\" item. Otherwise, all items, including the original, will be deleted."),
        {QStringLiteral("Fix selection and continue"), QStringLiteral("Continue anyway"), QStringLiteral("Cancel")}, 1,
        QStringLiteral("Disable protection of the original files (You can enable it in the Settings on the General "
                       "tab)"),
        state);
});

// The failure dialog after a delete that left ten items of 6 KB paths as they
// were: it fits the screen, each path shortened in the middle, the whole ones
// in the details.
const TScreenshotScene longPaths("message-dialog-long-paths", [] {
    const TLightMainForm mainForm;
    TProgressInfo result(10, 10, 10);
    for (int i = 0; i < 10; ++i) {
        // The years run from 2014 to 2023, which keeps the ten paths distinct though they are
        // equally long.
        QString path = QStringLiteral("/home/me/Pictures/%1").arg(2014 + i);
        // Each added folder carries the length reached so far, so no two are alike: the 22
        // characters of "/home/me/Pictures/2014" give "photos 22", then 56, then 90. A folder adds
        // at most 36 characters, so the path ends between 6000 and 6035 before the file name is
        // appended.
        while (path.size() < 6000)
            path += QStringLiteral("/Holiday trip and family photos %1").arg(path.size());
        // An entry pairs the full path with the reason for refusal. File numbers run from 2041 to
        // 2050.
        result.Refused.push_back({path + QStringLiteral("/IMG_%1.jpg").arg(2041 + i),
                                  QStringLiteral("No other copy of it is left on disk unchanged since the scan")});
    }
    TScopedModalAnswerer answer([](QDialog& d) {
        SaveScreenshot(&d, QStringLiteral("message-dialog-long-paths"));
        dynamic_cast<TAppDialog&>(d).Button(2)->click();
    });
    TChkState state = dcsHidden;
    TAppDialog::ShowDialogEx(nullptr, mtWarning, QStringLiteral("10 of 10 files were not deleted"),
                             TResultActions::FailureBody(result, QString()),
                             {QStringLiteral("Retry"), QStringLiteral("Abort")}, 2, QString(), state, true,
                             TResultActions::FailureDetails(result));
    // A warning naming one long path.
    TScopedModalAnswerer warning([](QDialog& d) {
        // This second answerer is created after the first box has closed. It needs its own
        // callback, since the warning has a single button and its own picture name.
        SaveScreenshot(&d, QStringLiteral("message-dialog-long-path-warning"));
        dynamic_cast<TAppDialog&>(d).Button(1)->click();
    });
    // The twelve repeats add 168 characters, which makes a path of 198: long for one line, yet far
    // below the 6000 of the box before.
    TAppDialog::ShowMsgDialog(mtWarning,
                              QStringLiteral("No program could open \"/home/me/Documents/")
                                  + QStringLiteral("Projects/2024/").repeated(12)
                                  + QStringLiteral("summary.pdf\". Its folder has been opened instead."),
                              {QStringLiteral("OK")}, 1);
});

// The include mask list in both themes, "Any File" checked.
void RenderFileMask(bool Dark, const char* Name)
{
    RegisterAppFonts();
    AppSettings().SetAppTheme(Dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
    ApplyAppAppearance(nullptr, Dark);
    // Set before the dialog is built, so a mode left in the shared settings by another scene does
    // not carry over.
    AppSettings().SetScanMode(cmSHA256);
    TfmFileMask dialog(TfmFileMask::TListKind::Include, QStringLiteral("*.*;"));
    SaveScreenshot(&dialog, QLatin1String(Name));
}

const TScreenshotScene maskLight("file-mask-light", [] { RenderFileMask(false, "file-mask-light"); });
const TScreenshotScene maskDark("file-mask-dark", [] { RenderFileMask(true, "file-mask-dark"); });

// A balloon pointing at a button in the upper right, and one from the lower left.
const TScreenshotScene balloon("balloon-hint", [] {
    RegisterAppFonts();
    ApplyAppAppearance(nullptr, false);
    QWidget window;
    window.resize(900, 560);
    // The selector limits the white background to the widget named "window"; without it the rule
    // would apply to the child widgets too. It matches only because of the object name set next.
    window.setStyleSheet(QStringLiteral("QWidget#window { background: white; }"));
    window.setObjectName(QStringLiteral("window"));
    auto* header = new QFrame(&window);
    header->setGeometry(0, 0, 900, 48);
    header->setStyleSheet(QStringLiteral("background: #09519E;"));
    // Created after the header, its sibling, so it is stacked above it.
    auto* menu = new QPushButton(QStringLiteral("\u2630"), &window);
    // Centred in the 48 pixel header, with 8 above and below its height of 32, and 14 pixels short
    // of the right edge (846 + 40 = 886 of 900).
    menu->setGeometry(846, 8, 40, 32);
    // The point works out as (5, 27), five pixels in from the button's left and bottom edges.
    ShowBalloonHint(menu, QPoint(5, menu->height() - 5), QStringLiteral("Hidden objects detected"),
                    QStringLiteral("Hidden files or folders were detected during scan. Consider turning on the "
                                   "\"Include hidden objects\" option in Settings to find more duplicates"),
                    atRightTop, btWarning);
    SaveScreenshot(&window, QStringLiteral("balloon-hint"));
    HideBalloonHint();
    // The settings tip: its title's doubled "&" shows as one.
    ShowBalloonHint(menu, QPoint(5, menu->height() - 5), QStringLiteral("Options && Settings"),
                    QStringLiteral("Click here to configure Korvane options and settings."), atRightTop, btWarning);
    SaveScreenshot(&window, QStringLiteral("balloon-hint-settings"));
    // The point lies 40 pixels above the bottom of the 560 pixel window. atAuto names no side,
    // unlike the two calls above.
    ShowBalloonHint(&window, QPoint(60, 520), QStringLiteral("Start here"),
                    QStringLiteral("Press START SCAN to look for duplicates."), atAuto, btConfirmation);
    SaveScreenshot(&window, QStringLiteral("balloon-hint-lower-left"));
    // Taken down before the window it was shown on is destroyed at the end of the scene.
    HideBalloonHint();
});

} // namespace
