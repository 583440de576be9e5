/*
 * Runs a real scan over a small temporary tree and photographs the main window from the search
 * dialog to a Trash action in progress. One scene drives one form in a fixed order: view, theme,
 * filter and selection carry over from step to step, so moving a block changes the pictures after
 * it. The form and the shared ScanEngine work through messages and timers, which is why the scene
 * keeps pumping events between steps. Modal dialogs are answered by callbacks installed before the
 * click that opens them.
 */
#include "Screenshots.h"

#include "Common.AppRuntime.h"
#include "Common.FileOps.Linux.h"
#include "Common.Messaging.h"
#include "aAppStyles.h"
#include "qvlDelete.h"
#include "qvlMain.h"
#include "qvlMain.ResultsGrid.h"
#include "qvlSearchFilter.h"
#include "qvlSearchFilterDlg.h"
#include "uAppForms.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uFilePreview.h"
#include "uScanner.Filesystem.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>

namespace {

// Creates the parent folders first, as QFile does not. section(..., 0, -2) drops the last part:
// "/tmp/x/Desktop/a.txt" gives "/tmp/x/Desktop". If the file cannot be opened, nothing is written
// and nothing is reported.
void Write(const QString& APath, const QByteArray& AData)
{
    QDir().mkpath(APath.section(QLatin1Char('/'), 0, -2));
    QFile file(APath);
    if (file.open(QIODevice::WriteOnly))
        file.write(AData);
}

// Polls ADone about every 10 ms and handles events in between, so work that reports back through
// the event loop can make progress. The condition is tested before the clock, so one that already
// holds returns true at once; after 20 seconds the result is false.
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

// A picture worth previewing: a sky over hills, as a JPEG file's bytes.
QByteArray SamplePhoto()
{
    // A QImage made this way starts with undefined pixels; the sky gradient below covers the whole
    // rectangle, so none of them survive.
    QImage picture(640, 420, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, 420);
    sky.setColorAt(0, QColor(0x3A, 0x8D, 0xDE));
    sky.setColorAt(1, QColor(0xCF, 0xE8, 0xFA));
    painter.fillRect(picture.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFF, 0xD5, 0x4F));
    painter.drawEllipse(QPointF(470, 110), 48, 48);
    painter.setBrush(QColor(0x4C, 0x9A, 0x4A));
    // The hills are ellipses that run past the lower edge, 260 + 320 = 580 against a height of
    // 420, so only their tops show.
    painter.drawEllipse(QRectF(-120, 260, 520, 320));
    painter.setBrush(QColor(0x2E, 0x7D, 0x32));
    painter.drawEllipse(QRectF(220, 290, 560, 300));
    // Painting has to be finished before the image is read for saving.
    painter.end();
    QByteArray bytes;
    // The buffer writes into bytes, so the JPEG is made in memory and the same data can be written
    // to several files.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", 90);
    return bytes;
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
    InstallFilePreviews();
    // Declared before the form, so it is destroyed after it: the files exist for as long as the
    // window does, and are then removed.
    QTemporaryDir tree;
    const QString root = tree.path();
    const QByteArray report(120'000, 'r');
    const QByteArray photo = SamplePhoto();
    // Three sets of identical content, with two, three and two files. Some names differ within a
    // set, as with "report-final.pdf" and its copy, so a comparison by hash can group what a
    // comparison by name would not.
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
    // Hands the folder over as a message, so the form must already exist to receive it, and the
    // scan button is clicked only afterwards.
    TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(root));
    form.findChild<QPushButton*>(QStringLiteral("btnStartScan"))->click();
    // Waits for both sides: the engine may be finished before the form has handled the news and
    // moved on from step 1. On a timeout the scene ends without saving a picture.
    if (!WaitFor([&] { return ScanEngine().Status() == ssFinished && form.CurrentStep() >= 2; }))
        return;
    form.SetCurrentStep(3);
    form.AutoSizeColumns();

    {
        // The block limits the answerer to this one dialog. The callback runs while the click on
        // btnSearch is still in progress, sets the pattern, takes the picture and clicks the
        // filter button; other kinds of dialog are left alone.
        TScopedModalAnswerer answer([](QDialog& ADialog) {
            auto* dialog = qobject_cast<TfmSearchFilterDlg*>(&ADialog);
            if (dialog == nullptr)
                return;
            dialog->edFileNamePattern->setText(QStringLiteral("*IMG*"));
            SaveScreenshot(dialog, QStringLiteral("search-dialog"));
            dialog->btnFilter->click();
        });
        form.findChild<QPushButton*>(QStringLiteral("btnSearch"))->click();
    }
    SaveScreenshot(&form, QStringLiteral("results-search-bar"));
    AppSettings().SetAppTheme(TAppThemeMode::Dark);
    SaveScreenshot(&form, QStringLiteral("results-search-bar-dark"));
    // Nothing checked: the header's select-all box must still show.
    ScanEngine().AutoSelect(1, EmptyAutoSelectParams, true);
    QApplication::processEvents();
    SaveScreenshot(&form, QStringLiteral("results-none-checked-dark"));
    AppSettings().SetAppTheme(TAppThemeMode::Light);
    form.findChild<QPushButton*>(QStringLiteral("imgFilterClose"))->click();

