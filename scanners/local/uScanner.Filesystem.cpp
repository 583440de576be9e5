#include "uScanner.Filesystem.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "Common.PlatformUtils.h"
#include "Common.TranslationSupport.h"
#include "uAppData.h"
#include "uAppSettings.h"
#include "uContentChange.h"
#include "uParallel.h"
#include "uUserOptions.h"
#include "uPlatformUtils.h"
#include "uScanner.Common.Local.Engine.h"
#include "uScanner.Filesystem.Zip.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using FileHash::ShortHashLength;
using FileHash::TDigest;

// The cache knows files by path, size, modification and change time and
// inode; an item that was not listed from disk (inode 0) is never looked up
// or stored.
bool CacheKnows(const TLocalFile& AItem)
{
    return AItem.Inode() != 0 && AItem.Size() > 0;
}

// Whether the scan uses the hash cache is its request's choice (AWork).
bool CacheApplies(const TContentWork& AWork, const TLocalFile& AItem)
{
    return AWork.HashCache() && CacheKnows(AItem);
}

// A row that holds no digest is treated as missing.
std::optional<TDigest> CachedHash(const TContentWork& AWork, const TLocalFile& AItem)
{
    if (!CacheApplies(AWork, AItem))
        return std::nullopt;
    return FileHash::TextToDigest(AppDataModule().FindFileHash(
        AItem.FullName(), AItem.Size(), TFileTimeNs::FromNanoseconds(AItem.ModifiedNs()),
        TFileTimeNs::FromNanoseconds(AItem.ChangedNs()), static_cast<quint64>(AItem.Inode())));
}

void SaveHash(const TContentWork& AWork, const TLocalFile& AItem, const TDigest& AHash)
{
    if (CacheApplies(AWork, AItem))
        AppDataModule().SaveFileHash(
            AItem.FullName(), AItem.Size(), TFileTimeNs::FromNanoseconds(AItem.ModifiedNs()),
            TFileTimeNs::FromNanoseconds(AItem.ChangedNs()), static_cast<quint64>(AItem.Inode()),
            FileHash::DigestToText(AHash));
}

// The full hash of a file's raw content: from the cache (unless it was asked
// already), else read and saved.
std::optional<TDigest> RawFullHash(const TContentWork& AWork, const TLocalFile& AItem, bool ACacheChecked)
{
    if (AItem.Size() == 0)
        return FileHash::EmptyDigest();
    if (!ACacheChecked)
        if (std::optional<TDigest> cached = CachedHash(AWork, AItem))
            return cached;
    const TDigest hash = HashFileOnDevice(AWork, AItem.Listed(), AItem.FolderText(), AItem.Name(), true, false,
                                          static_cast<std::uint64_t>(AItem.Size()));
    if (AWork.Stopping())
        return std::nullopt;
    SaveHash(AWork, AItem, hash);
    return hash;
}

// Handed to a slot by reference (std::cref): a std::function holding the
// whole closure would allocate for every file hashed.
template <typename TMake>
auto Logged(const TContentWork& AWork, const char* AText, const TContentFile& AItem, TMake AMake)
{
    // The name is made only for the log line of a failure.
    return [&AWork, AText, &AItem, AMake]() -> std::optional<TDigest> {
        try {
            return AMake();
        } catch (const TContentChanged&) {
            AItem.MarkChanged(AWork.Host());
            return std::nullopt;
        } catch (const std::exception& e) {
            AppLog().WriteLogException(QLatin1String(AText) + AItem.FullName(), e);
            AItem.MarkUnreadable(AWork.Host());
            return std::nullopt;
        }
    };
}

