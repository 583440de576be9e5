/*
 * Drives the first step of the main window, where the user picks the scan mode, the folders, the
 * file masks and the size limits, and checks both what the window shows and what reaches the
 * settings. Stub scanners are registered in a private engine before the window is built over it,
 * and a stub folder panel or a modal answerer stands in for the user wherever a dialog would open.
 * Folders travel from a click or a drop through the current scanner into a list, and from there
 * into that scanner's own settings section. The settings object is shared by the process, so each
 * test begins by resetting it. The last tests check the size arithmetic and the number box without
 * a window.
 */
#include "Common.PlatformDialogs.h"
#include "ModalAnswers.h"
#include "TestEnvironment.h"
#include "TestLog.h"
#include "qvlFileMask.h"
#include "qvlMain.SizeLimits.h"
#include "qvlMain.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uNumberBox.h"
#include "uScanEngine.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVariantAnimation>
#include <gtest/gtest.h>

using namespace korvane::test;

namespace {

// The sizes are 64-bit because the tests go up to 2 * 1024 * GB, far beyond what 32 bits can hold.
constexpr qint64 KB = 1024;
constexpr qint64 MB = 1024 * KB;
constexpr qint64 GB = 1024 * MB;

// A folder named by its path with a trailing "/", shown without it, so the
// lists must keep names and display names apart.
class TStepFolder final : public TFolder
{
public:
    explicit TStepFolder(const QString& APath)
        : TFolder(APath.endsWith('/') ? APath : APath + '/')
    {
    }
    // Cutting one character is right because the constructor makes sure the name ends in "/". The
    // list shows "/x/docs" while the settings keep "/x/docs/".
    QString DisplayName() const override { return FName.chopped(1); }
    bool Exists() const override { return QFileInfo(FName).isDir(); }
};

// A scanner as step 1 uses it: folders by name, its own picker (the
// platform's folder panel), dropped local folders. Scanner N keeps its
// settings in "StepN.Settings".
template <int N, bool Local = true>
class TStepScanner final : public TScanner
{
public:
    QString GetName() override { return QStringLiteral("Step%1").arg(N); }
    // An empty name gives no folder at all, so the slash added by TStepFolder cannot turn it into
    // the root "/".
    std::unique_ptr<TFolder> GetFolderByName(const QString& AName) override
    {
        return AName.isEmpty() ? nullptr : std::make_unique<TStepFolder>(AName);
    }
    // The stubs offer the same features except for sfLocalFS, which depends on the Local
    // parameter. The tests use that difference to tell a scanner of local folders from one whose
    // folders are not on disk.
    TScannerFeatures SupportedFeatures() override
    {
        TScannerFeatures features{sfDragDrop, sfFileMask, sfFileSizeLimits, sfThreshold, sfScanSubdirs};
        if (Local)
            features.Include(sfLocalFS);
        return features;
    }
    void SelectFolders(TFolders& AFolders) override
    {
        QStringList chosen;
        // A cancelled panel returns before the list is touched, so what was chosen earlier stays.
        if (!SelectDirectories(QStringLiteral("Select Folders"), QString(), &chosen, true))
            return;
        for (const QString& path : chosen)
            AFolders.push_back(GetFolderByName(path));
    }
    bool CheckValidDragDropData(const QMimeData* AData) override
    {
        // The order of the checks matters: first() may be called only on a list that is not empty,
        // which hasUrls settles beforehand. Only the first address is looked at.
        return AData != nullptr && AData->hasUrls() && AData->urls().first().isLocalFile();
    }
};

// Installs a stub folder panel for one test and counts its uses.
class TPickerStub
{
public:
    // An answer without a value plays a cancelled panel, a list plays the folders chosen. The
    // installed function holds a pointer to this object, so the stub has to live as long as a
    // click may reach it.
    explicit TPickerStub(std::optional<QStringList> Answer) : FAnswer(std::move(Answer))
    {
        SetFolderPicker([this](const TFolderPickerRequest& Request) {
            ++Calls;
            Multiple = Request.Multiple;
            return FAnswer;
        });
    }
    // Takes the function out again, so that no later call reaches a destroyed stub.
    ~TPickerStub() { SetFolderPicker({}); }
    int Calls = 0;
    bool Multiple = false;

private:
    std::optional<QStringList> FAnswer;
};

// Gives each test a fresh engine with four stub scanners and a window over it. The scanners'
// numbers are their settings sections: 1 for SHA256, 2 for standard, 3 for music and 4 for
// DropBox, the one that is not local.
class Step1Test : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order counts: the settings go back to their defaults first and the scanners are
        // registered next, because the window built last shows the mode and the folders it finds
        // there.
        AppSettings().ResetToDefaults(false);
        Engine.Registry().AddScanner(cmSHA256, ScannerClass<TStepScanner<1>>());
        Engine.Registry().AddScanner(cmStandard, ScannerClass<TStepScanner<2>>());
        Engine.Registry().AddScanner(cmMusic, ScannerClass<TStepScanner<3>>());
        Engine.Registry().AddScanner(cmDropBox, ScannerClass<TStepScanner<4, false>>());
        Root = MakeTempFolder("step1");
        for (const char* folder : {"photos/2024", "music", "docs", "tmp"})
            QDir(Root).mkpath(folder);
        Form = std::make_unique<TfmMain>(CreateMainFormEngine(Engine));
    }
    // The window is built over the engine, so it is destroyed while the engine still exists.
    void TearDown() override { Form.reset(); }

    template <typename W = QWidget>
    W* Control(const char* Name) const
    {
        W* control = Form->findChild<W*>(QString::fromLatin1(Name));
        EXPECT_NE(control, nullptr) << Name;
        return control;
    }
    // Returns the texts as the user sees them, without the trailing "/". StoredFolders returns the
    // names as saved, with it.
    QStringList Shown(const char* List) const
    {
        QStringList names;
        const auto* list = Control<QListWidget>(List);
        for (int i = 0; i < list->count(); ++i)
            names << list->item(i)->text();
        return names;
    }
    QString Path(const char* Relative) const { return Root + "/" + Relative; }
    // Sends a mouse release straight to the widget, so it works on a window that was never shown.
    // No press comes before it, which means the areas clicked this way have to react to the
    // release.
    static void Click(QWidget* Target)
    {
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), Target->mapToGlobal(QPointF(2, 2)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(Target, &release);
    }
    // Drags local folders onto Target and drops them there; answers whether
    // the drag was accepted.
    static bool DropFolders(QWidget* Target, const QStringList& Paths, bool* ArrowsRan = nullptr)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : Paths)
            urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        // The event keeps a pointer to the mime data and not a copy. That is fine here because
        // sendEvent returns only after the widget has handled the event, while the data is still
        // in scope.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Target, &enter);
        // The arrows run only between entering and dropping, so their state has to be read here,
        // before the drop is sent.
        if (ArrowsRan != nullptr) {
            *ArrowsRan = false;
            for (auto* animation : Target->window()->findChildren<QVariantAnimation*>())
                *ArrowsRan = *ArrowsRan || animation->state() == QAbstractAnimation::Running;
        }
        // Qt delivers no drop to a widget that refused the drag, so none is sent here either.
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Target, &drop);
        return true;
    }
    static bool AnyArrowRunning(QWidget* Window)
    {
        for (auto* animation : Window->findChildren<QVariantAnimation*>())
            if (animation->state() == QAbstractAnimation::Running)
                return true;
        return false;
    }
    static QStringList StoredFolders(int Scanner, const char* Key)
    {
        return AppSettings().GetFolders(QStringLiteral("Step%1.Settings").arg(Scanner), QString::fromLatin1(Key));
    }

    TScanEngine Engine{std::chrono::milliseconds(0)};
    QString Root;
    std::unique_ptr<TfmMain> Form;
};

} // namespace

