/*
 * Builds the pages of the settings dialog and carries values between their controls and
 * TAppSettings. A page's constructor creates and connects the controls, LoadFromSettings fills
 * them, and SaveToSettings writes them back, so a page has to be loaded before it is saved. The
 * scan, image, music and email pages share one TScanSettings value: they fetch a copy, change
 * their own part and store the whole again, which keeps what the other pages wrote. Language and
 * theme are the exception, since they go to AppSettings() as soon as they are chosen. Tables of
 * check boxes drive both the layout and the load and save loops.
 */
#include "qvlSettings.Pages.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "Common.PlatformDialogs.h"
#include "Common.PlatformUtils.h"
#include "Common.TranslationSupport.h"
#include "qvlFileMask.h"
#include "qvlSettings.Controls.h"
#include "qvlSettings.Engine.h"
#include "uAppSettings.h"
#include "uPlatformUtils.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using settings_controls::Named;
using settings_controls::Tr;

// One entry of the language box: Name becomes the item text and Code the item data, which
// cbLanguageChange reads back to store the choice.
struct TLanguageChoice
{
    QString Code;
    QString Name;
};

// English first: it is built in, whatever the language folder holds. Then
// each installed language once, by its display name, or its code when the
// file names none.
std::vector<TLanguageChoice> OfferedLanguages(const QStringList& ACodeNamePairs)
{
    // With "en" already in the list, the duplicate test below also drops an "en=..." pair from the
    // language folder, so English appears once and stays at index 0.
    std::vector<TLanguageChoice> offered{{QStringLiteral("en"), QStringLiteral("English")}};
    for (const QString& pair : ACodeNamePairs) {
        // Splits at the first '=' only: "de=Deutsch" gives the code "de" and the name "Deutsch",
        // and a name that itself holds a '=' stays whole.
        const QString code = pair.section(QLatin1Char('='), 0, 0);
        const QString name = pair.section(QLatin1Char('='), 1).trimmed();
        // A pair without a code could not be stored as a choice and is skipped. Of two pairs with
        // the same code the first wins.
        if (code.isEmpty() || std::any_of(offered.begin(), offered.end(), [&](const TLanguageChoice& AOffered) {
                return AOffered.Code == code;
            }))
            continue;
        // A pair such as "de=" or plain "de" has an empty name and is listed as "de".
        offered.push_back({code, name.isEmpty() ? code : name});
    }
    return offered;
}

// The caption passes through Tr here, so callers and tables hold the untranslated text. The parent
// widget owns the box, and the name is what findChild looks for later.
QCheckBox* NewCheck(QWidget* AParent, const char* AName, const char* ACaption)
{
    return Named(new QCheckBox(Tr(ACaption), AParent), AName);
}

QLabel* NewLabel(QWidget* AParent, const QString& AText, bool AWrap = false)
{
    auto* label = new QLabel(AText, AParent);
    label->setWordWrap(AWrap);
    // Plain text keeps Qt from guessing the format, so a translation that contains angle brackets
    // is shown as written and not read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Replaces the label's whole style sheet, so the colour is the only style a label coloured this
// way can carry.
void SetColour(QLabel* ALabel, const char* AColour)
{
    ALabel->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(AColour)));
}

// A folder the picker answered that does not exist yet is created.
void EnsureFolder(const QString& AFolder)
{
    // An empty path is left alone because QDir takes it for the current directory. mkpath creates
    // missing parent folders as well.
    if (!AFolder.isEmpty() && !QDir(AFolder).exists())
        QDir().mkpath(AFolder);
}

// The "File Search" options of the scan page: control, caption, feature,
// getter and setter, and whether the choice does anything on this system
// (null: wherever the scanner has the feature).
struct TScanOption
{
    // The object name is also the key by which Option() finds the box when settings are loaded and
    // saved, so it must be unique within the page.
    const char* Name;
    const char* Caption;
    TScannerFeature Feature;
    // A null getter marks a box that only informs: the constructor disables it and
    // LoadFromSettings passes over it. Set is null in the same rows, so SaveToSettings passes over
    // it too.
    bool (TAppSettings::*Get)() const;
    void (TAppSettings::*Set)(bool);
    // Asked once, while the page is built, and in addition to the feature test: a false answer
    // hides the box even where the scanner has the feature.
    bool (*Offered)() = nullptr;
};

// No action removes empty files, whatever the box says.
bool EmptyFilesAreRemoved() { return false; }

// The order is the layout: the first twelve rows, up to chkSkipCloudSynced, go to the left column
// and the rest, from chkIncludeFilename, to the right. Adding a row near the top therefore pushes
// another one across unless the limit in the constructor moves too. Loading follows the same
// order, so chkRemoveEmptyFolders is set before chkRemoveEmptyFiles, which depends on it.
const TScanOption ScanOptions[] = {
    {"chkSkipSysAppFolders", "Skip system and application folders", sfSkipSysAppFolders,
     &TAppSettings::SkipSysAppFolders, &TAppSettings::SetSkipSysAppFolders},
    {"chkProtectSystemFiles", "Protect system files", sfSkipSysFiles, &TAppSettings::SkipSysFiles,
     &TAppSettings::SetSkipSysFiles},
    {"chkSkipTempFiles", "Skip temporary files and folders", sfSkipTemporary, &TAppSettings::SkipTemporary,
     &TAppSettings::SetSkipTemporary},
    {"chkSkipZero", "Skip zero-size files", sfSkipZero, &TAppSettings::SkipZeroSize, &TAppSettings::SetSkipZeroSize},
    {"chkSkipCompressed", "Skip compressed files", sfSkipCompressed, &TAppSettings::SkipCompressed,
     &TAppSettings::SetSkipCompressed},
    {"chkSkipNtfsJunction", "Skip NTFS junction points", sfSkipJunctionPoints, &TAppSettings::SkipJunctionPoints,
     &TAppSettings::SetSkipJunctionPoints},
    {"chkSkipNtfsHardLinks", "Skip NTFS hard links", sfSkipHardLinks, &TAppSettings::SkipHardLinks,
     &TAppSettings::SetSkipHardLinks},
    {"chkSkipSymbolicLinks", "Skip symbolic links", sfSkipSymLinks, &TAppSettings::SkipSymbolicLinks,
     &TAppSettings::SetSkipSymbolicLinks},
    {"chkSkipRecycler", "Do NOT scan Recycle Bin", sfSkipRecycler, &TAppSettings::SkipTrash,
     &TAppSettings::SetSkipTrash},
    {"chkExcludeParentFolder", "Exclude parent folder", sfExcludeContainer, &TAppSettings::ExcludeContainer,
     &TAppSettings::SetExcludeContainer},
    {"chkSkipXMP", "Ignore XMP data in compared files", sfSkipXMP, &TAppSettings::SkipXMP, &TAppSettings::SetSkipXMP},
    {"chkSkipCloudSynced", "Skip cloud-synced files (don't download on access)", sfSkipCloudSynced,
     &TAppSettings::SkipCloudSynced, &TAppSettings::SetSkipCloudSynced, &HasCloudPlaceholders},
    {"chkIncludeFilename", "Include filename", sfIncludeFileName, &TAppSettings::IncludeFileName,
     &TAppSettings::SetIncludeFileName},
    {"chkIncludeExtension", "Include extension", sfIncludeExtension, &TAppSettings::IncludeExtension,
     &TAppSettings::SetIncludeExtension},
    {"chkIncludeFileSize", "Include file size", sfIncludeFileSize, nullptr, nullptr},
    {"chkIncludeEXIF", "Include EXIF tags (JPEG files)", sfIncludeEXIF, nullptr, nullptr},
    {"chkScanSubdirs", "Scan subdirectories", sfScanSubdirs, &TAppSettings::ScanSubdirectories,
     &TAppSettings::SetScanSubdirectories},
    {"chkIncludeHidden", "Include hidden objects", sfIncludeHidden, &TAppSettings::IncludeHidden,
     &TAppSettings::SetIncludeHidden},
    {"chkRemoveEmptyFolders", "Remove empty folders", sfRemoveEmptyFolders, &TAppSettings::RemoveEmptyFolders,
     &TAppSettings::SetRemoveEmptyFolders},
    {"chkRemoveEmptyFiles", "Also Remove Empty Files", sfRemoveEmptyFiles, &TAppSettings::RemoveEmptyFiles,
     &TAppSettings::SetRemoveEmptyFiles, &EmptyFilesAreRemoved},
    {"chkShowDupInMediaLib", "Show duplicates in media libraries", sfShowMediaLibraries, nullptr, nullptr},
    {"chkCacheFileInfo", "Cache file information", sfCacheFileInfo, &TAppSettings::CacheFileInfo,
     &TAppSettings::SetCacheFileInfo},
    {"chkScanArchives", "Search for duplicates in ZIP archives", sfScanArchives, &TAppSettings::ScanArchives,
     &TAppSettings::SetScanArchives},
};
constexpr int ScanOptionCount = static_cast<int>(std::size(ScanOptions));

