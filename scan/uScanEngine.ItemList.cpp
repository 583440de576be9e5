// The item list's maintenance during a scan: deleting items, dropping items
// that are one object reached twice or have no partner of their size, and
// turning duplicate groups into the numbered groups of the results.

#include "uScanEngine.h"

#include "uParallel.h"
#include "uPreviewGenerator.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>

void TScanEngine::DetachItems(const std::vector<TFileInfo*>& AItems)
{
    if (AItems.empty())
        return;
    InvalidatePreviews();
    // While a scan sorts its list out, no view or undo entry points to an
    // item yet, and only an item that knows its group is in one: the many
    // items left out of every group need no look-up.
    const bool onlyGroups = FResults.PointsToNoItem() && FUndoStack.IsEmpty();
    if (onlyGroups && FGroupList.empty())
        return;
    std::vector<TFileInfo*> grouped;
    if (onlyGroups) {
        std::copy_if(AItems.begin(), AItems.end(), std::back_inserter(grouped),
                     [](const TFileInfo* AItem) { return AItem->Group() != nullptr; });
        if (grouped.empty())
            return;
    }
    const std::vector<TFileInfo*>& candidates = onlyGroups ? grouped : AItems;
    const std::unordered_set<TFileInfo*> doomed(candidates.begin(), candidates.end());
    const auto isDoomed = [&doomed](const TFileInfo* item) { return doomed.contains(const_cast<TFileInfo*>(item)); };
    for (const auto& group : FGroupList) {
        if (std::erase_if(group->Files(), isDoomed) == 0)
            continue;
        group->NeedRecalcSafeSelection();
        if (group->OriginalCandidate() != nullptr && isDoomed(group->OriginalCandidate()))
            group->GuessOriginal();
    }
    FResults.Detach(isDoomed);
    FUndoStack.Detach(isDoomed);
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
    TFileList freed;
    freed.reserve(doomed.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < FFiles.size(); ++i) {
        if (ADrop[i]) {
            freed.push_back(std::move(FFiles[i]));
            continue;
        }
        if (kept != i)
            FFiles[kept] = std::move(FFiles[i]);
        ++kept;
    }
    FFiles.resize(kept);
    FreeItems(std::move(freed));
    return static_cast<int>(kept);
}

void TScanEngine::FreeItems(TFileList&& AItems)
{
    // Tens of thousands of items are dropped at a time, each a cache miss or
    // more to free. Those that belong to no group touch nothing but
    // themselves and go on all workers, a region of memory each: the
    // allocator keeps the blocks of each thread's arena in regions of their
    // own (64 MiB apart), and two threads freeing into one arena wait on its
    // lock. An item still in a group takes itself out of it when freed, so
    // those go one at a time afterwards.
    std::vector<TFileInfo*> items;
    items.reserve(AItems.size());
    for (auto& item : AItems)
        if (item)
            items.push_back(item.release());
    TFileList().swap(AItems);
    constexpr int kRegionBits = 26;
    const auto region = [](const TFileInfo* AItem) { return reinterpret_cast<std::uintptr_t>(AItem) >> kRegionBits; };
    // Gathered by region, not sorted: a list's items come in long runs of
    // one region, so a region is mostly the one of the item before.
    std::unordered_map<std::uintptr_t, std::size_t> regionIndex;
    std::vector<std::uint32_t> regionOf(items.size());
    std::vector<std::size_t> starts;  // first the count of each region
    for (std::size_t i = 0, last = SIZE_MAX; i < items.size(); ++i) {
        if (i == 0 || region(items[i]) != region(items[i - 1])) {
            const auto [it, added] = regionIndex.try_emplace(region(items[i]), starts.size());
            if (added)
                starts.push_back(0);
            last = it->second;
        }
        regionOf[i] = static_cast<std::uint32_t>(last);
        ++starts[last];
    }
    std::size_t offset = 0;
    for (std::size_t& start : starts)
        offset += std::exchange(start, offset);
    starts.push_back(items.size());
    {
        std::vector<TFileInfo*> gathered(items.size());
        std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
        for (std::size_t i = 0; i < items.size(); ++i)
            gathered[next[regionOf[i]]++] = items[i];
        items.swap(gathered);
    }
    Parallel::ForEachIndex(starts.size() - 1, [&](std::size_t ARegion) {
        for (std::size_t i = starts[ARegion]; i < starts[ARegion + 1]; ++i)
            if (items[i]->Group() == nullptr) {
                delete items[i];
                items[i] = nullptr;
            }
    });
    for (TFileInfo* item : items)
        delete item;
}

