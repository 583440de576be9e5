#include "HashCacheFixtures.h"
#include "TestEnvironment.h"
#include "TestLog.h"
#include "TestMounts.h"
#include "uAppData.Connection.h"
#include "uAppData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <vector>

using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteCacheWithoutChangeTime;
using korvane::test::WriteFile;

namespace {

const QString kHashA = QString(64, QLatin1Char('a'));
const QString kHashB = QString(64, QLatin1Char('b'));
const QString kHashC = QString(64, QLatin1Char('c'));
const QString kHashD = QString(64, QLatin1Char('d'));

// A second connection to the cache file, as another process would hold it.
class TRawDb
{
public:
    explicit TRawDb(const QString& path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &FDb, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open");
    }
    ~TRawDb() { sqlite3_close(FDb); }
    TRawDb(const TRawDb&) = delete;
    TRawDb& operator=(const TRawDb&) = delete;

    void Exec(const char* sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(FDb, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    }
    // Every row's columns joined by "|".
    QStringList Rows(const char* sql)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(FDb, sql, -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(FDb));
        QStringList rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                columns << (text ? QString::fromUtf8(text) : QStringLiteral("NULL"));
            }
            rows << columns.join(QLatin1Char('|'));
        }
        sqlite3_finalize(stmt);
        return rows;
    }
    QString Value(const char* sql)
    {
        const QStringList rows = Rows(sql);
        return rows.isEmpty() ? QString() : rows.first();
    }

private:
    sqlite3* FDb = nullptr;
};

struct TStamp {
    qint64 Size;
    TFileTimeNs Modified;
    quint64 Inode;
    // The change time: later than the modification time, as in a copy that
    // kept the original's.
    TFileTimeNs Changed{1700000500, 987654321};
};

const TStamp kStamp{1234, {1700000000, 123456789}, 42};

// kStamp with another change time only: the content was rewritten in place
// and the modification time put back.
TStamp RewrittenInPlace(TFileTimeNs aChanged)
{
    TStamp stamp = kStamp;
    stamp.Changed = aChanged;
    return stamp;
}

// The cache leaves "/net/" alone and cannot examine "/broken/"; every path
// asked about is recorded.
std::function<bool(const QString&)> NetworkAndBrokenFolders(QStringList& AAsked)
{
    return [&AAsked](const QString& path) {
        AAsked << path;
        if (path.startsWith("/broken/"))
            throw std::runtime_error("folder missing");
        return path.startsWith("/net/");
    };
}

struct TBatchCase;

class HashCache : public ::testing::Test
{
protected:

    // A folder that does not exist yet: the first start must create it.
    QString Path() const { return FFolder + QStringLiteral("/data/Korvane.data"); }

    std::unique_ptr<TAppDataModule> Open(TAppDataOptions options = {})
    {
        options.DatabasePath = Path();
        return std::make_unique<TAppDataModule>(std::move(options));
    }

    // A cache that lists every path it asks whether to leave alone, with a
    // row of kHashA saved for each of aSaved.
    std::unique_ptr<TAppDataModule> OpenAsking(QStringList& aAsked, std::initializer_list<const char*> aSaved)
    {
        TAppDataOptions options;
        options.IsUncachedPath = NetworkAndBrokenFolders(aAsked);
        auto cache = Open(options);
        for (const char* path : aSaved)
            Save(*cache, path, kHashA);
        cache->Flush();
        return cache;
    }

    // A cache that gives up on a busy file at once, with the row "/d/kept"
    // (kHashA) written to its file.
    std::unique_ptr<TAppDataModule> OpenWithKeptRow()
    {
        TAppDataOptions options;
        options.BusyTimeoutMs = 20;
        auto cache = Open(options);
        Save(*cache, "/d/kept", kHashA);
        cache->Flush();
        return cache;
    }

    static void Save(TAppDataModule& cache, const QString& path, const QString& hash, const TStamp& stamp = kStamp)
    {
        cache.SaveFileHash(path, stamp.Size, stamp.Modified, stamp.Changed, stamp.Inode, hash);
    }
    static QString Find(TAppDataModule& cache, const QString& path, const TStamp& stamp = kStamp)
    {
        return cache.FindFileHash(path, stamp.Size, stamp.Modified, stamp.Changed, stamp.Inode);
    }

    // A new cache file read the given way, with the rows of AStored written
    // to it and those of APending still in the buffer.
    struct TRow {
        QString Path;
        QString Hash;
        TStamp Stamp = kStamp;
    };
    std::unique_ptr<TAppDataModule> OpenWithRows(TAppDataOptions::TBatchLookup AMethod, const std::vector<TRow>& AStored,
                                                 const std::vector<TRow>& APending)
    {
        QFile::remove(Path());
        TAppDataOptions options;
        options.BatchLookup = AMethod;
        auto cache = Open(options);
        for (const TRow& row : AStored)
            Save(*cache, row.Path, row.Hash, row.Stamp);
        cache->Flush();
        for (const TRow& row : APending)
            Save(*cache, row.Path, row.Hash, row.Stamp);
        return cache;
    }
    // Both ways of reading a batch, each over a new file holding AStored,
    // give each case its expected answer.
    void ExpectBatchAnswers(const std::vector<TRow>& AStored, const std::vector<TBatchCase>& ACases);

    QString FFolder = MakeTempFolder(QStringLiteral("hashcache"));
};

TEST_F(HashCache, FirstStartCreatesAPrivateFolderAndAnEmptyTable)
{
    auto cache = Open();
    ASSERT_TRUE(cache->IsOpen());
    ASSERT_TRUE(QFileInfo::exists(Path()));
    struct stat folder {}, file {};
    ASSERT_EQ(::stat(QFile::encodeName(FFolder + "/data").constData(), &folder), 0);
    ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &file), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(QFileInfo(Path()).fileName(), QStringLiteral("Korvane.data"));
    EXPECT_TRUE(QDir(FFolder + "/data").entryList({"*.new-*"}, QDir::Files).isEmpty());

    TRawDb raw(Path());
    EXPECT_EQ(raw.Value("select count(*) from files"), "0");
    EXPECT_EQ(raw.Value("pragma journal_mode"), "wal");
    // The columns of the layout in order, then the inode and the change
    // time; the path compares exactly.
    EXPECT_EQ(raw.Rows("select name, type from pragma_table_info('files')"),
              (QStringList{"Path|VARCHAR2(1024)", "Size|INT64", "Modified|DATETIME", "Hash|VARCHAR2(64)",
                           "LastUpdated|DATETIME", "Inode|INT64", "Changed|DATETIME"}));
    EXPECT_EQ(raw.Rows("select name, coll from pragma_index_xinfo('sqlite_autoindex_files_1') where key"),
              QStringList{"Path|BINARY"});
}

TEST_F(HashCache, SavedHashIsFoundAndStoredWithNanosecondsInodeAndChangeTime)
{
    auto cache = Open();
    Save(*cache, "/d/Photos/a.jpg", kHashA);
    EXPECT_EQ(Find(*cache, "/d/Photos/a.jpg"), kHashA);
    cache->Flush();
    EXPECT_EQ(Find(*cache, "/d/Photos/a.jpg"), kHashA);

    TRawDb raw(Path());
    EXPECT_EQ(raw.Value("select Path, Size, Modified, Hash, Inode, Changed, LastUpdated is not null from files"),
              "/d/Photos/a.jpg|1234|2023-11-14 22:13:20.123456789|" + kHashA
                  + "|42|2023-11-14 22:21:40.987654321|1");
    EXPECT_EQ(raw.Value("select LastUpdated >= datetime('now', '-1 hour') from files"), "1");
}

