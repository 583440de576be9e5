/*
 * Checks LoadBitmapSafe and its helpers: fitting, orientation, metadata, limits on declared sizes,
 * the memory that decodes share, stopping and use from several threads. The tests write generated
 * pictures or crafted headers to a temporary folder, load them and compare size, colours, metadata
 * or the reason of a failure. Pictures with four differently coloured quadrants expose a wrong
 * turn or mirroring, and soft gradients expose small shifts of level. Many cases run with the fast
 * flag on and off, because a fast decode may take an embedded thumbnail or preview where the full
 * one reads the picture itself.
 */
#include "Common.ContentHandle.h"
#include "Common.DecodeBudget.h"
#include "Common.ImageDecoders.Linux.h"
#include "Common.ImageLoader.h"
#include "Common.ThreadStop.h"
#include "ContentRaces.h"
#include "DamagedInputs.h"
#include "ImageFixtures.h"
#include "TestEnvironment.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace korvane::test;

namespace {

class ImageLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override { Folder = MakeTempFolder(QStringLiteral("images")); }

    QString PathOf(const QString& Name) const { return Folder + u'/' + Name; }

    QString Folder;
};

// The picture after a quarter of the orientations: colours of the four
// quadrant centres of an upright QuadrantPicture.
const std::vector<QRgb> Upright = {QuadrantRed, QuadrantGreen, QuadrantBlue, QuadrantWhite};

// Looks only at the quadrant centres, away from the edges where scaling mixes colours; the
// tolerance leaves room for lossy formats. The quadrants are listed row by row, so mirroring left
// to right swaps the first two and the last two, and half a turn reverses the list.
void ExpectQuadrants(const QImage& Image, const std::vector<QRgb>& Expected, int Tolerance = 40)
{
    const std::vector<QRgb> got = QuadrantCentres(Image);
    for (std::size_t i = 0; i < Expected.size(); ++i)
        EXPECT_TRUE(NearColour(got[i], Expected[i], Tolerance))
            << "quadrant " << i << ": " << std::hex << got[i] << " expected " << Expected[i];
}

} // namespace

// ---- Fitting ---------------------------------------------------------------------

