#include "Common.ImageDecoders.Linux.h"

#include "Common.CodecModule.h"
#include "Common.ContentHandle.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageIOHandler>
#include <QImageReader>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <array>
#include <utility>

#include <unistd.h>

namespace ImageDecoders {

namespace {

// Qt's own readers, each of which keeps its whole state (and the state of the
// library under it: libjpeg-turbo, libpng, libtiff, libwebp) in the reader
// object. Not listed, and so decoded under the global decoder lock:
// - svg, svgz: the renderer draws text through the font database, which a
//   worker thread may only touch while a GUI application exists;
// - mng: libmng, whose thread safety nobody vouches for;
// - any reader a plugin installed outside Qt's own set brings along.
constexpr std::array ThreadSafeQtFormats = {
    "bmp", "cur", "gif", "icns", "ico", "jpeg", "jpg", "pbm", "pgm",
    "png", "ppm", "tga", "tif", "tiff", "wbmp", "webp", "xbm", "xpm",
};

bool IsVectorQtFormat(const QByteArray& Format)
{
    const QByteArray format = Format.toLower();
    return format == "svg" || format == "svgz";
}

// Sets the reader up to deliver about Target of a picture stored at Stored,
// or leaves it to read the picture whole.
// Only two kinds of reader make a smaller picture while decoding: the vector
// ones, which draw at the size asked, and JPEG, whose libjpeg reduces by 1/2,
// 1/4 or 1/8 with exact averages. Any other size the reader reaches by Qt's
// smooth scaling, which rounds down and leaves the picture up to half a
// level darker; the loader scales what is left without that bias, so a PNG
// and a JPEG of one picture come out alike. libjpeg rounds an inexact
// reduction up and the reader would smooth-scale the extra pixel away, so a
// side that the reduction does not divide loses its last few pixels instead,
// as long as they are at most 1/200 of it (under a pixel of the comparison
// surface); else a smaller reduction, or none, is taken.
void AskForScaledSize(QImageReader& Reader, QSize Stored, QSize Target)
{
    if (!Target.isValid() || !Stored.isValid() || Target == Stored)
        return;
    const QByteArray format = Reader.format().toLower();
    if (format == "svg" || format == "svgz") {
        Reader.setScaledSize(Target);
        return;
    }
    if (format != "jpeg" && format != "jpg")
        return;
    const int reduction = JpegReduction(Stored, Target);
    if (reduction == 1)
        return;
    const QSize reduced(Stored.width() / reduction, Stored.height() / reduction);
    if (reduced * reduction != Stored)
        Reader.setClipRect(QRect(QPoint(0, 0), reduced * reduction));
    Reader.setScaledSize(reduced);
}

bool IsVectorFormat(const QByteArray& Format)
{
    return Format == "svg" || Format == "svgz";
}

// What one pixel of a WebP picture of this header costs Qt's reader: its
// picture, and for a lossless one (or an animation's) libwebp's own of the
// same size; an animation keeps the frame it composes beside it.
double WebpBytesPerPixel(const QByteArray& Head)
{
    const QByteArray chunk = Head.mid(12, 4);
    if (chunk == "VP8 ")
        return 4;
    if (chunk == "VP8X" && Head.size() > 20 && (Head[20] & 0x02))
        return 12;
    return 8;
}

// The first bytes of the file, read without moving its offset.
QByteArray Head(const TContentHandle& Content, qsizetype Size)
{
    QByteArray head(Size, Qt::Uninitialized);
    ssize_t n = -1;
    do
        n = ::pread(Content.Handle(), head.data(), static_cast<std::size_t>(head.size()), 0);
    while (n < 0 && errno == EINTR);
    head.truncate(n > 0 ? n : 0);
    return head;
}

// Whether a drawing may hold text: a text element, or an entity that could
// bring one in; a compressed or very large drawing is not looked into.
bool MayDrawText(const TContentHandle& Content, const QByteArray& Format)
{
    constexpr qsizetype MaxLookedInto = 16 * 1024 * 1024;
    if (Format.toLower() != "svg")
        return true;
    const QByteArray text = Head(Content, MaxLookedInto + 1);
    if (text.size() > MaxLookedInto)
        return true;
    static const QRegularExpression element(
        QStringLiteral("<\\s*([A-Za-z_][\\w.\\-]*:)?(text|tspan|textArea|textPath|tref)[\\s/>]|<!ENTITY"));
    return element.match(QString::fromLatin1(text)).hasMatch();
}

// What Qt's reader of Format holds to decode a picture of Stored at Scaled:
// the picture in the format it decodes into, and what the library under it
// keeps. 0 when the size is not known before decoding.
std::int64_t QtDecodeBytes(QImageReader& Reader, QSize Stored, QSize Scaled, double WebpFactor)
{
    const QByteArray format = Reader.format().toLower();
    if (IsVectorFormat(format))
        return PixelBytes(Scaled.isValid() ? Scaled : Stored, 4);
    if (!Stored.isValid())
        return 0;
    if (format == "gif")
        return PixelBytes(Stored, 8);  // the screen and the frame drawn into it
    if (format == "webp")
        return PixelBytes(Stored, WebpFactor);
    if (format == "jpeg" || format == "jpg") {
        // Without libjpeg's own decoder: all coefficients of a progressive
        // picture, and the reduced picture.
        const int reduction = JpegReduction(Stored, Scaled);
        return PixelBytes(Stored, 3) + PixelBytes(QSize(Stored.width() / reduction, Stored.height() / reduction), 4);
    }
    const QImage::Format decoded = Reader.imageFormat();
    const int bits = decoded == QImage::Format_Invalid ? 64 : QImage::toPixelFormat(decoded).bitsPerPixel();
    // libtiff decodes a strip whole before Qt takes its rows, and one strip
    // may be the whole picture.
    const double copies = format == "tif" || format == "tiff" ? 2 : 1;
    return PixelBytes(Stored, copies * std::max(bits, 8) / 8.0);
}

void PrepareReader(QImageReader& Reader)
{
    // Qt's limit is one for the process (a static setting), so it cannot
    // follow each decode's share: what a reader will hold is counted from
    // the declared size before it reads (QtDecodeBytes) instead.
    Reader.setAllocationLimit(AllocationLimitMB);
    // Orientation is applied by the loader, once, from the orientation it chose.
    Reader.setAutoTransform(false);
}

// Qt's image readers: scaled decoding where the format does it exactly
// (libjpeg decodes straight to 1/2, 1/4 or 1/8 of the size; AskForScaledSize),
// else the whole picture, which the loader scales. A
// 12-megapixel JPEG loads for comparison in about 13 ms this way, against
// 0.9 s decoded in full and scaled (bench/ImageLoaderBench).
class TQtDecoder final : public TImageDecoder
{
public:
    TQtDecoder(const TContentHandle& Content, const QString& Name) : FWebpFactor(WebpBytesPerPixel(Head(Content, 32)))
    {
        // A reader of its own offset, so that another decoder of the same
        // file (the one its name first chose) leaves it at the start.
        if (!Content.OpenQFile(FFile)) {
            FOpenError = QStringLiteral("the file could not be opened again: ") + FFile.errorString();
            return;
        }
        // The format the name's extension says first, as a reader that
        // opens the name itself would; then the one the content shows.
        FReader.setDevice(&FFile);
        FReader.setFormat(QFileInfo(Name).suffix().toLower().toLatin1());
        if (!FReader.canRead()) {
            FFile.seek(0);
            FReader.setDevice(&FFile);
            FReader.setFormat(QByteArray());
        }
        PrepareReader(FReader);
        if (IsVectorQtFormat(FReader.format()) && !qobject_cast<QGuiApplication*>(QCoreApplication::instance())
            && MayDrawText(Content, FReader.format()))
            FHeadlessRefusal = QStringLiteral("a drawing with text is drawn only where the fonts of a window are loaded");
    }

