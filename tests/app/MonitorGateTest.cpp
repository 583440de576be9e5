/*
 * Tables for the decision whether a monitor run goes on, and for the log lines written at startup.
 * The decision depends on the switch, the time since the last ignored run, and whether this is the
 * only instance.
 */
#include "uAppStartup.h"

#include <gtest/gtest.h>

namespace {

const QDateTime kIgnored(QDate(2026, 7, 14), QTime(12, 0, 0));

struct TGateCase
{
    const char* Name;
    bool DisableMonitor;
    QDateTime Ignore;
    qint64 NowOffsetMs;   // now = Ignore + offset
    bool SingleInstance;
    bool GoesOn;
};

} // namespace

TEST(MonitorGate, Table)
{
    // Time counts in whole seconds and in both directions: 3599999 ms is 3599 s and too short,
    // while 3600 s before or after is enough. Being the only instance overrides a short gap, but
    // not disabled monitoring.
    const TGateCase cases[] = {
        {"monitoring off, another instance runs", true, kIgnored, 7200000, false, false},
        {"monitoring off ends even the only instance", true, kIgnored, 7200000, true, false},
        {"3599 s after, another instance runs", false, kIgnored, 3599000, false, false},
        {"3599.999 s after still counts as 3599", false, kIgnored, 3599999, false, false},
        {"3600 s after goes on", false, kIgnored, 3600000, false, true},
        {"3600 s before counts too", false, kIgnored, -3600000, false, true},
        {"3599 s before does not", false, kIgnored, -3599000, false, false},
        {"quiet too short but no other instance", false, kIgnored, 10, true, true},
        {"never ignored", false, QDateTime(), 0, false, true},
    };
    for (const TGateCase& c : cases) {
        // An invalid Ignore cannot be shifted to a valid time, so kIgnored serves as the base for
        // "never ignored".
        const QDateTime now = (c.Ignore.isValid() ? c.Ignore : kIgnored).addMSecs(c.NowOffsetMs);
        EXPECT_EQ(MonitorRunGoesOn(c.DisableMonitor, c.Ignore, now, c.SingleInstance), c.GoesOn) << c.Name;
    }
}

TEST(StartupLog, Lines)
{
    EXPECT_EQ(StartingApplicationLogLine(true), "Starting application (monitor)");
    EXPECT_EQ(StartingApplicationLogLine(false), "Starting application (normal)");
    // Without parameters there is no trailing space after the colon.
    EXPECT_EQ(StartupParamsLogLine({}), "Startup params:");
    EXPECT_EQ(StartupParamsLogLine({"-ddp", "a b"}), "Startup params: -ddp a b");
}
