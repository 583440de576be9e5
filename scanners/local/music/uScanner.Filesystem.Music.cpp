/*
 * Finds audio files that hold the same bytes, sound alike or carry matching tags, by giving each
 * file bucket keys and then comparing files in pairs. Prepare has to come first: it sets the
 * comparison options and makes the audio bucketer, without which AnalyzeFiles throws. AnalyzeFiles
 * then marks the files, and the mark lets their final preparation hash them and read the
 * recording. The pair test tries equal content before it turns to the recordings. Scanner and
 * files share one options object, which a new scan replaces rather than alters.
 */
#include "uScanner.Filesystem.Music.h"

#include "Common.TranslationSupport.h"
#include "uAppSettings.h"
#include "uScanEngine.h"

#include <stdexcept>

// With ASkipXmp the sizes are not compared, since XMP packets of different length may be all that
// sets two files apart: 5000 and 5200 bytes then go on to the hashes, but without it they return
// false at once.
bool SameContent(const TContentWork& AWork, TFileSHA256& A, TFileSHA256& B, bool ASkipXmp)
{
    // Different sizes or short hashes settle it without reading either file whole.
    if (!ASkipXmp && A.Size() != B.Size())
        return false;
    // A short hash can prove a difference but not equality, so it is made only while a full hash
    // is still missing. With both full hashes set, the last line answers directly.
    if (!A.FullHashSlot(ASkipXmp).IsSet() || !B.FullHashSlot(ASkipXmp).IsSet()) {
        EnsureShortHash(AWork, A, ASkipXmp);
        EnsureShortHash(AWork, B, ASkipXmp);
        if (!THashSlot::Equal(A.ShortHashSlot(ASkipXmp), B.ShortHashSlot(ASkipXmp)))
            return false;
    }
    EnsureFullHash(AWork, A, ASkipXmp);
    EnsureFullHash(AWork, B, ASkipXmp);
    return THashSlot::Equal(A.FullHashSlot(ASkipXmp), B.FullHashSlot(ASkipXmp));
}

QVariant MusicAttributeValue(const TMusicTagsInfo& ATags, TSupportedAttribute AAttr)
{
    switch (AAttr) {
    case atAlbum: return ATags.Album();
    case atArtist: return ATags.Artist();
    case atBitrate: return ATags.BitRate();
    case atDuration: return ATags.Duration();
    case atGenre: return ATags.Genre();
    case atTitle: return ATags.Title();
    case atTrack: return ATags.Track();
    case atYear: return ATags.Year();
    default: return {};
    }
}

std::vector<TSupportedAttribute> WithMusicAttributes(std::vector<TSupportedAttribute> AAttributes)
{
    for (TSupportedAttribute attr : {atAlbum, atArtist, atBitrate, atDuration, atGenre, atTitle, atTrack, atYear})
        AAttributes.push_back(attr);
    return AAttributes;
}

// ---- TFileMusic ------------------------------------------------------------------

TFileMusic::TFileMusic(const QString& AFolderPath, const TDirRecord& ARecord,
                       std::shared_ptr<const TMusicCompareOptions> AOptions)
    : TFileSHA256(AFolderPath, ARecord), FOptions(std::move(AOptions))
{
}

QVariant TFileMusic::GetAttributeValue(TSupportedAttribute AAttr) const
{
    // This range test relies on the music attributes standing together in the enum, from atAlbum
    // to atYear. A value placed between them but not handled in MusicAttributeValue would give an
    // empty QVariant and not reach the base class.
    if (AAttr >= atAlbum && AAttr <= atYear)
        return MusicAttributeValue(FRecording.Tags(), AAttr);
    return TFileSHA256::GetAttributeValue(AAttr);
}

