/*
 * Gives every scanner its default behaviour, so that a derived class overrides only what its
 * source supports. Most operations answer false, empty or nothing; the rest match items by size,
 * build sort keys, check that a group keeps a copy and report entries left out. Column sorting
 * runs from CompareAttributes through the virtual AttributeSortKey to TAttributeSortKey::Compare.
 * The host, the sink and the request come from outside: a missing host throws, a missing sink
 * falls back to the log, and an unprepared request answers its defaults.
 */
#include "uScanTypes.Scanner.h"

#include "Common.CodeUtils.h"
#include "uParallel.h"

#include <QImage>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace
{
// Moves only A to Z, by 32: 'Q' (81) becomes 'q' (113), while 'É' stays as it is. The result
// depends on no locale, and a folded text keeps its length.
constexpr char16_t FoldAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

// Needs only operator< and never subtracts, since the difference of two 64-bit values can
// overflow.
template <typename T>
int Sign(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}
}

// The first differing folded code unit decides: "File2" against "file10" gives '2' - '1' = 1, so
// "file10" comes first. Digits are not read as numbers.
int CompareTextAsciiCaseless(const QString& ALeft, const QString& ARight)
{
    const qsizetype common = std::min(ALeft.size(), ARight.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t a = FoldAscii(ALeft[i].unicode());
        const char16_t b = FoldAscii(ARight[i].unicode());
        if (a != b)
            return static_cast<int>(a) - static_cast<int>(b);
    }
    // One text is a prefix of the other here, and the shorter comes first: "ab" against "ABC"
    // gives 2 - 3 = -1.
    return static_cast<int>(ALeft.size() - ARight.size());
}

// Similar means that CompareFiles, which a scanner may override, answers 0. A mismatch leaves both
// flags alone, because either item may already have matched another one.
bool TScanner::AreSimilar(TFileInfo& A, TFileInfo& B)
{
    if (CompareFiles(A, B) != 0)
        return false;
    A.SetHasDuplicate(true);
    B.SetHasDuplicate(true);
    return true;
}

// One key shared by all items puts them in a single bucket, so no pair is ruled out before
// AreSimilar sees it.
QStringList TScanner::GetBucketKeys(const TFileInfo&)
{
    return {QStringLiteral("*")};
}

bool TScanner::AnalyzeFiles(TFileList& AFileList, bool)
{
    // On all workers: each item is a cache miss, and the flag is its own.
    Parallel::ForEachChunk(AFileList.size(), 4096, [&AFileList](std::size_t ABegin, std::size_t AEnd) {
        for (std::size_t i = ABegin; i < AEnd; ++i)
            AFileList[i]->SetNeedReprocessing(false);
    });
    return false;
}

bool TScanner::CheckFile(TFileInfo&, const TScanConfig&, std::atomic<bool>&) { return false; }
bool TScanner::CheckFolder(TFolder&, const TScanConfig&, std::atomic<bool>&, IWalkIntake&) { return false; }
bool TScanner::CheckValidDragDropData(const QMimeData*) { return false; }

TAttributeSortKey TAttributeSortKey::FromNumber(std::int64_t AValue)
{
    TAttributeSortKey key;
    key.Number = AValue;
    return key;
}

TAttributeSortKey TAttributeSortKey::FromText(const QString& AText)
{
    TAttributeSortKey key;
    key.IsText = true;
    key.Text = AText;
    // Finds the first letter that folding would change. Without one, the key keeps sharing the
    // buffer of AText and nothing is copied.
    const auto upper = std::find_if(AText.cbegin(), AText.cend(), [](QChar c) { return FoldAscii(c.unicode()) != c; });
    if (upper == AText.cend())
        return key;  // shares the text
    // The non-const begin() detaches key.Text from AText, so only the copy is written. The offset
    // carries the position over: in "abCd" it is 2, and the folding starts at the "C".
    for (auto it = key.Text.begin() + (upper - AText.cbegin()); it != key.Text.end(); ++it)
        *it = QChar(FoldAscii(it->unicode()));
    return key;
}

int TAttributeSortKey::Compare(const TAttributeSortKey& ALeft, const TAttributeSortKey& ARight)
{
    if (ALeft.IsText != ARight.IsText)
        return ALeft.IsText ? 1 : -1;
    // Both texts are folded already: code units compare as they stand.
    if (ALeft.IsText)
        return QStringView(ALeft.Text).compare(QStringView(ARight.Text), Qt::CaseSensitive);
    // A difference would overflow here when one side is the minimum that stands for an unknown
    // time.
    return Sign(ALeft.Number, ARight.Number);
}