    TResultsGrid* grid = form.ResultsGrid();
    grid->SelectRow(1);
    // Takes the middle of the file name cell in row 1, the row just selected, and emits the menu
    // request there in place of a right click.
    const QRect cell = grid->visualRect(grid->Model().index(1, colFileName));
    emit grid->customContextMenuRequested(cell.center());
    QApplication::processEvents();
    // If no such menu is found, only this picture is left out and the scene goes on.
    if (auto* menu = form.findChild<QMenu*>(QStringLiteral("pmResultsList"))) {
        SaveScreenshot(menu, QStringLiteral("results-context-menu"));
        menu->close();
    }

    form.findChild<QPushButton*>(QStringLiteral("vwTree"))->click();
    grid->SelectRow(1);
    SaveScreenshot(&form, QStringLiteral("results-tree-real"));
    form.findChild<QPushButton*>(QStringLiteral("vwTable"))->click();

    // The preview: the category pie without a focused row, a picture in the
    // side panel, then both panes of the tree view.
    AppSettings().SetEnablePreview(false);
    grid->clearSelection();
    // Clearing the selection does not clear the current index, so the focused row has to be
    // removed separately for the chart to show.
    grid->setCurrentIndex(QModelIndex());
    // Preview was set to off just before, so the click starts from a known state whatever the
    // setting held.
    form.findChild<QPushButton*>(QStringLiteral("imgPreview"))->click();
    // Measures real time, 600 ms by the clock, and handles events throughout so that the preview
    // can load and draw.
    const auto settle = [] {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 600) {
            QApplication::processEvents();
            QThread::msleep(10);
        }
    };
    settle();
    SaveScreenshot(&form, QStringLiteral("results-preview-chart"));
    // Finds the row of the given picture, counting from 0: pictureRow(1) is the second row whose
    // name starts with "IMG_2041". The counter goes up only on a matching name, because && stops
    // before it otherwise. With too few matches the result is row 0.
    const auto pictureRow = [grid](int AOccurrence) {
        int seen = 0;
        for (int row = 0; row < grid->Model().rowCount(); ++row)
            if (grid->Model().CellText(row, colFileName).startsWith(QLatin1String("IMG_2041")) && seen++ == AOccurrence)
                return row;
        return 0;
    };
    grid->SelectRow(pictureRow(1));
    settle();
    SaveScreenshot(&form, QStringLiteral("results-preview-table"));
    form.findChild<QPushButton*>(QStringLiteral("vwTree"))->click();
    settle();
    // Looked up again, since the tree view need not have the picture in the same row as the table.
    grid->SelectRow(pictureRow(1));
    settle();
    SaveScreenshot(&form, QStringLiteral("results-preview-tree"));
    const TAppThemeMode theme = AppSettings().AppTheme();
    AppSettings().SetAppTheme(TAppThemeMode::Dark);
    settle();
    SaveScreenshot(&form, QStringLiteral("results-preview-tree-dark"));
    AppSettings().SetAppTheme(theme);
    form.findChild<QPushButton*>(QStringLiteral("vwTable"))->click();
    AppSettings().SetEnablePreview(false);

    // A Trash action held at its first file: its progress in the results'
    // place, the view buttons where they were.
    std::atomic<bool> release = false;
    TFileOpsFaults faults;
    // Holds the action until release is set, or for 20 seconds at most. It sleeps without handling
    // events, so the timer below can fire only if this hook runs on a thread other than the
    // window's. It refers to release, which is declared earlier and so outlives the scope object
    // that installs the hook.
    faults.OnTrash = [&release](const QString&) {
        QElapsedTimer held;
        held.start();
        while (!release && held.elapsed() < 20000)
            QThread::msleep(5);
        return 0;
    };
    const TFileOpsFaults::TScope seam(faults);
    ScanEngine().AutoSelect(17, EmptyAutoSelectParams, true);
    // Set before the click, so that the timer is already running when the action starts. With the
    // form as context, the call is dropped if the form is gone. The picture comes first and
    // release second, or the action could finish before it is photographed.
    QTimer::singleShot(500, &form, [&form, &release] {
        SaveScreenshot(&form, QStringLiteral("results-action-progress"));
        release = true;
    });
    // Must be in place before btnTrash is clicked: it picks the recycle option and confirms, so
    // the action starts without a user.
    const TScopedModalAnswerer answer([](QDialog& ADialog) {
        if (auto* dialog = qobject_cast<TfmDeleteSelected*>(&ADialog)) {
            dialog->rbRecycle->setChecked(true);
            dialog->btnYes->click();
        }
    });
    form.findChild<QPushButton*>(QStringLiteral("btnTrash"))->click();
    // Lets the hook go even if the timer has not fired by the time the click returns, so that it
    // does not wait out its limit.
    release = true;
});

} // namespace
