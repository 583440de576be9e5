/*
 * Checks the checksum, size, duration, wildcard, decoding and value-to-text helpers of
 * Common.CodeUtils.h, largely through tables of inputs and expected texts. ReferenceCRC32Step and
 * ReferenceMatch are slow, simple second implementations; the real functions must agree with them
 * on random data drawn from fixed seeds. Some helpers read process-wide state: the default
 * QLocale, the current language and the TZ variable. Tests that change this state hold a guard
 * object whose destructor puts it back, so the guard must live as long as the checks that depend
 * on it.
 */
#include "Common.CodeUtils.h"
#include "Common.TranslationSupport.h"
#include "EnvGuard.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <random>
#include <vector>

#include <sys/stat.h>

using korvane::test::MakeTempFolder;
using korvane::test::WriteFile;

namespace {

// Bit-at-a-time CRC-32 register step, the definition the table form must equal.
std::uint32_t ReferenceCRC32Step(std::uint32_t Crc, const std::vector<unsigned char>& Bytes)
{
    // Each byte is folded into the low end of the register, then eight shifts push its bits out,
    // lowest bit first.
    for (unsigned char b : Bytes) {
        Crc ^= b;
        // The term 0u - (Crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
    }
    // The register comes back without the final inversion, so that it can be compared with
    // UpdateCRC32 directly; a finished checksum needs ~ applied by the caller.
    return Crc;
}

// The matcher as plain backtracking, straight from its rules (small inputs only).
bool ReferenceMatch(QStringView Mask, QStringView Text)
{
    // With no text left, only stars can still match, because each of them may stand for nothing:
    // "**" matches an empty text, "*?" does not.
    if (Text.isEmpty()) {
        qsizetype m = 0;
        while (m < Mask.size() && Mask[m] == QLatin1Char('*'))
            ++m;
        return m == Mask.size();
    }
    if (Mask.isEmpty())
        return false;
    // A star either stands for nothing and is dropped, or takes one character and stays in the
    // mask. Each call shortens the mask or the text, so the recursion ends, but the number of ways
    // tried grows steeply with length. A star at the end takes the whole rest at once.
    if (Mask[0] == QLatin1Char('*')) {
        if (Mask.size() == 1)
            return true;
        return ReferenceMatch(Mask.mid(1), Text) || ReferenceMatch(Mask, Text.mid(1));
    }
    // Folds only the ASCII letters, 'A' (65) to 'a' (97). Folding with QChar::toLower would also
    // make É equal é, which the matcher must not do.
    auto lower = [](QChar c) {
        const char16_t u = c.unicode();
        return u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u + 32) : u;
    };
    // The text is known to be non-empty here, so '?' takes exactly one character and needs no
    // comparison.
    if (Mask[0] != QLatin1Char('?') && lower(Mask[0]) != lower(Text[0]))
        return false;
    return ReferenceMatch(Mask.mid(1), Text.mid(1));
}

// Each code becomes one UTF-16 unit. The tables use this to place raw byte values such as 0xC3 in
// a string as single characters, which a UTF-8 literal would join into one letter.
QString Chars(std::initializer_list<int> Codes)
{
    QString s;
    for (int c : Codes)
        s += QChar(static_cast<char16_t>(c));
    return s;
}

// Tests that switch the process-wide language leave it English again.
class EnglishAfterwards
{
public:
    // Working from the destructor, this also runs when a failed ASSERT leaves the test early.
    ~EnglishAfterwards() { LanguageController().SetCurrentLanguage(QStringLiteral("en")); }
};

// Sets the default locale for one scope. Formatting that follows the default would otherwise
// depend on the machine running the test.
class LocaleGuard
{
public:
    explicit LocaleGuard(const QLocale& Locale) { QLocale::setDefault(Locale); }
    ~LocaleGuard() { QLocale::setDefault(FSaved); }

private:
    // Its default constructor copies the default locale in force at that moment. Members are
    // initialised before the constructor body runs, so this holds the old locale, not the one
    // passed in.
    QLocale FSaved;
};

} // namespace

