#pragma once

#include "uScanTypes.Enums.h"

#include <QWidget>

#include <functional>
#include <memory>

class ISettingsEngine;
class QAction;
class ISoundPlayer;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QToolButton;
class TAppSettings;

// What the pages of the settings dialog need to know about the scan mode the
// window is in: the current scanner's features, the mode itself and which
// modes the engine offers.
struct TSettingsContext
{
    ISettingsEngine* Engine = nullptr;   // the main window's; never null while the dialog lives
    TComparisonMode ScanMode = cmSHA256;
    TScannerFeatures Features;
};

// One page of the settings dialog. A page only fills its controls from the
// settings and writes them back; the dialog decides when.
class TSettingsPage : public QWidget
{
public:
    explicit TSettingsPage(const TSettingsContext& AContext, QWidget* AParent = nullptr);

    virtual void LoadFromSettings(const TAppSettings& ASettings) = 0;
    virtual void SaveToSettings(TAppSettings& ASettings) = 0;
    // Texts that depend on the language or on a control's value.
    virtual void UpdateTexts() {}
    virtual void UpdateAppearance(bool /*ADark*/) {}

protected:
    const TSettingsContext& FContext;
};

// "General": preferences, appearance and language.
class TSettingsGeneralPage final : public TSettingsPage
{
public:
    explicit TSettingsGeneralPage(const TSettingsContext& AContext, QWidget* AParent = nullptr);
    void LoadFromSettings(const TAppSettings& ASettings) override;
    void SaveToSettings(TAppSettings& ASettings) override;

    QComboBox* cbLanguage = nullptr;
    QCheckBox* chkCheckUpdates = nullptr;
    QCheckBox* chkMaximizeOnStartup = nullptr;
    QCheckBox* chkDisableSafetyLock = nullptr;
    QCheckBox* chkAutoRemoveResolved = nullptr;
    QCheckBox* chkAutoSaveResults = nullptr;
    QWidget* ltSaveResults = nullptr;
    QLineEdit* edSaveRes = nullptr;
    QPushButton* sbSaveRes = nullptr;
    QCheckBox* chkColorUnsafeSelection = nullptr;
    QComboBox* cbAppearance = nullptr;
    QComboBox* cbFileSizeUnits = nullptr;
    QCheckBox* chkSafeSelection = nullptr;
    QCheckBox* chkCumulativeSelection = nullptr;
    QCheckBox* chkPreventLogoff = nullptr;

    // Set by the dialog: a language or theme chosen here applies at once.
    std::function<void()> OnLanguageChanged;
    std::function<void()> OnAppearanceChanged;

private:
    void chkAutoSaveResultsChange();
    void sbSaveResClick();
    void cbLanguageChange();
    void cbAppearanceChange();
    bool FLoading = false;
};

// "Scan settings": the scan options the current scanner knows and the
// default automatic selection.
class TSettingsScanPage final : public TSettingsPage
{
public:
    explicit TSettingsScanPage(const TSettingsContext& AContext, QWidget* AParent = nullptr);
    void LoadFromSettings(const TAppSettings& ASettings) override;
    void SaveToSettings(TAppSettings& ASettings) override;

    // The check box of a "File Search" option, by its object name.
    QCheckBox* Option(const QString& AName) const;

    QCheckBox* chkRemoveEmptyFolders = nullptr;
    QCheckBox* chkRemoveEmptyFiles = nullptr;
    QWidget* ltSelectionMethod = nullptr;
    QComboBox* cbAutoSel = nullptr;
    QWidget* ltCustomSelection = nullptr;
    QLabel* lbChoose = nullptr;
    QLineEdit* edCustomSelection = nullptr;
    QPushButton* sbChoose = nullptr;
    QCheckBox* chkKeepSubfolders = nullptr;

    // The selection rule of each entry of cbAutoSel, in order.
    static const int AutoSelRules[8];

private:
    void chkRemoveEmptyFoldersChange();
    void cbAutoSelChange();
    void sbChooseClick();
    void UpdateClearButton();
    int SelectedRule() const;

    QAction* FClearCustomSelection = nullptr;
    QString FKeepFileType;
    QString FKeepFolder;
};

// "Image comparison": the image options and the similarity threshold, whose
// slider is linked to the music page's sensitivity.
class TSettingsImagePage final : public TSettingsPage
{
public:
    explicit TSettingsImagePage(const TSettingsContext& AContext, QWidget* AParent = nullptr);
    void LoadFromSettings(const TAppSettings& ASettings) override;
    void SaveToSettings(TAppSettings& ASettings) override;
    void UpdateTexts() override;
    void UpdateAppearance(bool ADark) override;

    QSlider* trkCompareImageSize = nullptr;
    QLabel* lbCompareImageSize = nullptr;
    QSlider* trkAnalysisDepth = nullptr;
    QLabel* lbAnalysisDepth = nullptr;
    QSlider* trkSimilarityThreshold = nullptr;
    QLabel* lbSimilarityThreshold = nullptr;
    QCheckBox* chkUseEmbeddedThumbnails = nullptr;
    QCheckBox* chkUseGrayscale = nullptr;
    QCheckBox* chkEnableRotation = nullptr;

    static QString AccuracyName(int AAccuracy);
};

// "Music scan": fingerprint or tag comparison.
class TSettingsMusicPage final : public TSettingsPage
{
public:
    explicit TSettingsMusicPage(const TSettingsContext& AContext, QWidget* AParent = nullptr);
    void LoadFromSettings(const TAppSettings& ASettings) override;
    void SaveToSettings(TAppSettings& ASettings) override;
    void UpdateTexts() override;
    void UpdateAppearance(bool ADark) override;

