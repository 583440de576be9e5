/*
 * Checks small platform helpers on a Linux test machine: the system summary, the shutdown
 * inhibitor, modifier keys, date parsing and the driver store query. Pure functions get fixed
 * input and exact expected output, while the summary of the running machine is checked only for
 * its shape. The shutdown test goes through a shared instance, so it points the bus address at a
 * missing socket before its first call.
 */
#include "Common.CodeUtils.h"
#include "Common.PlatformUtils.h"
#include "Common.ShutdownGuard.Linux.h"
#include "Common.SystemInfo.Linux.h"
#include "EnvGuard.h"
#include "uPlatformUtils.h"
#include "uWdsWrap.h"

#include <gtest/gtest.h>

#include <QThread>

TEST(SystemSummary, MemoryIsRoundedUpToWholeGigabytes)
{
    constexpr std::uint64_t kGiB = 1ULL << 30;
    EXPECT_EQ(FormatSystemSummary("Test CPU", 12, 16 * kGiB), "Test CPU, 12 threads, 16GB RAM");
    // A single byte over 16 GiB already counts as a 17th gigabyte, while zero bytes stay 0GB.
    EXPECT_EQ(FormatSystemSummary("Test CPU", 12, 16 * kGiB + 1), "Test CPU, 12 threads, 17GB RAM");
    EXPECT_EQ(FormatSystemSummary("", 1, 0), ", 1 threads, 0GB RAM");
}

TEST(SystemSummary, ProcessorNameFromCpuInfo)
{
    // Spaces round the value are trimmed, and text without a name line gives an empty name instead
    // of an error.
    EXPECT_EQ(SystemInfoLinux::ProcessorNameFromCpuInfo("processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                                        "model name\t:  Intel(R) Core(TM) i7  \nflags : x\n"),
              "Intel(R) Core(TM) i7");
    EXPECT_EQ(SystemInfoLinux::ProcessorNameFromCpuInfo("processor : 0\nModel : Raspberry Pi 4\n"), "Raspberry Pi 4");
    EXPECT_EQ(SystemInfoLinux::ProcessorNameFromCpuInfo("processor : 0\n"), "");
}

TEST(SystemSummary, ThisMachine)
{
    const QString summary = GetSystemSummary();
    EXPECT_TRUE(summary.contains(QStringLiteral(", %1 threads, ").arg(QThread::idealThreadCount())))
        << summary.toStdString();
    EXPECT_TRUE(summary.endsWith("GB RAM"));
    // The leading space matters: "10GB RAM" also ends with "0GB RAM" and must pass.
    EXPECT_FALSE(summary.endsWith(" 0GB RAM")) << "the test machine has memory";
}

TEST(ShutdownGuard, WithoutASystemBusTheFailureIsLoggedAndIgnored)
{
    TEnvGuard bus("DBUS_SYSTEM_BUS_ADDRESS", QStringLiteral("unix:path=/nonexistent/korvane-test-bus"));
    EXPECT_NO_THROW(PreventShutdown(true, "Korvane is scanning"));
    // A failed request must leave nothing held, so the release that follows has nothing to give
    // back and must not throw either.
    EXPECT_FALSE(TShutdownInhibitor::Instance().IsHeld());
    EXPECT_NO_THROW(PreventShutdown(false, ""));
    EXPECT_FALSE(CanPreventLogoff());
}

TEST(KeyModifiers, ControlOrMetaCountsAsControl)
{
    struct TCase
    {
        Qt::KeyboardModifiers Modifiers;
        bool Shift;
        bool Ctrl;
    };
    const TCase cases[] = {
        {Qt::NoModifier, false, false},
        {Qt::ShiftModifier, true, false},
        {Qt::ControlModifier, false, true},
        {Qt::MetaModifier, false, true},
        {Qt::ControlModifier | Qt::ShiftModifier, true, true},
        {Qt::AltModifier, false, false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(IsShiftIn(c.Modifiers), c.Shift) << c.Modifiers.toInt();
        EXPECT_EQ(IsCtrlIn(c.Modifiers), c.Ctrl) << c.Modifiers.toInt();
    }
    EXPECT_FALSE(IsShiftDown()) << "no keyboard without a GUI application";
    EXPECT_FALSE(IsCtrlDown());
}

TEST(TryParseDate, Table)
{
    struct TCase
    {
        const char* Text;
        bool Ok;
        QDate Date;
    };
    const TCase cases[] = {
        {"2026-07-14", true, QDate(2026, 7, 14)},
        {"2026-07-14T10:00", true, QDate(2026, 7, 14)},
        {"2026/07/14", true, QDate(2026, 7, 14)},   // only the digit positions count
        {"2026-02-30", false, {}},
        {"2026-7-14", false, {}},
        {"20x6-07-14", false, {}},
        {"", false, {}},
    };
    for (const TCase& c : cases) {
        // The start value shows that a refused text leaves the caller's date untouched: after
        // "2026-02-30" it is still 1 January 1999.
        QDate date(1999, 1, 1);
        EXPECT_EQ(TryParseDate(QString::fromLatin1(c.Text), date), c.Ok) << c.Text;
        EXPECT_EQ(date, c.Ok ? c.Date : QDate(1999, 1, 1)) << c.Text;
    }
}

TEST(DriverStore, IsNotAvailableOnLinux)
{
    EXPECT_FALSE(IsWdsAvailable());
}
