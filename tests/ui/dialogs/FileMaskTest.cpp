/*
 * Drives the mask-list dialog, its single-mask editor and the list helpers beneath them without a
 * user at the screen. An entry is one line of text, a description and its masks, which the helpers
 * split, join and turn into comma text for the settings. The dialog loads its entries from the
 * defaults or the stored list, ticks those that match the caller's mask text, and on OK answers
 * the ticked masks. Settings are shared by the tests, so they are reset before each one. Where a
 * dialog runs modally, its answerer has to be in place before the call that opens it.
 */
#include "ModalAnswers.h"
#include "qvlFileMask.h"
#include "qvlFileMaskEditor.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppSettings.Platform.h"
#include "uAppSettings.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>

using korvane::test::AnswerAs;
using namespace FileMaskLists;

namespace {

class FileMaskTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests store mask lists, a version and a scan mode in the shared settings, and the
        // dialog reads them back. Without the reset, one test's list would turn up in the next.
        AppSettings().ResetToDefaults(false);
        // A mode that is not a music one. In cmMusic the dialog shows the fixed music list with
        // adding, editing and deleting disabled, so the tests of the editable lists need another
        // mode.
        AppSettings().SetScanMode(cmSHA256);
    }

    // Settings written by this version: the stored lists count.
    static void MarkSettingsCurrent() { AppSettings().RawValues()["AppVersion"] = AppSettingsPlatform::AppVersion(); }

    // Finds an item by the description part of its text, so callers need not repeat the masks:
    // "Web Files" finds "Web Files | *.ASP;...". The first match wins. A description that is not
    // listed records a test failure and gives null.
    static QListWidgetItem* Entry(const TfmFileMask& Dialog, const QString& Description)
    {
        QListWidget* list = Dialog.List();
        for (int i = 0; i < list->count(); ++i)
            if (DescriptionOf(list->item(i)->text()) == Description)
                return list->item(i);
        ADD_FAILURE() << "no entry " << Description.toStdString();
        return nullptr;
    }
    static void Check(const TfmFileMask& Dialog, const QString& Description, bool Checked)
    {
        // Changing the state of the item makes the list emit its change signal, so the dialog's
        // own reaction runs as it would for a click, such as unticking "Any File" or updating the
        // OK button.
        Entry(Dialog, Description)->setCheckState(Checked ? Qt::Checked : Qt::Unchecked);
    }
    static QStringList Descriptions(const QStringList& Entries)
    {
        QStringList descriptions;
        for (const QString& entry : Entries)
            descriptions << DescriptionOf(entry);
        return descriptions;
    }

    // Runs Routine with Answer acting on the mask-list dialog.
    static QString RunDialog(const std::function<QString()>& Routine, const std::function<void(TfmFileMask&)>& Answer)
    {
        // Installed before Routine starts, because Routine opens the dialog modally and comes back
        // only once Answer has closed it.
        TScopedModalAnswerer answerer(korvane::test::AnswerAs<TfmFileMask>(Answer));
        return Routine();
    }
};

// In the order of the default lists, as the tests also reach groups by index: 0 is the archives, 2
// the music, 3 the pictures and 5 the web files.
const QStringList Groups = {"Archive Files", "Documents", "Music Files", "Pictures", "Video Files", "Web Files"};

} // namespace