int TScanner::CompareAttributes(const TFileInfo& ALeft, const TFileInfo& ARight, TSupportedAttribute AAttribute)
{
    return TAttributeSortKey::Compare(AttributeSortKey(ALeft, AAttribute), AttributeSortKey(ARight, AAttribute));
}

// Numeric keys put size 9 before size 10; as texts, "10" would come before "9". Attributes that
// reach the default branch are ordered as texts.
TAttributeSortKey TScanner::AttributeSortKey(const TFileInfo& AFile, TSupportedAttribute AAttribute)
{
    switch (AAttribute) {
    case atGroup:
        return TAttributeSortKey::FromNumber(AFile.GroupNo());
    case atSize:
        return TAttributeSortKey::FromNumber(AFile.Size());
    case atModified: {
        // An unknown time sorts before every known one, as QDateTime orders them.
        const QDateTime modified = AFile.Modified();
        // Times before 1970 are negative yet still above this minimum, so they stay behind the
        // unknown ones.
        return TAttributeSortKey::FromNumber(modified.isValid() ? modified.toMSecsSinceEpoch()
                                                                : std::numeric_limits<std::int64_t>::min());
    }
    default:
        return TAttributeSortKey::FromText(ValueToText(AFile.GetAttributeValue(AAttribute)));
    }
}

// The sides are swapped on purpose, so larger items come first: 300 against 100 gives Sign(100,
// 300) = -1. Equal sizes give 0, which the base AreSimilar takes as a match.
int TScanner::CompareFiles(const TFileInfo& ALeft, const TFileInfo& ARight)
{
    return Sign(ARight.Size(), ALeft.Size());
}

TFolders TScanner::ConvertFolder(std::unique_ptr<TFolder> AFolder)
{
    TFolders result;
    // A unique_ptr can only be moved, so the list is filled by push_back; a braced initializer
    // would have to copy it.
    result.push_back(std::move(AFolder));
    return result;
}

IScanHost& TScanner::Host()
{
    if (!FHost)
        throw std::logic_error("A scanner was used before it was given the engine that runs it");
    return *FHost;
}

const IScanHost& TScanner::Host() const
{
    // The cast is harmless because the other overload only reads FHost; it keeps the null check in
    // one place.
    return const_cast<TScanner*>(this)->Host();
}

int TScanner::DefaultSelectMethod()
{
    return FRequest.Options.DefaultAutoSelection();
}
bool TScanner::DeleteFile(TFileInfo&, bool) { return false; }

bool TScanner::PrepareToTakeAway(TFileInfo&, TResolveAction, QString&) { return true; }

// In a group of three with two members resolved, the third finds no other unresolved one and is
// refused, so the last copy stays. An item without a group is refused too. AReason is written only
// on refusal.
bool TScanner::CheckKeptCopy(TFileInfo& AFile, QString& AReason)
{
    if (const TGroup* group = AFile.Group())
        for (const TFileInfo* other : group->Files())
            if (other != &AFile && !other->IsResolved())
                return true;
    AReason = QStringLiteral("No other copy of it is left");
    return false;
}

QString TScanner::OwnLinkTo(const TFileInfo&) { return QString(); }

TIdenticalCopyProof TScanner::IdenticalCopyProof(const TFileInfo&)
{
    // Captures nothing, so it can run after the item is gone, and it leaves the budget untouched.
    return [](std::int64_t&) { return true; };
}
bool TScanner::ExactMatch() { return true; }
// An empty function, which has to be tested before a call: calling it throws
// std::bad_function_call.
std::function<bool(const TFileInfo&)> TScanner::SizeBoundTest() { return {}; }
bool TScanner::FolderExists(const TFolder&) { return false; }
std::unique_ptr<TFolder> TScanner::GetFolderByName(const QString&) { return nullptr; }
TFolders TScanner::GetFolders(const TFolder&, IWalkIntake&) { return {}; }
QString TScanner::GetName() { return QStringLiteral("Unknown"); }

TSettingsInfo TScanner::GetSettingsInfo()
{
    // GetName is virtual, so overriding it alone gives a scanner its own sections; the base would
    // use "Unknown.Settings" and "Unknown.Settings.Data".
    const QString name = GetName();
    TSettingsInfo info;
    info.SectionName = name + QStringLiteral(".Settings");
    info.DataSectionName = name + QStringLiteral(".Settings.Data");
    info.IncludeFoldersName = QStringLiteral("IncludeFolders");
    info.ExcludeFoldersName = QStringLiteral("ExcludeFolders");
    info.IncludeMasksName = QStringLiteral("IncludeMasks");
    info.ExcludeMasksName = QStringLiteral("ExcludeMasks");
    info.DefaultIncludeMasks = QStringLiteral("*.*");
    return info;
}

