#include "Common.PlatformDialogs.h"
#include "ModalAnswers.h"
#include "TestEnvironment.h"
#include "qvlWizard.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uLinkLabel.h"
#include "uPlatformUtils.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace korvane::test;

namespace {

// Lists the object names of the tiles on show, file types before locations, in array order.
// Visibility is asked relative to the wizard, so the answer depends on the step and not on whether
// the window itself is on screen.
QStringList ShownTiles(const TfmWizard& AWizard)
{
    QStringList shown;
    for (const TOptionTile* tile : AWizard.FileTypeTiles)
        if (tile->isVisibleTo(&AWizard))
            shown << tile->objectName();
    for (const TOptionTile* tile : AWizard.LocationTiles)
        if (tile->isVisibleTo(&AWizard))
            shown << tile->objectName();
    return shown;
}

// Clicks the middle of the widget with a real mouse event, which also works for tiles and labels
// that have no click() of their own.
void Click(QWidget* AWidget)
{
    QTest::mouseClick(AWidget, Qt::LeftButton, {}, AWidget->rect().center());
}

// Runs ShowWizard with Act in the user's place.
std::optional<TWizardChoice> RunWizard(const std::function<void(TfmWizard&)>& AAct)
{
    // The message boxes show as the application's own over a main form.
    QWidget mainForm;
    SetApplicationMainForm(&mainForm);
    // Declared after mainForm, so it is destroyed first and the main form pointer is cleared
    // before the widget it points to goes away, even if the wizard throws.
    struct TForget { ~TForget() { SetApplicationMainForm(nullptr); } } forget;
    TScopedModalAnswerer answer([&](QDialog& ADialog) {
        auto* wizard = ExpectDialog<TfmWizard>(ADialog);
        // Another kind of dialog is left without any action.
        if (wizard == nullptr)
            return;
        AAct(*wizard);
    });
    return ShowWizard();
}

// Answers the folder panels with the given folders, one per call.
class TFolderAnswers
{
public:
    // The picker keeps a pointer to this object, which is why the destructor has to uninstall it.
    // Each call records the title and hands out the next folder; once the list is used up it
    // returns nullopt, as a cancelled panel would.
    explicit TFolderAnswers(QStringList AFolders) : FFolders(std::move(AFolders))
    {
        SetFolderPicker([this](const TFolderPickerRequest& ARequest) -> std::optional<QStringList> {
            Titles << ARequest.Title;
            if (FFolders.isEmpty())
                return std::nullopt;
            return QStringList{FFolders.takeFirst()};
        });
    }
    ~TFolderAnswers() { SetFolderPicker({}); }
    QStringList Titles;

private:
    QStringList FFolders;
};

} // namespace

// Goes through the whole wizard once per file type. Each row gives the number of patterns in the
// mask, the location tile to click, the folder it stands for and the location tiles that type
// should offer.
TEST(Wizard, MasksAndFoldersPerChoice)
{
    struct TCase
    {
        TFileType Type;
        int Patterns;
        const char* Location;
        QString Folder;
        QStringList Locations;
    };
    const TCase cases[] = {
        {ftOffice, 29, "imgMyDoc", GetDocumentsFolder(), {"imgMyDoc", "imgSpecifyFolders"}},
        {ftVideo, 18, "imgMyVideo", GetMoviesFolder(), {"imgMyDoc", "imgMyVideo", "imgSpecifyFolders"}},
        {ftMusic, 22, "imgMyMusic", GetMusicFolder(), {"imgMyDoc", "imgMyMusic", "imgSpecifyFolders"}},
        {ftPhoto, 127, "imgMyPictures", GetPicturesFolder(), {"imgMyDoc", "imgMyPictures", "imgSpecifyFolders"}},
    };
    for (const TCase& c : cases) {
        QStringList locations;
        const std::optional<TWizardChoice> choice = RunWizard([&](TfmWizard& w) {
            EXPECT_EQ(w.ActiveStep(), wsFileTypes);
            EXPECT_EQ(ShownTiles(w), QStringList({"imgOffice", "imgVideo", "imgMusic", "imgPhoto"}));
            // The enum value doubles as the index into FileTypeTiles, so the tiles have to stay in
            // the order of TFileType.
            Click(w.FileTypeTiles[static_cast<std::size_t>(c.Type)]);
            EXPECT_EQ(w.ActiveStep(), wsFileLocations);
            locations = ShownTiles(w);
            Click(w.findChild<TOptionTile*>(QLatin1String(c.Location)));
            EXPECT_EQ(w.ActiveStep(), wsReady);
            EXPECT_TRUE(ShownTiles(w).isEmpty());
            EXPECT_TRUE(w.ltGetStarted->isVisibleTo(&w));
            Click(w.imgGetStarted);
        });
        ASSERT_TRUE(choice.has_value()) << c.Location;
        EXPECT_EQ(locations, c.Locations) << c.Location;
        // Every pattern is closed by a semicolon, the last one too, so counting semicolons counts
        // patterns: "*.MDB;*.ADP;" would give 2.
        EXPECT_EQ(choice->Mask.count(QLatin1Char(';')), c.Patterns) << c.Location;
        EXPECT_TRUE(choice->Mask.endsWith(';'));
        EXPECT_TRUE(c.Folder.endsWith('/'));
        EXPECT_EQ(choice->FolderListText, c.Folder + "\n") << c.Location;
    }
    EXPECT_TRUE(WizardMask(ftOffice).startsWith("*.MDB;*.ADP;"));
    // The value 9 is not used by any row above and must give the catch-all mask, not an empty one.
    EXPECT_EQ(WizardMask(static_cast<TFileType>(9)), "*.*");
}

