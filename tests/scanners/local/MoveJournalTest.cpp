#include "Common.MoveJournal.Record.h"
#include "InodeFlags.h"
#include "LocalFileActionsFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>

#include <linux/fs.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace korvane::test;
using namespace local_test;

namespace {

// A move across devices killed at each of its steps (SIGKILL from a fault
// hook, in a child process), then the next start's recovery of what it left.
class MoveJournalTest : public TLocalActionsFixture
{
protected:
    void SetUp() override
    {
        TLocalActionsFixture::SetUp();
        MoveJournal::SetFolder(FJournal);
    }
    void TearDown() override { MoveJournal::SetFolder(QString()); }

    // Where the kill comes: true from the hook that meets it. The rename of
    // the source to the target fails as between two volumes.
    struct TKillAt
    {
        std::function<bool(const QString& AFrom, const QString& ATo)> Rename{};
        std::function<bool(const QString& APath)> Delete{};
        std::function<bool(const QString& APath)> Copy{};
    };

    // Runs the move of dup to FElsewhere in a child process killed where
    // AKill says; true when it was killed there.
    bool MoveKilled(const TKillAt& AKill)
    {
        const QString source = FDup->FullName();
        const QString target = FElsewhere + "/dup.txt";
        const pid_t child = ::fork();
        if (child == 0) {
            TFaults faults;
            const auto die = [] { ::kill(::getpid(), SIGKILL); };
            faults->OnRename = [&](const QString& AFrom, const QString& ATo) {
                if (AKill.Rename && AKill.Rename(AFrom, ATo))
                    die();
                return AFrom == source && ATo == target ? EXDEV : 0;
            };
            faults->OnDelete = [&](const QString& APath) {
                if (AKill.Delete && AKill.Delete(APath))
                    die();
                return 0;
            };
            faults->OnCopy = [&](const QString& APath) {
                if (AKill.Copy && AKill.Copy(APath))
                    die();
                return 0;
            };
            const TLocalFolder dest(FElsewhere);
            FScanner.MoveFile(*FDup, &dest, false);
            ::_exit(0);  // no kill point met
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status)
               && WTERMSIG(status) == SIGKILL;
    }

    QStringList Journals() const { return QDir(FJournal).entryList(QDir::Files | QDir::Hidden); }

    QString FJournal = MakeTree("journal");
};

bool IsTemp(const QString& APath)
{
    return APath.contains("/.korvane-") && APath.endsWith(".tmp");
}

bool IsAside(const QString& APath)
{
    return APath.contains("/.korvane-") && APath.endsWith(".del");
}

} // namespace

