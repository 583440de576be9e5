/*
 * Paints a picture of a file into a caller's image and answers icon requests from elsewhere in the
 * program. The image passed in carries the wanted size, and each source that succeeds replaces it
 * whole, so its size can change. The thumbnail path derives a cache name from the file's URI,
 * opens that cache file once, reads its text chunks to check it belongs to the file as it stands,
 * then decodes from the same descriptor. The one piece of shared state is an unlocked pointer to
 * the last image offered for live preview. InstallFilePreviews must run before the scanners' hooks
 * reach this code.
 */
#include "uFilePreview.h"

#include "Common.AppLog.h"
#include "Common.ContentHandle.h"
#include "Common.Guard.h"
#include "Common.ImageLoader.h"
#include "uIconTheme.h"
#include "uImageProcessor.Loading.h"
#include "uImageTypes.h"
#include "uScanner.Common.Local.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImageReader>
#include <QtEndian>
#include <QPainter>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include <unistd.h>

namespace {

// Main thread only, like every operation here.
const QImage* GLivePreviewTarget = nullptr;

// Side in pixels of the icons GetFileIcon hands out, whatever size its Bitmap had on entry.
constexpr int GetFileIconSide = 16;

// One size class of the cache: Name is the folder below the cache root, Side the pixels
// FlavourOrder compares with the target.
struct TThumbnailFlavour
{
    const char* Name;
    int Side;
};
// Keep these in ascending order of Side: FlavourOrder splits the list without sorting it.
constexpr std::array<TThumbnailFlavour, 4> ThumbnailFlavours{{
    {"normal", 128},
    {"large", 256},
    {"x-large", 512},
    {"xx-large", 1024},
}};

// The result ends in a slash, so ThumbnailCacheFile can append the flavour directly.
QString ThumbnailCacheRoot()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // An unset variable and an empty one look the same here; both lead to the folder in the home
    // directory.
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/thumbnails/");
}

QByteArray FileUri(const QString& Path)
{
    return QUrl::fromLocalFile(QFileInfo(Path).absoluteFilePath()).toEncoded();
}

// The flavours in the order they are tried for a target side.
std::vector<TThumbnailFlavour> FlavourOrder(int Side)
{
    std::vector<TThumbnailFlavour> covering, smaller;
    for (const TThumbnailFlavour& flavour : ThumbnailFlavours)
        (flavour.Side >= Side ? covering : smaller).push_back(flavour);
    // Largest of the too-small ones first, to lose the least detail. For a side of 600 the order
    // is 1024, 512, 256, 128; for 200 it is 256, 512, 1024, 128.
    std::reverse(smaller.begin(), smaller.end());
    covering.insert(covering.end(), smaller.begin(), smaller.end());
    return covering;
}

// Whether the cache file was made from the file as it is now.
bool ThumbnailIsCurrent(const TContentHandle& ThumbFile, const QString& Path)
{
    const QMap<QString, QString> texts = ReadPngTexts(ThumbFile);
    bool ok = false;
    const qint64 mtime = texts.value(QStringLiteral("Thumb::MTime")).toLongLong(&ok);
    // A missing Thumb::MTime reads as an empty text, which fails the conversion, so a thumbnail
    // without a time is never taken as current.
    if (!ok || mtime != QFileInfo(Path).lastModified().toSecsSinceEpoch())
        return false;
    const QString uri = texts.value(QStringLiteral("Thumb::URI"));
    return uri.isEmpty() || uri.toUtf8() == FileUri(Path);
}

// The extension is tested first, so files of other kinds do not reach the decoders.
bool ShowPicture(const QString& Path, QImage& Image, bool Fast)
{
    return IsImageExtension(Path) && LoadImageIntoBitmap(Path, Image, Fast);
}

// Decodes into a local image, so a failure leaves Image and its size as they were for the icon
// step.
bool ShowThumbnail(const QString& Path, QImage& Image)
{
    QImage thumbnail;
    if (!LoadCachedThumbnail(Path, Image.size(), thumbnail))
        return false;
    Image = std::move(thumbnail);
    return true;
}

// Whether the path is a folder matters only to the fallback drawing; the names already reflect it.
QImage IconFor(const QString& Path, int Side)
{
    const QFileInfo info(Path);
    return RenderIcon(IconNamesForPath(Path), Side, info.isDir());
}

} // namespace

QMap<QString, QString> ReadPngTexts(const QString& FileName)
{
    return ReadPngTexts(TContentHandle(FileName, TContentIdentity{.FollowLinks = true}));
}

