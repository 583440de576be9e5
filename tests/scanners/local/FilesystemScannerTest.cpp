/*
 * Runs the file system scan modes on small trees written to disk and checks the groups they form,
 * the hash cache, the log and the counts of files left out. Most tests write files under FRoot,
 * set options and call Scan, which selects a mode, walks the folders, drops files that can have no
 * match, prepares the rest in two passes and groups them by one of three roads. The engine, the
 * settings and the cache are reached through global functions and outlive a test, so SetUp puts
 * the settings back first and a hook set on the byte-by-byte scanner has to be cleared again.
 * Found looks into the engine's file list, so it describes the latest scan. Other tests go past
 * Scan and call AreSimilar on single pairs, or the zip functions directly.
 */
#include "EndToEndTestSupport.h"
#include "LocalScannerTestSupport.h"
#include "ZipFixtures.h"
#include "uAppData.h"
#include "uAppSettings.h"
#include "uFileGrouper.h"
#include "uParallel.h"
#include "uScanner.Filesystem.h"
#include "uScanner.Filesystem.Zip.h"
#include "uScanEngine.Intake.h"

#include <gtest/gtest.h>

#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QRegularExpression>

using namespace korvane::test;
using namespace local_test;

namespace {

// Repeatable noise from a 32-bit xorshift generator, one low byte per step. The same size and seed
// give the same bytes, which is how tests write copies without keeping the data; a shorter pattern
// is the beginning of a longer one with the same seed.
QByteArray Pattern(qsizetype ASize, int ASeed = 1)
{
    QByteArray data(ASize, Qt::Uninitialized);
    // The state must not start at zero, since xorshift would then stay at zero and fill the data
    // with zeros. The small seeds used here keep it far from that.
    std::uint32_t x = 88172645u + static_cast<std::uint32_t>(ASeed) * 7919u;
    for (qsizetype i = 0; i < ASize; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<char>(x);
    }
    return data;
}

using zip_fixtures::WithCrc;

// The CRC-32 of the whole array in one Update, by the program's own TCrc32. Tests use it to
// confirm that two contents made with WithCrc really collide, and as the value an archive entry
// must carry.
std::uint32_t Crc(const QByteArray& AData)
{
    TCrc32 crc;
    crc.Update(reinterpret_cast<const std::uint8_t*>(AData.constData()), static_cast<std::size_t>(AData.size()));
    return crc.Value();
}

// One member for WriteZip. Content has to live until the archive is closed, because libzip is
// given a pointer to it and no copy.
struct TZipMember
{
    const char* Name;
    QByteArray Content;
    // Sets the time and date in the member's central directory entry to zero after the archive is
    // written; its local header keeps what libzip wrote.
    bool BadDate = false;
};

// Writes the archive through libzip, then reads it back and patches the entries marked BadDate. It
// returns void because ASSERT macros need that; a failed one leaves this helper but not the test
// that called it.
void WriteZip(const QString& APath, const std::vector<TZipMember>& AMembers)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(APath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    for (const TZipMember& member : AMembers) {
        // The last argument, 0, leaves the buffer with the caller. libzip reads it during
        // zip_close, so AMembers must stay unchanged until then.
        zip_source_t* source = zip_source_buffer(zip, member.Content.constData(), static_cast<zip_uint64_t>(member.Content.size()), 0);
        const zip_int64_t index = zip_file_add(zip, member.Name, source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
    }
    // Nothing is on disk before zip_close succeeds, so the bytes can be read back only after it.
    ASSERT_EQ(zip_close(zip), 0);
    // libzip mends a date of 0, so the directory entry is patched by hand.
    QByteArray bytes = ReadFile(APath);
    for (const TZipMember& member : AMembers) {
        if (!member.BadDate)
            continue;
        // A central directory entry begins with PK 1 2, holds its time and date in the four bytes
        // at offset 12 and its name at offset 46. Overwriting four bytes with four keeps every
        // offset in the archive valid.
        for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4))
            if (bytes.mid(at + 46, qsizetype(std::strlen(member.Name))) == member.Name)
                bytes.replace(at + 12, 4, QByteArray(4, '\0'));
    }
    WriteFile(APath, bytes);
}

// Forces the pairwise road: every item in one bucket, each pair tested by the
// scanner's own similarity test.
class TPairwise final : public IFileBucketer, public IFileSimilarity
{
public:
    // Keeps a reference, so the scanner must outlive the adapter; in Scan both live until the
    // groups are built.
    explicit TPairwise(TScanner& AScanner) : FScanner(AScanner) {}
    // With one key for all, n files can cost up to n(n-1)/2 similarity tests, so this road suits
    // small trees.
    QStringList GetBucketKeys(const TFileInfo&) override { return {QStringLiteral("*")}; }
    bool AreSimilar(TFileInfo& A, TFileInfo& B) override { return FScanner.AreSimilar(A, B); }

private:
    TScanner& FScanner;
};

// The scanner's own keys and similarity, its keys asked as text: the road
// of every mode that has no binary keys.
class TTextKeys final : public IFileBucketer, public IFileSimilarity
{
public:
    explicit TTextKeys(TScanner& AScanner) : FScanner(AScanner) {}
    QStringList GetBucketKeys(const TFileInfo& AFile) override { return FScanner.GetBucketKeys(AFile); }
    bool AreSimilar(TFileInfo& A, TFileInfo& B) override { return FScanner.AreSimilar(A, B); }
    // Passes on the scanner's answer, so that on this road too equal keys count as proof just when
    // the scanner says they do.
    bool SimilarByBucketKey() const override { return FScanner.SimilarByBucketKey(); }

private:
    TScanner& FScanner;
};

using TGroups = std::vector<QStringList>;
// How Scan hands the items to the grouper: Keys gives it the scanner itself as bucketer and
// similarity test, the other two give it an adapter around the scanner. All roads must yield the
// same groups.
enum class TRoad { Keys, TextKeys, Pairwise };

class FilesystemScannerTest : public ::testing::Test
{
protected:
    // Starts from default settings, then turns off the filters that would drop temporary, hidden,
    // system or linked files. A file missing from a group is then down to the comparison, not to a
    // filter; MakeMixedTree depends on this for .hidden and link-to-a.
    void SetUp() override
    {
        StartLog();
        RegisterFilesystemScanModes(ScanEngine());
        AppSettings().ResetToDefaults(false);
        AppSettings().SetSkipTemporary(false);
        AppSettings().SetSkipSymbolicLinks(false);
        AppSettings().SetIncludeHidden(true);
        AppSettings().SetSkipSysFiles(false);
        // This mask also takes names without a dot: e1, hard-big and README turn up in the
        // expected groups.
        FConfig.IncludeMasks = "*.*";
    }

    // Makes AMode current and returns the engine's own scanner for it, initialized and prepared.
    // Tests that compare single pairs call this directly; Scan calls it anew each time, so
    // settings changed between two scans are in force for the second.
    TScannerLocal& Use(TComparisonMode AMode)
    {
        ScanEngine().SetScanMode(AMode);
        auto* scanner = dynamic_cast<TScannerLocal*>(ScanEngine().CurrentScanner());
        EXPECT_NE(scanner, nullptr);
        scanner->Initialize();
        PrepareScan(*scanner);
        return *scanner;
    }

    // The folder walk, the drops, the two preparation passes and the
    // grouping, as the engine runs them.
    TGroups Scan(TComparisonMode AMode, bool APairwise = false)
    {
        return Scan(AMode, APairwise ? TRoad::Pairwise : TRoad::Keys);
    }

