/*
 * Finds files with the same content, pictures that look alike and recordings that match by
 * fingerprint or tags; a variant compares master folders with the others. Prepare freezes the
 * options of a scan in one shared object, the preliminary AnalyzeFiles pass gives media files
 * their kind and those options, and the later preparation makes picture signatures and recording
 * data. GetBucketKeys then brings candidates together and AreSimilar decides on each pair, content
 * first. The folder comparison reuses all of this and afterwards drops the groups that do not mix
 * masters with other files.
 */
#include "uScanner.Filesystem.Standard.h"

#include "Common.AppLog.h"
#include "Common.ThreadStop.h"
#include "Common.TranslationSupport.h"
#include "uAppSettings.h"
#include "uImageTypes.h"
#include "uParallel.h"
#include "uScanEngine.h"
#include "uScanner.Common.Local.Engine.h"
#include "uScanner.Filesystem.Hashing.h"
#include "uScanner.Filesystem.Music.h"

#include <QTransform>

#include <unordered_set>

namespace {

// The DCT hashes of the picture turned by one, two and three quarter turns,
// made the way BuildImageFingerprint makes the upright one.
std::vector<std::uint64_t> TurnedDctHashes(const QImage& ASurface, bool AGrayscale)
{
    std::vector<std::uint64_t> hashes;
    if (ASurface.width() < 8 || ASurface.height() < 8)
        return hashes;
    // QImage copies share pixels until one is written, so converting this copy leaves the caller's
    // surface as it was for BuildImageFingerprint.
    QImage gray = ASurface;
    EnsureSurfaceFormat(gray);
    if (AGrayscale)
        ToGrayscale(gray, true);
    // Shrinking once and turning the small square is enough: quarter turns keep it 32 x 32 and
    // only move its pixels. The loop yields the hashes for 90, 180 and 270 degrees, in that order.
    const QImage small = StretchSurface(gray, 32, 32);
    for (int turns = 1; turns <= 3; ++turns)
        hashes.push_back(ComputeDctHash(small.transformed(QTransform().rotate(90 * turns))));
    return hashes;
}

constexpr char PictureNotDecoded[] = "File compared by content only (picture cannot be decoded): ";
constexpr char PictureDamaged[] = "File compared as decoded (damaged picture): ";

// A missing key and a blank value both come back empty, so callers need only one test.
QString ExifValue(const TImageMetadata& AExif, const char* AKey)
{
    return AExif.value(QLatin1String(AKey)).trimmed();
}

} // namespace

// ---- TFileStandard ---------------------------------------------------------------

void TFileStandard::SetMediaKind(bool AImage, bool AMusic, std::shared_ptr<const TStandardScanOptions> AOptions)
{
    // A file that is neither carries no media data at all; the other methods take a null FMedia as
    // the sign of an ordinary file.
    if (!AImage && !AMusic) {
        FMedia.reset();
        return;
    }
    // Media data already there is kept, so setting the kind again replaces the options and the two
    // flags but not a picture or recording made before.
    if (!FMedia)
        FMedia = std::make_unique<TStandardMedia>();
    FMedia->Options = std::move(AOptions);
    FMedia->IsSupportedImage = AImage;
    // The picture wins when an extension counts as both, so the two flags are never set together
    // and later code can branch on one or the other.
    FMedia->IsMusic = AMusic && !AImage;
}

QVariant TFileStandard::GetAttributeValue(TSupportedAttribute AAttr) const
{
    // The range test relies on the music attributes standing together in the enumeration, from
    // atAlbum to atYear. For a file that is no recording they are empty text and never reach the
    // base class.
    if (AAttr >= atAlbum && AAttr <= atYear)
        return IsMusic() ? MusicAttributeValue(FMedia->Recording.Tags(), AAttr) : QVariant(QString());
    return TFileSHA256::GetAttributeValue(AAttr);
}

