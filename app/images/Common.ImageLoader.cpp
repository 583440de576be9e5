#include "Common.ImageLoader.h"

#include "Common.AppLog.h"
#include "Common.ContentHandle.h"
#include "Common.DecodeBudget.h"
#include "Common.ImageDecoders.Linux.h"
#include "Common.MainThread.h"
#include "Common.ThreadStop.h"

#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <chrono>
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

// A picture shrunk to Size as its rows come, top to bottom: each output
// pixel the average of the source pixels it covers, rounded to the nearest
// value. Qt's smooth scaling rounds its sums down, which darkens a picture
// by up to half a level where libjpeg's scaled decoding does not; on a
// smooth picture that offset moves every step of its levels, so a PNG would
// no longer look like its own JPEG. Rows are averaged in
// ARGB32_Premultiplied, where averaging every byte alike is exact.
//
// Only the output rows a source row falls into are open at a time (two at
// most), so the picture is never held whole: a decoder may hand its rows
// over as it makes them.
class TAreaScaler final
{
public:
    TAreaScaler(QSize In, QSize Out)
        : FIn(In), FOut(Out, QImage::Format_ARGB32_Premultiplied), FColumns(AreaTaps(In.width(), Out.width())),
          FLine(std::size_t(Out.width()) * 4)
    {
        // The output rows each source row adds to, with its share of each,
        // in the order of the output rows.
        const auto rows = AreaTaps(In.height(), Out.height());
        FRowsOf.resize(std::size_t(In.height()));
        for (int o = 0; o < Out.height(); ++o)
            for (const TTap& tap : rows[std::size_t(o)])
                FRowsOf[std::size_t(tap.Source)].push_back({o, tap.Weight});
        FLastOf.assign(std::size_t(Out.height()), -1);
        for (int o = 0; o < Out.height(); ++o)
            if (!rows[std::size_t(o)].empty())
                FLastOf[std::size_t(o)] = rows[std::size_t(o)].back().Source;
    }

    bool IsNull() const { return FOut.isNull(); }

    // The next source row, a picture one row high of any format; false
    // when the rows are more than the picture has.
    bool AddRow(const QImage& Row)
    {
        if (FNext >= FIn.height() || Row.width() != FIn.width() || FOut.isNull())
            return false;
        const QImage converted = Row.format() == QImage::Format_ARGB32_Premultiplied
                                     ? Row
                                     : Row.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        if (converted.isNull())
            return false;
        AddConverted(converted.constScanLine(0));
        return true;
    }

    // The shrunk picture once every row was added; null before.
    QImage Result() const { return FNext == FIn.height() ? FOut : QImage(); }

private:
    struct TShare
    {
        int Output;
        double Weight;
    };

    void AddConverted(const std::uint8_t* Source)
    {
        const std::vector<TShare>& shares = FRowsOf[std::size_t(FNext)];
        if (!shares.empty()) {
            // The row's pixels averaged along it, once for all outputs it adds to.
            for (int x = 0; x < FOut.width(); ++x) {
                double b[4] = {};
                for (const TTap& column : FColumns[std::size_t(x)])
                    for (int c = 0; c < 4; ++c)
                        b[c] += column.Weight * Source[4 * column.Source + c];
                for (int c = 0; c < 4; ++c)
                    FLine[std::size_t(4 * x + c)] = b[c];
            }
            for (const TShare& share : shares) {
                std::vector<double>& sum = Open(share.Output);
                for (std::size_t i = 0; i < sum.size(); ++i)
                    sum[i] += share.Weight * FLine[i];
                if (FLastOf[std::size_t(share.Output)] == FNext)
                    Close(share.Output);
            }
        }
        ++FNext;
    }

    std::vector<double>& Open(int Output)
    {
        for (auto& [output, sum] : FOpen)
            if (output == Output)
                return sum;
        FOpen.push_back({Output, std::vector<double>(FLine.size(), 0.0)});
        return FOpen.back().second;
    }

    void Close(int Output)
    {
        const auto at = std::find_if(FOpen.begin(), FOpen.end(), [Output](const auto& Row) { return Row.first == Output; });
        std::uint8_t* target = FOut.scanLine(Output);
        for (std::size_t i = 0; i < at->second.size(); ++i)
            target[i] = std::uint8_t(std::clamp(std::floor(at->second[i] + 0.5), 0.0, 255.0));
        FOpen.erase(at);
    }

    QSize FIn;
    QImage FOut;
    std::vector<std::vector<TTap>> FColumns;
    std::vector<std::vector<TShare>> FRowsOf;
    std::vector<int> FLastOf;  // the last source row of each output row
    std::vector<double> FLine;
    std::vector<std::pair<int, std::vector<double>>> FOpen;
    int FNext = 0;
};

