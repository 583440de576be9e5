/*
 * Turns a settings block and a path list into one zlib stream and back, working piece by piece in
 * both directions. EncodeScanFile feeds the content to a TDeflateStream and takes the compressed
 * bytes from its Finish once; WriteScanFile hands them to an atomic write. DecodeScanFile and
 * ReadScanFile differ only in the reader callback they give Decode, which inflates a chunk at a
 * time and passes it to a TContentParser. The parser moves from part to part as bytes arrive and
 * throws as soon as a limit is passed, so its content counts only once Finish has returned it.
 */
#include "qvlScanFile.h"

#include "Common.AtomicFile.h"
#include "Common.InputFile.h"
#include "Common.ItemNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

constexpr char Bom[] = "\xEF\xBB\xBF";
// The parser checks its limits once per output chunk, so at most this many bytes are decompressed
// before an excess is noticed.
constexpr qsizetype InflateChunk = 0xFFFFF;
constexpr qsizetype InputChunk = 1 << 16;

// A zlib stream at the best level, fed piece by piece.
class TDeflateStream
{
public:
    TDeflateStream()
    {
        // If this throws, the destructor does not run, so deflateEnd is never called on a stream
        // that failed to start.
        if (deflateInit(&FStream, Z_BEST_COMPRESSION) != Z_OK)
            throw EScanFileError("Could not start the compressor");
    }
    ~TDeflateStream() { deflateEnd(&FStream); }
    // zlib's state points back to its z_stream, and a copy would end the same state twice.
    TDeflateStream(const TDeflateStream&) = delete;
    TDeflateStream& operator=(const TDeflateStream&) = delete;

    void Feed(QByteArrayView AData) { Run(AData, Z_NO_FLUSH); }
    // Moves the buffer out, so it can be called only once and no Feed may follow.
    QByteArray Finish()
    {
        Run({}, Z_FINISH);
        return std::move(FOut);
    }

private:
    void Run(QByteArrayView AData, int AFlush)
    {
        FStream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
        FStream.avail_in = static_cast<uInt>(AData.size());
        for (;;) {
            // Grows only when full: to 64 KiB or more at first, then to at least double, so
            // deflate always gets some room.
            if (FOut.size() == FOut.capacity())
                FOut.reserve(std::max<qsizetype>(FOut.capacity() * 2, 1 << 16));
            const qsizetype used = FOut.size();
            const qsizetype room = FOut.capacity() - used;
            // Opens the whole free tail for deflate to write into; the resize after the call cuts
            // off what stayed unused. With 65536 bytes used of 131072 and avail_out left at 31072,
            // the size ends at 100000.
            FOut.resize(FOut.capacity());
            FStream.next_out = reinterpret_cast<Bytef*>(FOut.data() + used);
            FStream.avail_out = static_cast<uInt>(room);
            const int rc = deflate(&FStream, AFlush);
            FOut.resize(FOut.size() - static_cast<qsizetype>(FStream.avail_out));
            if (rc == Z_STREAM_ERROR)
                throw EScanFileError("Could not compress the scan");
            // While feeding, leftover output room shows that deflate has nothing more to write for
            // this input. While finishing, only Z_STREAM_END will do, because Z_OK then means that
            // more room is needed.
            if (AFlush == Z_FINISH ? rc == Z_STREAM_END : FStream.avail_in == 0 && FStream.avail_out != 0)
                return;
        }
    }

    z_stream FStream{};
    QByteArray FOut;
};

// The decompressed content, taken in as it comes: the length field, the
// settings block, then the item lines one by one. Nothing but the settings
// block, the accepted lines and one unfinished line is kept.
class TContentParser
{
public:
    explicit TContentParser(const TScanFileLimits& ALimits) : FLimits(ALimits) {}

    qint64 Decoded() const { return FDecoded; }

    void Feed(const char* AData, qsizetype ASize)
    {
        FDecoded += ASize;
        if (FDecoded > FLimits.MaxContent)
            Refuse("The scan file holds more data than a scan file can");
        // One chunk can span several parts. Each handler takes at least one byte and changes FPart
        // once its part is full, so the loop ends.
        while (ASize > 0) {
            qsizetype used = 0;
            switch (FPart) {
            case TPart::Length: used = TakeLength(AData, ASize); break;
            case TPart::Settings: used = TakeSettings(AData, ASize); break;
            case TPart::Items: used = TakeItems(AData, ASize); break;
            case TPart::Ignored: used = ASize; break;
            }
            AData += used;
            ASize -= used;
        }
    }

