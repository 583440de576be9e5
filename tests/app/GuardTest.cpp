/*
 * Checks Guarded, which runs a body, returns its value and turns an exception into a log entry and
 * a fallback value. The table runs bodies that succeed, refuse, throw a standard exception or
 * throw an int, and compares both the result and the exact text logged. MarkLog notes the end of
 * the log before a call and LoggedSince returns what was added after it, so the mark has to be
 * taken before the call under test. The single tests cover other result types, failure texts made
 * on demand and a log supplied by the caller.
 */
#include "Common.Guard.h"
#include "TestLog.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>
#include <stdexcept>

using namespace korvane::test;

namespace {

// Where the log stood: a log started again takes its file at its first entry.
struct TLogMark
{
    QString File;
    // Counted in the characters of TestLogText, the same unit in which LoggedSince skips.
    qsizetype Size = 0;
};

TLogMark MarkLog()
{
    // Pending entries are written out first; otherwise they would appear after the mark and be
    // taken for output of the call under test.
    AppLog().Commit();
    TLogMark mark{AppLog().LogFileName(), 0};
    if (!mark.File.isEmpty())
        mark.Size = TestLogText().size();
    return mark;
}

// What was logged since AMark, each entry without its time and thread:
// "<level>| <text>".
std::string LoggedSince(const TLogMark& AMark)
{
    AppLog().Commit();
    // Without a log file nothing has been logged so far.
    if (AppLog().LogFileName().isEmpty())
        return {};
    // With (?m) the ^ matches at each line start, so every entry loses its prefix: "12:34:56   #7
    // [Error]: Failed" becomes "Error| Failed". Further lines of an entry carry no prefix and stay
    // as they are.
    static const QRegularExpression prefix(QStringLiteral(R"((?m)^\d\d:\d\d:\d\d   #\S+\s+\[(\w+)\]: )"));
    // The offset counts only within the file that was marked. If the log has since moved to
    // another file, or had none at the mark, the text is read from its start.
    QString text = TestLogText().mid(AppLog().LogFileName() == AMark.File ? AMark.Size : 0);
    return text.replace(prefix, QStringLiteral("\\1| ")).toStdString();
}

// Other matters only when Body throws something that is not a std::exception. Logged is the exact
// text expected, empty when nothing may be logged.
struct TGuardCase
{
    const char* Name;
    std::function<bool()> Body;
    TOtherThrow Other;
    bool Result;
    std::string Logged;
};

// GoogleTest finds this through the namespace of TGuardCase and prints the name of a failing case
// instead of its raw bytes.
void PrintTo(const TGuardCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class GuardTable : public testing::TestWithParam<TGuardCase>
{
protected:
    // Runs once for the whole table, so entries of earlier cases stay in the log and each case
    // needs its own mark.
    static void SetUpTestSuite() { StartTestLog(); }
};

TEST_P(GuardTable, LogsTheFailureAndAnswersTheFallback)
{
    const TGuardCase& c = GetParam();
    const TLogMark before = MarkLog();
    EXPECT_EQ(Guarded("Failed to do the thing", c.Body, c.Other), c.Result);
    EXPECT_EQ(LoggedSince(before), c.Logged);
}

const auto Succeeds = [] { return true; };
// Returning false is an ordinary answer, not a failure: the Refuses case expects false and an
// empty log.
const auto Refuses = [] { return false; };
const auto ThrowsStd = []() -> bool { throw std::runtime_error("disk on fire"); };
// An int is no std::exception, so the TOtherThrow value decides what happens to it.
const auto ThrowsOther = []() -> bool { throw 42; };

INSTANTIATE_TEST_SUITE_P(
    Cases, GuardTable,
    testing::Values(
        TGuardCase{"Succeeds", Succeeds, TOtherThrow::Passes, true, {}},
        TGuardCase{"Refuses", Refuses, TOtherThrow::LoggedUnknown, false, {}},
        TGuardCase{"StdLogged", ThrowsStd, TOtherThrow::Passes, false, "Error| Failed to do the thing\ndisk on fire\n"},
        TGuardCase{"StdLoggedWhateverTheOther", ThrowsStd, TOtherThrow::Ignored, false,
                   "Error| Failed to do the thing\ndisk on fire\n"},
        TGuardCase{"OtherIgnored", ThrowsOther, TOtherThrow::Ignored, false, {}},
        TGuardCase{"OtherPlain", ThrowsOther, TOtherThrow::LoggedPlain, false, "Error| Failed to do the thing\n"},
        TGuardCase{"OtherUnknown", ThrowsOther, TOtherThrow::LoggedUnknown, false,
                   "Error| Failed to do the thing\nUnknown exception\n"}),
    [](const testing::TestParamInfo<TGuardCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(Guard, AnOtherThrowThatPassesReachesTheCallerUnlogged)
{
    StartTestLog();
    const TLogMark before = MarkLog();
    // No TOtherThrow is given, and by default the thrown 42 leaves Guarded as an int.
    EXPECT_THROW(Guarded("Failed to do the thing", ThrowsOther), int);
    EXPECT_EQ(LoggedSince(before), "");
}

TEST(Guard, AnswersTheBodysValueOrTheFallback)
{
    StartTestLog();
    EXPECT_EQ(Guarded("Failed to count", [] { return 7; }), 7);
    // Without an explicit fallback the answer is a value-initialised result: 0 for int, and
    // nullopt for the optional below.
    EXPECT_EQ(Guarded("Failed to count", []() -> int { throw std::runtime_error("no"); }), 0);
    // The fallback is the last argument, so those before it are spelled out; nullptr stands where
    // a caller's own log would go.
    EXPECT_EQ(Guarded("Failed to count", []() -> int { throw std::runtime_error("no"); }, TOtherThrow::Passes,
                      nullptr, -1),
              -1);
    EXPECT_EQ(Guarded("Failed to look", []() -> std::optional<int> { throw std::runtime_error("no"); }),
              std::nullopt);
    // A body answering nothing answers whether it ran through.
    EXPECT_TRUE(Guarded("Failed to run", [] {}));
    EXPECT_FALSE(Guarded("Failed to run", [] { throw std::runtime_error("no"); }));
}

TEST(Guard, TheFailureTextIsMadeOnlyForAFailure)
{
    StartTestLog();
    int made = 0;
    // Counts its calls, so the test can tell that a successful body never pays for building the
    // text.
    const auto text = [&made] {
        ++made;
        return QStringLiteral("Failed to hash file ") + QStringLiteral("/a/b");
    };
    EXPECT_TRUE(Guarded(text, [] { return true; }));
    EXPECT_EQ(made, 0);
    const TLogMark before = MarkLog();
    EXPECT_FALSE(Guarded(text, []() -> bool { throw std::runtime_error("short read"); }));
    EXPECT_EQ(made, 1);
    EXPECT_EQ(LoggedSince(before), "Error| Failed to hash file /a/b\nshort read\n");
}

// A log of the caller's own takes the failure in place of the application
// log, with the exception or without one for a throw of another kind.
std::vector<std::string> GOwnLog;

void OwnLog(const QString& AFailure, const std::exception* AException)
{
    // AException is null for a throw that is no std::exception, and "-" marks that case.
    GOwnLog.push_back(AFailure.toStdString() + " / " + (AException ? AException->what() : "-"));
}

TEST(Guard, AnOwnLogTakesTheFailureInsteadOfTheApplicationLog)
{
    StartTestLog();
    // The list is global and would otherwise keep the entries of an earlier run in the same
    // process.
    GOwnLog.clear();
    const TLogMark before = MarkLog();
    EXPECT_FALSE(Guarded("Failed to list", ThrowsStd, TOtherThrow::Passes, OwnLog));
    EXPECT_FALSE(Guarded("Failed to look", ThrowsOther, TOtherThrow::LoggedUnknown, OwnLog));
    EXPECT_FALSE(Guarded("Failed to skip", ThrowsOther, TOtherThrow::Ignored, OwnLog));
    EXPECT_TRUE(Guarded("Failed to pass", Succeeds, TOtherThrow::LoggedUnknown, OwnLog));
    // Four calls leave two entries: the ignored throw and the successful body do not reach the
    // caller's log.
    EXPECT_EQ(GOwnLog, (std::vector<std::string>{"Failed to list / disk on fire", "Failed to look / -"}));
    EXPECT_EQ(LoggedSince(before), "");
}

} // namespace
