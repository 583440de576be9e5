// What the application's start-up wires between the local scanners and the
// desktop: the choose-folder panel behind step 1's add buttons and empty
// lists, and the file previews. Only the panel itself is replaced.

#include "Common.PlatformDialogs.h"
#include "TestEnvironment.h"
#include "qvlMain.h"
#include "uAppMain.h"
#include "uAppSettings.h"
#include "uLocalDirectory.h"
#include "uScanEngine.h"
#include "uScanner.Common.Local.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

using korvane::test::MakeTempFolder;

namespace {

// The folder panel answers as told and records what it was asked.
class TFolderPanelStub
{
public:
    // The callback reads Answer at the moment of the call, so a test can change the reply between
    // two clicks without installing a new stub.
    TFolderPanelStub()
    {
        SetFolderPicker([this](const TFolderPickerRequest& ARequest) {
            Requests.push_back(ARequest);
            return Answer;
        });
    }
    ~TFolderPanelStub() { SetFolderPicker({}); }
    // The installed callback holds this object's address, and the destructor removes the picker. A
    // copy would remove it while the original was still in use.
    TFolderPanelStub(const TFolderPanelStub&) = delete;
    TFolderPanelStub& operator=(const TFolderPanelStub&) = delete;

    // Left empty, it stands for a cancelled panel.
    std::optional<QStringList> Answer;
    std::vector<TFolderPickerRequest> Requests;
};

// The application as korvane brings it up: settings, the scan modes, the
// desktop services and the real main window.
class DesktopServicesTest : public ::testing::Test
{
protected:
    // The order matters: settings are reset before start-up reads them, and the main window exists
    // only after CreateForms. A failed ASSERT here keeps the test body from running, so tests can
    // use Form without checking it.
    void SetUp() override
    {
        AppSettings().ResetToDefaults(false);
        TStartupHooks hooks;
        hooks.AskLeftoverSettings = [](const QString&) { return 1; };
        hooks.IsSingleInstance = [] { return true; };
        hooks.StartFinderService = false;
        Startup = std::make_unique<TAppStartup>(QStringList(), hooks);
        ASSERT_TRUE(Startup->Prepare());
        Startup->CreateForms();
        Form = qobject_cast<TfmMain*>(Startup->MainWindow());
        ASSERT_NE(Form, nullptr);
        // The tests click on controls and ask whether they are visible, which needs the window to
        // be on screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form));
        AppSettings().SetScanMode(cmSHA256);
        Root = MakeTempFolder(QStringLiteral("picked"));
        for (const char* folder : {"docs", "music", "tmp"})
            QDir(Root).mkpath(QString::fromLatin1(folder));
    }
    // Form points into what Startup brought up and must not be used after this.
    void TearDown() override { Startup.reset(); }

    // Finds a control by its object name and type. A wrong name is reported with that name, and
    // null goes back to the caller.
    template <typename W = QWidget>
    W* Control(const char* AName) const
    {
        W* control = Form->findChild<W*>(QString::fromLatin1(AName));
        EXPECT_NE(control, nullptr) << AName;
        return control;
    }
    QString Path(const char* ARelative) const { return Root + "/" + QString::fromLatin1(ARelative); }

    std::unique_ptr<TAppStartup> Startup;
    TfmMain* Form = nullptr;
    QString Root;
};

} // namespace

