#include "Common.FileOps.Linux.h"
#include "FileSyncTestSupport.h"
#include "frFileSync.Copy.h"

#include "TestMounts.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace korvane::test;

namespace {

constexpr qint64 T0 = 1700000000;

class FileSyncCopyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString base = MakeTempFolder();
        FRoots = {base + "/L", base + "/R"};
        QDir().mkpath(FRoots[pnLeft]);
        QDir().mkpath(FRoots[pnRight]);
        // The left is newer for "a", the right for "b"; "c" differs at the
        // same time; each side has a file and a folder of its own.
        WriteFileAt(L("a"), "left a, newer", T0 + 100);
        WriteFileAt(R("a"), "right a", T0);
        WriteFileAt(L("b"), "left b", T0);
        WriteFileAt(R("b"), "right b, newer", T0 + 100);
        WriteFileAt(L("c"), "cccc", T0);
        WriteFileAt(R("c"), "dddd", T0);
        WriteFileAt(L("same"), "same", T0);
        WriteFileAt(R("same"), "same", T0);
        WriteFileAt(L("deep/only-left"), "only left", T0 + 5);
        WriteFileAt(R("only-right"), "only right", T0 + 7);
        QDir().mkpath(R("empty-right"));
    }

    QString L(const QString& A) const { return FRoots[pnLeft] + "/" + A; }
    QString R(const QString& A) const { return FRoots[pnRight] + "/" + A; }

    TComparisonResult Compare()
    {
        std::atomic<bool> cancel{false};
        return *TFolderComparison(FRoots[pnLeft], FRoots[pnRight], cancel).CompareFolders();
    }

    TCopyOutcome Copy(TComparisonResult& AResult, std::vector<TWhichPanel> ADirections)
    {
        std::atomic<bool> cancel{false};
        TCopyOutcome outcome;
        TOneWayCopy copy(AResult, cancel);
        for (const TWhichPanel source : ADirections)
            copy.Run(source, outcome);
        return outcome;
    }

    void ExpectNoTemporaryFiles()
    {
        for (const QString& root : FRoots) {
            QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                EXPECT_FALSE(it.next().contains(TOneWayCopy::TempPrefix)) << it.filePath().toStdString();
        }
    }

    // Checks the entries of the left panel whose path below the root is one of ANames.
    static void CheckOnly(TComparisonResult& AResult, TWhichPanel APanel, const QStringList& ANames)
    {
        for (const TFSObject& e : AResult.Files[APanel])
            SetChecked(*e, ANames.contains(RelativeTo(e->FileName, AResult.Roots[APanel])));
    }

    // The problem named for APath, or empty.
    static QString ProblemOf(const TCopyOutcome& AOutcome, const QString& APath)
    {
        for (const QString& problem : AOutcome.Problems)
            if (problem.startsWith(APath + ": "))
                return problem.mid(APath.size() + 2);
        return QString();
    }

    std::array<QString, 2> FRoots;
};

// Folders and files below ARoot as find shows them, with mode, owner and
// (for every entry) the modification time.
QStringList ListingWithOwners(const QString& ARoot)
{
    QStringList lines = RunTool(QStringLiteral("find"), {ARoot, QStringLiteral("-mindepth"), QStringLiteral("1"),
                                                         QStringLiteral("-printf"), QStringLiteral("%P|%y|%m|%U|%G|%T@\\n")})
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

} // namespace

