#pragma once

#include "uScanTypes.Records.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A file's modification or change time as the file system keeps it, to the
// nanosecond.
struct TFileTimeNs {
    qint64 Seconds = 0;      // since 1970-01-01 00:00:00 UTC
    qint64 Nanoseconds = 0;  // 0 to 999,999,999

    static TFileTimeNs FromTimespec(const struct timespec& aTime);
    // From nanoseconds since 1970-01-01 00:00:00 UTC, as the listing keeps them.
    static TFileTimeNs FromNanoseconds(qint64 aNanoseconds);
    friend bool operator==(const TFileTimeNs&, const TFileTimeNs&) = default;
};

// What the cache is built from. Everything it would otherwise read from the
// settings or the platform layer is given here, so a test can build one.
struct TAppDataOptions {
    QString DatabasePath;
    // How long a statement waits for another process's lock.
    int BusyTimeoutMs = 5000;
    // Saved hashes are written in one transaction per this many rows.
    int WriteBatchSize = 1000;
    // True for a path the cache leaves alone (network volume, cloud placeholder).
    // May throw; the cache then treats the call as failed.
    std::function<bool(const QString&)> IsUncachedPath;
    // How a batch look-up reads the table; tests pin one of the two ways.
    enum class TBatchLookup { Automatic, PerFile, Scan };
    TBatchLookup BatchLookup = TBatchLookup::Automatic;
};

class THashCacheConnection;

// One file the cache is asked about: the facts a row must match. The path
// is Folder + Name; the folder's text is usually shared by many files.
struct TFileHashQuery {
    QString Folder;  // ends with "/"
    QString Name;
    qint64 Size = 0;
    TFileTimeNs Modified;
    TFileTimeNs Changed;  // the status change time (ctime)
    quint64 Inode = 0;
    // The file system's device number; 0 when unknown. Whether the cache
    // leaves files alone is a matter of their file system: a batch asks it
    // once per device rather than once per folder.
    quint64 Device = 0;
};

// The file hash cache: the SHA-256 of files, keyed by exact path and trusted
// only while size, modification time, change time (both to the ns) and inode
// are unchanged. The change time catches content rewritten in place with the
// modification time put back (touch -r, taggers that keep times): the kernel
// sets it on every write, and no call that sets file times can set it back.
// Every call is serialised on one lock, so parallel hashing workers may share
// it. When the database cannot be had (busy in another process, unusable
// folder) the run goes on without it: look-ups miss and saves write nothing.
class TAppDataModule final
{
public:
    explicit TAppDataModule(TAppDataOptions aOptions);
    ~TAppDataModule();
    TAppDataModule(const TAppDataModule&) = delete;
    TAppDataModule& operator=(const TAppDataModule&) = delete;

    static QString DatabaseFileName() { return QStringLiteral("Korvane.data"); }

    // Opens (creating or, when damaged, recreating) the cache file at aPath.
    void SetDatabase(const QString& aPath);
    bool IsOpen() const;

    void SaveFileHash(const QString& aFileName, qint64 aFileSize, const TFileTimeNs& aModified,
                      const TFileTimeNs& aChanged, quint64 aInode, const QString& aHash);
    // Saves many hashes in one go, under one lock, in transactions of
    // WriteBatchSize rows: aFile(i) and aHash(i) (64 hex digits) give the
    // i-th of aCount, each asked once (a large batch asks from several
    // threads at once). Rows of paths the cache leaves alone (asked once per
    // device or folder) or without a real hash are skipped; a failure is
    // logged and the rows not yet written are not cached.
    void SaveFileHashes(qsizetype aCount, const std::function<TFileHashQuery(qsizetype)>& aFile,
                        const std::function<QByteArray(qsizetype)>& aHash);
    // The same, but the rows are written on a thread of their own while the
    // caller goes on: the files and hashes are taken before it returns, and
    // every later call (a look-up, a flush, another save) waits for the
    // writing to end first, so each sees the rows as if they were written
    // at once. A failure is logged when the writing ends.
    void StartSavingFileHashes(qsizetype aCount, const std::function<TFileHashQuery(qsizetype)>& aFile,
                               const std::function<QByteArray(qsizetype)>& aHash);
    // The stored hash, or empty when nothing matches path, size, both times and inode.
    QString FindFileHash(const QString& aFileName, qint64 aFileSize, const TFileTimeNs& aModified,
                         const TFileTimeNs& aChanged, quint64 aInode);
    // The same for many files in one go, under one lock and one read
    // transaction: aQuery(i) gives the i-th of aCount files (asked once
    // each; a large batch asks from several threads at once), aFound(i, hash)
    // is called for each hit with the hash as 64 hex digits (valid during the
    // call); a large batch calls it from several threads at once, never twice
    // for one file. A failure is
    // logged and every file not yet answered is a miss. Whether the cache
    // leaves a file alone is asked for the first file of each folder and
    // holds for the folder's other files.
    void FindFileHashes(qsizetype aCount, const std::function<TFileHashQuery(qsizetype)>& aQuery,
                        const std::function<void(qsizetype, QByteArrayView)>& aFound);

    // Every cached path whose hash is shared by at least two rows of positive
    // size written after aSince (the user's IgnoreExternal, in local time;
    // invalid counts every row). Data's IncludePaths stays empty.
    void GetDetectedDuplicates(TScanImportData& Data, const QDateTime& aSince);
    QStringList GetDetectedDuplicateFiles(const QDateTime& aSince);
    bool NewDuplicatesAvailable(const QDateTime& aSince);

