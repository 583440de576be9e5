#pragma once

// The exact scan modes of the local file systems: SHA-256 (with zip archive
// members), byte-by-byte and file name; their items, the hash getters, and
// the registration of the local scan modes with the engine.

#include "uScanner.Common.Local.h"
#include "uAppData.h"
#include "uScanner.Filesystem.Hashing.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TScanEngine;

// A local file whose content the scan reads. Its progress counter is written
// by several comparison workers at once, so it is only reached atomically
// here (the item's own counter: no second one per item).
class TContentFile : public TLocalFile
{
public:
    using TLocalFile::TLocalFile;
    std::int64_t Analyzed() const override { return Counter().load(std::memory_order_relaxed); }
    void SetAnalyzed(std::int64_t AValue) override { Counter().store(AValue, std::memory_order_relaxed); }
    // Raises the counter to AValue unless it is already higher.
    void RaiseAnalyzed(std::int64_t AValue);
    // The file could not be read as the listing found it (gone, replaced,
    // changed, unreadable): it matches nothing, and counts once among the
    // skipped entries of the scan AHost runs. True for the first mark, whose
    // caller logs why.
    bool MarkUnreadable(IScanHost& AHost) const;
    // The same for a file found changed (or removed) since it was listed, or
    // while it was read (TContentChanged, ContentChange): it is left out with
    // "File skipped (changed during the scan): " and its path, logged and
    // counted under those words. True for the first mark.
    bool MarkChanged(IScanHost& AHost) const;
    bool Unreadable() const { return FUnreadable.load(std::memory_order_acquire); }

private:
    mutable std::atomic<bool> FUnreadable{false};
    std::atomic_ref<std::int64_t> Counter() const
    {
        return std::atomic_ref<std::int64_t>(const_cast<std::int64_t&>(FAnalyzed));
    }
};

// An ordinary file of the SHA-256 mode. Its hashes are indexed by the XMP
// flag: false for the raw content, true for the content without its packet.
// The hashes without the packet live apart, made on first use: most files
// cannot carry a packet and never need them. A file of at most
// ShortHashLength bytes has one slot for its short and full hash, as the
// short hash covers it whole; a larger file's short hash lives apart too.
class TFileSHA256 : public TContentFile
{
public:
    using TContentFile::TContentFile;
    ~TFileSHA256() override;
    bool Ready() const override;
    void PrepareForComparison(const TContentWork& AWork, bool APreliminary) override;
    void PlanPreparation(const TContentWork& AWork, bool APreliminary) override;

    THashSlot& ShortHashSlot(bool ASkipXmp);
    THashSlot& FullHashSlot(bool ASkipXmp) { return ASkipXmp ? XmpSlots().Full : FFullHash; }
    const THashSlot& FullHashSlot(bool ASkipXmp) const;
    // What the hash cache matches for this file.
    TFileHashQuery CacheQuery() const;

    // What the analysis found (scan thread): another item has this size;
    // another item may have this content, so the full hash is needed; the
    // hash cache was already asked for this file (a miss is not asked again);
    // the raw full hash came from the cache.
    bool SizeShared = false;
    bool NeedsFullHash = false;
    bool CacheChecked = false;
    bool FullHashFromCache = false;

private:
    struct TXmpSlots
    {
        THashSlot Short;
        THashSlot Full;
    };
    TXmpSlots& XmpSlots();
    const THashSlot* ShortHashIfMade(bool ASkipXmp) const;

    THashSlot FFullHash;
    std::atomic<THashSlot*> FLongShort{nullptr};  // the raw short hash of a file beyond ShortHashLength
    std::atomic<TXmpSlots*> FXmp{nullptr};
};

