// The search dialog, the filter bar and the view buttons, driven from the
// window over a real scan of a small tree.

#include "Common.DesktopLauncher.Linux.h"
#include "Common.Messaging.h"
#include "Common.Settings.h"
#include "ModalAnswers.h"
#include "ScanWindowTestSupport.h"
#include "qvlMain.ResultsGrid.h"
#include "qvlMain.h"
#include "qvlSearchFilter.h"
#include "qvlSearchFilterDlg.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"
#include "uNumberBox.h"
#include "uScanEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QLayout>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using korvane::test::AnswerAs;
using korvane::test::ExpectDialog;

namespace {

// Records what the desktop is asked to open or show; starts nothing.
using korvane::test::TRecordingLauncher;

// The fixture of these tests. The base class supplies the window and the sample tree below Root;
// this class adds what a user does to the result grid: right-clicking a row, double-clicking a
// cell and reading the rows back as relative paths. The search filter and the settings are objects
// shared by the whole process, so SetUp and TearDown put both back around each test.
class SearchAndViews : public korvane::test::TSampleTreeWindowTest<>
{
protected:
    // A pattern or a criterion switched on by an earlier test would still stand in the shared
    // filter and would show up in the next dialog, so the pattern is emptied and the three
    // switches are cleared here.
    void SetUp() override
    {
        TSampleTreeWindowTest::SetUp();
        GlobalSearchFilter().SetFileNamePattern(QString());
        GlobalSearchFilter().FSearchByDate = false;
        GlobalSearchFilter().FSearchBySize = false;
        GlobalSearchFilter().FSearchByDupGroup = false;
    }
    void TearDown() override
    {
        TSampleTreeWindowTest::TearDown();
        // The dialog saves the settings as it closes, which ties them to the
        // settings file; the next test starts without it again.
        QFile::remove(DefaultSettingsFilePath());
        // Deleting the file is only half of the reset, because the settings object in memory
        // outlives the test. It is loaded again from an empty stream, which has to be open for
        // reading before it is handed over.
        QBuffer none;
        none.open(QIODevice::ReadOnly);
        AppSettings().LoadFromStream(none);
    }

    void ScanFromTheWindow() { ScanFolder(Root); }
    void ScanFolder(const QString& AFolder) { ScanToResults(AFolder); }

    // Right-clicks the row as the user does and answers the menu that opens;
    // the menu is closed again.
    QMenu* OpenContextMenu(int ARow)
    {
        // A negative row means the grid has no row to aim at: the menu is then asked for at a
        // fixed point near the viewport's corner, and no click is sent first.
        if (ARow >= 0) {
            const QRect cell = Grid().visualRect(Grid().Model().index(ARow, colFileName));
            // The context menu event carries no mouse press, so a left click goes first to select
            // the row. The menu's actions work on that row, which is why the callers can pass a
            // row and then trigger an item.
            QTest::mouseClick(Grid().viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
            QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(), Grid().viewport()->mapToGlobal(cell.center()));
            QApplication::sendEvent(Grid().viewport(), &event);
        } else {
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), Grid().viewport()->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(Grid().viewport(), &event);
        }
        QApplication::processEvents();
        // The menu is looked up by object name among the window's children, so it exists beyond
        // its time on screen. The checks below do not stop the test, hence the guards against null
        // before it is asked or closed.
        auto* menu = Form->findChild<QMenu*>(QStringLiteral("pmResultsList"));
        EXPECT_NE(menu, nullptr);
        EXPECT_TRUE(menu != nullptr && menu->isVisible());
        // Closing hides the menu but keeps its actions, so callers can still read their state and
        // trigger them through the returned pointer.
        if (menu)
            menu->close();
        return menu;
    }
    // Looks first among the menu's own children and then through the actions it lists, because a
    // QMenu can show an action that belongs to another object. A missing item fails the test under
    // its name and gives null.
    QAction* Item(QMenu* AMenu, const char* AName) const
    {
        auto* item = AMenu->findChild<QAction*>(QLatin1String(AName));
        if (item == nullptr)
            for (QAction* action : AMenu->actions())
                if (action->objectName() == QLatin1String(AName))
                    item = action;
        EXPECT_NE(item, nullptr) << AName;
        return item;
    }

