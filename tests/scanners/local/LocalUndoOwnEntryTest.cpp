#include "Common.Trash.Linux.h"
#include "LocalFileActionsFixture.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace korvane::test;
using namespace local_test;

namespace {

// An undo takes back only the entry its action left: another program's file
// under that name, put there before the undo or between its check and its
// act, stays where it is, as it is.
class UndoOwnEntryTest : public TLocalActionsFixture
{
protected:
    // The item and its twin as the scan found them.
    void Rescan()
    {
        for (TLocalFile* item : {FDup, FOrig}) {
            WriteFile(item->FullName(), "same content");
            item->Refresh();
            item->SetIsResolved(false);
        }
    }
};

const QString NotOurs = QStringLiteral("What stands there now is not the file this action left; it stays as it is");

} // namespace

// The Trash was emptied, and another program trashed a file of the same name,
// which took the same place there: the undo never takes it, nor its entry.
TEST_F(UndoOwnEntryTest, AnotherProgramsTrashEntryWithTheSameNameIsNeverTaken)
{
    for (const bool twinUnchanged : {true, false}) {
        SCOPED_TRACE(twinUnchanged ? "an unchanged twin is left" : "no unchanged twin is left");
        Rescan();
        ASSERT_TRUE(FScanner.DeleteFile(*FDup, false));
        FDup->SetIsResolved(true);
        const QString trashed = FDup->DestLocation();
        const QString info = Trash::InfoFileOf(trashed);
        ASSERT_TRUE(QFile::remove(trashed) && QFile::remove(info));
        const QByteArray theirInfo = "[Trash Info]\nPath=/elsewhere/dup.txt\nDeletionDate=2024-01-01T00:00:00\n";
        WriteFile(trashed, "another program's file");
        WriteFile(info, theirInfo);
        if (!twinUnchanged)
            WriteFile(FOrig->FullName(), "the twin changed");

        const qsizetype mark = LogText().size();
        EXPECT_EQ(FScanner.UnDeleteFile(*FDup, false), twinUnchanged);
        EXPECT_EQ(ReadFile(trashed), "another program's file");
        EXPECT_EQ(ReadFile(info), theirInfo);
        const QString log = LogText().mid(mark);
        EXPECT_TRUE(log.contains("Not the file moved to the Trash, left there: " + trashed)) << log.toStdString();
        if (twinUnchanged) {
            EXPECT_EQ(ReadFile(FDup->FullName()), "same content") << "rebuilt from the twin";
        } else {
            EXPECT_FALSE(Lexists(FDup->FullName()));
            EXPECT_TRUE(log.contains("Failed to undelete " + FDup->FullName() + "\\nNo copy with equal content"));
        }
        QFile::remove(trashed);
        QFile::remove(info);
    }
}

// Another program puts its file at the place the action left its entry
// (after the action, or between the undo's check and its act): the undo of a
// move, a move across devices, a rename and the Trash leave that file there.
TEST_F(UndoOwnEntryTest, AFileAnotherProgramPutWhereTheActionLeftItsEntryStays)
{
    const QString source = FDup->FullName();
    const QString target = FElsewhere + "/dup.txt";
    bool acrossDevices = false;
    QString swapAt;  // where a swap between the undo's check and act happens
    TFaults faults;
    faults->OnRename = [&](const QString& AFrom, const QString& ATo) {
        if (!swapAt.isEmpty() && AFrom == swapAt) {
            SwapIn(swapAt, "the user's new file");
            swapAt.clear();
        }
        if (acrossDevices && ((AFrom == source && ATo == target) || (AFrom == target && ATo == source)))
            return EXDEV;
        return 0;
    };
    const TLocalFolder dest(FElsewhere);
    const struct
    {
        const char* Name;
        bool AcrossDevices;
        std::function<bool()> Act;
        std::function<bool()> Undo;
    } cases[] = {
        {"move", false, [&] { return FScanner.MoveFile(*FDup, &dest, false); }, [&] { return FScanner.PutBack(*FDup); }},
        {"move across devices", true, [&] { return FScanner.MoveFile(*FDup, &dest, false); },
         [&] { return FScanner.PutBack(*FDup); }},
        {"rename", false, [&] { return FScanner.Rename(*FDup, "renamed.txt"); },
         [&] { return FScanner.RestoreName(*FDup); }},
        {"trash, no twin left", false, [&] { return FScanner.DeleteFile(*FDup, false); },
         [&] { return FScanner.UnDeleteFile(*FDup, false); }},
    };
    for (const auto& c : cases)
        for (const bool betweenCheckAndAct : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (betweenCheckAndAct ? ", between the check and the act" : ", before"));
            Rescan();
            acrossDevices = c.AcrossDevices;
            ASSERT_TRUE(c.Act());
            FDup->SetIsResolved(true);
            const QString away = FDup->DestLocation();
            ASSERT_FALSE(away.isEmpty());
            // The Trash case has no twin to rebuild from: the undo must fail.
            WriteFile(FOrig->FullName(), "the twin changed");
            if (betweenCheckAndAct)
                swapAt = away;
            else
                SwapIn(away, "the user's new file");

            const qsizetype told = LogText().count(NotOurs);
            EXPECT_FALSE(c.Undo());
            EXPECT_TRUE(swapAt.isEmpty()) << "the swap was staged";
            EXPECT_EQ(ReadFile(away), "the user's new file");
            EXPECT_FALSE(Lexists(source)) << "nothing was put in the item's place";
            EXPECT_EQ(Leftovers(FRoot + "/a"), QStringList());
            EXPECT_EQ(Leftovers(FElsewhere), QStringList());
            if (!betweenCheckAndAct && std::string(c.Name).rfind("trash", 0) != 0) {
                EXPECT_EQ(LogText().count(NotOurs), told + 1) << "the failure says why";
            }
            ASSERT_TRUE(QFile::remove(away));
            swapAt.clear();
        }
}

// The entry the action left, edited in place since (same inode, a new change
// time), is no longer the entry the action left either.
TEST_F(UndoOwnEntryTest, AMovedFileEditedInPlaceIsNotTakenBack)
{
    const TLocalFolder dest(FElsewhere);
    ASSERT_TRUE(FScanner.MoveFile(*FDup, &dest, false));
    const QString away = FDup->DestLocation();
    StepPastChangeTime(away);
    QFile file(away);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(" and the user's edit");
    file.close();
    EXPECT_FALSE(FScanner.PutBack(*FDup));
    EXPECT_EQ(ReadFile(away), "same content and the user's edit");
    EXPECT_FALSE(Lexists(FDup->FullName()));
}
