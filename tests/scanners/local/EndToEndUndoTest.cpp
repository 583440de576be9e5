// Undo after whole scans through the engine, in every mode that offers it,
// with the settings a user starts with: a file deleted for good or replaced
// by a link comes back with its exact bytes when a member of its group still
// holds them, and otherwise stays gone with the reason logged; the undo of a
// move that kept the folder structure takes back the folders the move made.

#include "AudioTestSupport.h"
#include "EndToEndTestSupport.h"

#include "uAppSettings.h"
#include "uScanner.Filesystem.h"

#include <QDirIterator>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace e2e_test;
using korvane::test::WriteFile;

namespace {

// Checks exactly the items of APaths, whatever the scan selected itself.
void SelectOnly(const QStringList& APaths)
{
    int found = 0;
    for (const auto& item : ScanEngine().AllFiles()) {
        const bool wanted = APaths.contains(item->FullName());
        item->SetIsChecked(wanted);
        found += wanted ? 1 : 0;
    }
    ASSERT_EQ(found, APaths.size());
}

TFileInfo* Item(const QString& APath)
{
    for (const auto& item : ScanEngine().AllFiles())
        if (item->FullName() == APath)
            return item.get();
    return nullptr;
}

// Every entry below ARoot, relative, folders with a trailing "/", sorted.
QStringList Listing(const QString& ARoot)
{
    QStringList entries;
    QDirIterator it(ARoot, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries << path.mid(ARoot.size() + 1) + (it.fileInfo().isDir() && !it.fileInfo().isSymLink() ? "/" : "");
    }
    entries.sort();
    return entries;
}

class EndToEndUndo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PrepareEngine();
        AppSettings().ResetToDefaults(false);
    }
};

struct TUndoCase
{
    const char* Name;
    TComparisonMode Mode;
    std::function<TProgressInfo()> Act;
};

void PrintTo(const TUndoCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

const std::function<TProgressInfo()> DeleteForGood = [] { return ScanEngine().DeleteSelected(true, {}); };
const std::function<TProgressInfo()> SymLink = [] { return ScanEngine().ReplaceSelected({}, ltSymLink); };
const std::function<TProgressInfo()> HardLink = [] { return ScanEngine().ReplaceSelected({}, ltHardLink); };

class EndToEndUndoModes : public EndToEndUndo, public ::testing::WithParamInterface<TUndoCase> {};

} // namespace

TEST_P(EndToEndUndoModes, BringBackTheRemovedFileWithItsExactBytes)
{
    const TUndoCase& c = GetParam();
    const QString root = MakeTree(QStringLiteral("undo"));
    // One recording in two places, and another one of another length.
    const std::vector<std::uint8_t> tune = audiotest::Tune(20000, 1);
    ASSERT_FALSE(audiotest::WriteWav8(root + "/a/song.wav", tune).isEmpty());
    ASSERT_FALSE(audiotest::WriteWav8(root + "/b/song.wav", tune).isEmpty());
    ASSERT_FALSE(audiotest::WriteWav8(root + "/c/other.wav", audiotest::Tune(9000, 4)).isEmpty());
    if (c.Mode == cmFolderComparison)
        RunScan(c.Mode, {root + "/a"}, {root + "/b", root + "/c"});
    else
        RunScan(c.Mode, {root});
    ASSERT_EQ(Groups(root), (std::vector<QStringList>{{"a/song.wav", "b/song.wav"}}));
    const auto before = Snapshot(root);

    SelectOnly({root + "/b/song.wav"});
    EXPECT_EQ(c.Act().Failed, 0);
    EXPECT_NE(Snapshot(root), before);
    ASSERT_EQ(ScanEngine().UndoStack().Entries().size(), 1u);

    EXPECT_EQ(ScanEngine().UndoLastAction({}).Failed, 0);
    EXPECT_EQ(Snapshot(root), before);
    EXPECT_FALSE(Item(root + "/b/song.wav")->IsResolved());
}

