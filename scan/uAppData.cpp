#include "uAppData.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "uAppData.Connection.h"
#include "uAppRuntime.h"
#include "uAppSettings.h"
#include "uParallel.h"
#include "uPlatformUtils.h"

#include <QDir>

#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>
#include <sys/stat.h>

namespace {

constexpr const char* kNotAvailable = "Application data not available: ";
constexpr const char* kSaveFailed = "Could not save file hash: ";
constexpr const char* kFindFailed = "Could not find file hash: ";
constexpr const char* kDetectedFailed = "Failed to read detected duplicates: ";
constexpr const char* kNewFailed = "Failed to count new duplicates: ";
constexpr const char* kResetFailed = "Failed to reset the file hash cache: ";
constexpr const char* kCompactFailed = "Failed to compact the file hash cache: ";
constexpr const char* kRebuilt = "Hash cache damaged, rebuilt: ";

bool FileExists(const QString& aPath)
{
    struct stat st {};
    return ::stat(QFile::encodeName(aPath).constData(), &st) == 0;  // follows symbolic links
}

// LastUpdated holds UTC in the text form of SQLite's datetime().
QByteArray LastUpdatedText(const QDateTime& aLocal)
{
    if (!aLocal.isValid())
        return QByteArray();  // sorts before every date: all rows count
    return aLocal.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
}

// A hash of 64 lowercase hex digits in half the memory, for the rows a
// writer holds until it gets to them.
std::array<std::uint8_t, 32> PackHash(QByteArrayView aText)
{
    const auto nibble = [](char c) { return std::uint8_t(c <= '9' ? c - '0' : c - 'a' + 10); };
    std::array<std::uint8_t, 32> packed{};
    for (std::size_t i = 0; i < packed.size(); ++i)
        packed[i] = std::uint8_t(nibble(aText[qsizetype(2 * i)]) << 4 | nibble(aText[qsizetype(2 * i + 1)]));
    return packed;
}

std::array<char, 64> UnpackHash(const std::array<std::uint8_t, 32>& aPacked)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::array<char, 64> text{};
    for (std::size_t i = 0; i < aPacked.size(); ++i) {
        text[2 * i] = digits[aPacked[i] >> 4];
        text[2 * i + 1] = digits[aPacked[i] & 0x0F];
    }
    return text;
}

// Where a text's characters lie, and how many: two texts alike in both are
// the same text while it is held.
struct TTextAddress {
    const QChar* Data = nullptr;
    qsizetype Size = 0;
    bool operator==(const TTextAddress&) const = default;
};
struct TTextAddressHash {
    std::size_t operator()(const TTextAddress& aAddress) const
    {
        return std::hash<const QChar*>()(aAddress.Data) ^ std::size_t(aAddress.Size);
    }
};

// Writes to each page of a fresh array of several megabytes on all workers:
// the first touch of a page costs a fault (2-3 us on a VM), which the
// array's elements would otherwise take one after another as they are made
// (80,000 files: 3.4 ms on one thread, 1.5-2 ms this way).
void TouchPages(void* aStorage, std::size_t aBytes)
{
    constexpr std::size_t kPage = 4096;
    constexpr std::size_t kPagesPerRun = 64;
    auto* bytes = static_cast<volatile unsigned char*>(aStorage);
    const std::size_t pages = aBytes / kPage;
    if (pages < 2 * kPagesPerRun)
        return;
    Parallel::ForEachChunk(pages, kPagesPerRun, [bytes](std::size_t aBegin, std::size_t aEnd) {
        for (std::size_t page = aBegin; page < aEnd; ++page)
            bytes[page * kPage] = 0;
    });
}

// Runs of 4096 files or more, at most one a worker.
qsizetype RunsFor(qsizetype aCount)
{
    constexpr qsizetype kRunFiles = 4096;
    const qsizetype workers = std::max(1, tbb::this_task_arena::max_concurrency());
    return std::clamp<qsizetype>(aCount / kRunFiles, 1, workers);
}

