#pragma once

// Picture fixtures made by the tests themselves: patterned pictures saved in
// the formats Qt writes, Exif and XMP fields written with Exiv2, HEIC files
// encoded with libheif (where it has an encoder), and files whose headers
// declare enormous pictures.

#include "Common.ImageMetadata.h"
#include "TestEnvironment.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <QtEndian>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace korvane::test {

// Red top left, green top right, blue bottom left, white bottom right.
inline QImage QuadrantPicture(int Width, int Height)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const bool right = x >= Width / 2;
            const bool bottom = y >= Height / 2;
            QRgb c = qRgb(220, 20, 20);
            if (right && !bottom)
                c = qRgb(20, 200, 20);
            else if (!right && bottom)
                c = qRgb(20, 20, 220);
            else if (right && bottom)
                c = qRgb(240, 240, 240);
            image.setPixel(x, y, c);
        }
    return image;
}

// The quadrant colours QuadrantPicture uses, for comparisons.
inline const QRgb QuadrantRed = qRgb(220, 20, 20);
inline const QRgb QuadrantGreen = qRgb(20, 200, 20);
inline const QRgb QuadrantBlue = qRgb(20, 20, 220);
inline const QRgb QuadrantWhite = qRgb(240, 240, 240);

inline bool NearColour(QRgb A, QRgb B, int Tolerance = 40)
{
    return std::abs(qRed(A) - qRed(B)) <= Tolerance && std::abs(qGreen(A) - qGreen(B)) <= Tolerance &&
           std::abs(qBlue(A) - qBlue(B)) <= Tolerance;
}

// 'w' for a light colour, else the strongest channel: 'r', 'g' or 'b'.
inline char ColourName(QRgb Colour)
{
    const int r = qRed(Colour), g = qGreen(Colour), b = qBlue(Colour);
    if (r > 150 && g > 150 && b > 150)
        return 'w';
    return r >= g && r >= b ? 'r' : (g >= b ? 'g' : 'b');
}

// The colour at the centre of each quadrant, in the order top left, top
// right, bottom left, bottom right.
inline std::vector<QRgb> QuadrantCentres(const QImage& Image)
{
    const int w = Image.width();
    const int h = Image.height();
    return {Image.pixel(w / 4, h / 4), Image.pixel(3 * w / 4, h / 4), Image.pixel(w / 4, 3 * h / 4),
            Image.pixel(3 * w / 4, 3 * h / 4)};
}

// A scene of soft-edged blobs on a gradient, different for every seed.
inline QImage ScenePicture(int Width, int Height, unsigned Seed)
{
    std::mt19937 random(Seed);
    auto uniform = [&](double Low, double High) { return std::uniform_real_distribution<double>(Low, High)(random); };
    struct TBlob
    {
        double X, Y, Radius, R, G, B;
    };
    std::vector<TBlob> blobs;
    for (int i = 0; i < 9; ++i)
        blobs.push_back({uniform(0, 1), uniform(0, 1), uniform(0.08, 0.25), uniform(0, 255), uniform(0, 255),
                         uniform(0, 255)});
    const double gx = uniform(-1, 1), gy = uniform(-1, 1);
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const double u = (x + 0.5) / Width, v = (y + 0.5) / Height;
            double r = 128 + 80 * (gx * u + gy * v), g = 128 - 60 * gy * u, b = 100 + 70 * gx * v;
            for (const TBlob& blob : blobs) {
                const double d = std::hypot(u - blob.X, v - blob.Y) / blob.Radius;
                const double a = d >= 1 ? 0 : 1 - d * d;
                r = r * (1 - a) + blob.R * a;
                g = g * (1 - a) + blob.G * a;
                b = b * (1 - a) + blob.B * a;
            }
            auto byte = [](double c) { return std::clamp(int(std::lround(c)), 0, 255); };
            image.setPixel(x, y, qRgb(byte(r), byte(g), byte(b)));
        }
    return image;
}

