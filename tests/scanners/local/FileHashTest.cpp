#include "ContentRaces.h"
#include "LocalScannerTestSupport.h"
#include "uAppData.h"
#include "uAppSettings.h"
#include "uContentChange.h"
#include "uParallel.h"
#include "uScanner.Filesystem.h"
#include "uSmallFileBatch.h"
#include "HostedScanner.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace korvane::test;
using namespace local_test;
using korvane::test::ChangeDuringRead;
using korvane::test::TReadChange;
using korvane::test::TReadTrap;

namespace {

QString Sha(const QByteArray& AData)
{
    return QString::fromLatin1(QCryptographicHash::hash(AData, QCryptographicHash::Sha256).toHex());
}

QByteArray Pattern(qsizetype ASize, int ASeed = 1)
{
    QByteArray data(ASize, Qt::Uninitialized);
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(ASeed);
    for (qsizetype i = 0; i < ASize; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<char>(x);
    }
    return data;
}

std::unique_ptr<TFileSHA256> ShaItem(const QString& APath)
{
    TDirRecord record;
    EXPECT_EQ(LocalDirectory::ReadRecord(APath, record), 0) << APath.toStdString();
    return std::make_unique<TFileSHA256>(APath.left(APath.lastIndexOf('/') + 1), record);
}

QString Hex(const FileHash::TDigest& ADigest)
{
    return FileHash::DigestToText(ADigest);
}

// Hands out at most a few bytes per call, as a pipe or a network file
// system may.
class TTrickleReader final : public TByteReader
{
public:
    explicit TTrickleReader(QByteArrayView AData) : FInner(AData) {}
    std::size_t ReadSome(std::uint8_t* ABuffer, std::size_t ACount) override
    {
        return FInner.ReadSome(ABuffer, std::min<std::size_t>(ACount, 7));
    }

private:
    TMemoryReader FInner;
};

class FileHashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartLog();
        AppSettings().ResetToDefaults(false);
    }
    QString FRoot = MakeTree();
};

} // namespace

TEST_F(FileHashTest, SizesAroundTheShortHashLength)
{
    struct TCase
    {
        qsizetype Size;
        bool ShortCoversAll;
    };
    for (const TCase& c : {TCase{0, true}, TCase{131070, true}, TCase{131071, false}, TCase{3 * 1048576 + 5, false}}) {
        SCOPED_TRACE(c.Size);
        const QByteArray content = Pattern(c.Size);
        const QString path = WriteFile(FRoot + "/f" + QString::number(c.Size), content);
        auto item = ShaItem(path);
        EXPECT_EQ(GetShortHash(TestWork(), *item, false), Sha(content.left(131070)));
        // The short hash of a small file is its full hash too: no second read.
        EXPECT_EQ(item->FullHashSlot(false).IsSet(), c.ShortCoversAll);
        EXPECT_EQ(GetFullHash(TestWork(), *item, false), Sha(content));
    }
}

// A file the short hash covers keeps one digest for both hashes, with or
// without the XMP packet; a larger one keeps two. A failed read of a small
// file fails both: it is not read again and matches nothing.
TEST_F(FileHashTest, ASmallFileKeepsOneSlotForItsShortAndFullHash)
{
    for (const qsizetype size : {qsizetype(1), qsizetype(131070), qsizetype(131071)}) {
        SCOPED_TRACE(size);
        const bool covered = size <= 131070;
        auto item = ShaItem(WriteFile(FRoot + "/one" + QString::number(size), Pattern(size)));
        for (const bool skipXmp : {false, true})
            EXPECT_EQ(&item->ShortHashSlot(skipXmp) == &item->FullHashSlot(skipXmp), covered);
        const QString path = item->FullName();
        ASSERT_TRUE(QFile::remove(path));
        EXPECT_EQ(GetShortHash(TestWork(), *item, false), path);
        EXPECT_EQ(item->FullHashSlot(false).IsFailed(), covered);
        EXPECT_EQ(GetFullHash(TestWork(), *item, false), path);
        // Logged once, at the first failing read.
        EXPECT_EQ(LogText().count("File skipped (changed during the scan): " + path + "\n"), 1);
    }
}

// A file written again since the listing (grown, shrunk, or of its listed
// size with other bytes) is no content the scan saw: its hashes fail and
// match nothing, and it is logged as changed during the scan. The same file
// listed again, as it is now, is read.
TEST_F(FileHashTest, AFileChangedSinceItWasListedFailsAndMatchesNothing)
{
    struct TCase
    {
        qsizetype Listed;
        qsizetype Now;
    };
    for (const TCase& c : {TCase{1000, 1000}, TCase{1000, 1500}, TCase{1000, 600}, TCase{100000, 131070},
                           TCase{200000, 200000}, TCase{200000, 300000}, TCase{300000, 200000}}) {
        SCOPED_TRACE(QStringLiteral("%1 -> %2").arg(c.Listed).arg(c.Now).toStdString());
        const QString path = FRoot + QStringLiteral("/changed-%1-%2").arg(c.Listed).arg(c.Now);
        WriteFile(path, Pattern(c.Listed, 3));
        // Listed with a time long past, so the new write cannot fall into
        // the same tick of the clock.
        const timespec past[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), past, 0), 0);
        auto item = ShaItem(path);
        const QByteArray content = Pattern(c.Now, 4);
        WriteFile(path, content);
        EXPECT_EQ(GetShortHash(TestWork(), *item, false), path);
        EXPECT_EQ(GetFullHash(TestWork(), *item, false), path);
        EXPECT_TRUE(item->FullHashSlot(false).IsFailed());
        EXPECT_EQ(LogText().count("File skipped (changed during the scan): " + path + "\n"), 1);
        const auto listed = static_cast<std::uint64_t>(c.Listed);
        const auto full = [&](const TFileSHA256& AItem) {
            return Hex(HashFileOnDevice(TestWork(), AItem.Listed(), FRoot + "/", AItem.Name(), true, false, listed));
        };
        EXPECT_THROW(full(*item), TContentChanged);
        if (c.Listed == c.Now) {
            EXPECT_EQ(full(*ShaItem(path)), Sha(content));
        }
    }
}

