#include "uScanEngine.Selection.h"

#include "Common.AppLog.h"
#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "uAppSettings.h"
#include "uParallel.h"
#include "uScanTypes.Hooks.h"
#include "uScanTypes.Messages.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

namespace
{
using Rule = TSelectionRule;

constexpr int RuleNo(Rule ARule) { return static_cast<int>(ARule); }

bool Is(int ARule, Rule AWhich) { return ARule == RuleNo(AWhich); }

// The facts each rule needs, computed once per filter pass and family.
enum class TInfoFamily { None, GroupDates, GroupTypes, GroupNames, FolderDates };

TInfoFamily InfoFamily(int ARule)
{
    switch (static_cast<Rule>(ARule)) {
    case Rule::KeepNewestInGroup:
    case Rule::KeepOldestInGroup:
        return TInfoFamily::GroupDates;
    case Rule::KeepFileTypeInGroup:
        return TInfoFamily::GroupTypes;
    case Rule::KeepOriginalNamesInGroup:
        return TInfoFamily::GroupNames;
    case Rule::KeepNewestInFolder:
    case Rule::KeepOldestInFolder:
        return TInfoFamily::FolderDates;
    default:
        return TInfoFamily::None;
    }
}

// Logs the exception being handled; for use inside a catch block only.
void LogCurrentException(const QString& AMessage)
{
    try {
        throw;
    } catch (const std::exception& e) {
        AppLog().WriteLogException(AMessage, e);
    } catch (...) {
        AppLog().WriteLogException(AMessage, QStringLiteral("Unknown exception"));
    }
}

QString WithDelimiter(const QString& APath)
{
    return APath.isEmpty() || APath.endsWith(QLatin1Char('/')) ? APath : APath + QLatin1Char('/');
}

void Widen(QDateTime& ANewest, QDateTime& AOldest, const QDateTime& AValue)
{
    if (ANewest < AValue)
        ANewest = AValue;
    if (AValue < AOldest)
        AOldest = AValue;
}

// The first exception met by any worker of a group walk, logged once after it.
class TFirstFailure
{
public:
    void Record()
    {
        std::lock_guard guard(FLock);
        if (!FFailure)
            FFailure = std::current_exception();
    }

    // Rethrows the recorded exception, if any, on the calling thread.
    void Rethrow()
    {
        if (FFailure)
            std::rethrow_exception(FFailure);
    }

private:
    std::mutex FLock;
    std::exception_ptr FFailure;
};

// Runs ABody(i) for every group index. Up to 256 groups per processor the walk
// is sequential: below that the checks are too cheap to pay for the hand-out.
// Above it the groups go out in runs of 256, not one run per processor: a
// check asks the file system, and on a busy machine a worker that waits for
// the processor would otherwise hold back the whole walk with its share.
// Each worker touches only its own groups and their items. ABody must not throw.
template <typename TBody>
void ForEachGroup(std::size_t ACount, const TBody& ABody)
{
    constexpr std::size_t stride = 256;
    const auto processors = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    if (ACount <= stride * processors) {
        for (std::size_t i = 0; i < ACount; ++i)
            ABody(i);
        return;
    }
    const std::size_t chunks = (ACount + stride - 1) / stride;
    Parallel::ForEachIndex(chunks, [&](std::size_t AChunk) {
        const std::size_t end = std::min(ACount, (AChunk + 1) * stride);
        for (std::size_t i = AChunk * stride; i < end; ++i)
            ABody(i);
    });
}

// Whether the group keeps the original its guess just found on disk: then it
// keeps a copy whatever became of the others, and nobody need ask again.
bool KeepsFreshOriginal(const TGroup& AGroup, const std::unordered_set<const TGroup*>& AGuessed)
{
    const TFileInfo* original = AGroup.OriginalCandidate();
    return original && !original->IsChecked() && !original->IsResolved() && !original->IsRemoved()
           && AGuessed.contains(&AGroup);
}

// Unchecks one item in every group that has no unchecked copy left. The
// groups of AGuessed were guessed by the rule just applied: one stat per
// group instead of two.
void FixGroups(const TGroupList& AGroups, const std::unordered_set<const TGroup*>& AGuessed, TComparisonMode AMode)
{
    try {
        const TComparisonMode mode = AMode;
        TFirstFailure failure;
        ForEachGroup(AGroups.size(), [&](std::size_t AIndex) {
            try {
                TGroup* group = AGroups[AIndex].get();
                if (!group)
                    return;
                if (mode != cmEmptyFolders && KeepsFreshOriginal(*group, AGuessed)) {
                    // An answer kept from before the rule would be stale.
                    group->NeedRecalcSafeSelection();
                    return;
                }
                if (!group->CheckSafeSelection(true, mode))
                    group->FixSelection();
            } catch (...) {
                failure.Record();
            }
        });
        failure.Rethrow();
    } catch (...) {
        LogCurrentException(QStringLiteral("Failed to auto fix group selection"));
    }
}

void SendSelectionChanged()
{
    Synchronize([] { TMessageManager::DefaultManager().SendMessage(nullptr, TSelectionChanged()); });
}
}

