// The region view's dimension commands, sample drops, macros and articulation paste over the
// real child models, the mediator and fixture instruments; prompts and the dimension dialog
// are scripted.
#include <gtest/gtest.h>

#include <map>

#include "editor/document/editor_strings.h"
#include "editor/models/grid_case_model.h"
#include "editor/models/grid_dim_model.h"
#include "editor/models/kbgraph_display.h"
#include "editor/models/kbgraph_model.h"
#include "editor/models/region_dim_cmds.h"
#include "editor/models/region_drop.h"
#include "editor/models/region_macro.h"
#include "editor/models/tests/region_view_fixture.h"
#include "instfile/subregion.h"
#include "instfile/voxfile.h"
#include "instfile/wave.h"

namespace orbiedit {
namespace {

using orbi::testing::OrbPlan;

// Connects the base fixture's graph, dimension grid, case grids and mediator to one document and
// gathers them in parts, the bundle that the commands, drops and macros take. Show sets these
// document pointers, so it must run again after each newly opened document and before parts is
// used.
class RegionEdit : public RegionViewTest {
 protected:
  // The view's first refresh over the opened document, every region selected.
  void Show(CZrDoc& d) {
    // The current instrument and region are set before the models receive the document, and the
    // mediator's update comes after all of them have it.
    mediator->SetInitialised();
    ClearPositions();
    CVoxInstrument* inst = d.File().GetInstrument(0);
    d.SetCurrent(inst, inst->GetRegion(0));
    dim.SetDocument(&d);
    for (CaseGridModel* g : grids) g->SetDocument(&d);
    mediator->SetDocument(&d);
    mediator->OnUpdate();
    RegionSelection all;
    for (int r = 0; r < inst->GetRegionCount(); ++r) all.Set(r, true);
    graph.SelectRegions(all);
    d.SetCurrentRegion(inst->GetRegion(0));
    // The selection and current region changed after OnUpdate, so the controls are refreshed once
    // more to match them.
    mediator->UpdateRegionControls(nullptr);
    // Forgets the focus requests made while the view was set up, so that a test sees only those of
    // its own command.
    widgets.focus.clear();
    parts.doc = &d;
    parts.mediator = mediator.get();
    parts.graph = &graph;
    parts.dim = &dim;
    parts.grids = grids;
    parts.widgets = &widgets;
    // Counts the calls instead of updating a real item, so a test can check that one command asks
    // for one update.
    parts.updateInstrumentItem = [this] { ++instrumentItems; };
  }
  CVoxRegion& ShowRegions(std::vector<OrbDimension> dims, int regions = 1) {
    CVoxRegion& r = OpenRegion(std::move(dims), regions);
    Show(*doc);
    return r;
  }
  // Looked up on each call, so it follows the document that is open now. A reference kept from
  // before another Show or an undo may be stale.
  CVoxInstrument& Inst() const { return *doc->File().GetInstrument(0); }
  // The centre of a case's cell in the dimension grid.
  std::pair<int, int> CellCentre(int caseIndex) const {
    // Taken from the grid's own rectangle, so the tests do not depend on cell sizes.
    const GridRect r = dim.CaseRect(caseIndex);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  RegionEditParts parts;
  int instrumentItems = 0;
};

// Declared ahead because the stereo-to-mono test uses it before the drop section defines it.
OrbPlan DropPlan(std::vector<OrbDimension> dims, int regions, bool stereo);

// --- Dimension layout -------------------------------------------------------------------------

DimDialogRunner NoDialog() {
  // A command that should stop earlier fails the test if it gets as far as the dialog. The empty
  // result then gives it no choice to apply.
  return [](CVoxRegion&, const DimTarget&, bool) -> std::optional<DimChoice> {
    ADD_FAILURE() << "the dialog opened";
    return std::nullopt;
  };
}

TEST_F(RegionEdit, EveryCommandWithAllSlotsInUseShowsItsOwnMessage) {
  struct Case {
    std::vector<OrbDimension> dims;
    int id;
    const char* text;
  };
  // Each layout fills five slots with one bit each and lacks the dimension its command works on.
  // In the first, velocity and stereo leave at most three dimensions for the case grids, so the
  // fourth caption has none behind it. The second lacks 130 and the third lacks 128.
  const Case cases[] = {
      {{{130, 1}, {128, 1}, {1, 1}, {64, 1}, {11, 1}}, kCmdCaseGridCaptionFirst + 3, kDimFullCaptionText},
      {{{1, 1}, {128, 1}, {7, 1}, {64, 1}, {11, 1}}, kCmdVelocitySplits, kDimFullVelocityText},
      {{{130, 1}, {1, 1}, {7, 1}, {64, 1}, {11, 1}}, kCmdStereoMono, kDimFullStereoText},
  };
  for (const Case& c : cases) {
    ShowRegions(c.dims);
    DimCommand command{};
    int grid = -1;
    ASSERT_TRUE(DimCommandOf(c.id, command, grid));
    doctest::PromptScript prompts;
    // The text has to be registered before the command runs, since the script answers the prompt
    // while the command is still working.
    prompts.Expect(c.text);
    bool applyAll = false;
    EXPECT_FALSE(EditDimension(parts, command, grid, applyAll, NoDialog()));
    // The refusal comes before an undo step is recorded, so a full region leaves nothing to undo.
    EXPECT_EQ(doc->GetUndoKind(), UndoKind::None);
    EXPECT_FALSE(doc->IsModified());
  }
}

TEST_F(RegionEdit, CaptionChangeReachesLikeSelectedRegionsAndRefreshesTheView) {
  ShowRegions({{130, 1}, {1, 1}}, 3);
  // Region 1 is not selected: it keeps its layout.
  RegionSelection sel;
  sel.Set(0, true);
  sel.Set(2, true);
  graph.SelectRegions(sel);
  doc->SetCurrentRegion(Inst().GetRegion(0));
  mediator->UpdateRegionControls(nullptr);
  // Read before the command, which replaces the modulation dimension shown in this grid.
  const int modSlot = mediator->GridSlot(0);
  ASSERT_GE(modSlot, 0);
  DimTarget seen;
  bool applyAll = false;
  const bool changed = EditDimension(parts, DimCommand::CaseGridCaption, 0, applyAll,
                                     [&](CVoxRegion&, const DimTarget& t, bool flag) -> std::optional<DimChoice> {
                                       seen = t;
                                       EXPECT_FALSE(flag);
                                       // In order: 2 bits, controller 7, keep the higher half,
                                       // description, state names, and the flag that applyAll must
                                       // take over.
                                       return DimChoice{2, 7, false, "Vol", {"a", "b", "c", "d"}, true};
                                     });
  ASSERT_TRUE(changed);
  EXPECT_TRUE(applyAll) << "the dialog's flag is remembered";
  EXPECT_EQ(seen.slot, modSlot);
  // Holds the controllers of the other slots, here only velocity. These are the codes the dialog
  // has to leave out of its list.
  EXPECT_EQ(seen.others, (std::array<int, 4>{130, -1, -1, -1}));
  // Zero means the controller may be chosen. The velocity and stereo commands pass 130 and 128
  // here instead.
  EXPECT_EQ(seen.fixed, 0);
  for (int r : {0, 2}) {
    CVoxRegion& region = *Inst().GetRegion(r);
    const int s = SlotOf(region, 7);
    ASSERT_GE(s, 0) << r;
    EXPECT_EQ(region.GetDimension(s).bitCount, 2);
    EXPECT_STREQ(region.GetDimensionName(s), "Vol");
    EXPECT_STREQ(region.GetStateName(s, 2), "c");
    // One velocity bit plus the two new bits make 3, hence 8 cases. The old modulation bit is
    // gone.
    EXPECT_EQ(region.GetSubregionCount(), 8);
  }
  EXPECT_EQ(SlotOf(*Inst().GetRegion(1), 7), -1);
  // The new dimension takes over the display position of the one it replaces, so it appears in the
  // same case grid whose caption was used.
  EXPECT_EQ(Inst().GetRegion(0)->GetDimDisplayPos(SlotOf(*Inst().GetRegion(0), 7)), 0);
  EXPECT_EQ(mediator->GridSlot(0), SlotOf(*Inst().GetRegion(0), 7));
  // One update for the whole command, although two regions changed.
  EXPECT_EQ(instrumentItems, 1);
  ASSERT_FALSE(widgets.focus.empty());
  EXPECT_EQ(widgets.focus.back(), RegionChild::CaseGrid0);
  EXPECT_EQ(graph.CurrentCase(), 0);
  EXPECT_EQ(doc->GetUndoKind(), UndoKind::InstrumentUndo);
  const auto state = doc->GetModifiedState();
  EXPECT_TRUE(state.document);
  // The number of cases changed, so the document counts as resized. Drops, macros and pastes keep
  // the layout and leave this at 0.
  EXPECT_EQ(state.resized, 1);
  EXPECT_EQ(state.unsynced, 0);
  // One undo gives all three regions back.
  doc->Undo();
  EXPECT_EQ(SlotOf(*doc->File().GetInstrument(0)->GetRegion(2), 7), -1);
}

TEST_F(RegionEdit, ReducingVelocityKeepsTheChosenHalfAndStereoDropsWaves) {
  CVoxRegion& region = ShowRegions({{130, 2}});
  // The checks below read a wave index as the number of the case it came from. That works only
  // while case n holds wave n, and this confirms it for the last case.
  ASSERT_EQ(region.GetWaveIndex(3), 3);
  for (const bool lower : {false, true}) {
    // Opened afresh for each pass, because the first reduction has already changed the layout.
    ShowRegions({{130, 2}});
    bool applyAll = false;
    ASSERT_TRUE(EditDimension(parts, DimCommand::VelocitySplits, -1, applyAll,
                              [&](CVoxRegion&, const DimTarget& t, bool) -> std::optional<DimChoice> {
                                EXPECT_EQ(t.fixed, 130);
                                // Velocity belongs to no case grid, so there is no display
                                // position to keep.
                                EXPECT_EQ(t.position, -1);
                                return DimChoice{1, 130, lower, "", {}, false};
                              }));
    CVoxRegion& r = *Inst().GetRegion(0);
    ASSERT_EQ(r.GetTotalBits(), 1);
    // Dropping the low bit merges cases 0 and 1 into new case 0, and 2 and 3 into new case 1. The
    // higher half keeps waves 1 and 3, the lower half waves 0 and 2.
    EXPECT_EQ(r.GetWaveIndex(0), lower ? 0 : 1) << lower;
    EXPECT_EQ(r.GetWaveIndex(1), lower ? 2 : 3) << lower;
    EXPECT_TRUE(widgets.focus.empty()) << "only the caption gives its grid the focus";
  }
  // Mono to stereo: every wave link goes.
  ShowRegions({{130, 1}});
  bool applyAll = false;
  ASSERT_TRUE(EditDimension(parts, DimCommand::StereoMono, -1, applyAll,
                            [&](CVoxRegion&, const DimTarget& t, bool) -> std::optional<DimChoice> {
                              EXPECT_EQ(t.fixed, 128);
                              return DimChoice{1, 128, false, "", {}, false};
                            }));
  CVoxRegion& stereo = *Inst().GetRegion(0);
  EXPECT_TRUE(stereo.IsStereo());
  for (int c = 0; c < stereo.GetSubregionCount(); ++c) EXPECT_EQ(stereo.GetWaveIndex(c), -1) << c;
  // Stereo to mono (the dialog answers controller 0 for "Mono"): the stereo links go too.
  Show(OpenPlan(DropPlan({{130, 1}, {128, 1}}, 1, true), "s.orb"));
  // Confirms that a stereo wave is linked beforehand; otherwise the -1 checks below would prove
  // nothing.
  ASSERT_EQ(Inst().GetRegion(0)->GetWaveIndex(0), 1);
  ASSERT_TRUE(EditDimension(parts, DimCommand::StereoMono, -1, applyAll,
                            [&](CVoxRegion&, const DimTarget&, bool) -> std::optional<DimChoice> {
                              return DimChoice{0, 0, false, "", {}, false};
                            }));
  CVoxRegion& mono = *Inst().GetRegion(0);
  EXPECT_FALSE(mono.IsStereo());
  // One velocity bit leaves 2 cases. Indexes 2 and 3, which existed while the region was stereo,
  // must read as unmapped too.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(mono.GetWaveIndex(c), -1) << c;
}

// --- Drops ------------------------------------------------------------------------------------

// An instrument of `regions` like regions over the keyboard with `dims`; pool: a mono wave, a
// stereo wave, then in group 1 three mono waves named "b", "c", "a".
OrbPlan DropPlan(std::vector<OrbDimension> dims, int regions, bool stereo) {
  OrbPlan plan;
  plan.groups = {"Default", "Strings"};
  orbi::testing::OrbWave mono;
  mono.name = "mono";
  orbi::testing::OrbWave two = mono;
  two.name = "stereo";
  two.channels = 2;
  // Pool positions matter, because the tests refer to waves by index: 0 is mono, 1 is stereo, and
  // the group's waves follow from 2.
  plan.waves = {mono, two};
  // Pool order differs from name order here, so a mapping by name can be told from one by index.
  for (const char* n : {"b", "c", "a"}) {
    orbi::testing::OrbWave w;
    w.name = n;
    w.group = 1;
    w.channels = stereo ? 2 : 1;
    w.unityNote = 40;
    plan.waves.push_back(w);
  }
  orbi::testing::OrbInstrument inst;
  for (int r = 0; r < regions; ++r) {
    orbi::testing::OrbRegion region;
    // Integer division makes the widths uneven but leaves no gaps. Five regions get 0-24, 25-50,
    // 51-75, 76-101 and 102-127.
    region.keyLow = r * 128 / regions;
    region.keyHigh = (r + 1) * 128 / regions - 1;
    region.dimensions = dims;
    // The single entry serves further cases as well: tests also find this wave in cases other than
    // 0.
    region.caseWaves = {stereo ? 1 : 0};
    inst.regions.push_back(region);
  }
  plan.instruments.push_back(inst);
  return plan;
}

// The payload's third number tells the mouse button, 1 for the right one. A right-button drop also
// turns pitch tracking off in the cases it maps.
DropData WaveDrop(std::uint32_t index, bool same = true, bool right = false) {
  DropData d;
  d.wave = clip::IndexPayload{index, 1, right ? 1u : 0u};
  d.waveFromThisDocument = same;
  return d;
}
// Sets only the group record, as WaveDrop sets only the wave record. A DropData with neither is
// refused.
DropData GroupDrop(std::uint32_t index, bool same = true, bool right = false) {
  DropData d;
  d.group = clip::IndexPayload{index, 1, right ? 1u : 0u};
  d.groupFromThisDocument = same;
  return d;
}

TEST_F(RegionEdit, WhileDraggingOnlyWavesOfThisFileWithTheRegionsStereoNessAreTaken) {
  Show(OpenPlan(DropPlan({{128, 1}}, 1, true)));
  EXPECT_FALSE(AcceptDragOver(*doc, WaveDrop(0), true)) << "mono over a stereo region";
  EXPECT_TRUE(AcceptDragOver(*doc, WaveDrop(1), true));
  EXPECT_FALSE(AcceptDragOver(*doc, WaveDrop(1), false)) << "off the grid's client area";
  EXPECT_FALSE(AcceptDragOver(*doc, WaveDrop(1, false), true)) << "another file's wave";
  EXPECT_FALSE(AcceptDragOver(*doc, WaveDrop(99), true)) << "no such wave";
  EXPECT_TRUE(AcceptDragOver(*doc, GroupDrop(1), true));
  EXPECT_FALSE(AcceptDragOver(*doc, DropData{}, true));

  // The drop of another file's record says so and changes nothing.
  doctest::PromptScript prompts;
  prompts.Expect(kDropOtherFileText);
  const auto [x, y] = CellCentre(0);
  EXPECT_EQ(Drop(parts, GroupDrop(1, false), true, x, y), DropResult::Refused);
  EXPECT_EQ(doc->GetUndoKind(), UndoKind::None);
  // Off the grid's window: accepted, nothing changes.
  EXPECT_EQ(Drop(parts, WaveDrop(1), false, x, y), DropResult::Accepted);
  EXPECT_EQ(doc->GetUndoKind(), UndoKind::None);
  EXPECT_FALSE(doc->IsModified());
}

TEST_F(RegionEdit, AWaveDroppedOnACellMapsItAndItsMateWithPitchTrackingFromTheButton) {
  Show(OpenPlan(DropPlan({{130, 1}, {128, 1}}, 1, true)));
  CVoxRegion& r = *Inst().GetRegion(0);
  const int vel = SlotOf(r, 130), st = SlotOf(r, 128);
  // Which case bit belongs to which dimension depends on the slots, so the masks are read from the
  // region instead of being written as constants.
  const int velBit = r.GetDimension(vel).mask, stBit = r.GetDimension(st).mask;
  r.MapWaveToSubregion(-1, 0, &doc->File());
  // The plan already links wave 1, the one about to be dropped. Without clearing it, the mapping
  // checks would pass even if the drop did nothing.
  for (int c = 0; c < 4; ++c) r.SetWaveIndex(c, orbi::kx::kNoWave);
  const int target = velBit | stBit;  // upper velocity, right channel: not selected
  const auto [x, y] = CellCentre(target);
  // Makes sure that the point hits the intended cell before the drop relies on it.
  ASSERT_EQ(dim.CaseFromPoint(x, y, true), target);
  ASSERT_EQ(Drop(parts, WaveDrop(1, true, true), true, x, y), DropResult::Accepted);
  EXPECT_EQ(r.GetWaveIndex(target), 1);
  // The mate is the case that differs only in the stereo bit, here the same velocity state in the
  // left channel.
  EXPECT_EQ(r.GetWaveIndex(velBit), 1) << "the stereo mate";
  // Case 0 shares neither the velocity state nor the cell under the pointer, so it must stay
  // unmapped.
  EXPECT_EQ(r.GetWaveIndex(0), -1);
  EXPECT_EQ(r.GetSubregion(target)->GetPitchTrackingOff(), 1);
  EXPECT_EQ(doc->GetUndoKind(), UndoKind::InstrumentUndo);
  const auto state = doc->GetModifiedState();
  EXPECT_TRUE(state.document);
  EXPECT_EQ(state.resized, 0);
  EXPECT_EQ(state.unsynced, 0);
}

TEST_F(RegionEdit, AGroupDroppedOnAnUnselectedCellMapsThatCellInEverySelectedColumn) {
  Show(OpenPlan(DropPlan({{130, 1}, {128, 1}, {1, 2}}, 1, true)));
  CVoxRegion& r = *Inst().GetRegion(0);
  for (int c = 0; c < r.GetSubregionCount(); ++c) r.SetWaveIndex(c, orbi::kx::kNoWave);
  const auto mask = [&](int controller) { return static_cast<int>(r.GetDimension(SlotOf(r, controller)).mask); };
  const int velBit = mask(130), stBit = mask(128), mod = mask(1);
  // The start bit turns a modulation state into a case number and back: state s has its bits at s
  // << modFirst.
  const int modFirst = r.GetDimension(SlotOf(r, 1)).startBit;
  // Modulation states 0 and 2 selected in the case grids; the dimension grid holds case 0.
  std::uint32_t outer = 0;
  // Each bit of the mask is a case number, not a state. If modulation starts at bit 2, states 0
  // and 2 are cases 0 and 8, and the mask is 0x101.
  for (int s : {0, 2}) outer |= 1u << (s << modFirst);
  dim.SetOuterCase(0, outer);
  const int under = velBit | stBit;
  // A precondition: a drop on a selected cell would go to all the selected cells instead of just
  // this one.
  ASSERT_FALSE(dim.IsCaseSelected(under));
  const auto [x, y] = CellCentre(under);
  ASSERT_EQ(Drop(parts, GroupDrop(1), true, x, y), DropResult::Accepted);
  for (int c = 0; c < r.GetSubregionCount(); ++c) {
    const int state = (c & mod) >> modFirst;
    // The channel is left out of the condition because the mate is mapped along with the target.
    // Of the 16 cases, 4 are reached: the upper velocity in two modulation states and both
    // channels.
    const bool reached = (c & velBit) && (state == 0 || state == 2);  // both channels: the mate follows
    // The group's waves start at pool index 2, so this accepts any of them and leaves the order of
    // the deal to the next test.
    EXPECT_EQ(r.GetWaveIndex(c) >= 2, reached) << "case " << c;
    EXPECT_EQ(r.GetWaveIndex(c) == -1, !reached) << "case " << c;
  }
}

TEST_F(RegionEdit, SequentialGroupMappingDealsWavesInNameOrderOverLikeRegionsInKeyOrder) {
  Show(OpenPlan(DropPlan({{130, 1}}, 5, false)));
  const auto [x, y] = CellCentre(0);
  ASSERT_TRUE(dim.IsCaseSelected(0));
  ASSERT_EQ(Drop(parts, GroupDrop(1, true, true), true, x, y), DropResult::Accepted);
  // Pool 4 "a", 2 "b", 3 "c".
  const int expected[] = {4, 2, 3, 4, 2};
  for (int i = 0; i < 5; ++i) {
    const CVoxRegion* region = Inst().GetRegion(i);
    EXPECT_EQ(region->GetWaveIndex(0), expected[i]) << "region " << i;
    EXPECT_EQ(region->GetSubregion(0)->GetPitchTrackingOff(), 1) << "region " << i;
    // Case 1 still has wave 0 from the plan.
    EXPECT_EQ(region->GetWaveIndex(1), 0) << "only the selected case";
  }
}

TEST_F(RegionEdit, UnmappedRegionsOfAGroupAreCountedPerRegion) {
  // A mono group over a stereo region: nothing maps.
  OrbPlan plan = DropPlan({{128, 1}}, 2, true);
  // Only the group's waves become mono. Wave 1, which the regions use, stays stereo, so the
  // regions and the group no longer match.
  for (std::size_t w = 2; w < plan.waves.size(); ++w) plan.waves[w].channels = 1;
  Show(OpenPlan(plan));
  doctest::PromptScript prompts;
  // Two expectations for two mapping calls, each of which shows its message once.
  prompts.Expect("2 stereo regions were left unmapped, possibly because the corresponding sample was mono.");
  prompts.Expect("2 stereo regions were left unmapped, possibly because the corresponding sample was mono.");
  // One channel a target, then both: the count is of regions either way.
  const auto [x, y] = CellCentre(0);
  ASSERT_EQ(DropTargetCases(dim, x, y), std::vector<int>{0});
  // Called directly instead of through Drop, so the test reaches the mapping and its count without
  // the checks made on a drop.
  MapSampleGroup(parts, 1, x, y, false);
  CVoxRegion& r = *Inst().GetRegion(0);
  dim.LeftPress({x, y}, false);
  dim.LeftRelease();
  const auto [rx, ry] = CellCentre(static_cast<int>(r.GetDimension(SlotOf(r, 128)).mask));
  // The true adds this cell to the selection, where the false above replaced it. Both channels of
  // the lower velocity state are now selected.
  dim.LeftPress({rx, ry}, true);
  dim.LeftRelease();
  // The point now lies on a selected cell, so all selected cells are targets. With two regions, 4
  // cases fail to map, yet the message must still say 2.
  ASSERT_EQ(DropTargetCases(dim, x, y).size(), 2u);
  MapSampleGroup(parts, 1, x, y, false);
}

// --- Macros and articulation ------------------------------------------------------------------

CArtMacro Macro(const std::string& name, std::uint32_t include) {
  // The articulation is filled the same way whatever the mask says. A field of an excluded page
  // that turns up in a cell therefore shows that the mask was not respected.
  CArtMacro m;
  m.name = name;
  m.includeMask = include;
  m.articulation.Eg1().invert = 1;
  m.articulation.Eg1().attackInfluence = 2;
  m.articulation.Eg1().attack = 1.5;
  m.articulation.Eg2().releaseInfluence = 3;
  m.articulation.Eg2().invert = 1;
  m.articulation.Eg2().attack = 2.5;
  // A response field, the kind that is also copied to the stereo mate; the envelope values above
  // are not.
  m.articulation.m_velocityResponse = 9;
  return m;
}

TEST_F(RegionEdit, MacroMaskTakesBothEnvelopesExternalControls) {
  // Both envelopes share word 7 for their external controls: EG1 has the low five bits and EG2 the
  // next five. A mask that took the whole word for either page would overwrite the other
  // envelope's controls.
  EXPECT_EQ(MacroFieldMask(kMacroEg1Lfo1).words[7], 0x1Fu);
  EXPECT_EQ(MacroFieldMask(kMacroEg2Lfo2).words[7], 0x3E0u);
  const ArtFieldMask both = MacroFieldMask(kMacroEg1Lfo1 | kMacroEg2Lfo2);
  EXPECT_EQ(both.words[7], 0x3FFu);
  EXPECT_EQ(both.words[0], 0xFFFFFFFFu);
  EXPECT_EQ(both.words[1], 0xFFFFFFFFu);
  // The response fields are in words 3 and 4, which neither envelope page includes.
  EXPECT_EQ(both.words[3], 0u);
  const ArtFieldMask all = MacroFieldMask(kMacroAllPages);
  // Word 6 stays clear even with all pages chosen, so no macro changes the fields it covers.
  EXPECT_EQ(all.words[6], 0u);
  EXPECT_EQ(all.words[5], 0xFFFFFFFFu);
  // Derived from the macro's own mask by keeping only the response words, so the mate does not
  // receive envelope values.
  const ArtFieldMask mate = MacroMateMask(all);
  EXPECT_EQ(mate.words[3], 0xFFFFFFFFu);
  EXPECT_EQ(mate.words[4], 0xFFFFFFFFu);
  EXPECT_EQ(mate.words[0] | mate.words[1] | mate.words[5] | mate.words[7], 0u);

  Show(OpenPlan(DropPlan({{130, 1}, {128, 1}}, 1, true)));
  CVoxRegion& r = *Inst().GetRegion(0);
  // The stereo mask alone is also a case number: the right channel of case 0.
  const int right = static_cast<int>(r.GetDimension(SlotOf(r, 128)).mask);
  std::vector<std::pair<std::string, std::string>> shown;
  // The true says that the graph or a grid has the focus, without which nothing is applied. The
  // callback receives a caption and a text, once for the whole macro.
  ASSERT_TRUE(ApplyMacro(parts, Macro("Soft", kMacroEg1Lfo1 | kMacroEg2Lfo2 | kMacroResponse), true,
                         [&](const std::string& c, const std::string& t) { shown.emplace_back(c, t); }));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "Articulation macro");
  EXPECT_EQ(shown[0].second, "Applying macro Soft");
  const CVoxSubregion& cell = *r.GetSubregion(0);
  EXPECT_EQ(cell.Eg1().invert, 1);
  EXPECT_EQ(cell.Eg1().attackInfluence, 2);
  EXPECT_EQ(cell.Eg2().releaseInfluence, 3);
  EXPECT_EQ(cell.Eg2().invert, 1);
  EXPECT_DOUBLE_EQ(cell.Eg2().attack, 2.5);
  // The mate (not selected) gets only the response fields.
  const CVoxSubregion& mateCell = *r.GetSubregion(right);
  EXPECT_EQ(mateCell.m_velocityResponse, 9);
  EXPECT_EQ(mateCell.Eg1().invert, 0);
  EXPECT_EQ(doc->GetUndoKind(), UndoKind::InstrumentUndo);
  EXPECT_EQ(doc->GetModifiedState().resized, 0);

