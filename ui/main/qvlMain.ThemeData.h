#pragma once

#include <span>

// The main window's colours in the light and the dark theme, by component
// name: the data behind TMainFormTheme.
namespace MainThemeData {

enum class TThemeProperty {
    Fill,             // background colour
    Stroke,           // outline colour
    FillAndStroke,    // both
    Text,             // text colour
    GlyphStroke,      // the line colour of a drawn glyph (its text colour)
    GlyphFill,        // the fill and line colour of a drawn glyph (its text colour)
    Style,            // a named control style (aAppStyles); empty: the style book's own
    HoverStroke,      // outline colour under the mouse
    HoverFill,        // background colour under the mouse
    ChartBackground,  // background of the chart view of that name
    FrameStroke,      // the wide, rounded outline of a preview pane
};

// Names: component names separated by blanks; "@form" stands for the window.
struct TThemeEntry
{
    const char* Names;
    TThemeProperty Property;
    const char* Light;
    const char* Dark;
};

std::span<const TThemeEntry> MainPalette();

// The components whose captions are translated from their hints.
std::span<const char* const> TranslatedCaptions();

// The two view buttons of the results step.
inline constexpr const char* TableViewButton = "vwTable";
inline constexpr const char* TreeViewButton = "vwTree";
inline constexpr const char* CurrentViewStroke = "#A9A9A9";
inline constexpr const char* OtherViewHoverStroke = "#808080";

} // namespace MainThemeData
