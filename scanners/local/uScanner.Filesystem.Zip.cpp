/*
 * Reads the directory of a zip archive by hand, checks it against the file, and leaves unpacking
 * and deletion to libzip. ListEntries opens the file as it was listed, finds the central directory
 * from the end, parses its entries and has their spans checked before it returns them. MemberNow
 * answers repeated questions about one member from a small cache of such listings, shared between
 * threads under a lock. A TArchiveReader keeps one archive open and hands out byte readers for
 * members, found by their index and raw name from a listing. Damage found here is raised as
 * EZipDamaged, other failures as system or runtime errors.
 */
#include "uScanner.Filesystem.Zip.h"

#include <QFile>
#include <QHash>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void RaiseDamaged(const QString& AArchive, const char* AWhy)
{
    throw ZipArchive::EZipDamaged(AArchive, QLatin1String(AWhy));
}

// Owns one descriptor. Release gives it away and leaves -1 behind, so the destructor then closes
// nothing; copying is deleted because two owners would close the same descriptor twice.
class TFd
{
public:
    TFd(const QString& APath, const TListedFile& AListed)
        : FHandle(OpenListedContent(QString(), APath, AListed).Release())
    {
    }
    ~TFd()
    {
        if (FHandle >= 0)
            ::close(FHandle);
    }
    int Release() { return std::exchange(FHandle, -1); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FHandle; }

private:
    int FHandle;
};

