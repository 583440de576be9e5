/*
 * Drives the real main window through its controls and the messages it subscribes to, with a fake
 * engine behind it. A test sets the shared TEngineState, clicks or sends a message, then reads the
 * controls and the recorded calls. Settings and the message manager belong to the whole process,
 * so each MainWindowTest begins with default settings and a new window, and a subscription made by
 * a test is ended by that test. Modal boxes are answered by scoped objects that must exist before
 * the call that opens the box. Further tests check the window-bounds functions without a window,
 * and one runs the real scan engine.
 */
#include "Common.AppLog.h"
#include "Common.TranslationSupport.h"
#include "ModalAnswers.h"
#include "TestEnvironment.h"
#include "qvlMain.Geometry.h"
#include "qvlMain.h"
#include "qvlSettings.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppException.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"
#include "uFinderService.Linux.h"
#include "uScanEngine.h"
#include "uScanTypes.Messages.h"
#include "uWindowFade.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

using korvane::test::AnswerAs;
using korvane::test::ExpectDialog;

namespace {

// What the fake engine was told and what it answers.
struct TEngineState
{
    // cmPhotos is not in the set, which is what makes it the mode without a scanner in the
    // fall-back test.
    std::set<TComparisonMode> Available{cmSHA256, cmBBB, cmFAST, cmMusic, cmEmptyFolders, cmStandard};
    TComparisonMode Mode = cmSHA256;
    // sfUndo is not in the set, so the undo button stays hidden unless a test changes the
    // features.
    TScannerFeatures Features{sfLocalFS, sfFileTypeFilter, sfPreview, sfFileMask, sfFileSizeLimits};
    bool Running = false;
    bool NoDuplicates = true;
    int ClearResultsCalls = 0;
    int UpdateFilterCalls = 0;
    // The list as the window passed it, before duplicates are removed; each call overwrites the
    // one before.
    QStringList OptimizeInput;
};

// The window takes ownership of its engine, so a test could not reach it afterwards. The state is
// therefore shared: the test keeps one pointer, the engine another, and a second window can be
// built on the same state.
class TFakeEngine final : public IMainFormEngine
{
public:
    explicit TFakeEngine(std::shared_ptr<TEngineState> AState) : FState(std::move(AState)) {}

    bool IsAvailableScanMode(TComparisonMode AMode) const override { return FState->Available.contains(AMode); }
    void SetScanMode(TComparisonMode AMode) override { FState->Mode = AMode; }
    TScannerFeatures SupportedFeatures() const override { return FState->Features; }
    bool IsScanRunning() const override { return FState->Running; }
    bool NoDuplicatesFound() const override { return FState->NoDuplicates; }
    void ClearResults() override { ++FState->ClearResultsCalls; }
    void ClearPreview(QImage*) override {}
    void UpdateFilter(bool) override { ++FState->UpdateFilterCalls; }
    void UpdateScanSettings(const TScanConfig&) override {}
    // Keeps each name once, in sorted order, as the engine's optimisation does.
    QStringList OptimizeFolders(const QStringList& Names) override
    {
        FState->OptimizeInput = Names;
        QStringList result = Names;
        result.removeDuplicates();
        result.sort();
        return result;
    }

private:
    std::shared_ptr<TEngineState> FState;
};

// Collects the messages of one class while it lives.
template <typename M>
class TMessageRecorder
{
public:
    // The subscription is by the exact type M, which makes the static_cast valid. The handler
    // captures this, so a recorder must stay where it was created until its destructor
    // unsubscribes.
    TMessageRecorder()
    {
        FId = TMessageManager::DefaultManager().SubscribeToMessage(
            typeid(M), [this](const void*, const TMessageBase& msg) { Values.push_back(static_cast<const M&>(msg).Value()); });
    }
    ~TMessageRecorder() { TMessageManager::DefaultManager().Unsubscribe(FId); }
    std::vector<QString> Values;

private:
    int FId = 0;
};

// Answers every message box while it lives, keeping the texts: a scan file
// that is none is told as such.
class TAnsweredBoxes
{
public:
    // Declared before FAnswer, so the list exists before the handler can be called and is
    // destroyed after it.
    QStringList Texts;

private:
    TScopedModalAnswerer FAnswer{AnswerAs<TAppDialog>([this](TAppDialog& box) {
        Texts << box.BodyLabel()->text();
        box.Button(1)->click();
    })};
};

// The message box for a file that is no scan file, with the reason it names.
QString NotAScanFile(const QString& AReason = QStringLiteral("The scan file is not a valid compressed stream."))
{
    return QStringLiteral("Failed to import scan from the selected file. ") + AReason
           + QStringLiteral(" Please check that you have selected the correct file to import data from.");
}

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every case starts from the defaults, also when one process runs them all.
        AppSettings().ResetToDefaults(false);
        // The window subscribes to its messages while it is built, so a test can send to it
        // without showing it.
        Form = std::make_unique<TfmMain>(std::make_unique<TFakeEngine>(Engine));
    }
    void TearDown() override { Form.reset(); }

    template <typename W = QWidget>
    W* Control(const char* Name) const
    {
        W* control = Form->findChild<W*>(QString::fromLatin1(Name));
        EXPECT_NE(control, nullptr) << Name;
        return control;
    }
    // Asks whether the control would be visible if the window were shown, so most checks here need
    // no window on the screen.
    bool Shown(const char* Name) const { return Control(Name)->isVisibleTo(Form.get()); }
    // Disabling the window's controls means making them transparent to the mouse; isEnabled would
    // not show it.
    bool TakesClicks(const char* Name) const
    {
        return !Control(Name)->testAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QStringList IncludeFolders() const
    {
        QStringList folders;
        const auto* list = Control<QListWidget>("lbInclude");
        for (int i = 0; i < list->count(); ++i)
            folders << list->item(i)->text();
        return folders;
    }
    // Messages go out without a sender, and their effects can be checked straight after the call.
    static void Send(const TMessageBase& Message) { TMessageManager::DefaultManager().SendMessage(nullptr, Message); }

    std::shared_ptr<TEngineState> Engine = std::make_shared<TEngineState>();
    std::unique_ptr<TfmMain> Form;
};

