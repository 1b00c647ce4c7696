// Constants of the high-quality signal core: tap tables, band switching, filter ranges.
#pragma once

#include <cstdint>

namespace orbi::kx {

// Tap tables: 1,024 rows (phases of one sample) of 8 taps each.
inline constexpr int kTapRows = 1024;
inline constexpr int kTapsPerRow = 8;
// The interpolated point lies between taps 3 and 4: the output runs this many samples
// behind the play position.
inline constexpr int kTapCentre = 3;
// Bytes an eight-tap read touches from the current sample on (the ring guard must hold
// the first 16 bytes of the ring past its end).
inline constexpr std::uint32_t kTapReadBytes = 16;

// Play positions: 13 fraction bits, 0x2000 = one sample.
inline constexpr std::uint32_t kPositionOne = 0x2000;
// Tap-row index = the top ten of the thirteen fraction bits.
inline constexpr int kRowShift = 3;
inline constexpr std::uint32_t kRowMask = kTapRows - 1;
// Byte offset of the current 16-bit sample = (position >> 12) & 0xFFFFE.
inline constexpr int kByteShift = 12;
inline constexpr std::uint32_t kByteOffsetMask = 0xFFFFE;

// Band switching by pitch step (13 fraction bits): reduced band from a ratio of 1.0300,
// quarter band (16-bit form only) from a ratio of 2.03125.
inline constexpr std::uint32_t kReducedBandStep = 0x20F6;
inline constexpr std::uint32_t kQuarterBandStep = 0x4100;

// 16-bit taps = float taps x this scale, rounded.
inline constexpr double kTap16Scale = 31469.4;

// Allowed deviation of a tap from the generating rule (reference rows are exact).
inline constexpr double kFloatTapTolerance = 0.001;
inline constexpr int kTap16Tolerance = 26;

// Filter coefficients (damping q, cutoff f, gain g) are 15-bit: 32,768 = 1.0.
inline constexpr std::int32_t kCoefMax = 0x7FFF;
// Cutoff index (top byte of the cutoff word) and resonance setting, 0-127 each.
inline constexpr int kCutoffIndexMax = 127;
inline constexpr int kResonanceMax = 127;
// Resonance settings up to this one get no level compensation.
inline constexpr int kResonanceNoGainMax = 26;

}  // namespace orbi::kx