    QString Format() const override
    {
        const QByteArray format = FReader.format();
        return format.isEmpty() ? QStringLiteral("unknown") : QString::fromLatin1(format).toLower();
    }

    bool IsThreadSafe() const override { return IsThreadSafeQtFormat(FReader.format()); }

    bool Open(QString& Error) override
    {
        if (!FOpenError.isEmpty()) {
            Error = FOpenError;
            return false;
        }
        if (!FReader.canRead()) {
            Error = FReader.errorString();
            return false;
        }
        if (!FHeadlessRefusal.isEmpty()) {
            Error = FHeadlessRefusal;
            return false;
        }
        FSize = FReader.size();
        return !FSize.isValid() || WithinLimits(FSize, &Error);
    }

    QSize Size() const override { return FSize; }
    bool AppliesOrientation() const override { return false; }

    int FileOrientation() const override
    {
        const int orientation = ExifOrientationOf(FReader.transformation());
        return orientation == 1 ? 0 : orientation;
    }

    std::int64_t PeakBytes(QSize ScaledSize, bool) const override
    {
        return QtDecodeBytes(FReader, FSize, ScaledSize, FWebpFactor);
    }

    QImage Decode(QSize ScaledSize, bool, QString& Error) override
    {
        AskForScaledSize(FReader, FSize, ScaledSize);
        QImage image;
        if (!FReader.read(&image)) {
            Error = FReader.errorString();
            return {};
        }
        return image;
    }

private:
    QFile FFile;
    mutable QImageReader FReader;
    QString FOpenError;
    // Qt draws a drawing's text through the font database, which aborts the
    // process when no GUI application has loaded it (a headless run).
    QString FHeadlessRefusal;
    QSize FSize;
    double FWebpFactor;
};

// PNG: rows straight from libpng for a picture that is shrunk as it is read,
// Qt's reader for one wanted whole or one libpng cannot hand over by rows
// (interlaced, 16-bit), which is then held whole.
class TPngDecoder final : public TImageDecoder
{
public:
    TPngDecoder(const TContentHandle& Content, const QString& Name, Codecs::TCodecModule& Codecs)
        : FQt(CreateQtDecoder(Content, Name)), FRows(Codecs.OpenPngRows(Content.Handle()))
    {
    }

