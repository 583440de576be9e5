// The Photos library picker as the start-up wires it: the desktop's folder
// panel chooses the package, the application's message box refuses one that
// is no usable library.

#include "../../scanners/library/PhotosLibraryFixture.h"
#include "ModalAnswers.h"
#include "TestEnvironment.h"

#include "Common.PlatformDialogs.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uDesktopServices.h"
#include "uPlatformUtils.h"
#include "uScanner.Photos.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

using namespace korvane::test;
using namespace photos_test;

namespace {

// Compared as a whole with the text of the box's label, so the line break and the doubled
// ampersand count too.
const QString Refusal = QStringLiteral(
    "Unable to access Photos library.\nPlease refer to the Korvane user guide to learn how to grant the application "
    "the necessary permissions in the Mac OS Security && Privacy.");

class PhotosLibraryPicker : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FMainForm.resize(800, 600);
        SetApplicationMainForm(&FMainForm);
        // What the application's start-up installs.
        InstallDesktopServices();
        // The stub goes in after the desktop services, so that it is the picker in force while the
        // rest of the start-up's wiring stays, the message box included.
        SetFolderPicker([this](const TFolderPickerRequest& ARequest) {
            FRequests << ARequest;
            return FAnswer;
        });
        FRoot = MakeTempFolder(QStringLiteral("photos"));
    }
    // The picker holds this fixture's address and the main form is one of its members, so both are
    // withdrawn before the fixture is destroyed.
    void TearDown() override
    {
        SetFolderPicker({});
        SetApplicationMainForm(nullptr);
    }

    // The scanner's picker with the panel answering AChosen; what the
    // message box said, if anything.
    QStringList Pick(const std::optional<QString>& AChosen, std::unique_ptr<TFolder>& AFolder)
    {
        // No value becomes a cancelled panel; a path becomes a confirmed list with one entry.
        FAnswer = AChosen ? std::optional<QStringList>(QStringList{*AChosen}) : std::nullopt;
        QStringList told;
        // The answerer must exist before SelectFolder, which waits for any box it shows. If no box
        // comes, told stays empty, and that is how a silent result is recognised.
        TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& box) {
            told << box.BodyLabel()->text();
            box.Button(1)->click();
        }));
        AFolder = FScanner.SelectFolder();
        return told;
    }

    QWidget FMainForm;
    TScannerPhotos FScanner;
    std::optional<QStringList> FAnswer;
    QList<TFolderPickerRequest> FRequests;
    QString FRoot;
};

} // namespace

TEST_F(PhotosLibraryPicker, OnlyAPackageWhoseDatabaseHoldsTheLibraryTablesIsChosen)
{
    const QString library = FRoot + "/Family.photoslibrary";
    WriteDatabase(library + "/database/Photos.sqlite", {{"A", "IMG_1.jpg", "UUID-1", "Holiday.JPG"}});
    const QString foreign = FRoot + "/Notes.photoslibrary";
    ASSERT_TRUE(QDir().mkpath(foreign + "/database"));
    {
        // This one is a proper SQLite database that lacks the library's tables, so being able to
        // open the file is not enough to pass. It is closed before the scanner looks at it.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(foreign + "/database/Photos.sqlite").constData(), &db), SQLITE_OK);
        Exec(db, "create table notes (id integer primary key, text varchar)");
        Exec(db, "insert into notes (text) values ('not a library')");
        sqlite3_close(db);
    }
    const QString garbage = FRoot + "/Garbage.photoslibrary";
    // The file is 1900 bytes of plain text, so it has content but not the header of an SQLite
    // file.
    WriteFile(garbage + "/database/Photos.sqlite", QByteArray("no database at all ").repeated(100));
    const QString empty = FRoot + "/Empty.photoslibrary";
    ASSERT_TRUE(QDir().mkpath(empty));

    struct TCase
    {
        const char* Name;
        std::optional<QString> Chosen;
        QString Folder;  // empty: none answered
        // Kept apart from Folder because a cancel and a refusal both end without a folder and
        // differ only in the message.
        bool Refused;
    };
    // The last two cases differ in what is on disk: an existing package without a database is
    // refused with the message, while a path that does not exist gives no folder and no message.
    const TCase cases[] = {
        {"cancelled", std::nullopt, QString(), false},
        {"a library", library, library + "/", false},
        {"a database without the library's tables", foreign, QString(), true},
        {"a damaged database", garbage, QString(), true},
        {"no database", empty, QString(), true},
        {"not a folder", FRoot + "/missing.photoslibrary", QString(), false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Cleared for each case, so the size of 1 checked below means one question per case and no
        // second panel after a refusal.
        FRequests.clear();
        std::unique_ptr<TFolder> folder;
        const QStringList told = Pick(c.Chosen, folder);
        // A null folder is turned into an empty string, which matches the cases that expect none.
        // A chosen library comes back with a slash at its end.
        EXPECT_EQ(folder ? folder->Name() : QString(), c.Folder);
        EXPECT_EQ(told, c.Refused ? QStringList{Refusal} : QStringList{});
        ASSERT_EQ(FRequests.size(), 1);
        EXPECT_EQ(FRequests[0].Title, "Photos library");
        EXPECT_EQ(FRequests[0].InitialFolder, GetPicturesFolder());
        EXPECT_FALSE(FRequests[0].Multiple);
    }
}

TEST_F(PhotosLibraryPicker, ALibraryChosenReplacesTheFoldersACancelLeavesThem)
{
    const QString library = FRoot + "/Family.photoslibrary";
    // The library has no pictures at all and must still be accepted, since the choice depends on
    // the tables and not on their rows.
    WriteDatabase(library + "/database/Photos.sqlite", {});
    TFolders folders;
    // This package is not on disk. GetFolderByName still gives a folder for it, so the cancel
    // below has something to preserve.
    folders.push_back(FScanner.GetFolderByName(FRoot + "/Earlier.photoslibrary"));

    FAnswer = std::nullopt;
    FScanner.SelectFolders(folders);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->Name(), FRoot + "/Earlier.photoslibrary/");

    // The count stays at 1 because the chosen library takes the place of the earlier one. The
    // local scanners' SelectFolders adds to its list instead.
    FAnswer = QStringList{library};
    FScanner.SelectFolders(folders);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0]->Name(), library + "/");
}