TEST(HashCacheTimeText, IsTheCalendarTextOfTheSecondsWithNineDigitsOfNanoseconds)
{
    // Against gmtime_r (the C library's calendar) at the edges of days,
    // leap days, centuries, the first and last years written with four
    // digits and times before 1970; nanoseconds beyond a second carry over.
    const qint64 times[] = {0, -1, 59, 86399, 86400, 951782400, 951868799, 4107542399, -2208988800, -2203891200,
                            1700000000, 253402300799, -62167219200, -62135596800, 32503680000, -86401};
    for (const qint64 seconds : times)
        for (const qint32 nanos : {0, 1, 123456789, 999999999}) {
            struct tm utc {};
            const time_t t = time_t(seconds);
            ASSERT_NE(::gmtime_r(&t, &utc), nullptr);
            char expected[64];
            std::snprintf(expected, sizeof expected, "%04lld-%02d-%02d %02d:%02d:%02d.%09d", 1900LL + utc.tm_year,
                          utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(nanos));
            EXPECT_EQ(THashCacheConnection::ModifiedText(TFileTimeNs{seconds, nanos}), QByteArray(expected)) << seconds;
        }
    EXPECT_EQ(THashCacheConnection::ModifiedText(TFileTimeNs{86399, 1'500'000'000}), "1970-01-02 00:00:00.500000000");
    EXPECT_EQ(THashCacheConnection::ModifiedText(TFileTimeNs{0, -1}), "1969-12-31 23:59:59.999999999");
    EXPECT_EQ(THashCacheConnection::ModifiedText(TFileTimeNs{253402300800, 0}), "10000-01-01 00:00:00.000000000");
}

TEST(FileTimeNs, NanosecondsBefore1970RoundDownToSecondsWithANanosecondPartInRange)
{
    const struct
    {
        qint64 Nanoseconds;
        TFileTimeNs Expected;
    } cases[] = {
        {0, {0, 0}},
        {1, {0, 1}},
        {-1, {-1, 999'999'999}},
        {-1'000'000'000, {-1, 0}},
        {-1'500'000'000, {-2, 500'000'000}},
        {-2'147'483'000'000'000'000 + 123, {-2'147'483'000, 123}},
        {1'700'000'000'999'999'999, {1'700'000'000, 999'999'999}},
    };
    for (const auto& c : cases) {
        const TFileTimeNs time = TFileTimeNs::FromNanoseconds(c.Nanoseconds);
        EXPECT_EQ(time, c.Expected) << c.Nanoseconds;
        EXPECT_EQ(time.Seconds * 1'000'000'000 + time.Nanoseconds, c.Nanoseconds);
        const struct timespec spec = {time_t(time.Seconds), long(time.Nanoseconds)};
        EXPECT_EQ(TFileTimeNs::FromTimespec(spec), c.Expected);
    }
}

TEST_F(HashCache, SurvivesAReopen)
{
    Save(*Open(), "/d/a", kHashA);  // written when the cache closes
    EXPECT_EQ(Find(*Open(), "/d/a"), kHashA);
}

// Each change of the file's identity must miss, whether the row is still in
// the write buffer or already in the file. A change time of its own is a
// rewrite in place with the modification time put back.
TEST_F(HashCache, AnyChangeOfPathSizeTimesOrInodeMisses)
{
    const struct {
        const char* name;
        QString path;
        TStamp stamp;
    } cases[] = {
        {"size", "/d/Photos/a", {kStamp.Size + 1, kStamp.Modified, kStamp.Inode}},
        {"one nanosecond", "/d/Photos/a", {kStamp.Size, {kStamp.Modified.Seconds, kStamp.Modified.Nanoseconds + 1}, kStamp.Inode}},
        {"one second", "/d/Photos/a", {kStamp.Size, {kStamp.Modified.Seconds - 1, kStamp.Modified.Nanoseconds}, kStamp.Inode}},
        {"inode", "/d/Photos/a", {kStamp.Size, kStamp.Modified, kStamp.Inode + 1}},
        {"change time, one nanosecond", "/d/Photos/a",
         RewrittenInPlace({kStamp.Changed.Seconds, kStamp.Changed.Nanoseconds + 1})},
        {"change time, one second", "/d/Photos/a",
         RewrittenInPlace({kStamp.Changed.Seconds + 1, kStamp.Changed.Nanoseconds})},
        {"change time equal to the modification time", "/d/Photos/a", RewrittenInPlace(kStamp.Modified)},
        {"case of the path", "/d/photos/a", kStamp},
        {"trailing slash", "/d/Photos/a/", kStamp},
    };
    for (const bool flushed : {false, true}) {
        auto cache = Open();
        cache->ResetDatabase();
        Save(*cache, "/d/Photos/a", kHashA);
        if (flushed)
            cache->Flush();
        ASSERT_EQ(Find(*cache, "/d/Photos/a"), kHashA);
        for (const auto& c : cases)
            EXPECT_EQ(Find(*cache, c.path, c.stamp), QString()) << c.name << (flushed ? " (in file)" : " (buffered)");
    }
}

TEST_F(HashCache, PathsThatDifferOnlyInCaseAreSeparateRows)
{
    auto cache = Open();
    Save(*cache, "/d/Photos/a", kHashA);
    Save(*cache, "/d/photos/a", kHashB);
    cache->Flush();
    EXPECT_EQ(Find(*cache, "/d/Photos/a"), kHashA);
    EXPECT_EQ(Find(*cache, "/d/photos/a"), kHashB);
    EXPECT_EQ(TRawDb(Path()).Value("select count(*) from files"), "2");
}

TEST_F(HashCache, SavingAPathAgainKeepsOneRowWithTheLatestHash)
{
    auto cache = Open();
    Save(*cache, "/d/a", kHashA);
    cache->Flush();
    TRawDb(Path()).Exec("update files set LastUpdated = '2000-01-01 00:00:00'");
    const TStamp changed{kStamp.Size, {kStamp.Modified.Seconds + 60, 0}, kStamp.Inode};
    Save(*cache, "/d/a", kHashB, changed);
    cache->Flush();
    EXPECT_EQ(Find(*cache, "/d/a", changed), kHashB);
    EXPECT_EQ(Find(*cache, "/d/a"), QString());
    TRawDb raw(Path());
    EXPECT_EQ(raw.Value("select count(*), LastUpdated > '2000-01-01 00:00:00' from files"), "1|1");
}

TEST_F(HashCache, RowsWrittenByAnotherProcessShowAfterAFlush)
{
    auto cache = Open();
    EXPECT_EQ(Find(*cache, "/d/a"), QString());
    TRawDb(Path()).Exec(QStringLiteral("insert into files values ('/d/a', 1234, '2023-11-14 22:13:20.123456789', "
                                       "'%1', datetime(), 42, '2023-11-14 22:21:40.987654321')")
                            .arg(kHashA).toUtf8().constData());
    cache->Flush();
    EXPECT_EQ(Find(*cache, "/d/a"), kHashA);
}

TEST_F(HashCache, WritesGoToTheFileInBatches)
{
    TAppDataOptions options;
    options.WriteBatchSize = 3;
    auto cache = Open(options);
    TRawDb raw(Path());
    Save(*cache, "/d/1", kHashA);
    Save(*cache, "/d/2", kHashA);
    EXPECT_EQ(raw.Value("select count(*) from files"), "0");
    Save(*cache, "/d/3", kHashA);
    EXPECT_EQ(raw.Value("select count(*) from files"), "3");
    Save(*cache, "/d/4", kHashA);
    cache->Close();
    EXPECT_EQ(raw.Value("select count(*) from files"), "4");
    EXPECT_FALSE(cache->IsOpen());
    EXPECT_EQ(Find(*cache, "/d/1"), QString());
}

TEST_F(HashCache, PathsTheCacheLeavesAloneAreNeitherStoredNorLookedUp)
{
    TAppDataOptions options;
    QStringList asked;
    options.IsUncachedPath = NetworkAndBrokenFolders(asked);
    auto cache = Open(options);
    for (const QString& path : {QStringLiteral("/net/a"), QStringLiteral("/broken/a")}) {
        Save(*cache, path, kHashA);
        EXPECT_EQ(Find(*cache, path), QString()) << path.toStdString();
    }
    cache->Flush();
    EXPECT_EQ(TRawDb(Path()).Value("select count(*) from files"), "0");
    EXPECT_EQ(asked, (QStringList{"/net/a", "/net/a", "/broken/a", "/broken/a"}));
}

TEST_F(HashCache, OnlyRealHashesAreStored)
{
    auto cache = Open();
    for (const QString& text : {QString("/d/a"), QString(), kHashA.toUpper(), kHashA.left(63), kHashA + "0"})
        Save(*cache, "/d/a", text);
    cache->Flush();
    EXPECT_EQ(TRawDb(Path()).Value("select count(*) from files"), "0");
}

class HashCacheDuplicates : public HashCache
{
protected:
    const QDateTime FIgnored = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);

    // Writes rows of (path, size, hash); the old ones get a LastUpdated
    // before the ignore time.
    void Fill(TAppDataModule& cache, const std::vector<std::tuple<QString, qint64, QString, bool>>& rows)
    {
        for (const auto& [path, size, hash, old] : rows)
            Save(cache, path, hash, TStamp{size, kStamp.Modified, kStamp.Inode});
        cache.Flush();
        TRawDb raw(Path());
        for (const auto& [path, size, hash, old] : rows)
            if (old)
                raw.Exec(QStringLiteral("update files set LastUpdated = '2019-06-01 12:00:00' where Path = '%1'")
                             .arg(path).toUtf8().constData());
    }
};

TEST_F(HashCacheDuplicates, AHashSharedByTwoNewRowsOfPositiveSizeListsEveryRowOfIt)
{
    auto cache = Open();
    Fill(*cache, {
                     {"/d/new1", 10, kHashA, false},
                     {"/d/new2", 10, kHashA, false},
                     {"/d/old", 10, kHashA, true},     // counted with its hash whatever its age
                     {"/d/empty1", 0, kHashB, false},  // zero size never makes a duplicate
                     {"/d/empty2", 0, kHashB, false},
                     {"/d/c-new", 5, kHashC, false},   // only one new row
                     {"/d/c-old", 5, kHashC, true},
                     {"/d/d-new", 5, kHashD, false},   // the other row is empty
                     {"/d/d-empty", 0, kHashD, false},
                 });
    EXPECT_TRUE(cache->NewDuplicatesAvailable(FIgnored.toLocalTime()));
    TScanImportData data{{"/stale"}, TPathList::FromPaths({"/stale"})};
    cache->GetDetectedDuplicates(data, FIgnored.toLocalTime());
    EXPECT_TRUE(data.IncludePaths.isEmpty());
    QStringList files = data.Files.Lines();
    files.sort();
    EXPECT_EQ(files, (QStringList{"/d/new1", "/d/new2", "/d/old"}));

    // Dismissed after the rows were written: nothing new any more.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(3600);
    EXPECT_FALSE(cache->NewDuplicatesAvailable(later));
    EXPECT_TRUE(cache->GetDetectedDuplicateFiles(later).isEmpty());
}

TEST_F(HashCacheDuplicates, WithoutTwoNewRowsOfPositiveSizeNothingIsDetected)
{
    auto cache = Open();
    Fill(*cache, {
                     {"/d/a-new", 10, kHashA, false},
                     {"/d/a-old", 10, kHashA, true},
                     {"/d/empty1", 0, kHashB, false},
                     {"/d/empty2", 0, kHashB, false},
                     {"/d/d-new", 5, kHashD, false},
                     {"/d/d-empty", 0, kHashD, false},
                 });
    EXPECT_FALSE(cache->NewDuplicatesAvailable(FIgnored));
    EXPECT_TRUE(cache->GetDetectedDuplicateFiles(FIgnored).isEmpty());
}

TEST_F(HashCacheDuplicates, RowsStillInTheBufferCount)
{
    auto cache = Open();
    Save(*cache, "/d/1", kHashA);
    Save(*cache, "/d/2", kHashA);
    EXPECT_TRUE(cache->NewDuplicatesAvailable(FIgnored));
}

TEST_F(HashCache, ResetEmptiesTheTableAndTheBuffer)
{
    auto cache = Open();
    Save(*cache, "/d/a", kHashA);
    cache->Flush();
    Save(*cache, "/d/b", kHashB);
    EXPECT_TRUE(cache->ResetDatabase());
    EXPECT_EQ(Find(*cache, "/d/a"), QString());
    EXPECT_EQ(Find(*cache, "/d/b"), QString());
    cache->Flush();
    EXPECT_EQ(TRawDb(Path()).Value("select count(*) from files"), "0");
    Save(*cache, "/d/a", kHashA);
    EXPECT_EQ(Find(*cache, "/d/a"), kHashA);
}

// A file that is not a usable cache is replaced, together with a journal that
// would otherwise be replayed into the new file.
TEST_F(HashCache, ADamagedFileIsReplacedByAnEmptyCache)
{
    const QByteArray garbage = QByteArray("this is no database ").repeated(400);
    const struct {
        const char* name;
        std::function<void(const QString&)> make;
    } cases[] = {
        {"garbage", [&](const QString& path) { WriteFile(path, garbage); }},
        {"another table",
         [](const QString& path) {
             WriteFile(path, {});
             TRawDb(path).Exec("create table notes(x)");
         }},
        {"another layout of files",
         [](const QString& path) {
             WriteFile(path, {});
             TRawDb(path).Exec("create table files(Path VARCHAR2(1024) NOT NULL COLLATE NOCASE, Size INT64, "
                               "Modified DATETIME, Hash VARCHAR2(64), LastUpdated DATETIME, "
                               "PRIMARY KEY(Path)) WITHOUT ROWID");
         }},
    };
    korvane::test::StartTestLog();
    for (const auto& c : cases) {
        QFile::remove(Path());
        c.make(Path());
        WriteFile(Path() + "-wal", garbage);
        WriteFile(Path() + "-shm", garbage);
        auto cache = Open();
        ASSERT_TRUE(cache->IsOpen()) << c.name;
        EXPECT_NE(ReadFile(Path() + "-wal"), garbage) << c.name;
        Save(*cache, "/d/a", kHashA);
        cache->Flush();
        EXPECT_EQ(Find(*cache, "/d/a"), kHashA) << c.name;
        cache.reset();
        EXPECT_EQ(TRawDb(Path()).Value("select count(*) from files"), "1") << c.name;
    }
    // Once for each, with what was wrong.
    const QString log = korvane::test::TestLogText();
    EXPECT_EQ(log.count(QStringLiteral("Hash cache damaged, rebuilt: ")), 3) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Hash cache damaged, rebuilt: file is not a database")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Hash cache damaged, rebuilt: The file holds no hash table")), 1);
    EXPECT_EQ(log.count(QStringLiteral("Hash cache damaged, rebuilt: The file holds another table layout")), 1);
}

TEST_F(HashCache, AJournalLeftBesideADamagedFileIsNotReplayedIntoTheNewOne)
{
    QByteArray journal;
    {
        auto cache = Open();
        Save(*cache, "/d/old", kHashA);
        cache->Flush();
        journal = ReadFile(Path() + "-wal");  // holds the row until the connection closes
    }
    ASSERT_FALSE(journal.isEmpty());
    WriteFile(Path(), QByteArray(8192, '\x5a'));
    WriteFile(Path() + "-wal", journal);

    auto cache = Open();
    ASSERT_TRUE(cache->IsOpen());
    EXPECT_EQ(Find(*cache, "/d/old"), QString());
    cache.reset();
    EXPECT_EQ(TRawDb(Path()).Value("select count(*) from files"), "0");
}

TEST_F(HashCache, ATablePageDamagedWhileRunningStartsTheCacheOver)
{
    {
        auto cache = Open();
        for (int i = 0; i < 20; ++i)
            Save(*cache, QStringLiteral("/d/%1").arg(i), kHashA);
    }
    // Page 2 is the table's root page.
    QFile file(Path());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_GE(file.size(), 8192);
    file.seek(4096);
    file.write(QByteArray(4096, '\x5a'));
    file.close();

    korvane::test::StartTestLog();
    auto cache = Open();
    ASSERT_TRUE(cache->IsOpen());
    EXPECT_EQ(Find(*cache, "/d/1"), QString());
    EXPECT_TRUE(cache->IsOpen());
    Save(*cache, "/d/new", kHashB);
    cache->Flush();
    EXPECT_EQ(Find(*cache, "/d/new"), kHashB);
    EXPECT_EQ(TRawDb(Path()).Value("select count(*) from files"), "1");
    const QString log = korvane::test::TestLogText();
    EXPECT_EQ(log.count(QStringLiteral("Hash cache damaged, rebuilt: ")), 1) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("[Error]")), 1) << log.toStdString();
}

// Another process holding the file is no reason to replace it: this run goes
// without the cache and leaves the file as it was.
TEST_F(HashCache, AFileHeldByAnotherConnectionIsLeftAloneAndTheRunGoesWithoutCache)
{
    for (const char* journal : {"wal", "delete"}) {
        QFile::remove(Path());
        Save(*Open(), "/d/kept", kHashA);
        TRawDb other(Path());
        other.Exec(QByteArray("pragma journal_mode=") .append(journal).constData());
        other.Exec("begin exclusive");

        TAppDataOptions options;
        options.BusyTimeoutMs = 20;
        auto cache = Open(options);
        EXPECT_FALSE(cache->IsOpen()) << journal;
        EXPECT_EQ(Find(*cache, "/d/kept"), QString()) << journal;
        Save(*cache, "/d/new1", kHashB);
        Save(*cache, "/d/new2", kHashB);
        EXPECT_FALSE(cache->NewDuplicatesAvailable(QDateTime()));
        EXPECT_TRUE(cache->GetDetectedDuplicateFiles(QDateTime()).isEmpty());
        cache->ResetDatabase();
        cache.reset();

        other.Exec("commit");
        EXPECT_EQ(other.Rows("select Path, Hash from files"), QStringList{"/d/kept|" + kHashA}) << journal;
    }
}

// A reset the file refuses (held by another process, as a read-only file
// would refuse it) leaves every row and says so; so does a cache this run
// could not open.
TEST_F(HashCache, AResetTheFileRefusesAnswersFalseAndKeepsTheRows)
{
    auto cache = OpenWithKeptRow();
    {
        TRawDb other(Path());
        other.Exec("begin exclusive");
        EXPECT_FALSE(cache->ResetDatabase());
        other.Exec("commit");
    }
    EXPECT_TRUE(cache->IsOpen());
    EXPECT_EQ(TRawDb(Path()).Rows("select Path from files"), QStringList{"/d/kept"});

    cache->Close();
    EXPECT_FALSE(cache->ResetDatabase());
    EXPECT_EQ(TRawDb(Path()).Rows("select Path from files"), QStringList{"/d/kept"});
}

TEST_F(HashCache, AWriteThatFindsTheFileBusyIsDroppedAndTheCacheGoesOn)
{
    auto cache = OpenWithKeptRow();

    TRawDb other(Path());
    other.Exec("begin exclusive");
    Save(*cache, "/d/dropped", kHashB);
    cache->Flush();
    EXPECT_EQ(Find(*cache, "/d/kept"), kHashA);  // readers still read beside a WAL writer
    other.Exec("commit");

    EXPECT_TRUE(cache->IsOpen());
    EXPECT_EQ(Find(*cache, "/d/dropped"), QString());
    Save(*cache, "/d/later", kHashC);
    cache->Flush();
    EXPECT_EQ(other.Rows("select Path from files order by Path"), (QStringList{"/d/kept", "/d/later"}));
}

TEST_F(HashCache, AnUnusableLocationLeavesTheRunWithoutCache)
{
    QDir().mkpath(Path());  // a folder where the file should be
    auto cache = Open();
    EXPECT_FALSE(cache->IsOpen());
    Save(*cache, "/d/a", kHashA);
    EXPECT_EQ(Find(*cache, "/d/a"), QString());
    cache.reset();
    EXPECT_TRUE(QFileInfo(Path()).isDir());
}

TEST_F(HashCache, ParallelWorkersShareTheCache)
{
    TAppDataOptions options;
    options.WriteBatchSize = 37;
    auto cache = Open(options);
    constexpr int kThreads = 8;
    constexpr int kFiles = 300;
    std::atomic<int> wrongAnswers{0};
    auto hashOf = [](int thread) { return QString(64, QLatin1Char("0123456789abcdef"[thread])); };

    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                const QString path = QStringLiteral("/t%1/f%2").arg(t).arg(i);
                const TStamp stamp{i + 1, {1700000000 + i, t}, quint64(t * kFiles + i)};
                if (!Find(*cache, path, stamp).isEmpty())
                    ++wrongAnswers;
                Save(*cache, path, hashOf(t), stamp);
                if (Find(*cache, path, stamp) != hashOf(t))
                    ++wrongAnswers;
            }
        });
    // The main thread asks the duplicate questions meanwhile.
    for (int i = 0; i < 20; ++i)
        cache->NewDuplicatesAvailable(QDateTime());
    for (auto& w : workers)
        w.join();

    EXPECT_EQ(wrongAnswers, 0);
    EXPECT_EQ(cache->GetDetectedDuplicateFiles(QDateTime()).size(), kThreads * kFiles);
    EXPECT_EQ(TRawDb(Path()).Value("select count(*) from files"), QString::number(kThreads * kFiles));
}

} // namespace

