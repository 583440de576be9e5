/*
 * Runs the folder picker against sources made of plain callbacks and checks what it asks, when and
 * on which thread. The picker readies the source, fetches the roots and lists a folder's children
 * when it is first opened, on a worker thread, while the window shows that it is waiting. Tests
 * therefore wait for a state with the event loop running before they read rows or paths. Each
 * modal call has an answerer set up before it, which works the window and normally ends it with OK
 * or Cancel. Other cases cover failing callbacks and a window closed before its worker is done.
 */
#include "Common.FolderTree.h"
#include "ModalAnswers.h"
#include "qvlActionDialog.h"
#include "qvlFolderTree.h"
#include "uAppForms.h"
#include "uDesktopServices.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

using korvane::test::AnswerAs;
using korvane::test::ExpectDialog;

namespace {

// A source of folders from a table (path -> subfolder names, "" for the
// roots) that records each call and the thread it came on.
class TFakeSource
{
public:
    explicit TFakeSource(std::map<QString, QStringList> AFolders) : FFolders(std::move(AFolders)) {}

    // The callbacks keep a pointer to this object, so it must outlive the picker and its worker.
    // Each one records its call before it answers.
    TFolderTreeSource Source()
    {
        return TFolderTreeSource{
            [this] { Record(QStringLiteral("roots")); return FFolders[QString()]; },
            [this](const QString& APath) {
                Record(QStringLiteral("has:") + APath);
                // A path counts as having subfolders when the table has a key for it: "Cloud/Docs"
                // has one, "Cloud/shared stuff" does not.
                return FFolders.count(APath) > 0;
            },
            [this](const QString& APath, QStringList& AList) {
                Record(QStringLiteral("children:") + APath);
                AList << FFolders[APath];
            },
            [this](const QString& APath) {
                Record(QStringLiteral("image:") + APath);
                return APath.contains(QStringLiteral("shared")) ? 2 : 1;
            }};
    }

    // Returns a copy made under the lock, as the worker may still be adding calls while the test
    // reads.
    QStringList Calls() const
    {
        std::lock_guard guard(FLock);
        return FCalls;
    }
    bool AnyOnMainThread() const { return FOnMainThread.load(); }

private:
    void Record(const QString& ACall)
    {
        // The flag is set and never cleared, so a single callback on the main thread is enough to
        // fail a test that checks it.
        if (QThread::currentThread() == qApp->thread())
            FOnMainThread = true;
        std::lock_guard guard(FLock);
        FCalls << ACall;
    }

    std::map<QString, QStringList> FFolders;
    // Mutable so that the const reader Calls can lock it.
    mutable std::mutex FLock;
    QStringList FCalls;
    std::atomic<bool> FOnMainThread{false};
};

// The assertion returns from this helper only, not from the answer that called it. The wait ends
// on success and on failure alike, so it says nothing about whether there are roots.
void WaitForRoots(TfmFolderTree& ADialog)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ADialog.Waiting(); }, 5000));
}

// Gives the texts as displayed, with the blank in front of folder names, and includes rows that
// are not folders, such as a failure message.
QStringList ChildTexts(const QTreeWidgetItem* AItem)
{
    QStringList texts;
    for (int i = 0; i < AItem->childCount(); ++i)
        texts << AItem->child(i)->text(0);
    return texts;
}

TFolderTreeViewItem* Child(TFolderTreeViewItem* AItem, int AIndex)
{
    // Null when the row is not a folder item or the index is out of range.
    return dynamic_cast<TFolderTreeViewItem*>(AItem->child(AIndex));
}

// Keys are full paths joined with slashes. Names are deliberately unsorted, mixed in case and
// sometimes empty, so that the picker's sorting and filtering show in the result.
const std::map<QString, QStringList> Library = {
    {QString(), {"Music", "", "Cloud"}},
    {"Music", {"beta", "Alpha", "", "gamma", "Beta two"}},
    {"Cloud", {"Docs", "shared stuff"}},
    {"Cloud/Docs", {"2024"}},
};

} // namespace