    TResultsGrid& Grid() const { return *Form->ResultsGrid(); }
    // The grid's rows by their path below the tree.
    QStringList RowNames() const
    {
        QStringList names;
        // The names come in row order, so the index of a name in this list is also its row in the
        // grid. Tests that care about the contents alone sort the list first.
        for (int row = 0; row < Grid().Model().rowCount(); ++row)
            names << QDir(Root).relativeFilePath(Grid().Model().Row(row)->Item->FullName());
        return names;
    }
    // The click lands in the middle of the given cell, in viewport coordinates, since an item view
    // receives its mouse events there. The column matters: depending on it, a double click opens
    // the file, shows its folder or does nothing.
    void DoubleClickRow(int ARow, TResultColumn AColumn = colFileName)
    {
        const QRect cell = Grid().visualRect(Grid().Model().index(ARow, AColumn));
        QTest::mouseDClick(Grid().viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QApplication::processEvents();
    }
};

// What every group holds, found from the files themselves.
const QStringList AllDuplicates{"a/one.txt", "a/two.dat", "b/one-copy.txt", "b/two.dat", "c/one-again.txt"};

// Works on its own copy, so the caller's list keeps its order. Comparing sorted lists keeps the
// tests independent of which group or file the grid puts first.
QStringList Sorted(QStringList AList)
{
    AList.sort();
    return AList;
}

// Follows one filter through its life: set in the dialog, shown in the bar, reopened and
// cancelled, then closed. Of the five duplicates two match "*TWO*", although the files are named
// in lower case, so the match ignores case.
TEST_F(SearchAndViews, TheSearchButtonFiltersTheGridAndTheBarReopensTheDialog)
{
    ScanFromTheWindow();
    ASSERT_EQ(Sorted(RowNames()), AllDuplicates);
    auto* search = Control<QPushButton>("btnSearch");
    ASSERT_TRUE(search->isVisible());

    {
        // The answerer has to be in place before the click, because the click is what brings the
        // dialog up. Its block ends before the next answerer is installed, so the two never
        // overlap.
        TScopedModalAnswerer answer(AnswerAs<TfmSearchFilterDlg>([](TfmSearchFilterDlg& dialog) {
            dialog.edFileNamePattern->setText(QStringLiteral("*TWO*"));
            dialog.btnFilter->click();
        }));
        QTest::mouseClick(search, Qt::LeftButton);
    }
    QApplication::processEvents();
    EXPECT_EQ(Sorted(RowNames()), (QStringList{"a/two.dat", "b/two.dat"}));
    auto* bar = Control("rcFilter");
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(Control<QLabel>("txtFilterCondition")->text(), QStringLiteral("Filter by: '*TWO*'"));

    // The bar's edit button opens the dialog on the active condition; Cancel
    // leaves the filter as it was.
    QString shown;
    {
        // The field is read before it is overwritten, so "shown" holds what the dialog offered on
        // opening. The new text "*one*" is there to be thrown away: had Cancel stored it, the
        // filter and the rows checked below would differ.
        TScopedModalAnswerer answer(AnswerAs<TfmSearchFilterDlg>([&](TfmSearchFilterDlg& dialog) {
            shown = dialog.edFileNamePattern->text();
            dialog.edFileNamePattern->setText(QStringLiteral("*one*"));
            dialog.btnCancel->click();
        }));
        QTest::mouseClick(Control<QPushButton>("imgFilterEdit"), Qt::LeftButton);
    }
    QApplication::processEvents();
    EXPECT_EQ(shown, QStringLiteral("*TWO*"));
    EXPECT_EQ(GlobalSearchFilter().FFileNamePattern, QStringLiteral("*TWO*"));
    EXPECT_EQ(Sorted(RowNames()), (QStringList{"a/two.dat", "b/two.dat"}));

    QTest::mouseClick(Control<QPushButton>("imgFilterClose"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(Sorted(RowNames()), AllDuplicates);
}

// A filter belongs to the result it was set on. Both ways of starting a scan again, from step 1
// and from step 2, are tried on a filtered result, and each must end with all five rows and no
// bar.
TEST_F(SearchAndViews, ANewScanTakesTheFilterBarAway)
{
    struct TCase
    {
        const char* Name;
        std::function<void()> Start;
    };
    const TCase cases[] = {
        {"start from step 1",
         [&] {
             Form->SetCurrentStep(1);
             QTest::mouseClick(Control<QPushButton>("btnStartScan"), Qt::LeftButton);
         }},
        {"rescan from step 2",
         [&] {
             Form->SetCurrentStep(2);
             QTest::mouseClick(Control<QPushButton>("btnStep2Rescan"), Qt::LeftButton);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case scans and filters afresh, so the second does not build on what the first left
        // behind.
        ScanFromTheWindow();
        {
            TScopedModalAnswerer answer(AnswerAs<TfmSearchFilterDlg>([](TfmSearchFilterDlg& dialog) {
                dialog.edFileNamePattern->setText(QStringLiteral("*TWO*"));
                dialog.btnFilter->click();
            }));
            QTest::mouseClick(Control<QPushButton>("btnSearch"), Qt::LeftButton);
        }
        QApplication::processEvents();
        // isVisibleTo asks whether the bar would show if the window did, which leaves out whether
        // the window itself is on screen and works on each step.
        ASSERT_TRUE(Control("rcFilter")->isVisibleTo(Form.get()));

        c.Start();
        // Both conditions are needed: the engine may be done before the window has moved on.
        // qWaitFor keeps events running meanwhile and gives up after 20 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ScanEngine().Status() == ssFinished && Form->CurrentStep() >= 2; },
                                    20000));
        QApplication::processEvents();
        // The new result is not filtered, and nothing says it is.
        EXPECT_FALSE(GlobalSearchFilter().FActive);
        EXPECT_FALSE(Control("rcFilter")->isVisibleTo(Form.get()));
        Form->SetCurrentStep(3);
        QApplication::processEvents();
        EXPECT_FALSE(Control("rcFilter")->isVisibleTo(Form.get()));
        EXPECT_EQ(Sorted(RowNames()), AllDuplicates);
    }
}

// Measures the text's contrast from the pixels drawn rather than from the palette, so a style that
// ignores a theme change is noticed too. The dialog is confirmed unchanged, since any condition
// will do to bring the bar up.
TEST_F(SearchAndViews, TheFilterBarsTextReadsOnItsBackgroundInBothThemes)
{
    ScanFromTheWindow();
    {
        TScopedModalAnswerer answer(AnswerAs<TfmSearchFilterDlg>([](TfmSearchFilterDlg& ADialog) {
            ADialog.btnFilter->click();
        }));
        QTest::mouseClick(Control<QPushButton>("btnSearch"), Qt::LeftButton);
    }
    auto* text = Control<QLabel>("txtFilterCondition");
    ASSERT_TRUE(text->isVisible());
    for (const TAppThemeMode theme : {TAppThemeMode::Dark, TAppThemeMode::Light}) {
        AppSettings().SetAppTheme(theme);
        QApplication::processEvents();
        // The bar's own colour at its corner, and the text as drawn on it.
        QWidget* bar = Control("rcFilter");
        // The label's geometry is given in its parent's coordinates. It is used below as a
        // rectangle of the bar, which is right only while the bar is the direct parent.
        ASSERT_EQ(text->parentWidget(), bar);
        const QImage whole = bar->grab().toImage();
        const int background = QColor(whole.pixel(2, whole.height() - 2)).lightness();
        // Grabbing this part of the bar, and not the label itself, draws the text together with
        // the background behind it.
        const QImage label = bar->grab(text->geometry()).toImage();
        // Takes the largest difference in lightness, on a scale of 0 to 255, between any pixel of
        // the label and the background. Smoothed glyph edges lie in between and do not lower the
        // maximum. On a background of 40, a brightest pixel of 200 gives 160 and passes; one of
        // 100 gives 60 and fails.
        int contrast = 0;
        for (int y = 0; y < label.height(); ++y)
            for (int x = 0; x < label.width(); ++x)
                contrast = std::max(contrast, std::abs(QColor(label.pixel(x, y)).lightness() - background));
        EXPECT_GT(contrast, 120) << "theme " << static_cast<int>(theme) << ", background lightness " << background;
    }
}

TEST_F(SearchAndViews, TheDialogOpensAtItsDesignSizeWithEachCriterionAsStored)
{
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on);
        // The criteria are set before the dialog is built, because it takes its boxes and enabled
        // fields from the shared filter as it opens.
        GlobalSearchFilter().FSearchByDate = on;
        GlobalSearchFilter().FSearchBySize = on;
        GlobalSearchFilter().FSearchByDupGroup = on;
        TfmSearchFilterDlg dialog;
        dialog.show();
        QApplication::processEvents();
        EXPECT_EQ(dialog.size(), QSize(410, 228));
        // Equal minimum and maximum sizes mean the user cannot resize the dialog, so whatever does
        // not fit could never be brought into view. The checks that follow compare the layout's
        // needs with the same 410 by 228.
        EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "fixed";
        // Everything fits: nothing is squeezed below its smallest size.
        EXPECT_LE(dialog.layout()->totalMinimumSize().height(), 228);
        EXPECT_LE(dialog.layout()->totalMinimumSize().width(), 410);
        for (const QWidget* control : std::initializer_list<const QWidget*>{
                 dialog.deStartDate, dialog.txtAnd, dialog.deEndDate, dialog.cbSizeCompare, dialog.nbFileSize,
                 dialog.cbSizeUnits, dialog.edDupGroupPattern})
            EXPECT_EQ(control->isEnabled(), on) << control->objectName().toStdString();
        // The group hint shows as designed until its box is switched off.
        EXPECT_TRUE(dialog.txtDupGroupHint->isVisible());
        EXPECT_TRUE(dialog.rect().contains(dialog.txtDupGroupHint->geometry()));
        EXPECT_TRUE(dialog.rect().contains(dialog.btnCancel->geometry()));
    }
}

// Unicode counts the Arabic-Indic, fullwidth and Devanagari characters below as decimal digits,
// and superscript two has a digit value, so a check by character class could let them in. The
// field takes ASCII digits, and a refused character is dropped alone: "4" followed by superscript
// two leaves "4".
TEST_F(SearchAndViews, TheGroupFieldRefusesDigitsOfOtherScriptsAsTheyAreTyped)
{
    struct TCase
    {
        QString Typed;
        QString Shown;
    };
    const TCase cases[] = {
        {QStringLiteral("1,3-5"), QStringLiteral("1,3-5")},
        {QString::fromUtf8("\u0661\u0662"), QString()},                           // Arabic-Indic one, two
        {QString::fromUtf8("\uFF17-9"), QStringLiteral("-9")},                     // fullwidth seven
        {QString::fromUtf8("\u0967,2\u0968"), QStringLiteral(",2")},              // Devanagari one, two
        {QString::fromUtf8("4\u00B2"), QStringLiteral("4")},                       // superscript two
    };
    TfmSearchFilterDlg dialog;
    dialog.show();
    // The group field is disabled while its box is off, and a disabled widget takes neither focus
    // nor keys.
    dialog.cbDupGroup->setChecked(true);
    for (const TCase& c : cases) {
        dialog.edDupGroupPattern->clear();
        dialog.edDupGroupPattern->setFocus();
        // One key press per character, each carrying its text (keyClicks
        // would pass only Latin-1 characters).
        for (const QChar ch : c.Typed)
            QTest::sendKeyEvent(QTest::Click, dialog.edDupGroupPattern,
                                ch.unicode() < 0x80 ? static_cast<Qt::Key>(ch.toUpper().unicode()) : Qt::Key_unknown,
                                QString(ch), Qt::NoModifier);
        EXPECT_EQ(dialog.edDupGroupPattern->text(), c.Shown) << c.Typed.toStdString();
    }
}

TEST_F(SearchAndViews, SearchSelectsEachMatchAndAsksWhenNoneIsLeft)
{
    ScanFromTheWindow();
    QStringList found;
    QStringList questions;
    {
        // One answerer serves two dialogs. The question comes up inside the fourth click on
        // Search, while the filter dialog is still open, so this function is entered again before
        // its first call has returned. That is why it first finds out which dialog it was given.
        TScopedModalAnswerer answer([&](QDialog& ADialog) {
            if (auto* question = qobject_cast<TAppDialog*>(&ADialog)) {
                questions << question->BodyLabel()->text();
                question->Button(2)->click();   // "No": the search ends, the dialog stays
                return;
            }
            auto* filter = ExpectDialog<TfmSearchFilterDlg>(ADialog);
            if (filter == nullptr)
                return;
            TfmSearchFilterDlg& dialog = *filter;
            // A slash can match only in a path, so the pattern also shows that more than the bare
            // file name is compared: "a/one.txt" below the tree fits, "a/two.dat" does not.
            dialog.edFileNamePattern->setText(QStringLiteral("*/one*"));
            // Three files match, so the fourth click is the one that finds nothing further and
            // raises the question. The selected row is noted after each click, with a null string
            // where no row is selected.
            for (int i = 0; i < 4; ++i) {
                dialog.btnSearch->click();
                const int row = Grid().SelectedRow();
                found << (row >= 0 ? QDir(Root).relativeFilePath(Grid().Model().Row(row)->Item->FullName())
                                   : QString());
            }
            dialog.btnCancel->click();
        });
        QTest::mouseClick(Control<QPushButton>("btnSearch"), Qt::LeftButton);
    }
    // Three matches in grid order, then the question; the last match stays selected.
    ASSERT_EQ(found.size(), 4);
    EXPECT_EQ(Sorted(found.mid(0, 3)), (QStringList{"a/one.txt", "b/one-copy.txt", "c/one-again.txt"}));
    // The failed search must not move the selection, so the fourth entry repeats the third.
    EXPECT_EQ(found[3], found[2]);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].contains(QStringLiteral("No matches found."))) << questions[0].toStdString();
    // Cancel puts the condition back and filters nothing.
    EXPECT_EQ(GlobalSearchFilter().FFileNamePattern, QStringLiteral("*"));
    EXPECT_FALSE(Control("rcFilter")->isVisible());
    EXPECT_EQ(Sorted(RowNames()), AllDuplicates);
}

