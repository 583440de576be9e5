/*
 * Walks through the assistant's three steps by mouse and checks the choice it returns, its
 * warnings, its font sizes and the look of its option buttons. RunWith opens the real modal window
 * and hands it to the test's function, which clicks tiles and finally Get Started or the close
 * button. The outcome comes back as a choice or as nothing. Warnings open a second modal box on
 * top, which GetStartedWarning answers. The look tests create the window directly and measure
 * fonts or grabbed pixels. Settings are global, so tests set the ones they rely on.
 */
#include "ModalAnswers.h"
#include "TestEnvironment.h"
#include "qvlAssistant.h"
#include "uAppDialog.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uLinkLabel.h"
#include "uPlatformUtils.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QFontMetricsF>
#include <QImage>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace korvane::test;

namespace {

void Click(QWidget* AWidget)
{
    QTest::mouseClick(AWidget, Qt::LeftButton, {}, AWidget->rect().center());
}

// A missing tile is reported by name and answered with null.
TOptionTile* Tile(TfmAssistant& A, const char* AName)
{
    auto* tile = A.findChild<TOptionTile*>(QLatin1String(AName));
    EXPECT_NE(tile, nullptr) << AName;
    return tile;
}

std::optional<TAssistantChoice> RunWith(const std::function<void(TfmAssistant&)>& AAct)
{
    // The warnings show as the application's message box over a main form.
    QWidget mainForm;
    SetApplicationMainForm(&mainForm);
    // Clears the registered main form on every way out of the function. Being declared after
    // mainForm it is destroyed first, so the pointer is gone before the widget is.
    struct TForget { ~TForget() { SetApplicationMainForm(nullptr); } } forget;
    TScopedModalAnswerer answer([&](QDialog& ADialog) {
        auto* assistant = ExpectDialog<TfmAssistant>(ADialog);
        if (assistant == nullptr)
            return;
        AAct(*assistant);
    });
    // Blocks until the assistant closes, and the function above runs inside this call. The answer
    // is empty when the window was closed without a choice.
    return RunAssistant();
}

// Presses Get Started while a warning box may come up; answers its text.
QString GetStartedWarning(TfmAssistant& A)
{
    // Stays empty if no box comes up, so a missing warning shows as a failed text comparison in
    // the caller.
    QString told;
    TScopedModalAnswerer box(AnswerAs<TAppDialog>([&](TAppDialog& dlg) {
        told = dlg.BodyLabel()->text();
        dlg.Button(1)->click();
    }));
    // The click returns only after the box has been answered, since it is modal. By then the text
    // is filled in.
    A.imgGetStarted->click();
    return told;
}

} // namespace

TEST(Assistant, NewestThenMoveCreatesTheFolderAndAnswersTheChoice)
{
    AppSettings().SetFolderToMoveDups(QString());
    // Two levels that do not exist yet, so Get Started has to create the parent folder as well.
    const QString target = MakeTempFolder("assistant") + "/not/yet";
    const std::optional<TAssistantChoice> choice = RunWith([&](TfmAssistant& a) {
        EXPECT_EQ(a.ActiveStep(), 1);
        EXPECT_EQ(a.lbStep->text(), "Step 1: ");
        Click(Tile(a, "imgNewest"));
        EXPECT_EQ(a.ActiveStep(), 2);
        Click(Tile(a, "imgMove"));
        EXPECT_EQ(a.ActiveStep(), 3);
        // Asks whether the panel would show within this window, so the answer does not depend on
        // the window itself being on screen.
        EXPECT_TRUE(a.ltMoveOptions->isVisibleTo(&a));
        EXPECT_FALSE(a.ltRemoveOptions->isVisibleTo(&a));
        EXPECT_EQ(a.txtStep3Description->toolTip(), "Select all except Newest and then Move Duplicates");
        a.edFolder->setText(target);
        a.imgGetStarted->click();
    });
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->Rule, AssistantRuleNewest);
    EXPECT_EQ(choice->Method, rmMoveDuplicates);
    EXPECT_EQ(choice->MoveFolder, target);
    EXPECT_TRUE(QFileInfo(target).isDir());
}

TEST(Assistant, TheProposedFolderIsTheSettingOrDocumentsWithTodaysDate)
{
    AppSettings().SetFolderToMoveDups(QString());
    QString documents = GetDocumentsFolder();
    // The folder may come with or without a final slash. One is added only when missing, so the
    // expected path never has two.
    if (!documents.endsWith('/'))
        documents += '/';
    EXPECT_EQ(AssistantDefaultMoveFolder(), documents + "QVL" + QDate::currentDate().toString("yyyyMMdd"));
    // A folder from the settings is taken as it stands, without the dated name.
    AppSettings().SetFolderToMoveDups("/srv/dups");
    EXPECT_EQ(AssistantDefaultMoveFolder(), "/srv/dups");
    AppSettings().SetFolderToMoveDups(QString());
}

