// Register steps shared by every effect's parameter update. A work copy W offers reg(),
// changed() and cache() over its register bytes, and the fields each step sets.
#pragma once

#include "engine/effects/fxcore.h"

namespace orbi::kxfx {

// Row number: a new value selects row value & 63 for the next call, with the strongest
// output smoothing.
template <typename W>
void stepRowNumber(W& w, std::uint32_t rowRegister) noexcept
{
    if (!w.changed(rowRegister))
        return;
    const std::uint8_t v = w.reg(rowRegister);
    w.cache(rowRegister) = v;
    w.flags = (w.flags & ~kFlagRowMask) | (regNumber(v) & (kRowCount - 1)) << kFlagRowShift;
    w.flags &= ~kFlagRowLoaded;
    w.flags |= kFlagRowSelected;
    w.smoothCounter = 0;
}

// Input level (five steps on a base shift), wet and dry level targets.
template <typename W>
void stepLevels(W& w, std::uint32_t baseShift, std::uint32_t inputRegister, std::uint32_t wetRegister,
                std::uint32_t dryRegister) noexcept
{
    if (w.changed(inputRegister)) {
        const std::uint8_t v = w.reg(inputRegister);
        w.cache(inputRegister) = v;
        w.shiftWord = (w.shiftWord & ~15u) | fx::clamp<std::uint32_t>(inputShift(baseShift, v), 0, 15);
    }
    if (w.changed(wetRegister)) {
        w.cache(wetRegister) = w.reg(wetRegister);
        w.wetTarget = levelTarget(w.reg(wetRegister));
    }
    if (w.changed(dryRegister)) {
        w.cache(dryRegister) = w.reg(dryRegister);
        w.dryTarget = levelTarget(w.reg(dryRegister));
    }
}

// Contour band gain targets and the crossover's low-pass shift (shift word bits 4-7).
template <typename W>
void stepContour(W& w, std::uint32_t highRegister, std::uint32_t midRegister, std::uint32_t lowRegister,
                 std::uint32_t crossoverRegister) noexcept
{
    const std::uint32_t bands[3] = {highRegister, midRegister, lowRegister};
    std::int32_t* targets[3] = {&w.cgTarget.high, &w.cgTarget.mid, &w.cgTarget.low};
    for (unsigned b = 0; b < 3; ++b) {
        if (w.changed(bands[b])) {
            w.cache(bands[b]) = w.reg(bands[b]);
            *targets[b] = bandGainTarget(w.reg(bands[b]));
        }
    }
    if (w.changed(crossoverRegister)) {
        w.cache(crossoverRegister) = w.reg(crossoverRegister);
        w.shiftWord = (w.shiftWord & ~0xF0u) | crossoverShift(w.reg(crossoverRegister)) << 4;
    }
}

}  // namespace orbi::kxfx