// ---- Batch look-ups ------------------------------------------------------------

namespace {

struct TBatchCase {
    const char* Name;
    QString Path;
    TStamp Stamp;
    QString Expected;
};

TFileHashQuery QueryOf(const QString& path, const TStamp& stamp)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/')) + 1;
    return TFileHashQuery{.Folder = path.left(slash),
                          .Name = path.mid(slash),
                          .Size = stamp.Size,
                          .Modified = stamp.Modified,
                          .Changed = stamp.Changed,
                          .Inode = stamp.Inode};
}

// The batch's answers by case, empty for a miss.
QStringList FindAll(TAppDataModule& cache, const std::vector<TBatchCase>& cases)
{
    // One slot per file: a large batch answers from several threads at once.
    std::vector<QString> answers(cases.size());
    cache.FindFileHashes(
        qsizetype(cases.size()), [&](qsizetype i) { return QueryOf(cases[std::size_t(i)].Path, cases[std::size_t(i)].Stamp); },
        [&](qsizetype i, QByteArrayView hash) {
            EXPECT_TRUE(answers[std::size_t(i)].isEmpty()) << "answered twice: " << cases[std::size_t(i)].Name;
            answers[std::size_t(i)] = QString::fromLatin1(hash);
        });
    return QStringList(answers.begin(), answers.end());
}

