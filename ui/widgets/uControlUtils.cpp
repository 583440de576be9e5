/*
 * Loads carried images as pixmaps, measures and shortens text, and lays out the lines of
 * TLabelMemo. LoadFromResource resolves a name to a path, then draws an SVG or reads a PNG. In the
 * memo, Add and Clear change the label list and then call FitContent to resize the content widget,
 * while FitToParent follows the parent's size when no layout does.
 */
#include "uControlUtils.h"

#include "Common.TranslationSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>

namespace {

// Carried images live under :/korvane/images/, as SVG or PNG.
QString ResourcePath(const QString& Name)
{
    // SVG is tried first, so it wins when a name exists in both formats.
    for (const char* ext : {".svg", ".png"}) {
        const QString path = QStringLiteral(":/korvane/images/") + Name + QLatin1String(ext);
        if (QFile::exists(path))
            return path;
    }
    return QString();
}

qreal ScreenPixelRatio()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app != nullptr ? app->devicePixelRatio() : 1.0;
}

} // namespace

bool TBitmapHelper::HasResource(const QString& AResourceName)
{
    return !AResourceName.isEmpty() && !ResourcePath(AResourceName).isEmpty();
}

void TBitmapHelper::LoadFromResource(QPixmap& Bitmap, const QString& AResourceName, QSize Size)
{
    // Emptied before the lookup, so a caller that catches EResNotFound holds a null pixmap, not
    // the old picture.
    Bitmap = QPixmap();
    const QString path = AResourceName.isEmpty() ? QString() : ResourcePath(AResourceName);
    if (path.isEmpty())
        throw EResNotFound("Resource " + AResourceName.toStdString() + " not found");
    if (!path.endsWith(QLatin1String(".svg"))) {
        Bitmap.load(path);
        // Fits inside Size without distortion: 200 by 100 into 96 by 96 gives 96 by 48.
        if (Size.isValid() && !Bitmap.isNull())
            Bitmap = Bitmap.scaled(Size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return;
    }
    QSvgRenderer renderer(path);
    const QSize size = Size.isValid() ? Size : renderer.defaultSize();
    const qreal ratio = ScreenPixelRatio();
    // Allocated in device pixels: a size of 48 by 48 at ratio 1.5 gives 72 by 72, which
    // setDevicePixelRatio below presents as 48 by 48 again.
    QPixmap pixmap(size * ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    pixmap.setDevicePixelRatio(ratio);
    Bitmap = pixmap;
}

QSizeF MeasureText(const QString& Text, const QFont& Font)
{
    const QFontMetricsF metrics(Font);
    const QString text = Translate(Text);
    return QSizeF(metrics.horizontalAdvance(text), metrics.height());
}

QSizeF MeasureText(const QString& Text, const QFont* Font)
{
    return MeasureText(Text, Font != nullptr ? *Font : QApplication::font());
}

QString FitLongWords(const QString& Text, const QFont& Font, int Width, bool* Elided)
{
    const QFontMetrics metrics(Font);
    QString fitted;
    fitted.reserve(Text.size());
    bool elided = false;
    qsizetype i = 0;
    while (i < Text.size()) {
        // A run is a stretch of only white space or only other characters. It holds at least the
        // character at i, so the loop always advances.
        qsizetype end = i;
        const bool space = Text.at(i).isSpace();
        while (end < Text.size() && Text.at(end).isSpace() == space)
            ++end;
        const QString run = Text.mid(i, end - i);
        if (!space && metrics.horizontalAdvance(run) > Width) {
            fitted += metrics.elidedText(run, Qt::ElideMiddle, std::max(Width, 1));
            elided = true;
        } else {
            fitted += run;
        }
        i = end;
    }
    if (Elided != nullptr)
        *Elided = elided;
    return fitted;
}

QString ElideMiddle(const QString& Path, int MaxChars)
{
    if (Path.size() <= MaxChars || MaxChars < 3)
        return Path;
    // One place goes to the ellipsis and an odd remainder favours the end: MaxChars 10 keeps 9, 4
    // from the start and 5 from the end.
    const qsizetype kept = MaxChars - 1;
    return Path.left(kept / 2) + QChar(0x2026) + Path.right(kept - kept / 2);
}

qreal GetTextWidth(const QLabel& Control)
{
    return MeasureText(Control.text(), Control.font()).width();
}

qreal GetTextWidth(const QAbstractButton& Control)
{
    return MeasureText(Control.text(), Control.font()).width();
}

// ---- TLabelMemo -------------------------------------------------------------

TLabelMemo::TLabelMemo(QWidget* AParent)
    : QScrollArea(AParent), FParentControl(AParent), FContent(new QWidget)
{
    FFont = QApplication::font();
    FFont.setPixelSize(11);
    setFrameShape(QFrame::NoFrame);
    // FitContent sets the content's size; a resizable area would stretch it to the viewport
    // instead.
    setWidgetResizable(false);
    FContent->setObjectName(QStringLiteral("LabelMemoContent"));
    setWidget(FContent);
    if (FParentControl != nullptr) {
        if (QLayout* layout = FParentControl->layout())
            layout->addWidget(this);
        else {
            FParentControl->installEventFilter(this);
            FitToParent();
        }
    }
    FitContent();
}

TLabelMemo::~TLabelMemo()
{
    if (FParentControl != nullptr)
        FParentControl->removeEventFilter(this);
}

bool TLabelMemo::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == FParentControl && Event->type() == QEvent::Resize)
        FitToParent();
    // The base filters its own content widget's events, so it must still be called.
    return QScrollArea::eventFilter(Watched, Event);
}

void TLabelMemo::FitToParent()
{
    if (FParentControl != nullptr && FParentControl->layout() == nullptr)
        setGeometry(FParentControl->rect());
}

void TLabelMemo::Add(const QString& AText)
{
    auto* label = new QLabel(FContent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(FFont);
    label->setText(AText);
    label->setWordWrap(false);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, FTextColor);
    label->setPalette(palette);
    // The palette colour must win over any style sheet colour of labels.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(FTextColor.name(QColor::HexArgb)));
    label->adjustSize();
    const int n = Count();
    // Lines overlap by one pixel: with labels 15 high, the third has n = 2 and sits at y = 3 + 2 *
    // 14 = 31.
    label->move(4, 3 + n * (label->height() - 1));
    // A child added to a parent that is already visible stays hidden until shown.
    label->show();
    FLabelList.push_back(label);
    FitContent();
}

void TLabelMemo::AddStrings(const QStringList& Strings)
{
    for (const QString& text : Strings)
        Add(text);
}

void TLabelMemo::Clear()
{
    for (QLabel* label : FLabelList)
        delete label;
    FLabelList.clear();
    FitContent();
}

void TLabelMemo::FitContent()
{
    int width = 0;
    int height = 0;
    for (const QLabel* label : FLabelList) {
        // QRect::right() is left + width - 1, hence the + 1: a label at x 4 and 100 wide gives
        // 104, and the content becomes 108 wide with its margin.
        width = std::max(width, label->geometry().right() + 1);
        height = std::max(height, label->geometry().bottom() + 1);
    }
    FContent->resize(std::max(width + 4, 1), std::max(height + 3, 1));
}