// ---- Scan-mode menu ----

TEST_F(Step1Test, TheModeMenuOffersTheRegisteredModesStandardFirst)
{
    auto* menu = Control<QMenu>("pmScanMode");
    // Stands in for opening the menu, which would otherwise have to pop up on screen. The items
    // are read after this signal, once the menu has had its chance to update them.
    emit menu->aboutToShow();
    QStringList visible;
    QString checked;
    for (QAction* action : menu->actions()) {
        if (action->isVisible())
            visible << action->objectName();
        if (action->isChecked())
            checked = action->objectName();
    }
    // SHA256 was registered before the standard mode, so the expected order is the menu's own and
    // not that of registration. Modes without a scanner stay hidden.
    EXPECT_EQ(visible, (QStringList{"miScanStandard", "miScanSHA256", "miScanMusic", "miScanDropbox"}));
    EXPECT_EQ(checked, "miScanSHA256");
    EXPECT_EQ(Form->ScanModeName(), "SHA256 checksum + File size");

    const int width = Control("btnScanMode")->minimumWidth();
    menu->findChild<QAction*>("miScanMusic")->trigger();
    EXPECT_EQ(AppSettings().ScanMode(), cmMusic);
    EXPECT_EQ(Engine.CurrentScanMode(), cmMusic);
    EXPECT_EQ(Control<QToolButton>("btnScanMode")->text(), "Scan Mode: Music scan");
    EXPECT_EQ(Control("btnScanMode")->minimumWidth(), width) << "the button keeps its size";
    EXPECT_EQ(Control<QLabel>("lbThreshold")->text(), "Sensitivity:");
}

