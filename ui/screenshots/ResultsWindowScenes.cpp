/*
 * Runs a real scan over a temporary tree and pictures the results window on the way. The steps
 * build on each other: files are written, the scan is started and awaited, then the filter, the
 * context menu and the tree view are opened in turn. Controls are found by object name and
 * clicked, so renaming one in the window breaks the scene.
 */
#include "Screenshots.h"

#include "Common.AppRuntime.h"
#include "Common.Messaging.h"
#include "aAppStyles.h"
#include "qvlMain.h"
#include "qvlMain.ResultsGrid.h"
#include "qvlSearchFilter.h"
#include "qvlSearchFilterDlg.h"
#include "uAppForms.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanner.Filesystem.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>

namespace {

// Creates the parent folders first, since QFile does not: for /a/b/c.txt the section call leaves
// /a/b. A file that cannot be opened is skipped without a message.
void Write(const QString& APath, const QByteArray& AData)
{
    QDir().mkpath(APath.section(QLatin1Char('/'), 0, -2));
    QFile file(APath);
    if (file.open(QIODevice::WriteOnly))
        file.write(AData);
}

// Keeps events flowing so that the scan's messages can reach the window. Gives false after 20
// seconds, so a stuck scan cannot hang the run.
bool WaitFor(const std::function<bool()>& ADone)
{
    QElapsedTimer clock;
    clock.start();
    while (!ADone()) {
        if (clock.elapsed() > 20000)
            return false;
        QApplication::processEvents();
        QThread::msleep(10);
    }
    return true;
}

// The window over a real scan of a small tree: the search dialog and bar, the
// tree view and the grid's context menu.
const TScreenshotScene results("results-window", [] {
    RegisterAppFonts();
    AppSettings().SetAppTheme(TAppThemeMode::Light);
    AppSettings().SetViewMode(vmTable);
    AppSettings().SetSkipStep2(true);
    AppSettings().SetScanMode(cmSHA256);
    ScanEngine().SetPhasePause(std::chrono::milliseconds(0));
    RegisterFilesystemScanModes(ScanEngine());
    QTemporaryDir tree;
    const QString root = tree.path();
    // Two reports, three photos and two notes of equal content make three groups of duplicates;
    // the photos are the largest files.
    const QByteArray report(120'000, 'r');
    const QByteArray photo(480'000, 'p');
    Write(root + "/Documents/Work/report-final.pdf", report);
    Write(root + "/Desktop/report-final (copy).pdf", report);
    Write(root + "/Pictures/Holiday/IMG_2041.jpg", photo);
    Write(root + "/Downloads/IMG_2041 (1).jpg", photo);
    Write(root + "/Backup/Pictures/IMG_2041.jpg", photo);
    Write(root + "/Documents/notes.txt", "shopping list\n");
    Write(root + "/Documents/old/notes.txt", "shopping list\n");

    TfmMain form;
    form.resize(1280, 800);
    form.show();
    TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(root));
    form.findChild<QPushButton*>(QStringLiteral("btnStartScan"))->click();
    // Both conditions matter: the engine can be finished before the window has moved on from step
    // 1. On a timeout the scene ends without a picture.
    if (!WaitFor([&] { return ScanEngine().Status() == ssFinished && form.CurrentStep() >= 2; }))
        return;
    form.SetCurrentStep(3);
    form.AutoSizeColumns();

    {
        // The block limits the answerer to the search dialog; it is gone before the context menu
        // opens.
        TScopedModalAnswerer answer([](QDialog& ADialog) {
            auto* dialog = qobject_cast<TfmSearchFilterDlg*>(&ADialog);
            if (dialog == nullptr)
                return;
            dialog->edFileNamePattern->setText(QStringLiteral("*IMG*"));
            SaveScreenshot(dialog, QStringLiteral("search-dialog"));
            dialog->btnFilter->click();
        });
        // Opens the dialog, which the answerer above fills, pictures and confirms.
        form.findChild<QPushButton*>(QStringLiteral("btnSearch"))->click();
    }
    SaveScreenshot(&form, QStringLiteral("results-search-bar"));
    // Removes the filter, so the rows below are picked from the full results.
    form.findChild<QPushButton*>(QStringLiteral("imgFilterClose"))->click();

    TResultsGrid* grid = form.ResultsGrid();
    grid->SelectRow(1);
    const QRect cell = grid->visualRect(grid->Model().index(1, colFileName));
    // Raises the signal directly, as no real mouse is there to right-click. The position is the
    // centre of row 1's file name cell.
    emit grid->customContextMenuRequested(cell.center());
    QApplication::processEvents();
    if (auto* menu = form.findChild<QMenu*>(QStringLiteral("pmResultsList"))) {
        SaveScreenshot(menu, QStringLiteral("results-context-menu"));
        menu->close();
    }

    form.findChild<QPushButton*>(QStringLiteral("vwTree"))->click();
    grid->SelectRow(1);
    SaveScreenshot(&form, QStringLiteral("results-tree-real"));
    // Goes back to the table view the scene started with.
    form.findChild<QPushButton*>(QStringLiteral("vwTable"))->click();
});

} // namespace