// ---- Steps ----

TEST_F(MainWindowTest, StartsOnStepOneAndTheStepButtonsSwitchPages)
{
    EXPECT_EQ(Form->CurrentStep(), 1);
    EXPECT_EQ(Control<QPushButton>("cbStep1")->text(), "Step 1: Select Folders");
    EXPECT_EQ(Control<QPushButton>("cbStep2")->text(), "Step 2");

    struct TCase { const char* Button; int Step; const char* Caption; };
    // The window starts on step 1, so the order 2, 3, 1 makes every click a real change of step.
    const TCase cases[] = {{"cbStep2", 2, "Step 2: Start Scan"},
                           {"cbStep3", 3, "Step 3: Resolve Duplicates"},
                           {"cbStep1", 1, "Step 1: Select Folders"}};
    for (const TCase& c : cases) {
        QTest::mouseClick(Control<QPushButton>(c.Button), Qt::LeftButton);
        EXPECT_EQ(Form->CurrentStep(), c.Step) << c.Button;
        // Steps count from 1 and pages from 0, so step 3 is page 2.
        EXPECT_EQ(Control<QStackedWidget>("tcMain")->currentIndex(), c.Step - 1);
        EXPECT_EQ(Control<QPushButton>(c.Button)->text(), c.Caption);
        EXPECT_EQ(Control(c.Button)->property("styleLookup").toString(), "cbStepSelectedStyle");
        // The buttons not clicked must lose the selected style, or two steps would look current at
        // once.
        for (const char* other : {"cbStep1", "cbStep2", "cbStep3"}) {
            if (QString::fromLatin1(other) != QString::fromLatin1(c.Button)) {
                EXPECT_EQ(Control(other)->property("styleLookup").toString(), "cbStepNotSelectedStyle");
            }
        }
    }
}

TEST_F(MainWindowTest, EachStepShowsItsOwnHeaderAndBottomControls)
{
    struct TCase
    {
        int Step;
        bool Header1, Header2, Header3, StartScan, ResultButtons, Legend;
    };
    // Each row is the full picture of one step, so a control left over from the step before is
    // noticed.
    const TCase cases[] = {{1, true, false, false, true, false, false},
                           {2, false, true, false, true, false, false},
                           {3, false, false, true, false, true, true}};
    for (const TCase& c : cases) {
        Form->SetCurrentStep(c.Step);
        EXPECT_EQ(Shown("ltHeaderStep1Controls"), c.Header1) << c.Step;
        EXPECT_EQ(Shown("ltHeaderStep2Controls"), c.Header2) << c.Step;
        EXPECT_EQ(Shown("ltHeaderStep3Controls"), c.Header3) << c.Step;
        EXPECT_EQ(Shown("btnStartScan"), c.StartScan) << c.Step;
        for (const char* button : {"btnSearch", "btnSelect", "btnProcess", "btnTrash"})
            EXPECT_EQ(Shown(button), c.ResultButtons) << c.Step << button;
        EXPECT_EQ(Shown("ltLegend"), c.Legend) << c.Step;
        EXPECT_FALSE(Shown("rcHardLink"));
        // The scanner cannot undo: no undo button in any step.
        EXPECT_FALSE(Shown("btnUndo")) << c.Step;
    }
}

TEST_F(MainWindowTest, StepThreeShowsUndoAndFileTypesOnlyWhenTheScannerSupportsThem)
{
    // Set before the step is entered, because the step's controls are chosen then. With sfUndo as
    // the sole feature, the file types are gone along with their header controls and legend.
    Engine->Features = {sfUndo};
    Form->SetCurrentStep(3);
    EXPECT_TRUE(Shown("btnUndo"));
    EXPECT_FALSE(Shown("ltHeaderStep3Controls"));
    EXPECT_FALSE(Shown("ltLegend"));
}

TEST_F(MainWindowTest, StartButtonCaptionFollowsTheStepAndTheResults)
{
    struct TCase { int Step; bool Running; bool NoDuplicates; const char* Caption; };
    // A running scan decides the caption before the results do: with Running and NoDuplicates both
    // true it is STOP SCAN. The last row must stay last, because the check after the loop reads
    // the state it leaves.
    const TCase cases[] = {{1, false, true, "START SCAN"},
                           {2, true, true, "STOP SCAN"},
                           {2, false, true, " GO BACK "},
                           {2, false, false, "MANUAL REVIEW"}};
    for (const TCase& c : cases) {
        Engine->Running = c.Running;
        Engine->NoDuplicates = c.NoDuplicates;
        Form->SetCurrentStep(c.Step);
        EXPECT_EQ(Control<QLabel>("lbStartScanBtn")->text(), c.Caption);
        // The button keeps at least this width, however short the caption.
        EXPECT_GE(Control("btnStartScan")->width(), 324);
    }
    // Only results without a running scan offer the automatic removal.
    EXPECT_TRUE(Shown("btnAutoRemove"));
}

TEST_F(MainWindowTest, AStepOutOfRangeChangesNothing)
{
    Form->SetCurrentStep(2);
    Form->SetCurrentStep(0);
    // Both 0 and 4 are tried, the values just outside 1 to 3. Step 2 was set first, so a fall-back
    // to step 1 would be noticed.
    Form->SetCurrentStep(4);
    EXPECT_EQ(Form->CurrentStep(), 2);
    EXPECT_EQ(Control<QStackedWidget>("tcMain")->currentIndex(), 1);
}

TEST_F(MainWindowTest, TheFileTypeBarShrinksToFitANarrowHeaderAndNeverGrows)
{
    Form->SetCurrentStep(3);
    // The scale is worked out from real widths, which the layout settles once the window is shown.
    Form->show();
    Form->resize(Form->minimumWidth(), Form->height());
    Control("ltHeaderContainer")->setFixedWidth(300);
    Form->SetFileTypeFilterScale();
    EXPECT_TRUE(Control("ltFileTypeFilter")->styleSheet().contains("font-size")) << "narrow";
    // With room to spare the bar gets no style sheet, which means its normal size and not a larger
    // one.
    Control("ltHeaderContainer")->setFixedWidth(3000);
    Form->SetFileTypeFilterScale();
    EXPECT_TRUE(Control("ltFileTypeFilter")->styleSheet().isEmpty()) << "wide";
}