TEST_F(MoveJournalTest, AMoveKilledAtAnyStepIsFinishedOrUndoneAtTheNextStart)
{
    const QString source = FDup->FullName();
    const QString target = FElsewhere + "/dup.txt";
    const struct
    {
        const char* Name;
        TKillAt Kill;
        bool Finished;
    } cases[] = {
        {"while the copy is written", {.Copy = IsTemp}, false},
        {"with the copy made, before it goes into place",
         {.Rename = [&](const QString& AFrom, const QString& ATo) { return IsTemp(AFrom) && ATo == target; }}, false},
        {"with the copy in place, before the source goes",
         {.Rename = [&](const QString& AFrom, const QString& ATo) { return AFrom == source && IsAside(ATo); }}, true},
        {"with the source renamed aside for its removal", {.Delete = IsAside}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(source, "same content");
        FDup->Refresh();
        const auto before = Snapshot(FRoot);

        ASSERT_TRUE(MoveKilled(c.Kill));
        EXPECT_EQ(Journals().size(), 1u) << "the move was recorded before it began";
        EXPECT_FALSE(Leftovers(FElsewhere).isEmpty() && Leftovers(FRoot + "/a").isEmpty() && Lexists(source)
                     && !Lexists(target))
            << "the kill left something behind";

        const QStringList said = MoveJournal::RecoverInterrupted();
        ASSERT_EQ(said.size(), 1);
        EXPECT_TRUE(said[0].contains(c.Finished ? "was finished" : "was undone")) << said[0].toStdString();
        EXPECT_TRUE(said[0].contains(source)) << said[0].toStdString();
        EXPECT_TRUE(LogText().contains(said[0]));
        EXPECT_EQ(Journals(), QStringList());
        EXPECT_EQ(Leftovers(FElsewhere), QStringList());
        EXPECT_EQ(Leftovers(FRoot + "/a"), QStringList());
        if (c.Finished) {
            EXPECT_EQ(ReadFile(target), "same content");
            EXPECT_FALSE(Lexists(source));
        } else {
            EXPECT_EQ(Snapshot(FRoot), before);
            EXPECT_FALSE(Lexists(target));
        }
        QFile::remove(target);
        EXPECT_EQ(MoveJournal::RecoverInterrupted(), QStringList()) << "said once";
    }
}

// The rule of the recovery never loses anything: a source changed since the
// move checked it stays beside the copy in place, and a file at the
// temporary name that is not the copy the move made stays too.
TEST_F(MoveJournalTest, TheRecoveryKeepsWhatItCannotProveIsItsOwn)
{
    const QString source = FDup->FullName();
    const QString target = FElsewhere + "/dup.txt";
    ASSERT_TRUE(MoveKilled({.Rename = [&](const QString& AFrom, const QString& ATo) {
        return AFrom == source && IsAside(ATo);
    }}));
    StepPastChangeTime(source);
    WriteFile(source, "edited after the kill");
    QStringList said = MoveJournal::RecoverInterrupted();
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].contains("both kept")) << said[0].toStdString();
    EXPECT_EQ(ReadFile(source), "edited after the kill");
    EXPECT_EQ(ReadFile(target), "same content");
    ASSERT_TRUE(QFile::remove(target));

    WriteFile(source, "same content");
    FDup->Refresh();
    ASSERT_TRUE(MoveKilled({.Copy = IsTemp}));
    const QStringList temps = Leftovers(FElsewhere);
    ASSERT_EQ(temps.size(), 1);
    const QString temp = FElsewhere + "/" + temps[0];
    SwapIn(temp, "another program's file");
    said = MoveJournal::RecoverInterrupted();
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0].contains("was undone")) << said[0].toStdString();
    EXPECT_EQ(ReadFile(temp), "another program's file");
    EXPECT_EQ(ReadFile(source), "same content");
}

// The flags cleared for the move go back on whatever keeps the file.
TEST_F(MoveJournalTest, TheRecoveryPutsTheProtectingFlagBack)
{
    const QString source = FDup->FullName();
    const QString target = FElsewhere + "/dup.txt";
    const TFlagsCleanup cleanSource(source);
    const TFlagsCleanup cleanTarget(target);
    for (const bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "finished" : "undone");
        WriteFile(source, "same content");
        if (!ChangeInodeFlags(source, FS_IMMUTABLE_FL))
            GTEST_SKIP() << "this file system or process cannot set the immutable flag";
        FDup->Refresh();
        TKillAt kill;
        if (finished)
            kill.Delete = IsAside;
        else
            kill.Copy = IsTemp;
        ASSERT_TRUE(MoveKilled(kill));
        ASSERT_EQ(MoveJournal::RecoverInterrupted().size(), 1);
        const QString kept = finished ? target : source;
        EXPECT_EQ(ReadFile(kept), "same content");
        EXPECT_EQ(InodeFlags(kept) & FS_IMMUTABLE_FL, FS_IMMUTABLE_FL);
        ASSERT_TRUE(ChangeInodeFlags(kept, 0, FS_IMMUTABLE_FL));
    }
}

// A journal whose process still runs is never touched.
TEST_F(MoveJournalTest, TheJournalOfARunningMoveIsLeftAlone)
{
    MoveJournal::TMove move;
    move.Source = FDup->FullName();
    move.Target = FElsewhere + "/dup.txt";
    move.Temp = FElsewhere + "/.korvane-1-0.tmp";
    WriteFile(move.Temp, "");
    {
        MoveJournal::TRecord record;
        record.Write(move);
        EXPECT_EQ(Journals().size(), 1u);
        EXPECT_EQ(MoveJournal::RecoverInterrupted(), QStringList());
        EXPECT_TRUE(Lexists(move.Temp));
    }
    EXPECT_EQ(Journals(), QStringList()) << "gone with the move";
}

// A kill while the journal itself was written leaves its new state unrenamed:
// it goes at the next start.
TEST_F(MoveJournalTest, AJournalStateAKillCutShortIsRemoved)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const QString dead = FJournal + QStringLiteral("/move-%1-12345.journal.new").arg(child);
    WriteFile(dead, "[Move]\nStage=cop");
    EXPECT_EQ(MoveJournal::RecoverInterrupted(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(dead));
}