    // Follows the engine's order of steps on the test's thread, with only the preparation run in
    // parallel. The result holds paths relative to FRoot, sorted within and across groups, so it
    // can be compared with a literal table.
    TGroups Scan(TComparisonMode AMode, TRoad ARoad)
    {
        TScannerLocal& scanner = Use(AMode);
        // Begins a new scan before the walk adds files. Tests scan the same tree several times and
        // expect the same groups, so nothing of the previous list may remain.
        ScanEngine().InitializeScan(FConfig);
        ScanEngine().Progress().SetStatus(ssScanFolders);
        WalkFolder(scanner, *scanner.GetFolderByName(FRoot));
        ScanEngine().Progress().SetStatus(ssAnalysing);
        ScanEngine().FilterByUUID();
        // Files of unequal size can be left out only when the mode asks for equal content. The
        // name mode must keep them: Report.PDF with one byte and a/report.pdf with two belong to
        // one group.
        if (scanner.ExactMatch())
            ScanEngine().FilterBySize();
        TFileList& files = ScanEngine().AllFiles();
        // The preliminary pass comes first because the second builds on it, and AnalyzeFiles says
        // whether a pass has work to do. In the parallel loop each index touches its own file
        // alone, and the list must not grow or shrink meanwhile.
        for (const bool preliminary : {true, false})
            if (scanner.AnalyzeFiles(files, preliminary))
                Parallel::ForEachIndex(files.size(), [&](std::size_t i) {
                    if (files[i]->NeedReprocessing())
                        files[i]->PrepareForComparison(scanner.ContentWork(), preliminary);
                });
        // Borrowed pointers: the engine's list keeps the files, and the groups built from these
        // items point to the same objects.
        std::vector<TFileInfo*> items;
        for (const auto& item : files)
            items.push_back(item.get());
        TPairwise pairwise(scanner);
        TTextKeys text(scanner);
        const auto groups = ARoad == TRoad::Pairwise ? TSimilarFilesGrouper::BuildGroups(items, pairwise, pairwise, nullptr)
                            : ARoad == TRoad::TextKeys ? TSimilarFilesGrouper::BuildGroups(items, text, text, nullptr)
                                                       : TSimilarFilesGrouper::BuildGroups(items, scanner, scanner, nullptr);
        ScanEngine().Progress().SetStatus(ssFinished);
        // Cuts the root and the slash after it from each full name, so FRoot + "/sub/e2" becomes
        // "sub/e2" and the expected tables do not depend on where the tree was made.
        TGroups result;
        for (const TDuplicateGroup& group : groups) {
            QStringList names;
            for (const TFileInfo* item : group.Files)
                names << item->FullName().mid(FRoot.size() + 1);
            // A file and a link to it are one object: either may stay.
            names.replaceInStrings(QRegularExpression("^link-to-a$"), "a.txt");
            // Sorted after the replacement above, since a changed name may belong at another place
            // in the list.
            names.sort();
            result.push_back(names);
        }
        // The order in which the grouper finds groups is not under test. Tables of expected groups
        // have to be written in this sorted order, capitals before small letters, as in README
        // before Report.PDF.
        std::sort(result.begin(), result.end());
        return result;
    }

    // Walks depth first: the files of the subfolders are handed in before those of the folder
    // itself. Each folder gets an intake of its own, and all of them feed the one engine.
    void WalkFolder(TScannerLocal& AScanner, TFolder& AFolder)
    {
        TWalkIntake intake(ScanEngine());
        // A folder refused here is left out with everything below it, since neither its subfolders
        // nor its files are asked for.
        if (!AScanner.CheckFolder(AFolder, ScanEngine().ScanSettings(), FHidden, intake))
            return;
        for (const auto& sub : AScanner.GetFolders(AFolder, intake))
            WalkFolder(AScanner, *sub);
        AScanner.ScanFolder(AFolder, false, intake);
    }

    // Searches the engine's list by exact full path and gives null for a file that is not in it,
    // such as one dropped for its unique size. The pointer belongs to that list, so take it anew
    // after another Scan.
    TFileInfo* Found(const QString& ARelative) const
    {
        for (const auto& item : ScanEngine().AllFiles())
            if (item->FullName() == FRoot + "/" + ARelative)
                return item.get();
        return nullptr;
    }

    // Copies, one-byte differences, empty and hidden files, links.
    void MakeMixedTree()
    {
        // Long enough to have content past the part a short hash reads, so big3.bin, which differs
        // in its last byte, can be told apart only by reading to the end.
        const QByteArray big = Pattern(300000);
        QByteArray bigLast = big;
        // Flipping a bit always changes the byte, whatever the pattern put there; assigning a
        // fixed value might not.
        bigLast[bigLast.size() - 1] = static_cast<char>(bigLast.back() ^ 1);
        WriteFile(FRoot + "/a.txt", "hello");
        WriteFile(FRoot + "/sub/a-copy.txt", "hello");
        WriteFile(FRoot + "/.hidden", "hello");
        // Five bytes, like "hello": it passes the size filter and has to be told apart by content.
        WriteFile(FRoot + "/b.txt", "hellp");
        WriteFile(FRoot + "/big1.bin", big);
        WriteFile(FRoot + "/sub/big2.bin", big);
        WriteFile(FRoot + "/big3.bin", bigLast);
        WriteFile(FRoot + "/e1", "");
        WriteFile(FRoot + "/sub/e2", "");
        // Its 20 bytes are shared by no other file in the tree, so the exact modes drop it before
        // reading it.
        WriteFile(FRoot + "/unique.txt", "only one of its size");
        ASSERT_TRUE(MakeSymlink(FRoot + "/a.txt", FRoot + "/link-to-a"));
        // Unlike the symbolic link, which stands for a.txt or is replaced by it, the hard link
        // stays in the group beside big1.bin.
        ASSERT_TRUE(MakeHardLink(FRoot + "/big1.bin", FRoot + "/hard-big"));
    }

    TScanConfig FConfig;
    std::atomic<bool> FHidden{false};
    // A new tree for each test, as the fixture is built anew each time. The path has no slash at
    // its end; the tests add it.
    QString FRoot = MakeTree();
};

// What an exact mode must find in MakeMixedTree. b.txt and big3.bin are absent although files of
// their size exist, and unique.txt because none does. Empty files count as equal to each other.
const TGroups MixedTreeGroups = {
    {".hidden", "a.txt", "sub/a-copy.txt"},
    {"big1.bin", "hard-big", "sub/big2.bin"},
    {"e1", "sub/e2"},
};

} // namespace

TEST_F(FilesystemScannerTest, RegisteredModes)
{
    // The audio decoders are linked in, so the music mode is always there.
    for (const TComparisonMode mode :
         {cmSHA256, cmBBB, cmFAST, cmMusic, cmFolderComparison, cmEmptyFolders, cmStandard})
        EXPECT_TRUE(ScanEngine().Registry().IsAvailableScanMode(mode)) << mode;
    for (const TComparisonMode mode : {cmITunes, cmPhotos})
        EXPECT_FALSE(ScanEngine().Registry().IsAvailableScanMode(mode)) << mode;
    // Use switches the engine's current mode, so each of these lines asks the scanner it has just
    // selected.
    EXPECT_EQ(Use(cmSHA256).GetName(), "SHA256 + File size");
    EXPECT_EQ(Use(cmBBB).GetSettingsInfo().SectionName, "BBB.Settings");
    EXPECT_EQ(Use(cmFAST).GetSettingsInfo().DataSectionName, "FAST.Settings.Data");
    EXPECT_FALSE(Use(cmFAST).SupportedFeatures().Contains(sfSkipXMP));
    EXPECT_TRUE(Use(cmSHA256).SupportedFeatures().Contains(sfScanArchives));
}

// Both content modes have to agree with the same table, once through their own keys and once
// through pair tests, so a fault in either the keys or the similarity test shows.
TEST_F(FilesystemScannerTest, ExactModesGroupTheSameContent)
{
    MakeMixedTree();
    for (const TComparisonMode mode : {cmSHA256, cmBBB}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(Scan(mode), MixedTreeGroups);
        EXPECT_EQ(Scan(mode, true), MixedTreeGroups);
    }
}

// Equal keys prove equal content as long as a key holds size and full hash. Once packets are
// skipped, files of different sizes may be alike, and the scanner has to answer that its keys are
// no proof.
TEST_F(FilesystemScannerTest, KeyedGroupingNeedsNoPairTests)
{
    MakeMixedTree();
    Scan(cmSHA256);
    EXPECT_TRUE(ScanEngine().CurrentScanner()->SimilarByBucketKey());
    // With the packet removal on, sizes no longer decide: pairs are tested.
    AppSettings().SetSkipXMP(true);
    // Scanned again so that the scanner is prepared with the changed setting before it is asked.
    Scan(cmSHA256);
    EXPECT_FALSE(ScanEngine().CurrentScanner()->SimilarByBucketKey());
}

