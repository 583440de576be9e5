/*
 * Checks how folders and files are asked for: what callers get back, where a panel starts, and how
 * the real Qt panels and the title bar buttons are set up. Some tests put a stub in place of the
 * panel and read the requests it recorded; others drive a real QFileDialog. The folder last chosen
 * is shared by all panels of the process, so tests that check the start folder clear it first and
 * last with RememberPanelFolder({}). Stubs are likewise global and have to be removed before the
 * data they write to goes away.
 */
#include "Common.MainThread.h"
#include "Common.PlatformDialogs.h"
#include "ModalAnswers.h"
#include "TestEnvironment.h"
#include "uAppForms.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QStandardPaths>

using namespace korvane::test;

namespace {

// Installs a stub picker for one test and records what it was asked.
class TPickerStub
{
public:
    // The same answer is given to every request of the stub's life, and no value means a cancel.
    // The installed lambda holds this object's address, so the stub has to stay where it was
    // created.
    explicit TPickerStub(std::optional<QStringList> Answer) : FAnswer(std::move(Answer))
    {
        SetFolderPicker([this](const TFolderPickerRequest& Request) {
            FRequests.append(Request);
            return FAnswer;
        });
    }
    // Runs before FAnswer and FRequests are destroyed, so no picker is left that points to them.
    ~TPickerStub() { SetFolderPicker({}); }
    const QList<TFolderPickerRequest>& Requests() const { return FRequests; }

private:
    std::optional<QStringList> FAnswer;
    QList<TFolderPickerRequest> FRequests;
};

} // namespace

TEST(FolderPickers, SelectDirectoriesAppendsOnConfirmAndEmptiesOnCancel)
{
    {
        TPickerStub stub(QStringList({"/c", "/d"}));
        QStringList folders({"/a"});
        // The confirmed folders are added behind those already there: "/a" with "/c" and "/d"
        // gives three entries in that order.
        EXPECT_TRUE(SelectDirectories("Select Folders", "/start/", &folders, true));
        EXPECT_EQ(folders, QStringList({"/a", "/c", "/d"}));
        ASSERT_EQ(stub.Requests().size(), 1);
        EXPECT_EQ(stub.Requests()[0].Title, "Select Folders");
        EXPECT_EQ(stub.Requests()[0].InitialFolder, "/start/");
        EXPECT_TRUE(stub.Requests()[0].Multiple);
        // Without a list the call returns false before it reaches the picker, so the stub's count
        // stays at 1.
        EXPECT_FALSE(SelectDirectories("t", "", nullptr, true)) << "no list: nothing shown";
        EXPECT_EQ(stub.Requests().size(), 1);
    }
    {
        TPickerStub stub(std::nullopt);
        QStringList folders({"/a", "/b"});
        // A cancel empties the caller's list here, unlike SelectDirectory below, which keeps its
        // value. Code that wants its folders back after a cancel must hold on to them itself.
        EXPECT_FALSE(SelectDirectories("t", "", &folders, false));
        EXPECT_TRUE(folders.isEmpty());
    }
}

TEST(FolderPickers, SelectDirectoryTakesTheFirstOrKeepsTheFolder)
{
    QString folder = "/kept";
    {
        TPickerStub stub(std::nullopt);
        EXPECT_FALSE(SelectDirectory("t", "", folder));
        EXPECT_EQ(folder, "/kept");
    }
    {
        // A panel that was confirmed with nothing in it counts as a cancel: the result is false
        // and the folder is untouched.
        TPickerStub stub{QStringList{}};
        EXPECT_FALSE(SelectDirectory("t", "", folder));
        EXPECT_EQ(folder, "/kept");
    }
    {
        // A single choice asks for one folder, and if the picker gives two the first is used.
        TPickerStub stub(QStringList({"/x", "/y"}));
        EXPECT_TRUE(SelectDirectory("t", "", folder));
        EXPECT_EQ(folder, "/x");
        EXPECT_FALSE(stub.Requests()[0].Multiple);
    }
}

