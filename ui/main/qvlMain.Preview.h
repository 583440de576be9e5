#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QChartView;
class QFrame;
class QGraphicsDropShadowEffect;
class QLabel;
class QPieSeries;
class QProgressBar;
class QPushButton;
class QSplitter;
class TFileInfo;
class TResultSelection;
class TScanEngine;

// An image control of the preview: shows the bitmap the preview generator
// draws into, fitted into the control and centred.
class TPreviewImage final : public QWidget
{
    Q_OBJECT

public:
    explicit TPreviewImage(QWidget* AParent = nullptr);

    // What the engine draws into; its size is the size wanted.
    QImage* Bitmap() { return &FBitmap; }
    const QImage& Picture() const { return FBitmap; }
    // A white bitmap of the control's size, ready to be drawn into.
    void PrepareBitmap();
    void ClearBitmap();

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    QImage FBitmap;
};

// The preview of the results step: the eye button, the table view's side
// panel (the focused item with its group's counts, or the category pie when
// no row is focused) and the tree view's two panes (the group's first item
// and the focused item). Pictures are drawn by the engine's preview
// generator; every request for an image first drops the older ones for it,
// so a late drawing never lands in a pane that now shows another item.
class TPreviewPanel final : public QObject
{
    Q_OBJECT

public:
    struct THost
    {
        std::function<int()> CurrentStep;
        std::function<int()> SelectedRow;
    };

    // Builds the panels into the splitters around the grid; the eye button
    // is the window's.
    TPreviewPanel(TScanEngine& AEngine, TResultSelection& ASelection, THost AHost, QPushButton* AEyeButton,
                  QSplitter* APreviewSplitter, QSplitter* ATreePreviewSplitter);
    ~TPreviewPanel() override;

    // Switches the panels on (and refreshes them) or off.
    void ShowPreviewPanel(bool AShow);
    // Refreshes the panels for the focused row, while the preview is on in
    // the results step of a scanner that previews.
    void UpdatePreview();
    // The engine forgets the side panel's image; the image is emptied.
    void ClearPreviewImage();
    // The same for every image of the panels.
    void ClearAllImages();
    // The eye button: the preview on or off.
    void imgPreviewClick();
    void ApplyTheme(bool ADark);

    // One pane of the tree view.
    struct TPane
    {
        QFrame* Frame = nullptr;
        QLabel* NothingToPreview = nullptr;
        QProgressBar* Activity = nullptr;
        TPreviewImage* Image = nullptr;
        QLabel* Info = nullptr;
        QLabel* FileName = nullptr;
    };

    QWidget* ltPreview = nullptr;
    QLabel* lbPreview = nullptr;
    QWidget* ltPreviewTop = nullptr;
    QLabel* txtFileInfo = nullptr;
    QLabel* txtCountFound = nullptr;
    QLabel* txtFound = nullptr;
    QLabel* txtCountSelected = nullptr;
    QLabel* txtSelected = nullptr;
    TPreviewImage* PreviewImage = nullptr;
    QWidget* ltChart = nullptr;
    QChartView* StatsChart = nullptr;
    QPieSeries* ChartSeries = nullptr;
    // The legend of the pie: a mark and the caption of each slice.
    QWidget* ltChartLegend = nullptr;
    QLabel* lbNothingToPreview = nullptr;
    QWidget* ltTreePreview = nullptr;
    QWidget* gplPreview = nullptr;
    TPane PaneLeft;
    TPane PaneRight;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // What an image was last asked to show, so the same request is not made
    // again on every refresh (which would flash the image white).
    struct TRequestKey
    {
        const TFileInfo* Item = nullptr;
        QString FullName;
        QSize Size;
        bool operator==(const TRequestKey&) const = default;
    };

    void BuildSidePanel(QSplitter* AParent);
    void BuildChart(QSplitter* AParent);
    void BuildTreePanel(QSplitter* AParent);
    TPane BuildPane(QWidget* AParent, const QString& ASide);
    void ShowPane(TPane& APane, TFileInfo* AItem);
    void ShowTableItem(TFileInfo& AItem);
    void FillChartLegend();
    void FillChart();
    // Has the engine draw AItem into AImage unless that is already done or
    // under way.
    void Render(TPreviewImage* AImage, TFileInfo& AItem);
    void ForgetImage(TPreviewImage* AImage);
    void ImageDrawn(QImage* ABitmap);
    bool PreviewSupported() const;
    void StyleEye(bool AOn);

    TScanEngine& FEngine;
    TResultSelection& FSelection;
    THost FHost;
    QPushButton* imgPreview;
    QGraphicsDropShadowEffect* imgPreviewGlowEffect = nullptr;
    QSplitter* PreviewSplitter;
    QSplitter* TreePreviewSplitter;
    std::array<TPreviewImage*, 3> FImages{};
    std::array<TRequestKey, 3> FRequests{};
};