int TScanEngine::DeleteItemsReading(bool (*APredicate)(const TFileInfo&))
{
    // The predicate only reads its item: asked on all workers, as each
    // question is a cache miss on an item nothing has touched for a while.
    std::vector<char> drop(FFiles.size(), 0);
    Parallel::ForEachChunk(FFiles.size(), 4096, [&](std::size_t ABegin, std::size_t AEnd) {
        for (std::size_t i = ABegin; i < AEnd; ++i) {
            if (i + PrefetchAhead < AEnd)
                PrefetchItem(FFiles[i + PrefetchAhead].get());
            drop[i] = APredicate(*FFiles[i]) ? 1 : 0;
        }
    });
    return DeletePositions(drop);
}

int TScanEngine::DeleteRemovedItems()
{
    return DeleteItemsReading([](const TFileInfo& item) { return item.IsRemoved(); });
}

int TScanEngine::DeleteUnusableItems()
{
    return DeleteItemsReading([](const TFileInfo& item) { return item.IsRemoved() || !item.Ready(); });
}

namespace
{
// The file-system object an item of a single name is (device and inode):
// the same object met under a second name (a file mounted onto another) is
// that item again, never its duplicate. A file of several names shows each
// as an item of its own.
bool OneNameKey(const TFileInfo& AItem, TFileInfo::TStorageKey& AKey)
{
    return AItem.StorageKey(AKey) && AKey.Names == 1;
}

// An item's one-name key in 32 bits, 0 for an item without one. Nearly
// every item of a scan has a key, and nearly none shares it: held for every
// item, the whole key (24 bytes) was 25 MB of a million-file scan's peak of
// memory. A shared digest is confirmed on the items' own keys.
std::uint32_t OneNameDigest(const TFileInfo& AItem)
{
    TFileInfo::TStorageKey key;
    if (!OneNameKey(AItem, key))
        return 0;
    std::uint64_t mixed = (key.Device * 0x9E3779B97F4A7C15ull) ^ key.Inode;
    mixed = (mixed ^ (mixed >> 31)) * 0xBF58476D1CE4E5B9ull;
    const auto digest = static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
    return digest != 0 ? digest : 1;
}

// An item's position with its one-name digest.
struct TDigestedPosition
{
    std::uint32_t Digest;
    std::uint32_t Position;
};

// Whether two of the positions have one digest: nearly never, and told in
// one pass over a small table of open addressing (ATable, reused), where an
// ordering of each run of one size cost a scan of a million files 60 ms on
// its one thread.
bool AnyDigestTwice(const std::vector<TDigestedPosition>& ADigested, std::vector<std::uint32_t>& ATable)
{
    if (ADigested.size() < 2)
        return false;
    std::size_t capacity = 16;
    while (capacity < ADigested.size() * 2)
        capacity <<= 1;
    ATable.assign(capacity, 0);  // no digest is 0
    for (const TDigestedPosition& entry : ADigested) {
        std::size_t at = (entry.Digest * 0x9E3779B1u) & (capacity - 1);
        for (; ATable[at] != 0; at = (at + 1) & (capacity - 1))
            if (ATable[at] == entry.Digest)
                return true;
        ATable[at] = entry.Digest;
    }
    return false;
}

// The positions of the items whose object an item earlier in the list is
// already (the same key): its second names. AItems are the list's items,
// ADigested the candidates with their digests (reordered here).
std::vector<std::uint32_t> SecondNames(const TFileList& AItems, std::vector<TDigestedPosition>& ADigested)
{
    std::vector<std::uint32_t> second;
    if (ADigested.size() < 2)
        return second;
    std::sort(ADigested.begin(), ADigested.end(), [](const TDigestedPosition& A, const TDigestedPosition& B) {
        return A.Digest != B.Digest ? A.Digest < B.Digest : A.Position < B.Position;
    });
    struct TKeyed
    {
        std::pair<std::uint64_t, std::uint64_t> Key;  // device, inode
        std::uint32_t Position;
    };
    std::vector<TKeyed> keyed;
    for (std::size_t begin = 0; begin < ADigested.size();) {
        std::size_t end = begin + 1;
        while (end < ADigested.size() && ADigested[end].Digest == ADigested[begin].Digest)
            ++end;
        if (end - begin > 1) {
            keyed.clear();
            for (std::size_t k = begin; k < end; ++k) {
                TFileInfo::TStorageKey key;
                OneNameKey(*AItems[ADigested[k].Position], key);
                keyed.push_back({{key.Device, key.Inode}, ADigested[k].Position});
            }
            std::sort(keyed.begin(), keyed.end(), [](const TKeyed& A, const TKeyed& B) {
                return A.Key != B.Key ? A.Key < B.Key : A.Position < B.Position;
            });
            for (std::size_t k = 1; k < keyed.size(); ++k)
                if (keyed[k].Key == keyed[k - 1].Key)
                    second.push_back(keyed[k].Position);
        }
        begin = end;
    }
    return second;
}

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
    explicit TUUIDOrder(const std::vector<QString>& AHeads) : FHeads(AHeads) { RankHeads(); }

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

