#pragma once

#include "frFileSync.Engine.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <array>
#include <atomic>
#include <functional>
#include <thread>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QTableView;
class QToolButton;
class TfrFileSync;

enum TDiffColor : int { dcMissing, dcExisting, dcDiffs };
using TDiffColorArray = std::array<QColor, 3>;

// Backgrounds of a placeholder, of a row opposite one, and of a differing pair.
inline constexpr TDiffColorArray LightDiffColors = {QColor(0xEE, 0xEE, 0xEE), QColor(0xD7, 0xF2, 0xE2),
                                                    QColor(0xF2, 0xD7, 0xD7)};
inline constexpr TDiffColorArray DarkDiffColors = {QColor(0x33, 0x33, 0x33), QColor(0x00, 0x77, 0x00),
                                                   QColor(0x77, 0x00, 0x00)};

// The rows of one panel's grid, read from the frame's level view.
class TFileSyncGridModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum TColumn { colCheck, colIcon, colPath, colFileSize, colModified, ColumnCount };

    TFileSyncGridModel(TfrFileSync& AFrame, TWhichPanel APanel);

    int rowCount(const QModelIndex& AParent = {}) const override;
    int columnCount(const QModelIndex& AParent = {}) const override;
    QVariant data(const QModelIndex& AIndex, int ARole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;

    void Reset();
    void RowsChanged();

private:
    TfrFileSync& FFrame;
    TWhichPanel FPanel;
    // The dates of a screenful of rows are formatted in one locale, not one
    // made for every cell.
    QLocale FLocale;
};

// The two-panel folder comparison: path boxes, the two level grids, the copy
// buttons and menus, the progress box, and the comparison and copy runs on a
// worker. It reaches its host window only through the On... events.
class TfrFileSync final : public QWidget
{
    Q_OBJECT

public:
    explicit TfrFileSync(QWidget* AParent);
    ~TfrFileSync() override;

    // ---- Events the host assigns ----
    std::function<void(const QString& AText)> OnStatusText;
    std::function<QString()> OnSelectFolder;
    std::function<bool(const QString& APath)> OnCheckExistsFolder;
    std::function<void(const QString& AText)> OnFileCopyException;
    // Answers true for "Yes"/"OK". AQuestion: Yes and No, else one OK.
    std::function<bool(const QString& AText, bool AError, bool AQuestion)> OnDialogMessage;
    std::function<void(QMenu* AMenu)> OnTranslateMenu;

    QStringList GetMRUList(TWhichPanel APanel) const;
    void SetMRUList(TWhichPanel APanel, const QStringList& AItems);
    QColor GetDiffColor(TDiffColor AColor) const { return FDiffColors[AColor]; }
    void SetDiffColor(TDiffColor AColor, const QColor& AValue);

    // ---- Commands ----
    void btnCompareClick();
    void CopySelected(TWhichPanel ASource);
    // "Copy newest or missing files": one direction, or both after a question.
    void SyncNewest(TWhichPanel ASource);
    void SyncBoth();
    void ApplyAutoSelect(TWhichPanel APanel, TAutoSelectOption AOption);
    void SelectItem(TWhichPanel APanel, int ARow);
    void ChangeLevel(TWhichPanel APanel, int ARow);
    void imgCancelClick() { FUserCanceled = true; }

    // ---- State ----
    bool IsRunning() const { return FWorker.joinable(); }
    const TFileSyncEngine& Engine() const { return FEngine; }
    const TFSObjectList& Files(TWhichPanel APanel) const { return FEngine.Files(APanel); }
    const TFSObjectList& GridContent(TWhichPanel APanel) const { return FEngine.Rows()[APanel]; }
    QString CurrentLevel(TWhichPanel APanel) const { return FEngine.CurrentLevel(APanel); }
    // What the last copy run left alone, with the reasons.
    const QStringList& LastCopyProblems() const { return FLastProblems; }

    // ---- Controls ----
    std::array<QComboBox*, 2> FPanels{};
    std::array<QTableView*, 2> FGrids{};
    std::array<QCheckBox*, 2> FCheckAll{};
    QToolButton* btnCompare = nullptr;
    QToolButton* btnLeftToRight = nullptr;
    QToolButton* btnRightToLeft = nullptr;
    QToolButton* btnAutoSync = nullptr;
    std::array<QToolButton*, 2> imgLookup{};
    std::array<QToolButton*, 2> imgClear{};
    QMenu* pmSelection = nullptr;
    QMenu* pmAuto = nullptr;
    QWidget* FadeUI = nullptr;
    QWidget* Progress = nullptr;
    QLabel* txtProgress = nullptr;
    QProgressBar* rcProgress = nullptr;
    QToolButton* imgCancel = nullptr;

protected:
    void resizeEvent(QResizeEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    friend class TFileSyncGridModel;
    class TWorkerReport;

    QWidget* CreatePathBox(TWhichPanel APanel);
    QTableView* CreateGrid(TWhichPanel APanel);
    QToolButton* CreateRoundButton(const QString& AName, const QString& AText, const QString& AHint);
    void CreateMenus();
    void CreateProgressBox();

    void RunComparison();
    // Asks the command's question, sets its check marks and starts its copy.
    void RunCopyCommand(const TCopyCommand& ACommand);
    void StartCopy(std::vector<TWhichPanel> ASources);
    void StartWorker(std::function<void(TWorkerReport&)> ABody);
    void JoinWorker();
    void ShowFadeUI(bool AShown);
    void ResetProgressBar();
    void RefreshViews();
    void ResetGrids();
    void UpdateCheckAllBox(TWhichPanel APanel);
    void BulkSelectionClick(TWhichPanel APanel, bool AChecked);
    void AddPathToMRU(TWhichPanel APanel);
    bool PathValid(TWhichPanel APanel);
    void ShowMessage(const QString& AText);
    void MessageListener(const void* ASender, const TMessageBase& AMessage);
    void CompareRootsDone(std::optional<TComparisonResult> AResult);
    void CopyDone(const TCopyOutcome& AOutcome);
    TWhichPanel PanelOf(QObject* AObject) const;
    QIcon GetItemIcon(const TFSObjectInformation& ARow);

    TFileSyncEngine FEngine;
    std::array<TFileSyncGridModel*, 2> FModels{};
    TDiffColorArray FDiffColors;
    QHash<QString, QIcon> FBitmaps;
    QStringList FLastProblems;
    TWhichPanel FMenuPanel = pnLeft;

    std::atomic<bool> FUserCanceled{false};
    std::thread FWorker;
    std::vector<int> FSubscriptions;
};
