// The last copy of a file never goes, whatever the user asks of the window:
// two equal files scanned with the settings a user has (the hash cache on, a
// second scan after the first), one kept and the other selected, and then the
// kept one removed or rewritten behind the program's back before the action.

#include "ModalAnswers.h"
#include "ResultViewsTestSupport.h"
#include "ScanWindowTestSupport.h"
#include "TestEnvironment.h"
#include "qvlDelete.h"
#include "qvlMain.Columns.h"
#include "qvlMain.ResultsGrid.h"
#include "qvlMain.h"
#include "qvlMoveTo.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanTypes.Items.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <functional>
#include <string>

using korvane::test::AnswerAs;
using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::StepPastChangeTime;
using korvane::test::WriteFile;

namespace {

// The pair and the reference copy are all written from these bytes, and RewriteKeptInPlace takes
// its length from them (28 bytes), so changing the text keeps the sizes in step.
const QByteArray Content("the only report of the year\n");

// Builds the pair, the reference copy and an empty move target for each test. Control and
// PickFromProcessMenu are republished as public because the Start functions are free lambdas, not
// members.
class LastCopyWindow : public korvane::test::TSampleTreeWindowTest<::testing::Test>
{
public:
    using TSampleTreeWindowTest::Control;
    using TSampleTreeWindowTest::PickFromProcessMenu;

    void SetUp() override
    {
        // The override replaces the base SetUp, so its preparation has to be called explicitly,
        // and first.
        TSampleTreeWindowTest::SetUp();
        Root = MakeTempFolder(QStringLiteral("pair"));
        Kept = WriteFile(Root + "/a/report.txt", Content);
        Chosen = WriteFile(Root + "/b/report.txt", Content);
        // The reference copy lies in a temp folder of its own, outside Root, so the pair under
        // Root stays a pair.
        Copy = WriteFile(MakeTempFolder(QStringLiteral("copy")) + "/report.txt", Content);
        Destination = MakeTempFolder(QStringLiteral("moved"));
    }

    // What a user has, where the shared window settings differ.
    void PrepareSettings() override
    {
        AppSettings().SetSafeSelection(true);
        AppSettings().SetSkipStep2(false);
    }

    // Scans the pair twice, as a user comes back to it, and leaves only the
    // chosen file checked, by a click in its row.
    void ScanAndChoose()
    {
        ScanToResults();
        ScanToResults();
        // An ASSERT inside ScanToResults returns from that function alone; without this check the
        // steps below would go on with a failed scan.
        ASSERT_FALSE(HasFatalFailure());
        TResultsGrid& grid = *Form->ResultsGrid();
        grid.setFocus();
        QTest::keyClick(&grid, Qt::Key_N, Qt::ControlModifier);
        QApplication::processEvents();
        int row = 0;
        // The row order is not assumed. If the path is not listed, row ends equal to the row
        // count, which the assertion below rejects before the index is used.
        while (row < grid.Model().rowCount() && grid.Model().Row(row)->Item->FullName() != Chosen)
            ++row;
        ASSERT_LT(row, grid.Model().rowCount());
        const QRect cell = grid.visualRect(grid.Model().index(row, colCheck));
        // visualRect gives viewport coordinates, so the click goes to the viewport, not to the
        // grid.
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QApplication::processEvents();
        QStringList checked;
        // Asks the engine, not the grid, which files are checked: the test proves something only
        // if the action is asked for exactly the chosen file.
        for (const TFileInfo* item : ScanEngine().Results().FilteredFiles())
            if (item->IsChecked())
                checked << item->FullName();
        ASSERT_EQ(checked, QStringList{Chosen});
    }

