// Whole scans of trees that change under the scan or are hard to read: a
// file replaced between the listing and the reading, folders below PATH_MAX,
// folder names the line-based files cannot carry, folders that cannot be
// read, files the file system calls compressed. Each ends with the groups an
// answer worked out from the files themselves gives, and with what it left
// out counted and logged.

#include "AudioTestSupport.h"
#include "EndToEndTestSupport.h"

#include "Common.FileOps.Linux.h"
#include "Common.PathReach.Linux.h"
#include "uAppData.h"
#include "uAppSettings.h"
#include "uPlatformUtils.h"
#include "uScanner.Filesystem.Music.h"
#include "uScanner.Filesystem.h"

#include "TestProcess.h"
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e_test;
using korvane::test::WriteFile;

namespace {

QByteArray Content(int ASeed, qsizetype ASize)
{
    QByteArray data(ASize, Qt::Uninitialized);
    std::uint32_t x = 2166136261u ^ static_cast<std::uint32_t>(ASeed);
    for (qsizetype i = 0; i < ASize; ++i) {
        x = x * 1664525u + 1013904223u;
        data[i] = static_cast<char>(x >> 24);
    }
    return data;
}

// The settings a user has: the hash cache on.
class EndToEndHostileTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PrepareEngine();
        AppSettings().SetCacheFileInfo(true);
    }
};

// ---- A file replaced between the listing and the reading ---------------------

enum class TSwap { Fifo, LinkToZero, Grown };

// A scanner of the mode that replaces the victim just before its analysis
// reads anything: after the walk listed it, before it is read.
template <typename TBase>
class TSwappingScanner final : public TBase
{
public:
    static inline std::function<void()> Swap;
    bool AnalyzeFiles(TFileList& AFiles, bool APreliminary) override
    {
        if (APreliminary && Swap)
            std::exchange(Swap, nullptr)();
        return TBase::AnalyzeFiles(AFiles, APreliminary);
    }
};

enum class TMode { Sha256, Archives, ByteByByte };

struct TSwapCase
{
    const char* Name;
    TMode Mode;
    TSwap Swap;
    bool Large;         // the victim is beyond one read (no ring); else a small file
    const char* Error;  // the logged failure, from its level to the path
};

// A file that is no longer the one listed, or not as listed, is left out as
// changed during the scan; the byte-by-byte comparison logs its failure.
constexpr char Changed[] = "[Warning]: File skipped (changed during the scan): ";
constexpr char Failed[] = "[Error]: Error comparing file: ";

void PrintTo(const TSwapCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class EndToEndSwap : public EndToEndHostileTree, public ::testing::WithParamInterface<TSwapCase>
{
protected:
    void SetUp() override
    {
        EndToEndHostileTree::SetUp();
        AppSettings().SetScanArchives(GetParam().Mode == TMode::Archives);
    }
    void TearDown() override { AppSettings().SetScanArchives(false); }

    // Installs the swapping scanner for the mode (a scanner is made once per
    // mode and process: ctest runs each case in a process of its own).
    template <typename TBase>
    TComparisonMode Install(TComparisonMode AMode, std::function<void()> ASwap)
    {
        TSwappingScanner<TBase>::Swap = std::move(ASwap);
        ScanEngine().Registry().AddScanner(AMode, ScannerClass<TSwappingScanner<TBase>>());
        ScanEngine().SetScanMode(AMode);
        EXPECT_NE(dynamic_cast<TSwappingScanner<TBase>*>(ScanEngine().CurrentScanner()), nullptr)
            << "this case needs a process of its own";
        return AMode;
    }
};

} // namespace

