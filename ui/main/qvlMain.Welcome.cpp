/*
 * Builds the welcome screen over the main window, fills in its texts and handles its two ways out.
 * InitWelcomeScreen has BuildWelcomeScreen create the controls on first use, then finds them by
 * object name to set the translated texts, so the names in both methods must agree. The green
 * button just hides the screen; the link also stores the wish not to see it again.
 */
#include "qvlMain.h"

#include "Common.AppLog.h"
#include "Common.TranslationSupport.h"
#include "qvlMain.Controls.h"
#include "uAppSettings.h"
#include "uLinkLabel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The line of the welcome text breaks after the last blank up to this character.
constexpr int EasiestWayBreakColumn = 57;

// The welcome text with a line break after the last blank at or before the
// 57th character; without such a blank it stays in one piece.
QString WelcomeEasiestWayText(const QString& AText)
{
    // Searches backwards from index 56, the 57th character. In the English text that is the blank
    // after "and", so the second line starts with "free up".
    const qsizetype blank = AText.lastIndexOf(QLatin1Char(' '), EasiestWayBreakColumn - 1);
    if (blank < 0)
        return AText;
    QString text = AText;
    // Inserted behind the blank, which stays at the end of the first line.
    text.insert(blank + 1, QLatin1Char('\n'));
    return text;
}

} // namespace

void TfmMain::BuildWelcomeScreen()
{
    // The layout marks the screen as built; a second pass would add all the controls again.
    if (WelcomeScreen->layout() != nullptr)
        return;
    auto* column = new QVBoxLayout(WelcomeScreen);
    column->setSpacing(18);
    // This stretch and the one at the end share the spare height, which keeps the column centred
    // vertically.
    column->addStretch(1);
    QLabel* txtWelcome = NewLabel(WelcomeScreen, "txtWelcome");
    txtWelcome->setStyleSheet(QStringLiteral("font-size: 36pt; color: #0476CE;"));
    QLabel* txtEasiestWay = NewLabel(WelcomeScreen, "txtEasiestWay");
    txtEasiestWay->setStyleSheet(QStringLiteral("font-size: 19pt;"));
    auto* imgDevices = NewControl<QLabel>(WelcomeScreen, "imgDevices");
    imgDevices->setPixmap(CarriedImage(QStringLiteral("WelcomeDevices"), QSize(420, 210)));
    auto* rcGreenBtn = NewControl<QPushButton>(WelcomeScreen, "rcGreenBtn");
    rcGreenBtn->setCursor(Qt::PointingHandCursor);
    rcGreenBtn->setMinimumSize(280, 56);
    rcGreenBtn->setStyleSheet(QStringLiteral(
        "QPushButton { font-size: 20pt; color: white; border: 1px solid #33DB38; border-radius: 6px;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #24E72B, stop:0.5 #33DB38, stop:1 #24E72B); }"));
    connect(rcGreenBtn, &QPushButton::clicked, this,
            [this] { Guarded(QStringLiteral("Failed to hide Welcome screen"), [this] { imgGreenButtonClick(); }); });

    // The link line: the text before "Go here", the link, the text after.
    auto* txtWelcomeLink = NewControl<QWidget>(WelcomeScreen, "txtWelcomeLink");
    auto* link = new QHBoxLayout(txtWelcomeLink);
    link->setContentsMargins(0, 0, 0, 0);
    link->setSpacing(0);
    QLabel* before = NewLabel(txtWelcomeLink, "txtWelcomeLinkBefore");
    // Created without text: where the link stands in the line depends on the translation and is
    // settled in InitWelcomeScreen.
    auto* goHere = new TLinkLabel(QString(), txtWelcomeLink);
    goHere->setObjectName(QStringLiteral("txtWelcomeLinkGoHere"));
    QLabel* after = NewLabel(txtWelcomeLink, "txtWelcomeLinkAfter");
    // No spacing and one common font make the three labels read as a single sentence.
    for (QLabel* part : {before, static_cast<QLabel*>(goHere), after}) {
        part->setStyleSheet(QStringLiteral("font-size: 14pt; color: #4F4F4F;"));
        link->addWidget(part);
    }
    connect(goHere, &TLinkLabel::clicked, this,
            [this] { Guarded(QStringLiteral("Failed to adjust Welcome Screen"), [this] { WelcomeLinkClick(); }); });

    for (QWidget* item : {static_cast<QWidget*>(txtWelcome), static_cast<QWidget*>(txtEasiestWay),
                          static_cast<QWidget*>(imgDevices), static_cast<QWidget*>(rcGreenBtn), txtWelcomeLink})
        column->addWidget(item, 0, Qt::AlignHCenter);
    // The layout centres the label as a whole; this centres its two lines within it.
    txtEasiestWay->setAlignment(Qt::AlignCenter);
    column->addStretch(1);
}

