/*
 * Tests files against a set of filter criteria, describes the criteria as text, and loads and
 * saves them in one settings section. Loading passes both patterns through their setters, so the
 * name pattern is never left empty and the parsed group ranges agree with the stored text;
 * DoesMatch uses those ranges without parsing again. The shared condition is built on first use
 * from the defaults of an empty settings file. Switching a condition on or off calls one common
 * hook, kept apart from the conditions themselves.
 */
#include "qvlSearchFilter.h"

#include "Common.CodeUtils.h"
#include "Common.IniFile.h"
#include "Common.TranslationSupport.h"

#include <QLocale>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

const QString Section = QStringLiteral("SearchFilter");

// The day a zero date stands for in settings files of earlier versions.
const QDate ZeroDate(1899, 12, 30);

TSearchFilterUpdateHook& UpdateHook()
{
    static TSearchFilterUpdateHook Hook;
    return Hook;
}

bool IsAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool IsGroupSeparator(QChar c)
{
    return c == u',' || c == u'-';
}

// A missing entry and a stored zero date both give the default, so a saved zero date does not come
// back as such.
QDate LoadDate(const TMemIniFile& Ini, const QString& Key, const QDate& Default)
{
    const QDate d = Ini.ReadDate(Section, Key, QDate());
    return (!d.isValid() || d == ZeroDate) ? Default : d;
}

// A null date counts as the zero date, as an unloaded record had it.
QDateTime StartOf(const QDate& Day)
{
    return (Day.isValid() ? Day : ZeroDate).startOfDay();
}

} // namespace

// For example "1,,2-a3,-" becomes "1,2-3". In a run of mixed separators the rightmost one wins:
// "1,-2" becomes "1-2".
QString NormalizeDupGroupPattern(const QString& AText)
{
    // Right to left: a separator survives only when a digit survived just to
    // its right, so trailing separators and runs of them collapse.
    QString kept;
    kept.reserve(AText.size());
    for (qsizetype i = AText.size() - 1; i >= 0; --i) {
        const QChar c = AText[i];
        if (IsAsciiDigit(c))
            kept.append(c);
        else if (IsGroupSeparator(c) && !kept.isEmpty() && IsAsciiDigit(kept.back()))
            kept.append(c);
    }
    std::reverse(kept.begin(), kept.end());
    // Runs have collapsed by now, so at most one separator can lead the text.
    if (!kept.isEmpty() && IsGroupSeparator(kept.front()))
        kept.remove(0, 1);
    return kept;
}

// Each comma-separated part gives one range spanning its smallest and largest number: "3-1-7,5"
// gives 1 to 7 and 5 to 5. The ranges are neither sorted nor merged.
std::vector<TDupGroupRange> ParseDupGroupPattern(const QString& ANormalizedText)
{
    std::vector<TDupGroupRange> ranges;
    TDupGroupRange range;
    bool rangeHasNumber = false;
    qint64 number = 0;
    bool numberValid = false;   // digits seen and still within the signed 32-bit range
    bool numberStarted = false;

    auto takeNumber = [&] {
        // Zero and numbers beyond the limit are dropped as if absent: "0-5" gives 5 to 5, and "0"
        // alone gives no range.
        if (numberStarted && numberValid && number > 0) {
            const auto n = static_cast<std::uint32_t>(number);
            if (!rangeHasNumber) {
                range = TDupGroupRange{n, n};
                rangeHasNumber = true;
            } else if (n <= range.From) {
                range.From = n;
            } else if (n > range.To) {
                range.To = n;
            }
        }
        number = 0;
        numberValid = false;
        numberStarted = false;
    };
    auto closeRange = [&] {
        // The number just before the comma is still pending and must be taken before the range is
        // stored.
        takeNumber();
        if (rangeHasNumber)
            ranges.push_back(range);
        // Clearing the flag is enough, since the next number overwrites both ends of range.
        rangeHasNumber = false;
    };

    for (const QChar c : ANormalizedText) {
        if (IsAsciiDigit(c)) {
            if (!numberStarted) {
                numberStarted = true;
                numberValid = true;
            }
            // Once a number is too large its other digits are skipped, which keeps the 64-bit sum
            // from overflowing. numberStarted stays set, so those digits do not begin a new
            // number.
            if (numberValid) {
                number = number * 10 + (c.unicode() - u'0');
                if (number > std::numeric_limits<std::int32_t>::max())
                    numberValid = false;
            }
        } else if (c == u',') {
            closeRange();
        } else {
            takeNumber();   // "-", or anything a normalised text cannot hold
        }
    }
    // No comma follows the last part, so it is closed here.
    closeRange();
    return ranges;
}

