#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class TMemIniFile;

// The search filter condition: the record the settings store keeps and the
// scan engine applies to its result list. Its dialog lives in the user
// interface; this is only the record and its operations.

enum TSizeSearchCondition : std::uint8_t { sscEqual, sscLargeThan, sscLessThan };
enum TSizeSearchUnits : std::uint8_t { ssuBytes, ssuKB, ssuMB, ssuGB };

// A range of duplicate-group numbers, both ends inclusive; 1 <= From <= To.
struct TDupGroupRange
{
    std::uint32_t From = 0;
    std::uint32_t To = 0;
    bool operator==(const TDupGroupRange&) const = default;
};

struct TSearchFilterCondition
{
    QString FFileNamePattern;   // wildcard over the full path and name; "*" once set
    bool FSearchByDate = false;
    QDate FStartDate;           // first day of the range
    QDate FEndDate;             // last day of the range, inclusive
    bool FSearchBySize = false;
    TSizeSearchCondition FSizeCondition = sscEqual;
    std::int64_t FFileSize = 0; // counted in FSizeUnits
    TSizeSearchUnits FSizeUnits = ssuBytes;
    bool FSearchByDupGroup = false;
    QString FDupGroupPattern;   // normalised: digits, "," and "-" only
    std::vector<TDupGroupRange> FPreparedDupGroupPattern;   // parsed from FDupGroupPattern, in text order
    bool FActive = false;       // filters the result list; never stored

    // True when every enabled criterion passes, tested in the order size,
    // date, group, name. AFileName is the item's folder with a trailing "/"
    // followed by its name. FActive is not consulted.
    bool DoesMatch(const QString& AFileName, std::int64_t AFileSize, const QDateTime& AFileDate,
                   std::uint32_t ADupGroup) const;

    // One line describing the condition, for the main window's filter bar.
    QString SearchFilterToText() const;

    // Section "SearchFilter". Dates are written as ISO dates; the user's short
    // date format is still read. Unreadable or out-of-range values take their
    // defaults. ATodayForDefaults (null: today) anchors the default dates.
    void SaveToIniFile(TMemIniFile& AIniFile) const;
    void LoadFromIniFile(const TMemIniFile& AIniFile, const QDate& ATodayForDefaults = QDate());

    // Stores the text, or "*" when it is empty.
    void SetFileNamePattern(const QString& APattern);
    // Normalises the text, stores it and parses its ranges.
    void SetDupGroupPattern(const QString& APattern);

    // Sets FActive, then has the scan engine re-apply its filter and re-sort
    // through the hook the engine installs (nothing happens without one).
    void SetSearchFilterActive(bool AActive);
};

// The application's one search filter condition.
TSearchFilterCondition& GlobalSearchFilter();

// Installed by the scan engine: re-applies its result filter with re-sorting
// (and so sends the result-set message). An empty hook uninstalls it.
using TSearchFilterUpdateHook = std::function<void()>;
void SetSearchFilterUpdateHook(TSearchFilterUpdateHook AHook);

// The group-pattern steps, exposed for the dialog's edit and for tests.
QString NormalizeDupGroupPattern(const QString& AText);
std::vector<TDupGroupRange> ParseDupGroupPattern(const QString& ANormalizedText);
