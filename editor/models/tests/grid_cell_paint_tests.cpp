// What a dimension-grid cell shows: the sample name, the value texts and bar, and the envelope
// drawing's numbers.
#include <gtest/gtest.h>

#include "editor/models/grid_cell_paint.h"
#include "editor/models/tests/grid_test_util.h"

namespace {

using namespace orbiedit;

TEST(GridCellText, ValueTextsByParameter) {
  CVoxWave::SetMiddleCOctave(4);
  struct Row {
    int param;
    double value;
    const char* text;
  };
  const Row rows[] = {
      {ARTPARAM_PAN, 0, "center"},
      {ARTPARAM_PAN, -5, "-5 left"},
      {ARTPARAM_PAN, 12, "12 right"},
      {ARTPARAM_EG1_DECAY2, 61, "infinite"},
      {ARTPARAM_EG2_DECAY2, 60.5, "infinite"},
      {ARTPARAM_EG1_DECAY2, 60, "60.000 s"},
      {ARTPARAM_EG1_RELEASE, 70, "70.000 s"},  // only decay 2 holds a sustain without end
      {ARTPARAM_EG2_ATTACK, 0.25, "0.250 s"},
      {ARTPARAM_EG3_ATTACK, 1.5, "1.500 s"},
      {ARTPARAM_UPPER_VELOCITY, 63, "63"},
      {ARTPARAM_UNITY_NOTE, 60, "C4"},
      {ARTPARAM_ATTENUATION, 3.456, "3.46 s"},
      {ARTPARAM_FILTER_CUTOFF, 100, "100.00 s"},
  };
  for (const Row& r : rows) EXPECT_EQ(CellValueText(r.param, r.value, "s"), r.text) << r.param << " " << r.value;
}

TEST(GridCellText, BarLengthIsTheScaledShareOfTheMaximumAtMostTheCell) {
  struct Row {
    double scale, value, maximum;
    int width, length;
  };
  const Row rows[] = {
      {1, 50, 100, 80, 40}, {1, -50, 100, 80, 40}, {2, 50, 100, 80, 80}, {1, 500, 100, 80, 80},
      {1, 50, 0, 80, 0},    {0.5, 10, 100, 80, 4},
  };
  for (const Row& r : rows) EXPECT_EQ(CellBarLength(r.scale, r.value, r.maximum, r.width), r.length) << r.value;
}

class GridCellNames : public gridtest::GridDocTest {};

TEST_F(GridCellNames, NamesTheWaveOrSaysWhyNot) {
  OpenRegion({{130, 1}});
  const CVoxFile& file = doc->File();
  EXPECT_EQ(CellSampleName(file, 3), "wave 3");
  EXPECT_EQ(CellSampleName(file, -1), "Not mapped");
  EXPECT_EQ(CellSampleName(file, -2), "Bad index");
  EXPECT_EQ(CellSampleName(file, file.GetWaveCount()), "Bad index");
}

CVoxSubregion::Envelope Env(double pre, double a, double d1, double sustain, double d2, double r) {
  return {.attack = a, .decay1 = d1, .sustain = sustain, .release = r, .decay2 = d2, .preAttack = pre};
}

TEST(GridEnvelope, PolylineCutAndGridForATableOfEnvelopes) {
  // 101 x 101 pixels over a 10 s window: one pixel per tenth of a second and per percent.
  const GridRect area{0, 0, 101, 101};
  struct Row {
    const char* what;
    CVoxSubregion::Envelope env;
    std::vector<GridPoint> curve;
    std::vector<GridSegment> marks;
  };
  const Row rows[] = {
      {"plain", Env(0, 0.5, 1, 50, 2, 3), {{0, 100}, {5, 0}, {15, 50}, {35, 50}, {65, 100}}, {}},
      {"pre-attack level", Env(20, 1, 1, 100, 1, 1), {{0, 80}, {10, 0}, {20, 0}, {30, 0}, {40, 100}}, {}},
      // Decay 2 of 61 s leaves no room for the release: the flat part ends 5 s before the
      // window's end, marked a quarter second earlier.
      {"release cut", Env(0, 1, 1, 60, 61, 5), {{0, 100}, {10, 0}, {20, 40}, {50, 40}, {100, 100}},
       {{{46, 45}, {46, 35}}, {{48, 45}, {48, 35}}}},
      // A 2,000,000 s decay: the sums need 64 bits; the curve leaves the window still falling.
      {"endless decay", Env(0, 0.1, 2000000, 50, 61, 0.3), {{0, 100}, {1, 0}, {100, 0}}, {}},
      // A 20 s release: the flat part keeps a twentieth of the window, the release is cut off.
      {"release past the window", Env(0, 0, 0.01, 100, 0, 20), {{0, 100}, {0, 0}, {0, 0}, {5, 0}, {100, 47}},
       {{{1, 5}, {1, -5}}, {{3, 5}, {3, -5}}}},
  };
  for (const Row& r : rows) {
    const EnvelopeDrawing d = DrawEnvelope(r.env, 10000, area);
    EXPECT_EQ(d.curve, r.curve) << r.what;
    EXPECT_EQ(d.cutMarks, r.marks) << r.what;
    ASSERT_EQ(d.gridLines.size(), 9u + 5u) << r.what;  // 1 s to 9 s, 0-100 % by 25 %
    EXPECT_EQ(d.gridLines[0], (GridSegment{{10, 0}, {10, 100}}));
    EXPECT_EQ(d.gridLines[9 + 1], (GridSegment{{0, 75}, {100, 75}}));
  }
  EXPECT_EQ(EnvelopeHundredths(2000000), 2000000000);
  EXPECT_EQ(EnvelopeHundredths(1e12), 2000000000);
  EXPECT_EQ(EnvelopeHundredths(1.234), 123);
}

TEST(GridEnvelope, LevelLinesThinOutInLowCells) {
  const CVoxSubregion::Envelope e = Env(0, 0.5, 1, 50, 2, 3);
  struct Row {
    int height;
    std::size_t levelLines;
  };
  // 25 % spans (height - 1) / 4 pixels: 5 or more keep 25 %, 2-4 take 50 %, 1 or less 0 and 100 %.
  const Row rows[] = {{21, 5}, {20, 3}, {9, 3}, {8, 2}, {3, 2}};
  for (const Row& r : rows) {
    const EnvelopeDrawing d = DrawEnvelope(e, 2000, {0, 0, 50, r.height});  // 2 s: one second line
    EXPECT_EQ(d.gridLines.size(), 1 + r.levelLines) << r.height;
  }
}

}  // namespace
