#pragma once

// Zip archives as the SHA-256 mode sees them: the entries of the central
// directory (read here, since libzip does not give the raw MS-DOS date),
// reading one entry's content, and deleting one entry in place (libzip).

#include "uScanner.Filesystem.Hashing.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct TZipEntry
{
    QByteArray RawName;  // as stored; finds the entry again
    QString Name;        // "/"-separated path inside the archive
    std::uint32_t Crc32 = 0;
    std::uint64_t Size = 0;  // uncompressed
    std::uint32_t DosDateTime = 0;  // date in the high 16 bits
    bool IsFolder() const { return RawName.endsWith('/'); }
};

namespace ZipArchive {

// The entries in the order of the central directory, read from the archive
// as a listing found it (see TFileReader). Raises when the file is no zip
// archive, its directory is damaged or it is not the listed file any more;
// nothing is answered then.
std::vector<TZipEntry> ListEntries(const QString& AArchive, const TListedFile& AListed);

// Whether the name stays inside the archive's own tree: no absolute path, no
// "." or ".." element, no empty element, no backslash or NUL.
bool IsSafeEntryName(const QString& AName);

// A reader of one entry's uncompressed content, from the archive as a
// listing found it. Raises when the archive or the entry cannot be opened;
// the reader raises on a read failure (a damaged entry, a wrong CRC at its
// end).
std::unique_ptr<TByteReader> OpenEntry(const QString& AArchive, const TListedFile& AListed, const QByteArray& ARawName);

// Deletes one entry and writes the archive. Raises when the archive cannot be
// opened, the entry is not there, or the delete or the write fails.
void DeleteEntry(const QString& AArchive, const QByteArray& ARawName);

} // namespace ZipArchive
