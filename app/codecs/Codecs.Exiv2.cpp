/*
 * Reads the metadata of a picture through Exiv2 and reduces it to a short list of named texts.
 * ReadMetadataTags fills a TMetadataSet, from the file itself or from the blocks the HEIF reader
 * extracts, and TagsOf then looks up each row of TagSources in it. Values pass through ExifText,
 * XmpText or Text, which turn them into trimmed text; an empty text counts as no value and sends
 * the search to the next source. Exiv2 is set up once per process, before the first read, with a
 * lock its XMP parser shares between threads.
 */
#include "Codecs.Module.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <exiv2/exiv2.hpp>

#include <array>
#include <mutex>

namespace Codecs::Inside {

namespace {

// ---- Tables -----------------------------------------------------------------

// Where each tag is read, the first source with a value winning.
struct TTagSource
{
    const char* Name;
    // Used from the front: the search in TagsOf stops at the first null, so a key placed after one
    // would never be read.
    std::array<const char*, 3> Keys;  // Exiv2 keys; unused places are null
};

const TTagSource TagSources[] = {
    {"make", {"Exif.Image.Make", "Xmp.tiff.Make", nullptr}},
    {"model", {"Exif.Image.Model", "Xmp.tiff.Model", nullptr}},
    {"orientation", {"Exif.Image.Orientation", "Xmp.tiff.Orientation", nullptr}},
    {"artist", {"Exif.Image.Artist", "Xmp.tiff.Artist", nullptr}},
    {"creator", {"Xmp.dc.creator", "Iptc.Application2.Byline", nullptr}},
    {"createdate", {"Xmp.xmp.CreateDate", "Exif.Photo.DateTimeDigitized", nullptr}},
    {"datecreated", {"Xmp.photoshop.DateCreated", "Exif.Photo.DateTimeOriginal", nullptr}},
    {"rights", {"Xmp.dc.rights", "Exif.Image.Copyright", "Iptc.Application2.Copyright"}},
    {"title", {"Xmp.dc.title", "Iptc.Application2.ObjectName", nullptr}},
    {"description", {"Xmp.dc.description", "Exif.Image.ImageDescription", "Iptc.Application2.Caption"}},
    {"subject", {"Xmp.dc.subject", "Iptc.Application2.Keywords", nullptr}},
    {"lastkeywordxmp", {"Xmp.MicrosoftPhoto.LastKeywordXMP", nullptr, nullptr}},
};

// ---- Exiv2 set-up -------------------------------------------------------------

std::recursive_mutex& XmpLock()
{
    // Made on first use and shared by all threads. Being recursive, it lets a thread that already
    // holds it lock it again without blocking itself.
    static std::recursive_mutex lock;
    return lock;
}

// The callback given to XmpParser::initialize: Exiv2 calls it with true before it enters its XMP
// toolkit and with false afterwards.
void LockXmp(void*, bool Lock)
{
    if (Lock)
        XmpLock().lock();
    else
        XmpLock().unlock();
}

// ---- Values as text -----------------------------------------------------------

QString Text(const std::string& Value)
{
    // Exif text may be padded with blanks or hold several parts split by NULs.
    QStringList parts;
    // The size is passed along because the value may contain NULs, at which a plain C string would
    // end. "Ann", NUL, " Bob ", NUL becomes "Ann, Bob"; blanks alone become an empty text.
    for (const QString& part : QString::fromUtf8(Value.data(), qsizetype(Value.size())).split(QChar(0)))
        if (!part.trimmed().isEmpty())
            parts << part.trimmed();
    return parts.join(QStringLiteral(", "));
}

// "2021:05:01 10:00:00" as XMP writes it: "2021-05-01T10:00:00".
QString ExifDateAsXmp(const QString& Value)
{
    // Anchored at both ends, so only a complete date with time is rewritten. Anything else, such
    // as "2021:05:01" alone, is returned unchanged.
    static const QRegularExpression date(QStringLiteral("^(\\d{4}):(\\d{2}):(\\d{2}) (\\d{2}:\\d{2}:\\d{2})$"));
    const QRegularExpressionMatch m = date.match(Value);
    if (!m.hasMatch())
        return Value;
    return m.captured(1) + u'-' + m.captured(2) + u'-' + m.captured(3) + u'T' + m.captured(4);
}

// Integer types give their first number only, so an orientation of 6 is "6" and a value of three
// numbers shows just the first. Everything else is read as text, with dates brought into the XMP
// form so that both sources of a date tag look alike.
QString ExifText(const Exiv2::Exifdatum& Datum)
{
    switch (Datum.typeId()) {
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
        return Datum.count() > 0 ? QString::number(Datum.toLong(0)) : QString();
    default:
        return ExifDateAsXmp(Text(Datum.toString()));
    }
}

// Joins all parts of a value with ", ". A title with "Haus" for de-DE and "House" as x-default
// becomes "House, Haus". A value of another kind than the three tested gives an empty text.
QString XmpText(const Exiv2::Xmpdatum& Datum)
{
    const Exiv2::Value& value = Datum.value();
    QStringList items;
    if (const auto* alt = dynamic_cast<const Exiv2::LangAltValue*>(&value)) {
        // The default language first, the others in their order.
        const auto def = alt->value_.find("x-default");
        if (def != alt->value_.end())
            items << Text(def->second);
        for (auto it = alt->value_.begin(); it != alt->value_.end(); ++it)
            if (it != def)
                items << Text(it->second);
    } else if (const auto* array = dynamic_cast<const Exiv2::XmpArrayValue*>(&value)) {
        for (long i = 0; i < array->count(); ++i)
            items << Text(array->toString(i));
    } else if (dynamic_cast<const Exiv2::XmpTextValue*>(&value)) {
        items << Text(value.toString());
    }
    // Also removes texts that are empty but not null, as QString compares the two as equal;
    // otherwise the result would hold stray commas.
    items.removeAll(QString());
    return items.join(QStringLiteral(", "));
}

// ---- Reading --------------------------------------------------------------------

struct TMetadataSet
{
    Exiv2::ExifData Exif;
    Exiv2::IptcData Iptc;
    Exiv2::XmpData Xmp;
};

void ReadHeifBlocks(const QString& Path, TMetadataSet& Set)
{
    // The Exif block already starts at its TIFF header, where ExifParser expects it. Iptc stays
    // empty on this path, so those sources find nothing for HEIF pictures.
    const ImageDecoders::THeifMetadataBlocks blocks = ReadHeifMetadata(Path);
    if (!blocks.Exif.isEmpty())
        Exiv2::ExifParser::decode(Set.Exif, reinterpret_cast<const Exiv2::byte*>(blocks.Exif.constData()),
                                  static_cast<std::uint32_t>(blocks.Exif.size()));
    for (const QByteArray& packet : blocks.Xmp)
        Exiv2::XmpParser::decode(Set.Xmp, packet.toStdString());
}

void ReadFile(const QString& Path, TMetadataSet& Set)
{
    // A FileIo, so that a name is never taken for an address to fetch.
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(QFile::encodeName(Path).toStdString()));
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(std::move(io));
    if (!image.get())
        return;
    image->readMetadata();
    // Copied out, because the image and the data it refers to are gone when this function returns.
    Set.Exif = image->exifData();
    Set.Iptc = image->iptcData();
    Set.Xmp = image->xmpData();
}

// The text of one source, chosen by the family its key starts with; empty when the picture lacks
// it.
QString SourceText(const TMetadataSet& Set, const std::string& Key)
{
    if (Key.rfind("Exif.", 0) == 0) {
        const auto it = Set.Exif.findKey(Exiv2::ExifKey(Key));
        return it == Set.Exif.end() ? QString() : ExifText(*it);
    }
    if (Key.rfind("Iptc.", 0) == 0) {
        // A repeatable dataset (keywords) is one value per dataset.
        QStringList items;
        for (const Exiv2::Iptcdatum& datum : Set.Iptc)
            if (datum.key() == Key)
                items << Text(datum.toString());
        items.removeAll(QString());
        return items.join(QStringLiteral(", "));
    }
    // Keys are compared as text, so no XmpKey has to be built, which would throw for a prefix
    // Exiv2 does not know.
    for (const Exiv2::Xmpdatum& datum : Set.Xmp)
        if (datum.key() == Key)
            return XmpText(datum);
    return {};
}

std::vector<TMetadataTag> TagsOf(const TMetadataSet& Set)
{
    std::vector<TMetadataTag> tags;
    for (const TTagSource& source : TagSources)
        for (const char* key : source.Keys) {
            if (!key)
                break;
            const QString text = SourceText(Set, key);
            if (!text.isEmpty()) {
                tags.push_back({QString::fromLatin1(source.Name), text});
                break;
            }
        }
    return tags;
}

} // namespace

void InitializeImageMetadata()
{
    // Setting up the XMP parser is not itself guarded by the lock it installs, so call_once makes
    // threads that arrive together wait until it is complete.
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(LockXmp, nullptr);
    });
}

std::vector<TMetadataTag> ReadMetadataTags(const QString& Path, bool Heif)
{
    // Called before each read, so no caller has to remember the set-up; after the first time it
    // costs next to nothing.
    InitializeImageMetadata();
    TMetadataSet set;
    try {
        if (Heif)
            ReadHeifBlocks(Path, set);
        else
            ReadFile(Path, set);
        // Inside the try as well, since looking up keys and converting values can throw too; the
        // result is then an empty list and not a partial one.
        return TagsOf(set);
    } catch (const std::exception&) {
        // Metadata that cannot be read is no metadata; the picture may still decode.
        return {};
    }
}

} // namespace Codecs::Inside