// --- TSelectionOptions ---

TSelectionOptions TSelectionOptions::From(const IUserOptions& AOptions, TComparisonMode AScanMode)
{
    TSelectionOptions options;
    options.ScanMode = AScanMode;
    options.CumulativeSelection = AOptions.CumulativeSelection();
    options.SafeSelection = AOptions.SafeSelection();
    return options;
}

// --- TSelectionRules ---

void TSelectionRules::ResetInfo()
{
    FGroups.clear();
    FFolders.clear();
    FNeedUpdateInfo.fill(false);
    for (const Rule rule : {Rule::KeepNewestInGroup, Rule::KeepOldestInGroup, Rule::KeepFileTypeInGroup,
                            Rule::KeepOriginalNamesInGroup, Rule::KeepCustomFolder, Rule::KeepNewestInFolder,
                            Rule::KeepOldestInFolder})
        FNeedUpdateInfo[RuleNo(rule) - 1] = true;
}

bool TSelectionRules::NeedUpdateInfo(int ARule) const
{
    return ARule >= 1 && ARule <= RuleCount && FNeedUpdateInfo[ARule - 1];
}

void TSelectionRules::SetNeedUpdateInfo(int ARule, bool AValue)
{
    if (ARule >= 1 && ARule <= RuleCount)
        FNeedUpdateInfo[ARule - 1] = AValue;
}

const TGroupSelectionInfo* TSelectionRules::GroupInfo(int AGroupNo) const
{
    const auto found = FGroups.constFind(AGroupNo);
    return found == FGroups.constEnd() ? nullptr : &found.value();
}

const TFolderInfo* TSelectionRules::FolderInfo(const QString& ADisplayPath) const
{
    const auto found = FFolders.constFind(ADisplayPath);
    return found == FFolders.constEnd() ? nullptr : &found.value();
}

bool TSelectionRules::UpdateGroupsInfo(int ARule, TSelectionItems AFiltered)
{
    const TInfoFamily family = InfoFamily(ARule);
    if (family == TInfoFamily::None || !NeedUpdateInfo(ARule))
        return true;
    try {
        // Built aside and stored only when complete: a rule must never decide
        // on the facts of half a list.
        switch (family) {
        case TInfoFamily::FolderDates: {
            QHash<QString, TFolderInfo> folders;
            for (const TFileInfo* item : AFiltered) {
                const QDateTime modified = item->Modified();
                const auto found = folders.find(item->DisplayPath());
                if (found == folders.end())
                    folders.insert(item->DisplayPath(), TFolderInfo{modified, modified});
                else
                    Widen(found->Newest, found->Oldest, modified);
            }
            FFolders = std::move(folders);
            SetNeedUpdateInfo(RuleNo(Rule::KeepNewestInFolder), false);
            SetNeedUpdateInfo(RuleNo(Rule::KeepOldestInFolder), false);
            break;
        }
        case TInfoFamily::GroupDates: {
            QHash<int, std::pair<QDateTime, QDateTime>> dates;
            for (const TFileInfo* item : AFiltered) {
                const QDateTime modified = item->Modified();
                const auto found = dates.find(item->GroupNo());
                if (found == dates.end())
                    dates.insert(item->GroupNo(), {modified, modified});
                else
                    Widen(found->first, found->second, modified);
            }
            for (auto it = dates.cbegin(); it != dates.cend(); ++it) {
                TGroupSelectionInfo& info = FGroups[it.key()];
                info.Newest = it->first;
                info.Oldest = it->second;
            }
            SetNeedUpdateInfo(RuleNo(Rule::KeepNewestInGroup), false);
            SetNeedUpdateInfo(RuleNo(Rule::KeepOldestInGroup), false);
            break;
        }
        case TInfoFamily::GroupTypes:
        case TInfoFamily::GroupNames: {
            const bool types = family == TInfoFamily::GroupTypes;
            QHash<int, QSet<QString>> sets;
            for (const TFileInfo* item : AFiltered)
                sets[item->GroupNo()].insert((types ? item->Extension() : item->NameNoExt()).toLower());
            for (auto it = sets.begin(); it != sets.end(); ++it) {
                TGroupSelectionInfo& info = FGroups[it.key()];
                if (types)
                    info.Extensions = std::move(it.value());
                else
                    info.OriginalNames = SelectionRules::ReduceOriginalNames(it.value());
            }
            SetNeedUpdateInfo(ARule, false);
            break;
        }
        case TInfoFamily::None:
            break;
        }
        return true;
    } catch (...) {
        LogCurrentException(QStringLiteral("Failed to update groups info"));
        return false;
    }
}

