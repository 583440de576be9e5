/*
 * Drives the handlers behind the results' menu and buttons and checks what they ask, what they
 * call and what they tell the host. A small scan supplies real result rows, while the calls that
 * would touch files are replaced by fakes that log a text and return scripted figures. Dialogs are
 * answered by a script that must be in place before a handler runs, since the handler returns only
 * after its dialogs are closed. Message texts are recorded as header and body with a bar between
 * them. The application settings are shared between tests, so those a test changes have to be set
 * back.
 */
#include "ModalAnswers.h"
#include "ResultViewsTestSupport.h"
#include "qvlActionDialog.h"
#include "qvlDelete.h"
#include "qvlMain.Actions.h"
#include "qvlMain.Selection.h"
#include "TestEnvironment.h"
#include "uAppData.h"
#include "uAppSettings.h"
#include "uAppRuntime.h"
#include "Common.TranslationSupport.h"
#include "../../scan/ScanTestItems.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QRadioButton>
#include <gtest/gtest.h>

#include <sqlite3.h>

using korvane::test::AnswerAs;
using namespace views_test;
using korvane::test::MakeTempFolder;
using korvane::test::WriteFile;

namespace {

// The window around the actions, as far as they see it.
struct TFakeHost final : IResultActionsHost
{
    // One log for all notifications, in the order they arrive. Flags are written as 0 or 1, so
    // SetResultsBusy(true) leaves "busy 1".
    QStringList Calls;
    std::vector<std::pair<TProgressInfo, bool>> Progress;
    // The actions read this through CurrentStep() and change it through SetCurrentStep(), so a
    // test can choose the starting step and look at where the window ended up.
    int Step = 3;

    void SetResultsBusy(bool ABusy) override { Calls << QStringLiteral("busy %1").arg(ABusy); }
    void ShowPreviewPanel(bool AShow) override { Calls << QStringLiteral("preview %1").arg(AShow); }
    void RefreshResultsGrid() override { Calls << "refresh"; }
    void ShowOperationProgress(const TProgressInfo& AInfo, bool AFinished) override
    {
        Progress.emplace_back(AInfo, AFinished);
    }
    int CurrentStep() const override { return Step; }
    void SetCurrentStep(int AStep) override
    {
        Step = AStep;
        Calls << QStringLiteral("step %1").arg(AStep);
    }
};

// Engine actions that answer scripted figures, one per call.
struct TFakeCalls
{
    std::vector<TProgressInfo> Results;   // one per call; the last repeats
    QStringList Calls;
    std::function<void()> During;         // runs inside each call

    // Each call goes through the same stages: it is logged, reports a start, runs During, reports
    // the end and returns its figures. Both reports give zero failures even when the returned
    // result has some, so a handler that took its figure from a report instead of the return value
    // would show up in the tests.
    TProgressInfo Next(const QString& ACall, const TProgressCallback& ACallback)
    {
        Calls << ACall;
        // The log's length picks the result, so clearing Calls also restarts the script. With two
        // results, the third call gives min(2, 1) = 1 and repeats the last one. Results must hold
        // at least one entry, or at() throws.
        const TProgressInfo result = Results.at(std::min<size_t>(static_cast<size_t>(Calls.size() - 1), Results.size() - 1));
        // The stale report a queued message might still carry: no failure yet.
        ACallback(TProgressInfo{result.TotalItems, 0, 0}, false);
        if (During)
            During();
        ACallback(TProgressInfo{result.TotalItems, result.TotalItems, 0}, true);
        return result;
    }

    // The lambdas keep a pointer to this object, so it must outlive the actions that receive them
    // and must not be moved. Results and During may still be changed afterwards, since both are
    // read at the time of the call.
    TResolveCalls Make()
    {
        TResolveCalls calls;
        calls.DeleteSelected = [this](bool APermanently, const TProgressCallback& cb) {
            return Next(APermanently ? "delete permanently" : "delete to trash", cb);
        };
        calls.ReplaceSelected = [this](TFSLinkType AType, const TProgressCallback& cb) {
            // Any type other than ltSymLink is logged as a hard link.
            return Next(AType == ltSymLink ? "symlink" : "hardlink", cb);
        };
        calls.MoveSelected = [this](const TFolder* ADest, bool AKeep, const TProgressCallback& cb) {
            // The logged text carries the arguments, so a test can check the destination and the
            // flag as well as the fact of the call.
            return Next(QStringLiteral("move %1 %2").arg(ADest->DisplayName()).arg(AKeep), cb);
        };
        calls.RenameSelected = [this](const QString& AText, bool AOriginal, bool ASuffix, const TProgressCallback& cb) {
            return Next(QStringLiteral("rename %1 %2 %3").arg(AText).arg(AOriginal).arg(ASuffix), cb);
        };
        calls.UndoLastAction = [this](const TProgressCallback& cb) { return Next("undo", cb); };
        return calls;
    }
};

// Runs the current test again in a process of its own whose offscreen screen
// is 1600 x 1000 pixels, and fails here when it fails there. Answers true
// only in that process, where the test goes on.
bool OnAThousandPixelScreen()
{
    // The variable is set only for the child process below. It is what keeps the child from
    // starting a child of its own.
    if (qEnvironmentVariableIsSet("KORVANE_TEST_SCREEN"))
        return true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Qt's offscreen platform takes its screens from this file. A scale of 1 and equal dpi values
    // keep one logical pixel equal to one device pixel.
    const QString config =
        WriteFile(MakeTempFolder("screen") + "/screen.json",
                  R"({"screens": [{"name": "thousand", "x": 0, "y": 0, "width": 1600, "height": 1000,)"
                  R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KORVANE_TEST_SCREEN"), QStringLiteral("1600x1000"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter names exactly the running test, so the child runs nothing else. The platform
    // option is passed on the command line and read by Qt when the child starts.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name()),
                 QStringLiteral("-platform"), QStringLiteral("offscreen:configfile=") + config});
    // The limit is four minutes. If it passes, the expectation below fails and shows whatever the
    // child had printed so far; its error output is merged into the same text.
    const bool ended = child.waitForFinished(240000);
    const QByteArray output = child.readAll();
    EXPECT_TRUE(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0) << output.toStdString();
    // A filter that matches no test also ends with exit code 0, so the summary line is needed to
    // prove that the test ran.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    return false;
}

