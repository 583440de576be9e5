/*
 * Sorts files into pictures and recordings by extension, and turns picture hashes, audio
 * fingerprints and tags into bucket keys and likeness answers. A scan first copies its options out
 * of the settings; a recording then gets its tags, and perhaps its fingerprint, from Prepare,
 * RecordingBucketKeys groups candidates and RecordingsSimilar decides on a pair. The fingerprint
 * is made under a per-item lock and published through an atomic flag, so whichever step needs it
 * first can make it.
 */
#include "uScanner.Filesystem.Media.h"

#include "Common.ContentHandle.h"
#include "uAppSettings.h"
#include "uImageTypes.h"
#include "uScanTypes.Scanner.h"
#include "uScanner.Filesystem.h"

#include <stdexcept>

// IsMusicFileName depends on this form: upper case, a leading "*." and a closing ";" on each
// entry, the last one included, or its text search misses the entry.
const QString MusicExtensionList = QStringLiteral(
    "*.AAC;*.AC3;*.AIFF;*.APE;*.AU;*.DSD;*.FLAC;*.M4A;*.M4P;*.MID;*.MO3;*.MP2;*.MP3;*.MP3PRO;*.MPC;*.OGG;*.RA;"
    "*.RM;*.TTA;*.WAV;*.WEBM;*.WMA;");

TMusicCompareOptions MusicCompareOptionsOf(const TScanSettings& ASettings)
{
    const TMusicScanInfo& music = ASettings.MusicScanInfo();
    return {music.UseFingerprint(), music.Tags()};
}

TImageFingerprintOptions ImageFingerprintOptionsOf(const TScanSettings& ASettings)
{
    const TImageComparisonSettings& image = ASettings.ImageComparison();
    TImageFingerprintOptions options;
    options.UseGrayscale = image.UseGrayscale();
    options.Accuracy = image.Accuracy();
    options.EnableRotation = image.EnableRotation();
    return options;
}

bool IsMusicFileName(const QString& AFileName)
{
    const qsizetype slash = AFileName.lastIndexOf(u'/');
    const qsizetype dot = AFileName.lastIndexOf(u'.');
    // No dot gives -1 and fails here, as do a dot in a folder name and a name that only starts
    // with one: for "a/.mp3" slash is 1 and dot 2, so 2 <= 2 means no extension.
    if (dot <= slash + 1)
        return false;
    const QStringView extension = QStringView(AFileName).mid(dot);
    // The list's entries as a set, for a look-up per file without copies.
    static const QSet<QString> entries = [] {
        QSet<QString> result;
        for (const QString& entry : MusicExtensionList.split(u';', Qt::SkipEmptyParts))
            result.insert(entry.mid(1));
        return result;
    }();
    char16_t buffer[16];
    if (!extension.contains(u';') && !extension.contains(u'*'))
        if (const auto folded = FoldAsciiInto(extension, buffer, true))
            return entries.contains(*folded);
    const QString entry = u'*' + extension.toString().toUpper() + u';';
    // Whole entries only: ".MP3PRO" must not match by its ".MP3" part.
    return (u';' + MusicExtensionList).contains(u';' + entry);
}

TMediaKind MediaKindOf(const QString& AFileName)
{
    // The readable picture list is made by asking every decoder, which loads
    // them all: an extension no decoder could report is ruled out first.
    return {MayBeImageExtension(AFileName) && IsImageExtension(AFileName), IsMusicFileName(AFileName)};
}

// ---- TImageBucketer --------------------------------------------------------------

TImageBucketer::TImageBucketer(int ABandCount, int ABandBits) : FBandCount(ABandCount), FBandBits(ABandBits)
{
    if (ABandCount < 1)
        throw std::out_of_range("ABandCount must be > 0");
    if (ABandBits < 1)
        throw std::out_of_range("ABandBits must be > 0");
    if (ABandCount * ABandBits > 64)
        throw std::invalid_argument(
            QStringLiteral("TImageBucketer: BandCount × BandBits = %1 exceeds 64 pHash bits")
                .arg(ABandCount * ABandBits)
                .toStdString());
    // A shift by 64 is undefined for a 64-bit value, so a band that wide gets all ones directly; 8
    // bits give 256 - 1 = 0xFF.
    FBandMask = ABandBits >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << ABandBits) - 1;
}

// Hash 0x12AB with 8 bands of 8 bits gives "0_AB", "1_12" and then "2_00" to "7_00". The band
// number in front keeps equal values of different bands in separate buckets.
QStringList TImageBucketer::GetBucketKeys(std::uint64_t APHash) const
{
    QStringList keys;
    if (APHash == 0)
        return keys;
    const int digits = (FBandBits + 3) / 4;
    for (int band = 0; band < FBandCount; ++band) {
        const int shift = band * FBandBits;
        const std::uint64_t value = shift >= 64 ? 0 : (APHash >> shift) & FBandMask;
        keys << QString::number(band) + u'_' + QStringLiteral("%1").arg(static_cast<qulonglong>(value), digits, 16, QLatin1Char('0')).toUpper();
    }
    return keys;
}

