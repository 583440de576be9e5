#pragma once

// The standard scan: in one pass, files of identical content (any type),
// pictures that look alike and recordings that sound alike or carry the same
// chosen tags. And the folder comparison, the standard scan between master
// folders and the folders compared with them.

#include "Common.ImageMetadata.h"
#include "uImageProcessor.Loading.h"
#include "uScanner.Filesystem.Media.h"
#include "uScanner.Filesystem.h"

#include <memory>
#include <optional>
#include <vector>

// What one standard scan reads from the settings, fixed when it starts and
// shared by its items.
struct TStandardScanOptions
{
    TImageLoadOptions Load;
    TImageFingerprintOptions Image;
    TMusicCompareOptions Music;
    int PictureThreshold = 80;  // per cent
    // Where a picture that is damaged or cannot be decoded is counted; none
    // before the scan is prepared (then only logged).
    ILeftOutSink* LeftOut = nullptr;
};

// What a picture or a recording of the standard scan carries besides its
// content hashes. Only such files get it: an ordinary file costs what it
// costs in the SHA-256 mode.
struct TStandardMedia
{
    std::shared_ptr<const TStandardScanOptions> Options;
    bool IsSupportedImage = false;
    bool IsMusic = false;
    TImageMetadata Exif;
    std::optional<TImageFingerprint> Picture;
    // With rotation: the DCT hashes of the three quarter turns, for bucketing.
    std::vector<std::uint64_t> TurnedHashes;
    TRecordingData Recording;
};

class TFileStandard : public TFileSHA256
{
public:
    using TFileSHA256::TFileSHA256;

    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override;
    bool Ready() const override;
    QString LongHint(TFileSizeUnits AUnits) const override;
    QString ShortHint(TFileSizeUnits AUnits) const override;
    void PrepareForComparison(const TContentWork& AWork, bool APreliminary) override;

    // Set by the analysis (scan thread), before any preparation: a picture
    // or a recording gets its media data with the scan's options, any other
    // file none.
    bool IsSupportedImage() const { return FMedia && FMedia->IsSupportedImage; }
    bool IsMusic() const { return FMedia && FMedia->IsMusic; }
    void SetMediaKind(bool AImage, bool AMusic, std::shared_ptr<const TStandardScanOptions> AOptions);

    // Filled by the final preparation; none for an ordinary file.
    const TStandardMedia* Media() const { return FMedia.get(); }
    TStandardMedia* Media() { return FMedia.get(); }
    std::uint64_t PHash() const { return FMedia && FMedia->Picture ? FMedia->Picture->PHash() : 0; }

private:
    void PreparePicture(const TContentWork& AWork);

    std::unique_ptr<TStandardMedia> FMedia;
};

class TScannerStandard : public TScannerSHA256
{
public:
    TScannerStandard();

    bool AreSimilar(TFileInfo& A, TFileInfo& B) override;
    // Pictures and recordings need the pairwise test; a scan without any
    // groups by the content key alone, as the SHA-256 scan does.
    bool SimilarByBucketKey() const override { return !FMediaFiles && TScannerSHA256::SimilarByBucketKey(); }
    QStringList GetBucketKeys(const TFileInfo& AFile) override;
    bool HasBinaryBucketKeys() const override { return !FMediaFiles && TScannerSHA256::HasBinaryBucketKeys(); }
    bool AnalyzeFiles(TFileList& AFileList, bool APreliminary) override;
    bool ExactMatch() override;
    std::function<bool(const TFileInfo&)> SizeBoundTest() override;
    QString GetName() override;
    TSettingsInfo GetSettingsInfo() override;
    std::vector<TSupportedAttribute> SupportedAttributes() override;
    TScannerFeatures SupportedFeatures() override;
    // Takes the options, makes new bucketers and prepares the picture
    // comparison (blur kernel, coefficient count) for this scan.
    void Initialize() override;
    void Prepare(const TScanRequest& ARequest) override;
    TLocalFileClass GetFileClass(const QString& AFolderPath, const TDirRecord& ARecord) override;

    int Rotations() const { return FRotations; }

protected:
    std::shared_ptr<const TStandardScanOptions> FOptions = std::make_shared<TStandardScanOptions>();

private:
    int FRotations = 0;
    // The last preliminary analysis met a picture or a recording: without
    // one, the scan is the SHA-256 scan and the items need no second look.
    bool FMediaFiles = false;
    std::unique_ptr<TImageBucketer> FImageBucketer;
    std::unique_ptr<TAudioBucketer> FAudioBucketer;
};

// One file of the folder comparison: a master item (from the first folder
// list) can never be checked, by hand or by any rule.
class TFileMaster : public TFileStandard
{
public:
    TFileMaster(const QString& AFolderPath, const TDirRecord& ARecord, bool AMaster);

    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override;
    bool IsChecked() const override;
    void SetIsChecked(bool AValue) override;

    bool Master() const { return FMaster; }
    void SetMaster(bool AValue);

private:
    bool FMaster;
};

class TScannerMaster : public TScannerStandard
{
public:
    TScannerMaster() = default;

    QString GetName() override;
    TSettingsInfo GetSettingsInfo() override;
    bool ScanExcludedFolders() override;
    std::vector<TSupportedAttribute> SupportedAttributes() override;
    // Keeps only the groups with items from both folder lists, numbered anew.
    void ProcessGroups(TGroupList& AGroups, TFileList& AFiles, TProcessingParams& AParams) override;
    TLocalFileClass GetFileClass(const QString& AFolderPath, const TDirRecord& ARecord) override;
};