// Gives each test a scanned engine with two pairs of duplicates, a recording host and fake calls.
// Tests add what they need: which rows are checked, the scripted results and the dialog answers.
class ResultActions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FMainForm.resize(1000, 700);
        SetApplicationMainForm(&FMainForm);
        AppSettings().SetDisableSafetyLock(false);   // a test may have ticked it
        // x1 and x2 share one size, y1 and y2 another, and each pair is spread over folders a and
        // b. The scan makes four results in two groups of them.
        FSetup.Scanner->Add("/d/a/", {"x1", 100});
        FSetup.Scanner->Add("/d/b/", {"x2", 100});
        FSetup.Scanner->Add("/d/a/", {"y1", 200});
        FSetup.Scanner->Add("/d/b/", {"y2", 200});
        FSetup.Scan();
        // The tests rely on starting with nothing checked: the first one clicks every action right
        // away and expects to be told that no files are selected.
        FSetup.Engine.AutoSelect(1, EmptyAutoSelectParams, false);
        // One item, no failure: unless a test scripts something else, every call succeeds and no
        // failure dialog appears.
        FCalls.Results = {TProgressInfo{1, 1, 0}};
    }
    // The main form is a member of the fixture and is about to be destroyed, so the application
    // must let go of its pointer first.
    void TearDown() override { SetApplicationMainForm(nullptr); }

    // Checks every item of the first group: nothing is left as its original.
    void SelectWholeFirstGroup()
    {
        // The group number is taken from the first row instead of being assumed. Items outside
        // that group are unchecked, whatever an earlier step of the test had selected.
        const int group = FSetup.Row(0)->GroupNo();
        for (TFileInfo* item : FSetup.Engine.Results().Files())
            item->SetIsChecked(item->GroupNo() == group);
    }

    // Answers the delete dialog with APick ("recycle" or "delete").
    static std::function<void(QDialog&)> ConfirmDelete(const char* APick)
    {
        // The lambda keeps only the pointer, so APick has to be a string literal or otherwise
        // outlive the script. Any text but "delete" picks the recycle option.
        return AnswerAs<TfmDeleteSelected>([APick](TfmDeleteSelected& dlg) {
            (QByteArray(APick) == "delete" ? dlg.rbDelete : dlg.rbRecycle)->setChecked(true);
            dlg.btnYes->click();
        });
    }

    QWidget FMainForm;
    TUiEngine FSetup;
    TFakeHost FHost;
    TFakeCalls FCalls;
    // Declared last because it is built from the engine, the host and the fake calls above.
    // Members are destroyed in reverse order, so it also goes before the objects it refers to.
    TResultActions FActions{FSetup.Engine, FHost, FCalls.Make()};
};

TEST_F(ResultActions, NothingSelectedSaysSoAndActsNot)
{
    struct TCase
    {
        std::function<void(TResultActions&)> Click;
        QString Message;
    };
    const TCase cases[] = {
        {[](TResultActions& a) { a.btnTrashClick(); }, "No files selected. Nothing to delete."},
        {[](TResultActions& a) { a.miProcessSymLinkClick(); }, "No files selected. Nothing to replace with symbolic link."},
        {[](TResultActions& a) { a.miProcessHardLinkClick(); }, "No files selected. Nothing to replace with hard link."},
        {[](TResultActions& a) { a.miProcessMoveToFolderClick(); }, "No files selected. Nothing to move."},
        {[](TResultActions& a) { a.miProcessRenameClick(); }, "No files selected. Nothing to rename."},
    };
    for (const TCase& c : cases) {
        TDialogScript script;
        TScopedModalAnswerer answer(script.Answerer());
        c.Click(FActions);
        // These messages have no header, so each recorded text begins with the bar.
        EXPECT_EQ(script.Messages, QStringList({"|" + c.Message}));
        // The notice comes instead of the confirmation: the delete dialog never opens for an empty
        // selection.
        EXPECT_EQ(script.Dialogs, 0);
    }
    EXPECT_TRUE(FCalls.Calls.isEmpty());
}

