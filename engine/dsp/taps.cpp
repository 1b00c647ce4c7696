/*
 * Maps a pass band to the first row of its static tap table; the 16-bit lookup falls back to the
 * full band for other values.
 */
#include "engine/dsp/taps.h"

namespace orbi::kx {

const TapRow16* Table16(TapBand band) noexcept
{
    switch (band) {
    case TapBand::Full:
        return kFullBand16;
    case TapBand::Reduced:
        return kReducedBand16;
    case TapBand::Quarter:
        return kQuarterBand16;
    }
    return kFullBand16;
}

const TapRowFloat* TableFloat(TapBand band) noexcept
{
    return band == TapBand::Full ? kFullBandFloat : kReducedBandFloat;
}

const TapRowDouble* TableDouble(TapBand band) noexcept
{
    // Same choice as TableFloat, so both forms use equal weights for a band.
    return band == TapBand::Full ? kFullBandDouble : kReducedBandDouble;
}

}  // namespace orbi::kx