TEST_P(EndToEndSwap, TheReplacedFileFailsAloneAndTheScanEnds)
{
    const TSwapCase& c = GetParam();
    const QString root = MakeTree();
    // Pairs of one content each: small files (read whole, by the ring where
    // io_uring is there) and large ones (read block by block); the victim's
    // twin stays, so the victim alone decides whether its pair is a group.
    WriteFile(root + "/small/a.txt", Content(1, 100));
    WriteFile(root + "/small/b.txt", Content(1, 100));
    WriteFile(root + "/large/a.bin", Content(2, 300000));
    WriteFile(root + "/large/b.bin", Content(2, 300000));
    WriteFile(root + "/keep/a.dat", Content(3, 5000));
    WriteFile(root + "/keep/b.dat", Content(3, 5000));
    WriteFile(root + "/keep/other.dat", Content(4, 5000));
    const QString victim = root + (c.Large ? "/large/b.bin" : "/small/b.txt");
    const auto swap = [&] {
        const QByteArray native = QFile::encodeName(victim);
        switch (c.Swap) {
        case TSwap::Fifo:
            ASSERT_EQ(::unlink(native.constData()), 0);
            ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
            break;
        case TSwap::LinkToZero:
            ASSERT_EQ(::unlink(native.constData()), 0);
            ASSERT_EQ(::symlink("/dev/zero", native.constData()), 0);
            break;
        case TSwap::Grown: {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write("grown");
            break;
        }
        }
    };
    TComparisonMode mode = cmSHA256;
    if (c.Mode == TMode::ByteByByte)
        mode = Install<TScannerBBB>(cmBBB, swap);
    else
        mode = Install<TScannerSHA256>(cmSHA256, swap);

    RunScan(mode, {root});
    // The pipe and the link are no files to the answer; the grown file has
    // another content than its twin.
    EXPECT_EQ(Groups(root), ContentGroups(root));
    TGroups rest = {{"keep/a.dat", "keep/b.dat"},
                    c.Large ? QStringList{"small/a.txt", "small/b.txt"} : QStringList{"large/a.bin", "large/b.bin"}};
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(Groups(root), rest);
    const QStringList failures = LogLinesWith(QLatin1String(c.Error) + victim);
    EXPECT_EQ(failures.size(), 1) << LogText().right(3000).toStdString();
    // Left out of the answer, so counted among what the scan skipped.
    EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 1);

    // A second scan of the tree as it is now, the hash cache filled by the first.
    AppDataModule().Flush();
    RunScan(mode, {root});
    EXPECT_EQ(Groups(root), ContentGroups(root));
    // A pipe or a link to a device in the file's place is left out by the
    // walk now, and counted with its words as every entry left out is.
    const bool special = c.Swap != TSwap::Grown;
    EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, special ? 1 : 0);
    const TScanLeftOut leftOut = ScanEngine().LeftOut();
    ASSERT_EQ(leftOut.Causes.size(), special ? 1u : 0u);
    if (special) {
        EXPECT_EQ(leftOut.Causes[0].Cause, "File skipped (not a regular file)");
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReplacedFiles, EndToEndSwap,
    ::testing::Values(
        TSwapCase{"SmallFileBecomesAPipe", TMode::Sha256, TSwap::Fifo, false, Changed},
        TSwapCase{"SmallFileBecomesALinkToZero", TMode::Sha256, TSwap::LinkToZero, false, Changed},
        TSwapCase{"SmallFileGrows", TMode::Sha256, TSwap::Grown, false, Changed},
        TSwapCase{"LargeFileBecomesAPipe", TMode::Sha256, TSwap::Fifo, true, Changed},
        TSwapCase{"LargeFileBecomesALinkToZero", TMode::Sha256, TSwap::LinkToZero, true, Changed},
        TSwapCase{"LargeFileGrows", TMode::Sha256, TSwap::Grown, true, Changed},
        TSwapCase{"ArchiveModeFileBecomesAPipe", TMode::Archives, TSwap::Fifo, false, Changed},
        TSwapCase{"ArchiveModeFileBecomesALinkToZero", TMode::Archives, TSwap::LinkToZero, true, Changed},
        TSwapCase{"ArchiveModeFileGrows", TMode::Archives, TSwap::Grown, true, Changed},
        TSwapCase{"ByteByByteFileBecomesAPipe", TMode::ByteByByte, TSwap::Fifo, false, Failed},
        TSwapCase{"ByteByByteFileBecomesALinkToZero", TMode::ByteByByte, TSwap::LinkToZero, true, Failed},
        TSwapCase{"ByteByByteFileGrows", TMode::ByteByByte, TSwap::Grown, true, Failed}),
    [](const ::testing::TestParamInfo<TSwapCase>& AInfo) { return std::string(AInfo.param.Name); });

