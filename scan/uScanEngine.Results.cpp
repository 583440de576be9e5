// The result list: category and search filter, sorting, statistics and the
// viewer commands of the result screen.

#include "uScanEngine.h"

#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "qvlSearchFilter.h"
#include "uAppSettings.h"
#include "uPreviewGenerator.h"
#include "uParallel.h"
#include "uScanEngine.Internal.h"

#include <QImage>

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

// ---- Filter ----

void TScanEngine::ApplyFilter()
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
        std::vector<std::uint8_t> verdicts(FFiles.size(), OtherCategory);
        Parallel::ForEachItemIn(FFiles.size(), [&](std::size_t i) {
            const TFileInfo& item = *FFiles[i];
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
        FFilteredFiles.reserve(FFiles.size());
        for (std::size_t i = 0; i < FFiles.size(); ++i) {
            TFileInfo* item = FFiles[i].get();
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

void TScanEngine::UpdateFilter(bool AUpdateSorting)
{
    ApplyFilter();
    if (AUpdateSorting)
        UpdateSort();
    SendResultSetChanged();
}

void TScanEngine::SetFilterCategory(int AValue)
{
    if (AValue == FFilterCategory)
        return;
    FFilterCategory = AValue;
    UpdateFilter(true);
}

void TScanEngine::BuildVisibleList(TViewMode AView)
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

void TScanEngine::SendResultSetChanged()
{
    Synchronize([] { TMessageManager::DefaultManager().Send<TResultSetChanged>(nullptr); });
}

// ---- Sort ----

void TScanEngine::UpdateSort()
{
    SetStatus(ssSorting);
    GuardedVoid("Failed to update sort", [this] {
        const TViewMode view = FUserOptions->ViewMode();
        TScanner* scanner = CurrentScanner();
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
    SetStatus(ssIdle);
}

void TScanEngine::SortResults(TSupportedAttribute AAttr, TSortOrder AOrder)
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

void TScanEngine::ResetSortState(TSupportedAttribute AAttr, TSortOrder AOrder, TViewMode AView)
{
    FSortAttribute = AAttr;
    FSortOrder = AOrder;
    FSortView = AView;
}

// ---- Statistics ----

TResultStats TScanEngine::GetResultStats() const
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
        const auto total = static_cast<double>(FFiles.size());
        for (std::size_t c = 1; c < stats.size(); ++c)
            stats[c].Percent = FFiles.empty() ? 0.0 : static_cast<double>(std::int64_t{stats[c].Count} * 100) / total;
    });
    return stats;
}

// ---- Viewer ----

void TScanEngine::GeneratePreview(TFileInfo* AItem, QImage* AImage)
{
    GuardedVoid("Failed to generate preview", [&] {
        if (!FRegistry.HasRegistry()) {
            if (AImage != nullptr)
                AImage->fill(0u);
            return;
        }
        Viewer().Preview(AItem, AImage);
    });
}

void TScanEngine::ClearPreview(QImage* APreviewImg)
{
    GuardedVoid("Failed to clear preview", [&] {
        if (!FRegistry.HasRegistry())
            return;
        // A drawing still on its way must not land in the cleared image.
        {
            std::lock_guard lock(FPreviewLock);
            if (FPreviewGenerator)
                FPreviewGenerator->Forget(APreviewImg);
        }
        if (TScanner* scanner = CurrentScanner())
            scanner->ClearPreview(APreviewImg);
    });
}

void TScanEngine::ShowWith(TFileInfo* AFile, const char* AFailure, void (TScanner::*AOperation)(TFileInfo&))
{
    GuardedVoid(AFailure, [&] {
        if (!FRegistry.HasRegistry())
            return;
        TFileInfo* item = AFile ? AFile : FCurrentItem;
        TScanner* scanner = CurrentScanner();
        if (item != nullptr && scanner != nullptr)
            (scanner->*AOperation)(*item);
    });
}

void TScanEngine::ShowProperties(TFileInfo* AFile)
{
    ShowWith(AFile, "Failed to show file properties", &TScanner::ShowProperties);
}

void TScanEngine::ShowFile(TFileInfo* AFile)
{
    ShowWith(AFile, "Failed to show file", &TScanner::ShowFile);
}

void TScanEngine::ShowFileWith(TFileInfo* AFile)
{
    ShowWith(AFile, "Failed to show file with", &TScanner::ShowFileWith);
}

void TScanEngine::ShowFileLocation(TFileInfo* AFile)
{
    ShowWith(AFile, "Failed to show file location", &TScanner::ShowFileLocation);
}

void TScanEngine::ShowTrashFolder(TFileInfo* AFile)
{
    GuardedVoid("Failed to show trash folder", [&] {
        if (!FRegistry.HasRegistry())
            return;
        // The Trash is shown even without an item.
        if (TScanner* scanner = CurrentScanner())
            scanner->ShowTrashFolder(AFile ? AFile : FCurrentItem);
    });
}