TEST_F(FilesystemScannerTest, CachedHashesNeedNoShortHash)
{
    MakeMixedTree();
    EXPECT_EQ(Scan(cmSHA256), MixedTreeGroups);
    // Writes out the hashes still waiting, so that the second scan can find them.
    AppDataModule().Flush();
    // A second scan finds every shared-size file in the cache.
    EXPECT_EQ(Scan(cmSHA256), MixedTreeGroups);
    auto* big = dynamic_cast<TFileSHA256*>(Found("big1.bin"));
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(big->FullHashSlot(false).IsKnown());
    // The file of the second scan got its full hash from the cache. A short hash here would mean
    // that its beginning had been read again for nothing.
    EXPECT_FALSE(big->ShortHashSlot(false).IsSet());
}

// A file the short hash covers whole has its full hash then, and the cache
// keeps it like any other: a second scan need not read small files either.
TEST_F(FilesystemScannerTest, SmallFilesOfASharedSizeAreCachedToo)
{
    MakeMixedTree();
    EXPECT_EQ(Scan(cmSHA256), MixedTreeGroups);
    AppDataModule().Flush();
    // Asks the cache as a scan would: by path, size, both times and inode, taken from the scanned
    // item. It uses EXPECT and returns an empty string for a missing item, because ASSERT cannot
    // be used in a lambda that returns a value.
    const auto cached = [this](const QString& ARelative) {
        const auto* item = dynamic_cast<const TLocalFile*>(Found(ARelative));
        EXPECT_NE(item, nullptr) << ARelative.toStdString();
        if (!item)
            return QString();
        return AppDataModule().FindFileHash(item->FullName(), item->Size(),
                                            TFileTimeNs::FromNanoseconds(item->ModifiedNs()),
                                            TFileTimeNs::FromNanoseconds(item->ChangedNs()),
                                            static_cast<quint64>(item->Inode()));
    };
    // Hashes with Qt instead of the program's own code, so the cached text is checked against an
    // independent result in lower-case hex.
    const auto sha = [](const QByteArray& AData) {
        return QString::fromLatin1(QCryptographicHash::hash(AData, QCryptographicHash::Sha256).toHex());
    };
    // Two files with the same content are each found under their own path. a.txt is not asked for,
    // because link-to-a may be the item kept in its place.
    EXPECT_EQ(cached(".hidden"), sha("hello"));
    EXPECT_EQ(cached("sub/a-copy.txt"), sha("hello"));
    // b.txt matches nothing, yet it shares its size with others, was hashed for that and is cached
    // as well.
    EXPECT_EQ(cached("b.txt"), sha("hellp"));
    EXPECT_EQ(cached("big1.bin"), sha(Pattern(300000)));
    // Empty files are never cached.
    EXPECT_TRUE(cached("e1").isEmpty());
}

TEST_F(FilesystemScannerTest, NameOptionsCompareAsciiCaseOnly)
{
    WriteFile(FRoot + "/IMG.JPG", "picture");
    WriteFile(FRoot + "/x/img.jpg", "picture");
    WriteFile(FRoot + "/other.jpg", "picture");
    // The names are a capital and a small A with diaeresis in UTF-8. Their content is the same,
    // but the name option folds ASCII letters only, so the two must stay apart on both roads.
    WriteFile(FRoot + QString::fromUtf8("/\xC3\x84rger.txt"), "text!");
    WriteFile(FRoot + QString::fromUtf8("/y/\xC3\xA4rger.txt"), "text!");
    AppSettings().SetIncludeFileName(true);
    for (const bool pairwise : {false, true})
        EXPECT_EQ(Scan(cmSHA256, pairwise), (TGroups{{"IMG.JPG", "x/img.jpg"}}));
    AppSettings().SetIncludeFileName(false);
    // With names ignored the content alone counts: the three pictures form one group and the two
    // texts another.
    EXPECT_EQ(Scan(cmSHA256).size(), 2u);
}

// The SHA-256 mode buckets by size and full hash in binary; its text keys
// and the pairwise test find the same groups, around the short hash's length.
TEST_F(FilesystemScannerTest, BinaryKeysGroupAsTextKeysAndPairTestsDo)
{
    const QByteArray large = Pattern(200000, 3);
    QByteArray largeTail = large;
    largeTail[largeTail.size() - 1] = char(largeTail.back() ^ 1);  // differs after the short hash
    // Two bytes short of 128 KiB, to catch a mistake at the boundary between files the short hash
    // covers whole and longer ones.
    const QByteArray edge = Pattern(131070, 4);
    for (const char* name : {"s1", "s2", "s3"})
        WriteFile(FRoot + "/" + name, Pattern(5000, 1));
    // The same size as s1 to s3 but another seed, so a key made of the size alone would wrongly
    // pull it in.
    WriteFile(FRoot + "/s-other", Pattern(5000, 2));
    WriteFile(FRoot + "/l1", large);
    WriteFile(FRoot + "/l2", large);
    WriteFile(FRoot + "/l-tail", largeTail);
    WriteFile(FRoot + "/e1", edge);
    WriteFile(FRoot + "/e2", edge);
    WriteFile(FRoot + "/e-other", Pattern(131070, 5));
    const TGroups expected{{"e1", "e2"}, {"l1", "l2"}, {"s1", "s2", "s3"}};
    EXPECT_EQ(Scan(cmSHA256, TRoad::Keys), expected);
    EXPECT_EQ(Scan(cmSHA256, TRoad::TextKeys), expected);
    EXPECT_EQ(Scan(cmSHA256, TRoad::Pairwise), expected);
}

TEST_F(FilesystemScannerTest, PicturesDifferingInTheirPacketWithSkipXmp)
{
    const QByteArray body = Pattern(150000, 5);
    // The packets are 41 and 43 bytes long, so the files have 150041 and 150043 bytes and neither
    // size nor plain content matches. With the packets taken out, both are the same 150000 bytes.
    const QByteArray a = body.left(100) + "<?xpacket begin='1'?>A<?xpacket end='w'?>" + body.mid(100);
    const QByteArray b = body.left(100) + "<?xpacket begin='2'?>Bbb<?xpacket end='w'?>" + body.mid(100);
    WriteFile(FRoot + "/a.jpg", a);
    WriteFile(FRoot + "/b.jpg", b);
    // Each needs another item of its size to pass the unique-size drop.
    WriteFile(FRoot + "/a-size.bin", Pattern(a.size(), 6));
    WriteFile(FRoot + "/b-size.bin", Pattern(b.size(), 7));
    AppSettings().SetSkipXMP(true);
    for (const TComparisonMode mode : {cmSHA256, cmBBB}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(Scan(mode), (TGroups{{"a.jpg", "b.jpg"}}));
    }
    AppSettings().SetSkipXMP(false);
    // With packets counted again, each picture shares its size only with a filler of other
    // content, so no group is left.
    EXPECT_TRUE(Scan(cmSHA256).empty());
}

TEST_F(FilesystemScannerTest, FileNameMode)
{
    // Every file here has different content, so a group can come from the name alone.
    WriteFile(FRoot + "/Report.PDF", "1");
    WriteFile(FRoot + "/a/report.pdf", "22");
    WriteFile(FRoot + "/b/report.doc", "333");
    WriteFile(FRoot + "/README", "4");
    WriteFile(FRoot + "/c/readme", "55");
    WriteFile(FRoot + QString::fromUtf8("/\xC3\x84.txt"), "6");
    WriteFile(FRoot + QString::fromUtf8("/d/\xC3\xA4.txt"), "7");
    for (const bool pairwise : {false, true}) {
        // Without the extension report.doc joins the two PDF names; with it, it drops out. The
        // names in UTF-8 differ in the case of a non-ASCII letter and form no group either way,
        // and README shows that a name without an extension works under both settings.
        AppSettings().SetIncludeExtension(false);
        EXPECT_EQ(Scan(cmFAST, pairwise), (TGroups{{"README", "c/readme"}, {"Report.PDF", "a/report.pdf", "b/report.doc"}}));
        AppSettings().SetIncludeExtension(true);
        EXPECT_EQ(Scan(cmFAST, pairwise), (TGroups{{"README", "c/readme"}, {"Report.PDF", "a/report.pdf"}}));
    }
}

