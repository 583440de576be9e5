// Hashing throughput: SHA-256 of whole files (raw and without the XMP
// packet), the short hash alone, and CRC-32, over a file in the page cache,
// so the numbers measure the hashing and the read loop, not the disk.
#include "uScanner.Filesystem.Hashing.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Writes one pseudo-random block of 1 MiB over and over until ASize is reached. The file lives in
// ADir, which must outlast its use; an empty path means it could not be opened.
QString MakeFile(const QTemporaryDir& ADir, qint64 ASize)
{
    const QString path = ADir.filePath(QStringLiteral("content-%1.jpg").arg(ASize));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    QByteArray block(1 << 20, Qt::Uninitialized);
    std::uint32_t x = 12345;
    for (char& c : block) {
        // Unsigned arithmetic wraps at 32 bits by design. The top byte is used since the low bits
        // of such a generator repeat after short periods.
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    // The last write is cut to what is left: 64 KiB takes just the first 65536 bytes of the block.
    for (qint64 left = ASize; left > 0; left -= block.size())
        file.write(block.constData(), std::min<qint64>(left, block.size()));
    return path;
}

// The first argument is the file size, the second whether the XMP packet is skipped. The file is
// written before the timed loop.
void BM_FullHash(benchmark::State& AState)
{
    QTemporaryDir dir;
    const qint64 size = AState.range(0);
    const QString path = MakeFile(dir, size);
    const bool skipXmp = AState.range(1) != 0;
    for (auto _ : AState)
        benchmark::DoNotOptimize(HashFile(path, true, skipXmp));
    AState.SetBytesProcessed(AState.iterations() * size);
}
// The last case repeats the 16 MiB size with skipping on, for comparison with the raw run.
BENCHMARK(BM_FullHash)->Args({64 << 10, 0})->Args({16 << 20, 0})->Args({256 << 20, 0})->Args({16 << 20, 1});

void BM_ShortHash(benchmark::State& AState)
{
    QTemporaryDir dir;
    const QString path = MakeFile(dir, 16 << 20);
    for (auto _ : AState)
        benchmark::DoNotOptimize(HashFile(path, false, false));
    // Counts ShortHashLength per iteration instead of the 16 MiB file size, which would inflate
    // the throughput.
    AState.SetBytesProcessed(AState.iterations() * static_cast<qint64>(FileHash::ShortHashLength));
}
BENCHMARK(BM_ShortHash);

void BM_Crc32(benchmark::State& AState)
{
    QTemporaryDir dir;
    const qint64 size = 64 << 20;
    const QString path = MakeFile(dir, size);
    std::vector<std::uint8_t> buffer(FileHash::LargeBlockSize);
    for (auto _ : AState) {
        // A new reader for each iteration starts at the beginning of the file again; the inner
        // loop ends when ReadFull returns 0. The buffer is shared, so its allocation is not timed.
        TFileReader reader(path);
        TCrc32 crc;
        while (const std::size_t n = reader.ReadFull(buffer.data(), buffer.size()))
            crc.Update(buffer.data(), n);
        benchmark::DoNotOptimize(crc.Value());
    }
    AState.SetBytesProcessed(AState.iterations() * size);
}
BENCHMARK(BM_Crc32);

} // namespace

BENCHMARK_MAIN();
