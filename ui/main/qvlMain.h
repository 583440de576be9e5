#pragma once

#include "Common.Guard.h"
#include "qvlMain.Columns.h"
#include "qvlMain.Engine.h"
#include "qvlUpdate.h"
#include "uAppMessaging.h"
#include "uScanTypes.Enums.h"
#include "uScanTypes.Records.h"
#include "uSoundPlayer.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <array>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

class QAction;
class TFadeLayer;
class QCheckBox;
class QFont;
class QGraphicsDropShadowEffect;
class QComboBox;
class QFrame;
class QLineEdit;
class QSlider;
class QSplitter;
class QVariantAnimation;
class TNumberBox;
class QLabel;
class QListWidget;
class QMediaPlayer;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTimer;
class QToolButton;
class TMainFormTheme;
class TMainFormResults;
class TProgressPie;
class TResultsGrid;
class TStatsLine;
class TMessageBase;

enum TWelcomeScreenMode : int { wsmNone, wsmShown };

// The main window: three steps (select folders, scan, resolve duplicates) in
// one window, with a header of step buttons, the pages, a bottom bar and a
// status panel. It reacts to the application's messages through one handler
// and asks the scan engine for everything it does with scanned items.
//
// Its controls carry the object names the theme and the tests look up
// ("cbStep1", "tcMain", "FadeRect", ...). Everything runs on the main thread.
class TfmMain final : public QWidget
{
    Q_OBJECT
    friend class TMainFormResults;   // the result views, selection and actions

public:
    explicit TfmMain(std::unique_ptr<IMainFormEngine> AEngine = CreateMainFormEngine(), QWidget* AParent = nullptr);
    ~TfmMain() override;

    // ---- State ----
    bool Exiting() const { return FExiting; }
    // A monitor run found nothing to show, or the user ignored the notice:
    // the run ends without showing the window.
    bool MonitorRunEnded() const { return FMonitorRunEnded; }
    int CurrentStep() const { return FCurrentStep; }
    QString StatusText() const;
    void SetStatusText(const QString& AValue);
    // The scan configuration built from step 1.
    TScanConfig ScanSettings() const;

    // ---- Step 1, what to scan ----
    // Fill step 1 from, or store it into, the settings of the current mode.
    void LoadSettingsToUI();
    void SaveSettingsFromUI();
    // The size limits of the boxes in bytes, -1 while a limit is off.
    qint64 MinFileSize() const;
    qint64 MaxFileSize() const;
    void SetMinFileSize(qint64 AValue);
    void SetMaxFileSize(qint64 AValue);
    // Sets the size presets' track bar from the two limits.
    void SyncTrackbarValue();
    // The translated menu text of the current scan mode.
    QString ScanModeName() const;
    // Lets the user pick folders for the include list (Sender rectInclude,
    // lbAddInc, imgAddInc) or the exclude list (rectExclude, lbAddExc,
    // imgAddExc); other senders do nothing.
    void AddScanFolder(const QObject* Sender);

    // ---- Frame ----
    // Shows step 1, 2 or 3 and the controls that belong to it.
    void SetCurrentStep(int AStep);
    // One dimming request more (true) or one less (false); the window stays
    // dimmed while any request is open. Prefer TWindowFade, which cannot
    // leave the window dimmed.
    void Fade(bool AFade);
    int FadeRequests() const;
    // After each request: the preview follows the dimming.
    void FadeChanged(bool ADimmed);
    // The navigation controls stop taking mouse clicks (their enabled state
    // stays); EnableUI restores every control DisableUI switched off, however
    // often it ran. Prefer TMainFormDisabledUi.
    void DisableUI();
    void EnableUI();
    int DisabledControlCount() const { return static_cast<int>(FDisabledControls.size()); }
    // The one subscriber for the application's messages.
    void MessageHandler(const void* Sender, const TMessageBase& M);
    // Re-reads the settings after they changed.
    void ApplySettingsChange();
    // What the "Settings" menu entry does: the window dimmed while the modal
    // settings dialog is up, then the settings applied and the preview redrawn.
    void ShowSettingsDialog();
    // Fits the file-type buttons into the header.
    void SetFileTypeFilterScale();
    // The application's exception event while the window exists: logs and
    // goes on.
    void AppExceptionHandler(const QObject* Sender, const std::exception& E);

