/*
 * Checks the search filter: name, size, date and group matching, parsing of group text, saving and
 * loading, the active flag and the readable description. Small builders switch on a single
 * criterion beside the name pattern, so a failing table row points at one rule. Name matching is
 * also compared with a plain recursive matcher on generated strings. Tests of date defaults pass a
 * fixed day, which keeps them independent of the clock. The global filter and its update hook are
 * shared state, so their test ends with the filter inactive and the hook removed.
 */
#include "qvlSearchFilter.h"

#include "Common.IniFile.h"

#include <QLocale>
#include <gtest/gtest.h>

#include <functional>

namespace {

QDateTime At(int Y, int M, int D, int h = 12, int m = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(Y, M, D), QTime(h, m, s, ms));
}

TSearchFilterCondition Pattern(const QString& P)
{
    TSearchFilterCondition c;
    c.SetFileNamePattern(P);
    return c;
}

// Value counts whole Units, not bytes. The * pattern accepts any path, which leaves the size as
// the deciding test.
TSearchFilterCondition Size(TSizeSearchCondition Cond, std::int64_t Value, TSizeSearchUnits Units)
{
    TSearchFilterCondition c = Pattern(QStringLiteral("*"));
    c.FSearchBySize = true;
    c.FSizeCondition = Cond;
    c.FFileSize = Value;
    c.FSizeUnits = Units;
    return c;
}

TSearchFilterCondition Dates(QDate Start, QDate End)
{
    TSearchFilterCondition c = Pattern(QStringLiteral("*"));
    c.FSearchByDate = true;
    c.FStartDate = Start;
    c.FEndDate = End;
    return c;
}

// The setter normalises the text and prepares its ranges together; writing FDupGroupPattern
// directly would leave the ranges out of step.
TSearchFilterCondition Groups(const QString& Text)
{
    TSearchFilterCondition c = Pattern(QStringLiteral("*"));
    c.FSearchByDupGroup = true;
    c.SetDupGroupPattern(Text);
    return c;
}

struct TMatchCase
{
    const char* What;
    TSearchFilterCondition Condition;
    QString FileName;
    std::int64_t FileSize;
    QDateTime FileDate;
    std::uint32_t Group;
    bool Expected;
};

} // namespace

