/*
 * Turns cutoff index and resonance setting into damping target, level compensation and compensated
 * volume, using table lookups and integer scaling.
 */
#include "engine/dsp/svf.h"

#include "engine/core/kx_tables.h"

#include <array>

namespace orbi::kx {

std::uint16_t ResonanceGain(int resonance) noexcept
{
    resonance = fx::clamp(resonance, 0, kResonanceMax);
    // The table starts at setting 26: setting 27 reads entry 1, setting 127 entry 101.
    return resonance <= kResonanceNoGainMax ? 0xFFFF : kResonanceGainTable[static_cast<std::size_t>(resonance - kResonanceNoGainMax)];
}

std::uint16_t ResonanceTarget(int cutoffIndex, int resonance) noexcept
{
    cutoffIndex = fx::clamp(cutoffIndex, 0, kCutoffIndexMax);
    resonance = fx::clamp(resonance, 0, kResonanceMax);
    const int span = kCoefMax - kDampingLimitTable[static_cast<std::size_t>(cutoffIndex)];
    // Setting 0 gives 0x7FFF. With a span of 16,384, setting 64 gives 32,767 - 8,192 = 24,575;
    // setting 127 stays 1/128 of the span short of the limit.
    return static_cast<std::uint16_t>(kCoefMax - ((resonance * span) >> 7));
}

FilterResonance KxFilterResonance(std::int32_t cutoffIndex, std::uint32_t filterWordB,
                                  std::uint16_t volumeBeforeResonance) noexcept
{
    const int resonance = static_cast<int>(filterWordB & 0x7F);
    FilterResonance out;
    out.resonanceTarget = ResonanceTarget(cutoffIndex, resonance);
    out.resonanceGain = ResonanceGain(resonance);
    // The largest product fits unsigned 32 bits; the shift truncates, so 0x8000 x 0xFFFF gives
    // 0x7FFF.
    out.volume = static_cast<std::uint16_t>((std::uint32_t{volumeBeforeResonance} * out.resonanceGain) >> 16);
    return out;
}

}  // namespace orbi::kx