TEST(CodeUtils, StringCRC32OfUtf16LittleEndianBytes)
{
    // The hash covers both bytes of each UTF-16 unit, so "abc" is summed as 61 00 62 00 63 00 and
    // differs from the CRC of its three ASCII bytes. Empty text leaves the start value, whose
    // inversion is 0.
    EXPECT_EQ(StringCRC32(u"abc"), 0xAD957AB0u);
    EXPECT_EQ(StringCRC32(u""), 0u);
    // Characters beyond Latin-1 contribute both of their bytes.
    const std::vector<unsigned char> bytes = {0xAC, 0x20, 0x31, 0x00};  // "€1"
    EXPECT_EQ(StringCRC32(u"€1"), ~ReferenceCRC32Step(CRC32Start, bytes));
}

TEST(CodeUtils, UpdateCRC32IsTheRawRegisterStep)
{
    const char check[] = "123456789";
    std::uint32_t crc = CRC32Start;
    // The length 9 leaves out the terminating zero, which the array holds as a tenth byte.
    UpdateCRC32(check, 9, crc);
    EXPECT_EQ(~crc, 0xCBF43926u);  // the standard CRC-32 check value

    // Fed in the 65,521-byte blocks of the hashing, with a short tail.
    std::mt19937 random(42);
    // 196,640 bytes: three full blocks and a last one of 77, so the loop below covers both a full
    // and a cut-off block.
    std::vector<unsigned char> data(3 * 65521 + 77);
    for (auto& b : data)
        b = static_cast<unsigned char>(random());
    // The same register is carried from block to block, and the result must equal one pass over
    // the whole data. That shows the split into blocks has no effect on the checksum.
    std::uint32_t running = CRC32Start;
    for (std::size_t at = 0; at < data.size(); at += 65521)
        UpdateCRC32(data.data() + at, std::min<std::size_t>(65521, data.size() - at), running);
    EXPECT_EQ(running, ReferenceCRC32Step(CRC32Start, data));

    std::uint32_t untouched = 0x12345678;
    UpdateCRC32(data.data(), 0, untouched);
    EXPECT_EQ(untouched, 0x12345678u);
}

TEST(CodeUtils, FormatFileSizeTexts)
{
    // The C locale fixes the decimal point that the expected texts use.
    const LocaleGuard c(QLocale::c());
    using U = TFileSizeUnits;
    // Auto picks the unit from the exact size before rounding: 1073741823 is still below a
    // gigabyte, so it shows as 1 024 MB. Kilobytes drop their fraction (1048575 gives 1 023 KB),
    // while megabytes and gigabytes round to two decimals and lose trailing zeros, so 1325400064 /
    // 1073741824 = 1.234375 gives 1.23. Negative sizes stay in bytes under Auto. The two limits of
    // qint64 guard against negating the minimum, which has no positive counterpart.
    const struct { qint64 Size; U Units; bool ShowUnit; const char* Expected; } cases[] = {
        {0, U::Auto, true, "0 B"},
        {1023, U::Auto, true, "1 023 B"},
        {1024, U::Auto, true, "1 KB"},
        {1048575, U::Auto, true, "1 023 KB"},
        {1048576, U::Auto, true, "1 MB"},
        {1572864, U::Auto, true, "1.5 MB"},
        {1073741823, U::Auto, true, "1 024 MB"},
        {1073741824, U::Auto, true, "1 GB"},
        {1325400064, U::Auto, true, "1.23 GB"},
        {1234567, U::Bytes, true, "1 234 567 B"},
        {1234567, U::Bytes, false, "1 234 567"},
        {1535, U::Kilobytes, true, "1 KB"},            // whole kilobytes, fraction dropped
        {2047 * 1024, U::Kilobytes, false, "2 047"},
        {1310720, U::Megabytes, true, "1.25 MB"},
        {1048576 + 5243, U::Megabytes, true, "1.01 MB"},  // 1.0050001 rounds up
        {1048576 + 5242, U::Megabytes, true, "1 MB"},     // 1.0049992 rounds down
        {65536, U::Megabytes, true, "0.06 MB"},            // 0.0625
        {131072, U::Megabytes, true, "0.13 MB"},           // 0.125 exactly: half away from zero
        {10, U::Megabytes, true, "0 MB"},
        {1234LL * 1073741824, U::Gigabytes, true, "1 234 GB"},
        {500, U::Gigabytes, false, "0"},
        {-1, U::Auto, true, "-1 B"},
        {-1234567, U::Bytes, true, "-1 234 567 B"},
        {std::numeric_limits<qint64>::max(), U::Bytes, false, "9 223 372 036 854 775 807"},
        {std::numeric_limits<qint64>::min(), U::Bytes, false, "-9 223 372 036 854 775 808"},
    };
    for (const auto& t : cases)
        EXPECT_EQ(FormatFileSize(t.Size, t.Units, t.ShowUnit), t.Expected) << t.Size;
}