// The content of a file is read only from the regular file the listing
// found, and no further than one byte beyond its listed size: whatever
// stands in its place now (a pipe, which would make an open wait for a
// writer for ever; a link to a device that never ends; another file) fails
// at once, naming why.
TEST_F(FileHashTest, ContentIsReadOnlyFromTheListedRegularFile)
{
    enum class TSwap { None, Fifo, LinkToZero, OtherFile, Grown, RepointedLink };
    struct TCase
    {
        const char* Name;
        bool ListedAsLink;  // the listing met a link to the file, which is followed
        TSwap Swap;
        const char* Why;    // in the failure's text; null: read
    };
    const TCase cases[] = {
        {"unchanged", false, TSwap::None, nullptr},
        {"a pipe", false, TSwap::Fifo, "not a regular file"},
        {"a link to /dev/zero", false, TSwap::LinkToZero, "a symbolic link stands where the scan listed a file"},
        {"another file of its size", false, TSwap::OtherFile, "not the file the scan listed"},
        {"grown", false, TSwap::Grown, "its size has changed"},
        {"a link, unchanged", true, TSwap::None, nullptr},
        {"a link, now to /dev/zero", true, TSwap::RepointedLink, "not a regular file"},
        {"a link, now a pipe", true, TSwap::Fifo, "not a regular file"},
    };
    const QByteArray content = Pattern(4000, 21);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString folder = FRoot + "/" + QString::fromLatin1(c.Name) + "/";
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString target = WriteFile(folder + "target", content);
        const QString name = QStringLiteral("file");
        if (c.ListedAsLink) {
            ASSERT_TRUE(MakeSymlink(target, folder + name));
        } else {
            WriteFile(folder + name, content);
        }
        TDirRecord record;
        ASSERT_EQ(LocalDirectory::ReadRecord(folder + name, record), 0);
        ASSERT_EQ(record.IsSymLink(), c.ListedAsLink);
        const QByteArray native = QFile::encodeName(folder + name);
        // Made before the file goes, so that it cannot take the file's inode.
        const QString other = WriteFile(folder + "other", Pattern(4000, 22));
        // A grown file is the same file, written on in place.
        if (c.Swap != TSwap::None && c.Swap != TSwap::Grown) {
            ASSERT_TRUE(QFile::remove(folder + name));
        }
        switch (c.Swap) {
        case TSwap::None:
            break;
        case TSwap::Fifo:
            ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
            break;
        case TSwap::LinkToZero:
        case TSwap::RepointedLink:
            ASSERT_TRUE(MakeSymlink(QStringLiteral("/dev/zero"), folder + name));
            break;
        case TSwap::OtherFile:
            ASSERT_TRUE(QFile::rename(other, folder + name));
            break;
        case TSwap::Grown: {
            QFile grown(folder + name);
            ASSERT_TRUE(grown.open(QIODevice::Append));
            ASSERT_EQ(grown.write("more"), 4);
            break;
        }
        }
        const auto read = [&] {
            TFileReader reader(folder, name, record.Listed(), true);
            QByteArray data(8000, '\0');
            const std::size_t n = reader.ReadFull(reinterpret_cast<std::uint8_t*>(data.data()), 8000);
            return data.left(static_cast<qsizetype>(n));
        };
        if (!c.Why) {
            EXPECT_EQ(read(), content);
            continue;
        }
        try {
            read();
            ADD_FAILURE() << "read";
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(c.Why))) << e.what();
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(folder + name)) << e.what();
        }
    }
}

// A file whose content goes on beyond its listed size is read one byte
// beyond it, and no further: /proc files call themselves regular and empty,
// yet have content.
TEST_F(FileHashTest, AReadStopsOneByteBeyondTheListedSize)
{
    const QString path = QStringLiteral("/proc/self/status");
    TDirRecord record;
    ASSERT_EQ(LocalDirectory::ReadRecord(path, record), 0);
    ASSERT_EQ(record.Kind, TEntryKind::ekFile);
    ASSERT_EQ(record.Size, 0);
    std::uint8_t buffer[4096];
    TFileReader listed(QStringLiteral("/proc/self/"), QStringLiteral("status"), record.Listed(), true);
    EXPECT_THROW(listed.ReadFull(buffer, sizeof buffer), std::runtime_error);
    // Read without a listing, the file is read to its end.
    TFileReader unlisted(path);
    EXPECT_GT(unlisted.ReadFull(buffer, sizeof buffer), 0u);
}

// Whether any descriptor of this process still holds the folder open.
bool HeldOpen(const QString& AFolder)
{
    const QString folder = QDir::cleanPath(AFolder);
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(fds.filePath(fd)).startsWith(folder))
            return true;
    return false;
}

// Inside a work batch a folder is opened once and its files relative to it.
// Whatever happens to the folder's path in the meantime, an item is read
// from the folder it was listed in, or fails: never from another file that
// has taken its path. The folder is let go when the batch ends.
TEST_F(FileHashTest, InABatchItemsAreReadFromTheFolderTheyWereListedIn)
{
    enum class TChange { None, Renamed, Replaced, Removed };
    struct TCase
    {
        const char* Folder;
        const char* Link;  // listed through this link to the folder
        TChange Change;
    };
    const TCase cases[] = {
        {"plain", nullptr, TChange::None},
        {"Ordner äöü €", nullptr, TChange::None},
        {"音楽 𝄞", nullptr, TChange::None},
        {"target", "through-link", TChange::None},
        {"renamed", nullptr, TChange::Renamed},
        {"linked-renamed", "link-to-renamed", TChange::Renamed},
        {"replaced", nullptr, TChange::Replaced},
        {"removed", nullptr, TChange::Removed},
    };
    const QString first = QStringLiteral("first.bin");
    const QString second = QStringLiteral("два 𝄞.bin");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Folder);
        const QString folder = FRoot + "/" + QString::fromUtf8(c.Folder);
        const QString moved = folder + "-moved";
        ASSERT_TRUE(QDir().mkpath(folder));
        const QByteArray a = Pattern(5000, 11);
        const QByteArray b = Pattern(7000, 12);
        WriteFile(folder + "/" + first, a);
        WriteFile(folder + "/" + second, b);
        QString listed = folder + "/";
        if (c.Link) {
            listed = FRoot + "/" + QString::fromUtf8(c.Link) + "/";
            ASSERT_TRUE(QFile::link(folder, listed.chopped(1)));
        }
        auto itemA = ShaItem(listed + first);
        auto itemB = ShaItem(listed + second);
        {
            Parallel::TWorkBatch batch;
            const TContentWork work = TestWork(&batch);
            EXPECT_EQ(GetShortHash(work, *itemA, false), Sha(a));
            EXPECT_TRUE(HeldOpen(folder));
            switch (c.Change) {
            case TChange::None:
                break;
            case TChange::Renamed:
                ASSERT_TRUE(QDir().rename(folder, moved));
                break;
            case TChange::Replaced:
                // Another file of another size now has the second item's path.
                ASSERT_TRUE(QDir().rename(folder, moved));
                ASSERT_TRUE(QDir().mkpath(folder));
                WriteFile(folder + "/" + second, Pattern(3000, 13));
                break;
            case TChange::Removed:
                ASSERT_TRUE(QDir(folder).removeRecursively());
                break;
            }
            if (c.Change == TChange::Removed) {
                EXPECT_EQ(GetShortHash(work, *itemB, false), itemB->FullName()) << "a failed hash matches nothing";
                EXPECT_TRUE(itemB->ShortHashSlot(false).IsFailed());
            } else {
                EXPECT_EQ(GetShortHash(work, *itemB, false), Sha(b));
            }
        }
        EXPECT_FALSE(HeldOpen(folder));
        EXPECT_FALSE(HeldOpen(moved));
        // Outside a batch the whole path is opened: a renamed folder's item fails.
        if (c.Change == TChange::Renamed) {
            auto again = ShaItem(moved + "/" + second);
            ASSERT_TRUE(QDir().rename(moved, folder + "-again"));
            EXPECT_EQ(GetShortHash(TestWork(), *again, false), again->FullName());
            EXPECT_TRUE(again->ShortHashSlot(false).IsFailed());
        }
    }
}