TEST_F(FilesystemScannerTest, ByteByByteRemembersOnlyDifferences)
{
    // Equal size, equal CRC-32, different content.
    const QByteArray one = WithCrc(Pattern(100000, 1), 0x12345678);
    const QByteArray two = WithCrc(Pattern(100000, 2), 0x12345678);
    ASSERT_NE(one, two);
    ASSERT_EQ(Crc(one), Crc(two));
    WriteFile(FRoot + "/one", one);
    WriteFile(FRoot + "/one-copy", one);
    WriteFile(FRoot + "/two", two);
    WriteFile(FRoot + "/two-copy", two);
    EXPECT_EQ(Scan(cmBBB), (TGroups{{"one", "one-copy"}, {"two", "two-copy"}}));
    auto* a = dynamic_cast<TFileBBB*>(Found("one"));
    auto* b = dynamic_cast<TFileBBB*>(Found("two"));
    ASSERT_TRUE(a && b);
    // Each was read to its end when the scan compared it with its copy, which is when a CRC
    // becomes known.
    ASSERT_TRUE(a->CrcKnown(false) && b->CrcKnown(false));
    EXPECT_EQ(a->Crc(false), b->Crc(false));
    // The equal CRCs must not settle the matter: the bytes decide, and they differ.
    EXPECT_FALSE(ScanEngine().CurrentScanner()->AreSimilar(*a, *b));
}

TEST_F(FilesystemScannerTest, ByteByByteDifferenceInTheLastByte)
{
    QByteArray last = Pattern(200000, 3);
    WriteFile(FRoot + "/x", last);
    last[last.size() - 1] = static_cast<char>(last.back() ^ 0x40);
    WriteFile(FRoot + "/y", last);
    QByteArray first = Pattern(200000, 3);
    first[0] = static_cast<char>(first[0] ^ 1);
    WriteFile(FRoot + "/z", first);
    TScannerLocal& scanner = Use(cmBBB);
    TDirRecord record;
    ASSERT_EQ(LocalDirectory::ReadRecord(FRoot + "/x", record), 0);
    // Items are built straight from a directory record, without a walk, so no analysis has touched
    // them and no CRC is known at first. The record is reused, so each item is made before the
    // next ReadRecord.
    TFileBBB bx(FRoot + "/", record);
    ASSERT_EQ(LocalDirectory::ReadRecord(FRoot + "/y", record), 0);
    TFileBBB by(FRoot + "/", record);
    ASSERT_EQ(LocalDirectory::ReadRecord(FRoot + "/z", record), 0);
    TFileBBB bz(FRoot + "/", record);
    EXPECT_FALSE(scanner.AreSimilar(bx, by));
    EXPECT_TRUE(bx.CrcKnown(false) && by.CrcKnown(false));  // read to the end
    EXPECT_NE(bx.Crc(false), by.Crc(false));
    // z differs from y in its first byte. The CRC of y known from the comparison before must not
    // be taken as a reason to read z to the end.
    EXPECT_FALSE(scanner.AreSimilar(bz, by));
    EXPECT_FALSE(bz.CrcKnown(false));  // stopped after the first block
    // An unreadable file is like nothing; why it could not be read is
    // logged once, and it is not tried again.
    ASSERT_TRUE(QFile::remove(FRoot + "/z"));
    // Only text logged after this point is counted, so earlier lines cannot affect the result.
    const qsizetype mark = LogText().size();
    // Even compared with itself the file is not similar, since content that cannot be read proves
    // nothing.
    EXPECT_FALSE(scanner.AreSimilar(bz, bz));
    EXPECT_FALSE(scanner.AreSimilar(bz, by));
    EXPECT_TRUE(bz.Unreadable());
    EXPECT_FALSE(bz.Ready());
    EXPECT_EQ(LogText().mid(mark).count(QStringLiteral("Error comparing file: ") + FRoot + "/z"), 1);
}

// A pair that differs midway keeps no CRC; the CRC a later comparison keeps
// still covers every block of the content.
TEST_F(FilesystemScannerTest, ByteByByteCrcCoversTheWholeContent)
{
    const QByteArray x = Pattern(600000, 5);
    QByteArray w = x;
    w[100000] = static_cast<char>(w[100000] ^ 0x10);  // in the second block, far from the end
    WriteFile(FRoot + "/x", x);
    WriteFile(FRoot + "/x-copy", x);
    WriteFile(FRoot + "/w", w);
    TScannerLocal& scanner = Use(cmBBB);
    // Each call makes a fresh item with no CRC, so what is known later comes from the comparisons
    // in this test.
    const auto item = [this](const char* AName) {
        TDirRecord record;
        EXPECT_EQ(LocalDirectory::ReadRecord(FRoot + "/" + AName, record), 0);
        return std::make_unique<TFileBBB>(FRoot + "/", record);
    };
    const auto bx = item("x");
    const auto bw = item("w");
    const auto copy = item("x-copy");
    // Leaves bx half read. If that unfinished CRC were kept or continued, the next comparison
    // would give a wrong value for x.
    EXPECT_FALSE(scanner.AreSimilar(*bx, *bw));
    EXPECT_FALSE(bx->CrcKnown(false) || bw->CrcKnown(false));
    EXPECT_TRUE(scanner.AreSimilar(*bx, *copy));
    ASSERT_TRUE(bx->CrcKnown(false) && copy->CrcKnown(false));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(x.constData());
    // Checked with zlib over the bytes in memory, independent of how the scanner cut its reads
    // into blocks.
    EXPECT_EQ(bx->Crc(false), ::crc32_z(0, bytes, static_cast<std::size_t>(x.size())));
    EXPECT_EQ(copy->Crc(false), bx->Crc(false));
}

// ---- Byte-by-byte comparison of one pair ------------------------------------

namespace {

// What another program does to the second file of a pair once a comparison
// has read its first block.
enum class TMeddle { None, Rewrite, RewriteTimesPutBack, Remove, Link, Grow, Shrink };

// One row of the pair test: the two contents, what happens to the second file meanwhile, and what
// must come of it. SecondLeftOut and CrcsKept are never both set, as a file left out keeps no CRC.
struct TPairCase
{
    const char* Name;
    QByteArray First;
    QByteArray Second;
    TMeddle Meddle;
    bool Similar;
    bool SecondLeftOut;   // as changed during the scan
    bool CrcsKept;        // both read to their end, unchanged
};

// A time long past, so that a write now always moves the modification time.
void AgeFile(const QString& APath)
{
    // The first value is the access time, the second the modification time. The change time cannot
    // be set this way; the system moves it to the present with this very call.
    const timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(APath).constData(), times, 0), 0);
}