// Every item of the SHA-256 mode while archive mode is on: an ordinary file,
// or a member of a zip archive (FArchive set), compared by size and CRC-32.
// Equal CRCs do not make equal files: the processing makes the SHA-256 of the
// content of every item whose size and CRC another item shares (a member's
// read from its archive), and the comparison keys the items by it.
class TFileCRC32 : public TContentFile
{
public:
    using TContentFile::TContentFile;

    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override;
    bool Exists() const override;
    bool Ready() const override;
    QString ShortHint(TFileSizeUnits AUnits) const override;
    void PrepareForComparison(const TContentWork& AWork, bool APreliminary) override;
    // The members of one archive are read in one run of the processing, so
    // their archive is opened once for all of them.
    std::uintptr_t PreparationGroup(bool APreliminary) const override;

    void SetMember(const QString& AArchive, const TListedFile& AArchiveListed, const QString& APathInArchive,
                   const QByteArray& ARawName, std::uint32_t AIndex, std::uint32_t ACrc32);
    // A member is unchanged while its archive still lists it with the size
    // and CRC-32 the scan read there (enough to tell it is still there as
    // found; never taken as proof that two contents are equal).
    TEntryState CheckEntry() const override;
    bool IsMember() const { return !FArchive.isEmpty(); }
    const QString& Archive() const { return FArchive; }
    // The archive as the listing found it: a member is read only from that file.
    const TListedFile& ArchiveListed() const;
    const QString& PathInArchive() const { return FPathInArchive; }
    const QByteArray& RawName() const { return FRawName; }
    // The entry's position in the archive's directory: found there, not by
    // its name.
    std::uint32_t MemberIndex() const { return FIndex; }

    // The CRC once known (read from the archive's directory or computed).
    bool CrcKnown() const { return FCrc.IsKnown(); }
    std::uint32_t Crc() const { return FHash.load(std::memory_order_acquire); }
    THashSlot& CrcSlot() { return FCrc; }
    THashSlot& ContentHashSlot() { return FContentHash; }
    const THashSlot& ContentHashSlot() const { return FContentHash; }
    void SetCrc(std::uint32_t AValue) { FHash.store(AValue, std::memory_order_release); }

private:
    std::atomic<std::uint32_t> FHash{0};
    std::uint32_t FIndex = 0;
    THashSlot FCrc;          // the CRC, once known or failed
    THashSlot FContentHash;  // SHA-256 of the raw content
    QString FArchive;
    // Only a member has one: every item of an archive-mode scan is of this
    // class, and a listing's facts are 56 bytes.
    std::unique_ptr<const TListedFile> FArchiveListed;
    QString FPathInArchive;  // "/"-separated, with a trailing "/"; empty at the top
    QByteArray FRawName;     // the entry's name as stored
};

// The SHA-256 of an item's raw content, taken just before an action removed
// its file (a permanent deletion, a link in its place), for the modes whose
// scan keeps no full hash: an undo copies back only a twin that hashes the same.
class TTakenContent
{
public:
    const FileHash::TDigest* TakenHash() const { return FTakenHash.get(); }
    void SetTakenHash(const FileHash::TDigest& ADigest) { FTakenHash = std::make_unique<FileHash::TDigest>(ADigest); }
    void ForgetTakenHash() { FTakenHash.reset(); }

private:
    std::unique_ptr<FileHash::TDigest> FTakenHash;  // made only for a removed file
};

// The item of the byte-by-byte mode: it remembers the CRC-32 of its content
// once a comparison has read it to the end (raw, or without the XMP packet),
// and the CRC-32 of its first block (raw) once the analysis has read it.
// A differing CRC proves two files different; an equal one proves nothing.
class TFileBBB : public TContentFile, public TTakenContent
{
public:
    using TContentFile::TContentFile;
    bool Ready() const override;
    // The analysis reads the first block.
    void PrepareForComparison(const TContentWork& AWork, bool APreliminary) override;

    // The CRC-32 of the first FileHash::CrcBlockSize bytes of the raw
    // content (all of it when shorter): what sorts files of one size apart
    // without a comparison.
    bool HeadKnown() const { return (FHead.load(std::memory_order_acquire) >> 32) != 0; }
    std::uint32_t Head() const { return static_cast<std::uint32_t>(FHead.load(std::memory_order_acquire)); }
    void SetHead(std::uint32_t AValue) { FHead.store((std::uint64_t{1} << 32) | AValue, std::memory_order_release); }

