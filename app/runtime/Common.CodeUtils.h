#pragma once

#include <QDate>
#include <QLocale>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <stdexcept>

// Unit of a size text; Auto chooses by magnitude. Stored by its ordinal.
enum class TFileSizeUnits : int { Auto = 0, Bytes = 1, Kilobytes = 2, Megabytes = 3, Gigabytes = 4 };

// Raised when a file cannot be opened to read its size.
class EFileOpenError : public std::runtime_error
{
public:
    EFileOpenError(const QString& FileName, const QString& Reason);
};

// The running value a CRC-32 starts from; the checksum is its complement.
inline constexpr std::uint32_t CRC32Start = 0xFFFFFFFFu;

// Continues a running CRC-32 (IEEE 802.3, reflected) over Count bytes. The
// caller starts with CRC32Start and complements the value at the end.
void UpdateCRC32(const void* Buffer, std::size_t Count, std::uint32_t& CRC);

// CRC-32 of the text's UTF-16 little-endian bytes.
std::uint32_t StringCRC32(QStringView Text);

// "1 023 B", "1.5 MB": digits grouped by three with blanks, at most two
// decimals for MB and GB, the user's decimal separator, translated unit.
QString FormatFileSize(qint64 Size, TFileSizeUnits Units, bool ShowUnit = true);

// The size of a file in bytes; raises EFileOpenError when it cannot be opened.
qint64 GetFileSize(const QString& FileName);

// FormatFileSize of a file's size, or "Unknown" when it cannot be read.
QString GetFileSizeText(const QString& FileName, TFileSizeUnits Units, bool ShowUnit = true);

// "1:02:05" with hours, else "1:05".
QString FormatDuration(double Seconds);

// Matches Text against Mask with "*" (any run) and "?" (one character);
// A to Z match their lower case, other characters only themselves.
bool MatchWildcard(QStringView Mask, QStringView Text);

// The text from the 1-based position Pos up to the next Delimiter (or the
// end); Pos moves past the delimiter, or to the length plus 1.
QString ExtractToken(qsizetype& Pos, const QString& Text, QChar Delimiter);

// Decodes a text whose characters each hold one byte of UTF-8.
QString Utf8CharsToString(const QString& Text);

// "+" becomes a blank and "%XX" the character with that code.
QString URLDecode(const QString& Text);

// A name a cloud service or mail store holds, as one element of the
// "/"-separated paths shown: a "/" inside it is written "／" (U+FF0F, as
// rclone writes it), so the name keeps its place in the tree.
QString NameToPathElement(const QString& Name);
// The name a path element stands for: "／" back to "/".
QString PathElementToName(const QString& Element);

// Text without its trailing characters that are in Chars (only characters
// up to 255 count as members).
QString TrimRightChars(const QString& Text, QStringView Chars);

// The part of Text after its last character that is in Chars; all of Text
// when none is.
QString ExtractTrailingPart(const QString& Text, QStringView Chars);

// The locale's long time format without its time-zone name: a date-time value
// carries no zone worth showing.
QString TimeFormatWithoutZone(const QLocale& Locale);

// Display text of a value: dates in the user's format, Booleans translated.
QString ValueToText(const QVariant& Value);
// The moment Value in the system's time zone, as toLocalTime gives it, but
// from the zone read once (again only when TZ changes): a local time made for
// every item of a large result no longer asks the system for its zone file
// each time.
QDateTime LocalTimeOf(const QDateTime& Value);

// Reads characters 1 to 4, 6 to 7 and 9 to 10 of a "yyyy-mm-dd" text as year,
// month and day. False, with Date unchanged, when they are not digits or name
// no date.
bool TryParseDate(const QString& Text, QDate& Date);

// The value of a hexadecimal digit (either letter case); -1 for anything else.
int HexDigit(QChar C);
