#pragma once

// The scan file: one zlib stream holding the settings block (64-bit length,
// INI text with BOM) and the item lines ("+" checked, "-" not, then the
// item's path), each ended by LF. The last-scan file, saved scans and
// ".scandata" files share it.

#include "Common.PathList.h"

#include <QByteArray>
#include <QString>

#include <stdexcept>

// A scan file that cannot be read: missing, not a regular file, not a zlib
// stream, truncated, followed by other data, or larger than the reader
// accepts. DecodedBytes tells how far decompression went before the refusal.
class EScanFileError : public std::runtime_error
{
public:
    explicit EScanFileError(const std::string& AMessage, qint64 ADecodedBytes = 0)
        : std::runtime_error(AMessage), FDecodedBytes(ADecodedBytes)
    {
    }
    qint64 DecodedBytes() const { return FDecodedBytes; }

private:
    qint64 FDecodedBytes;
};

// What the reader accepts. A scan of a million files writes at most a
// million item lines, of a hundred or two hundred bytes each; the defaults
// leave twice that room. They hold what a hostile file costs to a few
// hundred MB: the accepted lines stay in memory as a path list, at most
// MaxContent plus some 50 bytes a line, and the file is decoded as a
// stream, never whole. A file beyond any of them is refused.
struct TScanFileLimits
{
    // Decompressed bytes, settings block and item lines together.
    qint64 MaxContent = qint64(256) << 20;
    // The settings block: a settings file is a few KB, a long ignore list a MB.
    qint64 MaxSettings = qint64(16) << 20;
    // Item lines, empty and skipped ones included.
    qint64 MaxLines = qint64(1) << 21;
    // One line: a path deeper than any real tree (PATH_MAX is 4096).
    qint64 MaxLineLength = qint64(1) << 20;
};

struct TScanFileContent
{
    // False when the content is 8 bytes or fewer or its length field is 0 or
    // less: nothing is to be applied then.
    bool HasSettings = false;
    QByteArray Settings;
    // The items of the lines that passed the checks, with their marks.
    TPathList Files;
};

inline constexpr const char* LastScanFileName = "LastScan.qvlssc";

// The compressed bytes of a scan file: one item line ("+" or "-", the path)
// for each path of AFiles, in its order. The content is compressed as it is
// made, never held whole.
QByteArray EncodeScanFile(const QByteArray& ASettings, const TPathList& AFiles);
// Writes the file under a temporary name and renames it into place, creating
// the folder when missing; raises EScanFileError on failure (the previous
// file then stays).
void WriteScanFile(const QString& AFileName, const QByteArray& ASettings, const TPathList& AFiles);

// Reads the content back, decompressing as a stream. Raises EScanFileError
// for an unreadable or damaged file and for one beyond ALimits. A line
// without a mark, or whose path is not one the walk could have listed (not
// UTF-8, not absolute or not in its clean form, a name the application
// cannot carry: IsCarriablePath), is skipped.
TScanFileContent DecodeScanFile(const QByteArray& AData, const TScanFileLimits& ALimits = {});
// The same from a file, which must be a regular file (never a FIFO or a
// device, which would block or never end).
TScanFileContent ReadScanFile(const QString& AFileName, const TScanFileLimits& ALimits = {});
