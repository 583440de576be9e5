/*
 * Shows a preview of the focused result: a side panel or a category pie in the table view, two
 * panes in the tree view. UpdatePreview drives it: it resolves the focused row, chooses which
 * panels are visible and passes each item to Render, which readies a bitmap and asks the engine to
 * draw into it. ImageDrawn then repaints the control whose bitmap was finished. Bitmaps are known
 * to the engine by address, so an image has to be forgotten there before its bitmap is replaced or
 * destroyed. FImages and FRequests run in parallel: the same index gives a control and its last
 * request.
 */
#include "qvlMain.Preview.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "Common.TranslationSupport.h"
#include "qvlMain.Controls.h"
#include "qvlMain.ResultViews.h"
#include "qvlMain.ResultsGrid.h"
#include "qvlMain.Selection.h"
#include "uAppSettings.h"
#include "uPreviewGenerator.h"
#include "uScanEngine.h"

#include <QChart>
#include <QChartView>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPieSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

constexpr int PanelWidth = 300;
// Serves as the least width of the side panel and the chart, the least height of the tree preview,
// and the floor for the grid's share when splitter sizes are first set.
constexpr int SplitterMinimum = 200;
const QString EyeActive = QStringLiteral(":/korvane/images/EyeActive.svg");
const QString EyeInactive = QStringLiteral(":/korvane/images/EyeInactive.svg");

QVBoxLayout* NewColumn(QWidget* AParent, int AMargin, int ASpacing)
{
    auto* column = new QVBoxLayout(AParent);
    column->setContentsMargins(AMargin, AMargin, AMargin, AMargin);
    column->setSpacing(ASpacing);
    return column;
}

QLabel* NewPreviewLabel(QWidget* AParent, const char* AName, int APixelSize, bool ABold = false)
{
    QLabel* label = NewLabel(AParent, AName);
    QFont font = label->font();
    font.setPixelSize(APixelSize);
    font.setBold(ABold);
    label->setFont(font);
    return label;
}

} // namespace

// ---- The image control --------------------------------------------------------------

