/*
 * Runs the preview and icon functions on real files in temporary folders and checks the size and
 * pixels of the image they leave behind. The helpers prepare what those functions look up: an icon
 * theme found through XDG_DATA_DIRS, and PNG thumbnails stored where ThumbnailCacheFile points.
 * The tests pin down the order of choice: a picture is fitted into the image, a document gets its
 * matching thumbnail, and otherwise an icon is used. XDG_DATA_DIRS and the live preview target
 * outlast a single call, so tests that depend on them set or clear them first.
 */
#include "ContentRaces.h"
#include "ImageFixtures.h"
#include "TestEnvironment.h"
#include "uFilePreview.h"
#include "uIconTheme.h"
#include "uScanner.Common.Local.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QUrl>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace korvane::test;

namespace {

constexpr QRgb White = 0xFFFFFFFF;

// The comparison is exact and includes alpha, so transparent white does not count as White. An
// image without pixels passes, which is why a size check matters beside it.
bool AllPixels(const QImage& Image, QRgb Colour)
{
    // One common format makes pixel() comparable whatever format the preview code left in the
    // image.
    const QImage argb = Image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (argb.pixel(x, y) != Colour)
                return false;
    return true;
}

QImage Solid(int Side, QColor Colour)
{
    QImage image(Side, Side, QImage::Format_ARGB32);
    image.fill(Colour);
    return image;
}

// Data folders with the system's MIME database but no icon theme.
QString DataDirsWithoutThemes()
{
    // File types can still be recognised through the linked database, while icon themes installed
    // on the machine stay out of reach and cannot change a result.
    const QString mimeOnly = MakeTempFolder(QStringLiteral("mimeonly"));
    QFile::link(QStringLiteral("/usr/share/mime"), mimeOnly + QStringLiteral("/mime"));
    return mimeOnly;
}

// A theme folder of our own: <data>/icons/hicolor with 16 and 48 pixel
// folders, and XDG_DATA_DIRS pointing at <data> and the MIME database only.
class IconThemeFixture
{
public:
    IconThemeFixture()
    {
        Data = MakeTempFolder(QStringLiteral("data"));
        // This replaces the whole search list, separated by colons. The setting belongs to the
        // process and stays when the fixture goes out of scope, so a test needing other folders
        // sets its own.
        qputenv("XDG_DATA_DIRS", QFile::encodeName(Data + u':' + DataDirsWithoutThemes()));
        WriteFile(Data + QStringLiteral("/icons/hicolor/index.theme"),
                  "[Icon Theme]\nName=Hicolor\nDirectories=16x16/mimetypes,48x48/places,48x48/mimetypes\n\n"
                  "[16x16/mimetypes]\nSize=16\nType=Threshold\n\n"
                  "[48x48/places]\nSize=48\nType=Fixed\n\n"
                  "[48x48/mimetypes]\nSize=48\nType=Fixed\n");
    }

    // Dir must be one of the Directories in index.theme, or the icon is not part of the theme. A
    // failed ASSERT_TRUE returns from Put only; the test itself carries on, marked as failed.
    void Put(const QString& Dir, const QString& Name, int Side, QColor Colour) const
    {
        const QString folder = Data + QStringLiteral("/icons/hicolor/") + Dir;
        QDir().mkpath(folder);
        ASSERT_TRUE(Solid(Side, Colour).save(folder + u'/' + Name + QStringLiteral(".png"), "PNG"));
    }

    QString Data;
};

// A PNG thumbnail in the desktop's cache for Path, stamped as the desktop
// stamps them: tEXt chunks right after the header.
void PutThumbnail(const QString& Path, const QString& Flavour, qint64 MTime, QColor Colour, int Side = 128,
                  const QString& Uri = {})
{
    // MTime is in whole seconds. An empty Uri means the address of Path itself; passing another
    // one makes a thumbnail that claims to belong to a different file.
    const QString file = ThumbnailCacheFile(Path, Flavour);
    QDir().mkpath(QFileInfo(file).path());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(Solid(Side, Colour).save(&buffer, "PNG"));
    // Full encoding leaves only ASCII, for example %20 for a space, so toLatin1 below loses
    // nothing.
    const QString uri = Uri.isEmpty() ? QUrl::fromLocalFile(Path).toString(QUrl::FullyEncoded) : Uri;
    // A zero byte separates keyword and text in a tEXt chunk. It is added as a one-byte array
    // because a string literal would end at the zero and drop it.
    const QByteArray texts = PngChunk("tEXt", "Thumb::URI" + QByteArray(1, '\0') + uri.toLatin1()) +
                             PngChunk("tEXt", "Thumb::MTime" + QByteArray(1, '\0') + QByteArray::number(MTime));
    // The header chunk is 4 bytes of length, 4 of type, 13 of data and 4 of checksum, so 8 + 25 =
    // 33 is the first place where another chunk may start.
    png.insert(33, texts);  // signature (8) and header chunk (25)
    WriteFile(file, png);
}

qint64 MTimeOf(const QString& Path)
{
    return QFileInfo(Path).lastModified().toSecsSinceEpoch();
}

} // namespace