// A smooth colour gradient with a gentle bend, different for every seed:
// Span levels from one end to the other, no edges anywhere.
inline QImage SoftGradientPicture(int Width, int Height, unsigned Seed, int Span)
{
    std::mt19937 random(Seed);
    auto uniform = [&](double Low, double High) { return std::uniform_real_distribution<double>(Low, High)(random); };
    const double angle = uniform(0, 6.28);
    const int base = int(uniform(60, 180));
    const double cr = uniform(-1, 1), cg = uniform(-1, 1), cb = uniform(-1, 1);
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const double u = (x + 0.5) / Width - 0.5, v = (y + 0.5) / Height - 0.5;
            const double t = u * std::cos(angle) + v * std::sin(angle) + 0.3 * std::sin(3 * u + 2 * v);
            auto channel = [&](double Tint) {
                return std::clamp(int(std::lround(base + Span * t + 20 * Tint * t)), 0, 255);
            };
            image.setPixel(x, y, qRgb(channel(cr), channel(cg), channel(cb)));
        }
    return image;
}

// Saves the picture; the path on success, empty otherwise.
inline QString SavePicture(const QImage& Picture, const QString& Path, const char* Format, int Quality = 92)
{
    return Picture.save(Path, Format, Quality) ? Path : QString();
}

// Exif and XMP fields written into an existing picture file with Exiv2.
// Exif keys take their text (numbers for numeric tags); XMP keys ending
// in a list take several elements.
struct TMetadataFields
{
    std::vector<std::pair<std::string, std::string>> Exif;
    std::vector<std::pair<std::string, std::vector<std::string>>> Xmp;
};

inline void WriteMetadataFields(const QString& Path, const TMetadataFields& Fields)
{
    InitializeImageMetadata();
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(QFile::encodeName(Path).toStdString());
    image->readMetadata();
    for (const auto& [key, text] : Fields.Exif)
        image->exifData()[key].setValue(text);
    for (const auto& [key, items] : Fields.Xmp) {
        const Exiv2::XmpKey xmpKey(key);
        const Exiv2::TypeId type = Exiv2::XmpProperties::propertyType(xmpKey);
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(type);
        for (const std::string& item : items)
            value->read(type == Exiv2::langAlt ? "lang=x-default " + item : item);
        image->xmpData().add(xmpKey, value.get());
    }
    image->writeMetadata();
}

// A JPEG of the picture with the EXIF orientation tag set.
inline QString SaveJpegWithOrientation(const QImage& Picture, const QString& Path, int Orientation)
{
    if (SavePicture(Picture, Path, "JPEG").isEmpty())
        return {};
    WriteMetadataFields(Path, {{{"Exif.Image.Orientation", std::to_string(Orientation)}}, {}});
    return Path;
}

// Whether libheif can encode pictures of this format here.
inline bool HeifEncoderAvailable(heif_compression_format Format = heif_compression_HEVC)
{
    heif_init(nullptr);
    return heif_have_encoder_for_format(Format) != 0;
}

inline heif_image* HeifImageOf(const QImage& Picture)
{
    const QImage rgb = Picture.convertToFormat(QImage::Format_RGB888);
    heif_image* image = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code !=
        heif_error_Ok)
        return nullptr;
    if (heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code != heif_error_Ok) {
        heif_image_release(image);
        return nullptr;
    }
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + std::ptrdiff_t(y) * stride, rgb.constScanLine(y), std::size_t(rgb.width()) * 3);
    return image;
}