bool TFileStandard::Ready() const
{
    if (Unreadable())
        return false;
    // A picture is ready by its kind alone. PreparePicture clears that kind when it gets no
    // picture, and from then on the base class's answer decides.
    if (TFileSHA256::Ready() || IsSupportedImage())
        return true;
    // An empty file name means the tags were never bound to a file: the preparation has not run or
    // it refused the file.
    if (!IsMusic() || FMedia->Recording.Tags().FileName().isEmpty())
        return false;
    if (FMedia->Options->Music.UseFingerprint)
        return FMedia->Recording.FingerprintValid();
    return FMedia->Recording.Tags().Initialized() && FMedia->Recording.Tags().Error().isEmpty();
}

// Puts the most telling detail before the base hint: the pixel size, as in "800x600 px, ", else
// the duration of a recording. Both dimensions must be known, or the size is left out.
QString TFileStandard::ShortHint(TFileSizeUnits AUnits) const
{
    if (!FMedia)
        return TFileSHA256::ShortHint(AUnits);
    const QString width = ExifValue(FMedia->Exif, "Width");
    const QString height = ExifValue(FMedia->Exif, "Height");
    if (!width.isEmpty() && !height.isEmpty())
        return width + u'x' + height + QStringLiteral(" px, ") + TFileSHA256::ShortHint(AUnits);
    const TMusicTagsInfo& tags = FMedia->Recording.Tags();
    if (FMedia->IsMusic && !tags.FileName().isEmpty()) {
        const QString duration = tags.Duration();
        if (!duration.isEmpty())
            return Translate(QStringLiteral("Duration")) + QStringLiteral(": ") + duration + QStringLiteral(", ") +
                   TFileSHA256::ShortHint(AUnits);
    }
    return TFileSHA256::ShortHint(AUnits);
}

QString TFileStandard::LongHint(TFileSizeUnits) const
{
    if (!FMedia)
        return {};
    const TImageMetadata& exif = FMedia->Exif;
    if (!exif.isEmpty()) {
        QStringList lines;
        for (auto it = exif.cbegin(); it != exif.cend(); ++it) {
            // Width and height are held back here because they return below as one line, such as
            // "Size: 800 x 600px".
            static const QStringList hidden{QStringLiteral("Width"), QStringLiteral("Height"),
                                            QStringLiteral("Rotated"), QStringLiteral("Orientation")};
            const QString value = it.value().trimmed();
            if (!hidden.contains(it.key()) && !value.isEmpty())
                lines << Translate(it.key()) + QStringLiteral(": ") + value;
        }
        const QString width = ExifValue(exif, "Width");
        const QString height = ExifValue(exif, "Height");
        if (!width.isEmpty() && !height.isEmpty())
            lines << Translate(QStringLiteral("Size")) + QStringLiteral(": ") + width + QStringLiteral(" x ") + height +
                         QStringLiteral("px");
        // Once there is metadata, its text is the answer even when no line was left; the tags are
        // not asked.
        return lines.join(u'\n').trimmed();
    }
    const TMusicTagsInfo& tags = FMedia->Recording.Tags();
    if (FMedia->IsMusic && !tags.FileName().isEmpty() && !tags.Duration().isEmpty())
        return tags.ToString();
    return {};
}

namespace {

// Said and counted where the scan that made the picture counts; a picture
// made outside a prepared scan is only logged.
void LeavePictureOut(const TStandardMedia& AMedia, const char* AText, const QString& AName)
{
    if (ILeftOutSink* sink = AMedia.Options->LeftOut)
        LocalScannerEngine::LeaveOut(*sink, QLatin1String(AText), AName, TLogLevel::Warnings);
    else
        AppLog().WriteLog(QLatin1String(AText) + AName, TLogLevel::Warnings);
}

} // namespace

