// The voice's resonant state-variable filter: one sample per call, and the resonance set-up
// that turns cutoff and resonance setting into damping, level compensation and volume.
#pragma once

#include <cstdint>

#include "engine/dsp/dsp_constants.h"
#include "shared/fixedpoint.h"

namespace orbi::kx {

// v x c / 32,768 for a 15-bit coefficient c, defined as two 16 x 16-bit products:
// 2 x ((v >> 16) x c + ((((v & 0xFFFF) >> 1) x c) >> 15)), the doubled sum wrapping at
// 32 bits (the lowest bit of v is ignored, the result truncated). Since
// (v >> 16) x 32,768 + ((v & 0xFFFF) >> 1) = v >> 1, this is one product:
// 2 x (((v >> 1) x c) >> 15), which shortens the filter's feedback path.
constexpr std::int32_t Mul15(std::int32_t v, std::int32_t c) noexcept
{
    return fx::wrap32(2 * ((std::int64_t{v >> 1} * c) >> 15));
}

enum class FilterType : std::uint8_t { LowPass, BandPass, HighPass, BandReject };

// Voice flag bits of the filter type; low-pass when none is set.
inline constexpr std::uint32_t kVoiceFlagLowPass = 0x800;
inline constexpr std::uint32_t kVoiceFlagBandPass = 0x1000;
inline constexpr std::uint32_t kVoiceFlagHighPass = 0x2000;
inline constexpr std::uint32_t kVoiceFlagBandReject = 0x4000;

constexpr FilterType FilterTypeFromVoiceFlags(std::uint32_t voiceFlags) noexcept
{
    if (voiceFlags & kVoiceFlagLowPass)
        return FilterType::LowPass;
    if (voiceFlags & kVoiceFlagBandPass)
        return FilterType::BandPass;
    if (voiceFlags & kVoiceFlagHighPass)
        return FilterType::HighPass;
    if (voiceFlags & kVoiceFlagBandReject)
        return FilterType::BandReject;
    return FilterType::LowPass;
}

// State of one filter stage, carried from block to block; all zero at voice start.
struct SvfState {
    std::int32_t low = 0;      // L
    std::int32_t band = 0;     // B
    std::int32_t lowPrev = 0;  // E: the low value one sample older
};

// One sample, all arithmetic 32-bit wrapping. x is the input, f the cutoff, q the damping
// (0..32,767), g the gain word. The low value of the next sample is the low value of the
// previous one plus f x B; this, with the damping limits of the resonance set-up, keeps
// the filter stable over the whole cutoff range.
// Advances the state and returns the next low value L' (the two-stage low-pass records it).
inline std::int32_t SvfAdvance(SvfState& s, std::int32_t x, std::int32_t f, std::int32_t q,
                               std::int32_t& h) noexcept
{
    h = fx::subWrap32(fx::subWrap32(x, s.low), Mul15(s.band, q));
    const std::int32_t lowNext = fx::addWrap32(s.lowPrev, Mul15(s.band, f));
    s.lowPrev = s.low;
    s.band = fx::addWrap32(s.band, Mul15(h, f));
    s.low = lowNext;
    return lowNext;
}

// One sample with output: the tap of the type, taken before the update, times g.
template <FilterType Type>
inline std::int32_t SvfStep(SvfState& s, std::int32_t x, std::int32_t f, std::int32_t q,
                            std::int32_t g) noexcept
{
    const std::int32_t low = s.low;
    const std::int32_t band = s.band;
    std::int32_t h;
    SvfAdvance(s, x, f, q, h);
    std::int32_t tap;
    if constexpr (Type == FilterType::LowPass)
        tap = low;
    else if constexpr (Type == FilterType::BandPass)
        tap = band;
    else if constexpr (Type == FilterType::HighPass)
        tap = h;
    else
        tap = fx::addWrap32(low, h);
    return Mul15(tap, g);
}

// Resonance set-up, once per block at most. Control or render thread.
struct FilterResonance {
    std::uint16_t resonanceTarget;  // damping the ramp moves toward (0x7FFF = none)
    std::uint16_t resonanceGain;    // level compensation, 0xFFFF = none
    std::uint16_t volume;           // volumeBeforeResonance x resonanceGain >> 16
};

// Level compensation of a resonance setting (0-127): 0xFFFF up to 26.
std::uint16_t ResonanceGain(int resonance) noexcept;

// Damping target of a cutoff index and a resonance setting, both clamped to 0-127.
std::uint16_t ResonanceTarget(int cutoffIndex, int resonance) noexcept;

// cutoffIndex = eg2Out >> 24 (a negative level is taken as 0); the resonance is bits 0-6
// of the articulation's filter word B. The caller stores the three results in the voice
// and clears the voice word after resonanceRamp.
FilterResonance KxFilterResonance(std::int32_t cutoffIndex, std::uint32_t filterWordB,
                                  std::uint16_t volumeBeforeResonance) noexcept;

}  // namespace orbi::kx
