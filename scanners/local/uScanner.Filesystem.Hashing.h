#pragma once

// Content identities of files: CRC-32, the SHA-256 of the first block (the
// short hash) and of the whole content, optionally over the content without
// its first XMP packet; and the MS-DOS date of zip entries.

#include "Common.ContentHandle.h"
#include "uLocalDirectory.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

class TContentWork;
namespace Parallel
{
class TWorkBatch;
}

namespace FileHash {

// One read of the CRC pass and of the byte-by-byte comparison.
inline constexpr std::size_t CrcBlockSize = 65521;
// The short hash covers exactly the first this many bytes.
inline constexpr std::size_t ShortHashLength = 131070;
// Later blocks of a whole-content read. From the page cache 256 KiB hash as
// fast as 1 MiB (1.2-1.3 GB/s SHA-256, 2.8-3.2 GB/s CRC-32 either way,
// bench/FileHashBench, Debian 12 VM); from a disk the kernel's read-ahead of a
// sequential file keeps it streaming. A buffer per worker: 2 MiB, not 8.
inline constexpr std::size_t LargeBlockSize = 256u << 10;

// The SHA-256 of empty input.
inline constexpr char EmptyHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

inline constexpr QByteArrayView XmpBegin{"<?xpacket begin="};
inline constexpr QByteArrayView XmpEnd{"<?xpacket end="};
inline constexpr QByteArrayView XmpClose{"?>"};

using TDigest = std::array<std::uint8_t, 32>;

// 64 lowercase hexadecimal digits, high nibble first.
QString DigestToText(const TDigest& ADigest);
// The reverse: nullopt unless the text is exactly 64 hexadecimal digits.
std::optional<TDigest> TextToDigest(QStringView AText);
std::optional<TDigest> TextToDigest(QByteArrayView AText);
// The digest of empty content.
const TDigest& EmptyDigest();

} // namespace FileHash

// A source of bytes read front to back. ReadSome may answer fewer bytes than
// asked (a pipe, a network file system, a signal); ReadFull loops until the
// buffer is full or the content ends, so a block is never cut short.
class TByteReader
{
public:
    virtual ~TByteReader() = default;
    // At most ACount bytes; 0 only at the end. Raises on a read failure.
    virtual std::size_t ReadSome(std::uint8_t* ABuffer, std::size_t ACount) = 0;
    // Passes over ACount bytes (fewer at the end).
    virtual void Skip(std::uint64_t ACount);
    // The reader is going to read on to the end: a file asks the kernel for
    // a larger read-ahead. Nothing for a source of bytes in memory.
    virtual void WillReadToEnd() {}
    std::size_t ReadFull(std::uint8_t* ABuffer, std::size_t ACount);
};

// A file opened read-only for one sequential pass. Only a regular file is
// read: the open never waits (a pipe would wait for a writer for ever) and a
// device, pipe or socket is refused. A file of a listing must still be the
// one listed: reached the same way (a symbolic link only where the listing
// met one), the same device and inode, the listed size; its content is read
// to that size and one byte beyond at most, so a file that grows without end
// (a link to /dev/zero) costs one block. Anything else raises, naming why.
class TFileReader final : public TByteReader
{
public:
    // Raises std::system_error when the file cannot be opened. ASequential
    // asks for the larger read-ahead at once; a reader that may stop after
    // its first block asks with WillReadToEnd once it goes on.
    explicit TFileReader(const QString& APath, bool ASequential = true);
    // The file AName of the folder AFolder (which ends with "/"), as a
    // listing found it (AListed). Within a work batch (ABatch) the folder is
    // opened once for the batch and the file relative to it, so the kernel
    // does not walk the whole path for every file; the folder stays the one
    // met first in the batch even if its path is renamed or replaced
    // meanwhile.
    TFileReader(const QString& AFolder, const QString& AName, const TListedFile& AListed, bool ASequential,
                Parallel::TWorkBatch* ABatch = nullptr);
    ~TFileReader() override;
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;

    std::size_t ReadSome(std::uint8_t* ABuffer, std::size_t ACount) override;
    void Skip(std::uint64_t ACount) override;
    void WillReadToEnd() override;
    int Handle() const { return FFile.Handle(); }
    // Once the read is over: raises TContentChanged when the file is not as
    // listed any more (ContentChange), written to, deleted or given another
    // name meanwhile. Nothing to compare for a file read without a listing.
    void CheckUnchanged() const;

private:
    QString FolderPath() const { return FFolder + FName; }
    [[noreturn]] void RaiseChanged() const;

    QString FFolder;  // with FName the path, for the text of an error
    QString FName;
    TListedFile FListed;
    TContentHandle FFile;
    // The listed size: a read that comes back short exactly there is the
    // end of the file, and the read that would only answer 0 is not made (a
    // third of the system calls of a small file). A file that has grown since
    // fills that read with the one byte beyond, and fails.
    std::uint64_t FExpectedEnd = UINT64_MAX;
    bool FAtEnd = false;
};

