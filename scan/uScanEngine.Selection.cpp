/*
 * Applies automatic selection rules to the filtered result items and keeps groups from ending up
 * without an unchecked copy. AutoSelect leads the way: UpdateGroupsInfo gathers the dates, types
 * or names a rule needs, ApplyRule and DecideChecks turn the answers of RuleChecks into check
 * marks, FixGroups repairs the groups and a message announces the change. The gathered facts stay
 * in FGroups and FFolders, with one flag per rule telling whether they are due again, so ResetInfo
 * has to run whenever the filtered list changes. Parallel workers judge the items, but their
 * verdicts are written in one sequential pass. The free functions at the end check group safety,
 * total the selection and compare folder paths and names.
 */
#include "uScanEngine.Selection.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "uAppSettings.h"
#include "uParallel.h"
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

// Rules of one family share one gathering of facts. KeepCustomFolder falls under None although
// ResetInfo flags it: it compares paths with its parameters and looks nothing up.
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

// The closing slash makes a prefix test stop at a folder border: "/a/b" becomes "/a/b/", which
// "/a/bc/" does not start with. An empty path stays empty instead of turning into the root.
QString WithDelimiter(const QString& APath)
{
    return APath.isEmpty() || APath.endsWith(QLatin1Char('/')) ? APath : APath + QLatin1Char('/');
}

// Calls AVisit(first, last) for each run of neighbours of the sorted AItems
// that ASame holds together.
template <typename T, typename TSame, typename TVisit>
void ForEachRunOf(const std::vector<T>& AItems, const TSame& ASame, const TVisit& AVisit)
{
    // Each item is compared with the first of its run, not with its neighbour, so ASame has to be
    // a true equality. Groups 1, 1, 2 give two visits: items 0 to 1, then item 2 alone.
    for (std::size_t begin = 0; begin < AItems.size();) {
        std::size_t end = begin + 1;
        while (end < AItems.size() && ASame(AItems[begin], AItems[end]))
            ++end;
        // The second pointer is the last item itself, not one past it; visitors loop with <=. A
        // run holds at least one item, so both pointers are valid.
        AVisit(&AItems[begin], &AItems[end - 1]);
        begin = end;
    }
}

// Room in AGroups for the groups of the sorted AItems, made once.
template <typename T>
void ReserveGroups(QHash<int, TGroupSelectionInfo>& AGroups, const std::vector<T>& AItems)
{
    // Counts the places where the group number changes, which equals the number of groups only
    // because the items are sorted: 3, 3, 5 gives 2.
    qsizetype groups = 0;
    for (std::size_t i = 0; i < AItems.size(); ++i)
        if (i == 0 || AItems[i].Group != AItems[i - 1].Group)
            ++groups;
    // The map may already hold entries gathered for another family, so no less room is asked for
    // than it uses.
    AGroups.reserve(std::max(AGroups.size(), groups));
}

// Both ends must start from the time of a real item, as there is no mark for an empty range. Two
// ranges are merged by passing both ends of the one to the other.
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
    // Call it from inside a catch block: elsewhere std::current_exception returns null and nothing
    // is kept. First means first in time, which need not be the lowest group index.
    void Record()
    {
        std::lock_guard guard(FLock);
        if (!FFailure)
            FFailure = std::current_exception();
    }

    // Rethrows the recorded exception, if any, on the calling thread.
    void Rethrow()
    {
        // Reads the exception without the lock, so it may run only after the walk has ended and no
        // worker can still record.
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
    // With 8 processors up to 2,048 groups are walked in sequence. 2,049 groups make 9 chunks, the
    // last holding only group index 2,048, which is why its end is cut to ACount.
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
    // A candidate that is checked, resolved or removed is no kept copy, and one guessed before
    // this rule may have vanished from disk since. Such groups take the full check in FixGroups.
    const TFileInfo* original = AGroup.OriginalCandidate();
    return original && !original->IsChecked() && !original->IsResolved() && !original->IsRemoved()
           && AGuessed.contains(&AGroup);
}

