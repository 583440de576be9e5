#include "uScanTypes.Items.h"

#include "Common.CodeUtils.h"
#include "Common.TranslationSupport.h"

#include <algorithm>

namespace
{
std::atomic<std::int64_t> GDuplicateCount{0};

// Position of the dot that starts the name's extension, or -1.
qsizetype ExtensionDot(const QString& AName)
{
    const qsizetype dot = AName.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = AName.lastIndexOf(QLatin1Char('/'));
    return dot > slash ? dot : -1;
}
}

// --- TFileInfo ---

void TFileInfo::Reset()
{
    GDuplicateCount.store(0);
}

std::int64_t TFileInfo::DuplicateCount()
{
    return GDuplicateCount.load();
}

void TFileInfo::SetHasDuplicate(bool AValue)
{
    if (FHasDuplicate.exchange(AValue) != AValue)
        GDuplicateCount.fetch_add(AValue ? 1 : -1);
}

std::int64_t TFileInfo::Analyzed() const { return FAnalyzed; }
QVariant TFileInfo::GetAttributeValue(TSupportedAttribute) const { return QVariant(); }

QString TFileInfo::DestDir() const
{
    const QString location = DestLocation();
    return location.left(location.lastIndexOf(QLatin1Char('/')) + 1);
}

QString TFileInfo::DestLocation() const { return FTrace ? FTrace->DestLocation : QString(); }
QString TFileInfo::DisplayName() const { return Path() + FName; }
QString TFileInfo::DisplayPath() const { return Path(); }
QString TFileInfo::Drive() const { return QString(); }
QString TFileInfo::DriveIn(TVolumeRoots&) const { return Drive(); }
bool TFileInfo::Exists() const { return false; }

QString TFileInfo::Extension() const
{
    const qsizetype dot = ExtensionDot(FName);
    return dot < 0 ? FName : FName.mid(dot);
}

QString TFileInfo::FullName() const { return FPath + FName; }
TGroup* TFileInfo::Group() const { return FGroup; }
int TFileInfo::GroupNo() const { return FGroup ? FGroup->GroupNo() : 0; }
QString TFileInfo::HintText() const { return QString(); }

bool TFileInfo::IsChecked() const
{
    return FFileFlags.Contains(ffChecked) && !FFileFlags.Contains(ffRemoved) && !FFileFlags.Contains(ffResolved)
           && !FFileFlags.Contains(ffAutoRemoved);
}

bool TFileInfo::IsRemoved() const { return FFileFlags.Contains(ffRemoved) || FFileFlags.Contains(ffAutoRemoved); }
bool TFileInfo::IsResolved() const { return FFileFlags.Contains(ffResolved); }

bool TFileInfo::IsVisible() const
{
    return FFileFlags.Contains(ffVisible) && !FFileFlags.Contains(ffRemoved) && !FFileFlags.Contains(ffAutoRemoved);
}

QDateTime TFileInfo::Modified() const { return FModified; }
QString TFileInfo::Name() const { return FName; }

QString TFileInfo::NameNoExt() const
{
    const qsizetype dot = ExtensionDot(FName);
    const QString stem = dot < 0 ? FName : FName.left(dot);
    return stem.isEmpty() ? FName : stem;
}

bool TFileInfo::NeedReprocessing() const { return FFileFlags.Contains(ffNeedReprocessing); }
QString TFileInfo::Path() const { return FPath; }
bool TFileInfo::Ready() const { return FFileFlags.Contains(ffReady); }
std::int64_t TFileInfo::Size() const { return FSize; }
QString TFileInfo::UUID() const { return FullName(); }
TFileInfo::TUUIDParts TFileInfo::UUIDParts() const { return {UUID(), QString()}; }
bool TFileInfo::StorageKey(TStorageKey&) const { return false; }
bool TFileInfo::Valid() const { return true; }
QString TFileInfo::LongHint(TFileSizeUnits AUnits) const { return ShortHint(AUnits); }

