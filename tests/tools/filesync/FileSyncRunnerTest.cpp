/*
 * Starts the headless folder comparison program as a separate process on two small real trees and
 * judges it by exit code, output and what is on the disk afterwards. The fixture builds both trees
 * anew for each test, RunSync runs the program to its end, and the results are checked with find
 * and cmp through the support helpers. Exit code 0 stands for a finished run, 1 for a run that
 * left something uncopied, 2 for refused folders.
 */
#include "FileSyncTestSupport.h"
#include "TestMounts.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <sys/mount.h>

using namespace korvane::test;

namespace {

constexpr qint64 T0 = 1700000000;

struct TRun
{
    int Exit = -1;
    QStringList Lines;
    QString Errors;
};

// The headless runner, as a user runs it.
TRun RunSync(const QStringList& AArgs)
{
    QProcess process;
    process.start(QStringLiteral(KORVANE_SYNC_RUNNER), AArgs);
    process.waitForFinished(120000);
    TRun run;
    // A crash becomes -1, so it cannot pass for one of the program's own codes 0, 1 and 2.
    run.Exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.Errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

class FileSyncRunnerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString base = MakeTempFolder();
        FLeft = base + "/Photos";
        FRight = base + "/Backup";
        // 13 bytes against 5 and 100 seconds later, so the left copy is NEWER BIGGER and the right
        // one OLDER SMALLER.
        WriteFileAt(FLeft + "/2023/beach.jpg", "beach, edited", T0 + 100);
        WriteFileAt(FRight + "/2023/beach.jpg", "beach", T0);
        WriteFileAt(FLeft + "/2023/same.jpg", "same", T0);
        WriteFileAt(FRight + "/2023/same.jpg", "same", T0);
        WriteFileAt(FLeft + "/2025/snow.jpg", "snow", T0 + 5);
        WriteFileAt(FRight + "/drafts/a.txt", "draft", T0 + 3);
        // A real tab in the name, while tabs also part the columns of the output: the listing must
        // print it as a backslash and a "t".
        WriteFileAt(FLeft + "/tab\tname.txt", "odd name", T0);
    }

    QString FLeft;
    QString FRight;
};

} // namespace

TEST_F(FileSyncRunnerTest, PrintsEachEntryWithItsState)
{
    const TRun run = RunSync({FLeft, FRight});
    EXPECT_EQ(run.Exit, 0) << run.Errors.toStdString();
    // Left entries come before right ones, and folders before files on each side. 2023/ is SAME
    // although beach.jpg in it differs, because the folder exists on both sides.
    EXPECT_EQ(run.Lines, QStringList({
                             "L\tSAME\t2023/",
                             "L\tDIFF ALONE\t2025/",
                             "L\tDIFF NEWER BIGGER\t2023/beach.jpg",
                             "L\tSAME\t2023/same.jpg",
                             "L\tDIFF ALONE\t2025/snow.jpg",
                             "L\tDIFF ALONE\ttab\\tname.txt",
                             "R\tSAME\t2023/",
                             "R\tDIFF ALONE\tdrafts/",
                             "R\tDIFF OLDER SMALLER\t2023/beach.jpg",
                             "R\tSAME\t2023/same.jpg",
                             "R\tDIFF ALONE\tdrafts/a.txt",
                         }));
    EXPECT_EQ(TreeListing(FRight).size(), 5) << "a comparison alone changes nothing";
}

// Both ways, answering yes: the two trees end equal, as find and cmp see them.
TEST_F(FileSyncRunnerTest, CopiesBothWaysUntilTheTreesAreEqual)
{
    const TRun run = RunSync({"--copy", "both", FLeft, FRight});
    EXPECT_EQ(run.Exit, 0) << run.Errors.toStdString();
    // Left gives 2025/, snow.jpg, the newer beach.jpg and the tab name, which is 4; right gives
    // drafts/ and a.txt, which is 2. Folders count as items, hence 6 copied.
    EXPECT_TRUE(run.Errors.contains("Copy 4 item(s) from Left to Right and 2 item(s) from Right to Left? Yes"))
        << run.Errors.toStdString();
    EXPECT_TRUE(run.Errors.contains("Copied: 6 Problems: 0")) << run.Errors.toStdString();
    // The listing holds file times in nanoseconds, so a copy that lost its source's time would
    // fail here even with equal content.
    EXPECT_EQ(TreeListing(FLeft), TreeListing(FRight));
    for (const QString file : {"2023/beach.jpg", "2023/same.jpg", "2025/snow.jpg", "drafts/a.txt", "tab\tname.txt"})
        EXPECT_TRUE(CmpEqual(FLeft + "/" + file, FRight + "/" + file)) << file.toStdString();
    EXPECT_EQ(ReadFile(FRight + "/2023/beach.jpg"), "beach, edited");
    // A second run finds nothing left to copy.
    const TRun again = RunSync({"--copy", "both", FLeft, FRight});
    EXPECT_EQ(again.Exit, 0);
    EXPECT_TRUE(again.Errors.contains("Copied: 0 Problems: 0")) << again.Errors.toStdString();
}

// What could not be copied is named with its reason, and the run says so by
// its exit code.
TEST_F(FileSyncRunnerTest, NamesWhatWasNotCopiedAndExitsWithOne)
{
    // mkpath makes 2025 too, so only snow.jpg is blocked, not its parent folder.
    QDir().mkpath(FRight + "/2025/snow.jpg");  // a folder where the file would go
    const TRun run = RunSync({"--copy", "ltr", FLeft, FRight});
    EXPECT_EQ(run.Exit, 1);
    EXPECT_TRUE(run.Errors.contains(FLeft + "/2025/snow.jpg: a folder of the same name stands where the file would go"))
        << run.Errors.toStdString();
    // One failed item does not stop the others.
    EXPECT_TRUE(CmpEqual(FLeft + "/2023/beach.jpg", FRight + "/2023/beach.jpg"));
}

TEST_F(FileSyncRunnerTest, RefusedRootsExitWithTwo)
{
    const TRun nested = RunSync({FLeft, FLeft + "/2023"});
    EXPECT_EQ(nested.Exit, 2);
    EXPECT_TRUE(nested.Errors.contains("One of the folders lies inside the other")) << nested.Errors.toStdString();
    EXPECT_TRUE(nested.Lines.isEmpty());
    const TRun missing = RunSync({FLeft, FRight + "/missing"});
    EXPECT_EQ(missing.Exit, 2);
    EXPECT_TRUE(missing.Errors.contains("Please specify a valid path in Right panel"));

    // Backup shown inside Photos by a bind mount: found by the walk.
    const TTestMount bind(FRight, FLeft + "/mirror", nullptr, MS_BIND);
    if (!bind.Active())
        GTEST_SKIP() << "bind mounts are refused here: " << bind.Refusal();
    const TRun bound = RunSync({"--copy", "both", FLeft, FRight});
    EXPECT_EQ(bound.Exit, 2);
    EXPECT_TRUE(bound.Errors.contains("One of the folders lies inside the other")) << bound.Errors.toStdString();
    // A copy from left to right would have created this folder.
    EXPECT_FALSE(QFileInfo::exists(FRight + "/mirror"));
}
