/*
 * Puts message boxes up for real and answers them from code, checking the number that comes back
 * and how the box looked at that moment. With a main form set the box is a TAppDialog; with none
 * the same calls fall back to a QMessageBox. A show call blocks until its box is answered, so a
 * test first sets up a scoped answerer, which records the box in a TSeen or TBoxSeen and then
 * presses something. The main form, the theme setting and the dark preference reader outlive a
 * test, so the fixtures set what their tests depend on.
 */
#include "Common.AppLog.h"
#include "Common.AppRuntime.h"
#include "Common.DesktopLauncher.Linux.h"
#include "Common.TranslationSupport.h"
#include "ModalAnswers.h"
#include "TestEnvironment.h"
#include "aAppStyles.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"

#include <QCheckBox>
#include <QFontMetricsF>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using korvane::test::AnswerAs;

namespace {

// A stand-in main form: shown, at a known place.
class AppDialogTest : public ::testing::Test
{
protected:
    // Pins both sources of the theme, the system preference and the setting, to light, so a result
    // does not depend on the desktop the tests run on. A test that changes the theme needs no
    // clean-up of the setting, because it is put back to Light here before the next one.
    void SetUp() override
    {
        SetDarkPreferenceReader([] { return std::optional<bool>(false); });
        AppSettings().SetAppTheme(TAppThemeMode::Light);
        FMainForm.setGeometry(100, 80, 1024, 730);
        SetApplicationMainForm(&FMainForm);
    }
    // Runs before FMainForm is destroyed, so the application is not left pointing at a dead
    // widget.
    void TearDown() override
    {
        SetApplicationMainForm(nullptr);
        SetDarkPreferenceReader({});
    }

    // Registered by address as the application's main form; its presence is what makes the calls
    // below show a TAppDialog.
    QWidget FMainForm;
};

// Answers with Action and remembers what the dialog looked like.
struct TSeen
{
    // Stays -1 if the answerer did not run, which no real button count can be.
    int Buttons = -1;
    QStringList Captions;
    bool CheckBoxVisible = false;
    bool ViewLogVisible = false;
    QSize Size;
    QPoint Pos;
    QString Body;
    QString Header;
    bool HeaderVisible = false;
    Qt::TextFormat BodyFormat = Qt::AutoText;
    // Counts from 1, like the answers of the dialog; 0 means that no button was the default.
    int DefaultNumber = 0;
    bool DefaultDown = false;
    QString Sign;
    bool Dark = false;
    // A pixel read from a rendering of the dialog, so it shows what was painted and not what a
    // property claims.
    QColor BodyFill;
    bool CheckBoxFits = false;
};

// Builds an answerer that fills Seen and then runs Action. Seen is captured by reference and must
// outlive the answerer; Action is copied. Captions are appended without clearing, so a Seen used
// for two boxes holds the captions of both, while the other fields hold the last box.
TModalAnswerer Answer(TSeen& Seen, std::function<void(TAppDialog&)> Action)
{
    return AnswerAs<TAppDialog>([&Seen, Action](TAppDialog& dlg) {
        Seen.Buttons = dlg.ButtonCount();
        // Button() takes numbers from 1 to ButtonCount(), the same numbers the show calls return.
        for (int i = 1; i <= dlg.ButtonCount(); ++i) {
            Seen.Captions << dlg.Button(i)->text();
            if (dlg.Button(i) == dlg.DefaultButton()) {
                Seen.DefaultNumber = i;
                Seen.DefaultDown = dlg.Button(i)->isDown();
            }
        }
        Seen.CheckBoxVisible = dlg.CheckBoxVisible();
        // isHidden() tells whether the widget itself was hidden, whatever the state of its
        // parents, so the negation means that the dialog means to show it.
        Seen.ViewLogVisible = !dlg.ViewLogLink()->isHidden();
        Seen.Size = dlg.size();
        Seen.Pos = dlg.pos();
        Seen.Body = dlg.BodyLabel()->text();
        Seen.Header = dlg.HeaderLabel()->text();
        Seen.HeaderVisible = !dlg.HeaderLabel()->isHidden();
        Seen.BodyFormat = dlg.BodyLabel()->textFormat();
        Seen.Sign = dlg.SignResource();
        Seen.Dark = dlg.IsDark();
        // Two conditions: the box is at least as wide as its size hint, and its right edge, mapped
        // into the dialog, does not pass the dialog's width. A wide box that ran out of the dialog
        // would meet the first and fail the second.
        Seen.CheckBoxFits = dlg.CheckBox()->width() >= dlg.CheckBox()->sizeHint().width()
                            && dlg.CheckBox()->mapTo(&dlg, QPoint(dlg.CheckBox()->width(), 0)).x() <= dlg.width();
        const QFrame* body = dlg.findChild<QFrame*>("rectBody");
        const QImage image = dlg.grab().toImage();
        // Samples four pixels in from the left and bottom edges of the body, to stay clear of its
        // border.
        Seen.BodyFill = image.pixelColor(body->geometry().left() + 4, body->geometry().bottom() - 4);
        // Comes last because an action normally closes the dialog, and the state above has to be
        // read while it is still up.
        Action(dlg);
    });
}

// Passes on to ShowDialogEx with the caller moved to the end, so most tests can leave it out.
// State goes both ways: it decides how the check box starts and receives its state when the box
// closes.
int ShowEx(TMsgDlgType Kind, const QString& Hdr, const QString& Text, const QStringList& Buttons, int DefBtn,
           const QString& CkText, TChkState& State, bool ViewLog = false, QWidget* Caller = nullptr)
{
    return TAppDialog::ShowDialogEx(Caller, Kind, Hdr, Text, Buttons, DefBtn, CkText, State, ViewLog);
}

} // namespace

