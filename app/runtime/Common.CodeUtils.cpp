/*
 * Converts between raw values and the text shown or stored for them: sizes, durations, dates,
 * checksums, wildcard masks, tokens, encoded text and path elements. The functions are mostly
 * independent, with a few chains: GetFileSizeText formats what GetFileSize reads, ValueToText
 * takes its local time from LocalTimeOf and its time format from TimeFormatWithoutZone, and
 * URLDecode reads digits with HexDigit. The only state kept between calls is the time zone
 * LocalTimeOf caches for each thread. Malformed input mostly gives a shortened or fallback result,
 * while GetFileSize throws.
 */
#include "Common.CodeUtils.h"

#include "Common.TranslationSupport.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTimeZone>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

struct TSizeUnit
{
    TFileSizeUnits Unit;
    qint64 Divisor;
    bool Decimals;  // two places at most, else the whole part only
    const char* Word;
};

// FormatFileSize finds its row by Unit, not by position, but the first row is also its fallback
// when no unit matches.
const TSizeUnit SizeUnits[] = {
    {TFileSizeUnits::Bytes, 1, false, "B"},
    {TFileSizeUnits::Kilobytes, 1024, false, "KB"},
    {TFileSizeUnits::Megabytes, 1024 * 1024, true, "MB"},
    {TFileSizeUnits::Gigabytes, 1024 * 1024 * 1024, true, "GB"},
};

// Each limit belongs to one side only: 1048575 is still kilobytes and 1048576 is megabytes,
// 1073741823 is megabytes and 1073741824 is gigabytes. A negative size falls under the first test
// and is shown in bytes.
TFileSizeUnits AutoUnit(qint64 Size)
{
    if (Size < 1024)
        return TFileSizeUnits::Bytes;
    if (Size <= 1048575)
        return TFileSizeUnits::Kilobytes;
    if (Size > 1073741823)
        return TFileSizeUnits::Gigabytes;
    return TFileSizeUnits::Megabytes;
}

// Digits in groups of three, separated by one blank: 1 234 567.
QString GroupDigits(unsigned __int128 Value)
{
    QString digits;
    // The test comes after the first pass so that zero still yields the digit "0".
    do {
        digits.prepend(QChar(u'0' + static_cast<char16_t>(Value % 10)));
        Value /= 10;
    } while (Value != 0);
    // Working from the right keeps the positions still to come valid: 1234567 gets a blank at 4,
    // then at 1. Stopping before 0 avoids a leading blank for lengths such as 3 or 6.
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(' '));
    return digits;
}

// Folds A to Z only and ignores the locale, so a mask matches the same way for every user.
char16_t AsciiLower(char16_t C)
{
    return C >= u'A' && C <= u'Z' ? static_cast<char16_t>(C + (u'a' - u'A')) : C;
}

bool InCharSet(QChar C, QStringView Chars)
{
    return C.unicode() <= 0xFF && Chars.contains(C);
}

} // namespace

// Both values go into one arg call, so a file name that itself contains "%2" is not taken for the
// second placeholder.
EFileOpenError::EFileOpenError(const QString& FileName, const QString& Reason)
    : std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2").arg(FileName, Reason).toStdString())
{
}

void UpdateCRC32(const void* Buffer, std::size_t Count, std::uint32_t& CRC)
{
    // zlib's crc32 complements on entry and exit; the running value here is
    // the raw register, so undo both.
    CRC = ~static_cast<std::uint32_t>(crc32_z(~CRC, static_cast<const Bytef*>(Buffer), Count));
}

// Hashes two bytes for each UTF-16 unit. A little-endian machine already holds them in the
// required order, while others swap a copy first, so both give the same checksum. Empty text gives
// 0.
std::uint32_t StringCRC32(QStringView Text)
{
    std::uint32_t crc = CRC32Start;
    if constexpr (std::endian::native == std::endian::little) {
        UpdateCRC32(Text.utf16(), static_cast<std::size_t>(Text.size()) * 2, crc);
    } else {
        std::vector<char16_t> le(Text.begin(), Text.end());
        for (auto& c : le)
            c = qToLittleEndian(c);
        UpdateCRC32(le.data(), le.size() * 2, crc);
    }
    return ~crc;
}

