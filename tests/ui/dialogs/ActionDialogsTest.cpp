/*
 * Drives the dialogs that come before a delete, move or rename, and the custom folder chooser, and
 * checks their texts, enabled states, results and stored settings. Where a static call such as
 * ConfirmDelete opens the dialog itself, a scoped answerer is installed first; its callback
 * inspects the controls, presses a button and copies what it saw into locals, which are compared
 * after the call returns. Other tests build the dialog directly and call its methods. The engine
 * helper supplies the rows and the feature set, and the features decide which controls can be
 * used.
 */
#include "Common.MainThread.h"
#include "Common.ThreadStop.h"
#include "ModalAnswers.h"
#include "ResultViewsTestSupport.h"
#include "qvlActionDialog.h"
#include "qvlDelete.h"
#include "qvlMoveTo.h"
#include "qvlRename.h"
#include "qvlSelectCustomFolder.h"
#include "Common.PlatformDialogs.h"
#include "uAppSettings.h"
#include "Common.TranslationSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QDeadlineTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace views_test;

namespace {

class ActionDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The width matters to the custom folder test, which expects a very long entry to stop at
        // this width plus 20.
        FMainForm.resize(1000, 700);
        SetApplicationMainForm(&FMainForm);
    }
    // The registered pointer leads to a member of the fixture, so it is cleared before that widget
    // is destroyed.
    void TearDown() override { SetApplicationMainForm(nullptr); }

    QWidget FMainForm;
};

// ---- Delete confirmation ----------------------------------------------------

struct TDeleteCase
{
    const char* Name;
    // Trash sets whether the engine offers sfTrash. sfDelete is offered in either case, and Delete
    // is true in all rows.
    bool Trash, Delete;
    const char* Pick;   // "recycle", "delete", "image-recycle", "image-delete" or ""
    const char* Button; // "yes" or "no"
    // The state of Yes after the pick and before the final click.
    bool YesEnabled;
    TConfirmDeleteResult Expected;
};

// click() does nothing on a disabled button. That is why the rows with YesEnabled false expect
// cdrCancel although they press Yes: without a valid choice the answer is never a deletion. In
// "trash image refused without trash" the click on the image must not select the unavailable
// option, so Yes stays disabled.
const TDeleteCase DeleteCases[] = {
    {"trash chosen", true, true, "recycle", "yes", true, cdrRecycle},
    {"delete chosen", true, true, "delete", "yes", true, cdrDelete},
    {"image click chooses trash", true, true, "image-recycle", "yes", true, cdrRecycle},
    {"image click chooses delete", true, true, "image-delete", "yes", true, cdrDelete},
    {"nothing chosen", true, true, "", "yes", false, cdrCancel},
    {"no after a choice", true, true, "delete", "no", true, cdrCancel},
    {"trash image refused without trash", false, true, "image-recycle", "yes", false, cdrCancel},
    {"only delete without trash", false, true, "delete", "yes", true, cdrDelete},
};

TEST_F(ActionDialogs, DeleteConfirmationAnswersTheChoice)
{
    for (const TDeleteCase& c : DeleteCases) {
        SCOPED_TRACE(c.Name);
        TUiEngine setup(c.Trash ? TScannerFeatures{sfTrash, sfDelete} : TScannerFeatures{sfDelete});
        bool yesEnabled = false;
        // Starts as true so that the rows without trash pass only if the callback really ran and
        // found the label disabled.
        bool recycleEnabled = true;
        TScopedModalAnswerer answer(AnswerAs<TfmDeleteSelected>([&](TfmDeleteSelected& dlg) {
            // The dialog opens with neither option preselected, so a stray Yes cannot delete
            // anything.
            EXPECT_FALSE(dlg.btnYes->isEnabled());
            EXPECT_FALSE(dlg.rbRecycle->isChecked() || dlg.rbDelete->isChecked());
            const QByteArray pick = c.Pick;
            if (pick == "recycle")
                dlg.rbRecycle->setChecked(true);
            else if (pick == "delete")
                dlg.rbDelete->setChecked(true);
            else if (pick == "image-recycle")
                QTest::mouseClick(dlg.imgRecycle, Qt::LeftButton);
            else if (pick == "image-delete")
                QTest::mouseClick(dlg.imgDelete, Qt::LeftButton);
            // Both states are read before the button is pressed, since the press may end the
            // dialog.
            yesEnabled = dlg.btnYes->isEnabled();
            recycleEnabled = dlg.ltRecycle->isEnabled();
            (QByteArray(c.Button) == "yes" ? dlg.btnYes : dlg.btnNo)->click();
        }));
        EXPECT_EQ(TfmDeleteSelected::ConfirmDelete(setup.Engine), c.Expected);
        EXPECT_EQ(yesEnabled, c.YesEnabled);
        EXPECT_EQ(recycleEnabled, c.Trash);
    }
}

