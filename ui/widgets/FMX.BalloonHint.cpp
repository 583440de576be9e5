/*
 * Shows one balloon hint at a time, drawn as a child widget inside the target's window.
 * ShowBalloonHintEx creates or reuses the single TfmBalloonHint, sets arrow, texts and type, and
 * calls ShowBalloon, which sizes the content, moves it into the frame and lets SetArrowDest work
 * out side, alignment and position. Whether a balloon is wanted (fWanted) is kept apart from
 * whether it is visible: UpdateVisibility combines the wish with BalloonCanShowIn when windows
 * change. HideBalloon gives back the borrowed content and takes the frame out of the window, so it
 * has to run before the balloon is freed.
 */
#include "FMX.BalloonHint.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "uControlUtils.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace {

// ---- Look ---------------------------------------------------------------------

const QColor kOutline(0x00, 0x62, 0x9B);   // #FF00629B
// The frame's vertical gradient, bottom to top.
const QColor kGradientStops[] = {QColor(0xC7, 0xC7, 0xC7), QColor(0xD0, 0xD0, 0xD0), QColor(0xDC, 0xDC, 0xDC),
                                 QColor(0xE7, 0xE7, 0xE7), QColor(0xF0, 0xF0, 0xF0)};
const QColor kIconStripTop(0x00, 0x62, 0x9B);      // the icon strip's gradient
const QColor kIconStripBottom(0x00, 0x9A, 0xD5);
const QColor kText(0x40, 0x40, 0x40);              // #FF404040
constexpr qreal kCornerRadius = 7;
constexpr int kTitlePixels = 19;
constexpr int kBodyPixels = 14;
constexpr int kClosePixels = 14;

// ---- Geometry of the default content (pixels) ----------------------------------

constexpr int kBodyTitleMargin = 1;   // layBodyTitle's margins inside the frame
constexpr int kIconStripWidth = 56;   // Layout1
constexpr int kIconSize = 32;
// Text starts 12 pixels right of the icon strip: 56 + 12 = 68.
constexpr int kTextLeft = kIconStripWidth + 12;
constexpr int kTextRight = 12;
constexpr int kCloseSize = 24;
constexpr int kTitleTop = 8;
constexpr int kTitleHeight = 28;

// The text column between strip and right margin: a content 300 wide leaves 300 - 68 - 12 = 220.
// At least 1, because ShowBalloon divides by it.
int BodyLabelWidth(int ContentWidth)
{
    return std::max(1, ContentWidth - kTextLeft - kTextRight);
}

QFont PixelFont(int Pixels)
{
    QFont font = QApplication::font();
    font.setPixelSize(Pixels);
    return font;
}

// Captions keep the menu convention of "&&" for one "&"; the labels here
// show plain text, so the escape is undone for them.
QString ShownText(const QString& AText)
{
    QString text = AText;
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// Owned here by plain pointer: ShowBalloonHintEx creates the object and HideBalloonHint deletes
// it.
TfmBalloonHint* GInstance = nullptr;   // the one balloon (main thread)

} // namespace

// The bubble: the frame with its rounded outline and gradient, and the arrow
// in the band above or below it. Its widget covers the frame plus one arrow
// height above and below; the mask keeps only the bubble.
class TBalloonFrame final : public QWidget
{
public:
    using QWidget::QWidget;

    TBalloonArrowType Arrow = atAuto;   // atAuto: no arrow shown
    int ArrowLeft = 0;
    QSize FrameSize;

