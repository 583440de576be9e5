// Every main window of this test program offers the side tools the program's
// start-up registers, as the program's own window does.

#include "Korvane.Tools.h"

#include <gtest/gtest.h>

namespace {

class TProgramTools final : public ::testing::Environment
{
public:
    void SetUp() override { RegisterKorvaneTools(); }
};

[[maybe_unused]] ::testing::Environment* const ProgramTools =
    ::testing::AddGlobalTestEnvironment(new TProgramTools);

} // namespace
