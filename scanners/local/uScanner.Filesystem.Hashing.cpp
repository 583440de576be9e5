#include "uScanner.Filesystem.Hashing.h"

#include "Common.PathReach.Linux.h"
#include "uAppData.Connection.h"
#include "uContentChange.h"
#include "uDeviceProbe.h"
#include "uParallel.h"
#include "uScanTypes.Scanner.h"
#include "uSha256Lanes.h"
#include "uSmallFileBatch.h"

#include <QFile>
#include <QtEndian>

#include <libdeflate.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace FileHash {

QString DigestToText(const TDigest& ADigest)
{
    static constexpr char digits[] = "0123456789abcdef";
    QString text(static_cast<qsizetype>(ADigest.size() * 2), Qt::Uninitialized);
    QChar* out = text.data();
    for (const std::uint8_t byte : ADigest) {
        *out++ = QLatin1Char(digits[byte >> 4]);
        *out++ = QLatin1Char(digits[byte & 0x0F]);
    }
    return text;
}

namespace {

char16_t Unit(QChar AChar) { return AChar.unicode(); }

// The value of each lowercase hexadecimal digit; -1 for any other unit.
constexpr std::array<std::int8_t, 128> NibbleTable = [] {
    std::array<std::int8_t, 128> table{};
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
    return table;
}();

int Nibble(char16_t AUnit)
{
    return AUnit < NibbleTable.size() ? NibbleTable[AUnit] : -1;
}

template <typename TText>
std::optional<TDigest> DigestOf(const TText& AText)
{
    // Lowercase only: the text must come back unchanged from Text().
    TDigest digest{};
    if (AText.size() != static_cast<qsizetype>(digest.size() * 2))
        return std::nullopt;
    int invalid = 0;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = Nibble(Unit(AText[static_cast<qsizetype>(2 * i)]));
        const int low = Nibble(Unit(AText[static_cast<qsizetype>(2 * i + 1)]));
        invalid |= high | low;  // -1 sets every bit
        digest[i] = static_cast<std::uint8_t>((high & 0x0F) << 4 | (low & 0x0F));
    }
    if (invalid < 0)
        return std::nullopt;
    return digest;
}

} // namespace

std::optional<TDigest> TextToDigest(QStringView AText)
{
    return DigestOf(AText);
}

std::optional<TDigest> TextToDigest(QByteArrayView AText)
{
    // The hash cache's texts, one for each of its rows a warm scan reads:
    // checked and turned into bytes eight digits at a time.
    if (!THashCacheConnection::IsHashText(AText))
        return std::nullopt;
    constexpr quint64 kLowNibbles = 0x0F0F0F0F0F0F0F0FULL;
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kEvenBytes = 0x00FF00FF00FF00FFULL;
    TDigest digest{};
    for (std::size_t word = 0; word < digest.size() / 4; ++word) {
        const auto digits = qFromLittleEndian<quint64>(AText.data() + 8 * word);
        // '0'-'9' hold their value in the low nibble; 'a'-'f' hold 1-6 there
        // and have bit 6 set.
        const quint64 values = (digits & kLowNibbles) + ((digits >> 6) & kOnes) * 9;
        // Pairs of digits into bytes, then the four bytes side by side.
        quint64 bytes = ((values & kEvenBytes) << 4) | ((values >> 8) & kEvenBytes);
        bytes = (bytes | bytes >> 8) & 0x0000FFFF0000FFFFULL;
        bytes = (bytes | bytes >> 16) & 0x00000000FFFFFFFFULL;
        qToLittleEndian(quint32(bytes), digest.data() + 4 * word);
    }
    return digest;
}

const TDigest& EmptyDigest()
{
    static const TDigest digest = *TextToDigest(QString::fromLatin1(EmptyHash));
    return digest;
}

} // namespace FileHash

