#include "Common.SystemTools.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

using namespace korvane::test;

TEST(TestEnvironment, HomeAndXdgFoldersAreInsideTheTemporaryHome)
{
    const QString home = TestHome();
    ASSERT_FALSE(home.isEmpty());
    EXPECT_EQ(QDir::homePath(), home);
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).startsWith(home));
    EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).startsWith(home));
    EXPECT_EQ(qEnvironmentVariable("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
}

// Whatever the machine has (no xdg-open, one that fails, a desktop with a
// browser, a session bus), the tests meet the same stand-ins.
TEST(TestEnvironment, NoOpenerBusOrDisplayOfTheMachineIsReached)
{
    const QString home = TestHome();
    EXPECT_EQ(QStandardPaths::findExecutable(QStringLiteral("xdg-open")), home + QStringLiteral("/bin/xdg-open"));
    for (const char* bus : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"}) {
        const QString address = qEnvironmentVariable(bus);
        EXPECT_TRUE(address.startsWith(QStringLiteral("unix:path=") + home)) << bus << ": " << address.toStdString();
        // "unix:path=" is 10 characters long, so mid(10) leaves the bare socket path.
        EXPECT_FALSE(QFileInfo::exists(address.mid(10))) << bus;
    }
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "BROWSER", "XDG_CURRENT_DESKTOP"})
        EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;

    // The opener of the application reaches the stand-in, which says it opened.
    const QString document = WriteFile(MakeTempFolder() + QStringLiteral("/a b.txt"), "x");
    std::optional<bool> opened;
    ASSERT_TRUE(OpenWithSystemOpener(document, [&opened](bool AOpened) { opened = AOpened; }));
    // The result comes through the callback, so events are processed until it has run, for 20
    // seconds at most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.has_value(); }, 20000));
    EXPECT_TRUE(*opened);
    EXPECT_EQ(StandInOpenerCalls().last(), document);
}