// The picture as a HEIF file (HEVC, or AV1 for AVIF), with a thumbnail made
// from Thumbnail at ThumbnailSide when one is given; empty when it cannot be made.
// Fields, when given, are stored as the picture's Exif and XMP blocks.
inline QString SaveHeif(const QImage& Picture, const QString& Path,
                        heif_compression_format Format = heif_compression_HEVC, const QImage& Thumbnail = {},
                        int ThumbnailSide = 0, const TMetadataFields& Fields = {})
{
    if (!HeifEncoderAvailable(Format))
        return {};
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = HeifImageOf(Picture);
    heif_image* thumbImage = Thumbnail.isNull() ? nullptr : HeifImageOf(Thumbnail);
    heif_image_handle* handle = nullptr;
    bool ok = image && (Thumbnail.isNull() || thumbImage) &&
              heif_context_get_encoder_for_format(context, Format, &encoder).code == heif_error_Ok &&
              heif_encoder_set_lossy_quality(encoder, 90).code == heif_error_Ok &&
              heif_context_encode_image(context, image, encoder, nullptr, &handle).code == heif_error_Ok;
    if (ok && thumbImage) {
        heif_image_handle* thumb = nullptr;
        ok = heif_context_encode_thumbnail(context, thumbImage, handle, encoder, nullptr, ThumbnailSide, &thumb)
                 .code == heif_error_Ok;
        if (thumb)
            heif_image_handle_release(thumb);
    }
    if (ok && !Fields.Exif.empty()) {
        InitializeImageMetadata();
        Exiv2::ExifData exif;
        for (const auto& [key, text] : Fields.Exif)
            exif[key].setValue(text);
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        ok = heif_context_add_exif_metadata(context, handle, blob.data(), int(blob.size())).code == heif_error_Ok;
    }
    if (ok && !Fields.Xmp.empty()) {
        InitializeImageMetadata();
        Exiv2::XmpData xmp;
        for (const auto& [key, items] : Fields.Xmp) {
            const Exiv2::XmpKey xmpKey(key);
            const Exiv2::TypeId type = Exiv2::XmpProperties::propertyType(xmpKey);
            Exiv2::Value::AutoPtr value = Exiv2::Value::create(type);
            for (const std::string& item : items)
                value->read(type == Exiv2::langAlt ? "lang=x-default " + item : item);
            xmp.add(xmpKey, value.get());
        }
        std::string packet;
        ok = Exiv2::XmpParser::encode(packet, xmp) == 0 &&
             heif_context_add_XMP_metadata(context, handle, packet.data(), int(packet.size())).code == heif_error_Ok;
    }
    ok = ok && heif_context_write_to_file(context, QFile::encodeName(Path).constData()).code == heif_error_Ok;
    if (handle)
        heif_image_handle_release(handle);
    if (image)
        heif_image_release(image);
    if (thumbImage)
        heif_image_release(thumbImage);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return ok ? Path : QString();
}

// ---- Headers that declare enormous pictures ----------------------------------

inline QByteArray PngChunk(const char* Type, const QByteArray& Data)
{
    QByteArray chunk;
    const quint32 length = qToBigEndian<quint32>(quint32(Data.size()));
    chunk.append(reinterpret_cast<const char*>(&length), 4);
    QByteArray body = QByteArray(Type, 4) + Data;
    chunk.append(body);
    const quint32 crc = qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    chunk.append(reinterpret_cast<const char*>(&crc), 4);
    return chunk;
}

// A valid PNG signature and header for Width x Height RGB pixels (of 8 or
// 16 bits, interlaced or not), one tiny compressed row and the end: a header
// a reader believes.
inline QByteArray HugePng(quint32 Width, quint32 Height, int Depth = 8, bool Interlaced = false)
{
    QByteArray header;
    const quint32 w = qToBigEndian(Width), h = qToBigEndian(Height);
    header.append(reinterpret_cast<const char*>(&w), 4);
    header.append(reinterpret_cast<const char*>(&h), 4);
    header.append(char(Depth));
    header.append("\x02\x00\x00", 3);
    header.append(Interlaced ? '\x01' : '\x00');
    const QByteArray idat = qCompress(QByteArray(64, '\0')).mid(4);  // zlib stream of zero bytes
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", idat) +
           PngChunk("IEND", {});
}

// A BMP header for Width x Height 24-bit pixels with almost no pixel data.
inline QByteArray HugeBmp(qint32 Width, qint32 Height)
{
    QByteArray data(54, '\0');
    auto put32 = [&](int Offset, quint32 Value) { qToLittleEndian(Value, data.data() + Offset); };
    auto put16 = [&](int Offset, quint16 Value) { qToLittleEndian(Value, data.data() + Offset); };
    data[0] = 'B';
    data[1] = 'M';
    put32(2, 54 + 16);
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(Width));
    put32(22, quint32(Height));
    put16(26, 1);
    put16(28, 24);
    return data + QByteArray(16, '\x7f');
}

// A GIF whose logical screen and only picture are Width x Height.
inline QByteArray HugeGif(quint16 Width, quint16 Height)
{
    QByteArray data("GIF89a", 6);
    auto put16 = [&](quint16 Value) {
        char bytes[2];
        qToLittleEndian(Value, bytes);
        data.append(bytes, 2);
    };
    put16(Width);
    put16(Height);
    data.append("\x80\x00\x00", 3);               // global colour table of 2 colours
    data.append("\x00\x00\x00\xff\xff\xff", 6);
    data.append(',');                               // image descriptor
    put16(0);
    put16(0);
    put16(Width);
    put16(Height);
    data.append('\0');
    data.append("\x02\x02\x44\x01\x00;", 6);       // a few bits of LZW data, then the end
    return data;
}