TEST_F(FileHashTest, EmptyFileIsNeverOpened)
{
    const QString path = WriteFile(FRoot + "/empty", "");
    auto item = ShaItem(path);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(GetShortHash(TestWork(), *item, false), QString::fromLatin1(FileHash::EmptyHash));
    EXPECT_EQ(GetFullHash(TestWork(), *item, true), QString::fromLatin1(FileHash::EmptyHash));
}

TEST_F(FileHashTest, BlocksAreFilledAcrossShortReads)
{
    const QByteArray content = Pattern(400000);
    TTrickleReader shortReader(content);
    EXPECT_EQ(Hex(HashStream(shortReader, false)), Sha(content.left(131070)));
    TTrickleReader fullReader(content);
    EXPECT_EQ(Hex(HashStream(fullReader, true)), Sha(content));
}

TEST_F(FileHashTest, Crc32IsTheZipOne)
{
    TCrc32 crc;
    crc.Update(reinterpret_cast<const std::uint8_t*>("123456789"), 9);
    EXPECT_EQ(crc.Value(), 0xCBF43926u);
    // Fed in the comparison's blocks, it is zlib's CRC of the whole.
    const QByteArray content = Pattern(300000, 4);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.constData());
    TCrc32 blocks;
    for (std::size_t at = 0; at < static_cast<std::size_t>(content.size()); at += FileHash::CrcBlockSize)
        blocks.Update(bytes + at, std::min(FileHash::CrcBlockSize, static_cast<std::size_t>(content.size()) - at));
    EXPECT_EQ(blocks.Value(), ::crc32_z(0, bytes, static_cast<std::size_t>(content.size())));
}

TEST_F(FileHashTest, FindBytesTable)
{
    const QByteArray data = "abcabcab";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    struct TCase
    {
        const char* Pattern;
        std::int64_t Start;
        std::int64_t Expected;
    };
    for (const TCase& c : {TCase{"abc", 0, 0}, TCase{"abc", 1, 3}, TCase{"cab", 0, 2}, TCase{"cab", 3, 5},
                           TCase{"abcd", 0, -1}, TCase{"b", 8, -1}, TCase{"abcabcabc", 0, -1}}) {
        SCOPED_TRACE(c.Pattern);
        EXPECT_EQ(FindBytes(bytes, data.size(), QByteArrayView(c.Pattern), c.Start), c.Expected);
    }
}

// Each content is hashed without its first packet three ways: the in-memory
// removal, the streaming removal over a file, and the short hash.
TEST_F(FileHashTest, XmpPacketTable)
{
    const QByteArray packet = "<?xpacket begin='x' id='W5M0'?><x:xmpmeta>meta</x:xmpmeta><?xpacket end='w'?>";
    const QByteArray head = "\xFF\xD8\xFF\xE1 jpeg head ";
    const QByteArray tail = " image data \xFF\xD9";
    const QByteArray far = Pattern(256 * 1024 - 7, 3);  // puts markers across a read window's edge
    struct TCase
    {
        const char* Name;
        QByteArray Content;
        QByteArray Expected;
    };
    const TCase cases[] = {
        {"no packet", head + tail, head + tail},
        {"one packet", head + packet + tail, head + tail},
        {"begin without end", head + "<?xpacket begin='x'?> meta" + tail, head + "<?xpacket begin='x'?> meta" + tail},
        {"end without close", head + "<?xpacket begin='x'?>m<?xpacket end='w'" + tail,
         head + "<?xpacket begin='x'?>m<?xpacket end='w'" + tail},
        {"end before begin", head + "<?xpacket end='w'?>" + tail, head + "<?xpacket end='w'?>" + tail},
        {"close at the last byte", head + packet, head},
        {"only the first of two", head + packet + "mid" + packet + tail, head + "mid" + packet + tail},
        {"packet across a window edge", far + packet + tail, far + tail},
        {"packet after the short hash", Pattern(200000, 4) + packet + tail, Pattern(200000, 4) + tail},
        {"packet larger than a window", head + "<?xpacket begin=" + Pattern(600000, 5) + "<?xpacket end='w'?>" + tail,
         head + tail},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QByteArray inMemory = c.Content;
        StripXmpPacket(inMemory);
        EXPECT_EQ(inMemory, c.Expected);

        const QString path = WriteFile(FRoot + "/x.jpg", c.Content);
        EXPECT_EQ(Hex(HashFile(path, true, true)), Sha(c.Expected));
        EXPECT_EQ(Hex(HashFile(path, false, true)), Sha(c.Expected.left(131070)));
        EXPECT_EQ(Hex(HashFile(path, true, false)), Sha(c.Content));
    }
}

TEST_F(FileHashTest, PicturesThatDifferOnlyInTheirPacket)
{
    const QByteArray body = Pattern(300000, 7);
    const QString a = WriteFile(FRoot + "/a.jpg", body.left(1000) + "<?xpacket begin='1'?>A<?xpacket end='w'?>" + body.mid(1000));
    const QString b = WriteFile(FRoot + "/b.jpg", body.left(1000) + "<?xpacket begin='2'?>Bee<?xpacket end='w'?>" + body.mid(1000));
    auto itemA = ShaItem(a);
    auto itemB = ShaItem(b);
    EXPECT_EQ(GetFullHash(TestWork(), *itemA, true), GetFullHash(TestWork(), *itemB, true));
    EXPECT_EQ(GetShortHash(TestWork(), *itemA, true), GetShortHash(TestWork(), *itemB, true));
    EXPECT_NE(GetFullHash(TestWork(), *itemA, false), GetFullHash(TestWork(), *itemB, false));
}