    QString Kept;
    QString Chosen;
    QString Copy;         // the bytes the chosen file must still hold
    QString Destination;  // of a move
};

// The kept file is rewritten in place, same size, and its modification time
// put back: only its change time tells.
void RewriteKeptInPlace(const QString& APath)
{
    struct stat before {};
    // Taken before the write, because writing moves the modification time that is put back at the
    // end.
    ASSERT_EQ(::stat(QFile::encodeName(APath).constData(), &before), 0);
    StepPastChangeTime(APath);
    QFile file(APath);
    // ReadWrite does not truncate, so the same file is overwritten where it lies and keeps its
    // inode and size.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(QByteArray(Content.size(), 'X')), Content.size());
    // Closing flushes QFile's buffer. A flush after utimensat would set a new modification time
    // again.
    file.close();
    // Entry 0 is the access time, left as it is by UTIME_OMIT; entry 1 restores the modification
    // time to the nanosecond.
    const struct timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(APath).constData(), times, 0), 0);
}

// One row of the table below: the test calls Spoil after the scans, then Start, and compares the
// message with FailureHeader.
struct TLastCopyCase
{
    const char* Name;
    std::function<void(const QString& AKept)> Spoil;
    // Starts the action as the user does; its dialog answered by the script.
    std::function<void(LastCopyWindow&, views_test::TDialogScript&)> Start;
    const char* FailureHeader;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const TLastCopyCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

const auto RemoveKept = [](const QString& AKept) { ASSERT_TRUE(QFile::remove(AKept)); };

// Returns a Start function that sets the dialog's answer before it clicks, since a modal dialog
// holds the click until it is closed.
std::function<void(LastCopyWindow&, views_test::TDialogScript&)> DeleteBy(bool APermanently)
{
    return [APermanently](LastCopyWindow& AWindow, views_test::TDialogScript& AScript) {
        AScript.OnDialog = AnswerAs<TfmDeleteSelected>([APermanently](TfmDeleteSelected& dialog) {
            (APermanently ? dialog.rbDelete : dialog.rbRecycle)->setChecked(true);
            dialog.btnYes->click();
        });
        QTest::mouseClick(AWindow.Control<QPushButton>("btnTrash"), Qt::LeftButton);
    };
}

// Serves the move and both link entries, which share one dialog. AEntry is captured as a pointer,
// so it must outlive the returned function; the string literals below do.
std::function<void(LastCopyWindow&, views_test::TDialogScript&)> Pick(const char* AEntry)
{
    return [AEntry](LastCopyWindow& AWindow, views_test::TDialogScript& AScript) {
        AScript.OnDialog = AnswerAs<TfmMoveTo>([&AWindow](TfmMoveTo& dialog) {
            dialog.edMoveDups->setText(AWindow.Destination);
            dialog.btnContinue->click();
        });
        AWindow.PickFromProcessMenu(AEntry);
    };
}

class LastCopyWindowActions : public LastCopyWindow, public ::testing::WithParamInterface<TLastCopyCase> {};

} // namespace

TEST_P(LastCopyWindowActions, TheChosenFileIsRefusedWithAClearMessageAndStaysToTheByte)
{
    const TLastCopyCase& c = GetParam();
    ScanAndChoose();
    ASSERT_FALSE(HasFatalFailure());
    // Comes after both scans, so the results still describe a kept file that is gone or changed.
    c.Spoil(Kept);
    ASSERT_FALSE(HasFatalFailure());

    views_test::TDialogScript script;
    QStringList failures;
    // The two known questions are answered so that the action goes on; any other box is recorded
    // as a failure, so an unexpected one breaks the count below.
    script.OnMessage = [&failures](TAppDialog& m) {
        const QString header = m.HeaderLabel()->text();
        if (header.startsWith("Replace selected with"))
            m.Button(1)->click();  // yes, replace
        else if (m.BodyLabel()->text().startsWith("ALL items in group"))
            m.Button(2)->click();  // the user insists: "Continue anyway"
        else {
            failures << header + "|" + m.BodyLabel()->text();
            m.Button(2)->click();  // "Abort": no retry
        }
    };
    {
        TScopedModalAnswerer answer(script.Answerer());
        c.Start(*this, script);
        QApplication::processEvents();
    }

    // Exactly one: zero would mean the action went through silently, two that a further box
    // appeared.
    ASSERT_EQ(failures.size(), 1) << failures.join("\n").toStdString() << LogTail();
    // The added bar ends the comparison at the end of the header, so a longer header with the same
    // beginning does not pass.
    EXPECT_TRUE(failures.first().startsWith(QLatin1String(c.FailureHeader) + "|")) << failures.first().toStdString();
    EXPECT_TRUE(failures.first().contains(Chosen + ": No other copy of it is left on disk unchanged since the scan"))
        << failures.first().toStdString();
    const QFileInfo chosen(Chosen);
    // isFile follows links and would be true for a link to a file as well, hence the second
    // condition.
    EXPECT_TRUE(chosen.isFile() && !chosen.isSymLink());
    // cmp returns 0 for equal files alone; a difference, a missing file or a cmp that cannot start
    // gives another value.
    EXPECT_EQ(QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), Chosen, Copy}), 0)
        << "the chosen file no longer holds its bytes";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(Chosen).constData(), &st), 0);
    // A second link would mean the file had been joined to another name.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(QDir(Destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
    EXPECT_EQ(QDir(trash).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_TRUE(ScanEngine().UndoStack().Entries().empty()) << "nothing was done that an undo could reverse";
}

