/*
 * Runs TSimilarFilesGrouper over fake items and checks which of them end up together, how many
 * pair tests that costs, and how progress, cancelling and exceptions behave. TFakeMode plays both
 * roles the grouper asks for, bucketer and similarity, with rules each test sets for itself.
 * Group() runs the grouper in a TBB arena of a chosen size and keeps only the file pointers, so
 * results of different worker counts can be compared directly with each other and with
 * BruteForce(). The call counter lives as long as its mode, so a test that reuses a mode clears it
 * before counting again.
 */
#include "ScanTestItems.h"
#include "uFileGrouper.h"

#pragma push_macro("emit")
#undef emit
#include <tbb/task_arena.h>
#pragma pop_macro("emit")

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

namespace
{
// Keys and pair test given as functions of the fake item's value.
class TFakeMode final : public IFileBucketer, public IFileSimilarity
{
public:
    // One key shared by every item puts all of them into a single bucket, so by default only
    // Similar decides who belongs together.
    std::function<QStringList(const TFakeItem&)> Keys = [](const TFakeItem&) { return QStringList{"*"}; };
    std::function<bool(const TFakeItem&, const TFakeItem&)> Similar = [](const TFakeItem& a, const TFakeItem& b) {
        return a.Value() == b.Value();
    };
    bool ByKey = false;
    // Atomic because the pair tests run on several workers at once, and some IsCancelled functions
    // read it meanwhile.
    std::atomic<long long> Calls{0};
    std::mutex PairsLock;
    std::multiset<std::pair<int, int>> Pairs;  // values of the tested pairs
    bool RecordPairs = false;

    // Set: the items are bucketed by this binary key instead of Keys.
    std::function<std::optional<TBinaryBucketKey>(const TFakeItem&)> BinaryKey;
    std::atomic<long long> BinaryKeyCalls{0};

    QStringList GetBucketKeys(const TFileInfo& AFile) override { return Keys(static_cast<const TFakeItem&>(AFile)); }
    // An empty std::function converts to false, so merely assigning BinaryKey switches the mode
    // from text keys to binary ones.
    bool HasBinaryBucketKeys() const override { return static_cast<bool>(BinaryKey); }
    bool GetBinaryBucketKey(const TFileInfo& AFile, TBinaryBucketKey& AKey) override
    {
        ++BinaryKeyCalls;
        const std::optional<TBinaryBucketKey> key = BinaryKey(static_cast<const TFakeItem&>(AFile));
        // Without a key AKey is left as it was, and the false answer tells the caller not to use
        // it.
        if (key)
            AKey = *key;
        return key.has_value();
    }

    bool AreSimilar(TFileInfo& A, TFileInfo& B) override
    {
        ++Calls;
        auto& a = static_cast<TFakeItem&>(A);
        auto& b = static_cast<TFakeItem&>(B);
        if (RecordPairs) {
            const std::lock_guard guard(PairsLock);
            Pairs.insert({std::min(a.Value(), b.Value()), std::max(a.Value(), b.Value())});
        }
        if (!Similar(a, b))
            return false;
        // Both items are marked only after a match. When ByKey is set the tests expect no call
        // here at all, so the marks they check then have to come from the grouper.
        A.SetHasDuplicate(true);
        B.SetHasDuplicate(true);
        return true;
    }

    bool SimilarByBucketKey() const override { return ByKey; }
};

class TFakeProgress final : public IProgress
{
public:
    std::function<bool()> IsCancelled = [] { return false; };
    std::mutex Lock;
    std::vector<double> Reports;