TEST(ImageFit, OneFactorNeverEnlargedNeverZero)
{
    struct TCase
    {
        QSize Image;
        int Width, Height;
        QSize Expected;
    };
    // The smaller of the two side ratios applies to both sides. For 4000 x 3000 into 200 x 100 the
    // ratios are 1/20 and 1/30, so the width is 4000 * 100 / 3000 = 133 after truncation. For 1000
    // x 333 into 300 x 300 the height is 333 * 300 / 1000 = 99.9, cut to 99.
    const TCase cases[] = {
        {{4000, 3000}, 200, 200, {200, 150}},
        {{3000, 4000}, 200, 200, {150, 200}},
        {{100, 50}, 200, 200, {100, 50}},       // never enlarged
        {{200, 200}, 200, 200, {200, 200}},     // a factor of exactly 1
        {{640, 480}, 0, 0, {640, 480}},         // an empty target keeps the size
        {{640, 480}, 100, 0, {640, 480}},
        {{1000, 300}, 300, 300, {300, 90}},     // exact in integers, not 89.99
        {{1000, 333}, 300, 300, {300, 99}},     // truncated
        {{100000, 1}, 128, 128, {128, 1}},      // a side that would be 0 gets 1
        {{1, 100000}, 128, 128, {1, 128}},
        {{4000, 3000}, 200, 100, {133, 100}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FitImageSize(c.Image, c.Width, c.Height), c.Expected)
            << c.Image.width() << "x" << c.Image.height() << " into " << c.Width << "x" << c.Height;
}

// ---- Orientation -------------------------------------------------------------------

TEST(ImageOrientation, EveryCodeMovesPixelsAsEXIFSays)
{
    // A 3 x 2 surface whose every pixel is its own colour.
    const int w = 3, h = 2;
    // The sides differ so that a missing swap of width and height shows. Red encodes the column
    // and green the row: pixel (2, 1) is (90, 50, 0). All pixels are opaque, so the premultiplied
    // format stores these values unchanged.
    QImage source(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            source.setPixel(x, y, qRgb(10 + 40 * x, 10 + 40 * y, 0));
    // For each code: where new pixel (x, y) comes from.
    struct TCase
    {
        int Code;
        QSize Size;
        // Maps a pixel of the result back to the source pixel it has to show.
        std::function<QPoint(int, int)> From;
    };
    // Codes 1 to 8 are the EXIF orientations; 0, 9 and -1 lie outside and must change nothing.
    // Code 6 makes a 2 x 3 picture whose pixel (0, 0) comes from (0, h - 1 - 0) = (0, 1), the
    // lower left corner of the source: a quarter turn clockwise.
    const TCase cases[] = {
        {0, {w, h}, [](int x, int y) { return QPoint(x, y); }},
        {1, {w, h}, [](int x, int y) { return QPoint(x, y); }},
        {2, {w, h}, [](int x, int y) { return QPoint(w - 1 - x, y); }},
        {3, {w, h}, [](int x, int y) { return QPoint(w - 1 - x, h - 1 - y); }},
        {4, {w, h}, [](int x, int y) { return QPoint(x, h - 1 - y); }},
        {5, {h, w}, [](int x, int y) { return QPoint(y, x); }},
        {6, {h, w}, [](int x, int y) { return QPoint(y, h - 1 - x); }},
        {7, {h, w}, [](int x, int y) { return QPoint(w - 1 - y, h - 1 - x); }},
        {8, {h, w}, [](int x, int y) { return QPoint(w - 1 - y, x); }},
        {9, {w, h}, [](int x, int y) { return QPoint(x, y); }},
        {-1, {w, h}, [](int x, int y) { return QPoint(x, y); }},
    };
    for (const TCase& c : cases) {
        QImage surface = source;
        ApplyExifOrientation(surface, c.Code);
        // Has to hold before the loops below, which read pixels by the expected size and would
        // leave a smaller surface.
        ASSERT_EQ(surface.size(), c.Size) << c.Code;
        for (int y = 0; y < c.Size.height(); ++y)
            for (int x = 0; x < c.Size.width(); ++x)
                EXPECT_EQ(surface.pixel(x, y), source.pixel(c.From(x, y))) << c.Code << " at " << x << "," << y;
    }
}

// ---- Decoding the formats ------------------------------------------------------------

TEST_F(ImageLoaderTest, EveryQtFormatDecodesFittedAndRight)
{
    const QImage picture = QuadrantPicture(400, 300);
    // Each name serves both as the format to save in and, in lower case, as the file's extension.
    for (const char* format : {"JPEG", "PNG", "BMP", "WEBP", "TIFF"}) {
        const QString path = SavePicture(picture, PathOf(QStringLiteral("q.") + QString::fromLatin1(format).toLower()),
                                         format);
        ASSERT_FALSE(path.isEmpty()) << format;
        for (const bool fast : {true, false}) {
            QImage surface;
            TImageMetadata metadata;
            QString reason;
            ASSERT_TRUE(LoadBitmapSafe(path, 200, 200, fast, surface, &metadata, &reason)) << format << ": "
                                                                                             << reason.toStdString();
            // 400 x 300 into 200 x 200 takes the factor 1/2. The metadata below still gives the
            // size of the picture in the file, not that of the reduced surface.
            EXPECT_EQ(surface.size(), QSize(200, 150)) << format;
            EXPECT_EQ(surface.format(), QImage::Format_ARGB32_Premultiplied) << format;
            ExpectQuadrants(surface, Upright);
            EXPECT_EQ(metadata.value(QStringLiteral("Width")), QStringLiteral("400")) << format;
            EXPECT_EQ(metadata.value(QStringLiteral("Height")), QStringLiteral("300")) << format;
        }
    }
}

TEST_F(ImageLoaderTest, SmallPicturesKeepTheirSizeAndAnEmptyTargetKeepsAny)
{
    const QString small = SavePicture(QuadrantPicture(100, 50), PathOf(QStringLiteral("small.png")), "PNG");
    const QString large = SavePicture(QuadrantPicture(640, 480), PathOf(QStringLiteral("large.png")), "PNG");
    QImage surface;
    ASSERT_TRUE(LoadBitmapSafe(small, 200, 200, true, surface, nullptr));
    EXPECT_EQ(surface.size(), QSize(100, 50));
    // A target of 0 x 0 means no fitting at all, so the picture keeps its full size.
    ASSERT_TRUE(LoadBitmapSafe(large, 0, 0, true, surface, nullptr));
    EXPECT_EQ(surface.size(), QSize(640, 480));
}

TEST_F(ImageLoaderTest, AThinPictureGetsAtLeastOnePixel)
{
    const QString path = SavePicture(QuadrantPicture(2000, 10), PathOf(QStringLiteral("thin.png")), "PNG");
    QImage surface;
    ASSERT_TRUE(LoadBitmapSafe(path, 128, 128, true, surface, nullptr));
    // The height would be 10 * 128 / 2000 = 0.64, which truncates to 0 and is raised to 1.
    EXPECT_EQ(surface.size(), QSize(128, 1));
}

TEST_F(ImageLoaderTest, JpegIsDecodedAtTheScaledSize)
{
    // libjpeg decodes straight to the reduced size; the loader asks for it.
    const QString path = SavePicture(QuadrantPicture(1600, 1200), PathOf(QStringLiteral("big.jpg")), "JPEG");
    QImageReader reader(path);
    // The reduced decode depends on Qt's JPEG reader offering this option, so the test states the
    // requirement before it loads anything.
    ASSERT_TRUE(reader.supportsOption(QImageIOHandler::ScaledSize));
    QImage surface;
    ASSERT_TRUE(LoadBitmapSafe(path, 128, 128, true, surface, nullptr));
    EXPECT_EQ(surface.size(), QSize(128, 96));
    ExpectQuadrants(surface, Upright);
}

// Each channel of each pixel of Picture averaged over Factor x Factor blocks,
// rounded to the nearest level.
QImage BlockAverages(const QImage& Picture, int Factor)
{
    // The division truncates, so rows and columns beyond a multiple of Factor are left out. The
    // caller uses 512 and 4, which leave no rest.
    QImage out(Picture.width() / Factor, Picture.height() / Factor, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            int sum[3] = {};
            for (int j = 0; j < Factor; ++j)
                for (int i = 0; i < Factor; ++i) {
                    const QRgb c = Picture.pixel(Factor * x + i, Factor * y + j);
                    sum[0] += qRed(c);
                    sum[1] += qGreen(c);
                    sum[2] += qBlue(c);
                }
            const int n = Factor * Factor;
            // Adding half the divisor before the integer division rounds to the nearest level,
            // with halves going up: for n = 16 and Sum = 1000 it gives 2016 / 32 = 63, where the
            // exact mean is 62.5.
            auto level = [n](int Sum) { return (2 * Sum + n) / (2 * n); };
            out.setPixel(x, y, qRgb(level(sum[0]), level(sum[1]), level(sum[2])));
        }
    return out;
}

// The mean and the largest difference of all channels of A against B.
std::pair<double, int> LevelDifference(const QImage& A, const QImage& B)
{
    // The differences are summed with their signs, so scattered errors cancel and a common shift
    // to lighter or darker remains; the largest one is kept by its absolute value. B has to be at
    // least as large as A.
    double sum = 0;
    int largest = 0;
    for (int y = 0; y < A.height(); ++y)
        for (int x = 0; x < A.width(); ++x) {
            const QRgb a = A.pixel(x, y), b = B.pixel(x, y);
            for (const int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
                sum += d;
                largest = std::max(largest, std::abs(d));
            }
        }
    // Divides by the number of channel values, three for each pixel; 3.0 keeps the division out of
    // integers.
    return {sum / (3.0 * A.width() * A.height()), largest};
}

TEST_F(ImageLoaderTest, AShrunkPictureKeepsItsLevelsWhateverTheFormat)
{
    // A picture and its JPEG must shrink alike: a bias of a fraction of a
    // level moves every step of a smooth picture's levels, and its
    // fingerprint with them. The answer is the block averages of the
    // picture as the reader decodes it whole.
    const QImage picture = SoftGradientPicture(512, 512, 6, 30);
    struct TCase
    {
        const char* Format;
        int MaxDifference;  // JPEG reduces in the frequency domain, not by blocks
    };
    // PNG and BMP have to match the block averages exactly, while a JPEG value may be up to 2
    // levels off.
    for (const TCase c : {TCase{"PNG", 0}, TCase{"BMP", 0}, TCase{"JPEG", 2}}) {
        const QString path = SavePicture(picture, PathOf(QStringLiteral("soft.") + c.Format), c.Format);
        const QImage whole(path);
        ASSERT_FALSE(whole.isNull()) << c.Format;
        for (const bool fast : {true, false}) {
            QImage surface;
            ASSERT_TRUE(LoadBitmapSafe(path, 128, 128, fast, surface, nullptr)) << c.Format;
            ASSERT_EQ(surface.size(), QSize(128, 128));
            // 512 pixels shrink to 128, so one result pixel stands for a block of 4 x 4.
            const auto [mean, largest] = LevelDifference(surface, BlockAverages(whole, 4));
            // Bounds the bias over the whole picture. Single values may differ within the format's
            // limit, but not all in the same direction.
            EXPECT_LT(std::abs(mean), 0.1) << c.Format;
            EXPECT_LE(largest, c.MaxDifference) << c.Format;
        }
    }
}

TEST_F(ImageLoaderTest, APictureOfOddSidesShrinksToItsOwnMeanLevel)
{
    // No reduction divides 1001 x 751: the JPEG must still not come out
    // darker than the picture it holds.
    const QImage picture = SoftGradientPicture(1001, 751, 6, 30);
    // One mean over all three channels is enough here: the sides have no common divisor with the
    // target, so there are no exact blocks to compare with.
    auto meanLevel = [](const QImage& Image) {
        double sum = 0;
        for (int y = 0; y < Image.height(); ++y)
            for (int x = 0; x < Image.width(); ++x) {
                const QRgb c = Image.pixel(x, y);
                sum += qRed(c) + qGreen(c) + qBlue(c);
            }
        return sum / (3.0 * Image.width() * Image.height());
    };
    for (const char* format : {"PNG", "JPEG"}) {
        const QString path = SavePicture(picture, PathOf(QStringLiteral("odd.") + format), format);
        QImage surface;
        ASSERT_TRUE(LoadBitmapSafe(path, 128, 128, true, surface, nullptr)) << format;
        // 751 * 128 / 1001 = 96.03, cut to 96.
        EXPECT_EQ(surface.size(), QSize(128, 96));
        // The reference is the file decoded whole, not the generated picture, so the losses of
        // saving as JPEG do not count against the shrinking.
        EXPECT_NEAR(meanLevel(surface), meanLevel(QImage(path)), 0.1) << format;
    }
}

// ---- Orientation from the file and from the dictionary ---------------------------------

TEST_F(ImageLoaderTest, OrientationSixComesOutUprightInBothDecodesOnce)
{
    // Stored as the camera saw it: turned a quarter counter-clockwise.
    const QImage stored = QuadrantPicture(300, 400).transformed(QTransform().rotate(270));
    // The 300 x 400 picture is stored as 400 x 300, and tag 6 turns it back by a quarter
    // clockwise. Turning it twice, once in the reader and once in the loader, would give the wrong
    // size or the wrong quadrants.
    const QString path = SaveJpegWithOrientation(stored, PathOf(QStringLiteral("six.jpg")), 6);
    ASSERT_FALSE(path.isEmpty());
    for (const bool fast : {true, false}) {
        QImage surface;
        TImageMetadata metadata;
        ASSERT_TRUE(LoadBitmapSafe(path, 200, 200, fast, surface, &metadata)) << fast;
        // Fitted after the turn: 300 x 400 into 200 x 200 takes the factor 1/2. The Width and
        // Height entries likewise describe the upright picture.
        EXPECT_EQ(surface.size(), QSize(150, 200)) << fast;
        ExpectQuadrants(surface, Upright);
        EXPECT_EQ(metadata.value(QStringLiteral("Orientation")), QStringLiteral("6"));
        EXPECT_EQ(metadata.value(QStringLiteral("Width")), QStringLiteral("300"));
        EXPECT_EQ(metadata.value(QStringLiteral("Height")), QStringLiteral("400"));
    }
    // Without a dictionary the full decode still reads the file's orientation.
    QImage surface;
    ASSERT_TRUE(LoadBitmapSafe(path, 200, 200, false, surface, nullptr));
    EXPECT_EQ(surface.size(), QSize(150, 200));
    ExpectQuadrants(surface, Upright);
}

TEST_F(ImageLoaderTest, AFilledDictionaryIsNotReadAgainAndGivesTheOrientation)
{
    const QString path = SaveJpegWithOrientation(QuadrantPicture(400, 300), PathOf(QStringLiteral("one.jpg")), 1);
    // Contradicts the file on purpose: the tag in the file is 1, the entry here is 3. The result
    // shows which of them a decode followed.
    TImageMetadata metadata{{QStringLiteral("Orientation"), QStringLiteral("3")},
                            {QStringLiteral("Title"), QStringLiteral("kept")}};
    const TImageMetadata before = metadata;
    QImage surface;
    ASSERT_TRUE(LoadBitmapSafe(path, 200, 200, false, surface, &metadata));
    // Not even Width and Height were added: a dictionary that already has entries is passed
    // through unchanged.
    EXPECT_EQ(metadata, before);
    ExpectQuadrants(surface, {QuadrantWhite, QuadrantBlue, QuadrantGreen, QuadrantRed});  // turned 180 degrees
    // The fast decode follows the file itself.
    ASSERT_TRUE(LoadBitmapSafe(path, 200, 200, true, surface, &metadata));
    ExpectQuadrants(surface, Upright);
}

// ---- Metadata ---------------------------------------------------------------------------

TEST_F(ImageLoaderTest, MetadataKeysAreReadFromExifAndXmp)
{
    const QString path = SavePicture(QuadrantPicture(64, 48), PathOf(QStringLiteral("tags.jpg")), "JPEG");
    // Make and the keywords are written under two tags each, to show that equal values are not
    // listed twice after merging.
    WriteMetadataFields(path, {{{"Exif.Image.Make", "Canon"},
                                {"Exif.Image.Model", "EOS 5D"},
                                {"Exif.Image.Artist", "Ann Author"},
                                {"Exif.Image.Orientation", "1"},
                                {"Exif.Photo.DateTimeOriginal", "2021:05:01 10:00:00"}},
                               {{"Xmp.dc.title", {"Sunset"}},
                                {"Xmp.dc.description", {"Beach at sunset"}},
                                {"Xmp.dc.creator", {"Ann Author", "Bob"}},
                                {"Xmp.dc.rights", {"CC BY"}},
                                {"Xmp.tiff.Make", {"Canon"}},
                                {"Xmp.dc.subject", {"cat", "dog"}},
                                {"Xmp.MicrosoftPhoto.LastKeywordXMP", {"cat", "dog"}}}});
    TImageMetadata metadata;
    QImage surface;
    ASSERT_TRUE(LoadBitmapSafe(path, 32, 32, true, surface, &metadata));
    // The whole dictionary is compared, so an additional key would fail too. The description is
    // expected under Title as well as under its own key, the two creators are joined with a comma,
    // and the Exif date with colons comes out in ISO form.
    const TImageMetadata expected = {
        {QStringLiteral("Device make"), QStringLiteral("Canon")},
        {QStringLiteral("Device model"), QStringLiteral("EOS 5D")},
        {QStringLiteral("Orientation"), QStringLiteral("1")},
        {QStringLiteral("Artist"), QStringLiteral("Ann Author")},
        {QStringLiteral("Authors"), QStringLiteral("Ann Author, Bob")},
        {QStringLiteral("Capture time"), QStringLiteral("2021-05-01T10:00:00")},
        {QStringLiteral("Copyright"), QStringLiteral("CC BY")},
        {QStringLiteral("Title"), QStringLiteral("Sunset, Beach at sunset")},
        {QStringLiteral("Description"), QStringLiteral("Beach at sunset")},
        {QStringLiteral("Keywords"), QStringLiteral("cat, dog")},
        {QStringLiteral("Width"), QStringLiteral("64")},
        {QStringLiteral("Height"), QStringLiteral("48")},
    };
    EXPECT_EQ(metadata, expected);
}

TEST(ImageMetadataMerge, TagsMergeIntoKeysByTheTable)
{
    struct TCase
    {
        const char* Name;
        std::vector<TMetadataTag> Tags;
        TImageMetadata Start;
        TImageMetadata Expected;
    };
    const QString title = QStringLiteral("Title"), description = QStringLiteral("Description"),
                  keywords = QStringLiteral("Keywords"), capture = QStringLiteral("Capture time");
    // A text is appended after a comma unless the entry already contains it. "dog" added to "cat"
    // gives "cat, dog", while "2021-05-01T10:00:00" is part of the longer time with its offset and
    // adds nothing. A description goes into two entries, its own and the title.
    const TCase cases[] = {
        {"title then description",
         {{"title", "Sunset"}, {"description", "Beach at sunset"}},
         {},
         {{title, "Sunset, Beach at sunset"}, {description, "Beach at sunset"}}},
        {"a list met twice is not appended again",
         {{"subject", "cat, dog"}, {"lastkeywordxmp", "cat, dog"}},
         {},
         {{keywords, "cat, dog"}}},
        {"a contained text is not appended",
         {{"createdate", "2021-05-01T10:00:00+02:00"}, {"datecreated", "2021-05-01T10:00:00"}},
         {},
         {{capture, "2021-05-01T10:00:00+02:00"}}},
        {"empty texts and unknown tags are dropped",
         {{"title", ""}, {"lens", "50mm"}},
         {},
         {}},
        {"an existing entry is appended to",
         {{"subject", "dog"}},
         {{keywords, "cat"}},
         {{keywords, "cat, dog"}}},
    };
    for (const TCase& c : cases) {
        // The merge changes its argument, so each case works on a copy of its start.
        TImageMetadata metadata = c.Start;
        MergeMetadataTags(c.Tags, metadata);
        EXPECT_EQ(metadata, c.Expected) << c.Name;
    }
}

// ---- Failures -----------------------------------------------------------------------------

TEST_F(ImageLoaderTest, BrokenFilesFailCleanlyAndLeaveTheSurface)
{
    // A whole picture is encoded first and read back as bytes, so that the cases can cut it at a
    // chosen length.
    const QByteArray png = [&] {
        const QString path = SavePicture(ScenePicture(200, 150, 1), PathOf(QStringLiteral("whole.png")), "PNG");
        return ReadFile(path);
    }();
    const QByteArray jpeg = ReadFile(SavePicture(ScenePicture(200, 150, 1), PathOf(QStringLiteral("whole.jpg")),
                                                 "JPEG"));
    // The cases cover a file cut in its data, one cut near its start, bytes that are no picture,
    // an empty file, and contents that do not match the HEIF or camera extension they carry.
    const struct
    {
        const char* Name;
        QByteArray Content;
    } cases[] = {
        {"truncated.png", png.left(png.size() / 2)},
        {"header-only.jpg", jpeg.left(120)},
        {"garbage.jpg", QByteArray(4096, '\x5a')},
        {"empty.png", QByteArray()},
        {"text.heic", QByteArray("not a picture at all")},
        {"fake.nef", QByteArray(2048, '\x01')},
    };
    for (const auto& c : cases) {
        const QString path = WriteFile(PathOf(QString::fromLatin1(c.Name)), c.Content);
        // The surface starts as a red 5 x 5 picture. A failed load must leave exactly that, so the
        // loader may hand over its result only once decoding has succeeded.
        QImage surface(5, 5, QImage::Format_ARGB32_Premultiplied);
        surface.fill(Qt::red);
        const QImage before = surface;
        QString reason;
        EXPECT_FALSE(LoadBitmapSafe(path, 64, 64, true, surface, nullptr, &reason)) << c.Name;
        EXPECT_FALSE(reason.isEmpty()) << c.Name;
        EXPECT_EQ(surface, before) << c.Name;
    }
}

TEST_F(ImageLoaderTest, MissingFilesFoldersAndPipesAreNoPictures)
{
    // A pipe named like a picture would block a reader forever: neither the
    // loader nor the HEIF test nor the metadata reader waits at it.
    const QString pipe = PathOf(QStringLiteral("pipe.heic"));
    // Opening a pipe for reading blocks until somebody opens it for writing, and nobody does here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString& path : {PathOf(QStringLiteral("missing.jpg")), Folder, pipe}) {
        SCOPED_TRACE(path.toStdString());
        // False means that the calls came back by themselves instead of hanging at the pipe; the
        // 20 seconds bound the wait.
        EXPECT_FALSE(HeldAtPipe(pipe, [&] {
            QImage surface;
            QString reason;
            EXPECT_FALSE(LoadBitmapSafe(path, 64, 64, true, surface, nullptr, &reason));
            // No reason is given for a path that is not a regular file, unlike for a broken
            // picture, where one is required.
            EXPECT_TRUE(reason.isEmpty());
            EXPECT_TRUE(surface.isNull());
            EXPECT_FALSE(ImageDecoders::IsHeifFile(path));
            EXPECT_TRUE(ReadMetadataTags(path).empty());
            EXPECT_FALSE(IsThreadSafeCodec(path));
        }, std::chrono::seconds(20)));
    }
}

// A picture whose name a pipe takes while it is being decoded (at the
// second open of its file, when the first has checked it) is decoded whole
// from the file that was checked: no decoder or metadata reader opens the
// name again.
TEST_F(ImageLoaderTest, APictureSwappedForAPipeWhileDecodedIsReadFromTheCheckedFile)
{
    const QString path = SaveJpegWithOrientation(QuadrantPicture(400, 300), PathOf(QStringLiteral("swapped.jpg")), 6);
    ASSERT_FALSE(path.isEmpty());
    const QByteArray native = QFile::encodeName(path);
    // The trap reports each open of the file by number. At the second one the name is removed and
    // given to a pipe, while a descriptor opened before still refers to the old file. A reader
    // that went by the name afterwards would block.
    TOpenTrap trap(path, [&native](int AOpen) {
        if (AOpen == 2) {
            ASSERT_EQ(::unlink(native.constData()), 0);
            ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
        }
    });
    if (!trap.Available())
        GTEST_SKIP() << "fanotify permission events are refused here (no CAP_SYS_ADMIN)";
    QImage surface;
    TImageMetadata metadata;
    QString reason;
    // Set through the capture, because HeldAtPipe's own result tells only whether the call was
    // stuck.
    bool loaded = false;
    EXPECT_FALSE(HeldAtPipe(path, [&] { loaded = LoadBitmapSafe(path, 200, 200, false, surface, &metadata, &reason); },
                            std::chrono::seconds(20)));
    ASSERT_TRUE(loaded) << reason.toStdString();
    // Fewer than two opens would mean that the swap never happened and that the checks passed
    // without testing it.
    EXPECT_GE(trap.Opens(), 2);
    // Turned upright by the orientation read from the same file.
    EXPECT_EQ(surface.size(), QSize(150, 200));
    EXPECT_EQ(metadata.value(QStringLiteral("Orientation")), QStringLiteral("6"));
}

TEST_F(ImageLoaderTest, HeadersDeclaringHugePicturesAreRefusedBeforeDecoding)
{
    // These contents declare enormous sizes. The picture of 1000000 x 1 has only a million pixels
    // but is still refused, since a single side may also be too long.
    const struct
    {
        const char* Name;
        QByteArray Content;
        bool OurLimit;  // else the reader refuses the header itself
    } cases[] = {
        {"bomb.png", HugePng(100000, 100000), true},
        {"bomb-wide.png", HugePng(1000000, 1), true},
        {"bomb.jpg", HugeJpeg(65000, 65000), true},
        {"bomb.gif", HugeGif(65535, 65535), true},
        {"bomb.tif", HugeTiff(100000, 100000), true},
        // Qt's BMP reader refuses more than 16384 x 16384 pixels on its own.
        {"bomb.bmp", HugeBmp(100000, 100000), false},
    };
    for (const auto& c : cases) {
        const QString path = WriteFile(PathOf(QString::fromLatin1(c.Name)), c.Content);
        for (const bool fast : {true, false}) {
            QImage surface;
            QString reason;
            EXPECT_FALSE(LoadBitmapSafe(path, 128, 128, fast, surface, nullptr, &reason)) << c.Name;
            EXPECT_FALSE(reason.isEmpty()) << c.Name;
            // Where another reader refuses first, its wording is not fixed and any text will do;
            // elsewhere the reason has to name the limits.
            if (c.OurLimit) {
                EXPECT_TRUE(reason.contains(QStringLiteral("beyond the decoding limits")))
                    << c.Name << ": " << reason.toStdString();
            }
        }
    }
}

TEST(ImageLimits, DeclaredSizesAgainstTheLimits)
{
    // 16384 x 16384 is 268435456 pixels and is still allowed; one more column makes 268451840 and
    // is refused. 65536 x 1 has few pixels but fails on the length of its side.
    EXPECT_TRUE(ImageDecoders::WithinLimits({16384, 16384}));
    EXPECT_FALSE(ImageDecoders::WithinLimits({16385, 16384}));
    EXPECT_FALSE(ImageDecoders::WithinLimits({100000, 100000}));
    EXPECT_FALSE(ImageDecoders::WithinLimits({65536, 1}));
    EXPECT_FALSE(ImageDecoders::WithinLimits({0, 10}));
    // An empty picture is none, not one too large.
    const struct { QSize Size; const char* Reason; } reasons[] = {
        {{0, 0}, "the picture's declared size 0 x 0 holds no pixels"},
        {{0, 10}, "the picture's declared size 0 x 10 holds no pixels"},
        {{70000, 10}, "the picture's declared size 70000 x 10 is beyond the decoding limits"},
    };
    // A size without pixels is worded differently from one that is too large, although both fail
    // the same check.
    for (const auto& r : reasons) {
        QString reason;
        EXPECT_FALSE(ImageDecoders::WithinLimits(r.Size, &reason));
        EXPECT_EQ(reason, r.Reason);
    }
}

// The reasons reach the log as one line: a library's text loses the line
// break it may end with, and a picture of no pixels is said to be that.
TEST_F(ImageLoaderTest, FailureReasonsSayWhatIsWrongInOneLine)
{
    QByteArray heif;
    // An "ftyp" box of the brand heic that lists no brand libheif reads.
    for (const char c : {'\0', '\0', '\0', '\x14'})
        heif.append(c);
    // The length of 16 is passed because the text contains zero bytes, at which a plain C string
    // would end. With the four size bytes before it the box has 20 bytes, which is the 0x14
    // written there.
    heif += QByteArray("ftypheic\0\0\0\0abcd", 16) + QByteArray(64, '\0');
    const struct
    {
        const char* Name;
        QByteArray Content;
        const char* Says;
    } cases[] = {
        {"no-brand.heic", heif, "File does not include any supported brands."},
        {"empty.gif", HugeGif(0, 0), "holds no pixels"},
    };
    for (const auto& c : cases) {
        const QString path = WriteFile(PathOf(QString::fromLatin1(c.Name)), c.Content);
        QImage surface;
        QString reason;
        EXPECT_FALSE(LoadBitmapSafe(path, 64, 64, true, surface, nullptr, &reason)) << c.Name;
        // Only the end is compared, so text may precede the library's message.
        EXPECT_TRUE(reason.endsWith(QLatin1String(c.Says))) << c.Name << ": " << reason.toStdString();
        // Equal to its trimmed form means that no line break or space is left at either end.
        EXPECT_EQ(reason, reason.trimmed()) << c.Name;
    }
}

// Without a GUI application (a headless program) a drawing with text is
// refused with why, never drawn through a font database that is not there.
TEST_F(ImageLoaderTest, ADrawingWithTextWithoutAGuiApplicationIsRefusedWithWhy)
{
    if (!QImageReader::supportedImageFormats().contains("svg"))
        GTEST_SKIP() << "no SVG reader here";
    // A precondition of the test: with a GUI application present the fonts would exist, and the
    // refusals below would not be due.
    ASSERT_EQ(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), nullptr);
    const QByteArray open = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">";
    // Text is recognised in a prefixed element too. The entity case draws only a rectangle but is
    // refused for declaring an entity, which could bring text in. The last case mentions text only
    // in an XML comment and is drawn.
    const struct
    {
        const char* Name;
        QByteArray Content;
        bool Drawn;
    } cases[] = {
        {"text.svg", open + "<text x=\"4\" y=\"40\">Ab</text></svg>\n", false},
        {"span.svg", open + "<svg:tspan>Ab</svg:tspan></svg>\n", false},
        {"entity.svg", "<!DOCTYPE svg [<!ENTITY t \"Ab\">]>" + open + "<rect width=\"9\" height=\"9\"/></svg>\n", false},
        {"shapes.svg", open + "<rect width=\"64\" height=\"64\" fill=\"#2a6\"/><!-- text --></svg>\n", true},
    };
    for (const auto& c : cases) {
        const QString path = WriteFile(PathOf(QString::fromLatin1(c.Name)), c.Content);
        QImage surface;
        QString reason;
        EXPECT_EQ(LoadBitmapSafe(path, 64, 64, true, surface, nullptr, &reason), c.Drawn) << c.Name;
        if (!c.Drawn)
            EXPECT_EQ(reason, QStringLiteral("a drawing with text is drawn only where the fonts of a window are loaded"))
                << c.Name;
    }
}