namespace {

[[noreturn]] void RaiseErrno(int AError, const char* AWhat, const QString& APath)
{
    throw std::system_error(AError, std::generic_category(), (QLatin1String(AWhat) + APath).toStdString());
}

// One buffer per worker thread, kept between files: a megabyte allocated and
// faulted in for every file would cost more than reading a small one. Left
// uninitialised, so a worker that reads only small files keeps only the
// pages it used.
std::uint8_t* ThreadBuffer()
{
    thread_local const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[FileHash::LargeBlockSize]);
    return buffer.get();
}

// OpenSSL frees its global state in an exit handler; a pool thread that
// ends after that handler crashes in OpenSSL's clean-up of its thread-local
// state (seen as a rare crash at the end of a scan that was stopped). Taken
// at load time, before anything else can start OpenSSL; the memory goes
// with the process.
[[maybe_unused]] const bool CryptoStartedWithoutExitHandler =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

} // namespace

// ---- Readers -----------------------------------------------------------------

void TByteReader::Skip(std::uint64_t ACount)
{
    std::uint8_t scratch[4096];
    while (ACount > 0) {
        const std::size_t n = ReadSome(scratch, static_cast<std::size_t>(std::min<std::uint64_t>(ACount, sizeof scratch)));
        if (n == 0)
            return;
        ACount -= n;
    }
}

std::size_t TByteReader::ReadFull(std::uint8_t* ABuffer, std::size_t ACount)
{
    std::size_t total = 0;
    while (total < ACount) {
        const std::size_t n = ReadSome(ABuffer + total, ACount - total);
        if (n == 0)
            break;
        total += n;
    }
    return total;
}

// The general conversion allocates and cost about 700 instructions a file.
const char* NativeName(const QString& AName, QByteArray& AOther)
{
    thread_local std::string ascii;
    ascii.resize(static_cast<std::size_t>(AName.size()));
    const QChar* units = AName.constData();
    for (qsizetype i = 0; i < AName.size(); ++i) {
        const char16_t unit = units[i].unicode();
        if (unit == 0 || unit > 0x7F) {
            AOther = QFile::encodeName(AName);
            return AOther.constData();
        }
        ascii[static_cast<std::size_t>(i)] = static_cast<char>(unit);
    }
    return ascii.c_str();
}

namespace {

// The folder of the files a work batch reads, opened once for them: a
// relative open skips the kernel's walk of every folder above the file
// (open and close of a file four folders deep: 5.0 against 4.2 us here).
// Let go when the batch ends: an open folder would keep its file system busy
// (it could not be unmounted) after the scan.
struct TBatchFolder
{
    QString Path;
    int Handle = -1;