    void Report(double APercent) override
    {
        // Reports may arrive from several workers, and push_back on a shared vector needs the
        // lock. The tests read Reports only after Group() has returned.
        const std::lock_guard guard(Lock);
        Reports.push_back(APercent);
    }
    bool Cancelled() override { return IsCancelled(); }
};

using TPartition = std::vector<std::vector<TFileInfo*>>;

// Reduces each group to its file pointers. Comparing two results with == then also compares the
// order of the groups and of the files within them, not just who is with whom.
TPartition Partition(const std::vector<TDuplicateGroup>& AGroups)
{
    TPartition result;
    for (const TDuplicateGroup& g : AGroups)
        result.push_back(g.Files);
    return result;
}

TPartition Group(TFakeItems& AItems, TFakeMode& AMode, int AThreads, IProgress* AProgress = nullptr,
                 const TSimilarFilesGrouper::TTickSource& ATicks = {})
{
    // The arena caps how many threads work on the grouping, the calling one included. An exception
    // thrown inside execute() comes out of it again, which the failure tests rely on.
    tbb::task_arena arena(AThreads);
    return arena.execute([&] {
        return Partition(TSimilarFilesGrouper::BuildGroups(AItems.Items, AMode, AMode, AProgress, ATicks));
    });
}

// Connected sets of the similar pairs that share a key, found without the grouper.
TPartition BruteForce(TFakeItems& AItems, TFakeMode& AMode)
{
    const int n = static_cast<int>(AItems.Items.size());
    std::vector<int> parent(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        parent[static_cast<std::size_t>(i)] = i;
    // Follows parents up to the root without shortening the path: slow on long chains, but simple
    // enough to serve as a reference.
    auto find = [&](int x) {
        while (parent[static_cast<std::size_t>(x)] != x)
            x = parent[static_cast<std::size_t>(x)];
        return x;
    };
    QHash<QString, int> ids;
    std::vector<std::vector<int>> keys;
    for (auto& item : AItems.Owned) {
        std::vector<int> k;
        // Gives each distinct key a small number: a known key keeps its own, a new one gets the
        // current size of the table. Keys a, b, a become 0, 1, 0.
        for (const QString& key : AMode.Keys(*item))
            k.push_back(ids.insert(key, ids.value(key, static_cast<int>(ids.size()))).value());
        // set_intersection in shareKey needs both ranges sorted. A key listed twice does no harm
        // there, and an item without keys has an empty range and so shares nothing.
        std::sort(k.begin(), k.end());
        keys.push_back(std::move(k));
    }
    auto shareKey = [&](int i, int j) {
        const auto& a = keys[static_cast<std::size_t>(i)];
        const auto& b = keys[static_cast<std::size_t>(j)];
        std::vector<int> common;
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(common));
        return !common.empty();
    };
    // Each pair is tried once, lower index first. Joining two items that already have the same
    // root just assigns that root to itself.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (AMode.Similar(*AItems.Owned[static_cast<std::size_t>(i)], *AItems.Owned[static_cast<std::size_t>(j)])
                && shareKey(i, j))
                parent[static_cast<std::size_t>(find(j))] = find(i);
    // The root need not be the lowest index: with the pairs (0,2) and (1,2), 2 goes under 0 and
    // then 0 under 1, so the root is 1. Going through the map would therefore order the groups by
    // root; the list of roots in order of first member gives the order expected of the grouper.
    std::map<int, std::vector<TFileInfo*>> sets;
    std::vector<int> order;
    for (int i = 0; i < n; ++i) {
        auto& set = sets[find(i)];
        if (set.empty())
            order.push_back(find(i));
        set.push_back(AItems.Items[static_cast<std::size_t>(i)]);
    }
    TPartition result;
    for (int root : order)
        if (sets[root].size() >= 2)
            result.push_back(sets[root]);
    return result;
}
}

TEST(DisjointSet, UnionByRankAndFind)
{
    TDisjointSet set(5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(set.Find(i), i);
    set.UnionRoots(1, 2);
    EXPECT_EQ(set.Find(2), 1) << "on equal ranks the first argument becomes the root";
    set.UnionRoots(3, 1);
    EXPECT_EQ(set.Find(3), 1) << "the lower rank joins the higher";
    EXPECT_EQ(set.FindHint(3), 1);
    // Joining a root to itself must be harmless. Item 4 took part in no union and must still be
    // its own root.
    set.UnionRoots(1, 1);
    EXPECT_EQ(set.Find(4), 4);
}

TEST(FileGrouper, SimilarityIsTakenAsTransitive)
{
    TFakeItems items;
    for (int v : {0, 1, 2})
        items.Add(1, v);
    TFakeMode mode;
    // 0 and 2 differ by 2 and are not similar themselves; they meet only through 1, yet all three
    // must form one group.
    mode.Similar = [](const TFakeItem& a, const TFakeItem& b) { return std::abs(a.Value() - b.Value()) == 1; };
    const TPartition groups = Group(items, mode, 1);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], items.Items);
}