TEST(FilePreview, AMissingFileLeavesTheImageWhite)
{
    // Starting from black shows that the white found below was painted by the call.
    QImage image = Solid(40, Qt::black);
    ShowPreview(MakeTempFolder() + QStringLiteral("/gone.png"), &image, true, false);
    EXPECT_EQ(image.size(), QSize(40, 40));
    EXPECT_TRUE(AllPixels(image, White));
    // The live step was asked for, yet a file that does not exist is not remembered.
    EXPECT_EQ(LivePreviewTarget(), nullptr);
    ShowPreview(QStringLiteral("/nowhere"), nullptr, true, false);  // no image: nothing to do
}

TEST(FilePreview, APictureIsShownFittedIntoTheImage)
{
    const QString path = SavePicture(QuadrantPicture(200, 100), MakeTempFolder() + QStringLiteral("/p.png"), "PNG");
    // A 200 by 100 picture is halved to fit a square of 100, and the image itself becomes 100 by
    // 50 instead of keeping white borders.
    QImage image = Solid(100, Qt::black);
    ShowPreview(path, &image, false, false);
    EXPECT_EQ(image.size(), QSize(100, 50));
    const std::vector<QRgb> centres = QuadrantCentres(image);
    EXPECT_TRUE(NearColour(centres[0], QuadrantRed));
    EXPECT_TRUE(NearColour(centres[3], QuadrantWhite));
}

TEST(FilePreview, ADocumentShowsItsCurrentThumbnailElseItsIcon)
{
    IconThemeFixture theme;
    // The icon name is the MIME type with a hyphen for the slash: text/plain becomes text-plain.
    theme.Put(QStringLiteral("48x48/mimetypes"), QStringLiteral("text-plain"), 48, Qt::green);
    const QString doc = WriteFile(MakeTempFolder() + QStringLiteral("/notes.txt"), "hello");

    QImage image = Solid(64, Qt::black);
    ShowPreview(doc, &image, false, false);
    EXPECT_EQ(image.size(), QSize(64, 64)) << "no thumbnail: the icon, enlarged to the square";
    EXPECT_TRUE(NearColour(image.pixel(32, 32), qRgb(0, 255, 0), 10));

    // A thumbnail of an older version of the file is not used.
    PutThumbnail(doc, QStringLiteral("normal"), MTimeOf(doc) - 10, Qt::red);
    // Without the reset, the green left by the first call would satisfy the check.
    image = Solid(64, Qt::black);
    ShowPreview(doc, &image, false, false);
    EXPECT_TRUE(NearColour(image.pixel(32, 32), qRgb(0, 255, 0), 10));

    // Same cache file as before, now with the document's own time, so red replaces the green icon.
    PutThumbnail(doc, QStringLiteral("normal"), MTimeOf(doc), Qt::red);
    image = Solid(64, Qt::black);
    ShowPreview(doc, &image, false, false);
    EXPECT_EQ(image.size(), QSize(64, 64));
    EXPECT_TRUE(NearColour(image.pixel(32, 32), qRgb(255, 0, 0), 10));
}