// ---- Dimming ----

TEST_F(MainWindowTest, NestedFadeRequestsKeepTheWindowDimmedUntilTheLastRelease)
{
    // Direct calls and messages share one counter. It goes 1, 2, 1, 0 here, and the layer is
    // hidden at 0.
    Form->Fade(true);
    Send(TFadeNotify(true));
    Form->Fade(false);
    EXPECT_EQ(Form->FadeRequests(), 1);
    EXPECT_TRUE(Shown("FadeRect"));
    Send(TFadeNotify(false));
    EXPECT_EQ(Form->FadeRequests(), 0);
    EXPECT_FALSE(Shown("FadeRect"));
    // An extra release does not count below zero: the next request dims again.
    Form->Fade(false);
    EXPECT_EQ(Form->FadeRequests(), 0);
    Form->Fade(true);
    EXPECT_TRUE(Shown("FadeRect"));
}

TEST_F(MainWindowTest, AnExceptionCannotLeaveTheWindowDimmedOrDisabled)
{
    try {
        TWindowFade outer;
        // One fade names its window and the other does not; both count on the same form, hence 2.
        TWindowFade inner(Form.get());
        TMainFormDisabledUi disabled;
        EXPECT_EQ(Form->FadeRequests(), 2);
        EXPECT_FALSE(TakesClicks("tcMain"));
        // Unwinding destroys the three guards, and each takes back what it did: the counter
        // returns to 0 and the controls take clicks again.
        throw std::runtime_error("action failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(Form->FadeRequests(), 0);
    EXPECT_FALSE(Shown("FadeRect"));
    EXPECT_TRUE(TakesClicks("tcMain"));
    EXPECT_EQ(Form->DisabledControlCount(), 0);
}

TEST_F(MainWindowTest, SettingsDialogDimsTheWindowThenAppliesTheSettings)
{
    int changed = 0;
    const int id = TMessageManager::DefaultManager().SubscribeToMessage(
        typeid(TSettingsChangedMessage), [&](const void*, const TMessageBase&) { ++changed; });
    // The start value of -1 shows up in the checks below if the dialog was not opened.
    int fadeWhileOpen = -1;
    int changedWhileOpen = -1;
    TScopedModalAnswerer answer([&](QDialog& d) {
        auto* form = ExpectDialog<TqvlSettingsForm>(d);
        if (form == nullptr)
            return;
        fadeWhileOpen = Form->FadeRequests();
        // Remembers the count before OK is clicked, so the difference below covers what comes
        // after and must be one message.
        changedWhileOpen = changed;
        form->tsGeneral->chkCheckUpdates->setChecked(false);
        form->btnOK->click();
    });
    Form->ShowSettingsDialog();
    TMessageManager::DefaultManager().Unsubscribe(id);
    EXPECT_EQ(fadeWhileOpen, 1);
    EXPECT_EQ(Form->FadeRequests(), 0);
    EXPECT_EQ(changed - changedWhileOpen, 1);
    EXPECT_FALSE(AppSettings().CheckForUpdates());
}

TEST_F(MainWindowTest, FadeLayerCoversTheWholeWindow)
{
    Form->show();
    Form->resize(1100, 800);
    Form->Fade(true);
    EXPECT_EQ(Control("FadeRect")->geometry(), Form->rect());
    // A second size shows that the layer follows later resizes and is not just placed once.
    Form->resize(1200, 820);
    EXPECT_EQ(Control("FadeRect")->geometry(), Form->rect());
}

// ---- Disabling during engine actions ----

TEST_F(MainWindowTest, DisableUiTwiceListsTheControlsTwiceAndOneEnableRestoresAll)
{
    const char* const controls[] = {"tcMain",   "btnAllFiles", "btnArchives", "btnDocuments",
                                    "btnMusic", "btnOther",    "btnPictures", "btnVideo",
                                    "btnTopRightMenu", "imgPreview"};
    Send(TDisableUiMessage(true));
    Form->DisableUI();
    // Ten controls listed twice give 20. The list keeps duplicates, yet a single enable empties it
    // and restores every control.
    EXPECT_EQ(Form->DisabledControlCount(), 20);
    for (const char* name : controls) {
        EXPECT_FALSE(TakesClicks(name)) << name;
        // The controls stay enabled in Qt's sense, so they are not drawn greyed while an action
        // runs.
        EXPECT_TRUE(Control(name)->isEnabled()) << name;
    }
    // The step buttons are not navigation the engine action blocks.
    EXPECT_TRUE(TakesClicks("cbStep1"));

    Send(TDisableUiMessage(false));
    EXPECT_EQ(Form->DisabledControlCount(), 0);
    for (const char* name : controls)
        EXPECT_TRUE(TakesClicks(name)) << name;
}

// ---- Closing ----

TEST_F(MainWindowTest, ClosingAsksAndDoNotAskAgainSwitchesTheQuestionOff)
{
    // Answer is the button number, with 0 for the cross in the title. The tick is kept whatever
    // the answer is: "No" with the tick leaves the window open but ends the question for the next
    // time.
    struct TCase
    {
        int Answer;
        bool Tick;
        bool Closes;
        bool AskNextTime;
    };
    const TCase cases[] = {{2, true, false, false},   // "No" with the box ticked
                           {2, false, false, true},
                           {1, false, true, true},
                           {1, true, true, false},
                           {0, true, false, false}};   // closed by its cross
    for (const TCase& c : cases) {
        AppSettings().SetConfirmAppExit(true);
        // The fixture's window goes first, so that one main window at a time is subscribed and
        // counts fade requests.
        Form.reset();
        auto form = std::make_unique<TfmMain>(std::make_unique<TFakeEngine>(Engine));
        int asked = 0;
        const TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& dialog) {
            ++asked;
            auto& question = dialog;
            EXPECT_EQ(question.BodyLabel()->text(), "Are you sure you want to close the application?");
            // "No" is the default, so pressing Enter does not close the application.
            EXPECT_EQ(question.DefaultButton(), question.Button(2));
            EXPECT_TRUE(question.CheckBoxVisible());
            EXPECT_FALSE(question.CheckBox()->isChecked());
            // The window is dimmed while the question is up.
            EXPECT_EQ(form->FadeRequests(), 1);
            question.CheckBox()->setChecked(c.Tick);
            if (c.Answer > 0)
                question.Button(c.Answer)->click();
            else
                question.CloseButton()->click();
        }));
        form->show();
        // close returns false when the window refuses the close event, so the return value shows
        // the answer's effect.
        EXPECT_EQ(form->close(), c.Closes) << c.Answer << c.Tick;
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(form->FadeRequests(), 0);
        EXPECT_EQ(form->Exiting(), c.Closes);
        EXPECT_EQ(AppSettings().ConfirmAppExit(), c.AskNextTime);

        // The answer about asking is in the settings file.
        AppSettings().SetConfirmAppExit(!c.AskNextTime);
        // The value in memory was just set to the opposite, so the next check passes only if
        // loading brings the right one back from the file.
        AppSettings().LoadSettings();
        EXPECT_EQ(AppSettings().ConfirmAppExit(), c.AskNextTime);
    }
}