// Makes the signature, the turned hashes and the metadata of one picture. It needs FMedia with its
// options set, which PrepareForComparison and SetMediaKind see to. When the scan is stopped, a
// failed decode is not reported, since the reason then says nothing about the picture.
void TFileStandard::PreparePicture(const TContentWork& AWork)
{
    TStandardMedia& media = *FMedia;
    const TImageFingerprintOptions& options = media.Options->Image;
    try {
        TImageMetadata metadata;
        QImage surface;
        QString reason;
        QString damage;
        // A long decode ends when the scan is stopped.
        const TThreadStopScope stop([&AWork] { return AWork.Stopping(); });
        const TContentHandle content = OpenAsListed(AWork, *this, QStringLiteral("Failed to prepare image "));
        if (content.IsOpen() &&
            LoadImageForComparison(content, FullName(), metadata, surface, media.Options->Load, reason, &damage)) {
            // Said and counted: which of two look-alike copies is the damaged
            // one is for the user to know before keeping one.
            if (!damage.isEmpty())
                LeavePictureOut(media, PictureDamaged, FullName() + QStringLiteral(": ") + damage);
            // The turned hashes must come first, because the surface is moved into
            // BuildImageFingerprint on the next step and is not usable afterwards.
            if (options.EnableRotation)
                media.TurnedHashes = TurnedDctHashes(surface, options.UseGrayscale);
            media.Picture = BuildImageFingerprint(std::move(surface), options);
        } else if (!reason.isEmpty() && !TThreadStopScope::Stopped()) {
            // Said and counted: the end of the scan tells how many pictures
            // were compared by their content alone.
            LeavePictureOut(media, PictureNotDecoded, FullName() + QStringLiteral(": ") + reason);
        }
        // Stored whether or not a picture was made, so the hints can still show what was read of
        // the file.
        media.Exif = std::move(metadata);
    } catch (const std::exception& e) {
        // With no picture the flag below turns false, and GetBucketKeys then also passes over
        // turned hashes made before the failure.
        media.Picture.reset();
        AppLog().WriteLogException(QStringLiteral("Failed to prepare image ") + FullName(), e);
    }
    // Not loadable, or below 8 x 8 pixels: no picture; it can still match by content.
    media.IsSupportedImage = media.Picture.has_value();
}

void TFileStandard::PrepareForComparison(const TContentWork& AWork, bool APreliminary)
{
    TFileSHA256::PrepareForComparison(AWork, APreliminary);
    // Pictures and recordings are costly to read, so this waits for the later pass and takes only
    // the items AnalyzeFiles marked.
    if (APreliminary || !NeedReprocessing() || !FMedia)
        return;
    if (FMedia->IsSupportedImage) {
        PreparePicture(AWork);
    } else if (FMedia->IsMusic) {
        // A recording gets its content hash as well as its tags or fingerprint, because AreSimilar
        // tries the content before the recording data.
        EnsureFullHash(AWork, *this, CanSkipXMP());
        if (const TContentHandle content = OpenAsListed(AWork, *this, QStringLiteral("Failed to prepare recording "));
            content.IsOpen())
            FMedia->Recording.Prepare(AWork, content, FullName(), FMedia->Options->Music.UseFingerprint);
        else
            FMedia->Recording.Refuse();
    }
}

// ---- TScannerStandard ------------------------------------------------------------

TScannerStandard::TScannerStandard()
    : FImageBucketer(std::make_unique<TImageBucketer>(8, 8)),
      FAudioBucketer(std::make_unique<TAudioBucketer>(0.5, 35, 3))
{
}

QString TScannerStandard::GetName()
{
    return QStringLiteral("Standard scan");
}

TSettingsInfo TScannerStandard::GetSettingsInfo()
{
    // Everything but the two section names is inherited, so this mode keeps its settings apart
    // from those of the parent mode.
    TSettingsInfo info = TScannerSHA256::GetSettingsInfo();
    info.SectionName = QStringLiteral("StandardScan.Settings");
    info.DataSectionName = QStringLiteral("StandardScan.Settings.Data");
    return info;
}

bool TScannerStandard::ExactMatch()
{
    // A match may rest on likeness alone, so files in one group need not hold the same bytes.
    return false;
}

std::vector<TSupportedAttribute> TScannerStandard::SupportedAttributes()
{
    return WithMusicAttributes(TScannerLocal::SupportedAttributes());
}

