// Fixed tables of the voice parameter computations (16-bit unsigned entries unless
// said). Constant data: safe from any thread.
#pragma once

#include <array>
#include <cstdint>

namespace orbi::kx {

// Cents to ratio, 8192 = 1.0: entry c + 1200 for c = -1200..+1200.
extern const std::array<std::uint16_t, 2401> kCentsTable;
inline constexpr int kCentsTableCentre = 1200;

// Key tracking of the filter: round(8 x 2^(n / 12)), n = 0-127 (64 at n = 36).
extern const std::array<std::uint16_t, 128> kKeyTrackingTable;

// Smallest filter damping per cutoff step 0-127 (also the high-quality filter's table).
extern const std::array<std::uint16_t, 128> kDampingLimitTable;

// Resonance level compensation: entry r - 26 for resonance r = 27-127 (entry 0 unused).
extern const std::array<std::uint16_t, 102> kResonanceGainTable;

// Crossfade attenuation in 0.1 dB per window value 0-127.
extern const std::array<std::uint16_t, 128> kCrossfadeCurve;

// Channel level 0-127 to gain.
extern const std::array<std::uint16_t, 128> kVolumeCurve;

// Attenuation in steps of 0.8 dB to a gain, 16384 = 1.0 (0 from step 113).
extern const std::array<std::uint16_t, 120> kAttenuationTable;

// Master attenuation setting 0-16 to a gain, 32768 = 1.0 (about 1 dB per step from 1).
extern const std::array<std::uint16_t, 17> kMasterTable;

// Pan gain per position 0-127, 16384 = 1.0: right = entry D, left = entry 127 - D.
extern const std::array<std::uint16_t, 128> kPanTable;

// Semitone ratios, 8192 = 1.0: entry i for i - 72 semitones, i = 0-108.
extern const std::array<std::uint16_t, 109> kSemitoneTable;
inline constexpr int kSemitoneTableCentre = 72;

// Pitch-bend range in semitones 0-12 to table units: round(semitones x 64 / 3).
extern const std::array<std::uint16_t, 13> kBendRangeUnits;

// Velocity curves C0-C16, 128 values 0-127 each.
extern const std::array<std::array<std::uint8_t, 128>, 17> kVelocityCurves;

}  // namespace orbi::kx