TEST_F(MainWindowTest, WithTheQuestionSwitchedOffTheWindowClosesAtOnce)
{
    int asked = 0;
    // Counts a dialog of any class, so another box in place of the question would be noticed as
    // well.
    const TScopedModalAnswerer answer([&](QDialog&) { ++asked; });
    AppSettings().SetConfirmAppExit(false);
    Form->show();
    EXPECT_TRUE(Form->close());
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(Form->Exiting());
}

TEST_F(MainWindowTest, SubscribesTheHandlerOnceToEachMessageClassAndUnsubscribesOnClose)
{
    // A message class that the window newly subscribes to has to be added here to be covered. The
    // counts hold as long as nothing else in the test process subscribes to these classes.
    const std::type_index classes[] = {
        typeid(TChangeScanModeMessage), typeid(TScanStatusMessage),     typeid(TResultSetChanged),
        typeid(TSelectionChanged),      typeid(TWindowStateChanged),    typeid(TFadeNotify),
        typeid(TUpdateTranslationsMessage), typeid(TExternalStringMessage), typeid(TUpdateAvailableMessage),
        typeid(TLoadScanMessage),       typeid(THiddenObjectsDetected), typeid(TDisableUiMessage),
        typeid(TThemeChangedMessage),   typeid(TViewModeChangedMessage), typeid(TSettingsChangedMessage)};
    TMessageManager& manager = TMessageManager::DefaultManager();
    for (const std::type_index& type : classes)
        EXPECT_EQ(manager.SubscriberCount(type), 1) << type.name();

    AppSettings().SetConfirmAppExit(false);
    Form->show();
    // Closing alone must end the subscriptions: the window object still lives in Form while the
    // counts are read.
    ASSERT_TRUE(Form->close());
    for (const std::type_index& type : classes)
        EXPECT_EQ(manager.SubscriberCount(type), 0) << type.name();
    // A message after closing reaches nothing.
    Send(TFadeNotify(true));
    EXPECT_EQ(Form->FadeRequests(), 0);
}

TEST_F(MainWindowTest, DestroyingTheWindowWithoutClosingItUnsubscribes)
{
    Form.reset();
    EXPECT_EQ(TMessageManager::DefaultManager().SubscriberCount(typeid(TFadeNotify)), 0);
    // The global access to the main window is cleared as well, so code that asks for it gets null
    // and not a dangling pointer.
    EXPECT_EQ(MainForm(), nullptr);
    Send(TFadeNotify(true));   // must not reach the destroyed window
}

// ---- Window geometry ----