const TGroupSelectionInfo& TSelectionRules::GroupInfoOf(const TFileInfo& AItem) const
{
    const TGroupSelectionInfo* info = GroupInfo(AItem.GroupNo());
    if (!info)
        throw std::runtime_error("No information on group " + std::to_string(AItem.GroupNo()));
    return *info;
}

const TFolderInfo& TSelectionRules::FolderInfoOf(const TFileInfo& AItem) const
{
    const TFolderInfo* info = FolderInfo(AItem.DisplayPath());
    if (!info)
        throw std::runtime_error("No information on folder " + AItem.DisplayPath().toStdString());
    return *info;
}

bool TSelectionRules::RuleChecks(int ARule, const TFileInfo& AItem, const TFileInfo* ACurrentItem,
                                 const TAutoSelectParams& AParams, const QSet<QString>& AKeptTypes) const
{
    switch (static_cast<Rule>(ARule)) {
    case Rule::UnselectAll:
        return false;
    case Rule::SelectAll:
        return true;
    case Rule::ReverseSelection:
        return !AItem.IsChecked();
    case Rule::AllOnThisDrive:
        return ACurrentItem && AItem.Drive() == ACurrentItem->Drive();
    case Rule::AllInThisFolder:
        return ACurrentItem && SelectionRules::IsSameFolder(AItem.DisplayPath(), ACurrentItem->DisplayPath());
    case Rule::AllInThisFolderAndSubfolders:
        return ACurrentItem && SelectionRules::IsInFolder(AItem.DisplayPath(), ACurrentItem->DisplayPath());
    case Rule::AllInGroupExceptThisOne:
        return ACurrentItem && AItem.GroupNo() == ACurrentItem->GroupNo() && &AItem != ACurrentItem;
    case Rule::KeepNewestInGroup:
    case Rule::KeepOldestInGroup: {
        const TGroupSelectionInfo& info = GroupInfoOf(AItem);
        const QDateTime& kept = Is(ARule, Rule::KeepNewestInGroup) ? info.Newest : info.Oldest;
        return info.Newest != info.Oldest && AItem.Modified() != kept;
    }
    case Rule::KeepFileTypeInGroup: {
        const TGroupSelectionInfo& info = GroupInfoOf(AItem);
        // Whole types on both sides: keeping ".tif" says nothing about ".tiff".
        const bool holdsKeptType = std::any_of(AKeptTypes.cbegin(), AKeptTypes.cend(),
                                               [&](const QString& type) { return info.Extensions.contains(type); });
        return holdsKeptType && !AKeptTypes.contains(AItem.Extension().toLower());
    }
    case Rule::KeepOriginalNamesInGroup:
        return !GroupInfoOf(AItem).OriginalNames.contains(AItem.NameNoExt().toLower());
    case Rule::KeepThisFolder:
        return ACurrentItem && !SelectionRules::IsSameFolder(AItem.DisplayPath(), ACurrentItem->DisplayPath());
    case Rule::KeepThisFolderAndSubfolders:
        return ACurrentItem && !SelectionRules::IsInFolder(AItem.DisplayPath(), ACurrentItem->DisplayPath());
    case Rule::KeepCustomFolder:
        if (AParams.Key.isEmpty())
            return false;
        if (AParams.Value == QLatin1String("True"))
            return !SelectionRules::IsInFolder(AItem.DisplayPath(), AParams.Key);
        return !SelectionRules::IsSameFolder(AItem.DisplayPath(), AParams.Key);
    case Rule::KeepNewestInFolder:
    case Rule::KeepOldestInFolder: {
        const TFolderInfo& info = FolderInfoOf(AItem);
        const QDateTime& kept = Is(ARule, Rule::KeepNewestInFolder) ? info.Newest : info.Oldest;
        return info.Newest != info.Oldest && AItem.Modified() != kept;
    }
    case Rule::SelectAllDuplicates:
        return AItem.Group() && AItem.Group()->OriginalCandidate() != &AItem;
    case Rule::SelectAllOriginals:
        return AItem.Group() && AItem.Group()->OriginalCandidate() == &AItem;
    }
    return false;
}