TEST_F(FileMaskTest, TheDefaultListsAreTheShippedOnes)
{
    EXPECT_EQ(Descriptions(ExcludeDefault()), Groups);
    // The include list is the exclude list with one entry put in front, so a group's index is one
    // higher here.
    EXPECT_EQ(Descriptions(IncludeDefault()), QStringList{"Any File"} + Groups);
    EXPECT_EQ(IncludeDefault().first(), "Any File | *.*");
    // Stops the test on a wrong size, since first() and last() below need a list that is not
    // empty. The same 22 masks make up the "Music Files" group, and the music mode test counts on
    // them too.
    ASSERT_EQ(MusicList().size(), 22);
    EXPECT_EQ(MusicList().first(), "MPEG-2 Advanced Audio Coding | *.AAC");
    EXPECT_EQ(MusicList().last(), "Windows Media Audio | *.WMA");
    EXPECT_EQ(ExcludeDefault().at(2),
              "Music Files | *.AAC;*.AC3;*.AIFF;*.APE;*.AU;*.DSD;*.FLAC;*.M4A;*.M4P;*.MID;*.MO3;*.MP2;*.MP3;"
              "*.MP3PRO;*.MPC;*.OGG;*.RA;*.RM;*.TTA;*.WAV;*.WEBM;*.WMA;");
    const QString pictures = MasksOf(ExcludeDefault().at(3));
    // Each mask in a group is followed by its own semicolon, the last one included, so the number
    // of semicolons is the number of masks.
    EXPECT_EQ(pictures.count(';'), 127);
    EXPECT_TRUE(pictures.startsWith("*.3FR;*.AI;*.ANI;"));
    EXPECT_TRUE(pictures.endsWith("*.XWD;*.YUV;"));
    EXPECT_EQ(ExcludeDefault().at(5), "Web Files | *.ASP;*.CSS;*.HTML;*.HTM;*.PHP;*.XHTML;*.JS;*.JSP;");
}

TEST_F(FileMaskTest, AnEntrySplitsIntoDescriptionAndMasks)
{
    struct TCase { const char* Entry; const char* Description; const char* Masks; };
    // Without a bar the whole text is masks and the description is empty. With one, the split goes
    // by position: in "Odd|*.X" the bar is at index 3, so the description is the two characters
    // before index 2 and the masks start at index 5, which leaves "Od" and ".X".
    const TCase cases[] = {{"Any File | *.*", "Any File", "*.*"},
                           {"*.TMP;*.BAK", "", "*.TMP;*.BAK"},
                           {"Odd|*.X", "Od", ".X"}};   // the characters around "|" are taken as separators
    for (const TCase& c : cases) {
        EXPECT_EQ(DescriptionOf(c.Entry), c.Description) << c.Entry;
        EXPECT_EQ(MasksOf(c.Entry), c.Masks) << c.Entry;
    }
    // Both parts are trimmed and joined with a blank on each side of the bar, the form that the
    // split above takes apart without losing a character.
    EXPECT_EQ(MakeEntry("  Logs ", " *.log "), "Logs | *.log");
    // With no description the separator is left out too, so the entry reads back as masks alone.
    EXPECT_EQ(MakeEntry("", "*.log"), "*.log");
}

TEST_F(FileMaskTest, TheStoredListIsCommaTextThatReadsBack)
{
    // One entry for each way of writing: blanks inside, nothing special, quotes with a comma, and
    // an empty text.
    const QStringList entries = {"Any File | *.*", "plain", "say \"hi\", twice", ""};
    const QString text = ToCommaText(entries);
    // Only "plain" goes unquoted. A quote inside an entry is doubled, and the empty entry is
    // written as a pair of quotes so that it still counts as an entry when read back.
    EXPECT_EQ(text, "\"Any File | *.*\",plain,\"say \"\"hi\"\", twice\",\"\"");
    EXPECT_EQ(FromCommaText(text), entries);
    // Outside quotes a blank separates entries, as the stored lists were always read.
    EXPECT_EQ(FromCommaText("a b,c"), (QStringList{"a", "b", "c"}));
}

TEST_F(FileMaskTest, AnyFileExcludesEveryOtherEntry)
{
    // The text handed in decides what starts out ticked: "*.*" is the mask of "Any File".
    TfmFileMask dialog(TfmFileMask::TListKind::Include, "*.*");
    EXPECT_EQ(Descriptions(dialog.CheckedEntries()), QStringList{"Any File"});
    // Ticking a group takes the tick off "Any File", while a second group below joins the first.
    // Ticking "Any File" again clears both groups, so the rule holds in either direction.
    Check(dialog, "Pictures", true);
    EXPECT_EQ(Descriptions(dialog.CheckedEntries()), QStringList{"Pictures"});
    Check(dialog, "Web Files", true);
    EXPECT_EQ(Descriptions(dialog.CheckedEntries()), (QStringList{"Pictures", "Web Files"}));
    Check(dialog, "Any File", true);
    EXPECT_EQ(Descriptions(dialog.CheckedEntries()), QStringList{"Any File"});
}