// Names become part of the test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    KeptCopyGone, LastCopyWindowActions,
    ::testing::Values(
        TLastCopyCase{"DeletePermanently", RemoveKept, DeleteBy(true), "1 of 1 files were not deleted"},
        TLastCopyCase{"MoveToTrash", RemoveKept, DeleteBy(false), "1 of 1 files were not deleted"},
        TLastCopyCase{"Move", RemoveKept, Pick("miProcessMoveToFolder"), "1 of 1 files were not moved"},
        TLastCopyCase{"SymbolicLink", RemoveKept, Pick("miProcessSymLink"),
                      "1 of 1 files were not replaced with symbolic link"},
        TLastCopyCase{"HardLink", RemoveKept, Pick("miProcessHardLink"),
                      "1 of 1 files were not replaced with hard link"},
        TLastCopyCase{"RewrittenThenDeletePermanently", RewriteKeptInPlace, DeleteBy(true),
                      "1 of 1 files were not deleted"},
        TLastCopyCase{"RewrittenThenHardLink", RewriteKeptInPlace, Pick("miProcessHardLink"),
                      "1 of 1 files were not replaced with hard link"}),
    [](const ::testing::TestParamInfo<TLastCopyCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(LastCopyWindow, TheDeleteConfirmationWarnsOnlyWhenNoIdenticalCopyCouldBringAFileBack)
{
    // In the file-name mode two files of one name need not hold one content.
    AppSettings().SetScanMode(cmFAST);
    const struct
    {
        const char* Name;
        QByteArray Chosen;
        bool Warned;
    } cases[] = {
        {"the same bytes", Content, false},
        {"other bytes", "another report entirely\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each round writes its own bytes before scanning, so the second does not depend on the
        // first.
        WriteFile(Chosen, c.Chosen);
        ScanAndChoose();
        ASSERT_FALSE(HasFatalFailure());
        views_test::TDialogScript script;
        bool shown = false;
        QString text;
        script.OnDialog = AnswerAs<TfmDeleteSelected>([&](TfmDeleteSelected& dialog) {
            // isHidden reports the label's own state, whether or not the dialog around it is on
            // the screen.
            shown = !dialog.lbNoUndo->isHidden();
            text = dialog.lbNoUndo->text();
            dialog.btnNo->click();
        });
        TScopedModalAnswerer answer(script.Answerer());
        QTest::mouseClick(Control<QPushButton>("btnTrash"), Qt::LeftButton);
        QApplication::processEvents();
        // Without this count, a dialog that did not open would leave shown at false, which is just
        // what the first case expects.
        EXPECT_EQ(script.Dialogs, 1);
        EXPECT_EQ(shown, c.Warned);
        // The text is compared in both rounds, also while the label is hidden.
        EXPECT_EQ(text, "Some selected files have no identical copy: deleted permanently, they cannot be restored "
                        "by Undo");
        EXPECT_EQ(ReadFile(Chosen), c.Chosen) << "a cancelled delete touches nothing";
    }
}
