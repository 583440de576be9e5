/*
 * Renders the hash calculator and the folder comparison in both themes, working on real files.
 * Each render function sets the theme, fills a temporary folder, lets the form work on it while
 * events are processed, and saves the picture. The temporary folder is declared before the form,
 * so it is removed only after the form is gone.
 */
#include "Screenshots.h"

#include "Common.MainThread.h"
#include "aAppStyles.h"
#include "frFileSync.h"
#include "qvlFileSync.h"
#include "qvlHashCalc.h"
#include "uAppSettings.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>

namespace {

void UseTheme(bool ADark)
{
    RegisterAppFonts();
    AppSettings().SetAppTheme(ADark ? TAppThemeMode::Dark : TAppThemeMode::Light);
    ApplyAppAppearance(nullptr, ADark);
}

void Write(const QString& APath, const QByteArray& AContent, qint64 AAgeDays = 0)
{
    QDir().mkpath(QFileInfo(APath).absolutePath());
    QFile file(APath);
    if (file.open(QIODevice::WriteOnly))
        file.write(AContent);
    file.close();
    // Reopened for reading and writing because write-only would empty the file again. The time is
    // set after the content is written and closed, since writing would move it on.
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(QDateTime::currentDateTime().addDays(-AAgeDays), QFileDevice::FileModificationTime);
}

void WaitUntil(const std::function<bool()>& ADone)
{
    // After 20 seconds the wait ends without an error, and the caller goes on with whatever state
    // was reached.
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + 20000;
    WaitWithEvents([&] { return ADone() || QDateTime::currentMSecsSinceEpoch() > until; }, 5);
}

void RenderHashCalc(bool ADark, const char* AName)
{
    UseTheme(ADark);
    QTemporaryDir dir;
    const QStringList names = {"holiday.jpg", "notes.txt", "backup.tar"};
    TfmHashCalc form;
    for (int i = 0; i < names.size(); ++i) {
        // The sizes grow with the square of the position: 1,000, 4,000 and 9,000 bytes, filled
        // with a, b and c.
        Write(dir.filePath(names[i]), QByteArray(1000 * (i + 1) * (i + 1), char('a' + i)));
        form.AddFile(dir.filePath(names[i]));
    }
    WaitUntil([&] {
        for (int r = 0; r < form.sgFiles->rowCount(); ++r)
            if (form.sgFiles->item(r, TfmHashCalc::scCRC32)->text().isEmpty())
                return false;
        return true;
    });
    SaveScreenshot(&form, QLatin1String(AName));
}

void RenderFileSync(bool ADark, const char* AName)
{
    UseTheme(ADark);
    QTemporaryDir dir;
    const QString left = dir.filePath("Photos");
    const QString right = dir.filePath("Photos backup");
    // The pairs cover the different outcomes: newer on the left, equal on both sides, present on
    // one side only, and newer on the right.
    Write(left + "/2024/beach.jpg", "beach, edited", 1);
    Write(right + "/2024/beach.jpg", "beach", 30);
    Write(left + "/2024/sunset.jpg", "sunset", 30);
    Write(right + "/2024/sunset.jpg", "sunset", 30);
    Write(left + "/2025/snow.jpg", "snow", 5);
    Write(right + "/drafts/a.txt", "draft", 3);
    Write(left + "/index.html", "<html></html>", 2);
    Write(right + "/index.html", "<html></html>", 2);
    Write(left + "/readme.txt", "left readme", 2);
    Write(right + "/readme.txt", "right readme!", 9);
    Write(right + "/thumbs.db", "x", 9);

    TfmFileSync form;
    TfrFileSync& frame = *form.FFileSync;
    frame.FPanels[pnLeft]->setEditText(left);
    frame.FPanels[pnRight]->setEditText(right);
    frame.btnCompareClick();
    // Being idle is not enough, as the frame has nothing to show until the left grid holds rows.
    WaitUntil([&] { return !frame.IsRunning() && !frame.GridContent(pnLeft).empty(); });
    SaveScreenshot(&form, QLatin1String(AName));
}

const TScreenshotScene hashLight("hash-calculator-light", [] { RenderHashCalc(false, "hash-calculator-light"); });
const TScreenshotScene hashDark("hash-calculator-dark", [] { RenderHashCalc(true, "hash-calculator-dark"); });
const TScreenshotScene syncLight("file-sync-light", [] { RenderFileSync(false, "file-sync-light"); });
const TScreenshotScene syncDark("file-sync-dark", [] { RenderFileSync(true, "file-sync-dark"); });

} // namespace