// A JPEG decodes past data it cannot read (a bit changed), as every viewer
// shows it; the loader says so, in libjpeg's words.
TEST_F(ImageLoaderTest, AJpegDecodedPastDamageSaysSo)
{
    const QByteArray photo = korvane::test::PhotoJpeg();
    const QByteArray flipped = korvane::test::BitFlippedJpeg(photo);
    ASSERT_FALSE(flipped.isEmpty());
    // An undamaged photo has to report no damage; the other two are still decoded, each with the
    // warning that fits its damage.
    const struct
    {
        const char* Name;
        QByteArray Content;
        const char* Damage;
    } cases[] = {
        {"photo.jpg", photo, ""},
        {"flipped.jpg", flipped, "Corrupt JPEG data: premature end of data segment"},
        {"cut.jpg", photo.left(photo.size() - 400), "Premature end of JPEG file"},
    };
    for (const auto& c : cases) {
        const QString path = WriteFile(PathOf(QString::fromLatin1(c.Name)), c.Content);
        // One handle serves both decodes, so the loader has to be able to read the content from
        // its start a second time.
        const TContentHandle content(path, TContentIdentity{.FollowLinks = true});
        for (const bool fast : {true, false}) {
            QImage surface;
            QString reason;
            // The preset text proves that the loader also writes this output for an intact file,
            // where it has to end up empty.
            QString damage = QStringLiteral("not set");
            ASSERT_TRUE(LoadBitmapSafe(content, path, 64, 64, fast, surface, nullptr, &reason, &damage))
                << c.Name << ": " << reason.toStdString();
            // An empty expectation demands an empty report. Otherwise only the beginning is
            // compared, so further details may follow.
            const bool expected = *c.Damage == 0 ? damage.isEmpty() : damage.startsWith(QLatin1String(c.Damage));
            EXPECT_TRUE(expected) << c.Name << ": " << damage.toStdString();
        }
    }
}

