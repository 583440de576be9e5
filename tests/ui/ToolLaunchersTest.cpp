// The help menu opens the side tools: one hash calculator window, a new
// folder comparison window each time; the tools for applications and stores
// Linux lacks stay hidden.

#include "ScanWindowTestSupport.h"
#include "qvlFileSync.h"
#include "qvlHashCalc.h"
#include "qvlMain.h"
#include "uFrmWdsTool.h"

#include <QApplication>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

class ToolLaunchers : public korvane::test::TSampleTreeWindowTest<>
{
protected:
    // Finds an entry of the help menu by object name. A missing entry is reported as a test
    // failure and answered with null.
    QAction* Entry(const char* AName)
    {
        auto* menu = Form->findChild<QMenu*>("pmHelp");
        EXPECT_NE(menu, nullptr);
        // Emitted by hand so that whatever the menu updates on opening is done, without a popup
        // that would wait for input.
        emit menu->aboutToShow();
        for (QAction* action : menu->actions())
            if (action->objectName() == QLatin1String(AName))
                return action;
        ADD_FAILURE() << AName;
        return nullptr;
    }

    template <typename W>
    static QList<W*> Windows()
    {
        // Only visible top-level windows count, so a window that was closed but not yet deleted is
        // left out.
        QList<W*> found;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<W*>(widget); window && window->isVisible())
                found << window;
        return found;
    }
};

} // namespace

TEST_F(ToolLaunchers, TheHashCalculatorOpensOnceAndIsReused)
{
    Entry("miHelpHashCalc")->trigger();
    Entry("miHelpHashCalc")->trigger();
    ASSERT_EQ(Windows<TfmHashCalc>().size(), 1);
    EXPECT_EQ(Windows<TfmHashCalc>().first(), TfmHashCalc::Instance());
    // The calculator is a single shared window, so it is deleted here and the next test starts
    // without one.
    delete TfmHashCalc::Instance();
}

TEST_F(ToolLaunchers, EachFileSyncEntryOpensAWindowOfItsOwn)
{
    Entry("miHelpFileSync")->trigger();
    Entry("miHelpFileSync")->trigger();
    const QList<TfmFileSync*> windows = Windows<TfmFileSync>();
    EXPECT_EQ(windows.size(), 2);
    for (TfmFileSync* window : windows)
        window->close();   // frees itself
    // The windows free themselves through a deferred delete, which normally waits for the event
    // loop. This delivers it now, before the test ends.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Windows<TfmFileSync>().isEmpty());
}

TEST_F(ToolLaunchers, ToolsForWhatLinuxLacksStayHiddenButAreWired)
{
    for (const char* name : {"miHelpITunesTrackCleaner", "miHelpWDS"}) {
        QAction* entry = Entry(name);
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(entry->isVisible()) << name;
    }
    // The hidden entry is triggered from code to show that it still opens its window.
    Entry("miHelpWDS")->trigger();
    ASSERT_EQ(Windows<TfrmWdsTool>().size(), 1);
    // Deleted here so that the window does not stay open for later tests.
    delete Windows<TfrmWdsTool>().first();
}