// A check box for one flag of a set. Flag serves twice: cast to the enum it addresses the flag in
// the settings, and as a plain number it is the index into the page's array of boxes, so it must
// stay within that array.
struct TFlagBox
{
    const char* Name;
    const char* Caption;
    int Flag;
};

// In the order of the page's columns.
const TFlagBox TagBoxes[] = {
    {"chkTagAlbum", "Album", mfAlbum},   {"chkTagDuration", "Duration", mfDuration},
    {"chkTagBitrate", "Bitrate", mfBitRate}, {"chkTagArtist", "Artist", mfArtist},
    {"chkTagGenre", "Genre", mfGenre},   {"chkTagYear", "Year", mfYear},
    {"chkTagTrack", "Track", mfTrack},   {"chkTagTitle", "Title", mfTitle},
};

// Listed row by row, three to a row, unlike TagBoxes, which runs down the columns. The last row
// holds just Subject and To.
const TFlagBox EmailBoxes[] = {
    {"chkEmailAttachments", "Attachments", efAttachments}, {"chkEmailContent", "Content", efContent},
    {"chkEmailBodySize", "Content size", efBodySize},      {"chkEmailFrom", "From", efFrom},
    {"chkEmailTimeSent", "Sent time", efTimeSent},         {"chkEmailTimeReceived", "Received time", efTimeReceived},
    {"chkEmailSubject", "Subject", efSubject},             {"chkEmailTo", "To", efTo},
};

} // namespace

// The context supplies the scan mode, the scanner features and the engine. Pages consult it in
// their constructors to hide or disable controls, so those decisions are made once per page and do
// not change when settings are loaded again.
TSettingsPage::TSettingsPage(const TSettingsContext& AContext, QWidget* AParent)
    : QWidget(AParent), FContext(AContext)
{
}

// ---- General ----------------------------------------------------------------

TSettingsGeneralPage::TSettingsGeneralPage(const TSettingsContext& AContext, QWidget* AParent)
    : TSettingsPage(AContext, AParent)
{
    setObjectName(QStringLiteral("tsGeneral"));
    auto* column = new QVBoxLayout(this);

    auto* top = new QGridLayout;
    top->addWidget(NewLabel(this, Tr("Language")), 0, 0);
    cbLanguage = Named(new QComboBox(this), "cbLanguage");
    top->addWidget(cbLanguage, 0, 1);
    top->addWidget(NewLabel(this, Tr("Appearance")), 1, 0);
    cbAppearance = Named(new QComboBox(this), "cbAppearance");
    // The positions carry meaning: LoadFromSettings selects the entry by the numeric value of the
    // stored theme, and cbAppearanceChange turns 0 into Light, 1 into Dark and anything else into
    // OS. Reordering the entries means changing both.
    cbAppearance->addItems({Tr("Light"), Tr("Dark"), Tr("OS theme")});
    top->addWidget(cbAppearance, 1, 1);
    top->addWidget(NewLabel(this, Tr("File size units")), 2, 0);
    cbFileSizeUnits = Named(new QComboBox(this), "cbFileSizeUnits");
    // The index is cast straight to and from TFileSizeUnits, so the entries must keep the order of
    // that enum.
    cbFileSizeUnits->addItems(
        {Tr("Auto"), Tr("Bytes (B)"), Tr("Kilobytes (KB)"), Tr("Megabytes (MB)"), Tr("Gigabytes (GB)")});
    top->addWidget(cbFileSizeUnits, 2, 1);
    top->setColumnStretch(2, 1);
    column->addLayout(top);

    chkCheckUpdates = NewCheck(this, "chkCheckUpdates", "Check for updates on startup");
    chkMaximizeOnStartup = NewCheck(this, "chkMaximizeOnStartup", "Maximize window on startup");
    chkDisableSafetyLock = NewCheck(this, "chkDisableSafetyLock",
                                    "Disable original files protection (accidental deletion, movement or renaming)");
    chkAutoRemoveResolved =
        NewCheck(this, "chkAutoRemoveResolved", "Automatically remove resolved items from results list");
    chkColorUnsafeSelection = NewCheck(
        this, "chkColorUnsafeSelection",
        "Highlight in red the groups where all files (including the original) are selected");
    chkSafeSelection =
        NewCheck(this, "chkSafeSelection", "Safe auto selection (avoid selecting all elements in a group)");
    chkCumulativeSelection = NewCheck(this, "chkCumulativeSelection", "Cumulative selection");
    chkPreventLogoff = NewCheck(this, "chkPreventLogoff", "Prevent logging off while Korvane is running");
    chkAutoSaveResults = NewCheck(this, "chkAutoSaveResults", "Automatically save scan results to:");
    for (QCheckBox* box : {chkCheckUpdates, chkMaximizeOnStartup, chkDisableSafetyLock, chkAutoRemoveResolved,
                           chkColorUnsafeSelection, chkSafeSelection, chkCumulativeSelection, chkPreventLogoff,
                           chkAutoSaveResults})
        column->addWidget(box);

    // Field and button share one container, so chkAutoSaveResultsChange can enable or disable both
    // with a single call. The left margin sets them in under the check box they belong to.
    ltSaveResults = Named(new QWidget(this), "ltSaveResults");
    auto* row = new QHBoxLayout(ltSaveResults);
    row->setContentsMargins(20, 0, 0, 0);
    edSaveRes = Named(new QLineEdit(ltSaveResults), "edSaveRes");
    // The path can only come from the settings or from the folder picker, not from typing.
    edSaveRes->setReadOnly(true);
    sbSaveRes = Named(new QPushButton(Tr("Browse"), ltSaveResults), "sbSaveRes");
    row->addWidget(edSaveRes, 1);
    row->addWidget(sbSaveRes);
    column->addWidget(ltSaveResults);
    column->addStretch(1);

    // Where the platform cannot keep the user from logging off, the box would
    // do nothing.
    chkPreventLogoff->setVisible(CanPreventLogoff());
    // With empty folders there is no group of duplicates to protect or select from. The boxes are
    // hidden but still loaded and saved, so their stored values survive a visit in this mode.
    if (FContext.ScanMode == cmEmptyFolders)
        for (QCheckBox* box : {chkDisableSafetyLock, chkColorUnsafeSelection, chkSafeSelection, chkCumulativeSelection})
            box->setVisible(false);

    // Connected only after the boxes were filled: adding the first items to an empty combo box
    // moves its index to 0 and emits currentIndexChanged, which would otherwise store the Light
    // theme while the page is being built.
    connect(chkAutoSaveResults, &QCheckBox::toggled, this, [this] { chkAutoSaveResultsChange(); });
    connect(sbSaveRes, &QPushButton::clicked, this, [this] { sbSaveResClick(); });
    connect(cbLanguage, &QComboBox::currentIndexChanged, this, [this] { cbLanguageChange(); });
    connect(cbAppearance, &QComboBox::currentIndexChanged, this, [this] { cbAppearanceChange(); });
}