    // Works in widget coordinates: the frame starts one arrow height down, which leaves the band
    // for a top arrow. The half-pixel offsets put the one-pixel pen on pixel centres, so the
    // straight edges stay sharp.
    QPainterPath Shape() const
    {
        const int ah = TfmBalloonHint::ArrowHeight;
        const int aw = TfmBalloonHint::ArrowWidth;
        const QRectF frame(0.5, ah + 0.5, FrameSize.width() - 1.0, FrameSize.height() - 1.0);
        QPainterPath path;
        path.addRoundedRect(frame, kCornerRadius, kCornerRadius);
        const qreal left = ArrowLeft + 0.5;
        const qreal right = ArrowLeft + aw - 0.5;
        const qreal top = frame.top();
        const qreal bottom = frame.bottom();
        // The arrow is a right-angled triangle whose upright edge ends in the tip: its left edge
        // for the left types, its right edge for the right ones. The base reaches one pixel into
        // the frame, so that united yields a single outline without a line across the joint.
        QPolygonF arrow;
        switch (Arrow) {
        case atLeftTop: arrow << QPointF(left, 0.5) << QPointF(left, top + 1) << QPointF(right, top + 1); break;
        case atRightTop: arrow << QPointF(right, 0.5) << QPointF(left, top + 1) << QPointF(right, top + 1); break;
        case atLeftBottom:
            arrow << QPointF(left, bottom + ah) << QPointF(left, bottom - 1) << QPointF(right, bottom - 1);
            break;
        case atRightBottom:
            arrow << QPointF(right, bottom + ah) << QPointF(left, bottom - 1) << QPointF(right, bottom - 1);
            break;
        case atAuto: break;
        }
        if (!arrow.isEmpty()) {
            QPainterPath tail;
            tail.addPolygon(arrow);
            tail.closeSubpath();
            path = path.united(tail);
        }
        return path;
    }

    // Has to run after a change to Arrow, ArrowLeft or FrameSize, which are plain fields and
    // announce nothing. Qt gives a masked widget no mouse events outside its mask, so the empty
    // parts of the arrow bands do not block what lies beneath.
    void Reshape()
    {
        const QPainterPath shape = Shape();
        QPainterPathStroker stroker;
        // A stroke 2 wide reaches one pixel past the path, so the mask does not cut off the outer
        // half of the pen.
        stroker.setWidth(2);
        const QPainterPath outline = stroker.createStroke(shape).united(shape);
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int ah = TfmBalloonHint::ArrowHeight;
        // Beyond the frame the gradient pads: top arrows take the top colour,
        // bottom arrows the bottom one.
        QLinearGradient gradient(0, ah + FrameSize.height(), 0, ah);
        const int last = static_cast<int>(std::size(kGradientStops)) - 1;
        // Spreads the five colours evenly, at 0, 0.25, 0.5, 0.75 and 1, where 0 is the frame's
        // bottom edge.
        for (int i = 0; i <= last; ++i)
            gradient.setColorAt(static_cast<qreal>(i) / last, kGradientStops[i]);
        painter.setPen(QPen(kOutline, 1));
        painter.setBrush(gradient);
        painter.drawPath(Shape());
    }
};

namespace {

// Tells when a window of the application shows, hides, or gains or loses the
// activation (a dialog, a menu, another window).
class TWindowWatcher final : public QObject
{
public:
    // With the balloon as parent, the watcher is destroyed along with it, which also ends the
    // filtering; the callback cannot then reach a balloon that is gone.
    TWindowWatcher(QObject* AParent, std::function<void()> AChanged) : QObject(AParent), FChanged(std::move(AChanged)) {}

protected:
    // Installed on the application, it sees the events of all kinds of objects, hence the test for
    // a top-level widget. Returning false lets the event go on to its receiver.
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        switch (Event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            if (Watched->isWidgetType() && static_cast<QWidget*>(Watched)->isWindow())
                FChanged();
            break;
        default:
            break;
        }
        return false;
    }

private:
    std::function<void()> FChanged;
};

// The blue strip at the left of the default content (left corners rounded).
class TIconStrip final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, kIconStripTop);
        gradient.setColorAt(1, kIconStripBottom);
        QPainterPath path;
        const QRectF r = rect();
        // The shape is 7 pixels wider than the widget, so its rounded right corners fall outside
        // the clip and that edge comes out straight.
        path.addRoundedRect(r.adjusted(0, 0, kCornerRadius, 0), kCornerRadius, kCornerRadius);
        painter.setClipRect(r);
        painter.fillPath(path, gradient);
    }
};

// The label is created before the guarded load, so a picture that cannot be loaded leaves an empty
// label in place and callers still get a widget.
QLabel* MakeIcon(QWidget* Parent, const char* Name, const char* Resource)
{
    auto* icon = new QLabel(Parent);
    icon->setObjectName(QLatin1String(Name));
    Guarded("Failed to load the balloon's icon", [&] {
        QPixmap pixmap;
        TBitmapHelper::LoadFromResource(pixmap, QLatin1String(Resource), QSize(kIconSize, kIconSize));
        icon->setPixmap(pixmap);
    });
    // (56 - 32) / 2 = 12 pixels from the left centres the icon in its strip.
    icon->setGeometry((kIconStripWidth - kIconSize) / 2, 14, kIconSize, kIconSize);
    return icon;
}

} // namespace

