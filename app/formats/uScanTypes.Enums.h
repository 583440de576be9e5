/*
 * Defines the enumerations of the scan model and a small set type that packs their values into one
 * unsigned integer. Ordinals carry the meaning throughout: they give the counts, order the scan
 * phases for the running test, and pick the bit in a set. A set turns each value into a mask, and
 * membership, insertion, removal and the set operators are all bitwise operations on the stored
 * word. The assertions at the end check that the ordinals fit their storage.
 */
#pragma once

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <type_traits>

// The vocabulary the scan model, the settings and the user interface share.
// The settings file stores scan modes and view modes as ordinals and the sets
// use ordinals as bit numbers: never reorder, insert or remove a value.

enum TComparisonMode : int {
    cmSHA256,
    cmBBB,
    cmFAST,
    cmMusic,
    cmOutlook,
    cmFolderComparison,
    cmGoogleDrive,
    cmMacMail,
    cmDropBox,
    cmEmptyFolders,
    cmITunes,
    cmOneDrive,
    cmMacMusic,
    cmStandard,
    cmPhotos
};
// Taken from the last enumerator, here 14 + 1 = 15, so a value appended after cmPhotos has to be
// named here instead.
inline constexpr int ComparisonModeCount = cmPhotos + 1;

enum TScanStatus : int {
    ssIdle,
    ssStarted,
    ssScanFolders,
    ssAnalysing,
    ssProcessing,
    ssComparing,
    ssStopping,
    ssFinishing,
    ssFinished,
    ssSorting
};
// Also the length of the text table behind ScanStatusText, so a new last status needs a new text
// there.
inline constexpr int ScanStatusCount = ssSorting + 1;

// The status text of the engine's "Scanner status: " log line.
QString ScanStatusText(TScanStatus AStatus);

// A scan runs from ssStarted to ssFinishing.
constexpr bool IsRunningScanStatus(TScanStatus AStatus)
{
    // The range test relies on declaration order: ordinals 1 to 7 count as running, ssStopping
    // among them, while ssIdle (0), ssFinished (8) and ssSorting (9) do not.
    return AStatus >= ssStarted && AStatus <= ssFinishing;
}

enum TSupportedAttribute : int {
    atGroup,
    atName,
    atPath,
    atSize,
    atModified,
    atAlbum,
    atArtist,
    atBitrate,
    atDuration,
    atGenre,
    atTitle,
    atTrack,
    atYear,
    atSubject,
    atSender,
    atRecipients,
    atTimeSent,
    atTimeReceived,
    atMaster,
    atURL
};
inline constexpr int SupportedAttributeCount = atURL + 1;

enum TResolveAction : int {
    raDeletePermanently,
    raMoveToTrash,
    raRemoveResolved,
    raClearResults,
    raMoveToFolder,
    raReplaceWithSymLink,
    raReplaceWithHardLink,
    raRename,
    raRemoveByFileType,
    raRemoveByFolder
};
inline constexpr int ResolveActionCount = raRemoveByFolder + 1;

enum TSortOrder : int { soAsc, soDesc };
inline constexpr int SortOrderCount = soDesc + 1;

enum TViewMode : int { vmTable, vmTree };
inline constexpr int ViewModeCount = vmTree + 1;

enum TChangeScanModeEvent : int { csmBefore, csmAfter };

// Unscoped like TScanStatus, whose ss prefix it shares, so the names of both enums must stay
// distinct.
enum TSafeSelection : int { ssUnknown, ssSafe, ssUnsafe };

enum TFSLinkType : int { ltSymLink, ltHardLink };

enum TProgressMethod : int { spmDataSize, spmScanCount };

// Ordinal = bit number in TScannerFeatures.
enum TScannerFeature : int {
    sfSkipSysAppFolders,   // 0
    sfSkipSysFiles,
    sfSkipTemporary,
    sfSkipZero,
    sfSkipCompressed,
    sfSkipJunctionPoints,
    sfSkipHardLinks,
    sfSkipSymLinks,
    sfSkipCloudSynced,
    sfSkipRecycler,
    sfExcludeContainer,    // 10
    sfIncludeFileName,
    sfIncludeExtension,
    sfIncludeFileSize,
    sfIncludeEXIF,
    sfScanSubdirs,
    sfIncludeHidden,
    sfRemoveEmptyFolders,
    sfRemoveEmptyFiles,
    sfShowMediaLibraries,
    sfCacheFileInfo,       // 20
    sfDirectPathInput,
    sfLocalFS,
    sfWebView,
    sfViewFileProperties,
    sfViewFile,
    sfViewFileWith,
    sfViewFileLocation,
    sfViewTrash,
    sfAudioFingerprint,
    sfCompareMusic,        // 30
    sfFileMask,
    sfFileTypeFilter,
    sfPreview,
    sfLongPreview,
    sfKeepFolderStructure,
    sfWizard,
    sfFileSizeLimits,
    sfSkipXMP,
    sfScanArchives,
    sfThreadSafe,          // 40
    sfDelete,
    sfDragDrop,
    sfHardLink,
    sfSymLink,
    sfMove,
    sfRename,
    sfTrash,
    sfUndo,
    sfThreshold            // 49
};
inline constexpr int ScannerFeatureCount = sfThreshold + 1;

