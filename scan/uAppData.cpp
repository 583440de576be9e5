#include "uAppData.h"

#include "Common.AppLog.h"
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

TAppDataOptions DefaultOptions()
{
    TAppDataOptions options;
    options.DatabasePath = QDir(GetAppDataFolder()).filePath(TAppDataModule::DatabaseFileName());
    options.IsUncachedPath = [](const QString& Path) { return IsNetworkPath(Path) || IsDataRecall(Path); };
    options.IgnoreExternal = [] { return AppSettings().IgnoreExternal(); };
    return options;
}

} // namespace

TFileTimeNs TFileTimeNs::FromTimespec(const struct timespec& aTime)
{
    return TFileTimeNs{qint64(aTime.tv_sec), qint64(aTime.tv_nsec)};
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
        try {
            FConnection = std::make_unique<THashCacheConnection>(aPath, FOptions.BusyTimeoutMs);
            return;
        } catch (const ESqliteError& e) {
            // Only a damaged file is replaced. A busy one belongs to another
            // process that may be using it: this run goes without the cache.
            if (!e.IsDamaged())
                throw;
        }
        THashCacheConnection::CreateEmptyDatabase(aPath, true);
        FConnection = std::make_unique<THashCacheConnection>(aPath, FOptions.BusyTimeoutMs);
    } catch (const std::exception& e) {
        FConnection.reset();
        AppLog().WriteLogException(QString::fromLatin1(kNotAvailable), e);
    }
}

void TAppDataModule::CloseLocked()
{
    FlushLocked();
    FPending.clear();
    FConnection.reset();
}

void TAppDataModule::HandleFailureLocked(const char* aText, const std::exception& e)
{
    AppLog().WriteLogException(QString::fromLatin1(aText), e);
    const auto* sqlError = dynamic_cast<const ESqliteError*>(&e);
    if (!sqlError || !sqlError->IsDamaged())
        return;
    // The file went bad under us: start over with an empty cache.
    FPending.clear();
    FConnection.reset();
    try {
        THashCacheConnection::CreateEmptyDatabase(FOptions.DatabasePath, true);
        FConnection = std::make_unique<THashCacheConnection>(FOptions.DatabasePath, FOptions.BusyTimeoutMs);
    } catch (const std::exception& again) {
        FConnection.reset();
        AppLog().WriteLogException(QString::fromLatin1(kNotAvailable), again);
    }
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
                                  quint64 aInode, const QString& aHash)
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
    FPending.insert(aFileName, TPendingRow{aFileSize, aModified, aInode, aHash});
    if (FPending.size() >= std::max(1, FOptions.WriteBatchSize))
        FlushLocked();
}

QString TAppDataModule::FindFileHash(const QString& aFileName, qint64 aFileSize, const TFileTimeNs& aModified,
                                     quint64 aInode)
{
    if (IsUncached(aFileName, kFindFailed))
        return {};
    std::lock_guard guard(FLock);
    if (!FConnection)
        return {};
    // A row still in the buffer replaces the stored one when it is written.
    const auto pending = FPending.constFind(aFileName);
    if (pending != FPending.cend()) {
        const TPendingRow& row = pending.value();
        const bool same = row.Size == aFileSize && row.Modified == aModified && row.Inode == aInode;
        return same ? row.Hash : QString();
    }
    try {
        return FConnection->FindHash(aFileName, aFileSize, aModified, aInode);
    } catch (const std::exception& e) {
        HandleFailureLocked(kFindFailed, e);
        return {};
    }
}

void TAppDataModule::SaveFileHashes(qsizetype aCount, const std::function<TFileHashQuery(qsizetype)>& aFile,
                                    const std::function<QByteArray(qsizetype)>& aHash)
{
    std::lock_guard guard(FLock);
    if (!FConnection || aCount == 0)
        return;
    // Rows still in the buffer are older: written first, so these replace them.
    FlushLocked();
    if (!FConnection)
        return;
    QHash<QString, TFolderFacts> folders;
    THashCacheConnection::TLookups rows;
    rows.Items.reserve(std::size_t(aCount));
    rows.Buffers.emplace_back().reserve(aCount * 64);
    for (qsizetype i = 0; i < aCount; ++i) {
        const TFileHashQuery file = aFile(i);
        if (!FolderFacts(folders, file, kSaveFailed).Uncached)
            rows.Add(folders.value(file.Folder).Native, file.Name, file.Size, file.Modified, file.Inode, i);
    }
    // In path order, the rows of one transaction share a few leaf pages of
    // the table; in scan order each row dirtied a page of its own, and every
    // commit wrote them all to the journal (7 s for 80,000 rows against 0.3 s).
    rows.SortByPath();
    const qsizetype batch = std::max(1, FOptions.WriteBatchSize);
    try {
        qsizetype inTransaction = 0;
        for (const THashCacheConnection::TLookup& row : rows.Items) {
            const QByteArray hash = aHash(row.Index);
            if (!THashCacheConnection::IsHashText(hash)) {
                AppLog().WriteLogException(QString::fromLatin1(kSaveFailed),
                                           QStringLiteral("not a SHA-256 hash for ")
                                               + QFile::decodeName(rows.PathOf(row).toByteArray()));
                continue;
            }
            if (inTransaction == 0)
                FConnection->BeginWrite();
            FConnection->SaveNativeHash(rows.PathOf(row), row.Size, row.Modified, row.Inode, hash);
            if (++inTransaction == batch) {
                FConnection->CommitWrite();
                inTransaction = 0;
            }
        }
        if (inTransaction > 0)
            FConnection->CommitWrite();
    } catch (const std::exception& e) {
        FConnection->RollbackTransaction();
        HandleFailureLocked(kSaveFailed, e);
    }
}

