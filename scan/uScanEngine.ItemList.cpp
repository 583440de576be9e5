// The item list's maintenance during a scan: deleting items, dropping items
// that are one object reached twice or have no partner of their size, and
// turning duplicate groups into the numbered groups of the results.

#include "uScanEngine.h"

#include "uPreviewGenerator.h"

#include <algorithm>
#include <unordered_set>

void TScanEngine::DetachItems(const std::vector<TFileInfo*>& AItems)
{
    if (AItems.empty())
        return;
    InvalidatePreviews();
    const std::unordered_set<TFileInfo*> doomed(AItems.begin(), AItems.end());
    const auto isDoomed = [&doomed](const TFileInfo* item) { return doomed.contains(const_cast<TFileInfo*>(item)); };
    for (const auto& group : FGroupList) {
        if (std::erase_if(group->Files(), isDoomed) == 0)
            continue;
        group->NeedRecalcSafeSelection();
        if (group->OriginalCandidate() != nullptr && isDoomed(group->OriginalCandidate()))
            group->GuessOriginal();
    }
    std::erase_if(FFilteredFiles, isDoomed);
    std::erase_if(FVisibleFiles, isDoomed);
    for (TActionInfo& entry : FUndo)
        std::erase_if(entry.ItemsProcessed, isDoomed);
    std::erase_if(FUndo, [](const TActionInfo& entry) { return entry.ItemsProcessed.empty(); });
    if (isDoomed(FCurrentItem))
        FCurrentItem = nullptr;
    if (isDoomed(FCurrentPair.first))
        FCurrentPair.first = nullptr;
    if (isDoomed(FCurrentPair.second))
        FCurrentPair.second = nullptr;
}

int TScanEngine::DeleteItemsIf(const std::function<bool(const TFileInfo&)>& APredicate)
{
    // Ask once per item, then free the picked ones and close the gaps in one
    // pass: deleting one position at a time would move the tail each time.
    std::vector<char> drop(FFiles.size(), 0);
    std::vector<TFileInfo*> doomed;
    for (std::size_t i = 0; i < FFiles.size(); ++i) {
        if (APredicate(*FFiles[i])) {
            drop[i] = 1;
            doomed.push_back(FFiles[i].get());
        }
    }
    if (doomed.empty())
        return static_cast<int>(FFiles.size());
    DetachItems(doomed);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < FFiles.size(); ++i) {
        if (drop[i])
            continue;
        if (kept != i)
            FFiles[kept] = std::move(FFiles[i]);  // frees a dropped item that sat there
        ++kept;
    }
    FFiles.resize(kept);  // frees the dropped items left at the tail
    return static_cast<int>(kept);
}

int TScanEngine::DeleteRemovedItems()
{
    return DeleteItemsIf([](const TFileInfo& item) { return item.IsRemoved(); });
}

int TScanEngine::DeleteUnusableItems()
{
    return DeleteItemsIf([](const TFileInfo& item) { return item.IsRemoved() || !item.Ready(); });
}

int TScanEngine::FilterByUUID()
{
    if (Status() == ssStopping)
        return static_cast<int>(FFiles.size());
    struct TEntry
    {
        QString Folded;  // the order: letters A to Z without case ...
        QString Exact;   // ... then exactly, so the order is total
        std::size_t Position;
    };
    std::vector<TEntry> entries;
    entries.reserve(FFiles.size());
    for (std::size_t i = 0; i < FFiles.size(); ++i) {
        QString uuid = FFiles[i]->UUID();
        entries.push_back({TAttributeSortKey::FromText(uuid).Text, std::move(uuid), i});
    }
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        if (a.Folded != b.Folded)
            return a.Folded < b.Folded;
        if (a.Exact != b.Exact)
            return a.Exact < b.Exact;
        return a.Position < b.Position;
    });
    // An exact set, whatever the order: one object is never kept twice, so it
    // can never become its own duplicate. Letter case counts.
    QSet<QString> seen;
    seen.reserve(static_cast<qsizetype>(entries.size()));
    TFileList sorted;
    sorted.reserve(FFiles.size());
    std::vector<TFileInfo*> doomed;
    for (const TEntry& entry : entries) {
        if (seen.contains(entry.Exact)) {
            doomed.push_back(FFiles[entry.Position].get());
            continue;
        }
        seen.insert(entry.Exact);
        sorted.push_back(std::move(FFiles[entry.Position]));
    }
    DetachItems(doomed);
    FFiles.swap(sorted);  // the doomed items are freed with the old list
    return static_cast<int>(FFiles.size());
}