TEST_F(FileSyncCopyTest, NewestOrMissingLeftToRightCopiesOnlyWhatIsNewerOrAbsent)
{
    TComparisonResult r = Compare();
    ApplyAutoSelect(r.Files[pnLeft], auNewestOrMissing);
    const TCopyOutcome outcome = Copy(r, {pnLeft});
    EXPECT_TRUE(outcome.Problems.isEmpty()) << outcome.Problems.join('\n').toStdString();

    EXPECT_TRUE(CmpEqual(L("a"), R("a")));
    EXPECT_EQ(ReadFile(R("b")), "right b, newer");   // older left b never goes over it
    EXPECT_EQ(ReadFile(R("c")), "dddd");             // same time: undecided, left alone
    EXPECT_TRUE(CmpEqual(L("deep/only-left"), R("deep/only-left")));
    // Copies keep the source's times, to the nanosecond find shows.
    const QStringList left = TreeListing(FRoots[pnLeft]);
    const QStringList right = TreeListing(FRoots[pnRight]);
    for (const QString& name : {QStringLiteral("a|"), QStringLiteral("deep/only-left|")}) {
        const QString l = left.filter(QRegularExpression("^" + QRegularExpression::escape(name))).value(0);
        EXPECT_FALSE(l.isEmpty());
        EXPECT_TRUE(right.contains(l)) << l.toStdString();
    }
    ExpectNoTemporaryFiles();
}

TEST_F(FileSyncCopyTest, BothWaysLeavesEqualTreesExceptTheUndecidedPair)
{
    TComparisonResult r = Compare();
    ApplyAutoSelect(r.Files[pnLeft], auNewestOrMissing);
    ApplyAutoSelect(r.Files[pnRight], auNewestOrMissing);
    const TCopyOutcome outcome = Copy(r, {pnLeft, pnRight});
    EXPECT_TRUE(outcome.Problems.isEmpty()) << outcome.Problems.join('\n').toStdString();

    EXPECT_EQ(ReadFile(L("a")), "left a, newer");
    EXPECT_EQ(ReadFile(R("b")), "right b, newer");
    EXPECT_EQ(ReadFile(L("c")), "cccc");
    EXPECT_EQ(ReadFile(R("c")), "dddd");
    QStringList left = TreeListing(FRoots[pnLeft]);
    QStringList right = TreeListing(FRoots[pnRight]);
    left.removeIf([](const QString& l) { return l.startsWith("c|"); });
    right.removeIf([](const QString& l) { return l.startsWith("c|"); });
    EXPECT_EQ(left, right);
    for (const QString name : {"a", "b", "same", "deep/only-left", "only-right"})
        EXPECT_TRUE(CmpEqual(L(name), R(name))) << name.toStdString();

    // A fresh comparison finds nothing to copy any more.
    TComparisonResult again = Compare();
    for (const TWhichPanel panel : BothPanels) {
        ApplyAutoSelect(again.Files[panel], auNewestOrMissing);
        EXPECT_EQ(CountChecked(again.Files[panel]).Files, 0);
    }
    ExpectNoTemporaryFiles();
}

TEST_F(FileSyncCopyTest, CheckedEntriesAreCopiedAsChosen)
{
    TComparisonResult r = Compare();
    for (const TFSObject& e : r.Files[pnRight])
        e->IsChecked = e->FileName == R("b") || e->FileName == R("empty-right");
    const TCopyOutcome outcome = Copy(r, {pnRight});
    EXPECT_EQ(outcome.Copied, 2);
    EXPECT_TRUE(CmpEqual(R("b"), L("b")));
    EXPECT_TRUE(QFileInfo(L("empty-right")).isDir());
    EXPECT_EQ(ReadFile(L("a")), "left a, newer");
}

TEST_F(FileSyncCopyTest, AFileChangedSinceTheComparisonIsNotOverwritten)
{
    TComparisonResult r = Compare();
    ApplyAutoSelect(r.Files[pnLeft], auNewestOrMissing);
    // The user edits the target and another program creates a missing file.
    WriteFileAt(R("a"), "edited meanwhile", T0 + 500);
    WriteFileAt(R("deep/only-left"), "created meanwhile", T0 + 500);
    const TCopyOutcome outcome = Copy(r, {pnLeft});
    EXPECT_EQ(ReadFile(R("a")), "edited meanwhile");
    EXPECT_EQ(ReadFile(R("deep/only-left")), "created meanwhile");
    EXPECT_EQ(outcome.Problems.size(), 2);
    EXPECT_TRUE(outcome.Problems.filter(L("a")).size() == 1);
    ExpectNoTemporaryFiles();
}