TEST_F(FileHashTest, DosDateTable)
{
    const auto dos = [](int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecondField) {
        return static_cast<std::uint32_t>(((AYear - 1980) << 25) | (AMonth << 21) | (ADay << 16) | (AHour << 11)
                                          | (AMinute << 5) | ASecondField);
    };
    struct TCase
    {
        const char* Name;
        std::uint32_t Value;
        QDateTime Expected;  // invalid: the conversion refuses
    };
    const TCase cases[] = {
        {"zero", 0, QDateTime()},
        {"ordinary", dos(2019, 3, 14, 10, 20, 15), QDateTime(QDate(2019, 3, 14), QTime(10, 20, 30))},
        {"first day", dos(1980, 1, 1, 0, 0, 0), QDateTime(QDate(1980, 1, 1), QTime(0, 0, 0))},
        {"last day", dos(2107, 12, 31, 23, 59, 29), QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58))},
        {"leap day", dos(2020, 2, 29, 12, 0, 0), QDateTime(QDate(2020, 2, 29), QTime(12, 0, 0))},
        {"no leap day", dos(2019, 2, 29, 12, 0, 0), QDateTime()},
        {"month 13", dos(2019, 13, 1, 0, 0, 0), QDateTime()},
        {"day 0", dos(2019, 5, 0, 0, 0, 0), QDateTime()},
        {"hour 24", dos(2019, 5, 1, 24, 0, 0), QDateTime()},
        {"minute 60", dos(2019, 5, 1, 0, 60, 0), QDateTime()},
        {"second 60", dos(2019, 5, 1, 0, 0, 30), QDateTime()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QDateTime untouched(QDate(2000, 1, 1), QTime(1, 2, 3));
        QDateTime value = untouched;
        EXPECT_EQ(DosDateTimeToDateTime(c.Value, value), c.Expected.isValid());
        EXPECT_EQ(value, c.Expected.isValid() ? c.Expected : untouched);
    }
}

TEST_F(FileHashTest, UnreadableFileMatchesNothing)
{
    const QString a = WriteFile(FRoot + "/gone-a.bin", Pattern(5000));
    const QString b = WriteFile(FRoot + "/gone-b.bin", Pattern(5000));
    auto itemA = ShaItem(a);
    auto itemB = ShaItem(b);
    ASSERT_TRUE(QFile::remove(a));
    ASSERT_TRUE(QFile::remove(b));
    EXPECT_EQ(GetFullHash(TestWork(), *itemA, false), a);
    EXPECT_EQ(GetFullHash(TestWork(), *itemA, false), a);  // not retried
    EXPECT_EQ(GetFullHash(TestWork(), *itemB, false), b);
    EXPECT_TRUE(itemA->FullHashSlot(false).IsFailed());
    EXPECT_FALSE(THashSlot::Equal(itemA->FullHashSlot(false), itemB->FullHashSlot(false)));
    // Two failures never compare equal, even with one stand-in text.
    THashSlot x;
    THashSlot y;
    x.Ensure([] { return std::optional<QString>(); }, "same");
    y.Ensure([] { return std::optional<QString>(); }, "same");
    EXPECT_FALSE(THashSlot::Equal(x, y));
    // A listed file that is gone was changed during the scan.
    EXPECT_EQ(LogText().count("File skipped (changed during the scan): " + a + "\n"), 1);
}

TEST_F(FileHashTest, StopDuringHashingLeavesThePath)
{
    const QString path = WriteFile(FRoot + "/large.bin", Pattern(3 * 1048576));
    auto item = ShaItem(path);
    ScanEngine().Progress().SetStatus(ssStopping);
    EXPECT_EQ(GetFullHash(TestWork(), *item, false), path);
    EXPECT_TRUE(item->FullHashSlot(false).IsFailed());
    ScanEngine().Progress().SetStatus(ssIdle);
}

TEST_F(FileHashTest, CacheIsUsedOnlyForTheSameFileState)
{
    const QByteArray content = Pattern(200000, 9);
    const QString path = WriteFile(FRoot + "/cached.bin", content);
    auto first = ShaItem(path);
    // A planted hash shows whether the cache was asked.
    const QString planted(64, QLatin1Char('a'));
    AppDataModule().SaveFileHash(path, first->Size(), TFileTimeNs::FromNanoseconds(first->ModifiedNs()),
                                 TFileTimeNs::FromNanoseconds(first->ChangedNs()), first->Inode(), planted);
    AppDataModule().Flush();
    EXPECT_EQ(GetFullHash(TestWork(), *first, false), planted);

    // Same path and size, another modification time: read again and saved.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    auto second = ShaItem(path);
    EXPECT_EQ(GetFullHash(TestWork(), *second, false), Sha(content));
    AppDataModule().Flush();
    EXPECT_EQ(AppDataModule().FindFileHash(path, second->Size(), TFileTimeNs{1234567890, 5},
                                           TFileTimeNs::FromNanoseconds(second->ChangedNs()), second->Inode()),
              Sha(content));

    // With the cache switched off for a scan nothing is looked up.
    TScannerSHA256 scanner;
    Hosted(scanner);
    AppSettings().SetCacheFileInfo(false);
    scanner.Prepare(MakeScanRequest(AppSettings(), {}, cmSHA256));
    auto third = ShaItem(path);
    AppDataModule().SaveFileHash(path, third->Size(), TFileTimeNs{1234567890, 5},
                                 TFileTimeNs::FromNanoseconds(third->ChangedNs()), third->Inode(), planted);
    AppDataModule().Flush();
    EXPECT_FALSE(scanner.ContentWork().HashCache());
    EXPECT_EQ(GetFullHash(scanner.ContentWork(), *third, false), Sha(content));
    AppSettings().SetCacheFileInfo(true);
    scanner.Prepare(MakeScanRequest(AppSettings(), {}, cmSHA256));
}

namespace {

// The host of one scan, as the hashing meets it: its status and what it
// was told could not be read.
class TRecordingHost final : public IScanHost
{
public:
    explicit TRecordingHost(TScanStatus AStatus) : FStatus(AStatus) {}
    TScanStatus Status() const override { return FStatus; }
    bool ScanningMaster() const override { return false; }
    void CountUnreadableFile(QStringView ACause) override { Unreadable.push_back(ACause.toString()); }
    const TScanConfig& ScanSettings() const override { return FConfig; }
    void SetScanData(const QStringList&) override {}
    bool ActionStopping() const override { return false; }
    void LeaveOut(const QString&, const QString&, TLogLevel) override {}

