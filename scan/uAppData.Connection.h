#pragma once

#include "uAppData.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A failed SQLite call, with its result code.
class ESqliteError final : public std::runtime_error
{
public:
    ESqliteError(int aCode, const std::string& aMessage, bool aEarlierLayout = false);
    int Code() const { return FCode; }
    // The file is not a database, or not one of ours: it may be replaced.
    bool IsDamaged() const;
    // The file is a cache as an earlier version of the program left it: it
    // is replaced too, but nothing is wrong with it.
    bool IsEarlierLayout() const { return FEarlierLayout; }

private:
    int FCode;
    bool FEarlierLayout;
};

// One prepared statement, finalised with its owner.
class TSqliteStatement final
{
public:
    TSqliteStatement() = default;
    TSqliteStatement(sqlite3* aDb, const char* aSql);
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    // The text is copied: aValue may go before the statement runs.
    void BindText(const char* aName, QByteArrayView aValue);
    void BindInt64(const char* aName, qint64 aValue);
    // The same by number, for a statement run many times in a row. The text
    // is not copied: it must stay until the statement is stepped.
    int ParameterIndex(const char* aName) const;
    void BindBorrowedText(int aIndex, QByteArrayView aValue);
    void BindInt64(int aIndex, qint64 aValue);
    // Steps once: true while a row is ready.
    bool Step();
    // Clears bindings and readies the statement for its next use.
    void Reset() noexcept;
    QByteArray ColumnText(int aColumn) const;
    // The same without a copy: valid until the next step or reset.
    QByteArrayView ColumnView(int aColumn) const;
    qint64 ColumnInt64(int aColumn) const;

private:
    int Index(const char* aName) const;
    void Check(int aResult) const;

    sqlite3* FDb = nullptr;
    sqlite3_stmt* FStmt = nullptr;
};

// The one connection to the cache file, with its statements prepared once.
// Every call throws ESqliteError on failure; the owner serialises all calls.
class THashCacheConnection final
{
public:
    // Opens an existing file, switches it to WAL, checks its table and takes a
    // write lock once, so a file held by another process is seen at once.
    THashCacheConnection(const QString& aPath, int aBusyTimeoutMs);
    ~THashCacheConnection();
    THashCacheConnection(const THashCacheConnection&) = delete;
    THashCacheConnection& operator=(const THashCacheConnection&) = delete;

    // Builds an empty cache beside aPath and renames it into place. Without
    // aReplace an existing file is kept; with it the file and its -wal and
    // -shm companions are replaced.
    static void CreateEmptyDatabase(const QString& aPath, bool aReplace);

    // Look-ups share one read transaction for up to kReadSnapshotMs: in WAL
    // mode each transaction of its own costs four lock calls to the kernel,
    // 9 us a look-up against 1-2 us inside one (10^5 rows, Debian 12 VM).
    QString FindHash(const QString& aPath, qint64 aSize, const TFileTimeNs& aModified, const TFileTimeNs& aChanged,
                     quint64 aInode);
    // Ends the look-ups' read transaction, so other processes' writes show and
    // their checkpoints can pass. Every other call ends it first.
    void EndRead() noexcept;

    // The files of a batch, grouped by folder: a folder's native path is
    // held once, and a file keeps its name as the caller's text (shared, not
    // copied). Each folder's files lie side by side in the byte order of
    // their native names, as the path column orders them.
    struct TBatchFile {
        QString Name;
        qint64 Size = 0;
        qint64 Seconds = 0;          // the modification time, split so the
        std::int32_t Nanoseconds = 0;  // row packs into 80 bytes
        qint64 ChangedSeconds = 0;   // the change time, likewise
        std::int32_t ChangedNanoseconds = 0;
        std::int32_t Folder = 0;     // which of Folders()
        quint64 Inode = 0;
        qsizetype Index = 0;  // the caller's number for the file
        TFileTimeNs Modified() const { return TFileTimeNs{Seconds, Nanoseconds}; }
        TFileTimeNs Changed() const { return TFileTimeNs{ChangedSeconds, ChangedNanoseconds}; }
    };
    struct TBatchFolder {
        QByteArray Native;  // ends with "/"
        std::size_t Begin = 0;  // its files are Files[Begin, End) once sorted
        std::size_t End = 0;
        // Some name of it is asked more than once: a row may answer
        // several files, so the files after a match are compared too.
        bool Repeats = false;
    };
    class TFileBatch final
    {
    public:
        TFileBatch() = default;
        TFileBatch(TFileBatch&&) = default;
        TFileBatch& operator=(TFileBatch&&) = default;
        // Each file's name is a reference to the caller's text, each a cache
        // miss to drop: they are dropped on all workers.
        ~TFileBatch();
        // The folder's number for its files' Folder; aNative ends with "/".
        std::int32_t AddFolder(QByteArray aNative);
        // Takes the files, each numbering a folder of AddFolder's, and puts
        // the folders in byte order and each folder's files in the order of
        // their native names.
        void Adopt(std::vector<TBatchFile> aFiles);
        bool IsEmpty() const { return FFiles.empty(); }
        std::size_t Size() const { return FFiles.size(); }
        const std::vector<TBatchFolder>& Folders() const { return FFolders; }
        const std::vector<TBatchFile>& Files() const { return FFiles; }
        // Writes the file's native path into aPath, whose memory is reused.
        void PathOf(const TBatchFile& aFile, QByteArray& aPath) const;