    // The list's order by UUID: letters A to Z without case, then exactly
    // (so the order is total), then the order found.
    bool Less(const TUUIDEntry& A, const TUUIDEntry& B) const
    {
        // Two heads of which neither starts the other (letters folded)
        // differ before either ends: their order is the UUIDs' order, found
        // without reading the common start of two paths again.
        const std::uint32_t a = FPlace[A.Head];
        const std::uint32_t b = FPlace[B.Head];
        if (a < b ? FPrefixEnd[a] < b : (b < a && FPrefixEnd[b] < a))
            return a < b;
        if (const int folded = Compare<true>(A, B))
            return folded < 0;
        if (const int exact = Compare<false>(A, B))
            return exact < 0;
        return A.Position < B.Position;
    }

private:
    // Lexicographic order of the folded code units, a text before the longer
    // texts it starts.
    static bool FoldedBefore(const QString& A, const QString& B)
    {
        const qsizetype common = std::min(A.size(), B.size());
        const char16_t* a = reinterpret_cast<const char16_t*>(A.utf16());
        const char16_t* b = reinterpret_cast<const char16_t*>(B.utf16());
        for (qsizetype i = 0; i < common; ++i)
            if (FoldLetter(a[i]) != FoldLetter(b[i]))
                return FoldLetter(a[i]) < FoldLetter(b[i]);
        return A.size() < B.size();
    }

    static bool FoldedStarts(const QString& AText, const QString& AStart)
    {
        if (AStart.size() > AText.size())
            return false;
        const char16_t* t = reinterpret_cast<const char16_t*>(AText.utf16());
        const char16_t* p = reinterpret_cast<const char16_t*>(AStart.utf16());
        for (qsizetype i = 0; i < AStart.size(); ++i)
            if (FoldLetter(t[i]) != FoldLetter(p[i]))
                return false;
        return true;
    }

