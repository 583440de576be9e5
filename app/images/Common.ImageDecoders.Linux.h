#pragma once

// The picture decoders behind LoadBitmapSafe: libjpeg for JPEG, libpng for
// the PNG rows it hands over one by one, libheif for HEIF and AVIF (all three
// through the codec module, Common.CodecModule, loaded on first use), LibRaw
// for camera RAW files (in a helper process of its own, Common.RawDecoder)
// and Qt's image readers for the rest. Each one refuses a picture whose
// header declares more pixels than the limits below before it allocates
// anything for the pixels, says how much memory its decode will hold at
// most, so that the loader can count it against what all decodes share
// (Common.DecodeBudget), and caps what its library may allocate.
//
// A decoder reads the file its caller opened and checked (TContentHandle),
// which must stay open while the decoder lives; it never opens the name again.

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <QImageIOHandler>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

class TContentHandle;

namespace ImageDecoders {

// 256 megapixels: a 16384 x 16384 picture, or twice the largest camera
// sensors sold; a full decode of it takes 1 GiB at 4 bytes a pixel.
inline constexpr std::int64_t MaxImagePixels = std::int64_t(1) << 28;
// No side beyond what JPEG and WebP can hold.
inline constexpr int MaxImageSide = 65535;
// What one decode may allocate (QImageReader::setAllocationLimit, the decoded
// HEIF picture, LibRaw's max_raw_memory_mb).
inline constexpr int AllocationLimitMB = 1024;

// What a picture may cost to decode however small its file: a camera's
// 48-megapixel HEIF picture takes about 260 MB, more than this, and is let
// through by the next rule, as its file has several MB.
inline constexpr std::int64_t MinPictureBytes = std::int64_t(192) << 20;
// Beyond that, at most this many bytes of memory per byte of the file: no
// picture a camera or an editor writes needs more (a HEIF picture about 40, a
// progressive JPEG about 20), while a file of a few hundred bytes declaring
// 16000 x 16000 pixels would take a gigabyte.
inline constexpr std::int64_t PictureBytesPerFileByte = 64;

// The most a decode of a file of FileSize bytes may hold, within the
// Capacity all decodes share.
inline std::int64_t PictureAllowance(std::int64_t FileSize, std::int64_t Capacity)
{
    const std::int64_t bySize = FileSize > MinPictureBytes / PictureBytesPerFileByte
                                    ? FileSize * PictureBytesPerFileByte
                                    : MinPictureBytes;
    return std::min(bySize, Capacity);
}

// Bytes of a picture of Size at Bytes a pixel.
inline std::int64_t PixelBytes(QSize Size, double BytesPerPixel)
{
    return Size.width() <= 0 || Size.height() <= 0
               ? 0
               : std::int64_t(double(Size.width()) * double(Size.height()) * BytesPerPixel);
}

// Whether a picture of this declared size may be decoded; Reason says why not.
// (Inline, like PreviewFits, as the codec module uses them too.)
inline bool WithinLimits(QSize Size, QString* Reason = nullptr)
{
    const std::int64_t pixels = std::int64_t(Size.width()) * Size.height();
    const bool ok = Size.width() > 0 && Size.height() > 0 && Size.width() <= MaxImageSide &&
                    Size.height() <= MaxImageSide && pixels <= MaxImagePixels;
    if (!ok && Reason)
        // A side of 0 is no picture at all rather than one too large.
        *Reason = QString::fromLatin1(Size.width() > 0 && Size.height() > 0
                                          ? "the picture's declared size %1 x %2 is beyond the decoding limits"
                                          : "the picture's declared size %1 x %2 holds no pixels")
                      .arg(Size.width())
                      .arg(Size.height());
    return ok;
}

// One row of a picture as a decoder hands it over (a picture one pixel high),
// top to bottom; false from the sink ends the decode.
using TRowSink = std::function<bool(const QImage& Row)>;

// One picture file, opened by the decoder that reads its format.
class TImageDecoder
{
public:
    virtual ~TImageDecoder() = default;