// The unit comes from the language and the decimal comma from the locale, two settings that vary
// independently. Thousands stay grouped by a space although German groups with a dot. The language
// file has no entry for B, so that unit keeps its English text.
TEST(CodeUtils, FormatFileSizeUsesTheDecimalSeparatorAndTranslatedUnits)
{
    const QString folder = MakeTempFolder();
    WriteFile(folder + "/fr.lng", ";LangName=Français\nKB=Ko\nMB=Mo\n");
    // Created before the language is switched, so that English comes back however the test ends.
    const EnglishAfterwards english;
    LanguageController().SetLanguagesPath(folder);
    LanguageController().SetCurrentLanguage("fr");
    const LocaleGuard german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatFileSize(1572864, TFileSizeUnits::Auto, true), "1,5 Mo");
    EXPECT_EQ(FormatFileSize(1000 * 1024, TFileSizeUnits::Auto, true), "1 000 Ko");
    EXPECT_EQ(FormatFileSize(12, TFileSizeUnits::Auto, true), "12 B");
}

// GetFileSize throws for a file that is missing, while GetFileSizeText turns the same failure into
// the word "Unknown", so callers that only display a size need no handler.
TEST(CodeUtils, FileSizeOfFiles)
{
    const QString folder = MakeTempFolder();
    const QString file = WriteFile(folder + "/two-k.bin", QByteArray(2048, 'x'));
    EXPECT_EQ(GetFileSize(file), 2048);
    EXPECT_EQ(GetFileSizeText(file, TFileSizeUnits::Auto), "2 KB");
    EXPECT_EQ(GetFileSizeText(file, TFileSizeUnits::Bytes, false), "2 048");
    EXPECT_THROW(GetFileSize(folder + "/missing"), EFileOpenError);
    EXPECT_EQ(GetFileSizeText(folder + "/missing", TFileSizeUnits::Auto), "Unknown");
    // A pipe without a writer is never opened to be measured.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600), 0);
    EXPECT_EQ(GetFileSizeText(folder + "/pipe", TFileSizeUnits::Auto), "Unknown");
}