TEST(FileGrouper, ItemWithoutKeysJoinsNothing)
{
    TFakeItems items;
    for (int i = 0; i < 3; ++i)
        items.Add(1, 0);
    TFakeMode mode;
    mode.Keys = [](const TFakeItem& i) { return i.Name() == "f1" ? QStringList() : QStringList{"k"}; };
    const TPartition groups = Group(items, mode, 4);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], (std::vector<TFileInfo*>{items.Items[0], items.Items[2]}));
}

TEST(FileGrouper, BaseScannerGroupsEqualSizes)
{
    // The duplicate count is static and shared by all tests, so the exact count checked at the end
    // needs a fresh start.
    TFileInfo::Reset();
    // Adds nothing to TScanner, so its own keys and pair test are what is exercised. Sizes 1, 1,
    // 2, 3, 3 give two pairs, hence four duplicates, and the lone 2 stays unmarked.
    class TPlain final : public TScanner {} scanner;
    TFakeItems items;
    for (int size : {1, 1, 2, 3, 3})
        items.Add(size);
    const auto groups = TSimilarFilesGrouper::BuildGroups(items.Items, scanner, scanner, nullptr);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].Files, (std::vector<TFileInfo*>{items.Items[0], items.Items[1]}));
    EXPECT_EQ(groups[1].Files, (std::vector<TFileInfo*>{items.Items[3], items.Items[4]}));
    EXPECT_FALSE(items.Items[2]->HasDuplicate());
    EXPECT_EQ(TFileInfo::DuplicateCount(), 4);
}

TEST(FileGrouper, JoinedPairIsNotTestedAgain)
{
    TFakeItems items;
    items.Add(1, 7);
    items.Add(1, 7);
    TFakeMode mode;
    mode.Keys = [](const TFakeItem&) { return QStringList{"a", "b", "c"}; };
    EXPECT_EQ(Group(items, mode, 1).size(), 1u);
    EXPECT_EQ(mode.Calls.load(), 1) << "the later buckets see the pair joined";

    mode.Calls = 0;
    // With several workers the three buckets can be handled at the same time, before any of them
    // has joined the pair, so the count has an upper bound instead of an exact value.
    EXPECT_EQ(Group(items, mode, 16).size(), 1u);
    EXPECT_LE(mode.Calls.load(), 3) << "at most once per shared bucket";
}

TEST(FileGrouper, CancelledBeforeTheLoopFindsNothing)
{
    TFakeItems items;
    for (int i = 0; i < 10; ++i)
        items.Add(1, 0);
    TFakeMode mode;
    TFakeProgress progress;
    progress.IsCancelled = [] { return true; };
    EXPECT_TRUE(Group(items, mode, 4, &progress).empty());
    EXPECT_EQ(mode.Calls.load(), 0);
    EXPECT_TRUE(progress.Reports.empty()) << "no 100 % report";
}

TEST(FileGrouper, CancelledMidwayKeepsTheGroupsFoundSoFar)
{
    TFakeItems items;
    for (int i = 0; i < 6; ++i)
        items.Add(1, i / 2);  // pairs (0,1) (2,3) (4,5)
    TFakeMode mode;
    TFakeProgress progress;
    // Tying the stop to the number of tests instead of to time makes the outcome repeatable: one
    // worker tests items 0 and 1 first, they match, and the stop follows before the next pair.
    progress.IsCancelled = [&] { return mode.Calls.load() >= 1; };
    const TPartition groups = Group(items, mode, 1, &progress);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], (std::vector<TFileInfo*>{items.Items[0], items.Items[1]}));
    EXPECT_TRUE(progress.Reports.empty());
}

