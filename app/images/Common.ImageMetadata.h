#pragma once

// The few metadata fields a picture's hint shows and its orientation, read
// with Exiv2 from the picture's Exif, IPTC and XMP data.

#include <QMap>
#include <QString>

#include <vector>

class TContentHandle;

// Picture metadata: a caller-owned map from text key to text value.
using TImageMetadata = QMap<QString, QString>;

// One metadata tag: its name without namespace, in lower case ("title",
// "make"), and its value as text (a list's elements joined with ", ").
struct TMetadataTag
{
    QString Name;
    QString Value;
};

// Sets up Exiv2 for parallel use: its XMP parser gets a lock for namespace
// registration, and its own warnings on standard error are silenced. Safe
// to call from any thread; the first call does the work and the others wait
// for it. Every reader below calls it first.
void InitializeImageMetadata();

// The file's tags in a fixed order, at most one per tag name:
//   make, model, orientation, artist, creator, createdate, datecreated,
//   rights, title, description, subject, lastkeywordxmp.
// Each tag comes from the first of its sources that holds a non-empty value:
// the camera's own fields (make, model, orientation, artist) from Exif before
// XMP, the rest from XMP before Exif and IPTC, as editors keep XMP current.
// Exif dates become XMP dates (2021-05-01T10:00:00). HEIF files hand their
// Exif and XMP blocks over through libheif. An unreadable file has no tags.
// Read from the open file Content (Common.ContentHandle), never by name.
std::vector<TMetadataTag> ReadMetadataTags(const TContentHandle& Content);
// The same for the regular file at Path, opened through the content opener.
std::vector<TMetadataTag> ReadMetadataTags(const QString& Path);

// Adds the tags to the dictionary by the key table: "Artist" (artist),
// "Authors" (creator), "Capture time" (createdate, datecreated), "Copyright"
// (rights), "Device make" (make), "Device model" (model), "Description"
// (description), "Title" (title, description), "Keywords" (subject,
// lastkeywordxmp), "Orientation" (orientation). For each tag in order and each
// key naming it, in that order: an empty value is dropped; a missing entry
// becomes the value; an entry that does not contain the value gets ", " and
// the value appended.
void MergeMetadataTags(const std::vector<TMetadataTag>& Tags, TImageMetadata& Metadata);

// MergeMetadataTags(ReadMetadataTags(Content), Metadata).
void ReadImageMetadata(const TContentHandle& Content, TImageMetadata& Metadata);

// The file's own EXIF orientation (1..8), 0 when it has none.
int ReadImageOrientation(const TContentHandle& Content);