// ---- TfmBalloonHint -----------------------------------------------------------

TfmBalloonHint::TfmBalloonHint() : QWidget(nullptr)
{
    FormCreate();
}

TfmBalloonHint::~TfmBalloonHint()
{
    // Puts the frame and any borrowed content back before they are freed.
    HideBalloon();
    delete layBalloon.data();
}

// Builds two separate trees: the frame with its body area and close mark, and the default content
// under a hidden holder. ShowBalloon joins them and HideBalloon parts them again. This widget
// itself is kept off the screen and serves as the owner of both while no balloon is up.
void TfmBalloonHint::FormCreate()
{
    setObjectName(QStringLiteral("fmBalloonHint"));
    setAttribute(Qt::WA_DontShowOnScreen);
    layBalloon = new TBalloonFrame(this);
    layBalloon->setObjectName(QStringLiteral("layBalloon"));
    layBalloon->hide();
    layBodyTitle = new QWidget(layBalloon);
    layBodyTitle->setObjectName(QStringLiteral("layBodyTitle"));
    layImgClose = new QWidget(layBodyTitle);
    layImgClose->setObjectName(QStringLiteral("layImgClose"));
    imgClose = new QLabel(QStringLiteral("X"), layImgClose);
    imgClose->setObjectName(QStringLiteral("imgClose"));
    imgClose->setFont(PixelFont(kClosePixels));
    imgClose->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(kText.name()));
    imgClose->setAlignment(Qt::AlignCenter);
    imgClose->setCursor(Qt::PointingHandCursor);
    imgClose->setGeometry(0, 0, kCloseSize, kCloseSize);
    imgClose->installEventFilter(this);
    // Kept as a bare address for eventFilter, which compares it without touching the object behind
    // it.
    FCloseMarkObject = imgClose.data();
    CreateDefaultContent();

    timerHideBallon.setObjectName(QStringLiteral("timerHideBallon"));
    timerHideBallon.setInterval(3000);
    // The timer repeats by nature; stopping it here makes it fire once per showing.
    connect(&timerHideBallon, &QTimer::timeout, this, [this] {
        timerHideBallon.stop();
        HideBalloon();
    });

    // The same resting state that HideBalloon goes back to.
    fAutoArrowType = true;
    SetArrowType(atRightTop);
    SetArrowDest(QPoint(0, 0));
    fArrPaddingLeft = BalloonArrowPaddingLeft;
    fArrPaddingRigth = BalloonArrowPaddingRight;
    layBaseBalloon->resize(BalloonWidth, BalloonMinHeight);

    // A dialog, a menu or another window coming up hides the balloon until
    // its own window is the active one again.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(new TWindowWatcher(this, [this] { QueueVisibilityUpdate(); }));
}

void TfmBalloonHint::QueueVisibilityUpdate()
{
    // Looked at once the activation has settled, once for a burst of changes.
    if (fVisibilityQueued)
        return;
    // Further changes find the flag set and return, so a dialog that shows, activates and
    // deactivates other windows costs one look.
    fVisibilityQueued = true;
    // Zero delay runs this when control is back in the event loop. With this object as context, Qt
    // drops the call if the balloon is deleted first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the look, so that a change which arrives during it queues another one.
        fVisibilityQueued = false;
        UpdateVisibility();
    });
}

// Brings the frame in line with fWanted and the state of the windows, without forgetting the wish:
// a balloon hidden by a dialog comes back when its window is active again. While the frame is
// parked outside a target window there is nothing to decide. The hide timer is left alone and
// keeps counting while the balloon is covered.
void TfmBalloonHint::UpdateVisibility()
{
    if (!layBalloon || fFormDest.isNull() || layBalloon->parentWidget() != fFormDest.data())
        return;
    const bool show = fWanted && BalloonCanShowIn(fFormDest);
    // isHidden reports the frame's own flag, whatever its window does, so this compares with the
    // last decision and skips a needless change.
    if (show == !layBalloon->isHidden())
        return;
    // Content is put into the body area after the close mark was made, so it would lie over the
    // mark; the frame in turn has to rise above the window's other children.
    if (show) {
        layImgClose->raise();
        layBalloon->raise();
    }
    layBalloon->setVisible(show);
}

