// The controls of step 1: the include and exclude folder areas, the mask
// edits and the threshold, the size limits with their presets, and the
// scan-mode menu's items.

#include "qvlMain.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "qvlMain.Controls.h"
#include "uAppException.h"
#include "uControlUtils.h"
#include "uNumberBox.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <functional>

namespace {

constexpr int kRemoveMarkSize = 16;

// Handing Owner to the constructor installs the layout on it, so Owner must not have a layout yet.
// Qt's default margins are removed, and nested rows would otherwise each add their own.
QHBoxLayout* Row(QWidget* Owner, int Spacing = 0)
{
    auto* row = new QHBoxLayout(Owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Spacing);
    return row;
}

// The vertical counterpart of Row, with the same condition on Owner. A caller that wants margins
// sets them on the returned layout, as the page column and the inside of the folder frames do.
QVBoxLayout* Column(QWidget* Owner, int Spacing = 0)
{
    auto* column = new QVBoxLayout(Owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing);
    return column;
}

// The load runs inside Guarded with a message that names the image. The pixmap is declared outside
// the lambda, so it goes back as the load left it: if nothing was loaded and Guarded returns, the
// caller gets a null pixmap and the button or label merely shows no picture.
QPixmap Icon(const char* AName, QSize ASize)
{
    QPixmap pixmap;
    Guarded(QStringLiteral("Failed to load image ") + QString::fromLatin1(AName), [&] {
        TBitmapHelper::LoadFromResource(pixmap, QString::fromLatin1(AName), ASize);
    });
    return pixmap;
}

// Makes a flat icon button that never takes the keyboard focus, so a click on it leaves the focus
// in the list or edit where it was. Name becomes part of the page's contract, since BuildStep1Page
// looks one of these buttons up by it.
QToolButton* NewIconButton(QWidget* Parent, const char* Name, const char* Icon_, const QString& Hint)
{
    auto* button = NewControl<QToolButton>(Parent, Name);
    button->setIcon(QIcon(Icon(Icon_, QSize(22, 22))));
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    // The untranslated hint is kept on the button beside the translated tooltip, because the
    // source text can't be recovered from a tooltip that is already translated.
    button->setProperty("SourceHint", Hint);
    button->setToolTip(Translate(Hint));
    return button;
}

// Draws a folder list's rows: a remove mark at the left of the selected rows
// (a click on it removes the selected folders), the text after the mark's
// place on every row so that names stay aligned.
class TFolderItemDelegate final : public QStyledItemDelegate
{
public:
    // The list must be the parent, for two reasons: setItemDelegate doesn't take ownership, so the
    // parent is what frees the delegate, and editorEvent casts parent() back to the list to read
    // its selection.
    TFolderItemDelegate(QListWidget* AList, std::function<void()> ARemove)
        : QStyledItemDelegate(AList), FRemove(std::move(ARemove))
    {
    }

    // Gives the mark's place from the view's unshifted row rectangle. Painting, clicking and the
    // tooltip share it, so the red circle and its active area can't drift apart. A row at left 0,
    // top 100 and height 24 puts the mark at 4, 104 with 16 by 16 pixels.
    static QRect MarkRect(const QRect& ARow)
    {
        return QRect(ARow.left() + 4, ARow.top() + (ARow.height() - kRemoveMarkSize) / 2, kRemoveMarkSize,
                     kRemoveMarkSize);
    }

