// The dimension grid: the velocity and stereo dimensions, zoom and scroll, cells with the real
// boundaries, selection and its locks, the keys, the sheet calls and the boundary drag.
#include <gtest/gtest.h>

#include "editor/models/grid_dim_model.h"
#include "editor/models/tests/grid_test_util.h"

namespace {

using namespace orbiedit;
using gridtest::Notice;

// Make rebuilds document, region and model together, and the helpers below read the slots from
// that model, so they are valid only after Make. Case numbers are region-wide indices, with the
// velocity, stereo and outer bits combined.
class DimGrid : public gridtest::GridDocTest {
 protected:
  // 274 x 145 pixels: two pixels per unit across, one per velocity unit at zoom 1.
  DimGridModel& Make(std::vector<orbi::testing::OrbDimension> dims, int regions = 1, int current = 0) {
    OpenRegion(dims, regions);
    CVoxInstrument* inst = doc->File().GetInstrument(0);
    region = inst->GetRegion(current);
    doc->SetCurrent(inst, region);
    model = std::make_unique<DimGridModel>(&sink, &owner);
    model->SetDocument(doc.get());
    model->SetSheet(&sheet);
    // The width is an 18-pixel axis strip plus 256 pixels of cells; the height is a 17-pixel
    // caption plus 128 pixels, which puts velocity 0 at row 145.
    model->SetClientSize(274, 145);
    // Passing false leaves the sheet unloaded, which a later test relies on when it counts exactly
    // one load.
    model->SetRegion(region, false);
    return *model;
  }
  int Case(int v, int s = 0, std::uint32_t outer = 0) const {
    // An absent dimension has slot -1, which must not reach GetDimension, so an empty descriptor
    // is used for it.
    const auto vd = model->VelocityDimension() >= 0 ? region->GetDimension(model->VelocityDimension())
                                                    : orbi::kx::tagKXDimension{};
    const auto sd = model->StereoDimension() >= 0 ? region->GetDimension(model->StereoDimension())
                                                  : orbi::kx::tagKXDimension{};
    // The shift binds tighter than the mask, so this reads (v << startBit) & mask. State 2 of a
    // 2-bit dimension starting at bit 0 gives 2 & 3 = 2.
    return static_cast<int>((static_cast<unsigned>(v) << vd.startBit & vd.mask) |
                            (static_cast<unsigned>(s) << sd.startBit & sd.mask) | outer);
  }
  GridPoint Centre(int c) const {
    const GridRect r = model->CaseRect(c);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  void Click(int c, bool ctrl = false) {
    // A failed ASSERT leaves only this helper, so EndBand is skipped but the calling test
    // continues.
    ASSERT_EQ(model->LeftPress(Centre(c), ctrl), GridPress::TrackBand);
    model->EndBand(nullptr);
  }
  // Built from the model's state at the time of the call, so it has to be evaluated after the
  // action whose notice it is compared with.
  Notice Selection() const {
    return {false, kNoticeDimGridSelection, static_cast<std::intptr_t>(model->GetCurrentCase()),
            static_cast<std::intptr_t>(model->GetCaseMask())};
  }
  Notice Arrow(int vk) const { return {false, kNoticeDimGridArrow, vk, 0}; }

  int owner = 0;
  gridtest::ScriptedSheet sheet;
  CVoxRegion* region = nullptr;
  std::unique_ptr<DimGridModel> model;
};

// With no velocity dimension the 256 pixels of cells are split into two columns of 128, one per
// channel, and no key finds a neighbouring state to move to.
TEST_F(DimGrid, WithoutVelocityEachChannelIsOneFullHeightColumnAndUpDownGoToTheParent) {
  DimGridModel& m = Make({{128, 1}});
  EXPECT_EQ(m.VelocityDimension(), -1);
  EXPECT_EQ(m.Zoom(), 1);
  EXPECT_EQ(m.CaseRect(Case(0, 0)), (GridRect{18, 17, 146, 145}));
  EXPECT_EQ(m.CaseRect(Case(0, 1)), (GridRect{146, 17, 274, 145}));
  EXPECT_EQ(m.CaseFromPoint(200, 20, true), Case(0, 1));
  EXPECT_EQ(m.CaseFromPoint(10, 20, true), -1);  // the axis strip
  for (int vk : {kVkUp, kVkDown, kVkLeft, kVkRight}) EXPECT_TRUE(m.Key(vk, false));
  EXPECT_EQ(sink.Take(), (std::vector<Notice>{Arrow(kVkUp), Arrow(kVkDown), Arrow(kVkLeft), Arrow(kVkRight)}));
  EXPECT_EQ(m.GetCurrentCase(), 0u);
}

TEST_F(DimGrid, FiveVelocityBitsZoomFourAndScrollByPagesOf32) {
  // Zoom 4 shows 128 / 4 = 32 velocities at once, which is the page size, and leaves 128 - 32 = 96
  // as the last scroll position.
  DimGridModel& m = Make({{130, 5}});
  EXPECT_EQ(m.Zoom(), 4);
  EXPECT_EQ(m.ScrollPage(), 32);
  EXPECT_EQ(m.ScrollMax(), 96);
  // Position 0 shows the top: velocity 96 on the bottom row, 128 on the top one.
  EXPECT_EQ(m.VelocityToY(96), 145);
  EXPECT_EQ(m.VelocityToY(128), 17);
  struct Step {
    GridScroll action;
    int thumb, position;
  };
  // The steps build on each other, each starting from the position the previous one left. The
  // thumb value matters only for Thumb, where 200 is clamped to 96.
  const Step steps[] = {
      {GridScroll::LineDown, 0, 1},  {GridScroll::PageDown, 0, 33}, {GridScroll::Bottom, 0, 96},
      {GridScroll::PageDown, 0, 96}, {GridScroll::LineUp, 0, 95},   {GridScroll::EndScroll, 0, 95},
      {GridScroll::PageUp, 0, 63},   {GridScroll::Top, 0, 0},       {GridScroll::LineUp, 0, 0},
      {GridScroll::Thumb, 50, 50},   {GridScroll::Thumb, 200, 96},
  };
  for (const Step& s : steps) {
    m.Scroll(s.action, s.thumb);
    EXPECT_EQ(m.ScrollPos(), s.position) << static_cast<int>(s.action);
  }
  // At the last position, 96, velocity 0 sits on the bottom row, where velocity 96 was at position
  // 0.
  EXPECT_EQ(m.VelocityToY(0), 145);
  // Three bits or fewer: no zoom; a region change clamps the position.
  OpenRegion({{130, 3}});
  // At zoom 1 the full range fits, so the largest position is 128 - 128 = 0 and the earlier 96 has
  // to be pulled back.
  m.SetRegion(doc->File().GetInstrument(0)->GetRegion(0), false);
  EXPECT_EQ(m.Zoom(), 1);
  EXPECT_EQ(m.ScrollPos(), 0);
  std::vector<int> ticks;
  for (const DimGridTick& t : m.AxisTicks()) ticks.push_back(t.velocity);
  EXPECT_EQ(ticks, (std::vector<int>{32, 64, 96}));
}

TEST_F(DimGrid, CellsFollowTheRealBoundariesAndMarkEqualOnes) {
  DimGridModel& m = Make({{130, 2}});
  // A bound is the highest velocity a state includes, so its cell ends at bound + 1. State 0
  // covers 0-40 and ends at 41; state 1 has the same bound and is left with an empty cell from 41
  // to 41; state 2 runs from 41 to 101.
  const int bounds[] = {40, 40, 100, 127};
  for (int v = 0; v < 4; ++v) region->GetSubregion(Case(v))->SetVelocityBound(bounds[v]);
  struct Row {
    int v;
    GridRect logical;
  };
  const Row rows[] = {{0, {0, 41, 128, 0}}, {1, {0, 41, 128, 41}}, {2, {0, 101, 128, 41}}, {3, {0, 128, 128, 101}}};
  for (const Row& r : rows) EXPECT_EQ(m.LogicalCaseRect(Case(r.v)), r.logical) << r.v;
  EXPECT_EQ(m.CaseFromPoint(64, 41, false), Case(2));  // the empty state is never hit
  EXPECT_EQ(m.CaseFromPoint(64, 40, false), Case(0));

  const std::vector<DimGridCell> cells = m.LayoutCells(10);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].caseIndex, Case(3));  // highest index painted first
  for (const DimGridCell& c : cells) {
    // The mark goes on the lower state of an equal pair, here state 0, whose bound hides state 1.
    EXPECT_EQ(c.equalMark, c.caseIndex == Case(0)) << c.caseIndex;
    EXPECT_EQ(c.topLine, c.caseIndex != Case(3)) << c.caseIndex;
    EXPECT_EQ(c.name, "wave " + std::to_string(c.caseIndex));
  }
  // Envelope graphics use the even boundaries.
  m.SetEnvelopeGraphics(true);
  // Four states share 128 velocities, so state 1 spans 32-64 whatever its stored bound of 40 says.
  EXPECT_EQ(m.LogicalCaseRect(Case(1)), (GridRect{0, 64, 128, 32}));
}