// The hidden layBase is the home of the default content between showings: ReturnContent moves it
// back there. Both labels start hidden and appear when SetBalloonTitle or SetBalloonBody gives
// them text.
void TfmBalloonHint::CreateDefaultContent()
{
    auto* layBase = new QWidget(this);
    layBase->setObjectName(QStringLiteral("layBase"));
    layBase->hide();
    layBaseBalloon = new QWidget(layBase);
    layBaseBalloon->setObjectName(QStringLiteral("layBaseBalloon"));
    Layout1 = new TIconStrip(layBaseBalloon);
    Layout1->setObjectName(QStringLiteral("Layout1"));
    imgBalloonWarn = MakeIcon(Layout1, "imgBalloonWarn", "BalloonWarn");
    imgBallQuest = MakeIcon(Layout1, "imgBallQuest", "BalloonQuestion");
    lbTitleBalloon = new QLabel(layBaseBalloon);
    lbTitleBalloon->setObjectName(QStringLiteral("lbTitleBalloon"));
    lbTitleBalloon->setFont(PixelFont(kTitlePixels));
    lbBodyBalloon = new QLabel(layBaseBalloon);
    lbBodyBalloon->setObjectName(QStringLiteral("lbBodyBalloon"));
    lbBodyBalloon->setFont(PixelFont(kBodyPixels));
    lbBodyBalloon->setWordWrap(true);
    lbBodyBalloon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (QLabel* label : {lbTitleBalloon.data(), lbBodyBalloon.data()}) {
        // Titles and bodies may carry file names: never markup.
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(kText.name()));
        label->hide();
    }
    SetBalloonType(btInfo);
}

// Places the parts by hand, so it has to run after a change of the content's size and after the
// title is set. The title stops short of the close mark: at a width of 300 it gets 300 - 68 - 24 -
// 8 = 200 pixels.
void TfmBalloonHint::LayoutDefaultContent()
{
    const int width = layBaseBalloon->width();
    const int height = layBaseBalloon->height();
    Layout1->setGeometry(0, 0, kIconStripWidth, height);
    lbTitleBalloon->setGeometry(kTextLeft, kTitleTop, width - kTextLeft - kCloseSize - 8, kTitleHeight);
    // Without a title the body moves up, from 8 + 28 + 4 = 40 to 12. isHidden is asked and not
    // isVisible, because the content may still sit in a hidden parent at this point.
    const int bodyTop = lbTitleBalloon->isHidden() ? kTitleTop + 4 : kTitleTop + kTitleHeight + 4;
    lbBodyBalloon->setGeometry(kTextLeft, bodyTop, BodyLabelWidth(width), std::max(0, height - bodyTop - 8));
}

// Passing atAuto takes the arrow away until SetArrowDest picks a real type; fHeaderActiveArrow
// keeps the last real one.
void TfmBalloonHint::SetArrowType(TBalloonArrowType Value)
{
    fArrowType = Value;
    if (Value != atAuto)
        fHeaderActiveArrow = Value;
    if (layBalloon) {
        layBalloon->Arrow = Value;
        layBalloon->Reshape();
    }
}

// Turns the alignment into fArrowLeft, the distance from the frame's left edge to the arrow's. It
// reads the frame's width, so FrameSize has to be set first. A centred 20 pixel arrow on a frame
// 302 wide would start at 151 - 10 = 141.
void TfmBalloonHint::SetArrowAllign(TArrowAlign Value)
{
    fArrowAlign = Value;
    const int frameWidth = layBalloon ? layBalloon->FrameSize.width() : 0;
    switch (Value) {
    case alLeft: fArrowLeft = fArrPaddingLeft; break;
    case alCenter: fArrowLeft = frameWidth / 2 - ArrowWidth / 2; break;
    case alRight: fArrowLeft = frameWidth - fArrPaddingRigth - ArrowWidth; break;
    }
    if (layBalloon) {
        layBalloon->ArrowLeft = fArrowLeft;
        layBalloon->Reshape();
    }
}

int TfmBalloonHint::ActiveArrowLeft() const
{
    return fArrowLeft;
}

