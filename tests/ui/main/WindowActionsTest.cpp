// The actions on the selection, run from the window over a real scan of a
// temporary tree: each one and its undo leave the tree as it was, to the byte
// and to the kind of every entry.

#include "Common.AppLog.h"
#include "Common.FileOps.Linux.h"
#include "Common.Messaging.h"
#include "ModalAnswers.h"
#include "ResultViewsTestSupport.h"
#include "ScanWindowTestSupport.h"
#include "TestEnvironment.h"
#include "qvlDelete.h"
#include "qvlMain.ResultsGrid.h"
#include "qvlMain.h"
#include "qvlMoveTo.h"
#include "qvlRename.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanTypes.Items.h"
#include "uScanner.Filesystem.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <vector>

using korvane::test::AnswerAs;
using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

namespace {

// Every entry under ARoot by its path below it: its kind, link count and
// bytes (a link's target stands for its bytes).
std::map<QString, QString> TreeListing(const QString& ARoot)
{
    std::map<QString, QString> entries;
    // Hidden and system entries are included, the latter so that links with a missing target are
    // listed too. Links to folders are listed but not entered.
    QDirIterator it(ARoot, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st{};
        // lstat looks at the link itself and not at its target. An entry that can't be examined
        // stays in the listing, so it still counts in a comparison.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
            entries[QDir(ARoot).relativeFilePath(path)] = QStringLiteral("unreadable");
            continue;
        }
        QString entry;
        // A file holding "hi" under a single name is listed as "file x1 6869". The link count is
        // what tells a hard link from a copy, since their bytes are the same.
        if (S_ISLNK(st.st_mode))
            entry = QStringLiteral("link -> ") + QFileInfo(path).symLinkTarget();
        else if (S_ISDIR(st.st_mode))
            entry = QStringLiteral("folder");
        else
            entry = QStringLiteral("file x%1 ").arg(st.st_nlink) + QString::fromLatin1(ReadFile(path).toHex());
        entries[QDir(ARoot).relativeFilePath(path)] = entry;
    }
    return entries;
}

// Makes a listing readable for failure messages. Entries are cut to 60 characters, so two long
// files that look alike here may still differ in the comparison.
std::string Show(const std::map<QString, QString>& AListing)
{
    std::string text;
    for (const auto& [name, entry] : AListing)
        text += name.toStdString() + ": " + entry.left(60).toStdString() + "\n";
    return text;
}

// Also true for a link whose target is missing, and false when nothing has that path.
bool IsSymLink(const QString& APath)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(APath).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Gives 0 when the path can't be examined, so a missing file is never taken for a linked one.
int LinkCount(const QString& APath)
{
    struct stat st{};
    return ::lstat(QFile::encodeName(APath).constData(), &st) == 0 ? static_cast<int>(st.st_nlink) : 0;
}

// The parameter is an index into ActionCases() and is read by the TEST_P test alone. The TEST_F
// test shares the class but has no parameter, so neither it nor the helpers here may call
// GetParam().
class WindowActions : public korvane::test::TSampleTreeWindowTest<::testing::TestWithParam<int>>
{
public:
    // The cases drive the window from outside the fixture.
    using TSampleTreeWindowTest::Control;
    using TSampleTreeWindowTest::Form;
    using TSampleTreeWindowTest::Root;
    using TSampleTreeWindowTest::LogTail;
    using TSampleTreeWindowTest::PickFromProcessMenu;

    void SetUp() override
    {
        TSampleTreeWindowTest::SetUp();
        Destination = MakeTempFolder(QStringLiteral("moved"));
    }

    // Starts the scan of the tree from the window and waits for step 3.
    void ScanFromTheWindow() { ScanToResults(); }

    TResultsGrid& Grid() const { return *Form->ResultsGrid(); }
    int Rows() const { return Grid().Model().rowCount(); }
    QString RelName(int ARow) const
    {
        // The name is relative to the tree's root, the same form as the keys of TreeListing, and
        // the cases put the root in front of it again.
        return QDir(Root).relativeFilePath(Grid().Model().Row(ARow)->Item->FullName());
    }

