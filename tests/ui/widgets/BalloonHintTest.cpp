/*
 * Shows balloon hints over a real window and checks where they sit, what they display and when
 * they go away. ShowBalloonHint() works on one shared balloon, which BalloonHintInstance()
 * returns, so a pointer from an earlier Show() can be out of date after the next one. A balloon
 * appears just while its window is active, which is why the window is activated before a hint is
 * asked for. Tests that change windows also let pending events run before they look.
 */
#include "FMX.BalloonHint.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Makes AWindow the active window, as the window manager does when the user
// clicks it or a dialog over it closes.
bool Activate(QWidget& AWindow)
{
    // Activation arrives later, as an event from the window system, so this waits up to two
    // seconds for it. The result is false on a time-out, and callers assert on it, since what
    // follows would be meaningless in an inactive window.
    AWindow.activateWindow();
    return QTest::qWaitFor([&] { return QApplication::activeWindow() == &AWindow; }, 2000);
}

class BalloonHintTest : public ::testing::Test
{
protected:
    // The size of 1000 by 700 is the basis of the coordinates in the tests: x 500 and y 350 divide
    // the quarters.
    void SetUp() override
    {
        FForm.resize(1000, 700);
        FForm.show();
        ASSERT_TRUE(Activate(FForm));
    }
    // Runs while FForm still exists, so the balloon is gone before its window is destroyed.
    void TearDown() override { HideBalloonHint(); }

    // Takes the body before the title, the reverse of ShowBalloonHint(), because most tests vary
    // the body alone. Returns whatever instance is current after the call, be it the old balloon
    // or a new one.
    TfmBalloonHint* Show(QWidget* Target, QPoint Point, TBalloonArrowType Arrow = atAuto,
                         const QString& Body = "Short text.", const QString& Title = "Title",
                         TBalloonType Type = btWarning)
    {
        ShowBalloonHint(Target, Point, Title, Body, Arrow, Type);
        return BalloonHintInstance();
    }

    QWidget FForm;
};

} // namespace

TEST_F(BalloonHintTest, PlacesTheBalloonByTheQuarterOfThePoint)
{
    struct TCase
    {
        QPoint Point;
        TBalloonArrowType Arrow;
        TArrowAlign Align;
        bool Below;
    };
    // The arrow type names the corner and the alignment says where along the edge it sits. At y 30
    // the balloon goes below the point, and x 30 gives a left, 400 a centred and 970 a right
    // arrow. At y 680 it goes above, with the arrow centred even at x 30 and 970.
    const TCase cases[] = {
        {{30, 30}, atLeftTop, alLeft, true},         // upper left: below, arrow at its left
        {{400, 30}, atLeftTop, alCenter, true},
        {{970, 30}, atRightTop, alRight, true},      // upper right
        {{600, 30}, atRightTop, alCenter, true},
        // Above the point the arrow takes the side opposite the point's half.
        {{30, 680}, atRightBottom, alCenter, false},  // lower left
        {{400, 680}, atRightBottom, alCenter, false},
        {{970, 680}, atLeftBottom, alCenter, false},  // lower right
        {{600, 680}, atLeftBottom, alCenter, false},
    };
    for (const TCase& c : cases) {
        TfmBalloonHint* balloon = Show(&FForm, c.Point);
        ASSERT_NE(balloon, nullptr);
        const std::string at = std::to_string(c.Point.x()) + "," + std::to_string(c.Point.y());
        EXPECT_TRUE(balloon->IsShown()) << at;
        EXPECT_EQ(balloon->ArrowType(), c.Arrow) << at;
        EXPECT_EQ(balloon->ArrowAllign(), c.Align) << at;
        EXPECT_EQ(balloon->ArrowTip(), c.Point) << at;
        // QRect::bottom() is the last row inside the rectangle, so the check for a balloon above
        // the point adds 1 to get the edge. With the point at y 680 that edge must be at 680 less
        // the arrow height.
        const QRect frame = balloon->FrameRect();
        if (c.Below)
            EXPECT_EQ(frame.top(), c.Point.y() + TfmBalloonHint::ArrowHeight) << at;
        else
            EXPECT_EQ(frame.bottom() + 1, c.Point.y() - TfmBalloonHint::ArrowHeight) << at;
        EXPECT_TRUE(FForm.rect().contains(frame)) << at << ": the balloon stays inside the form";
        EXPECT_EQ(balloon->Frame()->parentWidget(), &FForm);
    }
}