// The comparison behind the warning reads files, maybe on a network mount
// that hangs: the window's event loop goes on meanwhile, and when no answer
// comes within the bound the dialog opens with the warning (a copy not known
// to be identical counts as none). No then answers at once, the read still
// hanging: the comparison is left to its own thread with its stop set, and
// it holds nothing of the engine or the dialog, which may go before it ends.
TEST_F(ActionDialogs, AHungComparisonHoldsNoWindowTheDialogWarnsAndNoAnswersAtOnce)
{
    // Held by pointer so that the engine can be destroyed in the middle of the test, while the
    // read is still running.
    auto setup = std::make_unique<TUiEngine>();
    setup->Scanner->Add("/d/a/", {"x1", 100});
    setup->Scanner->Add("/d/b/", {"x2", 100});
    setup->Scan();
    // With one of the two copies checked, the other is the one that would remain, so the
    // comparison has something to confirm.
    setup->Row(1)->SetIsChecked(true);
    // The read: it answers only when released (or, so that no run waits for
    // ever, after a long while), whatever stop is set meanwhile.
    struct TMount
    {
        // The reading thread and the test thread both use these fields, hence the atomics.
        std::atomic<bool> Released{false};
        std::atomic<int> Asked{0};
        std::atomic<bool> Ended{false};
        std::atomic<bool> StoppedWhenReleased{false};
    };
    // Both lambdas capture this pointer by value. The state therefore outlives the engine, and
    // even the test body should the read end later.
    const auto mount = std::make_shared<TMount>();
    setup->Scanner->IdenticalCopy = [mount](const TFileInfo&) {
        return [mount](std::int64_t&) {
            ++mount->Asked;
            // The limit of 60 seconds is longer than the 10 seconds the test waits at the end, so
            // a read that ends in time was released and did not give up.
            const QDeadlineTimer giveUp(60000);
            while (!mount->Released.load() && !giveUp.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Stored before Ended, because the test reads it as soon as Ended turns true.
            mount->StoppedWhenReleased = TThreadStopScope::Stopped();
            mount->Ended = true;
            return true;
        };
    };
    bool queued = false;
    Queue([&queued] { queued = true; });
    bool ranBeforeTheDialog = false;
    bool warned = false;
    TScopedModalAnswerer answer(AnswerAs<TfmDeleteSelected>([&](TfmDeleteSelected& dlg) {
        // Copied on entry, before the dialog is touched, to tell whether the queued call had run
        // by then.
        ranBeforeTheDialog = queued;
        warned = !dlg.lbNoUndo->isHidden();
        dlg.btnNo->click();
    }));
    EXPECT_EQ(TfmDeleteSelected::ConfirmDelete(setup->Engine), cdrCancel);
    // Released is still false here, so Ended could be true only if the read had run into its own
    // limit of 60 seconds, which would mean that the call had waited for it.
    EXPECT_FALSE(mount->Ended.load()) << "No waited for the hung read";
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "no busy cursor is left behind";
    EXPECT_TRUE(ranBeforeTheDialog) << "the window went on while the files were compared";
    EXPECT_TRUE(warned);
    EXPECT_EQ(mount->Asked.load(), 1);

    // The results and the engine go; then the mount answers.
    setup.reset();
    // Released after the engine is gone, so the read finishes with nothing left but the shared
    // state it holds.
    mount->Released = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return mount->Ended.load(); }, 10000));
    EXPECT_TRUE(mount->StoppedWhenReleased.load()) << "the abandoned comparison had its stop set";
}

