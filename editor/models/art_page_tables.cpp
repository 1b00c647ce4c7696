/*
 * Describes the controls of the envelope, LFO and EG modulation pages as constant tables, and adds
 * the small rules those pages share. FindControl picks a row by id, and RangeMessage tests a
 * number against that row. Modulation sources are built once from a fixed controller map and then
 * searched to turn a stored code into a list position. The zoom functions step an index through a
 * fixed list of time ranges, and the text functions format values for display. The spans and row
 * pointers taken from these tables refer to static data and stay valid for the whole run.
 */
#include "editor/models/art_page_tables.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "editor/document/editor_strings.h"
#include "instfile/subregion.h"

namespace orbiedit {

namespace {

using K = ArtControlKind;

// Bits follow kEg1Bits and not row order: Sustain is 0x2 although it comes after "hold" at 0x10.
// "inf" marks the same bit as Decay 2 (0x20) and shows its own mixed state through 0x80.
constexpr ArtControlSpec kEg1[] = {
    {1400, "Pre-attack (%)", K::Edit, ARTPARAM_EG1_PREATTACK, true, 0, 100, 2, 0x1, 0},
    {1401, "Attack (sec)", K::Edit, ARTPARAM_EG1_ATTACK, true, 0, 60, 3, 0x4, 0},
    {1402, "Decay 1 (sec)", K::Edit, ARTPARAM_EG1_DECAY1, true, 0, 60, 3, 0x8, 0},
    {1407, "hold", K::Check, -1, false, 0, 0, -1, 0x10, 0},
    {1403, "Sustain (%)", K::Edit, ARTPARAM_EG1_SUSTAIN, true, 0, 100, 2, 0x2, 0},
    {1404, "Decay 2 (sec)", K::Edit, ARTPARAM_EG1_DECAY2, true, 0, kNoMaximum, 3, 0x20, 0},
    {1405, "inf", K::Check, -1, false, 0, 0, -1, 0x20, 0x80},
    {1406, "Release (sec)", K::Edit, ARTPARAM_EG1_RELEASE, true, 0, 60, 3, 0x40, 0},
    {1414, "Frequency (Hz)", K::Edit, ARTPARAM_LFO1_FREQUENCY, true, 0.1, 10, 2, 0x100, 0},
    {1415, "Internal depth (0-1200)", K::Edit, ARTPARAM_LFO1_INTERNAL_DEPTH, false, 0, 0, 0, 0x200, 0},
    {1416, "Control depth (0-1200)", K::Edit, ARTPARAM_LFO1_EXTERNAL_DEPTH, false, 0, 0, 0, 0x400, 0},
    {1417, "Ctrl", K::Combo, -1, false, 0, 4, -1, 0x800, 0},
    {1418, "flip phase", K::Check, -1, false, 0, 0, -1, 0x1000, 0},
    {1419, "synch", K::Check, -1, false, 0, 0, -1, 0x2000, 0},
};

// There is no "hold" here, so the bits from Decay 2 onward are half of those in kEg1, for example
// 0x10 instead of 0x20. Bits from one table must not be used with the other page's word.
constexpr ArtControlSpec kEg2[] = {
    {1500, "Pre-attack (%)", K::Edit, ARTPARAM_EG2_PREATTACK, true, 0, 100, 2, 0x1, 0},
    {1501, "Attack (sec)", K::Edit, ARTPARAM_EG2_ATTACK, true, 0, 60, 3, 0x4, 0},
    {1502, "Decay 1 (sec)", K::Edit, ARTPARAM_EG2_DECAY1, true, 0, 60, 3, 0x8, 0},
    {1503, "Sustain (%)", K::Edit, ARTPARAM_EG2_SUSTAIN, true, 0, 100, 2, 0x2, 0},
    {1504, "Decay 2 (sec)", K::Edit, ARTPARAM_EG2_DECAY2, true, 0, kNoMaximum, 3, 0x10, 0},
    {1505, "inf", K::Check, -1, false, 0, 0, -1, 0x10, 0x40},
    {1506, "Release (sec)", K::Edit, ARTPARAM_EG2_RELEASE, true, 0, 60, 3, 0x20, 0},
    {1513, "Frequency (Hz)", K::Edit, ARTPARAM_LFO2_FREQUENCY, true, 0.1, 10, 2, 0x80, 0},
    {1514, "Internal depth (0-1200)", K::Edit, ARTPARAM_LFO2_INTERNAL_DEPTH, false, 0, 0, 0, 0x100, 0},
    {1515, "Control depth (0-1200)", K::Edit, ARTPARAM_LFO2_EXTERNAL_DEPTH, false, 0, 0, 0, 0x200, 0},
    {1516, "Ctrl", K::Combo, -1, false, 0, 4, -1, 0x400, 0},
    {1517, "flip phase", K::Check, -1, false, 0, 0, -1, 0x800, 0},
    {1518, "synch", K::Check, -1, false, 0, 0, -1, 0x1000, 0},
};

constexpr ArtControlSpec kEg3[] = {
    {1045, "Attack time (sec)", K::Edit, ARTPARAM_EG3_ATTACK, true, 0, 10, 3, 0x1, 0},
    {1051, "+/- Depth (cents)", K::Edit, ARTPARAM_EG3_DEPTH, true, -1200, 1200, -1, 0x2, 0},
    {1043, "Frequency (Hz)", K::Edit, ARTPARAM_LFO3_FREQUENCY, true, 0.1, 10, 2, 0x4, 0},
    {1047, "Internal depth (cents)", K::Edit, ARTPARAM_LFO3_INTERNAL_DEPTH, true, -1200, 1200, 0, 0x8, 0},
    {1049, "Control depth (cents)", K::Edit, ARTPARAM_LFO3_EXTERNAL_DEPTH, true, -1200, 1200, 0, 0x10, 0},
    {1679, "Ctrl", K::Combo, -1, false, 0, 4, -1, 0x20, 0},
    {1860, "synch", K::Check, -1, false, 0, 0, -1, 0x40, 0},
};

// The last five rows repeat the first five for EG2, with each bit shifted left by kEgModEg2Shift:
// 0x1 becomes 0x20 and 0x10 becomes 0x200.
constexpr ArtControlSpec kEgMod[] = {
    {1884, "Modulation source", K::Combo, -1, false, 0, 0, -1, 0x1, 0},
    {1895, "Invert", K::Check, -1, false, 0, 0, -1, 0x2, 0},
    {1886, "Attack", K::Slider, -1, true, 0, 3, -1, 0x4, 0},
    {1887, "Decay", K::Slider, -1, true, 0, 3, -1, 0x8, 0},
    {1888, "Release", K::Slider, -1, true, 0, 3, -1, 0x10, 0},
    {1889, "Modulation source", K::Combo, -1, false, 0, 0, -1, 0x20, 0},
    {1896, "Invert", K::Check, -1, false, 0, 0, -1, 0x40, 0},
    {1891, "Attack", K::Slider, -1, true, 0, 3, -1, 0x80, 0},
    {1892, "Decay", K::Slider, -1, true, 0, 3, -1, 0x100, 0},
    {1893, "Release", K::Slider, -1, true, 0, 3, -1, 0x200, 0},
};

// Position -> (dimension controller whose name the item shows, stored code).
constexpr std::array<std::pair<int, int>, 25> kSources = {{
    {1, 1},   {2, 2},   {4, 3},   {5, 5},   {12, 6},  {13, 7},  {16, 8},  {17, 9},   {18, 10},
    {19, 11}, {64, 0},  {65, 12}, {66, 13}, {67, 4},  {80, 14}, {81, 15}, {82, 16},  {83, 17},
    {91, 18}, {92, 19}, {93, 20}, {94, 21}, {95, 22}, {131, 23}, {130, 127},
}};

// Must stay in ascending order, as ZoomIn and ZoomOut rely on a lower index meaning a shorter
// range. kZoomStartIndex is a position in this list (6 is 10000 ms), so inserting a step before it
// changes the starting range.
constexpr int kZoomRanges[] = {100, 300, 500, 1000, 3000, 5000, 10000, 30000};

// "%g" drops trailing zeros, so limits read as "60" or "0.1" in the messages.
std::string Number(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}

}  // namespace

std::span<const ArtControlSpec> Eg1Controls() { return kEg1; }
std::span<const ArtControlSpec> Eg2Controls() { return kEg2; }
std::span<const ArtControlSpec> Eg3Controls() { return kEg3; }
std::span<const ArtControlSpec> EgModControls() { return kEgMod; }

// Returns the first match, and ids are unique only within one table: 1860 is "synch" in kEg3 and
// "Invert" on the filter page. The caller has to pass the right page's table.
const ArtControlSpec* FindControl(std::span<const ArtControlSpec> table, int id) {
  for (const ArtControlSpec& spec : table)
    if (spec.id == id) return &spec;
  return nullptr;
}

// Both limits are themselves allowed. An attack of 61 gives "Please enter a number between 0 and
// 60.", while a Decay 2 of -1 gets the "not below 0" form, as printing kNoMaximum would be
// meaningless to a user. NaN fails both comparisons and is refused as well.
std::optional<std::string> RangeMessage(const ArtControlSpec& spec, double value) {
  if (!spec.ranged || (value >= spec.minimum && value <= spec.maximum)) return std::nullopt;
  if (spec.maximum >= kNoMaximum) return "Please enter a number not below " + Number(spec.minimum) + ".";
  return "Please enter a number between " + Number(spec.minimum) + " and " + Number(spec.maximum) + ".";
}

// Each list has five items to match the stored sources 0 to 4. Any `lfo` other than 1 or 2 gets
// the LFO3 list.
std::span<const char* const> LfoSourceItems(int lfo) {
  static const char* const kLfo1[] = {"Internal", "Ext mod wheel", "Ext breath ctrl", "Int/Ext mod wheel",
                                      "Int/Ext breath ctrl"};
  static const char* const kLfo2[] = {"Internal", "Ext mod wheel", "Ext foot ctrl", "Int/Ext mod wheel",
                                      "Int/Ext foot ctrl"};
  static const char* const kLfo3[] = {"Internal", "Ext mod wheel", "Ext aftertouch", "Int/Ext mod wheel",
                                      "Int/Ext aftertouch"};
  return lfo == 1 ? kLfo1 : lfo == 2 ? kLfo2 : kLfo3;
}

LfoDepthEnabling DepthEnablingForSource(int source) {
  // Clamping first gives every stored number a defined answer: -3 acts as source 0 (internal only)
  // and 9 as source 4, which lands in the default case with both depths enabled.
  switch (ClampLfoSource(source)) {
    case 0: return {true, false};
    case 1:
    case 2: return {false, true};
    default: return {true, true};
  }
}

int ClampLfoSource(int source) { return std::clamp(source, 0, 4); }

std::span<const ModulationSource> ModulationSourceList() {
  // Built on the first call, because the names come from EditorString; later calls reuse the same
  // list. "None" must stay first, since ModulationSourcePosition returns 0 for it.
  static const std::vector<ModulationSource> list = [] {
    std::vector<ModulationSource> items{{"None", -1}};
    for (const auto& [dimension, code] : kSources)
      items.push_back({EditorString(IDS_CONTROLLER_BASE + static_cast<UINT>(dimension)), code});
    return items;
  }();
  return list;
}

int ModulationSourcePosition(bool on, int code) {
  // The flag has to be tested before the code, because 0 is a real code: switched on, code 0 is
  // the entry for controller 64 at position 11; switched off, it is "None".
  if (!on) return 0;
  const auto list = ModulationSourceList();
  for (std::size_t i = 1; i < list.size(); ++i)
    if (list[i].code == code) return static_cast<int>(i);
  return 0;
}

// ZoomIn and ZoomOut each guard only the end they move towards, so the index passed in must
// already be 0 to 7. At the ends they return the same index: ZoomIn(0) is 0 and ZoomOut(7) is 7.
std::span<const int> ZoomRangesMs() { return kZoomRanges; }
int ZoomIn(int index) { return std::max(index - 1, 0); }
int ZoomOut(int index) { return std::min(index + 1, static_cast<int>(std::size(kZoomRanges)) - 1); }

std::string ZoomRangeText(int rangeMs) {
  char text[32];
  // Dividing by 1000.0 keeps the fraction, so 300 ms reads "0.3 sec"; integer division would give
  // 0.
  std::snprintf(text, sizeof text, "%.1f sec", rangeMs / 1000.0);
  return text;
}

// Produces six lines in the order of kValueColumnLabels, so the two texts line up when shown side
// by side; a line added to one needs its partner in the other. When `infinite` is set, `decay2` is
// ignored and its line reads "INF".
std::string ValueColumnText(double preAttack, double attack, double decay1, double sustain, double decay2,
                            bool infinite, double release) {
  char decay2Text[32] = "INF";
  if (!infinite) std::snprintf(decay2Text, sizeof decay2Text, "%2.2f s", decay2);
  char text[256];
  std::snprintf(text, sizeof text, "%3.1f %%\n%2.2f s\n%2.2f s\n%3.1f %%\n%s\n%2.2f s", preAttack, attack, decay1,
                sustain, decay2Text, release);
  return text;
}

}  // namespace orbiedit