    // ---- Scan start and progress (qvlMain.Step2.cpp) ----
    // Validates step 1, logs the settings and starts the scan.
    void StartScanFromUI();
    // Draws the pie and the percentage (whole per cent).
    void SetPieProgress(float APercent);
    // The player of the status sounds (by default over Qt Multimedia).
    void SetSoundPlayer(std::unique_ptr<ISoundPlayer> APlayer);

    // ---- Results grid and column layout (qvlMain.Grid.cpp, qvlMain.ColumnLayout.cpp) ----
    TResultsGrid* ResultsGrid() const { return FResultsGrid; }
    // Rebuilds the grid's rows from a new snapshot of the engine's list. With
    // AStatesOnly (after a change of the selection) the rows keep their texts
    // and take only their checks and marks anew, as long as they are still
    // the list's items in its order.
    void RefreshResultsGrid(bool AStatesOnly = false);
    // Sizes the visible columns to their texts, once per result set.
    void AutoSizeColumns();
    // Shows the columns of the scan mode (music columns by the music options).
    void ApplyModeColumns();

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // ---- Life cycle (qvlMain.cpp) ----
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void FormResize();
    void BoundsChanged();
    void MouseMoved(const QPoint& GlobalPos);
    // Hides the tip a control under the pointer showed (others stay).
    void HideHoverTip();
    void RestoreWindowPlacement();
    void SubscribeMessages();
    void UnsubscribeMessages();
    void InstallSettingsHooks();
    void RemoveSettingsHooks();

    // ---- Building the controls (qvlMain.Layout.cpp) ----
    void BuildControls();
    QWidget* BuildHeader();
    QWidget* BuildPages();
    QWidget* BuildStep1Page();
    QWidget* BuildStep2Page();
    QWidget* BuildStep3Page();
    QWidget* BuildBottomBar();
    QWidget* BuildStatusPanel();
    void BuildOverlays();
    void BuildTimers();
    void LayOutOverlays();

    // ---- Steps (qvlMain.Steps.cpp) ----
    void DoSetCurrentStep(int AStep);
    void UpdateStepButtons();
    void StepButtonClicked(QPushButton* AButton);
    void UpdateBottomButtons(int AStep);
    void UpdateSkipThisStep();

    // ---- Messages (qvlMain.Messages.cpp) ----
    void ScanModeChanging();
    void ScanModeChanged();
    void WindowStateChanged(TOsWindowState AState);
    // Items another start or a file manager hands over: a scan file among
    // them is opened; otherwise the folders join the include list of step 1,
    // in the SHA-256 mode unless the mode takes local folders. While a scan
    // or an action runs, or a window waits for an answer, the user is told
    // they cannot be taken now.
    void ExternalItemsReceived(const QString& AItems);
    void LoadScanRequested(const QString& AFileName);
    // Why handed-over items cannot be taken now; empty when they can.
    QString HandOverRefusal() const;
    void BringToFront();
    void UpdateAvailable(const TUpdateInfo& AInfo);
    void HiddenObjectsDetected();
    void ViewModeChanged();
    void UpdateTimerTimer();

