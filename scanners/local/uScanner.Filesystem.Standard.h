#pragma once

// The standard scan: in one pass, files of identical content (any type),
// pictures that look alike and recordings that sound alike or carry the same
// chosen tags. And the folder comparison, the standard scan between master
// folders and the folders compared with them.

#include "Common.ImageMetadata.h"
#include "uScanner.Filesystem.Media.h"
#include "uScanner.Filesystem.h"

#include <memory>
#include <optional>
#include <vector>

// What one standard scan reads from the settings, fixed when it starts and
// shared by its items.
struct TStandardScanOptions
{
    TImageFingerprintOptions Image;
    TMusicCompareOptions Music;
    int PictureThreshold = 80;  // per cent
};

class TFileStandard : public TFileSHA256
{
public:
    TFileStandard(const QString& AFolderPath, const TDirRecord& ARecord,
                  std::shared_ptr<const TStandardScanOptions> AOptions);

    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override;
    bool Ready() const override;
    QString LongHint() const override;
    QString ShortHint() const override;
    void PrepareForComparison(bool APreliminary) override;

    // Set by the analysis (scan thread), before any preparation.
    bool IsSupportedImage() const { return FIsSupportedImage; }
    bool IsMusic() const { return FIsMusic; }
    void SetMediaKind(bool AImage, bool AMusic);

    // Filled by the final preparation.
    const std::optional<TImageFingerprint>& Picture() const { return FPicture; }
    std::uint64_t PHash() const { return FPicture ? FPicture->PHash() : 0; }
    const TImageMetadata& Exif() const { return FExif; }
    // With rotation: the DCT hashes of the three quarter turns, for bucketing.
    const std::vector<std::uint64_t>& TurnedHashes() const { return FTurnedHashes; }
    TRecordingData& Recording() { return FRecording; }
    const TRecordingData& Recording() const { return FRecording; }
    const TStandardScanOptions& Options() const { return *FOptions; }

private:
    void PreparePicture();

    std::shared_ptr<const TStandardScanOptions> FOptions;
    bool FIsSupportedImage = false;
    bool FIsMusic = false;
    TImageMetadata FExif;
    std::optional<TImageFingerprint> FPicture;
    std::vector<std::uint64_t> FTurnedHashes;
    TRecordingData FRecording;
};

class TScannerStandard : public TScannerSHA256
{
public:
    TScannerStandard();

    bool AreSimilar(TFileInfo& A, TFileInfo& B) override;
    bool SimilarByBucketKey() const override { return false; }
    QStringList GetBucketKeys(const TFileInfo& AFile) override;
    bool AnalyzeFiles(TFileList& AFileList, bool APreliminary) override;
    bool ExactMatch() override;
    QString GetName() override;
    TSettingsInfo GetSettingsInfo() override;
    std::vector<TSupportedAttribute> SupportedAttributes() override;
    TScannerFeatures SupportedFeatures() override;
    // Takes the options, makes new bucketers and prepares the picture
    // comparison (blur kernel, coefficient count) for this scan.
    void Initialize() override;
    TLocalFileClass GetFileClass(const QString& AFolderPath, const TDirRecord& ARecord) override;

    int Rotations() const { return FRotations; }

protected:
    std::shared_ptr<const TStandardScanOptions> FOptions = std::make_shared<TStandardScanOptions>();

private:
    int FRotations = 0;
    std::unique_ptr<TImageBucketer> FImageBucketer;
    std::unique_ptr<TAudioBucketer> FAudioBucketer;
};

// One file of the folder comparison: a master item (from the first folder
// list) can never be checked, by hand or by any rule.
class TFileMaster : public TFileStandard
{
public:
    TFileMaster(const QString& AFolderPath, const TDirRecord& ARecord,
                std::shared_ptr<const TStandardScanOptions> AOptions, bool AMaster);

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