    // Deletes every row: true once they are gone (the file is then
    // compacted as far as it can be); false, logged, when the cache is not
    // available or the file refuses the change (held by another process,
    // read-only).
    bool ResetDatabase();
    // Writes the saved hashes still waiting in the buffer and ends the
    // look-ups' shared read transaction; the scan calls it when it ends.
    void Flush();
    // The same without waiting: the buffered rows are written on the
    // writer's thread after what it is writing now, and every later call
    // waits for them as for a batch save. The scan ends with it, so its
    // results need not wait for the cache file. ADone (when given) is called
    // once everything is written or has failed, on the writer's thread (at
    // once on the caller's when nothing is left to write), with
    // TakeWriteFailure's answer then; it must not call this cache.
    void StartFlush(std::function<void(const QString& aFailure)> aDone = {});
    // Why hashes meant for the cache file did not reach it since the last
    // call (a full disk, a read-only folder), in the system's words, from
    // the first such failure; empty when every write went through. Does not
    // wait for a write under way. (A cache that could not be opened at all
    // is what StartFlush's ADone hears instead.)
    QString TakeWriteFailure();
    // Flushes and closes; later calls act as without a cache.
    void Close();

private:
    struct TPendingRow {
        qint64 Size = 0;
        TFileTimeNs Modified;
        TFileTimeNs Changed;
        quint64 Inode = 0;
        QString Hash;
        // Whether the row answers a look-up of these facts.
        bool Matches(qint64 aSize, const TFileTimeNs& aModified, const TFileTimeNs& aChanged, quint64 aInode) const
        {
            return Size == aSize && Modified == aModified && Changed == aChanged && Inode == aInode;
        }
    };

    // What a batch knows of one folder: whether the cache leaves it alone
    // (a matter of its file system, so asked once per device, or per folder
    // by its first file when the device is unknown: the answer costs three
    // system calls) and its native form.
    struct TFolderFacts {
        bool Uncached = false;
        QByteArray Native;
    };
    struct TBatchFacts {
        QHash<QString, TFolderFacts> Folders;
        QHash<quint64, bool> Devices;
    };
    const TFolderFacts& FolderFacts(TBatchFacts& aFacts, const TFileHashQuery& aFile,
                                    const char* aFailureText) const;
    // FolderFacts over facts of its own: one for each run of a batch.
    auto FolderLookUp(const char* aFailureText) const
    {
        return [this, aFailureText, facts = TBatchFacts()](const TFileHashQuery& aFile) mutable -> const TFolderFacts& {
            return FolderFacts(facts, aFile, aFailureText);
        };
    }

    using THashText = std::array<std::uint8_t, 32>;  // a hash's 64 hex digits packed
    // Starts the writer over rows that the batch save has gathered.
    void StartWriterLocked(qsizetype aCount, const std::function<TFileHashQuery(qsizetype)>& aFile,
                           const std::function<QByteArray(qsizetype)>& aHash);
    // Runs aWrite on the connection on a thread of its own, after the
    // writer already running (if any) has ended; the first failure is kept
    // for JoinWriterLocked.
    // aDone (when given) is called on that thread at the end, with
    // TakeWriteFailure's answer.
    void LaunchWriterLocked(std::function<void(THashCacheConnection&)> aWrite,
                            std::function<void(const QString&)> aDone = {});
    using TPendingRows = std::vector<std::pair<QByteArray, TPendingRow>>;
    // Empties the buffer into rows in path order, as the table keeps them:
    // neighbours share leaf pages, so a transaction dirties fewer of them.
    TPendingRows TakePendingLocked();
    static void WritePending(THashCacheConnection& aConnection, const TPendingRows& aRows);
    // Waits for the writer, if one runs, and handles its failure. Every use
    // of the connection comes after it: the writer is its only user while
    // it runs.
    void JoinWriterLocked();

    bool IsUncached(const QString& aFileName, const char* aFailureText) const;
    void OpenLocked(const QString& aPath);
    void CloseLocked();
    void FlushLocked();
    // A failure of the connection: logged with aText (unless it was
    // logged when it happened); a file gone bad under us is replaced by an
    // empty cache, which the log says instead.
    void HandleFailureLocked(const char* aText, const std::exception& e, bool aLogged = false);
    // Keeps the reason of a failed write for TakeWriteFailure and logs it,
    // once for a run of failures. Any thread: the writer's too.
    void NoteWriteFailure(const std::exception& e);
    void NoteWriteSuccess();
    // Replaces a damaged file by an empty cache and opens that; the log says
    // why (aReason), or why not even that worked.
    void RebuildLocked(const QString& aReason);

    TAppDataOptions FOptions;
    mutable std::mutex FLock;
    std::unique_ptr<THashCacheConnection> FConnection;
    QHash<QString, TPendingRow> FPending;
    std::thread FWriter;
    std::exception_ptr FWriterFailure;
    // Why the cache could not be opened, while it is not.
    QString FOpenFailure;
    // Guards the two below, which the writer's thread sets too: it never
    // takes FLock, for which a caller may wait on it.
    std::mutex FFailureLock;
    QString FWriteFailure;
    bool FWriteFailureLogged = false;
};

// The process-wide cache, created on first use and kept until the process
// ends; its buffer is written when the process exits.
TAppDataModule& AppDataModule();
