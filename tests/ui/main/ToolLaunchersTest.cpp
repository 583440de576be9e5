// The help menu opens the side tools through the launchers the program
// registers: one hash calculator window, a new folder comparison window each
// time; the tools for applications and stores Linux lacks stay hidden.

#include "About.h"
#include "Common.AppRuntime.h"
#include "Common.TranslationSupport.h"
#include "Korvane.Tools.h"
#include "ModalAnswers.h"
#include "ScanWindowTestSupport.h"
#include "qvlFileSync.h"
#include "qvlHashCalc.h"
#include "qvlMain.HelpMenu.h"
#include "qvlMain.h"
#include "qvlSettings.h"
#include "qvlSettings.Pages.h"
#include "Common.PlatformDialogs.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uFrmWdsTool.h"
#include "uAppDialog.h"
#include "uDesktopServices.h"
#include "uLinkLabel.h"
#include "uToolLaunchers.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using korvane::test::AnswerAs;
using korvane::test::ExpectDialog;

namespace {

// Adds two helpers to the sample window fixture: one finds a help menu entry in the state a user
// would see it in, the other lists the open windows of one type. A test triggers an entry and then
// looks at which windows appeared.
class ToolLaunchers : public korvane::test::TSampleTreeWindowTest<>
{
protected:
    // Looks the entry up by object name, so the lookup doesn't depend on the language or on a
    // changed title. An unknown name records a failure and gives null, so a test that goes on to
    // read the entry's state asserts on the result first.
    QAction* Entry(const char* AName)
    {
        auto* menu = Form->findChild<QMenu*>("pmHelp");
        EXPECT_NE(menu, nullptr);
        // The menu is never popped up here, so the signal is sent by hand: what is connected to it
        // runs just as when a user opens the menu. That is how a launcher registered after the
        // window was built still shows its title.
        emit menu->aboutToShow();
        for (QAction* action : menu->actions())
            if (action->objectName() == QLatin1String(AName))
                return action;
        ADD_FAILURE() << AName;
        return nullptr;
    }

