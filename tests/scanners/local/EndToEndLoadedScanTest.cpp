// Scans limited to the files a scan file lists, run as opening a saved scan
// runs them (the file's list, its folder walked, the hash cache on, a second
// scan after the first): the real files are grouped by their bytes, while
// files of a pseudo file system and files that are gone are counted, never
// items.

#include "EndToEndTestSupport.h"

#include "qvlScanFile.h"

#include <QProcess>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace e2e_test;
using korvane::test::WriteFile;

namespace {

// Runs the SHA-256 scan of ARoot limited to what the scan file at AFile lists.
void RunLoadedScan(const QString& AFile, const QString& ARoot)
{
    const TScanFileContent content = ReadScanFile(AFile);
    ASSERT_FALSE(content.Files.isEmpty());
    TScanEngine& engine = ScanEngine();
    engine.SetScanMode(cmSHA256);
    TScanConfig config;
    config.IncludeMasks = QStringLiteral("*");
    config.IncludePaths = {ARoot};
    engine.InitializeScan(config);
    engine.SetFilesToScan(content.Files);
    engine.StartScan(AppSettings(), false);
    ASSERT_TRUE(engine.IsScanThreadRunning());
    WaitWithEvents([&engine] { return !engine.IsScanThreadRunning(); });
    EXPECT_FALSE(engine.LastScanFailed());
}

// A scan file listing APaths, all unchecked.
QString WriteList(const QStringList& APaths)
{
    TPathList list;
    for (const QString& path : APaths)
        list.Append(path, TPathList::TMark::Unchecked);
    const QString file = korvane::test::MakeTempFolder(QStringLiteral("scanfile")) + "/listed.qvlscan";
    WriteScanFile(file, AppSettings().ScanFileSettingsText(), list);
    return file;
}

bool SameBytes(const QString& A, const QString& B)
{
    return QProcess::execute(QStringLiteral("cmp"), {QStringLiteral("-s"), A, B}) == 0;
}

// The files of AFiles (below ARoot) that cmp finds equal to another, as
// sorted groups of paths relative to ARoot.
TGroups GroupsByCmp(const QString& ARoot, const QStringList& AFiles)
{
    TGroups groups;
    QStringList left = AFiles;
    while (!left.isEmpty()) {
        const QString first = left.takeFirst();
        QStringList group{first.mid(ARoot.size() + 1)};
        for (qsizetype i = left.size() - 1; i >= 0; --i)
            if (SameBytes(first, left[i]))
                group << left.takeAt(i).mid(ARoot.size() + 1);
        if (group.size() > 1) {
            group.sort();
            groups.push_back(group);
        }
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

std::int64_t LeftOutCount(const QString& ACause)
{
    for (const TLeftOutCause& cause : ScanEngine().LeftOut().Causes)
        if (cause.Cause == ACause)
            return cause.Count;
    return 0;
}

bool AnyItemBelow(const QStringList& AFolders)
{
    for (const auto& item : ScanEngine().AllFiles())
        for (const QString& folder : AFolders)
            if (item->FullName().startsWith(folder))
                return true;
    return false;
}

class EndToEndLoadedScan : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PrepareEngine();
        AppSettings().SetCacheFileInfo(true);  // as a user has it
    }
};

} // namespace

// Entries of /proc and /dev listed beside real duplicates (two of /proc
// read as empty files, and so made a group of their own): the walk never
// enters those file systems, and neither does a loaded list, nor a link
// into them. Two equal files in /dev/shm (tmpfs below /dev) are left out as
// well, where that folder can be written.
TEST_F(EndToEndLoadedScan, PseudoFileSystemEntriesAreCountedBesideTheRealDuplicates)
{
    const QString root = MakeTree(QStringLiteral("loaded"));
    const QString tree = root + "/tree";
    WriteFile(tree + "/a/photo.jpg", "the same photo\n");
    WriteFile(tree + "/b/photo.jpg", "the same photo\n");
    WriteFile(tree + "/b/notes.txt", "the same notes\n");
    WriteFile(tree + "/c/notes copy.txt", "the same notes\n");
    WriteFile(tree + "/c/alone.txt", "no other like it\n");
    const QStringList real{tree + "/a/photo.jpg", tree + "/b/photo.jpg", tree + "/b/notes.txt",
                           tree + "/c/notes copy.txt", tree + "/c/alone.txt"};
    // Links outside the walked folder: only the list reaches them.
    QDir().mkpath(root + "/links");
    ASSERT_TRUE(MakeSymlink("/proc/self/environ", root + "/links/environ"));
    ASSERT_TRUE(MakeSymlink("/proc/1/environ", root + "/links/first-environ"));
    QStringList pseudo{"/proc/self/mem", "/proc/1/environ", "/proc/self/environ", root + "/links/environ",
                       root + "/links/first-environ"};
    const QStringList devices{"/dev/null", "/dev/zero"};
    const QString shm = QStringLiteral("/dev/shm/korvane-%1").arg(::getpid());
    const auto removeShm = qScopeGuard([&shm] { QDir(shm).removeRecursively(); });
    if (QDir().mkpath(shm)) {
        WriteFile(shm + "/one.bin", "the same bytes in memory\n");
        WriteFile(shm + "/two.bin", "the same bytes in memory\n");
        pseudo << shm + "/one.bin" << shm + "/two.bin";
    }
    const QString file = WriteList(real + pseudo + devices);
    const TGroups expected = GroupsByCmp(tree, real);
    ASSERT_EQ(expected, (TGroups{{"a/photo.jpg", "b/photo.jpg"}, {"b/notes.txt", "c/notes copy.txt"}}));

    for (const char* pass : {"first scan", "second scan, from the cache"}) {
        SCOPED_TRACE(pass);
        RunLoadedScan(file, tree);
        EXPECT_EQ(Groups(tree), expected);
        EXPECT_FALSE(AnyItemBelow({"/proc/", "/dev/", root + "/links/"}));
        // The devices are left out either way: as a pseudo file system's
        // entries where /dev is one (devtmpfs), else as no regular file.
        const std::int64_t pseudoCount = LeftOutCount("File skipped (pseudo file system)");
        EXPECT_GE(pseudoCount, pseudo.size());
        EXPECT_EQ(pseudoCount + LeftOutCount("File skipped (not a regular file)"), pseudo.size() + devices.size());
        EXPECT_EQ(ScanEngine().LeftOut().MissingListedFiles, 0);
    }
    EXPECT_FALSE(LogLinesWith("File skipped (pseudo file system): /proc/self/mem").isEmpty());
    EXPECT_FALSE(LogLinesWith("File skipped (pseudo file system): " + root + "/links/environ").isEmpty());
}