// ---- HEIF ----------------------------------------------------------------------------------

TEST_F(ImageLoaderTest, HeicDecodesThroughLibheif)
{
    if (!HeifEncoderAvailable())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    const QString path = SaveHeif(QuadrantPicture(400, 300), PathOf(QStringLiteral("q.heic")));
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(ImageDecoders::IsHeifFile(path));
    EXPECT_TRUE(IsThreadSafeCodec(path));
    // With no thumbnail given when the file was saved, both settings have to show the picture
    // itself.
    for (const bool fast : {true, false}) {
        QImage surface;
        TImageMetadata metadata;
        QString reason;
        ASSERT_TRUE(LoadBitmapSafe(path, 200, 200, fast, surface, &metadata, &reason)) << reason.toStdString();
        EXPECT_EQ(surface.size(), QSize(200, 150));
        ExpectQuadrants(surface, Upright);
        EXPECT_EQ(metadata.value(QStringLiteral("Width")), QStringLiteral("400"));
    }
    // The same file declaring an enormous picture is refused.
    const QString bomb = WriteFile(PathOf(QStringLiteral("bomb.heic")), WithHeifSize(ReadFile(path), 100000, 100000));
    QImage surface;
    QString reason;
    // The pixel data is the same that decoded above; only the declared size differs, so it must be
    // the declaration that is refused.
    EXPECT_FALSE(LoadBitmapSafe(bomb, 128, 128, true, surface, nullptr, &reason));
    EXPECT_FALSE(reason.isEmpty());
}

