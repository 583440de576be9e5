#pragma once

#include "uScanTypes.Enums.h"
#include "uScanTypes.Records.h"
#include "Common.CodeUtils.h"

#include <QObject>
#include <QString>

#include <array>
#include <functional>

class QMenu;
class TFileInfo;
class TScanEngine;

// When an entry of the select menu shows.
enum class TSelectMenuShow { Always, LocalFS, FileMask, NotEmptyFolders, Separator };

// One entry of the select menu: its component name, the selection rule it
// runs (its Tag), its caption and when it shows.
struct TSelectMenuEntry
{
    const char* Name;
    int Tag;
    const char* Caption;
    TSelectMenuShow Show;
};

inline constexpr int RuleUnselectAll = 1;
inline constexpr int RuleSelectAll = 2;
inline constexpr int RuleReverse = 3;
inline constexpr int RuleKeepAllInCustomFolder = 14;

extern const std::array<TSelectMenuEntry, 19> SelectMenuEntries;

// The marks of step 3: hand checks (check cell, Ctrl-click, Shift ranges,
// keys), the selection rules of the select menu and the header box, the
// focused item and pair, and the selection counter. Rows are the engine's
// visible list (the grid's rows), checked against it before every use.
class TResultSelection final : public QObject
{
    Q_OBJECT

public:
    // The custom-folder question: given the result's folders and the preset
    // folder, answers false when cancelled, else the folder and whether its
    // subfolders count.
    using TCustomFolderAsk = std::function<bool(const QStringList& AFolders, const QString& APreset,
                                                QString& AFolder, bool& AIncludeSubfolders)>;

    explicit TResultSelection(TScanEngine& AEngine, QObject* AParent = nullptr);

    // The dialog by default; tests answer it themselves.
    void SetCustomFolderAsk(TCustomFolderAsk AAsk) { FCustomFolderAsk = std::move(AAsk); }

    // ---- Select menu ----
    // Fills AMenu with the entries (each action has the entry's object name
    // and its Tag as data) and runs the rule of a chosen one.
    void BuildSelectMenu(QMenu* AMenu, const std::function<int()>& ASelectedRow);
    // Translates the captions and shows the entries the scanner and mode allow.
    static void UpdateSelectMenu(QMenu* AMenu, TScannerFeatures AFeatures, TComparisonMode AMode);
    // Runs the rule of Tag for the focused row (miBulkSelectionClick).
    void RunMenuRule(int ATag, int ASelectedRow);

    // ---- Header box and grid input ----
    // Runs "select all" or "unselect all".
    void SelectAllChange(bool AChecked);
    // What the header box shows: every row checked, some, or none.
    Qt::CheckState SelectAllState() const { return FSelectAllState; }
    bool SelectAllChecked() const { return FSelectAllState == Qt::Checked; }
    // The click on a cell; AColumn is "check", "expand" or any other column.
    enum class TColumn { Check, Expand, Other };
    void CellClick(TColumn AColumn, int ARow, Qt::KeyboardModifiers AModifiers);
    // The grid's selected row changed.
    void SelChanged(int ARow, Qt::KeyboardModifiers AModifiers);
    // Step-3 keys: true when the key was taken.
    bool KeyDown(int AKey, const QString& AText, Qt::KeyboardModifiers AModifiers, int ASelectedRow);

    // Sets the engine's current item and pair from the selected row.
    void GetFocusedItem(int ASelectedRow);
    int LastSelectedRow() const { return FLastSelectedRow; }

    // "%d of %d items selected (size)"; the header box follows how many rows
    // are checked (without running a rule).
    QString UpdateSelectionInfo(TFileSizeUnits AUnits);

signals:
    // A check changed by hand: the grid redraws and the preview follows.
    void ChecksChanged();
    // A group opened or closed, or the preview should follow the row.
    void PreviewNeeded();
    // What the header box shows changed.
    void SelectAllStateChanged(Qt::CheckState AState);

private:
    int RowCount() const;
    TFileInfo* RowItem(int ARow) const;
    bool AskCustomFolder(TAutoSelectParams& AParams);
    // The header box's state from the engine's selection (or from ASelected
    // of ATotal rows checked); announced when it changed.
    void RefreshSelectAllState();
    void FollowSelection(int ASelected, int ATotal);

    TScanEngine& FEngine;
    TCustomFolderAsk FCustomFolderAsk;
    Qt::CheckState FSelectAllState = Qt::Unchecked;
    int FLastSelectedRow = 0;
};