// Reads exactly ACount bytes at AOffset, or raises.
QByteArray ReadAt(int AFd, std::uint64_t AOffset, std::uint64_t ACount, const QString& AArchive)
{
    // The count can come from fields in the archive, so it is bounded before memory is allocated
    // for it.
    if (ACount > static_cast<std::uint64_t>(INT32_MAX))
        RaiseDamaged(AArchive, "directory too large");
    QByteArray data(static_cast<qsizetype>(ACount), Qt::Uninitialized);
    std::uint64_t done = 0;
    // pread may return fewer bytes than asked, so the loop continues at the first missing byte. An
    // interrupted call is repeated, and a return of 0 means that the file ends before the range
    // does.
    while (done < ACount) {
        const ssize_t n = ::pread(AFd, data.data() + done, ACount - done, static_cast<off_t>(AOffset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::system_error(errno, std::generic_category(),
                                    (QStringLiteral("Failed to read ") + AArchive).toStdString());
        if (n == 0)
            RaiseDamaged(AArchive, "unexpected end of file");
        done += static_cast<std::uint64_t>(n);
    }
    return data;
}

// Little-endian fields of a record, bounds checked.
class TFields
{
public:
    TFields(const QByteArray& AData, const QString& AArchive) : FData(AData), FArchive(AArchive) {}
    std::uint64_t Get(qsizetype AOffset, int ABytes) const
    {
        // ABytes is at most 8 here, so the sum stays small for offsets within the data. A read
        // past the end raises, which lets the parsers ask for a field without testing the length
        // first.
        if (AOffset < 0 || AOffset + ABytes > FData.size())
            RaiseDamaged(FArchive, "truncated record");
        std::uint64_t value = 0;
        // Starts with the last byte, the most significant one: the bytes 50 4B 05 06 become
        // 0x06054B50, which is EndSignature.
        for (int i = ABytes - 1; i >= 0; --i)
            value = (value << 8) | static_cast<std::uint8_t>(FData[AOffset + i]);
        return value;
    }
    std::uint32_t U32(qsizetype AOffset) const { return static_cast<std::uint32_t>(Get(AOffset, 4)); }
    std::uint16_t U16(qsizetype AOffset) const { return static_cast<std::uint16_t>(Get(AOffset, 2)); }
    std::uint64_t U64(qsizetype AOffset) const { return Get(AOffset, 8); }

private:
    // Both members are references: the data and the archive name must outlive this object, so
    // neither may be a temporary.
    const QByteArray& FData;
    const QString& FArchive;
};

constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t End64Signature = 0x06064b50;
constexpr std::uint32_t End64LocatorSignature = 0x07064b50;
constexpr std::uint32_t EntrySignature = 0x02014b50;
constexpr qsizetype EndRecordSize = 22;
constexpr qsizetype EntryHeaderSize = 46;
// A 32-bit field with this value says that the real one is in a zip64 record. The 16-bit entry
// count uses 0xFFFF in the same way.
constexpr std::uint32_t Masked32 = 0xFFFFFFFF;

struct TDirectory
{
    std::uint64_t Offset = 0;
    std::uint64_t Size = 0;
    std::uint64_t Count = 0;
};

// Finds where the central directory lies and how many entries it declares. The result is certain
// to lie within the file, but its entries are not looked at yet.
TDirectory FindDirectory(int AFd, std::uint64_t AFileSize, const QString& AArchive)
{
    if (AFileSize < static_cast<std::uint64_t>(EndRecordSize))
        RaiseDamaged(AArchive, "no end of central directory");
    // The end record is followed by a comment of at most 65535 bytes.
    const std::uint64_t tailSize = std::min<std::uint64_t>(AFileSize, EndRecordSize + 0xFFFF);
    // For a file of 100000 bytes the tail is 22 + 65535 = 65557 bytes and starts at 34443. A file
    // smaller than that is read whole, from 0.
    const std::uint64_t tailStart = AFileSize - tailSize;
    const QByteArray tail = ReadAt(AFd, tailStart, tailSize, AArchive);
    const TFields fields(tail, AArchive);
    // Searches backwards, since a comment of unknown length may follow the record. The signature
    // can also occur by chance, so the comment length must fit too: in a 100-byte file with a
    // 5-byte comment the record is at 73, and 73 + 22 + 5 = 100.
    for (qsizetype pos = tail.size() - EndRecordSize; pos >= 0; --pos) {
        if (fields.U32(pos) != EndSignature || pos + EndRecordSize + fields.U16(pos + 20) > tail.size())
            continue;
        TDirectory directory{fields.U32(pos + 16), fields.U32(pos + 12), fields.U16(pos + 10)};
        const bool zip64 = directory.Offset == Masked32 || directory.Size == Masked32 || directory.Count == 0xFFFF;
        const std::uint64_t endAt = tailStart + static_cast<std::uint64_t>(pos);
        // The zip64 locator takes the 20 bytes right before the end record, so there must be room
        // for it. Without its signature the values of the plain record stand, because a count of
        // exactly 65535 is also possible without zip64.
        if (zip64 && endAt >= 20) {
            const QByteArray locator = ReadAt(AFd, endAt - 20, 20, AArchive);
            const TFields loc(locator, AArchive);
            if (loc.U32(0) == End64LocatorSignature) {
                const QByteArray end64 = ReadAt(AFd, loc.U64(8), 56, AArchive);
                const TFields rec(end64, AArchive);
                if (rec.U32(0) != End64Signature)
                    RaiseDamaged(AArchive, "bad zip64 end record");
                directory = TDirectory{rec.U64(48), rec.U64(40), rec.U64(32)};
            }
        }
        // Compared by subtraction, because the sum of two 64-bit values from the file could wrap
        // round and pass. The first test keeps the subtraction from going below zero.
        if (directory.Offset > AFileSize || directory.Size > AFileSize - directory.Offset)
            RaiseDamaged(AArchive, "central directory outside the file");
        return directory;
    }
    RaiseDamaged(AArchive, "no end of central directory");
}

QString DecodeName(const QByteArray& ARaw, bool AUtf8)
{
    // Names without the UTF-8 flag are code page 437 by the format; most
    // tools write UTF-8 anyway, so valid UTF-8 is taken as such.
    QString name = QString::fromUtf8(ARaw);
    // Latin-1 gives a character for every byte, so this fallback cannot fail. Members are looked
    // up by their raw bytes, not by this decoded name.
    if (!AUtf8 && name.contains(QChar::ReplacementCharacter))
        name = QString::fromLatin1(ARaw);
    return name;
}

struct TZipCloser
{
    // Discarding drops pending changes without writing, so a handle destroyed by an exception
    // leaves the archive file untouched.
    void operator()(zip_t* AZip) const { zip_discard(AZip); }
};
using TZipHandle = std::unique_ptr<zip_t, TZipCloser>;

[[noreturn]] void RaiseZipOpen(const QString& AArchive, int AError)
{
    zip_error_t info;
    zip_error_init_with_code(&info, AError);
    // The text belongs to the error object, so it is copied before zip_error_fini frees it.
    const std::string text = zip_error_strerror(&info);
    zip_error_fini(&info);
    throw std::runtime_error((QStringLiteral("Failed to open archive ") + AArchive + QStringLiteral(": ")).toStdString()
                             + text);
}

// The archive read through a descriptor of the listed file.
TZipHandle OpenListedZip(const QString& AArchive, const TListedFile& AListed)
{
    // While zip_fdopen has not succeeded the descriptor still belongs to this object, which closes
    // it when the error is raised.
    TFd fd(AArchive, AListed);
    int error = 0;
    zip_t* zip = zip_fdopen(fd.Get(), ZIP_RDONLY, &error);
    if (!zip)
        RaiseZipOpen(AArchive, error);
    fd.Release();  // the archive has it now
    return TZipHandle(zip);
}

TZipHandle OpenZip(const QString& AArchive, int AFlags)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(AArchive).constData(), AFlags, &error);
    if (!zip)
        RaiseZipOpen(AArchive, error);
    return TZipHandle(zip);
}