bool TSearchFilterCondition::DoesMatch(const QString& AFileName, std::int64_t AFileSize, const QDateTime& AFileDate,
                                       std::uint32_t ADupGroup) const
{
    if (FSearchBySize) {
        const int units = std::min<int>(FSizeUnits, ssuGB);
        // Rounds down to whole units: 1024 to 2047 bytes all equal 1 KB, "larger than 1 KB" starts
        // at 2048 bytes, and "less than 1 KB" ends at 1023.
        const std::int64_t size = AFileSize >> (10 * units);
        switch (FSizeCondition) {
        case sscEqual:
            if (size != FFileSize)
                return false;
            break;
        case sscLargeThan:
            if (size <= FFileSize)
                return false;
            break;
        case sscLessThan:
            if (size >= FFileSize)
                return false;
            break;
        default:
            return false;
        }
    }
    if (FSearchByDate) {
        // A file without a valid date fails. The upper bound lies one day after the start of
        // FEndDate, so files from that whole day pass.
        if (!AFileDate.isValid() || AFileDate < StartOf(FStartDate) ||
            AFileDate > StartOf(FEndDate.isValid() ? FEndDate : ZeroDate).addDays(1))
            return false;
    }
    if (FSearchByDupGroup) {
        bool inside = false;
        // With no ranges, as from an empty pattern, nothing is inside and every file is rejected.
        for (const TDupGroupRange& r : FPreparedDupGroupPattern)
            if (ADupGroup >= r.From && ADupGroup <= r.To) {
                inside = true;
                break;
            }
        if (!inside)
            return false;
    }
    return MatchWildcard(FFileNamePattern, AFileName);
}

QString TSearchFilterCondition::SearchFilterToText() const
{
    auto tr = [](const char* Text) { return Translate(QString::fromUtf8(Text)); };
    const QLocale locale = QLocale::system();
    QString text = tr("Filter by:") + QStringLiteral(" '") + FFileNamePattern + QLatin1Char('\'');
    if (FSearchByDate)
        text += QStringLiteral("; ") + tr("Date between:") + QLatin1Char(' ') +
                locale.toString(FStartDate, QLocale::ShortFormat) + QLatin1Char(' ') + tr("and") + QLatin1Char(' ') +
                locale.toString(FEndDate, QLocale::ShortFormat);
    if (FSearchBySize) {
        // Both tables are indexed by the enum values, so their order must follow the enums; the
        // clamps below keep the index within them.
        static const char* const Conditions[] = {"equal", "larger than", "less than"};
        static const char* const Units[] = {"B", "KB", "MB", "GB"};
        text += QStringLiteral("; ") + tr("File size:") + QLatin1Char(' ') +
                tr(Conditions[std::min<int>(FSizeCondition, sscLessThan)]) + QLatin1Char(' ') +
                QString::number(FFileSize) + QLatin1Char(' ') + tr(Units[std::min<int>(FSizeUnits, ssuGB)]);
    }
    if (FSearchByDupGroup)
        text += QStringLiteral("; ") + tr("Duplicate group:") + QLatin1Char(' ') + FDupGroupPattern;
    return text;
}