TEST_F(FileSyncCopyTest, ASourceChangedSinceTheComparisonIsNotCopied)
{
    TComparisonResult r = Compare();
    ApplyAutoSelect(r.Files[pnLeft], auNewestOrMissing);
    WriteFileAt(L("a"), "half-written", T0 + 200);
    const TCopyOutcome outcome = Copy(r, {pnLeft});
    EXPECT_EQ(ReadFile(R("a")), "right a");
    EXPECT_EQ(outcome.Problems.filter(L("a")).size(), 1);
}

TEST_F(FileSyncCopyTest, AFileIsNeverCopiedOntoItself)
{
    // The same file reached from both roots through a hard link.
    QFile::remove(R("same"));
    ASSERT_EQ(::link(QFile::encodeName(L("same")).constData(), QFile::encodeName(R("same")).constData()), 0);
    TComparisonResult r = Compare();
    for (const TFSObject& e : r.Files[pnLeft])
        e->IsChecked = e->FileName == L("same");
    const TCopyOutcome outcome = Copy(r, {pnLeft});
    EXPECT_EQ(outcome.Copied, 0);
    EXPECT_EQ(outcome.Problems.size(), 1);
    EXPECT_EQ(ReadFile(L("same")), "same");
}

TEST_F(FileSyncCopyTest, AFailedRenameLeavesTargetAndNoTemporaryFile)
{
    TComparisonResult r = Compare();
    ApplyAutoSelect(r.Files[pnLeft], auNewestOrMissing);
    TFileOpsFaults faults;
    faults.OnRename = [](const QString&, const QString&) { return EIO; };
    TFileOpsFaults::TScope scope(faults);
    const TCopyOutcome outcome = Copy(r, {pnLeft});
    EXPECT_EQ(ReadFile(R("a")), "right a");
    EXPECT_FALSE(outcome.Problems.isEmpty());
    ExpectNoTemporaryFiles();
}

TEST_F(FileSyncCopyTest, CancelStopsBeforeTheNextEntry)
{
    TComparisonResult r = Compare();
    ApplyAutoSelect(r.Files[pnLeft], auAll);
    std::atomic<bool> cancel{false};

    // Cancelled as soon as the first progress arrives.
    struct TCancelOnProgress final : IFileSyncReport
    {
        std::atomic<bool>& Cancel;
        explicit TCancelOnProgress(std::atomic<bool>& A) : Cancel(A) {}
        void Progress(const TFileSyncProgressInfo& AInfo) override
        {
            if (AInfo.StatusText == "Copying files...")
                Cancel = true;
        }
        void StatusText(const QString&) override {}
    } report(cancel);
    TCopyOutcome outcome;
    TOneWayCopy(r, cancel, &report).Run(pnLeft, outcome);
    EXPECT_EQ(outcome.Copied, 1);
    ExpectNoTemporaryFiles();
}

TEST(FileSyncSelectionTest, NestedChecksFollowFoldersOnly)
{
    const auto entry = [](const char* AName, bool ADir) {
        return std::make_shared<TFSObjectInformation>(QString::fromLatin1(AName), 1, 0, ADir, false, false);
    };
    TFSObjectList list = {entry("/r/b", true), entry("/r/bc", true), entry("/r/b/x", false), entry("/r/bc/y", false)};
    TFolderComparison::LinkFolders(list);
    SetChecked(*list[0], true);
    ApplyNestedChecks(list, *list[0]);
    EXPECT_TRUE(list[2]->IsChecked);
    EXPECT_FALSE(list[3]->IsChecked);   // a sibling whose name begins with "b"
    EXPECT_FALSE(list[0]->HasMixedNestedChecks());
    SetChecked(*list[2], false);
    EXPECT_TRUE(list[0]->HasMixedNestedChecks());
    EXPECT_FALSE(list[1]->HasMixedNestedChecks());

    ApplyAutoSelect(list, auReverse);
    EXPECT_EQ(CountChecked(list).Entries, 3);
    EXPECT_TRUE(list[0]->HasMixedNestedChecks());   // b unchecked, b/x checked
    EXPECT_FALSE(list[1]->HasMixedNestedChecks());  // bc and bc/y both checked
}

