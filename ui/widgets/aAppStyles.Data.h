#pragma once

#include "aAppStyles.h"

#include <QPalette>

#include <span>

// The tables behind TAppStyles.
namespace AppStylesData {

// The style book's rules (both themes in one table).
std::span<const TStyleRule> StyleBookRules();

struct TNamedStyle
{
    const char* Name;
    const char* Declarations;
};
std::span<const TNamedStyle> NamedStyles();

struct TPaletteColour
{
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
    const char* Light;
    const char* Dark;
};
std::span<const TPaletteColour> AppPalette();

inline constexpr const char* TopPanelGradientLight =
    "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FDFDFD, stop:1 #E4E8EC)";
inline constexpr const char* TopPanelGradientDark =
    "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #4A4A4A, stop:1 #2C2C2C)";

// Families the windows name, and what stands in for them when Linux lacks them.
struct TFontFallback
{
    const char* Family;
    const char* Substitutes[2];
};
std::span<const TFontFallback> FontFallbacks();

} // namespace AppStylesData