TEST_F(AppDialogTest, AnswersTheNumberOfTheButtonPressed)
{
    const QStringList buttons{"Yes", "No", "Cancel"};
    for (int pressed = 1; pressed <= 3; ++pressed) {
        TSeen seen;
        // The lambda copies pressed, and the answerer lives for one pass of the loop, so each box
        // is answered by the button of its own pass: pressing button 2 must return 2.
        TScopedModalAnswerer answer(Answer(seen, [pressed](TAppDialog& d) { d.Button(pressed)->click(); }));
        EXPECT_EQ(TAppDialog::ShowMsgDialog(mtConfirmation, "Continue?", buttons, 1), pressed);
        EXPECT_EQ(seen.Captions, buttons);
    }
}

// A box that comes up where a test expected another dialog, or where it
// expected none, fails that test with a message that names it; the box is
// closed (the close cross's answer) and the test goes on, never through a
// null pointer and never waiting for a user.
TEST_F(AppDialogTest, ABoxNoTestExpectedFailsTheTestNamingIt)
{
    const QString text = QStringLiteral("Korvane could not open \"/x\": no program answered.");
    // Runs AShow and returns the messages of the test failures it caused, without failing this
    // test. The inner block ends the capture before the messages are read, so the expectations
    // further down report in the normal way.
    const auto failures = [&](const std::function<void()>& AShow) {
        ::testing::TestPartResultArray reported;
        {
            const ::testing::ScopedFakeTestPartResultReporter capture(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &reported);
            AShow();
        }
        QStringList messages;
        for (int i = 0; i < reported.size(); ++i)
            messages << QString::fromStdString(reported.GetTestPartResult(i).message());
        return messages;
    };
    int answer = 0;
    bool answered = false;
    QStringList told = failures([&] {
        // Waits for a QMessageBox while a TAppDialog comes up, so the types do not match and its
        // action must not run; answered staying false proves that.
        const TScopedModalAnswerer expecting(AnswerAs<QMessageBox>([&](QMessageBox&) { answered = true; }));
        answer = TAppDialog::ShowMsgDialog(mtWarning, text, {QStringLiteral("OK")}, 1);
    });
    // Fatal on a wrong count, since the lines below index told[0].
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains("unexpected dialog TAppDialog \"Korvane\"")) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(text)) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains("expected QMessageBox")) << told[0].toStdString();
    EXPECT_FALSE(answered);
    // Lies outside the numbers of the buttons, here just 1, so a closed box cannot be taken for a
    // pressed button.
    EXPECT_EQ(answer, 8);

    // No answerer of the test at all: the one of last resort names it.
    told = failures([&] { answer = TAppDialog::ShowMsgDialog(mtWarning, text, {QStringLiteral("OK")}, 1); });
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains("unexpected dialog TAppDialog \"Korvane\"")) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(text)) << told[0].toStdString();
    EXPECT_EQ(answer, 8);
}

