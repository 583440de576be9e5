/*
 * Checks that the main window takes its colours from the theme tables and that translated captions
 * resize their controls. MainThemeTest builds a real window on a scripted desktop preference,
 * applies a mode and then reads grabbed pixels, palettes, timer state or style sheet text.
 * TranslatedCaptionsTest uses small hand-made forms and a language file it writes itself. The
 * settings, the dark-preference reader and the current language are shared by the process, so the
 * fixtures set what they need at the start and remove the reader or switch the language back at
 * the end.
 */
#include "Common.AppRuntime.h"
#include "Common.TranslationSupport.h"
#include "TestEnvironment.h"
#include "aAppStyles.h"
#include "qvlMain.Theme.h"
#include "qvlMain.ThemeData.h"
#include "qvlMain.h"
#include "uAppForms.h"
#include "uAppSettings.h"

#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QEvent>
#include <QFontMetricsF>
#include <QDialog>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

class MainThemeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The reader is in place before the window is built, so the real desktop's setting cannot
        // decide how a test starts.
        SetSystemDark(false);
        AppSettings().SetAppTheme(TAppThemeMode::Light);
        FForm = std::make_unique<TfmMain>();
        FForm->resize(1200, 760);
        // The window owns the theme object; this pointer is valid only until FForm is reset.
        FTheme = FForm->findChild<TMainFormTheme*>();
        ASSERT_NE(FTheme, nullptr);
    }
    void TearDown() override
    {
        // The window goes first, then the reader: its lambda captures this fixture and must not be
        // called once the fixture is gone.
        FForm.reset();
        SetDarkPreferenceReader({});
    }

    // Plays the desktop: its colour-scheme answer from now on.
    void SetSystemDark(bool Dark)
    {
        FSystemDark = Dark;
        // The lambda reads FSystemDark when it is called, so it gives the latest answer and not
        // the one at installation.
        SetDarkPreferenceReader([this] { return std::optional<bool>(FSystemDark); });
    }

    // Rereads the desktop's answer before the mode is set, because OS mode depends on it.
    // ApplyTheme is called directly, so a test can check the colours at once.
    void Apply(TAppThemeMode Mode)
    {
        UpdateOSDarkMode();
        AppSettings().SetAppTheme(Mode);
        FTheme->ApplyTheme();
    }

    template <class W = QWidget>
    W* Control(const char* AName) const
    {
        // A missing control is reported by name, but null is still returned, so a caller that
        // dereferences the result needs the control to exist.
        W* control = FForm->findChild<W*>(QLatin1String(AName));
        EXPECT_NE(control, nullptr) << AName;
        return control;
    }

    // The colour the component paints at APoint of itself (its middle when
    // not given).
    static QColor PixelOf(QWidget* AControl, std::optional<QPoint> APoint = std::nullopt)
    {
        const QImage image = AControl->grab().toImage();
        return image.pixelColor(APoint.value_or(QPoint(AControl->width() / 2, AControl->height() / 2)));
    }

    bool FSystemDark = false;
    std::unique_ptr<TfmMain> FForm;
    TMainFormTheme* FTheme = nullptr;
};

} // namespace

TEST_F(MainThemeTest, EveryPaletteEntryNamesAComponentOfTheWindow)
{
    for (const MainThemeData::TThemeEntry& entry : MainThemeData::MainPalette())
        for (const QString& name : QString::fromLatin1(entry.Names).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // Names holds several object names separated by spaces. "@form" is a marker and not an
            // object name, so it is not looked up.
            if (name != QLatin1String("@form")) {
                EXPECT_NE(FForm->findChild<QObject*>(name), nullptr) << name.toStdString();
            }
        }
    for (const char* name : MainThemeData::TranslatedCaptions())
        EXPECT_NE(FForm->findChild<QWidget*>(QLatin1String(name)), nullptr) << name;
    // The return value counts the captions installed; equality with the table size shows that no
    // entry was passed over.
    EXPECT_EQ(InstallTranslatedCaptions(FForm.get()),
              static_cast<int>(MainThemeData::TranslatedCaptions().size()));
}

