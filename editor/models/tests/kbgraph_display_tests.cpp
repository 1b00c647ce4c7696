/*
 * Pins down, number by number, the values and small functions that decide how each parameter is
 * shown on the keyboard graph. A ParamDisplayTable row gives raw limits, zoom limits, scale and
 * unit. ComputeDisplayRange turns a row into a range, and AxisTicks turns that range into labelled
 * ticks, so a wrong row shows up in the later tests too. Key widening and the key width ladder are
 * checked on their own, without a table. The tests share no state, since each one builds the
 * tables it needs.
 */
#include "editor/models/kbgraph_display.h"

#include <gtest/gtest.h>

namespace orbiedit {
namespace {

TEST(ParamDisplayTable, HoldsEveryRowAsGiven) {
  // Limits are raw integers and the scale divides them for display: a maximum of 2400 at scale 100
  // reads as 24 dB.
  struct Expected {
    int min, max, zoomMin, zoomMax;
    double scale;
    const char* unit;
  };
  const Expected dB{0, 2400, 100, 9600, 100, "dB"}, pct{0, 1000, 10, 1000, 10, "%"};
  const Expected sec{0, 1000, 100, 6000, 100, "sec"}, sec2{0, 1000, 100, 6100, 100, "sec"};
  const Expected cents{-1200, 1200, 100, 1200, 1, "cents"}, eg3{0, 1000, 100, 1000, 100, "sec"};
  const Expected hz{10, 1000, 100, 1000, 100, "Hz"}, units{0, 100, 10, 1000, 1, "units"};
  const Expected vel{1, 127, 127, 127, 1, "vel"}, plain{0, 127, 127, 127, 1, " "};
  const Expected pan{-64, 64, 64, 64, 1, " "}, fine{-1200, 50, 50, 1200, 1, "cents"};
  const Expected xfade{0, 127, 127, 127, 1, "vel"};
  // The position in this array is the parameter id. If kKbParamCount grew, the added entries would
  // be zeroed with a null unit and fail below until they are filled in; if it shrank, the array
  // would no longer compile.
  const Expected rows[kKbParamCount] = {
      dB,    pct,   sec,   sec,   pct,   sec2,  sec,   sec,   sec,   pct,   sec,   // 0-10
      sec,   pct,   sec2,  sec,   sec,   sec,   cents, cents, eg3,   hz,    cents,  // 11-21
      cents, hz,    cents, cents, hz,    cents, cents, units, vel,   plain, plain,  // 22-32
      plain, plain, pan,   plain, plain, fine,  xfade, xfade, xfade, xfade,         // 33-42
  };
  const ParamDisplayTable table;
  for (int id = 0; id < kKbParamCount; ++id) {
    const ParamDisplayRow& row = table.Row(id);
    const Expected& e = rows[id];
    EXPECT_EQ(row.minimum, e.min) << id;
    EXPECT_EQ(row.maximum, e.max) << id;
    EXPECT_EQ(row.zoomMinimum, e.zoomMin) << id;
    EXPECT_EQ(row.zoomMaximum, e.zoomMax) << id;
    EXPECT_EQ(row.scale, e.scale) << id;
    EXPECT_STREQ(row.unit, e.unit) << id;
  }
}

TEST(ParamDisplayTable, EachTableIsItsOwn) {
  // Not const, because the test writes through the reference that Row returns.
  ParamDisplayTable a;
  const ParamDisplayTable b;
  a.Row(0).maximum = 4800;
  EXPECT_EQ(b.Row(0).maximum, 2400);
  EXPECT_EQ(a.Row(99).maximum, 4800) << "ids outside the table read row 0";
}

// Rows follow the width ladder and columns the seven white keys from C to B. C and F have no black
// key on their left and E and B none on their right, hence the zero columns. In the last row C
// widens by 6 to the right and D by 7 to the left.
TEST(WhiteKeyWidening, MatchesTheTableForEveryWidthAndKey) {
  const int whites[7] = {0, 2, 4, 5, 7, 9, 11};
  const int left[7][7] = {{0, 1, 1, 0, 1, 1, 1}, {0, 1, 2, 0, 1, 1, 2}, {0, 2, 3, 0, 2, 2, 2}, {0, 3, 3, 0, 3, 3, 3},
                          {0, 5, 5, 0, 5, 5, 5}, {0, 6, 6, 0, 6, 6, 6}, {0, 7, 7, 0, 7, 7, 7}};
  const int right[7][7] = {{1, 1, 0, 1, 1, 1, 0}, {1, 0, 0, 1, 1, 0, 0}, {2, 1, 0, 2, 2, 2, 0}, {2, 2, 0, 2, 2, 2, 0},
                           {4, 4, 0, 4, 4, 4, 0}, {5, 5, 0, 5, 5, 5, 0}, {6, 6, 0, 6, 6, 6, 0}};
  // Octave 10 runs up to note 131, past the last MIDI note 127, so the result must depend only on
  // the place within the octave.
  for (int w = 0; w < 7; ++w)
    for (int k = 0; k < 7; ++k)
      for (const int octave : {0, 5, 10}) {
        const KeyWidening got = WhiteKeyWidening(kKeyWidthLadder[w], octave * 12 + whites[k]);
        EXPECT_EQ(got, (KeyWidening{left[w][k], right[w][k]})) << "width " << kKeyWidthLadder[w] << " key " << k;
      }
  for (const int black : {1, 3, 6, 8, 10, 61}) {
    EXPECT_TRUE(IsBlackKey(black));
    EXPECT_EQ(WhiteKeyWidening(7, black), (KeyWidening{0, 0}));
  }
}

TEST(DisplayRange, SnapsEachParameterToItsGranularity) {
  struct Case {
    int param;
    int maximum;  // the row's maximum, as the trackbar left it
    int min, max;
    double scale;
  };
  // The maximum comes back unchanged in these cases. The minimum mirrors it where the row goes
  // negative, so parameter 38 at 50 gives -50 and not the row's -1200. Parameter 20 starts at 0
  // although its row says 10, while parameter 30 keeps 1.
  const Case cases[] = {
      {0, 2400, 0, 2400, 100},      {38, 50, -50, 50, 1},        {38, 1200, -1200, 1200, 1},
      {20, 1000, 0, 1000, 100},     {30, 127, 1, 127, 1},        {35, 64, -64, 64, 1},
      {17, 1200, -1200, 1200, 1},   {17, 150, -150, 150, 1},     {1, 1000, 0, 1000, 10},
      {0, 50, 0, 50, 100},          {29, 100, 0, 100, 1},        {0, 9600, 0, 9600, 100},
  };
  for (const Case& c : cases) {
    // A fresh table for each case keeps one case's maximum out of the next.
    ParamDisplayTable table;
    table.Row(c.param).maximum = c.maximum;
    const DisplayRange range = ComputeDisplayRange(c.param, table.Row(c.param));
    EXPECT_EQ(range.minimum, c.min) << c.param << " at " << c.maximum;
    EXPECT_EQ(range.maximum, c.max) << c.param << " at " << c.maximum;
    EXPECT_EQ(range.scale, c.scale) << c.param;
  }
}

TEST(AxisTicks, AttenuationStartsOneTickAboveZero) {
  const ParamDisplayTable table;
  // Parameter 0 spans 0 to 2400, so the four ticks lie between 500 and 2000. Raw 0 gets none, and
  // neither does 2400, which is not on a step.
  const std::vector<AxisTick> ticks = AxisTicks(ComputeDisplayRange(0, table.Row(0)));
  ASSERT_EQ(ticks.size(), 4u);
  EXPECT_EQ(ticks[0].raw, 500);
  EXPECT_EQ(ticks[0].label, "5.0");
  EXPECT_EQ(ticks[3].raw, 2000);
  for (const AxisTick& t : ticks) EXPECT_TRUE(t.mark);
}

TEST(AxisTicks, NegativeRangesStartOnAStepAndTheMaximumHasNoMark) {
  const ParamDisplayTable table;
  // The row's maximum for parameter 38 is 50, which makes the range -50 to 50.
  const std::vector<AxisTick> ticks = AxisTicks(ComputeDisplayRange(38, table.Row(38)));
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(AxisTickStep(-50, 50), 25);
  EXPECT_EQ(ticks.front().raw, -50);
  EXPECT_EQ(ticks.back().raw, 50);
  EXPECT_FALSE(ticks.back().mark);
  EXPECT_EQ(ticks.front().label, "-50.0");
  struct Step {
    int min, max, step;
  };
  for (const Step s : {Step{0, 10, 2}, Step{0, 127, 50}, Step{1, 127, 50}, Step{0, 1000, 250}, Step{-64, 64, 50},
                       Step{0, 8, 2}, Step{0, 100, 25}, Step{0, 60, 10}, Step{0, 2, 1}})  // a step of 1 is never halved to 0
    EXPECT_EQ(AxisTickStep(s.min, s.max), s.step) << s.min << ".." << s.max;
}

TEST(AxisLabelAndBarText, FollowTheValuesSize) {
  EXPECT_EQ(AxisLabel(120), "120");
  EXPECT_EQ(AxisLabel(-5), "-5.0");
  EXPECT_EQ(AxisLabel(0.5), "0.50");
  // Parameter 5 has a zoom limit of 6100 raw, which is 61 seconds at scale 100: that top value
  // reads as endless, not as a number.
  EXPECT_EQ(BarValueText(5, 61), "Infinite");
  EXPECT_EQ(BarValueText(13, 60), "60.000");
  EXPECT_EQ(BarValueText(2, 1.5), "1.500");
  EXPECT_EQ(BarValueText(0, 12), "12.00");
  // Only the two closing spaces are pinned down. A text shorter than two characters would make
  // substr throw.
  EXPECT_EQ(BarValueText(37, 60).substr(BarValueText(37, 60).size() - 2), "  ");
}

TEST(KeyWidthLadder, StopsAtItsEndsAndRefusesOtherWidths) {
  EXPECT_EQ(StepKeyWidth(14, true), 14);
  EXPECT_EQ(StepKeyWidth(2, false), 2);
  EXPECT_EQ(StepKeyWidth(7, true), 10);
  EXPECT_EQ(StepKeyWidth(7, false), 5);
  // 8 is not on the ladder and comes back as 7, while 12 is a rung and is kept.
  EXPECT_EQ(ValidKeyWidth(8), 7);
  EXPECT_EQ(ValidKeyWidth(12), 12);
}

}  // namespace
}  // namespace orbiedit
