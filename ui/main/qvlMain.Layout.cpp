/*
 * Creates the main window's widgets, layouts and timers. BuildControls drives the work: header,
 * step pages, bottom bar and status panel go into one column, then overlays, timers, connections
 * and the help menu follow. Methods that build a part return its widget for the caller to place
 * and store the controls in TfmMain's fields, so later steps depend on earlier ones having filled
 * those fields. Repeated controls and timers come from small tables, in which the order sets
 * position and index.
 */
#include "qvlMain.h"

#include "qvlMain.Controls.h"
#include "qvlMain.ThemeData.h"
#include "uAppException.h"
#include "uWindowFade.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Passing Owner to the constructor installs the layout on it. A Qt widget takes one layout, so an
// Owner can go through NewRow or NewColumn once, not both. The style's default margins are
// cleared; callers that want space set it afterwards.
QHBoxLayout* NewRow(QWidget* Owner, int Spacing = 0)
{
    auto* row = new QHBoxLayout(Owner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Spacing);
    return row;
}

// The vertical twin of NewRow, with the same rule of one layout for an Owner.
QVBoxLayout* NewColumn(QWidget* Owner, int Spacing = 0)
{
    auto* column = new QVBoxLayout(Owner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing);
    return column;
}

// NoFocus keeps both a click and the Tab key from moving the keyboard focus to the button, so it
// stays with the control in use. An empty Hint leaves the button without a tooltip.
QPushButton* NewButton(QWidget* Parent, const char* Name, const QString& Caption, const QString& Hint = QString())
{
    auto* button = NewControl<QPushButton>(Parent, Name);
    SetCaption(button, Caption);
    if (!Hint.isEmpty())
        button->setToolTip(Hint);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// The seven file-type buttons of the results header: name, Tag, caption.
struct TFileTypeButton
{
    const char* Name;
    // Counts from 1, while FFileTypeButtons counts from 0: Documents has Tag 3 and sits at index
    // 2. BuildHeader relies on Tag 1 being the button that starts selected.
    int Tag;
    const char* Caption;
};
constexpr TFileTypeButton FileTypeButtons[] = {
    {"btnAllFiles", 1, "All Files"}, {"btnArchives", 2, "Archives"}, {"btnDocuments", 3, "Documents"},
    {"btnMusic", 4, "Music"},        {"btnPictures", 5, "Pictures"}, {"btnVideo", 6, "Video"},
    {"btnOther", 7, "Other"},
};

} // namespace

// The order matters in two ways. The overlays come after the four bars because Qt stacks later
// children above earlier ones, and BuildHelpMenu needs the menu and button that BuildHeader made.
// The pages have the only stretch in the column, so they take the height that the bars leave.
void TfmMain::BuildControls()
{
    auto* column = NewColumn(this);
    column->addWidget(BuildHeader());
    column->addWidget(BuildPages(), 1);
    column->addWidget(BuildBottomBar());
    column->addWidget(BuildStatusPanel());
    BuildOverlays();
    BuildTimers();
    ConnectScanControls();
    ConnectScanFileControls();
    BuildHelpMenu();
}

