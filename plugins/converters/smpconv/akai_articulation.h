// The mapping of Akai envelope, filter, LFO, pan and velocity settings onto the cell
// articulation record "3kxa" of an Orb instrument file: the three 100-entry tables, the
// curves, the unit conversions and the record itself, serialised word by word.
#pragma once

#include <array>
#include <cstdint>

#include "platform/base/base.h"

namespace orbi::smpconv {

inline constexpr unsigned kAkaiTableSize = 100;
// Seconds (attack, decay) and percent (sustain), indexed 0..99.
extern const std::array<double, kAkaiTableSize> kAttackTable;
extern const std::array<double, kAkaiTableSize> kDecayTable;
extern const std::array<double, kAkaiTableSize> kSustainTable;

// An Akai byte used as a table index: 0..99.
inline unsigned AkaiIndex(int a) { return a < 0 ? 0u : a > 99 ? 99u : static_cast<unsigned>(a); }

// Unit conversions (truncated toward zero).
inline constexpr std::int32_t kTimeCentsOfZero = static_cast<std::int32_t>(0x80000000u);
std::int32_t ToTimeCents(double seconds);  // 1,200 x 65,536 per octave; 0 gives 0x80000000
std::int32_t ToPercentUnits(double percent);
std::int32_t ToFixed16(double value);

// Curves of an Akai value a (0..99; 100 and above give 0).
double LfoRateCurve(int a);  // Hz
double LfoDepthCurve(int a);
int CutoffCurve(int a);
// min(100, base(a) + x).
double FilterSustainCurve(int a, double x);
double AttackScale(int a);
double DecayScale(int a);
DWORD VelocityCurveCode(int v);

// Pan of a mono cell from the zone's signed pan (clamped to -50..50): right 0..63, left 64 up.
DWORD PanCode(int pan);

inline constexpr unsigned kArticulationBytes = 140;
inline constexpr unsigned kArticulationWords = kArticulationBytes / 4;
using ArticulationWords = std::array<std::uint32_t, kArticulationWords>;

// What a cell's "3kxa" is made of: the program header, the keygroup block, the velocity zone
// (its index in the keygroup), the cell's highest velocity and whether it holds a stereo pair.
struct ArticulationSource {
    const BYTE* program = nullptr;
    const BYTE* keygroup = nullptr;
    unsigned zone = 0;
    BYTE highVelocity = 127;
    bool stereo = false;
    bool filterOn = false;  // the "SmpconvCfg_FilterOn" setting
};
ArticulationWords BuildArticulation(const ArticulationSource& source);
// Little-endian bytes of the record.
void ArticulationBytes(const ArticulationWords& words, BYTE out[kArticulationBytes]);

}  // namespace orbi::smpconv