TEST_F(BalloonHintTest, AGivenArrowNearTheLeftEdgeSitsTwentyFromTheLeft)
{
    TfmBalloonHint* balloon = Show(&FForm, {50, 300}, atLeftTop);
    EXPECT_EQ(balloon->ArrowType(), atLeftTop);
    EXPECT_EQ(balloon->ArrowAllign(), alLeft);
    // The tip is at x 50 and sits 20 in from the frame's left edge, so the frame starts at 30.
    EXPECT_EQ(balloon->FrameRect().left(), 50 - 20);

    balloon = Show(&FForm, {500, 300}, atLeftTop);
    EXPECT_EQ(balloon->ArrowAllign(), alCenter);
    EXPECT_EQ(balloon->ArrowTip(), QPoint(500, 300));
}

TEST_F(BalloonHintTest, PointsAtASpotOfAControl)
{
    auto* button = new QPushButton("Menu", &FForm);
    button->setGeometry(900, 10, 80, 30);
    button->show();
    // The point is relative to the button: 5,25 in a button at 900,10 is 905,35 in the form.
    TfmBalloonHint* balloon = Show(button, {5, 25}, atRightTop);
    EXPECT_EQ(balloon->ControlObj(), button);
    EXPECT_EQ(balloon->FormDest(), &FForm);
    EXPECT_EQ(balloon->ArrowTip(), QPoint(905, 35));
    EXPECT_TRUE(FForm.rect().contains(balloon->FrameRect()));

    // It follows the control.
    button->move(800, 10);
    // The move alone shifts the tip by the same 100 pixels, with no new Show() and no event loop
    // in between.
    EXPECT_EQ(balloon->ArrowTip(), QPoint(805, 35));
}

TEST_F(BalloonHintTest, ReusesTheBalloonForTheSameTargetOnly)
{
    QPushButton first("One", &FForm);
    QPushButton second("Two", &FForm);
    TfmBalloonHint* a = Show(&first, {5, 5});
    EXPECT_EQ(Show(&first, {6, 6}), a);
    // False means that the balloon already belongs to this target and can be reused; another
    // control, or the form itself, counts as a change.
    EXPECT_FALSE(a->isChangeControl(&first));
    EXPECT_TRUE(a->isChangeControl(&second));
    EXPECT_TRUE(a->isChangeControl(&FForm));
    // From here on the test uses b and no longer a, which may not have outlived the change of
    // target.
    TfmBalloonHint* b = Show(&second, {5, 5});
    EXPECT_EQ(BalloonHintInstance(), b);
    EXPECT_EQ(b->ControlObj(), &second);
    // Only one balloon in the window.
    EXPECT_EQ(FForm.findChildren<QWidget*>("layBalloon").size(), 1);

    TfmBalloonHint* c = Show(&FForm, {100, 100});
    // A balloon on the form itself has no control, yet the form is still recognised as its target.
    EXPECT_EQ(c->ControlObj(), nullptr);
    EXPECT_FALSE(c->isChangeControl(&FForm));
}

TEST_F(BalloonHintTest, EmptyTitleOrBodyHidesItsLine)
{
    // The last two arguments are body and title, so the title is the empty one here and the body
    // in the second call.
    TfmBalloonHint* balloon = Show(&FForm, {100, 100}, atAuto, "Body", "");
    EXPECT_TRUE(balloon->TitleLabel()->isHidden());
    EXPECT_FALSE(balloon->BodyLabel()->isHidden());
    balloon = Show(&FForm, {100, 100}, atAuto, "", "Title");
    EXPECT_FALSE(balloon->TitleLabel()->isHidden());
    EXPECT_TRUE(balloon->BodyLabel()->isHidden());
}