    // ---- Step 1, what to scan (qvlMain.Step1*.cpp) ----
    void SetFolders(QListWidget* AListBox, const TFolderListEntries& AFolders);
    // The scanner's names of the listed folders.
    QStringList FolderNames(const QListWidget* AListBox) const;
    void UpdateFolderListPrompt(QListWidget* AListBox);
    void BuildScanModeMenu();
    void pmScanModePopup();
    void UpdateScanModeButton();
    void ApplyFolderAreaCaptions();
    void ScanFolderRemoveFromList(QListWidget* AListBox);
    bool Step1EventFilter(QObject* Watched, QEvent* Event);
    void FolderListClicked(QListWidget* AListBox, const QPoint& APos);
    void FolderPickTimerTimer(QTimer* ATimer);
    void ClearFolderList(QListWidget* AListBox);
    bool ScanFolderDragOver(QObject* Watched, QEvent* Event);
    void ScanFolderDragDrop(QObject* Watched, QEvent* Event);
    void SetDropArrowsRunning(QListWidget* AListBox, bool ARunning);
    void ShowStep1Tip(QWidget* AControl);
    void bIncFileTypesClick();
    void bExcFileTypesClick();
    void chkSizeChange(QCheckBox* ACheck);
    void trkFileSizeLimitChange();
    void trkThresholdChange();
    void UpdateThresholdControls();
    void StoreSizeLimits();
    // The music columns shown, into the music scan options.
    void StoreMusicColumns();
    QListWidget* FolderListOf(const QObject* Sender) const;

    // ---- Step 2, the scan (qvlMain.Step2.cpp) ----
    void ScanStatusChanged(TScanStatus AStatus);
    void ProgressTimerTimer();
    void UpdateStep2Page();
    void UpdateStartButton();
    void RefreshAppProgress();
    void StopMediaPlayer();

    // Step 2 continued: controls, handlers and timers.
    QWidget* BuildProgressBlock(QWidget* AParent);
    void ConnectScanControls();
    void btnStartScanClick();
    void btnStep2RescanClick();
    // Hands the engine a new scan's configuration; the search filter is off
    // from here on, so its bar goes.
    void InitializeScan(const TScanConfig& AConfig);
    void chkSkipThisStepChange();
    void GlowTimerTimer();
    void PlaySound(const QString& AFileName);
    void ScanFinished();
    void ShowProgressTexts();
    bool ResultEmpty() const { return FEngine->NoDuplicatesFound(); }

    // ---- Results grid (qvlMain.Grid.cpp) ----
    void BuildResultsGrid();
    void UpdateHeaderTexts();
    void PlaceHeaderControls();
    void ResultsGridHeaderClick(int ALogicalIndex);
    void pmColumnsPopup(const QPoint& APos);
    void ChooseColumn(QAction* AItem);
    void SetColumnVisible(TResultColumn ACol, bool AVisible);
    bool ColumnVisible(TResultColumn ACol) const;
    void ApplyGridTheme();
    // Grid input for the selection: check cells, Control and Shift ranges,
    // the header's select-all box and expand-all glyph.
    void ResultsGridCellClick(int ARow, int AColumn, Qt::KeyboardModifiers AModifiers);
    void ResultsGridCellDblClick(int ARow, int AColumn);
    void vwTableClick();
    void vwTreeClick();
    void ResultsGridSelChanged(int ARow, Qt::KeyboardModifiers AModifiers);
    void SelectAllChange(bool AChecked);
    // The header box follows the selection without running a rule.
    void ShowSelectAllState(Qt::CheckState AState);
    void ExpandAllClick();
    bool ResultsInputBlocked() const;

    // ---- Column layout (qvlMain.ColumnLayout.cpp) ----
    void LoadColumns();
    void ApplyStoredColumnWidths();
    double MeasureColumnWidth(TResultColumn ACol, bool AHeaderOnly) const;
    // The texts of a column whose widest sizes it (longest first).
    std::vector<QString> WidestTextCandidates(TResultColumn ACol) const;
    void AutoSizeColumn(TResultColumn ACol);
    // The width the columns are sized for.
    int SizingGridWidth() const;
    void ResultsGridResized();
    void AutoWidthTimerTimer();
    void MemoryTimerTimer();
    void OnColumnResized(int ALogicalIndex, int AOldSize, int ANewSize);
    void ResultsGridColumnMoved();
    void HeaderSplitterDoubleClick(int ALogicalIndex);

    // ---- Step 3, the results (qvlMain.Step3.cpp) ----
    void UpdateSelectionInfo();
    void UpdateResultsView();
    void UpdatePreview();
    void ClearPreviewImage();
    void ShowPreviewPanel(bool AShow);
    void ResultsGridKeyDown(QKeyEvent* Event);
    void RefreshTimerTimer();

