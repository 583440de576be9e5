/*
 * Checks how the main window's colours follow the theme setting and the system's colour scheme,
 * and how translated captions change the width of what holds them. The theme tests drive a small
 * window whose children carry the object names used in the style sheet. The fixture supplies the
 * system's answer through a reader, Apply puts a mode into effect, and the results are read back
 * as pixels, palette colours, style sheet text or timer state. The caption tests write a small
 * language file, install the captions on a form and switch the language. Settings, reader, main
 * form and language are global, so each fixture's TearDown resets what later tests must not
 * inherit.
 */
#include "Common.AppRuntime.h"
#include "Common.TranslationSupport.h"
#include "TestEnvironment.h"
#include "aAppStyles.h"
#include "qvlMain.Theme.h"
#include "uAppForms.h"
#include "uAppSettings.h"

#include <QApplication>
#include <QChartView>
#include <QEvent>
#include <QFontMetricsF>
#include <QDialog>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A window with a few of the main window's components, found by name.
class TFakeMainForm : public QWidget
{
public:
    // The places matter because PixelOf samples the centre of each child and later siblings are
    // drawn over earlier ones. The centre of rectStep1 is (300, 190): right of rectInclude, which
    // ends at x 219, and above rcMaster, which starts at y 200. Moving a child over that point
    // would make the test read the wrong colour.
    TFakeMainForm()
    {
        // The style sheet addresses the window itself as #qvlMainForm, so the window needs this
        // name as much as its children need theirs.
        setObjectName("qvlMainForm");
        resize(600, 400);
        Header = Add<QFrame>("BgHeaderMain", QRect(0, 0, 600, 40));
        Step = Add<QFrame>("rectStep1", QRect(0, 40, 600, 300));
        Include = Add<QFrame>("rectInclude", QRect(20, 60, 200, 100));
        Welcome = Add<QLabel>("txtWelcome", QRect(20, 200, 200, 20));
        Welcome->setText("Welcome");
        Master = Add<QFrame>("rcMaster", QRect(300, 200, 20, 20));
        Start = Add<QPushButton>("btnStartScan", QRect(400, 350, 120, 40));
        Glow = new QGraphicsDropShadowEffect(Start);
        Glow->setObjectName("StartScanGlow");
        // The button takes ownership of the effect, so nothing here deletes it.
        Start->setGraphicsEffect(Glow);
        Table = Add<QPushButton>("vwTable", QRect(10, 350, 30, 30));
        Tree = Add<QPushButton>("vwTree", QRect(45, 350, 30, 30));
        // Comes after the children, so they already exist under their names when the theme gets
        // the window.
        Theme = new TMainFormTheme(this);
    }

    template <class T>
    T* Add(const char* Name, QRect Geometry)
    {
        // The window is the parent, which puts the widget inside it and deletes it along with it.
        auto* w = new T(this);
        w->setObjectName(Name);
        w->setGeometry(Geometry);
        return w;
    }

    QColor PixelOf(const QWidget* W)
    {
        // Grabbing renders the window with its children even while it is not shown, so a test can
        // read colours without calling show(). The centre is mapped from the child to the window:
        // (300, 150) in rectStep1 becomes (300, 190). Using that point as a pixel position needs a
        // device pixel ratio of 1.
        const QImage image = grab().toImage();
        const QPoint p = W->mapTo(this, QPoint(W->width() / 2, W->height() / 2));
        return image.pixelColor(p);
    }

    QFrame* Header;
    QFrame* Step;
    QFrame* Include;
    QLabel* Welcome;
    QFrame* Master;
    QPushButton* Start;
    QGraphicsDropShadowEffect* Glow;
    QPushButton* Table;
    QPushButton* Tree;
    TMainFormTheme* Theme;
};