TEST_F(DimGrid, StereoLockSelectsBothCasesOfAPairAndTheMaskCombinesTheOuterCases) {
  DimGridModel& m = Make({{130, 1}, {128, 1}, {129, 1}});
  m.SetSelectLock(1);
  Click(Case(1, 0));
  EXPECT_EQ(m.GridSelection(), (1u << Case(1, 0)) | (1u << Case(1, 1)));
  EXPECT_EQ(sink.Take(), std::vector<Notice>{Selection()});
  const std::uint32_t layer = region->GetDimension(SlotOf(*region, 129)).mask;
  // The first argument is the outer case shown and made current; the second is a bit mask with one
  // bit per selected outer case. Here both layers are selected and the upper one is shown.
  m.SetOuterCase(layer, (1u << 0) | (1u << layer));
  EXPECT_EQ(m.GetCurrentCase(), static_cast<std::uint32_t>(Case(1, 0)) | layer);
  // Two selected cells times two outer cases give four bits.
  EXPECT_EQ(m.GetCaseMask(), (1u << Case(1, 0)) | (1u << Case(1, 1)) | (1u << Case(1, 0, layer)) |
                                 (1u << Case(1, 1, layer)));
  EXPECT_EQ(sink.Take(), std::vector<Notice>{Selection()});
  // The same cell on another layer belongs to the column, but a cell with a different velocity
  // state does not.
  EXPECT_TRUE(m.IsInSelectedColumn(Case(1, 1), Case(1, 1, layer)));
  EXPECT_FALSE(m.IsInSelectedColumn(Case(0, 1), Case(1, 1)));
  // Only the outer case's cells are shown; the right channel names no sample.
  const std::uint32_t right = static_cast<std::uint32_t>(Case(0, 1));
  for (const DimGridCell& cell : m.LayoutCells(10)) {
    EXPECT_EQ(static_cast<std::uint32_t>(cell.caseIndex) & layer, layer);
    EXPECT_EQ(cell.drawName, (static_cast<std::uint32_t>(cell.caseIndex) & right) == 0) << cell.caseIndex;
  }
  m.SetSelectLock(2);
  for (int v = 0; v < 2; ++v)
    for (int s = 0; s < 2; ++s) EXPECT_TRUE((m.GridSelection() >> Case(v, s)) & 1u);
}