TEST(SearchFilter, DoesMatchTable)
{
    const QString file = QStringLiteral("/Users/ann/Photos/Holiday.JPG");
    const QDateTime noon = At(2024, 3, 5);
    // Both days count in full: 00:00 on 1 March and 23:59:59 on 10 March match, while 1 ms before
    // the first or 1 ms past midnight on 11 March does not.
    const QDate start(2024, 3, 1), end(2024, 3, 10);
    // Sizes are compared in whole units with the remainder dropped: 6143 / 1024 gives 5, so it
    // equals 5 KB and is not larger, while 6144 gives 6. The name pattern has to cover the full
    // path, and * and ? also match folder separators. A reversed group range such as 3-1 works
    // like 1-3, whereas reversed dates match nothing.
    const TMatchCase cases[] = {
        // name pattern
        {"empty pattern is * and matches all", Pattern(""), file, 1, noon, 1, true},
        {"capitals A-Z fold", Pattern("*HOLIDAY.jpg"), file, 1, noon, 1, true},
        {"small letters match capitals", Pattern("*holiday.jpg"), file, 1, noon, 1, true},
        {"accented capital does not fold", Pattern("*É*"), "/x/café.txt", 1, noon, 1, false},
        {"accented letter matches itself", Pattern("*é*"), "/x/café.txt", 1, noon, 1, true},
        {"no leading * anchors at the path start", Pattern("Holiday*"), file, 1, noon, 1, false},
        {"leading and trailing * find the name", Pattern("*Holiday*"), file, 1, noon, 1, true},
        {"? matches a path separator", Pattern("/Users?ann/*"), file, 1, noon, 1, true},
        {"* spans folders", Pattern("/Users/*.jpg"), file, 1, noon, 1, true},
        {"pattern must cover the whole text", Pattern("/Users/*.jp"), file, 1, noon, 1, false},
        {"trailing stars match the empty rest", Pattern("/Users/ann/Photos/Holiday.JPG**"), file, 1, noon, 1, true},
        {"? needs a character", Pattern("/Users/ann/Photos/Holiday.JPG?"), file, 1, noon, 1, false},
        // size
        {"equal 0 KB takes 1023 bytes", Size(sscEqual, 0, ssuKB), file, 1023, noon, 1, true},
        {"equal 0 KB refuses 1024 bytes", Size(sscEqual, 0, ssuKB), file, 1024, noon, 1, false},
        {"less than 1 B takes empty items", Size(sscLessThan, 1, ssuBytes), file, 0, noon, 1, true},
        {"less than 1 B refuses 1 byte", Size(sscLessThan, 1, ssuBytes), file, 1, noon, 1, false},
        {"larger than 0 B takes 1 byte", Size(sscLargeThan, 0, ssuBytes), file, 1, noon, 1, true},
        {"larger than 0 B refuses empty", Size(sscLargeThan, 0, ssuBytes), file, 0, noon, 1, false},
        {"equal 5 KB from 5120", Size(sscEqual, 5, ssuKB), file, 5120, noon, 1, true},
        {"equal 5 KB to 6143", Size(sscEqual, 5, ssuKB), file, 6143, noon, 1, true},
        {"equal 5 KB not 5119", Size(sscEqual, 5, ssuKB), file, 5119, noon, 1, false},
        {"larger than 5 KB not 6143", Size(sscLargeThan, 5, ssuKB), file, 6143, noon, 1, false},
        {"larger than 5 KB from 6144", Size(sscLargeThan, 5, ssuKB), file, 6144, noon, 1, true},
        {"equal 2 MB", Size(sscEqual, 2, ssuMB), file, 2 * 1048576 + 5, noon, 1, true},
        {"equal 3 GB", Size(sscEqual, 3, ssuGB), file, 3LL * 1073741824 + 1, noon, 1, true},
        {"64-bit byte sizes", Size(sscEqual, 3000000000LL, ssuBytes), file, 3000000000LL, noon, 1, true},
        // date
        {"00:00 on the start date", Dates(start, end), file, 1, At(2024, 3, 1, 0, 0), 1, true},
        {"just before the start date", Dates(start, end), file, 1, At(2024, 2, 29, 23, 59, 59, 999), 1, false},
        {"23:59 on the end date", Dates(start, end), file, 1, At(2024, 3, 10, 23, 59, 59), 1, true},
        {"after the end day", Dates(start, end), file, 1, At(2024, 3, 11, 0, 0, 0, 1), 1, false},
        {"end before start matches nothing", Dates(end, start), file, 1, noon, 1, false},
        {"no date matches no range", Dates(start, end), file, 1, QDateTime(), 1, false},
        // group
        {"group text 0 matches nothing", Groups("0"), file, 1, noon, 1, false},
        {"empty group text matches nothing", Groups(""), file, 1, noon, 1, false},
        {"3-1 takes 1", Groups("3-1"), file, 1, noon, 1, true},
        {"3-1 takes 3", Groups("3-1"), file, 1, noon, 3, true},
        {"3-1 refuses 4", Groups("3-1"), file, 1, noon, 4, false},
        {"list and range", Groups("1,3-5,10"), file, 1, noon, 4, true},
        {"between the ranges", Groups("1,3-5,10"), file, 1, noon, 6, false},
        {"group 0 never matches", Groups("1-5"), file, 1, noon, 0, false},
    };
    for (const TMatchCase& c : cases)
        EXPECT_EQ(c.Condition.DoesMatch(c.FileName, c.FileSize, c.FileDate, c.Group), c.Expected) << c.What;
}

TEST(SearchFilter, EveryCriterionMustPass)
{
    TSearchFilterCondition c = Size(sscLargeThan, 0, ssuBytes);
    c.FSearchByDupGroup = true;
    c.SetDupGroupPattern(QStringLiteral("2"));
    c.SetFileNamePattern(QStringLiteral("*.txt"));
    EXPECT_TRUE(c.DoesMatch(QStringLiteral("/a.txt"), 10, At(2024, 1, 1), 2));
    EXPECT_FALSE(c.DoesMatch(QStringLiteral("/a.txt"), 0, At(2024, 1, 1), 2));
    EXPECT_FALSE(c.DoesMatch(QStringLiteral("/a.txt"), 10, At(2024, 1, 1), 3));
    EXPECT_FALSE(c.DoesMatch(QStringLiteral("/a.doc"), 10, At(2024, 1, 1), 2));
    // The active flag is the caller's business.
    c.FActive = false;
    EXPECT_TRUE(c.DoesMatch(QStringLiteral("/a.txt"), 10, At(2024, 1, 1), 2));
}