TEST_F(AppDialogTest, TheCloseCrossAnswersEightWhateverTheButtons)
{
    // One, two and four buttons: if the cross answered with a position in the list, such as the
    // last button's, the results would differ between the rows.
    const std::vector<QStringList> lists{{"OK"}, {"Yes", "No"}, {"Retry", "Skip", "Cancel", "Help"}};
    for (const QStringList& buttons : lists) {
        TSeen seen;
        TScopedModalAnswerer answer(Answer(seen, [](TAppDialog& d) { d.CloseButton()->click(); }));
        EXPECT_EQ(TAppDialog::ShowMsgDialog(mtWarning, "Text", buttons, 1), mrClose) << buttons.join(',').toStdString();
    }
    // Escape and closing the window count as the close cross.
    TSeen seen;
    // reject() is the call a QDialog makes for Escape. The default is button 2 here, so an answer
    // of 2 would show that closing had fallen through to the default.
    TScopedModalAnswerer answer(Answer(seen, [](TAppDialog& d) { d.reject(); }));
    EXPECT_EQ(TAppDialog::ShowMsgDialog(mtWarning, "Text", {"Yes", "No"}, 2), mrClose);
}

TEST_F(AppDialogTest, TheDefaultButtonIsHeldDownUntilAnotherIsPressed)
{
    TSeen seen;
    bool releasedByOther = false;
    TScopedModalAnswerer answer(Answer(seen, [&](TAppDialog& d) {
        // Emitting the signal does not change the down state of button 1 itself; it just tells
        // whoever is connected. Button 2 can therefore be up afterwards only because the dialog
        // reacts to the signal by releasing it.
        emit d.Button(1)->pressed();
        releasedByOther = !d.Button(2)->isDown();
        // The real click ends the box and gives the 1 expected below, although the default is 2.
        d.Button(1)->click();
    }));
    EXPECT_EQ(TAppDialog::ShowMsgDialog(mtConfirmation, "Sure?", {"Yes", "No"}, 2), 1);
    EXPECT_EQ(seen.DefaultNumber, 2);
    EXPECT_TRUE(seen.DefaultDown);
    EXPECT_TRUE(releasedByOther);
}

TEST_F(AppDialogTest, HandsBackTheCheckBoxState)
{
    struct TCase
    {
        TChkState In;
        bool Toggle;
        TChkState Out;
        bool Visible;
    };
    // In the third row the box starts checked, one click unchecks it, and dcsUnchecked comes back.
    // The first row shows that a hidden check box hands its state back unchanged.
    const TCase cases[] = {
        {dcsHidden, false, dcsHidden, false},
        {dcsChecked, false, dcsChecked, true},
        {dcsChecked, true, dcsUnchecked, true},
        {dcsUnchecked, true, dcsChecked, true},
        {dcsUnchecked, false, dcsUnchecked, true},
    };
    for (const TCase& c : cases) {
        TSeen seen;
        TScopedModalAnswerer answer(Answer(seen, [&](TAppDialog& d) {
            if (c.Toggle)
                d.CheckBox()->click();
            d.Button(1)->click();
        }));
        // A copy, because the call writes the final state into it and c.In is still needed for the
        // failure message.
        TChkState state = c.In;
        EXPECT_EQ(ShowEx(mtConfirmation, "", "Close?", {"Yes", "No"}, 2, "Do not ask again", state), 1);
        // The answer 1 above comes from a button other than the default, so the state is checked
        // for a box that was answered by a press, not by closing.
        EXPECT_EQ(state, c.Out) << "in " << c.In << " toggled " << c.Toggle;
        EXPECT_EQ(seen.CheckBoxVisible, c.Visible);
    }
}

