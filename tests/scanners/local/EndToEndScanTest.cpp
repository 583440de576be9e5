// Whole scans of real trees through the engine and the file-system scan
// modes: which files end up together, and what a stop in each phase leaves.

#include "EndToEndTestSupport.h"
#include "TestMounts.h"
#include "ZipFixtures.h"

#include "uAppSettings.h"
#include "uScanner.Filesystem.h"

#include <QScopeGuard>
#include <QStorageInfo>
#include <gtest/gtest.h>

#include <zip.h>

#include <atomic>
#include <functional>
#include <map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e_test;
using korvane::test::WriteFile;

namespace {

// A zip archive at APath holding the members given (name, content).
void WriteZip(const QString& APath, const std::vector<std::pair<QString, QByteArray>>& AMembers)
{
    // The fatal assertions below need a function that returns void, and a failure leaves only this
    // helper, not the test that called it.
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(APath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : AMembers) {
        // libzip frees the copy with the source.
        void* copy = std::malloc(static_cast<std::size_t>(content.size()));
        std::memcpy(copy, content.constData(), static_cast<std::size_t>(content.size()));
        // libzip reads a source when the archive is closed, not here, so the bytes must stay valid
        // until then. The final 1 hands over the block, which has to come from malloc because
        // libzip releases it with free.
        zip_source_t* source = zip_source_buffer(archive, copy, static_cast<zip_uint64_t>(content.size()), 1);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    // Closing is what writes the members to disk, so a bad source can still surface here.
    ASSERT_EQ(zip_close(archive), 0);
}

// Every group holds live items pointing back to it; the counters agree.
void ExpectConsistent()
{
    const TScanEngine& engine = ScanEngine();
    // Addresses of the items the engine still owns, gathered first so that a group's pointer can
    // be looked up without being dereferenced.
    std::unordered_set<const TFileInfo*> alive;
    for (const auto& item : engine.AllFiles())
        alive.insert(item.get());
    std::int64_t duplicates = 0;
    // Groups are numbered from 1 in list order without gaps, hence the increment before the
    // comparison.
    int number = 0;
    for (const auto& group : engine.GroupList()) {
        EXPECT_GE(group->Count(), 2);
        EXPECT_EQ(group->GroupNo(), ++number);
        // One member of each group counts as the original. The standard tree's groups of four and
        // two give 3 + 1 = 4 duplicates.
        duplicates += group->Count() - 1;
        for (const TFileInfo* item : group->Files()) {
            // Fatal, because the next line reads through the pointer.
            ASSERT_TRUE(alive.contains(item)) << "a group points to a freed item";
            EXPECT_EQ(item->Group(), group.get());
        }
    }
    EXPECT_EQ(engine.Progress().DuplicateCount(), duplicates);
    EXPECT_EQ(engine.Progress().TotalCount(), static_cast<std::int64_t>(engine.AllFiles().size()));
    // A stopped scan has to end in this status too, as the stop tests run the same checks.
    EXPECT_EQ(engine.Status(), ssFinished);
}

// The tree every mode scans.
//   a/copy.txt, b/copy.txt, a/.hidden.txt    one content
//   a/last1.dat, b/last2.dat                 same size, last byte differs
//   a/empty1, b/empty2                       empty
//   c/hard.txt                               hard link to a/copy.txt
//   c/link.txt                               symbolic link to a/copy.txt
//   c/loop                                   symbolic link to c (a loop)
QString MakeStandardTree()
{
    const QString root = MakeTree();
    const QByteArray copy("the same content in three files\n");
    WriteFile(root + "/a/copy.txt", copy);
    WriteFile(root + "/b/copy.txt", copy);
    WriteFile(root + "/a/.hidden.txt", copy);
    // Both files are 4097 bytes long and agree in the first 4096, so a comparison that ended
    // before the last byte would wrongly join them.
    WriteFile(root + "/a/last1.dat", QByteArray(4096, 'q') + "1");
    WriteFile(root + "/b/last2.dat", QByteArray(4096, 'q') + "2");
    WriteFile(root + "/a/empty1", QByteArray());
    WriteFile(root + "/b/empty2", QByteArray());
    // Neither link() nor symlink() makes missing parent folders, so c has to exist first.
    QDir().mkpath(root + "/c");
    // Non-fatal checks, since ASSERT_ macros cannot be used in a function that returns a value.
    EXPECT_EQ(::link(QFile::encodeName(root + "/a/copy.txt").constData(),
                     QFile::encodeName(root + "/c/hard.txt").constData()), 0);
    EXPECT_EQ(::symlink(QFile::encodeName(root + "/a/copy.txt").constData(),
                        QFile::encodeName(root + "/c/link.txt").constData()), 0);
    EXPECT_EQ(::symlink(QFile::encodeName(root + "/c").constData(),
                        QFile::encodeName(root + "/c/loop").constData()), 0);
    return root;
}

class EndToEndScan : public ::testing::Test
{
protected:
    // Runs before every test, but the modes are registered only on the first call in the process.
    // It puts no settings back, which is why tests undo their own changes with scope guards.
    void SetUp() override { PrepareEngine(); }
};

} // namespace

// One scan mode and the full grouping it must give for the standard tree.
struct TModeCase
{
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* Name;
    TComparisonMode Mode;
    // In the order Groups() returns: paths sorted within a group, then the groups sorted.
    // "a/.hidden.txt" comes first because a dot sorts before letters.
    std::vector<QStringList> Expected;
};

class EndToEndModes : public EndToEndScan, public ::testing::WithParamInterface<TModeCase> {};

TEST_P(EndToEndModes, GroupTheRightFiles)
{
    const TModeCase& mode = GetParam();
    const QString root = MakeStandardTree();
    RunScan(mode.Mode, {root});
    EXPECT_FALSE(ScanEngine().LastScanFailed());
    // Compares the whole result, so it also proves what stays ungrouped: the last1/last2 pair and
    // the symbolic link.
    EXPECT_EQ(Groups(root), mode.Expected);
    ExpectConsistent();
}

// The content modes treat the hard link as one more copy and group the empty files. The name mode
// finds only copy.txt in two folders: c/hard.txt has equal bytes but another name, and empty1 and
// empty2 differ in name.
INSTANTIATE_TEST_SUITE_P(
    Modes, EndToEndModes,
    ::testing::Values(
        TModeCase{"SHA256", cmSHA256,
                  {{"a/.hidden.txt", "a/copy.txt", "b/copy.txt", "c/hard.txt"}, {"a/empty1", "b/empty2"}}},
        TModeCase{"ByteByByte", cmBBB,
                  {{"a/.hidden.txt", "a/copy.txt", "b/copy.txt", "c/hard.txt"}, {"a/empty1", "b/empty2"}}},
        TModeCase{"FileName", cmFAST, {{"a/copy.txt", "b/copy.txt"}}}),
    [](const ::testing::TestParamInfo<TModeCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(EndToEndScan, AZipMemberEqualToAFileJoinsItsGroup)
{
    const QString root = MakeTree();
    const QByteArray content("inside and outside the archive\n");
    WriteFile(root + "/plain.txt", content);
    WriteZip(root + "/pack.zip", {{QStringLiteral("inner.txt"), content}, {QStringLiteral("other.txt"), "x"}});
    AppSettings().SetScanArchives(true);
    // The guard also runs when a fatal assertion returns early, so later tests do not scan
    // archives by accident.
    const auto cleanup = qScopeGuard([] { AppSettings().SetScanArchives(false); });
    RunScan(cmSHA256, {root});
    // One group of two means that other.txt and pack.zip itself matched nothing.
    ASSERT_EQ(ScanEngine().GroupList().size(), 1u);
    const auto& files = ScanEngine().GroupList().front()->Files();
    ASSERT_EQ(files.size(), 2u);
    QStringList names;
    for (const TFileInfo* item : files)
        names << item->Name();
    names.sort();
    EXPECT_TRUE(names.contains(QStringLiteral("plain.txt")));
    ExpectConsistent();
}

TEST_F(EndToEndScan, AnArchiveOfManyMembersIsGroupedByContentOnEveryScan)
{
    // Members of one size: triples of one content, a run that shares one
    // CRC and nothing else, and copies of two of them outside the archive.
    AppSettings().SetCacheFileInfo(true);  // as a user has it
    AppSettings().SetScanArchives(true);
    const auto cleanup = qScopeGuard([] { AppSettings().SetScanArchives(false); });
    const QString root = MakeTree();
    std::vector<zip_fixtures::TMember> members;
    std::map<QByteArray, QStringList> byContent;
    // A SHA-512 digest has 64 bytes; doubled to 128 and cut to 120, it gives every seed its own
    // content of one common length.
    const auto content = [](int ASeed) { return QCryptographicHash::hash(QByteArray::number(ASeed), QCryptographicHash::Sha512)
                                                 .repeated(2).left(120); };
    for (int i = 0; i < 1500; ++i) {
        // Three consecutive numbers always differ modulo 7, so the copies of a triple lie in
        // different folders of the archive.
        const QByteArray name = "part" + QByteArray::number(i % 7) + "/m" + QByteArray::number(i) + ".bin";
        // Members 0, 1 and 2 share seed 0, and 1197 to 1199 share seed 399, which makes 400
        // triples. Members 1200 to 1499 use seeds 11200 to 11499, clear of the triples' range, so
        // each has its own content despite the shared CRC.
        const QByteArray bytes = i < 1200 ? content(i / 3) : zip_fixtures::WithCrc(content(10000 + i).left(116), 0xFEEDF00Du);
        members.push_back({name, bytes});
        byContent[bytes] << "pack.zip/" + QString::fromUtf8(name);
    }
    ASSERT_TRUE(zip_fixtures::WriteArchive(root + "/pack.zip", members));
    // Copies of the first and the last triple, which turn those two groups into groups of four and
    // leave the number of groups at 400.
    for (const int seed : {0, 399}) {
        const QString name = "outside" + QString::number(seed) + ".bin";
        WriteFile(root + "/" + name, content(seed));
        byContent[content(seed)] << name;
    }
    const TGroups expected = SharedGroups(byContent);
    // Checks the test data itself: an accidental match among the 300 single members would raise
    // the count.
    ASSERT_EQ(expected.size(), 400u);
    // The second pass scans the unchanged tree with file info caching on, so anything kept from
    // the first pass must lead to the same groups.
    for (int scan = 0; scan < 2; ++scan) {
        RunScan(cmSHA256, {root});
        EXPECT_EQ(Groups(root), expected) << "scan " << scan;
        ExpectConsistent();
    }
}

TEST_F(EndToEndScan, SkippingZeroSizeFilesLeavesThemOut)
{
    const QString root = MakeStandardTree();
    AppSettings().SetSkipZeroSize(true);
    const auto cleanup = qScopeGuard([] { AppSettings().SetSkipZeroSize(false); });
    RunScan(cmSHA256, {root});
    // Only the pair of empty files disappears; the group with content is the same as without the
    // setting.
    EXPECT_EQ(Groups(root), (std::vector<QStringList>{{"a/.hidden.txt", "a/copy.txt", "b/copy.txt", "c/hard.txt"}}));
}

// "All on this drive" checks the items on the focused item's drive, as the
// system names the volumes (mount points), from either side of a mount.
TEST_F(EndToEndScan, AllOnThisDriveChecksTheItemsOfTheFocusedItemsVolume)
{
    const QString root = MakeTree();
    // Mounted inside the scanned tree, so a single root spans two volumes.
    korvane::test::TTestMount usb("tmpfs", root + "/usb", "tmpfs", 0);
    // The system may not let the test's user mount anything; that says nothing about the engine,
    // so the test is skipped.
    if (!usb.Active())
        GTEST_SKIP() << "tmpfs refused: " << usb.Refusal();
    for (const char* name : {"/disk/a.txt", "/disk/sub/b.txt", "/usb/a.txt", "/usb/deep/c.txt"})
        WriteFile(root + name, "the same text on two volumes\n");
    AppSettings().SetSafeSelection(false);
    RunScan(cmSHA256, {root});
    TScanEngine& engine = ScanEngine();
    // All four files have one content, two on each volume. The lookups below dereference their
    // result and rely on all four being listed.
    ASSERT_EQ(engine.Results().FilteredFiles().size(), 4u) << LogText().right(2000).toStdString();
    const auto volumeOf = [](const TFileInfo* AItem) { return QStorageInfo(AItem->FullName()).rootPath(); };
    const auto itemIn = [&](const char* AFolder) {
        const auto& items = engine.Results().FilteredFiles();
        return *std::find_if(items.begin(), items.end(),
                             [&](const TFileInfo* AItem) { return AItem->FullName().startsWith(root + AFolder); });
    };
    // On a single volume every item would be expected to be checked, and the test could not tell a
    // drive selection from selecting everything.
    ASSERT_NE(volumeOf(itemIn("/usb/")), volumeOf(itemIn("/disk/")));
    // The second round expects exactly the opposite marks, so it also shows that the checks left
    // by the first are taken off.
    for (TFileInfo* current : {itemIn("/usb/"), itemIn("/disk/")}) {
        engine.Results().SetCurrentItem(current);
        engine.AutoSelect(4, EmptyAutoSelectParams, false);
        for (const TFileInfo* item : engine.Results().FilteredFiles())
            EXPECT_EQ(item->IsChecked(), volumeOf(item) == volumeOf(current))
                << item->FullName().toStdString() << " with " << current->FullName().toStdString() << " focused";
    }
}

TEST_F(EndToEndScan, NamesTheApplicationCannotCarryAreSkippedCountedAndWarned)
{
    AppSettings().SetCacheFileInfo(true);   // as a user has it
    const QString root = MakeTree();
    const QByteArray same("twins\n");
    WriteFile(root + "/one.txt", same);
    WriteFile(root + "/two.txt", same);
    // A tab, a line feed, and Latin-1 bytes that are not UTF-8; each a copy too.
    const QByteArray folder = QFile::encodeName(root) + "/";
    // The byte E9 opens a three-byte sequence in UTF-8, but a dot follows it, so this name does
    // not decode.
    const QByteArray names[] = {"tab\there.txt", "line\nfeed.txt", QByteArray("caf\xe9.txt")};
    std::vector<QByteArray> created;
    // Declared after the list it captures by reference, so it runs while the list still exists. It
    // unlinks by raw bytes, since a QString could not carry the last name.
    const auto cleanup = qScopeGuard([&] {
        for (const QByteArray& path : created)
            ::unlink(path.constData());
    });
    for (const QByteArray& name : names) {
        const QByteArray path = folder + name;
        // Plain open() takes the name as bytes. O_EXCL makes it fail on an existing file, so each
        // name is certain to add one new file.
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << name.toStdString();
        // Recorded before the write, so that a failed write still leaves the file to the cleanup.
        created.push_back(path);
        ASSERT_EQ(::write(fd, same.constData(), static_cast<std::size_t>(same.size())), same.size());
        ::close(fd);
    }

    RunScan(cmSHA256, {root});
    // The three odd files hold the same bytes as the twins; any one let through would show up as a
    // further member of this group.
    EXPECT_EQ(Groups(root), (std::vector<QStringList>{{"one.txt", "two.txt"}}));
    EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 3);
    const QString log = LogText();
    const QString skipped = QStringLiteral("[Warning]: File skipped (invalid chars in file path): ") + root + "/";
    EXPECT_TRUE(log.contains(skipped + "tab\\there.txt")) << log.right(3000).toStdString();
    EXPECT_TRUE(log.contains(skipped + "line\\nfeed.txt"));
    // The byte that is not UTF-8 written out, so the user can tell the file.
    EXPECT_TRUE(log.contains(skipped + "caf\\xE9.txt\n")) << log.right(3000).toStdString();
}

TEST_F(EndToEndScan, ARootGivenTwiceOrNestedNeverMakesAFileItsOwnDuplicate)
{
    const QString root = MakeStandardTree();
    // Files in a can be reached three times here. Listed more than once, a/last1.dat would form a
    // group with itself.
    RunScan(cmSHA256, {root, root, root + "/a"});
    EXPECT_EQ(Groups(root), (std::vector<QStringList>{{"a/.hidden.txt", "a/copy.txt", "b/copy.txt", "c/hard.txt"},
                                                      {"a/empty1", "b/empty2"}}));
    ExpectConsistent();
}

// ---- Stops ----

enum class TStopAt { Walk, Check, Analysis, Processing, Comparison, Results };

// The SHA-256 scanner with a stop at one point of the scan.
class TStoppingScanner final : public TScannerSHA256
{
public:
    // Static because the engine is given the class, not an object the test could set up, and
    // atomic because the scan runs on its own thread.
    static inline std::atomic<TStopAt> StopAt{TStopAt::Walk};
    // Makes the stop happen once per scan, and tells the test afterwards that the chosen point was
    // reached.
    static inline std::atomic<bool> Stopped{false};

    bool CheckFolder(TFolder& AFolder, const TScanConfig& ASettings, std::atomic<bool>& AHidden,
                     IWalkIntake& AIntake) override
    {
        Stop(TStopAt::Walk);
        return TScannerSHA256::CheckFolder(AFolder, ASettings, AHidden, AIntake);
    }
    bool CheckFile(TFileInfo& AFile, const TScanConfig& ASettings, std::atomic<bool>& AHidden) override
    {
        Stop(TStopAt::Check);
        return TScannerSHA256::CheckFile(AFile, ASettings, AHidden);
    }
    bool AnalyzeFiles(TFileList& AFiles, bool APreliminary) override
    {
        // The stop comes after the base class has done the pass, and its answer is returned
        // unchanged, so only the stop request can end the scan here. The preliminary pass counts
        // as Analysis, the other as Processing.
        const bool more = TScannerSHA256::AnalyzeFiles(AFiles, APreliminary);
        Stop(APreliminary ? TStopAt::Analysis : TStopAt::Processing);
        return more;
    }
    QStringList GetBucketKeys(const TFileInfo& AFile) override
    {
        Stop(TStopAt::Comparison);
        return TScannerSHA256::GetBucketKeys(AFile);
    }
    // The comparison of this mode asks for binary keys.
    bool GetBinaryBucketKey(const TFileInfo& AFile, TBinaryBucketKey& AKey) override
    {
        Stop(TStopAt::Comparison);
        return TScannerSHA256::GetBinaryBucketKey(AFile, AKey);
    }
    void ProcessGroups(TGroupList& AGroups, TFileList& AFiles, TProcessingParams& AParams) override
    {
        // Requested before the base call, when the groups are already formed, so the results are
        // processed with a stop pending.
        Stop(TStopAt::Results);
        TScannerSHA256::ProcessGroups(AGroups, AFiles, AParams);
    }

private:
    static void Stop(TStopAt APoint)
    {
        // The order matters: the exchange runs only at the chosen point. Done first, it would let
        // an earlier hook use up the flag, and the stop would never be requested.
        if (APoint == StopAt.load() && !Stopped.exchange(true))
            ScanEngine().StopScan();
    }
};

class EndToEndStop : public EndToEndScan, public ::testing::WithParamInterface<TStopAt> {};

TEST_P(EndToEndStop, LeavesAConsistentResult)
{
    const QString root = MakeStandardTree();
    // Both values are set before the scan starts, because the scan thread reads them and the
    // previous case left Stopped true.
    TStoppingScanner::StopAt = GetParam();
    TStoppingScanner::Stopped = false;
    // The registration outlasts this test, as PrepareEngine registers the modes only once. Stopped
    // stays true after the stop, so in a later SHA-256 scan the hooks just pass their calls on.
    ScanEngine().Registry().AddScanner(cmSHA256, ScannerClass<TStoppingScanner>());
    RunScan(cmSHA256, {root});
    // Without this, a hook that was never called would let the scan run to its end, and the
    // Results case would still pass.
    EXPECT_TRUE(TStoppingScanner::Stopped.load());
    EXPECT_FALSE(ScanEngine().LastScanFailed());
    // At Results both groups of the standard tree are complete and must survive. A stop in an
    // earlier phase than Comparison leaves no files at all. During Comparison the number of groups
    // is left open, and only consistency is required.
    if (GetParam() == TStopAt::Results) {
        EXPECT_EQ(ScanEngine().GroupList().size(), 2u);
    } else if (GetParam() != TStopAt::Comparison) {
        EXPECT_TRUE(ScanEngine().AllFiles().empty());
    }
    ExpectConsistent();
}

// No name generator is given, so the cases are numbered in this order, from 0 for Walk to 5 for
// Results. A new TStopAt value is tested only once it is listed here.
INSTANTIATE_TEST_SUITE_P(EveryPhase, EndToEndStop,
                         ::testing::Values(TStopAt::Walk, TStopAt::Check, TStopAt::Analysis, TStopAt::Processing,
                                           TStopAt::Comparison, TStopAt::Results));