// Takes the point in the coordinates of the target window and places the frame so that the arrow's
// tip lands on it. The steps depend on each other: frame size, then arrow type, then alignment,
// then position, then the correction at the window's edges.
void TfmBalloonHint::SetArrowDest(QPoint Value)
{
    fArrowDest = Value;
    const int x = Value.x();
    const int y = Value.y();
    const int fw = layBalloon ? layBalloon->FrameSize.width() : 0;
    const int fh = layBalloon ? layBalloon->FrameSize.height() : 0;
    // Without a window both stay true, so an automatic choice ends at atLeftTop.
    bool leftHalf = true;
    bool roomBelow = true;
    if (fFormDest) {
        leftHalf = fFormDest->width() / 2.0 > x;
        // If frame and arrow together took 120 pixels in a window 600 high, a point at y = 479
        // would have room below and one at 480 would not.
        roomBelow = fFormDest->height() - (fh + ArrowHeight) > y;
    }
    if (fAutoArrowType) {
        // Below the point while there is room, else above it. Above the point
        // the arrow takes the side opposite the half the point lies in.
        if (roomBelow)
            SetArrowType(leftHalf ? atLeftTop : atRightTop);
        else
            SetArrowType(leftHalf ? atRightBottom : atLeftBottom);
    }
    const int formWidth = fFormDest ? fFormDest->width() : 0;
    int dx = 0;
    int dy = 0;
    switch (fArrowType) {
    case atLeftTop:
    case atLeftBottom:
        // The left types have their tip at the arrow's left edge, so no shift is needed. For a
        // bottom arrow the frame goes up by its own height plus the arrow's.
        dx = 0;
        dy = fArrowType == atLeftTop ? ArrowHeight : -(fh + ArrowHeight);
        // Centred while half the frame fits to the left of the point, else the arrow goes near the
        // frame's left end. The right-hand types make the same test against the window's right
        // edge.
        SetArrowAllign(x - fw / 2.0 > 0 ? alCenter : alLeft);
        break;
    case atRightTop:
    case atRightBottom:
        // The right types have their tip at the arrow's right edge, so the frame shifts left by
        // one arrow width more.
        dx = ArrowWidth;
        dy = fArrowType == atRightTop ? ArrowHeight : -(fh + ArrowHeight);
        SetArrowAllign(formWidth > x + fw / 2.0 ? alCenter : alRight);
        break;
    case atAuto:
        break;
    }
    // Has to follow SetArrowAllign, which sets the offset read here. With a left arrow at offset
    // 141 and a point at x = 400, the frame starts at 259.
    fFramePos = QPoint(x - ActiveArrowLeft() - dx, y + dy);
    KeepFrameInsideForm(x - dx);
    PlaceFrame();
}

void TfmBalloonHint::KeepFrameInsideForm(int AArrowX)
{
    // A centred arrow near an edge would push the frame out of the form,
    // where it is clipped (a point low in the left half takes a right-hand
    // arrow): the frame moves back in and the arrow slides along its edge,
    // so the tip stays on the point.
    if (!fFormDest || !layBalloon || fArrowType == atAuto)
        return;
    // A frame that has no size yet, or is wider than the window, stays where it is: no position
    // would hold it.
    const int fw = layBalloon->FrameSize.width();
    const int formWidth = fFormDest->width();
    if (fw <= 0 || fw > formWidth)
        return;
    // Take a frame 302 wide at x = 600 in a window of 800, with a 20 pixel arrow whose left edge
    // is at 741. The frame is pulled back to 800 - 302 = 498 and the arrow moves to offset 741 -
    // 498 = 243.
    const int left = std::clamp(fFramePos.x(), 0, formWidth - fw);
    if (left == fFramePos.x())
        return;
    const int arrowMin = static_cast<int>(kCornerRadius);
    // Keeps the arrow clear of the rounded corners. The outer max below keeps the clamp's bounds
    // in order when the frame is too narrow for that.
    const int arrowMax = fw - ArrowWidth - static_cast<int>(kCornerRadius);
    const int arrowLeft = std::clamp(AArrowX - left, arrowMin, std::max(arrowMin, arrowMax));
    // Computed from the arrow, not from left, so the tip wins over the edge: with the arrow at 780
    // in the same example the offset stops at 302 - 20 - 7 = 275, and the frame starts at 505,
    // sticking out by 7 pixels.
    fFramePos.setX(AArrowX - arrowLeft);
    fArrowLeft = arrowLeft;
    layBalloon->ArrowLeft = fArrowLeft;
    layBalloon->Reshape();
}