bool TFileMusic::Ready() const
{
    // The order matters: an unreadable file is refused before anything else, and an empty tag file
    // name refuses the item even if its content hash is ready.
    if (Unreadable())
        return false;
    const TMusicTagsInfo& tags = FRecording.Tags();
    if (tags.FileName().isEmpty())
        return false;
    // A recording that cannot be fingerprinted or tag-read still matches
    // byte-identical files by its content hash: those groups must not be
    // dropped.
    if (TFileSHA256::Ready())
        return true;
    // The chosen way of comparing decides what is enough: a valid fingerprint in one mode, tags
    // read without error in the other.
    if (FOptions->UseFingerprint)
        return FRecording.FingerprintValid();
    return tags.Initialized() && tags.Error().isEmpty();
}

QString TFileMusic::ShortHint(TFileSizeUnits AUnits) const
{
    const QString duration = FRecording.Tags().FileName().isEmpty() ? QString() : FRecording.Tags().Duration();
    // A duration of "3:45" puts "Duration: 3:45, " in front of the base hint; without one the base
    // hint stands alone.
    if (duration.isEmpty())
        return TFileSHA256::ShortHint(AUnits);
    return Translate(QStringLiteral("Duration")) + QStringLiteral(": ") + duration + QStringLiteral(", ") +
           TFileSHA256::ShortHint(AUnits);
}

void TFileMusic::PrepareForComparison(const TContentWork& AWork, bool APreliminary)
{
    // Hashing and reading the recording are left to the final pass, and to files marked by
    // TScannerMusic::AnalyzeFiles.
    if (APreliminary || !NeedReprocessing())
        return;
    EnsureFullHash(AWork, *this, CanSkipXMP());
    // The handle lives through the whole if statement, so the content stays open while the
    // recording is prepared from it. A file that does not open has its recording refused, yet
    // keeps the hash result made above.
    if (const TContentHandle content = OpenAsListed(AWork, *this, QStringLiteral("Failed to prepare recording "));
        content.IsOpen())
        FRecording.Prepare(AWork, content, FullName(), FOptions->UseFingerprint);
    else
        FRecording.Refuse();
}

// ---- TScannerMusic ---------------------------------------------------------------

TScannerMusic::TScannerMusic()
{
    Activate();
    InstallContentProof(*this);
}

QString TScannerMusic::GetName()
{
    return QStringLiteral("Music scan");
}

TSettingsInfo TScannerMusic::GetSettingsInfo()
{
    TSettingsInfo info = TScannerLocal::GetSettingsInfo();
    info.SectionName = QStringLiteral("Music.Settings");
    info.DataSectionName = QStringLiteral("Music.Settings.Data");
    info.IncludeMasksName = QStringLiteral("IncludeMasks");
    info.ExcludeMasksName = QStringLiteral("ExcludeMasks");
    info.DefaultIncludeMasks = MusicExtensionList;
    return info;
}

bool TScannerMusic::ExactMatch()
{
    return false;
}

std::vector<TSupportedAttribute> TScannerMusic::SupportedAttributes()
{
    return WithMusicAttributes(TScannerLocal::SupportedAttributes());
}

TScannerFeatures TScannerMusic::SupportedFeatures()
{
    TScannerFeatures features = TScannerLocal::SupportedFeatures();
    features.Include(sfAudioFingerprint);
    features.Include(sfCompareMusic);
    features.Include(sfThreshold);
    return features;
}

TLocalFileClass TScannerMusic::GetFileClass(const QString&, const TDirRecord&)
{
    // The pointer is captured by value, so files made later through this function share the
    // options that were current when it was asked for. Ask for it after Prepare to get those of
    // the new scan.
    return [options = FOptions](const QString& AFolderPath, const TDirRecord& ARecord) {
        return std::unique_ptr<TLocalFile>(std::make_unique<TFileMusic>(AFolderPath, ARecord, options));
    };
}

void TScannerMusic::Initialize()
{
    TScannerLocal::Initialize();
}