TEST_F(MainThemeTest, PaintsTheComponentsFromTheColourTable)
{
    struct TCase
    {
        const char* Name;
        const char* Light;
        const char* Dark;
        std::optional<QPoint> At;
    };
    // A point is given where the middle could show something other than the fill; (2, 2), for
    // example, reads rectStep1 close to its corner.
    const TCase fills[] = {
        {"BgHeaderMain", "#09519E", "#222222", std::nullopt},
        {"rectStep1", "#FFFFFF", "#383838", QPoint(2, 2)},
        {"rectInclude", "#F0F9FE", "#282828", QPoint(4, 4)},
        {"rcMaster", "#008000", "#0BBC0B", std::nullopt},
        {"rcHardLink", "#008080", "#0AA3A3", std::nullopt},
        {"btnStartScan", "#09519E", "#505050", QPoint(1, 20)},
    };
    for (bool dark : {false, true}) {
        Apply(dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
        EXPECT_EQ(FTheme->IsDark(), dark);
        for (const TCase& c : fills)
            EXPECT_EQ(PixelOf(Control(c.Name), c.At), QColor(dark ? c.Dark : c.Light))
                << c.Name << (dark ? " dark" : " light");
        auto* prompt = Control<QLabel>("lbPromptInclude");
        // Style sheet colours reach a widget's palette when it is polished, which for a window not
        // yet shown has to be forced.
        prompt->ensurePolished();
        EXPECT_EQ(prompt->palette().color(QPalette::WindowText), QColor(dark ? "#0A94F5" : "#009BFD"));
        EXPECT_EQ(UseDarkStyleBook(), dark);   // dialogs follow the main form
    }
}

// The results header's select-all box shows while nothing is checked, in
// both themes: its edge stands out from the header it sits on.
TEST_F(MainThemeTest, TheSelectAllBoxStandsOutFromTheHeaderWhileUnchecked)
{
    FForm->show();
    // The select-all box belongs to the results page, which is step 3.
    FForm->SetCurrentStep(3);
    auto* box = Control<QCheckBox>("FSelectAll");
    {
        // Blocks the box's signals, so that setting it up does not run whatever is connected to
        // it.
        const QSignalBlocker quiet(box);
        box->setCheckState(Qt::Unchecked);
    }
    for (const bool dark : {false, true}) {
        // The mode is set through the settings alone, without ApplyTheme, so the window has to
        // restyle itself on the change.
        AppSettings().SetAppTheme(dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
        QApplication::processEvents();
        QWidget* header = box->parentWidget();
        const QImage image = header->grab().toImage();
        QStyleOptionButton option;
        option.initFrom(box);
        // The style gives the indicator in the box's coordinates; adding the box's position turns
        // them into those of the header that was grabbed.
        const QRect indicator =
            box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).translated(box->pos());
        // The background is read two pixels left of the indicator, which must still lie inside the
        // picture.
        ASSERT_GT(indicator.left(), 2);
        const int y = indicator.center().y();
        const int around = image.pixelColor(indicator.left() - 2, y).lightness();
        int edge = around;
        // Looks at the indicator's first two columns and keeps the one that differs more from the
        // header. With 90 around and 92 and 140 in the columns, edge becomes 140 and the
        // difference 50, which passes.
        for (int x = indicator.left(); x <= indicator.left() + 1; ++x)
            if (std::abs(image.pixelColor(x, y).lightness() - around) > std::abs(edge - around))
                edge = image.pixelColor(x, y).lightness();
        EXPECT_GE(std::abs(edge - around), 40) << (dark ? "dark" : "light") << ": edge " << edge << " on " << around;
    }
}

// A check box that takes no click is drawn apart from one that does.
TEST(StyleBook, ADisabledCheckBoxLooksDisabledInBothThemes)
{
    for (const bool dark : {false, true}) {
        ApplyAppAppearance(nullptr, dark);
        QWidget page;
        page.setStyleSheet(TAppStyles::StyleBook(dark));
        page.resize(300, 60);
        auto* enabled = new QCheckBox(QStringLiteral("Include file size"), &page);
        // Both boxes have the same text and size, so a difference in ink can come only from the
        // enabled state.
        auto* disabled = new QCheckBox(QStringLiteral("Include file size"), &page);
        disabled->setEnabled(false);
        enabled->setGeometry(0, 0, 300, 30);
        disabled->setGeometry(0, 30, 300, 30);
        page.show();
        QApplication::processEvents();
        const QImage on = enabled->grab().toImage();
        const QImage off = disabled->grab().toImage();
        // The darkest (light theme) or brightest (dark theme) ink of each: the
        // disabled one's text and box are greyed.
        const auto ink = [dark](const QImage& AImage) {
            // Starts at the far end of the scale, so the first pixel replaces it or equals it: 255
            // goes down to the darkest, 0 up to the brightest.
            int extreme = dark ? 0 : 255;
            for (int y = 0; y < AImage.height(); ++y)
                for (int x = 0; x < AImage.width(); ++x) {
                    const int l = AImage.pixelColor(x, y).lightness();
                    extreme = dark ? std::max(extreme, l) : std::min(extreme, l);
                }
            return extreme;
        };
        EXPECT_GE(std::abs(ink(on) - ink(off)), 40) << (dark ? "dark" : "light");
    }
    // Puts the light appearance back, for tests that run later in the same process.
    ApplyAppAppearance(nullptr, false);
}

// What takes no click looks it, in both themes: the menu button while a scan
// runs, the file-type group of a mode without masks with its title, the stop
// button while the scan stops. Each one's brightest (light theme: darkest)
// ink moves towards its background.
TEST_F(MainThemeTest, WhatTakesNoClickIsDimmedWithItsTexts)
{
    FForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
    // The ink of AControl's text, drawn on what lies under it: its pixel
    // farthest from the fill at its corner.
    const auto ink = [](QWidget* AControl) {
        // Grabs the parent over the control's area, because a control without a background of its
        // own would be pictured without what lies under it.
        const QImage image = AControl->parentWidget()->grab(AControl->geometry()).toImage();
        const int fill = image.pixelColor(0, 0).lightness();
        int farthest = fill;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (std::abs(image.pixelColor(x, y).lightness() - fill) > std::abs(farthest - fill))
                    farthest = image.pixelColor(x, y).lightness();
        // The contrast is returned, not the lightness, so one comparison serves both themes: ink
        // 220 on fill 80 gives 140, dimmed to 150 it gives 70.
        return std::abs(farthest - fill);
    };
    for (const bool dark : {false, true}) {
        Apply(dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
        for (const char* name : {"btnTopRightMenu", "lbSelectFTypes", "lbStartScanBtn"}) {
            QWidget* control = Control(name);
            // The title is dimmed through its group, so for lbSelectFTypes the parent is switched;
            // the other two are switched themselves.
            QWidget* group = std::string(name) == "lbSelectFTypes" ? control->parentWidget() : control;
            // Starts from a known enabled state, whatever the window's scan mode has set.
            group->setEnabled(true);
            QApplication::processEvents();
            const int on = ink(control);
            group->setEnabled(false);
            QApplication::processEvents();
            const int off = ink(control);
            group->setEnabled(true);
            EXPECT_GE(on - off, 30) << name << (dark ? " dark" : " light") << ": " << on << " against " << off;
        }
    }
}

TEST_F(MainThemeTest, TheDropArrowsAreDrawnInTheirColourStraightOnTheirArea)
{
    FForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get()));
    for (bool dark : {false, true}) {
        Apply(dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
        const QColor area(dark ? "#282828" : "#F0F9FE");
        const QColor arrow(dark ? "#979797" : "#CCEBFF");
        for (const char* name : {"imgDropIncL", "imgDropIncR", "imgDropExcL", "imgDropExcR"}) {
            QWidget* glyph = Control(name);
            ASSERT_TRUE(glyph->isVisible()) << name;
            // The area's own picture, where the arrow lies on it.
            auto* rect = Control(name[7] == 'I' ? "rectInclude" : "rectExclude");
            // Grabbing the area instead of the glyph also catches a box painted behind the arrow.
            const QImage image = rect->grab(QRect(glyph->mapTo(rect, QPoint(0, 0)), glyph->size())).toImage();
            // The points are given on a grid of 24 by 32 and scaled to the real picture: at 48 by
            // 64 pixels, at(12, 10) reads (24, 20).
            const auto at = [&](int x, int y) { return image.pixelColor(x * image.width() / 24, y * image.height() / 32); };
            EXPECT_EQ(at(1, 1), area) << name << (dark ? " dark" : " light") << ": no box around the arrow";
            EXPECT_EQ(at(22, 3), area) << name << (dark ? " dark" : " light");
            EXPECT_EQ(at(12, 10), arrow) << name << (dark ? " dark" : " light") << ": the shaft";
            EXPECT_EQ(at(12, 22), arrow) << name << (dark ? " dark" : " light") << ": the head";
        }
    }
}

TEST_F(MainThemeTest, StyleSheetComesFromTheTableForBothThemes)
{
    // Both sheets are built for the same window without applying either, so the current theme
    // plays no part.
    const QString light = BuildMainFormStyleSheet(*FForm, false);
    const QString dark = BuildMainFormStyleSheet(*FForm, true);
    EXPECT_TRUE(light.contains("#fmMain {\n  background-color: #FFFFFF;"));
    EXPECT_TRUE(dark.contains("#fmMain {\n  background-color: #383838;"));
    EXPECT_TRUE(light.contains("#btnStep2Rescan:hover {\n  border: 1px solid #E2F6FF;\n  background-color: #063F7B;"));
    EXPECT_TRUE(dark.contains("#btnStep2Rescan:hover {\n  border: 1px solid #979797;\n  background-color: #505050;"));
    EXPECT_TRUE(light.contains("#bIncFileTypes {\n  " + TAppStyles::NamedStyle("bIncFileTypesStyle")));
    EXPECT_FALSE(dark.contains("#bIncFileTypes {"));   // the style book's own
    // The style book comes first and the window's own rules follow it.
    EXPECT_TRUE(light.startsWith(TAppStyles::QvlStyleBook()));
    EXPECT_TRUE(dark.startsWith(TAppStyles::StyleBookDark()));
}

TEST_F(MainThemeTest, TimerRunsOnlyWhileFollowingTheSystem)
{
    Apply(TAppThemeMode::Light);
    EXPECT_FALSE(FTheme->ThemeTimer().isActive());
    // Going from fixed to OS and back to fixed shows the timer both starting and stopping.
    Apply(TAppThemeMode::OS);
    EXPECT_TRUE(FTheme->ThemeTimer().isActive());
    EXPECT_EQ(FTheme->ThemeTimer().interval(), 1000);
    Apply(TAppThemeMode::Dark);
    EXPECT_FALSE(FTheme->ThemeTimer().isActive());
}

TEST_F(MainThemeTest, FollowsTheSystemOnTheNextTick)
{
    FForm->show();
    Apply(TAppThemeMode::OS);
    EXPECT_FALSE(FTheme->IsDark());

    SetSystemDark(true);
    // The tick is called by hand, which saves waiting out the one-second interval.
    FTheme->ThemeTimerTimer();
    EXPECT_TRUE(FTheme->IsDark());
    EXPECT_EQ(PixelOf(Control("BgHeaderMain")), QColor("#222222"));
    // The timer goes on after a change, so the next change of the desktop is noticed too.
    EXPECT_TRUE(FTheme->ThemeTimer().isActive());

    SetSystemDark(false);
    FTheme->ThemeTimerTimer();
    EXPECT_FALSE(FTheme->IsDark());
}

TEST_F(MainThemeTest, WaitsForAnOpenDialogToClose)
{
    FForm->show();
    Apply(TAppThemeMode::OS);
    QDialog dialog;
    dialog.show();
    SetSystemDark(true);
    // The tick finds a visible dialog and leaves the theme alone. The change is not lost: the next
    // tick after the dialog is hidden applies it. The dialog has no parent, so it need not belong
    // to the window to hold the theme back.
    FTheme->ThemeTimerTimer();
    EXPECT_FALSE(FTheme->IsDark());
    dialog.hide();
    FTheme->ThemeTimerTimer();
    EXPECT_TRUE(FTheme->IsDark());
}

TEST_F(MainThemeTest, AFixedThemeIgnoresTheSystem)
{
    FForm->show();
    for (TAppThemeMode mode : {TAppThemeMode::Light, TAppThemeMode::Dark}) {
        // The desktop contradicts the mode when it is applied and changes before the tick. For
        // Light it is dark at Apply and light at the tick, for Dark the other way round; neither
        // may move the theme or start the timer.
        SetSystemDark(mode == TAppThemeMode::Light);
        Apply(mode);
        SetSystemDark(mode != TAppThemeMode::Light);
        FTheme->ThemeTimerTimer();
        EXPECT_EQ(FTheme->IsDark(), mode == TAppThemeMode::Dark);
        EXPECT_FALSE(FTheme->ThemeTimer().isActive());
    }
}

// ---- Translated captions ---------------------------------------------------------

class TranslatedCaptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString folder = korvane::test::MakeTempFolder();
        // Each line maps an English caption to its translation. The long text for "Rescan" is
        // there to outgrow a rectangle 90 pixels wide.
        korvane::test::WriteFile(folder + "/de.lng",
                                 ";LangName=Deutsch\nRescan=Erneut durchsuchen und vergleichen\nOK=Gut\n"
                                 "Select file types=Dateitypen auswählen\n");
        LanguageController().SetLanguagesPath(folder);
    }
    // The language is shared by the process, so it must not stay German for the next test.
    void TearDown() override { LanguageController().SetCurrentLanguage("en"); }
};

