// The case selection grid: its cells, hit test, selection with Ctrl and the whole-grid lock,
// the rubber band, the arrow keys and what it tells its parent.
#include <gtest/gtest.h>

#include "editor/models/grid_case_model.h"
#include "editor/models/tests/grid_test_util.h"

namespace {

using namespace orbiedit;
using gridtest::Notice;

// Each call of Make opens a new region and replaces the model, so a test may loop over several
// sizes. The region pointer and first always belong to the latest call.
class CaseGrid : public gridtest::GridDocTest {
 protected:
  // A grid 256 x 155 pixels (128 logical units of height are 128 pixels) over the layer
  // dimension of `bits` bits (shifted: beside a 2-bit velocity dimension).
  CaseGridModel& Make(int bits, bool shifted = false) {
    std::vector<orbi::testing::OrbDimension> dims;
    // Dimensions take their case bits in list order, so the velocity dimension in front occupies
    // bits 0-1 and moves the layer dimension up to bit 2.
    if (shifted) dims.push_back({130, 2});
    dims.push_back({129, bits});
    region = &OpenRegion(dims);
    model = std::make_unique<CaseGridModel>(&sink, &owner);
    model->SetDocument(doc.get());
    model->SetRegion(region);
    model->SetDimensionSlot(SlotOf(*region, 129));
    // The height splits into 17 pixels of caption, 128 of cells and 10 of tick bar.
    model->SetClientSize(256, 155);
    first = region->GetDimension(SlotOf(*region, 129)).startBit;
    return *model;
  }
  Notice Selection(std::uint32_t current) const {
    return {false, kNoticeCaseGridSelection, reinterpret_cast<std::intptr_t>(&owner), static_cast<std::intptr_t>(current)};
  }
  // The key comes before the owner here, the reverse of the selection notice, where the owner
  // precedes the state.
  Notice Arrow(int vk) const {
    return {false, kNoticeCaseGridArrow, vk, reinterpret_cast<std::intptr_t>(&owner)};
  }
  // The centre of state v's cell.
  GridPoint Centre(int v) const {
    const GridRect r = model->CaseRect(v);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  int owner = 0;
  int first = 0;
  CVoxRegion* region = nullptr;
  std::unique_ptr<CaseGridModel> model;
};

TEST_F(CaseGrid, CellsSplitTheLogicalWidthByTheStateCount) {
  struct Row {
    int bits, state;
    GridRect logical, pixels;
  };
  // Each state is 128 >> bits logical units wide, and 256 pixels over 128 units doubles that. With
  // 3 bits a cell is 16 units, so state 5 covers 80-96, or pixels 160-192.
  const Row rows[] = {
      {1, 0, {0, 0, 64, 128}, {0, 17, 128, 145}},
      {1, 1, {64, 0, 128, 128}, {128, 17, 256, 145}},
      {5, 0, {0, 0, 4, 128}, {0, 17, 8, 145}},
      {5, 31, {124, 0, 128, 128}, {248, 17, 256, 145}},
      {3, 5, {80, 0, 96, 128}, {160, 17, 192, 145}},
  };
  for (const Row& r : rows) {
    CaseGridModel& m = Make(r.bits);
    EXPECT_EQ(m.StateCount(), 1 << r.bits);
    EXPECT_EQ(m.LogicalCaseRect(r.state), r.logical) << r.bits << " bits, state " << r.state;
    EXPECT_EQ(m.CaseRect(r.state), r.pixels) << r.bits << " bits, state " << r.state;
  }
}

TEST_F(CaseGrid, HitTestGivesTheStateShiftedToTheDimensionsFirstBit) {
  CaseGridModel& m = Make(2, true);
  // Both dimensions are 2 bits wide, so only the start bit tells the layer dimension from the
  // velocity one. With first at 2, a hit on state 3 must return 3 << 2 = 12.
  for (int slot = 0; slot < kRegionDimensions; ++slot)
    if (region->GetDimension(slot).bitCount == 2 && region->GetDimension(slot).startBit != 0) {
      m.SetDimensionSlot(slot);
      first = region->GetDimension(slot).startBit;
    }
  ASSERT_EQ(first, 2);
  const std::pair<GridPoint, int> hits[] = {
      {{0, 100}, 0},  {{63, 100}, 0}, {{64, 100}, 1}, {{200, 20}, 3}, {{255, 144}, 3},
      {{100, 5}, -1},    // caption
      {{100, 150}, -1},  // tick bar
  };
  for (const auto& [p, state] : hits)
    EXPECT_EQ(m.HitTest(p), state < 0 ? -1 : state << first) << p.x << "," << p.y;
}

TEST_F(CaseGrid, ClicksSelectWithCtrlAddingAndLockTwoKeepingEveryState) {
  CaseGridModel& m = Make(2);
  // A press only begins tracking a band, so every click here is finished with EndBand; nullptr
  // stands for a click without a dragged rectangle.
  EXPECT_EQ(m.LeftPress(Centre(2), false), GridPress::TrackBand);
  m.EndBand(nullptr);
  EXPECT_EQ(m.Selection(), 1u << 2);
  EXPECT_EQ(sink.Take(), std::vector<Notice>{Selection(2)});

  m.LeftPress(Centre(3), true);  // Ctrl adds
  m.EndBand(nullptr);
  EXPECT_EQ(m.Selection(), (1u << 2) | (1u << 3));
  EXPECT_EQ(m.GetCurrentCase(), 3u);
  EXPECT_EQ(m.CaseColour(3), kGridCurrentCase);
  EXPECT_EQ(m.CaseColour(2), kGridSelectedCase);
  EXPECT_EQ(m.CaseColour(0), kGridUnselectedCase);

  m.LeftPress(Centre(1), false);  // a plain click keeps only it
  m.EndBand(nullptr);
  EXPECT_EQ(m.Selection(), 1u << 1);
  sink.Take();

  // The notice still carries state 1, because the lock widens the selection without moving the
  // current state. The click that follows does the opposite: it moves the current state to 0 and
  // drops nothing.
  m.SetLockMode(2);  // the lock selects every state and says so
  EXPECT_EQ(m.Selection(), 0xFu);
  EXPECT_EQ(sink.Take(), std::vector<Notice>{Selection(1)});
  m.LeftPress(Centre(0), false);
  m.EndBand(nullptr);
  EXPECT_EQ(m.Selection(), 0xFu);
  EXPECT_EQ(m.GetCurrentCase(), 0u);
  for (std::uint32_t c = 0; c < 4; ++c) EXPECT_TRUE(m.IsCaseSelected(c));
}

TEST_F(CaseGrid, RubberBandAddsEveryStateItTouches) {
  CaseGridModel& m = Make(3);  // cells 32 pixels wide
  ASSERT_EQ(m.LeftPress(Centre(5), false), GridPress::TrackBand);
  // The corners arrive unordered, left greater than right, and must be normalised. With 32-pixel
  // cells, 40 / 32 = 1 and 100 / 32 = 3 give the range. State 5, where the press began, stays
  // selected and current, so the single notice names it.
  const GridRect band{100, 120, 40, 60};  // dragged up and to the left: states 1-3
  m.EndBand(&band);
  EXPECT_EQ(m.Selection(), (1u << 1) | (1u << 2) | (1u << 3) | (1u << 5));
  EXPECT_EQ(sink.Take(), std::vector<Notice>{Selection(5)});
}

TEST_F(CaseGrid, ArrowKeysMoveTheStateOrGoToTheParentAtTheEnds) {
  CaseGridModel& m = Make(2);
  // The key counts as handled even though the state cannot move; the parent gets an arrow notice
  // in place of a selection notice.
  EXPECT_TRUE(m.Key(kVkLeft, false));  // at state 0
  EXPECT_EQ(sink.Take(), std::vector<Notice>{Arrow(kVkLeft)});
  m.Key(kVkRight, false);
  // The plain step selected state 1 alone, so extending to state 2 leaves exactly those two.
  m.Key(kVkRight, true);  // Shift extends
  EXPECT_EQ(m.GetCurrentCase(), 2u);
  EXPECT_EQ(m.Selection(), (1u << 1) | (1u << 2));
  EXPECT_EQ(sink.Take(), (std::vector<Notice>{Selection(1), Selection(2)}));
  m.Key(kVkRight, false);
  EXPECT_EQ(m.Selection(), 1u << 3);
  sink.Take();
  m.Key(kVkRight, false);  // past the last state
  // The cells form a single row, so Up and Down go to the parent from whichever state is current.
  m.Key(kVkUp, false);
  m.Key(kVkDown, false);
  EXPECT_EQ(sink.Take(), (std::vector<Notice>{Arrow(kVkRight), Arrow(kVkUp), Arrow(kVkDown)}));
  EXPECT_EQ(m.GetCurrentCase(), 3u);
  // A key other than the four arrows is reported as not handled.
  EXPECT_FALSE(m.Key(65, false));
}

TEST_F(CaseGrid, RightClickAddsTheStateAndMakesItCurrentThenThePopupOpens) {
  CaseGridModel& m = Make(2);
  m.SetCurrentCase(1, true);
  sink.Take();
  // Unlike a plain left press, a right press keeps the earlier states without Ctrl, so the popup
  // acts on all of them.
  EXPECT_EQ(m.RightPress(Centre(3)), GridPress::Done);
  EXPECT_EQ(m.GetCurrentCase(), 3u);
  EXPECT_EQ(m.Selection(), (1u << 1) | (1u << 3));
  EXPECT_EQ(sink.Take(), std::vector<Notice>{Selection(3)});
  EXPECT_TRUE(m.RightRelease());
  m.RightPress({100, 150});  // the tick bar: nothing changes
  EXPECT_EQ(m.Selection(), (1u << 1) | (1u << 3));
  EXPECT_TRUE(sink.Take().empty());
}

TEST_F(CaseGrid, WithoutDimensionEveryCaseIsSelectedAndArrowsGoToTheParent) {
  CaseGridModel& m = Make(2);
  // Slot -1 means no dimension is shown. Every case then counts as selected, while presses, hit
  // tests and the popup are refused.
  m.SetDimensionSlot(-1);
  for (std::uint32_t c = 0; c < 32; ++c) EXPECT_TRUE(m.IsCaseSelected(c)) << c;
  EXPECT_EQ(m.GetCurrentCase(), 0u);
  EXPECT_EQ(m.LeftPress(Centre(1), false), GridPress::Ignored);
  EXPECT_EQ(m.HitTest({10, 100}), -1);
  m.Key(kVkLeft, false);
  m.Key(kVkRight, false);
  EXPECT_EQ(sink.Take(), (std::vector<Notice>{Arrow(kVkLeft), Arrow(kVkRight)}));
  EXPECT_FALSE(m.RightRelease());
  // A valid slot number is not enough: without a region the grid again treats every case as
  // selected.
  m.SetRegion(nullptr);
  m.SetDimensionSlot(0);
  EXPECT_TRUE(m.IsCaseSelected(7));
}

TEST_F(CaseGrid, CaptionSendsItsCommandAndColoursTheText) {
  CaseGridModel& m = Make(1);
  m.SetCaptionId(kCaseGridFirstCaptionId + 3);
  m.CaptionClicked();
  // The command number follows from the caption id: 1286 is the first caption id plus 3.
  EXPECT_EQ(sink.Take(), (std::vector<Notice>{{false, kNoticeCommand, 1286, 0}}));
  EXPECT_EQ(m.CaptionColour(), kGridCaptionUnassigned);
  m.SetCaption("Layer", true);
  EXPECT_EQ(m.CaptionColour(), 0u);
  EXPECT_EQ(m.CaptionText(), "Layer");
}

TEST_F(CaseGrid, TheViewCombinesTheGridsIntoOuterCaseAndMask) {
  // Layer (1 bit) and controller 1 (2 bits) in two grids; three grids show nothing.
  CVoxRegion& region = OpenRegion({{129, 1}, {1, 2}});
  std::vector<std::unique_ptr<CaseGridModel>> grids;
  const int slots[] = {SlotOf(region, 129), SlotOf(region, 1), -1, -1, -1};
  for (int slot : slots) {
    grids.push_back(std::make_unique<CaseGridModel>(&sink));
    grids.back()->SetRegion(&region);
    grids.back()->SetDimensionSlot(slot);
  }
  // For a one-bit dimension the mask is also the case value of its state 1, so it can be passed
  // straight to SetCurrentCase.
  const std::uint32_t layer = region.GetDimension(slots[0]).mask;
  const int ccFirst = region.GetDimension(slots[1]).startBit;
  grids[0]->SetCurrentCase(layer, true);                  // layer state 1
  // SetCurrentCase takes a value already shifted to the dimension's bits, not a bare state number.
  // The second argument false, as in the next call, keeps the states selected before.
  grids[1]->SetCurrentCase(2u << ccFirst, true);          // controller state 2
  grids[1]->SetCurrentCase(3u << ccFirst, false);         // and 3, current
  // These are borrowed pointers; the grids vector keeps ownership and must outlive the call.
  const CaseGridModel* all[5];
  for (int i = 0; i < 5; ++i) all[i] = grids[static_cast<std::size_t>(i)].get();
  const OuterSelection outer = CombineCaseGrids(all, 5);
  EXPECT_EQ(outer.outerCase, layer | (3u << ccFirst));
  // The mask has one bit per combination of selected states. With the layer in bit 0 and the
  // controller in bits 1-2, the cases are 1 | 4 = 5 and 1 | 6 = 7, giving 0xA0, and the current
  // one is 7.
  EXPECT_EQ(outer.outerMask, (1u << (layer | (2u << ccFirst))) | (1u << (layer | (3u << ccFirst))));
}

}  // namespace