TEST_F(DesktopServicesTest, TheAddButtonsAndAnEmptyListOpenTheFolderPanel)
{
    TFolderPanelStub panel;
    panel.Answer = QStringList{Path("docs"), Path("music")};
    QTest::mouseClick(Control("lbAddInc"), Qt::LeftButton);
    // Fatal, because the next lines index the recorded request.
    ASSERT_EQ(panel.Requests.size(), 1u);
    EXPECT_EQ(panel.Requests[0].Title, "Select Folders");
    EXPECT_TRUE(panel.Requests[0].Multiple);
    // The panel gives paths without a closing slash and the settings hold them with one: "docs"
    // becomes "docs/".
    EXPECT_EQ(Form->ScanSettings().IncludePaths, (QStringList{Path("docs") + "/", Path("music") + "/"}));
    EXPECT_EQ(Control<QListWidget>("lbInclude")->count(), 2);

    // A click on the prompt of the empty exclude list reaches its area.
    panel.Answer = QStringList{Path("tmp")};
    ASSERT_TRUE(Control("lbPromptExclude")->isVisible());
    QTest::mouseClick(Control("lbPromptExclude"), Qt::LeftButton);
    ASSERT_EQ(panel.Requests.size(), 2u);
    EXPECT_EQ(Form->ScanSettings().ExcludePaths, QStringList{Path("tmp") + "/"});

    // A cancelled panel keeps the folders the list had.
    panel.Answer = std::nullopt;
    QTest::mouseClick(Control("imgAddInc"), Qt::LeftButton);
    // The count shows that the panel did open, so the unchanged list comes from the cancel and not
    // from a click that missed.
    EXPECT_EQ(panel.Requests.size(), 3u);
    EXPECT_EQ(Form->ScanSettings().IncludePaths.size(), 2);
}

// Calls the scanner directly, without the window's buttons. SelectFolders appends to the list it
// is given: one earlier folder plus two chosen makes three, with the earlier one first.
TEST_F(DesktopServicesTest, TheLocalPickersKeepTheEarlierFoldersAndAddTheChosenOnes)
{
    TScanner* scanner = ScanEngine().CurrentScanner();
    ASSERT_NE(scanner, nullptr);
    TFolderPanelStub panel;
    TFolders folders;
    folders.push_back(scanner->GetFolderByName("/first"));
    panel.Answer = QStringList{"/second", "/third"};
    scanner->SelectFolders(folders);
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0]->Name(), "/first/");
    EXPECT_EQ(folders[2]->Name(), "/third/");

    panel.Answer = std::nullopt;
    scanner->SelectFolders(folders);
    EXPECT_EQ(folders.size(), 3u) << "cancelling keeps the same folders";
    EXPECT_EQ(scanner->SelectFolder(), nullptr);

    // Two folders are offered although one was asked for; the first is taken and the second
    // ignored.
    panel.Answer = QStringList{"/chosen", "/other"};
    const auto chosen = scanner->SelectFolder();
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->Name(), "/chosen/");
    EXPECT_EQ(panel.Requests.back().Title, "Select Folder");
    EXPECT_FALSE(panel.Requests.back().Multiple);
}

TEST_F(DesktopServicesTest, ALocalFilesPreviewShowsThePicture)
{
    QImage picture(24, 24, QImage::Format_RGB32);
    // Red 200 and green 30 leave a margin of 30 and 40 to the limits checked below, enough for
    // small shifts when the picture is drawn at another size.
    picture.fill(QColor(200, 30, 40));
    const QString path = Path("red.png");
    ASSERT_TRUE(picture.save(path, "PNG"));
    TDirRecord record;
    ASSERT_EQ(LocalDirectory::ReadRecord(path, record), 0);
    // Built from the folder with its closing slash and the record read from disk, which together
    // lead back to red.png.
    TLocalFile item(Root + "/", record);

    TScanner* scanner = ScanEngine().CurrentScanner();
    ASSERT_NE(scanner, nullptr);
    QImage image(12, 12, QImage::Format_ARGB32);
    // Black has no red, so the check on the centre fails if nothing is drawn.
    image.fill(Qt::black);
    scanner->ShowPreview(item, &image);
    const QColor centre = image.pixelColor(6, 6);
    EXPECT_GT(centre.red(), 170) << centre.name().toStdString();
    EXPECT_LT(centre.green(), 70) << centre.name().toStdString();

    scanner->ClearPreview(&image);
    // Opaque white: clearing paints over the picture and doesn't leave the pixel transparent.
    EXPECT_EQ(image.pixel(6, 6), 0xFFFFFFFFu);
}
