#pragma once

#include "uScanTypes.Scanner.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// Union-find over the positions 0..N-1. Find and UnionRoots change the set and
// must run under the caller's lock; FindHint only reads and may run at any
// time: a stale answer can only make two joined positions look separate.
class TDisjointSet
{
public:
    explicit TDisjointSet(int ACount);

    int Find(int X);
    int FindHint(int X) const;
    void UnionRoots(int RootA, int RootB);
    int Count() const { return FCount; }

private:
    int FCount;
    std::unique_ptr<std::atomic<int>[]> FParent;
    std::vector<std::uint16_t> FRank;
};

// The items of one group of duplicates, in ascending input position.
struct TDuplicateGroup
{
    std::vector<TFileInfo*> Files;
};

// Turns items into groups of similar items: only items sharing a bucket key
// are compared, similar pairs are joined, and a group is a connected set.
class TSimilarFilesGrouper final
{
public:
    // Milliseconds of a monotonic clock; replaceable so tests control time.
    using TTickSource = std::function<std::int64_t()>;

    // The groups are ordered by the input position of their first item, so
    // the answer does not depend on the number of workers. A cancelled run
    // answers the groups joined so far. An exception from the bucketer or the
    // similarity test stops the run and is raised again on the calling thread.
    static std::vector<TDuplicateGroup> BuildGroups(std::span<TFileInfo* const> AFiles, IFileBucketer& ABucketer,
                                                    IFileSimilarity& ASimilarity, IProgress* AProgress,
                                                    const TTickSource& ATickCount = {});

    TSimilarFilesGrouper() = delete;
};