    QStringList Unreadable;

private:
    TScanStatus FStatus;
    TScanConfig FConfig;
};

} // namespace

// Two scans side by side: a stop of one ends only its own reads, and a file
// that cannot be read counts only with the scan that read it.
TEST_F(FileHashTest, EachScanStopsAndCountsOnlyItsOwnReads)
{
    TRecordingHost first(ssProcessing);
    TRecordingHost second(ssProcessing);
    TRecordingHost stopped(ssStopping);
    const QByteArray content = Pattern(3 * 131070 + 5, 21);
    const QString path = WriteFile(FRoot + "/both.bin", content);
    auto ofFirst = ShaItem(path);
    auto ofStopped = ShaItem(path);
    EnsureFullHash(TContentWork(stopped, false), *ofStopped, false);
    EXPECT_FALSE(ofStopped->FullHashSlot(false).IsKnown()) << "the stopped scan's read went on";
    EXPECT_EQ(GetFullHash(TContentWork(first, false), *ofFirst, false), Sha(content));

    const QString gonePath = WriteFile(FRoot + "/gone.bin", content);
    auto goneOfFirst = ShaItem(gonePath);
    auto goneOfSecond = ShaItem(gonePath);
    ASSERT_TRUE(QFile::remove(gonePath));
    EXPECT_EQ(GetFullHash(TContentWork(second, false), *goneOfSecond, false), gonePath);
    EXPECT_TRUE(first.Unreadable.isEmpty());
    EXPECT_EQ(second.Unreadable, QStringList{QStringLiteral("File skipped (changed during the scan): ")});
    EXPECT_EQ(GetFullHash(TContentWork(first, false), *goneOfFirst, false), gonePath);
    EXPECT_EQ(first.Unreadable.size(), 1);
    EXPECT_EQ(second.Unreadable.size(), 1);
    EXPECT_TRUE(stopped.Unreadable.isEmpty());
}

TEST_F(FileHashTest, ParallelCallersSeeOneHash)
{
    const QByteArray content = Pattern(2 * 1048576, 11);
    auto item = ShaItem(WriteFile(FRoot + "/shared.bin", content));
    std::vector<QString> answers(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = i % 2 ? GetFullHash(TestWork(), *item, false) : GetShortHash(TestWork(), *item, false); });
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], i % 2 ? Sha(content) : Sha(content.left(131070)));
}

// Threads that find a slot being computed wait and wake with its answer;
// none of them computes it again.
TEST_F(FileHashTest, ThreadsThatFindASlotBusyWakeWithItsAnswer)
{
    FileHash::TDigest answer{};
    answer[0] = 42;
    THashSlot slot;
    std::atomic<bool> claimed{false};
    std::atomic<int> arrived{0};
    std::atomic<int> recomputed{0};
    constexpr int waiters = 7;
    std::thread maker([&] {
        slot.Ensure([&]() -> std::optional<FileHash::TDigest> {
            claimed.store(true);
            while (arrived.load() < waiters)
                std::this_thread::yield();
            // Gives the waiters time to reach their wait; the answer does
            // not depend on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return answer;
        });
    });
    while (!claimed.load())
        std::this_thread::yield();
    std::vector<std::thread> threads;
    for (int i = 0; i < waiters; ++i)
        threads.emplace_back([&] {
            arrived.fetch_add(1);
            slot.Ensure([&]() -> std::optional<FileHash::TDigest> {
                recomputed.fetch_add(1);
                return FileHash::TDigest{};
            });
            EXPECT_TRUE(slot.IsKnown());
            EXPECT_EQ(slot.Digest(), answer);
        });
    for (auto& thread : threads)
        thread.join();
    maker.join();
    EXPECT_EQ(recomputed.load(), 0);
}

// One batch asks the cache for many items: hits are published as full hashes,
// and no item asked is looked up again when its hash is needed later.
TEST_F(FileHashTest, ABatchTakesCachedHashesAndAsksNoItemTwice)
{
    const QByteArray hitContent = Pattern(200000, 21);
    const QByteArray missContent = Pattern(200000, 22);
    auto hit = ShaItem(WriteFile(FRoot + "/hit.bin", hitContent));
    auto miss = ShaItem(WriteFile(FRoot + "/miss.bin", missContent));
    const auto save = [](const TFileSHA256& AItem, const QString& AHash) {
        AppDataModule().SaveFileHash(AItem.FullName(), AItem.Size(), TFileTimeNs::FromNanoseconds(AItem.ModifiedNs()),
                                     TFileTimeNs::FromNanoseconds(AItem.ChangedNs()), AItem.Inode(), AHash);
    };
    const QString planted(64, QLatin1Char('b'));
    save(*hit, planted);
    AppDataModule().Flush();

    TakeCachedFullHashes(TestWork(), {hit.get(), miss.get()});
    EXPECT_TRUE(hit->CacheChecked);
    EXPECT_TRUE(miss->CacheChecked);
    EXPECT_TRUE(hit->FullHashSlot(false).IsKnown());
    EXPECT_EQ(hit->FullHashSlot(false).Text(), planted);
    EXPECT_FALSE(hit->ShortHashSlot(false).IsSet());  // the file is larger than the short hash
    EXPECT_FALSE(miss->FullHashSlot(false).IsSet());

    // A row that shows after the batch is not asked for: the file is read.
    save(*miss, planted);
    AppDataModule().Flush();
    EXPECT_FALSE(TakeCachedFullHash(TestWork(), *miss));
    EXPECT_EQ(GetFullHash(TestWork(), *miss, false), Sha(missContent));
    EXPECT_EQ(GetFullHash(TestWork(), *hit, false), planted);
}

