/*
 * Writes and reads scan files: a 64-bit little-endian settings length, the settings, a byte-order
 * mark and the item lines, all in one zlib stream. Writing builds the whole content in memory,
 * compresses it and replaces the target file atomically. Reading, from memory or from a file, goes
 * through one loop that inflates a chunk at a time and feeds it to a parser, which checks the
 * limits as the bytes arrive. Failures raise EScanFileError, while a line with an unacceptable
 * path is merely skipped.
 */
#include "qvlScanFile.h"

#include "Common.AtomicFile.h"
#include "Common.InputFile.h"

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
constexpr qsizetype InflateChunk = 0xFFFFF;
constexpr qsizetype InputChunk = 1 << 16;

QByteArray Deflate(const QByteArray& AData)
{
    z_stream zs{};
    if (deflateInit(&zs, Z_BEST_COMPRESSION) != Z_OK)
        throw EScanFileError("Could not start the compressor");
    QByteArray out;
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH has room for
    // everything; any result but Z_STREAM_END is then a failure.
    out.resize(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(AData.size()))));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.constData()));
    zs.avail_in = static_cast<uInt>(AData.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const qsizetype written = out.size() - zs.avail_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END)
        throw EScanFileError("Could not compress the scan");
    out.truncate(written);
    return out;
}

// The decompressed content, taken in as it comes: the length field, the
// settings block, then the item lines one by one. Nothing but the settings
// block, the accepted lines and one unfinished line is kept.
class TContentParser
{
public:
    explicit TContentParser(const TScanFileLimits& ALimits) : FLimits(ALimits) {}

    qint64 Decoded() const { return FDecoded; }

    // Chunks may break anywhere, so each Take function uses what belongs to its part and returns
    // the count. With a settings length of 5, a first chunk of 20 bytes gives 8 to the length, 5
    // to the settings and 7 to the items.
    void Feed(const char* AData, qsizetype ASize)
    {
        // Counted before the check, so the error's DecodedBytes includes the chunk that went over.
        FDecoded += ASize;
        if (FDecoded > FLimits.MaxContent)
            Refuse("The scan file holds more data than a scan file can");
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

    TScanFileContent Finish()
    {
        // Eight bytes or fewer, or a length of 0 or less: nothing to apply.
        if (FDecoded <= 8 || FPart == TPart::Length || FPart == TPart::Ignored)
            return {};
        if (FPart == TPart::Settings)
            Refuse("The scan file's settings block is cut short");
        // The last line may lack its LF; it is still waiting in FLine and is taken here.
        if (!FLine.isEmpty())
            TakeLine();
        FContent.HasSettings = true;
        // The content is moved out, so Finish is to be called once, after the last Feed.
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
            // Refused before any of the block is stored. A negative length passes this test and
            // ends up as Ignored below.
            if (FSettingsSize > FLimits.MaxSettings)
                Refuse("The scan file's settings block is larger than a scan file's can be");
            FPart = FSettingsSize > 0 ? TPart::Settings : TPart::Ignored;
        }
        return used;
    }

    qsizetype TakeSettings(const char* AData, qsizetype ASize)
    {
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
        // Tested before appending, so an endless line cannot grow the buffer past the limit. The
        // mark, a CR and, on the first line, the byte-order mark count towards the length.
        if (FLine.size() + length > FLimits.MaxLineLength)
            Refuse("The scan file holds a line longer than a path can be");
        FLine.append(AData, length);
        if (!end)
            return ASize;
        TakeLine();
        // The extra one is the LF, which is consumed but not stored.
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
        // A mark alone has no path, so at least two bytes are needed.
        if (line.size() >= 2 && (line.front() == '+' || line.front() == '-')) {
            const QString text = QString::fromUtf8(line);
            if (IsAcceptedPath(text.mid(1)))
                FContent.Lines << text;
        }
        FLine.truncate(0);   // keeps the buffer for the next line
    }

