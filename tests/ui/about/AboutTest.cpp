/*
 * Checks the About box and the notice about new duplicates, both of which run as modal dialogs.
 * ShowForm and ShowPopup block until the dialog closes, so each test first sets up an answerer
 * that acts on the dialog from inside that call. What it saw is kept in local variables or read
 * back from the settings, the clipboard and the disk. A recording launcher takes the desktop's
 * place, so a clicked link only leaves its address in a list.
 */
#include "About.h"
#include "Common.AppRuntime.h"
#include "Common.DesktopLauncher.Linux.h"
#include "ModalAnswers.h"
#include "TestEnvironment.h"
#include "qvlActionDialog.h"
#include "qvlDuplicatesDetected.h"
#include "uAppForms.h"
#include "uAppRuntime.h"
#include "uAppSettings.h"
#include "uLinkLabel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace korvane::test;

namespace {

// Records what the desktop is asked to open; never starts a program.
class TOpened final : public TDesktopLauncher
{
public:
    // Keeps a reference to the caller's list, so that list has to outlive the launcher.
    explicit TOpened(QStringList& AUrls) : FUrls(AUrls) {}
    void OpenUrl(const QUrl& Url, TOpenerVerdict Verdict) override
    {
        FUrls << Url.toString();
        // Reports success at once, so the caller does not go on to handle a failed opening.
        Verdict(true);
    }
    bool ShowItems(const QList<QUrl>&) override { return true; }
    bool ShowFolders(const QList<QUrl>&) override { return true; }
    bool ShowItemProperties(const QList<QUrl>&) override { return true; }

private:
    QStringList& FUrls;
};

void Click(QWidget* AWidget)
{
    QTest::mouseClick(AWidget, Qt::LeftButton, {}, AWidget->rect().center());
}

} // namespace

TEST(About, ProductInformationIsThreeLines)
{
    const QString text = TfmAbout::ProductInformation();
    const QStringList lines = text.split('\n');
    // Splitting at each line feed leaves an empty piece after the last one, hence four pieces for
    // three lines.
    ASSERT_EQ(lines.size(), 4);   // three lines, each ended by a line feed
    EXPECT_TRUE(lines[3].isEmpty());
    EXPECT_EQ(lines[0], "Product: " + GetProductName());
    EXPECT_EQ(lines[1], "Build: " + GetAppVersion());
    EXPECT_EQ(lines[2], GetOSVersionText());
}

TEST(About, CopiesToTheClipboardAndOpensOnlyTheProductNamesLink)
{
    QStringList opened;
    // The launcher is global. The previous one is kept and put back below, before the list that
    // the new one writes to goes away.
    std::unique_ptr<TDesktopLauncher> previous = TDesktopLauncher::Replace(std::make_unique<TOpened>(opened));
    // Emptied first, so the text compared at the end can only have come from the click.
    QGuiApplication::clipboard()->clear();
    QString version;
    bool calloutShown = false;
    bool calloutHidden = false;
    int result = -1;
    {
        // Runs while ShowForm is blocking, so the results go into the variables outside. They are
        // compared after the box has closed.
        TScopedModalAnswerer answer([&](QDialog& ADialog) {
            auto* about = ExpectDialog<TfmAbout>(ADialog);
            if (about == nullptr)
                return;
            version = about->txtProductName->text() + about->txtVersion->text();
            // Clicked before the product name, while the list is still empty, so an address
            // recorded by this label would show up.
            Click(about->txtVersion);   // after the product name: nothing
            EXPECT_TRUE(opened.isEmpty());
            Click(about->txtProductName);
            Click(about->lCopyToClipboard);
            calloutShown = about->cplClip->isVisible();
            // The callout is half as wide as the link's text, plus 20, and as
            // tall as all its lines need, inside the box.
            EXPECT_EQ(about->cplClip->width(),
                      about->lCopyToClipboard->fontMetrics().horizontalAdvance(about->lCopyToClipboard->text()) / 2
                          + 20);
            EXPECT_GE(about->cplClip->height(), about->cplClip->heightForWidth(about->cplClip->width()));
            EXPECT_TRUE(about->rect().contains(about->cplClip->geometry()));
            // Shortens the wait before the callout hides to a millisecond. Starting the timer
            // again makes the new interval count from now.
            about->ClipTimer->setInterval(1);
            about->ClipTimer->start();
            calloutHidden = QTest::qWaitFor([&] { return !about->cplClip->isVisible(); }, 5000);
            about->btnOK->click();
        });
        result = TfmAbout::ShowForm();
    }
    // Put back before the expectations, of which the ASSERT could leave the test early.
    TDesktopLauncher::Replace(std::move(previous));
    EXPECT_EQ(result, mrOk);
    EXPECT_TRUE(version.startsWith(GetProductName() + " | Version: " + GetAppVersion() + " ("));
    // No web site: the product name opens the README installed with the program.
    ASSERT_FALSE(GetHelpDocument().isEmpty());
    EXPECT_EQ(opened, QStringList{QUrl::fromLocalFile(GetHelpDocument()).toString()});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), TfmAbout::ProductInformation());
    EXPECT_TRUE(calloutShown);
    EXPECT_TRUE(calloutHidden);
}