// A linked folder of the target is left out, and nothing is ever written
// through it: not by the automatic selection, not by a tick by hand.
TEST_F(FileSyncCopyTest, NothingIsWrittenThroughALinkedFolderOfTheTarget)
{
    const QString elsewhere = MakeTempFolder();
    WriteFileAt(L("2024/a.jpg"), "photo", T0);
    ASSERT_TRUE(QFile::link(elsewhere, R("2024")));
    TComparisonResult r = Compare();
    EXPECT_EQ(r.LeftOut.LinkedFolders, 1);

    ApplyAutoSelect(r.Files[pnLeft], auNewestOrMissing);
    TCopyOutcome outcome = Copy(r, {pnLeft});
    EXPECT_TRUE(outcome.Problems.isEmpty()) << outcome.Problems.join('\n').toStdString();
    EXPECT_TRUE(TreeListing(elsewhere).isEmpty());

    CheckOnly(r, pnLeft, {"2024", "2024/a.jpg"});
    outcome = Copy(r, {pnLeft});
    EXPECT_EQ(outcome.Copied, 0);
    EXPECT_EQ(ProblemOf(outcome, L("2024")),
              "a symbolic link to a folder stands where it would go (left out of the comparison)");
    EXPECT_EQ(ProblemOf(outcome, L("2024/a.jpg")),
              "the folder it would go into is a symbolic link (left out of the comparison)");
    EXPECT_TRUE(TreeListing(elsewhere).isEmpty());
}

// A real folder of the target replaced by a link between the comparison and
// the copy: the copy does not enter it.
TEST_F(FileSyncCopyTest, AFolderReplacedByALinkSinceTheComparisonIsNotEntered)
{
    const QString elsewhere = MakeTempFolder();
    WriteFileAt(L("2024/a.jpg"), "photo", T0);
    WriteFileAt(R("2024/old.jpg"), "old", T0);
    TComparisonResult r = Compare();
    ASSERT_TRUE(QDir().rename(R("2024"), R("2024-moved")));
    ASSERT_TRUE(QFile::link(elsewhere, R("2024")));

    CheckOnly(r, pnLeft, {"2024/a.jpg"});
    const TCopyOutcome outcome = Copy(r, {pnLeft});
    EXPECT_EQ(ProblemOf(outcome, L("2024/a.jpg")),
              "the folder " + R("2024") + " has been replaced since the comparison");
    EXPECT_TRUE(TreeListing(elsewhere).isEmpty());
    // Nor by another real folder put in its place.
    ASSERT_TRUE(QFile::remove(R("2024")));
    ASSERT_TRUE(QDir().mkpath(R("2024")));
    EXPECT_EQ(ProblemOf(Copy(r, {pnLeft}), L("2024/a.jpg")),
              "the folder " + R("2024") + " has been replaced since the comparison");
    EXPECT_FALSE(QFileInfo::exists(R("2024/a.jpg")));
}

