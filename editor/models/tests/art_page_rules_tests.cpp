// The Filter, Mix/layer, Response and Sampler pages' tables and rules: the control tables
// whole, the filter's enabling as a table of cases, its controller rules, the pan, the
// crossfade order and the sampler's checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor/models/art_page_rules.h"

namespace orbiedit {
namespace {

// One expected control. The limits count only where the spec is marked ranged; elsewhere the 0, 0
// in a row is not compared.
struct Row {
  int id;
  ArtControlKind kind;
  int artParam;
  double minimum, maximum;
  std::uint32_t bit;
};

// Compares position by position, so the order of a table is checked as well as its contents. The
// size is asserted first because rows is indexed by the table's positions. A failed ASSERT leaves
// only this helper; the calling test goes on with its next table.
void ExpectTable(std::span<const ArtControlSpec> table, const std::vector<Row>& rows) {
  ASSERT_EQ(table.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ArtControlSpec& s = table[i];
    const Row& r = rows[i];
    EXPECT_EQ(s.id, r.id) << i;
    EXPECT_EQ(s.kind, r.kind) << r.id;
    EXPECT_EQ(s.artParam, r.artParam) << r.id;
    EXPECT_EQ(s.bit, r.bit) << r.id;
    if (s.ranged) {
      EXPECT_EQ(s.minimum, r.minimum) << r.id;
      EXPECT_EQ(s.maximum, r.maximum) << r.id;
    }
  }
}

// Turns the items into pairs that compare as one list, so text, code and order are all checked by
// a single EXPECT_EQ.
std::vector<std::pair<std::string, int>> Items(std::span<const ArtItem> items) {
  std::vector<std::pair<std::string, int>> out;
  for (const ArtItem& item : items) out.emplace_back(item.text, item.code);
  return out;
}

using K = ArtControlKind;

// The bits in these rows are the ones the rule functions report as changed: the four edits 1835,
// 1837, 1836 and 1838 carry 0x4000 to 0x20000, which the crossfade test below expects back from
// PushCrossfade.
TEST(ArtPageTables, FilterMixAndResponseControlsAsThePartGivesThem) {
  ExpectTable(FilterControls(), {{1657, K::Combo, -1, 0, 0, 0x1},
                                 {1859, K::Check, -1, 0, 0, 0x400},
                                 {1659, K::Edit, 31, 0, 127, 0x10},
                                 {1658, K::Combo, -1, 0, 0, 0x2},
                                 {1860, K::Check, -1, 0, 0, 0x1000},
                                 {1660, K::Edit, 32, 0, 127, 0x20},
                                 {1662, K::Edit, 33, 0, 127, 0x40},
                                 {1661, K::Check, -1, 0, 0, 0x80},
                                 {1862, K::Combo, -1, 0, 0, 0x800},
                                 {1663, K::Check, -1, 0, 0, 0x100},
                                 {1664, K::Edit, -1, 0, 127, 0x200},
                                 {1665, K::Combo, -1, 0, 0, 0x4},
                                 {1666, K::Slider, -1, 0, 4, 0x8}});
  ExpectTable(MixControls(), {{1708, K::Edit, 0, 0, 96, 0x800},
                              {1709, K::Check, -1, 0, 0, 0x1800},
                              {1879, K::Edit, 36, 0, 127, 0x80},
                              {1685, K::Edit, 35, -64, 63, 0x1},
                              {1680, K::Combo, -1, 0, 0, 0x20},
                              {1681, K::Check, -1, 0, 0, 0x40},
                              {1682, K::Combo, -1, 0, 0, 0x10},
                              {1835, K::Edit, 39, 0, 127, 0x4000},
                              {1837, K::Edit, 40, 0, 127, 0x8000},
                              {1836, K::Edit, 41, 0, 127, 0x10000},
                              {1838, K::Edit, 42, 0, 127, 0x20000},
                              {1683, K::Check, -1, 0, 0, 0x8},
                              {1729, K::Check, -1, 0, 0, 0x400},
                              {1687, K::Check, -1, 0, 0, 0x100},
                              {1728, K::Check, -1, 0, 0, 0x200},
                              {1727, K::Edit, -1, 0, 9, 0x2},
                              {1052, K::Edit, -1, 0, 2000, 0x4},
                              {1053, K::Edit, -1, 0, kNoMaximum, 0x2000}});
  // The bits of 1709 are 0x1800: 0x800, shared with edit 1708, and 0x1000, which is its own and is
  // the mixed-only bit. Row has no field for this or for the decimals, so they are checked here.
  EXPECT_EQ(FindControl(MixControls(), 1709)->mixedOnlyBit, 0x1000u);
  EXPECT_EQ(FindControl(MixControls(), 1708)->decimals, 2);
  ExpectTable(ResponseControls(), {{1668, K::Combo, -1, 0, 0, 0x1},
                                   {1669, K::Slider, -1, 0, 4, 0x2},
                                   {1876, K::Edit, 34, 0, 127, 0x4},
                                   {1675, K::Combo, -1, 0, 0, 0x8},
                                   {1676, K::Slider, -1, 0, 4, 0x10},
                                   {1671, K::Slider, -1, 0, 8, 0x20}});
  // Each page's bits are distinct but where the Part shares one.
  for (auto table : {FilterControls(), ResponseControls()}) {
    // Collects the bits met so far; a control that reuses one fails under its own id. The filter's
    // thirteen bits add up to 0x1FFF without overlap. The mix table is left out because 1708 and
    // 1709 share 0x800.
    std::uint32_t seen = 0;
    for (const ArtControlSpec& s : table) {
      EXPECT_EQ(seen & s.bit, 0u) << s.id;
      seen |= s.bit;
    }
  }
}

// The spin limits repeat those of the edits they belong to in the control tables above, as with
// 1685 at -64 to 63, so a changed range must be changed in both places.
TEST(ArtPageTables, SpinsItemsAndCodes) {
  // Each inner list reads spin id, edit id, lower limit, upper limit, right-click step.
  auto spins = [](std::span<const ArtSpinSpec> table) {
    std::vector<std::vector<int>> out;
    for (const ArtSpinSpec& s : table) out.push_back({s.spinId, s.editId, s.lower, s.upper, s.rightClickStep});
    return out;
  };
  using V = std::vector<std::vector<int>>;
  EXPECT_EQ(spins(FilterSpins()), (V{{1851, 1659, 0, 127, 10}, {1852, 1660, 0, 127, 10}, {1853, 1662, 0, 127, 10},
                                     {1854, 1664, 0, 127, 10}}));
  EXPECT_EQ(spins(MixSpins()), (V{{1844, 1708, 0, 96, 10}, {1880, 1879, 0, 127, 10}, {1843, 1685, -64, 63, 10},
                                  {1839, 1835, 0, 127, 10}, {1840, 1837, 0, 127, 10}, {1841, 1836, 0, 127, 10},
                                  {1842, 1838, 0, 127, 10}, {1850, 1727, 0, 9, 2}}));
  EXPECT_EQ(spins(ResponseSpins()), (V{{1878, 1876, 0, 127, 10}}));
  EXPECT_EQ(spins(SamplerSpins()), (V{{1762, 1091, 0, 127, 12}, {1761, 1092, -49, 50, 10}}));

  using I = std::vector<std::pair<std::string, int>>;
  // The list order is not the code order: Highpass with code 2 stands before Bandpass with code 1.
  // A list position therefore cannot serve as a code.
  EXPECT_EQ(Items(FilterTypeItems()),
            (I{{"None", -1}, {"Lowpass", 0}, {"Highpass", 2}, {"Bandpass", 1}, {"Bandreject", 3}}));
  EXPECT_EQ(Items(CutoffControllerItems()),
            (I{{"None", -1}, {"(1) Mod wheel", 1}, {"(2) Breath ctrl", 2}, {"(4) Foot ctrl", 4}, {"(12) EffCtl1", 12},
               {"(13) EffCtl2", 13}, {"(64) Sust pedal", 64}, {"(67) Soft pedal", 67}, {"(82) GPC7", 82},
               {"(83) GPC8", 83}, {"Aftertouch", 0}}));
  // These codes are 0 to 3, not the controller numbers in the texts, whereas the cutoff list uses
  // the numbers themselves.
  EXPECT_EQ(Items(ResonanceControllerItems()),
            (I{{"None", -1}, {"(18) GPC3", 0}, {"(19) GPC4", 1}, {"(80) GPC5", 2}, {"(81) GPC6", 3}}));
  EXPECT_EQ(Items(VelocityCurveItems()), (I{{"Nonlinear", 0}, {"Linear", 1}, {"Special", 2}}));
  EXPECT_EQ(Items(DimensionBypassItems()), (I{{"None", 0}, {"(94) Effect 4 depth", 1}, {"(95) Effect 5 depth", 2}}));
  // Code 0 is Aftertouch, the last of eleven entries, so its zero-based position is 10. Code 5 is
  // not in the list and gives -1.
  EXPECT_EQ(ItemPosition(CutoffControllerItems(), 0), 10);
  EXPECT_EQ(ItemPosition(CutoffControllerItems(), 5), -1);
}

TEST(FilterRules, EnablingTable) {
  // The inputs come first, then the expected states. As the rows show, a filter that is off
  // disables everything, even with both controllers and turbo set. When on, a cutoff controller
  // disables cutoff and dynamic and enables invert, a resonance controller disables resonance,
  // turbo disables dynamic, and the turbo box needs type 0.
  struct Case {
    int on, type, cutoffCtl, resCtl, turbo;
    // cutoff, turbo, min, res, dynamic, kbd/breakpoint/ctrls/curve (all "on"), invert
    bool cutoff, turboBox, minimum, resonance, dynamic, onOnly, invert;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, false, false, false, false, false, false, false},
      {0, 0, 1, 1, 1, false, false, false, false, false, false, false},
      {1, 0, 0, 0, 0, true, true, true, true, true, true, false},
      {1, 0, 0, 0, 1, true, true, true, true, false, true, false},
      {1, 0, 1, 0, 0, false, true, true, true, false, true, true},
      {1, 0, 0, 1, 0, true, true, true, false, true, true, false},
      {1, 2, 0, 0, 0, true, false, true, true, true, true, false},
      {1, 1, 1, 1, 0, false, false, true, false, false, true, true},
      {1, 3, 0, 0, 1, true, false, true, true, false, true, false},
  };
  for (const Case& c : cases) {
    ArtFilterValues v;
    v.on = c.on;
    v.type = c.type;
    v.cutoffControlled = c.cutoffCtl;
    v.resonanceControlled = c.resCtl;
    v.turbo = c.turbo;
    const FilterEnabling e = FilterEnablingFor(v);
    // Filled by position, so the order must match the members of FilterEnabling. The onOnly value
    // is given five times, for the members that depend on the filter being on and nothing else.
    const FilterEnabling want{c.cutoff, c.turboBox, c.minimum, c.resonance, c.dynamic, c.onOnly,
                              c.onOnly, c.onOnly,   c.onOnly,  c.onOnly,    c.invert};
    // The failure text runs the five inputs together: 12000 means on, type 2 and the rest 0.
    EXPECT_EQ(e, want) << c.on << c.type << c.cutoffCtl << c.resCtl << c.turbo;
  }
}

// The Choose functions change the values and return a mask of the fields the caller has to treat
// as changed. The steps build on each other, since v carries its state from one call to the next.
TEST(FilterRules, TypeClearsTurboUnlessLowpassAndTheControllerSetsTheMinimumCutoff) {
  ArtFilterValues v;
  v.on = 1;
  v.turbo = 1;
  EXPECT_EQ(ChooseFilterType(v, 0), kFilterType);  // lowpass keeps turbo
  EXPECT_EQ(v.turbo, 1);
  EXPECT_EQ(ChooseFilterType(v, 2), kFilterType | kFilterTurbo);  // highpass
  EXPECT_EQ(v.turbo, 0);
  EXPECT_EQ(v.type, 2);
  // Turbo was already 0 here, yet its bit is returned again: the mask names it for a choice other
  // than lowpass, whether or not the value moved.
  EXPECT_EQ(ChooseFilterType(v, -1), kFilterType | kFilterTurbo);
  EXPECT_EQ(v.on, 0);
  EXPECT_EQ(v.type, 0);

  // Starts afresh, so that the first controller choice below goes from no controller to one. That
  // change sets the minimum cutoff to 3, and going back to none sets it to 20.
  v = {};
  v.on = 1;
  v.minimumCutoff = 50;
  EXPECT_STREQ(MinimumCutoffLabel(v), "Vel scale");
  EXPECT_EQ(ChooseCutoffController(v, 1), kFilterCutoffController | kFilterMinimumCutoff);
  EXPECT_EQ(v.minimumCutoff, 3);
  EXPECT_STREQ(MinimumCutoffLabel(v), "Min cutoff");
  // Values unlike both presets, so the next call shows that swapping controllers leaves the
  // minimum alone and the call after it shows that removing the controller clears invert.
  v.minimumCutoff = 40;
  v.cutoffInvert = 1;
  EXPECT_EQ(ChooseCutoffController(v, 64), kFilterCutoffController);  // one controller for another
  EXPECT_EQ(v.minimumCutoff, 40);
  EXPECT_EQ(v.cutoffController, 64);
  EXPECT_EQ(ChooseCutoffController(v, -1), kFilterCutoffController | kFilterMinimumCutoff | kFilterInvert);
  EXPECT_EQ(v.minimumCutoff, 20);
  EXPECT_EQ(v.cutoffInvert, 0);
  EXPECT_STREQ(MinimumCutoffLabel(v), "Vel scale");
  // None is -1, so a test for a nonzero code would miss aftertouch.
  EXPECT_EQ(ChooseCutoffController(v, 0), kFilterCutoffController | kFilterMinimumCutoff);  // aftertouch is a controller
  EXPECT_EQ(v.cutoffControlled, 1);

  EXPECT_EQ(ChooseResonanceController(v, 0), kFilterResonanceController);
  EXPECT_EQ(v.resonanceControlled, 1);
  ChooseResonanceController(v, -1);
  EXPECT_EQ(v.resonanceControlled, 0);

  // The caution begins between 115 and 116; a true second argument suppresses it even at 127.
  EXPECT_TRUE(ShowsResonanceCaution(116, false));
  EXPECT_FALSE(ShowsResonanceCaution(115, false));
  EXPECT_FALSE(ShowsResonanceCaution(127, true));
}

// Text that is not a whole number from -64 to 63 reads as pan 0 with no label, the same as "0"
// itself. Spaces around the number are accepted, but "5x" is refused rather than read as 5.
TEST(MixRules, PanTextAndByte) {
  struct Case {
    const char* text;
    int pan;
    const char* label;
  };
  const Case cases[] = {{"-1", -1, "L"}, {"-64", -64, "L"}, {"63", 63, "R"}, {"0", 0, ""},     {"100", 0, ""},
                        {"-65", 0, ""},  {"abc", 0, ""},    {"", 0, ""},     {" 12 ", 12, "R"}, {"5x", 0, ""}};
  for (const Case& c : cases) {
    const PanReading r = ReadPanText(c.text);
    EXPECT_EQ(r.pan, c.pan) << c.text;
    EXPECT_STREQ(r.label, c.label) << c.text;
  }
  // The three values fit a byte that equals the pan from 0 up and 63 minus the pan below 0: 63 + 1
  // = 64 and 63 + 64 = 127.
  EXPECT_EQ(PanToByte(-1), 64);
  EXPECT_EQ(PanToByte(-64), 127);
  EXPECT_EQ(PanToByte(63), 63);
  // All 128 pans come back unchanged, so no two of them can share a byte.
  for (int pan = -64; pan <= 63; ++pan) EXPECT_EQ(PanFromByte(PanToByte(pan)), pan);
}

// The four values must never fall from left to right. A neighbour is moved only if the new value
// passes it, and then exactly to that value. In the first row 40 lifts 20 and 30 but leaves 50,
// giving 0x8000 | 0x10000. Equal neighbours are allowed.
TEST(MixRules, CrossfadePushKeepsTheOrder) {
  struct Case {
    int before[4];
    int index;
    int value;
    int after[4];
    std::uint32_t moved;
  };
  const Case cases[] = {
      {{10, 20, 30, 50}, 0, 40, {40, 40, 40, 50}, 0x8000 | 0x10000},
      {{10, 20, 30, 35}, 0, 40, {40, 40, 40, 40}, 0x8000 | 0x10000 | 0x20000},
      {{10, 20, 30, 50}, 1, 5, {5, 5, 30, 50}, 0x4000},
      {{10, 20, 30, 50}, 1, 40, {10, 40, 40, 50}, 0x10000},
      {{10, 20, 30, 50}, 2, 15, {10, 15, 15, 50}, 0x8000},
      {{10, 20, 30, 50}, 2, 60, {10, 20, 60, 60}, 0x20000},
      {{10, 20, 30, 50}, 3, 0, {0, 0, 0, 0}, 0x4000 | 0x8000 | 0x10000},
      {{10, 20, 30, 50}, 3, 60, {10, 20, 30, 60}, 0},
  };
  for (const Case& c : cases) {
    int v[4] = {c.before[0], c.before[1], c.before[2], c.before[3]};
    // The edited value is stored before the push. The returned mask covers just the values moved
    // along with it, so the edited one has no bit there, and the last row returns 0.
    v[c.index] = c.value;
    EXPECT_EQ(PushCrossfade(v, c.index), c.moved) << c.index << " " << c.value;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.after[i]) << c.index << " " << c.value << " at " << i;
  }
  // The leading hex digit is dropped and the lower six are kept.
  EXPECT_EQ(FineStartOffsetBits(0x1234567), 0x234567);
}