TEST(FilePreview, ThumbnailFlavoursAreTriedFromTheSmallestThatCovers)
{
    const QString doc = WriteFile(MakeTempFolder() + QStringLiteral("/a.txt"), "x");
    PutThumbnail(doc, QStringLiteral("normal"), MTimeOf(doc), Qt::red, 128);
    PutThumbnail(doc, QStringLiteral("large"), MTimeOf(doc), Qt::blue, 256);
    QImage thumb;
    // 128 covers 100, so the red normal thumbnail is enough. For 200 by 150 it is too small and
    // the blue 256 one is taken, its square shrunk to the shorter side, 150. For 600 nothing
    // covers, and the 256 one comes back without being enlarged.
    ASSERT_TRUE(LoadCachedThumbnail(doc, QSize(100, 100), thumb));
    EXPECT_TRUE(NearColour(thumb.pixel(0, 0), qRgb(255, 0, 0), 10));
    ASSERT_TRUE(LoadCachedThumbnail(doc, QSize(200, 150), thumb));
    EXPECT_TRUE(NearColour(thumb.pixel(0, 0), qRgb(0, 0, 255), 10));
    EXPECT_EQ(thumb.size(), QSize(150, 150));
    ASSERT_TRUE(LoadCachedThumbnail(doc, QSize(600, 600), thumb)) << "a smaller one rather than none";
    EXPECT_EQ(thumb.size(), QSize(256, 256));
}

TEST(FilePreview, AThumbnailOfAnotherFileIsNotUsed)
{
    const QString doc = WriteFile(MakeTempFolder() + QStringLiteral("/b.txt"), "x");
    // Place and time are both right, so only the address can cause the refusal.
    PutThumbnail(doc, QStringLiteral("normal"), MTimeOf(doc), Qt::red, 128, QStringLiteral("file:///somewhere/else.txt"));
    QImage thumb;
    EXPECT_FALSE(LoadCachedThumbnail(doc, QSize(64, 64), thumb));
}

// A thumbnail file whose place a pipe or a link to a device took is no
// thumbnail: its text chunks are not read, nothing waits at the pipe, and the
// file's icon is shown instead.
TEST(FilePreview, AThumbnailThatIsAPipeOrADeviceIsNeverRead)
{
    const QString doc = WriteFile(MakeTempFolder() + QStringLiteral("/c.txt"), "x");
    PutThumbnail(doc, QStringLiteral("normal"), MTimeOf(doc), Qt::red, 128);
    const QString thumbnail = ThumbnailCacheFile(doc, QStringLiteral("normal"));
    // The texts are readable at first, so the empty results below come from what replaced the
    // file.
    ASSERT_FALSE(ReadPngTexts(thumbnail).isEmpty());
    for (const bool pipe : {true, false}) {
        SCOPED_TRACE(pipe ? "a pipe" : "a link to /dev/zero");
        ASSERT_TRUE(QFile::remove(thumbnail));
        if (pipe)
            ASSERT_EQ(::mkfifo(QFile::encodeName(thumbnail).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), thumbnail));
        // Opening a pipe for reading normally blocks until a writer appears, and /dev/zero never
        // ends, so the reads run under a limit of 20 seconds.
        EXPECT_FALSE(HeldAtPipe(thumbnail, [&] {
            EXPECT_TRUE(ReadPngTexts(thumbnail).isEmpty());
            QImage thumb;
            EXPECT_FALSE(LoadCachedThumbnail(doc, QSize(64, 64), thumb));
        }, std::chrono::seconds(20)));
    }
}

TEST(FilePreview, APictureBeyondTheDecodingLimitsFallsBackToItsIcon)
{
    // At four bytes a pixel, 100000 by 100000 would take about 40 GB.
    const QString bomb = WriteFile(MakeTempFolder() + QStringLiteral("/bomb.png"), HugePng(100000, 100000));
    QImage image = Solid(32, Qt::black);
    ShowPreview(bomb, &image, false, false);
    EXPECT_EQ(image.size(), QSize(32, 32));
    EXPECT_FALSE(AllPixels(image, White)) << "an icon, not the picture";
}

TEST(FilePreview, TheLiveStepRemembersTheImageAndClearingForgetsIt)
{
    const QString doc = WriteFile(MakeTempFolder() + QStringLiteral("/c.txt"), "x");
    QImage image = Solid(32, Qt::black);
    ShowPreview(doc, &image, false, false);
    EXPECT_EQ(LivePreviewTarget(), nullptr);
    ShowPreview(doc, &image, true, false);
    EXPECT_EQ(LivePreviewTarget(), &image);
    // Forgetting needs no image. The target is the address of a local variable here, so it has to
    // be cleared before the test returns.
    ClearPreview(nullptr);
    EXPECT_EQ(LivePreviewTarget(), nullptr);
    // Nothing is remembered any more, so the whitening depends on the argument alone.
    ClearPreview(&image);
    EXPECT_TRUE(AllPixels(image, White));
}