    TBatchFolder() = default;
    TBatchFolder(const TBatchFolder&) = delete;
    TBatchFolder& operator=(const TBatchFolder&) = delete;
    ~TBatchFolder() { Close(); }
    void Close()
    {
        if (Handle >= 0)
            ::close(Handle);
        Handle = -1;
    }
};

// The handle of AFolder for ABatch; -1 outside a batch, or when the folder
// cannot be opened: the caller then opens the whole path, which reports the
// error as before.
int BatchFolderHandle(Parallel::TWorkBatch* ABatch, const QString& AFolder)
{
    if (!ABatch || AFolder.isEmpty() || !AFolder.endsWith(QLatin1Char('/')))
        return -1;
    TBatchFolder& folder = ABatch->Slot<TBatchFolder>();
    // A folder that could not be opened is not tried again in the batch.
    if (folder.Path == AFolder)
        return folder.Handle;
    folder.Close();
    folder.Path = AFolder;
    folder.Handle = PathReach::Open(QFile::encodeName(AFolder), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return folder.Handle;
}

// AAction(folder descriptor, name) for the file AName of AFolder: relative to
// the batch's folder where there is one, else by the whole path (of any
// length).
template <typename TAction>
int InFolder(Parallel::TWorkBatch* ABatch, const QString& AFolder, const QString& AName, TAction&& AAction)
{
    const int folder = BatchFolderHandle(ABatch, AFolder);
    if (folder < 0)
        return PathReach::At(QFile::encodeName(AFolder + AName), AAction);
    QByteArray other;
    const int result = AAction(folder, NativeName(AName, other));
    const int error = errno;
    other.clear();
    errno = error;
    return result;
}

} // namespace

TContentIdentity ContentIdentity(const TListedFile& AListed)
{
    // A file read without a listing, or through a link, may lead anywhere:
    // the opener looks before it opens, so no device is ever opened.
    return TContentIdentity{AListed.Device, AListed.Inode, AListed.Size, AListed.ViaLink || AListed.Inode == 0};
}

TContentHandle OpenListedContent(const QString& AFolder, const QString& AName, const TListedFile& AListed,
                                 Parallel::TWorkBatch* ABatch)
{
    const TContentIdentity expected = ContentIdentity(AListed);
    TContentHandle file;
    bool reached = false;
    InFolder(ABatch, AFolder, AName, [&](int AFolderHandle, const char* AFile) {
        reached = true;
        file = TContentHandle(AFolderHandle, AFile, expected);
        return 0;
    });
    if (!reached)
        RaiseErrno(errno, "Failed to open ", AFolder + AName);
    if (file.IsOpen())
        return file;
    // What stands at a listed name now is no longer the file listed, or
    // nothing does.
    const bool listed = AListed.Inode != 0;
    if (file.Refused() && listed)
        throw TContentChanged(AFolder + AName, file.Reason());
    if (file.Refused())
        throw std::runtime_error(
            (QStringLiteral("Failed to open ") + AFolder + AName + QStringLiteral(": ") + file.Reason()).toStdString());
    if (listed && (file.Error() == ENOENT || file.Error() == ENOTDIR))
        throw TContentChanged(AFolder + AName, "it is no longer there");
    RaiseErrno(file.Error(), "Failed to open ", AFolder + AName);
}

TFileReader::TFileReader(const QString& APath, bool ASequential)
    : TFileReader(QString(), APath, TListedFile{}, ASequential)
{
}

TFileReader::TFileReader(const QString& AFolder, const QString& AName, const TListedFile& AListed, bool ASequential,
                         Parallel::TWorkBatch* ABatch)
    : FFolder(AFolder), FName(AName), FListed(AListed), FFile(OpenListedContent(AFolder, AName, AListed, ABatch))
{
    if (AListed.Size >= 0)
        FExpectedEnd = static_cast<std::uint64_t>(AListed.Size);
    if (ASequential)
        WillReadToEnd();
}

void TFileReader::WillReadToEnd()
{
    ::posix_fadvise(FFile.Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

TFileReader::~TFileReader() = default;

std::size_t TFileReader::ReadSome(std::uint8_t* ABuffer, std::size_t ACount)
{
    if (FAtEnd || ACount == 0)
        return 0;
    // The opener reads one byte beyond the listed size at most: enough to
    // tell that it grew.
    const ssize_t n = FFile.Read(ABuffer, ACount);
    if (n < 0)
        RaiseErrno(errno, "Failed to read ", FolderPath());
    const auto count = static_cast<std::size_t>(n);
    const std::uint64_t pos = FFile.Position();
    if (FExpectedEnd != UINT64_MAX && (pos > FExpectedEnd || (count == 0 && pos < FExpectedEnd)))
        RaiseChanged();
    // A regular file comes back short only at its end.
    if (count < ACount && pos == FExpectedEnd)
        FAtEnd = true;
    return count;
}

void TFileReader::RaiseChanged() const
{
    throw TContentChanged(FolderPath(), "its content no longer has the size the scan listed");
}

void TFileReader::CheckUnchanged() const
{
    if (const char* why = ContentChange::OfOpenFile(FFile.Handle(), FListed))
        throw TContentChanged(FolderPath(), why);
}

void TFileReader::Skip(std::uint64_t ACount)
{
    if (!FFile.Skip(ACount))
        RaiseErrno(errno, "Failed to read ", FolderPath());
}

std::size_t TMemoryReader::ReadSome(std::uint8_t* ABuffer, std::size_t ACount)
{
    const auto n = static_cast<std::size_t>(std::min<qsizetype>(static_cast<qsizetype>(ACount), FData.size() - FPos));
    if (n > 0)
        std::memcpy(ABuffer, FData.data() + FPos, n);
    FPos += static_cast<qsizetype>(n);
    return n;
}

// ---- XMP packets -------------------------------------------------------------

std::optional<TXmpRange> FindXmpPacket(TByteReader& AReader, std::uint64_t ABeginLimit)
{
    // The three markers are searched one after the other; none can start
    // inside the one before it, so each search begins where the last match ends.
    const QByteArrayView patterns[] = {FileHash::XmpBegin, FileHash::XmpEnd, FileHash::XmpClose};
    constexpr std::size_t block = 256 * 1024;
    std::vector<std::uint8_t> window(block + 32);
    std::size_t carry = 0;         // bytes kept from the last window
    std::uint64_t windowStart = 0;  // content offset of window[0]
    std::uint64_t begin = 0;
    int stage = 0;
    for (;;) {
        const std::size_t n = AReader.ReadFull(window.data() + carry, block);
        const std::size_t length = carry + n;
        std::size_t from = 0;
        while (stage < 3) {
            const QByteArrayView pattern = patterns[stage];
            const void* hit = length > from ? ::memmem(window.data() + from, length - from, pattern.data(),
                                                       static_cast<std::size_t>(pattern.size()))
                                            : nullptr;
            if (!hit)
                break;
            const auto pos = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - window.data());
            const std::uint64_t at = windowStart + pos;
            if (stage == 0) {
                if (at >= ABeginLimit)
                    return std::nullopt;
                begin = at;
            } else if (stage == 2) {
                return TXmpRange{begin, at + static_cast<std::uint64_t>(pattern.size())};
            }
            ++stage;
            from = pos + static_cast<std::size_t>(pattern.size());
        }
        if (n == 0)
            return std::nullopt;
        const auto patternLength = static_cast<std::size_t>(patterns[stage].size());
        // Every start before this has been searched for the start marker.
        if (stage == 0 && ABeginLimit != UINT64_MAX && windowStart + length + 1 >= ABeginLimit + patternLength)
            return std::nullopt;
        const std::size_t keep = std::min(patternLength - 1, length - std::min(from, length));
        std::memmove(window.data(), window.data() + length - keep, keep);
        windowStart += length - keep;
        carry = keep;
    }
}

std::size_t TXmpStrippedReader::ReadSome(std::uint8_t* ABuffer, std::size_t ACount)
{
    if (FRange && FPos == FRange->Begin) {
        FInner.Skip(FRange->End - FRange->Begin);
        FPos = FRange->End;
    }
    std::size_t want = ACount;
    if (FRange && FPos < FRange->Begin)
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, FRange->Begin - FPos));
    const std::size_t n = FInner.ReadSome(ABuffer, want);
    FPos += n;
    return n;
}

