#include "TestEnvironment.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

// Test main for the headless layers: an isolated home and a core application
// object, since timers and queued calls need one.
int main(int argc, char** argv)
{
    korvane::test::PrepareIsolatedEnvironment();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