TEST(Assistant, ClosingChecksRefuseMissingOptions)
{
    const std::optional<TAssistantChoice> choice = RunWith([](TfmAssistant& a) {
        Click(Tile(a, "imgOldest"));
        Click(Tile(a, "imgRename"));
        // Adding the text after the name is the default. Choosing the prefix below has to change
        // the example at once.
        EXPECT_EQ(a.lExample->text(), "Example: Filename_Duplicate_.ext");
        a.rbPrefix->setChecked(true);
        EXPECT_EQ(a.lExample->text(), "Example: _Duplicate_Filename.ext");
        // Blanks alone count as no text.
        a.edPrefix->setText("  ");
        EXPECT_EQ(GetStartedWarning(a), "Please specify text to add");
        // A refused Get Started must leave the assistant open with its options, so the user can
        // correct them.
        EXPECT_TRUE(a.isVisible());
        // Back to the methods, then move with no folder.
        Click(a.lbBack);
        EXPECT_EQ(a.ActiveStep(), 2);
        Click(Tile(a, "imgMove"));
        a.edFolder->clear();
        EXPECT_EQ(GetStartedWarning(a), "Folder must be specified");
        EXPECT_TRUE(a.isVisible());
        Click(a.btnClose);
    });
    // Closing with the button gives no choice at all, even though a rule and a method had been
    // picked.
    EXPECT_FALSE(choice.has_value());
}

TEST(Assistant, RemoveAnswersTheRuleAndWhereTheFilesGo)
{
    struct TCase { const char* Keep; std::uint8_t Rule; bool Permanently; };
    const TCase cases[] = {{"imgNewest", 8, false}, {"imgOldest", 9, true}, {"imgOriginals", 17, false}};
    for (const TCase& c : cases) {
        const std::optional<TAssistantChoice> choice = RunWith([&](TfmAssistant& a) {
            Click(Tile(a, c.Keep));
            Click(Tile(a, "imgRemove"));
            EXPECT_TRUE(a.rbMoveToRecycleBin->isChecked());
            // Set only in the first pass. After starting over it is not touched again, so the
            // result also shows that the option survives going back to step 1.
            a.rbDeletePermanently->setChecked(c.Permanently);
            Click(a.lbStartOver);
            EXPECT_EQ(a.ActiveStep(), 1);
            Click(Tile(a, c.Keep));
            Click(Tile(a, "imgRemove"));
            a.imgGetStarted->click();
        });
        ASSERT_TRUE(choice.has_value()) << c.Keep;
        EXPECT_EQ(choice->Rule, c.Rule) << c.Keep;
        EXPECT_EQ(choice->Method, rmDeleteDuplicates);
        EXPECT_EQ(choice->Permanently, c.Permanently) << c.Keep;
    }
}

// The title is as large as fits: 60 points at most, shrunk a point at a time
// until it is at most 270 wide. The description line shrinks to 400 the same way.
TEST(Assistant, TheTitleAndTheDescriptionTakeTheLargestSizeThatFits)
{
    TfmAssistant a;
    const QFont title = a.txtAssistant->font();
    // The font is taken by value, so trying out a size does not change the one being compared.
    const auto width = [](QFont AFont, qreal APoints, const QString& AText) {
        AFont.setPointSizeF(APoints);
        return QFontMetricsF(AFont).horizontalAdvance(AText);
    };
    EXPECT_LE(title.pointSizeF(), 60);
    EXPECT_EQ(title.pointSizeF(), std::floor(title.pointSizeF())) << "whole points";
    EXPECT_LE(width(title, title.pointSizeF(), "Assistant"), 270);
    // A title below the limit must have been shrunk for a reason: if it ended at 48 points, 49
    // must be wider than 270. At 60 there is nothing larger to try.
    if (title.pointSizeF() < 60) {
        EXPECT_GT(width(title, title.pointSizeF() + 1, "Assistant"), 270) << "one point more would not fit";
    }

    Click(Tile(a, "imgOriginals"));
    Click(Tile(a, "imgRename"));
    // The tool tip holds the whole line, so the width is measured on the full text.
    const QString line = a.txtStep3Description->toolTip();
    const QFont description = a.txtStep3Description->font();
    EXPECT_LE(description.pointSizeF(), 13.5);
    EXPECT_LE(width(description, description.pointSizeF(), line), 400);
    // The description goes down in steps of a tenth of a point: a final size of 12.3 means that
    // 12.4 is wider than 400.
    if (description.pointSizeF() < 13.5) {
        EXPECT_GT(width(description, description.pointSizeF() + 0.1, line), 400);
    }
}

// ---- The look of its options ---------------------------------------------------