    // ---- Theme (qvlMain.Appearance.cpp) ----
    void ApplyTheme();
    void ApplyFrameStyle();
    void UpdateViewButtons();

    // ---- Start-up branches, imports, help (qvlMain.Startup.cpp) ----
    void RunMonitorCheck();
    void RunStartupBranch();
    void StartMonitorScan();
    void HideWelcomeScreen();
    void StartupTimerTimer();
    void OpenOnlineHelp();
    void LoadVeskoProfile();
    // The wizard's hand-over: its masks and folders into step 1, then the scan.
    void RunWizard();
    // The assistant: select by its rule, then act as it was told.
    void lbAssistantClick();

    // ---- Welcome screen (qvlMain.Welcome.cpp) ----
    void BuildWelcomeScreen();
    void InitWelcomeScreen(TWelcomeScreenMode AMode);
    void WelcomeLinkClick();
    void imgGreenButtonClick();

    // ---- Scan files, imports and profiles (qvlMain.ScanFiles.cpp) ----
    // Writes the last-scan file without asking (AutoSave) or the file the
    // user picks; true when the file was written.
    // False when the user cancelled the dialog or the file could not be
    // written; AError (when given) then says why (empty for a cancel).
    bool SaveScanFile(bool AutoSave, QString* AError = nullptr);
    // Restores the settings of a scan file and answers its items; raises on
    // an unreadable or damaged file, which then changed nothing.
    TPathList LoadScanFile(const QString& AFileName);
    // Opens a scan file and scans its items again.
    void ImportScan(const QString& AFileName);
    void ConnectScanFileControls();
    void pmImportPopup();
    void PopUpImportMenu(QWidget* AControl);
    void miImportLastScanClick();
    void miImportSavedScanClick();
    void miImportFromExcelClick();
    void imgSaveProfileClick();
    void imgLoadProfileClick();
    void lbSaveScanClick();

    // ---- Help and tools menu (qvlMain.HelpMenu.cpp) ----
    void BuildHelpMenu();
    // The menu button's hint, translated again after a switch of language.
    void btnTopRightMenuApplyStyleLookup();
    void pmHelpPopup();
    void miHelpTipsClick();
    void miHelpGuideClick();

    // Runs Fn; a failure of any kind is logged as FailureText (a text, or a
    // callable making it) with the exception.
    template <typename TText, typename F>
    void Guarded(const TText& FailureText, F&& Fn);

    std::unique_ptr<IMainFormEngine> FEngine;
    std::unique_ptr<TMainFormResults> FResults;   // only over a real engine
    TMainFormTheme* FTheme = nullptr;   // owned by the window

    // ---- Controls (owned by their Qt parents) ----
    QWidget* ltMainHeader = nullptr;
    QFrame* BgHeaderMain = nullptr;
    QPushButton* cbStep1 = nullptr;
    QPushButton* cbStep2 = nullptr;
    QPushButton* cbStep3 = nullptr;
    QToolButton* btnTopRightMenu = nullptr;
    QWidget* ltHeaderContainer = nullptr;
    QWidget* ltHeaderStep1Controls = nullptr;
    QToolButton* btnScanMode = nullptr;
    QWidget* ltHeaderStep2Controls = nullptr;
    QPushButton* btnStep2SaveScan = nullptr;
    QPushButton* btnStep2Rescan = nullptr;
    QToolButton* btnCurrentMode = nullptr;
    QWidget* ltHeaderStep3Controls = nullptr;
    QWidget* ltFileTypeFilter = nullptr;
    std::array<QPushButton*, 7> FFileTypeButtons{};   // btnAllFiles .. btnOther, Tags 1..7