TEST_F(FileMaskTest, OnlyTheIncludeDialogNeedsACheckedEntryForOk)
{
    TfmFileMask include(TfmFileMask::TListKind::Include, "*.*");
    // Removes the only tick. Including nothing would leave no files to work on, so OK is disabled
    // until some entry is ticked again.
    Check(include, "Any File", false);
    EXPECT_FALSE(include.OkButton()->isEnabled());
    Check(include, "Documents", true);
    EXPECT_TRUE(include.OkButton()->isEnabled());

    TfmFileMask exclude(TfmFileMask::TListKind::Exclude, "");
    // Ticks and unticks, so that the dialog has reacted to a change and ended with nothing ticked.
    // Excluding nothing is a valid choice, and OK stays enabled.
    Check(exclude, "Documents", true);
    Check(exclude, "Documents", false);
    EXPECT_TRUE(exclude.OkButton()->isEnabled());
}

TEST_F(FileMaskTest, OkAnswersTheCheckedMasksEachFollowedBySemicolonAndStoresTheList)
{
    const QString masks = RunDialog([] { return EditExcludeMasks(""); },
                                    [](TfmFileMask& d) {
                                        Check(d, "Archive Files", true);
                                        Check(d, "Web Files", true);
                                        d.OkButton()->click();
                                    });
    // The masks of a group already end in a semicolon and OK adds one after each ticked entry, so
    // the archives and the web files meet at a double semicolon and the text ends "*.JSP;;".
    EXPECT_EQ(masks, MasksOf(ExcludeDefault().at(0)) + ";" + MasksOf(ExcludeDefault().at(5)) + ";");
    EXPECT_TRUE(masks.contains(";;"));
    // OK stores the whole list of entries, ticked or not, even though none of them was edited.
    EXPECT_EQ(FromCommaText(AppSettings().GetMasks(Section, ExcludeKey)), ExcludeDefault());
    // Cancelling hands the caller's text back.
    EXPECT_EQ(RunDialog([] { return EditExcludeMasks("*.tmp"); }, [](TfmFileMask& d) { d.reject(); }), "*.tmp");
}

TEST_F(FileMaskTest, StoredListsCountOnlyWhenThisVersionWroteTheSettings)
{
    AppSettings().SaveMasks(ToCommaText({"Logs | *.log", "Any File | *.*"}), Section, IncludeKey);
    // The stored list is present but the version beside it is not the running one, so the dialog
    // must fall back to the defaults.
    AppSettings().RawValues()["AppVersion"] = "0.1-older";
    {
        TfmFileMask dialog(TfmFileMask::TListKind::Include, "*.log");
        EXPECT_EQ(dialog.Entries(), IncludeDefault()) << "after an update";
    }
    MarkSettingsCurrent();
    TfmFileMask dialog(TfmFileMask::TListKind::Include, "*.log");
    // The stored order is kept as well: "Any File" comes second here, whereas the defaults put it
    // first.
    EXPECT_EQ(dialog.Entries(), (QStringList{"Logs | *.log", "Any File | *.*"}));
    EXPECT_EQ(dialog.CheckedEntries(), QStringList{"Logs | *.log"});
}

