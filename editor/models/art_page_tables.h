#pragma once
// The articulation pages' tables: field bits of every page (one word of ArtFieldMask each),
// the edits of the envelope pages with their ranges and rounding, the modulation sources, and
// the small rules the envelope pages share (LFO depth enabling, zoom steps, the value column).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orbiedit {

// --- Field bits -----------------------------------------------------------------------------

struct EgLfoBits {
  std::uint32_t preAttack, sustain, attack, decay1, hold, decay2, infiniteMixed, release;
  std::uint32_t frequency, internalDepth, controlDepth, control, flipPhase, synch;
};
// EG/LFO1 (word 0) and EG/LFO2 (word 1); "inf" shares the decay-2 bit, its own bit is mixed only.
inline constexpr EgLfoBits kEg1Bits{0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x80, 0x40,
                                    0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000};
inline constexpr EgLfoBits kEg2Bits{0x1, 0x2, 0x4, 0x8, 0, 0x10, 0x40, 0x20,
                                    0x80, 0x100, 0x200, 0x400, 0x800, 0x1000};
// The graph's mixed look: any envelope field but hold.
inline constexpr std::uint32_t kEg1GraphMixed = 0xEF;
inline constexpr std::uint32_t kEg2GraphMixed = 0x7F;

// EG mod (word 7): EG1's group; EG2's is the same shifted by kEgModEg2Shift.
inline constexpr std::uint32_t kEgModSource = 0x1, kEgModInvert = 0x2, kEgModAttack = 0x4, kEgModDecay = 0x8,
                               kEgModRelease = 0x10;
inline constexpr int kEgModEg2Shift = 5;

// EG/LFO3 (word 2).
inline constexpr std::uint32_t kEg3Attack = 0x1, kEg3Depth = 0x2, kEg3Frequency = 0x4, kEg3InternalDepth = 0x8,
                               kEg3ControlDepth = 0x10, kEg3Control = 0x20, kEg3Synch = 0x40;

// Filter (word 5).
inline constexpr std::uint32_t kFilterType = 0x1, kFilterCutoffController = 0x2, kFilterVelocityCurve = 0x4,
                               kFilterVelocityRange = 0x8, kFilterCutoff = 0x10, kFilterMinimumCutoff = 0x20,
                               kFilterResonance = 0x40, kFilterDynamic = 0x80, kFilterKeyboardTracking = 0x100,
                               kFilterBreakpoint = 0x200, kFilterTurbo = 0x400, kFilterResonanceController = 0x800,
                               kFilterInvert = 0x1000;

// Response (word 3).
inline constexpr std::uint32_t kResponseVelocityCurve = 0x1, kResponseVelocityRange = 0x2,
                               kResponseCurveScaling = 0x4, kResponseReleaseCurve = 0x8,
                               kResponseReleaseRange = 0x10, kResponseReleaseTriggerDecay = 0x20;

// Mix/layer (word 4); "+6 dB" shares the attenuation bit and has its own mixed bit 0x1000.
inline constexpr std::uint32_t kMixPan = 0x1, kMixChannelOffset = 0x2, kMixStartOffset = 0x4, kMixPitchTrack = 0x8,
                               kMixDimensionBypass = 0x10, kMixAttenController = 0x20, kMixAttenInvert = 0x40,
                               kMixAttenThreshold = 0x80, kMixSelfMask = 0x100, kMixSustainDefeat = 0x200,
                               kMixMsDecode = 0x400, kMixAttenuation = 0x800, kMixPlus6 = 0x1000,
                               kMixFineStartOffset = 0x2000, kMixCrossfadeInStart = 0x4000;

// --- Envelope page controls -------------------------------------------------------------------

enum class ArtControlKind { Edit, Check, Combo, Slider };

struct ArtControlSpec {
  int id;
  const char* label;
  ArtControlKind kind;
  int artParam;    // -1: the case field has no ARTPARAM id
  bool ranged;     // false: no range limit
  double minimum;  // edits only
  double maximum;
  int decimals;    // rounding at Apply; -1: none (integers, check buttons, combos)
  std::uint32_t bit;
  std::uint32_t mixedOnlyBit;  // 0 when none
};

std::span<const ArtControlSpec> Eg1Controls();
std::span<const ArtControlSpec> Eg2Controls();
std::span<const ArtControlSpec> Eg3Controls();
std::span<const ArtControlSpec> EgModControls();
// The control of a page table with that id; null when none.
const ArtControlSpec* FindControl(std::span<const ArtControlSpec> table, int id);

// The range message of the dialog framework; none when the value is in range (or unranged).
std::optional<std::string> RangeMessage(const ArtControlSpec& spec, double value);
// An unbounded maximum (decay-2 times have no upper limit but are never negative).
inline constexpr double kNoMaximum = 1e300;

// "Ctrl" items of the three LFOs (index = stored source).
std::span<const char* const> LfoSourceItems(int lfo);  // lfo 1-3

// Which depth edits a source 0-4 enables.
struct LfoDepthEnabling {
  bool internal;
  bool control;
};
LfoDepthEnabling DepthEnablingForSource(int source);
// A stored source outside 0-4, clamped when the page is first made.
int ClampLfoSource(int source);

// --- Modulation sources (EG mod "Modulation source", Mix/layer "Attn control") -------------------

struct ModulationSource {
  std::string text;  // the dimension name of the controller, "None" for none
  int code;          // the code stored in the case; -1 for "None" (the control is off)
};
std::span<const ModulationSource> ModulationSourceList();
// The list position of a stored code; 0 ("None") when off or when no item has it.
int ModulationSourcePosition(bool on, int code);

// --- Envelope pages' graph mode ----------------------------------------------------------------

// Time ranges of the zoom steps in milliseconds; pages start at kZoomStartIndex.
std::span<const int> ZoomRangesMs();
inline constexpr int kZoomStartIndex = 6;
int ZoomIn(int index);   // "ZOOM": the previous range, not below the first
int ZoomOut(int index);  // "UNZOOM": the next range, not beyond the last
std::string ZoomRangeText(int rangeMs);  // "%.1f sec"

inline constexpr const char* kValueColumnLabels = "Pre:\nAtt:\nDcy1:\nSust:\nDcy2:\nRel:";
std::string ValueColumnText(double preAttack, double attack, double decay1, double sustain, double decay2,
                            bool infinite, double release);

}  // namespace orbiedit
