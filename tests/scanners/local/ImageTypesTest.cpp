/*
 * Pins down the table of image formats, the lookups on it and the list of formats this system can
 * read. The first group checks the fixed table row by row and the description and family lookups.
 * The second feeds BuildReadableImageTypes short handwritten decoder lists, so its results do not
 * hang on what is installed, and then asks for the system's own list through GetImageExtensions.
 * The last test holds the quick name test against the full one: a quick no must be a full no as
 * well.
 */
#include "uImageTypes.h"

#include <libheif/heif.h>
#include <gtest/gtest.h>

#include <QSet>

namespace {

// Keeps the order of the rows, so comparing the result with a list checks order as well as
// content.
QStringList ExtensionsOf(const TSupportedImageTypes& Types)
{
    QStringList extensions;
    for (const TSupportedImageType& type : Types)
        extensions << type.Extension;
    return extensions;
}

// Matches case-sensitively and returns null when there is no such row. The pointer leads into the
// list itself, so it relies on SupportedImageTypes returning a reference to a list that lives on.
const TSupportedImageType* Row(const QString& Extension)
{
    for (const TSupportedImageType& type : SupportedImageTypes())
        if (type.Extension == Extension)
            return &type;
    return nullptr;
}

} // namespace

// ---- The table -------------------------------------------------------------------

TEST(ImageTypesTable, TheHundredAndTwentyFiveFormatsInOrder)
{
    // The order is close to alphabetical but not quite: mos stands before mng and pct before pcd.
    // Sorting the table would therefore fail here, and a new row needs its place in this text as
    // well as the new count below.
    const QString order = QStringLiteral(
        "3fr ai ani apng ari arw astc avci avcs avif avifs axr bay bmp bw cap cdr cin cpt cr2 cr3 crw cur dcm dcr "
        "dcs dcx dds dib dic dicom djvu dng drf dxo eip emf erf exif exr fff fits gif hdp heic heics heif heifs hif "
        "icns ico icon iff iiq j2c j2k jfif jp2 jpc jpe jpeg jpf jpg jps jxl jxr k25 kdc ktx mef mos mng mpo mrw nef "
        "nrw orf ori pbm pct pcd pcx pdd pef pgm pic pict png pnm pns ppm psb psd psp ptx pvr pxn qtif raf raw rgb "
        "rle rw2 rwl sgi sid sr2 srf srw svg svgz tga tif tiff v2 wbmp wdp webp wmf wmp x3f xcf xpm xwd yuv");
    const QStringList extensions = ExtensionsOf(SupportedImageTypes());
    EXPECT_EQ(extensions.size(), 125);
    EXPECT_EQ(extensions.join(u' '), order);
    // A set drops duplicates, so one extension listed twice would give 124 here while the list
    // still had 125.
    EXPECT_EQ(QSet<QString>(extensions.begin(), extensions.end()).size(), 125);
    for (const TSupportedImageType& type : SupportedImageTypes()) {
        // The exact lookups find lower-case names only because the rows themselves are lower case.
        EXPECT_EQ(type.Extension, type.Extension.toLower());
        EXPECT_FALSE(type.Description.isEmpty()) << type.Extension.toStdString();
    }
}