// Every test gets a fresh window, but the registered main form and the preference reader are
// global and point into this fixture. Both have to be withdrawn in TearDown, before the members
// are destroyed.
class MainThemeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetSystemDark(false);
        SetApplicationMainForm(&FForm);
    }
    void TearDown() override
    {
        SetApplicationMainForm(nullptr);
        SetDarkPreferenceReader({});
    }

    // Plays the desktop: its colour-scheme answer from now on.
    void SetSystemDark(bool Dark)
    {
        FSystemDark = Dark;
        // The reader captures this fixture and looks at the field whenever it is called, so it
        // must not outlive the test. TearDown puts an empty reader in its place.
        SetDarkPreferenceReader([this] { return std::optional<bool>(FSystemDark); });
    }

    void Apply(TAppThemeMode Mode)
    {
        // The system's answer is refreshed before the theme is applied, so that in OS mode the
        // theme can go by what SetSystemDark set last.
        UpdateOSDarkMode();
        AppSettings().SetAppTheme(Mode);
        FForm.Theme->ApplyTheme();
    }

    bool FSystemDark = false;
    TFakeMainForm FForm;
};

} // namespace

TEST_F(MainThemeTest, PaintsTheComponentsFromTheColourTable)
{
    struct TCase
    {
        const char* Name;
        const char* Light;
        const char* Dark;
    };
    // The labels and the glow are missing here because their colours are not plain fills. They are
    // checked through the palette and the effect further down.
    const TCase fills[] = {
        {"BgHeaderMain", "#09519E", "#222222"},
        {"rectStep1", "#FFFFFF", "#383838"},
        {"rectInclude", "#F0F9FE", "#282828"},
        {"rcMaster", "#008000", "#0BBC0B"},
        {"btnStartScan", "#09519E", "#505050"},
    };
    // Both passes use the same window, so the dark pass also proves that the light colours are
    // replaced and not just set once.
    for (bool dark : {false, true}) {
        Apply(dark ? TAppThemeMode::Dark : TAppThemeMode::Light);
        EXPECT_EQ(FForm.Theme->IsDark(), dark);
        for (const TCase& c : fills)
            EXPECT_EQ(FForm.PixelOf(FForm.findChild<QWidget*>(c.Name)), QColor(dark ? c.Dark : c.Light))
                << c.Name << (dark ? " dark" : " light");
        // A style sheet's text colour reaches the palette when the widget is polished, which
        // normally happens on showing. This window is never shown, so the polish is forced before
        // the palette is read.
        FForm.Welcome->ensurePolished();
        EXPECT_EQ(FForm.Welcome->palette().color(QPalette::WindowText), QColor(dark ? "#0A94F5" : "#0476CE"));
        // Style sheets cannot colour a graphics effect, so the theme has to set this one on the
        // effect object itself.
        EXPECT_EQ(FForm.Glow->color(), QColor(dark ? "#777777" : "#0A94F5"));
        EXPECT_EQ(UseDarkStyleBook(), dark);   // dialogs follow the main form
    }
}

TEST_F(MainThemeTest, StyleSheetComesFromTheTableForBothThemes)
{
    // The theme is passed as an argument, so both sheets can be built and compared without
    // applying either.
    const QString light = BuildMainFormStyleSheet(FForm, false);
    const QString dark = BuildMainFormStyleSheet(FForm, true);
    EXPECT_TRUE(light.contains("#qvlMainForm {\n  background-color: #FFFFFF;"));
    EXPECT_TRUE(dark.contains("#qvlMainForm {\n  background-color: #383838;"));
    EXPECT_TRUE(light.contains("#btnStep2Rescan:hover {\n  border: 1px solid #E2F6FF;\n  background-color: #063F7B;"));
    EXPECT_TRUE(dark.contains("#btnStep2Rescan:hover {\n  border: 1px solid #979797;\n  background-color: #505050;"));
    EXPECT_TRUE(light.contains("#bIncFileTypes {\n  " + TAppStyles::NamedStyle("bIncFileTypesStyle")));
    EXPECT_FALSE(dark.contains("#bIncFileTypes {"));   // the style book's own
    EXPECT_TRUE(dark.contains("#rectResultsTopPanel {\n  background: " + TAppStyles::TopPanelGradientDark()));
    // The style book has to come first: among rules of equal weight the later one wins, so the
    // window's own rules can override it.
    EXPECT_TRUE(light.startsWith(TAppStyles::QvlStyleBook()));
    EXPECT_TRUE(dark.startsWith(TAppStyles::StyleBookDark()));
}