// Listed files that are gone, in a folder that stays and in one that is
// gone with all its files: the end of the scan says how many of the listed
// files no longer exist, and the rest is grouped as before.
TEST_F(EndToEndLoadedScan, TheEndOfTheScanSaysHowManyListedFilesNoLongerExist)
{
    const QString tree = MakeTree(QStringLiteral("gone")) + "/tree";
    WriteFile(tree + "/a/song.mp3", "the same song\n");
    WriteFile(tree + "/b/song.mp3", "the same song\n");
    WriteFile(tree + "/b/other.mp3", "another song\n");
    const QStringList real{tree + "/a/song.mp3", tree + "/b/song.mp3", tree + "/b/other.mp3"};
    const QStringList gone{tree + "/a/deleted.mp3", tree + "/b/deleted too.mp3", tree + "/old/x.mp3",
                           tree + "/old/deeper/y.mp3", tree + "/b/other.mp3/not-a-folder.mp3"};
    const QString file = WriteList(real + gone);
    const TGroups expected = GroupsByCmp(tree, real);
    ASSERT_EQ(expected, (TGroups{{"a/song.mp3", "b/song.mp3"}}));

    for (const char* pass : {"first scan", "second scan, from the cache"}) {
        SCOPED_TRACE(pass);
        RunLoadedScan(file, tree);
        EXPECT_EQ(Groups(tree), expected);
        const TScanLeftOut leftOut = ScanEngine().LeftOut();
        EXPECT_EQ(leftOut.ListedFiles, real.size() + gone.size());
        EXPECT_EQ(leftOut.MissingListedFiles, gone.size());
        EXPECT_FALSE(leftOut.IsEmpty());
    }
    EXPECT_EQ(LogLinesWith("5 of the 8 listed files no longer exist").size(), 2);

    // Nothing gone: nothing said.
    RunLoadedScan(WriteList(real), tree);
    EXPECT_EQ(ScanEngine().LeftOut().MissingListedFiles, 0);
    EXPECT_EQ(ScanEngine().LeftOut().ListedFiles, real.size());
    EXPECT_TRUE(ScanEngine().LeftOut().IsEmpty());
}

// With links followed, the walk takes a link to a file, but not one into a
// pseudo file system: two links to environments of /proc were each other's
// "duplicate".
TEST_F(EndToEndLoadedScan, AWalkLeavesOutLinksIntoAPseudoFileSystem)
{
    const QString root = MakeTree(QStringLiteral("walked"));
    WriteFile(root + "/a/x.txt", "same\n");
    WriteFile(root + "/b/target.txt", "same\n");
    ASSERT_TRUE(MakeSymlink(root + "/b/target.txt", root + "/a/link.txt"));
    ASSERT_TRUE(MakeSymlink("/proc/self/environ", root + "/a/environ"));
    ASSERT_TRUE(MakeSymlink("/proc/1/environ", root + "/b/environ"));
    AppSettings().SetSkipSymbolicLinks(false);
    const auto restore = qScopeGuard([] { AppSettings().SetSkipSymbolicLinks(true); });
    RunScan(cmSHA256, {root});
    // The link and its target are one file: one of them is the item.
    const TGroups groups = Groups(root);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size(), 2);
    EXPECT_TRUE(groups[0].contains("a/x.txt"));
    EXPECT_EQ(LeftOutCount("File skipped (pseudo file system)"), 2);
    EXPECT_EQ(LogLinesWith("File skipped (pseudo file system): " + root + "/a/environ").size(), 1);
}