TEST_F(ActionDialogs, DeleteConfirmationTexts)
{
    // Built directly and never shown, since the texts and images are set without running the
    // dialog.
    TfmDeleteSelected dlg(true, true);
    EXPECT_EQ(dlg.windowTitle(), "Delete Selected");
    EXPECT_EQ(dlg.rbRecycle->text(), Translate("Move to the Recycle Bin"));
    EXPECT_EQ(dlg.rbDelete->text(), "Delete permanently");
    EXPECT_EQ(dlg.lbIfSet->text(), "(if this option is set for this drive)");
    EXPECT_EQ(dlg.lbPermanentlyTip->text(), Translate("Deletes files permanently, without placing them into the Recycle Bin"));
    EXPECT_EQ(dlg.lbConfirm->text(), "Are you sure you want to proceed?");
    // The Trash never falls back to a permanent delete, and the note says so.
    EXPECT_FALSE(dlg.lbBinNote->text().contains("permanent deletion will be performed"));
    EXPECT_FALSE(dlg.imgRecycle->pixmap().isNull());
    EXPECT_FALSE(dlg.imgDelete->pixmap().isNull());
}

// A selected file that a symbolic link of an earlier action leads to is left
// as it is by a deletion, a move or a rename; each of their dialogs says so.
TEST_F(ActionDialogs, TheDialogsSayWhichSelectedFilesStayForALinkThatLeadsToThem)
{
    TUiEngine setup;
    setup.Scanner->Add("/d/a/", {"x1", 100});
    setup.Scanner->Add("/d/b/", {"x2", 100});
    setup.Scanner->Add("/d/c/", {"x3", 100});
    setup.Scan();
    const TFileInfo* target = setup.Row(0);
    // The file is recognised by its address, so the check matches the engine's own row object and
    // not an equal copy of it.
    setup.Scanner->LinkTo = [target](const TFileInfo& AFile) {
        return &AFile == target ? QStringLiteral("/d/b/x2") : QString();
    };
    // The expected text goes through the same translation as the dialog's. The count is 1 because
    // one row is checked in either round.
    const QString note = Translate("%d selected file(s) are the target of a symbolic link made by an earlier action: "
                                   "they are left as they are, so that the link keeps leading to its file")
                             .replace("%d", "1");
    for (const bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "the target selected" : "another file selected");
        // Row 0, the link's target, is checked in the second round and row 2 in the first. A
        // checked file that no link leads to must bring up no note.
        for (int row = 0; row < 3; ++row)
            setup.Row(row)->SetIsChecked(row == (selected ? 0 : 2));
        QString shown;
        TScopedModalAnswerer answer(AnswerAs<TfmDeleteSelected>([&](TfmDeleteSelected& dlg) {
            shown = dlg.lbLinkTargets->isHidden() ? QString() : dlg.lbLinkTargets->text();
            dlg.btnNo->click();
        }));
        EXPECT_EQ(TfmDeleteSelected::ConfirmDelete(setup.Engine), cdrCancel);
        EXPECT_EQ(shown, selected ? note : QString());
        // The delete dialog was answered with No, so the selection still stands and the move
        // dialog can be tested on the same rows.
        TfmMoveTo move(setup.Engine);
        // This dialog is never shown, so isVisible() would be false whatever the label's state.
        // isHidden() tells whether the label itself was hidden.
        EXPECT_EQ(!move.lbLinkTargets->isHidden(), selected);
        if (selected) {
            EXPECT_EQ(move.lbLinkTargets->text(), note);
        }
    }
}

// ---- Destination chooser ----------------------------------------------------

