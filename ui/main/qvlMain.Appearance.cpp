#include "qvlMain.h"
#include "qvlMain.Preview.h"
#include "qvlMain.Results.h"
#include "qvlMain.ResultsGrid.h"

#include "qvlMain.Theme.h"
#include "uAppSettings.h"

#include <QFrame>
#include <QStackedWidget>

namespace {

// The frame's shapes and sizes, and the colours the theme's palette leaves to
// the window. Set on the frame's parts themselves, so the theme's palette on
// the window supplies every colour it names and these rules add the rest.
// Borders give width and style only: their colour is the palette's. Heights
// are given here, as the style book's button height would override the
// widgets' own (content height: the button's less border and padding).
const char* const FrameShapes = R"(
#cbStep1, #cbStep2, #cbStep3, #BgHeaderMain QToolButton, #ltFileTypeFilter QPushButton {
    background: transparent; border: none; color: #FFFFFF; font-size: 15px; padding: 0px; }
#cbStep1, #cbStep2, #cbStep3 { min-height: 53px; max-height: 53px; }
#cbStep1[styleLookup="cbStepSelectedStyle"], #cbStep2[styleLookup="cbStepSelectedStyle"],
#cbStep3[styleLookup="cbStepSelectedStyle"] {
    font-size: 17px; font-weight: bold; border-bottom: 3px solid #0A94F5; }
#cbStep1[styleLookup="cbStepNotSelectedStyle"], #cbStep2[styleLookup="cbStepNotSelectedStyle"],
#cbStep3[styleLookup="cbStepNotSelectedStyle"] { color: %1; border-bottom: 3px solid transparent; }
#cbStep1[styleLookup="cbStepNotSelectedStyle"]:hover, #cbStep2[styleLookup="cbStepNotSelectedStyle"]:hover,
#cbStep3[styleLookup="cbStepNotSelectedStyle"]:hover { color: #FFFFFF; }
#btnTopRightMenu { font-size: 26px; }
#btnTopRightMenu::menu-indicator, #btnScanMode::menu-indicator { image: none; width: 0px; }
#btnScanMode, #btnCurrentMode { font-size: 14px; }
#btnStep2Rescan, #btnStep2SaveScan {
    color: #FFFFFF; border-width: 1px; border-style: solid; border-radius: 4px; padding: 6px 14px; font-size: 13px; }
#ltFileTypeFilter QPushButton[styleLookup="FileType"] { color: #00B5FF; }
#ltFileTypeFilter QPushButton[styleLookup="FileTypeSelected"] { font-weight: bold; }
#rectInclude, #rectExclude { border-width: 1px; border-style: dashed; border-radius: 6px; }
#lbPromptInclude, #lbPromptExclude { font-size: 16px; }
#txtInclude, #txtExclude { color: %2; font-size: 13px; font-weight: bold; }
#lbSelectFTypes, #lbSelectFSize { font-size: 13px; font-weight: bold; }
#lbInclude, #lbExclude { background: transparent; font-size: 13px; color: %3; }
#chkSkipThisStep { color: %3; }
#lbPleaseReturn { color: %4; font-size: 44px; font-weight: bold; }
#lbToStartScan { color: %5; font-size: 18px; }
#btnStartScan, #btnAutoRemove {
    border-width: 2px; border-style: solid; border-radius: 26px; padding: 1px; min-height: 46px; max-height: 46px; }
#rrStartBtnInner { border-radius: 22px; border-width: 1px; border-style: solid; }
QFrame[styleLookup="StartButtonGreen"], QPushButton#btnAutoRemove {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #24E72B, stop:0.5 #33DB38, stop:1 #24E72B);
    border-color: #33DB38; }
QFrame[styleLookup="StartButtonBlue"] {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #146AC5, stop:0.5 #177AE3, stop:1 #1A88FD);
    border-color: #177AE3; }
#lbStartScanBtn, #btnAutoRemove { color: #FFFFFF; font-size: 22px; font-weight: bold; letter-spacing: 1px; }
#btnSearch, #btnTrash, #btnProcess, #btnSelect, #btnUndo {
    border-width: 2px; border-style: solid; border-radius: 6px; color: #FFFFFF; font-size: 13px; padding: 0px 10px;
    min-height: 40px; max-height: 40px; }
#btnSearch:hover, #btnTrash:hover, #btnProcess:hover, #btnSelect:hover, #btnUndo:hover { border-color: %6; }
#rcStatusPanel { border-width: 1px 0px 0px 0px; border-style: solid; }
#txtInfo, #txtStatus { color: %7; font-size: 12px; }
#BgHeaderMain QToolButton:disabled { color: %8; }
#lbStartScanBtn:disabled, #btnAutoRemove:disabled, #btnSearch:disabled, #btnTrash:disabled, #btnProcess:disabled,
#btnSelect:disabled, #btnUndo:disabled { color: %9; }
)";

// The colours of FrameShapes that follow the theme: light, dark.
struct TFrameColour
{
    const char* Light;
    const char* Dark;
};
constexpr TFrameColour FrameColours[] = {
    {"#9FC3E8", "#979797"},   // %1 step buttons not shown
    {"#575757", "#979797"},   // %2 area titles
    {"#000000", "#EEEEEE"},   // %3 folder names, check box
    {"#0476CE", "#0A94F5"},   // %4 "PLEASE RETURN TO STEP 1"
    {"#5B5B5B", "#979797"},   // %5 its second line
    {"#0A94F5", "#777777"},   // %6 bottom buttons under the mouse (their glow)
    {"#FFFFFF", "#AAAAAA"},   // %7 status panel
    // What takes no click looks it, on the header and on the buttons.
    {"#5C84B4", "#5A5A5A"},   // %8 header controls
    {"#9DB6D3", "#8A8A8A"},   // %9 button captions
};

QString FrameStyleSheet(bool Dark)
{
    QString sheet = QString::fromLatin1(FrameShapes);
    for (const TFrameColour& colour : FrameColours)
        sheet = sheet.arg(QLatin1String(Dark ? colour.Dark : colour.Light));
    return sheet;
}

} // namespace

void TfmMain::ApplyTheme()
{
    FTheme->ApplyTheme();
    ApplyFrameStyle();
    if (FResultsGrid) {
        ApplyGridTheme();
        FResultsGrid->viewport()->update();
    }
    if (FResults)
        FResults->Preview().ApplyTheme(FTheme->IsDark());
    // Widths follow the themed fonts.
    UpdateStepButtons();
    UpdateStartButton();
}

void TfmMain::ApplyFrameStyle()
{
    FFrameDark = AppSettings().UseDarkTheme();
    const QString sheet = FrameStyleSheet(FFrameDark);
    for (QWidget* part : {ltMainHeader, static_cast<QWidget*>(tcMain), ltMainBottom, static_cast<QWidget*>(rcStatusPanel)})
        part->setStyleSheet(sheet);
}

void TfmMain::UpdateViewButtons()
{
    FTheme->UpdateViewButtons();
}
