#include "engine/effects/fxcore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace orbi::kxfx {
namespace {

TEST(FxCore, StageSmoke)
{
    std::vector<std::int32_t> line(kLineSamples + kLineGuardSamples);
    Stage s;
    s.line = line.data();
    s.w = 100;
    s.r = 0;
    EXPECT_EQ(s.length(), 100u);
}

}  // namespace
}  // namespace orbi::kxfx