// The files of a batch, grouped by folder, gathered side by side in runs (a
// large batch's files are spread over memory: most of the time goes to
// reaching them). aFolderOf() makes a run's folder look-up, which answers a
// folder's facts for its first file; a file of a folder the cache leaves
// alone gets no row, nor one for which aTake(i, file) answers false. A
// folder's files share its text, so a run finds a folder by the text's
// address (the texts are held, so no other text can take an address over):
// the files of many folders come mixed, as the walk's workers listed them.
// A large batch calls aQuery and aTake from several threads at once.
template <typename TFolderOfMaker, typename TTake>
THashCacheConnection::TFileBatch GatherBatch(qsizetype aCount, const std::function<TFileHashQuery(qsizetype)>& aQuery,
                                             const TFolderOfMaker& aFolderOf, const TTake& aTake)
{
    // Each run fills its own slots of the one list of files, numbering
    // folders its own way; the numbers are made common afterwards.
    struct TRun {
        std::vector<QString> Folders;
        std::vector<QByteArray> Natives;  // empty: a folder the cache leaves alone
        std::exception_ptr Failure;
    };
    using TFile = THashCacheConnection::TBatchFile;
    const qsizetype runs = RunsFor(aCount);
    std::vector<TRun> parts(static_cast<std::size_t>(runs));
    std::vector<TFile> files;
    files.reserve(static_cast<std::size_t>(aCount));
    TouchPages(files.data(), files.capacity() * sizeof(TFile));
    files.resize(static_cast<std::size_t>(aCount));
    const auto runBegin = [&](std::size_t aRun) { return aCount * qsizetype(aRun) / runs; };
    const auto gather = [&](std::size_t aRun) {
        TRun& run = parts[aRun];
        try {
            auto folderOf = aFolderOf();
            QHash<QString, std::int32_t> byText;
            std::unordered_map<TTextAddress, std::int32_t, TTextAddressHash> byAddress;
            std::vector<QString> held;
            for (qsizetype i = runBegin(aRun), end = runBegin(aRun + 1); i < end; ++i) {
                TFile& file = files[std::size_t(i)];
                file.Index = -1;  // no row unless filled below
                const TFileHashQuery query = aQuery(i);
                const TTextAddress address{query.Folder.constData(), query.Folder.size()};
                auto known = byAddress.find(address);
                if (known == byAddress.end()) {
                    auto found = byText.constFind(query.Folder);
                    if (found == byText.cend()) {
                        const auto& facts = folderOf(query);
                        found = byText.insert(query.Folder, std::int32_t(run.Folders.size()));
                        run.Folders.push_back(query.Folder);
                        run.Natives.push_back(facts.Uncached ? QByteArray() : facts.Native);
                    }
                    held.push_back(query.Folder);
                    known = byAddress.emplace(address, found.value()).first;
                }
                const std::int32_t folder = known->second;
                if (run.Natives[std::size_t(folder)].isEmpty() || !aTake(i, query))
                    continue;
                file = TFile{.Name = query.Name,
                             .Size = query.Size,
                             .Seconds = query.Modified.Seconds,
                             .Nanoseconds = std::int32_t(query.Modified.Nanoseconds),
                             .ChangedSeconds = query.Changed.Seconds,
                             .ChangedNanoseconds = std::int32_t(query.Changed.Nanoseconds),
                             .Folder = folder,
                             .Inode = query.Inode,
                             .Index = i};
            }
        } catch (...) {
            run.Failure = std::current_exception();
        }
    };
    if (runs == 1)
        gather(0);
    else
        Parallel::ForEachIndex(std::size_t(runs), gather);
    THashCacheConnection::TFileBatch batch;
    QHash<QString, std::int32_t> folders;
    for (std::size_t r = 0; r < parts.size(); ++r) {
        TRun& run = parts[r];
        if (run.Failure)
            std::rethrow_exception(run.Failure);
        std::vector<std::int32_t> common(run.Folders.size());
        for (std::size_t i = 0; i < run.Folders.size(); ++i) {
            if (run.Natives[i].isEmpty()) {
                common[i] = -1;  // left alone: no file of it was taken
                continue;
            }
            auto found = folders.constFind(run.Folders[i]);
            if (found == folders.cend())
                found = folders.insert(run.Folders[i], batch.AddFolder(run.Natives[i]));
            common[i] = found.value();
        }
        for (qsizetype i = runBegin(r), end = runBegin(r + 1); i < end; ++i)
            if (TFile& file = files[std::size_t(i)]; file.Index >= 0)
                file.Folder = common[std::size_t(file.Folder)];
    }
    std::erase_if(files, [](const TFile& aFile) { return aFile.Index < 0; });
    batch.Adopt(std::move(files));
    return batch;
}