// Changes the file at APath once, as another process would. It runs inside the read hook, in the
// middle of a comparison. Removal, another name and cutting short are done by path; the two
// rewrites and the growth share the write at the end.
void Meddle(TMeddle AMeddle, const QString& APath)
{
    const QByteArray path = QFile::encodeName(APath);
    switch (AMeddle) {
    case TMeddle::None:
        return;
    case TMeddle::Remove:
        ASSERT_EQ(::unlink(path.constData()), 0);
        return;
    // A new hard link leaves content, size and modification time alone but raises the link count
    // and moves the change time, which is enough for the file to count as changed.
    case TMeddle::Link:
        ASSERT_EQ(::link(path.constData(), path + "-another-name"), 0);
        return;
    // Below the 200000 bytes of the test files, so the comparison misses content that was there
    // when the file was listed.
    case TMeddle::Shrink:
        ASSERT_EQ(::truncate(path.constData(), 150000), 0);
        return;
    default:
        break;
    }
    // Taken before the write, because it supplies both the old end of the file and the times to
    // put back.
    struct stat before {};
    ASSERT_EQ(::stat(path.constData(), &before), 0);
    // Opened without truncation or creation, so the same inode is altered in place and only times,
    // and for growth the size, can give the change away.
    const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // In the part already read: the comparison saw the bytes as they were.
    const bool grow = AMeddle == TMeddle::Grow;
    // Growth writes at the old end, from 200000 to 200008 bytes. A rewrite hits offset 1000 and
    // keeps the size.
    EXPECT_EQ(::pwrite(fd, "XXXXXXXX", 8, grow ? before.st_size : 1000), 8);
    ::close(fd);
    if (AMeddle == TMeddle::RewriteTimesPutBack) {
        // Only the change time tells now; a clock tick for it to move.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    }
}

std::vector<TPairCase> PairCases()
{
    const QByteArray base = Pattern(200000, 9);  // a first block and a shorter second one
    QByteArray early = base;
    early[0] = static_cast<char>(early[0] ^ 1);
    QByteArray late = base;
    late[late.size() - 1] = static_cast<char>(late.back() ^ 1);
    // First blocks of one CRC-32 but other bytes, the rest alike.
    const QByteArray head = WithCrc(Pattern(static_cast<qsizetype>(FileHash::CrcBlockSize) - 4, 1), 0xFEEDF00D);
    // WithCrc adds four bytes to reach the wanted CRC, so the pattern is four shorter and each
    // head fills exactly one CrcBlockSize.
    const QByteArray twin = WithCrc(Pattern(static_cast<qsizetype>(FileHash::CrcBlockSize) - 4, 2), 0xFEEDF00D);
    const QByteArray rest = base.mid(static_cast<qsizetype>(FileHash::CrcBlockSize));
    // The three flags in each row are Similar, SecondLeftOut and CrcsKept. A difference in the
    // first byte keeps no CRC because the heads already differ and neither file is read on; one in
    // the last byte keeps both because both were read to their end. The heads with one CRC get as
    // far as comparing bytes and stop there.
    return {
        {"equal", base, base, TMeddle::None, true, false, true},
        {"differ in the first byte", base, early, TMeddle::None, false, false, false},
        {"differ in the last byte", base, late, TMeddle::None, false, false, true},
        {"first blocks of one CRC", head + rest, twin + rest, TMeddle::None, false, false, false},
        {"rewritten during the read", base, base, TMeddle::Rewrite, false, true, false},
        {"rewritten, its times put back", base, base, TMeddle::RewriteTimesPutBack, false, true, false},
        {"removed during the read", base, base, TMeddle::Remove, false, true, false},
        {"given another name during the read", base, base, TMeddle::Link, false, true, false},
        {"grown during the read", base, base, TMeddle::Grow, false, true, false},
        {"cut short during the read", base, base, TMeddle::Shrink, false, true, false},
    };
}

} // namespace

// Each pair as the comparison of a scan meets it, its files listed first.
// Two files are similar only when every byte agrees and both are still the
// files listed once their reads end: one changed or removed meanwhile is
// left out with a word, counted, and keeps no CRC.
TEST_F(FilesystemScannerTest, ByteByBytePairs)
{
    TScannerLocal& scanner = Use(cmBBB);
    const QString changed = QStringLiteral("File skipped (changed during the scan): ");
    for (const TPairCase& c : PairCases()) {
        SCOPED_TRACE(c.Name);
        // A new folder for each row, since some rows leave behind a removed, resized or doubly
        // linked file.
        const QString folder = MakeTree();
        WriteFile(folder + "/a", c.First);
        WriteFile(folder + "/b", c.Second);
        // Done before the records are read below, so the listed modification time is the old one
        // and a later rewrite is sure to differ from it.
        AgeFile(folder + "/a");
        AgeFile(folder + "/b");
        const auto item = [&folder](const char* AName) {
            TDirRecord record;
            EXPECT_EQ(LocalDirectory::ReadRecord(folder + "/" + AName, record), 0);
            return std::make_unique<TFileBBB>(folder + "/", record);
        };
        const auto a = item("a");
        const auto b = item("b");
        // Starts the counts of files left out afresh; several rows in a row leave one out, and
        // each expects a count of 1.
        ScanEngine().InitializeScan(FConfig);
        // The analysis reads the first blocks.
        ScanEngine().Progress().SetStatus(ssAnalysing);
        for (TFileBBB* file : {a.get(), b.get()}) {
            // Marks the item as Scan expects it for preparation, which handles only files with
            // this flag.
            file->SetNeedReprocessing(true);
            file->PrepareForComparison(TestWork(), true);
            EXPECT_TRUE(file->HeadKnown());
        }
        ScanEngine().Progress().SetStatus(ssComparing);
        bool meddled = false;
        // Installed after the analysis, so its reads do not trigger it. std::exchange lets the
        // change happen once, at the first read of b by the comparison. In rows without a change,
        // meddled still records that b was read at all.
        TScannerBBB::SetReadHook([&](const TFileBBB& AItem, std::int64_t) {
            if (&AItem == b.get() && !std::exchange(meddled, true))
                Meddle(c.Meddle, folder + "/b");
        });
        const qsizetype mark = LogText().size();
        EXPECT_EQ(scanner.AreSimilar(*a, *b), c.Similar);
        // Cleared at once, because the hook holds references to variables of this loop pass and
        // would outlive them.
        TScannerBBB::SetReadHook(nullptr);
        // Only first blocks of one CRC are compared.
        EXPECT_EQ(meddled, a->Head() == b->Head());
        EXPECT_EQ(b->Unreadable(), c.SecondLeftOut);
        EXPECT_FALSE(a->Unreadable());
        EXPECT_EQ(LogText().mid(mark).count(changed + folder + "/b"), c.SecondLeftOut ? 1 : 0);
        const TScanLeftOut leftOut = ScanEngine().LeftOut();
        const auto counted = std::find_if(leftOut.Causes.begin(), leftOut.Causes.end(), [](const TLeftOutCause& AC) {
            return AC.Cause == QStringLiteral("File skipped (changed during the scan)");
        });
        EXPECT_EQ(counted != leftOut.Causes.end() ? counted->Count : 0, c.SecondLeftOut ? 1 : 0);
        EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, c.SecondLeftOut ? 1 : 0);
        EXPECT_EQ(a->CrcKnown(false) && b->CrcKnown(false), c.CrcsKept);
        // The check before this one passes when either CRC is unknown; this one makes sure that it
        // is the changed file that has none.
        EXPECT_FALSE(c.SecondLeftOut && b->CrcKnown(false));
        // A file left out is like no other from then on, even unchanged again.
        if (c.SecondLeftOut) {
            EXPECT_FALSE(scanner.AreSimilar(*b, *b));
        }
        ScanEngine().Progress().SetStatus(ssFinished);
    }
}

// The first blocks, read once per file by the analysis, keep files of one
// size apart: among many files of one size that differ early, each is read
// once (its first block) and only the copies are compared; the groups are
// those of the contents.
TEST_F(FilesystemScannerTest, ByteByByteReadsFilesOfOneSizeOnceEach)
{
    // The files get seeds 100 to 219, so f007 has seed 107 and f042 seed 142, which the two copies
    // below repeat.
    constexpr int Files = 120;
    for (int i = 0; i < Files; ++i)
        WriteFile(FRoot + QStringLiteral("/f%1").arg(i, 3, 10, QLatin1Char('0')), Pattern(100000, 100 + i));
    WriteFile(FRoot + "/copy-of-f007", Pattern(100000, 107));
    WriteFile(FRoot + "/copy-of-f042", Pattern(100000, 142));
    // The analysis prepares files in parallel, so the hook may be called from several threads at
    // once.
    std::mutex lock;
    std::map<QString, int> firstBlocks;
    TScannerBBB::SetReadHook([&](const TFileBBB& AItem, std::int64_t ARead) {
        // Counts just the calls that report exactly one block read, so reads further into a file
        // do not add to the number.
        if (ARead != static_cast<std::int64_t>(FileHash::CrcBlockSize))
            return;
        const std::lock_guard guard(lock);
        ++firstBlocks[AItem.Name()];
    });
    for (const TRoad road : {TRoad::Keys, TRoad::TextKeys}) {
        firstBlocks.clear();
        EXPECT_EQ(Scan(cmBBB, road), (TGroups{{"copy-of-f007", "f007"}, {"copy-of-f042", "f042"}}));
        // 122 names: every file, copies included, had its first block read on this road.
        ASSERT_EQ(firstBlocks.size(), std::size_t(Files + 2));
        // The ending fits the copies too, so four files expect two reads, one by the analysis and
        // one by the comparison. The other 118 expect the single read of the analysis.
        for (const auto& [name, reads] : firstBlocks)
            EXPECT_EQ(reads, name.endsWith("f007") || name.endsWith("f042") ? 2 : 1) << name.toStdString();
    }
    // The hook refers to the mutex and the map of this test, so it must be gone before they are.
    TScannerBBB::SetReadHook(nullptr);
}