TEST(CodeUtils, FormatDurationTexts)
{
    // Seconds are cut, not rounded, so 59.9 stays at 0:59. Hours appear from 3600 on, and only
    // then are the minutes padded to two digits: 65 gives 1:05, 3725 gives 1:02:05. Negative
    // values and NaN count as zero. Infinity is capped at 10^15 seconds: 277777777777 hours are
    // 999,999,999,997,200 seconds, and the remaining 2,800 are 46:40.
    const struct { double Seconds; const char* Expected; } cases[] = {
        {0, "0:00"},
        {0.99, "0:00"},
        {59.9, "0:59"},
        {65, "1:05"},
        {600, "10:00"},
        {3599, "59:59"},
        {3600, "1:00:00"},
        {3725, "1:02:05"},
        {36061, "10:01:01"},
        {400000.0 * 3600, "400000:00:00"},  // beyond 16-bit hours, no wrap
        {-5, "0:00"},
        {std::nan(""), "0:00"},
        {std::numeric_limits<double>::infinity(), "277777777777:46:40"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDuration(c.Seconds), c.Expected) << c.Seconds;
}

TEST(CodeUtils, MatchWildcardTable)
{
    const struct { const char16_t* Mask; const char16_t* Text; bool Expected; } cases[] = {
        {u"*", u"", true},
        {u"a*", u"A", true},
        {u"?", u"", false},
        {u"*.JPG", u"photo.jpg", true},
        {u"", u"", true},
        {u"", u"a", false},
        {u"a", u"", false},
        {u"**", u"", true},
        {u"*?", u"", false},
        {u"?", u"x", true},
        {u"??", u"x", false},
        {u"a?c", u"abc", true},
        {u"a?c", u"abbc", false},
        {u"*b*", u"abc", true},
        {u"*x*", u"abc", false},
        {u"*/cache/*", u"/home/me/.cache/x", false},
        {u"*/.cache/*", u"/home/me/.cache/x", true},
        {u"/tmp/*", u"/tmp/", true},
        {u"/tmp/*", u"/tmp", false},
        {u"*a", u"aaa", true},
        {u"*ab", u"aab", true},
        {u"a*b*c", u"aXbYc", true},
        {u"a*b*c", u"aXcYb", false},
        {u"É*", u"é", false},          // only A to Z fold their case
        {u"STRASSE", u"strasse", true},
        {u"*[1]*", u"x[1]y", true},    // brackets are plain characters
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchWildcard(c.Mask, c.Text), c.Expected) << QString::fromUtf16(c.Mask).toStdString() << " / "
                                                            << QString::fromUtf16(c.Text).toStdString();
}

TEST(CodeUtils, MatchWildcardAgreesWithBacktracking)
{
    // A fixed seed makes a failing round come back on the next run. The generator's output is used
    // directly with %, since the results of the standard distributions may differ between
    // libraries.
    std::mt19937 random(7);
    // The star is listed twice, so two in five mask characters are stars. Few distinct letters, in
    // both cases, make real matches frequent enough to test the true result as well.
    const char16_t maskChars[] = {u'a', u'B', u'*', u'?', u'*'};
    const char16_t textChars[] = {u'a', u'A', u'b', u'B', u'c'};
    for (int round = 0; round < 20000; ++round) {
        QString mask, text;
        // Lengths run from 0 to 6 for the mask and 0 to 7 for the text, which includes empty
        // strings and keeps the recursive reference quick.
        const int maskLength = static_cast<int>(random() % 7);
        const int textLength = static_cast<int>(random() % 8);
        for (int i = 0; i < maskLength; ++i)
            mask += QChar(maskChars[random() % 5]);
        for (int i = 0; i < textLength; ++i)
            text += QChar(textChars[random() % 5]);
        ASSERT_EQ(MatchWildcard(mask, text), ReferenceMatch(mask, text))
            << mask.toStdString() << " / " << text.toStdString();
    }
}

TEST(CodeUtils, MatchWildcardPathologicalPatterns)
{
    // Backtracking would try every way of spreading the stars over the path.
    const QString path = QStringLiteral("/home/me/") + QString(5000, QLatin1Char('a')) + QStringLiteral("/file.txt");
    QString stars;
    for (int i = 0; i < 30; ++i)
        stars += QStringLiteral("*a");
    // The path holds no b, so the mask fails only after all thirty stars have found their a. This
    // is the costliest outcome for a matcher that tries every split.
    EXPECT_FALSE(MatchWildcard(stars + QStringLiteral("*b"), path));
    EXPECT_TRUE(MatchWildcard(stars + QStringLiteral("*.TXT"), path));
    EXPECT_TRUE(MatchWildcard(QString(200, QLatin1Char('*')) + QStringLiteral("file.txt"), path));
    EXPECT_FALSE(MatchWildcard(QString(200, QLatin1Char('*')) + QStringLiteral("file.doc"), path));
    // This mask needs at least 6,001 characters, and the path has 5,018.
    EXPECT_FALSE(MatchWildcard(QStringLiteral("*?") + QString(6000, QLatin1Char('?')), path));
}

// Positions count from 1, and each call moves pos just past the separator it found: in "1.20.3" it
// goes 1, 3, 6, then 7, one past the end. From there each call returns an empty token and leaves
// pos alone. An empty token between two separators, as in "..x", does move pos, so only the
// position tells an empty field from the end.
TEST(CodeUtils, ExtractTokenWalksADottedVersion)
{
    const QString version = QStringLiteral("1.20.3");
    qsizetype pos = 1;
    EXPECT_EQ(ExtractToken(pos, version, QLatin1Char('.')), "1");
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(ExtractToken(pos, version, QLatin1Char('.')), "20");
    EXPECT_EQ(pos, 6);
    EXPECT_EQ(ExtractToken(pos, version, QLatin1Char('.')), "3");
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(ExtractToken(pos, version, QLatin1Char('.')), "");
    EXPECT_EQ(pos, 7);

    pos = 1;
    EXPECT_EQ(ExtractToken(pos, QStringLiteral("..x"), QLatin1Char('.')), "");
    EXPECT_EQ(pos, 2);
    pos = 1;
    EXPECT_EQ(ExtractToken(pos, QString(), QLatin1Char('.')), "");
    EXPECT_EQ(pos, 1);
}

TEST(CodeUtils, Utf8CharsToStringTable)
{
    // Each input character stands for one byte of UTF-8. Decoding ends at the first incomplete or
    // invalid sequence and keeps what came before, so the "(b" after a lone 0xC3 is lost too.
    const struct { QString Input; QString Expected; } cases[] = {
        {QStringLiteral("plain"), QStringLiteral("plain")},
        {Chars({'a', 0xC3, 0xA9}), QString::fromUtf8("aé")},
        {Chars({0xE2, 0x82, 0xAC, '1'}), QString::fromUtf8("€1")},
        {Chars({0xF0, 0x9F, 0x8E, 0xB5, '!'}), QString::fromUtf8("🎵!")},
        {Chars({'a', 0xC3}), QStringLiteral("a")},                // ends inside a sequence
        {Chars({'a', 0xE2, 0x82}), QStringLiteral("a")},
        {Chars({'a', 0xC3, '(', 'b'}), QStringLiteral("a")},      // bad continuation stops decoding
        {Chars({0xC3, 0xA9, 0xE2, 0x41, 0x42}), QString::fromUtf8("é")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8CharsToString(c.Input), c.Expected) << c.Input.toStdString();

    // What a tag reader hands over: every byte of a UTF-8 text as one character.
    const QByteArray utf8 = QStringLiteral("Mötley Crüe – ♫ 🎸").toUtf8();
    EXPECT_EQ(Utf8CharsToString(QString::fromLatin1(utf8)), QStringLiteral("Mötley Crüe – ♫ 🎸"));
}

TEST(CodeUtils, URLDecodeTable)
{
    // An escape needs two characters after the percent sign; with fewer, as in "100%" and "%4",
    // the text is kept as it is. With two, both are consumed even if they are not hex digits:
    // "%4z!" gives the value 4 followed by "!", and "%zz" gives a zero character.
    const struct { QString Input; QString Expected; } cases[] = {
        {QStringLiteral("a+b%41"), QStringLiteral("a bA")},
        {QStringLiteral("%2Fpath%2fto"), QStringLiteral("/path/to")},
        {QStringLiteral("%C3%A9"), Chars({0xC3, 0xA9})},  // escapes are not joined into UTF-8
        {QStringLiteral("%4z!"), Chars({0x04, '!'})},      // reading stops at a non-hex character
        {QStringLiteral("%zz"), Chars({0})},
        {QStringLiteral("100%"), QStringLiteral("100%")},
        {QStringLiteral("%4"), QStringLiteral("%4")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(URLDecode(c.Input), c.Expected) << c.Input.toStdString();
}

// The second argument is a set of characters, not a suffix: with slash and backslash in it, any
// mix of the two at the end is removed.
TEST(CodeUtils, TrimRightCharsAndExtractTrailingPart)
{
    const QString slash = QStringLiteral("/");
    const QString slashes = QStringLiteral("/\\");
    EXPECT_EQ(TrimRightChars(QStringLiteral("/"), slash), "");
    EXPECT_EQ(TrimRightChars(QString(), slash), "");
    EXPECT_EQ(TrimRightChars(QStringLiteral("/a/b//"), slash), "/a/b");
    EXPECT_EQ(TrimRightChars(QStringLiteral("a/\\/"), slashes), "a");
    EXPECT_EQ(TrimRightChars(QStringLiteral("ab"), slash), "ab");
    // Only characters up to 255 can be members.
    EXPECT_EQ(TrimRightChars(QStringLiteral("a€"), QStringLiteral("€")), "a€");
    EXPECT_EQ(TrimRightChars(QStringLiteral("aé"), QStringLiteral("é")), "a");

    // The result is whatever follows the last separator: nothing when the text ends in one, the
    // whole text when it has none.
    EXPECT_EQ(ExtractTrailingPart(QStringLiteral("/a/b/c.txt"), slash), "c.txt");
    EXPECT_EQ(ExtractTrailingPart(QStringLiteral("/a/b/"), slash), "");
    EXPECT_EQ(ExtractTrailingPart(QStringLiteral("name"), slash), "name");
    EXPECT_EQ(ExtractTrailingPart(QString(), slash), "");
    EXPECT_EQ(ExtractTrailingPart(QStringLiteral("a\\b/c"), slashes), "c");
}

TEST(CodeUtils, ValueToTextTable)
{
    // Keeps the month name English, so that "Mar" holds on a machine set to another language.
    const LocaleGuard c(QLocale::c());
    const QDate date(2024, 3, 5);
    // A date with a time of exactly midnight is shown like a plain date, without 00:00:00.
    const struct { QVariant Value; const char* Expected; } cases[] = {
        {QVariant(), ""},
        {QVariant(true), "True"},
        {QVariant(false), "False"},
        {QVariant(42), "42"},
        {QVariant(qint64(-7)), "-7"},
        {QVariant(QStringLiteral("text")), "text"},
        {QVariant(date), "5 Mar 2024"},
        {QVariant(QDateTime(date, QTime(0, 0))), "5 Mar 2024"},
        {QVariant(QDateTime(date, QTime(14, 7, 9))), "5 Mar 2024 14:07:09"},
    };
    for (const auto& t : cases)
        EXPECT_EQ(ValueToText(t.Value), t.Expected) << t.Expected;
}

// A time is shown in the system's zone whatever zone it was made in: a scan
// keeps its items' times in UTC.
TEST(CodeUtils, TimesAreShownInTheSystemsZone)
{
    // 08:37:09 plus 5:30 is 14:07:09, the local time expected below.
    const QDateTime utc(QDate(2024, 3, 5), QTime(8, 37, 9), Qt::UTC);
    {
        TEnvGuard zone("TZ", QStringLiteral("Asia/Kolkata"));   // +05:30 all year
        // The C library keeps its zone data until tzset reads TZ again, so the call follows each
        // change of the variable, here and after the block.
        tzset();
        EXPECT_EQ(LocalTimeOf(utc).time(), QTime(14, 7, 9));
        EXPECT_EQ(LocalTimeOf(utc), utc) << "the same moment";
        // The second value is built without a zone and so means local time in Kolkata. Comparing
        // two results instead of a fixed text keeps the check independent of the default locale.
        EXPECT_EQ(ValueToText(QVariant(utc)), ValueToText(QVariant(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)))));
    }
    tzset();
    EXPECT_EQ(LocalTimeOf(utc).time(), utc.toLocalTime().time()) << "the zone follows TZ back";
    EXPECT_FALSE(LocalTimeOf(QDateTime()).isValid());
}

// Unlike numbers, booleans go through the language file, which is keyed by the English words True
// and False.
TEST(CodeUtils, ValueToTextTranslatesBooleans)
{
    const QString folder = MakeTempFolder();
    WriteFile(folder + "/de.lng", ";LangName=Deutsch\nTrue=Wahr\nFalse=Falsch\n");
    const EnglishAfterwards english;
    LanguageController().SetLanguagesPath(folder);
    LanguageController().SetCurrentLanguage("de");
    EXPECT_EQ(ValueToText(true), "Wahr");
    EXPECT_EQ(ValueToText(false), "Falsch");
}