TEST_F(AppDialogTest, ShowMsgDialogHasNoHeaderCheckBoxOrLogLink)
{
    TSeen seen;
    TScopedModalAnswerer answer(Answer(seen, [](TAppDialog& d) { d.Button(1)->click(); }));
    // The last argument asks for the log link, and still none shows: with a main form this short
    // call leaves it out, and the link takes ShowDialogEx, as below.
    TAppDialog::ShowMsgDialog(mtError, "Failed", {"OK"}, 1, nullptr, true);
    EXPECT_FALSE(seen.CheckBoxVisible);
    EXPECT_FALSE(seen.ViewLogVisible);
    EXPECT_FALSE(seen.HeaderVisible);

    TSeen withLink;
    // The first answerer is still in scope here. The expectations on withLink hold because the
    // newer one takes the box.
    TScopedModalAnswerer answer2(Answer(withLink, [](TAppDialog& d) { d.Button(1)->click(); }));
    TChkState state = dcsHidden;
    ShowEx(mtError, "Scan failed", "See the log", {"OK"}, 1, "", state, true);
    EXPECT_TRUE(withLink.ViewLogVisible);
    EXPECT_TRUE(withLink.HeaderVisible);
    EXPECT_EQ(withLink.Header, "Scan failed");
}

TEST_F(AppDialogTest, ShowsOutsideTextAsPlainText)
{
    // Holds tags and an entity, so a label that guessed the format would take it for rich text.
    // The text has to arrive character for character, with "&amp;" still five characters long.
    const QString text = "Cannot delete <b>/home/me/<i>x</i>.txt</b> &amp; more";
    TSeen seen;
    TScopedModalAnswerer answer(Answer(seen, [](TAppDialog& d) { d.Button(1)->click(); }));
    TChkState state = dcsHidden;
    ShowEx(mtError, "<h1>Header</h1>", text, {"OK"}, 1, "", state);
    EXPECT_EQ(seen.BodyFormat, Qt::PlainText);
    EXPECT_EQ(seen.Body, text);
    EXPECT_EQ(seen.Header, "<h1>Header</h1>");
}

TEST_F(AppDialogTest, KindChoosesTheSign)
{
    // The kind is kept as an int so that the table can also hold 9, a value outside the named
    // kinds listed here; it must give an empty sign name.
    const std::pair<int, QString> cases[] = {{mtWarning, "iconWarning"},     {mtError, "iconError"},
                                             {mtInformation, "iconInfo"},    {mtConfirmation, "iconQuestion"},
                                             {mtCustom, "iconOk"},           {9, ""}};
    for (const auto& [kind, sign] : cases) {
        TSeen seen;
        TScopedModalAnswerer answer(Answer(seen, [](TAppDialog& d) { d.Button(1)->click(); }));
        TAppDialog::ShowMsgDialog(static_cast<TMsgDlgType>(kind), "Text", {"OK"}, 1);
        EXPECT_EQ(seen.Sign, sign) << kind;
    }
}

TEST_F(AppDialogTest, SizesToTheCheckBoxCaptionAndTheText)
{
    TSeen small;
    TChkState state = dcsHidden;
    {
        TScopedModalAnswerer answer(Answer(small, [](TAppDialog& d) { d.Button(1)->click(); }));
        ShowEx(mtInformation, "", "Done.", {"OK"}, 1, "", state);
    }
    EXPECT_EQ(small.Size.width(), 485);
    // The height of a box with one short line, taken as the base that the long text has to exceed.
    const int minimum = small.Size.height();

    const QString caption = "Do not show this message again, not even after the next update or on another day "
                            "when the moon is full";
    TSeen wide;
    // A state other than dcsHidden is what makes the check box, and so its caption, count for the
    // width.
    state = dcsUnchecked;
    {
        TScopedModalAnswerer answer(Answer(wide, [](TAppDialog& d) { d.Button(1)->click(); }));
        ShowEx(mtInformation, "", "Done.", {"OK"}, 1, caption, state);
    }
    // Measures the caption apart from the dialog, in the check box font at 13 pixels. The dialog
    // must be at least 50 wider than the text: a caption of 600 pixels needs a dialog of 650 or
    // more.
    QCheckBox probe(caption);
    QFont font = probe.font();
    font.setPixelSize(13);
    EXPECT_GT(wide.Size.width(), 485);
    EXPECT_GE(wide.Size.width(), static_cast<int>(QFontMetricsF(font).horizontalAdvance(caption)) + 50);
    // The whole caption shows: the box has the width it asks for, inside the dialog.
    EXPECT_TRUE(wide.CheckBoxFits);

    TSeen tall;
    state = dcsHidden;
    {
        TScopedModalAnswerer answer(Answer(tall, [](TAppDialog& d) { d.Button(1)->click(); }));
        ShowEx(mtInformation, "", QString("A long line of text that wraps. ").repeated(30), {"OK"}, 1, "", state);
    }
    // Long text grows the box downwards and leaves the width at 485; of the two, the check box
    // caption is what widens it.
    EXPECT_EQ(tall.Size.width(), 485);
    EXPECT_GT(tall.Size.height(), minimum);
}