TEST_F(ActionDialogs, MoveToRefusesAMissingOrEmptyFolder)
{
    const QString existing = korvane::test::MakeTempFolder();
    struct TCase
    {
        const char* Name;
        QString Typed;
        QStringList Messages;   // the warnings shown on the way
        bool Chosen;
    };
    const TCase cases[] = {
        {"empty", QString(), {"|Please select destination folder"}, false},
        {"missing", existing + "/nope", {"|The specified folder does not exist"}, false},
        {"existing", existing, {}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // sfDirectPathInput is what lets the test type into the folder field; the next test leaves
        // it out and finds the field disabled.
        TUiEngine setup({sfMove, sfDirectPathInput, sfKeepFolderStructure});
        TDialogScript script;
        QStringList okCaptions;
        script.OnMessage = [&](TAppDialog& m) {
            // The caption is stored and compared after the call, when the warning has closed.
            okCaptions << m.Button(1)->text();
            m.Button(1)->click();
        };
        script.OnDialog = AnswerAs<TfmMoveTo>([&](TfmMoveTo& dlg) {
            dlg.edMoveDups->setText(c.Typed);
            dlg.btnContinue->click();
            EXPECT_EQ(dlg.isVisible(), !c.Chosen);   // a refused Continue keeps the dialog open
        });
        // One answerer serves both kinds of dialog: warnings go to OnMessage, the chooser itself
        // to OnDialog.
        TScopedModalAnswerer answer(script.Answerer());
        std::unique_ptr<TFolder> folder = TfmMoveTo::GetDestinationFolder(setup.Engine);
        EXPECT_EQ(script.Messages, c.Messages);
        for (const QString& caption : okCaptions)
            EXPECT_EQ(caption, "OK");
        // ASSERT rather than EXPECT, because the folder is dereferenced below when one was chosen.
        ASSERT_EQ(folder != nullptr, c.Chosen);
        if (c.Chosen) {
            EXPECT_EQ(folder->DisplayName(), existing);
            EXPECT_EQ(AppSettings().FolderToMoveDups(), existing);   // remembered for next time
        }
    }
}

TEST_F(ActionDialogs, MoveToWithoutTypedPathsFillsThroughBrowse)
{
    const QString picked = korvane::test::MakeTempFolder();
    // With sfMove alone the path cannot be typed and the option to keep the folder structure is
    // not offered.
    TUiEngine setup({sfMove});
    setup.Scanner->PickedFolder = picked;
    // A value that must neither appear in the field nor be overwritten by the folder picked below.
    AppSettings().SetFolderToMoveDups("/stale");
    TDialogScript script;
    script.OnDialog = AnswerAs<TfmMoveTo>([&](TfmMoveTo& dlg) {
        EXPECT_FALSE(dlg.edMoveDups->isEnabled());
        EXPECT_TRUE(dlg.edMoveDups->text().isEmpty());   // the stored folder is for typed paths only
        EXPECT_FALSE(dlg.chkKeepFolderStruct->isVisibleTo(&dlg));
        dlg.sbSelectFolder->click();
        EXPECT_EQ(dlg.edMoveDups->text(), picked);
        dlg.btnContinue->click();
    });
    TScopedModalAnswerer answer(script.Answerer());
    std::unique_ptr<TFolder> folder = TfmMoveTo::GetDestinationFolder(setup.Engine);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->DisplayName(), picked);
    EXPECT_EQ(setup.Scanner->SelectFolderCalls, 1);
    // Unlike a typed path, which the test above finds stored, a folder picked through the scanner
    // leaves the setting as it was.
    EXPECT_EQ(AppSettings().FolderToMoveDups(), "/stale");
}

TEST_F(ActionDialogs, MoveToStoresKeepFolderStructureEvenWhenCancelled)
{
    TUiEngine setup({sfMove, sfDirectPathInput, sfKeepFolderStructure});
    // Set to true first, so the callback can see the stored value loaded into the box and the
    // final false can come only from the unchecking.
    AppSettings().SetKeepFolderStructure(true);
    TScopedModalAnswerer answer(AnswerAs<TfmMoveTo>([](TfmMoveTo& dlg) {
        EXPECT_TRUE(dlg.chkKeepFolderStruct->isChecked());
        EXPECT_EQ(dlg.windowTitle(), "Move to folder ...");
        EXPECT_EQ(dlg.txtPrompt->text(), "Please select destination folder:");
        EXPECT_EQ(dlg.lbInfo->text(), "Your files will be saved to the folder you've selected above.");
        dlg.chkKeepFolderStruct->setChecked(false);
        dlg.btnCancel->click();
    }));
    EXPECT_EQ(TfmMoveTo::GetDestinationFolder(setup.Engine), nullptr);
    EXPECT_FALSE(AppSettings().KeepFolderStructure());
}

// ---- Rename options ---------------------------------------------------------