// A little-endian TIFF of Width x Height 8-bit gray pixels, one short strip.
inline QByteArray HugeTiff(quint32 Width, quint32 Height)
{
    struct TEntry
    {
        quint16 Tag, Type;
        quint32 Count, Value;
    };
    const TEntry entries[] = {
        {256, 4, 1, Width}, {257, 4, 1, Height}, {258, 3, 1, 8},   {259, 3, 1, 1}, {262, 3, 1, 1},
        {273, 4, 1, 0},     {277, 3, 1, 1},      {278, 4, 1, Height}, {279, 4, 1, 16},
    };
    const quint32 count = sizeof(entries) / sizeof(entries[0]);
    const quint32 stripOffset = 8 + 2 + count * 12 + 4;
    QByteArray data("II*\0", 4);
    auto put32 = [&](quint32 Value) {
        char bytes[4];
        qToLittleEndian(Value, bytes);
        data.append(bytes, 4);
    };
    auto put16 = [&](quint16 Value) {
        char bytes[2];
        qToLittleEndian(Value, bytes);
        data.append(bytes, 2);
    };
    put32(8);
    put16(quint16(count));
    for (const TEntry& e : entries) {
        put16(e.Tag);
        put16(e.Type);
        put32(e.Count);
        if (e.Type == 3) {
            put16(quint16(e.Tag == 273 ? stripOffset : e.Value));
            put16(0);
        } else {
            put32(e.Tag == 273 ? stripOffset : e.Value);
        }
    }
    put32(0);
    return data + QByteArray(16, '\x40');
}

// A real JPEG whose frame header is rewritten to declare Width x Height.
inline QByteArray HugeJpeg(quint16 Width, quint16 Height)
{
    QByteArray data;
    {
        const QString path = MakeTempFolder(QStringLiteral("jpeg")) + QStringLiteral("/small.jpg");
        SavePicture(QuadrantPicture(16, 16), path, "JPEG");
        data = ReadFile(path);
    }
    // Walk the marker segments up to the frame header.
    for (qsizetype i = 2; i + 9 < data.size() && uchar(data[i]) == 0xFF;) {
        const uchar marker = uchar(data[i + 1]);
        if (marker == 0xC0 || marker == 0xC2) {
            qToBigEndian(Height, data.data() + i + 5);
            qToBigEndian(Width, data.data() + i + 7);
            break;
        }
        i += 2 + qFromBigEndian<quint16>(data.constData() + i + 2);
    }
    return data;
}

// The bytes of the picture as a JPEG, progressive when asked.
inline QByteArray JpegBytes(const QImage& Picture, bool Progressive, int Quality = 90)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(Quality);
    writer.setProgressiveScanWrite(Progressive);
    writer.write(Picture);
    return data;
}

// A JPEG's marker segments: where each starts and ends (a scan's entropy
// coded data belongs to its SOS segment) and its marker.
struct TJpegSegment
{
    qsizetype Begin, End;
    uchar Marker;
};

inline std::vector<TJpegSegment> JpegSegments(const QByteArray& Data)
{
    std::vector<TJpegSegment> segments;
    qsizetype i = 2;
    while (i + 4 <= Data.size() && uchar(Data[i]) == 0xFF) {
        const uchar marker = uchar(Data[i + 1]);
        if (marker == 0xD9) {
            segments.push_back({i, i + 2, marker});
            break;
        }
        qsizetype end = i + 2 + qFromBigEndian<quint16>(Data.constData() + i + 2);
        if (marker == 0xDA) {
            // Entropy coded data runs to the next marker that is not a stuffed byte or a restart.
            while (end + 1 < Data.size() &&
                   !(uchar(Data[end]) == 0xFF && uchar(Data[end + 1]) != 0 &&
                     (uchar(Data[end + 1]) < 0xD0 || uchar(Data[end + 1]) > 0xD7)))
                ++end;
        }
        segments.push_back({i, end, marker});
        i = end;
    }
    return segments;
}