// An edit of the same size with its modification time put back still
// changes the change time: the copy leaves such a file alone, on either side.
TEST_F(FileSyncCopyTest, AFileEditedWithItsTimePutBackCountsAsChanged)
{
    const struct
    {
        const char* Name;
        bool Target;
    } cases[] = {{"target edited", true}, {"source edited", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileAt(L("a"), "left a, newer", T0 + 100);
        WriteFileAt(R("a"), "right a", T0);
        TComparisonResult r = Compare();
        ApplyAutoSelect(r.Files[pnLeft], auNewestOrMissing);
        const QString edited = c.Target ? R("a") : L("a");
        const QByteArray before = ReadFile(edited);
        StepPastChangeTime(edited);
        QByteArray edit = before;
        edit[0] = 'X';
        WriteFileAt(edited, edit, c.Target ? T0 : T0 + 100);

        const TCopyOutcome outcome = Copy(r, {pnLeft});
        EXPECT_EQ(ReadFile(R("a")), c.Target ? edit : QByteArray("right a"));
        EXPECT_EQ(ProblemOf(outcome, L("a")), "changed since the comparison, not copied");
        ExpectNoTemporaryFiles();
    }
}

// Another program writes the target while the copy is under way, or puts a
// file in its place right before the copy is put there: its file stays.
TEST_F(FileSyncCopyTest, ASecondWriterDuringTheCopyKeepsItsFile)
{
    const struct
    {
        const char* Name;
        bool AtRename;
    } cases[] = {{"while the content is copied", false}, {"right before the rename", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFileAt(L("a"), "left a, newer", T0 + 100);
        WriteFileAt(R("a"), "right a", T0);
        TComparisonResult r = Compare();
        CheckOnly(r, pnLeft, {"a"});
        const auto write = [&] { WriteFileAt(R("a"), "saved by another program", T0 + 50); };
        TFileSyncFaults syncFaults;
        TFileOpsFaults opsFaults;
        bool written = false;
        if (c.AtRename)
            opsFaults.OnRename = [&](const QString&, const QString& ATo) {
                if (ATo == R("a") && !written) {
                    written = true;
                    // A new file under the name: another inode than the one compared.
                    QFile::remove(R("a"));
                    write();
                }
                return 0;
            };
        else
            syncFaults.OnBlock = [&](const QString& ATarget, qint64, const std::atomic<bool>&) {
                if (ATarget == R("a"))
                    write();
            };
        TFileSyncFaults::TScope syncScope(syncFaults);
        TFileOpsFaults::TScope opsScope(opsFaults);
        const TCopyOutcome outcome = Copy(r, {pnLeft});
        EXPECT_EQ(ReadFile(R("a")), "saved by another program");
        EXPECT_EQ(ProblemOf(outcome, L("a")), "changed since the comparison, not copied");
        ExpectNoTemporaryFiles();
    }
}

// A folder the copy makes is no more open than its source: mode, owner and
// times are the source folder's, set once its contents are in.
TEST_F(FileSyncCopyTest, FoldersTheCopyMakesTakeTheSourceFoldersModeOwnerAndTimes)
{
    WriteFileAt(L("private/inner/note.txt"), "secret", T0);
    WriteFileAt(L("private/top.txt"), "secret too", T0);
    const auto own = [](const QString& APath, mode_t AMode, uid_t AOwner, qint64 ATime) {
        const QByteArray path = QFile::encodeName(APath);
        ASSERT_EQ(::chown(path.constData(), AOwner, AOwner + 1), 0);
        ASSERT_EQ(::chmod(path.constData(), AMode), 0);
        const struct timespec times[2] = {{ATime, 5}, {ATime, 123456789}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    };
    own(L("private/inner"), 0750, 4321, T0 + 4);
    own(L("private"), 0700, 1234, T0 + 3);

    TComparisonResult r = Compare();
    // Only the file is ticked: its folders are made for it all the same.
    CheckOnly(r, pnLeft, {"private/inner/note.txt", "private/top.txt"});
    const TCopyOutcome outcome = Copy(r, {pnLeft});
    EXPECT_TRUE(outcome.Problems.isEmpty()) << outcome.Problems.join('\n').toStdString();

    const QStringList left = ListingWithOwners(FRoots[pnLeft]).filter(QRegularExpression("^private"));
    const QStringList right = ListingWithOwners(FRoots[pnRight]).filter(QRegularExpression("^private"));
    EXPECT_EQ(left, right);
    EXPECT_TRUE(right.contains("private|d|700|1234|1235|1700000003.1234567890"))
        << right.join(' ').toStdString();
}

// Cancel is heard between two blocks of a large file: its temporary file
// goes, the target is never touched.
TEST_F(FileSyncCopyTest, CancelStopsBetweenTwoBlocksOfALargeFile)
{
    const QString big = L("big.bin");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.write(QByteArray(3 << 20, 'x')) > 0);
        ASSERT_TRUE(file.resize(40 << 20));  // the rest a hole: cheap to make
    }
    TComparisonResult r = Compare();
    CheckOnly(r, pnLeft, {"big.bin", "a"});
    std::atomic<bool> cancel{false};
    int blocks = 0;
    TFileSyncFaults faults;
    faults.OnBlock = [&](const QString& ATarget, qint64, const std::atomic<bool>&) {
        if (ATarget == R("big.bin") && ++blocks == 1)
            cancel = true;
    };
    TFileSyncFaults::TScope scope(faults);
    TCopyOutcome outcome;
    TOneWayCopy(r, cancel).Run(pnLeft, outcome);
    EXPECT_EQ(blocks, 1);
    EXPECT_TRUE(outcome.Canceled);
    EXPECT_TRUE(outcome.Problems.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(R("big.bin")));
    ExpectNoTemporaryFiles();
}

// Each entry the copy leaves alone is named with the real cause.
TEST_F(FileSyncCopyTest, EachFailureIsNamedByItsCause)
{
    WriteFileAt(L("pipe-target"), "x", T0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(R("pipe-target")).constData(), 0600), 0);
    WriteFileAt(L("dangling"), "x", T0);
    ASSERT_TRUE(QFile::link(R("nothing-here"), R("dangling")));
    WriteFileAt(L("clash"), "a file", T0);
    QDir().mkpath(R("clash"));
    QDir().mkpath(L("clash2"));
    WriteFileAt(R("clash2"), "a file", T0);
    WriteFileAt(L("full/new/x.txt"), "x", T0);
    const TTestMount full(QStringLiteral("tmpfs"), R("full"), "tmpfs", 0, QStringLiteral("size=1m,nr_inodes=2"));
    const bool mounted = full.Active() && !WriteFile(R("full/taken"), "the last inode").isEmpty();

    TComparisonResult r = Compare();
    ApplyAutoSelect(r.Files[pnLeft], auAll);
    const TCopyOutcome outcome = Copy(r, {pnLeft});
    const struct
    {
        QString Entry, Problem;
    } cases[] = {
        {L("pipe-target"), "a pipe, socket or device stands where it would go (left out of the comparison)"},
        {L("dangling"), "a symbolic link to nothing stands where it would go (left out of the comparison)"},
        {L("clash"), "a folder of the same name stands where the file would go"},
        {L("clash2"), "a file of the same name stands where the folder would go"},
        {L("full/new"), "the folder " + R("full/new") + " could not be created: No space left on device"},
    };
    for (const auto& c : cases) {
        if (c.Entry == L("full/new") && !mounted)
            continue;
        EXPECT_EQ(ProblemOf(outcome, c.Entry), c.Problem) << c.Entry.toStdString();
    }
    EXPECT_EQ(ReadFile(R("clash2")), "a file");
    EXPECT_TRUE(QFileInfo(R("dangling")).isSymLink());
    ExpectNoTemporaryFiles();
}