// What a listing found, as the opener checks it: a file listed through a
// link, or not listed at all, is followed and looked at before it is opened.
TContentIdentity ContentIdentity(const TListedFile& AListed);

// Opens the file AName of the folder AFolder (which ends with "/") for its
// content, as TFileReader does: the regular file the listing found, or a
// raise that names why not (TContentChanged for a listed file that is gone
// or is not the one listed any more).
TContentHandle OpenListedContent(const QString& AFolder, const QString& AName, const TListedFile& AListed,
                                 Parallel::TWorkBatch* ABatch = nullptr);

class TMemoryReader final : public TByteReader
{
public:
    explicit TMemoryReader(QByteArrayView AData) : FData(AData) {}
    std::size_t ReadSome(std::uint8_t* ABuffer, std::size_t ACount) override;

private:
    QByteArrayView FData;
    qsizetype FPos = 0;
};

// Where the first XMP packet lies: from the first byte of its start marker
// through the "?>" that closes its end marker.
struct TXmpRange
{
    std::uint64_t Begin = 0;
    std::uint64_t End = 0;  // one past the last removed byte
    friend bool operator==(const TXmpRange&, const TXmpRange&) = default;
};

// Finds the first packet in one streaming pass with constant memory. Only a
// start marker that begins before ABeginLimit counts (a short hash is not
// changed by a packet that starts after the bytes it covers).
std::optional<TXmpRange> FindXmpPacket(TByteReader& AReader, std::uint64_t ABeginLimit = UINT64_MAX);

// The content of another reader with a range left out.
class TXmpStrippedReader final : public TByteReader
{
public:
    TXmpStrippedReader(TByteReader& AInner, std::optional<TXmpRange> ARange) : FInner(AInner), FRange(ARange) {}
    std::size_t ReadSome(std::uint8_t* ABuffer, std::size_t ACount) override;
    std::uint64_t RemovedBytes() const { return FRange ? FRange->End - FRange->Begin : 0; }

private:
    TByteReader& FInner;
    std::optional<TXmpRange> FRange;
    std::uint64_t FPos = 0;  // in the inner content
};

// Opens a file for reading, with its first XMP packet left out when asked:
// one scan for the packet, then a second reader that passes over it.
class TContentReader final : public TByteReader
{
public:
    TContentReader(const QString& APath, bool ASkipXmp, std::uint64_t ABeginLimit = UINT64_MAX);
    // A file of a folder as a listing found it, opened as TFileReader's.
    TContentReader(const QString& AFolder, const QString& AName, const TListedFile& AListed, bool ASkipXmp,
                   std::uint64_t ABeginLimit, Parallel::TWorkBatch* ABatch = nullptr);
    std::size_t ReadSome(std::uint8_t* ABuffer, std::size_t ACount) override;
    void WillReadToEnd() override { FFile.WillReadToEnd(); }
    std::uint64_t RemovedBytes() const { return FStripped ? FStripped->RemovedBytes() : 0; }
    int Handle() const { return FFile.Handle(); }
    void CheckUnchanged() const { FFile.CheckUnchanged(); }

private:
    TFileReader FFile;
    std::unique_ptr<TXmpStrippedReader> FStripped;
};

// The SHA-256 of a reader's content from where it stands; with AFull false
// only of its first ShortHashLength bytes. A stop of the scan AWork is done
// for (none: nothing stops it) ends the loop early (the digest then covers
// part of the content; callers discard it).
FileHash::TDigest HashStream(TByteReader& AReader, bool AFull, const TContentWork* AWork = nullptr);
// The same for a file, with its first XMP packet left out when asked.
// Raises when the file cannot be opened or read.
FileHash::TDigest HashFile(const QString& AFileName, bool AFull, bool ASkipXmp);
// The same for the file AName of the folder AFolder as a listing found it
// (see TFileReader), for AWork and in its batch, reading under the read slot
// of its device (see TDeviceReadSlot); the file is opened once, for the
// slot's look at the page cache and for the reading. ALength is what will be
// read of the file: its size, or the short hash's length when it is larger.
FileHash::TDigest HashFileOnDevice(const TContentWork& AWork, const TListedFile& AListed, const QString& AFolder,
                                   const QString& AName, bool AFull, bool ASkipXmp, std::uint64_t ALength);

// Tells AWork's batch that the file AName of the folder AFolder, as listed
// (AListed), is next to be hashed whole (its raw content): such reads of one
// folder then go to the kernel together (TSmallFileBatch). Files larger than
// one read, and devices read by one reader at a time, are read as before;
// so is everything outside a batch.
void PlanWholeRead(const TContentWork& AWork, const TListedFile& AListed, const QString& AFolder,
                   const QString& AName);

// QFile::encodeName's bytes of a name (no "/" in it), made in a reused
// buffer of this thread for the common all-ASCII name, valid until the next
// call; any other name is encoded into AOther.
const char* NativeName(const QString& AName, QByteArray& AOther);

// The first occurrence of APattern at or after AStart, or -1.
std::int64_t FindBytes(const std::uint8_t* ABuffer, std::int64_t ASize, QByteArrayView APattern, std::int64_t AStart);
// Removes the first XMP packet from the bytes, in place.
void StripXmpPacket(QByteArray& AStream);

