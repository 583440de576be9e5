// The preview beside and above the results grid: which panel shows when, what
// it shows, and that drawings go through the scanner and never land late.

#include "GridTestSupport.h"
#include "ScanWindowTestSupport.h"

#include "../../scan/ScanEngineFakes.h"
#include "qvlMain.Preview.h"
#include "qvlMain.ResultsGrid.h"
#include "uFilePreview.h"
#include "uPreviewGenerator.h"

#include <QLabel>
#include <QChart>
#include <QChartView>
#include <QPieSeries>
#include <QPushButton>

#include <algorithm>
#include <functional>
#include <thread>

using namespace grid_test;

namespace {

// The window over an engine of in-memory items: a group of two, a group of
// three.
class PreviewPanel : public GridWindowTest
{
protected:
    void SetUp() override
    {
        GridWindowTest::SetUp();
        AppSettings().SetEnablePreview(true);
        AppSettings().SetViewMode(vmTable);
    }

    // The window over the scanner's items: by default a group of two
    // documents and one of three music files.
    void Build(TScannerFeatures AFeatures = {sfLocalFS, sfFileTypeFilter, sfPreview},
               const std::function<void(engine_test::TTreeScanner&)>& AItems = {})
    {
        Setup = std::make_unique<engine_test::TEngineSetup>(AFeatures);
        auto& scanner = *Setup->Scanner;
        if (AItems) {
            AItems(scanner);
        } else {
            scanner.Add(QStringLiteral("/d/a/"), {QStringLiteral("x.txt"), 10});
            scanner.Add(QStringLiteral("/d/b/"), {QStringLiteral("y.txt"), 10});
            scanner.Add(QStringLiteral("/d/b/"), {QStringLiteral("z.mp3"), 20});
            scanner.Add(QStringLiteral("/d/c/"), {QStringLiteral("w.mp3"), 20});
            scanner.Add(QStringLiteral("/d/e/"), {QStringLiteral("v.mp3"), 20});
        }
        Setup->Scan();
        Form = std::make_unique<TfmMain>(CreateMainFormEngine(Setup->Engine));
        Form->resize(1200, 760);
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
        ShowResults();
    }
    void TearDown() override
    {
        Form.reset();
        Setup.reset();
    }

    bool Shown(const char* AName) const { return Control<QWidget>(AName)->isVisible(); }
    QString Text(const char* AName) const { return Control<QLabel>(AName)->text(); }
    QImage* Bitmap(const char* AName) const { return Control<TPreviewImage>(AName)->Bitmap(); }
    TFileInfo* RowItem(int ARow) const { return Setup->Engine.Results().Files().at(static_cast<size_t>(ARow)); }

    void ClickRow(int ARow)
    {
        const QRect cell = Grid().visualRect(Grid().Model().index(ARow, colFileName));
        QTest::mouseClick(Grid().viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    }
    // Lets the generator's thread and the main thread finish every drawing.
    void Settle()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Setup->Engine.Viewer().PendingCount() == 0; }, 2000));
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(10);
        }
    }
    // Settle, once the image has been drawn ACount times: a drawing handed
    // to the main thread is no longer pending, yet not drawn either.
    void SettleDrawn(const char* AImage, std::size_t ACount)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return DrawnInto(Bitmap(AImage)).size() >= ACount; }, 5000)) << AImage;
        Settle();
    }
    // Whether every drawing into the image was of AItem, and there was one.
    // A pane laid out after its first drawing is drawn again at its new
    // size, so the count is not fixed.
    bool DrawnOnlyWith(const char* AImage, const TFileInfo* AItem) const
    {
        const std::vector<TFileInfo*> drawn = DrawnInto(Bitmap(AImage));
        return !drawn.empty() && std::all_of(drawn.begin(), drawn.end(), [AItem](const TFileInfo* A) { return A == AItem; });
    }
    QSize ImageSize(const char* AName) const { return Control<TPreviewImage>(AName)->size(); }
    // The items drawn into an image, in order.
    std::vector<TFileInfo*> DrawnInto(const QImage* AImage) const
    {
        std::vector<TFileInfo*> items;
        for (const auto& [item, image] : Setup->Scanner->Previews)
            if (image == AImage)
                items.push_back(item);
        return items;
    }

    std::unique_ptr<engine_test::TEngineSetup> Setup;
};

