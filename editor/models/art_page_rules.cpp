/*
 * Supplies the control, spin and item tables of the Filter, Mix/layer, Response and Sampler pages,
 * and the rules that turn a choice or typed text into stored values. The Choose functions change
 * an ArtFilterValues in place and return the field bits to mark; FilterEnablingFor reads those
 * same values, so enabling has to be worked out again after a choice. Item lists pair a text with
 * a stored code, and ItemPosition leads from the code back to the list row. The crossfade and
 * sampler rules work on plain numbers. Between calls nothing is kept but the item lists, which are
 * built on first use.
 */
#include "editor/models/art_page_rules.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "editor/document/editor_strings.h"
#include "instfile/subregion.h"
#include "instfile/wave.h"

namespace orbiedit {

namespace {

using K = ArtControlKind;

constexpr ArtControlSpec kFilter[] = {
    {kIdFilterType, "Type", K::Combo, -1, false, 0, 0, -1, kFilterType, 0},
    {kIdTurbo, "Turbo LPF", K::Check, -1, false, 0, 0, -1, kFilterTurbo, 0},
    {kIdCutoff, "Cutoff freq", K::Edit, ARTPARAM_FILTER_CUTOFF, true, 0, 127, -1, kFilterCutoff, 0},
    {kIdCutoffController, "Fc MIDI ctrl", K::Combo, -1, false, 0, 0, -1, kFilterCutoffController, 0},
    {kIdCutoffInvert, "Invert", K::Check, -1, false, 0, 0, -1, kFilterInvert, 0},
    {kIdMinimumCutoff, "Min cutoff", K::Edit, ARTPARAM_FILTER_MIN_CUTOFF, true, 0, 127, -1, kFilterMinimumCutoff, 0},
    {kIdResonance, "Resonance", K::Edit, ARTPARAM_FILTER_RESONANCE, true, 0, 127, -1, kFilterResonance, 0},
    {kIdDynamic, "dynamic", K::Check, -1, false, 0, 0, -1, kFilterDynamic, 0},
    {kIdResonanceController, "Res MIDI ctrl", K::Combo, -1, false, 0, 0, -1, kFilterResonanceController, 0},
    {kIdKeyboardTracking, "Kbd tracking", K::Check, -1, false, 0, 0, -1, kFilterKeyboardTracking, 0},
    {kIdBreakpoint, "Breakpoint", K::Edit, -1, true, 0, 127, -1, kFilterBreakpoint, 0},
    {kIdFilterCurve, "Vel curve", K::Combo, -1, false, 0, 0, -1, kFilterVelocityCurve, 0},
    {kIdFilterRange, "Velocity dynamic range", K::Slider, -1, true, 0, 4, -1, kFilterVelocityRange, 0},
};

// The four crossfade rows take their bits as kMixCrossfadeInStart shifted by 0 to 3 (0x4000,
// 0x8000, 0x10000, 0x20000), the same order PushCrossfade uses for its result, so the two must
// change together. The "+6 dB" row also carries the attenuation bit, since both controls mark that
// one field.
constexpr ArtControlSpec kMix[] = {
    {kIdAttenuation, "Attenuation", K::Edit, ARTPARAM_ATTENUATION, true, 0, 96, 2, kMixAttenuation, 0},
    {kIdPlus6, "+6 dB", K::Check, -1, false, 0, 0, -1, kMixAttenuation | kMixPlus6, kMixPlus6},
    {kIdAttenThreshold, "Attn CC thresh", K::Edit, ARTPARAM_ATTEN_CC_THRESHOLD, true, 0, 127, -1, kMixAttenThreshold, 0},
    {kIdPan, "Pan", K::Edit, ARTPARAM_PAN, true, -64, 63, -1, kMixPan, 0},
    {kIdAttenControl, "Attn control", K::Combo, -1, false, 0, 0, -1, kMixAttenController, 0},
    {kIdAttenInvert, "Invert", K::Check, -1, false, 0, 0, -1, kMixAttenInvert, 0},
    {kIdDimBypass, "Dim bypass", K::Combo, -1, false, 0, 0, -1, kMixDimensionBypass, 0},
    {kIdCrossfadeInStart, "Crossfade in", K::Edit, ARTPARAM_XFADE_IN_START, true, 0, 127, -1, kMixCrossfadeInStart, 0},
    {kIdCrossfadeInFinish, "", K::Edit, ARTPARAM_XFADE_IN_FINISH, true, 0, 127, -1, kMixCrossfadeInStart << 1, 0},
    {kIdCrossfadeOutStart, "out", K::Edit, ARTPARAM_XFADE_OUT_START, true, 0, 127, -1, kMixCrossfadeInStart << 2, 0},
    {kIdCrossfadeOutFinish, "", K::Edit, ARTPARAM_XFADE_OUT_FINISH, true, 0, 127, -1, kMixCrossfadeInStart << 3, 0},
    {kIdPitchTrack, "Pitch track", K::Check, -1, false, 0, 0, -1, kMixPitchTrack, 0},
    {kIdMsDecode, "M/S decode", K::Check, -1, false, 0, 0, -1, kMixMsDecode, 0},
    {kIdSelfMask, "Self mask", K::Check, -1, false, 0, 0, -1, kMixSelfMask, 0},
    {kIdSustainDefeat, "Sust defeat", K::Check, -1, false, 0, 0, -1, kMixSustainDefeat, 0},
    {kIdChannelOffset, "Channel offset", K::Edit, -1, true, 0, 9, -1, kMixChannelOffset, 0},
    {kIdStartOffset, "Sample start offset", K::Edit, -1, true, 0, 2000, -1, kMixStartOffset, 0},
    // Higher bits than 24 are dropped, not refused.
    {kIdFineStartOffset, "", K::Edit, -1, true, 0, kNoMaximum, -1, kMixFineStartOffset, 0},
};

// Two pairs of rows share the labels "Curve" and "Dynamic range", so a row can be told apart by
// its id but not by its label.
constexpr ArtControlSpec kResponse[] = {
    {kIdVelocityCurve, "Curve", K::Combo, -1, false, 0, 0, -1, kResponseVelocityCurve, 0},
    {kIdVelocityRange, "Dynamic range", K::Slider, -1, true, 0, 4, -1, kResponseVelocityRange, 0},
    {kIdCurveScaling, "Curve scaling", K::Edit, ARTPARAM_VELOCITY_CURVE_SCALING, true, 0, 127, -1,
     kResponseCurveScaling, 0},
    {kIdReleaseCurve, "Curve", K::Combo, -1, false, 0, 0, -1, kResponseReleaseCurve, 0},
    {kIdReleaseRange, "Dynamic range", K::Slider, -1, true, 0, 4, -1, kResponseReleaseRange, 0},
    {kIdReleaseTriggerDecay, "Release trigger decay", K::Slider, -1, true, 0, 8, -1, kResponseReleaseTriggerDecay, 0},
};

// The limits repeat those of the matching edit rows in kFilter; a range changed in one table has
// to be changed in the other.
constexpr ArtSpinSpec kFilterSpins[] = {
    {1851, kIdCutoff, 0, 127, 10},
    {1852, kIdMinimumCutoff, 0, 127, 10},
    {1853, kIdResonance, 0, 127, 10},
    {1854, kIdBreakpoint, 0, 127, 10},
};

constexpr ArtSpinSpec kMixSpins[] = {
    {1844, kIdAttenuation, 0, 96, 10},
    {1880, kIdAttenThreshold, 0, 127, 10},
    {1843, kIdPan, -64, 63, 10},
    {1839, kIdCrossfadeInStart, 0, 127, 10},
    {1840, kIdCrossfadeInFinish, 0, 127, 10},
    {1841, kIdCrossfadeOutStart, 0, 127, 10},
    {1842, kIdCrossfadeOutFinish, 0, 127, 10},
    {1850, kIdChannelOffset, 0, 9, 2},
};

constexpr ArtSpinSpec kResponseSpins[] = {{1878, kIdCurveScaling, 0, 127, 10}};

// The tuning spin covers only -49 to 50, while CheckSamplerApply accepts -8400 to 8400, so the
// spin's range is not the limit for a typed value.
constexpr ArtSpinSpec kSamplerSpins[] = {
    {1762, kIdUnityNote, 0, 127, 12},
    {1761, kIdTuning, -49, 50, 10},
};

}  // namespace

std::span<const ArtControlSpec> FilterControls() { return kFilter; }
std::span<const ArtControlSpec> MixControls() { return kMix; }
std::span<const ArtControlSpec> ResponseControls() { return kResponse; }
std::span<const ArtSpinSpec> FilterSpins() { return kFilterSpins; }
std::span<const ArtSpinSpec> MixSpins() { return kMixSpins; }
std::span<const ArtSpinSpec> ResponseSpins() { return kResponseSpins; }
std::span<const ArtSpinSpec> SamplerSpins() { return kSamplerSpins; }

// List order differs from code order: Bandpass has code 1 but stands at position 3, and Highpass
// has code 2 at position 2. A stored type therefore has to go through ItemPosition before it can
// select a row.
std::span<const ArtItem> FilterTypeItems() {
  static const std::vector<ArtItem> items = {
      {"None", -1}, {"Lowpass", 0}, {"Highpass", 2}, {"Bandpass", 1}, {"Bandreject", 3}};
  return items;
}

// Codes are the MIDI controller numbers except for Aftertouch, which is stored as 0. Code 0 is
// thus a real choice, and only -1 means none.
std::span<const ArtItem> CutoffControllerItems() {
  static const std::vector<ArtItem> items = {
      {"None", -1},          {"(1) Mod wheel", 1},   {"(2) Breath ctrl", 2}, {"(4) Foot ctrl", 4},
      {"(12) EffCtl1", 12},  {"(13) EffCtl2", 13},   {"(64) Sust pedal", 64}, {"(67) Soft pedal", 67},
      {"(82) GPC7", 82},     {"(83) GPC8", 83},      {"Aftertouch", 0}};
  return items;
}

std::span<const ArtItem> ResonanceControllerItems() {
  static const std::vector<ArtItem> items = {
      {"None", -1}, {"(18) GPC3", 0}, {"(19) GPC4", 1}, {"(80) GPC5", 2}, {"(81) GPC6", 3}};
  return items;
}

std::span<const ArtItem> VelocityCurveItems() {
  static const std::vector<ArtItem> items = {{"Nonlinear", 0}, {"Linear", 1}, {"Special", 2}};
  return items;
}

// The two controller names are fetched with EditorString on the first call, not at program start,
// and then kept for the rest of the run.
std::span<const ArtItem> DimensionBypassItems() {
  static const std::vector<ArtItem> items = {{"None", 0},
                                             {EditorString(IDS_CONTROLLER_BASE + 94), 1},
                                             {EditorString(IDS_CONTROLLER_BASE + 95), 2}};
  return items;
}

int ItemPosition(std::span<const ArtItem> items, int code) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i].code == code) return static_cast<int>(i);
  return -1;
}