// A folder panel without a start folder of its caller's starts in the folder
// last chosen in any panel while it exists, else in the documents folder,
// else at home; a start folder its caller gives is kept.
TEST(FolderPickers, APanelStartsInTheFolderLastChosenElseTheDocumentsElseHome)
{
    RememberPanelFolder({});
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents folder is made because a start folder that does not exist is passed over.
    ASSERT_TRUE(QDir().mkpath(documents));
    const QString chosen = MakeTempFolder("chosen");
    {
        // Five requests follow. The first starts in the documents, as nothing is remembered; the
        // second in the folder just chosen; the third keeps "/given/". Then the chosen folder is
        // deleted, so the fourth goes back to the documents, and with those deleted too the fifth
        // starts at home.
        TPickerStub stub(QStringList{chosen});
        QStringList folders;
        SelectDirectories("t", "", &folders, true);
        SelectDirectories("t", "", &folders, true);
        QString folder;
        SelectDirectory("t", "/given/", folder);
        ASSERT_TRUE(QDir(chosen).removeRecursively());
        SelectDirectory("t", "", folder);
        ASSERT_TRUE(QDir(documents).removeRecursively());
        SelectDirectory("t", "", folder);
        QStringList starts;
        for (const TFolderPickerRequest& request : stub.Requests())
            starts << request.InitialFolder;
        EXPECT_EQ(starts, (QStringList{documents, chosen, "/given/", documents, QDir::homePath()}));
    }
    // A cancelled panel remembers nothing.
    RememberPanelFolder(QDir::homePath());
    {
        TPickerStub cancelled(std::nullopt);
        QStringList folders;
        SelectDirectories("t", "", &folders, true);
    }
    EXPECT_EQ(PanelStartFolder(), QDir::homePath());
    RememberPanelFolder({});
}

TEST(FolderPickers, TheRealPanelChoosesSeveralFoldersAtOnce)
{
    const QString root = MakeTempFolder("pick");
    QDir(root).mkpath("one");
    QDir(root).mkpath("two");
    WriteFile(root + "/file.txt", "not a folder");
    auto dialog = CreateFolderDialog({"Select Folders", root + "/", true});
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    // The list view looked up below belongs to Qt's own dialog; a native panel would offer no such
    // widget.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    // The request ends in a slash and absolutePath() does not, so the comparison is with root
    // itself.
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), root);
    dialog->show();

    auto* list = dialog->findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    // Qt's file system model reads a folder in the background and adds its rows through events, so
    // they are not there right after show(). The count is asserted again afterwards because a wait
    // can also end without success.
    WaitWithEvents([&] { return list->model()->rowCount(list->rootIndex()) == 2; });
    ASSERT_EQ(list->model()->rowCount(list->rootIndex()), 2) << "folders only";
    // Select without Clear adds each row to the selection, so the second row does not replace the
    // first.
    for (int row = 0; row < 2; ++row)
        list->selectionModel()->select(list->model()->index(row, 0, list->rootIndex()),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // QFileDialog::accept is protected but QDialog's is public. As the function is virtual, the
    // call through the base class still runs the file dialog's own version.
    static_cast<QDialog*>(dialog.get())->accept();  // QFileDialog::accept, reached as the dialog's slot
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    QStringList chosen = dialog->selectedFiles();
    // Sorted because the order of the selected files is not what is being tested.
    chosen.sort();
    EXPECT_EQ(chosen, QStringList({root + "/one", root + "/two"}));
}

TEST(FolderPickers, SingleChoiceKeepsSingleSelection)
{
    auto dialog = CreateFolderDialog({"Select Folder", "", false});
    auto* list = dialog->findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
}