// Goes back to the first step twice, once by Start Over from the ready page and once by Back from
// the locations. The result must hold only the Office mask and the documents folder, with nothing
// left of the music choice.
TEST(Wizard, StartOverForgetsTheFirstChoice)
{
    const std::optional<TWizardChoice> choice = RunWizard([](TfmWizard& w) {
        Click(w.FileTypeTiles[ftMusic]);
        Click(w.findChild<TOptionTile*>("imgMyMusic"));
        EXPECT_EQ(w.lbSearchFor->text(), "Music Files");
        EXPECT_EQ(w.lbSearchIn->text(), "My Music");
        Click(w.lbStartOver);
        EXPECT_EQ(w.ActiveStep(), wsFileTypes);
        EXPECT_FALSE(w.lbStartOver->isVisibleTo(&w));
        Click(w.FileTypeTiles[ftOffice]);
        Click(w.lyBack);
        EXPECT_EQ(w.ActiveStep(), wsFileTypes);
        Click(w.FileTypeTiles[ftOffice]);
        Click(w.findChild<TOptionTile*>("imgMyDoc"));
        Click(w.imgGetStarted);
    });
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->FolderListText, GetDocumentsFolder() + "\n");
    EXPECT_EQ(choice->Mask, WizardMask(ftOffice));
}

TEST(Wizard, TheFolderListKeepsEachFolderOnceAndCanBeEmpty)
{
    const QString a = MakeTempFolder("a");
    const QString b = MakeTempFolder("b");
    // The second answer is the first folder with a slash added. Entries are stored with a trailing
    // slash, so both become the same text and three clicks on Add leave two rows.
    TFolderAnswers panels({a, a + "/", b});
    const std::optional<TWizardChoice> choice = RunWizard([&](TfmWizard& w) {
        Click(w.FileTypeTiles[ftPhoto]);
        Click(w.findChild<TOptionTile*>("imgSpecifyFolders"));
        EXPECT_EQ(w.tcWizard->currentIndex(), 1);
        for (int i = 0; i < 3; ++i)
            w.bAdd->click();
        ASSERT_EQ(w.listSpecifyFolder->count(), 2);
        EXPECT_EQ(w.listSpecifyFolder->item(0)->text(), a + "/");
        EXPECT_EQ(w.listSpecifyFolder->item(1)->text(), b + "/");
        // Remove without a selection says so and removes nothing.
        w.listSpecifyFolder->clearSelection();
        QString told;
        {
            // Answers the message box that opens while the wizard is still running. The inner
            // scope ends this answerer before the wizard is used further.
            TScopedModalAnswerer box(AnswerAs<TAppDialog>([&](TAppDialog& dlg) {
                told = dlg.BodyLabel()->text();
                dlg.Button(1)->click();
            }));
            w.bRemove->click();
        }
        EXPECT_EQ(told, "No items selected. Please select the folder you want to remove.");
        EXPECT_EQ(w.listSpecifyFolder->count(), 2);
        w.listSpecifyFolder->item(0)->setSelected(true);
        w.bRemove->click();
        EXPECT_EQ(w.listSpecifyFolder->count(), 1);
        w.bOK->click();
        EXPECT_EQ(w.tcWizard->currentIndex(), 0);
        EXPECT_EQ(w.lbSearchIn->text(), "Selected Folders");
        Click(w.imgGetStarted);
    });
    EXPECT_EQ(panels.Titles.value(0), "Select Directory");
    ASSERT_TRUE(choice.has_value());
    // The first row was removed, so only b is left, as one line closed by a newline.
    EXPECT_EQ(choice->FolderListText, b + "/\n");

    // OK with no folder added still leads to the ready page, and the choice comes back with a
    // value whose folder list is empty.
    const std::optional<TWizardChoice> empty = RunWizard([](TfmWizard& w) {
        Click(w.FileTypeTiles[ftOffice]);
        Click(w.findChild<TOptionTile*>("imgSpecifyFolders"));
        w.bOK->click();
        EXPECT_EQ(w.ActiveStep(), wsReady);
        EXPECT_EQ(w.lbSearchIn->text(), "Selected Folders");
        Click(w.imgGetStarted);
    });
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->FolderListText.isEmpty());
}

// A file type is picked before closing, so a half-made choice must be dropped and not returned.
TEST(Wizard, TheCloseCrossAnswersNothing)
{
    EXPECT_FALSE(RunWizard([](TfmWizard& w) {
                     Click(w.FileTypeTiles[ftOffice]);
                     Click(w.imgClose);
                 }).has_value());
}