QMap<QString, QString> ReadPngTexts(const TContentHandle& File)
{
    // Qt's readers split text keys at ":", which the thumbnail keys contain,
    // so the chunks are read here: the tEXt chunks before the picture data,
    // 64 of at most 64 KiB each.
    constexpr quint32 MaxChunk = 64 * 1024;
    QMap<QString, QString> texts;
    if (!File.IsOpen())
        return texts;
    // From the start of the file, whatever its offset.
    off_t at = 0;
    // Reads ACount bytes at the running position and moves it by what arrived. At the end of the
    // file or on an error the result is shorter, so callers compare its size. pread leaves the
    // descriptor's own offset alone, so the handle can go on to the decoder.
    auto read = [&File, &at](quint32 ACount) {
        QByteArray data(static_cast<qsizetype>(ACount), Qt::Uninitialized);
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t n = ::pread(File.Handle(), data.data() + done, static_cast<std::size_t>(data.size() - done),
                                      at + done);
            // Interrupted by a signal before any byte came: the same read is tried again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        at += done;
        data.truncate(done);
        return data;
    };
    if (read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8))
        return texts;
    // Chunks of every type count towards the 64, so a long run of others cannot keep the loop
    // going.
    for (int chunks = 0; chunks < 64; ++chunks) {
        // A chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC; the
        // length covers the data alone. A 13-byte IHDR takes 25 bytes, so the next head starts at
        // 8 + 25 = 33.
        const QByteArray head = read(8);
        if (head.size() != 8)
            break;
        const quint32 length = qFromBigEndian<quint32>(head.constData());
        const QByteArray type = head.mid(4, 4);
        // Tested before the data is read, since the length sizes the buffer. Too long a chunk ends
        // the search, and the texts found so far are returned.
        if (type == "IDAT" || type == "IEND" || length > MaxChunk)
            break;
        const QByteArray data = read(length);
        if (data.size() != static_cast<qsizetype>(length) || read(4).size() != 4)  // the CRC
            break;
        // Other types are dropped only now because reading their data is what moves the position
        // to the next chunk.
        if (type != "tEXt")
            continue;
        // Key and value are separated by a zero byte. No separator (-1) or an empty key (0) is
        // skipped; a repeated key keeps its last value.
        const qsizetype zero = data.indexOf('\0');
        if (zero > 0)
            texts.insert(QString::fromLatin1(data.left(zero)), QString::fromLatin1(data.mid(zero + 1)));
    }
    return texts;
}

// The remembered pointer is dropped even when Image is null or another image. Filling keeps the
// size, which ShowPreview's later steps read.
void ClearPreview(QImage* Image)
{
    GLivePreviewTarget = nullptr;
    if (Image && !Image->isNull())
        Image->fill(QColor(255, 255, 255, 255));
}

const QImage* LivePreviewTarget()
{
    return GLivePreviewTarget;
}

// The remembered live target is only an address: the image stays the caller's, and ClearPreview
// must come before it is destroyed if the target is to be read afterwards.
void ShowPreview(const QString& Path, QImage* Image, bool LiveAllowed, bool Fast)
{
    if (!Image)
        return;
    // Clearing comes first, so a missing file or a failure of every source leaves white rather
    // than the previous file's picture.
    ClearPreview(Image);
    if (!QFileInfo::exists(Path))
        return;
    if (ShowPicture(Path, *Image, Fast))
        return;
    if (ShowThumbnail(Path, *Image))
        return;
    // No live preview on this platform: remember the image and go on.
    if (LiveAllowed)
        GLivePreviewTarget = Image;
    ShowFileIcon(Path, Image);
}

bool ShowFileIcon(const QString& Path, QImage* Image)
{
    return Guarded(QStringLiteral("Failed to show the icon of ") + Path, [&] {
        if (!Image || !QFileInfo::exists(Path))
            return false;
        // Taken before the image is replaced. A 200 x 120 image gets a 120 x 120 icon and has that
        // size afterwards.
        const int side = std::min(Image->width(), Image->height());
        if (side <= 0)
            return false;
        QImage icon = IconFor(Path, side);
        if (icon.isNull())
            return false;
        *Image = std::move(icon);
        return true;
    }, TOtherThrow::LoggedPlain);
}

bool GetFileIcon(const QString& PathOrType, QImage& Bitmap)
{
    return Guarded(QStringLiteral("Failed to get the icon of ") + PathOrType, [&] {
        const QString path = PathOrType.isEmpty() ? QCoreApplication::applicationDirPath() : PathOrType;
        const QFileInfo info(path);
        // Existence decides first, so "pdf" is taken as a type only when no file of that name lies
        // in the current folder.
        QImage icon = info.exists() ? IconFor(path, GetFileIconSide)
                                    : RenderIcon(IconNamesForType(PathOrType), GetFileIconSide, false);
        if (icon.isNull())
            return false;
        Bitmap = std::move(icon);
        return true;
    }, TOtherThrow::LoggedPlain);
}

QString ThumbnailCacheFile(const QString& Path, const QString& Flavour)
{
    const QByteArray md5 = QCryptographicHash::hash(FileUri(Path), QCryptographicHash::Md5).toHex();
    return ThumbnailCacheRoot() + Flavour + u'/' + QString::fromLatin1(md5) + QStringLiteral(".png");
}

bool LoadCachedThumbnail(const QString& Path, QSize MaxSize, QImage& Thumbnail)
{
    if (!QFileInfo(Path).exists())
        return false;
    // The longer side picks the flavour: 200 x 120 asks for 200 and so starts with "large".
    const int side = std::max(MaxSize.width(), MaxSize.height());
    for (const TThumbnailFlavour& flavour : FlavourOrder(side)) {
        const QString file = ThumbnailCacheFile(Path, QLatin1String(flavour.Name));
        // Checked and decoded from one descriptor.
        const TContentHandle thumbnail(file, TContentIdentity{.FollowLinks = true});
        // A missing or stale file rules out only its own flavour; the next one may still be
        // current.
        if (!thumbnail.IsOpen() || !ThumbnailIsCurrent(thumbnail, Path))
            continue;
        QImage loaded;
        // Decoding goes to a local image, so Thumbnail is untouched unless the call returns true.
        if (LoadBitmapSafe(thumbnail, file, MaxSize.width(), MaxSize.height(), false, loaded, nullptr)) {
            Thumbnail = std::move(loaded);
            return true;
        }
    }
    return false;
}

void InstallFilePreviews()
{
    // Bound by reference: with a copy, the assignments below would never reach the shared hooks.
    TLocalScannerHooks& hooks = LocalScannerHooks();
    hooks.ShowPreview = [](const QString& APath, QImage* AImage, bool ALiveAllowed, bool AFast) {
        ShowPreview(APath, AImage, ALiveAllowed, AFast);
    };
    hooks.ClearPreview = [](QImage* AImage) { ClearPreview(AImage); };
}
