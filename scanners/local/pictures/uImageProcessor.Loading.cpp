#include "uImageProcessor.Loading.h"

#include "Common.AppLog.h"
#include "Common.ContentHandle.h"
#include "Common.ImageLoader.h"
#include "uAppSettings.h"
#include "uImageProcessor.h"

#include <QFileInfo>

#include <exception>

namespace {

const QString FailedToLoad = QStringLiteral("Failed to load image ");

// The smallest side the standard scan compares as a picture.
constexpr int MinComparedSide = 8;

// The picture's own upright size, which the loader records in the
// dictionary it fills; the loaded size where it holds none.
QSize PictureSize(const TImageMetadata& Metadata, QSize Loaded)
{
    bool okWidth = false;
    bool okHeight = false;
    const int width = Metadata.value(QStringLiteral("Width")).toInt(&okWidth);
    const int height = Metadata.value(QStringLiteral("Height")).toInt(&okHeight);
    return okWidth && okHeight ? QSize(width, height) : Loaded;
}

// LoadBitmapSafe at Size, every failure of an existing file logged, or its
// reason put into Reason when that is given. The file is Content when
// given, else opened by its name.
bool LoadLogged(const TContentHandle* Content, const QString& FileName, QSize Size, bool Fast, QImage& Surface,
                TImageMetadata& Metadata, QString* Reason = nullptr, QString* Damage = nullptr)
{
    try {
        QString reason;
        if (Content ? LoadBitmapSafe(*Content, FileName, Size.width(), Size.height(), Fast, Surface, &Metadata,
                                     &reason, Damage)
                    : LoadBitmapSafe(FileName, Size.width(), Size.height(), Fast, Surface, &Metadata, &reason))
            return true;
        // No reason: there is no file to load, which is no failure worth a line.
        if (Reason)
            *Reason = reason;
        else if (!reason.isEmpty())
            AppLog().WriteLog(FailedToLoad + FileName + QStringLiteral(": ") + reason, TLogLevel::Warnings);
    } catch (const std::exception& E) {
        AppLog().WriteLogException(FailedToLoad + FileName, E);
        if (Reason)
            *Reason = QString::fromLocal8Bit(E.what());
    } catch (...) {
        AppLog().WriteLogException(FailedToLoad + FileName, QStringLiteral("unknown exception"));
        if (Reason)
            *Reason = QStringLiteral("unknown exception");
    }
    return false;
}

} // namespace

TImageLoadOptions ImageLoadOptionsOf(const TScanSettings& ASettings)
{
    const TImageComparisonSettings& image = ASettings.ImageComparison();
    return {image.ImageSize(), image.UseEmbeddedThumbnails()};
}

namespace {

bool LoadForComparison(const TContentHandle* Content, const QString& FileName, TImageMetadata& Metadata,
                       QImage& Surface, const TImageLoadOptions& Options, QString* Reason = nullptr,
                       QString* Damage = nullptr)
{
    const int size = Options.ImageSize;
    QImage loaded;
    if (!LoadLogged(Content, FileName, QSize(size, size), Options.UseEmbeddedThumbnails, loaded, Metadata, Reason,
                    Damage))
        return false;
    // A picture below 8 pixels on a side of its own is too small to compare:
    // it keeps its size, which the comparison then refuses. Any larger one is
    // stretched to the square, even a long strip that fits in a sliver of it.
    const QSize own = PictureSize(Metadata, loaded.size());
    Surface = own.width() < MinComparedSide || own.height() < MinComparedSide ? std::move(loaded)
                                                                            : StretchSurface(loaded, size, size);
    return true;
}

} // namespace

bool LoadImageForComparison(const QString& FileName, TImageMetadata& Metadata, QImage& Surface,
                            const TImageLoadOptions& Options)
{
    return LoadForComparison(nullptr, FileName, Metadata, Surface, Options);
}

bool LoadImageForComparison(const TContentHandle& Content, const QString& FileName, TImageMetadata& Metadata,
                            QImage& Surface, const TImageLoadOptions& Options, QString& FailureReason,
                            QString* Damage)
{
    return LoadForComparison(&Content, FileName, Metadata, Surface, Options, &FailureReason, Damage);
}

bool LoadImageIntoSurface(const QString& FileName, QImage& Surface, bool UseEmbeddedThumbnail,
                          TImageMetadata* Metadata)
{
    if (!QFileInfo::exists(FileName))
        return false;
    TImageMetadata temporary;
    return LoadLogged(nullptr, FileName, Surface.size(), UseEmbeddedThumbnail, Surface,
                      Metadata ? *Metadata : temporary);
}

bool LoadImageIntoBitmap(const QString& FileName, QImage& Bitmap, bool UseEmbeddedThumbnail,
                         TImageMetadata* Metadata)
{
    QImage surface;
    TImageMetadata temporary;
    if (!QFileInfo::exists(FileName) ||
        !LoadLogged(nullptr, FileName, Bitmap.size(), UseEmbeddedThumbnail, surface, Metadata ? *Metadata : temporary))
        return false;
    Bitmap = std::move(surface);
    return true;
}
