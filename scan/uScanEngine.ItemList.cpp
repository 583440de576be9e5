// The item list's maintenance during a scan: deleting items, dropping items
// that are one object reached twice or have no partner of their size, and
// turning duplicate groups into the numbered groups of the results.

#include "uScanEngine.h"

#include "uParallel.h"
#include "uPreviewGenerator.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>

void TScanEngine::DetachItems(const std::vector<TFileInfo*>& AItems)
{
    if (AItems.empty())
        return;
    InvalidatePreviews();
    // While a scan sorts its list out, no group, view or undo entry points
    // to an item yet: only the current item can.
    if (FGroupList.empty() && FFilteredFiles.empty() && FVisibleFiles.empty() && FUndo.empty()
        && !FCurrentItem && !FCurrentPair.first && !FCurrentPair.second)
        return;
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
    for (std::size_t i = 0; i < FFiles.size(); ++i)
        drop[i] = APredicate(*FFiles[i]) ? 1 : 0;
    return DeletePositions(drop);
}

int TScanEngine::DeletePositions(const std::vector<char>& ADrop)
{
    std::vector<TFileInfo*> doomed;
    for (std::size_t i = 0; i < FFiles.size(); ++i)
        if (ADrop[i])
            doomed.push_back(FFiles[i].get());
    if (doomed.empty())
        return static_cast<int>(FFiles.size());
    DetachItems(doomed);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < FFiles.size(); ++i) {
        if (ADrop[i])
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

namespace
{
// An item's UUID read through its two parts, so a hundred thousand items are
// ordered without a hundred thousand path strings. The heads (an item's
// folder, mostly) are kept once in a list beside the entries, which keeps an
// entry at 32 bytes: at the peak of a scan, one is alive for every item.
struct TUUIDEntry
{
    std::uint32_t Head;
    std::uint32_t Position;
    QString Tail;
};

constexpr char16_t FoldLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

class TUUIDOrder
{
public:
    explicit TUUIDOrder(const std::vector<QString>& AHeads) : FHeads(AHeads) {}

    // The order of the two concatenations, code unit by code unit, with the
    // letters A to Z folded or not. Runs of equal units are skipped a run at
    // a time: two paths mostly differ only near their ends.
    template <bool AFold>
    int Compare(const TUUIDEntry& A, const TUUIDEntry& B) const
    {
        const QString& headA = FHeads[A.Head];
        const QString& headB = FHeads[B.Head];
        qsizetype i = 0;
        // Items of one folder share the head's text.
        if (A.Head == B.Head || (headA.constData() == headB.constData() && headA.size() == headB.size()))
            i = headA.size();
        const qsizetype sizeA = headA.size() + A.Tail.size();
        const qsizetype sizeB = headB.size() + B.Tail.size();
        const qsizetype common = std::min(sizeA, sizeB);
        while (i < common) {
            const QStringView a = RunFrom(headA, A.Tail, i);
            const QStringView b = RunFrom(headB, B.Tail, i);
            const qsizetype run = std::min(a.size(), b.size());
            const auto [ma, mb] = std::mismatch(a.utf16(), a.utf16() + run, b.utf16());
            const qsizetype same = ma - a.utf16();
            i += same;
            if (same == run)
                continue;
            const char16_t ca = AFold ? FoldLetter(*ma) : *ma;
            const char16_t cb = AFold ? FoldLetter(*mb) : *mb;
            if (ca != cb)
                return ca < cb ? -1 : 1;
            ++i;
        }
        return sizeA < sizeB ? -1 : (sizeA > sizeB ? 1 : 0);
    }

private:
    // The code units from AIndex to the end of the part that holds it.
    static QStringView RunFrom(const QString& AHead, const QString& ATail, qsizetype AIndex)
    {
        return AIndex < AHead.size() ? QStringView(AHead).mid(AIndex) : QStringView(ATail).mid(AIndex - AHead.size());
    }

    const std::vector<QString>& FHeads;
};
}

int TScanEngine::FilterByUUID()
{
    if (Status() == ssStopping)
        return static_cast<int>(FFiles.size());
    std::vector<QString> heads;
    std::vector<TUUIDEntry> entries;
    entries.reserve(FFiles.size());
    for (std::size_t i = 0; i < FFiles.size(); ++i) {
        TFileInfo::TUUIDParts parts = FFiles[i]->UUIDParts();
        // The items of a folder are listed together: comparing with the last
        // head finds nearly every shared one.
        if (heads.empty() || heads.back().constData() != parts.Head.constData() || heads.back().size() != parts.Head.size())
            heads.push_back(std::move(parts.Head));
        entries.push_back({static_cast<std::uint32_t>(heads.size() - 1), static_cast<std::uint32_t>(i), std::move(parts.Tail)});
    }
    const TUUIDOrder order(heads);
    // The order: letters A to Z without case, then exactly (so the order is
    // total), then the order found.
    Parallel::SortTotal(entries.begin(), entries.end(), [&order](const TUUIDEntry& a, const TUUIDEntry& b) {
        if (const int folded = order.Compare<true>(a, b))
            return folded < 0;
        if (const int exact = order.Compare<false>(a, b))
            return exact < 0;
        return a.Position < b.Position;
    });
    // Equal UUIDs are neighbours now: one object is never kept twice, so it
    // can never become its own duplicate. Letter case counts.
    TFileList sorted;
    sorted.reserve(FFiles.size());
    std::vector<TFileInfo*> doomed;
    const TUUIDEntry* kept = nullptr;
    for (const TUUIDEntry& entry : entries) {
        if (kept && order.Compare<false>(*kept, entry) == 0) {
            doomed.push_back(FFiles[entry.Position].get());
            continue;
        }
        kept = &entry;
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
    // Largest first, in list order within a size.
    Parallel::SortTotal(sizes.begin(), sizes.end(),
                        [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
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

int TScanEngine::DropLoneSizes(const std::function<bool(const TFileInfo&)>& ASizeBound)
{
    if (Status() == ssStopping || !ASizeBound)
        return static_cast<int>(FFiles.size());
    std::vector<std::pair<std::int64_t, std::size_t>> sizes;
    sizes.reserve(FFiles.size());
    for (std::size_t i = 0; i < FFiles.size(); ++i)
        sizes.emplace_back(FFiles[i]->Size(), i);
    Parallel::SortTotal(sizes.begin(), sizes.end(), std::less<>());
    // The list keeps its order: it decides the order of the items in a group.
    std::vector<char> drop(FFiles.size(), 0);
    for (std::size_t begin = 0; begin < sizes.size();) {
        std::size_t end = begin + 1;
        while (end < sizes.size() && sizes[end].first == sizes[begin].first)
            ++end;
        if (end - begin == 1 && ASizeBound(*FFiles[sizes[begin].second]))
            drop[sizes[begin].second] = 1;
        begin = end;
    }
    return DeletePositions(drop);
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