    // Each head's place in the folded order of the heads, and for each place
    // the last place whose head starts with its head. The heads a head starts
    // follow it in that order without a gap, so a stack of the open ones finds
    // every end in one pass.
    void RankHeads()
    {
        const std::size_t count = FHeads.size();
        std::vector<std::uint32_t> byPlace(count);
        for (std::size_t k = 0; k < count; ++k)
            byPlace[k] = static_cast<std::uint32_t>(k);
        std::sort(byPlace.begin(), byPlace.end(),
                  [this](std::uint32_t x, std::uint32_t y) { return FoldedBefore(FHeads[x], FHeads[y]); });
        FPlace.resize(count);
        FPrefixEnd.resize(count);
        std::vector<std::uint32_t> open;
        for (std::uint32_t place = 0; place < count; ++place) {
            FPlace[byPlace[place]] = place;
            while (!open.empty() && !FoldedStarts(FHeads[byPlace[place]], FHeads[byPlace[open.back()]])) {
                FPrefixEnd[open.back()] = place - 1;
                open.pop_back();
            }
            open.push_back(place);
        }
        for (const std::uint32_t place : open)
            FPrefixEnd[place] = static_cast<std::uint32_t>(count - 1);
    }

    // The code units from AIndex to the end of the part that holds it.
    static QStringView RunFrom(const QString& AHead, const QString& ATail, qsizetype AIndex)
    {
        return AIndex < AHead.size() ? QStringView(AHead).mid(AIndex) : QStringView(ATail).mid(AIndex - AHead.size());
    }

    const std::vector<QString>& FHeads;
    std::vector<std::uint32_t> FPlace;
    std::vector<std::uint32_t> FPrefixEnd;
};

// The entry of the item at APosition. The items of a folder are listed
// together: comparing with the last head finds nearly every shared one.
void AddUUIDEntry(std::vector<QString>& AHeads, std::vector<TUUIDEntry>& AEntries, TFileInfo::TUUIDParts&& AParts,
                  std::size_t APosition)
{
    if (AHeads.empty() || AHeads.back().constData() != AParts.Head.constData() || AHeads.back().size() != AParts.Head.size())
        AHeads.push_back(std::move(AParts.Head));
    AEntries.push_back({static_cast<std::uint32_t>(AHeads.size() - 1), static_cast<std::uint32_t>(APosition),
                        std::move(AParts.Tail)});
}
}

void TScanEngine::LeaveOutSecondName(const TFileInfo& AItem)
{
    LeaveOut(QStringLiteral("File skipped (already scanned): "), AItem.DisplayName(), TLogLevel::All);
}

int TScanEngine::FilterByUUID()
{
    if (Status() == ssStopping)
        return static_cast<int>(FFiles.size());
    std::vector<QString> heads;
    std::vector<TUUIDEntry> entries;
    entries.reserve(FFiles.size());
    for (std::size_t i = 0; i < FFiles.size(); ++i)
        AddUUIDEntry(heads, entries, FFiles[i]->UUIDParts(), i);
    const TUUIDOrder order(heads);
    Parallel::SortTotal(entries.begin(), entries.end(),
                        [&order](const TUUIDEntry& a, const TUUIDEntry& b) { return order.Less(a, b); });
    std::vector<TDigestedPosition> digested;
    for (std::size_t i = 0; i < FFiles.size(); ++i)
        if (const std::uint32_t digest = OneNameDigest(*FFiles[i]))
            digested.push_back({digest, static_cast<std::uint32_t>(i)});
    std::vector<char> second(FFiles.size(), 0);
    for (const std::uint32_t position : SecondNames(FFiles, digested)) {
        second[position] = 1;
        LeaveOutSecondName(*FFiles[position]);
    }
    // Equal UUIDs are neighbours now: one object is never kept twice, so it
    // can never become its own duplicate. Letter case counts.
    TFileList sorted;
    sorted.reserve(FFiles.size());
    std::vector<TFileInfo*> doomed;
    const TUUIDEntry* kept = nullptr;
    for (const TUUIDEntry& entry : entries) {
        if (second[entry.Position] || (kept && order.Compare<false>(*kept, entry) == 0)) {
            doomed.push_back(FFiles[entry.Position].get());
            continue;
        }
        kept = &entry;
        sorted.push_back(std::move(FFiles[entry.Position]));
    }
    DetachItems(doomed);
    FFiles.swap(sorted);
    FreeItems(std::move(sorted));  // the old list: what is left in it is doomed
    return static_cast<int>(FFiles.size());
}

