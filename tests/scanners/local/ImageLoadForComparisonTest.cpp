/*
 * Writes generated pictures to disk, loads them for comparison and checks the surface, the
 * metadata, the log and whether two files count as similar. The fixture gives the tests a temp
 * folder and sets up image comparison before the test body runs. Tests of the loader call it
 * directly and look at its output. Tests of matching go through Similar, which loads each file,
 * builds its fingerprint and compares the two. The log is shared state reached through AppLog(),
 * so tests that read it first initialise it in a folder of their own and then load.
 */
#include "Common.AppLog.h"
#include "ImageFixtures.h"
#include "TestEnvironment.h"
#include "uAppSettings.h"
#include "uImageFingerprint.h"
#include "uImageProcessor.h"

#include <QImageReader>
#include <gtest/gtest.h>

using namespace korvane::test;

namespace {

class ImageLoadForComparisonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Folder = MakeTempFolder(QStringLiteral("compare"));
        // The 128 equals the size that Fingerprint passes to the loader and the size that the
        // settings test expects before it changes anything, so keep the three equal.
        PrepareImageComparison(3, 128);
    }

    QString Save(const QImage& Picture, const QString& Name, const char* Format)
    {
        return SavePicture(Picture, Folder + u'/' + Name, Format);
    }

    // The fingerprint of a file as the standard scan prepares it.
    std::optional<TImageFingerprint> Fingerprint(const QString& Path, bool Rotation)
    {
        TImageMetadata metadata;
        QImage surface;
        // A file that cannot be loaded ends as nullopt, just like a surface from which no
        // fingerprint can be built; callers cannot tell the two apart.
        if (!LoadImageForComparison(Path, metadata, surface, {128, true}))
            return std::nullopt;
        return BuildImageFingerprint(surface, {true, 3.0, Rotation});
    }

    // Rotation is used twice: it goes into the building of both fingerprints and selects 3 instead
    // of 0 for the comparison. False means either that the pictures differ or that one of them
    // gave no fingerprint, so a negative result alone does not prove that both files were loaded.
    bool Similar(const QString& A, const QString& B, bool Rotation)
    {
        const auto a = Fingerprint(A, Rotation);
        const auto b = Fingerprint(B, Rotation);
        // Both optionals are tested before they are dereferenced; the short circuit keeps an empty
        // one from being read.
        return a && b && SignaturesSimilar(*a, *b, Rotation ? 3 : 0, 80);
    }

    QString Folder;
};

QString LogText()
{
    // Commit comes before the read so that entries logged just now are in the file.
    AppLog().Commit();
    QByteArray bytes = ReadFile(AppLog().LogFileName());
    if (bytes.startsWith("\xFF\xFE"))
        bytes.remove(0, 2);
    // The byte order mark is already gone, so the rest is read as UTF-16 in the host's byte order.
    // The length counts 16-bit units: a 10-byte file loses 2 bytes to the mark and yields 4 units.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
}

} // namespace

// ---- Loading ---------------------------------------------------------------------------

TEST_F(ImageLoadForComparisonTest, ThePictureBecomesASquareOfTheComparisonSize)
{
    const QString path = Save(QuadrantPicture(400, 300), QStringLiteral("q.jpg"), "JPEG");
    for (const int size : {32, 64, 128}) {
        TImageMetadata metadata;
        QImage surface;
        ASSERT_TRUE(LoadImageForComparison(path, metadata, surface, {size, true})) << size;
        // The 4:3 source is stretched, not fitted: at size 64 a fit would give 64 x 48.
        EXPECT_EQ(surface.size(), QSize(size, size));
        EXPECT_EQ(surface.format(), QImage::Format_ARGB32_Premultiplied);
        const std::vector<QRgb> centres = QuadrantCentres(surface);
        // JPEG is lossy, so colours are compared with a tolerance. Checking the first and last
        // quadrant also shows that the whole picture was scaled, not cropped.
        EXPECT_TRUE(NearColour(centres[0], QuadrantRed));
        EXPECT_TRUE(NearColour(centres[3], QuadrantWhite));
        // The metadata describes the source file, so the width stays 400 whatever the surface
        // size.
        EXPECT_EQ(metadata.value(QStringLiteral("Width")), QStringLiteral("400"));
    }
}