TEST_F(ImageLoaderTest, HeicMetadataIsReadFromItsExifAndXmpBlocks)
{
    if (!HeifEncoderAvailable())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    // The picture is stored upright although its Exif tag says 6, so a loader that applied the tag
    // would visibly turn it.
    const QString path = SaveHeif(QuadrantPicture(64, 48), PathOf(QStringLiteral("tags.heic")), heif_compression_HEVC,
                                  {}, 0,
                                  {{{"Exif.Image.Make", "Apple"}, {"Exif.Image.Orientation", "6"}},
                                   {{"Xmp.dc.title", {"Harbour"}}, {"Xmp.dc.subject", {"boat", "sea"}}}});
    ASSERT_FALSE(path.isEmpty());
    TImageMetadata metadata;
    QImage surface;
    ASSERT_TRUE(LoadBitmapSafe(path, 64, 64, true, surface, &metadata));
    EXPECT_EQ(metadata.value(QStringLiteral("Device make")), QStringLiteral("Apple"));
    EXPECT_EQ(metadata.value(QStringLiteral("Title")), QStringLiteral("Harbour"));
    EXPECT_EQ(metadata.value(QStringLiteral("Keywords")), QStringLiteral("boat, sea"));
    // HEIF pictures are turned by their own transforms, never again by the Exif tag.
    EXPECT_EQ(metadata.value(QStringLiteral("Orientation")), QStringLiteral("6"));
    // Applying tag 6 would have swapped the sides to 48 x 64.
    EXPECT_EQ(surface.size(), QSize(64, 48));
    ExpectQuadrants(surface, Upright);
}

