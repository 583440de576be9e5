#pragma once

#include <QString>
#include <QWidget>

class QColor;
class QIcon;
class QLabel;

// Small helpers the main window's files share to make and caption controls.

// A control with its object name (the name the theme and tests look up).
template <typename W>
W* NewControl(QWidget* Parent, const char* Name)
{
    auto* control = new W(Parent);
    control->setObjectName(QString::fromLatin1(Name));
    return control;
}

// A label that shows its text as plain text: file names and other outside
// text must never be read as markup.
QLabel* NewLabel(QWidget* Parent, const char* Name, const QString& EnglishText = QString());

// Sets the translated caption of a label or button and keeps the English
// text, so RetranslateCaptions can translate it again after a language switch.
void SetCaption(QWidget* Control, const QString& EnglishText);
// Translates again every caption set through SetCaption under Root.
void RetranslateCaptions(QWidget* Root);

// Names the style the theme applies to a control (its "styleLookup"
// property) and restyles it.
void SetStyleLookup(QWidget* Control, const QString& StyleName);
QString StyleLookup(const QWidget* Control);

// The small line glyphs of the results step, drawn rather than taken from a
// font that may lack them: the table and tree view buttons and the filter
// bar's edit and close buttons.
enum class TLineGlyph { Table, Tree, Edit, Close };
QIcon LineGlyphIcon(TLineGlyph AGlyph, const QColor& AColor);
