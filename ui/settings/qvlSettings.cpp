/*
 * Builds the modal settings dialog and moves values between the application's settings object and
 * the pages. ShowSettings drives a whole run: it saves the settings, makes the dialog, loads the
 * pages, executes it, and then either stores what the pages hold or reads the file back. FPages
 * fixes the order in which pages are titled, loaded and saved. A language or theme chosen on the
 * general page comes back through callbacks that refresh all the pages while the dialog stays
 * open.
 */
#include "qvlSettings.h"

#include "Common.PlatformDialogs.h"
#include "Common.TranslationSupport.h"
#include "aAppStyles.h"
#include "qvlActionDialog.h"
#include "qvlSettings.Engine.h"
#include "uAppForms.h"
#include "uAppSettings.h"
#include "uAppStartup.h"
#include "uSoundPlayer.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSizeGrip>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int MinWidth = 720;
constexpr int MinHeight = 480;

// Matched by position with FPages: UpdateTexts gives title i to tab i, so index 3 pairs "Music
// scan" with tsMusic. A page added or moved in one list needs the same change in the other. The
// texts stay untranslated here because they are looked up again on each language change.
const char* const PageTitles[] = {"General", "Scan settings", "Image comparison", "Music scan", "Email scan",
                                  "Logging", "Ignore List", "Sounds", "Support"};

} // namespace

