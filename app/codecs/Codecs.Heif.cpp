#include "Codecs.Module.h"

#include <QFile>
#include <QtEndian>

#include <libheif/heif.h>

#include <mutex>
#include <vector>

// HEIF and AVIF pictures through libheif. One context per file, so decodes
// run in parallel; libheif applies the file's rotation, mirroring and crop.
// The decoded picture is handed over as libheif made it, never copied: a
// 16000 x 16000 picture of 54 KB held 1.8 GB with its copy beside it.

namespace Codecs::Inside {

using namespace ImageDecoders;

namespace {

// Beyond this a metadata block is not an Exif or XMP packet but an attack.
constexpr std::size_t MaxMetadataBlock = 16 * 1024 * 1024;

// heif_init registers the decoder plugins; it is counted, and never undone
// while the process runs.
void EnsureHeifInitialized()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const heif_error result = heif_init(nullptr);
        // Without its plugins libheif still reads files; it decodes fewer formats.
        if (result.code != heif_error_Ok)
            WriteLog(QStringLiteral("Failed to initialize libheif: ") +
                         QString::fromUtf8(result.message ? result.message : "libheif error").trimmed(),
                     TLogLevel::Warnings);
    });
}

struct THeifDeleter
{
    void operator()(heif_context* Context) const { heif_context_free(Context); }
    void operator()(heif_image_handle* Handle) const { heif_image_handle_release(Handle); }
    void operator()(heif_image* Image) const { heif_image_release(Image); }
    void operator()(heif_decoding_options* Options) const { heif_decoding_options_free(Options); }
};
using THeifContext = std::unique_ptr<heif_context, THeifDeleter>;
using THeifHandle = std::unique_ptr<heif_image_handle, THeifDeleter>;
using THeifImage = std::unique_ptr<heif_image, THeifDeleter>;
using THeifOptions = std::unique_ptr<heif_decoding_options, THeifDeleter>;

bool Failed(const heif_error& Result, QString& Error)
{
    if (Result.code == heif_error_Ok)
        return false;
    // Some of libheif's texts end with a line break, which the log would
    // write out as "\n".
    Error = QString::fromUtf8(Result.message ? Result.message : "libheif error").trimmed();
    return true;
}

QSize HandleSize(const heif_image_handle* Handle)
{
    return {heif_image_handle_get_width(Handle), heif_image_handle_get_height(Handle)};
}

// The file's primary picture, its header within the limits.
bool OpenPrimary(const QString& Path, THeifContext& Context, THeifHandle& Handle, QString& Error)
{
    EnsureHeifInitialized();
    Context.reset(heif_context_alloc());
    if (!Context) {
        Error = QStringLiteral("libheif could not make a context");
        return false;
    }
    heif_context_set_maximum_image_size_limit(Context.get(), MaxImageSide);
    if (Failed(heif_context_read_from_file(Context.get(), QFile::encodeName(Path).constData(), nullptr), Error))
        return false;
    heif_image_handle* handle = nullptr;
    if (Failed(heif_context_get_primary_image_handle(Context.get(), &handle), Error))
        return false;
    Handle.reset(handle);
    return WithinLimits(HandleSize(handle), &Error);
}

// The most a decode of the picture of Handle holds: libheif's planes of the
// coded picture (4:4:4 at most, samples of one or two bytes) and the
// interleaved 8-bit picture it converts them into.
std::int64_t DecodeBytes(const heif_image_handle* Handle)
{
    const int bits = heif_image_handle_get_luma_bits_per_pixel(Handle);
    const double sample = bits > 8 ? 2.0 : 1.0;
    const double interleaved = heif_image_handle_has_alpha_channel(Handle) ? 4.0 : 3.0;
    return PixelBytes(HandleSize(Handle), interleaved + 1.5 * sample);
}

// The picture of Handle as an image over libheif's own plane, which it
// releases with the last copy of the image.
QImage DecodeHandle(const heif_image_handle* Handle, QString& Error)
{
    if (!WithinLimits(HandleSize(Handle), &Error))
        return {};
    const bool alpha = heif_image_handle_has_alpha_channel(Handle) != 0;
    THeifOptions options(heif_decoding_options_alloc());
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    if (Failed(heif_decode_image(Handle, &decoded, heif_colorspace_RGB,
                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()),
               Error))
        return {};
    THeifImage image(decoded);
    int stride = 0;
    const std::uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!pixels || width <= 0 || height <= 0) {
        Error = QStringLiteral("libheif delivered no pixels");
        return {};
    }
    QImage::Format format = QImage::Format_RGB888;
    if (alpha)
        format = heif_image_handle_is_premultiplied_alpha(Handle) ? QImage::Format_RGBA8888_Premultiplied
                                                                  : QImage::Format_RGBA8888;
    return QImage(
        pixels, width, height, stride, format, [](void* Image) { heif_image_release(static_cast<heif_image*>(Image)); },
        image.release());
}

class THeifDecoder final : public TImageDecoder
{
public:
    explicit THeifDecoder(QString Path) : FPath(std::move(Path)) {}

    QString Format() const override { return QStringLiteral("heif"); }
    bool IsThreadSafe() const override { return true; }