bool TScanner::IsAppFolder(const TFolder&) { return false; }
bool TScanner::IsCompressed(const TFileInfo&) { return false; }
bool TScanner::IsDataRecall(const TFileInfo&) { return false; }
bool TScanner::IsHardLink(const TFileInfo&) { return false; }
// IsHidden and IsSymbolicLink each have a file and a folder overload. A derived class that
// overrides one hides the other from calls made through its own type, unless it adds a using
// declaration.
bool TScanner::IsHidden(const TFileInfo&) { return false; }
bool TScanner::IsHidden(const TFolder&) { return false; }
bool TScanner::IsJunctionPoint(const TFolder&) { return false; }
bool TScanner::IsSymbolicLink(const TFileInfo&) { return false; }
bool TScanner::IsSymbolicLink(const TFolder&) { return false; }
bool TScanner::IsSysFile(const TFileInfo&) { return false; }
bool TScanner::IsSysFolder(const TFolder&) { return false; }
bool TScanner::IsTempFile(const TFileInfo&) { return false; }
bool TScanner::IsTempFolder(const TFolder&) { return false; }
bool TScanner::IsTrashFolder(const TFolder&) { return false; }
// The actions from here on refuse without calling NoteActionFailure, so they add no reason for
// TakeActionFailure to return.
bool TScanner::LinkToOriginal(TFileInfo&, TFSLinkType) { return false; }
bool TScanner::MoveFile(TFileInfo&, const TFolder*, bool) { return false; }
TProgressMethod TScanner::ProgressMethod() { return spmScanCount; }
bool TScanner::PutBack(TFileInfo&) { return false; }
bool TScanner::Rename(TFileInfo&, const QString&) { return false; }
bool TScanner::RestoreName(TFileInfo&) { return false; }
bool TScanner::ScanExcludedFolders() { return false; }
std::unique_ptr<TFolder> TScanner::SelectFolder() { return nullptr; }
std::vector<TSupportedAttribute> TScanner::SupportedAttributes() { return {}; }
TScannerFeatures TScanner::SupportedFeatures() { return {}; }
bool TScanner::UnDeleteFile(TFileInfo&, bool) { return false; }
bool TScanner::Unlink(TFileInfo&, TFSLinkType) { return false; }
void TScanner::Activate() {}

void TScanner::ClearPreview(QImage* APreviewImg)
{
    // Without an image there is nothing to clear. Otherwise the fill works in place, in opaque
    // white, and keeps the image's size.
    if (APreviewImg && !APreviewImg->isNull())
        APreviewImg->fill(QColor(255, 255, 255, 255));
}

void TScanner::Initialize() {}
void TScanner::ProcessGroups(TGroupList&, TFileList&, TProcessingParams&) {}
void TScanner::ScanFiles(const TPathList&, TLeftOutTally&, IWalkIntake&) {}

// Takes exactly one route. The sink pointer is read without a lock, so it must be set before walk
// threads can get here.
void TScanner::LeaveOut(const QString& AText, const QString& AName, TLogLevel ALevel)
{
    if (FLeftOutSink)
        FLeftOutSink->LeaveOut(AText, AName, ALevel);
    else
        AppLog().WriteLog(AText + AName, ALevel);
}
// Passes nothing to AIntake, so a scanner that does not override it lists no items from a folder.
void TScanner::ScanFolder(TFolder&, bool, IWalkIntake&) {}
void TScanner::SelectFolders(TFolders&) {}
void TScanner::ShowFile(TFileInfo&) {}
void TScanner::ShowFileLocation(TFileInfo&) {}
void TScanner::ShowFileWith(TFileInfo&) {}
void TScanner::ShowPreview(TFileInfo&, QImage*, const TPreviewOptions&) {}
TPreviewFetch TScanner::PreviewFetch(TFileInfo&) { return {}; }
void TScanner::ShowProperties(TFileInfo&) {}
void TScanner::ShowTrashFolder(TFileInfo*) {}
// Leaves the list in the order it was given.
void TScanner::SortInternal(TFileList&) {}
void TScanner::Dump(TFileList&) {}