QWidget* TfmMain::BuildHeader()
{
    ltMainHeader = NewControl<QWidget>(this, "ltMainHeader");
    NewRow(ltMainHeader)->addWidget(BgHeaderMain = NewControl<QFrame>(ltMainHeader, "BgHeaderMain"));
    BgHeaderMain->setFixedHeight(56);
    auto* row = NewRow(BgHeaderMain, 10);
    row->setContentsMargins(12, 0, 8, 0);

    const char* const stepNames[] = {"cbStep1", "cbStep2", "cbStep3"};
    for (int i = 0; i < 3; ++i) {
        auto* step = NewButton(BgHeaderMain, stepNames[i], QString());
        // The Tag is the step number, which counts from 1 as FCurrentStep does, while the array
        // counts from 0: cbStep2 has Tag 2 and index 1.
        step->setProperty("Tag", i + 1);
        step->setFixedHeight(56);
        // The button is captured by value, since the loop variable is gone when the click comes.
        // An exception from the handler is caught here and does not reach Qt's event loop.
        connect(step, &QPushButton::clicked, this,
                [this, step] { CatchAppExceptions(step, [&] { StepButtonClicked(step); }); });
        row->addWidget(step);
        FStepButtons[static_cast<std::size_t>(i)] = step;
    }
    // Second names for the same three buttons, so a change through either name shows in both.
    cbStep1 = FStepButtons[0];
    cbStep2 = FStepButtons[1];
    cbStep3 = FStepButtons[2];

    ltHeaderContainer = NewControl<QWidget>(BgHeaderMain, "ltHeaderContainer");
    auto* container = NewRow(ltHeaderContainer);
    container->setContentsMargins(16, 0, 8, 0);
    row->addWidget(ltHeaderContainer, 1);

    // The three header groups share the container with a stretch of 1 each. A hidden widget takes
    // no space in a Qt layout, so a group that shows alone gets the full width.
    ltHeaderStep1Controls = NewControl<QWidget>(ltHeaderContainer, "ltHeaderStep1Controls");
    auto* step1 = NewRow(ltHeaderStep1Controls);
    // The menu gets the window as its parent because setMenu does not pass ownership to the tool
    // button.
    pmScanMode = NewControl<QMenu>(this, "pmScanMode");
    btnScanMode = NewControl<QToolButton>(ltHeaderStep1Controls, "btnScanMode");
    SetCaption(btnScanMode, QStringLiteral("Scan Mode"));
    btnScanMode->setMenu(pmScanMode);
    btnScanMode->setPopupMode(QToolButton::InstantPopup);
    btnScanMode->setCursor(Qt::PointingHandCursor);
    // A stretch in front pushes the controls to the right edge; step 2 does the same, while step 3
    // has one on each side to centre its filter.
    step1->addStretch(1);
    step1->addWidget(btnScanMode);
    container->addWidget(ltHeaderStep1Controls, 1);

    ltHeaderStep2Controls = NewControl<QWidget>(ltHeaderContainer, "ltHeaderStep2Controls");
    auto* step2 = NewRow(ltHeaderStep2Controls, 8);
    pmImport = NewControl<QMenu>(this, "pmImport");
    btnStep2SaveScan = NewButton(ltHeaderStep2Controls, "btnStep2SaveScan", QStringLiteral("Save Scan"));
    // A right click now emits customContextMenuRequested, which a handler can use to open a menu
    // at the button.
    btnStep2SaveScan->setContextMenuPolicy(Qt::CustomContextMenu);
    btnStep2Rescan = NewButton(ltHeaderStep2Controls, "btnStep2Rescan", QStringLiteral("Rescan"));
    btnCurrentMode = NewControl<QToolButton>(ltHeaderStep2Controls, "btnCurrentMode");
    SetCaption(btnCurrentMode, QStringLiteral("Scan Mode"));
    step2->addStretch(1);
    step2->addWidget(btnStep2SaveScan);
    step2->addWidget(btnStep2Rescan);
    step2->addWidget(btnCurrentMode);
    container->addWidget(ltHeaderStep2Controls, 1);

    ltHeaderStep3Controls = NewControl<QWidget>(ltHeaderContainer, "ltHeaderStep3Controls");
    auto* step3 = NewRow(ltHeaderStep3Controls);
    ltFileTypeFilter = NewControl<QWidget>(ltHeaderStep3Controls, "ltFileTypeFilter");
    auto* filter = NewRow(ltFileTypeFilter, 14);
    for (std::size_t i = 0; i < std::size(FileTypeButtons); ++i) {
        const TFileTypeButton& spec = FileTypeButtons[i];
        QPushButton* button = NewButton(ltFileTypeFilter, spec.Name, QString::fromLatin1(spec.Caption));
        button->setProperty("Tag", spec.Tag);
        button->setFlat(true);
        // All Files starts as the selected type, so the header shows a choice before the first
        // click.
        SetStyleLookup(button, spec.Tag == 1 ? QStringLiteral("FileTypeSelected") : QStringLiteral("FileType"));
        filter->addWidget(button);
        FFileTypeButtons[i] = button;
    }
    step3->addStretch(1);
    step3->addWidget(ltFileTypeFilter);
    step3->addStretch(1);
    container->addWidget(ltHeaderStep3Controls, 1);

    // The menu is still empty here; BuildHelpMenu fills it at the end of BuildControls.
    // InstantPopup opens it on the press, so the button needs no click handler for that.
    pmHelp = NewControl<QMenu>(this, "pmHelp");
    btnTopRightMenu = NewControl<QToolButton>(BgHeaderMain, "btnTopRightMenu");
    btnTopRightMenu->setText(QString(QChar(0x2261)));
    btnTopRightMenu->setMenu(pmHelp);
    btnTopRightMenu->setPopupMode(QToolButton::InstantPopup);
    btnTopRightMenu->setCursor(Qt::PointingHandCursor);
    btnTopRightMenu->setFixedSize(44, 44);
    row->addWidget(btnTopRightMenu);
    return ltMainHeader;
}