TEST_F(FileMaskTest, MusicModesShowTheFixedMusicListAndStoreNothing)
{
    AppSettings().SetScanMode(cmMusic);
    QStringList shown;
    bool canAdd = true;
    bool selectAllShown = false;
    const QString masks = RunDialog([] { return EditIncludeMasks("*.MP3;"); },
                                    [&](TfmFileMask& d) {
                                        shown = d.Entries();
                                        // False only if the add, edit and delete buttons are all
                                        // disabled, so a single enabled one fails the test.
                                        canAdd = d.findChild<QPushButton*>("bAddMask")->isEnabled() ||
                                                 d.findChild<QPushButton*>("bEditMask")->isEnabled() ||
                                                 d.findChild<QPushButton*>("bDelete")->isEnabled();
                                        // isVisibleTo asks whether the button would show once the
                                        // dialog does, so a button hidden on purpose is told apart
                                        // from one whose window is not on screen.
                                        selectAllShown = d.findChild<QPushButton*>("bSelectAll")->isVisibleTo(&d);
                                        d.findChild<QPushButton*>("bReverse")->click();
                                        d.OkButton()->click();
                                    });
    EXPECT_EQ(shown, MusicList());
    EXPECT_FALSE(canAdd);
    EXPECT_TRUE(selectAllShown);
    // Only MP3 was checked (its mask occurs in the text); reversed, the other 21 remain.
    EXPECT_EQ(masks.count(';'), 21);
    // The semicolon belongs to the search: "*.MP3PRO;" is still in the answer, and a search for
    // "*.MP3" alone would find it.
    EXPECT_FALSE(masks.contains("*.MP3;"));
    // OK was clicked here as well, but the fixed list must not replace the user's own include list
    // in the settings.
    EXPECT_TRUE(AppSettings().GetMasks(Section, IncludeKey).isEmpty());
}

TEST_F(FileMaskTest, TheFileTypeChooserStartsEmptyAndRestoresTheSixGroupsUnchecked)
{
    TfmFileMask dialog(TfmFileMask::TListKind::FileTypes, "");
    EXPECT_TRUE(dialog.Entries().isEmpty());
    // The button works on a dialog that was never shown, so no modal loop or answerer is needed.
    dialog.findChild<QPushButton*>("bRestoreDefaults")->click();
    EXPECT_EQ(dialog.Entries(), ExcludeDefault());
    EXPECT_TRUE(dialog.CheckedEntries().isEmpty());

    TfmFileMask include(TfmFileMask::TListKind::Include, "*.PDF;");
    include.findChild<QPushButton*>("bRestoreDefaults")->click();
    // Restoring also resets the ticks: the "*.PDF;" handed in no longer counts, and "Any File"
    // alone is ticked.
    EXPECT_EQ(include.CheckedEntries(), QStringList{"Any File | *.*"});
}

TEST_F(FileMaskTest, TheMusicNoteShowsForMusicFilesAloneInTheIncludeDialog)
{
    TfmFileMask dialog(TfmFileMask::TListKind::Include, "*.*");
    // This also unticks "Any File", which was set by "*.*", so music is now the only ticked entry.
    // Ticking the pictures below ends that and hides the note.
    Check(dialog, "Music Files", true);
    EXPECT_TRUE(dialog.Note()->isVisibleTo(&dialog));
    Check(dialog, "Pictures", true);
    EXPECT_FALSE(dialog.Note()->isVisibleTo(&dialog));
}

