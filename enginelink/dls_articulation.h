// The articulation of plain DLS instruments: a template in the engine's 140-byte
// articulation layout, filled with the DLS level 1 defaults and changed by each "art1"
// connection block, and the time-cent conversions it uses.
//
// Values are 32-bit DLS units (time cents x 65536, 0.1 % x 65536 for levels). Pure; any
// thread.
#pragma once

#include <cstdint>
#include <span>

#include "shared/kx_instrument.h"

namespace orbi::link {

// DLS level 1 codes.
inline constexpr std::uint16_t kDlsSrcNone = 0;
inline constexpr std::uint16_t kDlsSrcLfo = 1;
inline constexpr std::uint16_t kDlsSrcKeyOnVelocity = 2;
inline constexpr std::uint16_t kDlsSrcKeyNumber = 3;
inline constexpr std::uint16_t kDlsCtrlModWheel = 129;
inline constexpr std::uint16_t kDlsDstAttenuation = 1;
inline constexpr std::uint16_t kDlsDstPitch = 3;
inline constexpr std::uint16_t kDlsDstLfoFrequency = 260;
inline constexpr std::uint16_t kDlsDstLfoStartDelay = 261;
inline constexpr std::uint16_t kDlsDstEg1Attack = 518;
inline constexpr std::uint16_t kDlsDstEg1Decay = 519;
inline constexpr std::uint16_t kDlsDstEg1Release = 521;
inline constexpr std::uint16_t kDlsDstEg1Sustain = 522;
inline constexpr std::uint16_t kDlsDstEg2Attack = 778;
inline constexpr std::uint16_t kDlsDstEg2Decay = 779;
inline constexpr std::uint16_t kDlsDstEg2Release = 781;
inline constexpr std::uint16_t kDlsDstEg2Sustain = 782;

inline constexpr std::int32_t kTimeCentsPerOctave = 1200 * 65536;  // time cents x 65536 per doubling
inline constexpr std::int32_t kDlsTimeNone = INT32_MIN;            // 0x80000000: no time
inline constexpr double kShortestAttackSeconds = 0.005;            // an attack this short is none
inline constexpr double kDecayScale = 0.125;                       // EG1 decay and release times

// Seconds of a time: 0 for kDlsTimeNone, else 2^(t / (1200 x 65536)) rounded to whole
// milliseconds (floor of (x + 0.0005) x 1000, times 0.001).
double RlSecondsFromTimeCents(std::int32_t t);
// Time of a duration: log2(x) x 1200 x 65536 for x >= 0.000001 s (truncated, held to
// 32 bits), else kDlsTimeNone.
std::int32_t RlTimeCentsFromSeconds(double seconds);

// One "art1" connection block.
struct RlDlsConnection {
    std::uint16_t source = 0;
    std::uint16_t control = 0;
    std::uint16_t destination = 0;
    std::uint16_t transform = 0;
    std::int32_t scale = 0;
};
inline constexpr std::uint32_t kDlsConnectionBytes = 12;

// The template's articulation with every DLS default (the rest of the 184 bytes is zero).
kx::tagParameters RlDlsTemplate();
// Applies one connection to a template; connections to other destinations are ignored.
void RlApplyDlsConnection(kx::tagParameters& templ, const RlDlsConnection& c);
// The connections of an "art1" chunk body: u32 header size, u32 count, then 12-byte
// blocks from the header size on. Never reads past the body.
void RlApplyArt1(kx::tagParameters& templ, std::span<const std::uint8_t> body);

}  // namespace orbi::link
