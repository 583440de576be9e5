#include "aAppStyles.Data.h"

namespace AppStylesData {

namespace {

// The indicators the style book draws: check boxes, radio buttons and the
// check boxes of list, tree and table rows.
constexpr const char* kIndicators =
    "QCheckBox::indicator, QRadioButton::indicator, QAbstractItemView::indicator";
constexpr const char* kIndicatorsHover =
    "QCheckBox::indicator:hover, QRadioButton::indicator:hover, QAbstractItemView::indicator:hover";
constexpr const char* kIndicatorsChecked =
    "QCheckBox::indicator:checked, QRadioButton::indicator:checked, QAbstractItemView::indicator:checked";
constexpr const char* kIndicatorsDisabled =
    "QCheckBox::indicator:disabled, QRadioButton::indicator:disabled, QAbstractItemView::indicator:disabled";
constexpr const char* kIndicatorsCheckedDisabled = "QCheckBox::indicator:checked:disabled, "
                                                   "QRadioButton::indicator:checked:disabled, "
                                                   "QAbstractItemView::indicator:checked:disabled";
constexpr const char* kIndicatorsPartial =
    "QCheckBox::indicator:indeterminate, QAbstractItemView::indicator:indeterminate";
constexpr const char* kIndicatorsPartialDisabled =
    "QCheckBox::indicator:indeterminate:disabled, QAbstractItemView::indicator:indeterminate:disabled";

constexpr const char* kCheckMark = "url(:/korvane/images/IndicatorCheck.svg)";
constexpr const char* kCheckMarkGrey = "url(:/korvane/images/IndicatorCheckGrey.svg)";
constexpr const char* kPartialMark = "url(:/korvane/images/IndicatorPartial.svg)";
constexpr const char* kPartialMarkGrey = "url(:/korvane/images/IndicatorPartialGrey.svg)";
constexpr const char* kDotMark = "url(:/korvane/images/IndicatorDot.svg)";
constexpr const char* kDotMarkGrey = "url(:/korvane/images/IndicatorDotGrey.svg)";

// clang-format off
constexpr TStyleRule kStyleBook[] = {
    // selector                          property            light       dark
    {"QPushButton",                      "background-color", "#FFFFFF",  "#505050"},
    {"QPushButton",                      "color",            "#202020",  "#EEEEEE"},
    {"QPushButton",                      "border",           "1px solid #ADADAD", "1px solid #666666"},
    {"QPushButton",                      "border-radius",    "3px",      "3px"},
    {"QPushButton",                      "padding",          "4px 10px", "4px 10px"},
    {"QPushButton",                      "min-height",       "18px",     "18px"},
    {"QPushButton:hover",                "background-color", "#E5F1FB",  "#5E5E5E"},
    {"QPushButton:hover",                "border-color",     "#0A94F5",  "#8A8A8A"},
    {"QPushButton:pressed",              "background-color", "#CCE4F7",  "#2D5F8E"},
    {"QPushButton:pressed",              "border-color",     "#09519E",  "#0A94F5"},
    {"QPushButton:disabled",             "color",            "#A0A0A0",  "#7A7A7A"},
    {"QPushButton[flat=\"true\"]",       "background",       "transparent", "transparent"},
    {"QPushButton[flat=\"true\"]",       "border",           "none",     "none"},
    {"QLabel",                           "color",            "#202020",  "#EEEEEE"},
    {"QLabel:disabled",                  "color",            "#A0A0A0",  "#6A6A6A"},
    {"QCheckBox",                        "color",            "#202020",  "#EEEEEE"},
    {"QRadioButton",                     "color",            "#202020",  "#EEEEEE"},
    // A control that takes no click looks it: the light theme's disabled
    // grey, and the dark theme's grey of secondary texts (readable on its
    // pages).
    {"QCheckBox:disabled",               "color",            "#A0A0A0",  "#979797"},
    {"QRadioButton:disabled",            "color",            "#A0A0A0",  "#979797"},
    // The boxes and circles of check boxes, radio buttons and checkable
    // rows: a frame that stands out (3:1 and more) from every fill they sit
    // on (pages, dialogs, the grid's rows, selected or marked red), checked
    // in blue with a white mark, and greyed when they take no click.
    {kIndicators,                        "width",            "11px",     "11px"},
    {kIndicators,                        "height",           "11px",     "11px"},
    {kIndicators,                        "border",           "1px solid #5A5A5A", "1px solid #D0D0D0"},
    {kIndicators,                        "border-radius",    "2px",      "2px"},
    {kIndicators,                        "background-color", "#FFFFFF",  "#1E1E1E"},
    {"QRadioButton::indicator",          "border-radius",    "6px",      "6px"},
    {kIndicatorsHover,                   "border-color",     "#0A74D0",  "#FFFFFF"},
    {kIndicatorsChecked,                 "background-color", "#0A74D0",  "#0A74D0"},
    {kIndicatorsChecked,                 "image",            kCheckMark, kCheckMark},
    {kIndicatorsPartial,                 "background-color", "#0A74D0",  "#0A74D0"},
    {kIndicatorsPartial,                 "image",            kPartialMark, kPartialMark},
    {"QRadioButton::indicator:checked",  "image",            kDotMark,   kDotMark},
    {kIndicatorsDisabled,                "border-color",     "#868686",  "#8A8A8A"},
    {kIndicatorsDisabled,                "background-color", "#E6E6E6",  "#333333"},
    {kIndicatorsCheckedDisabled,         "image",            kCheckMarkGrey, kCheckMarkGrey},
    {kIndicatorsPartialDisabled,         "image",            kPartialMarkGrey, kPartialMarkGrey},
    {"QRadioButton::indicator:checked:disabled", "image",    kDotMarkGrey, kDotMarkGrey},
    {"QLineEdit",                        "background-color", "#FFFFFF",  "#2B2B2B"},
    {"QLineEdit",                        "color",            "#202020",  "#EEEEEE"},
    {"QLineEdit",                        "border",           "1px solid #ADADAD", "1px solid #505050"},
    {"QLineEdit",                        "padding",          "2px 4px",  "2px 4px"},
    {"QLineEdit:focus",                  "border-color",     "#0A94F5",  "#0A94F5"},
    // A field the user cannot type in (a folder chosen by "Browse") does not
    // look like one: it lies flat on its page.
    {"QLineEdit[readOnly=\"true\"]",     "background-color", "transparent", "transparent"},
    {"QLineEdit[readOnly=\"true\"]",     "border-color",     "#D4D4D4",  "#4A4A4A"},
    {"QLineEdit:disabled",               "color",            "#A0A0A0",  "#7A7A7A"},
    {"QLineEdit:disabled",               "background-color", "#F0F0F0",  "#333333"},
    {"QLineEdit:disabled",               "border-color",     "#D4D4D4",  "#444444"},
    {"QMenu",                            "background-color", "#FFFFFF",  "#2B2B2B"},
    {"QMenu",                            "color",            "#202020",  "#EEEEEE"},
    {"QMenu",                            "border",           "1px solid #C8C8C8", "1px solid #505050"},
    {"QMenu::item:selected",             "background-color", "#CCE8FF",  "#0A5FA8"},
    {"QMenu::separator",                 "background-color", "#DADADA",  "#505050"},
    {"QMenu::separator",                 "height",           "1px",      "1px"},
    {"QToolTip",                         "background-color", "#FFFFE1",  "#2B2B2B"},
    {"QToolTip",                         "color",            "#202020",  "#EEEEEE"},
    {"QToolTip",                         "border",           "1px solid #A0A0A0", "1px solid #606060"},
    {"QScrollArea",                      "background",       "transparent", "transparent"},
    {"QScrollArea",                      "border",           "none",     "none"},
    // The dark pages of a tab widget take the window's fill, not a light
    // grey the controls on them lose their contrast against.
    {"QTabWidget::pane",                 "background-color", "",         "#383838"},
    {"QTabWidget::pane",                 "border",           "",         "1px solid #505050"},
};

constexpr TNamedStyle kNamedStyles[] = {
    // A button that reads like a link: the file-type choosers of step 1.
    {"bIncFileTypesStyle",
     "background: transparent; border: none; color: #009BFD; text-decoration: underline; padding: 0px 2px;"},
    // The mask edits beside them: a flat field with a light-blue underline.
    {"edIncExcFileTypesStyle",
     "background: transparent; border: none; border-bottom: 1px solid #009BFD; color: #575757;"},
};

constexpr TPaletteColour kAppPalette[] = {
    {QPalette::All,      QPalette::Window,          "#F0F0F0", "#383838"},
    {QPalette::All,      QPalette::WindowText,      "#202020", "#EEEEEE"},
    {QPalette::All,      QPalette::Base,            "#FFFFFF", "#2B2B2B"},
    {QPalette::All,      QPalette::AlternateBase,   "#F5F5F5", "#323232"},
    {QPalette::All,      QPalette::Text,            "#202020", "#EEEEEE"},
    {QPalette::All,      QPalette::PlaceholderText, "#8A8A8A", "#8A8A8A"},
    {QPalette::All,      QPalette::Button,          "#F0F0F0", "#505050"},
    {QPalette::All,      QPalette::ButtonText,      "#202020", "#EEEEEE"},
    {QPalette::All,      QPalette::BrightText,      "#FFFFFF", "#FFFFFF"},
    {QPalette::All,      QPalette::Highlight,       "#0A94F5", "#0A5FA8"},
    {QPalette::All,      QPalette::HighlightedText, "#FFFFFF", "#FFFFFF"},
    {QPalette::All,      QPalette::Link,            "#0476CE", "#0A94F5"},
    {QPalette::All,      QPalette::ToolTipBase,     "#FFFFE1", "#2B2B2B"},
    {QPalette::All,      QPalette::ToolTipText,     "#202020", "#EEEEEE"},
    {QPalette::All,      QPalette::Light,           "#FFFFFF", "#5A5A5A"},
    {QPalette::All,      QPalette::Midlight,        "#E3E3E3", "#4A4A4A"},
    {QPalette::All,      QPalette::Mid,             "#A0A0A0", "#303030"},
    {QPalette::All,      QPalette::Dark,            "#A0A0A0", "#232323"},
    {QPalette::All,      QPalette::Shadow,          "#696969", "#141414"},
    {QPalette::Disabled, QPalette::WindowText,      "#A0A0A0", "#7A7A7A"},
    {QPalette::Disabled, QPalette::Text,            "#A0A0A0", "#7A7A7A"},
    {QPalette::Disabled, QPalette::ButtonText,      "#A0A0A0", "#7A7A7A"},
    // The box of a disabled check box or radio button: greyed, not white.
    {QPalette::Disabled, QPalette::Base,            "#EBEBEB", "#333333"},
    // The filled part of a disabled slider: grey, not the active blue.
    {QPalette::Disabled, QPalette::Highlight,       "#C4C4C4", "#5A5A5A"},
};

constexpr TFontFallback kFontFallbacks[] = {
    {"Tahoma",    {"Liberation Sans", "DejaVu Sans"}},
    {"Arial",     {"Liberation Sans", "DejaVu Sans"}},
    {"Helvetica", {"Liberation Sans", "DejaVu Sans"}},
    {"Verdana",   {"DejaVu Sans", "Liberation Sans"}},
};
// clang-format on

} // namespace

std::span<const TStyleRule> StyleBookRules() { return kStyleBook; }
std::span<const TNamedStyle> NamedStyles() { return kNamedStyles; }
std::span<const TPaletteColour> AppPalette() { return kAppPalette; }
std::span<const TFontFallback> FontFallbacks() { return kFontFallbacks; }

} // namespace AppStylesData