TScannerFeatures TScannerStandard::SupportedFeatures()
{
    TScannerFeatures features = TScannerSHA256::SupportedFeatures();
    features.Exclude(sfScanArchives);
    features.Include(sfAudioFingerprint);
    features.Include(sfCompareMusic);
    features.Include(sfThreshold);
    return features;
}

TLocalFileClass TScannerStandard::GetFileClass(const QString&, const TDirRecord&)
{
    // Nothing captured: the walk makes one per file, and a capture would
    // cost an allocation each time. The analysis hands media files the options.
    return LocalFileClass<TFileStandard>();
}

std::function<bool(const TFileInfo&)> TScannerStandard::SizeBoundTest()
{
    // Pictures and recordings may be like files of any size; any other file
    // matches by content alone, so only a file of its size, unless the XMP
    // packet is left out of its content.
    return [skipXmp = FSkipXMP](const TFileInfo& AFile) {
        if (IsMediaFileName(AFile.Name()))
            return false;
        if (!skipXmp)
            return true;
        // With the packet left out, two files of different sizes can have equal content. Only a
        // local file that can skip it is released from the size test.
        const auto* local = dynamic_cast<const TLocalFile*>(&AFile);
        return !local || !local->CanSkipXMP();
    };
}

void TScannerStandard::Initialize()
{
    TScannerSHA256::Initialize();
    // Each scan starts without known media files; the preliminary pass of AnalyzeFiles finds out.
    FMediaFiles = false;
}

void TScannerStandard::Prepare(const TScanRequest& ARequest)
{
    TScannerSHA256::Prepare(ARequest);
    const TScanSettings& settings = ARequest.Options;
    // A new object for each scan, filled here and then shared as const. Files of an earlier scan
    // hold their own reference, so their options do not change under them.
    auto options = std::make_shared<TStandardScanOptions>();
    options->Load = ImageLoadOptionsOf(settings);
    options->Image = ImageFingerprintOptionsOf(settings);
    options->Music = MusicCompareOptionsOf(settings);
    options->PictureThreshold = settings.SimilarityThreshold();
    // A plain pointer, not ownership: the host must live as long as pictures are prepared with
    // these options.
    options->LeftOut = &Host();
    FOptions = std::move(options);
    // Three turns match the three extra hashes of TurnedDctHashes; 0 compares the pictures upright
    // only.
    FRotations = FOptions->Image.EnableRotation ? 3 : 0;
    // Eight bands of 8 bits use the whole hash. Two nonzero hashes that differ in at most 7 bits
    // leave at least one band untouched, so they share a bucket.
    FImageBucketer = std::make_unique<TImageBucketer>(8, 8);
    FAudioBucketer = std::make_unique<TAudioBucketer>(0.5, 35, 3);
    // The blur kernel and the coefficient count of this scan's pictures.
    PrepareImageComparison(FOptions->Image.Accuracy, settings.ImageComparison().ImageSize());
}

bool TScannerStandard::AnalyzeFiles(TFileList& AFileList, bool APreliminary)
{
    bool marked = TScannerSHA256::AnalyzeFiles(AFileList, APreliminary);
    // The preliminary pass answers anew whether there are media files. The later pass relies on
    // that answer and skips the walk when there are none, so the order of the passes matters.
    if (APreliminary)
        FMediaFiles = false;
    else if (!FMediaFiles)
        return marked;
    // Each item is looked at by one worker; only the two answers are shared.
    std::atomic<bool> anyMarked{false};
    std::atomic<bool> anyMedia{false};
    Parallel::ForEachChunk(AFileList.size(), 2048, [&](std::size_t ABegin, std::size_t AEnd) {
        // Local flags let a chunk write each shared answer at most once, instead of once per file.
        bool chunkMarked = false;
        bool chunkMedia = false;
        for (std::size_t i = ABegin; i < AEnd; ++i) {
            TFileInfo* item = AFileList[i].get();
            TFileStandard* file = nullptr;
            if (APreliminary) {
                // The name first: most files are neither, and need no type test.
                const TMediaKind kind = MediaKindOf(item->Name());
                if (!kind.Image && !kind.Music)
                    continue;
                file = dynamic_cast<TFileStandard*>(item);
                if (file) {
                    file->SetMediaKind(kind.Image, kind.Music, FOptions);
                    chunkMedia = true;
                }
            } else {
                file = dynamic_cast<TFileStandard*>(item);
            }
            // The kind was set in the preliminary pass and is only read in the later one. A
            // picture or recording is marked in both, whatever the base class decided for it.
            if (file && (file->IsSupportedImage() || file->IsMusic())) {
                file->SetNeedReprocessing(true);
                chunkMarked = true;
            }
        }
        if (chunkMarked)
            anyMarked.store(true, std::memory_order_relaxed);
        if (chunkMedia)
            anyMedia.store(true, std::memory_order_relaxed);
    });
    if (anyMedia.load())
        FMediaFiles = true;
    return marked || anyMarked.load();
}

