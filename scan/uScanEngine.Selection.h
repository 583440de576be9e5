#pragma once

// The automatic selection rules, the safe selection that keeps one copy of
// every group unchecked, and the questions asked before acting on a selection.
// Everything works over the lists the engine hands in (its filtered list, its
// group list, its current item), so the engine only forwards to it.

#include "uScanTypes.Items.h"
#include "uScanTypes.Records.h"
#include "uScanTypes.Scanner.h"
#include "uPlatformUtils.h"
#include "uUserOptions.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

// The items a rule walks: the engine's filtered list, in its order.
using TSelectionItems = std::span<TFileInfo* const>;

// The selection rules by number (the Tag of the selection menu's items).
enum class TSelectionRule : std::uint8_t {
    UnselectAll = 1,
    SelectAll = 2,
    ReverseSelection = 3,
    AllOnThisDrive = 4,
    AllInThisFolder = 5,
    AllInThisFolderAndSubfolders = 6,
    AllInGroupExceptThisOne = 7,
    KeepNewestInGroup = 8,
    KeepOldestInGroup = 9,
    KeepFileTypeInGroup = 10,
    KeepOriginalNamesInGroup = 11,
    KeepThisFolder = 12,
    KeepThisFolderAndSubfolders = 13,
    KeepCustomFolder = 14,
    KeepNewestInFolder = 15,
    KeepOldestInFolder = 16,
    SelectAllDuplicates = 17,
    SelectAllOriginals = 18,
};

// The user's options and the engine's mode a rule runs under.
struct TSelectionOptions
{
    TComparisonMode ScanMode = cmSHA256;  // the engine's current mode
    bool CumulativeSelection = false;
    bool SafeSelection = true;

    // The user's selection options, for the engine's current mode.
    static TSelectionOptions From(const IUserOptions& AOptions, TComparisonMode AScanMode);
};

// A group's few texts, sorted and each once: a set, in the room of a list
// (three hundred thousand groups held a set each of a few hundred bytes).
using TTextSet = std::vector<QString>;
bool Holds(const TTextSet& ASet, const QString& AText);

// What the group rules know of one group's filtered items. Types and names
// are kept as sets of whole entries rather than one ";"-joined text, because
// a file name may itself contain ";".
struct TGroupSelectionInfo
{
    QDateTime Newest;
    QDateTime Oldest;
    TTextSet Extensions;     // lower-cased, with the dot
    TTextSet OriginalNames;  // lower-cased names without extension, reduced to the originals
};

// The rules with the group and folder facts they compute once per filter pass.
// Owned by the engine; used on one thread at a time.
class TSelectionRules final
{
public:
    static constexpr int RuleCount = 18;

    // Every filter pass: forget the facts of the previous list and mark the
    // rules that need them (8 to 11, 15, 16) and the found-paths list (14).
    void ResetInfo();
    bool NeedUpdateInfo(int ARule) const;
    void SetNeedUpdateInfo(int ARule, bool AValue);

    // Applies rule ARule (1..18) to AFiltered, then, with SafeSelection on,
    // repairs unsafe groups of AGroups; sends TSelectionChanged when ANotify.
    // Never throws: failures are logged.
    void AutoSelect(TSelectionItems AFiltered, const TGroupList& AGroups, const TFileInfo* ACurrentItem,
                    std::uint8_t ARule, const TAutoSelectParams& AParams, bool ANotify,
                    const TSelectionOptions& AOptions);

    // The facts as last computed; null when none.
    const TGroupSelectionInfo* GroupInfo(int AGroupNo) const;
    const TFolderInfo* FolderInfo(const QString& ADisplayPath) const;

private:
    bool UpdateGroupsInfo(int ARule, TSelectionItems AFiltered);
    // AGuessed receives the groups whose original was guessed afresh.
    void ApplyRule(TSelectionItems AFiltered, const TFileInfo* ACurrentItem, int ARule,
                   const TAutoSelectParams& AParams, const TSelectionOptions& AOptions, bool& ATouched,
                   std::unordered_set<const TGroup*>& AGuessed);
    // What a rule compares every item with, worked out once before its walk.
    struct TRuleContext
    {
        const TFileInfo* Current = nullptr;
        const TAutoSelectParams& Params;
        QSet<QString> KeptTypes;              // rule 10
        std::optional<TVolumeRoots> Volumes;  // rule 4: the mount table read once
        QString CurrentDrive;                 // rule 4
    };
    bool RuleChecks(int ARule, const TFileInfo& AItem, TRuleContext& AContext) const;
    // Decides every item's check on all workers (a rule only reads), then
    // sets the checks in list order on this thread, passing over the checked
    // items when ASkipChecked. On a failure the items before the first that
    // failed take their new state, as a walk in order leaves them, and the
    // failure is raised again.
    void DecideChecks(TSelectionItems AFiltered, int ARule, const TRuleContext& AContext, bool ASkipChecked,
                      bool& ATouched) const;
    const TGroupSelectionInfo& GroupInfoOf(const TFileInfo& AItem) const;
    const TFolderInfo& FolderInfoOf(const TFileInfo& AItem) const;

    QHash<int, TGroupSelectionInfo> FGroups;  // by group number
    QHash<QString, TFolderInfo> FFolders;     // by DisplayPath, exact
    std::array<bool, RuleCount> FNeedUpdateInfo{};
};

namespace SelectionRules
{
// Unchecks one item in every group of AGroups that has no unchecked copy left.
void AutoFixSelection(const TGroupList& AGroups, TComparisonMode AScanMode = cmSHA256);

// True when no group is unsafe; counts the unsafe groups and names the first
// one in list order (0 when none). Always true in the empty-folders mode.
bool CheckSafeGroupSelection(const TGroupList& AGroups, TComparisonMode AScanMode, int& AFirstGroupNo,
                             int& ATotalUnsafe);

// At least one item of AFiltered is checked.
bool HasSelectedItems(TSelectionItems AFiltered);

// Number and total size of the checked items of AFiltered.
TSelectionInfo SelectionInfo(TSelectionItems AFiltered);

// Folder identity and containment by whole path components: both paths are
// compared with a trailing "/", byte for byte, so "/a/b/" is inside "/a/" but
// neither inside "/x/a/" nor inside "/a/bc/". An empty folder holds everything.
bool IsSameFolder(const QString& APath, const QString& AFolder);
bool IsInFolder(const QString& APath, const QString& AFolder);

// The kept file types of rule 10: a ";"-separated list of ".ext" or "*.ext"
// entries, lower-cased; empty entries dropped.
QSet<QString> ParseKeptTypes(const QString& ATypes);

// Rule 11's reduction: a name stays original unless another name of the set
// followed by one blank begins it ("report (1)" and "report copy" give way to
// "report").
TTextSet ReduceOriginalNames(const TTextSet& ANames);
}
