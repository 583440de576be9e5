/*
 * Renders the dialogs for acting on results, the scan summary and the progress pie, in the light
 * theme only. No scan is run: the scenes build a dialog or a bare view directly and feed it
 * literal figures, so the pictures do not depend on files on the machine. Where one view gives
 * several pictures, the scene updates it between the shots, and whatever it does not update
 * carries over from the shot before.
 */
#include "Screenshots.h"

#include "Common.AppRuntime.h"
#include "aAppStyles.h"
#include "qvlDelete.h"
#include "qvlMain.ResultViews.h"
#include "qvlMain.Results.h"
#include "qvlMoveTo.h"
#include "qvlRename.h"
#include "qvlSelectCustomFolder.h"
#include "uAppSettings.h"
#include "uScanEngine.h"

#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Sets both the stored theme and the applied appearance, so a scene does not inherit the dark look
// from one that ran earlier.
void PrepareLook()
{
    RegisterAppFonts();
    AppSettings().SetAppTheme(TAppThemeMode::Light);
    ApplyAppAppearance(nullptr, false);
}

const TScreenshotScene deleteDialog("action-delete", [] {
    PrepareLook();
    TfmDeleteSelected dialog(true, true);
    // Checked explicitly, so the picture does not depend on which choice the dialog starts with.
    dialog.rbRecycle->setChecked(true);
    SaveScreenshot(&dialog, QStringLiteral("action-delete"));
    // Differs from the dialog above only in the first argument, which is false here.
    TfmDeleteSelected noTrash(false, true);
    SaveScreenshot(&noTrash, QStringLiteral("action-delete-no-trash"));
});

const TScreenshotScene moveDialog("action-move", [] {
    PrepareLook();
    TfmMoveTo dialog(ScanEngine());
    SaveScreenshot(&dialog, QStringLiteral("action-move"));
});

const TScreenshotScene renameDialog("action-rename", [] {
    PrepareLook();
    TfmRename dialog;
    SaveScreenshot(&dialog, QStringLiteral("action-rename"));
});

const TScreenshotScene customFolder("action-custom-folder", [] {
    PrepareLook();
    TfmSelectCustomFolder dialog;
    dialog.InitFolderList({QStringLiteral("/home/me/Pictures/"), QStringLiteral("/home/me/Pictures/2023 Holiday/"),
                           QStringLiteral("/media/backup/Pictures/")});
    SaveScreenshot(&dialog, QStringLiteral("action-custom-folder"));
});

const TScreenshotScene summary("scan-summary", [] {
    PrepareLook();
    QWidget page;
    page.setObjectName(QStringLiteral("page"));
    // The #page selector limits the white background to this one widget; a plain QWidget rule
    // would also reach the children of the page.
    page.setStyleSheet(QStringLiteral("QWidget#page { background: white; }"));
    page.resize(900, 560);
    auto* column = new QVBoxLayout(&page);
    // The view and the layout are allocated with the page as parent, so they are deleted together
    // with it when the scene returns.
    auto* view = new TScanSummary(&page);
    column->addWidget(view);
    TSummaryState state;
    state.WasScanPerformed = true;
    state.NoDuplicatesFound = false;
    state.DuplicateCount = 1432;
    view->UpdateTexts(state);
    // The braces zero the whole array, so index 0, which is not filled, holds zeros. The entries
    // agree with the state above: 12 + 140 + 310 + 820 + 40 + 110 = 1432, the DuplicateCount, and
    // the second numbers add up to 100.
    TResultStats stats{};
    stats[1] = {12, 1.2, 48'000'000};
    stats[2] = {140, 9.8, 120'000'000};
    stats[3] = {310, 21.6, 2'400'000'000};
    stats[4] = {820, 57.3, 3'100'000'000};
    stats[5] = {40, 2.8, 9'800'000'000};
    stats[6] = {110, 7.3, 12'000'000};
    view->UpdateScanSummary(cmSHA256, stats, TFileSizeUnits::Auto);
    SaveScreenshot(&page, QStringLiteral("scan-summary"));
    // Only the statistics are replaced. UpdateTexts is not called again, so the texts still come
    // from the state with 1432 duplicates.
    view->UpdateScanSummary(cmSHA256, TResultStats{}, TFileSizeUnits::Auto);
    SaveScreenshot(&page, QStringLiteral("scan-summary-empty"));
    // No duplicates, with what the scan left out: a listed folder that is
    // missing (a long path, elided in the middle), one that cannot be read,
    // and what the masks and skip rules left out.
    state.NoDuplicatesFound = true;
    // The same state object is reused, so WasScanPerformed is still true: this is a scan that ran
    // and found nothing, not one that never ran.
    state.DuplicateCount = 0;
    state.LeftOut.Folders = {
        {QStringLiteral("/home/maria/Pictures/Camera uploads/2019 - the long trip through the mountains and the "
                        "lakes of the north/unsorted/"),
         QStringLiteral("does not exist")},
        {QStringLiteral("/media/backup/Pictures/"), QStringLiteral("cannot be read: Permission denied")}};
    state.LeftOut.Causes = {{QStringLiteral("File skipped (include masks)"), 18'204},
                            {QStringLiteral("File skipped (hidden)"), 312},
                            {QStringLiteral("Folder skipped (cannot be read)"), 2}};
    view->UpdateTexts(state);
    SaveScreenshot(&page, QStringLiteral("scan-summary-left-out"));
});

const TScreenshotScene progress("action-progress", [] {
    PrepareLook();
    QWidget page;
    page.resize(600, 400);
    auto* column = new QVBoxLayout(&page);
    auto* pie = new TActionProgress(&page);
    column->addWidget(pie);
    // A fixed value in place of a running action, so the pie is drawn partly filled.
    pie->SetPieProgress(42);
    SaveScreenshot(&page, QStringLiteral("action-progress"));
});

} // namespace