// Fills the page and may run more than once, which is why the language list is emptied first. It
// works on controls that are already connected, so changes made here can reach the handlers.
void TSettingsGeneralPage::LoadFromSettings(const TAppSettings& ASettings)
{
    // Keeps cbLanguageChange and cbAppearanceChange from taking the index changes below for
    // choices of the user and storing them at once.
    FLoading = true;
    cbLanguage->clear();
    const QString current = ASettings.CurrentLanguage();
    // Falls back to the first entry, English, when the stored language is not among those offered.
    int selected = 0;
    for (const TLanguageChoice& language : OfferedLanguages(LanguageController().SupportedLanguages())) {
        // The count is read before the item is added and so equals the index the item will get:
        // with en, de and fr offered and "fr" current, two items are present when fr comes up, and
        // index 2 is selected.
        if (language.Code == current)
            selected = cbLanguage->count();
        cbLanguage->addItem(language.Name, language.Code);
    }
    cbLanguage->setCurrentIndex(selected);

    chkCheckUpdates->setChecked(ASettings.CheckForUpdates());
    // Without an update address and key no check runs: the box would do nothing.
    chkCheckUpdates->setVisible(ASettings.UpdateCheckConfigured());
    chkMaximizeOnStartup->setChecked(ASettings.MaximizeOnStartup());
    chkDisableSafetyLock->setChecked(ASettings.DisableSafetyLock());
    chkAutoRemoveResolved->setChecked(ASettings.AutoRemoveResolved());
    chkAutoSaveResults->setChecked(ASettings.AutoSaveResults());
    edSaveRes->setText(ASettings.SaveResultsDirectory());
    chkColorUnsafeSelection->setChecked(ASettings.ColorUnsafeSelection());
    cbAppearance->setCurrentIndex(static_cast<int>(ASettings.AppTheme()));
    cbFileSizeUnits->setCurrentIndex(static_cast<int>(ASettings.FileSizeUnits()));
    chkSafeSelection->setChecked(ASettings.SafeSelection());
    chkCumulativeSelection->setChecked(ASettings.CumulativeSelection());
    chkPreventLogoff->setChecked(ASettings.PreventLogoff());
    // Called by hand because toggled is emitted only when the state changes. If the box already
    // had the stored value, the folder row would keep its old enabled state.
    chkAutoSaveResultsChange();
    FLoading = false;
}

// Writes every control of the page except the language and theme boxes. Hidden and disabled
// controls are written too, with the values they were loaded with.
void TSettingsGeneralPage::SaveToSettings(TAppSettings& ASettings)
{
    // Language and theme were applied when they were chosen.
    ASettings.SetCheckForUpdates(chkCheckUpdates->isChecked());
    ASettings.SetMaximizeOnStartup(chkMaximizeOnStartup->isChecked());
    ASettings.SetDisableSafetyLock(chkDisableSafetyLock->isChecked());
    ASettings.SetAutoRemoveResolved(chkAutoRemoveResolved->isChecked());
    ASettings.SetAutoSaveResults(chkAutoSaveResults->isChecked());
    ASettings.SetSaveResultsDirectory(edSaveRes->text());
    ASettings.SetColorUnsafeSelection(chkColorUnsafeSelection->isChecked());
    ASettings.SetFileSizeUnits(static_cast<TFileSizeUnits>(cbFileSizeUnits->currentIndex()));
    ASettings.SetSafeSelection(chkSafeSelection->isChecked());
    ASettings.SetCumulativeSelection(chkCumulativeSelection->isChecked());
    ASettings.SetPreventLogoff(chkPreventLogoff->isChecked());
}

void TSettingsGeneralPage::chkAutoSaveResultsChange()
{
    ltSaveResults->setEnabled(chkAutoSaveResults->isChecked());
}

// Starts the picker at the folder shown and leaves the field alone when it is cancelled. A missing
// folder is created at once, while the path reaches the settings only through SaveToSettings.
void TSettingsGeneralPage::sbSaveResClick()
{
    QString folder = edSaveRes->text();
    if (!SelectDirectory(Tr("Select Directory"), folder, folder))
        return;
    EnsureFolder(folder);
    edSaveRes->setText(folder);
}