// --- Filter --------------------------------------------------------------------------------------

FilterEnabling FilterEnablingFor(const ArtFilterValues& v) {
  const bool on = v.on != 0;
  const bool cutoffControlled = v.cutoffControlled != 0;
  FilterEnabling e{};
  // Cutoff and invert exclude each other: a controller takes over the cutoff edit, and only then
  // is there something to invert.
  e.cutoff = on && !cutoffControlled;
  e.turbo = on && v.type == 0;
  // Stays enabled with or without a controller, because the same value serves as "Vel scale" when
  // there is none (see MinimumCutoffLabel).
  e.minimumCutoff = on;
  e.resonance = on && !v.resonanceControlled;
  e.dynamic = on && !v.turbo && !cutoffControlled;
  e.keyboardTracking = e.breakpoint = e.cutoffController = e.resonanceController = e.velocityCurve = on;
  e.invert = on && cutoffControlled;
  return e;
}

// "None" stores type 0, which is also the code of Lowpass, so `on` alone tells the two apart. The
// turbo bit is returned for every choice but Lowpass, even if turbo was already 0.
std::uint32_t ChooseFilterType(ArtFilterValues& v, int code) {
  v.on = code >= 0 ? 1 : 0;
  v.type = code >= 0 ? code : 0;
  if (v.on && v.type == 0) return kFilterType;
  v.turbo = 0;
  return kFilterType | kFilterTurbo;
}