    QString Format() const override { return FQt->Format(); }
    bool IsThreadSafe() const override { return FQt->IsThreadSafe(); }

    bool Open(QString& Error) override
    {
        if (!FQt->Open(Error))
            return false;
        QString rowsError;
        FStreams = FRows->Open(rowsError) && FRows->Streams() && FRows->Size() == FQt->Size();
        return true;
    }

    QSize Size() const override { return FQt->Size(); }
    bool AppliesOrientation() const override { return false; }
    int FileOrientation() const override { return FQt->FileOrientation(); }

    bool StreamsRows(QSize ScaledSize) const override
    {
        const QSize size = Size();
        return FStreams && ScaledSize.isValid() && ScaledSize.width() <= size.width() &&
               ScaledSize.height() <= size.height() && ScaledSize != size;
    }

    std::int64_t PeakBytes(QSize ScaledSize, bool Fast) const override
    {
        // A row as libpng delivers it, one converted, and libpng's own two.
        return StreamsRows(ScaledSize) ? std::int64_t(Size().width()) * 4 * 6 : FQt->PeakBytes(ScaledSize, Fast);
    }

    void LimitMemory(std::int64_t Bytes) override { FQt->LimitMemory(Bytes); }

    QImage Decode(QSize ScaledSize, bool Fast, QString& Error) override { return FQt->Decode(ScaledSize, Fast, Error); }