TEST_F(BalloonHintTest, ALongBodyMakesItTaller)
{
    TfmBalloonHint* balloon = Show(&FForm, {100, 100}, atAuto, "Short.");
    EXPECT_EQ(balloon->ContentHeight(), BalloonMinHeight);
    // The frame is 2 larger than the content in both directions.
    EXPECT_EQ(balloon->FrameRect().size(), QSize(BalloonWidth + 2, BalloonMinHeight + 2));
    balloon = Show(&FForm, {100, 100}, atAuto, QString("Hidden files or folders were detected. ").repeated(12));
    EXPECT_GT(balloon->ContentHeight(), BalloonMinHeight);
}

TEST_F(BalloonHintTest, TheBalloonTypeChoosesTheIcon)
{
    // The flag separates just the confirmation from the rest; the other three types are not told
    // apart here.
    const std::pair<TBalloonType, bool> cases[] = {
        {btInfo, false}, {btWarning, false}, {btError, false}, {btConfirmation, true}};
    for (const auto& [type, question] : cases)
        EXPECT_EQ(Show(&FForm, {100, 100}, atAuto, "Body", "Title", type)->ShowsQuestionIcon(), question) << type;
}

TEST_F(BalloonHintTest, ShowsTitleAndBodyAsPlainText)
{
    TfmBalloonHint* balloon = Show(&FForm, {100, 100}, atAuto, "<b>/tmp/a.txt</b>", "<i>x</i>");
    EXPECT_EQ(balloon->BodyLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(balloon->TitleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(balloon->BodyLabel()->text(), "<b>/tmp/a.txt</b>");

    // A doubled "&" is the escape of one.
    balloon = Show(&FForm, {100, 100}, atAuto, "Drag && drop here, A&B.", "Options && Settings");
    // "&&" becomes one "&", while the single one in "A&B" stays as it is, so text without the
    // escape is not damaged.
    EXPECT_EQ(balloon->TitleLabel()->text(), "Options & Settings");
    EXPECT_EQ(balloon->BodyLabel()->text(), "Drag & drop here, A&B.");
}

TEST_F(BalloonHintTest, TheCloseMarkHidesItAndTheNextShowMakesANewOne)
{
    TfmBalloonHint* balloon = Show(&FForm, {100, 100});
    QWidget* mark = balloon->CloseMark();
    // A release with no press before it is enough. sendEvent() delivers it at once, so the result
    // can be checked on the next line.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), mark->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(mark, &release);
    EXPECT_FALSE(balloon->IsShown());
    EXPECT_EQ(balloon->FormDest(), nullptr);
    EXPECT_EQ(FForm.findChildren<QWidget*>("layBalloon").size(), 0);
    // Once hidden, the balloon reports even its old target as a change, which makes the next
    // Show() build a new one.
    EXPECT_TRUE(balloon->isChangeControl(&FForm));
    Show(&FForm, {100, 100});
    EXPECT_TRUE(BalloonHintInstance()->IsShown());
}

TEST_F(BalloonHintTest, ATimeOutHidesIt)
{
    ShowBalloonHintEx(&FForm, {100, 100}, "Title", "Body", atAuto, btInfo, 1);
    TfmBalloonHint* balloon = BalloonHintInstance();
    EXPECT_TRUE(balloon->IsShown());
    // The balloon object survives its time-out, as the condition keeps asking it while waiting for
    // up to five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !balloon->IsShown(); }, 5000));
}

TEST_F(BalloonHintTest, GoesAwayWithItsWindow)
{
    {
        QWidget window;
        window.resize(500, 400);
        window.show();
        ASSERT_TRUE(Activate(window));
        ShowBalloonHint(&window, {10, 10}, "Title", "Body", atAuto, btInfo);
        EXPECT_TRUE(BalloonHintInstance()->IsShown());
    }
    // The destroyed window leaves an instance behind that is not shown; HideBalloonHint() further
    // down is what makes the instance null.
    EXPECT_FALSE(BalloonHintInstance()->IsShown());
    ASSERT_TRUE(Activate(FForm));
    Show(&FForm, {100, 100});
    EXPECT_TRUE(BalloonHintInstance()->IsShown());
    HideBalloonHint();
    EXPECT_EQ(BalloonHintInstance(), nullptr);
    HideBalloonHint();   // harmless
}

// A balloon shows only while its window is the active one and no dialog or
// menu is open over it; meanwhile it waits, and comes back with its window.
TEST_F(BalloonHintTest, ShowsOnlyWhileItsWindowIsActiveWithNothingOverIt)
{
    auto* button = new QPushButton("Menu", &FForm);
    button->setGeometry(900, 10, 80, 30);
    button->show();
    // Goes through the event queue several times, since handling one event can post others.
    const auto settle = [] {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    };
    TfmBalloonHint* balloon = Show(button, {5, 25});
    ASSERT_TRUE(balloon->IsShown());

    {
        // A dialog over the window hides it, and a balloon asked for meanwhile
        // waits; both come back when it closes.
        QDialog dialog(&FForm);
        dialog.setModal(true);
        dialog.show();
        ASSERT_TRUE(Activate(dialog));
        settle();
        EXPECT_FALSE(balloon->IsShown());
        // Takes the pointer again, because asking for a new text may replace the balloon.
        balloon = Show(button, {5, 25}, atAuto, "Asked for under the dialog");
        settle();
        EXPECT_FALSE(balloon->IsShown());
        EXPECT_FALSE(BalloonCanShowIn(&FForm));
    }
    ASSERT_TRUE(Activate(FForm));
    settle();
    EXPECT_TRUE(balloon->IsShown());
    // The text is that of the request made under the dialog, so the waiting balloon is the newer
    // one.
    EXPECT_EQ(balloon->BalloonBody(), "Asked for under the dialog");

    {
        // Another window of the application in front.
        QWidget other;
        other.resize(300, 200);
        other.show();
        ASSERT_TRUE(Activate(other));
        settle();
        EXPECT_FALSE(balloon->IsShown());
        ASSERT_TRUE(Activate(FForm));
        settle();
        EXPECT_TRUE(balloon->IsShown());
    }

    {
        // A menu open over the window.
        QMenu menu(&FForm);
        menu.addAction("Settings");
        menu.popup(FForm.mapToGlobal(QPoint(800, 50)));
        // A popup opens with a delay on some platforms, and without this wait the balloon might be
        // checked before the menu is up.
        ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 2000));
        settle();
        EXPECT_FALSE(balloon->IsShown());
        menu.close();
    }
    // Waits for the condition itself, as closing a menu brings no change of the active window to
    // wait for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return BalloonCanShowIn(&FForm); }, 2000));
    settle();
    EXPECT_TRUE(balloon->IsShown());
}

// A dialog shows its own balloons (the search dialog's pattern help).
TEST_F(BalloonHintTest, ADialogShowsItsOwnBalloonWhileItIsUp)
{
    // The same kind of modal dialog that hides the form's balloon above must not hide one whose
    // target lies inside it.
    QDialog dialog(&FForm);
    dialog.resize(500, 300);
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(Activate(dialog));
    auto* edit = new QPushButton("Pattern", &dialog);
    edit->setGeometry(20, 20, 200, 24);
    edit->show();
    EXPECT_TRUE(BalloonCanShowIn(&dialog));
    EXPECT_TRUE(Show(edit, {65, 19})->IsShown());
    // Hides the balloon while the dialog and its button still exist; TearDown() would come after
    // both are gone.
    HideBalloonHint();
}