// Compares the bytes as stored, without libzip's conversion of the encoding, so that they match
// the RawName of a listing. The first match is taken, and a missing name raises.
zip_uint64_t LocateRaw(zip_t* AZip, const QByteArray& ARawName, const QString& AArchive)
{
    const zip_int64_t count = zip_get_num_entries(AZip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(AZip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name && ARawName == QByteArrayView(name))
            return static_cast<zip_uint64_t>(i);
    }
    throw std::runtime_error((QStringLiteral("Entry not found in archive ") + AArchive + QStringLiteral(": ")
                              + QString::fromUtf8(ARawName))
                                 .toStdString());
}

// One member's content. At most one byte beyond the declared size is ever
// asked of the archive: a member that inflates past what it declared (a
// bomb, or damage) fails there, not after gigabytes.
class TMemberReader final : public TByteReader
{
public:
    TMemberReader(const QString& AArchive, zip_file_t* AFile, std::uint64_t ASize)
        : FArchive(AArchive), FFile(AFile), FSize(ASize)
    {
    }
    ~TMemberReader() override { zip_fclose(FFile); }
    TMemberReader(const TMemberReader&) = delete;
    TMemberReader& operator=(const TMemberReader&) = delete;

    std::size_t ReadSome(std::uint8_t* ABuffer, std::size_t ACount) override
    {
        // With a declared size of 10 and a buffer of 64 the first call asks for 11 bytes. If 10
        // come, the next call asks for 1 and gets 0, the regular end; an 11th byte raises below.
        const std::uint64_t asked = std::min<std::uint64_t>(ACount, FSize - FRead + 1);
        const zip_int64_t n = zip_fread(FFile, ABuffer, asked);
        if (n < 0)
            throw std::runtime_error((QStringLiteral("Failed to read entry of ") + FArchive + QStringLiteral(": ")).toStdString()
                                     + zip_file_strerror(FFile));
        FRead += static_cast<std::uint64_t>(n);
        if (FRead > FSize)
            RaiseDamaged(FArchive, "a member holds more than its declared size");
        // No more data before the declared size is reached means a short member. A request for 0
        // bytes also returns 0 and must not be taken for the end.
        if (n == 0 && ACount > 0 && FRead != FSize)
            RaiseDamaged(FArchive, "a member holds less than its declared size");
        return static_cast<std::size_t>(n);
    }

private:
    QString FArchive;
    // Closed by the destructor. It reads through the archive handle it was opened from, so the
    // TArchiveReader must stay alive while this reader is in use.
    zip_file_t* FFile;
    std::uint64_t FSize;
    std::uint64_t FRead = 0;
};