// Acts at once instead of waiting for SaveToSettings. The index is -1 while the list is empty,
// when there is no code to store. OnLanguageChanged is optional and runs after the new language is
// set, so a listener already finds it in place.
void TSettingsGeneralPage::cbLanguageChange()
{
    if (FLoading || cbLanguage->currentIndex() < 0)
        return;
    AppSettings().SetCurrentLanguage(cbLanguage->currentData().toString());
    if (OnLanguageChanged)
        OnLanguageChanged();
}

void TSettingsGeneralPage::cbAppearanceChange()
{
    if (FLoading)
        return;
    TAppSettings& settings = AppSettings();
    // Has to be read before the new theme is set, since the comparison below is about the look and
    // not the setting. Going from Light to OS theme on a light system stores the new mode but does
    // not call OnAppearanceChanged.
    const bool wasDark = settings.UseDarkTheme();
    const int index = cbAppearance->currentIndex();
    settings.SetAppTheme(index == 0 ? TAppThemeMode::Light : index == 1 ? TAppThemeMode::Dark : TAppThemeMode::OS);
    if (settings.UseDarkTheme() != wasDark && OnAppearanceChanged)
        OnAppearanceChanged();
}

// ---- Scan settings ----------------------------------------------------------

const int TSettingsScanPage::AutoSelRules[8] = {1, 17, 18, 8, 9, 11, 14, 10};

// Creates a box for each row of ScanOptions, also for those that stay hidden, and below them the
// default selection method with one text field that serves two rules. FKeepFileType and
// FKeepFolder hold the text for each of these rules while the field shows the other.
TSettingsScanPage::TSettingsScanPage(const TSettingsContext& AContext, QWidget* AParent)
    : TSettingsPage(AContext, AParent)
{
    setObjectName(QStringLiteral("tsScanOptions"));
    auto* column = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    for (int i = 0; i < ScanOptionCount; ++i) {
        const TScanOption& option = ScanOptions[i];
        QCheckBox* box = NewCheck(this, option.Name, option.Caption);
        // A box that would change nothing is not shown.
        box->setVisible(FContext.Features.Contains(option.Feature) && (!option.Offered || option.Offered()));
        if (!option.Get)
            box->setEnabled(false);   // shown for what the scanner does, not a choice
        (i < 12 ? left : right)->addWidget(box);
    }
    left->addStretch(1);
    right->addStretch(1);
    columns->addLayout(left, 55);
    columns->addLayout(right, 45);
    column->addLayout(columns, 1);
    // The loop above keeps no pointers, so the two boxes that depend on each other are looked up
    // by name. This must follow the loop, and the names must match the table, because findChild
    // answers null for a name it does not find and the connect below needs a real box.
    chkRemoveEmptyFolders = Option(QStringLiteral("chkRemoveEmptyFolders"));
    chkRemoveEmptyFiles = Option(QStringLiteral("chkRemoveEmptyFiles"));

    ltSelectionMethod = Named(new QWidget(this), "ltSelectionMethod");
    auto* selection = new QGridLayout(ltSelectionMethod);
    selection->setContentsMargins(0, 0, 0, 0);
    selection->addWidget(NewLabel(ltSelectionMethod, Tr("Default automatic selection method:")), 0, 0, 1, 3);
    cbAutoSel = Named(new QComboBox(ltSelectionMethod), "cbAutoSel");
    // Runs parallel to AutoSelRules: the entry at index i stands for the rule number at index i
    // there, for example 6, the folder entry, for rule 14 and 7, the file type entry, for rule 10.
    // Both lists must change together.
    cbAutoSel->addItems({Tr("Select none"), Tr("Select duplicates"), Tr("Select originals"),
                         Tr("Keep the newest files"), Tr("Keep the oldest files"),
                         Tr("Keep files with original names"), Tr("Keep files in specified folder"),
                         Tr("Keep files of specified type")});
    selection->addWidget(cbAutoSel, 1, 0, 1, 3);
    // Holds what only rules 10 and 14 need, so cbAutoSelChange can show or hide it as a whole.
    ltCustomSelection = Named(new QWidget(ltSelectionMethod), "ltCustomSelection");
    auto* custom = new QGridLayout(ltCustomSelection);
    custom->setContentsMargins(0, 0, 0, 0);
    lbChoose = Named(NewLabel(ltCustomSelection, QString()), "lbChoose");
    edCustomSelection = Named(new QLineEdit(ltCustomSelection), "edCustomSelection");
    edCustomSelection->setReadOnly(true);
    // Qt disables its own clear button on a read-only field; this one empties
    // the field the user cannot type into.
    FClearCustomSelection = edCustomSelection->addAction(style()->standardIcon(QStyle::SP_LineEditClearButton),
                                                         QLineEdit::TrailingPosition);
    FClearCustomSelection->setObjectName(QStringLiteral("actClearCustomSelection"));
    FClearCustomSelection->setVisible(false);
    sbChoose = Named(new QPushButton(QStringLiteral("..."), ltCustomSelection), "sbChoose");
    chkKeepSubfolders = NewCheck(ltCustomSelection, "chkKeepSubfolders", "Include subfolders");
    custom->addWidget(lbChoose, 0, 0);
    custom->addWidget(edCustomSelection, 0, 1);
    custom->addWidget(sbChoose, 0, 2);
    custom->addWidget(chkKeepSubfolders, 1, 1);   // lines up with the field
    selection->addWidget(ltCustomSelection, 2, 0, 1, 3);
    column->addWidget(ltSelectionMethod);
    ltSelectionMethod->setVisible(FContext.ScanMode != cmEmptyFolders);

    connect(chkRemoveEmptyFolders, &QCheckBox::toggled, this, [this] { chkRemoveEmptyFoldersChange(); });
    connect(cbAutoSel, &QComboBox::currentIndexChanged, this, [this] { cbAutoSelChange(); });
    connect(sbChoose, &QPushButton::clicked, this, [this] { sbChooseClick(); });
    // Emptying the field emits textChanged, so the handler below also forgets the remembered text
    // of the current rule and hides the button.
    connect(FClearCustomSelection, &QAction::triggered, this, [this] { edCustomSelection->setText(QString()); });
    // Files each new text under the rule it was entered for, so switching between the file type
    // and folder rules brings back the right one. Any rule other than 10 counts as the folder
    // here, which fits because the field is visible only for 10 and 14.
    connect(edCustomSelection, &QLineEdit::textChanged, this, [this](const QString& AText) {
        (SelectedRule() == 10 ? FKeepFileType : FKeepFolder) = AText;
        UpdateClearButton();
    });
}

// Searches all descendants of the page, hidden ones included, so the load and save loops reach a
// box whether or not the scanner offers it.
QCheckBox* TSettingsScanPage::Option(const QString& AName) const
{
    return findChild<QCheckBox*>(AName);
}