    // Checks every row but the first of each group; answers their names.
    QStringList CheckAllButEachGroupsFirst()
    {
        Grid().setFocus();
        QTest::keyClick(&Grid(), Qt::Key_N, Qt::ControlModifier);
        QApplication::processEvents();
        QStringList chosen;
        // A row is chosen when its group number equals that of the row above, which relies on a
        // group's rows standing together. With the groups 1, 1, 2, 2, 2 the rows 1, 3 and 4 are
        // chosen; row 0 never is.
        for (int row = 1; row < Rows(); ++row)
            if (Grid().Model().Row(row)->GroupNo == Grid().Model().Row(row - 1)->GroupNo) {
                // The click goes to the middle of the check cell as it lies in the viewport.
                // Nothing scrolls here, so the row has to be in view.
                const QRect cell = Grid().visualRect(Grid().Model().index(row, colCheck));
                QTest::mouseClick(Grid().viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
                QApplication::processEvents();
                chosen << RelName(row);
            }
        return chosen;
    }

    // Where the move cases send the files. After the undo it must hold no files.
    QString Destination;
};

// One action on the selection, in the form RunCase needs: how to start it and how to tell that it
// has reached one file.
struct TActionCase
{
    // Used in failure messages and, with the spaces taken out, as part of the test's name, so it
    // must be unique and consist of letters and spaces.
    const char* What;
    // Starts the action from the window; its dialog answered by the script.
    std::function<void(WindowActions&, views_test::TDialogScript&)> Run;
    // Whether the action has been done to the chosen file.
    std::function<bool(const QString& ARoot, const QString& ADestination, const QString& AChosen)> Done;
};

// Takes a case through its whole course: scan, note the tree, check the duplicates, run the
// action, wait until it has reached each chosen file, undo it, and compare the tree with the first
// listing.
void RunCase(WindowActions& AWindow, const TActionCase& ACase)
{
    const QString& Root = AWindow.Root;
    const QString& Destination = AWindow.Destination;
    AWindow.ScanFromTheWindow();
    // A fatal assertion inside a called function leaves only that function, so its failure has to
    // be asked for here.
    if (::testing::Test::HasFatalFailure())
        return;
    const std::map<QString, QString> before = TreeListing(Root);
    // The sample tree has ten entries, folders included, and yields three files to act on. A
    // change to the sample needs new numbers here and below.
    ASSERT_EQ(before.size(), 10u) << Show(before);
    const QStringList chosen = AWindow.CheckAllButEachGroupsFirst();
    ASSERT_EQ(chosen.size(), 3);

    {
        // The script comes before the answerer that uses it, so it is destroyed after it. The
        // block ends both before the undo gets its own pair.
        views_test::TDialogScript script;
        TScopedModalAnswerer answer(script.Answerer());
        ACase.Run(AWindow, script);
        // The action may still be at work when Run returns, so the disk is asked again and again
        // until every chosen file is done, for 30 seconds at most.
        const bool done = QTest::qWaitFor(
            [&] {
                for (const QString& name : chosen)
                    if (!ACase.Done(Root, Destination, name))
                        return false;
                return true;
            },
            30000);
        QApplication::processEvents();
        ASSERT_TRUE(done) << ACase.What << "\n" << Show(TreeListing(Root)) << script.Messages.join("\n").toStdString()
                          << WindowActions::LogTail();
    }
    // If the action had changed nothing, the comparison after the undo would succeed without
    // proving anything.
    EXPECT_NE(TreeListing(Root), before) << ACase.What;

    {
        // A fresh script has no messages from the action, so its first message is the one that
        // came up on the undo button.
        views_test::TDialogScript undo;
        TScopedModalAnswerer answer(undo.Answerer());
        QTest::mouseClick(AWindow.Control<QPushButton>("btnUndo"), Qt::LeftButton);
        (void)QTest::qWaitFor([&] { return TreeListing(Root) == before; }, 30000);
        // The wait's own result is not used: if the tree didn't come back in time, the comparison
        // below reports it with both listings.
        QApplication::processEvents();
        ASSERT_FALSE(undo.Messages.isEmpty()) << ACase.What;
        EXPECT_TRUE(undo.Messages.front().contains(QStringLiteral("undo"))) << undo.Messages.front().toStdString();
    }
    const std::map<QString, QString> after = TreeListing(Root);
    EXPECT_EQ(after, before) << ACase.What << "\nbefore:\n"
                             << Show(before) << "after:\n"
                             << Show(after) << WindowActions::LogTail();
    // Nothing stays behind where the files went.
    QDirIterator left(Destination, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    // Only files and links count; empty folders may remain after a move that kept the folder
    // structure.
    EXPECT_FALSE(left.hasNext()) << ACase.What << " left " << (left.hasNext() ? left.next().toStdString() : "");
}

// Prepares the answer to the dialog first and opens it second, because the pick from the menu
// brings up the dialog. The destination is copied into the answer, which is kept in the script.
void MoveTo(WindowActions& AWindow, views_test::TDialogScript& AScript, bool AKeep)
{
    AScript.OnDialog = AnswerAs<TfmMoveTo>([ADestination = AWindow.Destination, AKeep](TfmMoveTo& dialog) {
        dialog.edMoveDups->setText(ADestination);
        dialog.chkKeepFolderStruct->setChecked(AKeep);
        dialog.btnContinue->click();
    });
    AWindow.PickFromProcessMenu("miProcessMoveToFolder");
}

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. Its order gives the cases their numbers, and its length must agree with the range at the
// end.
const std::vector<TActionCase>& ActionCases()
{
    // Exists() follows links and is false for one with a missing target, so the second check makes
    // sure that no such link is left under the old name.
    auto gone = [](const QString& ARoot, const QString&, const QString& AChosen) {
        return !QFileInfo::exists(ARoot + "/" + AChosen) && !IsSymLink(ARoot + "/" + AChosen);
    };
    static const std::vector<TActionCase> cases = {
        {"delete for good",
         [](WindowActions& w, views_test::TDialogScript& s) {
             s.OnDialog = AnswerAs<TfmDeleteSelected>([](TfmDeleteSelected& dialog) {
                 dialog.rbDelete->setChecked(true);
                 dialog.btnYes->click();
             });
             QTest::mouseClick(w.Form->findChild<QPushButton*>("btnTrash"), Qt::LeftButton);
         },
         gone},
        {"move without folder structure",
         [](WindowActions& w, views_test::TDialogScript& s) {
             MoveTo(w, s, false);
         },
         [](const QString& ARoot, const QString& ADest, const QString& AChosen) {
             // Without the structure the file must lie directly in the destination under its own
             // name: "a/x.txt" becomes "x.txt" there.
             return !QFileInfo::exists(ARoot + "/" + AChosen)
                    && QFileInfo::exists(ADest + "/" + QFileInfo(AChosen).fileName());
         }},
        {"move keeping folder structure",
         [](WindowActions& w, views_test::TDialogScript& s) {
             MoveTo(w, s, true);
         },
         [](const QString& ARoot, const QString& ADest, const QString& AChosen) {
             // As long as the file is still in its old place the move isn't done, whatever the
             // destination already holds.
             if (QFileInfo::exists(ARoot + "/" + AChosen))
                 return false;
             QDirIterator it(ADest, {QFileInfo(AChosen).fileName()}, QDir::Files, QDirIterator::Subdirectories);
             // Below the destination, the file sits in at least its own folder.
             return it.hasNext() && QDir(ADest).relativeFilePath(it.next()).contains(QLatin1Char('/'));
         }},
        {"rename",
         [](WindowActions& w, views_test::TDialogScript& s) {
             // The new name isn't checked here: the case counts as done when nothing is left under
             // the old one.
             s.OnDialog = AnswerAs<TfmRename>([](TfmRename& dialog) {
                 dialog.rbPrefix->setChecked(true);
                 dialog.edTextToAdd->setText(QStringLiteral("dup-"));
                 dialog.chkUseOriginalName->setChecked(false);
                 dialog.btnContinue->click();
             });
             w.PickFromProcessMenu("miProcessRename");
         },
         gone},
        {"replace by symbolic link",
         [](WindowActions& w, views_test::TDialogScript&) {
             // Neither link case sets an answer for a dialog of its own; the script is used as it
             // comes.
             w.PickFromProcessMenu("miProcessSymLink");
         },
         [](const QString& ARoot, const QString&, const QString& AChosen) { return IsSymLink(ARoot + "/" + AChosen); }},
        {"replace by hard link",
         [](WindowActions& w, views_test::TDialogScript&) {
             w.PickFromProcessMenu("miProcessHardLink");
         },
         [](const QString& ARoot, const QString&, const QString& AChosen) {
             // A duplicate linked to the kept file shares its count, which is 2 for a pair and 3
             // when two duplicates are linked to the same file.
             return LinkCount(ARoot + "/" + AChosen) >= 2;
         }},
    };
    return cases;
}

} // namespace

TEST_P(WindowActions, TheActionAndItsUndoLeaveTheTreeAsItWas)
{
    // at() throws for an index past the end, so a range longer than the list can't go unnoticed.
    RunCase(*this, ActionCases().at(static_cast<size_t>(GetParam())));
}

// While an action runs, its progress takes the results' place under the view
// buttons, and the buttons stay where they were; afterwards the results are
// back in their place. The action is held at its first file by the file
// operations' seam, so the window can be looked at meanwhile.
TEST_F(WindowActions, TheProgressOfAnActionTakesTheResultsPlaceAndTheButtonsStay)
{
    ScanFromTheWindow();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(CheckAllButEachGroupsFirst().size(), 3);
    QWidget* results = Control("TreePreviewSplitter");
    QWidget* progress = Control("ltActionProgress");
    // Places are given in the window's coordinates, so controls with different parents can be
    // compared.
    const auto placeOf = [this](const QWidget* AControl) {
        return QRect(AControl->mapTo(Form.get(), QPoint(0, 0)), AControl->size());
    };
    const QRect resultsPlace = placeOf(results);
    const QRect table = placeOf(Control("vwTable"));
    const QRect tree = placeOf(Control("vwTree"));
    // A collapsed results area could match the progress by chance, so it must have a real height
    // first.
    ASSERT_GT(resultsPlace.height(), 300);

    // The two flags pass between the file operation and the window: "held" says that the action
    // has reached a file, "release" lets it go on. They are atomic because the operation has to
    // wait on another thread while the window's timer runs.
    std::atomic<bool> held = false;
    std::atomic<bool> release = false;
    TFileOpsFaults faults;
    faults.OnTrash = [&](const QString&) {
        held = true;
        // The wait ends by itself after 20 seconds, before the 30 seconds allowed below, so the
        // action isn't stuck if the window is never looked at.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!release && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    };
    // Declared after the faults and the flags, so the seam is removed before the things it refers
    // to are destroyed.
    const TFileOpsFaults::TScope seam(faults);

    bool looked = false;
    bool progressShown = false, resultsHidden = false;
    QRect progressPlace, tableDuring, treeDuring;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        // The timer comes back every 10 milliseconds until the action is held and its progress can
        // be seen.
        if (!held || !progress->isVisible())
            return;
        // Stopped before the events are processed, as the timer could otherwise fire again inside
        // its own handler.
        look.stop();
        QApplication::processEvents();   // the layout settles
        progressShown = progress->isVisible();
        resultsHidden = !results->isVisible();
        progressPlace = placeOf(progress);
        tableDuring = placeOf(Control("vwTable"));
        treeDuring = placeOf(Control("vwTree"));
        looked = true;
        // Set last, so that all measurements are taken while the action is still held.
        release = true;
    });
    look.start();
    {
        views_test::TDialogScript script;
        script.OnDialog = AnswerAs<TfmDeleteSelected>([](TfmDeleteSelected& dialog) {
            // The recycle choice sends the files through the trash operation, the one that the
            // seam holds.
            dialog.rbRecycle->setChecked(true);
            dialog.btnYes->click();
        });
        TScopedModalAnswerer answer(script.Answerer());
        QTest::mouseClick(Control<QPushButton>("btnTrash"), Qt::LeftButton);
        // The progress is hidden at the start too, so "looked" is needed to keep the wait from
        // ending before the action has begun.
        ASSERT_TRUE(QTest::qWaitFor([&] { return looked && !progress->isVisible(); }, 30000))
            << script.Messages.join("\n").toStdString() << LogTail();
    }
    release = true;
    QApplication::processEvents();