TAppDataOptions DefaultOptions()
{
    TAppDataOptions options;
    options.DatabasePath = QDir(GetAppDataFolder()).filePath(TAppDataModule::DatabaseFileName());
    options.IsUncachedPath = [](const QString& Path) { return IsNetworkPath(Path) || IsDataRecall(Path); };
    return options;
}

} // namespace

TFileTimeNs TFileTimeNs::FromTimespec(const struct timespec& aTime)
{
    return TFileTimeNs{qint64(aTime.tv_sec), qint64(aTime.tv_nsec)};
}

TFileTimeNs TFileTimeNs::FromNanoseconds(qint64 aNanoseconds)
{
    qint64 seconds = aNanoseconds / 1'000'000'000;
    qint64 rest = aNanoseconds % 1'000'000'000;
    if (rest < 0) {
        --seconds;
        rest += 1'000'000'000;
    }
    return TFileTimeNs{seconds, rest};
}

TAppDataModule::TAppDataModule(TAppDataOptions aOptions) : FOptions(std::move(aOptions))
{
    SetDatabase(FOptions.DatabasePath);
}

TAppDataModule::~TAppDataModule()
{
    Close();
}

void TAppDataModule::SetDatabase(const QString& aPath)
{
    std::lock_guard guard(FLock);
    CloseLocked();
    FOptions.DatabasePath = aPath;
    OpenLocked(aPath);
}

bool TAppDataModule::IsOpen() const
{
    std::lock_guard guard(FLock);
    return FConnection != nullptr;
}

void TAppDataModule::OpenLocked(const QString& aPath)
{
    try {
        if (!FileExists(aPath))
            THashCacheConnection::CreateEmptyDatabase(aPath, false);
        QString damage;
        try {
            FConnection = std::make_unique<THashCacheConnection>(aPath, FOptions.BusyTimeoutMs);
            FOpenFailure.clear();
            return;
        } catch (const ESqliteError& e) {
            // Only a damaged file is replaced. A busy one belongs to another
            // process that may be using it: this run goes without the cache.
            if (!e.IsDamaged())
                throw;
            // An earlier version's cache is simply started over.
            if (!e.IsEarlierLayout())
                damage = QString::fromUtf8(e.what());
        }
        THashCacheConnection::CreateEmptyDatabase(aPath, true);
        FConnection = std::make_unique<THashCacheConnection>(aPath, FOptions.BusyTimeoutMs);
        FOpenFailure.clear();
        if (!damage.isEmpty())
            AppLog().WriteLog(QString::fromLatin1(kRebuilt) + damage, TLogLevel::Errors);
    } catch (const std::exception& e) {
        FConnection.reset();
        FOpenFailure = QString::fromUtf8(e.what());
        AppLog().WriteLogException(QString::fromLatin1(kNotAvailable), e);
    }
}

void TAppDataModule::CloseLocked()
{
    JoinWriterLocked();
    FlushLocked();
    FPending.clear();
    FConnection.reset();
}

void TAppDataModule::HandleFailureLocked(const char* aText, const std::exception& e, bool aLogged)
{
    const auto* sqlError = dynamic_cast<const ESqliteError*>(&e);
    if (sqlError && sqlError->IsDamaged()) {
        // The file went bad under us: start over with an empty cache.
        RebuildLocked(QString::fromUtf8(e.what()));
        return;
    }
    if (!aLogged)
        AppLog().WriteLogException(QString::fromLatin1(aText), e);
}