int TScanEngine::FilterBySize()
{
    if (Status() == ssStopping)
        return static_cast<int>(FFiles.size());
    std::vector<std::pair<std::int64_t, std::size_t>> sizes;
    sizes.reserve(FFiles.size());
    for (std::size_t i = 0; i < FFiles.size(); ++i)
        sizes.emplace_back(FFiles[i]->Size(), i);
    std::stable_sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    TFileList sorted;
    sorted.reserve(FFiles.size());
    std::vector<TFileInfo*> doomed;
    for (std::size_t begin = 0; begin < sizes.size();) {
        std::size_t end = begin + 1;
        while (end < sizes.size() && sizes[end].first == sizes[begin].first)
            ++end;
        for (std::size_t k = begin; k < end; ++k) {
            auto& item = FFiles[sizes[k].second];
            if (end - begin == 1)
                doomed.push_back(item.get());  // no other item of this size
            else
                sorted.push_back(std::move(item));
        }
        begin = end;
    }
    DetachItems(doomed);
    FFiles.swap(sorted);
    return static_cast<int>(FFiles.size());
}

void TScanEngine::AssignGroups(const std::vector<TDuplicateGroup>& ADuplicateGroups)
{
    for (const auto& item : FFiles)
        item->SetIsRemoved(true);
    for (const TDuplicateGroup& duplicates : ADuplicateGroups) {
        auto group = std::make_unique<TGroup>();
        TGroup* raw = group.get();
        FGroupList.push_back(std::move(group));
        raw->SetGroupNo(static_cast<int>(FGroupList.size()));
        for (TFileInfo* item : duplicates.Files) {
            raw->Add(item);
            item->SetIsRemoved(false);
        }
    }
}

void TScanEngine::FinishGroups()
{
    // A group left with fewer than two items holds no duplicate: it goes, and
    // its item with it.
    std::unordered_set<TFileInfo*> lone;
    for (const auto& group : FGroupList) {
        if (group->Count() >= 2)
            continue;
        for (TFileInfo* item : group->Files()) {
            item->SetGroup(nullptr);
            lone.insert(item);
        }
    }
    std::erase_if(FGroupList, [](const std::unique_ptr<TGroup>& group) { return group->Count() < 2; });
    if (!lone.empty())
        DeleteItemsIf([&lone](const TFileInfo& item) { return lone.contains(const_cast<TFileInfo*>(&item)); });

    struct TEntry
    {
        std::uint64_t Size;
        QString FirstName;
        std::unique_ptr<TGroup> Group;
    };
    std::vector<TEntry> entries;
    entries.reserve(FGroupList.size());
    for (auto& group : FGroupList) {
        group->CalcSize();
        entries.push_back({group->Size(), group->Files().front()->FullName(), std::move(group)});
    }
    // Largest first; equal sizes by the full name of their first item.
    std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        return a.Size != b.Size ? a.Size > b.Size : a.FirstName < b.FirstName;
    });
    FGroupList.clear();
    for (TEntry& entry : entries) {
        entry.Group->SetGroupNo(static_cast<int>(FGroupList.size()) + 1);
        entry.Group->SetExpanded(true);
        FGroupList.push_back(std::move(entry.Group));
    }
}