QString TFileInfo::ShortHint(TFileSizeUnits AUnits) const
{
    return Translate(QStringLiteral("Modified")) + QStringLiteral(": ") + ValueToText(QVariant(Modified()))
           + QStringLiteral(", ") + Translate(QStringLiteral("Size")) + QStringLiteral(": ")
           + FormatFileSize(Size(), AUnits, true);
}

void TFileInfo::SetAnalyzed(std::int64_t AValue) { FAnalyzed = AValue; }
TFileInfo::TActionTrace& TFileInfo::Trace()
{
    if (!FTrace)
        FTrace = std::make_unique<TActionTrace>();
    return *FTrace;
}

void TFileInfo::DropEmptyTrace()
{
    if (FTrace && FTrace->DestLocation.isEmpty() && !FTrace->Left && FTrace->ClearedFlags == 0)
        FTrace.reset();
}

void TFileInfo::SetDestLocation(const QString& AValue)
{
    if (!FTrace && AValue.isEmpty())
        return;
    Trace().DestLocation = AValue;
    DropEmptyTrace();
}

std::optional<TFileInfo::TLeftEntry> TFileInfo::LeftEntry() const
{
    return FTrace ? FTrace->Left : std::nullopt;
}

void TFileInfo::SetLeftEntry(const std::optional<TLeftEntry>& AEntry)
{
    if (!FTrace && !AEntry)
        return;
    Trace().Left = AEntry;
    DropEmptyTrace();
}

int TFileInfo::ClearedFlags() const
{
    return FTrace ? FTrace->ClearedFlags : 0;
}

void TFileInfo::SetClearedFlags(int AFlags)
{
    if (!FTrace && AFlags == 0)
        return;
    Trace().ClearedFlags = AFlags;
    DropEmptyTrace();
}
void TFileInfo::SetGroup(TGroup* AValue) { FGroup = AValue; }

void TFileInfo::SetIndexInList(int AValue)
{
    if (AValue == FIndex)
        return;
    FIndex = AValue;
    if (FGroup)
        FGroup->NeedSort();
}

void TFileInfo::SetIsChecked(bool AValue)
{
    if (AValue == IsChecked())
        return;
    // A resolved or removed item can never become checked.
    FFileFlags.Set(ffChecked, AValue && !IsResolved() && !IsRemoved());
    if (FGroup)
        FGroup->NeedRecalcSafeSelection();
}

void TFileInfo::SetIsRemoved(bool AValue)
{
    if (AValue == IsRemoved())
        return;
    FFileFlags.Set(ffRemoved, AValue);
    if (FGroup)
        FGroup->NeedRecalcSafeSelection();
}

void TFileInfo::SetIsResolved(bool AValue, bool AAutoRemove)
{
    if (AValue == IsResolved())
        return;
    FFileFlags.Set(ffResolved, AValue);
    if (AValue) {
        if (AAutoRemove)
            FFileFlags.Include(ffAutoRemoved);
    } else {
        // The automatic removal belongs to the resolution it came with, even
        // when the option was switched off in between.
        FFileFlags.Exclude(ffAutoRemoved);
    }
    if (FGroup)
        FGroup->NeedRecalcSafeSelection();
}

void TFileInfo::SetIsVisible(bool AValue) { FFileFlags.Set(ffVisible, AValue); }
void TFileInfo::SetReady(bool AValue) { FFileFlags.Set(ffReady, AValue); }
void TFileInfo::SetNeedReprocessing(bool AValue) { FFileFlags.Set(ffNeedReprocessing, AValue); }
bool TFileInfo::Initialize() { return true; }
void TFileInfo::PrepareForComparison(const TContentWork&, bool) {}
void TFileInfo::PlanPreparation(const TContentWork&, bool) {}

std::uintptr_t TFileInfo::PreparationGroup(bool APreliminary) const
{
    return APreliminary ? reinterpret_cast<std::uintptr_t>(FPath.constData()) : 0;
}

// --- TFolder ---

QString TFolder::DisplayName() const { return FName; }
bool TFolder::Exists() const { return false; }
bool TFolder::IsEmpty() const { return false; }
QString TFolder::Name() const { return FName; }
std::unique_ptr<TFolder> TFolder::Parent() const { return nullptr; }
void TFolder::SetName(const QString& AValue) { FName = AValue; }
bool TFolder::Delete() { return false; }