void TSettingsScanPage::LoadFromSettings(const TAppSettings& ASettings)
{
    for (const TScanOption& option : ScanOptions)
        if (option.Get)
            Option(QString::fromLatin1(option.Name))->setChecked((ASettings.*option.Get)());
    // Runs after the loop because the loop sets the empty-files box last. With folders stored as
    // off and files as on, the loop leaves the files box ticked, and this call clears and disables
    // it. It is also needed when the folders box did not change and so sent no signal.
    chkRemoveEmptyFoldersChange();

    // The remembered texts must be set before cbAutoSelChange runs at the end, since that call
    // copies one of them into the field.
    const TScanSettings scan = ASettings.ScanSettings();
    FKeepFileType = scan.AutoSelKeepFileType();
    FKeepFolder = scan.AutoSelKeepFolder();
    chkKeepSubfolders->setChecked(scan.AutoSelIncludeSubfolders());
    const int* end = std::end(AutoSelRules);
    // Turns the stored rule number into a list position: 14 is found at position 6, which selects
    // the folder entry. A number that is not in the table selects position 0, "Select none".
    const int* match = std::find(std::begin(AutoSelRules), end, static_cast<int>(scan.DefaultAutoSelection()));
    {
        // The signal is held back so that cbAutoSelChange runs once, from the call below, and also
        // runs when the index happens to stay the same.
        const QSignalBlocker block(cbAutoSel);
        cbAutoSel->setCurrentIndex(match == end ? 0 : static_cast<int>(match - std::begin(AutoSelRules)));
    }
    cbAutoSelChange();
}

// Writes the option boxes straight into the settings and the selection rule into the shared scan
// settings. Only the text of the chosen rule is stored: after entering a file type and then
// switching to the folder rule, the stored file type stays as it was.
void TSettingsScanPage::SaveToSettings(TAppSettings& ASettings)
{
    for (const TScanOption& option : ScanOptions)
        if (option.Set)
            (ASettings.*option.Set)(Option(QString::fromLatin1(option.Name))->isChecked());

    // Fetched afresh rather than built new, because the same value also carries the image, music
    // and email settings of the other pages.
    TScanSettings scan = ASettings.ScanSettings();
    const int rule = SelectedRule();
    scan.SetDefaultAutoSelection(static_cast<std::uint8_t>(rule));
    if (rule == 10)
        scan.SetAutoSelKeepFileType(edCustomSelection->text());
    if (rule == 14) {
        scan.SetAutoSelKeepFolder(edCustomSelection->text());
        scan.SetAutoSelIncludeSubfolders(chkKeepSubfolders->isChecked());
    }
    ASettings.SetScanSettings(scan);
}

// Gives the rule number for the current entry, for example 8 for index 3, "Keep the newest files".
// With no entry selected the index is -1 and the result is rule 1, the first in the table.
int TSettingsScanPage::SelectedRule() const
{
    const int index = cbAutoSel->currentIndex();
    return index >= 0 && index < 8 ? AutoSelRules[index] : AutoSelRules[0];
}

// Removing empty files is allowed only together with removing empty folders. Turning the first box
// off therefore also unticks the second, so that a disabled box cannot be saved as on.
void TSettingsScanPage::chkRemoveEmptyFoldersChange()
{
    const bool on = chkRemoveEmptyFolders->isChecked();
    chkRemoveEmptyFiles->setEnabled(on);
    if (!on)
        chkRemoveEmptyFiles->setChecked(false);
}

// Fits the shared field to the chosen rule: its label, the subfolder box, which applies to folders
// only, and the text remembered for that rule. For other rules the field is hidden and its text is
// left as it is.
void TSettingsScanPage::cbAutoSelChange()
{
    const int rule = SelectedRule();
    ltCustomSelection->setVisible(rule == 10 || rule == 14);
    // The text set below comes from the remembered values, so the textChanged handler has nothing
    // to store. Since it is silenced, the clear button is updated by hand at the end.
    const QSignalBlocker block(edCustomSelection);
    if (rule == 10) {
        lbChoose->setText(Tr("File type:"));
        chkKeepSubfolders->setVisible(false);
        edCustomSelection->setText(FKeepFileType);
    } else if (rule == 14) {
        lbChoose->setText(Tr("Folder:"));
        chkKeepSubfolders->setVisible(true);
        edCustomSelection->setText(FKeepFolder);
    }
    UpdateClearButton();
}

void TSettingsScanPage::UpdateClearButton()
{
    FClearCustomSelection->setVisible(!edCustomSelection->text().isEmpty());
}

// Opens the picker that fits the current rule. For file types the answer replaces the field's text
// as it comes. For a folder an empty answer means that none was picked and the old text stays;
// without an engine nothing happens. Setting the text runs the textChanged handler, which
// remembers it for the rule.
void TSettingsScanPage::sbChooseClick()
{
    Guarded("Failed to select the folder", [&] {
        const int rule = SelectedRule();
        if (rule == 10) {
            edCustomSelection->setText(SelectFileTypes(edCustomSelection->text()));
        } else if (rule == 14 && FContext.Engine) {
            const QString chosen = FContext.Engine->PickFolder();
            if (!chosen.isEmpty())
                edCustomSelection->setText(chosen);
        }
    });
}

// ---- Image comparison -------------------------------------------------------

TSettingsImagePage::TSettingsImagePage(const TSettingsContext& AContext, QWidget* AParent)
    : TSettingsPage(AContext, AParent)
{
    setObjectName(QStringLiteral("tsImageComparison"));
    auto* column = new QVBoxLayout(this);
    auto* group = Named(new QGroupBox(Tr("Image Comparison: Fine-tune the scan algorithm to get better scan results"),
                                      this),
                        "grpImageComparison");
    auto* inner = new QVBoxLayout(group);
    // Takes the slider and label members by reference and fills them in, so the three calls below
    // must run before anything uses those members.
    auto addSlider = [&](QSlider*& ASlider, QLabel*& ALabel, const char* AName, const char* ALabelName, int AMin,
                         int AMax, int ATick) {
        ALabel = Named(NewLabel(group, QString()), ALabelName);
        ASlider = Named(new QSlider(Qt::Horizontal, group), AName);
        ASlider->setRange(AMin, AMax);
        ASlider->setTickInterval(ATick);
        ASlider->setTickPosition(QSlider::TicksBelow);
        inner->addWidget(ALabel);
        inner->addWidget(ASlider);
        // Connected after setRange on purpose: raising the minimum moves a new slider from 0 to
        // that minimum and emits valueChanged, and UpdateTexts reads all three sliders and labels,
        // of which the later ones do not exist yet during the first calls.
        connect(ASlider, &QSlider::valueChanged, this, [this] { UpdateTexts(); });
    };
    addSlider(trkCompareImageSize, lbCompareImageSize, "trkCompareImageSize", "lbCompareImageSize", 32, 128, 16);
    // Keyboard steps and clicks beside the handle move by 16, from 32 to 48 to 64 and so on up to
    // 128.
    trkCompareImageSize->setSingleStep(16);
    trkCompareImageSize->setPageStep(16);
    addSlider(trkAnalysisDepth, lbAnalysisDepth, "trkAnalysisDepth", "lbAnalysisDepth", 1, 5, 1);
    addSlider(trkSimilarityThreshold, lbSimilarityThreshold, "trkSimilarityThreshold", "lbSimilarityThreshold", 20,
              100, 10);
    chkUseEmbeddedThumbnails = NewCheck(group, "chkUseEmbeddedThumbnails", "Analyze embedded thumbnails");
    chkUseGrayscale = NewCheck(group, "chkUseGrayscale", "Use grayscale comparison");
    chkEnableRotation = NewCheck(group, "chkEnableRotation", "Analyze image rotation (ignore EXIF)");
    inner->addWidget(chkUseEmbeddedThumbnails);
    inner->addWidget(chkUseGrayscale);
    inner->addWidget(chkEnableRotation);
    column->addWidget(group);
    column->addStretch(1);
    UpdateTexts();
}