TEST_F(AppDialogTest, CentresOnTheCallerWithinTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget caller;
    // Placed off the screen's corner and smaller than the screen, so the centred box fits and is
    // not moved. On a 1920 by 1080 area at 0,0 the caller is 1820 wide at x 31, and a box 485 wide
    // belongs at 31 + (1820 - 485) / 2 = 698, the half rounded down.
    caller.setGeometry(screen.left() + 31, screen.top() + 21, screen.width() - 100, screen.height() - 99);
    TSeen seen;
    TScopedModalAnswerer answer(Answer(seen, [](TAppDialog& d) { d.Button(1)->click(); }));
    TChkState state = dcsHidden;
    ShowEx(mtInformation, "", "Text", {"OK"}, 1, "", state, false, &caller);
    EXPECT_EQ(seen.Pos.x(), caller.geometry().x() + (caller.width() - seen.Size.width()) / 2);
    EXPECT_EQ(seen.Pos.y(), caller.geometry().y() + (caller.height() - seen.Size.height()) / 2);

    // A caller reaching beyond the screen: the box stays on it, where its
    // buttons can be reached.
    caller.setGeometry(screen.right() - 200, screen.bottom() - 100, 800, 600);
    // Plain centring would leave the screen: on the same 1920 wide area the caller starts at x
    // 1719, and the box would start at 1719 + 157 = 1876 and end far beyond the edge. The answerer
    // from above serves this second box too and overwrites Pos and Size.
    ShowEx(mtInformation, "", "Text", {"OK"}, 1, "", state, false, &caller);
    EXPECT_TRUE(screen.contains(QRect(seen.Pos, seen.Size)));
}

// A path too long for a line is shortened in the middle, never cut off; the
// whole text shows in the details, where it can be selected and copied. A
// text taller than the screen scrolls inside a box that fits it.
TEST_F(AppDialogTest, LongPathsAreShortenedInTheMiddleAndTheBoxFitsTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // About 900 characters without a space, so wrapping at spaces cannot make it fit.
    const QString path = "/home/me/" + QString("very-long-folder-name/").repeated(40) + "the-file.txt";
    const QString text = "No program could open \"" + path + "\". Its folder has been opened instead.";
    const struct
    {
        const char* Name;
        QString Text;
    } cases[] = {
        {"a long path", text},
        {"a long path in a text taller than the screen", (text + "\n").repeated(60)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Set from inside the answerer and tested after the call; without it the expectations in
        // the lambda could be skipped unnoticed.
        bool checked = false;
        TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& dlg) {
            checked = true;
            EXPECT_EQ(dlg.BodyLabel()->text(), c.Text) << "the label's text stays whole, for whoever reads it";
            // What the label paints, which may differ from its text(): the shortening is applied
            // to this string alone.
            const QString shown = dlg.ShownBody();
            const QFontMetrics metrics(dlg.BodyLabel()->font());
            // Wrapping can break between words, so the text fits when its widest word does.
            // Splitting at white space gives the pieces that have to stay on one line.
            for (const QString& word : shown.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
                EXPECT_LE(metrics.horizontalAdvance(word), dlg.BodyLabel()->width()) << word.toStdString();
            // Looks for the closing quote as well, so the end of the path must survive whole; the
            // ellipsis checked next stands somewhere before it.
            EXPECT_TRUE(shown.contains("the-file.txt\"")) << "the name stays";
            EXPECT_TRUE(shown.contains(QChar(0x2026)));
            EXPECT_TRUE(dlg.DetailsArea()->isVisible());
            EXPECT_EQ(dlg.DetailsArea()->toPlainText(), c.Text);
            // frameGeometry() includes the window frame, so the title bar has to be on the screen
            // as well.
            EXPECT_TRUE(screen.contains(dlg.frameGeometry()));
            // Maps the button into the dialog's coordinates, since its own position is relative to
            // its parent. The text scrolls, but the button must remain within reach.
            EXPECT_TRUE(dlg.rect().contains(QRect(dlg.Button(1)->mapTo(&dlg, QPoint(0, 0)), dlg.Button(1)->size())));
            dlg.Button(1)->click();
        }));
        EXPECT_EQ(TAppDialog::ShowMsgDialog(mtWarning, c.Text, {"OK"}, 1), 1);
        EXPECT_TRUE(checked);
    }
}