TEST_F(TranslatedCaptionsTest, ACaptionInARectangleWidensItButNeverShrinksItBelowItsFirstWidth)
{
    QWidget form;
    auto* rect = new QFrame(&form);
    // Captions are found by object name, so these names must stand in the caption table. One is
    // reported because the label counts and its frame does not.
    rect->setObjectName("rectInclude");
    rect->setGeometry(0, 0, 90, 30);
    auto* label = new QLabel("Rescan", rect);
    label->setObjectName("txtInclude");
    EXPECT_EQ(InstallTranslatedCaptions(&form), 1);
    // The English text is kept in this property, so that a later switch does not have to start
    // from a translated caption.
    EXPECT_EQ(label->property("Hint").toString(), "Rescan");
    EXPECT_EQ(rect->width(), 90);   // "Rescan" fits

    LanguageController().SetCurrentLanguage("de");
    QEvent change(QEvent::LanguageChange);
    // The event is sent straight to the label, so its text and the frame's width are up to date
    // when the call returns.
    QApplication::sendEvent(label, &change);
    EXPECT_EQ(label->text(), "Erneut durchsuchen und vergleichen");
    // The expected width is the text's advance cut to a whole number plus 10: an advance of 240.6
    // gives 250.
    const int wide = static_cast<int>(QFontMetricsF(label->font()).horizontalAdvance(label->text())) + 10;
    EXPECT_EQ(rect->width(), wide);

    LanguageController().SetCurrentLanguage("en");
    QApplication::sendEvent(label, &change);
    EXPECT_EQ(label->text(), "Rescan");
    // "Rescan" would need less, but the width at installation is the lower limit.
    EXPECT_EQ(rect->width(), 90);
}