QString FormatFileSize(qint64 Size, TFileSizeUnits Units, bool ShowUnit)
{
    if (Units == TFileSizeUnits::Auto)
        Units = AutoUnit(Size);
    const TSizeUnit* unit = &SizeUnits[0];
    for (const auto& u : SizeUnits)
        if (u.Unit == Units)
            unit = &u;

    // The sign is split off so that rounding works on a magnitude. The 128-bit type holds the
    // negation of the smallest qint64, which 64 bits cannot, and leaves room for the
    // multiplication by 100 below.
    const bool negative = Size < 0;
    const auto magnitude = static_cast<unsigned __int128>(negative ? -static_cast<__int128>(Size) : Size);
    QString text;
    if (unit->Decimals) {
        // Hundredths rounded half away from zero, exact in integers.
        const auto divisor = static_cast<unsigned __int128>(unit->Divisor);
        // Adding half the divisor before dividing does the rounding. For 1572864 bytes in MB this
        // gives 150, hence whole part 1 and fraction 50.
        const unsigned __int128 hundredths = (magnitude * 100 + divisor / 2) / divisor;
        text = GroupDigits(hundredths / 100);
        const auto fraction = static_cast<int>(hundredths % 100);
        if (fraction != 0) {
            // Padding to two digits keeps 5 hundredths as "05" rather than "5". A single trailing
            // zero is then dropped, so 50 becomes "5" and the text reads 1.5; a fraction of 0
            // never gets here.
            QString decimals = QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0'));
            if (decimals.endsWith(QLatin1Char('0')))
                decimals.chop(1);
            text += QLocale().decimalPoint() + decimals;
        }
    } else {
        // Integer division cuts the remainder off, so 2047 bytes in KB read "1".
        text = GroupDigits(magnitude / static_cast<unsigned __int128>(unit->Divisor));
    }
    // A small negative size can come out as zero, such as -100 bytes in KB, and must not read
    // "-0".
    if (negative && text != QLatin1String("0"))
        text.prepend(QLatin1Char('-'));
    if (ShowUnit)
        text += QLatin1Char(' ') + Translate(QLatin1String(unit->Word));
    return text;
}