TContentReader::TContentReader(const QString& APath, bool ASkipXmp, std::uint64_t ABeginLimit)
    : TContentReader(QString(), APath, TListedFile{}, ASkipXmp, ABeginLimit)
{
}

TContentReader::TContentReader(const QString& AFolder, const QString& AName, const TListedFile& AListed,
                               bool ASkipXmp, std::uint64_t ABeginLimit, Parallel::TWorkBatch* ABatch)
    : FFile(AFolder, AName, AListed, false, ABatch)
{
    if (!ASkipXmp)
        return;
    TFileReader scan(AFolder, AName, AListed, true, ABatch);
    FStripped = std::make_unique<TXmpStrippedReader>(FFile, FindXmpPacket(scan, ABeginLimit));
}

std::size_t TContentReader::ReadSome(std::uint8_t* ABuffer, std::size_t ACount)
{
    return FStripped ? FStripped->ReadSome(ABuffer, ACount) : FFile.ReadSome(ABuffer, ACount);
}

std::int64_t FindBytes(const std::uint8_t* ABuffer, std::int64_t ASize, QByteArrayView APattern, std::int64_t AStart)
{
    const auto length = static_cast<std::int64_t>(APattern.size());
    AStart = std::max<std::int64_t>(AStart, 0);
    if (ABuffer == nullptr || length == 0 || ASize - AStart < length)
        return -1;
    const auto* first = reinterpret_cast<const std::uint8_t*>(APattern.data());
    const std::uint8_t* hit = std::search(ABuffer + AStart, ABuffer + ASize, first, first + length);
    return hit == ABuffer + ASize ? -1 : hit - ABuffer;
}