void TSelectionRules::ApplyRule(TSelectionItems AFiltered, const TFileInfo* ACurrentItem, int ARule,
                                const TAutoSelectParams& AParams, const TSelectionOptions& AOptions, bool& ATouched,
                                std::unordered_set<const TGroup*>& AGuessed)
{
    QSet<QString> keptTypes;
    if (Is(ARule, Rule::KeepFileTypeInGroup)) {
        if (!AParams.Key.isEmpty())
            keptTypes = SelectionRules::ParseKeptTypes(AParams.Key);
        else if (ACurrentItem)
            keptTypes.insert(ACurrentItem->Extension().toLower());
    }

    const bool byOriginal = Is(ARule, Rule::SelectAllDuplicates) || Is(ARule, Rule::SelectAllOriginals);
    const bool cumulative = AOptions.CumulativeSelection && AOptions.ScanMode != cmEmptyFolders
                            && ARule > RuleNo(Rule::ReverseSelection);
    std::unordered_set<const TGroup*> guessed;
    std::vector<TGroup*> toGuess;

    for (TFileInfo* item : AFiltered) {
        if (cumulative && item->IsChecked())
            continue;
        if (byOriginal) {
            // The original is guessed once per group that still has an item to decide.
            TGroup* group = item->Group();
            if (group && guessed.insert(group).second)
                toGuess.push_back(group);
            continue;
        }
        const bool checked = RuleChecks(ARule, *item, ACurrentItem, AParams, keptTypes);
        ATouched = true;
        item->SetIsChecked(checked);
    }

    if (byOriginal) {
        // Each guess looks at whether its group's files still exist: one
        // stat per file, so the groups are guessed side by side.
        TFirstFailure failure;
        ForEachGroup(toGuess.size(), [&](std::size_t AIndex) {
            try {
                toGuess[AIndex]->GuessOriginal();
            } catch (...) {
                failure.Record();
            }
        });
        failure.Rethrow();
        AGuessed = std::move(guessed);
        for (TFileInfo* item : AFiltered) {
            const bool checked = RuleChecks(ARule, *item, ACurrentItem, AParams, keptTypes);
            ATouched = true;
            item->SetIsChecked(checked);
        }
    }
}

void TSelectionRules::AutoSelect(TSelectionItems AFiltered, const TGroupList& AGroups, const TFileInfo* ACurrentItem,
                                 std::uint8_t ARule, const TAutoSelectParams& AParams, bool ANotify,
                                 const TSelectionOptions& AOptions)
{
    const int rule = ARule;
    if (rule < 1 || rule > RuleCount)
        return;
    if (!UpdateGroupsInfo(rule, AFiltered))
        return;

    bool touched = false;
    std::unordered_set<const TGroup*> guessed;
    try {
        ApplyRule(AFiltered, ACurrentItem, rule, AParams, AOptions, touched, guessed);
    } catch (...) {
        LogCurrentException(QStringLiteral("Duplicate auto-selection failed"));
        // Nothing changed: leave it at that. Otherwise the items already
        // handled keep their state, so the repair and the notice still follow:
        // a half-applied rule must not leave a group without a kept copy.
        if (!touched)
            return;
    }

    if (AOptions.SafeSelection && AOptions.ScanMode != cmEmptyFolders)
        FixGroups(AGroups, guessed, AOptions.ScanMode);
    if (ANotify)
        SendSelectionChanged();
}

