// The stereo contour pass over one block, shared by the contour EQ and the reverb's
// contour-only mode.
#pragma once

#include "engine/effects/modfx.h"

namespace orbi::kxfx {

// Runs count samples of the three-band contour in place on both sides. With shiftAfter the
// input shift applies to each band sum (the reverb's contour-only mode), else to the input.
inline void contourBlock(ModFxWork& w, std::int32_t* left, std::uint32_t count, bool shiftAfter) noexcept
{
    std::int32_t* right = left + kSideStrideSamples;
    const std::uint8_t inSel = w.reg(kRegInputSelect), bands = w.reg(kRegWetOutput);
    const bool inL = inSel & 0x20, inR = inSel & 0x40;
    const bool bandsL = bands & 0x20, bandsR = bands & 0x40;
    const int s = static_cast<int>(w.shiftWord & 15u);
    const int k = static_cast<int>((w.shiftWord >> 4) & 15u);
    bool clipped = false;

    auto side = [&](std::int32_t sample, bool on, unsigned ch) {
        if (!on)
            return fx::sar32(sample, s);
        if (shiftAfter)
            return fx::sar32(saturate(contour(sample, w.prevInput[ch], w.contourState[ch], k, w.cg), clipped), s);
        return saturate(contour(fx::sar32(sample, s), w.prevInput[ch], w.contourState[ch], k, w.cg), clipped);
    };

    for (std::uint32_t i = 0; i < count; ++i) {
        moveToward(w.wet, w.wetTarget, 1);
        moveToward(w.dry, w.dryTarget, 1);
        moveToward(w.cg.high, w.cgTarget.high, 65536);
        moveToward(w.cg.low, w.cgTarget.low, 65536);
        moveToward(w.cg.mid, w.cgTarget.mid, 65536);

        std::int32_t heldL = 0, heldR = 0;
        if (inL) {
            heldL = side(left[i], bandsL, 0);
            if (!inR)
                heldR = heldL;
        }
        if (inR) {
            heldR = side(right[i], bandsR, 1);
            if (!inL)
                heldL = heldR;
        }
        if (bandsL)
            left[i] = saturate((static_cast<std::int64_t>(heldL) * w.wet >> 15) * 8, clipped);
        if (bandsR)
            right[i] = saturate((static_cast<std::int64_t>(heldR) * w.wet >> 15) * 8, clipped);
    }
    if (clipped)
        w.modeWord |= kModeClip;
}

}  // namespace orbi::kxfx