// --- TGroup ---

void TGroup::Add(TFileInfo* AFileInfo)
{
    FFiles.push_back(AFileInfo);
    AFileInfo->SetGroup(this);
}

void TGroup::CalcSize()
{
    std::uint64_t size = 0;
    for (const TFileInfo* item : FFiles)
        size += static_cast<std::uint64_t>(item->Size());
    FSize = size;
}

bool TGroup::CheckSafeSelection(bool ACheckFileExists, TComparisonMode AScanMode)
{
    if (AScanMode == cmEmptyFolders)
        return true;
    if (FSafeSelection != ssUnknown)
        return FSafeSelection == ssSafe;

    // Safe at the first copy that remains; the flags are read before the
    // disk is asked, and the disk once for that copy, not for every item.
    int settled = 0;   // items already resolved or removed
    bool remains = false;
    for (const TFileInfo* item : FFiles) {
        if (item->IsResolved() || item->IsRemoved()) {
            ++settled;
            continue;
        }
        if (!item->IsChecked() && (!ACheckFileExists || item->Exists())) {
            remains = true;
            break;
        }
    }
    const bool safe = remains || settled == Count();
    FSafeSelection = safe ? ssSafe : ssUnsafe;
    return safe;
}

void TGroup::FixSelection()
{
    for (TFileInfo* item : FFiles) {
        if (item->IsChecked() && item->Exists() && !item->IsResolved() && !item->IsRemoved()) {
            item->SetIsChecked(false);
            break;
        }
    }
    NeedRecalcSafeSelection();
}

TFileInfo* TGroup::GetFirstExisting() const
{
    for (TFileInfo* item : FFiles)
        if (item->Exists() && !item->IsResolved())
            return item;
    return nullptr;
}

void TGroup::SortByIndex()
{
    if (FSorted)
        return;
    // Equal positions (items numbered in different lists) fall back to the
    // path, and past that to the order they were added in, so the original
    // guessed never depends on the sort's whims.
    const auto before = [](const TFileInfo* a, const TFileInfo* b) {
        if (a->IndexInList() != b->IndexInList())
            return a->IndexInList() < b->IndexInList();
        return a->FullName() < b->FullName();
    };
    // After a scan a group is mostly in list order already: the stable sort
    // would still take a buffer for every group.
    if (!std::is_sorted(FFiles.begin(), FFiles.end(), before))
        std::stable_sort(FFiles.begin(), FFiles.end(), before);
    FSorted = true;
}

TFileInfo* TGroup::GetOriginal(const TFileInfo* AExceptThis)
{
    SortByIndex();
    TFileInfo* fallback = nullptr;
    for (TFileInfo* item : FFiles) {
        // A resolved item may now be a link itself: never link to it.
        if (item == AExceptThis || !item->Exists() || item->IsChecked() || item->IsResolved())
            continue;
        if (item->IsVisible())
            return item;
        if (!fallback)
            fallback = item;
    }
    return fallback;
}

void TGroup::GuessOriginal()
{
    FOrigCandidate = nullptr;
    SortByIndex();
    TFileInfo* fallback = nullptr;
    for (TFileInfo* item : FFiles) {
        if (!item->Exists() || item->IsResolved())
            continue;
        if (item->IsVisible()) {
            FOrigCandidate = item;
            return;
        }
        if (!fallback)
            fallback = item;
    }
    FOrigCandidate = fallback;
}

int TGroup::VisibleCount() const
{
    return static_cast<int>(std::count_if(FFiles.begin(), FFiles.end(), [](const TFileInfo* i) { return i->IsVisible(); }));
}

int TGroup::CheckedCount() const
{
    return static_cast<int>(std::count_if(FFiles.begin(), FFiles.end(),
                                          [](const TFileInfo* i) { return i->IsVisible() && i->IsChecked(); }));
}

int TGroup::UnResolvedCount() const
{
    return static_cast<int>(std::count_if(FFiles.begin(), FFiles.end(), [](const TFileInfo* i) { return !i->IsResolved(); }));
}