const TAppDataModule::TFolderFacts& TAppDataModule::FolderFacts(QHash<QString, TFolderFacts>& aFolders,
                                                               const TFileHashQuery& aFile,
                                                               const char* aFailureText) const
{
    auto folder = aFolders.find(aFile.Folder);
    if (folder == aFolders.end())
        folder = aFolders.insert(aFile.Folder, {IsUncached(aFile.Folder + aFile.Name, aFailureText),
                                                QFile::encodeName(aFile.Folder)});
    return folder.value();
}

void TAppDataModule::FindFileHashes(qsizetype aCount, const std::function<TFileHashQuery(qsizetype)>& aQuery,
                                    const std::function<void(qsizetype, QByteArrayView)>& aFound)
{
    std::lock_guard guard(FLock);
    if (!FConnection)
        return;
    // The files are gathered side by side, a run of the batch each (most of
    // a large batch's time): each run fills its own slots of one list and
    // its own path buffer, so nothing is copied to join them.
    constexpr qsizetype kChunkFiles = 4096;
    const qsizetype workers = std::max(1, tbb::this_task_arena::max_concurrency());
    const qsizetype chunkCount = std::clamp<qsizetype>(aCount / kChunkFiles, 1, workers);
    THashCacheConnection::TLookups lookups;
    lookups.Items.resize(std::size_t(aCount));
    lookups.Buffers.resize(std::size_t(chunkCount));
    std::vector<std::vector<std::pair<qsizetype, QByteArray>>> pendingHits(static_cast<std::size_t>(chunkCount));
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(chunkCount));
    const auto gather = [&](std::size_t aChunk) {
        try {
            const qsizetype begin = aCount * qsizetype(aChunk) / chunkCount;
            const qsizetype end = aCount * qsizetype(aChunk + 1) / chunkCount;
            QHash<QString, TFolderFacts> folders;
            lookups.Buffers[aChunk].reserve((end - begin) * 64);  // grown by doubling beyond
            for (qsizetype i = begin; i < end; ++i) {
                lookups.Items[std::size_t(i)].Index = -1;  // no look-up unless filled below
                const TFileHashQuery query = aQuery(i);
                const TFolderFacts& folder = FolderFacts(folders, query, kFindFailed);
                if (folder.Uncached)
                    continue;
                if (!FPending.isEmpty()) {
                    // A row still in the buffer replaces the stored one when it is written.
                    const auto pending = FPending.constFind(query.Folder + query.Name);
                    if (pending != FPending.cend()) {
                        const TPendingRow& row = pending.value();
                        if (row.Size == query.Size && row.Modified == query.Modified && row.Inode == query.Inode)
                            pendingHits[aChunk].emplace_back(i, row.Hash.toLatin1());
                        continue;
                    }
                }
                lookups.Set(std::size_t(i), std::int32_t(aChunk), folder.Native, query.Name, query.Size,
                            query.Modified, query.Inode, i);
            }
        } catch (...) {
            failures[aChunk] = std::current_exception();
        }
    };
    if (chunkCount == 1)
        gather(0);
    else
        Parallel::ForEachIndex(std::size_t(chunkCount), gather);
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
    std::erase_if(lookups.Items, [](const THashCacheConnection::TLookup& AItem) { return AItem.Index < 0; });
    for (const auto& hits : pendingHits)
        for (const auto& [index, hash] : hits)
            aFound(index, hash);
    try {
        FConnection->FindHashes(lookups, aFound, FOptions.BatchLookup);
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

void TAppDataModule::FlushLocked()
{
    if (!FConnection || FPending.isEmpty())
        return;
    try {
        // In path order, as the table keeps its rows: neighbours share leaf
        // pages, so a transaction dirties (and journals) far fewer of them.
        std::vector<std::pair<QByteArray, const TPendingRow*>> rows;
        rows.reserve(std::size_t(FPending.size()));
        for (auto it = FPending.cbegin(); it != FPending.cend(); ++it)
            rows.emplace_back(QFile::encodeName(it.key()), &it.value());
        std::sort(rows.begin(), rows.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
        FConnection->BeginWrite();
        for (const auto& [path, row] : rows)
            FConnection->SaveNativeHash(path, row->Size, row->Modified, row->Inode, row->Hash.toLatin1());
        FConnection->CommitWrite();
    } catch (const std::exception& e) {
        FConnection->RollbackTransaction();
        FPending.clear();  // these hashes are simply not cached
        HandleFailureLocked(kSaveFailed, e);
        return;
    }
    FPending.clear();
}

void TAppDataModule::Close()
{
    std::lock_guard guard(FLock);
    CloseLocked();
}

QDateTime TAppDataModule::IgnoreTime() const
{
    return FOptions.IgnoreExternal ? FOptions.IgnoreExternal() : QDateTime();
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

void TAppDataModule::GetDetectedDuplicates(TScanImportData& Data)
{
    Data.IncludePaths.clear();
    Data.Files = GetDetectedDuplicateFiles(IgnoreTime());
}

bool TAppDataModule::NewDuplicatesAvailable()
{
    return NewDuplicatesAvailable(IgnoreTime());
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

void TAppDataModule::ResetDatabase()
{
    std::lock_guard guard(FLock);
    FPending.clear();
    if (!FConnection)
        return;
    try {
        FConnection->DeleteAll();
    } catch (const std::exception& e) {
        HandleFailureLocked(kResetFailed, e);
        return;
    }
    // Once here rather than on every start: the file shrinks when it is emptied.
    try {
        FConnection->Compact();
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QString::fromLatin1(kCompactFailed), e);
    }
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