TEST_F(ImageLoadForComparisonTest, TheScansOptionsGiveTheSize)
{
    const QString path = Save(QuadrantPicture(400, 300), QStringLiteral("q.png"), "PNG");
    TImageMetadata metadata;
    QImage surface;
    TScanSettings settings = AppSettings().ScanSettings();
    ASSERT_TRUE(LoadImageForComparison(path, metadata, surface, ImageLoadOptionsOf(settings)));
    EXPECT_EQ(surface.size(), QSize(128, 128));

    // This is a separate object, so the new size reaches the loader only after it is put back into
    // the settings and the options are derived again.
    TImageComparisonSettings image = settings.ImageComparison();
    image.SetImageSize(64);
    settings.SetImageComparison(image);
    metadata.clear();
    ASSERT_TRUE(LoadImageForComparison(path, metadata, surface, ImageLoadOptionsOf(settings)));
    EXPECT_EQ(surface.size(), QSize(64, 64));
}

TEST_F(ImageLoadForComparisonTest, PicturesBelowEightPixelsAreHandedOverUnstretched)
{
    // One side below 8 is enough: 7 x 8 keeps its size although 128 was asked for, while 8 x 8 is
    // already stretched.
    const QString tiny = Save(QuadrantPicture(7, 8), QStringLiteral("tiny.png"), "PNG");
    const QString eight = Save(QuadrantPicture(8, 8), QStringLiteral("eight.png"), "PNG");
    TImageMetadata metadata;
    QImage surface;
    ASSERT_TRUE(LoadImageForComparison(tiny, metadata, surface, {128, true}));
    EXPECT_EQ(surface.size(), QSize(7, 8));
    metadata.clear();
    ASSERT_TRUE(LoadImageForComparison(eight, metadata, surface, {128, true}));
    EXPECT_EQ(surface.size(), QSize(128, 128));
}

TEST_F(ImageLoadForComparisonTest, ALongStripIsStretchedToTheSquareLikeAnyPicture)
{
    // 2000 x 10 fits into 128 x 1; its own sides are not below 8 pixels.
    const QString thin = Save(ScenePicture(2000, 10, 30), QStringLiteral("thin.png"), "PNG");
    TImageMetadata metadata;
    QImage surface;
    ASSERT_TRUE(LoadImageForComparison(thin, metadata, surface, {128, true}));
    EXPECT_EQ(surface.size(), QSize(128, 128));
    EXPECT_TRUE(BuildImageFingerprint(surface, {}).has_value());

    // A strip that fits in 6 rows meets its half-size JPEG, not another strip.
    const QImage strip = ScenePicture(2400, 120, 31);
    // At 128 wide, 2400 x 120 would be 6.4 rows high. The half-size copy keeps the 20:1 shape, and
    // the other strip differs only in its seed, so the content has to decide.
    const QString png = Save(strip, QStringLiteral("strip.png"), "PNG");
    const QString half = Save(strip.scaled(1200, 60, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                              QStringLiteral("strip-half.jpg"), "JPEG");
    const QString other = Save(ScenePicture(2400, 120, 32), QStringLiteral("other.png"), "PNG");
    EXPECT_TRUE(Similar(png, half, false));
    EXPECT_FALSE(Similar(png, other, false));
}

TEST_F(ImageLoadForComparisonTest, ABrokenFileIsLoggedAndAMissingOneIsNot)
{
    AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), MakeTempFolder(QStringLiteral("log")), 0,
                        TLogLevel::All);
    const QByteArray png = ReadFile(Save(ScenePicture(100, 80, 3), QStringLiteral("whole.png"), "PNG"));
    // The first third of a valid PNG keeps the file signature but loses image data, so the file
    // exists and decoding fails.
    const QString broken = WriteFile(Folder + QStringLiteral("/broken.png"), png.left(png.size() / 3));
    const QString missing = Folder + QStringLiteral("/missing.png");
    TImageMetadata metadata;
    QImage surface;
    EXPECT_FALSE(LoadImageForComparison(broken, metadata, surface, {128, true}));
    EXPECT_FALSE(LoadImageForComparison(missing, metadata, surface, {128, true}));
    // The surface started out null, and neither failed load may leave a picture in it.
    EXPECT_TRUE(surface.isNull());
    const QString log = LogText();
    // The match stops after the path and colon, so the wording of the reason that follows is left
    // open.
    EXPECT_TRUE(log.contains(QStringLiteral("[Warning]: Failed to load image ") + broken + QStringLiteral(": ")))
        << log.toStdString();
    EXPECT_FALSE(log.contains(missing)) << log.toStdString();
}