void HashCache::ExpectBatchAnswers(const std::vector<TRow>& AStored, const std::vector<TBatchCase>& ACases)
{
    for (const auto method : {TAppDataOptions::TBatchLookup::Scan, TAppDataOptions::TBatchLookup::PerFile}) {
        SCOPED_TRACE(int(method));
        auto cache = OpenWithRows(method, AStored, {});
        const QStringList answers = FindAll(*cache, ACases);
        for (std::size_t i = 0; i < ACases.size(); ++i)
            EXPECT_EQ(answers[qsizetype(i)], ACases[i].Expected) << ACases[i].Name;
    }
}

} // namespace

// A batch answers exactly what one look-up per file answers, whichever way
// it reads the table: rows in the file, a row still in the buffer, every
// changed field a miss, paths in byte order beyond ASCII.
TEST_F(HashCache, ABatchAnswersWhatSingleLookUpsAnswer)
{
    const TStamp other{kStamp.Size, {kStamp.Modified.Seconds + 60, 0}, kStamp.Inode};
    const QString accented = QString::fromUtf8("/d/\xC3\xA9t\xC3\xA9.jpg");
    const std::vector<TBatchCase> cases = {
        {"hit", "/d/Photos/a", kStamp, kHashA},
        {"hit beyond ASCII", accented, kStamp, kHashB},
        {"hit after a path that sorts between", "/d/Photos/b", kStamp, kHashC},
        {"same path asked twice", "/d/Photos/a", kStamp, kHashA},
        {"size", "/d/Photos/a", {kStamp.Size + 1, kStamp.Modified, kStamp.Inode}, QString()},
        {"one nanosecond", "/d/Photos/a", {kStamp.Size, {kStamp.Modified.Seconds, kStamp.Modified.Nanoseconds + 1}, kStamp.Inode}, QString()},
        {"one second", "/d/Photos/a", {kStamp.Size, {kStamp.Modified.Seconds - 1, kStamp.Modified.Nanoseconds}, kStamp.Inode}, QString()},
        {"inode", "/d/Photos/a", {kStamp.Size, kStamp.Modified, kStamp.Inode + 1}, QString()},
        {"change time", "/d/Photos/a", RewrittenInPlace({kStamp.Changed.Seconds, kStamp.Changed.Nanoseconds + 1}),
         QString()},
        {"case of the path", "/d/photos/a", kStamp, QString()},
        {"prefix of a stored path", "/d/Photos/", kStamp, QString()},
        {"not stored", "/d/zzz", kStamp, QString()},
        {"pending row", "/d/pending", kStamp, kHashD},
        {"pending row, other change time", "/d/pending", RewrittenInPlace({kStamp.Changed.Seconds - 1, 0}),
         QString()},
        {"pending row replaces the stored one", "/d/Photos/c", other, kHashD},
        {"stored row replaced by a pending one", "/d/Photos/c", kStamp, QString()},
    };
    for (const auto method : {TAppDataOptions::TBatchLookup::PerFile, TAppDataOptions::TBatchLookup::Scan,
                              TAppDataOptions::TBatchLookup::Automatic}) {
        SCOPED_TRACE(int(method));
        auto cache = OpenWithRows(method,
                                  {{"/d/Photos/a", kHashA}, {accented, kHashB}, {"/d/Photos/b", kHashC},
                                   {"/d/Photos/c", kHashA}, {"/d/Photos/a0", kHashB}},
                                  {{"/d/pending", kHashD}, {"/d/Photos/c", kHashD, other}});

        const QStringList answers = FindAll(*cache, cases);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(answers[qsizetype(i)], cases[i].Expected) << cases[i].Name;
            EXPECT_EQ(Find(*cache, cases[i].Path, cases[i].Stamp), cases[i].Expected) << cases[i].Name;
        }
    }
}

