#pragma once
// The Filter, Mix/layer, Response and Sampler pages without their windows: their control
// tables (ids, fields, ranges, items, spins), the filter's enabling and its controller rules,
// the pan text and byte, the crossfade order, the fine start offset and the sampler's checks
// before its Apply.

#include <cstdint>
#include <span>
#include <string>

#include "editor/models/art_page_tables.h"
#include "editor/models/art_sheet_model.h"
#include "editor/models/editor_ids.h"

namespace orbiedit {

// --- Tables -----------------------------------------------------------------------------------

// One item of a page's combo box: its text and the code stored in the case; -1 for "None".
struct ArtItem {
  std::string text;
  int code;
};

// A spin button beside an edit: its range and right-click step.
struct ArtSpinSpec {
  int spinId;
  int editId;
  int lower, upper;
  int rightClickStep;
};

std::span<const ArtControlSpec> FilterControls();
std::span<const ArtControlSpec> MixControls();
std::span<const ArtControlSpec> ResponseControls();
std::span<const ArtSpinSpec> FilterSpins();
std::span<const ArtSpinSpec> MixSpins();
std::span<const ArtSpinSpec> ResponseSpins();
std::span<const ArtSpinSpec> SamplerSpins();

std::span<const ArtItem> FilterTypeItems();            // "None", Lowpass, Highpass, Bandpass, Bandreject
std::span<const ArtItem> CutoffControllerItems();      // "None" and the controllers by number
std::span<const ArtItem> ResonanceControllerItems();   // "None" and GPC3-6 by code
std::span<const ArtItem> VelocityCurveItems();         // Nonlinear, Linear, Special
std::span<const ArtItem> DimensionBypassItems();       // index = value
// The position of a code in a list; -1 when no item has it.
int ItemPosition(std::span<const ArtItem> items, int code);

// Control ids the pages' code names.
inline constexpr int kIdFilterType = 1657, kIdTurbo = 1859, kIdCutoff = 1659, kIdCutoffController = 1658,
                     kIdCutoffInvert = 1860, kIdMinimumCutoff = 1660, kIdMinimumCutoffLabel = 1689,
                     kIdResonance = 1662, kIdDynamic = 1661, kIdResonanceController = 1862,
                     kIdKeyboardTracking = 1663, kIdBreakpoint = 1664, kIdFilterCurve = 1665,
                     kIdFilterRange = 1666;
inline constexpr int kIdAttenuation = 1708, kIdPlus6 = 1709, kIdAttenThreshold = 1879, kIdPan = 1685,
                     kIdPanLabel = 1845, kIdAttenControl = 1680, kIdAttenInvert = 1681, kIdDimBypass = 1682,
                     kIdCrossfadeInStart = 1835, kIdCrossfadeInFinish = 1837, kIdCrossfadeOutStart = 1836,
                     kIdCrossfadeOutFinish = 1838, kIdPitchTrack = 1683, kIdMsDecode = 1729, kIdSelfMask = 1687,
                     kIdSustainDefeat = 1728, kIdChannelOffset = 1727, kIdStartOffset = 1052,
                     kIdFineStartOffset = 1053, kIdMixMode = 1864;
inline constexpr int kIdVelocityCurve = 1668, kIdVelocityRange = 1669, kIdCurveScaling = 1876,
                     kIdReleaseCurve = 1675, kIdReleaseRange = 1676, kIdReleaseTriggerDecay = 1671;
inline constexpr int kIdWaveName = 1714, kIdCompressedNote = 1715, kIdUnityNote = 1091, kIdTuning = 1092,
                     kIdLoopEnable = 1703, kIdLoopStart = 1700, kIdLoopEnd = 1701, kIdLoopLength = 1702,
                     kIdAllSameWave = 1647, kIdApplySampler = 1238;
// The crossfade edits in field order: in start, in finish, out start, out finish.
inline constexpr int kCrossfadeIds[4] = {kIdCrossfadeInStart, kIdCrossfadeInFinish, kIdCrossfadeOutStart,
                                         kIdCrossfadeOutFinish};

inline constexpr int kHighResonance = 116;             // from here on the caution shows
inline constexpr const char* kHighResonanceText =
    "Caution: high resonance may cause audio distortion at resonant frequencies.  Reduce the MIDI volume or "
    "lower this resonance value if necessary.";

// --- Filter -------------------------------------------------------------------------------------

struct FilterEnabling {
  bool cutoff, turbo, minimumCutoff, resonance, dynamic, keyboardTracking, breakpoint;
  bool cutoffController, resonanceController, velocityCurve, invert;
  bool operator==(const FilterEnabling&) const = default;
};
FilterEnabling FilterEnablingFor(const ArtFilterValues& v);

// "Type" chose the item of `code` (-1: "None" or no selection). Answers the bits to mark:
// the type's, and turbo's as well when turbo was cleared (the filter is not an on lowpass).
std::uint32_t ChooseFilterType(ArtFilterValues& v, int code);
// "Fc MIDI ctrl" chose `code` (-1: "None"). A controller switched on sets the minimum cutoff
// to 3, one switched off sets 20; without a controller (or filter) invert is cleared.
// Answers the bits to mark: the controller's and those of every value the rule moved.
std::uint32_t ChooseCutoffController(ArtFilterValues& v, int code);
// "Res MIDI ctrl" chose `code` (-1: "None").
std::uint32_t ChooseResonanceController(ArtFilterValues& v, int code);
// The label 1689.
const char* MinimumCutoffLabel(const ArtFilterValues& v);
// Whether an applied resonance shows the caution.
bool ShowsResonanceCaution(int resonance, bool noQWarning);

// --- Mix/layer ----------------------------------------------------------------------------------

// The pan edit's text read: the pan and the label ("R", "L" or "").
struct PanReading {
  int pan;
  const char* label;
};
PanReading ReadPanText(const std::string& text);
int PanToByte(int pan);   // 0-63 as is, -1 to -64 as 63 - pan
int PanFromByte(int byte);
const char* PanLabel(int pan);

// After crossfade value `index` (0 in start .. 3 out finish) changed: the others pushed to
// keep in start <= in finish <= out start <= out finish. Answers the bits of the moved values.
std::uint32_t PushCrossfade(int (&values)[4], int index);
// Enter's order before the Apply: in finish, in start, out finish, out start.
inline constexpr int kCrossfadeEnterOrder[4] = {1, 0, 3, 2};

// The fine start offset keeps its low 24 bits.
inline constexpr int FineStartOffsetBits(long long value) { return static_cast<int>(value & 0xFFFFFF); }

// --- Sampler --------------------------------------------------------------------------------

enum class SamplerField { None, Tuning, LoopStart, LoopEnd };
struct SamplerCheck {
  SamplerField refused = SamplerField::None;  // the edit selected after the message
  std::string message;
  CVoxLoop loop;  // what the page applies when nothing was refused
};
// The checks before the sampler's Apply, in order: tuning, loop order, loop end against the
// wave's sample count. End 0 with Start above 0 in an enabled loop is refused as out of order.
SamplerCheck CheckSamplerApply(int tuning, std::uint32_t start, std::uint32_t end, bool loopOn,
                               std::uint32_t sampleCount);
// Length shown beside a loop: End - Start + 1, 0 when negative.
long long LoopLengthShown(long long start, long long end);
// "C4"-style name of a note.
std::string NoteName(int note);

}  // namespace orbiedit
