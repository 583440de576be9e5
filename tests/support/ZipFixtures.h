#pragma once

// Zip archives the tests and the benchmarks make: members written by libzip,
// and an archive whose directory entries all name the data of one member.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace zip_fixtures {

struct TMember
{
    QByteArray Name;
    QByteArray Content;
    zip_int32_t Method = ZIP_CM_STORE;
};

// Writes the archive at APath; false when libzip refuses any of it.
inline bool WriteArchive(const QString& APath, const std::vector<TMember>& AMembers)
{
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(APath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const TMember& member : AMembers) {
        // The contents live until the archive is written.
        zip_source_t* source = zip_source_buffer(zip, member.Content.constData(),
                                                 static_cast<zip_uint64_t>(member.Content.size()), 0);
        const zip_int64_t index = source ? zip_file_add(zip, member.Name.constData(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return false;
        }
        if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), member.Method, 0) != 0) {
            zip_discard(zip);
            return false;
        }
    }
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        return false;
    }
    return true;
}

// Four bytes that, appended to APrefix, give the whole the CRC-32 ATarget:
// CRC-32 is linear, so its register can be driven to any value, and any
// number of contents can share one CRC.
inline QByteArray WithCrc(const QByteArray& APrefix, std::uint32_t ATarget)
{
    std::uint32_t table[256];
    std::uint8_t top[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
        top[c >> 24] = static_cast<std::uint8_t>(i);
    }
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(APrefix.constData()), static_cast<uInt>(APrefix.size())));
    std::uint32_t r = ~ATarget;
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t index = top[r >> 24];
        r = ((r ^ table[index]) << 8) | index;
    }
    const std::uint32_t patch = r ^ ~crc;
    QByteArray bytes = APrefix;
    for (int k = 0; k < 4; ++k)
        bytes.append(static_cast<char>((patch >> (8 * k)) & 0xFF));
    return bytes;
}

namespace detail {

inline void Put(QByteArray& AOut, std::uint64_t AValue, int ABytes)
{
    for (int i = 0; i < ABytes; ++i)
        AOut.append(static_cast<char>((AValue >> (8 * i)) & 0xFF));
}

} // namespace detail

// An archive of one local entry holding AZeros zero bytes, deflated, and
// AEntries directory entries ("0000.bin", "0001.bin", ...) that all name it:
// a reader that takes them at their word inflates the one stream once for
// each. Its size is about AZeros / 1000 bytes; AZeros stays below 4 GiB.
inline QByteArray OverlappingArchive(std::uint64_t AZeros, int AEntries)
{
    using detail::Put;
    QByteArray data;
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> zeros(1 << 20, 0);
    std::vector<unsigned char> out(1 << 16);
    std::uint64_t left = AZeros;
    uLong crc = crc32(0, nullptr, 0);
    for (;;) {
        const auto take = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
        crc = crc32(crc, zeros.data(), take);
        left -= take;
        stream.next_in = zeros.data();
        stream.avail_in = take;
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            result = deflate(&stream, flush);
            data.append(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH && result == Z_STREAM_END)
            break;
    }
    deflateEnd(&stream);

    const std::uint64_t compressed = static_cast<std::uint64_t>(data.size());
    const QByteArray localName = "0000.bin";
    QByteArray zip;
    Put(zip, 0x04034b50, 4);
    Put(zip, 20, 2);  // version needed
    Put(zip, 0, 2);                // flags
    Put(zip, 8, 2);                // deflated
    Put(zip, 0, 4);                // time and date
    Put(zip, crc, 4);
    Put(zip, compressed, 4);
    Put(zip, AZeros, 4);
    Put(zip, static_cast<std::uint64_t>(localName.size()), 2);
    Put(zip, 0, 2);
    zip += localName;
    zip += data;

    const auto directoryAt = static_cast<std::uint64_t>(zip.size());
    for (int i = 0; i < AEntries; ++i) {
        const QByteArray name = QByteArray::number(i).rightJustified(4, '0') + ".bin";
        Put(zip, 0x02014b50, 4);
        Put(zip, 20, 2);  // made by
        Put(zip, 20, 2);  // version needed
        Put(zip, 0, 2);
        Put(zip, 8, 2);
        Put(zip, 0, 4);
        Put(zip, crc, 4);
        Put(zip, compressed, 4);
        Put(zip, AZeros, 4);
        Put(zip, static_cast<std::uint64_t>(name.size()), 2);
        Put(zip, 0, 2);               // extra
        Put(zip, 0, 2);               // comment
        Put(zip, 0, 2);               // disk
        Put(zip, 0, 2);               // internal attributes
        Put(zip, 0, 4);               // external attributes
        Put(zip, 0, 4);               // the one local entry, at the start
        zip += name;
    }
    const auto directorySize = static_cast<std::uint64_t>(zip.size()) - directoryAt;
    Put(zip, 0x06054b50, 4);
    Put(zip, 0, 2);
    Put(zip, 0, 2);
    Put(zip, static_cast<std::uint64_t>(AEntries), 2);
    Put(zip, static_cast<std::uint64_t>(AEntries), 2);
    Put(zip, directorySize, 4);
    Put(zip, directoryAt, 4);
    Put(zip, 0, 2);
    return zip;
}

} // namespace zip_fixtures
