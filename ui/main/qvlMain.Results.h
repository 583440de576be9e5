#pragma once

#include "qvlMain.Actions.h"
#include "uScanTypes.Records.h"

#include <QWidget>

#include <QUuid>

#include <memory>
#include <optional>

class QMenu;
class TfmMain;
class TResultSelection;
class TResultsContextMenu;
class TScanEngine;
class TScanNotesBar;
class TScanSummary;
class TSearchFilterBar;
struct TSearchFilterCondition;

// The pie of an action in progress, with "PROCESSING" under it.
class TPreviewPanel;

class TActionProgress final : public QWidget
{
    Q_OBJECT

public:
    explicit TActionProgress(QWidget* AParent = nullptr);
    void SetPieProgress(int APercent);
    int PieProgress() const { return FPercent; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    int FPercent = 0;
};

// The results side of the main window: the summary of step 2, the file-type
// buttons, the filter bar, the selection, the actions with their progress,
// and the select and process menus. It reaches the window's controls as the
// window's own code would.
class TMainFormResults final : public IResultActionsHost
{
public:
    TMainFormResults(TfmMain& AForm, TScanEngine& AEngine);
    ~TMainFormResults() override;

    void UpdateResultsView();
    void UpdateSelectionInfo();
    bool ResultsGridKeyDown(int AKey, const QString& AText, Qt::KeyboardModifiers AModifiers);
    void FileTypeButtonClick(int ATag);
    void ApplyFileTypeStyles();
    // The export entries of the process menu, Tags 0 to 7 (qvlMain.Export.cpp).
    void miExportResultsClick(int ATag);
    // Opens the search and filter dialog; a filter it sets shows in the bar.
    void btnSearchClick();
    // The dialog's search: selects the next matching row from AStartFrom.
    bool FindNextMatch(int& AStartFrom, const TSearchFilterCondition& ACondition);

    // IResultActionsHost
    void SetResultsBusy(bool ABusy) override;
    void ShowPreviewPanel(bool AShow) override;
    void RefreshResultsGrid() override;
    void ShowOperationProgress(const TProgressInfo& AInfo, bool AFinished) override;
    int CurrentStep() const override;
    void SetCurrentStep(int AStep) override;

    TResultSelection& Selection() { return *FSelection; }
    TResultActions& Actions() { return *FActions; }
    TResultsContextMenu& ContextMenu() { return *FContextMenu; }
    TScanSummary* Summary() const { return FSummary; }
    TActionProgress* Progress() const { return FProgress; }
    TSearchFilterBar* FilterBar() const { return FFilterBar; }
    TScanNotesBar* NotesBar() const { return FNotesBar; }
    TPreviewPanel& Preview() { return *FPreview; }
    QMenu* SelectMenu() const { return FSelectMenu; }
    QMenu* ProcessMenu() const { return FProcessMenu; }
    // The row the grid shows as selected (-1 without a grid or selection).
    int SelectedRow() const { return FSelectedRow; }
    void SetSelectedRow(int ARow) { FSelectedRow = ARow; }

private:
    void Build();
    void PopUpAbove(QMenu* AMenu, QWidget* AButton);
    // The engine's statistics of the result, worked out once a list.
    const TResultStats& ResultStats();

    TfmMain& FForm;
    TScanEngine& FEngine;
    std::unique_ptr<TResultSelection> FSelection;
    std::unique_ptr<TResultActions> FActions;
    TResultsContextMenu* FContextMenu = nullptr;
    TScanSummary* FSummary = nullptr;
    TSearchFilterBar* FFilterBar = nullptr;
    TScanNotesBar* FNotesBar = nullptr;
    std::unique_ptr<TPreviewPanel> FPreview;
    TActionProgress* FProgress = nullptr;
    QMenu* FSelectMenu = nullptr;
    QMenu* FProcessMenu = nullptr;
    int FSelectedRow = -1;
    struct TStatsKey
    {
        QUuid DataGuid;
        int Filtered = 0;
        std::size_t Found = 0;
        bool operator==(const TStatsKey&) const = default;
    };
    std::optional<TStatsKey> FStatsKey;
    TResultStats FStats{};
};