void TAppDataModule::RebuildLocked(const QString& aReason)
{
    FPending.clear();
    FConnection.reset();
    try {
        THashCacheConnection::CreateEmptyDatabase(FOptions.DatabasePath, true);
        FConnection = std::make_unique<THashCacheConnection>(FOptions.DatabasePath, FOptions.BusyTimeoutMs);
        AppLog().WriteLog(QString::fromLatin1(kRebuilt) + aReason, TLogLevel::Errors);
    } catch (const std::exception& again) {
        FConnection.reset();
        FOpenFailure = QString::fromUtf8(again.what());
        AppLog().WriteLogException(QString::fromLatin1(kNotAvailable), again);
    }
}

void TAppDataModule::NoteWriteFailure(const std::exception& e)
{
    const QString reason = QString::fromUtf8(e.what());
    const auto* sqlError = dynamic_cast<const ESqliteError*>(&e);
    bool log = false;
    {
        std::lock_guard guard(FFailureLock);
        if (FWriteFailure.isEmpty())
            FWriteFailure = reason;
        // A damaged file is said once, where it is rebuilt; a full disk
        // fails every batch that follows, said once until a write passes.
        log = !(sqlError && sqlError->IsDamaged()) && !std::exchange(FWriteFailureLogged, true);
    }
    if (log)
        AppLog().WriteLog(QString::fromLatin1(kSaveFailed) + reason, TLogLevel::Errors);
}

void TAppDataModule::NoteWriteSuccess()
{
    std::lock_guard guard(FFailureLock);
    FWriteFailureLogged = false;
}

QString TAppDataModule::TakeWriteFailure()
{
    QString failure;
    {
        std::lock_guard guard(FFailureLock);
        FWriteFailureLogged = false;
        failure = std::exchange(FWriteFailure, QString());
    }
    return failure;
}

bool TAppDataModule::IsUncached(const QString& aFileName, const char* aFailureText) const
{
    if (!FOptions.IsUncachedPath)
        return false;
    try {
        return FOptions.IsUncachedPath(aFileName);
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QString::fromLatin1(aFailureText), e);
    } catch (...) {
        AppLog().WriteLogException(QString::fromLatin1(aFailureText), QStringLiteral("unknown error"));
    }
    return true;
}

void TAppDataModule::SaveFileHash(const QString& aFileName, qint64 aFileSize, const TFileTimeNs& aModified,
                                  const TFileTimeNs& aChanged, quint64 aInode, const QString& aHash)
{
    if (IsUncached(aFileName, kSaveFailed))
        return;
    // Only a real digest is cached: a stand-in (the path of a file that could
    // not be read) must never come back as a hash.
    if (!THashCacheConnection::IsHashText(aHash.toLatin1())) {
        AppLog().WriteLogException(QString::fromLatin1(kSaveFailed),
                                   QStringLiteral("not a SHA-256 hash for ") + aFileName);
        return;
    }
    std::lock_guard guard(FLock);
    if (!FConnection)
        return;
    FPending.insert(aFileName, TPendingRow{aFileSize, aModified, aChanged, aInode, aHash});
    if (FPending.size() >= std::max(1, FOptions.WriteBatchSize))
        FlushLocked();
}

QString TAppDataModule::FindFileHash(const QString& aFileName, qint64 aFileSize, const TFileTimeNs& aModified,
                                     const TFileTimeNs& aChanged, quint64 aInode)
{
    if (IsUncached(aFileName, kFindFailed))
        return {};
    std::lock_guard guard(FLock);
    JoinWriterLocked();
    if (!FConnection)
        return {};
    // A row still in the buffer replaces the stored one when it is written.
    const auto pending = FPending.constFind(aFileName);
    if (pending != FPending.cend()) {
        const TPendingRow& row = pending.value();
        return row.Matches(aFileSize, aModified, aChanged, aInode) ? row.Hash : QString();
    }
    try {
        return FConnection->FindHash(aFileName, aFileSize, aModified, aChanged, aInode);
    } catch (const std::exception& e) {
        HandleFailureLocked(kFindFailed, e);
        return {};
    }
}