void StripXmpPacket(QByteArray& AStream)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(AStream.constData());
    const std::int64_t size = AStream.size();
    const std::int64_t a = FindBytes(bytes, size, FileHash::XmpBegin, 0);
    if (a < 0)
        return;
    const std::int64_t b = FindBytes(bytes, size, FileHash::XmpEnd, a);
    if (b <= a)
        return;
    const std::int64_t c = FindBytes(bytes, size, FileHash::XmpClose, b);
    if (c < 0)
        return;
    AStream.remove(a, c + 2 - a);
}

// ---- Digests -----------------------------------------------------------------

FileHash::TDigest HashStream(TByteReader& AReader, bool AFull, const TContentWork* AWork)
{
    const auto stopping = [AWork] { return AWork && AWork->Stopping(); };
    TSha256 sha;
    std::uint8_t* buffer = ThreadBuffer();
    if (!stopping()) {
        std::size_t n = AReader.ReadFull(buffer, FileHash::ShortHashLength);
        sha.Update(buffer, n);
        if (AFull && n == FileHash::ShortHashLength) {
            AReader.WillReadToEnd();
            while (!stopping()) {
                n = AReader.ReadFull(buffer, FileHash::LargeBlockSize);
                sha.Update(buffer, n);
                if (n < FileHash::LargeBlockSize)
                    break;
            }
        }
    }
    return sha.Final();
}

FileHash::TDigest HashFile(const QString& AFileName, bool AFull, bool ASkipXmp)
{
    TContentReader reader(AFileName, ASkipXmp, AFull ? UINT64_MAX : FileHash::ShortHashLength);
    return HashStream(reader, AFull);
}

void PlanWholeRead(const TContentWork& AWork, const TListedFile& AListed, const QString& AFolder,
                   const QString& AName)
{
    // A link may lead to a device: the ring could not look before it opens.
    const auto size = static_cast<std::uint64_t>(AListed.Size);
    if (AWork.Batch() && AListed.Size > 0 && size <= FileHash::ShortHashLength
        && !ContentIdentity(AListed).FollowLinks && TDeviceReadSlot::LimitFor(AListed.Device) > 1)
        TSmallFileBatch::Add(*AWork.Batch(), AListed, AFolder, AName);
}

FileHash::TDigest HashFileOnDevice(const TContentWork& AWork, const TListedFile& AListed, const QString& AFolder,
                                   const QString& AName, bool AFull, bool ASkipXmp, std::uint64_t ALength)
{
    Parallel::TWorkBatch* batch = AWork.Batch();
    if (batch && !ASkipXmp && ALength <= FileHash::ShortHashLength && !ContentIdentity(AListed).FollowLinks)
        if (const auto digest =
                TSmallFileBatch::TakeDigest(AWork, BatchFolderHandle(batch, AFolder), AFolder, AName, ALength))
            return *digest;
    TContentReader reader(AFolder, AName, AListed, ASkipXmp, AFull ? UINT64_MAX : FileHash::ShortHashLength, batch);
    TDeviceReadSlot gate(AListed.Device, reader.Handle(), ALength);
    const FileHash::TDigest digest = HashStream(reader, AFull, &AWork);
    // A stopped read's digest is dropped anyway.
    if (!AWork.Stopping())
        reader.CheckUnchanged();
    return digest;
}

