// The region editor's dialogs without windows: the dimension dialog's buttons, controller
// list, reduction, OK checks and state-name fitting; the state-names fields; transpose limits.
#include <gtest/gtest.h>

#include "editor/models/region_dialogs.h"
#include "editor/models/tests/grid_test_util.h"

namespace orbiedit {
namespace {

using Names = std::vector<std::string>;

// Adds to the grid document fixture the two inputs the dialog models need here: an unused slot to
// edit and a set of other slots' codes.
class DimensionDialog : public gridtest::GridDocTest {
 protected:
  // A bit count of zero marks a slot as unused. The result is the lowest such slot, or -1 when
  // every slot is taken, so the region opened must leave room.
  static int FreeSlot(const CVoxRegion& region) {
    for (int d = 0; d < kRegionDimensions; ++d)
      if (region.GetDimension(d).bitCount == 0) return d;
    return -1;
  }
  // A value of -1 means no code to leave out. With this set, the controller list is limited only
  // by what the region and the dialog themselves rule out.
  static constexpr std::array<int, 4> kNoOthers{-1, -1, -1, -1};
};

TEST_F(DimensionDialog, AvailableBitsDisableTheLargerResolutions) {
  CVoxRegion& region = OpenRegion({{130, 1}, {1, 1}, {64, 2}});
  const int mod = SlotOf(region, 1);
  // A region has 5 bits in all. The other two slots take 1 + 2 of them, which leaves 2, and that
  // figure includes the bit this slot already uses.
  EXPECT_EQ(AvailableBits(region, mod), 2);
  DimensionDlgModel dlg(region, mod, kNoOthers, 0);
  // Entry n stands for a resolution of n bits, so 2 available bits enable "None", 1 and 2.
  const std::array<bool, 6> enabled{true, true, true, false, false, false};
  EXPECT_EQ(dlg.Buttons().enabled, enabled);
  EXPECT_EQ(dlg.Controller(), 1);
  EXPECT_EQ(dlg.Resolution(), 1);
  EXPECT_TRUE(dlg.Buttons().heading.empty());
  // A free slot of a full region: nothing but "None", and no controller to choose.
  CVoxRegion& full = OpenRegion({{130, 2}, {1, 3}});
  const int free = FreeSlot(full);
  ASSERT_GE(free, 0);
  EXPECT_EQ(AvailableBits(full, free), 0);
  DimensionDlgModel none(full, free, kNoOthers, 0);
  // The slot uses no bits itself and 2 + 3 fill the region, so only entry 0 stays enabled.
  EXPECT_EQ(none.Buttons().enabled, (std::array<bool, 6>{true, false, false, false, false, false}));
  EXPECT_EQ(none.Controllers(), std::vector<int>{0});
}

TEST_F(DimensionDialog, FixedControllersAndLayersRelabelAndHideButtons) {
  const ResolutionButtons stereo = ResolutionButtonsFor(3, 0, false, 128);
  EXPECT_EQ(stereo.heading, "Stereo/Mono");
  EXPECT_EQ(stereo.labels[0], "Mono");
  EXPECT_EQ(stereo.labels[1], "Stereo");
  EXPECT_EQ(stereo.keepHigher, "Left articulation");
  EXPECT_EQ(stereo.keepLower, "Right articulation");
  EXPECT_EQ(stereo.visible, (std::array<bool, 6>{true, true, false, false, false, false}));
  EXPECT_FALSE(stereo.stateNames);
  const ResolutionButtons velocity = ResolutionButtonsFor(5, 0, false, 130);
  EXPECT_EQ(velocity.heading, "Velocity Splits");
  EXPECT_FALSE(velocity.stateNames);
  EXPECT_EQ(velocity.labels[1], "1 bit (2 splits)");
  // Layers stop at 3 bits (8 layers) although 5 is passed in, and at 2 bits (4 layers) when the
  // stereo flag is set.
  EXPECT_EQ(ResolutionButtonsFor(5, 129, false, 0).visible, (std::array<bool, 6>{true, true, true, true, false, false}));
  EXPECT_EQ(ResolutionButtonsFor(5, 129, true, 0).visible, (std::array<bool, 6>{true, true, true, false, false, false}));

  // Choosing Layer in a stereo region limits the resolution to 2 bits.
  CVoxRegion& region = OpenRegion({{128, 1}});
  DimensionDlgModel dlg(region, FreeSlot(region), kNoOthers, 0);
  // The resolution must be chosen before the controller: switching to Layer then has 4 bits to cut
  // down to 2.
  dlg.ChooseResolution(4);
  dlg.ChooseController(129);
  EXPECT_EQ(dlg.Resolution(), 2);
  EXPECT_FALSE(dlg.Buttons().visible[3]);
  dlg.ChooseController(1);
  // The 5-bit button shows again although the stereo bit leaves only 4 bits free: visibility
  // follows the controller, while the enabled flags follow the available bits.
  EXPECT_TRUE(dlg.Buttons().visible[5]);
}

TEST_F(DimensionDialog, ControllerListLeavesOutTheReservedAndOtherSlotsCodes) {
  CVoxRegion& region = OpenRegion({{130, 1}});
  // Codes 64 and 1 are passed as taken by other slots. They must vanish from the list even though
  // this region has only dimension 130.
  DimensionDlgModel dlg(region, FreeSlot(region), {64, 1, -1, -1}, 0);
  const std::vector<int>& codes = dlg.Controllers();
  ASSERT_GT(codes.size(), 3u);
  EXPECT_EQ(codes[0], 0);
  for (int code : {11, 128, 130, 64, 1})
    EXPECT_EQ(std::count(codes.begin(), codes.end(), code), 0) << code;
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
  // "2 bits" with "(None)": the first controller of the list.
  EXPECT_EQ(dlg.Controller(), 0);
  dlg.ChooseResolution(2);
  // Entry 0 of the list is "(None)", so the first real controller is entry 1.
  EXPECT_EQ(dlg.Controller(), codes[1]);
  EXPECT_EQ(dlg.Resolution(), 2);
  // A controller chosen at "None" takes one bit.
  dlg.ChooseResolution(0);
  EXPECT_EQ(dlg.Controller(), 0);
  dlg.ChooseController(codes[2]);
  EXPECT_EQ(dlg.Resolution(), 1);
}

TEST(StateNames, FittedToTheNewResolution) {
  struct Case {
    Names names;
    int bits;
    bool lower;
    Names fitted;
  };
  // On a reduction each group of old states leaves one name, its last for higher and its first for
  // lower. On an enlargement each name is repeated, whichever half is chosen. Three names fit no
  // resolution exactly, so they keep their places and the rest is padded with empty names.
  const Case cases[] = {
      {{"0", "1", "2", "3"}, 1, false, {"1", "3"}},
      {{"0", "1", "2", "3"}, 1, true, {"0", "2"}},
      {{"A", "B"}, 2, false, {"A", "A", "B", "B"}},
      {{"A", "B"}, 2, true, {"A", "A", "B", "B"}},
      {{"A", "B"}, 0, false, {}},
      {{}, 2, false, {"", "", "", ""}},
      {{"A", "B", "C"}, 2, false, {"A", "B", "C", ""}},
      {{"A", "B", "C", "D"}, 2, false, {"A", "B", "C", "D"}},
  };
  for (const Case& c : cases) EXPECT_EQ(FitStateNames(c.names, c.bits, c.lower), c.fitted) << c.bits;
}

TEST_F(DimensionDialog, NoneEmptiesTheDescriptionAndNames) {
  CVoxRegion& region = OpenRegion({{130, 1}, {1, 1}});
  const int mod = SlotOf(region, 1);
  region.SetDimensionName(mod, "Wheel");
  region.SetStateName(mod, 0, "Off");
  region.SetStateName(mod, 1, "On");
  DimensionDlgModel dlg(region, mod, kNoOthers, 0);
  EXPECT_EQ(dlg.Description(), "Wheel");
  EXPECT_EQ(dlg.StateNames(), (Names{"Off", "On"}));
  dlg.ChooseResolution(0);
  EXPECT_TRUE(dlg.ReductionEnabled());
  // The word argument may be null where no question about unmapping comes up.
  EXPECT_EQ(dlg.Ok(nullptr), DimensionDlgModel::OkResult::Closed);
  EXPECT_EQ(dlg.Description(), "");
  EXPECT_TRUE(dlg.StateNames().empty());
  EXPECT_EQ(dlg.Controller(), 0);
}

TEST_F(DimensionDialog, StereoWithEightLayersIsRefused) {
  CVoxRegion& region = OpenRegion({{129, 3}});
  ASSERT_EQ(region.GetLayerCount(), 8);
  DimensionDlgModel dlg(region, FreeSlot(region), kNoOthers, 128);
  dlg.ChooseResolution(1);
  // The bits would fit, 3 for the layers plus 1 for stereo out of 5, so the refusal comes from the
  // layer count alone.
  EXPECT_EQ(dlg.Ok(nullptr), DimensionDlgModel::OkResult::TooManyLayers);
  EXPECT_EQ(dlg.Resolution(), 1) << "the dialog stays as it was";
  // Four layers pass the layer check; the mapped cases ask first.
  CVoxRegion& four = OpenRegion({{129, 2}});
  DimensionDlgModel ok(four, FreeSlot(four), kNoOthers, 128);
  ok.ChooseResolution(1);
  std::string word;
  // The question depends on mapped cases, so this has to hold before Ok is called.
  ASSERT_TRUE(four.HasAnyMappings());
  EXPECT_EQ(ok.Ok(&word), DimensionDlgModel::OkResult::AskUnmap);
  EXPECT_EQ(word, "mono");
  // Ok stops at the question without closing, so the caller must call Finish after a yes. The
  // chosen controller and resolution survive the pause.
  ok.Finish();  // Yes
  EXPECT_EQ(ok.Controller(), 128);
  EXPECT_EQ(ok.Resolution(), 1);
}

TEST(DimensionReduction, DroppedCasesByRule) {
  // A 2-bit slot from bit 1 reduced to 1 bit: bit 1 is dropped.
  std::uint32_t higher = 0, lower = 0;
  // Bit c of a mask stands for case c. Keeping the higher half drops the cases with bit 1 clear
  // (0, 1, 4, 5 and so on), and keeping the lower half drops the others (2, 3, 6, 7 and so on).
  for (std::uint32_t c = 0; c < 32; ++c) {
    if ((c & 2u) == 0) higher |= 1u << c;
    if ((c & 2u) != 0) lower |= 1u << c;
  }
  EXPECT_EQ(DroppedCases(1, 2, 1, false), higher);
  EXPECT_EQ(DroppedCases(1, 2, 1, true), lower);
  EXPECT_EQ(DroppedCases(1, 2, 2, false), 0u);
  // Two bits dropped (3 -> 1 from bit 0): "Higher" keeps only the cases with both set.
  EXPECT_EQ(DroppedCases(0, 3, 1, false) & 0xFu, 0x7u);
  // Keeping the lower states leaves only case 0 of cases 0 to 3, so 1, 2 and 3 are dropped, which
  // is 0xE.
  EXPECT_EQ(DroppedCases(0, 3, 1, true) & 0xFu, 0xEu);
}

TEST(StateNamesDialog, FieldsAndLengths) {
  EXPECT_EQ(EnabledStateNameFields(3), 8);
  EXPECT_EQ(EnabledStateNameFields(0), 0);
  // The field ids run without gaps: eight fields that end at 1327 start at 1320.
  EXPECT_EQ(kStateNameFieldFirst + EnabledStateNameFields(3) - 1, 1327);
  const Names fields{"abcdefghijklm", "b", "c"};
  // Names are cut to 12 characters, so the 13th letter goes. The result always has one name per
  // state: surplus fields are ignored, missing ones become empty, and 0 bits still give one name
  // although no field is enabled.
  EXPECT_EQ(StateNamesFromFields(fields, 1), (Names{"abcdefghijkl", "b"}));
  EXPECT_EQ(StateNamesFromFields(fields, 0), (Names{"abcdefghijkl"}));
  EXPECT_EQ(StateNamesFromFields(fields, 2), (Names{"abcdefghijkl", "b", "c", ""}));
}

TEST(TransposeDialog, Limits) {
  // Both limits are inclusive: 127 either way for the first value and 50 for the second.
  EXPECT_TRUE(TransposeValid(127, -50));
  EXPECT_TRUE(TransposeValid(-127, 50));
  EXPECT_FALSE(TransposeValid(128, 0));
  EXPECT_FALSE(TransposeValid(0, -51));
}

}  // namespace
}  // namespace orbiedit