TEST(ImageTypesTable, TheRowsThatDifferAndTheNamedDescriptions)
{
    struct TCase
    {
        const char* Extension;
        TSupportedOS OS;
        TFormatGroup Group;
        const char* Description;
    };
    using enum TSupportedOS;
    using enum TFormatGroup;
    // The first fifteen rows are the ones with another system or group than pfAll and fgUnique.
    // The other twelve have those two values and are here for their descriptions.
    const TCase cases[] = {
        {"ani", pfWin, fgUnique, "Animated Cursor File"},
        {"dib", pfWin, fgUnique, "Windows DIB Image File"},
        {"emf", pfWin, fgUnique, "Windows Enhanced Metafile"},
        {"icns", pfMac, fgUnique, "Apple Icon Image"},
        {"j2c", pfAll, fgJpeg, "JPEG 2000 Core Image File"},
        {"j2k", pfAll, fgJpeg, "JPEG 2000 Core Image File"},
        {"jfif", pfAll, fgJpeg, "JPEG File Interchange Format"},
        {"jp2", pfAll, fgJpeg, "JPEG 2000 Core Image File"},
        {"jpc", pfAll, fgJpeg, "JPEG 2000 Core Image File"},
        {"jpe", pfAll, fgJpeg, "Joint Photographic Experts Group"},
        {"jpeg", pfAll, fgJpeg, "Joint Photographic Experts Group"},
        {"jpf", pfAll, fgJpeg, "JPEG 2000 Core Image File"},
        {"jpg", pfAll, fgJpeg, "Joint Photographic Experts Group"},
        {"wmf", pfWin, fgUnique, "Windows Metafile"},
        {"wmp", pfWin, fgUnique, "Windows Media Photo"},
        {"3fr", pfAll, fgUnique, "Hasselblad RAW Image File"},
        {"png", pfAll, fgUnique, "Portable Network Graphics"},
        {"heic", pfAll, fgUnique, "High Efficiency Image File Format"},
        {"heif", pfAll, fgUnique, "High Efficiency Image File Format"},
        {"tif", pfAll, fgUnique, "Tagged Image File Format"},
        {"tiff", pfAll, fgUnique, "Tagged Image File Format"},
        {"dcm", pfAll, fgUnique, "DICOM Image File"},
        {"dic", pfAll, fgUnique, "DICOM Image File"},
        {"dicom", pfAll, fgUnique, "DICOM Image File"},
        {"v2", pfAll, fgUnique, "DICOM Image File"},
        {"cr2", pfAll, fgUnique, "Canon Raw CIFF v2 Image File"},
        {"svg", pfAll, fgUnique, "Scalable Vector Graphics Image File"},
    };
    for (const TCase& c : cases) {
        const TSupportedImageType* row = Row(QString::fromLatin1(c.Extension));
        // Stops the test at a missing row, as the lines below read through the pointer.
        ASSERT_NE(row, nullptr) << c.Extension;
        EXPECT_EQ(row->OS, c.OS) << c.Extension;
        EXPECT_EQ(row->Group, c.Group) << c.Extension;
        EXPECT_EQ(row->Description, QString::fromLatin1(c.Description)) << c.Extension;
    }
    // Adds one for each row that differs in system or group: six bound to a system (ani, dib, emf,
    // icns, wmf, wmp) and nine JPEG names make 15. With those fifteen named above, no unlisted row
    // can differ unnoticed.
    int special = 0;
    for (const TSupportedImageType& type : SupportedImageTypes())
        special += type.OS != pfAll || type.Group != fgUnique;
    EXPECT_EQ(special, 15);
}

TEST(ImageTypesTable, DescriptionsAreLookedUpExactly)
{
    EXPECT_EQ(GetImageTypeDescription(QStringLiteral("png")), QStringLiteral("Portable Network Graphics"));
    // The lookup does not fold case, so PNG misses the png row and gets the fallback: the
    // extension in upper case followed by "file".
    EXPECT_EQ(GetImageTypeDescription(QStringLiteral("PNG")), QStringLiteral("PNG file"));
    EXPECT_EQ(GetImageTypeDescription(QStringLiteral("xyz")), QStringLiteral("XYZ file"));
}

TEST(ImageTypesTable, FamiliesFollowTheFirstRowIgnoringCase)
{
    // The result starts with the name as it was passed in, followed by the whole family in table
    // order, so jpg comes twice and the list has ten entries. A name that is fgUnique or not in
    // the table comes back alone.
    const QStringList jpegFamily = {"j2c", "j2k", "jfif", "jp2", "jpc", "jpe", "jpeg", "jpf", "jpg"};
    EXPECT_EQ(GetImageGroupExtensions(QStringLiteral("jpg")), QStringList{"jpg"} + jpegFamily);
    EXPECT_EQ(GetImageGroupExtensions(QStringLiteral("JFIF")), QStringList{"JFIF"} + jpegFamily);
    EXPECT_EQ(GetImageGroupExtensions(QStringLiteral("png")), QStringList{"png"});
    EXPECT_EQ(GetImageGroupExtensions(QStringLiteral("zzz")), QStringList{"zzz"});
}

// ---- The readable list ---------------------------------------------------------------

TEST(ImageTypesReadable, OneJpegNameMakesTheWholeFamilyReadable)
{
    // The decoder list names one JPEG extension and gets all nine, while png, being fgUnique,
    // brings in nothing else.
    const TSupportedImageTypes readable = BuildReadableImageTypes({"jpeg", "png"});
    EXPECT_EQ(ExtensionsOf(readable),
              (QStringList{"j2c", "j2k", "jfif", "jp2", "jpc", "jpe", "jpeg", "jpf", "jpg", "png"}));
    // The rows built here lose the table's system and group, so the JPEG names come out as
    // fgUnique although the table has them as fgJpeg.
    for (const TSupportedImageType& type : readable) {
        EXPECT_EQ(type.OS, TSupportedOS::pfAll);
        EXPECT_EQ(type.Group, TFormatGroup::fgUnique);
        EXPECT_EQ(type.Description, GetImageTypeDescription(type.Extension));
    }
}