namespace
{
// A hash of a UUID read through its two parts, where it is split playing no
// part: equal UUIDs hash alike, whatever their heads.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;

std::uint64_t HashOn(std::uint64_t AHash, QStringView AText)
{
    for (const QChar unit : AText)
        AHash = (AHash ^ unit.unicode()) * 1099511628211ull;
    return AHash;
}
}

TScanEngine::TExactFilterCounts TScanEngine::FilterByUUIDAndSize()
{
    if (Status() == ssStopping)
        return {static_cast<int>(FFiles.size()), static_cast<int>(FFiles.size())};
    // What FilterByUUID and then FilterBySize leave, in their order, without
    // ordering every item by UUID: an item is dropped as one object reached
    // again when an item earlier in the list has its exact UUID (found by
    // hash, then confirmed), and only items of one size are ever ordered by
    // UUID among themselves. Each item is read once, on all workers: the
    // reads are cache misses.
    const std::size_t count = FFiles.size();
    constexpr std::size_t kChunk = 4096;
    std::vector<TUUIDEntry> entries(count);
    // One list serves first for the UUIDs' hashes, then, in place, for the
    // sizes of the items kept; the one-name digest (OneNameDigest) rides in
    // its padding: no memory of its own.
    struct TPlaced
    {
        std::uint64_t Key;  // the UUID's hash, then the size
        std::uint32_t Position;
        std::uint32_t Digest;
        std::int64_t Size() const { return static_cast<std::int64_t>(Key); }
    };
    std::vector<TPlaced> hashes(count);
    // Each run of the list keeps its own heads (a folder cut by a run's end
    // is kept twice, which only costs that folder's items a longer
    // comparison); the runs' heads are then put end to end.
    std::vector<std::vector<QString>> runHeads((count + kChunk - 1) / kChunk);
    Parallel::ForEachChunk(count, kChunk, [&](std::size_t ABegin, std::size_t AEnd) {
        std::vector<QString>& heads = runHeads[ABegin / kChunk];
        std::vector<TUUIDEntry> run;
        run.reserve(AEnd - ABegin);
        // The items of a folder follow one another and share its head: its
        // hash is taken once. The head is held, so its text cannot be freed
        // and another one made at its address.
        QString lastHead;
        std::uint64_t headHash = kHashStart;
        for (std::size_t i = ABegin; i < AEnd; ++i) {
            if (i + PrefetchAhead < AEnd)
                PrefetchItem(FFiles[i + PrefetchAhead].get());
            TFileInfo::TUUIDParts parts = FFiles[i]->UUIDParts();
            if (parts.Head.constData() != lastHead.constData() || parts.Head.size() != lastHead.size()) {
                lastHead = parts.Head;
                headHash = HashOn(kHashStart, parts.Head);
            }
            hashes[i] = {HashOn(headHash, parts.Tail), static_cast<std::uint32_t>(i), 0};
            AddUUIDEntry(heads, run, std::move(parts), i);
        }
        std::move(run.begin(), run.end(), entries.begin() + static_cast<std::ptrdiff_t>(ABegin));
    });
    std::vector<QString> heads;
    for (std::size_t chunk = 0; chunk < runHeads.size(); ++chunk) {
        const auto offset = static_cast<std::uint32_t>(heads.size());
        const std::size_t end = std::min(count, (chunk + 1) * kChunk);
        for (std::size_t i = chunk * kChunk; i < end; ++i)
            entries[i].Head += offset;
        std::move(runHeads[chunk].begin(), runHeads[chunk].end(), std::back_inserter(heads));
    }
    std::vector<std::vector<QString>>().swap(runHeads);
    const TUUIDOrder order(heads);
    Parallel::SortTotal(hashes.begin(), hashes.end(), [](const TPlaced& a, const TPlaced& b) {
        return a.Key != b.Key ? a.Key < b.Key : a.Position < b.Position;
    });
    // A bit an item: beside the lists above, a byte an item was a megabyte
    // of a million-file scan's peak.
    std::vector<bool> drop(count, false);
    std::size_t sameUUID = 0;
    for (std::size_t begin = 0; begin < count;) {
        std::size_t end = begin + 1;
        while (end < count && hashes[end].Key == hashes[begin].Key)
            ++end;
        // In list order within a hash: the first of each UUID stays.
        for (std::size_t k = begin + 1; k < end; ++k)
            for (std::size_t j = begin; j < k; ++j)
                if (!drop[hashes[j].Position]
                    && order.Compare<false>(entries[hashes[j].Position], entries[hashes[k].Position]) == 0) {
                    drop[hashes[k].Position] = true;
                    ++sameUUID;
                    break;
                }
        begin = end;
    }
    // The items kept, in list order (the sort below then reads the entries
    // of nearby items together), with their sizes and one-name digests.
    std::vector<TPlaced> sizes = std::move(hashes);
    Parallel::ForEachChunk(count, kChunk, [&](std::size_t ABegin, std::size_t AEnd) {
        for (std::size_t i = ABegin; i < AEnd; ++i) {
            if (i + PrefetchAhead < AEnd)
                PrefetchItem(FFiles[i + PrefetchAhead].get());
            sizes[i] = {static_cast<std::uint64_t>(FFiles[i]->Size()), static_cast<std::uint32_t>(i),
                        OneNameDigest(*FFiles[i])};
        }
    });
    if (sameUUID > 0)
        std::erase_if(sizes, [&drop](const TPlaced& APlaced) { return drop[APlaced.Position]; });
    // Largest first; within a size, by UUID as FilterByUUID orders the list.
    Parallel::SortTotal(sizes.begin(), sizes.end(), [&order, &entries](const TPlaced& a, const TPlaced& b) {
        if (a.Key != b.Key)
            return a.Size() > b.Size();
        return order.Less(entries[a.Position], entries[b.Position]);
    });
    // One object under two names has one size: its second names are among
    // the items of that size.
    std::size_t secondNames = 0;
    std::vector<TDigestedPosition> run;
    std::vector<std::uint32_t> table;
    for (std::size_t begin = 0; begin < sizes.size();) {
        std::size_t end = begin + 1;
        while (end < sizes.size() && sizes[end].Key == sizes[begin].Key)
            ++end;
        run.clear();
        for (std::size_t k = begin; end - begin > 1 && k < end; ++k)
            if (sizes[k].Digest != 0)
                run.push_back({sizes[k].Digest, sizes[k].Position});
        if (!AnyDigestTwice(run, table))
            run.clear();
        for (const std::uint32_t position : SecondNames(FFiles, run)) {
            drop[position] = true;
            LeaveOutSecondName(*FFiles[position]);
            ++secondNames;
        }
        begin = end;
    }
    const int afterUUID = static_cast<int>(sizes.size() - secondNames);
    TFileList sorted;
    sorted.reserve(sizes.size());
    for (std::size_t begin = 0; begin < sizes.size();) {
        std::size_t end = begin + 1;
        std::size_t left = drop[sizes[begin].Position] ? 0 : 1;
        while (end < sizes.size() && sizes[end].Key == sizes[begin].Key)
            left += drop[sizes[end++].Position] ? 0 : 1;
        if (left == 1) {
            for (std::size_t k = begin; k < end; ++k)
                drop[sizes[k].Position] = true;  // no other item of this size
        } else {
            for (std::size_t k = begin; k < end; ++k)
                if (!drop[sizes[k].Position])
                    sorted.push_back(std::move(FFiles[sizes[k].Position]));
        }
        begin = end;
    }
    std::vector<TFileInfo*> doomed;
    for (std::size_t i = 0; i < count; ++i)
        if (drop[i])
            doomed.push_back(FFiles[i].get());
    DetachItems(doomed);
    FFiles.swap(sorted);
    FreeItems(std::move(sorted));
    return {afterUUID, static_cast<int>(FFiles.size())};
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
    FreeItems(std::move(sorted));
    return static_cast<int>(FFiles.size());
}

