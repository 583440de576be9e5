/*
 * Drives the folder comparison window through its own controls on two real trees and checks the
 * grids, the dialogs, the status line and the files on disk. The fixture makes trees and window
 * for each test; Compare fills both path boxes, clicks the button and waits. The work runs on a
 * worker thread and its end arrives as a message that the fixture counts, so RunAndWait can tell a
 * new result from an old one while the main loop keeps turning. Dialog answerers and fault hooks
 * have to be in place before the action that meets them.
 */
#include "Common.FileOps.Linux.h"
#include "Common.PlatformDialogs.h"
#include "FileSyncTestSupport.h"
#include "frFileSync.h"
#include "ModalAnswers.h"
#include "qvlFileSync.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "TestMounts.h"

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QComboBox>
#include <QToolButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>

#include <sys/mount.h>

using namespace korvane::test;

namespace {

// A fixed base time, so which file is older never depends on the clock or on the order of writing.
constexpr qint64 T0 = 1700000000;

// The message box is the application's own once a main form exists, the
// platform's before; these tests run without a main form.
QString DialogText(QDialog& ADialog)
{
    if (auto* own = dynamic_cast<TAppDialog*>(&ADialog))
        return own->BodyLabel()->text();
    // For any other kind of dialog the box is null and the text comes back empty.
    auto* box = ExpectDialog<QMessageBox>(ADialog);
    return box ? box->text() : QString();
}


// After Compare on the untouched trees the rows are 0 docs, 1 only-left.txt, 2 only-right.txt and
// 3 same.txt in both panels. The tests address rows by these numbers, so a new file in SetUp
// shifts them.
class FileSyncWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString base = MakeTempFolder();
        FLeft = base + "/L";
        FRight = base + "/R";
        WriteFileAt(FLeft + "/docs/report.txt", "left report, newer", T0 + 100);
        WriteFileAt(FRight + "/docs/report.txt", "right report", T0);
        WriteFileAt(FLeft + "/only-left.txt", "L", T0);
        WriteFileAt(FRight + "/only-right.txt", "R", T0);
        WriteFileAt(FLeft + "/same.txt", "same", T0);
        WriteFileAt(FRight + "/same.txt", "same", T0);
        // The settings outlive a single test, and the window reads its recent paths from them.
        // Both keys have to go before the form is made, or paths of an earlier test would show up
        // in the lists.
        AppSettings().RawValues().remove("FileSync.Left");
        AppSettings().RawValues().remove("FileSync.Right");
        FForm = std::make_unique<TfmFileSync>();
        FForm->show();
        // The message manager is shared, so the sender is compared and only this window's
        // comparisons are counted.
        FDone = TMessageManager::DefaultManager().SubscribeToMessage(
            typeid(TCompareRootsDoneMessage), [this](const void* ASender, const TMessageBase&) {
                if (ASender == FForm->FFileSync)
                    ++FComparisons;
            });
    }
    // The handler holds a pointer to the fixture; left subscribed, it would be called after the
    // fixture is gone. This also runs before the members, and so the window, are destroyed.
    void TearDown() override { TMessageManager::DefaultManager().Unsubscribe(FDone); }

    // Valid only while FForm holds a window; tests that reset FForm must not call it afterwards.
    TfrFileSync& Frame() { return *FForm->FFileSync; }

    void Compare(const QString& ALeft, const QString& ARight)
    {
        Frame().FPanels[pnLeft]->setEditText(ALeft);
        Frame().FPanels[pnRight]->setEditText(ARight);
        RunAndWait([&] { Frame().btnCompare->click(); });
    }

    // The count is read before the action, so a comparison that ends while the action still runs
    // is seen too. A copy also ends in a fresh comparison, which is why the same wait serves for
    // both. An action that starts no run would wait out the full minute and fail.
    void RunAndWait(const std::function<void()>& AAction)
    {
        const int before = FComparisons;
        AAction();
        ASSERT_TRUE(WaitFor([&] { return FComparisons > before && !Frame().IsRunning(); }));
    }

    // A placeholder for an entry the other side alone has gives an empty string, so both panels
    // return lists of equal length.
    QStringList Rows(TWhichPanel APanel)
    {
        QStringList rows;
        QAbstractItemModel* model = Frame().FGrids[APanel]->model();
        for (int r = 0; r < model->rowCount(); ++r)
            rows << model->index(r, TFileSyncGridModel::colPath).data().toString();
        return rows;
    }

    QString FLeft;
    QString FRight;
    std::unique_ptr<TfmFileSync> FForm;
    int FDone = 0;
    // Only ever grows; a wait looks for a value above the one it started with.
    int FComparisons = 0;
};

} // namespace