TEST_F(SearchAndViews, TheViewButtonsSwitchToTheTreeWhoseGroupsOpenByDoubleClick)
{
    ScanFromTheWindow();
    // Five rows in two groups: three copies of one file and two of the other. The counts below
    // follow from that.
    ASSERT_EQ(Grid().Model().rowCount(), 5);
    auto* tree = Control<QPushButton>("vwTree");
    auto* table = Control<QPushButton>("vwTable");
    ASSERT_TRUE(tree->isVisible());

    QTest::mouseClick(tree, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(AppSettings().ViewMode(), vmTree);
    EXPECT_FALSE(Grid().isColumnHidden(colExpand));

    // Collapse every group by double-clicking its first row: one row each.
    for (int row = 0; row < Grid().Model().rowCount(); ++row)
        if (row == 0 || Grid().Model().Row(row)->GroupNo != Grid().Model().Row(row - 1)->GroupNo) {
            // The row count is read again on each pass, since closing a group takes rows away. If
            // the group of three comes first, closing it turns 5 rows into 3, row 1 is then the
            // first of the other group, and closing that leaves 2.
            const int before = Grid().Model().rowCount();
            const bool expanded = Grid().Model().Row(row)->Item->Group()->Expanded();
            DoubleClickRow(row);
            EXPECT_NE(Grid().Model().Row(row)->Item->Group()->Expanded(), expanded);
            EXPECT_NE(Grid().Model().rowCount(), before);
            if (!expanded)
                DoubleClickRow(row);   // an opened group is closed again
        }
    EXPECT_EQ(Grid().Model().rowCount(), 2);
    DoubleClickRow(0);
    EXPECT_GT(Grid().Model().rowCount(), 2);
    // A double click on a row that is not a group's first opens or closes
    // nothing (and in the size column opens no file either).
    const int rows = Grid().Model().rowCount();
    // Group 0 is open again at this point, so row 1 is its second file and not the first row of a
    // group.
    DoubleClickRow(1, colSize);
    EXPECT_EQ(Grid().Model().rowCount(), rows);

    QTest::mouseClick(table, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(AppSettings().ViewMode(), vmTable);
    EXPECT_TRUE(Grid().isColumnHidden(colExpand));
    // One group is still closed from the tree view, yet all five files are listed: the table does
    // not heed which groups are open.
    EXPECT_EQ(Grid().Model().rowCount(), 5);
}

TEST_F(SearchAndViews, TheContextMenuShowsAndEnablesItsItemsForAnEmptyAndAFullResult)
{
    // Marks items that depend on no scanner feature. The others are shown only if the registered
    // scanners support the feature in their row of the table.
    const int always = -1;
    const struct
    {
        const char* Item;
        int Feature;
        bool EnabledEmpty, EnabledFull;
    } cases[] = {
        {"miResultsFileProperties", sfViewFileProperties, false, true},
        {"miResultsOpen", sfViewFile, false, true},
        {"miResultsOpenWith", sfViewFileWith, false, true},
        {"miResultsOpenFolder", sfViewFileLocation, false, true},
        {"miResultsOpenRecycleBin", sfViewTrash, true, true},
        {"miResultsRemoveThisFolder", always, false, true},
        {"miResultsRemoveThisFolderAndSubfolders", always, false, true},
        {"miResultsRemoveThisFileType", sfFileMask, false, true},
        {"miResultsRemoveResolved", always, false, true},
        {"miResultsClear", always, false, true},
    };
    // A folder with a single file can hold no duplicates, so scanning it gives the empty result.
    const QString lonely = korvane::test::MakeTempFolder(QStringLiteral("lonely"));
    korvane::test::WriteFile(lonely + "/only.txt", "nothing like it");
    for (const bool full : {false, true}) {
        if (full)
            ScanFromTheWindow();
        else
            ScanFolder(lonely);
        // An ASSERT that fails inside a helper leaves only that helper, so the test has to look
        // for the failure itself before it goes on.
        if (HasFatalFailure())
            return;
        if (!full)
            Form->SetCurrentStep(3);
        ASSERT_EQ(Grid().Model().rowCount() > 0, full);
        QMenu* menu = OpenContextMenu(full ? 1 : -1);
        ASSERT_NE(menu, nullptr);
        const TScannerFeatures features = ScanEngine().Registry().SupportedFeatures();
        for (const auto& c : cases) {
            QAction* item = Item(menu, c.Item);
            ASSERT_NE(item, nullptr);
            const bool shown = c.Feature == always || features.Contains(static_cast<TScannerFeature>(c.Feature));
            EXPECT_EQ(item->isVisible(), shown) << c.Item << " full " << full;
            // An item that is not shown must be disabled as well, whatever the table says. With an
            // empty result "miResultsOpen" is shown but disabled, while the trash item stays
            // enabled because it needs no row.
            EXPECT_EQ(item->isEnabled(), shown && (full ? c.EnabledFull : c.EnabledEmpty))
                << c.Item << " full " << full;
        }
        EXPECT_EQ(Item(menu, "miResultsOpenRecycleBin")->text(), QStringLiteral("Open Trash"));
    }
}

TEST_F(SearchAndViews, RemoveThisFolderTakesExactlyThatFoldersItemsAndIsUndone)
{
    ScanFromTheWindow();
    ASSERT_EQ(Sorted(RowNames()), AllDuplicates);
    // indexOf gives -1 for a missing name, and OpenContextMenu would take that for an empty grid,
    // so the row is checked before it is used.
    const int row = static_cast<int>(RowNames().indexOf(QStringLiteral("b/two.dat")));
    ASSERT_GE(row, 0);
    QMenu* menu = OpenContextMenu(row);
    ASSERT_NE(menu, nullptr);
    QAction* remove = Item(menu, "miResultsRemoveThisFolder");
    ASSERT_TRUE(remove->isEnabled());
    remove->trigger();
    QApplication::processEvents();
    // Exactly folder b's two items are gone; nothing on disk changed.
    EXPECT_EQ(Sorted(RowNames()), (QStringList{"a/one.txt", "a/two.dat", "c/one-again.txt"}));
    EXPECT_TRUE(QFileInfo::exists(Root + "/b/two.dat"));
    EXPECT_TRUE(QFileInfo::exists(Root + "/b/one-copy.txt"));

    {
        // Undo asks before it acts. The first button agrees, and both of folder b's files have to
        // come back, not just the one that was clicked.
        TScopedModalAnswerer answer(AnswerAs<TAppDialog>([](TAppDialog& ADialog) { ADialog.Button(1)->click(); }));
        QTest::mouseClick(Control<QPushButton>("btnUndo"), Qt::LeftButton);
    }
    QApplication::processEvents();
    EXPECT_EQ(Sorted(RowNames()), AllDuplicates);
}

TEST_F(SearchAndViews, DoubleClicksAndTheMenuOpenTheFocusedFileThroughTheDesktop)
{
    QStringList calls;
    // Replace hands back the launcher it displaces, and the destructor reinstates it even when a
    // failed ASSERT leaves the test early. As it is declared after "calls", it goes first, so the
    // recorder is gone before the list it writes to.
    struct TPutBack
    {
        std::unique_ptr<TDesktopLauncher> Previous;
        ~TPutBack() { TDesktopLauncher::Replace(std::move(Previous)); }
    } putBack{TDesktopLauncher::Replace(std::make_unique<TRecordingLauncher>(calls))};
    ScanFromTheWindow();
    const QString file = Root + "/" + RowNames().at(1);

    // Table view: the name opens the file, the path its location, the size nothing.
    DoubleClickRow(1, colFileName);
    DoubleClickRow(1, colPath);
    DoubleClickRow(1, colSize);
    EXPECT_EQ(calls, (QStringList{"open " + file, "show " + file}));

    calls.clear();
    QMenu* menu = OpenContextMenu(1);
    ASSERT_NE(menu, nullptr);
    // Neither item is given a file: the properties call must name row 1, which OpenContextMenu
    // selected.
    Item(menu, "miResultsFileProperties")->trigger();
    Item(menu, "miResultsOpenRecycleBin")->trigger();
    EXPECT_EQ(calls, (QStringList{"properties " + file, "open trash:///"}));

    // Tree view: a group's first row opens and closes the group, never the file.
    calls.clear();
    QTest::mouseClick(Control<QPushButton>("vwTree"), Qt::LeftButton);
    QApplication::processEvents();
    DoubleClickRow(0, colFileName);
    EXPECT_TRUE(calls.isEmpty()) << calls.join(", ").toStdString();
}

TEST_F(SearchAndViews, TheDialogsCriteriaFollowTheirBoxesAndTheGroupFieldTakesOnlyGroupText)
{
    TfmSearchFilterDlg dialog;
    dialog.show();
    const QWidget* const dates[] = {dialog.deStartDate, dialog.txtAnd, dialog.deEndDate};
    const QWidget* const sizes[] = {dialog.cbSizeCompare, dialog.nbFileSize, dialog.cbSizeUnits};
    // The order matters. The boxes start unchecked, and unchecking an unchecked box emits no
    // signal, so the hint would stay visible if "false" came first. Going on and then off makes
    // both changes real.
    for (const bool on : {true, false}) {
        dialog.cbFileDate->setChecked(on);
        dialog.cbFileSize->setChecked(on);
        dialog.cbDupGroup->setChecked(on);
        for (const QWidget* control : dates)
            EXPECT_EQ(control->isEnabled(), on) << control->objectName().toStdString();
        for (const QWidget* control : sizes)
            EXPECT_EQ(control->isEnabled(), on) << control->objectName().toStdString();
        EXPECT_EQ(dialog.edDupGroupPattern->isEnabled(), on);
        EXPECT_EQ(dialog.txtDupGroupHint->isVisible(), on);
    }

    dialog.cbDupGroup->setChecked(true);
    dialog.edDupGroupPattern->setFocus();
    QTest::keyClicks(dialog.edDupGroupPattern, QStringLiteral("1a -2 x"));
    EXPECT_EQ(dialog.edDupGroupPattern->text(), QStringLiteral("1-2"));
    dialog.edDupGroupPattern->clear();
    // Refused characters are cut out and the rest closes up. The semicolon and the spaces go, so
    // "2; 3" becomes "23" and is read as one number.
    dialog.edDupGroupPattern->insert(QStringLiteral("1, 2; 3"));   // as a paste
    EXPECT_EQ(dialog.edDupGroupPattern->text(), QStringLiteral("1,23"));

    // Storing normalises the group text and turns an empty pattern into "*".
    dialog.edFileNamePattern->setText(QStringLiteral("  "));
    dialog.edDupGroupPattern->setText(QStringLiteral("5-3,"));
    dialog.SaveSettingsToFilter();
    EXPECT_EQ(dialog.edFileNamePattern->text(), QStringLiteral("*"));
    EXPECT_EQ(dialog.edDupGroupPattern->text(), QStringLiteral("5-3"));
    // The text keeps the bounds as typed and loses just the trailing comma, while the prepared
    // range is put in ascending order: "5-3" is stored as 3 to 5.
    EXPECT_EQ(GlobalSearchFilter().FPreparedDupGroupPattern, (std::vector<TDupGroupRange>{{3, 5}}));
}

} // namespace
