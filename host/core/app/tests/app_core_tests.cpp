// The application's and the main frame's decisions without windows.
#include <gtest/gtest.h>

#include "host/core/app/frame_logic.h"
#include "host/core/app/host_globals.h"

namespace {

using namespace orbi::host;

TEST(ResetLevels, AllTwiceGivesFifteenThenOne)
{
    int levels = kDefaultResetLevels;
    levels = NextResetLevels(levels, kCmdResetAll);
    EXPECT_EQ(levels, 15);
    levels = NextResetLevels(levels, kCmdResetAll);
    EXPECT_EQ(levels, 1);
}

}  // namespace
