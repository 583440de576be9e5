#pragma once

// The scan file: one zlib stream holding the settings block (64-bit length,
// INI text with BOM) and the item lines ("+" checked, "-" not, then the
// item's path), each ended by LF. The last-scan file, saved scans and
// ".scandata" files share it.

#include <QByteArray>
#include <QString>
#include <QStringList>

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
// hundred MB: the accepted lines stay in memory as UTF-16, at most about
// twice MaxContent plus some 32 bytes a line, and the file is decoded as a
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
    // The item lines that passed the checks, marks included.
    QStringList Lines;
};

inline constexpr const char* LastScanFileName = "LastScan.qvlssc";

// An item path taken from a file: absolute, in its cleaned form (no "..",
// no doubled or trailing "/") and without control characters.
bool IsAcceptedPath(const QString& APath);

// One item line: the mark, the display path with a "/" added when missing,
// the name.
QString ScanFileLine(bool AChecked, const QString& ADisplayPath, const QString& AName);

// The compressed bytes of a scan file.
QByteArray EncodeScanFile(const QByteArray& ASettings, const QStringList& ALines);
// Writes the file under a temporary name and renames it into place, creating
// the folder when missing; raises EScanFileError on failure (the previous
// file then stays).
void WriteScanFile(const QString& AFileName, const QByteArray& ASettings, const QStringList& ALines);

// Reads the content back, decompressing as a stream. Raises EScanFileError
// for an unreadable or damaged file and for one beyond ALimits. Lines whose
// path is not absolute, holds a control character or is not in its cleaned
// form are skipped, as are lines without a mark.
TScanFileContent DecodeScanFile(const QByteArray& AData, const TScanFileLimits& ALimits = {});
// The same from a file, which must be a regular file (never a FIFO or a
// device, which would block or never end).
TScanFileContent ReadScanFile(const QString& AFileName, const TScanFileLimits& ALimits = {});