TEST_F(MainThemeTest, TimerRunsOnlyWhileFollowingTheSystem)
{
    Apply(TAppThemeMode::Light);
    EXPECT_FALSE(FForm.Theme->ThemeTimer().isActive());
    Apply(TAppThemeMode::OS);
    EXPECT_TRUE(FForm.Theme->ThemeTimer().isActive());
    // One second in milliseconds: the longest a change of the system's scheme waits for the next
    // tick.
    EXPECT_EQ(FForm.Theme->ThemeTimer().interval(), 1000);
    Apply(TAppThemeMode::Dark);
    EXPECT_FALSE(FForm.Theme->ThemeTimer().isActive());
}

TEST_F(MainThemeTest, FollowsTheSystemOnTheNextTick)
{
    FForm.show();
    Apply(TAppThemeMode::OS);
    EXPECT_FALSE(FForm.Theme->IsDark());

    SetSystemDark(true);
    // The handler is called directly, so the test does not have to wait a second for the timer.
    FForm.Theme->ThemeTimerTimer();
    EXPECT_TRUE(FForm.Theme->IsDark());
    EXPECT_EQ(FForm.PixelOf(FForm.Header), QColor("#222222"));
    // Switching must not stop the timer, or the change back to light below would go unnoticed in
    // real use.
    EXPECT_TRUE(FForm.Theme->ThemeTimer().isActive());

    SetSystemDark(false);
    FForm.Theme->ThemeTimerTimer();
    EXPECT_FALSE(FForm.Theme->IsDark());
}

TEST_F(MainThemeTest, WaitsForAnOpenDialogToClose)
{
    FForm.show();
    Apply(TAppThemeMode::OS);
    QDialog dialog;
    dialog.show();
    SetSystemDark(true);
    // With a dialog open the tick leaves the theme alone. The change is not lost, because the
    // first tick after the dialog is hidden picks it up.
    FForm.Theme->ThemeTimerTimer();
    EXPECT_FALSE(FForm.Theme->IsDark());
    dialog.hide();
    FForm.Theme->ThemeTimerTimer();
    EXPECT_TRUE(FForm.Theme->IsDark());
}

TEST_F(MainThemeTest, AFixedThemeIgnoresTheSystem)
{
    FForm.show();
    for (TAppThemeMode mode : {TAppThemeMode::Light, TAppThemeMode::Dark}) {
        // The system starts as the opposite of the fixed mode and changes before the tick. For
        // Light it is dark during Apply and light at the tick, for Dark the other way round, and
        // the window keeps to its mode throughout.
        SetSystemDark(mode == TAppThemeMode::Light);
        Apply(mode);
        SetSystemDark(mode != TAppThemeMode::Light);
        FForm.Theme->ThemeTimerTimer();
        EXPECT_EQ(FForm.Theme->IsDark(), mode == TAppThemeMode::Dark);
        EXPECT_FALSE(FForm.Theme->ThemeTimer().isActive());
    }
}

TEST_F(MainThemeTest, ViewButtonsMarkTheCurrentView)
{
    AppSettings().SetViewMode(vmTree);
    FForm.Theme->UpdateViewButtons();
    // The current view's button has this one rule and nothing else, hence the exact comparison.
    // The other button is only searched for its hover rule, so its sheet may hold more.
    EXPECT_EQ(FForm.Tree->styleSheet(), "#vwTree { border: 1px solid #A9A9A9; }");
    EXPECT_TRUE(FForm.Table->styleSheet().contains("#vwTable:hover { border: 1px solid #808080; }"));

    AppSettings().SetViewMode(vmTable);
    FForm.Theme->UpdateViewButtons();
    EXPECT_EQ(FForm.Table->styleSheet(), "#vwTable { border: 1px solid #A9A9A9; }");
    EXPECT_TRUE(FForm.Tree->styleSheet().contains("#vwTree:hover { border: 1px solid #808080; }"));
}

// ---- Translated captions ---------------------------------------------------------

class TranslatedCaptionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString folder = korvane::test::MakeTempFolder();
        // Each entry maps an English caption to its translation, so the English text is the key.
        // The first line gives the language's display name.
        korvane::test::WriteFile(folder + "/de.lng",
                                 ";LangName=Deutsch\nRescan=Erneut durchsuchen und vergleichen\nOK=Gut\n"
                                 "Select file types=Dateitypen auswählen\n");
        LanguageController().SetLanguagesPath(folder);
    }
    // The language is global, so it goes back to English for the tests that follow.
    void TearDown() override { LanguageController().SetCurrentLanguage("en"); }
};

TEST_F(TranslatedCaptionsTest, ACaptionInARectangleWidensItButNeverShrinksItBelowItsFirstWidth)
{
    QWidget form;
    auto* rect = new QFrame(&form);
    rect->setObjectName("btnStep2Rescan");
    rect->setGeometry(0, 0, 90, 30);
    auto* label = new QLabel("Rescan", rect);
    label->setObjectName("lbStep2Rescan");
    // Only the label counts as a caption. The frame around it has no text and is merely resized.
    EXPECT_EQ(InstallTranslatedCaptions(&form), 1);
    // The English source text is kept in this property, so the caption can still be looked up
    // after the label shows another language.
    EXPECT_EQ(label->property("Hint").toString(), "Rescan");
    EXPECT_EQ(rect->width(), 90);   // "Rescan" fits

    LanguageController().SetCurrentLanguage("de");
    QEvent change(QEvent::LanguageChange);
    // The event is delivered to the label at once, without an event loop. sendEvent does not take
    // ownership, so the same object on the stack serves again below.
    QApplication::sendEvent(label, &change);
    EXPECT_EQ(label->text(), "Erneut durchsuchen und vergleichen");
    // The expected width is the text's advance cut to whole pixels plus 10: an advance of 187.6
    // gives 197.
    const int wide = static_cast<int>(QFontMetricsF(label->font()).horizontalAdvance(label->text())) + 10;
    EXPECT_EQ(rect->width(), wide);

    LanguageController().SetCurrentLanguage("en");
    QApplication::sendEvent(label, &change);
    EXPECT_EQ(label->text(), "Rescan");
    // Back in English the frame returns to its first width of 90 and not to the narrower width of
    // the text plus 10.
    EXPECT_EQ(rect->width(), 90);
}

TEST_F(TranslatedCaptionsTest, AButtonWidensItselfUnlessAutoTranslateIsOff)
{
    // The language is set before the captions are installed, so installing alone has to translate
    // them, with no change event.
    LanguageController().SetCurrentLanguage("de");
    QWidget form;
    auto* button = new QPushButton("Select file types", &form);
    button->setObjectName("bIncFileTypes");
    button->setGeometry(0, 0, 40, 20);
    auto* fixed = new QPushButton("Select file types", &form);
    fixed->setObjectName("bExcFileTypes");
    fixed->setProperty("AutoTranslate", false);
    fixed->setGeometry(0, 30, 40, 20);
    // The language file has an entry for OK, but the whole text with its tags is what counts as
    // the key. It finds no translation and stays as it is, shown as plain text with the tags
    // visible.
    auto* other = new QLabel("<b>OK</b>", &form);
    other->setObjectName("lbToStartScan");
    other->setGeometry(0, 60, 40, 20);

    EXPECT_EQ(InstallTranslatedCaptions(&form), 3);
    EXPECT_EQ(button->text(), QString::fromUtf8("Dateitypen auswählen"));
    EXPECT_EQ(button->width(), static_cast<int>(QFontMetricsF(button->font()).horizontalAdvance(button->text())) + 10);
    EXPECT_EQ(fixed->text(), QString::fromUtf8("Dateitypen auswählen"));
    // Turning AutoTranslate off only stops the resizing. The text is translated all the same.
    EXPECT_EQ(fixed->width(), 40);
    EXPECT_EQ(other->width(), 40);
    EXPECT_EQ(other->textFormat(), Qt::PlainText);
    EXPECT_EQ(other->text(), "<b>OK</b>");
}