void TCrc32::Update(const std::uint8_t* AData, std::size_t ACount)
{
    // libdeflate's carry-less multiplication: 8-12 GB/s here against zlib's
    // 2-3 GB/s; the byte-by-byte mode feeds every byte it reads through it.
    FValue = ::libdeflate_crc32(FValue, AData, ACount);
}

bool DosDateTimeToDateTime(std::uint32_t ADosDateTime, QDateTime& AValue)
{
    const std::uint32_t date = ADosDateTime >> 16;
    const std::uint32_t time = ADosDateTime & 0xFFFF;
    const int year = static_cast<int>((date >> 9) & 0x7F) + 1980;
    const int month = static_cast<int>((date >> 5) & 0x0F);
    const int day = static_cast<int>(date & 0x1F);
    const int hour = static_cast<int>(time >> 11);
    const int minute = static_cast<int>((time >> 5) & 0x3F);
    const int second = static_cast<int>(time & 0x1F) * 2;
    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second))
        return false;
    AValue = QDateTime(QDate(year, month, day), QTime(hour, minute, second));
    return true;
}

// ---- Readers per device ------------------------------------------------------

namespace {

class TDeviceGates
{
public:
    static TDeviceGates& Instance()
    {
        static TDeviceGates gates;
        return gates;
    }

    // Every file read goes through here: a slot below the limit is taken
    // without a lock (three lock round trips per file from every worker
    // were 2% of a first scan's CPU time); only a full gate waits.
    void Enter(dev_t ADevice)
    {
        TGate& gate = Gate(ADevice);
        if (TryEnter(gate))
            return;
        std::unique_lock lock(FLock);
        gate.Waiting.fetch_add(1);
        FChanged.wait(lock, [&] { return TryEnter(gate); });
        gate.Waiting.fetch_sub(1);
    }

    void Leave(dev_t ADevice)
    {
        TGate& gate = Gate(ADevice);
        gate.Active.fetch_sub(1);
        // Seen after the count went down, or the waiter sees the new count.
        if (gate.Waiting.load() > 0) {
            std::lock_guard lock(FLock);
            FChanged.notify_all();
        }
    }

    int Limit(dev_t ADevice) { return Gate(ADevice).Limit.load(std::memory_order_relaxed); }

    void ForgetLimits()
    {
        std::lock_guard lock(FLock);
        for (auto& [device, gate] : FGates)
            if (gate->Active.load() == 0)
                gate->Limit.store(FlagLimit(device));
    }

    void SetLimit(dev_t ADevice, int ALimit)
    {
        Gate(ADevice).Limit.store(std::max(1, ALimit));
        std::lock_guard lock(FLock);
        FChanged.notify_all();
    }

private:
    // The count every read moves has a cache line of its own: the limit and
    // the waiters, read for every file, stay in each worker's cache.
    struct TGate
    {
        explicit TGate(int ALimit) : Limit(ALimit) {}
        alignas(64) std::atomic<int> Active{0};
        alignas(64) std::atomic<int> Limit;
        std::atomic<int> Waiting{0};
    };

    static int FlagLimit(dev_t ADevice)
    {
        // Until a scan has timed the device, its flag decides.
        return TDeviceProbe::FlaggedRotational(ADevice) ? 1 : TDeviceProbe::ParallelReaders;
    }

    static bool TryEnter(TGate& AGate)
    {
        int active = AGate.Active.load();
        while (active < AGate.Limit.load())
            if (AGate.Active.compare_exchange_weak(active, active + 1))
                return true;
        return false;
    }