  // EG1 alone leaves EG2's external controls.
  Show(OpenPlan(DropPlan({{130, 1}}, 1, false), "b.orb"));
  // An empty callback is accepted; the macro is applied without showing anything.
  ASSERT_TRUE(ApplyMacro(parts, Macro("One", kMacroEg1Lfo1), true, {}));
  const CVoxSubregion& one = *Inst().GetRegion(0)->GetSubregion(0);
  EXPECT_EQ(one.Eg1().attackInfluence, 2);
  // The macro carries 3 here, so the 0 shows that EG2's part of the shared word was left out.
  EXPECT_EQ(one.Eg2().releaseInfluence, 0);
  EXPECT_EQ(one.Eg2().invert, 0);
}

TEST_F(RegionEdit, NoMacroIsAppliedWithoutTheFocusInTheGraphOrGrids) {
  Show(OpenPlan(DropPlan({{130, 1}}, 1, false)));
  bool shown = false;
  EXPECT_FALSE(ApplyMacro(parts, Macro("Soft", kMacroAllPages), false, [&](auto&, auto&) { shown = true; }));
  // The focus is checked before anything is shown, so a refused macro gives no message either.
  EXPECT_FALSE(shown);
  EXPECT_EQ(Inst().GetRegion(0)->GetSubregion(0)->Eg1().invert, 0);
  EXPECT_EQ(doc->GetUndoKind(), UndoKind::None);
  EXPECT_FALSE(doc->IsModified());
  // Nor without a current region.
  doc->SetCurrentRegion(nullptr);
  EXPECT_FALSE(ApplyMacro(parts, Macro("Soft", kMacroAllPages), true, {}));
}

TEST_F(RegionEdit, MacroMenuIsSortedByNameAndHoldsAtMost32) {
  MacroList list;
  // An empty list still yields one item, a disabled text line, so the menu is not blank.
  EXPECT_EQ(MacroMenuItems(list, true).size(), 1u);
  EXPECT_EQ(MacroMenuItems(list, true)[0].text, kNoMacrosText);
  EXPECT_FALSE(MacroMenuItems(list, true)[0].enabled);
  for (const char* n : {"delta", "Alpha", "charlie", "bravo"}) list.push_back(std::make_unique<CArtMacro>(Macro(n, 1)));
  std::vector<MacroMenuItem> items = MacroMenuItems(list, true);
  ASSERT_EQ(items.size(), 4u);
  // The id is 33100 plus the macro's position in the unsorted list, so a chosen item still leads
  // to its macro after sorting. "Alpha" was added second and gets 33101.
  const std::vector<std::pair<int, std::string>> want = {
      {33101, "Alpha"}, {33103, "bravo"}, {33102, "charlie"}, {33100, "delta"}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(items[i].id, want[i].first);
    EXPECT_EQ(items[i].text, want[i].second);
    EXPECT_TRUE(items[i].enabled);
  }
  // The second argument disables the items but does not remove them.
  for (const MacroMenuItem& item : MacroMenuItems(list, false)) EXPECT_FALSE(item.enabled);
  // Only the first 32 of the list are offered ("zz" comes 33rd).
  list.clear();
  for (int i = 0; i < 32; ++i) list.push_back(std::make_unique<CArtMacro>(Macro("m" + std::to_string(100 + i), 1)));
  // The 33rd macro is named "a" and would sort to the top. Its absence shows that the list is cut
  // to 32 before it is sorted.
  list.push_back(std::make_unique<CArtMacro>(Macro("a", 1)));
  items = MacroMenuItems(list, true);
  ASSERT_EQ(items.size(), 32u);
  for (const MacroMenuItem& item : items) EXPECT_NE(item.text, "a");
}

TEST_F(RegionEdit, ArticulationPasteAndNullSampleReachSelectedCasesAndTheirMates) {
  Show(OpenPlan(DropPlan({{130, 1}, {128, 1}}, 2, true)));
  CVoxRegion& first = *Inst().GetRegion(0);
  const int right = static_cast<int>(first.GetDimension(SlotOf(first, 128)).mask);
  CVoxSubregion clipboard;
  ASSERT_TRUE(CopyArticulation(parts, clipboard));
  // Replaces what was copied with values that differ from the cells' own; pasting a cell's own
  // articulation back would change nothing to check.
  clipboard = Macro("x", 0).articulation;
  clipboard.SetUnityNoteRaw(99);
  PasteArticulation(parts, clipboard);
  EXPECT_EQ(doc->GetUndoKind(), UndoKind::InstrumentUndo);
  // Both regions are checked because Show selects every region, and a paste goes to the selected
  // cases of all selected regions.
  for (int r = 0; r < 2; ++r) {
    const CVoxRegion& region = *Inst().GetRegion(r);
    EXPECT_EQ(region.GetSubregion(0)->Eg1().invert, 1) << r;
    EXPECT_NE(region.GetSubregion(0)->GetUnityNote(), 99) << "tuning is not pasted";
    EXPECT_EQ(region.GetSubregion(right)->m_velocityResponse, 9) << "mate: response";
    EXPECT_EQ(region.GetSubregion(right)->Eg1().invert, 0) << "mate: no envelope";
  }
  EXPECT_EQ(doc->GetModifiedState().resized, 0);

  // Clears the state left by the paste, so the checks at the end describe the null sample command
  // alone.
  doc->SetModified(0, 0, 0);
  MapToNullSample(parts);
  for (int r = 0; r < 2; ++r) {
    const CVoxRegion& region = *Inst().GetRegion(r);
    EXPECT_EQ(region.GetWaveIndex(0), -1);
    EXPECT_EQ(region.GetWaveIndex(right), -1);
    // The shift binds tighter than the or, so this is the right channel with the velocity bit set.
    // The 1 is the plan's stereo wave.
    EXPECT_EQ(region.GetWaveIndex(right | 1 << region.GetDimension(SlotOf(region, 130)).startBit), 1)
        << "the other velocity state keeps its wave";
  }
  const auto state = doc->GetModifiedState();
  EXPECT_TRUE(state.document);
  EXPECT_EQ(state.resized, 0);
  EXPECT_EQ(state.unsynced, 0);
}

}  // namespace
}  // namespace orbiedit
