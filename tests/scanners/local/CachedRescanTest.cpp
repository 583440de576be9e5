// A second scan of an unchanged tree with the hash cache on (what a user
// has by default) finds exactly what a scan without the cache finds, in
// every mode that reads or writes the cache.

#include "AudioTestSupport.h"
#include "EndToEndTestSupport.h"

#include "uAppData.h"

#include <gtest/gtest.h>

#include <random>

using namespace e2e_test;
using korvane::test::WriteFile;

namespace {

// Larger than the short hash covers, so a cached full hash stands alone.
constexpr int BigSize = 300000;

QByteArray RandomBytes(int ASize, unsigned ASeed)
{
    std::mt19937 random(ASeed);
    QByteArray bytes(ASize, Qt::Uninitialized);
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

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
    for (const QString& path : stored) {
        const auto item = MakeItem(path);
        ASSERT_NE(item, nullptr);
        const std::int64_t ns = item->ModifiedNs();
        EXPECT_EQ(AppDataModule().FindFileHash(path, item->Size(), TFileTimeNs{ns / 1000000000, ns % 1000000000},
                                               static_cast<quint64>(item->Inode())),
                  QString::fromLatin1(ContentHash(path)))
            << "the first scan stored the hash the second one finds: " << path.toStdString();
    }

    Scan(root);
    EXPECT_EQ(Groups(root), expected) << "second scan with the cache";
}

INSTANTIATE_TEST_SUITE_P(Modes, CachedRescan,
                         ::testing::Values(TRescanCase{"SHA256", cmSHA256, false, false},
                                           TRescanCase{"Standard", cmStandard, false, false},
                                           TRescanCase{"FolderComparison", cmFolderComparison, true, false},
                                           TRescanCase{"Music", cmMusic, false, true}),
                         [](const ::testing::TestParamInfo<TRescanCase>& AInfo) {
                             return std::string(AInfo.param.Name);
                         });