// Escape answers as the close cross, also while the default button is held
// down (a held-down button takes Escape for itself).
TEST_F(AppDialogTest, EscapeAnswersAsTheCloseCross)
{
    bool closed = false;
    TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& dlg) {
        ASSERT_TRUE(dlg.DefaultButton()->isDown());
        // The key goes to the widget with the focus, as a real key press would, or to the dialog
        // if nothing has it.
        QTest::keyClick(dlg.focusWidget() != nullptr ? dlg.focusWidget() : &dlg, Qt::Key_Escape);
        // Read straight after the key, so the dialog must have closed on Escape and not later for
        // another reason.
        closed = !dlg.isVisible();
    }));
    EXPECT_EQ(TAppDialog::ShowMsgDialog(mtWarning, "Retry?", {"Retry", "Abort"}, 2), mrClose);
    EXPECT_TRUE(closed);
}

TEST_F(AppDialogTest, DimsTheMainFormOnlyWhenItIsTheCaller)
{
    std::vector<bool> fades;
    // The handler refers to the local vector fades, so the subscription is ended by its id before
    // the test returns.
    const auto id = TMessageManager::DefaultManager().SubscribeToMessage<TFadeNotify>(
        [&](const void*, const TFadeNotify& m) { fades.push_back(m.Value()); });
    std::vector<std::vector<bool>> whileUp;
    {
        TScopedModalAnswerer answer(AnswerAs<TAppDialog>([&](TAppDialog& d) {
            // Copies the messages received so far, one snapshot for each box, which tells a
            // message sent on opening from one sent on closing.
            whileUp.push_back(fades);
            d.Button(1)->click();
        }));
        // No caller is given, and that counts as the main form: true arrives when the box opens
        // and false when it closes.
        TAppDialog::ShowMsgDialog(mtInformation, "Text", {"OK"}, 1);
        QWidget other;
        TChkState state = dcsHidden;
        // With another widget as the caller no message is added, so the second snapshot still
        // holds the pair of the first box.
        ShowEx(mtInformation, "", "Text", {"OK"}, 1, "", state, false, &other);
    }
    TMessageManager::DefaultManager().Unsubscribe(id);
    ASSERT_EQ(whileUp.size(), 2u);
    EXPECT_EQ(whileUp[0], std::vector<bool>{true});          // dimmed while the box is up
    EXPECT_EQ(whileUp[1], (std::vector<bool>{true, false}));  // another caller: not dimmed
    EXPECT_EQ(fades, (std::vector<bool>{true, false}));
}