enum TFileFlag : int {
    ffChecked,
    ffReady,
    ffRemoved,
    ffResolved,
    ffVisible,
    ffNeedReprocessing,
    ffAutoRemoved
};

enum TMusicFlag : int { mfAlbum, mfArtist, mfBitRate, mfDuration, mfGenre, mfTitle, mfTrack, mfYear };

enum TEmailFlag : int { efTo, efBodySize, efAttachments, efTimeReceived, efFrom, efSubject, efTimeSent, efContent };

// A set of enumeration values kept as bits of TBits, bit = ordinal.
template <typename E, typename TBits>
class TEnumSet
{
    // An unsigned TBits keeps the shifts and complements below free of sign bits.
    static_assert(std::is_enum_v<E> && std::is_unsigned_v<TBits>);

public:
    using TStorage = TBits;

    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> AValues)
    {
        // Starts from the zero of FBits; listing a value twice does no harm, since setting a bit
        // again changes nothing.
        for (E value : AValues)
            Include(value);
    }

    // Takes the word as it is: bits that belong to no enumerator are kept, and they count in
    // IsEmpty and in comparisons.
    static constexpr TEnumSet FromBits(TBits ABits)
    {
        TEnumSet result;
        result.FBits = ABits;
        return result;
    }
    constexpr TBits Bits() const { return FBits; }

    constexpr bool Contains(E AValue) const { return (FBits & Mask(AValue)) != 0; }
    // Operands narrower than int are promoted before the bitwise operation, so the result is cast
    // back to TBits.
    constexpr void Include(E AValue) { FBits = static_cast<TBits>(FBits | Mask(AValue)); }
    // Clears one bit and keeps the rest: bits 101 without ordinal 2 become 001. Excluding an
    // absent value changes nothing.
    constexpr void Exclude(E AValue) { FBits = static_cast<TBits>(FBits & ~Mask(AValue)); }
    constexpr void Set(E AValue, bool AOn)
    {
        if (AOn)
            Include(AValue);
        else
            Exclude(AValue);
    }
    constexpr bool IsEmpty() const { return FBits == 0; }

    // Set arithmetic that returns a new set: + is the union, - drops the values of AOther, * keeps
    // the common ones. For 011 and 110 they give 111, 001 and 010.
    constexpr TEnumSet operator+(TEnumSet AOther) const { return FromBits(static_cast<TBits>(FBits | AOther.FBits)); }
    constexpr TEnumSet operator-(TEnumSet AOther) const { return FromBits(static_cast<TBits>(FBits & ~AOther.FBits)); }
    constexpr TEnumSet operator*(TEnumSet AOther) const { return FromBits(static_cast<TBits>(FBits & AOther.FBits)); }
    constexpr bool operator==(const TEnumSet&) const = default;

private:
    static constexpr TBits Mask(E AValue)
    {
        // The 1 has type TBits before the shift, because a plain 32-bit int could not reach
        // ordinals such as sfThreshold (49). The ordinal must be below the width of TBits: in an
        // 8-bit set, ordinal 8 would be cut to a zero mask and Include would do nothing.
        return static_cast<TBits>(TBits{1} << static_cast<unsigned>(AValue));
    }

    TBits FBits = 0;
};

using TScannerFeatures = TEnumSet<TScannerFeature, std::uint64_t>;
using TFileFlags = TEnumSet<TFileFlag, std::uint8_t>;
using TMusicFlags = TEnumSet<TMusicFlag, std::uint8_t>;
using TEmailFlags = TEnumSet<TEmailFlag, std::uint8_t>;

// Fifty features need more than 32 bits, hence the 64-bit word; the size check ensures that the
// set adds nothing to it.
static_assert(ScannerFeatureCount <= 64 && sizeof(TScannerFeatures) == 8);
// Only the enumerators named here are tested, so a value appended after one of them must take its
// place in the check.
static_assert(ffAutoRemoved < 8 && mfYear < 8 && efContent < 8);