TEST_F(TranslatedCaptionsTest, AButtonWidensItselfUnlessAutoTranslateIsOff)
{
    // The language is switched before the installation, so the captions must be translated at
    // once, without a language event.
    LanguageController().SetCurrentLanguage("de");
    QWidget form;
    auto* button = new QPushButton("Select file types", &form);
    button->setObjectName("bIncFileTypes");
    button->setGeometry(0, 0, 40, 20);
    auto* fixed = new QPushButton("Select file types", &form);
    fixed->setObjectName("bExcFileTypes");
    // The property stops the widening, not the translation: the text below is German while the
    // width stays 40.
    fixed->setProperty("AutoTranslate", false);
    fixed->setGeometry(0, 30, 40, 20);
    // The language file has "OK" but not "<b>OK</b>", so the text stays as it is, and the plain
    // text format shows the tags as characters.
    auto* other = new QLabel("<b>OK</b>", &form);
    other->setObjectName("lbToStartScan");
    other->setGeometry(0, 60, 40, 20);

    EXPECT_EQ(InstallTranslatedCaptions(&form), 3);
    EXPECT_EQ(button->text(), QString::fromUtf8("Dateitypen auswählen"));
    EXPECT_EQ(button->width(), static_cast<int>(QFontMetricsF(button->font()).horizontalAdvance(button->text())) + 10);
    EXPECT_EQ(fixed->text(), QString::fromUtf8("Dateitypen auswählen"));
    EXPECT_EQ(fixed->width(), 40);
    EXPECT_EQ(other->width(), 40);
    EXPECT_EQ(other->textFormat(), Qt::PlainText);
    EXPECT_EQ(other->text(), "<b>OK</b>");
}
