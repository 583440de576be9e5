// Result list speed: sorting and filtering 10^5 and 10^6 items in groups of
// three, in the table and the tree view, by a number and by a text column.

#include "qvlSearchFilter.h"
#include "uAppSettings.h"
#include "uScanEngine.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>

namespace
{
using namespace std::chrono_literals;

// An item with no file behind it: the constructor writes the inherited fields directly and marks
// the item ready, as no scanner analyses it here.
class TBenchItem final : public TFileInfo
{
public:
    TBenchItem(const QString& APath, const QString& AName, std::int64_t ASize, const QDateTime& AModified)
    {
        FPath = APath;
        FName = AName;
        FSize = ASize;
        FModified = AModified;
        SetReady(true);
    }
    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override
    {
        // Only the name has a value; any other attribute gives an empty QVariant.
        return AAttr == atName ? QVariant(FName) : QVariant();
    }
};

// The index is taken as group % 8 below, so the modulus has to follow the number of entries.
const char* const Extensions[] = {".jpg", ".png", ".txt", ".mp3", ".zip", ".mov", ".dat", ".pdf"};

// One engine per size, built once: N items in random order, grouped by three.
TScanEngine& EngineWith(int ACount)
{
    // The engines live until the program ends, and the benchmarks of one size share one. Filter,
    // sort order and expanded groups left by one benchmark are therefore what the next one finds.
    static std::map<int, std::unique_ptr<TScanEngine>> engines;
    // The first use of a count inserts an empty pointer here, which is why the next test tells a
    // new engine from a built one.
    auto& engine = engines[ACount];
    if (engine)
        return *engine;
    engine = std::make_unique<TScanEngine>(0ms);
    engine->Registry().AddScanner(cmSHA256, ScannerClass<TScanner>());
    engine->SetScanMode(cmSHA256);
    engine->Progress().SetStatus(ssScanFolders);
    // A fixed seed, so repeated runs of the same program work on the same items and their times
    // can be compared.
    std::mt19937 random(42);
    std::vector<QString> folders;
    // The set number repeats after 37 folders: f = 38 gives /data/set1/folder38/. The search
    // pattern in Filter relies on these names.
    for (int f = 0; f < 1000; ++f)
        folders.push_back(QStringLiteral("/data/set%1/folder%2/").arg(f % 37).arg(f));
    const QDateTime base(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < ACount; ++i) {
        // Items 3, 4 and 5 all fall into group 1 and share the extension .png, while the folder,
        // the date and the number in the name are drawn for each item.
        const int group = i / 3;
        const QString name = QStringLiteral("File_%1_%2%3")
                                 .arg(random() % 100000)
                                 .arg(i)
                                 .arg(QLatin1String(Extensions[group % 8]));
        engine->AddFile(std::make_unique<TBenchItem>(folders[random() % folders.size()], name,
                                                     1000 + (group * 7919) % 100000,
                                                     base.addSecs(static_cast<qint64>(random() % 100000000))));
    }
    // Rounded up so that a remainder gets a group too: 100,000 items need 33,334 groups, the last
    // with a single item.
    std::vector<TDuplicateGroup> groups(static_cast<std::size_t>((ACount + 2) / 3));
    // The engine keeps the items and the groups only point to them. IndexInList must follow the
    // order of adding, or the groups would not match the i / 3 used for the names.
    for (const auto& item : engine->AllFiles())
        groups[static_cast<std::size_t>(item->IndexInList() / 3)].Files.push_back(item.get());
    engine->AssignGroups(groups);
    engine->FinishGroups();
    engine->Results().SetFilterCategory(CategoryAll);
    return *engine;
}

void Sort(benchmark::State& AState, TSupportedAttribute AAttr, TViewMode AView)
{
    AppSettings().SetViewMode(AView);
    TScanEngine& engine = EngineWith(static_cast<int>(AState.range(0)));
    // Filtering happens before the timed loop, so the passes measure sorting alone.
    engine.Results().ApplyFilter();
    bool descending = false;
    for (auto _ : AState) {
        // Alternate the direction so that every pass really reorders.
        descending = !descending;
        // The first pass sorts descending, the second ascending, and so on; the state has to be
        // set before UpdateSort puts it into effect.
        engine.Results().ResetSortState(AAttr, descending ? soDesc : soAsc, AView);
        engine.Results().UpdateSort();
        benchmark::DoNotOptimize(engine.Results().FilteredFiles().data());
    }
    AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

void BM_SortTableBySize(benchmark::State& AState) { Sort(AState, atSize, vmTable); }
void BM_SortTableByName(benchmark::State& AState) { Sort(AState, atName, vmTable); }
void BM_SortTreeByModified(benchmark::State& AState) { Sort(AState, atModified, vmTree); }

void Filter(benchmark::State& AState, int ACategory, bool ASearch, TViewMode AView, bool ACollapsed)
{
    AppSettings().SetViewMode(AView);
    TScanEngine& engine = EngineWith(static_cast<int>(AState.range(0)));
    // Set for every group on every call, because the engine is shared and an earlier benchmark may
    // have left the groups collapsed.
    for (const auto& group : engine.GroupList())
        group->SetExpanded(!ACollapsed);
    engine.Results().SetFilterCategory(ACategory);
    // Of the folder names, set1 and set10 to set19 fit this pattern: 11 of 37 sets, or 297 of the
    // 1000 folders. The pattern counts only while FActive is set.
    GlobalSearchFilter().SetFileNamePattern(QStringLiteral("*/set1*/*"));
    GlobalSearchFilter().FActive = ASearch;
    for (auto _ : AState) {
        engine.Results().ApplyFilter();
        benchmark::DoNotOptimize(engine.Results().Files().data());
    }
    // The search filter is global and the engine shared, so both go back to showing everything;
    // otherwise a later sort benchmark would run on a shortened list.
    GlobalSearchFilter().FActive = false;
    engine.Results().SetFilterCategory(CategoryAll);
    AState.SetItemsProcessed(AState.iterations() * AState.range(0));
}

void BM_FilterAll(benchmark::State& AState) { Filter(AState, CategoryAll, false, vmTable, false); }
void BM_FilterPictures(benchmark::State& AState) { Filter(AState, 5, false, vmTable, false); }
void BM_FilterSearch(benchmark::State& AState) { Filter(AState, CategoryAll, true, vmTable, false); }
void BM_FilterTreeCollapsed(benchmark::State& AState) { Filter(AState, CategoryAll, false, vmTree, true); }
}

// The argument is the item count, which EngineWith uses as its key: all these benchmarks together
// build just two engines.
BENCHMARK(BM_SortTableBySize)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortTableByName)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortTreeByModified)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterAll)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterPictures)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterSearch)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterTreeCollapsed)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
