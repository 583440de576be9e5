#include "Common.ImageLoader.h"

#include "Common.AppLog.h"
#include "Common.ContentHandle.h"
#include "Common.ImageDecoders.Linux.h"

#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using ImageDecoders::TImageDecoder;

namespace {

bool SwapsSides(int Orientation)
{
    return Orientation >= 5 && Orientation <= 8;
}

// The dictionary's "Orientation" as an integer; 0 without one.
int OrientationEntry(const TImageMetadata& Metadata)
{
    bool ok = false;
    const int value = Metadata.value(QStringLiteral("Orientation")).trimmed().toInt(&ok);
    return ok ? value : 0;
}

// Takes the decoder lock for a decoder that is not thread-safe, unless held.
void GuardDecoder(const TImageDecoder& Decoder, const QString& Path, std::unique_lock<std::mutex>& Guard)
{
    if (Guard.owns_lock() || Decoder.IsThreadSafe())
        return;
    AppLog().WriteLog(QStringLiteral("Using thread-safe protection for non-thread safe codec: ") + Path,
                      TLogLevel::All);
    Guard = std::unique_lock(DecoderLock());
}

bool Fail(QString* FailureReason, const QString& Reason)
{
    if (FailureReason)
        *FailureReason = Reason.isEmpty() ? QStringLiteral("the picture could not be decoded") : Reason;
    return false;
}

// One output pixel's share of the source pixels along one axis.
struct TTap
{
    int Source;
    double Weight;
};

// For each of Out output pixels along an axis of In source pixels (Out <=
// In), the source pixels it covers and the share of each: the overlap of the
// source pixel with the output pixel's span, over that span.
std::vector<std::vector<TTap>> AreaTaps(int In, int Out)
{
    std::vector<std::vector<TTap>> taps(Out);
    const double step = double(In) / Out;
    for (int o = 0; o < Out; ++o) {
        const double begin = o * step;
        const double end = std::min(double(In), (o + 1) * step);
        for (int s = int(begin); s < In && s < end; ++s) {
            const double overlap = std::min(end, s + 1.0) - std::max(begin, double(s));
            if (overlap > 0)
                taps[o].push_back({s, overlap / step});
        }
    }
    return taps;
}

// The picture shrunk to Size by averaging the source pixels each output pixel
// covers, rounded to the nearest value. Qt's smooth scaling rounds its sums
// down, which darkens a picture by up to half a level where libjpeg's scaled
// decoding does not; on a smooth picture that offset moves every step of
// its levels, so a PNG would no longer look like its own JPEG. Image is in
// ARGB32_Premultiplied, where averaging every byte alike is exact.
QImage AreaScaledDown(const QImage& Image, QSize Size)
{
    const auto columns = AreaTaps(Image.width(), Size.width());
    const auto rows = AreaTaps(Image.height(), Size.height());
    QImage out(Size, Image.format());
    if (out.isNull())
        return out;
    const size_t lineValues = size_t(Size.width()) * 4;
    std::vector<double> sum(lineValues);
    for (int y = 0; y < Size.height(); ++y) {
        std::fill(sum.begin(), sum.end(), 0.0);
        for (const TTap& row : rows[y]) {
            const std::uint8_t* source = Image.constScanLine(row.Source);
            for (int x = 0; x < Size.width(); ++x) {
                double b[4] = {};
                for (const TTap& column : columns[x])
                    for (int c = 0; c < 4; ++c)
                        b[c] += column.Weight * source[4 * column.Source + c];
                for (int c = 0; c < 4; ++c)
                    sum[4 * x + c] += row.Weight * b[c];
            }
        }
        std::uint8_t* target = out.scanLine(y);
        for (size_t i = 0; i < lineValues; ++i)
            target[i] = std::uint8_t(std::clamp(std::floor(sum[i] + 0.5), 0.0, 255.0));
    }
    return out;
}

QImage Rotated(const QImage& Image, qreal Degrees)
{
    // Quarter turns are exact pixel moves in QImage::transformed.
    return Image.transformed(QTransform().rotate(Degrees));
}

} // namespace

QSize FitImageSize(QSize Image, int Width, int Height)
{
    if (Width <= 0 || Height <= 0 || Image.width() <= 0 || Image.height() <= 0)
        return Image;
    const std::int64_t iw = Image.width();
    const std::int64_t ih = Image.height();
    if (iw <= Width && ih <= Height)
        return Image;
    // The side with the larger ratio gets the target's side; the other is
    // divided by the same factor, in integers so that nothing rounds down
    // from a side that is exact.
    std::int64_t w = Width;
    std::int64_t h = Height;
    if (iw * Height >= ih * Width)
        h = ih * Width / iw;
    else
        w = iw * Height / ih;
    return {int(std::max<std::int64_t>(w, 1)), int(std::max<std::int64_t>(h, 1))};
}