TEST_F(PreviewPanel, WithoutAFocusedRowTheTableViewShowsTheCategoryPie)
{
    Build();
    EXPECT_TRUE(Shown("imgPreview"));
    EXPECT_TRUE(Shown("ltChart"));
    EXPECT_FALSE(Shown("ltPreview"));
    EXPECT_FALSE(Shown("ltTreePreview"));
    EXPECT_FALSE(Shown("lbNothingToPreview"));
    // Two documents and three music files are duplicates.
    auto* chart = Control<QChartView>("StatsChart");
    ASSERT_EQ(chart->chart()->series().size(), 1);
    auto* series = qobject_cast<QPieSeries*>(chart->chart()->series().front());
    ASSERT_NE(series, nullptr);
    std::map<QString, qreal> slices;
    for (QPieSlice* slice : series->slices()) {
        slices[slice->label()] = slice->value();
        EXPECT_EQ(slice->color().alpha(), 255) << slice->label().toStdString();
    }
    EXPECT_EQ(slices, (std::map<QString, qreal>{{QStringLiteral("Documents"), 2}, {QStringLiteral("Music"), 3}}));
    EXPECT_EQ(series->slices().value(1)->color(), QColor(0x2A, 0xFD, 0xA9));
}

// With duplicates of every kind the pie's legend names each category in full
// in the narrow side panel ("Documents", never "Docu...").
TEST_F(PreviewPanel, ThePiesLegendNamesEveryCategoryInFull)
{
    Build({sfLocalFS, sfFileTypeFilter, sfPreview}, [](engine_test::TTreeScanner& AScanner) {
        for (const char* name : {"a.zip", "b.doc", "c.mp3", "d.jpg", "e.mp4", "f.xyz"}) {
            AScanner.Add(QStringLiteral("/d/one/"), {QLatin1String(name), 10});
            AScanner.Add(QStringLiteral("/d/two/"), {QLatin1String(name), 10});
        }
    });
    ASSERT_TRUE(Shown("ltChart"));
    QWidget* panel = Control<QWidget>("ltChart");
    EXPECT_LE(panel->width(), 320);
    QStringList captions;
    for (QLabel* caption : panel->findChildren<QLabel*>(QStringLiteral("txtChartLegend"))) {
        ASSERT_TRUE(caption->isVisible());
        captions << caption->text();
        EXPECT_GE(caption->width(), caption->fontMetrics().horizontalAdvance(caption->text()))
            << caption->text().toStdString() << " is cut";
        const QRect inPanel(caption->mapTo(panel, QPoint(0, 0)), caption->size());
        EXPECT_TRUE(panel->rect().contains(inPanel)) << caption->text().toStdString();
    }
    captions.sort();
    EXPECT_EQ(captions, QStringList({"Archives", "Documents", "Music", "Other", "Pictures", "Video"}));
}

TEST_F(PreviewPanel, AnEmptyResultHasNothingToPreview)
{
    Setup = std::make_unique<engine_test::TEngineSetup>(TScannerFeatures{sfLocalFS, sfPreview});
    Form = std::make_unique<TfmMain>(CreateMainFormEngine(Setup->Engine));
    Form->resize(1200, 760);
    Form->show();
    ShowResults();
    EXPECT_TRUE(Shown("ltChart"));
    EXPECT_TRUE(Shown("lbNothingToPreview"));
    EXPECT_FALSE(Shown("StatsChart"));
}

