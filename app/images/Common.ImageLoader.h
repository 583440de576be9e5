#pragma once

// Decoding picture files into surfaces for the image comparison and the
// preview: at a requested size, upright, with a few metadata fields, within
// fixed size and memory limits. The decoders are libjpeg, libpng, libheif
// (HEIF, AVIF), LibRaw (camera RAW, in a process of its own) and Qt's image
// readers; see Common.ImageDecoders.Linux.
//
// A surface is a QImage in Format_ARGB32_Premultiplied (the format of the
// fingerprint code); it belongs to the caller.

#include "Common.ImageMetadata.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <mutex>

class TContentHandle;

// The size a picture of size Image gets when fitted into Width x Height: one
// factor for both sides, the larger of the two side ratios; a picture that
// fits keeps its size (never enlarged); sides are truncated, but never below
// 1 pixel. An empty target (a side of 0 or less) keeps the picture's size.
QSize FitImageSize(QSize Image, int Width, int Height);

// Turns the surface upright for an EXIF orientation code: 2 mirror, 3 rotate
// 180 degrees, 4 flip top to bottom, 5 transpose (x, y from y, x), 6 rotate 90
// degrees clockwise, 7 transverse, 8 rotate 90 degrees counter-clockwise. Other
// codes leave it as it is. 5 to 8 swap width and height.
void ApplyExifOrientation(QImage& Surface, int Orientation);

// Whether the decoder for this file may run on several threads at once.
// Decoders that may not are serialised by the process-wide decoder lock:
// Qt's SVG and MNG readers and any reader an outside plugin brings; Qt's own
// JPEG, PNG, BMP, GIF, TIFF, WebP, ICO, ICNS, TGA, WBMP and PNM/XBM/XPM
// readers, libheif and LibRaw decode in parallel.
bool IsThreadSafeCodec(const QString& Path);

// The process-wide lock of the decoders that are not thread-safe.
std::mutex& DecoderLock();

// Decodes the picture file into Surface, fitted into Width x Height
// (FitImageSize of its upright size), turned upright. True on success;
// otherwise Surface is unchanged and, for an existing file, FailureReason
// (when given) says why. No, without a reason, for a path that is not an
// existing regular file (links followed; a folder, pipe or device is none).
// The file is opened once, through the content opener; every decoder and
// the metadata reader read that descriptor, never the path again.
//
// Metadata: when given and empty, it is filled with the picture's fields
// (Common.ImageMetadata) and its upright "Width" and "Height" in pixels.
//
// Orientation: libheif and LibRaw deliver pictures upright themselves. For
// the other formats the picture is turned by ApplyExifOrientation with, in
// the fast decode, the file's own orientation and otherwise the dictionary's
// "Orientation" entry (0 without one), or the file's own when no dictionary
// is given.
//
// Fast: pictures are always decoded near the target size where the decoder
// can (libjpeg's scaled decoding; a PNG is shrunk row by row as libpng reads
// it); Fast also allows an embedded preview that covers the target (a RAW
// file's camera preview, a HEIF thumbnail). A picture decoded whole is
// shrunk row by row into the surface, never converted whole beside itself.
//
// A picture whose header declares more than ImageDecoders::MaxImagePixels
// pixels or a side beyond MaxImageSide is refused before anything is
// allocated for it, and each decoder's own allocation is capped. What the
// decode will hold at most, as the declared size tells it, is counted
// against what all decodes of the process share (Common.DecodeBudget), and
// the decode waits for it (on the main thread only a moment, then it is
// refused: a preview never holds the window). One that would need more than
// a picture file of its size may take (ImageDecoders::PictureAllowance), or
// more than all decodes share, is refused with the reason. A decode, or its
// wait, ends with the reason "the decode was stopped" once a
// TThreadStopScope of the calling thread answers true.
bool LoadBitmapSafe(const QString& Path, int Width, int Height, bool Fast, QImage& Surface,
                    TImageMetadata* Metadata, QString* FailureReason = nullptr);
// The same for a file its caller opened and checked (Content, named Name).
// Damage (when given) is set on success to the damage the decoder went past
// in the file's data, in its words (TImageDecoder::Damage), or cleared.
bool LoadBitmapSafe(const TContentHandle& Content, const QString& Name, int Width, int Height, bool Fast,
                    QImage& Surface, TImageMetadata* Metadata, QString* FailureReason = nullptr,
                    QString* Damage = nullptr);

// The file-name extensions, in lower case without a dot, of the pictures the
// decoders read: Qt's image formats (QImageReader::supportedImageFormats), then
// HEIF and AVIF as far as libheif has decoders for them, then the camera RAW
// extensions LibRaw handles. Each extension once, in that order.
QStringList GetSystemImageExtensions();
