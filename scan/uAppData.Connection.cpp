#include "uAppData.Connection.h"

#include "Common.FileOps.Linux.h"
#include "uParallel.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <numeric>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unistd.h>

namespace {

// The table as the cache creates it. Path is compared byte for byte (distinct
// files on a case-sensitive file system must never share a row); Modified and
// Changed (the ctime, which a rewrite in place moves even when the
// modification time is put back) keep nanoseconds, and both, like Inode, are
// part of every match. An existing table whose text differs is not ours and
// the file is replaced: a cache written before Changed existed starts over.
constexpr const char* kCreateTable =
    "CREATE TABLE files ("
    "Path VARCHAR2(1024) NOT NULL ON CONFLICT FAIL COLLATE BINARY, "
    "Size INT64 NOT NULL ON CONFLICT FAIL, "
    "Modified DATETIME NOT NULL ON CONFLICT FAIL, "
    "Hash VARCHAR2(64) NOT NULL ON CONFLICT FAIL, "
    "LastUpdated DATETIME, "
    "Inode INT64 NOT NULL ON CONFLICT FAIL DEFAULT 0, "
    "Changed DATETIME NOT NULL ON CONFLICT FAIL DEFAULT '', "
    "PRIMARY KEY (Path COLLATE BINARY ASC)) WITHOUT ROWID";

constexpr const char* kReadTable = "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'files'";
constexpr const char* kCountObjects = "SELECT count(*) FROM sqlite_master";

constexpr const char* kSave =
    "insert or replace into files(Path, Size, Modified, Hash, LastUpdated, Inode, Changed) "
    "values (:Path, :Size, :Modified, :Hash, :LastUpdated, :Inode, :Changed)";
constexpr const char* kFind =
    "select Hash from files where Path = :Path and Size = :Size and Modified = :Modified and Inode = :Inode "
    "and Changed = :Changed";
constexpr const char* kDetected =
    "select path from files where hash in (select hash from files where LastUpdated > :LastUpdated "
    "and Size > 0 group by hash having count(1) > 1)";
constexpr const char* kNewCount =
    "select count(*) from files where hash in (select hash from files where LastUpdated > :LastUpdated "
    "and Size > 0 group by hash having count(1) > 1)";
constexpr const char* kReset = "delete from files";
// The primary key keeps the rows in path order: no sorting step.
constexpr const char* kScanRange =
    "select Path, Size, Modified, Inode, Hash, Changed from files where Path >= :Low and Path < :High order by Path";
constexpr const char* kAny = "select 1 from files limit 1";

// SQLite's words for a failure, led by the system's where the failure is the
// system's: "No space left on device (database or disk is full)". A full
// disk is SQLite's own code (it keeps no errno for it); for an I/O failure
// or a file it cannot open it keeps the errno of the call that failed.
std::string FailureText(sqlite3* aDb, int aCode)
{
    const std::string words = aDb ? sqlite3_errmsg(aDb) : sqlite3_errstr(aCode);
    int system = 0;
    switch (aCode & 0xFF) {
    case SQLITE_FULL:
        system = ENOSPC;
        break;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
        system = aDb ? sqlite3_system_errno(aDb) : 0;
        break;
    default:
        break;
    }
    return system == 0 ? words : std::string(std::strerror(system)) + " (" + words + ")";
}

QByteArray Native(const QString& aPath)
{
    return QFile::encodeName(aPath);
}

[[noreturn]] void ThrowErrno(const std::string& aWhat)
{
    throw std::system_error(errno, std::generic_category(), aWhat);
}

// Creates the missing folders of aFolder, private to the user like the data
// folder itself.
void EnsureFolder(const QByteArray& aFolder)
{
    for (qsizetype slash = aFolder.indexOf('/', 1); ; slash = aFolder.indexOf('/', slash + 1)) {
        const QByteArray part = slash < 0 ? aFolder : aFolder.left(slash);
        if (!part.isEmpty() && ::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            ThrowErrno("Cannot create folder " + part.toStdString());
        if (slash < 0)
            return;
    }
}

QByteArray FolderOf(const QByteArray& aPath)
{
    const qsizetype slash = aPath.lastIndexOf('/');
    return slash <= 0 ? QByteArray(slash == 0 ? "/" : ".") : aPath.left(slash);
}

void RemoveIfPresent(const QByteArray& aPath)
{
    if (::unlink(aPath.constData()) != 0 && errno != ENOENT)
        ThrowErrno("Cannot remove " + aPath.toStdString());
}

// Renames without replacing: false when aTo already exists.
bool RenameNoReplace(const QByteArray& aFrom, const QByteArray& aTo)
{
    if (::renameat2(AT_FDCWD, aFrom.constData(), AT_FDCWD, aTo.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL && errno != ENOSYS)
        ThrowErrno("Cannot rename " + aFrom.toStdString());
    // A file system without RENAME_NOREPLACE: a hard link fails just the same
    // when the name is taken.
    if (::link(aFrom.constData(), aTo.constData()) != 0) {
        if (errno == EEXIST)
            return false;
        ThrowErrno("Cannot rename " + aFrom.toStdString());
    }
    ::unlink(aFrom.constData());
    return true;
}

// Writes the empty table into the fresh file at aPath.
void WriteEmptyTable(const QByteArray& aPath)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(aPath.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr);
    const std::string message = FailureText(db, rc);
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw ESqliteError(rc, message);
}

} // namespace

ESqliteError::ESqliteError(int aCode, const std::string& aMessage, bool aEarlierLayout)
    : std::runtime_error(aMessage), FCode(aCode), FEarlierLayout(aEarlierLayout)
{
}

bool ESqliteError::IsDamaged() const
{
    const int primary = FCode & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// --- TSqliteStatement -------------------------------------------------------

TSqliteStatement::TSqliteStatement(sqlite3* aDb, const char* aSql) : FDb(aDb)
{
    Check(sqlite3_prepare_v3(FDb, aSql, -1, SQLITE_PREPARE_PERSISTENT, &FStmt, nullptr));
}

TSqliteStatement::~TSqliteStatement()
{
    sqlite3_finalize(FStmt);
}

int TSqliteStatement::Index(const char* aName) const
{
    const int index = sqlite3_bind_parameter_index(FStmt, aName);
    if (index == 0)
        throw ESqliteError(SQLITE_RANGE, std::string("No parameter ") + aName);
    return index;
}

void TSqliteStatement::Check(int aResult) const
{
    if (aResult != SQLITE_OK)
        throw ESqliteError(aResult, FailureText(FDb, aResult));
}

void TSqliteStatement::BindText(const char* aName, QByteArrayView aValue)
{
    // A null pointer would bind NULL: an empty text stays a text.
    const char* text = aValue.data() ? aValue.data() : "";
    Check(sqlite3_bind_text(FStmt, Index(aName), text, int(aValue.size()), SQLITE_TRANSIENT));
}

void TSqliteStatement::BindInt64(const char* aName, qint64 aValue)
{
    Check(sqlite3_bind_int64(FStmt, Index(aName), aValue));
}

int TSqliteStatement::ParameterIndex(const char* aName) const
{
    return Index(aName);
}

void TSqliteStatement::BindBorrowedText(int aIndex, QByteArrayView aValue)
{
    const char* text = aValue.data() ? aValue.data() : "";
    Check(sqlite3_bind_text(FStmt, aIndex, text, int(aValue.size()), SQLITE_STATIC));
}

void TSqliteStatement::BindInt64(int aIndex, qint64 aValue)
{
    Check(sqlite3_bind_int64(FStmt, aIndex, aValue));
}

bool TSqliteStatement::Step()
{
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw ESqliteError(rc, FailureText(FDb, rc));
}

void TSqliteStatement::Reset() noexcept
{
    // The result repeats the last step's error, which was already reported.
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
}

QByteArray TSqliteStatement::ColumnText(int aColumn) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, aColumn));
    return text ? QByteArray(text, sqlite3_column_bytes(FStmt, aColumn)) : QByteArray();
}