// ---- Archive members ---------------------------------------------------------

TEST_F(FilesystemScannerTest, ArchiveMembersGroupWithFiles)
{
    AppSettings().SetScanArchives(true);
    const QByteArray content = Pattern(70000, 8);
    // Covers three cases at once: an extension in capitals, an entry that is only a folder and
    // yields no item, and a zip inside a zip, which counts as plain bytes and is not opened.
    WriteZip(FRoot + "/Photos.ZIP", {{"a/b.txt", content}, {"a/", ""}, {"inner.zip", "not opened"}});
    WriteFile(FRoot + "/elsewhere/b.txt", content);
    WriteZip(FRoot + "/one.zip", {{"same.txt", "same member"}});
    WriteZip(FRoot + "/two.zip", {{"same.txt", "same member"}});
    WriteFile(FRoot + "/copy-of-inner.zip", "not opened");
    EXPECT_EQ(Scan(cmSHA256), (TGroups{{"Photos.ZIP/a/b.txt", "elsewhere/b.txt"},
                                       {"Photos.ZIP/inner.zip", "copy-of-inner.zip"},
                                       {"one.zip/same.txt", "two.zip/same.txt"}}));
    auto* member = dynamic_cast<TFileCRC32*>(Found("Photos.ZIP/a/b.txt"));
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->Archive(), FRoot + "/Photos.ZIP");
    // The folder part within the archive, with its slash at the end and without the file name.
    EXPECT_EQ(member->PathInArchive(), "a/");
    EXPECT_EQ(member->GetAttributeValue(atURL).toString(), FRoot + "/Photos.ZIP");
    EXPECT_TRUE(member->Exists());
}

TEST_F(FilesystemScannerTest, EqualCrcIsNoProofForMembers)
{
    AppSettings().SetScanArchives(true);
    // Both contents are 5004 bytes long and share a CRC. An archive's directory gives size and CRC
    // without unpacking, so these two alone would wrongly join pack.zip/one with two.
    const QByteArray one = WithCrc(Pattern(5000, 1), 0xCAFEBABE);
    const QByteArray two = WithCrc(Pattern(5000, 2), 0xCAFEBABE);
    WriteZip(FRoot + "/pack.zip", {{"one", one}});
    WriteFile(FRoot + "/two", two);
    WriteFile(FRoot + "/one-copy", one);
    EXPECT_EQ(Scan(cmSHA256), (TGroups{{"one-copy", "pack.zip/one"}}));
}

TEST_F(FilesystemScannerTest, DamagedArchiveLosesNothing)
{
    AppSettings().SetScanArchives(true);
    // Begins like a local file header but has no end record, so it is taken for an archive by name
    // and refused on reading. The files after it show that the walk goes on.
    const QByteArray garbage = "PK\x03\x04 this is not really a zip archive at all";
    WriteFile(FRoot + "/bad.zip", garbage);
    WriteFile(FRoot + "/bad-copy.bin", garbage);
    WriteFile(FRoot + "/z1.txt", "next file");
    WriteFile(FRoot + "/z2.txt", "next file");
    EXPECT_EQ(Scan(cmSHA256), (TGroups{{"bad-copy.bin", "bad.zip"}, {"z1.txt", "z2.txt"}}));
    EXPECT_TRUE(LogText().contains("Archive skipped (damaged): " + FRoot + "/bad.zip: no end of central directory"));
}

TEST_F(FilesystemScannerTest, MembersSharingACrcAreGroupedByTheirContent)
{
    // Members of one size: copies of one content, contents that share one
    // CRC and nothing else, and pairs; the groups are what the contents
    // written say, on every road of the comparison.
    AppSettings().SetScanArchives(true);
    std::vector<zip_fixtures::TMember> members;
    std::map<QByteArray, QStringList> byContent;
    // Feeds the archive and the expected groups from one call, so the expectation follows from the
    // contents written and not from a table kept by hand.
    const auto add = [&](const QByteArray& AName, const QByteArray& AContent) {
        members.push_back({AName, AContent});
        byContent[AContent] << "pack.zip/" + QString::fromUtf8(AName);
    };
    for (int i = 0; i < 40; ++i)
        add("same/" + QByteArray::number(i), Pattern(300, 1));
    // 296 bytes and the four that WithCrc adds make 300, the size of all other members. These 30
    // differ from each other, so none may appear in a group.
    for (int i = 0; i < 30; ++i)
        add("crc/" + QByteArray::number(i), WithCrc(Pattern(296, 100 + i), 0xC0FFEE00u));
    // i / 2 gives each seed to two neighbours: 0 and 1 get 200, 2 and 3 get 201, which makes ten
    // pairs.
    for (int i = 0; i < 20; ++i)
        add("pair/" + QByteArray::number(i), Pattern(300, 200 + i / 2));
    ASSERT_TRUE(zip_fixtures::WriteArchive(FRoot + "/pack.zip", members));
    WriteFile(FRoot + "/outside.bin", Pattern(300, 1));
    byContent[Pattern(300, 1)] << "outside.bin";
    const TGroups expected = e2e_test::SharedGroups(byContent);
    // The 40 copies with outside.bin make one group and the pairs make ten. The check guards the
    // test itself, so that a mistake in its setup cannot pass as agreement.
    ASSERT_EQ(expected.size(), 11u);
    for (const TRoad road : {TRoad::Keys, TRoad::TextKeys, TRoad::Pairwise})
        EXPECT_EQ(Scan(cmSHA256, road), expected) << static_cast<int>(road);
}

TEST_F(FilesystemScannerTest, ListingReadsTheZip64FieldsTheEntryMasks)
{
    // One stored member whose directory entry masks its compressed size and
    // its offset; the zip64 field holds those two, in that order.
    const QByteArray content = "zip64 member";
    QByteArray zip;
    // Appends the lowest ABytes bytes of the value, lowest byte first, as zip stores its numbers.
    const auto put = [&zip](std::uint64_t AValue, int ABytes) {
        for (int i = 0; i < ABytes; ++i)
            zip.append(static_cast<char>((AValue >> (8 * i)) & 0xFF));
    };
    const std::uint32_t crc = Crc(content);
    const auto size = static_cast<std::uint64_t>(content.size());
    // The local header: a stored member with its true sizes, 5 bytes of name and no extra field.
    // It takes 30 bytes, so with the name and 12 bytes of content the directory begins at 47.
    put(0x04034b50, 4), put(45, 2), put(0, 2), put(0, 2), put(0x21, 4), put(crc, 4), put(size, 4), put(size, 4);
    put(5, 2), put(0, 2);
    zip += "a.txt" + content;
    const auto directoryAt = static_cast<std::uint64_t>(zip.size());
    put(0x02014b50, 4), put(45, 2), put(45, 2), put(0, 2), put(0, 2), put(0x21, 4), put(crc, 4);
    // All ones in the compressed size says that the value is in the zip64 field. The uncompressed
    // size stays plain, so the field must not be read as if it began with that one. The extra
    // field length is 20: a 4-byte head and two 8-byte values.
    put(0xFFFFFFFFu, 4), put(size, 4), put(5, 2), put(20, 2), put(0, 2), put(0, 2), put(0, 2), put(0, 4);
    put(0xFFFFFFFFu, 4);
    zip += "a.txt";
    // Holds the masked values only: compressed size 12, then offset 0. A reader that expected the
    // uncompressed size first would take 12 for that and 0 for the compressed size.
    put(0x0001, 2), put(16, 2), put(size, 8), put(0, 8);
    const auto directorySize = static_cast<std::uint64_t>(zip.size()) - directoryAt;
    // The end record, with one entry on this disk and in total, then the size and place of the
    // directory.
    put(0x06054b50, 4), put(0, 2), put(0, 2), put(1, 2), put(1, 2), put(directorySize, 4), put(directoryAt, 4);
    put(0, 2);
    WriteFile(FRoot + "/big.zip", zip);

    const std::vector<TZipEntry> entries = ZipArchive::ListEntries(FRoot + "/big.zip", TListedFile{});
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Size, size);
    EXPECT_EQ(entries[0].CompressedSize, size);
    EXPECT_EQ(entries[0].LocalOffset, 0u);
    AppSettings().SetScanArchives(true);
    WriteFile(FRoot + "/a.txt", content);
    EXPECT_EQ(Scan(cmSHA256), (TGroups{{"a.txt", "big.zip/a.txt"}}));
}

