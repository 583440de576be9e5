// The result list: category and search filter, sorting and statistics.

#include "uResultList.h"

#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "qvlSearchFilter.h"
#include "uParallel.h"
#include "uScanEngine.Internal.h"
#include "uScanProgress.h"
#include "uScannerRegistry.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <unordered_set>

using namespace ScanEngineInternal;

namespace
{
// The extension lists of the result categories 2 to 6, tested in this order;
// the first that holds an extension decides (".MP2" is music, not video).
struct TCategoryList
{
    int Category;
    const char* Extensions;
};

constexpr std::array<TCategoryList, 5> CategoryLists{{
    {2, "*.7Z;*.ACE;*.ALZ;*.ARC;*.ARJ;*.BZ2;*.CAB;*.JAR;*.LZH;*.PAK;*.RAR;*.AT3;*.TGZ;*.TAR;*.GZ;*.UHA;*.ZIP;*.ZIPX;"},
    {3, "*.MDB;*.ADP;*.MDA;*.MDE;*.ADE;*.XL;*.XLA;*.XLS;*.XLSX;*.XLT;*.XLM;*.XLC;*.XLW;*.PPS;*.PPT;*.PPTX;*.DOC;"
        "*.DOCX;*.WRI;*.CSV;*.ODT;*.ODS;*.ODG;*.ODP;*.ODM;*.ODF;*.PDF;*.TXT;*.RTF;"},
    {4, "*.AAC;*.AC3;*.AIFF;*.APE;*.AU;*.DSD;*.FLAC;*.M4A;*.M4P;*.MID;*.MO3;*.MP2;*.MP3;*.MP3PRO;*.MPC;*.OGG;*.RA;"
        "*.RM;*.TTA;*.WAV;*.WEBM;*.WMA;"},
    {5, "*.3FR;*.AI;*.ANI;*.APNG;*.ARI;*.ARW;*.ASTC;*.AVCI;*.AVCS;*.AVIF;*.AVIFS;*.AXR;*.BAY;*.BMP;*.BW;*.CAP;*.CDR;"
        "*.CIN;*.CPT;*.CR2;*.CR3;*.CRW;*.CUR;*.DCM;*.DCR;*.DCS;*.DCX;*.DDS;*.DIB;*.DIC;*.DICOM;*.DJVU;*.DNG;*.DRF;"
        "*.DXO;*.EIP;*.EMF;*.ERF;*.EXIF;*.EXR;*.FFF;*.FITS;*.GIF;*.HDP;*.HDR;*.HEIC;*.HEICS;*.HEIF;*.HEIFS;*.HIF;"
        "*.ICNS;*.ICO;*.ICON;*.IFF;*.IIQ;*.J2C;*.J2K;*.JFIF;*.JIF;*.JP2;*.JPC;*.JPE;*.JPEG;*.JPF;*.JPG;*.JPS;*.JXL;"
        "*.JXR;*.K25;*.KDC;*.KTX;*.MEF;*.MNG;*.MOS;*.MPO;*.MRW;*.NEF;*.NRW;*.ORF;*.ORI;*.PBM;*.PCD;*.PCT;*.PCX;*.PDD;"
        "*.PEF;*.PGM;*.PIC;*.PICT;*.PNG;*.PNM;*.PNS;*.PPM;*.PSB;*.PSD;*.PSP;*.PTX;*.PVR;*.PXN;*.QTIF;*.RAF;*.RAW;"
        "*.RGB;*.RLE;*.RW2;*.RWL;*.SGI;*.SID;*.SR2;*.SRF;*.SRW;*.SVG;*.SVGZ;*.TGA;*.TIF;*.TIFF;*.V2;*.WBMP;*.WDP;"
        "*.WEBP;*.WMF;*.WMP;*.X3F;*.XCF;*.XPM;*.XWD;*.YUV;"},
    {6, "*.3GP;*.MP4;*.SWF;*.FLA;*.FLV;*.MKV;*.MPEG;*.MPG;*.M1V;*.MP2;*.MPA;*.MPE;*.MOV;*.AVI;*.WMV;*.DIVX;*.XVID;"
        "*.M2TS;"},
}};

// Every listed extension (".JPG") with the first category that lists it.
const QHash<QString, int>& CategoryIndex()
{
    static const QHash<QString, int> index = [] {
        QHash<QString, int> result;
        for (const TCategoryList& list : CategoryLists) {
            for (const QString& entry : QString::fromLatin1(list.Extensions).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
                const QString extension = entry.mid(1);  // without the "*"
                if (!result.contains(extension))
                    result.insert(extension, list.Category);
            }
        }
        return result;
    }();
    return index;
}

void AppendVisible(std::vector<TFileInfo*>& AVisible, TFileInfo* AItem, TViewMode AView,
                   std::unordered_set<int>& AShownGroups)
{
    if (AView == vmTable) {
        AVisible.push_back(AItem);
        return;
    }
    // Tree view: a collapsed group shows only its first row.
    const TGroup* group = AItem->Group();
    if ((group != nullptr && group->Expanded()) || AShownGroups.insert(AItem->GroupNo()).second)
        AVisible.push_back(AItem);
}

int Sign(std::int64_t a, std::int64_t b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// What the result sort orders by: the item's key, its group number and its
// position before the sort.
template <typename TKey>
struct TSortEntry
{
    TKey Key;
    int Group;
    int Position;
};

struct TSortRule
{
    bool ByGroup;         // tree view: group numbers first
    bool Descending;      // the key, reversed
    bool GroupsReversed;  // tree view sorted by the group column, descending
};

template <typename TKey, typename TCompare>
void SortEntries(std::vector<TSortEntry<TKey>>& AEntries, const TSortRule& ARule, const TCompare& ACompare)
{
    Parallel::SortTotal(AEntries.begin(), AEntries.end(), [&](const TSortEntry<TKey>& a, const TSortEntry<TKey>& b) {
        int r = 0;
        if (ARule.ByGroup) {
            r = Sign(a.Group, b.Group);
            if (ARule.GroupsReversed)
                r = -r;
        }
        if (r == 0) {
            r = ACompare(a.Key, b.Key);
            if (ARule.Descending)
                r = -r;
        }
        return r != 0 ? r < 0 : a.Position < b.Position;
    });
}

// The comparison of items when no scanner is registered.
TScanner& BaseScanner()
{
    static TScanner scanner;
    return scanner;
}
}

int ResultCategoryOf(const QString& AExtension)
{
    const QString upper = AExtension.toUpper();
    // An extension holding ";" or "*" could only match the list texts across
    // entries; keep the plain substring test for those.
    if (upper.contains(QLatin1Char(';')) || upper.contains(QLatin1Char('*'))) {
        const QString needle = QLatin1Char('*') + upper + QLatin1Char(';');
        for (const TCategoryList& list : CategoryLists)
            if (QString::fromLatin1(list.Extensions).contains(needle))
                return list.Category;
        return CategoryOther;
    }
    const auto& index = CategoryIndex();
    const auto it = index.constFind(upper);
    return it == index.cend() ? CategoryOther : it.value();
}

TResultList::TResultList(const TFileList& AItems, TScanProgress& AProgress, TScannerRegistry& ARegistry,
                         const std::shared_ptr<const IUserOptions>& AOptions)
    : FItems(AItems), FProgress(AProgress), FRegistry(ARegistry), FUserOptions(AOptions)
{
}

// ---- Filter ----

void TResultList::ApplyFilter()
{
    FDataGuid = QUuid::createUuid();
    FFilteredFiles.clear();
    FVisibleFiles.clear();
    GuardedVoid("Failed to apply file type filter", [this] {
        const TViewMode view = FUserOptions->ViewMode();
        const TSearchFilterCondition& search = GlobalSearchFilter();
        const bool searching = search.FActive;
        const int wanted = FFilterCategory;

        // The category and search tests only read the items: they run in
        // parallel, and the pass below keeps the list's order.
        enum : std::uint8_t { OtherCategory, CategoryOnly, Passes };
        std::vector<std::uint8_t> verdicts(FItems.size(), OtherCategory);
        Parallel::ForEachItemIn(FItems.size(), [&](std::size_t i) {
            const TFileInfo& item = *FItems[i];
            if (wanted != CategoryAll && ResultCategoryOf(item.Extension()) != wanted)
                return;
            verdicts[i] = CategoryOnly;
            if (searching) {
                QString path = item.DisplayPath();
                if (!path.endsWith(QLatin1Char('/')))
                    path += QLatin1Char('/');
                if (!search.DoesMatch(path + item.Name(), item.Size(), item.Modified(),
                                      static_cast<std::uint32_t>(std::max(0, item.GroupNo()))))
                    return;
            }
            verdicts[i] = Passes;
        });

        std::unordered_set<int> shownGroups;
        FFilteredFiles.reserve(FItems.size());
        for (std::size_t i = 0; i < FItems.size(); ++i) {
            TFileInfo* item = FItems[i].get();
            item->SetIsVisible(verdicts[i] != OtherCategory);
            // Also false for an item removed from the results; an item the
            // search leaves out keeps its visible flag.
            if (!item->IsVisible() || verdicts[i] != Passes)
                continue;
            item->SetIndexInList(static_cast<int>(FFilteredFiles.size()));
            FFilteredFiles.push_back(item);
            AppendVisible(FVisibleFiles, item, view, shownGroups);
        }
        // The rules' group and folder facts describe the filtered items.
        FSelectionRules.ResetInfo();
    });
}

void TResultList::UpdateFilter(bool AUpdateSorting)
{
    ApplyFilter();
    if (AUpdateSorting)
        UpdateSort();
    SendResultSetChanged();
}

void TResultList::SetFilterCategory(int AValue)
{
    if (AValue == FFilterCategory)
        return;
    FFilterCategory = AValue;
    UpdateFilter(true);
}

void TResultList::BuildVisibleList(TViewMode AView)
{
    if (AView == vmTable) {
        FVisibleFiles = FFilteredFiles;
        return;
    }
    FVisibleFiles.clear();
    std::unordered_set<int> shownGroups;
    for (TFileInfo* item : FFilteredFiles)
        AppendVisible(FVisibleFiles, item, AView, shownGroups);
}

void TResultList::SendResultSetChanged()
{
    Synchronize([] { TMessageManager::DefaultManager().Send<TResultSetChanged>(nullptr); });
}

// ---- Sort ----

void TResultList::UpdateSort()
{
    FProgress.SetStatus(ssSorting);
    GuardedVoid("Failed to update sort", [this] {
        const TViewMode view = FUserOptions->ViewMode();
        TScanner* scanner = FRegistry.CurrentScanner();
        TScanner& comparer = scanner ? *scanner : BaseScanner();
        const TSupportedAttribute attr = FSortAttribute;
        const bool descending = FSortOrder == soDesc;

        // One key per item: a text attribute is converted once, not in every
        // comparison. The keys only read their items: they are made on all
        // workers. The position before the sort breaks ties, so equal items
        // keep their order in both directions and the order is total.
        const bool byGroup = view == vmTree;
        const std::size_t count = FFilteredFiles.size();
        std::vector<TAttributeSortKey> made(count);
        std::vector<int> groups(byGroup ? count : 0);
        Parallel::ForEachItemIn(count, [&](std::size_t i) {
            made[i] = comparer.AttributeSortKey(*FFilteredFiles[i], attr);
            if (byGroup)
                groups[i] = FFilteredFiles[i]->GroupNo();
        });
        // Numbers, the common case, sort in compact entries; a text key
        // among them takes every key in full.
        const bool texts = std::any_of(made.begin(), made.end(), [](const TAttributeSortKey& AKey) { return AKey.IsText; });
        std::vector<TSortEntry<std::int64_t>> numbers;
        std::vector<TSortEntry<TAttributeSortKey>> keys;
        if (texts)
            keys.reserve(count);
        else
            numbers.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const int group = byGroup ? groups[i] : 0;
            const int position = static_cast<int>(i);
            if (texts)
                keys.push_back({std::move(made[i]), group, position});
            else
                numbers.push_back({made[i].Number, group, position});
        }
        std::vector<TAttributeSortKey>().swap(made);
        const TSortRule rule{byGroup, descending, byGroup && descending && attr == atGroup};
        const std::vector<TFileInfo*> before = FFilteredFiles;
        const auto reorder = [&](const auto& AEntries) {
            Parallel::ForEachItemIn(AEntries.size(), [&](std::size_t i) {
                TFileInfo* item = before[static_cast<std::size_t>(AEntries[i].Position)];
                FFilteredFiles[i] = item;
                item->SetIndexInList(static_cast<int>(i));
            });
        };
        if (keys.empty()) {
            SortEntries(numbers, rule, [](std::int64_t a, std::int64_t b) { return Sign(a, b); });
            reorder(numbers);
        } else {
            SortEntries(keys, rule, &TAttributeSortKey::Compare);
            reorder(keys);
        }
        BuildVisibleList(view);
    });
    // Also after a failure: a status left at "sorting" would refuse every
    // later scan.
    FProgress.SetStatus(ssIdle);
}

