// Interpolation tap tables (static, read-only) and their choice by pitch step.
// Every function here is safe on the render thread.
#pragma once

#include <cstdint>

#include "engine/dsp/dsp_constants.h"
#include "engine/dsp/tap_rule.h"

namespace orbi::kx {

// One row: the weights of the current sample and the seven after it.
struct alignas(32) TapRowFloat {
    float tap[kTapsPerRow];
};
struct alignas(16) TapRow16 {
    std::int16_t tap[kTapsPerRow];
};
// A float row held in doubles (each value exactly the float's): the float form's products
// formed without a conversion per tap.
struct alignas(64) TapRowDouble {
    double tap[kTapsPerRow];
};
static_assert(sizeof(TapRowFloat) == 32 && sizeof(TapRow16) == 16 && sizeof(TapRowDouble) == 64);

// The five tables, built at build time from the tap rule with the reference rows in place.
extern const TapRowFloat kFullBandFloat[kTapRows];
extern const TapRowFloat kReducedBandFloat[kTapRows];
extern const TapRow16 kFullBand16[kTapRows];
extern const TapRow16 kReducedBand16[kTapRows];
extern const TapRow16 kQuarterBand16[kTapRows];
// The two float tables again as doubles.
extern const TapRowDouble kFullBandDouble[kTapRows];
extern const TapRowDouble kReducedBandDouble[kTapRows];

// Band by pitch step (13 fraction bits), chosen once per block from the step at its start.
constexpr TapBand BandForStep16(std::uint32_t pitchStep) noexcept
{
    return pitchStep < kReducedBandStep   ? TapBand::Full
           : pitchStep < kQuarterBandStep ? TapBand::Reduced
                                          : TapBand::Quarter;
}
constexpr TapBand BandForStepFloat(std::uint32_t pitchStep) noexcept
{
    return pitchStep < kReducedBandStep ? TapBand::Full : TapBand::Reduced;
}

// First row of a table. The floating-point form has no quarter band: it gets the reduced one.
const TapRow16* Table16(TapBand band) noexcept;
const TapRowFloat* TableFloat(TapBand band) noexcept;
const TapRowDouble* TableDouble(TapBand band) noexcept;

inline const TapRow16* Table16ForStep(std::uint32_t pitchStep) noexcept
{
    return Table16(BandForStep16(pitchStep));
}
inline const TapRowFloat* TableFloatForStep(std::uint32_t pitchStep) noexcept
{
    return TableFloat(BandForStepFloat(pitchStep));
}
// The double table of the float table `table`.
inline const TapRowDouble* TableDoubleOf(const TapRowFloat* table) noexcept
{
    return table == kFullBandFloat ? kFullBandDouble : kReducedBandDouble;
}

// Tap row of a play position: the top ten of its thirteen fraction bits.
constexpr std::uint32_t TapRowIndex(std::uint32_t position) noexcept
{
    return (position >> kRowShift) & kRowMask;
}

// Byte offset of the current sample from the sample data.
constexpr std::uint32_t SampleByteOffset(std::uint32_t position) noexcept
{
    return (position >> kByteShift) & kByteOffsetMask;
}

}  // namespace orbi::kx