// The loop end is inclusive, so the length is end - start + 1: 10 to 100 gives 91, and 0 to 0
// gives 1. A refused check or a loop switched off leaves start and length at 0. The first row
// breaks both the tuning and the loop rule and expects the tuning message, which fixes the order
// of the checks.
TEST(SamplerRules, ChecksInOrderAndTheLoopTheyGive) {
  struct Case {
    int tuning;
    std::uint32_t start, end;
    bool on;
    SamplerField refused;
    const char* message;
    std::uint32_t loopStart, loopLength;
  };
  const Case cases[] = {
      {8401, 5, 1, true, SamplerField::Tuning, "Please enter a value between -8400 and 8400", 0, 0},
      {-8400, 10, 100, true, SamplerField::None, "", 10, 91},
      {0, 10, 10, true, SamplerField::LoopStart, "The loop start must precede the loop end.", 0, 0},
      {0, 10, 0, true, SamplerField::LoopStart, "The loop start must precede the loop end.", 0, 0},
      {0, 0, 0, true, SamplerField::None, "", 0, 1},
      {0, 10, 0, false, SamplerField::None, "", 0, 0},
      {0, 10, 4410, true, SamplerField::None, "", 10, 4401},
      {0, 10, 4411, true, SamplerField::LoopEnd, "The loop end cannot exceed the sample length, which is 4410", 0, 0},
      {0, 10, 20, false, SamplerField::None, "", 0, 0},
  };
  for (const Case& c : cases) {
    // The sample length is 4410 in each case, so an end of 4410 passes and 4411 is refused with
    // that number in the message.
    const SamplerCheck check = CheckSamplerApply(c.tuning, c.start, c.end, c.on, 4410);
    EXPECT_EQ(check.refused, c.refused) << c.tuning << " " << c.start << " " << c.end;
    EXPECT_EQ(check.message, c.message);
    EXPECT_EQ(check.loop.startFrame, c.loopStart);
    EXPECT_EQ(check.loop.lengthFrames, c.loopLength);
    EXPECT_EQ(check.loop.type, 0u);
  }
  // An end before the start shows 0 instead of the -4 that the formula would give; 10 to 19 shows
  // 19 - 10 + 1 = 10.
  EXPECT_EQ(LoopLengthShown(10, 5), 0);
  EXPECT_EQ(LoopLengthShown(10, 19), 10);
  // Fixes the octave numbering, as some programs call note 60 C3.
  EXPECT_EQ(NoteName(60), "C4");
}

}  // namespace
}  // namespace orbiedit
