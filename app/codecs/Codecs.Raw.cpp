/*
 * Reads one camera RAW file with LibRaw and hands its pictures over as Qt values. CreateRawFile
 * only builds the object; the file is first touched in Open, which makes the LibRaw object that
 * the other methods dereference, so they need a successful Open before them. Preview extracts the
 * embedded thumbnail, while DevelopHalfSize decodes the sensor data. Either gets a memory block
 * from LibRaw, and BitmapOf checks and copies a block that holds pixels, so results outlive both
 * the block and the reader.
 */
#include "Codecs.Module.h"

#include <QFile>

#include <libraw/libraw.h>

// Camera RAW files through LibRaw (libraw_r: each LibRaw object keeps its own
// state, so files decode in parallel). What to make of the preview and when
// to develop is decided by the RAW decoder outside the module.

namespace Codecs::Inside {

namespace {

// Blocks from dcraw_make_mem_thumb and dcraw_make_mem_image must go back through LibRaw's own
// release call.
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
    // The product is taken in 64 bits, as 16-bit sides can overflow 32. A 6000 x 4000 RGB picture
    // needs 72,000,000 bytes, and a shorter block is turned down before a pixel is read.
    if (Image.bits != 8 || (Image.colors != 3 && Image.colors != 1) || Image.width == 0 || Image.height == 0 ||
        std::uint64_t(Image.width) * Image.height * Image.colors > Image.data_size) {
        Error = QStringLiteral("LibRaw delivered an unexpected bitmap");
        return {};
    }
    // The view borrows Image.data. The stride is passed because QImage otherwise expects rows
    // aligned to 4 bytes: 5 RGB pixels take 15 bytes here, not 16.
    const QImage view(Image.data, Image.width, Image.height, qsizetype(Image.width) * Image.colors,
                      Image.colors == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    // The change of format allocates new pixels, so the result no longer depends on Image.
    return view.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

class TLibRawFile final : public TRawFile
{
public:
    TLibRawFile(QString Path, int MaxRawMemoryMB) : FPath(std::move(Path)), FMaxRawMemoryMB(MaxRawMemoryMB) {}

    bool Open(QString& Error, bool& NotRaw) override
    {
        // Becomes true just for a format LibRaw does not support; other failures, such as a
        // missing file, leave it false and set Error alone.
        NotRaw = false;
        FRaw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
        FRaw->imgdata.params.max_raw_memory_mb = static_cast<unsigned>(FMaxRawMemoryMB);
        const int rc = FRaw->open_file(QFile::encodeName(FPath).constData());
        if (rc != LIBRAW_SUCCESS) {
            Error = RawError(rc);
            NotRaw = rc == LIBRAW_FILE_UNSUPPORTED;
            return false;
        }
        return true;
    }

    QSize RawSize() const override { return {FRaw->imgdata.sizes.raw_width, FRaw->imgdata.sizes.raw_height}; }
    QSize ImageSize() const override { return {FRaw->imgdata.sizes.width, FRaw->imgdata.sizes.height}; }
    int Flip() const override { return FRaw->imgdata.sizes.flip; }

    TRawPreview Preview(unsigned MaxBytes) override
    {
        TRawPreview preview;
        const libraw_thumbnail_t& thumb = FRaw->imgdata.thumbnail;
        // The size is tested first, so an empty or oversized thumbnail is never unpacked.
        if (thumb.tlength == 0 || thumb.tlength > MaxBytes || FRaw->unpack_thumb() != LIBRAW_SUCCESS)
            return preview;
        int rc = LIBRAW_SUCCESS;
        const TProcessedImage made(FRaw->dcraw_make_mem_thumb(&rc));
        if (!made || rc != LIBRAW_SUCCESS)
            return preview;
        if (made->type == LIBRAW_IMAGE_JPEG) {
            preview.Kind = TRawPreview::TKind::Jpeg;
            // A deep copy, since made frees its block on return. The JPEG stays undecoded.
            preview.Jpeg = QByteArray(reinterpret_cast<const char*>(made->data), qsizetype(made->data_size));
        } else if (made->type == LIBRAW_IMAGE_BITMAP) {
            // The reason is dropped: a bitmap that BitmapOf rejects leaves Kind as it was
            // constructed.
            QString ignored;
            preview.Bitmap = BitmapOf(*made, ignored);
            if (!preview.Bitmap.isNull())
                preview.Kind = TRawPreview::TKind::Bitmap;
        }
        return preview;
    }

    QImage DevelopHalfSize(QString& Error) override
    {
        libraw_output_params_t& params = FRaw->imgdata.params;
        // Half size makes one pixel from each 2 x 2 block of sensor cells instead of
        // interpolating, so 6000 x 4000 cells give about 3000 x 2000 pixels. BitmapOf accepts 8
        // bits a sample only, hence output_bps.
        params.half_size = 1;
        params.use_camera_wb = 1;
        params.output_bps = 8;
        // The sensor data must be unpacked before dcraw_process can work on it.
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

private:
    QString FPath;
    int FMaxRawMemoryMB;
    std::unique_ptr<LibRaw> FRaw;
};

} // namespace

std::unique_ptr<TRawFile> CreateRawFile(const QString& Path, int MaxRawMemoryMB)
{
    return std::make_unique<TLibRawFile>(Path, MaxRawMemoryMB);
}

} // namespace Codecs::Inside