constexpr std::uint64_t LocalHeaderSize = 30;
constexpr std::uint16_t FlagEncrypted = 0x0001;
constexpr std::uint16_t MethodStored = 0;

// What the entries declare must be true of this file: each member's data
// lies between its local header and the central directory, apart from every
// other member's, a stored member is as large as its data, and all of them
// together expand to no more than deflate can make of the archive's bytes.
// Readers that take overlapping members at their word inflate one stream
// once per entry that names it.
void CheckSpans(const std::vector<TZipEntry>& AEntries, std::uint64_t ADataEnd, std::uint64_t AFileSize,
                const QString& AArchive)
{
    for (const TZipEntry& entry : AEntries) {
        // Each step subtracts only what the step before has shown to fit, so nothing wraps. With
        // the data ending at 1000, a member at 900 has 100 - 30 = 70 bytes for its compressed
        // data.
        if (entry.LocalOffset > ADataEnd || ADataEnd - entry.LocalOffset < LocalHeaderSize
            || entry.CompressedSize > ADataEnd - entry.LocalOffset - LocalHeaderSize)
            RaiseDamaged(AArchive, "a member's data lies beyond the archive's data");
        // Encrypted members are left out because encryption adds bytes of its own to the stored
        // data, so the two sizes differ rightly.
        if (entry.Method == MethodStored && !(entry.Flags & FlagEncrypted) && entry.Size != entry.CompressedSize)
            RaiseDamaged(AArchive, "a stored member declares another size than its data");
    }
    std::vector<const TZipEntry*> byOffset;
    byOffset.reserve(AEntries.size());
    for (const TZipEntry& entry : AEntries)
        byOffset.push_back(&entry);
    // Directory order need not be file order. Sorted by offset, comparing neighbours is enough to
    // find an overlap. Pointers are sorted, so the entries keep the order that their Index refers
    // to.
    std::sort(byOffset.begin(), byOffset.end(),
              [](const TZipEntry* A, const TZipEntry* B) { return A->LocalOffset < B->LocalOffset; });
    for (std::size_t i = 1; i < byOffset.size(); ++i) {
        const TZipEntry& before = *byOffset[i - 1];
        // The local header's name and extra field are not counted, so this is the least a member
        // takes up. One at 0 with 50 compressed bytes reaches 80: the next may start at 80 but not
        // at 79. Two entries with the same offset always fail. The sum cannot wrap, since the
        // first loop has bounded it by ADataEnd.
        if (before.LocalOffset + LocalHeaderSize + before.CompressedSize > byOffset[i]->LocalOffset)
            RaiseDamaged(AArchive, "members overlap");
    }
    using ZipArchive::MaxExpansion;
    // Held at the largest value where the product would overflow; a wrapped product would give a
    // bound far too small.
    const std::uint64_t bound = AFileSize > UINT64_MAX / MaxExpansion ? UINT64_MAX : AFileSize * MaxExpansion;
    std::uint64_t total = 0;
    for (const TZipEntry& entry : AEntries) {
        // The total never exceeds the bound, so the subtraction cannot wrap, whereas adding a huge
        // declared size first could.
        if (entry.Size > bound - total)
            throw ZipArchive::EZipDamaged(
                AArchive, QStringLiteral("its members would expand to more than %1 times its size")
                              .arg(ZipArchive::MaxExpansion));
        total += entry.Size;
    }
}