// The digest is kept in binary; its text is made on demand and the cache's
// text form goes in and out unchanged.
TEST_F(FileHashTest, DigestTextRoundTrips)
{
    const QString text = Sha("round trip");
    const std::optional<FileHash::TDigest> digest = FileHash::TextToDigest(text);
    ASSERT_TRUE(digest);
    EXPECT_EQ(FileHash::DigestToText(*digest), text);
    EXPECT_EQ(FileHash::TextToDigest(QByteArrayView(text.toLatin1())), digest);
    for (const QString& bad : {text.toUpper(), text.left(63), text + "0", QString(64, QLatin1Char('g')), QString()})
        EXPECT_FALSE(FileHash::TextToDigest(bad)) << bad.toStdString();
    EXPECT_EQ(FileHash::DigestToText(FileHash::EmptyDigest()), QString::fromLatin1(FileHash::EmptyHash));

    THashSlot slot;
    EXPECT_TRUE(slot.TryPublish(text));
    EXPECT_EQ(slot.Text(), text);
    EXPECT_FALSE(slot.TryPublish(*digest));  // set once
    THashSlot crc;
    EXPECT_TRUE(crc.TryPublishCrc(0x00ab12cdu));
    EXPECT_EQ(crc.Text(), "ab12cd");
    // A CRC never equals a digest whose first bytes hold the same value.
    FileHash::TDigest lookalike{};
    const std::uint32_t value = 0x00ab12cdu;
    std::memcpy(lookalike.data(), &value, sizeof value);
    THashSlot digestSlot;
    digestSlot.TryPublish(lookalike);
    EXPECT_FALSE(THashSlot::Equal(crc, digestSlot));
}

// Keys of the keyed grouping: equal only for the same prefix, size and digest.
TEST_F(FileHashTest, PackedKeysMeetOnlyForTheSameSizeAndDigest)
{
    FileHash::TDigest a{};
    FileHash::TDigest b{};
    a.fill(0x11);
    b = a;
    b[31] ^= 1;
    FileHash::TDigest slash{};
    slash.fill('/');
    const struct {
        const char* Name;
        QString PrefixA;
        std::int64_t SizeA;
        FileHash::TDigest DigestA;
        QString PrefixB;
        std::int64_t SizeB;
        FileHash::TDigest DigestB;
        bool Same;
    } cases[] = {
        {"same", "", 1000, a, "", 1000, a, true},
        {"same with a name", "x/", 1000, a, "x/", 1000, a, true},
        {"two sizes, one digest", "", 1000, a, "", 1001, a, false},
        {"sizes apart by 2^32", "", 7, a, "", 7 + (std::int64_t{1} << 32), a, false},
        {"sizes apart by 2^48", "", 7, a, "", 7 + (std::int64_t{1} << 48), a, false},
        {"two digests, one size", "", 1000, a, "", 1000, b, false},
        {"names", "x/", 1000, a, "y/", 1000, a, false},
        {"name and digest bytes run into each other", "a/", 0x2f2f, slash, "a//", 0x2f2f, slash, false},
    };
    for (const auto& c : cases) {
        const QString keyA = PackedKey(c.PrefixA, c.SizeA, c.DigestA);
        const QString keyB = PackedKey(c.PrefixB, c.SizeB, c.DigestB);
        EXPECT_EQ(keyA == keyB, c.Same) << c.Name;
        EXPECT_EQ(keyA.size(), c.PrefixA.size() + 20) << c.Name;
    }
}

namespace {

enum class TPath { Ring, Plain };

// Every case runs over both ways of reading a run of small files: the ring
// and the plain system calls that stand in wherever io_uring is missing.
class SmallFileBatchTest : public ::testing::TestWithParam<TPath>
{
protected:
    void SetUp() override
    {
        StartLog();
        AppSettings().ResetToDefaults(false);
        TSmallFileBatch::ForcePlain(GetParam() == TPath::Plain);
        if (GetParam() == TPath::Ring && !TSmallFileBatch::RingUsable())
            GTEST_SKIP() << "io_uring cannot be used here (old kernel, seccomp or io_uring_disabled): "
                            "the plain reads are tested alone";
    }
    void TearDown() override
    {
        TSmallFileBatch::ForcePlain(false);
        TDeviceReadSlot::ForgetLimits();
    }
    QString FRoot = MakeTree();
};

// A run of one folder's files, planned and then hashed in a work batch as
// the analysis does, gives every file the hash of its content, whichever way
// it was read: files beyond one submission's count and bytes, the largest
// file read whole and the first one that is not, names beyond ASCII, taken
// in the order planned or backwards. A file that grew, shrank or went away
// since it was listed, whose place a pipe or a link to /dev/zero took, or
// that another file of its size was renamed over, fails at once and matches
// nothing.
TEST_P(SmallFileBatchTest, ARunOfSmallFilesHashesOnlyTheContentItWasListedWith)
{
    enum class TChange { None, Grew, Shrank, Removed, Fifo, LinkToZero, RenamedOver };
    struct TFile
    {
        QString Name;
        qsizetype Listed;
        TChange Change;
    };
    std::vector<TFile> files;
    for (int i = 0; i < 40; ++i)
        files.push_back({QStringLiteral("small-%1").arg(i), 1 + i * 997, TChange::None});
    for (int i = 0; i < 5; ++i)
        files.push_back({QStringLiteral("whole-%1").arg(i), 131070, TChange::None});
    files.push_back({QStringLiteral("one byte over"), 131071, TChange::None});
    files.push_back({QStringLiteral("große Datei 𝄞"), 70000, TChange::None});
    files.push_back({QStringLiteral("grew"), 1000, TChange::Grew});
    files.push_back({QStringLiteral("grew to the limit"), 131069, TChange::Grew});
    files.push_back({QStringLiteral("shrank"), 1000, TChange::Shrank});
    files.push_back({QStringLiteral("removed"), 5000, TChange::Removed});
    files.push_back({QStringLiteral("after the removed one"), 6000, TChange::None});
    files.push_back({QStringLiteral("now a pipe"), 2000, TChange::Fifo});
    files.push_back({QStringLiteral("now a link to /dev/zero"), 3000, TChange::LinkToZero});
    files.push_back({QStringLiteral("after the pipe and the link"), 4000, TChange::None});
    files.push_back({QStringLiteral("renamed over"), 1500, TChange::RenamedOver});
    files.push_back({QStringLiteral("after the renamed one"), 1600, TChange::None});

    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "taken backwards" : "taken in order");
        const QString folder = FRoot + (backwards ? "/backwards/" : "/in-order/");
        ASSERT_TRUE(QDir().mkpath(folder));
        std::vector<std::unique_ptr<TFileSHA256>> items;
        std::vector<QString> expected;
        int seed = 0;
        for (const TFile& f : files) {
            const QString path = folder + f.Name;
            WriteFile(path, Pattern(f.Listed, ++seed));
            items.push_back(ShaItem(path));
            items.back()->SetNeedReprocessing(true);  // as the analysis leaves a file sharing its size
            QByteArray now = Pattern(f.Listed, seed);
            switch (f.Change) {
            case TChange::None:
                break;
            case TChange::Grew:
                now = Pattern(f.Listed + 3, -seed);
                WriteFile(path, now);
                break;
            case TChange::Shrank:
                now = Pattern(f.Listed / 2, -seed);
                WriteFile(path, now);
                break;
            case TChange::Removed:
                ASSERT_TRUE(QFile::remove(path));
                break;
            case TChange::Fifo:
                ASSERT_TRUE(QFile::remove(path));
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                break;
            case TChange::LinkToZero:
                ASSERT_TRUE(QFile::remove(path));
                ASSERT_TRUE(MakeSymlink(QStringLiteral("/dev/zero"), path));
                break;
            case TChange::RenamedOver:
                // Another inode of the listed size: only its identity tells.
                now = Pattern(f.Listed, -seed);
                WriteFile(path + ".new", now);
                ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()),
                          0);
                break;
            }
            // Only the content the listing saw is hashed; any other fails.
            expected.push_back(f.Change == TChange::None ? Sha(now.left(131070)) : path);
        }
        // Many readers at once, as on a solid-state disk, whatever this one is.
        TDeviceReadSlot::SetLimit(items.front()->Device(), 4);

        const std::uint64_t answeredBefore = TSmallFileBatch::FilesAnswered();
        {
            Parallel::TWorkBatch batch;
            const TContentWork work = TestWork(&batch);
            for (const auto& item : items)
                item->PlanPreparation(work, true);
            for (std::size_t k = 0; k < items.size(); ++k) {
                const std::size_t i = backwards ? items.size() - 1 - k : k;
                SCOPED_TRACE(files[i].Name.toStdString());
                EXPECT_EQ(GetShortHash(work, *items[i], false), expected[i]);
                EXPECT_EQ(items[i]->ShortHashSlot(false).IsFailed(), files[i].Change != TChange::None);
            }
        }
        const std::uint64_t answered = TSmallFileBatch::FilesAnswered() - answeredBefore;
        if (GetParam() == TPath::Plain) {
            EXPECT_EQ(answered, 0u);
        } else if (backwards) {
            // Each file read ahead of the one taken is passed over.
            EXPECT_GE(answered, 1u);
        } else {
            // Every unchanged file that fits one read; the rest were read plainly.
            const auto whole = std::count_if(files.begin(), files.end(), [](const TFile& AFile) {
                return AFile.Change == TChange::None && AFile.Listed <= 131070;
            });
            EXPECT_EQ(answered, static_cast<std::uint64_t>(whole));
        }
    }
}

