#include "uScanner.Filesystem.h"

#include "Common.AppLog.h"
#include "Common.PlatformUtils.h"
#include "Common.TranslationSupport.h"
#include "uAppData.h"
#include "uAppSettings.h"
#include "uPlatformUtils.h"
#include "uScanner.Common.Local.Engine.h"
#include "uScanner.Filesystem.Zip.h"

#include <QFileInfo>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>

namespace {

using FileHash::ShortHashLength;

QString EmptyHashText()
{
    return QString::fromLatin1(FileHash::EmptyHash);
}

TFileTimeNs TimeOf(std::int64_t ANanoseconds)
{
    std::int64_t seconds = ANanoseconds / 1'000'000'000;
    std::int64_t rest = ANanoseconds % 1'000'000'000;
    if (rest < 0) {
        --seconds;
        rest += 1'000'000'000;
    }
    return TFileTimeNs{seconds, rest};
}

// The cache knows files by path, size, modification time and inode; an item
// that was not listed from disk (inode 0) is never looked up or stored.
bool CacheApplies(const TLocalFile& AItem)
{
    return AItem.Inode() != 0 && AItem.Size() > 0 && AppSettings().CacheFileInfo();
}

QString CachedHash(const TLocalFile& AItem)
{
    if (!CacheApplies(AItem))
        return QString();
    return AppDataModule().FindFileHash(AItem.FullName(), AItem.Size(), TimeOf(AItem.ModifiedNs()),
                                        static_cast<quint64>(AItem.Inode()));
}

void SaveHash(const TLocalFile& AItem, const QString& AHash)
{
    if (CacheApplies(AItem))
        AppDataModule().SaveFileHash(AItem.FullName(), AItem.Size(), TimeOf(AItem.ModifiedNs()),
                                     static_cast<quint64>(AItem.Inode()), AHash);
}

// The full hash of a file's raw content: from the cache, else read and saved.
std::optional<QString> RawFullHash(const TLocalFile& AItem)
{
    if (AItem.Size() == 0)
        return EmptyHashText();
    if (QString cached = CachedHash(AItem); !cached.isEmpty())
        return cached;
    TDeviceReadSlot gate(AItem.Device(), AItem.FullName(), static_cast<std::uint64_t>(AItem.Size()));
    const QString hash = FileHash::DigestToText(HashFile(AItem.FullName(), true, false));
    if (FileHash::Stopping())
        return std::nullopt;
    SaveHash(AItem, hash);
    return hash;
}

template <typename TMake>
std::function<std::optional<QString>()> Logged(const char* AText, const QString& AName, TMake AMake)
{
    return [AText, AName, AMake]() -> std::optional<QString> {
        try {
            return AMake();
        } catch (const std::exception& e) {
            AppLog().WriteLogException(QLatin1String(AText) + AName, e);
            return std::nullopt;
        }
    };
}

bool Refuse(const QString& AText)
{
    AppLog().WriteLog(AText, TLogLevel::All);
    return false;
}

TFileCRC32* AsMember(TFileInfo& AFile)
{
    auto* item = dynamic_cast<TFileCRC32*>(&AFile);
    return item && item->IsMember() ? item : nullptr;
}

std::int64_t NowNs()
{
    return QDateTime::currentMSecsSinceEpoch() * 1'000'000;
}

} // namespace

// ---- Items ---------------------------------------------------------------------

void TContentFile::RaiseAnalyzed(std::int64_t AValue)
{
    std::int64_t current = FAnalyzedBytes.load(std::memory_order_relaxed);
    while (current < AValue && !FAnalyzedBytes.compare_exchange_weak(current, AValue, std::memory_order_relaxed)) {
    }
}

bool TFileSHA256::Ready() const
{
    return (FShortHash[0].IsSet() && FFullHash[0].IsSet()) || (FShortHash[1].IsSet() && FFullHash[1].IsSet());
}

void TFileSHA256::PrepareForComparison(bool APreliminary)
{
    if (!NeedReprocessing())
        return;
    const bool skipXmp = CanSkipXMP();
    if (APreliminary) {
        // A cached full hash answers every question the short hash would.
        if (!skipXmp && TakeCachedFullHash(*this))
            return;
        GetShortHash(*this, skipXmp);
    } else {
        GetFullHash(*this, skipXmp);
    }
}

