#include "TestEnvironment.h"

#include <QApplication>
#include <gtest/gtest.h>

// Test main for the widget layers: an isolated home, the offscreen platform
// and a widget application object.
int main(int argc, char** argv)
{
    korvane::test::PrepareIsolatedEnvironment();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
