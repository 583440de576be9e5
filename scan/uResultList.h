#pragma once

// The result list: the items that pass the category and search filter, in
// sort order, the rows the grid shows of them, the current item and pair,
// the selection rules' facts about them, and their statistics.

#include "uScanEngine.Selection.h"
#include "uScanTypes.h"
#include "uUserOptions.h"

#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

class TScanProgress;
class TScannerRegistry;

// The selection rules are numbered 1 to 18; mark 14 of the stale marks also
// covers the list behind FoundPaths.
inline constexpr int AutoSelectRuleCount = TSelectionRules::RuleCount;
inline constexpr int FoundPathsMark = 14;

// The result categories, numbered as the main window's category buttons.
inline constexpr int CategoryAll = 1;
inline constexpr int CategoryOther = 7;

// The category (2 to 7) of an item's extension: the first of the archive,
// document, music, picture and video lists that holds it, else 7.
int ResultCategoryOf(const QString& AExtension);

// Points to items it does not own: the engine's item list owns them, and
// whatever frees an item detaches it here first.
class TResultList final
{
public:
    // AItems: the engine's items, which the filter passes through. AProgress
    // shows the sort's status; ARegistry's current scanner orders the items;
    // AOptions (the engine's, replaced only while nothing runs) gives the view.
    TResultList(const TFileList& AItems, TScanProgress& AProgress, TScannerRegistry& ARegistry,
                const std::shared_ptr<const IUserOptions>& AOptions);
    TResultList(const TResultList&) = delete;
    TResultList& operator=(const TResultList&) = delete;

    // The filtered items in sort order; each item's IndexInList is its position.
    const std::vector<TFileInfo*>& FilteredFiles() const { return FFilteredFiles; }
    // The rows of the result grid.
    const std::vector<TFileInfo*>& Files() const { return FVisibleFiles; }
    int FileCount() const { return static_cast<int>(FFilteredFiles.size()); }
    TSelectionInfo Selection() const;
    bool HasSelectedItems() const;
    // The filtered items' folder paths, sorted, each once.
    QStringList FoundPaths();
    // Renewed by every filter pass and whenever the result set is replaced.
    QUuid DataGuid() const { return FDataGuid; }
    void RenewDataGuid() { FDataGuid = QUuid::createUuid(); }

    void ApplyFilter();
    void UpdateFilter(bool AUpdateSorting);
    int FilterCategory() const { return FFilterCategory; }
    void SetFilterCategory(int AValue);
    // The category the next ApplyFilter uses, without filtering (scan end).
    void ResetFilterCategory(int AValue) { FFilterCategory = AValue; }
    void SortResults(TSupportedAttribute AAttr, TSortOrder AOrder);
    void UpdateSort();
    TSupportedAttribute SortAttribute() const { return FSortAttribute; }
    TSortOrder SortOrder() const { return FSortOrder; }
    TViewMode SortView() const { return FSortView; }
    // The sort state the next UpdateSort uses, without sorting (scan end).
    void ResetSortState(TSupportedAttribute AAttr, TSortOrder AOrder, TViewMode AView);
    TResultStats GetResultStats() const;
    // Tells the window, on the main thread, that the result set changed.
    static void SendResultSetChanged();

    TFileInfo* CurrentItem() const { return FCurrentItem; }
    void SetCurrentItem(TFileInfo* AValue) { FCurrentItem = AValue; }
    std::pair<TFileInfo*, TFileInfo*> CurrentPair() const { return FCurrentPair; }
    void SetCurrentPair(std::pair<TFileInfo*, TFileInfo*> AValue) { FCurrentPair = AValue; }

    // The stale marks of the selection rules' facts (rule numbers 1 to 18;
    // mark 14 also covers FoundPaths), set by every filter pass.
    bool NeedUpdateInfo(int ARule) const { return FSelectionRules.NeedUpdateInfo(ARule); }
    void SetNeedUpdateInfo(int ARule, bool AValue) { FSelectionRules.SetNeedUpdateInfo(ARule, AValue); }
    const TSelectionRules& SelectionRules() const { return FSelectionRules; }
    TSelectionRules& SelectionRules() { return FSelectionRules; }

    // Empties the filtered and visible lists.
    void ClearLists();
    // Forgets every pointer to an item and the rules' facts: the items go.
    void Forget();
    // No list, current item or pair points to an item.
    bool PointsToNoItem() const
    {
        return FFilteredFiles.empty() && FVisibleFiles.empty() && !FCurrentItem && !FCurrentPair.first
               && !FCurrentPair.second;
    }
    // Takes every item AIsGone picks out of the lists, the current item and pair.
    template <typename TPredicate>
    void Detach(const TPredicate& AIsGone)
    {
        std::erase_if(FFilteredFiles, AIsGone);
        std::erase_if(FVisibleFiles, AIsGone);
        if (AIsGone(FCurrentItem))
            FCurrentItem = nullptr;
        if (AIsGone(FCurrentPair.first))
            FCurrentPair.first = nullptr;
        if (AIsGone(FCurrentPair.second))
            FCurrentPair.second = nullptr;
    }

private:
    void BuildVisibleList(TViewMode AView);

    const TFileList& FItems;
    TScanProgress& FProgress;
    TScannerRegistry& FRegistry;
    const std::shared_ptr<const IUserOptions>& FUserOptions;
    TSelectionRules FSelectionRules;  // the rules' group and folder facts and stale marks
    QStringList FPaths;
    std::vector<TFileInfo*> FFilteredFiles;
    std::vector<TFileInfo*> FVisibleFiles;
    TSupportedAttribute FSortAttribute = atGroup;
    TSortOrder FSortOrder = soAsc;
    TViewMode FSortView = vmTable;
    int FFilterCategory = 0;
    TFileInfo* FCurrentItem = nullptr;
    std::pair<TFileInfo*, TFileInfo*> FCurrentPair{nullptr, nullptr};
    QUuid FDataGuid;
};