// Rows of one folder come one after another: each is held to its own times,
// to the nanosecond, whether or not the row before it had the same second.
TEST_F(HashCache, ABatchHoldsEachRowToItsOwnTimesAmongRowsOfOneSecond)
{
    const qint64 s = kStamp.Modified.Seconds;
    const auto at = [](qint64 aSeconds, qint64 aNanos) { return TStamp{kStamp.Size, {aSeconds, aNanos}, kStamp.Inode}; };
    const auto changedAt = [](qint64 aSeconds, qint64 aNanos) { return RewrittenInPlace({aSeconds, aNanos}); };
    const std::vector<TRow> stored = {
        {"/t/a", kHashA, at(s, 1)},           {"/t/b", kHashB, at(s, 2)},
        {"/t/c", kHashC, at(s + 1, 2)},       {"/t/d", kHashD, at(s, 999'999'999)},
        {"/t/e", kHashA, at(s + 1, 0)},       {"/t/f", kHashB, at(s, 0)},
        {"/t/g", kHashC, at(-1, 999'999'999)}, {"/t/h", kHashD, at(0, 5)},
        {"/t/i", kHashA, changedAt(s, 1)},     {"/t/j", kHashB, changedAt(s, 2)},
        {"/t/k", kHashC, changedAt(s + 1, 2)}, {"/t/l", kHashD, changedAt(s, 4)},
    };
    const std::vector<TBatchCase> cases = {
        {"same second and nanoseconds", "/t/a", at(s, 1), kHashA},
        {"same second, other nanoseconds", "/t/b", at(s, 3), QString()},
        {"other second, same nanoseconds", "/t/c", at(s, 2), QString()},
        {"last nanosecond of the second", "/t/d", at(s, 999'999'999), kHashD},
        {"a whole second of nanoseconds", "/t/e", at(s, 1'000'000'000), kHashA},
        {"nanoseconds below zero", "/t/f", at(s + 1, -1'000'000'000), kHashB},
        {"before 1970", "/t/g", at(-1, 999'999'999), kHashC},
        {"before 1970, one nanosecond off", "/t/h", at(0, 4), QString()},
        {"same change time", "/t/i", changedAt(s, 1), kHashA},
        {"same change second, other nanoseconds", "/t/j", changedAt(s, 3), QString()},
        {"other change second, same nanoseconds", "/t/k", changedAt(s, 2), QString()},
        {"change time after a miss of its second", "/t/l", changedAt(s, 4), kHashD},
    };
    ExpectBatchAnswers(stored, cases);
}

TEST(HashCacheHashText, IsSixtyFourLowercaseHexadecimalDigits)
{
    const QByteArray digits = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(THashCacheConnection::IsHashText(digits));
    EXPECT_FALSE(THashCacheConnection::IsHashText(digits.left(63)));
    EXPECT_FALSE(THashCacheConnection::IsHashText(digits + "0"));
    EXPECT_FALSE(THashCacheConnection::IsHashText(QByteArray()));
    // Each character next to the ranges, and bytes that are digits in
    // their low seven bits, at every place of an eight-byte word.
    for (const char bad : {'/', ':', '`', 'g', 'A', 'F', ' ', '\0', char(0xB0), char(0xE1), char(0xFF)}) {
        for (qsizetype at : {0, 1, 7, 8, 31, 56, 63}) {
            QByteArray text = digits;
            text[at] = bad;
            EXPECT_FALSE(THashCacheConnection::IsHashText(text)) << int(static_cast<unsigned char>(bad)) << " at " << at;
        }
    }
}

// A batch large enough to be gathered by several workers answers each of
// its files as a small one does, pending rows included.
TEST_F(HashCache, ALargeBatchAnswersEveryFileAsASmallOneDoes)
{
    const TStamp other{kStamp.Size, {kStamp.Modified.Seconds + 60, 0}, kStamp.Inode};
    const std::vector<TBatchCase> base = {
        {"hit", "/d/Photos/a", kStamp, kHashA},
        {"miss", "/d/Photos/a", {kStamp.Size + 1, kStamp.Modified, kStamp.Inode}, QString()},
        {"rewritten in place", "/d/Photos/a", RewrittenInPlace({kStamp.Changed.Seconds + 1, 0}), QString()},
        {"not stored", "/d/zzz", kStamp, QString()},
        {"pending row", "/d/pending", kStamp, kHashD},
        {"pending row rewritten in place", "/d/pending", RewrittenInPlace({0, 0}), QString()},
        {"pending row replaces the stored one", "/d/Photos/c", other, kHashD},
        {"other folder", "/e/b", kStamp, kHashC},
    };
    std::vector<TBatchCase> cases;
    for (int copy = 0; copy < 4000; ++copy)
        cases.insert(cases.end(), base.begin(), base.end());
    for (const auto method : {TAppDataOptions::TBatchLookup::PerFile, TAppDataOptions::TBatchLookup::Scan}) {
        SCOPED_TRACE(int(method));
        auto cache = OpenWithRows(method, {{"/d/Photos/a", kHashA}, {"/d/Photos/c", kHashA}, {"/e/b", kHashC}},
                                  {{"/d/pending", kHashD}, {"/d/Photos/c", kHashD, other}});

        const QStringList answers = FindAll(*cache, cases);
        int wrong = 0;
        for (std::size_t i = 0; i < cases.size(); ++i)
            wrong += answers[qsizetype(i)] != cases[i].Expected;
        EXPECT_EQ(wrong, 0);
    }
}

// A batch read in one pass over the rows below its top folders finds each
// row wherever the table's byte order puts it: among the rows of subfolders
// and of folders whose names begin alike, beyond ASCII (UTF-16 puts a name
// past the Basic Multilingual Plane before U+FF5E, the stored bytes after),
// in a second top folder, past rows no file asks for.
TEST_F(HashCache, ABatchFindsEachRowWhereverThePathOrderPutsIt)
{
    const QString wide = QString::fromUtf8("/r/a/\xEF\xBD\x9E");        // U+FF5E
    const QString astral = QString::fromUtf8("/r/a/\xF0\x9F\x98\x80");  // U+1F600
    const QString accented = QString::fromUtf8("/r/a/\xC3\xA9");
    const std::vector<TBatchCase> cases = {
        {"before its subfolder's rows", "/r/a/b", kStamp, kHashA},
        {"in the subfolder", "/r/a/b/c", kStamp, kHashB},
        {"after the subfolder's rows", "/r/a/b0", kStamp, kHashC},
        {"a dot sorts before the subfolder", "/r/a/b.txt", kStamp, kHashD},
        {"folder named like another's start", "/r/a b/x", kStamp, kHashA},
        {"beyond the plane", astral, kStamp, kHashB},
        {"in the plane, high", wide, kStamp, kHashC},
        {"in the plane, low", accented, kStamp, kHashD},
        {"second top folder", "/s/x", kStamp, kHashD},
        {"not stored, between two rows", "/r/a/ba", kStamp, QString()},
        {"changed inode", "/s/y", {kStamp.Size, kStamp.Modified, kStamp.Inode + 1}, QString()},
        {"folder not stored", "/r/z/b", kStamp, QString()},
    };
    std::vector<TRow> stored = {{"/q/b", kHashA}, {"/r/a/bb", kHashA}, {"/s/y", kHashA}, {"/r/a/b/d", kHashA}};
    for (const TBatchCase& hit : cases)
        if (!hit.Expected.isEmpty())
            stored.push_back({hit.Path, hit.Expected});
    ExpectBatchAnswers(stored, cases);
}

// A batch large enough to be read in ranges side by side, cut inside its
// one top folder, answers each file of many folders, asked in the mixed
// order the walk's workers list them.
TEST_F(HashCache, ABatchReadInRangesSideBySideAnswersEveryFile)
{
    constexpr int kFolders = 200;
    constexpr int kPerFolder = 100;
    auto pathOf = [](int i) {
        return QStringLiteral("/r/f%1/n%2").arg(i % kFolders, 3, 10, QLatin1Char('0')).arg(i / kFolders);
    };
    QFile::remove(Path());
    TAppDataOptions options;
    options.BatchLookup = TAppDataOptions::TBatchLookup::Scan;
    auto cache = Open(options);
    const int count = kFolders * kPerFolder;
    cache->SaveFileHashes(
        count, [&](qsizetype i) { return QueryOf(pathOf(int(i)), kStamp); },
        [&](qsizetype i) { return (i % 3 == 0 ? kHashB : kHashA).toLatin1(); });
    // Every second file changed its modification time since, every fifth
    // its change time.
    std::vector<TBatchCase> cases;
    for (int i = 0; i < count; ++i) {
        const bool modified = i % 2 == 1;
        const bool rewritten = i % 5 == 4;
        TStamp stamp{kStamp.Size, {kStamp.Modified.Seconds, kStamp.Modified.Nanoseconds + modified}, kStamp.Inode};
        stamp.Changed.Nanoseconds += rewritten;
        cases.push_back(
            {"file", pathOf(i), stamp, modified || rewritten ? QString() : (i % 3 == 0 ? kHashB : kHashA)});
    }
    const QStringList answers = FindAll(*cache, cases);
    int wrong = 0;
    for (std::size_t i = 0; i < cases.size(); ++i)
        wrong += answers[qsizetype(i)] != cases[i].Expected;
    EXPECT_EQ(wrong, 0);
}

TEST_F(HashCache, ABatchAsksOncePerFolderWhetherTheCacheLeavesItAlone)
{
    QStringList asked;
    auto cache = OpenAsking(asked, {"/d/a", "/d/b"});
    // Saved before the folders were left alone: the batch must still miss them.
    TRawDb(Path()).Exec("insert into files select '/net/a', Size, Modified, Hash, LastUpdated, Inode, Changed "
                        "from files where Path = '/d/a'");
    const std::vector<TBatchCase> cases = {
        {"net", "/net/a", kStamp, QString()},    {"broken", "/broken/a", kStamp, QString()},
        {"local", "/d/a", kStamp, kHashA},       {"net again", "/net/b", kStamp, QString()},
        {"local again", "/d/b", kStamp, kHashA}, {"broken again", "/broken/b", kStamp, QString()},
    };
    EXPECT_EQ(FindAll(*cache, cases), (QStringList{"", "", kHashA, "", kHashA, ""}));
    EXPECT_EQ(asked.mid(2), (QStringList{"/net/a", "/broken/a", "/d/a"}));  // after the two saves
}

// Whether the cache leaves files alone is a matter of their file system:
// with the device known, one question per device, whatever the folders.
TEST_F(HashCache, ABatchAsksOncePerDeviceWhenTheDeviceIsKnown)
{
    QStringList asked;
    auto cache = OpenAsking(asked, {"/d/a", "/e/b"});
    struct TDeviceCase {
        QString Path;
        quint64 Device;
    };
    const std::vector<TDeviceCase> files = {{"/d/a", 7}, {"/e/b", 7}, {"/net/a", 9}, {"/net/b", 9}, {"/f/c", 0}};
    std::vector<QString> answers(files.size());
    cache->FindFileHashes(
        qsizetype(files.size()),
        [&](qsizetype i) {
            TFileHashQuery query = QueryOf(files[std::size_t(i)].Path, kStamp);
            query.Device = files[std::size_t(i)].Device;
            return query;
        },
        [&](qsizetype i, QByteArrayView hash) { answers[std::size_t(i)] = QString::fromLatin1(hash); });
    EXPECT_EQ(QStringList(answers.begin(), answers.end()), (QStringList{kHashA, kHashA, "", "", ""}));
    // After the two saves: device 7 by its first file, 9 likewise, and the
    // file of an unknown device by its folder.
    EXPECT_EQ(asked.mid(2), (QStringList{"/d/a", "/net/a", "/f/c"}));
}

// Hashes saved in the background are there for every later call, as if they
// had been written at once, and in the file once flushed.
TEST_F(HashCache, HashesSavedInTheBackgroundAreSeenByTheNextCall)
{
    TAppDataOptions options;
    options.WriteBatchSize = 2;
    auto cache = Open(options);
    Save(*cache, "/d/b", kHashA);  // buffered, then replaced by the batch
    const std::vector<std::pair<QString, QByteArray>> rows = {
        {"/d/c", kHashC.toLatin1()}, {"/d/b", kHashB.toLatin1()}, {"/d/bad", "not a hash"}, {"/d/a", kHashA.toLatin1()}};
    cache->StartSavingFileHashes(
        qsizetype(rows.size()), [&](qsizetype i) { return QueryOf(rows[std::size_t(i)].first, kStamp); },
        [&](qsizetype i) { return rows[std::size_t(i)].second; });
    EXPECT_EQ(Find(*cache, "/d/b"), kHashB);
    EXPECT_EQ(Find(*cache, "/d/bad"), QString());
    const std::vector<TBatchCase> cases = {{"a", "/d/a", kStamp, kHashA}, {"c", "/d/c", kStamp, kHashC}};
    EXPECT_EQ(FindAll(*cache, cases), (QStringList{kHashA, kHashC}));
    cache->StartSavingFileHashes(
        1, [&](qsizetype) { return QueryOf("/d/d", kStamp); }, [&](qsizetype) { return kHashD.toLatin1(); });
    cache->Flush();
    EXPECT_EQ(TRawDb(Path()).Rows("select Path, Hash from files order by Path"),
              (QStringList{"/d/a|" + kHashA, "/d/b|" + kHashB, "/d/c|" + kHashC, "/d/d|" + kHashD}));
}

// The end of a scan hands the buffered rows to the writer without waiting:
// they are written after the batch already being written, so the newer hash
// of a path wins, and every row carries a write time in SQLite's own form.
TEST_F(HashCache, RowsFlushedInTheBackgroundFollowTheBatchBeingWritten)
{
    auto cache = Open();
    const std::vector<std::pair<QString, QByteArray>> rows = {{"/d/a", kHashA.toLatin1()}, {"/d/b", kHashB.toLatin1()}};
    cache->StartSavingFileHashes(
        qsizetype(rows.size()), [&](qsizetype i) { return QueryOf(rows[std::size_t(i)].first, kStamp); },
        [&](qsizetype i) { return rows[std::size_t(i)].second; });
    Save(*cache, "/d/b", kHashC);
    Save(*cache, "/d/c", kHashD);
    cache->StartFlush();
    EXPECT_EQ(Find(*cache, "/d/b"), kHashC);

    Save(*cache, "/d/e", kHashA);
    cache->StartFlush();  // nothing being written: a writer of its own
    cache->Flush();
    TRawDb raw(Path());
    EXPECT_EQ(raw.Rows("select Path, Hash from files order by Path"),
              (QStringList{"/d/a|" + kHashA, "/d/b|" + kHashC, "/d/c|" + kHashD, "/d/e|" + kHashA}));
    EXPECT_EQ(raw.Value("select count(*) from files where LastUpdated = datetime(LastUpdated) "
                        "and LastUpdated >= datetime('now', '-1 hour')"),
              "4");
}

// A damaged table and a file held by another process answer misses: the
// first is logged and the cache starts over, the second runs without cache.
TEST_F(HashCache, ABatchOnADamagedOrBusyFileAnswersMisses)
{
    const std::vector<TBatchCase> cases = {{"first", "/d/1", kStamp, QString()}, {"second", "/d/2", kStamp, QString()}};
    for (const auto method : {TAppDataOptions::TBatchLookup::PerFile, TAppDataOptions::TBatchLookup::Scan}) {
        SCOPED_TRACE(int(method));
        QFile::remove(Path());
        {
            auto cache = Open();
            for (int i = 0; i < 200; ++i)
                Save(*cache, QStringLiteral("/d/%1").arg(i), kHashA);
        }
        QFile file(Path());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(4096);
        file.write(QByteArray(4096, '\x5a'));  // the table's root page
        file.close();

        TAppDataOptions options;
        options.BatchLookup = method;
        auto cache = Open(options);
        ASSERT_TRUE(cache->IsOpen());
        EXPECT_EQ(FindAll(*cache, cases), (QStringList{"", ""}));
        EXPECT_TRUE(cache->IsOpen());
        EXPECT_EQ(TRawDb(Path()).Value("select count(*) from files"), "0");
    }

    QFile::remove(Path());
    Save(*Open(), "/d/1", kHashA);
    TRawDb other(Path());
    other.Exec("pragma journal_mode=delete");
    other.Exec("begin exclusive");
    TAppDataOptions options;
    options.BusyTimeoutMs = 20;
    auto cache = Open(options);
    EXPECT_FALSE(cache->IsOpen());
    EXPECT_EQ(FindAll(*cache, cases), (QStringList{"", ""}));
    other.Exec("commit");
}

// A batch of saves writes what single saves would: real hashes only, none for
// folders the cache leaves alone, and newer than a row still in the buffer.
TEST_F(HashCache, ABatchOfSavesWritesWhatSingleSavesWould)
{
    TAppDataOptions options;
    options.WriteBatchSize = 2;
    options.IsUncachedPath = [](const QString& path) { return path.startsWith("/net/"); };
    auto cache = Open(options);
    Save(*cache, "/d/b", kHashA);  // buffered, then replaced by the batch
    const QString accented = QString::fromUtf8("/d/\xC3\xA9t\xC3\xA9");
    const std::vector<std::pair<QString, QByteArray>> rows = {
        {"/d/c", kHashC.toLatin1()}, {"/net/a", kHashA.toLatin1()}, {"/d/b", kHashB.toLatin1()},
        {"/d/bad", "not a hash"},    {accented, kHashD.toLatin1()}, {"/d/a", kHashA.toLatin1()},
    };
    cache->SaveFileHashes(
        qsizetype(rows.size()), [&](qsizetype i) { return QueryOf(rows[std::size_t(i)].first, kStamp); },
        [&](qsizetype i) { return rows[std::size_t(i)].second; });
    EXPECT_EQ(TRawDb(Path()).Rows("select Path, Hash, Size, Modified, Inode from files order by Path"),
              (QStringList{"/d/a|" + kHashA + "|1234|2023-11-14 22:13:20.123456789|42",
                           "/d/b|" + kHashB + "|1234|2023-11-14 22:13:20.123456789|42",
                           "/d/c|" + kHashC + "|1234|2023-11-14 22:13:20.123456789|42",
                           accented + "|" + kHashD + "|1234|2023-11-14 22:13:20.123456789|42"}));
    EXPECT_EQ(Find(*cache, "/d/b"), kHashB);
    EXPECT_EQ(Find(*cache, "/net/a"), QString());
}

// A cache written before rows carried the change time could answer a file
// rewritten in place with its old hash: it is replaced as not ours, quietly
// (a cache is only a cache), and its rows are never answered.
TEST_F(HashCache, ACacheWithoutTheChangeTimeIsReplacedQuietly)
{
    korvane::test::StartTestLog();
    QDir().mkpath(FFolder + "/data");
    WriteCacheWithoutChangeTime(Path(), {{"/d/a", kStamp.Size, THashCacheConnection::ModifiedText(kStamp.Modified),
                                          kHashA, kStamp.Inode}});
    ASSERT_EQ(TRawDb(Path()).Value("select count(*) from files"), "1");

    auto cache = Open();
    ASSERT_TRUE(cache->IsOpen());
    EXPECT_EQ(Find(*cache, "/d/a"), QString());
    const std::vector<TBatchCase> cases = {{"old row", "/d/a", kStamp, QString()}};
    EXPECT_EQ(FindAll(*cache, cases), QStringList{QString()});
    Save(*cache, "/d/b", kHashB);
    cache->Flush();
    EXPECT_EQ(Find(*cache, "/d/b"), kHashB);
    cache.reset();

    // Reopened, the new table is recognised as ours: the row stays.
    cache = Open();
    EXPECT_EQ(Find(*cache, "/d/b"), kHashB);
    cache.reset();
    TRawDb raw(Path());
    EXPECT_EQ(raw.Rows("select Path from files"), QStringList{"/d/b"});
    EXPECT_EQ(raw.Value("select count(*) from pragma_table_info('files') where name = 'Changed'"), "1");
    // Nothing but the test's own last line was logged.
    AppLog().WriteLog(QStringLiteral("end of the test"), TLogLevel::All);
    const QStringList logged = korvane::test::TestLogText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(logged.size(), 1) << logged.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logged.first().contains(QStringLiteral("end of the test")));
}

// A cache on a small disk of its own (tmpfs), filled to the last block once
// the cache is open.
class HashCacheOnFullDisk : public HashCache
{
protected:
    void SetUp() override
    {
        if (!FMount.Active())
            GTEST_SKIP() << "mounts are refused here: " << FMount.Refusal();
        korvane::test::StartTestLog();
    }
    std::unique_ptr<TAppDataModule> OpenFull()
    {
        TAppDataOptions options;
        options.DatabasePath = FDisk + QStringLiteral("/Korvane.data");
        auto cache = std::make_unique<TAppDataModule>(std::move(options));
        QFile filler(FDisk + QStringLiteral("/filler"));
        if (filler.open(QIODevice::WriteOnly)) {
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        return cache;
    }
    static int Lines(const QString& AText, const QString& AWhat) { return int(AText.count(AWhat)); }

    const QString FDisk = FFolder + QStringLiteral("/disk");
    const korvane::test::TTestMount FMount{QStringLiteral("tmpfs"), FDisk, "tmpfs", 0, QStringLiteral("size=256k")};
};

const QString kFullDiskLine = QStringLiteral("Could not save file hash: No space left on device (database or disk is full)");

TEST_F(HashCacheOnFullDisk, HashesSavedOneByOneAreLostWithTheSystemsReasonLoggedOnceAndTold)
{
    auto cache = OpenFull();
    ASSERT_TRUE(cache->IsOpen());
    // Three batches of 1000, each refused by the full disk.
    for (int i = 0; i < 3000; ++i)
        Save(*cache, QStringLiteral("/d/some/folder/%1").arg(i), kHashA);
    cache->Flush();
    EXPECT_EQ(Find(*cache, "/d/some/folder/1"), QString());
    const QString failure = cache->TakeWriteFailure();
    EXPECT_EQ(failure, QStringLiteral("No space left on device (database or disk is full)"));
    EXPECT_EQ(cache->TakeWriteFailure(), QString());
    const QString log = korvane::test::TestLogText();
    EXPECT_EQ(Lines(log, kFullDiskLine), 1) << log.toStdString();
    EXPECT_TRUE(cache->IsOpen());
}

TEST_F(HashCacheOnFullDisk, AFlushInTheBackgroundTellsItsEndWithTheReasonOfAFailedBatch)
{
    auto cache = OpenFull();
    ASSERT_TRUE(cache->IsOpen());
    std::vector<QString> paths;
    for (int i = 0; i < 3000; ++i)
        paths.push_back(QStringLiteral("/d/batch/%1").arg(i));
    cache->StartSavingFileHashes(
        qsizetype(paths.size()),
        [&paths](qsizetype i) {
            return TFileHashQuery{QStringLiteral("/d/batch/"), paths[std::size_t(i)].mid(9), kStamp.Size,
                                  kStamp.Modified, kStamp.Changed, kStamp.Inode, 0};
        },
        [](qsizetype) { return kHashA.toLatin1(); });
    std::atomic<int> calls{0};
    QString told;
    cache->StartFlush([&](const QString& AFailure) {
        told = AFailure;
        ++calls;
    });
    cache->Flush();  // waits for the writer, whose end calls back first
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(told, QStringLiteral("No space left on device (database or disk is full)"));
    EXPECT_EQ(cache->TakeWriteFailure(), QString());
    EXPECT_EQ(Lines(korvane::test::TestLogText(), kFullDiskLine), 1);
}

TEST_F(HashCache, AFlushWithNothingLeftToWriteTellsAtOnceAndACacheNeverOpenedSaysWhy)
{
    auto cache = Open();
    Save(*cache, "/d/a", kHashA);
    cache->Flush();
    QStringList told;
    cache->StartFlush([&](const QString& AFailure) { told << AFailure; });
    EXPECT_EQ(told, QStringList{QString()});

    QDir().mkpath(FFolder + "/folder/Korvane.data");  // a folder where the file should be
    TAppDataOptions options;
    options.DatabasePath = FFolder + "/folder/Korvane.data";
    TAppDataModule none(options);
    ASSERT_FALSE(none.IsOpen());
    none.StartFlush([&](const QString& AFailure) { told << AFailure; });
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told[1].startsWith(QStringLiteral("the cache could not be opened: "))) << told[1].toStdString();
}