QByteArrayView TSqliteStatement::ColumnView(int aColumn) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, aColumn));
    return text ? QByteArrayView(text, sqlite3_column_bytes(FStmt, aColumn)) : QByteArrayView();
}

qint64 TSqliteStatement::ColumnInt64(int aColumn) const
{
    return sqlite3_column_int64(FStmt, aColumn);
}

// --- THashCacheConnection ---------------------------------------------------

namespace {
// Resets a statement however its use ends, so it holds no read lock.
class TStatementUse final
{
public:
    explicit TStatementUse(TSqliteStatement& aStatement) : FStatement(aStatement) {}
    ~TStatementUse() { FStatement.Reset(); }
    TStatementUse(const TStatementUse&) = delete;
    TStatementUse& operator=(const TStatementUse&) = delete;
    TSqliteStatement* operator->() { return &FStatement; }

private:
    TSqliteStatement& FStatement;
};
} // namespace

struct THashCacheConnection::TStatements {
    explicit TStatements(sqlite3* aDb)
        : Find(aDb, kFind), Save(aDb, kSave), Detected(aDb, kDetected), NewCount(aDb, kNewCount),
          Reset(aDb, kReset), Range(aDb, kScanRange), Any(aDb, kAny), PageCount(aDb, "PRAGMA page_count"),
          PageSize(aDb, "PRAGMA page_size"), BeginRead(aDb, "BEGIN"), Begin(aDb, "BEGIN IMMEDIATE"),
          Commit(aDb, "COMMIT"), Rollback(aDb, "ROLLBACK"), Now(aDb, "select datetime()"),
          SavePath(Save.ParameterIndex(":Path")), SaveSize(Save.ParameterIndex(":Size")),
          SaveModified(Save.ParameterIndex(":Modified")), SaveHash(Save.ParameterIndex(":Hash")),
          SaveUpdated(Save.ParameterIndex(":LastUpdated")), SaveInode(Save.ParameterIndex(":Inode")),
          SaveChanged(Save.ParameterIndex(":Changed"))
    {
    }
    TSqliteStatement Find, Save, Detected, NewCount, Reset, Range, Any, PageCount, PageSize, BeginRead, Begin, Commit, Rollback,
        Now;
    // A bulk save binds its rows by number: looking the names up cost more
    // than the insert itself.
    int SavePath, SaveSize, SaveModified, SaveHash, SaveUpdated, SaveInode, SaveChanged;
};