TEST(FileIcon, ThemeIconsFollowTheTypeAndTheSize)
{
    IconThemeFixture theme;
    theme.Put(QStringLiteral("16x16/mimetypes"), QStringLiteral("application-pdf"), 16, Qt::red);
    theme.Put(QStringLiteral("48x48/mimetypes"), QStringLiteral("application-pdf"), 48, Qt::blue);
    theme.Put(QStringLiteral("48x48/places"), QStringLiteral("folder"), 48, Qt::yellow);
    EXPECT_EQ(IconThemeChain(), QStringList{QStringLiteral("hicolor")});

    QImage small;
    // GetFileIcon accepts an extension or a MIME type and delivers 16 pixels, hence the red icon
    // and not the blue one.
    ASSERT_TRUE(GetFileIcon(QStringLiteral("pdf"), small));
    EXPECT_EQ(small.size(), QSize(16, 16));
    EXPECT_TRUE(NearColour(small.pixel(8, 8), qRgb(255, 0, 0), 10));
    ASSERT_TRUE(GetFileIcon(QStringLiteral("application/pdf"), small));
    EXPECT_TRUE(NearColour(small.pixel(8, 8), qRgb(255, 0, 0), 10));

    const QString pdf = WriteFile(MakeTempFolder() + QStringLiteral("/doc.pdf"), "%PDF-1.4\n");
    // Solid makes squares only, so one pixel is stretched to 48 by 60. The icon takes the shorter
    // side, and the image becomes 48 by 48.
    QImage image = Solid(1, Qt::black).scaled(48, 60);
    ASSERT_TRUE(ShowFileIcon(pdf, &image));
    EXPECT_EQ(image.size(), QSize(48, 48));
    EXPECT_TRUE(NearColour(image.pixel(24, 24), qRgb(0, 0, 255), 10));

    // The program's folder: a folder icon (the theme has only the 48 pixel one).
    QImage folder;
    ASSERT_TRUE(GetFileIcon(QString(), folder));
    EXPECT_EQ(folder.size(), QSize(16, 16));
    EXPECT_TRUE(NearColour(folder.pixel(8, 8), qRgb(255, 255, 0), 10));
}

TEST(FileIcon, WithoutAnyThemeOurOwnIconIsDrawn)
{
    qputenv("XDG_DATA_DIRS", QFile::encodeName(DataDirsWithoutThemes()));
    EXPECT_TRUE(IconThemeChain().isEmpty());
    QImage icon;
    ASSERT_TRUE(GetFileIcon(QStringLiteral("pdf"), icon));
    EXPECT_EQ(icon.size(), QSize(16, 16));
    EXPECT_FALSE(AllPixels(icon, qRgba(0, 0, 0, 0)));

    QImage folderIcon = Solid(30, Qt::black);
    ASSERT_TRUE(ShowFileIcon(MakeTempFolder(), &folderIcon));
    // The exact comparison shows that the folder variant was drawn at the requested size, not
    // scaled from another.
    EXPECT_EQ(folderIcon, DrawFallbackIcon(30, true));
}

TEST(FileIcon, MissingFilesAndEmptyImagesGetNoIcon)
{
    QImage image = Solid(20, Qt::black);
    // QImage shares its pixels until one copy is written to, so before keeps the old content even
    // if the call paints.
    const QImage before = image;
    // Unlike ShowPreview, which whitens the image for a missing file, this leaves it untouched and
    // reports false.
    EXPECT_FALSE(ShowFileIcon(QStringLiteral("/no/such/file"), &image));
    EXPECT_EQ(image, before);
    QImage empty;
    EXPECT_FALSE(ShowFileIcon(MakeTempFolder(), &empty));
    EXPECT_FALSE(ShowFileIcon(MakeTempFolder(), nullptr));
}

TEST(FilePreview, InstalledAsTheLocalScannersPreview)
{
    InstallFilePreviews();
    // An assertion that stops the test, since the hook is called further down.
    ASSERT_TRUE(static_cast<bool>(LocalScannerHooks().ShowPreview));
    const QString path = SavePicture(QuadrantPicture(64, 64), MakeTempFolder() + QStringLiteral("/q.png"), "PNG");
    QImage image = Solid(32, Qt::black);
    LocalScannerHooks().ShowPreview(path, &image, false, false);
    EXPECT_EQ(image.size(), QSize(32, 32));
    EXPECT_TRUE(NearColour(QuadrantCentres(image)[1], QuadrantGreen));
    LocalScannerHooks().ClearPreview(&image);
    EXPECT_TRUE(AllPixels(image, White));
}