TEST_F(PreviewPanel, AFocusedRowShowsItsGroupAndIsDrawnThroughTheScanner)
{
    Build();
    ClickRow(3);
    SettleDrawn("PreviewImage", 1);
    TFileInfo* item = RowItem(3);
    EXPECT_TRUE(Shown("ltPreview"));
    EXPECT_FALSE(Shown("ltChart"));
    EXPECT_EQ(Text("lbPreview"), QStringLiteral("Preview"));
    EXPECT_EQ(Text("txtFileInfo"), item->Name());
    EXPECT_EQ(Text("txtFound"), QStringLiteral("duplicates\nin group"));
    EXPECT_EQ(Text("txtCountFound"), QString::number(item->Group()->Files().size()));
    EXPECT_EQ(Text("txtSelected"), QStringLiteral("duplicates selected"));
    EXPECT_EQ(Text("txtCountSelected"), QString::number(item->Group()->CheckedCount()));
    EXPECT_TRUE(DrawnOnlyWith("PreviewImage", item));
    EXPECT_TRUE(Setup->Scanner->PreviewsOnMainThread);

    // A check mark changes the selected count at once.
    item->SetIsChecked(true);
    TMessageManager::DefaultManager().SendMessage(nullptr, TSelectionChanged());
    EXPECT_EQ(Text("txtCountSelected"), QString::number(item->Group()->CheckedCount()));
}

TEST_F(PreviewPanel, TheTreeViewShowsTheGroupsFirstItemBesideTheFocusedOne)
{
    AppSettings().SetViewMode(vmTree);
    Build();
    EXPECT_TRUE(Shown("ltTreePreview"));
    EXPECT_FALSE(Shown("ltChart"));
    EXPECT_FALSE(Shown("ltPreview"));

    // The first row of a group: left pane only.
    const int first = 0;
    ASSERT_EQ(RowItem(first)->GroupNo(), RowItem(first + 1)->GroupNo());
    ClickRow(first);
    SettleDrawn("imgPreviewLeft", 1);
    EXPECT_EQ(Text("txtPreviewFileNameLeft"), RowItem(first)->DisplayName());
    EXPECT_FALSE(Shown("lbNothingToPreviewLeft"));
    EXPECT_TRUE(Shown("lbNothingToPreviewRight"));
    EXPECT_EQ(Text("txtPreviewFileNameRight"), QString());
    EXPECT_TRUE(DrawnOnlyWith("imgPreviewLeft", RowItem(first)));
    const std::size_t leftDrawings = DrawnInto(Bitmap("imgPreviewLeft")).size();
    const QSize leftDrawnSize = Bitmap("imgPreviewLeft")->size();

    // Another row of the group: the first item stays on the left.
    ClickRow(first + 1);
    SettleDrawn("imgPreviewRight", 1);
    EXPECT_EQ(Text("txtPreviewFileNameLeft"), RowItem(first)->DisplayName());
    EXPECT_EQ(Text("txtPreviewFileNameRight"), RowItem(first + 1)->DisplayName());
    EXPECT_EQ(Text("txtPreviewInfoRight"), RowItem(first + 1)->ShortHint(AppSettings().FileSizeUnits()));
    EXPECT_FALSE(Shown("lbNothingToPreviewRight"));
    EXPECT_TRUE(DrawnOnlyWith("imgPreviewRight", RowItem(first + 1)));
    // The left pane already shows its item: it is not drawn again, unless
    // showing the right pane gave it another size.
    EXPECT_TRUE(DrawnOnlyWith("imgPreviewLeft", RowItem(first)));
    if (ImageSize("imgPreviewLeft").expandedTo(QSize(64, 64)) == leftDrawnSize) {
        EXPECT_EQ(DrawnInto(Bitmap("imgPreviewLeft")).size(), leftDrawings);
    }
}

TEST_F(PreviewPanel, TheEyeSwitchesThePreviewOffAndOn)
{
    Build();
    ClickRow(0);
    Settle();
    ASSERT_TRUE(Shown("ltPreview"));
    QTest::mouseClick(Control<QPushButton>("imgPreview"), Qt::LeftButton);
    EXPECT_FALSE(AppSettings().EnablePreview());
    for (const char* panel : {"ltPreview", "ltChart", "ltTreePreview"})
        EXPECT_FALSE(Shown(panel)) << panel;
    const auto& cleared = Setup->Scanner->ClearedPreviews;
    EXPECT_NE(std::find(cleared.begin(), cleared.end(), Bitmap("PreviewImage")), cleared.end());

    QTest::mouseClick(Control<QPushButton>("imgPreview"), Qt::LeftButton);
    EXPECT_TRUE(AppSettings().EnablePreview());
    EXPECT_TRUE(Shown("ltPreview"));

    // Leaving the results and coming back shows the focused row again.
    Form->SetCurrentStep(1);
    Form->SetCurrentStep(3);
    QApplication::processEvents();
    EXPECT_TRUE(Shown("ltPreview"));
    EXPECT_EQ(Text("txtFileInfo"), RowItem(0)->Name());
}