// The first Bytes of a progressive JPEG whose frame header declares Width x
// Height: a header and a few scans, which a decoder believes.
inline QByteArray ProgressiveJpegHeader(quint16 Width, quint16 Height, qsizetype Bytes)
{
    QByteArray data = JpegBytes(QuadrantPicture(64, 64), true);
    for (const TJpegSegment& segment : JpegSegments(data))
        if (segment.Marker == 0xC2) {
            qToBigEndian(Height, data.data() + segment.Begin + 5);
            qToBigEndian(Width, data.data() + segment.Begin + 7);
        }
    return data.left(Bytes);
}

// A progressive JPEG of a flat Side x Side picture whose last scan (with its
// tables) comes Extra more times: each one next to no data, and each makes a
// decoder go over every block again.
inline QByteArray ManyScanJpeg(int Side, int Extra)
{
    QImage picture(Side, Side, QImage::Format_RGB32);
    picture.fill(qRgb(100, 150, 200));
    const QByteArray data = JpegBytes(picture, true);
    const std::vector<TJpegSegment> segments = JpegSegments(data);
    std::size_t last = 0;
    for (std::size_t k = 0; k < segments.size(); ++k)
        if (segments[k].Marker == 0xDA)
            last = k;
    std::size_t first = last;
    while (first > 0 && segments[first - 1].Marker == 0xC4)
        --first;
    const QByteArray scan = data.mid(segments[first].Begin, segments[last].End - segments[first].Begin);
    QByteArray out = data.left(segments[last].End);
    for (int n = 0; n < Extra; ++n)
        out += scan;
    return out + QByteArray("\xFF\xD9", 2);
}

// A lossless WebP header declaring Width x Height (each at most 16384), with
// next to no data after it.
inline QByteArray LosslessWebpHeader(quint32 Width, quint32 Height)
{
    const quint64 bits = 0x2f | (quint64(Width - 1) << 8) | (quint64(Height - 1) << 22);
    QByteArray vp8l(5, '\0');
    for (int i = 0; i < 5; ++i)
        vp8l[i] = char((bits >> (8 * i)) & 0xff);
    vp8l += QByteArray(9, '\0');
    auto le32 = [](quint32 Value) {
        QByteArray bytes(4, '\0');
        qToLittleEndian(Value, bytes.data());
        return bytes;
    };
    const QByteArray chunk = QByteArray("VP8L", 4) + le32(quint32(vp8l.size())) + vp8l;
    return QByteArray("RIFF", 4) + le32(quint32(4 + chunk.size())) + QByteArray("WEBP", 4) + chunk;
}

// A HEIF file whose picture size box ("ispe") declares Width x Height.
inline QByteArray WithHeifSize(QByteArray Data, quint32 Width, quint32 Height)
{
    const qsizetype at = Data.indexOf("ispe");
    if (at >= 0 && at + 16 <= Data.size()) {
        qToBigEndian(Width, Data.data() + at + 8);
        qToBigEndian(Height, Data.data() + at + 12);
    }
    return Data;
}