TqvlSettingsForm::TqvlSettingsForm(ISettingsEngine& AEngine, std::unique_ptr<ISoundPlayer> APlayer, QWidget* AParent)
    : QDialog(AParent ? AParent : ApplicationMainForm())
{
    setObjectName(QStringLiteral("qvlSettingsForm"));
    setModal(true);
    // The pages keep a reference to FContext, not a copy, so it is filled before the first page is
    // constructed.
    FContext.Engine = &AEngine;
    FContext.ScanMode = AppSettings().ScanMode();
    FContext.Features = AEngine.SupportedFeatures();

    auto* column = new QVBoxLayout(this);
    Pages = new QTabWidget(this);
    Pages->setObjectName(QStringLiteral("Pages"));
    tsGeneral = new TSettingsGeneralPage(FContext, Pages);
    tsScanOptions = new TSettingsScanPage(FContext, Pages);
    tsImageComparison = new TSettingsImagePage(FContext, Pages);
    tsMusic = new TSettingsMusicPage(FContext, Pages);
    tsEmail = new TSettingsEmailPage(FContext, Pages);
    tsLogging = new TSettingsLoggingPage(FContext, Pages);
    tsIgnoreList = new TSettingsIgnorePage(FContext, Pages);
    tsSounds = new TSettingsSoundsPage(FContext, std::move(APlayer), Pages);
    tsSupport = new TSettingsSupportPage(FContext, Pages);
    FPages = {tsGeneral, tsScanOptions, tsImageComparison, tsMusic, tsEmail,
              tsLogging, tsIgnoreList, tsSounds, tsSupport};
    // Tabs start without a title; the UpdateTexts call further down names them.
    for (TSettingsPage* page : FPages)
        Pages->addTab(page, QString());
    column->addWidget(Pages, 1);

    auto* pnBottom = new QWidget(this);
    pnBottom->setObjectName(QStringLiteral("pnBottom"));
    auto* bottom = new QHBoxLayout(pnBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    btnDefaults = new QPushButton(Translate(QStringLiteral("Restore Defaults")), pnBottom);
    btnDefaults->setObjectName(QStringLiteral("btnDefaults"));
    // At least 124 pixels, more when the translated caption needs it: a caption 130 wide gives
    // 140, one 80 wide stays at 124.
    btnDefaults->setMinimumWidth(std::max(124, btnDefaults->fontMetrics().horizontalAdvance(btnDefaults->text()) + 10));
    btnOK = new QPushButton(Translate(QStringLiteral("OK")), pnBottom);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(Translate(QStringLiteral("Cancel")), pnBottom);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    SizeGrip = new QSizeGrip(pnBottom);
    SizeGrip->setObjectName(QStringLiteral("SizeGrip"));
    bottom->addWidget(btnDefaults);
    bottom->addStretch(1);
    bottom->addWidget(btnOK);
    bottom->addWidget(btnCancel);
    bottom->addWidget(SizeGrip, 0, Qt::AlignBottom | Qt::AlignRight);
    column->addWidget(pnBottom);

    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnDefaults, &QPushButton::clicked, this, [this] { btnDefaultsClick(); });
    tsGeneral->OnLanguageChanged = [this] { UpdateTexts(); };
    tsGeneral->OnAppearanceChanged = [this] { UpdateAppearance(); };
    LinkTrackbars();

    // The music and mail pages only where a mode that reads them is offered:
    // elsewhere their options could never be switched on.
    const bool music = AEngine.IsAvailableScanMode(cmMusic) || AEngine.IsAvailableScanMode(cmITunes) ||
                       AEngine.IsAvailableScanMode(cmMacMusic);
    const bool mail = AEngine.IsAvailableScanMode(cmOutlook) || AEngine.IsAvailableScanMode(cmMacMail);
    // A hidden tab keeps its index and its place in FPages, so the titles still line up and the
    // page is still loaded and saved. Removing the tab instead would shift the ones after it.
    Pages->setTabVisible(Pages->indexOf(tsMusic), music);
    Pages->setTabVisible(Pages->indexOf(tsEmail), mail);
    Pages->setCurrentWidget(tsGeneral);

    UpdateTexts();
    UpdateAppearance();

    // The size the user left it at, within the screen's work area.
    setMinimumSize(MinWidth, MinHeight);
    // The work area comes from the parent's screen, or from the primary one without a parent; 1920
    // x 1080 stands in when there is no screen at all.
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const QVariantMap& raw = AppSettings().RawValues();
    int width = MinWidth;
    int height = MinHeight;
    if (raw.contains(QStringLiteral("SettingsWindowWidth")))
        width = static_cast<int>(std::lround(std::min<double>(raw.value(QStringLiteral("SettingsWindowWidth")).toDouble(),
                                                              area.width())));
    if (raw.contains(QStringLiteral("SettingsWindowHeight")))
        height = static_cast<int>(std::lround(
            std::min<double>(raw.value(QStringLiteral("SettingsWindowHeight")).toDouble(), area.height())));
    // The minimum is applied after the cap to the work area, so it wins on a very small screen. On
    // a 1920 wide area a stored width of 3000 opens at 1920, a stored 500 at 720, and a missing
    // one at 720.
    resize(std::max(width, MinWidth), std::max(height, MinHeight));
    if (const QWidget* main = ApplicationMainForm(); main && main != this)
        move(main->frameGeometry().center() - QPoint(this->width() / 2, this->height() / 2));
    // Until this is set resizeEvent stores nothing, so a resize during construction cannot replace
    // the remembered size before it has been read above.
    FConstructed = true;
}

TqvlSettingsForm::~TqvlSettingsForm() = default;

void TqvlSettingsForm::LinkTrackbars()
{
    // Both sliders edit the one similarity threshold; the flag keeps the two
    // copies from calling each other without end.
    QSlider* image = tsImageComparison->trkSimilarityThreshold;
    QSlider* music = tsMusic->trkSensitivity;
    // Moving the image slider to 80 sets the flag and then the music slider; that one's
    // valueChanged lands here again and returns at once. A value the target clamps to its own
    // range is therefore not sent back to the slider being moved.
    auto copy = [this](QSlider* ATarget, int AValue) {
        if (FUpdatingTrackbars)
            return;
        FUpdatingTrackbars = true;
        ATarget->setValue(AValue);
        FUpdatingTrackbars = false;
    };
    connect(image, &QSlider::valueChanged, this, [copy, music](int AValue) { copy(music, AValue); });
    connect(music, &QSlider::valueChanged, this, [copy, image](int AValue) { copy(image, AValue); });
}