TEST(SearchFilter, ManyStarsOnALongPathDoNotBacktrackForever)
{
    const TSearchFilterCondition c = Pattern(QStringLiteral("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"));
    // A matcher that retries each star recursively would try an enormous number of splits before
    // giving up, as the text has no b. No time is measured; such a matcher would show itself by
    // not finishing.
    EXPECT_FALSE(c.DoesMatch(QString(4000, QLatin1Char('a')), 1, At(2024, 1, 1), 1));
    EXPECT_TRUE(c.DoesMatch(QString(4000, QLatin1Char('a')) + QLatin1Char('b'), 1, At(2024, 1, 1), 1));
}

TEST(SearchFilter, GroupTextIsNormalised)
{
    // Characters other than digits, commas and hyphens are dropped, which can join numbers: "1, 2;
    // 3" becomes "1,23". Separators at the ends go too, and a run of them shrinks to one.
    // "a12,,-7x-" is thus "12,,-7-" without its letters and ends as "12-7".
    const struct
    {
        const char* In;
        const char* Out;
    } cases[] = {
        {"1,3-5,10", "1,3-5,10"}, {"a12,,-7x-", "12-7"}, {"1, 2; 3", "1,23"}, {"-,5", "5"}, {",,,", ""},
        {"5-", "5"},              {"--3", "3"},          {"", ""},            {"x", ""},    {"1--2,,3", "1-2,3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeDupGroupPattern(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
    // Only ASCII digits count.
    EXPECT_EQ(NormalizeDupGroupPattern(QStringLiteral("１２,٣")), QString());
}

TEST(SearchFilter, GroupRangesAreParsedStrictly)
{
    using R = std::vector<TDupGroupRange>;
    // A chain of hyphens spans the smallest to the largest number in it, so "4-2-3" gives 2 to 4.
    // Zero and numbers above 2147483647 are dropped as if not written: "0-5" gives 5 to 5, and a
    // part with no number left yields no range. The limit is on the value, so a long run of
    // leading zeros does not matter.
    const struct
    {
        const char* Text;
        R Ranges;
    } cases[] = {
        {"1,3-5,10", R{{1, 1}, {3, 5}, {10, 10}}},
        {"5-3", R{{3, 5}}},
        {"1-3-8", R{{1, 8}}},
        {"4-2-3", R{{2, 4}}},
        {"12-7", R{{7, 12}}},
        {"0", R{}},
        {"0-5", R{{5, 5}}},
        {"", R{}},
        {"2147483647", R{{2147483647u, 2147483647u}}},
        {"2147483648", R{}},
        {"99999999999999999999-4", R{{4, 4}}},
        {"0000000000000000000007", R{{7, 7}}},
        {"0,0,2", R{{2, 2}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseDupGroupPattern(QString::fromUtf8(c.Text)), c.Ranges) << c.Text;

    TSearchFilterCondition cond;
    cond.SetDupGroupPattern(QStringLiteral("a12,,-7x-"));
    EXPECT_EQ(cond.FDupGroupPattern, QStringLiteral("12-7"));
    EXPECT_EQ(cond.FPreparedDupGroupPattern, (R{{7, 12}}));
}

TEST(SearchFilter, SavedInOrderAndReadBack)
{
    // Every stored field gets a value other than its default, so one lost on the way shows up
    // after reading back.
    TSearchFilterCondition a;
    a.SetFileNamePattern(QStringLiteral("*Grüße*"));
    a.FSearchByDate = true;
    a.FStartDate = QDate(2023, 1, 31);
    a.FEndDate = QDate(2024, 12, 1);
    a.FSearchBySize = true;
    a.FSizeCondition = sscLessThan;
    a.FFileSize = 3000000000LL;
    a.FSizeUnits = ssuMB;
    a.FSearchByDupGroup = true;
    a.SetDupGroupPattern(QStringLiteral("1,3-5"));
    a.FActive = true;

    TMemIniFile ini;
    a.SaveToIniFile(ini);
    // The key names and their order are part of the file format, including the spelling
    // SizeMeathure; renaming it would make the load pass over values already saved.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("SearchFilter")),
              (QStringList{"SizeCondition", "FileSize", "SizeMeathure", "FileNamePattern", "DupGroupPattern",
                           "SearchByDate", "SearchBySize", "SearchByDupGroup", "StartDate", "EndDate"}));
    // Enums are stored as ordinals, enabled switches as 1 and dates as year-month-day, so the text
    // does not depend on the locale.
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("SearchFilter")),
              (QStringList{"SizeCondition=2", "FileSize=3000000000", "SizeMeathure=2", "FileNamePattern=*Grüße*",
                           "DupGroupPattern=1,3-5", "SearchByDate=1", "SearchBySize=1", "SearchByDupGroup=1",
                           "StartDate=2023-01-31", "EndDate=2024-12-01"}));

    TMemIniFile reread;
    reread.SetText(ini.ToBytes());
    TSearchFilterCondition b;
    b.FActive = true;   // never stored, and a load keeps it
    b.LoadFromIniFile(reread);
    EXPECT_EQ(b.FFileNamePattern, a.FFileNamePattern);
    EXPECT_EQ(b.FSearchByDate, true);
    EXPECT_EQ(b.FStartDate, a.FStartDate);
    EXPECT_EQ(b.FEndDate, a.FEndDate);
    EXPECT_EQ(b.FSearchBySize, true);
    EXPECT_EQ(b.FSizeCondition, sscLessThan);
    EXPECT_EQ(b.FFileSize, 3000000000LL);
    EXPECT_EQ(b.FSizeUnits, ssuMB);
    EXPECT_EQ(b.FSearchByDupGroup, true);
    EXPECT_EQ(b.FDupGroupPattern, QStringLiteral("1,3-5"));
    // The ranges are not among the saved keys; loading has to rebuild them from the text.
    EXPECT_EQ(b.FPreparedDupGroupPattern, a.FPreparedDupGroupPattern);
    EXPECT_TRUE(b.FActive);
}

TEST(SearchFilter, MissingSectionGivesTheDefaults)
{
    // A leap day, because the default start is one year earlier: 29 February 2023 does not exist,
    // so it becomes 28 February.
    const QDate today(2024, 2, 29);
    TSearchFilterCondition c;
    c.LoadFromIniFile(TMemIniFile(), today);
    EXPECT_EQ(c.FFileNamePattern, QStringLiteral("*"));
    EXPECT_FALSE(c.FSearchByDate);
    EXPECT_EQ(c.FStartDate, QDate(2023, 2, 28));
    EXPECT_EQ(c.FEndDate, today);
    EXPECT_FALSE(c.FSearchBySize);
    EXPECT_EQ(c.FSizeCondition, sscEqual);
    EXPECT_EQ(c.FFileSize, 1);
    EXPECT_EQ(c.FSizeUnits, ssuKB);
    EXPECT_FALSE(c.FSearchByDupGroup);
    EXPECT_TRUE(c.FDupGroupPattern.isEmpty());
    EXPECT_TRUE(c.FPreparedDupGroupPattern.empty());
    EXPECT_FALSE(c.FActive);
}

TEST(SearchFilter, UnreadableValuesTakeTheirDefaults)
{
    const QDate today(2024, 6, 15);
    // Formatted with the system locale, as the load accepts such dates besides the stored form; a
    // fixed text would fail on machines with another locale.
    const QString shortEnd = QLocale::system().toString(QDate(2024, 5, 4), QLocale::ShortFormat);
    TMemIniFile ini;
    // Bad values are replaced one by one, and readable ones beside them are kept: ordinals 7 and
    // -1 lie outside their enums, abc is no number and maybe is no switch, but true and the group
    // text are used.
    ini.SetText(("[SearchFilter]\n"
                 "SizeCondition=7\nFileSize=abc\nSizeMeathure=-1\nFileNamePattern=\nDupGroupPattern=a12,,-7x-\n"
                 "SearchByDate=true\nSearchBySize=maybe\nSearchByDupGroup=1\n"
                 "StartDate=1899-12-30\nEndDate=" + shortEnd + "\n")
                    .toUtf8());
    TSearchFilterCondition c;
    c.LoadFromIniFile(ini, today);
    EXPECT_EQ(c.FSizeCondition, sscEqual);
    EXPECT_EQ(c.FFileSize, 1);
    EXPECT_EQ(c.FSizeUnits, ssuKB);
    EXPECT_EQ(c.FFileNamePattern, QStringLiteral("*"));
    EXPECT_EQ(c.FDupGroupPattern, QStringLiteral("12-7"));
    EXPECT_TRUE(c.FSearchByDate);
    EXPECT_FALSE(c.FSearchBySize);
    EXPECT_TRUE(c.FSearchByDupGroup);
    EXPECT_EQ(c.FStartDate, QDate(2023, 6, 15));   // the zero date counts as missing
    EXPECT_EQ(c.FEndDate, QDate(2024, 5, 4));      // the user's short date is still read

    ini.WriteString(QStringLiteral("SearchFilter"), QStringLiteral("StartDate"), QStringLiteral("31/31/31"));
    ini.WriteString(QStringLiteral("SearchFilter"), QStringLiteral("EndDate"), QString());
    // Loads into the same object again, so the end date of 4 May must give way to today: an
    // unusable value means the default, not the value held before.
    c.LoadFromIniFile(ini, today);
    EXPECT_EQ(c.FStartDate, QDate(2023, 6, 15));
    EXPECT_EQ(c.FEndDate, today);
}

TEST(SearchFilter, SetSearchFilterActiveRunsTheEngineHook)
{
    TSearchFilterCondition& filter = GlobalSearchFilter();
    filter.SetSearchFilterActive(true);   // no hook installed: only the flag changes
    EXPECT_TRUE(filter.FActive);

    std::vector<bool> seen;
    // Records the flag as the hook sees it; the values false, true below show that the flag
    // changes before the hook runs.
    SetSearchFilterUpdateHook([&] { seen.push_back(GlobalSearchFilter().FActive); });
    filter.SetSearchFilterActive(false);
    filter.SetSearchFilterActive(true);
    // An empty function removes the hook. It has to go before the test returns, because the lambda
    // refers to the local list; the next call then adds nothing to it.
    SetSearchFilterUpdateHook({});
    filter.SetSearchFilterActive(false);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    EXPECT_FALSE(filter.FActive);
}

TEST(SearchFilter, TextDescribesTheEnabledCriteria)
{
    EXPECT_EQ(Pattern(QStringLiteral("*")).SearchFilterToText(), QStringLiteral("Filter by: '*'"));

    TSearchFilterCondition c = Size(sscLargeThan, 5, ssuKB);
    c.SetFileNamePattern(QStringLiteral("*.jpg"));
    c.FSearchByDupGroup = true;
    c.SetDupGroupPattern(QStringLiteral("1-3,x"));
    EXPECT_EQ(c.SearchFilterToText(),
              QStringLiteral("Filter by: '*.jpg'; File size: larger than 5 KB; Duplicate group: 1-3"));

    c = Dates(QDate(2024, 1, 2), QDate(2024, 3, 4));
    const QLocale locale = QLocale::system();
    EXPECT_EQ(c.SearchFilterToText(), QStringLiteral("Filter by: '*'; Date between: ") +
                                          locale.toString(QDate(2024, 1, 2), QLocale::ShortFormat) +
                                          QStringLiteral(" and ") +
                                          locale.toString(QDate(2024, 3, 4), QLocale::ShortFormat));
}

namespace {

// The name rule written as plainly as it reads: recursive, one character at a time.
bool ReferenceMatch(const QString& P, qsizetype p, const QString& T, qsizetype t)
{
    if (t == T.size()) {
        while (p < P.size() && P[p] == u'*')
            ++p;
        return p == P.size();
    }
    if (p == P.size())
        return false;
    // A star either stands for nothing, moving on in the pattern, or takes one character and stays
    // in place. For *a on ba it takes the b and then stands for nothing. The number of paths grows
    // very fast with the stars, so this suits short input.
    if (P[p] == u'*')
        return p + 1 == P.size() || ReferenceMatch(P, p + 1, T, t) || ReferenceMatch(P, p, T, t + 1);
    // Adding 32 turns A (65) into a (97); other letters stay as they are, so É and é differ.
    auto fold = [](QChar c) { return (c >= u'A' && c <= u'Z') ? QChar(c.unicode() + 32) : c; };
    if (P[p] != u'?' && fold(P[p]) != fold(T[t]))
        return false;
    return ReferenceMatch(P, p + 1, T, t + 1);
}

} // namespace

TEST(SearchFilter, NameMatchAgreesWithTheRecursiveRule)
{
    const QString patternChars = QStringLiteral("aAb/*?é");
    const QString textChars = QStringLiteral("aAbB/éÉ");
    std::uint32_t seed = 12345;
    // Gives a number from 0 to n - 1. The multiplication wraps at 32 bits, which is well defined
    // for unsigned values; the shift drops the low bits, which repeat after short periods in such
    // a generator.
    auto next = [&](std::uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 20000; ++round) {
        QString pattern, text;
        // n is drawn once before the loop: up to 6 pattern characters here and 7 text characters
        // below, which keeps the recursive matcher quick over 20000 rounds.
        for (std::uint32_t i = 0, n = next(7); i < n; ++i)
            pattern += patternChars[next(static_cast<std::uint32_t>(patternChars.size()))];
        for (std::uint32_t i = 0, n = next(8); i < n; ++i)
            text += textChars[next(static_cast<std::uint32_t>(textChars.size()))];
        TSearchFilterCondition c;
        c.FFileNamePattern = pattern;   // bypass the "*" for an empty pattern
        ASSERT_EQ(c.DoesMatch(text, 0, QDateTime(), 0), ReferenceMatch(pattern, 0, text, 0))
            << pattern.toStdString() << " vs " << text.toStdString();
    }
}