TEST(FileGrouper, AStopEndsALargeBucketAfterAtMostOneTestPerWorker)
{
    // One bucket of 3,000 items, no two alike: rows of thousands of tests,
    // each of which may read two whole files. The stop comes after the
    // 1,000th test; a worker may finish the test it is in, and starts no other.
    TFakeItems items;
    for (int i = 0; i < 3000; ++i)
        items.Add(1, i);
    // The bucket holds 3000 * 2999 / 2 = 4,498,500 pairs and its first row alone 2,999, so one
    // worker must notice the stop in the middle of a row.
    constexpr long long StopAfter = 1000;
    for (const int workers : {1, 4}) {
        TFakeMode mode;
        TFakeProgress progress;
        progress.IsCancelled = [&] { return mode.Calls.load() >= StopAfter; };
        EXPECT_TRUE(Group(items, mode, workers, &progress).empty());
        // The lower bound shows that the run was really stopped midway; without it a grouper that
        // tested nothing would pass too.
        EXPECT_GE(mode.Calls.load(), StopAfter);
        EXPECT_LE(mode.Calls.load(), StopAfter + workers) << workers << " workers";
    }
}

TEST(FileGrouper, WorkersWithinOneIntervalSendOneReport)
{
    // Three buckets of 46 items (1035 pairs each), one per worker; every
    // worker reaches 1024 pairs while the clock stands at 1000 ms.
    TFakeItems items;
    for (int i = 0; i < 3 * 46; ++i)
        items.Add(1, i);
    TFakeMode mode;
    mode.Keys = [](const TFakeItem& i) { return QStringList{QString::number(i.Value() / 46)}; };
    TFakeProgress progress;
    std::atomic<int> ticks{0};
    // Only the very first reading gives 0 and all later ones 1000, so the first report is due and
    // the other workers find no further interval elapsed.
    const auto clock = [&]() -> std::int64_t { return ticks++ == 0 ? 0 : 1000; };
    EXPECT_TRUE(Group(items, mode, 3, &progress, clock).empty());
    ASSERT_EQ(progress.Reports.size(), 2u);
    // 1024 of 3 * 1035 = 3105 pairs, about 32.98 %. The second report is the closing 100 %.
    EXPECT_DOUBLE_EQ(progress.Reports[0], 1024 * 100.0 / (3 * 1035));
    EXPECT_EQ(progress.Reports[1], 100.0);
}

TEST(FileGrouper, ReportsNeverExceed100)
{
    TFakeItems items;
    for (int i = 0; i < 300; ++i)
        items.Add(1, i);
    TFakeMode mode;
    // Every item in three buckets, listed twice in one of them.
    mode.Keys = [](const TFakeItem&) { return QStringList{"a", "b", "b", "c"}; };
    TFakeProgress progress;
    std::atomic<std::int64_t> now{0};
    // Each reading is a second later than the one before, so the clock never holds a report back
    // and as many as possible are checked.
    const auto clock = [&] { return now += 1000; };
    Group(items, mode, 8, &progress, clock);
    // Makes sure the loop below has something to check.
    ASSERT_GT(progress.Reports.size(), 10u);
    for (double r : progress.Reports)
        EXPECT_LE(r, 100.0);
    EXPECT_EQ(progress.Reports.back(), 100.0);
}

TEST(FileGrouper, SimilarityFailureReachesTheCaller)
{
    TFakeItems items;
    for (int i = 0; i < 2000; ++i)
        items.Add(1, i);
    TFakeMode mode;
    mode.Keys = [](const TFakeItem& i) { return QStringList{QString::number(i.Value() % 50)}; };
    // Value 777 falls into bucket 27 (777 % 50) with 39 others. The exception starts on whichever
    // worker tests it and must cross the parallel loop to reach the test.
    mode.Similar = [](const TFakeItem& a, const TFakeItem&) -> bool {
        if (a.Value() == 777)
            throw std::runtime_error("read failed");
        return false;
    };
    EXPECT_THROW(Group(items, mode, 8), std::runtime_error);
}