// fFramePos is the corner of the visible frame; the widget starts one arrow height above it and is
// two arrow heights taller. The lower bounds cover the time before FrameSize is set, when a
// default QSize is -1 by -1.
void TfmBalloonHint::PlaceFrame()
{
    if (!layBalloon)
        return;
    const QSize frame = layBalloon->FrameSize;
    layBalloon->setGeometry(fFramePos.x(), fFramePos.y() - ArrowHeight, std::max(frame.width(), 1),
                            std::max(frame.height() + 2 * ArrowHeight, 1));
    if (layBodyTitle)
        layBodyTitle->setGeometry(kBodyTitleMargin, ArrowHeight + kBodyTitleMargin,
                                  std::max(frame.width() - 2 * kBodyTitleMargin, 0),
                                  std::max(frame.height() - 2 * kBodyTitleMargin, 0));
    if (layImgClose && layBodyTitle)
        layImgClose->setGeometry(layBodyTitle->width() - kCloseSize - 4, 4, kCloseSize, kCloseSize);
    layBalloon->Reshape();
}

// Every type other than btConfirmation shows the warning icon, btInfo included.
void TfmBalloonHint::SetBalloonType(TBalloonType Value)
{
    fBalloonType = Value;
    if (imgBallQuest)
        imgBallQuest->setVisible(Value == btConfirmation);
    if (imgBalloonWarn)
        imgBalloonWarn->setVisible(Value != btConfirmation);
}

// Visibility matters beyond looks: LayoutDefaultContent reads the label's hidden flag to place the
// body, so the title has to be set before ShowBalloon.
void TfmBalloonHint::SetBalloonTitle(const QString& Value)
{
    fBalloonTitle = Value;
    lbTitleBalloon->setText(ShownText(Value));
    lbTitleBalloon->setVisible(!Value.isEmpty());
}

void TfmBalloonHint::SetBalloonBody(const QString& Value)
{
    fBalloonBody = Value;
    lbBodyBalloon->setText(ShownText(Value));
    lbBodyBalloon->setVisible(!Value.isEmpty());
}

// A window becomes the target by itself, with no control to follow; a control brings its window
// along. Null leaves the earlier target in place.
void TfmBalloonHint::SetTarget(QWidget* Target)
{
    if (Target == nullptr)
        return;
    if (Target->isWindow()) {
        fFormDest = Target;
        fControlObj = nullptr;
    } else {
        fControlObj = Target;
        fFormDest = Target->window();
    }
}

// Another control in the same window counts as a change, and so does a switch between a control
// and its window. After HideBalloon both targets are null, so a real target then counts as changed
// too.
bool TfmBalloonHint::isChangeControl(const QWidget* NewTarget) const
{
    const bool newIsControl = NewTarget != nullptr && !NewTarget->isWindow();
    if (fControlObj.isNull())
        return newIsControl || NewTarget != fFormDest.data();
    return NewTarget != fControlObj.data();
}

// Hides the content and gives it back to the parent it had before ShowBalloon took it; nothing is
// deleted. Clearing fLayInfo makes a second call do nothing.
void TfmBalloonHint::ReturnContent()
{
    if (fLayInfo && fLayInfo != layBaseBalloon) {
        fLayInfo->hide();
        fLayInfo->setParent(fLayInfoOldParent);
    } else if (fLayInfo && layBaseBalloon) {
        layBaseBalloon->hide();
        layBaseBalloon->setParent(fLayInfoOldParent);
    }
    fLayInfo = nullptr;
    fLayInfoOldParent = nullptr;
}

