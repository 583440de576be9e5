/*
 * Decides from a file name or extension whether a picture format can be read, and supplies each
 * format's description and group. A fixed table feeds SupportedImageTypes; BuildReadableImageTypes
 * joins the system's extensions with the table formats that have a codec, and the result is held
 * in one static that GetImageExtensions and the one-argument IsImageExtension share.
 * MayBeImageExtension answers a looser question from a set of its own, built without asking for
 * codecs. These statics are filled on first use and never refreshed, so whatever affects their
 * content has to be in place before the first call; RegisterImageCodecs forces the readable one
 * early.
 */
#include "uImageTypes.h"

#include "Common.ImageDecoders.Linux.h"
#include "Common.ImageLoader.h"
#include "Common.TranslationSupport.h"
#include "uPlatformUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>

#include <algorithm>

namespace {

// Plain literals keep the table free of QString construction; SupportedImageTypes turns the rows
// into TSupportedImageType once, in the same order.
struct TImageTypeRow
{
    // Lower case and without a dot in every row. New rows must keep to this, since
    // GetImageTypeDescription and the candidate set of MayBeImageExtension use the text exactly as
    // written here.
    const char* Extension;
    // Copied into SupportedImageTypes but not consulted when the readable list is built: a pfWin
    // row such as "ani" is listed wherever a codec for it is reported.
    TSupportedOS OS;
    // Rows sharing a value other than fgUnique are expanded together by GetImageGroupExtensions.
    // The group is set by hand per row: "jpg" and "jp2" are fgJpeg, while "jps", "jxl" and "jxr"
    // stand alone.
    TFormatGroup Group;
    // English text that GetImageTypeDescription hands out as it is, without passing it to
    // Translate.
    const char* Description;
};

// clang-format off
const TImageTypeRow ImageTypeRows[] = {
    {"3fr", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Hasselblad RAW Image File"},
    {"ai", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Adobe Illustrator Artwork"},
    {"ani", TSupportedOS::pfWin, TFormatGroup::fgUnique, "Animated Cursor File"},
    {"apng", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Animated Portable Network Graphics"},
    {"ari", TSupportedOS::pfAll, TFormatGroup::fgUnique, "ARRIRAW Image File"},
    {"arw", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Sony Alpha RAW Image File"},
    {"astc", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Adaptive Scalable Texture Compression Image File"},
    {"avci", TSupportedOS::pfAll, TFormatGroup::fgUnique, "AVC Image File"},
    {"avcs", TSupportedOS::pfAll, TFormatGroup::fgUnique, "AVC Image Sequence File"},
    {"avif", TSupportedOS::pfAll, TFormatGroup::fgUnique, "AV1 Image File Format"},
    {"avifs", TSupportedOS::pfAll, TFormatGroup::fgUnique, "AV1 Image Sequence File"},
    {"axr", TSupportedOS::pfAll, TFormatGroup::fgUnique, "AXR Image File"},
    {"bay", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Casio RAW Image File"},
    {"bmp", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Bitmap Image File"},
    {"bw", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Silicon Graphics Black and White Image File"},
    {"cap", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Phase One RAW Image File"},
    {"cdr", TSupportedOS::pfAll, TFormatGroup::fgUnique, "CorelDRAW Image File"},
    {"cin", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Cineon Image File"},
    {"cpt", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Corel Photo-Paint Image File"},
    {"cr2", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Canon Raw CIFF v2 Image File"},
    {"cr3", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Canon Raw v3 Image File"},
    {"crw", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Canon Raw CIFF Image File"},
    {"cur", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Cursor Image File"},
    {"dcm", TSupportedOS::pfAll, TFormatGroup::fgUnique, "DICOM Image File"},
    {"dcr", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Kodak RAW Image File"},
    {"dcs", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Kodak DCS RAW Image File"},
    {"dcx", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Multi-Page PCX Image File"},
    {"dds", TSupportedOS::pfAll, TFormatGroup::fgUnique, "DirectDraw Surface Image File"},
    {"dib", TSupportedOS::pfWin, TFormatGroup::fgUnique, "Windows DIB Image File"},
    {"dic", TSupportedOS::pfAll, TFormatGroup::fgUnique, "DICOM Image File"},
    {"dicom", TSupportedOS::pfAll, TFormatGroup::fgUnique, "DICOM Image File"},
    {"djvu", TSupportedOS::pfAll, TFormatGroup::fgUnique, "DjVu Image File"},
    {"dng", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Digital Negative Image File"},
    {"drf", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Kodak DRF RAW Image File"},
    {"dxo", TSupportedOS::pfAll, TFormatGroup::fgUnique, "DxO RAW Image File"},
    {"eip", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Phase One EIP RAW Image File"},
    {"emf", TSupportedOS::pfWin, TFormatGroup::fgUnique, "Windows Enhanced Metafile"},
    {"erf", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Epson RAW Image File"},
    {"exif", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Exchangeable Image File Format"},
    {"exr", TSupportedOS::pfAll, TFormatGroup::fgUnique, "OpenEXR Image File"},
    {"fff", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Hasselblad FFF RAW Image File"},
    {"fits", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Flexible Image Transport System File"},
    {"gif", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Graphics Interchange Format"},
    {"hdp", TSupportedOS::pfAll, TFormatGroup::fgUnique, "HD Photo Image File"},
    {"heic", TSupportedOS::pfAll, TFormatGroup::fgUnique, "High Efficiency Image File Format"},
    {"heics", TSupportedOS::pfAll, TFormatGroup::fgUnique, "High Efficiency Image Sequence File"},
    {"heif", TSupportedOS::pfAll, TFormatGroup::fgUnique, "High Efficiency Image File Format"},
    {"heifs", TSupportedOS::pfAll, TFormatGroup::fgUnique, "High Efficiency Image Sequence File"},
    {"hif", TSupportedOS::pfAll, TFormatGroup::fgUnique, "High Efficiency Image File Format"},
    {"icns", TSupportedOS::pfMac, TFormatGroup::fgUnique, "Apple Icon Image"},
    {"ico", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Icon Image File"},
    {"icon", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Icon Image File"},
    {"iff", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Interchange File Format Image File"},
    {"iiq", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Phase One IIQ RAW Image File"},
    {"j2c", TSupportedOS::pfAll, TFormatGroup::fgJpeg, "JPEG 2000 Core Image File"},
    {"j2k", TSupportedOS::pfAll, TFormatGroup::fgJpeg, "JPEG 2000 Core Image File"},
    {"jfif", TSupportedOS::pfAll, TFormatGroup::fgJpeg, "JPEG File Interchange Format"},
    {"jp2", TSupportedOS::pfAll, TFormatGroup::fgJpeg, "JPEG 2000 Core Image File"},
    {"jpc", TSupportedOS::pfAll, TFormatGroup::fgJpeg, "JPEG 2000 Core Image File"},
    {"jpe", TSupportedOS::pfAll, TFormatGroup::fgJpeg, "Joint Photographic Experts Group"},
    {"jpeg", TSupportedOS::pfAll, TFormatGroup::fgJpeg, "Joint Photographic Experts Group"},
    {"jpf", TSupportedOS::pfAll, TFormatGroup::fgJpeg, "JPEG 2000 Core Image File"},
    {"jpg", TSupportedOS::pfAll, TFormatGroup::fgJpeg, "Joint Photographic Experts Group"},
    {"jps", TSupportedOS::pfAll, TFormatGroup::fgUnique, "JPEG Stereo Image File"},
    {"jxl", TSupportedOS::pfAll, TFormatGroup::fgUnique, "JPEG XL Image File"},
    {"jxr", TSupportedOS::pfAll, TFormatGroup::fgUnique, "JPEG XR Image File"},
    {"k25", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Kodak K25 RAW Image File"},
    {"kdc", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Kodak KDC RAW Image File"},
    {"ktx", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Khronos Texture Image File"},
    {"mef", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Mamiya RAW Image File"},
    {"mos", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Leaf RAW Image File"},
    {"mng", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Multiple-image Network Graphics"},
    {"mpo", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Multi Picture Object File"},
    {"mrw", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Minolta RAW Image File"},
    {"nef", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Nikon Electronic Format RAW Image File"},
    {"nrw", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Nikon RAW Image File"},
    {"orf", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Olympus RAW Image File"},
    {"ori", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Olympus ORI RAW Image File"},
    {"pbm", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Portable Bitmap Image File"},
    {"pct", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Macintosh PICT Image File"},
    {"pcd", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Kodak Photo CD Image File"},
    {"pcx", TSupportedOS::pfAll, TFormatGroup::fgUnique, "PC Paintbrush Image File"},
    {"pdd", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Adobe PhotoDeluxe Image File"},
    {"pef", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Pentax RAW Image File"},
    {"pgm", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Portable Graymap Image File"},
    {"pic", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Macintosh PICT Image File"},
    {"pict", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Macintosh PICT Image File"},
    {"png", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Portable Network Graphics"},
    {"pnm", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Portable Anymap Image File"},
    {"pns", TSupportedOS::pfAll, TFormatGroup::fgUnique, "PNG Stereo Image File"},
    {"ppm", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Portable Pixmap Image File"},
    {"psb", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Adobe Photoshop Large Document"},
    {"psd", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Adobe Photoshop Document"},
    {"psp", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Paint Shop Pro Image File"},
    {"ptx", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Pentax PTX RAW Image File"},
    {"pvr", TSupportedOS::pfAll, TFormatGroup::fgUnique, "PowerVR Texture Image File"},
    {"pxn", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Logitech RAW Image File"},
    {"qtif", TSupportedOS::pfAll, TFormatGroup::fgUnique, "QuickTime Image File"},
    {"raf", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Fujifilm RAW Image File"},
    {"raw", TSupportedOS::pfAll, TFormatGroup::fgUnique, "RAW Image File"},
    {"rgb", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Silicon Graphics RGB Image File"},
    {"rle", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Run-Length Encoded Bitmap Image File"},
    {"rw2", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Panasonic RAW Image File"},
    {"rwl", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Leica RAW Image File"},
    {"sgi", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Silicon Graphics Image File"},
    {"sid", TSupportedOS::pfAll, TFormatGroup::fgUnique, "MrSID Image File"},
    {"sr2", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Sony SR2 RAW Image File"},
    {"srf", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Sony SRF RAW Image File"},
    {"srw", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Samsung RAW Image File"},
    {"svg", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Scalable Vector Graphics Image File"},
    {"svgz", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Compressed Scalable Vector Graphics Image File"},
    {"tga", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Truevision Targa Image File"},
    {"tif", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Tagged Image File Format"},
    {"tiff", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Tagged Image File Format"},
    {"v2", TSupportedOS::pfAll, TFormatGroup::fgUnique, "DICOM Image File"},
    {"wbmp", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Wireless Bitmap Image File"},
    {"wdp", TSupportedOS::pfAll, TFormatGroup::fgUnique, "HD Photo Image File"},
    {"webp", TSupportedOS::pfAll, TFormatGroup::fgUnique, "WebP Image File"},
    {"wmf", TSupportedOS::pfWin, TFormatGroup::fgUnique, "Windows Metafile"},
    {"wmp", TSupportedOS::pfWin, TFormatGroup::fgUnique, "Windows Media Photo"},
    {"x3f", TSupportedOS::pfAll, TFormatGroup::fgUnique, "Sigma X3F RAW Image File"},
    {"xcf", TSupportedOS::pfAll, TFormatGroup::fgUnique, "GIMP Image File"},
    {"xpm", TSupportedOS::pfAll, TFormatGroup::fgUnique, "X PixMap Image File"},
    {"xwd", TSupportedOS::pfAll, TFormatGroup::fgUnique, "X Window Dump Image File"},
    {"yuv", TSupportedOS::pfAll, TFormatGroup::fgUnique, "YUV Image File"},
};
// clang-format on

char16_t AsciiLower(char16_t C)
{
    // Only A to Z move, by 32: "J" (0x4A) becomes "j" (0x6A). Every other code unit passes
    // unchanged, so the result does not depend on locale or Unicode case tables.
    return C >= u'A' && C <= u'Z' ? char16_t(C + (u'a' - u'A')) : C;
}

// Folds one code unit at a time, so the length never changes. It gives the key under which
// extensions are compared and de-duplicated while the lists are built.
QString AsciiLower(const QString& Text)
{
    // The copy shares its data with Text until the loop below asks for writable access and
    // detaches it, which leaves the caller's string untouched.
    QString result = Text;
    for (QChar& c : result)
        c = QChar(AsciiLower(c.unicode()));
    return result;
}

// Sort order for the readable list. Spellings that differ only in ASCII case count as equivalent,
// so a list holding both would have no fixed order between them; BuildReadableImageTypes drops
// such pairs before sorting.
bool AsciiLess(const QString& A, const QString& B)
{
    return AsciiLower(A) < AsciiLower(B);
}

// The extension of the name with its dot, after the last "/"; empty when none.
QString ExtensionWithDot(const QString& FileName)
{
    // Both searches give -1 when nothing is found. The dot < 0 test is therefore needed by itself:
    // with neither a dot nor a slash, -1 < -1 is false and the name would pass as its own
    // extension.
    const qsizetype dot = FileName.lastIndexOf(u'.');
    // A dot before the last slash belongs to a folder: in "a.b/c" the dot is at 1 and the slash at
    // 3, so there is no extension. In ".png" the dot is at 0 and the slash at -1, so the whole
    // name is the extension.
    if (dot < 0 || dot < FileName.lastIndexOf(u'/'))
        return {};
    return FileName.mid(dot);
}

// The extension IsImageExtension tests, before its case is folded.
QStringView TestedExtensionView(const QString& FileName)
{
    // Must pick the same characters as TestedExtension, or MayBeImageExtension would answer
    // differently on its two paths. The view points into FileName, so it is valid only while that
    // string lives and is unchanged.
    const qsizetype dot = FileName.lastIndexOf(u'.');
    QStringView ext = FileName;
    if (dot >= 0 && dot >= FileName.lastIndexOf(u'/'))
        ext = ext.mid(dot);
    // A name without an extension is tested whole, so a bare "png" works like "photo.png". A name
    // ending in a dot gives an empty view.
    return ext.startsWith(u'.') ? ext.mid(1) : ext;
}

// The extension IsImageExtension tests: lower case, without the leading dot.
QString TestedExtension(const QString& FileName)
{
    // This is Unicode lower-casing, wider than AsciiLower: the Kelvin sign U+212A becomes a plain
    // "k". FoldAsciiInto refuses such text, so that this function decides it.
    QString ext = ExtensionWithDot(FileName).toLower();
    // Reached for a name with no dot in its last part. It lets callers pass a bare extension such
    // as "PNG", which is then tested as "png".
    if (ext.isEmpty())
        ext = FileName.toLower();
    if (ext.startsWith(u'.'))
        ext.remove(0, 1);
    return ext;
}

// The readable list with the set of its extensions supported here.
struct TReadableImageTypes
{
    // Sorted by extension without regard to ASCII case, as BuildReadableImageTypes returns it.
    TSupportedImageTypes Types;
    // Derived from Types in the same initialiser, so the two cannot drift apart. It spares
    // IsImageExtension a walk over the list for each file name.
    QSet<QString> Extensions;
};

// The language guarantees that a local static is initialised once even when several threads arrive
// together; the others wait for the first. That first call bears the cost of querying the system
// and the codecs, later ones only return the reference.
const TReadableImageTypes& ReadableImageTypes()
{
    static const TReadableImageTypes readable = [] {
        TReadableImageTypes result;
        result.Types = BuildReadableImageTypes(GetSystemImageExtensions());
        for (const TSupportedImageType& type : result.Types)
            if (type.IsSupportedHere())
                result.Extensions.insert(type.Extension);
        return result;
    }();
    return readable;
}

} // namespace

// Built on first call and constant afterwards, so references to it and its entries can be held.
// This is the full table, not what can be read here; GetImageExtensions gives that.
const TSupportedImageTypes& SupportedImageTypes()
{
    static const TSupportedImageTypes table = [] {
        TSupportedImageTypes types;
        for (const TImageTypeRow& row : ImageTypeRows)
            types.push_back({QString::fromLatin1(row.Extension), row.OS, row.Group,
                             QString::fromLatin1(row.Description)});
        return types;
    }();
    return table;
}

// Compares Ext exactly, without folding case. With no match the text is made from the extension:
// "xbm" has no row and yields "XBM", a space and the translated word "file".
QString GetImageTypeDescription(const QString& Ext)
{
    for (const TSupportedImageType& type : SupportedImageTypes())
        if (type.Extension == Ext)
            return type.Description;
    return Ext.toUpper() + u' ' + Translate(QStringLiteral("file"));
}

// Ext comes first in the caller's spelling, followed by every member of its group, Ext's own row
// included. "jpg" therefore gives ten entries, itself plus the nine fgJpeg rows, with "jpg" twice;
// callers needing distinct values must filter, as BuildReadableImageTypes does.
QStringList GetImageGroupExtensions(const QString& Ext)
{
    QStringList result{Ext};
    const TSupportedImageTypes& table = SupportedImageTypes();
    const QString key = AsciiLower(Ext);
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const TSupportedImageType& Type) { return AsciiLower(Type.Extension) == key; });
    // The end test must come first because row is dereferenced after it. fgUnique must leave here
    // too: it marks the absence of a group, and the loop below would otherwise return all the
    // fgUnique rows as one family.
    if (row == table.end() || row->Group == TFormatGroup::fgUnique)
        return result;
    for (const TSupportedImageType& type : table)
        if (type.Group == row->Group)
            result << type.Extension;
    return result;
}

// Collects from two sources, widens each extension to its group, drops repeats, sorts, then
// attaches descriptions. One readable member is enough to list its whole group: a codec for "jpeg"
// alone also brings in "jpg", "jfif" and "jp2".
TSupportedImageTypes BuildReadableImageTypes(const QStringList& SystemExtensions)
{
    QStringList list;
    QSet<QString> seen;  // ASCII lower case
    // The folded form is only the key; the list keeps the first spelling met. This also removes
    // the repeated entry that GetImageGroupExtensions returns for a grouped extension.
    auto add = [&](const QStringList& Extensions) {
        for (const QString& extension : Extensions)
            if (!seen.contains(AsciiLower(extension))) {
                seen.insert(AsciiLower(extension));
                list << extension;
            }
    };
    // The system's extensions go first, so their spelling wins over the table's. They need no row
    // in the table: an unknown one is added alone.
    for (const QString& extension : SystemExtensions)
        add(GetImageGroupExtensions(extension));
    for (const TSupportedImageType& type : SupportedImageTypes())
        if (HasImageCodec(type.Extension))
            add(GetImageGroupExtensions(type.Extension));
    // The two sources arrive in mixed order. As no two entries are equal under AsciiLess by now,
    // the sorted result is fully determined although std::sort is not stable.
    std::sort(list.begin(), list.end(), AsciiLess);

    TSupportedImageTypes result;
    result.reserve(std::size_t(list.size()));
    // The entries do not carry over the table's OS or group: even "jpg" is fgUnique here, since
    // its group has already been expanded. Code that needs the real group has to ask
    // SupportedImageTypes or GetImageGroupExtensions.
    for (const QString& extension : list)
        result.push_back({extension, TSupportedOS::pfAll, TFormatGroup::fgUnique, GetImageTypeDescription(extension)});
    return result;
}

// Returns a reference to the shared list, not a copy; the first call triggers the whole build.
const TSupportedImageTypes& GetImageExtensions()
{
    return ReadableImageTypes().Types;
}

// Judges by name only and never opens the file. If the readable list does not exist yet, this call
// builds it and pays for the codec queries.
bool IsImageExtension(const QString& FileName)
{
    return ReadableImageTypes().Extensions.contains(TestedExtension(FileName));
}

// Works on the caller's list alone and does not touch the shared static, at the price of a linear
// search. An empty list gives false.
bool IsImageExtension(const QString& FileName, const TSupportedImageTypes& Readable)
{
    const QString ext = TestedExtension(FileName);
    return std::any_of(Readable.begin(), Readable.end(), [&](const TSupportedImageType& Type) {
        return Type.IsSupportedHere() && Type.Extension == ext;
    });
}

// A cheap first filter: true means only that the extension is known to some source, not that it
// can be read, which IsImageExtension decides. Neither the OS column nor HasImageCodec is
// consulted, so "ani" is a candidate on every platform.
bool MayBeImageExtension(const QString& FileName)
{
    // Filled on the first call and then fixed, so library paths added to the application later are
    // not searched.
    static const QSet<QString> candidates = [] {
        QSet<QString> result;
        for (const TSupportedImageType& type : SupportedImageTypes())
            result.insert(type.Extension);
        // The formats QImageReader reads without a plugin.
        for (const char* builtIn : {"bmp", "pbm", "pgm", "png", "ppm", "xbm", "xpm"})
            result.insert(QString::fromLatin1(builtIn));
        // Read from the plugins' metadata: loading them would pull in the
        // libraries they link.
        const auto addKeys = [&result](const QJsonObject& AMetaData) {
            // A missing key or a value of another type turns into an empty object or array at each
            // step, so a plugin without "Keys" adds nothing and needs no special case.
            const QJsonArray keys = AMetaData.value(QLatin1String("MetaData")).toObject().value(QLatin1String("Keys")).toArray();
            // Lower-cased because both lookups below use a lower-case key.
            for (const QJsonValue& key : keys)
                result.insert(key.toString().toLower());
        };
        for (const QString& folder : QCoreApplication::libraryPaths()) {
            const QDir formats(folder + QStringLiteral("/imageformats"));
            // A folder that does not exist gives an empty list. Every file is tried, and one that
            // is not a Qt plugin has empty metadata and contributes no keys.
            for (const QString& file : formats.entryList(QDir::Files))
                addKeys(QPluginLoader(formats.filePath(file)).metaData());
        }
        // Plugins linked into the program have no file in those folders, so they have to be asked
        // separately.
        for (const QStaticPlugin& plugin : QPluginLoader::staticPlugins())
            addKeys(plugin.metaData());
        // The extensions of the program's own decoders are added on top of Qt's, without testing
        // here whether a decoder is available.
        for (const char* extension : ImageDecoders::HeifHevcExtensions)
            result.insert(QString::fromLatin1(extension));
        for (const char* extension : ImageDecoders::HeifAv1Extensions)
            result.insert(QString::fromLatin1(extension));
        for (const QString& extension : ImageDecoders::RawExtensions())
            result.insert(extension.toLower());
        return result;
    }();
    // Sixteen code units on the stack spare the usual short extension a copy on the heap. The
    // folded string refers to this buffer and so may only be used inside this function.
    char16_t buffer[16];
    if (const auto folded = FoldAsciiInto(TestedExtensionView(FileName), buffer))
        return candidates.contains(*folded);
    // Reached when the text is longer than 16 units, such as a long name without a dot, or holds a
    // non-ASCII character. For plain ASCII both paths produce the same key, so only the cost
    // differs.
    return candidates.contains(TestedExtension(FileName));
}

// Folds to upper or lower case as AUpper says. The returned string does not own its characters: it
// refers to ABuffer and must not outlive it or be used after the buffer is rewritten. An empty
// text gives an empty string, not nullopt, so callers can tell it from a refusal.
std::optional<QString> FoldAsciiInto(QStringView AText, std::span<char16_t> ABuffer, bool AUpper)
{
    // A text exactly as long as the buffer is accepted, since no terminating zero is written; 16
    // units fit a buffer of 16.
    if (static_cast<std::size_t>(AText.size()) > ABuffer.size())
        return std::nullopt;
    for (qsizetype i = 0; i < AText.size(); ++i) {
        char16_t c = AText[i].unicode();
        // Outside ASCII, case is not a fixed offset, so the caller must take a Unicode path
        // instead. The units before this one have already been written, which means the buffer's
        // content is meaningless after nullopt.
        if (c >= 0x80)
            return std::nullopt;
        if (AUpper && c >= u'a' && c <= u'z')
            c = char16_t(c - (u'a' - u'A'));
        else if (!AUpper && c >= u'A' && c <= u'Z')
            c = char16_t(c + (u'a' - u'A'));
        ABuffer[static_cast<std::size_t>(i)] = c;
    }
    // QChar wraps a single 16-bit unit, which is what lets the buffer be viewed as QChar. The
    // length is passed explicitly because the data is not zero-terminated.
    return QString::fromRawData(reinterpret_cast<const QChar*>(ABuffer.data()), AText.size());
}

// Works purely by side effect: asking for the list makes its static run GetSystemImageExtensions
// and HasImageCodec, and the result is ignored. Calling it at a chosen moment keeps that delay out
// of the first IsImageExtension; repeated calls do no further work.
void RegisterImageCodecs()
{
    GetImageExtensions();
}