// A planned file is read only when it is taken: a run stopped, or answered
// otherwise (the cache), reads nothing, and what was planned in one batch is
// never answered in the next.
TEST_P(SmallFileBatchTest, PlansEndWithTheirBatch)
{
    const QByteArray content = Pattern(3000, 7);
    const QString path = WriteFile(FRoot + "/planned", content);
    auto planned = ShaItem(path);
    auto again = ShaItem(path);
    planned->SetNeedReprocessing(true);
    again->SetNeedReprocessing(true);
    TDeviceReadSlot::SetLimit(planned->Device(), 4);
    const std::uint64_t answeredBefore = TSmallFileBatch::FilesAnswered();
    {
        Parallel::TWorkBatch batch;
        const TContentWork work = TestWork(&batch);
        planned->PlanPreparation(work, true);
    }
    {
        Parallel::TWorkBatch batch;
        const TContentWork work = TestWork(&batch);
        EXPECT_EQ(GetShortHash(work, *again, false), Sha(content));
    }
    EXPECT_EQ(TSmallFileBatch::FilesAnswered(), answeredBefore);
    // A file whose hash is known is not planned at all.
    {
        Parallel::TWorkBatch batch;
        const TContentWork work = TestWork(&batch);
        again->PlanPreparation(work, true);
        EXPECT_EQ(GetShortHash(work, *again, false), Sha(content));
    }
    EXPECT_EQ(TSmallFileBatch::FilesAnswered(), answeredBefore);
}

// Takes CAP_FOWNER out of this thread's effective capabilities while it
// lives, so that root is refused O_NOATIME on another user's file as an
// ordinary user is (capabilities set this way belong to the thread alone).
class TWithoutFileOwnerRights
{
public:
    TWithoutFileOwnerRights()
    {
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &FHeader, FSaved) != 0)
            return;
        std::memcpy(data, FSaved, sizeof data);
        data[0].effective &= ~(1u << CAP_FOWNER);
        FActive = ::syscall(SYS_capset, &FHeader, data) == 0;
    }
    ~TWithoutFileOwnerRights()
    {
        if (FActive)
            ::syscall(SYS_capset, &FHeader, FSaved);
    }
    TWithoutFileOwnerRights(const TWithoutFileOwnerRights&) = delete;
    TWithoutFileOwnerRights& operator=(const TWithoutFileOwnerRights&) = delete;
    bool Active() const { return FActive; }

private:
    __user_cap_header_struct FHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct FSaved[2]{};
    bool FActive = false;
};

