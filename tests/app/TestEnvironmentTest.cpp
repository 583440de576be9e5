#include "TestEnvironment.h"

#include <QDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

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
