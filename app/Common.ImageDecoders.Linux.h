#pragma once

// The picture decoders behind LoadBitmapSafe: Qt's image readers, libheif for
// HEIF and AVIF, LibRaw for camera RAW files (the last two through the codec
// module, Common.CodecModule, loaded on first use). Each one refuses a picture whose
// header declares more pixels than the limits below before it allocates
// anything for the pixels, and caps what its library may allocate.
//
// A decoder reads the file its caller opened and checked (TContentHandle),
// which must stay open while the decoder lives; it never opens the name again.

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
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

// Whether a picture of this declared size may be decoded; Reason says why not.
// (Inline, like PreviewFits, as the codec module uses them too.)
inline bool WithinLimits(QSize Size, QString* Reason = nullptr)
{
    const std::int64_t pixels = std::int64_t(Size.width()) * Size.height();
    const bool ok = Size.width() > 0 && Size.height() > 0 && Size.width() <= MaxImageSide &&
                    Size.height() <= MaxImageSide && pixels <= MaxImagePixels;
    if (!ok && Reason)
        *Reason = QStringLiteral("the picture's declared size %1 x %2 is beyond the decoding limits")
                      .arg(Size.width())
                      .arg(Size.height());
    return ok;
}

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
    // The picture at about ScaledSize (as stored; the caller scales what
    // differs). Fast allows a smaller embedded preview that still covers
    // ScaledSize. A null image with the reason on failure.
    virtual QImage Decode(QSize ScaledSize, bool Fast, QString& Error) = 0;
};

// The decoder for the open file Content, named Name: HEIF content goes to
// libheif, RAW extensions (of Name) to LibRaw, everything else to Qt's image
// readers.
std::unique_ptr<TImageDecoder> CreateImageDecoder(const TContentHandle& Content, const QString& Name);

// Decoders made for one library each (CreateImageDecoder chooses among
// them). Qt's readers try the format Name's extension says first, then the
// one the content shows, as for a file they open by name.
std::unique_ptr<TImageDecoder> CreateQtDecoder(const TContentHandle& Content, const QString& Name);
std::unique_ptr<TImageDecoder> CreateHeifDecoder(const TContentHandle& Content);
std::unique_ptr<TImageDecoder> CreateRawDecoder(const TContentHandle& Content);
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
// same limits.
QImage DecodeImageData(const QByteArray& Data, QSize ScaledSize, QString& Error);

} // namespace ImageDecoders
