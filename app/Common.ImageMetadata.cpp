/*
 * Turns a picture's embedded tags into a dictionary with fixed keys. The codec module supplies the
 * tags as name and value pairs, and the merge step files them under the keys of a table. Reading
 * the orientation skips that dictionary and takes the number straight from the tags. Without the
 * module no tags are found, so the dictionary stays as it was and the orientation is 0.
 */
#include "Common.ImageMetadata.h"

#include "Common.CodecModule.h"

#include <array>

namespace {

// ---- Tables -----------------------------------------------------------------

struct TMetadataKey
{
    const char* Key;
    std::array<const char*, 2> TagNames;  // unused places are null
};

// A tag may feed several keys: "description" fills both Description and Title. The names are
// matched exactly, case included.
const TMetadataKey MetadataKeys[] = {
    {"Artist", {"artist", nullptr}},
    {"Authors", {"creator", nullptr}},
    {"Capture time", {"createdate", "datecreated"}},
    {"Copyright", {"rights", nullptr}},
    {"Device make", {"make", nullptr}},
    {"Device model", {"model", nullptr}},
    {"Description", {"description", nullptr}},
    {"Title", {"title", "description"}},
    {"Keywords", {"subject", "lastkeywordxmp"}},
    {"Orientation", {"orientation", nullptr}},
};

} // namespace

void InitializeImageMetadata()
{
    if (Codecs::TCodecModule* codecs = Codecs::Module())
        codecs->InitializeImageMetadata();
}

std::vector<TMetadataTag> ReadMetadataTags(const QString& Path)
{
    // Without the module there is nothing to read the tags with; the failure
    // to load it is in the log.
    Codecs::TCodecModule* codecs = Codecs::Module();
    return codecs ? codecs->ReadMetadataTags(Path) : std::vector<TMetadataTag>();
}

void MergeMetadataTags(const std::vector<TMetadataTag>& Tags, TImageMetadata& Metadata)
{
    for (const TMetadataTag& tag : Tags) {
        if (tag.Value.isEmpty())
            continue;
        for (const TMetadataKey& key : MetadataKeys) {
            // The first name is compared unchecked, so every row needs one; only the second may be
            // null.
            if (tag.Name != QLatin1StringView(key.TagNames[0]) &&
                !(key.TagNames[1] && tag.Name == QLatin1StringView(key.TagNames[1])))
                continue;
            const QString name = QString::fromLatin1(key.Key);
            const auto entry = Metadata.find(name);
            if (entry == Metadata.end())
                Metadata.insert(name, tag.Value);
            else if (!entry->contains(tag.Value))
                *entry += QStringLiteral(", ") + tag.Value;
        }
    }
}

void ReadImageMetadata(const QString& Path, TImageMetadata& Metadata)
{
    MergeMetadataTags(ReadMetadataTags(Path), Metadata);
}

int ReadImageOrientation(const QString& Path)
{
    // The first orientation tag decides, even when its value is unusable: "9" or "abc" gives 0
    // without looking further.
    for (const TMetadataTag& tag : ReadMetadataTags(Path))
        if (tag.Name == QLatin1StringView("orientation")) {
            bool ok = false;
            const int value = tag.Value.toInt(&ok);
            return ok && value >= 1 && value <= 8 ? value : 0;
        }
    return 0;
}
