/*
 * Holds the main window's colours and the list of its translated captions as constant tables,
 * handed out as spans. Each palette row names one or more components, one property and its value
 * in the light and the dark theme. BuildMainFormStyleSheet turns the rows into style rules, while
 * ApplyEffects picks out the chart row and sets brushes. A component that needs several properties
 * stands in several rows, as rcStatusPanel does with its fill and its outline. Names must match
 * the object names of the window exactly, because a mistyped one is passed over without a message.
 */
#include "qvlMain.ThemeData.h"

namespace MainThemeData {

namespace {

using P = TThemeProperty;

// clang-format off
constexpr TThemeEntry kMainPalette[] = {
    {"@form rectStep1 rectStep2 rectStep3",                   P::Fill,          "#FFFFFF", "#383838"},
    {"BgHeaderMain",                                          P::Fill,          "#09519E", "#222222"},
    {"rcBottom btnStartScan btnAutoRemove btnSearch btnTrash btnProcess btnSelect btnUndo",
                                                              P::FillAndStroke, "#09519E", "#505050"},
    {"rcStatusPanel",                                         P::Fill,          "#094381", "#222222"},
    {"rcStatusPanel",                                         P::Stroke,        "#09519E", "#222222"},
    {"WelcomeScreen",                                         P::FillAndStroke, "#FFFFFF", "#383838"},
    {"rectInclude rectExclude",                               P::Fill,          "#F0F9FE", "#282828"},
    {"rectInclude rectExclude",                               P::Stroke,        "#009BFD", "#222222"},
    {"lbSelectFTypes lbSelectFSize",                          P::Text,          "#575757", "#979797"},
    {"imgDropIncL imgDropIncR imgDropExcL imgDropExcR",       P::GlyphFill,     "#CCEBFF", "#979797"},
    {"lbPromptInclude lbPromptExclude",                       P::Text,          "#009BFD", "#0A94F5"},
    {"lbAddInc lbAddExc",                                     P::Text,          "#009BFD", "#EEEEEE"},
    {"bIncFileTypes bExcFileTypes",                           P::Style,         "bIncFileTypesStyle", ""},
    {"edIncFileTypes edExcFileTypes",                         P::Style,         "edIncExcFileTypesStyle", ""},
    {"btnStep2Rescan btnStep2SaveScan",                       P::Stroke,        "#8DC2D9", "#505050"},
    {"btnStep2Rescan btnStep2SaveScan",                       P::Fill,          "#09519E", "#383838"},
    {"btnStep2Rescan btnStep2SaveScan",                       P::HoverStroke,   "#E2F6FF", "#979797"},
    {"btnStep2Rescan btnStep2SaveScan",                       P::HoverFill,     "#063F7B", "#505050"},
    {"txtScanning txtScanComplete",                           P::Text,          "#0476CE", "#0A94F5"},
    {"txtScanNotes txtCurrentFolder",                         P::Text,          "#5B5B5B", "#979797"},
    {"txtFilesScannedStats txtTimeElapsed txtTimeRemaining txtDupesFound",
                                                              P::Text,          "#5B5B5B", "#AAAAAA"},
    {"txtScanCompleteHeader txtSummaryBottom",                P::Text,          "#7B7B7B", "#AAAAAA"},
    {"txtSummaryHeader",                                      P::Text,          "#000000", "#FFFFFF"},
    {"SummaryChart",                                          P::ChartBackground, "#FFFFFF", "#383838"},
    {"txtFile txtMaster txtSymLink txtHardLink",              P::Text,          "#000000", "#AAAAAA"},
    {"rcFile",                                                P::Fill,          "#000000", "#EEEEEE"},
    {"rcSymLink",                                             P::Fill,          "#4682B4", "#4E9ADA"},
    {"rcMaster",                                              P::Fill,          "#008000", "#0BBC0B"},
    {"rcHardLink",                                            P::Fill,          "#008080", "#0AA3A3"},
    {"lbThreshold lbThresholdValue",                          P::Text,          "#575757", "#979797"},
    {"lbOff lbTiny lbSmall lbMedium lbLarge lbHuge",          P::Text,          "#000000", "#EEEEEE"},
    {"txtFound txtCountFound",                                P::Text,          "#000000", "#EEEEEE"},
    {"txtFileInfo",                                           P::Text,          "#575757", "#EEEEEE"},
    {"txtPreviewInfoLeft txtPreviewInfoRight",                P::Text,          "#000000", "#FFFFFF"},
    {"txtPreviewFileNameLeft txtPreviewFileNameRight",        P::Text,          "#696969", "#C0C0C0"},
    {"rcPreviewLeft rcPreviewRight",                          P::Fill,          "#F0F9FE", "#282828"},
    {"rcPreviewLeft rcPreviewRight",                          P::FrameStroke,   "#009BFD", "#222222"},
};

// Each name has to belong to a label or a button, since CommonTranslateProc leaves other widgets
// alone. The text a control has at its first translation becomes its source, so it must still be
// the English one when InstallTranslatedCaptions runs. A name may stand here and in the palette as
// well, as lbSelectFSize does: the two tables are read independently.
constexpr const char* kTranslatedCaptions[] = {
    "chkMinSize", "chkMaxSize", "lbSelectFSize", "lbSelectFTypes",
    "txtInclude", "txtExclude", "bIncFileTypes", "bExcFileTypes", "lbToStartScan",
};
// clang-format on

} // namespace

// The span points into a constexpr array at namespace scope, so it stays valid for the whole run
// and callers may keep it. Row order carries over into the style sheet: where two rows set the
// same property of one component, the later one wins.
std::span<const TThemeEntry> MainPalette() { return kMainPalette; }
// Covers nine names, which is thus the highest count InstallTranslatedCaptions can return.
std::span<const char* const> TranslatedCaptions() { return kTranslatedCaptions; }

} // namespace MainThemeData