TEST(MainWindowGeometry, StoredBoundsAreMovedInsideTheWorkArea)
{
    const QRect workArea(0, 0, 1920, 1040);
    const QSize minimum(1024, 730);
    // Used for whatever the stored map does not give: position and size fall back to this
    // rectangle one by one.
    const QRect current(100, 80, 1024, 730);
    struct TCase
    {
        const char* Name;
        QVariantMap Raw;
        QRect Expected;
    };
    // In the row that ends beyond the area, 1500 + 1100 passes 1920, so x becomes 1920 - 1100 =
    // 820, and y becomes 1040 - 740 = 300. A stored -1 means that nothing is stored, unlike other
    // negative values, which are moved to the edge.
    const TCase cases[] = {
        {"nothing stored", {}, current},
        {"stored and inside", {{"WindowPosX", 200}, {"WindowPosY", 150}, {"WindowWidth", 1200}, {"WindowHeight", 800}},
         QRect(200, 150, 1200, 800)},
        {"-1 keeps the current position", {{"WindowPosX", -1}, {"WindowPosY", -1}}, current},
        {"negative position starts at the edge", {{"WindowPosX", -300}, {"WindowPosY", -5}},
         QRect(0, 0, 1024, 730)},
        {"ending beyond is moved back to end at the edge",
         {{"WindowPosX", 1500}, {"WindowPosY", 900}, {"WindowWidth", 1100}, {"WindowHeight", 740}},
         QRect(820, 300, 1100, 740)},
        {"wider than the area starts at the edge, size kept",
         {{"WindowPosX", 300}, {"WindowPosY", 10}, {"WindowWidth", 2500}, {"WindowHeight", 1040}},
         QRect(0, 0, 2500, 1040)},
        {"a size below the minimum grows to it", {{"WindowWidth", 200}, {"WindowHeight", 100}},
         QRect(100, 80, 1024, 730)},
        {"text that is no number is ignored", {{"WindowPosX", "left"}}, current},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(RestoredWindowBounds(current, c.Raw, minimum, workArea), c.Expected) << c.Name;
}

TEST(MainWindowGeometry, AWorkAreaAwayFromTheOriginIsHonoured)
{
    // A second screen right of the first, with a panel at its top.
    const QRect workArea(1920, 32, 1280, 992);
    // The stored place lies left of and above this area, so both coordinates move to its corner: x
    // from 1800 to 1920, y from 0 to 32.
    const QVariantMap raw{{"WindowPosX", 1800}, {"WindowPosY", 0}, {"WindowWidth", 1024}, {"WindowHeight", 730}};
    EXPECT_EQ(RestoredWindowBounds(QRect(), raw, QSize(1024, 730), workArea), QRect(1920, 32, 1024, 730));
    // Without a work area the stored place is kept, to find the screen it is on.
    EXPECT_EQ(RestoredWindowBounds(QRect(), raw, QSize(1024, 730), QRect()), QRect(1800, 0, 1024, 730));
    // The area ends at 1920 + 1280 = 3200 and 32 + 992 = 1024, so the window ends there: x = 3200
    // - 1024 = 2176, y = 1024 - 730 = 294.
    const QVariantMap beyond{{"WindowPosX", 3000}, {"WindowPosY", 500}};
    EXPECT_EQ(RestoredWindowBounds(QRect(0, 0, 1024, 730), beyond, QSize(1024, 730), workArea),
              QRect(2176, 294, 1024, 730));
}

TEST(MainWindowGeometry, OnlyStatesZeroToTwoAreRestored)
{
    EXPECT_EQ(StoredWindowState({{"WindowState", 0}}), 0);
    EXPECT_EQ(StoredWindowState({{"WindowState", 2}}), 2);
    // A number out of range gives no value, just as a missing one does, and is not brought to the
    // nearest valid state.
    EXPECT_EQ(StoredWindowState({{"WindowState", 3}}), std::nullopt);
    EXPECT_EQ(StoredWindowState({{"WindowState", -1}}), std::nullopt);
    EXPECT_EQ(StoredWindowState({}), std::nullopt);
}

TEST(MainWindowGeometry, TheMinimumSizeNeverExceedsTheWorkArea)
{
    // The wanted size is at least 1024 by 730 and then limited by the work area, each direction by
    // itself: in 1280 by 700 the width stays 1024 and the height becomes 700.
    EXPECT_EQ(MainFormMinimumSize(QSize(800, 600), QSize(1920, 1040)), QSize(1024, 730));
    EXPECT_EQ(MainFormMinimumSize(QSize(1100, 760), QSize(1920, 1040)), QSize(1100, 760));
    EXPECT_EQ(MainFormMinimumSize(QSize(1024, 730), QSize(1000, 700)), QSize(1000, 700));
    EXPECT_EQ(MainFormMinimumSize(QSize(1024, 730), QSize(1280, 700)), QSize(1024, 700));
}

TEST_F(MainWindowTest, MinimumSizeFitsTheScreen)
{
    const QSize workArea = QGuiApplication::primaryScreen()->availableGeometry().size();
    EXPECT_LE(Form->minimumWidth(), workArea.width());
    EXPECT_LE(Form->minimumHeight(), workArea.height());
}

TEST_F(MainWindowTest, FirstShowPlacesTheStoredGeometryOnTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The values are put in after the window was built and still count, because the stored
    // geometry is applied at the first show.
    QVariantMap& raw = AppSettings().RawValues();
    raw["WindowState"] = 0;
    // Ten pixels from the right edge nearly the whole window would lie outside, so it must be
    // moved left.
    raw["WindowPosX"] = area.right() - 10;
    raw["WindowPosY"] = area.top() + 5;
    raw["WindowWidth"] = area.width() / 2 + 40;
    raw["WindowHeight"] = area.height() / 2 + 30;
    // The stored size may be below the window's minimum on a small screen, so the expected size is
    // raised in the same way.
    const QSize size = QSize(area.width() / 2 + 40, area.height() / 2 + 30).expandedTo(Form->minimumSize());
    Form->show();
    // On an area 1920 wide and a window 1024 wide, room is 896, and that is how far from the left
    // edge the window starts. Without room it starts at the edge itself.
    const int room = area.width() - size.width();
    EXPECT_EQ(Form->geometry(), QRect(QPoint(room < 1 ? area.left() : area.left() + room, area.top() + 5), size));
}

TEST_F(MainWindowTest, SavedGeometryIsTheNormalOneOfAMaximisedWindow)
{
    Form->show();
    Form->setGeometry(20, 30, Form->minimumWidth() + 10, Form->minimumHeight() + 10);
    const QRect normal = Form->geometry();
    Form->showMaximized();
    // Lets the pending window events run, so the maximised state has arrived before it is read.
    QTest::qWait(0);
    const TMainFormGeometry geometry = MainFormGeometry(*Form);
    EXPECT_EQ(geometry.WindowState, 2);
    // Saving the maximised bounds would lose the size the window returns to when it is restored.
    EXPECT_EQ(QRect(geometry.Left, geometry.Top, geometry.Width, geometry.Height), normal);
}

// ---- Hand-over from a second start or the file manager ----

TEST_F(MainWindowTest, AScanFileAmongTheHandedOverItemsIsOpenedAndNothingElse)
{
    // The mixed case of the name shows that the ending is compared without regard to case.
    const QString folder = korvane::test::MakeTempFolder();
    const QString scan = korvane::test::WriteFile(folder + "/Results.QvlScan", "scan");
    // Only a name that ends in ".qvlscan" is a scan file.
    const QString notes = korvane::test::WriteFile(folder + "/notes.qvlscan.txt", "notes");
    TMessageRecorder<TLoadScanMessage> loads;
    TAnsweredBoxes boxes;
    // Items are separated by line ends, and a carriage return before one is dropped. The scan file
    // is third of four, so its place in the list does not matter.
    Send(TExternalStringMessage(folder + "\n" + notes + "\n" + scan + "\r\n" + folder + "/other"));
    EXPECT_EQ(loads.Values, (std::vector<QString>{scan}));
    EXPECT_TRUE(IncludeFolders().isEmpty());
    // The folders did not even reach the engine: a scan file in the list settles the whole
    // hand-over.
    EXPECT_TRUE(Engine->OptimizeInput.isEmpty());
    // The file holds the word "scan" and no stored results, so opening it ends in this message,
    // which shows that it was tried.
    EXPECT_EQ(boxes.Texts, QStringList{NotAScanFile()});
}

TEST_F(MainWindowTest, HandedOverFoldersAreAddedToTheIncludeList)
{
    const QString a = korvane::test::MakeTempFolder("a");
    const QString b = korvane::test::MakeTempFolder("b");
    // A ".qvlscan" name that is no file is not a scan file.
    const QString notAScan = a + "/missing.qvlscan";
    TMessageRecorder<TLoadScanMessage> loads;
    Send(TExternalStringMessage(b + "\n" + notAScan));
    // The list after the first hand-over is kept, because it must come first in what the engine is
    // given next.
    const QStringList first = IncludeFolders();
    EXPECT_EQ(Engine->OptimizeInput, (QStringList{b, notAScan}));
    // The second hand-over starts from the folders already listed.
    Send(TExternalStringMessage(a + "\n\n" + b));
    EXPECT_TRUE(loads.Values.empty());
    // The empty item between the two line ends is dropped, but the second b is passed on: removing
    // duplicates is the engine's work.
    EXPECT_EQ(Engine->OptimizeInput, first + QStringList({a, b}));
    QStringList expected{a, b, notAScan};
    expected.sort();
    EXPECT_EQ(IncludeFolders(), expected);
    // The prompt to drop folders goes once the list has entries.
    EXPECT_FALSE(Shown("lbPromptInclude"));
}

// Handed-over items are never dropped without a word: outside step 1 the
// window goes back to it for folders and opens a scan file from any step.
TEST_F(MainWindowTest, OutsideStepOneHandedOverItemsLeadBackToIt)
{
    for (int step : {2, 3}) {
        SCOPED_TRACE(step);
        const QString folder = korvane::test::MakeTempFolder();
        Form->SetCurrentStep(step);
        Send(TExternalStringMessage(folder));
        EXPECT_EQ(Form->CurrentStep(), 1);
        // The list grows over both rounds, so the folder is looked for and not compared with the
        // whole list.
        EXPECT_TRUE(IncludeFolders().contains(folder));

        const QString scan = korvane::test::WriteFile(folder + "/a.qvlscan", "scan");
        Form->SetCurrentStep(step);
        TMessageRecorder<TLoadScanMessage> loads;
        TAnsweredBoxes boxes;
        // Folder and scan file come together, so the scan file must win outside step 1 as well.
        Send(TExternalStringMessage(folder + "\n" + scan));
        EXPECT_EQ(loads.Values, (std::vector<QString>{scan}));
        EXPECT_EQ(boxes.Texts, QStringList{NotAScanFile()});
    }
}

// A mode that cannot take local folders hands over to the SHA-256 mode, as a
// start with folders on the command line does; a scan file is opened as it is.
TEST_F(MainWindowTest, InTheStandardModeHandedOverFoldersSwitchToSha256)
{
    AppSettings().SetScanMode(cmStandard);
    // Shows that the engine really left SHA-256, without which the switch back would prove
    // nothing.
    ASSERT_EQ(Engine->Mode, cmStandard);
    const QString folder = korvane::test::MakeTempFolder();
    Send(TExternalStringMessage(folder));
    EXPECT_EQ(AppSettings().ScanMode(), cmSHA256);
    EXPECT_EQ(Engine->Mode, cmSHA256);
    EXPECT_EQ(IncludeFolders(), QStringList{folder});

    // The standard mode is set again, as the first half has switched it away.
    AppSettings().SetScanMode(cmStandard);
    const QString scan = korvane::test::WriteFile(folder + "/a.qvlscan", "scan");
    TMessageRecorder<TLoadScanMessage> loads;
    TAnsweredBoxes boxes;
    Send(TExternalStringMessage(folder + "\n" + scan));
    EXPECT_EQ(loads.Values, (std::vector<QString>{scan}));
    EXPECT_EQ(boxes.Texts, QStringList{NotAScanFile()});
    EXPECT_EQ(AppSettings().ScanMode(), cmStandard) << "a scan file brings its own mode";
}

// The modes that compare local files keep the user's choice.
TEST_F(MainWindowTest, AModeThatTakesLocalFoldersIsKept)
{
    for (const TComparisonMode mode : {cmSHA256, cmBBB, cmFAST, cmMusic, cmEmptyFolders}) {
        AppSettings().SetScanMode(mode);
        // Leaving step 1 first makes the return to it visible in each round.
        Form->SetCurrentStep(3);
        const QString folder = korvane::test::MakeTempFolder();
        Send(TExternalStringMessage(folder));
        EXPECT_EQ(AppSettings().ScanMode(), mode) << mode;
        EXPECT_EQ(Form->CurrentStep(), 1) << mode;
        EXPECT_TRUE(IncludeFolders().contains(folder)) << mode;
    }
}

// While a scan runs nothing is changed under it: the user is told instead.
TEST_F(MainWindowTest, WhileAScanRunsHandedOverItemsAreRefusedWithAMessage)
{
    Engine->Running = true;
    Form->SetCurrentStep(2);
    const QString folder = korvane::test::MakeTempFolder();
    const QString scan = korvane::test::WriteFile(folder + "/a.qvlscan", "scan");
    TAnsweredBoxes boxes;
    Send(TExternalStringMessage(folder));
    Send(TExternalStringMessage(scan));
    // Sent directly as well, because a scan file can also arrive without a hand-over, and that way
    // must refuse it too.
    Send(TLoadScanMessage(scan));
    const QString reason =
        "A scan or an action on the results is still running; please try again when it has finished.";
    EXPECT_EQ(boxes.Texts, QStringList({"Korvane cannot take the folders now. " + reason,
                                        "Korvane cannot open the scan file now. " + reason,
                                        "Korvane cannot open the scan file now. " + reason}));
    EXPECT_EQ(Form->CurrentStep(), 2);
    // The refused items are not kept for later; they have to be handed over again.
    EXPECT_TRUE(IncludeFolders().isEmpty());
    EXPECT_EQ(AppSettings().ScanMode(), cmSHA256);

    // Once the scan has ended the same hand-over is taken.
    Engine->Running = false;
    Send(TExternalStringMessage(folder));
    EXPECT_EQ(IncludeFolders(), QStringList{folder});
}

TEST_F(MainWindowTest, AStoredScanFileIsOpenedAtTheFirstShowAndForgotten)
{
    AppSettings().RawValues()["LoadScan"] = "/data/x.qvlscan";
    TMessageRecorder<TLoadScanMessage> loads;
    TAnsweredBoxes boxes;
    Form->show();
    EXPECT_EQ(loads.Values, (std::vector<QString>{"/data/x.qvlscan"}));
    // The entry is removed once used, so the next start does not open the same file again.
    EXPECT_FALSE(AppSettings().RawValues().contains("LoadScan"));
    EXPECT_EQ(boxes.Texts, QStringList{NotAScanFile("Cannot open /data/x.qvlscan: No such file or directory.")});
}

// A second start hands its command line over the socket, as another process
// would; the running window takes the folders, or opens the scan file.
TEST_F(MainWindowTest, ASecondStartsItemsReachTheWindowThroughTheSocket)
{
    const QString a = korvane::test::MakeTempFolder("a");
    const QString b = korvane::test::MakeTempFolder("b");
    const QString scan = korvane::test::WriteFile(a + "/Found.qvlscan", "scan");
    // The socket lies in a temp folder of its own, so the test does not meet an instance that is
    // really running.
    TQVLFinderMenu service(korvane::test::MakeTempFolder("run") + "/Korvane.socket");
    ASSERT_TRUE(service.Start());
    // The client blocks until the running instance acknowledges, so it runs
    // on a thread of its own while this one serves the socket.
    const auto handOver = [&](THandOverKind Kind, const QString& Payload) {
        // -1 means no answer yet, 0 refused and 1 accepted, so the wait can tell a refusal from
        // silence.
        std::atomic<int> answer{-1};
        std::thread client([&] { answer = HandOverToRunningInstance(Kind, Payload, service.SocketPath()) ? 1 : 0; });
        // Waits by running the event loop, which the service needs to answer; joining at once
        // would block the thread that the client is waiting for.
        const bool finished = QTest::qWaitFor([&] { return answer.load() >= 0; }, 10000);
        // The thread writes to answer by reference, so it must have ended before this function
        // returns.
        client.join();
        return finished && answer.load() == 1;
    };
    TMessageRecorder<TLoadScanMessage> loads;
    TAnsweredBoxes boxes;

    ASSERT_TRUE(handOver(THandOverKind::hoFindDuplicates, b + "\n" + a));
    // The acknowledgement may arrive before the window has taken the items, so the list is waited
    // for too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return IncludeFolders().size() == 2; }, 5000));
    // Sent as b, a and listed as a, b, because the fake engine sorts them.
    EXPECT_EQ(IncludeFolders(), QStringList({a, b}));

    ASSERT_TRUE(handOver(THandOverKind::hoLoadScan, scan));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !loads.Values.empty(); }, 5000));
    EXPECT_EQ(loads.Values, (std::vector<QString>{scan}));
    EXPECT_EQ(boxes.Texts, QStringList{NotAScanFile()});
}

