// What the application's start-up wires between the local scanners and the
// desktop: the choose-folder panel behind step 1's add buttons and empty
// lists, and the file previews. Only the panel itself is replaced.

#include "Common.AppLog.h"
#include "Common.PlatformDialogs.h"
#include "ModalAnswers.h"
#include "ScanWindowTestSupport.h"
#include "TestEnvironment.h"
#include "qvlMain.h"
#include "uAppDialog.h"
#include "uAppMain.h"
#include "uAppSettings.h"
#include "uLocalDirectory.h"
#include "uScanEngine.h"
#include "qvlOpenWith.h"
#include "uAppForms.h"
#include "uPlatformUtils.h"
#include "uScanner.Common.Local.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

using korvane::test::AnswerAs;
using korvane::test::MakeTempFolder;

namespace {

// The folder panel answers as told and records what it was asked.
class TFolderPanelStub
{
public:
    // The lambda keeps this stub's address and reads Answer when the panel is asked, so a test can
    // change Answer between two clicks. That address is also why copying is deleted: a copy would
    // not be the object the installed picker writes to.
    TFolderPanelStub()
    {
        SetFolderPicker([this](const TFolderPickerRequest& ARequest) {
            Requests.push_back(ARequest);
            return Answer;
        });
    }
    // The body of a destructor runs before the members go, so the picker is taken out while Answer
    // and Requests still exist. It leaves an empty picker and does not put back an earlier one, so
    // two stubs must not overlap.
    ~TFolderPanelStub() { SetFolderPicker({}); }
    TFolderPanelStub(const TFolderPanelStub&) = delete;
    TFolderPanelStub& operator=(const TFolderPanelStub&) = delete;

    // No value stands for a cancelled panel. That is also the starting state, so a test that sets
    // nothing gets a cancel.
    std::optional<QStringList> Answer;
    std::vector<TFolderPickerRequest> Requests;
};

// The application as korvane brings it up: settings, the scan modes, the
// desktop services and the real main window.
class DesktopServicesTest : public ::testing::Test
{
protected:
    // A failed ASSERT in here makes GoogleTest skip the test body but still run TearDown, so the
    // tests can use Form without checking it again. The order matters: settings go back to their
    // defaults before the start-up reads them, and Prepare has to succeed before the forms are
    // created.
    void SetUp() override
    {
        AppSettings().ResetToDefaults(false);
        TStartupHooks hooks;
        // The hooks answer at once what start-up would otherwise have to ask or find out, so the
        // result does not depend on leftover settings or on another running instance.
        hooks.AskLeftoverSettings = [](const QString&) { return 1; };
        hooks.IsSingleInstance = [] { return true; };
        hooks.StartFinderService = false;
        Startup = std::make_unique<TAppStartup>(QStringList(), hooks);
        ASSERT_TRUE(Startup->Prepare());
        Startup->CreateForms();
        Form = qobject_cast<TfmMain*>(Startup->MainWindow());
        ASSERT_NE(Form, nullptr);
        // The tests click on child widgets and check isVisible, which is true for a child only
        // while its window is shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form));
        AppSettings().SetScanMode(cmSHA256);
        // The folders are really made on disk, so the paths the stub hands over exist as they
        // would after a choice in the real panel.
        Root = MakeTempFolder(QStringLiteral("picked"));
        for (const char* folder : {"docs", "music", "tmp"})
            QDir(Root).mkpath(QString::fromLatin1(folder));
    }
    // Form is a plain pointer obtained from Startup, so nothing may use it after this reset.
    void TearDown() override { Startup.reset(); }

    // Finds a child by object name and by type, QWidget unless the caller needs more. It reports
    // with EXPECT because ASSERT cannot be used in a function that returns a value; a wrong name
    // or type therefore still returns null to the caller.
    template <typename W = QWidget>
    W* Control(const char* AName) const
    {
        W* control = Form->findChild<W*>(QString::fromLatin1(AName));
        EXPECT_NE(control, nullptr) << AName;
        return control;
    }
    // Gives the path without a slash at its end, as in Root + "/docs". The tests add the slash
    // themselves where the application is expected to store one.
    QString Path(const char* ARelative) const { return Root + "/" + QString::fromLatin1(ARelative); }