void TAppDataModule::SaveFileHashes(qsizetype aCount, const std::function<TFileHashQuery(qsizetype)>& aFile,
                                    const std::function<QByteArray(qsizetype)>& aHash)
{
    std::lock_guard guard(FLock);
    StartWriterLocked(aCount, aFile, aHash);
    JoinWriterLocked();
}

void TAppDataModule::StartSavingFileHashes(qsizetype aCount, const std::function<TFileHashQuery(qsizetype)>& aFile,
                                           const std::function<QByteArray(qsizetype)>& aHash)
{
    std::lock_guard guard(FLock);
    StartWriterLocked(aCount, aFile, aHash);
}

void TAppDataModule::StartWriterLocked(qsizetype aCount, const std::function<TFileHashQuery(qsizetype)>& aFile,
                                       const std::function<QByteArray(qsizetype)>& aHash)
{
    JoinWriterLocked();
    if (!FConnection || aCount == 0)
        return;
    // Rows still in the buffer are older: written first, so these replace them.
    FlushLocked();
    if (!FConnection)
        return;
    // The hashes are taken now: the caller's items may be gone by the time
    // the writer reaches them.
    std::vector<THashText> hashes(static_cast<std::size_t>(aCount));
    THashCacheConnection::TFileBatch rows = GatherBatch(
        aCount, aFile, [this] { return FolderLookUp(kSaveFailed); }, [&](qsizetype i, const TFileHashQuery& file) {
            const QByteArray hash = aHash(i);
            if (!THashCacheConnection::IsHashText(hash)) {
                AppLog().WriteLogException(QString::fromLatin1(kSaveFailed),
                                           QStringLiteral("not a SHA-256 hash for ") + file.Folder + file.Name);
                return false;
            }
            hashes[std::size_t(i)] = PackHash(hash);
            return true;
        });
    if (rows.IsEmpty())
        return;
    const qsizetype batch = std::max(1, FOptions.WriteBatchSize);
    const auto work = std::make_shared<const std::pair<THashCacheConnection::TFileBatch, std::vector<THashText>>>(
        std::move(rows), std::move(hashes));
    // Folder by folder, each in name order, the rows of one transaction share
    // a few leaf pages of the table; in scan order each row dirtied a page of
    // its own, and every commit wrote them all to the journal (7 s for 80,000
    // rows against 0.3 s). The paths are put together one at a time.
    LaunchWriterLocked([batch, work](THashCacheConnection& connection) {
        const auto& [files, packed] = *work;
        qsizetype inTransaction = 0;
        QByteArray path;
        for (const THashCacheConnection::TBatchFile& row : files.Files()) {
            if (inTransaction == 0)
                connection.BeginWrite();
            const std::array<char, 64> text = UnpackHash(packed[std::size_t(row.Index)]);
            files.PathOf(row, path);
            connection.SaveNativeHash(path, row.Size, row.Modified(), row.Changed(), row.Inode,
                                      QByteArrayView(text.data(), qsizetype(text.size())));
            if (++inTransaction == batch) {
                connection.CommitWrite();
                inTransaction = 0;
            }
        }
        if (inTransaction > 0)
            connection.CommitWrite();
    });
}