// A recording whose place a pipe took after the listing, in a second scan:
// its hash comes from the cache (the listing met the file the cache knows),
// but the decoders, which open recordings by name, are never let at the
// pipe; the item is logged, counted and left out of every group.
TEST_F(EndToEndHostileTree, ACachedRecordingReplacedByAPipeIsNeverDecoded)
{
    const QString root = MakeTree();
    audiotest::WriteWav8(root + "/a.wav", audiotest::Tune(20000, 1));
    audiotest::WriteWav8(root + "/b.wav", audiotest::Tune(20000, 1));
    audiotest::WriteWav8(root + "/c.wav", audiotest::Tune(20000, 2));
    using TSwapping = TSwappingScanner<TScannerMusic>;
    ScanEngine().Registry().AddScanner(cmMusic, ScannerClass<TSwapping>());
    ScanEngine().SetScanMode(cmMusic);
    ASSERT_NE(dynamic_cast<TSwapping*>(ScanEngine().CurrentScanner()), nullptr) << "needs a process of its own";
    RunScan(cmMusic, {root});
    ASSERT_EQ(Groups(root), (TGroups{{"a.wav", "b.wav"}}));
    AppDataModule().Flush();

    const QByteArray victim = QFile::encodeName(root + "/b.wav");
    TSwapping::Swap = [&victim] {
        ASSERT_EQ(::unlink(victim.constData()), 0);
        ASSERT_EQ(::mkfifo(victim.constData(), 0600), 0);
    };
    RunScan(cmMusic, {root});
    EXPECT_EQ(Groups(root), ContentGroups(root));
    EXPECT_TRUE(Groups(root).empty());
    EXPECT_EQ(LogLinesWith(QStringLiteral("Failed to prepare recording ") + root + "/b.wav").size(), 1);
    EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 1);
}

// ---- Folders deeper than PATH_MAX -----------------------------------------------

namespace {

// Folder ALevel's name: 200 bytes.
QByteArray LevelName(int ALevel)
{
    QByteArray name = "level-" + QByteArray::number(ALevel) + "-";
    return name + QByteArray(200 - name.size(), 'd');
}

// ALevels folders one inside the other below ARoot, each holding a pair of
// files of a content of its own. Made through descriptors: the paths soon
// grow beyond what the system takes whole.
void MakeDeepTree(const QString& ARoot, int ALevels)
{
    int folder = ::open(QFile::encodeName(ARoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int level = 1; level <= ALevels; ++level) {
        const QByteArray name = LevelName(level);
        ASSERT_EQ(::mkdirat(folder, name.constData(), 0700), 0) << level;
        const int next = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = next;
        ASSERT_GE(folder, 0) << level;
        const QByteArray content = "the pair of level " + QByteArray::number(level) + "\n";
        for (const char* file : {"a.txt", "b.txt"}) {
            const int fd = ::openat(folder, file, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0) << level;
            ASSERT_EQ(::write(fd, content.constData(), static_cast<std::size_t>(content.size())), content.size());
            ::close(fd);
        }
    }
    ::close(folder);
}

// The groups of equal content below ARoot as find(1) and sha256sum(1) see
// them: find walks any depth, and sha256sum reads each file from its own
// folder (-execdir), so neither needs a path the system refuses.
TGroups GroupsByFindAndSha256sum(const QString& ARoot)
{
    const korvane::test::TToolRun find = korvane::test::RunTool(
        QStringLiteral("find"), {ARoot, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"),
                                 QStringLiteral("%P\\t"), QStringLiteral("-execdir"), QStringLiteral("sha256sum"),
                                 QStringLiteral("{}"), QStringLiteral(";")});
    EXPECT_EQ(find.ExitCode, 0) << find.Errors.toStdString();
    std::map<QByteArray, QStringList> byContent;
    for (const QByteArray& line : find.Output.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab > 0)
            byContent[line.mid(tab + 1, 64)] << QFile::decodeName(line.left(tab));
    }
    return SharedGroups(std::move(byContent));
}

} // namespace

// 30 levels of 200-byte folder names: from the 20th level on, the paths are
// longer than PATH_MAX. Every level's pair is found, in a first scan and in
// a second one that takes every hash from the cache.
TEST_F(EndToEndHostileTree, FoldersBeyondPathMaxAreWalkedHashedAndCached)
{
    const QString root = MakeTree();
    const auto cleanup = qScopeGuard([&root] { korvane::test::RunTool(QStringLiteral("rm"), {QStringLiteral("-rf"), root}); });
    MakeDeepTree(root, 30);
    const TGroups expected = GroupsByFindAndSha256sum(root);
    ASSERT_EQ(expected.size(), 30u);
    qsizetype longest = 0;
    for (const QStringList& group : expected)
        for (const QString& path : group)
            longest = std::max(longest, root.size() + 1 + QFile::encodeName(path).size());
    ASSERT_GT(longest, 6000) << "deeper than PATH_MAX";

    RunScan(cmSHA256, {root});
    EXPECT_EQ(Groups(root), expected);
    EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 0);
    EXPECT_TRUE(LogLinesWith(QStringLiteral("does not exist")).isEmpty());

    AppDataModule().Flush();
    RunScan(cmSHA256, {root});
    EXPECT_EQ(Groups(root), expected);
    int fromCache = 0;
    for (const auto& item : ScanEngine().AllFiles())
        if (const auto* sha = dynamic_cast<const TFileSHA256*>(item.get()); sha && sha->FullHashFromCache)
            ++fromCache;
    EXPECT_EQ(fromCache, 60) << "the cache knows every file, however deep";
}