    std::unique_ptr<TAppStartup> Startup;
    TfmMain* Form = nullptr;
    QString Root;
};

} // namespace

TEST_F(DesktopServicesTest, TheAddButtonsAndAnEmptyListOpenTheFolderPanel)
{
    TFolderPanelStub panel;
    // The panel answers without slashes at the end, while the settings below hold each folder with
    // one. The same two folders must also appear as two rows in the list widget.
    panel.Answer = QStringList{Path("docs"), Path("music")};
    QTest::mouseClick(Control("lbAddInc"), Qt::LeftButton);
    ASSERT_EQ(panel.Requests.size(), 1u);
    EXPECT_EQ(panel.Requests[0].Title, "Select Folders");
    EXPECT_TRUE(panel.Requests[0].Multiple);
    EXPECT_EQ(Form->ScanSettings().IncludePaths, (QStringList{Path("docs") + "/", Path("music") + "/"}));
    EXPECT_EQ(Control<QListWidget>("lbInclude")->count(), 2);

    // A click on the prompt of the empty exclude list reaches its area.
    panel.Answer = QStringList{Path("tmp")};
    ASSERT_TRUE(Control("lbPromptExclude")->isVisible());
    // The request count rises from 1 to 2, so the click did reach the panel, and the folder must
    // land in the exclude paths and not in the include paths.
    QTest::mouseClick(Control("lbPromptExclude"), Qt::LeftButton);
    ASSERT_EQ(panel.Requests.size(), 2u);
    EXPECT_EQ(Form->ScanSettings().ExcludePaths, QStringList{Path("tmp") + "/"});

    // A cancelled panel keeps the folders the list had.
    panel.Answer = std::nullopt;
    // This is a second control for the include list. The count of three requests matters here:
    // without it, a click that reached nothing would also leave the two folders in place and look
    // like a cancel.
    QTest::mouseClick(Control("imgAddInc"), Qt::LeftButton);
    EXPECT_EQ(panel.Requests.size(), 3u);
    EXPECT_EQ(Form->ScanSettings().IncludePaths.size(), 2);
}

TEST_F(DesktopServicesTest, TheLocalPickersKeepTheEarlierFoldersAndAddTheChosenOnes)
{
    // The scanner stays with the engine; the test borrows the pointer and must not delete it.
    TScanner* scanner = ScanEngine().CurrentScanner();
    ASSERT_NE(scanner, nullptr);
    TFolderPanelStub panel;
    TFolders folders;
    // None of these folders has to exist, because the checks look at names alone. The name comes
    // back with a slash at its end: "/first" becomes "/first/".
    folders.push_back(scanner->GetFolderByName("/first"));
    panel.Answer = QStringList{"/second", "/third"};
    scanner->SelectFolders(folders);
    // One earlier folder and two chosen ones make three, in that order, so index 0 is still the
    // earlier folder and index 2 the last one chosen.
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0]->Name(), "/first/");
    EXPECT_EQ(folders[2]->Name(), "/third/");

    panel.Answer = std::nullopt;
    scanner->SelectFolders(folders);
    EXPECT_EQ(folders.size(), 3u) << "cancelling keeps the same folders";
    // With a single folder there is no earlier value to keep, so a cancel is reported as null and
    // callers have to check for it.
    EXPECT_EQ(scanner->SelectFolder(), nullptr);

    // Two folders are answered to a request for one: the first is taken and the second dropped.
    // Requests.back() is the request of this last call, which must also have asked for a single
    // choice.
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
    picture.fill(QColor(200, 30, 40));
    const QString path = Path("red.png");
    ASSERT_TRUE(picture.save(path, "PNG"));
    TDirRecord record;
    // A result of 0 means the record was read. The item is then built from the folder, with its
    // slash, and that record, so both must describe the same file.
    ASSERT_EQ(LocalDirectory::ReadRecord(path, record), 0);
    TLocalFile item(Root + "/", record);

    TScanner* scanner = ScanEngine().CurrentScanner();
    ASSERT_NE(scanner, nullptr);
    // The target is half the picture's size and starts black, so a reddish centre can come only
    // from drawing the file.
    QImage image(12, 12, QImage::Format_ARGB32);
    image.fill(Qt::black);
    scanner->ShowPreview(item, &image, {});
    const QColor centre = image.pixelColor(6, 6);
    // The limits leave room for scaling: the picture has red 200 and green 30, and the checks ask
    // for more than 170 and less than 70. An untouched black image fails on red, a white one on
    // green.
    EXPECT_GT(centre.red(), 170) << centre.name().toStdString();
    EXPECT_LT(centre.green(), 70) << centre.name().toStdString();

    scanner->ClearPreview(&image);
    // The value is opaque white, so clearing must paint over the picture and not leave it or make
    // it transparent.
    EXPECT_EQ(image.pixel(6, 6), 0xFFFFFFFFu);
}