void TResultList::SortResults(TSupportedAttribute AAttr, TSortOrder AOrder)
{
    GuardedVoid("Failed to sort results", [&] {
        const TViewMode view = FUserOptions->ViewMode();
        if (AAttr == FSortAttribute && AOrder == FSortOrder && view == FSortView)
            return;
        FSortOrder = AOrder;
        FSortAttribute = AAttr;
        FSortView = view;
        UpdateSort();
        SendResultSetChanged();
    });
}

void TResultList::ResetSortState(TSupportedAttribute AAttr, TSortOrder AOrder, TViewMode AView)
{
    FSortAttribute = AAttr;
    FSortOrder = AOrder;
    FSortView = AView;
}

// ---- Statistics ----

TResultStats TResultList::GetResultStats() const
{
    TResultStats stats{};
    GuardedVoid("Failed to calculate results statistics", [&] {
        std::vector<std::uint8_t> categories(FFilteredFiles.size());
        Parallel::ForEachItemIn(FFilteredFiles.size(), [&](std::size_t i) {
            categories[i] = static_cast<std::uint8_t>(ResultCategoryOf(FFilteredFiles[i]->Extension()));
        });
        for (std::size_t i = 0; i < FFilteredFiles.size(); ++i) {
            TResultStat& stat = stats[categories[i] - 1u];
            ++stat.Count;
            stat.Size += FFilteredFiles[i]->Size();
        }
        // Shares of all items found, not of the filtered ones.
        const auto total = static_cast<double>(FItems.size());
        for (std::size_t c = 1; c < stats.size(); ++c)
            stats[c].Percent = FItems.empty() ? 0.0 : static_cast<double>(std::int64_t{stats[c].Count} * 100) / total;
    });
    return stats;
}

// ---- The lists ----

TSelectionInfo TResultList::Selection() const
{
    return SelectionRules::SelectionInfo(FFilteredFiles);
}

bool TResultList::HasSelectedItems() const
{
    return SelectionRules::HasSelectedItems(FFilteredFiles);
}

QStringList TResultList::FoundPaths()
{
    GuardedVoid("Failed to get found paths", [this] {
        if (!NeedUpdateInfo(FoundPathsMark))
            return;
        // Folders that differ only in letter case are different folders.
        QSet<QString> unique;
        for (const TFileInfo* item : FFilteredFiles)
            unique.insert(item->DisplayPath());
        QStringList paths(unique.cbegin(), unique.cend());
        std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
            const int caseless = a.compare(b, Qt::CaseInsensitive);
            return caseless != 0 ? caseless < 0 : a < b;
        });
        FPaths = std::move(paths);
        SetNeedUpdateInfo(FoundPathsMark, false);
    });
    return FPaths;
}

void TResultList::ClearLists()
{
    FFilteredFiles.clear();
    FVisibleFiles.clear();
}

void TResultList::Forget()
{
    ClearLists();
    FCurrentItem = nullptr;
    FCurrentPair = {nullptr, nullptr};
    FSelectionRules.ResetInfo();
}