// A link deep in the tree is one object with its target, as anywhere: one
// that leads to a short path is known by that path, and one whose target
// cannot be named (its resolved path is beyond PATH_MAX too) is skipped,
// counted and warned about, never made a duplicate of its own target.
TEST_F(EndToEndHostileTree, LinksBeyondPathMaxAreNeverTheirTargetsDuplicates)
{
    AppSettings().SetSkipSymbolicLinks(false);
    const auto restore = qScopeGuard([] { AppSettings().SetSkipSymbolicLinks(true); });
    const QString root = MakeTree();
    const auto cleanup = qScopeGuard([&root] { korvane::test::RunTool(QStringLiteral("rm"), {QStringLiteral("-rf"), root}); });
    WriteFile(root + "/top.txt", "on top\n");
    WriteFile(root + "/top-copy.txt", "on top\n");
    MakeDeepTree(root, 25);
    QByteArray deepest = QFile::encodeName(root);
    for (int level = 1; level <= 25; ++level)
        deepest += "/" + LevelName(level);
    const int folder = PathReach::Open(deepest, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::symlinkat(QFile::encodeName(root + "/top.txt").constData(), folder, "to-top"), 0);
    ASSERT_EQ(::symlinkat("a.txt", folder, "to-deep"), 0);
    ::close(folder);
    const QString deepFolder = QFile::decodeName(deepest.mid(QFile::encodeName(root).size() + 1)) + "/";

    RunScan(cmSHA256, {root});
    const TGroups groups = Groups(root);
    ASSERT_EQ(groups.size(), 26u);
    for (const QStringList& group : groups) {
        EXPECT_EQ(group.size(), 2) << group.join(u' ').right(300).toStdString();
        EXPECT_FALSE(group.contains(deepFolder + "to-deep"));
    }
    const auto top = std::find_if(groups.begin(), groups.end(),
                                  [](const QStringList& AGroup) { return AGroup.contains("top-copy.txt"); });
    ASSERT_NE(top, groups.end());
    EXPECT_TRUE(top->contains("top.txt") || top->contains(deepFolder + "to-top")) << "the link or its target";
    EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 1);
    EXPECT_EQ(LogLinesWith(QStringLiteral("[Warning]: File skipped (link cannot be resolved): ") + root + "/"
                           + deepFolder + "to-deep")
                  .size(),
              1);
}

// ---- Names and folders the scan leaves out -------------------------------------

// A folder whose name holds a tab or a line break, or bytes that are not
// UTF-8, would split the path of everything below it in the line-based
// scan file and reports: it is skipped, counted once and warned about, and
// nothing below it is scanned.
TEST_F(EndToEndHostileTree, FolderNamesTheApplicationCannotCarryAreSkippedCountedAndWarned)
{
    const QString root = MakeTree();
    const QByteArray same("twins\n");
    WriteFile(root + "/one.txt", same);
    WriteFile(root + "/two.txt", same);
    const QByteArray base = QFile::encodeName(root) + "/";
    const QByteArray folders[] = {"tab\tfolder", "line\nfolder", QByteArray("caf\xe9")};
    const auto cleanup = qScopeGuard([&] {
        for (const QByteArray& folder : folders) {
            ::unlink((base + folder + "/copy.txt").constData());
            ::rmdir((base + folder).constData());
        }
    });
    for (const QByteArray& folder : folders) {
        ASSERT_EQ(::mkdir((base + folder).constData(), 0700), 0);
        const int fd = ::open((base + folder + "/copy.txt").constData(), O_CREAT | O_WRONLY | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, same.constData(), static_cast<std::size_t>(same.size())), same.size());
        ::close(fd);
    }

    RunScan(cmSHA256, {root});
    EXPECT_EQ(Groups(root), (TGroups{{"one.txt", "two.txt"}}));
    EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 3);
    const QString skipped = QStringLiteral("[Warning]: Folder skipped (invalid chars in folder path): ") + root + "/";
    EXPECT_EQ(LogLinesWith(skipped + "tab\\tfolder/").size(), 1) << LogText().right(3000).toStdString();
    EXPECT_EQ(LogLinesWith(skipped + "line\\nfolder/").size(), 1);
    EXPECT_EQ(LogLinesWith(skipped + "caf\\xE9/").size(), 1);
    // Nothing below them was even looked at.
    EXPECT_TRUE(LogLinesWith(QStringLiteral("copy.txt")).isEmpty());

    // The empty-folder scan meets such a folder both as an item and in the
    // walk: it counts once.
    const QString empty = MakeTree();
    const QByteArray emptyBase = QFile::encodeName(empty) + "/";
    ASSERT_EQ(::mkdir((emptyBase + "tab\tempty").constData(), 0700), 0);
    ASSERT_EQ(::mkdir((emptyBase + "plain-empty").constData(), 0700), 0);
    ASSERT_EQ(::mkdir((emptyBase + "other-empty").constData(), 0700), 0);
    const auto removeEmpty = qScopeGuard([&] { ::rmdir((emptyBase + "tab\tempty").constData()); });
    RunScan(cmEmptyFolders, {empty});
    EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 1);
    EXPECT_EQ(Groups(empty), (TGroups{{"other-empty", "plain-empty"}}));
}