TEST_F(DimGrid, ClicksKeysAndTheBandSelectAndTellTheSheet) {
  DimGridModel& m = Make({{130, 2}});
  // Passing true loads the sheet at once with the current case, 0, and its wave.
  m.SetRegion(region, true);
  EXPECT_TRUE(sheet.enabled);
  ASSERT_EQ(sheet.loads.size(), 1u);
  EXPECT_EQ(sheet.loads[0], (std::pair<int, CVoxWave*>{0, doc->GetWave(0)}));

  Click(Case(2));
  Click(Case(3), true);
  EXPECT_EQ(m.GetCaseMask(), (1u << Case(2)) | (1u << Case(3)));
  EXPECT_EQ(sheet.loads.back().first, Case(3));
  ASSERT_EQ(m.LeftPress(Centre(Case(0)), false), GridPress::TrackBand);
  // Rows 144 to 100 correspond to velocities 1 to 45, which reach from state 0 (0-31) into state 1
  // (32-63).
  const GridRect band{30, 144, 40, 100};  // from state 0 up into state 1
  // Read after the press, so that only the refresh made by EndBand is counted.
  const int refreshes = sheet.refreshes;
  m.EndBand(&band);
  EXPECT_EQ(m.GetCaseMask(), (1u << Case(0)) | (1u << Case(1)));
  EXPECT_EQ(sheet.refreshes, refreshes + 1);
  sink.Take();

  m.Key(kVkUp, false);
  m.Key(kVkUp, true);
  EXPECT_EQ(m.GetCurrentCase(), static_cast<std::uint32_t>(Case(2)));
  EXPECT_EQ(m.GetCaseMask(), (1u << Case(1)) | (1u << Case(2)));
  m.Key(kVkUp, false);
  // With a velocity dimension, Up at the top state does not go to the parent, so four keys yield
  // three notices.
  m.Key(kVkUp, false);  // past the top: nothing
  EXPECT_EQ(m.GetCaseMask(), 1u << Case(3));
  EXPECT_EQ(sink.Take().size(), 3u);

  // A right click on an unselected case keeps it alone; on a selected one keeps the selection.
  Click(Case(1));
  Click(Case(2), true);
  m.RightPress(Centre(Case(0)));
  EXPECT_EQ(m.GetCaseMask(), 1u << Case(0));
  Click(Case(1), true);
  m.RightPress(Centre(Case(1)));
  EXPECT_EQ(m.GetCaseMask(), (1u << Case(0)) | (1u << Case(1)));
  EXPECT_EQ(m.GetCurrentCase(), static_cast<std::uint32_t>(Case(1)));
  EXPECT_TRUE(m.RightRelease());

  // A hidden sheet must not be loaded, although the click itself still selects.
  sheet.visible = false;
  const std::size_t loads = sheet.loads.size();
  Click(Case(3));
  EXPECT_EQ(sheet.loads.size(), loads);
  sink.Take();
  m.SetDisplayParam(ARTPARAM_UPPER_VELOCITY);
  EXPECT_EQ(sink.Take(), std::vector<Notice>{Selection()});
  // Dropping the region also disables the sheet and empties the selection, and later presses are
  // ignored.
  m.SetRegion(nullptr, false);
  EXPECT_FALSE(sheet.enabled);
  EXPECT_FALSE(m.HasSelection());
  EXPECT_EQ(m.LeftPress({100, 100}, false), GridPress::Ignored);
}

