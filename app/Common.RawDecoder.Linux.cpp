#include "Common.ImageDecoders.Linux.h"

#include "Common.CodecModule.h"
#include "Common.ContentHandle.h"
#include "Common.ImageLoader.h"

// Camera RAW files through LibRaw, in the codec module (libraw_r: each LibRaw
// object keeps its own state, so files decode in parallel). The fast decode
// takes the camera's embedded preview when it covers the requested size;
// otherwise the raw data is developed at half size, which skips demosaicing
// and is plenty for a comparison or a preview.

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

class TRawDecoder final : public TImageDecoder
{
public:
    explicit TRawDecoder(std::unique_ptr<Codecs::TRawFile> Raw) : FRaw(std::move(Raw)) {}

    QString Format() const override { return QStringLiteral("raw"); }
    bool IsThreadSafe() const override { return true; }

    bool Open(QString& Error) override
    {
        if (!FRaw->Open(Error, FNotRaw))
            return false;
        const QSize stored = FRaw->ImageSize();
        if (!WithinLimits(FRaw->RawSize(), &Error) || !WithinLimits(stored, &Error))
            return false;
        FSize = (FRaw->Flip() & 4) ? stored.transposed() : stored;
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
        return FRaw->DevelopHalfSize(Error);
    }

private:
    // The embedded preview, turned upright, when it is large enough; null otherwise.
    QImage DecodePreview(QSize Target)
    {
        const Codecs::TRawPreview made = FRaw->Preview(MaxPreviewBytes);
        const int flip = FRaw->Flip();
        QString ignored;
        QImage image;
        if (made.Kind == Codecs::TRawPreview::TKind::Jpeg) {
            const QSize stored = ImageDataSize(made.Jpeg);
            const QSize upright = (flip & 4) ? stored.transposed() : stored;
            if (!stored.isValid() || !PreviewFits(upright, FSize, Target))
                return {};
            const QSize box = (flip & 4) ? Target.transposed() : Target;
            image = DecodeImageData(made.Jpeg, FitImageSize(stored, box.width(), box.height()), ignored);
        } else if (made.Kind == Codecs::TRawPreview::TKind::Bitmap) {
            const QSize stored = made.Bitmap.size();
            if (!PreviewFits((flip & 4) ? stored.transposed() : stored, FSize, Target))
                return {};
            image = made.Bitmap;
        }
        if (image.isNull())
            return {};
        // Previews are stored as the sensor saw the scene; the raw's flip turns them.
        ApplyExifOrientation(image, ExifOrientationOfFlip(flip));
        return image;
    }

    std::unique_ptr<Codecs::TRawFile> FRaw;
    QSize FSize;
    bool FNotRaw = false;
};

} // namespace

std::unique_ptr<TImageDecoder> CreateRawDecoder(const TContentHandle& Content)
{
    QString error;
    if (Codecs::TCodecModule* codecs = Codecs::Module(&error))
        return std::make_unique<TRawDecoder>(codecs->CreateRawFile(Content.ProcPath(), AllocationLimitMB));
    return CreateUnavailableDecoder(QStringLiteral("raw"), error);
}

} // namespace ImageDecoders