    bool DecodeRows(const TRowSink& Row, QString& Error) override
    {
        return FRows->Rows(Row, MaxDecodeSeconds, Error);
    }

private:
    std::unique_ptr<TImageDecoder> FQt;
    std::unique_ptr<Codecs::TPngRows> FRows;
    bool FStreams = false;
};

bool StartsWith(const TContentHandle& Content, QByteArrayView Signature)
{
    return Head(Content, Signature.size()) == Signature;
}

constexpr QByteArrayView JpegSignature("\xFF\xD8\xFF", 3);
constexpr QByteArrayView PngSignature("\x89PNG\r\n\x1a\n", 8);

} // namespace

bool IsThreadSafeQtFormat(const QByteArray& Format)
{
    const QByteArray format = Format.toLower();
    return std::any_of(ThreadSafeQtFormats.begin(), ThreadSafeQtFormats.end(),
                       [&](const char* Name) { return format == Name; });
}

const QStringList& RawExtensions()
{
    // The camera formats LibRaw 0.20 unpacks (Sigma's X3F left its default build).
    static const QStringList extensions = {
        QStringLiteral("3fr"), QStringLiteral("ari"), QStringLiteral("arw"), QStringLiteral("bay"),
        QStringLiteral("cap"), QStringLiteral("cr2"), QStringLiteral("cr3"), QStringLiteral("crw"),
        QStringLiteral("dcr"), QStringLiteral("dcs"), QStringLiteral("dng"), QStringLiteral("drf"),
        QStringLiteral("eip"), QStringLiteral("erf"), QStringLiteral("fff"), QStringLiteral("iiq"),
        QStringLiteral("k25"), QStringLiteral("kdc"), QStringLiteral("mdc"), QStringLiteral("mef"),
        QStringLiteral("mos"), QStringLiteral("mrw"), QStringLiteral("nef"), QStringLiteral("nrw"),
        QStringLiteral("orf"), QStringLiteral("ori"), QStringLiteral("pef"), QStringLiteral("ptx"),
        QStringLiteral("pxn"), QStringLiteral("raf"), QStringLiteral("raw"), QStringLiteral("rw2"),
        QStringLiteral("rwl"), QStringLiteral("sr2"), QStringLiteral("srf"), QStringLiteral("srw"),
    };
    return extensions;
}

bool IsRawExtension(const QString& Path)
{
    const QString suffix = QFileInfo(Path).suffix().toLower();
    return !suffix.isEmpty() && RawExtensions().contains(suffix);
}

std::unique_ptr<TImageDecoder> CreateQtDecoder(const TContentHandle& Content, const QString& Name)
{
    return std::make_unique<TQtDecoder>(Content, Name);
}

std::unique_ptr<TImageDecoder> CreateJpegDecoder(const TContentHandle& Content)
{
    Codecs::TCodecModule* codecs = Codecs::Module();
    return codecs ? codecs->CreateJpegDecoder(Content.Handle()) : nullptr;
}

std::unique_ptr<TImageDecoder> CreatePngDecoder(const TContentHandle& Content, const QString& Name)
{
    Codecs::TCodecModule* codecs = Codecs::Module();
    return codecs ? std::make_unique<TPngDecoder>(Content, Name, *codecs) : nullptr;
}

std::unique_ptr<TImageDecoder> CreateImageDecoder(const TContentHandle& Content, const QString& Name)
{
    if (IsHeifFile(Content))
        return CreateHeifDecoder(Content);
    if (IsRawExtension(Name))
        return CreateRawDecoder(Content);
    std::unique_ptr<TImageDecoder> decoder;
    if (StartsWith(Content, JpegSignature))
        decoder = CreateJpegDecoder(Content);
    else if (StartsWith(Content, PngSignature))
        decoder = CreatePngDecoder(Content, Name);
    return decoder ? std::move(decoder) : CreateQtDecoder(Content, Name);
}

QSize ImageDataSize(const QByteArray& Data)
{
    QBuffer buffer;
    buffer.setData(Data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.canRead() ? reader.size() : QSize();
}

QImage DecodeImageData(const QByteArray& Data, QSize ScaledSize, QString& Error)
{
    Codecs::TCodecModule* codecs = Codecs::Module();
    if (codecs && Data.startsWith(JpegSignature)) {
        const std::unique_ptr<TImageDecoder> jpeg = codecs->CreateJpegDataDecoder(Data);
        return jpeg->Open(Error) ? jpeg->Decode(ScaledSize, false, Error) : QImage();
    }
    QBuffer buffer;
    buffer.setData(Data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    PrepareReader(reader);
    if (!reader.canRead()) {
        Error = reader.errorString();
        return {};
    }
    const QSize size = reader.size();
    if (size.isValid() && !WithinLimits(size, &Error))
        return {};
    AskForScaledSize(reader, size, ScaledSize);
    QImage image;
    if (!reader.read(&image)) {
        Error = reader.errorString();
        return {};
    }
    return image;
}

} // namespace ImageDecoders