    QStackedWidget* tcMain = nullptr;
    std::array<QWidget*, 3> FStepPages{};   // tiStep1 .. tiStep3
    // Step 1
    QWidget* ltInclude = nullptr;
    QWidget* ltExclude = nullptr;
    QListWidget* lbInclude = nullptr;
    QListWidget* lbExclude = nullptr;
    QLabel* lbPromptInclude = nullptr;
    QLabel* lbPromptExclude = nullptr;
    QWidget* ltFileTypes = nullptr;
    QWidget* ltMinMaxFSize = nullptr;
    QFrame* rectInclude = nullptr;
    QFrame* rectExclude = nullptr;
    QLabel* lbAddInc = nullptr;
    QLabel* imgAddInc = nullptr;
    QLabel* lbAddExc = nullptr;
    QLabel* imgAddExc = nullptr;
    std::array<QWidget*, 4> FDropArrows{};   // ltArrowIncL, ltArrowIncR, ltArrowExcL, ltArrowExcR
    std::array<QVariantAnimation*, 4> FDropArrowAnimations{};
    QToolButton* imgClearList = nullptr;
    QToolButton* imgClearExcludeList = nullptr;
    QLineEdit* edIncFileTypes = nullptr;
    QLineEdit* edExcFileTypes = nullptr;
    QPushButton* bIncFileTypes = nullptr;
    QPushButton* bExcFileTypes = nullptr;
    QLabel* lbThreshold = nullptr;
    QSlider* trkThreshold = nullptr;
    QLabel* lbThresholdValue = nullptr;
    QCheckBox* chkMinSize = nullptr;
    TNumberBox* nbMinSize = nullptr;
    QComboBox* cbMinSize = nullptr;
    QCheckBox* chkMaxSize = nullptr;
    TNumberBox* nbMaxSize = nullptr;
    QComboBox* cbMaxSize = nullptr;
    QSlider* trkFileSizeLimit = nullptr;
    QObject* FStep1Events = nullptr;   // the step-1 controls' event filter
    // Step 2
    QLabel* lbPleaseReturn = nullptr;
    QLabel* lbToStartScan = nullptr;
    QWidget* ltProgress = nullptr;
    QWidget* ltScanComplete = nullptr;
    QCheckBox* chkSkipThisStep = nullptr;
    // Step 3
    QWidget* ltResults = nullptr;
    QPushButton* imgPreview = nullptr;   // the eye: preview on or off
    QWidget* rectResultsTopPanel = nullptr;
    QPushButton* vwTable = nullptr;
    QPushButton* vwTree = nullptr;
    // Around the grid: the tree view's panes above it, the table view's side
    // panel beside it (filled by the preview panel).
    QSplitter* TreePreviewSplitter = nullptr;
    QSplitter* PreviewSplitter = nullptr;

    QWidget* ltMainBottom = nullptr;
    QFrame* rcBottom = nullptr;
    QPushButton* btnUndo = nullptr;
    QPushButton* btnTrash = nullptr;
    QPushButton* btnProcess = nullptr;
    QPushButton* btnSelect = nullptr;
    QPushButton* btnSearch = nullptr;
    QWidget* ltCenter = nullptr;
    QPushButton* btnAutoRemove = nullptr;
    QPushButton* btnStartScan = nullptr;
    QFrame* rrStartBtnInner = nullptr;
    QLabel* lbStartScanBtn = nullptr;
    QWidget* ltLegend = nullptr;
    QWidget* FHardLinkLegend = nullptr;   // rcHardLink with txtHardLink

    QFrame* rcStatusPanel = nullptr;
    QLabel* txtInfo = nullptr;
    QLabel* txtStatus = nullptr;

    TFadeLayer* FadeRect = nullptr;
    QFrame* WelcomeScreen = nullptr;
    std::unique_ptr<ISoundPlayer> MediaPlayer;   // created when a sound first plays

    QMenu* pmHelp = nullptr;
    QMenu* pmScanMode = nullptr;
    QMenu* pmImport = nullptr;
    QToolButton* imgImportList = nullptr;
    QToolButton* imgLoadProfile = nullptr;
    QToolButton* imgSaveProfile = nullptr;