    bool CrcKnown(bool ASkipXmp) const { return (FCrc[ASkipXmp ? 1 : 0].load(std::memory_order_acquire) >> 32) != 0; }
    std::uint32_t Crc(bool ASkipXmp) const
    {
        return static_cast<std::uint32_t>(FCrc[ASkipXmp ? 1 : 0].load(std::memory_order_acquire));
    }
    void SetCrc(bool ASkipXmp, std::uint32_t AValue)
    {
        FCrc[ASkipXmp ? 1 : 0].store((std::uint64_t{1} << 32) | AValue, std::memory_order_release);
    }

private:
    std::atomic<std::uint64_t> FCrc[2]{};  // bit 32: known
    std::atomic<std::uint64_t> FHead{0};   // bit 32: known
};

// The item of the file-name mode. Files of one name may differ in content:
// an undo restores one only from a twin with the content it had.
class TFileFAST : public TLocalFile, public TTakenContent
{
public:
    using TLocalFile::TLocalFile;
};

// ---- Hash getters ----------------------------------------------------------
// Each is given the work it is done for (AWork): the scan whose stop ends it
// and which counts an item that cannot be read, whether that scan uses the
// hash cache, and the work batch it runs in. They never raise: a failure is
// logged ("Error getting ...") and the slot is marked failed, so it equals no
// other hash; the text getters then answer the item's full path. A stopped
// scan leaves the same mark.

// Compute the hash into its slot without making its text.
void EnsureShortHash(const TContentWork& AWork, TFileSHA256& AItem, bool ASkipXmp);
void EnsureFullHash(const TContentWork& AWork, TFileSHA256& AItem, bool ASkipXmp);
QString GetShortHash(const TContentWork& AWork, TFileSHA256& AItem, bool ASkipXmp);
QString GetFullHash(const TContentWork& AWork, TFileSHA256& AItem, bool ASkipXmp);
// The CRC-32; CrcKnown tells a real one from a missing one (answered as 0).
std::uint32_t GetCrc32(const TContentWork& AWork, TFileCRC32& AItem);
// The SHA-256 of the raw content of a file or an archive member.
QString GetContentHash(const TContentWork& AWork, TFileCRC32& AItem);
// Takes the full hash of the raw content from the hash cache when the scan
// uses it and it holds one for this path, size, modification time and inode.
bool TakeCachedFullHash(const TContentWork& AWork, TFileSHA256& AItem);
// Asks the hash cache once, on the calling thread, for every item that may
// need its raw full hash and publishes the hashes found; every item asked is
// marked CacheChecked, so the hashing workers never query the cache for it.
void TakeCachedFullHashes(const TContentWork& AWork, std::vector<TFileSHA256*> AItems);
// Saves in one batch the raw full hashes that the short hash gave (files of
// at most ShortHashLength bytes), which the getters themselves never save:
// a second scan then need not read small files either.
void SaveShortFullHashes(const TContentWork& AWork, const std::vector<TFileSHA256*>& AItems);

// The item's file opened for its content, still the regular file its
// listing found, for the decoders (pictures, recordings) to read: they read
// this descriptor, never the name, so none waits at a pipe or reads a
// device that took the file's place. One that is not that file is logged
// (AFailureText, its path and why) and marked unreadable, and the handle
// answered is closed: its hashes, even one the cache gave, no longer speak
// for it.
TContentHandle OpenAsListed(const TContentWork& AWork, const TContentFile& AItem, const QString& AFailureText);

// Bucket keys of the equality modes: size and digest packed into 20 UTF-16
// units (8 bytes of size, 32 of digest) after a text prefix. Keys of the
// same prefix have one length, so two keys meet only when prefix, size and
// digest all agree.
QString PackedKey(const QString& APrefix, std::int64_t ASize, const FileHash::TDigest& ADigest);

