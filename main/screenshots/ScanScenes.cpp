/*
 * Renders a running scan, its finished summary and the result grid and tree without scanning
 * anything. TScanSceneEngine answers the form's questions from two flags and a prepared snapshot.
 * The engine does not announce a change itself, so RenderScan first sets the flags and then sends
 * the matching status message, in that order, as the form may query the engine while handling the
 * message.
 */
#include "Screenshots.h"

#include "Common.Messaging.h"
#include "qvlMain.h"
#include "uAppSettings.h"
#include "uScanTypes.Items.h"
#include "uScanTypes.Messages.h"

#include <QDir>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// A local-file engine with a running scan and then a result of four groups.
class TScanSceneEngine final : public IMainFormEngine
{
public:
    // Builds the snapshot once. The rows hold raw pointers to items owned by FItems; those are
    // separate heap objects, so the pointers stay valid while the vector grows.
    TScanSceneEngine()
    {
        // Files with the same Group number form one duplicate group and are listed next to each
        // other with equal sizes.
        struct TFile { const char* Name; const char* Path; std::int64_t Size; int Group; };
        const TFile files[] = {
            {"IMG_2041.jpg", "/home/maria/Pictures/2023/Holiday/", 4'812'334, 1},
            {"IMG_2041 (1).jpg", "/home/maria/Downloads/", 4'812'334, 1},
            {"IMG_2041.jpg", "/media/backup/Pictures/Holiday/", 4'812'334, 1},
            {"report-final.pdf", "/home/maria/Documents/Work/", 1'204'118, 2},
            {"report-final (copy).pdf", "/home/maria/Desktop/", 1'204'118, 2},
            {"song.flac", "/home/maria/Music/Album/", 31'442'001, 3},
            {"song.flac", "/media/backup/Music/Album/", 31'442'001, 3},
            {"notes.txt", "/home/maria/Documents/", 2'204, 4},
            {"notes.txt", "/home/maria/Documents/old/", 2'204, 4},
        };
        int index = 0;
        for (const TFile& file : files) {
            FItems.push_back(std::make_unique<TFileInfo>());
            TResultRow row;
            row.Item = FItems.back().get();
            row.Name = QString::fromUtf8(file.Name);
            row.DisplayPath = QString::fromUtf8(file.Path);
            row.Size = file.Size;
            row.GroupNo = file.Group;
            // Gives the rows different times: row 0 is 1 March 2024 at 09:15, row 8 is 9 March at
            // 09:23.
            row.Modified = QDateTime(QDate(2024, 3, 1 + index), QTime(9, 15 + index, 0));
            // These are positions in the table above, as are the ones after the loop, so adding or
            // moving a file means adjusting them. Rows 1 and 2 leave row 0 of group 1 unchecked,
            // and row 4 leaves row 3 of group 2.
            row.Checked = index == 1 || index == 2 || index == 4;
            row.Master = index == 5;
            row.Resolved = index == 8;
            FSnapshot.Rows.push_back(row);
            ++index;
        }
        FSnapshot.Rows[3].SymLink = true;
        // A group whose every copy is selected shows as unsafe.
        FSnapshot.Rows[5].Unsafe = FSnapshot.Rows[6].Unsafe = true;
        // Created once, so repeated queries report the same identity for the same data.
        FSnapshot.DataGuid = QUuid::createUuid();
    }

    // Set from outside by RenderScan. While Results is false, the engine reports no duplicates, an
    // empty snapshot and a null id, which also holds during the running scan.
    bool Running = false;
    bool Results = false;

    bool IsAvailableScanMode(TComparisonMode) const override { return true; }
    void SetScanMode(TComparisonMode) override {}
    TScannerFeatures SupportedFeatures() const override
    {
        return {sfLocalFS, sfFileTypeFilter, sfPreview, sfFileMask, sfFileSizeLimits, sfUndo};
    }
    bool IsScanRunning() const override { return Running; }
    bool NoDuplicatesFound() const override { return !Results; }
    void ClearResults() override {}
    void ClearPreview(QImage*) override {}
    void UpdateFilter(bool) override {}
    void UpdateScanSettings(const TScanConfig&) override {}
    QStringList OptimizeFolders(const QStringList& Names) override { return Names; }
    TScannerProgressInfo ProgressInfo() override
    {
        // Fixed figures, so each run shows the same progress. The two durations are 12 min 34 s
        // and 6 min 41 s.
        return {ssComparing, 48'211, 312, 1'874, QStringLiteral("/home/maria/Pictures/2023/Holiday"), 63.4f, 754s, 401s};
    }
    // The returned rows still point to items in FItems, so a snapshot must not be used for longer
    // than this engine lives.
    TResultSnapshot ResultSnapshot() override { return Results ? FSnapshot : TResultSnapshot{}; }
    TSupportedAttribute SortAttribute() const override { return atGroup; }
    QUuid DataGuid() const override { return Results ? FSnapshot.DataGuid : QUuid(); }

private:
    std::vector<std::unique_ptr<TFileInfo>> FItems;
    TResultSnapshot FSnapshot;
};

void RenderScan(TAppThemeMode Theme, const char* ThemeName)
{
    AppSettings().SetAppTheme(Theme);
    auto engine = std::make_unique<TScanSceneEngine>();
    // Taken before the move below, after which engine is empty. The form holds the object from
    // then on, so this pointer is good only while the form exists.
    TScanSceneEngine* scene = engine.get();
    TfmMain form(std::move(engine));
    form.resize(1280, 800);
    const auto send = [](TScanStatus AStatus) {
        TMessageManager::DefaultManager().SendMessage(nullptr, TScanStatusMessage(AStatus));
    };
    scene->Running = true;
    send(ssStarted);
    form.SetCurrentStep(2);
    SaveScreenshot(&form, QStringLiteral("scan-running-%1").arg(QLatin1String(ThemeName)));
    // A dialog over the running scan dims all of it.
    form.Fade(true);
    SaveScreenshot(&form, QStringLiteral("scan-running-dimmed-%1").arg(QLatin1String(ThemeName)));
    // Undone before the scan ends, so that the pictures that follow are not dimmed.
    form.Fade(false);
    // Both flags change before ssFinished is sent; otherwise the form could still see a running
    // scan with no results.
    scene->Running = false;
    scene->Results = true;
    send(ssFinished);
    SaveScreenshot(&form, QStringLiteral("scan-finished-%1").arg(QLatin1String(ThemeName)));
    form.SetCurrentStep(3);
    form.AutoSizeColumns();
    SaveScreenshot(&form, QStringLiteral("results-grid-%1").arg(QLatin1String(ThemeName)));
    AppSettings().SetViewMode(vmTree);
    // The view mode is only a stored setting here, so the grid is refreshed explicitly to show it.
    form.RefreshResultsGrid();
    SaveScreenshot(&form, QStringLiteral("results-tree-%1").arg(QLatin1String(ThemeName)));
    // The settings are shared by all scenes in the run, so the table view is put back for the ones
    // that follow.
    AppSettings().SetViewMode(vmTable);
}

TScreenshotScene light("scan-light", [] { RenderScan(TAppThemeMode::Light, "light"); });
TScreenshotScene dark("scan-dark", [] { RenderScan(TAppThemeMode::Dark, "dark"); });

} // namespace