// Unchecks one item in every group that has no unchecked copy left. The
// groups of AGuessed were guessed by the rule just applied: one stat per
// group instead of two.
void FixGroups(const TGroupList& AGroups, const std::unordered_set<const TGroup*>& AGuessed, TComparisonMode AMode)
{
    Guarded("Failed to auto fix group selection", [&] {
        const TComparisonMode mode = AMode;
        TFirstFailure failure;
        // Exceptions are caught per group, so one failing group does not keep the others from
        // being repaired; the first failure is raised again once the walk is over.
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
    }, TOtherThrow::LoggedUnknown);
}

void SendSelectionChanged()
{
    Synchronize([] { TMessageManager::DefaultManager().SendMessage(nullptr, TSelectionChanged()); });
}
}

// --- TSelectionOptions ---

TSelectionOptions TSelectionOptions::From(const IUserOptions& AOptions, TComparisonMode AScanMode)
{
    // The rule code reads only this copy, not the user options, so one run works with the same
    // settings from start to end.
    TSelectionOptions options;
    options.ScanMode = AScanMode;
    options.CumulativeSelection = AOptions.CumulativeSelection();
    options.SafeSelection = AOptions.SafeSelection();
    return options;
}

// --- TSelectionRules ---

void TSelectionRules::ResetInfo()
{
    // Only marks the facts as due; the next UpdateGroupsInfo pays for gathering them. Maps and
    // flags must change together: with a map emptied but its flag left false, the gathering would
    // be skipped and GroupInfoOf or FolderInfoOf would throw.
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
    // Rule numbers start at 1 and the flags at 0, so rule 3 uses slot 2. A number out of range
    // reads as nothing to update.
    return ARule >= 1 && ARule <= RuleCount && FNeedUpdateInfo[ARule - 1];
}

void TSelectionRules::SetNeedUpdateInfo(int ARule, bool AValue)
{
    if (ARule >= 1 && ARule <= RuleCount)
        FNeedUpdateInfo[ARule - 1] = AValue;
}

