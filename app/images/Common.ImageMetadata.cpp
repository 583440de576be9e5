/*
 * Fetches a picture's tags through the codec module and folds them into a text dictionary by a
 * fixed key table. Reading by path opens the file and passes the handle on, so both ways share one
 * reader. The orientation lookup reads the tags afresh and leaves the dictionary alone.
 */
#include "Common.ImageMetadata.h"

#include "Common.CodecModule.h"
#include "Common.ContentHandle.h"
#include "Common.ImageDecoders.Linux.h"

#include <array>

namespace {

// ---- Tables -----------------------------------------------------------------

struct TMetadataKey
{
    const char* Key;
    std::array<const char*, 2> TagNames;  // unused places are null
};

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

std::vector<TMetadataTag> ReadMetadataTags(const TContentHandle& Content)
{
    // Without the module there is nothing to read the tags with; the failure
    // to load it is in the log.
    Codecs::TCodecModule* codecs = Codecs::Module();
    if (!codecs || !Content.IsOpen())
        return {};
    return codecs->ReadMetadataTags(Content.ProcPath(), ImageDecoders::IsHeifFile(Content));
}

std::vector<TMetadataTag> ReadMetadataTags(const QString& Path)
{
    // The temporary handle lives until the full expression ends, so the file stays open throughout
    // the read.
    return ReadMetadataTags(TContentHandle(Path, TContentIdentity{.FollowLinks = true}));
}

void MergeMetadataTags(const std::vector<TMetadataTag>& Tags, TImageMetadata& Metadata)
{
    for (const TMetadataTag& tag : Tags) {
        if (tag.Value.isEmpty())
            continue;
        // The search goes on after a match because a description feeds both "Description" and
        // "Title".
        for (const TMetadataKey& key : MetadataKeys) {
            // Only the second name is tested for null, so every table row must fill its first.
            if (tag.Name != QLatin1StringView(key.TagNames[0]) &&
                !(key.TagNames[1] && tag.Name == QLatin1StringView(key.TagNames[1])))
                continue;
            const QString name = QString::fromLatin1(key.Key);
            const auto entry = Metadata.find(name);
            // With "Sea" stored, "Sea at dawn" makes it "Sea, Sea at dawn"; in the reverse order
            // "Sea" is already contained and adds nothing.
            if (entry == Metadata.end())
                Metadata.insert(name, tag.Value);
            else if (!entry->contains(tag.Value))
                *entry += QStringLiteral(", ") + tag.Value;
        }
    }
}

void ReadImageMetadata(const TContentHandle& Content, TImageMetadata& Metadata)
{
    MergeMetadataTags(ReadMetadataTags(Content), Metadata);
}

int ReadImageOrientation(const TContentHandle& Content)
{
    for (const TMetadataTag& tag : ReadMetadataTags(Content))
        if (tag.Name == QLatin1StringView("orientation")) {
            bool ok = false;
            const int value = tag.Value.toInt(&ok);
            // Text that is no number, or a code such as 9, yields 0, on which the loader asks the
            // decoder's FileOrientation.
            return ok && value >= 1 && value <= 8 ? value : 0;
        }
    return 0;
}