TEST_F(ResultActions, ProtectionDialogCancelDeletesNothingButKeepsTheTickedBox)
{
    // Checking both items of a group leaves no original, which is what brings up the protection
    // question.
    SelectWholeFirstGroup();
    TDialogScript script;
    script.OnDialog = ConfirmDelete("recycle");
    QString header, body, checkText;
    bool checkFits = false;
    QStringList buttons;
    // Everything is read while the dialog is open, because its widgets cannot be relied on once
    // the handler has returned. The values go into locals and are compared afterwards.
    script.OnMessage = [&](TAppDialog& m) {
        header = m.HeaderLabel()->text();
        body = m.BodyLabel()->text();
        checkText = m.CheckBox()->text();
        // The whole caption shows: the box has its full width inside the dialog.
        checkFits = m.CheckBox()->width() >= m.CheckBox()->sizeHint().width()
                    && m.CheckBox()->mapTo(&m, QPoint(m.CheckBox()->width(), 0)).x() <= m.width();
        // Buttons are numbered from 1, left unlike the usual index from 0; Cancel is therefore
        // button 3.
        for (int i = 1; i <= m.ButtonCount(); ++i)
            buttons << m.Button(i)->text();
        m.CheckBox()->setChecked(true);
        m.Button(3)->click();
    };
    TScopedModalAnswerer answer(script.Answerer());
    FActions.btnTrashClick();
    EXPECT_TRUE(FCalls.Calls.isEmpty());
    EXPECT_EQ(header, "Are You sure you want to continue?");
    EXPECT_EQ(body, QStringLiteral("ALL items in group #%1 are either selected for deletion or have already been "
                                   "deleted.\n\nAt least ONE item in each group should remain unselected as it is "
                                   "considered to be the \"original\" item. Otherwise, all items, including the "
                                   "original, will be deleted.")
                        .arg(FSetup.Row(0)->GroupNo()));
    EXPECT_EQ(buttons, QStringList({"Fix selection and continue", "Continue anyway", "Cancel"}));
    EXPECT_EQ(checkText, "Disable protection of the original files (You can enable it in the Settings on the General tab)");
    EXPECT_TRUE(checkFits);
    // The box takes effect although the answer was Cancel: the setting is stored while the
    // deletion is dropped. SetUp() turns the lock back on for the next test.
    EXPECT_TRUE(AppSettings().DisableSafetyLock());
    // Cancelling leaves the selection alone, so both items of the group are still checked.
    EXPECT_EQ(FSetup.CheckedNames().size(), 2);
}