int TScanEngine::DropLoneSizes(const std::function<bool(const TFileInfo&)>& ASizeBound)
{
    if (Status() == ssStopping || !ASizeBound)
        return static_cast<int>(FFiles.size());
    // Every item is a cache miss: read, and tested when alone, on all workers.
    std::vector<std::pair<std::int64_t, std::size_t>> sizes(FFiles.size());
    Parallel::ForEachChunk(FFiles.size(), 4096, [&](std::size_t ABegin, std::size_t AEnd) {
        for (std::size_t i = ABegin; i < AEnd; ++i) {
            if (i + PrefetchAhead < AEnd)
                PrefetchItem(FFiles[i + PrefetchAhead].get());
            sizes[i] = {FFiles[i]->Size(), i};
        }
    });
    Parallel::SortTotal(sizes.begin(), sizes.end(), std::less<>());
    // The list keeps its order: it decides the order of the items in a group.
    std::vector<char> drop(FFiles.size(), 0);
    Parallel::ForEachChunk(sizes.size(), 4096, [&](std::size_t ABegin, std::size_t AEnd) {
        for (std::size_t k = ABegin; k < AEnd; ++k) {
            const bool alone = (k == 0 || sizes[k - 1].first != sizes[k].first)
                               && (k + 1 == sizes.size() || sizes[k + 1].first != sizes[k].first);
            if (alone && ASizeBound(*FFiles[sizes[k].second]))
                drop[sizes[k].second] = 1;
        }
    });
    return DeletePositions(drop);
}