// A HEIF picture of Side x Side made of one Tile x Tile picture (encoded
// once, flat) in every cell of its grid, all cells naming the same bytes: a
// file of a few KB per cell that libheif decodes whole. Empty without an
// HEVC encoder.
inline QByteArray GridHeif(quint32 Side, quint32 Tile)
{
    const QString folder = MakeTempFolder(QStringLiteral("grid"));
    QImage flat(static_cast<int>(Tile), static_cast<int>(Tile), QImage::Format_RGB32);
    flat.fill(qRgb(90, 120, 200));
    const QString path = SaveHeif(flat, folder + QStringLiteral("/tile.heic"));
    if (path.isEmpty())
        return {};
    const QByteArray single = ReadFile(path);
    auto box = [&single](const char* Type) {
        const qsizetype at = single.indexOf(Type);
        return at < 4 ? QByteArray() : single.mid(at - 4, qFromBigEndian<quint32>(single.constData() + at - 4));
    };
    const QByteArray hvcC = box("hvcC");
    const QByteArray coded = box("mdat").mid(8);
    auto be16 = [](quint32 Value) {
        QByteArray bytes(2, '\0');
        qToBigEndian(quint16(Value), bytes.data());
        return bytes;
    };
    auto be32 = [](quint32 Value) {
        QByteArray bytes(4, '\0');
        qToBigEndian(Value, bytes.data());
        return bytes;
    };
    auto plain = [&](const char* Type, const QByteArray& Body) {
        return be32(quint32(8 + Body.size())) + QByteArray(Type, 4) + Body;
    };
    auto full = [&](const char* Type, int Version, const QByteArray& Body) {
        return plain(Type, QByteArray(1, char(Version)) + QByteArray(3, '\0') + Body);
    };
    const quint32 cells = (Side + Tile - 1) / Tile;
    const quint32 count = cells * cells;
    QByteArray entries = full("infe", 2, be16(1) + be16(0) + QByteArray("grid", 4) + QByteArray(1, '\0'));
    QByteArray references = be16(1) + be16(count);
    QByteArray associations = be32(count + 1) + be16(1) + QByteArray(1, 1) + QByteArray(1, 3);
    for (quint32 i = 0; i < count; ++i) {
        entries += full("infe", 2, be16(2 + i) + be16(0) + QByteArray("hvc1", 4) + QByteArray(1, '\0'));
        references += be16(2 + i);
        associations += be16(2 + i) + QByteArray(1, 2) + QByteArray(1, char(0x81)) + QByteArray(1, 2);
    }
    const QByteArray grid = QByteArray(2, '\0') + QByteArray(1, char(cells - 1)) + QByteArray(1, char(cells - 1)) +
                            be16(Side) + be16(Side);
    const QByteArray properties =
        plain("iprp", plain("ipco", hvcC + full("ispe", 0, be32(Tile) + be32(Tile)) + full("ispe", 0, be32(Side) + be32(Side))) +
                          full("ipma", 0, associations));
    const QByteArray ftyp = plain("ftyp", QByteArray("heic", 4) + be32(0) + QByteArray("mif1heic", 8));
    // Every cell's extent is the one coded tile in the media data.
    auto meta = [&](quint32 CodedAt) {
        QByteArray locations = QByteArray(1, 0x44) + QByteArray(1, '\0') + be16(count + 1);
        locations += be16(1) + be16(1) + be16(0) + be16(1) + be32(0) + be32(quint32(grid.size()));
        for (quint32 i = 0; i < count; ++i)
            locations += be16(2 + i) + be16(0) + be16(0) + be16(1) + be32(CodedAt) + be32(quint32(coded.size()));
        return full("meta", 0,
                    full("hdlr", 0, be32(0) + QByteArray("pict", 4) + QByteArray(13, '\0')) + full("pitm", 0, be16(1)) +
                        full("iloc", 1, locations) + full("iinf", 0, be16(count + 1) + entries) +
                        full("iref", 0, plain("dimg", references)) + properties + plain("idat", grid));
    };
    const quint32 codedAt = quint32(ftyp.size() + meta(0).size() + 8);
    return ftyp + meta(codedAt) + plain("mdat", coded);
}

// ---- Camera RAW ----------------------------------------------------------------

// A little-endian TIFF image file directory writer: entries are added in tag
// order, values that do not fit in 4 bytes go after the directory.
class TTiffWriter
{
public:
    void Add(quint16 Tag, quint16 Type, quint32 Count, QByteArray Value)
    {
        FEntries.push_back({Tag, Type, Count, std::move(Value)});
    }
    void AddLong(quint16 Tag, quint32 Value) { Add(Tag, 4, 1, Le32(Value)); }
    void AddShort(quint16 Tag, quint16 Value) { Add(Tag, 3, 1, Le16(Value)); }
    void AddShorts(quint16 Tag, std::initializer_list<quint16> Values)
    {
        QByteArray data;
        for (quint16 v : Values)
            data += Le16(v);
        Add(Tag, 3, quint32(Values.size()), data);
    }
    void AddText(quint16 Tag, const char* Text) { Add(Tag, 2, quint32(std::strlen(Text) + 1), QByteArray(Text, qsizetype(std::strlen(Text) + 1))); }

    // The directory placed at Offset with its out-of-line values after it;
    // the entry for StripOffsets (273) points at StripOffset, the next
    // directory at Next.
    QByteArray Build(quint32 Offset, quint32 StripOffset, quint32 Next) const
    {
        QByteArray directory = Le16(quint16(FEntries.size()));
        QByteArray extra;
        const quint32 extraStart = Offset + 2 + quint32(FEntries.size()) * 12 + 4;
        for (const TEntry& e : FEntries) {
            directory += Le16(e.Tag) + Le16(e.Type) + Le32(e.Count);
            QByteArray value = e.Tag == 273 ? Le32(StripOffset) : e.Value;
            if (value.size() <= 4) {
                directory += value + QByteArray(4 - value.size(), '\0');
            } else {
                directory += Le32(extraStart + quint32(extra.size()));
                extra += value;
                if (extra.size() % 2)
                    extra += '\0';
            }
        }
        directory += Le32(Next);
        return directory + extra;
    }

