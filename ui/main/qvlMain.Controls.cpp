/*
 * Makes and captions the main window's controls, restyles them and draws its small icons. A
 * caption's English text is stored on the control itself, so a language switch can walk the widget
 * tree and translate again without a separate list of controls. The style name is likewise kept as
 * a property of the control, where the theme finds it.
 */
#include "qvlMain.Controls.h"

#include "Common.TranslationSupport.h"

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QVariant>

namespace {

// Present only on controls captioned through SetCaption, which is how RetranslateCaptions tells
// them from the rest.
const char* const SourceTextProperty = "SourceText";
const char* const StyleLookupProperty = "styleLookup";

// A control that is neither a label nor a button is left as it is.
void ShowCaption(QWidget* Control, const QString& Text)
{
    if (auto* label = qobject_cast<QLabel*>(Control))
        label->setText(Text);
    else if (auto* button = qobject_cast<QAbstractButton*>(Control))
        button->setText(Text);
}

} // namespace

QLabel* NewLabel(QWidget* Parent, const char* Name, const QString& EnglishText)
{
    auto* label = NewControl<QLabel>(Parent, Name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // A label made without text gets no source text, so RetranslateCaptions leaves alone what is
    // later put in it with setText, such as a file name.
    if (!EnglishText.isEmpty())
        SetCaption(label, EnglishText);
    return label;
}

void SetCaption(QWidget* Control, const QString& EnglishText)
{
    Control->setProperty(SourceTextProperty, EnglishText);
    // The theme's caption translator reads the English text from "Hint".
    Control->setProperty("Hint", EnglishText);
    ShowCaption(Control, Translate(EnglishText));
}

void RetranslateCaptions(QWidget* Root)
{
    const auto update = [](QWidget* control) {
        const QVariant source = control->property(SourceTextProperty);
        if (source.isValid())
            ShowCaption(control, Translate(source.toString()));
    };
    // findChildren searches all levels below Root but leaves out Root itself.
    update(Root);
    for (QWidget* child : Root->findChildren<QWidget*>())
        update(child);
}

void SetStyleLookup(QWidget* Control, const QString& StyleName)
{
    // An unchanged name returns early and saves the restyling.
    if (Control->property(StyleLookupProperty).toString() == StyleName)
        return;
    Control->setProperty(StyleLookupProperty, StyleName);
    // Qt does not apply property selectors again when a property changes, so the style has to be
    // taken off and put on anew.
    Control->style()->unpolish(Control);
    Control->style()->polish(Control);
    Control->update();
}

QString StyleLookup(const QWidget* Control)
{
    return Control->property(StyleLookupProperty).toString();
}

QIcon LineGlyphIcon(TLineGlyph AGlyph, const QColor& AColor)
{
    constexpr int side = 32;   // drawn at twice the shown size
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(AColor, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (AGlyph) {
    case TLineGlyph::Table:
        painter.drawRect(QRectF(4, 5, 24, 22));
        // Two lines between the frame's top at 5 and its bottom at 27 make three rows; the upright
        // at 12 splits off a narrow first column.
        for (const double y : {12.5, 20.0})
            painter.drawLine(QPointF(4, y), QPointF(28, y));
        painter.drawLine(QPointF(12, 5), QPointF(12, 27));
        break;
    case TLineGlyph::Tree:
        painter.drawLine(QPointF(7, 6), QPointF(7, 24));
        // Three rows, each a short branch from the trunk, a gap from 12 to 15, then the line that
        // stands for the entry.
        for (const double y : {6.0, 15.0, 24.0}) {
            painter.drawLine(QPointF(7, y), QPointF(12, y));
            painter.drawLine(QPointF(15, y), QPointF(28, y));
        }
        break;
    case TLineGlyph::Edit:
        painter.drawLine(QPointF(8, 24), QPointF(24, 8));
        painter.drawLine(QPointF(6, 26), QPointF(10, 25));
        painter.drawLine(QPointF(21, 5), QPointF(27, 11));
        break;
    case TLineGlyph::Close:
        painter.drawLine(QPointF(8, 8), QPointF(24, 24));
        painter.drawLine(QPointF(24, 8), QPointF(8, 24));
        break;
    }
    // Painting has to end before the icon takes its copy of the pixmap.
    painter.end();
    return QIcon(pixmap);
}