TEST(FolderTree, RootsComeFromTheWorkerAndTheFirstRootOpensListed)
{
    TFakeSource source(Library);
    // The roots wait until the window has been seen waiting for them.
    TFolderTreeSource gated = source.Source();
    // Shared ownership, because the callback is copied along with the source and the gate has to
    // live as long as the last copy.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    gated.GetRoots = [roots = gated.GetRoots, gate] {
        // Holds the worker inside GetRoots until the test opens the gate, so the waiting state can
        // be read without racing the worker.
        while (!gate->load())
            QThread::msleep(1);
        return roots();
    };
    bool sawWaiting = false;
    std::vector<TFolderTreeViewItem*> roots;
    QStringList firstChildren;
    bool cloudHasExpander = false, okEnabled = true;
    TScopedModalAnswerer answer(AnswerAs<TfmFolderTree>([&](TfmFolderTree& dlg) {
        // The gate is still closed here, so the window cannot have its roots yet and must show
        // both the label and the animation.
        sawWaiting = dlg.lbWait->isVisible() && dlg.AniIndicator->isVisible();
        gate->store(true);
        WaitForRoots(dlg);
        EXPECT_FALSE(dlg.AniIndicator->isVisible());
        roots = dlg.RootNodes();
        // The table names three roots, but the empty one is dropped.
        ASSERT_EQ(roots.size(), 2u);
        EXPECT_TRUE(roots[0]->isExpanded());
        firstChildren = ChildTexts(roots[0]);
        cloudHasExpander = roots[1]->childCount() == 1 && roots[1]->ListState() == TFolderTreeViewItem::TListState::lsUnlisted;
        // Opening the first root does not select it, so there is nothing yet for OK to answer.
        okEnabled = dlg.btnOk->isEnabled();
        dlg.btnCancel->click();
    }));
    EXPECT_EQ(TfmFolderTree::SelectFolder("Please select folder", gated, isDropbox), QString());
    EXPECT_TRUE(sawWaiting);
    // Case-insensitive order, empty names left out, each shown after a blank.
    EXPECT_EQ(firstChildren, (QStringList{" Alpha", " beta", " Beta two", " gamma"}));
    EXPECT_TRUE(cloudHasExpander);
    EXPECT_FALSE(okEnabled);
    EXPECT_FALSE(source.AnyOnMainThread());
    const QStringList calls = source.Calls();
    // The image and the question about subfolders come root by root, and the first root is listed
    // after that. Only the first six calls are compared, because the same questions about Music's
    // own subfolders follow.
    EXPECT_EQ(calls.mid(0, 6), (QStringList{"roots", "image:Music", "has:Music", "image:Cloud", "has:Cloud",
                                            "children:Music"}));
    // Cloud was never opened, so its children must not have been fetched.
    EXPECT_FALSE(calls.contains("children:Cloud"));
}

TEST(FolderTree, SubfoldersAreListedOnceOnFirstExpansion)
{
    TFakeSource source(Library);
    QStringList cloudChildren;
    int docsIcons = -1;
    TScopedModalAnswerer answer(AnswerAs<TfmFolderTree>([&](TfmFolderTree& dlg) {
        WaitForRoots(dlg);
        TFolderTreeViewItem* cloud = dlg.RootNodes().at(1);
        cloud->setExpanded(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return cloud->ListState() == TFolderTreeViewItem::TListState::lsListed; }, 5000));
        cloudChildren = ChildTexts(cloud);
        // Stays at -1 if the answer stops early, which tells that apart from a missing icon, 0.
        docsIcons = Child(cloud, 0)->icon(0).isNull() ? 0 : 1;
        // Opens the folder a second time. The short wait below gives a wrongly repeated listing
        // time to reach the source and be recorded before the window closes.
        cloud->setExpanded(false);
        cloud->setExpanded(true);
        QTest::qWait(50);
        dlg.btnCancel->click();
    }));
    TfmFolderTree::SelectFolder("Please select folder", source.Source(), isDropbox);
    EXPECT_EQ(cloudChildren, (QStringList{" Docs", " shared stuff"}));
    EXPECT_EQ(docsIcons, 1);
    // Two expansions, one call: the children are kept after the first listing.
    EXPECT_EQ(source.Calls().count("children:Cloud"), 1);
    EXPECT_FALSE(source.AnyOnMainThread());
}