// A directory larger than any archive of real files needs is refused before
// it is read (a sparse file holds one of 65 MB here, zeros that would all be
// read into memory otherwise), and a listing ends when it is stopped.
TEST_F(FilesystemScannerTest, AListingIsBoundedAndHearsAStop)
{
    const QString huge = FRoot + "/huge.zip";
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One MiB over the limit, so the size alone is the reason for the refusal.
        const qint64 directorySize = static_cast<qint64>(ZipArchive::MaxDirectorySize) + (1 << 20);
        ASSERT_TRUE(file.resize(directorySize));
        ASSERT_TRUE(file.seek(directorySize));
        QByteArray end;
        // An end record of 22 bytes that declares one entry and a directory from offset 0 up to
        // the record itself. That range lies within the file, so a check of bounds alone would let
        // it through.
        for (const auto& [value, bytes] : std::initializer_list<std::pair<std::uint64_t, int>>{
                 {0x06054b50, 4}, {0, 2}, {0, 2}, {1, 2}, {1, 2}, {std::uint64_t(directorySize), 4}, {0, 4}, {0, 2}})
            for (int i = 0; i < bytes; ++i)
                end.append(static_cast<char>((value >> (8 * i)) & 0xFF));
        ASSERT_EQ(file.write(end), end.size());
    }
    // Caught by hand rather than with EXPECT_THROW, because the reason in the exception is checked
    // too.
    try {
        ZipArchive::ListEntries(huge, TListedFile{});
        ADD_FAILURE() << "listed";
    } catch (const ZipArchive::EZipDamaged& e) {
        EXPECT_TRUE(e.Reason().contains("larger than 64 MB")) << e.Reason().toStdString();
    }

    std::vector<zip_fixtures::TMember> members;
    for (int i = 0; i < 10000; ++i)
        members.push_back({"m" + QByteArray::number(i), QByteArray::number(i)});
    ASSERT_TRUE(zip_fixtures::WriteArchive(FRoot + "/many.zip", members));
    int asked = 0;
    // The callback says no the first time and yes the second, so the listing is under way when it
    // is stopped.
    EXPECT_THROW(ZipArchive::ListEntries(FRoot + "/many.zip", TListedFile{}, [&asked] { return ++asked > 1; }),
                 ZipArchive::EZipStopped);
    EXPECT_EQ(asked, 2) << "asked once before the directory is read and once a few thousand entries in";
    EXPECT_EQ(ZipArchive::ListEntries(FRoot + "/many.zip", TListedFile{}, [] { return false; }).size(), 10000u);
}

// What a member is now, as the check before an action asks: the archive as
// it is then, listed again whenever its file changed (a member deleted, the
// archive rewritten in place with its time put back).
TEST_F(FilesystemScannerTest, AMemberIsLookedUpInTheArchiveAsItIsNow)
{
    const QString archive = FRoot + "/pack.zip";
    // Takes the archive's state from stat at the moment of the call: device, inode and size, then
    // modification and change time in nanoseconds. It is called anew for each lookup, so a change
    // made in between is seen.
    const auto now = [&archive] {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(archive).constData(), &st), 0);
        return ZipArchive::TArchiveState{TListedFile{st.st_dev, st.st_ino, st.st_size, false},
                                         st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                                         st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
    };
    ASSERT_TRUE(zip_fixtures::WriteArchive(archive, {{"a.txt", "first a"}, {"b.txt", "first b"}}));
    const std::optional<ZipArchive::TMemberNow> a = ZipArchive::MemberNow(archive, now(), "a.txt");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->Size, 7u);
    EXPECT_EQ(a->Crc32, Crc("first a"));
    // A missing name gives an empty optional, not an error.
    EXPECT_FALSE(ZipArchive::MemberNow(archive, now(), "c.txt").has_value());

    ZipArchive::DeleteEntry(archive, "b.txt");
    EXPECT_FALSE(ZipArchive::MemberNow(archive, now(), "b.txt").has_value());
    EXPECT_TRUE(ZipArchive::MemberNow(archive, now(), "a.txt").has_value());

    // Another archive of the same size written into the same file, its
    // modification time put back: only its change time tells.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(archive).constData(), &before), 0);
    // Same name and content length as the member left in pack.zip, so the two archives should be
    // equally long; the assertion on the size confirms it.
    ASSERT_TRUE(zip_fixtures::WriteArchive(FRoot + "/other.zip", {{"a.txt", "other a"}}));
    const QByteArray other = ReadFile(FRoot + "/other.zip");
    ASSERT_EQ(other.size(), before.st_size);
    {
        // Opened for reading and writing, which does not truncate, and written from the start: the
        // file keeps its inode and length.
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(other), other.size());
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(archive).constData(), times, 0), 0);
    // Confirms that the file was not replaced. Inode, size and modification time are now as
    // before, so a remembered listing compared without the change time would still give the CRC of
    // "first a".
    ASSERT_EQ(now().Listed.Inode, before.st_ino);
    EXPECT_EQ(ZipArchive::MemberNow(archive, now(), "a.txt")->Crc32, Crc("other a"));
}