    QLabel* lbMusicNote = nullptr;
    QWidget* ltFingerprint = nullptr;
    QRadioButton* rbFingerprint = nullptr;
    QSlider* trkSensitivity = nullptr;
    QLabel* lbSensitivityValue = nullptr;
    QLabel* lbFingerprintInfo = nullptr;
    QWidget* ltMusicTags = nullptr;
    QRadioButton* rbMusicTags = nullptr;
    QLabel* lbTagsInfo = nullptr;
    QCheckBox* chkTags[8] = {};   // by TMusicFlag

private:
    void rbChange();
    // Whether the fingerprint choice is offered (and so written back).
    bool FingerprintEnabled() const;
};

// "Email scan": the mail fields compared.
class TSettingsEmailPage final : public TSettingsPage
{
public:
    explicit TSettingsEmailPage(const TSettingsContext& AContext, QWidget* AParent = nullptr);
    void LoadFromSettings(const TAppSettings& ASettings) override;
    void SaveToSettings(TAppSettings& ASettings) override;
    void UpdateAppearance(bool ADark) override;

    QLabel* lbEmailNote = nullptr;
    QWidget* ltEmailOptions = nullptr;
    QCheckBox* chkEmail[8] = {};   // by TEmailFlag
};

// "Logging": level, folder and how long logs are kept.
class TSettingsLoggingPage final : public TSettingsPage
{
public:
    explicit TSettingsLoggingPage(const TSettingsContext& AContext, QWidget* AParent = nullptr);
    void LoadFromSettings(const TAppSettings& ASettings) override;
    void SaveToSettings(TAppSettings& ASettings) override;
    void UpdateAppearance(bool ADark) override;

    QSlider* trkLogLevel = nullptr;
    QLabel* lbLevelMarks[4] = {};
    QLineEdit* edLogDir = nullptr;
    QPushButton* sbLogDir = nullptr;
    QPushButton* btnOpenLogs = nullptr;
    QCheckBox* chkAutoDelete = nullptr;
    QSpinBox* DaysSpin = nullptr;

private:
    void chkAutoDeleteChange();
    void sbLogDirClick();
};

// "Ignore List": folders and masks the application never touches.
class TSettingsIgnorePage final : public TSettingsPage
{
public:
    explicit TSettingsIgnorePage(const TSettingsContext& AContext, QWidget* AParent = nullptr);
    void LoadFromSettings(const TAppSettings& ASettings) override;
    void SaveToSettings(TAppSettings& ASettings) override;
    void UpdateAppearance(bool ADark) override;

    QLabel* lbIgnoreInfo = nullptr;
    QLabel* lbIgnoreWarning = nullptr;
    QListWidget* lbIgnoreList = nullptr;
    QToolButton* btnAdd = nullptr;
    QToolButton* btnAddMask = nullptr;
    QToolButton* btnRemove = nullptr;
    QToolButton* btnClear = nullptr;

    QStringList Entries() const;

private:
    void btnAddClick();
    void btnAddMaskClick();
    void btnRemoveClick();
    void btnClearClick();
    bool Confirm(const QString& AQuestion);
    bool Holds(const QString& AEntry, Qt::CaseSensitivity ACase) const;
};

// "Sounds": the three status sounds, with play and stop.
class TSettingsSoundsPage final : public TSettingsPage
{
public:
    explicit TSettingsSoundsPage(const TSettingsContext& AContext, std::unique_ptr<ISoundPlayer> APlayer,
                                 QWidget* AParent = nullptr);
    ~TSettingsSoundsPage() override;
    void LoadFromSettings(const TAppSettings& ASettings) override;
    void SaveToSettings(TAppSettings& ASettings) override;

    struct TRow
    {
        QLineEdit* Edit = nullptr;
        QToolButton* Clear = nullptr;
        QPushButton* Browse = nullptr;
        QToolButton* Play = nullptr;
        QToolButton* Stop = nullptr;
    };
    TRow Rows[3];   // edDirScan, edProcessing, edScanDone
    QLabel* txtPlayError = nullptr;

    // The open-file panel of Browse; tests answer it.
    using TSoundFilePicker = std::function<QString(const QString& ATitle, const QString& AFilter)>;
    void SetSoundFilePicker(TSoundFilePicker APicker) { FPicker = std::move(APicker); }
    static QString SoundFilter();

private:
    void BrowseClick(int ARow);
    void FieldChange(int ARow);
    void StartPlayerClick(int ARow);
    void StopPlayerClick();
    void EnableMarks(int APlaying);
    void WirePlayer();
    ISoundPlayer& Player();

    std::unique_ptr<ISoundPlayer> FPlayer;
    TSoundFilePicker FPicker;
};

// "Support": builds the archive of the logs and the settings.
class TSettingsSupportPage final : public TSettingsPage
{
public:
    explicit TSettingsSupportPage(const TSettingsContext& AContext, QWidget* AParent = nullptr);
    ~TSettingsSupportPage() override;
    void LoadFromSettings(const TAppSettings&) override {}
    void SaveToSettings(TAppSettings&) override {}
    void UpdateAppearance(bool ADark) override;

    QLabel* lbSupport = nullptr;
    QPushButton* btnPrepareData = nullptr;
    QLabel* txtFileName = nullptr;
    QLabel* AniIndicator = nullptr;

    // True while a bundle is being written.
    bool Busy() const;
    // Waits for a running bundle (keeping the event loop alive) and lets its
    // result reach the page.
    void WaitForBundle();

private:
    void btnPrepareDataClick();
    static QString SupportText();

    struct TTask;
    std::shared_ptr<TTask> FTask;
};