TEST(FilePanels, TheRealPanelStartsInTheDocumentsThenWhereTheLastFileWasChosen)
{
    RememberPanelFolder({});
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(QDir().mkpath(documents));
    // The working folder is where the program happened to start: never the panel's.
    const QString working = QDir::currentPath();
    // The working folder belongs to the whole process. It is moved to a folder of its own, so a
    // panel that wrongly started there would show up in the checks, and it is put back at the end.
    ASSERT_TRUE(QDir::setCurrent(MakeTempFolder("working")));
    const TFileDialogRequest request{"Export", "Text files (*.txt)|*.txt", "txt", "export1.txt", true};

    // What the panel showed when it opened; the answer is AAct's.
    QString shown, proposed;
    // Opens the real panel once. The folder and the proposed file are read before AAct runs,
    // because AAct may change both. The answerer lives for this one call, so each run gets its
    // own.
    auto run = [&](const std::function<void(QFileDialog&)>& AAct) {
        TScopedModalAnswerer answer(AnswerAs<QFileDialog>([&](QFileDialog& panel) {
            shown = QDir(panel.directory()).absolutePath();
            proposed = panel.selectedFiles().value(0);
            AAct(panel);
        }));
        return ExecuteFileDialog(request);
    };
    auto cancel = [](QFileDialog& APanel) { APanel.reject(); };

    EXPECT_FALSE(run(cancel).has_value());
    EXPECT_EQ(shown, documents);
    EXPECT_EQ(proposed, documents + "/export1.txt");

    const QString chosen = MakeTempFolder("chosen");
    // ASSERT is allowed inside this lambda because it returns void; the chosen file comes back
    // through run's result instead.
    const QString mine = run([&](QFileDialog& APanel) {
                             // As a user types it: another folder, another name.
                             APanel.setDirectory(chosen);
                             auto* name = APanel.findChild<QLineEdit*>("fileNameEdit");
                             ASSERT_NE(name, nullptr);
                             name->setText("mine.txt");
                             static_cast<QDialog&>(APanel).accept();   // QFileDialog::accept, as its slot
                         }).value_or(QString());
    EXPECT_EQ(mine.toStdString(), (chosen + "/mine.txt").toStdString());
    // What is remembered is the folder, not the file name: after "mine.txt" the next panel opens
    // in the chosen folder but proposes "export1.txt" again.
    EXPECT_FALSE(run(cancel).has_value());
    EXPECT_EQ(shown, chosen);
    EXPECT_EQ(proposed, chosen + "/export1.txt");

    // A remembered folder that is gone gives way to the documents, and
    // missing documents to the home folder.
    ASSERT_TRUE(QDir(chosen).removeRecursively());
    // The cancelled run before this one left the chosen folder remembered, so the move to the
    // documents comes from its deletion.
    run(cancel);
    EXPECT_EQ(shown, documents);
    ASSERT_TRUE(QDir(documents).removeRecursively());
    run(cancel);
    EXPECT_EQ(shown, QDir::homePath());

    RememberPanelFolder({});
    QDir::setCurrent(working);
}

TEST(FilePanels, AGivenFolderIsKeptAndACancelRemembersNothing)
{
    RememberPanelFolder({});
    const QString start = MakeTempFolder("start");
    const QString other = MakeTempFolder("other");
    QList<TFileDialogRequest> asked;
    // The lambda writes to asked, a local of this test. The picker is taken out before the ASSERT
    // below, so a failure that leaves the test early cannot leave it installed.
    SetFileDialogPicker([&](const TFileDialogRequest& ARequest) -> std::optional<QString> {
        asked << ARequest;
        return std::nullopt;
    });
    TFileDialogRequest request{"Import...", "Scan (*.qvlscan)|*.qvlscan", {}, {}, false};
    // A folder given by the caller is passed on as it is, although nothing is remembered yet.
    request.Folder = other;
    ExecuteFileDialog(request);
    request.Folder.clear();
    // With the caller's folder cleared, the remembered one is filled in. The call is made twice
    // because the first is cancelled: the second starting in the same folder shows that the cancel
    // did not change it.
    RememberPanelFolder(start);
    ExecuteFileDialog(request);
    ExecuteFileDialog(request);
    SetFileDialogPicker({});
    RememberPanelFolder({});
    ASSERT_EQ(asked.size(), 3);
    EXPECT_EQ(asked[0].Folder, other);
    EXPECT_EQ(asked[1].Folder, start);
    EXPECT_EQ(asked[2].Folder, start);
}

TEST(BorderIcons, OnlyTheGivenButtonsAreRemoved)
{
    QDialog dialog;
    HideBorderIcons(&dialog, TBorderIcon::biMinimize | TBorderIcon::biMaximize);
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    // The window type is stored in the same flags as the button hints, so rewriting the hints must
    // not lose it.
    EXPECT_TRUE(flags.testFlag(Qt::Dialog));

    // Taking away the system menu takes the close, minimize, maximize and help buttons with it,
    // though just one icon was named. The title hint must remain, so the window keeps its title
    // bar.
    QDialog bare;
    HideBorderIcons(&bare, TBorderIcon::biSystemMenu);
    for (const Qt::WindowType hint : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                      Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(bare.windowFlags().testFlag(hint)) << "without the system menu no buttons stay: " << hint;
    EXPECT_TRUE(bare.windowFlags().testFlag(Qt::WindowTitleHint));
}