    // The decoder's name for the log and the failure texts ("jpeg", "heif", "raw").
    virtual QString Format() const = 0;
    // Whether several pictures of this format may be decoded at once.
    virtual bool IsThreadSafe() const = 0;
    // Reads the header: false with the reason for a file the decoder cannot
    // read or a picture beyond the limits.
    virtual bool Open(QString& Error) = 0;
    // After a failed Open: the file is not of this decoder's format at all
    // (rather than broken or beyond the limits), so another may read it.
    virtual bool NotThisFormat() const { return false; }
    // The picture's size as stored (valid after Open; may be invalid when the
    // format does not tell it before decoding).
    virtual QSize Size() const = 0;
    // True when Decode delivers the picture upright itself (HEIF transforms,
    // a RAW file's rotation); the caller then turns nothing.
    virtual bool AppliesOrientation() const = 0;
    // The EXIF orientation the decoder itself read from the file (1..8), 0 when
    // it knows none.
    virtual int FileOrientation() const { return 0; }
    // The most memory Decode(ScaledSize, Fast) holds at once, or DecodeRows
    // when StreamsRows(ScaledSize), picture included, as the declared sizes
    // tell it (valid after Open).
    virtual std::int64_t PeakBytes(QSize ScaledSize, bool Fast) const = 0;
    // What the decode's library may allocate, where it can be told.
    virtual void LimitMemory(std::int64_t Bytes) {}
    // The picture at about ScaledSize (as stored; the caller scales what
    // differs). Fast allows a smaller embedded preview that still covers
    // ScaledSize. A null image with the reason on failure.
    virtual QImage Decode(QSize ScaledSize, bool Fast, QString& Error) = 0;
    // Whether the picture, shrunk to ScaledSize, comes row by row instead
    // (DecodeRows), so that it is never held whole.
    virtual bool StreamsRows(QSize ScaledSize) const { return false; }
    // Every row of the picture at its stored size into Row, top to bottom;
    // false with the reason on failure.
    virtual bool DecodeRows(const TRowSink& Row, QString& Error)
    {
        Error = QStringLiteral("the decoder does not hand over rows");
        return false;
    }
    // After a decode that succeeded: the damage the decoder went past in the
    // file's data, in its own words (libjpeg's "Corrupt JPEG data: ..."), or
    // empty. The picture came out all the same, perhaps not as it was made.
    virtual QString Damage() const { return {}; }
};

// The reduction by which libjpeg decodes a picture stored at Stored for
// Target: 8, 4 or 2 when a picture that much smaller still covers Target and
// the rest each side loses is at most 1/200 of it (under a pixel of the
// comparison surface); else 1. libjpeg rounds an inexact reduction up; the
// decode keeps Stored / reduction pixels a side (integer division).
inline int JpegReduction(QSize Stored, QSize Target)
{
    if (!Target.isValid() || !Stored.isValid() || Target == Stored)
        return 1;
    for (const int reduction : {8, 4, 2}) {
        const QSize reduced(Stored.width() / reduction, Stored.height() / reduction);
        auto smallRest = [reduction](int Side) { return Side % reduction * 200 <= Side; };
        if (reduced.width() >= Target.width() && reduced.height() >= Target.height() && smallRest(Stored.width()) &&
            smallRest(Stored.height()))
            return reduction;
    }
    return 1;
}

// The EXIF code of a transformation Qt read from a file (1..8, 0 unknown).
inline int ExifOrientationOf(QImageIOHandler::Transformations Transformation)
{
    switch (Transformation) {
    case QImageIOHandler::TransformationNone:
        return 1;
    case QImageIOHandler::TransformationMirror:
        return 2;
    case QImageIOHandler::TransformationRotate180:
        return 3;
    case QImageIOHandler::TransformationFlip:
        return 4;
    case QImageIOHandler::TransformationFlipAndRotate90:
        return 5;
    case QImageIOHandler::TransformationRotate90:
        return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90:
        return 7;
    case QImageIOHandler::TransformationRotate270:
        return 8;
    }
    return 0;
}

// The decoder for the open file Content, named Name: HEIF content goes to
// libheif, RAW extensions (of Name) to LibRaw, JPEG content to libjpeg and
// PNG content to libpng (with Qt's reader for a picture it wants whole),
// everything else to Qt's image readers. Without the codec module JPEG and
// PNG are Qt's too.
std::unique_ptr<TImageDecoder> CreateImageDecoder(const TContentHandle& Content, const QString& Name);

// Decoders made for one library each (CreateImageDecoder chooses among
// them). Qt's readers try the format Name's extension says first, then the
// one the content shows, as for a file they open by name.
std::unique_ptr<TImageDecoder> CreateQtDecoder(const TContentHandle& Content, const QString& Name);
std::unique_ptr<TImageDecoder> CreateHeifDecoder(const TContentHandle& Content);
std::unique_ptr<TImageDecoder> CreateRawDecoder(const TContentHandle& Content);
// Null without the codec module.
std::unique_ptr<TImageDecoder> CreateJpegDecoder(const TContentHandle& Content);
std::unique_ptr<TImageDecoder> CreatePngDecoder(const TContentHandle& Content, const QString& Name);
// A decoder that reads nothing: Open and Decode fail with Reason (the library
// of the format could not be loaded).
std::unique_ptr<TImageDecoder> CreateUnavailableDecoder(const QString& Format, const QString& Reason);

// The file starts like a HEIF or AVIF file that libheif reads (its first
// bytes, read without moving its offset).
bool IsHeifFile(const TContentHandle& Content);
// The same for the regular file at Path, opened through the content opener.
bool IsHeifFile(const QString& Path);
// The extensions libheif decodes here (HEVC and AV1 pictures, as installed).
QStringList HeifExtensions();
// The extensions of each kind of HEIF picture, whether its decoder is
// installed or not: HeifExtensions answers from these.
inline constexpr std::array<const char*, 5> HeifHevcExtensions{"heic", "heics", "heif", "heifs", "hif"};
inline constexpr std::array<const char*, 2> HeifAv1Extensions{"avif", "avifs"};
// The camera RAW extensions handed to LibRaw.
const QStringList& RawExtensions();
bool IsRawExtension(const QString& Path);

// The Exif block (TIFF header onwards) and the XMP packets of a HEIF file's
// primary picture, for the metadata reader. Nothing when there are none.
struct THeifMetadataBlocks
{
    QByteArray Exif;
    QList<QByteArray> Xmp;
};
THeifMetadataBlocks ReadHeifMetadata(const TContentHandle& Content);

// Qt's readers known to keep all their state in the reader object.
bool IsThreadSafeQtFormat(const QByteArray& Format);

// Whether an embedded preview of size Preview shows the same picture as the
// full one (aspect ratios within 1 %) and still covers Target.
inline bool PreviewFits(QSize Preview, QSize Full, QSize Target)
{
    if (Preview.width() < Target.width() || Preview.height() < Target.height())
        return false;
    const std::int64_t a = std::int64_t(Preview.width()) * Full.height();
    const std::int64_t b = std::int64_t(Preview.height()) * Full.width();
    return std::abs(a - b) * 100 <= std::max(a, b);
}

// The stored size of the picture in the bytes of a JPEG (or other
// Qt-readable) preview; invalid when no reader knows it.
QSize ImageDataSize(const QByteArray& Data);
// That picture decoded at about ScaledSize when that is valid, within the
// same limits (JPEG through libjpeg, with its limits on scans and time).
QImage DecodeImageData(const QByteArray& Data, QSize ScaledSize, QString& Error);

// The limits of one JPEG decode: a progressive picture has about ten scans,
// and one that declares many more with next to no data in them (each scan
// makes the decoder go over every block of the picture again) would keep a
// worker for minutes; and no decode of any picture takes longer than this.
inline constexpr int MaxJpegScans = 100;
inline constexpr int MaxDecodeSeconds = 30;

} // namespace ImageDecoders