TEST_F(FileSyncWindowTest, BothPanelsShowTheRootLevelPairedRowByRow)
{
    Compare(FLeft + "/", FRight);
    EXPECT_EQ(Rows(pnLeft), QStringList({"docs", "only-left.txt", "", "same.txt"}));
    EXPECT_EQ(Rows(pnRight), QStringList({"docs", "", "only-right.txt", "same.txt"}));
    QAbstractItemModel* left = Frame().FGrids[pnLeft]->model();
    // docs exists on both sides but is coloured as different because report.txt inside it differs.
    EXPECT_EQ(left->index(0, 0).data(Qt::BackgroundRole).value<QColor>(), Frame().GetDiffColor(dcDiffs));
    EXPECT_EQ(left->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), Frame().GetDiffColor(dcExisting));
    EXPECT_EQ(left->index(2, 0).data(Qt::BackgroundRole).value<QColor>(), Frame().GetDiffColor(dcMissing));
    // Equal entries carry no colour of their own, so the model returns no value at all.
    EXPECT_FALSE(left->index(3, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(left->index(3, TFileSyncGridModel::colFileSize).data().toString(), "4");
    // A trailing "/" is not kept in the recent paths.
    EXPECT_EQ(Frame().GetMRUList(pnLeft), QStringList({FLeft}));
}

TEST_F(FileSyncWindowTest, DoubleClickDescendsAndTheLevelUpRowReturns)
{
    Compare(FLeft, FRight);
    Frame().ChangeLevel(pnLeft, 0);
    EXPECT_EQ(Frame().CurrentLevel(pnRight), FRight + "/docs");
    // Below the root, row 0 is the way back up, shown as the folder's path with a trailing "/".
    // Files therefore start at row 1, and the same call with row 0 that went down now goes up.
    EXPECT_EQ(Rows(pnLeft), QStringList({FLeft + "/docs/", "report.txt"}));
    Frame().ChangeLevel(pnLeft, 0);
    EXPECT_EQ(Frame().CurrentLevel(pnLeft), FLeft);
    EXPECT_EQ(Rows(pnLeft).size(), 4);
}

TEST_F(FileSyncWindowTest, CopyButtonCopiesTheCheckedRowAndComparesAgain)
{
    Compare(FLeft, FRight);
    Frame().SelectItem(pnLeft, 1);   // only-left.txt
    // One tick among several rows leaves the box above the grid half checked.
    EXPECT_EQ(Frame().FCheckAll[pnLeft]->checkState(), Qt::PartiallyChecked);
    RunAndWait([&] { Frame().btnLeftToRight->click(); });
    EXPECT_TRUE(CmpEqual(FLeft + "/only-left.txt", FRight + "/only-left.txt"));
    // The left report is newer, but its row was not ticked, so the button leaves it alone.
    EXPECT_EQ(ReadFile(FRight + "/docs/report.txt"), "right report");
    EXPECT_EQ(Rows(pnRight), QStringList({"docs", "only-left.txt", "only-right.txt", "same.txt"}));
    EXPECT_FALSE(Frame().IsRunning());
    EXPECT_FALSE(Frame().FadeUI->isVisible());
}

TEST_F(FileSyncWindowTest, CopyingAnOlderFileOverANewerOneAsksFirst)
{
    Compare(FLeft, FRight);
    Frame().ChangeLevel(pnLeft, 0);
    // Row 1, since row 0 leads up a level here.
    Frame().SelectItem(pnRight, 1);   // docs/report.txt, older on the right
    QString asked;
    {
        // The inner block ends this answerer before the one that says yes is set up.
        TScopedModalAnswerer no([&](QDialog& ADialog) {
            asked = DialogText(ADialog);
            EXPECT_TRUE(ClickButton(ADialog, "No"));
        });
        // A plain click: after "No" no run starts, so there would be nothing to wait for.
        Frame().btnRightToLeft->click();
    }
    EXPECT_TRUE(asked.startsWith("1 selected file(s) are older")) << asked.toStdString();
    EXPECT_FALSE(Frame().IsRunning());
    EXPECT_EQ(ReadFile(FLeft + "/docs/report.txt"), "left report, newer");

    TScopedModalAnswerer yes([](QDialog& ADialog) { ClickButton(ADialog, "Yes"); });
    RunAndWait([&] { Frame().btnRightToLeft->click(); });
    EXPECT_TRUE(CmpEqual(FLeft + "/docs/report.txt", FRight + "/docs/report.txt"));
    EXPECT_EQ(Frame().CurrentLevel(pnLeft), FLeft + "/docs");   // the level is kept
}

TEST_F(FileSyncWindowTest, TwoWaySyncSaysWhatItWillCopyAndAsksFirst)
{
    Compare(FLeft, FRight);
    // The file is equal on both sides, so this tick must neither add to the counts in the question
    // nor get lost.
    Frame().SelectItem(pnLeft, 3);   // same.txt: the user's own tick
    QString asked;
    {
        TScopedModalAnswerer no([&](QDialog& ADialog) {
            asked = DialogText(ADialog);
            EXPECT_TRUE(ClickButton(ADialog, "No"));
        });
        Frame().SyncBoth();
    }
    // From the left come the newer docs/report.txt and only-left.txt, from the right
    // only-right.txt. docs itself is on both sides and is not counted, nor is the ticked same.txt.
    EXPECT_TRUE(asked.contains("Copy 2 item(s) from Left to Right and 1 item(s) from Right to Left"))
        << asked.toStdString();
    EXPECT_FALSE(Frame().IsRunning());
    EXPECT_FALSE(QFileInfo::exists(FRight + "/only-left.txt"));
    // "No" changed no tick: the user's stays, none of the command's came.
    QStringList checked;
    // Goes through the entries of both panels, not just the visible rows, so a tick set inside
    // docs would be found as well.
    for (const TWhichPanel panel : BothPanels)
        for (const TFSObject& e : Frame().Files(panel))
            if (e->IsChecked)
                checked << e->FileName;
    EXPECT_EQ(checked, QStringList({FLeft + "/same.txt"}));

    TScopedModalAnswerer yes([](QDialog& ADialog) { ClickButton(ADialog, "Yes"); });
    RunAndWait([&] { Frame().SyncBoth(); });
    EXPECT_EQ(TreeListing(FLeft), TreeListing(FRight));
    EXPECT_EQ(ReadFile(FRight + "/docs/report.txt"), "left report, newer");
}

TEST_F(FileSyncWindowTest, InvalidAndNestedPathsAreRefused)
{
    QStringList messages;
    TScopedModalAnswerer answer([&](QDialog& ADialog) {
        messages << DialogText(ADialog);
    });
    Frame().FPanels[pnLeft]->setEditText(FLeft);
    Frame().FPanels[pnRight]->setEditText(FLeft + "/docs");
    // Called directly and not through Compare: both refusals are expected within the call, before
    // any run starts.
    Frame().btnCompareClick();
    Frame().FPanels[pnRight]->setEditText(FLeft + "/missing");
    Frame().btnCompareClick();
    // An assertion that ends the test, because the next lines index into the list.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0], "One of the folders lies inside the other");
    EXPECT_EQ(messages[1], "Please specify a valid path in Right panel");
    EXPECT_FALSE(Frame().IsRunning());
    EXPECT_TRUE(Frame().Files(pnLeft).empty());
}

// The right folder shown inside the left one by a bind mount: found as the
// comparison walks, told in the window, and nothing is offered for copying.
TEST_F(FileSyncWindowTest, ARootShownInsideTheOtherByABindMountIsRefused)
{
    const TTestMount bind(FRight, FLeft + "/inner", nullptr, MS_BIND);
    if (!bind.Active())
        GTEST_SKIP() << "bind mounts are refused here: " << bind.Refusal();
    QStringList messages;
    TScopedModalAnswerer answer([&](QDialog& ADialog) { messages << DialogText(ADialog); });
    // Unlike a path refused up front, this refusal comes from a run that did start, so its end is
    // counted and Compare returns.
    Compare(FLeft, FRight);
    EXPECT_EQ(messages, QStringList({"One of the folders lies inside the other"}));
    EXPECT_TRUE(Frame().Files(pnLeft).empty());
    EXPECT_TRUE(Rows(pnLeft).isEmpty());
    // With both lists empty there is nothing to copy, so the command must not start a run.
    Frame().SyncBoth();
    EXPECT_FALSE(Frame().IsRunning());
    EXPECT_FALSE(QFileInfo::exists(FRight + "/inner"));
}

TEST_F(FileSyncWindowTest, RecentPathsAreKeptInTheSettings)
{
    // The text an earlier version stored is still read.
    EXPECT_EQ(SplitRecentPaths("*/a*/b**"), QStringList({"/a", "/b"}));
    // Empty text means no paths, not one empty path.
    EXPECT_TRUE(SplitRecentPaths("").isEmpty());
    // Any name comes back whole, "*" or a line break in it.
    const QString odd = QFileInfo(FLeft).path() + "/we*ird\nname";
    // The folder has to exist, or the comparison would refuse it and the name would not enter the
    // list.
    ASSERT_TRUE(QDir().mkpath(odd));
    Compare(FLeft, FRight);
    Compare(odd, FRight);
    // The settings are read once the window is gone, so what it stores while closing is included.
    FForm.reset();
    EXPECT_EQ(SplitRecentPaths(AppSettings().RawValues().value("FileSync.Left").toString()), QStringList({FLeft, odd}));
    // Saving and loading again sends the odd name through the stored form, where a bare line break
    // or "*" could split it.
    AppSettings().SaveSettings();
    AppSettings().LoadSettings();
    TfmFileSync again;
    EXPECT_EQ(again.FFileSync->GetMRUList(pnLeft), QStringList({FLeft, odd}));
    // The right folder was used in both comparisons but is listed once.
    EXPECT_EQ(again.FFileSync->GetMRUList(pnRight), QStringList({FRight}));
}

TEST_F(FileSyncWindowTest, ClosingDuringARunStopsTheWorker)
{
    Frame().FPanels[pnLeft]->setEditText(FLeft);
    Frame().FPanels[pnRight]->setEditText(FRight);
    // Not Compare, which would wait for the end; the window has to go while the run may still be
    // under way.
    Frame().btnCompareClick();
    FForm.reset();   // waits for the worker; its queued reports find no window
    const qint64 until = QDateTime::currentMSecsSinceEpoch() + 100;
    // Keeps the main loop turning for 100 ms so that reports still queued get delivered. One that
    // reached the destroyed window would bring the test down here.
    WaitWithEvents([&] { return QDateTime::currentMSecsSinceEpoch() > until; }, 5);
    SUCCEED();
}

TEST_F(FileSyncWindowTest, TheLookupButtonFillsTheBoxFromTheFolderPicker)
{
    // Stands in for the real dialog and answers at once. The right folder is returned for the left
    // box, so the text can only have come from the picker.
    SetFolderPicker([&](const TFolderPickerRequest&) { return std::optional<QStringList>(QStringList{FRight}); });
    Frame().imgLookup[pnLeft]->click();
    // The picker is set for the whole program and the lambda refers to this fixture, so it has to
    // be taken out again.
    SetFolderPicker({});
    EXPECT_EQ(Frame().FPanels[pnLeft]->currentText(), FRight);
    Frame().imgClear[pnLeft]->click();
    EXPECT_TRUE(Frame().FPanels[pnLeft]->currentText().isEmpty());
}

TEST_F(FileSyncWindowTest, AFolderDroppedOnAGridNamesThatPanelAndAFileIsRefused)
{
    Compare(FLeft, FRight);
    QWidget* target = Frame().FGrids[pnRight]->viewport();
    // Sends the events of a real drag straight to the grid's viewport: the drop follows only if
    // the enter event was accepted, and the result tells which it was.
    const auto drop = [&](const QString& APath) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(APath)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent event(QPointF(5, 5), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
        return true;
    };
    EXPECT_FALSE(drop(FLeft + "/same.txt"));
    EXPECT_EQ(Rows(pnLeft).size(), 4);
    EXPECT_TRUE(drop(FLeft + "/docs"));
    EXPECT_EQ(Frame().FPanels[pnRight]->currentText(), FLeft + "/docs");
    // The old rows paired the left folder with the former right one, so the left list is emptied
    // as well.
    EXPECT_TRUE(Frame().Files(pnLeft).empty());
    EXPECT_TRUE(Rows(pnLeft).isEmpty());
}

TEST_F(FileSyncWindowTest, CancelDuringACopyFinishesTheFileAtHandAndLeavesNoTemporaryFile)
{
    Compare(FLeft, FRight);
    Frame().ApplyAutoSelect(pnLeft, auAll);
    // The worker is held inside its first rename until the user has cancelled.
    std::atomic<int> renames{0};
    // Atomic, because the hook reads it on the worker thread while the test sets it on the main
    // thread.
    std::atomic<bool> release{false};
    TFileOpsFaults faults;
    faults.OnRename = [&](const QString&, const QString&) {
        // Only the first rename is held; later ones would pass and merely be counted. The returned
        // 0 injects no error, so the rename goes ahead.
        if (renames++ == 0)
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    };
    // Declared after the flags and the hooks it uses, so it ends before they do.
    TFileOpsFaults::TScope scope(faults);
    RunAndWait([&] {
        Frame().btnLeftToRight->click();
        ASSERT_TRUE(WaitFor([&] { return renames > 0; }));
        EXPECT_TRUE(Frame().FadeUI->isVisible());
        // Cancel comes before the release. The other way round, the worker could begin the next
        // file before it saw the request.
        Frame().imgCancel->click();
        release = true;
    });
    // A finished file is put in place by a rename, so one rename means one file.
    EXPECT_EQ(renames, 1);
    EXPECT_FALSE(Frame().FadeUI->isVisible());
    QStringList leftovers;
    for (const QString& root : {FLeft, FRight})
        for (const QString& line : TreeListing(root))
            if (line.contains(TOneWayCopy::TempPrefix))
                leftovers << line;
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(' ').toStdString();
    // The file at hand was finished; the next one was never started.
    EXPECT_TRUE(CmpEqual(FLeft + "/docs/report.txt", FRight + "/docs/report.txt"));
    EXPECT_FALSE(QFileInfo::exists(FRight + "/only-left.txt"));
}

TEST_F(FileSyncWindowTest, ADoubleClickOnAPlaceholderRowLeadsNowhere)
{
    WriteFileAt(FRight + "/right-folder/x", "x", T0);
    Compare(FLeft, FRight);
    // Folders sort before files, so the new one takes row 1 on the right and faces a placeholder
    // on the left.
    ASSERT_EQ(Rows(pnRight).value(1), "right-folder");
    ASSERT_EQ(Rows(pnLeft).value(1), "");
    const auto doubleClick = [&](TWhichPanel APanel, int ARow) {
        QTableView* grid = Frame().FGrids[APanel];
        // visualRect gives viewport coordinates, which is why the clicks go to the viewport and
        // not to the grid.
        const QRect cell = grid->visualRect(grid->model()->index(ARow, TFileSyncGridModel::colPath));
        // As the system sends it: a click, then the double click.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    };
    doubleClick(pnLeft, 1);
    EXPECT_EQ(Frame().CurrentLevel(pnLeft), FLeft);
    EXPECT_EQ(Frame().CurrentLevel(pnRight), FRight);
    doubleClick(pnRight, 1);
    // The real folder row leads both panels down together, though the left side has no such folder
    // on the disk.
    EXPECT_EQ(Frame().CurrentLevel(pnLeft), FLeft + "/right-folder");
    EXPECT_EQ(Frame().CurrentLevel(pnRight), FRight + "/right-folder");
}

// A folder that cannot be opened, one whose reading fails, and one that can
// be listed but not searched (mode 0444: each entry's examination fails).
TEST_F(FileSyncWindowTest, AFolderThatCannotBeReadIsMarkedNotShownEmpty)
{
    // Exists on the left only, so it would look like a file to copy if the unreadable docs were
    // taken for empty.
    WriteFileAt(FLeft + "/docs/new.txt", "only left", T0);
    // Pointers to members: each pass arms one of the three hooks, so every way of failing must
    // give the same outcome.
    for (const auto hook : {&TFileOpsFaults::OnListFolder, &TFileOpsFaults::OnReadFolder, &TFileOpsFaults::OnSearchFolder}) {
        TFileOpsFaults faults;
        // Only docs on the right fails; for other paths 0 lets the real call go on.
        faults.*hook = [&](const QString& APath) { return APath == FRight + "/docs" ? EACCES : 0; };
        TFileOpsFaults::TScope scope(faults);
        Compare(FLeft, FRight);
        EXPECT_EQ(Rows(pnRight).value(0), "docs (unreadable)");
        EXPECT_EQ(FForm->txtStatus->text(), "1 folder(s) could not be read");
        RunAndWait([&] { Frame().SyncNewest(pnLeft); });
        // The missing file went across; nothing went into the folder that could not be read.
        EXPECT_TRUE(CmpEqual(FLeft + "/only-left.txt", FRight + "/only-left.txt"));
        EXPECT_FALSE(QFileInfo::exists(FRight + "/docs/new.txt"));
        EXPECT_EQ(ReadFile(FRight + "/docs/report.txt"), "right report");
        // Makes the file missing again, so the next pass starts from the same trees.
        QFile::remove(FRight + "/only-left.txt");
    }
}

TEST_F(FileSyncWindowTest, APipeInPlaceOfAListedFileIsReportedNeverOpened)
{
    // Empty on purpose: a pipe also reports size 0, so the later swap cannot be noticed by size.
    WriteFileAt(FLeft + "/empty.txt", "", T0);
    // Opening a pipe for reading waits for a writer. None exists here, so a walk or copy that
    // opened it would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(FLeft + "/already-a-pipe").constData(), 0600), 0);
    Compare(FLeft, FRight);
    EXPECT_FALSE(Rows(pnLeft).contains("already-a-pipe"));
    EXPECT_EQ(FForm->txtStatus->text(), "1 item(s) that are not files or folders were left out");
    // Swapped in after the comparison, with the listed size and time.
    ASSERT_TRUE(QFile::remove(FLeft + "/empty.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(FLeft + "/empty.txt").constData(), 0600), 0);
    // The pipe gets the time of the listed file, which leaves its type as the only difference.
    const struct timespec times[2] = {{T0, 0}, {T0, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(FLeft + "/empty.txt").constData(), times, 0);
    QString told;
    TScopedModalAnswerer ok([&](QDialog& ADialog) {
        told = DialogText(ADialog);
        ADialog.accept();
    });
    RunAndWait([&] { Frame().SyncNewest(pnLeft); });
    EXPECT_FALSE(QFileInfo::exists(FRight + "/empty.txt"));
    // The refused pipe does not keep the other files from being copied.
    EXPECT_TRUE(CmpEqual(FLeft + "/only-left.txt", FRight + "/only-left.txt"));
    EXPECT_TRUE(Frame().LastCopyProblems().join('\n').contains(FLeft + "/empty.txt"));
    EXPECT_TRUE(told.startsWith("1 item(s) were not copied")) << told.toStdString();
}

TEST_F(FileSyncWindowTest, TheStatusLineNamesWhatWasLeftOut)
{
    ASSERT_TRUE(QFile::link(MakeTempFolder(), FLeft + "/linked"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(FRight + "/pipe").constData(), 0600), 0);
    // The byte 0xff is not valid UTF-8, so no QString can name this folder. It is made with mkdir
    // on raw bytes.
    ASSERT_EQ(::mkdir((QFile::encodeName(FLeft) + "/bad-\xff").constData(), 0755), 0);
    Compare(FLeft, FRight);
    // One of each kind, two on the left and the pipe on the right: the line adds up both sides and
    // joins the parts with "; ".
    EXPECT_EQ(FForm->txtStatus->text(),
              "1 item(s) that are not files or folders were left out; 1 linked folder(s) were left out; "
              "1 name(s) that cannot be carried were left out");
}

// Closing the window during a copy of a large file cancels it: the window
// waits for one block at most, and the copy leaves nothing behind.
TEST_F(FileSyncWindowTest, ClosingTheWindowDuringALargeCopyEndsItWithinABlock)
{
    {
        // Data first: a file of holes alone is copied without a block.
        QFile file(FLeft + "/big.bin");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.write(QByteArray(1 << 20, 'x')) > 0);
        // 1 MiB of data grown to 64 MiB, the rest a hole. The surrounding block closes the file
        // before the comparison reads its size.
        ASSERT_TRUE(file.resize(64 << 20));
    }
    Compare(FLeft, FRight);
    // The worker is held after its first block until the window has asked it
    // to stop.
    std::atomic<int> blocks{0};
    std::atomic<bool> heldUntilCancel{false};
    TFileSyncFaults faults;
    faults.OnBlock = [&](const QString&, qint64, const std::atomic<bool>& ACancel) {
        // The worker spins here until the cancel flag it was given is set, which ties the moment
        // of closing to the first block whatever the speed of the disk.
        if (++blocks == 1) {
            heldUntilCancel = true;
            while (!ACancel)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    TFileSyncFaults::TScope scope(faults);
    // Clears the ticks so that big.bin is the only file copied and each counted block belongs to
    // it.
    Frame().ApplyAutoSelect(pnLeft, auNone);
    Frame().SelectItem(pnLeft, 1);   // big.bin
    // Not through RunAndWait: the run is held and cannot end before the window goes.
    Frame().btnLeftToRight->click();
    // Without this wait the window could close before the copy began, and the test would pass
    // without a block copied.
    ASSERT_TRUE(WaitFor([&] { return heldUntilCancel.load(); }));
    // Closing sets the cancel flag, which frees the held worker; the call returns once it has
    // stopped, so the checks below see the final state.
    FForm.reset();
    // A second block would mean the copy went on after the request to stop.
    EXPECT_EQ(blocks, 1);
    EXPECT_FALSE(QFileInfo::exists(FRight + "/big.bin"));
    for (const QString& line : TreeListing(FRight))
        EXPECT_FALSE(line.contains(TOneWayCopy::TempPrefix)) << line.toStdString();
}