TEST(FolderTree, TheChosenPathKeepsBlanksAndSlashesOfTheNames)
{
    // The names as the source gives them: blanks around them, a "/" inside.
    TFakeSource source({{QString(), {" Inbox ", "AC/DC"}},
                        {" Inbox ", {"  Old mail"}},
                        {"AC/DC", {"Back in Black "}}});
    // A Child of -1 stands for the root itself.
    struct TCase { int Root; int Child; QString Expected; };
    // Names are joined with a slash and otherwise left as they are: " Inbox " and "  Old mail"
    // give " Inbox /  Old mail". In the last row the slash inside "AC/DC" is part of a name, so
    // the path cannot be split back into folders at its slashes.
    const TCase cases[] = {
        {0, -1, " Inbox "},
        {0, 0, " Inbox /  Old mail"},
        {1, 0, "AC/DC/Back in Black "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected.toStdString());
        QString shown;
        TScopedModalAnswerer answer(AnswerAs<TfmFolderTree>([&](TfmFolderTree& dlg) {
            WaitForRoots(dlg);
            TFolderTreeViewItem* item = dlg.RootNodes().at(c.Root);
            if (c.Child >= 0) {
                item->setExpanded(true);
                // The child row can be taken only after the listing is done; until then the item
                // holds no real children.
                ASSERT_TRUE(QTest::qWaitFor([&] { return item->ListState() == TFolderTreeViewItem::TListState::lsListed; }, 5000));
                item = Child(item, c.Child);
            }
            // Making a row current fills the path field and enables OK, which are both read next.
            dlg.FolderTreeView->setCurrentItem(item);
            shown = dlg.edPath->text();
            EXPECT_TRUE(dlg.btnOk->isEnabled());
            dlg.btnOk->click();
        }));
        EXPECT_EQ(TfmFolderTree::SelectFolder("Please select folder", source.Source(), isOutlook), c.Expected);
        EXPECT_EQ(shown, c.Expected);
    }
    // The callbacks got the same names back, not the shown texts.
    EXPECT_TRUE(source.Calls().contains("children:AC/DC"));
    // The question about a child uses the joined path with its three blanks intact, so a source
    // can look its own names up again.
    EXPECT_TRUE(source.Calls().contains("has: Inbox /  Old mail"));
}

TEST(FolderTree, CancelAnswersNothingEvenWithAFolderSelected)
{
    TFakeSource source(Library);
    TScopedModalAnswerer answer(AnswerAs<TfmFolderTree>([&](TfmFolderTree& dlg) {
        WaitForRoots(dlg);
        // A folder is selected and its path shown, so the empty answer below comes from Cancel and
        // not from a missing choice.
        dlg.FolderTreeView->setCurrentItem(dlg.RootNodes().at(0));
        EXPECT_EQ(dlg.edPath->text(), "Music");
        dlg.btnCancel->click();
    }));
    EXPECT_EQ(TfmFolderTree::SelectFolder("Please select folder", source.Source(), isNone), QString());
}

TEST(FolderTree, NoRootsLeaveAnEmptyTreeAndNoAnswer)
{
    // A callback that returns no roots and a source without the callback must end the same way,
    // with no exception from calling an empty function.
    for (const bool withCallback : {true, false}) {
        SCOPED_TRACE(withCallback);
        TFolderTreeSource source;
        if (withCallback)
            source.GetRoots = [] { return QStringList(); };
        // These start at the values that would fail, so the checks below also notice an answer
        // that never ran.
        bool waiting = true, okEnabled = true;
        int rows = -1;
        TScopedModalAnswerer answer(AnswerAs<TfmFolderTree>([&](TfmFolderTree& dlg) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.Waiting(); }, 5000));
            waiting = dlg.AniIndicator->isVisible();
            rows = dlg.FolderTreeView->topLevelItemCount();
            okEnabled = dlg.btnOk->isEnabled();
            dlg.btnOk->click();  // disabled: nothing happens, the dialog is left open
        }));
        EXPECT_EQ(TfmFolderTree::SelectFolder("Please select folder", source, isNone), QString());
        EXPECT_FALSE(waiting);
        EXPECT_EQ(rows, 0);
        EXPECT_FALSE(okEnabled);
    }
}

