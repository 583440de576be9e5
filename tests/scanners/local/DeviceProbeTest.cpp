#include "ContentRaces.h"
#include "LocalScannerTestSupport.h"
#include "uDeviceProbe.h"
#include "uScanner.Filesystem.Hashing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace korvane::test;
using namespace local_test;

namespace {

constexpr int ParallelReaders = TDeviceProbe::ParallelReaders;

} // namespace

// Readers from the device's flag and the times of a few small reads at
// scattered places (milliseconds).
TEST(DeviceProbe, ReadersFollowWhatTheDeviceDoes)
{
    struct TCase
    {
        const char* What;
        bool Rotational;
        std::vector<double> Latencies;
        int Readers;
    };
    const TCase cases[] = {
        {"solid-state flag, not timed", false, {}, ParallelReaders},
        {"solid-state flag wins over slow reads", false, {9, 9, 9}, ParallelReaders},
        {"spinning disk: seeks of several ms", true, {8.1, 4.3, 12.0, 6.5, 3.1, 9.9, 7.0, 5.2}, 1},
        {"slow 5,400 rpm disk", true, {14, 18, 11}, 1},
        {"rotational flag on a virtual disk", true, {0.31, 0.28, 0.45, 0.29, 0.33, 0.30, 0.27, 0.40}, ParallelReaders},
        {"solid-state disk behind a rotational flag", true, {0.06, 0.05, 0.08}, ParallelReaders},
        {"one read waited behind another program's", true, {0.3, 0.3, 25.0, 0.4, 0.3}, ParallelReaders},
        {"one read met the disk's own cache", true, {0.2, 7.5, 8.0, 6.9, 9.1}, 1},
        {"just under a seek", true, {1.9, 1.9, 1.9}, ParallelReaders},
        {"just a seek", true, {2.0, 2.0, 2.0}, 1},
        {"too few reads: the flag decides", true, {0.1, 0.1}, 1},
        {"no read possible: the flag decides", true, {}, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(TDeviceProbe::ReadersFor(c.Rotational, c.Latencies), c.Readers);
    }
}

// Every readable file gives one time; a missing one is left out.
TEST(DeviceProbe, TimesOneReadPerReadableFile)
{
    const QString root = MakeTree();
    const std::vector<TProbeSample> samples = {{WriteFile(root + "/small", "abc"), {}},
                                               {WriteFile(root + "/block", QByteArray(8192, 'x')), {}},
                                               {root + "/missing", {}}};
    const std::vector<double> times = TDeviceProbe::TimeFirstBlocks(samples);
    ASSERT_EQ(times.size(), 2u);
    for (const double time : times)
        EXPECT_GE(time, 0.0);
}

// A probed file is opened as the scan reads it, through the one content
// opener: only the regular file the listing found. Whatever stands in its
// place now (a link, a pipe, another file) is never followed, waited at or
// timed; a file listed through a link is followed to the file it led to.
TEST(DeviceProbe, OnlyTheListedFileIsTimed)
{
    enum class TSwap { None, Link, Fifo, OtherFile };
    struct TCase
    {
        const char* Name;
        bool ListedAsLink;
        TSwap Swap;
        bool Timed;
    };
    const TCase cases[] = {
        {"unchanged", false, TSwap::None, true},
        {"a link to another file", false, TSwap::Link, false},
        {"a link to /dev/zero", false, TSwap::Link, false},
        {"a pipe", false, TSwap::Fifo, false},
        {"another file renamed over it", false, TSwap::OtherFile, false},
        {"listed through a link, unchanged", true, TSwap::None, true},
        {"listed through a link, now a pipe", true, TSwap::Fifo, false},
    };
    const QString root = MakeTree();
    const QByteArray block(8192, 'b');
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString folder = root + "/" + QString::fromLatin1(c.Name) + "/";
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString target = WriteFile(folder + "target", block);
        const QString other = WriteFile(folder + "other", block);
        const QString path = folder + "sample";
        if (c.ListedAsLink) {
            ASSERT_TRUE(MakeSymlink(target, path));
        } else {
            WriteFile(path, block);
        }
        TDirRecord record;
        ASSERT_EQ(LocalDirectory::ReadRecord(path, record), 0);
        const QByteArray native = QFile::encodeName(path);
        if (c.Swap != TSwap::None) {
            ASSERT_EQ(::unlink(native.constData()), 0);
        }
        switch (c.Swap) {
        case TSwap::None:
            break;
        case TSwap::Link:
            ASSERT_TRUE(MakeSymlink(QString::fromLatin1(c.Name).contains("zero") ? QStringLiteral("/dev/zero") : other,
                                    path));
            break;
        case TSwap::Fifo:
            ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
            break;
        case TSwap::OtherFile:
            ASSERT_TRUE(QFile::rename(other, path));
            break;
        }
        const std::vector<TProbeSample> samples{{path, record.Listed()}};
        std::vector<double> times;
        EXPECT_FALSE(HeldAtPipe(path, [&] { times = TDeviceProbe::TimeFirstBlocks(samples); },
                                std::chrono::seconds(10)))
            << "the probe waited at the pipe in the file's place";
        EXPECT_EQ(times.size(), c.Timed ? 1u : 0u);
    }
}

// A probe's answer is the device's limit until the next scan forgets it;
// until then, and for a device the probe never met, its flag decides.
TEST(DeviceProbe, TheLimitIsTheProbesAnswerForOneScan)
{
    const QString root = MakeTree();
    const QString path = WriteFile(root + "/f", QByteArray(5000, 'y'));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    const int flagged = TDeviceProbe::FlaggedRotational(st.st_dev) ? 1 : ParallelReaders;
    for (const int limit : {1, ParallelReaders, 3}) {
        TDeviceReadSlot::SetLimit(st.st_dev, limit);
        EXPECT_EQ(TDeviceReadSlot::LimitFor(st.st_dev), limit);
    }
    TDeviceReadSlot::ForgetLimits();
    EXPECT_EQ(TDeviceReadSlot::LimitFor(st.st_dev), flagged);
    const std::vector<TProbeSample> samples{{path, {}}};
    EXPECT_EQ(TDeviceProbe::Probe(st.st_dev, samples), flagged) << "one timed read proves nothing";
}

// Readers take a device's slots without a lock while the gate has room: the
// count never goes past the limit, and a raised limit lets the waiting in.
TEST(DeviceProbe, NoMoreReadersThanTheLimitReadADeviceAtOnce)
{
    constexpr dev_t Device = 0x7ffe0001;  // no real device: only the gate is used
    for (const int limit : {1, 3}) {
        SCOPED_TRACE(limit);
        TDeviceReadSlot::SetLimit(Device, limit);
        std::atomic<int> inside{0};
        std::atomic<int> most{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 8; ++t)
            readers.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    TDeviceReadSlot slot(Device);
                    const int now = inside.fetch_add(1) + 1;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                }
            });
        for (std::thread& reader : readers)
            reader.join();
        EXPECT_LE(most.load(), limit);
        EXPECT_GE(most.load(), 1);
    }
    // Every slot is held while the limit is raised: the waiter comes in.
    TDeviceReadSlot::SetLimit(Device, 1);
    std::atomic<bool> entered{false};
    std::thread waiter;
    {
        TDeviceReadSlot held(Device);
        waiter = std::thread([&] {
            TDeviceReadSlot slot(Device);
            entered.store(true);
        });
        TDeviceReadSlot::SetLimit(Device, 2);
        waiter.join();
        EXPECT_TRUE(entered.load());
    }
    TDeviceReadSlot::ForgetLimits();
}