void TfmMain::InitWelcomeScreen(TWelcomeScreenMode AMode)
{
    Guarded(QStringLiteral("Failed to initialize Welcome screen"), [this, AMode] {
        // A repeated call with the same mode neither sets the texts again nor brings the screen
        // back to the front.
        if (FWelcomeScreenMode == AMode)
            return;
        // Recorded before the next check, so the mode is kept even when the screen is not shown.
        FWelcomeScreenMode = AMode;
        if (FDisableStartupModes)
            return;
        // Has to come before the findChild calls below, whose results are used without a null
        // check.
        BuildWelcomeScreen();
        WelcomeScreen->findChild<QLabel*>(QStringLiteral("txtEasiestWay"))
            ->setText(WelcomeEasiestWayText(Translate(QStringLiteral(
                "The easiest way to find duplicate files, remove them and free up valuable space on your computer."))));
        WelcomeScreen->findChild<QPushButton*>(QStringLiteral("rcGreenBtn"))
            ->setText(Translate(QStringLiteral("START SCAN")));
        WelcomeScreen->findChild<QLabel*>(QStringLiteral("txtWelcome"))
            ->setText(Translate(QStringLiteral("Welcome Back to Korvane!")));

        WelcomeScreen->show();
        WelcomeScreen->raise();
        // A guard of its own, so that a failure in the link line is reported as such and leaves
        // the rest of the screen standing.
        Guarded(QStringLiteral("Failed to adjust Welcome Screen"), [this] {
            // "Go here" is found by its first occurrence in the translated line.
            const QString text = Translate(QStringLiteral("Don't want to see this window again? Go here."));
            const QString part = Translate(QStringLiteral("Go here"));
            // An empty translation is ruled out first, because indexOf finds an empty string at 0
            // and would produce a link without text.
            const qsizetype at = part.isEmpty() ? -1 : text.indexOf(part);
            auto* before = WelcomeScreen->findChild<QLabel*>(QStringLiteral("txtWelcomeLinkBefore"));
            auto* goHere = WelcomeScreen->findChild<TLinkLabel*>(QStringLiteral("txtWelcomeLinkGoHere"));
            auto* after = WelcomeScreen->findChild<QLabel*>(QStringLiteral("txtWelcomeLinkAfter"));
            const QString colour = AppSettings().UseDarkTheme() ? QStringLiteral("#0A94F5") : QStringLiteral("#0476CE");
            // In English the link starts at 37: the first label gets the 37 characters up to and
            // including the blank, the last one the closing full stop. Without a match the whole
            // line goes into the first label and the link is hidden.
            before->setText(at < 0 ? text : text.left(at));
            goHere->setText(at < 0 ? QString() : part);
            goHere->setVisible(at >= 0);
            // Replaces the grey set when the screen was built. The colour follows the theme in
            // force at this moment.
            goHere->setStyleSheet(QStringLiteral("font-size: 14pt; color: %1;").arg(colour));
            goHere->SetAlwaysUnderlined(true);
            after->setText(at < 0 ? QString() : text.mid(at + part.size()));
        });
    });
}

void TfmMain::WelcomeLinkClick()
{
    AppSettings().SetDisableWelcomeScreen(true);
    // Saved at once, so the choice does not depend on how the application ends.
    AppSettings().SaveSettings();
    HideWelcomeScreen();
}

void TfmMain::imgGreenButtonClick()
{
    // The user goes on in step 1; no scan starts.
    HideWelcomeScreen();
}