    static QByteArray Le16(quint16 V)
    {
        char b[2];
        qToLittleEndian(V, b);
        return QByteArray(b, 2);
    }
    static QByteArray Le32(quint32 V)
    {
        char b[4];
        qToLittleEndian(V, b);
        return QByteArray(b, 4);
    }

private:
    struct TEntry
    {
        quint16 Tag, Type;
        quint32 Count;
        QByteArray Value;
    };
    std::vector<TEntry> FEntries;
};

// The picture's samples as a linear DNG holds them: 16 bits a channel, little-endian.
inline QByteArray LinearDngSamples(const QImage& Picture)
{
    const QImage rgb = Picture.convertToFormat(QImage::Format_RGB888);
    QByteArray pixels(qsizetype(rgb.width()) * rgb.height() * 6, Qt::Uninitialized);
    char* out = pixels.data();
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width() * 3; ++x, out += 2)
            qToLittleEndian(quint16(rgb.constScanLine(y)[x] * 257), out);
    return pixels;
}

// XYZ to linear sRGB, so that the camera's colours are sRGB's.
inline void AddSrgbColourMatrix(TTiffWriter& Directory)
{
    QByteArray matrix;
    for (qint32 v : {32406, -15372, -4986, -9689, 18758, 415, 557, -2040, 10570})
        matrix += TTiffWriter::Le32(quint32(v)) + TTiffWriter::Le32(10000);
    Directory.Add(50721, 10, 9, matrix);
}

// A linear (already demosaiced) DNG of the picture, 16 bits a channel, with
// the EXIF orientation and, when given, a JPEG preview in a second directory.
// DeclaredSize, when valid, replaces the size the raw directory states.
inline QByteArray MakeDng(const QImage& Picture, int Orientation, const QByteArray& PreviewJpeg = {},
                          QSize PreviewSize = {}, QSize DeclaredSize = {})
{
    const QSize declared = DeclaredSize.isValid() ? DeclaredSize : Picture.size();
    const QSize rgb = Picture.size();
    const QByteArray pixels = LinearDngSamples(Picture);

    TTiffWriter raw;
    raw.AddLong(254, 0);
    raw.AddLong(256, quint32(declared.width()));
    raw.AddLong(257, quint32(declared.height()));
    raw.AddShorts(258, {16, 16, 16});
    raw.AddShort(259, 1);
    raw.AddShort(262, 34892);  // linear raw
    raw.AddText(271, "Korvane");
    raw.AddText(272, "Test");
    raw.AddLong(273, 0);
    raw.AddShort(274, quint16(Orientation));
    raw.AddShort(277, 3);
    raw.AddLong(278, quint32(rgb.height()));
    raw.AddLong(279, quint32(pixels.size()));
    raw.AddShort(284, 1);
    raw.Add(50706, 1, 4, QByteArray("\x01\x04\x00\x00", 4));  // DNG 1.4
    raw.AddText(50708, "Korvane Test");
    raw.AddLong(50717, 65535);
    AddSrgbColourMatrix(raw);

    QByteArray file = QByteArray("II*\0", 4) + TTiffWriter::Le32(8);
    const QByteArray probe = raw.Build(8, 0, 0);
    quint32 next = 0;
    QByteArray previewDirectory;
    if (!PreviewJpeg.isEmpty()) {
        TTiffWriter preview;
        preview.AddLong(254, 1);
        preview.AddLong(256, quint32(PreviewSize.width()));
        preview.AddLong(257, quint32(PreviewSize.height()));
        preview.AddShorts(258, {8, 8, 8});
        preview.AddShort(259, 7);  // JPEG
        preview.AddShort(262, 6);  // YCbCr
        preview.AddLong(273, 0);
        preview.AddShort(277, 3);
        preview.AddLong(278, quint32(PreviewSize.height()));
        preview.AddLong(279, quint32(PreviewJpeg.size()));
        next = 8 + quint32(probe.size());
        const QByteArray previewProbe = preview.Build(next, 0, 0);
        const quint32 jpegAt = next + quint32(previewProbe.size());
        previewDirectory = preview.Build(next, jpegAt, 0) + PreviewJpeg;
        if (previewDirectory.size() % 2)
            previewDirectory += '\0';
    }
    const quint32 pixelsAt = 8 + quint32(probe.size()) + quint32(previewDirectory.size());
    return file + raw.Build(8, pixelsAt, next) + previewDirectory + pixels;
}

