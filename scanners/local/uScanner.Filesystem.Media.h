#pragma once

// What the standard and the music scans share about pictures and
// recordings: the options one scan reads, the picture buckets, and the
// recording data of one item with its bucket keys and similarity test.

#include "uImageFingerprint.h"
#include "uMusicFormat.h"
#include "uMusicTags.h"
#include "uScanTypes.Options.h"
#include "uScanTypes.h"

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class TContentFile;
class TContentHandle;

// The music options of one scan, taken from the settings when it starts.
struct TMusicCompareOptions
{
    bool UseFingerprint = false;
    TMusicScanTags Tags;
};
TMusicCompareOptions MusicCompareOptionsOf(const TScanSettings& ASettings);

// The picture options of one scan, taken from its request's options.
TImageFingerprintOptions ImageFingerprintOptionsOf(const TScanSettings& ASettings);

// The extensions taken for recordings, each as "*" + extension + ";".
extern const QString MusicExtensionList;
// Whether the file name's extension is in MusicExtensionList (any case).
bool IsMusicFileName(const QString& AFileName);

// What a file's name makes of it for the likeness tests: a picture (an
// extension readable here) or a recording (an extension of the music list).
struct TMediaKind
{
    bool Image = false;
    bool Music = false;
};
TMediaKind MediaKindOf(const QString& AFileName);
inline bool IsMediaFileName(const QString& AFileName)
{
    const TMediaKind kind = MediaKindOf(AFileName);
    return kind.Image || kind.Music;
}

// Bucket keys from bands of a picture's 64-bit DCT hash: band b of BandBits
// bits gives "<b>_<value in upper-case hex, (BandBits + 3) / 4 digits>".
class TImageBucketer final
{
public:
    // Raises std::out_of_range ("ABandCount must be > 0", "ABandBits must be
    // > 0") or std::invalid_argument when BandCount x BandBits exceeds 64.
    TImageBucketer(int ABandCount, int ABandBits);

    // None for a hash of 0 (no hash).
    QStringList GetBucketKeys(std::uint64_t APHash) const;

    int BandCount() const { return FBandCount; }
    int BandBits() const { return FBandBits; }

private:
    int FBandCount;
    int FBandBits;
    std::uint64_t FBandMask;
};

// A recording's tags and fingerprint, each made once per item: the tags are
// read by the preparation (a failed read is kept, never tried again), the
// fingerprint by the preparation or, when that did not make it, by the first
// comparison that needs it. A per-item lock makes concurrent askers wait for
// the one computation; afterwards both are only read. Both are read from the
// file opened and checked as the scan listed it, never by its name.
class TRecordingData
{
public:
    // Binds the tags to the file (AContent, named AFileName) and reads them
    // for AWork; with AUseFingerprint also makes the fingerprint.
    void Prepare(const TContentWork& AWork, const TContentHandle& AContent, const QString& AFileName,
                 bool AUseFingerprint);
    // The file is not the one the listing found: nothing is read of it, and
    // it has no tags and no valid fingerprint.
    void Refuse();

    const TMusicTagsInfo& Tags() const { return FTags; }
    // The fingerprint of the item's file, made on the first call, for AWork
    // (the file opened as the scan listed it; one that is not that file any
    // more is logged and gets none).
    const TFingerprint& Fingerprint(const TContentWork& AWork, const TContentFile& AItem);
    bool FingerprintMade() const { return FFingerprintMade.load(std::memory_order_acquire); }
    // Made and usable; false before it was made.
    bool FingerprintValid() const;

private:
    // Under FLock.
    void MakeFingerprint(const TContentWork& AWork, const TContentHandle& AContent, const QString& AFileName);

    std::mutex FLock;
    std::atomic<bool> FFingerprintMade{false};
    TFingerprint FFingerprint;
    TMusicTagsInfo FTags;
};

// The bucket keys a recording adds: with fingerprints, the audio bucketer's
// keys of a valid fingerprint; otherwise the one tag key of the selected tags
// (none when no tag is selected or a selected tag is empty).
QStringList RecordingBucketKeys(const TContentWork& AWork, TRecordingData& AData, const TContentFile& AItem,
                                const TMusicCompareOptions& AOptions, const TAudioBucketer* ABucketer);

// The recording test: with fingerprints, both valid and their similarity at
// least AThresholdPercent / 100; otherwise every selected tag non-empty and
// equal, letter case of A to Z aside (no tag selected: not similar).
bool RecordingsSimilar(const TContentWork& AWork, TRecordingData& A, const TContentFile& AItemA, TRecordingData& B,
                       const TContentFile& AItemB, const TMusicCompareOptions& AOptions, int AThresholdPercent);

// Compares names and extensions as the IncludeFileName and IncludeExtension
// options ask, letter case of A to Z aside; true when nothing is asked.
bool FileNamesAgree(const TFileInfo& A, const TFileInfo& B, bool AIncludeFileName, bool AIncludeExtension);
