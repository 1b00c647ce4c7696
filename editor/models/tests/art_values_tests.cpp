/*
 * Checks decimal rounding and the bit set that holds selected regions. A table drives the ordinary
 * roundings, followed by magnitudes that integer scaling could not hold. The bit set is filled at
 * the edges of its four 32-bit words, then read back, partly cleared and compared with a fresh
 * one.
 */
#include "editor/models/art_values.h"
#include "editor/models/region_notify.h"

#include <gtest/gtest.h>

namespace orbiedit {
namespace {

TEST(RoundToDecimals, HalvesAwayFromZeroAtEachPrecision) {
  struct Case {
    double x;
    int n;
    double expected;
  };
  // The expected 0.0 for -0.004 also admits -0.0, since EXPECT_DOUBLE_EQ treats the two as equal.
  const Case cases[] = {
      {0.0005, 3, 0.001},  {-0.0005, 3, -0.001}, {1.23449, 2, 1.23}, {1.235, 2, 1.24},
      {-1.235, 2, -1.24},  {2.5, 0, 3.0},        {-2.5, 0, -3.0},     {2.4999, 0, 2.0},
      {60.9996, 3, 61.0},  {0.004999, 3, 0.005}, {0.0, 2, 0.0},       {-0.004, 2, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(RoundToDecimals(c.x, c.n), c.expected) << c.x << " to " << c.n;
  }
}

TEST(RoundToDecimals, LargeDepthsDoNotOverflow) {
  // 3e6 cents to 3 decimals is 3e9 scaled: past 32 bits.
  EXPECT_DOUBLE_EQ(RoundToDecimals(3e6, 3), 3e6);
  // Scaled by 1000 this is -2147483648.4, which rounds to the lowest 32-bit integer.
  EXPECT_DOUBLE_EQ(RoundToDecimals(-2147483.6484, 3), -2147483.648);
  EXPECT_DOUBLE_EQ(RoundToDecimals(1e40, 0), 1e40);  // past 64 bits: unchanged
  EXPECT_DOUBLE_EQ(RoundToDecimals(-1e40, 2), -1e40);
}

TEST(RegionSelection, SetsAndClearsEachOfTheWordsBits) {
  RegionSelection selection;
  for (const int region : {0, 31, 32, 63, 64, 127}) selection.Set(region, true);
  EXPECT_EQ(selection.words[0], 0x80000001u);
  EXPECT_EQ(selection.words[1], 0x80000001u);
  EXPECT_EQ(selection.words[2], 0x00000001u);
  EXPECT_EQ(selection.words[3], 0x80000000u);
  EXPECT_TRUE(selection.Test(63));
  EXPECT_FALSE(selection.Test(62));
  selection.Set(63, false);
  selection.Set(128, true);  // out of range: nothing
  selection.Set(-1, true);
  EXPECT_EQ(selection.words[1], 0x00000001u);
  EXPECT_FALSE(selection.Test(128));
  selection.Clear();
  EXPECT_EQ(selection, RegionSelection{});
}

}  // namespace
}  // namespace orbiedit
