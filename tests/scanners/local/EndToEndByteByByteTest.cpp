// Whole scans in the byte-by-byte mode, with the settings a user has: many
// files of one size, and files that another program changes or removes
// while the comparison reads them. The groups are checked against those
// sha256sum makes of the same files.

#include "EndToEndTestSupport.h"

#include "uAppData.h"
#include "uAppSettings.h"
#include "uScanner.Filesystem.h"

#include "TestProcess.h"
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e_test;
using korvane::test::WriteFile;

namespace {

// The groups of equal content below ARoot by find(1) and sha256sum(1).
TGroups Sha256sumGroups(const QString& ARoot)
{
    const korvane::test::TToolRun find = korvane::test::RunTool(
        QStringLiteral("find"),
        {QStringLiteral("."), QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-exec"),
         QStringLiteral("sha256sum"), QStringLiteral("{}"), QStringLiteral("+")},
        ARoot);
    EXPECT_EQ(find.ExitCode, 0) << find.Errors.toStdString();
    std::map<QByteArray, QStringList> byContent;
    for (const QByteArray& line : find.Output.split('\n'))
        if (line.size() > 68)  // digest, two spaces, "./" and the path
            byContent[line.left(64)] << QFile::decodeName(line.mid(68));
    return SharedGroups(std::move(byContent));
}

// Every file below ARoot gets a modification time long past, so that a
// write during the scan always moves it.
void AgeTree(const QString& ARoot)
{
    const timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    QDirIterator it(ARoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(it.next()).constData(), times, 0), 0);
}

std::int64_t LeftOutCount(const QString& ACause)
{
    for (const TLeftOutCause& cause : ScanEngine().LeftOut().Causes)
        if (cause.Cause == ACause)
            return cause.Count;
    return 0;
}

// The settings a user has: the hash cache on (this mode keeps nothing in it).
class EndToEndByteByByte : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PrepareEngine();
        AppSettings().SetCacheFileInfo(true);
    }
    void TearDown() override { TScannerBBB::SetReadHook(nullptr); }
};

} // namespace

// Files of one size that differ in their first block, every tenth a copy of
// the one before; files of another size that differ only in their last
// byte, a few of them copies; empty files. The first scan and the one after
// it find what sha256sum finds, and nothing is left out.
TEST_F(EndToEndByteByByte, ManyFilesOfOneSizeGroupAsSha256sumGroupsThem)
{
    const QString root = MakeTree();
    QByteArray previous;
    for (int i = 0; i < 300; ++i) {
        const QByteArray content = i % 10 == 9 ? previous : RandomBytes(64 * 1024, static_cast<unsigned>(i));
        WriteFile(root + QStringLiteral("/early/d%1/f%2").arg(i / 100).arg(i), content);
        previous = content;
    }
    const QByteArray body = RandomBytes(300000, 1000);
    for (int i = 0; i < 12; ++i) {
        QByteArray late = body;
        late[late.size() - 1] = static_cast<char>(i % 8);  // 0 to 3 twice, 4 to 7 once
        WriteFile(root + QStringLiteral("/late/g%1").arg(i), late);
    }
    WriteFile(root + "/empty/one", QByteArray());
    WriteFile(root + "/empty/two", QByteArray());
    const TGroups expected = Sha256sumGroups(root);
    ASSERT_EQ(expected.size(), 30u + 4u + 1u);
    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan == 0 ? "first scan" : "second scan");
        RunScan(cmBBB, {root});
        EXPECT_EQ(Groups(root), expected);
        EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 0);
        AppDataModule().Flush();
    }
}

namespace {

enum class TChange { Rewritten, Removed };

class EndToEndByteByByteChange : public EndToEndByteByByte, public ::testing::WithParamInterface<TChange>
{
};

} // namespace

// A file with a twin is rewritten in place (eight bytes at offset 1000, in
// the part already read) or removed while the comparison reads it. It is
// left out with a word and counted, and its twin finds no duplicate; a
// group elsewhere stands. The next scan finds the tree as it is now.
TEST_P(EndToEndByteByByteChange, AFileChangedWhileComparedIsLeftOut)
{
    const QString root = MakeTree();
    const QByteArray kept = RandomBytes(300000, 1);
    const QByteArray pair = RandomBytes(300000, 2);
    for (const char* name : {"keep/x", "keep/x-copy", "keep/x-third"})
        WriteFile(root + "/" + name, kept);
    WriteFile(root + "/pair/v", pair);
    WriteFile(root + "/pair/v-twin", pair);
    AgeTree(root);
    const QString victim = root + "/pair/v";
    std::atomic<bool> changed{false};
    TScannerBBB::SetReadHook([&](const TFileBBB& AItem, std::int64_t) {
        if (ScanEngine().Status() != ssComparing || AItem.FullName() != victim || changed.exchange(true))
            return;
        const QByteArray path = QFile::encodeName(victim);
        if (GetParam() == TChange::Removed) {
            EXPECT_EQ(::unlink(path.constData()), 0);
            return;
        }
        const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, "XXXXXXXX", 8, 1000), 8);
        ::close(fd);
    });

    RunScan(cmBBB, {root});
    TScannerBBB::SetReadHook(nullptr);
    EXPECT_TRUE(changed.load());
    EXPECT_EQ(Groups(root), (TGroups{{"keep/x", "keep/x-copy", "keep/x-third"}}));
    EXPECT_EQ(LogLinesWith(QStringLiteral("File skipped (changed during the scan): ") + victim).size(), 1)
        << LogText().right(3000).toStdString();
    EXPECT_EQ(LeftOutCount(QStringLiteral("File skipped (changed during the scan)")), 1);
    EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 1);

    AppDataModule().Flush();
    RunScan(cmBBB, {root});
    EXPECT_EQ(Groups(root), Sha256sumGroups(root));
    EXPECT_EQ(Groups(root), (TGroups{{"keep/x", "keep/x-copy", "keep/x-third"}}));
    EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 0);
}

INSTANTIATE_TEST_SUITE_P(RewrittenOrRemoved, EndToEndByteByByteChange,
                         ::testing::Values(TChange::Rewritten, TChange::Removed),
                         [](const ::testing::TestParamInfo<TChange>& AInfo) {
                             return AInfo.param == TChange::Rewritten ? "Rewritten" : "Removed";
                         });
