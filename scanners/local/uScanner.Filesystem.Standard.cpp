#include "uScanner.Filesystem.Standard.h"

#include "Common.AppLog.h"
#include "Common.TranslationSupport.h"
#include "uAppSettings.h"
#include "uImageTypes.h"
#include "uScanEngine.h"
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
    QImage gray = ASurface;
    EnsureSurfaceFormat(gray);
    if (AGrayscale)
        ToGrayscale(gray, true);
    const QImage small = StretchSurface(gray, 32, 32);
    for (int turns = 1; turns <= 3; ++turns)
        hashes.push_back(ComputeDctHash(small.transformed(QTransform().rotate(90 * turns))));
    return hashes;
}

QString ExifValue(const TImageMetadata& AExif, const char* AKey)
{
    return AExif.value(QLatin1String(AKey)).trimmed();
}

} // namespace

// ---- TFileStandard ---------------------------------------------------------------

TFileStandard::TFileStandard(const QString& AFolderPath, const TDirRecord& ARecord,
                             std::shared_ptr<const TStandardScanOptions> AOptions)
    : TFileSHA256(AFolderPath, ARecord), FOptions(std::move(AOptions))
{
}

void TFileStandard::SetMediaKind(bool AImage, bool AMusic)
{
    FIsSupportedImage = AImage;
    FIsMusic = AMusic && !AImage;
}

QVariant TFileStandard::GetAttributeValue(TSupportedAttribute AAttr) const
{
    if (AAttr >= atAlbum && AAttr <= atYear)
        return FIsMusic ? MusicAttributeValue(FRecording.Tags(), AAttr) : QVariant(QString());
    return TFileSHA256::GetAttributeValue(AAttr);
}

bool TFileStandard::Ready() const
{
    if (TFileSHA256::Ready() || FIsSupportedImage)
        return true;
    if (!FIsMusic || FRecording.Tags().FileName().isEmpty())
        return false;
    if (FOptions->Music.UseFingerprint)
        return FRecording.FingerprintValid();
    return FRecording.Tags().Initialized() && FRecording.Tags().Error().isEmpty();
}

QString TFileStandard::ShortHint() const
{
    const QString width = ExifValue(FExif, "Width");
    const QString height = ExifValue(FExif, "Height");
    if (!width.isEmpty() && !height.isEmpty())
        return width + u'x' + height + QStringLiteral(" px, ") + TFileSHA256::ShortHint();
    if (FIsMusic && !FRecording.Tags().FileName().isEmpty()) {
        const QString duration = FRecording.Tags().Duration();
        if (!duration.isEmpty())
            return Translate(QStringLiteral("Duration")) + QStringLiteral(": ") + duration + QStringLiteral(", ") +
                   TFileSHA256::ShortHint();
    }
    return TFileSHA256::ShortHint();
}

QString TFileStandard::LongHint() const
{
    if (!FExif.isEmpty()) {
        QStringList lines;
        for (auto it = FExif.cbegin(); it != FExif.cend(); ++it) {
            static const QStringList hidden{QStringLiteral("Width"), QStringLiteral("Height"),
                                            QStringLiteral("Rotated"), QStringLiteral("Orientation")};
            const QString value = it.value().trimmed();
            if (!hidden.contains(it.key()) && !value.isEmpty())
                lines << Translate(it.key()) + QStringLiteral(": ") + value;
        }
        const QString width = ExifValue(FExif, "Width");
        const QString height = ExifValue(FExif, "Height");
        if (!width.isEmpty() && !height.isEmpty())
            lines << Translate(QStringLiteral("Size")) + QStringLiteral(": ") + width + QStringLiteral(" x ") + height +
                         QStringLiteral("px");
        return lines.join(u'\n').trimmed();
    }
    if (FIsMusic && !FRecording.Tags().FileName().isEmpty() && !FRecording.Tags().Duration().isEmpty())
        return FRecording.Tags().ToString();
    return {};
}

void TFileStandard::PreparePicture()
{
    try {
        TImageMetadata metadata;
        QImage surface;
        if (LoadImageForComparison(FullName(), metadata, surface)) {
            if (FOptions->Image.EnableRotation)
                FTurnedHashes = TurnedDctHashes(surface, FOptions->Image.UseGrayscale);
            FPicture = BuildImageFingerprint(std::move(surface), FOptions->Image);
        }
        FExif = std::move(metadata);
    } catch (const std::exception& e) {
        FPicture.reset();
        AppLog().WriteLogException(QStringLiteral("Failed to prepare image ") + FullName(), e);
    }
    // Not loadable, or below 8 x 8 pixels: no picture; it can still match by content.
    FIsSupportedImage = FPicture.has_value();
}

