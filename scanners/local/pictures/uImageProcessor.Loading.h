#pragma once

// Loading picture files for the image comparison and the preview, through
// the bitmap loader (LoadBitmapSafe), which decodes near the requested size,
// turns pictures upright and serialises the decoders that are not
// thread-safe. Failures are logged here, so callers only see false.

#include "Common.ImageMetadata.h"

#include <QImage>
#include <QString>

class TContentHandle;
struct TScanSettings;

// What loading for comparison reads from the image-comparison settings.
struct TImageLoadOptions
{
    int ImageSize = 128;                // "ImageComparison" / "ImageSize": the surface's side
    bool UseEmbeddedThumbnails = true;  // "ImageComparison" / "UseEmbeddedThumbnails": the fast decode
};

// The options a scan's picture options give.
TImageLoadOptions ImageLoadOptionsOf(const TScanSettings& ASettings);

// The picture as a square surface of ImageSize x ImageSize pixels: decoded
// fitted into that square (aspect kept), then stretched to fill it, however
// thin the fitted strip; a picture whose own side is below 8 pixels keeps its
// size, so the comparison can tell it is too small to compare
// (BuildImageFingerprint). Metadata is filled when empty. False for a missing
// file or one that does not decode; an existing file that fails is logged as
// "Failed to load image " and its name, with the reason (a warning, or an
// error for an exception).
bool LoadImageForComparison(const QString& FileName, TImageMetadata& Metadata, QImage& Surface,
                            const TImageLoadOptions& Options);
// The same for the file its caller opened and checked (Content, named
// FileName): every decoder reads that descriptor. The reason of a failure is
// given to the caller instead of the log (an exception is still logged, and
// gives its text); no reason for a file that is not there. On success Damage
// (when given) holds the damage the decoder went past in the data, or nothing.
bool LoadImageForComparison(const TContentHandle& Content, const QString& FileName, TImageMetadata& Metadata,
                            QImage& Surface, const TImageLoadOptions& Options, QString& FailureReason,
                            QString* Damage = nullptr);

// The picture fitted into the surface's own size (its own size for a null
// surface) into Surface. False without a log line for a missing file.
// Without a Metadata dictionary a temporary one is used.
bool LoadImageIntoSurface(const QString& FileName, QImage& Surface, bool UseEmbeddedThumbnail,
                          TImageMetadata* Metadata = nullptr);

// The picture fitted into the bitmap's size, assigned to Bitmap only on
// success; the bitmap keeps what it had otherwise.
bool LoadImageIntoBitmap(const QString& FileName, QImage& Bitmap, bool UseEmbeddedThumbnail,
                         TImageMetadata* Metadata = nullptr);