INSTANTIATE_TEST_SUITE_P(
    EveryMode, EndToEndUndoModes,
    ::testing::Values(TUndoCase{"SHA256Delete", cmSHA256, DeleteForGood},
                      TUndoCase{"ByteByByteDelete", cmBBB, DeleteForGood},
                      TUndoCase{"ByteByByteSymLink", cmBBB, SymLink},
                      TUndoCase{"ByteByByteHardLink", cmBBB, HardLink},
                      TUndoCase{"MusicDelete", cmMusic, DeleteForGood},
                      TUndoCase{"MusicSymLink", cmMusic, SymLink},
                      TUndoCase{"MusicHardLink", cmMusic, HardLink},
                      TUndoCase{"StandardDelete", cmStandard, DeleteForGood},
                      TUndoCase{"StandardHardLink", cmStandard, HardLink},
                      TUndoCase{"FolderComparisonDelete", cmFolderComparison, DeleteForGood},
                      TUndoCase{"FolderComparisonSymLink", cmFolderComparison, SymLink},
                      TUndoCase{"FileNameDelete", cmFAST, DeleteForGood},
                      TUndoCase{"FileNameSymLink", cmFAST, SymLink}),
    [](const ::testing::TestParamInfo<TUndoCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(EndToEndUndo, WithXmpPacketsLeftOutOnlyACopyWithTheSameRawBytesIsPutBack)
{
    const auto picture = [](const char* AMeta) {
        return QByteArray("\xFF\xD8 picture bytes <?xpacket begin='x'?>") + AMeta + "<?xpacket end='w'?> the rest";
    };
    const struct
    {
        const char* Name;
        TComparisonMode Mode;
        const char* TwinMeta;  // the packet of the copy that stays
        bool Restored;
    } cases[] = {
        {"SHA-256, same bytes", cmSHA256, "tagged", true},
        {"SHA-256, another packet", cmSHA256, "TAGGED", false},
        {"byte-by-byte, same bytes", cmBBB, "tagged", true},
        {"byte-by-byte, another packet", cmBBB, "TAGGED", false},
    };
    AppSettings().SetSkipXMP(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString root = MakeTree(QStringLiteral("xmp"));
        WriteFile(root + "/a/photo.jpg", picture(c.TwinMeta));
        WriteFile(root + "/b/photo.jpg", picture("tagged"));
        RunScan(c.Mode, {root});
        ASSERT_EQ(Groups(root), (std::vector<QStringList>{{"a/photo.jpg", "b/photo.jpg"}}));
        const auto before = Snapshot(root);
        SelectOnly({root + "/b/photo.jpg"});
        ASSERT_EQ(DeleteForGood().Failed, 0);

        EXPECT_EQ(ScanEngine().UndoLastAction({}).Failed, c.Restored ? 0 : 1);
        if (c.Restored) {
            EXPECT_EQ(Snapshot(root), before);
        } else {
            EXPECT_FALSE(Lexists(root + "/b/photo.jpg")) << "never the twin with its other packet";
        }
    }
}

TEST_F(EndToEndUndo, FileNameModeUndoesOnlyFromACopyWithTheSameContent)
{
    // One name, two contents of one length.
    const QString root = MakeTree(QStringLiteral("names"));
    WriteFile(root + "/a/report.txt", "draft one");
    WriteFile(root + "/b/report.txt", "draft one");
    const struct
    {
        const char* Name;
        const char* Removed;
        std::function<TProgressInfo()> Act;
        bool Restored;
    } cases[] = {
        {"a twin holds the content", "/b/report.txt", DeleteForGood, true},
        {"no twin holds the content", "/c/report.txt", DeleteForGood, false},
        {"a link over a file no twin holds", "/c/report.txt", SymLink, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(root + "/c/report.txt");  // an earlier case's link
        WriteFile(root + "/c/report.txt", "draft two");
        RunScan(cmFAST, {root});
        ASSERT_EQ(Groups(root), (std::vector<QStringList>{{"a/report.txt", "b/report.txt", "c/report.txt"}}));
        const auto before = Snapshot(root);
        const QString removed = root + c.Removed;
        SelectOnly({removed});
        ASSERT_EQ(c.Act().Failed, 0);
        StartLog();

        EXPECT_EQ(ScanEngine().UndoLastAction({}).Failed, c.Restored ? 0 : 1);
        EXPECT_EQ(Item(removed)->IsResolved(), !c.Restored);
        if (c.Restored) {
            EXPECT_EQ(Snapshot(root), before);
        } else {
            // Gone, or still the link: never a copy of other content, and
            // no rejected copy left beside it.
            const bool link = QFileInfo(removed).isSymLink();
            EXPECT_EQ(Listing(root + "/c"), link ? QStringList{"report.txt"} : QStringList{});
            EXPECT_TRUE(LogText().contains("No copy with equal content to restore from"));
        }
    }
}

// Another file put where an undo would bring the item back stays, and the
// undo names the item with why, whichever action it undoes.
TEST_F(EndToEndUndo, AnUndoWhosePlaceIsTakenNamesTheItemAndWhy)
{
    const QString destPath = MakeTree(QStringLiteral("dest"));
    const struct
    {
        const char* Name;
        std::function<TProgressInfo()> Act;
    } cases[] = {
        {"to the Trash", [] { return ScanEngine().DeleteSelected(false, {}); }},
        {"for good", DeleteForGood},
        {"moved",
         [&destPath] {
             const std::unique_ptr<TFolder> dest = ScanEngine().CurrentScanner()->GetFolderByName(destPath);
             return ScanEngine().MoveSelected(dest.get(), false, {});
         }},
        {"renamed", [] { return ScanEngine().RenameSelected(QStringLiteral("_old"), false, true, {}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString root = MakeTree(QStringLiteral("taken"));
        WriteFile(root + "/a/same.txt", "one content");
        WriteFile(root + "/b/same.txt", "one content");
        RunScan(cmSHA256, {root});
        const QString item = root + "/b/same.txt";
        SelectOnly({item});
        ASSERT_EQ(c.Act().Failed, 0);
        WriteFile(item, "a newcomer");
        StartLog();

        const TProgressInfo undo = ScanEngine().UndoLastAction({});
        EXPECT_EQ(undo.Failed, 1);
        ASSERT_EQ(undo.Refused.size(), 1u);
        EXPECT_EQ(undo.Refused[0].Path, item);
        EXPECT_EQ(undo.Refused[0].Reason, QStringLiteral("Original file already exists"));
        EXPECT_TRUE(LogText().contains("Original file already exists: " + item)) << LogText().toStdString();
        EXPECT_EQ(korvane::test::ReadFile(item), "a newcomer");
        // Still to be undone once the place is free (which also empties the
        // Trash again for the tests that follow).
        ASSERT_TRUE(QFile::remove(item));
        EXPECT_EQ(ScanEngine().UndoLastAction({}).Failed, 0);
        EXPECT_EQ(korvane::test::ReadFile(item), "one content");
    }
}

TEST_F(EndToEndUndo, UndoOfAMoveKeepingTheFoldersTakesBackOnlyTheFoldersItMade)
{
    const QString root = MakeTree(QStringLiteral("moved"));
    const QString destPath = MakeTree(QStringLiteral("dest"));
    // Two of the moved files share the folders the move makes for them.
    WriteFile(root + "/a/same.txt", "one content");
    WriteFile(root + "/b/deep/same.txt", "one content");
    WriteFile(root + "/b/deep/copy.txt", "one content");
    WriteFile(destPath + "/kept/old.txt", "was there before");
    RunScan(cmSHA256, {root});
    ASSERT_EQ(Groups(root), (std::vector<QStringList>{{"a/same.txt", "b/deep/copy.txt", "b/deep/same.txt"}}));
    const std::unique_ptr<TFolder> dest = ScanEngine().CurrentScanner()->GetFolderByName(destPath);
    ASSERT_NE(dest, nullptr);
    const QStringList moved{root + "/b/deep/same.txt", root + "/b/deep/copy.txt"};
    const auto sources = Snapshot(root);

    // The folders the move makes: the new entries of the destination.
    const QStringList untouched = Listing(destPath);
    SelectOnly(moved);
    ASSERT_EQ(ScanEngine().MoveSelected(dest.get(), true, {}).Failed, 0);
    QStringList made;
    for (const QString& entry : Listing(destPath))
        if (!untouched.contains(entry) && entry.endsWith("/"))
            made << entry;
    ASSERT_GE(made.size(), 2);  // at least the source's own path, .../b/deep/
    EXPECT_EQ(ScanEngine().UndoLastAction({}).Failed, 0);
    EXPECT_EQ(Listing(destPath), untouched);
    EXPECT_EQ(Snapshot(root), sources);

    // A folder that stood before the move stays; so does one that holds
    // something of the user's by the time of the undo, with those above it.
    const struct
    {
        const char* Name;
        QString Existing;  // made before the move
        QString Foreign;   // a file put below the destination after the move
    } cases[] = {
        {"the outermost folder existed", made.front(), {}},
        {"a folder the move made now holds another file", {}, made.at(made.size() - 2) + "mine.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.Existing.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(destPath + "/" + c.Existing));
        }
        const QStringList beforeMove = Listing(destPath);
        SelectOnly(moved);
        ASSERT_EQ(ScanEngine().MoveSelected(dest.get(), true, {}).Failed, 0);
        QStringList expected = beforeMove;
        if (!c.Foreign.isEmpty()) {
            WriteFile(destPath + "/" + c.Foreign, "the user's");
            for (const QString& entry : Listing(destPath))
                if (entry == c.Foreign || (entry.endsWith("/") && c.Foreign.startsWith(entry)))
                    expected << entry;
            expected.removeDuplicates();
            expected.sort();
        }
        EXPECT_EQ(ScanEngine().UndoLastAction({}).Failed, 0);
        EXPECT_EQ(Listing(destPath), expected);
        EXPECT_EQ(Snapshot(root), sources);
    }
}

TEST_F(EndToEndUndo, TheConfirmationLearnsWhichSelectedFilesNoUndoCouldRebuild)
{
    // report.txt: one name in three folders, of three kinds of content.
    const struct
    {
        const char* Name;
        TComparisonMode Mode;
        const char* Twin;      // the content of a/report.txt, which stays
        const char* Selected;  // the content of b/report.txt, which would go
        bool Warned;
    } cases[] = {
        {"file names, the same bytes", cmFAST, "draft one", "draft one", false},
        {"file names, other bytes of one length", cmFAST, "draft one", "draft two", true},
        {"file names, another length", cmFAST, "draft one", "the second draft", true},
        {"SHA-256", cmSHA256, "draft one", "draft one", false},
        {"standard scan", cmStandard, "draft one", "draft one", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString root = MakeTree(QStringLiteral("confirm"));
        WriteFile(root + "/a/report.txt", c.Twin);
        WriteFile(root + "/b/report.txt", c.Selected);
        RunScan(c.Mode, {root});
        ASSERT_EQ(Groups(root), (std::vector<QStringList>{{"a/report.txt", "b/report.txt"}}));
        SelectOnly({root + "/b/report.txt"});
        EXPECT_EQ(ScanEngine().SelectionHasItemsWithoutIdenticalCopy(), c.Warned);
        // What the undo then does agrees with the warning.
        ASSERT_EQ(DeleteForGood().Failed, 0);
        EXPECT_EQ(ScanEngine().UndoLastAction({}).Failed, c.Warned ? 1 : 0);
    }
}

// The confirmation's question is taken from the results and answered later,
// on another thread: it reads only what it took, and answers the same when
// the results it came from are gone by then.
TEST_F(EndToEndUndo, TheConfirmationsQuestionOutlivesTheResultsItCameFrom)
{
    const struct
    {
        const char* Selected;
        bool Warned;
    } cases[] = {{"draft one", false}, {"draft two", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Selected);
        const QString root = MakeTree(QStringLiteral("outlive"));
        WriteFile(root + "/a/report.txt", "draft one");
        WriteFile(root + "/b/report.txt", c.Selected);
        RunScan(cmFAST, {root});
        SelectOnly({root + "/b/report.txt"});
        const std::function<bool()> check = ScanEngine().SelectionWithoutIdenticalCopyCheck();
        ScanEngine().ResetResults();
        bool warned = !c.Warned;
        std::thread([&] { warned = check(); }).join();
        EXPECT_EQ(warned, c.Warned);
    }
}