const TGroupSelectionInfo* TSelectionRules::GroupInfo(int AGroupNo) const
{
    // The pointer leads into FGroups itself and holds only until the map is next changed, by
    // ResetInfo or by another gathering.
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
    // True means the rule may go on, also when it needs no facts or they are still current. False
    // means the gathering failed: AutoSelect then stops before touching an item, and the flag
    // stays set so that the next attempt gathers again.
    const TInfoFamily family = InfoFamily(ARule);
    if (family == TInfoFamily::None || !NeedUpdateInfo(ARule))
        return true;
    return Guarded("Failed to update groups info", [&] {
        // Built aside and stored only when complete: a rule must never decide
        // on the facts of half a list. Each item is read on whichever worker
        // is free; the facts are then gathered by sorting, not one hash
        // lookup an item.
        switch (family) {
        case TInfoFamily::FolderDates: {
            // By runs of the list, then the runs' few folders merged.
            constexpr std::size_t run = 16384;
            // Rounded up: 40,000 items make 3 runs, the last one covering items 32,768 to 39,999.
            // Each worker fills only the map of its own run, so no lock is needed.
            std::vector<QHash<QString, TFolderInfo>> runs((AFiltered.size() + run - 1) / run);
            Parallel::ForEachItemIn(runs.size(), [&](std::size_t ARun) {
                QHash<QString, TFolderInfo>& folders = runs[ARun];
                const std::size_t end = std::min(AFiltered.size(), (ARun + 1) * run);
                for (std::size_t i = ARun * run; i < end; ++i) {
                    const TFileInfo* item = AFiltered[i];
                    const QDateTime modified = item->Modified();
                    const auto found = folders.find(item->DisplayPath());
                    if (found == folders.end())
                        folders.insert(item->DisplayPath(), TFolderInfo{modified, modified});
                    else
                        Widen(found->Newest, found->Oldest, modified);
                }
            }, 1);
            QHash<QString, TFolderInfo> folders;
            for (const QHash<QString, TFolderInfo>& part : runs)
                for (auto it = part.cbegin(); it != part.cend(); ++it) {
                    const auto found = folders.find(it.key());
                    if (found == folders.end()) {
                        folders.insert(it.key(), it.value());
                    } else {
                        // Both ends of the part count, as either may lie outside the range so far:
                        // 3 to 5 merged with 1 to 9 gives 1 to 9.
                        Widen(found->Newest, found->Oldest, it->Newest);
                        Widen(found->Newest, found->Oldest, it->Oldest);
                    }
                }
            FFolders = std::move(folders);
            // One gathering yields the newest and the oldest time, so it settles both folder
            // rules.
            SetNeedUpdateInfo(RuleNo(Rule::KeepNewestInFolder), false);
            SetNeedUpdateInfo(RuleNo(Rule::KeepOldestInFolder), false);
            break;
        }
        case TInfoFamily::GroupDates: {
            // Ms gives the sort a plain integer to compare, with 0 standing in for an invalid
            // time. Value keeps the time itself, which the rule later compares with the items.
            struct TDate
            {
                int Group;
                qint64 Ms;
                QDateTime Value;
            };
            std::vector<TDate> dates(AFiltered.size());
            Parallel::ForEachItemIn(AFiltered.size(), [&](std::size_t i) {
                const QDateTime modified = AFiltered[i]->Modified();
                dates[i] = {AFiltered[i]->GroupNo(), modified.isValid() ? modified.toMSecsSinceEpoch() : 0, modified};
            });
            Parallel::SortTotal(dates.begin(), dates.end(), [](const TDate& a, const TDate& b) {
                return a.Group != b.Group ? a.Group < b.Group : a.Ms < b.Ms;
            });
            ReserveGroups(FGroups, dates);
            ForEachRunOf(dates, [](const TDate& a, const TDate& b) { return a.Group == b.Group; },
                         [&](const TDate* AFirst, const TDate* ALast) {
                             // Widened as before: an invalid time stays out of the order.
                             QDateTime newest = AFirst->Value;
                             QDateTime oldest = AFirst->Value;
                             for (const TDate* d = AFirst + 1; d <= ALast; ++d)
                                 Widen(newest, oldest, d->Value);
                             // The entry is fetched and only its dates are set: it may already
                             // hold the extensions or names of the group, which a fresh entry
                             // would wipe out.
                             TGroupSelectionInfo& info = FGroups[AFirst->Group];
                             info.Newest = newest;
                             info.Oldest = oldest;
                         });
            SetNeedUpdateInfo(RuleNo(Rule::KeepNewestInGroup), false);
            SetNeedUpdateInfo(RuleNo(Rule::KeepOldestInGroup), false);
            break;
        }
        case TInfoFamily::GroupTypes:
        case TInfoFamily::GroupNames: {
            const bool types = family == TInfoFamily::GroupTypes;
            struct TText
            {
                int Group;
                QString Text;
            };
            std::vector<TText> texts(AFiltered.size());
            Parallel::ForEachItemIn(AFiltered.size(), [&](std::size_t i) {
                const TFileInfo* item = AFiltered[i];
                // Lowered here and again on the item's side in RuleChecks, so "Photo" and "PHOTO"
                // count as one name. Both sides must stay alike or the lookups miss.
                texts[i] = {item->GroupNo(), (types ? item->Extension() : item->NameNoExt()).toLower()};
            });
            // The texts must be in the same order that Holds searches by. A comparison by locale
            // here would make its binary search miss entries.
            Parallel::SortTotal(texts.begin(), texts.end(), [](const TText& a, const TText& b) {
                return a.Group != b.Group ? a.Group < b.Group : QStringView(a.Text).compare(QStringView(b.Text)) < 0;
            });
            ReserveGroups(FGroups, texts);
            ForEachRunOf(texts, [](const TText& a, const TText& b) { return a.Group == b.Group; },
                         [&](const TText* AFirst, const TText* ALast) {
                             // Equal texts are neighbours after the sort, so comparing with the
                             // last one kept is enough to drop duplicates: ".jpg", ".jpg", ".png"
                             // leaves two. The set comes out sorted, as Holds needs.
                             TTextSet set;
                             for (const TText* t = AFirst; t <= ALast; ++t)
                                 if (set.empty() || set.back() != t->Text)
                                     set.push_back(t->Text);
                             TGroupSelectionInfo& info = FGroups[AFirst->Group];
                             if (types)
                                 info.Extensions = std::move(set);
                             else
                                 info.OriginalNames = SelectionRules::ReduceOriginalNames(set);
                         });
            // Unlike the dates, each of these two families serves a single rule, so only that
            // rule's flag is cleared.
            SetNeedUpdateInfo(ARule, false);
            break;
        }
        case TInfoFamily::None:
            break;
        }
        return true;
    }, TOtherThrow::LoggedUnknown);
}