namespace {

// Relative luminance of an sRGB colour, from 0 for black to 1 for white. Each channel is made
// linear first: 10 of 255 is 0.0392 and takes the straight part, 11 is 0.0431 and takes the power
// curve. The weights add up to 1, with green counting most.
double Luminance(const QColor& AColour)
{
    const auto channel = [](int AValue) {
        const double v = AValue / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(AColour.red()) + 0.7152 * channel(AColour.green()) + 0.0722 * channel(AColour.blue());
}

// The contrast ratio of two colours (1 to 21), as the accessibility guidelines
// count it.
double Contrast(const QColor& A, const QColor& B)
{
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21, and two equal colours give 1.
    const double a = Luminance(A);
    const double b = Luminance(B);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// What the window draws of a check box's box or a radio button's circle: the
// window's fill beside it, its frame (the edge on its middle line) and its
// own fill (inside, clear of the mark).
struct TIndicatorLook
{
    QColor Background;
    QColor Frame;
    QColor Fill;
};

TIndicatorLook LookOf(QAbstractButton* AButton, QWidget* AWindow)
{
    // Handles pending events first, so the grab shows the state that was just set.
    QApplication::processEvents();
    QStyleOptionButton option;
    option.initFrom(AButton);
    const QStyle::SubElement element = qobject_cast<QRadioButton*>(AButton) != nullptr
                                           ? QStyle::SE_RadioButtonIndicator
                                           : QStyle::SE_CheckBoxIndicator;
    // The style gives the indicator's place within the button, but the picture is of the whole
    // window, so the rectangle is moved by the button's position in it.
    const QRect box = AButton->style()->subElementRect(element, &option, AButton).translated(AButton->mapTo(AWindow, QPoint()));
    const QImage image = AWindow->grab().toImage();
    const int y = box.center().y();
    TIndicatorLook look;
    look.Background = image.pixelColor(box.left() - 3, y);
    // Starting from the background means that an indicator without a visible edge yields a
    // contrast of 1 and fails the test.
    look.Frame = look.Background;
    // Looks at the first three columns and keeps the one that differs most from the background,
    // because a thin or softened edge need not lie exactly on the first.
    for (int x = box.left(); x <= box.left() + 2; ++x)
        if (Contrast(image.pixelColor(x, y), look.Background) > Contrast(look.Frame, look.Background))
            look.Frame = image.pixelColor(x, y);
    look.Fill = image.pixelColor(box.left() + 3, box.top() + 3);
    return look;
}

} // namespace

// The rename options of step 3 in both themes: the box of "Rename all as the
// original file" and the circle of "Add as prefix" stand out from the window
// (3:1 at least), checked or not, and a checked one and one that takes no
// click look different from the plain one.
TEST(AssistantLook, TheBoxAndTheCircleOfTheRenameOptionsStandOutInBothThemes)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Set before the assistant is created, so the window is built in the theme under test.
        AppSettings().SetAppTheme(dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
        TfmAssistant a;
        a.show();
        Click(Tile(a, "imgNewest"));
        Click(Tile(a, "imgRename"));
        for (QAbstractButton* button : {static_cast<QAbstractButton*>(a.chkRenameAsOriginal),
                                        static_cast<QAbstractButton*>(a.rbPrefix)}) {
            SCOPED_TRACE(button->text().toStdString());
            ASSERT_TRUE(button->isVisible());
            // Radio buttons are unchecked by checking the other one of the pair.
            const auto setChecked = [&](bool AChecked) {
                if (button == a.rbPrefix)
                    (AChecked ? a.rbPrefix : a.rbPostfix)->setChecked(true);
                else
                    button->setChecked(AChecked);
            };
            setChecked(false);
            const TIndicatorLook unchecked = LookOf(button, &a);
            setChecked(true);
            const TIndicatorLook checked = LookOf(button, &a);
            // Only this button is disabled. The other of the pair still works, and setChecked from
            // code does not need an enabled button, so the state can go on changing.
            button->setEnabled(false);
            const TIndicatorLook checkedOff = LookOf(button, &a);
            setChecked(false);
            const TIndicatorLook uncheckedOff = LookOf(button, &a);
            button->setEnabled(true);

            EXPECT_EQ(unchecked.Background, QColor(dark ? "#2B2B2B" : "#F7F7F7"));
            // All four states must reach 3:1, the disabled ones too. Against #F7F7F7 a grey frame
            // of #8F8F8F just passes at about 3.02, while #909090 falls just short.
            for (const TIndicatorLook* look : {&unchecked, &checked, &uncheckedOff, &checkedOff})
                EXPECT_GE(Contrast(look->Frame, look->Background), 3.0)
                    << look->Frame.name().toStdString() << " on " << look->Background.name().toStdString();
            EXPECT_GE(Contrast(checked.Fill, unchecked.Fill), 3.0) << "checked and unchecked told apart";
            // Lightness runs from 0 to 255. The frames must differ by at least 30 in either
            // direction, so the rule holds in both themes.
            EXPECT_GE(std::abs(unchecked.Frame.lightness() - uncheckedOff.Frame.lightness()), 30)
                << "enabled and disabled told apart";
            EXPECT_NE(checked.Fill, checkedOff.Fill);
        }
    }
    // The theme is a global setting, so it goes back to light for the tests that follow.
    AppSettings().SetAppTheme(TAppThemeMode::Light);
}