    // Works on a copy of the option, because the text needs a shifted rectangle while the mark
    // needs the original one. The base class draws the row first and the mark comes after it.
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        QStyleOptionViewItem option = Option;
        initStyleOption(&option, Index);
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        // The shift is 4 + 16 + 4 = 24 pixels: a gap, the mark and another gap. It applies to
        // unselected rows too, so a name doesn't jump sideways when its row is selected.
        option.rect.setLeft(option.rect.left() + 4 + kRemoveMarkSize + 4);
        QStyledItemDelegate::paint(Painter, option, Index);
        if (!selected)
            return;
        const QRect mark = MarkRect(Option.rect);
        // The view goes on painting other rows with this same painter, so the pen, brush and
        // antialiasing set for the mark have to be undone afterwards.
        Painter->save();
        Painter->setRenderHint(QPainter::Antialiasing);
        Painter->setPen(Qt::NoPen);
        Painter->setBrush(QColor(0xE0, 0x3C, 0x3C));
        Painter->drawEllipse(mark);
        Painter->setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap));
        // Five pixels off each side of the 16-pixel circle leave a 6 by 6 square, whose diagonals
        // form the cross.
        const QRectF cross = QRectF(mark).adjusted(5, 5, -5, -5);
        Painter->drawLine(cross.topLeft(), cross.bottomRight());
        Painter->drawLine(cross.topRight(), cross.bottomLeft());
        Painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(Option, Index);
        // A row is at least 16 + 6 = 22 pixels high, which leaves 3 pixels above and below the
        // mark even when a small font would make the row lower.
        size.setHeight(std::max(size.height(), kRemoveMarkSize + 6));
        return size;
    }

    // The view passes mouse events on a row through here before any editing. A release on the mark
    // starts the removal and counts as handled; other events go to the base class.
    bool editorEvent(QEvent* Event, QAbstractItemModel* Model, const QStyleOptionViewItem& Option,
                     const QModelIndex& Index) override
    {
        if (Event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(Event);
            const auto* list = qobject_cast<const QListWidget*>(parent());
            // The same two conditions under which the mark is visible: the row is selected and the
            // point lies in MarkRect. Option.rect is the full row here, as in paint, and the mouse
            // position is in the viewport's coordinates too.
            if (list != nullptr && list->selectionModel()->isSelected(Index) &&
                MarkRect(Option.rect).contains(mouse->position().toPoint())) {
                // Later: the view still works with the row it was clicked on.
                QMetaObject::invokeMethod(parent(), FRemove, Qt::QueuedConnection);
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(Event, Model, Option, Index);
    }

    // Returning true over the mark keeps the base class from showing the row's own tooltip in
    // place of the removal hint. Elsewhere on the row the usual tooltip stays.
    bool helpEvent(QHelpEvent* Event, QAbstractItemView* View, const QStyleOptionViewItem& Option,
                   const QModelIndex& Index) override
    {
        if (View->selectionModel()->isSelected(Index) && MarkRect(Option.rect).contains(Event->pos())) {
            QToolTip::showText(Event->globalPos(), Translate(QStringLiteral("Remove folder(s)")), View);
            return true;
        }
        return QStyledItemDelegate::helpEvent(Event, View, Option, Index);
    }

private:
    // Runs from the event queue with the list as its context, so a call still waiting when the
    // list is destroyed is dropped by Qt.
    std::function<void()> FRemove;
};

// Passes the events of the step-1 controls to the window.
class TStep1Events final : public QObject
{
public:
    // AParent must be the window itself: eventFilter casts parent() to TfmMain to tell whether the
    // window is still whole. Once its destructor has finished, the cast gives null and AFilter,
    // which captures the window, is no longer called.
    TStep1Events(QObject* AParent, std::function<bool(QObject*, QEvent*)> AFilter)
        : QObject(AParent), FFilter(std::move(AFilter))
    {
        setObjectName(QStringLiteral("Step1Events"));
    }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        // While the window is torn down its children still get events.
        if (qobject_cast<TfmMain*>(parent()) == nullptr)
            return QObject::eventFilter(Watched, Event);
        // Starts as false, so when an exception is caught before the assignment the event counts
        // as not handled and still reaches its control.
        bool handled = false;
        CatchAppExceptions(Watched, [&] { handled = FFilter(Watched, Event); });
        return handled || QObject::eventFilter(Watched, Event);
    }

private:
    std::function<bool(QObject*, QEvent*)> FFilter;
};

// A drop arrow drawn in its text colour, which the theme sets, straight on
// the area behind it.
class TDropArrowGlyph final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // A shaft and a head pointing down, in a box of 24 by 32.
        static const QPointF outline[] = {{8, 2}, {16, 2}, {16, 18}, {22, 18}, {12, 30}, {2, 18}, {8, 18}};
        // Read at each paint instead of being stored, so a palette changed by the theme shows at
        // the next repaint.
        const QColor colour = palette().color(QPalette::WindowText);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Maps the 24 by 32 design box to the widget's real size. The divisors are floating point
        // because an integer division would round the scale down, to 0 for a widget narrower than
        // 24 pixels.
        painter.scale(width() / 24.0, height() / 32.0);
        painter.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(colour);
        painter.drawPolygon(outline, static_cast<int>(std::size(outline)));
    }
};