TEST_F(AppDialogTest, TakesTheThemeOfTheMainFormElseTheSettings)
{
    // MainFormDark without a value leaves the form without a style of its own, so the setting
    // decides, and SystemDark matters when the setting is OS.
    struct TCase
    {
        TAppThemeMode Setting;
        std::optional<bool> MainFormDark;
        bool SystemDark;
        bool Dark;
    };
    const TCase cases[] = {
        {TAppThemeMode::Light, std::nullopt, false, false},
        {TAppThemeMode::Dark, std::nullopt, false, true},
        {TAppThemeMode::OS, std::nullopt, true, true},
        {TAppThemeMode::OS, std::nullopt, false, false},
        {TAppThemeMode::Light, true, false, true},   // the main form's style book wins
        {TAppThemeMode::Dark, false, false, false},
    };
    for (const TCase& c : cases) {
        // The reader has to be in place before UpdateOSDarkMode() runs, so that the rows with the
        // OS setting work with their own SystemDark.
        SetDarkPreferenceReader([dark = c.SystemDark] { return std::optional<bool>(dark); });
        UpdateOSDarkMode();
        AppSettings().SetAppTheme(c.Setting);
        // A fresh form for each row, so a style set for one row cannot carry over into the next.
        QWidget form;
        if (c.MainFormDark)
            SetFormStyleDark(&form, *c.MainFormDark);
        SetApplicationMainForm(&form);
        TSeen seen;
        TScopedModalAnswerer answer(Answer(seen, [](TAppDialog& d) { d.Button(1)->click(); }));
        TAppDialog::ShowMsgDialog(mtInformation, "Text", {"OK"}, 1);
        EXPECT_EQ(seen.Dark, c.Dark) << static_cast<int>(c.Setting);
        // Checks the painted colour beside the flag: a dialog that reported dark but filled its
        // body white would fail here.
        EXPECT_EQ(seen.BodyFill, QColor(c.Dark ? "#404040" : "#FFFFFF")) << static_cast<int>(c.Setting);
    }
}

// ---- Before the main form exists -----------------------------------------------

class AppDialogStartupTest : public ::testing::Test
{
protected:
    // Clears the main form explicitly, because its absence is what selects the platform box.
    void SetUp() override { SetApplicationMainForm(nullptr); }
};

// The counterpart of TSeen for the platform box. It describes the latest run, except for Runs,
// which counts across them.
struct TBoxSeen
{
    QStringList Buttons;
    QString Default;
    Qt::TextFormat Format = Qt::AutoText;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    int Runs = 0;
};

// Presses the buttons captioned Press, one a run (an empty caption closes the
// box without a button).
TModalAnswerer AnswerBox(TBoxSeen& Seen, QStringList Press)
{
    // Seen is held by reference and Runs picks the caption: with "View log" and "Abort" the first
    // run presses the one and the second run the other. Once the list is used up the caption is
    // empty, and no button is pressed.
    return AnswerAs<QMessageBox>([&Seen, Press](QMessageBox& box) {
        // The box can run more than once, and the captions of the earlier run would otherwise stay
        // in front.
        Seen.Buttons.clear();
        for (QAbstractButton* b : box.buttons())
            Seen.Buttons << b->text();
        Seen.Default = box.defaultButton() != nullptr ? box.defaultButton()->text() : QString();
        Seen.Format = box.textFormat();
        Seen.Text = box.text();
        Seen.Icon = box.icon();
        const QString caption = Seen.Runs < Press.size() ? Press.at(Seen.Runs) : QString();
        // Counted before the click, so the following run finds the next caption.
        ++Seen.Runs;
        for (QAbstractButton* b : box.buttons())
            if (!caption.isEmpty() && b->text() == caption) {
                b->click();
                // Stops after the first match, so the button list is not walked further once the
                // click has taken effect.
                return;
            }
    });
}

// Records what the desktop is asked to open; never starts a program.
class TOpenedUrls final : public TDesktopLauncher
{
public:
    // Not owned; it must be set before the launcher is used and stay valid for as long as it is
    // installed.
    QStringList* Opened = nullptr;
    void OpenUrl(const QUrl& Url, TOpenerVerdict Verdict) override
    {
        *Opened << Url.toLocalFile();
        // Reports success at once, within the call, so the caller has no outcome to wait for.
        Verdict(true);
    }
    bool ShowItems(const QList<QUrl>&) override { return true; }
    bool ShowFolders(const QList<QUrl>&) override { return true; }
    bool ShowItemProperties(const QList<QUrl>&) override { return true; }
};