    // Gives the top-level windows of type W that are visible now. A window that is closed but not
    // yet deleted is left out.
    template <typename W>
    static QList<W*> Windows()
    {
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
    // A size of one after two triggers means the second one reused the window. The assertion also
    // guards the call to first() below, which needs a list that isn't empty.
    ASSERT_EQ(Windows<TfmHashCalc>().size(), 1);
    EXPECT_EQ(Windows<TfmHashCalc>().first(), TfmHashCalc::Instance());
    // The calculator is reached through a shared instance, so it is deleted here rather than left
    // open for the next test.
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
    // A deferred deletion normally waits for the event loop; this delivers the pending ones for
    // all objects at once.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Windows<TfmFileSync>().isEmpty());
}

TEST_F(ToolLaunchers, ToolsForWhatLinuxLacksStayHiddenButAreWired)
{
    // Both entries must exist and be hidden; a missing entry would otherwise pass for a hidden
    // one.
    for (const char* name : {"miHelpITunesTrackCleaner", "miHelpWDS"}) {
        QAction* entry = Entry(name);
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(entry->isVisible()) << name;
    }
    // Triggering the hidden entry shows that its handler is connected all the same.
    Entry("miHelpWDS")->trigger();
    ASSERT_EQ(Windows<TfrmWdsTool>().size(), 1);
    delete Windows<TfrmWdsTool>().first();
}

// The window knows a tool only by what its start-up registered: the entry
// shows the launcher's title and opens it over the window.
TEST_F(ToolLaunchers, AToolEntryShowsTheRegisteredTitleAndOpensOverTheWindow)
{
    // The registered launchers outlive this test. The guard puts the program's own back on every
    // way out, including a failed assertion.
    const auto restore = qScopeGuard([] { RegisterKorvaneTools(); });
    QList<QWidget*> openedOver;
    // Registering under a name that is already taken replaces that launcher, which is why the
    // entry below carries the new title.
    RegisterToolLauncher({QStringLiteral("miHelpHashCalc"), QStringLiteral("A Stand-in Tool"),
                          [&](QWidget* AParent) { openedOver << AParent; }});
    QAction* entry = Entry("miHelpHashCalc");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(), QStringLiteral("A Stand-in Tool"));
    EXPECT_TRUE(entry->isVisible());
    entry->trigger();
    // The list must hold the window exactly once: one trigger makes one call, and the parent
    // handed over is the window itself.
    EXPECT_EQ(openedOver, QList<QWidget*>{Form.get()});
}

// Asks the visibility rule directly, without a window, for pairs of what is available and where
// the window stands.
TEST(HelpMenu, EachEntryShowsWhereItCanWork)
{
    const THelpMenuState stepOne = HelpMenuState(1, true, true, false, false);
    const THelpMenuState results = HelpMenuState(3, true, false, true, false);
    const THelpMenuAvailability none;
    const THelpMenuAvailability all{true, true, true};
    // Each row is one question and its answer. The three flags stand in the order music, help
    // document, update check, so {false, true, false} shows the online help and the guide but
    // would leave the update entry hidden. The WDS entry stays hidden even with all three set, the
    // wizard and the assistant swap places between step one and the results, and an unknown name
    // is answered with hidden.
    const struct
    {
        const char* Entry;
        THelpMenuAvailability Available;
        THelpMenuState State;
        bool Visible;
    } cases[] = {
        {"miHelpSettings", none, stepOne, true},
        {"miHelpSeparator", none, stepOne, false},
        {"miHelpSeparator", all, stepOne, true},
        {"miHelpITunesTrackCleaner", none, stepOne, false},
        {"miHelpITunesTrackCleaner", {true, false, false}, stepOne, true},   // the Music branch
        {"miHelpWDS", all, stepOne, false},
        {"miAppUpdate", none, stepOne, false},
        {"miAppUpdate", {false, false, true}, stepOne, true},
        {"miOnlineHelp", none, stepOne, false},
        {"miOnlineHelp", {false, true, false}, stepOne, true},
        {"miHelpGuide", none, stepOne, false},
        {"miHelpGuide", {false, true, false}, stepOne, true},
        {"miHelpWizard", all, stepOne, true},
        {"miHelpWizard", all, results, false},
        {"miHelpAssistant", all, stepOne, false},
        {"miHelpAssistant", all, results, true},
        {"miHelpAbout", none, results, true},
        {"miNoSuchEntry", all, stepOne, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HelpEntryVisible(QString::fromLatin1(c.Entry), c.Available, c.State), c.Visible)
            << c.Entry << " music " << c.Available.MusicApp << " help " << c.Available.HelpDocument << " update "
            << c.Available.UpdateCheck;
}

// Help is the README installed with the program: every way to it opens that
// file through the desktop, and none asks the web.
TEST_F(ToolLaunchers, OnlineHelpTheGuideF1AndTheAboutLinkOpenTheReadme)
{
    // The path is looked up as the program does it, and the check of the heading below makes sure
    // that it leads to the README meant here.
    const QString readme = GetHelpDocument();
    ASSERT_FALSE(readme.isEmpty());
    EXPECT_TRUE(korvane::test::ReadFile(readme).contains("\n## Not available on Linux\n"));
    // While this scope lives, requests to the desktop are written to its Calls list, which is
    // compared at the end.
    korvane::test::TRecordingLauncherScope desktop;
    ASSERT_TRUE(Entry("miOnlineHelp")->isVisible());
    ASSERT_TRUE(Entry("miHelpGuide")->isVisible());
    Entry("miOnlineHelp")->trigger();
    Entry("miHelpGuide")->trigger();
    QTest::keyClick(Form.get(), Qt::Key_F1);
    {
        // The answerer must be in place before the About box opens, since it does the clicking
        // inside the box and then closes it.
        TScopedModalAnswerer answer(AnswerAs<TfmAbout>([](TfmAbout& about) {
            EXPECT_TRUE(about.txtProductName->LinkEnabled());
            QTest::mouseClick(about.txtProductName, Qt::LeftButton, {}, about.txtProductName->rect().center());
            about.btnOK->click();
        }));
        Entry("miHelpAbout")->trigger();
    }
    // Four ways were used, the two entries, F1 and the link, so the same line must stand there
    // four times and nothing else.
    EXPECT_EQ(desktop.Calls, QStringList(4, "open " + readme));
}

// An opener that gives up late (after four seconds, as xdg-open does on a
// loaded machine, with its status for "no method": 3) is still heard: F1 and the About box's link each tell the
// user and open the README's folder instead, and the window never waits.
TEST_F(ToolLaunchers, HelpThatNoProgramOpensIsToldEvenWhenTheOpenerGivesUpLate)
{
    const QString readme = GetHelpDocument();
    ASSERT_FALSE(readme.isEmpty());
    const QString bin = korvane::test::MakeTempFolder("bin");
    // The script below adds its argument to this file, one line for each call, so the file tells
    // afterwards what was opened.
    const QString asked = bin + "/asked";
    // Folders are opened at once; anything else is refused after a while.
    korvane::test::WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + asked.toUtf8()
                                                    + "'\nif [ -d \"$1\" ]; then exit 0; fi\nsleep 4\nexit 3\n");
    // Without the execute permission the script could not be run as a program.
    QFile::setPermissions(bin + "/xdg-open", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });
    // The script's folder goes in front, so its xdg-open is found before an installed one, while
    // sleep is still found in the folders behind it.
    qputenv("PATH", QFile::encodeName(bin) + ":" + path);
    InstallDesktopServices();