const TGroupSelectionInfo& TSelectionRules::GroupInfoOf(const TFileInfo& AItem) const
{
    // Missing facts raise an exception instead of counting as a no: a no would uncheck the item.
    // DecideChecks catches it and ends the rule at that item.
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

// True checks the item, false unchecks it; false does not mean "leave as it is". A rule that needs
// a current item therefore unchecks what it decides when there is none. The context is not const
// because looking up a drive adds to its volumes.
bool TSelectionRules::RuleChecks(int ARule, const TFileInfo& AItem, TRuleContext& AContext) const
{
    const TFileInfo* ACurrentItem = AContext.Current;
    const TAutoSelectParams& AParams = AContext.Params;
    const QSet<QString>& AKeptTypes = AContext.KeptTypes;
    switch (static_cast<Rule>(ARule)) {
    case Rule::UnselectAll:
        return false;
    case Rule::SelectAll:
        return true;
    case Rule::ReverseSelection:
        return !AItem.IsChecked();
    case Rule::AllOnThisDrive:
        // The test for a current item must come first: ApplyRule fills Volumes only when there is
        // one, and the optional would otherwise be read while empty.
        return ACurrentItem && AItem.DriveIn(*AContext.Volumes) == AContext.CurrentDrive;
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
        // With equal times throughout the group there is nothing to choose by, and no item is
        // checked. Items that share the kept time all stay: of 10:00, 12:00 and 12:00, keeping the
        // newest checks only the first.
        return info.Newest != info.Oldest && AItem.Modified() != kept;
    }
    case Rule::KeepFileTypeInGroup: {
        const TGroupSelectionInfo& info = GroupInfoOf(AItem);
        // Whole types on both sides: keeping ".tif" says nothing about ".tiff".
        const bool holdsKeptType = std::any_of(AKeptTypes.cbegin(), AKeptTypes.cend(),
                                               [&](const QString& type) { return Holds(info.Extensions, type); });
        // A group without a kept type is left without checks. Keeping ".jpg" checks the ".png" of
        // a group holding both, but nothing in a group of ".png" and ".bmp".
        return holdsKeptType && !AKeptTypes.contains(AItem.Extension().toLower());
    }
    case Rule::KeepOriginalNamesInGroup:
        // For "photo" and "photo copy" the reduced names hold only "photo", so the copy is
        // checked.
        return !Holds(GroupInfoOf(AItem).OriginalNames, AItem.NameNoExt().toLower());
    case Rule::KeepThisFolder:
        return ACurrentItem && !SelectionRules::IsSameFolder(AItem.DisplayPath(), ACurrentItem->DisplayPath());
    case Rule::KeepThisFolderAndSubfolders:
        return ACurrentItem && !SelectionRules::IsInFolder(AItem.DisplayPath(), ACurrentItem->DisplayPath());
    case Rule::KeepCustomFolder:
        if (AParams.Key.isEmpty())
            return false;
        // The parameter arrives as text: exactly "True" includes the subfolders, and every other
        // value means the folder alone.
        if (AParams.Value == QLatin1String("True"))
            return !SelectionRules::IsInFolder(AItem.DisplayPath(), AParams.Key);
        return !SelectionRules::IsSameFolder(AItem.DisplayPath(), AParams.Key);
    case Rule::KeepNewestInFolder:
    case Rule::KeepOldestInFolder: {
        const TFolderInfo& info = FolderInfoOf(AItem);
        const QDateTime& kept = Is(ARule, Rule::KeepNewestInFolder) ? info.Newest : info.Oldest;
        // The folder's times cover its filtered items whatever their group, so every copy in a
        // group can end up checked. With SafeSelection on, FixGroups deals with that afterwards.
        return info.Newest != info.Oldest && AItem.Modified() != kept;
    }
    case Rule::SelectAllDuplicates:
        // Reads the candidate that ApplyRule had guessed beforehand. A group without a candidate
        // gets all its items checked here, and an item without a group is checked by neither of
        // the two rules.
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
    TRuleContext context{ACurrentItem, AParams, {}, std::nullopt, {}};
    // Types given as a parameter win over the type of the current item. With neither, the set
    // stays empty and RuleChecks checks nothing.
    if (Is(ARule, Rule::KeepFileTypeInGroup)) {
        if (!AParams.Key.isEmpty())
            context.KeptTypes = SelectionRules::ParseKeptTypes(AParams.Key);
        else if (ACurrentItem)
            context.KeptTypes.insert(ACurrentItem->Extension().toLower());
    }
    if (Is(ARule, Rule::AllOnThisDrive) && ACurrentItem) {
        context.Volumes.emplace();
        context.CurrentDrive = ACurrentItem->DriveIn(*context.Volumes);
    }

    const bool byOriginal = Is(ARule, Rule::SelectAllDuplicates) || Is(ARule, Rule::SelectAllOriginals);
    // Rules numbered up to ReverseSelection never run cumulatively, as they must reach checked
    // items too: a reversal that skipped those could only add checks.
    const bool cumulative = AOptions.CumulativeSelection && AOptions.ScanMode != cmEmptyFolders
                            && ARule > RuleNo(Rule::ReverseSelection);
    if (!byOriginal) {
        DecideChecks(AFiltered, ARule, context, cumulative, ATouched);
        return;
    }

    // The original is guessed once per group that still has an item to decide.
    std::unordered_set<const TGroup*> guessed;
    // The set keeps a group from being listed twice, however many of its items are filtered; the
    // vector gives the parallel walk an index to go by.
    std::vector<TGroup*> toGuess;
    for (TFileInfo* item : AFiltered) {
        if (cumulative && item->IsChecked())
            continue;
        TGroup* group = item->Group();
        if (group && guessed.insert(group).second)
            toGuess.push_back(group);
    }
    // Each guess looks at whether its group's files still exist: one stat per
    // file, so the groups are guessed side by side.
    TFirstFailure failure;
    ForEachGroup(toGuess.size(), [&](std::size_t AIndex) {
        try {
            toGuess[AIndex]->GuessOriginal();
        } catch (...) {
            failure.Record();
        }
    });
    // Raised before any item is decided: after a failed guess ATouched is still false and
    // AutoSelect leaves the selection alone.
    failure.Rethrow();
    AGuessed = std::move(guessed);
    DecideChecks(AFiltered, ARule, context, false, ATouched);
}

void TSelectionRules::DecideChecks(TSelectionItems AFiltered, int ARule, const TRuleContext& AContext,
                                   bool ASkipChecked, bool& ATouched) const
{
    enum : std::uint8_t { Leave, Uncheck, Check };
    const std::size_t count = AFiltered.size();
    std::vector<std::uint8_t> verdicts(count, Leave);
    // Starts at count, meaning no failure, and only ever goes down. The outcome is that of a plain
    // loop stopping at the first item that throws, however the workers were timed.
    std::atomic<std::size_t> firstFailure{count};
    std::exception_ptr failure;
    std::mutex failureLock;
    Parallel::ForEachChunk(count, 4096, [&](std::size_t ABegin, std::size_t AEnd) {
        TRuleContext context = AContext;  // its own volume roots: they learn as they go
        // A stale value read here costs at most some needless verdicts: those at or past the final
        // failure are not applied.
        for (std::size_t i = ABegin; i < AEnd && i < firstFailure.load(std::memory_order_relaxed); ++i) {
            try {
                const TFileInfo& item = *AFiltered[i];
                if (!ASkipChecked || !item.IsChecked())
                    verdicts[i] = RuleChecks(ARule, item, context) ? Check : Uncheck;
            } catch (...) {
                std::lock_guard guard(failureLock);
                // Compared again under the lock, so that the index and the exception kept belong
                // together and the lowest failing item wins.
                if (i < firstFailure.load()) {
                    firstFailure.store(i);
                    failure = std::current_exception();
                }
                return;
            }
        }
    });
    const std::size_t decided = firstFailure.load();
    // If item 5,000 of 10,000 fails, items 0 to 4,999 get their new state and the rest keep
    // theirs. The exception follows only after that.
    for (std::size_t i = 0; i < decided; ++i) {
        if (verdicts[i] == Leave)
            continue;
        // Set for an item that was decided, even if its check mark stays the same. AutoSelect uses
        // it to tell a half-applied rule from one that did nothing.
        ATouched = true;
        AFiltered[i]->SetIsChecked(verdicts[i] == Check);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TSelectionRules::AutoSelect(TSelectionItems AFiltered, const TGroupList& AGroups, const TFileInfo* ACurrentItem,
                                 std::uint8_t ARule, const TAutoSelectParams& AParams, bool ANotify,
                                 const TSelectionOptions& AOptions)
{
    const int rule = ARule;
    if (rule < 1 || rule > RuleCount)
        return;
    // The facts must be there before ApplyRule starts, since RuleChecks only looks them up and
    // throws when they are missing.
    if (!UpdateGroupsInfo(rule, AFiltered))
        return;

    bool touched = false;
    std::unordered_set<const TGroup*> guessed;
    // Nothing changed by a failing rule: leave it at that. Otherwise the
    // items already handled keep their state, so the repair and the notice
    // still follow: a half-applied rule must not leave a group without a kept
    // copy.
    if (!Guarded("Duplicate auto-selection failed",
                 [&] { ApplyRule(AFiltered, ACurrentItem, rule, AParams, AOptions, touched, guessed); },
                 TOtherThrow::LoggedUnknown)
        && !touched)
        return;

    // Repaired before the notice goes out, so receivers see the final check marks. The repair
    // walks all groups given, not just those with filtered items.
    if (AOptions.SafeSelection && AOptions.ScanMode != cmEmptyFolders)
        FixGroups(AGroups, guessed, AOptions.ScanMode);
    if (ANotify)
        SendSelectionChanged();
}

// --- free functions ---

bool Holds(const TTextSet& ASet, const QString& AText)
{
    // Needs a set in ascending order by this same comparison. Both UpdateGroupsInfo and
    // ReduceOriginalNames deliver their sets that way.
    return std::binary_search(ASet.begin(), ASet.end(), AText,
                              [](const QString& a, const QString& b) { return QStringView(a).compare(QStringView(b)) < 0; });
}

namespace SelectionRules
{
void AutoFixSelection(const TGroupList& AGroups, TComparisonMode AScanMode)
{
    // With no rule just applied no guess is fresh, so the empty set sends each group through the
    // full check.
    FixGroups(AGroups, {}, AScanMode);
}

bool CheckSafeGroupSelection(const TGroupList& AGroups, TComparisonMode AScanMode, int& AFirstGroupNo,
                             int& ATotalUnsafe)
{
    // Cleared first, so the early return for empty folders and a failed check do not leave old
    // numbers with the caller.
    AFirstGroupNo = 0;
    ATotalUnsafe = 0;
    if (AScanMode == cmEmptyFolders)
        return true;

    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::atomic<int> total{0};
    std::atomic<std::size_t> first{none};
    const bool checked = Guarded("Failed to check safe group selection", [&] {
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
                // A failed exchange reloads the stored index and the test runs again. With 7
                // stored, a worker at 3 replaces it, while one at 5 that comes later gives up.
                while (AIndex < seen && !first.compare_exchange_weak(seen, AIndex, std::memory_order_relaxed)) {}
            } catch (...) {
                failure.Record();
            }
        });
        failure.Rethrow();
    }, TOtherThrow::LoggedUnknown);
    // The unsafe groups counted so far are reported even after a failure; the result is then false
    // and the first group number stays 0.
    ATotalUnsafe = total.load();
    if (!checked)
        return false;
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
    Guarded("Failed to selection info", [&] {
        // A file with several names frees its space only when every name
        // goes: its checked names are counted here first.
        struct TNamed
        {
            std::uint64_t Names = 0;
            std::uint64_t Checked = 0;
            std::int64_t Size = 0;
        };
        // Keyed by device and inode together, because an inode number is unique only within its
        // file system.
        std::map<std::pair<std::uint64_t, std::uint64_t>, TNamed> named;
        TFileInfo::TStorageKey key;
        for (const TFileInfo* item : AFiltered) {
            if (!item->IsChecked())
                continue;
            ++info.Count;
            // Without a storage key, or with a single name, the file's size counts at once.
            if (!item->StorageKey(key) || key.Names <= 1) {
                info.Size += item->Size();
                continue;
            }
            TNamed& file = named[{key.Device, key.Inode}];
            file.Names = key.Names;
            file.Size = item->Size();
            ++file.Checked;
        }
        // A 10 MB file with three names adds nothing while two are checked, and 10 MB once when
        // all three are. Names outside the filtered list cannot be counted as checked, so such a
        // file adds nothing.
        for (const auto& [inode, file] : named)
            if (file.Checked >= file.Names)
                info.Size += file.Size;
    }, TOtherThrow::LoggedUnknown);
    return info;
}

bool IsSameFolder(const QString& APath, const QString& AFolder)
{
    return WithDelimiter(APath) == WithDelimiter(AFolder);
}

bool IsInFolder(const QString& APath, const QString& AFolder)
{
    // The folder itself counts as inside. An empty AFolder matches every path, since each string
    // starts with the empty one.
    return WithDelimiter(APath).startsWith(WithDelimiter(AFolder), Qt::CaseSensitive);
}

QSet<QString> ParseKeptTypes(const QString& ATypes)
{
    QSet<QString> types;
    // "*.JPG;.png" gives ".jpg" and ".png". The dot stays, and the case is lowered to match the
    // extensions gathered for the groups.
    const QString text = ATypes.toLower().replace(QStringLiteral("*."), QStringLiteral("."));
    for (const QString& type : text.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        types.insert(type);
    return types;
}

// The names must come sorted, as Holds searches them, and the result keeps their order. At least
// one non-empty name survives, because a name only gives way to a shorter one that is present.
TTextSet ReduceOriginalNames(const TTextSet& ANames)
{
    TTextSet originals;
    for (const QString& name : ANames) {
        if (name.isEmpty())
            continue;
        // "name" + " " + anything gives way to "name" when that is a name too;
        // looking up each prefix before a blank avoids comparing every pair.
        bool derived = false;
        // The search starts at 1, so a leading blank does not yield an empty prefix. "a b c" is
        // tested against "a", then "a b", and the loop stops at the first hit.
        for (qsizetype blank = name.indexOf(QLatin1Char(' '), 1); blank > 0 && !derived;
             blank = name.indexOf(QLatin1Char(' '), blank + 1))
            derived = Holds(ANames, name.left(blank));
        if (!derived)
            originals.push_back(name);
    }
    return originals;
}
}