// One drop arrow: bobs up and down while something is dragged over its area.
QWidget* NewDropArrow(QWidget* Parent, const char* LayoutName, const char* ImageName, QVariantAnimation*& AAnimation)
{
    auto* layout = NewControl<QWidget>(Parent, LayoutName);
    // The height leaves room for the movement: the glyph is 32 pixels high and sinks by up to 14,
    // so it ends at 46 of 48. No layout is set on the holder, since a layout would fight the move
    // calls below.
    layout->setFixedSize(28, 48);
    auto* image = NewControl<TDropArrowGlyph>(layout, ImageName);
    image->setGeometry(2, 0, 24, 32);
    auto* animation = new QVariantAnimation(layout);
    animation->setObjectName(QString::fromLatin1(ImageName) + QStringLiteral("Animation"));
    animation->setStartValue(0);
    // Start and end are both 0 with 14 in the middle, so one loop goes down and back up in 900
    // milliseconds and the next begins without a jump.
    animation->setKeyValueAt(0.5, 14);
    animation->setEndValue(0);
    animation->setDuration(900);
    // Loops without end, so the bobbing goes on until the animation is stopped.
    animation->setLoopCount(-1);
    QObject::connect(animation, &QVariantAnimation::valueChanged, image,
                     [image](const QVariant& AValue) { image->move(2, AValue.toInt()); });
    // With an endless loop, finished is emitted on stop. Without this reset the arrow would rest
    // wherever the stop caught it, for example 9 pixels down.
    QObject::connect(animation, &QVariantAnimation::finished, image, [image] { image->move(2, 0); });
    AAnimation = animation;
    return layout;
}

// Shapes of step 1 that the theme's palette leaves open; colours stay the
// palette's where it names them.
const char* const kStep1Shapes = R"(
TNumberBox { border-radius: 3px; padding: 2px 4px; min-height: 20px; }
TNumberBox[styleLookup="nbMinSizeStyleBlue"] { border: 1px solid #009BFD; background: #FFFFFF; color: #000000; }
TNumberBox[styleLookup="nbMinSizeStyleGrey"] { border: 1px solid #979797; }
#lbAddInc, #lbAddExc { font-size: 13px; }
#ltIncludeButtons QToolButton, #ltExcludeButtons QToolButton { border: none; background: transparent; padding: 2px; }
)";

} // namespace