// The zip64 extra field holds, in this order, the fields the entry masks.
void ReadZip64Fields(const TFields& AFields, qsizetype AExtraAt, qsizetype AExtraLength, TZipEntry& AEntry,
                     bool ASizeMasked, bool ACompressedMasked, bool AOffsetMasked, const QString& AArchive)
{
    for (qsizetype x = AExtraAt; x + 4 <= AExtraAt + AExtraLength;) {
        const std::uint16_t id = AFields.U16(x);
        const qsizetype length = AFields.U16(x + 2);
        // A block that claims more than the extra field holds ends the search. As when there is no
        // zip64 block, the entry then keeps its masked values, and CheckSpans judges them as they
        // are.
        if (x + 4 + length > AExtraAt + AExtraLength)
            break;
        if (id == 0x0001) {
            qsizetype at = x + 4;
            // Takes the next 8 bytes of the block. Fields that are not masked are absent and take
            // no room: with only size and offset masked, the size is at x + 4 and the offset at x
            // + 12.
            const auto take = [&](std::uint64_t& AValue) {
                if (at + 8 > x + 4 + length)
                    RaiseDamaged(AArchive, "truncated zip64 field");
                AValue = AFields.U64(at);
                at += 8;
            };
            if (ASizeMasked)
                take(AEntry.Size);
            if (ACompressedMasked)
                take(AEntry.CompressedSize);
            if (AOffsetMasked)
                take(AEntry.LocalOffset);
            return;
        }
        x += 4 + length;
    }
}

} // namespace