void TAppDataModule::LaunchWriterLocked(std::function<void(THashCacheConnection&)> aWrite,
                                        std::function<void(const QString&)> aDone)
{
    struct TJob {
        std::thread Previous;
        std::function<void(THashCacheConnection&)> Write;
        std::function<void(const QString&)> Done;
    };
    // Shared, so the job is still whole if no thread can be had.
    const auto job = std::make_shared<TJob>(TJob{std::move(FWriter), std::move(aWrite), std::move(aDone)});
    const auto run = [this, &connection = *FConnection, job] {
        if (job->Previous.joinable())
            job->Previous.join();
        try {
            job->Write(connection);
            NoteWriteSuccess();
        } catch (...) {
            connection.RollbackTransaction();
            const std::exception_ptr failure = std::current_exception();
            if (!FWriterFailure)
                FWriterFailure = failure;
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                NoteWriteFailure(e);
            } catch (...) {
                NoteWriteFailure(std::runtime_error("unknown error"));
            }
        }
        if (job->Done)
            job->Done(TakeWriteFailure());
    };
    try {
        FWriter = std::thread(run);
    } catch (const std::system_error&) {
        run();  // no thread to be had: written here and now
    }
}

void TAppDataModule::JoinWriterLocked()
{
    if (!FWriter.joinable())
        return;
    FWriter.join();
    if (const std::exception_ptr failure = std::exchange(FWriterFailure, nullptr)) {
        // Logged by the writer when it failed.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            HandleFailureLocked(kSaveFailed, e, true);
        } catch (...) {
        }
    }
}

const TAppDataModule::TFolderFacts& TAppDataModule::FolderFacts(TBatchFacts& aFacts, const TFileHashQuery& aFile,
                                                               const char* aFailureText) const
{
    auto folder = aFacts.Folders.find(aFile.Folder);
    if (folder != aFacts.Folders.end())
        return folder.value();
    bool uncached = false;
    if (aFile.Device == 0) {
        uncached = IsUncached(aFile.Folder + aFile.Name, aFailureText);
    } else {
        auto device = aFacts.Devices.find(aFile.Device);
        if (device == aFacts.Devices.end())
            device = aFacts.Devices.insert(aFile.Device, IsUncached(aFile.Folder + aFile.Name, aFailureText));
        uncached = device.value();
    }
    return aFacts.Folders.insert(aFile.Folder, {uncached, QFile::encodeName(aFile.Folder)}).value();
}

void TAppDataModule::FindFileHashes(qsizetype aCount, const std::function<TFileHashQuery(qsizetype)>& aQuery,
                                    const std::function<void(qsizetype, QByteArrayView)>& aFound)
{
    std::lock_guard guard(FLock);
    JoinWriterLocked();
    if (!FConnection)
        return;
    try {
        // An empty table (the first scan) answers nothing: no batch is made.
        if (!FConnection->HasRows() && FPending.isEmpty())
            return;
        const THashCacheConnection::TFileBatch batch = GatherBatch(
            aCount, aQuery, [this] { return FolderLookUp(kFindFailed); }, [&](qsizetype i, const TFileHashQuery& query) {
                if (FPending.isEmpty())
                    return true;
                // A row still in the buffer replaces the stored one when it is written.
                const auto pending = FPending.constFind(query.Folder + query.Name);
                if (pending == FPending.cend())
                    return true;
                const TPendingRow& row = pending.value();
                if (row.Matches(query.Size, query.Modified, query.Changed, query.Inode))
                    aFound(i, row.Hash.toLatin1());
                return false;
            });
        FConnection->FindHashes(batch, aFound, FOptions.BatchLookup);
    } catch (const std::exception& e) {
        HandleFailureLocked(kFindFailed, e);
    }
}

void TAppDataModule::Flush()
{
    std::lock_guard guard(FLock);
    FlushLocked();
    if (FConnection)
        FConnection->EndRead();
}

void TAppDataModule::StartFlush(std::function<void(const QString& aFailure)> aDone)
{
    std::lock_guard guard(FLock);
    if (!FConnection) {
        // Nothing this run hashed was kept: the cache is not there.
        if (aDone) {
            const QString failure = TakeWriteFailure();
            aDone(!failure.isEmpty() || FOpenFailure.isEmpty()
                      ? failure
                      : QStringLiteral("the cache could not be opened: ") + FOpenFailure);
        }
        return;
    }
    if (FPending.isEmpty() && !FWriter.joinable()) {
        FConnection->EndRead();
        if (aDone)
            aDone(TakeWriteFailure());
        return;
    }
    // With nothing left in the buffer the job only waits for the writer
    // running now (which ended the read when it began writing).
    auto rows = std::make_shared<const TPendingRows>(TakePendingLocked());
    LaunchWriterLocked(
        [rows](THashCacheConnection& connection) {
            if (!rows->empty())
                WritePending(connection, *rows);
        },
        std::move(aDone));
}