TEST(FolderTree, CancelWhileTheRootsLoadLetsTheWorkerFinishHarmlessly)
{
    std::mutex lock;
    std::condition_variable wake;
    bool entered = false, release = false;
    // Whatever the callbacks hold: freed only when the worker is done with them.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<int> laterCalls{0};
    TFolderTreeSource source;
    // Keeps the worker inside the callback until the test sets release. The lock, the condition
    // and the flags are locals captured by reference, so the test may not return before the worker
    // has left this function.
    source.GetRoots = [token, &lock, &wake, &entered, &release] {
        std::unique_lock guard(lock);
        entered = true;
        wake.notify_all();
        wake.wait(guard, [&] { return release; });
        return QStringList{"Late root"};
    };
    // Counts questions that come after the roots. A worker that went on with "Late root" after the
    // window closed would raise the count here or in GetChildren.
    source.HasChildren = [token, &laterCalls](const QString&) { ++laterCalls; return true; };
    source.GetChildren = [token, &laterCalls](const QString&, QStringList& AList) { ++laterCalls; AList << "x"; };
    // From here on only the callbacks hold the token, so watch expires exactly when their last
    // copy is destroyed.
    token.reset();

    TScopedModalAnswerer answer(AnswerAs<TfmFolderTree>([&](TfmFolderTree& dlg) {
        {
            std::unique_lock guard(lock);
            // Waits until the worker is inside GetRoots, so that Cancel arrives in the middle of
            // the call and not before it.
            wake.wait(guard, [&] { return entered; });
        }
        EXPECT_TRUE(dlg.Waiting());
        dlg.btnCancel->click();
    }));
    // Returns while the worker is still blocked, since release is set only further down. Closing
    // the picker therefore does not wait for a running callback.
    EXPECT_EQ(TfmFolderTree::SelectFolder("Please select folder", source, isNone), QString());
    source = TFolderTreeSource();  // the caller's own copies go with it
    {
        std::lock_guard guard(lock);
        // Changed under the lock that the waiting worker uses, so the wake-up cannot slip between
        // its check and its wait.
        release = true;
        wake.notify_all();
    }
    // The worker ends and lets go of the callbacks without asking for more
    // and without reaching the closed window.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.expired(); }, 5000));
    EXPECT_EQ(laterCalls.load(), 0);
}

// A callback that fails is logged and shown where it failed: a folder is
// never shown without subfolders for a failure, and expanding it again asks
// again.
TEST(FolderTree, AFailingCallbackShowsWhereItFailedAndTheFolderIsAskedAgain)
{
    // Atomic because the worker counts and the test thread reads.
    std::atomic<int> twoListings{0};
    TFolderTreeSource source;
    source.GetRoots = [] { return QStringList{"One", "Two", "Three"}; };
    // Fails for "Three" alone, whose subfolders thus stay unknown, while "One" and "Two" can be
    // opened.
    source.HasChildren = [](const QString& APath) {
        if (APath == "Three")
            throw std::runtime_error("server went away");
        return true;
    };
    // Adds one name before it throws, so the first listing of "Two" fails with a partial result.
    // The counter goes up only for "Two": 1 throws, and 2 completes.
    source.GetChildren = [&twoListings](const QString& APath, QStringList& AList) {
        AList << "kept";
        if (APath == "Two" && ++twoListings == 1)
            throw std::runtime_error("server went away");
        AList << "also kept";
    };
    std::vector<QString> roots;
    QStringList twoChildren, twoAgain, oneChildren;
    bool threeCanOpen = false, failureChosen = true;
    TScopedModalAnswerer answer(AnswerAs<TfmFolderTree>([&](TfmFolderTree& dlg) {
        WaitForRoots(dlg);
        for (auto* item : dlg.RootNodes())
            roots.push_back(item->Path());
        // The first root opens by itself, so its children are already there once the roots are.
        oneChildren = ChildTexts(dlg.RootNodes().at(0));
        threeCanOpen = dlg.RootNodes().at(2)->ListState() == TFolderTreeViewItem::TListState::lsUnlisted;
        TFolderTreeViewItem* two = dlg.RootNodes().at(1);
        two->setExpanded(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return two->ListState() == TFolderTreeViewItem::TListState::lsFailed; }, 5000));
        twoChildren = ChildTexts(two);
        // The failure's row is no folder to choose.
        dlg.FolderTreeView->setCurrentItem(two->child(two->childCount() - 1));
        // The last row under "Two" carries the message. Selecting it has to leave the path empty
        // and OK disabled, and either one going wrong sets the flag.
        failureChosen = !dlg.edPath->text().isEmpty() || dlg.btnOk->isEnabled();
        // Collapsed first, because expanding an item that is already open does nothing and would
        // not ask the source again.
        two->setExpanded(false);
        two->setExpanded(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return two->ListState() == TFolderTreeViewItem::TListState::lsListed; }, 5000));
        twoAgain = ChildTexts(two);
        dlg.btnCancel->click();
    }));
    TfmFolderTree::SelectFolder("Please select folder", source, isNone);
    EXPECT_EQ(roots, (std::vector<QString>{"One", "Two", "Three"}));
    EXPECT_TRUE(threeCanOpen) << "not known is no proof of no subfolders";
    EXPECT_EQ(oneChildren, (QStringList{" also kept", " kept"}));
    // What was listed before the failure stays, and the message follows as the last row, without
    // the blank that folder names get.
    EXPECT_EQ(twoChildren, (QStringList{" kept", "server went away"}));
    EXPECT_FALSE(failureChosen);
    // The second listing replaces the rows of the first: "kept" appears once and the message is
    // gone.
    EXPECT_EQ(twoAgain, (QStringList{" also kept", " kept"}));
    // One failed listing and one repeat. A listed folder is not asked again, but a failed one is.
    EXPECT_EQ(twoListings.load(), 2);
}