// A file of another user refuses O_NOATIME: it is opened again without the
// flag, as the plain reader does, and hashes as its content.
TEST_P(SmallFileBatchTest, AnotherUsersFileIsOpenedWithoutTheNoAtimeFlag)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the files to another user";
    const QString folder = FRoot + "/others/";
    ASSERT_TRUE(QDir().mkpath(folder));
    std::vector<std::unique_ptr<TFileSHA256>> items;
    std::vector<QByteArray> contents;
    for (int i = 0; i < 3; ++i) {
        contents.push_back(Pattern(2000 + i, 20 + i));
        const QString path = WriteFile(folder + QString::number(i), contents.back());
        // Root in a user namespace may not map another user.
        if (::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
            GTEST_SKIP() << "files cannot be given to another user here";
        items.push_back(ShaItem(path));
        items.back()->SetNeedReprocessing(true);
    }
    TDeviceReadSlot::SetLimit(items.front()->Device(), 4);
    TWithoutFileOwnerRights refused;
    const int probe = ::open(QFile::encodeName(items.front()->FullName()).constData(), O_RDONLY | O_NOATIME);
    if (probe >= 0)
        ::close(probe);
    if (!refused.Active() || probe >= 0 || errno != EPERM)
        GTEST_SKIP() << "the system does not refuse O_NOATIME here";
    const std::uint64_t answeredBefore = TSmallFileBatch::FilesAnswered();
    {
        Parallel::TWorkBatch batch;
        const TContentWork work = TestWork(&batch);
        for (const auto& item : items)
            item->PlanPreparation(work, true);
        for (std::size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(GetShortHash(work, *items[i], false), Sha(contents[i]));
    }
    EXPECT_EQ(TSmallFileBatch::FilesAnswered() - answeredBefore, GetParam() == TPath::Ring ? items.size() : 0u);
}

// A file changed while it is read (between its open and the end of its
// read, which is when a scan can least see it) holds no content the scan
// listed: written to in place, its size kept, behind the reader or ahead of
// it, or deleted, whose content the open descriptor still reads. Its hash
// fails and matches nothing, and it is logged and counted once as changed
// during the scan, whichever way it was read: the ring or the plain reads
// for a small file, the reads of a large one in parts (its short hash alone,
// or the whole). Its untouched twin hashes as ever.
TEST_P(SmallFileBatchTest, AFileChangedWhileItIsReadIsLeftOut)
{
        struct TCase
    {
        const char* Name;
        qsizetype Size;
        bool Full;
        TReadChange Change;
    };
    const TCase cases[] = {
        {"small, written to as it is read", 3000, true, TReadChange::WrittenAhead},
        {"small, deleted as it is read", 3000, true, TReadChange::Deleted},
        {"one read long, deleted as it is read", 131070, true, TReadChange::Deleted},
        {"large, written to behind the reader", 600000, true, TReadChange::WrittenBehind},
        {"large, deleted as it is read", 600000, true, TReadChange::Deleted},
        {"large, its short hash, deleted as it is read", 600000, false, TReadChange::Deleted},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString folder = FRoot + "/" + QString::fromLatin1(c.Name) + "/";
        ASSERT_TRUE(QDir().mkpath(folder));
        const QByteArray content = Pattern(c.Size, 31);
        const QString victim = WriteFile(folder + "victim", content);
        const QString twin = WriteFile(folder + "twin", content);
        // Listed with a time long past: the write during the read cannot
        // fall into the same tick of the clock.
        const timespec past[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(victim).constData(), past, 0), 0);
        std::vector<std::unique_ptr<TFileSHA256>> items;
        items.push_back(ShaItem(victim));
        items.push_back(ShaItem(twin));
        for (const auto& item : items)
            item->SetNeedReprocessing(true);
        TDeviceReadSlot::SetLimit(items.front()->Device(), 4);

        std::atomic<bool> changed{false};
        TReadTrap trap(victim, ChangeDuringRead(victim, c.Change, changed));
        if (!trap.Available())
            GTEST_SKIP() << "fanotify permission events are refused here (no CAP_SYS_ADMIN)";
        {
            Parallel::TWorkBatch batch;
            const TContentWork work = TestWork(&batch);
            for (const auto& item : items)
                item->PlanPreparation(work, true);
            const auto hash = [&c, &work](TFileSHA256& AItem) {
                return c.Full ? GetFullHash(work, AItem, false) : GetShortHash(work, AItem, false);
            };
            EXPECT_EQ(hash(*items[0]), victim);
            EXPECT_TRUE(changed.load());
            EXPECT_EQ(hash(*items[1]), Sha(c.Full ? content : content.left(131070)));
        }
        EXPECT_TRUE(items[0]->Unreadable());
        EXPECT_FALSE(items[1]->Unreadable());
        EXPECT_EQ(LogText().count("[Warning]: File skipped (changed during the scan): " + victim + "\n"), 1);
        EXPECT_EQ(LogText().count("Error getting"), 0);
    }
}

// Another file put at a listed name after the listing (mounted onto it, or
// renamed over it with the listed file moved away), and taken off again the
// moment it is read, so the name shows the listed file once more: only a
// reader of the listed file itself may take the bytes for that file.
// Neither way of reading takes the other file's bytes for it: the ring looks
// the name up in its folder's own mount only and tells a move in the folder
// by the times it leaves; the plain reader checks the descriptor's file.
TEST_P(SmallFileBatchTest, AnotherFileAtAListedNameIsNeverTakenForIt)
{
    enum class TPut { Mounted, RenamedOver };
    for (const TPut put : {TPut::Mounted, TPut::RenamedOver}) {
        SCOPED_TRACE(put == TPut::Mounted ? "mounted onto the name" : "renamed over the name");
        const QString folder = FRoot + (put == TPut::Mounted ? "/mounted/" : "/renamed/");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QByteArray listed = Pattern(3000, 41);
        const QByteArray other = Pattern(3000, 42);
        const QString victim = WriteFile(folder + "victim", listed);
        const QString twin = WriteFile(folder + "twin", listed);
        const QString intruder = WriteFile(folder + "intruder", other);
        std::vector<std::unique_ptr<TFileSHA256>> items;
        for (const QString& path : {victim, twin, WriteFile(folder + "intruder-twin", other)}) {
            items.push_back(ShaItem(path));
            items.back()->SetNeedReprocessing(true);
        }
        TDeviceReadSlot::SetLimit(items.front()->Device(), 4);
        const auto rename = [](const QString& AFrom, const QString& ATo) {
            return ::rename(QFile::encodeName(AFrom).constData(), QFile::encodeName(ATo).constData()) == 0;
        };
        std::unique_ptr<TBindMount> mount;
        if (put == TPut::Mounted) {
            mount = std::make_unique<TBindMount>(intruder, victim);
            if (!mount->Active())
                GTEST_SKIP() << "bind mounts are refused here";
        } else {
            ASSERT_TRUE(rename(victim, victim + ".away"));
            ASSERT_TRUE(rename(intruder, victim));
        }
        std::atomic<bool> restored{false};
        TReadTrap trap(put == TPut::Mounted ? intruder : victim, [&](int) {
            if (restored.exchange(true))
                return;
            if (put == TPut::Mounted) {
                mount.reset();
            } else {
                EXPECT_TRUE(rename(victim, intruder));
                EXPECT_TRUE(rename(victim + ".away", victim));
            }
        });
        if (!trap.Available())
            GTEST_SKIP() << "fanotify permission events are refused here (no CAP_SYS_ADMIN)";
        {
            Parallel::TWorkBatch batch;
            const TContentWork work = TestWork(&batch);
            for (const auto& item : items)
                item->PlanPreparation(work, true);
            const QString hash = GetShortHash(work, *items[0], false);
            EXPECT_NE(hash, Sha(other)) << "the other file's bytes were taken for the listed one";
            EXPECT_TRUE(hash == victim || hash == Sha(listed)) << hash.toStdString();
            EXPECT_EQ(GetShortHash(work, *items[1], false), Sha(listed));
            EXPECT_EQ(GetShortHash(work, *items[2], false), Sha(other));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothReads, SmallFileBatchTest, ::testing::Values(TPath::Ring, TPath::Plain),
                         [](const ::testing::TestParamInfo<TPath>& AInfo) {
                             return AInfo.param == TPath::Ring ? "Ring" : "Plain";
                         });

} // namespace
