#include "editor/models/art_values.h"

#include <gtest/gtest.h>

namespace orbiedit {
namespace {

TEST(RoundToDecimals, HalvesAwayFromZeroAtEachPrecision) {
  struct Case {
    double x;
    int n;
    double expected;
  };
  const Case cases[] = {
      {0.0005, 3, 0.001},  {-0.0005, 3, -0.001}, {1.23449, 2, 1.23}, {1.235, 2, 1.24},
      {-1.235, 2, -1.24},  {2.5, 0, 3.0},        {-2.5, 0, -3.0},     {2.4999, 0, 2.0},
      {60.9996, 3, 61.0},  {0.004999, 3, 0.005}, {0.0, 2, 0.0},       {-0.004, 2, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(RoundToDecimals(c.x, c.n), c.expected) << c.x << " to " << c.n;
  }
}

}  // namespace
}  // namespace orbiedit