    QStringList told;
    // Two kinds of dialog come up: the About box, whose link is clicked before it is closed, and
    // the notices, whose text is kept for the comparison.
    TScopedModalAnswerer answer([&](QDialog& ADialog) {
        if (auto* about = qobject_cast<TfmAbout*>(&ADialog)) {
            QTest::mouseClick(about->txtProductName, Qt::LeftButton, {}, about->txtProductName->rect().center());
            about->btnOK->click();
        } else if (auto* box = ExpectDialog<TAppDialog>(ADialog)) {
            told << box->BodyLabel()->text();
            box->Button(1)->click();
        }
    });
    QTest::keyClick(Form.get(), Qt::Key_F1);
    Entry("miHelpAbout")->trigger();
    // Both requests have returned by now, while each script still sleeps for its four seconds. A
    // notice at this point would mean that the window had waited.
    EXPECT_TRUE(told.isEmpty()) << "nothing is decided while the opener still runs";
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.size() == 2; }, 60000)) << told.join("\n").toStdString();
    EXPECT_EQ(told, QStringList(2, "No program could open \"" + readme + "\". Its folder has been opened instead."));
    QStringList opened = QString::fromUtf8(korvane::test::ReadFile(asked)).split('\n', Qt::SkipEmptyParts);
    // The two openers run side by side, so the order of their lines isn't fixed. Sorted, the
    // folder comes before the README because its path is the beginning of the README's.
    opened.sort();
    const QString folder = QFileInfo(readme).absolutePath() + "/";
    EXPECT_EQ(opened, (QStringList{folder, folder, readme, readme}));
}

// Step 1's folder panels and the settings' "Folder:" button start in the
// documents folder, then in the folder last chosen; never in the folder the
// program happened to be started from.
TEST_F(ToolLaunchers, TheFolderPanelsStartInTheFolderLastChosen)
{
    InstallDesktopServices();
    // Forgets any folder kept from before, so the first panel has to fall back on the documents
    // folder.
    RememberPanelFolder({});
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ASSERT_TRUE(QDir().mkpath(documents));
    const QString working = QDir::currentPath();
    // The working folder is moved to a place of its own, so a panel that started there would show
    // up as a different path.
    ASSERT_TRUE(QDir::setCurrent(korvane::test::MakeTempFolder("working")));
    const QString chosen = Root + "/a";
    QStringList starts;
    // Stands in for the folder panel: it notes where the panel would have started and always
    // answers with the same folder.
    SetFolderPicker([&](const TFolderPickerRequest& ARequest) -> std::optional<QStringList> {
        starts << ARequest.InitialFolder;
        return QStringList{chosen};
    });
    QTest::mouseClick(Control<QWidget>("lbAddInc"), Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseClick(Control<QWidget>("lbAddExc"), Qt::LeftButton, {}, QPoint(2, 2));
    {
        TScopedModalAnswerer answer([](QDialog& ADialog) {
            auto* settings = ExpectDialog<TqvlSettingsForm>(ADialog);
            if (settings == nullptr)
                return;
            // The folder rule is picked by its English text before the button is clicked. The form
            // is then cancelled, so the rule itself isn't kept.
            QComboBox* rules = settings->tsScanOptions->cbAutoSel;
            rules->setCurrentIndex(rules->findText("Keep files in specified folder"));
            settings->tsScanOptions->sbChoose->click();
            settings->btnCancel->click();
        });
        Entry("miHelpSettings")->trigger();
    }
    // The picker refers to local variables, so it is taken out before they go.
    SetFolderPicker({});
    QDir::setCurrent(working);
    // Nothing was remembered for the first panel; the second and third start in the folder picked
    // before them, so the settings share the memory with step 1.
    EXPECT_EQ(starts, (QStringList{documents, chosen, chosen}));
}

TEST_F(ToolLaunchers, TheMenuButtonsHintFollowsTheLanguage)
{
    auto* button = Control<QToolButton>("btnTopRightMenu");
    EXPECT_EQ(button->toolTip(), "Settings");
    const QString languages = korvane::test::MakeTempFolder("languages");
    // After the line with the language's name, each line maps an English text to its translation.
    korvane::test::WriteFile(languages + "/de.lng", ";LangName=Deutsch\nSettings=Einstellungen\n");
    LanguageController().SetLanguagesPath(languages);
    LanguageController().SetCurrentLanguage("de");
    // Both hints are stored and compared only after the language and the path have been set back.
    const QString translated = button->toolTip();
    LanguageController().SetCurrentLanguage("en");
    const QString back = button->toolTip();
    LanguageController().SetLanguagesPath(QString());
    EXPECT_EQ(translated, "Einstellungen");
    EXPECT_EQ(back, "Settings");
}