TEST_F(ResultActions, ProtectionAnswers)
{
    struct TCase
    {
        const char* Name;
        int Button;
        QStringList Calls;
        int CheckedAfter;
    };
    // The fake deletes nothing, so the number of checked items shows the selection the action
    // worked with. Two are checked at the start: fixing unchecks one and leaves 1, continuing
    // keeps 2, and closing keeps 2 without any call.
    const TCase cases[] = {
        {"fix and continue", 1, {"delete permanently"}, 1},
        {"continue anyway", 2, {"delete permanently"}, 2},
        {"close", mrClose, {}, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FCalls.Calls.clear();
        SelectWholeFirstGroup();
        TDialogScript script;
        script.OnDialog = ConfirmDelete("delete");
        script.OnMessage = [&](TAppDialog& m) {
            // mrClose stands for the window's own close button, which has no number among the
            // others.
            if (c.Button == mrClose)
                m.CloseButton()->click();
            else
                m.Button(c.Button)->click();
        };
        TScopedModalAnswerer answer(script.Answerer());
        FActions.btnTrashClick();
        EXPECT_EQ(FCalls.Calls, c.Calls);
        EXPECT_EQ(FSetup.CheckedNames().size(), c.CheckedAfter);
        EXPECT_FALSE(AppSettings().DisableSafetyLock());
    }
}

TEST_F(ResultActions, EmptyFolderModeNeverAsksForProtection)
{
    // This mode needs an engine of its own, with a scanner registered for it. The fixture's engine
    // stays as it is.
    TUiEngine folders;
    folders.Engine.Registry().AddScanner(cmEmptyFolders, [&] {
        return std::make_unique<TUiTreeScanner>(folders.Engine, TScannerFeatures{sfTrash, sfDelete});
    });
    folders.Engine.SetScanMode(cmEmptyFolders);
    // The mode has to be set before the scanner is fetched. The cast holds because the factory
    // registered above creates exactly this type.
    auto* scanner = static_cast<TUiTreeScanner*>(folders.Engine.CurrentScanner());
    scanner->Add("/e/", {"a", 10});
    scanner->Add("/e/", {"b", 10});
    folders.Scanner = scanner;
    folders.Scan();
    // All items are checked, a selection that would raise the protection question for duplicates.
    // Here no message may appear and the delete must go straight through.
    for (TFileInfo* item : folders.Engine.Results().Files())
        item->SetIsChecked(true);
    TResultActions actions(folders.Engine, FHost, FCalls.Make());
    TDialogScript script;
    script.OnDialog = ConfirmDelete("recycle");
    TScopedModalAnswerer answer(script.Answerer());
    actions.btnTrashClick();
    EXPECT_TRUE(script.Messages.isEmpty());
    EXPECT_EQ(FCalls.Calls, QStringList({"delete to trash"}));
}

TEST_F(ResultActions, RetryRunsTheCallAgainAndAbortStops)
{
    struct TCase
    {
        const char* Name;
        std::vector<TProgressInfo> Results;
        std::vector<int> Answers;   // 1 Retry, 2 Abort
        int ExpectedCalls;
        QStringList Headers;
    };
    // The figures in braces are total, processed and failed. In "retry succeeds" the first call
    // returns one failure of two, so the dialog shows "1 of 2"; Retry makes a second call, which
    // returns no failure, and no further dialog follows. That makes two calls but only one header.
    const TCase cases[] = {
        {"retry succeeds", {{2, 2, 1}, {1, 1, 0}}, {1}, 2, {"1 of 2 files were not deleted"}},
        {"abort", {{2, 2, 1}}, {2}, 1, {"1 of 2 files were not deleted"}},
        {"retry then abort", {{2, 2, 2}, {2, 2, 1}}, {1, 2}, 2,
         {"2 of 2 files were not deleted", "1 of 2 files were not deleted"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FSetup.Row(1)->SetIsChecked(true);
        // Emptying the log also returns the fake to the first scripted result of this case.
        FCalls.Calls.clear();
        FCalls.Results = c.Results;
        FHost.Calls.clear();
        TDialogScript script;
        script.OnDialog = ConfirmDelete("recycle");
        size_t answerIndex = 0;
        QStringList headers;
        script.OnMessage = [&](TAppDialog& m) {
            headers << m.HeaderLabel()->text();
            EXPECT_EQ(m.Button(1)->text(), "Retry");
            EXPECT_EQ(m.Button(2)->text(), "Abort");
            // Abort is the default, so pressing Enter without reading does not start the action
            // again.
            EXPECT_EQ(m.DefaultButton(), m.Button(2));
            EXPECT_TRUE(m.BodyLabel()->text().startsWith("The most common reasons are: \n \u25CF missing required"));
            // Each dialog uses up one answer. A dialog more than the case foresees runs past the
            // list, where at() throws instead of clicking something arbitrary.
            m.Button(c.Answers.at(answerIndex++))->click();
        };
        TScopedModalAnswerer answer(script.Answerer());
        FActions.btnTrashClick();
        EXPECT_EQ(FCalls.Calls.size(), c.ExpectedCalls);
        // The failure figure is the call's own, never an earlier report.
        EXPECT_EQ(headers, c.Headers);
        // The progress kept after the action must be that of the last call. For "retry then abort"
        // this is the second result, with 1 failure and not the 2 of the first.
        EXPECT_EQ(FActions.LastProgress().Failed, c.Results.at(static_cast<size_t>(c.ExpectedCalls - 1)).Failed);
        // The host is told busy before anything else and free at the very end, so retries happen
        // within a single busy period.
        EXPECT_EQ(FHost.Calls.first(), "busy 1");
        EXPECT_EQ(FHost.Calls.last(), "busy 0");
        EXPECT_TRUE(FHost.Calls.contains("refresh"));
        EXPECT_FALSE(FActions.Busy());
    }
}

TEST_F(ResultActions, NoSecondActionWhileOneRuns)
{
    FSetup.Row(1)->SetIsChecked(true);
    int nestedCalls = 0;
    // This runs inside the fake delete, while the first action is still under way, and tries three
    // other handlers. Their dialogs would be answered by the nested script, so a handler that did
    // get through is counted instead of blocking the test.
    FCalls.During = [&] {
        EXPECT_TRUE(FActions.Busy());
        TDialogScript nested;
        TScopedModalAnswerer answer(nested.Answerer());
        FActions.btnTrashClick();
        FActions.btnUndoClick();
        FActions.miProcessClearClick();
        nestedCalls += nested.Dialogs + static_cast<int>(nested.Messages.size());
    };
    TDialogScript script;
    script.OnDialog = ConfirmDelete("recycle");
    TScopedModalAnswerer answer(script.Answerer());
    FActions.btnTrashClick();
    // The fake logs each call it receives, so a count of one shows that neither the second delete
    // nor the undo reached the engine.
    EXPECT_EQ(FCalls.Calls.size(), 1);
    EXPECT_EQ(nestedCalls, 0);
    EXPECT_EQ(FSetup.Engine.Results().Files().size(), 4u);   // the results were not cleared under the action
}

TEST_F(ResultActions, LinksAskFirstUnlessToldNotTo)
{
    FSetup.Row(1)->SetIsChecked(true);
    {
        // The setting is switched on explicitly, since it is shared and another test may have
        // turned it off.
        AppSettings().SetConfirmReplace(true);
        TDialogScript script;
        QString header;
        script.OnMessage = [&](TAppDialog& m) {
            header = m.HeaderLabel()->text();
            EXPECT_EQ(m.BodyLabel()->text(), "You will be able to undo this action until you do the next scan.");
            // Ticking the box and agreeing turns the question off for good. The second half of
            // this test depends on that: it expects the protection message to be the first and
            // only one.
            m.CheckBox()->setChecked(true);
            m.Button(1)->click();
        };
        TScopedModalAnswerer answer(script.Answerer());
        FActions.miProcessHardLinkClick();
        EXPECT_EQ(header, "Replace selected with hard links?");
        EXPECT_FALSE(AppSettings().ConfirmReplace());
        EXPECT_EQ(FCalls.Calls, QStringList({"hardlink"}));
    }
    {
        // Without the question, an unsafe selection meets the protection first.
        FCalls.Calls.clear();
        SelectWholeFirstGroup();
        TDialogScript script;
        // Button 3 is Cancel in the protection dialog, so no link may be made.
        script.OnMessage = [](TAppDialog& m) { m.Button(3)->click(); };
        TScopedModalAnswerer answer(script.Answerer());
        FActions.miProcessSymLinkClick();
        // An assertion, because the lines below read the first message and would fail badly on an
        // empty list.
        ASSERT_EQ(script.Messages.size(), 1);
        EXPECT_TRUE(script.Messages.first().contains("selected for replacement"));
        EXPECT_TRUE(script.Messages.first().endsWith("Otherwise, it will not be possible to create a symbolic link."));
        EXPECT_TRUE(FCalls.Calls.isEmpty());
    }
}

TEST_F(ResultActions, UndoNamesTheNewestEntry)
{
    {
        TDialogScript script;
        TScopedModalAnswerer answer(script.Answerer());
        FActions.btnUndoClick();
        EXPECT_EQ(script.Messages, QStringList({"|There is nothing to undo at the moment."}));
    }
    // The newest entry is pushed last. It holds three items and the older one a single item, so
    // both the wording and the number show which entry was described.
    FSetup.Engine.UndoStack().Push({raRename, {FSetup.Row(0)}});
    FSetup.Engine.UndoStack().Push({raMoveToTrash, {FSetup.Row(1), FSetup.Row(2), FSetup.Row(3)}});
    // Refusing comes first. The entry must survive that, because the second round expects the same
    // text again before it agrees and the undo is called.
    for (const int button : {2, 1}) {
        FCalls.Calls.clear();
        TDialogScript script;
        script.OnMessage = [button](TAppDialog& m) { m.Button(button)->click(); };
        TScopedModalAnswerer answer(script.Answerer());
        FActions.btnUndoClick();
        // The expected phrase goes through Translate() before the number is put in, as the name of
        // the recycle bin depends on the platform.
        EXPECT_EQ(script.Messages, QStringList({"|You are about to undo the following action:\n\n - "
                                                + Translate("Move %d item(s) to Recycle Bin.").replace("%d", "3")
                                                + "\n\nDo you want to proceed?"}));
        EXPECT_EQ(FCalls.Calls, button == 1 ? QStringList({"undo"}) : QStringList());
    }
}

TEST_F(ResultActions, AnUndoThatCannotPutItemsBackNamesEachWithWhy)
{
    FSetup.Engine.UndoStack().Push({raMoveToTrash, {FSetup.Row(1), FSetup.Row(2), FSetup.Row(3)}});
    // Three items were to be put back and two failed, each with a path and a reason. The dialog's
    // header takes its "2 of 3" from these figures and its body one line from each pair.
    FCalls.Results = {TProgressInfo{3, 3, 2,
                                    {{"/d/b/x2", "Original file already exists"},
                                     {"/d/c/x3", "No copy with equal content to restore from"}}}};
    TDialogScript script;
    // The same answer serves both dialogs: it agrees to the undo and then closes the report of
    // what could not be restored. The report is therefore the second message.
    script.OnMessage = [](TAppDialog& m) { m.Button(1)->click(); };
    TScopedModalAnswerer answer(script.Answerer());
    FActions.btnUndoClick();
    ASSERT_EQ(script.Messages.size(), 2);
    EXPECT_EQ(script.Messages[1], "2 of 3 items could not be restored|Each of these stays as the action left it:"
                                  "\n \u25CF /d/b/x2: Original file already exists"
                                  "\n \u25CF /d/c/x3: No copy with equal content to restore from");
}

TEST(ResultActionTexts, UndoDescriptions)
{
    // Two items, so the number in the descriptions is 2. Clearing the results is the one
    // description without a number.
    TFakeItems items;
    items.Add(1);
    items.Add(2);
    const std::pair<TResolveAction, const char*> cases[] = {
        {raDeletePermanently, "Delete 2 item(s) permanently."},
        {raMoveToTrash, "Move 2 item(s) to Recycle Bin."},
        {raRemoveResolved, "Remove 2 resolved item(s) from results."},
        {raClearResults, "Clear results."},
        {raMoveToFolder, "Move 2 item(s) to the specified folder."},
        {raReplaceWithSymLink, "Replace 2 item(s) with symbolic links."},
        {raReplaceWithHardLink, "Replace 2 item(s) with hard links."},
        {raRename, "Rename 2 item(s)."},
        {raRemoveByFileType, "Remove 2 item(s) from results."},
        {raRemoveByFolder, "Remove 2 item(s) from results."},
        {static_cast<TResolveAction>(99), "Unknown action: 2 item(s)."},
    };
    // A value outside the known actions still gives a readable sentence, so a new kind of action
    // without a text of its own shows up as unknown instead of as an empty line.
    for (const auto& [action, text] : cases)   // the Trash keeps its platform name
        EXPECT_EQ(TResultActions::UndoDescription({action, items.Items}), Translate(text));
}

TEST(ResultActionTexts, ProtectionTextForSeveralGroups)
{
    // The arguments are the number of the first affected group and how many are affected in all.
    // With 3 groups the text names group 4 and counts the other 3 - 1 = 2 as "more".
    EXPECT_TRUE(TResultActions::ProtectionText(TProtectedAction::HardLink, 4, 3)
                    .startsWith("ALL items in group #4 (and in 2 group(s) more) are either selected for replacement or "
                                "have been deleted.\n\n"));
    EXPECT_TRUE(TResultActions::ProtectionText(TProtectedAction::HardLink, 4, 3)
                    .endsWith("Otherwise, it will not be possible to create a hard link."));
}

// Begins with the bar because the message has no header. It is the text shown after the question
// when clearing did not succeed.
const QString CacheCleanupFailed = QStringLiteral(
    "|Cache cleanup failed: the file information cache could not be cleared. Please see the log for details.");

TEST_F(ResultActions, ClearCacheAsksThenClears)
{
    int cleared = 0;
    // Replaces the clean-up with a counter, so the application's cache stays untouched. The
    // returned true is what the action reports as success.
    FActions.SetClearHashCache([&] {
        ++cleared;
        return true;
    });
    // Button 2 refuses and button 1 agrees. Only the second round may reach the clean-up, which is
    // why the counter ends at 1.
    for (const int button : {2, 1}) {
        TDialogScript script;
        script.OnMessage = [button](TAppDialog& m) { m.Button(button)->click(); };
        TScopedModalAnswerer answer(script.Answerer());
        FActions.miClearCacheClick();
        if (button == 1) {
            EXPECT_EQ(script.Messages.last(), "|Cache cleanup completed successfully");
        }
    }
    EXPECT_EQ(cleared, 1);
}

// The cache file another process holds (as a read-only one would) keeps its
// rows: the clean-up says it failed, through the window's own wiring to the
// application's cache.
TEST_F(ResultActions, AClearThatTheCacheFileRefusesSaysItFailed)
{
    const QString hash(64, QLatin1Char('c'));
    const QString file = WriteFile(MakeTempFolder("cached") + "/kept.bin", "kept");
    AppDataModule().SaveFileHash(file, 4, {1, 0}, {1, 0}, 1, hash);
    // The row has to be in the database file before the second connection locks it, because the
    // test later looks for it as proof that nothing was cleared.
    AppDataModule().Flush();
    const QString path = QDir(GetAppDataFolder()).filePath(TAppDataModule::DatabaseFileName());
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
    // An exclusive transaction on a second connection keeps this program's own connection from
    // writing, just as another process would.
    ASSERT_EQ(sqlite3_exec(other, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);

    // A new object without SetClearHashCache(), so the clean-up it was built with runs against the
    // real cache.
    TResultActions actions(FSetup.Engine, FHost, FCalls.Make());
    TDialogScript script;
    {
        TScopedModalAnswerer answer(script.Answerer());
        actions.miClearCacheClick();
    }
    // The first message is the question, the second the outcome. The script gives no answer of its
    // own, so the question is accepted by default.
    ASSERT_EQ(script.Messages.size(), 2);
    EXPECT_EQ(script.Messages.last(), CacheCleanupFailed);

    // Ending the transaction and closing the connection releases the file; until then neither the
    // lookup nor the second clean-up could be relied on.
    sqlite3_exec(other, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(AppDataModule().FindFileHash(file, 4, {1, 0}, {1, 0}, 1), hash) << "the row is still there";

    // Free again, the same control clears it.
    {
        TDialogScript again;
        TScopedModalAnswerer answer(again.Answerer());
        actions.miClearCacheClick();
        EXPECT_EQ(again.Messages.last(), "|Cache cleanup completed successfully");
    }
    // An empty hash means that no row matches: the second clean-up removed what the refused one
    // had left.
    EXPECT_EQ(AppDataModule().FindFileHash(file, 4, {1, 0}, {1, 0}, 1), QString());
}

TEST_F(ResultActions, AutoRemoveGoesToStepThreeAndDeletes)
{
    // Starts in step 2, because the point is whether the action moves the window on. Nothing is
    // checked in this test, so no files are involved.
    FHost.Step = 2;
    TDialogScript script;
    TScopedModalAnswerer answer(script.Answerer());
    FActions.lbRemoveAllNowClick(true);   // an empty result stays in step 2
    EXPECT_EQ(FHost.Step, 2);
    EXPECT_EQ(script.Messages, QStringList({"|No files selected. Nothing to delete."}));
    // With false the window goes on to step 3 even though nothing is selected, whereas the call
    // with true left it where it was.
    FActions.lbRemoveAllNowClick(false);
    EXPECT_EQ(FHost.Step, 3);
}

TEST_F(ResultActions, ProcessMenuFollowsTheScanner)
{
    // This scanner can trash, delete and rename but offers neither links nor moving, so those
    // entries have to disappear from the menu.
    TUiEngine limited({sfTrash, sfDelete, sfRename});
    TResultActions actions(limited.Engine, FHost, FCalls.Make());
    QMenu menu;
    int exported = -1;
    // The export handler receives the entry's tag, which the test keeps to see which entry was
    // triggered.
    actions.BuildProcessMenu(&menu, [&](int ATag) { exported = ATag; }, [] {});
    actions.UpdateProcessMenu(&menu, false);
    // Hidden entries stay in the menu as actions, so visibility has to be asked of each one.
    // Separators carry no text and are skipped.
    const auto visibleOf = [](const QMenu& AMenu) {
        QStringList visible;
        for (QAction* action : AMenu.actions())
            if (action->isVisible() && !action->isSeparator())
                visible << action->text();
        return visible;
    };
    EXPECT_EQ(visibleOf(menu), QStringList({"Rename ...", "Delete ...", "Export ...", "Save Scan", "Clear results",
                                            "Remove resolved from results"}));
    // Entries built without their handler are not offered.
    QMenu bare;
    // With both handlers empty, Export and Save Scan are missing, while the entries the actions
    // handle themselves remain.
    actions.BuildProcessMenu(&bare, {}, {});
    actions.UpdateProcessMenu(&bare, true);
    EXPECT_EQ(visibleOf(bare), QStringList({"Rename ...", "Delete ...", "Clear results", "Remove resolved from results"}));
    ASSERT_TRUE(menu.findChild<QAction*>("miSaveScan"));
    // Save Scan is shown in this menu but cannot be clicked, as the update was made with false.
    // Being visible and being enabled are separate things here.
    EXPECT_FALSE(menu.findChild<QAction*>("miSaveScan")->isEnabled());
    QAction* selCsv = menu.findChild<QAction*>("miProcessExportSelToCSV");
    ASSERT_TRUE(selCsv);
    selCsv->trigger();
    // The handler was given the tag of the very entry triggered. The starting value of -1 would
    // remain if it had not been called.
    EXPECT_EQ(exported, 5);
}

} // namespace

// ---- The assistant's hand-over ----

TEST_F(ResultActions, AssistantChoicesBecomeARuleAndAnAction)
{
    const QString target = korvane::test::MakeTempFolder("assistant-target");
    struct TCase
    {
        const char* Name;
        TAssistantChoice Choice;
        QString Call;
    };
    // The base case sets only the rule. Its untouched fields already mean deleting to the trash,
    // and the other choices are copies that change what they need.
    TAssistantChoice trash;
    trash.Rule = 8;
    TAssistantChoice permanently = trash;
    permanently.Permanently = true;
    TAssistantChoice move = trash;
    move.Method = rmMoveDuplicates;
    move.MoveFolder = target;
    move.KeepFolderStructure = false;
    TAssistantChoice rename = trash;
    rename.Method = rmRenameDuplicates;
    rename.AddText = "_Dup_";
    rename.UseSuffix = false;
    // The move is compared only up to "move ", since the rest depends on the temporary folder. For
    // the rename, the two zeros are the flags for the original name and for the suffix.
    const TCase cases[] = {
        {"to the trash", trash, "delete to trash"},
        {"for good", permanently, "delete permanently"},
        {"move", move, "move "},
        {"rename", rename, "rename _Dup_ 0 0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FCalls.Calls.clear();
        // Every case starts with nothing checked, so the call can only happen if the choice's own
        // rule made the selection.
        FSetup.Engine.AutoSelect(RuleUnselectAll, EmptyAutoSelectParams, false);
        TDialogScript script;
        TScopedModalAnswerer answer(script.Answerer());
        FActions.RunAssistantChoice(c.Choice);
        ASSERT_EQ(FCalls.Calls.size(), 1);
        EXPECT_TRUE(FCalls.Calls[0].startsWith(c.Call)) << FCalls.Calls[0].toStdString();
        // The assistant has already asked its questions, so no message may follow when the action
        // succeeds.
        EXPECT_TRUE(script.Messages.isEmpty());
    }
}

TEST_F(ResultActions, TheRenameFailureDialogNamesEachFileAndTheSystemsReason)
{
    FSetup.Row(1)->SetIsChecked(true);
    // Of two files one failed, and it comes with a path and the system's reason. Because every
    // failure is named, the expected body has no list of common reasons.
    FCalls.Results = {TProgressInfo{2, 2, 1, {{"/d/photo.jpg", "File name too long"}}}};
    TAssistantChoice rename;
    rename.Rule = 8;
    rename.Method = rmRenameDuplicates;
    rename.AddText = "_Dup_";
    QString body;
    TDialogScript script;
    script.OnMessage = [&](TAppDialog& ADialog) {
        // The body is copied while the dialog is open and compared after the action has returned.
        body = ADialog.ShownBody();
        ADialog.Button(2)->click();  // Abort
    };
    {
        TScopedModalAnswerer answer(script.Answerer());
        FActions.RunAssistantChoice(rename);
    }
    EXPECT_EQ(body, "Each of these keeps its name:\n \u25CF /d/photo.jpg: File name too long");
}

TEST_F(ResultActions, TheAssistantsDeleteStopsAtTheProtectionQuestion)
{
    // Safe selection is turned off so that the rule may check whole groups, which leads to the
    // protection question.
    AppSettings().SetSafeSelection(false);
    TAssistantChoice everything;
    everything.Rule = RuleSelectAll;
    TDialogScript script;
    script.OnMessage = [](TAppDialog& m) { m.Button(3)->click(); };   // Cancel
    {
        TScopedModalAnswerer answer(script.Answerer());
        FActions.RunAssistantChoice(everything);
    }
    // A single message also shows that the cancelled choice led to no further dialog. The header
    // stands before the bar and the body after it.
    ASSERT_EQ(script.Messages.size(), 1);
    EXPECT_TRUE(script.Messages[0].startsWith("Are You sure you want to continue?|ALL items in group #"));
    EXPECT_TRUE(FCalls.Calls.isEmpty());

    // With the safety lock off the assistant deletes without asking.
    AppSettings().SetDisableSafetyLock(true);
    TDialogScript silent;
    {
        TScopedModalAnswerer answer(silent.Answerer());
        FActions.RunAssistantChoice(everything);
    }
    EXPECT_TRUE(silent.Messages.isEmpty());
    EXPECT_EQ(FCalls.Calls, QStringList{"delete to trash"});
    AppSettings().SetDisableSafetyLock(false);
    // SetUp() resets the safety lock but not this setting, so leaving it off would change how
    // later tests select.
    AppSettings().SetSafeSelection(true);
}

// Ten refused paths of 6 KB each on a screen 1000 pixels high: the failure
// dialog lies within the screen with Retry and Abort inside it, shows each
// path shortened in the middle and whole in the details, and Escape answers
// as closing the window does (no retry).
TEST_F(ResultActions, TheFailureDialogFitsTheScreenAndEscapeClosesIt)
{
    // The first process stops here once its child has finished and been judged. Everything below
    // runs only in the child, on the configured screen.
    if (!OnAThousandPixelScreen())
        return;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(screen.height(), 1000);
    std::vector<TRefusedItem> refused;
    for (int i = 0; i < 10; ++i) {
        QString path = QStringLiteral("/data/%1").arg(i);
        // Each part ends in the path's length so far, which makes all parts different: "/data/0"
        // has 7 characters, the first part ends in 7 and brings it to 35, and the next ends in 35.
        // The loop stops at 6000 or more.
        while (path.size() < 6000)
            path += QStringLiteral("/a-rather-long-folder-name-%1").arg(path.size());
        // The file name at the end is different for each path. The dialog shortens in the middle,
        // so this end must still be readable in the body.
        refused.push_back({path + QStringLiteral("/file-%1.dat").arg(i), "No other copy of it is left"});
    }
    FSetup.Row(1)->SetIsChecked(true);
    FCalls.Results = {TProgressInfo{10, 10, 10, refused}};
    // The checks sit inside the handler and would be skipped silently if no dialog came up, so
    // this flag is tested at the end.
    bool seen = false;
    TDialogScript script;
    script.OnDialog = ConfirmDelete("recycle");
    script.OnMessage = [&](TAppDialog& ADialog) {
        seen = true;
        // The frame includes the title bar and borders, so the whole window has to lie on the
        // screen and not just its contents.
        const QRect frame = ADialog.frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                            << frame.height();
        for (int number : {1, 2}) {
            QPushButton* button = ADialog.Button(number);
            // The button's position is relative to its parent, while the frame is in screen
            // coordinates, so it is converted before the two are compared.
            const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(frame.contains(global)) << button->text().toStdString();
            EXPECT_TRUE(button->isVisible()) << button->text().toStdString();
        }
        EXPECT_EQ(ADialog.Button(1)->text(), "Retry");
        EXPECT_EQ(ADialog.Button(2)->text(), "Abort");
        const QString body = ADialog.ShownBody();
        const QString details = ADialog.DetailsArea()->toPlainText();
        EXPECT_TRUE(ADialog.DetailsArea()->isVisible());
        // The full path must be absent from the body and present in the details together with its
        // reason, so shortening loses nothing the user might want to copy.
        for (const TRefusedItem& item : refused) {
            EXPECT_FALSE(body.contains(item.Path));
            EXPECT_TRUE(details.contains(item.Path + ": No other copy of it is left"));
        }
        EXPECT_TRUE(body.contains(QStringLiteral("/file-0.dat: No other copy of it is left"))) << "the name stays";
        // The key goes to the widget with the focus, as it would from a keyboard. If none has it,
        // the dialog itself receives the key.
        QWidget* focus = ADialog.focusWidget() != nullptr ? ADialog.focusWidget() : &ADialog;
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_FALSE(ADialog.isVisible()) << "Escape closes the dialog";
        // The same result as from the window's close button, which the action treats as giving up
        // and not as Retry.
        EXPECT_EQ(ADialog.result(), mrClose);
    };
    {
        TScopedModalAnswerer answer(script.Answerer());
        FActions.btnTrashClick();
    }
    EXPECT_TRUE(seen);
    // All ten items failed, so a retry would have logged a second call.
    EXPECT_EQ(FCalls.Calls, QStringList{"delete to trash"}) << "closing is no retry";
}

TEST_F(ResultActions, TheFailureDialogNamesEachItemLeftAsItIsAndWhy)
{
    const QString reasons = "The most common reasons are: ...";
    // Numbered from 1, so refusals(2) gives /d/f1 and /d/f2. All share one reason, since only the
    // number of entries matters to the cases.
    const auto refusals = [](int ACount) {
        std::vector<TRefusedItem> items;
        for (int i = 1; i <= ACount; ++i)
            items.push_back({QStringLiteral("/d/f%1").arg(i), "No other copy of it is left"});
        return items;
    };
    const QString head = "Left as they are, so that no content is lost:";
    // The body depends on how many of the failures are named. With 2 failures, none named gives
    // the common reasons, both named gives only the list, and one named gives the list followed by
    // the reasons for the other.
    const struct
    {
        const char* Name;
        TProgressInfo Result;
        QString Body;
    } cases[] = {
        {"nothing refused", {3, 3, 2, {}}, reasons},
        {"every failure refused", {3, 3, 2, refusals(2)},
         head + "\n \u25CF /d/f1: No other copy of it is left\n \u25CF /d/f2: No other copy of it is left"},
        {"a refusal and another failure", {3, 3, 2, refusals(1)},
         head + "\n \u25CF /d/f1: No other copy of it is left\n\n" + reasons},
        {"more than the dialog shows", {10, 10, 10, refusals(10)}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString body = TResultActions::FailureBody(c.Result, reasons);
        // An empty expected body marks the long case, which is checked in parts. Of ten entries
        // the first eight are shown, so f8 is there, f9 is not, and the last line counts 10 - 8 =
        // 2 more.
        if (!c.Body.isEmpty()) {
            EXPECT_EQ(body, c.Body);
            continue;
        }
        EXPECT_TRUE(body.contains("/d/f8: ")) << body.toStdString();
        EXPECT_FALSE(body.contains("/d/f9: "));
        EXPECT_TRUE(body.endsWith("\n... and 2 more (see the log)")) << body.toStdString();
    }

    // As the user meets it after a delete.
    FSetup.Row(1)->SetIsChecked(true);
    // The single failure is also the single named item, so the message ends after its line without
    // the common reasons.
    FCalls.Results = {TProgressInfo{1, 1, 1, {{"/d/b/x2", "No other copy of it is left on disk unchanged since the scan"}}}};
    TDialogScript script;
    script.OnDialog = ConfirmDelete("delete");
    // Button 2 is Abort, which ends the action after one call and leaves exactly one message to
    // compare.
    script.OnMessage = [](TAppDialog& m) { m.Button(2)->click(); };
    TScopedModalAnswerer answer(script.Answerer());
    FActions.btnTrashClick();
    ASSERT_EQ(script.Messages.size(), 1);
    EXPECT_EQ(script.Messages.first(), "1 of 1 files were not deleted|" + head
                                           + "\n \u25CF /d/b/x2: No other copy of it is left on disk unchanged "
                                             "since the scan");
}