QWidget* TfmMain::BuildPages()
{
    tcMain = NewControl<QStackedWidget>(this, "tcMain");
    // The three arrays run in parallel: entry i gives the page's name, its frame's name and the
    // method that builds its body. A further step would need an entry in each, a higher loop bound
    // and a place in FStepPages.
    const char* const pageNames[] = {"tiStep1", "tiStep2", "tiStep3"};
    const char* const rectNames[] = {"rectStep1", "rectStep2", "rectStep3"};
    QWidget* (TfmMain::*const builders[])() = {&TfmMain::BuildStep1Page, &TfmMain::BuildStep2Page,
                                                &TfmMain::BuildStep3Page};
    for (std::size_t i = 0; i < 3; ++i) {
        auto* page = NewControl<QWidget>(tcMain, pageNames[i]);
        auto* rect = NewControl<QFrame>(page, rectNames[i]);
        NewRow(page)->addWidget(rect);
        FStepPages[i] = page;
        auto* content = NewRow(rect);
        // The builders return a body without a parent, so it has no owner until setParent hands it
        // to the frame, which then deletes it with the page.
        QWidget* body = (this->*builders[i])();
        body->setParent(rect);
        content->addWidget(body);
        // Pages are added in step order, so the stack's index is the step number less one: step 3
        // is at index 2.
        tcMain->addWidget(page);
    }
    return tcMain;
}

QWidget* TfmMain::BuildStep2Page()
{
    auto* body = NewControl<QWidget>(nullptr, "ltStep2");
    auto* column = NewColumn(body, 8);
    column->setContentsMargins(20, 20, 20, 20);
    // This stretch and the one at the end share the spare height, which keeps the texts and the
    // progress block in the middle.
    column->addStretch(1);
    lbPleaseReturn = NewLabel(body, "lbPleaseReturn", QStringLiteral("PLEASE RETURN TO STEP 1"));
    lbPleaseReturn->setAlignment(Qt::AlignCenter);
    lbToStartScan = NewLabel(body, "lbToStartScan", QStringLiteral("TO START YOUR SCAN FOR DUPLICATE FILES"));
    lbToStartScan->setAlignment(Qt::AlignCenter);
    column->addWidget(lbPleaseReturn);
    column->addWidget(lbToStartScan);

    column->addWidget(BuildProgressBlock(body));

    ltScanComplete = NewControl<QWidget>(body, "ltScanComplete");
    auto* complete = NewColumn(ltScanComplete);
    chkSkipThisStep = NewControl<QCheckBox>(ltScanComplete, "chkSkipThisStep");
    SetCaption(chkSkipThisStep, QStringLiteral("Skip this step in future sessions"));
    chkSkipThisStep->setToolTip(QStringLiteral("Skip this step and go to results (manual review)"));
    complete->addWidget(chkSkipThisStep, 0, Qt::AlignHCenter);
    // Hidden at the start, so the option to skip the step takes no room until it is shown.
    ltScanComplete->hide();
    column->addWidget(ltScanComplete);
    column->addStretch(1);
    return body;
}