TEST(ImageTypesReadable, UnknownAndWindowsOnlyExtensionsCountWhenRead)
{
    // Given in mixed order and with emf in two cases, the names come out lower case, sorted and
    // once each. What a decoder reports outweighs the table's pfWin, and xyz gets in without a row
    // there.
    const TSupportedImageTypes readable = BuildReadableImageTypes({"xyz", "emf", "wmf", "EMF"});
    EXPECT_EQ(ExtensionsOf(readable), (QStringList{"emf", "wmf", "xyz"}));
    EXPECT_EQ(readable.back().Description, QStringLiteral("XYZ file"));
    EXPECT_EQ(readable.front().Description, QStringLiteral("Windows Enhanced Metafile"));
    for (const TSupportedImageType& type : readable)
        EXPECT_TRUE(type.IsSupportedHere());
    EXPECT_TRUE(IsImageExtension(QStringLiteral("drawing.emf"), readable));
}

TEST(ImageTypesReadable, AnEmptyDecoderListReadsNothing)
{
    const TSupportedImageTypes readable = BuildReadableImageTypes({});
    EXPECT_TRUE(readable.empty());
    EXPECT_FALSE(IsImageExtension(QStringLiteral("photo.jpg"), readable));
}

TEST(ImageTypesReadable, NamesAreTestedByTheirLastExtension)
{
    // gz is in the list so that archive.tar.gz and archive.gz.tar can show that the last extension
    // decides.
    const TSupportedImageTypes readable = BuildReadableImageTypes({"jpeg", "png", "gz"});
    // A name without a dot is taken as an extension itself, so JPG passes and photo fails because
    // no decoder lists it. A dot in a folder name does not count, and a trailing dot leaves an
    // empty extension.
    const struct
    {
        const char* Name;
        bool Image;
    } cases[] = {
        {"photo.JPG", true},        {"/a/b/photo.jpeg", true}, {"JPG", true},          {"jpg", true},
        {"photo", false},           {".png", true},            {"archive.tar.gz", true}, {"archive.gz.tar", false},
        {"/a.png/photo", false},    {"photo.", false},         {"photo.txt", false},   {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsImageExtension(QString::fromUtf8(c.Name), readable), c.Image) << c.Name;
}

TEST(ImageTypesReadable, ThisSystemReadsWhatItsDecodersRead)
{
    // The codecs are registered before the list is asked for, so that their formats can be in it.
    RegisterImageCodecs();
    const TSupportedImageTypes& readable = GetImageExtensions();
    // Equal addresses show that both calls hand out one shared list, not a new one per call.
    EXPECT_EQ(&readable, &GetImageExtensions());
    const QStringList extensions = ExtensionsOf(readable);
    for (const char* ext : {"jpg", "jpeg", "jfif", "png", "gif", "bmp", "webp", "tif", "tiff", "cr2", "nef", "dng"})
        EXPECT_TRUE(extensions.contains(QString::fromLatin1(ext))) << ext;
    // Whether heic is expected depends on libheif having an HEVC decoder, so the test holds on
    // systems with and without one. The library is initialised first so that its decoders are
    // loaded when asked.
    heif_init(nullptr);
    EXPECT_EQ(extensions.contains(QStringLiteral("heic")), heif_have_decoder_for_format(heif_compression_HEVC) != 0);
    EXPECT_TRUE(IsImageExtension(QStringLiteral("/photos/IMG_0001.JPG")));
    EXPECT_TRUE(IsImageExtension(QStringLiteral("/photos/DSC_0001.NEF")));
    EXPECT_FALSE(IsImageExtension(QStringLiteral("/photos/notes.txt")));
    EXPECT_FALSE(IsImageExtension(QStringLiteral("/photos/photo")));
    EXPECT_TRUE(std::is_sorted(extensions.begin(), extensions.end()));
}

TEST(ImageTypesReadable, TheQuickTestRulesOutOnlyWhatNoDecoderReads)
{
    // Goes through the whole readable list in both cases: a wrong no from the quick test would
    // hide a file that can be read.
    for (const TSupportedImageType& type : GetImageExtensions()) {
        EXPECT_TRUE(MayBeImageExtension("/p/a." + type.Extension)) << type.Extension.toStdString();
        EXPECT_TRUE(MayBeImageExtension("/p/A." + type.Extension.toUpper())) << type.Extension.toStdString();
    }
    // The last two names have a non-ASCII letter in the extension (the two bytes are an e with an
    // acute accent in UTF-8) and an extension far longer than those in the table.
    const std::pair<const char*, bool> cases[] = {
        {"/p/photo.JPG", true},  {"JPG", true},           {".png", true},         {"/p/notes.txt", false},
        {"/p/data.bin", false},  {"/p/photo", false},     {"/a.png/photo", false}, {"/p/photo.", false},
        {"/p/a.j\xc3\xa9pg", false}, {"/p/a.jpgggggggggggggggggg", false},
    };
    for (const auto& [name, image] : cases) {
        EXPECT_EQ(MayBeImageExtension(QString::fromUtf8(name)), image) << name;
        // Checked in one direction only. A quick yes means no more than maybe, so it is not
        // compared with the full test.
        if (!image) {
            EXPECT_FALSE(IsImageExtension(QString::fromUtf8(name))) << name;
        }
    }
}