    private:
        std::vector<TBatchFolder> FFolders;
        std::vector<TBatchFile> FFiles;
    };
    using TLookupMethod = TAppDataOptions::TBatchLookup;
    // Calls aFound for every file whose row matches as FindHash's would.
    // A batch of at least one file in kScanShare rows reads the rows below
    // its top folders in one ordered pass each, matched in memory against
    // the batch; a smaller one asks per file (an index search each). A large
    // batch reads its rows in ranges side by side and calls aFound from
    // several threads.
    void FindHashes(const TFileBatch& aBatch, const std::function<void(qsizetype, QByteArrayView)>& aFound,
                    TLookupMethod aMethod = TLookupMethod::Automatic);
    // False when the table holds no row: a batch has nothing to find.
    bool HasRows();
    // About how many rows the table holds, from the file's page count: a
    // real count reads every page of the table (25 ms for 10^5 rows), and
    // the choice between the two ways needs no more than the scale.
    qint64 EstimatedRowCount();
    void BeginWrite();
    // aNativePath: the path as stored (QFile::encodeName).
    void SaveNativeHash(QByteArrayView aNativePath, qint64 aSize, const TFileTimeNs& aModified,
                        const TFileTimeNs& aChanged, quint64 aInode, QByteArrayView aHash);
    void CommitWrite();
    // Never throws: used on the way out of a failed write or a read.
    void RollbackTransaction() noexcept;

    // aSince: the UTC text form of LastUpdated ("yyyy-MM-dd HH:mm:ss").
    QStringList DetectedDuplicates(const QByteArray& aSince);
    qint64 CountNewDuplicates(const QByteArray& aSince);
    void DeleteAll();
    // Gives the pages of deleted rows back to the file system.
    void Compact();

    // The text stored as Modified and Changed: UTC date and time with nine
    // fraction digits.
    static QByteArray ModifiedText(const TFileTimeNs& aModified);
    // 64 lowercase hexadecimal digits.
    static bool IsHashText(QByteArrayView aText);

private:
    struct TStatements;

    static constexpr int kReadSnapshotMs = 100;
    // Where the two ways meet (bench/HashCacheBench, 10^5 rows, Debian 12
    // VM): every file 210 against 330 ms, one in 4 67 against 69 ms, one in 8
    // even, one in 16 35 against 23 ms, one in 64 25 against 4.6 ms.
    static constexpr qint64 kScanShare = 8;

    // Files per range of a batch read in ranges side by side, and the most
    // ranges (no more than the workers).
    static constexpr std::size_t kRangeFiles = 8192;
    static constexpr std::size_t kMaxRanges = 8;
    void ScanForHashes(const TFileBatch& aBatch, const std::function<void(qsizetype, QByteArrayView)>& aFound);

    void Exec(const char* aSql);
    void CheckSchema();
    void Close() noexcept;

    sqlite3* FDb = nullptr;
    QByteArray FNativePath;  // for the extra read connections of a large batch
    int FBusyTimeoutMs = 0;
    // Only in WAL mode: a held read lock of a rollback journal would block
    // every writer in other processes.
    bool FShareReads = false;
    // The time every row of the open write transaction is stamped with.
    QByteArray FWriteTime;
    bool FReading = false;
    std::chrono::steady_clock::time_point FReadStarted;
    std::unique_ptr<TStatements> FStatements;  // finalised before the connection closes
};
