#include "Common.ImageDecoders.Linux.h"

#include "Common.ImageLoader.h"

#include <QFile>

#include <libraw/libraw.h>

// Camera RAW files through LibRaw (libraw_r: each LibRaw object keeps its own
// state, so files decode in parallel). The fast decode takes the camera's
// embedded preview when it covers the requested size; otherwise the raw data
// is developed at half size, which skips demosaicing and is plenty for a
// comparison or a preview.

namespace ImageDecoders {

namespace {

// An embedded preview larger than this is no preview.
constexpr unsigned MaxPreviewBytes = 64u * 1024 * 1024;

// LibRaw's flip (bit 0 mirror, bit 1 flip, bit 2 transpose) as an EXIF code.
int ExifOrientationOfFlip(int Flip)
{
    static constexpr int codes[8] = {0, 2, 4, 3, 5, 8, 6, 7};
    return Flip >= 0 && Flip < 8 ? codes[Flip] : 0;
}

struct TProcessedImageDeleter
{
    void operator()(libraw_processed_image_t* Image) const { LibRaw::dcraw_clear_mem(Image); }
};
using TProcessedImage = std::unique_ptr<libraw_processed_image_t, TProcessedImageDeleter>;

QString RawError(int Code)
{
    return QString::fromUtf8(libraw_strerror(Code));
}

// An 8-bit bitmap LibRaw made (RGB or gray, rows packed), copied.
QImage BitmapOf(const libraw_processed_image_t& Image, QString& Error)
{
    if (Image.bits != 8 || (Image.colors != 3 && Image.colors != 1) || Image.width == 0 || Image.height == 0 ||
        std::uint64_t(Image.width) * Image.height * Image.colors > Image.data_size) {
        Error = QStringLiteral("LibRaw delivered an unexpected bitmap");
        return {};
    }
    const QImage view(Image.data, Image.width, Image.height, qsizetype(Image.width) * Image.colors,
                      Image.colors == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    return view.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

class TRawDecoder final : public TImageDecoder
{
public:
    explicit TRawDecoder(QString Path) : FPath(std::move(Path)) {}

    QString Format() const override { return QStringLiteral("raw"); }
    bool IsThreadSafe() const override { return true; }

    bool Open(QString& Error) override
    {
        FRaw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
        FRaw->imgdata.params.max_raw_memory_mb = AllocationLimitMB;
        const int rc = FRaw->open_file(QFile::encodeName(FPath).constData());
        if (rc != LIBRAW_SUCCESS) {
            Error = RawError(rc);
            FNotRaw = rc == LIBRAW_FILE_UNSUPPORTED;
            return false;
        }
        const libraw_image_sizes_t& sizes = FRaw->imgdata.sizes;
        if (!WithinLimits(QSize(sizes.raw_width, sizes.raw_height), &Error) ||
            !WithinLimits(QSize(sizes.width, sizes.height), &Error))
            return false;
        FSize = (sizes.flip & 4) ? QSize(sizes.height, sizes.width) : QSize(sizes.width, sizes.height);
        return true;
    }

    bool NotThisFormat() const override { return FNotRaw; }
    QSize Size() const override { return FSize; }
    bool AppliesOrientation() const override { return true; }

    QImage Decode(QSize ScaledSize, bool Fast, QString& Error) override
    {
        if (Fast && ScaledSize.isValid()) {
            QImage preview = DecodePreview(ScaledSize);
            if (!preview.isNull())
                return preview;
        }
        return DecodeHalfSize(Error);
    }

private:
    // The embedded preview, turned upright, when it is large enough; null otherwise.
    QImage DecodePreview(QSize Target)
    {
        const libraw_thumbnail_t& thumb = FRaw->imgdata.thumbnail;
        if (thumb.tlength == 0 || thumb.tlength > MaxPreviewBytes || FRaw->unpack_thumb() != LIBRAW_SUCCESS)
            return {};
        int rc = LIBRAW_SUCCESS;
        const TProcessedImage made(FRaw->dcraw_make_mem_thumb(&rc));
        if (!made || rc != LIBRAW_SUCCESS)
            return {};
        const int flip = FRaw->imgdata.sizes.flip;
        QString ignored;
        QImage image;
        if (made->type == LIBRAW_IMAGE_JPEG) {
            const QByteArray data(reinterpret_cast<const char*>(made->data), qsizetype(made->data_size));
            const QSize stored = ImageDataSize(data);
            const QSize upright = (flip & 4) ? stored.transposed() : stored;
            if (!stored.isValid() || !PreviewFits(upright, FSize, Target))
                return {};
            const QSize box = (flip & 4) ? Target.transposed() : Target;
            image = DecodeImageData(data, FitImageSize(stored, box.width(), box.height()), ignored);
        } else if (made->type == LIBRAW_IMAGE_BITMAP) {
            const QSize stored(made->width, made->height);
            if (!PreviewFits((flip & 4) ? stored.transposed() : stored, FSize, Target))
                return {};
            image = BitmapOf(*made, ignored);
        }
        if (image.isNull())
            return {};
        // Previews are stored as the sensor saw the scene; the raw's flip turns them.
        ApplyExifOrientation(image, ExifOrientationOfFlip(flip));
        return image;
    }

    QImage DecodeHalfSize(QString& Error)
    {
        libraw_output_params_t& params = FRaw->imgdata.params;
        params.half_size = 1;
        params.use_camera_wb = 1;
        params.output_bps = 8;
        int rc = FRaw->unpack();
        if (rc == LIBRAW_SUCCESS)
            rc = FRaw->dcraw_process();
        if (rc != LIBRAW_SUCCESS) {
            Error = RawError(rc);
            return {};
        }
        const TProcessedImage made(FRaw->dcraw_make_mem_image(&rc));
        if (!made || rc != LIBRAW_SUCCESS) {
            Error = RawError(rc);
            return {};
        }
        return BitmapOf(*made, Error);
    }

    QString FPath;
    std::unique_ptr<LibRaw> FRaw;
    QSize FSize;
    bool FNotRaw = false;
};

} // namespace

std::unique_ptr<TImageDecoder> CreateRawDecoder(const QString& Path)
{
    return std::make_unique<TRawDecoder>(Path);
}

} // namespace ImageDecoders