void TScannerMusic::Prepare(const TScanRequest& ARequest)
{
    TScannerLocal::Prepare(ARequest);
    // A new object is made each time, so files left from an earlier scan keep the options they
    // were compared with.
    FOptions = std::make_shared<TMusicCompareOptions>(MusicCompareOptionsOf(ARequest.Options));
    FIncludeFileName = ARequest.Search.IncludeFileName;
    FIncludeExtension = ARequest.Search.IncludeExtension;
    // The bands are made for one similarity: a scan at another one needs its
    // own, or recordings it takes as similar would never meet.
    const int threshold = ARequest.Options.SimilarityThreshold();
    if (FBucketer && threshold == FBucketerThreshold)
        return;
    // The old bucketer goes before the new one is tried. If the constructor throws, FBucketer
    // stays null, so AnalyzeFiles reports the stored text and the next Prepare tries again even at
    // the same threshold. A setting of 85 is passed as 0.85.
    FBucketer.reset();
    try {
        FBucketer = std::make_unique<TAudioBucketer>(threshold / 100.0, 35, 3);
        FBucketerThreshold = threshold;
        FBucketerError.clear();
    } catch (const std::exception& e) {
        FBucketerError = e.what();
        throw;
    }
}

bool TScannerMusic::AnalyzeFiles(TFileList& AFileList, bool APreliminary)
{
    // Without a bucketer no recording could be compared: the scan ends here
    // with the reason, rather than running on to a wrong or empty result.
    if (!FBucketer)
        throw std::invalid_argument(FBucketerError.empty() ? std::string("AThreshold must be in range (0, 1]")
                                                           : FBucketerError);
    TScannerLocal::AnalyzeFiles(AFileList, APreliminary);
    if (APreliminary || AFileList.empty())
        return false;
    // Without this mark TFileMusic::PrepareForComparison returns early and the files would get no
    // recording data.
    for (const auto& item : AFileList)
        item->SetNeedReprocessing(true);
    return true;
}

QStringList TScannerMusic::GetBucketKeys(const TFileInfo& AFile)
{
    // The const is cast away to reach the non-const Recording(), which is handed on to make the
    // keys.
    auto* file = const_cast<TFileMusic*>(dynamic_cast<const TFileMusic*>(&AFile));
    if (file) {
        QStringList keys = RecordingBucketKeys(ContentWork(), file->Recording(), *file, file->Options(), FBucketer.get());
        if (!keys.isEmpty())
            return keys;
    }
    // No sound or tag key: only the same content can still match, which needs
    // the same size unless XMP packets are left out.
    QStringList keys = TScannerLocal::GetBucketKeys(AFile);
    // The catch-all key "*" would put every such file in one bucket. The size splits them without
    // losing a match, because SameContent rejects unequal sizes here: a file of 4096 bytes gets
    // the key "4096".
    if (!FSkipXMP && keys == QStringList{QStringLiteral("*")})
        return {QString::number(AFile.Size())};
    return keys;
}

bool TScannerMusic::AreSimilar(TFileInfo& A, TFileInfo& B)
{
    auto* a = dynamic_cast<TFileMusic*>(&A);
    auto* b = dynamic_cast<TFileMusic*>(&B);
    if (!a || !b || !FileNamesAgree(A, B, FIncludeFileName, FIncludeExtension))
        return false;
    // Both hashes must be taken the same way to be comparable, so XMP is left out only when both
    // files allow it.
    const bool skipXmp = FSkipXMP && a->CanSkipXMP() && b->CanSkipXMP();
    const TContentWork work = ContentWork();
    // Equal content settles the pair first, so byte-identical files match even when their
    // recordings cannot be compared.
    const bool similar =
        SameContent(work, *a, *b, skipXmp) ||
        RecordingsSimilar(work, a->Recording(), *a, b->Recording(), *b, a->Options(),
                          Request().Config.SimilarityThreshold);
    if (similar) {
        A.SetHasDuplicate(true);
        B.SetHasDuplicate(true);
    }
    return similar;
}