TEST_F(ImageLoaderTest, AHeifThumbnailServesTheFastDecodeWhenItCoversTheTarget)
{
    if (!HeifEncoderAvailable())
        GTEST_SKIP() << "libheif has no HEVC encoder here";
    // The thumbnail is of the mirrored picture, so the test can tell which was decoded.
    const QImage picture = QuadrantPicture(400, 300);
    const QString path = SaveHeif(picture, PathOf(QStringLiteral("thumb.heic")), heif_compression_HEVC,
                                  picture.mirrored(true, false), 160);
    ASSERT_FALSE(path.isEmpty());
    struct TCase
    {
        int Side;
        bool Fast;
        QSize Size;
        std::vector<QRgb> Quadrants;
    };
    // The order of Upright with the two quadrants of each row exchanged.
    const std::vector<QRgb> mirrored = {QuadrantGreen, QuadrantRed, QuadrantWhite, QuadrantBlue};
    // The thumbnail of 160 x 120 is large enough for a result of 100 x 75, but not for 200 x 150,
    // which would need enlarging. A full decode ignores it at any size.
    const TCase cases[] = {
        {100, true, {100, 75}, mirrored},   // the 160 x 120 thumbnail
        {100, false, {100, 75}, Upright},   // the picture itself
        {200, true, {200, 150}, Upright},   // a thumbnail smaller than the target is not used
    };
    for (const TCase& c : cases) {
        QImage surface;
        QString reason;
        ASSERT_TRUE(LoadBitmapSafe(path, c.Side, c.Side, c.Fast, surface, nullptr, &reason)) << reason.toStdString();
        EXPECT_EQ(surface.size(), c.Size) << c.Side << c.Fast;
        ExpectQuadrants(surface, c.Quadrants);
    }
}

// ---- Camera RAW ---------------------------------------------------------------------------

namespace {

// Reduces each quadrant to one letter, so a developed picture is judged by its hue and not by
// exact levels. Upright reads "rgbw", mirrored left to right "grwb".
QString QuadrantNames(const QImage& Image)
{
    QString names;
    for (QRgb c : QuadrantCentres(Image))
        names += QLatin1Char(ColourName(c));
    return names;
}

QByteArray JpegOf(const QImage& Picture)
{
    // The buffer writes into data through a pointer, so data is declared first and outlives it.
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    Picture.save(&buffer, "JPEG", 90);
    return data;
}

} // namespace

TEST_F(ImageLoaderTest, RawFilesAreDevelopedUprightByLibRaw)
{
    // Stored turned a quarter counter-clockwise, tagged to be turned back.
    const QImage stored = QuadrantPicture(480, 640).transformed(QTransform().rotate(270));
    // The stored picture is 640 x 480, and tag 6 makes it 480 x 640 again. Fitted into 200 x 200
    // the width is 480 * 200 / 640 = 150.
    const QString path = WriteFile(PathOf(QStringLiteral("upright.dng")), MakeDng(stored, 6));
    EXPECT_TRUE(IsThreadSafeCodec(path));
    for (const bool fast : {true, false}) {
        QImage surface;
        TImageMetadata metadata;
        QString reason;
        ASSERT_TRUE(LoadBitmapSafe(path, 200, 200, fast, surface, &metadata, &reason)) << reason.toStdString();
        EXPECT_EQ(surface.size(), QSize(150, 200));
        EXPECT_EQ(QuadrantNames(surface), QStringLiteral("rgbw"));
        EXPECT_EQ(metadata.value(QStringLiteral("Width")), QStringLiteral("480"));
        EXPECT_EQ(metadata.value(QStringLiteral("Device make")), QStringLiteral("Korvane"));
        EXPECT_EQ(metadata.value(QStringLiteral("Orientation")), QStringLiteral("6"));
    }
}

TEST_F(ImageLoaderTest, TheRawPreviewServesTheFastDecodeWhenItCoversTheTarget)
{
    // The camera preview shows the picture mirrored, so the test can tell
    // which one was decoded.
    const QImage stored = QuadrantPicture(480, 640).transformed(QTransform().rotate(270));
    // Mirrored first and then turned like the raw data, so the same orientation tag brings both
    // upright and they still differ in their quadrants.
    const QImage preview = QuadrantPicture(240, 320).mirrored(true, false).transformed(QTransform().rotate(270));
    const QString path =
        WriteFile(PathOf(QStringLiteral("preview.dng")), MakeDng(stored, 6, JpegOf(preview), preview.size()));
    struct TCase
    {
        int Side;
        bool Fast;
        QSize Size;
        const char* Quadrants;
    };
    // The upright preview is 240 x 320. That covers the 96 x 128 needed for a side of 128, but not
    // the 300 x 400 needed for 400, so the raw data is developed there even in the fast decode.
    const TCase cases[] = {
        {128, true, {96, 128}, "grwb"},    // the preview, turned upright
        {128, false, {96, 128}, "rgbw"},   // the raw data
        {400, true, {300, 400}, "rgbw"},   // a preview smaller than the target is not used
    };
    for (const TCase& c : cases) {
        QImage surface;
        QString reason;
        ASSERT_TRUE(LoadBitmapSafe(path, c.Side, c.Side, c.Fast, surface, nullptr, &reason)) << reason.toStdString();
        EXPECT_EQ(surface.size(), c.Size) << c.Side << c.Fast;
        EXPECT_EQ(QuadrantNames(surface), QString::fromLatin1(c.Quadrants)) << c.Side << c.Fast;
    }
}

TEST_F(ImageLoaderTest, APlainPictureWithARawNameStillLoads)
{
    // PNG content under a camera extension: the name alone must not decide, and a file that is no
    // RAW still has to reach the ordinary reader.
    const QString path = SavePicture(QuadrantPicture(80, 60), PathOf(QStringLiteral("scan.raw")), "PNG");
    QImage surface;
    QString reason;
    ASSERT_TRUE(LoadBitmapSafe(path, 40, 40, true, surface, nullptr, &reason)) << reason.toStdString();
    EXPECT_EQ(surface.size(), QSize(40, 30));
    ExpectQuadrants(surface, Upright);
}

TEST_F(ImageLoaderTest, ARawFileDeclaringAHugeSensorIsRefused)
{
    // Holds data for 64 x 48 pixels but declares 60000 x 60000, so the refusal has to come from
    // the declared size.
    const QString path = WriteFile(PathOf(QStringLiteral("bomb.dng")),
                                   MakeDng(QuadrantPicture(64, 48), 1, {}, {}, QSize(60000, 60000)));
    for (const bool fast : {true, false}) {
        QImage surface;
        QString reason;
        EXPECT_FALSE(LoadBitmapSafe(path, 128, 128, fast, surface, nullptr, &reason));
        EXPECT_TRUE(reason.contains(QStringLiteral("beyond the decoding limits"))) << reason.toStdString();
    }
}

// ---- Decoders, their list and their threads ----------------------------------------------