TEST_F(ActionDialogs, RenameExampleAndContinueFollowTheText)
{
    struct TCase
    {
        QString Text;
        bool Suffix;
        QString Example;
        bool ContinueEnabled;
    };
    // A suffix goes between the name and the extension: "x" turns Filename.ext into Filenamex.ext.
    // As a prefix it goes in front and gives xFilename.ext. An empty text would leave the name
    // unchanged, so Continue is disabled.
    const TCase cases[] = {
        {"x", true, "Example: Filenamex.ext", true},
        {"x", false, "Example: xFilename.ext", true},
        {"_Duplicate_", false, "Example: _Duplicate_Filename.ext", true},
        {"", true, "Example: Filename.ext", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        TfmRename dlg;
        (c.Suffix ? dlg.rbSuffix : dlg.rbPrefix)->setChecked(true);
        dlg.edTextToAdd->setText(c.Text);
        EXPECT_EQ(dlg.lbExample->text(), c.Example);
        EXPECT_EQ(dlg.btnContinue->isEnabled(), c.ContinueEnabled);
    }
}

TEST_F(ActionDialogs, RenameStartsWithPrefixAndDefaultTextAndRefusesAnEmptyText)
{
    TfmRename dlg;
    EXPECT_EQ(dlg.windowTitle(), "Rename");
    EXPECT_TRUE(dlg.rbPrefix->isChecked());
    EXPECT_EQ(dlg.edTextToAdd->text(), "_Duplicate_");
    EXPECT_EQ(dlg.edTextToAdd->placeholderText(), "Please input text here");
    EXPECT_EQ(dlg.chkUseOriginalName->text(), "Rename all as the original file");
    // Shown without a modal loop, so that isVisible() can tell a refused close from an accepted
    // one.
    dlg.show();
    dlg.edTextToAdd->clear();
    // Calling done() goes past the disabled Continue button and tests the dialog's own refusal of
    // an empty text.
    dlg.done(mrContinue);
    EXPECT_TRUE(dlg.isVisible());
    dlg.edTextToAdd->setText("a");
    dlg.done(mrContinue);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), mrContinue);
}

// ---- Custom folder ----------------------------------------------------------

TEST_F(ActionDialogs, CustomFolderWidthGrowsToTheWidestEntryWithinTheMainWindow)
{
    {
        TfmSelectCustomFolder dlg;
        EXPECT_EQ(dlg.width(), TfmSelectCustomFolder::DesignClientWidth);
        dlg.InitFolderList({"/a/", "/b/"});
        EXPECT_EQ(dlg.width(), 449);
        EXPECT_EQ(dlg.cbFolderList->currentIndex(), 0);
        EXPECT_EQ(dlg.SelectedFolder(), "/a/");
    }
    {
        TfmSelectCustomFolder dlg;
        dlg.InitFolderList({"/" + QString(400, 'x') + "/"});
        // The entry of 402 characters is wider than the main window, so the limit applies: 1000 +
        // 20 = 1020.
        EXPECT_EQ(dlg.width(), FMainForm.width() + 20);
    }
}

TEST_F(ActionDialogs, CustomFolderSelection)
{
    TfmSelectCustomFolder dlg;
    // Before a list is loaded there is no entry to fall back on, and the answer is empty.
    EXPECT_EQ(dlg.SelectedFolder(), "");
    dlg.InitFolderList({"/a/", "/b/", "/c/"});
    dlg.SetSelectedFolder("/b/");
    EXPECT_EQ(dlg.cbFolderList->currentIndex(), 1);
    EXPECT_EQ(dlg.SelectedFolder(), "/b/");
    // The user's own pick from the list wins over the preset.
    dlg.cbFolderList->setCurrentIndex(2);
    // setCurrentIndex() does not emit activated(), which Qt sends for a user's choice, so the test
    // emits it to act as the user.
    emit dlg.cbFolderList->activated(2);
    EXPECT_EQ(dlg.SelectedFolder(), "/c/");
    // A folder outside the list is accepted and returned as given, and it replaces the user's
    // earlier pick: the last change wins.
    dlg.SetSelectedFolder("/elsewhere/");
    EXPECT_EQ(dlg.SelectedFolder(), "/elsewhere/");
    EXPECT_FALSE(dlg.IncludeSubfolder());
    dlg.chkSubfoldes->setChecked(true);
    EXPECT_TRUE(dlg.IncludeSubfolder());
}

TEST_F(ActionDialogs, CustomFolderBrowseClosesWithTheChosenFolder)
{
    const QString chosen = korvane::test::MakeTempFolder();
    TFolderPickerRequest seen;
    SetFolderPicker([&](const TFolderPickerRequest& r) -> std::optional<QStringList> {
        // Copied, because the request is compared after the picker has returned.
        seen = r;
        return QStringList{chosen};
    });
    TfmSelectCustomFolder dlg;
    dlg.InitFolderList({"/a/"});
    dlg.show();
    dlg.btnFolder->click();
    // The picker refers to locals of this test, so it is removed before they go out of scope.
    SetFolderPicker({});
    EXPECT_EQ(seen.Title, "Please Select Folder");
    EXPECT_EQ(seen.InitialFolder, "/a/");
    // Choosing a folder ends the dialog with mrOk at once; no further button is pressed.
    EXPECT_EQ(dlg.result(), mrOk);
    EXPECT_EQ(dlg.SelectedFolder(), chosen);
}

} // namespace