QWidget* TfmMain::BuildStep3Page()
{
    auto* body = NewControl<QWidget>(nullptr, "ltStep3");
    auto* column = NewColumn(body, 4);
    // The view buttons over the grid: table view and tree view.
    rectResultsTopPanel = NewControl<QWidget>(body, "rectResultsTopPanel");
    auto* top = NewRow(rectResultsTopPanel, 4);
    vwTable = NewButton(rectResultsTopPanel, MainThemeData::TableViewButton, QString(), QStringLiteral("Table view"));
    vwTable->setIcon(LineGlyphIcon(TLineGlyph::Table, QColor(0x00, 0x9B, 0xFD)));
    vwTree = NewButton(rectResultsTopPanel, MainThemeData::TreeViewButton, QString(), QStringLiteral("Tree view"));
    vwTree->setIcon(LineGlyphIcon(TLineGlyph::Tree, QColor(0x00, 0x9B, 0xFD)));
    for (QPushButton* button : {vwTable, vwTree}) {
        button->setFixedSize(30, 26);
        button->setIconSize(QSize(16, 16));
        top->addWidget(button);
    }
    top->addStretch(1);
    imgPreview = NewButton(rectResultsTopPanel, "imgPreview", QString(), QStringLiteral("Preview"));
    imgPreview->setFixedSize(34, 26);
    imgPreview->setIconSize(QSize(24, 24));
    imgPreview->setFlat(true);
    imgPreview->hide();
    top->addWidget(imgPreview);
    connect(vwTable, &QPushButton::clicked, this, [this] { vwTableClick(); });
    connect(vwTree, &QPushButton::clicked, this, [this] { vwTreeClick(); });
    column->addWidget(rectResultsTopPanel);
    // Two splitters are nested: the outer one stacks its panes vertically, the inner one sets them
    // side by side. The results are the first pane of the inner one, which leaves room for a
    // further pane beside them or below them.
    TreePreviewSplitter = NewControl<QSplitter>(body, "TreePreviewSplitter");
    TreePreviewSplitter->setOrientation(Qt::Vertical);
    // Without this a user could drag a pane down to nothing. Together with the minimum size of
    // ltResults it keeps the results at least 200 by 200.
    TreePreviewSplitter->setChildrenCollapsible(false);
    PreviewSplitter = NewControl<QSplitter>(TreePreviewSplitter, "PreviewSplitter");
    PreviewSplitter->setOrientation(Qt::Horizontal);
    PreviewSplitter->setChildrenCollapsible(false);
    TreePreviewSplitter->addWidget(PreviewSplitter);
    column->addWidget(TreePreviewSplitter, 1);
    ltResults = NewControl<QFrame>(PreviewSplitter, "ltResults");
    ltResults->setMinimumSize(200, 200);
    BuildResultsGrid();
    PreviewSplitter->addWidget(ltResults);
    // The index must refer to a pane that is already in the splitter, or Qt ignores the call. With
    // a stretch of 1, the results take the extra width when the window grows, ahead of a pane left
    // at 0.
    PreviewSplitter->setStretchFactor(0, 1);
    return body;
}