// Builds the page without a parent and returns it, so the caller has to place it and thereby take
// ownership. The scan-mode menu, the engine and the buttons btnTopRightMenu and btnScanMode must
// exist beforehand, because the end of this method uses them. Initial values are set before the
// signals are connected, so building the page doesn't write to the settings.
QWidget* TfmMain::BuildStep1Page()
{
    auto* body = NewControl<QWidget>(nullptr, "ltStep1");
    body->setStyleSheet(QString::fromLatin1(kStep1Shapes));
    auto* column = Column(body, 10);
    column->setContentsMargins(20, 14, 20, 10);
    // Created before the areas because they install it as their event filter. It belongs to the
    // window, not to the page, since the window is what its eventFilter checks for.
    FStep1Events = new TStep1Events(this, [this](QObject* w, QEvent* e) { return Step1EventFilter(w, e); });

    auto* folders = NewControl<QWidget>(body, "gplFolderList");
    auto* grid = new QGridLayout(folders);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);

    struct TAreaNames
    {
        const char *Layout, *Title, *TitleText, *Rect, *List, *Prompt, *PromptText, *ArrowL, *ImageL, *ArrowR,
            *ImageR, *AddImage, *AddLabel;
    };
    // Index 0 is the include area and 1 the exclude area. The index also picks the grid column and
    // the pair of drop arrows, so swapping the entries would mix up the fields assigned at the end
    // of the loop.
    const TAreaNames areas[2] = {
        {"ltInclude", "txtInclude", "Include in the scan", "rectInclude", "lbInclude", "lbPromptInclude",
         "Drop folders here to INCLUDE in the scan", "ltArrowIncL", "imgDropIncL", "ltArrowIncR", "imgDropIncR",
         "imgAddInc", "lbAddInc"},
        {"ltExclude", "txtExclude", "Exclude from the scan", "rectExclude", "lbExclude", "lbPromptExclude",
         "Drop folders here to EXCLUDE from the scan", "ltArrowExcL", "imgDropExcL", "ltArrowExcR", "imgDropExcR",
         "imgAddExc", "lbAddExc"},
    };
    for (int i = 0; i < 2; ++i) {
        const TAreaNames& names = areas[i];
        auto* area = NewControl<QWidget>(folders, names.Layout);
        auto* areaColumn = Column(area, 6);
        areaColumn->addWidget(NewLabel(area, names.Title, QString::fromLatin1(names.TitleText)));
        auto* rect = NewControl<QFrame>(area, names.Rect);
        rect->setAcceptDrops(true);
        // The whole frame acts as a button for adding folders, hence the hand; the list inside
        // sets the arrow cursor back for its rows.
        rect->setCursor(Qt::PointingHandCursor);
        areaColumn->addWidget(rect, 1);
        auto* inside = Column(rect, 4);
        inside->setContentsMargins(8, 8, 8, 6);

        auto* list = NewControl<QListWidget>(rect, names.List);
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setFrameShape(QFrame::NoFrame);
        list->setTextElideMode(Qt::ElideMiddle);
        // The lambda captures the list it belongs to, so one delegate class serves both areas. The
        // capture can't outlive the list, as the delegate is the list's child.
        list->setItemDelegate(new TFolderItemDelegate(list, [this, list] { ScanFolderRemoveFromList(list); }));
        list->viewport()->setAcceptDrops(true);
        // Switches off the list's built-in drag and drop. The viewport still accepts drops, and
        // its drag events go to the step-1 event filter installed below.
        list->setDragDropMode(QAbstractItemView::NoDragDrop);
        list->setCursor(Qt::ArrowCursor);
        // Repaints the rows on a selection change, so that the remove marks appear and vanish
        // together with the selection.
        connect(list, &QListWidget::itemSelectionChanged, list, [list] { list->viewport()->update(); });
        inside->addWidget(list, 1);

        auto* promptRow = NewControl<QWidget>(rect, i == 0 ? "ltPromptInclude" : "ltPromptExclude");
        auto* prompt = Row(promptRow, 8);
        auto* promptLabel = NewLabel(promptRow, names.Prompt, QString::fromLatin1(names.PromptText));
        promptLabel->setAlignment(Qt::AlignCenter);
        promptLabel->setWordWrap(true);
        // Arrows and their animations share one numbering: 2 * i is the left and 2 * i + 1 the
        // right arrow, so the include area has 0 and 1 and the exclude area 2 and 3. Code that
        // finds an area's arrows has to use the same rule.
        FDropArrows[static_cast<std::size_t>(2 * i)] =
            NewDropArrow(promptRow, names.ArrowL, names.ImageL, FDropArrowAnimations[static_cast<std::size_t>(2 * i)]);
        FDropArrows[static_cast<std::size_t>(2 * i + 1)] = NewDropArrow(
            promptRow, names.ArrowR, names.ImageR, FDropArrowAnimations[static_cast<std::size_t>(2 * i + 1)]);
        prompt->addStretch(1);
        prompt->addWidget(FDropArrows[static_cast<std::size_t>(2 * i)]);
        prompt->addWidget(promptLabel, 4);
        prompt->addWidget(FDropArrows[static_cast<std::size_t>(2 * i + 1)]);
        prompt->addStretch(1);
        inside->addWidget(promptRow, 1);

        auto* addRow = NewControl<QWidget>(rect, i == 0 ? "ltAddInc" : "ltAddExc");
        auto* add = Row(addRow, 6);
        auto* addImage = NewLabel(addRow, names.AddImage);
        addImage->setPixmap(Icon("FolderAdd", QSize(20, 20)));
        // A starting caption: ApplyFolderAreaCaptions replaces it with the text for the current
        // scan mode.
        auto* addLabel = NewLabel(addRow, names.AddLabel, QStringLiteral("Add Folder"));
        add->addStretch(1);
        add->addWidget(addImage);
        add->addWidget(addLabel);
        add->addStretch(1);
        inside->addWidget(addRow);

        // The viewport is watched besides the list because a scroll area gets its mouse and drag
        // events there. The image and label are watched as well, since plain labels have no
        // clicked signal.
        for (QObject* watched : std::initializer_list<QObject*>{rect, list, list->viewport(), addImage, addLabel})
            watched->installEventFilter(FStep1Events);
        grid->addWidget(area, 0, i);
        // The window's fields are filled here, once the area is complete. Methods such as
        // UpdateFolderListPrompt and ApplyFolderAreaCaptions reach the controls through them.
        if (i == 0) {
            ltInclude = area;
            rectInclude = rect;
            lbInclude = list;
            lbPromptInclude = promptLabel;
            imgAddInc = addImage;
            lbAddInc = addLabel;
        } else {
            ltExclude = area;
            rectExclude = rect;
            lbExclude = list;
            lbPromptExclude = promptLabel;
            imgAddExc = addImage;
            lbAddExc = addLabel;
        }
    }
    // Equal stretch keeps both areas the same width, and the row stretch gives spare height to the
    // areas and not to the button rows below.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);

    // The button rows under the areas.
    auto* leftButtons = NewControl<QWidget>(folders, "ltIncludeButtons");
    auto* left = Row(leftButtons, 2);
    imgImportList = NewIconButton(leftButtons, "imgImportList", "ListImport", QStringLiteral("Import..."));
    left->addWidget(imgImportList);
    imgClearList = NewIconButton(leftButtons, "imgClearList", "ListClear",
                                 QStringLiteral("Click to clear the \"Include in the scan\" list"));
    left->addWidget(imgClearList);
    imgLoadProfile = NewIconButton(leftButtons, "imgLoadProfile", "ProfileLoad", QStringLiteral("Load settings profile"));
    left->addWidget(imgLoadProfile);
    imgSaveProfile = NewIconButton(leftButtons, "imgSaveProfile", "ProfileSave", QStringLiteral("Save settings profile"));
    left->addWidget(imgSaveProfile);
    left->addWidget(NewIconButton(leftButtons, "imgLoadVeskoProfile", "ProfileVesko",
                                  QStringLiteral("Load the predefined \"Vesko scan\" profile")));
    left->addStretch(1);
    // This button has no field in the window, so it is fetched by its object name. The name must
    // match the one given at creation, otherwise the result is null and the connect below fails.
    auto* vesko = leftButtons->findChild<QToolButton*>(QStringLiteral("imgLoadVeskoProfile"));
    // Like the other handlers on this page, the slot body runs inside CatchAppExceptions, because
    // an exception must not travel through Qt's signal and event code.
    connect(vesko, &QToolButton::clicked, this,
            [this, vesko] { CatchAppExceptions(vesko, [&] { LoadVeskoProfile(); }); });
    auto* rightButtons = NewControl<QWidget>(folders, "ltExcludeButtons");
    auto* right = Row(rightButtons, 2);
    right->addStretch(1);
    imgClearExcludeList = NewIconButton(rightButtons, "imgClearExcludeList", "ListClear",
                                        QStringLiteral("Click to clear the \"Exclude from scan\" list"));
    right->addWidget(imgClearExcludeList);
    grid->addWidget(leftButtons, 1, 0);
    grid->addWidget(rightButtons, 1, 1);
    connect(imgClearList, &QToolButton::clicked, this,
            [this] { CatchAppExceptions(imgClearList, [&] { ClearFolderList(lbInclude); }); });
    connect(imgClearExcludeList, &QToolButton::clicked, this,
            [this] { CatchAppExceptions(imgClearExcludeList, [&] { ClearFolderList(lbExclude); }); });
    column->addWidget(folders, 1);

    // Masks and threshold; size limits.
    auto* options = NewControl<QWidget>(body, "ltOptions");
    auto* optionsRow = Row(options, 24);
    ltFileTypes = NewControl<QWidget>(options, "ltFileTypes");
    auto* types = new QGridLayout(ltFileTypes);
    types->setContentsMargins(0, 0, 0, 0);
    types->setHorizontalSpacing(8);
    types->setVerticalSpacing(6);
    // Title and threshold span the three columns of caption, edit and button. Rows 0 to 3 hold the
    // title, the include masks, the exclude masks and the threshold.
    types->addWidget(NewLabel(ltFileTypes, "lbSelectFTypes", QStringLiteral("File types")), 0, 0, 1, 3);
    edIncFileTypes = NewControl<QLineEdit>(ltFileTypes, "edIncFileTypes");
    edIncFileTypes->setText(QStringLiteral("*.*"));
    edExcFileTypes = NewControl<QLineEdit>(ltFileTypes, "edExcFileTypes");
    bIncFileTypes = NewControl<QPushButton>(ltFileTypes, "bIncFileTypes");
    SetCaption(bIncFileTypes, QStringLiteral("Select..."));
    bExcFileTypes = NewControl<QPushButton>(ltFileTypes, "bExcFileTypes");
    SetCaption(bExcFileTypes, QStringLiteral("Select..."));
    types->addWidget(NewLabel(ltFileTypes, "lbIncFileTypes", QStringLiteral("Include:")), 1, 0);
    types->addWidget(edIncFileTypes, 1, 1);
    types->addWidget(bIncFileTypes, 1, 2);
    types->addWidget(NewLabel(ltFileTypes, "lbExcFileTypes", QStringLiteral("Exclude:")), 2, 0);
    types->addWidget(edExcFileTypes, 2, 1);
    types->addWidget(bExcFileTypes, 2, 2);
    auto* threshold = NewControl<QWidget>(ltFileTypes, "ltThreshold");
    auto* thresholdRow = Row(threshold, 8);
    lbThreshold = NewLabel(threshold, "lbThreshold", QStringLiteral("Similarity threshold:"));
    trkThreshold = NewControl<QSlider>(threshold, "trkThreshold");
    trkThreshold->setOrientation(Qt::Horizontal);
    // The lower end matters when a value is shown: the slider raises anything below 20 to 20. The
    // upper end must stay 100, which UpdateThresholdControls displays for modes without a
    // threshold.
    trkThreshold->setRange(20, 100);
    trkThreshold->setSingleStep(1);
    // Set before valueChanged is connected, so this default isn't stored over the user's saved
    // threshold. The label's 75% has to agree with it by hand.
    trkThreshold->setValue(75);
    lbThresholdValue = NewLabel(threshold, "lbThresholdValue", QStringLiteral("75%"));
    // A fixed minimum width keeps the slider from changing its length as the text goes from two
    // digits to three.
    lbThresholdValue->setMinimumWidth(40);
    thresholdRow->addWidget(lbThreshold);
    thresholdRow->addWidget(trkThreshold, 1);
    thresholdRow->addWidget(lbThresholdValue);
    types->addWidget(threshold, 3, 0, 1, 3);
    types->setColumnStretch(1, 1);
    connect(bIncFileTypes, &QPushButton::clicked, this,
            [this] { CatchAppExceptions(bIncFileTypes, [&] { bIncFileTypesClick(); }); });
    connect(bExcFileTypes, &QPushButton::clicked, this,
            [this] { CatchAppExceptions(bExcFileTypes, [&] { bExcFileTypesClick(); }); });
    connect(trkThreshold, &QSlider::valueChanged, this,
            [this] { CatchAppExceptions(trkThreshold, [&] { trkThresholdChange(); }); });

    ltMinMaxFSize = NewControl<QWidget>(options, "ltMinMaxFSize");
    auto* sizes = new QGridLayout(ltMinMaxFSize);
    sizes->setContentsMargins(0, 0, 0, 0);
    sizes->setHorizontalSpacing(8);
    sizes->setVerticalSpacing(6);
    sizes->addWidget(NewLabel(ltMinMaxFSize, "lbSelectFSize", QStringLiteral("File size")), 0, 0, 1, 3);
    // The order is part of the logic: LimitOf passes the combo box's index on as the unit, and
    // ShowLimit selects an entry by index. Index 1 has to remain KB and index 3 GB.
    const char* const units[] = {"B", "KB", "MB", "GB"};
    // Describes one limit row. The pointers to members let the same loop body fill the window's
    // fields for both the minimum and the maximum.
    struct TSizeRow
    {
        const char *Check, *Caption, *Number, *Unit, *ItemPrefix;
        QCheckBox* TfmMain::*CheckField;
        TNumberBox* TfmMain::*NumberField;
        QComboBox* TfmMain::*UnitField;
    };
    const TSizeRow rows[] = {
        {"chkMinSize", "Min size:", "nbMinSize", "cbMinSize", "liMinSize", &TfmMain::chkMinSize, &TfmMain::nbMinSize,
         &TfmMain::cbMinSize},
        {"chkMaxSize", "Max size:", "nbMaxSize", "cbMaxSize", "liMaxSize", &TfmMain::chkMaxSize, &TfmMain::nbMaxSize,
         &TfmMain::cbMaxSize},
    };
    // Row 0 is the title, so the limits take rows 1 and 2, the preset slider row 3 and its
    // captions row 4.
    int rowIndex = 1;
    for (const TSizeRow& spec : rows) {
        auto* check = NewControl<QCheckBox>(ltMinMaxFSize, spec.Check);
        SetCaption(check, QString::fromLatin1(spec.Caption));
        auto* number = NewControl<TNumberBox>(ltMinMaxFSize, spec.Number);
        // Zero is the smallest number, so a negative limit stays free to mean switched off.
        number->SetRange(0, 1'000'000'000'000'000);
        number->setEnabled(false);
        auto* unit = NewControl<QComboBox>(ltMinMaxFSize, spec.Unit);
        // The visible text is translated, while the item's data keeps the plain unit name
        // independent of the language.
        for (const char* name : units)
            unit->addItem(Translate(QString::fromLatin1(name)), QString::fromLatin1(name));
        unit->setEnabled(false);
        sizes->addWidget(check, rowIndex, 0);
        sizes->addWidget(number, rowIndex, 1);
        sizes->addWidget(unit, rowIndex, 2);
        // The fields are assigned before the signals are connected, because chkSizeChange compares
        // its argument with chkMinSize to know which row it serves.
        this->*spec.CheckField = check;
        this->*spec.NumberField = number;
        this->*spec.UnitField = unit;
        connect(check, &QCheckBox::toggled, this, [this, check] { CatchAppExceptions(check, [&] { chkSizeChange(check); }); });
        // Must stay after the addItem loop. Adding the first entry moves the index from -1 to 0
        // and emits this signal, and SyncTrackbarValue would then use controls that haven't been
        // created yet, the preset slider among them.
        connect(unit, &QComboBox::currentIndexChanged, this,
                [this, unit] { CatchAppExceptions(unit, [&] { SyncTrackbarValue(); }); });
        ++rowIndex;
    }
    sizes->setColumnStretch(1, 1);
    trkFileSizeLimit = NewControl<QSlider>(ltMinMaxFSize, "trkFileSizeLimit");
    trkFileSizeLimit->setOrientation(Qt::Horizontal);
    // Six positions, 0 to 5, one for each caption from Off to Huge in the same order. A further
    // preset needs a wider range, another caption and matching limits in SizeLimits.
    trkFileSizeLimit->setRange(0, 5);
    trkFileSizeLimit->setSingleStep(1);
    // The default page step of 10 would send a click beside the handle straight to the end of so
    // short a range.
    trkFileSizeLimit->setPageStep(1);
    trkFileSizeLimit->setTickPosition(QSlider::TicksBelow);
    trkFileSizeLimit->setTickInterval(1);
    sizes->addWidget(trkFileSizeLimit, rowIndex++, 0, 1, 3);
    auto* presetLabels = NewControl<QWidget>(ltMinMaxFSize, "ltFileSizeLabels");
    auto* presetRow = Row(presetLabels);
    const char* const presets[][2] = {{"lbOff", "Off"},       {"lbTiny", "Tiny"},   {"lbSmall", "Small"},
                                      {"lbMedium", "Medium"}, {"lbLarge", "Large"}, {"lbHuge", "Huge"}};
    for (std::size_t i = 0; i < std::size(presets); ++i) {
        auto* label = NewLabel(presetLabels, presets[i][0], QString::fromLatin1(presets[i][1]));
        // The outer captions line up with the ends of the slider and the inner ones are centred in
        // their equal shares, which puts them near their ticks.
        label->setAlignment(i == 0 ? Qt::AlignLeft : i + 1 == std::size(presets) ? Qt::AlignRight : Qt::AlignHCenter);
        presetRow->addWidget(label, 1);
    }
    sizes->addWidget(presetLabels, rowIndex, 0, 1, 3);
    connect(trkFileSizeLimit, &QSlider::valueChanged, this,
            [this] { CatchAppExceptions(trkFileSizeLimit, [&] { trkFileSizeLimitChange(); }); });

    optionsRow->addWidget(ltFileTypes, 1);
    optionsRow->addWidget(ltMinMaxFSize, 1);
    column->addWidget(options);

    // The two tool buttons aren't made by this method; installing a filter on a null pointer would
    // crash, so they have to be created first.
    for (QObject* watched : std::initializer_list<QObject*>{bIncFileTypes, edIncFileTypes, btnTopRightMenu, btnScanMode})
        watched->installEventFilter(FStep1Events);
    // These calls come last because they work on the finished controls. Both lists are still empty
    // here, so the prompts start out for the empty state.
    BuildScanModeMenu();
    UpdateFolderListPrompt(lbInclude);
    UpdateFolderListPrompt(lbExclude);
    return body;
}
