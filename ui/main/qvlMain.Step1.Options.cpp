// Step 1's scan-mode menu, area captions, masks, size limits, similarity
// threshold and tips.

#include "qvlMain.h"

#include "Common.TranslationSupport.h"
#include "FMX.BalloonHint.h"
#include "qvlFileMask.h"
#include "qvlMain.Controls.h"
#include "qvlMain.SizeLimits.h"
#include "uAppException.h"
#include "uAppSettings.h"
#include "uControlUtils.h"
#include "uNumberBox.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSlider>
#include <QToolButton>

#include <algorithm>

namespace {

// The scan-mode menu in its order: item name, mode, text.
struct TScanModeItem
{
    // Becomes the action's object name, so the menu item can be found whatever the language of its
    // text.
    const char* Name;
    // Stored as an int in the action's data, from which the menu's handlers read it back.
    TComparisonMode Mode;
    // The untranslated text; ModeText translates it each time it is asked.
    const char* Text;
};
// clang-format off
constexpr TScanModeItem kScanModeItems[] = {
    {"miScanStandard",          cmStandard,         "Standard scan"},
    {"miScanSHA256",            cmSHA256,           "SHA256 checksum + File size"},
    {"miScanBBB",               cmBBB,              "Byte-by-Byte comparison"},
    {"miScanFileName",          cmFAST,             "File name only (fast scan)"},
    {"miScanMusic",             cmMusic,            "Music scan"},
    {"miScanEmail",             cmOutlook,          "Outlook Mail"},
    {"miScanFolderComparison",  cmFolderComparison, "Folder comparison"},
    {"miScanGoogleDrive",       cmGoogleDrive,      "Google Drive"},
    {"miScanMacMail",           cmMacMail,          "MacOS Mail"},
    {"miScanDropbox",           cmDropBox,          "Dropbox scan"},
    {"miScanEmtpyFolders",      cmEmptyFolders,     "Empty folders"},
    {"miScanITunes",            cmITunes,           "iTunes scan"},
    {"miScanOneDrive",          cmOneDrive,         "OneDrive scan"},
    {"miScanMacMusic",          cmMacMusic,         "MacOS Music"},
    {"miScanPhotos",            cmPhotos,           "MacOS Photos"},
};

// The captions of the two folder areas by mode: include and exclude prompt,
// include and exclude add button.
struct TAreaCaptions
{
    // These texts are untranslated as well and go to the labels through SetCaption.
    const char* IncludePrompt;
    const char* ExcludePrompt;
    const char* IncludeAdd;
    const char* ExcludeAdd;
};
constexpr TAreaCaptions kLocalCaptions = {
    "Drop folders or drives here to INCLUDE in the scan", "Drop folders or drives here to EXCLUDE from the scan",
    "Add a folder or drive to include in the scan", "Add a folder or drive to exclude from the scan"};
constexpr TAreaCaptions kComparisonCaptions = {
    "Drop MASTER folders here to scan", "Drop folders here to compare with the Master Folder",
    "Add Master folder", "Add target folder to compare with the Master folder"};
constexpr TAreaCaptions kAlbumCaptions = {
    "Click here to INCLUDE album in the scan", "Click here to EXCLUDE album from the scan",
    "Add an album to include in the scan", "Add an album to exclude from the scan"};
constexpr TAreaCaptions kRemoteCaptions = {
    "Click here to INCLUDE folder in the scan", "Click here to EXCLUDE folder from the scan",
    "Add a folder or drive to include in the scan", "Add a folder or drive to exclude from the scan"};
// clang-format on

const TAreaCaptions& AreaCaptionsOf(TComparisonMode AMode)
{
    // Modes not named here fall through to the local captions, so a newly added mode that doesn't
    // search local folders needs its own case.
    switch (AMode) {
    case cmFolderComparison: return kComparisonCaptions;
    case cmITunes:
    case cmMacMusic: return kAlbumCaptions;
    case cmOutlook:
    case cmGoogleDrive:
    case cmMacMail:
    case cmDropBox:
    case cmOneDrive: return kRemoteCaptions;
    default:
        // The standard scan and the photo library search local folders as well.
        return kLocalCaptions;
    }
}

// Searches the table and translates at the moment of the call, so a changed language shows at the
// next use. A mode that isn't in the table gives an empty string, not an error.
QString ModeText(TComparisonMode AMode)
{
    for (const TScanModeItem& item : kScanModeItems)
        if (item.Mode == AMode)
            return Translate(QString::fromLatin1(item.Text));
    return QString();
}

} // namespace

// ---- Scan mode ----