// A local scanner as far as the window needs one: folders by name.
class TFolderScanner final : public TScanner
{
public:
    std::unique_ptr<TFolder> GetFolderByName(const QString& AName) override { return std::make_unique<TFolder>(AName); }
    // These features are what the window gets to see through the real engine: local folders are
    // accepted and undo is offered.
    TScannerFeatures SupportedFeatures() override { return {sfLocalFS, sfUndo}; }
};

TEST(MainWindowEngine, HandedOverFoldersGoThroughTheScanEngine)
{
    // Declared before the form, so it is destroyed after it and outlives the adapter made from it.
    TScanEngine engine(std::chrono::milliseconds(0));
    engine.Registry().AddScanner(cmSHA256, ScannerClass<TFolderScanner>());
    TfmMain form(CreateMainFormEngine(engine));
    const QString root = korvane::test::MakeTempFolder();
    QDir(root).mkpath("photos/2024");
    // A folder inside another one, and one given twice, are folded by the engine.
    TMessageManager::DefaultManager().SendMessage(
        nullptr, TExternalStringMessage(root + "/photos/2024\n" + root + "/photos\n" + root + "/photos"));
    const auto* list = form.findChild<QListWidget*>("lbInclude");
    // Three items become one: the folder 2024 lies inside photos, and photos was given twice.
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), root + "/photos");
    EXPECT_EQ(engine.CurrentScanMode(), cmSHA256);
    form.SetCurrentStep(3);
    // The fake engine's default features lack undo, so a visible button shows that the scanner's
    // features come through.
    EXPECT_TRUE(form.findChild<QWidget*>("btnUndo")->isVisibleTo(&form));
}