TEST(ImageExtensions, TheDecodersReadingListOnceEach)
{
    const QStringList extensions = GetSystemImageExtensions();
    for (const char* ext : {"jpg", "jpeg", "png", "bmp", "gif", "webp", "tif", "tiff", "cr2", "nef", "dng", "arw"})
        EXPECT_TRUE(extensions.contains(QString::fromLatin1(ext))) << ext;
    // Initialises the library before it is asked for its decoders.
    heif_init(nullptr);
    // Which HEIF decoders exist depends on the installed libheif, so the list is compared with the
    // library's own answer and not with a fixed expectation.
    EXPECT_EQ(extensions.contains(QStringLiteral("heic")), heif_have_decoder_for_format(heif_compression_HEVC) != 0);
    EXPECT_EQ(extensions.contains(QStringLiteral("avif")), heif_have_decoder_for_format(heif_compression_AV1) != 0);
    // A set drops duplicates, so equal sizes mean that each extension is listed once.
    EXPECT_EQ(extensions.size(), QSet<QString>(extensions.begin(), extensions.end()).size());
    for (const QString& ext : extensions) {
        EXPECT_EQ(ext, ext.toLower());
        EXPECT_FALSE(ext.startsWith(u'.'));
    }
}

TEST_F(ImageLoaderTest, ThreadSafetyFollowsTheDecoder)
{
    const QString jpeg = SavePicture(QuadrantPicture(32, 32), PathOf(QStringLiteral("a.jpg")), "JPEG");
    const QString png = SavePicture(QuadrantPicture(32, 32), PathOf(QStringLiteral("a.png")), "PNG");
    const QString svg = WriteFile(PathOf(QStringLiteral("a.svg")),
                                  "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'>"
                                  "<rect width='40' height='30' fill='#0000ff'/></svg>");
    // Sixty-four zero bytes are no camera file, yet the answer below is true: for such a name it
    // does not depend on content that decodes.
    const QString raw = WriteFile(PathOf(QStringLiteral("a.nef")), QByteArray(64, '\0'));
    EXPECT_TRUE(IsThreadSafeCodec(jpeg));
    EXPECT_TRUE(IsThreadSafeCodec(png));
    EXPECT_TRUE(IsThreadSafeCodec(raw));
    if (QImageReader::supportedImageFormats().contains("svg")) {
        // A drawing is the one kind here that must not be decoded on several threads at once.
        EXPECT_FALSE(IsThreadSafeCodec(svg));
    }
}

TEST_F(ImageLoaderTest, ManyThreadsDecodeAtOnce)
{
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        const QImage scene = ScenePicture(300, 200, unsigned(i));
        paths << SavePicture(scene, PathOf(QStringLiteral("s%1.jpg").arg(i)), "JPEG")
              << SavePicture(scene, PathOf(QStringLiteral("s%1.png").arg(i)), "PNG");
    }
    // One file carries tags, so the threads also run the metadata reader on real entries.
    WriteMetadataFields(paths[0], {{{"Exif.Image.Make", "Canon"}}, {{"Xmp.dc.title", {"Sunset"}}}});
    if (QImageReader::supportedImageFormats().contains("svg"))
        paths << WriteFile(PathOf(QStringLiteral("s.svg")), "<svg xmlns='http://www.w3.org/2000/svg' width='300' "
                                                            "height='200'><rect width='300' height='200' "
                                                            "fill='#00ff00'/></svg>");
    // Decoded one after the other on this thread, as the reference for the threads.
    std::vector<QImage> expected;
    for (const QString& path : paths) {
        QImage surface;
        TImageMetadata metadata;
        ASSERT_TRUE(LoadBitmapSafe(path, 64, 64, true, surface, &metadata)) << path.toStdString();
        expected.push_back(surface);
    }
    // Counted atomically, since several threads may find a difference at the same time.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (qsizetype i = 0; i < paths.size(); ++i) {
                    // Each thread starts at a different file, so different formats are decoded
                    // side by side: with t = 2 the first file is number 2, and the modulo wraps
                    // round to those before it.
                    const qsizetype k = (i + t) % paths.size();
                    QImage surface;
                    TImageMetadata metadata;
                    if (!LoadBitmapSafe(paths[k], 64, 64, true, surface, &metadata) ||
                        surface != expected[std::size_t(k)])
                        ++mismatches;
                }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// ---- What decodes hold, alone and together -------------------------------------------------

TEST_F(ImageLoaderTest, SmallFilesDeclaringHugePicturesAreRefusedBeforeTheyAreDecoded)
{
    // Each within the per-picture pixel limit, each a gigabyte or more once
    // decoded whole, each a file of a few bytes to a few KB.
    struct TCase
    {
        const char* Name;
        QByteArray Content;
    };
    // 16000 x 16000 is 256000000 pixels, below the limit of 268435456, but at four bytes each it
    // needs 1024000000 bytes. The refusal therefore has to come from the estimated memory and not
    // from the pixel count.
    std::vector<TCase> cases = {
        {"header.jpg", ProgressiveJpegHeader(16000, 16000, 256)},
        {"screen.gif", HugeGif(16000, 16000)},
        {"lossless.webp", LosslessWebpHeader(16000, 16000)},
        {"interlaced.png", HugePng(16000, 16000, 8, true)},
        {"deep.png", HugePng(16000, 16000, 16)},
        {"strip.tif", HugeTiff(16000, 16000)},
    };
    if (HeifEncoderAvailable())
        cases.push_back({"grid.heic", GridHeif(16000, 512)});
    for (const TCase& c : cases) {
        const QString path = WriteFile(PathOf(QString::fromLatin1(c.Name)), c.Content);
        for (const bool fast : {true, false}) {
            QImage surface;
            QString reason;
            EXPECT_FALSE(LoadBitmapSafe(path, 128, 128, fast, surface, nullptr, &reason)) << c.Name;
            // The wording tells this refusal apart from the one for a size beyond the decoding
            // limits.
            EXPECT_TRUE(reason.startsWith(QStringLiteral("decoding it would take "))) << c.Name << ": "
                                                                                        << reason.toStdString();
        }
    }
}