TEST_F(DesktopServicesTest, OpenWithOffersTheTypesApplicationsAndStartsTheChosenOneWithTheFile)
{
    // A recorder application for text files, and one for pictures only.
    const QString applications = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/applications";
    const QString script = Root + "/recorder.sh";
    const QString record = Root + "/recorded.txt";
    // The script writes the number of its arguments and then each one on its own line. It writes
    // to a ".part" file and renames it at the end, so once the record exists it is complete and
    // the wait below cannot read half of it.
    korvane::test::WriteFile(script, ("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record + ".part' && mv '" + record
                                      + ".part' '" + record + "'\n")
                                         .toUtf8());
    // The desktop entry names the script itself as the program, so it must be executable.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    korvane::test::WriteFile(applications + "/korvane-test-recorder.desktop",
                             ("[Desktop Entry]\nType=Application\nName=Test Recorder\nMimeType=text/plain;\nExec=\""
                              + script + "\" --from-desktop %f\n")
                                 .toUtf8());
    // This entry accepts PNG files alone, so it must be missing from the list offered for a text
    // file.
    korvane::test::WriteFile(applications + "/korvane-test-pictures.desktop",
                             "[Desktop Entry]\nType=Application\nName=Test Pictures\nMimeType=image/png;\nExec=false %f\n");
    // The space, the quotes, $HOME and the semicolon would each be changed or split by a shell, so
    // the name shows whether one came between.
    const QString file = Root + "/notes with 'quotes' $HOME;.txt";
    korvane::test::WriteFile(file, "plain text\n");

    QStringList offered;
    {
        // The answerer has to be in place before OpenFileWith, which does not return until its
        // dialog is closed. The loop runs to the end even after a match, so that offered holds the
        // whole list for the checks below.
        TScopedModalAnswerer answer(AnswerAs<TfmOpenWith>([&](TfmOpenWith& dialog) {
            for (int i = 0; i < dialog.lbApplications->count(); ++i) {
                offered << dialog.lbApplications->item(i)->text();
                if (offered.back() == "Test Recorder")
                    dialog.lbApplications->setCurrentRow(i);
            }
            dialog.btnOpen->click();
        }));
        OpenFileWith(file);   // what the scanners call for "Open with ..."
    }
    EXPECT_TRUE(offered.contains("Test Recorder")) << offered.join(", ").toStdString();
    EXPECT_FALSE(offered.contains("Test Pictures"));
    // The recorder runs as a process of its own and may finish after OpenFileWith has returned,
    // hence the wait of up to ten seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(record); }, 10000));
    // The file reached the program as one argument, untouched by any shell.
    EXPECT_EQ(QString::fromUtf8(korvane::test::ReadFile(record)), "2\n--from-desktop\n" + file + "\n");
}