// The accuracy counts downwards: 1 is "precise" and 5 "acceptable". A number outside 1 to 5 gives
// an empty text instead of reading past the table.
QString TSettingsImagePage::AccuracyName(int AAccuracy)
{
    static const char* const names[] = {"precise", "accurate", "balanced", "medium", "acceptable"};
    return AAccuracy >= 1 && AAccuracy <= 5 ? Tr(names[AAccuracy - 1]) : QString();
}

void TSettingsImagePage::LoadFromSettings(const TAppSettings& ASettings)
{
    // The copy is kept in a local variable so that the reference taken from it on the next line
    // stays valid while the controls are filled.
    const TScanSettings scan = ASettings.ScanSettings();
    const TImageComparisonSettings& image = scan.ImageComparison();
    trkCompareImageSize->setValue(image.ImageSize());
    // The slider grows with precision while the stored number falls, so 6 minus one gives the
    // other: a stored 1 puts the slider at 5, the far right, and a stored 5 puts it at 1. The
    // slider holds values outside its range at the nearest end.
    trkAnalysisDepth->setValue(6 - image.Accuracy());
    trkSimilarityThreshold->setValue(scan.SimilarityThreshold());
    chkUseEmbeddedThumbnails->setChecked(image.UseEmbeddedThumbnails());
    chkUseGrayscale->setChecked(image.UseGrayscale());
    chkEnableRotation->setChecked(image.EnableRotation());
    // Needed when no slider moved, as then no valueChanged arrives to refresh the labels.
    UpdateTexts();
}

// Works from the inside out: the image part is copied from the scan settings, changed, put back
// into them, and only then are the scan settings stored. Leaving out either step back would lose
// the changes.
void TSettingsImagePage::SaveToSettings(TAppSettings& ASettings)
{
    TScanSettings scan = ASettings.ScanSettings();
    TImageComparisonSettings image = scan.ImageComparison();
    image.SetImageSize(trkCompareImageSize->value());
    // The reverse of the conversion in LoadFromSettings: slider position 4 is stored as accuracy
    // 2.
    image.SetAccuracy(6 - trkAnalysisDepth->value());
    image.SetUseEmbeddedThumbnails(chkUseEmbeddedThumbnails->isChecked());
    image.SetUseGrayscale(chkUseGrayscale->isChecked());
    image.SetEnableRotation(chkEnableRotation->isChecked());
    scan.SetImageComparison(image);
    scan.SetSimilarityThreshold(trkSimilarityThreshold->value());
    ASettings.SetScanSettings(scan);
}

// Rewrites all three labels whichever slider moved. The captions keep %s and %d as part of the
// text that is translated, and the placeholders are filled in afterwards; a size of 64 turns %s
// into "64x64".
void TSettingsImagePage::UpdateTexts()
{
    const int size = trkCompareImageSize->value();
    lbCompareImageSize->setText(
        Tr("Bitmap size: %s pixels").replace(QLatin1String("%s"), QStringLiteral("%1x%1").arg(size)));
    lbAnalysisDepth->setText(Tr("Analysis accuracy:") + QLatin1Char(' ') + AccuracyName(6 - trkAnalysisDepth->value()));
    lbSimilarityThreshold->setText(
        Tr("Similarity threshold: %d").replace(QLatin1String("%d"), QString::number(trkSimilarityThreshold->value())) +
        QLatin1Char('%'));
}

void TSettingsImagePage::UpdateAppearance(bool ADark)
{
    for (QLabel* label : {lbCompareImageSize, lbAnalysisDepth, lbSimilarityThreshold}) {
        SetColour(label, ADark ? "#FFFFFF" : "#000000");
        label->setContentsMargins(ADark ? 20 : 14, 0, 0, 0);
    }
}

// ---- Music scan -------------------------------------------------------------

