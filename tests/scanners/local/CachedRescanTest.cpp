// A second scan of an unchanged tree with the hash cache on (what a user
// has by default) finds exactly what a scan without the cache finds, in
// every mode that reads or writes the cache.

#include "AudioTestSupport.h"
#include "EndToEndTestSupport.h"
#include "HashCacheFixtures.h"

#include "uAppData.Connection.h"
#include "uAppData.h"
#include "uAppRuntime.h"

#include "TestProcess.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

using namespace e2e_test;
using korvane::test::WriteFile;

namespace {

// Larger than the short hash covers, so a cached full hash stands alone.
constexpr int BigSize = 300000;

// a/ and b/ hold large and small copies across and within the two folders,
// and files of a shared size that differ in their first or last byte.
void WriteFilesTree(const QString& ARoot)
{
    const QByteArray big = RandomBytes(BigSize, 1);
    WriteFile(ARoot + "/a/big.bin", big);
    WriteFile(ARoot + "/b/big.bin", big);
    WriteFile(ARoot + "/b/big-copy.bin", big);
    QByteArray last = big;
    last[BigSize - 1] = static_cast<char>(~last[BigSize - 1]);
    WriteFile(ARoot + "/a/big-last.bin", last);
    QByteArray first = big;
    first[0] = static_cast<char>(~first[0]);
    WriteFile(ARoot + "/b/big-first.bin", first);
    WriteFile(ARoot + "/a/other.bin", RandomBytes(BigSize + 7, 2));
    WriteFile(ARoot + "/a/small.txt", "a small file in both folders\n");
    WriteFile(ARoot + "/b/small.txt", "a small file in both folders\n");
    WriteFile(ARoot + "/b/small-other.txt", "a small file in both folderz\n");
}

// Two copies of a large file no decoder reads, and one recording as WAV and
// as FLAC (alike only by their fingerprints).
void WriteMusicTree(const QString& ARoot)
{
    const QByteArray noise = RandomBytes(BigSize, 3);
    WriteFile(ARoot + "/a/noise.wav", noise);
    WriteFile(ARoot + "/b/noise.wav", noise);
    ASSERT_FALSE(audiotest::MakeWav(ARoot + "/a/melody.wav", audiotest::MelodyGraph(), 12).isEmpty());
    ASSERT_FALSE(audiotest::Encode(ARoot + "/a/melody.wav", ARoot + "/b/melody.flac", {"-c:a", "flac"}).isEmpty());
}

// The cache file as another process sees it: the count of changes other
// connections committed since this one opened, as SQLite keeps it.
class TCacheWatch
{
public:
    TCacheWatch()
    {
        const QByteArray path = QFile::encodeName(QDir(GetAppDataFolder()).filePath(TAppDataModule::DatabaseFileName()));
        if (sqlite3_open_v2(path.constData(), &FDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open the cache file " << path.constData();
    }
    ~TCacheWatch() { sqlite3_close(FDb); }
    TCacheWatch(const TCacheWatch&) = delete;
    TCacheWatch& operator=(const TCacheWatch&) = delete;

    qint64 Value(const char* ASql) const
    {
        sqlite3_stmt* stmt = nullptr;
        qint64 value = -1;
        if (sqlite3_prepare_v2(FDb, ASql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return value;
    }
    qint64 DataVersion() const { return Value("PRAGMA data_version"); }
    qint64 Rows() const { return Value("select count(*) from files"); }

private:
    sqlite3* FDb = nullptr;
};

enum class TNewModified { NanosecondLater, PutBack };

// Rewrites a file in place (same inode) with AContent of its old size, and
// gives it its old modification time one nanosecond later, or puts it back
// to the nanosecond as `touch -r` or a tagger that keeps times would: then
// only the change time tells.
void RewriteSameSize(const QString& APath, const QByteArray& AContent, TNewModified ATime)
{
    const QByteArray path = QFile::encodeName(APath);
    struct stat before {};
    ASSERT_EQ(::stat(path.constData(), &before), 0);
    ASSERT_EQ(AContent.size(), before.st_size);
    // File times come from the kernel's coarse clock: a rewrite in the tick
    // of the last change would keep the change time too. Waits for the next.
    const auto ticked = [&before] {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec != before.st_ctim.tv_sec ? now.tv_sec > before.st_ctim.tv_sec
                                                   : now.tv_nsec > before.st_ctim.tv_nsec;
    };
    while (!ticked())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QFile file(APath);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(AContent), AContent.size());
    file.close();
    timespec times[2] = {before.st_atim, before.st_mtim};
    if (ATime == TNewModified::NanosecondLater)
        times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(path.constData(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec == before.st_mtim.tv_nsec, ATime == TNewModified::PutBack);
    ASSERT_FALSE(after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
}

// Whether `cmp` finds the two files' bytes the same.
bool SameBytesByCmp(const QString& A, const QString& B)
{
    return korvane::test::RunTool(QStringLiteral("cmp"), {QStringLiteral("-s"), A, B}).ExitCode == 0;
}

// What the cache answers for the file at APath as a listing finds it now.
QString CachedHashOf(const QString& APath)
{
    const auto item = MakeItem(APath);
    if (!item)
        return QStringLiteral("no such file");
    return AppDataModule().FindFileHash(APath, item->Size(), TFileTimeNs::FromNanoseconds(item->ModifiedNs()),
                                        TFileTimeNs::FromNanoseconds(item->ChangedNs()),
                                        static_cast<quint64>(item->Inode()));
}

QString CacheFilePath()
{
    return QDir(GetAppDataFolder()).filePath(TAppDataModule::DatabaseFileName());
}

struct TRescanCase
{
    const char* Name;
    TComparisonMode Mode;
    bool MasterFolder;  // a/ is the master folder, b/ the compared one
    bool Music;
    friend void PrintTo(const TRescanCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class CachedRescan : public ::testing::TestWithParam<TRescanCase>
{
protected:
    void SetUp() override { PrepareEngine(); }

    void Scan(const QString& ARoot)
    {
        const TRescanCase& mode = GetParam();
        if (mode.MasterFolder)
            RunScan(mode.Mode, {ARoot + "/a"}, {ARoot + "/b"});
        else
            RunScan(mode.Mode, {ARoot});
    }
};

} // namespace

TEST_P(CachedRescan, FindsTheSameGroupsAsAScanWithoutTheCache)
{
    const TRescanCase& mode = GetParam();
    const QString root = MakeTree(QStringLiteral("rescan"));
    TGroups expected;
    if (mode.Music) {
        WriteMusicTree(root);
        UseMusicFingerprints();
        expected = {{"a/melody.wav", "b/melody.flac"}, {"a/noise.wav", "b/noise.wav"}};
    } else {
        WriteFilesTree(root);
        // Every content group spans both folders, so the folder comparison
        // keeps them all too.
        expected = ContentGroups(root);
        ASSERT_EQ(expected, (TGroups{{"a/big.bin", "b/big-copy.bin", "b/big.bin"}, {"a/small.txt", "b/small.txt"}}));
    }

    AppSettings().SetCacheFileInfo(false);
    Scan(root);
    EXPECT_EQ(Groups(root), expected) << "without the cache";

    AppSettings().SetCacheFileInfo(true);
    Scan(root);
    EXPECT_EQ(Groups(root), expected) << "first scan with the cache";
    AppDataModule().Flush();
    // A large file's hash is saved as it is read; small files' hashes (their
    // short hashes) are saved in one batch beside the comparison.
    QStringList stored{root + (mode.Music ? "/a/noise.wav" : "/a/big.bin")};
    if (!mode.Music)
        stored << root + "/a/small.txt";
    for (const QString& path : stored)
        EXPECT_EQ(CachedHashOf(path), QString::fromLatin1(ContentHash(path)))
            << "the first scan stored the hash the second one finds: " << path.toStdString();

    Scan(root);
    EXPECT_EQ(Groups(root), expected) << "second scan with the cache";
}

// Once every hash a scan needs is in the cache, a scan of the unchanged tree
// writes nothing to it. (The second scan may still write: a large file whose
// short hash no other file shares is hashed whole only when a file of its
// size came from the cache.)
TEST_P(CachedRescan, AScanOfAnUnchangedTreeWritesNothing)
{
    const TRescanCase& mode = GetParam();
    const QString root = MakeTree(QStringLiteral("unchanged"));
    if (mode.Music) {
        WriteMusicTree(root);
        UseMusicFingerprints();
    } else {
        WriteFilesTree(root);
    }
    AppSettings().SetCacheFileInfo(true);
    Scan(root);
    Scan(root);
    const TGroups expected = Groups(root);
    ASSERT_FALSE(expected.empty());
    // A scan's rows reach the file in the background, after its results.
    AppDataModule().Flush();

    const TCacheWatch watch;
    const qint64 version = watch.DataVersion();
    const qint64 rows = watch.Rows();
    ASSERT_GT(rows, 0);
    Scan(root);
    EXPECT_EQ(Groups(root), expected);
    AppDataModule().Flush();
    EXPECT_EQ(watch.DataVersion(), version) << "the scan wrote to the cache";
    EXPECT_EQ(watch.Rows(), rows);
}

INSTANTIATE_TEST_SUITE_P(Modes, CachedRescan,
                         ::testing::Values(TRescanCase{"SHA256", cmSHA256, false, false},
                                           TRescanCase{"Standard", cmStandard, false, false},
                                           TRescanCase{"FolderComparison", cmFolderComparison, true, false},
                                           TRescanCase{"Music", cmMusic, false, true}),
                         [](const ::testing::TestParamInfo<TRescanCase>& AInfo) {
                             return std::string(AInfo.param.Name);
                         });

namespace {

class CachedRescanOfAChangedFile : public CachedRescan
{
};

} // namespace

// A file rewritten between two scans with other bytes of its old size, whose
// time moved by a nanosecond only, is hashed again: the groups follow its
// bytes, not the hash the cache holds for it.
TEST_P(CachedRescanOfAChangedFile, IsHashedAgainAndTheGroupsFollowItsBytes)
{
    const QString root = MakeTree(QStringLiteral("changed"));
    WriteFilesTree(root);
    AppSettings().SetCacheFileInfo(true);
    Scan(root);
    Scan(root);
    ASSERT_EQ(Groups(root), ContentGroups(root));

    // A large copy turns into a file of its own; a small file joins another.
    QByteArray big = korvane::test::ReadFile(root + "/b/big-copy.bin");
    big[BigSize / 2] = static_cast<char>(~big[BigSize / 2]);
    RewriteSameSize(root + "/b/big-copy.bin", big, TNewModified::NanosecondLater);
    RewriteSameSize(root + "/b/small.txt", korvane::test::ReadFile(root + "/b/small-other.txt"),
                    TNewModified::NanosecondLater);
    const TGroups expected = ContentGroups(root);
    ASSERT_EQ(expected, (TGroups{{"a/big.bin", "b/big.bin"}, {"b/small-other.txt", "b/small.txt"}}));

    Scan(root);
    EXPECT_EQ(Groups(root), expected);
    Scan(root);
    EXPECT_EQ(Groups(root), expected) << "the new hashes reached the cache";
}

// Two pairs of equal files, a large one (beyond the short hash) and a small
// one; one file of each pair is rewritten in place with other bytes of its
// size and its modification time put back. The next scan must not take the
// hash the cache holds for it: no pair is left, as `cmp` and the bytes say.
// The scan caches their new hashes, so a scan of the tree untouched since
// then takes every hash it needs from the cache and writes nothing.
TEST_P(CachedRescanOfAChangedFile, RewrittenWithItsModificationTimePutBackIsHashedAgain)
{
    const QString root = MakeTree(QStringLiteral("timekept"));
    const QByteArray big = RandomBytes(BigSize, 5);
    WriteFile(root + "/a/big.bin", big);
    WriteFile(root + "/b/big.bin", big);
    WriteFile(root + "/a/small.txt", "the same small file\n");
    WriteFile(root + "/b/small.txt", "the same small file\n");
    AppSettings().SetCacheFileInfo(true);  // as a user has it
    Scan(root);
    ASSERT_EQ(Groups(root), (TGroups{{"a/big.bin", "b/big.bin"}, {"a/small.txt", "b/small.txt"}}));

    QByteArray changed = big;
    changed[BigSize / 2] = static_cast<char>(~changed[BigSize / 2]);  // past the short hash
    RewriteSameSize(root + "/b/big.bin", changed, TNewModified::PutBack);
    RewriteSameSize(root + "/b/small.txt", "other small content\n", TNewModified::PutBack);
    ASSERT_FALSE(SameBytesByCmp(root + "/a/big.bin", root + "/b/big.bin"));
    ASSERT_FALSE(SameBytesByCmp(root + "/a/small.txt", root + "/b/small.txt"));
    ASSERT_EQ(ContentGroups(root), TGroups{});

    Scan(root);
    EXPECT_EQ(Groups(root), TGroups{}) << "a rewritten file was given its old hash";
    AppDataModule().Flush();
    for (const char* name : {"a/big.bin", "b/big.bin", "a/small.txt", "b/small.txt"})
        EXPECT_EQ(CachedHashOf(root + "/" + name), QString::fromLatin1(ContentHash(root + "/" + name))) << name;

    const TCacheWatch watch;
    const qint64 version = watch.DataVersion();
    Scan(root);
    EXPECT_EQ(Groups(root), TGroups{});
    AppDataModule().Flush();
    EXPECT_EQ(watch.DataVersion(), version) << "a hash of the untouched tree was not taken from the cache";
}

INSTANTIATE_TEST_SUITE_P(Modes, CachedRescanOfAChangedFile,
                         ::testing::Values(TRescanCase{"SHA256", cmSHA256, false, false},
                                           TRescanCase{"Standard", cmStandard, false, false}),
                         [](const ::testing::TestParamInfo<TRescanCase>& AInfo) {
                             return std::string(AInfo.param.Name);
                         });

// A cache file left by a version whose rows had no change time (here one
// that claims two different files of one size are equal) is replaced when the
// cache opens it, without a word in the log: the scan groups by the bytes,
// and the next one takes its hashes from the new file.
TEST(CachedRescanOfAnOlderCache, IsReplacedAndTheScanGroupsByTheBytes)
{
    PrepareEngine();
    AppSettings().SetCacheFileInfo(true);
    const QString root = MakeTree(QStringLiteral("oldcache"));
    const QByteArray first = RandomBytes(BigSize, 6);
    QByteArray second = first;
    second[BigSize - 1] = static_cast<char>(~second[BigSize - 1]);
    WriteFile(root + "/a.bin", first);
    WriteFile(root + "/b.bin", second);
    ASSERT_FALSE(SameBytesByCmp(root + "/a.bin", root + "/b.bin"));

    const QString planted(64, QLatin1Char('e'));
    std::vector<korvane::test::TCacheRowWithoutChangeTime> rows;
    for (const QString& name : {QStringLiteral("a.bin"), QStringLiteral("b.bin")}) {
        const auto item = MakeItem(root + "/" + name);
        ASSERT_NE(item, nullptr);
        rows.push_back({item->FullName(), item->Size(),
                        THashCacheConnection::ModifiedText(TFileTimeNs::FromNanoseconds(item->ModifiedNs())), planted,
                        static_cast<quint64>(item->Inode())});
    }
    AppDataModule().Close();
    korvane::test::WriteCacheWithoutChangeTime(CacheFilePath(), rows);
    const qsizetype loggedBefore = LogText().size();
    AppDataModule().SetDatabase(CacheFilePath());
    ASSERT_TRUE(AppDataModule().IsOpen());

    RunScan(cmSHA256, {root});
    EXPECT_EQ(Groups(root), TGroups{});
    EXPECT_EQ(ContentGroups(root), TGroups{});
    AppDataModule().Flush();
    for (const char* name : {"a.bin", "b.bin"})
        EXPECT_EQ(CachedHashOf(root + "/" + name), QString::fromLatin1(ContentHash(root + "/" + name))) << name;

    const TCacheWatch watch;
    const qint64 version = watch.DataVersion();
    EXPECT_EQ(watch.Rows(), 2);
    RunScan(cmSHA256, {root});
    EXPECT_EQ(Groups(root), TGroups{});
    AppDataModule().Flush();
    EXPECT_EQ(watch.DataVersion(), version) << "the second scan did not take its hashes from the cache";
    const QString logged = LogText().mid(loggedBefore);
    EXPECT_FALSE(logged.contains(QStringLiteral("Application data not available"))) << logged.toStdString();
    EXPECT_FALSE(logged.contains(QStringLiteral("file hash"))) << logged.toStdString();
}
