/*
 * Groups the options of music, image and email scans into plain value records. The music tags and
 * email fields are bits of a TEnumSet, and their accessors pass the matching enumerator to
 * Contains or Set; the other options are ordinary members. Setters store what they get without
 * checking it, and nothing here saves a record or announces a change. The defaulted comparisons
 * work member by member, so two records are equal exactly when all their options are.
 */
#pragma once

#include "uScanTypes.Enums.h"

// Per-mode option records kept in the settings. Each option bit has its own
// property; writing one bit leaves the others alone.

struct TMusicScanTags
{
    // Starts empty, so no tag takes part until one is set. The eight tags fill the 8-bit storage;
    // a ninth would need a wider TMusicFlags.
    TMusicFlags FFlags;

    bool Album() const { return FFlags.Contains(mfAlbum); }
    void SetAlbum(bool AValue) { FFlags.Set(mfAlbum, AValue); }
    bool Artist() const { return FFlags.Contains(mfArtist); }
    void SetArtist(bool AValue) { FFlags.Set(mfArtist, AValue); }
    bool BitRate() const { return FFlags.Contains(mfBitRate); }
    void SetBitRate(bool AValue) { FFlags.Set(mfBitRate, AValue); }
    bool Duration() const { return FFlags.Contains(mfDuration); }
    void SetDuration(bool AValue) { FFlags.Set(mfDuration, AValue); }
    bool Genre() const { return FFlags.Contains(mfGenre); }
    void SetGenre(bool AValue) { FFlags.Set(mfGenre, AValue); }
    bool Title() const { return FFlags.Contains(mfTitle); }
    void SetTitle(bool AValue) { FFlags.Set(mfTitle, AValue); }
    bool Track() const { return FFlags.Contains(mfTrack); }
    void SetTrack(bool AValue) { FFlags.Set(mfTrack, AValue); }
    bool Year() const { return FFlags.Contains(mfYear); }
    void SetYear(bool AValue) { FFlags.Set(mfYear, AValue); }

    // At least one tag takes part.
    bool AnyTag() const { return !FFlags.IsEmpty(); }

    bool operator==(const TMusicScanTags&) const = default;
};

struct TMusicScanInfo
{
    bool FUseFingerprint = false;
    // Two independent sets of the same type: changing the compared tags leaves the shown columns
    // as they are, and the reverse.
    TMusicScanTags FTags;     // tags compared
    TMusicScanTags FColumns;  // tag columns shown

    bool UseFingerprint() const { return FUseFingerprint; }
    void SetUseFingerprint(bool AValue) { FUseFingerprint = AValue; }
    // Refers to the record's own member and is read-only. To change one tag through the accessors,
    // copy the set, call a setter such as SetAlbum on the copy and hand it to SetTags.
    const TMusicScanTags& Tags() const { return FTags; }
    // Replaces the whole set, so tags missing from AValue are switched off, unlike the single-bit
    // setters of TMusicScanTags.
    void SetTags(const TMusicScanTags& AValue) { FTags = AValue; }
    const TMusicScanTags& Columns() const { return FColumns; }
    void SetColumns(const TMusicScanTags& AValue) { FColumns = AValue; }

    bool operator==(const TMusicScanInfo&) const = default;
};

struct TImageComparisonSettings
{
    bool FEnableRotation = false;
    bool FUseEmbeddedThumbnails = false;
    bool FUseGrayscale = false;
    // Zero is just the starting value; neither this number nor FImageSize has its range enforced
    // here.
    int FAccuracy = 0;
    int FImageSize = 0;

    bool EnableRotation() const { return FEnableRotation; }
    void SetEnableRotation(bool AValue) { FEnableRotation = AValue; }
    bool UseEmbeddedThumbnails() const { return FUseEmbeddedThumbnails; }
    void SetUseEmbeddedThumbnails(bool AValue) { FUseEmbeddedThumbnails = AValue; }
    bool UseGrayscale() const { return FUseGrayscale; }
    void SetUseGrayscale(bool AValue) { FUseGrayscale = AValue; }
    int Accuracy() const { return FAccuracy; }
    void SetAccuracy(int AValue) { FAccuracy = AValue; }
    int ImageSize() const { return FImageSize; }
    void SetImageSize(int AValue) { FImageSize = AValue; }

    bool operator==(const TImageComparisonSettings&) const = default;
};

struct TEmailScanInfo
{
    // Each field is the bit of its TEmailFlag ordinal: From alone is 1 << 4 = 16, and From with To
    // is 17. Content uses bit 7, the last one in the 8-bit storage.
    TEmailFlags FFlags;

    bool To() const { return FFlags.Contains(efTo); }
    void SetTo(bool AValue) { FFlags.Set(efTo, AValue); }
    bool BodySize() const { return FFlags.Contains(efBodySize); }
    void SetBodySize(bool AValue) { FFlags.Set(efBodySize, AValue); }
    bool Attachments() const { return FFlags.Contains(efAttachments); }
    void SetAttachments(bool AValue) { FFlags.Set(efAttachments, AValue); }
    bool TimeReceived() const { return FFlags.Contains(efTimeReceived); }
    void SetTimeReceived(bool AValue) { FFlags.Set(efTimeReceived, AValue); }
    bool From() const { return FFlags.Contains(efFrom); }
    void SetFrom(bool AValue) { FFlags.Set(efFrom, AValue); }
    bool Subject() const { return FFlags.Contains(efSubject); }
    void SetSubject(bool AValue) { FFlags.Set(efSubject, AValue); }
    bool TimeSent() const { return FFlags.Contains(efTimeSent); }
    void SetTimeSent(bool AValue) { FFlags.Set(efTimeSent, AValue); }
    bool Content() const { return FFlags.Contains(efContent); }
    void SetContent(bool AValue) { FFlags.Set(efContent, AValue); }

    bool operator==(const TEmailScanInfo&) const = default;
};