    // ---- Timers (main thread) ----
    QTimer* ProgressTimer = nullptr;
    QTimer* UpdateUI = nullptr;
    QTimer* StartupTimer = nullptr;
    QTimer* PreviewTimer = nullptr;
    QTimer* RefreshTimer = nullptr;
    QTimer* GlowTimer = nullptr;
    QTimer* SourceTimer = nullptr;
    QTimer* TargetTimer = nullptr;
    QTimer* UpdateTimer = nullptr;
    QTimer* RebindHeaderDblClickHandler = nullptr;
    QTimer* AutoWidthTimer = nullptr;
    // Gives the memory freed by a rebuilt or cleared result back to the
    // system, once the window has been idle a moment (MemoryTimerTimer).
    QTimer* MemoryTimer = nullptr;

    // ---- Private state ----
    bool FExiting = false;
    bool FMonitorRunEnded = false;
    bool FExternalScan = false;
    int FGlowDirection = 1;
    bool FDisableStartupModes = false;
    // A scan file is being read: the events that run meanwhile start no other.
    bool FImportingScan = false;
    bool FFormCreated = false;
    int FCurrentStep = 1;
    int FPieProgress = 0;
    std::array<QPushButton*, 3> FStepButtons{};
    QPointer<QWidget> FLastHintControl;
    bool FWasScanPerformed = false;
    bool FScanStopped = false;  // the last scan was stopped before it finished
    QString FAutoSaveFailure;    // why the last scan's automatic save failed; empty when it did not
    TComparisonMode FPrevScanMode = cmSHA256;
    TProgressInfo FLastProgress;
    TWelcomeScreenMode FWelcomeScreenMode = wsmNone;
    bool FRunningFromContext = false;
    int FLastSelectedRow = -1;
    QPoint FFileInfoHintPos{-1, -1};
    std::vector<QPointer<QWidget>> FDisabledControls;
    TUpdateInfo FUpdateInfo;
    bool FStartupTimerDone = false;
    QUuid FDataGuid;
    // The result set and grid width the columns were last sized for.
    QUuid FSizedDataGuid;
    int FSizedGridWidth = -1;
    bool FTrackBarChanging = false;
    bool FTrackBarUpdating = false;

    // ---- Scan progress and results grid ----
    TProgressPie* ProgressPie = nullptr;
    QLabel* txtProgress = nullptr;
    QLabel* txtProgressInfo = nullptr;
    QGraphicsDropShadowEffect* ProgressGlowEffect = nullptr;
    QLabel* ProgressIndicator = nullptr;
    QWidget* layScanStats = nullptr;
    QLabel* txtScanning = nullptr;
    QLabel* txtScanNotes = nullptr;
    QLabel* txtCurrentFolder = nullptr;
    TStatsLine* txtFilesScannedStats = nullptr;
    TStatsLine* txtTimeElapsed = nullptr;
    TStatsLine* txtTimeRemaining = nullptr;
    TStatsLine* txtDupesFound = nullptr;
    double FGlowSoftness = 0;
    bool FProgressTextAttrMade = false;   // the statistics' label style exists
    TResultsGrid* FResultsGrid = nullptr;
    QMenu* pmColumns = nullptr;
    const TFileInfo* FCurrentRowBeforeSort = nullptr;   // identity only
    Qt::CheckState FSelectAllState = Qt::Unchecked;
    bool FExpanded = false;

    bool FShown = false;
    bool FFrameDark = false;   // the theme the frame's own style was made for
    std::vector<int> FSubscriptions;
};

// The main window while it exists (the application's main form), else null.
TfmMain* MainForm();

// Keeps the main window's navigation controls from taking clicks for as long
// as it lives (an engine action runs).
class TMainFormDisabledUi final
{
public:
    explicit TMainFormDisabledUi(TfmMain* AForm = MainForm());
    ~TMainFormDisabledUi();
    TMainFormDisabledUi(const TMainFormDisabledUi&) = delete;
    TMainFormDisabledUi& operator=(const TMainFormDisabledUi&) = delete;

private:
    QPointer<TfmMain> FForm;
};

template <typename TText, typename F>
void TfmMain::Guarded(const TText& FailureText, F&& Fn)
{
    ::Guarded(FailureText, std::forward<F>(Fn), TOtherThrow::LoggedUnknown);
}