// ---- TRecordingData --------------------------------------------------------------

void TRecordingData::Prepare(const TContentWork& AWork, const TContentHandle& AContent, const QString& AFileName,
                             bool AUseFingerprint)
{
    FTags.SetFileName(AFileName);
    FTags.EnsureRead(AContent, &AWork.Host());
    // The unlocked look pairs with the release store: a thread that sees true also sees the
    // finished fingerprint. The second look, under the lock, is for a thread that waited while
    // another did the work.
    if (AUseFingerprint && !FFingerprintMade.load(std::memory_order_acquire)) {
        std::lock_guard guard(FLock);
        // A file without audio the decoder can open was logged by the tags'
        // read: its fingerprint fails the same way, without a second word.
        if (!FFingerprintMade.load(std::memory_order_relaxed)) {
            if (FTags.NoAudioStream())
                FFingerprintMade.store(true, std::memory_order_release);
            else
                MakeFingerprint(AWork, AContent, AFileName);
        }
    }
}

void TRecordingData::MakeFingerprint(const TContentWork& AWork, const TContentHandle& AContent,
                                     const QString& AFileName)
{
    // Content that is not open leaves an empty fingerprint but still counts as made, so the
    // failure is kept. The flag must come after the assignment, since readers without the lock go
    // by it alone.
    FFingerprint = AContent.IsOpen() ? TBass::CalcFingerprint(AContent, AFileName, &AWork.Host()) : TFingerprint();
    FFingerprintMade.store(true, std::memory_order_release);
}

void TRecordingData::Refuse()
{
    // Only the flag is set. Where Prepare never ran, the tags stay without a file name, which
    // TFileStandard::Ready takes as not ready.
    std::lock_guard guard(FLock);
    FFingerprintMade.store(true, std::memory_order_release);
}

const TFingerprint& TRecordingData::Fingerprint(const TContentWork& AWork, const TContentFile& AItem)
{
    if (!FFingerprintMade.load(std::memory_order_acquire)) {
        std::lock_guard guard(FLock);
        if (!FFingerprintMade.load(std::memory_order_relaxed))
            MakeFingerprint(AWork, OpenAsListed(AWork, AItem, QStringLiteral("Failed to prepare recording ")),
                            AItem.FullName());
    }
    // The reference can be read without the lock: once the flag is set, nothing here writes
    // FFingerprint again.
    return FFingerprint;
}

bool TRecordingData::FingerprintValid() const
{
    return FFingerprintMade.load(std::memory_order_acquire) && FingerprintIsValid(FFingerprint);
}

QStringList RecordingBucketKeys(const TContentWork& AWork, TRecordingData& AData, const TContentFile& AItem,
                                const TMusicCompareOptions& AOptions, const TAudioBucketer* ABucketer)
{
    if (AOptions.UseFingerprint) {
        const TFingerprint& fingerprint = AData.Fingerprint(AWork, AItem);
        // There is no falling back to tags: without a bucketer or a valid fingerprint the
        // recording gets no key.
        return ABucketer && FingerprintIsValid(fingerprint) ? ABucketer->GetBucketKeys(fingerprint) : QStringList();
    }
    const QString key = AData.Tags().TagKey(AOptions.Tags);
    return key.isEmpty() ? QStringList() : QStringList{key};
}

bool RecordingsSimilar(const TContentWork& AWork, TRecordingData& A, const TContentFile& AItemA, TRecordingData& B,
                       const TContentFile& AItemB, const TMusicCompareOptions& AOptions, int AThresholdPercent)
{
    if (AOptions.UseFingerprint) {
        const TFingerprint& a = A.Fingerprint(AWork, AItemA);
        const TFingerprint& b = B.Fingerprint(AWork, AItemB);
        // Validity is tested before the hashes are compared. A threshold of 90 is compared as 0.9.
        return FingerprintIsValid(a) && FingerprintIsValid(b) &&
               TBass::GetSimilarity(a.FHashes, b.FHashes) >= AThresholdPercent / 100.0;
    }
    return A.Tags().SameTags(B.Tags(), AOptions.Tags);
}

bool FileNamesAgree(const TFileInfo& A, const TFileInfo& B, bool AIncludeFileName, bool AIncludeExtension)
{
    if (AIncludeFileName && CompareTextAsciiCaseless(A.NameNoExt(), B.NameNoExt()) != 0)
        return false;
    return !AIncludeExtension || CompareTextAsciiCaseless(A.Extension(), B.Extension()) == 0;
}