// One row of Image as a picture of its own, without copying its pixels.
QImage RowOf(const QImage& Image, int Y)
{
    QImage row(Image.constScanLine(Y), Image.width(), 1, Image.bytesPerLine(), Image.format());
    if (!Image.colorTable().isEmpty())
        row.setColorTable(Image.colorTable());
    return row;
}

// The decoded picture as a surface of Target (ARGB32_Premultiplied): shrunk
// row by row, never converted whole beside itself; enlarged (a decoder's
// preview smaller than asked for) by Qt's smooth scaling.
QImage ToSurface(QImage Image, QSize Target)
{
    if (Image.size() == Target) {
        Image.convertTo(QImage::Format_ARGB32_Premultiplied);
        return Image;
    }
    if (Target.width() <= Image.width() && Target.height() <= Image.height()) {
        TAreaScaler scaler(Image.size(), Target);
        for (int y = 0; y < Image.height() && !scaler.IsNull(); ++y)
            if (!scaler.AddRow(RowOf(Image, y)))
                return {};
        return scaler.Result();
    }
    Image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return Image.scaled(Target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// How long a decode on the window's thread waits for the others' to end.
constexpr auto MaxWindowWait = std::chrono::milliseconds(500);

// What a decode of unknown size is given.
constexpr std::int64_t UnknownSizeBytes = std::int64_t(256) << 20;

QString Megabytes(std::int64_t Bytes)
{
    return QString::number((Bytes + 999'999) / 1'000'000);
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
                    QImage& Surface, TImageMetadata* Metadata, QString* FailureReason, QString* Damage)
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

    // Counted before anything is decoded: the decoder's own peak and the
    // surface the picture becomes (the shrunk one and its turned copy).
    TDecodeBudget& budget = DecodeBudget();
    const std::int64_t allowance = ImageDecoders::PictureAllowance(Content.Stat().st_size, budget.Capacity());
    std::int64_t need = decoder->PeakBytes(target, Fast);
    if (need <= 0)
        need = std::min(allowance, UnknownSizeBytes);
    need += ImageDecoders::PixelBytes(target, 8);
    if (need > allowance)
        return Fail(FailureReason,
                    allowance < budget.Capacity()
                        ? QStringLiteral("decoding it would take %1 MB, more than a picture file of %2 bytes may take "
                                         "(%3 MB)")
                              .arg(Megabytes(need))
                              .arg(Content.Stat().st_size)
                              .arg(Megabytes(allowance))
                        : QStringLiteral("decoding it would take %1 MB, more than all pictures decoded at once may "
                                         "take (%2 MB)")
                              .arg(Megabytes(need), Megabytes(allowance)));
    // The window's thread waits for the others' decodes only a moment: a
    // preview drawn there must not hold the window while a scan decodes.
    const auto asked = std::chrono::steady_clock::now();
    const bool window = IsMainThread();
    bool tooLong = false;
    const std::optional<TDecodeBudget::TReservation> reservation = budget.Reserve(need, [&] {
        tooLong = window && std::chrono::steady_clock::now() - asked > MaxWindowWait;
        return tooLong || TThreadStopScope::Stopped();
    });
    if (!reservation)
        return Fail(FailureReason, tooLong ? QStringLiteral("the memory for pictures is held by other decodes")
                                           : QStringLiteral("the decode was stopped"));
    decoder->LimitMemory(need);

    QImage image;
    if (stored.isValid() && decoder->StreamsRows(target)) {
        TAreaScaler scaler(stored, target);
        if (scaler.IsNull())
            return Fail(FailureReason, QStringLiteral("out of memory for the picture"));
        if (!decoder->DecodeRows([&scaler](const QImage& Row) { return scaler.AddRow(Row); }, error))
            return Fail(FailureReason, error);
        image = scaler.Result();
    } else {
        image = decoder->Decode(target, Fast, error);
        if (image.isNull())
            return Fail(FailureReason, error);
        if (!stored.isValid()) {
            // The format tells its size only by decoding.
            stored = image.size();
            if (!ImageDecoders::WithinLimits(stored, &error))
                return Fail(FailureReason, error);
            target = decodeSizeOf(stored);
        }
        image = ToSurface(std::move(image), target);
    }
    if (image.isNull())
        return Fail(FailureReason, QStringLiteral("out of memory for the picture"));
    ApplyExifOrientation(image, orientation);

    if (fill) {
        const QSize upright = swaps ? stored.transposed() : stored;
        Metadata->insert(QStringLiteral("Width"), QString::number(upright.width()));
        Metadata->insert(QStringLiteral("Height"), QString::number(upright.height()));
    }
    if (Damage)
        *Damage = decoder->Damage();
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