QWidget* TfmMain::BuildBottomBar()
{
    ltMainBottom = NewControl<QWidget>(this, "ltMainBottom");
    auto* bottom = NewColumn(ltMainBottom);
    rcBottom = NewControl<QFrame>(ltMainBottom, "rcBottom");
    // The line of 2 and the content of 76 make a bar 78 high, as NewColumn adds neither margins
    // nor spacing.
    rcBottom->setFixedHeight(2);
    auto* content = NewControl<QWidget>(ltMainBottom, "ltBottomContent");
    content->setFixedHeight(76);
    bottom->addWidget(rcBottom);
    bottom->addWidget(content);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(16, 0, 16, 0);

    ltLegend = NewControl<QWidget>(content, "ltLegend");
    auto* legend = NewRow(ltLegend, 6);
    struct TLegendEntry { const char* Mark; const char* Text; const char* Caption; };
    // The hard link entry must stay last: the loop overwrites FHardLinkLegend on each pass, and
    // the value of the last pass remains.
    constexpr TLegendEntry entries[] = {{"rcFile", "txtFile", "File"},
                                        {"rcMaster", "txtMaster", "Master"},
                                        {"rcSymLink", "txtSymLink", "Symbolic link"},
                                        {"rcHardLink", "txtHardLink", "Hard link"}};
    for (const TLegendEntry& entry : entries) {
        // The four items share one object name, so a search by name cannot tell them apart;
        // FHardLinkLegend keeps the pointer to the one that is needed later.
        auto* item = NewControl<QWidget>(ltLegend, "ltLegendItem");
        auto* itemRow = NewRow(item, 4);
        auto* mark = NewControl<QFrame>(item, entry.Mark);
        mark->setFixedSize(10, 10);
        itemRow->addWidget(mark);
        itemRow->addWidget(NewLabel(item, entry.Text, QString::fromLatin1(entry.Caption)));
        legend->addWidget(item);
        FHardLinkLegend = item;   // the last entry
    }
    legend->addStretch(1);

    ltCenter = NewControl<QWidget>(content, "ltCenter");
    auto* center = NewRow(ltCenter, 20);
    btnAutoRemove = NewButton(ltCenter, "btnAutoRemove", QStringLiteral("AUTO REMOVE"));
    btnAutoRemove->setFixedSize(324, 52);
    // Hidden at the start, so btnStartScan has the centre to itself. When both show, the row keeps
    // 20 between them.
    btnAutoRemove->hide();
    btnStartScan = NewButton(ltCenter, "btnStartScan", QString());
    btnStartScan->setFixedHeight(52);
    rrStartBtnInner = NewControl<QFrame>(btnStartScan, "rrStartBtnInner");
    // The frame covers most of the button. The attribute also holds for the label inside it, so
    // mouse events go to the button as if neither were there.
    rrStartBtnInner->setAttribute(Qt::WA_TransparentForMouseEvents);
    lbStartScanBtn = NewLabel(rrStartBtnInner, "lbStartScanBtn");
    lbStartScanBtn->setAlignment(Qt::AlignCenter);
    NewRow(rrStartBtnInner)->addWidget(lbStartScanBtn);
    // A ring of the button's own colour around the coloured inner part.
    auto* ring = NewRow(btnStartScan);
    // At a height of 52, margins of 3 above and below leave 46 for the inner part.
    ring->setContentsMargins(3, 3, 3, 3);
    ring->addWidget(rrStartBtnInner);
    center->addWidget(btnAutoRemove);
    center->addWidget(btnStartScan);

    // Right to left as the bar shows them: Undo at the edge.
    auto* actions = NewControl<QWidget>(content, "ltActions");
    auto* actionRow = NewRow(actions, 6);
    actionRow->addStretch(1);
    btnSearch = NewButton(actions, "btnSearch", QStringLiteral("Search"));
    btnSelect = NewButton(actions, "btnSelect", QStringLiteral("Select"),
                          QStringLiteral("Quickly modify bulk duplicate selection"));
    btnProcess = NewButton(actions, "btnProcess", QStringLiteral("Actions"),
                           QStringLiteral("Choose what you want to do with selected duplicates"));
    btnTrash = NewButton(actions, "btnTrash", QStringLiteral("Delete"), QStringLiteral("Delete all selected"));
    btnUndo = NewButton(actions, "btnUndo", QStringLiteral("Undo"), QStringLiteral("Undo last operation"));
    // The order in this list is the order from left to right, and the leading stretch pushes the
    // row against the right edge.
    for (QPushButton* button : {btnSearch, btnSelect, btnProcess, btnTrash, btnUndo}) {
        button->setFixedHeight(44);
        button->setMinimumWidth(76);
        actionRow->addWidget(button);
    }

    grid->addWidget(ltLegend, 0, 0);
    grid->addWidget(ltCenter, 0, 1, Qt::AlignCenter);
    grid->addWidget(actions, 0, 2);
    // The equal stretch of the outer columns keeps the centre in the middle as long as both sides
    // fit. With a width of 1000, the margins leave 968; a centre of 324 then leaves 322 on each
    // side, before the grid's spacing.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    return ltMainBottom;
}

QWidget* TfmMain::BuildStatusPanel()
{
    rcStatusPanel = NewControl<QFrame>(this, "rcStatusPanel");
    rcStatusPanel->setFixedHeight(24);
    auto* row = NewRow(rcStatusPanel, 16);
    row->setContentsMargins(10, 0, 10, 0);
    txtInfo = NewLabel(rcStatusPanel, "txtInfo");
    txtStatus = NewLabel(rcStatusPanel, "txtStatus");
    txtStatus->setMinimumWidth(0);
    // A label normally asks for the width of its text, so a long status would push the window
    // wider. With Ignored the text has no say: the label gets what txtInfo leaves, and a longer
    // text is cut off.
    txtStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(txtInfo);
    row->addWidget(txtStatus, 1);
    return rcStatusPanel;
}

