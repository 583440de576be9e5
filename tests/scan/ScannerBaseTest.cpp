/*
 * Exercises what a TScanner answers when a derived class overrides nothing, or just its name. The
 * tests build their own scanner and hand it fake items, folders, a config or an image, then check
 * both the returned value and any mark left on the arguments. The duplicate count is static on
 * TFileInfo, so the test that reads it has to reset it first. The last test makes a scanner
 * through the factory function instead of a constructor.
 */
#include "ScanTestItems.h"
#include "uScanEngine.h"
#include "uScanEngine.Intake.h"

#include <QImage>

#include <gtest/gtest.h>

namespace
{
class TPlainScanner final : public TScanner
{
};

class TNamedScanner final : public TScanner
{
public:
    QString GetName() override { return QStringLiteral("SHA256"); }
};
}

TEST(ScannerBase, OneBucketAndSimilarBySize)
{
    TPlainScanner scanner;
    // The count of 2 at the end holds only if marks left by other tests are gone, since the
    // counter is shared by all items.
    TFileInfo::Reset();
    TFakeItem a("/d/", "a", 5), b("/d/", "b", 5), c("/d/", "c", 6);
    EXPECT_EQ(scanner.GetBucketKeys(a), QStringList{"*"});
    EXPECT_FALSE(scanner.SimilarByBucketKey());
    // The failing comparison, 5 against 6, comes first: once a and b match, a is marked and the
    // check that nothing was marked could no longer pass.
    EXPECT_FALSE(scanner.AreSimilar(a, c));
    EXPECT_FALSE(a.HasDuplicate() || c.HasDuplicate());
    EXPECT_TRUE(scanner.AreSimilar(a, b));
    EXPECT_TRUE(a.HasDuplicate() && b.HasDuplicate());
    EXPECT_EQ(TFileInfo::DuplicateCount(), 2);
}

TEST(ScannerBase, CompareFilesFollowsTheRightSize)
{
    TPlainScanner scanner;
    TFakeItem small("/d/", "s", 10), large("/d/", "l", 20);
    // Larger files sort first, so 10 against 20 is positive. CompareAttributes with atSize, tested
    // next, runs the other way and gives -1 for 10 against 30.
    EXPECT_GT(scanner.CompareFiles(small, large), 0);
    EXPECT_LT(scanner.CompareFiles(large, small), 0);
    EXPECT_EQ(scanner.CompareFiles(small, small), 0);
}

TEST(ScannerBase, CompareAttributes)
{
    TPlainScanner scanner;
    TFakeItem upper("/d/", "Hello World", 10), lower("/d/", "hello world", 30), other("/d/", "hello worle", 30);
    const QDateTime t(QDate(2024, 1, 1), QTime(12, 0), Qt::UTC);
    upper.SetModified(t);
    // A single millisecond must already count as a difference in the modified date.
    lower.SetModified(t.addMSecs(1));

    EXPECT_EQ(scanner.CompareAttributes(upper, lower, atTitle), 0) << "letter case does not count";
    EXPECT_LT(scanner.CompareAttributes(lower, other, atTitle), 0);
    EXPECT_NE(scanner.CompareAttributes(upper, lower, atModified), 0);
    EXPECT_EQ(scanner.CompareAttributes(upper, lower, atModified), -1);
    EXPECT_EQ(scanner.CompareAttributes(upper, lower, atSize), -1);
    EXPECT_EQ(scanner.CompareAttributes(lower, upper, atSize), 1);
    EXPECT_EQ(scanner.CompareAttributes(lower, other, atSize), 0);
    EXPECT_EQ(scanner.CompareAttributes(lower, other, atAlbum), 0) << "two empty values";

    TGroup g1, g2;
    g1.SetGroupNo(1);
    g2.SetGroupNo(2);
    g1.Add(&upper);
    g2.Add(&lower);
    EXPECT_EQ(scanner.CompareAttributes(lower, upper, atGroup), 1);
}

TEST(ScannerBase, TextComparisonFoldsOnlyAsciiLetters)
{
    struct TCase { const char* Left; const char* Right; int Sign; };
    // "[" is 0x5B, between "A" (0x41) and "a" (0x61), so its row shows that letters fold to lower
    // case; folded to upper case, "a" would sort before it.
    const TCase cases[] = {
        {"abc", "ABC", 0}, {"abc", "abd", -1}, {"ab", "abc", -1}, {"b", "A", 1},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", -1},  // É and é differ
        {"[", "a", -1},  // "[" sorts before the folded letter
    };
    for (const TCase& c : cases) {
        const int result = CompareTextAsciiCaseless(QString::fromUtf8(c.Left), QString::fromUtf8(c.Right));
        // Just the sign is compared, because the function may return any integer: 5 becomes 1 and
        // -7 becomes -1.
        EXPECT_EQ((result > 0) - (result < 0), c.Sign) << c.Left << " / " << c.Right;
    }
}

