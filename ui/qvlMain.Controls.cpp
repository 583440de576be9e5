/*
 * Captions are kept in English as a widget property and translated whenever they are shown, so a
 * language change only needs RetranslateCaptions over the widget tree. Style names are kept the
 * same way, as a property that style sheet rules can select on.
 */
#include "qvlMain.Controls.h"

#include "Common.TranslationSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QStyle>
#include <QVariant>

namespace {

const char* const SourceTextProperty = "SourceText";
const char* const StyleLookupProperty = "styleLookup";

// Widgets that are neither labels nor buttons are left as they are.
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
    // Only widgets that went through SetCaption have a valid property, so texts set directly
    // survive. A label made with an empty text is skipped too.
    const auto update = [](QWidget* control) {
        const QVariant source = control->property(SourceTextProperty);
        if (source.isValid())
            ShowCaption(control, Translate(source.toString()));
    };
    update(Root);
    for (QWidget* child : Root->findChildren<QWidget*>())
        update(child);
}

void SetStyleLookup(QWidget* Control, const QString& StyleName)
{
    if (Control->property(StyleLookupProperty).toString() == StyleName)
        return;
    Control->setProperty(StyleLookupProperty, StyleName);
    // Changing a property does not restyle a widget by itself; unpolishing and polishing makes the
    // style evaluate its rules again.
    Control->style()->unpolish(Control);
    Control->style()->polish(Control);
    Control->update();
}

QString StyleLookup(const QWidget* Control)
{
    return Control->property(StyleLookupProperty).toString();
}
