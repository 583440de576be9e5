/*
 * Checks how folders are chosen and how title bar buttons are taken off a dialog. The first picker
 * tests install a stub that records each request and gives a fixed answer, so they see only what
 * SelectDirectories and SelectDirectory make of that answer. The later ones build the real Qt
 * dialog and look at its list view, in one case selecting folders and accepting it. The stub is
 * global while it lives, so each one sits in its own block and is removed before the next is
 * installed.
 */
#include "Common.MainThread.h"
#include "Common.PlatformDialogs.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QListView>

using namespace korvane::test;

namespace {

// Installs a stub picker for one test and records what it was asked.
class TPickerStub
{
public:
    // The installed picker captures this object, so the stub has to stay where it is until its
    // destructor takes the picker out again. An answer of nullopt plays a cancelled dialog.
    explicit TPickerStub(std::optional<QStringList> Answer) : FAnswer(std::move(Answer))
    {
        SetFolderPicker([this](const TFolderPickerRequest& Request) {
            FRequests.append(Request);
            return FAnswer;
        });
    }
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
        // The list starts with an entry to show that confirmed folders are added behind it: /a,
        // then /c and /d.
        QStringList folders({"/a"});
        EXPECT_TRUE(SelectDirectories("Select Folders", "/start/", &folders, true));
        EXPECT_EQ(folders, QStringList({"/a", "/c", "/d"}));
        ASSERT_EQ(stub.Requests().size(), 1);
        EXPECT_EQ(stub.Requests()[0].Title, "Select Folders");
        EXPECT_EQ(stub.Requests()[0].InitialFolder, "/start/");
        EXPECT_TRUE(stub.Requests()[0].Multiple);
        // Without a list to fill the call fails before the picker is asked, so the request count
        // below is still 1.
        EXPECT_FALSE(SelectDirectories("t", "", nullptr, true)) << "no list: nothing shown";
        EXPECT_EQ(stub.Requests().size(), 1);
    }
    {
        TPickerStub stub(std::nullopt);
        QStringList folders({"/a", "/b"});
        EXPECT_FALSE(SelectDirectories("t", "", &folders, false));
        // Cancelling clears the list, including folders that were in it before the call. Callers
        // that want to keep them need a copy.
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
        // A confirmed answer with no folder in it, unlike the nullopt above. It is treated as a
        // cancel, and the folder stays untouched.
        TPickerStub stub{QStringList{}};
        EXPECT_FALSE(SelectDirectory("t", "", folder));
        EXPECT_EQ(folder, "/kept");
    }
    {
        TPickerStub stub(QStringList({"/x", "/y"}));
        EXPECT_TRUE(SelectDirectory("t", "", folder));
        EXPECT_EQ(folder, "/x");
        EXPECT_FALSE(stub.Requests()[0].Multiple);
    }
}

TEST(FolderPickers, TheRealPanelChoosesSeveralFoldersAtOnce)
{
    const QString root = MakeTempFolder("pick");
    QDir(root).mkpath("one");
    QDir(root).mkpath("two");
    // A plain file beside the two folders, so the row count further down shows that files are left
    // out.
    WriteFile(root + "/file.txt", "not a folder");
    auto dialog = CreateFolderDialog({"Select Folders", root + "/", true});
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), root);
    dialog->show();

    // Qt's own dialog gives its list this object name. A native dialog would have no such child,
    // which is why the option checked above matters.
    auto* list = dialog->findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    // The file system model fills in while events are processed, so the rows are not there right
    // after show(). The assertion that follows decides whether both arrived.
    WaitWithEvents([&] { return list->model()->rowCount(list->rootIndex()) == 2; });
    ASSERT_EQ(list->model()->rowCount(list->rootIndex()), 2) << "folders only";
    for (int row = 0; row < 2; ++row)
        list->selectionModel()->select(list->model()->index(row, 0, list->rootIndex()),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so it still
    // runs the file dialog's version.
    static_cast<QDialog*>(dialog.get())->accept();  // QFileDialog::accept, reached as the dialog's slot
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    QStringList chosen = dialog->selectedFiles();
    // Sorted because the order of the selected folders is not part of what is tested.
    chosen.sort();
    EXPECT_EQ(chosen, QStringList({root + "/one", root + "/two"}));
}

TEST(FolderPickers, SingleChoiceKeepsSingleSelection)
{
    // Never shown: the selection mode is already set when the dialog is created.
    auto dialog = CreateFolderDialog({"Select Folder", "", false});
    auto* list = dialog->findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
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
    // Changing the button hints must keep the window type, or the dialog would turn into another
    // kind of window.
    EXPECT_TRUE(flags.testFlag(Qt::Dialog));

    QDialog bare;
    // Taking away the system menu takes every title bar button with it, while the title itself
    // stays.
    HideBorderIcons(&bare, TBorderIcon::biSystemMenu);
    for (const Qt::WindowType hint : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                      Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(bare.windowFlags().testFlag(hint)) << "without the system menu no buttons stay: " << hint;
    EXPECT_TRUE(bare.windowFlags().testFlag(Qt::WindowTitleHint));
}