// The constructor leaves the controls unfilled, so this has to run before the dialog is shown. It
// runs again after a reset to defaults.
void TqvlSettingsForm::LoadFromSettings()
{
    const TAppSettings& settings = AppSettings();
    for (TSettingsPage* page : FPages)
        page->LoadFromSettings(settings);
}

// Changes only the settings object in memory; writing the file is left to ShowSettings. Pages save
// in tab order, so where two write the same value the later one wins.
void TqvlSettingsForm::SaveToSettings()
{
    TAppSettings& settings = AppSettings();
    for (TSettingsPage* page : FPages)
        page->SaveToSettings(settings);
    // New logging settings apply at once.
    ConfigureLogFromSettings(settings);
}

void TqvlSettingsForm::btnDefaultsClick()
{
    // Without the user-action flag: the reset of every mode's selection keys
    // touches the file, and that waits for OK.
    AppSettings().ResetToDefaults(false);
    // Remembered for ShowSettings, which does the postponed reset of the scan settings only if the
    // dialog is accepted.
    FDefaultsRestored = true;
    LoadFromSettings();
    // The reset may have changed the language and theme as well, so texts and colours are
    // refreshed along with the controls.
    UpdateTexts();
    UpdateAppearance();
}

void TqvlSettingsForm::UpdateTexts()
{
    setWindowTitle(Translate(QStringLiteral("Settings")));
    for (int i = 0; i < static_cast<int>(FPages.size()); ++i) {
        Pages->setTabText(i, Translate(QString::fromLatin1(PageTitles[i])));
        FPages[static_cast<size_t>(i)]->UpdateTexts();
    }
}

void TqvlSettingsForm::UpdateAppearance()
{
    const bool dark = AppSettings().UseDarkTheme();
    // The setStyleSheet call that follows replaces the form's whole sheet, which is why the style
    // book is passed in full with the tab rule appended.
    ApplyAppAppearance(this, dark);
    // Nine tabs share the smallest width: no scroll arrows.
    setStyleSheet(TAppStyles::StyleBook(dark) + QStringLiteral("\nQTabBar::tab { padding: 4px 5px; }"));
    HideBorderIcons(this, TBorderIcon::biMinimize | TBorderIcon::biMaximize);
    for (TSettingsPage* page : FPages)
        page->UpdateAppearance(dark);
}

void TqvlSettingsForm::resizeEvent(QResizeEvent* AEvent)
{
    QDialog::resizeEvent(AEvent);
    if (!FConstructed)
        return;
    // Goes into the values in memory only; the file gets the size when ShowSettings saves after
    // OK.
    QVariantMap& raw = AppSettings().RawValues();
    raw.insert(QStringLiteral("SettingsWindowWidth"), width());
    raw.insert(QStringLiteral("SettingsWindowHeight"), height());
}

int TqvlSettingsForm::ShowSettings(ISettingsEngine& AEngine, std::unique_ptr<ISoundPlayer> APlayer)
{
    TAppSettings& settings = AppSettings();
    // The file holds the state before the dialog, so Cancel can read it back:
    // saved before the dialog is made, whose sizing already stores its size.
    settings.SaveSettings();
    TqvlSettingsForm dialog(AEngine, std::move(APlayer));
    dialog.LoadFromSettings();
    const int result = ExecModal(dialog);
    // The scan reset comes before the pages are saved, so choices made after Restore Defaults are
    // written over the defaults. In the opposite order the reset could wipe them.
    if (result == QDialog::Accepted) {
        if (dialog.DefaultsRestored())
            settings.ResetScanSettings();
        dialog.SaveToSettings();
        settings.SaveSettings();
    } else {
        // Reached for each result other than Accepted, so Esc and the window's close button
        // discard changes just as Cancel does.
        settings.LoadSettings();
    }
    return result;
}