    // Held by reference: the limits must outlive the parser.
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
    // Runs only when the constructor succeeded, since a throwing constructor leaves no object to
    // destroy.
    ~TInflateStream() { inflateEnd(&FStream); }
    // zlib's internal state points back to its z_stream, so a copy would not work and would be
    // ended twice.
    TInflateStream(const TInflateStream&) = delete;
    TInflateStream& operator=(const TInflateStream&) = delete;
    z_stream* operator->() { return &FStream; }
    z_stream* get() { return &FStream; }

private:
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
    auto readInput = [&] {
        const qint64 n = ARead(input.data(), input.size());
        if (n < 0)
            parser.Refuse("The scan file cannot be read");
        zs->next_in = reinterpret_cast<Bytef*>(input.data());
        zs->avail_in = static_cast<uInt>(n);
        return n;
    };
    for (int rc = Z_OK; rc != Z_STREAM_END;) {
        // New input is read only once the old is used up; a full output buffer can leave some
        // over. Running out before Z_STREAM_END means the file was cut short.
        if (zs->avail_in == 0 && readInput() == 0)
            parser.Refuse("The scan file is truncated");
        zs->next_out = reinterpret_cast<Bytef*>(output.data());
        zs->avail_out = static_cast<uInt>(output.size());
        rc = inflate(zs.get(), Z_NO_FLUSH);
        // Z_BUF_ERROR only asks for more input, which the next round reads.
        if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && zs->avail_in == 0))
            parser.Refuse("The scan file is not a valid compressed stream");
        // The output buffer is reused each round, so the parser copies what it keeps. At most one
        // buffer is inflated beyond MaxContent before the refusal.
        parser.Feed(output.constData(), output.size() - static_cast<qsizetype>(zs->avail_out));
    }
    // The stream ends the file; anything after it is not a scan file's.
    if (zs->avail_in > 0 || readInput() > 0)
        parser.Refuse("The scan file is damaged: data follows the end of its compressed stream");
    return parser.Finish();
}

} // namespace

// The path must equal its own cleaned form: "/a//b", "/a/../b" and "/a/" are all turned down,
// while "/" alone passes.
bool IsAcceptedPath(const QString& APath)
{
    if (!APath.startsWith(QLatin1Char('/')) || QDir::cleanPath(APath) != APath)
        return false;
    for (const QChar c : APath)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

QString ScanFileLine(bool AChecked, const QString& ADisplayPath, const QString& AName)
{
    QString line = AChecked ? QStringLiteral("+") : QStringLiteral("-");
    line += ADisplayPath;
    // Avoids a doubled slash, which IsAcceptedPath would reject on reading: "/" and "etc" give
    // "+/etc", "/home" and "a" give "+/home/a".
    if (!ADisplayPath.endsWith(QLatin1Char('/')))
        line += QLatin1Char('/');
    return line + AName;
}

QByteArray EncodeScanFile(const QByteArray& ASettings, const QStringList& ALines)
{
    QByteArray content;
    content.resize(8);
    // The length counts the settings alone, not itself or the byte-order mark that follows them.
    // Empty settings give 0, at which the reader ignores the item lines too.
    qToLittleEndian<qint64>(ASettings.size(), content.data());
    content += ASettings;
    content += Bom;
    for (const QString& line : ALines) {
        content += line.toUtf8();
        content += '\n';
    }
    return Deflate(content);
}

void WriteScanFile(const QString& AFileName, const QByteArray& ASettings, const QStringList& ALines)
{
    // Encoded first, so a compression failure leaves the disk untouched.
    const QByteArray data = EncodeScanFile(ASettings, ALines);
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
            // Once all of AData is handed out this yields 0, which Decode takes as the end.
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
    // QFile::read returns -1 on an error and 0 at the end, just as the reader function must.
    return Decode([&](char* ABuffer, qint64 ASize) { return file.read(ABuffer, ASize); }, ALimits);
}
