#pragma once

// The music mode: recordings that sound alike (audio fingerprints) or carry
// the same chosen tags, besides byte-identical files.

#include "uScanner.Filesystem.Media.h"
#include "uScanner.Filesystem.h"

#include <memory>
#include <string>

// One file of the music scan: its full hash, tags and fingerprint, each made
// once by the final preparation.
class TFileMusic : public TFileSHA256
{
public:
    TFileMusic(const QString& AFolderPath, const TDirRecord& ARecord,
               std::shared_ptr<const TMusicCompareOptions> AOptions);

    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override;
    bool Ready() const override;
    QString ShortHint(TFileSizeUnits AUnits) const override;
    void PrepareForComparison(const TContentWork& AWork, bool APreliminary) override;

    TRecordingData& Recording() { return FRecording; }
    const TRecordingData& Recording() const { return FRecording; }
    const TMusicCompareOptions& Options() const { return *FOptions; }

private:
    std::shared_ptr<const TMusicCompareOptions> FOptions;
    TRecordingData FRecording;
};

// Same content: both full hashes known and equal (a failed hash equals
// nothing); sizes and short hashes are compared first where they can decide.
bool SameContent(const TContentWork& AWork, TFileSHA256& A, TFileSHA256& B, bool ASkipXmp);

// The text of a music attribute from the tags; none for other attributes.
QVariant MusicAttributeValue(const TMusicTagsInfo& ATags, TSupportedAttribute AAttr);
// The local attributes followed by the eight tag attributes.
std::vector<TSupportedAttribute> WithMusicAttributes(std::vector<TSupportedAttribute> AAttributes);

class TScannerMusic : public TScannerLocal
{
public:
    TScannerMusic();

    bool AreSimilar(TFileInfo& A, TFileInfo& B) override;
    QStringList GetBucketKeys(const TFileInfo& AFile) override;
    // Stops the scan (raises) when the audio bucketer could not be made.
    bool AnalyzeFiles(TFileList& AFileList, bool APreliminary) override;
    bool ExactMatch() override;
    QString GetName() override;
    TSettingsInfo GetSettingsInfo() override;
    std::vector<TSupportedAttribute> SupportedAttributes() override;
    TScannerFeatures SupportedFeatures() override;
    // Makes the audio bucketer on the first scan (it stays for later ones);
    // raises when the threshold setting gives none.
    void Initialize() override;
    void Prepare(const TScanRequest& ARequest) override;
    TLocalFileClass GetFileClass(const QString& AFolderPath, const TDirRecord& ARecord) override;

    const TAudioBucketer* Bucketer() const { return FBucketer.get(); }

protected:
    // The comparison options of the current scan, which its items share.
    std::shared_ptr<const TMusicCompareOptions> MusicOptions() const { return FOptions; }

private:
    std::unique_ptr<TAudioBucketer> FBucketer;
    int FBucketerThreshold = 0;  // the similarity (per cent) FBucketer's bands are for
    std::string FBucketerError;
    std::shared_ptr<const TMusicCompareOptions> FOptions = std::make_shared<TMusicCompareOptions>();
    bool FIncludeFileName = false;
    bool FIncludeExtension = false;
};