void TFileCRC32::SetMember(const QString& AArchive, const QString& APathInArchive, const QByteArray& ARawName,
                           std::uint32_t ACrc32)
{
    FArchive = AArchive;
    FPathInArchive = APathInArchive;
    FRawName = ARawName;
    SetCrc(ACrc32);
    FCrc.TryPublish(QString::number(ACrc32, 16));
}

QVariant TFileCRC32::GetAttributeValue(TSupportedAttribute AAttr) const
{
    if (AAttr == atURL && IsMember())
        return ToPlatformPath(FArchive);
    return TLocalFile::GetAttributeValue(AAttr);
}

bool TFileCRC32::Exists() const
{
    if (!IsMember())
        return TLocalFile::Exists();
    struct stat st {};
    return ::stat(QFile::encodeName(FArchive).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool TFileCRC32::Ready() const
{
    return Analyzed() == Size() || CrcKnown();
}

QString TFileCRC32::ShortHint() const
{
    if (!IsMember())
        return TLocalFile::ShortHint();
    return Translate(QStringLiteral("Archive")) + QStringLiteral(": ") + QFileInfo(FArchive).fileName()
           + QStringLiteral(", ") + TLocalFile::ShortHint();
}

void TFileCRC32::PrepareForComparison(bool APreliminary)
{
    if (APreliminary && NeedReprocessing())
        GetCrc32(*this);
}

// ---- Getters -------------------------------------------------------------------

QString GetShortHash(TFileSHA256& AItem, bool ASkipXmp)
{
    THashSlot& slot = AItem.ShortHashSlot(ASkipXmp);
    if (slot.IsSet())
        return slot.Text();
    const QString name = AItem.FullName();
    const std::int64_t size = AItem.Size();
    const dev_t device = AItem.Device();
    slot.Ensure(Logged("Error getting short hash for file: ", name,
                       [&]() -> std::optional<QString> {
                           if (size == 0)
                               return EmptyHashText();
                           TDeviceReadSlot gate(device, name,
                                                std::min<std::uint64_t>(static_cast<std::uint64_t>(size),
                                                                        ShortHashLength));
                           const QString hash = FileHash::DigestToText(HashFile(name, false, ASkipXmp));
                           if (FileHash::Stopping())
                               return std::nullopt;
                           return hash;
                       }),
                name);
    if (slot.IsKnown()) {
        AItem.RaiseAnalyzed(std::min<std::int64_t>(size, ShortHashLength));
        // The short hash covered the whole file.
        if (size <= static_cast<std::int64_t>(ShortHashLength))
            AItem.FullHashSlot(ASkipXmp).TryPublish(slot.Text());
    }
    return slot.Text();
}

QString GetFullHash(TFileSHA256& AItem, bool ASkipXmp)
{
    THashSlot& slot = AItem.FullHashSlot(ASkipXmp);
    if (slot.IsSet())
        return slot.Text();
    const QString name = AItem.FullName();
    const std::int64_t size = AItem.Size();
    slot.Ensure(Logged("Error getting full hash for file: ", name,
                       [&]() -> std::optional<QString> {
                           // Hashes without the XMP packet never go through the cache.
                           if (!ASkipXmp)
                               return RawFullHash(AItem);
                           if (size == 0)
                               return EmptyHashText();
                           TDeviceReadSlot gate(AItem.Device(), name, static_cast<std::uint64_t>(size));
                           const QString hash = FileHash::DigestToText(HashFile(name, true, true));
                           if (FileHash::Stopping())
                               return std::nullopt;
                           return hash;
                       }),
                name);
    if (slot.IsKnown()) {
        AItem.RaiseAnalyzed(size);
        if (size <= static_cast<std::int64_t>(ShortHashLength))
            AItem.ShortHashSlot(ASkipXmp).TryPublish(slot.Text());
    }
    return slot.Text();
}

bool TakeCachedFullHash(TFileSHA256& AItem)
{
    THashSlot& full = AItem.FullHashSlot(false);
    if (full.IsSet())
        return full.IsKnown();
    const QString hash = CachedHash(AItem);
    if (hash.isEmpty())
        return false;
    full.TryPublish(hash);
    if (AItem.Size() <= static_cast<std::int64_t>(ShortHashLength))
        AItem.ShortHashSlot(false).TryPublish(hash);
    AItem.RaiseAnalyzed(AItem.Size());
    return full.IsKnown();
}

std::uint32_t GetCrc32(TFileCRC32& AItem)
{
    THashSlot& slot = AItem.CrcSlot();
    if (!slot.IsSet()) {
        const QString name = AItem.FullName();
        slot.Ensure(Logged("Error getting CRC32 hash for file: ", name,
                           [&]() -> std::optional<QString> {
                               const std::int64_t size = AItem.Size();
                               TCrc32 crc;
                               if (size > 0) {
                                   TDeviceReadSlot gate(AItem.Device(), name, static_cast<std::uint64_t>(size));
                                   TFileReader reader(name);
                                   std::vector<std::uint8_t> buffer(FileHash::LargeBlockSize);
                                   std::int64_t total = 0;
                                   while (!FileHash::Stopping()) {
                                       const std::size_t n = reader.ReadFull(buffer.data(), buffer.size());
                                       crc.Update(buffer.data(), n);
                                       total += static_cast<std::int64_t>(n);
                                       AItem.RaiseAnalyzed(total);
                                       if (n < buffer.size())
                                           break;
                                   }
                                   // Stopped, or the file changed since it was listed.
                                   if (FileHash::Stopping() || total != size)
                                       return std::nullopt;
                               }
                               AItem.SetCrc(crc.Value());
                               return QString::number(crc.Value(), 16);
                           }),
                    name);
    }
    return AItem.CrcKnown() ? AItem.Crc() : 0;
}

QString GetContentHash(TFileCRC32& AItem)
{
    THashSlot& slot = AItem.ContentHashSlot();
    if (slot.IsSet())
        return slot.Text();
    const QString name = AItem.FullName();
    slot.Ensure(Logged("Error getting full hash for file: ", name,
                       [&]() -> std::optional<QString> {
                           if (!AItem.IsMember())
                               return RawFullHash(AItem);
                           if (AItem.Size() == 0)
                               return EmptyHashText();
                           TDeviceReadSlot gate(AItem.Device());
                           const std::unique_ptr<TByteReader> reader =
                               ZipArchive::OpenEntry(AItem.Archive(), AItem.RawName());
                           const QString hash = FileHash::DigestToText(HashStream(*reader, true));
                           if (FileHash::Stopping())
                               return std::nullopt;
                           return hash;
                       }),
                name);
    return slot.Text();
}

QString AsciiLower(const QString& AText)
{
    QString text = AText;
    for (QChar& c : text)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return text;
}

bool SameTextAsciiCaseless(const QString& A, const QString& B)
{
    return A.size() == B.size() && AsciiLower(A) == AsciiLower(B);
}

// ---- TScannerSHA256 ------------------------------------------------------------

TScannerSHA256::TScannerSHA256()
{
    TScannerSHA256::Activate();
    // An undo rebuilds a file only from a twin whose whole content hashes
    // the same as the item's did.
    SetContentEqualityProof([](const TFileInfo& AItem, const QString& APath) {
        QString expected;
        if (const auto* sha = dynamic_cast<const TFileSHA256*>(&AItem); sha && sha->FullHashSlot(false).IsKnown())
            expected = sha->FullHashSlot(false).Text();
        else if (const auto* crc = dynamic_cast<const TFileCRC32*>(&AItem);
                 crc && !crc->IsMember() && crc->ContentHashSlot().IsKnown())
            expected = crc->ContentHashSlot().Text();
        if (expected.isEmpty())
            return false;
        try {
            return FileHash::DigestToText(HashFile(APath, true, false)) == expected;
        } catch (const std::exception& e) {
            AppLog().WriteLogException(QStringLiteral("Failed to hash file ") + APath, e);
            return false;
        }
    });
}

QString TScannerSHA256::GetName() { return QStringLiteral("SHA256 + File size"); }

TSettingsInfo TScannerSHA256::GetSettingsInfo()
{
    TSettingsInfo info = TScannerLocal::GetSettingsInfo();
    info.SectionName = QStringLiteral("SHA256.Settings");
    info.DataSectionName = QStringLiteral("SHA256.Settings.Data");
    return info;
}

TScannerFeatures TScannerSHA256::SupportedFeatures()
{
    TScannerFeatures features = TScannerLocal::SupportedFeatures();
    features.Include(sfCacheFileInfo);
    features.Include(sfScanArchives);
    return features;
}

bool TScannerSHA256::ArchiveModeOn()
{
    return AppSettings().ScanArchives() && SupportedFeatures().Contains(sfScanArchives);
}

void TScannerSHA256::Initialize()
{
    TScannerLocal::Initialize();
    FUseCRC32 = ArchiveModeOn();
    FIncludeFileName = AppSettings().IncludeFileName();
    FIncludeExtension = AppSettings().IncludeExtension();
    FKeyed = false;
}

QString TScannerSHA256::NameKey(const TFileInfo& AFile) const
{
    // "/" never occurs in a file name, so the parts cannot run into each other.
    QString key;
    if (FIncludeFileName)
        key += AsciiLower(AFile.NameNoExt()) + QLatin1Char('/');
    if (FIncludeExtension)
        key += AsciiLower(AFile.Extension()) + QLatin1Char('/');
    return key;
}

bool TScannerSHA256::NamesAgree(const TFileInfo& A, const TFileInfo& B) const
{
    return (!FIncludeFileName || SameTextAsciiCaseless(A.NameNoExt(), B.NameNoExt()))
           && (!FIncludeExtension || SameTextAsciiCaseless(A.Extension(), B.Extension()));
}

bool TScannerSHA256::AnalyzeFiles(TFileList& AFileList, bool APreliminary)
{
    TScanner::AnalyzeFiles(AFileList, APreliminary);
    bool marked = false;
    const auto mark = [&marked](TFileInfo& AItem) {
        AItem.SetNeedReprocessing(true);
        marked = true;
    };
    if (APreliminary) {
        FKeyed = false;
        std::unordered_map<std::int64_t, TFileInfo*> firstOfSize;
        firstOfSize.reserve(AFileList.size());
        for (const auto& item : AFileList) {
            auto [it, added] = firstOfSize.emplace(item->Size(), item.get());
            if (added)
                continue;
            for (TFileInfo* shared : {it->second, item.get()}) {
                mark(*shared);
                if (auto* sha = dynamic_cast<TFileSHA256*>(shared))
                    sha->SizeShared = true;
            }
        }
        return marked;
    }
    if (FUseCRC32)
        return false;
    // Items of one size (or, without the XMP packet, of any size) that share
    // a short hash need their full hash. An item whose full hash came from
    // the cache has no short hash: every item of its size that has only a
    // short hash needs its full hash to be compared with it.
    std::unordered_map<QString, TFileSHA256*> firstOfKey;
    std::unordered_set<std::int64_t> cachedSizes;
    std::vector<TFileSHA256*> shortOnly;
    for (const auto& item : AFileList) {
        auto* sha = dynamic_cast<TFileSHA256*>(item.get());
        if (!sha || !sha->SizeShared)
            continue;
        const bool skipXmp = sha->CanSkipXMP();
        const THashSlot& shortHash = sha->ShortHashSlot(skipXmp);
        if (!shortHash.IsKnown()) {
            if (!skipXmp && sha->FullHashSlot(false).IsKnown())
                cachedSizes.insert(sha->Size());
            continue;
        }
        if (sha->FullHashSlot(skipXmp).IsSet())
            continue;  // small file: its short hash is its full hash
        const QString key = skipXmp ? QStringLiteral("x/") + shortHash.Text()
                                    : QString::number(sha->Size()) + QLatin1Char('/') + shortHash.Text();
        auto [it, added] = firstOfKey.emplace(key, sha);
        if (added) {
            if (!skipXmp)
                shortOnly.push_back(sha);
            continue;
        }
        for (TFileSHA256* shared : {it->second, sha}) {
            mark(*shared);
            shared->NeedsFullHash = true;
        }
    }
    for (TFileSHA256* sha : shortOnly)
        if (!sha->NeedsFullHash && cachedSizes.contains(sha->Size())) {
            mark(*sha);
            sha->NeedsFullHash = true;
        }
    FKeyed = !FSkipXMP;
    return marked;
}

QStringList TScannerSHA256::GetBucketKeys(const TFileInfo& AFile)
{
    auto* item = const_cast<TFileInfo*>(&AFile);
    if (FUseCRC32) {
        // Only a known CRC can match; size and CRC narrow the pairs to test.
        auto* crc = dynamic_cast<TFileCRC32*>(item);
        if (!crc)
            return {};
        GetCrc32(*crc);
        if (!crc->CrcKnown())
            return {};
        return {QString::number(crc->Size()) + QLatin1Char('/') + QString::number(crc->Crc(), 16)};
    }
    if (!FKeyed) {
        if (FSkipXMP)
            return TScannerLocal::GetBucketKeys(AFile);  // removing the packet can change the size
        return {QString::number(AFile.Size())};
    }
    auto* sha = dynamic_cast<TFileSHA256*>(item);
    if (!sha || !sha->SizeShared)
        return {};  // no other item of its size
    THashSlot& full = sha->FullHashSlot(false);
    if (!full.IsSet()) {
        const THashSlot& shortHash = sha->ShortHashSlot(false);
        if (shortHash.IsFailed())
            return {};
        // A short hash no other item shares rules the item out; anything the
        // analysis left open is settled by the full hash.
        if (shortHash.IsKnown() && !sha->NeedsFullHash)
            return {};
        GetFullHash(*sha, false);
    }
    if (!full.IsKnown())
        return {};
    return {NameKey(AFile) + QString::number(AFile.Size()) + QLatin1Char('/') + full.Text()};
}

bool TScannerSHA256::SimilarByCrc(TFileCRC32& A, TFileCRC32& B)
{
    if (A.Size() != B.Size())
        return false;
    GetCrc32(A);
    GetCrc32(B);
    if (!A.CrcKnown() || !B.CrcKnown() || A.Crc() != B.Crc())
        return false;
    // Equal CRCs only say the contents may be equal.
    GetContentHash(A);
    GetContentHash(B);
    return THashSlot::Equal(A.ContentHashSlot(), B.ContentHashSlot());
}

bool TScannerSHA256::SimilarBySha(TFileSHA256& A, TFileSHA256& B)
{
    const bool sameSize = A.Size() == B.Size();
    const bool skipXmp = FSkipXMP && A.CanSkipXMP() && B.CanSkipXMP();
    if (!sameSize && !skipXmp)
        return false;
    // Full hashes known already (small files, the cache) decide at once.
    if (!A.FullHashSlot(skipXmp).IsSet() || !B.FullHashSlot(skipXmp).IsSet()) {
        GetShortHash(A, skipXmp);
        GetShortHash(B, skipXmp);
        if (!THashSlot::Equal(A.ShortHashSlot(skipXmp), B.ShortHashSlot(skipXmp)))
            return false;
        GetFullHash(A, skipXmp);
        GetFullHash(B, skipXmp);
    }
    return THashSlot::Equal(A.FullHashSlot(skipXmp), B.FullHashSlot(skipXmp));
}

bool TScannerSHA256::AreSimilar(TFileInfo& A, TFileInfo& B)
{
    if (!NamesAgree(A, B))
        return false;
    bool similar = false;
    if (FUseCRC32) {
        auto* a = dynamic_cast<TFileCRC32*>(&A);
        auto* b = dynamic_cast<TFileCRC32*>(&B);
        similar = a && b && SimilarByCrc(*a, *b);
    } else {
        auto* a = dynamic_cast<TFileSHA256*>(&A);
        auto* b = dynamic_cast<TFileSHA256*>(&B);
        similar = a && b && SimilarBySha(*a, *b);
    }
    if (similar) {
        A.SetHasDuplicate(true);
        B.SetHasDuplicate(true);
    }
    return similar;
}

// ---- Listing -------------------------------------------------------------------

TLocalFileClass TScannerSHA256::GetFileClass(const QString&, const TDirRecord&)
{
    return ArchiveModeOn() ? LocalFileClass<TFileCRC32>() : LocalFileClass<TFileSHA256>();
}

bool TScannerSHA256::AddFileToEngine(const QString& AFolderPath, const TDirRecord& ARecord)
{
    if (!ArchiveModeOn() || !ARecord.Name.toLower().endsWith(QLatin1String(".zip")))
        return TScannerLocal::AddFileToEngine(AFolderPath, ARecord);
    const QString archive = AFolderPath + ARecord.Name;
    std::vector<TZipEntry> entries;
    try {
        entries = ZipArchive::ListEntries(archive);
    } catch (const std::exception& e) {
        // A damaged archive is still a file: it is compared as one, and the
        // rest of its folder is listed.
        AppLog().WriteLogException(QStringLiteral("Failed to read archive ") + archive, e);
        return TScannerLocal::AddFileToEngine(AFolderPath, ARecord);
    }
    AddArchiveMembers(archive, ARecord, entries);
    return false;
}

void TScannerSHA256::AddArchiveMembers(const QString& AArchive, const TDirRecord& ARecord,
                                       const std::vector<TZipEntry>& AEntries)
{
    for (const TZipEntry& entry : AEntries) {
        if (entry.IsFolder())
            continue;
        // A member's name becomes part of a path: one that climbs out of the
        // archive or is absolute is not listed.
        if (!ZipArchive::IsSafeEntryName(entry.Name)) {
            AppLog().WriteLog(QStringLiteral("File skipped (invalid name in archive): ") + AArchive + QLatin1Char('/')
                                  + entry.Name,
                              TLogLevel::Warnings);
            continue;
        }
        const qsizetype slash = entry.Name.lastIndexOf(QLatin1Char('/'));
        const QString folder = entry.Name.left(slash + 1);
        TDirRecord record;
        record.Name = entry.Name.mid(slash + 1);
        record.Kind = TEntryKind::ekFile;
        record.Target = TEntryKind::ekFile;
        record.Size = static_cast<std::int64_t>(entry.Size);
        QDateTime modified;
        record.ModifiedNs = DosDateTimeToDateTime(entry.DosDateTime, modified)
                                ? modified.toMSecsSinceEpoch() * 1'000'000
                                : NowNs();
        record.ChangedNs = record.ModifiedNs;
        record.Device = ARecord.Device;  // read through the archive's disk
        record.LinkCount = 1;
        if (!ARecord.ResolvedPath.isEmpty())
            record.ResolvedPath = ARecord.ResolvedPath + QLatin1Char('/') + entry.Name;
        auto item = std::make_unique<TFileCRC32>(AArchive + QLatin1Char('/') + folder, record);
        item->SetMember(AArchive, folder, entry.RawName, entry.Crc32);
        item->SetAnalyzed(record.Size);  // nothing of a member is read to compare it by CRC
        LocalScannerEngine::AddFile(std::move(item));
    }
}

// ---- Actions -------------------------------------------------------------------

bool TScannerSHA256::DeleteFile(TFileInfo& AFile, bool APermanently)
{
    if (!AsMember(AFile))
        return TScannerLocal::DeleteFile(AFile, APermanently);
    return APermanently ? DeletePermanently(AFile) : MoveFileToTrash(AFile);
}

bool TScannerSHA256::DeletePermanently(TFileInfo& AFile)
{
    TFileCRC32* member = AsMember(AFile);
    if (!member) {
        if (!dynamic_cast<TFileSHA256*>(&AFile) && !dynamic_cast<TFileCRC32*>(&AFile))
            return false;
        return TScannerLocal::DeletePermanently(AFile);
    }
    try {
        ZipArchive::DeleteEntry(member->Archive(), member->RawName());
        return true;
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to delete file ") + AFile.FullName(), e);
        return false;
    }
}

bool TScannerSHA256::MoveFileToTrash(TFileInfo& AFile)
{
    if (AsMember(AFile))
        return Refuse(QStringLiteral("Failed to move file ") + AFile.FullName()
                      + QStringLiteral(" to trash. Operation not supported."));
    return TScannerLocal::MoveFileToTrash(AFile);
}

bool TScannerSHA256::MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool AKeepFolderStructure)
{
    if (AsMember(AFile))
        return Refuse(QStringLiteral("Failed to move file ") + AFile.FullName() + QStringLiteral(". Operation not supported."));
    return TScannerLocal::MoveFile(AFile, ADestFolder, AKeepFolderStructure);
}

bool TScannerSHA256::Rename(TFileInfo& AFile, const QString& ANewName)
{
    if (AsMember(AFile))
        return Refuse(QStringLiteral("Failed to rename file ") + AFile.FullName() + QStringLiteral(". Operation not supported."));
    return TScannerLocal::Rename(AFile, ANewName);
}

bool TScannerSHA256::LinkToOriginal(TFileInfo& AFile, TFSLinkType ALinkType)
{
    if (AsMember(AFile))
        return Refuse(QStringLiteral("Failed to link file ") + AFile.FullName()
                      + QStringLiteral(" to the original. Operation not supported."));
    return TScannerLocal::LinkToOriginal(AFile, ALinkType);
}

bool TScannerSHA256::PutBack(TFileInfo& AFile)
{
    if (AsMember(AFile))
        return Refuse(QStringLiteral("Failed to put file ") + AFile.FullName()
                      + QStringLiteral(" back to the original location. Operation not supported."));
    return TScannerLocal::PutBack(AFile);
}

bool TScannerSHA256::RestoreName(TFileInfo& AFile)
{
    if (AsMember(AFile))
        return Refuse(QStringLiteral("Failed to restore name for file ") + AFile.FullName()
                      + QStringLiteral(". Operation not supported."));
    return TScannerLocal::RestoreName(AFile);
}

bool TScannerSHA256::UnDeleteFile(TFileInfo& AFile, bool APermanently)
{
    if (AsMember(AFile))
        return Refuse(QStringLiteral("Failed to undelete file ") + AFile.FullName()
                      + QStringLiteral(". Operation not supported."));
    return TScannerLocal::UnDeleteFile(AFile, APermanently);
}

bool TScannerSHA256::Unlink(TFileInfo& AFile, TFSLinkType ALinkType)
{
    if (AsMember(AFile))
        return Refuse(QStringLiteral("Failed to unlink file ") + AFile.FullName() + QStringLiteral(". Operation not supported."));
    return TScannerLocal::Unlink(AFile, ALinkType);
}

// A member is shown through its archive.
void TScannerSHA256::ShowFile(TFileInfo& AFile)
{
    if (TFileCRC32* member = AsMember(AFile))
        OpenFile(member->Archive());
    else
        TScannerLocal::ShowFile(AFile);
}

void TScannerSHA256::ShowFileLocation(TFileInfo& AFile)
{
    if (TFileCRC32* member = AsMember(AFile))
        ::ShowFileLocation(member->Archive());
    else
        TScannerLocal::ShowFileLocation(AFile);
}

void TScannerSHA256::ShowFileWith(TFileInfo& AFile)
{
    if (TFileCRC32* member = AsMember(AFile))
        OpenFileWith(member->Archive());
    else
        TScannerLocal::ShowFileWith(AFile);
}

void TScannerSHA256::ShowProperties(TFileInfo& AFile)
{
    if (TFileCRC32* member = AsMember(AFile))
        ShowFileProperties(member->Archive());
    else
        TScannerLocal::ShowProperties(AFile);
}

void TScannerSHA256::ShowPreview(TFileInfo& AFile, QImage* APreviewImg)
{
    TFileCRC32* member = AsMember(AFile);
    if (!member)
        return TScannerLocal::ShowPreview(AFile, APreviewImg);
    if (const auto& show = LocalScannerHooks().ShowPreview)
        show(ToPlatformPath(member->Archive()), APreviewImg, AppSettings().UseLivePreview(), AppSettings().FastPreview());
    else
        ClearPreview(APreviewImg);
}