THashCacheConnection::THashCacheConnection(const QString& aPath, int aBusyTimeoutMs)
    : FNativePath(Native(aPath)), FBusyTimeoutMs(aBusyTimeoutMs)
{
    // No CREATE flag: the file was made (or found) by the owner, and a name
    // that vanished in between is a failure, not a new database.
    const int rc = sqlite3_open_v2(Native(aPath).constData(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    try {
        if (rc != SQLITE_OK)
            throw ESqliteError(rc, FailureText(FDb, rc));
        sqlite3_extended_result_codes(FDb, 1);
        sqlite3_busy_timeout(FDb, aBusyTimeoutMs);
        // The first statements read the header: a file that is no database
        // fails here, one held by another process waits and then reports busy.
        {
            TSqliteStatement wal(FDb, "PRAGMA journal_mode=WAL");
            FShareReads = wal.Step() && wal.ColumnText(0) == "wal";
        }
        Exec("PRAGMA synchronous=NORMAL");
        // Rows are read and written in path order, a few pages at a time: a
        // small page cache does, and a scan that saves 80,000 hashes peaks
        // 1.5 MB lower than with the default 2 MB.
        Exec("PRAGMA cache_size=-512");
        Exec("BEGIN IMMEDIATE");
        try {
            CheckSchema();
            Exec("COMMIT");
        } catch (...) {
            sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        FStatements = std::make_unique<TStatements>(FDb);
    } catch (...) {
        Close();
        throw;
    }
}

THashCacheConnection::~THashCacheConnection()
{
    Close();
}

void THashCacheConnection::Close() noexcept
{
    EndRead();
    FStatements.reset();
    sqlite3_close(FDb);
    FDb = nullptr;
}

void THashCacheConnection::Exec(const char* aSql)
{
    const int rc = sqlite3_exec(FDb, aSql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw ESqliteError(rc, FailureText(FDb, rc));
}

void THashCacheConnection::CheckSchema()
{
    TSqliteStatement read(FDb, kReadTable);
    if (read.Step()) {
        const QByteArray table = read.ColumnText(0);
        // Versions before the change time made the same table without it.
        static const QByteArray beforeChangeTime =
            QByteArray(kCreateTable).replace("Changed DATETIME NOT NULL ON CONFLICT FAIL DEFAULT '', ", "");
        if (table == beforeChangeTime)
            throw ESqliteError(SQLITE_NOTADB, "The file holds the table layout of an earlier version", true);
        if (table != kCreateTable)
            throw ESqliteError(SQLITE_NOTADB, "The file holds another table layout");
        return;
    }
    // An empty file is an empty database: give it the table. Anything else
    // without our table is not our file.
    TSqliteStatement count(FDb, kCountObjects);
    if (count.Step() && count.ColumnInt64(0) != 0)
        throw ESqliteError(SQLITE_NOTADB, "The file holds no hash table");
    Exec(kCreateTable);
}

void THashCacheConnection::CreateEmptyDatabase(const QString& aPath, bool aReplace)
{
    const QByteArray path = Native(aPath);
    EnsureFolder(FolderOf(path));

    QByteArray temp = path + ".new-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        ThrowErrno("Cannot create " + temp.toStdString());
    ::fchmod(fd, 0600);
    ::close(fd);
    try {
        WriteEmptyTable(temp);
        if (aReplace) {
            // A journal left beside the old file would be replayed into the new one.
            RemoveIfPresent(path + "-wal");
            RemoveIfPresent(path + "-shm");
            if (::rename(temp.constData(), path.constData()) != 0)
                ThrowErrno("Cannot replace " + path.toStdString());
        } else if (!RenameNoReplace(temp, path)) {
            // Another process created it meanwhile: use that one.
            ::unlink(temp.constData());
        }
    } catch (...) {
        ::unlink(temp.constData());
        ::unlink((temp + "-journal").constData());
        throw;
    }
}

QString THashCacheConnection::FindHash(const QString& aPath, qint64 aSize, const TFileTimeNs& aModified,
                                       const TFileTimeNs& aChanged, quint64 aInode)
{
    const auto now = std::chrono::steady_clock::now();
    if (FReading && now - FReadStarted > std::chrono::milliseconds(kReadSnapshotMs))
        EndRead();
    if (FShareReads && !FReading) {
        TStatementUse(FStatements->BeginRead)->Step();
        FReading = true;
        FReadStarted = now;
    }
    try {
        TStatementUse find(FStatements->Find);
        find->BindText(":Path", Native(aPath));
        find->BindInt64(":Size", aSize);
        find->BindText(":Modified", ModifiedText(aModified));
        find->BindInt64(":Inode", qint64(aInode));
        find->BindText(":Changed", ModifiedText(aChanged));
        if (!find->Step())
            return {};
        const QByteArray hash = find->ColumnText(0);
        // A row that holds anything but a hash is treated as missing.
        return IsHashText(hash) ? QString::fromLatin1(hash) : QString();
    } catch (...) {
        EndRead();
        throw;
    }
}

qint64 THashCacheConnection::EstimatedRowCount()
{
    // A row holds a path, three times, a hash and two numbers: about 190
    // bytes with the page's own overhead.
    constexpr qint64 kRowBytes = 190;
    TStatementUse pages(FStatements->PageCount);
    TStatementUse pageSize(FStatements->PageSize);
    if (!pages->Step() || !pageSize->Step())
        return 0;
    return pages->ColumnInt64(0) * pageSize->ColumnInt64(0) / kRowBytes;
}

namespace {
// The stored text of a modification time, written into a buffer of the
// caller's: a batch look-up compares one per row and allocates none.
struct TModifiedBuffer {
    char Text[64];
    int Length = 0;
    QByteArrayView View() const { return QByteArrayView(Text, Length); }
};

char* PutDigits(char* aOut, long long aValue, int aWidth)
{
    for (int i = aWidth - 1; i >= 0; --i) {
        aOut[i] = char('0' + aValue % 10);
        aValue /= 10;
    }
    return aOut + aWidth;
}

void FormatModified(const TFileTimeNs& aModified, TModifiedBuffer& aBuffer)
{
    qint64 seconds = aModified.Seconds + aModified.Nanoseconds / 1'000'000'000;
    qint64 nanos = aModified.Nanoseconds % 1'000'000'000;
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --seconds;
    }
    long long year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Years 0 to 9999 by the calendar's arithmetic: gmtime_r takes the time
    // zone lock on every call, and the batch look-up's readers ask for a
    // text for every row side by side.
    constexpr qint64 kFirst = -62167219200;  // 0000-01-01 00:00:00
    constexpr qint64 kEnd = 253402300800;    // 10000-01-01 00:00:00
    if (seconds >= kFirst && seconds < kEnd) {
        using namespace std::chrono;
        const sys_seconds at{std::chrono::seconds(seconds)};
        const sys_days date = floor<days>(at);
        const year_month_day civil{date};
        const hh_mm_ss<std::chrono::seconds> time{at - date};
        year = int(civil.year());
        month = int(unsigned(civil.month()));
        day = int(unsigned(civil.day()));
        hour = int(time.hours().count());
        minute = int(time.minutes().count());
        second = int(time.seconds().count());
    } else {
        struct tm utc {};
        const time_t t = time_t(seconds);
        if (!::gmtime_r(&t, &utc)) {
            // Beyond the calendar: still one exact text per time.
            aBuffer.Length = std::snprintf(aBuffer.Text, sizeof aBuffer.Text, "@%lld.%09lld", (long long)seconds,
                                           (long long)nanos);
            return;
        }
        year = 1900LL + utc.tm_year;
        month = utc.tm_mon + 1;
        day = utc.tm_mday;
        hour = utc.tm_hour;
        minute = utc.tm_min;
        second = utc.tm_sec;
    }
    if (year < 0 || year > 9999) {
        aBuffer.Length = std::snprintf(aBuffer.Text, sizeof aBuffer.Text, "%04lld-%02d-%02d %02d:%02d:%02d.%09lld",
                                       year, month, day, hour, minute, second, (long long)nanos);
        return;
    }
    // "yyyy-MM-dd HH:mm:ss.nnnnnnnnn", as the format above writes it.
    char* out = PutDigits(aBuffer.Text, year, 4);
    *out++ = '-';
    out = PutDigits(out, month, 2);
    *out++ = '-';
    out = PutDigits(out, day, 2);
    *out++ = ' ';
    out = PutDigits(out, hour, 2);
    *out++ = ':';
    out = PutDigits(out, minute, 2);
    *out++ = ':';
    out = PutDigits(out, second, 2);
    *out++ = '.';
    out = PutDigits(out, nanos, 9);
    aBuffer.Length = int(out - aBuffer.Text);
}

// FormatModified for many times in a row: files listed together mostly share
// their second, so the calendar part of the last text is kept and only the
// nanoseconds are written again.
class TModifiedTexts final
{
public:
    QByteArrayView Format(const TFileTimeNs& aModified)
    {
        constexpr qint64 kSecond = 1'000'000'000;
        constexpr int kFractionAt = 20;  // "yyyy-MM-dd HH:mm:ss."
        const qint64 second = aModified.Seconds + aModified.Nanoseconds / kSecond
                              - (aModified.Nanoseconds % kSecond < 0 ? 1 : 0);
        const qint64 nanos = (aModified.Nanoseconds % kSecond + kSecond) % kSecond;
        if (FKnown && second == FSecond && FBuffer.Length == kFractionAt + 9 && FBuffer.Text[kFractionAt - 1] == '.') {
            PutDigits(FBuffer.Text + kFractionAt, nanos, 9);
        } else {
            FormatModified(aModified, FBuffer);
            FSecond = second;
            FKnown = true;
        }
        return FBuffer.View();
    }

private:
    TModifiedBuffer FBuffer;
    qint64 FSecond = 0;
    bool FKnown = false;
};
} // namespace

namespace {
bool PathLess(QByteArrayView A, QByteArrayView B)
{
    const std::size_t common = std::size_t(std::min(A.size(), B.size()));
    const int order = common == 0 ? 0 : std::memcmp(A.data(), B.data(), common);
    return order != 0 ? order < 0 : A.size() < B.size();
}

// UTF-16 code units as their code points order: the UTF-8 (native) forms
// of two names compare in code point order, byte for byte.
char16_t CodePointKey(char16_t aUnit)
{
    if (aUnit < 0xD800)
        return aUnit;
    return aUnit >= 0xE000 ? char16_t(aUnit - 0x800) : char16_t(aUnit + 0x2000);
}

// The sign of A against B in the order of their native forms.
int CompareNames(const QString& A, const QString& B)
{
    const qsizetype common = std::min(A.size(), B.size());
    const char16_t* a = reinterpret_cast<const char16_t*>(A.constData());
    const char16_t* b = reinterpret_cast<const char16_t*>(B.constData());
    for (qsizetype i = 0; i < common; ++i)
        if (a[i] != b[i])
            return CodePointKey(a[i]) < CodePointKey(b[i]) ? -1 : 1;
    return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
}


// The sign of the native form of aName (UTF-8) against aRow, compared byte
// for byte as each character is encoded, without a converted copy. A lone
// surrogate has no UTF-8 form of its own: the name is converted as Qt does.
int CompareNativeName(const QString& aName, QByteArrayView aRow)
{
    const char16_t* name = reinterpret_cast<const char16_t*>(aName.constData());
    const qsizetype length = aName.size();
    qsizetype at = 0;
    for (qsizetype i = 0; i < length; ++i) {
        char32_t c = name[i];
        unsigned char bytes[4];
        int count = 0;
        if (c < 0x80) {
            bytes[count++] = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            bytes[count++] = static_cast<unsigned char>(0xC0 | c >> 6);
            bytes[count++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0xD800 || c >= 0xE000) {
            bytes[count++] = static_cast<unsigned char>(0xE0 | c >> 12);
            bytes[count++] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
            bytes[count++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0xDC00 && i + 1 < length && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
            bytes[count++] = static_cast<unsigned char>(0xF0 | c >> 18);
            bytes[count++] = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
            bytes[count++] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
            bytes[count++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            const QByteArray native = QFile::encodeName(aName);
            return PathLess(native, aRow) ? -1 : (native == aRow ? 0 : 1);
        }
        for (int k = 0; k < count; ++k, ++at) {
            if (at == aRow.size())
                return 1;  // the row is a start of the name
            const auto b = static_cast<unsigned char>(aRow[at]);
            if (bytes[k] != b)
                return bytes[k] < b ? -1 : 1;
        }
    }
    return at == aRow.size() ? 0 : -1;
}
} // namespace

std::int32_t THashCacheConnection::TFileBatch::AddFolder(QByteArray aNative)
{
    FFolders.push_back(TBatchFolder{std::move(aNative), 0, 0});
    return std::int32_t(FFolders.size() - 1);
}

void THashCacheConnection::TFileBatch::Adopt(std::vector<TBatchFile> aFiles)
{
    FFiles = std::move(aFiles);
    std::vector<std::int32_t> order(FFolders.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [this](std::int32_t A, std::int32_t B) {
        return PathLess(FFolders[std::size_t(A)].Native, FFolders[std::size_t(B)].Native);
    });
    std::vector<std::int32_t> rank(FFolders.size());
    std::vector<TBatchFolder> folders(FFolders.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        rank[std::size_t(order[i])] = std::int32_t(i);
        folders[i].Native = std::move(FFolders[std::size_t(order[i])].Native);
    }
    FFolders = std::move(folders);
    for (TBatchFile& file : FFiles)
        file.Folder = rank[std::size_t(file.Folder)];
    // The caller's number breaks ties (a path asked twice), so the order is total.
    Parallel::SortTotal(FFiles.begin(), FFiles.end(), [](const TBatchFile& A, const TBatchFile& B) {
        if (A.Folder != B.Folder)
            return A.Folder < B.Folder;
        const int order = CompareNames(A.Name, B.Name);
        return order != 0 ? order < 0 : A.Index < B.Index;
    });
    for (std::size_t i = 0; i < FFiles.size(); ++i) {
        TBatchFolder& folder = FFolders[std::size_t(FFiles[i].Folder)];
        if (i == 0 || FFiles[i - 1].Folder != FFiles[i].Folder)
            folder.Begin = i;
        else if (!folder.Repeats && FFiles[i - 1].Name == FFiles[i].Name)
            folder.Repeats = true;
        folder.End = i + 1;
    }
}

THashCacheConnection::TFileBatch::~TFileBatch()
{
    Parallel::ForEachChunk(FFiles.size(), 4096, [this](std::size_t aBegin, std::size_t aEnd) {
        for (std::size_t i = aBegin; i < aEnd; ++i)
            FFiles[i].Name = QString();
    });
}

void THashCacheConnection::TFileBatch::PathOf(const TBatchFile& aFile, QByteArray& aPath) const
{
    aPath.resize(0);  // keeps its memory
    aPath += FFolders[std::size_t(aFile.Folder)].Native;
    FileOps::AppendNativePath(aPath, aFile.Name);
}

bool THashCacheConnection::HasRows()
{
    TStatementUse any(FStatements->Any);
    return any->Step();
}

void THashCacheConnection::FindHashes(const TFileBatch& aBatch,
                                      const std::function<void(qsizetype, QByteArrayView)>& aFound,
                                      TLookupMethod aMethod)
{
    if (aBatch.IsEmpty())
        return;
    EndRead();
    if (FShareReads) {
        // The count and the look-ups see one state of the table.
        TStatementUse(FStatements->BeginRead)->Step();
        FReading = true;
        FReadStarted = std::chrono::steady_clock::now();
    }
    try {
        if (aMethod == TLookupMethod::Automatic)
            aMethod = qint64(aBatch.Size()) * kScanShare >= EstimatedRowCount() ? TLookupMethod::Scan
                                                                           : TLookupMethod::PerFile;
        if (aMethod == TLookupMethod::Scan) {
            ScanForHashes(aBatch, aFound);
        } else {
            TStatementUse find(FStatements->Find);
            QByteArray path;
            for (const TBatchFile& file : aBatch.Files()) {
                aBatch.PathOf(file, path);
                find->BindText(":Path", path);
                find->BindInt64(":Size", file.Size);
                find->BindText(":Modified", ModifiedText(file.Modified()));
                find->BindInt64(":Inode", qint64(file.Inode));
                find->BindText(":Changed", ModifiedText(file.Changed()));
                if (find->Step()) {
                    const QByteArrayView hash = find->ColumnView(0);
                    if (IsHashText(hash))
                        aFound(file.Index, hash);
                }
                find->Reset();
            }
        }
    } catch (...) {
        EndRead();
        throw;
    }
    EndRead();
}

namespace {
using TBatch = THashCacheConnection::TFileBatch;

// Where a row's folder lies in the batch: each folder's native path, and the
// last one found, as rows come folder by folder.
class TFolderIndex final
{
public:
    explicit TFolderIndex(const TBatch& aBatch) : FBatch(aBatch)
    {
        FByPath.reserve(aBatch.Folders().size());
        for (std::size_t i = 0; i < aBatch.Folders().size(); ++i) {
            const QByteArray& native = aBatch.Folders()[i].Native;
            FByPath.emplace(std::string_view(native.constData(), std::size_t(native.size())), i);
        }
    }
    // The folder of aFolder (ends with "/"), or null when the batch has no file in it.
    const THashCacheConnection::TBatchFolder* Find(QByteArrayView aFolder) const
    {
        const std::string_view key(aFolder.data(), std::size_t(aFolder.size()));
        const auto found = FByPath.find(key);
        return found == FByPath.end() ? nullptr : &FBatch.Folders()[found->second];
    }

private:
    const TBatch& FBatch;
    std::unordered_map<std::string_view, std::size_t> FByPath;
};

// Walks the rows a range statement gives and answers every file of the batch
// whose row matches: its folder found by path, its name by a binary search
// among the folder's sorted names, then size, inode and both times compared.
void MatchRows(TSqliteStatement& aScan, const TBatch& aBatch, const TFolderIndex& aFolders,
               const std::function<void(qsizetype, QByteArrayView)>& aFound)
{
    const THashCacheConnection::TBatchFolder* folder = nullptr;
    const std::vector<THashCacheConnection::TBatchFile>& files = aBatch.Files();
    // A folder's rows come in the order of its sorted files: the file after
    // the last one answered is tried before a search.
    std::size_t next = 0;
    TModifiedTexts modified;
    TModifiedTexts changed;
    while (aScan.Step()) {
        const QByteArrayView path = aScan.ColumnView(0);
        const qsizetype slash = path.lastIndexOf('/');
        if (slash < 0)
            continue;
        const QByteArrayView folderPath = path.first(slash + 1);
        if (!folder || QByteArrayView(folder->Native) != folderPath) {
            folder = aFolders.Find(folderPath);
            if (!folder)
                continue;
            next = folder->Begin;
        }
        const QByteArrayView name = path.sliced(slash + 1);
        const auto end = files.begin() + std::ptrdiff_t(folder->End);
        auto it = files.begin() + std::ptrdiff_t(next);
        // Each name is compared once: a match, the expected file, is the
        // common case.
        bool same = it != end && CompareNativeName(it->Name, name) == 0;
        if (!same) {
            it = std::lower_bound(files.begin() + std::ptrdiff_t(folder->Begin), end, name,
                                  [](const THashCacheConnection::TBatchFile& aFile, QByteArrayView aName) {
                                      return CompareNativeName(aFile.Name, aName) < 0;
                                  });
            same = it != end && CompareNativeName(it->Name, name) == 0;
        }
        // One row per path; a path asked twice is answered twice.
        for (; same; same = folder->Repeats && it != end && CompareNativeName(it->Name, name) == 0) {
            const THashCacheConnection::TBatchFile& file = *it++;
            if (aScan.ColumnInt64(1) != file.Size || quint64(aScan.ColumnInt64(3)) != file.Inode)
                continue;
            if (aScan.ColumnView(2) != modified.Format(file.Modified())
                || aScan.ColumnView(5) != changed.Format(file.Changed()))
                continue;
            const QByteArrayView hash = aScan.ColumnView(4);
            if (THashCacheConnection::IsHashText(hash))
                aFound(file.Index, hash);
        }
        next = std::size_t(it - files.begin());
    }
}

// A range of the path column: [Low, High).
struct TPathRange {
    QByteArray Low;
    QByteArray High;
};

// One range per top folder of the batch, each holding every path below it;
// a folder inside another one's range adds none.
std::vector<TPathRange> TopFolderRanges(const TBatch& aBatch)
{
    std::vector<TPathRange> ranges;
    for (const THashCacheConnection::TBatchFolder& folder : aBatch.Folders()) {
        if (!ranges.empty() && folder.Native.startsWith(ranges.back().Low))
            continue;
        // Every path that starts with the folder (which ends with "/") lies
        // before the folder's path with that "/" raised to the next byte, "0".
        QByteArray high = folder.Native;
        high.back() = char('/' + 1);
        ranges.push_back({folder.Native, high});
    }
    return ranges;
}

// aRanges cut into aParts pieces of about as many of the batch's files, at
// folder paths: piece i holds the parts of the ranges between two cuts.
std::vector<std::vector<TPathRange>> SplitRanges(const TBatch& aBatch, const std::vector<TPathRange>& aRanges,
                                                 std::size_t aParts)
{
    std::vector<QByteArray> cuts;  // where pieces 1 .. aParts - 1 begin
    std::size_t seen = 0;
    for (const THashCacheConnection::TBatchFolder& folder : aBatch.Folders()) {
        if (seen >= aBatch.Size() * (cuts.size() + 1) / aParts && cuts.size() + 1 < aParts
            && (cuts.empty() || cuts.back() != folder.Native))
            cuts.push_back(folder.Native);
        seen += folder.End - folder.Begin;
    }
    std::vector<std::vector<TPathRange>> pieces(cuts.size() + 1);
    for (std::size_t piece = 0; piece < pieces.size(); ++piece) {
        const QByteArray* low = piece == 0 ? nullptr : &cuts[piece - 1];
        const QByteArray* high = piece == cuts.size() ? nullptr : &cuts[piece];
        for (const TPathRange& range : aRanges) {
            TPathRange part{low && PathLess(range.Low, *low) ? *low : range.Low,
                            high && PathLess(*high, range.High) ? *high : range.High};
            if (PathLess(part.Low, part.High))
                pieces[piece].push_back(std::move(part));
        }
    }
    return pieces;
}

void ScanRanges(TSqliteStatement& aScan, const std::vector<TPathRange>& aRanges, const TBatch& aBatch,
                const TFolderIndex& aFolders, const std::function<void(qsizetype, QByteArrayView)>& aFound)
{
    for (const TPathRange& range : aRanges) {
        TStatementUse use(aScan);
        use->BindText(":Low", range.Low);
        use->BindText(":High", range.High);
        MatchRows(aScan, aBatch, aFolders, aFound);
    }
}

struct TDbCloser {
    void operator()(sqlite3* aDb) const { sqlite3_close(aDb); }
};
} // namespace

void THashCacheConnection::ScanForHashes(const TFileBatch& aBatch,
                                         const std::function<void(qsizetype, QByteArrayView)>& aFound)
{
    const TFolderIndex folders(aBatch);
    const std::vector<TPathRange> ranges = TopFolderRanges(aBatch);
    const std::size_t readers = std::min(kMaxRanges, std::size_t(std::max(1, tbb::this_task_arena::max_concurrency())));
    const std::size_t parts = std::clamp<std::size_t>(aBatch.Size() / kRangeFiles, 1, readers);
    const std::vector<std::vector<TPathRange>> pieces = SplitRanges(aBatch, ranges, parts);
    if (pieces.size() == 1) {
        ScanRanges(FStatements->Range, ranges, aBatch, folders, aFound);
        return;
    }
    // A large batch reads its pieces side by side, each on a read connection
    // of its own.
    std::vector<std::exception_ptr> failures(pieces.size());
    Parallel::ForEachIndex(pieces.size(), [&](std::size_t aPiece) {
        try {
            sqlite3* raw = nullptr;
            const int rc = sqlite3_open_v2(FNativePath.constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                           nullptr);
            const std::unique_ptr<sqlite3, TDbCloser> db(raw);
            if (rc != SQLITE_OK)
                throw ESqliteError(rc, FailureText(raw, rc));
            sqlite3_busy_timeout(raw, FBusyTimeoutMs);
            // The rows pass once, in order: a small page cache does. These
            // connections are open at a warm scan's peak of memory, so 64 KiB
            // each (512 KiB cost a megabyte there).
            sqlite3_exec(raw, "PRAGMA cache_size=-64", nullptr, nullptr, nullptr);
            TSqliteStatement scan(raw, kScanRange);
            ScanRanges(scan, pieces[aPiece], aBatch, folders, aFound);
        } catch (...) {
            failures[aPiece] = std::current_exception();
        }
    });
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

void THashCacheConnection::EndRead() noexcept
{
    if (!FReading)
        return;
    FReading = false;
    // A read transaction has nothing to keep: ending it cannot lose data.
    RollbackTransaction();
}

void THashCacheConnection::BeginWrite()
{
    EndRead();
    TStatementUse(FStatements->Begin)->Step();
    // One time for the transaction's rows: SQLite's own clock and format,
    // as the new-duplicates queries compare against them.
    TStatementUse now(FStatements->Now);
    now->Step();
    FWriteTime = now->ColumnText(0);
}

void THashCacheConnection::SaveNativeHash(QByteArrayView aNativePath, qint64 aSize, const TFileTimeNs& aModified,
                                          const TFileTimeNs& aChanged, quint64 aInode, QByteArrayView aHash)
{
    const TStatements& s = *FStatements;
    TStatementUse save(FStatements->Save);
    TModifiedBuffer modified;
    FormatModified(aModified, modified);
    TModifiedBuffer changed;
    FormatModified(aChanged, changed);
    save->BindBorrowedText(s.SavePath, aNativePath);
    save->BindInt64(s.SaveSize, aSize);
    save->BindBorrowedText(s.SaveModified, modified.View());
    save->BindBorrowedText(s.SaveHash, aHash);
    save->BindBorrowedText(s.SaveUpdated, FWriteTime);
    save->BindInt64(s.SaveInode, qint64(aInode));
    save->BindBorrowedText(s.SaveChanged, changed.View());
    save->Step();
}

void THashCacheConnection::CommitWrite()
{
    TStatementUse(FStatements->Commit)->Step();
}

void THashCacheConnection::RollbackTransaction() noexcept
{
    if (sqlite3_get_autocommit(FDb))
        return;  // nothing open (SQLite may already have rolled back)
    try {
        TStatementUse(FStatements->Rollback)->Step();
    } catch (const ESqliteError&) {
        // The caller is already reporting the failure that led here.
    }
}

QStringList THashCacheConnection::DetectedDuplicates(const QByteArray& aSince)
{
    EndRead();
    TStatementUse detected(FStatements->Detected);
    detected->BindText(":LastUpdated", aSince);
    QStringList paths;
    while (detected->Step())
        paths << QFile::decodeName(detected->ColumnText(0));
    return paths;
}

qint64 THashCacheConnection::CountNewDuplicates(const QByteArray& aSince)
{
    EndRead();
    TStatementUse count(FStatements->NewCount);
    count->BindText(":LastUpdated", aSince);
    return count->Step() ? count->ColumnInt64(0) : 0;
}

void THashCacheConnection::DeleteAll()
{
    EndRead();
    TStatementUse(FStatements->Reset)->Step();
}

void THashCacheConnection::Compact()
{
    EndRead();
    Exec("VACUUM");
}

QByteArray THashCacheConnection::ModifiedText(const TFileTimeNs& aModified)
{
    TModifiedBuffer buffer;
    FormatModified(aModified, buffer);
    return buffer.View().toByteArray();
}

bool THashCacheConnection::IsHashText(QByteArrayView aText)
{
    if (aText.size() != 64)
        return false;
    // Eight characters at a time: a batch look-up asks this of every row.
    // Each byte below 0x80 gets its high bit set where it lies strictly
    // between aLow and aHigh.
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = kOnes * 0x80;
    const auto between = [](std::uint64_t aBytes, std::uint64_t aLow, std::uint64_t aHigh) {
        const std::uint64_t low7 = aBytes & (kOnes * 0x7F);
        return (kOnes * (127 + aHigh) - low7) & ~aBytes & (low7 + kOnes * (127 - aLow)) & kHigh;
    };
    std::uint64_t valid = kHigh;
    for (qsizetype at = 0; at < 64; at += 8) {
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, aText.data() + at, sizeof bytes);
        // '0'-'9' (0x30-0x39) or 'a'-'f' (0x61-0x66), and nothing at or above 0x80.
        valid &= (between(bytes, '0' - 1, '9' + 1) | between(bytes, 'a' - 1, 'f' + 1)) & ~(bytes & kHigh);
    }
    return valid == kHigh;
}