TSettingsMusicPage::TSettingsMusicPage(const TSettingsContext& AContext, QWidget* AParent)
    : TSettingsPage(AContext, AParent)
{
    setObjectName(QStringLiteral("tsMusic"));
    auto* column = new QVBoxLayout(this);
    lbMusicNote = Named(NewLabel(this, Tr("Note: \"Music scan\" mode should be enabled to use these options."), true),
                        "lbMusicNote");
    column->addWidget(lbMusicNote);
    // The two radio buttons sit in different containers, and Qt makes radio buttons exclude each
    // other only among siblings. The group joins them, so that choosing one releases the other.
    auto* choice = new QButtonGroup(this);

    ltFingerprint = Named(new QWidget(this), "ltFingerprint");
    auto* fingerprint = new QVBoxLayout(ltFingerprint);
    rbFingerprint = Named(new QRadioButton(Tr("Fingerprint comparison"), ltFingerprint), "rbFingerprint");
    choice->addButton(rbFingerprint);
    fingerprint->addWidget(rbFingerprint);
    auto* sensitivity = new QHBoxLayout;
    sensitivity->addWidget(NewLabel(ltFingerprint, Tr("Sensitivity:")));
    lbSensitivityValue = Named(NewLabel(ltFingerprint, QString()), "lbSensitivityValue");
    sensitivity->addWidget(lbSensitivityValue);
    trkSensitivity = Named(new QSlider(Qt::Horizontal, ltFingerprint), "trkSensitivity");
    // The same range as the similarity slider of the image page, because both are loaded from the
    // same threshold.
    trkSensitivity->setRange(20, 100);
    sensitivity->addWidget(trkSensitivity, 1);
    fingerprint->addLayout(sensitivity);
    lbFingerprintInfo = Named(
        NewLabel(ltFingerprint,
                 Tr("An acoustic fingerprint is a condensed digital summary, deterministically generated from an audio "
                    "signal, that can be used to identify an audio sample or quickly locate similar items in the "
                    "search scope"),
                 true),
        "lbFingerprintInfo");
    fingerprint->addWidget(lbFingerprintInfo);
    column->addWidget(ltFingerprint);

    ltMusicTags = Named(new QWidget(this), "ltMusicTags");
    auto* tags = new QVBoxLayout(ltMusicTags);
    rbMusicTags = Named(new QRadioButton(Tr("Compare files by music tags"), ltMusicTags), "rbMusicTags");
    choice->addButton(rbMusicTags);
    tags->addWidget(rbMusicTags);
    lbTagsInfo = Named(NewLabel(ltMusicTags,
                                Tr("Most digital audio files have tags - small bits of information contained in the "
                                   "file. These tags describe various characteristics of an audio file. You can use "
                                   "these tags to compare audio files."),
                                true),
                       "lbTagsInfo");
    tags->addWidget(lbTagsInfo);
    auto* grid = new QGridLayout;
    int cell = 0;
    // Fills the grid column by column in two rows: Album goes to row 0 and Duration to row 1 of
    // column 0, then Bitrate starts column 1.
    for (const TFlagBox& box : TagBoxes) {
        QCheckBox* check = NewCheck(ltMusicTags, box.Name, box.Caption);
        // Stored by flag and not by position, so the load and save loops find the box whatever the
        // order of the table.
        chkTags[box.Flag] = check;
        grid->addWidget(check, cell % 2, cell / 2);
        ++cell;
    }
    tags->addLayout(grid);
    column->addWidget(ltMusicTags);
    column->addStretch(1);

    // Tags need only a scanner that compares music, while the fingerprint part also needs the
    // fingerprint feature. Disabling a container disables everything in it, even where rbChange
    // enables a single control inside.
    const bool music = FContext.Features.Contains(sfCompareMusic);
    ltMusicTags->setEnabled(music);
    ltFingerprint->setEnabled(FingerprintEnabled());

    // One connection is enough: as the buttons exclude each other, choosing the tags also toggles
    // the fingerprint button off.
    connect(rbFingerprint, &QRadioButton::toggled, this, [this] { rbChange(); });
    connect(trkSensitivity, &QSlider::valueChanged, this, [this] { UpdateTexts(); });
    UpdateTexts();
}

bool TSettingsMusicPage::FingerprintEnabled() const
{
    // The choice can only show the stored value where the scanner can
    // fingerprint; elsewhere it is left as it is.
    return FContext.Features.Contains(sfCompareMusic) && FContext.Features.Contains(sfAudioFingerprint);
}

// Shows the tag comparison when the scanner cannot fingerprint, even if fingerprints are stored as
// the choice. SaveToSettings then leaves the stored choice untouched.
void TSettingsMusicPage::LoadFromSettings(const TAppSettings& ASettings)
{
    const TScanSettings scan = ASettings.ScanSettings();
    const TMusicScanInfo& music = scan.MusicScanInfo();
    const bool fingerprint = music.UseFingerprint() && FContext.Features.Contains(sfAudioFingerprint);
    (fingerprint ? rbFingerprint : rbMusicTags)->setChecked(true);
    trkSensitivity->setValue(scan.SimilarityThreshold());
    for (const TFlagBox& box : TagBoxes)
        chkTags[box.Flag]->setChecked(music.Tags().FFlags.Contains(static_cast<TMusicFlag>(box.Flag)));
    // On the first load neither button is checked, and choosing the tags does not toggle the
    // fingerprint button, so no signal comes and the controls have to be enabled or disabled from
    // here.
    rbChange();
}

void TSettingsMusicPage::SaveToSettings(TAppSettings& ASettings)
{
    TScanSettings scan = ASettings.ScanSettings();
    TMusicScanInfo music = scan.MusicScanInfo();
    if (FingerprintEnabled())
        music.SetUseFingerprint(rbFingerprint->isChecked());
    // Starts from the stored tags and sets or clears just the flags that have a box, then passes
    // the result back through the music part into the scan settings.
    TMusicScanTags tags = music.Tags();
    for (const TFlagBox& box : TagBoxes)
        tags.FFlags.Set(static_cast<TMusicFlag>(box.Flag), chkTags[box.Flag]->isChecked());
    music.SetTags(tags);
    scan.SetMusicScanInfo(music);
    // The threshold itself is the image page's slider, which this one follows.
    ASettings.SetScanSettings(scan);
}

// Enables the controls of the chosen method and disables those of the other; ticks and slider
// position stay as they are. The loop runs over the whole array of boxes, so each of its places
// needs an entry in TagBoxes.
void TSettingsMusicPage::rbChange()
{
    const bool fingerprint = rbFingerprint->isChecked();
    lbFingerprintInfo->setEnabled(fingerprint);
    lbSensitivityValue->setEnabled(fingerprint);
    trkSensitivity->setEnabled(fingerprint);
    lbTagsInfo->setEnabled(!fingerprint);
    for (QCheckBox* box : chkTags)
        box->setEnabled(!fingerprint);
}

void TSettingsMusicPage::UpdateTexts()
{
    lbSensitivityValue->setText(QString::number(trkSensitivity->value()) + QLatin1Char('%'));
}

void TSettingsMusicPage::UpdateAppearance(bool ADark)
{
    SetColour(lbMusicNote, ADark ? "#FF0000" : "#800000");
}

// ---- Email scan -------------------------------------------------------------

TSettingsEmailPage::TSettingsEmailPage(const TSettingsContext& AContext, QWidget* AParent)
    : TSettingsPage(AContext, AParent)
{
    setObjectName(QStringLiteral("tsEmail"));
    auto* column = new QVBoxLayout(this);
    lbEmailNote = Named(NewLabel(this, Tr("Note: \"Email scan\" mode should be enabled to use these options."), true),
                        "lbEmailNote");
    column->addWidget(lbEmailNote);
    ltEmailOptions = Named(new QWidget(this), "ltEmailOptions");
    auto* grid = new QGridLayout(ltEmailOptions);
    // The heading takes row 0 across all three columns, which is why the boxes below start at row
    // 1.
    grid->addWidget(NewLabel(ltEmailOptions, Tr("Email comparison options:")), 0, 0, 1, 3);
    int cell = 0;
    for (const TFlagBox& box : EmailBoxes) {
        QCheckBox* check = NewCheck(ltEmailOptions, box.Name, box.Caption);
        chkEmail[box.Flag] = check;
        // Places the boxes row by row: number 0 goes to row 1, column 0, number 4 to row 2, column
        // 1, and number 7 to row 3, column 1.
        grid->addWidget(check, 1 + cell / 3, cell % 3);
        ++cell;
    }
    column->addWidget(ltEmailOptions);
    column->addStretch(1);
    // Outside the two mail modes the options can be seen but not changed. They are still loaded
    // and saved, so their values stay the same.
    ltEmailOptions->setEnabled(FContext.ScanMode == cmOutlook || FContext.ScanMode == cmMacMail);
}

