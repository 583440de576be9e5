#pragma once

// The scan file: one zlib stream holding the settings block (64-bit length,
// INI text with BOM) and the item lines ("+" checked, "-" not, then the
// item's path), each ended by LF. The last-scan file, saved scans and
// ".scandata" files share it.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

// A scan file that cannot be read: missing, not a zlib stream, truncated,
// or larger than the reader accepts.
class EScanFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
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
// Decompressed content a scan file may hold; more is refused as damaged.
inline constexpr qint64 MaxScanFileContent = qint64(1) << 30;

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

// Reads the content back. Raises EScanFileError for an unreadable or damaged
// file and for more than AMaxContent decompressed bytes. Lines whose path is
// not absolute, holds a control character or is not in its cleaned form are
// skipped, as are lines without a mark.
TScanFileContent DecodeScanFile(const QByteArray& AData, qint64 AMaxContent = MaxScanFileContent);
TScanFileContent ReadScanFile(const QString& AFileName, qint64 AMaxContent = MaxScanFileContent);