TEST(ScannerBase, SettingsNamesFollowTheScannerName)
{
    TPlainScanner plain;
    const TSettingsInfo info = plain.GetSettingsInfo();
    EXPECT_EQ(info.SectionName, "Unknown.Settings");
    EXPECT_EQ(info.DataSectionName, "Unknown.Settings.Data");
    EXPECT_EQ(info.IncludeFoldersName, "IncludeFolders");
    EXPECT_EQ(info.ExcludeFoldersName, "ExcludeFolders");
    EXPECT_EQ(info.IncludeMasksName, "IncludeMasks");
    EXPECT_EQ(info.ExcludeMasksName, "ExcludeMasks");
    EXPECT_EQ(info.DefaultIncludeMasks, "*.*");

    // The base builds its section names from the virtual GetName, so overriding that one method is
    // enough to change them.
    TNamedScanner named;
    EXPECT_EQ(named.GetSettingsInfo().SectionName, "SHA256.Settings");
    EXPECT_EQ(named.Name(), "SHA256");
}

TEST(ScannerBase, ClearPreviewPaintsOpaqueWhite)
{
    TPlainScanner scanner;
    scanner.ClearPreview(nullptr);  // nothing to do, no crash

    QImage image(4, 3, QImage::Format_ARGB32);
    // Starting from zero alpha shows that the alpha byte is written too, not just the colour.
    image.fill(Qt::transparent);
    scanner.ClearPreview(&image);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixel(x, y), 0xFFFFFFFFu);
}

TEST(ScannerBase, DefaultAnswers)
{
    TPlainScanner scanner;
    TFakeItem item("/d/", "a", 1);
    TFolder folder(QStringLiteral("/d"));
    TScanConfig config;
    std::atomic<bool> hidden{false};

    EXPECT_FALSE(scanner.CheckFile(item, config, hidden));
    TWalkIntake intake(ScanEngine());
    EXPECT_FALSE(scanner.CheckFolder(folder, config, hidden, intake));
    EXPECT_FALSE(hidden.load());
    EXPECT_TRUE(scanner.ExactMatch());
    EXPECT_EQ(scanner.ProgressMethod(), spmScanCount);
    EXPECT_TRUE(scanner.SupportedFeatures().IsEmpty());
    EXPECT_TRUE(scanner.SupportedAttributes().empty());
    EXPECT_EQ(scanner.GetFolderByName("/d"), nullptr);
    EXPECT_TRUE(scanner.GetFolders(folder, intake).empty());
    EXPECT_FALSE(scanner.ScanExcludedFolders());
    EXPECT_EQ(scanner.DefaultSelectMethod(), scanner.Request().Options.DefaultAutoSelection());
    EXPECT_FALSE(scanner.DeleteFile(item, true));
    EXPECT_FALSE(scanner.LinkToOriginal(item, ltHardLink));

    auto given = std::make_unique<TFolder>(QStringLiteral("/x"));
    // The address is taken before the move, which leaves given empty. Comparing it later proves
    // that the same folder object comes back, not a copy.
    TFolder* raw = given.get();
    TFolders converted = scanner.ConvertFolder(std::move(given));
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_EQ(converted[0].get(), raw);
}

TEST(ScannerBase, AnalyzeFilesClearsReprocessing)
{
    TPlainScanner scanner;
    TFileList files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(std::make_unique<TFakeItem>("/d/", QString::number(i), i));
        files.back()->SetNeedReprocessing(true);
    }
    // The answer is false even though the call does change the items: it clears each reprocessing
    // mark.
    EXPECT_FALSE(scanner.AnalyzeFiles(files, true));
    for (const auto& item : files)
        EXPECT_FALSE(item->NeedReprocessing());
}

TEST(ScannerBase, RegistryFactoryMakesTheScanner)
{
    // The name can come back as SHA256 only if the factory creates the derived class behind the
    // TScanner pointer.
    const TScannerClass make = ScannerClass<TNamedScanner>();
    std::unique_ptr<TScanner> scanner = make();
    EXPECT_EQ(scanner->GetName(), "SHA256");
}
