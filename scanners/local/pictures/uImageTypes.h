#pragma once

// Which file-name extensions denote pictures the decoders here can read.
// A fixed table names 125 image formats; the readable list is built once from
// what the decoders report (GetSystemImageExtensions) and answers
// IsImageExtension for the standard scan, the preview and the Photos scanner.

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <vector>

// Where a format of the table is read. Stored by ordinal: never reorder.
enum class TSupportedOS { pfAll, pfWin, pfMac };
// Formats of one family: reading any member makes the whole family readable.
enum class TFormatGroup { fgUnique, fgJpeg };

struct TSupportedImageType
{
    QString Extension;  // lower case, without the dot
    TSupportedOS OS = TSupportedOS::pfAll;
    TFormatGroup Group = TFormatGroup::fgUnique;
    QString Description;

    // Any platform's format; Linux is neither of the other two.
    bool IsSupportedHere() const { return OS == TSupportedOS::pfAll; }
};
using TSupportedImageTypes = std::vector<TSupportedImageType>;

// The fixed table: 125 formats in their order (alphabetical but for "mos"
// before "mng" and "pct" before "pcd").
const TSupportedImageTypes& SupportedImageTypes();

// The description of the first table row whose extension equals Ext exactly
// (case-sensitive); else Ext in upper case, a blank and the translated "file".
QString GetImageTypeDescription(const QString& Ext);

// Ext first; then, when the first table row whose extension equals Ext
// ignoring ASCII letter case belongs to a family, every extension of that
// family in table order (so Ext may occur twice).
QStringList GetImageGroupExtensions(const QString& Ext);

// The readable list for a given list of decoder extensions: the family of
// every decoder extension (and of every table row with an installed codec),
// sorted and without duplicates, ignoring case; every entry pfAll, fgUnique,
// described by GetImageTypeDescription.
TSupportedImageTypes BuildReadableImageTypes(const QStringList& SystemExtensions);

// The readable list of this run, built from GetSystemImageExtensions on the
// first call (thread-safe) and unchanged afterwards.
const TSupportedImageTypes& GetImageExtensions();

// Whether the file name's extension (the text after the last "." behind the
// last "/"; the whole name when it has none, so that "JPG" may be passed) is
// a readable picture extension here, ignoring case.
bool IsImageExtension(const QString& FileName);
// The same against a readable list of the caller's.
bool IsImageExtension(const QString& FileName, const TSupportedImageTypes& Readable);
// False when IsImageExtension is false, answered without loading any
// decoder: the extension is in none of the lists a decoder could report (the
// table, Qt's own readers, the keys the installed format plugins declare, the
// HEIF and RAW extensions). A scan of files that are no pictures then loads
// no decoder library at all.
bool MayBeImageExtension(const QString& FileName);

// AText with its ASCII letters in lower case (AUpper: upper case), written
// into ABuffer and borrowing it, so that a set look-up per file allocates
// nothing. None when AText does not fit or holds a character beyond ASCII,
// whose case mapping may change the length: the caller then folds a copy.
std::optional<QString> FoldAsciiInto(QStringView AText, std::span<char16_t> ABuffer, bool AUpper = false);

// Start-up: builds the readable list on the main thread before any scan.
// Qt keeps no registry of readers to add to: every picture goes through
// LoadBitmapSafe, which knows all of the decoders.
void RegisterImageCodecs();