TEST(FolderTree, RootsThatCannotBeListedLeaveTheFailureInTheWindow)
{
    TFolderTreeSource source;
    // The return type is written out because a body that only throws would otherwise give a lambda
    // returning nothing, which does not fit GetRoots.
    source.GetRoots = []() -> QStringList { throw std::runtime_error("Dropbox: Failed to get folder list: timed out"); };
    QString shown, error;
    int rows = -1;
    TScopedModalAnswerer answer(AnswerAs<TfmFolderTree>([&](TfmFolderTree& dlg) {
        WaitForRoots(dlg);
        // Waiting is over, yet the label is still visible: it now carries the failure in place of
        // the waiting text.
        shown = dlg.lbWait->isVisible() ? dlg.lbWait->text() : QString();
        error = dlg.RootsError();
        rows = dlg.FolderTreeView->topLevelItemCount();
        dlg.btnCancel->click();
    }));
    EXPECT_EQ(TfmFolderTree::SelectFolder("Please select folder", source, isDropbox), QString());
    EXPECT_EQ(shown, "Dropbox: Failed to get folder list: timed out");
    EXPECT_EQ(error, shown);
    EXPECT_EQ(rows, 0);
}

// A source that cannot be readied (a sign-in that failed or was cancelled)
// closes the picker without an answer and lists nothing.
TEST(FolderTree, ASourceThatCannotBeReadiedClosesThePicker)
{
    TFakeSource source(Library);
    TFolderTreeSource refused = source.Source();
    // Starts as true, the failing value, so the check below also fails if Connect is never called.
    std::atomic<bool> connectOnMainThread{true};
    // Connect runs on the worker like the other callbacks, so a slow sign-in does not block the
    // window. Answering false tells the picker to give up.
    refused.Connect = [&connectOnMainThread] {
        connectOnMainThread = QThread::currentThread() == qApp->thread();
        return false;
    };
    bool closedItself = false;
    TScopedModalAnswerer answer([&](QDialog& d) {
        // Only watches. The window must close by itself, as nothing here clicks a button.
        closedItself = QTest::qWaitFor([&] { return !d.isVisible(); }, 5000);
    });
    EXPECT_EQ(TfmFolderTree::SelectFolder("Please select folder", refused, isDropbox), QString());
    EXPECT_TRUE(closedItself);
    EXPECT_FALSE(connectOnMainThread);
    // Connect comes before the other callbacks, so after a refusal not even the roots are asked
    // for.
    EXPECT_TRUE(source.Calls().isEmpty());
}

TEST(FolderTree, StartUpInstallsThePickerForTheScanners)
{
    // Puts the start-up's own picker in place, where the other tests call TfmFolderTree directly.
    // SelectTreeFolder below reaches the window only through what is installed here.
    InstallDesktopServices();
    bool shown = false;
    TScopedModalAnswerer answer([&](QDialog& d) {
        auto* dlg = ExpectDialog<TfmFolderTree>(d);
        if (dlg == nullptr)
            return;
        shown = true;
        // The prompt given by the caller becomes the window's title.
        EXPECT_EQ(dlg->windowTitle(), "Please select album");
        WaitForRoots(*dlg);
        dlg->FolderTreeView->setCurrentItem(dlg->RootNodes().at(0));
        dlg->btnOk->click();
    });
    TFolderTreeSource source;
    // Only the roots are supplied. The callbacks for subfolders, images and readying stay empty,
    // and the picker has to manage without them.
    source.GetRoots = [] { return QStringList{"Albums"}; };
    EXPECT_EQ(SelectTreeFolder("Please select album", source, isITunes), "Albums");
    EXPECT_TRUE(shown);
}