    // Gates are never removed (a session meets few devices), so a worker
    // keeps the last one it used without asking under the lock again.
    TGate& Gate(dev_t ADevice)
    {
        thread_local std::pair<dev_t, TGate*> last{0, nullptr};
        if (last.second && last.first == ADevice)
            return *last.second;
        std::lock_guard lock(FLock);
        auto it = FGates.find(ADevice);
        if (it == FGates.end())
            it = FGates.emplace(ADevice, std::make_unique<TGate>(FlagLimit(ADevice))).first;
        last = {ADevice, it->second.get()};
        return *it->second;
    }

    std::mutex FLock;
    std::condition_variable FChanged;
    std::map<dev_t, std::unique_ptr<TGate>> FGates;
};

} // namespace

TDeviceReadSlot::TDeviceReadSlot(dev_t ADevice)
{
    Take(ADevice);
}

TDeviceReadSlot::TDeviceReadSlot(dev_t ADeviceA, int AHandleA, std::uint64_t ALengthA, dev_t ADeviceB,
                                 int AHandleB, std::uint64_t ALengthB)
{
    const bool takeA = LimitFor(ADeviceA) > 1 || !IsResident(AHandleA, ALengthA);
    const bool takeB = LimitFor(ADeviceB) > 1 || !IsResident(AHandleB, ALengthB);
    if (takeA && takeB) {
        Take(std::min(ADeviceA, ADeviceB));
        if (ADeviceA != ADeviceB)
            Take(std::max(ADeviceA, ADeviceB));
    } else if (takeA || takeB) {
        Take(takeA ? ADeviceA : ADeviceB);
    }
}

TDeviceReadSlot::TDeviceReadSlot(dev_t ADevice, int AHandle, std::uint64_t ALength)
{
    if (LimitFor(ADevice) > 1 || !IsResident(AHandle, ALength))
        Take(ADevice);
}

namespace {

// cachestat(2) (Linux 6.5): counts the cached pages of a range without
// mapping the file, so parallel callers do not queue on the address-space lock.
struct TCacheStatRange
{
    std::uint64_t Off;
    std::uint64_t Len;
};

struct TCacheStat
{
    std::uint64_t Cache, Dirty, Writeback, Evicted, RecentlyEvicted;
};

constexpr long CacheStatSyscall = 451;

std::optional<bool> ResidentByCacheStat(int AHandle, std::uint64_t ALength)
{
    static std::atomic<bool> missing{false};
    if (missing.load(std::memory_order_relaxed))
        return std::nullopt;
    TCacheStatRange range{0, ALength};
    TCacheStat stat{};
    if (::syscall(CacheStatSyscall, AHandle, &range, &stat, 0) != 0) {
        if (errno == ENOSYS)
            missing.store(true, std::memory_order_relaxed);
        return std::nullopt;
    }
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    return stat.Cache >= (ALength + page - 1) / page;
}

bool ResidentByMincore(int AHandle, std::uint64_t ALength)
{
    void* map = ::mmap(nullptr, ALength, PROT_READ, MAP_SHARED, AHandle, 0);
    if (map == MAP_FAILED)
        return false;
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> flags((ALength + page - 1) / page);
    const bool resident = ::mincore(map, ALength, flags.data()) == 0 &&
                          std::all_of(flags.begin(), flags.end(), [](unsigned char AFlag) { return (AFlag & 1) != 0; });
    ::munmap(map, ALength);
    return resident;
}

} // namespace

bool TDeviceReadSlot::IsResident(int AHandle, std::uint64_t ALength)
{
    if (ALength == 0)
        return true;
    const std::optional<bool> counted = ResidentByCacheStat(AHandle, ALength);
    return counted ? *counted : ResidentByMincore(AHandle, ALength);
}

void TDeviceReadSlot::Take(dev_t ADevice)
{
    TDeviceGates::Instance().Enter(ADevice);
    FDevices[static_cast<std::size_t>(FCount++)] = ADevice;
}

TDeviceReadSlot::~TDeviceReadSlot()
{
    while (FCount > 0)
        TDeviceGates::Instance().Leave(FDevices[static_cast<std::size_t>(--FCount)]);
}