TEST_F(DimGrid, ValueLineAndEnvelopeNeedRoomInTheCell) {
  DimGridModel& m = Make({{130, 1}});
  m.SetDisplayRange(0, 100, 1, "%");
  m.SetDisplayParam(ARTPARAM_EG1_SUSTAIN);
  region->GetSubregion(Case(0))->Eg1().sustain = 25;
  m.SetEnvelopeGraphics(true);
  std::vector<DimGridCell> cells = m.LayoutCells(10);  // cells 64 pixels high
  ASSERT_EQ(cells.size(), 2u);
  // Cells are laid out from the highest state down, so state 0 comes second. The reference points
  // into the vector and must not be used once cells is assigned again below.
  const DimGridCell& low = cells[1];
  EXPECT_EQ(low.caseIndex, Case(0));
  EXPECT_TRUE(low.valueLine);
  EXPECT_EQ(low.valueText, "25.00 %");
  // The value 25 of a maximum of 100 fills a quarter of the 256-pixel cell, 64 pixels.
  EXPECT_EQ(low.barLength, 256 / 4);
  EXPECT_TRUE(low.envelope);
  // The cell covers rows 81 to 145; one 10-pixel text line at the top and one at the bottom leave
  // 91 to 135.
  EXPECT_EQ(low.envelopeArea, (GridRect{19, 91, 272, 135}));
  EXPECT_FALSE(low.drawing.curve.empty());
  cells = m.LayoutCells(30);  // two lines leave 4 pixels: no drawing
  EXPECT_TRUE(cells[1].valueLine);
  EXPECT_FALSE(cells[1].envelope);
  cells = m.LayoutCells(40);  // no room for two lines
  EXPECT_FALSE(cells[1].valueLine);
  // Pan is not an envelope parameter, so nothing is drawn even with envelope graphics on and
  // enough room.
  m.SetDisplayParam(ARTPARAM_PAN);
  EXPECT_FALSE(m.LayoutCells(10)[1].envelope);
}

