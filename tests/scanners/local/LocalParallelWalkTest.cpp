// The local scanners' parallel folder walk through the engine's scan thread:
// the same items in the same order as the sequential walk, and a folder
// reached twice listed once, the same way on every run.

#include "LocalScannerTestSupport.h"

#include "Common.MainThread.h"
#include "uAppSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace local_test;
using korvane::test::WriteFile;

namespace {

// Plain local files; records each checked item by its place in the list the
// walk made. The sequential one walks one folder at a time.
class TRecordingScanner final : public TScannerLocal
{
public:
    explicit TRecordingScanner(bool AParallel) : FParallel(AParallel) { Activate(); }

    TLocalFileClass GetFileClass(const QString&, const TDirRecord&) override { return LocalFileClass<TLocalFile>(); }
    bool CanWalkInParallel() const override { return FParallel; }
    bool CheckFile(TFileInfo& AFile, const TScanConfig& ASettings, std::atomic<bool>& AHidden) override
    {
        {
            std::lock_guard lock(FLock);
            FChecked[AFile.IndexInList()] = AFile.FullName();
        }
        return TScannerLocal::CheckFile(AFile, ASettings, AHidden);
    }

    // The items in walk order; every place taken once.
    QStringList TakeWalkOrder()
    {
        std::lock_guard lock(FLock);
        QStringList names;
        int expected = 0;
        for (const auto& [index, name] : FChecked) {
            EXPECT_EQ(index, expected++) << "the list positions have a gap";
            names << name;
        }
        FChecked.clear();
        return names;
    }

private:
    const bool FParallel;
    std::mutex FLock;
    std::map<int, QString> FChecked;
};

constexpr TComparisonMode kParallel = cmSHA256;
constexpr TComparisonMode kSequential = cmFAST;

class LocalParallelWalk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartLog();
        ScanEngine().SetPhasePause(std::chrono::milliseconds(0));
        ScanEngine().Registry().AddScanner(kParallel, [] { return std::make_unique<TRecordingScanner>(true); });
        ScanEngine().Registry().AddScanner(kSequential, [] { return std::make_unique<TRecordingScanner>(false); });
        AppSettings().ResetToDefaults(false);
        AppSettings().SetSkipTemporary(false);
        AppSettings().SetSkipSymbolicLinks(false);
        AppSettings().SetIncludeHidden(true);
        AppSettings().SetSkipSysFiles(false);
    }

    // One whole scan of ARoots; the items in the order the walk listed them.
    static QStringList Scan(TComparisonMode AMode, const QStringList& ARoots)
    {
        TScanEngine& engine = ScanEngine();
        engine.SetScanMode(AMode);
        TScanConfig config;
        config.IncludeMasks = QStringLiteral("*");
        config.IncludePaths = ARoots;
        engine.InitializeScan(config);
        engine.StartScan(AppSettings(), false);
        EXPECT_TRUE(engine.IsScanThreadRunning());
        WaitWithEvents([&engine] { return !engine.IsScanThreadRunning(); });
        EXPECT_FALSE(engine.LastScanFailed());
        auto* scanner = dynamic_cast<TRecordingScanner*>(engine.CurrentScanner());
        return scanner ? scanner->TakeWalkOrder() : QStringList();
    }
};

} // namespace

TEST_F(LocalParallelWalk, ListsTheItemsOfTheSequentialWalkInTheSameOrder)
{
    // Twelve folders of five subfolders, files at every level, a hidden
    // folder, a link to a folder outside the tree, a link loop.
    const QString root = MakeTree();
    const QString outside = MakeTree(QStringLiteral("outside"));
    WriteFile(outside + "/x/far.txt", "far");
    WriteFile(outside + "/near.txt", "near");
    WriteFile(root + "/top.txt", "t");
    for (int a = 0; a < 12; ++a) {
        const QString folder = root + QStringLiteral("/a%1").arg(a);
        for (int i = 0; i < a % 3; ++i)
            WriteFile(folder + QStringLiteral("/own%1.txt").arg(i), "o");
        for (int b = 0; b < 5; ++b)
            for (int i = 0; i < (a + b) % 4; ++i)
                WriteFile(folder + QStringLiteral("/b%1/f%2.txt").arg(b).arg(i), "f");
    }
    WriteFile(root + "/a3/.hidden/h.txt", "h");
    ASSERT_TRUE(MakeSymlink(outside, root + "/a5/b1/elsewhere"));
    ASSERT_TRUE(MakeSymlink(root, root + "/a7/up"));

    const QStringList sequential = Scan(kSequential, {root});
    ASSERT_GT(sequential.size(), 80);
    EXPECT_EQ(sequential.count(outside + "/x/far.txt"), 0) << "linked items keep the path they were found by";
    EXPECT_EQ(sequential.count(root + "/a5/b1/elsewhere/x/far.txt"), 1);
    EXPECT_EQ(sequential.last(), root + "/top.txt");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EQ(Scan(kParallel, {root}), sequential);
    }
}

TEST_F(LocalParallelWalk, AFolderReachedDirectlyAndThroughALinkIsListedOnceByItsOwnPath)
{
    // Whichever the listing meets first, the real folder wins, on every run.
    const QString root = MakeTree();
    for (int a = 0; a < 6; ++a)
        WriteFile(root + QStringLiteral("/real%1/file.txt").arg(a), "x");
    for (int a = 0; a < 6; ++a)
        ASSERT_TRUE(MakeSymlink(root + QStringLiteral("/real%1").arg(a), root + QStringLiteral("/alias%1").arg(a)));
    ASSERT_TRUE(MakeSymlink(root + "/real2", root + "/real4/deeper"));

    const QStringList first = Scan(kParallel, {root});
    ASSERT_EQ(first.size(), 6);
    for (const QString& item : first)
        EXPECT_TRUE(item.startsWith(root + "/real")) << item.toStdString();
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(Scan(kParallel, {root}), first);
    EXPECT_EQ(Scan(kParallel, {root + "/alias3", root}).first(), root + "/alias3/file.txt")
        << "roots are walked one after the other";
}