TEST_F(Step1Test, TheAreaCaptionsFollowTheMode)
{
    // The DropBox stub supports drag and drop but has no local folders. Its include prompt asks
    // for a click instead of a drop, while the exclude caption is the same in all three modes.
    struct TCase { TComparisonMode Mode; const char* IncludePrompt; const char* ExcludeAdd; };
    const TCase cases[] = {
        {cmSHA256, "Drop folders or drives here to INCLUDE in the scan", "Add a folder or drive to exclude from the scan"},
        {cmDropBox, "Click here to INCLUDE folder in the scan", "Add a folder or drive to exclude from the scan"},
        {cmStandard, "Drop folders or drives here to INCLUDE in the scan",
         "Add a folder or drive to exclude from the scan"},
    };
    for (const TCase& c : cases) {
        AppSettings().SetScanMode(c.Mode);
        EXPECT_EQ(Control<QLabel>("lbPromptInclude")->text(), c.IncludePrompt) << c.Mode;
        EXPECT_EQ(Control<QLabel>("lbAddExc")->text(), c.ExcludeAdd) << c.Mode;
    }
}

TEST_F(Step1Test, AModeChangeDropsTheOldResultsWithoutAnUndoEntry)
{
    // An entry of the old mode: undoing it through the new mode's scanner
    // would act on files the new scanner never found.
    Engine.UndoStack().Push(TActionInfo{raMoveToTrash, {}});
    // The default mode is SHA256, so this is a real change of mode. The undo stack must be empty
    // afterwards: the old entry is gone and clearing the results has not pushed one of its own.
    AppSettings().SetScanMode(cmStandard);
    EXPECT_TRUE(Engine.UndoStack().Entries().empty());
    EXPECT_TRUE(Engine.Results().Files().empty());
}

// ---- Folder lists ----

TEST_F(Step1Test, ThePickerAddsSeveralFoldersAndTheListKeepsTheirNames)
{
    TPickerStub picker(QStringList{Path("docs"), Path("music")});
    // One click opens the panel once and asks for several folders, and both answers land in the
    // list in the order they were given.
    Click(Control("lbAddInc"));
    EXPECT_EQ(picker.Calls, 1);
    EXPECT_TRUE(picker.Multiple);
    EXPECT_EQ(Shown("lbInclude"), (QStringList{Path("docs"), Path("music")}));
    EXPECT_FALSE(Control("lbPromptInclude")->isVisibleTo(Form.get()));
    Form->SaveSettingsFromUI();
    // The saved names end in "/" although the list shows them without it. Saving from the
    // displayed texts would lose the slash.
    EXPECT_EQ(StoredFolders(1, "IncludeFolders"), (QStringList{Path("docs") + "/", Path("music") + "/"}));
    EXPECT_EQ(Form->ScanSettings().IncludePaths, (QStringList{Path("docs") + "/", Path("music") + "/"}));

    // The empty exclude area picks on a click; a cancelled panel adds nothing.
    TPickerStub cancelled(std::nullopt);
    Click(Control("rectExclude"));
    EXPECT_EQ(cancelled.Calls, 1);
    EXPECT_TRUE(Shown("lbExclude").isEmpty());
    // The second stub has replaced the first, so this click is answered with a cancel as well and
    // the list keeps its two folders.
    Click(Control("imgAddInc"));
    EXPECT_EQ(Shown("lbInclude").size(), 2);
}

