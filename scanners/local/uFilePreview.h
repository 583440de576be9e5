#pragma once

// The preview of any file in an image of the user interface (a QImage that
// stands for the image control: its size is the control's size), and the
// file icons other windows draw. Main thread.
//
// ShowPreview tries, in order: the picture itself through the image decoders
// (for a readable picture extension), a thumbnail the desktop already made
// (the freedesktop thumbnail cache), then the file's icon (uIconTheme).
// Linux offers no live preview: the live step only remembers the image.

#include <QImage>
#include <QMap>
#include <QSize>
#include <QString>

class TContentHandle;

// Fills *Image with the best preview of the file at Path. A missing file
// leaves it white; nothing happens without an image.
void ShowPreview(const QString& Path, QImage* Image, bool LiveAllowed, bool Fast);

// Forgets the live-preview image and, when given one, fills it with opaque
// white (0xFFFFFFFF).
void ClearPreview(QImage* Image);

// The image the last live-preview step remembered; null after ClearPreview.
const QImage* LivePreviewTarget();

// The file's icon as a square whose side is the smaller of the image's
// width and height, assigned to *Image. False (the image unchanged) for a
// missing file, an empty image or any failure.
bool ShowFileIcon(const QString& Path, QImage* Image);

// A 16 x 16 icon into Bitmap: an empty text stands for the program's folder,
// an existing file or folder gets its own icon, any other text is a file type
// (an extension, or a MIME type name). False on any failure.
bool GetFileIcon(const QString& PathOrType, QImage& Bitmap);

// ---- The freedesktop thumbnail cache ----

// $XDG_CACHE_HOME/thumbnails/<Flavour>/<md5 of the file's URI>.png, Flavour
// one of "normal", "large", "x-large", "xx-large".
QString ThumbnailCacheFile(const QString& Path, const QString& Flavour);

// The Latin-1 text chunks (tEXt) of a PNG file that come before its picture
// data, by key; empty for anything else (a pipe or a device is not read).
QMap<QString, QString> ReadPngTexts(const QString& FileName);
// The same for a file its caller opened (read from its start).
QMap<QString, QString> ReadPngTexts(const TContentHandle& File);

// The cached thumbnail of the file, fitted into MaxSize, when the cache holds
// one made from the file as it is now: its Thumb::MTime must equal the
// file's modification time (whole seconds) and its Thumb::URI, when given,
// the file's URI. The smallest flavour that covers MaxSize is tried first,
// then the larger ones, then the smaller ones. Decoded within the decoders'
// limits, like any picture.
bool LoadCachedThumbnail(const QString& Path, QSize MaxSize, QImage& Thumbnail);

// Makes ShowPreview and ClearPreview the local scanners' preview services
// (TLocalScannerHooks). Start-up, main thread.
void InstallFilePreviews();