// The CRC-32 of IEEE 802.3 and zip archives, fed block by block.
class TCrc32
{
public:
    void Update(const std::uint8_t* AData, std::size_t ACount);
    std::uint32_t Value() const { return FValue; }

private:
    std::uint32_t FValue = 0;
};

// Converts an MS-DOS date (high 16 bits) and time (low 16 bits) to the
// nominal local date and time; false, leaving AValue alone, when either is no
// valid calendar date or time of day.
bool DosDateTimeToDateTime(std::uint32_t ADosDateTime, QDateTime& AValue);

// Limits how many files of one device are read at once: one on a rotating
// disk, where two streams make it seek between them, several elsewhere.
class TDeviceReadSlot
{
public:
    explicit TDeviceReadSlot(dev_t ADevice);
    // Two files side by side, open as AHandleA and AHandleB, of which the
    // first ALengthA and ALengthB bytes will be read: one slot when they
    // share a device, else both devices' slots, taken in device order so that
    // no two pairs deadlock. A file whose bytes are all in the page cache
    // needs no slot on a device with one reader at a time.
    TDeviceReadSlot(dev_t ADeviceA, int AHandleA, std::uint64_t ALengthA, dev_t ADeviceB, int AHandleB,
                    std::uint64_t ALengthB);
    // One file, open as AHandle, of which the first ALength bytes will be
    // read: on a device with one reader at a time, no slot is taken when
    // those bytes are all in the page cache already (reading them never
    // moves the disk's head).
    TDeviceReadSlot(dev_t ADevice, int AHandle, std::uint64_t ALength);
    ~TDeviceReadSlot();
    TDeviceReadSlot(const TDeviceReadSlot&) = delete;
    TDeviceReadSlot& operator=(const TDeviceReadSlot&) = delete;

    // Readers allowed at once on the device: its flag decides until a scan
    // sets what a probe of the device found (TDeviceProbe).
    static int LimitFor(dev_t ADevice);
    static void SetLimit(dev_t ADevice, int ALimit);
    // Every device not being read goes back to its flag's answer.
    static void ForgetLimits();
    // True when the first ALength bytes of the open file are in the page cache.
    static bool IsResident(int AHandle, std::uint64_t ALength);

private:
    void Take(dev_t ADevice);
    std::array<dev_t, 2> FDevices{};
    int FCount = 0;
};

// One hash of an item, computed at most once. A caller that finds another
// thread computing it waits for that answer, so every caller sees either no
// value or the complete one. A failed computation is its own state: a failed
// hash equals nothing, not even another failed one.
// The value is kept in binary (a SHA-256 digest or a CRC-32): a hex QString
// per hash cost ~160 bytes of heap, 11 MB over 100,000 files. Text() makes
// the hex form on demand for whoever shows or stores it.
class THashSlot
{
public:
    bool IsSet() const { return FState.load(std::memory_order_acquire) >= sDone; }
    bool IsKnown() const { return FState.load(std::memory_order_acquire) == sDone; }
    bool IsFailed() const { return FState.load(std::memory_order_acquire) == sFailed; }
    // The hash as text: 64 hex digits for a digest, the CRC in hex without
    // leading zeros; empty while unset or failed (a failed slot keeps no
    // stand-in: the owner answers its own, e.g. the item's path).
    QString Text() const;
    // The digest once known; all zeros otherwise (and for a CRC).
    const FileHash::TDigest& Digest() const { return FValue; }

    // Runs AMake once (it answers the digest, or nullopt for a failure, and
    // must not raise) unless the slot is already set.
    void Ensure(const std::function<std::optional<FileHash::TDigest>()>& AMake);
    void EnsureCrc(const std::function<std::optional<std::uint32_t>()>& AMake);
    // The same for a maker that answers hex text; text that is no SHA-256
    // digest counts as a failure. The stand-in is not kept (see Text()).
    void Ensure(const std::function<std::optional<QString>()>& AMake, const QString& AFailedText);
    // Sets a known hash when the slot is empty and nobody is computing it.
    bool TryPublish(const FileHash::TDigest& ADigest);
    bool TryPublishCrc(std::uint32_t ACrc);
    // Hex text; false (and nothing set) for text that is no SHA-256 digest.
    bool TryPublish(const QString& AHash);

    // Both known and equal.
    static bool Equal(const THashSlot& A, const THashSlot& B)
    {
        return A.IsKnown() && B.IsKnown() && A.FKind == B.FKind && A.FValue == B.FValue;
    }

private:
    // sWaitedOn: busy, and another thread waits for the answer.
    enum : std::uint8_t { sEmpty, sBusy, sWaitedOn, sDone, sFailed };
    enum : std::uint8_t { kDigest, kCrc };
    bool Claim();
    void Publish(std::uint8_t AState);

    std::atomic<std::uint8_t> FState{sEmpty};
    std::uint8_t FKind = kDigest;
    FileHash::TDigest FValue{};
};