void TfmMain::BuildOverlays()
{
    // Both overlays are direct children of the window and belong to no layout, so LayOutOverlays
    // has to size them. FadeRect is made second and thus lies above the welcome screen as well.
    WelcomeScreen = NewControl<QFrame>(this, "WelcomeScreen");
    WelcomeScreen->hide();
    FadeRect = new TFadeLayer(this);
    FadeRect->setObjectName(QStringLiteral("FadeRect"));
    connect(FadeRect, &TFadeLayer::Faded, this, &TfmMain::FadeChanged);
    LayOutOverlays();
}

// Has to run again whenever the window's size changes, since no layout does this for the overlays.
// It can be called while either is still null, which is then skipped.
void TfmMain::LayOutOverlays()
{
    if (WelcomeScreen != nullptr)
        WelcomeScreen->setGeometry(rect());
    if (FadeRect != nullptr)
        FadeRect->setGeometry(rect());
}

void TfmMain::BuildTimers()
{
    // Describes one timer by member pointers: Field is where the new QTimer is stored, Handler is
    // what its tick calls, and Interval is in milliseconds. Running has an effect only together
    // with a Handler.
    struct TTimerSpec
    {
        QTimer* TfmMain::*Field;
        const char* Name;
        int Interval;
        bool Running;
        void (TfmMain::*Handler)();
    };
    // PreviewTimer is the one timer that starts here; its first tick comes about 500 ms later,
    // once the event loop runs. The rows with a null handler get a timer with name and interval
    // but no connection, so these must be connected and started by other code.
    const TTimerSpec timers[] = {
        {&TfmMain::ProgressTimer, "ProgressTimer", 500, false, &TfmMain::ProgressTimerTimer},
        {&TfmMain::UpdateUI, "UpdateUI", 100, false, &TfmMain::SetFileTypeFilterScale},
        {&TfmMain::StartupTimer, "StartupTimer", 100, false, &TfmMain::StartupTimerTimer},
        {&TfmMain::PreviewTimer, "PreviewTimer", 500, true, &TfmMain::UpdatePreview},
        {&TfmMain::RefreshTimer, "RefreshTimer", 100, false, &TfmMain::RefreshTimerTimer},
        {&TfmMain::GlowTimer, "GlowTimer", 150, false, &TfmMain::GlowTimerTimer},
        {&TfmMain::SourceTimer, "SourceTimer", 250, false, nullptr},
        {&TfmMain::TargetTimer, "TargetTimer", 250, false, nullptr},
        {&TfmMain::UpdateTimer, "UpdateTimer", 100, false, &TfmMain::UpdateTimerTimer},
        {&TfmMain::RebindHeaderDblClickHandler, "RebindHeaderDblClickHandler", 500, false, nullptr},
        {&TfmMain::AutoWidthTimer, "AutoWidthTimer", 5, false, &TfmMain::AutoWidthTimerTimer},
        {&TfmMain::MemoryTimer, "MemoryTimer", 1500, false, &TfmMain::MemoryTimerTimer},
    };
    for (const TTimerSpec& spec : timers) {
        auto* timer = new QTimer(this);
        timer->setObjectName(QString::fromLatin1(spec.Name));
        timer->setInterval(spec.Interval);
        if (spec.Handler != nullptr) {
            // The table is local and gone when the first tick comes, so the connection holds a
            // copy of the member pointer and not a reference to the row.
            const auto handler = spec.Handler;
            connect(timer, &QTimer::timeout, this, [this, timer, handler] {
                // Each handler stops its timer first and restarts it when it
                // has to run again, as the window's timers all do.
                CatchAppExceptions(timer, [&] {
                    // Stopping before the call makes each start good for one tick. A handler that
                    // opens a dialog with its own event loop is not entered again by this timer,
                    // and one that throws does not repeat its error at each interval.
                    timer->stop();
                    (this->*handler)();
                });
            });
        }
        this->*spec.Field = timer;
        if (spec.Running && spec.Handler != nullptr)
            timer->start();
    }
}