std::uint32_t ChooseCutoffController(ArtFilterValues& v, int code) {
  // Read before the flag is overwritten, because the minimum cutoff is reset only when control
  // goes on or off. Changing from one controller to another, say code 1 to code 4, leaves the
  // user's value alone.
  const bool was = v.cutoffControlled != 0;
  v.cutoffControlled = code >= 0 ? 1 : 0;
  v.cutoffController = code >= 0 ? code : 0;
  std::uint32_t bits = kFilterCutoffController;
  if (!was && v.cutoffControlled) {
    v.minimumCutoff = 3;
    bits |= kFilterMinimumCutoff;
  } else if (was && !v.cutoffControlled) {
    v.minimumCutoff = 20;
    bits |= kFilterMinimumCutoff;
  }
  // Example: dropping the controller while invert is set gives minimum cutoff 20, invert 0 and the
  // bits 0x2, 0x20 and 0x1000, together 0x1022.
  if ((!v.on || !v.cutoffControlled) && v.cutoffInvert) {
    v.cutoffInvert = 0;
    bits |= kFilterInvert;
  }
  return bits;
}

std::uint32_t ChooseResonanceController(ArtFilterValues& v, int code) {
  v.resonanceControlled = code >= 0 ? 1 : 0;
  v.resonanceController = code >= 0 ? code : 0;
  return kFilterResonanceController;
}