// Depth is no limit: a tree deeper than PATH_MAX is copied whole, through
// the descriptors of its folders.
TEST_F(FileSyncCopyTest, ATreeDeeperThanPathMaxIsCopied)
{
    const QString name(200, QLatin1Char('d'));
    const int depth = PATH_MAX / 200 + 3;
    // The test home is removed by paths, which stop at PATH_MAX; rm walks
    // by descriptors.
    const auto removeDeep = qScopeGuard([&] { RunTool("rm", {"-rf", FRoots[pnLeft], FRoots[pnRight]}); });
    int folder = ::open(QFile::encodeName(FRoots[pnLeft]).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (int level = 0; level < depth; ++level) {
        const QByteArray native = QFile::encodeName(name + QString::number(level));
        ASSERT_EQ(::mkdirat(folder, native.constData(), 0755), 0);
        const int below = ::openat(folder, native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        folder = below;
        ASSERT_GE(folder, 0);
    }
    const int file = ::openat(folder, "deep.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "at the bottom", 13), 13);
    ::close(file);
    ::close(folder);

    TComparisonResult r = Compare();
    ApplyAutoSelect(r.Files[pnLeft], auNewestOrMissing);
    const TCopyOutcome outcome = Copy(r, {pnLeft});
    EXPECT_TRUE(outcome.Problems.isEmpty()) << outcome.Problems.join('\n').left(2000).toStdString();
    const auto deep = [&](const QString& ARoot) {
        return TreeListing(ARoot).filter(QRegularExpression("^d{200}0"));
    };
    EXPECT_EQ(deep(FRoots[pnLeft]).size(), depth + 1);
    EXPECT_EQ(deep(FRoots[pnLeft]), deep(FRoots[pnRight]));
    // The content, read by a program of the system in the file's own folder.
    const auto sums = [](const QString& ARoot) {
        return RunTool("find", {ARoot, "-name", "deep.txt", "-execdir", "sha256sum", "{}", ";"});
    };
    EXPECT_FALSE(sums(FRoots[pnLeft]).isEmpty());
    EXPECT_EQ(sums(FRoots[pnLeft]), sums(FRoots[pnRight]));
    // Compared again, byte by byte at that depth too: nothing differs there.
    int seen = 0;
    const TComparisonResult again = Compare();
    for (const TFSObject& e : again.Files[pnRight])
        if (e->FileName.endsWith("/deep.txt")) {
            ++seen;
            EXPECT_FALSE(e->IsDiff);
        }
    EXPECT_EQ(seen, 1);
}

// A root the user names through a link is the folder it leads to: compared
// and copied into as that folder.
TEST_F(FileSyncCopyTest, ARootNamedThroughALinkIsTheFolderItLeadsTo)
{
    const QString link = MakeTempFolder() + "/to-right";
    ASSERT_TRUE(QFile::link(FRoots[pnRight], link));
    const std::array<QString, 2> roots = FRoots;
    FRoots[pnRight] = link;
    TComparisonResult r = Compare();
    EXPECT_EQ(r.Files[pnRight].size(), 6u);
    ApplyAutoSelect(r.Files[pnLeft], auNewestOrMissing);
    const TCopyOutcome outcome = Copy(r, {pnLeft});
    EXPECT_TRUE(outcome.Problems.isEmpty()) << outcome.Problems.join('\n').toStdString();
    EXPECT_TRUE(CmpEqual(roots[pnLeft] + "/deep/only-left", roots[pnRight] + "/deep/only-left"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// A copied file keeps what the user gave it besides its bytes: its holes
// and its extended attributes (POSIX ACLs live there too).
TEST_F(FileSyncCopyTest, ACopiedFileKeepsItsHolesAndExtendedAttributes)
{
    const QString sparse = L("sparse.bin");
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.write(QByteArray(4096, 's')) > 0);
        ASSERT_TRUE(file.resize(64 << 20));
    }
    const QByteArray path = QFile::encodeName(sparse);
    const QByteArray value("kept by the copy");
    if (::setxattr(path.constData(), "user.korvane-test", value.constData(), value.size(), 0) != 0)
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    TComparisonResult r = Compare();
    CheckOnly(r, pnLeft, {"sparse.bin"});
    const TCopyOutcome outcome = Copy(r, {pnLeft});
    EXPECT_TRUE(outcome.Problems.isEmpty()) << outcome.Problems.join('\n').toStdString();

    int differs = -1;
    RunTool(QStringLiteral("cmp"), {sparse, R("sparse.bin")}, &differs);
    EXPECT_EQ(differs, 0);
    const QByteArray copy = QFile::encodeName(R("sparse.bin"));
    char read[64] = {};
    const ssize_t got = ::getxattr(copy.constData(), "user.korvane-test", read, sizeof read);
    EXPECT_EQ(QByteArray(read, static_cast<int>(std::max<ssize_t>(got, 0))), value);
    struct stat st {};
    ASSERT_EQ(::stat(copy.constData(), &st), 0);
    EXPECT_EQ(st.st_size, 64 << 20);
    EXPECT_LT(st.st_blocks * 512, 1 << 20) << "the holes were written out";
}