// A DNG laid out as converters write them: the first directory holds an
// uncompressed RGB thumbnail of Thumb and names the directory of the raw
// data (a linear DNG of Picture, 16 bits a channel) in its SubIFDs entry.
inline QByteArray MakeConverterDng(const QImage& Picture, const QImage& Thumb)
{
    const QSize rgb = Picture.size();
    const QByteArray pixels = LinearDngSamples(Picture);
    const QImage small = Thumb.convertToFormat(QImage::Format_RGB888);
    QByteArray thumb;
    for (int y = 0; y < small.height(); ++y)
        thumb.append(reinterpret_cast<const char*>(small.constScanLine(y)), qsizetype(small.width()) * 3);

    TTiffWriter raw;
    raw.AddLong(254, 0);
    raw.AddLong(256, quint32(rgb.width()));
    raw.AddLong(257, quint32(rgb.height()));
    raw.AddShorts(258, {16, 16, 16});
    raw.AddShort(259, 1);
    raw.AddShort(262, 34892);  // linear raw
    raw.AddLong(273, 0);
    raw.AddShort(277, 3);
    raw.AddLong(278, quint32(rgb.height()));
    raw.AddLong(279, quint32(pixels.size()));
    raw.AddShort(284, 1);

    TTiffWriter first;
    first.AddLong(254, 1);  // a reduced picture: the thumbnail
    first.AddLong(256, quint32(small.width()));
    first.AddLong(257, quint32(small.height()));
    first.AddShorts(258, {8, 8, 8});
    first.AddShort(259, 1);
    first.AddShort(262, 2);  // RGB
    first.AddText(271, "Korvane");
    first.AddText(272, "Test");
    first.AddLong(273, 0);
    first.AddShort(274, 1);
    first.AddShort(277, 3);
    first.AddLong(278, quint32(small.height()));
    first.AddLong(279, quint32(thumb.size()));
    first.AddShort(284, 1);
    first.AddLong(330, 0);  // SubIFDs, set below
    first.Add(50706, 1, 4, QByteArray("\x01\x04\x00\x00", 4));
    first.AddText(50708, "Korvane Test");
    AddSrgbColourMatrix(first);

    const quint32 rawAt = 8 + quint32(first.Build(8, 0, 0).size());
    const quint32 thumbAt = rawAt + quint32(raw.Build(rawAt, 0, 0).size());
    const quint32 pixelsAt = thumbAt + quint32(thumb.size());
    QByteArray directory = first.Build(8, thumbAt, 0);
    const int entries = qFromLittleEndian<quint16>(directory.constData());
    for (int e = 0; e < entries; ++e) {
        char* entry = directory.data() + 2 + e * 12;
        if (qFromLittleEndian<quint16>(entry) == 330)
            qToLittleEndian(rawAt, entry + 8);
    }
    return QByteArray("II*\0", 4) + TTiffWriter::Le32(8) + directory + raw.Build(rawAt, pixelsAt, 0) + thumb + pixels;
}

// The DNG with one entry of its first directory damaged: the thumbnail's
// Compression given a count of 0x800001, which makes LibRaw 0.20 write past
// its buffer when it unpacks the thumbnail.
inline QByteArray WithDamagedThumbnail(QByteArray Dng)
{
    const quint32 first = qFromLittleEndian<quint32>(Dng.constData() + 4);
    const int entries = qFromLittleEndian<quint16>(Dng.constData() + first);
    for (int e = 0; e < entries; ++e) {
        char* entry = Dng.data() + first + 2 + e * 12;
        if (qFromLittleEndian<quint16>(entry) == 259)
            qToLittleEndian(quint32(0x800001), entry + 4);
    }
    return Dng;
}

} // namespace korvane::test