// ---- Scan mode changes ----

TEST_F(MainWindowTest, OnlyARealModeChangeClearsTheResults)
{
    AppSettings().SetScanMode(cmSHA256);
    // The mode is SHA-256 already, so setting it again must not throw away results.
    EXPECT_EQ(Engine->ClearResultsCalls, 0);
    AppSettings().SetScanMode(cmBBB);
    EXPECT_EQ(Engine->Mode, cmBBB);
    EXPECT_EQ(Engine->ClearResultsCalls, 1);
    AppSettings().SetScanMode(cmBBB);
    EXPECT_EQ(Engine->ClearResultsCalls, 1);
}

TEST_F(MainWindowTest, AModeWithoutScannerFallsBackToSha256)
{
    AppSettings().SetScanMode(cmPhotos);
    EXPECT_EQ(AppSettings().ScanMode(), cmSHA256);
    // The engine gets the replacement too, so settings and engine do not drift apart.
    EXPECT_EQ(Engine->Mode, cmSHA256);
}

TEST_F(MainWindowTest, WithoutAnyScannerTheFallBackEnds)
{
    // SHA-256 is missing as well, so a fall-back that tried again on each failure would not end.
    Engine->Available.clear();
    AppSettings().SetScanMode(cmMusic);
    EXPECT_EQ(AppSettings().ScanMode(), cmSHA256);
}