// Point is relative to the target, be it control or window, and null Content stands for the
// built-in one. The body text has to be set beforehand, because the height is estimated from it. A
// TimeOut of 0 leaves the balloon up until something hides it.
void TfmBalloonHint::ShowBalloon(QPoint Point, QWidget* Content, int TimeOut)
{
    if (fFormDest.isNull() && fControlObj.isNull())
        return;
    if (!layBalloon || !layBodyTitle)
        return;
    QWidget* content = Content != nullptr ? Content : layBaseBalloon.data();
    if (content == nullptr)
        return;

    const QSizeF text = MeasureText(fBalloonBody, lbBodyBalloon->font());
    const int labelWidth = BodyLabelWidth(content->width());
    // Text width over column width approximates the number of lines, and 4.5 lines are added for
    // title and margins. A body measuring 440 by 18 in a column of 220 gives 18 * (2 + 4.5) = 117,
    // raised to BalloonMinHeight when that is larger.
    const int height = std::max(static_cast<int>(text.height() * (text.width() / labelWidth + 4.5)), BalloonMinHeight);
    content->resize(content->width(), height);
    content->move(0, 0);
    if (content == layBaseBalloon)
        LayoutDefaultContent();

    timerHideBallon.stop();
    layBalloon->hide();
    // From here the window owns the frame, and destroying the window would destroy the frame and
    // the content in it.
    layBalloon->setParent(fFormDest);

    // Showing the same content again skips this: recording the parent a second time would store
    // layBodyTitle, and the content's real home would be lost.
    if (fLayInfo != content) {
        ReturnContent();
        fLayInfo = content;
        fLayInfoOldParent = content->parentWidget();
        content->setParent(layBodyTitle);
    }
    content->move(0, 0);
    content->show();
    // Set before SetArrowDest below, which reads the size to choose side and position.
    layBalloon->FrameSize = QSize(content->width() + 2 * kBodyTitleMargin, content->height() + 2 * kBodyTitleMargin);

    if (fControlObj) {
        // Kept relative to the control, so that eventFilter can map it again after the control has
        // moved. Installing the filter a second time is harmless, as Qt keeps one entry per
        // filter.
        fControlPoint = Point;
        fControlObj->installEventFilter(this);
        fFormDest->installEventFilter(this);
        SetArrowDest(fControlObj->mapTo(fFormDest, Point));
    } else {
        fFormDest->installEventFilter(this);
        SetArrowDest(Point);
    }

    // If another window is active now, the balloon stays hidden and appears later through
    // QueueVisibilityUpdate.
    fWanted = true;
    UpdateVisibility();

    if (TimeOut != 0) {
        timerHideBallon.setInterval(TimeOut);
        timerHideBallon.start();
    }
}

// Can be called when nothing is shown. The filters are taken off while the targets are still
// known, and the targets are cleared before the arrow is reset, so the reset works without a
// window.
void TfmBalloonHint::HideBalloon()
{
    fWanted = false;
    timerHideBallon.stop();
    ReturnContent();
    if (fControlObj)
        fControlObj->removeEventFilter(this);
    if (fFormDest)
        fFormDest->removeEventFilter(this);
    if (layBalloon)
        layBalloon->hide();
    fFormDest = nullptr;
    fControlObj = nullptr;
    fAutoArrowType = true;
    SetArrowType(atRightTop);
    SetArrowDest(QPoint(0, 0));
    fArrPaddingLeft = BalloonArrowPaddingLeft;
    fArrPaddingRigth = BalloonArrowPaddingRight;
    if (layBaseBalloon)
        layBaseBalloon->resize(BalloonWidth, layBaseBalloon->height());
    if (layBalloon) {
        layBalloon->FrameSize.setWidth(BalloonWidth + 2 * kBodyTitleMargin);
        // Taken out of the window, so that the frame no longer dies with it.
        layBalloon->setParent(this);
    }
}

bool TfmBalloonHint::eventFilter(QObject* Watched, QEvent* Event)
{
    // Identity only: the mark may be in its destructor (its type no longer QLabel).
    if (Watched == FCloseMarkObject) {
        if (Event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
            HideBalloon();
            // The click is used up here; the label does not get it as well.
            return true;
        }
    } else if ((Watched == fControlObj.data() && (Event->type() == QEvent::Move || Event->type() == QEvent::Resize)) ||
               (Watched == fFormDest.data() && Event->type() == QEvent::Resize)) {
        // Follows its control (or the window's edges) as the window is resized.
        if (IsShown()) {
            // A control's point is mapped afresh, since its place in the window may have changed.
            // A point in the window itself stays, but side and alignment are chosen again for the
            // new size.
            if (fControlObj)
                SetArrowDest(fControlObj->mapTo(fFormDest, fControlPoint));
            else
                SetArrowDest(fArrowDest);
        }
    }
    return QWidget::eventFilter(Watched, Event);
}

QWidget* TfmBalloonHint::Frame() const
{
    return layBalloon.data();
}

// In the target window's coordinates and without the arrow bands, so it is smaller than the
// geometry of the widget that Frame returns.
QRect TfmBalloonHint::FrameRect() const
{
    return QRect(fFramePos, layBalloon ? layBalloon->FrameSize : QSize());
}

