// The envelope graph's points, grid, visible curve and drags, and the envelope pages' steps
// around the graph.
#include <gtest/gtest.h>

#include "editor/models/art_envelope.h"

namespace orbiedit {
namespace {

// Attack 0.5 s, decay 1 1 s, sustain 60 %, release 2 s, decay 2 3 s, pre-attack 10 %.
constexpr EnvelopeBlock kEnvelope{0.5, 1.0, 60, 2.0, 3.0, 10, 1};

// A graph 1001 pixels wide over 10 s (10 ms a pixel) and 101 high (1 % a pixel).
EnvelopeGraphModel Graph(bool infinite = false) {
  EnvelopeGraphModel g;
  g.SetSize(1001, 101);
  g.SetTimeRange(10000);
  g.SetEnvelope(kEnvelope, infinite);
  return g;
}

int X(const EnvelopeGraphModel& g, int point) { return static_cast<int>(g.TimeToX(g.Points()[point].timeMs)); }
int Y(const EnvelopeGraphModel& g, int point) { return static_cast<int>(g.LevelToY(g.Points()[point].level)); }

TEST(EnvelopeGraph, PointsFromTheEnvelope) {
  const EnvelopePoints finite = ComputeEnvelopePoints(kEnvelope, false);
  const EnvelopePoints expected{{{0, 10}, {500, 100}, {1500, 60}, {4500, 60}, {6500, 0}}};
  EXPECT_EQ(finite, expected);
  const EnvelopePoints infinite = ComputeEnvelopePoints(kEnvelope, true);
  EXPECT_EQ(infinite[3].timeMs, 2500);  // one second of the dotted stage
  EXPECT_EQ(infinite[4].timeMs, 4500);
  EXPECT_EQ(ComputeEnvelopePoints({0.0019, 0.0019, 33.9, 0, 0, 0.9, 0}, false)[2], (EnvelopePoint{3, 33}));
}

TEST(EnvelopeGraph, GridStepsAndTheCurveCutAtTheRange) {
  EXPECT_EQ(GridStepMs(100), 10);
  EXPECT_EQ(GridStepMs(500), 10);
  EXPECT_EQ(GridStepMs(1000), 100);
  EXPECT_EQ(GridStepMs(10000), 1000);
  EXPECT_EQ(GridStepMs(30000), 1000);

  std::array<EnvelopeSegment, 4> seg{};
  const EnvelopePoints p = ComputeEnvelopePoints(kEnvelope, false);
  ASSERT_EQ(VisibleSegments(p, false, 10000, seg), 4);
  // A range of 3 s cuts decay 2 (1.5 s to 4.5 s) at 3 s, still at the sustain level.
  ASSERT_EQ(VisibleSegments(p, false, 3000, seg), 3);
  EXPECT_EQ(seg[2].t1, 3000);
  EXPECT_EQ(seg[2].l1, 60);
  // 1 s cuts decay 1 half way: 100 % to 60 % at its middle is 80 %.
  ASSERT_EQ(VisibleSegments(p, false, 1000, seg), 2);
  EXPECT_DOUBLE_EQ(seg[1].l1, 80);
  EXPECT_EQ(VisibleSegments(ComputeEnvelopePoints(kEnvelope, true), true, 10000, seg), 4);
  EXPECT_TRUE(seg[2].dotted);
  EXPECT_FALSE(seg[3].dotted);
}

TEST(EnvelopeGraph, DraggingAttackMovesTheLaterPointsAndKeepsTheirTimes) {
  EnvelopeGraphModel g = Graph();
  ASSERT_TRUE(g.Press(X(g, 1), Y(g, 1), false));
  EXPECT_EQ(g.DraggedPoint(), 1);
  ASSERT_TRUE(g.Move(X(g, 1) + 10, Y(g, 1) + 30));  // 100 ms right; P1's level stays 100
  EXPECT_DOUBLE_EQ(g.Envelope().attack, 0.6);
  EXPECT_DOUBLE_EQ(g.Envelope().decay1, 1.0);
  EXPECT_DOUBLE_EQ(g.Envelope().decay2, 3.0);
  EXPECT_DOUBLE_EQ(g.Envelope().release, 2.0);
  EXPECT_EQ(g.Points()[1].level, 100);
  EXPECT_EQ(g.Points()[4].timeMs, 6600);
  EXPECT_EQ(g.Envelope().hold, 1);  // carried unchanged
  g.Release();
  EXPECT_EQ(g.DraggedPoint(), -1);
}

TEST(EnvelopeGraph, WithInfiniteSetDraggingP3ChangesOnlyTheSustain) {
  EnvelopeGraphModel g = Graph(true);
  ASSERT_TRUE(g.Press(X(g, 3), Y(g, 3), false));
  ASSERT_TRUE(g.Move(X(g, 3), Y(g, 3) + 20));  // down 20 %
  ArtEgLfoValues page;
  page.decay2 = 60;
  page.infinite = true;
  page.hold = 1;
  page.attack = page.decay1 = page.release = -1;
  TakeGraphEnvelope(g, page);
  EXPECT_EQ(page.sustain, 40);
  EXPECT_EQ(g.Points()[2].level, 40);
  EXPECT_EQ(page.decay2, 60);
  EXPECT_TRUE(page.infinite);
  EXPECT_EQ(page.hold, 1);
  EXPECT_EQ(std::make_tuple(page.attack, page.decay1, page.release), std::make_tuple(0.5, 1.0, 2.0));
}

TEST(EnvelopeGraph, NoPointBeforeItsPredecessorOrBelowZero) {
  EnvelopeGraphModel g = Graph();
  ASSERT_TRUE(g.Press(X(g, 2), Y(g, 2), false));
  g.Move(-500, 5000);  // far left and below: clamped to the window, then to P1 and 0 %
  EXPECT_EQ(g.Points()[2].timeMs, g.Points()[1].timeMs);
  EXPECT_EQ(g.Points()[2].level, 0);
  EXPECT_DOUBLE_EQ(g.Envelope().decay1, 0);
  g.Release();
  // P0 keeps time 0; P4 keeps level 0.
  ASSERT_TRUE(g.Press(X(g, 0), Y(g, 0), false));
  g.Move(X(g, 0) + 50, Y(g, 0) - 10);
  EXPECT_EQ(g.Points()[0], (EnvelopePoint{0, 20}));
  EXPECT_EQ(g.Envelope().preAttack, 20);
  g.Release();
  ASSERT_TRUE(g.Press(X(g, 4), Y(g, 4), false));
  g.Move(X(g, 4) + 100, 1);
  EXPECT_EQ(g.Points()[4].level, 0);
  EXPECT_DOUBLE_EQ(g.Envelope().release, 3.0);
}

TEST(EnvelopeGraph, FineModeMovesAMillisecondAndAPercentPerPixel) {
  EnvelopeGraphModel g;
  g.SetSize(200, 80);  // narrower than 10,000 ms and lower than 100 pixels
  g.SetTimeRange(10000);
  g.SetEnvelope(kEnvelope, false);
  EXPECT_FALSE(g.Press(199, 1, true));  // no handle: the right button does nothing
  ASSERT_TRUE(g.Press(X(g, 2), Y(g, 2), true));
  EXPECT_TRUE(g.FineHorizontal() && g.FineVertical());
  g.Move(X(g, 2) + 7, Y(g, 2) - 50);
  EXPECT_EQ(g.Points()[2], (EnvelopePoint{1507, 110}));  // above 100: the page's range check refuses it
  g.Release();
  EXPECT_FALSE(g.FineHorizontal() || g.FineVertical());
}

TEST(EnvelopeGraph, ALeftPressOffTheHandlesPicksNothing) {
  EnvelopeGraphModel g = Graph();
  g.SetMixed(true);
  EXPECT_FALSE(g.Press(900, 50, false));
  EXPECT_FALSE(g.Move(950, 60));
  EXPECT_TRUE(g.Mixed());
  EXPECT_EQ(g.Points(), ComputeEnvelopePoints(kEnvelope, false));
  // A drag clears the mixed look.
  ASSERT_TRUE(g.Press(X(g, 4), Y(g, 4), false));
  g.Move(X(g, 4) + 1, Y(g, 4));
  EXPECT_FALSE(g.Mixed());
}

TEST(EnvelopePage, TheApplysRoundingAndTheGraphsNotice) {
  ArtEgLfoValues v;
  v.decay1 = 0;
  v.attack = 0.12345;
  v.preAttack = 33.335;
  v.internalDepth = 3e9;
  v.frequency = 2.005;
  v.decay2 = 75;
  PrepareEgLfoApply(v);
  EXPECT_DOUBLE_EQ(v.decay1, 0.005);
  EXPECT_DOUBLE_EQ(v.attack, 0.123);
  EXPECT_DOUBLE_EQ(v.preAttack, 33.34);
  EXPECT_DOUBLE_EQ(v.internalDepth, 3e9);
  EXPECT_DOUBLE_EQ(v.frequency, 2.01);
  CapDecay2(v);
  EXPECT_EQ(v.decay2, 60);

  ArtPageState state;
  state.mixed = 0xFFFF;
  state.MarkChanged(0x3);
  EXPECT_EQ(state.changed, 0x3u);
  EXPECT_EQ(state.mixed, 0xFFFCu);
}

}  // namespace
}  // namespace orbiedit
