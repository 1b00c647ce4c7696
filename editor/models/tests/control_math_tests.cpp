#include "editor/models/control_math.h"

#include <gtest/gtest.h>

namespace orbiedit {
namespace {

TEST(SpinZones, MiddleZoneNarrowsToTheMarginFromBothSides) {
  struct Case {
    int length;
    bool drag;
    int z1, z2;
  };
  const Case cases[] = {
      {40, true, 18, 22},  // 5..35 narrowed two pixels a step to 4
      {41, true, 18, 23},  // 5..36 narrowed to 5
      {15, true, 5, 10},   // m >= L - 2m: left as it is
      {10, true, 5, 5},
      {22, false, 11, 11}, // 1..21 narrowed to one pixel
      {3, false, 1, 2},
  };
  for (const Case& c : cases) {
    const SpinZones zones = ComputeSpinZones(c.length, c.drag);
    EXPECT_EQ(zones.z1, c.z1) << c.length << " " << c.drag;
    EXPECT_EQ(zones.z2, c.z2) << c.length << " " << c.drag;
  }
  const SpinZones zones = ComputeSpinZones(40, true);
  EXPECT_EQ(HitSpinPart(zones, 17), SpinPart::kFirst);
  EXPECT_EQ(HitSpinPart(zones, 18), SpinPart::kMiddle);
  EXPECT_EQ(HitSpinPart(zones, 22), SpinPart::kMiddle);
  EXPECT_EQ(HitSpinPart(zones, 23), SpinPart::kSecond);
}

TEST(SpinDrag, OneUnitPerPixelUpwardsPositiveAndStopsAtTheLimits) {
  EXPECT_EQ(SpinDragPosition(50, 300, 290, true, 0, 127), 60);   // ten pixels up
  EXPECT_EQ(SpinDragPosition(50, 300, 310, true, 0, 127), 40);
  EXPECT_EQ(SpinDragPosition(50, 300, 310, false, 0, 127), 60);  // ten pixels right
  EXPECT_EQ(SpinDragPosition(50, 300, 100, true, 0, 127), 127);
  EXPECT_EQ(SpinDragPosition(50, 300, -5000, true, 0, 127), 127);
  EXPECT_EQ(SpinDragPosition(50, 300, 5000, true, 0, 127), 0);
  EXPECT_EQ(SpinDragPosition(5, 0, 20, false, 10, -10), 10);     // a range given upside down
}

TEST(SpinDoubleClick, JumpsBetweenTheLimitsAndFromBetweenToTheNearer) {
  EXPECT_EQ(SpinDoubleClickPosition(0, 0, 127), 127);
  EXPECT_EQ(SpinDoubleClickPosition(127, 0, 127), 0);
  EXPECT_EQ(SpinDoubleClickPosition(100, 0, 127), 127);
  EXPECT_EQ(SpinDoubleClickPosition(20, 0, 127), 0);
  EXPECT_EQ(SpinDoubleClickPosition(50, 0, 100), 100);  // half way goes up
  EXPECT_EQ(SpinDoubleClickPosition(-48, -48, 48), 48);
}

TEST(SpinRightClick, StepsUpInTheFirstArrowDownInTheSecondClamped) {
  EXPECT_EQ(SpinRightClickPosition(60, 12, SpinPart::kFirst, 0, 127), 72);
  EXPECT_EQ(SpinRightClickPosition(60, 12, SpinPart::kSecond, 0, 127), 48);
  EXPECT_EQ(SpinRightClickPosition(120, 12, SpinPart::kFirst, 0, 127), 127);
  EXPECT_EQ(SpinRightClickPosition(5, 10, SpinPart::kSecond, 0, 127), 0);
  EXPECT_EQ(SpinRightClickPosition(60, 12, SpinPart::kMiddle, 0, 127), 60);
}

TEST(MixedSliderClick, FractionOfTheChannelClampedAndNoneWithoutWidth) {
  // Channel 8..208 with a thumb half width of 5: the span is 13..201 (188 pixels).
  EXPECT_EQ(MixedSliderClickPosition(13, 8, 208, 5, 0, 100), 0);
  EXPECT_EQ(MixedSliderClickPosition(201, 8, 208, 5, 0, 100), 100);
  EXPECT_EQ(MixedSliderClickPosition(104, 8, 208, 5, 0, 100), 48);  // 91/188, truncated
  EXPECT_EQ(MixedSliderClickPosition(0, 8, 208, 5, 0, 100), 0);
  EXPECT_EQ(MixedSliderClickPosition(400, 8, 208, 5, 0, 100), 100);
  EXPECT_EQ(MixedSliderClickPosition(104, 8, 208, 5, -50, 50), -2);  // -50 + trunc(48.4)
  // A tiny control: the width is zero or negative, so the position is left alone.
  EXPECT_EQ(MixedSliderClickPosition(5, 0, 12, 5, 0, 100), std::nullopt);
  EXPECT_EQ(MixedSliderClickPosition(5, 0, 4, 5, 0, 100), std::nullopt);
}

}  // namespace
}  // namespace orbiedit