    // Eight bytes that announce a positive length still give an empty result, while nine bytes
    // that announce 100 are refused as cut short. A last line without its LF is taken like the
    // others.
    TScanFileContent Finish()
    {
        // Eight bytes or fewer, or a length of 0 or less: nothing to apply.
        if (FDecoded <= 8 || FPart == TPart::Length || FPart == TPart::Ignored)
            return {};
        if (FPart == TPart::Settings)
            Refuse("The scan file's settings block is cut short");
        if (!FLine.isEmpty())
            TakeLine();
        FContent.HasSettings = true;
        return std::move(FContent);
    }

    [[noreturn]] void Refuse(const char* AReason) const { throw EScanFileError(AReason, FDecoded); }

private:
    enum class TPart { Length, Settings, Items, Ignored };

    qsizetype TakeLength(const char* AData, qsizetype ASize)
    {
        const qsizetype used = std::min<qsizetype>(8 - FLength.size(), ASize);
        FLength.append(AData, used);
        if (FLength.size() == 8) {
            FSettingsSize = qFromLittleEndian<qint64>(FLength.constData());
            // A negative length passes this test and ends up in Ignored, where the remaining bytes
            // are still counted but not kept.
            if (FSettingsSize > FLimits.MaxSettings)
                Refuse("The scan file's settings block is larger than a scan file's can be");
            FPart = FSettingsSize > 0 ? TPart::Settings : TPart::Ignored;
        }
        return used;
    }

    qsizetype TakeSettings(const char* AData, qsizetype ASize)
    {
        // Stops exactly at the end of the block: with a size of 100, 60 bytes held and 90
        // arriving, it takes 40 and leaves 50 for the item lines. The block grows with the data
        // received, not by the announced size.
        const qsizetype used = std::min<qsizetype>(FSettingsSize - FContent.Settings.size(), ASize);
        FContent.Settings.append(AData, used);
        if (FContent.Settings.size() == FSettingsSize)
            FPart = TPart::Items;
        return used;
    }

    qsizetype TakeItems(const char* AData, qsizetype ASize)
    {
        const char* end = static_cast<const char*>(std::memchr(AData, '\n', static_cast<size_t>(ASize)));
        const qsizetype length = end ? end - AData : ASize;
        // Tested before the append, so an unfinished line carried from chunk to chunk cannot
        // outgrow the limit. The mark, a CR and the first line's byte-order mark count towards it.
        if (FLine.size() + length > FLimits.MaxLineLength)
            Refuse("The scan file holds a line longer than a path can be");
        FLine.append(AData, length);
        if (!end)
            return ASize;
        TakeLine();
        return length + 1;
    }

    void TakeLine()
    {
        if (++FLines > FLimits.MaxLines)
            Refuse("The scan file holds more lines than a scan file can");
        QByteArrayView line(FLine);
        // The item list begins with a byte-order mark.
        if (FLines == 1 && line.startsWith(Bom))
            line = line.sliced(3);
        if (line.endsWith('\r'))
            line.chop(1);
        // A line needs its mark and at least one byte of path; others are dropped without an
        // error, though they have been counted above.
        if (line.size() >= 2 && (line.front() == '+' || line.front() == '-')) {
            const QByteArrayView path = line.sliced(1);
            if (IsCarriablePath(path))
                FContent.Files.AppendUtf8(path, line.front() == '+' ? TPathList::TMark::Checked
                                                                    : TPathList::TMark::Unchecked);
        }
        FLine.truncate(0);   // keeps the buffer for the next line
    }

    // Held by reference, so the limits must outlive the parser.
    const TScanFileLimits& FLimits;
    TPart FPart = TPart::Length;
    qint64 FDecoded = 0;
    QByteArray FLength;
    qint64 FSettingsSize = 0;
    QByteArray FLine;
    qint64 FLines = 0;
    TScanFileContent FContent;
};

// The zlib stream's state, ended with its owner.
class TInflateStream
{
public:
    TInflateStream()
    {
        if (inflateInit(&FStream) != Z_OK)
            throw EScanFileError("Could not start the decompressor");
    }
    ~TInflateStream() { inflateEnd(&FStream); }
    TInflateStream(const TInflateStream&) = delete;
    TInflateStream& operator=(const TInflateStream&) = delete;
    z_stream* operator->() { return &FStream; }
    z_stream* get() { return &FStream; }

private:
    // Zeroed before inflateInit runs, which selects zlib's own allocators; avail_in at 0 also
    // makes Decode read input before its first inflate.
    z_stream FStream{};
};