TEST_F(FileMaskTest, TheEditorAddsEditsAndDeletesEntries)
{
    TfmFileMask dialog(TfmFileMask::TListKind::Exclude, "");
    // Builds an answerer for the editor that opens on top of the dialog. The texts and the pointer
    // are captured by value because the answer runs after this call has returned, so what Caption
    // points to must live until the editor closes.
    const auto answerEditor = [](const char* Description, const char* Mask, QString* Caption = nullptr) {
        return AnswerAs<TfmFileMaskEditor>([=](TfmFileMaskEditor& editor) {
            // Read before the fields are overwritten, to catch what the editor shows on opening:
            // title, button, description and mask, joined by slashes.
            if (Caption != nullptr)
                *Caption = editor.windowTitle() + "/" + editor.bOK->text() + "/" + editor.edDescription->text() +
                           "/" + editor.edMask->text();
            editor.edDescription->setText(Description);
            editor.edMask->setText(Mask);
            editor.bOK->click();
        });
    };
    {
        QString seen;
        TScopedModalAnswerer answer(answerEditor(" Logs ", " *.log;", &seen));
        dialog.findChild<QPushButton*>("bAddMask")->click();
        EXPECT_EQ(seen, "Add File Mask/Add//");
    }
    // Blanks around both parts are gone, but the semicolon typed after the mask is kept.
    EXPECT_EQ(dialog.Entries().last(), "Logs | *.log;");
    EXPECT_FALSE(dialog.List()->item(dialog.List()->count() - 1)->checkState() == Qt::Checked);
    {
        // An empty mask changes nothing.
        TScopedModalAnswerer answer(answerEditor("Nothing", "   "));
        dialog.findChild<QPushButton*>("bAddMask")->click();
    }
    // The six defaults and "Logs". The mask of three blanks counted as empty, although a
    // description was given.
    EXPECT_EQ(dialog.Entries().size(), 7);
    // Rows count from 0, so this is the seventh entry, the one just added. Edit and Delete below
    // both act on the current row.
    dialog.List()->setCurrentRow(6);
    {
        QString seen;
        TScopedModalAnswerer answer(answerEditor("", "*.txt", &seen));
        dialog.findChild<QPushButton*>("bEditMask")->click();
        // The editor opens with the entry split into its two parts, and its title and button
        // differ from those for adding.
        EXPECT_EQ(seen, "Edit File Mask/Save/Logs/*.log;");
    }
    EXPECT_EQ(dialog.Entries().last(), "*.txt");
    dialog.findChild<QPushButton*>("bDelete")->click();
    EXPECT_EQ(dialog.Entries(), ExcludeDefault());
}

TEST_F(FileMaskTest, AFileMaskWithASlashIsRefusedAFolderMaskIsNot)
{
    EXPECT_EQ(TfmFileMaskEditor::ForbiddenCharacters(mtFileMask), "/");
    EXPECT_EQ(TfmFileMaskEditor::ForbiddenCharacters(mtFolderMask), "");

    struct TCase { TMaskType Type; const char* Mask; int Result; bool Warned; };
    // The slash is refused in a file mask but allowed in a folder mask, which may span several
    // levels of a path. The tilde row shows that other unusual characters pass.
    const TCase cases[] = {{mtFileMask, "photos/*.jpg", QDialog::Rejected, true},
                           {mtFileMask, "*~", QDialog::Accepted, false},
                           {mtFolderMask, "/home/*/cache/", QDialog::Accepted, false}};
    for (const TCase& c : cases) {
        QString warning;
        // Takes a plain QDialog because two kinds arrive here: the editor, and the warning that
        // opens while the editor's OK click is still being handled. The warning is therefore
        // tested for first, and the editor's branch is not expected to see it.
        TScopedModalAnswerer answer([&](QDialog& d) {
            if (auto* message = qobject_cast<TAppDialog*>(&d)) {
                warning = message->BodyLabel()->text();
                message->Button(1)->click();
                return;
            }
            auto* editor = korvane::test::ExpectDialog<TfmFileMaskEditor>(d);
            if (editor == nullptr)
                return;
            editor->edMask->setText(c.Mask);
            editor->bOK->click();
        });
        QWidget mainForm;
        SetApplicationMainForm(&mainForm);
        TfmFileMaskEditor editor;
        // Set before the editor runs, since its OK click decides by this type which characters to
        // refuse.
        editor.MaskType = c.Type;
        EXPECT_EQ(ExecModal(editor), c.Result) << c.Mask;
        EXPECT_EQ(warning.isEmpty(), !c.Warned) << c.Mask;
        if (c.Warned) {
            EXPECT_TRUE(warning.startsWith("Please remove the following symbols from the mask:  /")) << warning.toStdString();
        }
        // mainForm is destroyed at the end of each round, so the application must stop pointing to
        // it first.
        SetApplicationMainForm(nullptr);
    }
}