void ApplyExifOrientation(QImage& Surface, int Orientation)
{
    switch (Orientation) {
    case 2:
        Surface = Surface.mirrored(true, false);
        break;
    case 3:
        Surface = Surface.mirrored(true, true);
        break;
    case 4:
        Surface = Surface.mirrored(false, true);
        break;
    case 5:
        Surface = Rotated(Surface, 90).mirrored(true, false);
        break;
    case 6:
        Surface = Rotated(Surface, 90);
        break;
    case 7:
        Surface = Rotated(Surface, 270).mirrored(true, false);
        break;
    case 8:
        Surface = Rotated(Surface, 270);
        break;
    default:
        break;
    }
}

std::mutex& DecoderLock()
{
    static std::mutex lock;
    return lock;
}

bool IsThreadSafeCodec(const QString& Path)
{
    const TContentHandle content(Path, TContentIdentity{.FollowLinks = true});
    return content.IsOpen() && ImageDecoders::CreateImageDecoder(content, Path)->IsThreadSafe();
}

bool LoadBitmapSafe(const QString& Path, int Width, int Height, bool Fast, QImage& Surface,
                    TImageMetadata* Metadata, QString* FailureReason)
{
    // Only regular files: reading a pipe or a device named like a picture
    // would wait forever or never end.
    const TContentHandle content(Path, TContentIdentity{.FollowLinks = true});
    if (!content.IsOpen())
        return false;
    return LoadBitmapSafe(content, Path, Width, Height, Fast, Surface, Metadata, FailureReason);
}

bool LoadBitmapSafe(const TContentHandle& Content, const QString& Name, int Width, int Height, bool Fast,
                    QImage& Surface, TImageMetadata* Metadata, QString* FailureReason)
{
    if (!Content.IsOpen())
        return false;
    std::unique_ptr<TImageDecoder> decoder = ImageDecoders::CreateImageDecoder(Content, Name);
    std::unique_lock<std::mutex> guard;
    GuardDecoder(*decoder, Name, guard);

    const bool fill = Metadata && Metadata->isEmpty();
    if (fill)
        ReadImageMetadata(Content, *Metadata);

    QString error;
    if (!decoder->Open(error)) {
        // A file with a RAW name may be a plain picture after all.
        if (!decoder->NotThisFormat())
            return Fail(FailureReason, error);
        std::unique_ptr<TImageDecoder> plain = ImageDecoders::CreateQtDecoder(Content, Name);
        GuardDecoder(*plain, Name, guard);
        QString plainError;
        if (!plain->Open(plainError))
            return Fail(FailureReason, error);
        decoder = std::move(plain);
    }

    int orientation = 0;
    if (!decoder->AppliesOrientation()) {
        if (!Fast && Metadata) {
            orientation = OrientationEntry(*Metadata);
        } else {
            orientation = fill ? OrientationEntry(*Metadata) : ReadImageOrientation(Content);
            if (orientation == 0)
                orientation = decoder->FileOrientation();
        }
    }
    const bool swaps = SwapsSides(orientation);
    // The decode size, in the picture's stored orientation.
    auto decodeSizeOf = [&](QSize Stored) {
        const QSize fitted = FitImageSize(swaps ? Stored.transposed() : Stored, Width, Height);
        return swaps ? fitted.transposed() : fitted;
    };

    QSize stored = decoder->Size();
    QSize target = stored.isValid() ? decodeSizeOf(stored) : QSize();
    QImage image = decoder->Decode(target, Fast, error);
    if (image.isNull())
        return Fail(FailureReason, error);
    if (!stored.isValid()) {
        // The format tells its size only by decoding.
        stored = image.size();
        if (!ImageDecoders::WithinLimits(stored, &error))
            return Fail(FailureReason, error);
        target = decodeSizeOf(stored);
    }

    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (image.size() != target) {
        image = target.width() <= image.width() && target.height() <= image.height()
                    ? AreaScaledDown(image, target)
                    : image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (image.isNull())
        return Fail(FailureReason, QStringLiteral("out of memory for the picture"));
    ApplyExifOrientation(image, orientation);

    if (fill) {
        const QSize upright = swaps ? stored.transposed() : stored;
        Metadata->insert(QStringLiteral("Width"), QString::number(upright.width()));
        Metadata->insert(QStringLiteral("Height"), QString::number(upright.height()));
    }
    Surface = std::move(image);
    return true;
}

QStringList GetSystemImageExtensions()
{
    QStringList extensions;
    auto add = [&](const QString& Extension) {
        if (!Extension.isEmpty() && !extensions.contains(Extension))
            extensions << Extension;
    };
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        add(QString::fromLatin1(format).toLower());
    for (const QString& extension : ImageDecoders::HeifExtensions())
        add(extension);
    for (const QString& extension : ImageDecoders::RawExtensions())
        add(extension);
    return extensions;
}