TEST_F(PreviewPanel, AScannerWithoutPreviewsOffersNoEyeAndIsNeverAskedToClear)
{
    Build({sfLocalFS, sfFileTypeFilter});
    EXPECT_FALSE(Shown("imgPreview"));
    for (const char* panel : {"ltPreview", "ltChart", "ltTreePreview"})
        EXPECT_FALSE(Shown(panel)) << panel;
    const size_t cleared = Setup->Scanner->ClearedPreviews.size();
    AppSettings().SetEnablePreview(false);
    TMessageManager::DefaultManager().SendMessage(nullptr, TViewModeChangedMessage());
    QApplication::processEvents();
    EXPECT_EQ(Setup->Scanner->ClearedPreviews.size(), cleared);
    EXPECT_TRUE(Setup->Scanner->Previews.empty());
}

// A drawing already handed to the main thread for the row focused before is
// dropped once another row is focused: it never lands in the new row's pane.
TEST_F(PreviewPanel, ADrawingForTheRowFocusedBeforeNeverLands)
{
    Build();
    ClickRow(0);
    Settle();
    Setup->Scanner->Previews.clear();

    auto& grid = Grid();
    grid.setCurrentIndex(grid.Model().index(3, colFileName));
    // Wait, without running the main thread's queue, until the generator's
    // thread has taken the request and posted its drawing.
    for (int i = 0; i < 2000 && Setup->Engine.Viewer().PendingCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    grid.setCurrentIndex(grid.Model().index(4, colFileName));
    Settle();
    EXPECT_EQ(DrawnInto(Bitmap("PreviewImage")), std::vector<TFileInfo*>{RowItem(4)});
    EXPECT_EQ(Text("txtFileInfo"), RowItem(4)->Name());
}

// ---- Over a real scan ------------------------------------------------------------------

class PreviewOfAScan : public korvane::test::TSampleTreeWindowTest<>
{
protected:
    void PrepareSettings() override
    {
        AppSettings().SetEnablePreview(true);
        InstallFilePreviews();
    }
};

TEST_F(PreviewOfAScan, APictureShowsInTheSidePanel)
{
    QImage red(48, 32, QImage::Format_RGB32);
    red.fill(QColor(255, 0, 0));
    ASSERT_TRUE(red.save(Root + "/a/red.png"));
    ASSERT_TRUE(red.save(Root + "/b/red-copy.png"));
    ScanToResults();
    const auto& files = ScanEngine().Results().Files();
    const auto it = std::find_if(files.begin(), files.end(), [](const TFileInfo* f) { return f->Name() == "red.png"; });
    ASSERT_NE(it, files.end());
    const int row = static_cast<int>(it - files.begin());
    TResultsGrid& grid = *Form->ResultsGrid();
    const QRect cell = grid.visualRect(grid.Model().index(row, colFileName));
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    auto* image = Control<TPreviewImage>("PreviewImage");
    const auto centre = [image] {
        const QImage& picture = image->Picture();
        return picture.isNull() ? QColor() : picture.pixelColor(picture.width() / 2, picture.height() / 2);
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return centre() == QColor(255, 0, 0); }, 5000))
        << centre().name().toStdString() << " row " << row << " shown " << Control<QWidget>("ltPreview")->isVisible()
        << " size " << image->Picture().width() << "x" << image->Picture().height()
        << Control<QLabel>("txtFileInfo")->text().toStdString();
    EXPECT_EQ(Control<QLabel>("txtFileInfo")->text(), QStringLiteral("red.png"));
    EXPECT_EQ(Control<QLabel>("txtCountFound")->text(), QStringLiteral("2"));
}

} // namespace
