// The region view's mediator over real child models and fixture regions; the window work is
// recorded by a scripted widgets object.
#include <gtest/gtest.h>

#include <map>

#include "editor/document/editor_strings.h"
#include "editor/models/editor_ids.h"
#include "editor/models/grid_case_model.h"
#include "editor/models/grid_dim_model.h"
#include "editor/models/kbgraph_display.h"
#include "editor/models/kbgraph_model.h"
#include "editor/models/region_view_model.h"
#include "editor/models/tests/region_view_fixture.h"
#include "instfile/subregion.h"

namespace orbiedit {
namespace {

using orbi::testing::OrbDimension;

// Drives the mediator directly, mostly by sending it the notices its children would send, and
// checks what it changed in the models, the regions and the recorded window calls. Most tests
// start with Show, which runs the first update; the ones about the time before it or about grid
// placement open the region themselves. Notices given to Send act at once, while those given to
// Post wait until RunPosted. Dimension slots are looked up with SlotOf and case numbers are
// shifted by a dimension's start bit, so the expectations do not depend on where a dimension
// landed.
TEST_F(RegionViewTest, BeforeTheInitialUpdateNothingChanges) {
  CVoxRegion& region = OpenRegion({{130, 1}, {1, 1}});
  ClearPositions();
  mediator->SetDocument(doc.get());
  mediator->OnUpdate();
  mediator->Send(&graph, kNoticeRegionChanged, 0, 0);
  EXPECT_EQ(region.GetDimDisplayPos(SlotOf(region, 1)), -1);
  EXPECT_TRUE(widgets.captions.empty());
  EXPECT_EQ(widgets.status, "(untouched)");
  EXPECT_EQ(dim.Region(), nullptr);
}

TEST_F(RegionViewTest, UnpositionedDimensionsTakeTheFirstGridsAndStoreTheirPositions) {
  CVoxRegion& region = Show({{130, 1}, {1, 1}, {64, 2}});
  const int mod = SlotOf(region, 1), sustain = SlotOf(region, 64);
  // Dimension 130, the velocity one, gets no case grid, so grid 0 goes to dimension 1 and grid 1
  // to dimension 64. The positions chosen are written back to the region, as the checks below
  // show.
  EXPECT_EQ(mediator->GridSlot(0), mod);
  EXPECT_EQ(mediator->GridSlot(1), sustain);
  EXPECT_EQ(mediator->GridSlot(2), -1);
  EXPECT_EQ(region.GetDimDisplayPos(mod), 0);
  EXPECT_EQ(region.GetDimDisplayPos(sustain), 1);
  EXPECT_EQ(widgets.captions[0].text, DimensionName(1, false));
  EXPECT_TRUE(widgets.captions[0].assigned);
  EXPECT_EQ(widgets.captions[2].text, kCaseGridUnassigned);
  EXPECT_FALSE(widgets.captions[2].assigned);
  // The update clears the status; had it not touched it, the text would still be "(untouched)".
  EXPECT_EQ(widgets.status, "");
}

TEST_F(RegionViewTest, StoredPositionsPlaceGridsAndLaterSlotsTakeSharedOnes) {
  CVoxRegion& region = OpenRegion({{1, 1}, {64, 1}, {11, 1}});
  const int mod = SlotOf(region, 1), sustain = SlotOf(region, 64), expr = SlotOf(region, 11);
  region.SetDimDisplayPos(mod, 3);
  region.SetDimDisplayPos(sustain, -1);
  region.SetDimDisplayPos(expr, -1);
  // The slot with a stored position keeps grid 3, and the two without one fill grids 0 and 1 in
  // slot order. min and max are used because the test does not assume which slot each dimension
  // received.
  auto slots = AssignCaseGrids(region);
  EXPECT_EQ(slots[3], mod);
  EXPECT_EQ(slots[0], std::min(sustain, expr));
  EXPECT_EQ(slots[1], std::max(sustain, expr));
  EXPECT_EQ(slots[2], -1);

  // Alone at 3: grids 1-3 stay empty.
  region.SetDimDisplayPos(sustain, 3);
  // All three slots now claim grid 3. The highest slot ends up there, and the other two are not
  // moved to a free grid, so they show in none.
  region.SetDimDisplayPos(expr, 3);
  slots = AssignCaseGrids(region);
  EXPECT_EQ(slots[3], std::max({mod, sustain, expr}));
  EXPECT_EQ(slots[0], -1);
  EXPECT_EQ(slots[1], -1);
  EXPECT_EQ(slots[2], -1);

  // An out-of-range position counts as none and is replaced.
  region.SetDimDisplayPos(mod, 9);
  region.SetDimDisplayPos(sustain, -1);
  region.SetDimDisplayPos(expr, -1);
  slots = AssignCaseGrids(region);
  EXPECT_EQ(slots[0], std::min({mod, sustain, expr}));
  EXPECT_EQ(region.GetDimDisplayPos(std::min({mod, sustain, expr})), 0);
}

TEST_F(RegionViewTest, CaseGridStatusShowsTheEvenRange) {
  CVoxRegion& region = Show({{130, 1}, {1, 2}});
  const int mod = SlotOf(region, 1);
  ASSERT_EQ(mediator->GridSlot(0), mod);
  // startBit and mask locate this dimension's bits within a case number: state 2 is the case 2 <<
  // startBit.
  const orbi::kx::tagKXDimension d = region.GetDimension(mod);
  grids[0]->SetCurrentCase(2u << d.startBit, true);
  mediator->Send(grids[0], kNoticeCaseGridSelection, reinterpret_cast<std::intptr_t>(grids[0]),
                 static_cast<std::intptr_t>(grids[0]->GetCurrentCase()));
  // Two bits give four states of 128 / 4 = 32 values each, so state 2 runs from 2 * 32 = 64 to 95.
  EXPECT_EQ(widgets.status, DimensionName(1, true) + ": 64-95");
  // The dimension grid took the outer case.
  EXPECT_EQ(dim.GetCurrentCase() & d.mask, 2u << d.startBit);

  region.SetStateName(mod, 2, "Loud");
  // Both arguments are zero, yet the status still describes state 2: it comes from the sending
  // grid's current case, not from the notice. A state name replaces the value range.
  mediator->Send(grids[0], kNoticeCaseGridSelection, 0, 0);
  EXPECT_EQ(widgets.status, DimensionName(1, true) + ": Loud");
  region.SetDimensionName(mod, "Wheel");
  mediator->Send(grids[0], kNoticeCaseGridSelection, 0, 0);
  EXPECT_EQ(widgets.status, "Wheel: Loud");
  mediator->UpdateCaseGridCaption(0);
  // The caption keeps the standard name and appends the custom one, whereas the status line above
  // shows the custom name alone.
  EXPECT_EQ(widgets.captions[0].text, DimensionName(1, true) + ": Wheel");
}

TEST_F(RegionViewTest, VelocityStatusFromBoundsOrEvenSplit) {
  CVoxRegion& region = Show({{130, 2}});
  const orbi::kx::tagKXDimension d = region.GetDimension(SlotOf(region, 130));
  // A bound of 0 means that the state has no boundary of its own, so the status falls back to the
  // even split: 128 / 4 = 32 values a state, and state 1 reads 32-63.
  for (int c = 0; c < 4; ++c) region.GetSubregion(c << d.startBit)->SetVelocityBound(0);
  // The notice carries the case number and a mask with one bit per case. With a start bit of 0
  // that is case 1 and mask 2, and the mask must arrive in the graph unchanged.
  mediator->Send(&dim, kNoticeDimGridSelection, 1 << d.startBit, 1 << (1 << d.startBit));
  EXPECT_EQ(widgets.status, "Velocity: 32-63");
  EXPECT_EQ(graph.CaseMask(), 1u << (1 << d.startBit));

  struct Case {
    int bounds[4];
    int state;
    const char* text;
  };
  // A bound is the highest velocity of its state, so a state starts one above the bound below it:
  // state 2 of the second row starts at 80 + 1 = 81 and ends at 100. In the third row the bound
  // below is 0, so the start is the even 2 * 32 = 64. In the last row the state's own bound is 0
  // and both ends are even, 64-95, although the state below ends at 80.
  const Case cases[] = {
      {{40, 80, 100, 127}, 0, "Velocity: 0-40"},
      {{40, 80, 100, 127}, 2, "Velocity: 81-100"},
      // The state below has no boundary: the even split's lower end (display only).
      {{0, 0, 100, 127}, 2, "Velocity: 64-100"},
      {{40, 80, 0, 127}, 2, "Velocity: 64-95"},
  };
  for (const Case& c : cases) {
    for (int v = 0; v < 4; ++v) region.GetSubregion(v << d.startBit)->SetVelocityBound(c.bounds[v]);
    mediator->Send(&dim, kNoticeDimGridSelection, c.state << d.startBit, 1);
    EXPECT_EQ(widgets.status, c.text) << c.state;
  }
}

TEST_F(RegionViewTest, EnvelopeWindowAndSelectLock) {
  Show({{130, 1}, {1, 1}});
  // The scale runs backwards: the right end of the trackbar gives the shortest window, 1000, and
  // the left end the longest, 30000.
  mediator->EnvelopeTrackbarMoved(kEnvTrackbarMax);
  EXPECT_EQ(dim.EnvelopeWindow(), 1000);
  mediator->EnvelopeTrackbarMoved(kEnvTrackbarMin);
  EXPECT_EQ(dim.EnvelopeWindow(), 30000);
  EXPECT_EQ(EnvelopeWindowFromTrackbar(kEnvTrackbarStart), 10000);

  mediator->ToggleEnvelopeGraphics();
  EXPECT_TRUE(widgets.trackbar);
  EXPECT_EQ(widgets.bitmaps[kIdEnvGraphs], kBitmapEnvOn);
  mediator->ToggleEnvelopeGraphics();
  EXPECT_FALSE(widgets.trackbar);
  EXPECT_EQ(widgets.bitmaps[kIdEnvGraphs], kBitmapEnvOff);

  // The lock starts at 0, so three steps give 1, 2 and 0 again. Each step must reach the dimension
  // grid and the case grids too, since they keep their own copy of the mode.
  const int expected[] = {1, 2, 0};
  for (int mode : expected) {
    mediator->CycleSelectLock();
    EXPECT_EQ(mediator->SelectLock(), mode);
    EXPECT_EQ(dim.GetSelectLock(), mode);
    EXPECT_EQ(grids[4]->LockMode(), mode);
    // The bitmap is the mode added to kBitmapLock0, so the three lock bitmaps need consecutive
    // numbers in this order.
    EXPECT_EQ(widgets.bitmaps[kIdSelectLock], kBitmapLock0 + mode);
  }
  mediator->CycleSelectLock();
  mediator->CycleSelectLock();
  ASSERT_EQ(mediator->SelectLock(), 2);
  const std::size_t focusBefore = widgets.focus.size();
  mediator->StereoLockCommand();
  EXPECT_EQ(mediator->SelectLock(), 0);
  EXPECT_EQ(widgets.bitmaps[kIdSelectLock], kBitmapLock0);
  EXPECT_EQ(widgets.focus.size(), focusBefore);  // the menu command leaves the focus
  mediator->StereoLockCommand();
  EXPECT_EQ(mediator->SelectLock(), 1);
}

TEST_F(RegionViewTest, MonitorReportsChangesOnly) {
  Show({{130, 1}});
  std::uint8_t table[128] = {};
  mediator->MonitorTick();  // no table: nothing
  EXPECT_TRUE(widgets.notes.empty());
  // The mediator is given the table once and sees the later writes to it, so the array must stay
  // alive for as long as ticks run.
  mediator->SetMonitor(table);
  // The first tick over an empty table reports -1, no note, because nothing had been reported
  // before; the second finds no change and stays silent.
  mediator->MonitorTick();
  mediator->MonitorTick();
  EXPECT_EQ(widgets.notes, std::vector<int>{-1});
  table[40] = 90;
  table[60] = 70;
  // With keys 40 and 60 both down the highest one is reported, once over two ticks, and the
  // velocity shown is that key's 70.
  mediator->MonitorTick();
  mediator->MonitorTick();
  EXPECT_EQ(widgets.notes, (std::vector<int>{-1, 60}));
  EXPECT_EQ(dim.PlayedVelocity(), 70);
  // Releasing key 60 makes 40 the highest key still held, so it is reported anew with its velocity
  // of 90.
  table[60] = 0;
  mediator->MonitorTick();
  EXPECT_EQ(widgets.notes, (std::vector<int>{-1, 60, 40}));
  EXPECT_EQ(dim.PlayedVelocity(), 90);
  // The keyboard is refreshed on each tick that has a table, changed or not: 2 + 2 + 1 = 5. The
  // tick before SetMonitor does not count.
  EXPECT_EQ(widgets.keyboardRefreshes, 5);
}

TEST_F(RegionViewTest, NoticeTableWhole) {
  Show({{130, 1}, {1, 1}});
  const std::intptr_t mask = static_cast<std::intptr_t>(dim.GetCaseMask());
  // With a mask of 0 the answer to the case mask request could not be told from the 0 that the
  // other notices return.
  ASSERT_NE(mask, 0);
  struct Row {
    RegionNoticeCode code;
    NoticeAction action;
  };
  const Row rows[] = {
      {kNoticeRegionChanged, NoticeAction::UpdateRegion},  {kNoticeCaseGridSelection, NoticeAction::CombineCases},
      {kNoticeVelocityBounds, NoticeAction::InvalidateBar}, {kNoticeLayoutChanged, NoticeAction::LayoutChanged},
      {kNoticeDimGridSelection, NoticeAction::DimSelection}, {kNoticeValuesDragged, NoticeAction::ValuesDragged},
      {kNoticeInstrumentChanged, NoticeAction::ResetAll},   {kNoticeCaseChanged, NoticeAction::CaseChanged},
      {kNoticeCaseMaskRequest, NoticeAction::CaseMask},     {kNoticeVelocitySplits, NoticeAction::VelocitySplits},
      {kNoticeKeyboardArrow, NoticeAction::KeyboardArrow},  {kNoticeDimGridArrow, NoticeAction::DimGridArrow},
      {kNoticeCaseGridArrow, NoticeAction::CaseGridArrow},  {kNoticeZoomChanged, NoticeAction::Zoom},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ActionOf(row.code), row.action) << std::hex << row.code;
    // No sender and zero arguments: each notice has to cope with both, whatever its action needs.
    const std::intptr_t answer = mediator->Send(nullptr, row.code, 0, 0);
    // The mask is read again after the notice because the earlier rows may have changed the
    // selection.
    EXPECT_EQ(answer, row.code == kNoticeCaseMaskRequest ? static_cast<std::intptr_t>(dim.GetCaseMask()) : 0)
        << std::hex << row.code;
  }
  // Codes in the gaps of the table must map to Ignore and return 0 rather than run a neighbour's
  // action.
  for (std::uint32_t code : {0x8008u, 0x8009u, 0x800Au, 0x800Bu, 0x800Fu, 0x8010u}) {
    EXPECT_EQ(ActionOf(static_cast<RegionNoticeCode>(code)), NoticeAction::Ignore) << std::hex << code;
    EXPECT_EQ(mediator->Send(nullptr, static_cast<RegionNoticeCode>(code), 0, 0), 0);
  }
}

TEST_F(RegionViewTest, ArrowRingMovesTheFocus) {
  Show({{130, 1}});
  struct Step {
    RegionNoticeCode code;
    int key;
    const void* from;
    std::vector<RegionChild> focus;
  };
  const auto grid = [this](int i) { return static_cast<const void*>(grids[static_cast<std::size_t>(i)]); };
  // Focus runs in a ring: graph, dimension grid, case grids 0 to 4, then the graph again. Up and
  // Down walk the case grids one at a time, Left goes back to the dimension grid, and Right from a
  // case grid goes nowhere.
  const Step steps[] = {
      {kNoticeKeyboardArrow, kVkLeft, nullptr, {RegionChild::CaseGrid4}},
      {kNoticeKeyboardArrow, kVkDown, nullptr, {RegionChild::DimGrid}},
      {kNoticeDimGridArrow, kVkUp, nullptr, {RegionChild::Graph}},
      {kNoticeDimGridArrow, kVkRight, nullptr, {RegionChild::CaseGrid0}},
      {kNoticeCaseGridArrow, kVkDown, grid(4), {RegionChild::Graph}},
      {kNoticeCaseGridArrow, kVkUp, grid(0), {RegionChild::DimGrid}},
      {kNoticeCaseGridArrow, kVkUp, grid(2), {RegionChild::CaseGrid1}},
      {kNoticeCaseGridArrow, kVkDown, grid(2), {RegionChild::CaseGrid3}},
      {kNoticeCaseGridArrow, kVkLeft, grid(3), {RegionChild::DimGrid}},
      {kNoticeCaseGridArrow, kVkRight, grid(3), {}},
      {kNoticeCaseGridArrow, kVkDown, &graph, {}},  // not a case grid: ignored
  };
  for (const Step& s : steps) {
    // Cleared for each step, so an empty expectation proves that this step moved no focus.
    widgets.focus.clear();
    // The grid that the arrow left is named by the last argument; the sender is null, so the
    // mediator cannot depend on it.
    mediator->Send(nullptr, s.code, s.key, reinterpret_cast<std::intptr_t>(s.from));
    EXPECT_EQ(widgets.focus, s.focus) << std::hex << s.code << " key " << std::dec << s.key;
  }
}

TEST_F(RegionViewTest, PostedNoticesNameRegionsByIndexCheckedWhenRun) {
  Show({{130, 2}}, 3);
  CVoxInstrument* inst = doc->File().GetInstrument(0);
  CVoxRegion* first = inst->GetRegion(0);
  CVoxRegion* third = inst->GetRegion(2);
  const orbi::kx::tagKXDimension d = first->GetDimension(SlotOf(*first, 130));
  // Region 0 has 77 as the bound of state 1 and region 2 has none. Both are selected and region 1
  // is not, which tells copying to the selection from copying to all regions.
  first->GetSubregion(1 << d.startBit)->SetVelocityBound(77);
  third->GetSubregion(1 << d.startBit)->SetVelocityBound(0);
  RegionSelection sel;
  sel.Set(0, true);
  sel.Set(2, true);
  graph.SelectRegions(sel);

  mediator->Post(&dim, kNoticeVelocitySplits, 0, reinterpret_cast<std::intptr_t>(&dim));
  mediator->Post(&dim, kNoticeVelocityBounds, 0, reinterpret_cast<std::intptr_t>(&dim));
  mediator->Post(&dim, kNoticeVelocityBounds, 0, reinterpret_cast<std::intptr_t>(&graph));
  mediator->Post(&dim, kNoticeVelocityBounds, 7, 0);  // no such region
  // A post wakes the window even when it names region 7 of 3: the index is checked when the notice
  // runs, since regions may come or go in between.
  EXPECT_EQ(widgets.wakes, 4);
  EXPECT_TRUE(widgets.bars.empty());  // nothing before the current event ends
  EXPECT_EQ(third->GetSubregion(1 << d.startBit)->GetVelocityBound(), 0);
  mediator->RunPosted();
  EXPECT_EQ(mediator->PendingPosted(), 0u);
  // Like regions 1 and 2 repainted, only the selected one took the splits; then region 0's bar.
  EXPECT_EQ(widgets.bars, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(third->GetSubregion(1 << d.startBit)->GetVelocityBound(), 77);
  EXPECT_NE(inst->GetRegion(1)->GetSubregion(1 << d.startBit)->GetVelocityBound(), 77);
}

TEST(RegionViewHelp, ChildrenTestedInOrder) {
  // Rectangles left at zero are empty and so match no point; just the ones filled in below take
  // part.
  std::array<HelpRect, kHelpRectCount> rects{};
  rects[0] = {0, 0, 100, 50};     // graph
  rects[1] = {0, 50, 60, 100};    // dimension grid
  rects[6] = {60, 90, 100, 100};  // fifth case grid
  rects[8] = {0, 100, 20, 110};   // 1670
  rects[13] = {80, 100, 100, 110};
  rects[7] = {0, 40, 100, 110};   // 1293 overlapping the others: tested after them
  EXPECT_EQ(HelpIdAt(rects, 10, 10), kHelpKeyboardGraph);
  // This point also lies in rects[7], as do the next three. Were that one tested in index order it
  // would win over rects[8] and rects[13], so the result shows that it is tried after them.
  EXPECT_EQ(HelpIdAt(rects, 10, 60), kHelpGrids);
  EXPECT_EQ(HelpIdAt(rects, 70, 95), kHelpGrids);
  EXPECT_EQ(HelpIdAt(rects, 10, 105), 0x1E00D);
  EXPECT_EQ(HelpIdAt(rects, 90, 105), 0x1E00D);
  EXPECT_EQ(HelpIdAt(rects, 200, 200), 0);
  // 43 and the drag method 0 are not accepted and become 2, while 42 and 4 pass through unchanged.
  EXPECT_EQ(CorrectDisplayParam(43), 2);
  EXPECT_EQ(CorrectDisplayParam(42), 42);
  EXPECT_EQ(CorrectDragMethod(0), 2);
  EXPECT_EQ(CorrectDragMethod(4), 4);
}

}  // namespace
}  // namespace orbiedit