// --- free functions ---

namespace SelectionRules
{
void AutoFixSelection(const TGroupList& AGroups, TComparisonMode AScanMode)
{
    FixGroups(AGroups, {}, AScanMode);
}

bool CheckSafeGroupSelection(const TGroupList& AGroups, TComparisonMode AScanMode, int& AFirstGroupNo,
                             int& ATotalUnsafe)
{
    AFirstGroupNo = 0;
    ATotalUnsafe = 0;
    if (AScanMode == cmEmptyFolders)
        return true;

    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::atomic<int> total{0};
    std::atomic<std::size_t> first{none};
    try {
        TFirstFailure failure;
        ForEachGroup(AGroups.size(), [&](std::size_t AIndex) {
            try {
                TGroup* group = AGroups[AIndex].get();
                if (!group || group->CheckSafeSelection(true, AScanMode))
                    return;
                total.fetch_add(1, std::memory_order_relaxed);
                // The lowest index wins, so the group named is the same
                // whether the walk ran in parallel or not.
                std::size_t seen = first.load(std::memory_order_relaxed);
                while (AIndex < seen && !first.compare_exchange_weak(seen, AIndex, std::memory_order_relaxed)) {}
            } catch (...) {
                failure.Record();
            }
        });
        failure.Rethrow();
    } catch (...) {
        LogCurrentException(QStringLiteral("Failed to check safe group selection"));
        ATotalUnsafe = total.load();
        return false;
    }
    ATotalUnsafe = total.load();
    if (const std::size_t index = first.load(); index != none)
        AFirstGroupNo = AGroups[index]->GroupNo();
    return ATotalUnsafe == 0;
}

bool HasSelectedItems(TSelectionItems AFiltered)
{
    return std::any_of(AFiltered.begin(), AFiltered.end(), [](const TFileInfo* item) { return item->IsChecked(); });
}

TSelectionInfo SelectionInfo(TSelectionItems AFiltered)
{
    TSelectionInfo info;
    try {
        // A file with several names frees its space only when every name
        // goes: its checked names are counted here first.
        struct TNamed
        {
            std::uint64_t Names = 0;
            std::uint64_t Checked = 0;
            std::int64_t Size = 0;
        };
        std::map<std::pair<std::uint64_t, std::uint64_t>, TNamed> named;
        TFileInfo::TStorageKey key;
        for (const TFileInfo* item : AFiltered) {
            if (!item->IsChecked())
                continue;
            ++info.Count;
            if (!item->StorageKey(key) || key.Names <= 1) {
                info.Size += item->Size();
                continue;
            }
            TNamed& file = named[{key.Device, key.Inode}];
            file.Names = key.Names;
            file.Size = item->Size();
            ++file.Checked;
        }
        for (const auto& [inode, file] : named)
            if (file.Checked >= file.Names)
                info.Size += file.Size;
    } catch (...) {
        LogCurrentException(QStringLiteral("Failed to selection info"));
    }
    return info;
}

bool IsSameFolder(const QString& APath, const QString& AFolder)
{
    return WithDelimiter(APath) == WithDelimiter(AFolder);
}

bool IsInFolder(const QString& APath, const QString& AFolder)
{
    return WithDelimiter(APath).startsWith(WithDelimiter(AFolder), Qt::CaseSensitive);
}

QSet<QString> ParseKeptTypes(const QString& ATypes)
{
    QSet<QString> types;
    const QString text = ATypes.toLower().replace(QStringLiteral("*."), QStringLiteral("."));
    for (const QString& type : text.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        types.insert(type);
    return types;
}

QSet<QString> ReduceOriginalNames(const QSet<QString>& ANames)
{
    QSet<QString> originals;
    for (const QString& name : ANames) {
        if (name.isEmpty())
            continue;
        // "name" + " " + anything gives way to "name" when that is a name too;
        // looking up each prefix before a blank avoids comparing every pair.
        bool derived = false;
        for (qsizetype blank = name.indexOf(QLatin1Char(' '), 1); blank > 0 && !derived;
             blank = name.indexOf(QLatin1Char(' '), blank + 1))
            derived = ANames.contains(name.left(blank));
        if (!derived)
            originals.insert(name);
    }
    return originals;
}
}