TPreviewImage::TPreviewImage(QWidget* AParent) : QWidget(AParent)
{
    setMinimumSize(64, 64);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The QImage is reallocated only when size or format differ; otherwise the old pixels are painted
// over. The address returned by Bitmap() stays the same either way, but the pixel memory may not,
// so Render forgets the older requests before calling this.
void TPreviewImage::PrepareBitmap()
{
    // The floor of 64 matches the one in Render's request key, so the key and the bitmap agree on
    // the size even before the control has been laid out.
    const QSize size = this->size().expandedTo(QSize(64, 64));
    if (FBitmap.size() != size || FBitmap.format() != QImage::Format_ARGB32)
        FBitmap = QImage(size, QImage::Format_ARGB32);
    FBitmap.fill(Qt::white);
    update();
}

// Leaves a null image, which paintEvent skips and which Render takes as a sign that a matching
// request may have to be made again.
void TPreviewImage::ClearBitmap()
{
    FBitmap = QImage();
    update();
}

void TPreviewImage::paintEvent(QPaintEvent*)
{
    if (FBitmap.isNull() || FBitmap.width() <= 0 || FBitmap.height() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A drawing made for another size (the control was resized since) is
    // fitted, never stretched out of shape.
    QSize fitted = FBitmap.size();
    if (fitted.width() > width() || fitted.height() > height())
        fitted.scale(size(), Qt::KeepAspectRatio);
    // Centres the picture. A 400x200 bitmap in a 200x200 control is scaled to 200x100 and drawn at
    // (0, 50); a 100x100 bitmap in a 300x200 control keeps its size and is drawn at (100, 50).
    const QRect target((width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(),
                       fitted.height());
    painter.drawImage(target, FBitmap);
}

// ---- The panels ---------------------------------------------------------------------

TPreviewPanel::TPreviewPanel(TScanEngine& AEngine, TResultSelection& ASelection, THost AHost, QPushButton* AEyeButton,
                             QSplitter* APreviewSplitter, QSplitter* ATreePreviewSplitter)
    : FEngine(AEngine)
    , FSelection(ASelection)
    , FHost(std::move(AHost))
    , imgPreview(AEyeButton)
    , PreviewSplitter(APreviewSplitter)
    , TreePreviewSplitter(ATreePreviewSplitter)
{
    setObjectName(QStringLiteral("PreviewPanel"));
    imgPreviewGlowEffect = new QGraphicsDropShadowEffect(imgPreview);
    imgPreviewGlowEffect->setObjectName(QStringLiteral("imgPreviewGlowEffect"));
    imgPreviewGlowEffect->setOffset(0, 0);
    imgPreviewGlowEffect->setBlurRadius(12);
    imgPreview->setGraphicsEffect(imgPreviewGlowEffect);
    connect(imgPreview, &QPushButton::clicked, this, [this] { imgPreviewClick(); });

    // The panels have to be built before the image list and the event filters below, since those
    // use the controls and splitter handles that the builders create.
    BuildSidePanel(PreviewSplitter);
    BuildChart(PreviewSplitter);
    BuildTreePanel(TreePreviewSplitter);
    // The order fixes the index of each image's entry in FRequests. These are plain pointers; the
    // controls belong to their parent widgets.
    FImages = {PreviewImage, PaneLeft.Image, PaneRight.Image};
    // Counting starts at 1 because QSplitter's handle 0 sits before the first widget and stays
    // hidden, so it can't be dragged.
    for (QSplitter* splitter : {PreviewSplitter, TreePreviewSplitter})
        for (int i = 1; i < splitter->count(); ++i)
            splitter->handle(i)->installEventFilter(this);
    gplPreview->installEventFilter(this);

    FEngine.Viewer().SetDrawnHandler([this](QImage* ABitmap, TFileInfo*) { ImageDrawn(ABitmap); });
    StyleEye(AppSettings().EnablePreview());
    // Hides the panels until the first UpdatePreview that passes its checks. It may clear the side
    // image, so it needs both the controls and FImages.
    ShowPreviewPanel(false);
}

// Reads each image's bitmap address, so the panel object must be destroyed while the image
// controls still exist.
TPreviewPanel::~TPreviewPanel()
{
    // The generator outlives the window: it must hold nothing of ours.
    FEngine.Viewer().SetDrawnHandler({});
    for (TPreviewImage* image : FImages)
        FEngine.Viewer().Forget(image->Bitmap());
}

void TPreviewPanel::BuildSidePanel(QSplitter* AParent)
{
    ltPreview = NewControl<QWidget>(AParent, "ltPreview");
    ltPreview->setMinimumWidth(SplitterMinimum);
    auto* column = NewColumn(ltPreview, 8, 6);
    lbPreview = NewPreviewLabel(ltPreview, "lbPreview", 18, true);
    column->addWidget(lbPreview);
    ltPreviewTop = NewControl<QWidget>(ltPreview, "ltPreviewTop");
    auto* top = new QGridLayout(ltPreviewTop);
    top->setContentsMargins(0, 0, 0, 0);
    top->setHorizontalSpacing(8);
    txtFileInfo = NewPreviewLabel(ltPreviewTop, "txtFileInfo", 13);
    txtFileInfo->setWordWrap(true);
    txtCountFound = NewPreviewLabel(ltPreviewTop, "txtCountFound", 26, true);
    txtFound = NewPreviewLabel(ltPreviewTop, "txtFound", 12);
    txtCountSelected = NewPreviewLabel(ltPreviewTop, "txtCountSelected", 26, true);
    txtSelected = NewPreviewLabel(ltPreviewTop, "txtSelected", 12);
    txtSelected->setWordWrap(true);
    // The selected count is the one to watch: red whatever the theme.
    for (QLabel* red : {txtCountSelected, txtSelected})
        red->setStyleSheet(QStringLiteral("color: #FF0000;"));
    // The file text spans all four columns. Below it each count is right-aligned next to its
    // caption, and the caption columns 1 and 3 share the spare width.
    top->addWidget(txtFileInfo, 0, 0, 1, 4);
    top->addWidget(txtCountFound, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(txtFound, 1, 1);
    top->addWidget(txtCountSelected, 1, 2, Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(txtSelected, 1, 3);
    top->setColumnStretch(1, 1);
    top->setColumnStretch(3, 1);
    column->addWidget(ltPreviewTop);
    PreviewImage = NewControl<TPreviewImage>(ltPreview, "PreviewImage");
    // The only entry with a stretch factor, so the picture takes the height that the labels leave.
    column->addWidget(PreviewImage, 1);
    AParent->addWidget(ltPreview);
    AParent->setStretchFactor(AParent->indexOf(ltPreview), 0);
}

void TPreviewPanel::BuildChart(QSplitter* AParent)
{
    ltChart = NewControl<QWidget>(AParent, "ltChart");
    ltChart->setMinimumWidth(SplitterMinimum);
    auto* column = NewColumn(ltChart, 4, 0);
    ChartSeries = new QPieSeries(ltChart);
    ChartSeries->setObjectName(QStringLiteral("ChartSeries"));
    // Created without a parent because ownership passes on: addSeries gives the series to the
    // chart, and the QChartView takes the chart.
    auto* chart = new QChart;
    chart->addSeries(ChartSeries);
    chart->setMargins(QMargins(0, 0, 0, 0));
    // The chart's own legend lays its entries out in one row and cuts them
    // short ("Docu...") in a panel this narrow: the legend under it is ours,
    // in as many rows as the categories need.
    chart->legend()->hide();
    StatsChart = new QChartView(chart, ltChart);
    StatsChart->setObjectName(QStringLiteral("StatsChart"));
    StatsChart->setRenderHint(QPainter::Antialiasing);
    column->addWidget(StatsChart, 1);
    ltChartLegend = NewControl<QWidget>(ltChart, "ltChartLegend");
    auto* legend = new QGridLayout(ltChartLegend);
    legend->setContentsMargins(12, 4, 12, 8);
    legend->setHorizontalSpacing(12);
    legend->setVerticalSpacing(4);
    column->addWidget(ltChartLegend);
    lbNothingToPreview = NewLabel(ltChart, "lbNothingToPreview", QStringLiteral("Nothing to preview"));
    lbNothingToPreview->setAlignment(Qt::AlignCenter);
    column->addWidget(lbNothingToPreview);
    AParent->addWidget(ltChart);
    AParent->setStretchFactor(AParent->indexOf(ltChart), 0);
    // The side panel and the chart are never shown together, so one PanelWidth is subtracted, not
    // two. A 1000 pixel splitter leaves 700 for the grid; a 400 pixel one would leave 100, so the
    // minimum of 200 is used.
    const int grid = std::max(SplitterMinimum, AParent->width() - PanelWidth);
    // Sizes are given in widget order, which expects the grid to be the one widget in the splitter
    // ahead of the side panel and the chart.
    AParent->setSizes({grid, PanelWidth, PanelWidth});
}

void TPreviewPanel::BuildTreePanel(QSplitter* AParent)
{
    ltTreePreview = NewControl<QWidget>(AParent, "ltTreePreview");
    ltTreePreview->setMinimumHeight(SplitterMinimum);
    auto* column = NewColumn(ltTreePreview, 4, 0);
    gplPreview = NewControl<QWidget>(ltTreePreview, "gplPreview");
    auto* panes = new QGridLayout(gplPreview);
    panes->setContentsMargins(0, 0, 0, 0);
    panes->setHorizontalSpacing(8);
    PaneLeft = BuildPane(gplPreview, QStringLiteral("Left"));
    PaneRight = BuildPane(gplPreview, QStringLiteral("Right"));
    // BuildPane returns the inner frame, while the widget that belongs in the grid is the column
    // around it, reached as the frame's parent.
    panes->addWidget(PaneLeft.Frame->parentWidget(), 0, 0);
    panes->addWidget(PaneRight.Frame->parentWidget(), 0, 1);
    panes->setColumnStretch(0, 1);
    panes->setColumnStretch(1, 1);
    column->addWidget(gplPreview);
    // Inserted at index 0, so the preview comes before the grid; the stretch factors then give
    // extra height to the grid alone. With a height of 800 the sizes are 260 and 540.
    AParent->insertWidget(0, ltTreePreview);
    AParent->setStretchFactor(0, 0);
    AParent->setStretchFactor(1, 1);
    AParent->setSizes({260, std::max(SplitterMinimum, AParent->height() - 260)});
}

// Builds one side of the tree view and returns pointers to its controls, which are owned by
// AParent's widget tree. ASide is appended to each object name, so the left column becomes
// "ltPreviewLeft" and both panes can share this code.
TPreviewPanel::TPane TPreviewPanel::BuildPane(QWidget* AParent, const QString& ASide)
{
    // Returns a QByteArray by value. The constData() pointers taken from it below are valid only
    // until the end of the statement they appear in.
    const auto name = [&ASide](const char* ABase) { return (QLatin1String(ABase) + ASide).toLatin1(); };
    TPane pane;
    auto* column = NewControl<QWidget>(AParent, name("ltPreview").constData());
    auto* stack = NewColumn(column, 0, 0);
    pane.Frame = NewControl<QFrame>(column, name("rcPreview").constData());
    auto* inside = NewColumn(pane.Frame, 6, 4);
    pane.NothingToPreview = NewLabel(pane.Frame, name("lbNothingToPreview").constData(),
                                     QStringLiteral("Nothing to preview"));
    pane.NothingToPreview->setAlignment(Qt::AlignCenter);
    pane.Activity = NewControl<QProgressBar>(pane.Frame, name("aiPreview").constData());
    pane.Activity->setRange(0, 0);   // busy, no amount
    pane.Activity->setTextVisible(false);
    pane.Activity->setMaximumHeight(6);
    pane.Activity->hide();
    pane.Image = NewControl<TPreviewImage>(pane.Frame, name("imgPreview").constData());
    pane.Info = NewLabel(pane.Frame, name("txtPreviewInfo").constData());
    pane.Info->setAlignment(Qt::AlignCenter);
    pane.FileName = NewLabel(pane.Frame, name("txtPreviewFileName").constData());
    pane.FileName->setAlignment(Qt::AlignCenter);
    inside->addWidget(pane.NothingToPreview);
    inside->addWidget(pane.Activity);
    inside->addWidget(pane.Image, 1);
    inside->addWidget(pane.Info);
    inside->addWidget(pane.FileName);
    stack->addWidget(pane.Frame);
    return pane;
}

bool TPreviewPanel::PreviewSupported() const
{
    return FEngine.Registry().SupportedFeatures().Contains(sfPreview);
}

void TPreviewPanel::StyleEye(bool AOn)
{
    imgPreview->setIcon(QIcon(AOn ? EyeActive : EyeInactive));
    imgPreviewGlowEffect->setColor(AOn ? QColor(0x00, 0xE5, 0xFF) : QColor(0x55, 0x55, 0x55));
}

void TPreviewPanel::imgPreviewClick()
{
    // The setting is stored before the panels are refreshed because UpdatePreview reads it again
    // and would return at once if it were still off.
    const bool on = !AppSettings().EnablePreview();
    AppSettings().SetEnablePreview(on);
    ShowPreviewPanel(on);
}

// Switching on only styles the eye and calls UpdatePreview, so outside the results step the panels
// stay as they were. Switching off hides all three panels but clears just the side image; the tree
// panes keep their bitmaps and request keys, so the same items at the same size need no new
// drawing later.
void TPreviewPanel::ShowPreviewPanel(bool AShow)
{
    StyleEye(AShow);
    if (AShow) {
        // The splitters' handles show with the panels they border.
        UpdatePreview();
        return;
    }
    if (PreviewSupported())
        ClearPreviewImage();
    for (QWidget* panel : {ltTreePreview, ltPreview, ltChart})
        panel->hide();
}

// Does nothing unless the setting is on, the host is at step 3 and the engine supports previews.
// Exactly one of the three panels is made visible: the tree panes in tree mode, otherwise the side
// panel for a current item or the chart without one.
void TPreviewPanel::UpdatePreview()
{
    if (!AppSettings().EnablePreview() || FHost.CurrentStep() != 3 || !PreviewSupported())
        return;
    Guarded("Failed to update preview", [&] {
        // Called for its effect, as the result is dropped. CurrentItem and CurrentPair are read
        // only afterwards, so they follow the selected row.
        FSelection.GetFocusedItem(FHost.SelectedRow());
        const bool tree = AppSettings().ViewMode() == vmTree;
        TFileInfo* current = FEngine.Results().CurrentItem();
        ltTreePreview->setVisible(tree);
        ltPreview->setVisible(!tree && current != nullptr);
        ltChart->setVisible(!tree && current == nullptr);
        if (tree) {
            const auto [first, focused] = FEngine.Results().CurrentPair();
            ShowPane(PaneLeft, first);
            ShowPane(PaneRight, focused);
        } else if (current != nullptr) {
            ShowTableItem(*current);
        } else {
            FillChart();
        }
        // Evaluated after FillChart, so the slice count is up to date. isVisible() is also false
        // while a parent is hidden, so the message needs a chart that is really on screen, no
        // result files and no slices.
        const bool nothing = ltChart->isVisible() && FEngine.Results().Files().empty() && ChartSeries->count() == 0 && !tree;
        lbNothingToPreview->setVisible(nothing);
        StatsChart->setVisible(!nothing);
        if (nothing) {
            lbNothingToPreview->raise();
            ForgetImage(PreviewImage);
            PreviewImage->ClearBitmap();
        }
    });
}

void TPreviewPanel::ShowPane(TPane& APane, TFileInfo* AItem)
{
    APane.NothingToPreview->setVisible(AItem == nullptr);
    APane.Image->setVisible(AItem != nullptr);
    // An empty pane also drops its pending request, otherwise a late drawing for the previous item
    // could still arrive and the progress bar would have nothing to wait for.
    if (AItem == nullptr) {
        APane.FileName->clear();
        APane.Info->clear();
        APane.Image->setToolTip(QString());
        ForgetImage(APane.Image);
        APane.Image->ClearBitmap();
        APane.Activity->hide();
        return;
    }
    APane.FileName->setText(AItem->DisplayName());
    const TFileSizeUnits units = AppSettings().FileSizeUnits();
    APane.Info->setText(AItem->ShortHint(units));
    // The long hint goes through PlainTextHint because Qt tooltips may otherwise read text that
    // looks like markup as rich text.
    APane.Image->setToolTip(PlainTextHint(AItem->LongHint(units)));
    Render(APane.Image, *AItem);
}

// Fills the side panel. Captions are translated on each call, and an item without a group shows 0
// for both counts.
void TPreviewPanel::ShowTableItem(TFileInfo& AItem)
{
    lbPreview->setText(Translate(QStringLiteral("Preview")));
    txtFileInfo->setText(AItem.Name());
    txtFound->setText(Translate(QStringLiteral("duplicates")) + QLatin1Char('\n') + Translate(QStringLiteral("in group")));
    txtSelected->setText(Translate(QStringLiteral("duplicates selected")));
    const TGroup* group = AItem.Group();
    txtCountFound->setText(QString::number(group ? group->VisibleCount() : 0));
    txtCountSelected->setText(QString::number(group ? group->CheckedCount() : 0));
    Render(PreviewImage, AItem);
}

void TPreviewPanel::FillChart()
{
    ChartSeries->clear();
    const TResultStats stats = FEngine.Results().GetResultStats();
    // Categories count from 1 while the statistics and colours are indexed from 0, so category 3
    // reads entry 2. Categories without files get no slice and therefore no legend entry.
    for (int category = 1; category <= ResultCategoryCount; ++category) {
        const TResultStat& stat = stats.at(static_cast<size_t>(category - 1));
        if (stat.Count <= 0)
            continue;
        QPieSlice* slice = ChartSeries->append(CategoryCaption(category), static_cast<qreal>(stat.Count));
        // "All" never has a count of its own; were it to, it stays uncoloured.
        const QColor colour =
            category == 1 ? QColor(Qt::transparent) : QColor::fromRgb(CategoryColors.at(static_cast<size_t>(category - 1)));
        slice->setColor(colour);
        slice->setBorderColor(colour);
        slice->setLabelVisible(false);
    }
    FillChartLegend();
}

void TPreviewPanel::FillChartLegend()
{
    auto* grid = static_cast<QGridLayout*>(ltChartLegend->layout());
    // takeAt removes the layout item but does not delete it or its widget, so both are deleted
    // here. Taking index 0 each time empties the grid without skipping entries.
    while (QLayoutItem* item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    constexpr int columns = 2;
    const QList<QPieSlice*> slices = ChartSeries->slices();
    for (int i = 0; i < slices.size(); ++i) {
        auto* entry = new QWidget(ltChartLegend);
        auto* row = new QHBoxLayout(entry);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        auto* mark = new QFrame(entry);
        mark->setFixedSize(10, 10);
        // The colour comes from the slice itself, so the legend has to be filled after FillChart
        // has coloured the slices.
        mark->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(slices[i]->color().name()));
        auto* caption = new QLabel(slices[i]->label(), entry);
        caption->setObjectName(QStringLiteral("txtChartLegend"));
        caption->setTextFormat(Qt::PlainText);
        row->addWidget(mark);
        row->addWidget(caption, 1);
        // Fills two columns row by row: slice 0 goes to row 0, column 0, slice 1 to row 0, column
        // 1, and slice 3 to row 1, column 1.
        grid->addWidget(entry, i / columns, i % columns);
        entry->show();
    }
    ltChartLegend->setVisible(!slices.isEmpty());
}

// The request counts as repeated only if item, full name and size all match and the bitmap is
// present or still being drawn. A resized control thus gets a new drawing, while a plain refresh
// does not.
void TPreviewPanel::Render(TPreviewImage* AImage, TFileInfo& AItem)
{
    // For a control outside FImages the index equals the array size; the checks below then skip
    // the key, and the image is drawn on every call.
    const auto index = static_cast<size_t>(std::find(FImages.begin(), FImages.end(), AImage) - FImages.begin());
    const TRequestKey key{&AItem, AItem.FullName(), AImage->size().expandedTo(QSize(64, 64))};
    // Asked again while the same drawing is under way (a refresh before the
    // generator got to it), it would only be drawn twice.
    if (index < FRequests.size() && FRequests[index] == key
        && (!AImage->Picture().isNull() || FEngine.Viewer().IsUnderWay(AImage->Bitmap())))
        return;
    // Older requests for this image must not land after this one.
    ForgetImage(AImage);
    // ForgetImage has to come before this, as the pixels may be replaced here, and before the key
    // is stored, as it resets that key.
    AImage->PrepareBitmap();
    if (index < FRequests.size())
        FRequests[index] = key;
    // Only the tree panes have a progress bar. It runs until ImageDrawn reports this bitmap or the
    // pane is cleared.
    if (AImage == PaneLeft.Image)
        PaneLeft.Activity->show();
    else if (AImage == PaneRight.Image)
        PaneRight.Activity->show();
    FEngine.GeneratePreview(&AItem, AImage->Bitmap());
}

// Drops the engine's pending work for the bitmap and resets the request key, so the next Render
// can't mistake the image for up to date. The pixels are left alone; callers clear or refill them
// afterwards.
void TPreviewPanel::ForgetImage(TPreviewImage* AImage)
{
    FEngine.Viewer().Forget(AImage->Bitmap());
    const auto index = static_cast<size_t>(std::find(FImages.begin(), FImages.end(), AImage) - FImages.begin());
    if (index < FRequests.size())
        FRequests[index] = {};
}

// Finds the finished control by comparing bitmap addresses, which works because each control keeps
// one QImage member for life. A bitmap that matches none of the controls is ignored.
void TPreviewPanel::ImageDrawn(QImage* ABitmap)
{
    for (TPane* pane : {&PaneLeft, &PaneRight})
        if (pane->Image->Bitmap() == ABitmap)
            pane->Activity->hide();
    for (TPreviewImage* image : FImages)
        if (image->Bitmap() == ABitmap)
            image->update();
}

void TPreviewPanel::ClearPreviewImage()
{
    // The engine lets go of the bitmap before it is emptied, so nothing is left pointing at pixels
    // that ClearBitmap releases.
    FEngine.ClearPreview(PreviewImage->Bitmap());
    ForgetImage(PreviewImage);
    PreviewImage->ClearBitmap();
}

void TPreviewPanel::ClearAllImages()
{
    for (TPreviewImage* image : FImages) {
        FEngine.ClearPreview(image->Bitmap());
        ForgetImage(image);
        image->ClearBitmap();
    }
    // With the requests forgotten, no ImageDrawn call is expected for them, so the progress bars
    // have to be hidden here.
    PaneLeft.Activity->hide();
    PaneRight.Activity->hide();
}

bool TPreviewPanel::eventFilter(QObject* Watched, QEvent* Event)
{
    // gplPreview shares this filter with the splitter handles, so it is handled first and returns;
    // mouse events on it must not count as a drag. A resize changes the size in Render's key,
    // which is what leads to a new drawing.
    if (Watched == gplPreview) {
        if (Event->type() == QEvent::Resize && FHost.CurrentStep() == 3)
            UpdatePreview();
        return false;
    }
    // A splitter drag: the picture goes while the panels move and is drawn
    // again once, for the size they end with.
    if (Event->type() == QEvent::MouseButtonPress)
        ClearAllImages();
    else if (Event->type() == QEvent::MouseButtonRelease)
        UpdatePreview();
    // Returning false lets the handle process the event too; returning true would stop the
    // splitter from being dragged.
    return false;
}

// The legend's style sheet sits on its container, so captions that FillChartLegend creates later
// take the theme's text colour without another call. The coloured marks carry their own sheet.
void TPreviewPanel::ApplyTheme(bool ADark)
{
    if (QChart* chart = StatsChart->chart()) {
        const QColor background = ADark ? QColor(0x38, 0x38, 0x38) : QColor(0xFB, 0xFB, 0xFB);
        chart->setBackgroundBrush(background);
        StatsChart->setBackgroundBrush(background);
        ltChartLegend->setStyleSheet(QStringLiteral("QWidget#ltChartLegend { background: %1; } QLabel { color: %2; }")
                                         .arg(background.name(), ADark ? QStringLiteral("#AAAAAA")
                                                                       : QStringLiteral("#000000")));
    }
}