TEST(About, EscapeCloses)
{
    TScopedModalAnswerer answer([](QDialog& ADialog) { QTest::keyClick(&ADialog, Qt::Key_Escape); });
    // Escape gives mrCancel, so a caller can tell it from the OK button's mrOk.
    EXPECT_EQ(TfmAbout::ShowForm(), mrCancel);
}

// ---- The new-duplicates notice ----

TEST(DuplicatesNotice, IgnoreAndTheCrossStoreTheTimeAndScanNowKeepsIt)
{
    struct TCase
    {
        const char* Name;
        std::function<void(TfmDuplicatesDetected&)> Act;
        int Result;
        bool Ignored;
    };
    const TCase cases[] = {
        {"ignore", [](TfmDuplicatesDetected& n) { n.btnIgnore->click(); }, mrIgnore, true},
        {"cross", [](TfmDuplicatesDetected& n) { n.btnClose->click(); }, mrIgnore, true},
        {"scan now", [](TfmDuplicatesDetected& n) { n.btnScanNow->click(); }, mrScanNow, false},
    };
    for (const TCase& c : cases) {
        // Both settings are reset for each case, or the time stored by one answer would pass for
        // that of the next.
        AppSettings().SetIgnoreExternal(QDateTime());
        AppSettings().SetDisableMonitor(false);
        // A second early, to leave room should the stored time lose its milliseconds: a click at
        // second 5.7 stored as 5 is still later than 4.7.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        TScopedModalAnswerer answer(
            AnswerAs<TfmDuplicatesDetected>([&](TfmDuplicatesDetected& ADialog) { c.Act(ADialog); }));
        EXPECT_EQ(TfmDuplicatesDetected::ShowPopup(), c.Result) << c.Name;
        // Scan now leaves the time invalid, so the left side is false and matches Ignored. The
        // other two answers must store a time no older than this case.
        EXPECT_EQ(AppSettings().IgnoreExternal().isValid() && AppSettings().IgnoreExternal() >= before, c.Ignored)
            << c.Name;
        EXPECT_FALSE(AppSettings().DisableMonitor()) << c.Name;
    }
}

TEST(DuplicatesNotice, TheBoxSwitchesDetectionOffWhateverTheAnswer)
{
    AppSettings().SetDisableMonitor(false);
    // This file lies in the data folder as long as detection is switched off. It goes away once
    // detection is on again and the settings are saved.
    const QString marker = GetAppDataFolder() + ".lockmon";
    TScopedModalAnswerer answer(AnswerAs<TfmDuplicatesDetected>([](TfmDuplicatesDetected& notice) {
        EXPECT_FALSE(notice.chkDisableMonitor->isChecked());
        notice.chkDisableMonitor->setChecked(true);
        // Scan now stores no ignore time, yet the ticked box must still take effect.
        notice.btnScanNow->click();
    }));
    EXPECT_EQ(TfmDuplicatesDetected::ShowPopup(), mrScanNow);
    EXPECT_TRUE(AppSettings().DisableMonitor());
    EXPECT_TRUE(QFile::exists(marker));
    EXPECT_TRUE(ReadFile(AppSettings().FileName()).contains("DisableMonitor=1"));
    AppSettings().SetDisableMonitor(false);
    AppSettings().SaveSettings();
    EXPECT_FALSE(QFile::exists(marker));
}

TEST(DuplicatesNotice, SitsBottomRightAndFadesIn)
{
    // The corner is position plus size minus the notice's own size. Here x is 1920 - 440 = 1480
    // and y is 1040 - 280 = 760. The second area does not start at zero: 1920 + 1280 - 440 = 2760
    // and 24 + 1000 - 280 = 744.
    EXPECT_EQ(TfmDuplicatesDetected::PopupPosition(QRect(0, 0, 1920, 1040), QSize(440, 280)), QPoint(1480, 760));
    EXPECT_EQ(TfmDuplicatesDetected::PopupPosition(QRect(1920, 24, 1280, 1000), QSize(440, 280)), QPoint(2760, 744));
    TfmDuplicatesDetected notice;
    EXPECT_EQ(notice.BackgroundOpacity(), 0.0);
    EXPECT_GE(notice.btnScanNow->width(), 130);
    EXPECT_TRUE(QTest::qWaitFor([&] { return notice.BackgroundOpacity() >= 1.0; }, 5000));
    // The timer has to stop at full opacity, or it would go on ticking for as long as the notice
    // is up.
    EXPECT_FALSE(notice.OpacityTimer->isActive());
}