    bool Open(QString& Error) override
    {
        if (!OpenPrimary(FPath, FContext, FHandle, Error))
            return false;
        FSize = HandleSize(FHandle.get());
        return true;
    }

    QSize Size() const override { return FSize; }
    bool AppliesOrientation() const override { return true; }

    std::int64_t PeakBytes(QSize ScaledSize, bool Fast) const override
    {
        if (Fast && ScaledSize.isValid())
            if (const THeifHandle thumb = SmallestThumbnailCovering(ScaledSize))
                return DecodeBytes(thumb.get());
        return DecodeBytes(FHandle.get());
    }

    void LimitMemory(std::int64_t Bytes) override { FMemoryLimit = Bytes; }

    QImage Decode(QSize ScaledSize, bool Fast, QString& Error) override
    {
        if (Fast && ScaledSize.isValid()) {
            THeifHandle thumb = SmallestThumbnailCovering(ScaledSize);
            if (thumb) {
                QString thumbError;
                QImage image = DecodeHandle(thumb.get(), thumbError);
                if (!image.isNull())
                    return image;
                // The picture itself only within what this decode was given.
                if (FMemoryLimit > 0 && DecodeBytes(FHandle.get()) > FMemoryLimit) {
                    Error = thumbError;
                    return {};
                }
            }
        }
        return DecodeHandle(FHandle.get(), Error);
    }

private:
    // HEIF previews are separate pictures; the smallest one that still covers
    // the target saves decoding the full picture.
    THeifHandle SmallestThumbnailCovering(QSize Target) const
    {
        const int count = heif_image_handle_get_number_of_thumbnails(FHandle.get());
        if (count <= 0)
            return {};
        std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
        const int listed = heif_image_handle_get_list_of_thumbnail_IDs(FHandle.get(), ids.data(), count);
        THeifHandle best;
        std::int64_t bestArea = 0;
        for (int i = 0; i < listed; ++i) {
            heif_image_handle* thumb = nullptr;
            QString ignored;
            if (Failed(heif_image_handle_get_thumbnail(FHandle.get(), ids[static_cast<std::size_t>(i)], &thumb),
                       ignored))
                continue;
            THeifHandle candidate(thumb);
            const QSize size = HandleSize(thumb);
            const std::int64_t area = std::int64_t(size.width()) * size.height();
            if (PreviewFits(size, FSize, Target) && (!best || area < bestArea)) {
                best = std::move(candidate);
                bestArea = area;
            }
        }
        return best;
    }

    QString FPath;
    THeifContext FContext;
    THeifHandle FHandle;
    QSize FSize;
    std::int64_t FMemoryLimit = 0;
};

QByteArray ReadBlock(const heif_image_handle* Handle, heif_item_id Id)
{
    const std::size_t size = heif_image_handle_get_metadata_size(Handle, Id);
    if (size == 0 || size > MaxMetadataBlock)
        return {};
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    QString ignored;
    if (Failed(heif_image_handle_get_metadata(Handle, Id, data.data()), ignored))
        return {};
    return data;
}

} // namespace

bool IsHeifData(const QByteArray& Head)
{
    if (Head.size() < 12)
        return false;
    const heif_filetype_result result =
        heif_check_filetype(reinterpret_cast<const std::uint8_t*>(Head.constData()), static_cast<int>(Head.size()));
    return result == heif_filetype_yes_supported || result == heif_filetype_yes_unsupported;
}

QStringList HeifExtensions()
{
    EnsureHeifInitialized();
    QStringList extensions;
    if (heif_have_decoder_for_format(heif_compression_HEVC))
        for (const char* extension : ImageDecoders::HeifHevcExtensions)
            extensions << QString::fromLatin1(extension);
    if (heif_have_decoder_for_format(heif_compression_AV1))
        for (const char* extension : ImageDecoders::HeifAv1Extensions)
            extensions << QString::fromLatin1(extension);
    return extensions;
}

std::unique_ptr<TImageDecoder> CreateHeifDecoder(const QString& Path)
{
    return std::make_unique<THeifDecoder>(Path);
}

THeifMetadataBlocks ReadHeifMetadata(const QString& Path)
{
    THeifMetadataBlocks blocks;
    THeifContext context;
    THeifHandle handle;
    QString ignored;
    if (!OpenPrimary(Path, context, handle, ignored))
        return blocks;
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr);
    if (count <= 0)
        return blocks;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, ids.data(), count);
    for (int i = 0; i < listed; ++i) {
        const heif_item_id id = ids[static_cast<std::size_t>(i)];
        const QByteArray type = heif_image_handle_get_metadata_type(handle.get(), id);
        const QByteArray contentType = heif_image_handle_get_metadata_content_type(handle.get(), id);
        const QByteArray data = ReadBlock(handle.get(), id);
        if (type == "Exif" && blocks.Exif.isEmpty() && data.size() > 4) {
            // The block starts with the offset of the TIFF header after these 4 bytes.
            const quint32 offset = qFromBigEndian<quint32>(data.constData());
            if (offset <= quint32(data.size() - 4))
                blocks.Exif = data.mid(4 + qsizetype(offset));
        } else if (type == "mime" && contentType == "application/rdf+xml" && !data.isEmpty()) {
            blocks.Xmp << data;
        }
    }
    return blocks;
}

} // namespace Codecs::Inside