void TfmMain::BuildScanModeMenu()
{
    // Meant to run once for a menu: a second call would append the fifteen items again.
    for (const TScanModeItem& spec : kScanModeItems) {
        auto* action = pmScanMode->addAction(QString::fromLatin1(spec.Text));
        action->setObjectName(QString::fromLatin1(spec.Name));
        action->setData(static_cast<int>(spec.Mode));
        action->setCheckable(true);
        // The handler writes just the setting. Qt has already toggled the item's check mark by
        // then, so choosing the current mode again unchecks it; pmScanModePopup sets the marks
        // right before the menu opens the next time.
        connect(action, &QAction::triggered, this, [this, action] {
            CatchAppExceptions(action, [&] {
                AppSettings().SetScanMode(static_cast<TComparisonMode>(action->data().toInt()));
            });
        });
    }
    connect(pmScanMode, &QMenu::aboutToShow, this, [this] { CatchAppExceptions(pmScanMode, [&] { pmScanModePopup(); }); });
    // Gives the new items their translated text, visibility and check mark at once, without
    // waiting for the first opening.
    pmScanModePopup();
}

// Brings the items in line with the language, the engine and the settings. It treats each action
// in the menu as a mode, so an action added without data would be read as the mode with value 0
// and take over that text.
void TfmMain::pmScanModePopup()
{
    const TComparisonMode current = AppSettings().ScanMode();
    for (QAction* action : pmScanMode->actions()) {
        const auto mode = static_cast<TComparisonMode>(action->data().toInt());
        action->setText(ModeText(mode));
        action->setVisible(FEngine->IsAvailableScanMode(mode));
        // The actions form no exclusive group; this comparison is what leaves one mode checked.
        action->setChecked(mode == current);
    }
}

QString TfmMain::ScanModeName() const
{
    return ModeText(AppSettings().ScanMode());
}

void TfmMain::UpdateScanModeButton()
{
    // As wide as the longest available mode needs, so the button keeps its
    // size whatever the mode.
    const QString caption = Translate(QStringLiteral("Scan Mode")) + QStringLiteral(": ");
    QString longest;
    for (const TScanModeItem& item : kScanModeItems) {
        const QString text = ModeText(item.Mode);
        // Modes the engine doesn't offer are passed over, so a long name that can't be chosen
        // doesn't widen the buttons.
        if (FEngine->IsAvailableScanMode(item.Mode) && text.size() > longest.size())
            longest = text;
    }
    // Step 2 names the mode of the running scan the same way.
    for (QToolButton* button : {btnScanMode, btnCurrentMode}) {
        button->setText(caption + ScanModeName());
        // Measured for each button, as the two may have different fonts. The extra 36 pixels are
        // room beyond the text itself.
        const QFontMetrics metrics(button->font());
        button->setMinimumWidth(metrics.horizontalAdvance(caption + longest) + 36);
    }
    pmScanModePopup();
}

// Chooses the texts by the stored scan mode, so the setting must be changed before this is called,
// and the page must already be built.
void TfmMain::ApplyFolderAreaCaptions()
{
    const TAreaCaptions& captions = AreaCaptionsOf(AppSettings().ScanMode());
    SetCaption(lbPromptInclude, QString::fromLatin1(captions.IncludePrompt));
    SetCaption(lbPromptExclude, QString::fromLatin1(captions.ExcludePrompt));
    SetCaption(lbAddInc, QString::fromLatin1(captions.IncludeAdd));
    SetCaption(lbAddExc, QString::fromLatin1(captions.ExcludeAdd));
}

// ---- Masks ----

void TfmMain::bIncFileTypesClick()
{
    // An empty result never empties the edit: existing text stays, and if there is none the
    // engine's default masks go in. With "*.jpg" in the edit and an empty result, "*.jpg" remains.
    const QString masks = EditIncludeMasks(edIncFileTypes->text());
    if (!masks.isEmpty())
        edIncFileTypes->setText(masks);
    else if (edIncFileTypes->text().isEmpty())
        edIncFileTypes->setText(FEngine->GetSettingsInfo().DefaultIncludeMasks);
}

void TfmMain::bExcFileTypesClick()
{
    // Here an empty result is taken over as it is, so the exclude masks can be cleared, unlike the
    // include masks above.
    edExcFileTypes->setText(EditExcludeMasks(edExcFileTypes->text()));
}

// ---- Size limits ----

namespace {

// Returns -1 for a switched-off limit, whatever number is still in the box. Zero is a limit that
// is on, so callers must test for negative values and not for 0.
qint64 LimitOf(const QCheckBox* ACheck, const TNumberBox* ANumber, const QComboBox* AUnit)
{
    if (!ACheck->isChecked())
        return -1;
    return SizeLimits::LimitOf(ANumber->Value(), AUnit->currentIndex());
}

// Leaves number and unit as they are when there is nothing to display for the value. Selecting
// another unit emits a signal that ends in SyncTrackbarValue, so callers hold FTrackBarChanging
// while they call this.
void ShowLimit(qint64 AValue, TNumberBox* ANumber, QComboBox* AUnit)
{
    if (const std::optional<SizeLimits::TDisplay> display = SizeLimits::DisplayOf(AValue)) {
        ANumber->SetValue(display->Number);
        AUnit->setCurrentIndex(display->UnitIndex);
    }
}

} // namespace