// ASCII letters folded, every other character kept: the name rule of the
// comparisons (names that differ only in non-ASCII case are different).
QString AsciiLower(const QString& AText);
bool SameTextAsciiCaseless(const QString& A, const QString& B);

// Installs the content proof of the undo (uScanner.Common.Local.h) in a local
// scanner: a copy is accepted only when its SHA-256 equals the raw full hash
// of the item, as the scan computed it or as the action took it.
void InstallContentProof(TScannerLocal& AScanner);

// ---- Scanners --------------------------------------------------------------

// "SHA256 + File size": same size and SHA-256, optionally with name and
// extension; with archive mode, zip members take part too.
class TScannerSHA256 : public TScannerLocal
{
public:
    TScannerSHA256();

    bool AreSimilar(TFileInfo& A, TFileInfo& B) override;
    // After a complete analysis without XMP removal or archive mode, the
    // bucket key of an item is its size and full hash (and the name parts the
    // options ask for), so a bucket is a group without pairwise tests.
    bool SimilarByBucketKey() const override { return FKeyed; }
    QStringList GetBucketKeys(const TFileInfo& AFile) override;
    // The keyed comparison without name parts buckets by size and full hash
    // in binary.
    bool HasBinaryBucketKeys() const override;
    bool GetBinaryBucketKey(const TFileInfo& AFile, TBinaryBucketKey& AKey) override;
    bool AnalyzeFiles(TFileList& AFileList, bool APreliminary) override;
    QString GetName() override;
    TSettingsInfo GetSettingsInfo() override;
    bool DeleteFile(TFileInfo& AFile, bool APermanently) override;
    bool LinkToOriginal(TFileInfo& AFile, TFSLinkType ALinkType) override;
    bool MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool AKeepFolderStructure) override;
    bool PutBack(TFileInfo& AFile) override;
    bool Rename(TFileInfo& AFile, const QString& ANewName) override;
    bool RestoreName(TFileInfo& AFile) override;
    TScannerFeatures SupportedFeatures() override;
    bool UnDeleteFile(TFileInfo& AFile, bool APermanently) override;
    bool Unlink(TFileInfo& AFile, TFSLinkType ALinkType) override;
    void Initialize() override;
    void Prepare(const TScanRequest& ARequest) override;
    void ShowFile(TFileInfo& AFile) override;
    void ShowFileLocation(TFileInfo& AFile) override;
    void ShowFileWith(TFileInfo& AFile) override;
    void ShowPreview(TFileInfo& AFile, QImage* APreviewImg, const TPreviewOptions& AOptions) override;
    void ShowProperties(TFileInfo& AFile) override;
    bool DeletePermanently(TFileInfo& AFile) override;
    TLocalFileClass GetFileClass(const QString& AFolderPath, const TDirRecord& ARecord) override;
    bool AddFileToEngine(IWalkIntake& AIntake, const QString& AFolderPath, const TDirRecord& ARecord) override;
    bool MoveFileToTrash(TFileInfo& AFile) override;

    // Archive mode of the current scan (fixed by Initialize).
    bool UseCRC32() const { return FUseCRC32; }

protected:
    // Whether the settings ask for archive mode and this scanner offers it.
    bool ArchiveModeOn();
    // The name and extension parts the options require, as key prefix.
    QString NameKey(const TFileInfo& AFile) const;
    bool NamesAgree(const TFileInfo& A, const TFileInfo& B) const;
    // The raw full hash that keys the item in the keyed comparison (computed
    // when the analysis left it open); null when the item can match nothing.
    const FileHash::TDigest* KeyDigest(const TFileInfo& AFile);

    // Two raw full hashes the scan made answer without reading the files.
    std::optional<bool> KnownSameContent(const TLocalFile& A, const TLocalFile& B) override;

    bool FUseCRC32 = false;
    bool FIncludeFileName = false;
    bool FIncludeExtension = false;
    bool FKeyed = false;