// Reads up to ASize bytes of the compressed file: the count, 0 at its end,
// -1 on a read error.
using TCompressedReader = std::function<qint64(char* ABuffer, qint64 ASize)>;

TScanFileContent Decode(const TCompressedReader& ARead, const TScanFileLimits& ALimits)
{
    TContentParser parser(ALimits);
    TInflateStream zs;
    QByteArray input(InputChunk, Qt::Uninitialized);
    QByteArray output(InflateChunk, Qt::Uninitialized);
    // Overwrites the input buffer from its start, so it may be called only when avail_in is 0.
    auto readInput = [&] {
        const qint64 n = ARead(input.data(), input.size());
        if (n < 0)
            parser.Refuse("The scan file cannot be read");
        zs->next_in = reinterpret_cast<Bytef*>(input.data());
        zs->avail_in = static_cast<uInt>(n);
        return n;
    };
    for (int rc = Z_OK; rc != Z_STREAM_END;) {
        if (zs->avail_in == 0 && readInput() == 0)
            parser.Refuse("The scan file is truncated");
        zs->next_out = reinterpret_cast<Bytef*>(output.data());
        zs->avail_out = static_cast<uInt>(output.size());
        rc = inflate(zs.get(), Z_NO_FLUSH);
        // Z_BUF_ERROR only asks for more input, which the next round reads.
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && zs->avail_in == 0))
            parser.Refuse("The scan file is not a valid compressed stream");
        // Also runs in the round that returns Z_STREAM_END, which can still deliver the last
        // bytes.
        parser.Feed(output.constData(), output.size() - static_cast<qsizetype>(zs->avail_out));
    }
    // The stream ends the file; anything after it is not a scan file's.
    if (zs->avail_in > 0 || readInput() > 0)
        parser.Refuse("The scan file is damaged: data follows the end of its compressed stream");
    // Reached only after zlib has verified the stream's checksum and no data was found behind it.
    return parser.Finish();
}

} // namespace

QByteArray EncodeScanFile(const QByteArray& ASettings, const TPathList& AFiles)
{
    constexpr qsizetype Piece = 1 << 20;
    TDeflateStream stream;
    QByteArray content;
    content.reserve(Piece + (1 << 12));
    content.resize(8);
    // Must match TakeLength: eight bytes, little-endian. Empty settings write a length of 0, and
    // the reader then ignores the item lines too.
    qToLittleEndian<qint64>(ASettings.size(), content.data());
    stream.Feed(content);
    stream.Feed(ASettings);
    content.resize(0);
    // Not part of the settings length; it belongs to the first item line, where TakeLine strips
    // it. With no files it forms a line of its own, which is skipped as empty.
    content += Bom;
    for (qsizetype i = 0; i < AFiles.size(); ++i) {
        AFiles.AppendLineUtf8(i, content);
        content += '\n';
        if (content.size() >= Piece) {
            stream.Feed(content);
            content.resize(0);
        }
    }
    stream.Feed(content);
    return stream.Finish();
}

void WriteScanFile(const QString& AFileName, const QByteArray& ASettings, const TPathList& AFiles)
{
    // Encoded before the disk is touched, so a failure to compress creates no folder.
    const QByteArray data = EncodeScanFile(ASettings, AFiles);
    if (!QDir().mkpath(QFileInfo(AFileName).absolutePath()))
        throw EScanFileError("Could not create the folder of " + AFileName.toStdString());
    QString error;
    if (!WriteFileAtomically(AFileName, data, &error, {}, TNewFileMode::FromUmask))
        throw EScanFileError(error.toStdString());
}

TScanFileContent DecodeScanFile(const QByteArray& AData, const TScanFileLimits& ALimits)
{
    qsizetype offset = 0;
    return Decode(
        [&](char* ABuffer, qint64 ASize) {
            // Yields 0 once the data is used up, which Decode takes as the end: 70000 bytes come
            // as 65536, then 4464, then 0.
            const qsizetype n = std::min<qsizetype>(ASize, AData.size() - offset);
            std::memcpy(ABuffer, AData.constData() + offset, static_cast<size_t>(n));
            offset += n;
            return qint64(n);
        },
        ALimits);
}

TScanFileContent ReadScanFile(const QString& AFileName, const TScanFileLimits& ALimits)
{
    QFile file;
    QString error;
    if (!OpenRegularFile(file, AFileName, &error))
        throw EScanFileError(error.toStdString());
    // QFile::read answers -1 on an error and 0 at the end, just as Decode expects. The file is
    // closed on return and on a throw alike.
    return Decode([&](char* ABuffer, qint64 ASize) { return file.read(ABuffer, ASize); }, ALimits);
}
