#include "Common.FileOps.Linux.h"
#include "FileSyncTestSupport.h"
#include "frFileSync.Copy.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <gtest/gtest.h>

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

    std::array<QString, 2> FRoots;
};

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