void TFileStandard::PrepareForComparison(bool APreliminary)
{
    TFileSHA256::PrepareForComparison(APreliminary);
    if (APreliminary || !NeedReprocessing())
        return;
    if (FIsSupportedImage) {
        PreparePicture();
    } else if (FIsMusic) {
        EnsureFullHash(*this, CanSkipXMP());
        FRecording.Prepare(FullName(), FOptions->Music.UseFingerprint);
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
    TSettingsInfo info = TScannerSHA256::GetSettingsInfo();
    info.SectionName = QStringLiteral("StandardScan.Settings");
    info.DataSectionName = QStringLiteral("StandardScan.Settings.Data");
    return info;
}

bool TScannerStandard::ExactMatch()
{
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
    return [options = FOptions](const QString& AFolderPath, const TDirRecord& ARecord) {
        return std::unique_ptr<TLocalFile>(std::make_unique<TFileStandard>(AFolderPath, ARecord, options));
    };
}

void TScannerStandard::Initialize()
{
    TScannerSHA256::Initialize();
    FKeyed = false;  // pictures and recordings need the pairwise test
    const TScanSettings settings = AppSettings().ScanSettings();
    auto options = std::make_shared<TStandardScanOptions>();
    options->Image = ImageFingerprintOptionsFromSettings();
    options->Music = MusicCompareOptionsFromSettings();
    options->PictureThreshold = settings.SimilarityThreshold();
    FOptions = std::move(options);
    FRotations = FOptions->Image.EnableRotation ? 3 : 0;
    FImageBucketer = std::make_unique<TImageBucketer>(8, 8);
    FAudioBucketer = std::make_unique<TAudioBucketer>(0.5, 35, 3);
    // The blur kernel and the coefficient count of this scan's pictures.
    PrepareImageComparison(FOptions->Image.Accuracy, settings.ImageComparison().ImageSize());
}

bool TScannerStandard::AnalyzeFiles(TFileList& AFileList, bool APreliminary)
{
    bool marked = TScannerSHA256::AnalyzeFiles(AFileList, APreliminary);
    for (const auto& item : AFileList) {
        auto* file = dynamic_cast<TFileStandard*>(item.get());
        if (!file)
            continue;
        if (APreliminary)
            file->SetMediaKind(IsImageExtension(file->Name()), IsMusicFileName(file->Name()));
        if (file->IsSupportedImage() || file->IsMusic()) {
            file->SetNeedReprocessing(true);
            marked = true;
        }
    }
    return marked;
}

QStringList TScannerStandard::GetBucketKeys(const TFileInfo& AFile)
{
    QStringList keys = TScannerSHA256::GetBucketKeys(AFile);
    auto* file = const_cast<TFileStandard*>(dynamic_cast<const TFileStandard*>(&AFile));
    if (!file)
        return keys;
    if (file->IsSupportedImage()) {
        keys += FImageBucketer->GetBucketKeys(file->PHash());
        // With rotation a turned copy must meet the picture in some bucket:
        // every orientation's hash adds its bands.
        for (const std::uint64_t hash : file->TurnedHashes())
            keys += FImageBucketer->GetBucketKeys(hash);
        keys.removeDuplicates();
    }
    else if (file->IsMusic())
        keys += RecordingBucketKeys(file->Recording(), file->FullName(), file->Options().Music, FAudioBucketer.get());
    return keys;
}

bool TScannerStandard::AreSimilar(TFileInfo& A, TFileInfo& B)
{
    auto* a = dynamic_cast<TFileStandard*>(&A);
    auto* b = dynamic_cast<TFileStandard*>(&B);
    if (!a || !b || !NamesAgree(A, B))
        return false;
    const bool skipXmp = FSkipXMP && a->CanSkipXMP() && b->CanSkipXMP();
    bool similar = SameContent(*a, *b, skipXmp);
    if (!similar && a->Picture() && b->Picture())
        similar = SignaturesSimilar(*a->Picture(), *b->Picture(), FRotations, a->Options().PictureThreshold);
    else if (!similar && a->IsMusic() && b->IsMusic())
        similar = RecordingsSimilar(a->Recording(), a->FullName(), b->Recording(), b->FullName(), a->Options().Music,
                                    ScanEngine().ScanSettings().SimilarityThreshold);
    if (similar) {
        A.SetHasDuplicate(true);
        B.SetHasDuplicate(true);
    }
    return similar;
}

// ---- TFileMaster -----------------------------------------------------------------

TFileMaster::TFileMaster(const QString& AFolderPath, const TDirRecord& ARecord,
                         std::shared_ptr<const TStandardScanOptions> AOptions, bool AMaster)
    : TFileStandard(AFolderPath, ARecord, std::move(AOptions)), FMaster(AMaster)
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
    return !FMaster && TFileStandard::IsChecked();
}

void TFileMaster::SetIsChecked(bool AValue)
{
    TFileStandard::SetIsChecked(AValue && !FMaster);
}

void TFileMaster::SetMaster(bool AValue)
{
    FMaster = AValue;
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
    return [options = FOptions](const QString& AFolderPath, const TDirRecord& ARecord) {
        return std::unique_ptr<TLocalFile>(
            std::make_unique<TFileMaster>(AFolderPath, ARecord, options, ScanEngine().ScanningMaster()));
    };
}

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
            if (i > 0) {
                ++AParams.RemovedDuplicateCount;
                AParams.RemovedDuplicatesSize += item->Size();
            }
        }
        droppedGroups.insert(&group);
    }
    // The items go first: each leaves its group as it is freed.
    if (!dropped.empty())
        std::erase_if(AFiles, [&](const std::unique_ptr<TFileInfo>& AItem) { return dropped.count(AItem.get()) != 0; });
    std::erase_if(AGroups, [&](const std::unique_ptr<TGroup>& AGroup) { return droppedGroups.count(AGroup.get()) != 0; });
    int number = 0;
    for (const auto& group : AGroups)
        group->SetGroupNo(++number);
}