    EXPECT_TRUE(progressShown);
    EXPECT_TRUE(resultsHidden);
    // The pie fills the place the results left: not beside them, not in a corner.
    EXPECT_EQ(progressPlace, resultsPlace);
    EXPECT_EQ(tableDuring, table);
    EXPECT_EQ(treeDuring, tree);
    // And afterwards everything is back where it was.
    EXPECT_TRUE(results->isVisible());
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(placeOf(results), resultsPlace);
    EXPECT_EQ(placeOf(Control("vwTable")), table);
}

// The range leaves out its end, so it gives 0 to 5 for the six cases.
INSTANTIATE_TEST_SUITE_P(OnTheSelection, WindowActions, ::testing::Range(0, 6),
                         [](const ::testing::TestParamInfo<int>& AInfo) {
                             // Test names may not contain spaces, so each space is dropped and the
                             // next letter made a capital: "delete for good" becomes
                             // "DeleteForGood".
                             std::string name;
                             bool upper = true;
                             for (const char* c = ActionCases().at(static_cast<size_t>(AInfo.param)).What; *c; ++c) {
                                 if (*c == ' ') {
                                     upper = true;
                                     continue;
                                 }
                                 name += upper ? static_cast<char>(std::toupper(*c)) : *c;
                                 upper = false;
                             }
                             return name;
                         });
