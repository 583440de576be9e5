#include "Common.ImageDecoders.Linux.h"

#include "Common.ContentHandle.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <utility>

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

// The EXIF code of a transformation Qt read from the file.
int ExifOrientationOf(QImageIOHandler::Transformations Transformation)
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
    for (const int reduction : {8, 4, 2}) {
        const QSize reduced(Stored.width() / reduction, Stored.height() / reduction);
        auto smallRest = [reduction](int Side) { return Side % reduction * 200 <= Side; };
        if (reduced.width() < Target.width() || reduced.height() < Target.height() ||
            !smallRest(Stored.width()) || !smallRest(Stored.height()))
            continue;
        if (reduced * reduction != Stored)
            Reader.setClipRect(QRect(QPoint(0, 0), reduced * reduction));
        Reader.setScaledSize(reduced);
        return;
    }
}

void PrepareReader(QImageReader& Reader)
{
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
    TQtDecoder(const TContentHandle& Content, const QString& Name)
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
    QImageReader FReader;
    QString FOpenError;
    QSize FSize;
};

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

std::unique_ptr<TImageDecoder> CreateImageDecoder(const TContentHandle& Content, const QString& Name)
{
    if (IsHeifFile(Content))
        return CreateHeifDecoder(Content);
    if (IsRawExtension(Name))
        return CreateRawDecoder(Content);
    return CreateQtDecoder(Content, Name);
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