QStringList TScannerStandard::GetBucketKeys(const TFileInfo& AFile)
{
    QStringList keys = TScannerSHA256::GetBucketKeys(AFile);
    if (!FMediaFiles)
        return keys;
    // The const is cast away because asking for a recording's keys may make its fingerprint on the
    // spot.
    auto* file = const_cast<TFileStandard*>(dynamic_cast<const TFileStandard*>(&AFile));
    if (!file || !file->Media())
        return keys;
    TStandardMedia& media = *file->Media();
    if (media.IsSupportedImage) {
        keys += FImageBucketer->GetBucketKeys(file->PHash());
        // With rotation a turned copy must meet the picture in some bucket:
        // every orientation's hash adds its bands.
        for (const std::uint64_t hash : media.TurnedHashes)
            keys += FImageBucketer->GetBucketKeys(hash);
        // Four orientations of 8 bands give up to 32 keys. A symmetric picture repeats some of
        // them, and without this it would enter the same bucket twice.
        keys.removeDuplicates();
    }
    else if (media.IsMusic) {
        // A recording the preparation did not reach is made here, as there.
        keys += RecordingBucketKeys(ContentWork(), media.Recording, *file, FOptions->Music, FAudioBucketer.get());
    }
    return keys;
}

bool TScannerStandard::AreSimilar(TFileInfo& A, TFileInfo& B)
{
    auto* a = dynamic_cast<TFileStandard*>(&A);
    auto* b = dynamic_cast<TFileStandard*>(&B);
    if (!a || !b || !NamesAgree(A, B))
        return false;
    // The packet is left out only when both files allow it, so the two sides are always compared
    // on the same terms.
    const bool skipXmp = FSkipXMP && a->CanSkipXMP() && b->CanSkipXMP();
    const TContentWork work = ContentWork();
    // Equal content settles the pair whatever the kinds are. Likeness is tried only between two
    // pictures or two recordings, never across kinds.
    bool similar = SameContent(work, *a, *b, skipXmp);
    TStandardMedia* ma = a->Media();
    TStandardMedia* mb = b->Media();
    if (!similar && ma && mb) {
        if (ma->Picture && mb->Picture)
            similar = SignaturesSimilar(*ma->Picture, *mb->Picture, FRotations, FOptions->PictureThreshold);
        else if (ma->IsMusic && mb->IsMusic)
            similar = RecordingsSimilar(work, ma->Recording, *a, mb->Recording, *b, FOptions->Music,
                                        Request().Config.SimilarityThreshold);
    }
    if (similar) {
        A.SetHasDuplicate(true);
        B.SetHasDuplicate(true);
    }
    return similar;
}

// ---- TFileMaster -----------------------------------------------------------------

TFileMaster::TFileMaster(const QString& AFolderPath, const TDirRecord& ARecord, bool AMaster)
    : TFileStandard(AFolderPath, ARecord), FMaster(AMaster)
{
}

QVariant TFileMaster::GetAttributeValue(TSupportedAttribute AAttr) const
{
    if (AAttr == atMaster)
        return FMaster;
    return TFileStandard::GetAttributeValue(AAttr);
}