const char* MinimumCutoffLabel(const ArtFilterValues& v) { return v.cutoffControlled ? "Min cutoff" : "Vel scale"; }

bool ShowsResonanceCaution(int resonance, bool noQWarning) { return !noQWarning && resonance >= kHighResonance; }

// --- Mix/layer ---------------------------------------------------------------------------------------

const char* PanLabel(int pan) { return pan > 0 ? "R" : pan < 0 ? "L" : ""; }

// Accepts a decimal number with spaces around it. Empty text, trailing letters and numbers outside
// -64 to 63 all read as pan 0 with an empty label: "-20 " gives -20 and "L", "100" gives 0.
PanReading ReadPanText(const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol leaves errno untouched on success, so an old ERANGE would otherwise reject a good
  // number.
  errno = 0;
  const long n = std::strtol(begin, &end, 10);
  while (end && *end == ' ') ++end;
  if (end == begin || *end != '\0' || errno == ERANGE) return {0, ""};
  const int pan = n >= -64 && n <= 63 ? static_cast<int>(n) : 0;
  return {pan, PanLabel(pan)};
}

// Negative pans fill the upper half of the 7-bit range in reverse: -1 becomes 64 and -64 becomes
// 127. PanFromByte undoes this exactly, so the two must be changed together.
int PanToByte(int pan) { return pan >= 0 ? pan : 63 - pan; }
int PanFromByte(int byte) { return byte >= 64 ? 63 - byte : byte; }

// `index` must be 0 to 3, and the other three values must already be in order; then one pass of
// clamping against the changed value restores the whole order. Example: {70, 40, 60, 90} with
// index 0 becomes {70, 70, 70, 90} and returns 0x18000. The changed value's own bit is not in the
// result, so the caller has to mark it.
std::uint32_t PushCrossfade(int (&values)[4], int index) {
  std::uint32_t moved = 0;
  const int anchor = values[index];
  for (int j = 0; j < 4; ++j) {
    const int pushed = j < index ? std::min(values[j], anchor) : j > index ? std::max(values[j], anchor) : values[j];
    if (pushed != values[j]) {
      values[j] = pushed;
      moved |= kMixCrossfadeInStart << j;
    }
  }
  return moved;
}

// --- Sampler ---------------------------------------------------------------------------------------

SamplerCheck CheckSamplerApply(int tuning, std::uint32_t start, std::uint32_t end, bool loopOn,
                               std::uint32_t sampleCount) {
  // Starts with nothing refused and a default loop; the first failing check fills in the field and
  // message and skips the rest.
  SamplerCheck check;
  if (tuning < -8400 || tuning > 8400) {
    check.refused = SamplerField::Tuning;
    check.message = "Please enter a value between -8400 and 8400";
  } else if ((end != 0 && start >= end) || (loopOn && end == 0 && start > 0)) {
    // End 0 with a later start would give a length that wraps.
    check.refused = SamplerField::LoopStart;
    check.message = "The loop start must precede the loop end.";
  } else if (end > sampleCount) {
    check.refused = SamplerField::LoopEnd;
    char text[96];
    std::snprintf(text, sizeof text, "The loop end cannot exceed the sample length, which is %u", sampleCount);
    check.message = text;
  } else if (loopOn) {
    // Both ends count as part of the loop: start 100 and end 199 give 100 frames. With the loop
    // off, the default loop is returned instead.
    check.loop.startFrame = start;
    check.loop.lengthFrames = end - start + 1;
  }
  return check;
}

// Signed 64-bit arithmetic lets a start beyond the end go negative instead of wrapping: 10 and 5
// give -4, shown as 0.
long long LoopLengthShown(long long start, long long end) { return std::max(end - start + 1, 0LL); }

std::string NoteName(int note) {
  // Zeroed first, so the result is an empty string if nothing gets written.
  char text[8] = {};
  CVoxWave::NotenumToString(note, text, sizeof text);
  return text;
}

}  // namespace orbiedit