TEST_F(MainWindowTest, ScanModeEnablesTheMaskAndSizeAreas)
{
    // The features are read when the mode changes, so they are set first and the mode is then
    // really changed.
    Engine->Features = {sfFileSizeLimits};
    AppSettings().SetScanMode(cmFAST);
    EXPECT_FALSE(Control("ltFileTypes")->isEnabled());
    EXPECT_TRUE(Control("ltMinMaxFSize")->isEnabled());
}

TEST_F(MainWindowTest, ViewModeChangeRefiltersTheResults)
{
    Send(TViewModeChangedMessage());
    // The results are filtered again and not cleared, since the view mode changes what is shown
    // and not what was found.
    EXPECT_EQ(Engine->UpdateFilterCalls, 1);
}

// ---- Theme, language, window state, update ----

TEST_F(MainWindowTest, AThemeChangeRestylesTheFrame)
{
    // No call restyles the window here: the change of the setting alone has to reach it.
    AppSettings().SetAppTheme(TAppThemeMode::Dark);
    const QString dark = Control("ltMainHeader")->styleSheet();
    AppSettings().SetAppTheme(TAppThemeMode::Light);
    const QString light = Control("ltMainHeader")->styleSheet();
    EXPECT_NE(dark, light);
    EXPECT_TRUE(Form->styleSheet().contains("#09519E")) << "the light header colour";
    EXPECT_TRUE(light.contains("#9FC3E8"));
}

TEST_F(MainWindowTest, ALanguageSwitchTranslatesTheCaptionsAgain)
{
    const QString folder = korvane::test::MakeTempFolder("lng");
    korvane::test::WriteFile(folder + "/de.lng", ";LangName=Deutsch\nSelect Folders=Ordner w\xC3\xA4hlen\n"
                                                  "Drop folders or drives here to EXCLUDE from the scan=Ordner hierher ziehen\n");
    LanguageController().SetLanguagesPath(folder);
    LanguageController().SetCurrentLanguage("de");
    // The number and its prefix stay as they are, because the language file translates just the
    // words after them.
    EXPECT_EQ(Control<QPushButton>("cbStep1")->text(), QString::fromUtf8("Step 1: Ordner w\xC3\xA4hlen"));
    EXPECT_EQ(Control<QLabel>("lbPromptExclude")->text(), "Ordner hierher ziehen");
    // Also puts the shared language back, for the tests that follow.
    LanguageController().SetCurrentLanguage("en");
    EXPECT_EQ(Control<QPushButton>("cbStep1")->text(), "Step 1: Select Folders");
    EXPECT_EQ(Control<QLabel>("lbPromptExclude")->text(), "Drop folders or drives here to EXCLUDE from the scan");
}

TEST_F(MainWindowTest, WindowStateChangesAreAnnounced)
{
    std::vector<TOsWindowState> states;
    const int id = TMessageManager::DefaultManager().SubscribeToMessage(
        typeid(TWindowStateChanged),
        [&](const void*, const TMessageBase& m) { states.push_back(static_cast<const TWindowStateChanged&>(m).Value()); });
    // The first show is not announced. The four changes after it give one message each, the return
    // from full screen being told apart from the return from the minimised state.
    Form->show();
    Form->showMinimized();
    Form->showNormal();
    Form->showFullScreen();
    Form->showNormal();
    TMessageManager::DefaultManager().Unsubscribe(id);
    EXPECT_EQ(states, (std::vector<TOsWindowState>{owsWillMiniaturize, owsDidDeminiaturize, owsDidEnterFullScreen,
                                                   owsDidExitFullScreen}));
}

TEST_F(MainWindowTest, AnUpdateFoundStartsTheUpdateTimer)
{
    auto* timer = Form->findChild<QTimer*>("UpdateTimer");
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    // The window is told of the update by message, and the timer starts instead of a dialog
    // opening inside the sender's call.
    Send(TUpdateAvailableMessage(TUpdateInfo{"9.0", "https://example.org/k.dmg", 10, true, true}));
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 100);
}

// ---- Outside text and failures ----

TEST_F(MainWindowTest, LabelsShowOutsideTextAsPlainText)
{
    Form->SetStatusText("<b>bold</b> <img src=x>");
    EXPECT_EQ(Control<QLabel>("txtStatus")->text(), "<b>bold</b> <img src=x>");
    // Goes over all labels, so a new one that is left on automatic format fails here under its
    // name.
    for (const QLabel* label : Form->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

TEST_F(MainWindowTest, AnExceptionThatReachesTheBackstopIsLoggedWithItsSender)
{
    const QString folder = korvane::test::MakeTempFolder("log");
    AppLog().Initialize("Korvane", "qvl", folder, 7, TLogLevel::All);
    // The wrapper runs the function, catches what it throws and logs it with the sender's class
    // and object name.
    CatchAppExceptions(Control("cbStep3"), [] { throw std::runtime_error("step failed"); });
    HandleAppException(nullptr, std::runtime_error("no sender"));
    // Writes out what is still held in memory, before the files are read.
    AppLog().Commit();

    QString text;
    for (const QString& name : QDir(folder).entryList({"*.log"}, QDir::Files)) {
        const QByteArray bytes = korvane::test::ReadFile(folder + "/" + name);
        // The log is UTF-16, two bytes to a unit, so the length passed is half the number of
        // bytes.
        text += QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }
    EXPECT_TRUE(text.contains("AppException: QPushButton(cbStep3)")) << text.toStdString();
    EXPECT_TRUE(text.contains("step failed"));
    // Without a sender nothing follows the word but the line's end, which is accepted as a real
    // line break or in its written form.
    EXPECT_TRUE(text.contains("AppException\n") || text.contains("AppException\\n")) << text.toStdString();
}

} // namespace