bool TFileMaster::IsChecked() const
{
    // A master never reports as checked, whatever the base class holds.
    return !FMaster && TFileStandard::IsChecked();
}

void TFileMaster::SetIsChecked(bool AValue)
{
    TFileStandard::SetIsChecked(AValue && !FMaster);
}

void TFileMaster::SetMaster(bool AValue)
{
    FMaster = AValue;
    // Clearing the check here, and not just hiding it, keeps an old check from coming back when
    // the file stops being a master.
    if (FMaster)
        TFileStandard::SetIsChecked(false);
}

// ---- TScannerMaster --------------------------------------------------------------

QString TScannerMaster::GetName()
{
    return QStringLiteral("Folder comparison");
}

TSettingsInfo TScannerMaster::GetSettingsInfo()
{
    TSettingsInfo info = TScannerStandard::GetSettingsInfo();
    info.SectionName = QStringLiteral("FolderComparison.Settings");
    info.DataSectionName = QStringLiteral("FolderComparison.Settings.Data");
    return info;
}

bool TScannerMaster::ScanExcludedFolders()
{
    return true;
}

std::vector<TSupportedAttribute> TScannerMaster::SupportedAttributes()
{
    std::vector<TSupportedAttribute> attributes = TScannerStandard::SupportedAttributes();
    attributes.push_back(atMaster);
    return attributes;
}

TLocalFileClass TScannerMaster::GetFileClass(const QString&, const TDirRecord&)
{
    // The engine tells which folder list is being walked.
    return [host = &Host()](const QString& AFolderPath, const TDirRecord& ARecord) {
        // The host is asked for each file as it is made, not once for the scan, because the answer
        // changes with the folder list. The function holds a plain pointer, so the host must
        // outlive it.
        return std::unique_ptr<TLocalFile>(std::make_unique<TFileMaster>(AFolderPath, ARecord, host->ScanningMaster()));
    };
}

// Keeps only groups that mix masters and other files, and removes the rest together with their
// items. Of groups with 3 files, 1 master stays, while 0 or 3 masters go.
void TScannerMaster::ProcessGroups(TGroupList& AGroups, TFileList& AFiles, TProcessingParams& AParams)
{
    std::unordered_set<const TFileInfo*> dropped;
    std::unordered_set<const TGroup*> droppedGroups;
    for (auto it = AGroups.rbegin(); it != AGroups.rend(); ++it) {
        const TGroup& group = **it;
        const auto masters = std::count_if(group.Files().begin(), group.Files().end(), [](const TFileInfo* AItem) {
            return AItem->GetAttributeValue(atMaster).toBool();
        });
        if (masters != 0 && masters != group.Count())
            continue;
        for (std::size_t i = 0; i < group.Files().size(); ++i) {
            const TFileInfo* item = group.Files()[i];
            dropped.insert(item);
            // The first item stands for the original, so a dropped group of 4 adds 3 to the
            // removed count, and the sizes of those 3.
            if (i > 0) {
                ++AParams.RemovedDuplicateCount;
                AParams.RemovedDuplicatesSize += item->Size();
            }
        }
        droppedGroups.insert(&group);
    }
    // The groups go with their items: told first, an item freed does not
    // search its group's list (a group of 100,000 items freed one by one
    // would search 5 billion entries).
    for (const TGroup* group : droppedGroups)
        for (TFileInfo* item : group->Files())
            item->SetGroup(nullptr);
    if (!dropped.empty())
        std::erase_if(AFiles, [&](const std::unique_ptr<TFileInfo>& AItem) { return dropped.count(AItem.get()) != 0; });
    // The groups are destroyed last: the loop above still reads their file lists to detach the
    // items. The set is only compared by address.
    std::erase_if(AGroups, [&](const std::unique_ptr<TGroup>& AGroup) { return droppedGroups.count(AGroup.get()) != 0; });
    // Numbers are given again from 1 so that the dropped groups leave no gaps: groups 2 and 5
    // become 1 and 2.
    int number = 0;
    for (const auto& group : AGroups)
        group->SetGroupNo(++number);
}