TEST_F(AppDialogStartupTest, FallsBackToThePlatformBoxWithEveryButton)
{
    // The fallback depends on this, so the test stops here if a main form is still set.
    ASSERT_EQ(ApplicationMainForm(), nullptr);
    struct TCase
    {
        QStringList Buttons;
        QString Press;
        int Result;
    };
    // The result is the position of the button in the caller's list, not its meaning: "Yes" gives
    // 1 in the first row and 2 in the third. Closing gives 0 here, while the application's own
    // dialog gives 8.
    const TCase cases[] = {
        {{"Yes", "No"}, "Yes", 1},
        {{"Yes", "No"}, "No", 2},
        {{"No", "Yes"}, "Yes", 2},
        {{"No", "Yes"}, "No", 1},
        {{"YES", "Cancel", "no"}, "no", 3},
        {{"YES", "Cancel", "no"}, "Cancel", 2},
        {{"Retry", "Abort"}, "Retry", 1},
        {{"Retry", "Abort"}, "Abort", 2},
        {{"OK"}, "OK", 1},
        {{"Yes", "No"}, "", 0},   // closed otherwise
    };
    for (const TCase& c : cases) {
        TBoxSeen seen;
        TScopedModalAnswerer answer(AnswerBox(seen, {c.Press}));
        EXPECT_EQ(TAppDialog::ShowMsgDialog(mtWarning, "Keep the settings?", c.Buttons, 1), c.Result)
            << c.Buttons.join(',').toStdString() << " " << c.Press.toStdString();
        EXPECT_EQ(seen.Buttons, c.Buttons);   // every caption, in its order
        EXPECT_EQ(seen.Icon, QMessageBox::Question);   // a confirmation, whatever the kind
    }
}

TEST_F(AppDialogStartupTest, DefaultIsTheNthButtonAndTextIsPlain)
{
    TBoxSeen seen;
    TScopedModalAnswerer answer(AnswerBox(seen, {"Yes"}));
    EXPECT_EQ(TAppDialog::ShowMsgDialog(mtConfirmation, "Keep <b>them</b>?", {"Yes", "No"}, 2), 1);
    EXPECT_EQ(seen.Default, "No");
    EXPECT_EQ(seen.Format, Qt::PlainText);
    EXPECT_EQ(seen.Text, "Keep <b>them</b>?");

    // Resets seen before the new answerer takes its reference. With Runs left at 1 the single
    // caption would be passed over and nothing pressed.
    TScopedModalAnswerer other(AnswerBox(seen = TBoxSeen(), {"Abort"}));
    EXPECT_EQ(TAppDialog::ShowMsgDialog(mtError, "Failed.", {"Retry", "Cancel", "Abort"}, 3), 3);
    EXPECT_EQ(seen.Default, "Abort");
}

TEST_F(AppDialogStartupTest, TheViewLogButtonOpensTheLogAndKeepsTheBoxUp)
{
    AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), korvane::test::MakeTempFolder(), 0,
                        TLogLevel::All);
    AppLog().WriteLog(QStringLiteral("Starting"), TLogLevel::All);
    // Writes the entry out before the file name is read, as the button needs a log to open.
    AppLog().Commit();
    ASSERT_FALSE(AppLog().LogFileName().isEmpty());
    QStringList opened;
    auto launcher = std::make_unique<TOpenedUrls>();
    // Has to happen before the launcher is moved into Replace() on the next line, which also
    // returns the one installed until now for putting back at the end.
    launcher->Opened = &opened;
    std::unique_ptr<TDesktopLauncher> previous = TDesktopLauncher::Replace(std::move(launcher));

    TBoxSeen seen;
    {
        TScopedModalAnswerer answer(AnswerBox(seen, {"View log", "Abort"}));
        EXPECT_EQ(TAppDialog::ShowMsgDialog(mtError, "Failed.", {"Retry", "Abort"}, 2, nullptr, true), 2);
    }
    // Two runs for one call: "View log" opened the file and the box came up again, and then
    // "Abort" ended it.
    EXPECT_EQ(seen.Runs, 2);
    // The extra button comes after the caller's own, so their numbers do not shift and "Abort"
    // still answers 2.
    EXPECT_EQ(seen.Buttons, QStringList({"Retry", "Abort", "View log"}));
    EXPECT_EQ(opened, QStringList{AppLog().LogFileName()});

    // Without the flag there is no such button.
    TScopedModalAnswerer answer(AnswerBox(seen = TBoxSeen(), {"Retry"}));
    EXPECT_EQ(TAppDialog::ShowMsgDialog(mtError, "Failed.", {"Retry", "Abort"}, 2, nullptr, false), 1);
    EXPECT_EQ(seen.Buttons, QStringList({"Retry", "Abort"}));
    TDesktopLauncher::Replace(std::move(previous));
}