TEST(FileGrouper, SamePartitionForOneAndSixteenWorkers)
{
    // Non-transitive similarity over overlapping keys, with buckets large
    // enough to be shared by several workers.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> value(0, 3000);
    TFakeItems items;
    for (int i = 0; i < 4000; ++i)
        items.Add(1, value(random));
    TFakeMode mode;
    mode.Keys = [](const TFakeItem& i) {
        // Two rows of ranges shifted by 300, so neighbours at a border still meet: 599 gives "0"
        // and "1+", 600 gives "1" and "1+". The plus sign keeps the rows apart; without it 350 and
        // 700 would share the key "1".
        return QStringList{QString::number(i.Value() / 600), QString::number((i.Value() + 300) / 600) + "+"};
    };
    mode.Similar = [](const TFakeItem& a, const TFakeItem& b) {
        // 2, 3 and 4 chain together (sums 5 and 7) although 2 and 4 are not similar, while 4 and 5
        // (sum 9) are cut apart. Two items of value 3 are not similar either (sum 6) and meet only
        // through a 2 or a 4.
        return std::abs(a.Value() - b.Value()) <= 1 && (a.Value() + b.Value()) % 3 != 0;
    };
    const TPartition one = Group(items, mode, 1);
    const TPartition sixteen = Group(items, mode, 16);
    EXPECT_GT(one.size(), 100u);
    EXPECT_EQ(one, sixteen);
    EXPECT_EQ(one, BruteForce(items, mode));
}

TEST(FileGrouper, EqualityKeyBucketIsJoinedWithoutPairTests)
{
    TFileInfo::Reset();
    TFakeItems items;
    // Tested in pairs, this bucket would need about five billion calls. With ByKey set it has to
    // become a group as it stands.
    for (int i = 0; i < 100000; ++i)
        items.Add(4096);
    items.Add(1);
    TFakeMode mode;
    mode.Keys = [](const TFakeItem& i) { return QStringList{QString::number(i.Size())}; };
    mode.ByKey = true;
    TFakeProgress progress;
    const TPartition groups = Group(items, mode, 16, &progress);
    EXPECT_EQ(mode.Calls.load(), 0);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size(), 100000u);
    EXPECT_EQ(groups[0].front(), items.Items.front());
    EXPECT_EQ(TFileInfo::DuplicateCount(), 100000);
    EXPECT_FALSE(items.Items.back()->HasDuplicate());
    EXPECT_EQ(progress.Reports.back(), 100.0);
}

TEST(FileGrouper, EqualityKeysGiveThePairwisePartition)
{
    std::mt19937 random(99);
    std::uniform_int_distribution<int> value(0, 500);
    TFakeItems items;
    for (int i = 0; i < 20000; ++i)
        items.Add(1, value(random));
    TFakeMode mode;
    // Items whose key is answered twice must still be one item, and an item
    // alone in its bucket (value 1000) is no duplicate.
    items.Add(1, 1000);
    // 15 gives "2" twice, 16 gives "2" and "v16". Sharing a key here means exactly what Similar
    // tests, and that agreement is what lets the run by key be compared with the pairwise one.
    mode.Keys = [](const TFakeItem& i) {
        const QString k = QString::number(i.Value() / 7);
        return i.Value() % 2 ? QStringList{k, k} : QStringList{k, "v" + QString::number(i.Value())};
    };
    mode.Similar = [](const TFakeItem& a, const TFakeItem& b) {
        return a.Value() / 7 == b.Value() / 7 || a.Value() == b.Value();
    };
    const TPartition pairwise = Group(items, mode, 8);
    mode.ByKey = true;
    // The pairwise run has counted its tests in the same mode; the zero expected below is about
    // the two runs by key alone.
    mode.Calls = 0;
    const TPartition byKey1 = Group(items, mode, 1);
    const TPartition byKey16 = Group(items, mode, 16);
    EXPECT_EQ(mode.Calls.load(), 0);
    EXPECT_EQ(pairwise, byKey1);
    EXPECT_EQ(byKey1, byKey16);
    EXPECT_FALSE(items.Items.back()->HasDuplicate());
}

TEST(FileGrouper, NoItemsNoGroups)
{
    TFakeItems items;
    TFakeMode mode;
    TFakeProgress progress;
    EXPECT_TRUE(Group(items, mode, 2, &progress).empty());
}

// A binary key from a value: the first four bytes (the head the grouper
// sorts by) from AHead, the last one from ATail.
TBinaryBucketKey KeyOf(int AHead, int ATail)
{
    // The bytes between head and tail stay zero, so keys differ only in those two. Each argument
    // is cut to eight bits; the callers stay below 256, the largest tail being 899 / 5 = 179.
    TBinaryBucketKey key{};
    key[0] = static_cast<std::uint8_t>(AHead);
    key[39] = static_cast<std::uint8_t>(ATail);
    return key;
}