TEST_F(ImageLoaderTest, APictureNeedingMoreThanAllDecodesShareIsRefusedAndOneWithinItWaitsItsTurn)
{
    // 16 << 20 is 16777216 bytes, which the message below rounds to 17 MB. The large picture has
    // 5000000 pixels, or 20000000 bytes at four bytes each, and could not fit even if it were
    // alone.
    const TScopedDecodeBudget budget(16 << 20);
    const QString large = SavePicture(QuadrantPicture(2500, 2000), PathOf(QStringLiteral("large.bmp")), "BMP");
    const QString small = SavePicture(QuadrantPicture(400, 300), PathOf(QStringLiteral("small.png")), "PNG");
    ASSERT_FALSE(large.isEmpty());
    QImage surface;
    QString reason;
    EXPECT_FALSE(LoadBitmapSafe(large, 128, 128, true, surface, nullptr, &reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("more than all pictures decoded at once may take (17 MB)")))
        << reason.toStdString();

    // While other decodes hold the whole share, a decode waits for it.
    std::optional<TDecodeBudget::TReservation> others = DecodeBudget().Reserve(16 << 20, nullptr);
    // Written by the worker while this thread reads it, hence atomic.
    std::atomic<bool> loaded{false};
    std::thread worker([&] {
        QImage picture;
        loaded = LoadBitmapSafe(small, 128, 128, true, picture, nullptr) && picture.size() == QSize(128, 96);
    });
    // Waits up to 500 * 10 ms, five seconds, for the worker to queue for its share. Checking at
    // once could find a worker that has not started yet.
    for (int i = 0; i < 500 && DecodeBudget().Waiting() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // EXPECT and not ASSERT: returning here would destroy a thread that is not joined, which ends
    // the process.
    EXPECT_EQ(DecodeBudget().Waiting(), 1);
    EXPECT_FALSE(loaded);
    // Gives the held share back, which lets the waiting decode go on. It has to come before the
    // join, or both threads would wait forever.
    others.reset();
    worker.join();
    EXPECT_TRUE(loaded);
    // The finished decode must have returned its share as well.
    EXPECT_EQ(DecodeBudget().InUse(), 0);
}

// The picture averaged over Factor x Factor blocks in premultiplied bytes,
// each byte rounded to the nearest: what shrinking it by an exact factor gives.
QImage PremultipliedBlockAverages(QImage Picture, int Factor)
{
    // The picture is passed by value, so converting it does not touch the caller's copy.
    Picture.convertTo(QImage::Format_ARGB32_Premultiplied);
    QImage out(Picture.width() / Factor, Picture.height() / Factor, QImage::Format_ARGB32_Premultiplied);
    const int n = Factor * Factor;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            for (int c = 0; c < 4; ++c) {
                // Sums byte c of the block's pixels, four bytes to a pixel. For Factor = 4, x = 2,
                // i = 1 and c = 3 the index is 4 * (8 + 1) + 3 = 39. Alpha is averaged like the
                // colours, which is right only because those are premultiplied.
                int sum = 0;
                for (int j = 0; j < Factor; ++j)
                    for (int i = 0; i < Factor; ++i)
                        sum += Picture.constScanLine(Factor * y + j)[4 * (Factor * x + i) + c];
                // Rounds to the nearest with halves going up: for n = 16 a sum of 40 gives 96 / 32
                // = 3.
                out.scanLine(y)[4 * x + c] = uchar((2 * sum + n) / (2 * n));
            }
    return out;
}

TEST_F(ImageLoaderTest, APngShrunkRowByRowIsThePictureQtsReaderReadsShrunk)
{
    // Rows come straight from libpng for every kind of PNG of 8 bits or
    // fewer; what they make must be what Qt's whole picture made.
    QImage rgba = ScenePicture(256, 192, 3).convertToFormat(QImage::Format_ARGB32);
    // Gives neighbouring pixels different alpha, for example 50 + 60 = 110 at (10, 20). Averaging
    // colours before multiplying them by alpha would then give visibly different bytes.
    for (int y = 0; y < rgba.height(); ++y)
        for (int x = 0; x < rgba.width(); ++x) {
            const QRgb c = rgba.pixel(x, y);
            rgba.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), (x * 5 + y * 3) % 256));
        }
    QImage palette = ScenePicture(256, 192, 4).convertToFormat(QImage::Format_Indexed8);
    QList<QRgb> table = palette.colorTable();
    // Makes every third palette entry partly transparent, so the palette's alpha has to be carried
    // into the average too.
    for (qsizetype i = 0; i < table.size(); i += 3)
        table[i] = qRgba(qRed(table[i]), qGreen(table[i]), qBlue(table[i]), int(i % 200));
    palette.setColorTable(table);
    // One case for each way the pixels can be stored: three channels, four channels, gray, palette
    // indices and single bits.
    const std::pair<const char*, QImage> cases[] = {
        {"rgb", ScenePicture(256, 192, 1)},
        {"rgba", rgba},
        {"gray", ScenePicture(256, 192, 2).convertToFormat(QImage::Format_Grayscale8)},
        {"palette", palette},
        {"mono", QuadrantPicture(256, 192).convertToFormat(QImage::Format_Mono)},
    };
    for (const auto& [name, picture] : cases) {
        const QString path = SavePicture(picture, PathOf(QString::fromLatin1(name) + QStringLiteral(".png")), "PNG");
        ASSERT_FALSE(path.isEmpty()) << name;
        QImage surface;
        ASSERT_TRUE(LoadBitmapSafe(path, 64, 64, true, surface, nullptr)) << name;
        // 256 x 192 shrinks by exactly 4 to 64 x 48, so equality is demanded for every byte,
        // without a tolerance.
        EXPECT_EQ(surface, PremultipliedBlockAverages(QImage(path), 4)) << name;
    }
}

TEST_F(ImageLoaderTest, AJpegOfMoreScansThanAnyEncoderWritesIsRefusedAtOnce)
{
    const QString path = WriteFile(PathOf(QStringLiteral("scans.jpg")), ManyScanJpeg(512, 300));
    // A steady clock is not affected when the system time is set during the test.
    const auto started = std::chrono::steady_clock::now();
    QImage surface;
    QString reason;
    EXPECT_FALSE(LoadBitmapSafe(path, 128, 128, true, surface, nullptr, &reason));
    EXPECT_EQ(reason, QStringLiteral("the picture has more than 100 scans"));
    // The limit on time makes sure that the file is refused early and not after all 300 scans have
    // been worked through.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // The same picture with the scans of an ordinary progressive JPEG decodes.
    const QString plain = WriteFile(PathOf(QStringLiteral("plain.jpg")), ManyScanJpeg(512, 5));
    EXPECT_TRUE(LoadBitmapSafe(plain, 128, 128, true, surface, nullptr, &reason)) << reason.toStdString();
}

TEST_F(ImageLoaderTest, ADecodeEndsAtOnceWhenItsWorkIsNoLongerWanted)
{
    // Each content goes through a different decoding path, and each has to notice the request to
    // stop. They are built before the stop scope below begins, so making them is not affected by
    // it.
    const std::pair<const char*, QByteArray> cases[] = {
        {"progressive.jpg", ManyScanJpeg(1024, 60)},
        {"baseline.jpg", JpegBytes(ScenePicture(1024, 768, 1), false)},
        {"rows.png", ReadFile(SavePicture(ScenePicture(1024, 768, 1), PathOf(QStringLiteral("whole.png")), "PNG"))},
        {"camera.dng", MakeDng(QuadrantPicture(480, 640), 1)},
    };
    // Answers true from the first question on, so a decode must end the first time it asks.
    const TThreadStopScope stop([] { return true; });
    for (const auto& [name, content] : cases) {
        const QString path = WriteFile(PathOf(QString::fromLatin1(name)), content);
        QImage surface;
        QString reason;
        EXPECT_FALSE(LoadBitmapSafe(path, 128, 128, false, surface, nullptr, &reason)) << name;
        EXPECT_EQ(reason, QStringLiteral("the decode was stopped")) << name;
        // A decode that is broken off has to give back its share of the memory too, or later ones
        // would wait for it.
        EXPECT_EQ(DecodeBudget().InUse(), 0) << name;
    }
}

TEST_F(ImageLoaderTest, ACameraFileThatCrashesLibRawCostsThatFileOnly)
{
    // Unpacking this thumbnail makes LibRaw write past its buffer; in its
    // own process that ends the process, not this one.
    const QImage stored = QuadrantPicture(480, 640);
    // Carries a 96 x 128 thumbnail beside the raw data, and the same bytes serve as the intact
    // file further down.
    const QByteArray good = MakeConverterDng(stored, QuadrantPicture(96, 128));
    const QString damaged = WriteFile(PathOf(QStringLiteral("damaged.dng")), WithDamagedThumbnail(good));
    QImage surface;
    QString reason;
    // A fast decode for a side of 64 is covered by the thumbnail, so the damaged part is what gets
    // unpacked.
    EXPECT_FALSE(LoadBitmapSafe(damaged, 64, 64, true, surface, nullptr, &reason));
    // Only the beginning is fixed, because the number of the signal can vary with how the overrun
    // is caught.
    EXPECT_TRUE(reason.startsWith(QStringLiteral("the camera RAW decoder ended on signal "))) << reason.toStdString();
    // The same file undamaged develops as before.
    const QString whole = WriteFile(PathOf(QStringLiteral("whole.dng")), good);
    // The full decode reads the raw data of the intact file, which also shows that the loader
    // still works after the other process ended.
    ASSERT_TRUE(LoadBitmapSafe(whole, 200, 200, false, surface, nullptr, &reason)) << reason.toStdString();
    EXPECT_EQ(surface.size(), QSize(150, 200));
    EXPECT_EQ(QuadrantNames(surface), QStringLiteral("rgbw"));
}