TEST_F(Step1Test, AClickBesideTheItemsPicksFoldersAClickOnAnItemDoesNot)
{
    // The clicks below are aimed at item rectangles and at the viewport's height, which have
    // proper values only once the window is laid out.
    Form->show();
    {
        TPickerStub picker(QStringList{Path("docs")});
        // This stub lives only in its block, so its destructor clears the panel before the next
        // stub installs its own. In the other order the second stub would be taken out.
        Click(Control("rectInclude"));
    }
    auto* list = Control<QListWidget>("lbInclude");
    TPickerStub picker(QStringList{Path("tmp")});
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    auto* timer = Form->findChild<QTimer*>("SourceTimer");
    EXPECT_FALSE(timer->isActive());
    // Three pixels above the lower edge lies well below the single item, so the click meets the
    // list but no item. It starts the timer instead of opening the panel at once.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(10, list->viewport()->height() - 3));
    ASSERT_TRUE(timer->isActive());
    // The timer fires once its 250 ms have passed.
    for (int i = 0; i < 200 && picker.Calls == 0; ++i)
        QTest::qWait(25);
    EXPECT_EQ(picker.Calls, 1);
    EXPECT_FALSE(timer->isActive());
    EXPECT_EQ(Shown("lbInclude"), (QStringList{Path("docs"), Path("tmp")}));
}

TEST_F(Step1Test, DroppedFoldersAreAddedAndFoldedIntoTheirParents)
{
    bool arrows = false;
    // The subfolder is added first so that the next drop has something to fold: "photos" covers
    // "photos/2024" and takes its place.
    EXPECT_TRUE(DropFolders(Control("rectInclude"), {Path("photos/2024")}, &arrows));
    EXPECT_TRUE(arrows) << "the drop arrows move while something is dragged over";
    EXPECT_FALSE(AnyArrowRunning(Form.get()));
    EXPECT_EQ(Shown("lbInclude"), QStringList{Path("photos/2024")});
    // A parent of a listed folder replaces it, a folder given again is kept once.
    EXPECT_TRUE(DropFolders(Control<QListWidget>("lbInclude")->viewport(), {Path("photos"), Path("photos")}));
    EXPECT_EQ(Shown("lbInclude"), QStringList{Path("photos")});
    EXPECT_TRUE(DropFolders(Control("rectExclude"), {Path("tmp")}));
    EXPECT_EQ(Shown("lbExclude"), QStringList{Path("tmp")});
}