qint64 TfmMain::MinFileSize() const
{
    return LimitOf(chkMinSize, nbMinSize, cbMinSize);
}

qint64 TfmMain::MaxFileSize() const
{
    return LimitOf(chkMaxSize, nbMaxSize, cbMaxSize);
}

void TfmMain::SetMinFileSize(qint64 AValue)
{
    // Shows a given limit without storing it. FTrackBarChanging makes SyncTrackbarValue return at
    // once, so a half-updated pair of limits is neither stored nor turned into a preset;
    // FTrackBarUpdating does the same for trkFileSizeLimitChange. The rollbacks restore the former
    // values even when an exception leaves the method.
    const QScopedValueRollback changing(FTrackBarChanging, true);
    const QScopedValueRollback updating(FTrackBarUpdating, true);
    chkMinSize->setChecked(AValue >= 0);
    // Called directly because setChecked emits toggled just on a change. A box that already had
    // the right state would otherwise keep outdated enabling and style.
    chkSizeChange(chkMinSize);
    ShowLimit(AValue, nbMinSize, cbMinSize);
}

void TfmMain::SetMaxFileSize(qint64 AValue)
{
    const QScopedValueRollback changing(FTrackBarChanging, true);
    const QScopedValueRollback updating(FTrackBarUpdating, true);
    // As for the minimum, 0 or more switches the limit on and a negative value switches it off.
    // The preset slider keeps its position until SyncTrackbarValue runs outside the guard.
    chkMaxSize->setChecked(AValue >= 0);
    chkSizeChange(chkMaxSize);
    ShowLimit(AValue, nbMaxSize, cbMaxSize);
}

// Any box other than chkMinSize is taken for the maximum. Besides the signal handler, both setters
// call this to refresh the row's look.
void TfmMain::chkSizeChange(QCheckBox* ACheck)
{
    TNumberBox* number = ACheck == chkMinSize ? nbMinSize : nbMaxSize;
    QComboBox* unit = ACheck == chkMinSize ? cbMinSize : cbMaxSize;
    const bool on = ACheck->isChecked();
    number->setEnabled(on);
    unit->setEnabled(on);
    // The blue style has a fixed white background and black text, so it is kept for the light
    // theme; a dark theme uses the grey one even when the limit is on.
    const bool blue = on && !AppSettings().UseDarkTheme();
    SetStyleLookup(number, blue ? QStringLiteral("nbMinSizeStyleBlue") : QStringLiteral("nbMinSizeStyleGrey"));
    SyncTrackbarValue();
}

void TfmMain::SyncTrackbarValue()
{
    // A method that is writing several fields holds this flag. Without the early return, each
    // signal on the way would store a mix of old and new limits.
    if (FTrackBarChanging)
        return;
    {
        // Moving the slider emits valueChanged. The flag stops trkFileSizeLimitChange from
        // answering by writing the preset's limits over what the user just entered.
        const QScopedValueRollback updating(FTrackBarUpdating, true);
        trkFileSizeLimit->setValue(SizeLimits::PresetPosition(MinFileSize(), MaxFileSize()));
    }
    StoreSizeLimits();
}

void TfmMain::trkFileSizeLimitChange()
{
    // The slider was moved by the program to match the fields, so there is nothing to copy back
    // into them.
    if (FTrackBarUpdating)
        return;
    {
        const QScopedValueRollback changing(FTrackBarChanging, true);
        const int position = trkFileSizeLimit->value();
        const SizeLimits::TPresetLimits preset = SizeLimits::PresetLimits(position);
        // At Off the numbers and units stay as they were, and just the check boxes change. The
        // user finds the former limits again on ticking a box.
        if (position > SizeLimits::psOff) {
            ShowLimit(preset.Min, nbMinSize, cbMinSize);
            // The maximum shown is separate from whether it applies: MaxShown fills the fields,
            // while MaxOn below decides the check box.
            ShowLimit(preset.MaxShown, nbMaxSize, cbMaxSize);
        }
        chkMinSize->setChecked(preset.MinOn);
        chkMaxSize->setChecked(preset.MaxOn);
    }
    // One store after both limits are in place, in place of those the guarded signal handlers
    // skipped.
    StoreSizeLimits();
}