namespace ZipArchive {

// The message names the archive, while FReason keeps the bare reason for callers that name the
// archive themselves.
EZipDamaged::EZipDamaged(const QString& AArchive, const QString& AReason)
    : std::runtime_error(
          (QStringLiteral("Failed to read archive ") + AArchive + QStringLiteral(": ") + AReason).toStdString()),
      FReason(AReason)
{
}

// Returns the entries in directory order, or raises if any of them is damaged; a partial list is
// not returned. An empty directory gives an empty list. AStopped may be empty, and when it returns
// true EZipStopped is thrown.
std::vector<TZipEntry> ListEntries(const QString& AArchive, const TListedFile& AListed,
                                   const std::function<bool()>& AStopped)
{
    const auto stopCheck = [&AStopped] {
        if (AStopped && AStopped())
            throw EZipStopped();
    };
    const TFd fd(AArchive, AListed);
    struct stat st {};
    // The size is taken from the open descriptor, not from the path, so it belongs to the same
    // file that is read below.
    if (::fstat(fd.Get(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), (QStringLiteral("Failed to read ") + AArchive).toStdString());
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    const TDirectory directory = FindDirectory(fd.Get(), fileSize, AArchive);
    if (directory.Size > MaxDirectorySize)
        throw EZipDamaged(AArchive, QStringLiteral("its central directory of %1 bytes is larger than %2 MB")
                                        .arg(directory.Size)
                                        .arg(MaxDirectorySize >> 20));
    // Every entry takes its fixed header at least: a count the directory
    // cannot hold is damage, not a number of entries to make room for.
    if (directory.Count > directory.Size / EntryHeaderSize)
        RaiseDamaged(AArchive, "more entries declared than the directory holds");
    // In slices, so that a stop is heard while a slow disk reads it.
    constexpr std::uint64_t Slice = 4 << 20;
    QByteArray data;
    data.reserve(static_cast<qsizetype>(directory.Size));
    for (std::uint64_t done = 0; done < directory.Size; done += Slice) {
        stopCheck();
        // The last slice is cut to what is left: a directory of 10 MB is read as 4, 4 and 2 MB.
        data += ReadAt(fd.Get(), directory.Offset + done, std::min(Slice, directory.Size - done), AArchive);
    }
    const TFields fields(data, AArchive);
    std::vector<TZipEntry> entries;
    entries.reserve(static_cast<std::size_t>(directory.Count));
    qsizetype pos = 0;
    constexpr std::uint64_t StopCheckEvery = 4096;
    for (std::uint64_t i = 0; i < directory.Count; ++i) {
        if (i % StopCheckEvery == 0)
            stopCheck();
        // Also ends the loop if the entries run out before the count is reached, because U32
        // raises when it is asked to read beyond the data.
        if (fields.U32(pos) != EntrySignature)
            RaiseDamaged(AArchive, "bad central directory entry");
        TZipEntry entry;
        entry.Index = static_cast<std::uint32_t>(i);
        entry.Flags = fields.U16(pos + 8);
        entry.Method = fields.U16(pos + 10);
        // Date in the upper half and time in the lower, so that comparing two values as numbers
        // compares the moments.
        entry.DosDateTime = (static_cast<std::uint32_t>(fields.U16(pos + 14)) << 16) | fields.U16(pos + 12);
        entry.Crc32 = fields.U32(pos + 16);
        entry.CompressedSize = fields.U32(pos + 20);
        entry.Size = fields.U32(pos + 24);
        const qsizetype nameLength = fields.U16(pos + 28);
        const qsizetype extraLength = fields.U16(pos + 30);
        const qsizetype commentLength = fields.U16(pos + 32);
        entry.LocalOffset = fields.U32(pos + 42);
        const qsizetype nameAt = pos + EntryHeaderSize;
        // Must come before the name is cut out, because mid would quietly return a shorter one. It
        // also keeps the position for the next entry within the data.
        if (nameAt + nameLength + extraLength + commentLength > data.size())
            RaiseDamaged(AArchive, "truncated central directory entry");
        entry.RawName = data.mid(nameAt, nameLength);
        entry.Name = DecodeName(entry.RawName, (entry.Flags & 0x0800) != 0);
        // The three masks are noted before ReadZip64Fields overwrites the values, since the set of
        // masked fields decides what its block contains.
        const bool sizeMasked = entry.Size == Masked32;
        const bool compressedMasked = entry.CompressedSize == Masked32;
        const bool offsetMasked = entry.LocalOffset == Masked32;
        if (sizeMasked || compressedMasked || offsetMasked)
            ReadZip64Fields(fields, nameAt + nameLength, extraLength, entry, sizeMasked, compressedMasked, offsetMasked,
                            AArchive);
        entries.push_back(std::move(entry));
        pos = nameAt + nameLength + extraLength + commentLength;
    }
    // Needs the complete list, as overlaps and the total size concern all members together. Member
    // data has to end where the central directory begins.
    CheckSpans(entries, directory.Offset, fileSize, AArchive);
    return entries;
}

namespace {

// A listing as the checks before acting ask for it again and again.
struct TKeptListing
{
    QString Archive;
    TArchiveState State;
    QHash<QByteArray, TMemberNow> Members;

    // The path alone would not do: an archive replaced or rewritten under the same path must be
    // listed anew, so the file's identity, size and both times have to agree as well.
    bool Is(const QString& AArchive, const TArchiveState& AState) const
    {
        return Archive == AArchive && State.Listed.Device == AState.Listed.Device
               && State.Listed.Inode == AState.Listed.Inode && State.Listed.Size == AState.Listed.Size
               && State.ModifiedNs == AState.ModifiedNs && State.ChangedNs == AState.ChangedNs;
    }
};

// The last few archives asked about: acts on members of a handful of
// archives at a time find theirs here.
constexpr std::size_t KeptListings = 4;

} // namespace

// Looks up the size and checksum of one member in the archive's given state, or returns nothing if
// there is no such member. A failure to list the archive is raised and leaves the cache as it was.
std::optional<TMemberNow> MemberNow(const QString& AArchive, const TArchiveState& ANow, const QByteArray& ARawName)
{
    static std::mutex lock;
    static std::deque<std::shared_ptr<const TKeptListing>> kept;
    std::shared_ptr<const TKeptListing> listing;
    {
        // The lock covers the search and the insertion but not the listing between them, so a slow
        // archive does not hold up questions about others. Two threads may therefore list the same
        // archive at once, which costs time but gives each a usable listing.
        std::lock_guard guard(lock);
        const auto found = std::find_if(kept.cbegin(), kept.cend(), [&](const auto& AKept) { return AKept->Is(AArchive, ANow); });
        if (found != kept.cend())
            listing = *found;
    }
    if (!listing) {
        auto made = std::make_shared<TKeptListing>();
        made->Archive = AArchive;
        made->State = ANow;
        const std::vector<TZipEntry> entries = ListEntries(AArchive, ANow.Listed);
        made->Members.reserve(static_cast<qsizetype>(entries.size()));
        for (const TZipEntry& entry : entries)
            made->Members.insert(entry.RawName, TMemberNow{entry.Size, entry.Crc32});
        listing = made;
        std::lock_guard guard(lock);
        // Newest first, so the oldest listing goes when a fifth comes in; a hit does not move a
        // listing forward. A thread still using the dropped one holds it through its own shared
        // pointer.
        kept.push_front(listing);
        if (kept.size() > KeptListings)
            kept.pop_back();
    }
    const auto member = listing->Members.constFind(ARawName);
    return member == listing->Members.cend() ? std::nullopt : std::optional<TMemberNow>(*member);
}

// Accepts relative names whose parts are all real names: "a/b" and "a/b/" pass, while "/a",
// "a//b", "a/../b" and any name with a backslash or a null character do not. Parts are compared
// whole, so a file called "..a" passes.
bool IsSafeEntryName(const QString& AName)
{
    if (AName.isEmpty() || AName.startsWith(QLatin1Char('/')) || AName.contains(QLatin1Char('\\'))
        || AName.contains(QChar(0)))
        return false;
    const QStringList parts = AName.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts[i];
        // A folder entry ends with "/", which leaves one empty last part.
        if ((part.isEmpty() && i != parts.size() - 1) || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

struct TArchiveReader::TZip
{
    TZipHandle Handle;
};

// Opens the archive at once, so a failure is raised here and no reader without an open archive
// exists.
TArchiveReader::TArchiveReader(const QString& AArchive, const TListedFile& AListed)
    : FArchive(AArchive), FListed(AListed), FZip(std::make_unique<TZip>(TZip{OpenListedZip(AArchive, AListed)}))
{
}

// Defined here, where TZip is complete, because the unique pointer needs that to delete it.
TArchiveReader::~TArchiveReader() = default;

// The index, name and size should come from the same listing: the name is checked against the
// entry at that index, and the size becomes the limit that TMemberReader enforces.
std::unique_ptr<TByteReader> TArchiveReader::OpenMember(std::uint32_t AIndex, const QByteArray& ARawName,
                                                        std::uint64_t ASize)
{
    zip_t* zip = FZip->Handle.get();
    // Found by its place in the directory; the name tells it is still the
    // entry the listing saw there.
    const char* name = zip_get_name(zip, AIndex, ZIP_FL_ENC_RAW);
    if (!name || ARawName != QByteArrayView(name))
        throw std::runtime_error((QStringLiteral("Entry not found in archive ") + FArchive + QStringLiteral(": ")
                                  + QString::fromUtf8(ARawName))
                                     .toStdString());
    zip_file_t* file = zip_fopen_index(zip, AIndex, 0);
    if (!file)
        throw std::runtime_error((QStringLiteral("Failed to open entry of ") + FArchive + QStringLiteral(": ")).toStdString()
                                 + zip_strerror(zip));
    return std::make_unique<TMemberReader>(FArchive, file, ASize);
}

// The deletion is only noted in memory until zip_close writes it. After a successful close libzip
// has freed the archive, so the handle must let go of it; after a failed one the archive is still
// open and the handle discards it.
void DeleteEntry(const QString& AArchive, const QByteArray& ARawName)
{
    TZipHandle zip = OpenZip(AArchive, 0);
    const zip_uint64_t index = LocateRaw(zip.get(), ARawName, AArchive);
    if (zip_delete(zip.get(), index) != 0)
        throw std::runtime_error((QStringLiteral("Failed to delete entry of ") + AArchive + QStringLiteral(": ")).toStdString()
                                 + zip_strerror(zip.get()));
    // libzip writes a new archive beside the old one and renames it into
    // place, so a failed write leaves the archive as it was.
    if (zip_close(zip.get()) != 0)
        throw std::runtime_error((QStringLiteral("Failed to write archive ") + AArchive + QStringLiteral(": ")).toStdString()
                                 + zip_strerror(zip.get()));
    (void)zip.release();
}

} // namespace ZipArchive
