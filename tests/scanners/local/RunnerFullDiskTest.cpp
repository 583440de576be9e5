// The headless scan runner with its data folder on a full disk: a second
// scan whose new hashes the cache cannot keep prints its groups whole, then
// says the cache was not saved and why, and ends with its own exit status
// instead of a success line.

#include "TestEnvironment.h"
#include "TestMounts.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using korvane::test::MakeTempFolder;
using korvane::test::WriteFile;

namespace {

struct TRun
{
    int Exit = -1;
    QByteArray Out;
    QString Err;
};

TRun RunScan(const QString& AData, const QString& AFolder)
{
    QProcess runner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), AData);
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    runner.setProcessEnvironment(env);
    runner.start(QStringLiteral(KORVANE_SCAN_RUNNER), {AFolder});
    TRun run;
    if (!runner.waitForFinished(120000))
        return run;
    run.Exit = runner.exitCode();
    run.Out = runner.readAllStandardOutput();
    run.Err = QString::fromUtf8(runner.readAllStandardError());
    return run;
}

} // namespace

TEST(RunnerFullDisk, ASecondScanWhoseHashesTheCacheCannotKeepSaysSoAndEndsWithStatusThree)
{
    const QString data = MakeTempFolder(QStringLiteral("data"));
    const korvane::test::TTestMount disk(QStringLiteral("tmpfs"), data, "tmpfs", 0, QStringLiteral("size=256k"));
    if (!disk.Active())
        GTEST_SKIP() << "mounts are refused here: " << disk.Refusal();
    const QString tree = MakeTempFolder(QStringLiteral("tree"));
    WriteFile(tree + "/a.txt", "first pair");
    WriteFile(tree + "/b.txt", "first pair");

    const TRun first = RunScan(data, tree);
    ASSERT_EQ(first.Exit, 0) << first.Err.toStdString();
    EXPECT_TRUE(first.Err.contains(QStringLiteral("cache write "))) << first.Err.toStdString();

    // New content to hash, and no room left for its rows.
    WriteFile(tree + "/c.txt", "second pair!");
    WriteFile(tree + "/d.txt", "second pair!");
    {
        QFile filler(data + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    const TRun second = RunScan(data, tree);
    EXPECT_EQ(second.Exit, 3) << second.Err.toStdString();
    EXPECT_EQ(second.Out, (tree + "/a.txt\n" + tree + "/b.txt\n\n" + tree + "/c.txt\n" + tree + "/d.txt\n").toUtf8());
    EXPECT_TRUE(second.Err.contains(QStringLiteral("cache write failed after "))) << second.Err.toStdString();
    EXPECT_TRUE(second.Err.contains(QStringLiteral(
        ": No space left on device (database or disk is full) (the hashes of this scan are not cached)")))
        << second.Err.toStdString();
    EXPECT_FALSE(second.Err.contains(QStringLiteral(" s after the results"))) << second.Err.toStdString();
}