// The slot's text, or the item's path for a failed one: a path is no hash,
// so it matches nothing.
QString SlotText(const THashSlot& ASlot, const TLocalFile& AItem)
{
    return ASlot.IsFailed() ? AItem.FullName() : ASlot.Text();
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

// The object behind AAt, made on first use. Two threads may both make one:
// the loser's is dropped.
template <typename T>
T& MadeOnce(std::atomic<T*>& AAt)
{
    T* at = AAt.load(std::memory_order_acquire);
    if (at)
        return *at;
    auto made = std::make_unique<T>();
    if (AAt.compare_exchange_strong(at, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return *made.release();
    return *at;
}

} // namespace

// ---- Items ---------------------------------------------------------------------

bool TContentFile::MarkUnreadable(IScanHost& AHost) const
{
    if (FUnreadable.exchange(true, std::memory_order_acq_rel))
        return false;
    LocalScannerEngine::CountUnreadableFile(AHost);
    return true;
}

bool TContentFile::MarkChanged(IScanHost& AHost) const
{
    if (FUnreadable.exchange(true, std::memory_order_acq_rel))
        return false;
    LocalScannerEngine::LeaveOutChangedFile(AHost, FullName());
    return true;
}

void TContentFile::RaiseAnalyzed(std::int64_t AValue)
{
    const std::atomic_ref<std::int64_t> counter = Counter();
    std::int64_t current = counter.load(std::memory_order_relaxed);
    while (current < AValue && !counter.compare_exchange_weak(current, AValue, std::memory_order_relaxed)) {
    }
}

TFileSHA256::~TFileSHA256()
{
    delete FLongShort.load(std::memory_order_acquire);
    delete FXmp.load(std::memory_order_acquire);
}

TFileSHA256::TXmpSlots& TFileSHA256::XmpSlots()
{
    return MadeOnce(FXmp);
}

THashSlot& TFileSHA256::ShortHashSlot(bool ASkipXmp)
{
    if (FSize <= static_cast<std::int64_t>(ShortHashLength))
        return FullHashSlot(ASkipXmp);
    return ASkipXmp ? XmpSlots().Short : MadeOnce(FLongShort);
}

const THashSlot* TFileSHA256::ShortHashIfMade(bool ASkipXmp) const
{
    if (FSize <= static_cast<std::int64_t>(ShortHashLength))
        return &FullHashSlot(ASkipXmp);
    if (!ASkipXmp)
        return FLongShort.load(std::memory_order_acquire);
    const TXmpSlots* xmp = FXmp.load(std::memory_order_acquire);
    return xmp ? &xmp->Short : nullptr;
}

TFileHashQuery TFileSHA256::CacheQuery() const
{
    return TFileHashQuery{.Folder = FPath,
                          .Name = FName,
                          .Size = Size(),
                          .Modified = TFileTimeNs::FromNanoseconds(ModifiedNs()),
                          .Changed = TFileTimeNs::FromNanoseconds(ChangedNs()),
                          .Inode = static_cast<quint64>(Inode()),
                          .Device = static_cast<quint64>(Device())};
}

const THashSlot& TFileSHA256::FullHashSlot(bool ASkipXmp) const
{
    if (!ASkipXmp)
        return FFullHash;
    static const THashSlot unset;
    const TXmpSlots* xmp = FXmp.load(std::memory_order_acquire);
    return xmp ? xmp->Full : unset;
}

bool TFileSHA256::Ready() const
{
    // A file found not to be what the listing saw stays out of every group.
    if (Unreadable())
        return false;
    // A known full hash settles the content on its own: a cached one (and
    // one read whole for a comparison) comes without a short hash.
    const auto ready = [this](bool ASkipXmp) {
        const THashSlot& full = FullHashSlot(ASkipXmp);
        const THashSlot* shortHash = ShortHashIfMade(ASkipXmp);
        return full.IsKnown() || (shortHash && shortHash->IsSet() && full.IsSet());
    };
    return ready(false) || (FXmp.load(std::memory_order_acquire) && ready(true));
}

void TFileSHA256::PrepareForComparison(const TContentWork& AWork, bool APreliminary)
{
    if (!NeedReprocessing())
        return;
    const bool skipXmp = CanSkipXMP();
    if (APreliminary) {
        // A cached full hash answers every question the short hash would.
        if (!skipXmp && TakeCachedFullHash(AWork, *this))
            return;
        EnsureShortHash(AWork, *this, skipXmp);
    } else {
        EnsureFullHash(AWork, *this, skipXmp);
    }
}

void TFileSHA256::PlanPreparation(const TContentWork& AWork, bool)
{
    // A small file's one slot serves both passes; only its raw hash is read
    // whole in one go.
    if (NeedReprocessing() && !CanSkipXMP() && Size() > 0 && Size() <= static_cast<std::int64_t>(ShortHashLength)
        && !FFullHash.IsSet())
        PlanWholeRead(AWork, Listed(), FolderText(), Name());
}

void TFileCRC32::SetMember(const QString& AArchive, const TListedFile& AArchiveListed, const QString& APathInArchive,
                           const QByteArray& ARawName, std::uint32_t AIndex, std::uint32_t ACrc32)
{
    FArchive = AArchive;
    FArchiveListed = std::make_unique<const TListedFile>(AArchiveListed);
    FPathInArchive = APathInArchive;
    FRawName = ARawName;
    FIndex = AIndex;
    SetCrc(ACrc32);
    FCrc.TryPublishCrc(ACrc32);
}

const TListedFile& TFileCRC32::ArchiveListed() const
{
    static const TListedFile none;
    return FArchiveListed ? *FArchiveListed : none;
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

TLocalFile::TEntryState TFileCRC32::CheckEntry() const
{
    if (!IsMember())
        return TContentFile::CheckEntry();
    struct stat st {};
    if (::stat(QFile::encodeName(FArchive).constData(), &st) != 0)
        return errno == ENOENT ? TEntryState::esGone : TEntryState::esUnknown;
    if (!S_ISREG(st.st_mode))
        return TEntryState::esUnknown;
    // The archive as it is now: removing another member rewrites it.
    const ZipArchive::TArchiveState now{
        TListedFile{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size), ArchiveListed().ViaLink},
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
        static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
    try {
        const std::optional<ZipArchive::TMemberNow> member = ZipArchive::MemberNow(FArchive, now, FRawName);
        if (!member)
            return TEntryState::esGone;
        return static_cast<std::int64_t>(member->Size) == Size() && member->Crc32 == Crc() ? TEntryState::esUnchanged
                                                                                          : TEntryState::esChanged;
    } catch (...) {
        return TEntryState::esUnknown;  // no longer an archive that can be read
    }
}

bool TFileCRC32::Ready() const
{
    if (Unreadable())
        return false;
    return Analyzed() == Size() || CrcKnown();
}

QString TFileCRC32::ShortHint(TFileSizeUnits AUnits) const
{
    if (!IsMember())
        return TLocalFile::ShortHint(AUnits);
    return Translate(QStringLiteral("Archive")) + QStringLiteral(": ") + QFileInfo(FArchive).fileName()
           + QStringLiteral(", ") + TLocalFile::ShortHint(AUnits);
}

void TFileCRC32::PrepareForComparison(const TContentWork& AWork, bool APreliminary)
{
    if (!NeedReprocessing())
        return;
    if (APreliminary)
        GetCrc32(AWork, *this);
    else
        GetContentHash(AWork, *this);
}

std::uintptr_t TFileCRC32::PreparationGroup(bool APreliminary) const
{
    // Every member of an archive shares the one text of its path.
    if (!APreliminary && IsMember())
        return reinterpret_cast<std::uintptr_t>(FArchive.constData());
    return TContentFile::PreparationGroup(APreliminary);
}

// ---- Getters -------------------------------------------------------------------

void EnsureShortHash(const TContentWork& AWork, TFileSHA256& AItem, bool ASkipXmp)
{
    THashSlot& slot = AItem.ShortHashSlot(ASkipXmp);
    if (slot.IsSet())
        return;
    const std::int64_t size = AItem.Size();
    const auto make = Logged(AWork, "Error getting short hash for file: ", AItem, [&]() -> std::optional<TDigest> {
        if (size == 0)
            return FileHash::EmptyDigest();
        const TDigest hash = HashFileOnDevice(
            AWork, AItem.Listed(), AItem.FolderText(), AItem.Name(), false, ASkipXmp,
            std::min<std::uint64_t>(static_cast<std::uint64_t>(size), ShortHashLength));
        if (AWork.Stopping())
            return std::nullopt;
        return hash;
    });
    slot.Ensure(std::cref(make));
    if (slot.IsKnown()) {
        AItem.RaiseAnalyzed(std::min<std::int64_t>(size, ShortHashLength));
        // The short hash covered the whole file.
        if (size <= static_cast<std::int64_t>(ShortHashLength))
            AItem.FullHashSlot(ASkipXmp).TryPublish(slot.Digest());
    }
}

QString GetShortHash(const TContentWork& AWork, TFileSHA256& AItem, bool ASkipXmp)
{
    EnsureShortHash(AWork, AItem, ASkipXmp);
    return SlotText(AItem.ShortHashSlot(ASkipXmp), AItem);
}

void EnsureFullHash(const TContentWork& AWork, TFileSHA256& AItem, bool ASkipXmp)
{
    THashSlot& slot = AItem.FullHashSlot(ASkipXmp);
    if (slot.IsSet())
        return;
    const std::int64_t size = AItem.Size();
    const auto make = Logged(AWork, "Error getting full hash for file: ", AItem, [&]() -> std::optional<TDigest> {
        // Hashes without the XMP packet never go through the cache.
        if (!ASkipXmp)
            return RawFullHash(AWork, AItem, AItem.CacheChecked);
        if (size == 0)
            return FileHash::EmptyDigest();
        const TDigest hash = HashFileOnDevice(AWork, AItem.Listed(), AItem.FolderText(), AItem.Name(),
                                              true, true, static_cast<std::uint64_t>(size));
        if (AWork.Stopping())
            return std::nullopt;
        return hash;
    });
    slot.Ensure(std::cref(make));
    if (slot.IsKnown()) {
        AItem.RaiseAnalyzed(size);
        if (size <= static_cast<std::int64_t>(ShortHashLength))
            AItem.ShortHashSlot(ASkipXmp).TryPublish(slot.Digest());
    }
}

QString GetFullHash(const TContentWork& AWork, TFileSHA256& AItem, bool ASkipXmp)
{
    EnsureFullHash(AWork, AItem, ASkipXmp);
    return SlotText(AItem.FullHashSlot(ASkipXmp), AItem);
}

namespace {

void PublishCachedFullHash(TFileSHA256& AItem, const TDigest& AHash)
{
    AItem.FullHashFromCache = true;
    AItem.FullHashSlot(false).TryPublish(AHash);
    if (AItem.Size() <= static_cast<std::int64_t>(ShortHashLength))
        AItem.ShortHashSlot(false).TryPublish(AHash);
    AItem.RaiseAnalyzed(AItem.Size());
}

} // namespace

bool TakeCachedFullHash(const TContentWork& AWork, TFileSHA256& AItem)
{
    THashSlot& full = AItem.FullHashSlot(false);
    if (full.IsSet())
        return full.IsKnown();
    if (AItem.CacheChecked)
        return false;
    const std::optional<TDigest> hash = CachedHash(AWork, AItem);
    if (!hash)
        return false;
    PublishCachedFullHash(AItem, *hash);
    return full.IsKnown();
}

void TakeCachedFullHashes(const TContentWork& AWork, std::vector<TFileSHA256*> AItems)
{
    if (!AWork.HashCache())
        return;
    // Narrowed in place: a second list of a million items would stand beside
    // the cache's batch at a warm scan's peak of memory.
    std::vector<TFileSHA256*>& asked = AItems;
    std::erase_if(asked, [](TFileSHA256* AItem) {
        return AItem->CacheChecked || AItem->FullHashSlot(false).IsSet() || !CacheKnows(*AItem);
    });
    if (asked.empty())
        return;
    // Asked in the order the items lie in memory: a folder's items were made
    // together and lie together, where the list's size order spreads the
    // batch's reads over the whole heap, nearly a cache miss each (80,000
    // files gathered on one thread: 25-40 ms in size order, 4-9 in this one).
    Parallel::SortTotal(asked.begin(), asked.end(), std::less<>());
    AppDataModule().FindFileHashes(
        static_cast<qsizetype>(asked.size()),
        [&asked](qsizetype AIndex) { return asked[static_cast<std::size_t>(AIndex)]->CacheQuery(); },
        [&asked](qsizetype AIndex, QByteArrayView AHash) {
            if (const std::optional<TDigest> hash = FileHash::TextToDigest(AHash))
                PublishCachedFullHash(*asked[static_cast<std::size_t>(AIndex)], *hash);
        });
    for (TFileSHA256* item : asked)
        item->CacheChecked = true;
}

void SaveShortFullHashes(const TContentWork& AWork, const std::vector<TFileSHA256*>& AItems)
{
    if (AWork.Stopping() || !AWork.HashCache())
        return;
    std::vector<TFileSHA256*> saved;
    for (TFileSHA256* item : AItems) {
        const THashSlot& full = item->FullHashSlot(false);
        if (!item->FullHashFromCache && item->Size() <= static_cast<std::int64_t>(ShortHashLength)
            && full.IsKnown() && item->ShortHashSlot(false).IsKnown() && CacheKnows(*item))
            saved.push_back(item);
    }
    if (saved.empty())
        return;
    // Written beside the comparison; the scan's flush at its end waits for it.
    AppDataModule().StartSavingFileHashes(
        static_cast<qsizetype>(saved.size()),
        [&saved](qsizetype AIndex) { return saved[static_cast<std::size_t>(AIndex)]->CacheQuery(); },
        [&saved](qsizetype AIndex) {
            return FileHash::DigestToText(saved[static_cast<std::size_t>(AIndex)]->FullHashSlot(false).Digest())
                .toLatin1();
        });
}

std::uint32_t GetCrc32(const TContentWork& AWork, TFileCRC32& AItem)
{
    THashSlot& slot = AItem.CrcSlot();
    if (!slot.IsSet()) {
        slot.EnsureCrc([&AWork, &AItem]() -> std::optional<std::uint32_t> {
            const QString name = AItem.FullName();
            try {
                const std::int64_t size = AItem.Size();
                TCrc32 crc;
                if (size > 0) {
                    TFileReader reader(AItem.FolderText(), AItem.Name(), AItem.Listed(), true, AWork.Batch());
                    TDeviceReadSlot gate(AItem.Device(), reader.Handle(), static_cast<std::uint64_t>(size));
                    std::vector<std::uint8_t> buffer(FileHash::LargeBlockSize);
                    std::int64_t total = 0;
                    while (!AWork.Stopping()) {
                        const std::size_t n = reader.ReadFull(buffer.data(), buffer.size());
                        crc.Update(buffer.data(), n);
                        total += static_cast<std::int64_t>(n);
                        AItem.RaiseAnalyzed(total);
                        if (n < buffer.size())
                            break;
                    }
                    // Stopped, or the file changed since it was listed.
                    if (AWork.Stopping() || total != size)
                        return std::nullopt;
                    reader.CheckUnchanged();
                }
                AItem.SetCrc(crc.Value());
                return crc.Value();
            } catch (const TContentChanged&) {
                AItem.MarkChanged(AWork.Host());
                return std::nullopt;
            } catch (const std::exception& e) {
                AppLog().WriteLogException(QStringLiteral("Error getting CRC32 hash for file: ") + name, e);
                AItem.MarkUnreadable(AWork.Host());
                return std::nullopt;
            }
        });
    }
    return AItem.CrcKnown() ? AItem.Crc() : 0;
}

namespace {

// The archive the members of a work batch are read from, opened once for
// the batch (a batch of the processing holds the members of one archive) and
// closed at its end. An archive that failed to open is not tried again for
// each of its members.
struct TBatchArchive
{
    QString Archive;
    TListedFile Listed;
    std::unique_ptr<ZipArchive::TArchiveReader> Reader;
    std::exception_ptr Failure;

    bool Holds(const TFileCRC32& AItem) const
    {
        return Archive == AItem.Archive() && Listed.Device == AItem.ArchiveListed().Device
               && Listed.Inode == AItem.ArchiveListed().Inode;
    }
};

// AItem's archive: the one of the work batch, or outside a batch one opened
// into ALone for this member alone.
ZipArchive::TArchiveReader& ArchiveOf(const TContentWork& AWork, const TFileCRC32& AItem,
                                      std::unique_ptr<ZipArchive::TArchiveReader>& ALone)
{
    if (!AWork.Batch()) {
        ALone = std::make_unique<ZipArchive::TArchiveReader>(AItem.Archive(), AItem.ArchiveListed());
        return *ALone;
    }
    TBatchArchive& kept = AWork.Batch()->Slot<TBatchArchive>();
    if (!kept.Holds(AItem)) {
        kept.Reader.reset();
        kept.Failure = nullptr;
        kept.Archive = AItem.Archive();
        kept.Listed = AItem.ArchiveListed();
        try {
            kept.Reader = std::make_unique<ZipArchive::TArchiveReader>(AItem.Archive(), AItem.ArchiveListed());
        } catch (...) {
            kept.Failure = std::current_exception();
        }
    }
    if (kept.Failure)
        std::rethrow_exception(kept.Failure);
    return *kept.Reader;
}

} // namespace

QString GetContentHash(const TContentWork& AWork, TFileCRC32& AItem)
{
    THashSlot& slot = AItem.ContentHashSlot();
    if (slot.IsSet())
        return SlotText(slot, AItem);
    const auto make = Logged(AWork, "Error getting full hash for file: ", AItem, [&]() -> std::optional<TDigest> {
        if (!AItem.IsMember())
            return RawFullHash(AWork, AItem, false);
        if (AItem.Size() == 0)
            return FileHash::EmptyDigest();
        TDeviceReadSlot gate(AItem.Device());
        std::unique_ptr<ZipArchive::TArchiveReader> lone;
        const std::unique_ptr<TByteReader> reader = ArchiveOf(AWork, AItem, lone).OpenMember(
            AItem.MemberIndex(), AItem.RawName(), static_cast<std::uint64_t>(AItem.Size()));
        const TDigest hash = HashStream(*reader, true, &AWork);
        if (AWork.Stopping())
            return std::nullopt;
        return hash;
    });
    slot.Ensure(std::cref(make));
    return SlotText(slot, AItem);
}

TContentHandle OpenAsListed(const TContentWork& AWork, const TContentFile& AItem, const QString& AFailureText)
{
    try {
        return OpenListedContent(AItem.FolderText(), AItem.Name(), AItem.Listed(), AWork.Batch());
    } catch (const std::exception& e) {
        AppLog().WriteLogException(AFailureText + AItem.FullName(), e);
        AItem.MarkUnreadable(AWork.Host());
        return {};
    }
}

QString PackedKey(const QString& APrefix, std::int64_t ASize, const FileHash::TDigest& ADigest)
{
    constexpr qsizetype units = (8 + std::tuple_size_v<FileHash::TDigest>) / 2;
    QString key(APrefix.size() + units, Qt::Uninitialized);
    std::copy(APrefix.cbegin(), APrefix.cend(), key.begin());
    char16_t* out = reinterpret_cast<char16_t*>(key.data()) + APrefix.size();
    const auto size = static_cast<std::uint64_t>(ASize);
    for (int i = 0; i < 4; ++i)
        *out++ = static_cast<char16_t>(size >> (16 * i));
    for (std::size_t i = 0; i < ADigest.size(); i += 2)
        *out++ = static_cast<char16_t>(ADigest[i] | ADigest[i + 1] << 8);
    return key;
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

// ---- Content proof of the undo --------------------------------------------------

namespace {

// The raw full hash an undo must find again, or none.
const TDigest* ExpectedContent(const TFileInfo& AItem)
{
    if (const auto* sha = dynamic_cast<const TFileSHA256*>(&AItem))
        return sha->FullHashSlot(false).IsKnown() ? &sha->FullHashSlot(false).Digest() : nullptr;
    if (const auto* crc = dynamic_cast<const TFileCRC32*>(&AItem))
        return !crc->IsMember() && crc->ContentHashSlot().IsKnown() ? &crc->ContentHashSlot().Digest() : nullptr;
    if (const auto* taken = dynamic_cast<const TTakenContent*>(&AItem))
        return taken->TakenHash();
    return nullptr;
}

// An undo rebuilds a file only from a twin whose whole content hashes the
// same as the item's did.
bool ProveSameContent(const TFileInfo& AItem, const QString& APath)
{
    const TDigest* expected = ExpectedContent(AItem);
    if (!expected)
        return false;
    return Guarded(QStringLiteral("Failed to hash file ") + APath, [&] {
        return HashFile(APath, true, false) == *expected;
    });
}

// The scan's hashes may cover the content without its XMP packet only, or
// none at all (byte-by-byte and file-name modes): the raw full hash is made
// now, while the file is still there and unchanged.
void TakeContent(const TContentWork& AWork, TFileInfo& AItem)
{
    if (auto* sha = dynamic_cast<TFileSHA256*>(&AItem)) {
        EnsureFullHash(AWork, *sha, false);
    } else if (auto* crc = dynamic_cast<TFileCRC32*>(&AItem)) {
        if (!crc->IsMember())
            GetContentHash(AWork, *crc);
    } else if (auto* taken = dynamic_cast<TTakenContent*>(&AItem)) {
        // Taken anew by every action: an undo may have put the file back since.
        try {
            taken->SetTakenHash(HashFile(AItem.FullName(), true, false));
        } catch (const std::exception& e) {
            taken->ForgetTakenHash();
            AppLog().WriteLogException(QStringLiteral("Failed to hash file ") + AItem.FullName(), e);
        }
    }
}

} // namespace

std::optional<bool> TScannerSHA256::KnownSameContent(const TLocalFile& A, const TLocalFile& B)
{
    const TDigest* a = ExpectedContent(A);
    const TDigest* b = ExpectedContent(B);
    if (a && b)
        return *a == *b;
    return std::nullopt;
}

void InstallContentProof(TScannerLocal& AScanner)
{
    AScanner.SetContentEqualityProof(&ProveSameContent, &TakeContent);
}

// ---- TScannerSHA256 ------------------------------------------------------------

TScannerSHA256::TScannerSHA256()
{
    TScannerSHA256::Activate();
    InstallContentProof(*this);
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
    return Request().Search.ScanArchives && SupportedFeatures().Contains(sfScanArchives);
}

void TScannerSHA256::Initialize()
{
    TScannerLocal::Initialize();
    FKeyed = false;
}

void TScannerSHA256::Prepare(const TScanRequest& ARequest)
{
    TScannerLocal::Prepare(ARequest);
    FUseCRC32 = ArchiveModeOn();
    FIncludeFileName = ARequest.Search.IncludeFileName;
    FIncludeExtension = ARequest.Search.IncludeExtension;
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

namespace {

// Calls AShare for every item that shares its size with another, on all
// workers (each item read is a cache miss), and clears every item's flag in
// the pass that reads its size (the pass of its own the base class would
// make). The items of a size are neighbours in a list in size order (as the
// exact scans' size filter leaves it); any other list is ranked by size
// first. The order of ANeedHash plays no part: the cache is asked in memory
// order.
template <typename TShare>
void MarkSharedSizes(const TFileList& AFiles, const TShare& AShare, std::vector<TFileSHA256*>& ANeedHash,
                     bool& AMarked)
{
    const std::size_t count = AFiles.size();
    constexpr std::size_t kChunk = 4096;
    const std::size_t chunks = (count + kChunk - 1) / kChunk;
    std::vector<std::int64_t> sizes(count);
    Parallel::ForEachChunk(count, kChunk, [&](std::size_t ABegin, std::size_t AEnd) {
        for (std::size_t i = ABegin; i < AEnd; ++i) {
            if (i + PrefetchAhead < AEnd)
                PrefetchItem(AFiles[i + PrefetchAhead].get());
            AFiles[i]->SetNeedReprocessing(false);
            sizes[i] = AFiles[i]->Size();
        }
    });
    // The positions in size order; none needed for a list in size order.
    std::vector<std::uint32_t> order;
    if (!std::is_sorted(sizes.begin(), sizes.end(), std::greater<>()) && !std::is_sorted(sizes.begin(), sizes.end())) {
        order.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            order[i] = static_cast<std::uint32_t>(i);
        Parallel::SortTotal(order.begin(), order.end(), [&sizes](std::uint32_t A, std::uint32_t B) {
            return sizes[A] != sizes[B] ? sizes[A] < sizes[B] : A < B;
        });
    }
    const auto at = [&order](std::size_t AIndex) { return order.empty() ? AIndex : std::size_t(order[AIndex]); };
    std::vector<std::vector<TFileSHA256*>> needHash(chunks);
    std::vector<char> marked(chunks, 0);
    Parallel::ForEachChunk(count, kChunk, [&](std::size_t ABegin, std::size_t AEnd) {
        const std::size_t chunk = ABegin / kChunk;
        for (std::size_t k = ABegin; k < AEnd; ++k) {
            if (k + PrefetchAhead < AEnd)
                PrefetchItem(AFiles[at(k + PrefetchAhead)].get());
            const std::int64_t size = sizes[at(k)];
            if ((k > 0 && sizes[at(k - 1)] == size) || (k + 1 < count && sizes[at(k + 1)] == size)) {
                AShare(AFiles[at(k)].get(), needHash[chunk]);
                marked[chunk] = 1;
            }
        }
    });
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        ANeedHash.insert(ANeedHash.end(), needHash[chunk].begin(), needHash[chunk].end());
        AMarked = AMarked || marked[chunk];
    }
}

} // namespace

bool TScannerSHA256::AnalyzeFiles(TFileList& AFileList, bool APreliminary)
{
    // The analysis clears the items' flags while it reads their sizes, one
    // pass over the list fewer.
    if (APreliminary)
        ChooseReaders(AFileList);
    else
        TScannerLocal::AnalyzeFiles(AFileList, APreliminary);
    bool marked = false;
    const auto mark = [&marked](TFileInfo& AItem) {
        AItem.SetNeedReprocessing(true);
        marked = true;
    };
    if (APreliminary) {
        FKeyed = false;
        std::vector<TFileSHA256*> needHash;
        // With the cache off, no hashing worker asks it for an item.
        const bool cacheOff = !Request().Search.CacheFileInfo;
        const auto share = [cacheOff](TFileInfo* AShared, std::vector<TFileSHA256*>& ANeedHash) {
            AShared->SetNeedReprocessing(true);
            if (auto* sha = ItemCast<TFileSHA256>(AShared)) {
                sha->SizeShared = true;
                sha->CacheChecked = sha->CacheChecked || cacheOff;
                if (!sha->CanSkipXMP())
                    ANeedHash.push_back(sha);
            }
        };
        MarkSharedSizes(AFileList, share, needHash, marked);
        // One batch on this thread rather than a look-up per item under the
        // cache's lock from every worker.
        if (!FUseCRC32)
            TakeCachedFullHashes(ContentWork(), std::move(needHash));
        return marked;
    }
    if (FUseCRC32)
        return MarkSharedCrcs(AFileList);
    // Items of one size (or, without the XMP packet, of any size) that share
    // a short hash need their full hash. An item whose full hash came from
    // the cache has no short hash: every item of its size that has only a
    // short hash needs its full hash to be compared with it.
    struct TShortKey
    {
        std::int64_t Size;  // -1 without the XMP packet: sizes may differ
        TDigest Hash;
        bool operator==(const TShortKey&) const = default;
    };
    struct TShortKeyHash
    {
        std::size_t operator()(const TShortKey& AKey) const
        {
            std::size_t value = 0;
            std::memcpy(&value, AKey.Hash.data(), sizeof value);  // a digest's bytes are uniform
            return value ^ std::hash<std::int64_t>()(AKey.Size);
        }
    };
    std::unordered_map<TShortKey, TFileSHA256*, TShortKeyHash> firstOfKey;
    std::unordered_set<std::int64_t> cachedSizes;
    std::vector<TFileSHA256*> shortOnly;
    std::vector<TFileSHA256*> raw;
    for (const auto& item : AFileList) {
        auto* sha = ItemCast<TFileSHA256>(item.get());
        if (!sha || !sha->SizeShared)
            continue;
        const bool skipXmp = sha->CanSkipXMP();
        if (!skipXmp)
            raw.push_back(sha);
        const THashSlot& shortHash = sha->ShortHashSlot(skipXmp);
        if (!shortHash.IsKnown()) {
            if (!skipXmp && sha->FullHashSlot(false).IsKnown())
                cachedSizes.insert(sha->Size());
            continue;
        }
        if (sha->FullHashSlot(skipXmp).IsSet())
            continue;  // small file: its short hash is its full hash
        auto [it, added] = firstOfKey.emplace(TShortKey{skipXmp ? -1 : sha->Size(), shortHash.Digest()}, sha);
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
    // Here, on one thread and in one go, rather than one save per file from
    // every worker under the cache's lock.
    SaveShortFullHashes(ContentWork(), raw);
    FKeyed = !FSkipXMP;
    return marked;
}

bool TScannerSHA256::MarkSharedCrcs(TFileList& AFileList)
{
    // Equal CRCs only say the contents may be equal: every item whose size
    // and CRC another item shares has its content hashed in this pass, the
    // members of one archive in one run (its archive opened once), and the
    // comparison then keys the items by size and content hash, so a bucket
    // is a group however many items share a CRC.
    struct TCrcKey
    {
        std::int64_t Size;
        std::uint32_t Crc;
        bool operator==(const TCrcKey&) const = default;
    };
    struct TCrcKeyHash
    {
        std::size_t operator()(const TCrcKey& AKey) const
        {
            return std::hash<std::int64_t>()(AKey.Size) ^ (static_cast<std::size_t>(AKey.Crc) * 0x9E3779B97F4A7C15ull);
        }
    };
    std::unordered_map<TCrcKey, TFileCRC32*, TCrcKeyHash> firstOfKey;
    bool marked = false;
    for (const auto& item : AFileList) {
        auto* crc = dynamic_cast<TFileCRC32*>(item.get());
        if (!crc || !crc->CrcKnown())
            continue;
        const auto [it, added] = firstOfKey.emplace(TCrcKey{crc->Size(), crc->Crc()}, crc);
        if (added)
            continue;
        it->second->SetNeedReprocessing(true);
        crc->SetNeedReprocessing(true);
        marked = true;
    }
    FKeyed = true;
    return marked;
}

QStringList TScannerSHA256::GetBucketKeys(const TFileInfo& AFile)
{
    auto* item = const_cast<TFileInfo*>(&AFile);
    if (FUseCRC32 && !FKeyed) {
        // Only a known CRC can match; size and CRC narrow the pairs to test.
        auto* crc = dynamic_cast<TFileCRC32*>(item);
        if (!crc)
            return {};
        GetCrc32(ContentWork(), *crc);
        if (!crc->CrcKnown())
            return {};
        return {QString::number(crc->Size()) + QLatin1Char('/') + QString::number(crc->Crc(), 16)};
    }
    if (!FKeyed) {
        if (FSkipXMP)
            return TScannerLocal::GetBucketKeys(AFile);  // removing the packet can change the size
        return {QString::number(AFile.Size())};
    }
    const TDigest* digest = KeyDigest(AFile);
    if (!digest)
        return {};
    return {PackedKey(NameKey(AFile), AFile.Size(), *digest)};
}

bool TScannerSHA256::HasBinaryBucketKeys() const
{
    // The name parts make text keys; a scan without them needs none.
    return FKeyed && !FIncludeFileName && !FIncludeExtension;
}

bool TScannerSHA256::GetBinaryBucketKey(const TFileInfo& AFile, TBinaryBucketKey& AKey)
{
    const TDigest* digest = KeyDigest(AFile);
    if (!digest)
        return false;
    // The digest first: its leading bytes are the most varied.
    const auto size = static_cast<std::uint64_t>(AFile.Size());
    std::copy(digest->begin(), digest->end(), AKey.begin());
    std::memcpy(AKey.data() + digest->size(), &size, sizeof size);
    return true;
}

const TDigest* TScannerSHA256::KeyDigest(const TFileInfo& AFile)
{
    if (FUseCRC32) {
        // Only an item whose size and CRC another item shares was hashed.
        const auto* crc = dynamic_cast<const TFileCRC32*>(&AFile);
        return crc && crc->ContentHashSlot().IsKnown() ? &crc->ContentHashSlot().Digest() : nullptr;
    }
    auto* sha = ItemCast<TFileSHA256>(const_cast<TFileInfo*>(&AFile));
    if (!sha || !sha->SizeShared)
        return nullptr;  // no other item of its size
    THashSlot& full = sha->FullHashSlot(false);
    if (!full.IsSet()) {
        const THashSlot& shortHash = sha->ShortHashSlot(false);
        if (shortHash.IsFailed())
            return nullptr;
        // A short hash no other item shares rules the item out; anything the
        // analysis left open is settled by the full hash.
        if (shortHash.IsKnown() && !sha->NeedsFullHash)
            return nullptr;
        EnsureFullHash(ContentWork(), *sha, false);
    }
    return full.IsKnown() ? &full.Digest() : nullptr;
}

bool TScannerSHA256::SimilarByCrc(TFileCRC32& A, TFileCRC32& B)
{
    if (A.Size() != B.Size())
        return false;
    const TContentWork work = ContentWork();
    GetCrc32(work, A);
    GetCrc32(work, B);
    if (!A.CrcKnown() || !B.CrcKnown() || A.Crc() != B.Crc())
        return false;
    // Equal CRCs only say the contents may be equal.
    GetContentHash(work, A);
    GetContentHash(work, B);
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
        const TContentWork work = ContentWork();
        EnsureShortHash(work, A, skipXmp);
        EnsureShortHash(work, B, skipXmp);
        if (!THashSlot::Equal(A.ShortHashSlot(skipXmp), B.ShortHashSlot(skipXmp)))
            return false;
        EnsureFullHash(work, A, skipXmp);
        EnsureFullHash(work, B, skipXmp);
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
    // The mode read when the scan was set up: the items and the analysis
    // must agree, and the walk's workers need no settings lock per file.
    return FUseCRC32 ? LocalFileClass<TFileCRC32>() : LocalFileClass<TFileSHA256>();
}

bool TScannerSHA256::AddFileToEngine(IWalkIntake& AIntake, const QString& AFolderPath, const TDirRecord& ARecord)
{
    if (!FUseCRC32 || !ARecord.Name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return TScannerLocal::AddFileToEngine(AIntake, AFolderPath, ARecord);
    const QString archive = AFolderPath + ARecord.Name;
    std::vector<TZipEntry> entries;
    try {
        entries = ZipArchive::ListEntries(archive, ARecord.Listed(), [this] { return !LocalScannerEngine::IsScanningFolders(Host()); });
    } catch (const ZipArchive::EZipStopped&) {
        return false;  // the scan is stopping: nothing of it is a result
    } catch (const ZipArchive::EZipDamaged& e) {
        // Refused as a whole, as unzip refuses overlapping members: none of
        // what it declares is taken. It is still a file, compared as one.
        LocalScannerEngine::LeaveOut(AIntake, QLatin1String("Archive skipped (damaged): "),
                                     archive + QStringLiteral(": ") + e.Reason(), TLogLevel::Warnings);
        return TScannerLocal::AddFileToEngine(AIntake, AFolderPath, ARecord);
    } catch (const std::exception& e) {
        // An archive that cannot be read is still a file: it is compared as
        // one, and the rest of its folder is listed; its members are counted
        // out as the damaged archive's are.
        LocalScannerEngine::LeaveOut(AIntake, QLatin1String("Archive skipped (cannot be read): "),
                                     archive + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()),
                                     TLogLevel::Warnings);
        return TScannerLocal::AddFileToEngine(AIntake, AFolderPath, ARecord);
    }
    AddArchiveMembers(AIntake, archive, ARecord, entries);
    return false;
}

void TScannerSHA256::AddArchiveMembers(IWalkIntake& AIntake, const QString& AArchive, const TDirRecord& ARecord,
                                       const std::vector<TZipEntry>& AEntries)
{
    // The members of one folder of the archive share the text of their path,
    // as the files of one folder on disk do.
    QHash<QString, QString> folderPaths;
    const IScanHost& host = Host();
    constexpr std::size_t StopCheckEvery = 1024;
    for (std::size_t i = 0; i < AEntries.size(); ++i) {
        if (i % StopCheckEvery == 0 && !LocalScannerEngine::IsScanningFolders(host))
            return;
        const TZipEntry& entry = AEntries[i];
        if (entry.IsFolder())
            continue;
        // A member's name becomes part of a path: one that climbs out of the
        // archive or is absolute is not listed.
        if (!ZipArchive::IsSafeEntryName(entry.Name)) {
            LocalScannerEngine::LeaveOut(AIntake, QLatin1String("File skipped (invalid name in archive): "),
                                         AArchive + QLatin1Char('/') + entry.Name, TLogLevel::Warnings);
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
        auto path = folderPaths.find(folder);
        if (path == folderPaths.end())
            path = folderPaths.insert(folder, AArchive + QLatin1Char('/') + folder);
        auto item = std::make_unique<TFileCRC32>(path.value(), record);
        item->SetMember(AArchive, ARecord.Listed(), path.key(), entry.RawName, entry.Index, entry.Crc32);
        item->SetAnalyzed(record.Size);  // nothing of a member is read to compare it by CRC
        LocalScannerEngine::AddFile(AIntake, std::move(item));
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
    return Guarded(QStringLiteral("Failed to delete file ") + AFile.FullName(), [&] {
        ZipArchive::DeleteEntry(member->Archive(), member->RawName());
        return true;
    });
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

void TScannerSHA256::ShowPreview(TFileInfo& AFile, QImage* APreviewImg, const TPreviewOptions& AOptions)
{
    TFileCRC32* member = AsMember(AFile);
    if (!member)
        return TScannerLocal::ShowPreview(AFile, APreviewImg, AOptions);
    if (const auto& show = LocalScannerHooks().ShowPreview)
        show(ToPlatformPath(member->Archive()), APreviewImg, AOptions.Live, AOptions.Fast);
    else
        ClearPreview(APreviewImg);
}