private:
    void AddArchiveMembers(IWalkIntake& AIntake, const QString& AArchive, const TDirRecord& ARecord,
                           const std::vector<struct TZipEntry>& AEntries);
    // The final analysis in archive mode: marks every item whose size and
    // CRC another item shares, whose content hash then keys it.
    bool MarkSharedCrcs(TFileList& AFileList);
    bool SimilarByCrc(TFileCRC32& A, TFileCRC32& B);
    bool SimilarBySha(TFileSHA256& A, TFileSHA256& B);
};

// "Byte-by-Byte comparison": two files are duplicates only when every byte
// was read and found equal, and both files were still the ones listed when
// their reads ended.
class TScannerBBB : public TScannerLocal
{
public:
    TScannerBBB();

    bool AreSimilar(TFileInfo& A, TFileInfo& B) override;
    // Without the XMP packet removal, files of one size are bucketed by the
    // CRC-32 of their first block too: only files whose first blocks may be
    // equal are compared, so many files of one size cost one read each
    // rather than one per pair.
    QStringList GetBucketKeys(const TFileInfo& AFile) override;
    bool HasBinaryBucketKeys() const override { return FHeadKeys; }
    bool GetBinaryBucketKey(const TFileInfo& AFile, TBinaryBucketKey& AKey) override;
    // The first pass reads the first block of every file that may have a twin.
    bool AnalyzeFiles(TFileList& AFileList, bool APreliminary) override;
    QString GetName() override;
    TSettingsInfo GetSettingsInfo() override;
    void Initialize() override;
    void Prepare(const TScanRequest& ARequest) override;
    TLocalFileClass GetFileClass(const QString& AFolderPath, const TDirRecord& ARecord) override;

    // Reads both contents side by side, for AWork; true when every byte
    // agrees and both files are still as listed. A file found changed (or
    // removed) after its read is left out: it matches nothing from then on.
    static bool CompareContents(const TContentWork& AWork, TFileBBB& A, TFileBBB& B, bool ASkipXmp);

    // Test seam: runs after each block read of a file (its item, and its
    // bytes read so far), where another program may change the file.
    using TReadHook = std::function<void(const TFileBBB& AItem, std::int64_t ARead)>;
    static void SetReadHook(TReadHook AHook);

private:
    bool FIncludeFileName = false;
    bool FIncludeExtension = false;
    bool FHeadKeys = false;  // this scan's analysis read the first blocks
};

// "Fast scan (FileName only)": names without extension agree (ASCII letters
// without case), and with the option, the extensions.
class TScannerFAST : public TScannerLocal
{
public:
    TScannerFAST();

    bool AreSimilar(TFileInfo& A, TFileInfo& B) override;
    // The key is the folded name itself: a bucket is a group.
    bool SimilarByBucketKey() const override { return true; }
    QStringList GetBucketKeys(const TFileInfo& AFile) override;
    bool ExactMatch() override;
    QString GetName() override;
    TSettingsInfo GetSettingsInfo() override;
    TProgressMethod ProgressMethod() override;
    TScannerFeatures SupportedFeatures() override;
    void Initialize() override;
    void Prepare(const TScanRequest& ARequest) override;
    TLocalFileClass GetFileClass(const QString& AFolderPath, const TDirRecord& ARecord) override;

private:
    bool FIncludeExtension = false;
};

// ---- Registration ----------------------------------------------------------

struct TScanModeRegistration
{
    TComparisonMode Mode;
    TScannerClass Class;
    std::function<bool()> Available;  // empty: always
};

// The local scan modes in the order they are registered.
const std::vector<TScanModeRegistration>& FilesystemScanModes();
// Registers every available local scan mode with the engine; start-up calls
// it once, before the main window exists.
void RegisterFilesystemScanModes(TScanEngine& AEngine);