// A folder the walk cannot read (root reads every folder, so the listing is
// refused through the file-system fault seam) is skipped, counted and
// warned about with the reason; the rest of the tree is scanned.
TEST_F(EndToEndHostileTree, AnUnreadableFolderIsCountedAndWarned)
{
    const QString root = MakeTree();
    WriteFile(root + "/open/a.txt", "seen twice\n");
    WriteFile(root + "/open/b.txt", "seen twice\n");
    WriteFile(root + "/locked/a.txt", "never read\n");
    WriteFile(root + "/locked/b.txt", "never read\n");
    WriteFile(root + "/locked/inner/c.txt", "seen twice\n");
    TFileOpsFaults faults;
    faults.OnListFolder = [&root](const QString& APath) {
        return APath.startsWith(root + "/locked") ? EACCES : 0;
    };
    const TFileOpsFaults::TScope scope(faults);
    for (const bool subfolders : {true, false}) {
        SCOPED_TRACE(subfolders ? "with subfolders" : "this folder only");
        AppSettings().SetScanSubdirectories(subfolders);
        const QString scanned = subfolders ? root : root + "/locked";
        RunScan(cmSHA256, {scanned});
        EXPECT_EQ(Groups(scanned), subfolders ? (TGroups{{"open/a.txt", "open/b.txt"}}) : TGroups{});
        EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 1);
        EXPECT_EQ(LogLinesWith(QStringLiteral("[Warning]: Folder skipped (cannot be read): ") + root
                               + "/locked/: Permission denied")
                      .size(),
                  subfolders ? 1 : 2);
    }
    AppSettings().SetScanSubdirectories(true);
}

// ---- The compressed attribute ----------------------------------------------------

// "Skip compressed files" skips a file whose file system marks it compressed
// (FS_COMPR_FL, which the test's file system cannot set: the flag reading is
// answered through its seam), and reads no flags while it is off.
TEST_F(EndToEndHostileTree, SkipCompressedFilesSkipsWhatTheFileSystemMarksCompressed)
{
    const QString root = MakeTree();
    WriteFile(root + "/packed.bin", "the same content\n");
    WriteFile(root + "/plain.bin", "the same content\n");
    WriteFile(root + "/x.txt", "another pair\n");
    WriteFile(root + "/y.txt", "another pair\n");
    struct stat packed {};
    ASSERT_EQ(::stat(QFile::encodeName(root + "/packed.bin").constData(), &packed), 0);
    std::atomic<int> asked{0};
    const TInodeFlagsScope flags([&](int AHandle, int& AFlags) {
        asked.fetch_add(1);
        struct stat st {};
        if (::fstat(AHandle, &st) != 0)
            return errno;
        AFlags = st.st_ino == packed.st_ino && st.st_dev == packed.st_dev ? FS_COMPR_FL : 0;
        return 0;
    });

    AppSettings().SetSkipCompressed(false);
    RunScan(cmSHA256, {root});
    EXPECT_EQ(Groups(root), (TGroups{{"packed.bin", "plain.bin"}, {"x.txt", "y.txt"}}));
    EXPECT_EQ(asked.load(), 0) << "no flags are read while the option is off";

    AppSettings().SetSkipCompressed(true);
    RunScan(cmSHA256, {root});
    EXPECT_EQ(Groups(root), (TGroups{{"x.txt", "y.txt"}}));
    EXPECT_EQ(asked.load(), 4);
    EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 1);
    EXPECT_EQ(LogLinesWith(QStringLiteral("File skipped (compressed): ") + root + "/packed.bin").size(), 1);
    AppSettings().SetSkipCompressed(false);
}