// Two refusals with different causes: plain text carries no address at all, and the web address is
// not a local file. In both cases the arrows must stay still or the drag unaccepted.
TEST_F(Step1Test, DataTheScannerRefusesIsNotAccepted)
{
    QMimeData text;
    text.setText("not a folder");
    QDragEnterEvent enter(QPoint(5, 5), Qt::LinkAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Control("rectInclude"), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_FALSE(AnyArrowRunning(Form.get()));
    QMimeData remote;
    remote.setUrls({QUrl("https://example.com/folder")});
    QDragEnterEvent enterRemote(QPoint(5, 5), Qt::LinkAction, &remote, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Control("rectInclude"), &enterRemote);
    EXPECT_FALSE(enterRemote.isAccepted());
    // Sent although the drag was refused, to show that the drop checks its data itself and does
    // not rely on the earlier answer.
    QDropEvent drop(QPointF(5, 5), Qt::LinkAction, &remote, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Control("rectInclude"), &drop);
    EXPECT_TRUE(Shown("lbInclude").isEmpty());
}

TEST_F(Step1Test, KeysSelectAllAndRemoveTheSelectedFolders)
{
    ASSERT_TRUE(DropFolders(Control("rectInclude"), {Path("docs"), Path("music"), Path("tmp")}));
    auto* list = Control<QListWidget>("lbInclude");
    // Starts from a known selection, as adding folders may have selected some. Delete must then
    // remove "music" alone.
    list->clearSelection();
    list->item(1)->setSelected(true);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(Shown("lbInclude"), (QStringList{Path("docs"), Path("tmp")}));
    EXPECT_TRUE(list->item(1)->isSelected()) << "the last item is selected after a removal";
    EXPECT_FALSE(list->item(0)->isSelected());
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list->selectedItems().size(), 2);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_TRUE(Shown("lbInclude").isEmpty());
    EXPECT_TRUE(Control("lbPromptInclude")->isVisibleTo(Form.get()));
    // An empty list lets the mouse through, so that a click or a drop reaches the area beneath it,
    // where the prompt is.
    EXPECT_TRUE(list->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST_F(Step1Test, TheRemoveMarkOfASelectedFolderRemovesTheSelection)
{
    Form->show();
    ASSERT_TRUE(DropFolders(Control("rectInclude"), {Path("docs"), Path("music")}));
    auto* list = Control<QListWidget>("lbInclude");
    list->clearSelection();
    list->item(0)->setSelected(true);
    const QRect row = list->visualItemRect(list->item(0));
    // The mark sits at the row's left; on an unselected row the place is empty.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 10, row.center().y()));
    QApplication::processEvents();
    EXPECT_EQ(Shown("lbInclude"), QStringList{Path("music")});
}

TEST_F(Step1Test, ClearingAListAsksFirstAndAnEmptyListAsksNothing)
{
    ASSERT_TRUE(DropFolders(Control("rectInclude"), {Path("docs")}));
    int asked = 0;
    // The handler holds this variable by reference, so changing it between the clicks changes the
    // answer: 2 is No and 1 is Yes.
    int answer = 2;
    QString question;
    TScopedModalAnswerer answerer(AnswerAs<TAppDialog>([&](TAppDialog& d) {
        ++asked;
        auto& dialog = d;
        question = dialog.BodyLabel()->text();
        dialog.Button(answer)->click();
    }));
    Control<QToolButton>("imgClearList")->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(question, "Are you sure you want to clear the \"Include in the scan\" list?");
    EXPECT_EQ(Shown("lbInclude").size(), 1) << "answered No";
    answer = 1;
    Control<QToolButton>("imgClearList")->click();
    EXPECT_TRUE(Shown("lbInclude").isEmpty());
    Control<QToolButton>("imgClearList")->click();
    Control<QToolButton>("imgClearExcludeList")->click();
    // Four clicks but two questions: by the last two, both lists were empty and there was nothing
    // to confirm.
    EXPECT_EQ(asked, 2);
}

// ---- Per-mode settings ----

TEST_F(Step1Test, EachModeKeepsItsOwnStepOne)
{
    // Fills both lists, both masks and a limit in the first mode, switches away and comes back.
    // The lists and masks must return as they were, while the size limit is the same in each mode.
    ASSERT_TRUE(DropFolders(Control("rectInclude"), {Path("docs"), Path("music")}));
    ASSERT_TRUE(DropFolders(Control("rectExclude"), {Path("tmp")}));
    Control<QLineEdit>("edIncFileTypes")->setText("*.PDF;");
    Control<QLineEdit>("edExcFileTypes")->setText("*.TMP;");
    Form->SetMinFileSize(10 * KB);

    AppSettings().SetScanMode(cmStandard);
    EXPECT_TRUE(Shown("lbInclude").isEmpty());
    EXPECT_TRUE(Shown("lbExclude").isEmpty());
    EXPECT_EQ(Control<QLineEdit>("edIncFileTypes")->text(), "*.*") << "the mode's default masks";
    EXPECT_EQ(Form->MinFileSize(), 10 * KB) << "the limits are shared by all modes";
    ASSERT_TRUE(DropFolders(Control("rectInclude"), {Path("photos")}));

    AppSettings().SetScanMode(cmSHA256);
    EXPECT_EQ(Shown("lbInclude"), (QStringList{Path("docs"), Path("music")}));
    EXPECT_EQ(Shown("lbExclude"), QStringList{Path("tmp")});
    EXPECT_EQ(Control<QLineEdit>("edIncFileTypes")->text(), "*.PDF;");
    EXPECT_EQ(Control<QLineEdit>("edExcFileTypes")->text(), "*.TMP;");
    // Nothing in the test saves explicitly, so finding the folder in section 2 shows that leaving
    // a mode writes its step one before the next is loaded.
    EXPECT_EQ(StoredFolders(2, "IncludeFolders"), QStringList{Path("photos") + "/"});
}

TEST_F(Step1Test, AFolderGoneFromDiskIsDroppedForALocalScannerOnly)
{
    korvane::test::StartTestLog();
    const QString gone = Path("gone");
    // Written straight into the settings, as an earlier session would have left them, because
    // "gone" was never created. The same missing folder goes into the sections of a local scanner
    // and of the one that is not local.
    AppSettings().SaveFolders({Path("docs") + "/", gone + "/"}, "Step1.Settings", "IncludeFolders");
    AppSettings().SaveFolders({gone + "/"}, "Step4.Settings", "IncludeFolders");
    Form->LoadSettingsToUI();
    EXPECT_EQ(Shown("lbInclude"), QStringList{Path("docs")});
    // Dropped with a word, once.
    const QString line = "[Warning]: Folder removed from the list (no longer exists): " + gone + "\n";
    EXPECT_EQ(korvane::test::TestLogText().count(line), 1) << korvane::test::TestLogText().toStdString();
    AppSettings().SetScanMode(cmDropBox);
    EXPECT_EQ(Shown("lbInclude"), QStringList{gone});
    // The scanner without local folders cannot judge a name by looking at the disk, so it keeps
    // the folder and adds no second warning.
    EXPECT_EQ(korvane::test::TestLogText().count(line), 1);
}

// ---- Masks, threshold ----

TEST_F(Step1Test, TheMaskButtonsOpenTheMaskLists)
{
    Control<QLineEdit>("edIncFileTypes")->setText("");
    {
        // Nothing chosen leaves an empty edit with the mode's default masks.
        TScopedModalAnswerer answerer([](QDialog& d) { d.reject(); });
        Control<QPushButton>("bIncFileTypes")->click();
    }
    EXPECT_EQ(Control<QLineEdit>("edIncFileTypes")->text(), "*.*");
    // Lives to the end of the test and so answers both mask buttons below. The chosen masks take
    // the place of "*.*" instead of being added to it.
    TScopedModalAnswerer answerer(AnswerAs<TfmFileMask>([](TfmFileMask& dialog) {
        for (int i = 0; i < dialog.List()->count(); ++i)
            if (dialog.List()->item(i)->text().startsWith("Web Files"))
                dialog.List()->item(i)->setCheckState(Qt::Checked);
        dialog.OkButton()->click();
    }));
    Control<QPushButton>("bIncFileTypes")->click();
    EXPECT_EQ(Control<QLineEdit>("edIncFileTypes")->text(), "*.ASP;*.CSS;*.HTML;*.HTM;*.PHP;*.XHTML;*.JS;*.JSP;;");
    Control<QPushButton>("bExcFileTypes")->click();
    EXPECT_EQ(Control<QLineEdit>("edExcFileTypes")->text(), "*.ASP;*.CSS;*.HTML;*.HTM;*.PHP;*.XHTML;*.JS;*.JSP;;");
}

TEST_F(Step1Test, TheThresholdSliderStoresItsValue)
{
    auto* slider = Control<QSlider>("trkThreshold");
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_EQ(slider->value(), 80) << "the stored threshold";
    // Moving the slider is enough to change the setting and the label; no explicit save is called.
    slider->setValue(64);
    EXPECT_EQ(AppSettings().ScanSettings().SimilarityThreshold(), 64);
    EXPECT_EQ(Control<QLabel>("lbThresholdValue")->text(), "64%");
}

// ---- Size limits ----

TEST(SizeLimits, TheBoxesShowALimitInTheLargestUnitThatFits)
{
    using SizeLimits::TDisplay;
    struct TCase { qint64 Value; std::optional<TDisplay> Shown; };
    // The second number is the unit: 0 bytes, 1 KB, 2 MB, 3 GB. A value goes into the largest unit
    // that gives at least 1 and is rounded down, so 1536 shows as 1 KB and MB - 1 as 1023 KB. A
    // limit that is off, -1, shows as 0. At 2 * 1024 * GB even the largest unit would need 2048,
    // and there is no display.
    const TCase cases[] = {{-1, TDisplay{0, 0}},         {0, TDisplay{0, 0}},
                           {1023, TDisplay{1023, 0}},    {1024, TDisplay{1, 1}},
                           {1536, TDisplay{1, 1}},       {MB - 1, TDisplay{1023, 1}},
                           {16 * MB, TDisplay{16, 2}},   {GB, TDisplay{1, 3}},
                           {1024 * GB - 1, TDisplay{1023, 3}}, {2 * 1024 * GB, std::nullopt}};
    for (const TCase& c : cases)
        EXPECT_EQ(SizeLimits::DisplayOf(c.Value), c.Shown) << c.Value;
    EXPECT_EQ(SizeLimits::LimitOf(3, 2), 3 * MB);
}

TEST(SizeLimits, ThePresetPositionFollowsTheLimits)
{
    struct TCase { qint64 Min; qint64 Max; int Position; };
    // Limits equal to a preset give that preset. Otherwise the maximum decides, and one that sits
    // on a boundary counts to the band above: 0 to 10 KB is "Tiny" itself, but -1 to 10 KB gives
    // 2. Without a maximum, or with the minimum above it, the position is 0.
    const TCase cases[] = {
        {16 * MB, -1, 5},   // "Huge" itself
        {0, 10 * KB, 1},    // "Tiny" itself
        {32 * MB, -1, 0},   // a minimum without a maximum
        {0, 20 * KB, 2},    {KB, -1, 0},        {-1, 5 * KB, 1},  {-1, -1, 0},  {-1, 10 * KB, 2},
        {MB, 16 * MB, 4},   {100 * KB, MB, 3},  {10 * KB, 100 * KB, 2}, {16 * MB, 32 * MB, 5},
        {20 * MB, 10 * MB, 0},   // minimum above maximum
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SizeLimits::PresetPosition(c.Min, c.Max), c.Position) << c.Min << " " << c.Max;
}

TEST_F(Step1Test, ThePresetsSetTheLimits)
{
    struct TCase { int Position; qint64 Min; qint64 Max; const char* MaxShown; };
    // The order of the rows matters. Positions 5 and 0 have no maximum, and the box then keeps the
    // number it last showed, which is the "16 MB" set by position 4.
    const TCase cases[] = {{1, 0, 10 * KB, "10 KB"},    {2, 10 * KB, 100 * KB, "100 KB"},
                           {3, 100 * KB, MB, "1 MB"},   {4, MB, 16 * MB, "16 MB"},
                           {5, 16 * MB, -1, "16 MB"},   {0, -1, -1, "16 MB"}};
    auto* slider = Control<QSlider>("trkFileSizeLimit");
    for (const TCase& c : cases) {
        slider->setValue(c.Position);
        EXPECT_EQ(slider->value(), c.Position);
        EXPECT_EQ(Form->MinFileSize(), c.Min) << c.Position;
        EXPECT_EQ(Form->MaxFileSize(), c.Max) << c.Position;
        EXPECT_EQ(QString::number(Control<TNumberBox>("nbMaxSize")->Value()) + " " +
                      Control<QComboBox>("cbMaxSize")->currentText(),
                  c.MaxShown)
            << c.Position;
        // The settings are checked without a save, so moving the slider has to store the limits at
        // once.
        EXPECT_EQ(AppSettings().ScanSettings().MinFileSize(), c.Min);
        EXPECT_EQ(AppSettings().ScanSettings().MaxFileSize(), c.Max);
    }
}

TEST_F(Step1Test, EveryPresetMapsBackToItself)
{
    auto* slider = Control<QSlider>("trkFileSizeLimit");
    for (int position = 0; position <= 5; ++position) {
        slider->setValue(position);
        // The position is worked out again from the limits the preset has just set. It must not
        // drift, or the slider would jump away under the user's hand.
        Form->SyncTrackbarValue();
        EXPECT_EQ(slider->value(), position) << "synced";
        // The stored limits loaded again, as from a settings profile.
        {
            // Puts the slider on a wrong position, 3 for 0 and 0 for the others, without its
            // signal. With the signal the limits would follow it and there would be nothing left
            // to restore from.
            const QSignalBlocker quiet(slider);
            slider->setValue(position == 0 ? 3 : 0);
        }
        Form->LoadSettingsToUI();
        EXPECT_EQ(slider->value(), position) << "loaded";
    }
}

TEST_F(Step1Test, SettingALimitShowsItAndChecksItsBox)
{
    Form->SetMinFileSize(1536);
    EXPECT_TRUE(Control<QCheckBox>("chkMinSize")->isChecked());
    EXPECT_TRUE(Control("nbMinSize")->isEnabled());
    EXPECT_EQ(Control<TNumberBox>("nbMinSize")->Value(), 1);
    EXPECT_EQ(Control<QComboBox>("cbMinSize")->currentIndex(), 1);
    // The limit is read back from the box and its unit, not remembered, so 1536 bytes come back as
    // 1 KB or 1024.
    EXPECT_EQ(Form->MinFileSize(), KB) << "shown rounded down";
    Form->SetMinFileSize(2 * 1024 * GB);
    EXPECT_EQ(Control<TNumberBox>("nbMinSize")->Value(), 1) << "too large: the box stays as it was";
    Form->SetMaxFileSize(-1);
    EXPECT_FALSE(Control<QCheckBox>("chkMaxSize")->isChecked());
    EXPECT_EQ(Form->MaxFileSize(), -1);
    // A number beyond 32 bits stays exact.
    Control<QCheckBox>("chkMaxSize")->setChecked(true);
    // Five billion is above 4,294,967,296, the number of values 32 bits can hold, so a narrower
    // type on the way would change it. Unit 0 is bytes, so the number is the limit itself.
    Control<TNumberBox>("nbMaxSize")->SetValue(5'000'000'000);
    Control<QComboBox>("cbMaxSize")->setCurrentIndex(0);
    EXPECT_EQ(Form->MaxFileSize(), 5'000'000'000);
}

TEST(NumberBox, TypingAndSteppingStayInRange)
{
    TNumberBox box;
    box.SetRange(0, 1'000'000'000'000'000);
    // Values outside the range are moved to the nearest end and not refused: -5 becomes 0, and
    // five steps up from 999,999,999,999,999 stop at the maximum.
    box.SetValue(-5);
    EXPECT_EQ(box.Value(), 0);
    box.stepBy(-1);
    EXPECT_EQ(box.Value(), 0);
    box.SetValue(999'999'999'999'999);
    box.stepBy(5);
    EXPECT_EQ(box.Value(), 1'000'000'000'000'000);
    QString text = "12a";
    int pos = 0;
    EXPECT_EQ(box.validate(text, pos), QValidator::Invalid);
    text = "4294967296";
    EXPECT_EQ(box.validate(text, pos), QValidator::Acceptable);
    text = "1000000000000001";
    // One above the maximum is Invalid and not Intermediate, so the box refuses the last digit as
    // it is typed instead of correcting the number later.
    EXPECT_EQ(box.validate(text, pos), QValidator::Invalid);
}