void TAppDataModule::FlushLocked()
{
    JoinWriterLocked();
    if (!FConnection || FPending.isEmpty())
        return;
    // Rows that fail are simply not cached.
    const TPendingRows rows = TakePendingLocked();
    try {
        WritePending(*FConnection, rows);
        NoteWriteSuccess();
    } catch (const std::exception& e) {
        FConnection->RollbackTransaction();
        NoteWriteFailure(e);
        HandleFailureLocked(kSaveFailed, e, true);
    }
}

TAppDataModule::TPendingRows TAppDataModule::TakePendingLocked()
{
    TPendingRows rows;
    rows.reserve(std::size_t(FPending.size()));
    for (auto it = FPending.cbegin(); it != FPending.cend(); ++it)
        rows.emplace_back(QFile::encodeName(it.key()), it.value());
    FPending.clear();
    std::sort(rows.begin(), rows.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    return rows;
}

void TAppDataModule::WritePending(THashCacheConnection& aConnection, const TPendingRows& aRows)
{
    aConnection.BeginWrite();
    for (const auto& [path, row] : aRows)
        aConnection.SaveNativeHash(path, row.Size, row.Modified, row.Changed, row.Inode, row.Hash.toLatin1());
    aConnection.CommitWrite();
}

void TAppDataModule::Close()
{
    std::lock_guard guard(FLock);
    CloseLocked();
}

QStringList TAppDataModule::GetDetectedDuplicateFiles(const QDateTime& aSince)
{
    std::lock_guard guard(FLock);
    FlushLocked();
    if (!FConnection)
        return {};
    try {
        return FConnection->DetectedDuplicates(LastUpdatedText(aSince));
    } catch (const std::exception& e) {
        HandleFailureLocked(kDetectedFailed, e);
        return {};
    }
}

void TAppDataModule::GetDetectedDuplicates(TScanImportData& Data, const QDateTime& aSince)
{
    Data.IncludePaths.clear();
    Data.Files = TPathList::FromPaths(GetDetectedDuplicateFiles(aSince));
}

bool TAppDataModule::NewDuplicatesAvailable(const QDateTime& aSince)
{
    std::lock_guard guard(FLock);
    FlushLocked();
    if (!FConnection)
        return false;
    try {
        return FConnection->CountNewDuplicates(LastUpdatedText(aSince)) > 1;
    } catch (const std::exception& e) {
        HandleFailureLocked(kNewFailed, e);
        return false;
    }
}

bool TAppDataModule::ResetDatabase()
{
    std::lock_guard guard(FLock);
    JoinWriterLocked();
    FPending.clear();
    if (!FConnection) {
        // The file may still hold its rows: this run could not open it.
        AppLog().WriteLog(QString::fromLatin1(kResetFailed) + QStringLiteral("the cache is not available"),
                          TLogLevel::Errors);
        return false;
    }
    try {
        FConnection->DeleteAll();
    } catch (const std::exception& e) {
        HandleFailureLocked(kResetFailed, e);
        return false;
    }
    // Once here rather than on every start: the file shrinks when it is emptied.
    Guarded(QString::fromLatin1(kCompactFailed), [&] {
        FConnection->Compact();
    });
    return true;
}

TAppDataModule& AppDataModule()
{
    static TAppDataModule* module = [] {
        auto* created = new TAppDataModule(DefaultOptions());  // never freed: workers may still call it at exit
        std::atexit([] { AppDataModule().Close(); });
        return created;
    }();
    return *module;
}