// Reverses the sum in SetArrowDest, so the result is the point the balloon was aimed at. Top plus
// height is used because QRect::bottom lies one pixel less far down.
QPoint TfmBalloonHint::ArrowTip() const
{
    const QRect frame = FrameRect();
    const int x = frame.left() + fArrowLeft + (fArrowType == atRightTop || fArrowType == atRightBottom ? ArrowWidth : 0);
    switch (fArrowType) {
    case atLeftTop:
    case atRightTop: return QPoint(x, frame.top() - ArrowHeight);
    case atLeftBottom:
    case atRightBottom: return QPoint(x, frame.top() + frame.height() + ArrowHeight);
    case atAuto: break;
    }
    return frame.topLeft();
}

// A frame parked under this object does not count as shown, and neither does one that
// UpdateVisibility has hidden for the moment.
bool TfmBalloonHint::IsShown() const
{
    return layBalloon && fFormDest && layBalloon->parentWidget() == fFormDest.data() && !layBalloon->isHidden();
}

QWidget* TfmBalloonHint::CloseMark() const
{
    return imgClose.data();
}

bool TfmBalloonHint::ShowsQuestionIcon() const
{
    return imgBallQuest && !imgBallQuest->isHidden();
}

int TfmBalloonHint::ContentHeight() const
{
    return fLayInfo ? fLayInfo->height() : (layBaseBalloon ? layBaseBalloon->height() : 0);
}

// ---- The unit's routines --------------------------------------------------------

bool BalloonCanShowIn(const QWidget* Window)
{
    // An open popup, such as a menu or a combo box list, blocks the balloon even when it belongs
    // to the same window.
    if (Window == nullptr || !Window->isVisible() || QApplication::activePopupWidget() != nullptr)
        return false;
    // A modal dialog may carry a balloon itself; it blocks those of other windows.
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal != nullptr && modal != Window)
        return false;
    return QApplication::activeWindow() == Window;
}

void ShowBalloonHintEx(QWidget* Target, QPoint Point, const QString& Title, const QString& Body,
                       TBalloonArrowType ArrowType, TBalloonType BalloonType, int TimeOut)
{
    if (Target == nullptr)
        return;
    // Reuse needs the same target and a living frame. The frame is gone if its window was
    // destroyed while showing it. After the close mark or the timer the target is cleared, which
    // also leads to a new instance here.
    if (GInstance != nullptr && (GInstance->isChangeControl(Target) || GInstance->Frame() == nullptr))
        HideBalloonHint();
    if (GInstance == nullptr) {
        GInstance = new TfmBalloonHint();
        // The static initialiser connects once per process, however many instances follow. The
        // balloon is thus deleted while the application object still exists.
        static const bool cleanUp = [] {
            if (QCoreApplication* app = QCoreApplication::instance())
                QObject::connect(app, &QCoreApplication::aboutToQuit, [] { HideBalloonHint(); });
            return true;
        }();
        (void)cleanUp;
        GInstance->SetTarget(Target);
    }
    // With atAuto the side is chosen inside ShowBalloon; a fixed type is kept as given. Texts and
    // type come before ShowBalloon, which measures and lays them out.
    GInstance->SetAutoArrowType(ArrowType == atAuto);
    GInstance->SetArrowType(ArrowType);
    GInstance->SetBalloonTitle(Title);
    GInstance->SetBalloonBody(Body);
    GInstance->SetBalloonType(BalloonType);
    GInstance->ShowBalloon(Point, nullptr, TimeOut);
}

void ShowBalloonHint(QWidget* Target, QPoint Point, const QString& Title, const QString& Body,
                     TBalloonArrowType ArrowType, TBalloonType BalloonType)
{
    ShowBalloonHintEx(Target, Point, Title, Body, ArrowType, BalloonType, 0);
}

void HideBalloonHint()
{
    // The global is cleared first, so a nested call during the hiding or the deletion finds null
    // and returns instead of deleting twice.
    TfmBalloonHint* instance = std::exchange(GInstance, nullptr);
    if (instance == nullptr)
        return;
    try {
        instance->HideBalloon();
        delete instance;
    } catch (...) {
        // Hiding is best effort: a failure here must never reach the caller.
    }
}

TfmBalloonHint* BalloonHintInstance()
{
    return GInstance;
}