// The start-up wires the desktop's refusals to the message box: "File
// properties", "Open file location" and "Open Trash" never end in nothing.
TEST_F(DesktopServicesTest, WhatTheDesktopCannotShowIsSaidInAWarningBox)
{
    const QString path = korvane::test::WriteFile(Path("report.txt"), "text");
    TDirRecord record;
    ASSERT_EQ(LocalDirectory::ReadRecord(path, record), 0);
    TLocalFile item(Root + "/", record);
    TScanner* scanner = ScanEngine().CurrentScanner();
    ASSERT_NE(scanner, nullptr);

    // The scope records what the desktop is asked and, with false, lets every attempt fail, so
    // each call has to go through its whole chain of fallbacks.
    korvane::test::TRecordingLauncherScope desktop(false);   // nothing answers
    QStringList told;
    // One answerer serves all three boxes, and told collects their texts in the order of the
    // calls. It is declared before the answerer because the lambda writes to it.
    TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& box) {
        told << box.BodyLabel()->text();
        box.Button(1)->click();
    }));
    scanner->ShowProperties(item);
    scanner->ShowFileLocation(item);
    scanner->ShowTrashFolder(nullptr);
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files";
    EXPECT_EQ(told, QStringList({"Korvane could not show the properties of \"" + path
                                     + "\": no file manager or other program answered.",
                                 "Korvane could not open the folder \"" + Root
                                     + "\": no file manager or other program answered.",
                                 "Korvane could not open the Trash (\"" + trash
                                     + "\"): no file manager or other program answered."}));
    // Each asked the desktop first, and then the system opener for the folder.
    EXPECT_TRUE(desktop.Calls.contains("properties " + path));
    EXPECT_TRUE(desktop.Calls.contains("open " + Root + "/"));
    EXPECT_TRUE(desktop.Calls.contains("open trash:///"));
}

TEST_F(DesktopServicesTest, ViewLogThatNothingOpensIsSaidAndTheBoxStaysUp)
{
    // The log goes to a temporary folder and is committed before the box opens, so there is a real
    // file name for the link to open.
    AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), korvane::test::MakeTempFolder("logs"), 0,
                        TLogLevel::All);
    AppLog().WriteLog(QStringLiteral("Starting"), TLogLevel::All);
    AppLog().Commit();
    const QString log = AppLog().LogFileName();
    ASSERT_FALSE(log.isEmpty());

    korvane::test::TRecordingLauncherScope desktop(false);   // nothing answers
    QStringList told;
    int answer = -1;
    // The same lambda answers two boxes. The failure box shows the log link and takes the first
    // branch; the warning that follows the click has no visible link, so it takes the second,
    // where its text is kept and it is closed.
    TScopedModalAnswerer answerer(AnswerAs<TAppDialog>([&](TAppDialog& box) {
        if (box.ViewLogLink()->isVisible()) {
            box.ViewLogLink()->click();
            EXPECT_TRUE(box.isVisible()) << "the failure box stays up for its answer";
            box.Button(2)->click();
        } else {
            told << box.BodyLabel()->text();
            box.Button(1)->click();
        }
    }));
    TChkState state = dcsHidden;
    // With the captions "Retry" and "Abort", the lambda's Button(2) is "Abort", and its number
    // must come back as the answer. The warning box closed with button 1 in between must not
    // change that.
    answer = TAppDialog::ShowDialogEx(nullptr, mtError, "1 of 2 files were not deleted", "Reasons", {"Retry", "Abort"},
                                      2, QString(), state, true);
    EXPECT_EQ(answer, 2);
    EXPECT_EQ(told, QStringList{"Korvane could not open \"" + log + "\": no program answered."});
    EXPECT_EQ(desktop.Calls.first(), "open " + log);
}

// This needs neither the window nor the fixture, because the command line is worked out from the
// text of the Exec entry and the file name alone.
TEST(DesktopApplications, TheExecLineGivesTheProgramAndTheFileAsOneArgument)
{
    const QString file = "/data/a b \"c\".txt";
    // Quotes keep "/opt/My App/run" together, and "100%%" becomes "100%". The codes %c, %i and %k
    // yield nothing, so "--name=%c" shrinks to "--name="; as that line has no file code, the file
    // is added at the end. With both %F and %f the file is still given once.
    const struct
    {
        const char* Exec;
        // An empty list means the entry cannot be used, as with a quote that is not closed. No
        // partial command is returned.
        QStringList Command;
    } cases[] = {
        {"gedit %U", {"gedit", file}},
        {"\"/opt/My App/run\" --new-window %f", {"/opt/My App/run", "--new-window", file}},
        {"viewer --name=%c %i %k", {"viewer", "--name=", file}},
        {"tool 100%% %F %f", {"tool", "100%", file}},
        {"\"unclosed %f", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CommonDesktopApps::CommandLineFor(QString::fromUtf8(c.Exec), file), c.Command) << c.Exec;
}