TEST(FileGrouper, BinaryKeysGiveTheSamePartitionAsTheirText)
{
    // Few heads, so most keys that meet on the head differ only in their
    // last byte; some items have no key; similarity by key and pairwise.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> value(0, 899);
    TFakeItems items;
    for (int i = 0; i < 6000; ++i)
        items.Add(1, value(random));
    const auto binary = [](const TFakeItem& i) -> std::optional<TBinaryBucketKey> {
        if (i.Value() % 97 == 0)
            return std::nullopt;
        // 10 and 13 get the same key (head 1, tail 2). 10 and 11 are similar, since both give 2
        // when divided by 5, but their heads are 1 and 2, so they share no bucket and must not be
        // joined directly.
        return KeyOf(i.Value() % 3, i.Value() / 5);
    };
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "joined by key" : "tested in pairs");
        TFakeMode text;
        text.Keys = [&binary](const TFakeItem& i) {
            const std::optional<TBinaryBucketKey> key = binary(i);
            // Hexadecimal text of the whole key: two texts are equal exactly when the bytes are,
            // and an item without a binary key gets an empty list.
            return key ? QStringList{QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(key->data()),
                                                                    static_cast<qsizetype>(key->size())).toHex())}
                       : QStringList();
        };
        text.Similar = [](const TFakeItem& a, const TFakeItem& b) { return a.Value() / 5 == b.Value() / 5; };
        text.ByKey = byKey;
        TFakeMode packed;
        // Keys keeps its default here, one bucket for everything. A grouper that asked for text
        // keys in spite of BinaryKey would return a different partition.
        packed.BinaryKey = binary;
        packed.Similar = text.Similar;
        packed.ByKey = byKey;
        const TPartition expected = Group(items, text, 4);
        EXPECT_GT(expected.size(), 100u);
        EXPECT_EQ(Group(items, packed, 1), expected);
        EXPECT_EQ(Group(items, packed, 16), expected);
        // BruteForce reads only Keys and Similar, so it has to be given the text mode.
        EXPECT_EQ(expected, BruteForce(items, text));
    }
}

TEST(FileGrouper, BinaryKeysThatShareOnlyTheirHeadJoinNothing)
{
    TFileInfo::Reset();
    TFakeItems items;
    for (int tail : {1, 2, 3, 2})
        items.Add(1, tail);
    TFakeMode mode;
    // All four keys have head 9 and their tails are 1, 2, 3, 2, so only the items at index 1 and 3
    // have equal keys.
    mode.BinaryKey = [](const TFakeItem& i) { return std::optional(KeyOf(9, i.Value())); };
    mode.ByKey = true;
    const TPartition groups = Group(items, mode, 2);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0], (std::vector<TFileInfo*>{items.Items[1], items.Items[3]}));
    EXPECT_EQ(TFileInfo::DuplicateCount(), 2);
    EXPECT_EQ(mode.Calls.load(), 0) << "a bucket of one key is a group without pair tests";
}

TEST(FileGrouper, AKeyThatCannotBeReadFailsTheGroupingOnEveryWorkerCount)
{
    // Keys are read on the workers, in the first pass or when a run of one
    // head is checked again: either failure reaches the caller.
    TFakeItems items;
    for (int i = 0; i < 10000; ++i)
        items.Add(1, i);
    for (const bool secondRead : {false, true}) {
        SCOPED_TRACE(secondRead ? "on the second read" : "on the first read");
        for (const int workers : {1, 16}) {
            TFakeMode mode;
            mode.ByKey = true;
            // Made anew for each run, so that the first read of item 7777 sees 0 and returns its
            // key, and the next one throws. In the first-read case the condition is settled before
            // the counter is touched.
            std::atomic<int> reads{0};
            mode.BinaryKey = [&](const TFakeItem& i) -> std::optional<TBinaryBucketKey> {
                if (i.Value() == 7777 && (!secondRead || reads.fetch_add(1) > 0))
                    throw std::runtime_error("digest unreadable");
                // 200 heads for 10,000 items leave 50 with each head, so item 7777 stands in a run
                // of equal heads and its key is read a second time.
                return KeyOf(i.Value() % 200, 0);
            };
            EXPECT_THROW(Group(items, mode, workers), std::runtime_error);
        }
    }
}