TEST_F(ImageLoadForComparisonTest, ADecoderThatIsNotThreadSafeIsSerialisedAndSaysSo)
{
    // SVG support is an optional Qt plugin; without it the load would fail for a reason this test
    // is not about.
    if (!QImageReader::supportedImageFormats().contains("svg"))
        GTEST_SKIP() << "no SVG reader here";
    AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), MakeTempFolder(QStringLiteral("log")), 0,
                        TLogLevel::All);
    const QString svg = WriteFile(Folder + QStringLiteral("/drawing.svg"),
                                  "<svg xmlns='http://www.w3.org/2000/svg' width='80' height='60'>"
                                  "<rect width='80' height='60' fill='#ff0000'/></svg>");
    TImageMetadata metadata;
    QImage surface;
    ASSERT_TRUE(LoadImageForComparison(svg, metadata, surface, {64, true}));
    EXPECT_EQ(surface.size(), QSize(64, 64));
    // There is a single load on one thread, so the evidence here is the log entry, not a contest
    // for the lock.
    EXPECT_TRUE(LogText().contains(QStringLiteral("[Info]: Using thread-safe protection for non-thread safe codec: ") +
                                   svg));
}

TEST_F(ImageLoadForComparisonTest, SurfaceAndBitmapLoadsAtTheirOwnSize)
{
    const QString path = Save(QuadrantPicture(400, 300), QStringLiteral("q.webp"), "WEBP");
    // The size of the image passed in is the box to fit. Unlike the comparison load, this one
    // keeps the proportions: 400 x 300 in 100 x 100 scales by 0.25 to 100 x 75, and in 200 x 200
    // by 0.5 to 200 x 150.
    QImage surface(100, 100, QImage::Format_ARGB32_Premultiplied);
    TImageMetadata metadata;
    ASSERT_TRUE(LoadImageIntoSurface(path, surface, true, &metadata));
    EXPECT_EQ(surface.size(), QSize(100, 75));
    EXPECT_EQ(metadata.value(QStringLiteral("Height")), QStringLiteral("300"));

    QImage bitmap(200, 200, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::white);
    ASSERT_TRUE(LoadImageIntoBitmap(path, bitmap, false));
    EXPECT_EQ(bitmap.size(), QSize(200, 150));

    // QImage copies share pixels until one is written to, so this keeps the old content for the
    // check that failed loads leave the target untouched.
    const QImage before = bitmap;
    EXPECT_FALSE(LoadImageIntoBitmap(Folder + QStringLiteral("/missing.webp"), bitmap, true));
    EXPECT_FALSE(LoadImageIntoSurface(Folder + QStringLiteral("/missing.webp"), bitmap, true));
    EXPECT_EQ(bitmap, before);
}

// ---- What the standard scan gets from it ------------------------------------------------