qint64 GetFileSize(const QString& FileName)
{
    // Asked of the file system, never by opening: opening a pipe waits for a
    // writer. Only a regular file has a size worth showing.
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file reports the size of its target, and
    // a dangling link fails here.
    if (::stat(QFile::encodeName(FileName).constData(), &st) != 0)
        throw EFileOpenError(FileName, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        throw EFileOpenError(FileName, QStringLiteral("not a regular file"));
    return st.st_size;
}

QString GetFileSizeText(const QString& FileName, TFileSizeUnits Units, bool ShowUnit)
{
    // A size column must show something for every row, so a file that cannot
    // even be opened reads "Unknown" too instead of raising into the caller.
    try {
        return FormatFileSize(GetFileSize(FileName), Units, ShowUnit);
    } catch (const std::exception&) {
        return QStringLiteral("Unknown");
    }
}

QString FormatDuration(double Seconds)
{
    // Negative and NaN durations show as nothing elapsed; the ceiling keeps
    // the conversion to an integer defined.
    constexpr double Ceiling = 1e15;
    // Written as a negated comparison because every ordered comparison with NaN is false; "Seconds
    // <= 0" would let NaN through to the integer conversion.
    if (!(Seconds > 0))
        Seconds = 0;
    // The fraction of a second is dropped, not rounded. For 3725.9 the total is 3725: 1 hour, 125
    // / 60 = 2 minutes and 5 seconds, shown as "1:02:05".
    const auto total = static_cast<qint64>(std::min(Seconds, Ceiling));
    const qint64 hours = total / 3600;
    const qint64 minutes = total % 3600 / 60;
    const qint64 seconds = total % 60;
    if (hours != 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(seconds, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

bool MatchWildcard(QStringView Mask, QStringView Text)
{
    // Greedy walk that returns only to the most recent "*": a later star
    // covers every choice an earlier one could make, so this gives the
    // answers of full backtracking in O(mask x text) steps at worst.
    qsizetype m = 0;
    qsizetype t = 0;
    qsizetype starMask = -1;
    qsizetype starText = 0;
    while (t < Text.size()) {
        if (m < Mask.size() && Mask[m] == QLatin1Char('*')) {
            // The star first matches nothing. Its place in the mask and the text position are kept
            // so that the walk can come back and let it cover more.
            starMask = m++;
            starText = t;
        } else if (m < Mask.size()
                   && (Mask[m] == QLatin1Char('?') || AsciiLower(Mask[m].unicode()) == AsciiLower(Text[t].unicode()))) {
            ++m;
            ++t;
        } else if (starMask >= 0) {
            // On a mismatch the last star takes one more character and matching resumes just after
            // it. With "*ab" and "aab", "b" fails against the second "a", so the walk restarts at
            // text position 1 and then matches.
            m = starMask + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    // The text is used up, so the rest of the mask must be stars, which can match nothing: "a*"
    // matches "a", but "a?" does not.
    while (m < Mask.size() && Mask[m] == QLatin1Char('*'))
        ++m;
    return m == Mask.size();
}

QString ExtractToken(qsizetype& Pos, const QString& Text, QChar Delimiter)
{
    // Turns the 1-based position into an index; a Pos below 1 counts as 1.
    const qsizetype start = std::max<qsizetype>(Pos, 1) - 1;
    if (start >= Text.size()) {
        Pos = Text.size() + 1;
        return {};
    }
    const qsizetype found = Text.indexOf(Delimiter, start);
    if (found < 0) {
        Pos = Text.size() + 1;
        return Text.mid(start);
    }
    // One is added to return to 1-based counting and one to step over the delimiter. In "a;b" the
    // delimiter is at index 1, so the first call returns "a" with Pos 3, and the next returns "b"
    // with Pos 4, the length plus 1.
    Pos = found + 2;
    return Text.mid(start, found - start);
}

// The lead character decides how many characters form one code point, and each continuation adds
// six bits. When a needed continuation is absent or outside 0x80 to 0xBF, decoding stops and the
// text decoded so far is returned.
QString Utf8CharsToString(const QString& Text)
{
    const qsizetype n = Text.size();
    // The low six bits of the k-th character after i, when it is a continuation.
    auto continuation = [&](qsizetype i, qsizetype k, char32_t& bits) {
        if (i + k >= n)
            return false;
        const char16_t c = Text[i + k].unicode();
        if (c < 0x80 || c > 0xBF)
            return false;
        bits = c & 0x3F;
        return true;
    };

    QString result;
    // Enough for the whole result, since no sequence yields more UTF-16 units than the characters
    // it consumes.
    result.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        const char16_t lead = Text[i].unicode();
        char32_t b1 = 0, b2 = 0, b3 = 0;
        if (lead < 0x80) {
            result += QChar(lead);
            i += 1;
        } else if ((lead & 0xF8) == 0xF0 && lead <= 0xFF) {
            // Four bytes: a character beyond the 16-bit range, as a surrogate pair.
            if (!continuation(i, 1, b1) || !continuation(i, 2, b2) || !continuation(i, 3, b3))
                break;
            const char32_t code = ((lead & 0x07u) << 18) | (b1 << 12) | (b2 << 6) | b3;
            // Four-byte sequences have 21 bits of room, more than Unicode uses, so values above
            // 0x10FFFF become the replacement character.
            if (code <= 0x10FFFF)
                result += QString::fromUcs4(&code, 1);
            else
                result += QChar(QChar::ReplacementCharacter);
            i += 4;
        } else if ((lead & 0x20) == 0) {
            if (!continuation(i, 1, b1))
                break;
            // For example 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9, "é".
            result += QChar(static_cast<char16_t>(((lead & 0x3Fu) << 6) | b1));
            i += 2;
        } else {
            if (!continuation(i, 1, b1) || !continuation(i, 2, b2))
                break;
            // For example 0xE2 0x82 0xAC gives 0x2000 | 0x80 | 0x2C = 0x20AC, the euro sign.
            result += QChar(static_cast<char16_t>(((lead & 0x1Fu) << 12) | (b1 << 6) | b2));
            i += 3;
        }
    }
    return result;
}

// Each "%XX" gives one character with a value up to 255, so "%C3%A9" becomes two characters.
// Escaped UTF-8 is therefore still undecoded here and has the form that Utf8CharsToString takes.
QString URLDecode(const QString& Text)
{
    QString result;
    result.reserve(Text.size());
    qsizetype i = 0;
    while (i < Text.size()) {
        const QChar c = Text[i];
        if (c == QLatin1Char('+')) {
            result += QLatin1Char(' ');
            ++i;
        } else if (c == QLatin1Char('%') && i + 2 < Text.size()) {
            char16_t code = 0;
            for (qsizetype k = 1; k <= 2; ++k) {
                const int digit = HexDigit(Text[i + k]);
                if (digit < 0)
                    break;
                code = static_cast<char16_t>(code * 16 + digit);
            }
            result += QChar(code);
            i += 3;
        } else {
            result += c;
            ++i;
        }
    }
    return result;
}

namespace {
constexpr char16_t FullwidthSolidus = 0xFF0F;
} // namespace

QString NameToPathElement(const QString& Name)
{
    QString element = Name;
    return element.replace(QLatin1Char('/'), QChar(FullwidthSolidus));
}

QString PathElementToName(const QString& Element)
{
    QString name = Element;
    return name.replace(QChar(FullwidthSolidus), QLatin1Char('/'));
}

// Walks back from the end and cuts once, so characters of Chars further inside stay. Text made up
// only of such characters becomes empty.
QString TrimRightChars(const QString& Text, QStringView Chars)
{
    qsizetype end = Text.size();
    while (end > 0 && InCharSet(Text[end - 1], Chars))
        --end;
    return Text.left(end);
}

// Searches from the right, so "a/b.txt" with "/" gives "b.txt", while "a/b/" gives an empty text
// because nothing follows its last "/".
QString ExtractTrailingPart(const QString& Text, QStringView Chars)
{
    for (qsizetype i = Text.size() - 1; i >= 0; --i)
        if (InCharSet(Text[i], Chars))
            return Text.mid(i + 1);
    return Text;
}

QString TimeFormatWithoutZone(const QLocale& Locale)
{
    const QString format = Locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (QChar c : format) {
        // Quotes mark literal text in a Qt format, where a "t" is an ordinary letter and must
        // stay. The quotes themselves are copied too, and a doubled quote toggles twice, leaving
        // the state as it was.
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        result += c;
    }
    // Removing the zone from a format such as "HH:mm:ss tttt" leaves a blank at the end.
    return result.trimmed();
}

QDateTime LocalTimeOf(const QDateTime& Value)
{
    if (!Value.isValid())
        return Value;
    // Qt's own reading of the system zone, kept (a thread each) while TZ says
    // the same, and only when it agrees with the C library's local time now;
    // where it cannot say, every time goes the C library's way.
    struct TZone
    {
        bool Known = false;
        std::optional<std::string> TZ;
        QTimeZone Zone;
    };
    // One cache for each thread, so no lock is needed.
    thread_local TZone cache;
    const char* tz = std::getenv("TZ");
    // Refreshes on first use, when TZ appears or disappears, and when its text changes. The order
    // matters: the middle test ensures that the cached text exists before it is dereferenced.
    if (!cache.Known || cache.TZ.has_value() != (tz != nullptr) || (tz != nullptr && *cache.TZ != tz)) {
        cache.Known = true;
        cache.TZ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
        const QTimeZone system = QTimeZone::systemTimeZone();
        const QDateTime now = QDateTime::currentDateTime();
        // An invalid zone is stored when the offsets disagree, which sends later calls to
        // toLocalTime without repeating the check.
        cache.Zone = system.isValid() && system.offsetFromUtc(now) == now.offsetFromUtc() ? system : QTimeZone();
    }
    return cache.Zone.isValid() ? Value.toTimeZone(cache.Zone) : Value.toLocalTime();
}

QString ValueToText(const QVariant& Value)
{
    if (!Value.isValid() || Value.isNull())
        return {};
    switch (Value.typeId()) {
    case QMetaType::QDate:
        return QLocale().toString(Value.toDate(), QLocale::ShortFormat);
    case QMetaType::QDateTime: {
        // Made only for a time: every text of a sort passes through here, on
        // all workers, and each QLocale made takes a lock they share.
        const QLocale locale;
        const QDateTime dateTime = LocalTimeOf(Value.toDateTime());
        const QString date = locale.toString(dateTime.date(), QLocale::ShortFormat);
        // Midnight is taken as a date without a time. The test is on the local time, so a UTC
        // value counts only if it falls on local midnight.
        if (dateTime.time() == QTime(0, 0))
            return date;
        return date + QLatin1Char(' ') + locale.toString(dateTime.time(), TimeFormatWithoutZone(locale));
    }
    case QMetaType::Bool:
        return Translate(Value.toBool() ? QStringLiteral("True") : QStringLiteral("False"));
    default:
        return Value.toString();
    }
}

// The separators at positions 5 and 8 are not examined and text after the tenth character is
// ignored, so "2024/05/06 10:00" is accepted as well.
bool TryParseDate(const QString& Text, QDate& Date)
{
    if (Text.size() < 10)
        return false;
    auto number = [&](qsizetype From, qsizetype Count, int& Out) {
        int value = 0;
        for (qsizetype i = From; i < From + Count; ++i) {
            const QChar c = Text.at(i);
            // Compares with ASCII digits because the arithmetic below relies on their codes;
            // digits of other scripts are refused.
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            value = value * 10 + (c.unicode() - u'0');
        }
        Out = value;
        return true;
    };
    int year = 0;
    int month = 0;
    int day = 0;
    if (!number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day))
        return false;
    // Rejects numbers that name no day, such as 2023-02-30. Date is assigned only after this test,
    // which keeps the caller's value on failure.
    const QDate date(year, month, day);
    if (!date.isValid())
        return false;
    Date = date;
    return true;
}

// The letters continue after 9, so "a" and "A" give 10 and "f" gives 15. Callers must test for -1
// before using the value in arithmetic.
int HexDigit(QChar C)
{
    const char16_t c = C.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}