// The drag of a boundary in a region with a layer dimension, both layers selected.
TEST_F(DimGrid, BoundaryDragMovesTheSelectedColumnsKeepsSplitsAscendingAndPostsTheRegionIndex) {
  // The second of two regions is used, so the index in the notices is 1 and cannot be confused
  // with a default of 0.
  DimGridModel& m = Make({{130, 2}, {129, 1}}, 2, 1);
  const std::uint32_t layer = region->GetDimension(SlotOf(*region, 129)).mask;
  m.SetOuterCase(0, 1u | (1u << layer));
  sink.Take();
  std::vector<int> before;
  for (int v = 0; v < 4; ++v) before.push_back(region->GetSubregion(Case(v))->GetVelocityBound());
  // Hovering the top edge of state 0 (velocity 32, row 113) in the left column.
  EXPECT_FALSE(m.MouseMove({100, 60}));
  EXPECT_EQ(m.DragState(), 0);
  // The pointer is two rows below the edge at 113 and still catches it, whereas row 60 is 11 rows
  // from the nearest edge, at 49.
  EXPECT_TRUE(m.MouseMove({100, 115}));
  EXPECT_EQ(m.DragState(), 1);
  EXPECT_EQ(m.DraggedCase(), Case(0));
  EXPECT_EQ(m.LeftPress({100, 115}, false), GridPress::DragBound);
  // The drag starts from the row of the edge, not from the row of the pointer.
  EXPECT_EQ(m.DragStartY(), 113);

  const auto bounds = [&](std::uint32_t outer) {
    std::vector<int> b;
    for (int v = 0; v < 4; ++v) b.push_back(region->GetSubregion(Case(v, 0, outer))->GetVelocityBound());
    return b;
  };
  struct Step {
    int y;
    std::vector<int> bounds;
  };
  // The new bound is 145 - y - 1, so row 95 gives 49. Steps run on the same drag: after row 18 has
  // pushed the middle states up to 126, moving back to 19 leaves them there, since the order still
  // ascends.
  const Step steps[] = {
      {145 - 50, {49, 63, 95, 127}},  // the others take their even splits
      {145, {1, 63, 95, 127}},        // the bottom row: at least 1, never "no boundary"
      {18, {126, 126, 126, 127}},     // the states above follow, the top stays 127
      {145 - 20, {19, 126, 126, 127}},
  };
  // Every move posts the bounds notice before the splits notice, both with the region's index
  // rather than a pointer.
  const Notice notices[] = {{true, kNoticeVelocityBounds, 1, reinterpret_cast<std::intptr_t>(&owner)},
                            {true, kNoticeVelocitySplits, 1, reinterpret_cast<std::intptr_t>(&owner)}};
  for (const Step& s : steps) {
    EXPECT_TRUE(m.MouseMove({100, s.y}));
    EXPECT_EQ(bounds(0), s.bounds) << s.y;
    EXPECT_EQ(bounds(layer), s.bounds) << s.y;
    EXPECT_EQ(sink.Take(), std::vector<Notice>(std::begin(notices), std::end(notices)));
  }
  // Only indices 0 and 1 exist in this instrument, so 2 and -1 resolve to null instead of a
  // region.
  EXPECT_EQ(RegionFromNotice(*doc, 1), region);
  EXPECT_EQ(RegionFromNotice(*doc, 2), nullptr);
  EXPECT_EQ(RegionFromNotice(*doc, -1), nullptr);
  // The moves change the bounds directly, but the document counts as modified only once the button
  // is released.
  EXPECT_FALSE(doc->IsModified());
  m.LeftRelease();
  // Not loaded into the engine: the write fails and the document is out of step.
  EXPECT_TRUE(doc->IsModified());
  EXPECT_FALSE(doc->File().IsResized());
  EXPECT_TRUE(doc->File().IsUnsynced());
  EXPECT_EQ(m.DragState(), 0);

  // One undo step, taken before the first move.
  doc->Undo();
  // The region is fetched again through the document after the undo, not read through the pointer
  // held since Make.
  CVoxRegion* restored = doc->GetCurrentInstrument()->GetRegion(1);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(restored->GetSubregion(Case(v))->GetVelocityBound(), before[v]) << v;
}

TEST_F(DimGrid, BoundaryDragChangesOnlyTheSelectedOuterCombination) {
  DimGridModel& m = Make({{130, 2}, {129, 1}});
  const std::uint32_t layer = region->GetDimension(SlotOf(*region, 129)).mask;
  m.SetOuterCase(layer, 1u << layer);
  const int other = region->GetSubregion(Case(0))->GetVelocityBound();
  ASSERT_TRUE(m.MouseMove({100, 113}));
  ASSERT_EQ(m.LeftPress({100, 113}, false), GridPress::DragBound);
  // Row 75 gives 145 - 75 - 1 = 69 on the selected layer; the other layer must keep its bound.
  m.MouseMove({100, 145 - 70});
  m.LeftRelease();
  EXPECT_EQ(region->GetSubregion(Case(0, 0, layer))->GetVelocityBound(), 69);
  EXPECT_EQ(region->GetSubregion(Case(0))->GetVelocityBound(), other);
  // With envelope graphics no boundary is offered.
  m.SetEnvelopeGraphics(true);
  // This is the same row that offered the drag above; now the cells show even splits instead of
  // the stored bounds.
  EXPECT_FALSE(m.MouseMove({100, 113}));
}

}  // namespace