TEST_F(ImageLoadForComparisonTest, AJpegAndAHalfSizePngOfOnePictureAreSimilar)
{
    const QImage scene = ScenePicture(512, 384, 11);
    const QString jpeg = Save(scene, QStringLiteral("scene.jpg"), "JPEG");
    const QString png = Save(scene.scaled(256, 192, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                             QStringLiteral("scene-half.png"), "PNG");
    EXPECT_TRUE(Similar(jpeg, png, false));
    // Allowing rotation must not lose a match between pictures that are both upright.
    EXPECT_TRUE(Similar(jpeg, png, true));
}

TEST_F(ImageLoadForComparisonTest, AQuarterTurnMatchesOnlyWithRotation)
{
    const QImage scene = ScenePicture(512, 384, 12);
    const QString upright = Save(scene, QStringLiteral("upright.jpg"), "JPEG");
    // The turned copy is 384 x 512, but both files are stretched to the same square, so the shape
    // does not separate them; only the direction of the content does.
    const QString turned = Save(scene.transformed(QTransform().rotate(90)), QStringLiteral("turned.png"), "PNG");
    EXPECT_FALSE(Similar(upright, turned, false));
    EXPECT_TRUE(Similar(upright, turned, true));
}

TEST_F(ImageLoadForComparisonTest, ACameraTurnedJpegMatchesItsUprightCopy)
{
    // The orientation tag is applied before fingerprinting, so no rotation is needed.
    const QImage scene = ScenePicture(384, 512, 13);
    const QString upright = Save(scene, QStringLiteral("upright.png"), "PNG");
    // Orientation 6 asks for a 90 degree clockwise turn on display. The pixels are stored turned
    // by 270, so both turns add up to 360 and the picture is upright again.
    const QString tagged = SaveJpegWithOrientation(scene.transformed(QTransform().rotate(270)),
                                                   Folder + QStringLiteral("/tagged.jpg"), 6);
    EXPECT_TRUE(Similar(upright, tagged, false));
}

TEST_F(ImageLoadForComparisonTest, ASevenByEightPictureIsNotAPicture)
{
    const QString tiny = Save(ScenePicture(7, 8, 14), QStringLiteral("tiny.png"), "PNG");
    // Size and seed are the same as for the first file, so the refusal below comes from the
    // missing fingerprints and not from different content.
    const QString other = Save(ScenePicture(7, 8, 14), QStringLiteral("tiny-copy.png"), "PNG");
    TImageMetadata metadata;
    QImage surface;
    ASSERT_TRUE(LoadImageForComparison(tiny, metadata, surface, {128, true}));
    EXPECT_FALSE(BuildImageFingerprint(surface, {}).has_value());
    EXPECT_FALSE(Similar(tiny, other, true));
}

TEST_F(ImageLoadForComparisonTest, DifferentPicturesAreNotSimilar)
{
    // Seeds 20 to 23 are paired with 120 to 123. Each pair is also compared with rotation, where
    // turned matches are accepted too and a false match would otherwise go unnoticed.
    for (unsigned seed = 20; seed < 24; ++seed) {
        const QString a = Save(ScenePicture(400, 300, seed), QStringLiteral("a%1.jpg").arg(seed), "JPEG");
        const QString b = Save(ScenePicture(400, 300, seed + 100), QStringLiteral("b%1.jpg").arg(seed), "JPEG");
        EXPECT_FALSE(Similar(a, b, false)) << seed;
        EXPECT_FALSE(Similar(a, b, true)) << seed;
    }
}

TEST_F(ImageLoadForComparisonTest, AHeicAndAJpegOfOnePictureAreSimilar)
{
    // The sample is encoded on the spot, so the test needs an HEVC encoder as well as a reader.
    if (!HeifEncoderAvailable())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    const QImage scene = ScenePicture(512, 384, 15);
    const QString heic = SaveHeif(scene, Folder + QStringLiteral("/scene.heic"));
    // Stopping here keeps a failed save from showing up as a mismatch between the pictures.
    ASSERT_FALSE(heic.isEmpty());
    const QString jpeg = Save(scene, QStringLiteral("scene.jpg"), "JPEG");
    EXPECT_TRUE(Similar(heic, jpeg, false));
}