void TfmMain::StoreSizeLimits()
{
    // Changes a copy and hands it back whole, so both limits arrive in the settings together and
    // the other scan settings keep their values. A switched-off limit is stored as -1.
    TScanSettings scan = AppSettings().ScanSettings();
    scan.SetMinFileSize(MinFileSize());
    scan.SetMaxFileSize(MaxFileSize());
    AppSettings().SetScanSettings(scan);
}

// ---- Similarity threshold ----

void TfmMain::trkThresholdChange()
{
    const int value = trkThreshold->value();
    // In modes without a threshold the value on the slider is a display value, so it isn't allowed
    // to replace the saved one. The label below follows the slider either way.
    if (FEngine->SupportsThreshold()) {
        TScanSettings scan = AppSettings().ScanSettings();
        scan.SetSimilarityThreshold(value);
        AppSettings().SetScanSettings(scan);
    }
    lbThresholdValue->setText(QString::number(value) + QStringLiteral("%"));
}

void TfmMain::UpdateThresholdControls()
{
    const bool enabled = FEngine->SupportsThreshold();
    trkThreshold->setEnabled(enabled);
    const bool music = FileMaskLists::IsMusicMode(AppSettings().ScanMode());
    SetCaption(lbThreshold, music ? QStringLiteral("Sensitivity:") : QStringLiteral("Similarity threshold:"));
    // Modes without a threshold show a disabled slider at 100, while the saved value waits
    // untouched for a mode that uses it.
    const int value = enabled ? AppSettings().ScanSettings().SimilarityThreshold() : 100;
    {
        // Showing the value stores nothing.
        const QSignalBlocker blocker(trkThreshold);
        trkThreshold->setValue(value);
    }
    // The blocked signal means trkThresholdChange didn't update the label. The text is read back
    // from the slider because the slider keeps to its range: a saved 10 appears as 20 on both.
    lbThresholdValue->setText(QString::number(trkThreshold->value()) + QStringLiteral("%"));
}

// ---- Tips ----

void TfmMain::ShowStep1Tip(QWidget* AControl)
{
    // A tip is for the window the user works in: never under a dialog or a
    // menu, nor for a pointer passing over a window in the background.
    if (!AppSettings().ShowTips() || !BalloonCanShowIn(this))
        return;
    // The mask edit shares the tip of the button beside it, so moving the pointer from one to the
    // other doesn't bring the same tip up twice.
    QWidget* owner = AControl == edIncFileTypes ? bIncFileTypes : AControl;
    // The control whose tip came last doesn't show it again until another control's tip has been
    // shown in between.
    if (owner == FLastHintControl.data())
        return;
    if (owner == rectExclude) {
        const bool comparison = AppSettings().ScanMode() == cmFolderComparison;
        ShowBalloonHint(rectExclude, QPoint(30, 30),
                        Translate(comparison ? QStringLiteral("Add Target Folders") : QStringLiteral("Exclude from scan")),
                        Translate(comparison ? QStringLiteral("Drag && drop the folders you want to compare with the "
                                                              "Source Folder here.")
                                             : QStringLiteral("If there are any folders you want to exclude from the "
                                                              "scan, drag and drop folders to the Exclude area.")),
                        atRightTop, btWarning);
    } else if (owner == bIncFileTypes) {
        ShowBalloonHint(bIncFileTypes, QPoint(bIncFileTypes->width(), 0), Translate(QStringLiteral("File Types")),
                        Translate(QStringLiteral(
                            "If you want to scan for certain file types (photos, music, videos and so on), click here "
                            "to refine your search. There's also an option to exclude some file types from your scan. "
                            "Plus you can refine your search by limiting the file size.")),
                        atLeftBottom, btWarning);
    } else if (owner == btnTopRightMenu) {
        ShowBalloonHint(btnTopRightMenu, QPoint(5, btnTopRightMenu->height() - 5),
                        Translate(QStringLiteral("Options && Settings")),
                        Translate(QStringLiteral("Click here to configure Korvane options and settings.")), atRightTop,
                        btWarning);
    } else if (owner == btnStartScan) {
        // Leaves without recording the button, so its tip can still appear once the window is back
        // on step 1.
        if (FCurrentStep != 1)
            return;
        const QString text = AppSettings().ScanMode() == cmEmptyFolders
                                 ? QStringLiteral("Click here to start searching for empty folders.")
                                 : QStringLiteral("Click here to start scanning selected folders for duplicate files.");
        ShowBalloonHint(btnStartScan, QPoint(btnStartScan->width() / 2, 5), Translate(QStringLiteral("Start Scan")),
                        Translate(text), atLeftBottom, btWarning);
    } else {
        return;
    }
    // Reached just when a tip was shown. Controls without a tip return earlier and so don't reset
    // which one came last.
    FLastHintControl = owner;
}