void TSearchFilterCondition::SaveToIniFile(TMemIniFile& AIniFile) const
{
    AIniFile.WriteInteger(Section, QStringLiteral("SizeCondition"), FSizeCondition);
    AIniFile.WriteInt64(Section, QStringLiteral("FileSize"), FFileSize);
    // The key is spelled the same way in LoadFromIniFile; changing it in one place would lose the
    // saved unit.
    AIniFile.WriteInteger(Section, QStringLiteral("SizeMeathure"), FSizeUnits);
    AIniFile.WriteString(Section, QStringLiteral("FileNamePattern"), FFileNamePattern);
    AIniFile.WriteString(Section, QStringLiteral("DupGroupPattern"), FDupGroupPattern);
    AIniFile.WriteBool(Section, QStringLiteral("SearchByDate"), FSearchByDate);
    AIniFile.WriteBool(Section, QStringLiteral("SearchBySize"), FSearchBySize);
    AIniFile.WriteBool(Section, QStringLiteral("SearchByDupGroup"), FSearchByDupGroup);
    AIniFile.WriteDate(Section, QStringLiteral("StartDate"), FStartDate);
    AIniFile.WriteDate(Section, QStringLiteral("EndDate"), FEndDate);
}

// Replaces every stored criterion but leaves FActive as it is, and does not call the hook.
void TSearchFilterCondition::LoadFromIniFile(const TMemIniFile& AIniFile, const QDate& ATodayForDefaults)
{
    const QDate today = ATodayForDefaults.isValid() ? ATodayForDefaults : QDate::currentDate();
    SetFileNamePattern(AIniFile.ReadString(Section, QStringLiteral("FileNamePattern"), QStringLiteral("*")));
    FSearchByDate = AIniFile.ReadBool(Section, QStringLiteral("SearchByDate"), false);
    FStartDate = LoadDate(AIniFile, QStringLiteral("StartDate"), today.addMonths(-12));
    FEndDate = LoadDate(AIniFile, QStringLiteral("EndDate"), today);
    FSearchBySize = AIniFile.ReadBool(Section, QStringLiteral("SearchBySize"), false);
    const int condition = AIniFile.ReadInteger(Section, QStringLiteral("SizeCondition"), sscEqual);
    // Checked as an int before the cast: the enum is 8 bits wide, so 256 would otherwise turn into
    // 0 and pass for a real value.
    FSizeCondition = (condition >= sscEqual && condition <= sscLessThan) ? static_cast<TSizeSearchCondition>(condition)
                                                                        : sscEqual;
    FFileSize = AIniFile.ReadInt64(Section, QStringLiteral("FileSize"), 1);
    const int units = AIniFile.ReadInteger(Section, QStringLiteral("SizeMeathure"), ssuKB);
    FSizeUnits = (units >= ssuBytes && units <= ssuGB) ? static_cast<TSizeSearchUnits>(units) : ssuKB;
    FSearchByDupGroup = AIniFile.ReadBool(Section, QStringLiteral("SearchByDupGroup"), false);
    SetDupGroupPattern(AIniFile.ReadString(Section, QStringLiteral("DupGroupPattern"), QString()));
}

void TSearchFilterCondition::SetFileNamePattern(const QString& APattern)
{
    FFileNamePattern = APattern.isEmpty() ? QStringLiteral("*") : APattern;
}

// The text and its ranges must change together. Assigning FDupGroupPattern directly would leave
// DoesMatch working with the old ranges.
void TSearchFilterCondition::SetDupGroupPattern(const QString& APattern)
{
    FDupGroupPattern = NormalizeDupGroupPattern(APattern);
    FPreparedDupGroupPattern = ParseDupGroupPattern(FDupGroupPattern);
}

void TSearchFilterCondition::SetSearchFilterActive(bool AActive)
{
    // Set before the call, so that a hook reading this condition sees the new state. The hook runs
    // even when the value did not change.
    FActive = AActive;
    if (const TSearchFilterUpdateHook& hook = UpdateHook())
        hook();
}

// Callers share one object by reference, so a change made through it is seen by all. The default
// dates count from the day of the first call.
TSearchFilterCondition& GlobalSearchFilter()
{
    // It starts as a load from an empty settings file leaves it, so a save
    // before the first load writes what a load reads back unchanged.
    static TSearchFilterCondition Condition = [] {
        TSearchFilterCondition condition;
        condition.LoadFromIniFile(TMemIniFile());
        return condition;
    }();
    return Condition;
}

// Replaces the previous hook without calling the new one; it first runs at the next
// SetSearchFilterActive.
void SetSearchFilterUpdateHook(TSearchFilterUpdateHook AHook)
{
    UpdateHook() = std::move(AHook);
}