void TSettingsEmailPage::LoadFromSettings(const TAppSettings& ASettings)
{
    // Taken as a copy, since the scan settings it is read from are not kept in a variable here.
    const TEmailScanInfo mail = ASettings.ScanSettings().EmailScanInfo();
    for (const TFlagBox& box : EmailBoxes)
        chkEmail[box.Flag]->setChecked(mail.FFlags.Contains(static_cast<TEmailFlag>(box.Flag)));
}

// Changes only the flags that have a box on this page and puts the mail part back into a full copy
// of the scan settings, so the other parts remain.
void TSettingsEmailPage::SaveToSettings(TAppSettings& ASettings)
{
    TScanSettings scan = ASettings.ScanSettings();
    TEmailScanInfo mail = scan.EmailScanInfo();
    for (const TFlagBox& box : EmailBoxes)
        mail.FFlags.Set(static_cast<TEmailFlag>(box.Flag), chkEmail[box.Flag]->isChecked());
    scan.SetEmailScanInfo(mail);
    ASettings.SetScanSettings(scan);
}

void TSettingsEmailPage::UpdateAppearance(bool ADark)
{
    SetColour(lbEmailNote, ADark ? "#FF0000" : "#800000");
}

// ---- Logging ----------------------------------------------------------------

TSettingsLoggingPage::TSettingsLoggingPage(const TSettingsContext& AContext, QWidget* AParent)
    : TSettingsPage(AContext, AParent)
{
    setObjectName(QStringLiteral("tsLogging"));
    auto* column = new QVBoxLayout(this);
    column->addWidget(NewLabel(this, Tr("Logging level:")));
    trkLogLevel = Named(new QSlider(Qt::Horizontal, this), "trkLogLevel");
    // The position is stored directly as the logging level, and the four captions below stand for
    // 0 to 3 in this order.
    trkLogLevel->setRange(0, 3);
    trkLogLevel->setTickPosition(QSlider::TicksBelow);
    trkLogLevel->setTickInterval(1);
    trkLogLevel->setPageStep(1);
    column->addWidget(trkLogLevel);
    auto* marks = new QHBoxLayout;
    static const char* const markTexts[] = {"Disable logging", "Error messages only", "Warnings + Error messages",
                                            "All messages"};
    for (int i = 0; i < 4; ++i) {
        lbLevelMarks[i] = NewLabel(this, Tr(markTexts[i]));
        // The four labels share the width equally. The outer ones are aligned to the edges and the
        // middle ones centred, which brings the captions near their marks on the slider.
        lbLevelMarks[i]->setAlignment(i == 0 ? Qt::AlignLeft : i == 3 ? Qt::AlignRight : Qt::AlignHCenter);
        marks->addWidget(lbLevelMarks[i], 1);
    }
    column->addLayout(marks);

    auto* group = Named(new QGroupBox(Tr(" Log directory "), this), "grpLogDir");
    auto* row = new QHBoxLayout(group);
    edLogDir = Named(new QLineEdit(group), "edLogDir");
    // Disabled against typing; its text can still be read, and SaveToSettings and the button that
    // opens the folder both take the path from here.
    edLogDir->setEnabled(false);
    sbLogDir = Named(new QPushButton(Tr("Browse"), group), "sbLogDir");
    btnOpenLogs = Named(new QPushButton(Tr("Open Logs"), group), "btnOpenLogs");
    row->addWidget(edLogDir, 1);
    row->addWidget(sbLogDir);
    row->addWidget(btnOpenLogs);
    column->addWidget(group);

    auto* days = new QHBoxLayout;
    chkAutoDelete = NewCheck(this, "chkAutoDelete", "Automatically delete log files older than  ");
    DaysSpin = Named(new QSpinBox(this), "DaysSpin");
    DaysSpin->setRange(0, 365);
    days->addWidget(chkAutoDelete);
    days->addWidget(DaysSpin);
    days->addWidget(NewLabel(this, Tr("days")));
    days->addStretch(1);
    column->addLayout(days);
    column->addStretch(1);

    connect(chkAutoDelete, &QCheckBox::toggled, this, [this] { chkAutoDeleteChange(); });
    connect(sbLogDir, &QPushButton::clicked, this, [this] { sbLogDirClick(); });
    // Opens the folder shown in the field, which may be one just picked and not yet saved.
    connect(btnOpenLogs, &QPushButton::clicked, this, [this] { RevealFolder(edLogDir->text()); });
}

// The check box has no setting of its own and is derived from the number of days: 30 ticks it and
// enables the number, 0 unticks it and disables the number.
void TSettingsLoggingPage::LoadFromSettings(const TAppSettings& ASettings)
{
    trkLogLevel->setValue(ASettings.LoggingLevel());
    edLogDir->setText(ASettings.LogDirectory());
    const int days = ASettings.LoggingMaxDays();
    DaysSpin->setValue(days);
    chkAutoDelete->setChecked(days > 0);
    // Set directly as well, because chkAutoDeleteChange does not run when the box already had the
    // right state.
    DaysSpin->setEnabled(days > 0);
}

// Only the number is stored, not the box. Unticking has already set the number to 0, so the two
// agree, and a box left ticked with 0 days comes back unticked at the next load.
void TSettingsLoggingPage::SaveToSettings(TAppSettings& ASettings)
{
    ASettings.SetLoggingLevel(trkLogLevel->value());
    ASettings.SetLogDirectory(edLogDir->text());
    ASettings.SetLoggingMaxDays(DaysSpin->value());
}

// Unticking drops the number that was entered, and ticking the box again starts from 0 and not
// from the earlier value.
void TSettingsLoggingPage::chkAutoDeleteChange()
{
    const bool on = chkAutoDelete->isChecked();
    if (!on)
        DaysSpin->setValue(0);   // 0 keeps every log file
    DaysSpin->setEnabled(on);
}

// Works like the folder choice on the general page: cancelling changes nothing, a missing folder
// is created right away, and the path is stored only when the page is saved.
void TSettingsLoggingPage::sbLogDirClick()
{
    QString folder = edLogDir->text();
    if (!SelectDirectory(Tr(" Log directory "), folder, folder))
        return;
    EnsureFolder(folder);
    edLogDir->setText(folder);
}

// Colours only the marks for disabled logging and for errors; the other two keep the colour of the
// theme.
void TSettingsLoggingPage::UpdateAppearance(bool ADark)
{
    SetColour(lbLevelMarks[0], ADark ? "#808080" : "#545454");
    SetColour(lbLevelMarks[1], ADark ? "#FF0000" : "#800000");
}
