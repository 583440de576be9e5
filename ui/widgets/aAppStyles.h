#pragma once

#include <QString>

#include <span>

class QWidget;

// The application's style data: its style books (Qt style sheets generated
// from the colour tables in aAppStyles.Data.cpp), the shared panel gradients,
// the named control styles, the light and dark application palettes and the
// font the application carries.

// One declaration of a style table: Property of the rules matching Selector,
// with its light and its dark value (empty: left to the default style).
struct TStyleRule
{
    const char* Selector;
    const char* Property;
    const char* Light;
    const char* Dark;
};

// "Selector { property: value; ... }" for every selector of Rules, in their
// first order, with the light or the dark values; empty values are left out.
QString BuildStyleSheet(std::span<const TStyleRule> Rules, bool Dark);

class TAppStyles final
{
public:
    // The style books: the look of the common controls (buttons, check
    // boxes, edits, menus, labels, scroll bars) in the light and dark theme.
    static QString QvlStyleBook();
    static QString StyleBookDark();
    static QString StyleBook(bool Dark) { return Dark ? StyleBookDark() : QvlStyleBook(); }

    // The gradients of the top panels (the results' top panel, the message
    // dialog's header bar), as style-sheet brushes.
    static QString TopPanelGradient();
    static QString TopPanelGradientDark();

    // The declarations of a named control style ("bIncFileTypesStyle",
    // "edIncExcFileTypesStyle"); empty for an unknown name.
    static QString NamedStyle(const QString& Name);
};

// Whether windows take the dark style book: the main form's theme once the
// main form has applied one, else the settings' UseDarkTheme.
bool UseDarkStyleBook();
// Records which style book Form (the main form) has applied.
void SetFormStyleDark(QWidget* Form, bool Dark);

// The family the application's own font is known by.
inline const QString AppFontFamily = QStringLiteral("Bebas");

// Registers the font the application carries (Bebas Neue) under "Bebas", and
// maps the families the windows name that Linux lacks (Tahoma, Arial, Verdana,
// Helvetica) to Liberation Sans or DejaVu Sans. Main thread, after the
// application object exists; again is harmless. False when the carried font
// could not be loaded ("Bebas" then falls back as well).
bool RegisterAppFonts();

// Gives the whole application the dark or the light palette, so that native
// parts (menus, standard dialogs, scroll bars) match the theme. Window is not
// used: the appearance is the application's.
void ApplyAppAppearance(QWidget* Window, bool Dark);