void TScanEngine::AssignGroups(const std::vector<TDuplicateGroup>& ADuplicateGroups)
{
    // Every item is a cache miss, and an item is in one group at most: the
    // items and groups are filled on all workers, each by one only.
    Parallel::ForEachChunk(FFiles.size(), 4096, [this](std::size_t ABegin, std::size_t AEnd) {
        for (std::size_t i = ABegin; i < AEnd; ++i) {
            if (i + PrefetchAhead < AEnd)
                PrefetchItem(FFiles[i + PrefetchAhead].get());
            FFiles[i]->SetIsRemoved(true);
        }
    });
    const std::size_t first = FGroupList.size();
    FGroupList.reserve(first + ADuplicateGroups.size());
    for (std::size_t g = 0; g < ADuplicateGroups.size(); ++g) {
        FGroupList.push_back(std::make_unique<TGroup>());
        FGroupList.back()->SetGroupNo(static_cast<int>(FGroupList.size()));
        FGroupList.back()->Files().reserve(ADuplicateGroups[g].Files.size());
    }
    Parallel::ForEachChunk(ADuplicateGroups.size(), 256, [&](std::size_t ABegin, std::size_t AEnd) {
        for (std::size_t g = ABegin; g < AEnd; ++g) {
            TGroup* group = FGroupList[first + g].get();
            for (TFileInfo* item : ADuplicateGroups[g].Files) {
                group->Add(item);  // no allocation: reserved above
                item->SetIsRemoved(false);
            }
        }
    });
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
        std::size_t Position = 0;
    };
    // Each group sized and named on its own, on all workers: its items are
    // cache misses.
    std::vector<TEntry> entries(FGroupList.size());
    Parallel::ForEachChunk(entries.size(), 256, [&](std::size_t ABegin, std::size_t AEnd) {
        for (std::size_t i = ABegin; i < AEnd; ++i) {
            std::unique_ptr<TGroup>& group = FGroupList[i];
            group->CalcSize();
            entries[i] = {group->Size(), group->Files().front()->FullName(), std::move(group), i};
        }
    });
    // Largest first; equal sizes by the full name of their first item, then
    // in the order they came in (a total order: the same as a stable sort).
    Parallel::SortTotal(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
        if (a.Size != b.Size)
            return a.Size > b.Size;
        if (const int order = QStringView(a.FirstName).compare(QStringView(b.FirstName)); order != 0)
            return order < 0;
        return a.Position < b.Position;
    });
    FGroupList.clear();
    for (TEntry& entry : entries) {
        entry.Group->SetGroupNo(static_cast<int>(FGroupList.size()) + 1);
        entry.Group->SetExpanded(true);
        FGroupList.push_back(std::move(entry.Group));
    }
}