namespace {

// The central directory entry AIndex of a small archive: where it begins.
qsizetype CentralEntryAt(const QByteArray& AZip, int AIndex)
{
    // Finds entries by their signature, going on four bytes past the last hit, and gives -1 when
    // there are fewer than AIndex + 1. It relies on the signature not occurring in the members'
    // data.
    qsizetype at = AZip.indexOf("PK\x01\x02");
    for (int i = 0; i < AIndex && at >= 0; ++i)
        at = AZip.indexOf("PK\x01\x02", at + 4);
    return at;
}

// Overwrites four bytes in place, lowest first. The array must already reach past AAt + 3.
void Put32(QByteArray& AZip, qsizetype AAt, std::uint32_t AValue)
{
    for (int i = 0; i < 4; ++i)
        AZip[AAt + i] = static_cast<char>((AValue >> (8 * i)) & 0xFF);
}

// Empty when the archive could not be written. For the damaged-archive test that is the sign to
// skip, not to fail.
QByteArray ArchiveBytes(const QString& APath, const std::vector<zip_fixtures::TMember>& AMembers)
{
    return zip_fixtures::WriteArchive(APath, AMembers) ? ReadFile(APath) : QByteArray();
}

// One way an archive can be wrong. Make builds its bytes, using the scratch path if it needs
// libzip, and Reason is the text the log must give after the archive's path.
struct TDamage
{
    const char* Name;
    // The archive's bytes, made with the help of a scratch file.
    std::function<QByteArray(const QString& AScratch)> Make;
    const char* Reason;
};

const TDamage Damages[] = {
    {"MembersOverlap", [](const QString&) { return zip_fixtures::OverlappingArchive(64 << 10, 100); },
     "members overlap"},
    {"DataBeyondTheArchive",
     [](const QString& AScratch) {
         QByteArray zip = ArchiveBytes(AScratch, {{"a.bin", Pattern(1000, 3)}});
         // Declares about 16 MB of data where the archive holds 1000 bytes. Offset 20 of a central
         // entry is its compressed size and offset 24 its uncompressed size.
         Put32(zip, CentralEntryAt(zip, 0) + 20, 0x00FFFFFF);  // compressed size
         return zip;
     },
     "a member's data lies beyond the archive's data"},
    {"StoredSizesDiffer",
     [](const QString& AScratch) {
         QByteArray zip = ArchiveBytes(AScratch, {{"a.bin", Pattern(1000, 3)}});
         // A stored member is not compressed, so its two sizes must agree; 1001 against 1000 is
         // the smallest difference.
         Put32(zip, CentralEntryAt(zip, 0) + 24, 1001);  // uncompressed size
         return zip;
     },
     "a stored member declares another size than its data"},
    {"DeclaresABomb",
     [](const QString& AScratch) {
         QByteArray zip = ArchiveBytes(AScratch, {{"a.bin", QByteArray(64 << 10, '\0'), ZIP_CM_DEFLATE}});
         // Nearly 4 GiB from an archive of a few hundred bytes. The value stays below 0xFFFFFFFF,
         // which would mean that the size is in a zip64 field.
         Put32(zip, CentralEntryAt(zip, 0) + 24, 0xFFFFFFF0u);
         return zip;
     },
     "its members would expand to more than 1032 times its size"},
    {"IsABomb",
     [](const QString& AScratch) {
         // Honest members, beyond what deflate could give: bzip2 makes 48
         // bytes of 8 MiB of zeros.
         if (!zip_compression_method_supported(ZIP_CM_BZIP2, 1))
             return QByteArray();
         // Two members of 8 MiB make 16 MiB. At 1032 to one that would take an archive of some
         // 16000 bytes, and this one is far smaller, although its declared sizes are true.
         return ArchiveBytes(AScratch, {{"a.bin", QByteArray(8 << 20, '\0'), ZIP_CM_BZIP2},
                                        {"b.bin", QByteArray(8 << 20, '\0'), ZIP_CM_BZIP2}});
     },
     "its members would expand to more than 1032 times its size"},
    {"CountsMoreEntriesThanItsDirectoryHolds",
     [](const QString& AScratch) {
         QByteArray zip = ArchiveBytes(AScratch, {{"a.bin", Pattern(1000, 3)}});
         const qsizetype end = zip.lastIndexOf("PK\x05\x06");
         // The counts for this disk and for the whole archive are two bytes each, at offsets 8 and
         // 10 of the end record, low byte first. Both are set alike, so the entries that do not
         // fit are the only thing amiss; an entry takes at least 46 bytes.
         zip[end + 8] = zip[end + 10] = static_cast<char>(0x60);  // 0xEA60 = 60000 entries
         zip[end + 9] = zip[end + 11] = static_cast<char>(0xEA);
         return zip;
     },
     "more entries declared than the directory holds"},
};

// GoogleTest finds this by the type's namespace and prints the name; otherwise it would dump the
// raw bytes of the struct.
void PrintTo(const TDamage& ADamage, std::ostream* AOut)
{
    *AOut << ADamage.Name;
}

// Takes SetUp, Scan and FRoot from the plain fixture and adds the damage as the parameter.
class DamagedArchive : public FilesystemScannerTest, public ::testing::WithParamInterface<TDamage> {};

} // namespace

TEST_P(DamagedArchive, IsRefusedWithAWordAndComparedAsAFile)
{
    const QByteArray bytes = GetParam().Make(FRoot + "/made.zip");
    // The scratch archive lies in the scanned tree and would be listed by the scan if it stayed.
    QFile::remove(FRoot + "/made.zip");
    if (bytes.isEmpty())
        GTEST_SKIP() << "libzip cannot write this archive here";
    WriteFile(FRoot + "/bad.zip", bytes);
    WriteFile(FRoot + "/bad-copy.bin", bytes);
    // A sound archive beside the damaged one, to show that the refusal stops neither the walk nor
    // the opening of other archives.
    ASSERT_TRUE(zip_fixtures::WriteArchive(FRoot + "/fine.zip", {{"m.txt", "a sound member"}}));
    WriteFile(FRoot + "/m-copy.txt", "a sound member");
    AppSettings().SetScanArchives(true);

    // None of what it declares is listed; it is still a file of its own.
    EXPECT_EQ(Scan(cmSHA256), (TGroups{{"bad-copy.bin", "bad.zip"}, {"fine.zip/m.txt", "m-copy.txt"}}));
    const QString line = "Archive skipped (damaged): " + FRoot + "/bad.zip: " + GetParam().Reason;
    EXPECT_TRUE(LogText().contains(line)) << line.toStdString() << "\n" << LogText().toStdString();
    const TScanLeftOut leftOut = ScanEngine().LeftOut();
    // One cause, counted once: bad-copy.bin has the same bytes but is not named as an archive, so
    // it is not opened.
    ASSERT_EQ(leftOut.Causes.size(), 1u);
    EXPECT_EQ(leftOut.Causes[0].Cause, "Archive skipped (damaged)");
    EXPECT_EQ(leftOut.Causes[0].Count, 1);
}

// GoogleTest allows only letters, digits and underscores in these names and wants them unique,
// which is why the rows in Damages are named without spaces.
INSTANTIATE_TEST_SUITE_P(EachDamage, DamagedArchive, ::testing::ValuesIn(Damages),
                         [](const ::testing::TestParamInfo<TDamage>& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(FilesystemScannerTest, UnsafeMemberNamesAreNotListed)
{
    // Refused in turn: climbing out, an absolute path, a parent step in the middle, an empty part,
    // a backslash, and a part that is a single dot.
    for (const char* name : {"../evil", "/abs", "a/../../b", "a//b", "a\\b", "./x"})
        EXPECT_FALSE(ZipArchive::IsSafeEntryName(QString::fromLatin1(name))) << name;
    // Two dots count only as a whole part of the path, so "..a" and "b.." are ordinary names, and
    // a slash at the end just marks a folder.
    for (const char* name : {"a", "a/b/c.txt", "dir/", "..a/b.."})
        EXPECT_TRUE(ZipArchive::IsSafeEntryName(QString::fromLatin1(name))) << name;
}

TEST_F(FilesystemScannerTest, MemberDateAndActions)
{
    AppSettings().SetScanArchives(true);
    WriteZip(FRoot + "/pack.zip", {{"keep.txt", "keep me"}, {"dup.txt", "duplicate", true}});
    WriteFile(FRoot + "/dup.txt", "duplicate");
    const std::vector<TZipEntry> entries = ZipArchive::ListEntries(FRoot + "/pack.zip", TListedFile{});
    ASSERT_EQ(entries.size(), 2u);
    // Makes sure that the date was really zeroed; otherwise the check of the modified time below
    // would prove nothing.
    EXPECT_EQ(entries[1].DosDateTime, 0u);
    // Two seconds of slack, so that rounding to whole seconds cannot put the member's time before
    // this one.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    ASSERT_EQ(Scan(cmSHA256), (TGroups{{"dup.txt", "pack.zip/dup.txt"}}));
    TFileInfo* member = Found("pack.zip/dup.txt");
    ASSERT_NE(member, nullptr);
    EXPECT_GE(member->Modified(), before) << member->Modified().toString(Qt::ISODate).toStdString();  // an invalid date becomes the current time

    TScanner& scanner = *ScanEngine().CurrentScanner();
    const QByteArray zipBefore = ReadFile(FRoot + "/pack.zip");
    EXPECT_FALSE(scanner.DeleteFile(*member, false));  // no Trash inside an archive, and no fall-back
    EXPECT_FALSE(scanner.MoveFile(*member, nullptr, false));
    EXPECT_FALSE(scanner.Rename(*member, "x.txt"));
    // Comparing the whole archive shows that the three refused actions did not write to it at all.
    EXPECT_EQ(ReadFile(FRoot + "/pack.zip"), zipBefore);
    EXPECT_TRUE(LogText().contains("Failed to move file " + member->FullName() + " to trash. Operation not supported."));

    // With true the member is removed for good, which an archive can do: the entry goes and
    // keep.txt stays.
    EXPECT_TRUE(scanner.DeleteFile(*member, true));
    std::vector<TZipEntry> left = ZipArchive::ListEntries(FRoot + "/pack.zip", TListedFile{});
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].Name, "keep.txt");
    EXPECT_FALSE(scanner.UnDeleteFile(*member, true));
    EXPECT_TRUE(LogText().contains("Failed to undelete file " + member->FullName() + ". Operation not supported."));
    // A second delete finds no entry: a failure, logged.
    EXPECT_FALSE(scanner.DeleteFile(*member, true));
    EXPECT_TRUE(LogText().contains("Failed to delete file " + member->FullName()));
}