int TDeviceReadSlot::LimitFor(dev_t ADevice)
{
    return TDeviceGates::Instance().Limit(ADevice);
}

void TDeviceReadSlot::SetLimit(dev_t ADevice, int ALimit)
{
    TDeviceGates::Instance().SetLimit(ADevice, ALimit);
}

void TDeviceReadSlot::ForgetLimits()
{
    TDeviceGates::Instance().ForgetLimits();
}

// ---- THashSlot ---------------------------------------------------------------

QString THashSlot::Text() const
{
    if (!IsKnown())
        return QString();
    if (FKind == kCrc) {
        std::uint32_t crc = 0;
        std::memcpy(&crc, FValue.data(), sizeof crc);
        return QString::number(crc, 16);
    }
    return FileHash::DigestToText(FValue);
}

// Takes the slot for computing: false once it is set, after waiting out
// another thread's computation.
bool THashSlot::Claim()
{
    std::uint8_t state = FState.load(std::memory_order_acquire);
    for (;;) {
        if (state >= sDone)
            return false;
        if (state == sEmpty) {
            if (FState.compare_exchange_weak(state, sBusy, std::memory_order_acq_rel, std::memory_order_acquire))
                return true;
            continue;
        }
        // The computing thread learns that it has to wake someone.
        if (state == sBusy
            && !FState.compare_exchange_weak(state, sWaitedOn, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        FState.wait(sWaitedOn, std::memory_order_acquire);
        state = FState.load(std::memory_order_acquire);
    }
}

void THashSlot::Publish(std::uint8_t AState)
{
    if (AState == sFailed)
        FValue = {};
    // Only a slot someone waits on is notified: a notification of a byte
    // moves a counter that the standard library shares among many addresses,
    // a contended cache line when every worker publishes a hash per file.
    if (FState.exchange(AState, std::memory_order_acq_rel) == sWaitedOn)
        FState.notify_all();
}

void THashSlot::Ensure(const std::function<std::optional<FileHash::TDigest>()>& AMake)
{
    if (!Claim())
        return;
    std::optional<FileHash::TDigest> value;
    try {
        value = AMake();
    } catch (...) {
        value.reset();
    }
    FKind = kDigest;
    if (value)
        FValue = *value;
    Publish(value ? sDone : sFailed);
}

void THashSlot::EnsureCrc(const std::function<std::optional<std::uint32_t>()>& AMake)
{
    if (!Claim())
        return;
    std::optional<std::uint32_t> value;
    try {
        value = AMake();
    } catch (...) {
        value.reset();
    }
    FKind = kCrc;
    FValue = {};
    if (value)
        std::memcpy(FValue.data(), &*value, sizeof *value);
    Publish(value ? sDone : sFailed);
}

void THashSlot::Ensure(const std::function<std::optional<QString>()>& AMake, const QString&)
{
    Ensure([&AMake]() -> std::optional<FileHash::TDigest> {
        const std::optional<QString> text = AMake();
        return text ? FileHash::TextToDigest(*text) : std::nullopt;
    });
}

bool THashSlot::TryPublish(const FileHash::TDigest& ADigest)
{
    std::uint8_t expected = sEmpty;
    if (!FState.compare_exchange_strong(expected, sBusy, std::memory_order_acq_rel))
        return false;
    FKind = kDigest;
    FValue = ADigest;
    Publish(sDone);
    return true;
}

bool THashSlot::TryPublishCrc(std::uint32_t ACrc)
{
    std::uint8_t expected = sEmpty;
    if (!FState.compare_exchange_strong(expected, sBusy, std::memory_order_acq_rel))
        return false;
    FKind = kCrc;
    FValue = {};
    std::memcpy(FValue.data(), &ACrc, sizeof ACrc);
    Publish(sDone);
    return true;
}

bool THashSlot::TryPublish(const QString& AHash)
{
    const std::optional<FileHash::TDigest> digest = FileHash::TextToDigest(AHash);
    return digest && TryPublish(*digest);
}
